// The per-frame computations of the raw and noise blocks in host time: the
// raw noise filter's settings and their application into a job's shadow,
// the noise filter's tables, and the temporal filter's tables (frames per
// second of host time, on a sensor's noise model).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bsp/heap.h"

#include "camera/camera_services.h"
#include "camera/isp_noi_proc_drv.h"
#include "camera/isp_raw_proc_drv.h"
#include "camera/noise_model.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "engine_world.h"

namespace {

using camera_engine_testing::EngineWorld;

// The getters hand out pointers to this object's own members, so it must outlive its registration.
// Its id 0x258 is the one the noise model and the Process calls below also use.
struct Tuning : CSensorTuningParam {
  uint32_t IDGet() const override { return 0x258; }
  uint32_t const* RNFSigmaGet() const override { return &sigma; }
  sNFTuning const* NFTuningGet(bool) const override { return &nf; }
  uint32_t sigma = 0x18000;
  sNFTuning nf = {{40, 200000, 60, 5000, 80, 7000}, 60000};
};

// Runs `body(state, job)` on the engine's world with a noise model and a tuning.
template <typename F>
void OnShadow(benchmark::State& state, F body) {
  // The world and everything below are built once per call, outside the timed loop that `body`
  // runs, so setup costs don't enter the result.
  EngineWorld world;
  std::string error;
  if (!world.Open(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  world.h.Run([&] {
    IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
    CISRManager isr("ISR", nullptr, 4);
    // This return leaves only the lambda: `body` is never called, and world.Close() below still
    // runs.
    if (!CIspHWRegConfigWendo::Init(2, 2)) {
      state.SkipWithError("no engine");
      return;
    }
    {
      // This inner scope destroys the job, tuning, service and noise model, in that order, before
      // Destroy() and before the shared-memory callbacks are cleared.
      CNoiseModel noise("NoiseModel", nullptr, 4);
      sSensorNoiseModel const model = {0, 3 * 65536, 2 * 65536, 65536 / 2};
      noise.SensorNoiseModelSet(0, 0x258, &model, 0, false);
      CTuningParamService service;
      Tuning tuning;
      service.TuningParamRegister(0, &tuning);
      CIspHWRegConfigWendo job("job", nullptr, 1, 0);
      body(state, job);
      // Unregistered while `tuning` is still alive, since the service was given its address.
      service.TuningParamUnregister(0);
    }
    CIspHWRegConfigWendo::Destroy();
    IspSetSharedMemory(nullptr, nullptr);
  });
  world.Close();
}

void BM_RawNoiseFilterFrame(benchmark::State& state) {
  OnShadow(state, [](benchmark::State& s, CIspHWRegConfigWendo& job) {
    CISPRawProcDrvWendo raw("RawProcDrv", nullptr, &job);
    uint16_t const wb[3] = {600, 256, 450};
    uint16_t gain = 256;
    for (auto _ : s) {
      raw.RNFProcess(0x258, false, 120, 1500, gain, 1024, 256, 256, 0, wb, 0, 256, false, false, 256, false, false,
                     0, false, false);
      raw.RNFApply(false, 0);
      // The gain cycles through 256, 512, 1024, 2048 and 4096, then returns to 256, so the
      // reported time is a mean over five gains.
      gain = static_cast<uint16_t>(gain == 4096 ? 256 : gain * 2);
    }
    // One iteration counts as one item, so items per second reads as frames per second.
    s.SetItemsProcessed(static_cast<int64_t>(s.iterations()));
  });
}
BENCHMARK(BM_RawNoiseFilterFrame)->Unit(benchmark::kMicrosecond);

void BM_NoiseFilterFrame(benchmark::State& state) {
  OnShadow(state, [](benchmark::State& s, CIspHWRegConfigWendo& job) {
    CISPNOIProcDrvWendo noi("NoiProcDrv", nullptr, &job);
    sBTRGGB16 const wb = {300, 256, 256, 400};
    // Each row sums to 4096, for example 6000 - 1500 - 404.
    int16_t const ccm[9] = {6000, -1500, -404, -800, 5400, -504, -100, -1800, 5996};
    uint16_t gain = 256;
    for (auto _ : s) {
      noi.NFProcess(0x258, false, 255, 200, gain, 0, 256, 256, false, false, 256, 256, 512, true, &wb, ccm);
      noi.NFApply();
      float levels[5], weight[1];
      // Timed together with the noise filter: one iteration covers NFProcess, NFApply and this
      // call, all at the same gain.
      noi.CTFProcess(0, 0, 0, 0, 0, true, false, gain, 256, gain, 256, false, false, 256, 256, 1024, false, true,
                     levels, weight, 1.0f, 128);
      gain = static_cast<uint16_t>(gain == 4096 ? 256 : gain * 2);
    }
    s.SetItemsProcessed(static_cast<int64_t>(s.iterations()));
  });
}
BENCHMARK(BM_NoiseFilterFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

// The framework's heap, as the test binaries have it.
int main(int argc, char** argv) {
  // 64 << 20 is 67108864 bytes, or 64 MiB. Being static, the storage outlasts every benchmark run
  // from main.
  static std::vector<uint8_t> heap(64 << 20);
  _yombleHeapInit(heap.data(), heap.size());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
