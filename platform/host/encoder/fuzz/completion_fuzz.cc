// Completion records of any length and content, as a misbehaving image
// could send them: decoded or refused, never read past their length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/encoder/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> record(data, data + size);
  host::encoder::Completion c;
  std::string why;
  bool ok = host::encoder::DecodeCompletion(record.data(), static_cast<uint32_t>(record.size()), &c, &why);
  if (ok) {
    if (c.length != size) std::abort();
    (void)host::encoder::Describe(c);
  } else if (why.empty()) {
    std::abort();
  }
  return 0;
}
