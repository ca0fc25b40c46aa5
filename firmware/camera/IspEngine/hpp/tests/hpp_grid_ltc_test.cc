// The grid's weight table against values worked out by hand from the
// composed curve's steps: identity mappings, a top taper from a curve that
// stops at 65535, from a scale above 1 and from a scale below 1.
#include "camera/hpp/hpp_grid_ltc.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace hpp;

constexpr int kStride = kGridColumns * kLevels;

struct Grid {
  std::vector<uint32_t> input = std::vector<uint32_t>(kMappingEntries);
  std::vector<uint32_t> output = std::vector<uint32_t>(kMappingEntries);
  std::vector<uint16_t> curves;
  std::vector<uint16_t> lut = std::vector<uint16_t>(kGridRows * kStride, 0xBEEF);
  int record = kLevels;

  explicit Grid(bool wide = false) : record(wide ? kWideCellRecord : kLevels) {
    for (int i = 0; i < kMappingEntries; ++i) input[i] = output[i] = 256u * static_cast<uint32_t>(i);
    curves.assign(kGridRows * kGridColumns * record, 0xFFFF);
    for (int t = 0; t < kGridRows * kGridColumns; ++t)
      for (int k = 0; k < kLevels; ++k) Knot(t, k) = static_cast<uint16_t>(k == 32 ? 65535 : 2048 * k);
  }
  uint16_t& Knot(int tile, int k) { return curves[tile * record + k]; }
  void Run(bool perCell, float gain, float scale) {
    CalcHPPGridLTC33(lut.data(), kStride, curves.data(), kGridColumns * record, input.data(), output.data(),
                     record == kWideCellRecord, perCell, gain, scale);
  }
  uint16_t At(int tile, int q) const { return lut[(tile / 8) * kStride + (tile % 8) * kLevels + q]; }
};

// Identity everywhere: D[i] = 256 i, knee 239, step 20, E[t] = 256 (t - 32),
// every slope 16384 v, T = 32, B = 0. The weight v between the gain knots
// 1, 8, 64, 512, 4096 (5.4, 4.0, 2.6, 1.2, 1.2 / 65536): at gain 64 2.6 (666),
// at 100 2.6 - 1.4 x 36 / 448 = 2.4875 (637).
TEST(HppGridLtc, IdentityMappingsGiveOneWeightPerGain) {
  struct Case {
    float gain;
    uint16_t weight;
  } const cases[] = {{1.0f, 1382}, {8.0f, 1024}, {64.0f, 666}, {100.0f, 637},
                     {512.0f, 307}, {4096.0f, 307}, {100000.0f, 307}};
  for (auto const& c : cases) {
    Grid grid;
    grid.Run(false, c.gain, 1.0f);
    for (int t = 0; t < 48; ++t)
      for (int q = 0; q < kLevels; ++q) ASSERT_EQ(grid.At(t, q), c.weight) << "gain " << c.gain << " tile " << t;
  }
}

// An output table that halves its slope past entry 220 (256 i, then
// 56320 + 128 (i - 220); top 60928, T = 29): the knee is the first entry at
// 93 % of the top (56663), entry 223, so the points kept reach past the
// bend (220, 221, 223) and the resampled curve goes on at half the slope
// from 56320. Levels 26 to 28 reach 53248, 55296 and 57344 where the rise
// over the next 16384 of input is 13824, 12800 and 11264 (864, 800, 704
// at gain 8); level 29 rises 9216 and is halved by the taper (288); level
// 30 lies above the curve's top and weighs 10.24 x 0.5 (5).
TEST(HppGridLtc, TheKneeAtNinetyThreePercentOfTheTop) {
  Grid grid;
  for (int i = 221; i < kMappingEntries; ++i) grid.output[i] = 56320u + 128u * static_cast<uint32_t>(i - 220);
  grid.Run(false, 8.0f, 1.0f);
  struct Case {
    int q;
    uint16_t weight;
  } const cases[] = {{0, 1024}, {26, 864}, {27, 800}, {28, 704}, {29, 288}, {30, 5}, {32, 5}};
  for (auto const& c : cases) EXPECT_EQ(grid.At(11, c.q), c.weight) << c.q;
}

// An output table of slope 2 up to entry 19 (9728) and 115 per entry after
// it (top 36983): the knee is entry 234, so the kept points start at entry
// trunc(235 / 12 + 0.5) - 1 = 19 and the next one is entry 21 (9958): the
// resampled curve below them goes on at 230 / 512, rising 7360 over the
// 16384 around level 0 (460 at gain 8). Starting at entry 18 it would go
// on at slope 2.
TEST(HppGridLtc, TheFirstKeptPointFollowsTheKnee) {
  Grid grid;
  for (int i = 0; i < kMappingEntries; ++i)
    grid.output[i] = i <= 19 ? 512u * static_cast<uint32_t>(i) : 9728u + 115u * static_cast<uint32_t>(i - 19);
  grid.Run(false, 8.0f, 1.0f);
  EXPECT_EQ(grid.At(0, 0), 460);
}

