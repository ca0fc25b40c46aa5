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

}  // namespace
}  // namespace kelvo::pointer
