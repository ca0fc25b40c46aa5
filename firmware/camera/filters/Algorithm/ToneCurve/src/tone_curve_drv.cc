/*
 * Turns per-frame RGB histograms into a 256-entry tone curve that moves gradually from one frame
 * to the next. BuildHistogram comes first and smooths two cumulative histograms. Process then
 * picks five parameters from lux tables or manual values, derives a black point, a scale and two
 * end slopes as the target, and steps the applied state towards it. A cubic drawn from that state
 * is resampled through a fixed gamma table, and the getters hand out the result. bFirstFrame links
 * the two stages: while it is set, histograms are taken unsmoothed and the target is applied in
 * one step.
 */
#include "camera/tone_curve_drv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Both limits use units in which 2^24 is full scale: 256 bins x 256 positions per bin x a Q8
// weight.
constexpr int64_t kLowCap = 94372;      // the low end never above this (2^-24 of full scale)
// Lying above kLowCap, this keeps high greater than low whatever the histogram holds.
constexpr int64_t kHighFloor = 10568984;  // the high end never below this

struct sGammaTable {
  uint16_t v[257];
  sGammaTable() {
    for (int k = 0; k <= 256; ++k) {
      double const l = k / 256.0;
      double const e = l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
      // 65280 is 255 x 256, so an entry reads as a bin number in its high byte and a fraction in
      // its low byte, and the last entry lands exactly on bin 255.
      v[k] = static_cast<uint16_t>(std::floor(e * 65280.0 + 0.5));
    }
  }
};

sGammaTable const& Gamma() {
  static sGammaTable const t;
  return t;
}

int16_t Sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// A table row: count; lux nodes; values.
struct sRow {
  uint16_t count;
  uint16_t lux[4];
  int16_t value[4];
};

// Clears the whole table first, so nodes beyond the row's count read as 0 and not as leftovers
// from an earlier mode.
void TableSet(sToneCurveLuxAdapationTable* t, sRow const& r) {
  *t = sToneCurveLuxAdapationTable{};
  t->count = r.count;
  for (int i = 0; i < r.count && i < 4; ++i) t->lux[i] = r.lux[i], t->value[i] = r.value[i];
}

}  // namespace

uint16_t const* CToneCurveDrv::BaseGamma() { return Gamma().v; }

CToneCurveDrv::CToneCurveDrv(char const* name, CObject* parent) : CObject(name, parent) { Reset(); }

// Setting bFirstFrame makes the next frame replace the smoothed histograms and jump to its target,
// so nothing from before the reset blends in.
void CToneCurveDrv::Defaults(int16_t const c[5], int16_t const m[5]) {
  std::memcpy(cur, c, sizeof cur);
  std::memcpy(manual, m, sizeof manual);
  bFirstFrame = true;
  bTransition = false;
}

// Unlike Initialize, this also drops the biases, manual control and the lux scale choice;
// Initialize leaves those three as the caller set them.
void CToneCurveDrv::Reset() {
  int16_t const c[5] = {12, 160, 192, 260, 72};
  Defaults(c, c);
  TableSet(&tables[0], {3, {0, 160, 256}, {0, 12, 16}});
  TableSet(&tables[1], {3, {0, 160, 256}, {128, 80, 80}});
  TableSet(&tables[2], {2, {0, 256}, {192, 192}});
  TableSet(&tables[3], {2, {0, 256}, {260, 260}});
  TableSet(&tables[4], {3, {0, 160, 256}, {128, 72, 72}});
  for (auto& b : biases) b = sToneCurveLuxAdapationTableBias{};
  bManualControl = false;
  mLuxScale = kLuxScaleLog2;
}

