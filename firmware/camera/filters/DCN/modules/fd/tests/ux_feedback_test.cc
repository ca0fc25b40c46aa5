// User feedback: the depth median inside the face box, its smoothing along
// the track, and the feedback code and status bits in their order of
// precedence, on a 64 x 48 depth image of a 640 x 480 view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fd/fw_detector_ux_feedback.h"
#include "capture.h"

namespace {

using namespace fd;

class UxFeedback : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    depth.assign(64 * 48, 400u << 3);
    face.selected = 1, face.x = 200, face.y = 150, face.width = face.height = 100;
    face.orientation = 1, face.z = 400;
    ad.eyesRan = 1;
  }
  FwDetectorBuffer Depth() { return {reinterpret_cast<uintptr_t>(depth.data()), 48, 64, 128, 4, 1, 0}; }
  bool Start(bool single = false) { return ux.start(cfg, single, 7); }
  // One frame with the attention result as the engagement step left it.
  void Frame(uint64_t now, uint32_t fpd = 0, uint32_t status = 0, uint64_t age = 1000) {
    ad.engagementStatus = status;
    ad.engaged = status == 0 ? 1 : 0;
    ASSERT_TRUE(ux.process(Depth(), now - age, now, fpd, 0, face, od, ad));
  }
  void Fill(uint16_t value) { depth.assign(64 * 48, static_cast<uint16_t>(value << 3)); }

  FwDetectorUxFeedbackProcConfig cfg{480, 640, 100, 1000, 0.5f};
  FwDetectorUxFeedbackProc ux;
  std::vector<uint16_t> depth;
  sCIspFwDetectorFace face{};
  sCIspFwDetectorOdResults od{};
  sCIspFwDetectorADResults ad{};
};

TEST_F(UxFeedback, StartRefusals) {
  struct Case {
    char const* message;
    uint32_t platform, width;
    uint16_t lo, hi;
  } const cases[] = {{"Unknown platform ID!\n", 0, 640, 100, 1000},
                     {"Invalid original image width or height!\n", 7, 0, 100, 1000},
                     {"Invalid depth value range!\n", 7, 640, 1001, 1000}};
  for (auto const& c : cases) {
    yomble::testing::Clear();
    FwDetectorUxFeedbackProcConfig bad = cfg;
    bad.fullWidth = c.width, bad.depthMin = c.lo, bad.depthMax = c.hi;
    EXPECT_FALSE(ux.start(bad, false, c.platform)) << c.message;
    EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.message;
  }
}

// The sample area of the box (200, 150, 100, 100) is x 23.58..26.42 and
// y 17.58..20.42 in the depth image: columns and rows 24, 25, 26.
TEST_F(UxFeedback, DepthMedian) {
  ASSERT_TRUE(Start());
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(Depth(), face), 400.0f);
  for (uint32_t r = 0; r < 48; ++r) depth[r * 64 + 24] = 300u << 3;  // a third of the samples lower
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(Depth(), face), 400.0f);
  for (uint32_t r = 0; r < 48; ++r) depth[r * 64 + 25] = 300u << 3;  // now two thirds
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(Depth(), face), 300.0f);
  // Columns 24 and 25 out of range (50 < 100): 1/3 valid, below one half.
  for (uint32_t r = 0; r < 48; ++r) depth[r * 64 + 24] = depth[r * 64 + 25] = 50u << 3;
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(Depth(), face), 0.0f);
  // A box outside the depth image, or not a box, or not 16-bit samples.
  sCIspFwDetectorFace off = face;
  off.x = 5000;
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(Depth(), off), 0.0f);
  off.x = NAN;
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(Depth(), off), 0.0f);
  FwDetectorBuffer bytes = Depth();
  bytes.format = kFormatU8;
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(bytes, face), 0.0f);
}

// An even count of valid samples takes the mean of the middle two.
TEST_F(UxFeedback, EvenCountMedian) {
  cfg.minValidFraction = 0.0f;
  ASSERT_TRUE(Start());
  // Every point in column 25; rows 18.36..18.64, half of them on each side
  // of 18.5: rows 18 and 19 with as many points each.
  sCIspFwDetectorFace two = face;
  two.width = 1, two.x = 250;
  two.height = 10, two.y = 180;
  Fill(0);
  depth[18 * 64 + 25] = 200u << 3;
  depth[19 * 64 + 25] = 300u << 3;
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(Depth(), two), 250.0f);
}

