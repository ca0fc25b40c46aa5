// The channel controller's neural-accelerator client as the global
// endpoint commands use it: an endpoint set over the media bus once, and
// unset.
#pragma once

#include <cstdint>

class CNuvoClient {
 public:
  // Nothing when the endpoint (0-3) is set already; the status.
  uint32_t IpcEndpointSet(uint32_t endpoint, uint64_t readRing, uint32_t readLength, uint64_t writeRing,
                          uint32_t writeLength, uint64_t notifier, uint32_t notifierValue, uint32_t a, uint64_t b,
                          uint32_t c);
  // Nothing when the endpoint is not set; the status.
  uint32_t IpcEndpointUnset(uint32_t endpoint);
};
