// The frame history's work on host metadata blocks (`sCIspMetaDataShared`,
// plane 0 of a host-metadata buffer, read by the host): a block for a
// history entry or a still built from the frame's own block, fully or
// partly, and the exposure and white-balance report fields written from
// the frame's metadata. Every section is reached through one checked
// accessor: the header's word count (at most 62), the section's offset
// and its length (or count x record size) must lie inside the plane, or
// the section is treated as absent.
#pragma once

#include <cstdint>

#include "camera/tm_types.h"

namespace timemachine {

// Header words (byte positions of the section-offset words) and sizes.
enum : uint32_t {
  kHmTimestampLo = 4,
  kHmTimestampHi = 8,
  kHmFrame = 12,
  kHmCount = 16,
  kHmOffsets = 20,
  kHmMaxWords = 62,
  kHmInput = 20,
  kHmInputSize = 760,
  kHmAe = 28,
  kHmAeSize = 5260,
  kHmAf = 32,
  kHmAfSize = 3652,
  kHmAwb = 36,
  kHmAwbSize = 876,
  kHmPairs = 156,
  kHmPairsSize = 1216,
  kHmSideBand = 132,
  kHmSifr = 236,
  kHmSifrSize = 40,
};

// A view of one block with its plane's bounds.
class CTMHostBlock {
 public:
  CTMHostBlock(uint8_t* base, uint64_t size) : base(base), size(base ? size : 0) {}
  // The header lies inside the plane and counts at most 62 words.
  inline bool Valid() const;
  inline uint32_t Count() const;
  // The offset word at header byte `word`: 0 when absent or past the count.
  inline uint32_t Offset(uint32_t word) const;
  // The section at header byte `word` when it is present and `length`
  // bytes of it lie inside the plane; else null.
  inline uint8_t* Section(uint32_t word, uint64_t length) const;
  uint8_t* Base() const { return base; }
  uint64_t Size() const { return size; }

 private:
  uint8_t* base;
  uint64_t size;
};

// Little-endian field access inside a section (the caller has checked the
// section's length).
inline uint32_t Rd32(uint8_t const* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
inline uint16_t Rd16(uint8_t const* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> 8 * i);
}
inline void Wr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool CTMHostBlock::Valid() const {
  if (!base || size < kHmOffsets) return false;
  uint32_t const n = Rd32(base + kHmCount);
  return n <= kHmMaxWords && kHmOffsets + uint64_t{n} * 4 <= size;
}
uint32_t CTMHostBlock::Count() const { return Valid() ? Rd32(base + kHmCount) : 0; }
uint32_t CTMHostBlock::Offset(uint32_t word) const {
  if (word < kHmOffsets || (word - kHmOffsets) % 4 || (word - kHmOffsets) / 4 >= Count()) return 0;
  return Rd32(base + word);
}
uint8_t* CTMHostBlock::Section(uint32_t word, uint64_t length) const {
  uint32_t const offset = Offset(word);
  if (!offset || offset + length > size) return nullptr;
  return base + offset;
}

// The frame's sync tag with bits 24-27 replaced by the sync count.
constexpr uint32_t SyncTagWithCount(uint32_t tag, uint32_t count) { return (tag & ~0x0F000000u) | (count & 0xF) << 24; }

// Builds `destination` from `source` (the header and offsets, then every
// section the copy rules name; `full` false: the partial input copy and
// no record lists). `syncCount` is the channel's. False when either block
// is malformed (nothing written).
bool GenerateHostMetaData(sTMFrameMeta const& meta, CTMHostBlock const& destination, CTMHostBlock const& source,
                          uint32_t syncCount, bool full);
// The partial copy of the input section (760 bytes each): every byte but
// the ranges the destination keeps.
void GenerateHostMetaDataSharedInput(uint8_t* destination, uint8_t const* source);
// The AF section's field copy (3,652 bytes each): every byte but padding.
void GenerateHostMetaDataSharedAF(uint8_t* destination, uint8_t const* source);
// The exposure and white-balance report fields into the AE and AWB
// sections of `block` (each only when it is present and whole).
void FillHostMetaData(sTMFrameMeta const& meta, CTMHostBlock const& block);

}  // namespace timemachine
