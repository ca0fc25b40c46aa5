// Host time of channel 0's camera streaming 30 frames through the flow
// graph on the front end's model (the main job's road): the camera arms
// its sensor interface for each frame, the model renders the 64 x 48
// pattern and writes it into one of the channel's raw buffers, and the
// frame goes on to the frame history and the sink back to the host's pools,
// each frame's statistics collected by the channel's statistics filter;
// argument 1 runs it as the image does: the graph's calls through the
// capture port. Reported: frames a second of host time,
// and the share of it the model spends rendering the frames (its other
// per-frame work, the DMA write of 6 KiB and a few status bits, is not
// timed apart).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bsp/heap.h"
#include "camera/config_drv.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "camera/image_flow.h"
#include "camera_devices/sensor_link.h"
#include "fe_fixture.h"
#include "flow_graph.h"
#include "isp/bes.h"
#include "flow_kernel.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"

namespace {

using camera::fakes::Capture;

constexpr camdev::PatternGeometry kPattern{64, 48, 10};
constexpr int kFrames = 30;
// Frames start 3 ms after each go and end 30 ms later: 30 frames and the
// start of the one the stop closes.
constexpr int kStreamMs = 33 * kFrames + 5;

// The front-end drivers' test rig, run from a benchmark.
class Rig : public camera_fe_testing::FrontEndTest {
 public:
  Rig() : FrontEndTest(camera::testing::FlowKernelCounts()) {}
  void TestBody() override {}
  void Up() {
    SetUp();
    fe.SetMemory([this](uint64_t address, uint64_t length) { return raw.At(address, length); });
    isp::FrontEnd::FrameSource const pattern = camdev::PatternFrames(kPattern);
    fe.SetFrameSource([this, pattern](unsigned k, uint32_t n, isp::FrontEndFrame* out) {
      auto const begin = std::chrono::steady_clock::now();
      bool const made = pattern(k, n, out);
      render += std::chrono::steady_clock::now() - begin;
      return made;
    });
    fe.SetTiming(3 * TicksPerMs(), 30 * TicksPerMs());
  }
  // The back-end scaler's cores, which the algorithm control's scaler
  // driver loads.
  void Plug() override {
    bes = std::make_unique<isp::BesCores>(hw);
    bes->Connect(&h.core);
  }
  void Down() {
    if (bes) bes->Connect(nullptr);
    TearDown();
  }
  template <typename F>
  void Kernel(F body) {
    OnKernel(body);
  }
  std::chrono::steady_clock::duration render{};
  camera::testing::RawBufferMemory raw{1 << 20};
  std::unique_ptr<isp::BesCores> bes;
};

void ThirtyCameraFrames(benchmark::State& state) {
  bool const asTheImage = state.range(0) != 0;
  static std::vector<uint8_t> heap(256 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  Rig rig;
  rig.Up();
  uint64_t frames = 0;
  std::chrono::steady_clock::duration total{};
  rig.Kernel([&] {
    {
      CFSM registry{"FSMMan", nullptr};
      camera::testing::EngineUp engine;
      camera::fakes::Recorder::Instance().Reset();
      camera::testing::CameraStreamsOn(rig.raw, kPattern.width, kPattern.height);
      CImageFlowWendo* flow = camera::testing::FlowGraphUp();
      if (asTheImage) Capture::CapturesInFront(true);
      uint32_t const meta = 20480, preview = 1024, align = 64, stride = 0;
      CBufferPoolStatic bpMeta("BPMeta0", nullptr, 8, 1, &meta, &align, &stride);
      CBufferPoolStatic bpPreview("Preview0", nullptr, 8, 1, &preview, &align, &stride);
      camera::testing::FlowChannelUp(flow, 0, &bpMeta, &bpPreview);
      flow->Start();
      flow->ImageCaptureLocalRawOutEnable(0, Capture::RawStride(), kPattern.width, kPattern.height, 4, false, false);
      flow->StreamingModeSet(0, 2, false, false);
      rig.render = {};
      for (auto _ : state) {
        uint64_t const sent = Capture::filters[0]->FramesSent();
        auto const begin = std::chrono::steady_clock::now();
        flow->ChannelStart(0, 2);
        KS_delay(0, kStreamMs);
        flow->ChannelStop(0);
        total += std::chrono::steady_clock::now() - begin;
        frames += Capture::filters[0]->FramesSent() - sent;
      }
      flow->ImageCaptureLocalRawOutDisable(0);
      flow->Stop();
      camera::testing::FlowChannelDown(flow, 0);
      if (asTheImage) Capture::CapturesInFront(false);
      camera::testing::FlowGraphDown(flow);
      Capture::cameraStream = false;
    }
    delete CConfigDrv::Existing();
  });
  rig.Down();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["model render share"] =
      total.count() ? static_cast<double>(rig.render.count()) / static_cast<double>(total.count()) : 0;
  if (frames < static_cast<uint64_t>(kFrames) * state.iterations()) state.SkipWithError("frames were lost");
}
BENCHMARK(ThirtyCameraFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
