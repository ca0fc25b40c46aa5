// The board's services the capture's discovery asks for, on this board's
// objects: its configurator's buses and placeholder bus, its power
// supply's device registration, the focus drivers' discovery, the strobe
// choice, the image sensors' power rails and the serial-link sensors'
// reset line. A library of its own, so that a capture built without the
// board's objects links without them.
#include "camera/bus_controllers.h"
#include "camera/focus_discovery.h"
#include "camera/ic_capture_oska.h"
#include "camera/imx229.h"
#include "camera/lpdp.h"
#include "camera/lpdp_boot.h"
#include "camera/power_supply.h"
#include "camera/sensor_power.h"
#include "camera/strobe_configurator.h"
#include "camera/system_configurator.h"

namespace {

CSMBusController* BoardBus(unsigned long number) {
  return CSystemConfigurator::instance ? CSystemConfigurator::instance->SMBInstanceGet(number) : nullptr;
}

CSMBusController* PlaceholderBus() {
  return CSystemConfigurator::instance ? CSystemConfigurator::instance->DummyInstanceGet() : nullptr;
}

int PowerRegister(CObject* device, unsigned long channel, uint32_t rail) {
  return CPowerSupply::instance ? CPowerSupply::instance->RegisterDevice(device, channel, rail) : 1;
}

// The image sensors' rails: the supply's description of the channel's
// sensor rails mapped into the record, each line through the board's GPIO
// map, and the supply's outputs.
bool SensorRailsGet(unsigned long channel, sPowerRailInfo* rails) {
  CPowerSupply* supply = CPowerSupply::instance;
  void const* descr = nullptr;
  if (!supply || supply->GetPowerRail(channel, 0, &descr) == 0 || !descr) return false;
  supply->PowerRailMapping(descr, rails);
  return true;
}

void SensorLineSet(uint16_t line, bool on) {
  if (CSystemConfigurator::instance) CSystemConfigurator::instance->GpioSet(line, on);
}

// A channel's link record from its connectivity words (port 7, lane
// polarity 23, training 25, output level 28).
bool SensorLinkGet(unsigned long channel, sSensorBoardLink* link) {
  sConnectivity const* c =
      CSystemConfigurator::instance ? CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel)) : nullptr;
  if (!c) return false;
  link->port = static_cast<uint32_t>(c->lpdpPort);
  link->lanePolarity = static_cast<uint32_t>(c->dataLanePolarity);
  link->trainingWord = static_cast<uint32_t>(c->AUX);
  link->outputMv = static_cast<uint32_t>(c->lpdpOutputLevel);
  return true;
}

CLPDPWendo* LinkPhy() {
  return CSystemConfigurator::instance ? CSystemConfigurator::instance->LPDPWendoGet() : nullptr;
}

void SensorInputClockStart(unsigned long channel) {
  if (CSystemConfigurator::instance)
    CSystemConfigurator::instance->IspSensorInputClockInit(static_cast<uint32_t>(channel), 18, false);
}

// The supply's debug hook (a failed sensor boot asks for its print).
void SupplyDiagnose(uint64_t command) {
  if (CPowerSupply::instance) CPowerSupply::instance->SpecialFn(command, 0, 0, 0);
}

int PowerState() { return CPowerSupply::instance ? CPowerSupply::instance->GetState() : -1; }

int PowerReset() { return CPowerSupply::instance ? CPowerSupply::instance->Reset() : 1; }

int PowerMeasurements(void* buffer) {
  return CPowerSupply::instance ? CPowerSupply::instance->MeasurementsReadGet(buffer) : -1;
}

int SensorOutputSet(uint32_t source, float value, int on, unsigned long arg) {
  CPowerSupply* supply = CPowerSupply::instance;
  return supply ? supply->MiscOutputSet(static_cast<ePowerOutputSrc>(source), value, on, arg) : 0;
}

}  // namespace

void ICBoardServicesInstall() {
  CImageCaptureOska::board.bus = &BoardBus;
  CImageCaptureOska::board.powerRegister = &PowerRegister;
  CImageCaptureOska::board.focus = &AutoFocusDiscover;
  CImageCaptureOska::board.strobe = &StrobeConfiguratorGet;
  CImageCaptureOska::board.linkPhy = &LinkPhy;
  CImageCaptureOska::board.inputClock = &SensorInputClockStart;
  CImageCaptureOska::board.powerState = &PowerState;
  CImageCaptureOska::board.powerMeasurements = &PowerMeasurements;
  CImageCaptureOska::board.powerReset = &PowerReset;
  CImageCaptureOska::board.placeholderBus = &PlaceholderBus;
  // The IMX229's companion part is on the board's bus 1.
  CImageSensorIMX229::CompanionBusSet(BoardBus(1));
  CSensorPower::services = {&SensorRailsGet, &SensorLineSet, &SensorOutputSet, &SensorLinkGet, &SupplyDiagnose};
  // The serial-link sensors pulse their reset line, the board's offset in
  // the sensor-reset block.
  CImageSensorLpdpBoot::sensorResetMap = &CSystemConfigurator::GetDeviceSensorResetMap;
}
