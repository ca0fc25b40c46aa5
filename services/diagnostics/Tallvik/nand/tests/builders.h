// Little builders for the exporter's byte formats, shared by the tests and
// the fuzzers' seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tallvik::nand::testing {

// Assembles test byte buffers in little-endian order, whatever the host's own order. The two
// format builders write through Bytes, which splits wider numbers into low-order bytes first, so a
// 64-bit value is its low word and then its high word. Calls return the builder itself and append
// in call order, so they can be chained. The data() accessors hand out a reference into the
// builder: copy the result if it must outlive a temporary builder.
class Bytes {
 public:
  Bytes& u8(uint8_t v) { data_.push_back(v); return *this; }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
  Bytes& text(std::string_view s) { data_.insert(data_.end(), s.begin(), s.end()); return *this; }
  Bytes& bytes(const std::vector<uint8_t>& b) { data_.insert(data_.end(), b.begin(), b.end()); return *this; }
  Bytes& zeros(size_t n) { data_.insert(data_.end(), n, 0); return *this; }
  const std::vector<uint8_t>& data() const { return data_; }
  operator const std::vector<uint8_t>&() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// Statistics buffer: header word (id, N) then N value words.
class StatsBufferBuilder {
 public:
  StatsBufferBuilder& add(uint32_t id, std::initializer_list<uint64_t> values) {
    // The id fills the low half and the count the high half, so the id comes first in memory. With
    // id 4 and two values this writes 04 00 00 00 02 00 00 00, then 16 bytes of values.
    bytes_.u64(uint64_t{values.size()} << 32 | id);
    for (uint64_t v : values) bytes_.u64(v);
    return *this;
  }
  const std::vector<uint8_t>& data() const { return bytes_.data(); }

 private:
  Bytes bytes_;
};

// Kernel snapshot item stream.
class KcdataBuilder {
 public:
  KcdataBuilder& item(uint32_t type, uint64_t flags, const std::vector<uint8_t>& payload) {
    // The 16-byte header holds type, payload size and flags; the payload follows without padding.
    bytes_.u32(type).u32(static_cast<uint32_t>(payload.size())).u64(flags);
    for (uint8_t b : payload) bytes_.u8(b);
    return *this;
  }
  // A container's id travels in the flags field, and the payload is empty.
  KcdataBuilder& begin(uint64_t id) { return item(19, id, {}); }
  KcdataBuilder& end(uint64_t id) { return item(20, id, {}); }
  KcdataBuilder& thread(std::string_view name) {
    std::vector<uint8_t> p(name.begin(), name.end());
    // The terminating NUL counts towards the item's size.
    p.push_back(0);
    return item(2313, 0, p);
  }
  KcdataBuilder& ioStats(uint64_t physicalWrites) {
    // The write count sits at offset 24, which makes the payload 32 bytes.
    return item(2305, 0, Bytes().zeros(24).u64(physicalWrites).data());
  }
  KcdataBuilder& finish() { return item(0xF19158ED, 0, {}); }
  const std::vector<uint8_t>& data() const { return bytes_.data(); }

 private:
  Bytes bytes_;
};

}  // namespace tallvik::nand::testing
