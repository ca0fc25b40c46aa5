// The encoder block on a bus of its own, for tests of the pipe services.
#pragma once

#include <gtest/gtest.h>

#include "capture.h"
#include "encoder/encoder_block.h"
#include "soc/access.h"
#include "soc/bus.h"

class EncoderFixture : public ::testing::Test {
 protected:
  static constexpr uint64_t kWindow = 0x240000000;
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(kWindow, block));
    soc::Bus::Install(&bus);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  void TearDown() override { soc::Bus::Install(nullptr); }
  uint32_t Reg(uint64_t offset) { return block.Peek<uint32_t>(offset); }
  bool Logged(const std::string& text) { return yomble::testing::Snapshot().find(text) != std::string::npos; }
  encoder::EncoderBlock block;
  soc::Bus bus;
};
