// The video flow over this generation's engine client and server on the
// ISP model: a memory-to-memory frame (source 38) becomes a job whose
// scaler DMAs point into the flow's output buffer; the model's job writes
// its planes there, the done on source 57 comes back through the flow's
// callback, and the frame leaves with that buffer.
#include <cstring>
#include <memory>

#include "camera/flow_engine_wendo.h"
#include "camera/isp_clr_proc_drv.h"
#include "camera/fe_stats_header.h"
#include "camera/frame_meta.h"
#include "camera/isp_fe_stats_drv.h"
#include "camera/isp_logical_dma.h"
#include "camera/sync_sink_filter.h"
#include "camera/tm_types.h"
#include "camera/video_flow_filter.h"
#include "camera/video_flow_wendo.h"
#include "isp/colour_statistics.h"
#include "isp/front_end.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/task_pool.h"
#include "rtxc/rtxc.h"
#include "capture.h"
#include "engine_server_fixture.h"
#include "flow_world.h"

namespace {

using camera_engine_testing::Client;
using namespace vflow_testing;

constexpr uint16_t kOutW = 960, kOutH = 540;

// The set-up both tests use: memory to memory (mode 1, source 38), one
// planar 4:2:0 stream of kOutW x kOutH to the frame output.
sFlowBaseSetupInfo MemoryToMemory(IFlowEngine* port) {
  sFlowBaseSetupInfo s{};
  s.input = {0, 0, 1920, 1080, 20, 0, 0xFF, 0, 0, 0, 0, 0, {}, {}, 0, 0, 0};
  s.pplMode = 1;
  s.passCount = 1;
  s.streamCount = 1;
  s.engineClient = reinterpret_cast<uintptr_t>(port);
  s.dstEn = 1u << 7;
  s.streams[0] = {0, 0, kOutW, kOutH, 20, 0, 0, 2, 0};
  return s;
}

// The flow and the flag of a command sent from a second task.
CVideoFlowFilter* gFlow = nullptr;
volatile bool gSent = false;

class FlowOnEngine : public camera_engine_testing::CameraEngineServer {
 protected:
  FlowOnEngine() {
    // The scaler's job writes its two planes where its DMAs point: each
    // luma byte its column's value, chroma 0x80.
    hw.sources.SetJobHook([this](unsigned source, unsigned, uint32_t go) {
      isp::PipeBank& b = (go >> 1 & 1) ? hw.pipe1 : hw.pipe0;
      ran.push_back({source, go >> 1 & 1, h.core.Now()});
      if (source != 38) return;
      uint64_t const sizes[2] = {uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2};
      for (int k = 0; k < 2; ++k) {
        seen[k] = b.Peek<uint32_t>(addressRegister[k]);
        if (auto* p = static_cast<uint8_t*>(arena->HostAddress(seen[k], sizes[k])))
          for (uint64_t i = 0; i < sizes[k]; ++i) p[i] = k ? 0x80 : static_cast<uint8_t>(i % kOutW);
      }
    });
  }
  // No access outside the model's memory; the stop and exit give the
  // engine's users and the callback back, and every buffer is home.
  void StopAndExit(CVideoFlowWendo& flow, World& world, uint32_t slot) {
    EXPECT_TRUE(hw.pio0.Violations().empty());
    uint8_t r0[16] = {};
    EXPECT_EQ(flow.CmdProcessor(kFlowCmdStop, r0, sizeof r0), 0u);
    EXPECT_EQ(flow.CmdProcessor(kFlowCmdExit, r0, sizeof r0), 0u);
    EXPECT_EQ(world.Held(), 0);
    Client::ReturnSlot(slot);
  }
  uint32_t addressRegister[2] = {};
  uint32_t seen[2] = {};
};

TEST_F(FlowOnEngine, AFrameRunsAsAnEngineJobAndLeavesWithTheScalersPlanes) {
  WithServer(
      [this](CIspEngineServerWendo&, Client& client) {
        uint32_t isRead = 0;
        {
          CISPLogicalDMAManagerWendo probe("Probe", nullptr);
          probe.GetDma(158, false)->GetDmaInfo(addressRegister[0], isRead);
          probe.GetDma(159, false)->GetDmaInfo(addressRegister[1], isRead);
        }
        World world;
        world.PoolExternal(0, CVideoFlowWendo::kPoolBes0, 2, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2,
                           &Alloc);
        world.Pool(0, CVideoFlowWendo::kPoolAlgData, 4, 4096);
        CFlowEngineClientWendo port(&client);
        CVideoFlowWendo flow("VFlow", 1, &world);
        flow.Started();
        uint32_t const slot = Client::TakeSlot();
        // Set-up, then the start with the request slot.
        std::vector<uint8_t> r(16 + sizeof(sFlowBaseSetupInfo));
        sFlowBaseSetupInfo const s = MemoryToMemory(&port);
        std::memcpy(r.data() + 16, &s, sizeof s);
        ASSERT_EQ(flow.CmdProcessor(kFlowCmdSetup, r.data(), r.size()), 0u);
        sFlowCmdStart const st{static_cast<uint16_t>(slot), 0, 0, 0};
        std::vector<uint8_t> r1(16 + sizeof st);
        std::memcpy(r1.data() + 16, &st, sizeof st);
        ASSERT_EQ(flow.CmdProcessor(kFlowCmdStart, r1.data(), r1.size()), 0u);

        Buf* image = world.Own(64);
        Buf* meta = world.Own(64);
        Buf* host = world.Own(64);
        CBuffer* in[3] = {C(image), C(meta), C(host)};
        sFrameExtraInfo x{};
        x.frame = 5;
        flow.BufferProcessor(0, CFlowBase::kInFrame, 3, in, sizeof x, &x);
        EXPECT_EQ(flow.Channel(0)->jobPendingCnt, 1u);
        WaitFor(1);
        // The engine's done carries the flow's job identifier; the flow
        // took it into its acknowledgement ring.
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].source, 57u);
        EXPECT_EQ(done[0].a, FlowJobId(flow.FlowId(), 0, 0, 0, 0));
        EXPECT_EQ(flow.AcksQueued(), 1u);
        flow.Serve();
        auto frames = world.On(CFlowBase::kOutFrame);
        ASSERT_EQ(frames.size(), 1u);
        Buf* out = frames[0].buffers[0];
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(seen[0], static_cast<uint32_t>(out->address[0]));
        EXPECT_EQ(seen[1], static_cast<uint32_t>(out->address[1]));
        EXPECT_EQ(out->ext[0][0], 0);
        EXPECT_EQ(out->ext[0][959], 959 % 256);
        EXPECT_EQ(out->ext[0][kOutW + 5], 5);
        EXPECT_EQ(out->ext[1][kOutW * kOutH / 2 - 1], 0x80);
        EXPECT_EQ(frames[0].Extra<CVideoFlowWendo::sFrameOutExtra>().frame, 5u);
        EXPECT_EQ(world.On(CFlowBase::kOutAlgData).size(), 1u);
        StopAndExit(flow, world, slot);
      },
      10);
}

