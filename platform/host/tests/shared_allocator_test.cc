/*
 * Checks which addresses SharedAllocator hands out over a fixed layout, which requests it refuses,
 * and how freed blocks become usable again. Only regions "a" and "b" count as free space, 0x10000
 * + 0x4000 bytes; "ram" is left out.
 */
#include "host/shared_allocator.h"

#include <gtest/gtest.h>

namespace host {
namespace {

std::vector<soc::ArenaRegion> Regions() {
  return {{"ram", 0x1000'0000, 0x10000, false, false},
          {"a", 0x4000'0000, 0x10000, true, false},
          {"b", 0x4001'0000, 0x4000, true, false}};
}

TEST(SharedAllocatorTest, AllocatesPagesFirstFitWithAlignment) {
  SharedAllocator a(Regions());
  EXPECT_EQ(a.free_bytes(), 0x14000u);
  EXPECT_EQ(a.Allocate(1, 1), 0x4000'0000u);
  // Alignment skips to offset 0x4000 and leaves a hole at 0x1000..0x4000, which the next request
  // fills from its start.
  EXPECT_EQ(a.Allocate(0x1000, 0x4000), 0x4000'4000u);
  EXPECT_EQ(a.Allocate(0x2000, 0x1000), 0x4000'1000u);
  EXPECT_EQ(a.Allocate(0xc000, 0x1000), std::nullopt);  // no hole that large
  EXPECT_EQ(a.Allocate(0x4000, 0x1000), 0x4000'5000u);
}

TEST(SharedAllocatorTest, RefusesBadRequests) {
  SharedAllocator a(Regions());
  EXPECT_EQ(a.Allocate(0, 0x1000), std::nullopt);
  EXPECT_EQ(a.Allocate(0x1000, 3), std::nullopt);
  // Rounding this size up to a page would overflow 64 bits.
  EXPECT_EQ(a.Allocate(~uint64_t{0}, 0x1000), std::nullopt);
  EXPECT_FALSE(a.Free(0x4000'0000));
  EXPECT_FALSE(a.Free(0x1000'0000));
}

TEST(SharedAllocatorTest, FreedBlocksMergeButNeverAcrossRegions) {
  SharedAllocator a(Regions());
  // Fills "a" completely, so the second block must come from "b".
  auto first = a.Allocate(0x10000, 0x1000);
  auto second = a.Allocate(0x4000, 0x1000);
  ASSERT_EQ(first, 0x4000'0000u);
  ASSERT_EQ(second, 0x4001'0000u);
  EXPECT_TRUE(a.Free(*first));
  EXPECT_TRUE(a.Free(*second));
  EXPECT_FALSE(a.Free(*second));
  EXPECT_EQ(a.free_bytes(), 0x14000u);
  // The two regions are adjacent but separate mappings: no block spans both.
  EXPECT_EQ(a.Allocate(0x14000, 0x1000), std::nullopt);
  // The refused request took nothing: "a" is still whole.
  EXPECT_EQ(a.Allocate(0x10000, 0x1000), 0x4000'0000u);
}

}  // namespace
}  // namespace host
