/*
 * Drives the event system with a recording filter class and checks matching, set-up order,
 * delivery, client access and removal. The class, its filters and the fixture share one call log,
 * so the order of calls across objects can be compared as a list of strings. Posted events need
 * RunUntilIdle before their deliveries can be checked, while property calls and client
 * notifications take effect before they return. Two tests use HIDService alone.
 */
#include "kelvo/hid/HIDEventSystem.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Testing.h"

namespace kelvo::hid {
namespace {

using kelvo::Value;

// A filter that records its calls, answers digitizer events with a pointer
// event (dispatching a copy of it first) and passes everything else.
class RecordingFilter : public HIDServiceFilter {
 public:
  // Points to the fixture's log, which must outlive the filter.
  std::vector<std::string>* calls;
  std::weak_ptr<HIDEventDispatcher> dispatcher;
  std::function<void()> cancelHandler;
  kelvo::DispatchQueueRef queue;
  // The same object that was dispatched and returned, kept so a test can change it after delivery.
  HIDEventRef lastAnswer;

  explicit RecordingFilter(std::vector<std::string>* c) : calls(c) {}
  Value propertyForKey(const std::string& key, const HIDConnectionRef&) override {
    calls->push_back("propertyForKey " + key);
    return Value::str("value of " + key);
  }
  bool setProperty(const Value&, const std::string& key, const HIDConnectionRef&) override {
    calls->push_back("setProperty " + key);
    return true;
  }
  // Covers the three possible answers: null for a button, a replacement for a digitizer event, and
  // the event itself for other types. The log line also shows whether the call came on the
  // filter's own queue.
  HIDEventRef filterEvent(const HIDEventRef& event) override {
    calls->push_back("filterEvent " + std::to_string(event->type()) + " on " +
                     (kelvo::DispatchQueue::current() == queue.get() ? "its queue" : "another queue"));
    if (event->type() == kHIDEventTypeButton) return nullptr;
    if (event->type() != kHIDEventTypeDigitizer) return event;
    lastAnswer = HIDEvent::pointerEvent(event->timestamp(), 1, 2, 0, 1, 0);
    // Dispatching before the return puts the Dispatched delivery ahead of the Returned one.
    if (auto d = dispatcher.lock()) d->dispatchEvent(lastAnswer);
    return lastAnswer;
  }
  HIDEventRef filterEventMatching(const Value&, const HIDEventRef& event, const HIDConnectionRef&) override {
    return event;
  }
  void setCancelHandler(std::function<void()> handler) override {
    calls->push_back("setCancelHandler");
    cancelHandler = std::move(handler);
  }
  void activate() override { calls->push_back("activate"); }
  void cancel() override {
    calls->push_back("cancel");
    // The handler is queued rather than called inside cancel, so it runs only if the queue is
    // drained afterwards. The block holds a bare this, so the filter must live until then;
    // removeService drains before it erases the entry.
    queue->async([this] { cancelHandler(); });
  }
  void setDispatchQueue(const kelvo::DispatchQueueRef& q) override {
    calls->push_back("setDispatchQueue");
    queue = q;
  }
  void setEventDispatcher(const std::weak_ptr<HIDEventDispatcher>& d) override {
    calls->push_back("setEventDispatcher");
    dispatcher = d;
  }
  void clientNotification(const HIDConnectionRef& client, bool added) override {
    calls->push_back("clientNotification " + client->name() + (added ? " added" : " removed"));
  }
};

// Matches one usage pair with a fixed score, so a test can set up a contest between classes by
// registering several.
class RecordingClass : public HIDServiceFilterClass {
 public:
  RecordingClass(uint32_t page, uint32_t usage, int64_t score, std::vector<std::string>* calls)
      : page_(page), usage_(usage), score_(score), calls_(calls) {}
  bool matchService(const HIDService& service, const Value&, int64_t* score) override {
    if (!service.conformsTo(page_, usage_)) return false;
    *score = score_;
    return true;
  }
  HIDServiceFilterRef initWithService(const HIDServiceRef&) override {
    calls_->push_back("initWithService score " + std::to_string(score_));
    filter = std::make_shared<RecordingFilter>(calls_);
    return filter;
  }
  // Keeps the latest filter alive after the system has dropped it, so a test can still inspect it.
  std::shared_ptr<RecordingFilter> filter;