// A channel's video and still flows on one engine port (the algorithm
// control hands both the same port), the still flow set up after the
// video flow: each frame's done comes back to its own flow alone, and
// after the still flow's exit the video flow's frames still complete.
// Before each registration kept its own callback, the still flow's set-up
// took the port's callback: the video flow's dones went to the still flow,
// which refused them as another flow's, and the channel's previews stopped.
TEST_F(FlowOnEngine, TheVideoAndStillFlowsOnOnePortEachTakeTheirOwnDones) {
  WithServer(
      [this](CIspEngineServerWendo&, Client&) {
        // Six logical-DMA managers for each flow.
        Client pair("Pair", nullptr, 4);
        ASSERT_NE(pair.InterruptRegister(57, &Record, this), 0u);
        pair.Unmask(57);
        CFlowEngineClientWendo port(&pair);
        World videoWorld, stillWorld;
        for (World* w : {&videoWorld, &stillWorld}) {
          w->PoolExternal(0, CVideoFlowWendo::kPoolBes0, 2, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2,
                          &Alloc);
          w->Pool(0, CVideoFlowWendo::kPoolAlgData, 4, 4096);
        }
        CVideoFlowWendo video("VFlow", 1, &videoWorld), still("SFlow", 1, &stillWorld);
        uint32_t const slot = Client::TakeSlot();
        for (CVideoFlowWendo* f : {&video, &still}) {
          f->Started();
          std::vector<uint8_t> r(16 + sizeof(sFlowBaseSetupInfo));
          sFlowBaseSetupInfo const s = MemoryToMemory(&port);
          std::memcpy(r.data() + 16, &s, sizeof s);
          ASSERT_EQ(f->CmdProcessor(kFlowCmdSetup, r.data(), r.size()), 0u) << f->Name();
          sFlowCmdStart const st{static_cast<uint16_t>(slot), 0, 0, 0};
          std::vector<uint8_t> r1(16 + sizeof st);
          std::memcpy(r1.data() + 16, &st, sizeof st);
          ASSERT_EQ(f->CmdProcessor(kFlowCmdStart, r1.data(), r1.size()), 0u) << f->Name();
        }
        struct Step {
          char const* what;
          CVideoFlowWendo* runs;
          bool stillExitsFirst;
        } const steps[] = {
            {"a video frame", &video, false},
            {"a still frame", &still, false},
            {"a video frame after the still flow's exit", &video, true},
        };
        uint32_t frame = 5;
        for (Step const& step : steps) {
          SCOPED_TRACE(step.what);
          if (step.stillExitsFirst) {
            uint8_t r0[16] = {};
            EXPECT_EQ(still.CmdProcessor(kFlowCmdStop, r0, sizeof r0), 0u);
            EXPECT_EQ(still.CmdProcessor(kFlowCmdExit, r0, sizeof r0), 0u);
          }
          World& world = step.runs == &video ? videoWorld : stillWorld;
          CVideoFlowWendo& other = step.runs == &video ? still : video;
          size_t const framesBefore = world.On(CFlowBase::kOutFrame).size();
          CBuffer* in[3] = {C(world.Own(64)), C(world.Own(64)), C(world.Own(64))};
          sFrameExtraInfo x{};
          x.frame = frame;
          size_t const dones = done.size();
          step.runs->BufferProcessor(0, CFlowBase::kInFrame, 3, in, sizeof x, &x);
          WaitFor(dones + 1);
          EXPECT_EQ(step.runs->AcksQueued(), 1u);
          EXPECT_EQ(other.AcksQueued(), 0u);
          step.runs->Serve();
          auto const frames = world.On(CFlowBase::kOutFrame);
          ASSERT_EQ(frames.size(), framesBefore + 1);
          EXPECT_EQ(frames.back().Extra<CVideoFlowWendo::sFrameOutExtra>().frame, frame);
          ++frame;
        }
        uint8_t r0[16] = {};
        EXPECT_EQ(video.CmdProcessor(kFlowCmdStop, r0, sizeof r0), 0u);
        EXPECT_EQ(video.CmdProcessor(kFlowCmdExit, r0, sizeof r0), 0u);
        EXPECT_TRUE(hw.pio0.Violations().empty());
        EXPECT_EQ(videoWorld.Held(), 0);
        EXPECT_EQ(stillWorld.Held(), 0);
        Client::ReturnSlot(slot);
      },
      10);
}

