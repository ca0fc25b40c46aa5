// Reads back what the bit writer produced: the emulation-prevention bytes
// removed, then u(n), ue(v) and se(v) most significant bit first. Refuses
// (returns false) past the end and on codes longer than 32 leading zeros.
#pragma once

#include <cstdint>
#include <vector>

namespace davev_syntax_test {

class BitReader {
 public:
  BitReader(const uint8_t* data, uint32_t size, bool removeEmulation) {
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < size; ++i) {
      if (removeEmulation && zeros >= 2 && data[i] == 0x03) {
        zeros = 0;
        ++removed_;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(data[i]);
    }
  }
  bool u(uint32_t n, uint64_t* v) {
    uint64_t r = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (pos_ >= rbsp_.size() * 8) return false;
      r = (r << 1) | ((rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
      ++pos_;
    }
    *v = r;
    return true;
  }
  bool ue(uint64_t* v) {
    uint32_t zeros = 0;
    uint64_t bit = 0;
    for (;;) {
      if (!u(1, &bit)) return false;
      if (bit) break;
      if (++zeros > 32) return false;
    }
    uint64_t rest = 0;
    if (!u(zeros, &rest)) return false;
    *v = ((uint64_t(1) << zeros) | rest) - 1;
    return true;
  }
  bool se(int64_t* v) {
    uint64_t k = 0;
    if (!ue(&k)) return false;
    *v = (k & 1) ? int64_t((k + 1) / 2) : -int64_t(k / 2);
    return true;
  }
  uint64_t Position() const { return pos_; }
  uint64_t Bits() const { return rbsp_.size() * 8; }
  uint32_t Removed() const { return removed_; }

 private:
  std::vector<uint8_t> rbsp_;
  uint64_t pos_ = 0;
  uint32_t removed_ = 0;
};

// True when no 00 00 0x (x <= 2) stands in the bytes and every 00 00 03 is
// followed by a byte of 3 or less (or ends the bytes): what emulation
// prevention leaves.
inline bool FreeOfStartCodes(const uint8_t* d, uint32_t n) {
  for (uint32_t i = 2; i < n; ++i) {
    if (d[i - 2] != 0 || d[i - 1] != 0) continue;
    if (d[i] <= 2) return false;
    if (d[i] == 3 && i + 1 < n && d[i + 1] > 3) return false;
  }
  return true;
}

}  // namespace davev_syntax_test
