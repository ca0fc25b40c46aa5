// This frame's scores against values worked out by hand from small
// statistics records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "af_fixture.h"
#include "camera/af_engine.h"

namespace {

struct Engine : CAFAFETovra {
  Engine() : CAFAFETovra("AFScore", nullptr) {}
  using CAFAFE::AFTileCount;
};

// Two windows: 64 x 32 with filter 0 + 1 = 2^21 and 32 x 32 with
// 3 x 2^19; a third, 32 x 32, is the floating window.
aftest::Stats TwoWindows() {
  aftest::Stats s;
  s.Window(0, 64, 32);
  s.Filter(0, 0, 1u << 20), s.Filter(0, 1, 1u << 20);
  s.Window(1, 32, 32);
  s.Filter(1, 0, 3u << 18), s.Filter(1, 1, 3u << 18);
  s.Window(2, 32, 32);
  s.Filter(2, 0, 1u << 20), s.Filter(2, 1, 1u << 20);
  s.H().floatingWindow = 2;
  return s;
}

TEST(CameraAFScore, BasicScoresByHand) {
  aftest::Stats s = TwoWindows();
  Engine e;
  uint8_t weights[16];
  std::memset(weights, 255, 16);
  weights[1] = 85;
  e.SetWindowWeight(weights);
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  std::vector<uint8_t> shared(sAFSharedAF::kSize, 0xEE);
  e.ComputeWeightedAFScore(shared.data(), nullptr, false, nullptr, false, false);
  // Window 0: (2^21 x 4096 / 32 / 64) >> 8 = 16384; window 1: (1.5 x 2^20 x 4096 / 32 / 32) >> 8 = 24576.
  EXPECT_EQ(e.mWindowScore[0][0], 16384u);
  EXPECT_EQ(e.mWindowScore[0][1], 24576u);
  // The floating window holds a compact entry but stays out of the weighted score.
  EXPECT_EQ(e.mNumWindows, 3u);
  EXPECT_EQ(e.mFloatingWindowCurScore[0], 16384u * 2);
  // (16384 x 255 + 24576 x 85) / 340 = 18432.
  EXPECT_EQ(e.mCurScore[0], 18432u);
  EXPECT_EQ(e.mScanStepScore[0], 18432u);
  EXPECT_EQ(AFGet64(shared.data(), sAFSharedAF::kWindowValues), 16384u);
  EXPECT_EQ(AFGet64(shared.data(), sAFSharedAF::kWindowValues + 8), 24576u);
  EXPECT_EQ(AFGet64(shared.data(), sAFSharedAF::kWindowValues + 16), 0u);  // floating
  EXPECT_EQ(AFGet64(shared.data(), sAFSharedAF::kWindowValues + 24), 0u);  // unconfigured
  EXPECT_EQ(AFGet<uint16_t>(shared.data(), sAFSharedAF::kWindowsWritten), 1);

  // Window 1 carries quad counts: (1.5 x 2^20 x 4096 / (4 x 512)) >> 8 = 12288;
  // (16384 x 255 + 12288 x 85) / 340 = 15360. A quad count of 0 scores 0.
  s.H().afCountMask = 1u << 1;
  s.Quad(1, 4, 512);
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  e.ComputeWeightedAFScore(nullptr, nullptr, false, nullptr, false, false);
  EXPECT_EQ(e.mWindowScore[0][1], 12288u);
  EXPECT_EQ(e.mCurScore[0], 15360u);
  s.Quad(1, 4, 0);
  e.ComputeWeightedAFScore(nullptr, nullptr, false, nullptr, false, false);
  EXPECT_EQ(e.mWindowScore[0][1], 0u);

  // A weight of 0 takes a window out of the weighted score, not out of the windows.
  weights[1] = 0;
  e.SetWindowWeight(weights);
  e.ComputeWeightedAFScore(nullptr, nullptr, false, nullptr, false, false);
  EXPECT_EQ(e.mCurScore[0], 16384u);
  EXPECT_EQ(e.mNumWindows, 3u);
}

TEST(CameraAFScore, BaseVersionCountsOnlyTheFaceWindowWhenThereIsAFace) {
  aftest::Stats s = TwoWindows();
  s.H().floatingWindow = 0xFFFF;
  s.H().faceWindow = 1;
  s.H().faceWindowSize = 0x00200020;
  CAFAFE e("AFBase", nullptr);
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  e.ComputeWeightedAFScore(nullptr, nullptr, false, nullptr, false, false);
  // ((1.5 x 2^20) >> 16 = 24) x 4096 / 32 / 32 = 96.
  EXPECT_EQ(e.mNumWindows, 1u);
  EXPECT_EQ(e.mCurScore[0], 96u);
  // Without a face every window counts: (2^21 >> 16) x 4096 / 2048 = 64, 96, and 128 for window 2.
  s.H().faceWindowSize = 0;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  e.ComputeWeightedAFScore(nullptr, nullptr, false, nullptr, false, false);
  EXPECT_EQ(e.mNumWindows, 3u);
  EXPECT_EQ(e.mCurScore[0], (64u + 96u + 128u) / 3);
}

TEST(CameraAFScore, FilterBankScoresByHand) {
  aftest::Stats s;
  s.Window(0, 64, 32);  // 512 quads
  s.Filter(0, 2, 1000);
  s.Filter(0, 6, 10);
  for (int j = 0; j < 4; ++j) s.Channel(0, j, 512 * 100, 512 * (100 * 100 + 25));
  s.Channel(0, 4, 512 * 10, 0);
  s.H().afCountMask = 1;
  for (int j = 0; j < 6; ++j) s.Quad(0, j, 256);  // 50 percent
  Engine e;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  std::vector<uint8_t> shared(sAFSharedAF::kSize), debug(sAFCbafDebug::kSize);
  e.ComputeWeightedAFScore(shared.data(), nullptr, true, debug.data(), false, false);
  // Plain: (1000 << 21) / 512 = 4096000 and (10 << 28) / 512 = 5242880.
  EXPECT_EQ(e.mWindowScore[0][0], 4096000u);
  EXPECT_EQ(e.mWindowScore[3][0], 4096000u);
  EXPECT_EQ(e.mWindowScore[7][0], 5242880u);
  EXPECT_EQ(e.mCurScore[0], 4096000u);
  EXPECT_EQ(e.mCurScore[7], 5242880u);
  EXPECT_FLOAT_EQ(e.mWindowQuadPercent[5][0], 50.0f);
  EXPECT_FLOAT_EQ(e.mWindowChannelMean[0][0], 100.0f);
  // Equal channel ratios: every weight one third, the luma coefficients 16384 / 3.
  EXPECT_NEAR(e.mWindowChannelWeight[0][0], 1.0 / 3, 1e-6);
  EXPECT_EQ(e.StatsConfig().bayerToY[0], 5461);
  EXPECT_EQ(e.StatsConfig().bayerToY[1], 5461);
  EXPECT_EQ(e.StatsConfig().bayerToY[2], 5461);
  EXPECT_EQ(AFGet<int32_t>(debug.data(), sAFCbafDebug::kLumaCoefficients), 5461);
  EXPECT_EQ(AFGet64(debug.data(), sAFCbafDebug::kFilterWindowValues + 128 * 6), 5242880u);
  EXPECT_EQ(AFGet64(shared.data(), sAFSharedAF::kFilter9Values), 0u);

  // Contrast normalisation during a scan whose first step saw p5 < 96:
  // divisor 5120^2 / 512 + 1 = 51201, (1000 << 21) / 51201 = 40959.
  e.mContinuousOneShot = 1;
  e.ComputeWeightedAFScore(nullptr, nullptr, true, nullptr, false, false);
  EXPECT_EQ(e.mWindowContrastNorm[0], 1u);
  EXPECT_EQ(e.mWindowScore[3][0], 40959u);
  // Later steps keep the first step's choice even when p5 rises.
  for (int j = 0; j < 6; ++j) s.Quad(0, j, 512);
  e.mScanHistoryCount = 1;
  e.ComputeWeightedAFScore(nullptr, nullptr, true, nullptr, false, false);
  EXPECT_EQ(e.mWindowContrastNorm[0], 1u);
  // Without a running scan never.
  e.mContinuousOneShot = 0;
  e.ComputeWeightedAFScore(nullptr, nullptr, true, nullptr, false, false);
  EXPECT_EQ(e.mWindowContrastNorm[0], 0u);
  EXPECT_EQ(e.mWindowScore[3][0], 4096000u);
}

TEST(CameraAFScore, LumaEstimateWithoutUsableWindowsKeepsTheCoefficients) {
  aftest::Stats s;
  s.Window(0, 64, 32);
  s.Filter(0, 2, 1000);  // channel statistics all zero: no finite weights
  Engine e;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  std::vector<uint8_t> shared(sAFSharedAF::kSize), debug(sAFCbafDebug::kSize, 0xEE);
  e.ComputeWeightedAFScore(shared.data(), nullptr, true, debug.data(), false, false);
  EXPECT_EQ(e.StatsConfig().bayerToY[0], 3483);
  EXPECT_EQ(e.StatsConfig().bayerToY[1], 11718);
  EXPECT_EQ(e.StatsConfig().bayerToY[2], 1183);
  // The debug record shows such a window's weights as 0, never as NaN.
  for (int j = 0; j < 6; ++j) EXPECT_EQ(AFGet<float>(debug.data(), sAFCbafDebug::kWeights + 64 * j), 0.0f) << j;

  // One flat channel is enough; a second window with spread in every
  // channel then makes the estimate alone (equal ratios: 16384 / 3 each).
  struct Case {
    int channel;
    uint64_t sum, squares;
  } const flat[] = {{0, 512 * 100, 512 * 100 * 100}, {1, 0, 0}, {1, 512 * 100, 512 * 100 * 100},
                    {2, 512 * 100, 512 * 100 * 100}, {3, 512 * 100, 512 * 100 * 100}};
  for (Case const& c : flat) {
    SCOPED_TRACE(c.channel);
    aftest::Stats t;
    t.Window(0, 64, 32), t.Window(1, 64, 32);
    t.Filter(0, 2, 1000), t.Filter(1, 2, 1000);
    for (int j = 0; j < 5; ++j) {
      t.Channel(0, j, 512 * 100, 512 * (100 * 100 + 25));
      t.Channel(1, j, 512 * 100, 512 * (100 * 100 + 25));
    }
    t.Channel(0, c.channel, c.sum, c.squares);
    Engine f;
    ASSERT_TRUE(f.SetStats(t.bytes.data(), t.Size()));
    std::fill(debug.begin(), debug.end(), 0xEE);
    f.ComputeWeightedAFScore(shared.data(), nullptr, true, debug.data(), false, false);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(AFGet<float>(debug.data(), sAFCbafDebug::kWeights + 64 * j), 0.0f) << j;
    EXPECT_NEAR(AFGet<float>(debug.data(), sAFCbafDebug::kWeights + 4), 1.0 / 3, 1e-6);
    EXPECT_EQ(f.StatsConfig().bayerToY[0], 5461);
    EXPECT_EQ(f.StatsConfig().bayerToY[2], 5461);
  }
  // Each engine keeps its own copy of the configuration.
  Engine other;
  EXPECT_EQ(other.StatsConfig().bayerToY[0], 3483);
}

// The normalisation a scan's first step chooses per window from its
// quad percentages: contrast below 96 percent of valid quads, plain at 96
// and for a window without quad counts (all percentages 100). Contrast
// divides filters 0 to 5 by the luma channel's and filters 6 to 9 by
// channel k - 6's (S^2 / quads) + 1.
TEST(CameraAFScore, TheFirstScanStepChoosesTheNormalisationByQuadPercent) {
  struct Case {
    char const* what;
    uint16_t w, h;
    bool counted;  // the window carries quad counts
    uint32_t q5;
    float p5;
    uint8_t contrast;
    uint64_t filter2, filter6, filter9;
  } const cases[] = {
      {"no quad counts", 20, 20, false, 0, 100.0f, 0, 20971520, 26843545, 26843545},
      {"96 percent", 20, 20, true, 96, 96.0f, 0, 20971520, 26843545, 26843545},
      // 250000 / 200 + 1 = 1251: (1000 << 21) / 1251 = 1676380.
      {"95.5 percent", 40, 20, true, 191, 95.5f, 1, 1676380, 0, 0},
      // (1000 << 21) / 2501, (10 << 28) / 10001 and / 40001.
      {"95 percent", 20, 20, true, 95, 95.0f, 1, 838525, 268408, 67107},
  };
  aftest::Stats s;
  for (int i = 0; i < 4; ++i) {
    Case const& c = cases[i];
    s.Window(i, c.w, c.h);
    s.Filter(i, 2, 1000), s.Filter(i, 5, 1000), s.Filter(i, 6, 10), s.Filter(i, 9, 10);
    s.Channel(i, 0, 1000, 0), s.Channel(i, 3, 2000, 0), s.Channel(i, 4, 500, 0);
    uint32_t const quads = uint32_t{c.w} * c.h / 4;
    for (int j = 0; j < 5; ++j) s.Quad(i, j, quads);
    s.Quad(i, 5, c.q5);
    if (c.counted) s.H().afCountMask = static_cast<uint16_t>(s.H().afCountMask | 1u << i);
  }
  // Window 2's filters 6 and 9 are not looked at (their divisors differ).
  Engine e;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  e.mContinuousOneShot = 1;
  e.ComputeWeightedAFScore(nullptr, nullptr, true, nullptr, false, false);
  for (int i = 0; i < 4; ++i) {
    Case const& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(e.mWindowQuadPercent[5][i], c.p5);
    EXPECT_EQ(e.mWindowContrastNorm[i], c.contrast);
    EXPECT_EQ(e.mWindowScore[1 + 2][i], c.filter2);
    EXPECT_EQ(e.mWindowScore[1 + 5][i], c.filter2);  // filter 5 as filter 2: the same scale and divisor
    if (i == 2) continue;
    EXPECT_EQ(e.mWindowScore[1 + 6][i], c.filter6);
    EXPECT_EQ(e.mWindowScore[1 + 9][i], c.filter9);
  }
}

// Channel ratios r = mean / sd of 20, 10, 5 and 25 for channels 0 to 3:
// a = 2, b = 0.5, d = 2.5, so wA1 = 1 / 5.25, wA0 = 4 / 5.25,
// wA2 = 0.25 / 5.25, wB1 = 1 / 7.5, wB3 = 6.25 / 7.5, wB2 = 0.25 / 7.5, and
// the luma coefficients (wA1 + wB1) / 2, (wA0 + wB3) / 2, (wA2 + wB2) / 2 in
// 1/16384, rounded: 2653, 13068, 663. A third coefficient that rounds to 0
// keeps the configuration's three.
TEST(CameraAFScore, ChannelWeightsAndTheLumaEstimateByHand) {
  auto window = [](aftest::Stats& s, uint64_t ch2Sum, uint64_t ch2Squares) {
    s.Window(0, 64, 32);  // 512 quads
    s.Filter(0, 2, 1000);
    s.Channel(0, 0, 512 * 100, 512 * (100 * 100 + 25));
    s.Channel(0, 1, 512 * 100, 512 * (100 * 100 + 100));
    s.Channel(0, 2, ch2Sum, ch2Squares);
    s.Channel(0, 3, 512 * 100, 512 * (100 * 100 + 16));
  };
  aftest::Stats s;
  window(s, 512 * 100, 512 * (100 * 100 + 400));
  Engine e;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  std::vector<uint8_t> shared(sAFSharedAF::kSize), debug(sAFCbafDebug::kSize);
  e.ComputeWeightedAFScore(shared.data(), nullptr, true, debug.data(), false, false);
  double const want[6] = {1 / 5.25, 4 / 5.25, 0.25 / 5.25, 1 / 7.5, 6.25 / 7.5, 0.25 / 7.5};
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(e.mWindowChannelWeight[j][0], want[j], 1e-6) << j;
    EXPECT_NEAR(AFGet<float>(debug.data(), sAFCbafDebug::kWeights + 64 * j), want[j], 1e-6) << j;
  }
  int16_t const coefficients[3] = {2653, 13068, 663};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(e.StatsConfig().bayerToY[j], coefficients[j]) << j;
    EXPECT_EQ(AFGet<int32_t>(debug.data(), sAFCbafDebug::kLumaCoefficients + 4 * j), coefficients[j]) << j;
  }
  // Channel 2 with mean 1 and deviation 1000: b = 1e-4, the third
  // coefficient about 3e-5 rounds to 0, and the estimate is refused.
  aftest::Stats t;
  window(t, 512, 512ull * 1000001);
  Engine f;
  ASSERT_TRUE(f.SetStats(t.bytes.data(), t.Size()));
  f.ComputeWeightedAFScore(shared.data(), nullptr, true, debug.data(), false, false);
  EXPECT_GT(f.mWindowChannelWeight[2][0], 0.0f);
  EXPECT_EQ(f.StatsConfig().bayerToY[0], 3483);
  EXPECT_EQ(f.StatsConfig().bayerToY[1], 11718);
  EXPECT_EQ(f.StatsConfig().bayerToY[2], 1183);
}