// The same frame through the flow as a kernel object: the set-up (by
// reference: it does not fit a command message) and the start on the
// flow's task, the frame on its input pipe, the engine's done waking the
// task, the frame and its algorithm data on the output pipes with a buffer
// of the bound pool; a malformed command and a frame on a spare pin are
// refused; after the stop and exit every buffer is home.
TEST_F(FlowOnEngine, TheFlowFilterRunsTheFrameOnItsTaskThroughItsPipes) {
  WithServer(
      [this](CIspEngineServerWendo&, Client& client) {
        CFlowEngineClientWendo port(&client);
        CVideoFlowFilter vf("VFlow", nullptr, 50, 1);
        ASSERT_TRUE(vf.Ready());
        uint32_t const sizes[2] = {uint32_t{kOutW} * kOutH, uint32_t{kOutW} * kOutH / 2}, aligns[2] = {64, 64},
                       strides[2] = {kOutW, kOutW};
        CBufferPoolStatic bes("Bes0", nullptr, 2, 2, sizes, aligns, strides);
        uint32_t const small = 4096, align = 64, none = 0;
        CBufferPoolStatic alg("AlgData", nullptr, 4, 1, &small, &align, &none);
        CBufferPoolStatic frames("Frames", nullptr, 3, 1, &small, &align, &none);
        CPipe in("In", nullptr, 8), spare("Spare", nullptr, 4), out("Out", nullptr, 8), data("Data", nullptr, 8);
        // The test reads the two outputs itself.
        CObject reader("Reader", nullptr);
        out.AttachFilter(&reader);
        data.AttachFilter(&reader);
        EXPECT_EQ(vf.BindInput(0, 0, CFlowBase::kInFrame, &in), 0u);
        EXPECT_EQ(vf.BindInput(0, 1, 0, &spare), 0u);
        EXPECT_EQ(vf.BindOutput(0, 0, CFlowBase::kOutFrame, &out), 0u);
        EXPECT_EQ(vf.BindOutput(0, 0, CFlowBase::kOutAlgData, &data), 0u);
        EXPECT_EQ(vf.BindBufferPool(0, 0, CVideoFlowWendo::kPoolBes0, &bes), 0u);
        EXPECT_EQ(vf.BindBufferPool(0, 0, CVideoFlowWendo::kPoolAlgData, &alg), 0u);
        EXPECT_EQ(vf.Start(), 0u);
        // The channel's start clears its drop counts and gives 30 frames of grace.
        vf.Flow().Channel(0)->frameDropped = 3;
        vf.Flow().Channel(0)->dropGrace = 5;
        EXPECT_EQ(vf.ChannelStart(0), 0u);
        EXPECT_EQ(vf.Flow().Channel(0)->frameDropped, 0u);
        EXPECT_EQ(vf.Flow().Channel(0)->dropGrace, 30u);
        uint32_t const slot = Client::TakeSlot();
        sFlowBaseSetupInfo const s = MemoryToMemory(&port);
        EXPECT_EQ(vf.Command(kFlowCmdSetup, 0, &s, 7), kFlowRefused);  // short record
        EXPECT_EQ(vf.Command(kFlowCmdSetup, 0, &s, CVideoFlowFilter::kMaxRecord + 1), CVideoFlowFilter::kRefused);
        EXPECT_EQ(vf.SetupFlow(nullptr, 0), CVideoFlowFilter::kRefused);
        ASSERT_EQ(vf.SetupFlow(&s, 0), 0u);
        sFlowCmdStart const st{static_cast<uint16_t>(slot), 0, 0, 0};
        ASSERT_EQ(vf.StartFlow(&st, 0), 0u);
        // A second task's command: the flow's lock serialises the senders,
        // so the framework's warning about several senders stays off.
        gFlow = &vf;
        gSent = false;
        CTaskPool::instance->Spawn(
            "Sender", 50, 2048,
            [] {
              sFlowCmdProperty const p{0x2004, 0x77};
              gFlow->Command(kFlowCmdProperty, 0, &p, sizeof p);
              gSent = true;
              CTaskPool::instance->Terminate(0);
            },
            nullptr, false);
        for (int i = 0; i < 100 && !gSent; ++i) KS_delay(0, 1);
        EXPECT_TRUE(gSent);
        EXPECT_EQ(vf.Flow().propertyWord, 0x77u);
        EXPECT_EQ(yomble::testing::Captured().find("Tasks sending cmd to CIOObject VFlow"), std::string::npos)
            << yomble::testing::Captured();
        // The object's debug level sets the flow's levels (the first flow's
        // drop-log level too).
        ASSERT_EQ(vf.Flow().FlowId(), 0u);
        vf.DbgLevelSet(0x15);
        EXPECT_EQ(vf.Flow().dbgLevel1, 0x15);
        EXPECT_EQ(vf.Flow().dbgLevel2, 0x15);
        EXPECT_EQ(vf.Flow().dbgLevel3, 0x15);
        EXPECT_EQ(vf.Flow().dropLogLevel, 0x15u);
        vf.DbgLevelSet(0);
        // The object's information: the kernel object's lines, then the
        // flow's, its running channel's state among them.
        yomble::testing::Clear();
        vf.Info(yomble::testing::Collect);
        std::string const info = yomble::testing::Snapshot();
        size_t const kernel = info.find("  IN Channels = 1\n"), clock = info.find("Vnom\nVFlow,SyncOutEnabled=0,");
        EXPECT_NE(kernel, std::string::npos) << info;
        EXPECT_NE(clock, std::string::npos) << info;
        EXPECT_LT(kernel, clock) << info;
        EXPECT_NE(info.find("seqNum=0, jobDoneCnt=0, jobPendingCnt=0, frameDropped=0, oppMissed=0\n"),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("FSMCh0: FlowRunning\n"), std::string::npos) << info;
        // The sink's lines follow its object's level, 20 from the start (its
        // task is not needed for that).
        CSyncSinkFilter sinkFilter("Sink", nullptr, 40, 1, nullptr);
        EXPECT_EQ(sinkFilter.Sink().dbgLevel, 20);
        sinkFilter.DbgLevelSet(21);
        EXPECT_EQ(sinkFilter.Sink().dbgLevel, 21);

        auto post = [&frames](CPipe& pipe, uint32_t number) {
          CBuffer* b[3] = {frames.Get(0), frames.Get(0), frames.Get(0)};
          sFrameExtraInfo x{};
          x.frame = number;
          yombleMsg msg{};
          msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0,
                                         static_cast<uint32_t>(yombleMsg::kRefLength + sizeof x));
          msg.ref.count = 3;
          for (int k = 0; k < 3; ++k) msg.ref.buffers[k] = b[k];
          std::memcpy(msg.ref.extra, &x, sizeof x);
          unsigned const r = pipe.Post(&msg, 0);
          for (CBuffer* one : b)
            if (one) one->Release(false, false);
          return r;
        };
        // A frame on the spare port goes straight back.
        ASSERT_EQ(post(spare, 4), 0u);
        ASSERT_EQ(post(in, 5), 0u);
        // The engine's done (the test's own callback sees it too) wakes the
        // flow's task, which sends the frame on.
        WaitFor(1);
        yombleMsg got{};
        ASSERT_EQ(out.Pend(&got, 0), 0u);
        ASSERT_GE(got.ref.count, 1u);
        CBuffer* image = got.ref.buffers[0];
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Pool(), &bes);
        CVideoFlowWendo::sFrameOutExtra x{};
        std::memcpy(&x, got.ref.extra, sizeof x);
        EXPECT_EQ(x.frame, 5u);
        for (unsigned long k = 0; k < got.ref.count; ++k)
          if (got.ref.buffers[k]) got.ref.buffers[k]->Release(false, false);
        yombleMsg algo{};
        ASSERT_EQ(data.Pend(&algo, 0), 0u);
        for (unsigned long k = 0; k < algo.ref.count; ++k)
          if (algo.ref.buffers[k]) algo.ref.buffers[k]->Release(false, false);
        EXPECT_EQ(vf.FramesIn(), 2u);

        EXPECT_EQ(vf.StopFlow(0), 0u);
        EXPECT_EQ(vf.ExitFlow(0), 0u);
        EXPECT_EQ(vf.ChannelStop(0, 1500), 0u);
        EXPECT_EQ(vf.Stop(), 0u);
        EXPECT_EQ(bes.BufferInPoolGet(), 2);
        EXPECT_EQ(alg.BufferInPoolGet(), 4);
        EXPECT_EQ(frames.BufferInPoolGet(), 3);
        for (unsigned long pin : {0ul, 1ul}) vf.BindOutput(0, 0, pin, nullptr);
        vf.BindInput(0, 0, 0, nullptr);
        vf.BindInput(0, 1, 0, nullptr);
        Client::ReturnSlot(slot);
      },
      10);
}

