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

// Every range index's limits and offsets: a vector of 60 (and -60) both
// ways, kept by the vote, is held at the coarse limits and at the upper (or
// lower) end of the fine ranges; indexes 4 to 6 have limits -1 and offsets 0.
TEST(GlobalMotion, EachRangeIndexHoldsTheVectorAtItsLimits) {
  struct Case {
    int range;
    int16_t coarseY, coarseX, fineY, fineX;  // for +60; -60 gives the lower ends
    int16_t lowFineY, lowFineX;
  } cases[] = {
      {0, 5, 11, 166, 354, -165, -354},   {1, 3, 7, 102, 226, -101, -226}, {2, 1, 3, 38, 98, -37, -98},
      {3, 3, 9, 102, 290, -101, -290},    {4, -1, -1, -26, -30, 27, 30},   {5, -1, -1, -26, -30, 27, 30},
      {6, -1, -1, -26, -30, 27, 30},      {7, 5, 11, 166, 354, -165, -354},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    globalMotionDetector up = Detector(0, 0, 60, 60, 100, c.range);
    get_global_mv_params(&up);
    EXPECT_EQ(up.coarseY, c.coarseY);
    EXPECT_EQ(up.coarseX, c.coarseX);
    EXPECT_EQ(up.fineY, c.fineY);
    EXPECT_EQ(up.fineX, c.fineX);
    globalMotionDetector down = Detector(0, 0, -60, -60, 100, c.range);
    get_global_mv_params(&down);
    EXPECT_EQ(down.coarseY, int16_t(-c.coarseY));
    EXPECT_EQ(down.coarseX, int16_t(-c.coarseX));
    EXPECT_EQ(down.fineY, c.lowFineY);
    EXPECT_EQ(down.fineX, c.lowFineX);
  }
}

