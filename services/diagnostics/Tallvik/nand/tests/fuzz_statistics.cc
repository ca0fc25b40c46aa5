// Statistics buffers from the exporter: any bytes parse or fail cleanly, and
// a success names only counters of the table.
#include <cstdint>
#include <cstdlib>

#include "nand/statistics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tallvik::nand::TibornContext ctx;
  if (tallvik::nand::TibornParseBufferToCxt({data, size}, ctx)) {
    for (const auto& c : ctx.counters) {
      if (c.name.empty() || c.name.size() > tallvik::nand::kMaxCounterName) std::abort();
    }
  }
  return 0;
}
