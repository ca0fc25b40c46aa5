#include "pde/glimra_regs.h"

#include <cassert>
#include <cstring>

#include "bsp/cache.h"

namespace pde {

size_t RegView::Index(uint32_t offset) const {
  assert(offset % 4 == 0 && offset < bytes_);
  if (offset >= bytes_) offset = 0;
  return offset / 4;
}

void RegView::SetBits(uint32_t offset, unsigned lo, unsigned width, int64_t value) {
  uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  uint32_t& w = words_[Index(offset)];
  w = (w & ~(mask << lo)) | ((static_cast<uint32_t>(static_cast<uint64_t>(value)) & mask) << lo);
}

uint32_t RegView::Bits(uint32_t offset, unsigned lo, unsigned width) const {
  uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  return (words_[Index(offset)] >> lo) & mask;
}

int32_t RegView::SignedBits(uint32_t offset, unsigned lo, unsigned width) const {
  uint32_t v = Bits(offset, lo, width);
  if (width < 32 && (v >> (width - 1)) != 0) v |= ~((1u << width) - 1u);
  return static_cast<int32_t>(v);
}

DSIFixedPoint::glimra_Rgs_t& RgsBlock(glimraRegs_t* regs, uint32_t offset) {
  return *reinterpret_cast<DSIFixedPoint::glimra_Rgs_t*>(&regs->words[offset / 4]);
}

namespace {

constexpr CopyBlock kTargetBlocks[] = {{0x19000, 2224, false}, {0x08000, 112, false}};

constexpr CopyBlock kFullBlocks[] = {
    {0x01000, 608, false},  {0x01800, 588, false},  {0x02000, 608, false},  {0x02800, 588, false},
    {0x09000, 1024, false}, {0x10000, 12336, false}, {0x16000, 128, false}, {0x17000, 2224, false},
    {0x19000, 2224, false}, {0x15000, 68, false},   {0x04000, 112, false},  {0x04800, 112, false},
    {0x05000, 112, false},  {0x05800, 112, false},  {0x06000, 112, false},  {0x06800, 112, false},
    {0x07000, 112, false},  {0x07800, 112, false},  {0x08000, 112, false},  {0x08800, 112, false},
    {0x1B000, 92, false},   {0x18000, 8, false},    {0x0A000, 1280, false}, {0x00000, 144, false},
    {0x000B0, 20, false},   {0x000C4, 20, false},   {0x0013C, 36, false},   {0x00160, 36, false},
    {0x1A000, 396, false},  {0x1C000, 48, false},   {0x1C800, 48, false},   {0x1D000, 48, false},
    {0x1E000, 16, false},   {0x1E040, 40, true},    {0x1E068, 40, true},    {0x1F040, 48, true},
    {0x1F070, 48, true},    {0x1F0A0, 48, true},    {0x1F0D0, 48, true},    {0x1F100, 48, true},
    {0x1F130, 48, true},    {0x1F160, 48, true},    {0x1F190, 48, true},    {0x1F1C0, 48, true},
    {0x1F1F0, 48, true},    {0x1F220, 48, true},    {0x1F250, 48, true},
};

void CopyWords(uint32_t volatile* to, uint32_t const* from, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes / 4; ++i) to[i] = from[i];
}

}  // namespace

size_t GlimraCopyBlocks(bool targetOnly, CopyBlock const** blocks) {
  if (targetOnly) {
    *blocks = kTargetBlocks;
    return sizeof(kTargetBlocks) / sizeof(kTargetBlocks[0]);
  }
  *blocks = kFullBlocks;
  return sizeof(kFullBlocks) / sizeof(kFullBlocks[0]);
}

}  // namespace pde

