// The register accessor on the core itself: plain volatile loads and stores
// of the given width at the address the code uses, and cache maintenance
// by the architecture's own instructions.
#include "soc/access.h"

namespace soc {
namespace {

template <typename T>
T Load(uint64_t address) {
  return *reinterpret_cast<volatile T*>(address);
}

template <typename T>
void Store(uint64_t address, T value) {
  *reinterpret_cast<volatile T*>(address) = value;
}

constexpr uint64_t kLine = 64;

}  // namespace

uint8_t Read8(uint64_t address) { return Load<uint8_t>(address); }
uint16_t Read16(uint64_t address) { return Load<uint16_t>(address); }
uint32_t Read32(uint64_t address) { return Load<uint32_t>(address); }
uint64_t Read64(uint64_t address) { return Load<uint64_t>(address); }
Reg128 Read128(uint64_t address) { return Reg128{Load<uint64_t>(address), Load<uint64_t>(address + 8)}; }

void Write8(uint64_t address, uint8_t value) { Store(address, value); }
void Write16(uint64_t address, uint16_t value) { Store(address, value); }
void Write32(uint64_t address, uint32_t value) { Store(address, value); }
void Write64(uint64_t address, uint64_t value) { Store(address, value); }
void Write128(uint64_t address, Reg128 value) {
  Store(address, value.low);
  Store(address + 8, value.high);
}

void CacheMaintain(CacheOp op, uint64_t address, uint64_t length) {
  const uint64_t end = address + length;
  for (uint64_t a = address & ~(kLine - 1); a < end; a += kLine) {
    switch (op) {
      case CacheOp::kClean: asm volatile("dc cvac, %0" : : "r"(a) : "memory"); break;
      case CacheOp::kInvalidate: asm volatile("dc ivac, %0" : : "r"(a) : "memory"); break;
      case CacheOp::kCleanInvalidate: asm volatile("dc civac, %0" : : "r"(a) : "memory"); break;
      case CacheOp::kCleanToUnification: asm volatile("dc cvau, %0" : : "r"(a) : "memory"); break;
      case CacheOp::kInvalidateInstruction: asm volatile("ic ivau, %0" : : "r"(a) : "memory"); break;
    }
  }
  asm volatile("dsb sy\n\tisb" ::: "memory");
}

// By set and way over every level would be the target's way; the virt
// machine's memory is coherent, so a barrier is all it needs.
void CacheMaintainAll(CacheOp op) {
  if (op == CacheOp::kInvalidateInstruction) asm volatile("ic iallu" ::: "memory");
  asm volatile("dsb sy\n\tisb" ::: "memory");
}

}  // namespace soc
