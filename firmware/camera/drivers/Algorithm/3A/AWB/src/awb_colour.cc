// Colour science: the log-chroma plane and its bins, colour temperature
// from and to the histogram x, the display colour of a temperature, the
// colour-correction matrix from its bases, colour-space conversion,
// chromatic adaptation and the raw-RGB-to-XYZ calibration matrices.
#include <algorithm>
#include <cmath>

#include "camera/awb_log.h"
#include "camera/awb_engine.h"

using awb::Clamp;

namespace {

// A white point by temperature in mired, 1e6 / kelvin, with its CIE 1931 x and y. Both tables
// below are interpolated linearly in mired, so entries must rise strictly in mired: the search
// depends on the order and the interpolation divides by the gap.
struct sMiredXY {
  float mired, x, y;
};

// White points of the black-body curve. GetRawRGBtoXYZCCM stops its search at index 30, so that
// bound must change with the number of entries.
constexpr sMiredXY kCCT2xy[31] = {
    {0, 0.23987f, 0.23404f},   {10, 0.24258f, 0.23802f},  {20, 0.24560f, 0.24240f},  {30, 0.24890f, 0.24714f},
    {40, 0.25251f, 0.25222f},  {50, 0.25645f, 0.25763f},  {60, 0.26070f, 0.26333f},  {70, 0.26526f, 0.26930f},
    {80, 0.27011f, 0.27547f},  {90, 0.27524f, 0.28182f},  {100, 0.28063f, 0.28828f}, {125, 0.29518f, 0.30477f},
    {150, 0.31101f, 0.32116f}, {175, 0.32775f, 0.33690f}, {200, 0.34510f, 0.35162f}, {225, 0.36276f, 0.36496f},
    {250, 0.38045f, 0.37676f}, {275, 0.39792f, 0.38690f}, {300, 0.41502f, 0.39535f}, {325, 0.43156f, 0.40216f},
    {350, 0.44746f, 0.40742f}, {375, 0.46262f, 0.41121f}, {400, 0.47701f, 0.41368f}, {425, 0.49059f, 0.41498f},
    {450, 0.50338f, 0.41525f}, {475, 0.51541f, 0.41465f}, {500, 0.52669f, 0.41331f}, {525, 0.53723f, 0.41131f},
    {550, 0.54712f, 0.40882f}, {575, 0.55640f, 0.40593f}, {600, 0.56508f, 0.40271f},
};

// Chosen for the display colour. calculateRGBFromCCT limits its mired to 100..500 and its index to
// 13, matching the ends of this table. x falls again after 450 mired, so x alone does not identify
// an entry.
constexpr sMiredXY kCCT2xyDaylight[14] = {
    {100, 0.27879f, 0.29190f}, {150, 0.31016f, 0.32647f}, {175, 0.32761f, 0.34316f}, {200, 0.34576f, 0.35857f},
    {225, 0.36415f, 0.37219f}, {250, 0.38237f, 0.38368f}, {275, 0.39997f, 0.39290f}, {300, 0.41654f, 0.39989f},
    {325, 0.43162f, 0.40482f}, {350, 0.44481f, 0.40801f}, {375, 0.45565f, 0.40986f}, {400, 0.46373f, 0.41078f},
    {450, 0.46985f, 0.41121f}, {500, 0.45971f, 0.41037f},
};

constexpr float kXYZtosRGB[9] = {3.240970f, -1.537383f, -0.498611f, -0.969244f, 1.875968f,
                                 0.041555f, 0.055630f,  -0.203977f, 1.056972f};
// Each row of this matrix and the next sums to 1 within rounding, so equal channels stay equal
// after conversion.
constexpr float ksRGBtoP3[9] = {0.822462f, 0.177538f, 0, 0.033194f, 0.966806f, 0, 0.017083f, 0.072397f, 0.910520f};
constexpr float ksRGBto2020[9] = {0.627404f, 0.329283f, 0.043313f, 0.069097f, 0.919540f,
                                  0.011362f, 0.016391f, 0.088013f, 0.895595f};
constexpr float ksRGBtoXYZ[9] = {0.41238f, 0.357573f, 0.180452f, 0.21262f, 0.715139f,
                                 0.07215f, 0.019343f, 0.119212f, 0.950507f};
constexpr float kBradford[9] = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f};
constexpr float kBradfordInv[9] = {0.98699f, -0.14705f, 0.15996f, 0.43231f, 0.51836f,
                                   0.04929f, -0.00853f, 0.04004f, 0.96849f};

