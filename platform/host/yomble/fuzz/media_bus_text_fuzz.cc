// Media-bus messages of any content, as the host's transcript reads them:
// every input gives one line, and nothing is read past the bytes given.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/yomble/media_bus_text.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);  // exactly the bytes given
  if (host::yomble::DescribeMediaBusMessage(bytes.data(), bytes.size()).empty()) std::abort();
  return 0;
}
