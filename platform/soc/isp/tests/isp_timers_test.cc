/*
 * Runs the ISP timers against a simulated core and bus: register writes through the bus arm a
 * timer, advancing the core's clock moves its count, and a callback records line changes for the
 * tests to check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "isp/isp_timers.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kBase = 0x22BAA4000ull;
// Offsets within one timer's block; blocks lie 0x20 apart, so timer 2's target is at kBase + 0x4C.
constexpr uint64_t kConfig = 0, kControl = 4, kValue = 8, kTarget = 0xC, kEnable = 0x10, kStatus = 0x14;

class IspTimersTest : public ::testing::Test {
 protected:
  IspTimersTest()
      : timers(kBase, 24000000, [this](unsigned line, bool level) { changes.emplace_back(line, level); }, &log) {
    bus.Attach(kBase, timers);
    timers.Connect(&core);
  }
  uint32_t Read(unsigned t, uint64_t r) {
    uint32_t v = 0;
    bus.Read(kBase + 0x20 * t + r, 4, &v);
    return v;
  }
  void Write(unsigned t, uint64_t r, uint32_t v) { bus.Write(kBase + 0x20 * t + r, 4, &v); }
  // What the timer driver's Start does: auto-reload, target, interrupt
  // enable, enable.
  void Start(unsigned t, uint32_t target, bool reload = true) {
    Write(t, kConfig, reload ? 1u << 8 : 0);
    Write(t, kTarget, target);
    // Bit 4 clears the count while bit 0 is still 0, so the timer starts from zero only at the
    // last write.
    Write(t, kControl, 1u << 4);
    Write(t, kEnable, isp::IspTimers::kTargetReached);
    Write(t, kControl, 1);
  }

  // Declared before the timers, which hold a callback into this vector and a pointer to the log,
  // so both outlive them.
  std::vector<std::pair<unsigned, bool>> changes;
  isp::WriteLog log;
  simcore::Core core;
  soc::Bus bus;
  isp::IspTimers timers;
};

TEST_F(IspTimersTest, EachTimerFiresOnItsOwnLineAtItsTarget) {
  for (unsigned t = 0; t < 4; ++t) Start(t, 24000 * (t + 1));  // 1, 2, 3, 4 ms
  core.AdvanceClock(24000 - 1);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(Read(0, kValue), 23999u);
  core.AdvanceClock(1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::make_pair(8u, true));
  EXPECT_EQ(Read(0, kStatus), isp::IspTimers::kTargetReached);
  // The handler writes back what it read: the line drops.
  Write(0, kStatus, Read(0, kStatus));
  EXPECT_FALSE(timers.LineAsserted(0));
  // The clock reaches 96000, past the targets 48000 and 72000 and exactly at timer 3's.
  core.AdvanceClock(3 * 24000);
  for (unsigned t = 1; t < 4; ++t) EXPECT_TRUE(timers.LineAsserted(t)) << t;
  EXPECT_EQ(changes[2], std::make_pair(9u, true));
  EXPECT_EQ(changes.back(), std::make_pair(11u, true));
}

TEST_F(IspTimersTest, AutoReloadKeepsThePeriodOneShotHolds) {
  Start(0, 100);
  Start(1, 100, false);
  core.AdvanceClock(1000);
  // Nothing acknowledges the status here, so Fired counts target hits, not rises of the line: 1000
  // / 100 = 10.
  EXPECT_EQ(timers.Fired(0), 10u);
  EXPECT_EQ(timers.Fired(1), 1u);
  EXPECT_EQ(Read(1, kValue), 100u);
  // Disabled, it fires no more.
  Write(0, kControl, 0);
  core.AdvanceClock(1000);
  EXPECT_EQ(timers.Fired(0), 10u);
}

TEST_F(IspTimersTest, DivisorSlowsTheCountAndClearRestartsIt) {
  Write(2, kConfig, (1u << 8) | 3);  // counts at a quarter of the clock
  Write(2, kTarget, 10);
  Write(2, kEnable, isp::IspTimers::kTargetReached);
  Write(2, kControl, 1);
  core.AdvanceClock(20);
  EXPECT_EQ(Read(2, kValue), 5u);
  // Bit 0 stays set so the timer keeps running. The 5 counts are lost, and reaching 10 again takes
  // 10 * 4 = 40 clocks, not 20.
  Write(2, kControl, 1 | (1u << 4));
  EXPECT_EQ(Read(2, kControl), 1u);  // clear reads back as 0
  core.AdvanceClock(39);
  EXPECT_EQ(timers.Fired(2), 0u);
  core.AdvanceClock(1);
  EXPECT_EQ(timers.Fired(2), 1u);
}

TEST_F(IspTimersTest, MaskedInterruptKeepsTheLineLowUntilEnabled) {
  Write(3, kTarget, 5);
  Write(3, kControl, 1);
  core.AdvanceClock(10);
  EXPECT_EQ(Read(3, kStatus), isp::IspTimers::kTargetReached);
  EXPECT_FALSE(timers.LineAsserted(3));
  // The status latched while masked, so enabling raises the line without another target hit.
  Write(3, kEnable, isp::IspTimers::kTargetReached);
  EXPECT_TRUE(timers.LineAsserted(3));
  EXPECT_GE(log.Size(), 3u);
}

}  // namespace
