// One spectrum run of the motion classification: the 50-Hz group's
// windowed and plain spectra and the 100-Hz group's plain ones (nine
// 256-point FFTs), the feature extractor, the peak consumer, the band
// classifier and the band energy; one activity session step after it (the
// vertical window, the cadence analysis and counting 128 new samples).
#include <benchmark/benchmark.h>

#include <cmath>

#include "motion/zvactivity.h"
#include "motion/zvfeatures.h"
#include "motion/zvpeaks.h"

namespace {

void BM_SpectrumRun(benchmark::State& state) {
  static ZVWindowGroup g100;
  static ZVSpectrumSource src(&g100);
  for (int i = 0; i < 512; ++i) {
    const float t = static_cast<float>(i) / 100.0f;
    const float a = 0.3f * std::sin(2.0f * 3.14159265f * 2.0f * t);
    zv_group_push(&g100, {0.05f * std::cos(t), 0.02f * a, -1.0f + a}, 1000000 + i * 10000);
    if (i % 32 == 31) src.decimate(g100.held(), 16);
  }
  static ZVSpectralFeatureExtractor extractor;
  static ZVSpectralPeaks peaks;
  static ZVBandClassifier classifier;
  static ZVBandEnergyConsumer energy;
  ZVSpectrumConsumer* consumers[] = {&extractor, &peaks, &classifier, &energy};
  ZVWindowGroup* groups[] = {&src.output, &g100};
  for (auto _ : state) {
    zv_spectrum_run(&src, groups, 2, consumers, 4);
    benchmark::DoNotOptimize(extractor.features()[0]);
  }
}
BENCHMARK(BM_SpectrumRun);

void BM_SessionStep(benchmark::State& state) {
  static ZVWindowGroup g100;
  static ZVSpectrumSource src(&g100);
  for (int i = 0; i < 512; ++i) {
    const float t = static_cast<float>(i) / 100.0f;
    const float a = 0.3f * std::sin(2.0f * 3.14159265f * 2.0f * t);
    zv_group_push(&g100, {0.05f * std::cos(t), 0.02f * a, -1.0f + a}, 1000000 + i * 10000);
    if (i % 32 == 31) src.decimate(g100.held(), 16);
  }
  static ZVSpectralPeaks peaks;
  static ZVBandClassifier classifier;
  static ZVActivitySession session(&src, &peaks, &classifier);
  ZVSpectrumConsumer* consumers[] = {&peaks, &classifier};
  ZVWindowGroup* groups[] = {&src.output, &g100};
  zv_spectrum_run(&src, groups, 2, consumers, 2);
  for (auto _ : state) {
    session.nextIndex = 128;
    session.runSessionStep();
    benchmark::DoNotOptimize(session.counter.totalSteps);
  }
}
BENCHMARK(BM_SessionStep);

void BM_PlainSpectrum(benchmark::State& state) {
  static ZVWindowGroup g;
  static ZVSpectrumSource src(&g);
  for (int i = 0; i < 256; ++i) zv_group_push(&g, {0, 0, std::sin(0.1f * i)}, i);
  float out[ZV_SPECTRUM_BINS];
  for (auto _ : state) {
    src.plainSpectrum(g.z, out);
    benchmark::DoNotOptimize(out[1]);
  }
}
BENCHMARK(BM_PlainSpectrum);

}  // namespace

BENCHMARK_MAIN();
