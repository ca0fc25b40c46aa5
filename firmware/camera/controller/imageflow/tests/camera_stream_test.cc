// A channel's camera streaming through the flow graph on the front end's
// model: the pair's camera (the real capture) arms its sensor interface for
// each frame, the model writes the pattern into the channel's own raw
// buffers, and each frame goes on from the capture's own output, as the
// graph bound it, to the frame history and the sink with its raw image, its
// frame-history record and the host metadata the capture filled, and its
// statistics to the channel's statistics filter; the stop gives every
// buffer back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bsp/heap.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "camera/ae_filter.h"
#include "camera/awb_filter.h"
#include "camera/festat_filter.h"
#include "camera/ic_capture_wendo.h"
#include "camera/image_flow.h"
#include "isp/bes.h"
#include "camera/sync_sink_filter.h"
#include "camera_devices/pattern_sensor.h"
#include "camera_devices/sensor_link.h"
#include "fe_fixture.h"
#include "flow_graph.h"
#include "flow_kernel.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"

namespace {

using camera::fakes::Capture;
using camera::fakes::Recorder;

constexpr camdev::PatternGeometry kPattern{64, 48, 10};

class CameraStream : public camera_fe_testing::FrontEndTest {
 protected:
  CameraStream() : FrontEndTest(camera::testing::FlowKernelCounts()) {}
  void SetUp() override {
    FrontEndTest::SetUp();
    fe.SetMemory([this](uint64_t address, uint64_t length) { return raw.At(address, length); });
    fe.SetFrameSource(camdev::PatternFrames(kPattern));
    fe.SetTiming(3 * TicksPerMs(), 30 * TicksPerMs());
  }
  // The back-end scaler's cores, which the algorithm control's scaler
  // driver loads.
  void Plug() override {
    bes = std::make_unique<isp::BesCores>(hw);
    bes->Connect(&h.core);
  }
  void TearDown() override {
    if (bes) bes->Connect(nullptr);
    FrontEndTest::TearDown();
  }
  camera::testing::RawBufferMemory raw{1 << 20};
  std::unique_ptr<isp::BesCores> bes;
};

// A stream of the listed channels at once, stopped `stopMs` after the
// start (a stop in the middle of a frame delivers it).
struct StreamCase {
  char const* what;
  std::vector<unsigned long> channels;
  int stopMs;
  bool loops = false;  // the channel's exposure and white-balance filters started
  // The graph's calls reach the camera through the capture port (as in the
  // image) rather than the recorder's own start.
  bool port = false;
  int cycles = 1;  // starts and stops, each `stopMs` long
};

class CameraStreams : public CameraStream, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CameraStreams, TheCameraStreamsThePatternThroughTheGraphAndTheStopGivesEverythingBack) {
  StreamCase const k = GetParam();
  bool finished = false;
  OnKernel([&] {
    CFSM registry{"FSMMan", nullptr};
    camera::testing::EngineUp engine;
    ASSERT_TRUE(engine.ok);
    Recorder::Instance().Reset();
    camera::testing::CameraStreamsOn(raw, kPattern.width, kPattern.height);
    CImageFlowWendo* flow = camera::testing::FlowGraphUp();
    if (k.port) Capture::CapturesInFront(true);
    // The host's metadata (the capture's whole layout) and preview pools.
    uint32_t const meta = 20480, preview = 1024, align = 64, stride = 0;
    std::vector<CBufferPoolStatic*> pools;
    for (unsigned long c : k.channels) {
      auto* bpMeta = new CBufferPoolStatic("BPMeta", nullptr, 6, 1, &meta, &align, &stride);
      auto* bpPreview = new CBufferPoolStatic("Preview", nullptr, 6, 1, &preview, &align, &stride);
      pools.push_back(bpMeta);
      pools.push_back(bpPreview);
      ASSERT_EQ(camera::testing::FlowChannelUp(flow, c, bpMeta, bpPreview), 0);
    }
    flow->Start();
    uint32_t const rawStride = Capture::RawStride();
    for (unsigned long c : k.channels) {
      flow->ImageCaptureLocalRawOutEnable(c, rawStride, kPattern.width, kPattern.height, 4, false, false);
      flow->StreamingModeSet(c, 2, false, false);
    }
    for (int cycle = 0; cycle < k.cycles; ++cycle) {
      SCOPED_TRACE(cycle);
      for (unsigned long c : k.channels) {
        ASSERT_EQ(flow->ChannelStart(c, 2), 0);
        EXPECT_TRUE(Capture::Streaming(c)) << yomble::testing::Captured();
        // The channel's exposure and white-balance filters take the
        // frames' statistics.
        if (k.loops) {
          EXPECT_EQ(flow->AEGet(c)->ChannelStart(c), 0u);
          EXPECT_EQ(flow->AWBGet(c)->ChannelStart(c), 0u);
        }
      }
      KS_delay(0, k.stopMs);
      for (unsigned long c : k.channels) {
        EXPECT_EQ(flow->ChannelStop(c), 0);
        EXPECT_FALSE(Capture::Streaming(c));
      }
    }
    // Every frame each camera made went on to the sink; the host's
    // buffers are all back in their pools.
    uint64_t sent = 0;
    std::vector<uint64_t> frames(Capture::kChannels);
    for (unsigned long c : k.channels) {
      frames[c] = Capture::filters[c]->FramesSent();
      EXPECT_GE(frames[c], static_cast<uint64_t>(k.cycles * k.stopMs / 40)) << c;
      EXPECT_EQ(Capture::filters[c]->DroppedFrames(), 0u) << c;
      sent += frames[c];
    }
    EXPECT_EQ(flow->Sink()->FramesIn(), sent);
    // The channel's statistics filter takes every frame's message the
    // camera sends with its frame record (none dropped), programs each into
    // a buffer its layout fits and completes every frame's statistics from
    // the front end's model, so the camera never waits for it.
    for (unsigned long c : k.channels) {
      EXPECT_EQ(flow->FEStatGet(c)->FramesDropped(), 0u) << c;
      EXPECT_EQ(flow->FEStatGet(c)->FramesCompleted(), frames[c]) << c;
    }
    // (A stop may cut a frame the filter already programmed, which its
    // stop then completes by its time-out.)
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(log.find("yombleSemaWait timeout"), std::string::npos) << log;
    if (k.loops) {
      // The exposure filter reads each frame's record the capture sent with
      // its statistics and decides; its decisions reach the camera (all but
      // those of the frames at each start's end, which come after the stop),
      // which gives their buffers back, so the filter's output pool (3 deep)
      // never runs dry.
      for (unsigned long c : k.channels) {
        sCAERec const* r = flow->AEGet(c)->Rec(c);
        ASSERT_NE(r, nullptr);
        EXPECT_GT(r->framesReceived, 3u) << c;
        EXPECT_GE(uint64_t{Capture::filters[c]->AESequence()} + 2 * k.cycles, frames[c]) << c;
      }
      // The white balance reads its part of each frame's record (the
      // frame, no flash, its 3A run) and processes the frame: all but the
      // frames at each start's end, whose statistics come after the stop.
      uint64_t whiteBalanced = 0;
      for (CAWBVelmor* awb : {flow->AWBGet(0), flow->AWBGet(2)}) whiteBalanced += awb->FramesProcessed();
      EXPECT_GT(whiteBalanced, 0u);
      // Each filter took the statistics buffer as holding the whole layout
      // the statistics filter wrote.
      EXPECT_EQ(yomble::testing::Captured().find("statistics layout of"), std::string::npos);
      EXPECT_GE(whiteBalanced + 2 * k.cycles * k.channels.size(), sent);
    }
    for (CBufferPoolStatic* p : pools) EXPECT_EQ(p->BufferInPoolGet(), 6) << p->Name();
    // Each channel's raw buffers are all back, each holding a whole frame
    // of the pattern written at the camera's stride.
    for (unsigned long c : k.channels) {
      CBufferPool* raws = flow->PoolEntry(c, FILTER_IC, 1);
      ASSERT_NE(raws, nullptr);
      EXPECT_EQ(raws->BufferInPoolGet(), 4) << c;
      std::vector<CBuffer*> taken;
      while (CBuffer* b = raws->BufferInPoolGet() ? raws->Get(0) : nullptr) taken.push_back(b);
      size_t written = 0;
      for (CBuffer* b : taken) {
        EXPECT_EQ(b->Stride(0), rawStride);
        std::vector<uint16_t> pixels(size_t{kPattern.width} * kPattern.height);
        auto const* data = static_cast<uint8_t const*>(b->Data(0));
        for (uint32_t y = 0; y < kPattern.height; ++y)
          std::memcpy(&pixels[size_t{y} * kPattern.width], data + size_t{y} * b->Stride(0), kPattern.width * 2);
        camdev::PatternCheck const check = camdev::CheckPattern(kPattern, pixels.data(), pixels.size());
        // A buffer no frame reached yet is as the memory was.
        if (pixels[0] != 0xEEEE) {
          EXPECT_TRUE(check.ok) << c << ": " << check.Describe();
          ++written;
        }
        b->Release(false, false);
      }
      EXPECT_EQ(written, std::min<size_t>(4, frames[c])) << c;
      flow->ImageCaptureLocalRawOutDisable(c);
    }
    flow->Stop();
    for (unsigned long c : k.channels) camera::testing::FlowChannelDown(flow, c);
    if (k.port) Capture::CapturesInFront(false);
    camera::testing::FlowGraphDown(flow);
    for (CBufferPoolStatic* p : pools) delete p;
    Capture::cameraStream = false;
    delete CConfigDrv::Existing();
    finished = true;
  });
  EXPECT_TRUE(finished) << "the body did not run to its end";
}

