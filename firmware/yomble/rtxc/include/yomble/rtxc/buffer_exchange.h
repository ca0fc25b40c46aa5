// Decoding of the exchange blocks the host sends on "BUF_H2T": which
// buffers a block lends. The block is the host's: it is read once, from a
// copy, and every count, plane count, plane address and pool id is checked
// before a buffer is taken from it.
#pragma once

#include <cstdint>

#include "yomble/rtxc/buffer_exchange_format.h"

struct sLentBuffer {
  uint32_t poolId;
  uint64_t tag;
  uint64_t addresses[bufexchange::kMaxPlanes];
};

// Calls `lend` for each descriptor of `block` that lends a buffer (plane
// count not 0) to a pool id below `capacity`, with at most 4 planes, every
// plane inside the shared window. Returns the number of buffers lent, or
// -1 when the block has more than 8 descriptors (nothing is lent);
// `refused` counts the descriptors left out.
int ExchangeBlockDecode(yombleInterProcBlock const& block, unsigned long capacity,
                        void (*lend)(void* context, sLentBuffer const& buffer), void* context, uint32_t* refused);
