// What the 3A engines' fuzzers share: the input read as values in turn
// (missing bytes read as 0) and the check that ends the run on a broken
// promise.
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
