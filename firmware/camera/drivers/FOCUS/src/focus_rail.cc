// The actuator rail's enable line through the board's GPIO map (kept apart
// from the discovery, whose sensor header the board's tables also define).
#include "camera/focus_discovery.h"
#include "camera/system_configurator.h"

void FocusRailDrive(uint16_t line, bool on) {
  if (line == sPowerRailInfo::kNoLine || !CSystemConfigurator::instance) return;
  CSystemConfigurator::instance->GpioSet(line, on);
}
