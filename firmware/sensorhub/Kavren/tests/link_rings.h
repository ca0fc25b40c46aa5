// The 72-byte descriptor a link service hands an interrupt endpoint (the
// host's doorbell register, its two ring regions and the interrupt), and
// host memory whose physical addresses 1 and 2 are two local 4 KB regions.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Kavren/KAVRENService.h"
#include "Kavren/status.h"

namespace kavren_test {

alignas(64) inline uint8_t g_regions[2][4096];
inline uint32_t MapLocal(uint64_t physical, uint64_t size, uint8_t** local, uint64_t* mapping) {
  if (physical < 1 || physical > 2 || size > 4096) return KAVREN_NOT_MAPPED;
  *local = g_regions[physical - 1];
  *mapping = physical;
  return KAVREN_OK;
}
inline void UnmapLocal(uint64_t) {}
inline const KavrenHostMemory kLocalMemory = {&MapLocal, &UnmapLocal};

inline std::vector<uint8_t> Descriptor(uint64_t bell, uint64_t to_host, uint32_t to_host_size, uint64_t to_fw,
                                       uint32_t to_fw_size, uint32_t interrupt = 40) {
  std::vector<uint8_t> d(72, 0);
  std::memcpy(d.data() + 8, &bell, 8);
  const uint32_t value = 7;
  std::memcpy(d.data() + 16, &value, 4);
  std::memcpy(d.data() + 24, &to_host, 8);
  std::memcpy(d.data() + 32, &to_host_size, 4);
  std::memcpy(d.data() + 52, &interrupt, 4);
  std::memcpy(d.data() + 56, &to_fw, 8);
  std::memcpy(d.data() + 64, &to_fw_size, 4);
  return d;
}

}  // namespace kavren_test
