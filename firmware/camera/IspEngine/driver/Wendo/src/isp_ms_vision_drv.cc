/*
 * Packs multi-scale and vision settings into register words and writes them through regs, which
 * wraps the shared register shadow. The multi-scale driver owns the 0x44000 and 0x48000 ranges and
 * starts from bypass defaults; its noise setup turns a noise curve into lookup tables and
 * per-level filter coefficients. The vision statistics driver creates two resamplers, a key
 * detector and a hue map as children, and the resamplers are told apart by their base offset. Bulk
 * tables travel through the shadow's AccessTable, whose last argument selects write (true) or read
 * (false).
 */
#include "camera/isp_ms_vision_drv.h"

#include <cmath>
#include <cstring>

#include "camera/isp_raw_scale_drv.h"  // raw_front::ImageAt

namespace {

using raw_front::RoundLimited;

// The multi-scale block's defaults (this model's): every stage bypassed.
constexpr uint32_t kMsDefaults[][2] = {{0x44004, 0}, {0x44028, 1}, {0x440B0, 1}, {0x44468, 1},
                                       {0x48004, 0}, {0x48018, 1}};
// The inverse-deviation scale words of the five levels (tuning data of this
// model), then the 24 fixed words.
constexpr uint32_t kScaleFixed[24] = {168533, 142360, 171602, 142859, 168818, 142560, 218790, 194980,
                                      237967, 209050, 219029, 195451, 275925, 247431, 303393, 274429,
                                      276407, 248096, 338279, 308502, 369224, 340650, 338320, 308752};

}  // namespace

// --- multi-scale ---------------------------------------------------------------------------------

CISPMSProcDrvWendo::CISPMSProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow)
    : CISPDriver(name, parent), regs(shadow), sectionId(shadow ? shadow->GetSectionIdFromOffset(0x44000) : 0) {
  Reset();
}

// Rewrites the six registers in kMsDefaults and no others, so the frame size, coefficients and
// tables keep what they held. The constructor relies on it to start with the stages bypassed.
uint32_t CISPMSProcDrvWendo::Reset() {
  for (auto const& p : kMsDefaults) regs.Write(p[0], p[1]);
  return 0;
}

// Width goes in bits 0 to 12 and height in bits 16 to 28, so a size above 8191 loses its high
// bits. 1920 x 1080 gives 0x04380780. Both halves of the block get the same word and must agree.
void CISPMSProcDrvWendo::SetMsProcSrcFrame(uint32_t w, uint32_t h) {
  uint32_t const v = (w & 0x1FFF) | (h & 0x1FFF) << 16;
  regs.Write(0x44000, v);
  regs.Write(0x48000, v);
}

void CISPMSProcDrvWendo::SetMsProcConfig(sMsProcConfig const& c) {
  regs.Write(0x44004, c.mode & 3u);
  regs.Write(0x48004, c.mode & 3u);
}

// The array runs against the bit order: p[3] sits lowest, at bits 1 and 2, and p[0] highest, at
// bits 7 and 8. With p = {1, 2, 3, 0} and no bypass the word is 128 + 64 + 24 = 0xD8.
void CISPMSProcDrvWendo::SetMsProcMsPYRConfig(sMsProcMsPYRConfig const& c, bool bypass) {
  regs.Write(0x44028, uint32_t{bypass} | (c.p[3] & 3u) << 1 | (c.p[2] & 3u) << 3 | (c.p[1] & 3u) << 5 |
                          (c.p[0] & 3u) << 7);
}

// Replaces the whole register, including the mode bits that MsMBNRSetup places there, so the later
// of the two calls decides them. m[6] to m[11] go in unmasked and have to be 0 or 1: a 2 in m[7]
// would land in the three-bit field of m[5].
void CISPMSProcDrvWendo::SetMsProcMsMBNRConfig(sMsProcMsMBNRConfig const& c, bool bypass) {
  uint8_t const* m = c.m;
  regs.Write(0x440B0, uint32_t{bypass} | uint32_t{m[11]} << 1 | uint32_t{m[10]} << 2 | uint32_t{m[9]} << 3 |
                          uint32_t{m[8]} << 4 | uint32_t{m[7]} << 5 | (m[5] & 7u) << 6 | (m[4] & 1u) << 9 |
                          (m[3] & 1u) << 10 | (m[2] & 1u) << 11 | (m[1] & 1u) << 12 | (m[0] & 1u) << 13 |
                          uint32_t{m[6]} << 14);
}

