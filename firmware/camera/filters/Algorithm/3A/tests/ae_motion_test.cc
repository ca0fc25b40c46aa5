// The thumbnail motion estimate: known shifts of a smooth scene come back,
// a displacement past one pixel gives the first estimate (checked against
// a double-precision reference of it), structure-less directions give no
// estimate, the first frame after a reset reports zero, and gaps average.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ae_fixture.h"
#include "camera/ae_engine.h"
#include "camera/ae_motion.h"

namespace {

constexpr int kR = 24, kC = 32;

double Scene(double x, double y) { return 1000 + 300 * std::sin(2 * M_PI * x / 16) + 300 * std::cos(2 * M_PI * y / 12); }

// A thumbnail of four u16 a pixel (the luma last) of the scene moved by
// (sx, sy); `rowsOnly` makes every row equal (no vertical structure).
std::vector<uint16_t> Thumb(double sx, double sy, bool rowsOnly = false) {
  std::vector<uint16_t> t(kR * kC * 4, 0);
  for (int r = 0; r < kR; ++r)
    for (int c = 0; c < kC; ++c)
      t[(kC * r + c) * 4 + 3] = static_cast<uint16_t>(std::lround(rowsOnly ? Scene(c - sx, 0) : Scene(c - sx, r - sy)));
  return t;
}

// The first estimate of the flow, in double precision.
double FirstEstimateX(std::vector<uint16_t> const& a, std::vector<uint16_t> const& b) {
  auto at = [](std::vector<uint16_t> const& t, int r, int c) { return static_cast<double>(t[(kC * r + c) * 4 + 3]); };
  double sxd = 0, sxx = 0;
  for (int r = 2; r <= kR - 3; ++r)
    for (int c = 2; c <= kC - 3; ++c) {
      double const gx = (at(b, r, c - 2) + 8 * at(b, r, c + 1) - at(b, r, c + 2) - 8 * at(b, r, c - 1)) / 12;
      sxd += gx * (at(a, r, c) - at(b, r, c));
      sxx += gx * gx;
    }
  return sxd / sxx;
}

struct Motion {
  sAEMotionHistory h{};
  float dx = 99, dy = 99;
  bool valid = false;
  void Frame(std::vector<uint16_t> const& t) {
    computeMotionParameters(t.data(), 4, &h, &dx, &dy, &valid);
    ++h.frameCount;  // the face metering of the same frame counts it
  }
};

TEST(CameraAEMotion, ShiftedThumbnailsGiveTheirDisplacement) {
  struct Case {
    double sx, sy;
  };
  Case const cases[] = {{0, 0}, {0.4, 0}, {0, -0.3}, {0.25, 0.5}, {-0.6, 0.2}};
  for (Case const& c : cases) {
    Motion m;
    m.Frame(Thumb(0, 0));
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.dx, 0.0f);  // the first frame after a reset: zero
    m.Frame(Thumb(c.sx, c.sy));
    ASSERT_TRUE(m.valid);
    EXPECT_NEAR(m.dx, c.sx, 0.06) << c.sx << "," << c.sy;
    EXPECT_NEAR(m.dy, c.sy, 0.06) << c.sx << "," << c.sy;
  }
}

TEST(CameraAEMotion, ADisplacementPastOnePixelReturnsTheFirstEstimate) {
  Motion m;
  auto const a = Thumb(0, 0), b = Thumb(1.6, 0);
  m.Frame(a);
  m.Frame(b);
  ASSERT_TRUE(m.valid);
  double const reference = FirstEstimateX(a, b);
  ASSERT_GE(std::fabs(reference), 1.0);
  EXPECT_NEAR(m.dx, reference, 1e-3 * std::fabs(reference));
}

TEST(CameraAEMotion, NoStructureNoThumbnailResetsAndGaps) {
  {
    // All rows equal: no vertical gradient, the estimate is not finite: no
    // estimate, the outputs and the estimate frame stay.
    Motion m;
    m.Frame(Thumb(0, 0, true));
    m.dx = 7, m.dy = 8;
    uint32_t const frame = m.h.motionFrame;
    m.Frame(Thumb(0.3, 0, true));
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.dx, 7.0f);
    EXPECT_EQ(m.dy, 8.0f);
    EXPECT_EQ(m.h.motionFrame, frame);
    EXPECT_EQ(m.h.prevThumbLuma[5][5], Thumb(0.3, 0, true)[(kC * 5 + 5) * 4 + 3]) << "the history moves on";
  }
  {
    Motion m;
    m.Frame(Thumb(0, 0));
    uint16_t const kept = m.h.prevThumbLuma[3][3];
    computeMotionParameters(nullptr, 4, &m.h, &m.dx, &m.dy, &m.valid);
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.h.prevThumbLuma[3][3], kept);
  }
  {
    // Three frames since the last estimate: the displacement per frame.
    Motion m;
    m.Frame(Thumb(0, 0));
    m.Frame(Thumb(0, 0));
    m.h.frameCount += 2;  // two frames without an estimate
    m.Frame(Thumb(0.45, 0));
    ASSERT_TRUE(m.valid);
    EXPECT_NEAR(m.dx, 0.45 / 3, 0.03);
    // A face-metering reset: the next call reports zero, valid.
    m.h.frameCount = 0, m.h.motionFrame = 0;
    m.Frame(Thumb(0.9, 0));
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.dx, 0.0f);
    EXPECT_EQ(m.dy, 0.0f);
  }
}

TEST(CameraAEMotion, TheEngineKeepsTheMotionOfItsFramesThumbnailsIn8Point8) {
  CAEAFE e{"AE00", nullptr};
  aetest::Stats s;
  s.Flat(100);
  auto frame = [&](std::vector<uint16_t> const* thumb, uint32_t n) {
    sAEFrameMeta m = aetest::FrameMeta(n);
    m.aeCounterInUse = 1;
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), thumb ? thumb->data() : nullptr, 4), 0u);
    e.Process(60u << 16, &m, thumb ? thumb->data() : nullptr, 4, false, false);
    sAEMetaData out{};
    e.GetMetaData(&m, &out, nullptr);
  };
  auto const a = Thumb(0, 0), b = Thumb(0.4, -0.25);
  frame(&a, 0);
  EXPECT_EQ(e.Motion(0), 0);
  frame(&b, 1);
  EXPECT_NEAR(e.Motion(0), 0.4 * 256, 0.06 * 256);
  EXPECT_NEAR(e.Motion(1), -0.25 * 256, 0.06 * 256);
  int32_t const kept = e.Motion(0);
  frame(nullptr, 2);  // no thumbnail: the estimate stands
  EXPECT_EQ(e.Motion(0), kept);
  e.Reset();  // the next thumbnail reports zero
  frame(&a, 3);
  EXPECT_EQ(e.Motion(0), 0);
}

TEST(CameraAEMotion, SmallImagesGiveNoEstimateWithoutCrashing) {
  float u = 1, v = 1;
  std::vector<float> a(16, 5.0f), b(16, 5.0f);
  EXPECT_EQ(computeLKOF(&u, &v, a.data(), b.data(), 4, 4), 1);
  EXPECT_FALSE(std::isfinite(u));
  EXPECT_FALSE(std::isfinite(v));
}

}  // namespace