// The vote's neighbourhoods: only candidates 1 to 4 within 1 of candidate 0
// add their blocks, the average agrees within 1, and the coarse vector is
// the vector rounded to units of 4.
TEST(GlobalMotion, TheVotesNeighbourhoodsAndRounding) {
  struct Case {
    const char* what;
    globalMotionDetector d;
    int neighbour;  // a candidate put next to candidate 0, or -1
    GmvCandidate candidate;
    int16_t fineX, coarseY;
  } cases[] = {
      // Average (4, 0), E = 90: 31 blocks agreeing are needed, 45 otherwise.
      {"candidate 5 adds nothing", Detector(400, 0, 4, 0, 20), 5, {4, 0, 20}, 0, 0},
      {"candidate 4 adds its blocks", Detector(400, 0, 4, 0, 20), 4, {4, 0, 20}, 32, 0},
      {"candidate 1 two away adds nothing", Detector(400, 0, 4, 0, 20), 1, {6, 0, 20}, 0, 0},
      {"the average two away disagrees", Detector(400, 0, 6, 0, 40), -1, {}, 0, 0},
      {"a vertical 2 is coarse 1", Detector(0, 200, 0, 2, 50), -1, {}, 0, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.neighbour >= 0) c.d.candidates[c.neighbour] = c.candidate;
    get_global_mv_params(&c.d);
    EXPECT_EQ(c.d.fineX, c.fineX);
    EXPECT_EQ(c.d.coarseY, c.coarseY);
  }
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
  // The sign bits: bit 20 of the horizontal sum, bit 6 of a candidate's
  // horizontal vector, bit 13 of its vertical one.
  uint32_t top[11] = {0x100000, 0, 0, 0x40 | 0x20u << 8};
  load_parameters(&d, top);
  EXPECT_EQ(d.sumX, -1048576);
  EXPECT_EQ(d.candidates[0].x, -64);
  EXPECT_EQ(d.candidates[0].y, -32);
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

// Weights from the deviations' ratio, held at 127, the small weights
// raised by denominator, and the trial keeping them (or, when the plain
// histogram is closer, the default); a 10-bit offset is
// rounded down to a multiple of 4 (also below 0) and stored divided by 4.
TEST(WeightedPrediction, WeightsByDenominatorAndTheirOffsets) {
  using Bins = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const char* what;
    uint32_t depth;
    uint8_t denom;
    Bins reference, current;
    int8_t weight, offset;
    uint8_t flag;
  } cases[] = {
      {"deviation 1.5 against 3, D = 5", 8, 5, {{20, 50}, {23, 50}}, {{50, 50}, {56, 50}}, 64, 10, 1},
      {"the same at D = 6, held at 127", 8, 6, {{20, 50}, {23, 50}}, {{50, 50}, {56, 50}}, 127, 10, 1},
      {"D = 7: 7 becomes 8", 8, 7, {{0, 50}, {56, 50}}, {{100, 50}, {103, 50}}, 8, 100, 1},
      {"D = 6: 3 becomes 4", 8, 6, {{0, 50}, {64, 50}}, {{100, 50}, {103, 50}}, 4, 100, 1},
      {"D = 5: 1 becomes 2", 8, 5, {{0, 50}, {64, 50}}, {{100, 50}, {102, 50}}, 2, 99, 1},
      // Weight 48 maps bins 21 and 23 to 22 and 25 (halves rounded up), farther
      // from the current picture's 21 and 24 than the reference itself.
      {"the trial keeps the default", 8, 5, {{21, 50}, {23, 50}}, {{21, 50}, {24, 50}}, 32, 0, 0},
      {"10 bits: -41 down to -44", 10, 5, {{110, 20}, {111, 20}}, {{100, 40}}, 32, -11, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pictures p;
    p.Put(0, c.reference, c.depth);
    p.Put(1, c.current, c.depth);
    const uint32_t refs[3] = {0, 1, 0};
    KODO_PRED_WEIGHT_TABLE t = Table(c.denom);
    ASSERT_TRUE(computeWeights(p.stats, c.depth, 0, refs, 3, 1, &t, 0, 0, 1));
    EXPECT_EQ(t.entries[0].lumaWeight[0], c.weight);
    EXPECT_EQ(t.entries[0].lumaOffset[0], c.offset);
    EXPECT_EQ(t.entries[0].lumaFlag[0], c.flag);
    // List 1 of a B slice from position 2, not position 1 (the current picture).
    EXPECT_EQ(t.entries[0].lumaWeight[1], c.weight);
    EXPECT_EQ(t.entries[0].lumaOffset[1], c.offset);
  }
}

// The default weights are held at 127 for a denominator of 7.
TEST(WeightedPrediction, DefaultWeightsAreHeldAt127) {
  const KODO_PRED_WEIGHT_TABLE t = Table(7);
  EXPECT_EQ(t.entries[0].lumaWeight[0], 127);
  EXPECT_EQ(t.entries[0].chromaWeight[0][0], 127);
  EXPECT_EQ(t.entries[0].chromaWeight[1][1], 127);
}

// A hardware bin counts in its low 20 bits.
TEST(WeightedPrediction, HistogramBinsKeepTheirLowTwentyBits) {
  for (uint32_t depth : {8u, 10u}) {
    SCOPED_TRACE(depth);
    Pictures p;
    uint32_t hw[256] = {};
    hw[5] = 0xFFF80001u;
    ASSERT_TRUE(derive_async_wp_params(p.stats, 0, depth, hw));
    EXPECT_EQ(p.stats[0].histogram[depth == 8 ? 5 : 20], 0x80001u);
  }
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

// An offset beyond the table's byte is held at its end (under the
// multiple-of-4 rule, 508 stored as 127), not wrapped into the byte.
TEST(WeightedPrediction, OffsetsBeyondTheirByteAreHeldAtItsEnds) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> reference, current;
    uint32_t depth;
    int8_t offset;
  } cases[] = {
      // 8 bits, the same deviation: weight 64, offset 245 - 20 = 225.
      {"brighter by 225", {{10, 50}, {30, 50}}, {{235, 50}, {255, 50}}, 8, 127},
      {"darker by 225", {{235, 50}, {255, 50}}, {{10, 50}, {30, 50}}, 8, -128},
      // 10 bits: the current picture's deviation over the first 256 bins is
      // 0, so weight 0 and offset 1021.5 + 0.5 down to 1020.
      {"10 bits, brighter by 1020", {{0, 100}}, {{255, 100}}, 10, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pictures p;
    p.Put(0, c.reference, c.depth);
    p.Put(1, c.current, c.depth);
    const uint32_t refs[1] = {0};
    KODO_PRED_WEIGHT_TABLE t = Table(6);
    ASSERT_TRUE(computeWeights(p.stats, c.depth, 0, refs, 1, 1, &t, 0, -1, 0));
    EXPECT_EQ(t.entries[0].lumaOffset[0], c.offset);
    EXPECT_EQ(t.entries[0].lumaFlag[0], 1);
  }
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

// A chroma offset's delta is held at 511 and the stored offset at 127.
TEST(WeightedPrediction, ChromaOffsetDeltasAreHeldAt511) {
  KODO_PRED_WEIGHT_TABLE t = Table(6);
  t.entries[0].chromaFlag[0] = 1;
  t.entries[0].chromaWeight[0][0] = 64;
  t.entries[0].chromaOffset[0][0] = 700;
  PredWeightSEs se;
  ASSERT_TRUE(finalizeWeightsSEs(&t, &se, 0, 0, 0));
  EXPECT_EQ(se.deltaChromaOffset[0][0][0], 511);
  EXPECT_EQ(t.entries[0].chromaOffset[0][0], 127);
}
