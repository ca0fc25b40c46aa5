// The mouse pointer service's part of the global mouse event stream: what
// the HID event system hands it reaches the application that asked for the
// stream, with the pointer moved, hit-tested and described; glides move it.
#include <gtest/gtest.h>

#include <limits>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/hid/HIDTimebase.h"
#include "kelvo/pointer/MousePointerService.h"
#include "kelvo/ui/Accessibility.h"
#include "kelvo/ui/Application.h"

namespace kelvo::pointer {
namespace {

using hid::HIDEvent;
using hid::HIDEventRef;

class MousePointerServiceTest : public kelvo::testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ui::Screen::main().referenceBounds = {320, 200};
    ui::Workspace::shared().setEventHandler([this](const ui::Event& e) { received.push_back(e.hidEvent); });
    service.setHitTestAnswer([](const ContextRelativePoint& p) {
      if (p.point.x < 100) return MousePointerService::HitTestAnswer{};
      return MousePointerService::HitTestAnswer{{{501, 9}}, {p.point}};
    });
  }
  // A pointer event of `dx, dy` with `touching` contacts of a trackpad.
  static HIDEventRef Motion(double dx, double dy, int touching = 0) {
    auto event = HIDEvent::pointerEvent(hid::HIDTimebaseNow(), dx, dy, 0, 0, 0);
    if (touching > 0) {
      auto hand = HIDEvent::create(hid::kHIDEventTypeDigitizer, event->timestamp());
      for (int i = 0; i < touching; ++i) {
        auto contact = HIDEvent::create(hid::kHIDEventTypeDigitizer, event->timestamp());
        contact->setIntegerValue(hid::kHIDEventFieldDigitizerTouch, 1);
        hand->appendChild(contact);
      }
      event->appendChild(hand);
    }
    return event;
  }
  ui::Point At(const HIDEventRef& e) const {
    return {e->doubleValue(hid::kHIDEventFieldPointerX), e->doubleValue(hid::kHIDEventFieldPointerY)};
  }

  MousePointerService& service = MousePointerService::shared();
  std::vector<HIDEventRef> received;
};

TEST_F(MousePointerServiceTest, NothingIsDeliveredWithoutTheStream) {
  service.handleHIDPointerEvent(Motion(5, 5), kPointerEventSourceMouse);
  kelvo::RunUntilIdle();
  EXPECT_TRUE(received.empty());
  auto stream = service.requestGlobalMouseEventsForDisplay(std::nullopt, 2001);
  stream->invalidate();
  service.handleHIDPointerEvent(Motion(5, 5), kPointerEventSourceMouse);
  kelvo::RunUntilIdle();
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(service.pointerPosition(), (ui::Point{10, 10})) << "the pointer moves all the same";
}

TEST_F(MousePointerServiceTest, MotionMovesThePointerOnTheScreenAndIsDescribed) {
  auto stream = service.requestGlobalMouseEventsForDisplay(std::nullopt, 2001);
  struct Step {
    double dx, dy;
    int touching;
    PointerEventSource source;
    ui::Point at;
    size_t contexts;
  };
  const Step steps[] = {
      {50, 60, 0, kPointerEventSourceMouse, {50, 60}, 0},
      {70, 0, 2, kPointerEventSourceTrackpad, {120, 60}, 1},
      {500, -100, 1, kPointerEventSourceTrackpad, {320, 0}, 1},  // kept on the screen
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, kPointerEventSourceMouse, {320, 0}, 0},  // dropped
  };
  size_t delivered = 0;
  for (const Step& s : steps) {
    service.handleHIDPointerEvent(Motion(s.dx, s.dy, s.touching), s.source);
    kelvo::RunUntilIdle();
    EXPECT_EQ(service.pointerPosition(), s.at);
    if (std::isnan(s.dx)) continue;
    ASSERT_EQ(received.size(), ++delivered);
    const auto attributes = PointerEventAttributesForEvent(received.back());
    EXPECT_EQ(At(received.back()), s.at);
    EXPECT_EQ(attributes.source, s.source);
    EXPECT_EQ(attributes.fingerDownCount, s.touching);
    EXPECT_EQ(attributes.token, 2001u);
    EXPECT_EQ(attributes.hitTestContexts.size(), s.contexts);
    EXPECT_EQ(attributes.acceleratedRelativePositionX, s.dx);
  }
  EXPECT_EQ(received.size(), 3u);
  service.handleHIDPointerEvent(HIDEvent::scrollEvent(hid::HIDTimebaseNow(), 1, 1, 0, 0), kPointerEventSourceMouse);
  kelvo::RunUntilIdle();
  EXPECT_EQ(received.size(), 3u) << "only pointer events make the stream";
}

