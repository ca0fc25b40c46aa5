// A closed-loop focus actuator for the servo's tests: the position-system
// operations of `CAutoFocusDevice` over the second-order focus plant model
// (platform/devices/actuators), on a clock the test moves.
//
// Positions are 1/256 um. A position command becomes the drive code that
// holds the lens there at rest (command / (256 x um per code), rounded,
// clamped to +-1023); the position is read back from the two Hall sensors
// (W rises, E falls with the lens). The velocity-limited open loop moves
// the code at most `kVelocityStep` codes per sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "actuator_devices/focus_plant.h"
#include "camera/af_ad5844.h"
#include "camera/auto_focus_device.h"
#include "camera/nvm_records.h"
#include "rtxc/rtxc.h"

namespace lenstest {

// A calibrated module's record for the servo on the plant: the
// controller given, no inner loop, the plant's 70 Hz, Q 15.
inline sApsCalData ServoCalibration(uint32_t controller) {
  sApsCalData cal{};
  cal.calibrationVersion = 7;
  cal.controllerVersion = controller;
  cal.controllerVersionIL = 23;
  cal.controllerVersionIDOL = 23;
  cal.afResFreq = 70;
  cal.afResQ = 15;
  return cal;
}

class PlantActuator : public CAutoFocusDevice {
 public:
  static constexpr int kVelocityStep = 4;

  using Clock = std::function<uint64_t()>;  // nanoseconds

  PlantActuator(actdev::FocusPlant* plant, uint64_t* clockNs, bool aps = true, bool gcol = true)
      : PlantActuator(plant, Clock([clockNs] { return *clockNs; }), aps, gcol) {}
  PlantActuator(actdev::FocusPlant* plant, Clock clock, bool aps = true, bool gcol = true)
      : CAutoFocusDevice("PlantAF", nullptr, nullptr, 0x5844), plant_(plant), clock_(std::move(clock)) {
    ApsAvailableSet(aps);
    GcolAvailableSet(gcol);
    calibration.calibrationVersion = 7;  // a calibrated module
  }

  // The sensor read of a lens timer tick completes at once: the lens
  // task's I2C semaphore is signalled (when one is given).
  void APSTriggerPositionRead() override {
    ++reads;
    if (completion) KS_signal(completion);
  }
  void APSCalibrationDataGet(sApsCalData* c) override {
    if (c) *c = calibration;
  }

  double UnitsPerCode() const { return 256.0 * plant_->Settings().umPerCode; }
  int CodeFor(int position) const {
    long const c = std::lround(position / UnitsPerCode());
    return static_cast<int>(c > 1023 ? 1023 : (c < -1023 ? -1023 : c));
  }
  void Write(int code) {
    code_ = code;
    plant_->Drive(code, clock_());
  }

