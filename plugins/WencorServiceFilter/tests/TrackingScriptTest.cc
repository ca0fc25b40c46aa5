// Scripted frames through the tracking stages.
#include <gtest/gtest.h>

#include "ContactScript.h"
#include "Tracker.h"

namespace wencor {
namespace {

using namespace kelvo::hid;
using fixtures::makeScript;
using testing::Tracker;

TEST(WencorTrackingScript, DragMovesThePathAndItsDampedVelocity) {
  Tracker tracker;
  for (const auto& frame : makeScript("finger 0 1000 1100 at 300 240 move 2 0").frames()) {
    tracker.frame(*frame.event);
    // Frames are 8 ms apart, so the frame at 1040 is the fifth after the touch-down and the raw
    // position is 300 + 5 * 2 = 310. The filtered position trails it by 0.05, while the peak
    // displacement is the full 10.
    if (frame.timeMs == 1040) {
      const HIDParserPath& path = *tracker.states.getParserPathforPathID(1);
      EXPECT_NEAR(path.pixelDelta().x, 2, 1e-3);
      EXPECT_NEAR(path.currentContact().position.x, 309.95, 1e-3) << "5 moves, less the dead band";
      EXPECT_GT(path.dampedVelocity().x, 1.5);
      EXPECT_FLOAT_EQ(path.peakDisplacement(), 10) << "measured on the unfiltered position";
    }
  }
  // Read after the last frame: the lift-off is counted, and the path can still be looked up to
  // compare its last filtered position with the recorded lift-off location.
  EXPECT_EQ(tracker.stats.numConsecutiveLiftoffsCountingThumb, 1);
  EXPECT_EQ(tracker.stats.recentFingerLiftoffLocation.x, tracker.states.getParserPath(1)->currentContact().position.x);
}

TEST(WencorTrackingScript, RestingThumbWithAMovingFinger) {
  Tracker tracker;
  int marked = 0, frames = 0;
  for (const auto& frame : makeScript("finger 0 1000 1296 at 500 420\n"
                                      "finger 1 1104 1296 at 500 200 move 1 0\n")
                               .frames()) {
    tracker.frame(*frame.event);
    // The second finger touches down at 1104 and both lift at 1296. Those two frames and the ones
    // with the thumb alone are left out, as the expectations below hold just while a marked thumb
    // rests beside a moving finger.
    if (frame.timeMs <= 1104 || frame.timeMs >= 1296) continue;
    ++frames;
    EXPECT_TRUE(tracker.states.restingThumbExists()) << frame.timeMs;
    EXPECT_EQ(tracker.stats.numFingersTouching, 1) << frame.timeMs;
    EXPECT_EQ(tracker.stats.numFingersRestingInZone, 1) << frame.timeMs;
    // The stages write the resting mark into the frame's own event, so the mask is read after the
    // frame has run. Child 0 is the thumb, the first contact of the script.
    const int64_t mask = frame.event->children()[0]->integerValue(kHIDEventFieldDigitizerEventMask);
    if (mask & kHIDDigitizerEventResting) ++marked;
  }
  EXPECT_EQ(marked, frames) << "the thumb is marked resting in every frame after the touch-down";
  EXPECT_EQ(tracker.stats.maxFingersTouching, 0) << "after the lift-off";
}

// The finger lifts at 1024 while the thumb stays: in that frame the marks
// of the frame before stand, so only a resting thumb touches.
TEST(WencorTrackingScript, LoneRestingThumbReturnsMaxFingersToZero) {
  Tracker tracker;
  for (const auto& frame : makeScript("finger 0 1000 1050 at 500 420\n"
                                      "finger 1 1000 1020 at 500 200\n")
                               .frames()) {
    tracker.frame(*frame.event);
    // By 1016 the thumb is marked and has left the touching count, but the maximum still holds the
    // 2 of the first frame, when neither contact was marked yet.
    if (frame.timeMs == 1016) {
      EXPECT_EQ(tracker.stats.numFingersRestingInZone, 1);
      EXPECT_EQ(tracker.stats.numFingersTouching, 1);
      EXPECT_EQ(tracker.stats.maxFingersTouching, 2) << "both counted in the touch-down frame";
    }
    if (frame.timeMs == 1024) {
      EXPECT_EQ(tracker.stats.numFingersRestingInZone, 1);
      EXPECT_EQ(tracker.stats.numFingersTouching, 0);
      // The maximum does not wait for the thumb to lift: it drops from 2 to 0 as soon as no finger
      // but a resting one is down.
      EXPECT_EQ(tracker.stats.maxFingersTouching, 0);
    }
  }
}

TEST(WencorTrackingScript, PalmIsCountedApart) {
  Tracker tracker;
  for (const auto& frame : makeScript("palm 0 1000 1040 at 500 300\nfinger 1 1000 1040 at 300 200").frames()) {
    tracker.frame(*frame.event);
    // Both contacts end at 1040, so just the frames before it have them down. The palm is still a
    // path, which makes 2 paths but 1 touch and 1 finger touching.
    if (frame.timeMs < 1040) {
      EXPECT_EQ(tracker.states.numPalms(), 1);
      EXPECT_EQ(tracker.states.numTouches(), 1);
      EXPECT_EQ(tracker.map.numPalmContacts(), 1);
      EXPECT_EQ(tracker.stats.numPaths, 2);
      EXPECT_EQ(tracker.stats.numFingersTouching, 1);
    }
  }
}

}  // namespace
}  // namespace wencor
