// The depth engine's register image: every 32-bit register at its hardware
// offset, filled by the register computation and copied block by block into
// the engine. Field helpers write read-modify-write: the bits outside the
// named field keep their value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace DSIFixedPoint {

constexpr uint32_t kGlimraRegsBytes = 0x1F310;
constexpr uint32_t kGlimraRgsBytes = 2224;

struct glimraRegs_t {
  uint32_t words[kGlimraRegsBytes / 4];
};
static_assert(sizeof(glimraRegs_t) == 127760);

// One rectification block (camera 1 at 0x17000, camera 0 at 0x19000).
struct glimra_Rgs_t {
  uint32_t words[kGlimraRgsBytes / 4];
};
static_assert(sizeof(glimra_Rgs_t) == 2224);

}  // namespace DSIFixedPoint

using DSIFixedPoint::glimraRegs_t;

namespace pde {

// Words of a register area addressed by byte offset: the whole image, or
// one rectification block with offsets relative to the block.
class RegView {
 public:
  RegView(uint32_t* words, uint32_t bytes) : words_(words), bytes_(bytes) {}
  explicit RegView(glimraRegs_t* regs) : RegView(regs->words, sizeof(regs->words)) {}
  explicit RegView(DSIFixedPoint::glimra_Rgs_t& block) : RegView(block.words, sizeof(block.words)) {}

  uint32_t Word(uint32_t offset) const { return words_[Index(offset)]; }
  void SetWord(uint32_t offset, uint32_t value) { words_[Index(offset)] = value; }
  // Bits lo .. lo + width - 1 of the word at `offset` take the low `width`
  // bits of `value` (two's complement for negative values).
  void SetBits(uint32_t offset, unsigned lo, unsigned width, int64_t value);
  uint32_t Bits(uint32_t offset, unsigned lo, unsigned width) const;
  // Signed field, sign-extended from its top bit.
  int32_t SignedBits(uint32_t offset, unsigned lo, unsigned width) const;
  void SetBit(uint32_t offset, unsigned bit, bool on) { SetBits(offset, bit, 1, on ? 1 : 0); }
  bool Bit(uint32_t offset, unsigned bit) const { return Bits(offset, bit, 1) != 0; }
  // A 16-bit or 8-bit store at any byte offset (little endian).
  void SetHalf(uint32_t offset, uint16_t value) { SetBits(offset & ~3u, (offset & 2u) * 8, 16, value); }
  void SetByte(uint32_t offset, uint8_t value) { SetBits(offset & ~3u, (offset & 3u) * 8, 8, value); }
  uint16_t Half(uint32_t offset) const { return uint16_t(Bits(offset & ~3u, (offset & 2u) * 8, 16)); }
  uint8_t Byte(uint32_t offset) const { return uint8_t(Bits(offset & ~3u, (offset & 3u) * 8, 8)); }

 private:
  // Offsets are constants of the register map; one outside the area is a
  // programming fault, caught in debug builds and kept inside otherwise.
  size_t Index(uint32_t offset) const;
  uint32_t* words_;
  uint32_t bytes_;
};

// The rectification block at `offset` (0x17000 or 0x19000) of the image.
DSIFixedPoint::glimra_Rgs_t& RgsBlock(glimraRegs_t* regs, uint32_t offset);

}  // namespace pde

// Writes the reset value of every register field; bits of no field are 0.
void glimraResetValues(glimraRegs_t* regs);

// Copies the image into the engine's register space block by block (32-bit
// loads and stores, the data cache cleaned over each destination block).
// Words +4/+8 of the copied read and write descriptors keep the
// destination's values. With `targetOnly`, only the camera-0 rectification
// block and the PSB unit.
void glimraRegs_memcpy(glimraRegs_t* destination, glimraRegs_t* source, bool targetOnly);

namespace pde {
// One block of the copy: offset and length in bytes, and whether words +4
// and +8 are the driver's.
struct CopyBlock {
  uint32_t offset;
  uint32_t bytes;
  bool keepDriverWords;
};
// The blocks of a copy, in copy order; returns their number.
size_t GlimraCopyBlocks(bool targetOnly, CopyBlock const** blocks);
}  // namespace pde
