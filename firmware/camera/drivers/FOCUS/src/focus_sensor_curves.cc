// The sensor-pair model's curves, shared by the chips that carry it.
#include "camera/focus_sensor_curves.h"

#include <cmath>

namespace focus_common {

double CurveAt(double const* y, int n, double x0, double dx, double v, bool hold) {
  double const last = x0 + dx * (n - 1);
  if (!(v == v)) return y[0];
  if (hold) {
    if (v <= x0) return y[0];
    if (v >= last) return y[n - 1];
  }
  double const f = std::floor((v - x0) / (last - x0) * (n - 1));
  int i = f < 0.0 ? 0 : f > n - 2 ? n - 2 : static_cast<int>(f);
  double const xi = x0 + dx * i;
  return y[i] + (y[i + 1] - y[i]) * (v - xi) / dx;
}

void SensorCurves::Build(int16_t const* c, int16_t const* a) {
  for (int i = 0; i < kReadings; ++i) {
    double const x = -2048.0 + 10.0 * i;
    reading[i] = c[5] * std::pow(x, 5) + c[4] * std::pow(x, 4) + std::ldexp(c[3] * x * x * x, -32) +
                 std::ldexp(c[2] * x * x, -24) + std::ldexp(c[1] * x, -14) + std::ldexp(c[0], -6);
  }
  for (int j = 0; j < kTemperatures; ++j) {
    double const z = -100.0 + 20.0 * j;
    temperature[j] = a[4] * std::pow(z, 5) + a[3] * std::pow(z, 4) + std::ldexp(a[2] * z * z * z, -30) +
                     std::ldexp(a[1] * z * z, -22) + std::ldexp(a[0] * z, -10);
  }
}

double SensorCurves::Reading(double x) const { return CurveAt(reading, kReadings, -2048.0, 10.0, x, hold); }

double SensorCurves::Temperature(double z) const {
  return CurveAt(temperature, kTemperatures, -100.0, 20.0, z, hold);
}

double SensorCurves::Position(double r, Terms const& t, double* m, double* m2) const {
  double const first = r + t.chi * t.reference / 256.0 - (t.beta / 256.0) * t.dT - t.dT * t.dT * t.d2 / 4096.0;
  double const shift = Temperature(Reading(first));
  double const second = first + shift * t.reference / 256.0 * t.lambda - std::ldexp(shift * t.dT * t.rho, -20);
  if (m) *m = first;
  if (m2) *m2 = second;
  return Reading(second);
}

}  // namespace focus_common
