// The focus records host tests send on channel 0: a focus window, the
// windows' weights and a focus now.
#pragma once

#include <cstdint>
#include <vector>

#include "host/camera/records.h"

namespace host::camera::testing {

// The host's focus window `index` (0x8401) in thousandths of the frame.
inline std::vector<uint8_t> AFWindow(uint32_t index, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  std::vector<uint8_t> r = Record(0x8401, 24, 0);
  Put<uint32_t>(&r, 12, index);
  Put<uint16_t>(&r, 16, x), Put<uint16_t>(&r, 18, y), Put<uint16_t>(&r, 20, w), Put<uint16_t>(&r, 22, h);
  return r;
}
// The windows' weights (0x8403): window 0 `first`, the others 0.
inline std::vector<uint8_t> AFWeights(uint8_t first) {
  std::vector<uint8_t> r = Record(0x8403, 28, 0);
  r[12] = first;
  return r;
}
// A focus now (0x8415) in mode `mode` (+24) with the id `id` (+40) its
// result gives back, locking when done (+13).
inline std::vector<uint8_t> FocusNow(uint32_t mode, uint32_t id) {
  std::vector<uint8_t> r = Record(0x8415, 44, 0);
  r[13] = 1;
  Put<uint32_t>(&r, 24, mode);
  Put<uint32_t>(&r, 40, id);
  return r;
}

}  // namespace host::camera::testing
