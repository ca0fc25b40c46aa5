// The ISP engine's costs in host time on the ISP model: loading a job's
// section with its tables into a bank by PIO DMA (bytes per second), and
// one engine job from the client's start to its completion callback.
#include <benchmark/benchmark.h>

#include <vector>

#include "bsp/heap.h"

#include "camera/camera_services.h"
#include "camera/isp_engine.h"
#include "engine_world.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera_engine_testing::EngineWorld;

// Section 30 (three ranges) and section 25 (21 tables, domain 5 kept on).
void BM_ShadowLoad(benchmark::State& state) {
  uint32_t const section = static_cast<uint32_t>(state.range(0));
  EngineWorld world;
  std::string error;
  if (!world.Open(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  world.h.Run([&] {
    IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
    CISRManager isr("ISR", nullptr, 4);
    if (!CIspHWRegConfigWendo::Init(2, 2)) {
      state.SkipWithError("no engine");
      return;
    }
    {
      CIspHWRegConfigWendo job("job", nullptr, 1, 0);
      CIspHWRegConfig* bank = CIspHWRegConfig::pHWBank[1];
      uint64_t bytes = 0;
      auto const& r = job.section(section);
      for (uint32_t k = 0; k < r.pioRangeCount; ++k) bytes += r.pioRanges[k].size;
      for (uint32_t k = 0; k < isp_map::kSections[section].tableCount; ++k)
        if (!isp_map::kTables[isp_map::kSections[section].tables[k]].result)
          bytes += isp_map::kTables[isp_map::kSections[section].tables[k]].bytes;
      for (auto _ : state) benchmark::DoNotOptimize(bank->CopySectionFrom(&job, section, true, false, true));
      state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    }
    CIspHWRegConfigWendo::Destroy();
    IspSetSharedMemory(nullptr, nullptr);
  });
  world.Close();
}
BENCHMARK(BM_ShadowLoad)->Arg(30)->Arg(25)->Unit(benchmark::kMicrosecond);

SEMA gDone = 0;
int Done(void*, uint32_t, uint32_t, uint32_t, uint32_t) {
  KS_signal(gDone);
  return 0;
}

// One job of source 29 (section 30) through the server: bank reservation,
// load, start, the model's completion, results and the callback.
void BM_EngineJob(benchmark::State& state) {
  EngineWorld world;
  std::string error;
  if (!world.Open(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  CIspEngineServerWendo* server = nullptr;
  CIspEngineClientWendo* client = nullptr;
  CISRManager* isr = nullptr;
  world.h.Run([&] {
    IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
    isr = new CISRManager("ISR", nullptr, 4);
    if (!CIspHWRegConfigWendo::Init(2, 4)) return;
    server = new CIspEngineServerWendo("IspEngServerWendo", nullptr, 46);
    CIspEngineClientWendo::InitShared(2);
    client = new CIspEngineClientWendo("OpWendo", nullptr, 0);
    gDone = CSemaphorePool::instance->ObjectAcquire();
    client->InterruptRegister(57, &Done, nullptr);
    client->Unmask(57);
    uint32_t const slot = CIspEngineClientWendo::TakeSlot();
    for (auto _ : state) {
      client->SourceGo(29, slot, CIspEngineClientWendo::kNoManager, 0, 0, 0, false);
      KS_wait(gDone);
    }
  });
  world.h.Do([&] {
    delete client;
    CIspEngineClientWendo::DestroyShared();
    delete server;
    delete CConfigDrv::Instance(nullptr);
    CIspHWRegConfigWendo::Destroy();
    IspSetSharedMemory(nullptr, nullptr);
    delete isr;
  });
  for (int k = 0; k < 10; ++k) world.h.Tick();
  world.Close();
}
BENCHMARK(BM_EngineJob)->Unit(benchmark::kMicrosecond);

}  // namespace

// The framework's heap, as the test binaries have it.
int main(int argc, char** argv) {
  static std::vector<uint8_t> heap(64 << 20);
  _yombleHeapInit(heap.data(), heap.size());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