void CToneCurveDrv::Initialize(int mode) {
  if (mode == 1) {
    int16_t const c[5] = {12, 160, 192, 260, 72};
    Defaults(c, c);
    // The fourth white-weight node repeats the third: the table holds no
    // stale value above lux 160.
    TableSet(&tables[0], {4, {0, 64, 160, 256}, {0, 6, 12, 12}});
    TableSet(&tables[1], {4, {0, 64, 160, 256}, {255, 224, 128, 128}});
    TableSet(&tables[2], {2, {0, 256}, {192, 192}});
    TableSet(&tables[3], {2, {0, 256}, {260, 260}});
    TableSet(&tables[4], {3, {0, 160, 256}, {112, 88, 72}});
    return;
  }
  // Every mode other than 1 ends up here.
  int16_t const c[5] = {12, 160, 256, 260, 96};
  Defaults(c, c);
  TableSet(&tables[0], {3, {0, 160, 256}, {6, 12, 12}});
  TableSet(&tables[1], {3, {0, 160, 256}, {80, 112, 128}});
  TableSet(&tables[2], {2, {0, 256}, {256, 256}});
  TableSet(&tables[3], {2, {0, 256}, {260, 260}});
  TableSet(&tables[4], {3, {0, 160, 256}, {128, 112, 96}});
}

// With rawOnly just the per-bin sums change, and the smoothed histograms keep their values. The
// sums are 32-bit, so cumulative counts must stay below 2^28 for the weighted sum of 16 parts to
// fit.
void CToneCurveDrv::BuildHistogram(sRGBHistStats const* h, eHistSelSrc src, bool rawOnly) {
  if (!h) return;
  uint32_t a = 0, b = 0;
  for (int i = 0; i < 256; ++i) {
    uint32_t const rgb = h->red[i] + h->green[i] + h->blue[i];
    mRawHist[i] = rgb;
    if (rawOnly) continue;
    a += rgb;
    // The RGGB source counts green twice: 160 pixels in each colour add 640 here but 480 to the
    // other total.
    b += src == kHistSelRGGB ? rgb + h->green[i] : h->luma[i];
    if (bFirstFrame) {
      mCumHist[i] = a;
      mCumHistLuma[i] = b;
    } else {
      // The new frame weighs 5/16 and the history 11/16: 96 after 480 gives (480 + 5280 + 4) >> 4
      // = 360. Both inputs rise with i, so the result does too, which the percentile search relies
      // on.
      mCumHist[i] = (5 * a + 11 * mCumHist[i] + 4) >> 4;
      mCumHistLuma[i] = (5 * b + 11 * mCumHistLuma[i] + 4) >> 4;
    }
  }
}

// Returns log2 in 4.4 fixed point. The ratio num / den is squared repeatedly; each time it reaches
// 2, the next fraction bit is 1 and the ratio is halved. For x = 3 the five bits are 10010,
// rounded to 9 sixteenths, giving 0x19 or 1.5625 against a true 1.585. x must not exceed 65535, or
// x * x overflows.
uint16_t CToneCurveDrv::EstimateLog2(unsigned int x) {
  if (x < 2) return 0;
  unsigned n = 31u - static_cast<unsigned>(__builtin_clz(x));
  uint32_t num = x * x, den = 1u << (2 * n % 32);
  if (2 * n >= 32) den = 0;
  unsigned f = 0;
  for (int bit = 0; bit < 4; ++bit) {
    unsigned const one = num >= 2 * den;
    if (one) den *= 2;
    f = f << 1 | one;
    // Here num is below 2 x den, so these shifts keep both squares within 32 bits at the cost of
    // low bits of the ratio.
    if (den >= (1u << 24)) {
      num >>= 16, den >>= 16;
    } else if (den >= (1u << 16)) {
      num >>= 12, den >>= 12;
    }
    num *= num;
    den *= den;
  }
  unsigned const f5 = f << 1 | (num >= 2 * den ? 1u : 0u);
  // The fraction saturates and never carries into the integer part: 255 gives 0x7F, not 0x80.
  return static_cast<uint16_t>(std::min(n, 15u) << 4 | std::min((f5 + 1) >> 1, 15u));
}

