/*
 * Runs the performance counter functions against a board model and checks both what they return
 * and the raw register words, which the tests read with Peek and set with Poke. The fixture
 * installs its own bus for the length of a test, so the functions' register accesses reach
 * board_.pmu.
 */
#include "bsp/pmu.h"

#include <gtest/gtest.h>

#include "board/camera_board.h"
#include "soc/bus.h"

namespace {

class BspPmu : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.Attach(bus_);
    soc::Bus::Install(&bus_);
  }
  // The installed pointer refers to a member, so it is cleared before the fixture is destroyed.
  void TearDown() override { soc::Bus::Install(nullptr); }
  uint64_t Reg64(uint64_t offset) { return board_.pmu.Peek<uint64_t>(offset); }
  soc::Bus bus_;
  board::CameraBoard board_;
};

TEST_F(BspPmu, EventsAndNames) {
  EXPECT_EQ(pmuCounterProgrammableTotal(), 8u);
  pmuCounterProgrammableConfig(3, 0x11);
  EXPECT_EQ(pmuCounterProgrammableEventCurrent(3), 0x11u);
  EXPECT_STREQ(pmuCounterProgrammableString(3), "Cycle");
  pmuCounterProgrammableConfig(3, 0x02);  // the field is replaced, not ORed
  EXPECT_STREQ(pmuCounterProgrammableString(3), "Level 1 instruction TLB refill");
  // An event without a name is still written to the register; only the string lookup reports it as
  // missing.
  pmuCounterProgrammableConfig(9, 0x31);
  EXPECT_STREQ(pmuCounterProgrammableString(9), "NOT AVAILABLE");
  EXPECT_EQ(board_.pmu.Peek<uint32_t>(0x060), 0x31u << 24);
  pmuCounterProgrammableConfig(6, 0x30);
  EXPECT_STREQ(pmuCounterProgrammableString(6), "Attributable Level 2 instruction TLB access");
  pmuCounterProgrammableConfig(2, 0x00);
  EXPECT_STREQ(pmuCounterProgrammableString(2), "SW Increment");
  EXPECT_EQ(pmuCounterProgrammableEventCurrent(1), 0u);
  pmuCounterProgrammableConfig(1, 0x11);  // not programmable: nothing
  // Counter 3's event 0x02 sits in the second byte and counter 2's is 0, so the word shows that
  // counter 1 changed nothing.
  EXPECT_EQ(board_.pmu.Peek<uint32_t>(0x050), 0x02u << 8);
}

// Counters 2-5 take the bytes of 0x050 and counters 6-9 those of 0x060,
// each field replaced whole (all eight of its bits) by a new event.
TEST_F(BspPmu, EachCounterHasItsOwnEventByte) {
  // Filling the fields with ones first exposes any bit that the second round of writes fails to
  // clear.
  for (unsigned counter = 2; counter <= 9; ++counter) pmuCounterProgrammableConfig(counter, 0xFF);
  for (unsigned counter = 2; counter <= 9; ++counter) pmuCounterProgrammableConfig(counter, 0x40 + counter);
  EXPECT_EQ(board_.pmu.Peek<uint32_t>(0x050), 0x45444342u);
  EXPECT_EQ(board_.pmu.Peek<uint32_t>(0x060), 0x49484746u);
  for (unsigned counter = 2; counter <= 9; ++counter)
    EXPECT_EQ(pmuCounterProgrammableEventCurrent(counter), 0x40 + counter) << counter;
}

TEST_F(BspPmu, RunBitsAndCounts) {
  // Each counter has two run bits: the cases up to 7 use bits 8 + n and 16 + n, while 8 and 9 use
  // 32 + n and 40 + n, so counter 8 gets 40 and 48. Counter 10 does not exist and must touch
  // nothing.
  struct Case {
    unsigned counter;
    uint64_t bits;
  } cases[] = {{0, (1ull << 8) | (1ull << 16)},
               {7, (1ull << 15) | (1ull << 23)},
               {8, (1ull << 40) | (1ull << 48)},
               {9, (1ull << 41) | (1ull << 49)},
               {10, 0}};
  for (auto c : cases) {
    board_.pmu.Poke<uint64_t>(0x018, 0);
    pmuCounterProgrammableStart(c.counter);
    EXPECT_EQ(Reg64(0x018), c.bits) << c.counter;
    pmuCounterProgrammableStop(c.counter);
    EXPECT_EQ(Reg64(0x018), 0u) << c.counter;
    // Stopping clears the counter's two bits and no other.
    board_.pmu.Poke<uint64_t>(0x018, ~uint64_t{0});
    pmuCounterProgrammableStop(c.counter);
    EXPECT_EQ(Reg64(0x018), ~c.bits) << c.counter;
  }
  pmuEnable();
  EXPECT_EQ(Reg64(0x008) & 0xFF, 0xFFu);
  pmuDisable();
  EXPECT_EQ(Reg64(0x008) & 0xFF, 0u);
  // Counts are 8 bytes apart from 0x100, and each gets a different value so that reading the wrong
  // counter shows.
  for (unsigned n = 0; n <= 9; ++n) board_.pmu.Poke<uint32_t>(0x100 + 8 * n, 100 + n);
  EXPECT_EQ(pmuCounterCycleRead(), 100u);
  EXPECT_EQ(pmuCounterProgrammableRead(4), 104u);
  pmuCounterProgrammableReset();
  // The reset also clears counter 0, the one pmuCounterCycleRead returned above.
  for (unsigned n = 0; n <= 9; ++n) EXPECT_EQ(pmuCounterProgrammableRead(n), 0u) << n;
  board_.pmu.Poke<uint32_t>(0x0D0, 0x5);
  EXPECT_EQ(pmuOverflowRead(), 0x5u);
}

}  // namespace
