// The stages one by one, on the working models of calibration A: the edge
// cases of each worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture.h"
#include "depth_fixture.h"
#include "pde/regs_update_impl.h"

namespace {

namespace cfg = pde::cfg;
using pde::RegView;

// A computation object of calibration A after the working models and the
// register preset, ready for one stage.
struct Stage : pde::testing::ModelRig {
  explicit Stage(unsigned preset) : ModelRig(pde::testing::CalibrationA(), preset) {
    EXPECT_EQ(Models(), 0);
    PresetTreslo(impl->regs);
  }
  RegView R() { return RegView(impl->regs); }
};

uint32_t Pair(uint32_t lo, uint32_t hi) { return lo | (hi << 16); }

TEST(PresetStage, InputBlocksAndUnits) {
  Stage st(0);
  RegView r = st.R();
  for (uint32_t a : {0x01000u, 0x02000u}) {
    EXPECT_EQ(r.Bits(a, 29, 3), 1u);
    EXPECT_EQ(r.Bits(a + 0x00C, 0, 11), 639u);
    EXPECT_EQ(r.Bits(a + 0x00C, 11, 11), 479u);
    EXPECT_EQ(r.Bits(a + 0x010, 0, 12), 1023u);
    EXPECT_EQ(r.Bits(a + 0x010, 12, 12), 767u);
    EXPECT_EQ(r.Bits(a + 0x01C, 0, 18), 0x14000u);
  }
  for (uint32_t off = 0; off < 0x200; off += 4) {
    if (off == 0) {
      EXPECT_EQ(r.Bits(0x01800, 8, 10), 0x107u);
      EXPECT_EQ(r.Bits(0x02800, 8, 10), 0x307u);
      continue;
    }
    ASSERT_EQ(r.Word(0x01000 + off), r.Word(0x02000 + off)) << std::hex << off;
    ASSERT_EQ(r.Word(0x01800 + off), r.Word(0x02800 + off)) << std::hex << off;
  }
  for (uint32_t k : {2u, 3u, 6u, 7u}) {
    uint32_t u = 0x04000 + k * 0x800;
    for (uint32_t off : {0x14u, 0x18u, 0x1Cu, 0x24u, 0x28u, 0x2Cu}) EXPECT_EQ(r.Word(u + off), 0u) << k;
    EXPECT_EQ(r.Word(u + 0x10), 0x05000000u);
  }
  // Input block A's phase and the phase table; input block B's words; the
  // GMS block's defaults; the rectification step table.
  EXPECT_EQ(r.Bits(0x01014, 0, 30), 0x3FFD9697u);
  EXPECT_EQ(r.Bits(0x01018, 0, 30), 0x3FFD9697u);
  EXPECT_EQ(r.Bits(0x010E0 + 4 * 8, 0, 14), 3489u);  // row 8, tap 1
  EXPECT_EQ(r.Word(0x01808), 0x83FF21FFu);
  EXPECT_EQ(r.Word(0x0180C), 0x83FF21FFu);
  EXPECT_EQ(r.Bits(0x15004, 0, 14), 600u);
  EXPECT_EQ(r.Word(0x15020), 0x0190000Au);
  EXPECT_EQ(r.Word(0x15024), 0x012C000Au);
  EXPECT_EQ(r.Bits(0x18004, 24, 5), 28u);
  EXPECT_EQ(r.Bits(0x18004, 0, 5), 16u);
  EXPECT_EQ(r.Word(0x01054), 0x01010004u);
  EXPECT_EQ(r.Word(0x01824), 0x0101000Bu);
  EXPECT_EQ(r.Word(0x01854), 0x01880C52u);  // segment run 1, record 0
  EXPECT_EQ(r.Bits(0x01920, 0, 22), 0x390001u);
  EXPECT_EQ(r.Word(0x091C0), 0x283287FFu);
  EXPECT_EQ(r.Bits(0x16004, 0, 20), 0x1B6A0u);
  EXPECT_EQ(r.Bits(0x1B00C, 0, 6), 0x21u);
  // The prediction and rectification defaults' telling values.
  EXPECT_EQ(r.Word(0x0A048), 0x60806080u);
  EXPECT_EQ(r.Word(0x0A070), 0x60806080u);
  EXPECT_EQ(r.Bits(0x17000, 12, 8), 0xC7u);
  EXPECT_EQ(r.Bits(0x17000, 0, 8), 0xA3u);
  EXPECT_EQ(r.Bits(0x19000, 12, 8), 0x07u);
  EXPECT_EQ(r.Bits(0x19000, 0, 8), 0x23u);
  // The channels' words at the end of the image.
  EXPECT_TRUE(r.Bit(0x1E000, 0));
  EXPECT_EQ(r.Bits(0x1E004, 0, 8), 0x36u);
  EXPECT_TRUE(r.Bit(0x1A0AC, 1));
}

// The camera-pair kernels' box sums and the mode word of both blocks B.
TEST(PresetStage, CameraPairKernelsAndModes) {
  Stage st(12);
  ASSERT_EQ(st.impl->ProduceExtractedPreset(), 0);
  RegView r = st.R();
  for (uint32_t b : {0x01800u, 0x02800u}) {
    EXPECT_EQ(r.Word(b + 0x040), 0x32E41B00u) << std::hex << b;
    EXPECT_EQ(r.Bits(b + 0x034, 16, 16), b == 0x01800 ? 0x3B7u : 0x29Au);
    EXPECT_EQ(r.Bits(b + 0x034, 0, 8), b == 0x01800 ? 0x13u : 0x0Eu);
    for (uint32_t k : {3u, 4u}) {
      uint32_t const base = b + 0x198 + 36 * k;
      EXPECT_EQ(r.Bits(base, 0, 9), 16u) << k;
      EXPECT_EQ(r.Bits(base + 4 * 8, 0, 9), 16u) << k;  // coefficient 24
    }
    EXPECT_EQ(r.Bits(b + 0x198, 0, 9), 9u);  // centre-surround kernel 0, coefficient 0
  }
}

TEST(PresetStage, KernelsOfProjectorPresets) {
  Stage st(0);
  auto before = std::make_unique<glimraRegs_t>(*st.impl->regs);
  // Kernel words keep bits 9, 19 and 31:29.
  RegView r = st.R();
  for (uint32_t off = 0x01998; off <= 0x01A48; off += 4) r.SetWord(off, 0xFFFFFFFF);
  *before = *st.impl->regs;
  ASSERT_EQ(st.impl->ProduceExtractedPreset(), 0);
  for (uint32_t off = 0; off < sizeof(glimraRegs_t); off += 4) {
    if (st.impl->regs->words[off / 4] == before->words[off / 4]) continue;
    bool kernel = (off >= 0x01998 && off <= 0x01A48) || (off >= 0x02998 && off <= 0x02A48);
    bool rg = off == 0x090F8 || off == 0x090FC;
    EXPECT_TRUE(kernel || rg) << std::hex << off;
  }
  // Kernel 0, coefficient 7 (row 1, column 2): -132, in word 2's middle field.
  EXPECT_EQ(r.SignedBits(0x01998 + 8, 10, 9), -132);
  // Kernel 0 row 0: 96, -8, -62 in the first word, bits 9, 19, 31:29 kept.
  uint32_t w = r.Word(0x01998);
  EXPECT_EQ(w & 0x1FF, 96u);
  EXPECT_EQ((w >> 10) & 0x1FF, uint32_t(-8) & 0x1FF);
  EXPECT_EQ((w >> 20) & 0x1FF, uint32_t(-62) & 0x1FF);
  EXPECT_EQ(w & 0xE0080200u, 0xE0080200u);
  EXPECT_TRUE(r.Bit(0x090F8, 8));
  EXPECT_TRUE(r.Bit(0x090FC, 9));
}

// Each field the preset writes, over an image of all zeros and one of all
// ones: the field takes its value and every other bit of its word keeps
// what it held (a word's mask is the bits written).
struct Field {
  uint32_t off, mask, value;
};

TEST(PresetStage, FieldsTakeTheirValuesAndNeighboursKeepTheirs) {
  std::vector<Field> fields = {
      // Control words: bit 7 cleared.
      {0x00074, 0x80, 0}, {0x00078, 0x80, 0}, {0x00080, 0x80, 0}, {0x00084, 0x80, 0}, {0x00088, 0x80, 0},
      {0x0008C, 0x80, 0},
      // Input blocks A: mode and enable, sizes, the fixed fields, phase table row 31.
      {0x01000, 0xE0000001, 0x20000001}, {0x0100C, 0x3FFFFF, 0xEFA7F}, {0x01010, 0xFFFFFF, 0x2FF3FF},
      {0x01024, 0x3FFFFF, 0xEF800}, {0x01028, 0x3FF, 0}, {0x01040, 0xFFFF, 0}, {0x01050, 0xFFFF, 0},
      {0x0102C, 0xFFFFFFFF, 0x01010000}, {0x011E0 + 4 * 31, 0x7FF, 0x7E1}, {0x02000, 0xE0000001, 0x20000001},
      {0x0200C, 0x3FFFFF, 0xEFA7F}, {0x02010, 0xFFFFFF, 0x2FF3FF},
      // Input blocks B: the control words and a closing record.
      {0x01800, 0xFFF3FF07, 0x3FE10702}, {0x02800, 0xFFF3FF07, 0x3FE30702}, {0x01804, 0xFFFF3FFF, 0x99},
      {0x01818, 0x7F7F7F, 0x231E10}, {0x01810, 0x1FFFFFF, 0x1FF81FF}, {0x01814, 0x1FFFFFF, 0x1FF4BFF},
      {0x01820, 0xFFFFFFFF, 0x07FF07FF}, {0x01828, 0xFFFFFFFF, 0x07FF0000}, {0x01848, 0xFFFFFFFF, 0xFF4},
      {0x018B4, 0x7FFF, 0x6228}, {0x01994, 0x7FFF, 0x4986}, {0x02990, 0x3FFFFF, 0x2E0000},
      // RG, DXC and rectification fields.
      {0x09184, 0x000F3F3F, 0x0002050A}, {0x09008, 0xFFFF, 0x0C00}, {0x0900C, 0x7FF, 12},
      {0x16000, 0x3, 0x3}, {0x16038, 0x00FF00FF, 0x00FF0000}, {0x16034, 0, 0}, {0x1603C, 0, 0},
      {0x17000, 0xFF0FF, 0xC70A3}, {0x19000, 0xFF0FF, 0x07023}, {0x17010, 0xFFFFFFFF, 0x01010001},
      {0x19014, 0xFFFFFFFF, 0x01010001},
      // GMS block (0x15030 is not the preset's).
      {0x15000, 0x071F1F3F, 0x0B00}, {0x15004, 0x3FFF, 600}, {0x15008, 0x7FF, 0}, {0x1500C, 0x6F, 0x40},
      {0x15010, 0x800FFFFF, 0}, {0x15014, 0xFFFFFFFF, 0}, {0x15018, 0xFFF, 0}, {0x1501C, 0x3FF, 0},
      {0x15028, 0xFFFFFFFF, 0}, {0x1502C, 0xFFFFFFFF, 0}, {0x15030, 0, 0}, {0x15034, 0xF, 0}, {0x15038, 0x1, 0},
      {0x1503C, 0x1F, 0x1F},
      // Step table, write channels, output block, the last two words.
      {0x18000, 0x011F1F1F, 0x010C0804}, {0x18004, 0x1F1F1F1F, 0x1C181410}, {0x1A0AC, 0x2, 0x2},
      {0x1B00C, 0x3F, 0x21}, {0x1B018, 0x2, 0x2}, {0x1B01C, 0x2201FF7C, 0x2201FF7C}, {0x1B020, 0x1, 0x1},
      {0x1B02C, 0x3F, 0x10}, {0x1B034, 0x1, 0x1}, {0x1B038, 0xFFFFFFFF, 0}, {0x1B03C, 0xFFFFFFFF, 0},
      {0x1E000, 0x1, 0x1}, {0x1E004, 0xFF, 0x36},
  };
  // Unit blocks: +0x000 bits 31:8 and bit 0 cleared, bits 7:1 kept.
  for (uint32_t k = 0; k < 10; ++k) fields.push_back({0x04000 + k * 0x800, 0xFFFFFF01, 0});
  auto regs = std::make_unique<glimraRegs_t>();
  for (uint32_t background : {0u, 0xFFFFFFFFu}) {
    for (auto& w : regs->words) w = background;
    PresetTreslo(regs.get());
    RegView r(regs.get());
    for (Field const& f : fields) {
      EXPECT_EQ(r.Word(f.off), (background & ~f.mask) | f.value)
          << std::hex << "word 0x" << f.off << " over 0x" << background;
    }
  }
}

// Every value of the preset's tables as the engine reads them back: the
// 32-phase table of both input blocks A, the segment tables' given records
// of both blocks B, the unit blocks' words, the DXC defaults' fields, and
// both kernel sets in both blocks B (coefficient n of kernel k in word n / 3
// of base + 0x198 + 36k, bits 8:0, 18:10 or 28:20).
TEST(PresetStage, EveryTableValueReadsBack) {
  static int16_t const phases[32][4] = {
      {0, 4096, 0, 0},          {-87, 4074, 113, -4},     {-136, 4036, 207, -12},   {-178, 3982, 314, -22},
      {-196, 3948, 372, -28},   {-241, 3825, 563, -50},   {-264, 3725, 703, -67},   {-281, 3613, 851, -86},
      {-293, 3489, 1007, -106}, {-301, 3354, 1169, -127}, {-303, 3211, 1337, -148}, {-302, 3059, 1509, -169},
      {-300, 2980, 1596, -180}, {-289, 2735, 1861, -211}, {-278, 2565, 2038, -230}, {-264, 2392, 2216, -248},
      {-248, 2216, 2392, -264}, {-230, 2038, 2565, -278}, {-211, 1861, 2735, -289}, {-190, 1684, 2900, -297},
      {-180, 1596, 2980, -300}, {-148, 1337, 3211, -303}, {-127, 1169, 3354, -301}, {-106, 1007, 3489, -293},
      {-86, 851, 3613, -281},   {-67, 703, 3725, -264},   {-50, 563, 3825, -241},   {-35, 433, 3911, -213},
      {-28, 372, 3948, -196},   {-12, 207, 4036, -136},   {-4, 113, 4074, -87},     {0, 34, 4094, -31},
  };
  static int16_t const projector[5][5][5] = {
      {{96, -8, -62, -8, 96}, {96, -56, -132, -56, 96}, {96, -72, -160, -72, 96}, {96, -56, -132, -56, 96},
       {96, -8, -62, -8, 96}},
      {{96, 68, 0, -68, -96}, {68, 48, 0, -48, -68}, {0, 0, 0, 0, 0}, {-68, -48, 0, 48, 68}, {-96, -68, 0, 68, 96}},
      {{96, 96, 96, 96, 96}, {-8, -56, -72, -56, -8}, {-62, -132, -160, -132, -62}, {-8, -56, -72, -56, -8},
       {96, 96, 96, 96, 96}},
      {{192, 192, 160, 68, 0}, {192, 192, 112, 0, -68}, {160, 112, 0, -112, -160}, {68, 0, -112, -192, -192},
       {0, -68, -160, -192, -192}},
      {{0, 68, 160, 192, 192}, {-68, 0, 112, 192, 192}, {-160, -112, 0, 112, 160}, {-192, -192, -112, 0, 68},
       {-192, -192, -160, -68, 0}},
  };
  static int16_t const centreSurround[2][5][5] = {
      {{9, 4, 2, 4, 9}, {4, -5, -10, -5, 4}, {2, -10, -16, -10, 2}, {4, -5, -10, -5, 4}, {9, 4, 2, 4, 9}},
      {{146, 67, 26, 67, 146},
       {67, -85, -159, -85, 67},
       {26, -159, -248, -159, 26},
       {67, -85, -159, -85, 67},
       {146, 67, 26, 67, 146}},
  };
  auto coefficient = [](RegView const& r, uint32_t blockB, uint32_t k, uint32_t n) {
    static unsigned const lo[3] = {0, 10, 20};
    return r.SignedBits(blockB + 0x198 + 36 * k + 4 * (n / 3), lo[n % 3], 9);
  };
  Stage projectorStage(0);
  RegView r = projectorStage.R();
  for (uint32_t a : {0x01000u, 0x02000u}) {
    for (uint32_t i = 0; i < 32; ++i) {
      EXPECT_EQ(r.SignedBits(a + 0x060 + 4 * i, 0, 11), phases[i][0]) << std::hex << a << std::dec << " row " << i;
      EXPECT_EQ(r.SignedBits(a + 0x0E0 + 4 * i, 0, 14), phases[i][1]) << std::hex << a << std::dec << " row " << i;
      EXPECT_EQ(r.SignedBits(a + 0x160 + 4 * i, 0, 14), phases[i][2]) << std::hex << a << std::dec << " row " << i;
      EXPECT_EQ(r.SignedBits(a + 0x1E0 + 4 * i, 0, 11), phases[i][3]) << std::hex << a << std::dec << " row " << i;
    }
  }
  // The segment tables' given records: {offset, bits 21:0, second word, third word}.
  struct { uint32_t off, breakpoint, word1, word2; } const records[] = {
      {0x050, 0x90000, 0x01880C52, 0x31},    {0x0A4, 0x140000, 0x03FB0C75, 0x78F9},
      {0x0C0, 0x110000, 0x1294506A, 0x51ED}, {0x130, 0xA0000, 0x01CB0BEC, 0xCD},
  };
  struct { uint32_t off, breakpoint, word1, word2, word3; } const closing[] = {
      {0x0B0, 0x2E0000, 0x6228, 0x741A, 0}, {0x120, 0x390001, 0x51A6, 0x8F2, 0}};
  for (uint32_t b : {0x01800u, 0x02800u}) {
    for (auto const& x : records) {
      EXPECT_EQ(r.Bits(b + x.off, 0, 22), x.breakpoint) << std::hex << b + x.off;
      EXPECT_EQ(r.Word(b + x.off + 4), x.word1) << std::hex << b + x.off;
      EXPECT_EQ(r.Word(b + x.off + 8), x.word2) << std::hex << b + x.off;
    }
    for (auto const& x : closing) {
      EXPECT_EQ(r.Bits(b + x.off, 0, 22), x.breakpoint) << std::hex << b + x.off;
      EXPECT_EQ(r.Bits(b + x.off + 4, 0, 15), x.word1) << std::hex << b + x.off;
      EXPECT_EQ(r.Word(b + x.off + 8), x.word2) << std::hex << b + x.off;
      EXPECT_EQ(r.Word(b + x.off + 12), x.word3) << std::hex << b + x.off;
    }
    EXPECT_EQ(r.Bits(b + 0x190, 0, 22), 0x2E0000u);
    EXPECT_EQ(r.Bits(b + 0x194, 0, 15), 0x4986u);
    for (uint32_t run : {0x050u, 0x0C0u, 0x130u}) {
      for (uint32_t i = 1; i < 8; ++i)
        EXPECT_GT(r.Bits(b + run + 12 * i, 0, 22), r.Bits(b + run + 12 * (i - 1), 0, 22)) << std::hex << run;
    }
  }
  // Unit blocks: four filter words in 0, 1, 4, 5, 8 and 9, one in the others.
  for (uint32_t k = 0; k < 10; ++k) {
    uint32_t const u = 0x04000 + k * 0x800;
    bool const four = !(k == 2 || k == 3 || k == 6 || k == 7);
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(r.Word(u + 0x10 + 4 * i), i == 0 || four ? 0x05000000u : 0u) << k << " " << i;
      EXPECT_EQ(r.Word(u + 0x20 + 4 * i), i == 0 || four ? 0x03FF0000u : 0u) << k << " " << i;
    }
    for (uint32_t off = 0x30; off <= 0x4C; off += 4) EXPECT_EQ(r.Word(u + off), 0u) << k << std::hex << " " << off;
  }
  // The DXC defaults, each in its field's width.
  struct { uint32_t off; unsigned width; uint32_t value; } const dxc[] = {
      {0x16004, 20, 0x1B6A0},    {0x16008, 20, 0x1CFA4},    {0x1600C, 20, 0x1C06D},    {0x16010, 20, 0x1CFA4},
      {0x16014, 24, 0x40000},    {0x16018, 21, 0},          {0x1601C, 25, 0},          {0x16020, 21, 0xD864},
      {0x16024, 19, 0xAD},       {0x16028, 19, 0},          {0x1602C, 16, 0},          {0x16030, 24, 0x8000},
      {0x16040, 26, 0x3FFFDE},   {0x16044, 26, 0x368F},     {0x16048, 27, 0x7F5AC3},   {0x1604C, 31, 0x1FFFD4BC},
      {0x16050, 31, 0x1FFFFFDB}, {0x16054, 23, 0x3FFFF5},   {0x16058, 26, 0x3FFFDE},   {0x1605C, 26, 0x368F},
      {0x16060, 27, 0x7E0},      {0x16064, 26, 0xFFC971},   {0x16068, 26, 0x3FFFE9},   {0x1606C, 27, 0},
      {0x16070, 31, 0x1FFFD4BC}, {0x16074, 31, 0x1FFFFFDB}, {0x16078, 23, 0x3FFFF5},
  };
  for (auto const& f : dxc) EXPECT_EQ(r.Bits(f.off, 0, f.width), f.value) << std::hex << f.off;
  // The projector kernels, then the camera-pair kernels: two centre-surround
  // kernels (the second twice) and two box sums of 16.
  ASSERT_EQ(projectorStage.impl->ProduceExtractedPreset(), 0);
  Stage pairStage(12);
  ASSERT_EQ(pairStage.impl->ProduceExtractedPreset(), 0);
  RegView pr = pairStage.R();
  for (uint32_t b : {0x01800u, 0x02800u}) {
    for (uint32_t k = 0; k < 5; ++k) {
      for (uint32_t n = 0; n < 25; ++n) {
        int32_t const pair = k == 0 ? centreSurround[0][n / 5][n % 5] : k <= 2 ? centreSurround[1][n / 5][n % 5] : 16;
        EXPECT_EQ(coefficient(r, b, k, n), projector[k][n / 5][n % 5]) << std::hex << b << std::dec << " " << k << " " << n;
        EXPECT_EQ(coefficient(pr, b, k, n), pair) << std::hex << b << std::dec << " " << k << " " << n;
      }
    }
  }
}

