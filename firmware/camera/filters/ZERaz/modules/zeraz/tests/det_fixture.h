// The detector network's output area laid out as the built-in configuration
// describes it (26 planar signed 8-bit outputs, rows padded to 64 bytes,
// back to back), with every anchor first set to background and helpers to
// place hand-made candidates. Shared by the stage tests, the benchmark and
// the filter tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/zeraz/ac_det_v1.h"

namespace zeraztest {

class DetOutputs {
 public:
  explicit DetOutputs(zeraz::AcDetV1Params const& p) : params_(p) {
    uint32_t at = 0;
    for (uint32_t k = 0; k < zeraz::kAcDetOutputs; ++k) {
      offsets_[k] = at;
      at += Rows(k) * Stride(k);
    }
    area_.assign(at, 0);
    Quiet();
  }
  // The outputs at the given offsets in an area of `size` bytes (as the
  // network's output symbols place them).
  DetOutputs(zeraz::AcDetV1Params const& p, uint32_t const (*offsets)[2], uint32_t size) : params_(p) {
    for (uint32_t k = 0; k < zeraz::kAcDetOutputs; ++k) offsets_[k] = offsets[k][1];
    area_.assign(size, 0);
    Quiet();
  }

  uint32_t Rows(uint32_t k) const { return params_.channels[k] * params_.height[k]; }
  uint32_t Stride(uint32_t k) const { return (params_.width[k] + 63u) & ~63u; }
  uint8_t* Area() { return area_.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(area_.size()); }
  uint32_t const* Offsets() const { return offsets_; }

  void Set(uint32_t k, uint32_t plane, uint32_t row, uint32_t col, int8_t v) {
    area_[offsets_[k] + (plane * params_.height[k] + row) * Stride(k) + col] = static_cast<uint8_t>(v);
  }

  // Every anchor background: split scales' positive logit -128 against a
  // negative 0, unsplit scales' background plane 127 against object -128;
  // boxes, roll and yaw 0.
  void Quiet() {
    std::memset(area_.data(), 0, area_.size());
    for (uint32_t k = 0; k < 8; ++k) {
      for (uint32_t plane = 0; plane < params_.channels[k]; ++plane) {
        int8_t v = 0;
        if (k == 0 || k == 2) v = -128;
        else if (k >= 4) v = (plane % 2 == 0) ? 127 : -128;
        else continue;
        for (uint32_t r = 0; r < params_.height[k]; ++r)
          for (uint32_t c = 0; c < params_.width[k]; ++c) Set(k, plane, r, c, v);
      }
    }
  }

  // Anchor `a` of cell (r, c) on split scale s (0 or 1): object logit
  // stored `pos`, the negative classes 0, box values t0..t3, and the roll and
  // yaw classes.
  void SplitCandidate(uint32_t s, uint32_t a, uint32_t r, uint32_t c, int8_t pos, int8_t const t[4] = nullptr,
                      uint32_t rollClass = 0, uint32_t yawClass = 0) {
    Set(2 * s, a, r, c, pos);
    Box(s, a, r, c, t, rollClass, yawClass);
  }
  // The same on unsplit scale s (2..5): object stored `obj`, background `bg`.
  void UnsplitCandidate(uint32_t s, uint32_t a, uint32_t r, uint32_t c, int8_t obj, int8_t bg,
                        int8_t const t[4] = nullptr) {
    Set(s + 2, 2 * a + 1, r, c, obj);
    Set(s + 2, 2 * a, r, c, bg);
    Box(s, a, r, c, t, 0, 0);
  }

 private:
  void Box(uint32_t s, uint32_t a, uint32_t r, uint32_t c, int8_t const t[4], uint32_t rollClass, uint32_t yawClass) {
    for (uint32_t k = 0; k < 4; ++k) Set(8 + s, 4 * a + k, r, c, t ? t[k] : 0);
    Set(14 + s, a * 12 + rollClass, r, c, 100);
    Set(20 + s, a * 5 + yawClass, r, c, 100);
  }

  zeraz::AcDetV1Params params_;
  uint32_t offsets_[zeraz::kAcDetOutputs];
  std::vector<uint8_t> area_;
};

}  // namespace zeraztest
