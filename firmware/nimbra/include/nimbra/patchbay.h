// Boot parameters: records the host's loader patches into the image before
// it starts the core (section `_nbrk_patchbay`). Each record is a u32 tag
// (four characters, the first in the most significant byte), a u32 value
// size, then the value; records are packed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t NBRK_PATCH_TAG(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

// The patch bay's bytes, and their count.
uint8_t* _nbrk_patchbay_base();
size_t _nbrk_patchbay_size();

// Copies the record's value into *out (which it zeroes first, size bytes);
// false when no record has the tag. A record longer than size is cut.
bool nbrk_patch_entry(uint32_t tag, void* out, size_t size);
