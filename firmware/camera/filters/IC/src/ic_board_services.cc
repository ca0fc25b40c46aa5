// The board's services the capture's discovery asks for, on this board's
// objects: its configurator's buses, its power supply's device
// registration, the focus drivers' discovery and the strobe choice. A
// library of its own, so that a capture built without the board's objects
// links without them.
#include "camera/bus_controllers.h"
#include "camera/focus_discovery.h"
#include "camera/ic_capture_oska.h"
#include "camera/power_supply.h"
#include "camera/strobe_configurator.h"
#include "camera/system_configurator.h"

namespace {

CSMBusController* BoardBus(unsigned long number) {
  return CSystemConfigurator::instance ? CSystemConfigurator::instance->SMBInstanceGet(number) : nullptr;
}

int PowerRegister(CObject* device, unsigned long channel, uint32_t rail) {
  return CPowerSupply::instance ? CPowerSupply::instance->RegisterDevice(device, channel, rail) : 1;
}

}  // namespace

void ICBoardServicesInstall() {
  CImageCaptureOska::board.bus = &BoardBus;
  CImageCaptureOska::board.powerRegister = &PowerRegister;
  CImageCaptureOska::board.focus = &AutoFocusDiscover;
  CImageCaptureOska::board.strobe = &StrobeConfiguratorGet;
}
