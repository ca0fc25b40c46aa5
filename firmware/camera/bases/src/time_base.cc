// The camera's time base: the 64-bit ISP time code from the front end's
// configuration driver, and the clock operations every part calls as free
// functions, answered by the board configuration. Its own library, linked
// ahead of the fakes kit's scripted time code where the real one runs.
#include "camera/config_drv.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"

uint64_t IspTimeCodeGet() {
  uint32_t low = 0, high = 0;
  CConfigDrv::Instance(nullptr)->TimeCodeGet(&low, &high);
  return uint64_t{high} << 32 | low;
}

uint64_t IspTimeStampGet(unsigned long) { return IspTimeCodeGet(); }

uint32_t IspTimestampFrequency() {
  // Before the board is configured the driver answers alone: callers
  // divide by this, so it is never left 0.
  CSystemConfigurator* const c = CSystemConfigurator::instance;
  return c ? c->IspTimestampFrequency() : CConfigDrv::Instance(nullptr)->IspTimestampFrequency();
}

int IspSensorInputClockInit(uint32_t clock, uint32_t frequency, bool flag) {
  CSystemConfigurator* const c = CSystemConfigurator::instance;
  return c ? c->IspSensorInputClockInit(clock, frequency, flag) : 0;
}

void IspSensorInputClockOff(uint32_t clock) {
  if (CSystemConfigurator* const c = CSystemConfigurator::instance) c->IspSensorInputClockOff(clock);
}

uint32_t SensorInputClockGet(unsigned long clock) {
  CSystemConfigurator* const c = CSystemConfigurator::instance;
  return c ? c->SensorInputClockGet(clock) : 0;
}

void IspClockOff() {
  if (CSystemConfigurator* const c = CSystemConfigurator::instance) c->IspClockOff();
}

uint64_t ClockToMicroSecondConvert(uint32_t ticks) {
  CSystemConfigurator* const c = CSystemConfigurator::instance;
  return c ? c->ClockToMicroSecondConvert(ticks) : 0;
}

float ClockToSecondConvert(uint32_t ticks) {
  return static_cast<float>(static_cast<uint32_t>(ClockToMicroSecondConvert(ticks))) / 1e6f;
}
