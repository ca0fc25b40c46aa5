/*
 * Checks how HIDPathStateBasic spreads the contacts of a frame over its slots and what it derives
 * from them: touch counts, fingers on the diving button, the fastest finger and the centroid.
 * Tests either unpack synthetic frames or put paths straight into slots with place() and call one
 * computation. Contact index n belongs in slot n + 1, and a path id of 0 marks an empty slot.
 * Slots keep their state between frames, so a result depends on the earlier frames as well as the
 * latest one.
 */
#include <limits>

#include <gtest/gtest.h>

#include "Frames.h"
#include "HIDPathStateBasic.h"
#include "Paths.h"

namespace wencor {
namespace {

using namespace testing;

TEST(WencorPathTable, ContactIndexPicksTheSlot) {
  HIDPathStateBasic table(600, 1000);
  table.unpackContactFrame(frameEvent(1000, {{3, 0.5, 0.5}}).get(), ticks(1000));
  EXPECT_EQ(table.getParserPathforPathID(4), table.getParserPath(4));
  EXPECT_EQ(table.numNewContacts(), 1);
  EXPECT_EQ(table.numTouches(), 1);
  EXPECT_TRUE(table.anyNewContact());
}

TEST(WencorPathTable, FrameWithoutContactsClearsEverything) {
  HIDPathStateBasic table(600, 1000);
  table.unpackContactFrame(frameEvent(1000, {{0, 0.5, 0.5}, {1, 0.6, 0.5}}).get(), ticks(1000));
  ASSERT_EQ(table.numTouches(), 2);
  HIDEventRef empty = frameEvent(1008, {});
  // The frame now has a child but still no contact, so it must clear the table just as a frame
  // without children would.
  empty->appendChild(HIDEvent::buttonEvent(0, 1, 1, true, 0));  // not a contact
  table.unpackContactFrame(empty.get(), ticks(1008));
  for (int slot = 1; slot <= 14; ++slot) EXPECT_EQ(table.getParserPath(slot)->currentContact().path_id, 0);
  EXPECT_EQ(table.numTouches(), 0);
  EXPECT_EQ(table.numPalms(), 0);
  EXPECT_EQ(table.bottomDivingPathIndex(), 0);
  EXPECT_EQ(table.maxFingerSpeed(), 0);
  EXPECT_EQ(table.dampedSpeedOfFastestFinger(), 0);
  // With no touching finger the call returns false and must not write its result, which is why a
  // null pointer can be passed here.
  EXPECT_FALSE(table.calculateCentroidOfPaths(nullptr));
}

TEST(WencorPathTable, ContactsTheTableCannotHoldAreDropped) {
  HIDPathStateBasic table(600, 1000);
  // Puts slot 3 in touch beforehand, so the valid contact in the frames below is not new and any
  // new contact counted there could only come from the bad index.
  table.unpackContactFrame(frameEvent(992, {{2, 0.4, 0.5}}).get(), ticks(992));
  // The slot is the index plus 1, and the last one is 14: -2 would give -1 and 14 would give 15.
  // The largest int64 would overflow if the 1 were added before the range check.
  const int64_t bad[] = {-2, 14, 100, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (int64_t index : bad) {
    table.unpackContactFrame(frameEvent(1000, {{index, 0.5, 0.5}, {2, 0.4, 0.5}}).get(), ticks(1000));
    EXPECT_EQ(table.numTouches(), 1) << "index " << index;
    EXPECT_EQ(table.numNewContacts(), 0) << "slot 3 is already touching";
  }
  // Index -1 lands in slot 0, which no look-up by path id reaches.
  table.unpackContactFrame(frameEvent(1008, {{-1, 0.5, 0.5}}).get(), ticks(1008));
  EXPECT_EQ(table.getParserPath(0)->currentContact().path_id, 0);
  // The path id of slot 0 is -1 + 1 = 0, the same as for an empty slot, so the tip switch is what
  // shows that the contact was stored.
  EXPECT_EQ(table.getParserPath(0)->currentContact().fingerTipSwitch, 1);
  EXPECT_EQ(table.numTouches(), 1) << "slot 3 has not reported a lift-off";
}

TEST(WencorPathTable, ContactsAreWalkedByPositionSkippingOtherChildren) {
  HIDPathStateBasic table(600, 1000);
  HIDEventRef frame = frameEvent(1000, {{0, 0.5, 0.5}});
  // The scroll event sits between the two contacts. There are 2 contacts but the second is the
  // third child, so a loop over the first 2 children would miss it.
  frame->appendChild(HIDEvent::scrollEvent(0, 1, 1, 0, 0));
  frame->appendChild(contactEvent({1, 0.6, 0.5}));
  EXPECT_EQ(HIDPathStateBasic::getNumberOfContacts(frame.get()), 2);
  table.unpackContactFrame(frame.get(), ticks(1000));
  EXPECT_EQ(table.numTouches(), 2);
  EXPECT_NE(table.getParserPathforPathID(2), nullptr);
}

TEST(WencorPathTable, DepartedPathIsClearedOneFrameLater) {
  HIDPathStateBasic table(600, 1000);
  table.unpackContactFrame(frameEvent(1000, {{0, 0.5, 0.5}, {1, 0.6, 0.5}}).get(), ticks(1000));
  table.unpackContactFrame(frameEvent(1008, {{0, 0.5, 0.5}, {1, 0.6, 0.5, 0}}).get(), ticks(1008));
  EXPECT_EQ(table.getParserPath(2)->currentContact().path_id, 2) << "the lifted contact stays one frame";
  EXPECT_EQ(table.numTouches(), 1);
  // Contact 1 is absent from this frame after lifting in the last one, and only now is its slot
  // emptied. The last number of touches is 1, from the frame at 1008, not the 2 from 1000.
  table.unpackContactFrame(frameEvent(1016, {{0, 0.5, 0.5}}).get(), ticks(1016));
  EXPECT_EQ(table.getParserPath(2)->currentContact().path_id, 0);
  EXPECT_EQ(table.lastNumTouches(), 1);
}

TEST(WencorPathTable, FingersOnTheDivingButton) {
  struct Case {
    HIDPoint second;
    int32_t expected;
  } cases[] = {
      {{529.9f, 381.1f}, 2},  // within (30, 19) of the first
      {{530, 400}, 1},        // 30 apart in x
      {{500, 381}, 1},        // 19 apart in y
  };
  // The first finger is at y 400, beyond the button's limit of 300, and so is the second in each
  // case, which leaves the distance to decide. Both limits are strict: 29.9 and 18.9 pass, exactly
  // 30 or 19 does not. In the middle case both fingers are at y 400, and the tie keeps slot 1 as
  // the bottom path.
  for (const Case& c : cases) {
    HIDPathStateBasic table(600, 1000);
    place(table, 1, {500, 400});
    place(table, 2, c.second);
    EXPECT_EQ(table.countFingersOnDivingButton(), c.expected) << c.second.x << "," << c.second.y;
    EXPECT_EQ(table.bottomDivingPathIndex(), 1);
    EXPECT_EQ(table.numTouches(), 2);
    EXPECT_EQ(table.numNonEdgeTouches(), 2);
  }
}

TEST(WencorPathTable, DivingSearchUsesYMinusPeakDisplacement) {
  HIDPathStateBasic table(600, 1000);
  place(table, 1, {500, 400}, 150);  // 250
  place(table, 2, {300, 280});       // 280, not on the button
  // Path 1 is lower on the surface, but its travel of 150 takes it to 250, behind path 2 at 280.
  // The bottom path is therefore path 2, which is short of 300, and the count stays 0.
  EXPECT_EQ(table.countFingersOnDivingButton(), 0);
  EXPECT_EQ(table.bottomDivingPathIndex(), 2);
}

TEST(WencorPathTable, FastestFingerLeansTowardsTheFastest) {
  HIDPathStateBasic table(600, 1000);
  place(table, 1, {400, 300}).setDampedSpeed(2);
  place(table, 2, {600, 300}).setDampedSpeed(6);
  table.getParserPath(1)->setDampedVelocity({-1, 2});
  table.getParserPath(2)->setDampedVelocity({3, -6});
  table.getParserPath(2)->getCurrentContact().velocity = {3, 4};
  table.updateFastestFingerSpeed();
  // Each speed is weighted by itself: (2 * 2 + 6 * 6) / (2 + 6) = 5, between the plain mean of 4
  // and the maximum of 6.
  EXPECT_FLOAT_EQ(table.dampedSpeedOfFastestFinger(), 5);
  // This 5 has another source: the length of the undamped velocity (3, 4) of path 2.
  EXPECT_FLOAT_EQ(table.maxFingerSpeed(), 5);
  // Each component weighted by its own magnitude: (1 + 9) / 4 and (4 + 36) / 8.
  EXPECT_FLOAT_EQ(table.dampedVelocityOfFastestFinger().x, 2.5f);
  // Weighting by magnitude drops the signs: the result is +5 although the faster finger moves at
  // -6 in y, so it gives no direction.
  EXPECT_FLOAT_EQ(table.dampedVelocityOfFastestFinger().y, 5);
}

// The second-lowest finger counts only after the lowest one did: two close
// fingers above the button's half count none.
TEST(WencorPathTable, TheSecondFingerCountsOnlyBehindTheFirst) {
  HIDPathStateBasic table(600, 1000);
  place(table, 1, {500, 250});
  // 10 apart in x and in y is within the (30, 19) reach, so distance is not what keeps the count
  // at 0.
  place(table, 2, {510, 240});
  EXPECT_EQ(table.countFingersOnDivingButton(), 0);
  EXPECT_EQ(table.bottomDivingPathIndex(), 1);
}

TEST(WencorPathTable, CentroidOfTouchingFingers) {
  HIDPathStateBasic table(600, 1000);
  table.unpackContactFrame(frameEvent(1000, {{0, 0.4, 0.5}, {1, 0.6, 0.5}}).get(), ticks(1000));
  HIDPoint centroid;
  // The centroid is only meaningful after a true result, so the test stops here otherwise. The
  // contacts sit at x 400 and 600, both at y 300.
  ASSERT_TRUE(table.calculateCentroidOfPaths(&centroid));
  EXPECT_FLOAT_EQ(centroid.x, 500);
  EXPECT_FLOAT_EQ(centroid.y, 300);
}

}  // namespace
}  // namespace wencor
