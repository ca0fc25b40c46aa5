// The stabiliser's 100-byte frame statistics against sums worked out in
// the test: the bands of r, the deviations, the extremes, the stops, the
// mean current, the servo's settle and end-stop values, the start values
// of an empty frame and the signed mean positions.
#include "camera/lens_ois_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

template <class T>
T At(uint8_t const* p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

TEST(CameraLensOisStats, BandsDeviationsAndExtremes) {
  CLensOisFrameStats s;
  struct {
    float xUm, yUm;
    size_t band;
  } const steps[] = {{89.9f, 0, 0}, {0, 90, 1}, {-110, 0, 2}, {0, -149.9f, 3}, {175, 0, 4}, {120, 130, 5}};
  double sr = 0, sr2 = 0, sd = 0, sd2 = 0, maxd = 0, maxr = -1e9, minr = 1e9;
  for (auto const& p : steps) {
    int32_t const x = static_cast<int32_t>(p.xUm * 256), y = static_cast<int32_t>(p.yUm * 256);
    s.Accumulate(x, y, 25600, 0, 20.0f + p.xUm / 10, -2.0f);
    double const r = std::hypot(x / 256.0, y / 256.0), d = 100 - r;
    sr += r, sr2 += r * r, sd += d, sd2 += d * d;
    maxd = std::fmax(maxd, std::fabs(d)), maxr = std::fmax(maxr, r), minr = std::fmin(minr, r);
  }
  sLCOisSettleStats settle{1, {7, 9}, {11, 12, 13}, {1.5f, 2.5f, 3.5f}, {21, 22, 23}};
  uint8_t out[CLensOisFrameStats::kSize];
  s.Close(out, settle);
  double const n = 6;
  EXPECT_EQ(At<uint16_t>(out, 0), 6);
  EXPECT_EQ(out[2], 1);
  EXPECT_NEAR(At<float>(out, 4), std::sqrt(sr2 / n - (sr / n) * (sr / n)), 1e-2);
  EXPECT_NEAR(At<float>(out, 8), std::sqrt(sd2 / n - (sd / n) * (sd / n)), 1e-2);
  EXPECT_NEAR(At<float>(out, 12), maxd, 1e-3);
  EXPECT_NEAR(At<float>(out, 16), maxr, 1e-3);
  EXPECT_NEAR(At<float>(out, 20), minr, 1e-3);
  EXPECT_FLOAT_EQ(At<float>(out, 24), 20.0f - 11.0f);  // the smallest stop distance
  for (size_t b = 0; b < 6; ++b) EXPECT_EQ(At<uint32_t>(out, 28 + 4 * b), 1u) << b;
  EXPECT_FLOAT_EQ(At<float>(out, 52), 2.0f);
  EXPECT_EQ(At<uint32_t>(out, 56), 7u);
  EXPECT_EQ(At<uint32_t>(out, 60), 9u);
  EXPECT_EQ(At<uint32_t>(out, 64), 11u);
  EXPECT_FLOAT_EQ(At<float>(out, 80), 2.5f);
  EXPECT_EQ(At<uint32_t>(out, 96), 23u);
  // The end-stop counters only while the detection is on.
  settle.endStopDetection = 0;
  s.Accumulate(0, 0, 0, 0, 5, 0);
  s.Close(out, settle);
  EXPECT_EQ(At<uint32_t>(out, 56), 0u);
  EXPECT_EQ(At<uint32_t>(out, 60), 0u);
}

TEST(CameraLensOisStats, AnEmptyFrameAndSignedMeans) {
  CLensOisFrameStats s;
  uint8_t out[CLensOisFrameStats::kSize];
  s.Close(out, sLCOisSettleStats{});
  EXPECT_EQ(At<float>(out, 4), 0.0f);
  EXPECT_EQ(At<float>(out, 16), -128000.0f);
  EXPECT_EQ(At<float>(out, 20), 128000.0f);
  EXPECT_EQ(At<float>(out, 52), 0.0f);
  EXPECT_EQ(s.MeanX256(), 0);
  // Negative positions: the means divide signed, truncated toward zero.
  s.Accumulate(-1001, -3, 0, 0, 1, 0);
  s.Accumulate(-1000, -4, 0, 0, 1, 0);
  EXPECT_EQ(s.MeanX256(), -1000);  // -1000.5 toward zero
  EXPECT_EQ(s.MeanY256(), -3);
  EXPECT_EQ(s.Steps(), 2u);
  s.Close(out, sLCOisSettleStats{});
  EXPECT_EQ(s.Steps(), 0u);
}

}  // namespace
