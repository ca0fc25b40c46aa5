// The photometer assist: the boards' modes and tuning records, the curve
// lookup, the ring of samples and the three weights it publishes.
#include "camera/awb_photometer.h"

#include <algorithm>
#include <cmath>

namespace {

using T = sPhotometerTuningTable;

// Turns a ring of eight photometer samples into a daylight weight, a temporal filter weight and a
// change weight, using piecewise linear curves chosen by board. The constructor maps the board to
// a mode and a constant tuning record. Sample writes the current slot, and
// updatePhotometerDetectionOutput then reads the ring, publishes the weights and moves to the next
// slot, so sampling twice without an update overwrites the first sample. Sample does not fill
// level, which the update reads from the same slot. calcTemproalFilterForChromaHist combines the
// published filter weight with light change and histogram movement. The running state lives in the
// caller's sPhotometerAWBMetadata.
constexpr T Curve4(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
  return T{4, {x0, x1, x2, x3}, {y0, y1, y2, y3}};
}

constexpr sPhotometerTuning Default() {
  sPhotometerTuning t{};
  t.taps = 3;
  // Newest sample first. The weights sum to 1, so a tapped value stays on the scale of its samples
  // and can be looked up in the same curves.
  t.w[0] = 0.5f, t.w[1] = 0.25f, t.w[2] = 0.25f;
  t.threshold[0] = 0.05f, t.threshold[1] = 0.05f, t.threshold[2] = 0.5f;
  t.levelFloor = 1, t.flickerFloor = 0.01f, t.strengthCap = 0.95f;
  t.dayF = Curve4(0.2f, 0, 0.35f, 1, 0.7f, 1, 0.8f, 0.25f);
  t.dayA = Curve4(12, 1, 20, 0.8f, 32, 0.1f, 40, 0);
  t.dayL = Curve4(5, 0, 15, 0.05f, 30, 0.8f, 80, 1);
  // dayC and filterC are 1 at each knot, so C leaves both products unchanged until these curves
  // are edited.
  t.dayC = Curve4(50, 1, 60, 1, 65, 1, 80, 1);
  t.filterC = Curve4(30, 1, 40, 1, 60, 1, 65, 1);
  t.filterF = Curve4(0.05f, 1, 0.2f, 0.5f, 0.3f, 0.5f, 0.35f, 1);
  t.filterA = Curve4(20, 0, 30, 0.2f, 60, 0.5f, 100, 1);
  t.filterSpreadF = Curve4(0.01f, 1, 0.1f, 0.5f, 0.15f, 0.1f, 0.2f, 0);
  t.filterSpreadL = Curve4(10, 1, 16, 0.6f, 25, 0.2f, 32, 0.1f);
  t.changeL = Curve4(1, 0, 2, 0.2f, 3, 0.8f, 4, 1);
  t.changeF = Curve4(1, 0, 5, 0.1f, 10, 0.5f, 15, 1);
  return t;
}

constexpr sPhotometerTuning Zorvel() {
  sPhotometerTuning t = Default();
  // The flat curves take flicker out of the decision: dayF is a constant 0.9, filterF and
  // filterSpreadF are neutral, and changeF is zero, which leaves the level ratio alone to drive
  // the change weight.
  t.dayF = T{2, {0, 1}, {0.9f, 0.9f}};
  t.dayA = Curve4(3, 1, 6, 0.8f, 12, 0.1f, 15, 0);
  t.filterF = T{2, {0, 1}, {1, 1}};
  t.filterSpreadF = T{2, {0, 1}, {1, 1}};
  t.changeF = Curve4(1, 0, 5, 0, 10, 0, 15, 0);
  return t;
}

// The photometer's A curves over its wider range (16,384 to 65,536).
constexpr T Widened(T c) {
  // Both are read before the loop because it overwrites the knots. The first knot maps to 16384
  // and the last to 65536, the cap that Sample puts on A. For filterA the knots 20, 30, 60, 100
  // become 16384, 22528, 40960, 65536.
  float const x0 = c.x[0], span = c.x[c.count - 1] - c.x[0];
  for (unsigned i = 0; i < c.count; ++i) c.x[i] = 16384 + (c.x[i] - x0) / span * (65536 - 16384);
  return c;
}

constexpr sPhotometerTuning Varnex() {
  sPhotometerTuning t = Default();
  t.dayA = Widened(t.dayA);
  t.filterA = Widened(t.filterA);
  // Unlike the default curve, this one stays at 1 above 0.3 and does not fall off for strong
  // flicker.
  t.dayF = Curve4(0.2f, 0, 0.25f, 0.5f, 0.3f, 1, 0.5f, 1);
  return t;
}

constexpr sPhotometerTuning _photometerTuningParamsDefault = Default();
constexpr sPhotometerTuning _photometerTuningParamsZorvel = Zorvel();
constexpr sPhotometerTuning _photometerTuningParamsVarnexGundri = Varnex();
// The orange-mask boards take the Gundri boards' curves.
constexpr sPhotometerTuning _photometerTuningParamsVarnexOrangeMask = Varnex();

constexpr sTFChromaHistTuning _tfChromaHistTuningParamsDefault = {
    {4, {1, 2, 3, 4}, {1.05f, 1, 0.95f, 0.9f}},
    {4, {2, 4, 6, 8}, {1.05f, 1, 0.95f, 0.9f}},
    {4, {0.25f, 0.6f, 0.8f, 1}, {0.8f, 0.9f, 1, 1.1f}},
    {4, {0.25f, 0.5f, 0.75f, 1}, {1, 1, 0.75f, 0.5f}},
};

// Slot s - i of the ring.
unsigned Back(unsigned s, unsigned i) { return (s + 8 - i % 8) % 8; }

}  // namespace

