// The algorithm control's ISP clock on this board: the system
// configurator's performance-manager requests (the stills' clock 2, the
// default). The configurator keeps no clock lock, so the clock is never
// locked here; without a configurator nothing is asked.
#pragma once

#include "camera/algo_control_hostmeta.h"

class CAlgoClockBoard : public IAlgoClock {
 public:
  bool Locked() override { return false; }
  void Request(uint32_t clock) override;
  void RequestDefault() override;
};