// Piecewise linear lookup, flat beyond both ends; the lux nodes must be in rising order. Bias
// modes 1 and 2 alter the lux before the lookup, 3 and 4 the value after it. A null bias acts as
// mode 0, and a null or empty table gives 0.
int16_t CToneCurveDrv::LuxAdaptation(sToneCurveLuxAdapationTable const* t, sToneCurveLuxAdapationTableBias const* b,
                                     unsigned short luxIn) {
  if (!t || t->count == 0) return 0;
  int const count = std::min<int>(t->count, sToneCurveLuxAdapationTable::kMaxNodes);
  int64_t lux = luxIn;
  uint32_t const mode = b ? b->mode : 0;
  if (mode == 2) lux = (int64_t{b->value} * lux) >> 8;
  if (mode == 1) lux = std::clamp<int64_t>(int64_t{static_cast<int16_t>(b->value)} + lux, 0, 65535);
  uint16_t const l = static_cast<uint16_t>(lux);
  int64_t r;
  if (l <= t->lux[0]) {
    r = t->value[0];
  } else if (l >= t->lux[count - 1]) {
    r = t->value[count - 1];
  } else {
    int k = 1;
    while (k < count - 1 && t->lux[k] < l) ++k;
    int64_t const span = int64_t{t->lux[k]} - t->lux[k - 1];
    // l lies above node k - 1 and at or below node k. Division truncates towards 0: nodes 0 and
    // 160 with values 0 and 12 give 12 x 128 / 160 = 9 at lux 128.
    r = span == 0 ? 0
                  : (int64_t{t->value[k - 1]} * (t->lux[k] - l) + int64_t{t->value[k]} * (l - t->lux[k - 1])) / span;
  }
  if (mode == 3) r = std::clamp<int64_t>(r + static_cast<int16_t>(b->value), -32768, 32767);
  if (mode == 4) r = static_cast<int16_t>(static_cast<uint16_t>((int64_t{b->value} * r) >> 8));
  return static_cast<int16_t>(r);
}

