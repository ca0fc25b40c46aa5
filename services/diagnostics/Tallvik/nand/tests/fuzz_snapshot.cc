// Activity snapshot records into a text buffer of a size the input picks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nand/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<char> text(size_t{data[0]} * 64 + data[1]);
  size_t written = 0;
  if (tallvik::nand::TibornParseSnapshotBuffer({data + 2, size - 2}, text, written) && written >= text.size()) {
    std::abort();
  }
  return 0;
}