  // Bus side the servo uses.
  int MoveToPosition(uint16_t) override { return 0; }
  void SoftwareSlewRateControl(uint16_t) override {}
  void ApsGetRawSensorMeasurement(short* w, short* e, int*, bool) override {
    *w = plant_->HallW(clock_());
    *e = plant_->HallE(clock_());
  }
  void APSDeltaGetPosition(int* z, int, int, float, bool, bool) override {
    Settle s = Read();
    lastZ_ = s.z;
    *z = s.z;
  }
  uint32_t APSGetLastZFeedbackValue() override { return static_cast<uint32_t>(lastZ_); }
  void APSGetRawActuatorValue(short* raw) override { *raw = static_cast<short>(code_); }
  void APSMoveToPosition(int position, int* drive) override {
    Write(CodeFor(position));
    *drive = static_cast<int>(std::lround(code_ * UnitsPerCode()));
    ++moves;
  }
  void APSMoveToPosition(int position, int* drive, int) override { APSMoveToPosition(position, drive); }
  void APSMoveToPositionOL(int position, int* drive) override {
    APSMoveToPosition(position, drive);
    ++olMoves;
  }
  void APSMoveToPositionVelOL(int position, int* drive) override {
    velTarget_ = CodeFor(position);
    Step();
    *drive = static_cast<int>(std::lround(code_ * UnitsPerCode()));
  }
  void APSMaintainDACVelOL() override { Step(); }
  void ApsSetRawActuatorValue(short v) override {
    Write(v);
    ++rawWrites;
  }
  int32_t ApsOLPositionGet() override { return static_cast<int32_t>(std::lround(code_ * UnitsPerCode())); }
  int32_t ApsCorrectedZGet() override { return lastZ_; }
  int32_t ApsZEstimateGet() override { return lastZ_; }
  int APSGetOpticalFocusPosition(int p) override { return p * 256; }
  int APSGetObjectDistance(int) override { return 25600; }
  // A straight line for the tests: position = inverse distance / 16.
  int APSGetPositionFromObjectDistance(int inverse) override { return inverse / 16; }
  float GetLensTemperture() override { return plant_->Temperature(clock_()); }
  void ApsTemperatureSet(float t) override { told = t; }
  int GetThermalShutdownStatus(sAFTSDDetectionVar*) override { return plant_->ShutDown(clock_()) ? 1 : 0; }
  void ThermalShutdownEnableSet(bool on) override { tsdEnabled = on; }
  int GetZGCOLTarget() override { return gcolTarget; }
  int ControlRegSet() override { return ++restarts, 0; }
  uint32_t ApsControllerVersionIDOLGet() const override { return idol; }
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* s) const override {
    for (int i = 0; i < 14; ++i) s->word[i] = 100 + i;
    s->word[3] = lastZ_;
  }
  void AFDeviceInfoGet(CAutoFocusDeviceInfoGet* info) override {
    info->info[0] = static_cast<uint8_t>(hold & 0xff);
    info->info[1] = static_cast<uint8_t>(static_cast<uint16_t>(hold) >> 8);
  }
  float GetAFCurrent(int z) override { return static_cast<float>(z) / 1000.0f; }
  int ApsInnerLoopEnable(bool on) override {
    innerEnabled = on;
    enables.push_back(on);
    return 0;
  }
  int ApsInnerLoopClose(bool close) override {
    innerClosed = close;
    return 0;
  }
  int ApsInnerLoopSettled(uint32_t n) override {
    settleAsks.push_back(n);
    return n >= settledAt ? 1 : 0;
  }
  void ApsInnerLoopGainSet(float g) override { gains.push_back(g); }
  void SetAPSBias(bool on) override { bias = on; }
  int ARCOnOff(bool on) override {
    arc = on;
    return 0;
  }

  // Test side.
  int Code() const { return code_; }
  uint32_t idol = 23;
  int gcolTarget = 0;
  int16_t hold = 0;
  uint32_t settledAt = 40;
  float told = 0;
  bool tsdEnabled = true, innerEnabled = false, innerClosed = false, bias = false, arc = false;
  int restarts = 0, moves = 0, olMoves = 0, rawWrites = 0, reads = 0;
  long completion = 0;
  sApsCalData calibration{};
  std::vector<uint32_t> settleAsks;
  std::vector<bool> enables;
  std::vector<float> gains;

 private:
  struct Settle {
    int z;
  };
  Settle Read() {
    double const k = plant_->Settings().hallPerUm;
    double const w = plant_->HallW(clock_()) - plant_->Settings().hallW0;
    double const e = plant_->Settings().hallE0 - plant_->HallE(clock_());
    return {static_cast<int>(std::lround((w + e) / 2 / k * 256.0))};
  }
  void Step() {
    int c = code_;
    if (velTarget_ > c) c = c + kVelocityStep > velTarget_ ? velTarget_ : c + kVelocityStep;
    if (velTarget_ < c) c = c - kVelocityStep < velTarget_ ? velTarget_ : c - kVelocityStep;
    Write(c);
  }

  actdev::FocusPlant* plant_;
  Clock clock_;
  int code_ = 0, velTarget_ = 0;
  int lastZ_ = 0;
};

}  // namespace lenstest
