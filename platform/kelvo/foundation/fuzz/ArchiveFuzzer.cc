// Decodes arbitrary bytes as an archive; whatever decodes must encode and
// decode back to an equal object.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kelvo/foundation/Archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kelvo::ArchiveClasses classes{"Root", {"Child"}};
  auto root = kelvo::unarchive(std::span<const uint8_t>(data, size), classes);
  if (!root) return 0;
  auto bytes = kelvo::archive(*root);
  if (!bytes) std::abort();
  auto back = kelvo::unarchive(*bytes, classes);
  if (!back || !(*back == *root)) std::abort();
  return 0;
}
