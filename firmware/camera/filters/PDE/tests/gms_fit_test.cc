// The GMS line fit on synthetic point lists.
#include "pde/gms_fit.h"
#include "gms_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using pde::testing::Encode;
using pde::testing::Spread;

struct Fit {
  double work[kGMSWorkSamples];
  sUnpackedGMSPoint samples[kGMSWorkSamples];
  double shift = -1, scale = -1, offset = -1;
  bool shiftValid = false, scaleValid = false, offsetValid = false;
  Fit() { GMSLoopUse(work, samples); }
  ~Fit() { GMSLoopUse(nullptr, nullptr); }
  void Run(std::vector<sCIspGMSPoint> const& points, double ratio = 1.0, uint32_t roiX = 312, uint32_t roiY = 232) {
    GMSLineFittingCalcScaleOffset(uint32_t(points.size()), points.data(), ratio, roiX, roiY, &shift, &scale, &offset,
                                  &shiftValid, &scaleValid, &offsetValid);
  }
};

TEST(GmsFit, DecodesTheEnginesPoint) {
  sUnpackedGMSPoint p = pde::DecodeGMSPoint(Encode(100, 60, -35, -2.25));
  EXPECT_EQ(p.x, 100.0f);
  EXPECT_EQ(p.y, 60.0f);
  EXPECT_EQ(p.dx, -35.0f);
  EXPECT_EQ(p.dy, -2.25f);
}

TEST(GmsFit, NeedsMoreThan539Points) {
  Fit fit;
  fit.Run(Spread(539, 6.0, 0.0));
  EXPECT_FALSE(fit.offsetValid || fit.scaleValid || fit.shiftValid);
  EXPECT_EQ(fit.offset, -1);  // outputs untouched
  fit.Run(Spread(540, 6.0, 0.0));
  EXPECT_TRUE(fit.offsetValid);
  EXPECT_DOUBLE_EQ(fit.offset, 4.5);  // clamped
}

TEST(GmsFit, OffsetScaleAndShiftTerms) {
  struct { double meanDy, slope, dx, ratio; bool offsetValid; double offset; bool scaleValid; double scale;
           bool shiftValid; double shift; } const rows[] = {
      {0.2, 0.0, 0.0, 1.0, false, 0, false, 0, false, 0},
      {6.0, 0.0, 0.0, 2.0, true, 9.0, false, 0, false, 0},
      {-1.0, 0.0, 0.0, 1.0, true, -1.0, false, 0, false, 0},
      {0.0, 0.0004, 0.0, 1.0, false, 0, false, 0, false, 0},
      {0.0, 0.05, 0.0, 1.0, false, 0, true, 1.029999999329447746, false, 0},
      {0.0, 0.0, -35.0, 1.5, false, 0, false, 0, true, 6.75},
      {0.0, 0.0, 50.0, 1.0, false, 0, false, 0, true, -4.5},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.meanDy + 10 * row.slope + row.dx);
    Fit fit;
    fit.Run(Spread(3000, row.meanDy, row.slope, row.dx), row.ratio);
    EXPECT_EQ(fit.offsetValid, row.offsetValid);
    if (row.offsetValid) {
      EXPECT_NEAR(fit.offset, row.offset, 0.05);
    }
    EXPECT_EQ(fit.scaleValid, row.scaleValid);
    if (row.scaleValid) {
      EXPECT_DOUBLE_EQ(fit.scale, row.scale);
    }
    EXPECT_EQ(fit.shiftValid, row.shiftValid);
    if (row.shiftValid) {
      EXPECT_DOUBLE_EQ(fit.shift, row.shift);
    }
  }
}

TEST(GmsFit, CoverageAndADegenerateLine) {
  // Every point in one quadrant: coverage fails.
  std::vector<sCIspGMSPoint> corner;
  for (uint32_t i = 0; i < 1000; ++i) corner.push_back(Encode(i % 100, (i * 7) % 100, 0, 6.0));
  Fit fit;
  fit.Run(corner);
  EXPECT_FALSE(fit.offsetValid || fit.scaleValid || fit.shiftValid);
  // Every point on one row: no slope, the fit is not valid.
  std::vector<sCIspGMSPoint> row;
  for (uint32_t i = 0; i < 1000; ++i) row.push_back(Encode((i * 13) % 640, 200, 0, 6.0));
  Fit flat;
  flat.Run(row);
  EXPECT_FALSE(flat.offsetValid || flat.scaleValid || flat.shiftValid);
  // Without work buffers nothing is fitted.
  GMSLoopUse(nullptr, nullptr);
  double shift = 0, scale = 0, offset = 0;
  bool a = true, b = true, c = true;
  auto points = Spread(1000, 6.0, 0.0);
  GMSLineFittingCalcScaleOffset(1000, points.data(), 1.0, 312, 232, &shift, &scale, &offset, &a, &b, &c);
  EXPECT_FALSE(a || b || c);
}

TEST(GmsFit, RadixSortOrdersByKey) {
  sUnpackedGMSPoint points[6];
  double keys[6] = {0.5, 0.000001, 3.25, 0.0, 1.0, 0.25};
  for (int i = 0; i < 6; ++i) points[i] = sUnpackedGMSPoint{float(i), 0, 0, 0};
  GMSRadixSort(0, 6, points, keys, 1u << 31);
  for (int i = 1; i < 6; ++i) EXPECT_LE(keys[i - 1], keys[i]);
  EXPECT_EQ(points[0].x, 3.0f);  // key 0.0 travelled with its point
}

TEST(GmsFit, LeastCommonMultiple) {
  struct { uint32_t a, b, lcm; } const rows[] = {{4, 6, 12}, {0, 5, 0}, {5, 0, 0}, {276, 64, 4416}, {256, 64, 256}};
  for (auto const& row : rows) EXPECT_EQ(Algo::Lcm(row.a, row.b), row.lcm) << row.a << "," << row.b;
}

}  // namespace