// The camera-pair mode fields of both blocks B, over words of all zeros
// and all ones: each field its value, the bits around it kept.
TEST(PresetStage, CameraPairModeFieldsKeepTheirNeighbours) {
  for (uint32_t background : {0u, 0xFFFFFFFFu}) {
    Stage st(12);
    RegView r = st.R();
    for (uint32_t b : {0x01800u, 0x02800u}) {
      for (uint32_t off = 0; off <= 0x48; off += 4) r.SetWord(b + off, background);
    }
    ASSERT_EQ(st.impl->ProduceExtractedPreset(), 0);
    for (uint32_t i = 0; i < 2; ++i) {
      uint32_t const b = 0x01800 + i * 0x1000;
      Field const fields[] = {
          {b + 0x000, 0xFFF3BF07, i == 0 ? 0xFFF00004u : 0xFFF20004u},
          {b + 0x024, 0xFFFF0000, 0x01010000},
          {b + 0x030, 0x71, 0},
          {b + 0x034, 0xFFFF00FF, i == 0 ? 0x03B70013u : 0x029A000Eu},
          {b + 0x038, 0x7FFF7FFF, 0x085C042E},
          {b + 0x03C, 0x7FFF, 0xC8A},
          {b + 0x040, 0xFFFFFFFF, 0x32E41B00},
          {b + 0x044, 0x3, 0},
          {b + 0x048, 0, 0},
      };
      for (Field const& f : fields) {
        EXPECT_EQ(r.Word(f.off), (background & ~f.mask) | f.value)
            << std::hex << "word 0x" << f.off << " over 0x" << background;
      }
    }
  }
}

