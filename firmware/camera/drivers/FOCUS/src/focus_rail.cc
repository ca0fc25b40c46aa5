// What discovery needs of the board: the actuator rail's enable line
// through its GPIO map and the focus bus of a channel's wiring (kept apart
// from the discovery, whose sensor header the board's tables also define).
#include "camera/focus_discovery.h"
#include "camera/system_configurator.h"

void FocusRailDrive(uint16_t line, bool on) {
  if (line == sPowerRailInfo::kNoLine || !CSystemConfigurator::instance) return;
  CSystemConfigurator::instance->GpioSet(line, on);
}

CAutoFocusDevice* AutoFocusDiscoverChannel(char const* name, CObject* parent, sCImageSensorInfo const* info,
                                           unsigned long channel, bool stabilisation, uint32_t* lastIndex) {
  CSystemConfigurator* board = CSystemConfigurator::instance;
  sConnectivity const* wiring = board ? CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel)) : nullptr;
  if (!wiring || wiring->i2cFocus < 0) return nullptr;
  CSMBusController* bus = board->SMBInstanceGet(static_cast<unsigned long>(wiring->i2cFocus));
  return AutoFocusDiscover(bus, name, parent, info, channel, stabilisation, lastIndex);
}
