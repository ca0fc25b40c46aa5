// The flow graph on the kernel with the filters' fakes: the graph's
// creation and set-up, a channel's whole pipe and pool inventory and its
// tear-down (exactly what the set-up made, the shared pools kept while
// another channel holds them), the bind table, a channel's start and stop
// with its statistics memory, a frame moved through the bound graph, and
// a second start-stop cycle that leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>
#include <map>
#include <memory>
#include <string>

#include "bsp/heap.h"
#include "ae_fixture.h"
#include "camera/ae_filter.h"
#include "camera/ae_filter_ir.h"
#include "camera/awb_filter.h"
#include "camera/awb_record_ops.h"
#include "camera/blurm_filter.h"
#include "camera/pdaf_filter.h"
#include "camera/af_filter.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "camera/festat_filter.h"
#include "flow_graph.h"
#include "flow_kernel.h"
#include "heap_fill.h"
#include "isp_rig.h"
#include "camera/ic_capture_dual.h"
#include "camera/dist_drv.h"
#include "camera/ic_meta_buffers.h"
#include "camera/dcn/dcn_attn_proc.h"
#include "camera/dcn/fd_dcn_proc.h"
#include "camera/lens_controller.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/auto_focus_device.h"
#include "camera/image_flow.h"
#include "isp/bes.h"
#include "camera/isp_engine.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_engine_agent.h"
#include "camera/video_flow_filter.h"
#include "camera/vio_filter.h"
#include "camera/algo_control_wendo.h"
#include "camera/algo_misc.h"
#include "camera/system_configurator.h"
#include "camera/memory_dump.h"
#include "camera/power_supply.h"
#include "camera/roi_service.h"
#include "camera/rpc_client.h"
#include "camera/shared_block.h"
#include "pde/pde_proc.h"
#include "camera/sync_sink_filter.h"
#include "camera/time_machine_filter.h"
#include "camera/lsc_filter.h"
#include "camera/tone_curve.h"
#include "camera/dpc_filter.h"
#include "camera/depth_hist.h"
#include "camera/fod.h"
#include "camera/ltm_filter.h"
#include "camera/keypoint.h"
#include "camera/vision_resize_filter.h"
#include "camera/zeraz/ai_cam_proc.h"
#include "lsc_fixture.h"
#include "kernel_harness.h"
#include "capture.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"

namespace {

using camera::fakes::Capture;
using camera::fakes::Recorder;

// Host-visible blocks from the heap, counted by tag.
std::map<uint32_t, int> gBlocks;
int gRefuseTag = 0;
void* Alloc(unsigned long size, uint32_t tag, CObject*, int) {
  if (static_cast<int>(tag) == gRefuseTag) return nullptr;
  void* block = _yombleMalloc(size ? size : 1);
  if (block) gBlocks[tag]++;
  return block;
}
void Release(void* block, uint32_t tag) {
  gBlocks[tag]--;
  _yombleFree(block);
}
int Live(uint32_t tag) { return gBlocks.count(tag) ? gBlocks[tag] : 0; }

// The local raw outputs' own memory: `gRawLeft` more blocks, then refused.
int gRawLeft = 0;
void* RawAlloc(unsigned long size, uint32_t tag, CObject* owner, int cacheMode) {
  return gRawLeft-- > 0 ? Alloc(size, tag, owner, cacheMode) : nullptr;
}

constexpr uint32_t kSTAT = 0x53544154, kVKEY = 0x564B4559, kGMSB = 0x474D5342, kVRAW = 0x56524157, kFPC = 0x00465043;

yomble::testing::KernelCounts Counts() { return camera::testing::FlowKernelCounts(); }

std::string PipeName(CPipe* pipe) { return pipe ? pipe->Name() : "-"; }
std::string PoolName(CBufferPool* pool) { return pool ? pool->Name() : "-"; }

// Posts one buffer message on `pipe` whose slots are `slots` (null slots
// stay empty), gives the test's references back and lets the consumer's task
// run for `ticks`.
void PostBuffers(CPipe* pipe, std::vector<CBuffer*> const& slots, int ticks = 5) {
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  msg.ref.count = static_cast<uint32_t>(slots.size());
  for (size_t k = 0; k < slots.size(); ++k) msg.ref.buffers[k] = slots[k];
  EXPECT_EQ(pipe->Post(&msg, 0), 0u);
  for (CBuffer* b : slots)
    if (b) b->Release(false, false);
  KS_delay(0, ticks);
}
// A buffer of `pool` with its first plane cleared.
CBuffer* Cleared(CBufferPool& pool) {
  CBuffer* b = pool.Get(0);
  if (b) std::memset(b->Data(0), 0, b->Size(0));
  return b;
}

// Set by each body's last line: a body whose task blocks leaves the core
// idle, which ends the run without the rest of its checks.
bool gFinished = false;
void Finished() { gFinished = true; }
// The front-end statistics filters reach the ISP's configuration block and
// run a state machine each: the ISP model is on the bus and the body has
// the machines' registry; the configuration driver goes with the kernel.
// `extra`: one more register block the body's drivers reach, on the bus.
void RunBody(std::function<void()> body, isp::RegisterBlock* extra = nullptr) {
  gFinished = false;
  camera::testing::IspRig rig(24000000, Counts(), 4);
  if (extra) {
    EXPECT_TRUE(rig.bus.Attach(extra->base(), *extra));
  }
  // The front end's reset registers, which the configuration driver's
  // reset reads and writes.
  isp::RegisterBlock resets{"fe-resets", isp::kPipe0 + 0x2A4300, 0x1300, &rig.hw.log(), {}};
  EXPECT_TRUE(rig.bus.Attach(resets.base(), resets));
  // The back-end scaler's cores, which the algorithm control's scaler
  // driver loads.
  isp::BesCores bes{rig.hw};
  bes.Connect(&rig.h.core);
  EXPECT_TRUE(rig.bus.Attach(isp::BesCores::kBase, bes.device()));
  rig.Run([&] {
    {
      CFSM registry{"FSMMan", nullptr};
      body();
    }
    delete CConfigDrv::Existing();
    Finished();
  });
  EXPECT_TRUE(gFinished) << "the body did not run to its end";
}

class Flow {
 public:
  // `depthChannels`: a graph with the time-of-flight channels (4 and 5).
  explicit Flow(unsigned long channels = 4, bool depthChannels = false) {
    Recorder::Instance().Reset();
    Capture::Reset();
    gBlocks.clear();
    gRefuseTag = 0;
    CImageFlow::sharedAlloc = Alloc;
    CImageFlow::sharedRelease = Release;
    flow = new CImageFlowWendo("Flow", nullptr, 60, nullptr, channels);
    if (depthChannels) flow->depthChannelFlag = 1;
    Capture::FiltersFrom(flow);
    flow->CreateProcessBackEnd();
    flow->Setup();
    flow->SetupAE();
    flow->SetupAWB();
  }
  ~Flow() {
    flow->TearDown();
    flow->DeleteProcessBackEnd();
    Capture::FiltersFrom(nullptr);
    delete flow;
  }
  void Up(unsigned long ch) {
    flow->Init(ch);
    flow->WaitHardware(ch);
    flow->BindICMotionCapture(ch);
    flow->ChannelSetup(ch, 3);
  }
  int Children() const { return flow->ChildTot(); }
  CImageFlowWendo* flow;
};

// The motion capture is the real filter: made with the graph under the
// flow's name, with its own task, started, one output per channel plus four
// bound to their pipes, its pool and input bound; it is the instance the
// controller and the capture's projector reach, and it goes with the graph.
TEST(CameraImageFlow, TheMotionCaptureIsMadeBoundStartedAndDeletedWithTheGraph) {
  RunBody([] {
    {
      Flow f;
      CMotionCaptureLUMBRE* const mc = f.flow->MotionCaptureGet();
      ASSERT_NE(mc, nullptr);
      EXPECT_STREQ(mc->Name(), "FlowMotionCaptureLUMBRE");
      EXPECT_EQ(CMotionCaptureLUMBRE::instance, mc);
      EXPECT_EQ(CMotionCaptureBase::pInstance, mc);
      EXPECT_EQ(CMotionCaptureSignals::instance, mc);
      EXPECT_NE(mc->TaskId(), 0);
      EXPECT_FALSE(mc->IsStopped());
      ASSERT_EQ(mc->OutputCount(), 8u);
      for (unsigned long o = 0; o < 8; ++o) EXPECT_NE(mc->OutputPipe(o), nullptr) << o;
      EXPECT_NE(mc->InputPipe(0), nullptr);
      ASSERT_NE(mc->Pool(0), nullptr);
      EXPECT_EQ(mc->Pool(0)->BufferInPoolGet(), 3);
      // No rings yet: requests fail at once, nothing waits.
      uint32_t rate = 200;
      EXPECT_EQ(mc->SetMotionDataRate(&rate), -1);
      EXPECT_EQ(mc->SendGlimraSignalToHesker(1, 1, 0), -1);
      EXPECT_EQ(mc->LUMBRERingBufferSet(0, 0, 0, 0, 0, 0, 3), uint32_t(kMcSetupBadEndpoint));
      EXPECT_EQ(mc->StartCapture(), 0u);
      EXPECT_EQ(mc->StopCapture(), 0u);
    }
    EXPECT_EQ(CMotionCaptureLUMBRE::instance, nullptr);
    EXPECT_EQ(CMotionCaptureBase::pInstance, nullptr);
    EXPECT_EQ(CMotionCaptureSignals::instance, nullptr);
  });
}

// On a board with the IR depth path, each of the IR depth pool's three
// buffers holds 2240-byte rows, as many as the tallest mode the board's
// sensors describe and never more than 1315; a board without any sensor
// gets all 1315.
TEST(CameraImageFlow, TheIrDepthBuffersHoldNoMoreRowsThanTheBoardsTallestSensorMode) {
  struct Board : CEnvironment {
    explicit Board(uint32_t id) : CEnvironment("Env", false, 1, 0, nullptr, false) { boardId = id; }
  };
  struct Case {
    char const* what;
    std::vector<std::pair<unsigned long, uint16_t>> sensors;  // channel, its tallest mode
    uint32_t rows;
  } const cases[] = {
      {"no sensor", {}, 1315},
      {"a 64 x 48 sensor", {{0, 48}}, 48},
      {"the tallest of two", {{0, 48}, {1, 960}}, 960},
      {"a sensor taller than the buffers", {{2, 3024}}, 1315},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    RunBody([&k] {
      Board board(196);
      Flow f;
      for (auto const& [channel, height] : k.sensors) {
        Capture::hwInfo[channel].sensorPresent = 1;
        Capture::configs[channel][1].outputSize[0] = 64;
        Capture::configs[channel][1].outputSize[1] = height;
      }
      // The set-up again, now that the channels' sensors answer.
      f.flow->TearDown();
      EXPECT_EQ(f.flow->Setup(), 0);
      CBufferPool* pool = f.flow->CommonPool(WENDOBUFFPOOL_IR_PDE);
      ASSERT_NE(pool, nullptr);
      EXPECT_EQ(pool->BufferInPoolGet(), 3);
      CBuffer* b = pool->Get(0);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->Size(0), 2240u * k.rows);
      EXPECT_EQ(b->Stride(0), 2240u);
      b->Release(false, false);
    });
  }
}

TEST(CameraImageFlow, StartUpMakesTheCaptureSideTheBackEndAndTheCommonPools) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    // Captures per channel from the two pairs' cameras (the rear pair's
    // wide and tele, the front pair's colour and infrared); the 3A filters
    // by channel.
    for (unsigned long c = 0; c < 4; ++c) ASSERT_NE(flow->ICGet(c), nullptr) << c;
    char const* const cameras[] = {"BackWide", "BackTele", "FrontRGB", "FrontIR"};
    for (unsigned long c = 0; c < 4; ++c) EXPECT_STREQ(flow->ICGet(c)->Name(), cameras[c]) << c;
    // Each is the channel's capture filter: it serves its own channel only.
    for (unsigned long c = 0; c < 4; ++c) EXPECT_EQ(flow->ICGet(c)->FirstChannel(), c);
    EXPECT_EQ(flow->ICGet(2)->BindOutput(3, 0, 0, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(flow->ICGet(2)->OutputAt(3, 0, 0), nullptr);
    EXPECT_EQ(flow->AEGet(0), flow->AEGet(1));
    EXPECT_STREQ(flow->AEGet(0)->Name(), "FlowAE00");
    EXPECT_STREQ(flow->AEGet(2)->Name(), "FlowAE02");
    // The infrared channel's exposure filter is its own (a stand-in).
    EXPECT_EQ(flow->AEGet(3), nullptr);
    EXPECT_STREQ(flow->AEIRGet(3)->Name(), "FlowAEIR03");
    EXPECT_EQ(flow->AEIRGet(0), nullptr);
    EXPECT_STREQ(flow->AWBGet(0)->Name(), "FlowAWB00");
    EXPECT_STREQ(flow->AWBGet(2)->Name(), "FlowAWB02");
    EXPECT_EQ(flow->AWBGet(3), nullptr);  // the infrared channel has none
    // The common pools, with their host-visible blocks.
    EXPECT_STREQ(flow->CommonPool(BUFFPOOL_TM_META)->Name(), "FlowTMMeta");
    EXPECT_STREQ(flow->CommonPool(WENDOBUFFPOOL_DOWNSCALE_RAW)->Name(), "FlowDownScaleRaw");
    EXPECT_EQ(flow->CommonPool(4), nullptr);
    EXPECT_EQ(flow->CommonPool(WENDOBUFFPOOL_IR_PDE), nullptr);  // board 0 has no IR depth pool
    EXPECT_EQ(Live(kVKEY), 1);
    EXPECT_EQ(Live(kGMSB), 1);
    EXPECT_EQ(Live(kVRAW), 1);
    for (unsigned long c = 0; c < 4; ++c) ASSERT_NE(flow->FEStatGet(c), nullptr);
    // Each channel's statistics filter is the real one, with its task,
    // its unit (0 for channels 0 and 3) and its driver.
    for (unsigned long c = 0; c < 4; ++c) {
      EXPECT_TRUE(flow->FEStatGet(c)->Ready()) << c;
      EXPECT_EQ(flow->FEStatGet(c)->Unit(), c == 0 || c == 3 ? 0u : 1u) << c;
    }
    EXPECT_STREQ(flow->FEStatGet(2)->Name(), "FlowFEStat02");
    // A second set-up keeps what exists.
    int const before = f.Children();
    EXPECT_EQ(flow->Setup(), 0);
    EXPECT_EQ(f.Children(), before);
    EXPECT_EQ(Live(kVKEY), 1);
    // Tear-down gives the blocks back; a second one does nothing.
    EXPECT_EQ(flow->TearDown(), 0);
    EXPECT_EQ(Live(kVKEY) + Live(kGMSB) + Live(kVRAW), 0);
    EXPECT_EQ(flow->TearDown(), 0);
    flow->Setup();
  });
}

// The graph's common pools as the set-up makes them: each one's name after
// the flow's, its buffers, planes and first plane's size and stride; entries
// 4 and 15 are never made, nor the IR depth pool on board 0.
TEST(CameraImageFlow, TheSetUpMakesEachCommonPoolAsTheTableSays) {
  RunBody([] {
    Flow f;
    struct {
      unsigned long index;
      char const* name;
      unsigned long count, planes;
      uint32_t size, stride;
    } const pools[] = {
        {BUFFPOOL_TM_META, "FlowTMMeta", 12, 1, 10744, 0},
        {BUFFPOOL_DPC_STAT, "FlowVFlowDPCStat", 14, 1, 16444, 0},
        {BUFFPOOL_RGBHIST, "FlowrgbHist2Tone", 6, 1, 4096, 0},
        {BUFFPOOL_STATIC_DPC, "FlowstaticDPC", 12, 1, 2400, 0},
        {BUFFPOOL_THUMBNAIL, "FlowFEPThumb", 48, 1, 0, 0},
        {BUFFPOOL_HUEMAP, "FlowHueMap", 48, 1, 0, 0},
        {WENDOBUFFPOOL_PDE, "FlowVFlowPDE", 16, 1, 0, 0},
        {WENDOBUFFPOOL_DOWNSCALE_RAW, "FlowDownScaleRaw", 12, 1, 114688, 448},
        {WENDOBUFFPOOL_HPP, "FlowHPPGainGrid", 10, 1, 9600, 1600},
        {WENDOBUFFPOOL_ALGO_BUF, "FlowalgoBuf", 12, 1, 120, 0},
        {WENDOBUFFPOOL_VISSDET_KEY, "FlowVFlowVisSDetKey", 12, 1, 16580, 0},
        {WENDOBUFFPOOL_SBS_LOW, "FlowSBSLow", 3, 2, 0, 0},
        {WENDOBUFFPOOL_SBS_HIGH, "FlowSBSHigh", 3, 4, 0, 0},
        {WENDOBUFFPOOL_AUXSCL_PYR_Y, "FlowAuxsclPyrY", 5, 4, 0, 0},
        {WENDOBUFFPOOL_AUXSCL_PYR_UV, "FlowAuxsclPyrUV", 5, 4, 0, 0},
        {WENDOBUFFPOOL_PDE_INTERNAL, "FlowPCEGMS", 1, 1, 64064, 0},
        {WENDOBUFFPOOL_CLRBE_TILE, "FlowClrBeTile", 3, 2, 0, 0},
    };
    for (auto const& p : pools) {
      CBufferPool* pool = f.flow->CommonPool(p.index);
      ASSERT_NE(pool, nullptr) << p.name;
      EXPECT_STREQ(pool->Name(), p.name);
      EXPECT_EQ(pool->Capacity(), p.count) << p.name;
      EXPECT_EQ(pool->PlaneCount(), p.planes) << p.name;
      EXPECT_EQ(pool->PlaneSize(0), p.size) << p.name;
      EXPECT_EQ(pool->Stride(0), p.stride) << p.name;
    }
    for (unsigned long never : {4ul, 15ul, static_cast<unsigned long>(WENDOBUFFPOOL_IR_PDE)})
      EXPECT_EQ(f.flow->CommonPool(never), nullptr) << never;
  });
}

// Waiting for a channel's hardware gives the lens controller a driver for
// each of channels 0 to 2 whose capture has a focus actuator, over that
// actuator; a camera without one gets none, nor does the infrared camera
// with one.
TEST(CameraImageFlow, OnlyACameraWithAFocusActuatorGetsALensDriver) {
  struct Actuator : CAutoFocusDevice {
    Actuator() : CAutoFocusDevice("FocusActuator", nullptr, nullptr, 0) {}
    int MoveToPosition(uint16_t) override { return 0; }
    void SoftwareSlewRateControl(uint16_t) override {}
  };
  RunBody([] {
    Actuator actuator;
    Flow f;
    CImageFlowWendo* flow = f.flow;
    bool const fitted[4] = {false, true, true, true};
    for (unsigned long c = 0; c < 4; ++c)
      if (fitted[c]) flow->ICGet(c)->AttachDevice(eICDeviceFocus, &actuator);
    for (unsigned long c = 0; c < 4; ++c) flow->WaitHardware(c);
    KS_delay(0, 5);
    CLensControllerWendo* lens = flow->LensControllerGet();
    ASSERT_NE(lens, nullptr);
    for (unsigned long c = 0; c < 4; ++c) {
      bool const expected = fitted[c] && c <= 2;
      EXPECT_EQ(lens->Driver(c) != nullptr, expected) << c;
      if (expected && lens->Driver(c)) {
        EXPECT_EQ(lens->Driver(c)->AfDevice(), static_cast<CAutoFocusDevice*>(&actuator)) << c;
      }
    }
    f.flow->TearDown();
    for (unsigned long c = 0; c < 4; ++c)
      if (fitted[c]) flow->ICGet(c)->AttachDevice(eICDeviceFocus, nullptr);
  });
}

// Each filter's task runs at the priority the graph gives it: relative to
// the flow's (60 here) for most, 122 for the phase-detection focus, 123 for
// the AI camera and the blur filter, 50 for the odometry and 120 for the
// local tone mapping whatever the flow's.
template <typename T>
int TaskPriority(T const* filter) {
  return filter ? KS_inqpriority(static_cast<CIOObject const*>(filter)->TaskId()) : -1;
}
TEST(CameraImageFlow, EachFilterRunsAtItsOwnPriority) {
  struct Board : CEnvironment {
    Board() : CEnvironment("Env", false, 17, 0, nullptr, false) {
      if (bootArgs) bootArgs[16] = 0x10;
    }
  };
  RunBody([] {
    Board board;
    Flow f;
    CImageFlowWendo* flow = f.flow;
    Capture::sensorInfo[0].afHistory = 1;
    flow->GetSensorInfo(0);
    flow->Init(0);
    flow->WaitHardware(0);
    ASSERT_EQ(flow->ChannelSetup(0, 3), 0);
    unsigned long local = 0;
    sImageFlowChannel const* d = flow->Channel(0);
    struct {
      char const* what;
      int priority, expected;
    } const cases[] = {
        {"motion capture", TaskPriority(flow->MotionCaptureGet()), 60},
        {"lens controller", TaskPriority(flow->LensControllerGet()), 46},
        {"rear wrapper", TaskPriority(flow->WrapperOf(0, &local)), 44},
        {"front wrapper", TaskPriority(flow->WrapperOf(2, &local)), 44},
        {"time machine", TaskPriority(flow->TimeMachine()), 64},
        {"phase-detection focus", TaskPriority(flow->PDAF()), 122},
        {"video flow", TaskPriority(flow->VideoFlowGet()), 64},
        {"still flow", TaskPriority(flow->StillFlowGet()), 64},
        {"engine agent", TaskPriority(flow->UserAgent()), 62},
        {"keypoints", TaskPriority(flow->KeypointFilter()), 65},
        {"face network", TaskPriority(flow->FaceFilter()), 140},
        {"attention network", TaskPriority(flow->AttentionFilter()), 139},
        {"AI camera", TaskPriority(flow->AICameraFilter()), 123},
        {"odometry", TaskPriority(flow->VioFilter()), 50},
        {"depth engine", TaskPriority(flow->DepthFilter()), 72},
        {"finger occlusion", TaskPriority(flow->FingerOcclusion()), 136},
        {"contrast focus", TaskPriority(flow->AFGet(0)), 63},
        {"algorithm control", TaskPriority(flow->AlgoControl()), 65},
        {"rear exposure", TaskPriority(flow->AEGet(0)), 63},
        {"front colour exposure", TaskPriority(flow->AEGet(2)), 63},
        {"infrared exposure", TaskPriority(flow->AEIRGet(3)), 63},
        {"rear white balance", TaskPriority(flow->AWBGet(0)), 72},
        {"front colour white balance", TaskPriority(flow->AWBGet(2)), 72},
        {"statistics", TaskPriority(flow->FEStatGet(0)), 45},
        {"lens shading", TaskPriority(d->hLSC), 139},
        {"tone curve", TaskPriority(d->hGammaCurve), 71},
        {"defect pixels", TaskPriority(d->hDpc), 74},
        {"local tone mapping", TaskPriority(d->hLTM), 120},
        {"vision resize", TaskPriority(flow->ChannelWendo(0)->hVisionRes), 61},
        {"blur measure", TaskPriority(flow->ChannelWendo(0)->hBlurM), 123},
    };
    for (auto const& c : cases) EXPECT_EQ(c.priority, c.expected) << c.what;
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// A graph set-up the heap cannot supply (its descriptor first of all)
// answers -1 without a crash, and its tear-down gives every byte back; with
// room again the set-up answers 0.
TEST(CameraImageFlow, AGraphSetUpTheHeapCannotSupplyFailsAndItsTearDownLeavesNothing) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    ASSERT_EQ(flow->TearDown(), 0);
    int const children = f.Children();
    size_t const before = heap_space_allocated();
    ASSERT_EQ(flow->Setup(), 0);
    size_t const need = heap_space_allocated() - before;
    flow->TearDown();
    ASSERT_EQ(heap_space_allocated(), before);
    ASSERT_GT(need, sizeof(sImageFlowCommon));
    for (size_t left : {size_t{0}, size_t{64}}) {
      std::vector<void*> blocks = yomble::testing::HeapFilledTo(left);
      EXPECT_EQ(flow->Setup(), -1) << left;
      for (void* b : blocks) _yombleFree(b);
      EXPECT_EQ(flow->TearDown(), 0) << left;
      EXPECT_EQ(heap_space_allocated(), before) << left;
      EXPECT_EQ(f.Children(), children) << left;
    }
    EXPECT_EQ(flow->Setup(), 0);
    EXPECT_NE(flow->CommonPool(BUFFPOOL_TM_META), nullptr);
    // A block the host refuses leaves its pool out and the set-up answers
    // -1; the next set-up makes only what is missing.
    flow->TearDown();
    gRefuseTag = static_cast<int>(kVKEY);
    EXPECT_EQ(flow->Setup(), -1);
    EXPECT_EQ(flow->CommonPool(WENDOBUFFPOOL_VISSDET_KEY), nullptr);
    EXPECT_NE(flow->CommonPool(BUFFPOOL_TM_META), nullptr);
    gRefuseTag = 0;
    CBufferPool* const kept = flow->CommonPool(BUFFPOOL_TM_META);
    EXPECT_EQ(flow->Setup(), 0);
    EXPECT_NE(flow->CommonPool(WENDOBUFFPOOL_VISSDET_KEY), nullptr);
    EXPECT_EQ(flow->CommonPool(BUFFPOOL_TM_META), kept);
    EXPECT_EQ(Live(kVKEY), 1);
  });
}

