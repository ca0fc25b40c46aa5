/*
 * Holds the one table of port functions and wraps calls to it, so that a null entry gives a
 * fallback instead of a call through null. Device addresses also go through a small list of mapped
 * windows, which is emptied when the restart counter changes.
 */
#include "durlo/port.h"

#include "bsp/build_info.h"
#include "bsp/heap.h"
#include "yomble/logger.h"

DurloPort& durloPort() {
  // Zero-initialised on first use, so every function is null until one is installed.
  static DurloPort port{};
  return port;
}

bool DurloCheck(bool condition, char const* source, int line, char const* text) {
  if (condition) return true;
  // The text goes in as an argument, so a percent sign in a condition is printed and not read as a
  // format.
  CLogger::Assert("ASSERT: ", source, static_cast<unsigned long>(line), "%s", text);
  if (durloPort().stop != nullptr) durloPort().stop(source, line, text);
  return false;
}

void* DurloMutexAcquire() { return durloPort().mutexAcquire != nullptr ? durloPort().mutexAcquire() : nullptr; }

void DurloMutexReturn(void*& mutex) {
  if (mutex != nullptr && durloPort().mutexReturn != nullptr) durloPort().mutexReturn(mutex);
  mutex = nullptr;
}

void* DurloSharedMalloc(size_t size, uint32_t tag, char const* source, int line) {
  return durloPort().sharedMalloc != nullptr ? durloPort().sharedMalloc(size, tag, source, line) : nullptr;
}

void DurloSharedFree(void* block) {
  if (block != nullptr && durloPort().sharedFree != nullptr) durloPort().sharedFree(block);
}

uint64_t DurloHostAddress(void const* block) {
  if (durloPort().hostAddress != nullptr) return durloPort().hostAddress(block);
  // Without a translation the pointer itself serves as the host address.
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
}

void DurloCacheClean(void const* address, size_t length) {
  if (address != nullptr && length != 0 && durloPort().cacheClean != nullptr) durloPort().cacheClean(address, length);
}

uint64_t DurloDeviceAddress(uint64_t physical, uint64_t windowSize) {
  if (durloPort().mapDevice == nullptr) return physical;
  // The windows the image maps; a few, mapped once each.
  struct Window {
    uint64_t physical, size, virt;
  };
  static Window windows[8];
  static unsigned count = 0;
  // Windows mapped in an earlier life of a restarted image are not in this
  // life's translation tables: they are mapped again.
  static uint32_t life = 0;
  if (life != bsp_restart_cntr) {
    count = 0;
    life = bsp_restart_cntr;
  }
  for (unsigned i = 0; i < count; ++i) {
    Window const& w = windows[i];
    if (physical >= w.physical && physical - w.physical < w.size) return w.virt + (physical - w.physical);
  }
  // Base and size are widened to 0x4000 boundaries. For physical 0x281843FF0 and a window of 0x20,
  // the base is 0x281840000, the offset 0x3FF0 and the size 0x8000.
  const uint64_t base = physical & ~uint64_t{0x3FFF};
  const uint64_t size = ((physical - base) + windowSize + 0x3FFF) & ~uint64_t{0x3FFF};
  const uint64_t virt = durloPort().mapDevice(base, size);
  if (virt == 0) return 0;
  // With eight windows kept, a further one still works but is mapped again on each call.
  if (count < 8) windows[count++] = {base, size, virt};
  return virt + (physical - base);
}

// Being noexcept, a null from the heap makes the new expression yield null without running the
// constructor, which the null checks after new rely on.
void* DurloHeapObject::operator new(size_t size) noexcept { return _yombleMalloc(size); }
void DurloHeapObject::operator delete(void* p) noexcept { _yombleFree(p); }
