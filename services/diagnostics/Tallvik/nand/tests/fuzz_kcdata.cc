// Kernel snapshot item streams.
#include <cstdint>

#include "nand/kcdata.h"

// Searches arbitrary bytes for one fixed thread name; the result is ignored, so only a crash or
// sanitizer report fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tallvik::nand::ThreadIoStats stats;
  tallvik::nand::getIOStatsWithThreadnameFromKCData({data, size}, "VM_swapout", stats);
  return 0;
}
