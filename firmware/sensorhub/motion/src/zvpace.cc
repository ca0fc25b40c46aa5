// The vertical-acceleration window and the pace tracker (motion/zvpace.h).
#include "motion/zvpace.h"

#include <cmath>

namespace {

// The gravity filter's 129 and the vertical low-pass's 33 Hamming weights,
// each set summing to 1.
struct Weights {
  float gravity[129];
  float vertical[33];
  Weights() {
    // The cosine steps are 2 pi / 128 here and 2 pi / 32 below. Each scale is one over the plain
    // sum: 0.54 * 129 - 0.46 = 69.2, and 1 / 69.2 = 0.01445.
    for (int k = 0; k <= 128; ++k) gravity[k] = (0.54f - 0.46f * std::cos(k * 0.049087387f)) * 0.014450867f;
    for (int j = 0; j <= 32; ++j) vertical[j] = 0.057603687f * (0.54f - 0.46f * std::cos(j * 0.19634955f));
  }
};
const Weights kWeights;
const Weights& W() { return kWeights; }

// The smoothed gravity at 50-Hz index c; samples before the window are the
// previous run's pad.
ZVVec3 Gravity(const ZVVec3* s50, const ZVVec3& pad, int c) {
  ZVVec3 g{0.0f, 0.0f, 0.0f};
  for (int k = 0; k <= 128; ++k) {
    // Reads c - 64 to c + 64. The smallest c passed in is 63, so j = -1 is the only index the pad
    // serves.
    const int j = c - 64 + k;
    const ZVVec3& s = j >= 0 ? s50[j] : pad;
    const float h = W().gravity[k];
    g = {g.x + h * s.x, g.y + h * s.y, g.z + h * s.z};
  }
  return g;
}

template <typename T, uint32_t N>
void Empty(ZVRing<T, N>* r) {
  r->header.head = 0;
  r->header.count = 0;
}

}  // namespace

void zv_vertical_update(ZVVerticalWindow* w, const ZVVec3* s100, uint32_t n100, const ZVVec3* s50, uint32_t n50) {
  constexpr uint32_t kN = ZVVerticalWindow::kWindow, kH = ZVVerticalWindow::kHistory;
  if (n100 != kN || n50 != kN) {
    // A wrong length breaks the join between runs, so all carried state goes. The next full run
    // then only refills the history.
    Empty(&w->history);
    Empty(&w->vertical);
    Empty(&w->rawVertical);
    w->gravityPad = {0.0f, 0.0f, 0.0f};
    return;
  }
  if (w->history.header.count == kH) {
    for (uint32_t q = 0; q < kN; ++q) {
      const ZVVec3 a = q < kH ? *zv_ring_at(&w->history, q) : s100[q - kH];
      const int c = static_cast<int>(q / 2) + 63;
      ZVVec3 g = Gravity(s50, w->gravityPad, c);
      // An odd q lies midway between two 50-Hz samples: q = 10 uses c = 68, q = 11 the mean of 68
      // and 69.
      if (q % 2 == 1) {
        const ZVVec3 next = Gravity(s50, w->gravityPad, c + 1);
        g = {g.x + 0.5f * (next.x - g.x), g.y + 0.5f * (next.y - g.y), g.z + 0.5f * (next.z - g.z)};
      }
      const float length = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
      // Without a gravity there is no vertical: 0.
      const float v = length > 0.0f ? (a.x * g.x + a.y * g.y + a.z * g.z) / length - length : 0.0f;
      zv_ring_push(&w->rawVertical, v);
      // Raw values carry over between runs, so the low-pass waits for its 33 values only after an
      // emptying.
      if (w->rawVertical.header.count == 33) {
        float sum = 0.0f;
        for (uint32_t j = 0; j < 33; ++j) sum += W().vertical[j] * *zv_ring_at(&w->rawVertical, j);
        zv_ring_push(&w->vertical, sum);
      }
    }
  }
  Empty(&w->history);
  for (uint32_t i = kN - kH; i < kN; ++i) zv_ring_push(&w->history, s100[i]);
  // Stands in for index -1 of the next run, which fits windows that advance by 128 samples at 50
  // Hz.
  w->gravityPad = s50[127];
}

// The pace tracker ---------------------------------------------------------------------

namespace {

// Two large steps in the same direction.
bool Trend(float t, float b, float c, float d) {
  return std::fabs(d - c) >= t * 0.5f && std::fabs(c - b) >= t * 0.5f && (c - b) * (d - c) > 0.0f;
}

template <uint32_t N>
void Clear(ZVWindow4<N>* w) {
  w->ring.header.head = 0;
  w->ring.header.count = 0;
  w->stale = 1;
}

}  // namespace

