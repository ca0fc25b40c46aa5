#include "bsp/cache.h"

#include "bsp/arm.h"

namespace {

constexpr uintptr_t kLine = 64;

// Applies `op` to every line from the one holding `address` up to, not
// including, address + length (so an unaligned start with length 0 still
// touches its line).
void ForEachLine(void const* address, size_t length, void (*op)(uintptr_t)) {
  uintptr_t start = reinterpret_cast<uintptr_t>(address);
  uintptr_t end = length > UINTPTR_MAX - start ? UINTPTR_MAX : start + length;
  for (uintptr_t line = start & ~(kLine - 1); line < end; line += kLine) {
    op(line);
    if (line > UINTPTR_MAX - kLine) break;
  }
  ArmDataSynchronizationBarrier();
  ArmInstructionSynchronizationBarrier();
}

}  // namespace

extern "C" {

void WriteBackDataCacheRange(void const* address, size_t length) {
  ForEachLine(address, length, ArmCleanDataCacheEntryByMVA);
}

void InvalidateDataCacheRange(void const* address, size_t length) {
  ForEachLine(address, length, ArmInvalidateDataCacheEntryByMVA);
}

void WriteBackInvalidateDataCacheRange(void const* address, size_t length) {
  ForEachLine(address, length, ArmCleanInvalidateDataCacheEntryByMVA);
}

}
