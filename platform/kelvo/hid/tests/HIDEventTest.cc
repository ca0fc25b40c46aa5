#include "kelvo/hid/HIDEvent.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kelvo::hid {
namespace {

TEST(HIDEventTest, FieldsReadBackWhatWasWritten) {
  HIDEventRef e = HIDEvent::create(kHIDEventTypeDigitizer, 1234);
  e->setIntegerValue(kHIDEventFieldDigitizerIndex, -1);
  e->setDoubleValue(kHIDEventFieldDigitizerX, 0.25);
  EXPECT_EQ(e->integerValue(kHIDEventFieldDigitizerIndex), -1);
  EXPECT_EQ(e->doubleValue(kHIDEventFieldDigitizerX), 0.25);
  EXPECT_EQ(e->doubleValue(kHIDEventFieldDigitizerIndex), -1.0);
  EXPECT_EQ(e->integerValue(kHIDEventFieldDigitizerTouch), 0) << "an absent field reads 0";
  EXPECT_FALSE(e->hasField(kHIDEventFieldDigitizerTouch));
  EXPECT_EQ(e->timestamp(), 1234u);
  EXPECT_TRUE(e->conformsTo(kHIDEventTypeDigitizer));
  EXPECT_FALSE(e->conformsTo(kHIDEventTypePointer));
}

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
    HIDEventRef e = HIDEvent::create(kHIDEventTypeDigitizer, 0);
    e->setDoubleValue(kHIDEventFieldDigitizerIndex, c.stored);
    EXPECT_EQ(e->integerValue(kHIDEventFieldDigitizerIndex), c.expected) << "stored " << c.stored;
  }
}

TEST(HIDEventTest, ChildrenKeepOrderAndRemoveByIdentity) {
  HIDEventRef parent = HIDEvent::create(kHIDEventTypeDigitizer, 0);
  HIDEventRef a = HIDEvent::create(kHIDEventTypeDigitizer, 0);
  HIDEventRef b = HIDEvent::create(kHIDEventTypeButton, 0);
  HIDEventRef c = HIDEvent::create(kHIDEventTypeDigitizer, 0);
  parent->appendChild(a);
  parent->appendChild(b);
  parent->appendChild(c);
  parent->appendChild(nullptr);
  ASSERT_EQ(parent->children().size(), 3u);
  EXPECT_TRUE(parent->removeChild(b.get()));
  EXPECT_FALSE(parent->removeChild(b.get()));
  ASSERT_EQ(parent->children().size(), 2u);
  EXPECT_EQ(parent->children()[0], a);
  EXPECT_EQ(parent->children()[1], c);
}

TEST(HIDEventTest, FactoriesFillTheirFields) {
  HIDEventRef p = HIDEvent::pointerEvent(7, 1.5, -2.5, 0, 3, 0);
  EXPECT_EQ(p->type(), kHIDEventTypePointer);
  EXPECT_EQ(p->doubleValue(kHIDEventFieldPointerX), 1.5);
  EXPECT_EQ(p->doubleValue(kHIDEventFieldPointerY), -2.5);
  EXPECT_EQ(p->integerValue(kHIDEventFieldPointerButtonMask), 3);
  HIDEventRef s = HIDEvent::scrollEvent(7, 1, 2, 3, 0);
  EXPECT_EQ(s->type(), kHIDEventTypeScroll);
  EXPECT_EQ(s->doubleValue(kHIDEventFieldScrollY), 2);
  EXPECT_EQ(HIDEvent::scaleEvent(7, 0, 0, 0.04, 0)->doubleValue(kHIDEventFieldScaleZ), 0.04);
  EXPECT_EQ(HIDEvent::rotationEvent(7, 0, 0, -0.04, 0)->doubleValue(kHIDEventFieldRotationZ), -0.04);
  HIDEventRef b = HIDEvent::buttonEvent(7, 2, 2, true, 0);
  EXPECT_EQ(b->integerValue(kHIDEventFieldButtonMask), 2);
  EXPECT_EQ(b->integerValue(kHIDEventFieldButtonNumber), 2);
  EXPECT_EQ(b->integerValue(kHIDEventFieldButtonState), 1);
}

TEST(HIDEventTest, DeepCopyIsIndependentOfTheOriginal) {
  HIDEventRef p = HIDEvent::pointerEvent(9, 0, 0, 0, 0, 0);
  p->setSenderID(42);
  HIDEventRef button = HIDEvent::buttonEvent(9, 1, 1, true, 0);
  p->appendChild(button);
  HIDEventRef copy = p->deepCopy();
  button->setIntegerValue(kHIDEventFieldButtonMask, 0);
  p->setPhase(kHIDEventPhaseEnded);
  ASSERT_EQ(copy->children().size(), 1u);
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
  mid->appendChild(deep);
  root->appendChild(mid);
  root->appendChild(late);
  EXPECT_EQ(HIDEventFindFirst(root, kHIDEventTypePointer), deep);
  EXPECT_EQ(HIDEventFindFirst(root, kHIDEventTypeScale), nullptr);
  EXPECT_EQ(HIDEventFindFirst(nullptr, kHIDEventTypePointer), nullptr);
}

}  // namespace
}  // namespace kelvo::hid