TEST(CameraImageFlow, AChannelSetUpMakesItsInventoryAndTearDownDeletesExactlyThat) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    int const bare = f.Children();
    flow->Init(0);
    int const inited = f.Children();
    // LSC, tone curve, DPC, LTM, vision resize, FE-statistics proxy, engine client.
    EXPECT_EQ(inited - bare, 7);
    flow->Init(0);  // a second Init makes nothing
    EXPECT_EQ(f.Children(), inited);
    EXPECT_EQ(flow->ChannelSetup(0, 3), 0);
    // 82 pipes and 20 pools of the channel, and the 3 pools all channels share.
    EXPECT_EQ(f.Children() - inited, 82 + 20 + 3);
    EXPECT_EQ(CImageFlow::ChannelSetupCount(), 1);
    struct {
      unsigned long slot, entry;
      char const* name;
    } const pipes[] = {{FILTER_IC, 0, "FlowICOut00"},          {FILTER_TIMEMACHINE, 0, "FlowTimeMachineOut00"},
                       {FILTER_ALGOCONTROL, 1, "FlowAlgoOutVFlow00"}, {FILTER_VIDEOFLOW, 0, "FlowVFlowFrameOut00"},
                       {FILTER_FESTAT, 0, "FlowStat2AE00"},       {FILTER_ADDCN, 1, "FlowADDCN-AE00"},
                       {FILTER_ISPENGINE, 0, "FlowISPEngeVFlowACK00"}, {FILTER_PDAF, 1, "-"},
                       {FILTER_IC, 12, "-"},                      {FILTER_ALGOCONTROL, 8, "-"},
                       {FILTER_FESTAT, 4, "-"},                   {FILTER_VIDEOFLOW, 6, "-"}};
    for (auto const& p : pipes) EXPECT_EQ(PipeName(flow->PipeEntry(0, p.slot, p.entry)), p.name) << p.name;
    EXPECT_EQ(flow->PipeEntry(0, FILTER_IC, 0)->Depth(), 3);
    EXPECT_EQ(flow->PipeEntry(0, FILTER_TIMEMACHINE, 0)->Depth(), 16);
    struct {
      unsigned long slot, entry;
      char const* name;
      unsigned long count;
      uint32_t size;
    } const pools[] = {{FILTER_IC, 4, "BackWideICMeta", 30, 10744},
                       {FILTER_AE, 0, "FlowAE0000AEFLASHDATA", 3, 8008},
                       {FILTER_AWB, 0, "FlowAWB0000AWBMETADATA1", 7, 912},
                       {FILTER_LTM, 0, "FlowLTM0000ltmPool", 12, 63376},
                       {FILTER_GAMMACURVE, 0, "FlowToneCurve0000ToneCurvePool", 3, 4644},
                       {FILTER_LSC, 0, "FlowLSC20000LSCPool", 7, 157120},
                       {FILTER_DEPTHHIST, 0, "DHPPool", 1, 256},
                       {FILTER_PDEPROC, 5, "PDE00HEDRIX", 3, 32768},
                       {FILTER_VIDEOFLOW, 9, "FPCCommonPool", 7, 0},
                       {FILTER_TIMEMACHINE, 1, "FlowTMMeta", 12, 10744},
                       {FILTER_VIDEOFLOW, 17, "FlowDownScaleRaw", 12, 114688}};
    for (auto const& p : pools) {
      CBufferPool* pool = flow->PoolEntry(0, p.slot, p.entry);
      ASSERT_NE(pool, nullptr) << p.name;
      EXPECT_STREQ(pool->Name(), p.name);
      EXPECT_EQ(pool->Capacity(), p.count) << p.name;
      EXPECT_EQ(pool->PlaneSize(0), p.size) << p.name;
    }
    EXPECT_EQ(flow->PoolEntry(0, FILTER_STILLFLOW, 12), nullptr);  // the still flow has no CTF pool
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    EXPECT_EQ(f.Children(), inited);
    EXPECT_EQ(CImageFlow::ChannelSetupCount(), 0);
    EXPECT_EQ(flow->FPCCommonPool(), nullptr);
    flow->DeInit(0);
    EXPECT_EQ(f.Children(), bare);
  });
}

// Every pipe and pool a channel's set-up adds to the common ones, read
// entry by entry on the front colour channel with a depth of 6 (so that
// no fixed length passes for the depth): each pipe's name and length, each
// pool's name, buffers, planes, size and stride, the graph's pools placed
// by reference, and the entries that stay empty.
TEST(CameraImageFlow, AChannelSetUpGivesEachFilterItsPipesAndPoolsAsTheTablesSay) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    flow->Init(2);
    flow->WaitHardware(2);
    ASSERT_EQ(flow->ChannelSetup(2, 6), 0);
    int const D = 6;
    struct {
      unsigned long slot, entry;
      char const* suffix;
      int depth;
    } const pipes[] = {
        {FILTER_TIMEMACHINE, 2, "TimeMachineLTM", D},  {FILTER_TIMEMACHINE, 3, "TimeMachineToneCurve", D},
        {FILTER_TIMEMACHINE, 4, "TimeMachineStripProcess", 8}, {FILTER_TIMEMACHINE, 6, "TimeMachine2FDDcn", 3},
        {FILTER_PDEPROC, 0, "PDE2Sink", D},            {FILTER_PDEPROC, 1, "PDE2IC", D},
        {FILTER_PDEPROC, 2, "PDEDepth", 5},            {FILTER_PDEPROC, 3, "PDENormalizedDepth", 5},
        {FILTER_PDEPROC, 4, "PDE2AEIR", 1},            {FILTER_IC, 1, "ICStatOut0", D},
        {FILTER_IC, 2, "ICStatOut1", D},               {FILTER_IC, 8, "ICVisionRes", D},
        {FILTER_IC, 5, "ICLTMOut", D},                 {FILTER_IC, 9, "IC2LC", 3},
        {FILTER_IC, 13, "ICSink", D},                  {FILTER_ALGOCONTROL, 0, "AlgoOutLTM", 2},
        {FILTER_ALGOCONTROL, 1, "AlgoOutVFlow", D},    {FILTER_ALGOCONTROL, 2, "AlgoOutDPCStat", 1},
        {FILTER_ALGOCONTROL, 3, "AlgoOutFPCAFE", 1},   {FILTER_ALGOCONTROL, 4, "AlgoOutRGBHist", 1},
        {FILTER_ALGOCONTROL, 5, "AlgoOutSFlow", D},    {FILTER_ALGOCONTROL, 6, "Algo2AE", 1},
        {FILTER_ALGOCONTROL, 7, "Algo2AF", 1},         {FILTER_ALGOCONTROL, 9, "Algo2AWB", 1},
        {FILTER_ALGOCONTROL, 10, "Algo2LSC", 1},       {FILTER_ALGOCONTROL, 11, "Algo2TME", 1},
        {FILTER_ALGOCONTROL, 12, "Algo2PDE", D},       {FILTER_ALGOCONTROL, 13, "Algo2DPM", 1},
        {FILTER_ALGOCONTROL, 17, "Algo2KEY", 1},       {FILTER_ALGOCONTROL, 14, "Algo2FDSink", D},
        {FILTER_ALGOCONTROL, 15, "Algo2FOD", 1},       {FILTER_ALGOCONTROL, 16, "Algo2FDDCN", 1},
        {FILTER_ISPENGINE, 0, "ISPEngeVFlowACK", 4},   {FILTER_ISPENGINE, 1, "ISPEngeSFlowACK", 4},
        {FILTER_VIDEOFLOW, 0, "VFlowFrameOut", D},     {FILTER_VIDEOFLOW, 4, "VFlowPYROut", 1},
        {FILTER_VIDEOFLOW, 5, "VFlowVIOOut", 1},       {FILTER_VIDEOFLOW, 1, "VFlowAlgDataOut", 8},
        {FILTER_VIDEOFLOW, 2, "VFlowSyncBufOut", 3},   {FILTER_VIDEOFLOW, 3, "VFlowTMRscl", 8},
        {FILTER_STILLFLOW, 0, "SFlowFrameOut", D},     {FILTER_STILLFLOW, 1, "SFlowAlgDataOut", 8},
        {FILTER_STILLFLOW, 2, "SFlowSyncBufOut", 3},   {FILTER_STILLFLOW, 3, "SFlowTMRscl", D},
        {FILTER_USERAGENT, 0, "UserAgent2Sink", D},    {FILTER_VIO, 0, "Vio2Sink", 3},
        {FILTER_BEFDPROC, 0, "FDProc2Algo", D},        {FILTER_FESTAT, 0, "Stat2AE", D},
        {FILTER_FESTAT, 1, "Stat2AF", D},              {FILTER_FESTAT, 2, "Stat2AWB", 1},
        {FILTER_FESTAT, 5, "Stat2LSC", 1},             {FILTER_FESTAT, 3, "Stat2HDR", D},
        {FILTER_FESTAT, 6, "Stat2FOD", 1},             {FILTER_FOD, 0, "FOD2Algo", 1},
        {FILTER_VISRESIZE, 0, "VISRES", 3},            {FILTER_VISRESIZE, 1, "VISRES1", 1},
        {FILTER_FDDCN, 0, "FDDCN", 3},                 {FILTER_FDDCN, 1, "FDDCN_D", 3},
        {FILTER_ADDCN, 0, "ADDCN", 1},                 {FILTER_ADDCN, 1, "ADDCN-AE", 1},
        {FILTER_HEDRIXDCN, 0, "HEDRIXDCN", 1},         {FILTER_KEY, 0, "Key2Algo", D},
    };
    for (auto const& p : pipes) {
      CPipe* pipe = flow->PipeEntry(2, p.slot, p.entry);
      ASSERT_NE(pipe, nullptr) << p.suffix;
      EXPECT_EQ(PipeName(pipe), std::string("Flow") + p.suffix + "02");
      EXPECT_EQ(pipe->Depth(), p.depth) << p.suffix;
    }
    // Left empty: the capture's entry 12, the algorithm control's 8, the
    // statistics' 4, the video flow's blur output (no blur filter here)
    // and the blur filter's own slot.
    for (auto const& [slot, entry] : std::vector<std::pair<unsigned long, unsigned long>>{
             {FILTER_IC, 12}, {FILTER_ALGOCONTROL, 8}, {FILTER_FESTAT, 4}, {FILTER_VIDEOFLOW, 6}, {FILTER_BLURM, 0}})
      EXPECT_EQ(flow->PipeEntry(2, slot, entry), nullptr) << slot << "/" << entry;
    struct {
      unsigned long slot, entry;
      char const* name;
      unsigned long count, planes;
      uint32_t size, stride;
    } const pools[] = {
        {FILTER_IC, 3, "FrontRGBStillLocalRaw", 6, 1, 0, 0},
        {FILTER_IC, 8, "FrontRGBFEPThumb", 16, 1, 0, 0},
        {FILTER_TIMEMACHINE, 2, "FlowTimeMachineHueMap", 16, 1, 0, 0},
        {FILTER_KEY, 0, "FlowKey02keyPool", D, 1, 108, 0},
        {FILTER_VIDEOFLOW, 8, "FlowVFlow02VFlowhithStat", 10, 1, 0, 0},
        {FILTER_VIDEOFLOW, 9, "FPCCommonPool", 7, 1, 0, 0},
        {FILTER_VIDEOFLOW, 10, "AFECommonPool", 7, 1, 0, 0},
        {FILTER_VIDEOFLOW, 12, "FlowVFlow02CTFRef", 2, 2, 0, 0},
        {FILTER_VIDEOFLOW, 14, "FlowFDMapPool02", 5, 1, 0, 0},
        {FILTER_STILLFLOW, 8, "FlowVFlow02SFlowhithStat", 10, 1, 0, 0},
        {FILTER_FESTAT, 0, "FlowFEStat0202FEStatsAll", 10, 1, 0, 0},
        {FILTER_PDEPROC, 5, "PDE02HEDRIX", D, 1, 32768, 256},
    };
    for (auto const& p : pools) {
      CBufferPool* pool = flow->PoolEntry(2, p.slot, p.entry);
      ASSERT_NE(pool, nullptr) << p.name;
      EXPECT_STREQ(pool->Name(), p.name);
      EXPECT_EQ(pool->Capacity(), p.count) << p.name;
      EXPECT_EQ(pool->PlaneCount(), p.planes) << p.name;
      EXPECT_EQ(pool->PlaneSize(0), p.size) << p.name;
      EXPECT_EQ(pool->Stride(0), p.stride) << p.name;
    }
    // The graph's own pools, by reference.
    struct {
      unsigned long slot, entry, common;
    } const shared[] = {
        {FILTER_TIMEMACHINE, 1, BUFFPOOL_TM_META},          {FILTER_ALGOCONTROL, 0, BUFFPOOL_RGBHIST},
        {FILTER_ALGOCONTROL, 1, BUFFPOOL_STATIC_DPC},       {FILTER_ALGOCONTROL, 3, WENDOBUFFPOOL_HPP},
        {FILTER_VIDEOFLOW, 6, WENDOBUFFPOOL_ALGO_BUF},      {FILTER_VIDEOFLOW, 11, BUFFPOOL_DPC_STAT},
        {FILTER_VIDEOFLOW, 16, WENDOBUFFPOOL_PDE},          {FILTER_VIDEOFLOW, 17, WENDOBUFFPOOL_DOWNSCALE_RAW},
        {FILTER_VIDEOFLOW, 18, WENDOBUFFPOOL_VISSDET_KEY},  {FILTER_VIDEOFLOW, 20, WENDOBUFFPOOL_IR_PDE},
        {FILTER_VIDEOFLOW, 21, WENDOBUFFPOOL_SBS_LOW},      {FILTER_VIDEOFLOW, 22, WENDOBUFFPOOL_SBS_HIGH},
        {FILTER_VIDEOFLOW, 23, WENDOBUFFPOOL_AUXSCL_PYR_Y}, {FILTER_VIDEOFLOW, 24, WENDOBUFFPOOL_AUXSCL_PYR_UV},
        {FILTER_VIDEOFLOW, 27, WENDOBUFFPOOL_CLRBE_TILE},   {FILTER_STILLFLOW, 6, WENDOBUFFPOOL_ALGO_BUF},
        {FILTER_STILLFLOW, 11, BUFFPOOL_DPC_STAT},          {FILTER_STILLFLOW, 16, WENDOBUFFPOOL_PDE},
        {FILTER_STILLFLOW, 18, WENDOBUFFPOOL_VISSDET_KEY},  {FILTER_STILLFLOW, 20, WENDOBUFFPOOL_IR_PDE},
        {FILTER_STILLFLOW, 21, WENDOBUFFPOOL_SBS_LOW},      {FILTER_STILLFLOW, 22, WENDOBUFFPOOL_SBS_HIGH},
        {FILTER_STILLFLOW, 23, WENDOBUFFPOOL_AUXSCL_PYR_Y}, {FILTER_STILLFLOW, 24, WENDOBUFFPOOL_AUXSCL_PYR_UV},
        {FILTER_STILLFLOW, 27, WENDOBUFFPOOL_CLRBE_TILE},   {FILTER_PDEPROC, 11, WENDOBUFFPOOL_PDE_INTERNAL},
        {FILTER_VISRESIZE, 0, WENDOBUFFPOOL_DOWNSCALE_RAW},
    };
    for (auto const& s : shared)
      EXPECT_EQ(flow->PoolEntry(2, s.slot, s.entry), flow->CommonPool(s.common)) << s.slot << "/" << s.entry;
    // The still flow has no down-scale raw pool nor CTF frames.
    EXPECT_EQ(flow->PoolEntry(2, FILTER_STILLFLOW, 17), nullptr);
    EXPECT_EQ(flow->PoolEntry(2, FILTER_STILLFLOW, 12), nullptr);
    // The tear-down leaves the graph's pools to it.
    EXPECT_EQ(flow->ChannelTearDown(2), 0);
    for (auto const& s : shared) {
      if (s.common == WENDOBUFFPOOL_IR_PDE) continue;  // board 0 has none
      EXPECT_NE(flow->CommonPool(s.common), nullptr) << s.common;
    }
    flow->DeInit(2);
  });
}

// Boot argument 16's bit 4 gives a channel whose sensor keeps AF history a
// blur-measure filter "BlurM" NN, its pipe "BlurM2CAF" (3 entries) and the
// video flow's "VFlowBlurMOut" (1), with a line naming the channel; a channel
// without AF history, or the bit clear, gets none, and the tear-down deletes
// what was made.
TEST(CameraImageFlow, BootArgument16Bit4GivesAChannelWithAFHistoryABlurFilter) {
  struct Board : CEnvironment {
    explicit Board(uint32_t arg16) : CEnvironment("Env", false, 17, 0, nullptr, false) {
      if (bootArgs) bootArgs[16] = arg16;
    }
  };
  struct Case {
    uint32_t arg16;
    bool history, made;
  } const cases[] = {{0x10, true, true}, {0xFFFFFFEF, true, false}, {0x10, false, false}, {0, false, false}};
  for (Case const& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.arg16 << " history " << k.history);
    RunBody([&k] {
      yomble::testing::CaptureLogger();
      Board board(k.arg16);
      Flow f;
      CImageFlowWendo* flow = f.flow;
      Capture::sensorInfo[1].afHistory = k.history ? 1 : 0;
      flow->GetSensorInfo(1);
      yomble::testing::Clear();
      int const before = f.Children();
      flow->Init(1);
      flow->WaitHardware(1);
      ASSERT_EQ(flow->ChannelSetup(1, 3), 0);
      CBlurM* blur = flow->ChannelWendo(1)->hBlurM;
      EXPECT_EQ(blur != nullptr, k.made);
      std::string const log = yomble::testing::Snapshot();
      EXPECT_EQ(log.find("CH1: ENABLING BLURM FILTER!\n") != std::string::npos, k.made) << log;
      if (k.made) {
        EXPECT_STREQ(blur->Name(), "FlowBlurM01");
        EXPECT_EQ(PipeName(flow->PipeEntry(1, FILTER_BLURM, 0)), "FlowBlurM2CAF01");
        EXPECT_EQ(flow->PipeEntry(1, FILTER_BLURM, 0)->Depth(), 3);
        EXPECT_EQ(PipeName(flow->PipeEntry(1, FILTER_VIDEOFLOW, 6)), "FlowVFlowBlurMOut01");
        EXPECT_EQ(flow->PipeEntry(1, FILTER_VIDEOFLOW, 6)->Depth(), 1);
      } else {
        EXPECT_EQ(flow->PipeEntry(1, FILTER_BLURM, 0), nullptr);
        EXPECT_EQ(flow->PipeEntry(1, FILTER_VIDEOFLOW, 6), nullptr);
      }
      EXPECT_EQ(flow->ChannelTearDown(1), 0);
      EXPECT_EQ(flow->ChannelWendo(1)->hBlurM, nullptr);
      flow->DeInit(1);
      EXPECT_EQ(f.Children(), before);
    });
  }
}

// The image's own wiring of the distortion multi-driver: the rear pair's
// capture publishes it with its driver as pair 0 and a channel's set-up
// hands it to the algorithm control. Channel 0's start then takes the wide
// camera's static record from the rear driver (lens 1), its unset GDC
// strengths the record's value; channel 4's camera, which no pair's driver
// serves, takes the failed look-up's zeros rather than the path without a
// multi-driver. The GDC configuration is the wide lens's correction for
// channel 0 and the zero one, said, for channel 4.
TEST(CameraImageFlow, TheRearPairsMultiDriverReachesTheAlgorithmControl) {
  RunBody([] {
    yomble::testing::CaptureLogger();
    Flow f(6);
    CImageFlowWendo* flow = f.flow;
    CAlgoControlWendo* algo = flow->AlgoControl();
    ASSERT_NE(algo, nullptr);
    unsigned long local;
    auto* rear = static_cast<CImageCaptureWendoDualPrime*>(flow->WrapperOf(0, &local));
    ASSERT_NE(rear->MultiDriver(), nullptr);
    EXPECT_EQ(CDistMultiDrv::ms_distMultiDrv, rear->MultiDriver());
    sAlgoGdcLens lens{};
    EXPECT_FALSE(algo->GetGDCConfig(0, &lens)) << "not before a set-up";
    sDistortionCalData wide{};
    wide.version = 0xC305;
    wide.efl = 4.25;
    wide.radius = 2.5;
    wide.oc_x = 0.01;
    wide.oc_y = -0.02;
    wide.base_approx_inverse_coef_order[0] = 1.5;      // coefficient 1's offset
    wide.dynamic_approx_inverse_coef_order[1] = -0.25;  // coefficient 2's slope
    rear->Distortion()->SetCalibrationData(1, &wide, nullptr);
    double rec[CDistDrv::kStaticCount];
    ASSERT_EQ(rear->Distortion()->GetDistortionStatic(1, rec), 0u);
    f.Up(0);
    flow->Start();
    yomble::testing::Clear();
    for (unsigned long ch : {0ul, 4ul}) ASSERT_EQ(algo->ChannelStart(ch), 0u) << ch;
    auto const& s = algo->W(0)->distStatic;
    EXPECT_FLOAT_EQ(s.focalScale, static_cast<float>(4.25 * 1000.0 / (1000.0 - 4.25)));
    EXPECT_FLOAT_EQ(s.valueA, static_cast<float>(rec[4]));
    EXPECT_FLOAT_EQ(s.valueG, static_cast<float>(rec[3]));
    EXPECT_FLOAT_EQ(algo->W(0)->tileGDCStrength[0], static_cast<float>(rec[3]));
    EXPECT_FLOAT_EQ(algo->W(4)->distStatic.focalScale, 0.0f);
    EXPECT_FLOAT_EQ(algo->W(4)->tileGDCStrength[0], 0.0f);
    std::string const log = yomble::testing::Snapshot();
    EXPECT_EQ(log.find("No CDistMultiDrv found!"), std::string::npos) << log;
    EXPECT_NE(log.find("Distortion static get fail on ch 4"), std::string::npos) << log;
    EXPECT_EQ(log.find("Distortion static get fail on ch 0"), std::string::npos) << log;
    // The wide lens's correction at its calibrated focus, about its centre
    // in mm, with the default pitch of lens 1 (its record has none).
    ASSERT_TRUE(algo->GetGDCConfig(0, &lens));
    EXPECT_FLOAT_EQ(lens.centerOffsetX, 0.01f);
    EXPECT_FLOAT_EQ(lens.centerOffsetY, -0.02f);
    EXPECT_FLOAT_EQ(lens.pixelPitch, 1.4f);
    EXPECT_FLOAT_EQ(lens.coeffBWeight, static_cast<float>(4.25 * 1000.0 / (1000.0 - 4.25)));
    double const offsets[8] = {0, 1.5, 0, 0, 0, 0, 0, 0}, slopes[8] = {0, 0, -0.25, 0, 0, 0, 0, 0};
    for (unsigned k = 0; k < 8; ++k) {
      EXPECT_DOUBLE_EQ(lens.radialA[k], offsets[k]) << k;
      EXPECT_DOUBLE_EQ(lens.radialB[k], slopes[k]) << k;
    }
    ASSERT_TRUE(algo->GetGDCConfig(4, &lens));
    EXPECT_FLOAT_EQ(lens.pixelPitch, 0.0f);
    EXPECT_FLOAT_EQ(lens.centerOffsetX, 0.0f);
    EXPECT_DOUBLE_EQ(lens.radialA[1], 0.0);
    EXPECT_NE(yomble::testing::Snapshot().find("GetGDCConfig: No pair with source or destination vc 4"),
              std::string::npos);
    EXPECT_FALSE(algo->GetGDCConfig(0, nullptr));
    for (unsigned long ch : {0ul, 4ul}) EXPECT_EQ(algo->ChannelStop(ch, 1000), 0u) << ch;
    flow->Stop();
    flow->Unbind(0);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    flow->DeInit(0);
  });
}

// Every channel's set-up, a front channel's too, hands the algorithm
// control the rear pair's distortion driver.
TEST(CameraImageFlow, EachChannelsSetUpGivesTheAlgorithmControlTheRearPairsDistortionDriver) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    CAlgoControlWendo* algo = flow->AlgoControl();
    ASSERT_NE(algo, nullptr);
    unsigned long local;
    CDistDrv* rear = static_cast<CImageCaptureWendoDualPrime*>(flow->WrapperOf(0, &local))->Distortion();
    ASSERT_NE(rear, nullptr);
    EXPECT_STREQ(rear->Name(), "DistDrv");
    for (unsigned long ch : {2ul, 0ul, 3ul}) {
      SCOPED_TRACE(ch);
      algo->DistDrvSet(nullptr);
      flow->Init(ch);
      ASSERT_EQ(flow->ChannelSetup(ch, 3), 0);
      EXPECT_EQ(algo->DistDrvGet(), rear);
      EXPECT_EQ(flow->ChannelTearDown(ch), 0);
      flow->DeInit(ch);
    }
  });
}

// The engine's memory from the heap, as the image gives it.
void* EngineMemory(uint64_t bytes, uint32_t) { return _yombleMalloc(bytes ? bytes : 1); }
void EngineMemoryFree(void* memory, uint32_t) { _yombleFree(memory); }