// 32 x log2 i, rounded; 0 and 1 by convention, the top two at 255.
struct sLog2Lut {
  uint16_t v[256];
  sLog2Lut() {
    v[0] = 0, v[1] = 16;
    // Entry 253 rounds to 255, but 254 would round to 256; the loop stops before it so that no
    // entry passes 255.
    for (int i = 2; i < 254; ++i) v[i] = static_cast<uint16_t>(32.0 * std::log2(static_cast<double>(i)) + 0.5);
    v[254] = v[255] = 255;
  }
};
// Filled by a constructor during static initialisation, so a static object elsewhere whose own
// constructor calls Log2Lut may read zeros.
sLog2Lut const kLog2;

// Row-major product a x b. The result is built in a local array, so out may be the same array as a
// or b; GetRawRGBtoXYZCCM multiplies in place this way.
void Mul3(float const a[9], float const b[9], float out[9]) {
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  std::copy(r, r + 9, out);
}

// A matrix element: positive values limited to 16383, then rounded half
// away from zero (negative values are not limited).
int32_t CCMRound(double v) {
  // 16383 is just under 4.0 in 4.12. Zero takes the other path and still gives 0, because -0.5
  // truncates to 0.
  if (v > 0) return static_cast<int32_t>(std::min(v, 16383.0) + 0.5);
  // Not a number, or below the word: the word's limit.
  return v - 0.5 > -2147483647.0 ? static_cast<int32_t>(v - 0.5) : -2147483647;
}

}  // namespace

uint16_t CAWBAFEWendo::Log2Lut(unsigned i) { return kLog2.v[i & 255]; }

// Linear interpolation between neighbouring table entries: 2.5 lies between 32 and 51 and gives
// 41.5. Input is held to 0..255 first, so both indexes stay inside the table.
float CAWBAFEWendo::Log2Interp(float v) {
  float const c = static_cast<float>(Clamp(v, 0, 255));  // NaN clamps to 0 below
  float const vv = c == c ? c : 0;
  unsigned const f = static_cast<unsigned>(vv);
  // At 255 the upper neighbour is the entry itself, so the slope term becomes zero.
  unsigned const n = static_cast<unsigned>(std::min(vv + 1.0f, 255.0f));
  return kLog2.v[f] + (static_cast<float>(kLog2.v[n]) - kLog2.v[f]) * (vv - static_cast<float>(f));
}

// Only a failed gain conversion is reported. On any failure x and y keep the caller's values, so
// they should be set beforehand.
void CAWBAFEWendo::GetBinIndices(float* x, float* y, float const rgb[3], eAWBStatState state) const {
  if (GetBinIndicesWithConfig(mCSCConfig, mColorHistConfig, x, y, rgb, state) || state != kAWBStatWBGain) return;
  AWB_ERR("CAWBAFEH9::calculateC1C2FromWBGain: input WBGain = %f %f %f \n", static_cast<double>(rgb[0]),
          static_cast<double>(rgb[1]), static_cast<double>(rgb[2]));
}

