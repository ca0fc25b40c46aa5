// The doorbell register block: the registers one coprocessor writes to ring
// another through the host (a media-bus ring's writer stores its doorbell
// value after each message). The firmware is given a doorbell's address and
// ORs bits 31..28 into it, which selects this block; an address outside it
// names no doorbell.
//
// The block (addresses in soc/doorbell_registers.h) is 1,024 registers of
// 32 bits at 0x2_F000_0000. A store to register i rings doorbell i with the
// value stored; the model hands both to whoever carries the ring on (the
// image's host link), so that the other side sees an interrupt and never a
// shared pointer. Reads give the last value stored.
#pragma once

#include <cstdint>
#include <functional>

#include "soc/device.h"
#include "soc/doorbell_registers.h"

namespace soc {

class DoorbellBlock : public Device {
 public:
  using Ring = std::function<void(unsigned index, uint32_t value)>;
  // `ring` runs on the writer's thread, under the model's lock.
  explicit DoorbellBlock(Ring ring);
};

}  // namespace soc
