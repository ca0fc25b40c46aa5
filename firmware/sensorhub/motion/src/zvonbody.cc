// On-body detection (motion/zvonbody.h).
#include "motion/zvonbody.h"

#include <cmath>
#include <cstring>

namespace {

// The modes in which a strong second band counts as on body.
bool Band2Mode(uint8_t m) {
  // A mode outside these ranges, such as 15, goes on to the logistic fit however strong its second
  // band is.
  return (m >= 8 && m <= 14) || m == 16 || m == 17 || (m >= 21 && m <= 25) || m == 29 || m == 31;
}

// Both ends of the band are included: {3, 5} sums three bins over the three axes. A first bin
// above the last sums nothing and gives 0.
float BandEnergy(const float* x, const float* y, const float* z, const uint32_t band[2]) {
  float sum = 0.0f;
  for (uint32_t k = band[0]; k <= band[1] && k < ZV_SPECTRUM_BINS; ++k) sum += x[k] * x[k] + y[k] * y[k] + z[k] * z[k];
  return 0.125f * sum;
}

}  // namespace

// The offsets are the record's layout: floats up to 51, single bytes at 52 to 54, and four bin
// words from 56 to 71. Byte 55 is not read.
ZVOnBodyParameters zv_on_body_parameters(const uint8_t d[ZV_ON_BODY_PARAMETER_BYTES]) {
  ZVOnBodyParameters p;
  for (int i = 0; i < 6; ++i) p.b[i] = zv_field<float>(d, 4 * i);
  p.lower = zv_field<float>(d, 24);
  p.upper = zv_field<float>(d, 28);
  p.band2Limit = zv_field<float>(d, 32);
  p.voteThreshold = zv_field<float>(d, 36);
  p.tiltLimit = zv_field<float>(d, 40);
  p.voteWindow = zv_field<uint32_t>(d, 44);
  p.hysteresis = zv_field<float>(d, 48);
  p.initialOutput = d[52];
  p.tiltCheck = d[53];
  p.mode = d[54];
  // Bins beyond the spectrum are cut to it; a band given backwards is empty.
  const uint32_t bins[4] = {zv_field<uint32_t>(d, 56), zv_field<uint32_t>(d, 60), zv_field<uint32_t>(d, 64), zv_field<uint32_t>(d, 68)};
  // Indexes 0 and 1 fill band1, 2 and 3 fill band2, first bin then last.
  for (int i = 0; i < 4; ++i) (i < 2 ? p.band1 : p.band2)[i % 2] = bins[i] < ZV_SPECTRUM_BINS ? bins[i] : ZV_SPECTRUM_BINS - 1;
  return p;
}

void ZVOnBodyDetection::start(RunLoop* loop, ZVKAVRENService*) {
  // State 3 means undecided. It is reported until parameters have arrived and enough votes have
  // been gathered.
  state = 3;
  output = 0;
  ready = 0;
  voteLength = kVotes;
  votes_ = {};
  evaluations_ = 0;
  tilt_ = {};
  zv_subscriber_setup(&spectrum_, zv_event(ZV_EVENT_SPECTRUM_SUMMARY));
  zv_event_add_subscriber(&spectrum_, &onSpectrum, this);
  RunLoop::addEventSource(loop, &spectrum_.source.base);
  zv_subscriber_activate(&spectrum_);
  zv_subscriber_setup(&parameters_, zv_event(ZV_EVENT_ON_BODY_PARAMETERS));
  zv_event_add_subscriber(&parameters_, &onParameters, this);
  RunLoop::addEventSource(loop, &parameters_.source.base);
  zv_subscriber_activate(&parameters_);
}

void ZVOnBodyDetection::consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
                                const float*) {
  // Groups at other rates leave the energies and the tilt as they were. The results are only
  // stored here; evaluate() uses them when the spectrum event arrives.
  if (group.rate != 100) return;
  energy1 = BandEnergy(x, y, z, p_.band1);
  energy2 = BandEnergy(x, y, z, p_.band2);
  const uint32_t n = group.held();
  for (uint32_t i = 0; i < n; ++i) {
    const float ax = *zv_ring_at(&group.x.ring, i), ay = *zv_ring_at(&group.y.ring, i),
                az = *zv_ring_at(&group.z.ring, i);
    // This is the angle of x out of the y-z plane: 0 when ax is 0, and pi/2 when ax is 1 and the
    // others are 0.
    zv_window_add_sample(&angles_, std::atan2(ax, std::sqrt(ay * ay + az * az)));
  }
  // The variation is the deviation relative to the mean: a variance of 0.04 about a mean of -0.5
  // gives 0.2 / 0.5 = 0.4.
  const float mean = zv_window_mean(&angles_);
  // A zero mean tilt gives no variation (not a division by zero).
  tiltVariation = mean != 0.0f ? std::sqrt(zv_window_variance(&angles_)) / std::fabs(mean) : 0.0f;
}