// One pipeline with several entry points: state says how far the input is already processed, and
// each case falls through to the rest, from gains to colour, logs, rotated chroma and finally
// bins. The order of the cases is therefore the order of the steps. False means a zero gain or an
// unhandled state, with x and y unwritten.
bool CAWBAFEWendo::GetBinIndicesWithConfig(sFEStatCSCConfig const& csc, sFEStatColorHistConfig const& hist,
                                           float* x, float* y, float const rgb[3], eAWBStatState state) {
  float c0 = rgb[0], c1 = rgb[1], c2 = rgb[2];
  switch (state) {
    case kAWBStatWBGain: {
      // The colour these gains make grey, its smallest channel 200.
      if (c0 == 0 || c1 == 0 || c2 == 0) return false;
      // Inverts the gains so that the smallest positive gain maps to 200, inside the log table's
      // range: gains 2, 1, 1.6 become 100, 200, 125.
      float const m = 200 * std::min({c0, c1, c2});
      c0 = m / c0, c1 = m / c1, c2 = m / c2;
      [[fallthrough]];
    }
    case kAWBStatRGB: {
      // The configuration words are reread as signed 16-bit, so weights may be negative.
      float const wR = static_cast<int16_t>(csc.first[3]), wG = static_cast<int16_t>(csc.first[4]),
                  wB = static_cast<int16_t>(csc.first[5]);
      float const w = wR + wG + wB;
      // The weighted luma replaces green, so the later log differences are against luma. Weights
      // that sum to zero leave green in its place.
      float const lum = w != 0 ? (wR * c0 + wG * c1 + wB * c2) / w : c1;
      c1 = std::min(lum, 255.0f);
      [[fallthrough]];
    }
    case kAWBStatRYB:
      c0 = Log2Interp(c0), c1 = Log2Interp(c1), c2 = Log2Interp(c2);
      [[fallthrough]];
    case kAWBStatLogs: {
      // Subtracting the luma log cancels overall brightness, leaving the logs of red and blue over
      // luma, where 32 units are a factor of two. The pair is then rotated by a cosine and sine in
      // which 4096 is 1.0.
      float const a = c0 - c1, c = c2 - c1;
      float const cs = static_cast<int16_t>(csc.second[0]), sn = static_cast<int16_t>(csc.second[3]);
      c0 = (a * cs - c * sn) / 4096.0f, c1 = (c * cs + a * sn) / 4096.0f;
      [[fallthrough]];
    }
    case kAWBStatUV: {
      float const s = hist.lumaThreshold[0] > 256 ? 256.0f : 1.0f;
      float const offX = static_cast<int16_t>(csc.pair[0]), offY = static_cast<int16_t>(csc.pair[1]);
      // The zoom is also a divisor, so zero is replaced by 1. Multiplied out, the offset term
      // always subtracts 16 bins: zoom 4096 with scaled, offset chroma 320 gives 20 - 16 = 4. The
      // result is fractional and is not limited to the histogram.
      double const bx = hist.zoomPan1 ? hist.zoomPan1 : 1;
      double const by = hist.zoomPan3 ? hist.zoomPan3 : 1;
      *x = static_cast<float>(bx / 65536.0 * (s * c0 + offX - 1048576.0 / bx));
      *y = static_cast<float>(by / 65536.0 * (s * c1 + offY - 1048576.0 / by));
      return true;
    }
    default:
      return false;
  }
}

void CAWBAFEWendo::LogsToBin(float lr, float ly, float lb, float* x, float* y) const {
  LogsToBin(mCSCConfig, mColorHistConfig, lr, ly, lb, x, y);
}

void CAWBAFEWendo::LogsToBin(sFEStatCSCConfig const& csc, sFEStatColorHistConfig const& hist, float lr, float ly,
                             float lb, float* x, float* y) {
  float const logs[3] = {lr, ly, lb};
  // The result can be ignored because this entry point has no failing path.
  GetBinIndicesWithConfig(csc, hist, x, y, logs, kAWBStatLogs);
}

bool CAWBAFEWendo::ColorToBin(float r, float g, float b, float* x, float* y) const {
  return ColorToBin(mCSCConfig, mColorHistConfig, r, g, b, x, y);
}

bool CAWBAFEWendo::ColorToBin(sFEStatCSCConfig const& csc, sFEStatColorHistConfig const& hist, float r, float g,
                              float b, float* x, float* y) {
  float const rgb[3] = {r, g, b};
  return GetBinIndicesWithConfig(csc, hist, x, y, rgb, kAWBStatRGB);
}

