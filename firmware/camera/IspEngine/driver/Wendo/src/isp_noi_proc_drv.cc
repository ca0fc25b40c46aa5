/*
 * Programs the noise processing block: colour conversion and gamma, the temporal filter, and the
 * luma and chroma noise filter. Construction runs Reset, which sets bypass defaults and loads the
 * noise filter's start values. The two filters take their data from the shared noise model and
 * tuning service in different ways. CTFProcess computes and writes its registers in one call,
 * whereas NFProcess leaves its results in the members luma, cb, cr and thresholds, and NFApply
 * must follow to program them. Table transfers pass through the Table helper.
 */
#include "camera/isp_noi_proc_drv.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "camera/noise_model.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "target/arith.h"

namespace {

// Flipping bit 16 and subtracting 0x10000 turns 17-bit two's complement into an int: 0x1FFFF gives
// -1, 0x10000 gives -65536, and 5 stays 5.
int32_t SignExtend17(uint32_t v) { return static_cast<int32_t>((v & 0x1FFFF) ^ 0x10000) - 0x10000; }

// The block's defaults (this model's): every conversion and gamma stage
// and the temporal filter bypassed until configured.
constexpr uint32_t kDefaults[][2] = {{0x40054, 1}, {0x400D0, 1}, {0x400E0, 1}, {0x4015C, 1},
                                     {0x4060C, 1}, {0x40688, 1}, {0x40698, 1}, {0x40460, 0}};
// Both default sets are positional, so their order has to follow the field order of the structs.
constexpr sNFConfiguration kNFDefault = {0, 1, {0, 0}, 0, 1, 0, 0, 0x100, 0x100, 0x100, 64, 64, 64, 0x400};
constexpr sCNFConfiguration kCNFDefault = {1, 1, 0, 0, 0, 1, 0, 1, 1, 4, 32, 1, 0, 16, 16, 0x200, 0x200, 128, 128,
                                           0, 0, 0, 1, 1, {2, 32, 2, 32, 1, 1, 1, 1}, 4, 4, 256, 8, 8, 8};
// A symmetric 5 x 5 kernel, the product of {1, 2, 3, 2, 1} with itself except that the centre is
// 8, not 9. The entries sum to 80.
constexpr uint8_t kYCoeff[25] = {1, 2, 3, 2, 1, 2, 4, 6, 4, 2, 3, 6, 8, 6, 3, 2, 4, 6, 4, 2, 1, 2, 3, 2, 1};
// Symmetric, with a sum of 1024.
constexpr uint16_t kCNFCoeff[5] = {64, 256, 384, 256, 64};

// Variance-mixing term c * sqrt(p + q / c) (0 as c goes to 0; a negative
// radicand counts as 0).
float Mix(float c, float p, float q) {
  // Written as a negated test so that NaN also returns 0, and so that the division below has a
  // positive divisor.
  if (!(c > 0)) return 0.0f;
  // The result equals sqrt(c * c * p + c * q): the constant variance p scales with the square of
  // c, the level-dependent part q linearly. With c = 0.5, p = 4 and q = 6 it is 0.5 * sqrt(16) =
  // 2.
  float const v = p + q / c;
  return c * std::sqrt(v > 0 ? v : 0.0f);
}

// To the nearest integer, saturating as the target's conversion does (a
// large gain's variance passes 32 bits).
uint32_t Round(float v) { return target::SatCast<uint32_t>(v + 0.5f); }

}  // namespace

// Signal levels at which the noise model is sampled: steps of 16 up to 256 (index 16), 32 up to
// 512 (index 24) and 64 up to 1024 (index 32). NFProcess searches the list and needs it ascending.
uint16_t const CISPNOIProcDrvWendo::kLevels1024[kLevels] = {
    0,   16,  32,  48,  64,  80,  96,  112, 128, 144, 160, 176, 192, 208, 224, 240, 256,
    288, 320, 352, 384, 416, 448, 480, 512, 576, 640, 704, 768, 832, 896, 960, 1024};

CISPNOIProcDrvWendo::CISPNOIProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow)
    : CISPNOIProcDrv(name, parent), regs(shadow), sectionId(shadow ? shadow->GetSectionIdFromOffset(0x7C06C) : 0) {
  Reset();
}

uint32_t CISPNOIProcDrvWendo::Reset() {
  // This has to precede NFBlockInit: the list zeroes 0x40460, in which ConfigNF and ConfigCNF then
  // set their own bits.
  for (auto const& p : kDefaults) regs.Write(p[0], p[1]);
  NFBlockInit();
  return 0;
}

// Common path for table transfers. With no shadow or no data it returns silently, so on a read the
// caller's buffer keeps its earlier content. Note that set and start come in the opposite order
// from AccessTable.
template <typename T>
void CISPNOIProcDrvWendo::Table(uint32_t table, T* data, uint32_t count, bool write, uint32_t set,
                                uint32_t start) const {
  if (!regs.Shadow() || !data) return;
  regs.Shadow()->AccessTable(table, data, count, start, set, write);
}

