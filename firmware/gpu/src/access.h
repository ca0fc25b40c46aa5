// Little-endian field access in host-shared blocks, and the firmware's
// texts of refused host input.
#pragma once

#include <cstdint>

namespace gfx {

inline uint8_t Ld8(const uint8_t* p, uint64_t o) { return p[o]; }
// Copying bytes lets a field sit at any alignment, such as the 64-bit stamp mask at offset 4 of an
// event record; nothing swaps bytes, so the CPU must be little-endian.
inline uint16_t Ld16(const uint8_t* p, uint64_t o) {
  uint16_t v;
  __builtin_memcpy(&v, p + o, 2);
  return v;
}
inline uint32_t Ld32(const uint8_t* p, uint64_t o) {
  uint32_t v;
  __builtin_memcpy(&v, p + o, 4);
  return v;
}
inline uint64_t Ld64(const uint8_t* p, uint64_t o) {
  uint64_t v;
  __builtin_memcpy(&v, p + o, 8);
  return v;
}
inline void St8(uint8_t* p, uint64_t o, uint8_t v) { p[o] = v; }
inline void St16(uint8_t* p, uint64_t o, uint16_t v) { __builtin_memcpy(p + o, &v, 2); }
inline void St32(uint8_t* p, uint64_t o, uint32_t v) { __builtin_memcpy(p + o, &v, 4); }
inline void St64(uint8_t* p, uint64_t o, uint64_t v) { __builtin_memcpy(p + o, &v, 8); }
inline uint8_t* Ptr(uint64_t va) { return reinterpret_cast<uint8_t*>(va); }
inline uint64_t Va(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Ring indices the other side writes: one load each.
inline uint32_t LoadIndex(const uint8_t* p, uint64_t o) {
  // Acquire keeps later reads of ring entries from moving ahead of the index load; unlike Ld32, p
  // + o must be 4-byte aligned.
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(p + o), __ATOMIC_ACQUIRE);
}
inline void StoreIndex(uint8_t* p, uint64_t o, uint32_t v) {
  // Release makes earlier writes visible before the new index is.
  __atomic_store_n(reinterpret_cast<uint32_t*>(p + o), v, __ATOMIC_RELEASE);
}

// Undefined for 0, so callers test first; 0x18 gives 3.
inline uint32_t LowestBit(uint64_t v) { return static_cast<uint32_t>(__builtin_ctzll(v)); }

}  // namespace gfx
