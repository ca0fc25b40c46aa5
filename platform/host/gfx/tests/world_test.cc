// The host's memory for the gfx image: every block inside the span the
// descriptor maps, rings read once each, records decoded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/gfx_world.h"

namespace host::gfx {
namespace {

// Runs a World over a plain heap block, so its layout, ring reads and record texts are checked
// with no image running. Tests write bytes at fixed offsets as the firmware would, then compare
// what World returns.
class WorldTest : public ::testing::Test {
 protected:
  WorldTest() : base(static_cast<uint8_t*>(std::aligned_alloc(0x4000, World::kSize))), world(base, kPa, kVa, {}) {}
  ~WorldTest() override { std::free(base); }
  // The two bases differ, so an address given in the wrong space fails the comparisons.
  static constexpr uint64_t kPa = 0x2000'0000, kVa = 0x0400'0000;
  // Must stay declared before world: members initialise in declaration order, and world is built
  // from this pointer.
  uint8_t* base;
  World world;
};

TEST_F(WorldTest, EveryBlockLiesInTheMappedSpan) {
  const uint8_t* d = base + 0x4000;
  // The descriptor counts 16 KiB pages at +16, while its physical address at +8 is a 4 KiB frame
  // number: (0x20000000 + 0x8000) / 4096 = 0x20008.
  const uint64_t first = World::Get<uint64_t>(d, 0), bytes = uint64_t{World::Get<uint16_t>(d, 16)} * 0x4000;
  EXPECT_EQ(first, kVa + 0x8000);
  EXPECT_EQ(first + bytes, kVa + World::kSize);
  EXPECT_EQ(uint64_t{World::Get<uint32_t>(d, 8)} * 4096, kPa + 0x8000);
  for (uint64_t o : {0x10ull, 0x18ull, 0x20ull}) {
    const uint64_t va = World::Get<uint64_t>(base, o);
    EXPECT_GE(va, first);
    EXPECT_LT(va, first + bytes);
  }
  for (uint64_t o = 0; o < 0x80; o += 8) {
    const uint64_t va = World::Get<uint64_t>(world.root(), o);
    EXPECT_GE(va, first) << o;
    EXPECT_LT(va, first + bytes) << o;
  }
  // The type sits above bit 48, and the low 48 bits carry the block's physical address.
  EXPECT_EQ(world.InitMessage() >> 48, 0x81u);
  EXPECT_EQ(world.InitMessage() & 0xFFFFFFFFFFFull, kPa);
  // Scratch allocations stay inside the span and fail when it is full.
  EXPECT_NE(world.Alloc(0x1000), 0u);
  // The span is 0x8000 short of kSize, so this request can never fit; 0 means failure.
  EXPECT_EQ(world.Alloc(World::kSize), 0u);
}

TEST_F(WorldTest, RingsAreReadOnceAndDecoded) {
  uint8_t* control = world.At(World::Get<uint64_t>(world.root(), 0x40));
  uint8_t* records = world.At(World::Get<uint64_t>(world.root(), 0x48));
  World::Set<uint32_t>(records, 0, 8);
  World::Set<uint32_t>(records, 8, 1);
  World::Set<uint64_t>(records, 0xc, 0x500000006ull);
  // Records are 56 bytes apart.
  World::Set<uint32_t>(records + 56, 0, 4);
  // The write index is at +0x10; Drain advances the read index at +0 to match it, so a second call
  // finds nothing.
  World::Set<uint32_t>(control, 0x10, 2);
  auto lines = world.Drain();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "event 8 host action: 0 1 value 0x500000006");
  EXPECT_EQ(lines[1],
            "event 4 recovery: stamp 0x0 row word 0x0 channel 0x0 interpreter 0x0 queues 0x0 outputs cleared 0x0 0x0");
  EXPECT_EQ(World::Get<uint32_t>(control, 0), 2u);
  EXPECT_TRUE(world.Drain().empty());
  // A firmware that overwrote the root's ring pointers does not move the
  // host's reads.
  World::Set<uint64_t>(world.root(), 0x40, 0xdead'0000);
  // Only the third record is new, and its type was left at 0.
  World::Set<uint32_t>(control, 0x10, 3);
  lines = world.Drain();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "event 0");
}

TEST_F(WorldTest, TraceAndStatisticsTexts) {
  uint8_t t[56] = {};
  // The top byte holds the context and the low bits the trace number: 0x01000403 reads as 0x403,
  // ctx 1.
  World::Set<uint32_t>(t, 0x2c, 0x403 | 1u << 24);
  World::Set<uint64_t>(t, 0xc, 2);
  EXPECT_EQ(World::TraceText(t), "trace 0x403 ctx 1 (0x0, 0x2, 0x0, 0x0, 0x0)");
  World::Set<uint32_t>(t, 0x2c, 0x11c | 3u << 24);
  // For 0x11c this same field is the count of lost records, not an argument.
  World::Set<uint64_t>(t, 0xc, 9);
  EXPECT_EQ(World::TraceText(t), "trace 0x11c ctx 3 drop report: 9 records lost");
  uint8_t s[40] = {};
  World::Set<uint32_t>(s, 0, 4);
  World::Set<uint32_t>(s, 0xc, 75);
  EXPECT_EQ(World::StatsText(s), "statistics 4: 75% 0% 0% 0%");
  // The 75 is still at +0xc, but type 5 prints only the count at +0x18.
  World::Set<uint32_t>(s, 0, 5);
  World::Set<uint32_t>(s, 0x18, 3);
  EXPECT_EQ(World::StatsText(s), "statistics 5: pixels 3");
}

}  // namespace
}  // namespace host::gfx
