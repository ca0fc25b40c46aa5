#include "videoencoder/global_motion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/encoder_block.h"
#include "soc/access.h"
#include "soc/bus.h"

using namespace davev_common;

namespace {

// 320 x 320: 10 x 10 blocks of 32.
globalMotionDetector Detector(int sumX, int sumY, int cx, int cy, uint32_t support, int range = 0) {
  globalMotionDetector d{};
  d.width = d.height = 320;
  d.range = range;
  d.sumX = sumX;
  d.sumY = sumY;
  d.candidates[0] = {int16_t(cx), int16_t(cy), support};
  for (int i = 1; i < 8; ++i) d.candidates[i] = {int16_t(30), int16_t(30), 1};
  return d;
}

}  // namespace

TEST(GlobalMotion, TheVoteKeepsOrDropsTheCandidate) {
  struct Case {
    const char* what;
    globalMotionDetector d;
    int16_t fineX, fineY, coarseX, coarseY;
  } cases[] = {
      // Average (4, 0); E = 100 - 10 = 90; 35 % = 31.
      {"agreeing, 35 %", Detector(400, 0, 4, 0, 31), 32, 0, 1, 0},
      {"agreeing, 30 %", Detector(400, 0, 4, 0, 27), 0, 0, 0, 0},
      {"disagreeing, 49 %", Detector(400, 0, 10, 0, 44), 0, 0, 0, 0},
      {"disagreeing, 50 %", Detector(400, 0, 10, 0, 45), 80, 0, 3, 0},
      // Range 4: limits -1, offsets 0: coarse -1 for a vertical 8 and 1 for
      // a horizontal 0; the fine ranges are empty: lower end, then upper end.
      {"range 4, cy = 8", Detector(0, 800, 0, 8, 90, 4), 30, -26, 1, -1},
      {"range index 9 as range 4", Detector(0, 800, 0, 8, 90, 9), 30, -26, 1, -1},
      {"range 2 clamps", Detector(0, 3200, 0, 32, 90, 2), 0, 38, 0, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    get_global_mv_params(&c.d);
    EXPECT_EQ(c.d.fineX, c.fineX);
    EXPECT_EQ(c.d.fineY, c.fineY);
    EXPECT_EQ(c.d.coarseX, c.coarseX);
    EXPECT_EQ(c.d.coarseY, c.coarseY);
  }
  // Candidates 1 to 4 next to candidate 0 add their support; 5 to 7 do not.
  globalMotionDetector d = Detector(400, 0, 4, 0, 20);
  d.candidates[1] = {5, 1, 11};
  d.candidates[5] = {4, 0, 50};
  get_global_mv_params(&d);
  EXPECT_EQ(d.fineX, 32);
  globalMotionDetector empty{};  // no blocks: average (0, 0), nothing divided
  get_global_mv_params(&empty);
  EXPECT_EQ(empty.fineX, 0);
}

TEST(GlobalMotion, ResultWordsAreSignExtended) {
  uint32_t w[11] = {0x1FFFFF, 0x80000, 0xFFFFFFFF};
  w[3] = 0x7F | 0x3F << 8 | 0x3FFFu << 16;
  w[4] = 0x05 | 0x02 << 8 | 7u << 16;
  globalMotionDetector d{};
  load_parameters(&d, w);
  EXPECT_EQ(d.sumX, -1);
  EXPECT_EQ(d.sumY, -524288);
  EXPECT_EQ(d.blocks, 0x3FFFu);
  EXPECT_EQ(d.candidates[0].x, -1);
  EXPECT_EQ(d.candidates[0].y, -1);
  EXPECT_EQ(d.candidates[0].blocks, 0x3FFFu);
  EXPECT_EQ(d.candidates[1].x, 5);
  EXPECT_EQ(d.candidates[1].y, 2);
  EXPECT_EQ(d.candidates[1].blocks, 7u);
}

TEST(GlobalMotion, ProgrammingOnlyTheRequestedLists) {
  static constexpr uint64_t kWindow = 0x240000000;
  encoder::EncoderBlock block;
  soc::Bus bus;
  ASSERT_TRUE(bus.Attach(kWindow, block));
  soc::Bus::Install(&bus);
  globalMotionDetector lists[2] = {};
  lists[0].coarseY = -1;
  lists[0].coarseX = 3;
  lists[0].fineX = -2;
  lists[0].fineY = 27;
  const uint32_t request[2] = {0x80000000u, 0};
  program_async_gmv_params(kWindow, lists, request, false);
  const uint32_t control = 0xC0000000u | 0xFu << 25 | 3u << 20;
  const uint32_t vector = (uint32_t(-2) & 0x1FF) | 27u << 11;
  EXPECT_EQ(soc::Read32(kWindow + 0x11E000C), control);
  EXPECT_EQ(soc::Read32(kWindow + 0x117000C), control);
  EXPECT_EQ(soc::Read32(kWindow + 0x11903DC), vector);
  EXPECT_EQ(soc::Read32(kWindow + 0x11E4118), vector);
  EXPECT_EQ(soc::Read32(kWindow + 0x11E0010), 0u);  // list 1 not requested
  soc::Bus::Install(nullptr);
}

namespace {

struct Pictures {
  WpPictureStats stats[kWpPictures] = {};
  void Put(uint32_t index, std::vector<std::pair<uint32_t, uint32_t>> bins, uint32_t depth = 8) {
    uint32_t hw[256] = {};
    for (auto [b, n] : bins) hw[b] = n;
    ASSERT_TRUE(derive_async_wp_params(stats, index, depth, hw));
  }
};

KODO_PRED_WEIGHT_TABLE Table(uint8_t denom) {
  KODO_PRED_WEIGHT_TABLE t{};
  t.lumaLog2Denom = denom;
  t.chromaLog2Denom = denom;
  initWeights(&t, 0, 0);
  return t;
}

}  // namespace

TEST(WeightedPrediction, WeightsFromHistograms) {
  Pictures p;
  p.Put(0, {{0, 50}, {255, 50}});   // wide: mean 127.5, deviation 127.5
  p.Put(1, {{124, 50}, {132, 50}});  // narrow: mean 128, deviation 4
  p.Put(2, {{0, 50}, {255, 50}});
  const uint32_t refs[3] = {0, 0, 0};
  // Same histogram: the default weight, flag 0.
  KODO_PRED_WEIGHT_TABLE same = Table(6);
  ASSERT_TRUE(computeWeights(p.stats, 8, 0, refs, 3, 2, &same, 0, 0, 0));
  EXPECT_EQ(same.entries[0].lumaWeight[0], 64);
  EXPECT_EQ(same.entries[0].lumaOffset[0], 0);
  EXPECT_EQ(same.entries[0].lumaFlag[0], 0);
  // D = 6: 4 x 64 / 127.5 + 0.5 = 2 becomes 4; offset 128 - 127.5 x 4 / 64 + 0.5 = 120.
  KODO_PRED_WEIGHT_TABLE t = Table(6);
  ASSERT_TRUE(computeWeights(p.stats, 8, 0, refs, 3, 1, &t, 0, 0, 1));
  EXPECT_EQ(t.entries[0].lumaWeight[0], 4);
  EXPECT_EQ(t.entries[0].lumaOffset[0], 120);
  EXPECT_EQ(t.entries[0].lumaFlag[0], 1);
  EXPECT_EQ(t.entries[0].lumaWeight[1], 4);  // B slice: list 1 from position 2
}

TEST(WeightedPrediction, TenBitOffsetsInFours) {
  Pictures p;
  p.Put(0, {{100, 40}}, 10);             // mean 401.5
  p.Put(1, {{110, 30}, {111, 10}}, 10);  // mean 442.5
  EXPECT_DOUBLE_EQ(p.stats[0].mean, 401.5);
  const uint32_t refs[1] = {0};
  KODO_PRED_WEIGHT_TABLE t = Table(5);
  ASSERT_TRUE(computeWeights(p.stats, 10, 0, refs, 1, 1, &t, 0, -1, 0));
  EXPECT_EQ(t.entries[0].lumaOffset[0], 10);  // 41 down to 40, stored / 4
  EXPECT_EQ(t.entries[0].lumaFlag[0], 1);
  KODO_PRED_WEIGHT_TABLE m = Table(5);
  ASSERT_TRUE(computeWeights(p.stats, 10, 1, refs, 1, 1, &m, 0, -1, 0));  // mode 1: no rule
  EXPECT_EQ(m.entries[0].lumaOffset[0], 41);
}

TEST(WeightedPrediction, MalformedInputIsRefused) {
  Pictures p;
  uint32_t hw[256] = {};
  EXPECT_FALSE(derive_async_wp_params(p.stats, 16, 8, hw));
  EXPECT_FALSE(derive_async_wp_params(p.stats, 0xFFFFFFFF, 8, hw));
  ASSERT_TRUE(derive_async_wp_params(p.stats, 3, 12, hw));  // other depth: empty, no division
  EXPECT_EQ(p.stats[3].mean, 0.0);
  EXPECT_EQ(p.stats[3].deviation, 0.0);
  KODO_PRED_WEIGHT_TABLE t = Table(6);
  const KODO_PRED_WEIGHT_TABLE before = t;
  const uint32_t refs[3] = {0, 16, 0};
  struct Case {
    const char* what;
    uint32_t count, current;
    int n0, n1;
    uint32_t slice;
  } cases[] = {
      {"reference index 16", 3, 0, 1, 0, 0}, {"current index 16", 3, 16, 0, 0, 0},
      {"17 list-0 entries", 3, 0, 16, 0, 0}, {"fewer references than entries", 1, 0, 1, 0, 0},
      {"B without position 2", 2, 0, 0, 0, 1}, {"17 list-1 entries", 3, 0, 0, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(computeWeights(p.stats, 8, 0, refs, c.count, c.current, &t, c.n0, c.n1, c.slice));
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
  }
  EXPECT_FALSE(initWeights(&t, 16, 0));
  KODO_PRED_WEIGHT_TABLE big{};
  big.lumaLog2Denom = 40;
  EXPECT_FALSE(initWeights(&big, 0, 0));
  PredWeightSEs se;
  EXPECT_FALSE(finalizeWeightsSEs(&big, &se, 0, 0, 0));
}

TEST(WeightedPrediction, SyntaxElementsAndChromaOffsets) {
  KODO_PRED_WEIGHT_TABLE t = Table(6);
  t.chromaLog2Denom = 6;
  t.entries[0].lumaFlag[0] = 1;
  t.entries[0].lumaWeight[0] = 70;
  t.entries[0].chromaFlag[0] = 1;
  t.entries[0].chromaWeight[0][0] = 64;
  t.entries[0].chromaOffset[0][0] = 5;
  t.entries[0].chromaWeight[0][1] = 32;
  t.entries[0].chromaOffset[0][1] = 300;
  PredWeightSEs se;
  ASSERT_TRUE(finalizeWeightsSEs(&t, &se, 0, 0, 0));
  EXPECT_EQ(se.deltaChromaLog2WeightDenom, 0);
  EXPECT_EQ(se.deltaLumaWeight[0][0], 6);
  EXPECT_EQ(se.deltaChromaWeight[0][0][0], 0);
  EXPECT_EQ(se.deltaChromaOffset[0][0][0], 5);
  EXPECT_EQ(t.entries[0].chromaOffset[0][0], 5);
  // Weight 32: t = 64; 300 + 64 - 128 = 236; stored clamp(236 - 64 + 128) = 127.
  EXPECT_EQ(se.deltaChromaWeight[0][0][1], -32);
  EXPECT_EQ(se.deltaChromaOffset[0][0][1], 236);
  EXPECT_EQ(t.entries[0].chromaOffset[0][1], 127);
}
