// A test fixture for the pointer controller: a fresh runtime with the
// daemon's identity and service domains, a controller on the recording
// renderers with the pointer settings at their defaults, and pointer events
// made and delivered on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/hid/HIDTimebase.h"
#include "kelvo/pointer/PointerEventAttributes.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/RecordingRendering.h"

namespace nimreld::testing {

// What one pointer event carries.
struct PointerInput {
  double x = 100, y = 100;
  int64_t fingers = 0;
  kelvo::pointer::PointerEventSource source = kelvo::pointer::kPointerEventSourceMouse;
  double moved = 0;  // the accelerated relative motion in x
  uint32_t buttons = 0;
  std::vector<uint32_t> children = {};  // types of child events
  std::vector<kelvo::pointer::HitTestClientContext> contexts = {};
  uint64_t options = 0;
  uint32_t token = kSystemPointerWindowContextID;  // the window it was delivered to
  uint64_t laterNanoseconds = 0;  // its timestamp past the present (the clock stays)
};

class PointerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    ASSERT_TRUE(StartDaemonServices());
    stream = std::make_shared<KelbPointerEventStreamController>();
    renderer = std::make_shared<FakeRendering>();
    portal = std::make_shared<FakePortalRendering>();
    controller = MakePointerController(stream, renderer, portal);
  }

  // A pointer event of the present moment.
  static kelvo::hid::HIDEventRef Make(const PointerInput& in) {
    auto event = kelvo::hid::HIDEvent::pointerEvent(
        kelvo::hid::HIDTimebaseNow() + kelvo::hid::HIDTicksFromNanoseconds(in.laterNanoseconds), in.x, in.y, 0,
        in.buttons, 0);
    for (uint32_t type : in.children) event->appendChild(kelvo::hid::HIDEvent::create(type, event->timestamp()));
    kelvo::pointer::PointerEventAttributes attributes;
    attributes.source = in.source;
    attributes.fingerDownCount = in.fingers;
    attributes.acceleratedRelativePositionX = in.moved;
    attributes.hitTestContexts = in.contexts;
    attributes.options = in.options;
    attributes.token = in.token;
    kelvo::pointer::SetPointerEventAttributes(event, attributes);
    return event;
  }
  void Deliver(const kelvo::hid::HIDEventRef& event) {
    stream->handleEvent({event});
    kelvo::RunUntilIdle();
  }
  // The event after `dt` seconds.
  void Send(const PointerInput& in, double dt = 0.01) {
    kelvo::RunForSeconds(dt);
    Deliver(Make(in));
  }

  std::shared_ptr<KelbPointerEventStreamController> stream;
  std::shared_ptr<FakeRendering> renderer;
  std::shared_ptr<FakePortalRendering> portal;
  std::shared_ptr<KelbPointerController> controller;
};

}  // namespace nimreld::testing