// Runs the last steps of GetBinIndicesWithConfig backwards, from bin to chroma, reverse rotation
// and power of two, giving red over luma and blue over luma. The scale, zoom and offset rules must
// stay identical in both. The rotation is undone exactly only if the squares of cosine and sine
// sum to 4096 squared. A log difference of 32 gives ratio 2.
void CAWBAFEWendo::BinToRatios(float x, float y, float* rhoR, float* rhoB) const {
  double const s = mColorHistConfig.lumaThreshold[0] > 256 ? 256.0 : 1.0;
  double const bx = mColorHistConfig.zoomPan1 ? mColorHistConfig.zoomPan1 : 1;
  double const by = mColorHistConfig.zoomPan3 ? mColorHistConfig.zoomPan3 : 1;
  double const offX = static_cast<int16_t>(mCSCConfig.pair[0]), offY = static_cast<int16_t>(mCSCConfig.pair[1]);
  double const u = (x / (bx / 65536.0) - (offX - 1048576.0 / bx)) / s;
  double const v = (y / (by / 65536.0) - (offY - 1048576.0 / by)) / s;
  double const cs = static_cast<int16_t>(mCSCConfig.second[0]), sn = static_cast<int16_t>(mCSCConfig.second[3]);
  *rhoR = static_cast<float>(std::exp2((u * cs + v * sn) / 4096.0 / 32.0));
  *rhoB = static_cast<float>(std::exp2((v * cs - u * sn) / 4096.0 / 32.0));
}

uint32_t CAWBAFEWendo::GetCCTFromColorRatio(float ratio) const {
  return GetCCTFromColorRatio(mXToCCTLut, mNumXToCCT, ratio);
}

// Expects x to fall along the table, in units of 1/256. Ratios beyond either end take that end's
// temperature, and an empty table gives 0.
uint32_t CAWBAFEWendo::GetCCTFromColorRatio(sAWBXToCCTEntry const* t, unsigned n, float ratio) {
  if (n == 0) return 0;
  // The limits keep the integer cast defined; a ratio that is not a number becomes the lower limit
  // and so selects the last entry.
  int const q = static_cast<int>(Clamp(ratio * 256.0 + 0.5, -1e9, 1e9));
  if (q >= t[0].x) return t[0].cct;
  if (q <= t[n - 1].x) return t[n - 1].cct;
  for (unsigned i = 0; i + 1 < n; ++i) {
    if (!(t[i].x > q && q >= t[i + 1].x)) continue;
    double const dx = static_cast<double>(t[i + 1].x) - t[i].x;
    double const f = dx != 0 ? (q - static_cast<double>(t[i].x)) / dx : 0;
    // Interpolates in mired, not kelvin: halfway between 2500 K (400) and 5000 K (200) is 300
    // mired, or 3333 K, where kelvin would give 3750.
    double const m0 = t[i].cct ? 1e6 / t[i].cct : 0, m1 = t[i + 1].cct ? 1e6 / t[i + 1].cct : 0;
    double const m = m0 + (m1 - m0) * f;
    return m > 0 ? awb::Saturate<uint32_t>(1e6 / m + 0.5) : t[i].cct;
  }
  return t[n - 1].cct;
}

namespace {

// The reverse lookup, for either column. It needs at least one entry and temperatures that rise
// along the table. Between 2500 K and 5000 K, 4000 K is 250 mired, so the fraction is (250 - 400)
// / (200 - 400) = 0.75.
float RatioFromCCT(sAWBXToCCTEntry const* t, unsigned n, uint32_t kelvin, bool yColumn) {
  auto col = [&](unsigned i) { return static_cast<float>(yColumn ? t[i].y : t[i].x); };
  if (kelvin <= t[0].cct) return col(0) / 256;
  if (kelvin >= t[n - 1].cct) return col(n - 1) / 256;
  for (unsigned k = 1; k < n; ++k) {
    if (t[k].cct < kelvin) continue;
    double const m = 1e6 / kelvin, m0 = t[k - 1].cct ? 1e6 / t[k - 1].cct : 0, m1 = t[k].cct ? 1e6 / t[k].cct : 0;
    double const f = m1 - m0 != 0 ? (m - m0) / (m1 - m0) : 0;
    return static_cast<float>((col(k - 1) + (col(k) - col(k - 1)) * f) / 256);
  }
  return col(n - 1) / 256;
}

}  // namespace

