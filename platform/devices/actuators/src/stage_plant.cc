/*
 * Runs a stage with one plant per axis; a scripted sine is added to the position as read, so the
 * Hall count includes it.
 */
#include "actuator_devices/stage_plant.h"

#include <cmath>

namespace actdev {

void StagePlant::Drive(int codeX, int codeY, uint64_t nowNs) {
  x_.Drive(Saturate(codeX), nowNs);
  y_.Drive(Saturate(codeY), nowNs);
}

double StagePlant::PositionUm(int axis, uint64_t nowNs) {
  Oscillation const& o = osc_[axis ? 1 : 0];
  double p = Axis(axis).PositionUm(nowNs);
  // The end time is excluded; at 250 Hz, 1 ms in gives the full amplitude.
  if (o.hz > 0 && nowNs >= o.fromNs && nowNs < o.toNs)
    p += o.amplitudeUm * std::sin(2 * 3.14159265358979323846 * o.hz * double(nowNs - o.fromNs) * 1e-9);
  return p;
}

int16_t StagePlant::Hall(int axis, uint64_t nowNs) {
  FocusPlant::Config const& c = Axis(axis).Settings();
  double const v = std::lround(c.hallW0 + c.hallPerUm * PositionUm(axis, nowNs));
  // Clipped before the cast, so 40000 reads 32767 instead of wrapping negative.
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

}  // namespace actdev
