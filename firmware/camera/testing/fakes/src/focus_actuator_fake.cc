#include "camera/fakes/focus_actuator.h"

#include "camera/bus_controllers.h"
#include "camera/nvm_records.h"

namespace camera::fakes {

namespace {
constexpr uint8_t kControl = 0x02, kCodeHigh = 0x03;
constexpr uint32_t kStepsPerPosition = 64;
}  // namespace

FocusActuator::FocusActuator(char const* name, CObject* parent, CIOController* bus_)
    : CAutoFocusDevice(name, parent, nullptr, kAddress), bus(bus_) {
  FocusLimitsSet(0, 1023);
}

int FocusActuator::WriteCode(uint32_t code) {
  if (!bus) return 0;
  // One message: the high byte at 0x03, then the low byte at 0x04.
  uint8_t const reg = kCodeHigh;
  uint8_t const bytes[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  int const rc = bus->Write(kAddress, &reg, 1, bytes, 2, CIOController::kDefaultTimeout);
  if (rc != 0) writeFailures++;
  return rc;
}

// The chip set up again: the lens held where it is.
int FocusActuator::Reset() { return WriteCode(static_cast<uint32_t>(currentPosition) * kStepsPerPosition); }

int FocusActuator::Standby(bool enter) {
  uint8_t const reg = kControl, value = enter ? 1 : 0;
  int const rc = bus ? bus->Write(kAddress, &reg, 1, &value, 1, CIOController::kDefaultTimeout) : 0;
  if (rc == 0) StandbyStateSet(enter);
  return rc;
}

int FocusActuator::Start() { return Standby(false); }

int FocusActuator::MoveToPosition(uint16_t position) {
  currentPosition = position;
  currentDAC = position;
  return WriteCode(static_cast<uint32_t>(position) * kStepsPerPosition);
}

void FocusActuator::MoveToPosition(uint16_t position, uint16_t fraction) {
  currentPosition = position;
  currentDAC = position;
  WriteCode(static_cast<uint32_t>(position) * kStepsPerPosition + (fraction >> 10));
}

void FocusActuator::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) {
  CAutoFocusDevice::SoftwareSlewRateControlConfigGet(config, request);
  if (!config) return;
  config->enable = stepped ? 1 : 0;
  config->maxStep = maxStep;
  config->stepDelayUs = request ? aboveStepUs : belowStepUs;
}

int FocusActuator::EnableAFRingingControlGet(uint8_t* on) {
  if (on) *on = stepped ? 1 : 0;
  return 1;
}

int FocusActuator::InfinityToStandby(uint32_t* delay) {
  standbyCalls++;
  if (standbyNotDone > 0) {
    standbyNotDone--;
    if (delay) *delay = standbyRetryDelayNs;
    return 0;
  }
  if (delay) *delay = 0;
  Standby(true);
  return 1;
}

int FocusActuator::StandbyToInfinity(uint32_t* delay) {
  wakeCalls++;
  if (delay) *delay = 0;
  Standby(false);
  return 1;
}

void FocusActuator::APSCalibrationDataGet(sApsCalData* cal) {
  if (!cal) return;
  *cal = sApsCalData{};
  cal->calibrationVersion = 1;
}

sApsCalData const* ClosedLoopModuleCalibration() {
  static sApsCalData const record = [] {
    sApsCalData r{};
    r.calibrationVersion = 1;
    r.apsItemFlags = 0x01;
    r.controllerVersion = 8;
    r.controllerVersionIL = r.controllerVersionIDOL = 23;
    r.afResFreq = 70.0f;
    r.afResQ = 15.0f;
    // Height (um) from the sensor difference (W - E) / 2 = 8 counts a um.
    r.APS_Delta_C[0] = 85.0f;
    r.APS_Delta_C[1] = 0.125f;
    r.APS_Lin_C0 = 85.0f;
    r.APS_Lin_C1 = 0.125f;
    // Current (mA) from the height and back: 0.4 um a code.
    float const umPerMa = 0.4f * 6.8233333f;
    r.vcmSensitivity = umPerMa;
    r.aps_vcm_c_mAum[0] = -85.0f / umPerMa;
    r.aps_vcm_c_mAum[1] = 1.0f / umPerMa;
    r.aps_vcm_c_ummA[0] = 85.0f;
    r.aps_vcm_c_ummA[1] = umPerMa;
    r.vcmSagUm = 0.01f;
    r.EFL = 4 << 16;
    // The image distance less the lens height: 3.941 mm (mm x 256).
    r.pflOffset = 1009;
    r.EFL_Temp_Delta = 25.0f;
    r.ApsInitialTemp_Delta = 25.0f;
    return r;
  }();
  return &record;
}

sOisCalData const* StageModuleCalibration() {
  static sOisCalData const record = [] {
    sOisCalData c{};
    // Hall counts to position: h = hToMicrons / 256 along each axis's
    // angle (0 and a quarter turn).
    c.hToMicrons[0] = c.hToMicrons[1] = 32 * 256;
    c.radiansFromXtoH[0] = 0.0f;
    c.radiansFromXtoH[1] = 1.57079633f;
    // Position to drive code: 65536 / micronsToB = 1 / 25.6.
    c.micronsToB[0] = c.micronsToB[1] = 2560;
    c.radiansFromXtoB[0] = 0.0f;
    c.radiansFromXtoB[1] = 1.57079633f;
    c.signHx[0] = c.signHx[1] = 1;
    c.hardStopPX = 94 * 256, c.hardStopNX = -94 * 256;
    c.hardStopPY = 97 * 256, c.hardStopNY = -97 * 256;
    c.resFreq[0] = 75.0f, c.resFreq[1] = 95.0f;
    c.resQ[0] = 6.0f, c.resQ[1] = 9.0f;
    c.controllerVersion = 9;
    c.controllerVersionIL = 99;
    c.calFudgeFactor = 1.0f;
    return c;
  }();
  return &record;
}

sOisCalData const* DetectingStageModuleCalibration() {
  static sOisCalData const record = [] {
    sOisCalData c = *StageModuleCalibration();
    c.flags = 0xC0;
    c.contactHardStopPX = c.contactHardStopPY = 14000;
    c.contactHardStopNX = c.contactHardStopNY = -14000;
    c.hardStopPX = c.hardStopPY = 30000;
    c.hardStopNX = c.hardStopNY = -30000;
    return c;
  }();
  return &record;
}

}  // namespace camera::fakes