void CISPNOIProcDrvWendo::IOConfig(sNOIProcIOConfig const* io) {
  // The temporal filter's region becomes the full frame, from the origin to its far corner.
  if (io) CTFRegionSet(0, 0, io->width, io->height);
}

void CISPNOIProcDrvWendo::SetSrcSize(uint32_t w, uint32_t h) {
  regs.Field(0x40004, 0x1FFF1FFF, (w & 0x1FFF) | (h & 0x1FFF) << 16);
}

// --- colour conversion and gamma -------------------------------------------------------------

uint32_t CISPNOIProcDrvWendo::CscBase(eCNoiClrProcComponent comp) {
  // Maps a component to the first register of its colour conversion. The CSC methods add fixed
  // offsets to it: 0x0C input offsets, 0x18 coefficients, 0x3C output offsets, 0x48 and 0x54 clip
  // limits, 0x60 and 0x6C counters. A result of 0 means the component has no conversion, and those
  // methods then do nothing.
  switch (comp) {
    case 0: return 0x40054;
    case 2: return 0x400E0;
    case 5: return 0x4060C;
    case 7: return 0x40698;
    default: return 0;
  }
}

void CISPNOIProcDrvWendo::CSCBypass(eCNoiClrProcComponent comp, bool on) {
  if (uint32_t const c = CscBase(comp)) regs.Bit(c, 0, on);
}

// Offsets are stored as 17-bit two's complement, which covers -65536 to 65535; -1 is written as
// 0x1FFFF. Either array may be null to leave that side alone.
void CISPNOIProcDrvWendo::CSCOffsetSet(eCNoiClrProcComponent comp, int32_t const* in, int32_t const* out) {
  uint32_t const c = CscBase(comp);
  if (!c) return;
  for (uint32_t k = 0; k < 3; ++k) {
    if (in) regs.Write(c + 0x0C + 4 * k, static_cast<uint32_t>(in[k]) & 0x1FFFF);
    if (out) regs.Write(c + 0x3C + 4 * k, static_cast<uint32_t>(out[k]) & 0x1FFFF);
  }
}

// Reads the offsets back with their sign restored. For a component without a conversion the output
// arrays are left untouched, so the caller should initialise them.
void CISPNOIProcDrvWendo::CSCOffsetGet(eCNoiClrProcComponent comp, int32_t* in, int32_t* out) const {
  uint32_t const c = CscBase(comp);
  if (!c) return;
  for (uint32_t k = 0; k < 3; ++k) {
    if (in) in[k] = SignExtend17(regs.Read(c + 0x0C + 4 * k));
    if (out) out[k] = SignExtend17(regs.Read(c + 0x3C + 4 * k));
  }
}

void CISPNOIProcDrvWendo::CSCCoefficientsSet(eCNoiClrProcComponent comp, int16_t const* v) {
  uint32_t const c = CscBase(comp);
  if (!c || !v) return;
  for (uint32_t k = 0; k < 9; ++k) regs.Write(c + 0x18 + 4 * k, static_cast<uint16_t>(v[k]));
}

void CISPNOIProcDrvWendo::CSCCoefficientsGet(eCNoiClrProcComponent comp, int16_t* v) const {
  uint32_t const c = CscBase(comp);
  if (!c || !v) return;
  for (uint32_t k = 0; k < 9; ++k) v[k] = static_cast<int16_t>(regs.Read(c + 0x18 + 4 * k));
}

// The limits differ in format: the minimum is signed with 17 bits, the maximum unsigned with 16,
// so it cannot exceed 65535.
void CISPNOIProcDrvWendo::CSCClipSet(eCNoiClrProcComponent comp, int32_t const* min, uint32_t const* max) {
  uint32_t const c = CscBase(comp);
  if (!c) return;
  for (uint32_t k = 0; k < 3; ++k) {
    if (min) regs.Write(c + 0x48 + 4 * k, static_cast<uint32_t>(min[k]) & 0x1FFFF);
    if (max) regs.Write(c + 0x54 + 4 * k, max[k] & 0xFFFF);
  }
}

void CISPNOIProcDrvWendo::CSCClipGet(eCNoiClrProcComponent comp, int32_t* min, uint32_t* max) const {
  uint32_t const c = CscBase(comp);
  if (!c) return;
  for (uint32_t k = 0; k < 3; ++k) {
    if (min) min[k] = SignExtend17(regs.Read(c + 0x48 + 4 * k));
    if (max) max[k] = regs.Read(c + 0x54 + 4 * k) & 0xFFFF;
  }
}

void CISPNOIProcDrvWendo::CSCClipCountGet(eCNoiClrProcComponent comp, uint32_t* a, uint32_t* b) const {
  uint32_t const c = CscBase(comp);
  if (!c) return;
  for (uint32_t k = 0; k < 3; ++k) {
    if (a) a[k] = regs.Read(c + 0x60 + 4 * k);
    if (b) b[k] = regs.Read(c + 0x6C + 4 * k);
  }
}

