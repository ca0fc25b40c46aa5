// What a data callback was handed: the sub-packet's type and its payload
// (copied behind the 24-byte header, or given by reference).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Kavren/packet.h"

namespace kavren_test {

struct DataEvent {
  uint16_t type;
  std::vector<uint8_t> payload;
  bool operator==(const DataEvent&) const = default;
};

inline DataEvent DataEventOf(const void* header, uint64_t header_length, const void* data, uint64_t length) {
  kavren_packet_header h;
  std::memcpy(&h, header, sizeof h);
  const auto* p = data != nullptr ? static_cast<const uint8_t*>(data) : static_cast<const uint8_t*>(header) + sizeof h;
  const uint64_t n = data != nullptr ? length : header_length - sizeof h;
  return {h.type, std::vector<uint8_t>(p, p + n)};
}

}  // namespace kavren_test
