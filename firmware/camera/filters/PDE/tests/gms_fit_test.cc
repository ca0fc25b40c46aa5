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

// The raw fields at their edges: the 16-bit x, 12-bit y, 14-bit dx and
// the dy field's sign boundary at 4096.
TEST(GmsFit, DecodesTheFieldsAtTheirEdges) {
  auto raw = [](uint64_t fx, uint64_t fy, uint64_t fdx, uint64_t fdy) {
    uint64_t v = fx | (fy << 16) | (fdx << 28) | (fdy << 42) | (uint64_t(0xAB) << 56);
    return sCIspGMSPoint{{uint16_t(v), uint16_t(v >> 16), uint16_t(v >> 32), uint16_t(v >> 48)}};
  };
  sUnpackedGMSPoint p = pde::DecodeGMSPoint(raw(0xFFFF, 0xFFF, 0x3FFF, 4095));
  EXPECT_EQ(p.x, 131070.0f);
  EXPECT_EQ(p.y, 8190.0f);
  EXPECT_EQ(p.dx, 16383.0f / 32 - 56.5f);
  EXPECT_EQ(p.dy, 4095.0f / 32 - 0.5f);
  EXPECT_EQ(pde::DecodeGMSPoint(raw(0, 0, 0, 4096)).dy, -4096.0f / 32 - 0.5f);
  EXPECT_EQ(pde::DecodeGMSPoint(raw(0, 0, 0, 0)).dx, -56.5f);
}

// Sample i is point trunc(count / 300 x i + 0.5): with 750 points only
// those indices carry dy 1.0, every other point -1.0, so the offset is 1.0
// only when exactly the right 300 points are taken.
TEST(GmsFit, SamplesEveryStepRoundedToTheNearestPoint) {
  uint32_t const n = 750;
  std::vector<bool> taken(n, false);
  float const step = float(n) / 300.0f;
  for (uint32_t i = 0; i < 300; ++i) taken[uint32_t(step * float(i) + 0.5f)] = true;
  auto points = Spread(n, 0.0, 0.0);
  for (uint32_t i = 0; i < n; ++i) {
    sUnpackedGMSPoint p = pde::DecodeGMSPoint(points[i]);
    points[i] = Encode(p.x, p.y, 0.0, taken[i] ? 1.0 : -1.0);
  }
  Fit fit;
  fit.Run(points);
  EXPECT_TRUE(fit.offsetValid);
  EXPECT_DOUBLE_EQ(fit.offset, 1.0);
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
      {0.0, 0.0, -38.5, 1.0, false, 0, false, 0, true, 4.5},   // near: within 5 of -35
      {0.0, 0.0, 54.5, 1.0, false, 0, false, 0, true, -4.5},   // far: within 5 of 50
      {0.0, 0.0, -40.5, 1.0, false, 0, false, 0, false, 0},    // neither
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

// Coverage: five counts of the 270 inliers (four quadrants about the ROI
// size + 8, and the box from half to one and a half of it) must exceed
// 180 / step in three places. Groups of points: a and b in opposite
// quadrants outside the box; low and high inside the box just past its
// lower and its upper edges (X8 = 320, Y8 = 240).
TEST(GmsFit, CoverageNeedsThreeOfTheFiveCounts) {
  auto group = [](std::vector<sCIspGMSPoint>* v, double x0, double y0, double w, double h) {
    for (uint32_t i = 0; i < 1000; ++i) {
      v->push_back(Encode(x0 + w * double((i * 37) % 100) / 100, y0 + h * double((i * 53) % 100) / 100, 0, 6.0));
    }
  };
  struct { char const* name; bool low, high, valid; } const rows[] = {
      {"two quadrants only", false, false, false},
      {"and the box's low corner", true, false, true},
      {"and the box's high corner", false, true, true},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<sCIspGMSPoint> points;
    group(&points, 20, 20, 120, 80);     // quadrant x < X8, y < Y8, left of and above the box
    group(&points, 500, 380, 120, 80);   // quadrant x >= X8, y >= Y8, right of and below it
    if (row.low) group(&points, 164, 124, 20, 14);    // in the box by under 0.1 x X8 / Y8
    if (row.high) group(&points, 456, 340, 20, 16);   // in the box by under 0.1 x X8 / Y8
    Fit fit;
    fit.Run(points);
    EXPECT_EQ(fit.offsetValid, row.valid);
  }
}

TEST(GmsFit, RadixSortOrdersByKey) {
  sUnpackedGMSPoint points[8];
  // Keys are residual x 10^6 from bit 31 down: 0.0002 and 0.0005 differ,
  // and 2.5 sorts on a bit above 2^20.
  double keys[8] = {0.0005, 0.0002, 0.0, 3.25, 0.5, 1.0, 0.25, 2.5};
  for (int i = 0; i < 8; ++i) points[i] = sUnpackedGMSPoint{float(i), 0, 0, 0};
  GMSRadixSort(0, 8, points, keys, 1u << 31);
  for (int i = 1; i < 8; ++i) EXPECT_LE(keys[i - 1], keys[i]) << i;
  EXPECT_EQ(points[0].x, 2.0f);  // key 0.0 travelled with its point
}

// The fit sorts its residuals on every bit from 31 down: one sample in ten
// is 2.4 off the line (residual about 2.16, a key above 2^21) and must fall
// outside the 270 inliers, leaving their mean dy at 1.0.
TEST(GmsFit, FarOutliersAreLeftOutOfTheInliers) {
  auto points = Spread(3000, 1.0, 0.0);
  for (uint32_t j = 0; j < 300; j += 10) {
    sUnpackedGMSPoint p = pde::DecodeGMSPoint(points[10 * j]);
    points[10 * j] = Encode(p.x, p.y, 0.0, 3.4);
  }
  Fit fit;
  fit.Run(points);
  EXPECT_TRUE(fit.offsetValid);
  EXPECT_NEAR(fit.offset, 1.0, 0.001);
}

TEST(GmsFit, LeastCommonMultiple) {
  struct { uint32_t a, b, lcm; } const rows[] = {{4, 6, 12}, {0, 5, 0}, {5, 0, 0}, {276, 64, 4416}, {256, 64, 256}};
  for (auto const& row : rows) EXPECT_EQ(Algo::Lcm(row.a, row.b), row.lcm) << row.a << "," << row.b;
}

}  // namespace
