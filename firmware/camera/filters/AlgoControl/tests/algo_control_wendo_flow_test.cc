// The newest generation's video request on the video flow itself, through
// the flow command port: the first frame's set-up and start are taken by
// the flow (its input, its scaler stream, its destinations, the request),
// the flow submits the frame's engine job on that request, a steady-state
// frame hands its request over, and a mask going to 0 stops, exits and
// sets the flow up again.
#include <gtest/gtest.h>

#include "algo_control_wendo_world.h"
#include "camera/algo_control_flow_port.h"
#include "camera/video_flow_wendo.h"
#include "flow_world.h"

namespace {

using yomble::testing::KernelHarness;

class AlgoWendoOnTheFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  KernelHarness h{true, yomble::testing::KernelCounts{16, 320, 8, 128, 64, 8, 16}};
};

TEST_F(AlgoWendoOnTheFlow, TheFirstFrameSetsTheFlowUpAndItsJobRunsOnTheRequest) {
  h.Run([] {
    vflow_testing::World world;
    vflow_testing::Engine flowEngine;
    world.Pool(0, CVideoFlowWendo::kPoolBes0, 4, 1920u * 1440, 1920u * 720);
    world.Pool(0, CVideoFlowWendo::kPoolAlgData, 4, 4096);
    CVideoFlowWendo flow("VFlow", 1, &world);
    flow.Started();
    CAlgoFlowCommandPort port(&flow);
    CFSM registry{"FSMMan", nullptr};
    wendo_testing::EngineRec engine;
    auto* algo = new wendo_testing::Wendo("AlgoCtrl", nullptr, 40, 3, 1);
    ASSERT_TRUE(algo->Ready());
    ASSERT_EQ(algo->Start(), 0u);
    ASSERT_EQ(algo->DownstreamInit(0, &port, &port, &engine), 0u);
    sAlgoWendoCh& w = *algo->W(0);
    w.setupParam = reinterpret_cast<uintptr_t>(static_cast<IFlowEngine*>(&flowEngine));
    w.outputEnable[0] = 1;
    w.besCrop[0] = {0, 0, 4000, 3000};
    w.besOutWidth[0] = 1920;
    w.besOutHeight[0] = 1440;
    w.BES[0] = {1920, 1440, 0, 0};
    wendo_testing::Store store;
    auto frame = [&](uint32_t n) {
      CBuffer* meta = wendo_testing::Store::Take(store.metas);
      MetaDataStage<sAlgoFrameMetaWendo>(meta)->base.tm.frame = n;
      MetaDataStage<sAlgoFrameMetaWendo>(meta)->mdSizes.rawSize[0] = 4000;
      MetaDataStage<sAlgoFrameMetaWendo>(meta)->mdSizes.rawSize[1] = 3000;
      MetaDataStage<sAlgoFrameMetaWendo>(meta)->mdFrameFormat = 36;
      return meta;
    };
    CBuffer* meta = frame(1);
    wendo_testing::EntryBox box(meta, nullptr);
    algo->GetResource(0);
    uint32_t const request = w.ispReq[0].index;
    algo->ChannelProcess(0, &box.e);
    ASSERT_TRUE(algo->SendReqToFlow(0, &box.e));
    auto* c = static_cast<CVideoFlowWendo::sChannelInfoWendo*>(flow.Channel(0));
    EXPECT_EQ(c->state, FlowRunning);
    EXPECT_EQ(c->dataSrc, 18u);
    EXPECT_EQ(c->pplMode, 0u);
    EXPECT_EQ(c->inStrm.width, 4000u);
    EXPECT_EQ(c->streamCount, 1u);
    EXPECT_EQ(c->outStrm[0].width, 1920u);
    EXPECT_EQ(c->outStrm[0].height, 1440u);
    EXPECT_EQ(c->outStrm[0].dmaFmt, 16u);
    EXPECT_TRUE(c->outStrm[0].ToSink());
    EXPECT_EQ(c->dstEn >> 7 & 1, 1u);
    EXPECT_EQ(c->reqId[0], request);
    EXPECT_EQ(flowEngine.registered, 1);
    // The channel's stop will stop and exit the flow it set up.
    EXPECT_EQ(algo->Descr(0)->videoFlowUp, 1u);
    // The frame reaches the flow: its job goes to the engine on the request.
    vflow_testing::Buf* in[3] = {world.Own(64), world.Own(64), world.Own(64)};
    CBuffer* b[3] = {vflow_testing::C(in[0]), vflow_testing::C(in[1]), vflow_testing::C(in[2])};
    sFrameExtraInfo x{};
    x.frame = 1;
    flow.BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    ASSERT_EQ(flowEngine.gos.size(), 1u);
    EXPECT_EQ(flowEngine.gos[0].requestId, request);
    // A steady-state frame hands its request over.
    algo->Descr(0)->sentVideo = 1;
    algo->Descr(0)->resourceHeld = 0;  // the first is still out with its job
    algo->GetResource(0);
    uint32_t const second = w.ispReq[0].index;
    EXPECT_NE(second, request);
    ASSERT_TRUE(algo->SendReqToFlow(0, &box.e));
    EXPECT_EQ(c->reqId[0], second);
    // Processing config 2: the flow is stopped, exited and set up again with
    // input type 3 (its engine's callback and managers given back first).
    flowEngine.Done(flowEngine.gos[0].jobId);
    flow.Serve();
    w.cameraProcessingConfig = 2;
    algo->ChannelProcess(0, &box.e);
    ASSERT_TRUE(algo->SendReqToFlow(0, &box.e));
    EXPECT_EQ(c->pplMode, 3u);
    EXPECT_EQ(c->state, FlowRunning);
    EXPECT_EQ(algo->Descr(0)->videoFlowUp, 1u);
    algo->ReturnIspClientReq(0, second);
    algo->ReturnIspClientReq(0, request);
    algo->Descr(0)->resourceHeld = 0;
    EXPECT_EQ(engine.Free(), engine.requests);
    algo->Stop();
    delete algo;
    meta->Release(false, false);
    uint8_t r0[16] = {};
    flow.CmdProcessor(kFlowCmdStop, r0, sizeof r0);
    flow.CmdProcessor(kFlowCmdExit, r0, sizeof r0);
    for (auto const& o : world.On(CFlowBase::kOutFrame))
      for (vflow_testing::Buf* ob : o.buffers)
        if (ob) world.Release(vflow_testing::C(ob));
    for (auto const& o : world.On(CFlowBase::kOutAlgData))
      for (vflow_testing::Buf* ob : o.buffers)
        if (ob) world.Release(vflow_testing::C(ob));
    for (vflow_testing::Buf* ib : in) world.Release(vflow_testing::C(ib));
  });
}

