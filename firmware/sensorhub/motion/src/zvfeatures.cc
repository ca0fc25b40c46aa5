// The spectrum runs and the spectral features (motion/zvfeatures.h).
#include "motion/zvfeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "motion/dsp.h"
#include "motion/zvpeaks.h"

namespace {

// The bin width is the sample rate over the 256-sample window: 100 / 256 here and 50 / 256 in the
// next constant. The segmenter also uses kBin50 as half a 100-Hz bin.
constexpr float kBin100 = 0.390625f;  // Hz a bin at 100 Hz
constexpr float kBin50 = 0.1953125f;

// The Hamming weights of samples i and 255 - i, i = 0 .. 127.
struct Hamming {
  float w[128];
  Hamming() {
    for (int i = 0; i < 128; ++i) w[i] = 0.54f - 0.46f * std::cos(0.024639942f * static_cast<float>(i));
  }
};
const Hamming kHamming;

void TimeOrder(const ZVWindow<ZV_GROUP_SAMPLES>& w, float out[ZV_GROUP_SAMPLES]) {
  const uint32_t n = w.ring.header.count;
  // A ring that is not yet full is padded with zeros after its newest sample, so the transform
  // always gets a full window.
  for (uint32_t i = 0; i < ZV_GROUP_SAMPLES; ++i) out[i] = i < n ? *zv_ring_at(&w.ring, i) : 0.0f;
}

float Sample(const ZVWindow<ZV_GROUP_SAMPLES>& w, uint32_t i) { return *zv_ring_at(&w.ring, i); }

// Sums with the eighths rule: each term times 0.125, the total times 8.
float Eighths(const float* s, uint32_t first, uint32_t last) {
  float sum = 0.0f;
  for (uint32_t k = first; k <= last; ++k) sum += s[k] * 0.125f;
  return sum * 8.0f;
}

// The axis a sum picks: the larger (or smaller) of x and y against z, as
// the comparisons are written.
int Largest(float x, float y, float z) { return x > y ? (x > z ? 0 : 2) : (y > z ? 1 : 2); }
int Smallest(float x, float y, float z) { return x < y ? (x < z ? 0 : 2) : (y < z ? 1 : 2); }

// The 100-Hz pass's segmenter ------------------------------------------------------------

struct Segment {
  int32_t kind = 2;  // 0 run, 1 gap, 2 none
  int32_t start = 0, end = 0;
  float mean = 0.0f, startHz = 0.0f, widthHz = 0.0f, centreHz = 0.0f;
  int32_t length() const { return kind == 2 ? 0 : end - start + 1; }
};

// Takes runs and gaps in order of rising frequency, keeps two candidate runs and collects the
// ratios of their peaks. A run's peaks are judged only when the next segment arrives, because a
// short run needs the levels on both sides. The peaks must therefore be filled in before the first
// feed.
struct Segmenter {
  const float* acc;
  Segment best, prevBest, last, prevLast;
  ZVPeak peaks[ZV_PEAKS] = {};
  float ratioSum = 0.0f;
  int32_t ratioCount = 0;

  Segment make(int32_t kind, int32_t s, int32_t e) const {
    Segment g;
    g.kind = kind;
    g.start = s;
    g.end = e;
    // The mean covers bins s to e - 1. For a gap, e is the first bin of the next run, which so
    // stays out of the gap's level.
    g.mean = zv_array_mean(acc + s, static_cast<uint32_t>(e > s ? e - s : 0));
    g.startHz = static_cast<float>(s) * kBin100;
    g.widthHz = static_cast<float>(e - s) * kBin100;
    g.centreHz = g.startHz + g.widthHz * 0.5f;
    return g;
  }

  void feed(const Segment& n) {
    // A run of five bins or more takes the best place even from a longer one: 9 bins followed by 5
    // leave best at 5 and prevBest at 9. A shorter run must at least match the current best.
    if (n.kind == 0 && (n.length() >= best.length() || n.length() >= 5)) {
      prevBest = best;
      best = n;
    }
    if (last.kind == 0) {
      for (const ZVPeak& p : peaks) {
        if (!(p.height > 0.0f)) continue;
        if (!(p.frequency >= last.startHz - kBin50 && p.frequency < last.startHz + last.widthHz + kBin50)) continue;
        float l;
        // A run of four or more bins supplies its own level. A shorter one is mostly the peak
        // itself, so its level comes from the segment before it, averaged with the start of the
        // segment after it if there is one.
        if (last.length() > 3) {
          l = last.mean;
        } else {
          l = prevLast.mean;
          if (l < 0.0f) {
            l = n.mean;
          } else if (n.kind != 2) {
            const float m = n.length() > 3 ? zv_array_mean(acc + n.start, 4) : n.mean;
            l = (m + l) * 0.5f;
          }
        }
        // The share of the peak above the level: height 2.0 over level 0.5 gives 0.75 and counts,
        // over level 1.0 it gives 0.5 and does not.
        const float r = std::fmax((p.height - l) / p.height, 0.0f);
        if (r > 0.6f) {
          ratioSum += r;
          ++ratioCount;
        }
      }
    }
    prevLast = last;
    last = n;
  }

