/*
 * Checks HID events through their public calls: the shared numbers, field storage and conversion,
 * child lists, the factories for each kind of event, deep copies and tree search. Each test builds
 * its own events, so nothing passes from one test to the next and they can run in any order. Where
 * children are involved, handles are compared with each other rather than field by field, because
 * the tests must tell the same event from an equal one.
 */
#include "kelvo/hid/HIDEvent.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kelvo::hid {
namespace {

// The numbers the trackpad plug-in and the pointer service exchange in
// their events: types, field numbers (type x 65,536 + index), transducer
// types, digitizer event-mask bits and phase bits.
TEST(HIDEventTest, TheNumbersBothSidesExchange) {
  // The expected column holds literal numbers, so renumbering a constant fails here instead of
  // silently breaking the other side. For example, type 11 gives 11 x 65,536 = 0xB0000, and index
  // 9 makes the touch field 0xB0009; type 17 is 0x11, so index 3 gives 0x110003.
  const struct {
    const char* name;
    int64_t value;
    int64_t expected;
  } cases[] = {
      {"button", kHIDEventTypeButton, 2},
      {"translation", kHIDEventTypeTranslation, 4},
      {"rotation", kHIDEventTypeRotation, 5},
      {"scroll", kHIDEventTypeScroll, 6},
      {"scale", kHIDEventTypeScale, 7},
      {"digitizer", kHIDEventTypeDigitizer, 11},
      {"pointer", kHIDEventTypePointer, 17},
      {"field base of the digitizer", HIDEventFieldBase(kHIDEventTypeDigitizer), 0xB0000},
      {"button mask", kHIDEventFieldButtonMask, 0x20000},
      {"button number", kHIDEventFieldButtonNumber, 0x20001},
      {"button state", kHIDEventFieldButtonState, 0x20004},
      {"translation x", kHIDEventFieldTranslationX, 0x40000},
      {"translation y", kHIDEventFieldTranslationY, 0x40001},
      {"translation z", kHIDEventFieldTranslationZ, 0x40002},
      {"rotation x", kHIDEventFieldRotationX, 0x50000},
      {"rotation y", kHIDEventFieldRotationY, 0x50001},
      {"rotation z", kHIDEventFieldRotationZ, 0x50002},
      {"scroll x", kHIDEventFieldScrollX, 0x60000},
      {"scroll y", kHIDEventFieldScrollY, 0x60001},
      {"scroll z", kHIDEventFieldScrollZ, 0x60002},
      {"scale x", kHIDEventFieldScaleX, 0x70000},
      {"scale y", kHIDEventFieldScaleY, 0x70001},
      {"scale z", kHIDEventFieldScaleZ, 0x70002},
      {"digitizer x", kHIDEventFieldDigitizerX, 0xB0000},
      {"digitizer y", kHIDEventFieldDigitizerY, 0xB0001},
      {"digitizer button mask", kHIDEventFieldDigitizerButtonMask, 0xB0003},
      {"transducer type", kHIDEventFieldDigitizerType, 0xB0004},
      {"contact index", kHIDEventFieldDigitizerIndex, 0xB0005},
      {"contact identity", kHIDEventFieldDigitizerIdentity, 0xB0006},
      {"event mask", kHIDEventFieldDigitizerEventMask, 0xB0007},
      {"touch", kHIDEventFieldDigitizerTouch, 0xB0009},
      {"generation count", kHIDEventFieldDigitizerGenerationCount, 0xB001B},
      {"pointer x", kHIDEventFieldPointerX, 0x110000},
      {"pointer y", kHIDEventFieldPointerY, 0x110001},
      {"pointer z", kHIDEventFieldPointerZ, 0x110002},
      {"pointer button mask", kHIDEventFieldPointerButtonMask, 0x110003},
      {"finger", kHIDDigitizerTransducerTypeFinger, 2},
      {"hand", kHIDDigitizerTransducerTypeHand, 3},
      {"range bit", kHIDDigitizerEventRange, 1},
      {"touch bit", kHIDDigitizerEventTouch, 2},
      {"position bit", kHIDDigitizerEventPosition, 4},
      {"resting bit", kHIDDigitizerEventResting, 0x200},
      {"began", kHIDEventPhaseBegan, 1},
      {"changed", kHIDEventPhaseChanged, 2},
      {"ended", kHIDEventPhaseEnded, 4},
      {"cancelled", kHIDEventPhaseCancelled, 8},
      {"may begin", kHIDEventPhaseMayBegin, 0x80},
  };
  // A mismatch does not stop the loop, so one run names every row that is off.
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

TEST(HIDEventTest, FieldsReadBackWhatWasWritten) {
  HIDEventRef e = HIDEvent::create(kHIDEventTypeDigitizer, 1234);
  e->setIntegerValue(kHIDEventFieldDigitizerIndex, -1);
  e->setDoubleValue(kHIDEventFieldDigitizerX, 0.25);
  EXPECT_EQ(e->integerValue(kHIDEventFieldDigitizerIndex), -1);
  EXPECT_EQ(e->doubleValue(kHIDEventFieldDigitizerX), 0.25);
  // A field written as an integer can be read as a double: -1 comes back as -1.0.
  EXPECT_EQ(e->doubleValue(kHIDEventFieldDigitizerIndex), -1.0);
  EXPECT_EQ(e->integerValue(kHIDEventFieldDigitizerTouch), 0) << "an absent field reads 0";
  // The read just above must not have created the field, so absence stays distinct from a stored
  // 0.
  EXPECT_FALSE(e->hasField(kHIDEventFieldDigitizerTouch));
  EXPECT_EQ(e->timestamp(), 1234u);
  EXPECT_TRUE(e->conformsTo(kHIDEventTypeDigitizer));
  EXPECT_FALSE(e->conformsTo(kHIDEventTypePointer));
}

// Reading truncates toward zero, so -2.9 gives -2 where rounding down would give -3. NaN reads 0,
// and values beyond the 64-bit range, infinity included, stop at the nearest limit. A bare cast of
// NaN or 1e300 to int64_t is undefined in C++, so these cases have to be handled before any
// conversion.
TEST(HIDEventTest, DoubleFieldReadAsIntegerSaturates) {
  struct Case {
    double stored;
    int64_t expected;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    // A fresh event for each row keeps a value left by the previous row from satisfying the check.
    HIDEventRef e = HIDEvent::create(kHIDEventTypeDigitizer, 0);
    e->setDoubleValue(kHIDEventFieldDigitizerIndex, c.stored);
    EXPECT_EQ(e->integerValue(kHIDEventFieldDigitizerIndex), c.expected) << "stored " << c.stored;
  }
}

TEST(HIDEventTest, ChildrenKeepOrderAndRemoveByIdentity) {
  HIDEventRef parent = HIDEvent::create(kHIDEventTypeDigitizer, 0);
  HIDEventRef a = HIDEvent::create(kHIDEventTypeDigitizer, 0);
  HIDEventRef b = HIDEvent::create(kHIDEventTypeButton, 0);
  // Same type and timestamp as a, so only identity tells the two apart in the checks at the end.
  HIDEventRef c = HIDEvent::create(kHIDEventTypeDigitizer, 0);
  parent->appendChild(a);
  parent->appendChild(b);
  parent->appendChild(c);
  // Appending null is ignored: the size below is still 3.
  parent->appendChild(nullptr);
  ASSERT_EQ(parent->children().size(), 3u);
  // The middle child is taken out so that the checks below also show the others closing up in
  // order. A second removal of the same event finds nothing and returns false.
  EXPECT_TRUE(parent->removeChild(b.get()));
  EXPECT_FALSE(parent->removeChild(b.get()));
  // Stops the test on a wrong size, since the indexing that follows would run past the end.
  ASSERT_EQ(parent->children().size(), 2u);
  EXPECT_EQ(parent->children()[0], a);
  EXPECT_EQ(parent->children()[1], c);
}

TEST(HIDEventTest, FactoriesFillTheirFields) {
  // The values differ from each other, so an argument landing in the wrong field shows up: 1.5 is
  // x, -2.5 is y and 3 is the button mask.
  HIDEventRef p = HIDEvent::pointerEvent(7, 1.5, -2.5, 0, 3, 0);
  EXPECT_EQ(p->type(), kHIDEventTypePointer);
  EXPECT_EQ(p->doubleValue(kHIDEventFieldPointerX), 1.5);
  EXPECT_EQ(p->doubleValue(kHIDEventFieldPointerY), -2.5);
  EXPECT_EQ(p->integerValue(kHIDEventFieldPointerButtonMask), 3);
  HIDEventRef s = HIDEvent::scrollEvent(7, 1, 2, 3, 0);
  EXPECT_EQ(s->type(), kHIDEventTypeScroll);
  EXPECT_EQ(s->doubleValue(kHIDEventFieldScrollY), 2);
  // Exact equality is intended: 0.04 has no exact float form, so passing through a narrower type
  // would fail this check.
  EXPECT_EQ(HIDEvent::scaleEvent(7, 0, 0, 0.04, 0)->doubleValue(kHIDEventFieldScaleZ), 0.04);
  EXPECT_EQ(HIDEvent::rotationEvent(7, 0, 0, -0.04, 0)->doubleValue(kHIDEventFieldRotationZ), -0.04);
  HIDEventRef b = HIDEvent::buttonEvent(7, 2, 2, true, 0);
  EXPECT_EQ(b->integerValue(kHIDEventFieldButtonMask), 2);
  EXPECT_EQ(b->integerValue(kHIDEventFieldButtonNumber), 2);
  // The pressed flag is given as a bool and reads back as the integer 1.
  EXPECT_EQ(b->integerValue(kHIDEventFieldButtonState), 1);
}

TEST(HIDEventTest, DeepCopyIsIndependentOfTheOriginal) {
  HIDEventRef p = HIDEvent::pointerEvent(9, 0, 0, 0, 0, 0);
  p->setSenderID(42);
  HIDEventRef button = HIDEvent::buttonEvent(9, 1, 1, true, 0);
  p->appendChild(button);
  HIDEventRef copy = p->deepCopy();
  // Both changes come after the copy was taken. The copy must still show button mask 1 and an
  // undefined phase.
  button->setIntegerValue(kHIDEventFieldButtonMask, 0);
  p->setPhase(kHIDEventPhaseEnded);
  ASSERT_EQ(copy->children().size(), 1u);
  // A different handle means the child itself was cloned; a shared child would also have taken the
  // mask of 0 set above.
  EXPECT_NE(copy->children()[0], button);
  EXPECT_EQ(copy->children()[0]->integerValue(kHIDEventFieldButtonMask), 1);
  EXPECT_EQ(copy->senderID(), 42u);
  EXPECT_EQ(copy->phase(), kHIDEventPhaseUndefined);
}

TEST(HIDEventTest, FindFirstSearchesDepthFirst) {
  HIDEventRef root = HIDEvent::create(kHIDEventTypeDigitizer, 0);
  HIDEventRef mid = HIDEvent::create(kHIDEventTypeDigitizer, 0);
  HIDEventRef deep = HIDEvent::pointerEvent(1, 0, 0, 0, 0, 0);
  HIDEventRef late = HIDEvent::pointerEvent(2, 0, 0, 0, 0, 0);
  // The tree is root with children mid and late, and deep under mid. Going down before across
  // meets deep first, while a search level by level would return late.
  mid->appendChild(deep);
  root->appendChild(mid);
  root->appendChild(late);
  EXPECT_EQ(HIDEventFindFirst(root, kHIDEventTypePointer), deep);
  EXPECT_EQ(HIDEventFindFirst(root, kHIDEventTypeScale), nullptr);
  EXPECT_EQ(HIDEventFindFirst(nullptr, kHIDEventTypePointer), nullptr);
}

}  // namespace
}  // namespace kelvo::hid