// A scan's step scores are kept for its first 16 steps, in every path.
TEST(CameraAFScore, StepScoresForTheFirstSixteenSteps) {
  for (int path = 0; path < 3; ++path) {
    SCOPED_TRACE(path);
    aftest::Stats s = TwoWindows();
    s.Filter(0, 2, 1u << 20), s.Filter(1, 2, 3u << 18);
    CAFAFE base("AFBase", nullptr);
    Engine tovra;
    CAFAFE& e = path == 0 ? base : tovra;
    ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
    e.mScanHistoryCount = 15;
    e.ComputeWeightedAFScore(nullptr, nullptr, path == 2, nullptr, false, false);
    ASSERT_NE(e.mCurScore[0], 0u);
    EXPECT_EQ(e.mScanStepScore[15], e.mCurScore[0]);
    if (path == 2) {
      EXPECT_EQ(e.mScanStepFilterScore[2][15], e.mCurScore[3]);
    }
    e.mScanHistoryCount = 16;
    uint64_t const kept = e.mScanStepScore[15];
    s.Filter(0, 0, 1u << 21), s.Filter(0, 2, 1u << 21);
    ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
    e.ComputeWeightedAFScore(nullptr, nullptr, path == 2, nullptr, false, false);
    EXPECT_NE(e.mCurScore[0], kept);
    EXPECT_EQ(e.mScanStepScore[15], kept);
  }
}

