// The frame's host-metadata steps with malformed section tables: the
// statistics area placed only where the whole statistics memory fits, the
// input and face-AF sections written only when they hold their fields.
#include "camera/festat_frame.h"

#include <cstring>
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

}  // namespace
