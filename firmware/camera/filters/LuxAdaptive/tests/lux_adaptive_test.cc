// The lux-adaptive controller: log2 in 4.4, the knob lookup with its ends,
// nodes and one-node tables, the four bias types, the level stored by the
// level biases, the diagnostics, and malformed tables and ids refused.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "camera/lux_adaptive.h"

namespace {

using Lux = CLuxAdaptiveController;

std::string gText;
// Appends each formatted piece to gText, a global because the callback has no context argument. A
// piece over 255 characters is cut in gText, while the returned count is still its full length.
int Collect(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gText += line;
  return n;
}

// Builds a table with its nodes in the order given. Callers pass at most 8 nodes, the size of the
// arrays, as the count is not checked here.
sLATable Table(std::initializer_list<std::pair<uint16_t, uint8_t>> nodes) {
  // The zeroed count doubles as the write index, and unused nodes stay 0.
  sLATable t{};
  for (auto const& [light, knob] : nodes) {
    t.light[t.count] = light;
    t.knob[t.count] = knob;
    ++t.count;
  }
  return t;
}

TEST(CameraLuxAdaptive, EstimateLog2InFourPointFour) {
  // 5 and 10 share the fraction 5 (0.32 * 16, rounded) and differ only in the integer part: 0x25
  // and 0x35. 65535 would round up to a fraction of 16 and is held at 15, giving 0xFF; 65536 has
  // integer part 16, held at 15, giving 0xF0.
  struct {
    uint32_t x;
    uint8_t log2;
  } const cases[] = {{0, 0x00},    {1, 0x00},     {2, 0x10},     {3, 0x19},     {4, 0x20},
                     {5, 0x25},    {10, 0x35},    {100, 0x6A},   {1000, 0x9F},  {10000, 0xD5},
                     {181, 0x78},  {32768, 0xF0}, {65535, 0xFF}, {65536, 0xF0}, {0xFFFFFFFF, 0xFF},
                     // Where the pair's rescaling (by 2^12 or 2^16) decides a fraction bit.
                     {110, 0x6C},  {149, 0x73},   {547, 0x91},   {4191, 0xC0},
                     // Where the half bit's weight and the rescaling thresholds decide.
                     {7, 0x2D},    {15, 0x3F},    {60, 0x5F}};
  for (auto const& c : cases) EXPECT_EQ(Lux::EstimateLog2(c.x), c.log2) << c.x;
}

TEST(CameraLuxAdaptive, KnobsFromTheTablesAndTheBiases) {
  Lux lux("LUX_CTRL0", nullptr);
  // Starts at the value that is not the default, so the check below also proves that GetLuxScale
  // wrote it.
  eLuxScale scale = kLuxScaleLinear;
  lux.GetLuxScale(&scale);
  EXPECT_EQ(scale, kLuxScaleLog2);
  EXPECT_EQ(lux.OpMode(kLATableDRC)->mode, kLAOpManual);
  EXPECT_EQ(lux.OpMode(kLATableDRC)->manualLevel, 128u);
  // Log2 scale: 100 lux is 0x6A.
  lux.SetLuxLevel(100);
  uint16_t level = 0;
  lux.GetLuxLevel(level);
  EXPECT_EQ(level, 0x6Au);
  lux.SetLuxScale(kLuxScaleLinear);
  sLATable const t = Table({{100, 10}, {200, 110}, {400, 50}});
  // Id 4 has no enumerator but lies below kLATableCount, so it is a usable table.
  ASSERT_EQ(lux.SetLATable(static_cast<eLATableID>(4), &t), 0);
  // Levels outside the nodes take the end knobs. 199 gives (99 * 110 + 1 * 10) / 100 = 109, and
  // 300 lies on the falling segment: (100 * 50 + 100 * 110) / 200 = 80.
  struct {
    uint16_t lux;
    uint8_t knob;
  } const cases[] = {{0, 10}, {100, 10}, {150, 60}, {199, 109}, {200, 110}, {300, 80}, {400, 50}, {60000, 50}};
  for (auto const& c : cases) {
    lux.SetLuxLevel(c.lux);
    EXPECT_EQ(lux.CalculateKnobFromCurrentLux(static_cast<eLATableID>(4)), c.knob) << c.lux;
  }
  // One node: its knob everywhere.
  sLATable const one = Table({{500, 77}});
  ASSERT_EQ(lux.SetLATable(kLATableColorSat, &one), 0);
  // With one node the first and last are the same, so the end cases catch every level and no
  // interpolation runs.
  for (uint16_t l : {0, 500, 65535}) {
    lux.SetLuxLevel(l);
    EXPECT_EQ(lux.CalculateKnobFromCurrentLux(kLATableColorSat), 77u) << l;
  }
  // Biases on the knob: 4 scales (512 doubles up to 255), 3 adds signed.
  sLATable const flat = Table({{0, 128}, {1000, 128}});
  // Both nodes hold 128, so the knob before the bias is 128 and each result below shows the bias
  // alone.
  ASSERT_EQ(lux.SetLATable(kLATableSharpness, &flat), 0);
  lux.SetLuxLevel(10);
  // 512 * 128 is 65536, just past the 16-bit limit, so it gives 255. Type 3 reads the value as
  // signed: -300 ends at 0 and -28 gives 100. Type 9 is unknown and leaves the knob alone.
  struct {
    uint32_t type;
    uint16_t value;
    uint8_t knob;
  } const biases[] = {{4, 256, 128},
                      {4, 512, 255},
                      {4, 128, 64},
                      {3, static_cast<uint16_t>(-300), 0},
                      {3, 300, 255},
                      {3, static_cast<uint16_t>(-28), 100},
                      {9, 300, 128}};
  for (auto const& b : biases) {
    sLATableBias const bias{b.type, b.value};
    ASSERT_EQ(lux.SetLABias(kLATableSharpness, &bias), 0);
    EXPECT_EQ(lux.CalculateKnobFromCurrentLux(kLATableSharpness), b.knob) << b.type << " " << b.value;
  }
  // Biases on the level change the stored level.
  lux.SetLuxLevel(150);
  // 150 + 50 stores 200, which is the middle node with knob 110. The next bias starts from this
  // 200, not from 150.
  sLATableBias const add{1, 50};
  lux.SetLABias(static_cast<eLATableID>(4), &add);
  EXPECT_EQ(lux.CalculateKnobFromCurrentLux(static_cast<eLATableID>(4)), 110u);
  lux.GetLuxLevel(level);
  EXPECT_EQ(level, 200u);
  // 512/256 doubles the stored 200 to 400, the last node, with knob 50. Another lookup here would
  // double it again, so the level is read after exactly one.
  sLATableBias const mul{2, 512};
  lux.SetLABias(static_cast<eLATableID>(4), &mul);
  EXPECT_EQ(lux.CalculateKnobFromCurrentLux(static_cast<eLATableID>(4)), 50u);
  lux.GetLuxLevel(level);
  EXPECT_EQ(level, 400u);
  sLATableBias back{};
  ASSERT_EQ(lux.GetLABias(static_cast<eLATableID>(4), &back), 0);
  EXPECT_EQ(back.type, 2u);
  EXPECT_EQ(back.value, 512u);
}

TEST(CameraLuxAdaptive, MalformedTablesAndIdsAreRefused) {
  Lux lux("LUX_CTRL1", nullptr);
  sLATable const good = Table({{10, 20}, {30, 40}});
  ASSERT_EQ(lux.SetLATable(kLATableDRC, &good), 0);
  sLATable empty{}, nine = good;
  // Only the count differs from the good table, so the refusal can rest on nothing else.
  nine.count = 9;
  sLATableBias const bias{3, 5};
  // The calls run while this array is being filled, in row order; the loop below only compares
  // their results. They all follow the storing of the good table, so the later read shows whether
  // a refused call changed it.
  struct {
    char const* what;
    int result;
  } const cases[] = {
      {"table id 5", lux.SetLATable(static_cast<eLATableID>(5), &good)},
      {"table id huge", lux.SetLATable(static_cast<eLATableID>(0xFFFFFFFF), &good)},
      {"no nodes", lux.SetLATable(kLATableDRC, &empty)},
      {"nine nodes", lux.SetLATable(kLATableDRC, &nine)},
      {"null table", lux.SetLATable(kLATableDRC, nullptr)},
      {"bias id 5", lux.SetLABias(static_cast<eLATableID>(5), &bias)},
      {"null bias", lux.SetLABias(kLATableDRC, nullptr)},
      {"get id 7", lux.GetLATable(static_cast<eLATableID>(7), &empty)},
      {"get bias id 7", lux.GetLABias(static_cast<eLATableID>(7), nullptr)},
  };
  for (auto const& c : cases) EXPECT_EQ(c.result, -1) << c.what;
  // Nothing was lost: the good table stands.
  sLATable back{};
  ASSERT_EQ(lux.GetLATable(kLATableDRC, &back), 0);
  EXPECT_EQ(back.count, 2u);
  EXPECT_EQ(back.knob[1], 40u);
  EXPECT_EQ(lux.CalculateKnobFromCurrentLux(static_cast<eLATableID>(5)), Lux::kDefaultManualLevel);
  EXPECT_EQ(lux.OpMode(static_cast<eLATableID>(5)), nullptr);
}

TEST(CameraLuxAdaptive, InfoListsTheTables) {
  Lux lux("LUX_CTRL2", nullptr);
  sLATable const t = Table({{10, 20}, {30, 40}});
  lux.SetLATable(kLATableSharpness, &t);
  // Stored as 65529 in the unsigned field; Info casts it back to signed and prints -7.
  sLATableBias const bias{3, static_cast<uint16_t>(-7)};
  lux.SetLABias(kLATableSharpness, &bias);
  // OpMode returns a pointer to the controller's own record, so this write takes effect at once.
  lux.OpMode(kLATableSharpness)->mode = kLAOpAuto;
  // gText is shared and only grows, so it is emptied before the output is collected.
  gText.clear();
  lux.Info(&Collect);
  // Each entry is searched for as one unbroken piece, so table 1's mode, bias and nodes must
  // follow one another exactly. Other output around the pieces is ignored, but a change to Info's
  // wording must be made here too.
  for (char const* line : {"  TABLES: ColorSat (0), Sharpness (1), DRC (3)\n", " m_luxLevel=0, LuxScale=Log2\n",
                           "  TABEL 1: \n      Mode=AUTO, ManualLevel=128\n      BiasType=3, value=-7\n"
                           "      #0, lightLevel (10) => knobLevel (20)\n      #1, lightLevel (30) => knobLevel (40)\n",
                           "  TABEL 4: \n      Mode=MANAUAL, ManualLevel=128\n"})
    EXPECT_NE(gText.find(line), std::string::npos) << line;
}

}  // namespace