// A channel's link to its flows and the engine: each channel set up has
// one, handed to the algorithm control (the drivers made on it), kept over
// a DeInit and given again with the next engine client; a link without an
// algorithm control, a video flow or an engine client, or for a channel
// past the algorithm control's, is neither made nor handed over.
TEST(CameraImageFlow, EachChannelsLinkIsHandedToTheAlgorithmControlAndKeptUntilTheBackEndGoes) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    flow->Init(0);
    flow_algo::sLink* const link = flow->ChannelWendo(0)->algoLink;
    ASSERT_NE(link, nullptr);
    CAlgoControlWendo* algo = flow->AlgoControl();
    ASSERT_NE(algo->W(0)->engine, nullptr);
    EXPECT_NE(algo->W(0)->setupParam, 0u);
    EXPECT_NE(algo->W(0)->bes, nullptr);  // the back-end scaler driver, made on the link's engine port
    flow->DeInit(0);
    EXPECT_EQ(flow->ChannelWendo(0)->algoLink, link);
    flow->Init(0);
    EXPECT_EQ(flow->ChannelWendo(0)->algoLink, link);
    CIspEngineClientWendo* client = flow->ChannelWendo(0)->pIspEngClient;
    unsigned status = 0;
    struct {
      char const* what;
      CAlgoControlWendo* algo;
      CVideoFlowFilter* video;
      CIspEngineClientWendo* client;
      unsigned long ch;
    } const refused[] = {
        {"no algorithm control", nullptr, flow->VideoFlowGet(), client, 1},
        {"no video flow", algo, nullptr, client, 1},
        {"no engine client", algo, flow->VideoFlowGet(), nullptr, 1},
        {"a channel past the algorithm control's", algo, flow->VideoFlowGet(), client, 9},
    };
    for (auto const& r : refused) {
      status = 0;
      EXPECT_EQ(flow_algo::LinkGive(nullptr, r.algo, r.video, nullptr, r.client, r.ch, "Base", &status), nullptr)
          << r.what;
      EXPECT_EQ(status, 0xFFFFFFFFu) << r.what;
    }
    flow->DeInit(0);
  });
}

// The graph's algorithm control asks its ISP clock of the board's
// performance manager: nothing without a board configurator, the board's
// default clock (here 533 MHz) once there is one, nothing after it goes.
TEST(CameraImageFlow, TheAlgorithmControlAsksItsClockOfTheBoardsPerformanceManager) {
  isp::WriteLog log;
  isp::RegisterBlock pmp{"pmp", CSystemConfigurator::kPmpWindowBase, CSystemConfigurator::kPmpWindowSize, &log};
  RunBody(
      [&pmp] {
        Flow f;
        CAlgoControlWendo* algo = f.flow->AlgoControl();
        ASSERT_NE(algo, nullptr);
        algo->ISPPowerControl();
        EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 0u);
        auto c = std::make_unique<CSystemConfigurator>();
        sCIspPMPControlDescriptor const freq{0x00F00010, 0x00F00020, 3}, bw{0x00F00030, 0x00F00040, 4};
        ASSERT_TRUE(c->PMPControlSetup(&freq, &bw));
        c->DefaultISPClkControlSet(2, 0);
        c->PMPFrequencyRequest(0);
        ASSERT_EQ(pmp.Peek<uint32_t>(0x10), 300u);
        EXPECT_EQ(algo->StillOutstanding(), 0u);
        algo->ISPPowerControl();
        EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 533u);
        c->PMPFrequencyRequest(0);
        c.reset();
        algo->ISPPowerControl();
        EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 300u);
      },
      &pmp);
}

TEST(CameraImageFlow, EachChannelsEngineClientIsTheEnginesAndItsConnectionGoesBackAtDeInit) {
  RunBody([] {
    IspSetSharedMemory(&EngineMemory, &EngineMemoryFree);
    auto* server = new CIspEngineServerWendo("IspEngServerWendo", nullptr, 46);
    {
      Flow f;
      CImageFlowWendo* flow = f.flow;
      // More set-ups than the server has connections: each channel's
      // client connects at Init and gives its connection back at DeInit.
      for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE(cycle);
        uint32_t seen[4];
        for (unsigned long c = 0; c < 4; ++c) {
          flow->Init(c);
          CIspEngineClientWendo* client = flow->ChannelWendo(c)->pIspEngClient;
          ASSERT_NE(client, nullptr);
          EXPECT_STREQ(client->Name(), (std::string("FlowIspEngClient0") + char('0' + c)).c_str());
          seen[c] = client->connection;
          EXPECT_LT(seen[c], CIspEngineServerWendo::kConnections);
          for (unsigned long k = 0; k < c; ++k) EXPECT_NE(seen[k], seen[c]);
          // Its logical DMA managers: the 6 the graph asks for and 8 more.
          EXPECT_NE(client->Manager(13), nullptr);
          EXPECT_EQ(client->Manager(14), nullptr);
        }
        for (unsigned long c = 0; c < 4; ++c) {
          flow->DeInit(c);
          EXPECT_EQ(flow->ChannelWendo(c)->pIspEngClient, nullptr);
        }
      }
    }
    delete server;
    IspSetSharedMemory(nullptr, nullptr);
  });
}

// The engine agent of the host's general processes is the real one:
// "FlowUserAgent" with its vision and warp sub-agents on their own tasks,
// bound per channel to the frame history's strip pipe and "UserAgent2Sink"
// (its sub-agents' results leave there too), the controller's pipe on its
// second input, started and stopped with the graph and the channel; its
// commands answer, a short property record is refused.
TEST(CameraImageFlow, TheEngineAgentIsTheRealOne) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    CIspEngineAgentWendo* agent = flow->UserAgent();
    ASSERT_NE(agent, nullptr);
    EXPECT_STREQ(agent->Name(), "FlowUserAgent");
    ASSERT_NE(agent->Vision(), nullptr);
    ASSERT_NE(agent->Bes(), nullptr);
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    EXPECT_EQ(PipeName(agent->InputPipe(agent->InputIndexGet(0, 0, 0))), "FlowTimeMachineStripProcess00");
    unsigned long const out = 0 * CIspEngineAgentWendo::kOutPins;
    EXPECT_EQ(PipeName(agent->OutputPipe(out)), "FlowUserAgent2Sink00");
    EXPECT_EQ(PipeName(agent->Vision()->OutputPipe(0)), "FlowUserAgent2Sink00");
    EXPECT_EQ(PipeName(agent->Bes()->OutputPipe(0)), "FlowUserAgent2Sink00");
    CPipe controller("GeneralProcess", nullptr, 4);
    EXPECT_EQ(flow->BindInput(0, 4, &controller), 0u);
    EXPECT_EQ(agent->InputPipe(agent->InputIndexGet(0, 0, 1)), &controller);
    flow->Start();
    EXPECT_FALSE(agent->IsStopped());
    EXPECT_EQ(agent->PropertyWrite(0, CIspEngineAgentWendo::kPropDualBank, 1), 0u);
    EXPECT_TRUE(agent->Vision()->DualBank());
    EXPECT_EQ(agent->Command(12, "short", 5), CIspEngineAgentWendo::kRefused);
    EXPECT_TRUE(agent->Vision()->DualBank());
    uint32_t frames = 7;
    EXPECT_EQ(agent->StripProcessingFrameCntGet(&frames), 0u);
    EXPECT_EQ(frames, 0u);
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    EXPECT_TRUE(agent->ChannelIsStarted(0));
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_FALSE(agent->ChannelIsStarted(0));
    EXPECT_EQ(flow->BindInput(0, 4, nullptr), 0u);
    flow->Stop();
    EXPECT_TRUE(agent->IsStopped());
    flow->Unbind(0);
    EXPECT_EQ(agent->InputPipe(agent->InputIndexGet(0, 0, 0)), nullptr);
    EXPECT_EQ(agent->OutputPipe(out), nullptr);
    EXPECT_EQ(flow->ChannelTearDown(0), 0);
    flow->DeInit(0);
  });
}

TEST(CameraImageFlow, TwoChannelsShareTheCommonPoolsAndTheLastTearDownDeletesThem) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    CBufferPool* fpc = flow->FPCCommonPool();
    CBufferPool* fdMap = CImageFlowWendo::FDMapPool();
    ASSERT_NE(fpc, nullptr);
    ASSERT_NE(fdMap, nullptr);
    int const one = f.Children();
    f.Up(2);
    EXPECT_EQ(f.Children() - one, 7 + 82 + 20);  // nothing shared made again
    EXPECT_EQ(CImageFlow::ChannelSetupCount(), 2);
    for (unsigned long c : {0ul, 2ul}) {
      EXPECT_EQ(flow->PoolEntry(c, FILTER_VIDEOFLOW, 9), fpc);
      EXPECT_EQ(flow->PoolEntry(c, FILTER_VIDEOFLOW, 14), fdMap);
      EXPECT_EQ(flow->PoolEntry(c, FILTER_VIDEOFLOW, 11), flow->CommonPool(BUFFPOOL_DPC_STAT));
    }
    // Channel 2's AE pool is the front camera's larger one only with a
    // valid hardware answer; here none was given.
    EXPECT_EQ(flow->PoolEntry(2, FILTER_AE, 0)->PlaneSize(0), 8008u);
    flow->ChannelTearDown(0);
    EXPECT_EQ(flow->FPCCommonPool(), fpc);  // channel 2 still holds them
    EXPECT_NE(flow->CommonPool(BUFFPOOL_DPC_STAT), nullptr);
    flow->ChannelTearDown(2);
    EXPECT_EQ(flow->FPCCommonPool(), nullptr);
    EXPECT_EQ(CImageFlowWendo::FDMapPool(), nullptr);
    EXPECT_NE(flow->CommonPool(BUFFPOOL_DPC_STAT), nullptr);  // the graph's own
    flow->DeInit(0);
    flow->DeInit(2);
  });
}

TEST(CameraImageFlow, BindJoinsTheChannelsPinsAsTheTableSays) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    CImageCaptureWendo* ic = flow->ICGet(0);
    unsigned long local = 0;
    CTimeMachineFilter* tm = flow->TimeMachine();
    CAlgoControlWendo* algo = flow->AlgoControl();
    CVideoFlowFilter* vf = flow->VideoFlowGet();
    CVideoFlowFilter* sf = flow->StillFlowGet();
    CPDEProc* pde = flow->DepthFilter();
    ASSERT_NE(pde, nullptr);
    struct {
      char const* what;
      CPipe* got;
      char const* want;
    } const pins[] = {
        {"capture out 0", ic->OutputAt(0, 0, 0), "FlowICOut00"},
        {"TM in 0/0", tm->InputPipe(timemachine::kInFrame), "FlowICOut00"},
        // The pair wrapper takes its cameras' inputs on its task.
        {"capture in 0 (on its wrapper)", flow->WrapperOf(0, &local)->InputPipe(0), "FlowAE2IC00"},
        {"capture in 7 (motion, on its wrapper)", flow->WrapperOf(0, &local)->InputPipe(7), "FlowMotionOut0"},
        {"capture in 9 (on its wrapper)", flow->WrapperOf(0, &local)->InputPipe(9), "FlowPDE2IC00"},
        {"FES in 0", flow->FEStatGet(0)->InputPipe(0), "FlowICStatOut000"},
        // No secondary statistics: the second statistics output has no
        // consumer and is parted.
        {"capture out 2 (parted)", ic->OutputAt(0, 0, 2), "-"},
        {"AE in 0/0", flow->AEGet(0)->InputPipe(flow->AEGet(0)->InputIndexGet(0, 0, 0)), "FlowStat2AE00"},
        {"AF in 0/2", flow->AFGet(0)->InputPipe(2), "FlowICPDAFToCAF00"},
        {"AF out 0/1 (parted)", flow->AFGet(0)->OutputPipe(1), "-"},
        {"PDAF in 0/0 (last wins)", flow->PDAF()->InputPipe(flow->PDAF()->InputIndexGet(0, 0, 0)), "FlowAlgoOutFPCAFE00"},
        {"algo in 1/6", algo->InputPipe(algo->InputIndexGet(0, 1, 6)), "FlowTimeMachineOut00"},
        {"algo in 1/1", algo->InputPipe(algo->InputIndexGet(0, 1, 1)), "FlowAWB2Algo00"},
        {"algo out 0/1", algo->OutputPipe(1), "FlowAlgoOutVFlow00"},
        {"VF in 0/0", vf->InputPipe(vf->InputIndexGet(0, 0, 0)), "FlowAlgoOutVFlow00"},
        {"VF out 0/0", vf->OutputPipe(0), "FlowVFlowFrameOut00"},
        {"VF out 0/5 (parted)", vf->OutputPipe(5), "-"},
        {"sink in 0/0", flow->Sink()->InputPipe(0), "FlowVFlowFrameOut00"},
        {"LSC in 1", flow->LSCGet(0)->InputPipe(1), "FlowStat2LSC00"},
        {"TM in 0/2", tm->InputPipe(timemachine::kInLtm), "FlowltmOut00"},
        {"SF in 0/0", sf->InputPipe(sf->InputIndexGet(0, 0, 0)), "FlowAlgoOutSFlow00"},
        {"PDE in 0 (last wins)", pde->InputPipe(pde->InputIndexGet(0, 0, 0)), "FlowVFlowTMRscl00"},
        {"PDE in 3", pde->InputPipe(pde->InputIndexGet(0, 0, 3)), "FlowSFlowTMRscl00"},
        {"PDE out 0", pde->OutputPipe(0), "FlowPDE2Sink00"},
        {"PDE out 1", pde->OutputPipe(1), "FlowPDE2IC00"},
        {"PDE out 2 (parted)", pde->OutputPipe(2), "-"},
        {"PDE out 4", pde->OutputPipe(4), "FlowPDE2AEIR00"},
    };
    for (auto const& p : pins) EXPECT_EQ(PipeName(p.got), p.want) << p.what;
    EXPECT_EQ(PoolName(ic->PoolAt(0, 0, 4)), "BackWideICMeta");
    EXPECT_EQ(PoolName(pde->Pool(5)), "PDE00HEDRIX");
    EXPECT_EQ(PoolName(flow->FEStatGet(0)->Pool(0)), "FlowFEStat0000FEStatsAll");
    // The host-lent pools go where their ids say, and unknown ids nowhere.
    CBufferPoolStatic lent("Lent", nullptr, 1, 1, nullptr, nullptr, nullptr);
    struct {
      unsigned long id, slot, entry;
    } const ids[] = {{0, FILTER_IC, 5},          {1, FILTER_VIDEOFLOW, 0},   {2, FILTER_BEFDPROC, 0},
                     {3, FILTER_IC, 0},          {4, FILTER_IC, 6},          {5, FILTER_STILLFLOW, 19},
                     {5, FILTER_VIDEOFLOW, 19},  {6, FILTER_VIDEOFLOW, 3},   {7, FILTER_STILLFLOW, 2},
                     {8, FILTER_TIMEMACHINE, 0}, {8, FILTER_IC, 10},         {9, FILTER_VIDEOFLOW, 1},
                     {12, FILTER_PDEPROC, 0},    {13, FILTER_PDEPROC, 1},    {14, FILTER_PDEPROC, 2},
                     {15, FILTER_PDEPROC, 3},    {16, FILTER_PDEPROC, 6},    {17, FILTER_PDEPROC, 4},
                     {19, FILTER_STILLFLOW, 5},  {20, FILTER_STILLFLOW, 4},  {21, FILTER_VISRESIZE, 2},
                     {22, FILTER_STILLFLOW, 25}, {23, FILTER_STILLFLOW, 26}, {24, FILTER_VIO, 0},
                     {28, FILTER_PDEPROC, 9}};
    for (auto const& c : ids) {
      EXPECT_EQ(flow->BindDynamicBufferPool(0, c.id, &lent), 0);
      EXPECT_EQ(flow->PoolEntry(0, c.slot, c.entry), &lent) << c.id << " " << c.slot << " " << c.entry;
      flow->BindDynamicBufferPool(0, c.id, nullptr);
      EXPECT_EQ(flow->PoolEntry(0, c.slot, c.entry), nullptr) << c.id;
    }
    for (unsigned long id : {18ul, 25ul, 29ul, 1000ul}) EXPECT_EQ(flow->BindDynamicBufferPool(0, id, &lent), 0);
    EXPECT_EQ(flow->BindDynamicBufferPool(9, 1, &lent), 0);  // a channel past the last
    // The controller's inputs: 1 and 5 bind nothing; the reprocessing
    // input is the capture's pin 3, on its wrapper (which serves it).
    CPipe request("Request", nullptr, 2);
    EXPECT_EQ(flow->BindInput(0, 0, &request), 0u);
    EXPECT_EQ(flow->WrapperOf(0, &local)->InputPipe(3), &request);
    EXPECT_EQ(ic->InputAt(0, 0, 3), nullptr);
    EXPECT_EQ(flow->BindInput(0, 3, &request), 0u);
    EXPECT_EQ(tm->InputPipe(timemachine::kInGeneralProcess), &request);
    EXPECT_EQ(flow->BindInput(0, 1, &request), 0u);
    EXPECT_EQ(flow->BindInput(0, 77, &request), 0u);
    flow->BindInput(0, 0, nullptr);
    flow->BindInput(0, 3, nullptr);
    // Secondary statistics: channel 0's second output feeds channel 1's.
    f.Up(1);
    flow->Bind(1);
    flow->BindFEStatSecondary(0, true, false);
    EXPECT_EQ(PipeName(flow->FEStatGet(1)->InputPipe(0)), "FlowICStatOut100");
    EXPECT_EQ(PipeName(ic->OutputAt(0, 0, 2)), "FlowICStatOut100");
    EXPECT_EQ(PipeName(flow->ICGet(1)->OutputAt(1, 0, 1)), "-");
    flow->BindFEStatSecondary(0, false, false);
    EXPECT_EQ(PipeName(ic->OutputAt(0, 0, 2)), "-");
    EXPECT_EQ(flow->Unbind(0), 0);
    EXPECT_EQ(PipeName(ic->OutputAt(0, 0, 0)), "-");
    EXPECT_EQ(PipeName(flow->Sink()->InputPipe(0)), "-");
    EXPECT_EQ(PipeName(tm->InputPipe(timemachine::kInFrame)), "-");
    flow->Unbind(1);
    flow->ChannelTearDown(1);
    flow->ChannelTearDown(0);
    flow->DeInit(1);
    flow->DeInit(0);
  });
}

// The rest of a channel's graph after Bind, pin by pin: the capture's
// outputs, the 3A and statistics filters', the frame history's, the
// algorithm control's inputs and outputs, the tone curve's, local tone
// mapping's, defect pixels', keypoints', flows', depth engine's, engine
// agent's, vision resize's and lens controller's pins, and the pools each
// filter takes from the channel's tables.
TEST(CameraImageFlow, BindJoinsEveryPinAndPoolOfTheChannelsGraph) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    // Host-lent pools in the vision resize's, the still flow's, the video
    // flow's and the depth engine's last entries.
    CBufferPoolStatic lent("Lent", nullptr, 1, 1, nullptr, nullptr, nullptr);
    unsigned long const lentIds[] = {1, 21, 23, 28};
    for (unsigned long id : lentIds) flow->BindDynamicBufferPool(0, id, &lent);
    ASSERT_EQ(flow->Bind(0), 0);
    KS_delay(0, 5);
    CImageCaptureWendo* ic = flow->ICGet(0);
    CTimeMachineFilter* tm = flow->TimeMachine();
    CAlgoControlWendo* algo = flow->AlgoControl();
    CVideoFlowFilter* vf = flow->VideoFlowGet();
    CVideoFlowFilter* sf = flow->StillFlowGet();
    CPDEProc* pde = flow->DepthFilter();
    CFEStatWendo* fes = flow->FEStatGet(0);
    CLensControllerWendo* lens = flow->LensControllerGet();
    CIspEngineAgentWendo* agent = flow->UserAgent();
    CKeypointWendo* key = flow->KeypointFilter();
    sImageFlowChannel const* d = flow->Channel(0);
    CVisionResizeFilterWendo* vr = flow->ChannelWendo(0)->hVisionRes;
    ASSERT_TRUE(ic && tm && algo && vf && sf && pde && fes && lens && agent && key && vr);
    auto in = [](CMultiFilter* m, unsigned long port, unsigned long pin) {
      return m->InputPipe(m->InputIndexGet(0, port, pin));
    };
    struct {
      char const* what;
      CPipe* got;
      char const* want;
    } const pins[] = {
        {"capture out 1", ic->OutputAt(0, 0, 1), "FlowICStatOut000"},
        {"capture out 4", ic->OutputAt(0, 0, 4), "FlowICLSCOut00"},
        {"capture out 7", ic->OutputAt(0, 0, 7), "FlowICPDAFFPCAFE00"},
        {"capture out 8", ic->OutputAt(0, 0, 8), "FlowICVisionRes00"},
        {"capture out 9", ic->OutputAt(0, 0, 9), "FlowIC2LC00"},
        {"capture out 10", ic->OutputAt(0, 0, 10), "FlowICDHPOut00"},
        {"AF out 0/0", flow->AFGet(0)->OutputPipe(0), "FlowAF2IC00"},
        {"AF in 0/0", in(flow->AFGet(0), 0, 0), "FlowStat2AF00"},
        {"AWB out 0/0", flow->AWBGet(0)->OutputPipe(0), "FlowAWB2IC00"},
        {"AWB out 0/1", flow->AWBGet(0)->OutputPipe(1), "FlowAWB2Algo00"},
        {"AWB in 0/0", in(flow->AWBGet(0), 0, 0), "FlowStat2AWB00"},
        {"AE out 0/0", flow->AEGet(0)->OutputPipe(0), "FlowAE2IC00"},
        {"AE in 0/2 (no valid hardware answer)", in(flow->AEGet(0), 0, 2), "-"},
        {"LSC in 0", flow->LSCGet(0)->InputPipe(0), "FlowICLSCOut00"},
        {"LSC out 0", flow->LSCGet(0)->OutputPipe(0), "FlowLSCOut00"},
        {"PDAF out 0/0", flow->PDAF()->OutputPipe(0), "FlowICPDAFToCAF00"},
        {"FES out 0", fes->OutputPipe(0), "FlowStat2AE00"},
        {"FES out 1", fes->OutputPipe(1), "FlowStat2AF00"},
        {"FES out 2", fes->OutputPipe(2), "FlowStat2AWB00"},
        {"FES out 3", fes->OutputPipe(3), "FlowStat2HDR00"},
        {"FES out 4", fes->OutputPipe(4), "-"},
        {"FES out 5", fes->OutputPipe(5), "FlowStat2LSC00"},
        {"FES out 6", fes->OutputPipe(6), "FlowStat2FOD00"},
        {"TM out 0/0", tm->OutputPipe(timemachine::kOutFrame), "FlowTimeMachineOut00"},
        {"TM out 0/1", tm->OutputPipe(timemachine::kOutSink), "FlowTimeMachineSink00"},
        {"TM out 0/4", tm->OutputPipe(timemachine::kOutStrip), "FlowTimeMachineStripProcess00"},
        {"TM out 0/5", tm->OutputPipe(timemachine::kOutPde), "FlowTimeMachinePDE00"},
        {"TM out 0/6", tm->OutputPipe(timemachine::kOutVisionResize), "FlowTimeMachine2FDDcn00"},
        {"TM in 0/4", tm->InputPipe(timemachine::kInVision), "FlowVISRES00"},
        {"TM in 0/5", tm->InputPipe(timemachine::kInPde), "FlowVISRES100"},
        {"algo in 1/0", in(algo, 1, 0), "FlowTimeMachineLTM00"},
        {"algo in 1/2", in(algo, 1, 2), "FlowdpcSettingsOut00"},
        {"algo in 1/3", in(algo, 1, 3), "FlowgammaOut00"},
        {"algo in 1/11", in(algo, 1, 11), "FlowFOD2Algo00"},
        {"algo in 1/12", in(algo, 1, 12), "FlowKey2Algo00"},
        {"algo in 0/4", in(algo, 0, 4), "FlowVFlowAlgDataOut00"},
        {"algo in 0/5", in(algo, 0, 5), "FlowSFlowAlgDataOut00"},
        {"algo out 0/0", algo->OutputPipe(0), "FlowAlgoOutLTM00"},
        {"algo out 0/2", algo->OutputPipe(2), "FlowAlgoOutDPCStat00"},
        {"algo out 0/3", algo->OutputPipe(3), "FlowAlgoOutFPCAFE00"},
        {"algo out 0/4", algo->OutputPipe(4), "FlowAlgoOutRGBHist00"},
        {"algo out 0/5", algo->OutputPipe(5), "FlowAlgoOutSFlow00"},
        {"algo out 0/6", algo->OutputPipe(6), "FlowAlgo2AE00"},
        {"algo out 0/8", algo->OutputPipe(8), "-"},
        {"algo out 0/12", algo->OutputPipe(12), "FlowAlgo2PDE00"},
        {"algo out 0/13", algo->OutputPipe(13), "FlowAlgo2DPM00"},
        {"algo out 0/16", algo->OutputPipe(16), "FlowAlgo2FDDCN00"},
        {"algo out 0/17", algo->OutputPipe(17), "FlowAlgo2KEY00"},
        {"LTM in 0 (the empty entry)", d->hLTM->InputPipe(0), "-"},
        {"LTM in 1", d->hLTM->InputPipe(1), "FlowAlgoOutLTM00"},
        {"LTM out 0", d->hLTM->OutputPipe(0), "FlowltmOut00"},
        {"tone curve in 0", d->hGammaCurve->InputPipe(0), "FlowAlgoOutRGBHist00"},
        {"tone curve out 0", d->hGammaCurve->OutputPipe(0), "FlowgammaOut00"},
        {"tone curve out 1", d->hGammaCurve->OutputPipe(1), "FlowhdrOut00"},
        {"DPC in 0", d->hDpc->InputPipe(0), "FlowAlgoOutDPCStat00"},
        {"DPC out 0", d->hDpc->OutputPipe(0), "FlowdpcSettingsOut00"},
        {"keypoint in 0/0", in(key, 0, 0), "FlowAlgo2KEY00"},
        {"keypoint out 0/0", key->OutputPipe(0), "FlowKey2Algo00"},
        {"VF in 0/1", in(vf, 0, 1), "FlowISPEngeVFlowACK00"},
        {"VF in 0/2", in(vf, 0, 2), "FlowSFlowSyncBufOut00"},
        {"VF out 0/1", vf->OutputPipe(1), "FlowVFlowAlgDataOut00"},
        {"VF out 0/2", vf->OutputPipe(2), "FlowVFlowSyncBufOut00"},
        {"VF out 0/3", vf->OutputPipe(3), "FlowVFlowTMRscl00"},
        {"VF out 0/4", vf->OutputPipe(4), "FlowVFlowPYROut00"},
        {"VF out 0/6 (no blur filter)", vf->OutputPipe(6), "-"},
        {"SF in 0/1", in(sf, 0, 1), "FlowISPEngeSFlowACK00"},
        {"SF out 0/0", sf->OutputPipe(0), "FlowSFlowFrameOut00"},
        {"SF out 0/1", sf->OutputPipe(1), "FlowSFlowAlgDataOut00"},
        {"SF out 0/2", sf->OutputPipe(2), "FlowSFlowSyncBufOut00"},
        {"SF out 0/3", sf->OutputPipe(3), "FlowSFlowTMRscl00"},
        {"SF out 0/5 (parted)", sf->OutputPipe(5), "-"},
        {"PDE in 0/1", in(pde, 0, 1), "FlowVFlowSyncBufOut00"},
        {"agent in 0/0", in(agent, 0, 0), "FlowTimeMachineStripProcess00"},
        {"agent out 0/0", agent->OutputPipe(0), "FlowUserAgent2Sink00"},
        {"VR in 0", vr->InputPipe(0), "FlowICVisionRes00"},
        {"VR out 0", vr->OutputPipe(0), "FlowVISRES00"},
        {"lens in 0/0", in(lens, 0, 0), "FlowIC2LC00"},
        {"lens in 0/1", in(lens, 0, 1), "FlowMotion2LensController0"},
        {"lens in 0/3", in(lens, 0, 3), "FlowAF2LC00"},
    };
    for (auto const& p : pins) EXPECT_EQ(PipeName(p.got), p.want) << p.what;
    // The pools each filter takes from the channel's tables.
    struct {
      char const* what;
      CIOObject const* filter;
      unsigned long slot, entries;
    } const pools[] = {
        {"statistics", fes, FILTER_FESTAT, 2},      {"frame history", tm, FILTER_TIMEMACHINE, 3},
        {"depth engine", pde, FILTER_PDEPROC, 12},  {"algorithm control", algo, FILTER_ALGOCONTROL, 5},
        {"video flow", vf, FILTER_VIDEOFLOW, 28},   {"still flow", sf, FILTER_STILLFLOW, 28},
        {"vision resize", vr, FILTER_VISRESIZE, 3}, {"keypoints", key, FILTER_KEY, 1},
        {"tone curve", d->hGammaCurve, FILTER_GAMMACURVE, 1}, {"defect pixels", d->hDpc, FILTER_DPC, 1},
    };
    for (auto const& p : pools)
      for (unsigned long k = 0; k < p.entries; ++k)
        EXPECT_EQ(p.filter->Pool(k), flow->PoolEntry(0, p.slot, k)) << p.what << " " << k;
    for (unsigned long k = 0; k <= 10; ++k) EXPECT_EQ(ic->PoolAt(0, 0, k), flow->PoolEntry(0, FILTER_IC, k)) << k;
    EXPECT_EQ(vr->Pool(2), &lent);
    EXPECT_EQ(sf->Pool(26), &lent);
    EXPECT_EQ(pde->Pool(9), &lent);
    EXPECT_EQ(vf->Pool(0), &lent);
    flow->Unbind(0);
    for (unsigned long id : lentIds) flow->BindDynamicBufferPool(0, id, nullptr);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// Each channel's lens shading and tone curve are the real filters, on
