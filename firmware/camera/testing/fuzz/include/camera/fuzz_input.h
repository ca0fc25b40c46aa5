// What the camera's fuzzers share: the input read in turn as bytes, words
// and values (missing bytes read as 0), and the check that ends the run on a
// broken promise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace camera::fuzzing {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// The input as a stream of bytes; words low byte first, or high byte first
// where a fuzzer's seeds were written that way.
struct Reader {
  uint8_t const* p;
  uint8_t const* end;
  bool More() const { return p < end; }
  uint8_t Byte() { return p < end ? *p++ : 0; }
  uint16_t Half() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Word() { return Half() | static_cast<uint32_t>(Half()) << 16; }
  uint32_t WordHighFirst() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  void Bytes(void* dst, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    size_t const left = static_cast<size_t>(end - p);
    size_t const have = n < left ? n : left;
    if (have) std::memcpy(d, p, have);
    if (n > have) std::memset(d + have, 0, n - have);
    p += have;
  }
};

// The input as values of any trivially copyable type in turn.
class Input {
 public:
  Input(uint8_t const* d, size_t n) : p(d), end(d + n) {}
  bool Left() const { return p < end; }
  template <typename T>
  T Take() {
    T v{};
    size_t const n = std::min<size_t>(sizeof v, static_cast<size_t>(end - p));
    std::memcpy(&v, p, n);
    p += n;
    return v;
  }
  void Fill(void* out, size_t n) {
    size_t const k = std::min<size_t>(n, static_cast<size_t>(end - p));
    std::memcpy(out, p, k);
    p += k;
  }

 private:
  uint8_t const* p;
  uint8_t const* end;
};

}  // namespace camera::fuzzing
