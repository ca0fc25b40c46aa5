/*
 * Stores each doorbell write, then passes the doorbell's index and 32-bit value to the ring
 * callback, if there is one.
 */
#include "soc/doorbell.h"

namespace soc {

DoorbellBlock::DoorbellBlock(Ring ring) : Device("doorbells", kDoorbellSize) {
  for (unsigned i = 0; i < kDoorbellCount; ++i)
    OnWrite(4 * i, [this, i, ring](Access& a) {
      Store(a);
      if (ring) ring(i, static_cast<uint32_t>(a.Value()));
    });
}

}  // namespace soc
