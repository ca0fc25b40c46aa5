/*
 * Drives an ISP register model through a simulated bus and checks its register windows, write log,
 * time counter and plugged devices. The fixture wires one model to a bus and a core; tests write
 * and read by bus address, then compare the results with the model's own accessors. Time moves
 * only when a test advances the core's clock, so logged times and counter values can be checked
 * exactly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "isp/isp_hardware.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace {

struct Lines {
  std::vector<std::pair<unsigned, bool>> changes;
  // The returned callable holds a pointer to this object, so the object must stay in place and
  // outlive whatever keeps the callable.
  isp::IspHardware::Line Sink() {
    return [this](unsigned line, bool level) { changes.emplace_back(line, level); };
  }
};

class IspHardwareTest : public ::testing::Test {
 protected:
  IspHardwareTest() : hw(lines.Sink()) {
    EXPECT_TRUE(hw.Attach(bus));
    hw.Connect(&core);
  }
  uint32_t Read32(uint64_t a) {
    uint32_t v = 0;
    bus.Read(a, 4, &v);
    return v;
  }
  void Write32(uint64_t a, uint32_t v) { bus.Write(a, 4, &v); }

  // Declaration order matters: hw is built from lines.Sink() and attached to bus and core, so it
  // comes last and is destroyed first.
  Lines lines;
  simcore::Core core;
  soc::Bus bus;
  isp::IspHardware hw;
};

TEST_F(IspHardwareTest, EveryWindowKeepsItsRegistersAndLogsEachWrite) {
  struct {
    uint64_t address;
    char const* block;
  } const cases[] = {
      {isp::kPipe0 + 0x100, "isp-pipe0"}, {isp::kPipe1 + 0x7FFFC, "isp-pipe1"}, {isp::kDepth0 + 4, "depth0"},
      {0x22BA1E000ull, "depth1"},         {isp::kAxi + 0x10, "axi"},             {isp::kCore64 + 8, "isp-core64"},
      {isp::kMipi[2] + 0x40, "mipi2"},    {isp::kPio1 + 0x20, "pio-dma1"},      {isp::kI2c0 + 0x3018, "i2c3"},
  };
  core.AdvanceClock(480);
  uint32_t value = 0x11;
  for (auto const& c : cases) {
    Write32(c.address, value);
    EXPECT_EQ(Read32(c.address), value) << c.block;
    ASSERT_NE(hw.BlockAt(c.address), nullptr);
    // The name follows the address, not the constant used to form it: kI2c0 + 0x3018 must report
    // i2c3.
    EXPECT_EQ(hw.BlockAt(c.address)->name(), c.block);
    value += 0x11;
  }
  std::vector<isp::RegisterWrite> const log = hw.log().Entries();
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t k = 0; k < log.size(); ++k) {
    EXPECT_EQ(log[k].address, cases[k].address);
    // Values step by 0x11 in write order, so the third entry must hold 0x33.
    EXPECT_EQ(log[k].value, 0x11u * (k + 1));
    EXPECT_EQ(log[k].size, 4u);
    EXPECT_EQ(log[k].time, 480u);
    EXPECT_EQ(log[k].block, cases[k].block);
  }
  EXPECT_EQ(hw.log().Within(isp::kPipe0, 2 * 0x100000).size(), 2u);
  EXPECT_EQ(hw.BlockAt(0x22BB00000ull), nullptr);
}

// A log that keeps no writes (an image's) takes none, the registers still
// take them, and what it held stays; kept again, it takes the next.
TEST_F(IspHardwareTest, ALogThatKeepsNoWritesTakesNone) {
  Write32(isp::kPipe0 + 0x100, 1);
  hw.log().Keep(false);
  Write32(isp::kPipe0 + 0x104, 2);
  Write32(isp::kPio1 + 0x20, 3);
  EXPECT_EQ(Read32(isp::kPipe0 + 0x104), 2u);
  ASSERT_EQ(hw.log().Size(), 1u);
  EXPECT_EQ(hw.log().Entries()[0].address, isp::kPipe0 + 0x100);
  hw.log().Keep(true);
  Write32(isp::kPipe0 + 0x108, 4);
  ASSERT_EQ(hw.log().Size(), 2u);
  // The fourth write lands at index 1, as the two unlogged ones leave no gap.
  EXPECT_EQ(hw.log().Entries()[1].value, 4u);
}

TEST_F(IspHardwareTest, IdRegisterCarriesTheVersion) {
  EXPECT_EQ(Read32(isp::kPipe0) >> 16, 9u);
  EXPECT_EQ(Read32(isp::kPipe1) >> 16, 9u);
  isp::IspHardware older(lines.Sink(), 24000000, 0x00080001);
  EXPECT_EQ(older.pipe0.Peek<uint32_t>(0), 0x00080001u);
}

TEST_F(IspHardwareTest, TimeCodeCountsSixPerMicrosecondAndLatchesItsHighWord) {
  EXPECT_EQ(Read32(isp::kPipe0 + isp::kTimeCodeLow), 0u);
  // 24000 ticks are 1000 microseconds, which at six counts each gives 6000, or one count per four
  // ticks.
  core.AdvanceClock(24 * 1000);  // 1 ms at 24 MHz
  EXPECT_EQ(Read32(isp::kPipe0 + isp::kTimeCodeLow), 6000u);
  EXPECT_EQ(hw.TimeCode(), 6000u);
  // Past 2^32 counts the high word is the one latched with the low word.
  uint64_t const target = (uint64_t{1} << 32) + 12;
  // Advances by the difference because the clock already stands at 24000; the low word then reads
  // 12 and the high word 1.
  core.AdvanceClock(target * 4 - core.Now());
  uint32_t const low = Read32(isp::kPipe0 + isp::kTimeCodeLow);
  core.AdvanceClock(1000);
  uint32_t const high = Read32(isp::kPipe0 + isp::kTimeCodeHigh);
  EXPECT_EQ((uint64_t{high} << 32) | low, target);
  uint64_t wide = 0;
  bus.Read(isp::kPipe0 + isp::kTimeCodeLow, 8, &wide);
  EXPECT_EQ(wide, hw.TimeCode());
  // The firmware cannot set it.
  Write32(isp::kPipe0 + isp::kTimeCodeLow, 0);
  EXPECT_EQ(Read32(isp::kPipe0 + isp::kTimeCodeLow), static_cast<uint32_t>(hw.TimeCode()));
}

TEST_F(IspHardwareTest, PluggedDevicesSitBesideTheBlocks) {
  isp::IspHardware other(lines.Sink());
  soc::Device engine("engine", 0x1000);
  other.Plug(0x22BA40000ull, engine);
  soc::Bus bus2;
  ASSERT_TRUE(other.Attach(bus2));
  uint32_t v = 7;
  bus2.Write(0x22BA40010ull, 4, &v);
  EXPECT_EQ(engine.Peek<uint32_t>(0x10), 7u);
  // A device over one of the core's windows is refused.
  isp::IspHardware third(lines.Sink());
  soc::Device clash("clash", 0x1000);
  third.Plug(isp::kPipe0, clash);
  soc::Bus bus3;
  // The overlap shows up in the result of Attach, after Plug has taken the device.
  EXPECT_FALSE(third.Attach(bus3));
}

}  // namespace