void CISPMSProcDrvWendo::SetMsProcMsSBSConfig(sMsProcMsSBSConfig const& c, bool bypass) {
  regs.Write(0x44468, uint32_t{bypass} | uint32_t{c.s1} << 1 | uint32_t{c.s0} << 2);
}

void CISPMSProcDrvWendo::SetMsProcMsSBMConfig(sMsProcMsSBMConfig const& c, bool bypass) {
  regs.Write(0x48018, uint32_t{bypass} | uint32_t{c.b0} << 1);
}

// Loads nine signed coefficients into consecutive registers. The cast to 16 bits stops a negative
// value from sign-extending into the upper half: -1 is written as 0x0000FFFF.
void CISPMSProcDrvWendo::Coefficients(uint32_t first, int16_t const* c) {
  if (!c) return;
  for (uint32_t k = 0; k < 9; ++k) regs.Write(first + 4 * k, static_cast<uint16_t>(c[k]));
}

void CISPMSProcDrvWendo::MsMBNRInvStdScaleSetup(float) {
  // A ramp of five rows by 24 columns: 1024 per column and 4096 per row. Word 25 is row 1, column
  // 1, hence 0x20000 + 1024 + 4096 = 0x21400. The fixed words follow directly, as 0x44214 + 4 *
  // 120 is 0x443F4.
  for (uint32_t k = 0; k < 120; ++k) regs.Write(0x44214 + 4 * k, 0x20000 + 1024 * (k % 24) + 4096 * (k / 24));
  for (uint32_t k = 0; k < 24; ++k) regs.Write(0x443F4 + 4 * k, kScaleFixed[k]);
}

// Sets the bin sizes and mode, then derives the inverse-deviation table from the noise curve,
// copies the gain table, and finishes with the scale words and the filter coefficients of the five
// levels. When RawNoise65 reports failure, table 93 is not rewritten but the remaining steps still
// run.
void CISPMSProcDrvWendo::MsMBNRSetup(sRawProcNoiseMeta const* meta, uint16_t strength, uint16_t const* sigmaA,
                                     uint16_t const* sigmaB, float stdScale, float gainDiv, uint8_t mode,
                                     uint16_t binH, uint16_t binV, bool unitScale, bool boost) {
  regs.Field(0x44458, 0x00FF00FF, (binH & 0xFFu) | (binV & 0xFFu) << 16);
  uint32_t const old = regs.Read(0x440B0);
  // Keeps the bypass bit and bits 15 and up, clears bits 1 to 14, then sets bits 2 to 5 and puts
  // the mode at bits 6 to 8. The flags written earlier by SetMsProcMsMBNRConfig are therefore
  // lost.
  regs.Write(0x440B0, (old & 0xFFFF8001u) | 0x3Cu | (mode & 7u) << 6);
  uint32_t d[65] = {};
  if (RawNoise65(meta, gainDiv, d)) {
    float deviations[65];
    for (uint32_t i = 0; i < 65; ++i) deviations[i] = static_cast<float>(d[i]);
    double const x = static_cast<double>(strength) * stdScale * (unitScale ? 1.0 : 1.4);
    // Clamped before the cast, because converting a NaN or an out-of-range floating value to an
    // integer is undefined. Strength 100 at scale 1.0 without unitScale gives 140, while strength
    // 200 would give 280 and is held at 255.
    uint32_t const strengthByte = static_cast<uint32_t>(std::isnan(x) || x < 0 ? 0 : x > 255 ? 255 : x);
    uint32_t words[65] = {};
    calculators->CalcMsMBNRinvStdMemValue(deviations, words, strengthByte);
    if (regs.Shadow()) regs.Shadow()->AccessTable(93, words, 65, 0, 0, true);
  }
  if (CIspHWRegConfigWendo* s = regs.Shadow()) {
    uint16_t gains[257] = {};
    // Table 56 is read and written on unchanged as table 94, so it has to hold its final content
    // before this call.
    s->AccessTable(56, gains, 257, 0, 0, false);
    s->AccessTable(94, gains, 257, 0, 0, true);
  }
  MsMBNRInvStdScaleSetup(1.0f);
  for (uint32_t i = 0; i < kLevels; ++i) {
    float k = unitScale ? 1.1f : 0.9f, second = 1.1f;
    // Level 0 is left out of the boost. For the other levels both factors grow by half: 0.9
    // becomes 1.35, 1.1 becomes 1.65.
    if (boost && i >= 1) k *= 1.5f, second = 1.65f;
    // Sigmas have seven fractional bits, so 128 stands for 1.0. A null array gives a sigma of 0 on
    // all levels.
    float const a = sigmaA ? k * sigmaA[i] / 128.0f : 0.0f, b = sigmaB ? second * sigmaB[i] / 128.0f : 0.0f;
    int8_t A[9] = {}, B[9] = {};
    calculators->Calc5x5Coeff(a, b, true, A, B, true);
    // One register holds an A coefficient in its low byte and the matching B coefficient from bit
    // 16. Going through uint8_t keeps a negative A from overwriting B. The 36-byte stride is nine
    // registers per level.
    for (uint32_t j = 0; j < 9; ++j)
      regs.Write(0x44158 + 36 * i + 4 * j, static_cast<uint8_t>(A[j]) | uint32_t{static_cast<uint8_t>(B[j])} << 16);
    regs.Write(0x4412C + 4 * i, 0x00060800);
    regs.Write(0x44140 + 4 * i, 0x00040E00);
  }
}

