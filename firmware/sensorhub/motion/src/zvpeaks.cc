// The spectral peak consumer and the band classifier (motion/zvpeaks.h).
#include "motion/zvpeaks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "motion/zvlog.h"
#include "motion/zvmath.h"

namespace {

constexpr uint32_t kCandidates = 20;

struct Candidate {
  uint32_t bin;
  float frequency;
  float height;
};

bool Higher(const void* a, const void* b) {
  return static_cast<const Candidate*>(b)->height > static_cast<const Candidate*>(a)->height;
}

// The foot on one side of the peak at bin v: the step at the fixed width,
// or where the descent falls below a tenth of the largest so far, or where
// it turns to a rise, or the walk's last position (at most six steps, never
// past either end of the spectrum).
uint32_t Foot(const float* s, uint32_t v, int side, uint32_t width) {
  const uint32_t room = side < 0 ? v : ZV_SPECTRUM_BINS - 1 - v;
  const uint32_t steps = std::min(std::min(v, 6u), room);
  uint32_t at = v;
  float largest = 0.0f;
  for (uint32_t k = 0; k < steps; ++k) {
    const uint32_t p = side < 0 ? v - k : v + k;
    const uint32_t q = side < 0 ? p - 1 : p + 1;
    const float d = s[p] - s[q];
    largest = std::fmax(largest, d);
    if (k == width || d < 0.1f * largest) return p;
    at = q;
  }
  return at;
}

float Band(const float* s, uint32_t first, uint32_t last) {
  float sum = 0.0f;
  for (uint32_t i = first; i <= last; ++i) sum += s[i];
  return sum * (1.0f / 64.0f);
}

// a / b, 0 for a zero or non-finite quotient's denominator.
float Share(float a, float b) { return b > 0.0f && std::isfinite(b) ? a / b : 0.0f; }

float Exp(float x) { return std::exp(std::fmin(x, 80.0f)); }

}  // namespace

uint32_t zv_find_peaks(const float* s, float rate, float lowest, float highest, float floor, float minProminence,
                       uint32_t width, ZVPeak out[ZV_PEAKS]) {
  std::memset(out, 0, sizeof(ZVPeak) * ZV_PEAKS);
  const float g = rate * 0.25f / 64.0f;
  if (!(g > 0.0f)) return 0;
  const uint32_t high = static_cast<uint32_t>(std::fmin(highest / g, 127.0f));
  const uint32_t end = high < 126 ? high : 126;
  uint32_t low = static_cast<uint32_t>(std::floor(std::fmin(lowest / g, 127.0f) + 0.5f));
  // Each bin is compared with the two below it: the scan starts at bin 2
  // (with a high bin of 1 or less there is nothing to scan from there).
  if (low < 2) low = 2;
  Candidate c[kCandidates];
  uint32_t n = 0;
  for (uint32_t i = low; i < end && n < kCandidates; ++i) {
    if (!(s[i] >= s[i - 1] && s[i + 1] <= s[i] && s[i - 2] <= 1.2f * s[i])) continue;
    const float f = g * static_cast<float>(i);
    if (n != 0 && f - c[n - 1].frequency < 2.5f * g) {
      // Less than 2.5 bins above the previous: the higher of the two, when
      // clearly so, takes its place.
      if (c[n - 1].height < 0.9f * s[i]) c[n - 1] = {i, f, s[i]};
      continue;
    }
    c[n++] = {i, f, s[i]};
  }
  zv_selection_sort(c, sizeof(Candidate), n, &Higher);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n && i < ZV_PEAKS && kept < ZV_PEAKS; ++i) {
    const float u = c[i].height;
    if (!(u > 0.0f)) continue;
    const uint32_t left = Foot(s, c[i].bin, -1, width), right = Foot(s, c[i].bin, 1, width);
    const float prominence = (u - (std::fmax(floor, s[left]) + std::fmax(floor, s[right])) * 0.5f) / u;
    if (prominence >= minProminence) out[kept++] = {c[i].frequency, u, prominence};
  }
  return kept;
}

// The spectral peak consumer ------------------------------------------------------------

