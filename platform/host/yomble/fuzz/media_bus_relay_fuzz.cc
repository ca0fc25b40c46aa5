// The host's relay of the media bus as it watches the two rings in the
// memory it shares between two images: each image writes messages on its
// ring (or corrupts it: any bytes at any offset, the header included), and
// the host follows both writers with its own cursors and decodes every
// message into the transcript, as MediaBusHost does on each doorbell.
// Nothing it reads lies outside a ring, and a corrupt ring is said, never
// followed past.
//
// Input: operations: 0 writes a message on a ring, 1 overwrites bytes of
// the shared memory, 2 follows a ring.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/yomble/media_bus_text.h"
#include "host/yomble/ring_host.h"

namespace {

constexpr uint32_t kRingSize = 0x1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::vector<uint32_t> words(2 * kRingSize / 4);
  uint8_t* memory = reinterpret_cast<uint8_t*>(words.data());
  for (int side = 0; side < 2; ++side)
    if (!host::yomble::RingInitialise(memory + side * kRingSize, kRingSize)) std::abort();
  uint32_t tap[2] = {};
  std::string transcript;
  for (size_t at = 0; at + 4 <= size;) {
    const uint8_t op = data[at] % 3, side = data[at + 1] & 1;
    const uint16_t n = static_cast<uint16_t>(data[at + 2] | data[at + 3] << 8);
    at += 4;
    host::yomble::HostRing ring(memory + side * kRingSize, kRingSize);
    if (op == 0) {
      const uint32_t length = std::min<size_t>(n % 512, size - at);
      ring.Write(n >> 9 & 7, n, data + at, length);
      at += length;
    } else if (op == 1) {
      const uint32_t offset = n % (2 * kRingSize);
      const size_t length = std::min<size_t>({size - at, size_t{16}, size_t{2 * kRingSize - offset}});
      std::memcpy(memory + offset, data + at, length);
      at += length;
    } else {
      host::yomble::RingMessage m;
      while (ring.Follow(&tap[side], &m)) {
        if (m.payload.size() > kRingSize || tap[side] > kRingSize) std::abort();
        transcript += host::yomble::DescribeMediaBusMessage(m.payload.data(), m.payload.size()) + "\n";
      }
      if (!ring.Error().empty()) transcript += "ring " + ring.Error() + "\n";
    }
  }
  return 0;
}