// A board not listed gets mode 0, for which the update publishes only zeros.
uint32_t CAWBAFEPhotometerAssist::ModeOf(uint32_t board) {
  if (board == 172 || board == 173 || board == 175) return 4;
  if (board >= 194 && board <= 196) return 2;
  if (board == 174) return 1;
  if (board >= 80 && board <= 83) return 3;
  return 0;
}

CAWBAFEPhotometerAssist::CAWBAFEPhotometerAssist(uint32_t board)
    : mode(ModeOf(board)), tfTuning(&_tfChromaHistTuningParamsDefault) {
  // Modes 0 and 2 share the default record, but mode 2 does compute weights. The records are
  // constants with static storage, so the pointer stays valid for the object's life.
  tuning = mode == 1   ? &_photometerTuningParamsZorvel
           : mode == 3 ? &_photometerTuningParamsVarnexGundri
           : mode == 4 ? &_photometerTuningParamsVarnexOrangeMask
                       : &_photometerTuningParamsDefault;
}

// Linear interpolation, held flat beyond the end knots, which must ascend. A null table or a count
// outside 1 to 4 gives 0. With the default dayA, v = 26 lies halfway between knots 20 (0.8) and 32
// (0.1) and gives 0.45.
float CAWBAFEPhotometerAssist::calculateWeightFromTuningTable(sPhotometerTuningTable const* t, float v) {
  if (!t || t->count < 1 || t->count > 4) return 0;
  unsigned const last = t->count - 1;
  // The negated comparison also catches NaN, which is then treated as the first knot.
  if (!(v >= t->x[0])) v = t->x[0];
  if (v > t->x[last]) v = t->x[last];
  unsigned j = 1;
  while (j < last && !(t->x[j] > v)) ++j;
  // A single-knot table has to leave here, since the lines below would read a second knot.
  if (last == 0) return t->y[0];
  float const d = t->x[j] - t->x[j - 1];
  float const f = d != 0 ? (v - t->x[j - 1]) / d : 1;
  return f * t->y[j] + (1 - f) * t->y[j - 1];
}

void CAWBAFEPhotometerAssist::Sample(sPhotometerAWBMetadata* p, uint32_t status, float flicker, uint32_t a, uint32_t b,
                                     uint32_t c) {
  unsigned const s = p->slot & 7;
  p->A[s] = a < 65536 ? static_cast<float>(a) : 65536.0f;
  p->F[s] = flicker;
  p->B[s] = b / 256.0f;
  p->C[s] = static_cast<float>(c);
  // Signed votes for the tapped sum in mode 1: status 3 counts for daylight, status 1 counts half
  // as much against it, others are neutral.
  p->status[s] = status == 3 ? 1.0f : status == 1 ? -0.5f : 0.0f;
  p->active = 1;
}

