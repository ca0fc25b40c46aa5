// The ring reader over a region whose bytes the other side wrote: every
// entry handed out must lie inside the region (the sanitizer checks the
// reads), and a refused ring hands out nothing after its refusal.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Kavren/ring.h"

namespace {

struct Seen {
  const uint8_t* begin;
  const uint8_t* end;
  bool corrupt;
  uint32_t entries;
};

const kavren_ring_ops kOps = {nullptr, nullptr, nullptr, nullptr,
                              [](void* o, const char*, int) { static_cast<Seen*>(o)->corrupt = true; }, nullptr};

void Deliver(void* context, uint32_t, const uint8_t* payload, uint32_t length, uint32_t) {
  auto* s = static_cast<Seen*>(context);
  if (s->corrupt || payload < s->begin || payload + length > s->end) __builtin_trap();
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + payload[i]);
  ++s->entries;
}

}  // namespace

// Byte 0: bit 0 cell size 4, bit 1 format 6, bit 2 keep the capacity the
// input gives (otherwise the laid-out one); byte 1: the region size in
// cells; the rest fills the region.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t cell = (data[0] & 1) ? 4 : 64;
  const bool format6 = (data[0] & 2) != 0;
  const uint64_t region_size = uint64_t{cell} * (4 + data[1] % 60);
  std::vector<uint8_t> region(region_size);
  kavren_ring ring;
  Seen seen{region.data(), region.data() + region.size(), false, 0};
  if (!kavren_ring_init(&ring, &seen, &kOps, region.data(), region.size(), true, cell, format6)) return 0;
  const uint32_t capacity = ring.capacity;
  const size_t n = size - 2 < region.size() ? size - 2 : region.size();
  std::memcpy(region.data(), data + 2, n);
  if ((data[0] & 4) == 0) std::memcpy(region.data(), &capacity, 4);
  kavren_ring_drain(&ring, &Deliver, &seen);
  // The writer over whatever the reader left: it must stay inside too.
  seen.corrupt = false;
  const uint8_t bytes[40] = {};
  const kavren_iovec b{bytes, data[0] % 41u};
  kavren_ring_push(&ring, 1, 0, &b, 1);
  return 0;
}