void CISPNOIProcDrvWendo::GammaBypass(eCNoiClrProcComponent comp, bool on) {
  if (comp == 1) regs.Bit(0x400D0, 0, on);
  if (comp == 6) regs.Bit(0x40688, 0, on);
}

void CISPNOIProcDrvWendo::GammaMemAccess(eCNoiClrProcComponent comp, uint16_t* data, uint16_t start, uint16_t set,
                                         uint16_t count, bool wr) {
  // Gamma exists for components 1 and 6, held in tables 77 and 92; a request for another component
  // is dropped.
  if (comp != 1 && comp != 6) return;
  Table(comp == 1 ? 77u : 92u, data, count, wr, set, start);
}

// --- temporal filter ---------------------------------------------------------------------------

void CISPNOIProcDrvWendo::CTFRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  regs.Write(0x40168, (x0 & 0x1FFFu) | (y0 & 0x1FFFu) << 16);
  regs.Write(0x4016C, (x1 & 0x1FFFu) | (y1 & 0x1FFFu) << 16);
}

// The registers hold two corners, which are turned back into an origin and a size. x and y must be
// stored first because the size is computed from them: corners at x 100 and 740 give a width of
// 640.
void CISPNOIProcDrvWendo::CTFRegionGet(sBTRect* r) const {
  if (!r) return;
  uint32_t const a = regs.Read(0x40168), b = regs.Read(0x4016C);
  r->x = a & 0x1FFF, r->y = a >> 16 & 0x1FFF;
  r->width = (b & 0x1FFF) - r->x, r->height = (b >> 16 & 0x1FFF) - r->y;
}

void CISPNOIProcDrvWendo::CTFConfig(uint16_t, uint16_t b, bool c, bool, eNoiProcMLUTMode, uint32_t e, uint32_t f,
                                    uint32_t g, uint32_t h) {
  // Bits 11, 13, 16 and 17 are in the mask but not in the value, so they are cleared, and bit 25
  // is set. Bit 0, the bypass that Reset sets, is outside the mask and is not changed here.
  uint32_t const mask = 1u << 1 | 1u << 2 | 1u << 11 | 1u << 12 | 1u << 13 | 1u << 14 | 1u << 15 | 1u << 16 |
                        1u << 17 | 1u << 24 | 1u << 25;
  uint32_t const v = uint32_t{c} << 1 | (b & 1u) << 2 | (h & 1) << 12 | (f & 1) << 14 | (e & 1) << 15 |
                     (g & 1) << 24 | 1u << 25;
  regs.Field(0x4015C, mask, v);
}

// The direction of s and m follows wr: on a write they are packed into 0x40254, with s cut to four
// bits, and on a read they are filled from it. The overload without them leaves that register
// alone.
void CISPNOIProcDrvWendo::CTFMotionMemAccess(uint16_t* data, uint16_t start, uint16_t count, uint16_t& s,
                                             uint16_t& m, bool wr) {
  Table(79, data, count, wr, 0, start);
  if (wr) {
    regs.Write(0x40254, (s & 15u) | uint32_t{m} << 16);
  } else {
    uint32_t const v = regs.Read(0x40254);
    s = static_cast<uint16_t>(v & 15), m = static_cast<uint16_t>(v >> 16);
  }
}

void CISPNOIProcDrvWendo::CTFMotionMemAccess(uint16_t* data, uint16_t start, uint16_t count, bool wr) {
  Table(79, data, count, wr, 0, start);
}

void CISPNOIProcDrvWendo::CTFdTotCoeffSet(uint8_t const* c) {
  if (!c) return;
  for (uint32_t k = 0; k < 3; ++k) regs.Write(0x40188 + 4 * k, c[k]);
}

void CISPNOIProcDrvWendo::CTFChromaCoeffInOutSet(int8_t const* in, int8_t const* out) {
  // The pointer test sits in the loop condition, so a null array skips its own group. Casting to
  // uint8_t keeps a negative coefficient within the low byte.
  for (uint32_t k = 0; in && k < 3; ++k) regs.Write(0x40194 + 4 * k, static_cast<uint8_t>(in[k]));
  for (uint32_t k = 0; out && k < 5; ++k) regs.Write(0x401A0 + 4 * k, static_cast<uint8_t>(out[k]));
}

void CISPNOIProcDrvWendo::CTFDataFormatConfig(uint8_t a, uint8_t b, bool c, bool d, bool e, bool f) {
  uint32_t const rest = (b & 1u) << 16 | uint32_t{f} << 17 | uint32_t{d} << 18 | uint32_t{e} << 19;
  // One register pair carries a and the other a less one when c is set: a = 5 gives 4 and 5. The
  // mask keeps 0 - 1 at 0xFF so that it does not spill into the flag bits above.
  uint32_t const first = ((a - c) & 0xFFu) << 8 | rest, second = uint32_t{a} << 8 | rest;
  regs.Write(0x40024, first);
  regs.Write(0x40034, first);
  regs.Write(0x4002C, second);
  regs.Write(0x4003C, second);
}