TEST_F(UxFeedback, FeedbackCodes) {
  struct Case {
    char const* what;
    uint16_t depthValue;
    uint8_t selected, odOccluded, eyesClosed;
    float z, pose0, pose1;
    uint32_t status, fpd, regionBits;
    uint32_t wantCode, wantBits;
    uint8_t wantEngaged;
  } const cases[] = {
      {"too few depth samples: no distance", 50, 1, 0, 0, 400, 0, 0, 0, 0, 0, 0x40, 256, 0},
      {"distance 150, nothing else", 150, 1, 0, 0, 400, 0, 0, 0, 0, 0, 2, 0, 1},
      {"z 650 before occlusion and pose", 400, 1, 0, 0, 650, -50, 0, 8, 0, 0xC, 4, 8, 0},
      {"pose -50 / 0, bit 8, eyes open", 400, 1, 0, 0, 400, -50, 0, 8, 0, 0, 0x400, 8, 0},
      {"pose 0 / 30, bit 8", 400, 1, 0, 0, 400, 0, 30, 8, 0, 0, 0x400, 8, 0},
      {"pose -50, eyes closed", 400, 1, 0, 1, 400, -50, 0, 8 | 16, 0, 0, 0, 8 | 16, 0},
      {"pose -80 outside the turn window", 400, 1, 0, 0, 400, -80, 0, 8, 0, 0, 0, 8, 0},
      {"regions 2 and 3 covered", 400, 1, 0, 0, 400, 0, 0, 32, 0, 0xC, 0x800, 32, 0},
      {"region 2 alone", 400, 1, 0, 0, 400, 0, 0, 0, 0, 0x4, 0, 0, 1},
      {"not selected, view occluded", 400, 0, 1, 0, 400, 0, 0, 1, 0, 0, 0x40, 1 | 64, 0},
      {"not selected, view clear", 400, 0, 0, 0, 400, 0, 0, 1, 0, 0, 0, 1, 0},
      {"fpd status 2", 400, 1, 0, 0, 400, 0, 0, 0, 2, 0, 0x40, 512, 0},
      {"fpd status 1", 400, 1, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 1},
      {"distance 200: not too close", 200, 1, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 1},
      {"z 600: not too far", 400, 1, 0, 0, 600, 0, 0, 0, 0, 0, 0, 0, 1},
      {"regions 2 and 3 covered, too close", 400, 1, 0, 0, 400, 0, 0, 2, 0, 0xC, 0, 2, 0},
      {"regions 2 and 3 covered, too far", 400, 1, 0, 0, 400, 0, 0, 4, 0, 0xC, 0, 4, 0},
      {"regions 2 and 3 covered, pose off", 400, 1, 0, 0, 400, 0, 0, 8, 0, 0xC, 0, 8, 0},
      {"region 3 alone", 400, 1, 0, 0, 400, 0, 0, 32, 0, 0x8, 0, 32, 0},
  };
  for (auto const& c : cases) {
    ASSERT_TRUE(Start(true));
    Fill(c.depthValue);
    face.selected = c.selected, face.z = c.z, face.pose[0] = c.pose0, face.pose[1] = c.pose1;
    od.occluded = c.odOccluded;
    ad.eyesClosed = c.eyesClosed;
    ad.occlusionBits = c.regionBits;
    Frame(5000000, c.fpd, c.status);
    EXPECT_EQ(ad.uxCode, c.wantCode) << c.what;
    EXPECT_EQ(ad.engagementStatus, c.wantBits) << c.what;
    EXPECT_EQ(ad.engaged, c.wantEngaged) << c.what;
  }
}

// The head-pose window of the turn code, at each of its bounds (with the
// pose bit set, eyes open).
TEST_F(UxFeedback, TurnTheHeadAtTheBounds) {
  struct Case {
    float p0, p1;
    uint32_t code;
  } const cases[] = {
      {-70, 0, 0},   {-69, 0, 0x400},   {-45, 0, 0},   {-46, 0, 0x400},  {5, 0, 0},      {6, 0, 0x400},
      {20, 0, 0},    {19, 0, 0x400},    {-50, -50, 0}, {-50, -49, 0x400}, {-50, 50, 0},   {-50, 49, 0x400},
      {0, -25, 0},   {0, -26, 0x400},   {0, 25, 0},    {0, 26, 0x400},   {0, -50, 0},    {0, -49, 0x400},
      {0, 50, 0},    {0, 49, 0x400},    {-72, 30, 0},  {-59, 30, 0x400}, {20, 30, 0},    {-40, 30, 0x400},
  };
  for (auto const& c : cases) {
    ASSERT_TRUE(Start(true));
    face.pose[0] = c.p0, face.pose[1] = c.p1;
    Frame(5000000, 0, 8);
    EXPECT_EQ(ad.uxCode, c.code) << c.p0 << " / " << c.p1;
  }
}

