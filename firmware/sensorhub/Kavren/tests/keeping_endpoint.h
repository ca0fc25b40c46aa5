// An endpoint that keeps what its adapter gives it (the buffers joined)
// instead of writing a ring, and can be told to refuse.
#pragma once

#include <cstdint>
#include <vector>

#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"

namespace kavren_test {

// What the adapter gave its endpoint, the buffers joined.
struct Kept {
  uint32_t connection, flags, reason;
  std::vector<uint8_t> bytes;
};
inline std::vector<Kept> g_kept;

class KeepingEndpoint : public SharedMemoryEndpoint {
 public:
  explicit KeepingEndpoint(EndpointAdapter* adapter) : SharedMemoryEndpoint("keep", 0, 0, adapter, nullptr) {}
  void start(RunLoop*) override {}
  void doorbell(uint32_t) override {}
  uint32_t enqueueReport(uint32_t connection, const kavren_iovec* buffers, uint32_t count, uint32_t flags,
                         uint32_t reason) override {
    if (!accept) return 0;
    Kept k{connection, flags, reason, {}};
    for (uint32_t i = 0; i < count; ++i) {
      const auto* p = static_cast<const uint8_t*>(buffers[i].base);
      k.bytes.insert(k.bytes.end(), p, p + buffers[i].length);
    }
    g_kept.push_back(k);
    return 1;
  }
  void Running() { setState(KAVREN_EP_RUNNING); }
  bool accept = true;
};

}  // namespace kavren_test
