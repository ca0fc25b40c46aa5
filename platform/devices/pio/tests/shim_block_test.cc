/*
 * Checks the shim block from both sides: firmware accesses go through the installed bus as
 * register reads and writes, while peripheral behaviour is driven by direct calls such as Drain,
 * Fill, Stall and Elapse. The fixture shares one five-shim block per test, and Place sets up a
 * FIFO before use. The last test builds a whole Board instead and plays its scheduled events by
 * hand.
 */
#include <gtest/gtest.h>

#include <map>

#include "pio/board.h"
#include "pio/peripherals.h"
#include "pio/shim_block.h"
#include "soc/access.h"
#include "soc/bus.h"

namespace pio {
namespace {

constexpr uint64_t kBase = 0x3'0000'0000;

class ShimBlockTest : public ::testing::Test {
 protected:
  ShimBlockTest() {
    bus.Attach(kBase, block);
    soc::Bus::Install(&bus);
  }
  // Uninstalls the bus before the member itself is destroyed, so no pointer to it stays installed.
  ~ShimBlockTest() override { soc::Bus::Install(nullptr); }
  // Base and size are in bytes and should be multiples of 4, as the register holds words: base 8
  // and size 16 are written as 4 << 16 | 2.
  void Place(uint32_t shim, Direction d, uint32_t base, uint32_t size, uint32_t trigger) {
    const uint64_t c = kBase + shim * kShimStride + (d == kM2D ? kTxControl : kRxControl);
    soc::Write32(c + kPlacement, (size / 4) << 16 | base / 4);
    soc::Write32(c + kTrigger, trigger);
    soc::Write32(c + kEnable, 1);
    soc::Write32(c + kInterruptEnable, 1);
  }
  soc::Bus bus;
  ShimBlock block{"spi", 0, 5, false};
};

TEST_F(ShimBlockTest, TransmitLevelIsFreeBytesAndTriggers) {
  // The trigger equals the whole FIFO, so a single write is enough to drop the level below it.
  Place(1, kM2D, 0, 64, 64);
  const uint64_t c = kBase + kShimStride + kTxControl;
  EXPECT_EQ(soc::Read32(c + kLevel), 64u);
  EXPECT_EQ(soc::Read32(kBase + 0xFD118), 0b10u);
  soc::Write32(kBase + 0xFD110, 0b10);
  EXPECT_TRUE(block.trigger_line().asserted());
  soc::Write32(kBase + kShimStride + kTxData, 0x04030201);
  EXPECT_EQ(soc::Read32(c + kLevel), 60u);
  EXPECT_EQ(soc::Read32(kBase + 0xFD118), 0u);
  EXPECT_FALSE(block.trigger_line().asserted());
  // The word's low byte entered first, so three bytes come out as 1, 2, 3 and the 4 stays queued.
  EXPECT_EQ(block.Drain(1, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ShimBlockTest, OverflowAndUnderflowSetRawErrors) {
  Place(0, kM2D, 0, 4, 4);
  Place(0, kD2M, 0, 4, 1);
  soc::Write32(kBase + kTxData, 1);
  // The word before filled the 4-byte FIFO, so this single byte overflows it.
  soc::Write8(kBase + kTxData, 2);
  EXPECT_EQ(soc::Read32(kBase + 0xFD008), 1u);
  (void)soc::Read8(kBase + kRxData);
  EXPECT_EQ(soc::Read32(kBase + 0xFD00C), 1u);
  EXPECT_TRUE(block.error_line().asserted());
}

TEST_F(ShimBlockTest, HooksStallAndForce) {
  Place(2, kD2M, 0, 16, 4);
  block.Stall(2, true);
  // A refused Fill stores nothing, which is why the same four bytes are offered again after the
  // stall ends.
  EXPECT_EQ(block.Fill(2, {1, 2, 3, 4}), 0u);
  block.Stall(2, false);
  EXPECT_EQ(block.Fill(2, {1, 2, 3, 4}), 4u);
  EXPECT_EQ(soc::Read32(kBase + 0xFD11C), 0b100u);
  block.ForceTimeout(2, kD2M);
  EXPECT_TRUE(block.timeout_line().asserted());
  // Occupies 8-24 and overlaps shim 2 at 0-16 in the same direction.
  Place(3, kD2M, 8, 16, 4);
  EXPECT_TRUE(block.PlacementConflict());
}

TEST_F(ShimBlockTest, PdmPatternAndAudioFramesRunOnSimulatedTime) {
  Place(0, kD2M, 0, 1024, 1);
  PdmMicrophone mic(block, 0, 2);
  mic.Advance(10);
  EXPECT_EQ(block.Held(0, kD2M), 20u);
  EXPECT_EQ(soc::Read8(kBase + kRxData), PdmMicrophone::Pattern(0));
  Place(1, kM2D, 0, 64, 1);
  AudioSerial mca(block, 1, 4, 8, true, false);
  mca.Advance(2);  // one frame due, FIFO empty
  EXPECT_EQ(mca.underruns(), 1u);
}

TEST_F(ShimBlockTest, SlowRatesCarryTheirTimeOver) {
  Place(0, kD2M, 0, 1024, 1);
  PdmMicrophone mic(block, 0, 1, 16);  // a byte every 16 ticks
  // 100 ticks at 16 per byte give 6 bytes with 4 ticks over. Each step is shorter than a byte, so
  // dropping the remainder at each call would give none.
  for (int i = 0; i < 10; ++i) mic.Advance(10);
  EXPECT_EQ(block.Held(0, kD2M), 6u);
  Place(1, kM2D, 0, 64, 1);
  AudioSerial mca(block, 1, 1, 8, true, false, 8);  // a frame of 8 every 64 ticks
  for (int i = 0; i < 16; ++i) mca.Advance(10);      // 160 ticks: two frames
  EXPECT_EQ(mca.underruns(), 2u);
}

TEST_F(ShimBlockTest, AStalledDirectionTheFirmwareWaitsOnTimesOut) {
  block.SetTimeoutPeriod(100);
  Place(1, kM2D, 0, 64, 16);
  Place(2, kD2M, 0, 64, 16);
  soc::Write32(kBase + kShimStride * 2 + kRxControl + kInterruptEnable, 0);  // nobody waits on it
  block.Stall(1, true);
  block.Stall(2, true);
  block.Elapse(99);
  EXPECT_FALSE(block.timeout_line().asserted());
  block.Elapse(1);
  EXPECT_TRUE(block.timeout_line().asserted());
  EXPECT_EQ(soc::Read32(kBase + 0xFD198), 0b10u);
  EXPECT_EQ(soc::Read32(kBase + 0xFD19C), 0u);
  soc::Write32(kBase + 0xFD198, 0b10);  // write one to clear
  EXPECT_FALSE(block.timeout_line().asserted());
  // Clearing the status bit does not restart the count, so the same stall stays silent.
  block.Elapse(1000);  // once per stall
  EXPECT_FALSE(block.timeout_line().asserted());
  block.Stall(1, false);
  // Needed between the stalls: Elapse zeroes the count when it sees the direction running. Without
  // it the old total, already past 100, would keep the second timeout from firing.
  block.Elapse(1);
  block.Stall(1, true);
  block.Elapse(100);
  EXPECT_TRUE(block.timeout_line().asserted());
}

// The board catches up on its own while the firmware waits on a shim, and
// stops scheduling once nothing waits.
TEST(BoardTest, PacesItselfWhileTheFirmwareWaits) {
  // The test owns the clock: time moves when it sets now to an event's tick before running that
  // event.
  uint64_t now = 0;
  std::multimap<uint64_t, std::function<void()>> events;
  Board board([&] { return now; }, [&](uint64_t at, std::function<void()> e) { events.emplace(at, std::move(e)); });
  soc::Bus bus;
  ASSERT_TRUE(board.Attach(bus));
  soc::Bus::Install(&bus);
  const uint64_t spi_tx = kBoardBlockBase[0] + kTxControl;
  soc::Write32(spi_tx + kPlacement, (64 / 4) << 16);
  soc::Write32(spi_tx + kTrigger, 16);
  soc::Write32(spi_tx + kEnable, 1);
  soc::Write32(kBoardBlockBase[0] + kTxData, 0x04030201);
  // Enabling the shim and queuing data schedules nothing; the interrupt enable write below does.
  EXPECT_TRUE(events.empty());
  soc::Write32(spi_tx + kInterruptEnable, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.begin()->first, Board::kPacePeriod);
  for (int i = 0; i < 3; ++i) {
    auto e = events.begin();
    now = e->first;
    // The callback is moved out and its entry erased before it runs, because running it adds the
    // next event and the count below must not include the old one.
    auto run = std::move(e->second);
    events.erase(e);
    run();
  }
  EXPECT_EQ(board.spi().sent(), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(events.size(), 1u);
  // The event already queued remains, so it has to run once more, find nothing waiting and
  // schedule no successor.
  soc::Write32(spi_tx + kInterruptEnable, 0);
  auto e = events.begin();
  now = e->first;
  auto run = std::move(e->second);
  events.erase(e);
  run();
  EXPECT_TRUE(events.empty());
  soc::Bus::Install(nullptr);
}

}  // namespace
}  // namespace pio
