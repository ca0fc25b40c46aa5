// The codec controllers reach the host's memory only through this port, so
// their logic runs the same in the image and in its tests.
#pragma once

#include <cstdint>

namespace davev_common {

class HostMemoryPort {
 public:
  // Copies `size` bytes to the host address; false when the range cannot
  // be mapped (nothing written).
  virtual bool CopyToHost(uint32_t hostAddress, const uint8_t* data, uint32_t size) = 0;
  // Copies `size` bytes from the host address (the cache invalidated over
  // them first); false when the range cannot be mapped (nothing read). A
  // port that only writes answers false.
  virtual bool CopyFromHost(uint32_t hostAddress, uint8_t* data, uint32_t size) {
    (void)hostAddress, (void)data, (void)size;
    return false;
  }
  // True when [hostAddress, hostAddress + size) lies in the shared memory.
  virtual bool Shared(uint32_t hostAddress, uint64_t size) = 0;

 protected:
  ~HostMemoryPort() = default;
};

}  // namespace davev_common
