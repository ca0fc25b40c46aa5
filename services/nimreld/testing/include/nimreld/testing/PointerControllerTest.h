// A test fixture for the pointer controller: a fresh runtime with the
// daemon's identity and service domains, and a controller on the recording
// renderers, with the pointer settings at their defaults.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kelvo/foundation/Runtime.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/RecordingRendering.h"

namespace nimreld::testing {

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

  std::shared_ptr<KelbPointerEventStreamController> stream;
  std::shared_ptr<FakeRendering> renderer;
  std::shared_ptr<FakePortalRendering> portal;
  std::shared_ptr<KelbPointerController> controller;
};

}  // namespace nimreld::testing
