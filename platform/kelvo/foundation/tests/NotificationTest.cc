#include "kelvo/foundation/Notification.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Testing.h"

namespace kelvo {
namespace {

class FoundationNotification : public testing::RuntimeTest {
 protected:
  NotificationCenter& center = NotificationCenter::defaultCenter();
  std::vector<std::string> trace;
};

TEST_F(FoundationNotification, ImmediateAndQueuedObservers) {
  auto queued = center.addObserver("changed", [&](const Notification& n) { trace.push_back("queued " + n.name); },
                                   DispatchQueue::main());
  auto now = center.addObserver("changed", [&](const Notification& n) {
    trace.push_back("now " + describe(n.userInfo));
  });
  auto other = center.addObserver("other", [&](const Notification&) { trace.push_back("other"); });
  center.post("changed", Value::dict({{"k", Value::i64(1)}}));
  EXPECT_EQ(trace, (std::vector<std::string>{"now {\"k\":1}"}));
  RunUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"now {\"k\":1}", "queued changed"}));
  ASSERT_EQ(center.posted().size(), 1u);
  EXPECT_EQ(center.posted()[0].name, "changed");
}

TEST_F(FoundationNotification, ObservationEndsWhenDestroyedOrCancelled) {
  {
    auto scoped = center.addObserver("n", [&](const Notification&) { trace.push_back("scoped"); });
    EXPECT_EQ(center.observerCount("n"), 1u);
  }
  EXPECT_EQ(center.observerCount("n"), 0u);
  Observation kept = center.addObserver("n", [&](const Notification&) { trace.push_back("kept"); });
  Observation moved = std::move(kept);
  EXPECT_FALSE(kept.active());
  EXPECT_TRUE(moved.active());
  center.post("n");
  moved.cancel();
  center.post("n");
  EXPECT_EQ(trace, (std::vector<std::string>{"kept"}));
}

TEST_F(FoundationNotification, ObserverRemovedDuringAPostIsNotCalled) {
  Observation second;
  auto first = center.addObserver("n", [&](const Notification&) {
    trace.push_back("first");
    second.cancel();
  });
  second = center.addObserver("n", [&](const Notification&) { trace.push_back("second"); });
  center.post("n");
  EXPECT_EQ(trace, (std::vector<std::string>{"first"}));
}

TEST_F(FoundationNotification, ObjectFilterMatchesBySender) {
  int a = 0, b = 0;
  auto onlyA = center.addObserver("n", [&](const Notification&) { trace.push_back("from a"); }, nullptr, &a);
  center.post("n", Value(), &b);
  center.post("n", Value(), &a);
  EXPECT_EQ(trace, (std::vector<std::string>{"from a"}));
}

TEST_F(FoundationNotification, SeparateCentresDoNotMix) {
  NotificationCenter mine;
  auto own = mine.addObserver("n", [&](const Notification&) { trace.push_back("mine"); });
  auto shared = center.addObserver("n", [&](const Notification&) { trace.push_back("default"); });
  mine.post("n");
  EXPECT_EQ(trace, (std::vector<std::string>{"mine"}));
  own.cancel();
  EXPECT_EQ(mine.observerCount("n"), 0u);
  EXPECT_EQ(center.observerCount("n"), 1u);
}

}  // namespace
}  // namespace kelvo
