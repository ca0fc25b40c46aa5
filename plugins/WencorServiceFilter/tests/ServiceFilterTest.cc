/*
 * Drives the service filter through its whole life: matching a service, setting it up, answering
 * properties, filtering contact frames, dispatching extra events and cancelling. Most tests build
 * a filter directly on a bare service and check three things: the values it returns, the writes it
 * leaves on the service and the exact lines it logs. Contact scripts are turned into frames, and
 * the resulting events into short text tokens, so a whole gesture can be compared as a list. The
 * last fixture runs the same filter as a loaded plug-in inside the HID event system, where
 * deliveries, entitlements and removal also come into play.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ContactScript.h"
#include "EventTokens.h"
#include "TrackpadService.h"
#include "WencorServiceFilter.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/hid/HIDEventSystem.h"

namespace wencor {
namespace {

using kelvo::Value;
using namespace kelvo::hid;
using fixtures::SurfaceDimensions;
using fixtures::TrackpadServiceProperties;
using fixtures::UsagePair;

// Reads only the ServiceFilter category; per-frame tracing has a category of its own,
// ServiceFilterVerbose, and does not show up here.
std::vector<std::string> serviceFilterLines() {
  return kelvo::LogSink::messages("com.velmor.Wencor", "ServiceFilter");
}

// Compares whole lines, not parts of them, so changing the wording or number format of a log
// message breaks the tests that name it.
bool logged(const std::string& line) {
  const std::vector<std::string> lines = serviceFilterLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Holds references to the dispatched events, not copies, so a change made to an event after its
// dispatch would be visible in kept.
class KeepingDispatcher : public HIDEventDispatcher {
 public:
  void dispatchEvent(const HIDEventRef& event) override { kept.push_back(event); }
  std::vector<HIDEventRef> kept;
};

class WencorServiceFilterTest : public kelvo::testing::RuntimeTest {
 protected:
  // Each call puts a new service into the fixture before building the filter. When set-up refuses
  // and the result is null, the service stays available, so its recorded writes can still be
  // examined. After several calls, service belongs to the latest filter only.
  std::shared_ptr<WencorServiceFilter> make(kelvo::Dict props, Value bundleInfo = {}) {
    service = std::make_shared<HIDService>(42, std::move(props));
    return WencorServiceFilter::initWithService(service, bundleInfo);
  }
  HIDServiceRef service;
};

// The first case has all three required usage pairs, and each of the others leaves out exactly one
// of them, so no single pair can be dropped from the match unnoticed.
TEST_F(WencorServiceFilterTest, MatchesATouchPadWithFingersAndKeyboard) {
  struct Case {
    std::vector<Value> pairs;
    bool matched;
  } cases[] = {
      {{UsagePair(0x0D, 0x05), UsagePair(0x0D, 0x22), UsagePair(0x01, 0x06)}, true},
      {{UsagePair(0x0D, 0x22), UsagePair(0x01, 0x06)}, false},
      {{UsagePair(0x0D, 0x05), UsagePair(0x01, 0x06)}, false},
      {{UsagePair(0x0D, 0x05), UsagePair(0x0D, 0x22)}, false},
  };
  for (const Case& c : cases) {
    HIDService s(1, {{"DeviceUsagePairs", Value::array(c.pairs)}});
    // The starting score is neither 0 nor 500, so a score that was reset can be told from one that
    // was left alone.
    int64_t score = 7;
    EXPECT_EQ(WencorServiceFilter::matchService(s, Value::dict({}), &score), c.matched);
    EXPECT_EQ(score, c.matched ? 500 : 7) << "an unmatched score is left alone";
  }
  EXPECT_TRUE(logged("+[WencorServiceFilter matchService:options:score:] matched?: YES, score: 500"));
  EXPECT_TRUE(logged("+[WencorServiceFilter matchService:options:score:] matched?: NO, score: 7"));
}

TEST_F(WencorServiceFilterTest, SetUpDeclaresATrackpad) {
  auto filter = make(TrackpadServiceProperties());
  ASSERT_NE(filter, nullptr);
  std::vector<std::string> keys;
  // The service records writes in order, so this list checks the order as well as the keys, and a
  // repeated or additional write would fail it.
  for (const auto& w : service->writes()) keys.push_back(w.key);
  const std::vector<std::string> expected = {"DeviceUsagePairs", "PrimaryUsagePage", "PrimaryUsage",
                                             "DeviceTypeHint",   "SupportedGestures", "NeedsHostState"};
  EXPECT_EQ(keys, expected);
  // The service's own three pairs stay in front and the two new ones, 13/12 and 1/2, are appended.
  // Replacing the list would lose the usages the match relied on.
  EXPECT_VALUE_EQ(Value::array({UsagePair(0x0D, 0x05), UsagePair(0x0D, 0x22), UsagePair(0x01, 0x06),
                                Value::dict({{"DeviceUsagePage", Value::i32(13)}, {"DeviceUsage", Value::i32(12)}}),
                                Value::dict({{"DeviceUsagePage", Value::i32(1)}, {"DeviceUsage", Value::i32(2)}})}),
                  service->propertyForKey("DeviceUsagePairs"));
  EXPECT_EQ(service->propertyForKey("PrimaryUsagePage"), Value::i32(13));
  EXPECT_EQ(service->propertyForKey("PrimaryUsage"), Value::i32(12));
  EXPECT_EQ(service->propertyForKey("DeviceTypeHint"), Value::str("Trackpad"));
  EXPECT_VALUE_EQ(Value::array({Value::str("Scroll"), Value::str("Scale"), Value::str("Rotate"),
                                Value::str("Translate")}),
                  service->propertyForKey("SupportedGestures"));
  EXPECT_EQ(service->propertyForKey("NeedsHostState"), Value::boolean(true));
  // Surface sizes arrive as 16.16 fixed point, so a width of 100 << 16 (6553600) reads as 100.0
  // here.
  EXPECT_TRUE(logged("-[WencorServiceFilter initWithService:] Trackpad dimensions: 100.000000 x 60.000000"));
  // The pipeline works in tenths of a millimetre.
  const HIDParserPath* path = filter->parser()->pathStates().getParserPathforPathID(0);
  // Set-up already hands the surface size to the path table, before any frame has arrived: 100 x
  // 60 becomes 1000 x 600 in the pipeline's units.
  ASSERT_NE(path, nullptr);
  EXPECT_FLOAT_EQ(path->surfaceDimensions().x, 1000);
  EXPECT_FLOAT_EQ(path->surfaceDimensions().y, 600);
}

// The primary usage given here, 0x0D/0x0C, equals the 13/12 that set-up would write. The three
// usage writes are therefore skipped, and the remaining three begin with the type hint.
TEST_F(WencorServiceFilterTest, MultiTouchServiceKeepsItsUsagePairs) {
  kelvo::Dict props = TrackpadServiceProperties();
  props["PrimaryUsagePage"] = Value::i64(0x0D);
  props["PrimaryUsage"] = Value::i64(0x0C);
  ASSERT_NE(make(props), nullptr);
  ASSERT_EQ(service->writes().size(), 3u);
  EXPECT_EQ(service->writes()[0].key, "DeviceTypeHint");
}

TEST_F(WencorServiceFilterTest, ServiceWithoutUsagePairListGetsOne) {
  ASSERT_NE(make({{"SurfaceDimensions", SurfaceDimensions(100 << 16, 60 << 16)}}), nullptr);
  // With no list to extend, the new list holds just the two pairs that set-up adds.
  EXPECT_EQ(service->propertyForKey("DeviceUsagePairs").count(), 2u);
}

// Both dimensions must be known and positive. One bad value is enough to refuse the filter,
// whichever side it is on.
TEST_F(WencorServiceFilterTest, NoFilterWithoutUsableDimensions) {
  constexpr int64_t kUnknown = -2147483648LL;
  const Value surfaces[] = {
      Value(),                                          // absent
      Value::str("100 x 60"),                           // not a dictionary
      SurfaceDimensions(kUnknown, 60 << 16),            // unknown width: NaN
      SurfaceDimensions(100 << 16, kUnknown),           // unknown height
      SurfaceDimensions(0, 60 << 16),                   // zero
      SurfaceDimensions(-(100 << 16), 60 << 16),        // negative
      Value::dict({{"Width", Value::i64(100 << 16)}}),  // missing height reads 0
  };
  for (const Value& surface : surfaces) {
    // Clears the lines of the previous round; otherwise one logged refusal would satisfy the check
    // for all the surfaces after it.
    kelvo::LogSink::clear();
    EXPECT_EQ(make(TrackpadServiceProperties(surface)), nullptr) << surface;
    EXPECT_TRUE(logged("-[WencorServiceFilter initWithService:] I don't know the physical dimensions of this trackpad"));
    EXPECT_FALSE(service->writes().empty()) << "the service is configured before the dimensions are read";
  }
}

// A true answer means the setting changed. False covers an unchanged value, a value of the wrong
// type and an unknown key alike, so a caller cannot tell these apart from the answer.
TEST_F(WencorServiceFilterTest, ClickSettings) {
  auto filter = make(TrackpadServiceProperties());
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->propertyForKey("TapToClickEnabled", nullptr), Value::boolean(false));
  EXPECT_TRUE(filter->setProperty(Value::boolean(true), "TapToClickEnabled", nullptr));
  EXPECT_FALSE(filter->setProperty(Value::boolean(true), "TapToClickEnabled", nullptr)) << "already set";
  EXPECT_FALSE(filter->setProperty(Value::str("yes"), "TapToClickEnabled", nullptr)) << "not a number";
  // Numbers are read as on or off: 2 switches the setting on, and 0.0 below switches it off again,
  // which counts as a change and so answers true.
  EXPECT_TRUE(filter->setProperty(Value::i32(2), "TwoFingersSecondaryClickEnabled", nullptr));
  EXPECT_TRUE(filter->parser()->tapToClickEnabled());
  EXPECT_TRUE(filter->parser()->twoFingersSecondaryClickEnabled());
  EXPECT_TRUE(filter->setProperty(Value::f64(0), "TwoFingersSecondaryClickEnabled", nullptr));
  EXPECT_FALSE(filter->setProperty(Value::boolean(true), "SomethingElse", nullptr));
  // An unknown key reads as absent rather than false, which keeps it distinct from a setting that
  // is off.
  EXPECT_TRUE(filter->propertyForKey("SomethingElse", nullptr).isAbsent());
}

TEST_F(WencorServiceFilterTest, DebugDictionary) {
  auto filter = make(TrackpadServiceProperties());
  filter->setDispatchQueue(kelvo::DispatchQueue::serial("q"));
  filter->activate();
  // Compares the whole dictionary, so adding a key to the debug output means extending this list.
  // No cancel handler and no client were set, hence the two false entries.
  EXPECT_VALUE_EQ(Value::dict({{"FilterName", Value::str("WencorServiceFilter")},
                               {"cancelHandler", Value::boolean(false)},
                               {"dispatchQueue", Value::boolean(true)},
                               {"activated", Value::boolean(true)},
                               {"clientAdded", Value::boolean(false)},
                               {"settings", Value::dict({{"TapToClickEnabled", Value::boolean(false)},
                                                         {"TwoFingersSecondaryClickEnabled", Value::boolean(false)}})}}),
                  filter->propertyForKey("ServiceFilterDebug", nullptr));
  // The debug dictionary can be read but not written.
  EXPECT_FALSE(filter->setProperty(Value::dict({}), "ServiceFilterDebug", nullptr));
}

TEST_F(WencorServiceFilterTest, AccelerationSettingsAnswerFirst) {
  const Value info = Value::dict(
      {{"Acceleration", Value::dict({{"TapToClickEnabled", Value::str("from settings")}, {"PointerGain", Value::f64(1.5)}})}});
  auto filter = make(TrackpadServiceProperties(), info);
  // A key that the bundle's acceleration settings contain hides the filter's own value, even when
  // its type is different. Keys missing there, such as the two-finger setting below, fall through
  // to the filter.
  EXPECT_EQ(filter->propertyForKey("TapToClickEnabled", nullptr), Value::str("from settings"));
  EXPECT_EQ(filter->propertyForKey("PointerGain", nullptr), Value::f64(1.5));
  EXPECT_EQ(filter->propertyForKey("TwoFingersSecondaryClickEnabled", nullptr), Value::boolean(false));
}

// One notification becomes two writes on the service: the surface switch follows ScreenOn, and the
// keyboard is enabled unless the surface is covered. Missing entries and strings count as false,
// so an empty state gives surface off and keyboard on, while the numbers 1 and 0 work like
// booleans.
TEST_F(WencorServiceFilterTest, HostStateReachesTheService) {
  struct Case {
    Value state;
    bool screenOn, keyboardEnabled;
  } cases[] = {
      {Value::dict({}), false, true},
      {Value::dict({{"ScreenOn", Value::boolean(true)}, {"DigitizerSurfaceCovered", Value::boolean(true)}}), true, false},
      {Value::dict({{"ScreenOn", Value::str("on")}, {"DigitizerSurfaceCovered", Value::str("yes")}}), false, true},
      {Value::dict({{"ScreenOn", Value::i32(1)}, {"DigitizerSurfaceCovered", Value::i32(0)}}), true, true},
  };
  for (const Case& c : cases) {
    // A new filter brings a new service, so a value written in an earlier round cannot make a
    // later case pass.
    auto filter = make(TrackpadServiceProperties());
    EXPECT_TRUE(filter->setProperty(c.state, "HostStateNotification", nullptr)) << c.state;
    EXPECT_EQ(service->propertyForKey("DigitizerSurfaceSwitch"), Value::boolean(c.screenOn)) << c.state;
    EXPECT_EQ(service->propertyForKey("KeyboardEnabled"), Value::boolean(c.keyboardEnabled)) << c.state;
  }
  auto filter = make(TrackpadServiceProperties());
  // A state that is not a dictionary is refused.
  EXPECT_FALSE(filter->setProperty(Value::i32(1), "HostStateNotification", nullptr));
  // From here the service rejects this one key, so the false answer below comes from the write and
  // not from the state, which is a valid empty dictionary.
  service->refuseWrites("KeyboardEnabled");
  EXPECT_FALSE(filter->setProperty(Value::dict({}), "HostStateNotification", nullptr)) << "the service's answer";
  // The notification is only a trigger: it is not kept as a property to read back.
  EXPECT_TRUE(filter->propertyForKey("HostStateNotification", nullptr).isAbsent());
  EXPECT_TRUE(logged("-[WencorServiceFilter setProperty:forKey:client:] Setting KeyboardEnabled to 1"));
}

// The answer is true only if both writes succeed. A refusal of the first must not stop the second,
// or the keyboard would keep its old state.
TEST_F(WencorServiceFilterTest, AHostStateTheSurfaceSwitchRefusedIsNotReportedAsSet) {
  auto filter = make(TrackpadServiceProperties());
  service->refuseWrites("DigitizerSurfaceSwitch");
  EXPECT_FALSE(filter->setProperty(Value::dict({{"ScreenOn", Value::boolean(true)}}), "HostStateNotification", nullptr));
  EXPECT_EQ(service->propertyForKey("KeyboardEnabled"), Value::boolean(true)) << "the keyboard write still goes out";
}

TEST_F(WencorServiceFilterTest, OnlyContactFramesReachThePipeline) {
  auto filter = make(TrackpadServiceProperties());
  for (uint32_t type : {3u, 2u, 17u}) {
    HIDEventRef event = HIDEvent::create(type, 5);
    // Other event types come back as the very same object, not as an equal copy.
    EXPECT_EQ(filter->filterEvent(event), event);
  }
  // The events carry time stamp 5, so a clock still at 0 shows that none of them reached the
  // parser.
  EXPECT_EQ(filter->parser()->pathStates().currentTimestamp(), 0) << "the pipeline saw no frame";
  HIDEventRef event = HIDEvent::create(kHIDEventTypeDigitizer, 5);
  // The matching variant hands back even a digitizer event untouched; a null event passed to the
  // plain call simply gives null.
  EXPECT_EQ(filter->filterEventMatching(Value::dict({}), event, nullptr), event);
  EXPECT_EQ(filter->filterEvent(nullptr), nullptr);
}

TEST_F(WencorServiceFilterTest, CancelRunsTheHandlerOnTheQueue) {
  auto filter = make(TrackpadServiceProperties());
  int calls = 0;
  filter->setDispatchQueue(kelvo::DispatchQueue::serial("filter"));
  filter->setCancelHandler([&] { ++calls; });
  filter->cancel();
  // With a queue set, cancel only schedules the handler, so nothing has run until the queue is
  // drained.
  EXPECT_EQ(calls, 0);
  kelvo::RunUntilIdle();
  EXPECT_EQ(calls, 1);
  // A second cancel is harmless, because the handler is cleared once it has been called.
  filter->cancel();
  kelvo::RunUntilIdle();
  EXPECT_EQ(calls, 1) << "the handler was emptied";
  EXPECT_TRUE(logged("-[WencorServiceFilter cancel]_block_invoke Calling cancel handler"));
}

TEST_F(WencorServiceFilterTest, CancelCallsTheHandlerAfterTheFilterIsLetGo) {
  auto filter = make(TrackpadServiceProperties());
  int calls = 0;
  filter->setDispatchQueue(kelvo::DispatchQueue::serial("filter"));
  filter->setCancelHandler([&] { ++calls; });
  filter->cancel();
  // The weak reference is taken before the last strong one held by the test is dropped, so it can
  // show later whether the filter was destroyed.
  std::weak_ptr<WencorServiceFilter> weak = filter;
  // The scheduled task must keep alive what it needs. If it depended on the caller's reference,
  // dropping the filter here would lose the handler call.
  filter.reset();
  kelvo::RunUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(weak.expired()) << "the task let go of the filter once it ran";
}

// Without a queue there is nothing to schedule on, so the handler has run by the time cancel
// returns. The caller must be ready for that.
TEST_F(WencorServiceFilterTest, CancelWithoutAQueueCallsTheHandlerAtOnce) {
  auto filter = make(TrackpadServiceProperties());
  int calls = 0;
  filter->setCancelHandler([&] { ++calls; });
  filter->cancel();
  EXPECT_EQ(calls, 1);
}

TEST_F(WencorServiceFilterTest, ClientNotifications) {
  auto filter = make(TrackpadServiceProperties());
  auto client = std::make_shared<HIDConnection>(3, "app");
  filter->clientNotification(client, true);
  EXPECT_EQ(filter->client(), client);
  // Removing the connection that was added clears the stored client, and the debug dictionary goes
  // back to reporting none.
  filter->clientNotification(client, false);
  EXPECT_EQ(filter->client(), nullptr);
  EXPECT_VALUE_SUBSET(Value::dict({{"clientAdded", Value::boolean(false)}}),
                      filter->propertyForKey("ServiceFilterDebug", nullptr));
}

TEST_F(WencorServiceFilterTest, EachOperationWritesItsLine) {
  // Debug logging is switched on before the filter is made, so the lines written during set-up are
  // captured too.
  kelvo::LogSink::setDebugEnabled("com.velmor.Wencor", true);
  auto filter = make(TrackpadServiceProperties(),
                     Value::dict({{"Acceleration", Value::dict({{"PointerGain", Value::f64(1.5)}})}}));
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->description(), "WencorServiceFilter");
  int64_t score = 0;
  WencorServiceFilter::matchService(HIDService(1, {}), Value::dict({}), &score);
  // Read before any setting is written, so the expected line shows the default, false.
  filter->propertyForKey("TapToClickEnabled", nullptr);
  filter->setProperty(Value::dict({}), "HostStateNotification", nullptr);
  const kelvo::DispatchQueueRef queue = kelvo::DispatchQueue::serial("filter");
  filter->setDispatchQueue(queue);
  auto dispatcher = std::make_shared<KeepingDispatcher>();
  filter->setEventDispatcher(dispatcher);
  filter->setCancelHandler([] {});
  filter->activate();
  filter->clientNotification(std::make_shared<HIDConnection>(3, "app"), true);
  filter->cancel();
  std::string queueLine = "-[WencorServiceFilter setDispatchQueue:] ";
  // The addresses of the queue and the dispatcher differ from run to run, so these two lines are
  // built here instead of standing in the list below.
  queueLine += kelvo::format("%p", static_cast<const void*>(queue.get()));
  std::string dispatcherLine = "-[WencorServiceFilter setEventDispatcher:] ";
  dispatcherLine += kelvo::format("<HIDEventDispatcher %p>", static_cast<const void*>(dispatcher.get()));
  EXPECT_TRUE(logged(queueLine)) << queueLine;
  EXPECT_TRUE(logged(dispatcherLine)) << dispatcherLine;
  const std::vector<std::string> lines = serviceFilterLines();
  // The handler's address is not available to the test, so only the start of the line is checked;
  // rfind with position 0 matches a prefix and nothing further along.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("-[WencorServiceFilter setCancelHandler:] 0x", 0) == 0;
  })) << "the handler's line";
  for (const char* line : {
           "-[WencorServiceFilter initWithService:] Acceleration settings contains: [\"PointerGain\"]",
           "+[WencorServiceFilter matchService:options:score:] HIDService 1 {}, options: {}",
           "-[WencorServiceFilter propertyForKey:client:] TapToClickEnabled, client (null), result false",
           "-[WencorServiceFilter setProperty:forKey:client:] Setting DigitizerSurfaceSwitch to 0",
           "-[WencorServiceFilter setProperty:forKey:client:] {}, key HostStateNotification, client (null), result true",
           "-[WencorServiceFilter activate] Entered",
           "-[WencorServiceFilter clientNotification:added:] HIDConnection 3 (app), added: 1",
           "-[WencorServiceFilter cancel] Entered",
       }) {
    EXPECT_TRUE(logged(line)) << line;
  }
}

// Feeds a script to a filter; answers and dispatches go to `tokens`.
void play(WencorServiceFilter& filter, const std::string& description, std::vector<std::string>* tokens,
          KeepingDispatcher* dispatcher) {
  for (const auto& frame : fixtures::makeScript(description).frames()) {
    // Remembering the count before the call picks out the events dispatched while this one frame
    // was filtered. They are listed before the frame's answer and marked D:, which is the order in
    // which they left the filter.
    const size_t kept = dispatcher->kept.size();
    HIDEventRef answer = filter.filterEvent(frame.event);
    for (size_t i = kept; i < dispatcher->kept.size(); ++i) {
      tokens->push_back("D:" + fixtures::eventToken(dispatcher->kept[i].get()));
    }
    tokens->push_back(fixtures::eventToken(answer.get()));
  }
}

TEST_F(WencorServiceFilterTest, NoTracingWithoutTheDeviceProperty) {
  auto filter = make(TrackpadServiceProperties());
  // Debug logging is on, so the empty verbose category is due to the device property being absent
  // and not to the log level.
  kelvo::LogSink::setDebugEnabled("com.velmor.Wencor", true);
  for (const auto& frame : fixtures::makeScript("finger 0 1000 1100 at 300 240 move 2 0").frames()) {
    filter->filterEvent(frame.event);
  }
  EXPECT_TRUE(kelvo::LogSink::messages("com.velmor.Wencor", "ServiceFilterVerbose").empty());
}

TEST_F(WencorServiceFilterTest, DispatchedPressIsNeverChangedAfterwards) {
  auto filter = make(TrackpadServiceProperties());
  auto dispatcher = std::make_shared<KeepingDispatcher>();
  filter->setEventDispatcher(dispatcher);
  filter->setProperty(Value::boolean(true), "TapToClickEnabled", nullptr);
  std::vector<std::string> tokens;
  play(*filter, "finger 0 1000 1080 at 500 240", &tokens, dispatcher.get());
  // The tap gives one dispatched event, the press; the release is the answer to the lift frame and
  // does not go through the dispatcher.
  ASSERT_EQ(dispatcher->kept.size(), 1u);
  // The token is made again after the script has ended. Had the filter reused the press object for
  // the release, it would now read 0/1/0.
  EXPECT_EQ(fixtures::eventToken(dispatcher->kept[0].get()), "P [E,B:1/1/1]") << "still the press";
  EXPECT_EQ(tokens.back(), "P [E,B:0/1/0]");
  EXPECT_TRUE(logged("-[HIDGestureParser createGestureEvents:handMotion:handEvent:pointerEvent:gestureEvent:"
                     "dispatcher:tapToClickEnabled:twoFingersSecondaryClickEnabled:] GESTURE 1F TAP"));
}

TEST_F(WencorServiceFilterTest, DispatchesWithoutADispatcherOrAfterTheFilterAreDropped) {
  auto filter = make(TrackpadServiceProperties());
  filter->setProperty(Value::boolean(true), "TapToClickEnabled", nullptr);
  // The handler is copied out so that it can be called after its filter is gone.
  HIDDispatchHandler handler = filter->parser()->dispatchHandler();
  auto dispatcher = std::make_shared<KeepingDispatcher>();
  std::vector<std::string> tokens;
  // The dispatcher passed here is not registered with the filter; play only needs it to count, so
  // its list must stay empty.
  play(*filter, "finger 0 1000 1080 at 500 240", &tokens, dispatcher.get());  // no dispatcher set
  EXPECT_TRUE(dispatcher->kept.empty());
  filter->setEventDispatcher(dispatcher);
  filter.reset();
  // The handler has outlived the filter and must drop the event, even though a dispatcher had been
  // set by then.
  handler(HIDEvent::pointerEvent(0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(dispatcher->kept.empty());
}

TEST_F(WencorServiceFilterTest, TwoTrackpadsKeepTheirOwnGestureState) {
  const std::string scroll =
      "finger 0 1000 1232 at 400 240 move 0 -2.4 from 1032\nfinger 1 1000 1232 at 600 240 move 0 -2.4 from 1032";
  // The tap has 10 frames with the finger down, and 20 empty ones bring it to 30. The scroll also
  // has 30, 29 down and one lift, so the two gestures overlap for the whole run.
  const std::string tap = "finger 0 1000 1080 at 500 240\nempty 20";
  // Runs a script on a filter of its own to get the reference tokens, with tap to click on just as
  // in the interleaved run.
  auto solo = [this](const std::string& script) {
    auto filter = make(TrackpadServiceProperties());
    auto dispatcher = std::make_shared<KeepingDispatcher>();
    filter->setEventDispatcher(dispatcher);
    filter->setProperty(Value::boolean(true), "TapToClickEnabled", nullptr);
    std::vector<std::string> tokens;
    play(*filter, script, &tokens, dispatcher.get());
    return tokens;
  };
  const std::vector<std::string> scrollAlone = solo(scroll), tapAlone = solo(tap);

  auto a = make(TrackpadServiceProperties());
  auto b = make(TrackpadServiceProperties());
  auto da = std::make_shared<KeepingDispatcher>(), db = std::make_shared<KeepingDispatcher>();
  a->setEventDispatcher(da);
  b->setEventDispatcher(db);
  a->setProperty(Value::boolean(true), "TapToClickEnabled", nullptr);
  b->setProperty(Value::boolean(true), "TapToClickEnabled", nullptr);
  const auto framesA = fixtures::makeScript(scroll).frames(), framesB = fixtures::makeScript(tap).frames();
  std::vector<std::string> tokensA, tokensB;
  for (size_t i = 0; i < std::max(framesA.size(), framesB.size()); ++i) {
    // Frame i goes to the first filter and then to the second, so each one is always interrupted
    // in the middle of its gesture. Gesture state shared between filters would make the tokens
    // differ from the solo runs.
    for (auto [filter, frames, tokens, d] : {std::tuple{a.get(), &framesA, &tokensA, da.get()},
                                             std::tuple{b.get(), &framesB, &tokensB, db.get()}}) {
      // The shorter script simply stops while the other one goes on.
      if (i >= frames->size()) continue;
      const size_t kept = d->kept.size();
      HIDEventRef answer = filter->filterEvent((*frames)[i].event);
      for (size_t k = kept; k < d->kept.size(); ++k) tokens->push_back("D:" + fixtures::eventToken(d->kept[k].get()));
      tokens->push_back(fixtures::eventToken(answer.get()));
    }
  }
  EXPECT_EQ(tokensA, scrollAlone);
  EXPECT_EQ(tokensB, tapAlone);
}

// The plug-in as the event system loads it.
class WencorPluginTest : public kelvo::testing::RuntimeTest {
 protected:
  // Loads the plug-in before any service is added, so the event system can offer each new service
  // to it for matching.
  void SetUp() override {
    RuntimeTest::SetUp();
    std::string error;
    ASSERT_TRUE(system.loadPlugin(WENCOR_BUNDLE, &error)) << error;
  }
  HIDEventSystem system;
  // Carries the entitlement for service properties; the app connection made in the test below
  // lacks it and is turned away.
  HIDConnectionRef settings = std::make_shared<HIDConnection>(
      7, "settings", std::set<std::string>{kHIDServicePropertyEntitlement});
};

TEST_F(WencorPluginTest, LoadedPluginFiltersItsTrackpad) {
  HIDServiceRef keyboard = system.addService({{"DeviceUsagePairs", Value::array({UsagePair(0x01, 0x06)})}});
  EXPECT_EQ(system.filterFor(keyboard), nullptr) << "a keyboard alone is not matched";
  HIDServiceRef trackpad = system.addService(TrackpadServiceProperties());
  ASSERT_NE(system.filterFor(trackpad), nullptr);
  // By the time addService returns, the event system has given the filter its queue and cancel
  // handler and activated it. Only these three entries are checked, not the whole dictionary.
  EXPECT_VALUE_SUBSET(Value::dict({{"activated", Value::boolean(true)},
                                   {"cancelHandler", Value::boolean(true)},
                                   {"dispatchQueue", Value::boolean(true)}}),
                      system.copyProperty(trackpad, "ServiceFilterDebug", settings));
  EXPECT_EQ(system.copyProperty(trackpad, "PointerGain", settings), Value::f64(1.5)) << "from the bundle's Info.json";
  EXPECT_TRUE(system.setProperty(trackpad, Value::boolean(true), "TapToClickEnabled", settings));
  // The filter's answer for an unchanged value comes back through the event system as it is.
  EXPECT_FALSE(system.setProperty(trackpad, Value::boolean(true), "TapToClickEnabled", settings));
  EXPECT_TRUE(system.setProperty(trackpad, Value::dict({}), "HostStateNotification", settings));
  EXPECT_EQ(trackpad->propertyForKey("KeyboardEnabled"), Value::boolean(true));
  auto app = std::make_shared<HIDConnection>(8, "app");
  EXPECT_FALSE(system.setProperty(trackpad, Value::dict({}), "HostStateNotification", app))
      << "an unentitled client cannot switch the surface";

  // Not a contact frame, so it passes through the filter and must still be delivered, ahead of the
  // gesture; it is the ?3 in the expected list.
  system.post(trackpad, HIDEvent::create(3, 9));
  for (const auto& frame : fixtures::makeScript("finger 0 1000 1080 at 500 240\nempty 2").frames()) {
    system.post(trackpad, frame.event);
  }
  // Deliveries are read only after pending work has been drained.
  kelvo::RunUntilIdle();
  std::vector<std::string> tokens;
  for (const HIDDelivery& d : system.deliveries()) {
    tokens.push_back((d.kind == HIDDelivery::Kind::Dispatched ? "D:" : "") + fixtures::eventToken(d.event.get()));
    EXPECT_EQ(d.event->senderID(), trackpad->registryID());
  }
  // Ten frames with the finger down, 1000 to 1072, give plain pointer events. The lift at 1080
  // gives the dispatched press and then the release, and the empty frame at 1088 gives a pointer
  // event without children.
  const std::vector<std::string> expected = {"?3", "P [E]", "P [E]", "P [E]", "P [E]", "P [E]", "P [E]", "P [E]",
                                             "P [E]", "P [E]", "P [E]", "D:P [E,B:1/1/1]", "P [E,B:0/1/0]", "P []"};
  EXPECT_EQ(tokens, expected);
  EXPECT_EQ(system.deliveries().back().event->timestamp(), fixtures::makeScript("finger 0 1000 1080 at 500 240\nempty 2").ticksOf(1088))
      << "the childless pointer event carries its frame's time stamp";

  // Removing the service cancels its filter, and the handler has been called exactly once when
  // this returns. The dealloc line then shows that no reference to the filter was left behind,
  // neither in the event system nor in a pending task.
  system.removeService(trackpad);
  EXPECT_EQ(system.cancelHandlerCalls(trackpad), 1u);
  EXPECT_TRUE(logged("-[WencorServiceFilter dealloc] Entered"));
}

}  // namespace
}  // namespace wencor