TEST(CameraAFScore, ObjectTileScoresFromTheCumulativeRecords) {
  aftest::Stats s;
  s.Window(0, 64, 32);
  s.TileSection();
  s.Grid(0, 40, 10);  // row length 4
  s.Object(0, 1, 2);
  // P = (2, 2) -> record 5, Q = (1, 1) -> 0, R = (1, 2) -> 1, S = (2, 1) -> 4.
  uint16_t const corners[8] = {2, 2, 1, 1, 1, 2, 2, 1};
  s.Corners(0, 0, corners, 16, 16);
  s.TileField(5, 2, 1000), s.TileField(0, 2, 100), s.TileField(1, 2, 300), s.TileField(4, 2, 200);
  // Tile 1 has a corner in row 0: outside the section, no score.
  uint16_t const outside[8] = {0, 2, 1, 1, 1, 2, 2, 1};
  s.Corners(0, 1, outside, 16, 16);
  Engine e;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  e.mObjAFTileScore[2][1] = 77;
  e.ProcessAFTileStats();
  // (1000 + 100 - 300 - 200) << 21 / ((16 x 16) >> 2) = 600 x 32768.
  EXPECT_EQ(e.mObjAFTileScore[2][0], 600u * 32768);
  EXPECT_EQ(e.mObjAFTileScore[2][1], 0u);
  // A count of 20 is 16 tiles; a disabled object is not scored.
  s.Object(1, 0, 20);
  EXPECT_EQ(e.AFTileCount(1), 16u);
}

