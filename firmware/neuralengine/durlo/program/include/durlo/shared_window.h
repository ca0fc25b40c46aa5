// How the program layer reaches the sections the host placed in the
// shared-memory window: a range is reached only when it lies wholly inside
// the window (sums in 64 bits), and sections are wired around their use.
#pragma once

#include <cstdint>

class IDurloSharedWindow {
 public:
  virtual ~IDurloSharedWindow() = default;
  // The firmware's view of [address, address + size), or null when the range
  // is not inside the window (or is empty).
  virtual uint8_t* Reach(uint32_t address, uint32_t size) = 0;
  // 0 when wired.
  virtual int Wire(uint32_t address, uint32_t size) = 0;
  virtual int Unwire(uint32_t address, uint32_t size) = 0;
};

// Whether [address, address + size) lies in [base, end), without overflow.
inline bool DurloRangeInside(uint64_t address, uint64_t size, uint64_t base, uint64_t end) {
  return address >= base && address <= end && size <= end - address;
}