 private:
  uint32_t page_, usage_;
  int64_t score_;
  std::vector<std::string>* calls_;
};

// Offers usage 13/5 in the pair list and 1/6 as the primary pair, so classes written for either
// one match the same service.
Dict trackpad() {
  return {{"DeviceUsagePairs", Value::array({Value::dict({{"DeviceUsagePage", Value::i64(13)},
                                                          {"DeviceUsage", Value::i64(5)}})})},
          {"PrimaryUsagePage", Value::i64(1)},
          {"PrimaryUsage", Value::i64(6)}};
}

class HIDEventSystemTest : public kelvo::testing::RuntimeTest {
 protected:
  // Declared before the system so that it is destroyed after it; the system's filters write to
  // this log through a pointer.
  std::vector<std::string> calls;
  HIDEventSystem system;
};

TEST_F(HIDEventSystemTest, ServiceConformsToItsPairs) {
  HIDService service(1, trackpad());
  EXPECT_TRUE(service.conformsTo(13, 5));
  EXPECT_TRUE(service.conformsTo(1, 6));
  // 13/34 appears in neither place, although page 13 does: page and usage must match together in
  // one pair.
  EXPECT_FALSE(service.conformsTo(13, 34));
  // A string where the list belongs must count as no match, not fail.
  HIDService odd(2, {{"DeviceUsagePairs", Value::str("not a list")}});
  EXPECT_FALSE(odd.conformsTo(13, 5));
}

TEST_F(HIDEventSystemTest, BestScoreWinsAndSetUpComesInOrder) {
  auto low = std::make_shared<RecordingClass>(13, 5, 100, &calls);
  auto high = std::make_shared<RecordingClass>(1, 6, 500, &calls);
  // Has the highest score, 900, but its pair 13/34 does not match, so the contest is 500 against
  // 100.
  auto other = std::make_shared<RecordingClass>(13, 34, 900, &calls);
  system.registerFilterClass(low);
  system.registerFilterClass(high);
  system.registerFilterClass(other);
  HIDServiceRef service = system.addService(trackpad());
  // The winner is registered second, which shows that the score decides here and not the order of
  // registration.
  EXPECT_EQ(system.filterFor(service), high->filter);
  const std::vector<std::string> expected = {"initWithService score 500", "setDispatchQueue", "setEventDispatcher",
                                             "setCancelHandler", "activate"};
  // Comparing the whole log also proves that the losing class was never asked to make a filter.
  EXPECT_EQ(calls, expected);
}

TEST_F(HIDEventSystemTest, AnswersAndDispatchesAreDeliveredAsCopies) {
  auto cls = std::make_shared<RecordingClass>(13, 5, 500, &calls);
  system.registerFilterClass(cls);
  HIDServiceRef service = system.addService(trackpad());
  // The digitizer event yields two deliveries, the dispatched pointer event and the same object
  // returned as the answer.
  system.post(service, HIDEvent::create(kHIDEventTypeDigitizer, 77));
  EXPECT_TRUE(system.deliveries().empty()) << "nothing runs until the queues are drained";
  kelvo::RunUntilIdle();
  ASSERT_EQ(system.deliveries().size(), 2u);
  EXPECT_EQ(system.deliveries()[0].kind, HIDDelivery::Kind::Dispatched);
  EXPECT_EQ(system.deliveries()[1].kind, HIDDelivery::Kind::Returned);
  EXPECT_EQ(system.deliveries()[1].service, service->registryID());
  // Clears the button mask on the filter's object after delivery. Both recorded events must still
  // read 1, the mask the filter gave pointerEvent, because deliver stored deep copies.
  cls->filter->lastAnswer->setIntegerValue(kHIDEventFieldPointerButtonMask, 0);
  EXPECT_EQ(system.deliveries()[0].event->integerValue(kHIDEventFieldPointerButtonMask), 1);
  EXPECT_EQ(system.deliveries()[1].event->integerValue(kHIDEventFieldPointerButtonMask), 1);
  // The digitizer type prints as 11 here, and the suffix confirms that the filter ran on the queue
  // it was given.
  EXPECT_EQ(calls.back(), "filterEvent 11 on its queue");

  system.post(service, HIDEvent::create(kHIDEventTypeButton, 78));  // consumed
  system.post(service, HIDEvent::create(kHIDEventTypeScroll, 79));  // passed
  kelvo::RunUntilIdle();
  // The two earlier deliveries plus the scroll event make 3; the button event adds none.
  ASSERT_EQ(system.deliveries().size(), 3u);
  EXPECT_EQ(system.deliveries()[2].event->type(), kHIDEventTypeScroll);
  // The event was created without a sender id, so this one was set by post and carried over by the
  // copy.
  EXPECT_EQ(system.deliveries()[2].event->senderID(), service->registryID());
}

TEST_F(HIDEventSystemTest, UnfilteredServicePassesItsEvents) {
  // No class is registered and the service has no properties, so it gets no filter.
  HIDServiceRef service = system.addService({});
  std::vector<uint32_t> seen;
  system.setSink([&](const HIDDelivery& d) { seen.push_back(d.event->type()); });
  system.post(service, HIDEvent::create(kHIDEventTypeDigitizer, 1));
  kelvo::RunUntilIdle();
  EXPECT_EQ(seen, std::vector<uint32_t>{kHIDEventTypeDigitizer});
  EXPECT_EQ(system.filterFor(service), nullptr);
  // A null service matches no entry and a null event is refused, so neither is queued and the
  // count stays at 1.
  system.post(nullptr, HIDEvent::create(kHIDEventTypeDigitizer, 1));
  system.post(service, nullptr);
  kelvo::RunUntilIdle();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(HIDEventSystemTest, PropertiesNeedAnEntitledClient) {
  system.registerFilterClass(std::make_shared<RecordingClass>(13, 5, 500, &calls));
  HIDServiceRef service = system.addService(trackpad());
  auto plain = std::make_shared<HIDConnection>(1, "app");
  auto entitled = std::make_shared<HIDConnection>(2, "settings", std::set<std::string>{kHIDServicePropertyEntitlement});
  // Neither refused call reaches the filter, so the log holds no entry for them.
  EXPECT_FALSE(system.setProperty(service, Value::boolean(true), "TapToClickEnabled", plain));
  EXPECT_FALSE(system.setProperty(service, Value::boolean(true), "TapToClickEnabled", nullptr));
  EXPECT_TRUE(system.setProperty(service, Value::boolean(true), "TapToClickEnabled", entitled));
  // Reading works for the client without the entitlement, and the answer comes from the filter
  // rather than the service's properties.
  EXPECT_EQ(system.copyProperty(service, "X", plain), Value::str("value of X"));
  system.addClient(plain);
  system.removeClient(plain);
  // Set-up logs five calls and this test four more, so stepping back four from the end is in range
  // and skips the set-up. No drain is needed because these calls use sync.
  const std::vector<std::string> tail(calls.end() - 4, calls.end());
  const std::vector<std::string> expected = {"setProperty TapToClickEnabled", "propertyForKey X",
                                             "clientNotification app added", "clientNotification app removed"};
  EXPECT_EQ(tail, expected);
}

TEST_F(HIDEventSystemTest, RemovingAServiceCancelsItsFilterAndDropsLateDispatches) {
  auto cls = std::make_shared<RecordingClass>(13, 5, 500, &calls);
  system.registerFilterClass(cls);
  HIDServiceRef service = system.addService(trackpad());
  system.post(service, HIDEvent::create(kHIDEventTypeScroll, 1));
  // The scroll event is still waiting on the queue at this point; removal drains it before erasing
  // the entry.
  system.removeService(service);
  EXPECT_EQ(system.cancelHandlerCalls(service), 1u);
  EXPECT_EQ(system.filterFor(service), nullptr);
  // The test's class still holds the filter, yet its dispatcher has expired, so a late dispatch
  // from it has nowhere to go.
  ASSERT_TRUE(cls->filter->dispatcher.expired());
  // The service has no entry any more, so this event is dropped and the single delivery is the
  // earlier one.
  system.post(service, HIDEvent::create(kHIDEventTypeScroll, 2));
  kelvo::RunUntilIdle();
  ASSERT_EQ(system.deliveries().size(), 1u) << "the event posted before the removal was filtered";
}

TEST_F(HIDEventSystemTest, PropertyWritesAreRecordedAndCanBeRefused) {
  HIDService service(1, {});
  service.refuseWrites("KeyboardEnabled");
  EXPECT_TRUE(service.setPropertyForKey(Value::boolean(true), "DigitizerSurfaceSwitch"));
  EXPECT_FALSE(service.setPropertyForKey(Value::boolean(true), "KeyboardEnabled"));
  // Both attempts are logged in order, so index 1 is the refused one.
  ASSERT_EQ(service.writes().size(), 2u);
  EXPECT_EQ(service.writes()[1].key, "KeyboardEnabled");
  EXPECT_FALSE(service.writes()[1].answer);
  EXPECT_EQ(service.propertyForKey("DigitizerSurfaceSwitch"), Value::boolean(true));
  // The refused write must leave the key unset, not holding some default.
  EXPECT_TRUE(service.propertyForKey("KeyboardEnabled").isAbsent());
}

}  // namespace
}  // namespace kelvo::hid
