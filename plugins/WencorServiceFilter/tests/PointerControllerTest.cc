// The trackpad plug-in's events driving the pointer service's controller:
// the HID event system delivers each answer to the mouse pointer service,
// which turns its relative motion into a pointer position, attaches the
// trackpad's attributes and hands it to the process, and the controller's
// pointer states show the click and the motion.
#include <gtest/gtest.h>

#include "ContactScript.h"
#include "TrackpadService.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/hid/HIDEventSystem.h"
#include "kelvo/pointer/MousePointerService.h"
#include "kelvo/ui/Application.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/RecordingRendering.h"

namespace wencor {
namespace {

using namespace kelvo::hid;
namespace pointer = kelvo::pointer;

constexpr kelvo::ui::Point kStart{400, 300};

class TrackpadToPointerControllerTest : public kelvo::testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_TRUE(nimreld::testing::StartDaemonServices());
    controller = nimreld::testing::MakePointerController(stream, renderer, portal);

    // The platform's side: the mouse pointer service streams the system's
    // pointer events to the process, which hands them to the controller's
    // event stream.
    events = mouse().requestGlobalMouseEventsForDisplay(std::nullopt, nimreld::testing::kSystemPointerWindowContextID);
    mouse().setPointerPosition(kStart);
    kelvo::ui::Workspace::shared().setEventHandler([this](const kelvo::ui::Event& event) { stream->handleEvent(event); });

    std::string error;
    ASSERT_TRUE(system.loadPlugin(WENCOR_BUNDLE, &error)) << error;
    system.setSink([](const HIDDelivery& d) {
      mouse().handleHIDPointerEvent(d.event, pointer::kPointerEventSourceTrackpad);
    });
    trackpad = system.addService(fixtures::TrackpadServiceProperties());
    ASSERT_NE(system.filterFor(trackpad), nullptr);
  }

  static pointer::MousePointerService& mouse() { return pointer::MousePointerService::shared(); }

  void play(const std::string& description) {
    for (const auto& frame : fixtures::makeScript(description).frames()) {
      system.post(trackpad, frame.event);
      kelvo::RunUntilIdle();
    }
  }

  const nimreld::KelbPointerStateRef& lastState() const { return renderer->updates.back().state; }

  std::shared_ptr<nimreld::KelbPointerEventStreamController> stream =
      std::make_shared<nimreld::KelbPointerEventStreamController>();
  std::shared_ptr<nimreld::testing::FakeRendering> renderer = std::make_shared<nimreld::testing::FakeRendering>();
  std::shared_ptr<nimreld::testing::FakePortalRendering> portal =
      std::make_shared<nimreld::testing::FakePortalRendering>();
  std::shared_ptr<nimreld::KelbPointerController> controller;
  pointer::InvalidatableRef events;
  HIDEventSystem system;
  HIDServiceRef trackpad;
};

TEST_F(TrackpadToPointerControllerTest, DragMovesThePointerState) {
  play("finger 0 1000 1300 at 300 240 move 2 0");
  ASSERT_FALSE(renderer->updates.empty());
  const kelvo::ui::Point end = lastState()->modelPointerReferencePosition();
  EXPECT_NEAR(end.x, kStart.x + 32 * 1.905, 1e-3) << "32 frames of pointer motion";
  EXPECT_NEAR(end.y, kStart.y, 1e-9);
  EXPECT_NEAR(end.x, mouse().pointerPosition().x, 1e-9) << "where the mouse pointer service put the pointer";
}

TEST_F(TrackpadToPointerControllerTest, PhysicalClickPressesThePointer) {
  play("finger 0 1000 1100 at 500 240\nbutton 1 1040 1080");
  kelvo::RunFor(kelvo::Seconds(1));  // past the controller's shortest shown press
  bool pressed = false;
  for (const auto& update : renderer->updates) pressed |= update.state->isPressed();
  EXPECT_TRUE(pressed);
  ASSERT_FALSE(renderer->updates.empty());
  EXPECT_FALSE(lastState()->isPressed()) << "released";
}

}  // namespace
}  // namespace wencor
