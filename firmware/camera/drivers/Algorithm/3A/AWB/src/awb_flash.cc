// The flash white-point projection: the built-in configurations by LED
// type, the host's configuration record, the ellipse of the LEDs' white
// points and the projection of the illuminant estimate into it, and the
// engine's ProjectFlashWP.
#include "camera/awb_flash.h"

#include <cmath>
#include <cstring>

#include "camera/awb_log.h"
#include "camera/awb_engine.h"

namespace {

using C = sDualLEDsWhitePointProjectionConfig;

struct sCurves {
  // Each curve is three x, y pairs in a row, as CDualLEDsWhitePointProjector::Curve reads them.
  // The first ratio curve goes from 1 at 0.2 through 0.5 at 0.5 to 0.25 at 1.
  float ratio[6], distance[6], exponent[6];
};
// The exponent curve is 1 throughout, so the distance curve is used as it is.
constexpr sCurves kClassicCurves = {{0.2f, 1, 0.5f, 0.5f, 1, 0.25f}, {0, 1, 0.0018f, 0.5f, 0.0036f, 0.3f}, {0, 1, 1, 1, 1, 1}};
constexpr sCurves kDeepRedCurves = {
    {0.2f, 1, 0.5f, 0.5f, 1, 0.25f}, {0, 1, 0.0018f, 0.5f, 0.0036f, 0.3f}, {0.2f, 0.5f, 0.5f, 0.75f, 1, 1}};
constexpr sCurves kDisplayCurves = {
    {0.2f, 1, 0.5f, 0.5f, 1, 0.25f}, {0, 1, 0.0036f, 0.5f, 0.0072f, 0.3f}, {0.2f, 0.5f, 0.5f, 0.75f, 1, 1}};
constexpr sCurves kSorcanCurves = {
    {0.2f, 1, 0.5f, 0.5f, 1, 0.1f}, {0, 1, 0.0018f, 0.5f, 0.0036f, 0.2f}, {0.2f, 0.5f, 0.5f, 0.75f, 1, 1}};

// Linear sRGB primaries: raw (R/G, 1, B/G) to XYZ and back.
constexpr float kA[9] = {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f};
constexpr float kB[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
// Constant terms that make the LED matrix in WhitePointProject the identity.
constexpr float kUnitTerms[6] = {1, 0, 0, 0, 0, 1};
// With these terms the first matrix row is 1.485, -0.5433 and 1 - 1.485 + 0.5433 = 0.0583.
constexpr float kSorcanTerms[6] = {1.485f, -0.5433f, -0.1353f, -0.1959f, -0.4692f, 1.453f};

// A configuration whose polynomials are constants: the centre, the
// semi-axes and the rotation.
constexpr C Make(float cx, float cy, float const (&terms)[6], sCurves const& c, uint8_t flags) {
  // Everything starts at zero, so the coefficients not set below drop out and the terms and
  // polynomials become constants.
  C out{};
  for (unsigned i = 0; i < 9; ++i) out.v[C::kA + i] = kA[i], out.v[C::kB + i] = kB[i];
  for (unsigned i = 0; i < 6; ++i) out.v[C::kTerms + 5 * i] = terms[i];
  float const constant[6] = {cx, cy, 0.004644f, 0.01799f, 0.8855f, 0.4647f};
  // Place 5 is the constant of a polynomial, because ParamInit evaluates from the highest power
  // down.
  for (unsigned p = 0; p < 6; ++p) out.v[C::kPoly + 6 * p + 5] = constant[p];
  for (unsigned i = 0; i < 6; ++i) {
    out.v[C::kRatio + i] = c.ratio[i], out.v[C::kDistance + i] = c.distance[i];
    out.v[C::kExponent + i] = c.exponent[i], out.v[C::kMix + i] = kClassicCurves.exponent[i];
  }
  out.allRatios = out.blendCCM = flags;
  return out;
}

constexpr C kClassic = Make(0.3301f, 0.3529f, kUnitTerms, kClassicCurves, 0);
constexpr C kDeepRed = Make(0.3377f, 0.3591f, kUnitTerms, kDeepRedCurves, 1);
constexpr C kDisplay = Make(0.3011f, 0.3097f, kUnitTerms, kDisplayCurves, 1);
constexpr C kSorcan = Make(0.3481f, 0.3748f, kSorcanTerms, kSorcanCurves, 1);
constexpr C kPennik = Make(0.3459f, 0.3745f, kUnitTerms, kDeepRedCurves, 1);

void Mul(float const* m, float const in[3], float out[3]) {
  // The output must be a different array from the input, since its first value is written before
  // the input is read for the next row.
  for (unsigned r = 0; r < 3; ++r) out[r] = m[3 * r] * in[0] + m[3 * r + 1] * in[1] + m[3 * r + 2] * in[2];
}

// XYZ to chromaticity; false when the sum is not positive.
bool Chromaticity(float const xyz[3], float* x, float* y) {
  float const s = xyz[0] + xyz[1] + xyz[2];
  // Written as a negation so that a sum that is not a number is refused too. The outputs keep
  // their values then.
  if (!(s > 0)) return false;
  *x = xyz[0] / s, *y = xyz[1] / s;
  return true;
}

// The raw gains (G/R, G/B) of chromaticity (x, y) at luminance Y. A
// chromaticity without luminance (y 0), or one the matrix maps to no red or
// no blue, has no gains: the outputs stay as they were.
void GainsOf(float const* B, float x, float y, float Y, float* gR, float* gB) {
  if (y == 0) return;
  // Y / y is the sum X + Y + Z, so x and 1 - x - y times it give back X and Z.
  float const xyz[3] = {x * Y / y, Y, (1 - x - y) * Y / y};
  float rgb[3];
  Mul(B, xyz, rgb);
  if (rgb[0] == 0 || rgb[2] == 0) return;
  *gR = rgb[1] / rgb[0], *gB = rgb[1] / rgb[2];
}

// A zero denominator counts as 1, which keeps the ratio finite.
float Ratio(uint32_t num, uint32_t den) { return static_cast<float>(num) / static_cast<float>(den ? den : 1); }

// A regular dodecagon of radius 0.5 from (-0.5, 0) around and back.
constexpr float kPolygon[13][2] = {{-0.5f, 0},          {-0.4330127f, -0.25f}, {-0.25f, -0.4330127f}, {0, -0.5f},
                                   {0.25f, -0.4330127f}, {0.4330127f, -0.25f},  {0.5f, 0},             {0.4330127f, 0.25f},
                                   {0.25f, 0.4330127f},  {0, 0.5f},             {-0.25f, 0.4330127f}, {-0.4330127f, 0.25f},
                                   {-0.5f, 0}};

}  // namespace

// --- configurations ------------------------------------------------------------------

sDualLEDsWhitePointProjectionConfig const* CDualLEDsWhitePointProjector::BuiltIn(uint32_t type) {
  // A null result is not an error: ParamInit then looks for the host's configuration or keeps the
  // one it has.
  switch (type) {
    case 0:
    case 1:
      return &kClassic;
    case 2:
      return &kDeepRed;
    case 3:
      return &kPennik;
    case 6:
      return &kDisplay;
    case 7:
      return &kSorcan;
    default:
      return nullptr;
  }
}

// Turns the host's fixed-point record into floats. Curve points that the record does not supply
// keep the values config had before.
void sAWBFlashProjectionRecord::Convert(uint8_t const* record, sDualLEDsWhitePointProjectionConfig* config) {
  // The 84 words are two 3 x 3 matrices (18), six matrix terms of five values (30) and six
  // polynomials of six coefficients (36). They are copied out because the record is a byte array
  // without alignment.
  int32_t words[84];
  std::memcpy(words, record, sizeof words);
  // The words are 16.16, so 65536 is 1.0. The coefficients behind them also change places: power 1
  // of polynomial 2 is the host's place 6 * 1 + 2 = 8 and the engine's place 6 * 2 + 1 = 13.
  for (unsigned i = 0; i < C::kPoly; ++i) config->v[i] = words[i] / 65536.0f;
  // The host orders the coefficients by power, the engine by polynomial.
  for (unsigned power = 0; power < 6; ++power)
    for (unsigned poly = 0; poly < 6; ++poly) config->v[C::kPoly + 6 * poly + power] = words[C::kPoly + 6 * power + poly] / 65536.0f;
  unsigned const curve[4] = {C::kRatio, C::kDistance, C::kExponent, C::kMix};
  for (unsigned k = 0; k < 4; ++k) {
    // A block starts with its point count; the x values lie at byte 2 and the y values at byte 14.
    uint8_t const* block = record + kCurves + kCurveBytes * k;
    int16_t x[6], y[6];
    std::memcpy(x, block + 2, sizeof x);
    std::memcpy(y, block + 14, sizeof y);
    // The count comes from the record, so it is limited to the three points a curve has. Here
    // 16384 is 1.0.
    for (unsigned i = 0; i < block[0] && i < 3; ++i)
      config->v[curve[k] + 2 * i] = x[i] / 16384.0f, config->v[curve[k] + 2 * i + 1] = y[i] / 16384.0f;
  }
  config->allRatios = record[kAllRatios] ? 1 : 0;
  config->blendCCM = record[kBlendCCM] ? 1 : 0;
}

// --- the projector -------------------------------------------------------------------

CDualLEDsWhitePointProjector::CDualLEDsWhitePointProjector() : config(&kDeepRed) {}

// Takes three x, y pairs and holds the result to 0..1. On the ratio curves that start 0.2, 1, 0.5,
// 0.5, the value 0.35 is halfway along the first segment and gives 0.75.
float CDualLEDsWhitePointProjector::Curve(float const* p, float v) {
  float const* s = v < p[2] ? p : p + 2;
  float const x0 = s[0], y0 = s[1], x1 = s[2], y1 = s[3];
  // Two points at the same x, like the last two of the classic exponent curve, would divide by
  // zero; the second point's y is used.
  float const f = x1 == x0 ? 1.0f : static_cast<float>(awb::Clamp((v - x0) / (x1 - x0), 0, 1));
  return static_cast<float>(awb::Clamp(y0 + f * (y1 - y0), 0, 1));
}

// Must run before WhitePointProject, which reads the configuration, scale and ellipse set here.
// The polynomials give the ellipse for the LED mix, and a usable calibration then replaces its
// centre and size.
void CDualLEDsWhitePointProjector::ParamInit(float s, float m, uint32_t type, sAWBLEDCalibration const* cal,
                                             sDualLEDsWhitePointProjectionConfig const* custom) {
  // A type with neither a built-in configuration nor a custom one leaves the earlier choice in
  // place; the constructor's default means there is one from the start.
  if (C const* builtIn = BuiltIn(type))
    config = builtIn;
  else if (type >= 9 && type <= 11 && custom)
    config = custom;
  scale = s, mix = m;
  // A mix above 1 counts as 1 for the ellipse, while the member keeps the value as given.
  float const t = m < 1 ? m : 1;
  float poly[6];
  for (unsigned p = 0; p < 6; ++p) {
    float v = 0;
    // Evaluated from the highest power down: the first coefficient ends up multiplied by t to the
    // fifth, the last is the constant.
    for (unsigned k = 0; k < 6; ++k) v = v * t + config->v[C::kPoly + 6 * p + k];
    poly[p] = v;
  }
  centreX = poly[0], centreY = poly[1], a = poly[2], b = poly[3], cosine = poly[4], sine = poly[5];
  // Returning from here on leaves the ellipse of the configuration in force.
  if (!cal || !cal->valid) return;
  // The module's LEDs: a calibration without positive values is not used.
  for (float c : cal->c)
    if (!(c > 0 && c < 1e6f)) return;
  // The second colour is (c[2], 1, c[3]) divided by c[2]. The common factor drops out in the
  // chromaticity, so both LEDs are compared on equal terms.
  float const first[3] = {cal->c[0], 1, cal->c[1]}, second[3] = {1, 1 / cal->c[2], cal->c[3] / cal->c[2]};
  float xyz[3], x1, y1, x2, y2;
  Mul(config->v + C::kA, first, xyz);
  if (!Chromaticity(xyz, &x1, &y1)) return;
  Mul(config->v + C::kA, second, xyz);
  if (!Chromaticity(xyz, &x2, &y2)) return;
  // A mix of 0 puts the centre at the first LED's white point, 1 at the second's, and values
  // between on the line joining them.
  centreX = (1 - t) * x1 + t * x2, centreY = (1 - t) * y1 + t * y2;
  // A measured centre allows a smaller ellipse, a quarter of the size but at least 0.01. The
  // built-in axes 0.004644 and 0.01799 both fall under that limit, so they become a circle 0.01
  // across.
  a = a / 4 > 0.01f ? a / 4 : 0.01f;
  b = b / 4 > 0.01f ? b / 4 : 0.01f;
}

// Converts the gains to chromaticity, moves that point into the LED ellipse, derives a flash
// weight from light ratios and distance, and blends gains and matrix by it. gainR, gainB and ccm
// are both input and output, and the gains must not be zero.
void CDualLEDsWhitePointProjector::WhitePointProject(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5,
                                                     uint32_t w6, float* gainR, float* gainB, float* ledGainR,
                                                     float* ledGainB, float ccm[9], float* weight) const {
  float const* A = config->v + C::kA;
  float const* B = config->v + C::kB;
  // The gains are G/R and G/B, so their inverses are the raw colour with green at 1.
  float const raw[3] = {1 / *gainR, 1, 1 / *gainB};
  float xyz[3], x = 0, y = 0;
  Mul(A, raw, xyz);
  Chromaticity(xyz, &x, &y);
  float const Y = xyz[1];
  float const dx = x - centreX, dy = y - centreY;
  // Turns the offset from the centre into the ellipse's own axes, where the test and the nearest
  // point are simple. The turn is undone after the projection.
  float p = cosine * dx - sine * dy, r = sine * dx + cosine * dy;
  // An ellipse with a zero axis is a segment: every point is brought onto it.
  if (a == 0 || b == 0 || 4 * ((p / a) * (p / a) + (r / b) * (r / b)) > 1) {
    // Looks for the nearest point on a twelve-sided outline scaled by a and b, edge by edge. Since
    // the outline has radius 0.5, a and b act as full axis lengths, which is also why the test
    // above has the factor 4. A point already inside stays where it is and has distance 0.
    float best = INFINITY, bp = p, br = r;
    for (unsigned e = 0; e < 12; ++e) {
      float const x0 = a * kPolygon[e][0], y0 = b * kPolygon[e][1];
      float const ex = a * kPolygon[e + 1][0] - x0, ey = b * kPolygon[e + 1][1] - y0;
      float const len = ex * ex + ey * ey;
      // Holds the foot of the perpendicular to the edge itself; an edge without length counts as
      // its first point.
      float const f = len > 0 ? static_cast<float>(awb::Clamp(((p - x0) * ex + (r - y0) * ey) / len, 0, 1)) : 0;
      float const qx = x0 + f * ex, qy = y0 + f * ey;
      float const d = (p - qx) * (p - qx) + (r - qy) * (r - qy);
      if (d < best) best = d, bp = qx, br = qy;
    }
    p = bp, r = br;
  }
  float const xp = sine * r + centreX + cosine * p, yp = cosine * r + centreY - sine * p;
  // The larger value is the denominator, so the ratio stays at 1 or below: 50 against 200 gives
  // 0.25. Zero inputs are raised to 1 first.
  float q = Ratio(w1 > 1 ? w1 : 1, w1 > w4 ? w1 : w4);
  if (config->allRatios) {
    // The values 0 and 1 are replaced by 0.2 and 0.4, so the third ratio does not become zero.
    float const k3 = w3 == 0 ? 0.2f : w3 == 1 ? 0.4f : static_cast<float>(w3);
    float const q2 = Ratio(w2 > 1 ? w2 : 1, w2 > w5 ? w2 : w5);
    float const q3 = k3 / static_cast<float>((w3 > w6 ? w3 : w6) ? (w3 > w6 ? w3 : w6) : 1);
    // The smallest of the three ratios decides.
    q = q < q2 ? q : q2;
    q = q < q3 ? q : q3;
  }
  // The distance stays squared, so the distance curve's points are squares too: 0.0018 is a
  // chromaticity step of about 0.042.
  float const dist2 = (x - xp) * (x - xp) + (y - yp) * (y - yp);
  // For the classic curves, ratio 0.5 and squared distance 0.0018 give 0.5 * 0.5 = 0.25, times the
  // scale.
  float const w = scale * std::pow(Curve(config->v + C::kDistance, dist2), Curve(config->v + C::kExponent, q)) *
                  Curve(config->v + C::kRatio, q);
  *weight = w;
  GainsOf(B, xp, yp, Y, ledGainR, ledGainB);
  if (config->blendCCM) {
    // The LED matrix replaces at most 40 % of the current one, even when the weight for the gains
    // is higher.
    float const alpha = w < 0.4f ? w : 0.4f;
    float const ix = xp != 0 ? 1 / xp : 1, iy = yp != 0 ? 1 / yp : 1;
    float L[6];
    for (unsigned k = 0; k < 6; ++k) {
      float const* t = config->v + C::kTerms + 5 * k;
      L[k] = t[0] + t[1] * ix + t[2] * xp + t[3] * iy + t[4] * yp;
    }
    // The third coefficient of each row is derived so that the row sums to 1, which leaves equal
    // red, green and blue unchanged.
    float const led[9] = {L[0], L[1], 1 - L[0] - L[1], L[2], 1 - L[2] - L[3], L[3], 1 - L[4] - L[5], L[4], L[5]};
    for (unsigned i = 0; i < 9; ++i) ccm[i] = (1 - alpha) * ccm[i] + alpha * led[i];
  }
  // The white point itself moves from the estimate toward the projected point by the weight, and
  // the gains follow from the result.
  float const xb = (1 - w) * x + w * xp, yb = (1 - w) * y + w * yp;
  GainsOf(B, xb, yb, Y, gainR, gainB);
}

// --- the engine ----------------------------------------------------------------------

void CAWBAFEWendo::SetFlashProjectionConfig(uint8_t const* record) {
  // A null record leaves the earlier configuration and its flag as they are.
  if (!record) return;
  sAWBFlashProjectionRecord::Convert(record, &mFlashProjectionConfig);
  mFlashConfigSet = 1;
}

// The calibration comes by value, so scaling it below does not change the caller's copy.
void CAWBAFEWendo::ProjectFlashWP(float scale, float mix, uint32_t type, sAWBLEDCalibration calibration) {
  float ccm[9];
  for (unsigned i = 0; i < 9; ++i) ccm[i] = mCCM[i] / 4096.0f;
  if (calibration.valid) {
    // The module's white points in this sensor's calibration.
    unsigned const word[4] = {2, 3, 0, 1};
    // Divides each LED value by the matching sensor calibration word, where 16384 is 1.0. A word
    // of 0 leaves the value as it came.
    for (unsigned k = 0; k < 4; ++k)
      calibration.c[k] = mSensorCalBias[word[k]] ? calibration.c[k] * 16384 / mSensorCalBias[word[k]] : calibration.c[k];
  }
  mFlashProjector.ParamInit(scale, mix, type, &calibration, mFlashConfigSet ? &mFlashProjectionConfig : nullptr);
  // The gains as ratios G/R and G/B (the engine's green is 4096).
  float gR = mWBGain[0] / 4096.0f, gB = mWBGain[2] / 4096.0f;
  // These starting values stay in use if the projected point has no gains, since GainsOf then
  // writes nothing.
  float ledR = 1, ledB = 1, weight = 0;
  mFlashProjector.WhitePointProject(mFlashParam[0], mFlashParam[1], mFlashParam[2], mSceneLux[0], mSceneLux[1],
                                    mSceneLux[2], &gR, &gB, &ledR, &ledB, ccm, &weight);
  mFlashWeight = weight;
  // For a matched frame the gains and the matrix stay as they are, but the weight and the LED
  // gains are still updated.
  if (!mFlashFrameMatched) {
    mWBGain[0] = awb::Gain(gR, 2048), mWBGain[1] = 4096, mWBGain[2] = awb::Gain(gB, 2048);
    for (unsigned i = 0; i < 9; ++i) {
      // Back to fixed point with an upper limit of 16383, just under 4.0.
      double const v = awb::Round(ccm[i] * 4096.0);
      mCCM[i] = v > 16383 ? 16383 : static_cast<int32_t>(awb::Clamp(v, -2147483648.0, 16383));
    }
  }
  mLEDWPGain[0] = awb::Gain(ledR, 2048), mLEDWPGain[1] = 4096, mLEDWPGain[2] = awb::Gain(ledB, 2048);
  if (type == kAWBFlashLEDDisplay) stable = 1;
}
