// The one way the system's code reaches hardware.
//
// Every register read or write of firmware code goes through these calls,
// at the address the code would use on the core: physical while the MMU is
// off, virtual once the kernel maps its devices. On the core they are plain
// volatile loads and stores of the given width; in the host build they go
// to the simulated bus (soc/bus.h), which translates the address through the
// image's own page tables, finds the device model and raises a data abort on
// the core when the access hits nothing or goes through a mapping that is not
// a device mapping.
//
// Cache maintenance by range is here as well, so the host build can record
// which ranges the firmware cleaned and invalidated.
#pragma once

#include <cstdint>

namespace soc {

// A 128-bit register value (the mailbox data registers), low half first.
struct Reg128 {
  uint64_t low;
  uint64_t high;
};

uint8_t Read8(uint64_t address);
uint16_t Read16(uint64_t address);
uint32_t Read32(uint64_t address);
uint64_t Read64(uint64_t address);
Reg128 Read128(uint64_t address);

void Write8(uint64_t address, uint8_t value);
void Write16(uint64_t address, uint16_t value);
void Write32(uint64_t address, uint32_t value);
void Write64(uint64_t address, uint64_t value);
void Write128(uint64_t address, Reg128 value);

// Data and instruction cache operations by address range (DC CVAC, DC IVAC,
// DC CIVAC, DC CVAU, IC IVAU) and over the whole cache (set/way).
enum class CacheOp : uint8_t {
  kClean,
  kInvalidate,
  kCleanInvalidate,
  kCleanToUnification,
  kInvalidateInstruction,
};

void CacheMaintain(CacheOp op, uint64_t address, uint64_t length);
void CacheMaintainAll(CacheOp op);

}  // namespace soc
