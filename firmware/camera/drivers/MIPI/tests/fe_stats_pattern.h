// The statistics tests' frames: a 640 x 480 Bayer field (red 400, greens
// 800, blue 200 above black; with `bars`, every pixel of the odd 32-pixel
// columns doubled) as the model's frame source, and one frame from sensor
// interface 0 into statistics unit 0 of bank 0.
#pragma once

#include <cstdint>

#include "camera/config_drv.h"
#include "isp/front_end.h"
#include "rtxc/rtxc.h"

namespace camera_fe_testing {

constexpr uint32_t kStatsW = 640, kStatsH = 480;

inline uint16_t StatsPixel(uint32_t x, uint32_t y, bool bars) {
  uint16_t v = (x % 2 == 0 && y % 2 == 0) ? 400 : (x % 2 && y % 2) ? 200 : 800;
  return bars && (x / 32) % 2 ? static_cast<uint16_t>(2 * v) : v;
}

inline isp::FrontEnd::FrameSource StatsPattern(bool bars) {
  return [bars](unsigned, uint32_t, isp::FrontEndFrame* out) {
    out->width = kStatsW;
    out->height = kStatsH;
    out->pixels.resize(size_t{kStatsW} * kStatsH);
    for (uint32_t y = 0; y < kStatsH; ++y)
      for (uint32_t x = 0; x < kStatsW; ++x) out->pixels[size_t{y} * kStatsW + x] = StatsPixel(x, y, bars);
    return true;
  };
}

// On the kernel: routes source 14 to 564 + 566, arms it in bank 0 and
// waits for the frame.
inline void FeedStatsUnit0() {
  CConfigDrv* cfg = CConfigDrv::Instance(nullptr);
  cfg->DataDestinationConfig(static_cast<eDataSource>(14), static_cast<eDataDestination>(4),
                             static_cast<eRegisterBank>(0));
  EXPECT_EQ(cfg->SourceGo(static_cast<eDataSource>(14), static_cast<eRegisterBank>(0), static_cast<eRegisterBank>(0)),
            1u);
  KS_delay(0, 5);
  delete cfg;
}

}  // namespace camera_fe_testing
