// Whatever the firmware leaves in the "TERMINAL" and "SHAREDMALLOC" rings,
// the host's service decodes, answers or reports it, and writes only into
// the rings and the blocks it owns.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/yomble/framework_link.h"
#include "yomble/rtxc/boot_protocol.h"

namespace {

using namespace ::yomble::boot;

constexpr uint64_t kBase = 0x100000;
constexpr uint64_t kSize = 0x20000;

class Shared : public host::yomble::BootPort {
 public:
  uint32_t ReadRegister(unsigned) override { return 0; }
  void WriteRegister(unsigned, uint32_t) override {}
  uint8_t* Memory(uint64_t physical, uint64_t length) override {
    if (physical < kBase || length > kSize || physical - kBase > kSize - length) return nullptr;
    return bytes.data() + (physical - kBase);
  }
  void PowerOn() override {}
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize);
};

void Put(Shared& m, uint64_t at, uint32_t v) { std::memcpy(m.Memory(at, 4), &v, 4); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  Shared m;
  uint32_t ring = kFirstRing;
  for (uint32_t i = 0; i < kChannels; ++i) {
    const uint64_t row = kBase + i * kRowSize;
    std::memcpy(m.Memory(row, 16), kChannelTable[i].name, std::strlen(kChannelTable[i].name));
    Put(m, row + kRowType, kChannelTable[i].type);
    Put(m, row + kRowGroup, kChannelTable[i].group);
    Put(m, row + kRowSlots, kChannelTable[i].slots);
    Put(m, row + kRowRing, static_cast<uint32_t>(kBase + ring));
    for (uint32_t s = 0; s < kChannelTable[i].slots; ++s) Put(m, kBase + ring + 64 * s, 1);
    ring += kChannelTable[i].slots * kSlotSize;
  }
  host::yomble::FrameworkLink link(m, nullptr, kBase + 0x10000, 0x8000);
  std::string error;
  if (!link.Open(kBase, true, &error)) std::abort();
  // Each step: a row (TERMINAL or SHAREDMALLOC), a slot, three words; then a poll.
  for (size_t at = 0; at + 14 <= size; at += 14) {
    const uint32_t row = data[at] & 1 ? 5 : 0;
    const uint32_t slot = data[at + 1] % kChannelTable[row].slots;
    uint32_t words[3];
    std::memcpy(words, data + at + 2, sizeof(words));
    uint32_t r;
    std::memcpy(&r, m.Memory(kBase + row * kRowSize + kRowRing, 4), 4);
    const uint64_t slotAt = uint64_t{r} + 64 * slot;
    Put(m, slotAt + 4, words[1]);
    Put(m, slotAt + 8, words[2]);
    Put(m, slotAt, words[0]);
    link.Poll();
  }
  // Text records may have been written anywhere in shared memory; the
  // rows are left as they were.
  for (uint32_t i = 0; i < kChannels; ++i)
    if (std::memcmp(m.Memory(kBase + i * kRowSize, 16), kChannelTable[i].name, std::strlen(kChannelTable[i].name)))
      std::abort();
  return 0;
}
