// Channel command records for the channel controller's kernel tests: the
// id at +4, the channel word at +8, fields put and read at byte offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Record(uint16_t id, uint32_t word, uint32_t length = 160) {
  std::vector<uint8_t> r(length, 0);
  std::memcpy(r.data() + 4, &id, 2);
  if (length >= 12) std::memcpy(r.data() + 8, &word, 4);
  return r;
}

template <typename T>
void Put(std::vector<uint8_t>& r, size_t at, T v) { std::memcpy(r.data() + at, &v, sizeof v); }
template <typename T>
T Get(std::vector<uint8_t> const& r, size_t at) { T v; std::memcpy(&v, r.data() + at, sizeof v); return v; }

}  // namespace
