// A closed-loop focus actuator's lens on virtual time: a second-order
// resonator (resonance f0, quality factor Q) driven by a signed 11-bit drive
// (DAC -1023 ... 1023, 0 = no current), its position read by two Hall
// sensors W and E that move in opposite directions, the lens temperature
// following a script.
//
// Bus side (what an actuator driver sees): `Drive` latches a drive value
// that takes effect `latencyNs` later (the write's own transfer), `HallW`
// / `HallE` read the sensors, `Temperature` the coil temperature.
// Test side: the exact position and velocity, the temperature script, a
// scripted thermal shutdown (from its time on the sensors read 0 and the
// coil takes no current until `Recover`).
//
// The motion between drive changes is integrated with fourth-order
// Runge-Kutta in 10 us steps, so a test's own closed form is an
// independent reference. Once the motion has died away below a femtometre
// it is held at its rest exactly, and the steps from there on (at rest or
// held at a stop, where each step is the last one again) are taken at once:
// a plant left alone for hours of virtual time catches up in the time its
// motion takes to settle.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace actdev {

class FocusPlant {
 public:
  struct Config {
    double f0 = 70.0;             // Hz
    double Q = 15.0;
    double umPerCode = 0.25;      // static displacement per drive code
    double hallPerUm = 40.0;      // counts per micrometre, each sensor
    int16_t hallW0 = 0, hallE0 = 0;  // readings at rest
    uint64_t latencyNs = 1000000;  // a drive takes effect this much later
    double stopUm = 0;            // hard stops at +-stopUm (0: none); the lens stops dead there
  };

  explicit FocusPlant(Config const& c);
  FocusPlant() : FocusPlant(Config{}) {}

  // Bus side.
  void Drive(int code, uint64_t nowNs);  // clamped to -1023 ... 1023
  int16_t HallW(uint64_t nowNs);
  int16_t HallE(uint64_t nowNs);
  float Temperature(uint64_t nowNs) const;
  bool ShutDown(uint64_t nowNs) const { return shutdownNs_ != 0 && nowNs >= shutdownNs_; }

  // Test side.
  void AdvanceTo(uint64_t nowNs);
  double PositionUm(uint64_t nowNs);
  double VelocityUmPerS(uint64_t nowNs);
  // The lens's height integrated over time from 0 to `nowNs` (um x s): the
  // difference of two readings over their interval is the mean height in
  // it, what a sensor exposing across the interval sees.
  double PositionIntegralUmS(uint64_t nowNs);
  int AppliedCode() const { return applied_; }
  int PendingCode() const { return pending_; }
  // (time ns, degrees) points, linear in between, the ends held; empty: 25.
  void TemperatureScript(std::vector<std::pair<uint64_t, float>> points) { script_ = std::move(points); }
  void ShutdownAt(uint64_t nowNs) { shutdownNs_ = nowNs ? nowNs : 1; }
  void Recover() { shutdownNs_ = 0; }
  Config const& Settings() const { return c_; }
  uint64_t Drives() const { return drives_; }
  uint64_t StopContacts() const { return contacts_; }

 private:
  void Integrate(double seconds);
  // Holds a motion that has died away at its rest exactly.
  void Settle();
  int16_t Hall(int16_t rest, double sign, uint64_t nowNs);

  Config c_;
  double x_ = 0, v_ = 0;  // um, um/s
  double integralUmS_ = 0;
  uint64_t now_ = 0;
  int applied_ = 0, pending_ = 0;
  uint64_t pendingAt_ = 0;
  bool hasPending_ = false;
  uint64_t shutdownNs_ = 0;
  uint64_t drives_ = 0;
  uint64_t contacts_ = 0;
  std::vector<std::pair<uint64_t, float>> script_;
};

}  // namespace actdev
