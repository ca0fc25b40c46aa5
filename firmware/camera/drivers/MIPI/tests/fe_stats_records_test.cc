// The statistics records read back from the model after a fed frame, for a
// flat Bayer field and for vertical bars, against a reference worked out
// here from the pattern; windows past the last give zeroed records.
#include "camera/fe_stats_records.h"

#include <cstring>
#include <vector>

#include "camera/config_drv.h"
#include "fe_fixture.h"
#include "fe_stats_pattern.h"
#include "soc/access.h"

namespace {

using camera_fe_testing::FrontEndTest;

constexpr uint64_t kBlock = isp::kPipe0 + 0x1C000;  // pipe 0, bank 0
constexpr uint32_t kW = camera_fe_testing::kStatsW, kH = camera_fe_testing::kStatsH;
uint16_t Pixel(uint32_t x, uint32_t y, bool bars) { return camera_fe_testing::StatsPixel(x, y, bars); }

class FrontEndStatsRecords : public FrontEndTest {
 protected:
  // One frame through sensor interface 0 into statistics unit 0, with AE
  // window 0 and AF window 0 where the defaults put them.
  void Capture(bool bars) {
    fe.SetFrameSource(camera_fe_testing::StatsPattern(bars));
    fe.SetTiming(TicksPerMs(), TicksPerMs());
    OnKernel([this] {
      soc::Write32(kBlock + 0x441C, 1u << 31);
      soc::Write32(kBlock + 0x443C, 0);
      soc::Write32(kBlock + 0x445C, kW | kH << 16);
      soc::Write32(kBlock + 0x4498, 0x80000300u);
      soc::Write32(kBlock + 0x44D8, 64 | 16u << 16);
      soc::Write32(kBlock + 0x4518, 576 | 464u << 16);
      camera_fe_testing::FeedStatsUnit0();
      EXPECT_EQ(FEStatsAEAWBRead(kBlock, 0, &ae), 0);
      EXPECT_EQ(FEStatsAFRead(kBlock, 0, &af), 0);
      EXPECT_EQ(FEStatsAF8BitRead(kBlock, 0, &af8), 0);
    });
  }
  // The reference: quads of the window (64,16)-(576,464), luma the sum of
  // a quad's four pixels.
  static void Reference(bool bars, uint64_t* luma, uint64_t* horizontal, uint64_t* vertical) {
    auto q = [bars](uint32_t x, uint32_t y) {
      return int64_t{Pixel(x, y, bars)} + Pixel(x + 1, y, bars) + Pixel(x, y + 1, bars) + Pixel(x + 1, y + 1, bars);
    };
    *luma = *horizontal = *vertical = 0;
    for (uint32_t y = 16; y < 464; y += 2)
      for (uint32_t x = 64; x < 576; x += 2) {
        *luma += static_cast<uint64_t>(q(x, y));
        if (x + 2 < 576) *horizontal += static_cast<uint64_t>((q(x + 2, y) - q(x, y)) * (q(x + 2, y) - q(x, y)));
        if (y + 2 < 464) *vertical += static_cast<uint64_t>((q(x, y + 2) - q(x, y)) * (q(x, y + 2) - q(x, y)));
      }
  }
  _AEAWB_Stat_Elem ae{};
  _AF_Stat_Elem_Tovra af{};
  _AF_Stat_Elem_8Bit_Tovra af8{};
};

TEST_F(FrontEndStatsRecords, AFlatFieldGivesItsMeansAndNoFocusEnergy) {
  Capture(false);
  ASSERT_EQ(ae.word[13], (kW / 2) * (kH / 2));
  EXPECT_EQ(ae.word[1] / ae.word[13], 400u);
  EXPECT_EQ(ae.word[5] / ae.word[13], 800u);
  EXPECT_EQ(ae.word[9] / ae.word[13], 200u);
  EXPECT_EQ(ae.word[0], 0u);
  uint64_t luma, h, v;
  Reference(false, &luma, &h, &v);
  EXPECT_EQ(af.sum[0], luma);
  EXPECT_EQ(af.sum[4], 0u);
  EXPECT_EQ(af.sum[5], 0u);
  EXPECT_EQ(af8.word[0], static_cast<uint32_t>(luma));
}

TEST_F(FrontEndStatsRecords, VerticalBarsGiveHorizontalEnergyOnly) {
  Capture(true);
  uint64_t luma, h, v;
  Reference(true, &luma, &h, &v);
  EXPECT_EQ(af.sum[0], luma);
  EXPECT_EQ(af.sum[4], h);
  EXPECT_EQ(af.sum[5], v);
  EXPECT_GT(af.sum[4], 0u);
  EXPECT_EQ(af.sum[5], 0u);
  EXPECT_EQ(af8.word[4], static_cast<uint32_t>(h));
}

TEST_F(FrontEndStatsRecords, WindowsPastTheLastGiveZeroedRecords) {
  OnKernel([] {
    soc::Write32(kBlock + 0x4A00 + 16 * 7 + 4, 5);
    _AEAWB_Stat_Elem ae;
    _AF_Stat_Elem_Tovra af;
    _AF_Stat_Elem_8Bit_Tovra af8;
    std::memset(&ae, 0xAA, sizeof ae);
    std::memset(&af, 0xAA, sizeof af);
    std::memset(&af8, 0xAA, sizeof af8);
    EXPECT_EQ(FEStatsAEAWBRead(kBlock, 8, &ae), 1);
    EXPECT_EQ(FEStatsAFRead(kBlock, 16, &af), 1);
    EXPECT_EQ(FEStatsAF8BitRead(kBlock, 99, &af8), 1);
    for (uint32_t wd : ae.word) EXPECT_EQ(wd, 0u);
    EXPECT_EQ(af.sum[0], 0u);
    EXPECT_EQ(af.tail[6], 0u);
    EXPECT_EQ(af8.word[34], 0u);
    EXPECT_EQ(FEStatsAEAWBRead(kBlock, 0, nullptr), 1);
    EXPECT_EQ(FEStatsAEAWBRead(kBlock, 7, &ae), 0);
    EXPECT_EQ(ae.word[1], 5u);
  });
}

}  // namespace
