// A two-axis stabilisation stage on virtual time: each axis a second-order
// resonator (the focus plant's, with hard stops) driven by a signed drive
// that saturates at +-1020, its position read by one Hall sensor per axis.
//
// Bus side: `Drive` latches both axes' drives (each takes effect after the
// write latency), `HallX` / `HallY` read the sensors.
// Test side: exact positions, the stop contacts, and a scripted
// electrostatic oscillation: between two times a sinusoid of a given
// amplitude and frequency rides on an axis's position (and so on its Hall
// reading), as a stage chattering against its stop would.
#pragma once

#include <cstdint>

#include "actuator_devices/focus_plant.h"

namespace actdev {

class StagePlant {
 public:
  static constexpr int kSaturation = 1020;
  struct Config {
    FocusPlant::Config axis[2];
    Config() {
      for (auto& a : axis) {
        a.f0 = 75, a.Q = 6, a.umPerCode = 0.1, a.hallPerUm = 256, a.latencyNs = 0, a.stopUm = 120;
      }
    }
  };
  struct Oscillation {
    uint64_t fromNs = 0, toNs = 0;
    double amplitudeUm = 0, hz = 0;
  };

  explicit StagePlant(Config const& c) : x_(c.axis[0]), y_(c.axis[1]) {}
  StagePlant() : StagePlant(Config{}) {}

  // Bus side.
  void Drive(int codeX, int codeY, uint64_t nowNs);
  int16_t HallX(uint64_t nowNs) { return Hall(0, nowNs); }
  int16_t HallY(uint64_t nowNs) { return Hall(1, nowNs); }

  // Test side.
  double PositionUm(int axis, uint64_t nowNs);
  FocusPlant& Axis(int axis) { return axis ? y_ : x_; }
  void Oscillate(int axis, Oscillation o) { osc_[axis ? 1 : 0] = o; }
  static int Saturate(int code) { return code > kSaturation ? kSaturation : (code < -kSaturation ? -kSaturation : code); }

 private:
  int16_t Hall(int axis, uint64_t nowNs);

  FocusPlant x_, y_;
  Oscillation osc_[2];
};

}  // namespace actdev