TEST(BaseStage, ScalesPhasesAndFilters) {
  {
    Stage st(0);  // s 1.0, phase offset 0
    // The resamplers' fixed words are the stage's to write, whatever was there.
    struct { uint32_t off, word; } const fixed[] = {{0x0102C, 0x01010000}, {0x01030, 0x01010000},
                                                    {0x0202C, 0x01010000}, {0x02030, 0x01010000},
                                                    {0x01054, 0x01010004}, {0x02054, 0x01010004}};
    for (auto const& f : fixed) st.R().SetWord(f.off, 0);
    ASSERT_EQ(st.impl->ProduceBaseConfig(), 0);
    RegView r = st.R();
    for (auto const& f : fixed) EXPECT_EQ(r.Word(f.off), f.word) << std::hex << f.off;
    EXPECT_EQ(r.Bits(0x01000, 29, 3), 2u);
    EXPECT_EQ(st.impl->usedWidth, 640u);
    EXPECT_EQ(r.Bits(0x01014, 0, 30), 0x3FFE0000u);
    EXPECT_EQ(r.Bits(0x0101C, 0, 18), 0x20000u);
    // resampleScale 1.0: 16384 only in the middle half-words.
    for (uint32_t base : {0x01034u, 0x01044u, 0x02034u, 0x02044u}) {
      for (uint32_t j = 0; j < 7; ++j) EXPECT_EQ(r.Half(base + 2 * j), j == 3 ? 16384 : 0);
    }
  }
  {
    Stage st(2);  // s 0.8
    pde::SetField<double>(st.config, cfg::kPhaseOffset, 0.25);
    ASSERT_EQ(st.impl->ProduceBaseConfig(), 0);
    RegView r = st.R();
    EXPECT_EQ(r.Bits(0x0101C, 0, 18), 0x28000u);
    EXPECT_EQ(r.SignedBits(0x01014, 0, 30), int32_t(std::round((0.625 - 1.5 + 1.25 * 0.25) * 131072)));
    EXPECT_EQ(r.SignedBits(0x02014, 0, 30), -114688);  // input 1 ignores the phase offset
    EXPECT_EQ(st.impl->usedWidth, 512u);
    // σ = 0.8: 0, -629, 2202, 13107, 2202, -629, 0.
    int16_t const taps[7] = {0, -629, 2202, 13107, 2202, -629, 0};
    for (uint32_t j = 0; j < 7; ++j) EXPECT_EQ(int16_t(r.Half(0x01034 + 2 * j)), taps[j]) << j;
  }
  {
    Stage st(12);  // camera pair: the 32-phase table
    ASSERT_EQ(st.impl->ProduceBaseConfig(), 0);
    RegView r = st.R();
    struct { uint32_t i; int a, b, c, d; } const rows[] = {
        {0, 0, 4096, 0, 0}, {8, -288, 3552, 928, -96}, {16, -256, 2304, 2304, -256}};
    for (auto const& row : rows) {
      EXPECT_EQ(r.SignedBits(0x01060 + 4 * row.i, 0, 11), row.a);
      EXPECT_EQ(r.SignedBits(0x010E0 + 4 * row.i, 0, 14), row.b);
      EXPECT_EQ(r.SignedBits(0x01160 + 4 * row.i, 0, 14), row.c);
      EXPECT_EQ(r.SignedBits(0x011E0 + 4 * row.i, 0, 11), row.d);
    }
    EXPECT_EQ(r.Bits(0x02000, 29, 3), 5u);
    // Both of input 0's 7-tap sets hold the fixed low-pass.
    uint16_t const lowPass[7] = {72, 885, 3965, 6539, 3965, 885, 72};
    for (uint32_t j = 0; j < 7; ++j) {
      EXPECT_EQ(r.Half(0x01034 + 2 * j), lowPass[j]) << j;
      EXPECT_EQ(r.Half(0x01044 + 2 * j), lowPass[j]) << j;
    }
  }
  {
    // Input blocks B: the half-words at +0x826 are the stage's, whatever
    // was there.
    Stage st(0);
    st.R().SetWord(0x01824, 0);
    st.R().SetWord(0x02824, 0);
    ASSERT_EQ(st.impl->ProduceBaseConfig(), 0);
    EXPECT_EQ(st.R().Half(0x01826), 0x0101u);
    EXPECT_EQ(st.R().Half(0x02826), 0x0101u);
  }
}

// The sizes, single bits and enables of the input stage: the kept bits
// around each field, the swapped source model, the rectification blocks'
// bit 21 only when the RG word is cleared, the output block's bits, and the
// camera pair's full-size input 0.
TEST(BaseStage, SizesBitsAndEnables) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    Stage st(2);  // s 0.8: mode 1, the working size used
    st.config.bytes[cfg::kSwapped] = swapped ? 1 : 0;
    st.config.bytes[cfg::kPsbOn] = 0;
    RegView w = st.R();
    for (uint32_t a : {0x01000u, 0x02000u}) {
      w.SetWord(a + 0x010, 0xA5FFFFFF);
      w.SetWord(a + 0x024, 0xFFFFFFFF);
    }
    w.SetWord(0x1B02C, 0xFFFFFFFF);
    w.SetWord(0x1B00C, 0xFFFFFFFF);
    w.SetBit(0x17000, 21, false);
    w.SetBit(0x19000, 21, false);
    ASSERT_EQ(st.impl->ProduceBaseConfig(), 0);
    RegView r = st.R();
    CamParams const& z = swapped ? st.impl->cam1 : st.impl->cam0;
    ASSERT_NE(z.width, z.fullWidth);
    ASSERT_NE(z.height, z.fullHeight);
    EXPECT_EQ(st.impl->usedWidth, z.width);
    EXPECT_EQ(st.impl->usedHeight, z.height);
    EXPECT_EQ(r.Bits(0x01000, 29, 3), 1u);
    for (uint32_t a : {0x01000u, 0x02000u}) {
      EXPECT_EQ(r.Bits(a + 0x00C, 0, 11), z.fullWidth - 1) << std::hex << a;
      EXPECT_EQ(r.Bits(a + 0x00C, 11, 11), z.fullHeight - 1) << std::hex << a;
      EXPECT_EQ(r.Word(a + 0x010), 0xA5000000u | (z.width - 1) | ((z.height - 1) << 12)) << std::hex << a;
      EXPECT_EQ(r.Word(a + 0x024), 0xFFC00000u | ((z.fullHeight - 1) << 11)) << std::hex << a;
      EXPECT_TRUE(r.Bit(a, 0)) << std::hex << a;
    }
    EXPECT_EQ(r.Bits(0x02000, 29, 3), 2u);
    // The RG word keeps the preset's 0x0C00: bit 21 stays as it was.
    EXPECT_FALSE(r.Bit(0x17000, 21));
    EXPECT_FALSE(r.Bit(0x19000, 21));
    EXPECT_EQ(r.Word(0x1B02C), 0xFFFFFFD5u);
    EXPECT_EQ(r.Word(0x1B00C), 0xFFFFFFFFu);  // the PSB off
    for (uint32_t k = 0; k < 10; ++k) {
      uint32_t u = 0x04000 + k * 0x800;
      for (uint32_t off : {0x12u, 0x16u, 0x1Au, 0x1Eu}) ASSERT_EQ(r.Half(u + off), z.width - 1) << k;
      for (uint32_t off : {0x22u, 0x26u, 0x2Au, 0x2Eu}) ASSERT_EQ(r.Half(u + off), z.height - 1) << k;
    }
  }
  {
    // A cleared RG word sets bit 21 of both rectification blocks; the PSB
    // clears the output word's bits 1:0.
    Stage st(0);
    st.config.bytes[cfg::kPsbOn] = 1;
    st.R().SetBits(0x09008, 0, 16, 0);
    st.R().SetBit(0x17000, 21, false);
    st.R().SetBit(0x19000, 21, false);
    st.R().SetWord(0x1B00C, 0xFFFFFFFF);
    ASSERT_EQ(st.impl->ProduceBaseConfig(), 0);
    EXPECT_TRUE(st.R().Bit(0x17000, 21));
    EXPECT_TRUE(st.R().Bit(0x19000, 21));
    EXPECT_EQ(st.R().Word(0x1B00C), 0xFFFFFFFCu);
  }
  {
    // The camera pair: input 0 reads camera 1's full image, off until the
    // pair's chain enables it, with its own phase and step.
    Stage st(12);
    st.R().SetWord(0x01024, 0xFFFFFFFF);
    ASSERT_EQ(st.impl->ProduceBaseConfig(), 0);
    RegView r = st.R();
    CamParams const& c1 = st.impl->cam1;
    double const sg = st.impl->shiftParams.resampleScale;
    ASSERT_NE(sg, 1.0);
    EXPECT_EQ(r.Bits(0x01000, 29, 3), 1u);
    EXPECT_FALSE(r.Bit(0x01000, 0));
    EXPECT_EQ(r.Bits(0x0100C, 0, 11), c1.fullWidth - 1);
    EXPECT_EQ(r.Bits(0x0100C, 11, 11), c1.fullHeight - 1);
    EXPECT_EQ(r.Word(0x01024), 0xFFC00000u | ((c1.fullHeight - 1) << 11));  // bits 10:0 as cleared before
    EXPECT_EQ(r.Bits(0x01010, 0, 12), uint32_t(std::ceil(sg * c1.fullWidth / 8) * 8 - 1));
    EXPECT_EQ(r.Bits(0x01010, 12, 12), uint32_t(std::ceil(sg * c1.fullHeight / 8) * 8 - 1));
    int32_t const phase = int32_t(std::round((1 / (2 * sg) - 1.5) * 131072));
    uint32_t const step = uint32_t(std::round(131072 / sg));
    for (uint32_t off : {0x01014u, 0x01018u}) EXPECT_EQ(r.SignedBits(off, 0, 30), phase) << std::hex << off;
    for (uint32_t off : {0x0101Cu, 0x01020u}) EXPECT_EQ(r.Bits(off, 0, 18), step) << std::hex << off;
    EXPECT_TRUE(r.Bit(0x02000, 0));
  }
}