  void close(int32_t s, int32_t e, int32_t next) {
    // A start of -1 means no run yet; the end is then -1 too and the leading gap begins at bin 0.
    if (s != -1) feed(make(0, s, e));
    if (e + 1 < next) feed(make(1, e == -1 ? 0 : e + 1, next));
  }
};

}  // namespace

void zv_group_push(ZVWindowGroup* g, const ZVVec3& a, uint64_t time) {
  zv_window_add_sample(&g->x, a.x);
  zv_window_add_sample(&g->y, a.y);
  zv_window_add_sample(&g->z, a.z);
  g->time = time;
}

void zv_amplitude_spectrum(const float* values, float out[ZV_SPECTRUM_BINS]) {
  float packed[ZV_GROUP_SAMPLES];
  dsp_fft_real_256(values, packed);
  out[0] = 0.0f;
  for (uint32_t k = 1; k < ZV_SPECTRUM_BINS; ++k) {
    // Bin 0 is set to zero and packed[0] and packed[1] are not read, so the constant part of an
    // axis never reaches the sums.
    const float re = packed[2 * k], im = packed[2 * k + 1];
    out[k] = std::sqrt(re * re + im * im) * (1.0f / 32.0f);
  }
}

void ZVSpectrumSource::windowedSpectrum(const ZVWindow<ZV_GROUP_SAMPLES>& w, float out[ZV_SPECTRUM_BINS]) {
  float v[ZV_GROUP_SAMPLES];
  TimeOrder(w, v);
  for (uint32_t i = 0; i < 128; ++i) {
    v[i] *= kHamming.w[i];
    v[255 - i] *= kHamming.w[i];
  }
  zv_amplitude_spectrum(v, out);
}

void ZVSpectrumSource::plainSpectrum(const ZVWindow<ZV_GROUP_SAMPLES>& w, float out[ZV_SPECTRUM_BINS]) {
  float v[ZV_GROUP_SAMPLES];
  TimeOrder(w, v);
  zv_amplitude_spectrum(v, out);
}

void ZVSpectrumSource::decimate(uint32_t n, uint32_t m) {
  const uint32_t held = input->held();
  // Keeps the indexes below inside the rings. With n = 256 and m = 64 the first index is 128, and
  // the even indexes up to 254 give 64 outputs.
  if (n > held) n = held;
  // The first index never goes below the window's start.
  const uint32_t first = n > 2 * m ? n - 2 * m : 0;
  const ZVWindow<ZV_GROUP_SAMPLES>* axes[3] = {&input->x, &input->y, &input->z};
  ZVWindow<ZV_GROUP_SAMPLES>* outs[3] = {&output.x, &output.y, &output.z};
  for (uint32_t i = first; i < n; ++i) {
    if (i % 2 != 0) continue;
    for (int a = 0; a < 3; ++a) {
      float y;
      // The symmetric 41-tap filter is centred on i - 20 and reaches back to i - 40, so its output
      // lags the input by 20 samples. Earlier indexes lack that history and pass through
      // unfiltered.
      if (i >= 40) {
        y = kHalfBand[0] * Sample(*axes[a], i - 20);
        for (uint32_t k = 1; k <= 20; ++k) y += kHalfBand[k] * (Sample(*axes[a], i - 20 - k) + Sample(*axes[a], i - 20 + k));
      } else {
        y = Sample(*axes[a], i);
      }
      zv_window_add_sample(outs[a], y);
    }
  }
  output.time = input->time;
}

