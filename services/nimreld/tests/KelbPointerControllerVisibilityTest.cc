// The pointer event path and when the pointer hides and shows: repeated
// events, velocity smoothing, non-pointer events, autohide, the resting
// touch that shows the pointer provisionally, tap-to-click and the
// accessibility pointer-size change.
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Notification.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/pointer/PointerClientService.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/KelbPointerSettings.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/PointerControllerTest.h"

namespace nimreld {
namespace {

using kelvo::Value;
using kelvo::hid::HIDEvent;
using kelvo::hid::HIDEventRef;
namespace pointer = kelvo::pointer;

using Input = testing::PointerInput;

// The autohide delays, as the settings declare them.
const KelbPointerSettings kDeclared;
// Taken from the declared defaults, so the waits below follow a changed delay. kDeclared is
// defined earlier in the same translation unit and is therefore initialised before these two.
const double kMouseAutohide = kDeclared.autohideDurationForSystemPointerMouse.defaultValue();
const double kTrackpadAutohide = kDeclared.autohideDurationForSystemPointer.defaultValue();

// Sends pointer and other input events and checks whether the pointer is hidden, mostly together
// with the exact autohide log. The log tells which path hid or showed the pointer, which the
// hidden flag alone cannot. Tests of showing start from a pointer hidden by the mouse's autohide
// with the log cleared, so what they read begins after that. Delays are passed by running the
// dispatch queue for a given time, and a second argument to Send sets the time before that event.
class KelbPointerControllerVisibilityTest : public testing::PointerControllerTest {
 protected:
  // A mouse move, then the mouse's autohide: the pointer is hidden.
  void HideByAutohide() {
    Send({.moved = 1});
    // The extra 0.1 s puts the check clearly past the delay.
    kelvo::RunForSeconds(kMouseAutohide + 0.1);
    // ASSERT_TRUE needs a function that returns void, which is why this helper hands nothing back.
    ASSERT_TRUE(controller->isPointerAutohidden());
    kelvo::LogSink::clear();
  }
  // A launching client that is entitled to keep the service alive, and does.
  std::shared_ptr<kelvo::services::ServiceClient> KeepAliveClient() {
    auto client =
        testing::ConnectPointerClient(testing::ClientToken(502, {kServiceKeepAliveAssertionEntitlement}), true);
    // The connection is set up before the message is sent, and the queue runs again afterwards so
    // that the wish is in force when the caller goes on. Callers hold the returned client for as
    // long as they need the service kept alive.
    kelvo::RunUntilIdle();
    client->send(pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)});
    kelvo::RunUntilIdle();
    return client;
  }
  // Everything in the autohide category since the last LogSink::clear(), in order. Tests that use
  // back() look at the latest message, the others at the full list.
  static std::vector<std::string> Autohide() { return kelvo::LogSink::messages("com.velmor.Nimrel", "autohide"); }
};

TEST_F(KelbPointerControllerVisibilityTest, TheSameEventTwiceIsIgnored) {
  Send({.x = 100});
  // Made but not delivered, so that one and the same event can be delivered twice.
  auto event = Make({.x = 120, .moved = 1});
  kelvo::RunForSeconds(0.01);
  Deliver(event);
  const size_t updates = renderer->updates.size();
  const kelvo::ui::Point velocity = controller->pointerVelocity();
  // Time passes before the repeat, so it arrives later than the first delivery and still must
  // neither render nor touch the velocity.
  kelvo::RunForSeconds(0.01);
  Deliver(event);
  EXPECT_EQ(renderer->updates.size(), updates);
  EXPECT_EQ(controller->pointerVelocity(), velocity);
}

TEST_F(KelbPointerControllerVisibilityTest, VelocityIsRawFirstThenSmoothed) {
  const auto trackpad = pointer::kPointerEventSourceTrackpad;
  // One finger from the start: a changed finger count restarts the velocity, so the next event
  // must have the same count to be measured.
  Send({.x = 100, .fingers = 1, .source = trackpad});
  Send({.x = 110, .fingers = 1, .source = trackpad});  // 1000 points a second, as measured
  EXPECT_NEAR(controller->pointerVelocity().x, 1000, 1e-6);
  // 20 points in 0.01 s are 2000 a second; 0.75 * 2000 + 0.25 * 1000 = 1750.
  Send({.x = 130, .fingers = 1, .source = trackpad});  // 2000 measured: 0.75 of it, 0.25 of the old
  EXPECT_NEAR(controller->pointerVelocity().x, 1750, 1e-6);
  // The position jumps 50 points, but with no time elapsed there is no speed to work out, so 1750
  // stands.
  Send({.x = 180, .fingers = 1, .source = trackpad}, 0);  // the same timestamp: no change
  EXPECT_NEAR(controller->pointerVelocity().x, 1750, 1e-6);
  Send({.x = 190, .fingers = 2, .source = trackpad});  // another finger: from rest again
  EXPECT_EQ(controller->pointerVelocity(), (kelvo::ui::Point{0, 0}));
}