int CToneCurveDrv::Process(unsigned short luxIn, unsigned short gain) {
  std::memcpy(mBaseGamma, Gamma().v, sizeof mBaseGamma);
  // 1. Parameters.
  int16_t blackLevel, whiteWeight, linWhite, maxAdj, linBlack;
  if (bManualControl) {
    std::memcpy(cur, manual, sizeof cur);
  } else {
    // On the log scale a lux of 1024 becomes 160, the middle node of several default tables.
    unsigned short const lux = mLuxScale == kLuxScaleLog2 ? EstimateLog2(luxIn) : luxIn;
    // A gain of 0 carries no bias: no correction.
    int const g = gain ? static_cast<int>(4.0f * std::log2(static_cast<float>(gain) / 256.0f) + 0.5f) : 0;
    // Gain is Q8 and each doubling takes 4 off the level: 256 subtracts 0, 512 subtracts 4. The
    // floor of 0 applies only here, not to manual values.
    cur[0] = static_cast<int16_t>(std::max(0, LuxAdaptation(&tables[0], &biases[0], lux) - g));
    for (int p = 1; p < static_cast<int>(TONE_CURVE_PARAM_COUNT); ++p) cur[p] = LuxAdaptation(&tables[p], &biases[p], lux);
  }
  blackLevel = cur[0], whiteWeight = cur[1], linWhite = cur[2], maxAdj = cur[3], linBlack = cur[4];

  // 2. Percentiles of the smoothed cumulative histogram, in 1/256 bin.
  auto position = [&](int from, uint64_t goal, int* bin) {
    // Finds the first bin whose cumulative count reaches the goal, then interpolates inside it.
    // With 100 counts in bin 0 and a goal of 1, the position is 256 x 1 / 100 = 2.
    int i = from;
    while (i < 255 && mCumHist[i] < goal) ++i;
    *bin = i;
    uint64_t const p = i ? mCumHist[i - 1] : 0;
    // An empty bin, or a goal already passed before the starting bin, gives a fraction of 0 and no
    // division by zero.
    uint64_t const span = mCumHist[i] > p ? mCumHist[i] - p : 0;
    int64_t const frac = span && goal > p ? static_cast<int64_t>(256 * (goal - p) / span) : 0;
    return 256 * int64_t{i} + frac;
  };
  uint64_t const total = mCumHist[255];
  int lowBin = 0, highBin = 0;
  int64_t const lowPos = position(0, (total + 511) >> 10, &lowBin);
  // Starting from lowBin keeps the high percentile from landing in an earlier bin than the low
  // one. For 1536 counts the goals are 1 and 1536 - 22 = 1514.
  int64_t const highPos = position(lowBin, total - ((15 * total) >> 10), &highBin);
  int64_t low = std::min<int64_t>(lowPos * blackLevel, kLowCap);
  // White weight blends the measured percentile with fixed full scale; at 256 the histogram no
  // longer matters.
  int64_t high = std::max<int64_t>((256 - int64_t{whiteWeight}) * highPos + int64_t{whiteWeight} * 65536, kHighFloor);
  lastLow = low, lastHigh = high;

  // 3. Slopes from the second cumulative histogram. Manual parameters may
  // put the low end below 0: the bins stay inside the histogram.
  int64_t const m = low + (((high - low) * 23) >> 7);
  auto bin = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 255)); };
  // The four bins sit about a factor of 8 apart around m. With low 0 and high at its floor, m is
  // 1899114 and i2, i1, i3, i4 are 1, 10, 82 and 255.
  int const i1 = bin((90 * m + 0x7FFFFF) >> 24), i2 = bin((11 * m + 0x7FFFFF) >> 24);
  int const i3 = bin((45 * m + 0x7FFFF) >> 20), i4 = bin((45 * m + 0xFFFF) >> 17);
  uint64_t const n = mCumHistLuma[255];
  uint32_t const* c = mCumHistLuma;
  // Q8 share of all counts lying above bin lo, up to and including bin hi.
  auto share = [&](int hi, int lo) -> int16_t {
    if (!n) return 0;
    uint64_t const d = c[hi] >= c[lo] ? c[hi] - c[lo] : 0;
    return static_cast<int16_t>(static_cast<uint32_t>(256 * d / n));
  };
  int16_t const dA = share(i3, i1), dB = share(i1, i2), dC = share(i4, i3);
  int const startDiff = static_cast<int16_t>(307 - dA - dB), endDiff = static_cast<int16_t>(307 - dA - dC);
  // The more counts around the middle, the smaller the difference and the flatter the end.
  // Linearity pulls the slope towards 256, a slope of 1: with a difference of 307 and linearity 96
  // the result is 287.
  target.slope0 = static_cast<int16_t>(std::clamp(((256 - linBlack) * startDiff + 256 * linBlack) >> 8, 25, 307));
  target.slope1 = static_cast<int16_t>(std::clamp(((256 - linWhite) * endDiff + 256 * linWhite) >> 8, 25, 307));

  // 4. End points in the gamma domain.
  auto gammaPoint = [](int64_t v) {
    // Manual parameters can make low negative, and pow of a negative base with this exponent would
    // be NaN.
    float const x = static_cast<float>(std::max<int64_t>(v, 0) / 4096) / 4096.0f;
    return static_cast<int>(4096.0f * std::pow(x, 0.45454544f) + 0.5f);
  };
  int const lowG = gammaPoint(low), highG = gammaPoint(high);
  target.black = static_cast<int16_t>((lowG + 7) >> 4);
  // Q8 factor that stretches the low-to-high range over the full 4096; a range that is already
  // full gives 256.
  target.scale = highG == lowG ? 0 : static_cast<int16_t>(0x100000 / (highG - lowG));

  // 5. Change test.
  bool const changed = bFirstFrame || std::abs(target.black - state.black) > 6 ||
                       std::abs(target.slope0 - state.slope0) > 6 || std::abs(target.slope1 - state.slope1) > 6 ||
                       262 * int{target.scale} < 256 * int{state.scale} ||
                       262 * int{state.scale} < 256 * int{target.scale};
  // The comparison is with the applied state, not the previous frame, so a slow drift adds up
  // until it crosses a threshold. At an applied scale of 256, targets 251 to 262 count as
  // unchanged. The old curve stays in mOutCurve, while host reports the new target.
  if (!bTransition && !changed) {
    host = target;
    hostBlackInUse = blackLevel;
    hostUpdated = 0;
    return 0;
  }
  // Kept because the flag is recomputed below: the frame that completes a transition must still
  // report an update, even if its remaining step is under the threshold.
  bool const wasInTransition = bTransition;
  bTransition = false;
  sToneCurveState next = target;
  if (!bFirstFrame) {
    auto step = [](int from, int to, int limit) { return static_cast<int16_t>(std::clamp(to, from - limit, from + limit)); };
    next.slope0 = step(state.slope0, target.slope0, 4);
    next.slope1 = step(state.slope1, target.slope1, 4);
    next.black = step(state.black, target.black, 2);
    int64_t const applied = state.scale;
    // Q8 ratio, bounded by maxAdj / 256 upwards and its inverse downwards. With 260 and an applied
    // scale of 256, one frame reaches at most 260 or at least 252.
    int64_t const ratio = applied ? (int64_t{target.scale} << 8) / applied : 0;
    if (ratio > maxAdj)
      next.scale = Sat16((int64_t{maxAdj} * applied) >> 8);
    else if (ratio * maxAdj < 65536)
      next.scale = maxAdj ? Sat16((applied << 8) / maxAdj) : 0;
    else
      next.scale = target.scale;
    if (next.slope0 != target.slope0 || next.slope1 != target.slope1 || next.black != target.black ||
        next.scale != target.scale)
      bTransition = true;
  }
  state = next;

  // 6. The cubic in the histogram's bin domain.
  int64_t const s0 = state.slope0, t = int64_t{state.slope0} + state.slope1 - 512;
  for (int i = 0; i < 256; ++i) {
    int64_t x = (int64_t{i} * state.scale + 128) / 255 - state.black;
    if (x < 0) x = 0;
    // Jumping to 256 lands on the cubic's exact end point, where v >> 8 is 65536 and the clamp
    // below brings it to 65535.
    if (x > 255) x = 256;
    int64_t const v = ((((s0 << 16) | 127) + (x * t + 256 * (256 - s0 - t)) * x) >> 8) * x + 127;
    mCurve[i] = static_cast<uint16_t>(std::clamp<int64_t>(v >> 8, 0, 65535));
  }
  // 7. Resampled through the base gamma table.
  for (int k = 0; k < 256; ++k) {
    // Entry 1 is 1148 = 4 x 256 + 124, so it mixes bin 4 with weight 132 and bin 5 with weight
    // 124.
    unsigned const g = mBaseGamma[k], at = std::min(g >> 8, 255u), f = g & 255;
    uint32_t const a = mCurve[at];
    uint32_t v = a * 256;
    if (f && at < 255 && mCurve[at + 1] != a) v = (256 - f) * a + f * mCurve[at + 1];
    mOutCurve[k] = static_cast<uint16_t>(std::min<uint32_t>((v + 128) >> 8, 65535));
  }
  // The first frame always counts as changed, so it cannot leave by the early return with this
  // flag still set.
  bFirstFrame = false;
  host = state;
  hostBlackInUse = blackLevel;
  hostUpdated = changed || wasInTransition;
  return 1;
}

