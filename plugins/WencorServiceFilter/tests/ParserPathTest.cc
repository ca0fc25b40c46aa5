#include <cmath>

#include <gtest/gtest.h>

#include "Frames.h"
#include "HIDParserPath.h"

namespace wencor {
namespace {

using namespace testing;

// One frame of one contact through the path, as the table drives it.
void feed(HIDParserPath& path, const Contact& c, double ms, bool anyNew = false) {
  path.updateCurPrevContactsWith(*contactEvent(c), ticks(ms));
  path.filterContactForScreenUI(anyNew);
}

TEST(WencorParserPath, FirstContactSitsOnTheSurfaceWithoutVelocity) {
  HIDParserPath path(600, 1000);
  feed(path, {0, 0.5, 0.25}, 1000, true);
  const PathContact& c = path.currentContact();
  EXPECT_EQ(c.position, (HIDPoint{500, 450}));
  EXPECT_EQ(c.velocity, (HIDPoint{0, 0}));
  EXPECT_EQ(c.path_id, 1);
  EXPECT_EQ(c.finger_id, 2);
  EXPECT_EQ(c.fingerConfidence, 1);
  EXPECT_TRUE(path.isNewContact());
  EXPECT_TRUE(path.isLiftOffStage()) << "the first touching frame";
  EXPECT_EQ(path.timestamps().t_makeTouch, ticks(1000));
  EXPECT_EQ(path.stablePositionForUI(), (HIDPoint{500, 450}));
}

TEST(WencorParserPath, SmallMovesStayInsideTheDeadBand) {
  HIDParserPath path(600, 1000);
  feed(path, {0, 0.5, 0.25}, 1000, true);
  feed(path, {0, 0.50004, 0.25}, 1008);  // 0.04 to the right
  EXPECT_EQ(path.pixelDelta(), (HIDPoint{0, 0}));
  EXPECT_EQ(path.currentContact().position, (HIDPoint{500, 450})) << "reports the centre";
  feed(path, {0, 0.5011, 0.25}, 1016);  // 1.1 to the right
  EXPECT_NEAR(path.pixelDelta().x, 1.05, 1e-3);
  EXPECT_NEAR(path.currentContact().position.x, 501.05, 1e-3);
  EXPECT_NEAR(path.cumulativeDeltas().x, 1.05, 1e-3);
}

TEST(WencorParserPath, DeadBandNeverRepeatsTheQuantizedValue) {
  struct Case {
    float value, center, quantized, expected;
    bool moved;
  } cases[] = {
      {1.0f, 0.0f, 0.95f, 0.975f, true},   // pulled onto the previous value: moved on
      {1.0f, 0.0f, 0.5f, 0.95f, true},
      {-1.0f, 0.0f, -0.95f, -0.975f, true},
      {0.04f, 0.0f, 0.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    float center = c.center;
    EXPECT_EQ(HIDParserPath::applyMinimumIncrementHysteresis(c.value, center, c.quantized, 0.05f), c.moved);
    EXPECT_FLOAT_EQ(center, c.expected) << "value " << c.value << " quantized " << c.quantized;
  }
}

TEST(WencorParserPath, DampedVelocityHalvesEvery14Ms) {
  HIDParserPath path(600, 1000);
  feed(path, {0, 0.5, 0.5}, 1000, true);
  feed(path, {0, 0.502, 0.5}, 1014);  // velocity (2, 0)
  EXPECT_NEAR(path.currentContact().velocity.x, 2, 1e-3);
  EXPECT_NEAR(path.dampedVelocity().x, 1, 1e-3) << "w = 0.5";
  const HIDPoint before = path.dampedVelocity();
  feed(path, {0, 0.506, 0.5}, 1014);  // same timestamp: w = 1
  EXPECT_EQ(path.dampedVelocity(), before);
}

TEST(WencorParserPath, AverageVelocityIsTheMeanOfTheLastTwoFrames) {
  HIDParserPath path(600, 1000);
  feed(path, {0, 0.5, 0.5}, 1000, true);
  feed(path, {0, 0.502, 0.5}, 1008);  // velocity (2, 0)
  feed(path, {0, 0.506, 0.49}, 1016);  // (4.05, 6) from the filtered (501.95, 300)
  const HIDPoint v = path.getAverageVelocity_mm_s();
  EXPECT_NEAR(v.x, 3.025, 1e-3);
  EXPECT_NEAR(v.y, 3, 1e-3);
}

TEST(WencorParserPath, BreakIsRecordedOnceAndRestartsTheDampedVelocity) {
  HIDParserPath path(600, 1000);
  feed(path, {0, 0.5, 0.5}, 1000, true);
  feed(path, {0, 0.52, 0.5}, 1008);
  ASSERT_GT(path.dampedSpeed(), 0);
  feed(path, {0, 0.52, 0.5, 0}, 1016);
  EXPECT_TRUE(path.isMakeStage()) << "the first non-touching frame";
  EXPECT_TRUE(path.isNoTrackingStage());
  EXPECT_EQ(path.timestamps().t_breakTouch, ticks(1016));
  // Weakened to 0, then only this frame's velocity counts.
  const float w = static_cast<float>(std::pow(2.0, -8.0 / 14.0));
  EXPECT_FLOAT_EQ(path.dampedVelocity().x, (1 - w) * path.currentContact().velocity.x);
  feed(path, {0, 0.52, 0.5, 0}, 1024);
  EXPECT_EQ(path.timestamps().t_breakTouch, ticks(1016));
}

TEST(WencorParserPath, PalmsAndEdges) {
  HIDParserPath path(600, 1000);
  feed(path, {0, 0.1, 0.5, 1, kHIDDigitizerTransducerTypeHand}, 1000, true);
  EXPECT_TRUE(path.isPalmContact());
  EXPECT_FALSE(path.isFingerContact());
  // On the 1000 x 600 surface a normalized y of n sits at 600 (1 - n): inside
  // is 200 < x < 800 and 150 < y < 480; the button is y > 300.
  struct Case {
    double x, y;
    bool edge, button;
  } cases[] = {{0.1, 0.5, true, false},   {0.1, 0.99, true, false},  {0.5, 0.5, false, false},
               {0.5, 0.9, true, false},   {0.81, 0.5, true, false},  {0.19, 0.5, true, false},
               {0.21, 0.5, false, false}, {0.79, 0.5, false, false}, {0.5, 0.77, true, false},
               {0.5, 0.74, false, false}, {0.5, 0.19, true, true},   {0.5, 0.21, false, true},
               {0.5, 0.45, false, true},  {0.5, 0.52, false, false}};
  for (const Case& c : cases) {
    feed(path, {0, c.x, c.y}, 1000);
    EXPECT_EQ(path.isEdgeContact(), c.edge) << c.x << "," << c.y;
    EXPECT_EQ(path.isContactOnDivingButton(), c.button) << c.x << "," << c.y;
  }
}

TEST(WencorParserPath, LiftOffNearTheEdge) {
  HIDParserPath path(600, 1000);
  feed(path, {0, 0.5, 0.7}, 1000, true);  // y = 180
  feed(path, {0, 0.5, 0.7, 0}, 1000);     // lifted, no time passed
  EXPECT_FALSE(path.fingerLiftoffNearEdgeframeInterval()) << "180 is above a quarter of the height";
  feed(path, {0, 0.5, 0.8}, 1008, true);  // y = 120
  feed(path, {0, 0.5, 0.8, 0}, 1008);
  EXPECT_TRUE(path.fingerLiftoffNearEdgeframeInterval());
  // The last touching position is carried on by its velocity (per frame)
  // times the ticks up to the lift: a quarter of the height is 150.
  struct Case {
    double y1, y2, lift_ms;
    bool near_edge;
  } cases[] = {
      {1 - 140.0 / 600, 1 - 140.0 / 600, 1016, true},     // at 140, not moving
      {1 - 160.0 / 600, 1 - 160.0 / 600, 1016, false},    // at 160, not moving
      {1 - 180.01 / 600, 1 - 180.0 / 600, 1017, true},    // 180 moving -0.01 a frame for 24000 ticks
      {1 - 180.01 / 600, 1 - 180.0 / 600, 1016, false},   // lifted in the same tick: no projection
  };
  for (const Case& c : cases) {
    HIDParserPath p(600, 1000);
    feed(p, {0, 0.5, c.y1}, 1000, true);
    feed(p, {0, 0.5, c.y2}, 1016);
    feed(p, {0, 0.5, c.y2, 0}, c.lift_ms);
    EXPECT_EQ(p.fingerLiftoffNearEdgeframeInterval(), c.near_edge) << c.y2 << " lifted at " << c.lift_ms;
  }
  // A contact the digitizer reports as a hand is never a finger lifting off.
  HIDParserPath palm(600, 1000);
  feed(palm, {0, 0.5, 0.8, 1, kHIDDigitizerTransducerTypeHand}, 1000, true);
  feed(palm, {0, 0.5, 0.8, 0}, 1008);
  EXPECT_FALSE(palm.fingerLiftoffNearEdgeframeInterval());
}

TEST(WencorParserPath, ClearKeepsFlagsAndTimes) {
  HIDParserPath path(600, 1000);
  feed(path, {0, 0.5, 0.5}, 1000, true);
  path.setIsRestingInThumbZone(true);
  path.clear();
  EXPECT_EQ(path.currentContact().path_id, 0);
  EXPECT_EQ(path.peakDisplacement(), 0);
  EXPECT_TRUE(path.isRestingInThumbZone());
  EXPECT_EQ(path.timestamps().t_makeTouch, ticks(1000));
}

}  // namespace
}  // namespace wencor
