// Host time of one peak-tracking frame with a full 65-entry history: the
// step from the focus curves, the shift of the history (scores, ten
// filters, the window rows of 16 windows), the new entry, the filter-bank
// early out over the history and the next position; and of the frame that
// ends tracking with the peak estimate. Goal: under 20 us.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bsp/heap.h"
#include "camera/af_engine.h"

namespace {

CAFAFETovra* Engine() {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  auto* e = new CAFAFETovra("AFDev00", nullptr);
  e->AllocateAFHistoryBuffers(1);
  uint8_t weights[16];
  for (auto& w : weights) w = 255;
  e->SetWindowWeight(weights);
  e->mNumWindows = 16;
  return e;
}

// A tracking frame at position p on a Gaussian curve (peak 200).
void Prepare(CAFAFETovra* e, int p, bool full) {
  e->mPeakTrackingState = kAFPeakTrackingTrack;
  if (full) e->mTrackHistoryCount = 65;
  e->mBestScanPos = static_cast<uint16_t>(p);
  e->mJitterReportDirection = 1;
  double const d = (p - 200.0) / 40.0;
  uint64_t const v = static_cast<uint64_t>(1.0e6 * std::exp(-0.5 * d * d) + 1000);
  for (int k = 0; k < 11; ++k) {
    e->mCurScore[k] = v;
    for (int w = 0; w < 16; ++w) e->mWindowScore[k][w] = v + w;
  }
}

void TrackFrame(benchmark::State& state) {
  CAFAFETovra* e = Engine();
  sAFFrameMeta meta{};
  meta.frameRate = 30 * 256;
  meta.stepScale = 1.0f;
  for (int i = 0; i < 65; ++i) Prepare(e, 60 + i, false), e->ProcessPeakTrackingAF(false, 0, true, true, false, false, &meta, 60, 0, 10, false, false);
  int p = 100;
  for (auto _ : state) {
    Prepare(e, p, true);
    e->mPeakMeasurement = 0;  // a new peak: tracking goes on
    e->ProcessPeakTrackingAF(false, 0, true, true, false, false, &meta, 100, 0, 10, false, false);
    benchmark::DoNotOptimize(e->BestScanPos());
    p = p == 150 ? 100 : p + 1;
  }
  delete e;
}
BENCHMARK(TrackFrame)->Unit(benchmark::kMicrosecond);

void TrackFrameWithEstimate(benchmark::State& state) {
  CAFAFETovra* e = Engine();
  sAFFrameMeta meta{};
  meta.frameRate = 30 * 256;
  meta.stepScale = 1.0f;
  for (int i = 0; i < 65; ++i) Prepare(e, 150 + i, false), e->ProcessPeakTrackingAF(false, 0, true, false, false, false, &meta, 150, 0, 3, false, false);
  for (auto _ : state) {
    Prepare(e, 230, true);
    e->mPeakMeasurement = ~uint64_t{0} >> 8;  // far below the peak: passed
    e->ProcessPeakTrackingAF(false, 0, true, false, false, false, &meta, 100, 0, 3, false, false);
    benchmark::DoNotOptimize(e->BestScanPos());
  }
  delete e;
}
BENCHMARK(TrackFrameWithEstimate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
