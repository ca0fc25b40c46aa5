// Occlusion of the whole view: half the cells covered scores 0.5; the score
// is smoothed over frames and the smoothing restarts after a gap; outputs
// without data or of a size the work map cannot hold give no verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fd/fw_detector_od_postproc.h"
#include "capture.h"

namespace {

using namespace fd;

class OdPostProc : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    std::memcpy(cfg.name, "od-2", 5);
    cfg.fullHeight = 480, cfg.fullWidth = 640;
    cfg.cellThreshold = 0.5f, cfg.scoreThreshold = 0.6f;
    cfg.odInputMin = -4, cfg.odInputMax = 4;
    bytes.assign(32 * 32, -100);
  }
  FwDetectorBuffer Bytes() { return {reinterpret_cast<uintptr_t>(bytes.data()), 32, 32, 32, kFormatS8, 1, 0}; }
  void Cover(uint32_t cells) {
    for (uint32_t i = 0; i < 32 * 32; ++i) bytes[i] = i < cells ? 100 : -100;
  }
  FwDetectorOdPostProcConfig cfg{};
  FwDetectorOdPostProc od;
  std::vector<int8_t> bytes;
  sCIspFwDetectorOdResults r{};
};

TEST_F(OdPostProc, StartRefusals) {
  struct Case {
    char const* message;
    uint32_t platform, width;
    float lo, hi;
  } const cases[] = {{"Unknown platform ID!\n", 0, 640, -4, 4},
                     {"Invalid original image width or height!\n", 7, 0, -4, 4},
                     {"Invalid FwDetectorOdPostProc input range!\n", 7, 640, 4, 4},
                     {"Invalid FwDetectorOdPostProc input range!\n", 7, 640, NAN, 4}};
  for (auto const& c : cases) {
    yomble::testing::Clear();
    FwDetectorOdPostProcConfig bad = cfg;
    bad.fullWidth = c.width, bad.odInputMin = c.lo, bad.odInputMax = c.hi;
    EXPECT_FALSE(od.start(bad, false, c.platform)) << c.message;
    EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.message;
  }
}

// Half the cells at sigmoid(100 x 8/255) ~ 1, half ~ 0: score 0.5. Then
// 0.75 smoothed: 0.5 x 0.75 + 0.5 x 0.5 = 0.625 (occluded at 0.6); then a
// frame 700000 later restarts the filter with the raw 0.25.
TEST_F(OdPostProc, HalfCoveredThenSmoothedThenRestarted) {
  ASSERT_TRUE(od.start(cfg, false, 7));
  Cover(512);
  ASSERT_TRUE(od.process(Bytes(), 1000, r));
  EXPECT_FLOAT_EQ(r.score, 0.5f);
  EXPECT_EQ(r.occluded, 0);
  EXPECT_EQ(r.present, 1);
  EXPECT_STREQ(r.name, "od-2");
  EXPECT_STREQ(r.version, "2644325");
  EXPECT_EQ(r.lastTime, 0u);
  Cover(768);
  ASSERT_TRUE(od.process(Bytes(), 2000, r));
  EXPECT_FLOAT_EQ(r.score, 0.625f);
  EXPECT_EQ(r.occluded, 1);
  EXPECT_EQ(r.lastTime, 1000u);  // the state before this frame
  EXPECT_EQ(r.filter.state, 1u);
  Cover(256);
  ASSERT_TRUE(od.process(Bytes(), 702001, r));
  EXPECT_FLOAT_EQ(r.score, 0.25f);
  EXPECT_EQ(r.elapsed, 1000u);

  FwDetectorOdPostProc single;
  ASSERT_TRUE(single.start(cfg, true, 7));
  Cover(512);
  ASSERT_TRUE(single.process(Bytes(), 1000, r));
  Cover(768);
  ASSERT_TRUE(single.process(Bytes(), 2000, r));
  EXPECT_FLOAT_EQ(r.score, 0.75f);  // every frame on its own
  EXPECT_EQ(r.singleFrame, 1);
  EXPECT_EQ(r.lastTime, 0u);
}

// The smoothing goes on across a gap of 600000 and restarts after a longer
// one: 0.75 after 0.5 is 0.625 smoothed, 0.75 raw.
TEST_F(OdPostProc, TheSmoothingsGapAtItsBound) {
  struct Case {
    uint64_t gap;
    float score;
  } const cases[] = {{600000, 0.625f}, {600001, 0.75f}};
  for (auto const& c : cases) {
    ASSERT_TRUE(od.start(cfg, false, 7));
    Cover(512);
    ASSERT_TRUE(od.process(Bytes(), 1000, r));
    Cover(768);
    ASSERT_TRUE(od.process(Bytes(), 1000 + c.gap, r));
    EXPECT_FLOAT_EQ(r.score, c.score) << c.gap;
    od = FwDetectorOdPostProc{};
  }
}

