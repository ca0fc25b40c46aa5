// The register image: reset values, and what the two copies move and keep.
#include "pde/glimra_regs.h"

#include <cmath>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bsp_port/arm_host.h"
#include "pde/fixed_point.h"

namespace {

using pde::RegView;

struct Images {
  std::unique_ptr<glimraRegs_t> source = std::make_unique<glimraRegs_t>();
  std::unique_ptr<glimraRegs_t> destination = std::make_unique<glimraRegs_t>();
  std::unique_ptr<glimraRegs_t> before = std::make_unique<glimraRegs_t>();
  Images() {
    for (uint32_t i = 0; i < sizeof(glimraRegs_t) / 4; ++i) {
      source->words[i] = 0x5A000000u | i;
      destination->words[i] = 0xA5000000u | i;
    }
    *before = *destination;
  }
  bool Changed(uint32_t offset) const { return destination->words[offset / 4] != before->words[offset / 4]; }
  uint32_t ChangedBytes() const {
    uint32_t n = 0;
    for (uint32_t off = 0; off < sizeof(glimraRegs_t); off += 4) n += Changed(off) ? 4 : 0;
    return n;
  }
};

TEST(GlimraReset, TellingValues) {
  auto regs = std::make_unique<glimraRegs_t>();
  std::memset(regs.get(), 0xEE, sizeof *regs);
  glimraResetValues(regs.get());
  RegView r(regs.get());
  struct { uint32_t offset, value; } const rows[] = {
      {0x000B0, 0x051E0450}, {0x000B8, 0xFFFFFFFF}, {0x00160, 0x051E0450}, {0x00168, 0xFFFFFFFF},
      {0x00074, 384},        {0x0008C, 384},        {0x0007C, 256},        {0x1E040, 0x08000000},
      {0x1E044, 0x00000020}, {0x1E06C, 0x00020020}, {0x1E04C, 1024},       {0x1E050, 0x80000000},
      {0x1E05C, 0x01E00280}, {0x1F040, 0x08000000}, {0x1F074, 0x00020008}, {0x1F060, 0x01E00280},
      {0x1F06C, 3},          {0x04010, 0x05000000}, {0x0882C, 0x03FF0000}, {0x01998, 0x00401004},
      {0x019B8, 4},          {0x02A48, 4},          {0x090B0, 0x03780000}, {0x090B4, 0x02C80000},
      {0x090B8, 0x02CF037F}, {0x092BC, 0xFFFFFFFF}, {0x15000, 0x00020220}, {0x15004, 0x00000FFF},
      {0x1500C, 0x44},       {0x15018, 1},          {0x1503C, 0x1F},       {0x17010, 0x01010001},
      {0x19014, 0x01010001}, {0x10000, 0},          {0x0C000, 0},
  };
  for (auto const& row : rows) EXPECT_EQ(r.Word(row.offset), row.value) << std::hex << row.offset;
  // Read descriptor 0 is 640 x 480, input geometry entry 0 1104 x 1310.
  EXPECT_EQ(r.Bits(0x1E05C, 0, 16), 640u);
  EXPECT_EQ(r.Bits(0x1E05C, 16, 16), 480u);
  EXPECT_EQ(r.Bits(0x000B0, 0, 16), 1104u);
  EXPECT_EQ(r.Bits(0x000B0, 16, 16), 1310u);
  // Bits of no field are zero: every byte of the image is defined.
  uint32_t nonZero = 0;
  for (uint32_t w : regs->words) nonZero += w != 0;
  EXPECT_GT(nonZero, 300u);
  EXPECT_LT(nonZero, 600u);
}

TEST(GlimraCopy, FullCopyMovesItsBlocksAndKeepsTheDriversWords) {
  Images im;
  glimraRegs_memcpy(im.destination.get(), im.source.get(), false);
  pde::CopyBlock const* blocks = nullptr;
  size_t n = pde::GlimraCopyBlocks(false, &blocks);
  uint32_t moved = 0;
  for (size_t i = 0; i < n; ++i) moved += blocks[i].bytes;
  EXPECT_EQ(moved, 24364u);
  // Words +4 and +8 of read descriptors 0-1 and write descriptors 0-11 keep
  // the destination's values: 14 descriptors, 8 bytes each.
  EXPECT_EQ(im.ChangedBytes(), 24364u - 14 * 8);
  for (uint32_t k = 0; k < 2; ++k) {
    uint32_t d = 0x1E040 + 40 * k;
    EXPECT_FALSE(im.Changed(d + 4));
    EXPECT_FALSE(im.Changed(d + 8));
    EXPECT_TRUE(im.Changed(d));
    EXPECT_TRUE(im.Changed(d + 0x1C));
  }
  for (uint32_t k = 0; k < 12; ++k) {
    uint32_t d = 0x1F040 + 48 * k;
    EXPECT_FALSE(im.Changed(d + 4)) << k;
    EXPECT_FALSE(im.Changed(d + 8)) << k;
    EXPECT_TRUE(im.Changed(d + 0x20)) << k;
  }
  struct { uint32_t from, to; } const untouched[] = {
      {0x00090, 0x000AF}, {0x000D8, 0x0013B}, {0x00184, 0x00FFF}, {0x0B000, 0x0E23F},
      {0x1E0B8, 0x1E13F},  // read descriptors 2-6
      {0x1F280, 0x1F30F},  // write descriptors 12-14
  };
  for (auto const& range : untouched) {
    for (uint32_t off = range.from; off <= range.to; off += 4) {
      ASSERT_FALSE(im.Changed(off)) << std::hex << off;
    }
  }
}

TEST(GlimraCopy, TargetOnlyMovesTheCameraZeroBlockAndThePsbUnit) {
  Images im;
  glimraRegs_memcpy(im.destination.get(), im.source.get(), true);
  EXPECT_EQ(im.ChangedBytes(), 2336u);
  for (uint32_t off = 0; off < sizeof(glimraRegs_t); off += 4) {
    bool inside = (off >= 0x19000 && off <= 0x198AF) || (off >= 0x08000 && off <= 0x0806F);
    ASSERT_EQ(im.Changed(off), inside) << std::hex << off;
  }
}

// Each block of the destination is cleaned, line by line, before the next
// block is copied, in copy order; the target-only copy cleans its two.
TEST(GlimraCopy, CleansEachDestinationBlockInCopyOrder) {
  for (bool targetOnly : {false, true}) {
    Images im;
    std::vector<uintptr_t> cleaned;
    bsp::host::SetCacheObserver(
        [](bsp::host::CacheOp op, uintptr_t line, void* self) {
          if (op == bsp::host::CacheOp::kClean) static_cast<std::vector<uintptr_t>*>(self)->push_back(line);
        },
        &cleaned);
    glimraRegs_memcpy(im.destination.get(), im.source.get(), targetOnly);
    bsp::host::SetCacheObserver(nullptr, nullptr);
    pde::CopyBlock const* blocks = nullptr;
    size_t n = pde::GlimraCopyBlocks(targetOnly, &blocks);
    std::vector<uintptr_t> expected;
    uintptr_t const base = reinterpret_cast<uintptr_t>(im.destination.get());
    for (size_t i = 0; i < n; ++i) {
      uintptr_t const from = base + blocks[i].offset, to = from + blocks[i].bytes;
      for (uintptr_t line = from & ~uintptr_t(63); line < to; line += 64) expected.push_back(line);
    }
    EXPECT_EQ(cleaned, expected) << targetOnly;
  }
}

TEST(GlimraFields, ReadModifyWriteKeepsTheOtherBits) {
  auto regs = std::make_unique<glimraRegs_t>();
  std::memset(regs.get(), 0xFF, sizeof *regs);
  RegView r(regs.get());
  r.SetBits(0x100, 4, 8, 0);
  EXPECT_EQ(r.Word(0x100), 0xFFFFF00Fu);
  r.SetBits(0x104, 0, 9, -30);  // two's complement cut to the field
  EXPECT_EQ(r.Bits(0x104, 0, 9), 0x1E2u);
  EXPECT_EQ(r.SignedBits(0x104, 0, 9), -30);
  r.SetHalf(0x10A, 0x1234);
  EXPECT_EQ(r.Word(0x108), 0x1234FFFFu);
  r.SetByte(0x10D, 0x56);
  EXPECT_EQ(r.Word(0x10C), 0xFFFF56FFu);
}

TEST(FixedPoint, RoundsHalfAwayFromZeroAndSaturates) {
  struct { double value; int q; int64_t expect; } const rows[] = {
      {0.5, 0, 1},          {-0.5, 0, -1},       {1.5, 0, 2},         {-2.5, 0, -3},
      {0.25, 1, 1},         {-0.875, 17, -114688}, {2.0, 24, 1 << 25}, {1e300, 0, INT64_MAX},
      {-1e300, 10, INT64_MIN}, {INFINITY, 3, INT64_MAX}, {-INFINITY, 3, INT64_MIN}, {NAN, 8, 0},
  };
  for (auto const& row : rows) EXPECT_EQ(pde::FixedRound(row.value, row.q), row.expect) << row.value << " q" << row.q;
  EXPECT_EQ(pde::SaturateI32(int64_t(1) << 40), INT32_MAX);
  EXPECT_EQ(pde::SaturateI32(-(int64_t(1) << 40)), INT32_MIN);
  EXPECT_EQ(pde::SaturateI32(-5), -5);
  EXPECT_EQ(pde::WrapAdd(INT64_MIN, -1), INT64_MAX);
}

}  // namespace
