// The camera image's memory map: RAM with its non-cacheable alias, the
// shared-memory window with its cached alias, and the register blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bsp/mmu.h"

extern "C" {

struct sMemoryLayout {
  uint64_t ramBase;
  uint64_t ramSize;
  uint64_t sharedBase;
  uint64_t sharedSize;
};

constexpr size_t kCameraMapRegions = 9;
constexpr uint64_t kRegisterBlockBase = 0x22A000000ull;
constexpr uint64_t kSerialPortBase = 0x235204000ull;
constexpr uint64_t kPerformanceCounterBase = 0x210030000ull;

// Fills `out` with the camera map and returns the number of regions. With
// page wiring the shared window and its alias start unmapped, in pages, so
// that ranges can be wired one by one.
size_t BSP_mmu_camera_map(bool pageWiring, sMemoryLayout const* layout, sMMURegion out[kCameraMapRegions]);

// The running image's layout (the build-information record's RAM and
// shared window); the camera's values until set.
sMemoryLayout const* BSP_image_layout(void);
void BSP_image_layout_set(sMemoryLayout const* layout);
// Builds the camera map for the image's layout and turns the MMU on.
// -1 when the map is malformed or the tables cannot be allocated: the boot
// cannot go on.
int BSP_mmu_init(bool pageWiring);

// Shared memory reached through the data cache: the address with bit 32 set.
uint64_t BSP_SHARED_CACHED_VIRTUAL_VP(uint64_t address);
}
