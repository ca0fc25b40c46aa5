// The trackpad plug-in's events driving the pointer service's controller:
// the HID event system delivers each answer, a small stand-in of the mouse
// pointer service turns its relative motion into a pointer position and
// attaches the trackpad's attributes, and the controller's pointer states
// show the click and the motion.
#include <gtest/gtest.h>

#include "ContactScript.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/hid/HIDEventSystem.h"
#include "kelvo/pointer/PointerEventAttributes.h"
#include "kelvo/services/AuditToken.h"
#include "kelvo/ui/Accessibility.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerController.h"

namespace wencor {
namespace {

using kelvo::Value;
using namespace kelvo::hid;
namespace pointer = kelvo::pointer;

constexpr uint32_t kRenderingWindow = 2000;
constexpr uint32_t kSystemPointerWindow = 2001;

class RecordingRenderer : public nimreld::KelbPointerRendering {
 public:
  std::vector<nimreld::KelbPointerStateRef> states;

  std::optional<pointer::PointerPortalSourceCollection> createPointerPortalSourceCollectionForClient(
      const nimreld::KelbPointerClientRef&) override {
    return pointer::PointerPortalSourceCollection{pointer::PortalSource{kRenderingWindow, 1},
                                                  pointer::PortalSource{kRenderingWindow, 2},
                                                  pointer::MatchMoveSource{kRenderingWindow, 3}};
  }
  void invalidatePointerPortalSourceCollection(const pointer::PointerPortalSourceCollection&,
                                               const nimreld::KelbPointerClientRef&) override {}
  bool isValidPointerPortalSourceCollection(const pointer::PointerPortalSourceCollection&,
                                            const nimreld::KelbPointerClientRef&) const override {
    return true;
  }
  std::optional<pointer::MatchMoveSource> createContentMatchMoveSourceForClient(
      const nimreld::KelbPointerClientRef&) override {
    return pointer::MatchMoveSource{kRenderingWindow, 4};
  }
  void invalidateContentMatchMoveSource(const pointer::MatchMoveSource&, const nimreld::KelbPointerClientRef&) override {}
  void invalidateEffectSourcesForPointerClient(const nimreld::KelbPointerClientRef&) override {}
  void setPointerState(const nimreld::KelbPointerStateRef& state, uint64_t,
                       const nimreld::KelbPointerStateUpdateHandlerCollectionRef&) override {
    states.push_back(state);
  }
  kelvo::ui::Transform3D transformToLocalWindowForCoordinateSpaceTransformToDisplay(
      const kelvo::ui::Transform3D& transform) const override {
    return transform;
  }
  uint32_t windowContextID() const override { return kRenderingWindow; }
};

class QuietPortal : public nimreld::KelbSystemPointerPortalRendering {
 public:
  void setSystemPointerPortalSourceCollection(const std::optional<pointer::PointerPortalSourceCollection>&) override {}
  void setLumaChangedHandlerBlock(std::function<void(int64_t)>) override {}
  void setSamplingLuma(bool, uint64_t) override {}
  uint32_t windowContextID() const override { return kSystemPointerWindow; }
};

class TrackpadToPointerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    nimreld::KelbPointerDomain::rootSettings()->restoreDefaultValues();
    kelvo::services::SetCurrentProcessAuditToken({77, nimreld::kNimreldBundleIdentifier, {}});
    ASSERT_TRUE(nimreld::KelbRegisterBundleServiceDomains());
    controller = nimreld::KelbPointerController::make(kelvo::ui::Screen::main(), stream, renderer, portal);

    std::string error;
    ASSERT_TRUE(system.loadPlugin(WENCOR_BUNDLE, &error)) << error;
    system.setSink([this](const HIDDelivery& d) { deliverToApplication(d.event); });
    auto pair = [](int64_t page, int64_t usage) {
      return Value::dict({{"DeviceUsagePage", Value::i64(page)}, {"DeviceUsage", Value::i64(usage)}});
    };
    trackpad = system.addService(
        {{"DeviceUsagePairs", Value::array({pair(0x0D, 0x05), pair(0x0D, 0x22), pair(0x01, 0x06)})},
         {"SurfaceDimensions", Value::dict({{"Width", Value::i64(100 << 16)}, {"Height", Value::i64(60 << 16)}})}});
    ASSERT_NE(system.filterFor(trackpad), nullptr);
    gain = system.copyProperty(trackpad, "PointerGain", nullptr).asDouble().value_or(1);
  }
  void TearDown() override { kelvo::ResetRuntime(); }

  // The mouse pointer service's part: relative motion moves the pointer,
  // and the event goes to the system pointer window with its attributes.
  void deliverToApplication(const HIDEventRef& event) {
    if (!event->conformsTo(kHIDEventTypePointer)) return;
    const double dx = event->doubleValue(kHIDEventFieldPointerX) * gain;
    const double dy = event->doubleValue(kHIDEventFieldPointerY) * gain;
    x += dx;
    y += dy;
    event->setDoubleValue(kHIDEventFieldPointerX, x);
    event->setDoubleValue(kHIDEventFieldPointerY, y);
    pointer::PointerEventAttributes attributes;
    attributes.source = pointer::kPointerEventSourceTrackpad;
    attributes.token = kSystemPointerWindow;
    attributes.acceleratedRelativePositionX = dx;
    attributes.acceleratedRelativePositionY = dy;
    for (const HIDEventRef& child : event->children()) {
      if (!child->conformsTo(kHIDEventTypeDigitizer)) continue;
      for (const HIDEventRef& contact : child->children()) {
        attributes.fingerDownCount += contact->integerValue(kHIDEventFieldDigitizerTouch) != 0;
      }
    }
    pointer::SetPointerEventAttributes(event, attributes);
    stream->handleEvent(kelvo::ui::Event{event});
  }

  void play(const std::string& description) {
    for (const auto& frame : fixtures::makeScript(description).frames()) {
      system.post(trackpad, frame.event);
      kelvo::RunUntilIdle();
    }
  }

  std::shared_ptr<nimreld::KelbPointerEventStreamController> stream =
      std::make_shared<nimreld::KelbPointerEventStreamController>();
  std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
  std::shared_ptr<QuietPortal> portal = std::make_shared<QuietPortal>();
  std::shared_ptr<nimreld::KelbPointerController> controller;
  HIDEventSystem system;
  HIDServiceRef trackpad;
  double gain = 1, x = 400, y = 300;
};

TEST_F(TrackpadToPointerControllerTest, DragMovesThePointerState) {
  play("finger 0 1000 1300 at 300 240 move 2 0");
  ASSERT_FALSE(renderer->states.empty());
  const kelvo::ui::Point end = renderer->states.back()->modelPointerReferencePosition();
  EXPECT_NEAR(end.x, 400 + 32 * 1.905 * gain, 1e-3) << "32 frames of pointer motion";
  EXPECT_NEAR(end.y, 300, 1e-9);
}

TEST_F(TrackpadToPointerControllerTest, PhysicalClickPressesThePointer) {
  play("finger 0 1000 1100 at 500 240\nbutton 1 1040 1080");
  kelvo::RunFor(kelvo::Seconds(1));  // past the controller's shortest shown press
  bool pressed = false;
  for (const auto& state : renderer->states) pressed |= state->isPressed();
  EXPECT_TRUE(pressed);
  ASSERT_FALSE(renderer->states.empty());
  EXPECT_FALSE(renderer->states.back()->isPressed()) << "released";
}

}  // namespace
}  // namespace wencor
