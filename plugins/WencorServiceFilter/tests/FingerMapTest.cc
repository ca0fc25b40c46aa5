/*
 * Feeds frames of contacts through a Tracker and checks the finger map it builds from the parser
 * paths. A contact's index fixes both numbers the map deals in: index n becomes path n + 1, which
 * carries finger id n + 2, so index 5 is path 6 and finger 7. Zero stands for no finger or no path
 * in the answers. Some tests change a path or the map after the frame and then look at the map
 * again.
 */
#include <gtest/gtest.h>

#include "Frames.h"
#include "Tracker.h"

namespace wencor {
namespace {

using namespace testing;

TEST(WencorFingerMap, InnermostAndOutermostFingers) {
  Tracker tracker;
  // Indexes 0, 2 and 5 give finger ids 2, 4 and 7 on paths 1, 3 and 6. Ids and x rise together
  // here.
  tracker.frame(*frameEvent(1000, {{0, 0.3, 0.5}, {2, 0.5, 0.5}, {5, 0.7, 0.5}}));
  const HIDFingerToPathMap& map = tracker.map;
  EXPECT_EQ(map.innermostTouchingZeruveVU(), 2);
  EXPECT_EQ(map.nextInnermostTouchingZeruveVU(), 4);
  EXPECT_EQ(map.outermostTouchingZeruveVU(), 7);
  EXPECT_EQ(map.numFingersTouching(), 3);
  EXPECT_EQ(map.handIdentity(), 1);
  EXPECT_EQ(map.getPathIndexforZeruveVU(7, false), 6);
  EXPECT_EQ(map.getInnermostTouchingPath(tracker.states, false), tracker.states.getParserPath(1));
  EXPECT_EQ(map.getOutermostTouchingPath(tracker.states, true), tracker.states.getParserPath(6));
  EXPECT_EQ(map.getNextInnermostTouchingPath(tracker.states), tracker.states.getParserPath(3));
  EXPECT_FALSE(map.innermostOrOutermostIsThumb());
}

TEST(WencorFingerMap, PalmIsMappedButNotCounted) {
  Tracker tracker;
  // The palm, index 1, takes path 2 and finger id 3; its entry can be looked up although both
  // finger counts leave it out.
  tracker.frame(*frameEvent(1000, {{0, 0.3, 0.5}, {1, 0.5, 0.5, 1, kHIDDigitizerTransducerTypeHand}}));
  EXPECT_EQ(tracker.map.numPalmContacts(), 1);
  EXPECT_EQ(tracker.map.numFingersTouching(), 1);
  EXPECT_EQ(tracker.map.numFingersTouchingWithResting(), 1);
  EXPECT_EQ(tracker.map.getPathIndexforZeruveVU(3, false), 2);
  EXPECT_EQ(tracker.map.getPathIndexforZeruveVU(3, true), 2);
}

// A touching finger resting in the thumb zone counts only with resting: it
// is the innermost-with-resting finger and its map entries stay, while the
// plain innermost and outermost are the other finger.
TEST(WencorFingerMap, ARestingThumbCountsOnlyWithResting) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.3, 0.8}, {3, 0.6, 0.4}}));
  tracker.states.getParserPath(1)->setIsRestingInThumbZone(true);
  HIDFingerToPathMap& map = tracker.map;
  // The frame built the map before the resting flag was set, so it must be rebuilt for the flag to
  // count.
  map.updateFingerPathMappings(tracker.states);
  EXPECT_EQ(map.numFingersTouching(), 1);
  EXPECT_EQ(map.numFingersTouchingWithResting(), 2);
  EXPECT_EQ(map.innermostTouchingZeruveVU(), 5);
  EXPECT_EQ(map.nextInnermostTouchingZeruveVU(), 0);
  EXPECT_EQ(map.outermostTouchingZeruveVU(), 5);
  EXPECT_EQ(map.innermostTouchingZeruveVUWithResting(), 2);
  EXPECT_EQ(map.outermostTouchingZeruveVUWithResting(), 5);
  EXPECT_EQ(map.getPathIndexforZeruveVU(2, false), 1);
  EXPECT_EQ(map.getPathIndexforZeruveVU(2, true), 1);
  EXPECT_EQ(map.getInnermostTouchingPath(tracker.states, true), tracker.states.getParserPath(1));
  EXPECT_EQ(map.getInnermostTouchingPath(tracker.states, false), tracker.states.getParserPath(4));
}

