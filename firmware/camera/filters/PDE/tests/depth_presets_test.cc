// The 18 configuration presets read back field by field.
#include <gtest/gtest.h>

#include "pde/regs_update.h"

namespace {

using pde::Field;
namespace cfg = pde::cfg;

struct Row {
  unsigned id;
  int16_t window;
  uint16_t gms70;
  uint8_t gms72, gms73, b7C, b7D, b7E, b7F;
  double scale, nearest, step0;
  uint16_t w, h;
  int16_t mx, my;
  std::initializer_list<uint32_t> flags;
};

Row const kRows[] = {
    {0, 5, 1, 11, 10, 111, 120, 111, 255, 1.0, 200, 0.25, 552, 656, 2, 5, {0x117, 0x118, 0x127}},
    {1, 5, 1, 11, 10, 101, 110, 101, 255, 0.8, 160, 0.25, 552, 656, 2, 5, {0x117, 0x118, 0x127}},
    {2, 15, 1, 11, 10, 111, 120, 111, 255, 0.8, 160, 0.25, 552, 656, 2, 5, {0x117, 0x118}},
    {3, 5, 1, 11, 10, 111, 120, 111, 255, 1.0, 200, 0.25, 216, 256, 2, 5, {0x117, 0x118, 0x127, 0x129}},
    {4, 5, 1, 11, 10, 101, 110, 101, 255, 0.8, 160, 0.25, 216, 256, 2, 5, {0x117, 0x118, 0x127, 0x129}},
    {5, 5, 1, 11, 10, 111, 120, 111, 255, 1.0, 200, 0.25, 128, 128, 2, 5, {0x117, 0x118, 0x127, 0x129}},
    {6, 5, 1, 11, 10, 101, 110, 101, 255, 0.8, 160, 0.25, 128, 128, 2, 5, {0x117, 0x118, 0x127, 0x129}},
    {7, 5, 1, 7, 6, 101, 110, 101, 255, 1.0, 200, 0.5, 552, 982, 2, 5, {0x117, 0x118, 0x126, 0x127}},
    {8, 5, 1, 7, 6, 101, 110, 101, 255, 0.8, 160, 0.5, 552, 982, 2, 5, {0x117, 0x118, 0x126, 0x127}},
    {9, 5, 1, 11, 10, 111, 120, 111, 255, 1.0, 200, 0.25, 552, 656, 2, 5, {0x117, 0x118, 0x120, 0x121, 0x127}},
    {10, 5, 1, 11, 10, 111, 120, 111, 255, 0.8, 160, 0.25, 552, 656, 2, 5, {0x117, 0x118, 0x120, 0x121, 0x127}},
    {11, 5, 1, 11, 10, 111, 120, 111, 255, 1.0, 200, 0.25, 360, 640, 2, 5, {0x117, 0x118, 0x11E, 0x127}},
    {12, 15, 0, 7, 5, 100, 125, 125, 125, 1.0, 300, 0, 360, 640, 2, 8, {0x116, 0x117, 0x11E, 0x122, 0x127}},
    {13, 15, 0, 7, 5, 100, 125, 125, 125, 1.0, 300, 0, 360, 640, 35, 35, {0x116, 0x11E, 0x122, 0x127}},
    {14, 5, 1, 11, 10, 111, 120, 111, 255, 1.0, 200, 0.25, 360, 640, 2, 5, {0x117, 0x118, 0x11E, 0x127}},
    {15, 5, 1, 11, 10, 111, 120, 111, 255, 1.0, 200, 0.25, 360, 640, 2, 5, {0x117, 0x118, 0x11E, 0x127}},
    {16, 5, 1, 11, 10, 111, 120, 111, 255, 1.0, 200, 0.25, 552, 656, 2, 5, {0x117, 0x118, 0x127}},
    {17, 5, 1, 11, 10, 111, 120, 123, 120, 0.8, 160, 0.25, 552, 656, 2, 5, {0x117, 0x118, 0x127}},
};

TEST(DepthPresets, EveryRowAsTabled) {
  for (Row const& row : kRows) {
    SCOPED_TRACE(row.id);
    PCEDepthConfig const* c = RegsUpdate::GetDepthConfigPreset(DepthCfgPreset(row.id));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->bytes[cfg::kPresetId], row.id);
    EXPECT_EQ(Field<uint32_t>(*c, cfg::kFormat), 4u);
    int16_t w = row.window, wide = row.window == 5 ? 6 : row.window;
    EXPECT_EQ(Field<int16_t>(*c, 0x018), -w);
    EXPECT_EQ(Field<int16_t>(*c, 0x01E + 4), w);
    EXPECT_EQ(Field<int16_t>(*c, 0x028), -w);
    EXPECT_EQ(Field<int16_t>(*c, 0x02E + 2), w);
    EXPECT_EQ(Field<int16_t>(*c, 0x034), -wide);
    EXPECT_EQ(Field<int16_t>(*c, 0x03A + 4), wide);
    EXPECT_EQ(Field<int16_t>(*c, 0x046), w);
    EXPECT_EQ(Field<int16_t>(*c, 0x04C), 0);
    EXPECT_EQ(Field<int16_t>(*c, 0x052 + 4), 0);
    EXPECT_EQ(Field<uint16_t>(*c, cfg::kGmsParam), row.gms70);
    EXPECT_EQ(c->bytes[0x072], row.gms72);
    EXPECT_EQ(c->bytes[0x073], row.gms73);
    EXPECT_EQ(c->bytes[0x07C], row.b7C);
    EXPECT_EQ(c->bytes[0x07D], row.b7D);
    EXPECT_EQ(c->bytes[0x07E], row.b7E);
    EXPECT_EQ(c->bytes[0x07F], row.b7F);
    EXPECT_EQ(c->bytes[0x080], 101);
    EXPECT_EQ(Field<double>(*c, cfg::kScale), row.scale);
    EXPECT_EQ(Field<double>(*c, cfg::kNearest), row.nearest);
    EXPECT_EQ(Field<double>(*c, cfg::kFarthest), 5000.0);
    EXPECT_EQ(Field<double>(*c, cfg::kStep0), row.step0);
    EXPECT_EQ(Field<double>(*c, cfg::kStep1), 0.25);
    EXPECT_EQ(Field<uint16_t>(*c, cfg::kOutWidth), row.w);
    EXPECT_EQ(Field<uint16_t>(*c, cfg::kOutHeight), row.h);
    EXPECT_EQ(Field<int16_t>(*c, cfg::kMarginX), row.mx);
    EXPECT_EQ(Field<int16_t>(*c, cfg::kMarginY), row.my);
    EXPECT_EQ(Field<int16_t>(*c, cfg::kShifts), -212);
    EXPECT_EQ(Field<uint16_t>(*c, 0x062), 542);
    EXPECT_EQ(Field<uint16_t>(*c, 0x06E), 646);
    EXPECT_EQ(Field<uint32_t>(*c, cfg::kRgThreshold), 0xFFFFFFFFu);
    EXPECT_EQ(Field<double>(*c, cfg::kWinXmin), -200.0);
    EXPECT_EQ(Field<double>(*c, cfg::kWinYmax), 30.0);
    EXPECT_EQ(Field<uint16_t>(*c, cfg::kRefWidth), 1920);
    EXPECT_EQ(Field<double>(*c, cfg::kWorkHeight), 640.0);
    EXPECT_EQ(c->bytes[cfg::kBlockSize], 16);
    EXPECT_EQ(c->bytes[cfg::kPsbOn], 1);
    EXPECT_EQ(Field<uint32_t>(*c, 0x10C), 0x200000u);
    for (uint32_t f = 0x116; f <= 0x129; ++f) {
      if (f == cfg::kBlockSize || f == 0x119 || f == 0x11A || f == 0x11D) continue;
      bool set = false;
      for (uint32_t g : row.flags) set |= g == f;
      EXPECT_EQ(c->bytes[f], set ? 1 : 0) << std::hex << f;
    }
    bool pairRg = row.id == 12 || row.id == 13;
    EXPECT_EQ(Field<uint32_t>(*c, 0x160), pairRg ? 0u : 1u);
    EXPECT_EQ(Field<uint32_t>(*c, 0x164), pairRg ? 15u : 0u);
    EXPECT_EQ(Field<uint32_t>(*c, 0x148), row.id == 12 ? 10u : 0u);
    // The values every preset shares, each at its offset.
    struct Shared {
      uint32_t offset;
      double want;
      char type;  // 'd' double, 'h' i16, 'H' u16, 'b' u8
    } const shared[] = {{cfg::kPredOffset0, 0, 'd'},  {cfg::kPredOffset1, 0, 'd'},   {0x058, 1, 'h'},
                        {0x05A, 1, 'h'},              {0x05C, 1, 'h'},               {0x05E, 1, 'h'},
                        {0x060, 10, 'H'},             {0x064, 10, 'H'},              {0x066, 646, 'H'},
                        {0x068, 10, 'H'},             {0x06A, 542, 'H'},             {0x06C, 10, 'H'},
                        {cfg::kWinXmax, 200, 'd'},    {cfg::kWinYmin, -30, 'd'},     {cfg::kCropX0, 0, 'h'},
                        {cfg::kCropX1, 0, 'h'},       {cfg::kCropY0, 0, 'h'},        {cfg::kCropY1, 0, 'h'},
                        {cfg::kResampleOverride, 0, 'd'}, {cfg::kExtraX, 0.5, 'd'},  {cfg::kExtraY, 0.5, 'd'},
                        {cfg::kRefHeight, 1080, 'H'}, {cfg::kWorkWidth, 360, 'd'},   {cfg::kShifts + 2, 0, 'h'},
                        {cfg::kPhaseOffset, 0, 'd'},  {0x119, 1, 'b'},               {0x11A, 1, 'b'},
                        {0x11D, 32, 'b'}};
    for (Shared const& v : shared) {
      double const got = v.type == 'd'   ? Field<double>(*c, v.offset)
                         : v.type == 'h' ? Field<int16_t>(*c, v.offset)
                         : v.type == 'H' ? Field<uint16_t>(*c, v.offset)
                                         : c->bytes[v.offset];
      EXPECT_EQ(got, v.want) << std::hex << v.offset;
    }
    // The RG fields 0x138 to 0x170, word by word.
    uint32_t const rg4Twelve[8] = {0, 7, 0, 7, 10, 7, 0, 7};
    uint32_t const rgPair[7] = {3, 1, 0, 15, 0, 2, 4}, rgOther[7] = {0, 0, 1, 0, 1, 0, 0};
    for (uint32_t i = 0; i < 8; ++i)
      EXPECT_EQ(Field<uint32_t>(*c, cfg::kRg4Bit + 4 * i), row.id == 12 ? rg4Twelve[i] : 0u) << i;
    for (uint32_t i = 0; i < 7; ++i)
      EXPECT_EQ(Field<uint32_t>(*c, cfg::kRgFields + 4 * i), pairRg ? rgPair[i] : rgOther[i]) << i;
  }
  EXPECT_EQ(pde::DepthConfigPreset(18), nullptr);
}

TEST(DepthPresets, FourteenAndFifteenDifferOnlyInTheirId) {
  PCEDepthConfig a = *pde::DepthConfigPreset(14), b = *pde::DepthConfigPreset(15);
  EXPECT_EQ(a.bytes[cfg::kPresetId], 14);
  a.bytes[cfg::kPresetId] = 15;
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
