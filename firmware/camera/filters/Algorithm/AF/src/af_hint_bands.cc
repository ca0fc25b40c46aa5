// The acceptable focus bands of the watched windows, from the last seven
// frames of each window's score, brightness and (third form) blur values.
#include <cmath>

#include "camera/af_hint.h"

namespace {

// Centre-weighted window weights, five by three, row by row.
constexpr uint8_t kCentreWeights[15] = {2, 8, 16, 8, 2, 4, 16, 16, 16, 4, 2, 8, 16, 8, 2};

}  // namespace

// Each band is the seven-frame mean with a multiple of the standard deviation on either side. The
// histories have to be warmed up first, which Run ensures before it calls BandsDue.
void CAFFocusHint::ComputeBands(bool withSharp) {
  uint32_t const n = numHintWindows > 16 ? 16 : numHintWindows;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t sum = 0;
    for (uint64_t s : scoreHistory[i]) sum += s;
    uint64_t const mean = sum / 7;
    uint64_t var = 0;
    // The unsigned difference wraps when s is below the mean, but its square comes out the same as
    // for the signed one.
    for (uint64_t s : scoreHistory[i]) var += (s - mean) * (s - mean);
    uint64_t const sd = static_cast<uint64_t>(std::sqrt(static_cast<double>(var / 6)));
    float const kL = static_cast<float>(bandScoreLowK) / 100.0f, kH = static_cast<float>(bandScoreHighK) / 100.0f;
    // A zero deviation gives zero here instead of a division by zero; a positive kL then selects
    // the fraction for the low end.
    uint64_t const cv = sd == 0 ? 0 : mean / sd;
    float const fm = static_cast<float>(mean), fsd = static_cast<float>(sd);
    // With mean 1000, deviation 50 and kL 3 the ratio is 20 and the low end 850. With mean 100 it
    // is 2, where subtracting would go below zero, so a percentage of the mean is used.
    float const low = kL > static_cast<float>(cv) ? fm * static_cast<float>(bandScoreLowFraction) / 100.0f
                                                  : fm - kL * fsd;
    bandScoreMean[i] = static_cast<int64_t>(mean);
    bandScoreSd[i] = static_cast<int64_t>(sd);
    bandScoreLow[i] = static_cast<int64_t>(low);
    bandScoreHigh[i] = static_cast<int64_t>(fm + kH * fsd);

    float msum = 0.0f;
    for (float v : metricHistory[i]) msum += v;
    float const mm = msum / 7.0f;
    float mvar = 0.0f;
    for (float v : metricHistory[i]) mvar += (v - mm) * (v - mm);
    float const msd = std::sqrt(mvar / 6.0f);
    float const mkL = metricBandLowK / 100.0f;
    bandMetricMean[i] = mm;
    bandMetricSd[i] = msd;
    // A flat history has no spread: mean / sd is then unbounded and the low
    // end is the mean itself.
    bool const byFraction = msd > 0.0f && mkL > mm / msd;
    bandMetricLow[i] = byFraction ? mm * metricBandLowFraction / 100.0f : mm - msd * mkL;
    bandMetricHigh[i] = mm + msd * metricBandHighK / 100.0f;

    // The table covers 15 windows, so index 15 must not reach it and weighs 1.
    uint64_t const w = bUniformBandWeights || i >= 15 ? 1 : kCentreWeights[i];
    bandWeight[i] = w;
    bandWeightA[i] = bandWeightB[i] = static_cast<float>(w);

    if (!withSharp) continue;
    for (int j = 0; j < 3; ++j) {
      double c = 0.0;
      for (double x : sharpHistory[j][i]) c += x;
      double const sm = c / 7.0;
      double sv = 0.0;
      for (double x : sharpHistory[j][i]) sv += (x - sm) * (x - sm);
      double const ssd = static_cast<double>(std::sqrt(static_cast<float>(sv / 6.0)));
      bandSharpMean[j][i] = sm;
      bandSharpSd[j][i] = ssd;
      // HintTest fills the first value with a difference of two tile values, so its low end may be
      // negative. The other two fall back to a fraction of the mean.
      if (j == 0) {
        bandSharpLow[j][i] = sm - bandSharpLowK1 * ssd;
        bandSharpHigh[j][i] = sm + bandSharpHighK1 * ssd;
      } else {
        double lo = sm - bandSharpLowK23 * ssd;
        if (lo < 0.0) lo = sm * bandSharpLowFraction;
        bandSharpLow[j][i] = lo;
        bandSharpHigh[j][i] = sm + bandSharpHighK23 * ssd;
      }
    }
  }
}