void ZVSpectralPeaks::consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
                              const float* sum) {
  const uint32_t rate = static_cast<uint32_t>(group.rate), held = group.held();
  int set;
  uint32_t width;
  switch (rate) {
    case 100: set = 0, width = 1; break;
    case 50: set = 1, width = 3; break;
    case 25: set = 2, width = 4; break;
    default:
      zvl_log(1, ZvlFormat::UnexpectedDataRate);
      return;
  }
  Set& k = sets[set];
  if (held < 256) k = Set{};
  const float* spectra[4] = {x, y, z, sum};
  for (int b = 0; b < 4; ++b) {
    zv_find_peaks(spectra[b], static_cast<float>(rate), kLowest, kHighest, b == 3 ? 0.12f : 0.08f, 0.42f, width,
                  k.blocks[b].peaks);
  }
  if (rate != 50) return;
  const float c = static_cast<float>(rate) * 0.5f / 127.0f;
  const uint32_t lowEnd = static_cast<uint32_t>(std::floor(3.0f / c + 0.5f));
  const uint32_t midEnd = static_cast<uint32_t>(std::floor(9.0f / c + 0.5f)) - 1;
  bandLow = bandMid = 0.0f;
  for (uint32_t j = 2; j <= lowEnd && j < ZV_SPECTRUM_BINS; ++j) bandLow += std::sqrt(std::fmax(sum[j], 0.0f)) * 0.25f;
  for (uint32_t j = lowEnd + 1; j <= midEnd && j < ZV_SPECTRUM_BINS; ++j)
    bandMid += std::sqrt(std::fmax(sum[j], 0.0f)) * 0.25f;
}

// The band classifier ----------------------------------------------------------------

namespace {

struct Model {
  float gate[4];
  float class0[4];
  float thresholds[3];
};
constexpr Model kModels[2] = {
    {{-11.1620464f, -0.253574014f, 0.397392005f, 0.27827099f},
     {-9.17501163f, 0.268409997f, -0.0313239992f, 2.1439321f},
     {0.5f, 0.7f, 0.5f}},
    {{15.2835798f, -1.49765205f, -0.16144f, 2.15834904f},
     {-20.5493298f, 0.0929989964f, 0.303701013f, 5.90640211f},
     {0.8f, 0.6f, 0.5f}},
};

float Linear(const float* r, float w, float a, float c, float sign) {
  return sign * (r[0] + r[1] * w + r[2] * a + r[3] * c);
}

}  // namespace

void ZVBandClassifier::consume(const ZVWindowGroup& group, const float* x, const float* y, const float*,
                               const float* sum) {
  if (group.rate != 100) return;
  const float total = Band(sum, 1, 127);
  model = total > 1.9f || stepRate > 2.35f ? 1 : 0;
  const Model& m = kModels[model];
  // A silent spectrum or a zero y band gives no shares: class 3.
  const float yBand = model == 1 ? Band(y, 5, 20) : Band(y, 1, 4);
  if (!(total > 0.0f) || !(yBand > 0.0f)) {
    classId = 3;
    p0 = p1 = p2 = gate = 0.0f;
    return;
  }
  const float w = Share(Band(sum, 1, 4), total) * 100.0f;
  const float a = Share(model == 1 ? Band(sum, 5, 20) : Band(sum, 21, 127), total) * 100.0f;
  const float c = Share(model == 1 ? Band(x, 5, 20) : Band(x, 1, 4), yBand);
  gate = 1.0f / (1.0f + Exp(-Linear(m.gate, w, a, c, 1.0f)));
  const float e0 = Exp(Linear(m.class0, w, a, c, 1.0f)), e1 = Exp(Linear(m.class0, w, a, c, -1.0f));
  const float d = 1.0f + e0 + e1;
  p0 = e0 / d;
  p1 = e1 / d;
  p2 = 1.0f - p0 - p1;
  if (w < 10.0f && a < 20.0f) {
    classId = 3;
    return;
  }
  if (gate > m.thresholds[2]) {
    classId = 2;
    return;
  }
  uint32_t best = 2;
  if (p0 > p1 && p0 > p2) {
    best = 0;
  } else if (p1 >= p0 && p1 > p2) {
    best = 1;
  }
  if (best != 2 && (best == 0 ? p0 : p1) >= m.thresholds[best]) {
    classId = best;
    return;
  }
  if (model == 0) {
    classId = 3;
  } else {
    classId = std::fabs(axisMeans[1]) < 0.8f || std::fabs(axisMeans[0]) + std::fabs(axisMeans[2]) > 0.8f ? 0 : 3;
  }
}