void zv_spectrum_run(ZVSpectrumSource* source, ZVWindowGroup* const* groups, uint32_t groupCount,
                     ZVSpectrumConsumer* const* consumers, uint32_t consumerCount) {
  // The answer is asked for once and kept in the source for later runs.
  if (!source->windowingAsked) {
    source->windowingOff = source->isWindowingOff() ? 1 : 0;
    source->windowingAsked = 1;
  }
  const bool off = source->windowingOff != 0;
  float x[ZV_SPECTRUM_BINS], y[ZV_SPECTRUM_BINS], z[ZV_SPECTRUM_BINS], s[ZV_SPECTRUM_BINS];
  for (uint32_t g = 0; g < groupCount; ++g) {
    const ZVWindowGroup& group = *groups[g];
    const uint32_t rate = static_cast<uint32_t>(group.rate);
    // This first pass finds which spectra the group needs, so an unwanted transform is not
    // computed. The consumers are asked again below and must give the same answers within a run,
    // or one could be skipped or handed the wrong kind.
    bool any = false, windowed = false, plain = false;
    for (uint32_t c = 0; c < consumerCount; ++c) {
      if (!consumers[c]->accepts(rate)) continue;
      any = true;
      const bool wants = !off && consumers[c]->wantsWindowed(rate);
      windowed = windowed || wants;
      plain = plain || !wants;
    }
    if (!any) continue;
    auto sums = [&] {
      for (uint32_t k = 0; k < ZV_SPECTRUM_BINS; ++k) s[k] = x[k] + y[k] + z[k];
    };
    if (windowed) {
      source->windowedSpectrum(group.x, x);
      source->windowedSpectrum(group.y, y);
      source->windowedSpectrum(group.z, z);
      sums();
      for (uint32_t c = 0; c < consumerCount; ++c) {
        // The plain pass and the next group reuse these arrays, so a consumer has to copy what it
        // wants to keep before it returns.
        if (consumers[c]->accepts(rate) && consumers[c]->wantsWindowed(rate)) consumers[c]->consume(group, x, y, z, s);
      }
    }
    if (plain) {
      source->plainSpectrum(group.x, x);
      source->plainSpectrum(group.y, y);
      source->plainSpectrum(group.z, z);
      sums();
      for (uint32_t c = 0; c < consumerCount; ++c) {
        if (consumers[c]->accepts(rate) && (off || !consumers[c]->wantsWindowed(rate)))
          consumers[c]->consume(group, x, y, z, s);
      }
    }
  }
}

void ZVBandEnergyConsumer::consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
                                   const float*) {
  if (group.rate != 100) return;
  float e = 0.0f;
  // Bins 2 to 21 are about 0.78 to 8.2 Hz. Groups of another rate return above and leave the last
  // energy in place.
  for (uint32_t k = 2; k <= 21; ++k) e += x[k] * x[k] + y[k] * y[k] + z[k] * z[k];
  energy = e;
}

// The feature extractor -------------------------------------------------------------------

void ZVSpectralFeatureExtractor::consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
                                         const float* sum) {
  if (group.rate == 100) pass100(group, sum);
  if (group.rate == 50) pass50(group, x, y, z, sum);
}

void ZVSpectralFeatureExtractor::pass100(const ZVWindowGroup& group, const float* sum) {
  // acc_ still holds the previous pass's sum, so two successive spectra are added; without a
  // recent one the present sum is doubled to keep the scale. A time before lastTime_ wraps to a
  // huge difference and counts as not recent.
  const bool paired = lastTime_ != 0 && group.time - lastTime_ < 10240000ull;
  for (uint32_t k = 0; k < ZV_SPECTRUM_BINS; ++k) acc_[k] = paired ? sum[k] + acc_[k] : 2.0f * sum[k];
  Segmenter g;
  g.acc = acc_;
  zv_find_peaks(acc_, 100.0f, 8.0f, 50.0f, 0.05f, 0.0f, 1, g.peaks);
  float heights = 0.0f;
  for (const ZVPeak& p : g.peaks) heights += p.height;
  constexpr int32_t lo = 6, hi = 127;
  const float mean = zv_array_mean(acc_ + lo, hi - lo);
  const float sigma = std::sqrt(zv_array_variance_about(acc_ + lo, hi - lo, mean));
  int32_t runStart = -1, lastAbove = -1;
  for (int32_t i = lo; i <= hi; ++i) {
    const bool above = acc_[i] > mean + sigma;
    if (above && runStart == -1) {
      g.close(-1, lastAbove, i);
      runStart = lastAbove = i;
      continue;
    }
    // Bins above the threshold belong to one run until they lie four bins apart: 20 and 23 are
    // 1.17 Hz apart and join, 20 and 24 are 1.56 Hz apart and split.
    if (above && kBin100 * static_cast<float>(i - lastAbove) >= 1.5f) {
      g.close(runStart, lastAbove, i);
      runStart = lastAbove = i;
      continue;
    }
    if (above) lastAbove = i;
    if (i == hi) g.close(runStart, lastAbove, hi);
  }
  // An empty segment makes feed judge the peaks of a last run that has no gap after it; kind 2
  // keeps it from being used as a level.
  g.feed(Segment{});
  // Asks for five bins, or for the longer run's length if that is less. Lengths 3 and 2 give k = 3
  // and drop the second run; lengths 9 and 6 give 5 and keep both.
  const int32_t k = std::min(std::max(g.best.length(), g.prevBest.length()), 5);
  const bool both = k < 1;
  if (both || g.best.length() < k) g.best = Segment{};
  if (both || g.prevBest.length() < k) g.prevBest = Segment{};
  float* f = features_;
  f[4] = heights;
  f[6] = g.best.centreHz;
  f[7] = g.prevBest.centreHz;
  f[8] = g.best.mean;
  f[9] = g.prevBest.mean;
  f[10] = g.best.widthHz;
  f[11] = g.prevBest.widthHz;
  f[13] = g.ratioCount != 0 ? g.ratioSum / static_cast<float>(g.ratioCount) : 0.0f;
  lastTime_ = group.time;
  // Keeps the present sum alone for the next pass, so acc_ never builds up over more than two
  // spectra. It comes last because the segmenter reads acc_.
  std::memcpy(acc_, sum, sizeof acc_);
}

