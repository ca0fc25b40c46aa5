// One frame's post-processing of the AI camera on the host: the detector's
// post-process over a full output area (five objects among background
// anchors) and the tracker's update of five tracks (association, crops,
// five response maps to boxes). Goal: 2 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/zeraz/ac_det_v1.h"
#include "camera/zeraz/ac_trk_v1.h"
#include "det_fixture.h"
#include "trk_fixture.h"

namespace {

using namespace zeraz;

void DetectorPlusFiveTracksPerFrame(benchmark::State& state) {
  // Static storage lets repeated runs of this function reuse one 16 MiB block; it is handed to the
  // framework heap before the stages are created.
  static std::vector<uint8_t> heap(16 << 20);
  _yombleHeapInit(heap.data(), heap.size());
  int arg = 0;
  AcDetV1Handle* det = nullptr;
  AcDetV1NodeState detState{};
  AcDetV1Params params{};
  uint8_t everyFrame = 0;
  AcTrkV1Handle* trk = nullptr;
  AcTrkV1NodeState trkState{};
  AcTrkV1Params trkParams{};
  // The chain stops at the first non-zero status, so the parameters are only read from a stage
  // that was created.
  if (AcDetV1Create(&det, &arg, &detState) || AcDetV1GetParams(det, &detState, params) ||
      AcTrkV1Create(&trk, &everyFrame, &trkState) || AcTrkV1GetParams(trk, &trkState, trkParams)) {
    state.SkipWithError("stage creation failed");
    return;
  }
  zeraztest::DetOutputs out(params);
  // The five objects differ only in the fourth argument: 2, 9, 16, 23 and 30.
  for (uint32_t i = 0; i < 5; ++i) out.SplitCandidate(1, 0, 10, 2 + 7 * i, 127);
  zeraztest::TrkBatches batches(trkParams);
  for (uint32_t k = 0; k < 5; ++k) batches.Map(k, zeraztest::kHalfZero, zeraztest::kHalfOne, 11, 11);
  AcTrkV1Control const control = {1920, 1080, zeraztest::Pyramid1080(), 0, 0, 0, 0};
  AcV1Result result{}, empty{};
  AcTrkV1NetInputCropControls crops{};
  AcTrkV1NetBuffers views{};
  uint64_t objects = 0;
  for (auto _ : state) {
    AcTrkV1DetScheduleInfo info{};
    AcTrkV1GetDetScheduleInfo(trk, &trkState, info);
    // Without this reset, the previous iteration's objects and model entries would still be in the
    // record the stages fill.
    std::memset(&result, 0, sizeof(result));
    AcDetV1PostProcess(det, {1920, 1080, 0}, out.Area(), out.Size(), out.Offsets(), kAcDetOutputs, &detState, result);
    // The detector's post-process runs in every iteration, whatever the schedule says. The
    // schedule only decides whether the tracker sees its objects or an empty list, so each timed
    // frame carries the detector's cost.
    AcTrkV1PreProcess(trk, control, info.runDetector ? result : empty, &trkState, batches.pointers, crops, views);
    AcTrkV1PostProcess(trk, control, batches.pointers, &trkState, result);
    objects += result.objectCount;
    benchmark::DoNotOptimize(result.objects);
  }
  // Dividing the sum by the iterations reports objects per frame, which shows whether the timed
  // work really tracked something.
  state.counters["objects"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kAvgIterations);
  AcTrkV1Destroy(trk);
  AcDetV1Destroy(det);
}
BENCHMARK(DetectorPlusFiveTracksPerFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
