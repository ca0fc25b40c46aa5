// One position sensor's curves of the sensor-pair focus model: the
// reading curve (lens position in um from a reading, 411 points from -2048
// in steps of 10) and the temperature curve (the reading's thermal shift
// at a position, 28 points from -100 um in steps of 20), both sampled once
// from the calibration's polynomials so that a position costs three table
// look-ups.
//
// Reading(x) = C5 x^5 + C4 x^4 + 2^-32 C3 x^3 + 2^-24 C2 x^2 + 2^-14 C1 x + 2^-6 C0
// Temp(z)    = A5 z^5 + A4 z^4 + 2^-30 A3 z^3 + 2^-22 A2 z^2 + 2^-10 A1 z
//
// Outside a curve a look-up either extrapolates along the end interval or
// holds the end value, as the driver chooses.
#pragma once

#include <cstdint>

namespace focus_common {

class SensorCurves {
 public:
  static constexpr int kReadings = 411, kTemperatures = 28;

  // The terms of one side's position: the chi, beta, d2, lambda and rho
  // coefficients, the chi term's reference (8.8) and the temperature step
  // dT (degrees from the calibration's temperature).
  struct Terms {
    double chi, beta, d2, lambda, rho, reference, dT;
  };

  explicit SensorCurves(bool holdEnds = false) : hold(holdEnds) {}

  // c: C0..C5; a: A1..A5.
  void Build(int16_t const* c, int16_t const* a);
  double Reading(double x) const;
  double Temperature(double z) const;
  // The position (um) of a reading already corrected for offsets and
  // interaction: m = r + chi ref/256 - beta/256 dT - 2^-12 d2 dT^2, the
  // position p1 at m, the thermal shift a at p1, m2 = m + a ref/256 lambda -
  // 2^-20 a dT rho and the position at m2. m and m2 come back when asked.
  double Position(double reading, Terms const& t, double* m = nullptr, double* m2 = nullptr) const;

 private:
  bool hold;
  double reading[kReadings] = {};
  double temperature[kTemperatures] = {};
};

// Linear interpolation in a curve of n points at x0 + i dx: the interval
// floor((v - x0) / (x_last - x0) (n - 1)) held to the curve, extrapolated
// along the end interval or, with `hold`, the end value outside.
double CurveAt(double const* y, int n, double x0, double dx, double v, bool hold);

}  // namespace focus_common
