/*
 * Accumulate folds each stage reading into sums, extremes and radius bands; Close turns them into
 * a record of deviations, extremes and counts, then calls Reset. The means of x and y must
 * therefore be fetched before Close, after which they return 0. Distances are kept in um, while
 * the x and y sums stay in 1/256 um.
 */
#include "camera/lens_ois_stats.h"

#include <cmath>
#include <cstring>
#include "lens_bytes.h"

using lens_bytes::Get;
using lens_bytes::Put;

namespace {


// The band of r (um): below 90, 90-110, 110-130, 130-150, 150-175, above.
size_t Band(float r) {
  if (r < 90) return 0;
  if (r < 110) return 1;
  if (r < 130) return 2;
  if (r < 150) return 3;
  if (r <= 175) return 4;
  return 5;
}

float Deviation(float s, float s2, uint64_t n) {
  if (n == 0) return 0;
  // Mean of the squares less the square of the mean. Rounding can push this slightly below zero
  // for near-constant data, which is reported as 0.
  float const fn = static_cast<float>(n), v = s2 / fn - (s / fn) * (s / fn);
  return v > 0 ? std::sqrt(v) : 0.0f;
}

}  // namespace

void CLensOisFrameStats::Reset() {
  n = 0;
  sumX = sumY = 0;
  sumR = sumR2 = sumD = sumD2 = maxAbsD = sumCurrent = 0;
  // The extremes start far outside so that the first reading replaces them; closing without
  // readings writes these starting values.
  maxR = -128000.0f;
  minR = minStop = 128000.0f;
  for (uint32_t& b : bands) b = 0;
}

void CLensOisFrameStats::Accumulate(int32_t x256, int32_t y256, int32_t tx256, int32_t ty256, float stop,
                                    float current) {
  float const x = static_cast<float>(x256) / 256.0f, y = static_cast<float>(y256) / 256.0f;
  float const tx = static_cast<float>(tx256) / 256.0f, ty = static_cast<float>(ty256) / 256.0f;
  float const r = std::sqrt(x * x + y * y), t = std::sqrt(tx * tx + ty * ty), d = t - r;
  n++;
  sumX += x256;
  sumY += y256;
  sumR += r, sumR2 += r * r;
  sumD += d, sumD2 += d * d;
  if (std::fabs(d) > maxAbsD) maxAbsD = std::fabs(d);
  if (r > maxR) maxR = r;
  if (r < minR) minR = r;
  if (stop < minStop) minStop = stop;
  bands[Band(r)]++;
  sumCurrent += std::fabs(current);
}

int32_t CLensOisFrameStats::MeanX256() const { return n ? static_cast<int32_t>(sumX / static_cast<double>(n)) : 0; }
int32_t CLensOisFrameStats::MeanY256() const { return n ? static_cast<int32_t>(sumY / static_cast<double>(n)) : 0; }

void CLensOisFrameStats::Close(uint8_t (&out)[kSize], sLCOisSettleStats const& s) {
  std::memset(out, 0, kSize);
  Put<uint16_t>(out, kType);
  out[2] = 1;
  Put<float>(out + 4, Deviation(sumR, sumR2, n));
  Put<float>(out + 8, Deviation(sumD, sumD2, n));
  Put<float>(out + 12, maxAbsD);
  Put<float>(out + 16, maxR);
  Put<float>(out + 20, minR);
  Put<float>(out + 24, minStop);
  for (size_t i = 0; i < kBands; ++i) Put<uint32_t>(out + 28 + 4 * i, bands[i]);
  Put<float>(out + 52, n ? sumCurrent / static_cast<float>(n) : 0.0f);
  // With detection off, the two counters keep the zeros from the memset.
  if (s.endStopDetection) {
    Put<uint32_t>(out + 56, s.endStopCounters[0]);
    Put<uint32_t>(out + 60, s.endStopCounters[1]);
  }
  for (int i = 0; i < 3; ++i) {
    Put<uint32_t>(out + 64 + 4 * i, s.last[i]);
    Put<float>(out + 76 + 4 * i, s.means[i]);
    Put<uint32_t>(out + 88 + 4 * i, s.maxima[i]);
  }
  Reset();
}