TEST(PredictionStage, ConfiguredWindowAndPredictionOff) {
  Stage st(0);
  st.config.bytes[cfg::kPredictionOn] = 0;
  auto before = std::make_unique<glimraRegs_t>(*st.impl->regs);
  ASSERT_EQ(st.impl->ProducePredictionConfig(), 0);
  RegView r = st.R();
  for (uint32_t off = 0x0A000; off < 0x0A500; off += 4) {
    ASSERT_EQ(st.impl->regs->words[off / 4], before->words[off / 4]) << std::hex << off;
  }
  EXPECT_EQ(r.Bits(0x0911C, 27, 2), 0u);
  EXPECT_FALSE(r.Bit(0x090A0, 19));
  EXPECT_EQ(r.Word(0x090D0) & 0x01FF01FF, Pair(12, 412));
  EXPECT_EQ(r.Bits(0x0900C, 0, 11), 32u);

  Stage on(0);
  ASSERT_EQ(on.impl->ProducePredictionConfig(), 0);
  RegView p = on.R();
  EXPECT_EQ(p.Bits(0x0911C, 27, 2), 3u);
  // The radial tables' limits, +-2000 in 13-bit fields.
  for (uint32_t off : {0x0A10Cu, 0x0A11Cu, 0x0A12Cu}) {
    EXPECT_EQ(p.SignedBits(off, 0, 13), 2000) << std::hex << off;
    EXPECT_EQ(p.SignedBits(off, 16, 13), 2000) << std::hex << off;
    EXPECT_EQ(p.SignedBits(off + 4, 0, 13), -2000) << std::hex << off;
  }
  EXPECT_TRUE(p.Bit(0x090A0, 19));
  // Normalised homographies: [8] is 1.0 in 22 fraction bits.
  EXPECT_EQ(p.Bits(0x0A098, 0, 24), 1u << 22);
  EXPECT_EQ(p.Bits(0x0A0BC, 0, 24), 1u << 22);
  EXPECT_EQ(p.Word(0x0A0C0), p.Word(0x0A0E4));  // the line matrix twice
  // Neighbour limits: -T(0x028) = 5, T(0x034) = -6 → 6 in bits 16-19.
  EXPECT_EQ(p.Bits(0x0A010, 0, 8), 5u);
  EXPECT_EQ(p.Bits(0x0A010, 16, 4), 6u);
  EXPECT_EQ(int8_t(p.Byte(0x0A04C)), -20);
  EXPECT_EQ(p.Byte(0x0A048), (640 - 1) / 8);
}

// The neighbour window's centre field and the two prediction offsets from
// the configuration's own values.
TEST(PredictionStage, NeighbourFieldsAndOffsetsFromTheConfiguration) {
  Stage st(0);
  pde::SetField<int16_t>(st.config, 0x02E, 7);         // the centre's T(0x02E)
  pde::SetField<double>(st.config, cfg::kPredOffset0, 0.5);   // -16 x 0.5
  pde::SetField<double>(st.config, cfg::kPredOffset1, 0.25);  // 16 x 0.25
  ASSERT_EQ(st.impl->ProducePredictionConfig(), 0);
  RegView r = st.R();
  EXPECT_EQ(r.Bits(0x0A010, 8, 8), 7u);
  EXPECT_EQ(r.Byte(0x0A074), 0xF8);
  EXPECT_EQ(r.Byte(0x0A075), 4);
}

// The RG block's vertical search range rounds ymax up to a multiple of 4.
TEST(PredictionStage, TheVerticalRangeRoundsToFour) {
  Stage st(0);
  pde::SetField<double>(st.config, cfg::kWinYmax, 33.0);
  ASSERT_EQ(st.impl->ProducePredictionConfig(), 0);
  EXPECT_EQ(st.R().Bits(0x0900C, 0, 11), 36u);
}

TEST(PredictionStage, CameraPairShiftsFollowTheWindow) {
  // The computed window of a camera pair: s1 = 4 floor((xmin - 10) / 4),
  // s2 kept while ymax is 127 or less.
  Stage st(12);
  ASSERT_EQ(st.impl->ProducePredictionConfig(), 0);
  ShiftParams const& sp = st.impl->shiftParams;
  RegView r = st.R();
  int32_t xmin = r.SignedBits(0x090D0, 0, 9) + sp.firstShift;
  EXPECT_EQ(sp.firstShift % 4, 0);
  EXPECT_LE(sp.firstShift, xmin - 10);
  EXPECT_GT(sp.firstShift, xmin - 15);
  EXPECT_EQ(sp.secondShift, 0);
  EXPECT_LE(int8_t(r.Byte(0x090DA)), 127);
  // A margin that puts ymax at exactly 127 keeps s2.
  {
    int16_t const my = pde::Field<int16_t>(st.config, cfg::kMarginY);
    Stage edge(12);
    pde::SetField<int16_t>(edge.config, cfg::kMarginY, int16_t(my + 127 - int8_t(r.Byte(0x090DA))));
    ASSERT_EQ(edge.impl->ProducePredictionConfig(), 0);
    EXPECT_EQ(int8_t(edge.R().Byte(0x090DA)), 127);
    EXPECT_EQ(edge.impl->shiftParams.secondShift, 0);
  }
  // A vertical margin of 200 takes ymax above 127: s2 becomes ymin, so the
  // window's low byte reads 0.
  Stage tall(12);
  pde::SetField<int16_t>(tall.config, cfg::kMarginY, 200);
  ASSERT_EQ(tall.impl->ProducePredictionConfig(), 0);
  EXPECT_LT(tall.impl->shiftParams.secondShift, -150);
  EXPECT_EQ(tall.R().Byte(0x090D8), 0);
  // Both shifts reach 0x090CC: s1 in bits 0-11, s2 in bits 16-26.
  RegView t = tall.R();
  EXPECT_EQ(t.SignedBits(0x090CC, 0, 12), tall.impl->shiftParams.firstShift);
  EXPECT_EQ(t.SignedBits(0x090CC, 16, 11), tall.impl->shiftParams.secondShift);
  EXPECT_EQ(t.Bits(0x090CC, 12, 4), 0u);
}

TEST(RgStage, LaneMaskModesAndRamps) {
  yomble::testing::CaptureLogger();
  struct { uint8_t n; uint16_t edge, middle; } const rows[] = {{16, 0xFFFF, 0xFFFF}, {8, 0, 0x0FF0}, {15, 0x7FFF, 0x7FFF},
                                                               {20, 0xFFFF, 0xFFFF}};
  for (auto const& row : rows) {
    Stage st(0);
    st.config.bytes[cfg::kBlockSize] = row.n;
    yomble::testing::Clear();
    ASSERT_EQ(st.impl->ProduceRgConfig(), 0);
    RegView r = st.R();
    EXPECT_EQ(r.Half(0x09280), row.edge) << int(row.n);
    EXPECT_EQ(r.Half(0x09280 + 2 * 7), row.middle) << int(row.n);
    EXPECT_EQ(r.Half(0x09280 + 2 * 15), row.edge) << int(row.n);
    bool warned = yomble::testing::Snapshot().find("WRN:") != std::string::npos;
    EXPECT_EQ(warned, row.n > 16);
  }
  Stage st(0);
  ASSERT_EQ(st.impl->ProduceRgConfig(), 0);
  RegView r = st.R();
  for (uint32_t k = 0; k < 16; ++k) {
    for (uint32_t base : {0x09300u, 0x09340u, 0x09380u, 0x093C0u}) {
      ASSERT_EQ(r.Bits(base + 4 * k, 0, 14), (2 * k + 1) * 256) << k;
    }
  }
  EXPECT_EQ(r.Word(0x09058), 0x015A0003u);
  EXPECT_EQ(r.Bits(0x09198, 0, 9), 200u);
  Stage swapped(9);
  ASSERT_EQ(swapped.impl->ProduceRgConfig(), 0);
  EXPECT_EQ(swapped.R().Word(0x09058), 0x015802ABu);
  EXPECT_TRUE(swapped.R().Bit(0x090A0, 20));
}

// The grid of a 640 x 480 working camera, and the mode words and the
// threshold each preset takes (the camera pair's row first).
TEST(RgStage, GridModesAndThresholdsByPreset) {
  struct Case {
    unsigned preset;
    bool pair;
    uint32_t m58, m5C, m60, m64;
    uint8_t m68;
    uint32_t threshold;
  } const cases[] = {
      {0, false, 0x015A0003, 0x01960166, 598, 0, 0x59, 200},
      {1, false, 0x01580003, 0x01940164, 596, 0, 0x59, 160},
      {2, false, 0x015A0003, 0x01960166, 598, 0, 0x59, 200},
      {4, false, 0x01580003, 0x01940164, 596, 0, 0x59, 160},
      {8, false, 0x01580003, 0x01940164, 596, 0, 0x59, 160},
      {0, true, 0x002E000B, 0x01500068, 0x29000540, 0xE000B800, 0x45, 200},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << (c.pair ? " pair" : ""));
    Stage st(c.preset);
    st.config.bytes[cfg::kCameraPair] = c.pair ? 1 : 0;
    st.impl->cam0.width = 640;
    st.impl->cam0.height = 480;
    RegView r = st.R();
    r.SetWord(0x090AC, 0);
    ASSERT_EQ(st.impl->ProduceRgConfig(), 0);
    EXPECT_EQ(r.Bits(0x090B8, 0, 10), 319u);
    EXPECT_EQ(r.Bits(0x090B8, 16, 10), 239u);
    EXPECT_EQ(r.Bits(0x09040, 24, 7), 38u);
    EXPECT_EQ(r.Bits(0x09040, 8, 7), 28u);
    EXPECT_EQ(r.Bits(0x090B0, 16, 10), 312u);
    EXPECT_EQ(r.Bits(0x090B4, 16, 10), 232u);
    EXPECT_EQ(r.Word(0x09058), c.m58);
    EXPECT_EQ(r.Word(0x0905C), c.m5C);
    EXPECT_EQ(r.Word(0x09060), c.m60);
    EXPECT_EQ(r.Word(0x09064), c.m64);
    EXPECT_EQ(r.Byte(0x09068), c.m68);
    EXPECT_EQ(r.Bits(0x09198, 0, 9), c.threshold);
    if (c.pair) {
      EXPECT_EQ(r.Half(0x09008), 0x0D6Bu);
      EXPECT_EQ(r.Word(0x090AC), 0x0A0F7801u);  // bits 1-7 kept (0)
      EXPECT_TRUE(r.Bit(0x090A0, 16));
      EXPECT_TRUE(r.Bit(0x090A0, 20));
    }
  }
}