TEST_F(MousePointerServiceTest, AGlideSlowsToItsTargetAndATouchTakesThePointerBack) {
  auto stream = service.requestGlobalMouseEventsForDisplay(std::nullopt, 2001);
  service.setPointerPosition({100, 100});
  service.setContextRelativePointerPosition({{150, 100}, 2000}, ContextRelativePoint{{1000, 0}, 2000}, std::nullopt,
                                            0.98, -1);
  ASSERT_TRUE(service.isGliding());
  kelvo::RunForSeconds(1.0 / 120);
  ASSERT_EQ(received.size(), 1u);
  // After 8.33 ms, 0.98^8.33 of the distance is left.
  EXPECT_NEAR(At(received[0]).x, 150 - 50 * std::pow(0.98, 1000.0 / 120), 1e-9);
  kelvo::RunForSeconds(1);
  EXPECT_FALSE(service.isGliding());
  EXPECT_EQ(service.pointerPosition(), (ui::Point{150, 100}));
  EXPECT_EQ(At(received.back()), (ui::Point{150, 100}));

  service.setContextRelativePointerPosition({{300, 100}, 2000}, std::nullopt, std::nullopt, 0.98, -1);
  kelvo::RunForSeconds(1.0 / 60);
  service.handleHIDPointerEvent(Motion(0, 0, 1), kPointerEventSourceTrackpad);
  EXPECT_FALSE(service.isGliding());
  const size_t count = received.size();
  kelvo::RunForSeconds(0.5);
  EXPECT_EQ(received.size(), count + 1) << "only the touch itself";

  // A rate outside (0, 1) or a target that is no number makes no glide.
  for (double rate : {0.0, 1.0, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    service.setContextRelativePointerPosition({{10, 10}, 2000}, std::nullopt, std::nullopt, rate, -1);
    EXPECT_FALSE(service.isGliding()) << rate;
  }
  service.setContextRelativePointerPosition({{std::numeric_limits<double>::infinity(), 10}, 2000}, std::nullopt,
                                            std::nullopt, 0.98, -1);
  EXPECT_FALSE(service.isGliding());
}

TEST_F(MousePointerServiceTest, APlacedPointerIsDeliveredWhereItWasPut) {
  auto stream = service.requestGlobalMouseEventsForDisplay(std::nullopt, 2001);
  service.setContextRelativePointerPosition({{400, 50}, 2000}, std::nullopt, PointerAnimationParameters{}, 501);
  kelvo::RunUntilIdle();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(At(received[0]), (ui::Point{320, 50}));
  EXPECT_EQ(service.calls().back(), "move to (400.00, 50.00) in 2000, spring 300/30, pid 501");
}

TEST_F(MousePointerServiceTest, APressWhileARepositionAssertionIsHeldPutsThePointerOnItsPoint) {
  auto stream = service.requestGlobalMouseEventsForDisplay(std::nullopt, 2001);
  service.setPointerPosition({150, 110});
  auto button = [&](double dx, uint32_t buttons) {
    service.handleHIDPointerEvent(HIDEvent::pointerEvent(hid::HIDTimebaseNow(), dx, 0, 0, buttons, 0),
                                  kPointerEventSourceMouse);
    kelvo::RunUntilIdle();
    return At(received.back());
  };
  EXPECT_EQ(button(0, 1), (ui::Point{150, 110})) << "no assertion: the press stays where it is";
  EXPECT_EQ(button(0, 0), (ui::Point{150, 110}));
  auto first = service.acquireButtonDownPointerRepositionAssertionForReason("r", {{150, 100}, 2000}, std::nullopt, 501);
  auto second = service.acquireButtonDownPointerRepositionAssertionForReason("r", {{160, 100}, 2000}, std::nullopt, 501);
  EXPECT_EQ(service.heldRepositionAssertionCount(), 2u);
  EXPECT_EQ(button(0, 1), (ui::Point{160, 100})) << "the latest assertion's point";
  EXPECT_EQ(service.pointerPosition(), (ui::Point{160, 100}));
  EXPECT_EQ(button(5, 1), (ui::Point{165, 100})) << "a held button moves on";
  EXPECT_EQ(button(0, 3), (ui::Point{160, 100})) << "a second button going down is a press";
  EXPECT_EQ(button(0, 0), (ui::Point{160, 100})) << "a release does not move it";
  second->invalidate();
  second->invalidate();  // twice: still only the second one ends
  EXPECT_EQ(service.heldRepositionAssertionCount(), 1u);
  EXPECT_EQ(button(3, 1), (ui::Point{150, 100})) << "back to the one still held";
  button(0, 0);
  first.reset();  // dropping the handle ends it too
  EXPECT_EQ(service.heldRepositionAssertionCount(), 0u);
  EXPECT_EQ(button(4, 1), (ui::Point{154, 100}));
  button(0, 0);
  // A point that is no number moves nothing.
  auto odd = service.acquireButtonDownPointerRepositionAssertionForReason(
      "r", {{std::numeric_limits<double>::quiet_NaN(), 100}, 2000}, std::nullopt, 501);
  EXPECT_EQ(button(0, 1), (ui::Point{154, 100}));
}

TEST_F(MousePointerServiceTest, APositionSetReplacesAGlide) {
  auto stream = service.requestGlobalMouseEventsForDisplay(std::nullopt, 2001);
  service.setPointerPosition({100, 100});
  service.setContextRelativePointerPosition({{300, 100}, 2000}, std::nullopt, std::nullopt, 0.98, -1);
  kelvo::RunForSeconds(1.0 / 60);
  ASSERT_TRUE(service.isGliding());
  service.setContextRelativePointerPosition({{40, 50}, 2000}, std::nullopt, std::nullopt, -1);
  EXPECT_FALSE(service.isGliding());
  kelvo::RunForSeconds(0.5);
  EXPECT_EQ(service.pointerPosition(), (ui::Point{40, 50}));
  EXPECT_EQ(At(received.back()), (ui::Point{40, 50}));
}

TEST_F(MousePointerServiceTest, HitTestAnswersArriveLaterOnTheMainQueue) {
  std::optional<MousePointerService::HitTestAnswer> answer;
  service.getHitTestContextsAtPoint({{150, 20}, 2000}, std::nullopt, std::nullopt,
                                    [&](std::vector<HitTestClientContext> contexts, std::vector<ui::Point> points) {
                                      answer = {contexts, points};
                                    });
  EXPECT_FALSE(answer) << "never from within the call";
  kelvo::RunUntilIdle();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, (std::vector<HitTestClientContext>{{501, 9}}));
  EXPECT_EQ(answer->second, (std::vector<ui::Point>{{150, 20}}));
  EXPECT_EQ(service.calls().back(), "hit test at (150.00, 20.00) in 2000");
}

TEST_F(MousePointerServiceTest, PreferenceObserversHearChangesUntilInvalidated) {
  struct Observer : MousePointerDevicePreferencesObserver {
    std::vector<float> heard;
    void mousePointerGlobalDevicePreferencesDidChange(const MousePointerDevicePreferences& p) override {
      heard.push_back(p.pointerAccelerationFactor);
    }
  };
  auto observer = std::make_shared<Observer>();
  auto other = std::make_shared<Observer>();
  auto registration = service.addGlobalDevicePreferencesObserver(observer);
  auto otherRegistration = service.addGlobalDevicePreferencesObserver(other);
  service.setGlobalDevicePreferences(MousePointerDevicePreferences{0.5f});
  EXPECT_EQ(service.globalDevicePreferences()->pointerAccelerationFactor, 0.5f);
  registration->invalidate();
  service.setGlobalDevicePreferences(MousePointerDevicePreferences{2.0f});
  EXPECT_EQ(observer->heard, (std::vector<float>{0.5f}));
  EXPECT_EQ(other->heard, (std::vector<float>{0.5f, 2.0f}));
}

}  // namespace
}  // namespace kelvo::pointer
