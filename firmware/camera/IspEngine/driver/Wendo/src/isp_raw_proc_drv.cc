/*
 * Sets up the raw-domain stages of a camera ISP by writing fields, coefficient banks and tables
 * into a shadow register image. Most setters write there at once, but the noise filter and the
 * feature scaler work in two steps: a Process method computes values into members and the matching
 * Apply method writes them, so Process has to run first. Noise figures and tuning come from shared
 * service objects that may be absent, and the computations then go on with zeros, defaults or
 * earlier values. Construction ends in Reset, which loads the default words and then runs the
 * block initialisers. Several registers are shared between methods, so the last call decides the
 * overlapping bits.
 */
#include "camera/isp_raw_proc_drv.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "camera/noise_model.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

namespace {

using raw_front::RoundLimited;

using raw_front::ImageAt;
using raw_front::Size13;

// The built-in defaults (tuning data of this model). The block control
// words: every stage bypassed until configured, the raw vertical filter in
// its plain mode.
constexpr uint32_t kCoreADefaults[][2] = {{0x38000, 0}, {0x3802C, 0x1001}, {0x38054, 0x003F003F},
                                          {0x38238, 0x771}, {0x38268, 1},   {0x385E0, 1}};
// The words at 0x3CCF8 and 0x3CD44 match MBNRBypass(true) and SBSBypass(true): bit 0 is set in
// both, and bit 1 of 0x3CD44 is clear.
constexpr uint32_t kCoreBDefaults[][2] = {{0x3C000, 0},   {0x3C04C, 0xFF00}, {0x3C050, 0xFF},
                                          {0x3C1E8, 1},   {0x3C1F8, 1},      {0x3C274, 9},
                                          {0x3CCF8, 1},   {0x3CD34, 0x003F003F}, {0x3CD44, 1}};
// Both raw scalers get the same four words; the second scaler's offsets lie 0x4000 above the
// first's.
constexpr uint32_t kScalerDefaults[][2] = {{0x3002C, 1}, {0x3006C, 1}, {0x30A14, 1}, {0x300EC, 1},
                                           {0x3402C, 1}, {0x3406C, 1}, {0x34A14, 1}, {0x340EC, 1}};

// Four rows of four in row order, as FsclCSCoeffAccess expects. FsclApply takes this table in
// place of the tuned one on request.
constexpr uint8_t kChromaSuppressDefault[16] = {8, 3, 3, 2, 3, 3, 3, 2, 3, 3, 3, 2, 2, 2, 2, 2};
constexpr int16_t kHDecDefault[6] = {-8, 0, 72, 128, 72, 0};
// Scaled by 3/128 in RNFProcess before use, so the first entry, 16442, becomes 385. The results
// have to fit the 13-bit value fields that WriteSts fills.
constexpr uint32_t kStsT[14] = {16442, 18390, 10584, 11642, 15016, 14059, 17269,
                                10930, 9936,  17269, 15465, 15699, 10930, 10930};
constexpr uint16_t kStsLevels[14] = {374, 419, 264, 264, 342, 306, 342, 216, 216, 342, 306, 342, 216, 216};

// A ramp of n entries from 0 to top.
template <typename T>
void Ramp(T* out, uint32_t n, uint32_t top) {
  // The product is formed in 64 bits and the division rounds down: with n = 129 and top = 65535,
  // entry 64 is 32767. The last entry is exactly top. A single entry also gets top, which keeps n
  // - 1 from dividing by zero.
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<T>(n > 1 ? uint64_t{top} * i / (n - 1) : top);
}

// The noise model's request from the five flags and inputs.
CNoiseModel::sRequest Request(bool f1, bool f2, bool f3, bool f4, bool f5, uint16_t const (&in)[5]) {
  // Value initialisation clears whatever the assignments below don't set, so no request carries
  // leftover data.
  CNoiseModel::sRequest r{};
  r.combinedGain = f1, r.useModelB = f2, r.quarterDigitalGain = f3, r.usePrecomputed = f4, r.flag5 = f5;
  r.gain0 = in[0], r.analogGain = in[1], r.digitalGain = in[2], r.gain3 = in[3], r.outputGain = in[4];
  return r;
}

// Deviations at `levels`; false (out untouched) without a noise model.
bool QueryNoise(uint32_t sensor, CNoiseModel::sRequest const& r, uint16_t const* levels, uint8_t n, uint32_t* out,
                bool force) {
  // A status of 0 from the model is success. Two callers ignore the result and rely on having
  // zeroed their output array first.
  CNoiseModel* const m = CNoiseModel::instance;
  return m && m->GetStdTableByID(sensor, r, levels, n, out, force) == 0;
}

// Distance-weighted mean between the knots of the STS curves.
uint32_t StsInterpolate(uint32_t g, uint32_t const (&y)[4]) {
  // g has to lie in 256..4096, which the caller's branches ensure; a smaller g would wrap the
  // unsigned distance a. The divisor a + b is the segment width and so never 0. For g = 1536 with
  // knots 1597 and 2130, both distances are 512 and the result is 1863.
  static constexpr uint32_t kX[4] = {256, 1024, 2048, 4096};
  uint32_t const seg = g <= 1024 ? 0 : g <= 2048 ? 1 : 2;
  uint32_t const a = g - kX[seg], b = kX[seg + 1] - g;
  return (y[seg] * b + y[seg + 1] * a) / (a + b);
}

// num / den rounded and held to 0..hi. A zero den is the unbounded
// quotient: the top of the field for a positive num, 0 for 0 / 0.
int64_t HeldQuotient(double num, double den, int64_t hi) {
  if (den == 0) return num > 0 ? hi : 0;
  return RoundLimited(num / den, 0, hi);
}

}  // namespace

// One static object serves all callers, so a calculators pointer can be non-null without a real
// implementation behind it. It must not be deleted.
CRawProcCalculators* CRawProcCalculators::None() {
  static CRawProcCalculators none;
  return &none;
}

// Fills 65 deviations for the levels 0, 16, ... 1024. False means that an argument or the model
// was missing or that the query failed, and MBNRConfig then leaves its table alone.
bool RawNoise65(sRawProcNoiseMeta const* meta, float gainDiv, uint32_t* out65) {
  if (!meta || !out65 || !CNoiseModel::instance) return false;
  uint16_t levels[65];
  for (uint32_t i = 0; i < 65; ++i) levels[i] = static_cast<uint16_t>(16 * i);
  uint16_t inputs[5];
  // The inputs are copied because one of them, the digital gain, is changed below while the
  // metadata is const.
  std::memcpy(inputs, meta->inputs, sizeof inputs);
  // A zero or non-finite divisor leaves the input as it is.
  float const third = gainDiv != 0.0f ? static_cast<float>(inputs[2]) / gainDiv : NAN;
  // Truncation comes before the limiting, so 512 / 3 gives 170 and not the rounded 171. The range
  // is held before the narrowing cast, which would otherwise wrap a large quotient from a small
  // divisor.
  if (std::isfinite(third)) inputs[2] = static_cast<uint16_t>(RoundLimited(std::trunc(third), 0, 0xFFFF));
  return CNoiseModel::instance->GetStdTableByID(
             meta->sensorId, Request(false, false, meta->binningH || meta->binningV, meta->noiseMode, false, inputs),
             levels, 65, out65, true) == 0;
}