// Builds the noise tables for one sensor slot, scales the tuning strengths, and derives the
// temporal coefficients from the noise at five levels. levelsOut and weightOut are optional; when
// given, they need room for five floats and one float.
void CISPNOIProcDrvWendo::CTFProcess(uint8_t slot, uint16_t, uint16_t, uint64_t, uint64_t, bool motionDefaults, bool,
                                     uint16_t noiseIn2, uint16_t noiseIn3, uint32_t gain, uint16_t noiseIn4,
                                     bool noiseFlag3, bool noiseFlag4, uint16_t noiseIn1, uint16_t noiseIn5,
                                     uint32_t dg, bool, bool wide, float* levelsOut, float* weightOut, float div,
                                     uint16_t scale) {
  // Gain has eight fractional bits, so 256 is 1.0. Its log2 is held to 0..3 and rounded: 1024
  // gives 2, and 2048 or more gives 3. Keeping it at 3 or less also keeps the shift 3 - rl below
  // from going negative.
  double const lg = gain ? std::log2(gain / 256.0) : 0.0;
  double const L = lg > 0 ? (lg < 3 ? lg : 3.0) : 0.0;
  uint32_t const rl = static_cast<uint32_t>(std::lround(L));
  for (uint32_t o : {0x40288u, 0x4028Cu, 0x40290u}) regs.Write(o, 0x1000);

  // A zero or non-finite divisor leaves the input as it is.
  float const third = div != 0.0f ? static_cast<float>(noiseIn3) / div : NAN;
  // The range test comes before the cast because a float outside the range of uint16_t has no
  // defined conversion.
  uint16_t const in3 = std::isfinite(third) && third >= 0 && third < 65536 ? static_cast<uint16_t>(third) : noiseIn3;
  CNoiseModel::sRequest r{};
  r.quarterDigitalGain = noiseFlag3, r.usePrecomputed = noiseFlag4;
  r.gain0 = noiseIn1, r.analogGain = noiseIn2, r.digitalGain = in3, r.gain3 = noiseIn4, r.outputGain = noiseIn5;
  uint64_t d[kLevels] = {};
  uint32_t raw[kLevels] = {};
  // Without a noise model raw stays zero, and the tables below are built from zero noise.
  if (CNoiseModel* m = CNoiseModel::instance) m->GetStdTable(slot, r, kLevels1024, kLevels, raw, true);
  for (uint32_t i = 0; i < kLevels; ++i) {
    d[i] = raw[i];
    // A digital gain of 1024 is 1.0 and larger ones are not applied; for scale, 128 is 1.0. A raw
    // value of 131072 with dg 512 becomes 65536, then with scale 192 becomes 98304, or 1.5 with 16
    // fractional bits. The products need the 64-bit type.
    if (dg < 1024) d[i] = (d[i] * dg) >> 10;
    d[i] = (d[i] * scale) >> 7;
  }
  // The initialiser sets just the first entry of t82 to 128; the rest are zero.
  uint16_t t80[kLevels], t81[81], t82[kLevels] = {128};
  for (uint32_t i = 0; i < kLevels; ++i) t80[i] = static_cast<uint16_t>(d[i] >> 16);
  for (uint32_t row = 0; row < 9; ++row)
    for (uint32_t c = 0; c < 9; ++c) {
      // Distance from the middle column, chosen by comparison because c is unsigned. Both indices
      // span 0 to 32: row 2, column 6 adds d[8] and d[16]. The sum is rounded and held at 0xFFFF.
      uint32_t const off = c > 4 ? c - 4 : 4 - c;
      float const v = static_cast<float>(d[4 * row]) / 65536.0f + static_cast<float>(d[8 * off]) / 65536.0f + 0.5f;
      t81[9 * row + c] = static_cast<uint16_t>(v >= 65535.0f ? 0xFFFF : static_cast<uint32_t>(v));
    }
  Table(80, t80, kLevels, true);
  Table(81, t81, 81, true);
  Table(82, t82, kLevels, true);
  float levels[5];
  levels[0] = static_cast<float>(d[0]) / 65536.0f;
  uint32_t const u = 3 - rl;
  // The higher the gain, the closer together the sampled levels. With rl = 0 the shift is 3 and
  // entries 8, 16, 24 and 32 are taken; with rl = 3 they are 1 to 4. Index 32 is the last valid
  // one.
  for (uint32_t j = 1; j < 5; ++j) levels[j] = static_cast<float>(d[j << u]) / 65536.0f;
  if (levelsOut) std::memcpy(levelsOut, levels, sizeof levels);
  regs.Write(0x40258, rl & 15);

  // The tuning's strengths (no tuning for the slot: the registers stay).
  CTuningParamService const* service = CTuningParamService::instance;
  CSensorTuningParam* tuning = slot < 4 && service ? service->TuningParam(slot) : nullptr;
  if (tuning) {
    uint8_t c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    tuning->CTFScaleFactorGet(noiseFlag3, static_cast<uint16_t>(gain), &c1, &c2, &c3, &c4);
    regs.Write(0x401B4, c1 | uint32_t{c2} << 8 | uint32_t{c2} << 16);
    regs.Write(0x401B8, c3 | uint32_t{c4} << 8 | uint32_t{c4} << 16);
    regs.Write(0x401BC, c3 | uint32_t{c4} << 8 | uint32_t{c4} << 16);
    regs.Write(0x401C0, 0x101010);
    regs.Write(0x401C4, 0x101010);
    for (uint32_t k = 0; k < 5; ++k) regs.Write(0x401C8 + 4 * k, 0x404040);
    regs.Write(0x401DC, 0);
    regs.Write(0x401E0, 0);
  }

  // Temporal coefficients.
  uint32_t const w = wide ? 8 : 0;
  float weight = 9830.4f / static_cast<float>(16 + 2 * w);
  float const g = gain / 256.0f > 1.0f ? gain / 256.0f : 1.0f;
  // Higher gain selects a lower level: a gain of 1 gives index 4, 2 gives 2, and 5 or more gives
  // 0. The clamp keeps the index inside levels.
  int32_t idx = static_cast<int32_t>(std::ceil(5.0f / g) + 0.5f) - 1;
  idx = idx < 0 ? 0 : idx > 4 ? 4 : idx;
  // Replacing a zero level with 1 avoids dividing by zero below; n then ends at its upper limit.
  float const v = levels[idx] > 0 ? levels[idx] : 1.0f;
  // Example without wide: weight is 614.4, and a level of 1000 gives 9.88, so n is 10 and the
  // coefficients are 160, 0, 0. With wide, weight is 307.2, n is 5 and they are 80, 40, 40. Both
  // sum to 160.
  int32_t n = static_cast<int32_t>(weight * 64.0f * 0.2513158f / v + 0.5f);
  n = n < 1 ? 1 : n > 15 ? 15 : n;
  uint8_t const coeff[3] = {static_cast<uint8_t>(16 * n < 255 ? 16 * n : 255),
                            static_cast<uint8_t>(n * w < 255 ? n * w : 255),
                            static_cast<uint8_t>(n * w < 255 ? n * w : 255)};
  // Recomputed from the clamped coefficients so that the reported weight matches what is
  // programmed; a sum of 160 gives 61.44. As n is at least 1, the sum is at least 16 and the
  // division is defined.
  weight = 9830.4f / static_cast<float>(coeff[0] + coeff[1] + coeff[2]);
  if (weightOut) weightOut[0] = weight;
  CTFdTotCoeffSet(coeff);

  if (motionDefaults) {
    regs.Bit(0x4015C, 13, false);
    static constexpr uint32_t kMotion[][2] = {{0x40304, 0x20E0}, {0x40308, 0x40A0}, {0x4030C, 0x8060},
                                              {0x40310, 0x8020}, {0x40344, 0xFFC0}, {0x40348, 0xFF80},
                                              {0x4034C, 0xFF40}};
    for (auto const& p : kMotion) regs.Write(p[0], p[1]);
  }
}