// The graph's captures in front of the recorder: each call a capture has
// a command for is answered by the channel's camera (its stand-in sensor's
// configurations), a record it is not given or a configuration the sensor
// lacks is refused and nothing is written, and a channel without a capture
// goes on to the recorder.
TEST_F(CameraStream, TheCapturePortAsksTheChannelsCameraAndRefusesWhatItCannotAnswer) {
  bool finished = false;
  OnKernel([&] {
    CFSM registry{"FSMMan", nullptr};
    Recorder::Instance().Reset();
    camera::testing::CameraStreamsOn(raw, kPattern.width, kPattern.height);
    CImageFlowWendo* flow = camera::testing::FlowGraphUp();
    Capture::CapturesInFront(true);
    ASSERT_NE(CICBase::Port(), &camera::fakes::CaptureRecorder::Instance());
    // The capture calls the recorder saw.
    auto recorded = [] {
      std::vector<std::string> calls;
      for (std::string const& call : Recorder::Instance().Calls())
        if (call.rfind("CICBase::", 0) == 0) calls.push_back(call);
      return calls;
    };
    sCICConfigurationGet config;
    EXPECT_EQ(CICBase::ConfigurationGet(0, 1, &config, -1), 0);
    EXPECT_EQ(config.rawSize[0], kPattern.width);
    EXPECT_EQ(config.rawSize[1], kPattern.height);
    EXPECT_EQ(config.maxFrameRate, 30 << 8);
    EXPECT_EQ(config.configIndex, 1);
    sCICConfigurationGet untouched;
    untouched.lineLength = 77;
    EXPECT_EQ(CICBase::ConfigurationGet(0, 9, &untouched, -1), -1);
    EXPECT_EQ(untouched.lineLength, 77);
    EXPECT_EQ(CICBase::ConfigurationGet(0, 0, nullptr, -1), -1);
    sCICHwInfo hw;
    EXPECT_EQ(CICBase::HwInfoGet(0, &hw, false), 0);
    EXPECT_EQ(hw.sensorPresent, 1);
    EXPECT_EQ(hw.valid, 1);
    EXPECT_EQ(CICBase::HwInfoGet(0, nullptr, false), -1);
    sCICSensorInfo sensor;
    EXPECT_EQ(CICBase::SensorInfoGet(2, &sensor), 0);
    EXPECT_EQ(sensor.present, 1);
    unsigned int current = 99;
    EXPECT_EQ(CICBase::ConfigurationCurrentGet(0, &current), 0);
    EXPECT_NE(current, 99u);
    // The camera's host metadata layout (the recorder says 4000).
    EXPECT_GE(CICBase::MetaDataSizeGet(0), 268u);
    EXPECT_NE(CICBase::MetaDataSizeGet(0), 4000u);
    EXPECT_EQ(CICBase::RegisterBankOpModeSet(0, 1), 0);
    EXPECT_EQ(CICBase::ManualFrameRateSet(0, 15 << 8, 0, true), 0);
    // The sensor's temperature and an error count are the camera's too.
    int16_t temperature = 0;
    EXPECT_EQ(CICBase::SensorTemperatureGet(0, &temperature), 0);
    uint32_t errors = 0;
    EXPECT_EQ(CICBase::ErrorCountGet(0, 3, &errors), 0);
    EXPECT_EQ(recorded(), std::vector<std::string>{});
    // The calls the capture has no command for (the projector's command
    // takes five currents, not one), and a channel the graph has no
    // capture for, are the recorder's.
    EXPECT_EQ(CICBase::ProjectorCalCurrentSet(0, 3), 0);
    EXPECT_EQ(CICBase::HwInfoGet(5, &hw, false), 0);
    EXPECT_EQ(CICBase::MetaDataSizeGet(5), 4000u);
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"CICBase::ProjectorCalCurrentSet(0, 3)", "CICBase::HwInfoGet(5, false)"}));
    Capture::CapturesInFront(false);
    EXPECT_EQ(CICBase::Port(), &camera::fakes::CaptureRecorder::Instance());
    camera::testing::FlowGraphDown(flow);
    Capture::cameraStream = false;
    delete CConfigDrv::Existing();
    finished = true;
  });
  EXPECT_TRUE(finished) << "the body did not run to its end";
}

