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

}  // namespace camera::fakes
