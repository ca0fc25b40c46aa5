// Helpers shared by the face-detection library's tests and benchmark.
#pragma once

#include <cstdint>
#include <vector>

namespace fdtest {

// A small deterministic generator of floats in [-1, 1).
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  float Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state_ >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  }
  std::vector<float> Floats(int64_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (float& f : v) f = Next();
    return v;
  }

 private:
  uint32_t state_;
};

}  // namespace fdtest