// A bracketed capture on the graph: the channel's exposure filter sends its
// twelve records in one output, the real capture puts them on twelve
// frames and marks them, and the filter sees the capture's last frame and
// meters again well before its frame budget (2 x 12 + 2 frames) would have
// ended the wait; then it is back to continuous exposure.
TEST_F(CameraStream, ABracketedCaptureRunsThroughTheCaptureAndTheFilterSeesItsEnd) {
  bool finished = false;
  OnKernel([&] {
    CFSM registry{"FSMMan", nullptr};
    Recorder::Instance().Reset();
    camera::testing::CameraStreamsOn(raw, kPattern.width, kPattern.height);
    CImageFlowWendo* flow = camera::testing::FlowGraphUp();
    Capture::CapturesInFront(true);
    uint32_t const meta = 20480, preview = 1024, align = 64, stride = 0;
    auto* bpMeta = new CBufferPoolStatic("BPMeta", nullptr, 6, 1, &meta, &align, &stride);
    auto* bpPreview = new CBufferPoolStatic("Preview", nullptr, 6, 1, &preview, &align, &stride);
    ASSERT_EQ(camera::testing::FlowChannelUp(flow, 0, bpMeta, bpPreview), 0);
    flow->Start();
    flow->ImageCaptureLocalRawOutEnable(0, Capture::RawStride(), kPattern.width, kPattern.height, 4, false, false);
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    CAEVelmor* ae = flow->AEGet(0);
    EXPECT_EQ(ae->ChannelStart(0), 0u);
    KS_delay(0, 300);
    ASSERT_EQ(ae->State(0), CAEVelmor::kRunning);
    sAEBracketingParams req{};
    req.mode = 0, req.frameCount = 12, req.requestFlag = 1;
    int16_t ev[12];
    for (int i = 0; i < 12; ++i) ev[i] = static_cast<int16_t>(-256 + 48 * i);
    std::memcpy(req.frameTable, ev, sizeof ev);
    ASSERT_EQ(ae->BracketingParamsSet(0, &req, true), 0u);
    EXPECT_EQ(ae->State(0), CAEVelmor::kBracketing);
    sCAERec const* r = ae->Rec(0);
    ASSERT_TRUE(r->bktActive);
    uint16_t const before = Capture::filters[0]->AESequence();
    uint32_t budgetLeft = 0;
    bool ended = false;
    for (int frame = 0; frame < 40 && !ended; ++frame) {
      KS_delay(0, 30);
      if (!r->bktActive) ended = true, budgetLeft = r->bktWaitFrames;
    }
    ASSERT_TRUE(ended) << yomble::testing::Captured();
    EXPECT_GT(budgetLeft, 0u) << "the capture's last frame ended the wait, not the budget";
    EXPECT_GT(Capture::filters[0]->AESequence(), before) << "the capture took the records";
    KS_delay(0, 150);
    EXPECT_EQ(ae->State(0), CAEVelmor::kRunning);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    flow->ImageCaptureLocalRawOutDisable(0);
    flow->Stop();
    camera::testing::FlowChannelDown(flow, 0);
    Capture::CapturesInFront(false);
    camera::testing::FlowGraphDown(flow);
    EXPECT_EQ(bpMeta->BufferInPoolGet(), 6);
    delete bpMeta;
    delete bpPreview;
    Capture::cameraStream = false;
    delete CConfigDrv::Existing();
    finished = true;
  });
  EXPECT_TRUE(finished) << "the body did not run to its end";
}

// Frames start 3 ms after each go and end 30 ms later: 85 ms after the
// start is 19 ms into the third frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraStreams,
    ::testing::Values(StreamCase{"OneChannel", {0}, 200}, StreamCase{"StoppedInAFrame", {0}, 85},
                      StreamCase{"BothRearChannels", {0, 1}, 200}, StreamCase{"ARearAndAFrontChannel", {1, 2}, 150},
                      StreamCase{"WithTheLoops", {0}, 200, true},
                      StreamCase{"BothRearChannelsWithTheLoopsThroughTheCapturePort", {0, 1}, 200, true, true},
                      StreamCase{"ARearAndAFrontChannelWithTheLoopsThroughTheCapturePort", {1, 2}, 150, true, true},
                      StreamCase{"FourStreamsWithTheLoopsThroughTheCapturePort", {0}, 995, true, true, 4},
                      StreamCase{"ThroughTheCapturePort", {0}, 200, false, true},
                      StreamCase{"TwoChannelsThroughTheCapturePortStoppedInAFrame", {0, 2}, 85, false, true}),
    [](::testing::TestParamInfo<StreamCase> const& i) { return std::string(i.param.what); });

}  // namespace
