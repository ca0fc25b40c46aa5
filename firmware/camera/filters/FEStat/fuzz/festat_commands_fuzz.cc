// The statistics filter's commands and host metadata as its callers could
// fill them: any id, state, apply flag and payload of any length, with
// frames' programming between them; then host-metadata buffers whose
// section table comes from the input. Every input must end with the
// sanitizers quiet, every command entry back in exactly one place, and no
// byte written outside the buffers given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/festat_commands.h"
#include "camera/festat_frame.h"
#include "camera/festat_layout.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kGuard = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(4 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 2) return 0;
  uint8_t const* p = data;
  uint8_t const* const end = data + size;
  std::vector<uint8_t> headerMemory(sizeof(_FE_3A_Stats_Wendo));
  auto* h = reinterpret_cast<_FE_3A_Stats_Wendo*>(headerMemory.data());
  uint32_t const capacity = 1 + *p++ % CFEStatCommands::kMaxCapacity;
  CFEStatCommands c(nullptr, h, 0, capacity);
  for (int step = 0; step < 64 && end - p >= 3; ++step) {
    uint8_t const op = *p++;
    if (op % 8 == 0) {
      c.CommandProcess();
    } else if (op % 8 == 1) {
      c.FlushCommandQueues();
    } else {
      uint32_t const id = p[0] % 2 ? p[1] : static_cast<uint32_t>(p[1]) * 0x01010101u;
      auto const state = static_cast<CFEStatCommands::eState>(p[1] % 9);
      p += 2;
      size_t const length = std::min<size_t>(static_cast<size_t>(end - p), op / 8 * 8 % 240);
      // The payload in a buffer of its own length, so that a read past it
      // is caught; replies go over it.
      std::vector<uint8_t> args(p, p + length);
      p += length;
      // Tables travel by address from the filter's own callers: a table of
      // the largest size any of them reads, or none.
      static uint32_t table[1024];
      bool const byAddress = id == kFEStatAFWindowsSet || id == kFEStatCSCGammaSet || id == kFEStatSlinMemSet;
      if (byAddress && args.size() >= 9) {
        uint64_t const at = args[1] & 1 ? 0 : reinterpret_cast<uintptr_t>(table);
        std::memcpy(args.data() + 1, &at, sizeof at);
      }
      uint32_t const r = c.Process(id, args.empty() ? nullptr : args.data(), static_cast<uint32_t>(args.size()), state);
      Check(r == 0 || r == kFEStatRefused);
    }
    Check(c.FreeEntries() + c.Queued() + c.Held() + c.Replayed() == capacity);
  }
  c.FlushCommandQueues();
  Check(c.FreeEntries() == capacity);

  // Host metadata from the rest of the input, with guard bytes after it.
  size_t const metaSize = static_cast<size_t>(end - p);
  std::vector<uint8_t> meta(metaSize + kGuard, 0x5A);
  if (metaSize) std::memcpy(meta.data(), p, metaSize);
  uint16_t const face[4] = {1, 2, 3, 4};
  FEStatHostMetaWrite(meta.data(), metaSize, 1, 2, 3, 4, 5, face);
  uint32_t const total = metaSize ? meta[0] * 64u : 64u;
  if (uint8_t* s = FEStatStatsMemoryPlace(meta.data(), metaSize, total))
    Check(s >= meta.data() && s + total <= meta.data() + metaSize && (s - meta.data()) % 64 == 0);
  std::memset(h, 0, sizeof *h);
  h->localHistEnabled = 1;
  h->localHistSize = metaSize ? meta[metaSize - 1] : 0;
  h->localHistOffset = metaSize > 1 ? meta[1] : 0;
  std::vector<uint8_t> stats(256);
  FEStatUpdateLocalHistogram(*h, stats.data(), stats.size(), meta.data(), metaSize, true);
  for (size_t i = 0; i < kGuard; ++i) Check(meta[metaSize + i] == 0x5A);
  return 0;
}
