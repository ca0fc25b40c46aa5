// The host's decoders of a Bexlor image's messages: the management
// protocol (endpoint 0) and Bexlor's own (endpoint 6), both directions,
// on any 64-bit payload the image or a host may send.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/bexlor.h"
#include "host/management.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const host::mgmt::Decoder management;
  static const host::bexlor::Decoder bexlor;
  for (size_t at = 0; at + 8 <= size; at += 8) {
    uint64_t payload;
    std::memcpy(&payload, data + at, 8);
    for (host::Direction d : {host::Direction::kToImage, host::Direction::kToHost}) {
      if (management.Describe(d, payload).empty()) __builtin_trap();
      if (bexlor.Describe(d, payload).empty()) __builtin_trap();
    }
  }
  return 0;
}
