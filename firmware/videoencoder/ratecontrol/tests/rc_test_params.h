// The rate-control parameters the tests start from: 1920x1080 at 30 fps,
// average bit rate, no target frame rate, QP bounds 0..51 clamped.
#pragma once

#include "videoencoder/rate_control.h"

namespace davev_rc_test {

inline davev_rc::sCRCInitParams HdParams(uint32_t bitRate, uint32_t codec = 0, uint32_t fps = 30) {
  davev_rc::sCRCInitParams p{};
  p.codec = codec;
  p.width = 1920;
  p.height = 1080;
  p.mode = davev_rc::kModeAverage;
  p.bitRate = bitRate;
  p.frameRate = fps;
  p.targetFrameRate = davev_rc::kNoTargetFrameRate;
  p.minQp = 0;
  p.maxQp = 51;
  p.clampMin = p.clampMax = 1;
  p.maxL0RefsP = 1;
  return p;
}

}  // namespace davev_rc_test