// Camera 1's column window, cropped by the scale and the margins or taken
// whole; the second ramp; the threshold words; the camera pair's last bits.
TEST(RgStage, ColumnWindowSecondRampThresholdWordsAndPairBits) {
  auto put = [](PCEDepthConfig& c, uint32_t off, auto v) { std::memcpy(&c.bytes[off], &v, sizeof v); };
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole width" : "cropped");
    Stage st(0);
    st.config.bytes[cfg::kRgFullWidth] = whole ? 1 : 0;
    put(st.config, cfg::kScale, 0.75);
    put(st.config, cfg::kRgThreshold, 0x12345678u);
    st.impl->cam1.width = 500;
    st.impl->cam1.height = 300;
    st.impl->cam1.fullWidth = 640;
    st.impl->marginLeft = 21;
    st.impl->marginRight = 30;
    ASSERT_EQ(st.impl->ProduceRgConfig(), 0);
    RegView r = st.R();
    // 0.75 x (640 - 30 - 1) = 456.75 up to 457; 0.75 x 21 = 15.75 down to 15.
    EXPECT_EQ(r.Bits(0x090C0, 16, 11), whole ? 499u : 457u);
    EXPECT_EQ(r.Bits(0x090C0, 0, 11), whole ? 0u : 15u);
    EXPECT_EQ(r.Bits(0x090C4, 16, 11), 299u);
    EXPECT_EQ(r.Bits(0x09194, 0, 16), 0xFFFFu);
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(r.Word(0x091C0 + 4 * k), 0x12345678u) << k;
    EXPECT_EQ(r.Bits(0x090EC, 16, 16), 1u);
  }

  Stage st(0);
  st.config.bytes[cfg::kRampSelect] = 1;
  st.config.bytes[cfg::kCameraPair] = 1;
  ASSERT_EQ(st.impl->ProduceRgConfig(), 0);
  RegView r = st.R();
  static constexpr uint32_t kRampB[16] = {130,  403,  694,  1006, 1340, 1700, 2088, 2508,
                                          2963, 3459, 4001, 4596, 5251, 5978, 6788, 7696};
  for (uint32_t k = 0; k < 16; ++k) {
    for (uint32_t base : {0x09300u, 0x09340u, 0x09380u, 0x093C0u}) EXPECT_EQ(r.Bits(base + 4 * k, 0, 14), kRampB[k]) << k;
  }
  EXPECT_TRUE(r.Bit(0x090A4, 28));
  EXPECT_TRUE(r.Bit(0x1B024, 2));
  EXPECT_TRUE(r.Bit(0x1B028, 2));
  EXPECT_EQ(r.Bits(0x1B02C, 4, 2), 1u);
  EXPECT_FALSE(r.Bit(0x09130, 8));
}

TEST(GmsStage, WindowsOfPresetThirteen) {
  Stage st(13);
  ASSERT_EQ(st.impl->cam0.width, 368u);
  ASSERT_EQ(st.impl->ProduceGmsConfig(), 0);
  RegView r = st.R();
  EXPECT_EQ(r.Word(0x15020), Pair(5, 179));
  EXPECT_EQ(r.Word(0x15024), Pair(5, 315));
  EXPECT_EQ(r.Word(0x15028), Pair(5, 179));
  EXPECT_EQ(r.Word(0x1502C), Pair(5, 315));
  EXPECT_EQ(r.Bits(0x15000, 8, 5), 7u);
  EXPECT_EQ(r.Bits(0x15000, 16, 5), 5u);
  EXPECT_EQ(r.Bits(0x15000, 24, 3), 4u);
}

// The block's fixed fields, written over whatever the preset left; the
// other presets' windows come from the configuration.
TEST(GmsStage, FixedFieldsAndConfiguredWindows) {
  Stage st(0);
  RegView r = st.R();
  for (uint32_t off = 0x15000; off < 0x15030; off += 4) r.SetWord(off, 0);
  ASSERT_EQ(st.impl->ProduceGmsConfig(), 0);
  EXPECT_EQ(r.Bits(0x15000, 0, 6), 0x3Fu);
  EXPECT_EQ(r.Bits(0x15000, 24, 3), 4u);
  EXPECT_EQ(r.Bits(0x15004, 0, 14), 1u);
  EXPECT_EQ(r.Bits(0x1500C, 5, 2), 2u);
  EXPECT_EQ(r.Bits(0x1501C, 0, 10), 1u);
  EXPECT_EQ(r.Word(0x15020), Pair(10, 542));
  EXPECT_EQ(r.Word(0x15024), Pair(10, 646));
  EXPECT_EQ(r.Word(0x15028), Pair(10, 542));
  EXPECT_EQ(r.Word(0x1502C), Pair(10, 646));
}

TEST(DmaStage, PackingOfReadChannelOne) {
  struct { uint32_t wx; uint32_t width, stride; } const rows[] = {{512, 128, 4}, {552, 2208, 69}};
  for (auto const& row : rows) {
    Stage st(0);
    st.impl->cam1.width = row.wx;
    st.impl->cam1.height = 480;
    ASSERT_EQ(st.impl->ProduceDmaConfig(), 0);
    RegView r = st.R();
    EXPECT_EQ(r.Bits(0x1E084, 0, 14), row.width) << row.wx;
    EXPECT_EQ(r.Bits(0x1E07C, 6, 24), row.stride) << row.wx;
    uint32_t g = row.wx == 512 ? 1 : 16;
    EXPECT_EQ(r.Bits(0x1E084, 16, 14), 480 / g) << row.wx;
  }
}

TEST(DmaStage, MaskTableAndBitDepths) {
  {
    Stage st(0);
    pde::SetField<uint16_t>(st.config, cfg::kOutputMask, 0);
    uint32_t table = st.R().Word(0x1A000);
    ASSERT_EQ(st.impl->ProduceDmaConfig(), 0);
    EXPECT_EQ(st.R().Word(0x1A000), table);
    EXPECT_EQ(st.R().Word(0x1A07C) & 0x103u, 0x103u);
    for (uint32_t k = 0; k < 12; ++k) EXPECT_FALSE(st.R().Bit(0x1F040 + 48 * k, 0)) << k;
  }
  {
    Stage st(0);
    st.impl->fp16 = true;
    ASSERT_EQ(st.impl->ProduceDmaConfig(), 0);
    EXPECT_EQ(st.R().Bits(0x1A008, 0, 2), 3u);
    EXPECT_EQ(st.R().Bits(0x1A018, 0, 2), 3u);
  }
  struct { int bits; bool packB; uint32_t code, mode; } const depths[] = {
      {10, false, 1, 1}, {10, true, 1, 0}, {12, false, 4, 5}, {13, true, 4, 6}, {14, false, 4, 9}, {15, true, 4, 10}};
  for (auto const& d : depths) {
    Stage st(0);
    st.impl->inputBits = d.bits;
    st.impl->packFlagB = d.packB;
    ASSERT_EQ(st.impl->ProduceDmaConfig(), 0);
    EXPECT_EQ(st.R().Bits(0x1E04C, 8, 8), d.code) << d.bits;
    EXPECT_EQ(st.R().Bits(0x00074, 0, 4), d.mode) << d.bits;
  }
  // Depth, DX and DY channels with their table bits (channel 0/1 swapped).
  Stage st(0);
  ASSERT_EQ(st.impl->ProduceDmaConfig(), 0);
  RegView r = st.R();
  EXPECT_TRUE(r.Bit(0x1F070, 0));
  EXPECT_EQ(r.Bits(0x1F090, 0, 14), 552u);
  EXPECT_EQ(r.Bits(0x1F090, 16, 14), 656u);
  EXPECT_EQ(r.Bits(0x1F088, 6, 24), (2 * 552 + 63) / 64u);
  EXPECT_TRUE(r.Bit(0x1A000, 0));
  EXPECT_TRUE(r.Bit(0x1A000, 8));
  EXPECT_TRUE(r.Bit(0x1A000, 9));
  EXPECT_EQ(r.Bits(0x1F1E0, 0, 14), 320u);
  EXPECT_EQ(r.Bits(0x1F144, 6, 26), 0x03C00000u >> 6);
}

// The write-channel table with fp16 clear, and the reduced preset's input
// 1 low-pass taps.
TEST(DmaStage, ControlTableAndTheReducedLowPass) {
  {
    Stage st(0);
    ASSERT_EQ(st.impl->ProduceDmaConfig(), 0);
    RegView r = st.R();
    EXPECT_EQ(r.Bits(0x1A014, 0, 16), 0x1FFFu);
    EXPECT_EQ(r.Bits(0x1A024, 0, 16), 0u);
    EXPECT_EQ(r.Bits(0x1A00C, 24, 2), 1u);
    EXPECT_EQ(r.Bits(0x1A01C, 24, 2), 2u);
    EXPECT_EQ(r.Bits(0x1E050, 6, 26), 0x00A00000u >> 6);  // read channel 0's address
    EXPECT_EQ(r.Bits(0x1E078, 6, 26), 0x01400000u >> 6);  // read channel 1's
    EXPECT_EQ(r.Bits(0x1E074, 8, 9), 0x104u);
  }
  Stage st(11);
  ASSERT_EQ(st.impl->ProduceDmaConfig(), 0);
  RegView r = st.R();
  uint16_t const taps[7] = {72, 885, 3965, 6539, 3965, 885, 72};
  for (uint32_t j = 0; j < 7; ++j) {
    EXPECT_EQ(r.Half(0x02034 + 2 * j), taps[j]) << j;
    EXPECT_EQ(r.Half(0x02044 + 2 * j), taps[j]) << j;
  }
}

TEST(DmaStage, DrKeepsTheUpperFieldOfInputOne) {
  Stage st(0);
  RegView r = st.R();
  uint32_t upper = r.Bits(0x02800, 20, 12);
  ASSERT_EQ(st.impl->ProduceDrConfig(), 0);
  EXPECT_EQ(r.Bits(0x02800, 20, 12), upper);
  EXPECT_EQ(r.Bits(0x02800, 0, 3), 3u);
  EXPECT_EQ(r.Bits(0x01800, 20, 12), 0xFFFu);
}

TEST(S2dPsbStages, ScaleOffsetAndTheSwitch) {
  {
    Stage st(0);
    st.impl->inverseDepthPerDisparity = 0;
    ASSERT_EQ(st.impl->ProduceS2dConfig(), 0);
    EXPECT_FALSE(st.R().Bit(0x1B034, 1));
    EXPECT_EQ(st.R().Word(0x1B038), 0u);
    EXPECT_DOUBLE_EQ(st.impl->shiftParams.depthOffset, 1 / st.impl->referencePlaneDistance);
  }
  {
    // A negative scale: bit 1 set, the low half of its two's complement;
    // the offset steps the disparity offset's codes (a negative one here)
    // from 1 / B. Bit 0 is set, bits 2-31 kept.
    Stage st(0);
    st.impl->inverseDepthPerDisparity = 1e-6;  // s = -1e-6
    st.impl->disparityOffset = uint16_t(-40);
    st.R().SetWord(0x1B034, 0xFFFFFFF0);
    ASSERT_EQ(st.impl->ProduceS2dConfig(), 0);
    EXPECT_EQ(st.R().Word(0x1B034), 0xFFFFFFF3u);
    int64_t v = std::llround(-1e-6 * std::ldexp(1.0, 38));
    EXPECT_EQ(st.R().Word(0x1B038), uint32_t(uint64_t(v)));
    double const offset = 1 / st.impl->referencePlaneDistance + -1e-6 * -40.0;
    EXPECT_DOUBLE_EQ(st.impl->shiftParams.depthOffset, offset);
    EXPECT_EQ(st.R().Word(0x1B03C), uint32_t(int32_t(std::llround(offset * 536870912.0))));  // 2^29
  }
  Stage off(0);
  off.config.bytes[cfg::kPsbOn] = 0;
  auto before = std::make_unique<glimraRegs_t>(*off.impl->regs);
  ASSERT_EQ(off.impl->ProducePsbConfig(), 0);
  EXPECT_EQ(std::memcmp(before.get(), off.impl->regs, sizeof(glimraRegs_t)), 0);
}

