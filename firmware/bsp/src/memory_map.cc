#include "bsp/memory_map.h"

#include "bsp/build_info.h"

extern "C" {

size_t BSP_mmu_camera_map(bool pageWiring, sMemoryLayout const* l, sMMURegion out[kCameraMapRegions]) {
  const uint64_t guard = kMMUPageSize;
  const uint64_t ram = l->ramBase + guard;
  const uint64_t ramSize = l->ramSize - guard;
  const uint32_t windowBlocks = pageWiring ? 0 : 1;
  const uint32_t windowType = pageWiring ? kMemUnmapped : kMemNonCacheable;
  const uint32_t aliasType = pageWiring ? kMemUnmapped : kMemCacheable;
  size_t n = 0;
  out[n++] = {l->ramBase, l->ramBase, guard, kAccessData, 1, kMemUnmapped};  // null-pointer guard
  out[n++] = {ram, ram, ramSize, kAccessCode, 1, kMemCacheable};
  out[n++] = {ram, ram + kMMUAliasBit, ramSize, kAccessData, 1, kMemNonCacheable};
  out[n++] = {l->sharedBase, l->sharedBase, l->sharedSize, kAccessData, windowBlocks, windowType};
  out[n++] = {l->sharedBase, l->sharedBase + kMMUAliasBit, l->sharedSize, kAccessData, windowBlocks, aliasType};
  const uint64_t high = l->sharedBase | 0xF0000000ull;
  out[n++] = {high, high, 0x0FF00000ull - l->sharedBase, kAccessData, 1, kMemDevice};
  out[n++] = {kRegisterBlockBase, kRegisterBlockBase, kMMUSlotSize, kAccessData, 1, kMemDevice};
  out[n++] = {kSerialPortBase, kSerialPortBase, kMMUPageSize, kAccessData, 1, kMemDevice};
  // The performance counters lie outside the register block; without their
  // own device region every counter access from the debug agent would fault.
  out[n++] = {kPerformanceCounterBase, kPerformanceCounterBase, kMMUPageSize, kAccessData, 1, kMemDevice};
  return n;
}

namespace {
sMemoryLayout gLayout = {kSysRamBase, kSysRamSize, kSysSharedBase, kSysSharedSize};
}

sMemoryLayout const* BSP_image_layout(void) { return &gLayout; }
void BSP_image_layout_set(sMemoryLayout const* layout) { gLayout = *layout; }

int BSP_mmu_init(bool pageWiring) {
  sMMURegion map[kCameraMapRegions];
  size_t n = BSP_mmu_camera_map(pageWiring, &gLayout, map);
  return MMUInit(map, n);
}

uint64_t BSP_SHARED_CACHED_VIRTUAL_VP(uint64_t address) { return address | kMMUAliasBit; }
}