// A raw frame through the flow with the colour block's HITH outputs on:
// the job reads the frame from its image buffer and the ISP model writes
// the thumbnail and the block histograms of its pixels into the pool-8
// buffer at the block's offsets, which leaves as the first buffer of the
// frame's algorithm data.
TEST_F(FlowOnEngine, TheModelWritesTheHithStatisticsOfTheFrameIntoTheFlowsBuffer) {
  WithServer(
      [this](CIspEngineServerWendo&, Client& client) {
        constexpr uint16_t kW = 64, kH = 48;
        constexpr uint32_t kThumbAt = 128, kBlocksAt = 9344, kThumbBytes = 9216, kBlocksBytes = 6144;
        World world;
        world.PoolExternal(0, 15, 1, uint64_t{kW} * kH * 2, 0, &Alloc);  // the frame's image
        world.PoolExternal(0, CVideoFlowWendo::kPoolHith, 2, 19584, 0, &Alloc);
        world.Pool(0, CVideoFlowWendo::kPoolAlgData, 4, 4096);
        CFlowEngineClientWendo port(&client);
        CVideoFlowWendo flow("VFlow", 1, &world);
        flow.Started();
        uint32_t const slot = Client::TakeSlot();
        auto cmd = [&flow](uint32_t code, void const* a, size_t n) {
          std::vector<uint8_t> r(16 + n);
          std::memcpy(r.data() + 16, a, n);
          return flow.CmdProcessor(code, r.data(), r.size());
        };
        // Raw to YUV on source 18: the raw scaler's read and the colour block.
        sFlowBaseSetupInfo s{};
        s.input = {0, 0, kW, kH, 10, 1, 0xFF, 0, 0, 0, 0, 0, {}, {}, 0, 0, 0};
        s.pplMode = 0;
        s.passCount = 1;
        s.engineClient = reinterpret_cast<uintptr_t>(&port);
        s.dstEn = 1u << 0 | 1u << 5;
        ASSERT_EQ(cmd(kFlowCmdSetup, &s, sizeof s), 0u);
        for (uint32_t bit : {4u, 5u}) {
          sFlowCmdEnableDma const e{6, bit, 1};
          ASSERT_EQ(cmd(kFlowCmdEnableDma, &e, sizeof e), 0u);
        }
        sFlowCmdStartAlgData st{};
        st.head = {static_cast<uint16_t>(slot), 0, 0, 0};
        st.block.hithOffsetA = kThumbAt, st.block.hithOffsetB = kBlocksAt;
        st.block.hithSizeA = kThumbBytes / 2, st.block.hithSizeB = kBlocksBytes / 2;  // 16-bit values
        ASSERT_EQ(cmd(kFlowCmdStart, &st, sizeof st), 0u);

        Buf* image = B(world.PoolGet(0, 15));
        isp::FrontEndFrame frame;
        frame.width = kW, frame.height = kH;
        for (uint32_t i = 0; i < uint32_t{kW} * kH; ++i) {
          uint16_t const v = static_cast<uint16_t>((i * 37 + (i / kW) * 11) % 4096);
          frame.pixels.push_back(v);
          std::memcpy(image->ext[0] + 2 * i, &v, 2);
        }
        CBuffer* in[3] = {C(image), C(world.Own(64)), C(world.Own(64))};
        sFrameExtraInfo x{};
        x.frame = 9;
        flow.BufferProcessor(0, CFlowBase::kInFrame, 3, in, sizeof x, &x);
        WaitFor(1);
        flow.Serve();
        auto alg = world.On(CFlowBase::kOutAlgData);
        ASSERT_EQ(alg.size(), 1u);
        Buf* hith = nullptr;
        std::memcpy(&hith, alg[0].buffers[0]->plane[0].data(), sizeof hith);
        ASSERT_NE(hith, nullptr);
        EXPECT_EQ(hith->slot, CVideoFlowWendo::kPoolHith);
        auto const extra = alg[0].Extra<CVideoFlowWendo::sAlgDataExtra>();
        EXPECT_EQ(extra.hithA, kThumbAt);
        EXPECT_EQ(extra.hithB, kBlocksAt);
        // The model's statistics of the frame over the colour block's grid.
        isp::LtmStatistics const e =
            isp::LtmStatisticsOf(frame, isp::ColourHithGrid(kW, kH, hw.pipe0.Peek<uint32_t>(isp::kHithBlockSize)));
        ASSERT_FALSE(e.thumbnail.empty());
        ASSERT_FALSE(e.blocks.empty());
        EXPECT_EQ(0, std::memcmp(hith->ext[0] + kThumbAt, e.thumbnail.data(), e.thumbnail.size()));
        EXPECT_EQ(0, std::memcmp(hith->ext[0] + kBlocksAt, e.blocks.data(), e.blocks.size()));
        // The header the algorithm control writes is untouched.
        for (uint32_t k = 0; k < kThumbAt; ++k) ASSERT_EQ(hith->ext[0][k], 0) << k;
        world.Release(C(hith));  // the receiver's reference
        StopAndExit(flow, world, slot);
      },
      10);
}

