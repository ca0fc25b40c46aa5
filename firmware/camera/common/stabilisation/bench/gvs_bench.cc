// Host time of one stabilised frame (6 slices, 31 strips, a shaking
// camera) and of the stabilisation maths' hot primitives.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "camera/gvs_pipeline.h"

namespace {

// Combines a turn about y that grows by 0.05 rad per second with an 8 Hz swing of 0.007 rad about
// x. Both angles are halved because a unit quaternion holds the cosine and sine of half its
// rotation.
_sQuaternion Shake(double t) {
  double const a = 0.007 * std::sin(2 * 3.14159265358979 * 8 * t) / 2, b = 0.05 * t / 2;
  return GVSMultiplyQuaternions({std::cos(b), 0, std::sin(b), 0}, {std::cos(a), std::sin(a), 0, 0});
}

void ProcessOneFrameSixSlices(benchmark::State& state) {
  auto core = std::make_unique<_sGVSStorageCore>();
  auto pic = std::make_unique<_sGVSPicInData>();
  GVSProessInitCore(core.get(), nullptr);
  GVSSetupParameters(core.get(), 1920, 1080, 0, 0);
  core->camera = {959.5, 539.5, 100, 1500, 0, 1500, 0, 1.0, false};
  static float out[kGvsMaxStrips][9];
  int n = 0;
  for (auto _ : state) {
    ++n;
    *pic = {};
    pic->frameStart = n / 30.0;
    pic->readout = 0.025;
    pic->exposure = 0.01;
    for (int i = 0; i < 7; ++i) {
      // Seven samples 5 ms apart run from 5 ms before the frame start to 25 ms after it, which
      // encloses the slice times of -2 to 23 ms.
      double const t = pic->frameStart - 0.005 + 0.005 * i;
      pic->motion[pic->motionCount++] = {Shake(t), t};
    }
    benchmark::DoNotOptimize(GVSProcessOneFrame(core.get(), pic.get(), out));
  }
}
BENCHMARK(ProcessOneFrameSixSlices);

void InterpolateByAngle(benchmark::State& state) {
  _sQuaternion const a = Shake(0.01), b = Shake(0.02);
  double t = 0.3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GVSInterpolateQuaternionsByAngle(a, b, t, 0.99));
    // Stepping t keeps the loop from timing a single constant argument.
    t = t > 0.9 ? 0.1 : t + 0.01;
  }
}
BENCHMARK(InterpolateByAngle);

}  // namespace

BENCHMARK_MAIN();
