#include <gtest/gtest.h>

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
  ~ShimBlockTest() override { soc::Bus::Install(nullptr); }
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
  EXPECT_EQ(block.Drain(1, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ShimBlockTest, OverflowAndUnderflowSetRawErrors) {
  Place(0, kM2D, 0, 4, 4);
  Place(0, kD2M, 0, 4, 1);
  soc::Write32(kBase + kTxData, 1);
  soc::Write8(kBase + kTxData, 2);
  EXPECT_EQ(soc::Read32(kBase + 0xFD008), 1u);
  (void)soc::Read8(kBase + kRxData);
  EXPECT_EQ(soc::Read32(kBase + 0xFD00C), 1u);
  EXPECT_TRUE(block.error_line().asserted());
}

TEST_F(ShimBlockTest, HooksStallAndForce) {
  Place(2, kD2M, 0, 16, 4);
  block.Stall(2, true);
  EXPECT_EQ(block.Fill(2, {1, 2, 3, 4}), 0u);
  block.Stall(2, false);
  EXPECT_EQ(block.Fill(2, {1, 2, 3, 4}), 4u);
  EXPECT_EQ(soc::Read32(kBase + 0xFD11C), 0b100u);
  block.ForceTimeout(2, kD2M);
  EXPECT_TRUE(block.timeout_line().asserted());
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

}  // namespace
}  // namespace pio