// A second measurement (200 after 400) is smoothed to 300 along the track,
// and taken as it is when the track restarts: its depth image captured more
// than 600000 after the first, or the face's centre moved more than
// (100 + 100) / 1.5 across or (100 + 100) / 2 down.
TEST_F(UxFeedback, TheTrackRestartsOnAGapOrAJump) {
  struct Case {
    char const* what;
    uint64_t later;
    float across, down;
    float distance;
  } const cases[] = {
      {"in place", 100000, 0, 0, 300},         {"captured 600000 later", 600000, 0, 0, 300},
      {"captured 600001 later", 600001, 0, 0, 200}, {"120 across", 100000, 120, 0, 300},
      {"140 across", 100000, 140, 0, 200},     {"90 down", 100000, 0, 90, 300},
      {"110 down", 100000, 0, 110, 200},
  };
  for (auto const& c : cases) {
    ASSERT_TRUE(Start());
    face.x = 200, face.y = 150;
    Fill(400);
    Frame(1000000);
    Fill(200);
    face.x += c.across, face.y += c.down;
    Frame(1000000 + c.later);
    sCIspFwDetectorUxState s;
    std::memcpy(&s, ad.uxState, sizeof s);
    EXPECT_FLOAT_EQ(s.distance, c.distance) << c.what;
  }
}

// A distance measured once (from a depth image 600000 old, still in
// time) is kept for 3000000 without a new one, then forgotten: too close
// until then, no code after. A status of 2 is kept as long.
TEST_F(UxFeedback, ADistanceIsForgottenAfterItsTime) {
  ASSERT_TRUE(Start());
  Fill(150);
  Frame(1000000, 0, 0, 600000);
  EXPECT_EQ(ad.uxCode, 2u);
  Frame(4000000, 0, 0, 600001);  // stale depth, 3000000 on
  EXPECT_EQ(ad.uxCode, 2u);
  Frame(4000001, 0, 0, 600001);
  EXPECT_EQ(ad.uxCode, 0u);
  sCIspFwDetectorUxState s;
  std::memcpy(&s, ad.uxState, sizeof s);
  EXPECT_FLOAT_EQ(s.lastDistance, 150.0f);  // before the frame
  EXPECT_EQ(s.lastDistanceTime, 1000000u);

  ASSERT_TRUE(Start());
  Fill(400);
  Frame(1000000, 2);
  EXPECT_EQ(ad.engagementStatus, 512u);
  Frame(4000000);
  EXPECT_EQ(ad.engagementStatus, 512u);
  Frame(4000001);
  EXPECT_EQ(ad.engagementStatus, 0u);
  EXPECT_EQ(ad.uxCode, 0u);
}

// Exactly the valid fraction of the samples in range is enough: every point
// in column 25, half of them in row 18 (in range) and half in row 19 (not).
TEST_F(UxFeedback, TheValidFractionAtItsBound) {
  ASSERT_TRUE(Start());
  sCIspFwDetectorFace two = face;
  two.width = 1, two.x = 250;
  two.height = 10, two.y = 180;
  Fill(0);
  depth[18 * 64 + 25] = 300u << 3;
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(Depth(), two), 300.0f);
}

// 400 then 200 smoothed to 300 (level 400, trend -100 recorded); the face
// jumping more than (100 + 100) / 1.5 restarts the filter at the raw value;
// a depth image older than 600000 leaves the last distance; after 3000000
// without a measurement the distance and the status 2 are forgotten.
TEST_F(UxFeedback, DistanceAlongTheTrack) {
  ASSERT_TRUE(Start());
  Frame(1000000);
  auto state = [this] {
    sCIspFwDetectorUxState s;
    std::memcpy(&s, ad.uxState, sizeof s);
    return s;
  };
  EXPECT_FLOAT_EQ(state().distance, 400.0f);
  EXPECT_FLOAT_EQ(state().lastDistance, -1.0f);  // before the frame
  Fill(200);
  Frame(1100000, 2);
  EXPECT_FLOAT_EQ(state().distance, 300.0f);
  EXPECT_EQ(state().hasPrevious, 1);
  EXPECT_EQ(ad.uxCode, 0x40u);  // status 2
  Fill(250);
  face.x += 140;  // centre 140 away: above 133.3
  Frame(1200000);
  EXPECT_FLOAT_EQ(state().distance, 250.0f);
  EXPECT_EQ(ad.uxCode, 0x40u);  // status 2 still remembered
  Fill(180);
  Frame(1300000, 0, 0, 600001);  // stale depth
  EXPECT_FLOAT_EQ(state().distance, -1.0f);
  EXPECT_FLOAT_EQ(state().lastDistance, 250.0f);
  Frame(1100000 + 3000001, 0, 0, 600001);  // forgotten
  EXPECT_FLOAT_EQ(state().lastDistance, 250.0f);
  EXPECT_EQ(ad.uxCode, 0u);
  EXPECT_EQ(ad.engagementStatus, 0u);
  Frame(4200000);  // a fresh measurement: 180, too close
  EXPECT_EQ(ad.uxCode, 2u);
  // No selected face: the track ends and the distance is kept.
  face.selected = 0;
  Frame(4300000);
  EXPECT_EQ(state().hasPrevious, 1);  // before the frame
  face.selected = 1;
  Frame(4400000);
  EXPECT_EQ(state().hasPrevious, 0);
}

}  // namespace