float CAWBAFEWendo::GetColorRatioXFromCCT(uint32_t kelvin) const {
  return RatioFromCCT(mXToCCTLut, mNumXToCCT, kelvin, false);
}

float CAWBAFEWendo::GetColorRatioYFromCCT(uint32_t kelvin) const {
  return RatioFromCCT(mXToCCTLut, mNumXToCCT, kelvin, true);
}

// Besides filling rgb, this stores the blended temperature in mCCTForRGB. In the dark the
// temperature is drawn toward 4000 K: fully at lux 0, half at 2, not at all from 5. At lux 2, 6000
// K becomes 5000 K.
void CAWBAFEWendo::calculateRGBFromCCT(uint32_t kelvin, uint16_t rgb[3]) {
  static sTuningCurvePoint const kLuxCurve = {3, {0, 2, 5}, {256, 128, 0}};
  double const w = calculateWeightFromTuningTable(kLuxCurve, mSceneLux[0]);
  double const cct = w * 4000 + (1 - w) * kelvin;
  mCCTForRGB = static_cast<uint16_t>(std::min(cct, 65535.0));
  // Limits the colour to 2000..10000 K, while mCCTForRGB keeps the value from before this limit.
  double const m = Clamp(1e6 / std::max(cct, 1.0), 100, 500);
  unsigned r = 1;
  while (r < 13 && m > kCCT2xyDaylight[r].mired) ++r;
  double const t = (m - kCCT2xyDaylight[r - 1].mired) / (kCCT2xyDaylight[r].mired - kCCT2xyDaylight[r - 1].mired);
  double const x = kCCT2xyDaylight[r - 1].x + (kCCT2xyDaylight[r].x - kCCT2xyDaylight[r - 1].x) * t;
  double const y = kCCT2xyDaylight[r - 1].y + (kCCT2xyDaylight[r].y - kCCT2xyDaylight[r - 1].y) * t;
  double const xyz[3] = {x / y, 1.0, (1 - x - y) / y};
  double c[3];
  for (int i = 0; i < 3; ++i)
    c[i] = kXYZtosRGB[3 * i] * xyz[0] + kXYZtosRGB[3 * i + 1] * xyz[1] + kXYZtosRGB[3 * i + 2] * xyz[2];
  double const mx = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) {
    // Scaling by the largest channel removes brightness, and channels outside the sRGB gamut,
    // which are negative, become 0. The exponent is about 1 / 2.2; the largest channel ends at
    // 65535.
    double const v = std::pow(Clamp(mx > 0 ? c[i] / mx : 0, 0, 1), 0.4545);
    rgb[i] = static_cast<uint16_t>(std::min(v * 65536 + 0.5, 65535.0));
  }
}

// Evaluates each element as a quadratic in a and b, without a cross term, plus the sixth basis
// weighted by lux and f. The bases are stored transposed relative to ccm.
void CAWBAFEWendo::InterpCCMfromBases(float a, float b, uint16_t lux, int32_t ccm[9],
                                      sTuningCurvePoint const& strength, int16_t const coef[6][9], float f) {
  unsigned const n = std::min<uint32_t>(std::max<uint32_t>(strength.count, 2), 8);
  uint32_t const lo = strength.x[0] & 0xFFFF, hi = strength.x[n - 1] & 0xFFFF;
  uint32_t const l = lo <= hi ? std::min(std::max<uint32_t>(lux, lo), hi) : lux;
  double const w = calculateWeightFromTuningTable(strength, l) * f;
  double e[9];
  for (int i = 0; i < 9; ++i)
    e[i] = w * coef[5][i] + coef[0][i] + coef[1][i] * a / 16.0 + coef[2][i] * b / 16.0 +
           coef[3][i] * a * a / 256.0 + coef[4][i] * b * b / 256.0;
  for (int r = 0; r < 3; ++r) {
    // Scales each output row to sum to 4096, so grey stays grey apart from rounding and the
    // element limit: 6000, -1500, -500 becomes 6144, -1536, -512. A row summing to zero is written
    // as zeros.
    double const sum = e[r] + e[3 + r] + e[6 + r];
    for (int c = 0; c < 3; ++c) ccm[3 * r + c] = CCMRound(sum != 0 ? 4096.0 * e[3 * c + r] / sum : 0);
  }
}