// The resampled curve's entry t lies at input 256 (t - 32), so entry 32 is
// input 0. An output table of slope 2 up to entry 33 (16896) and 100 per
// entry after it: the kept points start at entry 18 (knee 229), the
// resampled curve is 0 at input 0, so level 0 is met there exactly and
// rises E(8192) - E(-8192) = 16384 + 16384 (2048 at gain 8); read one entry
// off, it would be extrapolated across the bend at input 8448.
TEST(HppGridLtc, LevelZeroIsMetAtInputZero) {
  Grid grid;
  for (int i = 0; i < kMappingEntries; ++i)
    grid.output[i] = i <= 33 ? 512u * static_cast<uint32_t>(i) : 16896u + 100u * static_cast<uint32_t>(i - 33);
  grid.Run(false, 8.0f, 1.0f);
  EXPECT_EQ(grid.At(0, 0), 2048);
}

// An output table of slope 30 / 256 up to entry 64 and flat at 1920 after
// it: the highest output lies below level 1 (T = 0), so every level weighs
// 10.24, level 0 too; the knee is entry 60 and the resampled curve goes on
// at that slope, rising 1920 over 16384 (0.158 at gain 1, 1.6 -> 2).
TEST(HppGridLtc, ACurveBelowLevelOneWeighsEveryLevelOneHundredth) {
  Grid grid;
  for (int i = 0; i < kMappingEntries; ++i) grid.output[i] = 30u * static_cast<uint32_t>(i < 64 ? i : 64);
  grid.Run(false, 1.0f, 1.0f);
  for (int q = 0; q < kLevels; ++q) EXPECT_EQ(grid.At(20, q), 2) << q;
}

// Infinite gain lies above 512 as any other: every weight 1.2 / 65536.
TEST(HppGridLtc, AnInfiniteGainTakesTheTopSlopeWeight) {
  Grid grid;
  grid.Run(false, std::numeric_limits<float>::infinity(), 1.0f);
  EXPECT_EQ(grid.At(0, 0), 307);
  EXPECT_EQ(grid.At(47, 32), 307);
}

// Output tables that bend the composed curve where a step reads it, at
// gain 8 (v = 4 / 65536):
// - slope 64 per entry up to entry 225 (14400), 128 after it (top 18368,
//   T = 8, knee 246): the resampled curve reaches 18368 at input 65536
//   (Q = 8, level 8 halved by the taper to 223); levels 9 to 32 go on from
//   the top slopes, (1 - w) x v x 8048 + w x v x 8096 with w from
//   E[287] = 18240 and E[288] (5 at level 9, 16 at level 32, x 10.24);
// - 4096 + 240 i: the lowest output is 4096 (B = 2), so levels 0 and 1
//   weigh 10.24 (10) and the others 1024 (960);
// - 0, 20000, 60000, then 65536: the knee is entry 3, so the step is
//   max(trunc(4 / 12 + 0.5), 1) = 1 and the kept points start at entry 0;
//   the steep segments after entry 2 give level 0 its rise of 54130.
TEST(HppGridLtc, OutputTablesBendTheComposedCurve) {
  struct Case {
    char const* what;
    uint32_t (*output)(int i);
    int q;
    uint16_t weight;
  } const cases[] = {
      {"convex", [](int i) { return i <= 225 ? 64u * i : 14400u + 128u * (i - 225); }, 8, 223},
      {"convex", [](int i) { return i <= 225 ? 64u * i : 14400u + 128u * (i - 225); }, 9, 5},
      {"convex", [](int i) { return i <= 225 ? 64u * i : 14400u + 128u * (i - 225); }, 32, 16},
      {"raised", [](int i) { return 4096u + 240u * i; }, 0, 10},
      {"raised", [](int i) { return 4096u + 240u * i; }, 1, 10},
      {"raised", [](int i) { return 4096u + 240u * i; }, 2, 960},
      {"steep", [](int i) { return i == 0 ? 0u : (i == 1 ? 20000u : (i == 2 ? 60000u : 65536u)); }, 0, 54130},
  };
  for (auto const& c : cases) {
    Grid grid;
    for (int i = 0; i < kMappingEntries; ++i) grid.output[i] = c.output(i);
    grid.Run(false, 8.0f, 1.0f);
    EXPECT_EQ(grid.At(5, c.q), c.weight) << c.what << " level " << c.q;
  }
}

// Without per-tile curves the tile records are not read at all.
TEST(HppGridLtc, SharedCurveIgnoresTheTileRecords) {
  Grid grid;
  for (auto& k : grid.curves) k = 7;
  grid.Run(false, 8.0f, 1.0f);
  for (int t = 0; t < 48; ++t) EXPECT_EQ(grid.At(t, 16), 1024);
}

