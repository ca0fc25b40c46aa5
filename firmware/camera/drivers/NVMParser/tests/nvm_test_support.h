// What the calibration-parser tests share: the framework's prints and
// object outputs collected for the case.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "yomble/object.h"

namespace nvm::testing {

class NvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    CObject::infoOutputterDefault = yomble::testing::Collect;
  }
  void TearDown() override { CObject::infoOutputterDefault = nullptr; }
  static std::string Printed() { return yomble::testing::Captured(); }
};

}  // namespace nvm::testing