// Every filter of a tile, from the record fields as the statistics block
// lays them out (filters 6-9 at 0-24, 0 and 1 at 32 and 40, 2-5 at 64-88):
// filters 0-5 scaled by 2^21, 6-9 by 2^28, over a quarter of the extents'
// product; tile 15 of object 3 fills entry 63. The corner sums wrap, and
// the grid's row length is a signed quotient (0 with no step).
TEST(CameraAFScore, EveryTileFilterFromItsRecordField) {
  uint32_t const at[10] = {32, 40, 64, 72, 80, 88, 0, 8, 16, 24};
  struct Case {
    char const* what;
    int32_t start, end, step;
    uint16_t corners[8];  // P, Q, R, S as (row, column)
    size_t p;             // the record that P names; Q, R and S name empty ones
  };
  Case const cases[] = {
      {"row length 4", 0, 40, 10, {2, 3, 1, 1, 1, 2, 1, 3}, 6},
      {"row length -4", 40, 0, 10, {1, 1, 2, 6, 1, 3, 1, 4}, 0},  // Q = -4 + 5: record 1
      {"no step", 0, 40, 0, {3, 5, 1, 1, 1, 2, 1, 3}, 4},
  };
  for (Case const& c : cases) {
    aftest::Stats s;
    s.Window(0, 64, 32);
    s.TileSection();
    s.Grid(c.start, c.end, c.step);
    s.Object(3, 1, 16);
    s.Corners(3, 15, c.corners, 8, 8);  // area 16
    uint8_t* rec = s.bytes.data() + s.tiles + c.p * 148;
    for (int k = 0; k < 10; ++k) AFPut64(rec, at[k], static_cast<uint64_t>(k + 1));
    Engine e;
    ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size())) << c.what;
    e.ProcessAFTileStats();
    for (int k = 0; k < 10; ++k) {
      uint64_t const want = (static_cast<uint64_t>(k + 1) << (k < 6 ? 21 : 28)) / 16;
      EXPECT_EQ(e.mObjAFTileScore[k][63], want) << c.what << " filter " << k;
    }
  }
  // P + Q passes 2^64 and R brings it back: 1.
  aftest::Stats s;
  s.Window(0, 64, 32);
  s.TileSection();
  s.Grid(0, 40, 10);
  s.Object(0, 1, 1);
  uint16_t const corners[8] = {1, 1, 1, 2, 1, 3, 1, 4};
  s.Corners(0, 0, corners, 4, 4);  // area 4
  s.TileField(0, 0, ~uint64_t{0}), s.TileField(1, 0, 3), s.TileField(2, 0, 1);
  Engine e;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  e.ProcessAFTileStats();
  EXPECT_EQ(e.mObjAFTileScore[0][0], (uint64_t{1} << 21) / 4);
}