// A camera pair (config byte 0x11E): the scale is the pair's focal length
// over 0.8 against focal length x baseline, the offset steps whole codes
// from the nearest distance (ahead of the camera) or from 1e-5 plus 10
// codes (behind it). And the PSB unit switched on: 1.5 at 0x08030, the two
// low halves cleared, enable and mode 4, the other bits kept.
TEST(S2dPsbStages, CameraPairAndTheUnitOn) {
  struct Case {
    double T;
    double codes;  // c, worked by hand
  } const cases[] = {{50.0, 89}, {-50.0, 55}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.T);
    Stage st(0);
    st.config.bytes[cfg::kCameraPair] = 1;
    pde::SetField<double>(st.config, cfg::kNearest, 200.0);
    pde::SetField<double>(st.impl->calibration, 0x2228, 0.003);
    pde::SetField<double>(st.impl->calibration, 0x2230, 2.0);
    st.impl->cam1Posed.position[0] = c.T;
    st.impl->referencePlaneDistance = 600.0;
    ASSERT_EQ(st.impl->ProduceS2dConfig(), 0);
    double const scale = 0.00375 / (2.0 * c.T);  // (0.003 / 0.8) / (2 x T)
    double const offset = scale * c.codes + 1.0 / 600.0;
    EXPECT_DOUBLE_EQ(st.impl->shiftParams.depthScale, scale);
    EXPECT_DOUBLE_EQ(st.impl->shiftParams.depthOffset, offset);
    EXPECT_EQ(st.R().Bit(0x1B034, 1), c.T < 0);
    EXPECT_EQ(st.R().Word(0x1B038), uint32_t(uint64_t(std::llround(scale * 274877906944.0))));  // 2^38
    EXPECT_EQ(st.R().Word(0x1B03C), uint32_t(int32_t(std::llround(offset * 536870912.0))));      // 2^29
  }
  Stage on(0);
  RegView r = on.R();
  r.SetWord(0x08000, 0xFFFFF800);
  r.SetWord(0x08010, 0xFFFFFFFF);
  r.SetWord(0x08020, 0x1234F678);
  ASSERT_EQ(on.impl->ProducePsbConfig(), 0);
  EXPECT_EQ(r.Word(0x08030), 0x3FC00000u);
  EXPECT_EQ(r.Word(0x08010), 0xFFFF0000u);
  EXPECT_EQ(r.Word(0x08020), 0x12340000u);
  EXPECT_EQ(r.Word(0x08000), 0xFFFFFC01u);
}

TEST(DscStage, CentresTablesAndClearedTables) {
  Stage st(0);
  RegView r = st.R();
  for (uint32_t off = 0x10D00; off < 0x13030; off += 4) r.SetWord(off, 0xFFFFFFFF);
  st.impl->cam0.principalX = 8 * st.impl->cam0.pixelPitch;
  st.impl->cam0.principalY = 8 * st.impl->cam0.pixelPitch;
  st.impl->shiftParams.firstShift = 3;
  st.impl->shiftParams.secondShift = 0;
  ASSERT_EQ(st.impl->ProduceDscConfig(), 0);
  EXPECT_EQ(r.Bits(0x10004, 0, 20), 0u);
  EXPECT_EQ(r.Bits(0x10008, 0, 20), 0u);
  double X1 = st.impl->cam1.principalX / st.impl->cam1.pixelPitch;
  EXPECT_EQ(r.SignedBits(0x1001C, 0, 20), std::lround((X1 - 8 - 3 + 0.5) * 512));
  EXPECT_EQ(r.Bits(0x10200, 0, 20), 0u);  // entry 0: radius 0
  EXPECT_EQ(r.Bits(0x10800, 0, 20), 0u);
  EXPECT_EQ(r.Bits(0x10054, 0, 26), 66584512u);
  EXPECT_EQ(r.SignedBits(0x1000C, 0, 21), -1024000);
  for (uint32_t j = 0; j < 12; ++j) {
    for (uint32_t i = 0; i < 140; ++i) ASSERT_EQ(r.Bits(0x10D00 + j * 0x300 + 4 * i, 0, 20), 0u);
  }
  EXPECT_EQ(r.Bits(0x10D00, 20, 12), 0xFFFu);  // bits above the field keep
}

// Each camera's scale and table reach its own words: camera 1 without
// radius tables gets scale 0 and an all-zero table at 0x10800, camera 0's
// real ones land at 0x10034/0x10038 and 0x10200; the fixed words around
// them take their values with the bits outside the fields kept, and each
// table's 317th word is left as it was.
TEST(DscStage, EachCameraTakesItsOwnScaleTableAndFixedWords) {
  Stage st(0);
  RegView r = st.R();
  for (uint32_t off = 0x10000; off < 0x10D00; off += 4) r.SetWord(off, 0xFFFFFFFF);
  r.SetWord(0x10000, 0xFFFFFFFE);
  st.impl->shiftParams.firstShift = 0;
  st.impl->shiftParams.secondShift = -2;
  pde::SetField<double>(st.config, cfg::kExtraY, 0.25);
  uint32_t const lutSize = st.impl->cam1.lutSize;
  st.impl->cam1.lutSize = 0;
  ASSERT_EQ(st.impl->ProduceDscConfig(), 0);
  st.impl->cam1.lutSize = lutSize;
  EXPECT_EQ(r.Word(0x10000), 0xFFFFFFFFu);  // enable set, the rest kept
  double const Y1 = st.impl->cam1.principalY / st.impl->cam1.pixelPitch;
  EXPECT_EQ(r.SignedBits(0x10020, 0, 20), std::lround((Y1 - 8 + 2 + 0.25) * 512));
  for (uint32_t off : {0x10010u, 0x10024u, 0x10028u}) EXPECT_EQ(r.SignedBits(off, 0, 21), -1024000) << std::hex << off;
  for (uint32_t off : {0x10014u, 0x10018u, 0x1002Cu, 0x10030u}) {
    EXPECT_EQ(r.SignedBits(off, 0, 21), 1024000) << std::hex << off;
    EXPECT_EQ(r.Bits(off, 21, 11), 0x7FFu) << std::hex << off;
  }
  uint32_t const s0 = r.Bits(0x10034, 0, 20);
  EXPECT_NE(s0, 0u);
  EXPECT_EQ(r.Bits(0x10038, 0, 20), s0);
  EXPECT_EQ(r.Bits(0x1003C, 0, 20), 0u);
  EXPECT_EQ(r.Bits(0x10040, 0, 20), 0u);
  for (uint32_t off : {0x10044u, 0x10048u, 0x1004Cu, 0x10050u}) EXPECT_EQ(r.Word(off), 0xFF000000u) << std::hex << off;
  EXPECT_EQ(r.Bits(0x10058, 0, 26), 66584512u);
  EXPECT_EQ(r.Word(0x1005C), 0xFFFFFFFEu);
  uint32_t nonZero = 0;
  for (uint32_t i = 0; i < 316; ++i) {
    ASSERT_EQ(r.Bits(0x10800 + 4 * i, 0, 20), 0u) << i;
    nonZero += r.Bits(0x10200 + 4 * i, 0, 20) != 0 ? 1 : 0;
  }
  EXPECT_GT(nonZero, 0u);
  EXPECT_EQ(r.Word(0x10200 + 4 * 316), 0xFFFFFFFFu);
  EXPECT_EQ(r.Word(0x10800 + 4 * 316), 0xFFFFFFFFu);
}

TEST(DxcStage, NoRectificationAndAClampedDisparity) {
  Stage st(0);
  st.config.bytes[cfg::kNoRect] = 1;
  ASSERT_EQ(st.impl->ProduceDxcConfig(), 0);
  RegView r = st.R();
  EXPECT_EQ(r.Bits(0x16040, 0, 26), 1u << 24);
  EXPECT_EQ(r.Bits(0x16054, 0, 23), 1u << 22);
  EXPECT_EQ(r.Bits(0x16058, 0, 26), 1u << 24);
  EXPECT_EQ(r.Bits(0x16068, 0, 26), 1u << 24);
  EXPECT_EQ(r.Bits(0x16078, 0, 23), 1u << 22);
  for (uint32_t off : {0x16044u, 0x1605Cu, 0x16064u}) EXPECT_EQ(r.Bits(off, 0, 26), 0u);
  EXPECT_EQ(r.Bits(0x16030, 0, 24), 1u << 23);
  EXPECT_EQ(r.Bits(0x16014, 0, 24), 1u << 20);
  EXPECT_EQ(r.Bits(0x16004, 0, 20), 0u);

  Stage far(0);
  far.impl->disparityOffset = 600;
  ASSERT_EQ(far.impl->ProduceDxcConfig(), 0);
  EXPECT_EQ(far.R().Bits(0x16020, 0, 21), 524288u);
  EXPECT_FALSE(far.R().Bit(0x1607C, 0));
}

TEST(RgsRfvStage, PairModeZeroAndEqualHeights) {
  Stage st(12);
  // Cameras at one height: u = 0, no quadratic term.
  st.impl->rgsCam0Target.position[2] = st.impl->registrationCam.position[2];
  CamParams& A = st.impl->rgsCam0Source;
  CamParams& B = st.impl->rgsCam0Target;
  for (int i = 0; i < 3; ++i) B.position[i] = st.impl->registrationCam.position[i];
  ASSERT_EQ(st.impl->ProduceRgsRfvConfig(A, B, kRgsRfvCam0, pde::RgsBlock(st.impl->regs, 0x19000)), 0);
  RegView r = st.R();
  EXPECT_EQ(r.Bits(0x190C4, 0, 25), 0u);
  for (uint32_t off : {0x190BCu, 0x190C0u, 0x19118u, 0x1911Cu}) EXPECT_EQ(r.Bits(off, 0, 25), 0x800u);
  EXPECT_EQ(r.Bits(0x19000, 1, 2), 0u);
  EXPECT_EQ(r.Bits(0x19000, 12, 6), 5u);
  EXPECT_EQ(r.Bits(0x19214, 0, 23), 0x40000u);
  EXPECT_EQ(r.Bits(0x19294, 0, 23), 0x40000u);
  EXPECT_EQ(r.Bits(0x19050, 0, 10), 15u);
  EXPECT_TRUE(r.Bit(0x19000, 0));
  EXPECT_EQ(r.Bits(0x19084, 0, 26), 62914496u);
  EXPECT_EQ(r.Bits(0x19024, 0, 5), 0u);  // camera-0 step 0 in preset 12
}