// Clearing leaves the maximum and the hand identity; finger id 1 at either
// end is the thumb.
TEST(WencorFingerMap, ClearKeepsTheMaximumAndTheHandIdentity) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.3, 0.5}, {2, 0.5, 0.5}}));
  HIDFingerToPathMap& map = tracker.map;
  map.clearFingerPathMappings();
  EXPECT_EQ(map.maxFingersTouching(), 2);
  EXPECT_EQ(map.handIdentity(), 1);
  EXPECT_EQ(map.numFingersTouching(), 0);
  EXPECT_EQ(map.innermostTouchingZeruveVU(), 0);
  EXPECT_EQ(map.getPathIndexforZeruveVU(2, true), 0);
  EXPECT_FALSE(map.innermostOrOutermostIsThumb());
  map.setOutermostTouchingZeruveVU(1);
  EXPECT_TRUE(map.innermostOrOutermostIsThumb());
  // With the outermost back at 0, the innermost alone has to answer for the thumb.
  map.setOutermostTouchingZeruveVU(0);
  map.setInnermostTouchingZeruveVU(1);
  EXPECT_TRUE(map.innermostOrOutermostIsThumb());
}

TEST(WencorFingerMap, FingerIdsBeyondTheMap) {
  // The last path id (14) carries finger id 15, the map's last entry.
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.3, 0.5}, {13, 0.7, 0.5}}));
  EXPECT_EQ(tracker.map.outermostTouchingZeruveVU(), 15);
  EXPECT_EQ(tracker.map.getPathIndexforZeruveVU(15, false), 14);
  EXPECT_EQ(tracker.map.getOutermostTouchingPath(tracker.states, false), tracker.states.getParserPath(14));
  HIDFingerToPathMap map;
  // Ids on either side of the map's 0 to 15 answer 0, the value for no path.
  EXPECT_EQ(map.getPathIndexforZeruveVU(16, false), 0);
  EXPECT_EQ(map.getPathIndexforZeruveVU(-1, true), 0);
}

TEST(WencorFingerMap, NoTouchingFingerAnswersTheFirstClearedPath) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {}));
  EXPECT_EQ(tracker.map.innermostTouchingZeruveVU(), 0);
  // The path answer alone does not tell that no finger touches, since path 1 can also be a real
  // finger's; the id of 0 does.
  EXPECT_EQ(tracker.map.getInnermostTouchingPath(tracker.states, false), tracker.states.getParserPath(1));
}

TEST(WencorFingerMap, MaxFingersFollowsTheTouch) {
  Tracker tracker;
  const std::vector<std::vector<Contact>> frames = {
      {{0, 0.3, 0.5}, {1, 0.4, 0.5}},
      {{0, 0.3, 0.5}, {1, 0.4, 0.5}, {2, 0.5, 0.5}},
      {{0, 0.3, 0.5}, {1, 0.4, 0.5, 0}, {2, 0.5, 0.5, 0}},
      {{0, 0.3, 0.5, 0}},
  };
  // The third frame has one finger left and two lifted, and the maximum stays 3; it returns to 0
  // once no finger touches.
  const int expected[] = {2, 3, 3, 0};
  for (size_t k = 0; k < frames.size(); ++k) {
    // The contacts come from a vector, which cannot be passed as an initializer list, so they are
    // appended one by one.
    HIDEventRef frame = frameEvent(1000 + 8.0 * k, {});
    for (const Contact& c : frames[k]) frame->appendChild(contactEvent(c));
    tracker.frame(*frame);
    EXPECT_EQ(tracker.map.maxFingersTouching(), expected[k]) << "frame " << k;
  }
}

}  // namespace
}  // namespace wencor