TEST(CameraAFScore, StatisticsThatDoNotFitAreNoStatistics) {
  aftest::Stats s;
  s.Window(0, 64, 32);
  Engine e;
  struct Case {
    char const* what;
    uint64_t size;
    uint32_t firstSection, tileOffset, tileSize;
  };
  uint64_t const full = s.Size();
  std::vector<Case> const cases = {
      {"shorter than the header", 100, 16448, 0, 0},
      {"elements cut short", s.elements + 16 * 252 - 8, 16448, 0, 0},
      {"section offset near 4 GiB", full, 0xFFFFF000u, 0, 0},
      {"tile section past the end", full, 16448, static_cast<uint32_t>(full) - 10, 148},
      {"tile size near 4 GiB", full, 16448, 64, 0xFFFFFFF0u},
  };
  for (auto const& c : cases) {
    aftest::Stats t = s;
    t.H().firstSectionOffset = c.firstSection;
    t.H().afTileOffset = c.tileOffset, t.H().afTileSize = c.tileSize;
    EXPECT_FALSE(e.SetStats(t.bytes.data(), c.size)) << c.what;
    EXPECT_FALSE(e.HasStats()) << c.what;
  }
  EXPECT_TRUE(e.SetStats(s.bytes.data(), full));
}

sAFBlurMOutput Blur(uint32_t level) {
  sAFBlurMOutput b{};
  AFPut<uint32_t>(b.bytes, sAFBlurMOutput::kUseLevel, level);
  size_t const l = sAFBlurMOutput::Level(level < 3 ? level : 0);
  AFPut<int32_t>(b.bytes, l + sAFBlurMOutput::kLevelEnabled + 4 * 1, 1);
  AFPut<double>(b.bytes, l + sAFBlurMOutput::kLevelTileNumX + 8 * 1, 2.0);
  AFPut<double>(b.bytes, l + sAFBlurMOutput::kLevelTileNumY + 8 * 1, 1.5);
  AFPut<int32_t>(b.bytes, l + sAFBlurMOutput::kLevelEnabled + 4 * 2, 1);  // enabled, no tiles
  for (unsigned t = 0; t < 3; ++t)
    for (unsigned m = 0; m < 4; ++m) AFPut<float>(b.bytes, sAFBlurMOutput::TileValue(t, m, 1), float(t + 1) * (m + 1));
  return b;
}