// Words of camera 1's block against their literals: the fixed mode field,
// the principal points' guard band of 32 pixels, the unit scale grid and
// the number of radial entries of table B.
TEST(RgsRfvStage, FixedWordsPrincipalBandsAndTableLength) {
  Stage st(2);
  RegView r = st.R();
  for (uint32_t i = 0; i < 80; ++i) r.SetBits(0x17300 + 4 * i, 0, 20, 0xFFFFF);
  ASSERT_EQ(st.impl->ProduceRgsRfvConfig(st.impl->rgsCam1Source, st.impl->rgsCam1Target, kRgsRfvCam1,
                                         pde::RgsBlock(st.impl->regs, 0x17000)),
            0);
  EXPECT_EQ(r.Bits(0x17090, 0, 11), 0x7F6u);
  EXPECT_EQ(r.Bits(0x17090, 16, 11), r.Bits(0x17008, 0, 10) + 1 + 9);  // output width + 9
  // Camera B's principal point in 1/128 pixel and its 32-pixel bands.
  int32_t const bx = int32_t(r.Bits(0x17054, 0, 18));
  EXPECT_NEAR(r.SignedBits(0x1705C, 0, 19), -4096 - bx, 1);
  EXPECT_NEAR(r.SignedBits(0x17064, 0, 19), 4096 + bx, 1);
  EXPECT_EQ(r.Bits(0x17018, 0, 27), 0x78280Au);
  EXPECT_EQ(r.Bits(0x17028, 0, 12), 0x7FFu);
  EXPECT_EQ(r.Bits(0x17028, 16, 12), 0x7FFu);
  int32_t const cx = int32_t(r.Bits(0x1703C, 0, 10)), cy = int32_t(r.Bits(0x1703C, 16, 10));
  EXPECT_EQ(r.SignedBits(0x17040, 0, 11), -32 - cx);
  EXPECT_EQ(r.SignedBits(0x17040, 16, 11), -32 - cy);
  EXPECT_EQ(r.SignedBits(0x17044, 0, 11), cx + 32);
  EXPECT_EQ(r.SignedBits(0x17044, 16, 11), cy + 32);
  EXPECT_EQ(r.Bits(0x17214, 0, 23), 0x20000u);  // 1.0 in 17 fraction bits
  EXPECT_EQ(r.Bits(0x17294, 0, 23), 0x20000u);
  // The warp in 24 fraction bits, normalised by its largest linear term;
  // the epipole-weighted copy in 34 (and its translation terms in 23):
  // 0x0E4 / 0x098 = -g e2 2^10 and 0x0D0 / 0x0A0 = -g e2 2^11.
  int32_t largest = 0;
  for (uint32_t off : {0x17098u, 0x1709Cu, 0x170A4u, 0x170A8u})
    largest = std::max(largest, std::abs(r.SignedBits(off, 0, 26)));
  EXPECT_EQ(largest, 1 << 24);
  double const m0 = r.SignedBits(0x17098, 0, 26), e4 = r.SignedBits(0x170E4, 0, 30);
  double const m2 = r.SignedBits(0x170A0, 0, 25), d0 = r.SignedBits(0x170D0, 0, 26);
  ASSERT_NE(m0, 0.0);
  ASSERT_NE(m2, 0.0);
  ASSERT_NE(d0, 0.0);
  EXPECT_NEAR(2.0 * e4 / m0, d0 / m2, 0.05 * std::fabs(d0 / m2));
  uint32_t written = 0;
  while (written < 80 && r.Bits(0x17300 + 4 * written, 0, 20) != 0xFFFFFu) ++written;
  EXPECT_EQ(written, 76u);  // the table's 76 entries
}

TEST(RgsRfvStage, ProjectorCameraOne) {
  Stage st(2);
  ASSERT_EQ(st.impl->ProduceRgsRfvConfig(st.impl->rgsCam1Source, st.impl->rgsCam1Target, kRgsRfvCam1,
                                         pde::RgsBlock(st.impl->regs, 0x17000)),
            0);
  RegView r = st.R();
  EXPECT_EQ(r.Bits(0x17024, 0, 5), 8u);  // step 0.25
  EXPECT_EQ(r.Bits(0x17024, 15, 5), 8u);
  EXPECT_EQ(r.Bits(0x17000, 12, 6), 7u);
  EXPECT_EQ(r.Bits(0x17000, 1, 2), 1u);
  EXPECT_TRUE(r.Bit(0x17000, 18));
  // k = -p / (f b) is negative for a positive baseline: bit 3 clear.
  EXPECT_FALSE(r.Bit(0x17000, 3));
  EXPECT_EQ(r.Bits(0x17008, 0, 10), st.impl->rgsCam1Target.width - 1);
  EXPECT_EQ(r.Word(0x17010), 0x01010001u);
  // |a1| < 1 here: a1 / g is ±1, exactly ±2^25.
  int32_t a1 = r.SignedBits(0x170C8, 0, 28);
  EXPECT_EQ(std::abs(a1), 1 << 25);
}

}  // namespace

namespace {

// The camera pair's disparity word: (1 / d_ref + (D + 10) g) / g in 10
// fraction bits, D = ceil((1e-05 - 1 / d_ref) / g).
TEST(DxcStage, CameraPairDisparityWord) {
  Stage st(12);
  ASSERT_EQ(st.impl->ProduceDxcConfig(), 0);
  RegsUpdateImpl const& u = *st.impl;
  double const g = u.cam1.pixelPitch * u.shiftParams.resampleScale / 0.8 / (u.cam1.focalLength * u.cam1Posed.position[0]);
  double const D = std::ceil((1e-05 - 1.0 / u.referencePlaneDistance) / g);
  double const word = (1.0 / u.referencePlaneDistance + (D + 10) * g) / g * 1024;
  EXPECT_EQ(st.R().Bits(0x16020, 0, 21), uint32_t(std::llround(word)) & 0x1FFFFFu);
  EXPECT_TRUE(st.R().Bit(0x1607C, 0));
}

// value x 2^frac, rounded half away from zero, cut to the field.
uint32_t FixedField(double value, int frac, int bits) {
  return uint32_t(std::llround(std::ldexp(value, frac))) & ((1u << bits) - 1);
}

// A projector preset on two cameras at one place looking along z, the
// posed camera 1 50 along x, a registration camera turned towards x by 30
// degrees and 10 along x: e1 = x, e3 = y, e2 = z, fq = 1000, ratio 0.5.
// The offsets, the terms and the fixed words with the bits around them
// kept; the swap negates the scale term.
TEST(DxcStage, OffsetsTermsAndTheSwappedScale) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    Stage st(0);
    RegsUpdateImpl& u = *st.impl;
    st.config.bytes[cfg::kSwapped] = swapped ? 1 : 0;
    pde::SetField<double>(st.config, cfg::kExtraX, 1.5);
    pde::SetField<double>(st.config, cfg::kExtraY, -2.25);
    u.shiftParams.firstShift = 3;
    u.shiftParams.secondShift = -4;
    struct {
      CamParams* cam;
      uint32_t width, height;
    } const sizes[] = {{&u.cam0, 368, 640}, {&u.cam1, 400, 600}};
    for (auto const& k : sizes) {
      for (int i = 0; i < 9; ++i) k.cam->rotation[i] = i % 4 == 0 ? 1 : 0;
      for (double& p : k.cam->position) p = 0;
      k.cam->focalLength = 4.0;
      k.cam->pixelPitch = 0.004;
      k.cam->width = k.width;
      k.cam->height = k.height;
    }
    for (int i = 0; i < 3; ++i) u.cam1Posed.position[i] = i == 0 ? 50 : 0;
    double const c = std::sqrt(0.75);
    double const w[9] = {c, 0, 0.5, 0, 1, 0, -0.5, 0, c};
    for (int i = 0; i < 9; ++i) u.registrationCam.rotation[i] = w[i];
    for (int i = 0; i < 3; ++i) u.registrationCam.position[i] = i == 0 ? 10 : 0;
    u.baselineX = 25;
    RegView r = st.R();
    r.SetWord(0x16000, 0xFFFFFFFC);
    r.SetWord(0x16038, 0xA5A5A5A5);
    ASSERT_EQ(u.ProduceDxcConfig(), 0);
    EXPECT_EQ(r.Word(0x16000), 0xFFFFFFFFu);
    EXPECT_EQ(r.Word(0x16038), 0xA5FFA500u);
    // P's size is camera 1's either way: the swap exchanges the roles and
    // then the sizes.
    EXPECT_EQ(r.Bits(0x16004, 0, 20), FixedField(-400 / 2.0 - 1.5 + 3, 8, 20));
    EXPECT_EQ(r.Bits(0x16008, 0, 20), FixedField(-600 / 2.0 + 2.25 - 4, 8, 20));
    EXPECT_EQ(r.Bits(0x1600C, 0, 20), FixedField(-368 / 2.0, 8, 20));
    EXPECT_EQ(r.Bits(0x16010, 0, 20), FixedField(-640 / 2.0, 8, 20));
    EXPECT_EQ(r.Bits(0x16014, 0, 24), FixedField(swapped ? -0.5 : 0.5, 20, 24));
    EXPECT_EQ(r.Bits(0x16024, 0, 19), FixedField(0.5 / 1000, 28, 19));
    EXPECT_EQ(r.Bits(0x16028, 0, 19), 0u);
    EXPECT_EQ(r.Half(0x1602C), FixedField(0.5 * 10 / (1000 * 25.0), 25, 16));
    EXPECT_EQ(r.Bits(0x16030, 0, 24), FixedField(c, 23, 24));
  }
}

// In a camera-pair preset the roles do not follow the swap: swapping
// exchanges the G and F register groups.
TEST(DxcStage, TheSwapExchangesTheHomographyGroups) {
  uint32_t const G[] = {0x16040, 0x16044, 0x16048, 0x1604C, 0x16050, 0x16054};
  uint32_t const F[] = {0x16058, 0x1605C, 0x16060, 0x16070, 0x16074, 0x16078};
  Stage plain(12), swapped(12);
  swapped.config.bytes[cfg::kSwapped] = 1;
  ASSERT_EQ(plain.impl->ProduceDxcConfig(), 0);
  ASSERT_EQ(swapped.impl->ProduceDxcConfig(), 0);
  RegView a = plain.R(), b = swapped.R();
  EXPECT_NE(a.Word(G[0]), a.Word(F[0]));
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(a.Word(G[k]), b.Word(F[k])) << std::hex << G[k];
    EXPECT_EQ(a.Word(F[k]), b.Word(G[k])) << std::hex << F[k];
  }
}

TEST(DxcStage, RectifiedPairGivesIdentityHomographies) {
  Stage st(12);
  CamParams& c0 = st.impl->cam0;
  CamParams& c1 = st.impl->cam1;
  for (CamParams* c : {&c0, &c1}) {
    for (int k = 0; k < 9; ++k) c->rotation[k] = k % 4 == 0 ? 1 : 0;
    c->focalLength = 4.0;
    c->pixelPitch = 0.004;
    c->width = 368;
    c->height = 640;
    c->principalX = c->pixelPitch * c->width / 2;
    c->principalY = c->pixelPitch * c->height / 2;
  }
  for (int i = 0; i < 3; ++i) c0.position[i] = c1.position[i] = 0;
  c1.position[0] = 50;
  st.impl->baselineX = 50;
  ASSERT_EQ(st.impl->ProduceDxcConfig(), 0);
  RegView r = st.R();
  for (uint32_t off : {0x16040u, 0x16058u, 0x16068u}) EXPECT_EQ(r.Bits(off, 0, 26), 1u << 24) << std::hex << off;
  for (uint32_t off : {0x16054u, 0x16078u}) EXPECT_EQ(r.Bits(off, 0, 23), 1u << 22);
  for (uint32_t off : {0x16044u, 0x1605Cu, 0x16064u}) EXPECT_EQ(r.Bits(off, 0, 26), 0u);
  for (uint32_t off : {0x16048u, 0x16060u, 0x1606Cu}) EXPECT_EQ(r.Bits(off, 0, 27), 0u);
  for (uint32_t off : {0x1604Cu, 0x16050u, 0x16070u, 0x16074u}) EXPECT_EQ(r.Bits(off, 0, 31), 0u);
  EXPECT_TRUE(r.Bit(0x1607C, 0));
  // The registration camera looks along z: cw = 1, cx = cy = 0.
  EXPECT_EQ(r.Bits(0x16024, 0, 19), 0u);
  EXPECT_EQ(r.Bits(0x16028, 0, 19), 0u);
}

}  // namespace

