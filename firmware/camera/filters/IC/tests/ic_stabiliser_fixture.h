// A stabiliser for the capture's tests: it records the drives, position
// reads, stand-bys and boosts it is asked for.
#pragma once

#include <utility>
#include <vector>

#include "camera/auto_focus_device.h"

namespace camera::ic_testing {

// Answers the stabiliser calls from plain public fields, so a test sets px and py beforehand and
// afterwards reads the counters and the vectors, which keep drives and boosts in call order.
// OisGetPosition returns px and py whether or not a read was triggered; pending is set by a
// trigger and stays set until the test clears it. The other getters with output arguments leave
// them unwritten, so a caller must initialise its variables.
class Ois : public COisDevice {
 public:
  // The overrides below use only this class's own fields, so they work with the two null pointers
  // handed to the base.
  Ois() : COisDevice("OIS", nullptr, nullptr, 0x7ABCD) {}
  int MoveToPosition(uint16_t) override { return 0; }
  void SoftwareSlewRateControl(uint16_t) override {}
  void OisTriggerPositionRead() override { ++triggers, pending = true; }
  void OisGetPosition(int* x, int* y, bool) override { *x = px, *y = py; }
  void OisGetLastDriveValue(int*, int*) override {}
  void OisGetRawActuatorValue(short*, short*) override {}
  int OisGetActuatorIsSaturated() override { return 0; }
  float OisGetMeanDorvaneCurrent() override { return 0; }
  int OisStandby() override { return ++standbys, 0; }
  void OisSetRawActuatorValue(short x, short y) override { drives.push_back({x, y}); }
  void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
  int OisTemperatureGet(uint16_t*) override { return 0; }
  int OisCalibrationDataGet(sOisCalData*) override { return 0; }
  int OisCalibrationDataSet(sOisCalData const*) override { return 0; }
  int OisPositionConstrained(int&, int&) override { return 0; }
  void DorvaneBoostEnable(bool on) override { boosts.push_back(on); }
  int triggers = 0, standbys = 0, px = 0, py = 0;
  bool pending = false;
  std::vector<std::pair<short, short>> drives;
  std::vector<bool> boosts;
};

}  // namespace camera::ic_testing
