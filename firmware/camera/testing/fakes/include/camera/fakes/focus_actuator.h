// A voice-coil focus driver over the focus-actuator model's register map
// (platform/devices/camera `camdev::FocusActuator`): a position (and a
// fraction, in 1/64 steps) becomes the 16-bit drive code at 0x03/0x04,
// standby is bit 0 of 0x02. It stands for the concrete focus drivers
// until they are built, with what a test needs to script: stepped moves
// allowed or not (both directions' enable bytes and ringing control),
// the step delays, and a standby that answers "not done" a number of
// times, with or without a delay.
#pragma once

#include "camera/module_calibration.h"

#include <cstdint>

#include "camera/auto_focus_device.h"

class CIOController;
struct sOisCalData;

namespace camera::fakes {

class FocusActuator : public CAutoFocusDevice {
 public:
  static constexpr uint8_t kAddress = 0x0C;

  FocusActuator(char const* name, CObject* parent, CIOController* bus);

  int Reset() override;
  int Standby(bool enter) override;
  int Start() override;
  int MoveToPosition(uint16_t position) override;
  // With a fraction of a position (1/65536).
  void MoveToPosition(uint16_t position, uint16_t fraction) override;
  void SoftwareSlewRateControl(uint16_t) override {}
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) override;
  int EnableAFRingingControlGet(uint8_t* on) override;
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return standbyDelayNs; }
  int StandbyToInfinity(uint32_t* delay) override;
  void APSTriggerPositionRead() override { apsReads++; }
  // A calibrated module's record (version 1, nothing else filled).
  void APSCalibrationDataGet(sApsCalData* cal) override;
  int32_t FocusOffsetGet() const override { return focusOffset; }

  // Script.
  bool stepped = true;                 // enable bytes and ringing control
  uint32_t aboveStepUs = 3000, belowStepUs = 1000;
  uint8_t maxStep = 3;
  int standbyNotDone = 0;              // InfinityToStandby answers "not done" this many times
  uint32_t standbyRetryDelayNs = 0;    // with this delay (0: none)
  uint32_t standbyDelayNs = 0;
  int32_t focusOffset = 0;             // the position model's focus offset (1/256 um)
  // Counts.
  int standbyCalls = 0, wakeCalls = 0, writeFailures = 0, apsReads = 0;

 private:
  int WriteCode(uint32_t code);
  CIOController* bus;
};

// The camera modules' calibration records (camera/module_calibration.h).
using camera::image::ClosedLoopModuleCalibration;
using camera::image::DetectingStageModuleCalibration;
using camera::image::StageModuleCalibration;

}  // namespace camera::fakes