// --- vision ------------------------------------------------------------------------------------

CISPVisionResDrvWendo::CISPVisionResDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow,
                                             uint32_t b)
    : CISPVisionResDrv(name, parent), regs(shadow), sectionId(shadow ? shadow->GetSectionIdFromOffset(b) : 0), base(b) {}

// Turns a source rectangle and an output size into fixed point: start positions with 3 fractional
// bits, steps and their inverses with 16. A width of 1920 onto 640 outputs is a step of 3.0, or
// 0x30000, with inverse 21845; x0 = 10.5 becomes 84. An output size of 0 gives step 0 and inverse
// 0.
void CISPVisionResDrvWendo::SetupRes(float x0, float y0, float w, float h, uint32_t outW, uint32_t outH) {
  float const sx = outW ? w / static_cast<float>(outW) : 0.0f, sy = outH ? h / static_cast<float>(outH) : 0.0f;
  auto fixed = [](double v) { return static_cast<uint32_t>(RoundLimited(v, 0, 0xFFFFFFFF)); };
  // A zero or non-finite step programs 0 for its inverse.
  auto inverse = [&](float s) { return s > 0 && std::isfinite(s) ? fixed(65536.0 / s) : 0u; };
  SetupRes(fixed(8.0 * x0), fixed(8.0 * y0), fixed(65536.0 * sx), fixed(65536.0 * sy), inverse(sx), inverse(sy), outW,
           outH);
}

// Takes values already in register format. Steps and inverses keep 19 bits, 16 of them fractional,
// so they have to stay below 8.0; starts keep 17 bits.
void CISPVisionResDrvWendo::SetupRes(uint32_t x0, uint32_t y0, uint32_t sx, uint32_t sy, uint32_t ix, uint32_t iy,
                                     uint32_t outW, uint32_t outH) {
  regs.Write(base + 0x08, (outW & 0x1FFF) | (outH & 0x1FFF) << 16);
  regs.Write(base + 0x0C, x0 & 0x1FFFF);
  regs.Write(base + 0x10, y0 & 0x1FFFF);
  regs.Write(base + 0x14, sx & 0x7FFFF);
  regs.Write(base + 0x18, sy & 0x7FFFF);
  regs.Write(base + 0x1C, ix & 0x7FFFF);
  regs.Write(base + 0x20, iy & 0x7FFFF);
}

CISPVisionDetKeyDrvWendo::CISPVisionDetKeyDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow,
                                                   uint32_t base)
    : CISPVisionDetKeyDrv(name, parent), regs(shadow), sectionId(shadow ? shadow->GetSectionIdFromOffset(base) : 0), d(base) {}

// An out-of-range mode or nonMax leaves its own field as it was while the rest is still applied.
// The threshold is stored as four-bit two's complement, so -3 becomes 13.
void CISPVisionDetKeyDrvWendo::KeyDetectionConfig(uint32_t mode, uint32_t nonMax, int8_t threshold) {
  if (mode <= 3) regs.Field(d, 0x30, mode << 4);
  if (nonMax <= 1) regs.Bit(d, 6, nonMax == 1);
  regs.Field(d, 0xF00, (static_cast<uint32_t>(threshold) & 15u) << 8);
}

void CISPVisionDetKeyDrvWendo::SetSubSample(uint32_t factor) {
  // Multiplying by 5 copies the two-bit factor into two neighbouring two-bit fields: 2 (binary 10)
  // becomes 10 (binary 1010). Factors above 3 would not fit and are ignored.
  if (factor <= 3) regs.Field(d, 0xF << 17, (5 * factor) << 17);
}