// tasks of their own: bound where the graph's table says, set up by waited
// commands (the controller's default set-up), refusing what is not theirs,
// and started and stopped with the channel.
TEST(CameraImageFlow, EachChannelsLensShadingAndToneCurveAreTheRealFilters) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    CLSC2* lsc = flow->LSCGet(0);
    CToneCurve* tc = flow->Channel(0)->hGammaCurve;
    ASSERT_NE(lsc, nullptr);
    ASSERT_NE(tc, nullptr);
    EXPECT_STREQ(lsc->Name(), "FlowLSC200");
    EXPECT_STREQ(tc->Name(), "FlowToneCurve00");
    EXPECT_TRUE(lsc->Spawned());
    EXPECT_TRUE(tc->Spawned());
    struct {
      char const* what;
      CPipe* got;
      char const* want;
    } const pins[] = {{"LSC in 0", lsc->InputPipe(0), "FlowICLSCOut00"},
                      {"LSC in 1", lsc->InputPipe(1), "FlowStat2LSC00"},
                      {"LSC out 0", lsc->OutputPipe(0), "FlowLSCOut00"},
                      {"TC in 0", tc->InputPipe(0), "FlowAlgoOutRGBHist00"},
                      {"TC out 0", tc->OutputPipe(0), "FlowgammaOut00"},
                      {"TC out 1", tc->OutputPipe(1), "FlowhdrOut00"}};
    for (auto const& p : pins) EXPECT_EQ(PipeName(p.got), p.want) << p.what;
    // The default set-up, each command acknowledged; what is not the
    // filters' refused, with what they had kept.
    EXPECT_EQ(lsc->LensShadingEnableSet(true, true), 0u);
    EXPECT_EQ(lsc->ALSCOperationModeSet(0, true), 0u);
    EXPECT_EQ(lsc->ALSCCTFilterSet(1, true), 0u);
    EXPECT_EQ(lsc->ALSCCTThresholdSet(50, true), 0u);
    EXPECT_EQ(lsc->ALSCCTConvSpeedSet(64, 256, true), 0u);
    EXPECT_EQ(lsc->ALSEnableSet(false, 1, true), 0u);
    EXPECT_EQ(tc->ProcessFreqSet(1, true), 0u);
    EXPECT_EQ(tc->ProcessFreq(), 1u);
    uint8_t const now[4] = {1};
    EXPECT_EQ(lsc->CmdPostAF(CLSC2::kLastCommand + 1, now, sizeof now, -1), kAFRefused);
    EXPECT_EQ(tc->CmdPostAF(99, now, sizeof now, -1), kAFRefused);
    EXPECT_EQ(tc->ProcessFreqSet(1, true), 0u);
    // Made with its updates suspended until the host resumes them.
    EXPECT_TRUE(tc->UpdateSuspended());
    EXPECT_FALSE(lsc->HasCalibration());
    // Started with the channel, stopped with it.
    EXPECT_TRUE(lsc->IsStopped());
    EXPECT_TRUE(tc->IsStopped());
    EXPECT_EQ(flow->ChannelStart(0, 2), 0);
    EXPECT_FALSE(lsc->IsStopped());
    EXPECT_FALSE(tc->IsStopped());
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_TRUE(lsc->IsStopped());
    EXPECT_TRUE(tc->IsStopped());
    flow->Unbind(0);
    EXPECT_EQ(PipeName(lsc->InputPipe(0)), "-");
    EXPECT_EQ(PipeName(tc->InputPipe(0)), "-");
    flow->ChannelTearDown(0);
    flow->DeInit(0);
    EXPECT_EQ(flow->LSCGet(0), nullptr);
  });
}

// The graph's phase-detection filter is the real one: made with four
// channels, its channel 0 on "AlgoOutFPCAFE" and towards the contrast focus
// on "ICPDAFToCAF" with the "PDAFMetadata" pool. Configured, a frame of
// metadata and statistics there gives one 30,320-byte result that the focus
// filter takes (keeping only the latest).
TEST(CameraImageFlow, AFrameOnThePhaseDetectionPipeGivesOneResultTowardsTheFocusFilter) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    flow->Start();
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    CPDAF* pdaf = flow->PDAF();
    ASSERT_NE(pdaf, nullptr);
    EXPECT_TRUE(pdaf->Spawned());
    CPipe* in = flow->PipeEntry(0, FILTER_ALGOCONTROL, 3);
    ASSERT_EQ(PipeName(in), "FlowAlgoOutFPCAFE00");
    EXPECT_EQ(pdaf->InputPipe(pdaf->InputIndexGet(0, 0, 0)), in);
    EXPECT_EQ(PipeName(pdaf->OutputPipe(0)), "FlowICPDAFToCAF00");
    EXPECT_EQ(PipeName(flow->AFGet(0)->InputPipe(2)), "FlowICPDAFToCAF00");
    CBufferPool* results = flow->PoolEntry(0, FILTER_PDAF, 0);
    ASSERT_NE(results, nullptr);
    int const free = results->BufferInPoolGet();
    PDAF::SensorDescr const descr = *PDAF::SensorDescr::Get(3);
    PDAF::SensorUnit* unit = new PDAF::SensorUnit;
    std::memset(unit, 0, sizeof *unit);
    PDAF::Sensor sensor{&descr, unit, 0, 0, 4224, 3176, 1, 1, PDAF::INTENT_PHOTO, 0};
    ASSERT_EQ(pdaf->PropertyWrite(0, 1920, 0, -1), 0u);  // the engine on the filter's task
    ASSERT_EQ(pdaf->configure(0, sensor), 0u);
    uint64_t const posted = pdaf->ResultsPosted();
    uint32_t const metaSize = sizeof(sMetaData), statsSize = 8u << 20, align = 64, stride = 0;
    CBufferPoolStatic meta("PDAFMeta", nullptr, 1, 1, &metaSize, &align, &stride);
    CBufferPoolStatic stats("PDAFStats", nullptr, 1, 1, &statsSize, &align, &stride);
    CBuffer* mb = meta.Get(0);
    CBuffer* sb = stats.Get(0);
    ASSERT_TRUE(mb && sb);
    PDAF::FrameMeta m{};
    m.frameNumber = 1, m.master = 1, m.flashSequence = 1, m.lensPos = 100;
    m.crop = m.afeWindow[0] = m.afeExtra[0] = m.fpcWindow[0] = {0, 0, 4224, 3176};
    m.gain[0] = m.gain[1] = 256;
    std::memcpy(PDAF::FrameMetaIn(mb->Data(0), mb->Size(0)), &m, sizeof m);
    std::memset(sb->Data(0), 0, statsSize);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 5;
    msg.ref.buffers[0] = mb, msg.ref.buffers[1] = msg.ref.buffers[2] = sb;
    ASSERT_EQ(in->Post(&msg, 0), 0u);
    mb->Release(false, false);
    sb->Release(false, false);
    KS_delay(0, 5);
    EXPECT_EQ(pdaf->ResultsPosted(), posted + 1);
    EXPECT_EQ(pdaf->ChannelGet(0)->getOutput().frame.frameNumber, 1u);
    EXPECT_EQ(results->BufferInPoolGet(), free - 1) << "the focus filter keeps the latest result, no other";
    EXPECT_EQ(meta.BufferInPoolGet(), 1);
    EXPECT_EQ(stats.BufferInPoolGet(), 1);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    flow->Stop();
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
    delete unit;
  });
}

// A histogram the algorithm control posts on "AlgoOutRGBHist" reaches the
// real tone curve on its task; after the host's resume the curve's first
// version (sequence 1) goes back to the algorithm control on "gammaOut",
// and every buffer is home once the stand-in has let it go.
TEST(CameraImageFlow, AHistogramThroughTheRealToneCurveGivesTheAlgorithmControlItsFirstCurve) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    flow->Start();
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    CToneCurve* tc = flow->Channel(0)->hGammaCurve;
    ASSERT_NE(tc, nullptr);
    uint32_t const sizes[2] = {4096, 64}, align = 64, stride = 0;
    CBufferPoolStatic hist("rgbHist2Tone", nullptr, 1, 1, &sizes[0], &align, &stride);
    CBufferPoolStatic meta("ToneMeta", nullptr, 1, 1, &sizes[1], &align, &stride);
    CPipe* in = flow->PipeEntry(0, FILTER_ALGOCONTROL, 4);
    ASSERT_EQ(PipeName(in), "FlowAlgoOutRGBHist00");
    uint64_t const before = flow->AlgoControl()->MessagesIn();
    auto frame = [&] {
      CBuffer* hb = hist.Get(0);
      CBuffer* mb = meta.Get(0);
      ASSERT_TRUE(hb && mb);
      sRGBHistStats h{};
      h.red[128] = h.green[128] = h.blue[128] = h.luma[128] = 1000;  // every pixel in bin 128
      std::memcpy(hb->Data(0), &h, sizeof h);
      sToneCurveFrameMeta m{};
      m.frame = 7;
      std::memcpy(mb->Data(0), &m, sizeof m);
      sToneCurveFrameInfo info{};
      info.updateRequest = 1;
      info.histSelSrc = kHistSelRGGB;
      info.luxLevel = 65535;
      info.gain = 256;
      info.hdrRatio = 256;
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof info);
      msg.ref.count = 3;
      msg.ref.buffers[0] = hb, msg.ref.buffers[1] = nullptr, msg.ref.buffers[2] = mb;
      std::memcpy(msg.ref.extra, &info, sizeof info);
      ASSERT_EQ(in->Post(&msg, 0), 0u);
      hb->Release(false, false);
      mb->Release(false, false);
      KS_delay(0, 5);
    };
    // Suspended as made: the curve is computed and kept, nothing is sent.
    frame();
    EXPECT_EQ(tc->CurveSequence(), 0u);
    EXPECT_EQ(flow->AlgoControl()->MessagesIn(), before);
    ASSERT_EQ(tc->UpdateResume(true), 0u);
    frame();
    EXPECT_EQ(tc->CurveSequence(), 1u);
    EXPECT_EQ(flow->AlgoControl()->MessagesIn(), before + 1);
    // The algorithm control keeps the newest curve for the frames it sets
    // up, until the channel stops.
    EXPECT_EQ(flow->PoolEntry(0, FILTER_GAMMACURVE, 0)->BufferInPoolGet(), 2);
    EXPECT_EQ(hist.BufferInPoolGet(), 1);
    EXPECT_EQ(meta.BufferInPoolGet(), 1);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_EQ(flow->PoolEntry(0, FILTER_GAMMACURVE, 0)->BufferInPoolGet(), 3);
    flow->Stop();
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// The real defect-pixel correction of a channel: bound on the algorithm
// control's "AlgoOutDPCStat" and "dpcSettingsOut" with its pool, started
// and stopped with the channel; a frame's statistics become one settings
// buffer back to the algorithm control with the frame number + 1, a
// statistics buffer too short for its record is dropped, and every buffer
// goes home.
TEST(CameraImageFlow, TheRealDefectPixelFilterTurnsTheStatisticsIntoSettingsAndLosesNoBuffer) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    // A generation whose settings buffers hold the full settings (the
    // fakes kit's chip id is 0 otherwise, which gives them no room).
    Recorder::Instance().Default("ChipIDGet", 10);
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    CDPCVelmorQuib* dpc = flow->Channel(0)->hDpc;
    ASSERT_NE(dpc, nullptr);
    EXPECT_STREQ(dpc->Name(), "FlowDPC00");
    EXPECT_TRUE(dpc->Ready());
    EXPECT_EQ(CDPCVelmorQuib::instQuib[0], dpc);
    EXPECT_EQ(PipeName(dpc->InputPipe(0)), "FlowAlgoOutDPCStat00");
    EXPECT_EQ(PipeName(dpc->OutputPipe(0)), "FlowdpcSettingsOut00");
    CBufferPool* const settings = flow->PoolEntry(0, FILTER_DPC, 0);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(dpc->Pool(0), settings);
    int const settingsFree = settings->BufferInPoolGet();
    flow->Start();
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    EXPECT_FALSE(dpc->IsStopped());
    uint32_t const sizes[2] = {CDPCVelmor::kInputBytes, CDPCVelmor::kInputBytes - 1}, align = 64, stride = 0;
    CBufferPoolStatic stats("dpcStats", nullptr, 1, 1, &sizes[0], &align, &stride);
    CBufferPoolStatic shortStats("dpcShort", nullptr, 1, 1, &sizes[1], &align, &stride);
    CPipe* in = flow->PipeEntry(0, FILTER_ALGOCONTROL, 2);
    ASSERT_EQ(PipeName(in), "FlowAlgoOutDPCStat00");
    auto post = [&](CBufferPool& pool, uint32_t frame) {
      CBuffer* b = pool.Get(0);
      ASSERT_NE(b, nullptr);
      std::memset(b->Data(0), 0, b->Size(0));
      if (b->Size(0) >= CDPCVelmor::kInputBytes) {
        sDPCFrameRecord r{};
        r.gain[0] = r.gain[1] = r.gain[2] = 256;
        r.lux = 80;
        r.wb[0] = r.wb[1] = r.wb[2] = r.wb[3] = 256;
        r.frameNumber = frame;
        std::memcpy(static_cast<uint8_t*>(b->Data(0)) + CDPCVelmor::kStatistics, &r, sizeof r);
      }
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      msg.ref.count = 1;
      msg.ref.buffers[0] = b;
      ASSERT_EQ(in->Post(&msg, 0), 0u);
      b->Release(false, false);
      KS_delay(0, 5);
    };
    uint64_t const before = flow->AlgoControl()->MessagesIn();
    post(stats, 6);
    EXPECT_EQ(dpc->FrameNumber(), 6u);
    EXPECT_EQ(dpc->FramesDropped(), 0u);
    EXPECT_EQ(flow->AlgoControl()->MessagesIn(), before + 1);
    post(shortStats, 9);
    EXPECT_EQ(dpc->FrameNumber(), 6u);
    EXPECT_EQ(dpc->FramesDropped(), 1u);
    EXPECT_EQ(flow->AlgoControl()->MessagesIn(), before + 1);
    EXPECT_EQ(stats.BufferInPoolGet(), 1);
    EXPECT_EQ(shortStats.BufferInPoolGet(), 1);
    // The algorithm control keeps the newest settings until the channel
    // stops.
    EXPECT_EQ(settings->BufferInPoolGet(), settingsFree - 1);
    // A command of the host's reaches the filter's task.
    unsigned int value = 0;
    EXPECT_EQ(dpc->PropertyWrite(CDPCVelmor::kPropertySkipStatic, 1), 0u);
    EXPECT_EQ(dpc->PropertyRead(CDPCVelmor::kPropertySkipStatic, &value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(dpc->Command(99, nullptr, 0), CDPCVelmor::kRefused);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_TRUE(dpc->IsStopped());
    EXPECT_EQ(settings->BufferInPoolGet(), settingsFree);
    flow->Stop();
    flow->Unbind(0);
    EXPECT_EQ(PipeName(dpc->InputPipe(0)), "-");
    EXPECT_EQ(PipeName(dpc->OutputPipe(0)), "-");
    flow->ChannelTearDown(0);
    flow->DeInit(0);
    EXPECT_EQ(flow->Channel(0)->hDpc, nullptr);
    EXPECT_EQ(CDPCVelmorQuib::instQuib[0], nullptr);
  });
}

// The time-of-flight channel's depth histogram is the real filter: made for
// channel 5 alone, on its own task, bound to the capture's "ICDHPOut" and
// "DHPOut" with its one-buffer "DHPPool", handed channel 1's devices when the
// hardware is ready (none here: the compliance record stays cleared with
// tofMode 4 and fails), its commands served on its task and malformed ones
// refused; unbound and deleted with the channel, leaving nothing.
TEST(CameraImageFlow, TheTimeOfFlightChannelsDepthHistogramIsTheRealFilter) {
  RunBody([] {
    Flow f(6, true);
    CImageFlowWendo* flow = f.flow;
    int const bare = f.Children();
    flow->Init(4);
    EXPECT_EQ(flow->DepthHistProcGet(4), nullptr);
    f.Up(5);
    CDepthHistProc* dh = flow->DepthHistProcGet(5);
    ASSERT_NE(dh, nullptr);
    EXPECT_STREQ(dh->Name(), "FlowDepthHist05");
    EXPECT_TRUE(dh->Spawned());
    EXPECT_EQ(flow->Bind(5), 0);
    EXPECT_EQ(PipeName(dh->InputPipe(0)), "FlowICDHPOut05");
    EXPECT_EQ(PipeName(dh->OutputPipe(0)), "FlowDHPOut05");
    CBufferPool* const pool = flow->PoolEntry(5, FILTER_DEPTHHIST, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(dh->Pool(0), pool);
    EXPECT_EQ(pool->BufferInPoolGet(), 1);
    // The host's commands on the filter's task.
    bool on = true;
    EXPECT_EQ(dh->EnableGet(&on), 0u);
    EXPECT_FALSE(on);
    EXPECT_EQ(dh->EnableSet(true), 0u);
    EXPECT_EQ(dh->EnableGet(&on), 0u);
    EXPECT_TRUE(on);
    sCIspTofProjectorCompliance rec;
    std::memset(&rec, 0xA5, sizeof rec);
    EXPECT_NE(dh->TofProjectorComplianceGet(5, &rec), 0u);
    EXPECT_EQ(rec.tofMode, CDepthHistProc::kTofModeNotStreaming);
    uint8_t host[CDepthHistProc::kHostRecordSize] = {};
    uint8_t const now[8] = {1};
    struct {
      char const* what;
      unsigned int got;
    } const refused[] = {{"reset 2", dh->CmdPostAF(kDHPCmdReset2, now, sizeof now, -1)},
                         {"past the last", dh->CmdPostAF(kDHPCmdLast + 1, now, sizeof now, -1)},
                         {"priority 0", dh->TaskPrioritySet(0)},
                         {"priority 256", dh->TaskPrioritySet(256)},
                         {"short reply area", dh->HostComplianceGet(host, CDepthHistProc::kHostRecordSize - 1)},
                         {"no reply area", dh->HostComplianceGet(nullptr, CDepthHistProc::kHostRecordSize)}};
    for (auto const& r : refused) EXPECT_EQ(r.got, kAFRefused) << r.what;
    EXPECT_TRUE(dh->Enabled());
    flow->Unbind(5);
    EXPECT_EQ(PipeName(dh->InputPipe(0)), "-");
    EXPECT_EQ(PipeName(dh->OutputPipe(0)), "-");
    EXPECT_EQ(dh->Pool(0), nullptr);
    flow->ChannelTearDown(5);
    flow->DeInit(5);
    flow->DeInit(4);
    EXPECT_EQ(flow->DepthHistProcGet(5), nullptr);
    EXPECT_EQ(f.Children(), bare);
  });
}

// The finger-occlusion detection is the real filter: one "FOD" for four
// channels, made with the back end on its own task and deleted with it. The
// graph joins each channel's companion statistics ("Stat2FOD", the
// statistics filter's output 6) to the filter's input and its output to
// "FOD2Algo", towards the algorithm control's port 1, pin 11, and parts
// both again when the channel is unbound; the host's enable reaches its
// task and a command without its state byte is refused with nothing
// changed.
TEST(CameraImageFlow, TheFingerOcclusionDetectionIsTheRealFilter) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    FOD* fod = flow->FingerOcclusion();
    ASSERT_NE(fod, nullptr);
    EXPECT_STREQ(fod->Name(), "FOD");
    EXPECT_TRUE(fod->Spawned());
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    EXPECT_EQ(PipeName(flow->PipeEntry(0, FILTER_FOD, 0)), "FlowFOD2Algo00");
    EXPECT_EQ(PipeName(flow->PipeEntry(0, FILTER_FESTAT, 6)), "FlowStat2FOD00");
    EXPECT_EQ(flow->AlgoControl()->InputPipe(flow->AlgoControl()->InputIndexGet(0, 1, 11)), flow->PipeEntry(0, FILTER_FOD, 0));
    EXPECT_EQ(fod->InputPipe(0), flow->PipeEntry(0, FILTER_FESTAT, 6));
    EXPECT_EQ(fod->OutputPipe(0), flow->PipeEntry(0, FILTER_FOD, 0));
    EXPECT_EQ(flow->FEStatGet(0)->OutputPipe(6), flow->PipeEntry(0, FILTER_FESTAT, 6));
    bool on = true;
    EXPECT_EQ(fod->EnableGet(&on), 0u);
    EXPECT_FALSE(on);
    EXPECT_EQ(fod->Enable(true), 0u);
    EXPECT_EQ(fod->EnableGet(&on), 0u);
    EXPECT_TRUE(on);
    struct {
      uint32_t id, length, status;
    } const cases[] = {{FOD::kCmdEnable, 1, 0xFFFFFFFFu}, {FOD::kCmdEnableGet, 0, 0xFFFFFFFFu}, {9, 4, 0}};
    for (auto const& c : cases) {
      sCIOObjectCmd r{};
      CIOObject::CmdBuild(&r, 1, static_cast<int32_t>(c.id), c.length);
      r.msg.cmd.args[0] = 1, r.msg.cmd.args[1] = 0;
      r.msg.reserved = 0x55;
      EXPECT_EQ(fod->Cmd(&r, -1), 0u);
      EXPECT_EQ(r.msg.reserved, c.status) << c.id << " " << c.length;
    }
    EXPECT_EQ(fod->EnableGet(&on), 0u);
    EXPECT_TRUE(on);
    flow->Unbind(0);
    EXPECT_EQ(fod->InputPipe(0), nullptr);
    EXPECT_EQ(fod->OutputPipe(0), nullptr);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
    int const before = f.Children();
    flow->DeleteProcessBackEnd();
    EXPECT_EQ(flow->FingerOcclusion(), nullptr);
    EXPECT_LT(f.Children(), before);
  });
}

