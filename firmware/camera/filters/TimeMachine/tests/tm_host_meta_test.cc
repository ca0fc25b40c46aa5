// Host metadata blocks of the frame history: the partial and full copies
// with their rules, the report fields, and blocks whose header or sections
// do not fit their plane.
#include "camera/tm_host_meta.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

namespace tmx = timemachine;

struct Block {
  std::vector<uint8_t> bytes;
  explicit Block(std::vector<std::pair<uint32_t, uint32_t>> const& sections, uint64_t size = 300000) : bytes(size) {
    uint32_t at = 268, n = 62;
    std::memcpy(bytes.data() + 16, &n, 4);
    for (auto const& [word, length] : sections) {
      std::memcpy(bytes.data() + word, &at, 4);
      at += (length + 3) & ~3u;
    }
  }
  tmx::CTMHostBlock View() { return tmx::CTMHostBlock(bytes.data(), bytes.size()); }
  uint8_t* S(uint32_t word) { return bytes.data() + tmx::Rd32(bytes.data() + word); }
  void Fill(uint32_t word, uint32_t length, uint8_t v) { std::memset(S(word), v, length); }
};

std::vector<std::pair<uint32_t, uint32_t>> const kSections = {
    {20, 760}, {28, 5260}, {32, 3652}, {36, 876}, {48, 400}, {80, 6156}, {104, 8 + 3 * 100}, {236, 40}};

TEST(TMHostMeta, ThePartialInputCopyKeepsTheDestinationsRanges) {
  uint8_t src[760], dst[760];
  std::memset(src, 0xAA, sizeof src);
  std::memset(dst, 0x55, sizeof dst);
  tmx::GenerateHostMetaDataSharedInput(dst, src);
  uint16_t const kept[][2] = {{74, 81},   {96, 319},  {420, 431}, {448, 457}, {462, 467}, {484, 491},
                              {502, 503}, {516, 543}, {590, 595}, {608, 619}, {636, 647}, {662, 675},
                              {684, 695}, {749, 749}, {751, 751}, {756, 756}, {758, 759}};
  for (unsigned i = 0; i < 760; ++i) {
    bool keep = false;
    for (auto const& r : kept) keep |= i >= r[0] && i <= r[1];
    ASSERT_EQ(dst[i], keep ? 0x55 : 0xAA) << i;
  }
}

TEST(TMHostMeta, TheAFFieldCopySkipsOnlyPadding) {
  std::vector<uint8_t> src(3652, 0xAA), dst(3652, 0x55);
  tmx::GenerateHostMetaDataSharedAF(dst.data(), src.data());
  for (unsigned i : {26u, 27u, 424u, 2724u, 2727u, 2790u, 3391u, 3393u, 3395u}) EXPECT_EQ(dst[i], 0x55) << i;
  for (unsigned i : {0u, 25u, 28u, 426u, 2728u, 3392u, 3396u, 3651u}) EXPECT_EQ(dst[i], 0xAA) << i;
}

