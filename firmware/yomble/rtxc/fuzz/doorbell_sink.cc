// The doorbell registers the fuzzed image rings its peer with, nobody
// listening: a device model of the host's, built with its type information
// apart from the firmware's code.
#include <memory>

#include "soc/bus.h"
#include "soc/doorbell.h"

std::unique_ptr<soc::Device> NewDoorbellSink() {
  return std::make_unique<soc::DoorbellBlock>([](unsigned, uint32_t) {});
}
