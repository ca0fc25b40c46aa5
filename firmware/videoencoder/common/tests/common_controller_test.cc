/*
 * Checks the common controller's register writes, command words, QP tables, counter sums and
 * chroma strides against fixed expected values. The register tests share a fixture that routes soc
 * accesses to an encoder block model, whose state they then inspect directly. The remaining tests
 * call plain functions and need no bus.
 */
#include "videoencoder/common_controller.h"

#include <gtest/gtest.h>

#include <vector>

#include "encoder/encoder_block.h"
#include "soc/access.h"
#include "soc/bus.h"

namespace {

using namespace davev_common;

// Installs its bus globally for the length of one test. TearDown takes it out again before the
// members are destroyed, so no later access can reach a dead bus. Each test gets a fresh block.
class CommonControllerTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kWindow = 0x240000000;
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(kWindow, block));
    soc::Bus::Install(&bus);
  }
  void TearDown() override { soc::Bus::Install(nullptr); }
  encoder::EncoderBlock block;
  soc::Bus bus;
};

TEST_F(CommonControllerTest, ChipResetPulsesNineSevenEight) {
  soc::Write32(kWindow + kResetControl, 0x11);
  ProcessChipReset(kWindow);
  // The first two entries come from the test's own write of 0x11, which sets bits 0 and 4. The
  // reset then raises and drops bits 9, 7 and 8 one after another.
  EXPECT_EQ(block.ResetLog(), "+0 +4 +9 -9 +7 -7 +8 -8 ");
  // Bits 0 and 4 survive, so the pulses must change only their own bits.
  EXPECT_EQ(block.Peek<uint32_t>(kResetControl), 0x11u);
}

TEST_F(CommonControllerTest, StopWritesTheUnitsRegister) {
  const struct {
    int unit;
    // The block is not cleared between cases, so their order matters: units 3 and -1 run first,
    // while both registers still read 0, and r2 stays 0 until unit 2.
    uint32_t r01, r2;
  } cases[] = {{3, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 1}};
  // The registers by their addresses in the window.
  for (auto c : cases) {
    EXPECT_EQ(Stop(kWindow, c.unit), 0);
    EXPECT_EQ(block.Peek<uint32_t>(0x1110130), c.r01) << c.unit;
    EXPECT_EQ(block.Peek<uint32_t>(0x111012C), c.r2) << c.unit;
  }
}

TEST(CommonCommands, BannersAndHeaders) {
  const char* const want[] = {
      "=====reset=====\n",       "=====init=====\n",       "=====start Low Res=====\n",
      "=====start pipe=====\n",  "=====start xcode=====\n", "=====stop=====\n",
      "=====low res done=====\n", "=====pipe done=====\n",  "=====xcode done=====\n",
      "=====accutmulate bits=====\n", "=====xcode error=====\n",
  };
  // Commands count from 1, hence the c - 1; 0 and 12 lie just outside the range and have no
  // banner.
  for (uint32_t c = kCmdReset; c <= kCmdTranscodeError; ++c) EXPECT_STREQ(CommandBanner(c), want[c - 1]) << c;
  EXPECT_EQ(CommandBanner(0), nullptr);
  EXPECT_EQ(CommandBanner(12), nullptr);
  // Only the low 16 bits of the argument fit, in bits 8 to 23: 0x12345 is stored as 0x2345.
  EXPECT_EQ(CommandHeader(kCmdReset, 0x12345), 0x04234504u);
  EXPECT_EQ(CommandHeader(kCmdPipeDone, 7), 0x04000705u);
}

TEST(QpLut, RowsAboveEightUseRowEight) {
  int32_t lower[16];
  uint32_t upper[8];
  // Row 12 must give row 8's factors. Seven lower entries are requested, but that row has four, so
  // the rest read -1.
  generateQpLut(1024, 0, 0, lower, upper, 12, 7, 8);
  const int32_t wantLower[16] = {328, 216, 115, 35, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  const uint32_t wantUpper[8] = {1025, 1025, 1025, 1136, 1402, 1741, 2187, 2798};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lower[i], wantLower[i]) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(upper[i], wantUpper[i]) << i;
}

TEST(QpLut, ScaleRoundsAndCountsLimitTheEntries) {
  int32_t lower[16];
  uint32_t upper[8];
  generateQpLut(512, 0, 0, lower, upper, 0, 2, 3);
  EXPECT_EQ(lower[0], 441);  // (512 + 882*512) >> 10
  // Here rounding shows: 651 * 512 / 1024 is 325.5 and becomes 326.
  EXPECT_EQ(lower[1], 326);
  EXPECT_EQ(lower[2], -1);
  EXPECT_EQ(upper[0], 568u);
  EXPECT_EQ(upper[2], 871u);
  // An unused upper entry holds 65535, where an unused lower one holds -1.
  EXPECT_EQ(upper[3], 65535u);
  generateQpLut(1024, 0, 0, lower, upper, 1, 99, 99);  // counts beyond the tables
  EXPECT_EQ(lower[6], 35);
  EXPECT_EQ(lower[7], -1);
  EXPECT_EQ(upper[7], 6915u);
  // Row 0 alone has its own upper table.
  generateQpLut(1024, 0, 0, lower, upper, 0, 16, 8);
  const uint32_t wantUpper0[8] = {1136, 1402, 1741, 2187, 2798, 3684, 5082, 7606};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(upper[i], wantUpper0[i]) << i;
  EXPECT_EQ(lower[0], 882);
}