// The colour block's global histograms of a frame: programmed in the job's
// shadow (enable and region), the model's job fills table 102 of the bank
// it ran on, and after the job the table is back in the request's shadow,
// where the algorithm control reads it: the frame's four histograms over
// the region.
TEST_F(FlowOnEngine, TheFramesGlobalHistogramsComeBackIntoTheRequestsShadow) {
  WithServer(
      [this](CIspEngineServerWendo&, Client& client) {
        constexpr uint16_t kW = 64, kH = 48;
        World world;
        world.PoolExternal(0, 15, 1, uint64_t{kW} * kH * 2, 0, &Alloc);  // the frame's image
        world.Pool(0, CVideoFlowWendo::kPoolAlgData, 4, 4096);
        CFlowEngineClientWendo port(&client);
        CVideoFlowWendo flow("VFlow", 1, &world);
        flow.Started();
        uint32_t const slot = Client::TakeSlot();
        auto cmd = [&flow](uint32_t code, void const* a, size_t n) {
          std::vector<uint8_t> r(16 + n);
          std::memcpy(r.data() + 16, a, n);
          return flow.CmdProcessor(code, r.data(), r.size());
        };
        sFlowBaseSetupInfo s{};
        s.input = {0, 0, kW, kH, 10, 1, 0xFF, 0, 0, 0, 0, 0, {}, {}, 0, 0, 0};
        s.pplMode = 0;
        s.passCount = 1;
        s.engineClient = reinterpret_cast<uintptr_t>(&port);
        s.dstEn = 1u << 0 | 1u << 5;
        ASSERT_EQ(cmd(kFlowCmdSetup, &s, sizeof s), 0u);
        sFlowCmdStartAlgData st{};
        st.head = {static_cast<uint16_t>(slot), 0, 0, 0};
        ASSERT_EQ(cmd(kFlowCmdStart, &st, sizeof st), 0u);
        CIspHWRegConfigWendo* shadow = Client::ppReqList[slot];
        ASSERT_NE(shadow, nullptr);
        {
          CISPCLRProcDrvWendo clr("Clr", nullptr, shadow);
          clr.GlobalHistogramEnable(true);
          clr.GlobalHistRegionSet(8, 4, 56, 44);
        }
        // Something the job must overwrite.
        uint32_t stale[256];
        for (uint32_t& v : stale) v = 0xDEAD;
        for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(shadow->AccessTable(102, stale, 256, 0, c, true), 0u);

        Buf* image = B(world.PoolGet(0, 15));
        isp::FrontEndFrame frame;
        frame.width = kW, frame.height = kH;
        for (uint32_t i = 0; i < uint32_t{kW} * kH; ++i) {
          uint16_t const v = static_cast<uint16_t>((i * 53 + (i / kW) * 7) % 4096);
          frame.pixels.push_back(v);
          std::memcpy(image->ext[0] + 2 * i, &v, 2);
        }
        CBuffer* in[3] = {C(image), C(world.Own(64)), C(world.Own(64))};
        sFrameExtraInfo x{};
        x.frame = 4;
        flow.BufferProcessor(0, CFlowBase::kInFrame, 3, in, sizeof x, &x);
        WaitFor(1);
        flow.Serve();
        std::vector<uint32_t> const expected = isp::GlobalHistogramsOf(frame, [](uint64_t offset) -> uint32_t {
          if (offset == isp::kGlobalHistRegion) return 8 | 4u << 16;
          if (offset == isp::kGlobalHistRegion + 4) return 56 | 44u << 16;
          return 0;
        });
        uint64_t counted = 0;
        for (uint32_t c = 0; c < 4; ++c)
          for (uint32_t i = 0; i < 256; ++i) {
            ASSERT_EQ(shadow->TableItem(102, c, i), expected[256 * c + i]) << c << " " << i;
            counted += expected[256 * c + i];
          }
        EXPECT_EQ(counted, 4u * 24 * 20);  // 24 x 20 quads in each component
        StopAndExit(flow, world, slot);
      },
      10);
}

