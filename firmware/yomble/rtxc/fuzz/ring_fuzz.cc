// A ring region whose control block and messages the peer wrote, in any
// state: the reader takes messages or refuses, and never reads or writes
// outside the region; the writer on the same region stays inside it too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yomble/rtxc/iop_ring_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 2) return 0;
  // First byte: the reader's buffer in 16-byte steps; the rest is the region.
  uint32_t const capacity = 16u * data[0];
  std::vector<uint8_t> region(data + 1, data + size);
  if (region.size() < iopring::kControlSize + 64) region.resize(iopring::kControlSize + 64);
  if (region.size() > iopring::kControlSize + 8192) region.resize(iopring::kControlSize + 8192);
  CIOPRingBuffer reader("fuzz-r", nullptr, region.data(), region.size(), true, -1, 0, 0, 0, false, nullptr);
  CIOPRingBuffer writer("fuzz-w", nullptr, region.data(), region.size(), false, -1, 0, 0, 0, false, nullptr);
  std::vector<uint8_t> buffer(capacity + 1);
  for (int i = 0; i < 64; ++i) {
    uint32_t length = capacity;
    if (reader.ReadMessage(buffer.data(), &length, false, nullptr, nullptr, nullptr) == 0 && length > capacity) {
      std::abort();
    }
    if (i % 4 == 0) writer.WriteMessage(buffer.data(), capacity, 0, 0);
  }
  return 0;
}