// Neighbouring rows share tables, but the pairs are offset: lower factors are shared by rows 0-1,
// 2-3, 4-5 and 6-7, upper ones by 1-2, 3-4, 5-6 and 7-8. A change to one shared table therefore
// shows up in two rows.
TEST(QpLut, EveryRowsFactorsAtScaleOne) {
  // Scale 1024 gives each factor back: (512 + t * 1024) >> 10 = t.
  const struct {
    uint32_t row;
    std::vector<int32_t> lower;
    std::vector<uint32_t> upper;
  } rows[] = {
      {0, {882, 651, 471, 328, 216, 115, 35}, {1136, 1402, 1741, 2187, 2798, 3684, 5082, 7606}},
      {1, {882, 651, 471, 328, 216, 115, 35}, {1033, 1275, 1583, 1988, 2544, 3349, 4620, 6915}},
      {2, {802, 592, 428, 298, 196, 105, 32}, {1033, 1275, 1583, 1988, 2544, 3349, 4620, 6915}},
      {3, {802, 592, 428, 298, 196, 105, 32}, {1025, 1136, 1402, 1741, 2187, 2798, 3684, 5082}},
      {4, {651, 471, 328, 216, 115, 35}, {1025, 1136, 1402, 1741, 2187, 2798, 3684, 5082}},
      {5, {651, 471, 328, 216, 115, 35}, {1025, 1025, 1136, 1402, 1741, 2187, 2798, 3684}},
      {6, {471, 328, 216, 115, 35}, {1025, 1025, 1136, 1402, 1741, 2187, 2798, 3684}},
      {7, {471, 328, 216, 115, 35}, {1025, 1025, 1025, 1136, 1402, 1741, 2187, 2798}},
      {8, {328, 216, 115, 35}, {1025, 1025, 1025, 1136, 1402, 1741, 2187, 2798}},
  };
  for (const auto& r : rows) {
    int32_t lower[16];
    uint32_t upper[8];
    generateQpLut(1024, 0, 0, lower, upper, r.row, 16, 8);
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_EQ(lower[i], i < r.lower.size() ? r.lower[i] : -1) << "row " << r.row << " lower " << i;
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(upper[i], r.upper[i]) << "row " << r.row << " upper " << i;
  }
}

// A counter is counted when it is at least the level. 0xE4 is binary 11 10 01 00, so the 64
// counters hold each value 16 times: level 1 counts 48, level 2 counts 32 and level 3 counts 16.
// Levels 0 and 4 are out of range and give 0.
TEST(Cpb0Count, LevelsCountTheirCounters) {
  // One row of two words: counters 0,1,2,3 repeated.
  const uint64_t counts[2] = {0xE4E4E4E4E4E4E4E4ull, 0xE4E4E4E4E4E4E4E4ull};
  const uint64_t all[2] = {~0ull, ~0ull};
  // Masks out the second word, leaving 8 of the 16 counters that hold 3.
  const uint64_t half[2] = {~0ull, 0};
  const struct {
    uint32_t level;
    const uint64_t* masks;
    uint32_t want;
  } cases[] = {{1, all, 48}, {2, all, 32}, {3, all, 16}, {3, half, 8}, {0, all, 0}, {4, all, 0}};
  for (auto c : cases) EXPECT_EQ(CalcAccumCPB0CntNMbs(c.level, 1, false, 2, counts, c.masks), c.want) << c.level;
  // Counters of 2 alone: the upper bit decides level 2; of 1 alone: only
  // level 1 counts them.
  const uint64_t twos[2] = {0xAAAAAAAAAAAAAAAAull, 0};
  const uint64_t ones[2] = {0x5555555555555555ull, 0};
  EXPECT_EQ(CalcAccumCPB0CntNMbs(1, 1, false, 2, twos, all), 32u);
  EXPECT_EQ(CalcAccumCPB0CntNMbs(2, 1, false, 2, twos, all), 32u);
  EXPECT_EQ(CalcAccumCPB0CntNMbs(3, 1, false, 2, twos, all), 0u);
  EXPECT_EQ(CalcAccumCPB0CntNMbs(1, 1, false, 2, ones, all), 32u);
  EXPECT_EQ(CalcAccumCPB0CntNMbs(2, 1, false, 2, ones, all), 0u);
  // Level 0 reads nothing, even without arrays.
  EXPECT_EQ(CalcAccumCPB0CntNMbs(0, 100, false, 2, nullptr, nullptr), 0u);
  // 2x2 grouping halves the rows, rounding up: 3 rows become 2.
  const uint64_t four[4] = {3, 3, 3, 3};
  // Each word holds one counter of 3, so two rows of two words give 4.
  EXPECT_EQ(CalcAccumCPB0CntNMbs(3, 3, true, 2, four, all), 4u);
  EXPECT_EQ(CalcAccumCPB0CntNMbs(3, 1, true, 2, four, all), 2u);
}

// The stride doubles with each format from 1 to 3. Format 0 gives 0, and so does format 3 when the
// second argument is 1.
TEST(ChromaStride, ByFormatAndPlanes) {
  EXPECT_EQ(MBChromaStride(1, 0), 64u);
  EXPECT_EQ(MBChromaStride(2, 0), 128u);
  EXPECT_EQ(MBChromaStride(3, 0), 256u);
  EXPECT_EQ(MBChromaStride(3, 1), 0u);
  EXPECT_EQ(MBChromaStride(0, 0), 0u);
}

}  // namespace