namespace {

// Inverse of a 3 x 3 matrix by cofactors, normalised so that [8] = 1.
Mat3 NormalisedInverse(Mat3 const& a) {
  double const c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
  double const det = a[0] * c00 + a[1] * c01 + a[2] * c02;
  Mat3 inv{{c00, a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4], c01, a[0] * a[8] - a[2] * a[6],
            a[2] * a[3] - a[0] * a[5], c02, a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]}};
  double const n = inv[8] / det;
  for (int k = 0; k < 9; ++k) inv[k] = inv[k] / det / n;
  return inv;
}

TEST(PredictionStage, SwappedCamerasHoldTheInverseHomographiesExchanged) {
  Stage st(9);
  ASSERT_EQ(st.impl->ProducePredictionConfig(), 0);
  RegsUpdateImpl const& m = *st.impl;
  // Swapped: A = camera 1 shifted by (s1, s2) = (-212, 0), B = camera 0;
  // camera 1 posed to the right, so the near plane (200) comes first.
  CamParams A = m.cam1;
  A.principalX -= A.pixelPitch * -212;
  Normal3 const nref{{m.referencePlaneNormal[0], m.referencePlaneNormal[1], m.referencePlaneNormal[2]}};
  Mat3 Hn{}, Hf{}, G{};
  RegsUpdate_calcHomographyCoefficients(A, m.cam1Posed, 200.0, Hn);
  RegsUpdate_calcHomographyCoefficients(A, m.cam1Posed, 5000.0, Hf);
  RegsUpdate_calcHomographyCoefficients(m.cam1Reference, m.cam0, nref, m.referencePlaneDistance, G);
  Mat3 const farInverse = NormalisedInverse(pde::Mul(G, Hf));
  Mat3 const nearInverse = NormalisedInverse(pde::Mul(G, Hn));
  RegView r = st.R();
  struct { uint32_t base; Mat3 const* M; } const groups[] = {{0x0A078, &farInverse}, {0x0A09C, &nearInverse}};
  for (auto const& g : groups) {
    Mat3 const& M = *g.M;
    EXPECT_EQ(r.SignedBits(g.base + 0, 0, 31), std::llround(M[0] * (1 << 19))) << std::hex << g.base;
    EXPECT_EQ(r.SignedBits(g.base + 4, 0, 31), std::llround(M[1] * (1 << 19)));
    EXPECT_EQ(r.SignedBits(g.base + 8, 0, 22), std::llround(M[2] * (1 << 8)));
    EXPECT_EQ(r.SignedBits(g.base + 16, 0, 31), std::llround(M[4] * (1 << 19)));
    EXPECT_EQ(int32_t(r.Word(g.base + 24)), std::llround(M[6] * std::ldexp(1.0, 35)));
    EXPECT_EQ(r.Bits(g.base + 32, 0, 24), 1u << 22);
  }
}

// A camera pair's line matrix comes from the fundamental matrix of camera 0
// and camera 1 shifted by (s1, s2): rows (-F0, -F1, -F2), (-F6, -F7, -F8),
// (F3, F4, F5) over F5, its first two words with 29 fraction bits and its
// third with 18. Table 1 is camera 0's 64-entry radial table with 14 bits
// of code, each entry in 15 fraction bits.
TEST(PredictionStage, CameraPairLineMatrixAndFirstRadialTable) {
  Stage st(12);
  ASSERT_EQ(st.impl->ProducePredictionConfig(), 0);
  RegsUpdateImpl const& m = *st.impl;
  CamParams B = m.cam1;
  B.principalX -= B.pixelPitch * m.shiftParams.firstShift;
  B.principalY -= B.pixelPitch * m.shiftParams.secondShift;
  Mat3 F{};
  RegsUpdate_CalcFundamentalMatrix(m.cam0, B, F);
  Mat3 L{{-F[0], -F[1], -F[2], -F[6], -F[7], -F[8], F[3], F[4], F[5]}};
  for (int k = 0; k < 9; ++k) L[k] /= F[5];
  RegView r = st.R();
  for (uint32_t base : {0x0A0C0u, 0x0A0E4u}) {
    EXPECT_EQ(r.SignedBits(base + 0, 0, 31), std::llround(L[0] * std::ldexp(1.0, 29))) << std::hex << base;
    EXPECT_EQ(r.SignedBits(base + 4, 0, 31), std::llround(L[1] * std::ldexp(1.0, 29))) << std::hex << base;
    EXPECT_EQ(r.SignedBits(base + 8, 0, 22), std::llround(L[2] * std::ldexp(1.0, 18))) << std::hex << base;
    EXPECT_EQ(r.SignedBits(base + 12, 0, 31), std::llround(L[3] * std::ldexp(1.0, 19))) << std::hex << base;
    EXPECT_EQ(r.SignedBits(base + 20, 0, 22), std::llround(L[5] * std::ldexp(1.0, 8))) << std::hex << base;
  }
  double data[64];
  DynMatrix table{data, 1, 64};
  double scale = 0;
  uint32_t const W = m.cam0.width, H = m.cam0.height;
  double const c0x = std::llround(m.cam0.principalX / m.cam0.pixelPitch);
  double const c0y = std::llround(m.cam0.principalY / m.cam0.pixelPitch);
  RegsUpdate_buildLUTForDUC1100(m.cam0.lutSize, m.cam0.idealRadii, m.cam0.distortedRadii, 64, 14, m.cam0.pixelPitch,
                                15, -1.0, 0.7, std::fabs(W / 2.0 - c0x) + W / 2.0, std::fabs(H / 2.0 - c0y) + H / 2.0,
                                11, true, &scale, 1, 1, 0, table);
  for (uint32_t k = 0; k < 64; ++k)
    ASSERT_EQ(r.SignedBits(0x0A200 + 4 * k, 0, 16), std::llround(data[k] * 32768)) << k;
  EXPECT_EQ(r.Bits(0x0A114, 0, 15), uint32_t(std::llround(scale)));
  EXPECT_EQ(r.Bits(0x0A114, 16, 15), uint32_t(std::llround(scale)));
  // Tables 2 and 3: camera 1's radii, from distorted radii and to them, their
  // scales in 0x0A134 and 0x0A124 (the builder reads no radius extent).
  struct { bool fromDistorted; uint32_t at, scaleAt; } const more[] = {{true, 0x0A300, 0x0A134}, {false, 0x0A400, 0x0A124}};
  for (auto const& t : more) {
    RegsUpdate_buildLUTForDUC1100(m.cam1.lutSize, m.cam1.idealRadii, m.cam1.distortedRadii, 64, 14, B.pixelPitch, 15,
                                  -1.0, 0.7, 0, 0, 11, t.fromDistorted, &scale, 1, 1, 0, table);
    for (uint32_t k = 0; k < 64; ++k)
      ASSERT_EQ(r.SignedBits(t.at + 4 * k, 0, 16), std::llround(data[k] * 32768)) << std::hex << t.at << " " << k;
    EXPECT_EQ(r.Bits(t.scaleAt, 0, 15), uint32_t(std::llround(scale))) << std::hex << t.at;
  }
}

// The search window's margins widen it both ways; camera 1's table centre
// is its principal point in pixels less the two shifts, in 0x0A118 and
// 0x0A128; the RG block holds the window twice.
TEST(PredictionStage, MarginsCentresAndTheWindowsSecondCopy) {
  Stage st(12);
  pde::SetField<int16_t>(st.config, cfg::kMarginY, 200);  // s2 = ymin, not 0
  ASSERT_EQ(st.impl->ProducePredictionConfig(), 0);
  RegsUpdateImpl const& m = *st.impl;
  RegView r = st.R();
  int32_t const s1 = m.shiftParams.firstShift, s2 = m.shiftParams.secondShift;
  ASSERT_NE(s2, 0);
  int64_t const c1x = std::llround(m.cam1.principalX / m.cam1.pixelPitch) - s1;
  int64_t const c1y = std::llround(m.cam1.principalY / m.cam1.pixelPitch) - s2;
  for (uint32_t off : {0x0A118u, 0x0A128u}) {
    EXPECT_EQ(r.SignedBits(off, 0, 12), c1x) << std::hex << off;
    EXPECT_EQ(r.SignedBits(off, 16, 12), c1y) << std::hex << off;
  }
  EXPECT_EQ(r.Word(0x090D4), r.Word(0x090D0));
  EXPECT_EQ(r.Byte(0x090DC), r.Byte(0x090D8));
  EXPECT_EQ(r.Byte(0x090DE), r.Byte(0x090DA));
  int32_t const xmin = r.SignedBits(0x090D0, 0, 9) + s1, xmax = r.SignedBits(0x090D0, 16, 9) + s1;
  Stage wide(12);
  pde::SetField<int16_t>(wide.config, cfg::kMarginY, 200);
  pde::SetField<int16_t>(wide.config, cfg::kMarginX, int16_t(pde::Field<int16_t>(st.config, cfg::kMarginX) + 5));
  ASSERT_EQ(wide.impl->ProducePredictionConfig(), 0);
  RegView w = wide.R();
  int32_t const ws1 = wide.impl->shiftParams.firstShift;
  EXPECT_EQ(w.SignedBits(0x090D0, 0, 9) + ws1, xmin - 5);
  EXPECT_EQ(w.SignedBits(0x090D0, 16, 9) + ws1, xmax + 5);
}

// The neighbour fields of the centre (k = 4) from the configuration's
// triples, and the four size bytes, twice, from the four size factors.
TEST(PredictionStage, CentreNeighbourFieldsAndSizeBytes) {
  Stage st(0);
  pde::SetField<int16_t>(st.config, 0x03A, 9);   // bits 20-23
  pde::SetField<int16_t>(st.config, 0x052, -9);  // 0x0A024 bits 4-7
  pde::SetField<int16_t>(st.config, 0x01E, 3);   // byte 0x0A04D + 4k
  int16_t const mult[4] = {1, 2, 3, 4};          // 0x058, 0x05A, 0x05C, 0x05E
  for (int i = 0; i < 4; ++i) pde::SetField<int16_t>(st.config, cfg::kSizeMult + 2 * i, mult[i]);
  ASSERT_EQ(st.impl->ProducePredictionConfig(), 0);
  RegView r = st.R();
  EXPECT_EQ(r.Bits(0x0A010, 20, 4), 9u);
  EXPECT_EQ(r.Bits(0x0A034, 4, 4), 9u);
  EXPECT_EQ(r.Byte(0x0A05D), 12);
  // The configured window (-200, 200, -30, 30) less (s1, s2) = (-212, 0),
  // in both copies.
  for (uint32_t off : {0x090D0u, 0x090D4u}) EXPECT_EQ(r.Word(off) & 0x01FF01FF, Pair(12, 412)) << std::hex << off;
  for (uint32_t off : {0x090D8u, 0x090DCu}) EXPECT_EQ(int8_t(r.Byte(off)), -30) << std::hex << off;
  for (uint32_t off : {0x090DAu, 0x090DEu}) EXPECT_EQ(int8_t(r.Byte(off)), 30) << std::hex << off;
  uint32_t const W = st.impl->cam0.width, H = st.impl->cam0.height;
  for (uint32_t base : {0x0A048u, 0x0A070u}) {
    EXPECT_EQ(r.Byte(base + 0), (1 * W - 1) / 8) << std::hex << base;
    EXPECT_EQ(r.Byte(base + 1), (3 * H - 1) / 8) << std::hex << base;
    EXPECT_EQ(r.Byte(base + 2), (2 * W - 1) / 8) << std::hex << base;
    EXPECT_EQ(r.Byte(base + 3), (4 * H - 1) / 8) << std::hex << base;
  }
}

}  // namespace
