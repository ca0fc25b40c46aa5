// The ISP model's LTM statistics of a flat frame (a checkerboard of two
// levels) on the core's own grid for the frame's size: what the tests of
// the LTM filter and of the algorithm control's HITH statistics feed the
// filter as real statistics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/ltm_core.h"
#include "isp/front_end.h"

namespace ltmtest {

inline isp::LtmStatistics FlatFrameStatistics(uint32_t width, uint32_t height) {
  sLTMBlockGrid const g = CLTMCoreLTM51::GetLTMBlockSize(width, height);
  isp::FrontEndFrame frame;
  frame.width = width, frame.height = height;
  frame.pixels.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) frame.pixels[size_t{y} * width + x] = (x % 2) == (y % 2) ? 1200 : 1600;
  auto reg = [&](uint64_t offset) -> uint32_t {
    if (offset == 0x6800) return g.startX | uint32_t{g.startY} << 16;
    if (offset == 0x6804) return g.blockWidth | g.blockHeight << 16;
    if (offset == 0x6808) return g.blocksX | uint32_t{g.blocksY} << 8;
    return 0;
  };
  return isp::LtmStatisticsOf(frame, reg);
}

}  // namespace ltmtest