// Each channel's local tone mapping is the real filter on its own task:
// bound to the algorithm control's "AlgoOutLTM" with its "ltmPool" and its
// output "ltmOut" to the frame history; after the host's set-up and start a
// statistics descriptor gives one pool buffer towards the frame history (which
// keeps the newest); malformed commands are refused; the channel's stop stops
// it and its tear-down deletes it with every buffer home.
TEST(CameraImageFlow, EachChannelsLocalToneMappingIsTheRealFilter) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    CLTMWendo* ltm = flow->Channel(0)->hLTM;
    ASSERT_NE(ltm, nullptr);
    EXPECT_STREQ(ltm->Name(), "FlowLTM00");
    EXPECT_TRUE(ltm->Spawned());
    EXPECT_EQ(ltm->InputPipe(0), nullptr);  // the statistics filter's entry 4 is empty
    EXPECT_EQ(PipeName(ltm->InputPipe(1)), "FlowAlgoOutLTM00");
    EXPECT_EQ(PipeName(ltm->OutputPipe(0)), "FlowltmOut00");
    CBufferPool* const pool = flow->PoolEntry(0, FILTER_LTM, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ltm->Pool(0), pool);
    EXPECT_EQ(PoolName(pool), "FlowLTM0000ltmPool");
    int const free = pool->BufferInPoolGet();
    // Malformed commands: refused, nothing changed.
    unsigned int strength = 0;
    EXPECT_EQ(ltm->FilterStrengthSet(77, true), 0u);
    uint8_t const now[8] = {1};
    struct {
      char const* what;
      unsigned int got;
    } const refused[] = {{"frequency", ltm->ProcessFreqSet(2, true)},
                         {"past the last", ltm->CmdPostAF(kLTMCmdLast + 1, now, sizeof now, -1)},
                         {"no arguments", ltm->CmdPostAF(kLTMCmdModeSet, nullptr, 0, -1)}};
    for (auto const& r : refused) EXPECT_EQ(r.got, kAFRefused) << r.what;
    EXPECT_EQ(ltm->FilterStrengthGet(&strength), 0u);
    EXPECT_EQ(strength, 77u);
    flow->Start();
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    // The host's set-up and LTM_START, then one descriptor with its frame's
    // metadata (no statistics areas: the frame runs on neutral curves).
    ASSERT_EQ(ltm->InitParamsSet(1920, 1080, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(ltm->Start(), 0u);
    uint32_t const sizes[2] = {sizeof(sLTMStatsDescriptor), sizeof(sMetaData)}, align = 64, stride = 0;
    CBufferPoolStatic desc("ltmDesc", nullptr, 1, 1, &sizes[0], &align, &stride);
    CBufferPoolStatic meta("ltmMeta", nullptr, 1, 1, &sizes[1], &align, &stride);
    CBuffer* d = Cleared(desc);
    CBuffer* m = Cleared(meta);
    ASSERT_TRUE(d && m);
    MetaDataOf(m)->capture.frameNumber = 5;
    PostBuffers(flow->PipeEntry(0, FILTER_ALGOCONTROL, 0), {d, m});
    EXPECT_EQ(ltm->NoBuffer(), 0u);
    EXPECT_EQ(pool->BufferInPoolGet(), free - 1);
    EXPECT_EQ(desc.BufferInPoolGet(), 1);
    EXPECT_EQ(meta.BufferInPoolGet(), 1);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_TRUE(ltm->IsStopped());
    flow->Stop();
    flow->Unbind(0);
    EXPECT_EQ(PipeName(ltm->InputPipe(1)), "-");
    EXPECT_EQ(ltm->Pool(0), nullptr);
    EXPECT_EQ(pool->BufferInPoolGet(), free);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
    EXPECT_EQ(flow->Channel(0)->hLTM, nullptr);
  });
}

// The keypoint filter is the real one: "Key" for four channels on its own
// task, bound per channel to "Algo2KEY", "Key2Algo" and "keyPool", started
// and stopped with the graph and the channel; a detector output gives one
// settings buffer towards the algorithm control and its buffers go home;
// properties of a channel past the filter's are refused.
TEST(CameraImageFlow, TheKeypointFilterIsTheRealOne) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    CKeypointWendo* key = flow->KeypointFilter();
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->Name(), "FlowKey");
    EXPECT_TRUE(key->Spawned());
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    unsigned long const in = key->InputIndexGet(0, 0, 0);
    EXPECT_EQ(PipeName(key->InputPipe(in)), "FlowAlgo2KEY00");
    EXPECT_EQ(PipeName(key->OutputPipe(0)), "FlowKey2Algo00");
    CBufferPool* const pool = flow->PoolEntry(0, FILTER_KEY, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(key->Pool(0), pool);
    int const free = pool->BufferInPoolGet();
    uint32_t value = 0;
    EXPECT_EQ(key->PropertyWrite(0, kKeyPropMagLow, 150), 0u);
    EXPECT_EQ(key->PropertyRead(0, kKeyPropMagLow, &value), 0u);
    EXPECT_EQ(value, 150u);
    EXPECT_EQ(key->PropertyWrite(4, kKeyPropMagLow, 1), 0xFFFFFFFFu);
    EXPECT_EQ(key->PropertyRead(4, kKeyPropMagLow, &value), 0xFFFFFFFFu);
    EXPECT_EQ(value, 150u);
    flow->Start();
    EXPECT_FALSE(key->IsStopped());
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    EXPECT_TRUE(key->ChannelIsStarted(0));
    uint32_t const sizes[2] = {sizeof(sMetaData), sizeof(sVisionKeypointOutput) + 64}, align = 64,
                   stride = 0;
    CBufferPoolStatic meta("keyMeta", nullptr, 1, 1, &sizes[0], &align, &stride);
    CBufferPoolStatic det("keyDet", nullptr, 1, 1, &sizes[1], &align, &stride);
    CBuffer* m = Cleared(meta);
    CBuffer* d = Cleared(det);
    ASSERT_TRUE(m && d);
    uint64_t const before = flow->AlgoControl()->MessagesIn();
    PostBuffers(flow->PipeEntry(0, FILTER_ALGOCONTROL, 17), {nullptr, m, nullptr, d});
    EXPECT_EQ(flow->AlgoControl()->MessagesIn(), before + 1);
    EXPECT_EQ(meta.BufferInPoolGet(), 1);
    EXPECT_EQ(det.BufferInPoolGet(), 1);
    EXPECT_EQ(pool->BufferInPoolGet(), free);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_FALSE(key->ChannelIsStarted(0));
    flow->Stop();
    EXPECT_TRUE(key->IsStopped());
    flow->Unbind(0);
    EXPECT_EQ(key->InputPipe(in), nullptr);
    EXPECT_EQ(key->Pool(0), nullptr);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// Each channel's vision resize is the real filter on its own task: bound to
// the capture's "ICVisionRes", "VISRES" and its three pools, started with the
// channel and stopped with it (idle, the stop is acknowledged at once); its
// commands reach the filter's task and malformed ones are refused with
// nothing changed; deleted with the channel.
TEST(CameraImageFlow, EachChannelsVisionResizeIsTheRealFilter) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    CVisionResizeFilterWendo* vr = flow->ChannelWendo(0)->hVisionRes;
    ASSERT_NE(vr, nullptr);
    EXPECT_STREQ(vr->Name(), "FlowVisionRes00");
    EXPECT_TRUE(vr->Ready());
    EXPECT_EQ(PipeName(vr->InputPipe(0)), "FlowICVisionRes00");
    EXPECT_EQ(PipeName(vr->OutputPipe(0)), "FlowVISRES00");
    EXPECT_EQ(vr->OutputPipe(1), nullptr);
    for (unsigned long k = 0; k <= 2; ++k) EXPECT_EQ(vr->Pool(k), flow->PoolEntry(0, FILTER_VISRESIZE, k)) << k;
    EXPECT_NE(vr->Pool(0), nullptr);
    uint16_t size[2] = {320, 240};
    EXPECT_EQ(vr->Command(CVisionResize::kCmdOutputSize, size, sizeof size), 0u);
    EXPECT_EQ(vr->Logic().outWidth, 320);
    struct {
      char const* what;
      uint32_t code, length;
    } const refused[] = {{"short size", CVisionResize::kCmdOutputSize, 2},
                         {"short crop", CVisionResize::kCmdInputCrop, 8},
                         {"short property", CVisionResize::kCmdPropertyWrite, 4}};
    uint8_t record[16] = {};
    for (auto const& r : refused)
      EXPECT_EQ(vr->Command(r.code, record, r.length), CVisionResize::kRefused) << r.what;
    uint16_t zero[2] = {0, 240};
    EXPECT_EQ(vr->Command(CVisionResize::kCmdOutputSize, zero, sizeof zero), CVisionResize::kRefused);
    EXPECT_EQ(vr->Command(CVisionResize::kCmdOutputSize, nullptr, 4), 0xFFFFFFFFu);
    EXPECT_EQ(vr->Logic().outWidth, 320);
    EXPECT_EQ(vr->Logic().outHeight, 240);
    EXPECT_TRUE(vr->IsStopped());
    flow->Start();
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    EXPECT_FALSE(vr->IsStopped());
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_TRUE(vr->IsStopped());
    EXPECT_TRUE(vr->Logic().StopAcknowledged());
    flow->Stop();
    flow->Unbind(0);
    EXPECT_EQ(vr->InputPipe(0), nullptr);
    EXPECT_EQ(vr->Pool(0), nullptr);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
    EXPECT_EQ(flow->ChannelWendo(0)->hVisionRes, nullptr);
  });
}

// The AI camera is the real filter "ZERaz" on its own task: started and
// stopped with the graph and its channels, bound to the video flow's
// "VFlowPYROut" when the host switches a channel to it and parted when it
// switches back; its properties reach the channel's control block and those
// of a channel past the filter's or cut short change nothing; with no
// accelerator link a frame leaves at once with every buffer home.
TEST(CameraImageFlow, TheAICameraIsTheRealFilter) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    CAICamProcAnfd1* ai = flow->AICameraFilter();
    ASSERT_NE(ai, nullptr);
    EXPECT_STREQ(ai->Name(), "FlowZERaz");
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    unsigned long const in = ai->InputIndexGet(0, 0, 0);
    EXPECT_EQ(ai->InputPipe(in), nullptr);
    flow->Start();
    EXPECT_FALSE(ai->IsStopped());
    EXPECT_EQ(flow->ConfigAnfd(1, 0), 0);
    EXPECT_EQ(PipeName(ai->InputPipe(in)), "FlowVFlowPYROut00");
    EXPECT_EQ(ai->OutputPipe(0), nullptr);
    EXPECT_FALSE(ai->IsStopped());
    EXPECT_EQ(ai->PropertyWrite(0, 0x1B01, 2), 0u);
    ASSERT_NE(ai->Control(0), nullptr);
    EXPECT_EQ(ai->Control(0)->bypass, 1);
    EXPECT_EQ(ai->PropertyWrite(0, 0x1B01, 0), 0u);
    EXPECT_EQ(ai->PropertyWrite(4, 0x1B01, 2), 0u);
    sCIOObjectCmd cut{};
    CIOObject::CmdBuild(&cut, 1, 1, 12);
    uint64_t const zero = 0;
    uint32_t const words[1] = {1};
    std::memcpy(cut.msg.cmd.args, &zero, 8);
    std::memcpy(cut.msg.cmd.args + 8, words, 4);
    EXPECT_EQ(ai->Cmd(&cut, -1), 0u);
    EXPECT_EQ(ai->Control(0)->bypass, 0);
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    EXPECT_TRUE(ai->ChannelIsStarted(0));
    uint32_t const size = 4096, align = 64, stride = 0;
    CBufferPoolStatic frames("aiFrames", nullptr, 4, 1, &size, &align, &stride);
    PostBuffers(flow->PipeEntry(0, FILTER_VIDEOFLOW, 4),
                {frames.Get(0), frames.Get(0), frames.Get(0), frames.Get(0)});
    EXPECT_FALSE(ai->Ready());
    EXPECT_EQ(frames.BufferInPoolGet(), 4);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_FALSE(ai->ChannelIsStarted(0));
    EXPECT_EQ(flow->ConfigAnfd(0, 0), 0);
    EXPECT_EQ(ai->InputPipe(in), nullptr);
    flow->Stop();
    EXPECT_TRUE(ai->IsStopped());
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// The visual-inertial odometry is the real filter "Vio" on its own task:
// started and stopped with the graph and its channels; BindVio gives a
// context the video flow's "VFlowVIOOut", its "Vio2Sink" (the sink's VIO
// input c x 8 + 6) and the odometry pool, and the video flow's output 5 is
// bound only for an enabled context; the direct calls past the eight
// contexts or while streaming change nothing; with no lists a frame goes
// home at once.
TEST(CameraImageFlow, TheVisualInertialOdometryIsTheRealFilter) {
  RunBody([] {
    camera::testing::EngineUp engine;
    ASSERT_TRUE(engine.ok);
    Flow f;
    CImageFlowWendo* flow = f.flow;
    CVioFilterWendo* vio = flow->VioFilter();
    ASSERT_NE(vio, nullptr);
    EXPECT_STREQ(vio->Name(), "FlowVio");
    EXPECT_TRUE(vio->Ready());
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    unsigned long const in = vio->InputIndexGet(0, 0, 0);
    EXPECT_EQ(vio->InputPipe(in), nullptr);
    // Disabled: the filter's pins, but not the video flow's output.
    flow->BindVio(0);
    flow->BindVFlowOutputVio(0);
    EXPECT_EQ(PipeName(vio->InputPipe(in)), "FlowVFlowVIOOut00");
    EXPECT_EQ(PipeName(vio->OutputPipe(0)), "FlowVio2Sink00");
    EXPECT_EQ(vio->Pool(0), flow->PoolEntry(0, FILTER_VIO, 0));
    EXPECT_EQ(PipeName(flow->Sink()->InputPipe(6)), "FlowVio2Sink00");
    EXPECT_EQ(flow->VideoFlowGet()->OutputPipe(5), nullptr);
    // Enabled: the engine's resources taken, the flow's output bound.
    EXPECT_TRUE(vio->SetBlobSize(0, 256));
    EXPECT_TRUE(vio->SetEnable(0, 1));
    EXPECT_TRUE(vio->EngineReady());
    flow->BindVFlowOutputVio(0);
    EXPECT_EQ(PipeName(flow->VideoFlowGet()->OutputPipe(5)), "FlowVFlowVIOOut00");
    struct {
      char const* what;
      bool done;
    } const refused[] = {{"blob size past the contexts", vio->SetBlobSize(8, 64)},
                         {"reserve past the contexts", vio->SetReserveSize(9, 0, 0)},
                         {"enable past the contexts", vio->SetEnable(8, 1)},
                         {"blob size past 32 bits", vio->SetBlobSize(0, 0xFFFFFFF0u)}};
    for (auto const& r : refused) EXPECT_FALSE(r.done) << r.what;
    EXPECT_EQ(vio->Logic().Context(0)->blobSize, 256u);
    flow->Start();
    EXPECT_FALSE(vio->IsStopped());
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    EXPECT_TRUE(vio->ChannelIsStarted(0));
    EXPECT_FALSE(vio->SetEnable(0, 0));  // not while streaming
    EXPECT_TRUE(vio->ContextEnabled(0));
    uint32_t const size = 4096, align = 64, stride = 64;
    CBufferPoolStatic frames("vioFrames", nullptr, 2, 1, &size, &align, &stride);
    PostBuffers(vio->InputPipe(in), {frames.Get(0), frames.Get(0)});
    EXPECT_EQ(frames.BufferInPoolGet(), 2);
    EXPECT_EQ(vio->OperationsStarted(), 0u);
    // With the host's lists and a lent blob pool: one key-point pass on the
    // engine, the blob on "Vio2Sink" towards the sink.
    CBufferPoolStatic blobs("vioBlobs", nullptr, 2, 1, &size, &align, &stride);
    EXPECT_EQ(flow->BindDynamicBufferPool(0, 24, &blobs), 0);
    flow->BindVio(0);
    EXPECT_EQ(vio->Pool(0), &blobs);
    auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); };
    std::vector<uint8_t> ops(8 + CVioProcWendo::kOpRecord), actions(8 + 152 + 84 * 7);
    put32(ops, 0, 1);
    put32(ops, 4, 8);
    put32(ops, 8, 5);       // global operation 5
    put32(ops, 12, 7);      // a key-point operation
    put32(actions, 0, 1);
    put32(actions, 4, 8);
    put32(actions, 8 + 4, 5);
    put32(actions, 8 + 144, 2);
    uint16_t const image[4] = {64, 16, 64, 4}, out[4] = {16, 4, 16, 4};
    std::memcpy(actions.data() + 8 + 152 + 8, image, 8);
    std::memcpy(actions.data() + 8 + 152 + 84 + 8, out, 8);
    for (uint32_t type : {1u, 0u}) {
      std::vector<uint8_t> const& list = type ? ops : actions;
      uint8_t r[24] = {};
      uint32_t const n = static_cast<uint32_t>(list.size());
      uint64_t const data = reinterpret_cast<uintptr_t>(list.data());
      std::memcpy(r + 8, &type, 4);
      std::memcpy(r + 12, &n, 4);
      std::memcpy(r + 16, &data, 8);
      EXPECT_EQ(vio->Command(0, r, sizeof r), 0u) << type;
    }
    CPipe* toSink = flow->PipeEntry(0, FILTER_VIO, 0);
    ASSERT_NE(toSink, nullptr);
    uint64_t const posted = toSink->Posted();
    PostBuffers(vio->InputPipe(in), {frames.Get(0), frames.Get(0)}, 200);
    EXPECT_EQ(vio->OperationsStarted(), 1u);
    EXPECT_EQ(vio->TimeOuts(), 0u);
    EXPECT_EQ(toSink->Posted(), posted + 1);
    EXPECT_EQ(frames.BufferInPoolGet(), 2);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_FALSE(vio->ChannelIsStarted(0));
    flow->Stop();
    EXPECT_TRUE(vio->IsStopped());
    flow->UnbindVFlowOutputVio(0);
    EXPECT_EQ(flow->VideoFlowGet()->OutputPipe(5), nullptr);
    EXPECT_TRUE(vio->SetEnable(0, 0));
    EXPECT_FALSE(vio->EngineReady());
    flow->UnbindVio(0);
    EXPECT_EQ(vio->InputPipe(in), nullptr);
    EXPECT_EQ(flow->Sink()->InputPipe(6), nullptr);
    flow->BindDynamicBufferPool(0, 24, nullptr);
    EXPECT_EQ(blobs.BufferInPoolGet(), 2);  // the sink let the blob go with the channel
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// The real lens shading on the capture's side of the road: frames on
// "ICLSCOut" are let go until the host's calibration and a crop came; then
// each gives a shading record on "LSCOut" towards the capture (which has no
// task here: the pipe holds one record, and a record that finds it full
// goes back to the pool); nothing is lost when the channel goes down.
TEST(CameraImageFlow, FramesThroughTheRealLensShadingGiveRecordsTowardsTheCaptureAndLoseNone) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    flow->Start();
    flow->StreamingModeSet(0, 2, false, false);
    ASSERT_EQ(flow->ChannelStart(0, 2), 0);
    CLSC2* lsc = flow->LSCGet(0);
    ASSERT_NE(lsc, nullptr);
    CBufferPool* records = flow->PoolEntry(0, FILTER_LSC, 0);
    CPipe* in = flow->PipeEntry(0, FILTER_IC, 4);
    CPipe* out = flow->PipeEntry(0, FILTER_LSC, 0);
    ASSERT_EQ(PipeName(in), "FlowICLSCOut00");
    ASSERT_EQ(PipeName(out), "FlowLSCOut00");
    uint32_t const size = sizeof(sLSCFrameMeta), align = 64, stride = 0;
    CBufferPoolStatic meta("LSCMeta", nullptr, 2, 1, &size, &align, &stride);
    auto frame = [&] {
      CBuffer* m = meta.Get(0);
      ASSERT_TRUE(m);
      sLSCFrameMeta fm{};
      fm.brightness = 110, fm.gain[0] = fm.gain[1] = fm.gain[2] = 256, fm.adaptiveUpdate = 1;
      std::memcpy(m->Data(0), &fm, sizeof fm);
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 4);
      msg.ref.count = 1;
      msg.ref.buffers[0] = m;
      uint32_t const extra = 1;
      std::memcpy(msg.ref.extra, &extra, 4);
      ASSERT_EQ(in->Post(&msg, 0), 0u);
      m->Release(false, false);
      KS_delay(0, 5);
    };
    frame();
    EXPECT_EQ(records->BufferInPoolGet(), 7);
    EXPECT_EQ(meta.BufferInPoolGet(), 2);
    ASSERT_EQ(lsc->LensShadingEnableSet(true, true), 0u);
    frame();
    EXPECT_EQ(records->BufferInPoolGet(), 7);
    auto calib = lsctest::Calibration();
    ASSERT_EQ(lsc->LSParamsFullImageSet(calib.get(), lsctest::kLength), 0u);
    ASSERT_EQ(lsc->LSParamsCroppedImageSet(lsctest::DirectCrop(), true), 0u);
    KS_delay(0, 5);
    EXPECT_EQ(records->BufferInPoolGet(), 7);  // the crop's record, taken by the capture and given back
    frame();
    frame();
    EXPECT_EQ(lsc->SettingCounter(), 2u);  // a record made for each frame
    EXPECT_EQ(records->BufferInPoolGet(), 7);
    EXPECT_EQ(meta.BufferInPoolGet(), 2);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    flow->Stop();
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    EXPECT_EQ(meta.BufferInPoolGet(), 2);
    flow->DeInit(0);
  });
}

TEST(CameraImageFlow, FaceDetectionCountsChannelsAndKeepsTheMapWhileOneHasIt) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    constexpr uint32_t kFDMap = 0x46442D2D;
    f.Up(0);
    f.Up(1);
    EXPECT_EQ(flow->FDEnable(0, 1), 0u);
    EXPECT_EQ(flow->FDEnable(0, 1), 0u);  // once per channel
    EXPECT_EQ(Live(kFDMap), 1);
    EXPECT_EQ(CImageFlowWendo::FDMapPool()->BufferInPoolGet(), 5);
    flow->FDEnable(1, 1);
    EXPECT_EQ(Live(kFDMap), 1);
    flow->FDDisable(0, 1);
    EXPECT_EQ(Live(kFDMap), 1);  // channel 1 still detects
    flow->FDDisable(1, 1);
    EXPECT_EQ(Live(kFDMap), 0);
    flow->FDDisable(1, 1);  // not enabled: nothing
    // The AI camera forbids classic detection on its channel.
    flow->ConfigAnfd(1, 0);
    flow->FDEnable(0, 1);
    EXPECT_EQ(Live(kFDMap), 0);
    flow->ConfigAnfd(0, 0);
    flow->FDEnable(0, 1);
    EXPECT_EQ(Live(kFDMap), 1);
    flow->FDDisable(0, 1);
    // Depth outputs on bit 1, parted again without touching the networks.
    flow->FDEnable(0, 2);
    flow->FDDisable(0, 2);
    // The depth outputs' binding enabled the face filter (0x1808), which
    // finds no accelerator link and stays as it was.
    ASSERT_NE(flow->FaceFilter(), nullptr);
    EXPECT_FALSE(flow->FaceFilter()->Initialised());
    for (unsigned long c : {0ul, 1ul}) {
      flow->ChannelTearDown(c);
      flow->DeInit(c);
    }
  });
}