// A statistics set through the flow, the engine and the model: the set's
// record names where the unit's miscellaneous and tile outputs go in the
// set buffer, the channel's STAT bits turn them on, and the job fed to
// statistics unit 0 leaves there the unit's window records of its own raw
// frame, as long as its header says: the focus window's energy is the
// frame's, a sharp pattern's larger than the same pattern blurred.
TEST_F(FlowOnEngine, TheStatisticsSetCarriesTheWindowRecordsOfItsFrameWhereTheRecordPoints) {
  WithServer(
      [this](CIspEngineServerWendo&, Client& client) {
        constexpr uint16_t kW = 64, kH = 48;
        constexpr uint32_t kTilesAt = 16448, kMiscAt = 17216, kSetBytes = 65536;
        constexpr uint64_t kUnit = CISPFEStatsDrvWendo::kBlock0;
        // The front end's statistics units, writing into the shared memory.
        isp::FrontEnd frontEnd{hw, [](unsigned, bool) {}};
        frontEnd.SetMemory([this](uint64_t address, uint64_t length) { return arena->HostAddress(address, length); });
        World world;
        world.PoolExternal(0, 15, 2, uint64_t{kW} * kH * 2, 0, &Alloc);  // the frames' images
        world.PoolExternal(0, CVideoFlowWendo::kPoolStats, 2, kSetBytes, 0, &Alloc);
        world.Pool(0, CVideoFlowWendo::kPoolAlgData, 4, 4096);
        CFlowEngineClientWendo port(&client);
        CVideoFlowWendo flow("VFlow", 1, &world);
        flow.Started();
        uint32_t const slot = Client::TakeSlot();
        // Statistics unit 0's AE window 0 and focus window 0 over the frame's
        // upper half and a 2 x 2 tile grid, programmed into the request's
        // shadow as the algorithm control's driver does.
        CISPFEStatsDrvWendo unit("FEStatsProcDrv0", nullptr, Client::ppReqList[slot], kUnit);
        unit.AWBAEWindowCongfig(0, 0, 0, kW, 24);
        unit.AWBAECongfig(0, true);
        unit.AFWindowCongfig(0, 0, 0, kW, 24);
        unit.AFCongfig(0, true);
        unit.TileRegisonSet(0, 0, kW, kH);
        unit.TileIntervalSet(24, 32);
        // The header of that programming: the outputs' sizes and where the
        // focus record lies, behind the sums and histograms the unit has on
        // and the AE records.
        auto hdr = std::make_unique<_FE_3A_Stats_Wendo>();
        unit.StatsHdrGet(hdr.get());
        uint32_t base = 0;
        uint32_t const miscBytes = FEStatMiscSize(hdr.get(), &base);
        uint32_t const tileBytes = uint32_t{hdr->tilesX} * hdr->tilesY * 64;
        ASSERT_EQ(tileBytes, 4u * 64);
        ASSERT_EQ(hdr->afEnabled[0], 1);
        uint32_t afAt = kMiscAt + base;
        for (unsigned w = 0; w < 8; ++w)
          if (hdr->aeEnabled[w] || hdr->awbEnabled[w]) afAt += hdr->aeRecordMask >> w & 1 ? 96 : 64;
        auto cmd = [&flow](uint32_t code, void const* a, size_t n) {
          std::vector<uint8_t> r(16 + n);
          std::memcpy(r.data() + 16, a, n);
          return flow.CmdProcessor(code, r.data(), r.size());
        };
        sFlowBaseSetupInfo s{};
        s.input = {0, 0, kW, kH, 10, 1, 0xFF, 0, 0, 0, 0, 0, {}, {}, 0, 0, 0};
        s.pplMode = 0;
        s.passCount = 1;
        s.engineClient = reinterpret_cast<uintptr_t>(&port);
        s.dstEn = 1u << 0 | 1u << 8;
        ASSERT_EQ(cmd(kFlowCmdSetup, &s, sizeof s), 0u);
        for (uint32_t bit : {9u, 10u}) {
          sFlowCmdEnableDma const e{2, bit, 1};
          ASSERT_EQ(cmd(kFlowCmdEnableDma, &e, sizeof e), 0u);
        }
        sFlowCmdStatsBuffer rec{};
        rec.selector = 0;
        rec.info.pairs[0] = {kMiscAt, miscBytes};
        rec.info.pairs[1] = {kTilesAt, tileBytes};
        ASSERT_EQ(cmd(kFlowCmdStatsBuffer, &rec, sizeof rec), 0u);
        sFlowCmdStart const st{static_cast<uint16_t>(slot), 0, 0, 0};
        ASSERT_EQ(cmd(kFlowCmdStart, &st, sizeof st), 0u);

        // Bars four pixels wide; the blurred frame is the same bars averaged
        // over three pixels of each row.
        auto bars = [&](bool blurred) {
          isp::FrontEndFrame f;
          f.width = kW, f.height = kH;
          uint32_t const n = blurred ? 3 : 1;
          for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
              uint32_t v = 0;
              for (uint32_t k = 0; k < n; ++k) v += ((x + k) / 4 % 2) ? 3000u : 200u;
              f.pixels.push_back(static_cast<uint16_t>(v / n));
            }
          return f;
        };
        uint64_t energy[2] = {};
        for (unsigned n = 0; n < 2; ++n) {
          SCOPED_TRACE(n ? "blurred" : "sharp");
          isp::FrontEndFrame const frame = bars(n == 1);
          Buf* image = B(world.PoolGet(0, 15));
          ASSERT_NE(image, nullptr);
          std::memcpy(image->ext[0], frame.pixels.data(), frame.pixels.size() * 2);
          CBuffer* in[3] = {C(image), C(world.Own(64)), C(world.Own(64))};
          sFrameExtraInfo x{};
          x.frame = 20 + n;
          flow.BufferProcessor(0, CFlowBase::kInFrame, 3, in, sizeof x, &x);
          WaitFor(n + 1);
          flow.Serve();
          auto alg = world.On(CFlowBase::kOutAlgData);
          ASSERT_EQ(alg.size(), n + 1);
          Buf* set = nullptr;
          std::memcpy(&set, alg[n].buffers[0]->plane[0].data() + 7 * sizeof(CBuffer*), sizeof set);
          ASSERT_NE(set, nullptr);
          EXPECT_EQ(set->slot, CVideoFlowWendo::kPoolStats);
          // The unit's outputs for the frame, where the record's pairs point.
          auto reg = [this](uint64_t o) { return hw.pipe0.Peek<uint32_t>(kUnit + o); };
          isp::StatisticsOutput const misc = isp::MiscStatistics(frame, reg);
          ASSERT_EQ(misc.bytes.size(), miscBytes);
          EXPECT_EQ(0, std::memcmp(set->ext[0] + kMiscAt, misc.bytes.data(), misc.bytes.size()));
          std::vector<uint8_t> const tiles = isp::TileStatistics(frame, reg);
          ASSERT_EQ(tiles.size(), tileBytes);
          EXPECT_EQ(0, std::memcmp(set->ext[0] + kTilesAt, tiles.data(), tiles.size()));
          // The focus record's fifth pair of words is its horizontal energy.
          isp::AfSums const sums = isp::AfWindowSums(frame, 0, 64u | 24u << 16);
          uint32_t lo = 0, hi = 0;
          std::memcpy(&lo, set->ext[0] + afAt + 32, 4);
          std::memcpy(&hi, set->ext[0] + afAt + 36, 4);
          energy[n] = uint64_t{hi} << 32 | lo;
          EXPECT_EQ(energy[n], sums.horizontal);
          world.Release(C(set));  // the receiver's reference
        }
        EXPECT_GT(energy[0], energy[1]);
        StopAndExit(flow, world, slot);
      },
      10);
}

