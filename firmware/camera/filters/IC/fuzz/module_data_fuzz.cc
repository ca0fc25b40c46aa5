// The module description a boot argument points at, as discovery takes
// it: any bytes in the shared window at any offset (also before and past
// it). A description taken must lie whole inside the window, hold at most
// the image bound and be a faithful copy of the window's bytes with the
// length it was taken with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bsp/heap.h"
#include "camera/ic_discovery.h"
#include "yomble/iop_channel.h"

namespace {

constexpr size_t kWindow = 4096;
alignas(64) uint8_t gWindow[kWindow];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 2) return 0;
  uint64_t const base = reinterpret_cast<uintptr_t>(gWindow);
  IOProcessorWindowSet(base, kWindow);
  // The offset: anywhere in the window, or a little before or past it.
  int64_t const offset = static_cast<int64_t>(uint16_t(data[0] | data[1] << 8) % (kWindow + 128)) - 64;
  std::memset(gWindow, 0, kWindow);
  size_t const n = size - 2 < kWindow ? size - 2 : kWindow;
  std::memcpy(gWindow, data + 2, n);
  uint64_t const address = base + static_cast<uint64_t>(offset);
  char const* why = nullptr;
  sICModuleData d = ICModuleDataTake(address, &why);
  if (d.bytes) {
    uint32_t image = 0;
    std::memcpy(&image, d.bytes + 32, 4);
    if (offset < 0 || d.length != 36u + image || image > sICModuleData::kMaxImage ||
        static_cast<uint64_t>(offset) + d.length > kWindow || why)
      std::abort();
    if (std::memcmp(d.bytes, gWindow + offset, d.length) != 0) std::abort();
    _yombleFree(d.bytes);
  } else if (!why) {
    std::abort();
  }
  IOProcessorWindowSet(0, 0);
  return 0;
}