// Reduces the last of the 64 statistics words to a six-value summary in ctfStats. The two low
// bytes are signed, and the lowest is rounded down to even, so 5 becomes 4 and -3 becomes -4. A
// last word of 0x0205 gives 128, 128, 2, 4, 128, 4. With no shadow the zeroed buffer is used.
void CISPNOIProcDrvWendo::CTFStatProcess(uint16_t) {
  uint32_t stats[64] = {};
  Table(84, stats, 64, false);
  int16_t const p = static_cast<int8_t>(stats[63] & 0xFF), q = static_cast<int8_t>(stats[63] >> 8 & 0xFF);
  int16_t const even = static_cast<int16_t>(p & ~1);
  int16_t const summary[6] = {128, 128, q, even, static_cast<int16_t>(q * 64), even};
  std::memcpy(ctfStats, summary, sizeof summary);
}

// --- noise filter ------------------------------------------------------------------------------

void CISPNOIProcDrvWendo::ConfigNF(sNFConfiguration const* c) {
  if (!c) return;
  // 0x40460 is shared with ConfigCNF. The two masks do not overlap, so the methods can be called
  // in either order.
  regs.Field(0x40460, 1u << 2 | 1u << 8 | 7u << 16,
             uint32_t{c->a & 1u} << 2 | uint32_t{c->b & 1u} << 8 | (c->c & 1) << 16 | uint32_t{c->d & 1u} << 17 |
                 uint32_t{c->e & 1u} << 18);
  regs.Write(0x405D8, c->f & 0x1FFFF);
  regs.Write(0x405DC, c->g & 0x1FFFF);
  regs.Write(0x405E0, c->h & 0x1FFFF);
  regs.Write(0x405E4, c->i);
  regs.Write(0x405E8, c->j);
  regs.Write(0x405EC, c->k);
  regs.Write(0x40550, static_cast<uint16_t>(c->l) & 0x7FFFu);
}

