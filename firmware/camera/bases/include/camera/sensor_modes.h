// The largest output a channel's sensor describes, asked through the
// capture calls (camera/ic_base.h).
#pragma once

#include <algorithm>

#include "camera/ic_base.h"

namespace camera {

// The largest width and the largest height (each on its own) over the
// configurations of the channel's sensor; 0 x 0 when the channel has no
// sensor or its capture answers none.
inline sRectSize SensorModeLargest(unsigned long channel) {
  constexpr int kConfigs = 32;
  sRectSize largest;
  sCICHwInfo hw;
  if (CICBase::HwInfoGet(channel, &hw, false) != 0 || !hw.sensorPresent) return largest;
  sCICConfigurationGet mode;
  for (int k = 0; k < kConfigs && CICBase::ConfigurationGet(channel, k, &mode, -1) == 0; ++k) {
    largest.width = std::max(largest.width, mode.outputSize[0]);
    largest.height = std::max(largest.height, mode.outputSize[1]);
  }
  return largest;
}

}  // namespace camera