// The port's DMA record reaches the manager's logical DMA: its companding
// (the flow's slot in bit 1, enabled, the length in 64-byte units) and its
// second control word; bits set through the port land in the request's
// register shadow, and a request without a shadow is refused.
TEST_F(FlowOnEngine, ThePortsCompandingAndShadowBitsReachTheEngine) {
  WithServer(
      [](CIspEngineServerWendo&, Client& client) {
        CFlowEngineClientWendo port(&client);
        uint32_t manager = 0;
        ASSERT_TRUE(port.DmaSlotTake(&manager));
        IFlowEngine::sDma d{0x10000040, 256, 8000, 0, 0, 0, 0, true};
        d.cmpn = true;
        d.cmpnSlot = 1;
        d.cmpnLength = 94;
        d.control2 = 0x1234;
        port.DmaSet(manager, 83, d);
        CISPLogicalDMAWendo* l = client.Manager(manager)->GetDma(83, false);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->companding[0] & 3u, 3u);
        EXPECT_EQ(l->companding[1] >> 6, 94u);
        EXPECT_EQ(l->tailLow, 0x1234u);
        port.DmaSlotReturn(manager);
        uint32_t const slot = Client::TakeSlot();
        uint32_t before = 0, after = 0;
        ASSERT_TRUE(port.RegisterRead(slot, false, 0x4015C, &before));
        EXPECT_TRUE(port.RegisterSetBits(slot, 0x4015C, 1));
        ASSERT_TRUE(port.RegisterRead(slot, false, 0x4015C, &after));
        EXPECT_EQ(after, before | 1u);
        EXPECT_FALSE(port.RegisterSetBits(0xFFFF, 0x4015C, 1));
        Client::ReturnSlot(slot);
      });
}

// The port's request lock is the engine server's: while a flow holds it to
// start the operations of a job, another task (another channel's flow)
// cannot take it.
RESOURCE gLock = 0;
volatile int gProbe = -1;

TEST_F(FlowOnEngine, ThePortsRequestLockIsTheEnginesGlobalRequestLock) {
  WithServer([](CIspEngineServerWendo&, Client& client) {
    CFlowEngineClientWendo port(&client);
    gLock = CIspEngineServerWendo::mutexCmpnDma;
    ASSERT_NE(gLock, 0);
    // A second task tries the lock once, without waiting.
    auto const probe = [] {
      gProbe = -1;
      CTaskPool::instance->Spawn(
          "Prober", 50, 2048,
          [] {
            KSRC const rc = KS_lock(gLock);
            if (rc == RC_GOOD) KS_unlock(gLock);
            gProbe = rc;
            CTaskPool::instance->Terminate(0);
          },
          nullptr, false);
      for (int i = 0; i < 100 && gProbe < 0; ++i) KS_delay(0, 1);
      return gProbe;
    };
    port.RequestLock(true);
    EXPECT_EQ(probe(), RC_BUSY);
    port.RequestLock(false);
    EXPECT_EQ(probe(), RC_GOOD);
  });
}

// The kernel flow reads its fields of a frame from the frame's metadata
// record: the frame rate (8.8) and the vision input's height from the
// capture's part, the frame-rate word, the prescale output and the pyramid
// output from the frame history's part. A buffer too short for the record
// (or none) gives nothing, and the flow keeps its defaults.
TEST_F(FlowOnEngine, TheFilterReadsTheFramesFieldsFromTheCapturesAndTheHistorysParts) {
  WithServer(
      [](CIspEngineServerWendo&, Client&) {
        CVideoFlowFilter vf("VFlow", nullptr, 50, 1);
        ASSERT_TRUE(vf.Ready());
        uint32_t const size = sizeof(sMetaData), shortSize = sizeof(sMetaData) - 1, align = 64, none = 0;
        CBufferPoolStatic metas("Meta", nullptr, 1, 1, &size, &align, &none);
        CBufferPoolStatic shorts("Short", nullptr, 1, 1, &shortSize, &align, &none);
        struct Case {
          uint32_t rate;  // 8.8
          float fps;
          uint32_t pdpHeight;
          uint16_t word;
          uint32_t prescaleMode;
          uint8_t force;
          int32_t request;
          uint32_t enable;
          uint8_t pyramid;
        };
        Case const cases[] = {
            {30u << 8, 30.0f, 1312, 0x1E00, 1, 1, 3, 1, 1},
            {0x1D80, 29.5f, 1315, 0x0500, 0, 0, -1, 0, 0},
            {0, 0.0f, 0, 0, 1, 0, -1, 7, 1},
        };
        CBuffer* b = metas.Get(0);
        ASSERT_NE(b, nullptr);
        sMetaData* r = MetaDataOf(b);
        ASSERT_NE(r, nullptr);
        for (Case const& c : cases) {
          std::memset(static_cast<void*>(r), 0, sizeof *r);
          r->capture.frameRate = c.rate;
          r->capture.vision.pdpWindow[0] = 1104;
          r->capture.vision.pdpWindow[1] = c.pdpHeight;
          auto* tm = MetaDataStage<timemachine::sTMFrameMeta>(r);
          tm->frameRateWord = c.word;
          tm->rsclPrescaleMode = c.prescaleMode;
          tm->rsclPrescaleForce = c.force;
          tm->rsclPrescaleRequest = c.request;
          tm->rsclPrescaleEnable = c.enable;
          tm->pyramidOutEnable = c.pyramid;
          sFlowFrameMeta m{};
          ASSERT_TRUE(vf.MetaRead(b, &m)) << c.rate;
          EXPECT_EQ(m.frameRate, c.fps) << c.rate;
          EXPECT_EQ(m.pdpWindowHeight, c.pdpHeight) << c.rate;
          EXPECT_EQ(m.frameRateWord, c.word) << c.rate;
          EXPECT_EQ(m.rsclPrescaleMode, c.prescaleMode) << c.rate;
          EXPECT_EQ(m.rsclPrescaleForce, c.force) << c.rate;
          EXPECT_EQ(m.rsclPrescaleRequest, c.request) << c.rate;
          EXPECT_EQ(m.rsclPrescaleEnable, c.enable) << c.rate;
          EXPECT_EQ(m.pyramidOutEnable, c.pyramid) << c.rate;
          // No stage writes these: they stay 0 whatever the record holds.
          EXPECT_EQ(m.attachHeldBuffer, 0u);
          EXPECT_EQ(m.reuseReprocessBuffer, 0u);
          EXPECT_EQ(m.previewDecimationMode, 0u);
          EXPECT_EQ(m.stillBufferIsRaw, 0u);
          EXPECT_EQ(m.vioOutEnable, 0u);
          EXPECT_EQ(m.blurmOutEnable, 0u);
          EXPECT_EQ(m.blurMeasureOn, 0u);
        }
        CBuffer* s = shorts.Get(0);
        ASSERT_NE(s, nullptr);
        sFlowFrameMeta m{};
        m.pdpWindowHeight = 9;
        EXPECT_FALSE(vf.MetaRead(s, &m));
        EXPECT_FALSE(vf.MetaRead(nullptr, &m));
        EXPECT_FALSE(vf.MetaRead(b, nullptr));
        EXPECT_EQ(m.pdpWindowHeight, 9u);
        s->Release(false, false);
        b->Release(false, false);
        EXPECT_EQ(metas.BufferInPoolGet(), 1);
        EXPECT_EQ(shorts.BufferInPoolGet(), 1);
      },
      10);
}

