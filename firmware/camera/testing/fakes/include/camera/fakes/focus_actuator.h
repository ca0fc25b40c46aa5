// A voice-coil focus driver over the focus-actuator model's register map
// (platform/devices/camera `camdev::FocusActuator`): a position (and a
// fraction, in 1/64 steps) becomes the 16-bit drive code at 0x03/0x04,
// standby is bit 0 of 0x02. It stands for the concrete focus drivers
// until they are built, with what a test needs to script: stepped moves
// allowed or not (both directions' enable bytes and ringing control),
// the step delays, and a standby that answers "not done" a number of
// times, with or without a delay.
#pragma once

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

  // Script.
  bool stepped = true;                 // enable bytes and ringing control
  uint32_t aboveStepUs = 3000, belowStepUs = 1000;
  uint8_t maxStep = 3;
  int standbyNotDone = 0;              // InfinityToStandby answers "not done" this many times
  uint32_t standbyRetryDelayNs = 0;    // with this delay (0: none)
  uint32_t standbyDelayNs = 0;
  // Counts.
  int standbyCalls = 0, wakeCalls = 0, writeFailures = 0, apsReads = 0;

 private:
  int WriteCode(uint32_t code);
  CIOController* bus;
};

// The position calibration of a closed-loop module whose lens sits 85 um
// above its stop at no current and moves 0.4 um a drive code (2.7293 um a
// milliampere at 6.8233 codes a milliampere), each Hall sensor 8 counts a
// micrometre in opposite directions (the East sensor's sign turned), a
// 70 Hz, Q 15 resonance, no sag, a 4 mm focal length at 25 degrees with
// the lens height 3.941 mm short of the image distance, and
// the scheduled observer (controller 8) as its servo's law.
sApsCalData const* ClosedLoopModuleCalibration();

// The stabiliser calibration of the same module, whose stage moves 0.1 um
// a drive code on each axis (X along the first drive and Hall axis, Y
// along the second, no coupling), each Hall sensor 8 counts a
// micrometre, no offsets: positions are 1/256 um, so 32 a Hall count and
// 25.6 a drive code. Its factory resonances are 75 Hz, Q 6 (X) and 95 Hz,
// Q 9 (Y), its hard stops +-94 um (X) and +-97 um (Y), and its law the
// axis law (controller 9).
sOisCalData const* StageModuleCalibration();

// The same stabiliser with its oscillation detection and dynamic stop
// buffer on (flags 0x40, 0x80), its contact stops at +-14000 (the
// detector's edges at +-17840, 69.69 um, with its band margin) and its
// hard stops at +-30000 (117 um, past the detector's 100 um activation).
sOisCalData const* DetectingStageModuleCalibration();

}  // namespace camera::fakes