TEST(CameraAFScore, BlurTileScoresAndTheirMeans) {
  sAFBlurMOutput b = Blur(1);
  Engine e;
  e.SetBlurMStats(&b);
  e.mObjBlurMScore[0][2] = 9;
  e.ProcessBlurMTileStats();
  // 2 x 1.5 = 3 tiles; metric 1 values 2, 4, 6.
  EXPECT_DOUBLE_EQ(e.mObjBlurMTileScore[1][16 + 2], 6.0);
  EXPECT_DOUBLE_EQ(e.mObjBlurMScore[1][1], 4.0);
  // An object without tiles has means of 0.
  EXPECT_DOUBLE_EQ(e.mObjBlurMScore[0][2], 0.0);
  // 4 x 5 tiles are 16: tile 15 is the last scored, the mean over 16.
  sAFBlurMOutput many{};
  AFPut<uint32_t>(many.bytes, sAFBlurMOutput::kUseLevel, 0);
  AFPut<int32_t>(many.bytes, sAFBlurMOutput::Level(0) + sAFBlurMOutput::kLevelEnabled, 1);
  AFPut<double>(many.bytes, sAFBlurMOutput::Level(0) + sAFBlurMOutput::kLevelTileNumX, 4.0);
  AFPut<double>(many.bytes, sAFBlurMOutput::Level(0) + sAFBlurMOutput::kLevelTileNumY, 5.0);
  for (unsigned t = 0; t < 16; ++t) AFPut<float>(many.bytes, sAFBlurMOutput::TileValue(t, 0, 0), float(t));
  Engine g;
  g.SetBlurMStats(&many);
  g.ProcessBlurMTileStats();
  EXPECT_DOUBLE_EQ(g.mObjBlurMTileScore[0][15], 15.0);
  EXPECT_DOUBLE_EQ(g.mObjBlurMScore[0][0], 7.5);
  // A level past 2 scores nothing.
  sAFBlurMOutput bad = Blur(3);
  Engine f;
  f.SetBlurMStats(&bad);
  f.mObjBlurMScore[1][1] = 5;
  f.ProcessBlurMTileStats();
  EXPECT_DOUBLE_EQ(f.mObjBlurMScore[1][1], 5.0);
}