// Through the kernel flow: a frame whose record (the frame history's part)
// forces the prescale output goes out on pin 3 too, with its metadata in
// the second place; the next frame, whose record asks for nothing, does
// not.
TEST_F(FlowOnEngine, AFrameWhoseRecordAsksForThePrescaleOutputGetsItOnItsPin) {
  WithServer(
      [this](CIspEngineServerWendo&, Client& client) {
        CFlowEngineClientWendo port(&client);
        CVideoFlowFilter vf("VFlow", nullptr, 50, 1);
        ASSERT_TRUE(vf.Ready());
        uint32_t const sizes[2] = {uint32_t{kOutW} * kOutH, uint32_t{kOutW} * kOutH / 2}, aligns[2] = {64, 64},
                       strides[2] = {kOutW, kOutW};
        CBufferPoolStatic bes("Bes0", nullptr, 2, 2, sizes, aligns, strides);
        uint32_t const small = 4096, align = 64, none = 0, record = sizeof(sMetaData);
        CBufferPoolStatic alg("AlgData", nullptr, 4, 1, &small, &align, &none);
        CBufferPoolStatic frames("Frames", nullptr, 4, 1, &small, &align, &none);
        CBufferPoolStatic metas("Metas", nullptr, 2, 1, &record, &align, &none);
        CPipe in("In", nullptr, 8), out("Out", nullptr, 8), data("Data", nullptr, 8), pre("Pre", nullptr, 8);
        CObject reader("Reader", nullptr);
        for (CPipe* p : {&out, &data, &pre}) p->AttachFilter(&reader);
        EXPECT_EQ(vf.BindInput(0, 0, CFlowBase::kInFrame, &in), 0u);
        EXPECT_EQ(vf.BindOutput(0, 0, 0, &out), 0u);
        EXPECT_EQ(vf.BindOutput(0, 0, 1, &data), 0u);
        EXPECT_EQ(vf.BindOutput(0, 0, 3, &pre), 0u);
        EXPECT_EQ(vf.BindBufferPool(0, 0, CVideoFlowWendo::kPoolBes0, &bes), 0u);
        EXPECT_EQ(vf.BindBufferPool(0, 0, CVideoFlowWendo::kPoolAlgData, &alg), 0u);
        EXPECT_EQ(vf.Start(), 0u);
        EXPECT_EQ(vf.ChannelStart(0), 0u);
        uint32_t const slot = Client::TakeSlot();
        sFlowBaseSetupInfo const s = MemoryToMemory(&port);
        ASSERT_EQ(vf.SetupFlow(&s, 0), 0u);
        sFlowCmdStart const st{static_cast<uint16_t>(slot), 0, 0, 0};
        ASSERT_EQ(vf.StartFlow(&st, 0), 0u);
        auto drain = [](CPipe& pipe) {
          int n = 0;
          yombleMsg got{};
          while (pipe.Pend(&got, 0) == 0) {
            ++n;
            for (unsigned long k = 0; k < got.ref.count; ++k)
              if (got.ref.buffers[k]) got.ref.buffers[k]->Release(false, false);
          }
          return n;
        };
        for (uint32_t number : {5u, 6u}) {
          CBuffer* b[3] = {frames.Get(0), metas.Get(0), frames.Get(0)};
          ASSERT_NE(b[1], nullptr);
          sMetaData* r = MetaDataOf(b[1]);
          ASSERT_NE(r, nullptr);
          std::memset(static_cast<void*>(r), 0, sizeof *r);
          auto* tm = MetaDataStage<timemachine::sTMFrameMeta>(r);
          tm->rsclPrescaleRequest = -1;
          if (number == 5) tm->rsclPrescaleMode = 1, tm->rsclPrescaleForce = 1;
          sFrameExtraInfo x{};
          x.frame = number;
          yombleMsg msg{};
          msg.header =
              yombleMsg::Header(eYombleMsgBufferRef, 0, static_cast<uint32_t>(yombleMsg::kRefLength + sizeof x));
          msg.ref.count = 3;
          for (int k = 0; k < 3; ++k) msg.ref.buffers[k] = b[k];
          std::memcpy(msg.ref.extra, &x, sizeof x);
          ASSERT_EQ(in.Post(&msg, 0), 0u);
          for (CBuffer* one : b)
            if (one) one->Release(false, false);
          WaitFor(number - 4);
          if (number == 5) {
            yombleMsg got{};
            ASSERT_EQ(pre.Pend(&got, 0), 0u) << number;
            EXPECT_EQ(got.ref.count, 5u);
            EXPECT_EQ(got.ref.buffers[1], b[1]);
            for (unsigned long k = 0; k < got.ref.count; ++k)
              if (got.ref.buffers[k]) got.ref.buffers[k]->Release(false, false);
          }
          EXPECT_EQ(drain(pre), 0) << number;
          EXPECT_EQ(drain(out), 1) << number;
          drain(data);
        }
        EXPECT_EQ(vf.StopFlow(0), 0u);
        EXPECT_EQ(vf.ExitFlow(0), 0u);
        EXPECT_EQ(vf.ChannelStop(0, 1500), 0u);
        EXPECT_EQ(vf.Stop(), 0u);
        EXPECT_EQ(metas.BufferInPoolGet(), 2);
        EXPECT_EQ(frames.BufferInPoolGet(), 4);
        EXPECT_EQ(bes.BufferInPoolGet(), 2);
        for (unsigned long pin : {0ul, 1ul, 3ul}) vf.BindOutput(0, 0, pin, nullptr);
        vf.BindInput(0, 0, 0, nullptr);
        Client::ReturnSlot(slot);
      },
      10);
}

}  // namespace
