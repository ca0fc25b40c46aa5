// The capture fake's test side: the hardware information and the sensor
// configurations each channel's capture reports (CICBase::HwInfoGet and
// ConfigurationGet copy them out), and whether calls are also logged on the
// image's log as "CIC: Op(args)". Every call is recorded as
// "CICBase::Op(args)"; results are scripted by that name.
#pragma once

#include "camera/ic_base.h"

namespace camera::fakes {

struct Capture {
  static constexpr unsigned long kChannels = 6;
  static constexpr unsigned long kConfigs = 16;
  static bool echo;
  static sCICHwInfo hwInfo[kChannels];
  // Configuration `config` of the channel (context -1).
  static sCICConfigurationGet configs[kChannels][kConfigs];
  // Context-switch configurations 1-4 of the channel (any config).
  static sCICConfigurationGet contexts[kChannels][5];
  static void Reset();
};

}  // namespace camera::fakes