void glimraRegs_memcpy(glimraRegs_t* destination, glimraRegs_t* source, bool targetOnly) {
  pde::CopyBlock const* blocks = nullptr;
  size_t n = pde::GlimraCopyBlocks(targetOnly, &blocks);
  for (size_t b = 0; b < n; ++b) {
    pde::CopyBlock const& block = blocks[b];
    uint32_t volatile* to = &destination->words[block.offset / 4];
    uint32_t w1 = 0, w2 = 0;
    if (block.keepDriverWords) {
      w1 = to[1];
      w2 = to[2];
    }
    pde::CopyWords(to, &source->words[block.offset / 4], block.bytes);
    if (block.keepDriverWords) {
      to[1] = w1;
      to[2] = w2;
    }
    WriteBackDataCacheRange(const_cast<uint32_t*>(to), block.bytes);
  }
}

void glimraResetValues(glimraRegs_t* regs) {
  std::memset(regs, 0, sizeof(*regs));
  pde::RegView r(regs);
  // Input geometry entries 0-8: 1104 x 1310, word +8 all ones.
  for (uint32_t off : {0x000B0u, 0x000C4u, 0x000D8u, 0x000ECu, 0x00100u, 0x00114u, 0x00128u, 0x0013Cu, 0x00160u}) {
    r.SetWord(off, 0x051E0450);
    r.SetWord(off + 8, 0xFFFFFFFF);
  }
  for (uint32_t off : {0x00074u, 0x00078u, 0x00080u, 0x00084u, 0x00088u, 0x0008Cu}) r.SetWord(off, 384);
  r.SetWord(0x0007C, 256);
  for (uint32_t k = 0; k < 7; ++k) {
    uint32_t d = 0x1E040 + 40 * k;
    r.SetWord(d + 0x00, 0x08000000);
    r.SetWord(d + 0x04, 0x00000020 + ((2 * k) << 16));
    r.SetWord(d + 0x0C, 1024);
    r.SetWord(d + 0x10, 0x80000000);
    r.SetWord(d + 0x1C, 0x01E00280);
  }
  for (uint32_t k = 0; k < 15; ++k) {
    uint32_t d = 0x1F040 + 48 * k;
    r.SetWord(d + 0x00, 0x08000000);
    r.SetWord(d + 0x04, 0x00000008 + ((2 * k) << 16));
    r.SetWord(d + 0x14, 0x80000000);
    r.SetWord(d + 0x20, 0x01E00280);
    r.SetWord(d + 0x2C, 3);
  }
  for (uint32_t k = 0; k < 10; ++k) {
    uint32_t u = 0x04000 + k * 0x800;
    for (uint32_t i = 0; i < 4; ++i) {
      r.SetWord(u + 0x10 + 4 * i, 0x05000000);
      r.SetWord(u + 0x20 + 4 * i, 0x03FF0000);
    }
  }
  // Input blocks B, 0x198-0x248: groups of eight words 0x00401004, each
  // followed by one word 4, over the whole kernel area (five groups).
  for (uint32_t base : {0x01998u, 0x02998u}) {
    for (uint32_t g = 0; g < 5; ++g) {
      for (uint32_t i = 0; i < 8; ++i) r.SetWord(base + g * 36 + 4 * i, 0x00401004);
      r.SetWord(base + g * 36 + 32, 4);
    }
  }
  r.SetWord(0x090B0, 0x03780000);
  r.SetWord(0x090B4, 0x02C80000);
  r.SetWord(0x090B8, 0x02CF037F);
  for (uint32_t off = 0x09280; off <= 0x092BC; off += 4) r.SetWord(off, 0xFFFFFFFF);
  r.SetWord(0x15000, 0x00020220);
  r.SetWord(0x15004, 0x00000FFF);
  r.SetWord(0x1500C, 0x44);
  r.SetWord(0x15018, 1);
  r.SetWord(0x1503C, 0x1F);
  for (uint32_t block : {0x17000u, 0x19000u}) {
    r.SetWord(block + 0x10, 0x01010001);
    r.SetWord(block + 0x14, 0x01010001);
  }
}
