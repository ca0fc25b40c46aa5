// Fake of the system utilities' time base and chip id: each call recorded,
// each result scripted (the time code and the chip id by the test, the
// frequency 6000000 unless scripted otherwise). The trace names and the
// format arithmetic are the real ones (fw_camera_misc).
#include "camera/fakes/recorder.h"
#include "camera/system_utilities.h"

using camera::fakes::Arg;
using camera::fakes::Recorder;

uint64_t IspTimeCodeGet() {
  Recorder::Instance().Call("IspTimeCodeGet");
  return Recorder::Instance().Result("IspTimeCodeGet");
}

uint32_t IspTimestampFrequency() {
  Recorder::Instance().Call("IspTimestampFrequency");
  uint64_t const r = Recorder::Instance().Result("IspTimestampFrequency");
  return r ? static_cast<uint32_t>(r) : 6000000u;
}

// The board configuration's conversion: ticks of the scripted frequency as
// microseconds (it asks the frequency as the real one does).
uint64_t ClockToMicroSecondConvert(uint32_t ticks) {
  return uint64_t{ticks} * 1000000u / IspTimestampFrequency();
}

uint64_t IspTimeStampGet(unsigned long argument) {
  Recorder::Instance().Call("IspTimeStampGet", {Arg(argument)});
  return Recorder::Instance().Result("IspTimeCodeGet");
}

uint32_t SensorInputClockGet(unsigned long clock) {
  Recorder::Instance().Call("SensorInputClockGet", {Arg(clock)});
  return static_cast<uint32_t>(Recorder::Instance().Result("SensorInputClockGet"));
}
