// Self-describing activity snapshots: the first two bytes split the input
// into header and records; the text must stay within its capacity.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nand/snapshot_inplace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t headerBytes = std::min<size_t>(size - 2, size_t{data[0]} << 4 | data[1]);
  const std::span<const uint8_t> header(data + 2, headerBytes);
  const std::span<const uint8_t> records(data + 2 + headerBytes, size - 2 - headerBytes);
  const auto parsed = tallvik::nand::ParseSnapshotHeader(header);
  if (!parsed) return 0;
  tallvik::nand::SnapshotCursor cursor;
  constexpr size_t kCapacity = 2048;
  for (int call = 0; call < 8; ++call) {
    std::string text;
    const auto r = tallvik::nand::TibornParseSnapshotBufferWithInplaceParser(*parsed, records, kCapacity, text, cursor);
    if (text.size() > kCapacity) std::abort();
    if (r != tallvik::nand::SnapshotText::More) break;
  }
  return 0;
}
