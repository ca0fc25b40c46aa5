#include "yomble/rtxc/buffer_exchange.h"

#include "yomble/iop_channel.h"

using namespace bufexchange;

int ExchangeBlockDecode(yombleInterProcBlock const& block, unsigned long capacity,
                        void (*lend)(void* context, sLentBuffer const& buffer), void* context, uint32_t* refused) {
  uint32_t const count = block.message.count;
  *refused = 0;
  if (count > kMaxDescriptors) return -1;
  int lent = 0;
  for (uint32_t i = 0; i < count; ++i) {
    yombleInterProcBuffDescr const& d = block.message.descriptors[i];
    if (d.planes == 0) continue;
    bool ok = d.planes <= kMaxPlanes && d.poolId < capacity;
    sLentBuffer b{d.poolId, d.tag, {}};
    for (uint32_t p = 0; ok && p < d.planes; ++p) {
      ok = IOProcessorRangeValid(d.address[p], 1);
      b.addresses[p] = d.address[p];
    }
    if (!ok) {
      ++*refused;
      continue;
    }
    lend(context, b);
    ++lent;
  }
  return lent;
}