void ZVSpectralFeatureExtractor::pass50(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
                                        const float* sum) {
  const float* axes[3] = {x, y, z};
  float* f = features_;
  // High band, 7.0 to 24.8 Hz.
  const float b[3] = {Eighths(x, 36, 127), Eighths(y, 36, 127), Eighths(z, 36, 127)};
  const int large = Largest(b[0], b[1], b[2]), small = Smallest(b[0], b[1], b[2]);
  f[0] = b[large];
  float d = 0.0f;
  for (uint32_t k = 36; k <= 126; ++k) d += (axes[large][k] - axes[small][k]) * 0.125f;
  f[1] = d * 8.0f;
  // Low band, bins 3 to 25.
  const float c[3] = {Eighths(x, 3, 25), Eighths(y, 3, 25), Eighths(z, 3, 25)};
  f[2] = c[Largest(c[0], c[1], c[2])];
  // Magnitude spread and attitude spread over the window.
  const uint32_t n = group.held();
  float magnitude[ZV_GROUP_SAMPLES], tilt[ZV_GROUP_SAMPLES], azimuth[ZV_GROUP_SAMPLES];
  for (uint32_t i = 0; i < n; ++i) {
    const float ax = Sample(group.x, i), ay = Sample(group.y, i), az = Sample(group.z, i);
    magnitude[i] = std::sqrt(ax * ax + ay * ay + az * az) * 0.125f;
    // The angle from the negative z axis: (0, 0, -1) gives 0 and (0, 0, 1) gives pi.
    tilt[i] = std::atan2(std::sqrt(ax * ax + ay * ay), -az);
    azimuth[i] = std::atan2(ay, ax);
  }
  const float m = n != 0 ? zv_array_mean(magnitude, n) : 0.0f;
  float spread = 0.0f;
  for (uint32_t i = 0; i < n; ++i) spread += std::fabs(magnitude[i] - m);
  f[3] = spread;
  // Strong-bin level over S[3 .. 127]; 0 when no bin stands out or the
  // mean is 0.
  const float mean = zv_array_mean(sum + 3, 125);
  const float dev = std::sqrt(zv_array_variance_about(sum + 3, 125, mean));
  float e = 0.0f, level = 0.0f;
  for (uint32_t k = 3; k <= 127; ++k) {
    if (sum[k] > mean + dev) {
      e += 1.0f;
      level += sum[k] / 125.0f;
    }
  }
  // The 125s cancel, which leaves the strong bins' average over the overall mean: strong bins of 4
  // and 6 with a mean of 2 give 2.5.
  f[5] = e > 0.0f && mean > 0.0f ? level / e * 125.0f / mean : 0.0f;
  constexpr double kPi = 3.14159265358979323846;
  f[12] = n != 0 ? static_cast<float>((std::sqrt(zv_array_variance(tilt, n)) + std::sqrt(zv_array_variance(azimuth, n))) *
                                      180.0 / kPi)
                 : 0.0f;
  // The prominent peaks between 0.5 and 7 Hz.
  for (uint32_t i = 14; i < ZV_FEATURES; ++i) f[i] = 0.0f;
  ZVPeak peaks[ZV_PEAKS];
  zv_find_peaks(sum, 50.0f, 0.5f, 7.0f, 0.125f, 0.0f, 3, peaks);
  uint32_t pairs = 0;
  for (const ZVPeak& p : peaks) {
    if (!(p.prominence > 0.3f)) continue;
    f[14] += p.height;
    // Five peaks at most get their own pair, in f[15] to f[24], while f[14] adds up all the
    // prominent ones. Unfilled pairs keep the zeros written above.
    if (pairs < 5) {
      f[15 + 2 * pairs] = p.prominence;
      f[16 + 2 * pairs] = p.height;
      ++pairs;
    }
  }
  // Set by the 50-Hz pass alone; the 100-Hz features are whatever pass100 last left.
  ready_ = 1;
}