// Multiplies the target matrix on the left, so ccm stays in 4.12. Any other colour space leaves it
// unchanged. The separate output is needed because every element reads a whole column of the old
// matrix.
void CAWBAFEWendo::RGBColorSpaceConversion(uint32_t cs, int32_t ccm[9]) {
  float const* t = cs == kAWBDisplayP3 ? ksRGBtoP3 : cs == kAWBRec2020 ? ksRGBto2020 : nullptr;
  if (!t) return;
  int32_t out[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[3 * i + j] = CCMRound(static_cast<double>(t[3 * i]) * ccm[j] + static_cast<double>(t[3 * i + 1]) * ccm[3 + j] +
                                static_cast<double>(t[3 * i + 2]) * ccm[6 + j]);
  std::copy(out, out + 9, ccm);
}

// Maps XYZ under white src to XYZ under white dst: into cone responses, scaled there by the ratio
// of the whites, and back. Ratios are held to 0..10, and a zero source response gives 0.
void CAWBAFEWendo::GetAdaptationMatrix(float const src[3], float const dst[3], float out[9]) {
  float s[3], d[3], diag[9] = {};
  for (int i = 0; i < 3; ++i) {
    s[i] = kBradford[3 * i] * src[0] + kBradford[3 * i + 1] * src[1] + kBradford[3 * i + 2] * src[2];
    d[i] = kBradford[3 * i] * dst[0] + kBradford[3 * i + 1] * dst[1] + kBradford[3 * i + 2] * dst[2];
    float const r = s[i] != 0 ? d[i] / s[i] : 0;
    diag[4 * i] = static_cast<float>(Clamp(r == r ? r : 0, 0, 10));
  }
  float tmp[9];
  Mul3(kBradfordInv, diag, tmp);
  Mul3(tmp, kBradford, out);
}

void CAWBAFEWendo::GetRawRGBtoXYZCCM(uint32_t kelvin, int32_t out[9]) const {
  uint32_t const k = std::min(std::max(kelvin, 2500u), 6500u);
  float const x = GetColorRatioXFromCCT(k), y = GetColorRatioYFromCCT(k);
  float rhoR, rhoB;
  BinToRatios(x, y, &rhoR, &rhoB);
  double const wR = static_cast<int16_t>(mCSCConfig.first[3]), wG = static_cast<int16_t>(mCSCConfig.first[4]),
               wB = static_cast<int16_t>(mCSCConfig.first[5]);
  // Solves the luma equation for the green of a grey at this temperature; kR and kB are then the
  // gains that bring red and blue up to green. With weights 1, 2, 1 and ratios 0.5 and 1, q is
  // 2.5, so kR is 2.5 and kB 1.25.
  double const q = static_cast<int16_t>(static_cast<int>(wR + wG + wB)) - rhoB * wB - rhoR * wR;
  double const kR = wG * rhoR != 0 ? q / (rhoR * wG) : 0, kB = wG * rhoB != 0 ? q / (rhoB * wG) : 0;
  double const m = 1e6 / k;
  unsigned r = 1;
  while (r < 30 && m > kCCT2xy[r].mired) ++r;
  double const den = kCCT2xy[r].mired - kCCT2xy[r - 1].mired;
  double const t = den != 0 ? (m - kCCT2xy[r - 1].mired) / den : 0;
  double const xw = kCCT2xy[r - 1].x + (kCCT2xy[r].x - kCCT2xy[r - 1].x) * t;
  double const yw = kCCT2xy[r - 1].y + (kCCT2xy[r].y - kCCT2xy[r - 1].y) * t;
  float const white[3] = {static_cast<float>(xw / yw), 1.0f, static_cast<float>((1 - xw - yw) / yw)};
  static float const kD65[3] = {0.95047f, 1.0f, 1.08883f};
  int32_t c[9];
  InterpCCMfromBases(x, y, mCCMLuxClip, c, kAWBCCMStrengthTuningDefault, mCCM2DCoeff);
  float a[9], cf[9], tmp[9];
  // The colour matrix yields sRGB, whose white is D65, so XYZ is adapted from D65 to the white of
  // this temperature.
  GetAdaptationMatrix(kD65, white, a);
  for (int i = 0; i < 9; ++i) cf[i] = c[i] / 4096.0f;
  Mul3(a, ksRGBtoXYZ, tmp);
  Mul3(tmp, cf, tmp);
  for (int i = 0; i < 3; ++i) {
    // Scaling the red and blue columns folds the white-balance gains in, so the matrix applies to
    // raw RGB that has not been balanced.
    double const row[3] = {tmp[3 * i] * kR, tmp[3 * i + 1] * 1.0, tmp[3 * i + 2] * kB};
    for (int j = 0; j < 3; ++j) {
      double const v = row[j] * 4096.0;
      // CCMRound is not used here, as it would cap elements at 16383.
      double const r = Clamp(v >= 0 ? v + 0.5 : v - 0.5, -2147483647.0, 2147483647.0);
      out[3 * i + j] = static_cast<int32_t>(r == r ? r : 0);
    }
  }
}

void CAWBAFEWendo::GetCalibrationMatrix(uint32_t* cct1, uint32_t* cct2, int32_t m1[9], int32_t m2[9]) const {
  *cct1 = 2800, *cct2 = 6500;
  // Both temperatures lie within the 2500..6500 K that GetRawRGBtoXYZCCM accepts unchanged, and
  // must match the values reported in cct1 and cct2.
  GetRawRGBtoXYZCCM(2800, m1);
  GetRawRGBtoXYZCCM(6500, m2);
}

// Returns a factor where 1 means no change, which is also the answer for a nonzero face state. Lux
// 3000, distance 2, confidence 0.25 and strength 1 give weights 0.5, 0.703 and 0.5, so about 0.82.
// It stays in 0..1 only for strengths in 0..1.
float CAWBAFEWendo::calculateCCMDesatFactorForSkin(float strength, uint16_t lux,
                                                   int16_t const (*projection)[2]) const {
  if (mFace.state != 0) return 1.0f;
  float xMin = 1.0f, x = mFace.skinX, y = mFace.skinY;
  float const p = ComputeProjection(lux, &xMin, &x, &y, projection);
  static sTuningCurvePoint const kLux = {3, {1500, 3000, 6400}, {0, 128, 256}},
                                 kDistance = {3, {256, 512, 1024}, {128, 180, 256}},
                                 kConfidence = {3, {0, 64, 128}, {0, 128, 256}};
  // Converts to the curves' 1/256 units; NaN and negatives become 0, and the cap keeps the cast
  // within 32 bits.
  auto q = [](double v) { return static_cast<uint32_t>(v > 0 ? std::min(v * 256.0 + 0.5, 4.0e9) : 0.0); };
  float const wA = calculateWeightFromTuningTable(kLux, lux);
  float const wB = calculateWeightFromTuningTable(kDistance, q(std::fabs(static_cast<double>(p) - mCurrentWP.x)));
  float const wC = calculateWeightFromTuningTable(kConfidence, q(mFace.confidence));
  return 1.0f - wA * wB * wC * strength;
}

// Piecewise linear lookup with y in 1/256 units and the end values held outside the curve. x must
// ascend. A count below 2 is treated as 2, so the first two points must always be filled in.
float CAWBAFEWendo::calculateWeightFromTuningTable(sTuningCurvePoint const& t, uint32_t v) {
  unsigned const n = std::min<uint32_t>(std::max<uint32_t>(t.count, 2), 8);
  unsigned j = 1;
  while (j < n - 1 && !(t.x[j] > v)) ++j;
  if (!(t.x[j] > v)) j = n - 1;
  // Differences are taken in double because v may lie below the first point, where unsigned
  // subtraction would wrap; the negative fraction is then clamped to 0.
  double const dx = static_cast<double>(t.x[j]) - t.x[j - 1];
  double const f = Clamp(dx != 0 ? (static_cast<double>(v) - t.x[j - 1]) / dx : 0, 0, 1);
  return static_cast<float>(std::max(0.0, (f * t.y[j] + (1 - f) * t.y[j - 1]) / 256.0));
}