void CISPNOIProcDrvWendo::ConfigCNF(sCNFConfiguration const* c) {
  if (!c) return;
  regs.Field(0x40460, 7u << 5 | 3u << 14,
             uint32_t{c->c0 & 1u} << 5 | uint32_t{c->c1 & 1u} << 6 | uint32_t{c->c2 & 1u} << 7 | (c->c3 & 1) << 14 |
                 (c->c4 & 1) << 15);
  regs.Write(0x40554, (c->c8 & 1) | (c->c7 & 3u) << 1 | (c->c6 & 1) << 3 | (c->c5 & 1) << 4);
  regs.Write(0x40558, (c->c11 & 3u) | uint32_t{c->c9} << 4 | (c->c12 & 3u) << 8 | uint32_t{c->c10} << 16);
  regs.Write(0x40570, c->c13);
  regs.Write(0x40574, c->c14);
  regs.Write(0x4057C, c->c15 & 0x1FFFF);
  regs.Write(0x40580, c->c16 & 0x1FFFF);
  regs.Write(0x40584, c->c17);
  regs.Write(0x40588, c->c18);
  regs.Write(0x4059C, (c->c23 & 3u) | (c->c22 & 1) << 4 | (c->c21 & 1) << 5 | (c->c20 & 1) << 6 | (c->c19 & 1) << 7);
  // g[0] is shifted by 4 without a mask and must stay below 16, or it runs into g[5] at bit 8. The
  // defaults 2, 32, 1, 1 for g[0], g[1], g[4] and g[5] give 0x00200121. The next register has the
  // same layout.
  regs.Write(0x405A8, uint32_t{c->g[0]} << 4 | uint32_t{c->g[1]} << 16 | (c->g[4] & 3u) | (c->g[5] & 3u) << 8);
  regs.Write(0x405A4, uint32_t{c->g[2]} << 4 | uint32_t{c->g[3]} << 16 | (c->g[6] & 3u) | (c->g[7] & 3u) << 8);
  regs.Write(0x405AC, c->c32 & 15u);
  regs.Write(0x405B0, c->c33 & 15u);
  regs.Write(0x405B4, c->c34);
  regs.Write(0x405C4, c->c35);
  regs.Write(0x405C8, c->c36);
  regs.Write(0x405CC, c->c37);
}

// The shift registers are written on reads too.
void CISPNOIProcDrvWendo::NFstdYLUTAccess(uint16_t* lut, uint16_t shift, bool wr) {
  Table(86, lut, kLevels, wr);
  regs.Field(0x40474, 7, shift & 7u);
}

void CISPNOIProcDrvWendo::NFVertFiltLUTAccess(uint16_t* lut, uint8_t shift, bool wr) {
  Table(91, lut, 65, wr);
  regs.Field(0x405C0, 7, shift & 7u);
}

// Coefficients are stored as a magnitude in the low byte and a sign in bit 31, so minus 6 is
// 0x80000006 and not two's complement. Both arrays need 25 entries.
void CISPNOIProcDrvWendo::NFYCoeffAccess(uint8_t* c, bool* neg, bool wr) {
  if (!c || !neg) return;
  for (uint32_t k = 0; k < 25; ++k) {
    if (wr) {
      regs.Write(0x404E8 + 4 * k, c[k] | uint32_t{neg[k]} << 31);
    } else {
      uint32_t const v = regs.Read(0x404E8 + 4 * k);
      c[k] = static_cast<uint8_t>(v), neg[k] = v >> 31;
    }
  }
}

void CISPNOIProcDrvWendo::CNFFiltCoeffSet(uint16_t const* c) {
  if (!c) return;
  for (uint32_t k = 0; k < 5; ++k) regs.Write(0x4055C + 4 * k, c[k] & 0x7FFu);
}

void CISPNOIProcDrvWendo::NFBlockInit() {
  NFBypass(false);
  ConfigNF(&kNFDefault);
  ConfigCNF(&kCNFDefault);
  uint8_t coeff[25];
  bool neg[25] = {};
  // Copied to a local array because the accessor takes a writable pointer, which it fills when
  // reading.
  std::memcpy(coeff, kYCoeff, sizeof coeff);
  NFYCoeffAccess(coeff, neg, true);
  CNFFiltCoeffSet(kCNFCoeff);
  CNFHorzFiltCoeffSet(0x7FFF);
  uint16_t vert[65];
  // A straight ramp from 1024 at entry 0 through 512 at entry 32 down to 0 at entry 64.
  for (uint32_t i = 0; i < 65; ++i) vert[i] = static_cast<uint16_t>(1024 - 16 * i);
  NFVertFiltLUTAccess(vert, 4, true);
  regs.Write(0x40460, regs.Read(0x40460));
}