TEST(TMHostMeta, TheCopyRulesOfAnEntrysBlock) {
  tmx::sTMFrameMeta meta{};
  meta.channelId = 1;
  meta.syncTag = 0x33123456;
  meta.captureFrameType = 2;
  meta.blackNorm = 0x1111;
  meta.flash = 1;
  meta.hostMetaRegen = 1;
  struct Case {
    char const* name;
    bool full;
    uint16_t section80;  // first u16 of the source's section at 80
    bool word72;         // the source lists records at header word 72
  };
  Case const cases[] = {{"partial", false, 1, false}, {"full", true, 1, false}, {"section 80 empty", true, 0, false},
                        {"full with header word 72", true, 1, true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto sections = kSections;
    if (c.word72) sections.push_back({72, 40808 + 100});
    Block s(sections), d(sections);
    for (auto const& [word, length] : sections) s.Fill(word, length, 0xAA);
    // A bracket's frame marks its AWB word 18 (byte 72); the full copy's case here is one.
    meta.bracketCapture = c.full ? 1 : 0;
    std::memcpy(s.S(80), &c.section80, 2);
    uint16_t const three = 3;
    std::memcpy(s.S(104) + 2, &three, 2);
    if (c.word72) {
      uint16_t const zero = 0;
      std::memcpy(s.S(72) + 2, &zero, 2);
      std::memcpy(s.S(72) + 4, &zero, 2);
    }
    ASSERT_TRUE(tmx::GenerateHostMetaData(meta, d.View(), s.View(), 4, c.full));
    uint8_t* in = d.S(20);
    EXPECT_EQ(tmx::Rd32(in + 404), 0u);
    EXPECT_EQ(in[43], 1);
    EXPECT_EQ(in[748], 2);
    EXPECT_EQ(tmx::Rd16(in + 408), 0xAAAA);
    EXPECT_EQ(in[100], c.full ? 0xAA : 0);  // a kept range in the partial copy
    // The source's sync word carries the channel's sync count (channel 1).
    EXPECT_EQ(tmx::Rd32(s.S(20) + 504), 0x34123456u);
    EXPECT_EQ(d.S(28)[100], 0xAA);
    EXPECT_EQ(tmx::Rd16(d.S(28) + 10), 1);
    EXPECT_EQ(tmx::Rd32(d.S(28) + 5216), 2u);
    EXPECT_EQ(tmx::Rd32(d.S(28) + 5220), 1u);
    EXPECT_EQ(tmx::Rd16(d.S(48) + 216), 0x1111);
    EXPECT_EQ(tmx::Rd16(d.S(48) + 218), 2112);
    EXPECT_EQ(d.S(48)[180], 0xAA);
    EXPECT_EQ(d.S(48)[0], 0);
    EXPECT_EQ(tmx::Rd32(d.S(36) + 72) == 1u, c.full);
    EXPECT_EQ(d.S(80)[10], c.section80 ? 0xAA : 0);
    // Record lists go in the full copy only, and 104 only without 72.
    EXPECT_EQ(d.S(104)[8 + 250], c.full && !c.word72 ? 0xAA : 0);
  }
}

TEST(TMHostMeta, TheReportFieldsOfAFrame) {
  tmx::sTMFrameMeta meta{};
  meta.ae.gridCols = 16;
  meta.ae.gridRows = 8;
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 16; ++x) meta.ae.grid[y][x] = 1000 + y * 16 + x;
  meta.ae.stamp = 0x1122334455667788ull;
  meta.awb.timingWords[1] = 99;
  meta.colour.ccm[8] = -5;
  Block b(kSections);
  b.Fill(28, 5260, 0xEE);
  tmx::FillHostMetaData(meta, b.View());
  uint8_t* ae = b.S(28);
  EXPECT_EQ(ae[592], 16);
  EXPECT_EQ(ae[593], 8);
  // Indexes 0-127, row after row, 16 a row; index 128 is left alone.
  EXPECT_EQ(tmx::Rd16(ae + 596), 1000);
  EXPECT_EQ(tmx::Rd16(ae + 596 + 2 * 17), 1000 + 17);
  EXPECT_EQ(tmx::Rd16(ae + 596 + 2 * 127), 1000 + 127);
  EXPECT_EQ(tmx::Rd16(ae + 596 + 2 * 128), 0xEEEE);
  EXPECT_EQ(tmx::Rd32(ae + 1668), 0x55667788u);
  EXPECT_EQ(tmx::Rd32(ae + 1672), 0x11223344u);
  EXPECT_EQ(ae[100], 0);
  EXPECT_EQ(ae[1700], 0xEE);
  EXPECT_EQ(tmx::Rd32(b.S(36) + 152), 99u);
  EXPECT_EQ(tmx::Rd16(b.S(36) + 40), 0xFFFB);
  // A 16 x 16 grid fills 256 values.
  meta.ae.gridRows = 16;
  tmx::FillHostMetaData(meta, b.View());
  EXPECT_EQ(tmx::Rd16(ae + 596 + 2 * 255), 1000 + 255);
  // A grid wider than the table is cut to 16.
  meta.ae.gridCols = 200;
  tmx::FillHostMetaData(meta, b.View());
  EXPECT_EQ(ae[592], 16);
}

TEST(TMHostMeta, MalformedBlocksAreLeftAlone) {
  tmx::sTMFrameMeta meta{};
  meta.colour.colourTemperature = 1234;
  struct Case {
    char const* name;
    uint32_t count;       // the header's word count
    uint32_t awbOffset;   // the AWB section's offset (0: as laid out)
    uint64_t size;        // the plane
  };
  Case const cases[] = {
      {"a word count past 62", 63, 0, 300000},
      {"a word count far past the plane", 0xFFFFFFFF, 0, 300000},
      {"the AWB section past the plane", 62, 299500, 300000},
      {"an offset that wraps", 62, 0xFFFFFFF0, 300000},
      {"a plane shorter than the header", 62, 0, 64},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Block b(kSections);
    std::memcpy(b.bytes.data() + 16, &c.count, 4);
    if (c.awbOffset) {
      // The AE section absent, the AWB section's offset bad: nothing fits.
      std::memcpy(b.bytes.data() + 36, &c.awbOffset, 4);
      std::memset(b.bytes.data() + 28, 0, 4);
    }
    b.bytes.resize(c.size);
    std::vector<uint8_t> before = b.bytes;
    tmx::FillHostMetaData(meta, b.View());
    EXPECT_EQ(b.bytes, before);
    Block d(kSections);
    std::vector<uint8_t> dBefore = d.bytes;
    EXPECT_EQ(tmx::GenerateHostMetaData(meta, d.View(), b.View(), 1, true), c.count <= 62 && c.size >= 268);
    if (c.count > 62 || c.size < 268) {
      EXPECT_EQ(d.bytes, dBefore);
    }
  }
  // A record count that does not fit its section is not copied.
  auto sections = kSections;
  Block s(sections), d(sections);
  uint16_t const many = 0xFFFF;
  std::memcpy(s.S(104) + 2, &many, 2);
  s.Fill(104, 8, 0xAA);
  std::memcpy(s.S(104) + 2, &many, 2);
  EXPECT_TRUE(tmx::GenerateHostMetaData(meta, d.View(), s.View(), 1, true));
  EXPECT_EQ(d.S(104)[0], 0);
}

}  // namespace
