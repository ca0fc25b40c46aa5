// Dump blocks of any content and size are read or refused; what is read
// stays inside the block.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/yomble/bundle_reader.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  host::yomble::Bundle bundle;
  std::string error;
  bool const ok = host::yomble::ReadBundle(data, size, &bundle, &error);
  if (!ok && error.empty()) std::abort();
  if (ok) {
    size_t bytes = 0;
    for (auto const& f : bundle.files) bytes += f.bytes.size();
    if (bytes > size) std::abort();
  }
  return 0;
}
