// What discovery needs of the board: the actuator rail's enable line
// through its GPIO map and the focus bus of a channel's wiring (kept apart
// from the discovery, whose sensor header the board's tables also define).
#include "camera/focus_discovery.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"

void FocusRailDrive(uint16_t line, bool on) {
  if (line == sPowerRailInfo::kNoLine || !CSystemConfigurator::instance) return;
  CSystemConfigurator::instance->GpioSet(line, on);
}

void FocusRailPower(sPowerRailInfo const& rails, bool on) {
  uint16_t const gpio = FocusRailEnable(rails);
  if (gpio == sPowerRailInfo::kNoLine) return;
  FocusRailDrive(gpio, on);
  if (on) ISP_delay(1, 0);
}

CAutoFocusDevice* AutoFocusDiscoverChannel(char const* name, CObject* parent, sCImageSensorInfo const* info,
                                           unsigned long channel, bool stabilisation, uint32_t* lastIndex,
                                           bool* combined) {
  if (combined) *combined = false;
  CSystemConfigurator* board = CSystemConfigurator::instance;
  sConnectivity const* wiring = board ? CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel)) : nullptr;
  if (!wiring || wiring->i2cFocus < 0) return nullptr;
  CSMBusController* bus = board->SMBInstanceGet(static_cast<unsigned long>(wiring->i2cFocus));
  return AutoFocusDiscover(bus, name, parent, info, channel, stabilisation, lastIndex, combined);
}
