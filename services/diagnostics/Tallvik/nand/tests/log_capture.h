// A test fixture that collects what the NAND library writes to its
// standard-error stream, and restores the stream's sink afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "nand/nand_log.h"

namespace tallvik::nand::testing {

class NandLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetNandLogSink([this](std::string_view s) { stderr_ += s; });
  }
  void TearDown() override { SetNandLogSink(previous_); }
  std::string stderr_;

 private:
  NandLogSink previous_;
};

}  // namespace tallvik::nand::testing