// Finer steps in the dark: 16 up to 256, 32 up to 512, then 64, with the last level held at 1023
// instead of 1024. Entry i of each inverseDev row belongs to level i here, so changing a level
// changes the meaning of table 57.
uint16_t const CISPRawProcDrvWendo::kRnfSampleLevels[kRnfLevels] = {
    0,   16,  32,  48,  64,  80,  96,  112, 128, 144, 160, 176, 192, 208, 224, 240, 256,
    288, 320, 352, 384, 416, 448, 480, 512, 576, 640, 704, 768, 832, 896, 960, 1023};

// A null shadow is accepted: the section number becomes 0 and Table does nothing. The scalers take
// sectionId, so it has to be initialised before them.
CISPRawProcDrvWendo::CISPRawProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow)
    : CISPRawProcDrv(name, parent),
      regs(shadow),
      sectionId(shadow ? shadow->GetSectionIdFromOffset(0x5EC) : 0),
      rscl0(new CISPRawScaleDrvWendo("RSCL0", this, shadow, sectionId, CISPRawScaleDrvWendo::kBase0)),
      rscl1(new CISPRawScaleDrvWendo("RSCL1", this, shadow, sectionId, CISPRawScaleDrvWendo::kBase1)),
      wbg(new CISPGOCDrvWendo("WBG", this, ImageAt(shadow, 0x38558))),
      lsc(new CISPLSCDrvWendo("LSC", this, ImageAt(shadow, 0x384D8))) {
  // Has to come after the children exist, because it calls into both scalers and the LSC driver.
  Reset();
}

// The raw scalers, "WBG" and "LSC" are children: the object tree deletes them.
CISPRawProcDrvWendo::~CISPRawProcDrvWendo() = default;

// The plain default words go first and the child drivers reset after them. BlockInit is last, so
// its bypass settings for the second scaler are the ones that remain. The computed members other
// than the radial gains keep their values.
uint32_t CISPRawProcDrvWendo::Reset() {
  for (auto const& p : kScalerDefaults) regs.Write(p[0], p[1]);
  for (auto const& p : kCoreADefaults) regs.Write(p[0], p[1]);
  for (auto const& p : kCoreBDefaults) regs.Write(p[0], p[1]);
  rscl0->Reset();
  rscl1->Reset();
  lsc->Enable(false);
  // 4096 is a gain of 1.0. This changes only the member; the hardware table gets it at the next
  // RNFApply, where 4096 stays 4096 under either pull factor.
  for (uint16_t& g : radial) g = 4096;
  BlockInit();
  return 0;
}