void CToneCurveDrv::GetMetaData(sToneCurveMetaData* out) const {
  if (!out) return;
  std::memcpy(out->curve, mOutCurve, sizeof out->curve);
  out->terminator = 0xFFFF;
}

// The state fields are a snapshot from the last Process, but the last four come from cur, so a
// SetCurveParam call in between shows up in them and not in blackInUse.
void CToneCurveDrv::GetHostMetaData(sCIspMetaDataSharedToneCurve* out) const {
  if (!out) return;
  out->updated = hostUpdated;
  out->blackInUse = static_cast<uint16_t>(hostBlackInUse);
  out->black = static_cast<uint16_t>(host.black);
  out->scale = host.scale;
  out->slope0 = static_cast<uint16_t>(host.slope0);
  out->slope1 = static_cast<uint16_t>(host.slope1);
  out->whiteWeight = static_cast<uint16_t>(cur[TONE_CURVE_PARAM_WHITEWEIGHT]);
  out->linearityWhite = static_cast<uint16_t>(cur[TONE_CURVE_PARAM_LINEARITYWHITE]);
  out->maxAdjustment = static_cast<uint16_t>(cur[TONE_CURVE_PARAM_MAXADJUSTMENT]);
  out->linearityBlack = static_cast<uint16_t>(cur[TONE_CURVE_PARAM_LINEARITYBLACK]);
}

