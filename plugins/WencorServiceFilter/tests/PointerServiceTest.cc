// The trackpad plug-in and the pointer service together: the plug-in runs
// inside the HID event system, and what the system delivers reaches the
// pointer service's event stream as application events carrying their HID
// event and the trackpad's pointer attributes.
#include <gtest/gtest.h>

#include "ContactScript.h"
#include "EventTokens.h"
#include "TrackpadService.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/hid/HIDEventSystem.h"
#include "kelvo/pointer/PointerEventAttributes.h"
#include "nimreld/KelbPointerEventStreamController.h"

namespace wencor {
namespace {

using kelvo::Value;
using namespace kelvo::hid;

// Keeps a reference to each event in arrival order, with one list per callback. A test can then
// pick out an exact delivery by index, or show that nothing took the non-pointer path.
class RecordingObserver : public nimreld::KelbPointerEventStreamProviderObserving {
 public:
  void pointerEventStreamProviderDidReceivePointerEvent(nimreld::KelbPointerEventStreamProviding&,
                                                        const HIDEventRef& pointerEvent) override {
    pointerEvents.push_back(pointerEvent);
  }
  void pointerEventStreamProviderDidReceiveNonPointerEvent(nimreld::KelbPointerEventStreamProviding&,
                                                           const HIDEventRef& event) override {
    nonPointerEvents.push_back(event);
  }
  std::vector<HIDEventRef> pointerEvents, nonPointerEvents;
};

class TrackpadToPointerServiceTest : public kelvo::testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    std::string error;
    ASSERT_TRUE(system.loadPlugin(WENCOR_BUNDLE, &error)) << error;
    // The observer is attached before the trackpad is added, so no delivery can slip past it.
    stream.addPointerEventStreamObserver(observer);
    // The application side: every delivery becomes an application event
    // with the trackpad's pointer attributes.
    system.setSink([this](const HIDDelivery& delivery) {
      kelvo::pointer::PointerEventAttributes attributes;
      attributes.source = kelvo::pointer::kPointerEventSourceTrackpad;
      attributes.fingerDownCount = kelvo::pointer::TouchingContacts(delivery.event);
      // The attributes go onto the event before the stream sees it, because the tests read them
      // back from the events the observer kept.
      kelvo::pointer::SetPointerEventAttributes(delivery.event, attributes);
      stream.handleEvent(kelvo::ui::Event{delivery.event});
    });
    trackpad = system.addService(fixtures::TrackpadServiceProperties());
    // Tap to click starts off, so without this write the tap test would see no press. The
    // connection carries the entitlement because the event system checks the client before it lets
    // a service property through.
    auto settings = std::make_shared<HIDConnection>(1, "settings", std::set<std::string>{kHIDServicePropertyEntitlement});
    ASSERT_TRUE(system.setProperty(trackpad, Value::boolean(true), "TapToClickEnabled", settings));
  }

  void play(const std::string& description) {
    // Frames are posted back to back and pending work is drained once at the end, so the
    // observer's lists are complete only after play returns.
    for (const auto& frame : fixtures::makeScript(description).frames()) system.post(trackpad, frame.event);
    kelvo::RunUntilIdle();
  }

  HIDEventSystem system;
  nimreld::KelbPointerEventStreamController stream;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  HIDServiceRef trackpad;
};

TEST_F(TrackpadToPointerServiceTest, DragMovesThePointer) {
  play("finger 0 1000 1300 at 300 240 move 2 0");
  // Frames are 8 ms apart: the finger is down from 1000 to 1296, which makes 38 frames, and the
  // lift adds the 39th.
  ASSERT_EQ(observer->pointerEvents.size(), 39u) << "one pointer event per frame";
  EXPECT_TRUE(observer->nonPointerEvents.empty());
  const HIDEventRef& moving = observer->pointerEvents[8];
  // The product is taken in float and then widened. The exact comparison needs that, since 3 *
  // 0.635 computed in double is a slightly different number.
  EXPECT_DOUBLE_EQ(moving->doubleValue(kHIDEventFieldPointerX), static_cast<float>(3 * 0.635f));
  EXPECT_EQ(moving->senderID(), trackpad->registryID());
  const auto attributes = kelvo::pointer::PointerEventAttributesForEvent(moving);
  EXPECT_EQ(attributes.source, kelvo::pointer::kPointerEventSourceTrackpad);
  EXPECT_EQ(attributes.fingerDownCount, 1);
  // The last event belongs to the lift frame, where no contact touches any more.
  EXPECT_EQ(kelvo::pointer::PointerEventAttributesForEvent(observer->pointerEvents.back()).fingerDownCount, 0);
}

TEST_F(TrackpadToPointerServiceTest, TapArrivesAsPressThenRelease) {
  play("finger 0 1000 1080 at 500 240");
  ASSERT_EQ(observer->pointerEvents.size(), 12u);
  // The ten frames with the finger down (1000 to 1072) fill indexes 0 to 9. The lift frame at 1080
  // then yields two events: the press the filter dispatches, at 10, and its own answer, the
  // release, at 11.
  const HIDEventRef& press = observer->pointerEvents[10];
  const HIDEventRef& release = observer->pointerEvents[11];
  EXPECT_EQ(fixtures::eventToken(press.get()), "P [E,B:1/1/1]") << "the press the service keeps stays a press";
  EXPECT_EQ(fixtures::eventToken(release.get()), "P [E,B:0/1/0]");
  EXPECT_LE(press->timestamp(), release->timestamp());
}

TEST_F(TrackpadToPointerServiceTest, ScrollPhasesReachTheService) {
  play("finger 0 1000 1232 at 400 240 move 0 -2.4 from 1032\nfinger 1 1000 1232 at 600 240 move 0 -2.4 from 1032");
  std::vector<uint32_t> phases;
  for (const HIDEventRef& p : observer->pointerEvents) {
    for (const HIDEventRef& child : p->children()) {
      // A phase is recorded only when it differs from the one before, so the many frames of a
      // steady scroll count once. A phase that came back later would be listed again and fail the
      // comparison.
      if (child->conformsTo(kHIDEventTypeScroll) && (phases.empty() || phases.back() != child->phase())) {
        phases.push_back(child->phase());
      }
    }
  }
  const std::vector<uint32_t> expected = {kHIDEventPhaseMayBegin, kHIDEventPhaseBegan, kHIDEventPhaseChanged,
                                          kHIDEventPhaseEnded};
  EXPECT_EQ(phases, expected);
}

}  // namespace
}  // namespace wencor