// A start again forgets the elapsed time and the smoothing but not the last
// frame's time: the next frame reports it and is measured from it, with
// its raw score.
TEST_F(OdPostProc, AStartAgainKeepsTheLastFramesTime) {
  ASSERT_TRUE(od.start(cfg, false, 7));
  Cover(512);
  ASSERT_TRUE(od.process(Bytes(), 1000, r));
  ASSERT_TRUE(od.process(Bytes(), 3000, r));
  ASSERT_TRUE(od.start(cfg, false, 7));
  Cover(768);
  ASSERT_TRUE(od.process(Bytes(), 4000, r));
  EXPECT_EQ(r.lastTime, 3000u);
  EXPECT_EQ(r.elapsed, 0u);
  EXPECT_EQ(r.filter.state, 0u);
  EXPECT_FLOAT_EQ(r.score, 0.75f);
  ASSERT_TRUE(od.process(Bytes(), 4500, r));
  EXPECT_EQ(r.lastTime, 4000u);
  EXPECT_EQ(r.elapsed, 1000u);
}

// The verdict at the score threshold, and the 8-bit output scaled by the
// range over 255 steps: q 127 gives sigmoid(127 x 8 / 255) = 0.98173,
// above a cell threshold of 0.9816 (over 256 steps it would be 0.98145).
TEST_F(OdPostProc, ThresholdsAndTheOutputsScale) {
  cfg.scoreThreshold = 0.5f;
  ASSERT_TRUE(od.start(cfg, true, 7));
  Cover(512);
  ASSERT_TRUE(od.process(Bytes(), 1000, r));
  EXPECT_FLOAT_EQ(r.score, 0.5f);
  EXPECT_EQ(r.occluded, 1) << "a score at the threshold is occluded";
  EXPECT_FLOAT_EQ(r.cellThreshold, 0.5f);
  EXPECT_FLOAT_EQ(r.scoreThreshold, 0.5f);
  cfg.cellThreshold = 0.9816f;
  ASSERT_TRUE(od.start(cfg, true, 7));
  bytes.assign(32 * 32, -100);
  bytes[0] = 127;
  ASSERT_TRUE(od.process(Bytes(), 1000, r));
  EXPECT_FLOAT_EQ(r.score, 1.0f / 1024.0f);
}

TEST_F(OdPostProc, FloatOutputAndOutputsWithoutAVerdict) {
  ASSERT_TRUE(od.start(cfg, true, 7));
  std::vector<float> f(32 * 32, -1.0f);
  f[0] = 0.0f;  // sigmoid 0.5: at the threshold counts
  ASSERT_TRUE(od.process({reinterpret_cast<uintptr_t>(f.data()), 32, 32, 128, kFormatFloat, 1, 0}, 5, r));
  EXPECT_FLOAT_EQ(r.score, 1.0f / 1024.0f);

  struct Case {
    char const* what;
    FwDetectorBuffer b;
    bool logged;
  } const cases[] = {
      {"no data", {0, 32, 32, 32, kFormatS8, 1, 0}, false},
      {"33 rows", {reinterpret_cast<uintptr_t>(bytes.data()), 33, 32, 32, kFormatS8, 1, 0}, true},
      {"33 columns", {reinterpret_cast<uintptr_t>(bytes.data()), 16, 33, 33, kFormatS8, 1, 0}, true},
      {"0 rows", {reinterpret_cast<uintptr_t>(bytes.data()), 0, 32, 32, kFormatS8, 1, 0}, true},
      {"stride below a row of floats", {reinterpret_cast<uintptr_t>(f.data()), 32, 32, 64, kFormatFloat, 1, 0}, true},
  };
  for (auto const& c : cases) {
    yomble::testing::Clear();
    r = {};
    ASSERT_TRUE(od.process(c.b, 5, r)) << c.what;
    EXPECT_FLOAT_EQ(r.score, -1.0f) << c.what;
    EXPECT_EQ(r.occluded, 0) << c.what;
    EXPECT_EQ(yomble::testing::Snapshot().find("OD buffer size incorrect") != std::string::npos, c.logged) << c.what;
  }
}

}  // namespace