TEST(CameraImageFlow, StartMovesAFrameToTheSinkAndStopGivesEverythingBack) {
  RunBody([] {
    yomble::testing::CaptureLogger();
    camera::testing::EngineUp engine;
    ASSERT_TRUE(engine.ok);
    Flow f;
    CImageFlowWendo* flow = f.flow;
    Recorder& rec = Recorder::Instance();
    for (unsigned long c = 0; c < 4; ++c) Capture::configs[c][0].fpcBufferSize = 2048;
    Capture::frameTime[0] = 500000;
    f.Up(0);
    // The host's metadata and preview pools, as the controller lends them.
    uint32_t const meta = 512, preview = 1024, align = 64, stride = 0;
    CBufferPoolStatic bpMeta("BPMeta0", nullptr, 2, 1, &meta, &align, &stride);
    CBufferPoolStatic bpPreview("Preview0", nullptr, 2, 1, &preview, &align, &stride);
    flow->BindDynamicBufferPool(0, 0, &bpMeta);
    flow->BindDynamicBufferPool(0, 1, &bpPreview);
    flow->Bind(0);
    flow->Start();
    for (int cycle = 0; cycle < 2; ++cycle) {
      int const children = f.Children();
      size_t const heap = heap_space_allocated();
      rec.Reset();
          flow->StreamingModeSet(0, 2, false, false);
      EXPECT_EQ(flow->ChannelStart(0, 2), 0);
      EXPECT_EQ(flow->ChannelStart(0, 2), 0);  // streaming already: nothing more
      EXPECT_EQ(rec.Count("CICBase::StreamingModeSet"), 1u);
      std::vector<std::string> const calls = rec.Calls();
      EXPECT_NE(std::find(calls.begin(), calls.end(), "CICBase::StreamingModeSet(0, 4, true)"), calls.end());
      EXPECT_NE(std::find(calls.begin(), calls.end(), "CICBase::RegisterBankOpModeSet(0, 1)"), calls.end());
      EXPECT_EQ(Live(kSTAT), 1);
      EXPECT_EQ(flow->PoolEntry(0, FILTER_FESTAT, 0)->BufferInPoolGet(), 10);
      EXPECT_EQ(Live(kFPC), 1);
      EXPECT_EQ(flow->FPCCommonPool()->PlaneSize(0), 2048u);
      // The frame went capture -> the frame history (on its own task) ->
      // the algorithm control (on its task: the frame's request, the flow's
      // set-up and start) -> the video flow (on its task: the frame's engine
      // job on the ISP model, with a preview buffer as its scaler output) ->
      // the sink, the flow's algorithm data back to the algorithm control,
      // and both host buffers are back in their pools.
      EXPECT_EQ(Capture::framesSent[0], static_cast<uint64_t>(cycle + 1));
      EXPECT_EQ(flow->AlgoControl()->Descr(0)->bufRecvd, 1u);
      EXPECT_EQ(flow->Sink()->FramesIn(), static_cast<uint64_t>(cycle + 1));
      EXPECT_EQ(bpMeta.BufferInPoolGet(), 2);
      EXPECT_EQ(bpPreview.BufferInPoolGet(), 2);
      // The channel's statistics filter streams with it (no statistics
      // frame came: the capture's fake sends none on its statistics pin).
      EXPECT_EQ(flow->FEStatGet(0)->State(), CFEStatWendo::kReady);
      EXPECT_EQ(flow->FEStatGet(1)->State(), CFEStatWendo::kReset);  // never started
      EXPECT_EQ(flow->ChannelStop(0), 0);
      EXPECT_EQ(flow->FEStatGet(0)->State(), CFEStatWendo::kIdle);
      EXPECT_EQ(flow->ChannelStop(0), 0);  // stopped already
      EXPECT_NE(std::find(rec.Calls().begin(), rec.Calls().end(), "CICBase::CaptureStop(0, 2000)"), rec.Calls().end());
      EXPECT_EQ(Live(kSTAT), 0);
      EXPECT_EQ(Live(kFPC), 0);
      EXPECT_EQ(f.Children(), children);
      // The first stream lays out the logical DMA channels of the channel's
      // engine client, which stay with the client until the channel's
      // DeInit; a second stream leaks nothing.
      if (cycle > 0) {
        EXPECT_EQ(heap_space_allocated(), heap) << cycle;
      }
    }
    flow->Stop();
    flow->Unbind(0);
    flow->BindDynamicBufferPool(0, 0, nullptr);
    flow->BindDynamicBufferPool(0, 1, nullptr);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

using yomble::testing::HeapFilledTo;

TEST(CameraImageFlow, ASetUpTheHeapCannotSupplyFailsWholeAndLeavesNothingBehind) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    flow->Init(0);
    flow->WaitHardware(0);
    flow->BindICMotionCapture(0);
    int const children = f.Children();
    size_t const before = heap_space_allocated();
    ASSERT_EQ(flow->ChannelSetup(0, 3), 0);
    size_t const need = heap_space_allocated() - before;
    flow->ChannelTearDown(0);
    ASSERT_EQ(heap_space_allocated(), before);
    // Short from the first entry array on, midway, and near the end.
    for (size_t left : {size_t{0}, size_t{256}, need / 4, need / 2, need - need / 16}) {
      std::vector<void*> blocks = HeapFilledTo(left);
      EXPECT_EQ(flow->ChannelSetup(0, 3), -1) << left;
      EXPECT_EQ(flow->PoolEntry(0, FILTER_IC, 4), nullptr) << left;
      EXPECT_EQ(flow->PipeEntry(0, FILTER_IC, 0), nullptr) << left;
      for (void* b : blocks) _yombleFree(b);
      EXPECT_EQ(heap_space_allocated(), before) << left;
      EXPECT_EQ(f.Children(), children) << left;
    }
    // With room again the channel sets up as before.
    EXPECT_EQ(flow->ChannelSetup(0, 3), 0);
    EXPECT_NE(flow->PoolEntry(0, FILTER_IC, 4), nullptr);
    flow->ChannelTearDown(0);
    EXPECT_EQ(heap_space_allocated(), before);
    flow->DeInit(0);
  });
}

// The capture's stand-in streams the dummy sensor's frames on the kernel's
// clock: each reaches the sink through the real frame history, and a stop
// in the middle of a frame delivers that frame and leaves every host
// buffer in its pool.
TEST(CameraImageFlow, AStreamStoppedInTheMiddleOfAFrameDeliversItAndLosesNoBuffer) {
  RunBody([] {
    yomble::testing::CaptureLogger();
    camera::testing::EngineUp engine;
    ASSERT_TRUE(engine.ok);
    Flow f;
    CImageFlowWendo* flow = f.flow;
    Capture::stream = true;
    Capture::streamConfig = 2;  // 33 ms frames: starts at 5, 38, 71 ms, each 30 ms long
    f.Up(0);
    uint32_t const meta = 20480, preview = 1024, align = 64, stride = 0;
    CBufferPoolStatic bpMeta("BPMeta0", nullptr, 4, 1, &meta, &align, &stride);
    CBufferPoolStatic bpPreview("Preview0", nullptr, 4, 1, &preview, &align, &stride);
    flow->BindDynamicBufferPool(0, 0, &bpMeta);
    flow->BindDynamicBufferPool(0, 1, &bpPreview);
    flow->Bind(0);
    flow->Start();
    flow->StreamingModeSet(0, 2, false, false);
    EXPECT_EQ(flow->ChannelStart(0, 2), 0);
    EXPECT_TRUE(Capture::Streaming(0));
    KS_delay(0, 85);  // 14 ms into the third frame
    EXPECT_EQ(Capture::framesSent[0], 2u);
    EXPECT_EQ(flow->Sink()->FramesIn(), 2u);
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_FALSE(Capture::Streaming(0));
    EXPECT_EQ(Capture::framesSent[0], 3u);  // the frame the stop closed
    EXPECT_EQ(Capture::framesSkipped[0], 0u);
    EXPECT_EQ(flow->Sink()->FramesIn(), 3u);
    EXPECT_EQ(bpMeta.BufferInPoolGet(), 4);
    EXPECT_EQ(bpPreview.BufferInPoolGet(), 4);
    // The frames carried the capture's host metadata: each its number and
    // the dummy sensor's id in its main section.
    std::vector<uint32_t> frames;
    CBuffer* held[4] = {};
    for (CBuffer*& b : held) {
      b = bpMeta.Get(0);
      ASSERT_NE(b, nullptr);
      auto const* h = static_cast<uint8_t const*>(b->Data(0));
      uint16_t version = 0;
      uint32_t frame = 0, s0 = 0, sensor = 0;
      std::memcpy(&version, h, 2);
      std::memcpy(&frame, h + 12, 4);
      std::memcpy(&s0, h + 20, 4);
      if (version != 0x0A03) continue;
      if (s0 && s0 + 4 <= 20480) std::memcpy(&sensor, h + s0, 4);
      EXPECT_EQ(sensor, 0xBEEFu);
      frames.push_back(frame);
    }
    for (CBuffer* b : held) b->Release(false, false);
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, (std::vector<uint32_t>{0, 1, 2}));
    Capture::stream = false;
    flow->Stop();
    flow->Unbind(0);
    flow->BindDynamicBufferPool(0, 0, nullptr);
    flow->BindDynamicBufferPool(0, 1, nullptr);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// Two channels stream at once; the first stops in the middle of a frame
// while the second goes on, then the second stops: each channel's frames
// carry its own channel, and every host buffer of both is back.
TEST(CameraImageFlow, TwoChannelsStreamAtOnceAndEachStopLosesNoBuffer) {
  RunBody([] {
    yomble::testing::CaptureLogger();
    camera::testing::EngineUp engine;
    ASSERT_TRUE(engine.ok);
    Flow f;
    CImageFlowWendo* flow = f.flow;
    Capture::stream = true;
    Capture::streamConfig = 2;
    uint32_t const meta = 20480, preview = 1024, align = 64, stride = 0;
    CBufferPoolStatic bpMeta0("BPMeta0", nullptr, 4, 1, &meta, &align, &stride);
    CBufferPoolStatic bpPreview0("Preview0", nullptr, 4, 1, &preview, &align, &stride);
    CBufferPoolStatic bpMeta1("BPMeta1", nullptr, 4, 1, &meta, &align, &stride);
    CBufferPoolStatic bpPreview1("Preview1", nullptr, 4, 1, &preview, &align, &stride);
    CBufferPoolStatic* const metas[2] = {&bpMeta0, &bpMeta1};
    CBufferPoolStatic* const previews[2] = {&bpPreview0, &bpPreview1};
    for (unsigned long c = 0; c < 2; ++c) {
      f.Up(c);
      flow->BindDynamicBufferPool(c, 0, metas[c]);
      flow->BindDynamicBufferPool(c, 1, previews[c]);
      flow->Bind(c);
    }
    flow->Start();
    for (unsigned long c = 0; c < 2; ++c) {
      flow->StreamingModeSet(c, 2, false, false);
      EXPECT_EQ(flow->ChannelStart(c, 2), 0);
    }
    KS_delay(0, 85);  // both 14 ms into their third frame
    EXPECT_EQ(flow->ChannelStop(0), 0);
    EXPECT_EQ(Capture::framesSent[0], 3u);
    KS_delay(0, 66);  // channel 1 goes on: two frames more
    EXPECT_TRUE(Capture::Streaming(1));
    EXPECT_EQ(flow->ChannelStop(1), 0);
    EXPECT_GE(Capture::framesSent[1], 5u);
    EXPECT_EQ(Capture::framesSent[0], 3u);
    for (unsigned long c = 0; c < 2; ++c) {
      EXPECT_EQ(metas[c]->BufferInPoolGet(), 4) << c;
      EXPECT_EQ(previews[c]->BufferInPoolGet(), 4) << c;
      CBuffer* held[4] = {};
      int filled = 0;
      for (CBuffer*& b : held) {
        b = metas[c]->Get(0);
        ASSERT_NE(b, nullptr);
        auto const* h = static_cast<uint8_t const*>(b->Data(0));
        uint16_t version = 0, channel = 0xFFFF;
        uint32_t s0 = 0;
        std::memcpy(&version, h, 2);
        std::memcpy(&s0, h + 20, 4);
        if (version != 0x0A03 || !s0 || s0 + 460 > meta) continue;
        std::memcpy(&channel, h + s0 + 458, 2);
        EXPECT_EQ(channel, c);
        ++filled;
      }
      for (CBuffer* b : held) b->Release(false, false);
      // Every buffer a frame took carried one of its channel's.
      EXPECT_EQ(filled, std::min<int>(static_cast<int>(Capture::framesSent[c]), 4)) << c;
    }
    EXPECT_EQ(Capture::framesSkipped[0] + Capture::framesSkipped[1], 0u);
    Capture::stream = false;
    flow->Stop();
    for (unsigned long c = 0; c < 2; ++c) {
      flow->Unbind(c);
      flow->BindDynamicBufferPool(c, 0, nullptr);
      flow->BindDynamicBufferPool(c, 1, nullptr);
    }
    flow->ChannelTearDown(1);
    flow->ChannelTearDown(0);
    flow->DeInit(1);
    flow->DeInit(0);
  });
}

// The common pools and the shared filters go only after the channels that
// name them: a tear-down of the graph with a channel still set up takes
// that channel down first, and the graph can be set up again.
TEST(CameraImageFlow, AGraphTearDownTakesItsSetUpChannelsDownFirst) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    f.Up(2);
    flow->Bind(0);
    flow->Bind(2);
    flow->ChannelStart(2, 2);
    EXPECT_EQ(flow->TearDown(), 0);
    EXPECT_EQ(CImageFlow::ChannelSetupCount(), 0);
    EXPECT_EQ(flow->Channel(2)->streaming, 0);
    EXPECT_EQ(flow->PipeEntry(0, FILTER_IC, 0), nullptr);
    EXPECT_EQ(flow->FPCCommonPool(), nullptr);
    EXPECT_EQ(Live(kSTAT), 0);
    flow->DeleteProcessBackEnd();
    flow->CreateProcessBackEnd();
    flow->Setup();
    flow->SetupAE();
    flow->SetupAWB();
    f.Up(0);
    EXPECT_EQ(flow->Bind(0), 0);
    EXPECT_EQ(PipeName(flow->TimeMachine()->InputPipe(timemachine::kInFrame)), "FlowICOut00");
    // The graph's destructor takes what is left down as well.
  });
}

// The shared sets (pyramid, MBNR, tiles): made once for the channels that
// ask, a repeat only counts the channel, a set made for a smaller frame is
// made again only when the asking channel is its sole holder, a failed
// allocation stops the set and keeps what it has, and the last channel's
// stop gives them back.
TEST(CameraImageFlow, SharedBufferSetsFollowTheirHoldersAndTheirSizes) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    constexpr uint32_t kPYRY = 0x50595259, kPYRU = 0x50595255, kLOWB = 0x4C4F5742, kHIGB = 0x48494742,
                       kTILE = 0x54494C45;
    f.Up(0);
    f.Up(1);
    CBufferPool* pyrY = flow->CommonPool(WENDOBUFFPOOL_AUXSCL_PYR_Y);
    struct {
      uint32_t width, height, format, levels;
      uint32_t stride0, size0;
    } const pyramids[] = {
        {0, 0, 0, 2, 2112, 2112 * 1592},       // no size: 4224 x 3184
        {1920, 1079, 19, 1, 1280, 1280 * 544},  // height to 1088; 10-bit packed
        {1920, 1080, 18, 1, 1920, 1920 * 544},  // two bytes a sample; 1080 to 1088
    };
    for (auto const& c : pyramids) {
      flow->ReleaseAuxsclPYRBuffers();
      EXPECT_EQ(flow->RequestAuxsclPYRBuffers(0, c.width, c.height, false, c.levels, c.format, false), 0);
      EXPECT_EQ(flow->AuxSclPYRYOutputStrideGet(0), c.stride0) << c.width;
      EXPECT_EQ(pyrY->PlaneSize(0), c.size0) << c.width;
      EXPECT_EQ(Live(kPYRY), 5);
    }
    EXPECT_EQ(flow->RequestAuxsclPYRBuffers(1, 1920, 1080, true, 1, 18, false), 0);  // chroma now, luma kept
    EXPECT_EQ(Live(kPYRY), 5);
    EXPECT_EQ(Live(kPYRU), 5);
    // A larger frame while channel 1 also holds the set: refused.
    EXPECT_EQ(flow->RequestAuxsclPYRBuffers(0, 4000, 3000, false, 1, 18, false), -1);
    EXPECT_EQ(pyrY->PlaneSize(0), 1920u * 544);
    flow->ReleaseAuxsclPYRBuffers();
    EXPECT_EQ(Live(kPYRY) + Live(kPYRU), 0);
    // A failed allocation: -1, nothing configured, nothing kept.
    gRefuseTag = static_cast<int>(kPYRY);
    EXPECT_EQ(flow->RequestAuxsclPYRBuffers(0, 640, 480, false, 1, 0, false), -1);
    EXPECT_EQ(Live(kPYRY), 0);
    gRefuseTag = 0;

    // The algorithm control's configuration of 4224 x 3176, its sizes
    // halving rounded up: the low set its highest level of five (level 4,
    // 264 x 199), the high set levels 1 and 2; each luma plane with its
    // chroma plane of half the rows, lines rounded up to 64 bytes.
    gRefuseTag = static_cast<int>(kHIGB);
    EXPECT_EQ(flow->RequestMBNRBuffers(0, 0, 0), -1);
    EXPECT_EQ(Live(kLOWB), 3);  // the low set is kept
    EXPECT_EQ(Live(kHIGB), 0);
    gRefuseTag = 0;
    EXPECT_EQ(flow->RequestMBNRBuffers(0, 0, 0), 0);  // the high set now
    EXPECT_EQ(Live(kHIGB), 3);
    struct {
      unsigned long pool, plane;
      uint32_t pitch, rows;
    } const planes[] = {{WENDOBUFFPOOL_SBS_LOW, 0, 320, 199},   {WENDOBUFFPOOL_SBS_LOW, 1, 320, 99},
                        {WENDOBUFFPOOL_SBS_HIGH, 0, 2112, 1588}, {WENDOBUFFPOOL_SBS_HIGH, 1, 2112, 794},
                        {WENDOBUFFPOOL_SBS_HIGH, 2, 1088, 794},  {WENDOBUFFPOOL_SBS_HIGH, 3, 1088, 397}};
    for (auto const& q : planes) {
      EXPECT_EQ(flow->CommonPool(q.pool)->PlaneSize(q.plane), q.pitch * q.rows) << q.pool << " " << q.plane;
      EXPECT_EQ(flow->CommonPool(q.pool)->Stride(q.plane), q.pitch) << q.pool << " " << q.plane;
    }
    EXPECT_EQ(flow->RequestMBNRBuffers(1, 0, 0), 0);  // only counts channel 1
    EXPECT_EQ(Live(kLOWB), 3);

    EXPECT_EQ(flow->RequestClrBeTileBuffers(0, 1920, 1080, 0, 0), 0);
    EXPECT_EQ(Live(kTILE), 3);
    EXPECT_EQ(flow->RequestClrBeTileBuffers(1, 1920, 1080, 0, 0), 0);
    EXPECT_EQ(flow->RequestClrBeTileBuffers(1, 4224, 3176, 0, 0), -1);  // channel 0 holds the smaller set
    EXPECT_EQ(Live(kTILE), 3);

    // The sets stay while one holder streams, and go with the last stop.
    flow->Bind(0);
    flow->Bind(1);
    flow->ChannelStart(0, 2);
    flow->ChannelStart(1, 2);
    flow->RequestMBNRBuffers(0, 0, 0);
    flow->RequestClrBeTileBuffers(0, 1920, 1080, 0, 0);
    flow->ChannelStop(0);
    EXPECT_EQ(Live(kLOWB), 3);
    EXPECT_EQ(Live(kTILE), 3);
    flow->ChannelStop(1);
    EXPECT_EQ(Live(kLOWB) + Live(kHIGB) + Live(kTILE), 0);
    for (unsigned long c : {0ul, 1ul}) {
      flow->Unbind(c);
      flow->ChannelTearDown(c);
      flow->DeInit(c);
    }
  });
}

// Without the algorithm control's multi-scale configuration nothing sizes
// the MBNR buffers: the request is refused and no buffer is made (the
// channel's bit is set all the same, so its stop releases the sets).
TEST(CameraImageFlow, WithoutAMultiScaleConfigurationNoMBNRBufferIsMade) {
  RunBody([] {
    Flow f;
    constexpr uint32_t kLOWB = 0x4C4F5742, kHIGB = 0x48494742;
    f.flow->DeleteProcessBackEnd();
    ASSERT_EQ(f.flow->AlgoControl(), nullptr);
    EXPECT_EQ(f.flow->RequestMBNRBuffers(0, 0, 0), -1);
    EXPECT_EQ(Live(kLOWB) + Live(kHIGB), 0);
    EXPECT_EQ(f.flow->CommonPool(WENDOBUFFPOOL_SBS_LOW)->BufferInPoolGet(), 0);
    f.flow->CreateProcessBackEnd();
  });
}

// A channel's own buffers: the local raw outputs (the channel's pools or
// the common ones), the CTF frames, the thumbnails and hue maps, the depth
// engine's frames.
TEST(CameraImageFlow, AChannelsOwnBuffersAreSizedAndGivenBack) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    constexpr uint32_t kSRAW = 0x53524157, kLRAW = 0x4C524157, kTFRE = 0x54465245, kHRTN = 0x4852544E,
                       kHRHM = 0x4852484D, kPDE = 0x00504445;
    f.Up(0);
    f.Up(1);
    CImageCaptureWendo* ic = flow->ICGet(0);
    struct {
      uint32_t stride, width, height, count;
      bool compressed, still;
      uint32_t planeSize;
      int live;
    } const raws[] = {
        {6000, 4224, 100, 4, false, false, 600000, 4},
        {6000, 4224, 100, 4, true, false, 256 * 100 + 600000, 4},  // header pitch 256
        {6000, 4224, 100, 9, false, true, 600000, 6},             // at most 6 still buffers
    };
    for (auto const& c : raws) {
      flow->ImageCaptureLocalRawOutDisable(0);
      flow->ImageCaptureLocalRawOutEnable(0, c.stride, c.width, c.height, c.count, c.compressed, c.still);
      CBufferPool* pool = ic->PoolAt(0, 0, c.still ? 3 : 1);
      ASSERT_NE(pool, nullptr);
      EXPECT_EQ(pool->PlaneSize(0), c.planeSize);
      EXPECT_EQ(Live(kSRAW), c.live);
      EXPECT_EQ(pool->BufferInPoolGet(), c.live);
    }
    flow->ImageCaptureLocalRawOutDisable(0);
    EXPECT_EQ(Live(kSRAW), 0);
    // Sized by the frame: 4160 pixels of 14 bits, 2 bytes each, a line of
    // 8320 bytes (8384 at 4190 pixels, rounded up to 64 bytes); as many
    // buffers as asked while the memory gives them, down to the least
    // asked. Fewer, no size, a buffer past 4 GiB: refused, none kept.
    struct {
      char const* what;
      uint32_t width, height, format, packing, count, least;
      int left, status;
      uint32_t stride;
      int live;
    } const sized[] = {
        {"the whole count", 4160, 4, 3, 1, 4, 2, 100, 0, 8320, 4},
        {"lines rounded up", 4190, 4, 3, 1, 4, 2, 100, 0, 8384, 4},
        {"the least given", 4160, 4, 3, 1, 8, 2, 2, 0, 8320, 2},
        {"fewer than the least", 4160, 4, 3, 1, 8, 2, 1, -1, 0, 0},
        {"none given", 4160, 4, 3, 1, 8, 2, 0, -1, 0, 0},
        {"no width", 0, 4, 3, 1, 4, 2, 100, -1, 0, 0},
        {"no height", 4160, 0, 3, 1, 4, 2, 100, -1, 0, 0},
        {"a format of no bits", 4160, 4, 9, 1, 4, 2, 100, -1, 0, 0},
        {"past 4 GiB", 65535, 65535, 3, 1, 4, 2, 100, -1, 0, 0},
        {"the least past the count", 4160, 4, 3, 1, 2, 3, 100, -1, 0, 0},
    };
    CImageFlow::rawAlloc = RawAlloc;
    CImageFlow::rawRelease = Release;
    for (auto const& c : sized) {
      gRawLeft = 100;
      ASSERT_EQ(flow->ImageCaptureLocalRawOutSize(0, 64, 4, 3, 1, 2, 2), 0) << c.what;
      flow->ImageCaptureLocalRawOutDisable(0);
      gRawLeft = c.left;
      EXPECT_EQ(flow->ImageCaptureLocalRawOutSize(0, c.width, c.height, c.format, c.packing, c.count, c.least), c.status)
          << c.what;
      CBufferPool* pool = ic->PoolAt(0, 0, 1);
      ASSERT_NE(pool, nullptr);
      EXPECT_EQ(Live(kSRAW), c.live) << c.what;
      EXPECT_EQ(pool->BufferInPoolGet(), c.live) << c.what;
      if (c.status == 0) {
        EXPECT_EQ(pool->Stride(0), c.stride) << c.what;
        EXPECT_EQ(pool->PlaneSize(0), c.stride * c.height) << c.what;
      }
    }
    EXPECT_EQ(flow->ImageCaptureLocalRawOutSize(9, 4160, 4, 3, 1, 4, 2), -1);  // no such channel
    // The controller's own ask: as many of the count as the memory gives
    // (within what a channel's pool holds); refused when it gives none.
    struct {
      char const* what;
      uint32_t count;
      bool still;
      int left, status, live;
    } const asked[] = {
        {"the whole count", 6, false, 100, 0, 6},
        {"two of six", 6, false, 2, 0, 2},
        {"one of six", 6, false, 1, 0, 1},
        {"none given", 6, false, 0, -1, 0},
        {"more than a channel holds: its 16", 20, false, 100, 0, 16},
        {"more still ones than held: their 6", 9, true, 100, 0, 6},
        {"no still one given", 4, true, 0, -1, 0},
    };
    for (auto const& c : asked) {
      flow->ImageCaptureLocalRawOutDisable(0);
      gRawLeft = c.left;
      EXPECT_EQ(flow->ImageCaptureLocalRawOutEnable(0, 8320, 4160, 4, c.count, false, c.still), c.status) << c.what;
      CBufferPool* pool = ic->PoolAt(0, 0, c.still ? 3 : 1);
      ASSERT_NE(pool, nullptr);
      EXPECT_EQ(Live(kSRAW), c.live) << c.what;
      EXPECT_EQ(pool->BufferInPoolGet(), c.live) << c.what;
    }
    EXPECT_EQ(flow->ImageCaptureLocalRawOutEnable(9, 8320, 4160, 4, 4, false, false), -1);  // no such channel
    flow->ImageCaptureLocalRawOutDisable(0);
    EXPECT_EQ(Live(kSRAW), 0);
    CImageFlow::rawAlloc = nullptr;
    CImageFlow::rawRelease = nullptr;
    // The common raw pools: channel 1 finds channel 0's buffers; a stop of
    // channel 0 while channel 1 streams keeps them.
    flow->LocalRawPoolSelect(0, 0);
    flow->LocalRawPoolSelect(1, 0);
    flow->ImageCaptureLocalRawOutEnable(0, 4096, 2048, 64, 3, false, false);
    flow->ImageCaptureLocalRawOutEnable(1, 4096, 2048, 32, 3, false, false);
    EXPECT_EQ(Live(kLRAW), 3);
    EXPECT_EQ(ic->PoolAt(0, 0, 1), flow->ICGet(1)->PoolAt(1, 0, 1));
    flow->Bind(1);
    flow->ChannelStart(1, 2);
    flow->ImageCaptureLocalRawOutDisable(0);
    EXPECT_EQ(Live(kLRAW), 3);
    flow->ChannelStop(1);
    flow->ImageCaptureLocalRawOutDisable(0);
    EXPECT_EQ(Live(kLRAW), 0);

    // Two CTF frames; a second request frees the first pair.
    EXPECT_NE(flow->CTFBufferMalloc(0, 4096, 128), nullptr);
    EXPECT_NE(flow->CTFBufferMalloc(0, 8192, 128), nullptr);
    EXPECT_EQ(Live(kTFRE), 2);
    EXPECT_EQ(flow->PoolEntry(0, FILTER_VIDEOFLOW, 12)->PlaneSize(1), 8192u);
    EXPECT_EQ(flow->CTFBufferFree(0), 0);
    EXPECT_EQ(Live(kTFRE), 0);

    // Thumbnails and hue maps: n thumbnails, at least 8 hue maps; the
    // host's count clipped to what the pools hold.
    struct {
      uint32_t count;
      unsigned long thumbs, hues;
    } const sifr[] = {{4, 4, 8}, {12, 12, 12}, {100, 16, 16}};
    for (auto const& c : sifr) {
      flow->ThumbnailBufCountSet(0, c.count);
      flow->AllocateBufForSifr(0, 640, 480);
      EXPECT_EQ(flow->PoolEntry(0, FILTER_IC, 8)->BufferInPoolGet(), static_cast<int>(c.thumbs)) << c.count;
      EXPECT_EQ(flow->PoolEntry(0, FILTER_TIMEMACHINE, 2)->BufferInPoolGet(), static_cast<int>(c.hues)) << c.count;
      EXPECT_EQ(Live(kHRTN), 1);
      EXPECT_EQ(Live(kHRHM), 1);
    }
    flow->ReleaseBufForSifr(0);
    EXPECT_EQ(Live(kHRTN) + Live(kHRHM), 0);

    // The depth engine's 16 frames of board 0: 832 x 512.
    flow->AllocatePDEBuffers();
    flow->AllocatePDEBuffers();
    EXPECT_EQ(Live(kPDE), 1);
    EXPECT_EQ(flow->CommonPool(WENDOBUFFPOOL_PDE)->BufferInPoolGet(), 16);
    EXPECT_EQ(flow->CommonPool(WENDOBUFFPOOL_PDE)->PlaneSize(0), 832u * 512);
    EXPECT_EQ(flow->PreviewOutputStrideGet(0, 1), 0u);  // no host pool: 0

    // Flow connections: type 2 feeds channel 0's AWB from channel 1's
    // statistics, the restore gives each its own; an unknown type nothing.
    flow->Bind(0);
    flow->MakeFlowConnection(0, 2, false, false);
    EXPECT_EQ(PipeName(flow->AWBGet(0)->InputPipe(flow->AWBGet(0)->InputIndexGet(0, 0, 1))), "FlowStat2AWB01");
    EXPECT_EQ(PipeName(flow->AWBGet(1)->InputPipe(flow->AWBGet(1)->InputIndexGet(1, 0, 0))), "-");
    flow->RestoreDefautFlowConnection(0, 2);
    EXPECT_EQ(PipeName(flow->AWBGet(0)->InputPipe(flow->AWBGet(0)->InputIndexGet(0, 0, 1))), "-");
    EXPECT_EQ(PipeName(flow->AWBGet(1)->InputPipe(flow->AWBGet(1)->InputIndexGet(1, 0, 0))), "FlowStat2AWB01");
    EXPECT_EQ(flow->RestoreDefautFlowConnection(0, 9), 0u);
    flow->MakeFlowConnection(0, 0, true, false);  // statistics from the back end
    EXPECT_EQ(PipeName(flow->AEGet(0)->InputPipe(flow->AEGet(0)->InputIndexGet(0, 0, 0))), "FlowAlgo2AE00");
    EXPECT_EQ(PoolName(flow->VideoFlowGet()->Pool(13)), "FlowFEStat0000FEStatsAll");
    uint8_t status[CImageFlowWendo::kSessionStatusSize + 4];
    std::memset(status, 0xAA, sizeof status);
    flow->MultiCamSesionStatusGet(status);
    EXPECT_EQ(status[179], 0);
    EXPECT_EQ(status[180], 0xAA);  // nothing past the record
    for (unsigned long c : {0ul, 1ul}) {
      flow->Unbind(c);
      flow->ChannelTearDown(c);
      flow->DeInit(c);
    }
    flow->TearDown();
    EXPECT_EQ(Live(kPDE), 0);
    flow->Setup();
  });
}