// Writing cur as well lets GetCurveParam return the new values at once. Without manual control,
// the next Process overwrites cur from the tables.
void CToneCurveDrv::SetCurveParam(int16_t const p[TONE_CURVE_PARAM_COUNT]) {
  std::memcpy(manual, p, sizeof manual);
  std::memcpy(cur, p, sizeof cur);
}

void CToneCurveDrv::GetCurveParam(int16_t p[TONE_CURVE_PARAM_COUNT]) const { std::memcpy(p, cur, sizeof cur); }

// A refused call leaves the stored table and bias untouched.
bool CToneCurveDrv::SetLuxAdaptationTable(uint32_t index, sToneCurveLuxAdapationTable const& table,
                                          sToneCurveLuxAdapationTableBias const& bias) {
  if (index >= TONE_CURVE_PARAM_COUNT || table.count < 1 || table.count > sToneCurveLuxAdapationTable::kMaxNodes)
    return false;
  tables[index] = table;
  biases[index] = bias;
  return true;
}

bool CToneCurveDrv::GetLuxAdaptationTable(uint32_t index, sToneCurveLuxAdapationTable* table,
                                          sToneCurveLuxAdapationTableBias* bias) const {
  if (index >= TONE_CURVE_PARAM_COUNT) return false;
  if (table) *table = tables[index];
  if (bias) *bias = biases[index];
  return true;
}

// The sum channel comes from the last BuildHistogram, so that must have run on the same h first; a
// raw-only pass is enough.
void CToneCurveDrv::MakeRGBYHistogram(sRGBHistStats const* h, sCIspHistMetaData* out) const {
  if (!h || !out) return;
  out->header = sCIspHistMetaData::kHeader;
  std::memcpy(out->red, h->red, sizeof out->red);
  std::memcpy(out->green, h->green, sizeof out->green);
  std::memcpy(out->blue, h->blue, sizeof out->blue);
  std::memcpy(out->sum, mRawHist, sizeof out->sum);
}

int CToneCurveDrv::Info() const {
  tOutputter out = Outputter();
  int n = CObject::Info();
  n += out("  state.black=%d, state.scale=%d, state.slope0=%d state.slope1=%d\n", state.black, state.scale,
           state.slope0, state.slope1);
  // The order must match the table indices, since p selects both the name and the table.
  static char const* const kNames[5] = {"TONE_CURVE_PARAM_BLACKLEVEL", "TONE_CURVE_PARAM_WHITEWEIGHT",
                                        "TONE_CURVE_PARAM_LINEARITYWHITE", "TONE_CURVE_PARAM_MAXADJUSTMENT",
                                        "TONE_CURVE_PARAM_LINEARITYBLACK"};
  for (int p = 0; p < 5; ++p) {
    n += out("\n");
    int const count = std::min<int>(tables[p].count, sToneCurveLuxAdapationTable::kMaxNodes);
    for (int k = 0; k < count; ++k) n += out("  %s %4d  %8d  %8d\n", kNames[p], k, tables[p].lux[k], tables[p].value[k]);
  }
  return n;
}