// Knot 32 at 65535: D[256] = 65535 so T = 31; the points kept end at the
// knee (239), below the changed segment, so every slope is still 16384 v.
// L = trunc(33 - 1.5) = 31: level 31 is halved, level 32 lies above T and
// weighs 10.24 (1.35 x 10.24 = 13.8 -> 14 at gain 1).
TEST(HppGridLtc, CurveEndingAt65535TapersItsTopLevel) {
  Grid grid;
  grid.Run(true, 1.0f, 1.0f);
  for (int t = 0; t < 48; ++t) {
    for (int q = 0; q <= 30; ++q) ASSERT_EQ(grid.At(t, q), 1382) << q;
    EXPECT_EQ(grid.At(t, 31), 691);  // 1382.4 x 0.5
    EXPECT_EQ(grid.At(t, 32), 14);
  }
}

// Scale 4, identity otherwise: D[i] = min(1024 i, 65535), T = 31, knee 60,
// step 5, E[t] = 1024 (t - 32), every slope 65536 v = 4 at gain 8.
// L = trunc(33 / 2 - 1.5) = 15; level q of 15..31 keeps 1 - (q - 14) / 18.
TEST(HppGridLtc, ScaleAboveOneStartsTheTaperLower) {
  Grid grid;
  grid.Run(false, 8.0f, 4.0f);
  struct Case {
    int q;
    uint16_t weight;
  } const cases[] = {{0, 4096}, {14, 4096}, {15, 3868}, {23, 2048}, {30, 455}, {31, 228}, {32, 41}};
  for (auto const& c : cases) EXPECT_EQ(grid.At(47, c.q), c.weight) << c.q;
}

// Scale 0.5: the input table halves, D[i] = 128 i, T = 16, every slope
// 8192 v = 0.5 at gain 8; L = trunc(18 - 1.5) = 16 halves level 16, and
// levels 17..32 weigh 10.24 (5.12 -> 5).
TEST(HppGridLtc, ScaleBelowOneScalesTheInputTable) {
  Grid grid;
  grid.Run(false, 8.0f, 0.5f);
  for (int q = 0; q <= 15; ++q) EXPECT_EQ(grid.At(9, q), 512) << q;
  EXPECT_EQ(grid.At(9, 16), 256);
  for (int q = 17; q <= 32; ++q) EXPECT_EQ(grid.At(9, q), 5) << q;
}

// Wide records: tiles 60 elements apart, elements 33..59 (0xFFFF) unread,
// every knot 32 at 65535 (level 31 halved); one tile's own curve changes
// only that tile.
TEST(HppGridLtc, WideRecordsAndPerTileCurves) {
  Grid grid(true);
  grid.Run(true, 8.0f, 1.0f);
  for (int t = 0; t < 48; ++t) {
    EXPECT_EQ(grid.At(t, 0), 1024) << t;
    EXPECT_EQ(grid.At(t, 31), 512) << t;
    EXPECT_EQ(grid.At(t, 32), 10) << t;  // 10.24 + 0.5
  }
  // Tile 13 alone flattened at 0: its D is 0 everywhere (T = 0, one kept
  // point) and every level weighs 10.24 of nothing.
  for (int k = 0; k < kLevels; ++k) grid.Knot(13, k) = 0;
  grid.Run(true, 8.0f, 1.0f);
  for (int q = 0; q < kLevels; ++q) EXPECT_EQ(grid.At(13, q), 0) << q;
  EXPECT_EQ(grid.At(12, 0), 1024);
  EXPECT_EQ(grid.At(14, 31), 512);
}

// Table rows further apart than 8 tiles leave the gap alone; a stride
// below one row or a missing table writes nothing.
TEST(HppGridLtc, RowStridesAndMissingTables) {
  std::vector<uint32_t> ident(kMappingEntries);
  for (int i = 0; i < kMappingEntries; ++i) ident[i] = 256u * static_cast<uint32_t>(i);
  std::vector<uint16_t> lut(6 * 300, 0xBEEF);
  CalcHPPGridLTC33(lut.data(), 300, nullptr, 0, ident.data(), ident.data(), false, false, 8.0f, 1.0f);
  EXPECT_EQ(lut[5 * 300 + 7 * 33 + 32], 1024);
  EXPECT_EQ(lut[264], 0xBEEF);
  EXPECT_EQ(lut[299], 0xBEEF);

  std::vector<uint16_t> untouched(6 * 300, 0xBEEF);
  struct Case {
    char const* what;
    int stride;
    bool perCell;
    bool input, output;
  } const cases[] = {{"stride 263", 263, false, true, true},
                     {"stride 0", 0, false, true, true},
                     {"stride -264", -264, false, true, true},
                     {"no tile curves", 300, true, true, true},
                     {"no input table", 300, false, false, true},
                     {"no output table", 300, false, true, false}};
  for (auto const& c : cases) {
    std::vector<uint16_t> out(6 * 300, 0xBEEF);
    CalcHPPGridLTC33(out.data(), c.stride, nullptr, 0, c.input ? ident.data() : nullptr,
                     c.output ? ident.data() : nullptr, false, c.perCell, 8.0f, 1.0f);
    EXPECT_EQ(out, untouched) << c.what;
  }
}

}  // namespace