// The common thumbnails and hue maps (channels with the common
// high-resolution buffers): each block is made again for a frame that needs
// more than it holds while no other channel streams on it, and kept (the
// channel's request not bound) while one does. A width of 660 after 648
// needs no larger thumbnail (1344-byte lines both) but larger hue maps
// (7936-byte lines, 7808 before); 672 needs larger hue maps again.
TEST(CameraImageFlow, TheCommonHueMapsAreMadeAgainForALargerFrameUnlessAnotherChannelStreams) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    constexpr uint32_t kHRTN = 0x4852544E, kHRHM = 0x4852484D;
    f.Up(0);
    f.Up(1);
    flow->EnableCommonHRBuffer(0, true);
    flow->EnableCommonHRBuffer(1, true);
    flow->ThumbnailBufCountSet(0, 4);
    CBufferPool* thumbs = flow->CommonPool(BUFFPOOL_THUMBNAIL);
    CBufferPool* hues = flow->CommonPool(BUFFPOOL_HUEMAP);
    ASSERT_NE(thumbs, nullptr);
    ASSERT_NE(hues, nullptr);
    struct {
      char const* what;
      unsigned long ch;
      uint32_t width;
      bool otherStreams;
      uint32_t thumbSize, hueSize;
    } const cases[] = {
        {"the first request makes both", 0, 648, false, 1344u * 480 * 2, 7808u * 120},
        {"wider hue lines: the maps made again", 1, 660, false, 1344u * 480 * 2, 7936u * 120},
        {"a smaller frame keeps them", 0, 648, false, 1344u * 480 * 2, 7936u * 120},
        {"wider again while channel 1 streams: kept", 0, 672, true, 1344u * 480 * 2, 7936u * 120},
    };
    for (auto const& c : cases) {
      if (c.otherStreams) {
        flow->Bind(1);
        flow->ChannelStart(1, 2);
      }
      flow->AllocateBufForSifr(c.ch, c.width, 480);
      EXPECT_EQ(Live(kHRTN), 1) << c.what;
      EXPECT_EQ(Live(kHRHM), 1) << c.what;
      EXPECT_EQ(thumbs->PlaneSize(0), c.thumbSize) << c.what;
      EXPECT_EQ(hues->PlaneSize(0), c.hueSize) << c.what;
      EXPECT_EQ(thumbs->BufferInPoolGet(), 4) << c.what;
      EXPECT_EQ(hues->BufferInPoolGet(), 8) << c.what;  // at least 8 hue maps
    }
    flow->ChannelStop(1);  // the last started channel: the common blocks go
    EXPECT_EQ(Live(kHRTN) + Live(kHRHM), 0);
    for (unsigned long c : {0ul, 1ul}) {
      flow->Unbind(c);
      flow->ChannelTearDown(c);
      flow->DeInit(c);
    }
  });
}

// The depth engine's 16 frames by board: 1536 x 936 on boards 80 to 83,
// 896 x 480 on 167 to 170 and 194 to 196, 832 x 512 on any other.
TEST(CameraImageFlow, TheDepthEnginesFramesFollowTheBoard) {
  struct Board : CEnvironment {
    explicit Board(uint32_t id) : CEnvironment("Env", false, 1, 0, nullptr, false) { boardId = id; }
  };
  struct {
    uint32_t board, pitch, rows;
  } const cases[] = {{79, 832, 512},  {80, 1536, 936}, {81, 1536, 936}, {83, 1536, 936}, {84, 832, 512},
                     {166, 832, 512}, {167, 896, 480}, {170, 896, 480}, {171, 832, 512}, {193, 832, 512},
                     {194, 896, 480}, {196, 896, 480}, {197, 832, 512}};
  for (auto const& c : cases) {
    RunBody([&c] {
      Board board(c.board);
      Flow f;
      f.flow->AllocatePDEBuffers();
      CBufferPool* pool = f.flow->CommonPool(WENDOBUFFPOOL_PDE);
      ASSERT_NE(pool, nullptr) << c.board;
      EXPECT_EQ(pool->BufferInPoolGet(), 16) << c.board;
      EXPECT_EQ(pool->PlaneSize(0), c.pitch * c.rows) << c.board;
      EXPECT_EQ(pool->Stride(0), c.pitch) << c.board;
    });
  }
}

// The graph's print: the channels' capture and 3A filters by name ("-"
// for a channel without one) and the algorithm control's proxies.
std::string gPrinted;
int Collect(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gPrinted += line;
  return n;
}

// Each channel's statistics configuration facade answers the configuration
// from the channel's statistics filter (the size of the layout it writes,
// alignment 64); bound to the algorithm control alone (statistics control
// handed to it) the control answers with its layout of the channel's
// statistics set (set 1 for channel 1); handed back, the filter answers
// again. The noise/colour
// proxy asks the graph's algorithm control for the HITH buffer's size.
TEST(CameraImageFlow, TheStatisticsFacadeAnswersFromTheChannelsStatisticsFilter) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(1);
    CFEStatWendo* fes = flow->FEStatGet(1);
    ASSERT_NE(fes, nullptr);
    sCFEStatConfig own{};
    ASSERT_EQ(fes->ConfigGet(&own), 0u);
    ASSERT_NE(own.totalSize, 0u);
    uint64_t size = 1, align = 2;
    EXPECT_EQ(flow_algo::FacadeConfigGet(flow->AlgoCtrlFEStatGet(1), &size, &align), 0u);
    EXPECT_EQ(size, own.totalSize);
    EXPECT_EQ(align, 64u);
    flow->StatAlgoControlEnable(1, true);
    size = 1, align = 2;
    EXPECT_EQ(flow_algo::FacadeConfigGet(flow->AlgoCtrlFEStatGet(1), &size, &align), 0u);
    ASSERT_NE(flow->AlgoControl(), nullptr);
    auto const* header =
        reinterpret_cast<_FE_3A_Stats_Wendo const*>(flow->AlgoControl()->Descr(1)->stat[1].header);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(size, header->totalSize) << "the control's layout of statistics set 1";
    EXPECT_GE(size, 16448u);
    EXPECT_EQ(align, 64u);
    flow->StatAlgoControlEnable(1, false);
    EXPECT_EQ(flow_algo::FacadeConfigGet(flow->AlgoCtrlFEStatGet(1), &size, &align), 0u);
    EXPECT_EQ(size, own.totalSize);
    // No facade (a channel never set up) refuses.
    EXPECT_EQ(flow_algo::FacadeConfigGet(flow->AlgoCtrlFEStatGet(2), &size, &align), flow_algo::kRefused);
    EXPECT_EQ(flow->AlgoCtrlFEStatGet(7), nullptr);
    uint32_t hith = 5;
    // A 128-byte header and three sections of 9,216, 6,144 and 4,096 bytes.
    EXPECT_EQ(flow_algo::HITHBufferSizeGet(flow->NoiClrProxy(), 1, &hith), 0u);
    EXPECT_EQ(hith, 19584u);
    hith = 5;
    EXPECT_EQ(flow_algo::HITHBufferSizeGet(flow->NoiClrProxy(), 9, &hith), flow_algo::kRefused);
    EXPECT_EQ(hith, 5u);
    EXPECT_EQ(flow_algo::HITHBufferSizeGet(nullptr, 1, &hith), flow_algo::kRefused);
  });
}

// A channel's algorithm statistics come from its own source (0 for
// channels 0 and 3, 1 for the others): enabling them turns that source on
// and the other off; disabling them turns both off.
TEST(CameraImageFlow, AChannelsAlgoStatisticsTakeItsOwnSourceAndLeaveTheOther) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    CAlgoControlWendo* algo = flow->AlgoControl();
    ASSERT_NE(algo, nullptr);
    struct {
      unsigned long ch;
      unsigned source;
    } const cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}};
    for (auto const& c : cases) {
      ASSERT_NE(algo->W(c.ch), nullptr) << c.ch;
      for (uint8_t unit : {0, 1}) algo->StatEnable(c.ch, unit, true);
      flow->StatAlgoControlEnable(c.ch, true);
      EXPECT_EQ(algo->W(c.ch)->feStat[c.source].enable, 1) << c.ch;
      EXPECT_EQ(algo->W(c.ch)->feStat[1 - c.source].enable, 0) << c.ch;
      flow->StatAlgoControlEnable(c.ch, false);
      EXPECT_EQ(algo->W(c.ch)->feStat[0].enable, 0) << c.ch;
      EXPECT_EQ(algo->W(c.ch)->feStat[1].enable, 0) << c.ch;
    }
  });
}

// The rear pair's flow connections: type 1 moves channel 1's HDR
// statistics output onto channel 0's pipe (the restore gives each its own
// again); direct statistics feed the 3A filters from the statistics
// filter, and with the dual-statistics flag the partner's statistics
// filter reads the capture's second output; statistics from the back end
// feed them from the algorithm control.
TEST(CameraImageFlow, AFlowConnectionRoutesTheRearChannelsStatistics) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    f.Up(1);
    flow->Bind(0);
    flow->Bind(1);
    CFEStatWendo* fes0 = flow->FEStatGet(0);
    CFEStatWendo* fes1 = flow->FEStatGet(1);
    ASSERT_NE(fes0, nullptr);
    ASSERT_NE(fes1, nullptr);
    flow->MakeFlowConnection(0, 1, false, false);
    EXPECT_EQ(PipeName(fes0->OutputPipe(CFEStatWendo::kOutHR)), "-");
    EXPECT_EQ(PipeName(fes1->OutputPipe(CFEStatWendo::kOutHR)), "FlowStat2HDR00");
    EXPECT_EQ(flow->ChannelWendo(0)->flowConnectionType, 1);
    flow->RestoreDefautFlowConnection(0, 1);
    EXPECT_EQ(PipeName(fes0->OutputPipe(CFEStatWendo::kOutHR)), "FlowStat2HDR00");
    EXPECT_EQ(PipeName(fes1->OutputPipe(CFEStatWendo::kOutHR)), "-");

    CAEVelmor* ae = flow->AEGet(0);
    CAFVelmor* af = flow->AFGet(0);
    CAWBVelmor* awb = flow->AWBGet(0);
    auto in00 = [](auto* filter, unsigned long ch) { return PipeName(filter->InputPipe(filter->InputIndexGet(ch, 0, 0))); };
    flow->MakeFlowConnection(0, 0, true, false);
    EXPECT_EQ(in00(ae, 0), "FlowAlgo2AE00");
    EXPECT_EQ(in00(af, 0), "FlowAlgo2AF00");
    EXPECT_EQ(in00(awb, 0), "FlowAlgo2AWB00");
    EXPECT_EQ(PipeName(fes0->InputPipe(0)), "-");
    flow->ChannelWendo(0)->dualStat = 1;
    flow->MakeFlowConnection(0, 0, false, false);
    EXPECT_EQ(in00(ae, 0), "FlowStat2AE00");
    EXPECT_EQ(in00(af, 0), "FlowStat2AF00");
    EXPECT_EQ(in00(awb, 0), "FlowStat2AWB00");
    EXPECT_EQ(PipeName(fes0->InputPipe(0)), "FlowICStatOut000");
    EXPECT_EQ(PoolName(flow->VideoFlowGet()->Pool(13)), "-");
    EXPECT_EQ(PipeName(fes1->InputPipe(0)), "FlowICStatOut100");
    flow->ChannelWendo(0)->dualStat = 0;
    for (unsigned long c : {0ul, 1ul}) {
      flow->Unbind(c);
      flow->ChannelTearDown(c);
      flow->DeInit(c);
    }
  });
}

// A reset reaches the channel's own capture through its wrapper: the rear
// pair's for channels 0 and 1, the front pair's for 2 and 3 (the capture's
// reset first writes its unsupported property 0x533).
TEST(CameraImageFlow, AResetReachesTheChannelsCaptureThroughItsWrapper) {
  RunBody([] {
    yomble::testing::CaptureLogger();
    Flow f;
    CImageFlowWendo* flow = f.flow;
    for (unsigned long ch : {0ul, 1ul, 2ul, 3ul}) {
      yomble::testing::Clear();
      EXPECT_EQ(flow->Reset(ch), 0) << ch;
      std::string const log = yomble::testing::Snapshot();
      EXPECT_NE(log.find("Property not supported: 0x533"), std::string::npos) << ch << log;
    }
  });
}

// The streaming mode sets the capture's register-bank mode: 1 for any
// streaming mode, 0 (last) for mode 0, once each time.
TEST(CameraImageFlow, TheStreamingModeSetsTheCapturesBankMode) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    struct {
      uint32_t mode;
      char const* call;
    } const cases[] = {{0, "CICBase::RegisterBankOpModeSet(0, 0)"},
                       {1, "CICBase::RegisterBankOpModeSet(0, 1)"},
                       {2, "CICBase::RegisterBankOpModeSet(0, 1)"},
                       {3, "CICBase::RegisterBankOpModeSet(0, 1)"}};
    for (auto const& c : cases) {
      Recorder::Instance().Reset();
      flow->StreamingModeSet(0, c.mode, false, false);
      std::vector<std::string> const calls = Recorder::Instance().Calls();
      EXPECT_EQ(Recorder::Instance().Count("CICBase::RegisterBankOpModeSet"), 1u) << c.mode;
      EXPECT_NE(std::find(calls.begin(), calls.end(), c.call), calls.end()) << c.mode;
      EXPECT_EQ(flow->Channel(0)->streamingMode, c.mode);
    }
  });
}

TEST(CameraImageFlow, InfoNamesEachChannelsFiltersAndTheProxies) {
  RunBody([] {
    Flow f;
    gPrinted.clear();
    f.flow->Info(Collect);
    for (char const* want : {"  Channels = 4\n", "  SINK = ", "[FlowSink]", "  Channel 3:\n", "    AWB = ",
                             "[FlowAEIR03]", "[FlowAlgoCtrlBayerProc]", "[FlowAlgoCtrlBESProc]"})
      EXPECT_NE(gPrinted.find(want), std::string::npos) << want;
    // Channel 3 has no AWB filter.
    size_t const ch3 = gPrinted.find("  Channel 3:\n");
    size_t const awb = gPrinted.find("    AWB = ", ch3);
    ASSERT_NE(awb, std::string::npos);
    EXPECT_EQ(gPrinted.substr(gPrinted.find('[', awb), 3), "[-]");
  });
}

// A statistics block the host refuses: the start goes on without it (the
// "ASSERT:" report), and the next start asks for it again.
TEST(CameraImageFlow, ARefusedStatisticsBlockIsAskedForAgainAtTheNextStart) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    gRefuseTag = static_cast<int>(kSTAT);
    flow->ChannelStart(0, 2);
    EXPECT_EQ(Live(kSTAT), 0);
    EXPECT_EQ(flow->ChannelWendo(0)->statsCapacity, 0u);
    EXPECT_EQ(flow->PoolEntry(0, FILTER_FESTAT, 0)->PlaneSize(0), 0u);  // still without memory
    flow->ChannelStop(0);
    gRefuseTag = 0;
    flow->ChannelStart(0, 2);
    EXPECT_EQ(Live(kSTAT), 1);
    // Each buffer holds the statistics filter's layout, which the 4096
    // bytes the algorithm control asked for do not.
    ASSERT_NE(flow->FEStatGet(0)->Header(), nullptr);
    EXPECT_GT(flow->FEStatGet(0)->Header()->totalSize, 4096u);
    EXPECT_EQ(flow->PoolEntry(0, FILTER_FESTAT, 0)->PlaneSize(0), flow->FEStatGet(0)->Header()->totalSize);
    EXPECT_EQ(flow->PoolEntry(0, FILTER_FESTAT, 0)->BufferInPoolGet(), 10);
    flow->ChannelStop(0);
    EXPECT_EQ(Live(kSTAT), 0);
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// A statistics or HITH buffer that never comes back: the channel stop
// waits 1.5 s for it, says so and keeps the pool's memory (its holder may
// still write it) rather than waiting for ever; once it is back the next
// start and stop use and free that memory.
TEST(CameraImageFlow, AStopKeepsAPoolsMemoryWhileOneOfItsBuffersIsOut) {
  struct sCase {
    char const* what;
    unsigned long slot, entry;
    void* sImageFlowChannelWendo::*block;
  } const cases[] = {
      {"statistics", FILTER_FESTAT, 0, &sImageFlowChannelWendo::statsOutputBuffer},
      {"HITH", FILTER_VIDEOFLOW, 8, &sImageFlowChannelWendo::hithOutputBuffer},
  };
  for (sCase const& c : cases) {
    SCOPED_TRACE(c.what);
    RunBody([&c] {
      yomble::testing::CaptureLogger();
      Flow f;
      CImageFlowWendo* flow = f.flow;
      f.Up(0);
      flow->Bind(0);
      flow->ChannelStart(0, 2);
      CBufferPool* pool = flow->PoolEntry(0, c.slot, c.entry);
      ASSERT_NE(pool, nullptr);
      ASSERT_EQ(pool->BufferInPoolGet(), 10);
      void* const block = flow->ChannelWendo(0)->*c.block;
      ASSERT_NE(block, nullptr);
      CBuffer* held = pool->Get(0);
      ASSERT_NE(held, nullptr);
      uint64_t const t0 = KS_inqtime();
      flow->ChannelStop(0);
      EXPECT_GE(KS_inqtime() - t0, 1500u);
      EXPECT_LT(KS_inqtime() - t0, 3000u);
      std::string line = "ERR: ImageFlow: pool ";
      line += pool->Name();
      line += ": 1 of its 10 buffers not back in 1500 ms, its memory kept\n";
      EXPECT_NE(yomble::testing::Captured().find(line), std::string::npos) << line;
      EXPECT_EQ(flow->ChannelWendo(0)->*c.block, block);
      EXPECT_EQ(pool->BufferInPoolGet(), 9);
      held->Release(false, false);
      EXPECT_EQ(pool->BufferInPoolGet(), 10);
      flow->ChannelStart(0, 2);
      EXPECT_EQ(flow->ChannelWendo(0)->*c.block, block);
      EXPECT_EQ(pool->BufferInPoolGet(), 10);
      flow->ChannelStop(0);
      EXPECT_EQ(flow->ChannelWendo(0)->*c.block, nullptr);
      flow->Unbind(0);
      flow->ChannelTearDown(0);
      flow->DeInit(0);
    });
  }
}

// The graph's focus filter is the contrast focus on its own task, one for
// channels 0-3: started with its channel, its commands served at once or
// parked for the statistics trigger; a property read back as written; an
// unknown property, an id past the last, a channel the filter does not
// serve and a short argument record answered 0xFFFFFFFF with nothing
// written.
TEST(CameraImageFlow, TheGraphsFocusFilterServesItsCommandsOnItsTask) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    CAFVelmor* af = flow->AFGet(0);
    ASSERT_NE(af, nullptr);
    EXPECT_EQ(flow->AFGet(9), nullptr);
    flow->ChannelStart(0, 2);
    EXPECT_TRUE(af->ChannelIsStarted(0));
    EXPECT_FALSE(af->ChannelIsStarted(1));
    EXPECT_EQ(af->PropertyWrite(0, 0x701, 1), 0u);
    uint32_t value = 7;
    EXPECT_EQ(af->PropertyRead(0, 0x701, &value), 0u);
    EXPECT_EQ(value, 1u);
    uint16_t mode = 0;
    EXPECT_EQ(af->FocusModeSet(0, 2, true), 0u);
    EXPECT_EQ(af->FocusModeGet(0, &mode), 0u);
    EXPECT_EQ(mode, 2u);
    // A manual position parked until the statistics trigger.
    EXPECT_EQ(af->ManualPositionSet(0, 1, 120, false), 0u);
    EXPECT_EQ(af->Parked(), 1u);
    uint8_t weights[16] = {1};
    struct Refused {
      char const* what;
      uint32_t id;
      unsigned long channel;
      unsigned long argsLength;
    } const refused[] = {
        {"id 45", kAFCmdCount, 0, 0},
        {"id 1000", 1000, 0, 0},
        {"channel 4", kAFCmdWindowWeightGet, 4, 16},
        {"channel far out", kAFCmdWindowWeightGet, 0x40000000, 16},
        {"weights cut short", kAFCmdWindowWeightSet, 0, 8},
    };
    for (Refused const& r : refused) {
      uint8_t reply[16];
      std::memset(reply, 0xAB, sizeof reply);
      EXPECT_EQ(af->CmdPostAF(r.id, r.channel, true, weights, r.argsLength, reply, sizeof reply), 0xFFFFFFFFu)
          << r.what;
      EXPECT_EQ(reply[0], 0xAB) << r.what;
    }
    value = 7;
    EXPECT_EQ(af->PropertyRead(0, 0x7FF, &value), 0xFFFFFFFFu);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(af->PropertyWrite(0, 0x7FF, 1), 0xFFFFFFFFu);
    EXPECT_EQ(af->Parked(), 1u);
    flow->ChannelStop(0);
    EXPECT_FALSE(af->ChannelIsStarted(0));
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// The graph's colour exposure filters: "AE00" holds channels 0 and 1,
// "AE02" channel 2, each on its own task; a channel's exposure runs once
// the controller starts it on the filter (the channel start of the graph
// does not), and the graph's channel stop stops and cleans it up. Commands for a channel
// the filter does not hold, unknown ids and short fields are refused with
// nothing changed.
TEST(CameraImageFlow, TheGraphsExposureFiltersServeTheirChannelsOnTheirTasks) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    CAEVelmor* ae = flow->AEGet(0);
    CAEVelmor* front = flow->AEGet(2);
    ASSERT_NE(ae, nullptr);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(flow->AEGet(1), ae);
    EXPECT_EQ(flow->AEGet(9), nullptr);
    EXPECT_EQ(ae->Channels(), 2u);
    EXPECT_EQ(front->Channels(), 3u);
    EXPECT_EQ(front->State(2), CAEVelmor::kStopped);
    EXPECT_EQ(front->State(0), -1);  // no state: not this filter's channel
    flow->ChannelStart(0, 2);
    EXPECT_EQ(ae->State(0), CAEVelmor::kStopped);
    EXPECT_EQ(ae->ChannelStart(0), 0u);
    EXPECT_EQ(ae->State(0), CAEVelmor::kRunning);
    EXPECT_EQ(ae->Rec(0)->stopped, 0u);
    EXPECT_EQ(ae->State(1), CAEVelmor::kStopped);
    unsigned int target = 0;
    EXPECT_EQ(ae->TargetBrightnessSet(0, 150, true), 0u);
    EXPECT_EQ(ae->TargetBrightnessGet(0, &target), 0u);
    EXPECT_EQ(target, 150u);
    // A manual exposure is taken while the channel runs, not on a stopped one.
    EXPECT_EQ(ae->ManualExposureGainSet(0, 10000, 0x200, 0x100, 0x100, 0x1E00, 7, true), 0u);
    EXPECT_EQ(ae->ManualExposureGainSet(1, 10000, 0x200, 0x100, 0x100, 0x1E00, 7, true), 0xFFFFFFFFu);
    struct Refused {
      char const* what;
      CAEVelmor* filter;
      uint32_t id;
      unsigned long channel;
      unsigned long fieldsLength;
    } const refused[] = {
        {"channel 2 on the back filter", ae, kAECmdTargetBrightnessSet, 2, 4},
        {"channel 0 on the front filter", front, kAECmdTargetBrightnessSet, 0, 4},
        {"channel far out", ae, kAECmdTargetBrightnessSet, 0x40000000, 4},
        {"id 1000", ae, 1000, 0, 4},
        {"an id without handler", ae, kAECmdAGCSet, 0, 4},
        {"fields cut short", ae, kAECmdTargetBrightnessSet, 0, 2},
    };
    uint32_t const value = 90;
    for (Refused const& r : refused) {
      uint8_t reply[4];
      std::memset(reply, 0xAB, sizeof reply);
      EXPECT_EQ(r.filter->CmdPost3A(r.id, r.channel, true, &value, r.fieldsLength, -1, reply, sizeof reply),
                0xFFFFFFFFu)
          << r.what;
      EXPECT_EQ(reply[0], 0xAB) << r.what;
    }
    EXPECT_EQ(ae->TargetBrightnessGet(0, &target), 0u);
    EXPECT_EQ(target, 150u);
    // The stop cleans the channel up (its machine's reset keeps it running,
    // as the machine's table has it).
    flow->ChannelStop(0);
    EXPECT_EQ(ae->Rec(0)->stopped, 1u);
    EXPECT_FALSE(ae->ChannelIsStarted(0));
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// Posts a statistics set (statistics, frame metadata) on a 3A filter's
// input pipe, gives the test's references back and lets the filter run.
void PostSet(CPipe* in, CBuffer* stats, CBuffer* meta) { PostBuffers(in, {stats, meta}, 1); }

