// Exchange blocks and debug-agent records as the image could have left
// them in shared memory: the host's reading of them never reads past what
// it was given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/yomble/services_text.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  // An exact-size copy, so that the sanitizer sees any read past its end.
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t argument = 0;
  if (size >= 4) std::memcpy(&argument, data, 4);
  host::yomble::DescribeExchangeBlock(bytes.data(), bytes.size(), argument);
  host::yomble::DescribeDebugRecord(bytes.data(), bytes.size());
  return 0;
}
