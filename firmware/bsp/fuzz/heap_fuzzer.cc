// The heap under arbitrary sequences of allocations and releases, including
// releases of pointers that are not blocks (interior pointers, stale and
// repeated ones): the counters stay consistent and blocks never overlap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"

namespace {
struct Live {
  uint8_t* p;
  size_t size;
  uint8_t fill;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> memory(1 << 16);
  _yombleHeapInit(memory.data(), memory.size());
  const size_t empty = heap_space_free();
  std::vector<Live> live;
  std::vector<uint8_t*> dead;
  for (size_t i = 0; i + 2 < size; i += 3) {
    const uint8_t op = data[i] % 4;
    const size_t arg = static_cast<size_t>(data[i + 1]) << 4 | (data[i + 2] & 0xF);
    if (op == 0 || op == 1) {
      auto* p = static_cast<uint8_t*>(op == 0 ? _yombleMalloc(arg) : _yombleCalloc(arg & 0xFF, arg >> 8));
      if (!p) continue;
      const size_t n = op == 0 ? arg : (arg & 0xFF) * (arg >> 8);
      if (op == 1) {
        for (size_t k = 0; k < n; ++k)
          if (p[k]) abort();
      }
      std::memset(p, data[i + 2], n);
      live.push_back({p, n, data[i + 2]});
    } else if (op == 2 && !live.empty()) {
      Live l = live[arg % live.size()];
      for (size_t k = 0; k < l.size; ++k)
        if (l.p[k] != l.fill) abort();  // another block wrote into this one
      _yombleFree(l.p);
      dead.push_back(l.p);
      live.erase(live.begin() + static_cast<long>(arg % live.size()));
    } else if (op == 3) {
      // A pointer that is not a live block: changes nothing.
      const size_t before = heap_space_free();
      uint8_t* p = !dead.empty() && (arg & 1) ? dead[arg % dead.size()]
                   : !live.empty()            ? live[arg % live.size()].p + 1 + (arg % 64)
                                              : memory.data() + arg % memory.size();
      bool isLive = false;
      for (Live const& l : live) isLive |= l.p == p;
      if (isLive) continue;
      _yombleFree(p);
      if (heap_space_free() != before) abort();
    }
  }
  for (Live const& l : live) _yombleFree(l.p);
  if (heap_space_free() != empty || heap_space_allocated() != 0 || heap_main()->blocks != 1) abort();
  return 0;
}
