// Host time of the camera's first road: channel 0 of the flow graph
// streams 30 frames of the dummy sensor on the kernel's virtual clock,
// each through the capture's stand-in, the frame history, the algorithm
// control and the video flow (each on its own task; the frame's engine
// job on the ISP model) and the sink back to the host's pools, then
// stops. Reported: frames a second of host time, and the ISP model's part
// of the road as its register writes a frame (the model's engine job
// writes no pixels on this road and the front end makes no DMA, so its
// time share is not timed apart).
#include <benchmark/benchmark.h>

#include <vector>

#include "bsp/heap.h"
#include "camera/config_drv.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "camera/image_flow.h"
#include "flow_graph.h"
#include "flow_kernel.h"
#include "isp/bes.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"

namespace {

using camera::fakes::Capture;

void* Alloc(unsigned long size, uint32_t, CObject*, int) { return _yombleMalloc(size ? size : 1); }
void Release(void* block, uint32_t) { _yombleFree(block); }

constexpr int kFrames = 30;
// Configuration 2 of the dummy sensor: 33 ms frames, the first 5 ms after
// the start; the last frame ends 30 ms after it starts (the stop, seen
// within 5 ms, closes one more frame that has started meanwhile).
constexpr int kStreamMs = 5 + 33 * (kFrames - 1) + 31;

void ThirtyFrames(benchmark::State& state) {
  static std::vector<uint8_t> heap(256 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  camera::testing::IspRig rig(24000000, camera::testing::FlowKernelCounts(), 4);
  isp::RegisterBlock resets{"fe-resets", isp::kPipe0 + 0x2A4300, 0x1300, &rig.hw.log(), {}};
  rig.bus.Attach(resets.base(), resets);
  isp::BesCores bes{rig.hw};
  bes.Connect(&rig.h.core);
  rig.bus.Attach(isp::BesCores::kBase, bes.device());
  uint64_t frames = 0, writes = 0;
  rig.Run([&] {
    {
      CFSM registry{"FSMMan", nullptr};
      camera::testing::EngineUp engine;
      camera::fakes::Recorder::Instance().Reset();
      Capture::Reset();
      Capture::stream = true;
      Capture::streamConfig = 2;
      CImageFlow::sharedAlloc = Alloc;
      CImageFlow::sharedRelease = Release;
      CImageFlowWendo* flow = camera::testing::FlowGraphUp();
      flow->Init(0);
      flow->WaitHardware(0);
      flow->BindICMotionCapture(0);
      flow->ChannelSetup(0, 3);
      uint32_t const meta = 20480, preview = 1024, align = 64, stride = 0;
      CBufferPoolStatic bpMeta("BPMeta0", nullptr, 8, 1, &meta, &align, &stride);
      CBufferPoolStatic bpPreview("Preview0", nullptr, 8, 1, &preview, &align, &stride);
      flow->BindDynamicBufferPool(0, 0, &bpMeta);
      flow->BindDynamicBufferPool(0, 1, &bpPreview);
      flow->Bind(0);
      flow->Start();
      flow->StreamingModeSet(0, 2, false, false);
      for (auto _ : state) {
        uint64_t const sent = Capture::framesSent[0];
        size_t const logged = rig.hw.log().Size();
        flow->ChannelStart(0, 2);
        KS_delay(0, kStreamMs);
        flow->ChannelStop(0);
        frames += Capture::framesSent[0] - sent;
        writes += rig.hw.log().Size() - logged;
        state.PauseTiming();
        rig.hw.log().Clear();
        state.ResumeTiming();
      }
      Capture::stream = false;
      flow->Stop();
      flow->Unbind(0);
      flow->BindDynamicBufferPool(0, 0, nullptr);
      flow->BindDynamicBufferPool(0, 1, nullptr);
      flow->ChannelTearDown(0);
      flow->DeInit(0);
      camera::testing::FlowGraphDown(flow);
    }
    delete CConfigDrv::Existing();
  });
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["model writes/frame"] = frames ? static_cast<double>(writes) / static_cast<double>(frames) : 0;
  if (frames < static_cast<uint64_t>(kFrames) * state.iterations()) state.SkipWithError("frames were lost");
}
BENCHMARK(ThirtyFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