// The main output's place in its buffer at the flow's set-up: centred in
// the output's input size, at the buffer's origin when that size is
// smaller than the output or was never recorded (a negative offset would
// put the picture before its buffer).
TEST_F(AlgoWendoOnTheFlow, TheMainOutputSitsInsideItsBuffer) {
  struct Case {
    char const* what;
    uint16_t inW, inH;
    uint16_t x, y;
  } const cases[] = {
      {"no input size", 0, 0, 0, 0},
      {"the output's own size", 1920, 1440, 0, 0},
      {"a larger input", 2000, 1500, 40, 30},
      {"an odd margin rounds to even", 1926, 1446, 2, 2},
      {"smaller on one side", 1000, 1500, 0, 30},
  };
  h.Run([&] {
    for (Case const& t : cases) {
      vflow_testing::World world;
      vflow_testing::Engine flowEngine;
      world.Pool(0, CVideoFlowWendo::kPoolBes0, 4, 1920u * 1440, 1920u * 720);
      world.Pool(0, CVideoFlowWendo::kPoolAlgData, 4, 4096);
      CVideoFlowWendo flow("VFlow", 1, &world);
      flow.Started();
      CAlgoFlowCommandPort port(&flow);
      CFSM registry{"FSMMan", nullptr};
      wendo_testing::EngineRec engine;
      auto* algo = new wendo_testing::Wendo("AlgoCtrl", nullptr, 40, 3, 1);
      ASSERT_TRUE(algo->Ready());
      ASSERT_EQ(algo->Start(), 0u);
      ASSERT_EQ(algo->DownstreamInit(0, &port, &port, &engine), 0u);
      sAlgoWendoCh& w = *algo->W(0);
      w.setupParam = reinterpret_cast<uintptr_t>(static_cast<IFlowEngine*>(&flowEngine));
      w.outputEnable[0] = 1;
      w.besOutWidth[0] = 1920;
      w.besOutHeight[0] = 1440;
      w.BES[0] = {t.inW, t.inH, 0, 0};
      wendo_testing::Store store;
      CBuffer* meta = wendo_testing::Store::Take(store.metas);
      MetaDataStage<sAlgoFrameMetaWendo>(meta)->base.tm.frame = 1;
      MetaDataStage<sAlgoFrameMetaWendo>(meta)->mdSizes.rawSize[0] = 4000;
      MetaDataStage<sAlgoFrameMetaWendo>(meta)->mdSizes.rawSize[1] = 3000;
      MetaDataStage<sAlgoFrameMetaWendo>(meta)->mdFrameFormat = 36;
      wendo_testing::EntryBox box(meta, nullptr);
      algo->GetResource(0);
      uint32_t const request = w.ispReq[0].index;
      algo->ChannelProcess(0, &box.e);
      ASSERT_TRUE(algo->SendReqToFlow(0, &box.e)) << t.what;
      auto* c = static_cast<CVideoFlowWendo::sChannelInfoWendo*>(flow.Channel(0));
      ASSERT_EQ(c->streamCount, 1u) << t.what;
      EXPECT_EQ(c->outStrm[0].x, t.x) << t.what;
      EXPECT_EQ(c->outStrm[0].y, t.y) << t.what;
      EXPECT_EQ(c->outStrm[0].width, 1920u) << t.what;
      algo->ReturnIspClientReq(0, request);
      algo->Descr(0)->resourceHeld = 0;
      algo->Stop();
      delete algo;
      meta->Release(false, false);
      uint8_t r0[16] = {};
      flow.CmdProcessor(kFlowCmdStop, r0, sizeof r0);
      flow.CmdProcessor(kFlowCmdExit, r0, sizeof r0);
    }
  });
}

}  // namespace
