// Host command records as a host driver builds them: the command id at +4,
// a status word at +6 the image must overwrite, and for a channel command
// the channel and group at +8/+10. Shared by the camera's host runner and
// its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/cisp_command.h"

namespace host::camera {

// A status the host leaves in the record; it never comes back.
inline constexpr uint16_t kStaleStatus = 0x5A5A;

inline std::vector<uint8_t> Record(uint16_t id, uint32_t size = kCIspChannelCmdHeaderSize, uint16_t channel = 0,
                                   uint16_t group = 0) {
  std::vector<uint8_t> r(size, 0);
  if (size >= 8) {
    std::memcpy(r.data() + 4, &id, 2);
    std::memcpy(r.data() + 6, &kStaleStatus, 2);
  }
  if (size >= 12) {
    std::memcpy(r.data() + 8, &channel, 2);
    std::memcpy(r.data() + 10, &group, 2);
  }
  return r;
}

template <typename T>
void Put(std::vector<uint8_t>* r, size_t offset, T v) {
  if (offset + sizeof v <= r->size()) std::memcpy(r->data() + offset, &v, sizeof v);
}

template <typename T>
T Get(std::vector<uint8_t> const& r, size_t offset) {
  T v{};
  if (offset + sizeof v <= r.size()) std::memcpy(&v, r.data() + offset, sizeof v);
  return v;
}

// A record with one u32 at offset 8.
inline std::vector<uint8_t> Word(uint16_t id, uint32_t word, uint32_t size = 12) {
  std::vector<uint8_t> r = Record(id, size);
  Put(&r, 8, word);
  return r;
}

}  // namespace host::camera