void ZVOnBodyDetection::apply(const ZVOnBodyParameters& p) {
  p_ = p;
  // Mode 0 turns detection off: evaluate() then publishes state 3 and output 0 until a record with
  // another mode comes.
  if (p.mode == 0) {
    ready = 0;
    return;
  }
  votes_ = {};
  evaluations_ = 0;
  // A window outside 1 to 29, such as 0 or 40, keeps the length already in use.
  if (p.voteWindow >= 1 && p.voteWindow <= 29) voteLength = p.voteWindow;
  output = p.initialOutput != 0 ? 1 : 0;
  ready = 1;
}

uint32_t ZVOnBodyDetection::onParameters(void* self) {
  auto* m = static_cast<ZVOnBodyDetection*>(self);
  uint8_t datum[ZV_ON_BODY_PARAMETER_BYTES];
  m->parameters_.snapshot(datum);
  m->apply(zv_on_body_parameters(datum));
  return 0;
}

uint32_t ZVOnBodyDetection::onSpectrum(void* self) {
  static_cast<ZVOnBodyDetection*>(self)->evaluate();
  return 0;
}

uint32_t ZVOnBodyDetection::evaluate() {
  if (!ready) {
    state = 3;
    output = 0;
  } else {
    // Energies and limits are scaled alike, so the comparisons are unaffected, but the
    // coefficients of the fit expect the scaled values.
    const float e1 = energy1 * 100.0f, e2 = energy2 * 100.0f;
    float p;
    if (e1 > p_.upper * 100.0f) {
      p = 1.0f;
    } else if (e1 < p_.lower * 100.0f) {
      // This test precedes the one on the second band, so a weak first band gives 0 whatever the
      // second holds.
      p = 0.0f;
    } else if (Band2Mode(p_.mode) && e2 > p_.band2Limit * 100.0f) {
      p = 1.0f;
    } else {
      // With s = exp(v), s / (s + 1) is the logistic function: v = 0 gives 0.5. An s that
      // overflows to infinity would give NaN in that quotient, so it is taken as 1; a NaN is taken
      // as 0.
      const float s = std::exp(p_.b[0] + p_.b[1] * e1 + p_.b[2] * e2 + p_.b[3] * e1 * e2 + p_.b[4] * e1 * e1 +
                               p_.b[5] * e2 * e2);
      p = std::isfinite(s) ? s / (s + 1.0f) : (s > 0.0f ? 1.0f : 0.0f);
    }
    probability = p;
    if (p_.tiltCheck) zv_window_add_sample(&tilt_, tiltVariation);
    const uint8_t vote = p > p_.voteThreshold ? 1 : 0;
    // The oldest vote goes first, so the ring holds at most voteLength votes.
    if (votes_.header.count >= voteLength) {
      votes_.header.head = static_cast<uint16_t>((votes_.header.head + 1u) % kVotes);
      --votes_.header.count;
    }
    zv_ring_push(&votes_, vote);
    ++evaluations_;
    // With a voteLength of 5, four evaluations report state 3 and the fifth decides. The output
    // keeps its initial value meanwhile.
    if (evaluations_ < voteLength) {
      state = 3;
    } else {
      uint32_t positive = 0;
      for (uint32_t i = 0; i < votes_.header.count; ++i) positive += *zv_ring_at(&votes_, i);
      // Once on, a single positive vote in the window is enough to stay on. From off, half the
      // window rounded up is needed: 3 of 5, or 2 of 4.
      const bool on = output ? positive != 0 : positive >= (voteLength + 1) / 2;
      if (on) {
        if (vote && p > p_.hysteresis) output = 1;
      } else if (1.0f - p > p_.hysteresis) {
        // The newest probability must also be clear enough: with a hysteresis of 0.6, a p of 0.3
        // turns the output off and 0.45 leaves it alone.
        output = 0;
      }
      state = output ? 1 : 0;
      // Too much tilt variation lowers only the reported state. The output stays 1, so the next
      // evaluation still votes by the rule for on.
      if (state == 1 && p_.tiltCheck && zv_window_mean(&tilt_) > p_.tiltLimit) {
        output = 1;
        state = 0;
      }
    }
  }
  const uint32_t result[2] = {state, output};
  zv_event_publish(zv_event(ZV_EVENT_ON_BODY), result);
  return state;
}

namespace {
ZVOnBodyDetection g_on_body;
}  // namespace

ZVOnBodyDetection* zv_on_body() { return &g_on_body; }
