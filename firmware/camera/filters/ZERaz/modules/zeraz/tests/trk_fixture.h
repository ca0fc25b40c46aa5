// A tracker with its four network batches in test memory, a 1920 x 1080
// frame on a four-level pyramid, and helpers to write the tracking
// network's half-float response maps. Shared by the tracker tests, the
// benchmark and the container tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/zeraz/ac_trk_v1.h"

namespace zeraztest {

inline zeraz::AcV1InputPyramidInfo Pyramid1080() {
  zeraz::AcV1InputPyramidInfo p{};
  p.numLevels = 4;
  uint32_t w = 1920, h = 1080;
  for (uint32_t l = 0; l < 4; ++l, w /= 2, h /= 2) {
    p.width[l] = w, p.height[l] = h;
    p.stride[2 * l] = p.stride[2 * l + 1] = w;
  }
  return p;
}

inline zeraz::AcV1Object Box(float x, float y, float w, float h, uint32_t id = 1) {
  zeraz::AcV1Object o{};
  o.id = id;
  o.x = x, o.y = y, o.width = w, o.height = h;
  o.confidence = 900;
  o.detected = 1;
  return o;
}

// Half-float bits of 0, 1 and 0.5.
constexpr uint16_t kHalfZero = 0x0000, kHalfOne = 0x3C00, kHalfHalf = 0x3800;

struct TrkBatches {
  std::vector<uint8_t> bytes[4];
  zeraz::AcTrkV1NetBufferPointers pointers{};

  explicit TrkBatches(zeraz::AcTrkV1Params const& p) {
    uint32_t const sizes[4] = {p.searchBatchSize, p.templateBatchSize, p.kernelBatchSize, p.scoreBatchSize};
    for (uint32_t b = 0; b < 4; ++b) {
      bytes[b].assign(sizes[b], 0);
      pointers.batch[b].Set(bytes[b].data(), sizes[b]);
    }
  }
  // Slot k's 23 x 23 map: `fill` everywhere, `peak` at (row, col).
  void Map(uint32_t slot, uint16_t fill, uint16_t peak, uint32_t row, uint32_t col) {
    uint8_t* base = bytes[3].data() + slot * 23 * 64;
    for (uint32_t r = 0; r < 23; ++r)
      for (uint32_t c = 0; c < 23; ++c) {
        uint16_t const v = (r == row && c == col) ? peak : fill;
        std::memcpy(base + r * 64 + 2 * c, &v, 2);
      }
  }
};

}  // namespace zeraztest