TEST(CameraAFScore, ObjectHistoriesStoreAndMove) {
  aftest::Stats s;
  s.Window(0, 64, 32);
  s.Object(2, 1, 12);
  Engine e;
  ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  for (int f = 0; f < 10; ++f)
    for (int t = 0; t < 16; ++t) e.mObjAFTileScore[f][32 + t] = 1000u * f + t + 1;
  e.StoreAFScoreHistoryPerObjAtSinglePos(2, 5);
  int written = 0;
  for (int f = 0; f < 10; ++f)
    for (int i = 0; i < 16384; ++i) written += e.mpObjAFTileHistory[f][i] != 0;
  EXPECT_EQ(written, 10 * 12);
  EXPECT_EQ(e.mpObjAFTileHistory[3][5 * 64 + 4 * 11 + 2], 3012u);
  EXPECT_EQ(e.mpObjAFTileHistory[3][5 * 64 + 4 * 12 + 2], 0u);
  // Moving step 5 down to 4: step 4 reads what 5 held, 5 unchanged.
  e.SaveAFScoreHistoryPerObjAtSinglePos(2, 4);
  EXPECT_EQ(e.mpObjAFTileHistory[3][4 * 64 + 4 * 11 + 2], 3012u);
  EXPECT_EQ(e.mpObjAFTileHistory[3][5 * 64 + 4 * 11 + 2], 3012u);
  // Object 4 and steps past the buffers change nothing.
  e.StoreAFScoreHistoryPerObjAtSinglePos(4, 5);
  e.SaveAFScoreHistoryPerObjAtSinglePos(2, 255);
  e.StoreJitterAFScoreHistoryPerObjAtSinglePos(2, 64);
  // Blur: 3 tiles stored per metric, and the object's means.
  sAFBlurMOutput b = Blur(1);
  e.SetBlurMStats(&b);
  e.ProcessBlurMTileStats();
  e.StoreBlurMScoreHistoryPerObjAtSinglePos(1, 7);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMTileHistory[1][7 * 64 + 4 * 2 + 1], 6.0);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMTileHistory[1][7 * 64 + 4 * 3 + 1], 0.0);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMHistory[1][7 * 4 + 1], 4.0);
  // An object without tiles still gets its metric entries.
  e.mObjBlurMScore[0][2] = 0;
  e.mpObjBlurMHistory[0][7 * 4 + 2] = 3;
  e.StoreBlurMScoreHistoryPerObjAtSinglePos(2, 7);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMHistory[0][7 * 4 + 2], 0.0);
  // Direction-search entries saved into the main history.
  e.StoreJitterBlurMScoreHistoryPerObjAtSinglePos(1, 3);
  e.mpObjBlurMHistory[1][3 * 4 + 1] = 0;
  e.SaveJitterBlurMScoreHistoryPerObjAtSinglePos(1, 3);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMHistory[1][3 * 4 + 1], 4.0);
}

