// A stabiliser for the servo's tests: the stabiliser operations of
// `COisDevice` over the two-axis stage model (platform/devices/actuators),
// on a clock the test moves. A position command is applied as the drive
// code (one code per 1/256 um, saturated at +-1020); the position is the
// two Hall readings.
#pragma once

#include <cstdint>
#include <vector>

#include "actuator_devices/stage_plant.h"
#include "camera/auto_focus_device.h"
#include "camera/nvm_records.h"

namespace lenstest {

// A module calibration whose stabiliser runs the axis law (id 9) tuned
// for the stage model's 75 Hz, Q 6 axes.
inline sOisCalData AxisLawCalibration() {
  sOisCalData c{};
  c.resFreq[0] = c.resFreq[1] = 75;
  c.resQ[0] = c.resQ[1] = 6;
  c.controllerVersion = 9;
  c.controllerVersionIL = 99;
  return c;
}

class StageOis : public COisDevice {
 public:
  StageOis(actdev::StagePlant* stage, uint64_t* clockNs)
      : COisDevice("StageOis", nullptr, nullptr, 0x7ABCD), calibration(AxisLawCalibration()), stage_(stage),
        clock_(clockNs) {}
  int MoveToPosition(uint16_t) override { return 0; }
  void SoftwareSlewRateControl(uint16_t) override {}
  void OisTriggerPositionRead() override { ++reads; }
  void OisGetPosition(int* x, int* y, bool) override {
    *x = stage_->HallX(*clock_);
    *y = stage_->HallY(*clock_);
  }
  void OisMoveToPosition(int x, int y, int* dx, int* dy) override {
    ++moves;
    drive_[0] = actdev::StagePlant::Saturate(x);
    drive_[1] = actdev::StagePlant::Saturate(y);
    stage_->Drive(drive_[0], drive_[1], *clock_);
    *dx = drive_[0], *dy = drive_[1];
  }
  void OisHardStopsGet(int* xu, int* xl, int* yu, int* yl, bool, bool) const override {
    *xu = stops[0], *xl = stops[1], *yu = stops[2], *yl = stops[3];
  }
  void OisGetLastDriveValue(int* x, int* y) override { *x = drive_[0], *y = drive_[1]; }
  void OisGetRawActuatorValue(short* x, short* y) override {
    *x = static_cast<short>(drive_[0]);
    *y = static_cast<short>(drive_[1]);
  }
  int OisGetActuatorIsSaturated() override { return saturated; }
  float OisGetMeanDorvaneCurrent() override { return 0; }
  int OisStandby() override { return ++standbys, 0; }
  void OisSetRawActuatorValue(short x, short y) override { stage_->Drive(x, y, *clock_); }
  void OisGetRawSensorMeasurement(short* x, short* y, bool, short*, short*) override {
    *x = stage_->HallX(*clock_);
    *y = stage_->HallY(*clock_);
  }
  int OisTemperatureGet(uint16_t* t) override { return *t = 2500, 0; }
  int OisCalibrationDataGet(sOisCalData* c) override { return *c = calibration, 0; }
  int OisCalibrationDataSet(sOisCalData const*) override { return ++calibrationsSet, 0; }
  int OisPositionConstrained(int&, int&) override { return 0; }
  int OisGetCurrentValue(float* x, float* y) override {
    *x = 0.003f * static_cast<float>(drive_[0]);
    *y = 0.004f * static_cast<float>(drive_[1]);
    return 0;
  }
  void SetOISBias(bool on) override { bias = on; }
  void DorvaneBoostEnable(bool on) override { ++(on ? boostOns : boostOffs); }
  // The device's inner loop: parameters, enable/disable, open/close, and
  // the settle question (settled from the count `settledFrom` on).
  void OisInnerLoopParamSet(sInnerLoopParams const*, sInnerLoopParams const*) override { ++innerParamsSet; }
  int OisInnerLoopEnable(bool on) override { return enables.push_back(on), innerFails; }
  int OisInnerLoopSettled(uint32_t n) override { return settleAsks.push_back(n), n >= settledFrom ? 1 : 0; }
  int OisInnerLoopClose(bool close) override { return closes.push_back(close), innerFails; }

  sOisCalData calibration{};
  int stops[4] = {30000, -30000, 30000, -30000};
  int reads = 0, standbys = 0, calibrationsSet = 0;
  bool bias = false;
  int boostOns = 0, boostOffs = 0;
  int moves = 0, innerParamsSet = 0, innerFails = 0, saturated = 0;
  uint32_t settledFrom = 0;
  std::vector<bool> enables, closes;
  std::vector<uint32_t> settleAsks;

 private:
  actdev::StagePlant* stage_;
  uint64_t* clock_;
  int drive_[2] = {};
};

}  // namespace lenstest