// Leaving an active state drops both windows but keeps the last pace and cadence. Of the calls
// that follow in state 0, the first lowers the countdown to 1 and the second zeroes both values.
void ZVPaceTracker::reset() {
  if (state != 0) {
    misses = 0;
    Clear(&settled);
    Clear(&candidates);
    state = 0;
    idleCountdown = 2;
    return;
  }
  const int32_t was = idleCountdown--;
  if (was <= 1) {
    pace = 0.0f;
    cadence = 0.0f;
  }
}

bool ZVPaceTracker::miss(int32_t o) {
  misses = o + 1;
  if (misses > 3) reset();
  return true;
}

void ZVPaceTracker::accept() {
  const uint32_t n = candidates.ring.header.count;
  // Records held back by misses are caught up here: with misses = 2 and five candidates, the
  // newest three enter settled.
  const uint32_t k = static_cast<uint32_t>(misses) + 1 < n ? static_cast<uint32_t>(misses) + 1 : n;
  for (uint32_t i = n - k; i < n; ++i) {
    zv_window4_add(&settled, *zv_ring_at(&candidates.ring, i));
    state = 2;
    zv_window4_stats(&settled);
    const float t = settled.mean.v[0], s = settled.mean.v[1], d = settled.mean.v[2];
    if (t > 0.04f && d > 0.04f && s > 0.04f) {
      cadence = s / t;
      pace = t / d;
    } else {
      cadence = pace = 0.0f;
    }
  }
  misses = 0;
}

void ZVPaceTracker::restart(const ZVLanes4& record) {
  reset();
  zv_window4_add(&candidates, record);
  accept();
}

void ZVPaceTracker::update(uint32_t steps, float seconds, float metres) {
  if (!(metres >= 0.04f)) {
    // The third quiet update in a row resets; if that one left an active state, the fifth zeroes
    // the pace.
    if (quietCount++ > 1) reset();
    return;
  }
  quietCount = 0;
  if (state == 0) state = 1;
  if (misses > 3) {
    reset();
    return;
  }
  lastPace = seconds / metres;
  if (lastPace > 1.31f) return;
  const float t = state == 2 ? 0.1f * pace : 0.1f;
  tolerance = t;
  // Taken before the new record is added, so that it is judged against its predecessors only. With
  // three or fewer of them sigma is t, which fails the 0.25f * t test below.
  zv_window4_stats(&candidates);
  const float mean = candidates.mean.v[3];
  const float sigma = candidates.ring.header.count > 3 ? std::sqrt(candidates.variance.v[3]) : t;
  const ZVLanes4 record{{seconds, static_cast<float>(steps), metres, lastPace}};
  zv_window4_add(&candidates, record);
  const uint32_t n = candidates.ring.header.count;
  auto p = [&](uint32_t i) { return zv_ring_at(&candidates.ring, i)->v[3]; };
  if (n == 1) {
    ++misses;
    return;
  }
  if (n == 2) {
    if (std::fabs(p(1) - p(0)) < t) accept();
    return;
  }
  const float l = p(n - 3), m = p(n - 2), r = p(n - 1);
  const int32_t o = misses;
  if (o > 0) {
    if (sigma < 0.25f * t && std::fabs(lastPace - mean) < 0.25f * t) return accept();
    if (Trend(t, l, m, r)) {
      // One more record must confirm a trend before the tracker restarts on it.
      if (o == 1) {
        misses = 2;
        return;
      }
      if (Trend(t, p(0), m, r) && !Trend(t, l, pace, r)) return restart(record);
    }
    if (std::fabs(r - pace) < t || (o == 1 && std::fabs(r - l) < t)) {
      // Back at the settled pace, or at the value before a lone outlier: zeroing misses first
      // makes accept() take the newest record only and leave the outliers out.
      misses = 0;
      return accept();
    }
  }
  if (std::fabs(r - m) >= t) {
    miss(o);
    return;
  }
  if (o > 0) {
    if (o == 1) {
      misses = 2;
      return;
    }
    const bool apart = std::fabs(l - m) >= t || std::fabs(m - r) >= t || std::fabs(l - r) >= t;
    if (!Trend(t, p(0), l, m) && apart && state != 1 && o < 4) {
      miss(o);
      return;
    }
    // The two newest agree with each other but not with the settled pace, so tracking begins again
    // from this record alone.
    return restart(record);
  }
  accept();
}
