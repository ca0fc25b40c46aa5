// One spectrum run of the motion classification: the 50-Hz group's
// windowed and plain spectra and the 100-Hz group's plain ones (nine
// 256-point FFTs), the feature extractor, the peak consumer, the band
// classifier and the band energy; one activity session step after it (the
// vertical window, the cadence analysis and counting 128 new samples); one
// classification (the projection and the nine Gaussian classes, the
// decision) and one whole batch of the classification module that runs
// the spectra, classifies and counts.
#include <benchmark/benchmark.h>

#include <cmath>

#include "motion/zvactivity.h"
#include "motion/zvclassify.h"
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

// A dense model of our own: every entry non-zero, so no term is skipped;
// the nine classes carry the system's type codes (the likelihood feed
// needs its three).
const ZVClassifierModel& DenseModel() {
  static const uint32_t types[ZV_CLASSES] = {0x20080, 0x30000, 0x50080, 0x71000, 0x81000, 0x40, 0x10, 0x20, 0xC};
  static ZVClassifierModel m{};
  m.count = ZV_CLASSES;
  for (uint32_t c = 0; c < ZV_CLASSES; ++c) {
    m.priors[c] = 0.11f;
    m.types[c] = types[c];
    m.coefficients[c] = 0.01f * static_cast<float>(c + 1);
    for (uint32_t k = 0; k < ZV_PROJECTED; ++k) {
      m.means[c][k] = 0.1f * static_cast<float>(c) - 0.05f * static_cast<float>(k);
      for (uint32_t l = 0; l < ZV_PROJECTED; ++l)
        m.precision[c][k * ZV_PROJECTED + l] = k == l ? 2.0f : 0.01f * static_cast<float>(c + 1);
    }
  }
  for (uint32_t k = 0; k < ZV_PROJECTED; ++k)
    for (uint32_t j = 0; j < ZV_FEATURES; ++j) m.projection[k][j] = 0.01f * static_cast<float>((k * 7 + j) % 11);
  return m;
}

void BM_Classification(benchmark::State& state) {
  static ZVMotionClassifierMovra2 c(&DenseModel());
  float features[ZV_FEATURES];
  for (uint32_t j = 0; j < ZV_FEATURES; ++j) features[j] = 0.1f * static_cast<float>(j % 5);
  uint64_t now = 1000000;
  for (auto _ : state) {
    c.update(features, now += 2560000);
    benchmark::DoNotOptimize(c.decide());
  }
}
BENCHMARK(BM_Classification);

void BM_ClassificationBatch(benchmark::State& state) {
  static ZVMotionClassification m;
  m.setModel(&DenseModel());
  uint64_t t = 1000000;
  uint32_t i = 0;
  auto batch = [&] {
    ZVAccelRecord b[ZVMotionClassification::kBatch];
    for (auto& r : b) {
      const float s = static_cast<float>(i++) / 100.0f;
      const float a = 0.3f * std::sin(2.0f * 3.14159265f * 2.0f * s);
      r = {0.05f * std::cos(s), 0.02f * a, -1.0f + a, t += 10000};
    }
    m.processBatch(b);
  };
  for (int k = 0; k < 16; ++k) batch();
  for (auto _ : state) {
    // Seven batches of statistics, then the eighth runs the spectra,
    // classifies and counts.
    state.PauseTiming();
    for (int k = 0; k < 7; ++k) batch();
    state.ResumeTiming();
    batch();
  }
}
BENCHMARK(BM_ClassificationBatch);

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
