// "BUF_H2T" exchange blocks of any content: every buffer lent names a pool
// id below the capacity, at most 4 planes, each inside the shared window.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "yomble/iop_channel.h"
#include "yomble/rtxc/buffer_exchange.h"

namespace {
constexpr uint64_t kWindow = 0x10000000, kWindowSize = 0x1000000;
constexpr unsigned long kCapacity = 31;

void Check(void*, sLentBuffer const& b) {
  if (b.poolId >= kCapacity) std::abort();
  for (uint64_t a : b.addresses)
    if (a != 0 && (a < kWindow || a >= kWindow + kWindowSize)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  IOProcessorWindowSet(kWindow, kWindowSize);
  yombleInterProcBlock block{};
  std::memcpy(&block, data, size < sizeof block ? size : sizeof block);
  uint32_t refused = 0;
  int const lent = ExchangeBlockDecode(block, kCapacity, Check, nullptr, &refused);
  if (lent > 8 || refused > 8) std::abort();
  return 0;
}