void CISPVisionDetKeyDrvWendo::GlobalLutMemAccess(uint8_t* data, uint8_t start, uint8_t count, bool wr) {
  if (regs.Shadow() && data) regs.Shadow()->AccessTable(122, data, count, start, 0, wr);
}

// The frame size is held in two places, the detector's own register and the fixed address 0x64000,
// which does not move with d.
void CISPVisionDetKeyDrvWendo::SrcFrameSet(uint32_t w, uint32_t h) {
  uint32_t const v = (w & 0x3FFF) | (h & 0x1FFF) << 16;
  regs.Field(d + 0x08, 0x1FFF3FFF, v);
  regs.Field(0x64000, 0x1FFF3FFF, v);
}

void CISPVisionDetKeyDrvWendo::DetectRegionSet(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  regs.Field(d + 0x14, 0x0FFF07FF, (x & 0x7FFu) | (y & 0xFFFu) << 16);
  regs.Field(d + 0x18, 0x03FF01FF, (w & 0x1FFu) | (h & 0x3FFu) << 16);
}

void CISPVisionDetKeyDrvWendo::DetectThresholdSet(uint16_t const (*t)[5]) {
  if (!t) return;
  // The first index steps through neighbouring registers and the second through groups 0x14 bytes
  // apart, so t[1][2] lands at d + 0x1C + 0x28 + 4 = d + 0x48.
  for (uint32_t i = 0; i < 5; ++i)
    for (uint32_t k = 0; k < 5; ++k) regs.Field(d + 0x1C + 0x14 * k + 4 * i, 0xFFFF, t[i][k]);
}

// Programs the low 32 bits of the address, rounded down to 64 bytes: an address ending in 0x5678
// is written ending in 0x5640. The buffer should start on a 64-byte boundary.
void CISPVisionDetKeyDrvWendo::KeyOutDMAConfig(void const* address) {
  uint64_t const a = reinterpret_cast<uintptr_t>(address);
  regs.Field(d + 0x150EC, 0xFFFFFFC0u, static_cast<uint32_t>(a) & 0xFFFFFFC0u);
}

void CISPVisionDetKeyDrvWendo::ParedGridRegionSet(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t nx,
                                                  uint16_t ny) {
  regs.Field(d + 0xFC, 0x0FFF07FF, (x & 0x7FFu) | (y & 0xFFFu) << 16);
  regs.Field(d + 0x100, 0x1FFF0FFF, (w & 0xFFFu) | (h & 0x1FFFu) << 16);
  regs.Field(d + 0x104, 0x7F7F, (nx & 0x7Fu) | (ny & 0x7Fu) << 8);
}

// Passing this as parent hands the four sub-drivers to the object tree. The hue map gets the image
// at 0x4000 instead of the shadow itself.
CISPVisionStatsDrvWendo::CISPVisionStatsDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow)
    : CISPVisionStatsDrv(name, parent), regs(shadow), sectionId(shadow ? shadow->GetSectionIdFromOffset(kBase) : 0) {
  char n[CObject::kNameSize];
  pipe0Res = new CISPVisionResDrvWendo("ProcPipe0Res", this, shadow, 0x5C3B0);
  keyRes = new CISPVisionResDrvWendo("ProcKeyRes", this, shadow, 0x64124);
  detKey = new CISPVisionDetKeyDrvWendo(NameAppend(n, "DetKey"), this, shadow);
  hueMap = new CISPHueMapDrvWendo(NameAppend(n, "HueMap"), this, raw_front::ImageAt(shadow, 0x4000));
}

// The four sub-drivers are children: the object tree deletes them.
CISPVisionStatsDrvWendo::~CISPVisionStatsDrvWendo() = default;

void CISPVisionStatsDrvWendo::InputConfig(sVisionDrvIOConfig const* io) {
  if (!io) return;
  regs.Field(0x5C000, 0x1FFF3FFF, (io->width & 0x3FFFu) | (io->height & 0x1FFFu) << 16);
  regs.Field(0x5C004, 3, io->firstPixel & 3);
}

void CISPVisionStatsDrvWendo::PreProcessingConfig(uint32_t type, uint32_t down, bool f) {
  // Type 2 with down 1 and f set packs to 1 + 8 + 16 = 0x19.
  regs.Field(0x5C1F8, 0x1F, (down & 3u) | (type & 3u) << 2 | uint32_t{f} << 4);
}

void CISPVisionStatsDrvWendo::GlobalLutMemAccess(uint8_t* data, uint8_t start, uint8_t count, bool wr) {
  if (regs.Shadow() && data) regs.Shadow()->AccessTable(119, data, count, start, 0, wr);
}
