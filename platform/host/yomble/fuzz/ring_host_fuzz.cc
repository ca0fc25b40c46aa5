// A ring region the firmware could have written, in any state: the host's
// end reads messages or refuses, and its writes stay inside the region.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/yomble/ring_host.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::vector<uint32_t> words(size / 4 + 1);
  std::memcpy(words.data(), data, size);
  uint8_t* region = reinterpret_cast<uint8_t*>(words.data());
  host::yomble::HostRing ring(region, size);
  host::yomble::RingMessage m;
  for (int i = 0; i < 32; ++i) {
    if (ring.Read(&m) && m.payload.size() > size) std::abort();
    uint8_t payload[80] = {};
    ring.Write(1, 2, payload, static_cast<uint32_t>(i * 7 % 80));
  }
  return 0;
}