TEST_F(KelbPointerControllerVisibilityTest, NonPointerEvents) {
  struct Case {
    const char* name;
    int64_t fingers;  // of the last pointer event
    uint32_t type;
    const char* hides;  // the reason, or null
  } cases[] = {
      {"a digitizer event", 0, kelvo::hid::kHIDEventTypeDigitizer, "screen digitizer event"},
      {"a digitizer event with fingers on the trackpad", 1, kelvo::hid::kHIDEventTypeDigitizer, nullptr},
      {"any other event", 0, kelvo::hid::kHIDEventTypeScroll, "non-pointer event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the fixture's setup again, because a pointer hidden by one row would spoil the next:
    // hiding an already hidden pointer logs nothing.
    SetUp();
    // Fingers above 0 go with the trackpad and 0 with the mouse. That count is what separates the
    // first two rows: the same digitizer event hides after the mouse but not while a finger is on
    // the trackpad.
    Send({.fingers = c.fingers,
          .source = c.fingers ? pointer::kPointerEventSourceTrackpad : pointer::kPointerEventSourceMouse,
          .moved = 1});
    kelvo::LogSink::clear();
    Deliver(HIDEvent::create(c.type, kelvo::hid::HIDTimebaseNow()));
    EXPECT_EQ(controller->isPointerAutohidden(), c.hides != nullptr);
    EXPECT_EQ(Autohide(), c.hides ? std::vector<std::string>{std::string("Hiding pointer: ") + c.hides}
                                  : std::vector<std::string>{});
    // Hidden, with no delayed unhide pending: another one changes nothing.
    kelvo::LogSink::clear();
    Deliver(HIDEvent::create(c.type, kelvo::hid::HIDTimebaseNow()));
    // Checked just for the rows that hide; in the other row the pointer is still visible, so there
    // is no hidden state to repeat.
    if (c.hides) {
      EXPECT_TRUE(Autohide().empty());
    }
  }
}

TEST_F(KelbPointerControllerVisibilityTest, HidingTwiceLogsOnce) {
  auto client = testing::ConnectPointerClient(testing::ClientToken(501, {kAutohidePointerEntitlement}));
  kelvo::RunUntilIdle();
  // Shows the pointer first, so that the first request really changes something and is logged.
  Send({.moved = 1});
  kelvo::LogSink::clear();
  client->send(pointer::kAutohidePointerForReason, {Value::i64(1)});
  // Both requests are queued before the queue runs. The first hides and logs its reason; the
  // second, with another reason, finds the pointer hidden and adds no line.
  client->send(pointer::kAutohidePointerForReason, {Value::i64(3)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(Autohide(), std::vector<std::string>{"Hiding pointer: text input"});
  EXPECT_TRUE(controller->isPointerAutohidden());
}

TEST_F(KelbPointerControllerVisibilityTest, AutohideAfterTheDelayOfTheLastInput) {
  const auto trackpad = pointer::kPointerEventSourceTrackpad;
  // A mouse move: the mouse's delay.
  Send({.moved = 1});
  kelvo::RunForSeconds(kMouseAutohide - 0.1);
  EXPECT_FALSE(controller->isPointerAutohidden());
  // From 0.1 s before the mouse's delay to 0.1 s after it, so the delay is checked from both
  // sides.
  kelvo::RunForSeconds(0.2);
  EXPECT_EQ(Autohide().back(), "Hiding pointer: autohide after delay for mouse");

  // The mouse shows it again; a trackpad touch that moves and lifts: the
  // trackpad's delay.
  Send({.moved = 1});
  EXPECT_EQ(Autohide().back(), "Unhiding pointer: mouse interaction");
  Send({.fingers = 1, .source = trackpad, .moved = 1});
  // The delay counts from this lift, and the trackpad's value applies although the mouse was used
  // just before.
  Send({.fingers = 0, .source = trackpad});
  kelvo::RunForSeconds(kTrackpadAutohide - 0.05);
  EXPECT_FALSE(controller->isPointerAutohidden());
  // Ends 0.05 s past the trackpad's delay, after the check 0.05 s ahead of it.
  kelvo::RunForSeconds(0.1);
  EXPECT_EQ(Autohide().back(), "Hiding pointer: autohide after delay for trackpad");

  // With the accessibility preference off it never hides by itself.
  kelvo::ui::AccessibilitySettings::shared().pointerAutoHideEnabled = false;
  Send({.moved = 1});
  // Far longer than the 8.1 s after which the pointer-size test below finds the mouse's pointer
  // hidden again.
  kelvo::RunForSeconds(60);
  EXPECT_FALSE(controller->isPointerAutohidden());
}

TEST_F(KelbPointerControllerVisibilityTest, ARestingTouchShowsThePointerProvisionally) {
  const auto trackpad = pointer::kPointerEventSourceTrackpad;
  // The rows bracket two moments after touch-down. The pointer appears provisionally between 0.12
  // s, when it is still hidden, and 0.15 s; it is confirmed between 0.217 s and 0.223 s. A lift
  // before confirmation hides it again, a later one leaves it shown. Without a client that keeps
  // the service alive not even the first timer starts, hence the empty log.
  struct Case {
    const char* name;
    bool keepAlive;
    double rest;  // seconds between touch-down and lift
    std::vector<std::string> log;
    bool hiddenAfter;
  } cases[] = {
      {"lifted before it is confirmed",
       true,
       0.15,
       {"Starting delayed unhide timer", "Unhiding pointer: provisional unhide after delay",
        "Starting provisional promotion timer", "Hiding pointer: touch-up while pointer provisionally visible"},
       true},
      {"lifted just before it is confirmed",
       true,
       0.217,
       {"Starting delayed unhide timer", "Unhiding pointer: provisional unhide after delay",
        "Starting provisional promotion timer", "Hiding pointer: touch-up while pointer provisionally visible"},
       true},
      {"rested just long enough",
       true,
       0.223,
       {"Starting delayed unhide timer", "Unhiding pointer: provisional unhide after delay",
        "Starting provisional promotion timer", "Promoting to visible based on touch duration"},
       false},
      {"rested long enough",
       true,
       0.3,
       {"Starting delayed unhide timer", "Unhiding pointer: provisional unhide after delay",
        "Starting provisional promotion timer", "Promoting to visible based on touch duration"},
       false},
      {"no client keeps the service alive", false, 0.3, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Connected before the pointer is hidden, so its request is already in force at touch-down,
    // and kept in this variable until the row ends.
    auto client = c.keepAlive ? KeepAliveClient() : nullptr;
    HideByAutohide();
    // A touch without motion or buttons; anything definitive would confirm the pointer at once and
    // bypass the timers under test.
    Send({.fingers = 1, .source = trackpad});
    kelvo::RunForSeconds(0.12);
    EXPECT_TRUE(controller->isPointerAutohidden());
    // 0.12 s of the rest have already run, so just the remainder is waited: for a rest of 0.217
    // the lift comes 0.097 s later.
    Send({.fingers = 0, .source = trackpad}, c.rest - 0.12);
    EXPECT_EQ(Autohide(), c.log);
    EXPECT_EQ(controller->isPointerAutohidden(), c.hiddenAfter);
  }
}

// Which events count as a definite interaction, with the child types as the
// HID system numbers them: 2 button, 4 translation, 5 rotation, 6 scroll,
// 7 scale; the attributes' motion on either axis; a changed button mask.
TEST_F(KelbPointerControllerVisibilityTest, DefinitiveInteractions) {
  for (uint32_t type = 0; type <= 18; ++type) {
    SCOPED_TRACE(type);
    bool definitive = type == 2 || type == 4 || type == 5 || type == 6 || type == 7;
    // With neither attributes nor a previous event, the child type is the one thing left that can
    // make the event definitive.
    EXPECT_EQ(IsDefinitiveInteraction(Make({.children = {type}}), nullptr, nullptr), definitive);
  }
  pointer::PointerEventAttributes still, movedX, movedY;
  movedX.acceleratedRelativePositionX = 0.5;
  // Negative on purpose: motion counts in either direction.
  movedY.acceleratedRelativePositionY = -0.5;
  const HIDEventRef up = Make({}), down = Make({.buttons = 1});
  // A button counts through a difference from the previous event, so a held button is not
  // definitive while a press or a release is. The last two rows pass both motion and a changed
  // mask, and still expect false because the event is a screen digitizer's or null.
  struct Case {
    const char* name;
    HIDEventRef event;
    const pointer::PointerEventAttributes* attributes;
    HIDEventRef previous;
    bool definitive;
  } cases[] = {
      {"no attributes, no previous event", up, nullptr, nullptr, false},
      {"no motion", up, &still, nullptr, false},
      {"motion in x", up, &movedX, nullptr, true},
      {"motion in y", up, &movedY, nullptr, true},
      {"the same button mask", down, &still, Make({.buttons = 1}), false},
      {"a pressed button", down, &still, up, true},
      {"a released button", up, &still, down, true},
      {"a screen digitizer event", HIDEvent::create(11, up->timestamp()), &movedX, down, false},
      {"no event", nullptr, &movedX, down, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDefinitiveInteraction(c.event, c.attributes, c.previous), c.definitive);
  }
}

// A definitive move of the resting finger confirms a provisional pointer at
// once: no promotion follows and the lift leaves it shown.
TEST_F(KelbPointerControllerVisibilityTest, ADefinitiveMoveConfirmsAProvisionalPointer) {
  const auto trackpad = pointer::kPointerEventSourceTrackpad;
  auto client = KeepAliveClient();
  HideByAutohide();
  Send({.fingers = 1, .source = trackpad});
  // Past the provisional unhide but ahead of the promotion at about 0.22 s, so the pointer is
  // visible and not yet confirmed.
  kelvo::RunForSeconds(0.15);
  ASSERT_FALSE(controller->isPointerAutohidden());
  Send({.fingers = 1, .source = trackpad, .moved = 2});
  // Takes the touch to about 0.36 s, well past the time of promotion. The log below has no
  // promotion line, so the move must have ended that timer.
  kelvo::RunForSeconds(0.2);
  Send({.fingers = 0, .source = trackpad});
  EXPECT_EQ(Autohide(), (std::vector<std::string>{"Starting delayed unhide timer",
                                                  "Unhiding pointer: provisional unhide after delay",
                                                  "Starting provisional promotion timer",
                                                  "Trackpad interaction determined definitive"}));
  EXPECT_FALSE(controller->isPointerAutohidden());
}

TEST_F(KelbPointerControllerVisibilityTest, TapToClickShowsThePointerAtOnce) {
  const auto trackpad = pointer::kPointerEventSourceTrackpad;
  // The first row changes the button mask; the next two leave it alone and rely on a child event.
  // The plain lift is the counterpart: a short touch by itself must not show the pointer.
  struct Case {
    const char* name;
    Input lift;
    bool shows;
  } cases[] = {
      {"the button mask changes", {.source = trackpad, .buttons = 1}, true},
      {"a button child, the mask unchanged", {.source = trackpad, .children = {kelvo::hid::kHIDEventTypeButton}}, true},
      {"a scroll child", {.source = trackpad, .children = {kelvo::hid::kHIDEventTypeScroll}}, true},
      {"a plain lift", {.source = trackpad}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    HideByAutohide();
    Send({.fingers = 1, .source = trackpad});
    // The lift follows the touch at once, long before the 0.12 s at which a resting touch is still
    // hidden, and no client keeps the service alive here. The pointer can therefore be shown by
    // the lift alone.
    Send(c.lift);
    EXPECT_EQ(controller->isPointerAutohidden(), !c.shows);
    EXPECT_EQ(Autohide(), c.shows ? std::vector<std::string>{"Unhiding pointer: tap-to-click"}
                                  : std::vector<std::string>{});
  }
}

TEST_F(KelbPointerControllerVisibilityTest, APointerSizeChangeShowsAHiddenPointer) {
  HideByAutohide();
  kelvo::NotificationCenter::defaultCenter().post(kelvo::ui::kAccessibilityPointerSizeDidChangeNotification);
  // The notification's effect is checked after the queue has run, so it may be handled there and
  // need not happen inside post().
  kelvo::RunUntilIdle();
  EXPECT_FALSE(controller->isPointerAutohidden());
  EXPECT_EQ(Autohide(), std::vector<std::string>{"Unhiding pointer: AX Preferences Change"});
  kelvo::RunForSeconds(8.1);  // and the autohide timer runs again
  EXPECT_TRUE(controller->isPointerAutohidden());
}

}  // namespace
}  // namespace nimreld
