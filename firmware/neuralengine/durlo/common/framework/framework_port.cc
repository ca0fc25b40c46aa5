/*
 * Fills the table that durloPort() returns with small adapters over the framework's locks and
 * managers and the kernel's mapping, cache and abort calls. The memory and interrupt adapters look
 * up their manager at each call, so the table can be installed before those managers exist; until
 * then an allocation returns null, and frees and mask changes do nothing.
 */
#include "framework_port.h"

#include <cstdint>

#include "durlo/port.h"
#include "nimbra/abort.h"
#include "nimbra/device.h"
#include "nimbra/mmu.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"

namespace {

// The port carries a lock's integer handle in a void*; going through intptr_t undoes the widening
// that MutexAcquire does.
RESOURCE Res(void* m) { return static_cast<RESOURCE>(reinterpret_cast<intptr_t>(m)); }

void* MutexAcquire() { return reinterpret_cast<void*>(static_cast<intptr_t>(YombleLockCreate())); }
void MutexTake(void* m) { KS_lockw(Res(m)); }
void MutexGive(void* m) { KS_unlock(Res(m)); }
void MutexReturn(void* m) { YombleLockDelete(Res(m)); }

void* SharedMalloc(size_t size, uint32_t tag, char const* source, int line) {
  if (CSharedMemory::instance == nullptr) return nullptr;
  return CSharedMemory::instance->Malloc(size, tag, nullptr, nullptr, 0, source, static_cast<unsigned long>(line));
}
void SharedFree(void* block) {
  if (CSharedMemory::instance != nullptr) CSharedMemory::instance->Free(block, 0);
}

void IrqMask(uint32_t line) {
  if (CISRManager::instance != nullptr) CISRManager::instance->Mask(static_cast<int>(line));
}
void IrqUnmask(uint32_t line) {
  if (CISRManager::instance != nullptr) CISRManager::instance->Unmask(static_cast<int>(line));
}

uint64_t MapDevice(uint64_t physical, uint64_t size) {
  uint64_t va = 0;
  // A mapping that fails comes back as 0, so a caller must test for 0 before it uses the address.
  return NBRK_vm_map_device(physical, size, &va) == NBRK_ST_OK ? va : 0;
}

void CacheClean(void const* address, size_t length) {
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(address), length);
}

[[noreturn]] void Stop(char const* source, int line, char const* text) {
  NBRK_abort("ASSERT: %s, %d: %s", source, line, text);
}

}  // namespace

void DurloInstallFrameworkPort() {
  DurloPort& p = durloPort();
  p.mutexAcquire = &MutexAcquire;
  p.mutexTake = &MutexTake;
  p.mutexGive = &MutexGive;
  p.mutexReturn = &MutexReturn;
  p.sharedMalloc = &SharedMalloc;
  p.sharedFree = &SharedFree;
  p.hostAddress = nullptr;  // the firmware addresses shared memory at its host address
  p.irqMask = &IrqMask;
  p.irqUnmask = &IrqUnmask;
  p.mapDevice = &MapDevice;
  p.stop = &Stop;
  p.cacheClean = &CacheClean;
}
