// Feeds slot words the peer could have written to the firmware's end of a
// two-way ring, and checks that whatever it takes lies inside the window.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "yomble/iop_channel.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static yombleIOPMessageEntry ring[8];
  IOProcessorInit([](size_t n, size_t s) { return std::calloc(n, s); }, std::free, nullptr, nullptr, nullptr,
                  nullptr, nullptr);
  IOProcessorWindowSet(0x10000, 0x10000);
  if (size < 1) return 0;
  const uint32_t kind = data[0] & 1;
  std::memset(ring, 0, sizeof(ring));
  IOProcessorChannel* h = IOProcessorChannelCreate(kind, ring, 8, nullptr, nullptr);
  size_t at = 1;
  // Each step: one byte of operation, then (for a peer write) a slot and
  // three words.
  while (h && at < size) {
    const uint8_t op = data[at++];
    if ((op & 3) == 0 && at + 13 <= size) {
      uint32_t words[3];
      std::memcpy(words, data + at + 1, sizeof(words));
      yombleIOPMessageEntry& slot = ring[data[at] % 8];
      slot.size = words[1];
      slot.argument = words[2];
      slot.control = words[0];
      at += 13;
    } else if ((op & 3) == 1) {
      uint32_t a = 0, s = 0, g = 0;
      if (IOProcessorChannelReceive(h, &a, &s, &g) == 0) {
        if (a & 3) std::abort();
        if (IOProcessorRangeValid(a, s) && (a < 0x10000 || uint64_t{a} + s > 0x20000)) std::abort();
      }
    } else if ((op & 3) == 2) {
      IOProcessorChannelSend(h, 0x10000, 64, 0);
    } else {
      const int32_t early = IOProcessorChannelOutOfOrder(h);
      if (early < -1 || early >= 8) std::abort();
    }
  }
  IOProcessorChannelDelete(h);
  return 0;
}