// Computes the luma table, both chroma tables and five thresholds into members without touching a
// register. The noise deviation is carried through digital gain, white balance and the colour
// matrix, then scaled by the tuning and the two strengths. An early return leaves the previous
// results for NFApply.
void CISPNOIProcDrvWendo::NFProcess(uint32_t id, bool noiseFlag2, uint8_t lumaGain, uint8_t chromaGain,
                                    uint16_t noiseIn2, uint16_t, uint16_t noiseIn3, uint16_t noiseIn4,
                                    bool noiseFlag3, bool noiseFlag4, uint16_t noiseIn1, uint16_t noiseIn5,
                                    uint32_t dg, bool tuneSel, sBTRGGB16 const* wb, int16_t const* ccm) {
  // Without the sensor's tuning record the last tables and thresholds stay.
  CTuningParamService const* service = CTuningParamService::instance;
  CSensorTuningParam* tuning = service ? service->TuningParamsByID(id) : nullptr;
  sNFTuning const* t = tuning ? tuning->NFTuningGet(tuneSel) : nullptr;
  if (!t || !wb || !ccm) return;

  CNoiseModel::sRequest r{};
  r.useModelB = noiseFlag2, r.quarterDigitalGain = noiseFlag3, r.usePrecomputed = noiseFlag4;
  r.gain0 = noiseIn1, r.analogGain = noiseIn2, r.digitalGain = noiseIn3, r.gain3 = noiseIn4, r.outputGain = noiseIn5;
  uint32_t raw[kLevels] = {};
  if (CNoiseModel* m = CNoiseModel::instance) m->GetStdTableByID(id, r, kLevels1024, kLevels, raw, true);
  float d[kLevels];
  for (uint32_t i = 0; i < kLevels; ++i) d[i] = static_cast<float>(raw[i]);
  // Digital-gain correction; a gain of 0 leaves no noise.
  if (dg < 1024) {
    float const s = static_cast<float>(dg) / 1024.0f;
    // Saved first because the loop needs the unscaled floor. Its variance scales with s squared,
    // the rest with s: for dg 512, a floor of 10 and d[i] = 20 give sqrt(25 + 150), about 13.2,
    // and d[0] becomes 5.
    float const d0 = d[0];
    for (uint32_t i = 1; i < kLevels; ++i) d[i] = Mix(s, d0 * d0, d[i] * d[i] - d0 * d0);
    d[0] = s * d0;
  }
  float vx[3][kLevels];  // R, G, B
  float const rr = wb->gr ? static_cast<float>(wb->r) / wb->gr : 0.0f;
  float const bb = wb->gr ? static_cast<float>(wb->b) / wb->gr : 0.0f;
  for (uint32_t i = 0; i < kLevels; ++i) vx[1][i] = d[i] * d[i];
  for (uint32_t i = 0; i < kLevels; ++i) {
    float const g0 = vx[1][0], gi = vx[1][i] - vx[1][0];
    // From here on vx holds variances, not deviations. The floor grows with the square of the
    // white balance ratio and the rest linearly: ratio 2 with g0 = 100 and gi = 300 gives 4 * (100
    // + 150) = 1000. A zero gr makes both ratios 0 and so the red and blue variances 0.
    vx[0][i] = rr > 0 ? rr * rr * (g0 + gi / rr) : 0.0f;
    vx[2][i] = bb > 0 ? bb * bb * (g0 + gi / bb) : 0.0f;
  }
  float D[3][kLevels];
  for (uint32_t q = 0; q < 3; ++q)
    for (uint32_t i = 0; i < kLevels; ++i) {
      float sum = 0;
      for (uint32_t x = 0; x < 3; ++x) {
        // Matrix entries have 12 fractional bits, so 4096 is 1.0. The magnitude is used because a
        // negative entry adds noise just as a positive one does. The three deviations are added
        // directly, not as a root of squares.
        float const c = std::fabs(static_cast<float>(ccm[3 * q + x]) / 4096.0f);
        sum += Mix(c, vx[x][0], vx[x][i] - vx[x][0]);
      }
      D[q][i] = sum;
    }
  // This reaches just Y[0]: the next grid point, 2048, is exactly level 32, so no interpolation
  // uses entry 0.
  D[0][0] *= 4;
  // Luma onto the uniform grid (levels x 64 on the 16-bit scale).
  uint32_t Y[kLevels];
  for (uint32_t i = 0; i < kLevels; ++i) {
    // The grid step is 32 on the level scale, so points up to 512 match a table level exactly.
    // Above that every other one is interpolated: i = 17 is level 544, midway between 512 and 576.
    uint32_t const g = 2048 * i;
    uint32_t j = 0;
    while (j < kLevels - 1 && kLevels1024[j] * 64u < g) ++j;
    float v = D[0][j];
    if (j > 0 && kLevels1024[j] * 64u != g) {
      float const x0 = kLevels1024[j - 1] * 64.0f, x1 = kLevels1024[j] * 64.0f;
      v = D[0][j - 1] + (D[0][j] - D[0][j - 1]) * (static_cast<float>(g) - x0) / (x1 - x0);
    }
    Y[i] = Round(v);
  }
  // Chroma samples at 128 |j - 8| on the 10-bit scale.
  auto at = [&](uint32_t q, uint32_t level) {
    uint32_t j = 0;
    while (j < kLevels - 1 && kLevels1024[j] < level) ++j;
    if (kLevels1024[j] == level || j == 0) return D[q][j];
    float const x0 = kLevels1024[j - 1], x1 = kLevels1024[j];
    return D[q][j - 1] + (D[q][j] - D[q][j - 1]) * (static_cast<float>(level) - x0) / (x1 - x0);
  };
  uint32_t A[kChroma], B[kChroma];
  for (uint32_t j = 0; j < kChroma; ++j) {
    // Folds the index around 8, so j = 5 and j = 11 both sample level 384.
    uint32_t const level = 128 * (j > 8 ? j - 8 : 8 - j);
    A[j] = Round(at(1, level));
    B[j] = Round(at(2, level));
  }
  // A strength of 128 leaves the tuning value unchanged.
  uint64_t const k = (uint64_t{t->r6} * lumaGain) >> 7;
  uint64_t const m = static_cast<uint32_t>(uint64_t{t->r[1]} * chromaGain);
  for (uint32_t i = 0; i < kLevels; ++i) {
    // Adding half of the divisor rounds to nearest: Y = 65536 with k = 1536 is 1.5 and becomes 2.
    // The result is held at 0xFFFF to fit the table.
    uint64_t const v = (uint64_t{Y[i]} * k + (uint64_t{1} << 25)) >> 26;
    luma[i] = static_cast<uint16_t>(v < 0xFFFF ? v : 0xFFFF);
  }
  uint32_t a[kChroma], b[kChroma];
  for (uint32_t j = 0; j < kChroma; ++j) {
    a[j] = static_cast<uint32_t>((uint64_t{A[j]} * m) >> 17);
    b[j] = static_cast<uint32_t>((uint64_t{B[j]} * m) >> 17);
  }
  for (uint32_t i = 0; i < kChroma; ++i)
    for (uint32_t j = 0; j < kChroma; ++j) {
      // The two tables use the same contributions with row and column exchanged: cb takes a by row
      // and b by column, cr the reverse. Adding 0x8000 rounds the sum.
      cb[i][j] = static_cast<uint16_t>((uint64_t{a[i]} + b[j] + 0x8000) >> 16);
      cr[i][j] = static_cast<uint16_t>((uint64_t{b[i]} + a[j] + 0x8000) >> 16);
    }
  // Thresholds, in 64 bits; the first saturates like the others.
  uint64_t const q = 16u * chromaGain;
  auto byK = [&](uint32_t R) {
    // Relates the chroma strength to the luma factor k, with 0 when k is 0 to avoid the division.
    // Strength 128 makes q 2048, so R = 1000 and k = 100 give 20480 >> 7 = 160.
    uint64_t const v = k ? ((q * R) / k) >> 7 : 0;
    return static_cast<uint8_t>(v < 255 ? v : 255);
  };
  auto rounded = [&](uint32_t R) {
    // Independent of k and rounded to nearest: with q = 2048, R = 1000 is 15.625 and becomes 16.
    uint64_t const v = (q * R + 0x10000) >> 17;
    return static_cast<uint8_t>(v < 255 ? v : 255);
  };
  thresholds[0] = byK(t->r[0]);
  thresholds[1] = byK(t->r[2]);
  thresholds[2] = rounded(t->r[3]);
  thresholds[3] = byK(t->r[4]);
  thresholds[4] = rounded(t->r[5]);
}

// Writes what NFProcess last stored, so that must have run first. If it returned early, the
// earlier tables and thresholds are programmed again.
void CISPNOIProcDrvWendo::NFApply() {
  NFstdYLUTAccess(luma, 0, true);
  NFCbLUTAccess(cb, true);
  NFCrLUTAccess(cr, true);
  regs.Write(0x40578, thresholds[0]);
  regs.Write(0x405D0, thresholds[1] | uint32_t{thresholds[2]} << 16);
  regs.Write(0x405D4, thresholds[3] | uint32_t{thresholds[4]} << 16);
}

// The header's inline table accessors use these.
template void CISPNOIProcDrvWendo::Table<uint16_t>(uint32_t, uint16_t*, uint32_t, bool, uint32_t, uint32_t) const;
// The template's body is in this source file, so an accessor in the header that needs another
// element type also needs its own line here, or it will not link.
template void CISPNOIProcDrvWendo::Table<uint32_t>(uint32_t, uint32_t*, uint32_t, bool, uint32_t, uint32_t) const;
