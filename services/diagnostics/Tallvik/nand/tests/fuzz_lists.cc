// Validity and defects lists from the exporter.
#include <cstdint>
#include <cstdlib>

#include "nand/lists.h"

// Feeds the same input to both list parsers and aborts if a successful result claims more elements
// than the input could hold.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> buffer(data, size);
  if (auto validity = tallvik::nand::ParseValidityList(buffer)) {
    size_t values = 0;
    for (const auto& bucket : *validity) values += bucket.size();
    // Each value needs 20 input bytes, so 40 bytes allow two at most.
    if (values * 20 > size) std::abort();
  }
  if (auto defects = tallvik::nand::ParseDefectsList(buffer)) {
    // 12 bytes plus 32 per entry must fit.
    if (12 + 32 * defects->entries.size() > size) std::abort();
  }
  return 0;
}