void CAWBAFEPhotometerAssist::updatePhotometerDetectionOutput(sPhotometerAWBMetadata* p) const {
  // Returns before count and slot advance, so in this mode each sample lands in the same slot and
  // active stays set.
  if (mode == 0) {
    p->daylightProb = p->daylightProbTF = p->change = 0;
    return;
  }
  sPhotometerTuning const& t = *tuning;
  auto W = calculateWeightFromTuningTable;
  if (p->count < 8) ++p->count;
  unsigned const k = p->count, s = p->slot & 7;
  float F, A, L, C;
  // The first two updates address slots 0 and 1 directly, so a fresh ring has to start with count
  // and slot both 0.
  if (k == 1) {
    A = p->A[0], F = p->F[0], L = p->level[0], C = p->C[0];
  } else if (k == 2) {
    L = p->level[1], A = p->A[1], F = (p->F[0] + p->F[1]) * 0.5f;
    // The first sample's level, A and C are replaced by the second's, which removes them from this
    // and later means and spreads. F keeps both samples.
    p->level[0] = p->level[1], p->A[0] = p->A[1], p->C[0] = p->C[1];
    C = 0;  // the second sample's C is not used
  } else {
    unsigned const n = t.taps < 3 ? t.taps : 3;
    F = A = L = C = 0;
    for (unsigned i = 0; i < n; ++i) {
      unsigned const j = Back(s, i);
      F += t.w[i] * p->F[j], A += t.w[i] * p->A[j], L += t.w[i] * p->level[j], C += t.w[i] * p->C[j];
    }
  }
  // Mean and spread over the k newest samples.
  float sum[4] = {}, sq[4] = {};
  for (unsigned i = 0; i < k; ++i) {
    unsigned const j = Back(s, i);
    float const v[4] = {p->F[j], p->A[j], static_cast<float>(p->level[j]), p->C[j]};
    for (unsigned q = 0; q < 4; ++q) sum[q] += v[q], sq[q] += v[q] * v[q];
  }
  float mean[4], spread[4];
  for (unsigned q = 0; q < 4; ++q) {
    mean[q] = sum[q] / k;
    // Rounding can push this difference slightly below zero for near-constant samples, hence the
    // test before the square root.
    float const var = sq[q] / k - mean[q] * mean[q];
    spread[q] = var > 0 ? std::sqrt(var) : 0;
  }
  // The very first published weight rests on flicker alone. After that the four factors multiply,
  // so a zero from one curve vetoes daylight.
  float const d = k == 1 && !p->published ? W(&t.dayF, F)
                                          : W(&t.dayA, A) * W(&t.dayL, L) * W(&t.dayF, F) * W(&t.dayC, C);
  float f = 0, c = 0;
  if (k >= 3) {
    f = W(&t.filterA, A) * W(&t.filterSpreadL, spread[2]) * W(&t.filterF, F) * W(&t.filterSpreadF, spread[0]) *
        W(&t.filterC, C);
    unsigned const prev = Back(s, 1);
    // The floors keep the ratios below from dividing by zero and from exploding at tiny readings.
    // Larger over smaller treats a rise and a fall alike: with steady flicker and default tuning,
    // a level going from 10 to 30 gives 0.8, while 10 to 20 gives 0.2, which the threshold below
    // turns into 0.
    float const L1 = std::fmax(t.levelFloor, p->level[s]), L2 = std::fmax(t.levelFloor, p->level[prev]);
    float const F1 = std::fmax(t.flickerFloor, p->F[s]), F2 = std::fmax(t.flickerFloor, p->F[prev]);
    float const rL = std::fmax(L1, L2) / std::fmin(L1, L2), rF = std::fmax(F1, F2) / std::fmin(F1, F2);
    c = std::fmax(W(&t.changeL, rL), W(&t.changeF, rF));
  }
  if (!p->published) {
    p->daylightProb = d, p->daylightProbTF = f, p->published = 1;
  } else {
    // Equal parts new and previous value. The thresholds are applied to the stored result, so a
    // fading weight reaches exactly 0: 0.08 followed by a zero input gives 0.04, which is cut at
    // 0.05.
    p->daylightProb = 0.5f * d + 0.5f * p->daylightProb;
    p->daylightProbTF = 0.5f * f + 0.5f * p->daylightProbTF;
  }
  p->change = c;
  if (p->daylightProb < t.threshold[0]) p->daylightProb = 0;
  if (p->daylightProbTF < t.threshold[1]) p->daylightProbTF = 0;
  if (p->change < t.threshold[2]) p->change = 0;
  float const tapped[4] = {F, A, L, C};
  float* stat[4] = {p->statF, p->statA, p->statL, p->statC};
  for (unsigned q = 0; q < 4; ++q) stat[q][0] = tapped[q], stat[q][1] = mean[q], stat[q][2] = spread[q];
  if (mode == 1) {
    // With statuses 3, 3, 1 from newest to oldest, e = 0.5 + 0.25 - 0.125 = 0.625. A negative sum,
    // or fewer samples than taps, forces the weight to 0. The scaled weight is stored and so
    // enters the next update's smoothing.
    float e = 0;
    if (k >= t.taps)
      for (unsigned i = 0; i < t.taps && i < 3; ++i) e += t.w[i] * p->status[Back(s, i)];
    p->daylightProb = (e > 0 ? e : 0) * p->daylightProb;
  }
  p->active = 0;
  p->slot = static_cast<uint8_t>((s + 1) % 8);
}

