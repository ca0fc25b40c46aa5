// The frame's host-metadata steps with malformed section tables: the
// statistics area placed only where the whole statistics memory fits, the
// input and face-AF sections written only when they hold their fields.
#include "camera/festat_frame.h"

#include <cstring>
#include <memory>
#include <vector>

#include "camera/festat_layout.h"
#include "gtest/gtest.h"

namespace {

std::vector<uint8_t> Meta(size_t size, std::initializer_list<std::pair<uint32_t, uint32_t>> entries,
                          uint32_t count = 30) {
  std::vector<uint8_t> m(size, 0xA5);
  std::memcpy(m.data() + 16, &count, 4);
  for (uint32_t e = 20; e < 20 + 4 * 30 && e + 4 <= size; e += 4) std::memset(m.data() + e, 0, 4);
  for (auto [entry, offset] : entries) std::memcpy(m.data() + entry, &offset, 4);
  return m;
}
uint32_t Rd(std::vector<uint8_t> const& m, size_t at) { return FEStatRd32(m.data() + at); }

TEST(CameraFEStatFrameMeta, TheStatisticsAreaMovesUpOnlyWhenTheMemoryFits) {
  struct Case {
    char const* what;
    size_t size;
    uint32_t offset, total;
    uint32_t placed;  // 0: refused
  };
  Case const cases[] = {
      {"moved to the next 64", 4096, 300, 1024, 320},
      {"already aligned", 4096, 320, 1024, 320},
      {"the memory ends at the buffer's end", 4096, 300, 4096 - 320, 320},
      {"one byte too many", 4096, 300, 4096 - 319, 0},
      {"the area's offset past the buffer", 4096, 5000, 64, 0},
      {"the area at the end, its rounding past it", 4096, 4095, 1, 0},
      {"no area", 4096, 0, 64, 0},
      {"a total of 0", 4096, 300, 0, 0},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> m = Meta(c.size, {{0x40, c.offset}});
    uint8_t* s = FEStatStatsMemoryPlace(m.data(), m.size(), c.total);
    EXPECT_EQ(s ? static_cast<uint32_t>(s - m.data()) : 0u, c.placed) << c.what;
    EXPECT_EQ(Rd(m, 0x40), c.placed ? c.placed : c.offset) << c.what;
  }
  std::vector<uint8_t> few = Meta(4096, {{0x40, 300}}, 11);  // entry 0x40 is the twelfth
  EXPECT_EQ(FEStatStatsMemoryPlace(few.data(), few.size(), 64), nullptr);
  EXPECT_EQ(FEStatStatsMemoryPlace(nullptr, 4096, 64), nullptr);
}

TEST(CameraFEStatFrameMeta, SectionsGetTheirFieldsOnlyWhenTheyHoldThem) {
  uint16_t const face[4] = {100, 200, 300, 400};
  std::vector<uint8_t> m = Meta(4096, {{0x14, 1024}, {0x20, 2048}});
  FEStatHostMetaWrite(m.data(), m.size(), 2, 3, 0x8000, 0x10000, 5, face);
  EXPECT_EQ(m[1024 + 500], 2);
  EXPECT_EQ(m[1024 + 501], 3);
  EXPECT_EQ(Rd(m, 1024 + 0x244), 0x8000u);
  EXPECT_EQ(Rd(m, 1024 + 0x248), 0x10000u);
  EXPECT_EQ(Rd(m, 2048 + 0x9C), 5u);
  uint16_t got[4];
  std::memcpy(got, m.data() + 2048 + 0xA0, 8);
  EXPECT_EQ(got[3], 400);
  uint16_t const empty[4] = {7, 7, 0, 0};
  FEStatHostMetaWrite(m.data(), m.size(), 0, 0, 0, 0, 5, empty);
  EXPECT_EQ(Rd(m, 2048 + 0x9C), 0xFFFFu);
  // Sections that end before their last field, or are absent: untouched.
  std::vector<uint8_t> const clean = Meta(4096, {{0x14, 4096 - 0x24B}, {0x20, 4096 - 0xA7}});
  std::vector<uint8_t> t = clean;
  FEStatHostMetaWrite(t.data(), t.size(), 2, 3, 1, 1, 5, face);
  EXPECT_EQ(t, clean);
  std::vector<uint8_t> const none = Meta(4096, {});
  t = none;
  FEStatHostMetaWrite(t.data(), t.size(), 2, 3, 1, 1, 5, face);
  EXPECT_EQ(t, none);
  FEStatHostMetaWrite(nullptr, 4096, 2, 3, 1, 1, 5, face);
}

TEST(CameraFEStatFrameMeta, TheHostSeesTheAFWindowsInTheFrameBeforeScaling) {
  auto h = std::make_unique<_FE_3A_Stats_Wendo>();
  std::memset(h.get(), 0, sizeof *h);
  // Window 0 at (100, 50), 200 x 80; window 15 at (4000, 2, 0 x 0).
  h->afStartX[0] = 100;
  h->afStartY[0] = 50;
  h->afSize[0] = 200u << 16 | 80u;
  h->afStartX[15] = 4000;
  h->afStartY[15] = 2;
  uint32_t saved[16][4] = {};
  saved[3][0] = 77;  // a saved window shown while nothing holds
  struct Case {
    char const* what;
    uint32_t sx, sy;
    bool hold;
    uint32_t w0[4];   // window 0 in the first table
    uint32_t w15[4];  // window 15
    uint32_t second0; // window 0's x in the second table
  } const cases[] = {
      {"unit scale", 0x10000, 0x10000, false, {100u, 50u, 200u, 80u}, {4000u, 2u, 0, 0}, 0},
      // Half the width: the frame before it is twice as wide.
      {"half horizontally", 0x8000, 0x10000, false, {200u, 50u, 400u, 80u}, {8000u, 2u, 0, 0}, 0},
      {"no vertical factor", 0x10000, 0, false, {100u, 0, 200u, 0}, {4000u, 0, 0, 0}, 0},
      {"held", 0x10000, 0x10000, true, {100u, 50u, 200u, 80u}, {4000u, 2u, 0, 0}, 100u},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> m = Meta(8192, {{0x20, 1024}});
    uint32_t keep[16][4];
    std::memcpy(keep, saved, sizeof keep);
    ASSERT_TRUE(FEStatHostAFWindowsWrite(m.data(), m.size(), *h, c.sx, c.sy, c.hold, keep)) << c.what;
    for (unsigned k = 0; k < 4; ++k) {
      EXPECT_EQ(Rd(m, 1024 + 2844 + 4 * k), c.w0[k]) << c.what << " " << k;
      EXPECT_EQ(Rd(m, 1024 + 2844 + 16 * 15 + 4 * k), c.w15[k]) << c.what << " " << k;
    }
    EXPECT_EQ(Rd(m, 1024 + 3104), c.second0) << c.what;
    // The saved windows are shown unless the frame holds; a hold replaces them.
    EXPECT_EQ(Rd(m, 1024 + 3104 + 16 * 3), c.hold ? 0u : 77u) << c.what;
    EXPECT_EQ(keep[0][0], c.second0) << c.what;
  }
  // A section too short for the second table, an absent one, no buffer:
  // nothing written.
  std::vector<uint8_t> const shortSection = Meta(8192, {{0x20, 8192 - 3104 - 255}});
  std::vector<uint8_t> t = shortSection;
  EXPECT_FALSE(FEStatHostAFWindowsWrite(t.data(), t.size(), *h, 0x10000, 0x10000, false, saved));
  EXPECT_EQ(t, shortSection);
  std::vector<uint8_t> const none = Meta(8192, {});
  t = none;
  EXPECT_FALSE(FEStatHostAFWindowsWrite(t.data(), t.size(), *h, 0x10000, 0x10000, false, saved));
  EXPECT_EQ(t, none);
  EXPECT_FALSE(FEStatHostAFWindowsWrite(nullptr, 8192, *h, 0x10000, 0x10000, false, saved));
}

}  // namespace