// A tile count of 20 moves 16 tiles; the direction-search save copies the
// same indices; the blur move takes step p + 1's tile and object entries
// down to p and keeps p + 1; a blur level past 2 moves and stores nothing.
TEST(CameraAFScore, ObjectHistoriesBoundTheirTilesAndLevels) {
  aftest::Stats s;
  s.Window(0, 64, 32);
  s.Object(3, 1, 20);
  Engine e;
  ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  for (int f = 0; f < 10; ++f)
    for (int t = 0; t < 16; ++t) e.mObjAFTileScore[f][48 + t] = 100u * f + t + 1;
  e.StoreJitterAFScoreHistoryPerObjAtSinglePos(3, 63);
  int written = 0;
  for (int f = 0; f < 10; ++f)
    for (int i = 0; i < 4096; ++i) written += e.mpJitterObjAFTileHistory[f][i] != 0;
  EXPECT_EQ(written, 10 * 16);
  EXPECT_EQ(e.mpJitterObjAFTileHistory[9][63 * 64 + 4 * 15 + 3], 916u);
  e.SaveJitterAFScoreHistoryPerObjAtSinglePos(3, 63);
  EXPECT_EQ(e.mpObjAFTileHistory[9][63 * 64 + 4 * 15 + 3], 916u);
  EXPECT_EQ(e.mpObjAFTileHistory[0][63 * 64 + 4 * 0 + 3], 1u);
  EXPECT_EQ(e.mpObjAFTileHistory[0][63 * 64 + 4 * 0 + 2], 0u) << "another object";
  // The blur move: three tiles of object 1 and its metric entries.
  sAFBlurMOutput b = Blur(1);
  e.SetBlurMStats(&b);
  for (int m = 0; m < 4; ++m) {
    for (int t = 0; t < 4; ++t) e.mpObjBlurMTileHistory[m][9 * 64 + 4 * t + 1] = 10.0 * m + t + 1;
    e.mpObjBlurMHistory[m][9 * 4 + 1] = 50.0 + m;
  }
  e.SaveBlurMScoreHistoryPerObjAtSinglePos(1, 8);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMTileHistory[2][8 * 64 + 4 * 2 + 1], 23.0);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMTileHistory[2][8 * 64 + 4 * 3 + 1], 0.0) << "the fourth tile is past the count";
  EXPECT_DOUBLE_EQ(e.mpObjBlurMHistory[3][8 * 4 + 1], 53.0);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMTileHistory[2][9 * 64 + 4 * 2 + 1], 23.0);
  // A level past 2: nothing stored or moved.
  sAFBlurMOutput bad = Blur(3);
  e.SetBlurMStats(&bad);
  e.mObjBlurMScore[0][1] = 7;
  e.StoreBlurMScoreHistoryPerObjAtSinglePos(1, 9);
  e.SaveBlurMScoreHistoryPerObjAtSinglePos(1, 7);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMHistory[0][9 * 4 + 1], 50.0);
  EXPECT_DOUBLE_EQ(e.mpObjBlurMHistory[0][7 * 4 + 1], 0.0);
}

TEST(CameraAFScore, HistoriesNeedTheirBuffers) {
  aftest::Stats s;
  s.Object(0, 1, 4);
  Engine e;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  // Nothing allocated: nothing stored, nothing read.
  e.StoreAFScoreHistoryPerObjAtSinglePos(0, 1);
  e.SaveAFScoreHistoryPerObjAtSinglePos(0, 1);
  EXPECT_EQ(e.mpObjAFTileHistory[0], nullptr);
  EXPECT_EQ(e.AllocateAFHistoryBuffers(0), 0u);
  EXPECT_EQ(e.HistoryBuffersEnabled(), 0u);
  EXPECT_EQ(e.mpObjAFTileHistory[0], nullptr);
  // Allocated once: a repeated command keeps the buffers.
  ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
  uint64_t* const first = e.mpObjAFTileHistory[0];
  ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
  EXPECT_EQ(e.mpObjAFTileHistory[0], first);
}

}  // namespace
