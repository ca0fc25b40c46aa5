// The arithmetic the plant identifications share (the focus actuator's and
// the stabilisation stage's): a step response's first two peaks and the
// log-decrement damping between them, the normalised response's spectrum
// around a centre frequency and the resonance read off where its real part
// changes sign, and a deviation over a window of samples.
#pragma once

#include <cstdint>

namespace plant_ident {

// The first two peaks of a step response A[0..] (A[0] the start level,
// raw 1/256 units) within its first 64 samples, each refined by the
// parabola through its neighbours (a peak at index 0 is its own vertex).
struct sPeaks {
  int k1 = 0, m = 0, k2 = 0;
  float y1 = 0, x1 = 0, y2 = 0, x2 = 0;  // vertex values (/256) and offsets
  float period = 0;                      // ms between the vertices
  float zeta = 0;                        // log-decrement damping ratio
};
sPeaks Peaks(int32_t const* a, int count, int32_t finalLevel);

// The spectrum of the increments d[0..n) on the 4096-point grid (1000 Hz
// sampling) at bins centre - half ... centre + half: the resonance where
// the real part changes sign next to the bin of the largest imaginary part,
// its frequency and gain |H| over |step|. `found` false when the real part
// does not change sign within the bins.
struct sResonance {
  bool found = false;
  float f = 0, q = 0;
};
sResonance Refine(float const* d, int n, float step, int centre, int half);

// Running mean and sum of squared deviations (Welford).
struct sSpread {
  double mean = 0, squares = 0;
  int n = 0;
  void Add(double v);
  // sqrt(squares / 299): the deviation over the last hundred samples of a
  // 400-sample run, as the calibrations scale it.
  double Deviation() const;
};

// 0 for a value that is not finite (a degenerate response), else itself.
float Finite(float v);

}  // namespace plant_ident