// A null pointer returns with *alpha untouched. The three factors can exceed 1, so the product is
// capped at strengthCap. Both histograms and the weights are indexed row by row with rows *
// columns entries.
void CAWBAFEPhotometerAssist::calcTemproalFilterForChromaHist(sPhotometerAWBMetadata const* p, uint32_t const* previous,
                                                              uint32_t const* current, uint8_t const* weights,
                                                              uint16_t rows, uint16_t columns, uint16_t luxForCCM,
                                                              uint16_t lux, float wpX, float, float* alpha) const {
  if (!p || !previous || !current || !weights || !alpha) return;
  auto W = calculateWeightFromTuningTable;
  float const g1 = W(&tfTuning->weight, p->daylightProbTF);
  float const l0 = tuning->levelFloor;
  float const a = std::max(l0, static_cast<float>(lux)), b = std::max(l0, static_cast<float>(luxForCCM));
  float const r = a >= b ? (b > 0 ? a / b : 1) : (a > 0 ? b / a : 1);
  float const g2 = W(&tfTuning->lightChange, W(&tuning->changeL, r));
  // Column centroids of the weighted bins, in bins (0.5 a bin's centre).
  double m0 = 0, s0 = 0, m1 = 0, s1 = 0;
  for (unsigned row = 0; row < rows; ++row)
    for (unsigned col = 0; col < columns; ++col) {
      unsigned const i = row * columns + col;
      if (!weights[i]) continue;
      double const m = weights[i];
      // The sums use 2 * col + 1 and are halved afterwards, which places each bin at its centre:
      // equal mass in columns 2 and 3 gives 3.0.
      m0 += m * previous[i], s0 += m * previous[i] * (2.0 * col + 1);
      m1 += m * current[i], s1 += m * current[i] * (2.0 * col + 1);
    }
  // An empty previous histogram falls back to wpX as the old position.
  double const before = m0 > 0 ? 0.5 * s0 / m0 : wpX;
  double const now = m1 > 0 ? 0.5 * s1 / m1 : 0;
  float g3;
  // An empty current histogram leaves now at 0, which would look like a move to the left, so it is
  // tested first and handled as no movement.
  if (m1 <= 0 || !(before > now)) g3 = W(&tfTuning->otherwise, m1 > 0 ? static_cast<float>(now - before) : 0.0f);
  else g3 = W(&tfTuning->movedLeft, static_cast<float>(before - now));
  *alpha = std::min(tuning->strengthCap, g1 * g2 * g3);
}