// Only the second scaler has its SLIN, BLC and PDC parts switched off here; the first stays as its
// own Reset left it.
void CISPRawProcDrvWendo::BlockInit() {
  RNFBypassThresholdSet(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  FsclBlockInit();
  rscl1->SLINBypass(true);
  rscl1->BLCDrv()->Enable(false);
  rscl1->PDCBypass(true);
  // The access words of tables 74 and 75.
  regs.Field(0x3CD14, 0x7F, 0);
  regs.Field(0x3CD38, 0x1FF, 0);
}

// The single path to the table memories. A null array or a missing shadow makes it a no-op, so
// callers can pass null to skip a table, and a read then leaves the buffer as it was. It can be
// const because it changes the register image and not this object.
template <typename T>
void CISPRawProcDrvWendo::Table(uint32_t table, T* data, uint32_t count, uint32_t set, bool write) const {
  if (!regs.Shadow() || !data) return;
  regs.Shadow()->AccessTable(table, data, count, 0, set, write);
}

// --- geometry and forwarding ----------------------------------------------------------------

void CISPRawProcDrvWendo::SetFirstPixel(eFEFirstPixelType first) {
  for (uint32_t o : {0x30008u, 0x34008u, 0x38008u, 0x3C008u}) regs.Field(o, 3, static_cast<uint32_t>(first) & 3);
}

// Either pointer may be null: both go to the scalers as they are, and the registers here are
// touched only for the side that is given. The result is the second scaler's. The output size goes
// to the register that SetPictureSize also writes, so the later call wins.
uint32_t CISPRawProcDrvWendo::IOConfig(sRawProcIOConfig const* in, sRawProcIOConfig const* out) {
  rscl0->IOConfig(in, out);
  uint32_t const result = rscl1->IOConfig(in, out);
  if (in)
    for (uint32_t o : {0x30008u, 0x34008u, 0x3C008u}) regs.Field(o, 3, in->firstPixel & 3);
  if (out) regs.Field(0x3CB88, 0x1FFF1FFF, Size13(out->width, out->height));
  return result;
}

// The selected scaler gets the full size as both its source and its crop source, while the two
// core blocks behind it get the cropped size cw by ch.
void CISPRawProcDrvWendo::SrcFrameSizeSet(uint16_t w, uint16_t h, uint16_t cw, uint16_t ch, uint32_t sel) {
  RawScaleGet(sel)->SetSrcSize(w, h);
  RawScaleGet(sel)->SetCropSrcSize(w, h);
  regs.Field(0x38000, 0x1FFF1FFF, Size13(cw, ch));
  regs.Field(0x3C000, 0x1FFF1FFF, Size13(cw, ch));
}

// Asking for a merge without info counts as switching it off, with fixed placeholder sizes.
// Otherwise the first scaler takes entries 4, 5, 0, 1 and the second 6, 7, 2, 3.
uint32_t CISPRawProcDrvWendo::DualRsclMergeConfig(bool on, sDualRsclMergeConfigInfo const* info) {
  if (!on || !info) {
    rscl0->MergeConfig(false, 0, 640, 640, 480, false);
    return rscl1->MergeConfig(false, 0, 640, 640, 480, false);
  }
  uint32_t const* i = info->v;
  rscl0->MergeConfig(true, i[4], i[5], i[0], i[1], false);
  return rscl1->MergeConfig(true, i[6], i[7], i[2], i[3], false);
}

// --- raw noise filter registers ----------------------------------------------------------------

void CISPRawProcDrvWendo::RNFConfig(bool a, bool b, bool c, bool d) {
  // The mask covers bits 1 to 4 and 12 to 14, and the upper field is set to 1 on each call. Bits 8
  // to 10 stay out of it because RNFRadiusScaleSet owns them. With a and c set, the value is
  // 0x100A.
  regs.Field(0x3802C, 0x701E, uint32_t{a} << 1 | uint32_t{b} << 2 | uint32_t{c} << 3 | uint32_t{d} << 4 | 0x1000);
}

// The registers take the thresholds swapped in pairs: t1 before t0 and t3 before t2. Keep the
// crossing when editing.
void CISPRawProcDrvWendo::RNFBypassThresholdSet(uint16_t t0, uint16_t t1, uint16_t t2, uint16_t t3) {
  regs.Field(0x38038, 0xFFFF, t1);
  regs.Field(0x3803C, 0xFFFF, t0);
  regs.Field(0x38040, 0xFFFF, t3);
  regs.Field(0x38044, 0xFFFF, t2);
}

void CISPRawProcDrvWendo::RNFRadiusScaleSet(uint16_t s) {
  regs.Field(0x3802C, 0x700, (s & 7u) << 8);
  regs.Write(0x38054, 0x003F003F);
}

// Copies a full set of kRadialGains entries, so g must point to at least that many. Nothing
// reaches the registers until RNFApply; null keeps the current gains.
void CISPRawProcDrvWendo::RNFRadialGainsInit(uint16_t const* g) {
  if (g) std::memcpy(radial, g, sizeof radial);
}

// Each channel has nine consecutive words, hence the stride of 36 bytes. Values are stored as
// 17-bit two's complement, so -1 is written as 0x1FFFF.
void CISPRawProcDrvWendo::RNFCoefficientsSet(uint8_t ch, int32_t const* c) {
  if (ch >= 4 || !c) return;
  for (uint32_t k = 0; k < 9; ++k) regs.Write(0x38058 + 36 * ch + 4 * k, static_cast<uint32_t>(c[k]) & 0x1FFFF);
}

void CISPRawProcDrvWendo::RNFCoefficientsGet(uint8_t ch, int32_t* c) const {
  if (ch >= 4 || !c) return;
  for (uint32_t k = 0; k < 9; ++k) {
    uint32_t const v = regs.Read(0x38058 + 36 * ch + 4 * k) & 0x1FFFF;
    // Sign extension from 17 bits: flipping bit 16 and subtracting 0x10000 turns 0x1FFFF into -1
    // and leaves 0x4000 unchanged.
    c[k] = static_cast<int32_t>(v ^ 0x10000) - 0x10000;
  }
}

// A channel of 4 or more would write every set with channel 0's data: ignored.
void CISPRawProcDrvWendo::RNFInverseNoiseDevSet(uint8_t ch, uint32_t* words) {
  if (ch >= 4) return;
  // Channels 0 to 3 are addressed as sets 1 to 4.
  Table(57, words, kRnfLevels, ch + 1u);
}

// Unlike the setter, a channel of 4 or more isn't refused: it reads with set number 0.
void CISPRawProcDrvWendo::RNFInverseNoiseDevGet(uint8_t ch, uint32_t* words) {
  Table(57, words, kRnfLevels, ch < 4 ? ch + 1u : 0u, false);
}

// --- raw noise filter computation --------------------------------------------------------------

void CISPRawProcDrvWendo::RNFProcess(uint32_t id, bool flag2, uint8_t strength, uint16_t stsGain, uint16_t gain5,
                                     uint16_t gain6, uint32_t gain7, uint16_t input8, uint32_t,
                                     uint16_t const* whiteGains, uint32_t, uint32_t input12, bool flag13,
                                     bool flag14, uint16_t input15, bool, bool, uint32_t, bool noBoost, bool) {
  // Worked in 64 bits: the product of three gains passes 32 bits.
  uint64_t const G = (uint64_t{gain5} * gain6 * gain7) >> 16;
  // Channel gains with 4096 as 1.0. Green is the reference and keeps this value; red and blue
  // change only when the filter has a strength.
  uint32_t rg = 4096, gg = 4096, bg = 4096;
  // Strength 0 gives the identity kernel: the centre tap alone is 16384, the same total as the
  // computed kernel below, so brightness doesn't change.
  if (strength == 0) {
    for (auto& c : coefficients) {
      for (int32_t& v : c) v = 0;
      c[4] = 16384;
    }
    for (auto& t : inverseDev)
      for (uint32_t& w : t) w = 0x01F0FFFF;
  } else {
    // Spatial weights from the tuning's sigma (squared, 16.16).
    uint64_t s = 0x10000;
    // Without the service, the sensor's tuning or its sigma, s stays at 0x10000, a variance of
    // 1.0.
    CTuningParamService const* service = CTuningParamService::instance;
    CSensorTuningParam* tuning = service ? service->TuningParamsByID(id) : nullptr;
    if (uint32_t const* sigma = tuning ? tuning->RNFSigmaGet() : nullptr) s = (uint64_t{*sigma} * *sigma) >> 16;
    // These are 1/s and 1/(2s) in 16.16, the Gaussian exponents for squared distances 2 (corners)
    // and 1 (edges). The test on s guards the division, since a small sigma can square to 0 here.
    double const qc = s ? static_cast<double>((uint64_t{1} << 32) / s) : 0.0;
    double const qe = s ? static_cast<double>((uint64_t{1} << 31) / s) : 0.0;
    uint64_t const wc = static_cast<uint64_t>(std::exp(-qc / 65536.0) * 16384.0);
    uint64_t const we = static_cast<uint64_t>(std::exp(-qe / 65536.0) * 16384.0);
    uint64_t const sum = 4 * wc + 4 * we + 16384;
    int32_t const c = static_cast<int32_t>((wc << 14) / sum), e = static_cast<int32_t>((we << 14) / sum);
    // The centre takes what the rounded-down taps leave, so the kernel sums to exactly 16384. With
    // s at 1.0, wc = 6027 and we = 9937 give c = 1230, e = 2029 and a centre of 3348.
    int32_t const kernel[9] = {c, e, c, e, 16384 - 4 * c - 4 * e, e, c, e, c};
    for (auto& k : coefficients) std::memcpy(k, kernel, sizeof kernel);

    // Channel gains from the white balance (0 where a gain divides by 0).
    uint32_t const wg = whiteGains ? whiteGains[1] : 0;
    // Noise is scaled by the square root of the gain relative to green: a red gain of 512 over a
    // green of 256 gives 5792, about 1.41.
    rg = wg ? static_cast<uint32_t>(std::sqrt(static_cast<double>(whiteGains[0]) / wg) * 4096.0) : 0;
    bg = wg ? static_cast<uint32_t>(std::sqrt(static_cast<double>(whiteGains[2]) / wg) * 4096.0) : 0;

    // Zeroed because the query result is ignored: a failed query means zero deviations, which take
    // the fixed word in the loop below.
    uint32_t v[kRnfLevels] = {};
    uint16_t const inputs[5] = {input15, gain5, gain6, input8, static_cast<uint16_t>(input12)};
    QueryNoise(id, Request(false, flag2, flag14, flag13, false, inputs), kRnfSampleLevels, kRnfLevels, v, false);
    // Raises only the darkest level by 15 percent, rounded: 1000 becomes 1150.
    if (!noBoost) v[0] = static_cast<uint32_t>(v[0] * 1.15 + 0.5);

    // Strength factor over the gain.
    static constexpr float kX[4] = {1, 8, 64, 512}, kY[4] = {1.0f, 0.75f, 0.5f, 0.25f};
    // Three gains of 256 make G = 256 and x = 1, the first knot of the strength curve.
    float const x = static_cast<float>(G) / 256.0f;
    // The search stops at segment 2, so a gain past 512 extends the last line, which reaches 0 at
    // x = 960. Below x = 1 the first line extends slightly above 1.0.
    uint32_t seg = 0;
    while (seg < 2 && kX[seg + 1] < x) ++seg;
    float const y = kY[seg] + (kY[seg + 1] - kY[seg]) * (x - kX[seg]) / (kX[seg + 1] - kX[seg]);
    // Past the last knot the line goes below 0: the factor stops at 0.
    int64_t const factor = static_cast<int64_t>(y * 95027.0f);
    // A strength of 128 counts as 1.0: at x = 1 the factor is 95027, and F is the same 95027,
    // about 1.45 in 16.16.
    int64_t const F = factor > 0 ? (int64_t{strength} << 9) * factor >> 16 : 0;

    // The channel order is green, red, blue, green, and the coefficient and deviation sets use the
    // same index.
    uint32_t const gains[4] = {gg, rg, bg, gg};
    for (uint32_t ch = 0; ch < 4; ++ch)
      for (uint32_t i = 0; i < kRnfLevels; ++i) {
        uint64_t const d = (uint64_t{gains[ch]} * v[i]) >> 12;
        uint64_t const sd = (d * static_cast<uint64_t>(F) + 0x8000) >> 16;
        // A zero deviation has no reciprocal, so it gets a fixed word instead of a division by
        // zero.
        if (sd == 0) {
          inverseDev[ch][i] = 0x001F3FFF;
          continue;
        }
        // The reciprocal is stored as a small float: 16 fraction bits without the leading 1, and a
        // signed 6-bit exponent above them. For sd = 24576, r is 2.667, the exponent 1 and the
        // mantissa 1.333, which gives 0x15555.
        float const r = 65536.0f / static_cast<float>(sd);
        int32_t e2 = static_cast<int32_t>(std::floor(std::log2(r)));
        float const m = std::ldexp(r, -e2);
        // Held to the range of a signed 6-bit field. The mantissa was taken with the unheld
        // exponent, so it stays in 1..2.
        e2 = e2 < -32 ? -32 : e2 > 31 ? 31 : e2;
        inverseDev[ch][i] = (static_cast<uint32_t>((m - 1.0f) * 65536.0f) & 0xFFFF) |
                            (static_cast<uint32_t>(e2) & 0x3F) << 16;
      }
  }

  // The STS record, in both paths.
  static constexpr uint32_t kY2[4] = {9216, 9216, 9216, 10240}, kY3[4] = {1393, 1597, 2130, 2130};
  uint32_t const y1 = 2662;
  uint32_t y2, y3;
  // The outer branches meet the interpolated curve at its ends: 1393 >> 4 is 87 and 2130 >> 4 is
  // 133. At a gain of 4096 the upper formula gives 10240, the last knot of kY2. They also keep
  // StsInterpolate within its range.
  if (stsGain <= 256) {
    y2 = 9216, y3 = 87;
  } else if (stsGain >= 4096) {
    y2 = 9216 + ((uint32_t{stsGain} * 1024 - 0x200000) >> 11), y3 = 133;
  } else {
    y2 = StsInterpolate(stsGain, kY2), y3 = StsInterpolate(stsGain, kY3) >> 4;
  }
  // Scales by 4096 / 2662, drops 7 bits and stops at 255 so the value fits a byte. A gain of 4096
  // gives 49.
  auto byte = [&](uint32_t c) { return static_cast<uint8_t>(((c << 12) / y1 >> 7) < 255 ? (c << 12) / y1 >> 7 : 255); };
  uint8_t const gb = byte(gg), rb = byte(rg), bb = byte(bg);
  // Two equal groups of four; WriteSts packs entry i and entry i + 4 into one register.
  uint8_t const order[8] = {gb, rb, bb, gb, gb, rb, bb, gb};
  std::memcpy(sts.gains, order, 8);
  sts.levels3[0] = 25, sts.levels3[1] = 51, sts.levels3[2] = 104;
  std::memcpy(sts.levelTable, kStsLevels, sizeof kStsLevels);
  sts.count = static_cast<uint8_t>((y2 >> 10) < 255 ? y2 >> 10 : 255);
  sts.flag = 1;
  for (uint32_t i = 0; i < sRNFSTSParam::kLevels; ++i) {
    sts.tableA[i] = sts.tableB[i] = static_cast<uint16_t>(kStsT[i] * 3 >> 7);
    sts.tableC[i] = 0x1FFF;
    sts.shiftA[i] = sts.shiftB[i] = 7, sts.shiftC[i] = 2;
    sts.weight1[i] = 0, sts.weight2[i] = sts.weight3[i] = 64;
  }
  sts.p1 = 384, sts.p2 = 717, sts.p3 = static_cast<uint16_t>(y3), sts.p4 = 1408, sts.p5 = 384, sts.p6 = 256;
  sts.p7 = 384, sts.p8 = 2, sts.p9 = 26, sts.p10 = 256;
  uint64_t const over = G - 256;  // wraps below 256, as the unsigned difference does
  // Blend weight of 0 to 256 over the gain. It reaches 256 at over = 6144, where the cap takes
  // over without a jump. A wrapped difference passes the same test and gets 256 as well. At G =
  // 256 the weight is 0, so p11 is 256 and p12 is 23; at full weight they are 166 and 15.
  uint64_t const k = (over >> 11) > 2 ? 256 : over / 24;
  sts.p11 = static_cast<uint16_t>((k * 2662 + (256 - k) * 4096) >> 12);
  sts.p12 = static_cast<uint16_t>((k * 246 + (256 - k) * 369) >> 12);
}

// Writes what the last RNFProcess left in the members, so a new strength or gain has no effect
// until both have run.
void CISPRawProcDrvWendo::RNFApply(bool strongRadial, uint8_t) {
  for (uint8_t ch = 0; ch < 4; ++ch) {
    RNFCoefficientsSet(ch, coefficients[ch]);
    RNFInverseNoiseDevSet(ch, inverseDev[ch]);
  }
  // The radial gains pulled away from 1.0 by 1.25 or 1.375, kept in the
  // table's 0..65535 (a strong pull on a low gain would wrap).
  int64_t const f = strongRadial ? 0x16000 : 0x14000;
  // The result goes to a local array and the member stays unpulled; otherwise repeated calls would
  // compound the factor.
  uint16_t gains[kRadialGains];
  for (uint32_t i = 0; i < kRadialGains; ++i) {
    int64_t const g = radial[i];
    // Each side is worked as a positive distance from 4096, so the shift always rounds towards
    // 1.0. With the strong factor, 8192 becomes 9728, while 0 would become -1536 and is held at 0.
    int64_t const out = g <= 4096 ? 4096 - (((4096 - g) * f) >> 16) : 4096 + (((g - 4096) * f) >> 16);
    gains[i] = static_cast<uint16_t>(out < 0 ? 0 : out > 0xFFFF ? 0xFFFF : out);
  }
  // The noise filter and the demosaic stage get the same pulled gains, so the two follow one
  // radial correction.
  RNFRadialGainsSet(gains);
  DemosaicRadialGainsSet(gains);
  WriteSts();
}

// Packs the STS record into its registers. Each value is masked to its field so that an oversized
// one can't spill into its neighbour.
void CISPRawProcDrvWendo::WriteSts() {
  sRNFSTSParam const& s = sts;
  for (uint32_t i = 0; i < 4; ++i) regs.Write(0x380F0 + 4 * i, s.gains[i] | uint32_t{s.gains[4 + i]} << 16);
  regs.Write(0x38218, (s.levels3[0] & 0x1FFu) | (s.levels3[1] & 0x1FFu) << 10 | (s.levels3[2] & 0x1FFu) << 20);
  for (uint32_t i = 0; i < sRNFSTSParam::kLevels; ++i) {
    regs.Write(0x38100 + 4 * i, s.levelTable[i] & 0x1FFFu);
    // The shift sits directly above the 13-bit value: 385 with a shift of 7 is written as 0xE181.
    regs.Write(0x38138 + 4 * i, (s.tableA[i] & 0x1FFFu) | (s.shiftA[i] & 7u) << 13);
    regs.Write(0x38170 + 4 * i, (s.tableB[i] & 0x1FFFu) | (s.shiftB[i] & 7u) << 13);
    regs.Write(0x381A8 + 4 * i, (s.tableC[i] & 0x1FFFu) | (s.shiftC[i] & 7u) << 13);
    regs.Write(0x381E0 + 4 * i, (s.weight1[i] & 0x7Fu) | (s.weight2[i] & 0x7Fu) << 10 | (s.weight3[i] & 0x7Fu) << 20);
  }
  regs.Write(0x38220, (s.count & 0xFu) | (s.flag & 0xFu) << 8);
  regs.Write(0x38224, (s.p2 & 0x3FFu) | (s.p3 & 0x1FFu) << 10 | (s.p1 & 0x3FFu) << 20);
  regs.Write(0x38228, (s.p4 & 0xFFFu) | (s.p5 & 0x3FFu) << 12 | (s.p6 & 0x3FFu) << 22);
  regs.Write(0x38230, (s.p7 & 0xFFFu) | (s.p8 & 7u) << 13);
  regs.Write(0x3822C, (s.p9 & 0x1FFu) | (s.p10 & 0x1FFu) << 10);
  regs.Write(0x3821C, (s.p12 & 0x3FFu) | (s.p11 & 0x3FFu) << 16);
}

// --- highlight recovery ----------------------------------------------------------------------

void CISPRawProcDrvWendo::HRBlockInit() {
  HRConfigSet(nullptr);
  // Static, so about 4 KB of tables stays off the stack. They are refilled on each call and shared
  // by all instances.
  static uint16_t HRMixClipLut[65], HRInBlend[129], HRHPPPInBlend[129], HRRrcv[289], HRSoftClip[325], HRHpbp[1089];
  uint16_t(&HRGrcv)[289] = HRRrcv, (&HRBrcv)[289] = HRRrcv;  // one recovery curve for R, G and B
  Ramp(HRMixClipLut, 65, 1023), Ramp(HRInBlend, 129, 1024), Ramp(HRHPPPInBlend, 129, 1024), Ramp(HRRrcv, 289, 4095);
  Ramp(HRSoftClip, 325, 4095);
  for (uint16_t& v : HRHpbp) v = 0;
  Table(59, HRMixClipLut, 65);
  Table(60, HRInBlend, 129);
  Table(62, HRRrcv, 289);
  Table(63, HRGrcv, 289);
  Table(64, HRBrcv, 289);
  Table(65, HRSoftClip, 325);
  Table(61, HRHPPPInBlend, 129);
  Table(66, HRHpbp, 1089);
}

// Each curve has 289 entries, and a null pointer leaves that colour's table as it is.
void CISPRawProcDrvWendo::HRrcvLUTSet(uint16_t* r, uint16_t* g, uint16_t* b) {
  Table(62, r, 289);
  Table(63, g, 289);
  Table(64, b, 289);
}

// out is both input and result: enable, width, height and the two limits are read, while the clip,
// blend, scale, block and step members are filled in and then written to the registers. When it is
// disabled, only the bypass changes.
void CISPRawProcDrvWendo::HRParamSet(sHRout* out, float a, float const* gains, float b, uint16_t w, float c,
                                     uint32_t bw, uint32_t bh) {
  if (!out) return;
  if (!out->enable) {
    HRBypass(true);
    return;
  }
  HRBypass(false);
  regs.Field(0x385E0, 0xFF0004, 4u | (c <= 0.99f ? 0xBEu : 0x9Eu) << 16);
  // Gains above 1 count as 1, so no clip level exceeds w. A gain of 0.5 with w = 1000 gives 500,
  // and missing gains give 0.
  auto clip = [&](uint32_t k) {
    double const g = gains ? static_cast<double>(gains[k]) : 0.0;
    return static_cast<uint16_t>(RoundLimited((g < 1.0 ? g : 1.0) * w, 0, 0xFFFF));
  };
  out->clip[0] = clip(1), out->clip[1] = clip(0), out->clip[2] = clip(2), out->clip[3] = clip(1);
  // The three weights sum to 0x4000; the middle one carries the extra unit that a third can't
  // hold.
  out->blend[0] = 0x1555, out->blend[1] = 0x1556, out->blend[2] = 0x1555;
  // A zero b or a gives an unbounded quotient: it is held to the field.
  out->inverseScale = static_cast<uint16_t>(HeldQuotient(w, b, 0xFFFF));
  // Block counts come from half the frame size: a width of 4096 with bw = 64 gives 32. A zero
  // block size gives 0 instead of a division by zero.
  out->blockH = static_cast<uint16_t>(bw ? (out->width >> 1) / bw : 0);
  out->blockV = static_cast<uint16_t>(bh ? (out->height >> 1) / bh : 0);
  // Step per pixel as a fraction of 2^32, spanning size - 1 intervals over the frame: 32 blocks
  // over 4096 pixels give 32505856. The limits keep the cast to 32 bits defined.
  auto step = [](uint32_t size, uint32_t dim) {
    if (!dim) return int32_t{0};
    double const v = (static_cast<double>(size) - 1.0) * 4294967296.0 / dim;
    return static_cast<int32_t>(RoundLimited(v, INT32_MIN, INT32_MAX));
  };
  out->stepH = step(out->blockH, out->width);
  out->stepV = step(out->blockV, out->height);
  for (uint32_t k = 0; k < 4; ++k) {
    regs.Field(0x385EC + 4 * k, 0xFFFF, out->clip[k]);
    regs.Field(0x385FC + 4 * k, 0xFFFF, 0);
  }
  for (uint32_t k = 0; k < 3; ++k) regs.Field(0x38664 + 4 * k, 0x7FFF, out->blend[k]);
  regs.Field(0x38624, 0xFFFF, out->inverseScale);
  regs.Write(0x38618, out->limit1 & 0x1FFFFFFF);
  regs.Write(0x3861C, out->limit2 & 0x1FFFFFFF);
  regs.Write(0x38610, static_cast<uint32_t>(out->stepH));
  regs.Write(0x38614, static_cast<uint32_t>(out->stepV));
  regs.Field(0x3860C, 0x1FFF01FF, (out->blockH & 0x1FFu) | (out->blockV & 0x1FFFu) << 16);
  // A c of 1.0 would be 4096, one more than the 12-bit field holds, so it is held at 0xFFF.
  regs.Field(0x38630, 0xFFF, static_cast<uint32_t>(RoundLimited(static_cast<double>(c) * 4096, 0, 0xFFF)));
  regs.Field(0x38620, 0xFFFF, 29);
  regs.Field(0x38674, 0xFFFF, static_cast<uint32_t>(HeldQuotient(static_cast<double>(b) * 4096, a, 65535)));
  regs.Field(0x38670, 0xFFFF,
             static_cast<uint32_t>(RoundLimited(static_cast<double>(b) * 4096, INT32_MIN, INT32_MAX)) & 0xFFFF);
}

void CISPRawProcDrvWendo::HRDConfig(sHRDConfig const* cfg, sBCFPurpleFringeCoeff const* pf, eFEFirstPixelType fp,
                                    bool fixedPattern, bool, bool) {
  static sHRDConfig const kNone = {};
  static sBCFPurpleFringeCoeff const kNoFringe = {};
  // Missing inputs become all-zero records, so the code below can read them without checks and
  // treats both parts as off.
  if (!cfg) cfg = &kNone;
  if (!pf) pf = &kNoFringe;
  regs.Field(0x38404, 0x7F7F, 0x4040);
  regs.Field(0x38410, 0x0FFF0FFF, 0x00180020);
  regs.Field(0x38414, 0x0FFF0FFF, 0x00010001);
  // The control word is built from its current value to keep bits this method doesn't own: bit 0
  // and bits 19 up in both modes, and also bits 6 to 10 without the fixed pattern. It is written
  // last on each path.
  uint32_t const current = regs.Read(0x38268);
  uint32_t control;
  bool fringeOnly = false;
  if (fixedPattern) {
    for (uint32_t g : {0x38420u, 0x38440u, 0x38450u, 0x38470u}) {
      regs.Write(g, 0x20), regs.Write(g + 4, 0x20), regs.Write(g + 8, 0), regs.Write(g + 12, 0);
    }
    for (uint32_t g : {0x38430u, 0x38460u})
      for (uint32_t k = 0; k < 4; ++k) regs.Write(g + 4 * k, 0x10);
    regs.Write(0x38480, 0x10101010);
    control = (current & 0xFFF80001) | 0x7F9BC;
    // With neither part on, the kernels stay untouched. With only the first on, they carry the
    // fringe correction alone.
    if (!cfg->second) {
      if (cfg->first) {
        control = (current & 0xFFF80001) | 0x7F9BE;
        fringeOnly = true;
      } else {
        regs.Write(0x38268, control);
        return;
      }
    }
  } else {
    control = (current & 0xFFF807C1) | 0x7F81C;
    if (!cfg->second) {
      if (cfg->first) {
        // Two groups of eight words: seven from the record and a closing 0. This path leaves the
        // kernels alone.
        regs.Write(0x384A0, 0);
        regs.Write(0x384C0, 0);
        for (uint32_t k = 0; k < 7; ++k) {
          regs.Write(0x38484 + 4 * k, cfg->low[k]);
          regs.Write(0x384A4 + 4 * k, cfg->high[k]);
        }
        control = (current & 0xFFF807C1) | 0x2201C;
      }
      regs.Write(0x38268, control);
      return;
    }
  }
  // Bit 1 accompanies the kernel writes; the fringe-only control word already contains it.
  if (!fringeOnly) control |= 2;
  // Kernels (each sums to 64), as (tap, value) with the other taps 0.
  static constexpr uint8_t kBase[4][4][2] = {{{0, 1}, {2, 7}, {10, 7}, {12, 49}},
                                             {{2, 7}, {4, 1}, {12, 49}, {14, 7}},
                                             {{10, 7}, {12, 49}, {20, 1}, {22, 7}},
                                             {{12, 49}, {14, 7}, {22, 7}, {24, 1}}};
  // Reorders the four base kernels for the first pixel's colour: a first pixel of 1 gives 1, 0, 3,
  // 2 and one of 2 gives 2, 3, 0, 1. Values of 4 or more use the plain order 0 to 3.
  static constexpr uint32_t kA[4] = {1, 0, 3, 2}, kB[4] = {2, 3, 0, 1};
  uint32_t const f = static_cast<uint32_t>(fp);
  uint32_t const order[4] = {f < 4 ? f : 0, f < 4 ? kA[f] : 1, f < 4 ? kB[f] : 2, f < 4 ? 3 - f : 3};
  for (uint32_t k = 0; k < 4; ++k) {
    uint8_t base[25] = {};
    for (auto const& t : kBase[order[k]]) base[t[0]] = t[1];
    for (uint32_t j = 0; j < 25; ++j) {
      // Without base kernels the centre tap gets 64, so a zero correction passes the pixel
      // unchanged at the same total. Results are kept as 8 bits, a negative tap as two's
      // complement.
      uint8_t const v = fringeOnly ? static_cast<uint8_t>(pf->kernel[k][j] + (j == 12 ? 64 : 0))
                                   : static_cast<uint8_t>(base[j] + (cfg->first ? pf->kernel[k][j] : 0));
      regs.Write(0x38274 + 100 * k + 4 * j, v);
    }
  }
  regs.Write(0x38268, control);
}

void CISPRawProcDrvWendo::HRDProcess(sRawProcNoiseMeta const* meta, uint8_t scale) {
  if (!meta) return;
  uint16_t levels[33];
  for (uint32_t i = 0; i < 33; ++i) levels[i] = static_cast<uint16_t>(32 * i);
  // Zeroed because the query result is ignored: a failed query makes every entry of table 58 zero.
  uint32_t d[33] = {};
  QueryNoise(meta->sensorId, Request(false, false, meta->binningH || meta->binningV, meta->noiseMode, false, meta->inputs),
             levels, 33, d, true);
  // Seven times the deviation at level 0 is added to each entry as a floor, so bright levels also
  // depend on the dark noise.
  float const a = 7.0f * static_cast<float>(d[0]);
  float const q = static_cast<float>(scale) / 128.0f;
  uint16_t table[33];
  for (uint32_t i = 0; i < 33; ++i) {
    // Deviations are 16.16 and a scale of 128 is 1.0; the 0.5 rounds. With d[0] = 65536 and d[i] =
    // 131072 the sum is 7.39 and the entry is 7.
    float const v = q * ((static_cast<float>(d[i]) * 0.195f + a) / 65536.0f) + 0.5f;
    table[i] = static_cast<uint16_t>(v >= 65535.0f ? 65535u : static_cast<uint32_t>(v));
  }
  Table(58, table, 33);
}

// --- multi-band noise reduction and sub-band stage -------------------------------------------

void CISPRawProcDrvWendo::MBNRBypass(bool on) {
  // The two registers have opposite senses: bypass sets the first bit and clears the second. The
  // bit write leaves bit 0 of 0x3CD44 to SBSBypass.
  regs.Bit(0x3CCF8, 0, on);
  regs.Bit(0x3CD44, 1, !on);
}

void CISPRawProcDrvWendo::MBNRNFCoeffSet(int8_t const* a, int8_t const*) {
  if (!a) return;
  // The cast to an unsigned byte stops sign extension, so -1 is written as 0xFF and not as
  // 0xFFFFFFFF.
  for (uint32_t k = 0; k < 3; ++k) regs.Write(0x3CD08 + 4 * k, static_cast<uint8_t>(a[k]));
}

void CISPRawProcDrvWendo::MBNRConfig(sRawProcNoiseMeta const* meta, uint8_t mode, uint8_t keepDefault,
                                     uint16_t const* lut, int16_t const* coeff, float stdScale, float gainDiv,
                                     uint16_t binH, uint16_t binV, bool) {
  regs.Field(0x3CD34, 0x00FF00FF, (binH & 0xFFu) | (binV & 0xFFu) << 16);
  if (!keepDefault) regs.Write(0x3CD00, 0x00020800);
  // Zeroed so the registers get defined values even if the calculators object fills nothing in.
  uint32_t three[3] = {}, two[2] = {};
  calculators->GetMBNRInvStdScale(three, two);
  for (uint32_t k = 0; k < 3; ++k) regs.Write(0x3CD1C + 4 * k, three[k]);
  for (uint32_t k = 0; k < 2; ++k) regs.Write(0x3CD28 + 4 * k, two[k]);
  regs.Write(0x3CD04, 0);
  uint32_t d[65] = {};
  // If the noise query fails, table 74 keeps its earlier contents while the other settings here
  // still take effect.
  if (RawNoise65(meta, gainDiv, d)) {
    float deviations[65];
    for (uint32_t i = 0; i < 65; ++i) deviations[i] = stdScale * static_cast<float>(d[i]) / 65536.0f;
    uint32_t words[65] = {};
    calculators->CalcMBNRinvStdMemValue(deviations, words, mode, lut, coeff);
    Table(74, words, 65);
  }
  // The gains are read back from the noise filter's table, not from the member, so RNFApply has to
  // come first for this stage to use the current ones.
  uint16_t gains[kRadialGains] = {};
  RNFRadialGainsGet(gains);
  Table(75, gains, kRadialGains);
}

void CISPRawProcDrvWendo::SBSBypass(bool on) {
  regs.Bit(0x3CD44, 0, on);
  regs.Bit(0x3CCD0, 0, on);
}

void CISPRawProcDrvWendo::SBSSetup(bool, bool, bool c) {
  // Clears the bypass in bit 0 and sets bit 1 from c. MBNRBypass writes that same bit 1, so the
  // order of the two calls matters.
  regs.Field(0x3CD44, 3, c ? 2u : 0u);
  regs.Bit(0x3CCD0, 0, false);
  regs.Write(0x3CD48, 0x02AB0555);
  regs.Field(0x3CD4C, 0xFFFF, 0x155);
  regs.Write(0x3CD50, 1);
  regs.Write(0x3CD54, 12);
  regs.Write(0x3CD58, 22);
  regs.Write(0x3CD5C, 32);
  regs.Field(0x3CD60, 0x3F, 0);
  uint32_t table[35];
  Ramp(table, 35, 0x3FF);
  Table(76, table, 35);
}

// --- raw vertical filter, demosaic, colour conversion ----------------------------------------

void CISPRawProcDrvWendo::RVFConfig(sRVFConfig const* cfg) {
  if (!cfg) return;
  if (cfg->on) {
    for (uint32_t k = 0; k < 4; ++k) regs.Write(0x3823C + 4 * k, cfg->fields[k]);
    regs.Write(0x3824C, 0);
    for (uint32_t k = 0; k < 4; ++k) regs.Write(0x38250 + 4 * k, cfg->fields[4 + k]);
    regs.Write(0x38260, 0);
    // On turns each of the two 3-bit fields from the default 7 to 2 and clears bit 0. Off sets
    // both fields back to 7 and leaves bit 0 as it is.
    regs.Write(0x38238, (regs.Read(0x38238) & ~0x771u) | 0x220);
  } else {
    regs.Write(0x38238, regs.Read(0x38238) | 0x770);
  }
}

void CISPRawProcDrvWendo::DemosaicInit() {
  // Bit 22 is left out of the mask on purpose to preserve the flag that DemosaicGNUMode2Config
  // sets.
  regs.Field(0x3C04C, 1u | 0xFCu | 0x3F0000u | 1u << 23, 0);
  regs.Field(0x3C04C, 0xFF00, 0xFF00);
  regs.Field(0x3C050, 0x8FF, 0xFF);
  regs.Write(0x3C154, 0x80008000);
  regs.Write(0x3C158, 192);
  regs.Write(0x3C15C, 0xFF40);
  regs.Write(0x3C160, 0x04040010);
  regs.Write(0x3C164, 0x00800080);
}

// The curve registers are composed whole: their bits outside the fields are 0.
uint32_t CISPRawProcDrvWendo::DemosaicGNUMode2Config(sRGBProcGNUMode2Settings const* s) {
  if (!s) return 0;
  regs.Field(0x3C05C, 0x3FFFF, s->first);
  for (uint32_t i = 0; i < 17; ++i) {
    regs.Write(0x3C060 + 4 * i, s->curve1[i] & 0x7FFu);
    regs.Write(0x3C0A4 + 4 * i, s->curve2[i]);
    regs.Write(0x3C0E8 + 4 * i, s->curve3[i]);
  }
  // Only bit 19 of the last setting is used; it lands in bit 22 of the shared control register.
  regs.Bit(0x3C04C, 22, s->last >> 19 & 1);
  return 0;
}

// Reads back the first value and the three curves. The last setting isn't filled in, so a caller
// has to set it before passing the record on.
void CISPRawProcDrvWendo::DemosaicGetSettings(sRGBProcDemosaicRegSettings* s) const {
  if (!s) return;
  s->first = regs.Read(0x3C05C) & 0x3FFFF;
  for (uint32_t i = 0; i < 17; ++i) {
    s->curve1[i] = static_cast<uint16_t>(regs.Read(0x3C060 + 4 * i) & 0x7FF);
    s->curve2[i] = static_cast<uint16_t>(regs.Read(0x3C0A4 + 4 * i));
    s->curve3[i] = static_cast<uint16_t>(regs.Read(0x3C0E8 + 4 * i));
  }
}

void CISPRawProcDrvWendo::DemosaicNoiseStdGet(uint32_t* a, uint16_t* b, uint8_t* c) const {
  // Any of the three arrays may be null. The second register of each pair holds a 16-bit value
  // with a 4-bit one above it.
  for (uint32_t k = 0; k < 3; ++k) {
    if (a) a[k] = regs.Read(0x3C13C + 4 * k);
    uint32_t const v = regs.Read(0x3C148 + 4 * k);
    if (b) b[k] = static_cast<uint16_t>(v);
    if (c) c[k] = static_cast<uint8_t>(v >> 16 & 0xF);
  }
}

uint32_t CISPRawProcDrvWendo::DemosaicGainAdaptiveSet() {
  // An S-shaped curve, symmetric about 512: entries i and 16 - i sum to 1024.
  static constexpr uint16_t kCurve[17] = {0, 23, 64, 118, 179, 279, 404, 486, 512,
                                          538, 620, 745, 845, 906, 960, 1001, 1024};
  // Everything but the first curve stays zero, so the other two curves, the first word and the bit
  // 22 flag are cleared too.
  sRGBProcGNUMode2Settings s{};
  std::memcpy(s.curve1, kCurve, sizeof kCurve);
  uint32_t const result = DemosaicGNUMode2Config(&s);
  // Clears the six registers that DemosaicNoiseStdGet reads.
  for (uint32_t k = 0; k < 6; ++k) regs.Write(0x3C13C + 4 * k, 0);
  return result;
}

void CISPRawProcDrvWendo::CSCCoefficientsSet(int16_t const* c) {
  if (!c) return;
  for (uint32_t k = 0; k < 9; ++k) regs.Write(0x3C210 + 4 * k, static_cast<uint16_t>(c[k]));
}

void CISPRawProcDrvWendo::RsmProcCSC2Get(int16_t* c) const {
  if (!c) return;
  // The cast to a signed 16-bit value restores the sign that the setter stored as two's
  // complement.
  for (uint32_t k = 0; k < 9; ++k) c[k] = static_cast<int16_t>(regs.Read(0x3C210 + 4 * k));
}

// --- feature scaler ----------------------------------------------------------------------------

void CISPRawProcDrvWendo::Bank(uint32_t first, int16_t* c, bool wr) {
  if (!c) return;
  // A bank is always 144 coefficients in consecutive words, so c has to hold that many in either
  // direction. On a read its contents are replaced.
  for (uint32_t k = 0; k < 144; ++k) {
    if (wr) {
      regs.Write(first + 4 * k, static_cast<uint16_t>(c[k]));
    } else {
      c[k] = static_cast<int16_t>(regs.Read(first + 4 * k));
    }
  }
}

void CISPRawProcDrvWendo::SetFsclHDecCoeff(int16_t const* c) {
  if (!c) return;
  for (uint32_t k = 0; k < 6; ++k) regs.Write(0x3CB9C + 4 * k, static_cast<uint16_t>(c[k]));
}

void CISPRawProcDrvWendo::FsclDotDetectLUTAccess(uint16_t* lut, bool wr) {
  if (!lut) return;
  for (uint32_t k = 0; k < 33; ++k) {
    if (wr) {
      regs.Write(0x3CBB4 + 4 * k, lut[k]);
    } else {
      lut[k] = static_cast<uint16_t>(regs.Read(0x3CBB4 + 4 * k));
    }
  }
}

void CISPRawProcDrvWendo::FsclCSCoeffAccess(uint8_t (*c)[4], bool wr) {
  if (!c) return;
  for (uint32_t k = 0; k < 16; ++k) {
    if (wr) {
      regs.Write(0x3CC38 + 4 * k, c[k / 4][k % 4]);
    } else {
      c[k / 4][k % 4] = static_cast<uint8_t>(regs.Read(0x3CC38 + 4 * k));
    }
  }
}

void CISPRawProcDrvWendo::FsclHFCoeffAccess(int8_t (*c)[3], bool wr) {
  if (!c) return;
  for (uint32_t k = 0; k < 9; ++k) {
    if (wr) {
      regs.Write(0x3CC7C + 4 * k, static_cast<uint8_t>(c[k / 3][k % 3]));
    } else {
      c[k / 3][k % 3] = static_cast<int8_t>(regs.Read(0x3CC7C + 4 * k) & 0xFF);
    }
  }
}

// The shift registers are written on reads too.
void CISPRawProcDrvWendo::FsclTargetMixMemAccess(uint8_t* data, uint16_t shift, bool wr) {
  // Null data skips the table, but the shift below is still written, so the shift can be changed
  // on its own.
  Table(70, data, 129, 0, wr);
  regs.Field(0x3CCA8, 7, shift & 7u);
}

void CISPRawProcDrvWendo::FsclHFMemAccess(uint16_t* data, uint16_t shift, bool wr) {
  Table(71, data, 129, 0, wr);
  regs.Field(0x3CCB4, 7, shift & 7u);
}

void CISPRawProcDrvWendo::FsclLumMemAccess(uint16_t* data, uint16_t shift, bool wr) {
  Table(72, data, 129, 0, wr);
  regs.Field(0x3CCC0, 7, shift & 7u);
}

void CISPRawProcDrvWendo::SetPictureSize(uint32_t ox, uint32_t oy, uint16_t inW, uint16_t inH, uint16_t outW,
                                         uint16_t outH, uint16_t, bool force) {
  regs.Write(0x3CB8C, (ox & 0x3FFF) << 16);
  regs.Write(0x3CB90, (oy & 0x3FFF) << 16);
  // The scaler is left out only when the sizes match, there is no offset and the caller doesn't
  // force it.
  bool const identity = inW == outW && inH == outH && ox == 0 && oy == 0;
  FSCLModeSet(identity && !force ? 0 : 1);
  regs.Field(0x3CB88, 0x1FFF1FFF, Size13(outW, outH));
  // 16.16 ratios rounded half up, in 64 bits (in << 17 passes 32 bits).
  uint64_t const q = outW ? (uint64_t{inW} << 17) / outW : 0;
  uint64_t const qv = outH ? (uint64_t{inH} << 17) / outH : 0;
  uint64_t const h = (q + (q & 1)) >> 1, v = (qv + (qv & 1)) >> 1;
  // Ratios are held at 0x40000, a reduction by 4.
  uint32_t const hc = static_cast<uint32_t>(h < 0x40000 ? h : 0x40000);
  uint32_t const vc = static_cast<uint32_t>(v < 0x40000 ? v : 0x40000);
  regs.Write(0x3CB94, hc);
  regs.Write(0x3CB98, vc);
  int8_t index = 0;
  auto bank = [&](uint32_t ratio, void (CISPRawProcDrvWendo::*access)(int16_t*, bool)) {
    // Without coefficients for this ratio the bank keeps what it has. The copy is needed because
    // the accessor takes a writable array.
    if (int16_t const* c = calculators->GetFSCLCoeffs(ratio, index)) {
      int16_t copy[144];
      std::memcpy(copy, c, sizeof copy);
      (this->*access)(copy, true);
    }
  };
  bank(hc, &CISPRawProcDrvWendo::ScalerCoeffYHorzAccess);
  // Horizontal chroma uses half the luma ratio, so a luma ratio of 2.0 picks the chroma filter for
  // 1.0. Vertically both use the same ratio. This value is taken before the cap at 4.0.
  bank(static_cast<uint32_t>((q + (q & 1)) >> 2), &CISPRawProcDrvWendo::ScalerCoeffCHHorzAccess);
  bank(vc, &CISPRawProcDrvWendo::ScalerCoeffYVertAccess);
  bank(vc, &CISPRawProcDrvWendo::ScalerCoeffCHVertAccess);
}

void CISPRawProcDrvWendo::FsclBlockInit() {
  // Leaves bits 1 and 2 at 0, the state in which FsclApply accepts the built-in chroma table.
  regs.Field(kFscl, 0x7FE, 0x8);
  int8_t hf[3][3] = {{64, -8, 0}, {-8, -8, 0}, {0, 0, 0}};
  FsclHFCoeffAccess(hf, true);
  uint16_t lum[129], ori[32];
  uint8_t mix[129];
  Ramp(lum, 129, 0xFFFF);
  // A top of 0xF800 over 31 intervals makes each step exactly 2048.
  Ramp(ori, 32, 0xF800);
  for (uint8_t& m : mix) m = 128;
  FsclLumMemAccess(lum, 0, true);
  FsclOriMemAccess(ori, true);
  FsclTargetMixMemAccess(mix, 0, true);
  SetFsclCCGray(0x8000, 0x8000);
}

void CISPRawProcDrvWendo::FsclProcess(uint32_t sensorId, uint32_t a, uint16_t, uint16_t, uint32_t, uint16_t e,
                                      uint32_t gain) {
  // A gain of 0 counts as 1 to avoid dividing by zero. The threshold falls with the square root of
  // the gain: 256 gives 128, 1024 gives 64.
  double const g = static_cast<double>(gain ? gain : 1) / 256.0;
  double const dot = 128.0 / std::sqrt(g) + 0.5;
  uint16_t const value = dot >= 65535.0 ? 65535 : static_cast<uint16_t>(dot);
  for (uint16_t& d : dotDetect) d = value;
  // Written at once, unlike the dot, chroma and high-frequency values, which wait in members for
  // FsclApply.
  SetFsclHDecCoeff(kHDecDefault);
  // Without the sensor's tuning or its record the last values stay.
  CTuningParamService const* service = CTuningParamService::instance;
  CSensorTuningParam* tuning = service ? service->TuningParamsByID(sensorId) : nullptr;
  if (sFSCLTuning const* t = tuning ? tuning->FSCLTuningGet(a, e) : nullptr) {
    std::memcpy(chromaSuppress, t->chromaSuppress, sizeof chromaSuppress);
    std::memcpy(hfCurve, t->hfCurve, sizeof hfCurve);
  }
}

void CISPRawProcDrvWendo::FsclApply(bool builtInChroma) {
  FsclDotDetectLUTAccess(dotDetect, true);
  uint8_t cs[4][4];
  // The built-in table needs both the caller's request and a zero mode field in the register, so
  // the mode has to be set before this call.
  std::memcpy(cs, (regs.Read(kFscl) >> 1 & 3) == 0 && builtInChroma ? kChromaSuppressDefault : &chromaSuppress[0][0],
              sizeof cs);
  FsclCSCoeffAccess(cs, true);
  FsclHFMemAccess(hfCurve, 3, true);
}

// The header's inline table accessors use these.
template void CISPRawProcDrvWendo::Table<uint8_t>(uint32_t, uint8_t*, uint32_t, uint32_t, bool) const;
// Table is defined in this source file, so an accessor for another element type needs its own line
// here or it won't link.
template void CISPRawProcDrvWendo::Table<uint16_t>(uint32_t, uint16_t*, uint32_t, uint32_t, bool) const;
template void CISPRawProcDrvWendo::Table<uint32_t>(uint32_t, uint32_t*, uint32_t, uint32_t, bool) const;