// A statistics frame on the channel's "Stat2AF" pipe gives one focus record
// of the filter's own size, from the channel's "AFMETADATA" pool, on
// "AF2IC" for the capture ("AF2LC" is parted on this graph): statistics
// that do not fit (here a record too short for its header) still give the
// frame's record, without a lens request. A stopped channel's frames give
// none.
TEST(CameraImageFlow, AStatisticsFrameGivesOneFocusRecordToTheCapture) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    CBufferPool* records = flow->PoolEntry(0, FILTER_AF, 0);
    ASSERT_NE(records, nullptr);
    EXPECT_GE(records->PlaneSize(0), CAFVelmor::kOutputSize);
    CPipe* in = flow->PipeEntry(0, FILTER_FESTAT, 1);
    CPipe* ic = flow->PipeEntry(0, FILTER_AF, 0);
    CPipe* lc = flow->PipeEntry(0, FILTER_AF, 1);
    ASSERT_TRUE(in && ic && lc);
    EXPECT_EQ(PipeName(in), "FlowStat2AF00");
    EXPECT_EQ(PipeName(ic), "FlowAF2IC00");
    uint32_t const sizes[2] = {64, sizeof(sAFFrameMeta)}, align = 64, stride = 0;
    CBufferPoolStatic stats("Stats", nullptr, 2, 1, &sizes[0], &align, &stride);
    CBufferPoolStatic meta("Meta", nullptr, 2, 1, &sizes[1], &align, &stride);
    auto frame = [&] {
      CBuffer* s = stats.Get(0);
      CBuffer* m = meta.Get(0);
      ASSERT_TRUE(s && m);
      std::memset(s->Data(0), 0, sizes[0]);
      s->PayloadSet(sizes[0]);
      sAFFrameMeta fm{};
      fm.initialPosition = -1;
      fm.frameRate = 30 * 256;
      std::memcpy(m->Data(0), &fm, sizeof fm);
      m->PayloadSet(sizeof fm);
      PostSet(in, s, m);
    };
    flow->Start();
    flow->ChannelStart(0, 2);
    uint64_t const icBefore = ic->Posted(), lcBefore = lc->Posted();
    int const recordsFree = records->BufferInPoolGet();
    frame();
    EXPECT_EQ(ic->Posted(), icBefore + 1);
    EXPECT_EQ(lc->Posted(), lcBefore);
    // The capture's wrapper takes the record on its task; the capture gives
    // it back to its pool.
    KS_delay(0, 2);
    EXPECT_EQ(records->BufferInPoolGet(), recordsFree);
    EXPECT_EQ(flow->AFGet(0)->State(0)->lensRequestSeq, 0u);
    EXPECT_EQ(stats.BufferInPoolGet(), 2);
    EXPECT_EQ(meta.BufferInPoolGet(), 2);
    flow->ChannelStop(0);
    frame();
    EXPECT_EQ(ic->Posted(), icBefore + 1);
    EXPECT_EQ(stats.BufferInPoolGet(), 2);
    flow->Stop();
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// A statistics set on the channel's "Stat2AE" pipe, once the controller
// has started the channel on "AE00", gives one output of
// `sAEFilterOutput::kSize` bytes from the channel's "AEFLASHDATA" pool on
// "AE2IC"; a frame record one byte short gives none; every input buffer
// goes home.
TEST(CameraImageFlow, AStatisticsSetGivesOneExposureOutputToTheCapture) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    CAEVelmor* ae = flow->AEGet(0);
    CBufferPool* outputs = flow->PoolEntry(0, FILTER_AE, 0);
    CPipe* in = flow->PipeEntry(0, FILTER_FESTAT, 0);
    CPipe* ic = flow->PipeEntry(0, FILTER_AE, 0);
    ASSERT_TRUE(ae && outputs && in && ic);
    EXPECT_EQ(PipeName(in), "FlowStat2AE00");
    EXPECT_EQ(PipeName(ic), "FlowAE2IC00");
    aetest::Stats scene;
    scene.Flat(100);
    uint32_t const sizes[2] = {scene.Size(), sizeof(sAEFrameRecord)}, align = 64, stride = 0;
    CBufferPoolStatic stats("Stats", nullptr, 2, 1, &sizes[0], &align, &stride);
    CBufferPoolStatic meta("Meta", nullptr, 2, 1, &sizes[1], &align, &stride);
    uint32_t number = 0;
    auto set = [&](uint32_t recordBytes) {
      CBuffer* s = stats.Get(0);
      CBuffer* m = meta.Get(0);
      ASSERT_TRUE(s && m);
      std::memcpy(s->Data(0), scene.bytes.data(), scene.Size());
      s->PayloadSet(scene.Size());
      sAEFrameRecord r{};
      r.engine = aetest::FrameMeta(number++);
      r.engine.aeCounterInUse = 1;
      r.engine.exposure = 300000, r.engine.frameEIT = 300000;
      r.engine.analogGain = r.engine.gainB = r.engine.gainC = 256;
      r.strobeState = kStrobeNone;
      r.exposureUs = 8333;
      r.applied.exposure = 300000, r.applied.analogGain = r.applied.digitalGain = 256;
      r.applied.manualGain = r.applied.evMinusRatio = 256;
      std::memcpy(m->Data(0), &r, sizeof r);
      m->PayloadSet(recordBytes);
      PostSet(in, s, m);
    };
    flow->Start();
    flow->ChannelStart(0, 2);
    EXPECT_EQ(ae->ChannelStart(0), 0u);
    uint64_t const before = ic->Posted();
    int const outputsFree = outputs->BufferInPoolGet();
    set(sizeof(sAEFrameRecord));
    EXPECT_EQ(ic->Posted(), before + 1);
    // The capture's wrapper takes the output on its task; the capture gives
    // it back to its pool. The filter counted its update.
    KS_delay(0, 2);
    EXPECT_EQ(outputs->BufferInPoolGet(), outputsFree);
    EXPECT_EQ(ae->Rec(0)->updateCounter, 1u);
    set(sizeof(sAEFrameRecord) - 1);
    EXPECT_EQ(ic->Posted(), before + 1);
    EXPECT_EQ(stats.BufferInPoolGet(), 2);
    EXPECT_EQ(meta.BufferInPoolGet(), 2);
    flow->ChannelStop(0);
    set(sizeof(sAEFrameRecord));
    EXPECT_EQ(ic->Posted(), before + 1);
    EXPECT_EQ(stats.BufferInPoolGet(), 2);
    flow->Stop();
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// The graph's white-balance filters: "AWB00" holds channels 0 and 1,
// "AWB02" channel 2, each on its own task. Once the controller starts a
// channel on its filter, a statistics set on "Stat2AWB" gives one 912-byte
// record from the channel's "AWBMETADATA1" pool on "AWB2IC" ("AWB2Algo"
// only on request); a set after the channel's stop gives none; every input
// buffer goes home.
TEST(CameraImageFlow, AStatisticsSetGivesOneWhiteBalanceRecordToTheCapture) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    CAWBVelmor* awb = flow->AWBGet(0);
    ASSERT_NE(awb, nullptr);
    EXPECT_EQ(flow->AWBGet(1), awb);
    EXPECT_EQ(awb->Channels(), 2u);
    EXPECT_EQ(flow->AWBGet(2)->Channels(), 3u);
    EXPECT_EQ(flow->AWBGet(2)->State(2), CAWBChannel::kIdle);
    EXPECT_EQ(flow->AWBGet(2)->State(0), -1);
    CBufferPool* records = flow->PoolEntry(0, FILTER_AWB, 0);
    CPipe* in = flow->PipeEntry(0, FILTER_FESTAT, 2);
    CPipe* ic = flow->PipeEntry(0, FILTER_AWB, 0);
    CPipe* algo = flow->PipeEntry(0, FILTER_AWB, 1);
    ASSERT_TRUE(records && in && ic && algo);
    EXPECT_EQ(PipeName(in), "FlowStat2AWB00");
    EXPECT_EQ(PipeName(ic), "FlowAWB2IC00");
    EXPECT_GE(records->PlaneSize(0), CAWBVelmor::kRecordSize);
    // The frame's record as the capture lays it out, its white-balance part
    // behind the auto-exposure part.
    uint32_t const sizes[2] = {4096, sizeof(sICFrameMeta)}, align = 64, stride = 0;
    CBufferPoolStatic stats("Stats", nullptr, 2, 1, &sizes[0], &align, &stride);
    CBufferPoolStatic meta("Meta", nullptr, 2, 1, &sizes[1], &align, &stride);
    uint32_t number = 0;
    auto set = [&] {
      CBuffer* s = stats.Get(0);
      CBuffer* m = meta.Get(0);
      ASSERT_TRUE(s && m);
      std::memset(s->Data(0), 0, sizes[0]);
      s->PayloadSet(sizes[0]);
      sICFrameMeta r{};
      r.awb.frameNumber = ++number;
      r.awb.threeARun = 1, r.awb.flashPhase = 1, r.awb.frameRate = 30 * 256;
      std::memcpy(m->Data(0), &r, sizeof r);
      m->PayloadSet(sizeof r);
      PostSet(in, s, m);
    };
    flow->Start();
    flow->ChannelStart(0, 2);
    EXPECT_EQ(awb->State(0), CAWBChannel::kIdle);
    EXPECT_EQ(awb->ChannelStart(0), 0u);
    EXPECT_EQ(awb->State(0), CAWBChannel::kRunning);
    uint64_t const icBefore = ic->Posted(), algoBefore = algo->Posted();
    int const recordsFree = records->BufferInPoolGet();
    set();
    EXPECT_EQ(ic->Posted(), icBefore + 1);
    EXPECT_EQ(algo->Posted(), algoBefore);
    // The capture's wrapper takes the record on its task; the capture gives
    // it back to its pool.
    KS_delay(0, 2);
    EXPECT_EQ(records->BufferInPoolGet(), recordsFree);
    EXPECT_EQ(stats.BufferInPoolGet(), 2);
    EXPECT_EQ(meta.BufferInPoolGet(), 2);
    flow->ChannelStop(0);
    EXPECT_EQ(awb->State(0), CAWBChannel::kIdle);
    set();
    EXPECT_EQ(ic->Posted(), icBefore + 1);
    EXPECT_EQ(stats.BufferInPoolGet(), 2);
    EXPECT_EQ(meta.BufferInPoolGet(), 2);
    flow->Stop();
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

TEST(CameraImageFlow, TheStopTimeOutIsFourFramesAndAtLeast1500) {
  struct {
    uint32_t frame;
    int timeout;
  } const cases[] = {{0, 1500}, {100000, 1500}, {375000, 1500}, {500000, 2000}, {0xFFFFFFFF, 17179868}};
  for (auto const& c : cases) EXPECT_EQ(CImageFlowWendo::StopTimeout(c.frame), c.timeout) << c.frame;
}

TEST(CameraImageFlow, TearingDownAStoppedChannelLeavesAStreamingOneStreaming) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    f.Up(2);
    flow->Bind(0);
    flow->Bind(2);
    flow->ChannelStart(0, 2);
    flow->ChannelTearDown(2);  // never started
    EXPECT_EQ(flow->Channel(0)->streaming, 1);
    EXPECT_EQ(Recorder::Instance().Count("CICBase::CaptureStop"), 0u);
    flow->ChannelStop(0);
    EXPECT_EQ(Recorder::Instance().Count("CICBase::CaptureStop"), 1u);
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
    flow->DeInit(2);
  });
}

// The host's memory dump: a channel's Init writes the low 32 bits of its
// AE, AF, AWB and front-end statistics filters from byte ch x 128 (words
// 32 x ch to 32 x ch + 3); channel 3 has no white balance (0 there).
void* DumpAlloc(unsigned long bytes, uint32_t, CObject*, char const*) { return _yombleMalloc(bytes); }
void DumpFree(void* memory, uint32_t) { _yombleFree(memory); }

TEST(CameraImageFlow, InitNamesTheChannelsFiltersInTheHostsMemoryDump) {
  RunBody([] {
    CameraSetSharedMemory(&DumpAlloc, &DumpFree);
    {
      CMemoryDump dump("MemDump", nullptr, 1024);
      ASSERT_EQ(CMemoryDump::instance, &dump);
      Flow f;
      CImageFlowWendo* flow = f.flow;
      for (unsigned long ch : {1ul, 3ul}) flow->Init(ch);
      auto low = [](void const* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
      EXPECT_EQ(dump.WordGet(32), low(flow->Channel(1)->hAE));
      EXPECT_EQ(dump.WordGet(33), low(flow->Channel(1)->hAF));
      EXPECT_EQ(dump.WordGet(34), low(flow->Channel(1)->hAWB));
      EXPECT_EQ(dump.WordGet(35), low(flow->FEStatGet(1)));
      EXPECT_NE(dump.WordGet(32), 0u);
      EXPECT_EQ(dump.WordGet(36), 0u);
      EXPECT_EQ(dump.WordGet(96), low(flow->Channel(3)->hAEIR));
      EXPECT_NE(dump.WordGet(96), 0u);
      EXPECT_EQ(dump.WordGet(98), 0u);  // no white balance on the infrared channel
      EXPECT_EQ(dump.WordGet(99), low(flow->FEStatGet(3)));
      EXPECT_EQ(dump.WordGet(0), 0u);  // channel 0 not initialised
      for (unsigned long ch : {1ul, 3ul}) flow->DeInit(ch);
    }
    CameraSetSharedMemory(nullptr, nullptr);
  });
}

// The channel controller's colour-calibration records by their names, on
// the graph's own white-balance filter of channel 0, through the table the
// image posts them with: each lands in the engine's field its name says and
// leaves the others as they were (a wrong command id sets another field, or
// is refused). A record a byte short, or a name no command carries, reaches
// nothing.
TEST(CameraImageFlow, TheColourCalibrationRecordsReachTheGraphsWhiteBalanceByName) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    flow->Init(0);
    CAWBVelmor* awb = flow->Channel(0)->hAWB;
    ASSERT_NE(awb, nullptr);
    ASSERT_NE(awb->Channel(0), nullptr);
    CAWBAFEWendo const& g = awb->Channel(0)->Engine();
    // The five fields, each as four u16 (the manual gain's two).
    enum { kBias, kBiasChannel, kIdeal, kAbsolute, kManualGain, kFields };
    using Fields = std::array<std::array<uint16_t, 4>, kFields>;
    auto fields = [&] {
      Fields v{};
      for (int k = 0; k < 4; ++k) {
        v[kBias][k] = g.mSensorCalBias[k];
        v[kBiasChannel][k] = g.mSensorCalBiasChannel[0][k];
        v[kIdeal][k] = g.mSensorCalIdeal[0][k];
        v[kAbsolute][k] = g.mMultiSensorColorCalAbs[0][k];
      }
      v[kManualGain] = {g.mManualColorCalGain[0], g.mManualColorCalGain[1], 0, 0};
      return v;
    };
    // The biases are kept as the inverse ratio (2^28 / value).
    auto inverse = [](std::array<uint16_t, 4> v) {
      for (uint16_t& x : v) x = static_cast<uint16_t>((1u << 28) / x);
      return v;
    };
    struct Row {
      char const* name;
      std::array<uint16_t, 4> sent;
      int field;
      std::array<uint16_t, 4> kept;
    };
    std::array<uint16_t, 4> const bias{14000, 15000, 16000, 17000}, biasChannel{14100, 15100, 16100, 17100};
    Row const rows[] = {
        {"SensorCalBiasSet", bias, kBias, inverse(bias)},
        {"SensorCalBiasChannelSet", biasChannel, kBiasChannel, inverse(biasChannel)},
        {"SensorCalIdealChannelSet", {14200, 15200, 16200, 17200}, kIdeal, {14200, 15200, 16200, 17200}},
        {"MultiSensorColorCalAbsSet", {14300, 15300, 16300, 17300}, kAbsolute, {14300, 15300, 16300, 17300}},
        // Two u32: the gains 14400 and 15400.
        {"ManualColorCalGainSet", {14400, 0, 15400, 0}, kManualGain, {14400, 15400, 0, 0}},
    };
    for (Row const& r : rows) {
      SCOPED_TRACE(r.name);
      sAWBRecordOp const* op = AWBRecordOpFind(r.name);
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(op->size, 8u) << "the controller's record";
      auto const* bytes = reinterpret_cast<uint8_t const*>(r.sent.data());
      Fields const before = fields();
      EXPECT_EQ(AWBRecordPost(awb, 0, *op, bytes, 7, true), kAMFRefused);
      EXPECT_EQ(fields(), before) << "a record a byte short";
      EXPECT_EQ(AWBRecordPost(awb, 0, *op, bytes, 8, true), 0u);
      Fields expected = before;
      expected[r.field] = r.kept;
      EXPECT_EQ(fields(), expected);
    }
    EXPECT_EQ(AWBRecordOpFind("SensorCalBias"), nullptr);
    EXPECT_EQ(AWBRecordOpFind(nullptr), nullptr);
    flow->DeInit(0);
  });
}

// A channel's start clears its regions of interest of the last stream (the
// three kinds), and only its own.
TEST(CameraImageFlow, AChannelStartClearsItsRegionsOfInterest) {
  RunBody([] {
    CROIService roi("ROI", nullptr);
    ASSERT_EQ(CROIService::instance, &roi);
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    _sROIInfoNode node{};
    node.timeStamp = 100;
    for (unsigned ch : {0u, 1u}) {
      node.channel = node.channelCheck = ch;
      for (unsigned kind = 0; kind < 3; ++kind) ASSERT_EQ(roi.AddROI(kind, &node), 0);
    }
    flow->StreamingModeSet(0, 2, false, false);
    flow->ChannelStart(0, 2);
    _sROIInfoNode out{};
    for (unsigned kind = 0; kind < 3; ++kind) {
      EXPECT_EQ(roi.GetByIndex(kind, 0, &out, 0, false), -1) << kind;
      EXPECT_EQ(roi.GetByIndex(kind, 0, &out, 1, false), 0) << kind;
    }
    flow->ChannelStop(0);
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// The graph's own trace events reach the host (kind and category 8) in the
// order the graph comes up: the capture side, the back end, the common
// pools, the 3A filters, a channel's Init (410 again for a second Init) and
// its start, with the two white-balance filters' making (291) between the
// 3A filters' events. The filters' other events are left out.
TEST(CameraImageFlow, TheGraphPostsItsTraceEventsToTheHostInOrder) {
  RunBody([] {
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    {
      Flow f;
      CImageFlowWendo* flow = f.flow;
      flow->Init(0);
      flow->Init(0);
      flow->WaitHardware(0);
      flow->BindICMotionCapture(0);
      flow->ChannelSetup(0, 3);
      flow->Bind(0);
      flow->StreamingModeSet(0, 2, false, false);
      flow->ChannelStart(0, 2);
      std::vector<uint32_t> const expected = {384, 385, 386, 388, 389, 390, 393, 394, 395, 396, 397, 398,
                                              400, 401, 402, 403, 404, 405, 440, 441, 442, 291, 291, 443, 406,
                                              407, 408, 409, 410, 410, 411, 412, 413, 414, 415, 330};
      std::vector<uint32_t> posted;
      for (std::string const& call : Recorder::Instance().Calls()) {
        unsigned id = 0;
        if (std::sscanf(call.c_str(), "TracePost2Host(8, 8, %u,", &id) != 1) continue;
        if ((id >= 384 && id <= 415) || (id >= 440 && id <= 443) || id == 330 || id == 291) posted.push_back(id);
      }
      EXPECT_EQ(posted, expected);
      flow->ChannelStop(0);
      flow->Unbind(0);
      flow->ChannelTearDown(0);
      flow->DeInit(0);
    }
    CRPCClient::instance = nullptr;
  });
}

// The capture's streaming mode at a channel start: 2 asks for 4, any other
// mode passes through, and a flow streaming mode of 3 asks for 7.
TEST(CameraImageFlow, AChannelStartAsksTheCaptureForItsStreamingMode) {
  RunBody([] {
    Flow f;
    CImageFlowWendo* flow = f.flow;
    f.Up(0);
    flow->Bind(0);
    struct {
      int flowMode, startMode;
      char const* call;
    } const cases[] = {{2, 2, "CICBase::StreamingModeSet(0, 4, true)"},
                       {1, 1, "CICBase::StreamingModeSet(0, 1, true)"},
                       {3, 2, "CICBase::StreamingModeSet(0, 7, true)"},
                       {3, 1, "CICBase::StreamingModeSet(0, 7, true)"}};
    for (auto const& c : cases) {
      Recorder::Instance().Reset();
      flow->StreamingModeSet(0, c.flowMode, false, false);
      flow->ChannelStart(0, c.startMode);
      std::vector<std::string> const calls = Recorder::Instance().Calls();
      EXPECT_EQ(Recorder::Instance().Count("CICBase::StreamingModeSet"), 1u) << c.call;
      EXPECT_NE(std::find(calls.begin(), calls.end(), c.call), calls.end()) << c.call;
      flow->ChannelStop(0);
    }
    flow->Unbind(0);
    flow->ChannelTearDown(0);
    flow->DeInit(0);
  });
}

// A supply whose task records the rails it is asked to switch on.
std::vector<std::string> gSupplyOrder;
class RecordingSupply : public CPowerSupply {
 public:
  RecordingSupply() : CPowerSupply("PowerSupplyDrv", nullptr, 1) {
    instance = this;
    Run();
    WaitTaskReady();
  }
  ~RecordingSupply() override {
    if (instance == this) instance = nullptr;
  }
  int Standby(bool) override { return 0; }
  uint32_t ConvertPowerRailBitfields(uint64_t channel, uint32_t rail) const override {
    return 1u << (channel * 6 + (rail <= 5 ? rail : 0));
  }

 protected:
  int CmdTurnOnPower(uint64_t channel, uint32_t rail) override {
    gSupplyOrder.push_back("on " + std::to_string(channel) + "." + std::to_string(rail));
    return CPowerSupply::CmdTurnOnPower(channel, rail);
  }
  void CmdTurnOffDevicePower(uint32_t) override {}
};

// The front colour camera (channel 2) has all its rails switched on, and
// the supply idle again, before its asynchronous start; no other channel's
// start asks the supply for anything.
TEST(CameraImageFlow, TheFrontColourCamerasSuppliesComeUpBeforeItsStart) {
  RunBody([] {
    gSupplyOrder.clear();
    {
      RecordingSupply supply;
      Flow f;
      CImageFlowWendo* flow = f.flow;
      for (unsigned long ch : {0ul, 1ul, 3ul}) flow->SetupHardware(ch);
      EXPECT_TRUE(gSupplyOrder.empty());
      flow->SetupHardware(2);
      EXPECT_EQ(gSupplyOrder, (std::vector<std::string>{"on 2.5"}));
      for (unsigned long ch : {0ul, 1ul, 2ul, 3ul}) {
        flow->WaitHardware(ch);
        flow->TeardownHardware(ch);
      }
    }
    EXPECT_EQ(CPowerSupply::instance, nullptr);
  });
}

}  // namespace
