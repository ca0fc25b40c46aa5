// The video flow over a recording engine client: set-up, start, one job
// per frame with its job identifier and DMAs, completions in any order
// giving frames and algorithm data in submission order, the self-
// acknowledged modes, the drops, the stop with a silent engine, and
// malformed commands and frames.
#include "camera/video_flow_wendo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flow_world.h"
#include "camera/linear_allocator.h"
#include "camera/shared_services.h"
#include "camera/sync_sink.h"
#include "capture.h"

namespace {

using namespace vflow_testing;

// The channel's pool slots and the flow's own output pins as the flow
// graph binds them, by their numbers (not the flow's names for them).
namespace slot {
constexpr unsigned kAlgData = 6;
constexpr unsigned kAfe = 10;
constexpr unsigned kBayer = 4;
constexpr unsigned kBayerSide = 19;
constexpr unsigned kBes0 = 0;
constexpr unsigned kBes1 = 1;
constexpr unsigned kBesStill = 2;
constexpr unsigned kClr = 3;
constexpr unsigned kClrBe = 27;
constexpr unsigned kCtfRef = 12;
constexpr unsigned kFdMap = 14;
constexpr unsigned kFpc = 9;
constexpr unsigned kFpcSecond = 26;
constexpr unsigned kHith = 8;
constexpr unsigned kMbnr = 22;
constexpr unsigned kPyrChroma = 24;
constexpr unsigned kPyrLuma = 23;
constexpr unsigned kRscl0 = 25;
constexpr unsigned kRscl1A = 19;
constexpr unsigned kRsm = 21;
constexpr unsigned kRsclStats = 11;
constexpr unsigned kStats = 13;
constexpr unsigned kVisDetector = 18;
constexpr unsigned kVisSecond = 17;
constexpr unsigned kVisSide = 15;
constexpr unsigned kVision = 16;
}  // namespace slot
namespace pin {
constexpr unsigned kPyr = 4;
constexpr unsigned kVio = 5;
constexpr unsigned kBlurm = 6;
}  // namespace pin

constexpr uint16_t kW = 1920, kH = 1080, kOutW = 960, kOutH = 540;

class VideoFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    flow = std::make_unique<CVideoFlowWendo>("VFlow", 2, &world);
    flow->Started();
    for (unsigned long ch = 0; ch < 2; ++ch) {
      world.Pool(ch, slot::kBes0, 4, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2);
      world.Pool(ch, slot::kBesStill, 2, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2);
      world.Pool(ch, slot::kAlgData, 8, 4096);
    }
  }

  // An argument record: the channel, the reserved word, the command's own.
  template <typename T>
  unsigned long Cmd(uint32_t code, unsigned long ch, T const& a, unsigned long cut = 0) {
    std::vector<uint8_t> r(16 + sizeof(T));
    uint64_t c = ch;
    std::memcpy(r.data(), &c, 8);
    std::memcpy(r.data() + 16, &a, sizeof a);
    return flow->CmdProcessor(code, r.data(), r.size() - cut);
  }
  unsigned long Cmd0(uint32_t code, unsigned long ch) {
    uint8_t r[16] = {};
    uint64_t c = ch;
    std::memcpy(r, &c, 8);
    return flow->CmdProcessor(code, r, sizeof r);
  }
  sFlowBaseSetupInfo Setup(uint32_t mode = 0, uint32_t dstEn = 1u << 0 | 1u << 7) {
    sFlowBaseSetupInfo s{};
    s.input = {0, 0, kW, kH, 10, 1, 0xFF, 0, 0, 0, 0, 0, {}, {}, 0, 0, 0};
    s.pplMode = mode;
    s.passCount = 1;
    s.streamCount = 1;
    s.engineClient = reinterpret_cast<uintptr_t>(&engine);
    s.dstEn = dstEn;
    s.streams[0] = {0, 0, kOutW, kOutH, 20, 0, 0, 2 /* to the frame output */, 0};
    return s;
  }
  void Start(unsigned long ch, uint32_t mode = 0, uint32_t dstEn = 1u << 0 | 1u << 7) {
    ASSERT_EQ(Cmd(kFlowCmdSetup, ch, Setup(mode, dstEn)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, ch, sFlowCmdStart{static_cast<uint16_t>(0x30 + ch), 0, 0, 0}), 0u);
    ASSERT_EQ(flow->Channel(ch)->state, FlowRunning);
  }
  // A frame of the algorithm control: image, metadata, host metadata.
  void Frame(unsigned long ch, uint32_t number, uint8_t flowType = 0, uint64_t imageBytes = uint64_t{kW} * kH * 2) {
    Buf* image = world.Own(imageBytes);
    Buf* meta = world.Own(512);
    Buf* host = world.Own(4096);
    CBuffer* b[3] = {C(image), C(meta), C(host)};
    sFrameExtraInfo x{};
    x.frame = number;
    x.flowType = flowType;
    flow->BufferProcessor(ch, CFlowBase::kInFrame, 3, b, sizeof x, &x);
  }
  std::string Log() { return yomble::testing::Snapshot(); }
  // Completes the first job and gives the buffers of the one algorithm-data
  // record it sends (empty when it sends none or more).
  std::vector<Buf*> CompleteFirstJob() {
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    auto records = world.On(CFlowBase::kOutAlgData);
    if (records.size() != 1) return {};
    CBuffer* slots[15];
    std::memcpy(slots, records[0].buffers[0]->plane[0].data(), sizeof slots);
    std::vector<Buf*> r;
    for (CBuffer* k : slots) r.push_back(B(k));
    return r;
  }
  // DMA `id` of the first job's manager as last set (all zero when never).
  IFlowEngine::sDma FirstJobDma(uint32_t id) {
    auto const it = engine.dmas.find({engine.gos[0].slot, id});
    return it == engine.dmas.end() ? IFlowEngine::sDma{} : it->second;
  }
  // A new flow over a new world and engine, for the next case of a table.
  void Fresh() {
    TearDown();
    world.~World();
    new (&world) World();
    engine.~Engine();
    new (&engine) Engine();
    SetUp();
  }

  World world;
  Engine engine;
  std::unique_ptr<CVideoFlowWendo> flow;
};

TEST_F(VideoFlow, TheChannelMachineFollowsItsTable) {
  struct Row {
    int state, event, next;
  } const rows[] = {
      {FlowIdle, FLOW_EV_STARTED, FlowReady},           {FlowReady, FLOW_EV_SETUP, FlowConfigured},
      {FlowReady, FLOW_EV_STOPPED, FlowIdle},           {FlowConfigured, FLOW_EV_START, FlowRunning},
      {FlowConfigured, FLOW_EV_EXIT, FlowReady},        {FlowConfigured, FLOW_EV_STOP_DONE, FlowConfigured},
      {FlowRunning, FLOW_EV_STOP_PENDING, FlowStopping}, {FlowRunning, FLOW_EV_STOP_DONE, FlowConfigured},
      {FlowStopping, FLOW_EV_LAST_JOB_DONE, FlowConfigured}, {FlowStopping, FLOW_EV_STOP_TIMEOUT, FlowConfigured},
      {FlowIdle, FLOW_EV_START, FlowIdle},              {FlowRunning, FLOW_EV_SETUP, FlowRunning},
  };
  for (Row const& r : rows) EXPECT_EQ(FlowNextState(r.state, r.event), r.next) << r.state << " " << r.event;
}

// The first frame's record gives the drop grace (its frame-rate word's high
// byte); a record without the word keeps the default of 30.
TEST_F(VideoFlow, TheFirstFramesRateWordGivesTheDropGrace) {
  struct Case {
    char const* what;
    unsigned long channel;
    uint16_t word;
    uint32_t grace;
  } const cases[] = {
      {"a word of grace 5", 0, 0x0500, 5},
      {"a record without the word", 1, 0, 30},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.channel);
    Buf* meta = world.Own(512);
    meta->hasMeta = true;
    meta->meta.frameRateWord = c.word;
    CBuffer* b[3] = {C(world.Own(uint64_t{kW} * kH * 2)), C(meta), C(world.Own(4096))};
    sFrameExtraInfo x{};
    flow->BufferProcessor(c.channel, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    EXPECT_EQ(flow->Channel(c.channel)->dropGrace, c.grace);
  }
}

// Every frame that arrives signals the semaphore its channel's set-up
// named; a set-up without one signals nothing.
TEST_F(VideoFlow, AnArrivingFrameSignalsTheSetUpsFrameSemaphore) {
  sFlowBaseSetupInfo s = Setup();
  s.frameSignal = 0x5150;
  ASSERT_EQ(Cmd(0, 0, s), 0u);
  ASSERT_EQ(Cmd(1, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
  Start(1);
  Frame(0, 1);
  Frame(0, 2);
  Frame(1, 1);
  EXPECT_EQ(world.frameSignals, (std::vector<uint64_t>{0x5150, 0x5150}));
}

// The preview stream runs on a frame when the pipeline decimation
// service's slot 17 says so, and on every frame without the service.
TEST(VideoFlowPreview, ThePreviewStreamFollowsDecimationSlotSeventeen) {
  World world;
  CVideoFlowWendo flow("VFlow", 1, &world);
  for (uint32_t f = 0; f < 4; ++f) EXPECT_TRUE(flow.ShouldOutputPreivewStrm(0, f, 1.0f)) << f;
  CPipelineDecimationService decimation;
  CPipelineDecimationService::instance = &decimation;
  // Another slot that never runs leaves the preview to every frame; slot 17
  // that never runs holds it back.
  int slot = -1, pipeline = -1;
  ASSERT_EQ(decimation.AddOrModifyOneConfig(18, 0, 0, 4, slot, pipeline), 0);
  std::vector<bool> runs;
  for (uint32_t f = 0; f < 4; ++f) runs.push_back(flow.ShouldOutputPreivewStrm(0, f, 1.0f));
  slot = -1;
  pipeline = -1;
  ASSERT_EQ(decimation.AddOrModifyOneConfig(17, 0, 0, 4, slot, pipeline), 0);
  for (uint32_t f = 4; f < 8; ++f) runs.push_back(flow.ShouldOutputPreivewStrm(0, f, 1.0f));
  CPipelineDecimationService::instance = nullptr;
  EXPECT_EQ(runs, (std::vector<bool>{true, true, true, true, false, false, false, false}));
}

TEST_F(VideoFlow, FramesBecomeJobsAndLeaveInSubmissionOrder) {
  Start(0);
  EXPECT_EQ(engine.registered, 1);
  EXPECT_FALSE(engine.masked);
  for (uint32_t f = 0; f < 3; ++f) Frame(0, f);
  // One job per frame on source 18 with its identifier: flow 0, channel 0,
  // the sequence in bits 8-23.
  ASSERT_EQ(engine.gos.size(), 3u);
  for (uint32_t f = 0; f < 3; ++f) {
    EXPECT_EQ(engine.gos[f].source, 18u);
    EXPECT_EQ(engine.gos[f].requestId, 0x30u);
    EXPECT_EQ(engine.gos[f].jobId, f << 8);
    // The raw read and the scaler's two planes in the job's manager.
    uint32_t const slot = engine.gos[f].slot;
    auto const raw = std::make_pair(slot, 20u), luma = std::make_pair(slot, 158u), chroma = std::make_pair(slot, 159u);
    ASSERT_TRUE(engine.dmas.count(raw));
    EXPECT_TRUE(engine.dmas[raw].enable);
    EXPECT_EQ(engine.dmas[raw].width, kW);
    EXPECT_EQ(engine.dmas[luma].size, uint64_t{kOutW} * kOutH);
    EXPECT_EQ(engine.dmas[chroma].size, uint64_t{kOutW} * kOutH / 2);
    EXPECT_EQ(engine.dmas[chroma].height, kOutH / 2);
  }
  EXPECT_EQ(flow->Channel(0)->jobPendingCnt, 3u);
  // The engine finishes them backwards: nothing leaves before job 0.
  EXPECT_EQ(engine.Done(engine.gos[2].jobId), 0u);
  EXPECT_EQ(engine.Done(engine.gos[1].jobId), 0u);
  flow->Serve();
  EXPECT_TRUE(world.On(CFlowBase::kOutFrame).empty());
  engine.Done(engine.gos[0].jobId);
  flow->Serve();
  auto frames = world.On(CFlowBase::kOutFrame);
  auto alg = world.On(CFlowBase::kOutAlgData);
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_EQ(alg.size(), 3u);
  for (uint32_t f = 0; f < 3; ++f) {
    auto x = frames[f].Extra<CVideoFlowWendo::sFrameOutExtra>();
    EXPECT_EQ(frames[f].extra.size(), 40u);
    EXPECT_EQ(x.frame, f);
    EXPECT_EQ(x.width, kOutW);
    EXPECT_EQ(x.height, kOutH);
    for (uint8_t u : x.unfilled) EXPECT_EQ(u, 0);
    ASSERT_EQ(frames[f].buffers.size(), 8u);
    EXPECT_NE(frames[f].buffers[0], nullptr);  // the scaler's stream goes to the sink
    EXPECT_NE(frames[f].buffers[1], nullptr);  // the host metadata
    EXPECT_NE(frames[f].buffers[4], nullptr);  // the raw image
    auto a = alg[f].Extra<CVideoFlowWendo::sAlgDataExtra>();
    EXPECT_EQ(alg[f].extra.size(), 36u);
    EXPECT_EQ(a.frame, f);
    EXPECT_EQ(a.requestId, 0x30u);
    EXPECT_EQ(a.dropped, 0u);
  }
  EXPECT_EQ(flow->Channel(0)->jobPendingCnt, 0u);
  EXPECT_EQ(flow->Channel(0)->jobDoneCnt, 3u);
  EXPECT_EQ(flow->Channel(0)->dmaMgrQ.Size(), 6u);
  // Every destination cleared after its job; every buffer back.
  EXPECT_EQ(world.Held(), 0);
  EXPECT_EQ(flow->FreePplRecords(), 16u);
}

TEST_F(VideoFlow, AFourthJobWaitsUntilAnEarlierOneCompletes) {
  Start(0);
  world.Pool(0, slot::kBes0, 4, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2);
  for (uint32_t f = 0; f < 3; ++f) Frame(0, f);
  ASSERT_EQ(engine.gos.size(), 3u);
  // Three pending: the next frame's job is not made (its frame waits).
  Frame(0, 3);
  EXPECT_EQ(engine.gos.size(), 3u);
  EXPECT_EQ(flow->Channel(0)->inFrameQ.Size(), 1u);
  EXPECT_EQ(flow->Channel(0)->ispJobQ.Size(), 0u);
  engine.Done(engine.gos[0].jobId);
  flow->Serve();
  ASSERT_EQ(engine.gos.size(), 4u);
  EXPECT_EQ(engine.gos[3].jobId, FlowJobId(flow->FlowId(), 0, 3, 0, 0));
  for (unsigned i = 1; i < 4; ++i) engine.Done(engine.gos[i].jobId);
  flow->Serve();
  EXPECT_EQ(world.On(CFlowBase::kOutFrame).size(), 4u);
  EXPECT_EQ(world.Held(), 0);
}

TEST_F(VideoFlow, WithoutEngineWorkTheFlowAcknowledgesItself) {
  // Mode 3 (no engine) and a channel whose destinations are all off.
  Start(0, 3);
  Start(1, 0, 0);
  EXPECT_EQ(engine.registered, 1);  // only channel 1 registers
  Frame(0, 0);
  Frame(1, 0);
  EXPECT_TRUE(engine.gos.empty());
  EXPECT_EQ(flow->AcksQueued(), 2u);
  flow->Serve();
  EXPECT_EQ(world.On(CFlowBase::kOutFrame).size(), 2u);
  EXPECT_EQ(world.On(CFlowBase::kOutAlgData).size(), 2u);
  EXPECT_EQ(world.Held(), 0);
}

TEST_F(VideoFlow, ASilentEngineStopsTheChannelAfterThreeSeconds) {
  flow->DbgLevelSet(10);
  Start(0);
  Frame(0, 0);
  Frame(0, 1);
  ASSERT_EQ(flow->Channel(0)->jobPendingCnt, 2u);
  EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  EXPECT_EQ(world.nowMs, 150u * 20u);
  EXPECT_NE(Log().find("No response from ispEngine for ch=0!!!"), std::string::npos);
  EXPECT_EQ(flow->Channel(0)->state, FlowConfigured);
  EXPECT_EQ(flow->Channel(0)->jobPendingCnt, 0u);
  EXPECT_EQ(world.Held(), 0);
  EXPECT_EQ(flow->Channel(0)->dmaMgrQ.Size(), 6u);
  // A late completion matches nothing and is ignored.
  engine.Done(engine.gos[0].jobId);
  flow->Serve();
  EXPECT_NE(Log().find("matches no job, ignored"), std::string::npos);
  EXPECT_TRUE(world.On(CFlowBase::kOutFrame).empty());
  // Exit gives the managers back.
  EXPECT_EQ(Cmd0(kFlowCmdExit, 0), 0u);
  EXPECT_EQ(engine.freeSlots.size(), 12u);
  EXPECT_EQ(engine.registered, 0);
}

TEST_F(VideoFlow, AStopWaitsForTheAcknowledgementsThatCome) {
  Start(0);
  Frame(0, 0);
  engine.Done(engine.gos[0].jobId);  // queued, not yet served
  EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  EXPECT_EQ(world.nowMs, 0u);
  EXPECT_EQ(flow->Channel(0)->state, FlowConfigured);
  // The frame still leaves; its algorithm data does not while stopping.
  EXPECT_EQ(world.On(CFlowBase::kOutFrame).size(), 1u);
  EXPECT_TRUE(world.On(CFlowBase::kOutAlgData).empty());
  EXPECT_EQ(world.Held(), 0);
}

TEST_F(VideoFlow, APreviewWithoutBufferBeforeTheFirstCompletionIsDropped) {
  Start(0);
  world.pools[{0, slot::kBes0}].clear();
  Frame(0, 0);
  EXPECT_TRUE(engine.gos.empty());
  EXPECT_EQ(flow->Channel(0)->frameDropped, 1u);
  auto alg = world.On(CFlowBase::kOutAlgData);
  ASSERT_EQ(alg.size(), 1u);
  EXPECT_EQ(alg[0].Extra<CVideoFlowWendo::sAlgDataExtra>().dropped, 1u);
  EXPECT_EQ(world.Held(), 0);
}

TEST_F(VideoFlow, AStillWithoutBufferWaitsWhileItsImagePoolHasRoom) {
  Start(0);
  world.pools[{0, slot::kBesStill}].clear();
  // The still's image comes from a pool that still has free buffers.
  world.Pool(0, 30, 2, uint64_t{kW} * kH * 2);
  CBuffer* image = world.PoolGet(0, 30);
  Buf* meta = world.Own(512);
  CBuffer* b[2] = {image, C(meta)};
  sFrameExtraInfo x{};
  x.flowType = 2;
  flow->BufferProcessor(0, CFlowBase::kInFrame, 2, b, sizeof x, &x);
  EXPECT_TRUE(engine.gos.empty());
  EXPECT_EQ(flow->Channel(0)->oppMissed, 1u);
  EXPECT_EQ(flow->Channel(0)->inFrameQ.Size(), 1u);
  EXPECT_EQ(flow->Channel(0)->frameDropped, 0u);
  // A buffer comes back: the next signal prepares the still.
  world.Pool(0, slot::kBesStill, 1, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2);
  flow->Signal();
  flow->Serve();
  ASSERT_EQ(engine.gos.size(), 1u);
}

TEST_F(VideoFlow, TheEighthWaitingFrameDropsTheOldest) {
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup()), 0u);  // set up, not started: frames wait
  flow->DbgLevelSet(10);
  for (uint32_t f = 0; f < 8; ++f) Frame(0, 100 + f);
  EXPECT_EQ(flow->Channel(0)->inFrameQ.Size(), 7u);
  EXPECT_EQ(flow->Channel(0)->inFrameQ.At(0).frame, 101u);
  EXPECT_NE(Log().find("inputFrameBufQ is full"), std::string::npos);
  EXPECT_EQ(world.On(CFlowBase::kOutAlgData).size(), 1u);
}

// A held frame's flag word: bit 0 a still (flow type 2), bit 1 the retain
// flag, bit 2 MsMBNR (flags bit 3), bit 3 no HueMap (flags bit 4).
TEST_F(VideoFlow, AHeldFramesFlagWordCarriesItsExtraRecordsBits) {
  struct Case {
    uint8_t flowType, flags;
    uint32_t word;
  } const cases[] = {{0, 0, 0}, {2, 0, 1}, {3, 0, 0}, {1, 1, 2}, {0, 8, 4}, {0, 16, 8}, {2, 0x1F, 15}};
  ASSERT_EQ(Cmd(0, 0, Setup()), 0u);  // set up by the host's number, not started: frames wait
  EXPECT_EQ(flow->Channel(0)->state, FlowConfigured);
  uint32_t n = 0;
  for (auto const& c : cases) {
    Buf* image = world.Own(uint64_t{kW} * kH * 2);
    CBuffer* b[3] = {C(image), C(world.Own(512)), C(world.Own(4096))};
    sFrameExtraInfo x{};
    x.frame = 200 + n;
    x.flowType = c.flowType;
    x.flags = c.flags;
    flow->BufferProcessor(0, 0, 3, b, sizeof x, &x);
    auto const& q = flow->Channel(0)->inFrameQ;
    ASSERT_EQ(q.Size(), n + 1);
    EXPECT_EQ(q.At(n).flagWord, c.word) << int(c.flowType) << " " << int(c.flags);
    ++n;
  }
  // Start (1) and stop (2) by number.
  ASSERT_EQ(Cmd(1, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
  EXPECT_EQ(flow->Channel(0)->state, FlowRunning);
  EXPECT_EQ(Cmd0(2, 0), 0u);
  EXPECT_EQ(flow->Channel(0)->state, FlowConfigured);
}

TEST_F(VideoFlow, TheCallbackTakesOnlyThisFlowsJobs) {
  Start(0);
  CVideoFlowWendo other("SFlow", 2, &world);
  EXPECT_EQ(other.FlowId(), flow->FlowId() + 1);
  uint32_t const foreign = FlowJobId(other.FlowId(), 0, 0, 0, 0);
  EXPECT_EQ(CFlowBase::IspEngineCallback(flow.get(), 0, 57, 0, foreign), 1u);
  // Channel bits past the flow's channels.
  EXPECT_EQ(CFlowBase::IspEngineCallback(flow.get(), 0, 57, 0, FlowJobId(flow->FlowId(), 5, 0, 0, 0)), 1u);
  EXPECT_EQ(flow->AcksQueued(), 0u);
  EXPECT_EQ(CFlowBase::IspEngineCallback(flow.get(), 0, 57, 0, FlowJobId(flow->FlowId(), 1, 0, 0, 0)), 0u);
  EXPECT_EQ(flow->AcksQueued(), 1u);
}

TEST_F(VideoFlow, TheAcknowledgementRingHoldsMoreThanTheJobsInFlight) {
  for (unsigned i = 0; i < CFlowBase::kAckRing; ++i) EXPECT_TRUE(flow->SendIspEngJobDoneAck(FlowJobId(0, 0, i, 0, 0)));
  EXPECT_FALSE(flow->SendIspEngJobDoneAck(FlowJobId(0, 0, 99, 0, 0)));
  EXPECT_NE(Log().find("IspEngine Job Ack queue is overflowed for ch=0"), std::string::npos);
  EXPECT_GE(CFlowBase::kAckRing, 24u);
}

TEST_F(VideoFlow, MalformedCommandsAreRefusedAndChangeNothing) {
  Start(0);
  auto before = *flow->ChannelWendo(0);
  sFlowBaseSetupInfo badMode = Setup(7), badStreams = Setup(), badMp = Setup(), badPass = Setup(), badSel = Setup(),
                     noEngine = Setup();
  badStreams.streamCount = 4;
  badMp.mpMode = 5;
  badPass.passCount = 0;
  badSel.selection = 4;
  badSel.streamCount = 3;
  noEngine.engineClient = 0;
  struct Case {
    char const* what;
    unsigned long status;
  } const cases[] = {
      {"start pass 4", Cmd(kFlowCmdStart, 0, sFlowCmdStart{1, 4, 0, 0})},
      {"start short", Cmd(kFlowCmdStart, 0, sFlowCmdStart{1, 0, 0, 0}, 4)},
      {"request id pass 4", Cmd(kFlowCmdRequestId, 0, sFlowCmdRequestId{1, 0, 4, 0})},
      {"input config short", Cmd(kFlowCmdInputConfig, 0, sFlowBaseInputConfig{}, 1)},
      {"DMA block 13", Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{13, 0, 1})},
      {"select pass 4", Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{0, 4, 1, 1})},
      {"select 5", Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{5, 0, 1, 1})},
      {"stream count 4", Cmd(kFlowCmdStreamConfig, 0, sFlowCmdStreamConfig{0, {}, 4})},
      {"streams past the table", Cmd(kFlowCmdStreamConfig, 0, sFlowCmdStreamConfig{4, {}, 3})},
      {"multi-pass mode 5", Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{5, 1, 0, 1})},
      {"multi-step mode 6", Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{0, 1, 6, 1})},
      {"passes 0", Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{1, 0, 0, 1})},
      {"passes 5", Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{1, 5, 0, 1})},
      {"steps 16", Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{0, 1, 1, 16})},
      {"unknown channel", Cmd(kFlowCmdProperty, 2, sFlowCmdProperty{0x2004, 1})},
      {"huge channel", Cmd(kFlowCmdProperty, 1ul << 40, sFlowCmdProperty{0x2004, 1})},
      {"set-up while running", Cmd(kFlowCmdSetup, 0, Setup())},
      {"exit while running", Cmd0(kFlowCmdExit, 0)},
      {"set-up mode 7", Cmd(kFlowCmdSetup, 1, badMode)},
      {"set-up 4 streams", Cmd(kFlowCmdSetup, 1, badStreams)},
      {"set-up multi-pass 5", Cmd(kFlowCmdSetup, 1, badMp)},
      {"set-up pass count 0", Cmd(kFlowCmdSetup, 1, badPass)},
      {"set-up streams past the table", Cmd(kFlowCmdSetup, 1, badSel)},
      {"set-up without engine", Cmd(kFlowCmdSetup, 1, noEngine)},
      {"set-up short", Cmd(kFlowCmdSetup, 1, Setup(), 1)},
  };
  for (Case const& c : cases) EXPECT_EQ(c.status, kFlowRefused) << c.what;
  EXPECT_EQ(flow->CmdProcessor(kFlowCmdStop, nullptr, 0), kFlowRefused);
  auto const& after = *flow->ChannelWendo(0);
  EXPECT_EQ(std::memcmp(after.reqId, before.reqId, sizeof before.reqId), 0);
  EXPECT_EQ(std::memcmp(after.outSel, before.outSel, sizeof before.outSel), 0);
  EXPECT_EQ(std::memcmp(after.dmaEnInfo, before.dmaEnInfo, sizeof before.dmaEnInfo), 0);
  EXPECT_EQ(after.mpMode, before.mpMode);
  EXPECT_EQ(after.streamCount, before.streamCount);
  EXPECT_EQ(flow->propertyWord, 0u);
  EXPECT_EQ(flow->Channel(1)->state, FlowReady);
  EXPECT_EQ(engine.freeSlots.size(), 6u);  // only channel 0's six are taken
  // A command id no flow serves is answered with a refusal, not as done.
  EXPECT_EQ(Cmd0(28, 0), kFlowRefused);
  EXPECT_EQ(Cmd0(40, 0), kFlowRefused);
}

// The set-up disables in each of its six managers every destination a
// block of the flow programs, the hue map's among them, so that the cache
// rule's words starting at 0 leave no earlier configuration's DMA on.
TEST_F(VideoFlow, TheSetUpDisablesEveryDestinationOfItsManagers) {
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup()), 0u);
  std::vector<uint32_t> want = {564, 565, 566, 567, 570, 571, 574, 575, 588, 589};
  for (uint32_t d = 576; d <= 585; ++d) want.push_back(d);
  std::sort(want.begin(), want.end());
  ASSERT_EQ(engine.freeSlots.size(), 6u);
  for (uint32_t slot = 0; slot < 6; ++slot) {
    std::vector<uint32_t> got = engine.disabledDestinations[slot];
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "manager slot " << slot;
  }
}

// Readiness of a running channel with frames waiting: with nothing in
// flight a free DMA manager decides; with jobs in flight up to the mode's
// limit, the waiting frames and held jobs under six, or a job held in any
// channel; past the limit the oldest frame goes and the channel is ready.
TEST_F(VideoFlow, ReadinessFollowsTheJobsInFlightAndTheWorkQueued) {
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup()), 0u);
  ASSERT_EQ(Cmd(kFlowCmdSetup, 1, Setup()), 0u);
  // Set up, not started: the frames wait.
  for (uint32_t f = 0; f < 6; ++f) Frame(0, f);
  CFlowBase::sChannelInfoBase* c = flow->Channel(0);
  ASSERT_EQ(c->inFrameQ.Size(), 6u);
  ASSERT_TRUE(engine.gos.empty());
  EXPECT_FALSE(flow->IsReadyToPrepare(c)) << "a channel not running";
  c->state = FlowRunning;
  static sFlowBasePplInfo held{1};
  struct Row {
    char const* what;
    uint32_t inFlight;
    uint16_t limit;
    bool noManager;
    unsigned otherHeld;
    bool ready;
    unsigned framesAfter;
  } const rows[] = {
      {"nothing in flight, a manager free", 0, 5, false, 0, true, 6},
      {"nothing in flight, no manager free", 0, 5, true, 0, false, 6},
      {"in flight, six frames waiting", 2, 5, false, 0, false, 6},
      {"in flight, six frames waiting, a job held in another channel", 2, 5, false, 1, true, 6},
      {"six in flight under mode 2's limit of eight", 6, 8, false, 0, false, 6},
      {"six in flight past the limit of five: the oldest frame goes", 6, 5, false, 0, true, 5},
      {"in flight, five frames waiting", 5, 5, false, 0, true, 5},
  };
  for (Row const& r : rows) {
    c->finalInFlight = r.inFlight;
    c->maxFinalInFlight = r.limit;
    c->dropped = 0;
    std::vector<uint32_t> managers;
    uint32_t m = 0;
    if (r.noManager)
      while (c->dmaMgrQ.Pop(&m)) managers.push_back(m);
    for (unsigned k = 0; k < r.otherHeld; ++k) flow->Channel(1)->pplInfoQ.Push(&held);
    uint32_t const oldest = c->inFrameQ.At(0).frame;
    EXPECT_EQ(flow->IsReadyToPrepare(c), r.ready) << r.what;
    EXPECT_EQ(c->inFrameQ.Size(), r.framesAfter) << r.what;
    if (r.framesAfter < 6) {
      EXPECT_EQ(c->dropped, r.framesAfter == 5 && r.inFlight > r.limit ? 1 : 0) << r.what;
    }
    if (r.inFlight > r.limit) {
      EXPECT_EQ(c->inFrameQ.At(0).frame, oldest + 1) << r.what;
    }
    sFlowBasePplInfo* p = nullptr;
    while (flow->Channel(1)->pplInfoQ.Pop(&p)) {
    }
    for (uint32_t k : managers) c->dmaMgrQ.Push(k);
  }
}

// The prepare signal serves every other channel with frames waiting
// first, in channel order, and the channel that output last after them.
TEST_F(VideoFlow, ThePrepareSignalServesTheLastOutputChannelLast) {
  for (unsigned long ch = 0; ch < 2; ++ch) {
    ASSERT_EQ(Cmd(kFlowCmdSetup, ch, Setup()), 0u);
    Frame(ch, 0);  // set up, not started: it waits
  }
  for (unsigned long ch = 0; ch < 2; ++ch)
    ASSERT_EQ(Cmd(kFlowCmdStart, ch, sFlowCmdStart{static_cast<uint16_t>(0x30 + ch), 0, 0, 0}), 0u);
  ASSERT_TRUE(engine.gos.empty());
  flow->lastOutputChannel = 0;
  flow->SignalProcessor();
  ASSERT_EQ(engine.gos.size(), 2u);
  EXPECT_EQ(engine.gos[0].source, 19u) << "channel 1 first";
  EXPECT_EQ(engine.gos[1].source, 18u) << "channel 0, the last to output, after it";
  // Channel 1's job completes first: it is the last to output now.
  engine.Done(engine.gos[0].jobId);
  flow->Serve();
  EXPECT_EQ(flow->lastOutputChannel, 1u);
  engine.Done(engine.gos[1].jobId);
  flow->Serve();
  EXPECT_EQ(world.On(CFlowBase::kOutFrame).size(), 2u);
  EXPECT_EQ(world.Held(), 0);
}

TEST_F(VideoFlow, ASetUpWithoutSixManagersTakesNone) {
  engine.freeSlots = {1, 2, 3};
  EXPECT_EQ(Cmd(kFlowCmdSetup, 0, Setup()), kFlowRefused);
  EXPECT_EQ(engine.freeSlots.size(), 3u);
  EXPECT_EQ(flow->Channel(0)->state, FlowReady);
}

TEST_F(VideoFlow, MalformedFramesAreReleased) {
  Start(0);
  Buf* a = world.Own(64);
  CBuffer* b[1] = {C(a)};
  sFrameExtraInfo x{};
  // Extra information cut short, the acknowledgement pin, a channel past
  // the flow's, a pass index past 3.
  flow->BufferProcessor(0, CFlowBase::kInFrame, 1, b, 39, &x);
  a->retains = 1;
  flow->BufferProcessor(0, CFlowBase::kInJobAck, 1, b, sizeof x, &x);
  a->retains = 1;
  flow->BufferProcessor(4, CFlowBase::kInFrame, 1, b, sizeof x, &x);
  a->retains = 1;
  x.pass = 4;
  flow->BufferProcessor(0, CFlowBase::kInFrame, 1, b, sizeof x, &x);
  EXPECT_EQ(a->retains, 0);
  EXPECT_TRUE(engine.gos.empty());
  EXPECT_EQ(flow->Channel(0)->frameDropped, 1u);
  EXPECT_EQ(flow->FreePplRecords(), 16u);
}

// A set-up without an input window reads nothing from the image, and says
// nothing of it.
TEST_F(VideoFlow, AWindowOfNoPixelsLeavesTheReadOffSilently) {
  sFlowBaseSetupInfo s = Setup();
  s.input.width = 0;
  s.input.height = 0;
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
  Frame(0, 0);
  ASSERT_EQ(engine.gos.size(), 1u);
  EXPECT_FALSE(engine.dmas[std::make_pair(engine.gos[0].slot, 20u)].enable);
  EXPECT_EQ(Log().find("does not fit the image buffer"), std::string::npos);
}

// An image too small for the input window leaves its raw read off; the
// window is reported once (every frame of a stream would repeat it).
TEST_F(VideoFlow, AnImageTooSmallForItsReadLeavesTheReadOff) {
  Start(0);
  auto reports = [this] {
    std::string const log = Log();
    size_t n = 0;
    for (size_t at = log.find("does not fit the image buffer, DMA off"); at != std::string::npos;
         at = log.find("does not fit the image buffer, DMA off", at + 1))
      ++n;
    return n;
  };
  Frame(0, 0, 0, 1024);
  ASSERT_EQ(engine.gos.size(), 1u);
  auto const raw = std::make_pair(engine.gos[0].slot, 20u);
  ASSERT_TRUE(engine.dmas.count(raw));
  EXPECT_FALSE(engine.dmas[raw].enable);
  EXPECT_NE(Log().find("ch=0 frame=0: raw read of " + std::to_string(kW) + " x " + std::to_string(kH) +
                       " does not fit the image buffer, DMA off"),
            std::string::npos);
  Frame(0, 1, 0, 1024);
  ASSERT_EQ(engine.gos.size(), 2u);
  EXPECT_FALSE(engine.dmas[std::make_pair(engine.gos[1].slot, 20u)].enable);
  EXPECT_EQ(reports(), 1u);
  // A scaler buffer smaller than its stream.
  world.pools[{0, slot::kBes0}].clear();
  world.Pool(0, slot::kBes0, 1, 100, 100);
  Frame(0, 2);
  ASSERT_EQ(engine.gos.size(), 3u);
  auto const luma = std::make_pair(engine.gos[2].slot, 158u);
  EXPECT_FALSE(engine.dmas[luma].enable);
  EXPECT_NE(Log().find("DMA 158 does not fit plane 0 of its buffer, DMA off"), std::string::npos);
}

// The blocks' DMAs by pipeline mode and input: the read DMA by source,
// the compressed read's stride, a buffer's own stride, the copy and
// bit-exact paths.
TEST_F(VideoFlow, TheBlocksDmasFollowTheModeAndTheInput) {
  struct Case {
    char const* what;
    unsigned long ch;
    uint32_t mode;
    uint8_t compressed;
    uint16_t width;
    uint32_t dma, stride;
    uint64_t size;
  } const cases[] = {
      {"channel 0 reads through DMA 20", 0, 0, 0, kW, 20, 2u * kW, 0},
      {"channel 1 reads through DMA 22", 1, 0, 0, kW, 22, 2u * kW, 0},
      {"a compressed input 4000 wide has stride 128", 0, 0, 1, 4000, 20, 128, 0},
      {"memory to memory reads through DMA 147", 0, 1, 0, kW, 147, kW, 0},
      {"the copy reads through DMA 147", 0, 5, 0, kW, 147, kW, 0},
      {"bit exact reads the source's DMA (19 + 2)", 0, 6, 0, kW, 21, kW, 0},
  };
  for (Case const& k : cases) {
    SetUp();
    sFlowBaseSetupInfo s = Setup(k.mode);
    s.input.compressedIn = k.compressed;
    s.input.width = k.width;
    ASSERT_EQ(Cmd(kFlowCmdSetup, k.ch, s), 0u) << k.what;
    ASSERT_EQ(Cmd(kFlowCmdStart, k.ch, sFlowCmdStart{1, 0, 0, 0}), 0u) << k.what;
    Frame(k.ch, 0, 0, uint64_t{4000} * kH * 2);
    ASSERT_EQ(engine.gos.size(), 1u) << k.what;
    auto const key = std::make_pair(engine.gos[0].slot, k.dma);
    ASSERT_TRUE(engine.dmas.count(key)) << k.what;
    EXPECT_TRUE(engine.dmas[key].enable) << k.what;
    EXPECT_EQ(engine.dmas[key].stride, k.stride) << k.what;
    EXPECT_EQ(engine.dmas[key].width, k.width) << k.what;
    engine = Engine{};
  }
}

TEST_F(VideoFlow, AScalerBufferWithItsOwnStrideIsWrittenWithIt) {
  world.pools[{0, slot::kBes0}].clear();
  world.Pool(0, slot::kBes0, 1, uint64_t{1024} * kOutH, uint64_t{1024} * kOutH / 2);
  for (Buf* b : world.pools[{0, slot::kBes0}]) b->stride[0] = b->stride[1] = 1024;
  Start(0);
  Frame(0, 0);
  ASSERT_EQ(engine.gos.size(), 1u);
  auto const luma = std::make_pair(engine.gos[0].slot, 158u), chroma = std::make_pair(engine.gos[0].slot, 159u);
  EXPECT_EQ(engine.dmas[luma].stride, 1024u);
  EXPECT_TRUE(engine.dmas[luma].enable);
  EXPECT_EQ(engine.dmas[chroma].stride, 1024u);
  EXPECT_EQ(engine.dmas[chroma].height, kOutH / 2);
}

// A manager's cached scaler word: the same word leaves its destinations
// alone, a changed one disables them first.
// Pipeline mode 4 (replay) with the first back-end scaler's buffer: that
// buffer is read back with the input's geometry (DMAs 151 and 152), the
// streams of scaler 0 stay off and those of the second scaler are written;
// mode 0 writes both and reads nothing back.
TEST_F(VideoFlow, ModeFourReplaysTheFirstScalersBufferIntoTheSecondScalersStreams) {
  for (uint32_t mode : {0u, 4u}) {
    SCOPED_TRACE(mode);
    Fresh();
    world.Pool(0, slot::kBes1, 4, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2);
    sFlowBaseSetupInfo s = Setup(mode, 1u << 0 | 1u << 6 | 1u << 7);
    s.input.width = kOutW, s.input.height = kOutH, s.input.dmaFmt = 20;  // a replayed scaler picture
    s.streamCount = 2;
    s.streams[1] = {0, 0, kOutW / 2, kOutH / 2, 20, 0, 0, 2 | 1 << 2 | 1 << 4 /* stream 1, scaler 1 */, 0};
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Frame(0, 0);
    ASSERT_EQ(engine.gos.size(), 1u);
    uint32_t const slot = engine.gos[0].slot;
    auto on = [&](uint32_t dma) { return engine.dmas[{slot, dma}].enable; };
    EXPECT_EQ(on(158), mode != 4) << "scaler 0's luma";
    EXPECT_EQ(on(159), mode != 4) << "scaler 0's chroma";
    EXPECT_TRUE(on(166)) << "scaler 1's luma";
    EXPECT_TRUE(on(167)) << "scaler 1's chroma";
    EXPECT_EQ(on(151), mode == 4) << "the replay's luma read";
    EXPECT_EQ(on(152), mode == 4) << "the replay's chroma read";
    if (mode == 4) {
      Buf* first = world.pools[{0, slot::kBes0}][0];
      EXPECT_EQ((engine.dmas[{slot, 151u}].address), first->address[0]);
      EXPECT_EQ((engine.dmas[{slot, 152u}].address), first->address[1]);
      EXPECT_EQ((engine.dmas[{slot, 152u}].height), kOutH / 2);
    }
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    for (auto const& p : world.On(CFlowBase::kOutAlgData)) {
      CBuffer* slots[15];
      std::memcpy(slots, p.buffers[0]->plane[0].data(), sizeof slots);
      for (CBuffer* b : slots)
        if (b) world.Release(b);
    }
  }
}

TEST_F(VideoFlow, AChangedScalerWordDisablesTheDestinationsOfItsManager) {
  Start(0);
  auto run = [&](uint32_t f) {
    unsigned const before = engine.disables;
    Frame(0, f);
    engine.Done(engine.gos.back().jobId);
    flow->Serve();
    return engine.disables - before;
  };
  // Six managers, each used for the first time: 584 and 585 disabled.
  for (uint32_t f = 0; f < 6; ++f) EXPECT_EQ(run(f), 2u + 1u) << f;  // and the job's source when freed
  // The first manager again with the same word.
  EXPECT_EQ(run(6), 1u);
  // Two streams now: the scaler word changes.
  sFlowCmdStreamConfig sc{0, {}, 2};
  sc.configs[0] = {0, 0, kOutW, kOutH, 20, 0, 0, 2, 0};
  sc.configs[1] = {0, 0, kOutW / 2, kOutH / 2, 20, 0, 0, 2 | 1 << 4, 0};
  ASSERT_EQ(Cmd(kFlowCmdStreamConfig, 0, sc), 0u);
  world.Pool(0, slot::kBes0, 4, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2);
  EXPECT_EQ(run(7), 3u);
}

TEST_F(VideoFlow, PropertiesAndModeCommands) {
  Start(0);
  struct Level {
    uint32_t value;
    int32_t l1, l2, l3;
    uint16_t drop;
  } const levels[] = {{0x814, 0, 0, 0, 0x14}, {0x30A, 10, 0, 0, 0}, {0x14, 0x14, 0x14, 0, 0}, {0x40C, 0, 0, 12, 0},
                        {0xFF, 0xFF, 0xFF, 0, 0}};
  for (Level const& l : levels) {
    flow->DbgLevelSet(0);
    ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2000, l.value}), 0u);
    EXPECT_EQ(flow->dbgLevel1, l.l1) << std::hex << l.value;
    EXPECT_EQ(flow->dbgLevel2, l.l2) << std::hex << l.value;
    EXPECT_EQ(flow->dbgLevel3, l.l3) << std::hex << l.value;
    EXPECT_EQ(flow->dropLogLevel, l.drop) << std::hex << l.value;
  }
  EXPECT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2104, 77}), 0u);
  EXPECT_EQ(flow->propertyWord, 77u);
  // Command 18: the same modes keep the selections, another clears them.
  ASSERT_EQ(flow->Channel(0)->outSel[0], 1u);
  EXPECT_EQ(Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{0, 1, 0, 1}), 0u);
  EXPECT_EQ(flow->Channel(0)->outSel[0], 1u);
  EXPECT_EQ(Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{1, 2, 0, 1}), 0u);
  EXPECT_EQ(flow->Channel(0)->outSel[0], 0u);
  EXPECT_EQ(flow->Channel(0)->maxP[1], 2u);
  // Command 21: the factor's high bits give the shift.
  struct Factor {
    uint16_t factor;
    uint8_t shift;
  } const factors[] = {{0x0400, 0}, {0x0800, 0}, {0x1000, 1}, {0x2000, 2}, {0x4000, 3}};
  for (Factor const& f : factors) {
    ASSERT_EQ(Cmd(kFlowCmdVioFactor, 0, f.factor), 0u);
    EXPECT_EQ(flow->Channel(0)->vioShift, f.shift) << std::hex << f.factor;
  }
  // Command 10 on and off, command 8 by bit.
  EXPECT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{2, 1, 1, 1}), 0u);
  EXPECT_EQ(flow->Channel(0)->outSel[1], 4u);
  EXPECT_TRUE(flow->ChannelWendo(0)->outStrm[4].ToSink());
  EXPECT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{2, 1, 0, 0}), 0u);
  EXPECT_EQ(flow->Channel(0)->outSel[1], 0u);
  EXPECT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{12, 33, 1}), 0u);
  EXPECT_EQ(flow->ChannelWendo(0)->dmaEnInfo[12], 2u);
}

}  // namespace

namespace {

using namespace vflow_testing;

// The first frame's road past the flow: the frame history's host metadata
// opens the sink's record on input 3, the flow's frame output joins it with
// the scaler's buffer, and once the flow frees the job the record goes to
// the host on pin 3 with the host metadata's checksum fixed.
TEST_F(VideoFlow, AProcessedFrameReachesTheHostInItsFrameHistoryRecord) {
  CSyncSink sink("Sink", 2, &world);
  world.sink = &sink;
  Start(0);
  Buf* host = world.Own(1024);
  host->poolId = 0;  // channel 0, kind 0: host metadata
  uint32_t const s = 256, c = 224, frame = 9;
  uint16_t const length = 64;
  std::memcpy(host->plane[0].data() + 12, &frame, 4);
  std::memcpy(host->plane[0].data() + 20, &s, 4);
  std::memcpy(host->plane[0].data() + 208, &c, 4);
  std::memcpy(host->plane[0].data() + c + 2, &length, 2);
  for (int i = 0; i < 64; ++i) host->plane[0][s + i] = static_cast<uint8_t>(0xA0 + i);
  // One reference for the frame history's message to the sink, one that
  // travels with the frame to the flow.
  host->retains = 2;
  CBuffer* hm[1] = {C(host)};
  sink.BufferProcessor(3, 1, hm, 0, nullptr);
  ASSERT_EQ(sink.Queued(0), 1u);

  Buf* image = world.Own(uint64_t{kW} * kH * 2);
  Buf* meta = world.Own(512);
  CBuffer* b[3] = {C(image), C(meta), C(host)};
  sFrameExtraInfo x{};
  x.frame = frame;
  flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
  ASSERT_EQ(engine.gos.size(), 1u);
  engine.Done(engine.gos[0].jobId);
  flow->Serve();
  ASSERT_EQ(world.On(CFlowBase::kOutFrame).size(), 1u);
  Buf* bes = world.On(CFlowBase::kOutFrame)[0].buffers[0];
  ASSERT_GT(world.wakes, 0);
  sink.SignalProcessor();
  ASSERT_EQ(world.gives.size(), 1u);
  EXPECT_EQ(world.gives[0].input, 3u);  // the pin of the record's first message
  ASSERT_EQ(world.gives[0].buffers.size(), 2u);
  EXPECT_EQ(world.gives[0].buffers[0], host);
  EXPECT_EQ(world.gives[0].buffers[1], bes);
  uint32_t words[16];
  std::memcpy(words, host->plane[0].data() + s, 64);
  uint16_t crc;
  std::memcpy(&crc, host->plane[0].data() + c, 2);
  EXPECT_EQ(crc, static_cast<uint16_t>(CRC16Truncated(words, 64, 512)));
  EXPECT_EQ(world.Held(), 0);
  EXPECT_EQ(sink.Queued(0), 0u);
}

}  // namespace

namespace {

using namespace vflow_testing;

// Synchronised output: frames of a group leave pin 2 in pairs.
class VideoFlowSync : public VideoFlow {
 protected:
  void Pair() {
    Start(0);
    Start(1);
    ASSERT_EQ(Cmd(kFlowCmdSyncOutput, 0, uint8_t{1}), 0u);
  }
  void GroupFrame(unsigned long ch, uint32_t number) {
    Buf* image = world.Own(uint64_t{kW} * kH * 2);
    Buf* meta = world.Own(512);
    Buf* host = world.Own(4096);
    CBuffer* b[3] = {C(image), C(meta), C(host)};
    sFrameExtraInfo x{};
    x.frame = number;
    x.groupCount = 2;
    flow->BufferProcessor(ch, CFlowBase::kInFrame, 3, b, sizeof x, &x);
  }
  void DoneAll() {
    for (auto const& g : engine.gos) engine.Done(g.jobId);
    flow->Serve();
  }
};

TEST_F(VideoFlowSync, APairLeavesTogether) {
  Pair();
  GroupFrame(0, 1);
  GroupFrame(1, 1);
  EXPECT_EQ(flow->SyncQueued(), 2u);
  DoneAll();
  auto out = world.On(CFlowBase::kOutSyncBuf);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ch, 0u);
  EXPECT_EQ(out[1].ch, 1u);
  ASSERT_EQ(out[0].buffers.size(), 4u);
  EXPECT_NE(out[0].buffers[0], nullptr);  // the scaler's buffer
  EXPECT_NE(out[0].buffers[2], nullptr);  // the host metadata
  EXPECT_EQ(out[0].extra.size(), 40u);
  EXPECT_EQ(flow->SyncQueued(), 0u);
  EXPECT_EQ(world.Held(), 0);
}

TEST_F(VideoFlowSync, ADroppedFirstFrameTakesItsPartnerAlong) {
  Pair();
  world.pools[{0, slot::kBes0}].clear();
  GroupFrame(0, 1);  // dropped: no buffer before the first completion
  GroupFrame(1, 1);
  DoneAll();
  EXPECT_TRUE(world.On(CFlowBase::kOutSyncBuf).empty());
  EXPECT_EQ(flow->SyncQueued(), 0u);
  EXPECT_EQ(world.Held(), 0);
}

TEST_F(VideoFlowSync, ADroppedSecondFrameLeavesTheFirstOut) {
  Pair();
  world.pools[{1, slot::kBes0}].clear();
  GroupFrame(0, 1);
  GroupFrame(1, 1);  // dropped
  DoneAll();
  auto out = world.On(CFlowBase::kOutSyncBuf);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ch, 0u);
  EXPECT_EQ(world.Held(), 0);
}

TEST_F(VideoFlowSync, TheQueueHoldsTwelveRecords) {
  Pair();
  sFrameExtraInfo x{};
  for (int i = 0; i < 12; ++i) EXPECT_NE(flow->GetSyncBuffer(&x, 0), nullptr);
  EXPECT_EQ(flow->GetSyncBuffer(&x, 0), nullptr);
  EXPECT_NE(Log().find("sync buffer is full already"), std::string::npos);
  // A stop of every channel empties it.
  EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  EXPECT_EQ(Cmd0(kFlowCmdStop, 1), 0u);
  EXPECT_EQ(flow->SyncQueued(), 0u);
  EXPECT_EQ(flow->syncOutputEnabled, 0u);
}

TEST_F(VideoFlowSync, ALoneSyncFrameWaitsForItsPartner) {
  Pair();
  auto post = [&](unsigned long ch, uint32_t frame) {
    Buf* b = world.Own(64);
    CBuffer* bb[1] = {C(b)};
    sFrameExtraInfo x{};
    x.frame = frame;
    flow->BufferProcessor(ch, 2, 1, bb, sizeof x, &x);  // the sync-frame pin
  };
  post(0, 4);
  EXPECT_TRUE(world.On(CFlowBase::kOutSyncBuf).empty());
  EXPECT_EQ(flow->SyncFramesQueued(), 1u);
  post(1, 4);
  auto out = world.On(CFlowBase::kOutSyncBuf);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ch, 0u);
  EXPECT_EQ(out[1].ch, 1u);
  EXPECT_EQ(world.Held(), 0);
  // One more, then channel 0 stops: its frame goes back.
  post(0, 5);
  EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  EXPECT_EQ(flow->SyncFramesQueued(), 0u);
  EXPECT_EQ(world.Held(), 0);
}

// Records take pair indexes 0, 1, 0, ...: after a pair whose second frame
// was dropped, the next pair leaves whole.
TEST_F(VideoFlowSync, AfterADroppedSecondFrameTheNextPairLeavesWhole) {
  Pair();
  world.pools[{1, CVideoFlowWendo::kPoolBes0}].clear();
  GroupFrame(0, 1);
  GroupFrame(1, 1);  // dropped
  DoneAll();
  world.Pool(1, CVideoFlowWendo::kPoolBes0, 4, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2);
  size_t const done = engine.gos.size();
  GroupFrame(0, 2);
  GroupFrame(1, 2);
  for (size_t i = done; i < engine.gos.size(); ++i) engine.Done(engine.gos[i].jobId);
  flow->Serve();
  auto out = world.On(CFlowBase::kOutSyncBuf);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].ch, 0u);
  EXPECT_EQ(out[2].ch, 1u);
  EXPECT_EQ(out[2].Extra<sFrameExtraInfo>().frame, 2u);
  EXPECT_EQ(world.Held(), 0);
}

// A sync output pipe that refuses: each record and each pin-2 frame is
// logged with its frame (and pair index) and released.
TEST_F(VideoFlowSync, AFullSyncOutputLogsAndReleasesThePair) {
  Pair();
  flow->DbgLevelSet(10);
  world.full[2] = true;
  GroupFrame(0, 1);
  GroupFrame(1, 1);
  DoneAll();
  for (int ch = 0; ch < 2; ++ch) {
    Buf* b = world.Own(64);
    CBuffer* bb[1] = {C(b)};
    sFrameExtraInfo x{};
    x.frame = 9;
    flow->BufferProcessor(static_cast<unsigned long>(ch), 2, 1, bb, sizeof x, &x);
  }
  std::string const log = Log();
  EXPECT_NE(log.find("FLOW ERR: flow=0, PDE can't catch up; drop frame=1,0 ch=0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("FLOW ERR: flow=0, PDE can't catch up; drop frame=1,1 ch=1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("FLOW ERR: flow=0, still PDE can't catch up; drop frame=9, ch=0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("FLOW ERR: flow=0, still PDE can't catch up; drop frame=9, ch=1\n"), std::string::npos) << log;
  EXPECT_EQ(flow->SyncQueued(), 0u);
  EXPECT_EQ(flow->SyncFramesQueued(), 0u);
  EXPECT_EQ(world.Held(), 0);
}

// Commands 16 and 17 by their numbers: the optional destinations word and
// the back-end interface's bit 10 of it; the channel's start gives the
// drop grace back.
TEST_F(VideoFlow, TheOptionalDestinationsAndTheBackEndInterfaceSetTheDestinationWord) {
  Start(0);
  ASSERT_EQ(Cmd(16, 0, uint32_t{0x5}), 0u);
  EXPECT_EQ(flow->Channel(0)->dstEn, 0x5u);
  ASSERT_EQ(Cmd(17, 0, uint8_t{1}), 0u);
  EXPECT_EQ(flow->Channel(0)->dstEn, 0x405u);
  ASSERT_EQ(Cmd(17, 0, uint8_t{0}), 0u);
  EXPECT_EQ(flow->Channel(0)->dstEn, 0x5u);
  flow->Channel(0)->dropGrace = 5;
  flow->Channel(0)->frameDropped = 2;
  flow->ChannelStarted(0);
  EXPECT_EQ(flow->Channel(0)->dropGrace, 30u);
  EXPECT_EQ(flow->Channel(0)->frameDropped, 0u);
}

}  // namespace

namespace {

using namespace vflow_testing;

TEST_F(VideoFlow, ThePyramidAndTheVioFactorGiveTheVioSize) {
  Start(0);
  ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{22, 0, 1001, 751, 1, 1, 4, 0}), 0u);
  struct Row {
    uint16_t factor, width, height;
  } const rows[] = {{0x0400, 1001, 751}, {0x0800, 501, 376}, {0x1000, 251, 188}, {0x2000, 126, 94}, {0x4000, 63, 47}};
  for (Row const& r : rows) {
    ASSERT_EQ(Cmd(kFlowCmdVioFactor, 0, r.factor), 0u);
    EXPECT_EQ(flow->Channel(0)->vioWidth, r.width) << std::hex << r.factor;
    EXPECT_EQ(flow->Channel(0)->vioHeight, r.height) << std::hex << r.factor;
  }
}

TEST_F(VideoFlow, TheStatisticsHoldersKeepOneReferenceEach) {
  Start(0);
  Buf* a = world.Own(64);
  Buf* b = world.Own(64);
  sFlowCmdStatsBuffer r{};
  r.info.buffer = reinterpret_cast<uintptr_t>(a);
  ASSERT_EQ(Cmd(kFlowCmdStatsBuffer, 0, r), 0u);
  EXPECT_EQ(a->retains, 2);
  r.info.buffer = reinterpret_cast<uintptr_t>(b);
  ASSERT_EQ(Cmd(kFlowCmdStatsBuffer, 0, r), 0u);
  EXPECT_EQ(a->retains, 1);
  EXPECT_EQ(b->retains, 2);
  // A record without a buffer lets the held one go.
  r.info.buffer = 0;
  ASSERT_EQ(Cmd(kFlowCmdStatsBuffer, 0, r), 0u);
  EXPECT_EQ(b->retains, 1);
  // The second holder; the stop gives its buffer back.
  r.selector = 1;
  r.info.buffer = reinterpret_cast<uintptr_t>(a);
  ASSERT_EQ(Cmd(kFlowCmdStatsBuffer, 0, r), 0u);
  EXPECT_EQ(a->retains, 2);
  EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  EXPECT_EQ(a->retains, 1);
}

// The statistics sets: a pool-13 buffer per set the job writes, the
// record's own transfer and the six pairs by the channel's STAT bits, and
// the buffers in slots 7 and 8 of the algorithm data.
TEST_F(VideoFlow, TheStatisticsSetsAreWrittenIntoPoolBuffersAndGoWithTheAlgorithmData) {
  constexpr uint64_t kSet = 65536;
  struct Pair {
    uint32_t offset, size;
  };
  struct Case {
    char const* what;
    uint32_t dstEn;
    unsigned poolBuffers;
    int64_t recordOffset;  // from the named buffer's plane, 4096 bytes
    uint32_t recordSize;
    Pair pair0, pair4;
    bool record, pair0On, pair4On, set0, set1;
  } const cases[] = {
      {"set 0 with its record and pairs", 1u << 8, 2, 256, 1024, {16392, 4096}, {20488, 512}, true, true, true, true, false},
      {"both sets", 3u << 8, 2, 256, 1024, {16392, 4096}, {20488, 512}, true, true, true, true, true},
      {"a pair past the set buffer stays off", 1u << 8, 2, 256, 1024, {65000, 4096}, {20488, 512}, true, false, true, true, false},
      {"a pair whose offset wraps stays off", 1u << 8, 2, 256, 1024, {0xFFFFFFF0u, 0x20}, {0, 1}, true, false, true, true, false},
      {"a pair of no bytes stays off", 1u << 8, 2, 256, 1024, {0, 0}, {0, 1}, true, false, true, true, false},
      {"a record past its buffer stays off", 1u << 8, 2, 3584, 1024, {16392, 4096}, {20488, 512}, false, true, true, true, false},
      {"a record before its buffer stays off", 1u << 8, 2, -256, 512, {16392, 4096}, {20488, 512}, false, true, true, true, false},
      {"no set buffer: the pairs stay off", 1u << 8, 0, 256, 1024, {16392, 4096}, {20488, 512}, true, false, false, false, false},
  };
  for (Case const& k : cases) {
    SetUp();
    engine = Engine{};
    world.posts.clear();
    world.pools.erase({0, slot::kStats});
    if (k.poolBuffers) world.Pool(0, slot::kStats, k.poolBuffers, kSet);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7 | k.dstEn)), 0u) << k.what;
    for (uint32_t bit : {2u, 9u, 10u, 12u, 13u, 4u, 11u, 17u, 24u, 19u, 28u})
      ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{2, bit, 1}), 0u) << k.what;
    Buf* table = world.Own(4096);
    for (unsigned set = 0; set < 2; ++set) {
      sFlowCmdStatsBuffer r{};
      r.selector = set;
      r.info.buffer = reinterpret_cast<uintptr_t>(table);
      r.info.address = static_cast<uint64_t>(static_cast<int64_t>(table->address[0]) + k.recordOffset);
      r.info.size = k.recordSize;
      r.info.stride = 64;
      r.info.width = 64;
      r.info.height = 8;
      r.info.pairs[0] = {k.pair0.offset, k.pair0.size};
      r.info.pairs[4] = {k.pair4.offset, k.pair4.size};
      r.info.pairs[3] = {0, 256};
      ASSERT_EQ(Cmd(kFlowCmdStatsBuffer, 0, r), 0u) << k.what;
    }
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u) << k.what;
    Frame(0, 0);
    ASSERT_EQ(engine.gos.size(), 1u) << k.what;
    uint32_t const slot = engine.gos[0].slot;
    auto dma = [&](uint32_t id) { return engine.dmas[std::make_pair(slot, id)]; };
    EXPECT_EQ(dma(56).enable, k.record) << k.what;
    if (k.record) {
      EXPECT_EQ(dma(56).address, table->address[0] + static_cast<uint64_t>(k.recordOffset)) << k.what;
      EXPECT_EQ(dma(56).stride, 64u) << k.what;
      EXPECT_EQ(dma(56).format, 4u) << k.what;
    }
    EXPECT_EQ(dma(49).enable, k.pair0On) << k.what;
    EXPECT_EQ(dma(44).enable, k.pair4On) << k.what;
    EXPECT_FALSE(dma(50).enable) << k.what;  // a pair of no bytes
    Buf* set0 = k.poolBuffers ? world.pools[{0, slot::kStats}][0] : nullptr;
    if (k.pair0On) {
      EXPECT_EQ(dma(49).address, set0->address[0] + k.pair0.offset) << k.what;
      EXPECT_EQ(dma(49).size, k.pair0.size) << k.what;
    }
    EXPECT_EQ(dma(64).enable, k.set1 && k.pair0On) << k.what;
    // Set 1's own record (DMA 71, bit 17) and its pair 3 (DMA 68, bit 28).
    EXPECT_EQ(dma(71).enable, k.set1 && k.record) << k.what;
    EXPECT_EQ(dma(68).enable, k.set1 && k.poolBuffers != 0) << k.what;
    EXPECT_EQ(dma(53).enable, k.set0) << k.what;
    // The destinations go to the channel's data source.
    unsigned dests = 0;
    for (auto const& d : engine.dsts)
      if (d.destination >= 564 && d.destination <= 567) {
        EXPECT_EQ(d.source, 18u) << k.what;
        ++dests;
      }
    EXPECT_EQ(dests, (k.dstEn & 1u << 8 ? 2u : 0u) + (k.dstEn & 1u << 9 ? 2u : 0u)) << k.what;
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    auto alg = world.On(CFlowBase::kOutAlgData);
    ASSERT_EQ(alg.size(), 1u) << k.what;
    CBuffer* slots[15];
    std::memcpy(slots, alg[0].buffers[0]->plane[0].data(), sizeof slots);
    for (unsigned i = 0; i < 15; ++i) {
      if (i != 7 && i != 8) {
        EXPECT_EQ(slots[i], nullptr) << k.what << " slot " << i;
      }
    }
    EXPECT_EQ(slots[7] != nullptr, k.set0) << k.what;
    EXPECT_EQ(slots[8] != nullptr, k.set1) << k.what;
    // The receiver holds the one reference left of each set buffer, and the
    // job no longer holds the record's buffer.
    for (unsigned i : {7u, 8u}) {
      if (!slots[i]) continue;
      EXPECT_EQ(B(slots[i])->retains, 1) << k.what;
      world.Release(slots[i]);
    }
    EXPECT_EQ(table->retains, 3) << k.what;  // its own and the two holders'
    EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u) << k.what;
    EXPECT_EQ(table->retains, 1) << k.what;
    world.Release(C(table));
    EXPECT_EQ(world.Held(), 0) << k.what;
  }
}

// A frame dropped before its job gives its record references back and
// sends no statistics.
// The statistics follow the channel's STAT word when the job is prepared,
// not the word of the frame's arrival: a frame that waited runs with the
// word changed in between.
TEST_F(VideoFlow, AFrameThatWaitedTakesTheStatisticsWordOfItsPreparation) {
  world.Pool(0, slot::kStats, 2, 65536);
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7 | 1u << 8)), 0u);
  ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{2, 9, 1}), 0u);
  sFlowCmdStatsBuffer r{};
  r.info.pairs[0] = {16392, 4096};  // DMA 49, STAT bit 9
  r.info.pairs[1] = {20488, 512};   // DMA 50, STAT bit 10
  ASSERT_EQ(Cmd(kFlowCmdStatsBuffer, 0, r), 0u);
  Frame(0, 0);  // set up, not started: it waits
  ASSERT_TRUE(engine.gos.empty());
  ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{2, 9, 0}), 0u);
  ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{2, 10, 1}), 0u);
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
  flow->SignalProcessor();
  ASSERT_EQ(engine.gos.size(), 1u);
  uint32_t const slot = engine.gos[0].slot;
  EXPECT_FALSE((engine.dmas[{slot, 49u}].enable)) << "bit 9 was cleared after the frame came";
  auto const d = engine.dmas[{slot, 50u}];
  EXPECT_TRUE(d.enable) << "bit 10 was set after the frame came";
  EXPECT_EQ(d.size, 512u);
  engine.Done(engine.gos[0].jobId);
  flow->Serve();
  for (auto const& p : world.On(CFlowBase::kOutAlgData)) {
    CBuffer* slots[15];
    std::memcpy(slots, p.buffers[0]->plane[0].data(), sizeof slots);
    for (CBuffer* b : slots)
      if (b) world.Release(b);
  }
  EXPECT_EQ(world.Held(), 0);
}

TEST_F(VideoFlow, ADroppedFrameTakesNoStatisticsAlong) {
  world.Pool(0, slot::kStats, 2, 65536);
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7 | 1u << 8)), 0u);
  Buf* table = world.Own(4096);
  sFlowCmdStatsBuffer r{};
  r.info.buffer = reinterpret_cast<uintptr_t>(table);
  ASSERT_EQ(Cmd(kFlowCmdStatsBuffer, 0, r), 0u);
  // Frames before the start wait; the stop drops them.
  Frame(0, 0);
  EXPECT_EQ(table->retains, 3);
  EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  EXPECT_EQ(table->retains, 1);
  for (auto const& p : world.On(CFlowBase::kOutAlgData)) {
    CBuffer* slots[15];
    std::memcpy(slots, p.buffers[0]->plane[0].data(), sizeof slots);
    for (CBuffer* s : slots) EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(world.Held(), 1);
}

TEST_F(VideoFlow, MalformedBlockConfigurationsAreRefused) {
  Start(0);
  uint8_t fd[72] = {1}, vis[40] = {2};
  uint32_t hue[3] = {20, 1, 64 | 64 << 16};
  struct Case {
    char const* what;
    unsigned long status;
  } const cases[] = {
      {"statistics record short", Cmd(kFlowCmdStatsBuffer, 0, sFlowCmdStatsBuffer{}, 8)},
      {"pyramid short", Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{}, 2)},
      {"pyramid of 5 levels", Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{22, 0, 64, 64, 1, 1, 5, 0})},
      {"face detector short", Cmd(kFlowCmdFDProc, 0, fd, 1)},
      {"vision short", Cmd(kFlowCmdVisProcDst, 0, vis, 1)},
      {"hue map short", Cmd(kFlowCmdHueMapDst, 0, hue, 1)},
      {"face detector of an unknown channel", Cmd(kFlowCmdFDProc, 5, fd)},
  };
  for (Case const& c : cases) EXPECT_EQ(c.status, kFlowRefused) << c.what;
  EXPECT_EQ(flow->Channel(0)->pyramid.levels, 0u);
  EXPECT_EQ(flow->ChannelWendo(0)->fdConfig[0], 0u);
  // Whole records are taken.
  EXPECT_EQ(Cmd(kFlowCmdFDProc, 0, fd), 0u);
  EXPECT_EQ(Cmd(kFlowCmdVisProcDst, 0, vis), 0u);
  EXPECT_EQ(Cmd(kFlowCmdHueMapDst, 0, hue), 0u);
  EXPECT_EQ(flow->ChannelWendo(0)->fdConfig[0], 1u);
  EXPECT_EQ(flow->ChannelWendo(0)->visConfig[0], 2u);
  EXPECT_EQ(flow->ChannelWendo(0)->hueConfig[2], hue[2]);
}

}  // namespace

namespace {

using namespace vflow_testing;

// What the fuzzer found: frames left behind by a stop before the start,
// and a pin-2 frame that nothing would ever emit.
TEST_F(VideoFlow, NothingIsLeftBehindByAStopBeforeTheStartOrWithoutSyncOutput) {
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup()), 0u);
  Frame(0, 0);
  Frame(0, 1);
  EXPECT_EQ(flow->Channel(0)->inFrameQ.Size(), 2u);
  Buf* s = world.Own(64);
  CBuffer* b[1] = {C(s)};
  sFrameExtraInfo x{};
  flow->BufferProcessor(0, CFlowBase::kInSyncFrame, 1, b, sizeof x, &x);
  EXPECT_EQ(s->retains, 0);
  EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  EXPECT_EQ(flow->Channel(0)->inFrameQ.Size(), 0u);
  EXPECT_EQ(flow->FreePplRecords(), 16u);
  EXPECT_EQ(world.Held(), 0);
}

}  // namespace

namespace {

using namespace vflow_testing;

TEST_F(VideoFlow, TheRegisterDumpReadsTheShadowOrTheHardwareAndStopsAtTheLastRegister) {
  Start(0);
  engine.shadows[0x30] = true;
  // Property 0x2002: two registers from 0x100 of the current request's
  // shadow (no job submitted: 0xFFFF finds none and reads the hardware).
  yomble::testing::Clear();
  ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2006, 0x100 << 16 | 2}), 0u);
  std::string log = Log();
  EXPECT_NE(log.find("RegDump: START\n"), std::string::npos);
  EXPECT_NE(log.find("RegDump: END\n"), std::string::npos);
  EXPECT_NE(log.find("Dump direct from HW"), std::string::npos);
  EXPECT_NE(log.find(":: 0x100, 0xd0000100\n"), std::string::npos);
  // With a submitted job its request's shadow is read.
  Frame(0, 0);
  yomble::testing::Clear();
  ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2006, 0x100 << 16 | 2}), 0u);
  log = Log();
  EXPECT_EQ(log.find("Dump direct from HW"), std::string::npos);
  EXPECT_NE(log.find(":: 0x104, 0x53000104\n"), std::string::npos);
  // Property 0x2007 asks for more than a million registers: the dump
  // stops at register 127779.
  uint64_t const waited = world.nowMs;
  yomble::testing::Clear();
  uint32_t const start = 0xFFFC;
  ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2007, start << 16 | 5}), 0u);
  log = Log();
  size_t lines = 0;
  for (size_t at = log.find(":: "); at != std::string::npos; at = log.find(":: ", at + 1)) ++lines;
  EXPECT_EQ(lines, CVideoFlowWendo::kLastRegister + 1 - start / 4 + 256u);  // direct: the first 256 too
  EXPECT_NE(log.find(":: 0x7cc8c, "), std::string::npos);
  EXPECT_EQ(log.find(":: 0x7cc90, "), std::string::npos);
  // A pause of 2 ms every 8 lines.
  EXPECT_EQ(world.nowMs - waited, 2u * (lines / 8));
}

// Property 0x2003 (and 0x2103) asks the flow for a dump of its look-up
// tables: set 0, the first entry from the value's high half, the count from
// its low half; the property write answers what the flow answers.
TEST_F(VideoFlow, TheTableDumpPropertyAnswersWhatTheFlowsDumpAnswers) {
  Start(0);
  // This generation keeps no table dump: refused with its line, nothing
  // else touched, nothing dumped.
  for (uint32_t id : {0x2003u, 0x2103u}) {
    yomble::testing::Clear();
    EXPECT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{id, 0x100u << 16 | 5}), kFlowRefused) << std::hex << id;
    std::string const log = Log();
    EXPECT_NE(log.find("FLOW ERR: [VFlow] ch=0: no look-up table dump (set 0, 5 entries from 256), refused\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("RegDump"), std::string::npos);
    EXPECT_EQ(flow->propertyWord, 0u);
  }
  // Malformed: a record one byte short, a channel without a record, a
  // channel past any; each refused before any dump is asked for.
  struct Bad {
    char const* what;
    unsigned long ch, cut;
    char const* line;
  } const bad[] = {
      {"short record", 0, 1, "FLOW ERR: [VFlow] ch=0 command 13 refused: short record\n"},
      {"only the id", 0, 4, "FLOW ERR: [VFlow] ch=0 command 13 refused: short record\n"},
      {"unknown channel", 2, 0, "FLOW ERR: [VFlow] command 13 for unknown channel 2 refused\n"},
      {"huge channel", 1ul << 40, 0, "command 13 for unknown channel 1099511627776 refused\n"},
  };
  for (Bad const& b : bad) {
    yomble::testing::Clear();
    EXPECT_EQ(Cmd(kFlowCmdProperty, b.ch, sFlowCmdProperty{0x2003, 5}, b.cut), kFlowRefused) << b.what;
    std::string const log = Log();
    EXPECT_NE(log.find(b.line), std::string::npos) << b.what << ": " << log;
    EXPECT_EQ(log.find("look-up table"), std::string::npos) << b.what;
  }

  // A flow that serves the dump: the property hands it the channel and the
  // value's halves, and answers its status.
  struct TableDumpFlow : CVideoFlowWendo {
    using CVideoFlowWendo::CVideoFlowWendo;
    unsigned long DumpHWLutTables(unsigned long ch, uint32_t set, uint32_t start, uint32_t count) override {
      calls.push_back({ch, set, start, count});
      return answer;
    }
    struct Call {
      unsigned long ch;
      uint32_t set, start, count;
    };
    std::vector<Call> calls;
    unsigned long answer = 0;
  };
  flow.reset();
  auto* served = new TableDumpFlow("VFlow", 2, &world);
  flow.reset(served);
  flow->Started();
  struct Row {
    uint32_t id, value;
    unsigned long ch;
    uint32_t start, count;
    unsigned long answer;
  } const rows[] = {
      {0x2003, 0x0040u << 16 | 33, 0, 0x40, 33, 0},    {0x2103, 0xFFFFu << 16 | 0xFFFF, 1, 0xFFFF, 0xFFFF, 0},
      {0x2003, 0, 1, 0, 0, 0},                          {0x2003, 0x1234u << 16 | 0x5678, 0, 0x1234, 0x5678, 3},
  };
  for (Row const& r : rows) {
    served->calls.clear();
    served->answer = r.answer;
    EXPECT_EQ(Cmd(kFlowCmdProperty, r.ch, sFlowCmdProperty{r.id, r.value}), r.answer) << std::hex << r.value;
    ASSERT_EQ(served->calls.size(), 1u) << std::hex << r.value;
    EXPECT_EQ(served->calls[0].ch, r.ch);
    EXPECT_EQ(served->calls[0].set, 0u);
    EXPECT_EQ(served->calls[0].start, r.start) << std::hex << r.value;
    EXPECT_EQ(served->calls[0].count, r.count) << std::hex << r.value;
  }
  // The neighbouring ids dump no table.
  served->calls.clear();
  for (uint32_t id : {0x2002u, 0x2004u, 0x2203u, 0x2083u}) Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{id, 1});
  EXPECT_TRUE(served->calls.empty());
}

}  // namespace

namespace {

using namespace vflow_testing;

TEST_F(VideoFlow, TheTemporalFilterTakesItsReferencesOrIsRefused) {
  Start(0);
  sFlowCmdStartCTF const ctf{20, 1, 960, 540, 1, 1};
  // No reference buffers: refused, nothing enabled, nothing kept.
  EXPECT_EQ(Cmd(kFlowCmdStartCTF, 0, ctf), kFlowRefused);
  EXPECT_EQ(flow->ChannelWendo(0)->dmaEnInfo[5], 0u);
  world.Pool(0, slot::kCtfRef, 1, 4096);
  EXPECT_EQ(Cmd(kFlowCmdStartCTF, 0, ctf), kFlowRefused);
  EXPECT_EQ(world.FreeIn(0, slot::kCtfRef), 1u);
  world.Pool(0, slot::kCtfRef, 1, 4096);
  ASSERT_EQ(Cmd(kFlowCmdStartCTF, 0, ctf), 0u);
  EXPECT_EQ(flow->ChannelWendo(0)->dmaEnInfo[5], 0x1Eu);
  EXPECT_EQ(flow->Channel(0)->historyBroken, 1u);
  EXPECT_EQ(world.FreeIn(0, slot::kCtfRef), 0u);
  EXPECT_EQ(Cmd(kFlowCmdStartCTF, 0, ctf, 1), kFlowRefused);  // cut short
  ASSERT_EQ(Cmd0(kFlowCmdStopCTF, 0), 0u);
  EXPECT_EQ(flow->ChannelWendo(0)->dmaEnInfo[5], 0u);
  // The channel's stop gives the references back.
  EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  EXPECT_EQ(world.FreeIn(0, slot::kCtfRef), 2u);
}

}  // namespace

namespace {

TEST_F(VideoFlow, InfoPrintsTheChannelsState) {
  Start(0);
  Frame(0, 0);
  yomble::testing::Clear();
  flow->Info();
  std::string const log = Log();
  // The clock setting first (no board here: "Vnom"), then the flow's lines.
  EXPECT_EQ(log.find("Vnom\nVFlow,SyncOutEnabled=0,SyncQSize=0, InSyncQSize=0\n"), 0u) << log;
  EXPECT_NE(log.find(",ch=0,inFrameQSize=0,ispJobQSize=0,pplInfoQSize=1(2nd:0), dmaMgrQSize=5\n"), std::string::npos);
  EXPECT_NE(log.find("seqNum=1, jobDoneCnt=0, jobPendingCnt=1, frameDropped=0, oppMissed=0\n"), std::string::npos);
  EXPECT_NE(log.find("dataSrc=18\n"), std::string::npos);
  EXPECT_NE(log.find("inStrm:width=1920, height=1080, inX=0, inY=0, dmaFmt=10, packType=1\n"), std::string::npos);
  EXPECT_NE(log.find("dst:rscl0=1,bayer=0,noi=0,clr=0,bes=1,aux=0, VISPIPE0=0,VISSDET=0\n"), std::string::npos);
  EXPECT_NE(log.find("dmaEnInfo:RSCL=0,STAT=0,BAYER=0,NOI=0,CLR=0,RSM=0,bes=0,VIS=0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("BesProc outStrm[0]:strmId=0, scl=0, width=960,height=540,x=0,y=0,dmaFmt=20,pType=0,2Sink=1,cmp=0\n"),
            std::string::npos);
  EXPECT_NE(log.find("ClrProc outStrm[0]:interleaved=0, width=0,height=0,x=0,y=0,dmaFmt=0,pType=0,2Sink=0,cmp=0\n"),
            std::string::npos);
  EXPECT_NE(log.find("Pyramid:En=0,bChromaEn=0,Levels=0,inWidth=0,inHeight=0,PyrA:W=0,H=0\n"), std::string::npos);
  EXPECT_NE(log.find("FSMCh0: FlowRunning\n"), std::string::npos);
  EXPECT_NE(log.find("FSMCh1: FlowReady\n"), std::string::npos);
  // The colour block's stream (selection 2) and the pyramid as configured;
  // the board's clock settings 0 and 1.
  sFlowCmdStreamConfig clr{2, {}, 1};
  clr.configs[0] = {4, 2, 640, 480, 21, 1, 0, 1 | 2 | 1 << 6, 0};
  ASSERT_EQ(Cmd(11, 0, clr), 0u);
  ASSERT_EQ(Cmd(20, 0, sFlowBasePyramidConfig{18, 0, 1001, 751, 1, 1, 4, 0}), 0u);
  struct Case {
    uint32_t clock;
    char const* first;
  } const cases[] = {{0, "Vmin\n"}, {1, "Vmid\n"}, {7, "Vnom\n"}};
  for (auto const& c : cases) {
    world.clock = c.clock;
    yomble::testing::Clear();
    flow->Info();
    std::string const l = Log();
    EXPECT_EQ(l.find(c.first), 0u) << l;
    EXPECT_NE(l.find("ClrProc outStrm[0]:interleaved=1, width=640,height=480,x=4,y=2,dmaFmt=21,pType=1,2Sink=1,cmp=1\n"),
              std::string::npos);
    EXPECT_NE(l.find("Pyramid:En=1,bChromaEn=1,Levels=4,inWidth=1001,inHeight=751,PyrA:W=501,H=376\n"),
              std::string::npos);
  }
}

// The colour block's HITH outputs: one pool-8 buffer per job, written at
// the start's offsets A (DMA 139) and B (DMA 140) over the frame's input
// size, each for twice its size (the sizes count 16-bit values), handed on
// as the first buffer of the algorithm data with its own reference, the
// offsets echoed in the record's extra; outputs whose bytes do not lie in
// the buffer, missing bits and an empty pool leave their DMAs off.
TEST_F(VideoFlow, TheColourBlockWritesTheHithOutputsIntoAPoolBuffer) {
  constexpr uint64_t kHith = 19584;
  struct Row {
    char const* what;
    uint32_t clrBits;  // CLR word bits 4 and 5
    uint32_t offsetA, offsetB;
    uint16_t sizeA, sizeB;  // 16-bit values
    bool pool;
    bool onA, onB;
  } const rows[] = {
      {"both outputs", 3u << 4, 128, 9344, 4608, 3072, true, true, true},
      {"only A", 1u << 4, 128, 9344, 4608, 3072, true, true, false},
      {"only B", 1u << 5, 128, 9344, 4608, 3072, true, false, true},
      {"B past the buffer", 3u << 4, 128, 19000, 4608, 3072, true, true, false},
      // 3,072 bytes from 15,488 would fit; its 6,144 do not.
      {"B's values fit, its bytes do not", 3u << 4, 128, 15488, 4608, 3072, true, true, false},
      {"A's last value at the buffer's end", 3u << 4, static_cast<uint32_t>(kHith) - 2, 9344, 1, 3072, true, true, true},
      {"A at the buffer's end", 3u << 4, static_cast<uint32_t>(kHith), 9344, 1, 3072, true, false, true},
      {"A of no bytes", 3u << 4, 128, 9344, 0, 3072, true, false, true},
      {"offsets near the top of the word", 3u << 4, 0xFFFFFFF0u, 0xFFFFFF00u, 4608, 3072, true, false, false},
      {"no HITH pool", 3u << 4, 128, 9344, 4608, 3072, false, false, false},
      {"no bits", 0, 128, 9344, 4608, 3072, true, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    if (r.pool) world.Pool(0, slot::kHith, 2, kHith);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 5 | 1u << 7)), 0u);
    for (unsigned bit = 4; bit < 6; ++bit)
      if (r.clrBits & 1u << bit) {
        ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{6, bit, 1}), 0u);
      }
    sFlowCmdStartAlgData st{};
    st.head = {0x31, 0, 0, 0};
    st.block.hithOffsetA = r.offsetA, st.block.hithOffsetB = r.offsetB;
    st.block.hithSizeA = r.sizeA, st.block.hithSizeB = r.sizeB;
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, st), 0u);
    Frame(0, 7);
    ASSERT_EQ(engine.gos.size(), 1u);
    uint32_t const slot = engine.gos[0].slot;
    Buf* hith = r.pool ? world.pools[{0, slot::kHith}][0] : nullptr;
    auto dma = [&](uint32_t id) { return engine.dmas[{slot, id}]; };
    EXPECT_EQ(dma(139).enable, r.onA);
    EXPECT_EQ(dma(140).enable, r.onB);
    if (r.onA) {
      EXPECT_EQ(dma(139).address, hith->address[0] + r.offsetA);
      EXPECT_EQ(dma(139).size, 2u * r.sizeA);  // bytes
      EXPECT_EQ(dma(139).width, kW);
      EXPECT_EQ(dma(139).height, kH);
      EXPECT_EQ(dma(139).format, 4u);
      EXPECT_EQ(dma(139).pack, 1u);
    }
    if (r.onB) {
      EXPECT_EQ(dma(140).address, hith->address[0] + r.offsetB);
      EXPECT_EQ(dma(140).size, 2u * r.sizeB);
    }
    bool const refused = r.pool && r.clrBits && ((!r.onA && (r.clrBits & 1u << 4)) || (!r.onB && (r.clrBits & 1u << 5)));
    EXPECT_EQ(Log().find("HITH output of") != std::string::npos, refused);
    bool dest = false;
    for (auto const& d : engine.dsts) dest = dest || (d.destination == 583 && d.source == 18 && d.requestId == 0x31);
    EXPECT_TRUE(dest);
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    auto alg = world.On(CFlowBase::kOutAlgData);
    ASSERT_EQ(alg.size(), 1u);
    CBuffer* slots[15];
    std::memcpy(slots, alg[0].buffers[0]->plane[0].data(), sizeof slots);
    bool const taken = r.pool && r.clrBits;
    EXPECT_EQ(slots[0], taken ? C(hith) : nullptr);
    for (unsigned k = 1; k < 15; ++k) EXPECT_EQ(slots[k], nullptr) << k;
    auto x = alg[0].Extra<CVideoFlowWendo::sAlgDataExtra>();
    EXPECT_EQ(x.hithA, r.offsetA);
    EXPECT_EQ(x.hithB, r.offsetB);
    // The job's reference went with the job; the record's is the
    // receiver's to let go.
    if (hith) {
      EXPECT_EQ(hith->retains, taken ? 1 : 0);
      if (taken) world.Release(slots[0]);
    }
    EXPECT_EQ(world.Held(), 0);
  }
}

// The colour block's reads of the algorithm data's buffers: buffer 2 by
// the window the block describes (DMA 133, CLR bit 1) and buffer 4 over its
// plane 0 at its size word (DMA 138, CLR bit 3), each only when its bit is
// set and its buffer supplied; a window that does not lie in its buffer
// leaves its DMA off with a line.
TEST_F(VideoFlow, TheColourBlockReadsTheAlgorithmDatasBuffersTwoAndFour) {
  constexpr uint64_t kBytes = 4096;
  struct Row {
    char const* what;
    uint32_t clrBits;
    bool supplied;
    uint64_t offset2;  // the window's start in buffer 2
    uint32_t size2;
    uint16_t rows2, y2;
    uint16_t rows4;
    bool on133, on138;
  } const rows[] = {
      {"both", 1u << 1 | 1u << 3, true, 64, 2048, 16, 0, 16, true, true},
      {"only buffer 2", 1u << 1, true, 64, 2048, 16, 0, 16, true, false},
      {"only buffer 4", 1u << 3, true, 64, 2048, 16, 0, 16, false, true},
      {"buffers not supplied", 1u << 1 | 1u << 3, false, 64, 2048, 16, 0, 16, false, false},
      {"window 2 past its buffer", 1u << 1 | 1u << 3, true, 2048, 4096, 16, 0, 16, false, true},
      {"window 2 before its buffer", 1u << 1 | 1u << 3, true, ~uint64_t{0} - 8, 64, 1, 0, 16, false, true},
      {"window 2's rows past its size", 1u << 1 | 1u << 3, true, 64, 1000, 16, 0, 16, false, true},
      {"window 2 used from row 4", 1u << 1 | 1u << 3, true, 64, 2048, 16, 4, 16, true, true},
      {"buffer 4's rows past its plane", 1u << 1 | 1u << 3, true, 64, 2048, 16, 0, 200, true, false},
      {"no bits", 0, true, 64, 2048, 16, 0, 16, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, 20, 2, kBytes);  // the producer's buffers
    Buf* b2 = world.pools[{0, 20}][0];
    Buf* b4 = world.pools[{0, 20}][1];
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 5 | 1u << 7)), 0u);
    for (unsigned bit : {1u, 3u})
      if (r.clrBits & 1u << bit) {
        ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{6, bit, 1}), 0u);
      }
    sFlowCmdStartAlgData st{};
    st.head = {0x31, 0, 0, 0};
    if (r.supplied) {
      st.block.buffer2 = reinterpret_cast<uintptr_t>(C(b2));
      st.block.buffer4 = reinterpret_cast<uintptr_t>(C(b4));
    }
    st.block.address2 = b2->address[0] + r.offset2;
    st.block.size2 = r.size2;
    st.block.width2 = 32, st.block.height2 = r.rows2, st.block.y2 = r.y2, st.block.stride2 = 64;
    st.block.sizeWord4 = 32u | uint32_t{r.rows4} << 16;
    st.block.x4 = 0, st.block.y4 = 0;
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, st), 0u);
    Frame(0, 7);
    ASSERT_EQ(engine.gos.size(), 1u);
    uint32_t const slot = engine.gos[0].slot;
    auto dma = [&](uint32_t id) { return engine.dmas[{slot, id}]; };
    EXPECT_EQ(dma(133).enable, r.on133);
    EXPECT_EQ(dma(138).enable, r.on138);
    if (r.on133) {
      EXPECT_EQ(dma(133).address, b2->address[0] + r.offset2);
      EXPECT_EQ(dma(133).size, r.size2);
      EXPECT_EQ(dma(133).stride, 64u);
      EXPECT_EQ(dma(133).width, 32u);
      EXPECT_EQ(dma(133).height, r.rows2);
      EXPECT_EQ(dma(133).format, 4u);
      EXPECT_EQ(dma(133).pack, 1u);
    }
    if (r.on138) {
      EXPECT_EQ(dma(138).address, b4->address[0]);
      EXPECT_EQ(dma(138).width, 32u);
      EXPECT_EQ(dma(138).height, r.rows4);
      EXPECT_EQ(dma(138).format, 4u);
    }
    bool const refused2 = r.supplied && (r.clrBits & 1u << 1) && !r.on133;
    bool const refused4 = r.supplied && (r.clrBits & 1u << 3) && !r.on138;
    EXPECT_EQ(Log().find("algorithm data 2 does not fit its buffer") != std::string::npos, refused2);
    EXPECT_EQ(Log().find("DMA 138 does not fit plane 0") != std::string::npos, refused4);
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    for (auto& m : world.On(CFlowBase::kOutAlgData)) {
      CBuffer* slots[15];
      std::memcpy(slots, m.buffers[0]->plane[0].data(), sizeof slots);
      for (CBuffer* b : slots)
        if (b) world.Release(b);
    }
    // The channel holds a reference to each buffer the block names until
    // the stop.
    EXPECT_EQ(b2->retains, r.supplied ? 1 : 0);
    EXPECT_EQ(b4->retains, r.supplied ? 1 : 0);
    ASSERT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
    EXPECT_EQ(b2->retains, 0);
    EXPECT_EQ(b4->retains, 0);
  }
}

// The raw scalers' side outputs, scaler 0's here (dstEn bit 0): FPC (RSCL
// bit 4, DMA 32, pool 9, or 26 when the block asks for it), AFE (bit 3, DMA
// 31, pool 10) and statistics (bit 2, DMA 30, pool 11), each one-dimensional
// over a pool buffer at the algorithm data's size and handed on in the
// algorithm data's slots 1 to 3 (FPC, statistics, AFE) with its own
// reference; a clear bit, an empty pool or a size past the buffer leave the
// DMA off.
TEST_F(VideoFlow, TheRawScalersSideOutputsGoIntoPoolBuffersAndTheAlgorithmData) {
  constexpr uint64_t kBytes = 4096;
  struct Row {
    char const* what;
    uint32_t bits;  // RSCL bits 2 to 4
    bool pools, second;
    uint32_t fpc, afe, stats;
    bool onFpc, onAfe, onStats;
  } const rows[] = {
      {"all three", 7u << 2, true, false, 1024, 512, 256, true, true, true},
      {"the FPC output from the second pool", 1u << 4, true, true, 1024, 512, 256, true, false, false},
      {"only the statistics", 1u << 2, true, false, 1024, 512, 256, false, false, true},
      {"the AFE output past its buffer", 7u << 2, true, false, 1024, 8192, 256, true, false, true},
      {"a statistics size of 0", 7u << 2, true, false, 1024, 512, 0, true, true, false},
      {"no pools", 7u << 2, false, false, 1024, 512, 256, false, false, false},
      {"no bits", 0, true, false, 1024, 512, 256, false, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    if (r.pools)
      for (unsigned pool : {slot::kFpc, slot::kFpcSecond, slot::kAfe, slot::kRsclStats}) {
        world.Pool(0, pool, 2, kBytes);
        for (Buf* b : world.pools[{0, pool}]) b->stride[0] = 256;
      }
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 5 | 1u << 7)), 0u);
    for (unsigned bit = 2; bit < 5; ++bit)
      if (r.bits & 1u << bit) {
        ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{1, bit, 1}), 0u);
      }
    sFlowCmdStartAlgData st{};
    st.head = {0x31, 0, 0, 0};
    st.block.fpc0Size = r.fpc, st.block.afe0Size = r.afe, st.block.rsclStatsSize = r.stats;
    st.block.secondFpcPool = r.second;
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, st), 0u);
    Frame(0, 7);
    ASSERT_EQ(engine.gos.size(), 1u);
    uint32_t const slot = engine.gos[0].slot;
    auto dma = [&](uint32_t id) { return engine.dmas[{slot, id}]; };
    auto buffer = [&](unsigned pool) { return r.pools ? world.pools[{0, pool}][0] : nullptr; };
    Buf* const fpc = buffer(r.second ? slot::kFpcSecond : slot::kFpc);
    Buf* const afe = buffer(slot::kAfe);
    Buf* const stats = buffer(slot::kRsclStats);
    struct Out {
      uint32_t dma;
      bool on;
      Buf* b;
      uint32_t size;
    } const outs[] = {{32, r.onFpc, fpc, r.fpc}, {31, r.onAfe, afe, r.afe}, {30, r.onStats, stats, r.stats}};
    for (Out const& o : outs) {
      EXPECT_EQ(dma(o.dma).enable, o.on) << o.dma;
      if (!o.on) continue;
      EXPECT_EQ(dma(o.dma).address, o.b->address[0]) << o.dma;
      EXPECT_EQ(dma(o.dma).size, o.size) << o.dma;
      EXPECT_EQ(dma(o.dma).format, 0u) << o.dma;
      EXPECT_EQ(dma(o.dma).pack, 1u) << o.dma;
      EXPECT_EQ(dma(o.dma).stride, 256u) << o.dma << ": the buffer's own stride";
    }
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    auto alg = world.On(CFlowBase::kOutAlgData);
    ASSERT_EQ(alg.size(), 1u);
    CBuffer* slots[15];
    std::memcpy(slots, alg[0].buffers[0]->plane[0].data(), sizeof slots);
    // A buffer is taken for each output whose bit is set and whose pool has
    // one, whether or not its transfer fits. The FPC output of the second
    // pool goes to the frame output's slot 7 instead of the record.
    bool const fpcTaken = r.pools && (r.bits & 1u << 4);
    EXPECT_EQ(slots[1], fpcTaken && !r.second ? C(fpc) : nullptr);
    auto const frames = world.On(CFlowBase::kOutFrame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].buffers[7], fpcTaken && r.second ? fpc : nullptr);
    EXPECT_EQ(slots[2], r.pools && (r.bits & 1u << 2) ? C(stats) : nullptr);
    EXPECT_EQ(slots[3], r.pools && (r.bits & 1u << 3) ? C(afe) : nullptr);
    for (unsigned k = 4; k < 15; ++k) EXPECT_EQ(slots[k], nullptr) << k;
    // The job's references went with the job; the record's are the
    // receiver's to let go.
    for (CBuffer* b : slots)
      if (b) world.Release(b);
    EXPECT_EQ(world.Held(), 0);
    EXPECT_EQ(world.Held(), 0);
  }
}

// Each raw scaler reads the algorithm data's buffer 5 (scaler 1: buffer 6)
// when its RSCL bit is set and the block supplies the buffer: over plane
// 0 from its start, the size rounded up to an even count of bytes; a read
// past the plane, or no buffer, leaves the DMA off.
TEST_F(VideoFlow, TheRawScalersReadTheAlgorithmDatasBuffersFiveAndSix) {
  constexpr uint64_t kBytes = 4096;
  struct Row {
    char const* what;
    unsigned scaler;
    bool bit, supplied;
    uint32_t size;
    bool on;
    uint32_t bytes;
  } const rows[] = {
      {"buffer 5 of 1001 bytes: 1002 read", 0, true, true, 1001, true, 1002},
      {"buffer 6 on scaler 1", 1, true, true, 2048, true, 2048},
      {"a size rounded past its buffer", 0, true, true, 4095, true, 4096},
      {"a read past its buffer", 1, true, true, 4097, false, 0},
      {"a size of 0", 0, true, true, 0, false, 0},
      {"no buffer supplied", 0, true, false, 1001, false, 0},
      {"the scaler's bit clear", 1, false, true, 1001, false, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, 20, 1, kBytes);  // the producer's buffer
    Buf* input = world.pools[{0, 20}][0];
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 1 | 1u << 7)), 0u);
    uint32_t const bit = r.scaler ? 9 : 1, dma = r.scaler ? 37 : 29;
    if (r.bit) {
      ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{1, bit, 1}), 0u);
    }
    sFlowCmdStartAlgData st{};
    st.head = {0x31, 0, 0, 0};
    uint64_t const handle = r.supplied ? reinterpret_cast<uintptr_t>(C(input)) : 0;
    (r.scaler ? st.block.buffer6 : st.block.buffer5) = handle;
    (r.scaler ? st.block.buffer6Size : st.block.buffer5Size) = r.size;
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, st), 0u);
    Frame(0, 3);
    ASSERT_EQ(engine.gos.size(), 1u);
    auto const d = engine.dmas[{engine.gos[0].slot, dma}];
    EXPECT_EQ(d.enable, r.on);
    if (r.on) {
      EXPECT_EQ(d.address, input->address[0]);
      EXPECT_EQ(d.size, r.bytes);
    }
    // The other scaler's read is never on.
    EXPECT_FALSE((engine.dmas[{engine.gos[0].slot, r.scaler ? 29u : 37u}].enable));
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    for (auto const& p : world.On(CFlowBase::kOutAlgData)) {
      CBuffer* slots[15];
      std::memcpy(slots, p.buffers[0]->plane[0].data(), sizeof slots);
      for (CBuffer* b : slots)
        if (b) world.Release(b);
    }
    // The channel's reference to the producer's buffer goes with the stop.
    ASSERT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
    EXPECT_EQ(world.Held(), 0);
  }
}

// The update command: the request id of its pass, the block's HITH words
// for the next jobs, the answer word the channel's sequence; a record with
// its answer word set changes nothing; short records and passes past 3 are
// refused.
TEST_F(VideoFlow, TheAlgorithmDataUpdateKeepsTheBlockAndAnswersTheSequence) {
  world.Pool(0, slot::kHith, 2, 19584);
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 5 | 1u << 7)), 0u);
  ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{6, 4, 1}), 0u);
  // A start with the request record alone: no HITH words.
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
  Frame(0, 1);
  ASSERT_EQ(engine.gos.size(), 1u);
  EXPECT_FALSE((engine.dmas[{engine.gos[0].slot, 139u}].enable));
  // Each record's HITH buffer is let go as the receiver would.
  auto receive = [&] {
    auto alg = world.On(CFlowBase::kOutAlgData);
    ASSERT_FALSE(alg.empty());
    CBuffer* s0;
    std::memcpy(&s0, alg.back().buffers[0]->plane[0].data(), sizeof s0);
    if (s0) world.Release(s0);
  };
  engine.Done(engine.gos[0].jobId);
  flow->Serve();
  receive();

  std::vector<uint8_t> r(16 + sizeof(sFlowCmdUpdateAlgData));
  auto update = [&](sFlowCmdUpdateAlgData const& u, unsigned long length) {
    std::memset(r.data(), 0, 16);
    std::memcpy(r.data() + 16, &u, sizeof u);
    return flow->CmdProcessor(kFlowCmdUpdateAlgData, r.data(), length);
  };
  sFlowCmdUpdateAlgData u{};
  u.head = {0x44, 0, 0, 0};
  u.block.hithOffsetA = 128, u.block.hithSizeA = 2048;  // 16-bit values
  u.answer = 5;  // skip
  ASSERT_EQ(update(u, r.size()), 0u);
  EXPECT_EQ(flow->Channel(0)->reqId[0], 0x30);
  u.answer = 0;
  ASSERT_EQ(update(u, r.size()), 0u);
  sFlowCmdUpdateAlgData back;
  std::memcpy(&back, r.data() + 16, sizeof back);
  EXPECT_EQ(back.answer, 1u);  // one frame so far
  EXPECT_EQ(flow->Channel(0)->reqId[0], 0x44);
  Frame(0, 2);
  ASSERT_EQ(engine.gos.size(), 2u);
  auto const a = engine.dmas[{engine.gos[1].slot, 139u}];
  EXPECT_TRUE(a.enable);
  EXPECT_EQ(a.size, 4096u);  // bytes
  EXPECT_EQ(engine.gos[1].requestId, 0x44u);
  // Malformed: short, pass past 3.
  EXPECT_EQ(update(u, r.size() - 1), kFlowRefused);
  u.head.pass = 4;
  EXPECT_EQ(update(u, r.size()), kFlowRefused);
  EXPECT_EQ(flow->Channel(0)->reqId[0], 0x44);
  engine.Done(engine.gos[1].jobId);
  flow->Serve();
  receive();
  EXPECT_EQ(world.Held(), 0);
}

}  // namespace

// The Bayer block (dstEn bit 2): its stream (selection 1, pool 4) written by
// DMA 77 with the input's size in the configuration's format, cropped to
// the configuration's window; its side output (pool 19, slot 5 of the frame
// output), which takes DMA 77 over with the whole input when the raw-scaler
// 1 stream leaves that pool alone; and its reads of the algorithm data's
// buffers 1 (DMA 74, pack type 1, flag A) and 3 (DMA 75, pack type 0, no
// flag A), each by the window the block describes in its buffer.
TEST_F(VideoFlow, TheBayerBlockWritesItsStreamOrSideOutputAndReadsBuffersOneAndThree) {
  constexpr uint64_t kBytes = 4096, kBayerBytes = uint64_t{kW} * kH * 2;
  enum Out { kNone, kStream, kSide };
  struct Row {
    char const* what;
    bool stream;        // selection bit 1
    unsigned sidePool;  // buffers in pool 19 (0: unbound)
    uint64_t sideBytes;
    Out dma77;
    bool sideOut;  // a side buffer in slot 5
    uint32_t bayerBits;
    uint64_t offset1;  // buffer 1's window in its buffer
    bool on74, on75;
  } const rows[] = {
      {"the stream alone", true, 0, 0, kStream, false, 0, 0, false, false},
      {"the side output alone", false, 2, kBayerBytes, kSide, true, 0, 0, false, false},
      {"the side output takes the stream's DMA", true, 2, kBayerBytes, kSide, true, 0, 0, false, false},
      {"an empty side buffer leaves the DMA off", false, 2, 0, kNone, true, 0, 0, false, false},
      {"a side buffer too small for the input", false, 2, 4096, kNone, true, 0, 0, false, false},
      {"neither", false, 0, 0, kNone, false, 0, 0, false, false},
      {"both reads", true, 0, 0, kStream, false, 3, 64, true, true},
      {"buffer 1's window past its buffer", true, 0, 0, kStream, false, 3, 4000, false, true},
      {"only buffer 3", false, 0, 0, kNone, false, 2, 64, false, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, slot::kBayer, 2, kBayerBytes);
    if (r.sidePool) world.Pool(0, slot::kBayerSide, r.sidePool, r.sideBytes);
    world.Pool(0, 20, 2, kBytes);  // the producer's buffers
    Buf* b1 = world.pools[{0, 20}][0];
    Buf* b3 = world.pools[{0, 20}][1];
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 2 | 1u << 7)), 0u);
    sFlowCmdStreamConfig bayer{};
    bayer.select = 1;
    bayer.configs[0] = {16, 8, 640, 480, 3, 1, 0, 0, 0};
    bayer.count = 1;
    ASSERT_EQ(Cmd(kFlowCmdStreamConfig, 0, bayer), 0u);
    if (r.stream) {
      ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{1, 0, 1, 0}), 0u);
    }
    for (unsigned bit : {0u, 1u})
      if (r.bayerBits & 1u << bit) {
        ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{3, bit, 1}), 0u);
      }
    sFlowCmdStartAlgData st{};
    st.head = {0x31, 0, 0, 0};
    st.block.buffer1 = reinterpret_cast<uintptr_t>(C(b1));
    st.block.address1 = b1->address[0] + r.offset1;
    st.block.size1 = 2048, st.block.width1 = 32, st.block.height1 = 16, st.block.stride1 = 64;
    st.block.buffer3 = reinterpret_cast<uintptr_t>(C(b3));
    st.block.address3 = b3->address[0];
    st.block.size3 = 1024, st.block.width3 = 16, st.block.height3 = 8, st.block.stride3 = 128;
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, st), 0u);
    Frame(0, 3);
    ASSERT_EQ(engine.gos.size(), 1u);
    uint32_t const slot = engine.gos[0].slot;
    auto dma = [&](uint32_t id) { return engine.dmas[{slot, id}]; };
    Buf* stream = world.pools[{0, slot::kBayer}][0];
    Buf* side = r.sidePool ? world.pools[{0, slot::kBayerSide}][0] : nullptr;
    EXPECT_EQ(dma(77).enable, r.dma77 != kNone);
    if (r.dma77 == kStream) {
      EXPECT_EQ(dma(77).address, stream->address[0]);
      EXPECT_EQ(dma(77).width, kW);
      EXPECT_EQ(dma(77).height, kH);
      EXPECT_EQ(dma(77).format, 3u);
      EXPECT_TRUE(dma(77).setCrop);
      IFlowEngine::sDma const out = dma(77);
      EXPECT_EQ(std::vector<uint16_t>(out.crop, out.crop + 4), (std::vector<uint16_t>{16, 8, 656, 488}));
    }
    if (r.dma77 == kSide) {
      EXPECT_EQ(dma(77).address, side->address[0]);
      EXPECT_EQ(dma(77).format, 10u) << "the input's format";
      EXPECT_FALSE(dma(77).setCrop) << "the crop window stays";
    }
    EXPECT_EQ(dma(74).enable, r.on74);
    EXPECT_EQ(dma(75).enable, r.on75);
    if (r.on74) {
      EXPECT_EQ(dma(74).address, b1->address[0] + r.offset1);
      EXPECT_EQ(dma(74).stride, 64u);
      EXPECT_EQ(dma(74).pack, 1u);
      EXPECT_EQ(dma(74).flagA, 1u);
    }
    if (r.on75) {
      EXPECT_EQ(dma(75).address, b3->address[0]);
      EXPECT_EQ(dma(75).stride, 128u);
      EXPECT_EQ(dma(75).format, 4u);
      EXPECT_EQ(dma(75).pack, 0u);
      EXPECT_EQ(dma(75).flagA, 0u);
    }
    EXPECT_EQ(Log().find("algorithm data for DMA 74 does not fit") != std::string::npos,
              (r.bayerBits & 1) && !r.on74);
    EXPECT_TRUE(std::any_of(engine.dsts.begin(), engine.dsts.end(), [](auto const& d) { return d.destination == 578; }));
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    auto frames = world.On(CFlowBase::kOutFrame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].buffers[5], r.sideOut ? side : nullptr);
    for (auto& m : world.On(CFlowBase::kOutAlgData)) {
      CBuffer* slots[15];
      std::memcpy(slots, m.buffers[0]->plane[0].data(), sizeof slots);
      for (CBuffer* b : slots)
        if (b) world.Release(b);
    }
    // Every buffer the job took is back in its pool; the producer's are
    // the channel's until the stop.
    EXPECT_TRUE(stream->inPool);
    if (side) {
      EXPECT_TRUE(side->inPool);
    }
    EXPECT_EQ(b1->retains, 1);
    EXPECT_EQ(b3->retains, 1);
    ASSERT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
    EXPECT_EQ(b1->retains, 0);
    EXPECT_EQ(b3->retains, 0);
  }
}

// The hue map, the first step of multi-step mode 2 alone: DMA 204 reads the
// input's buffer 4, DMA 203 the chroma stored behind its luma from the next
// 64-byte boundary (half the rows for the formats of half-height chroma),
// DMAs 205 and 206 off, DMA 207 writes the map into buffer 5, which goes
// out in the algorithm data's last slot; destination 588 on source 42.
TEST_F(VideoFlow, TheHueMapReadsTheHighResolutionBufferAndWritesTheMapIntoBufferFive) {
  struct Row {
    char const* what;
    uint32_t hueWord, format;
    unsigned buffers;  // the frame's input buffers
    uint64_t highBytes;
    uint32_t mapWidth, mapHeight;
    bool on203, on207;
    uint16_t chromaRows;
    uint16_t height = 33;
    uint32_t chromaAt = 33024;
  } const rows[] = {
      {"stride 1000, 33 rows: chroma 33024 bytes in", 1, 10, 6, 66024, 64, 32, true, true, 33},
      {"stride 1000, 34 rows: chroma 34048 bytes in", 1, 10, 6, 68048, 64, 32, true, true, 34, 34, 34048},
      {"half-height chroma", 1, 20, 6, 33024 + 16000, 64, 32, true, true, 16},
      {"chroma past the plane", 1, 10, 6, 66023, 64, 32, false, true, 0},
      {"a map larger than buffer 5", 1, 10, 6, 66024, 128, 64, true, false, 33},
      {"hue word 0", 0, 10, 6, 66024, 64, 32, false, false, 0},
      {"no buffer 5", 1, 10, 5, 66024, 64, 32, false, false, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    sFlowBaseSetupInfo s = Setup();
    s.input.width = 1000, s.input.height = r.height, s.input.dmaFmt = r.format;
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    ASSERT_EQ(Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{0, 1, 2, 2}), 0u);
    if (r.hueWord) {
      ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{10, 0, 1}), 0u);
    }
    uint32_t const hue[3] = {9, 1, r.mapWidth | r.mapHeight << 16};
    ASSERT_EQ(Cmd(kFlowCmdHueMapDst, 0, hue), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Buf* high = world.Own(r.highBytes);
    high->stride[0] = 1000;
    Buf* map = world.Own(64 * 32);
    CBuffer* b[6] = {C(world.Own(2000 * 34)), C(world.Own(512)), C(world.Own(4096)), nullptr, C(high), C(map)};
    sFrameExtraInfo x{};
    x.frame = 5;
    flow->BufferProcessor(0, CFlowBase::kInFrame, r.buffers, b, sizeof x, &x);
    ASSERT_EQ(engine.gos.size(), 1u);
    uint32_t const slot = engine.gos[0].slot;
    auto dma = [&](uint32_t id) { return FirstJobDma(id); };
    bool const runs = r.hueWord && r.buffers == 6;
    EXPECT_EQ(dma(204).enable, runs);
    EXPECT_EQ(dma(203).enable, r.on203);
    EXPECT_FALSE(dma(158).enable) << "the step makes the hue map alone";
    if (runs) {
      EXPECT_EQ(dma(204).address, high->address[0]);
      EXPECT_EQ(dma(204).stride, 1000u);
      EXPECT_TRUE(engine.dmas.count({slot, 205}) && !dma(205).enable);
      EXPECT_TRUE(engine.dmas.count({slot, 206}) && !dma(206).enable);
    }
    if (r.on203) {
      EXPECT_EQ(dma(203).address, high->address[0] + r.chromaAt);
      EXPECT_EQ(dma(203).height, r.chromaRows);
    }
    EXPECT_EQ(Log().find("chroma read does not fit") != std::string::npos, runs && !r.on203);
    EXPECT_EQ(dma(207).enable, r.on207);
    if (r.on207) {
      EXPECT_EQ(dma(207).address, map->address[0]);
      EXPECT_EQ(dma(207).width, 64u);
      EXPECT_EQ(dma(207).height, 32u);
      EXPECT_EQ(dma(207).format, 9u);
    }
    EXPECT_EQ(std::any_of(engine.dsts.begin(), engine.dsts.end(),
                          [](auto const& d) { return d.source == 42 && d.destination == 588; }),
              runs);
    std::vector<Buf*> const slots = CompleteFirstJob();
    ASSERT_EQ(slots.size(), 15u);
    EXPECT_EQ(slots[14], r.on207 ? map : nullptr);
    for (Buf* k : slots)
      if (k) world.Release(C(k));
  }
}

// The vision block: the vision-pipe output (DMA 178, dstEn bit 11) into the
// vision buffer, or with the second-buffer flag into the second buffer with
// pack type 1; the detector output (DMA 183, bit 13) 4096 bytes from the
// first 64-byte boundary past 132 bytes into its buffer; the side output
// (DMA 184); the back-end scaler's first luma output redirected into the
// vision buffer. The second buffer, the side and the detector outputs go out
// in the algorithm data's slots 10, 11 and 13; an empty pool or a buffer too
// small leaves the DMA off.
TEST_F(VideoFlow, TheVisionBlockWritesItsOutputsIntoPoolBuffers) {
  struct Row {
    char const* what;
    uint32_t dstEn, visBits;
    bool secondFlag, redirect;
    uint64_t detectorBytes;  // 0: pool 18 unbound
    bool on178, on183, on184, redirected;
  } const rows[] = {
      {"the pipe's output into the vision buffer", 1u << 11, 1u << 2, false, false, 0, true, false, false, false},
      {"the pipe's output into the second buffer", 1u << 11, 1u << 2, true, false, 0, true, false, false, false},
      {"the detector from A + 192", 1u << 13, 1u << 7 | 1u << 8, false, false, 8192, false, true, true, false},
      {"a detector buffer too small", 1u << 13, 1u << 7, false, false, 4096 + 191, false, false, false, false},
      {"no detector buffer", 1u << 13, 1u << 7, false, false, 0, false, false, false, false},
      {"the scaler's luma redirected", 1u << 12, 0, false, true, 0, false, false, false, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, slot::kVision, 2, 4096);
    world.Pool(0, slot::kVisSecond, 2, 4096);
    world.Pool(0, slot::kVisSide, 2, 4096);
    if (r.detectorBytes) world.Pool(0, slot::kVisDetector, 2, r.detectorBytes);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7 | r.dstEn)), 0u);
    for (unsigned bit = 0; bit < 32; ++bit)
      if (r.visBits >> bit & 1) {
        ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{8, bit, 1}), 0u);
      }
    uint8_t vis[40] = {};
    uint32_t const words[] = {21, 32u | 16u << 16};  // the pipe's format and size
    std::memcpy(vis, words, sizeof words);
    vis[8] = r.secondFlag;
    uint32_t const more[] = {4, 64u | 16u << 16, 5, 16u | 8u << 16};  // the detector's, the side output's
    std::memcpy(vis + 20, more, sizeof more);
    vis[36] = r.redirect;
    ASSERT_EQ(Cmd(kFlowCmdVisProcDst, 0, vis), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Frame(0, 9);
    ASSERT_EQ(engine.gos.size(), 1u);
    auto dma = [&](uint32_t id) { return FirstJobDma(id); };
    Buf* vision = world.pools[{0, slot::kVision}][0];
    Buf* second = world.pools[{0, slot::kVisSecond}][0];
    Buf* side = world.pools[{0, slot::kVisSide}][0];
    Buf* detector = r.detectorBytes ? world.pools[{0, slot::kVisDetector}][0] : nullptr;
    EXPECT_EQ(dma(178).enable, r.on178);
    if (r.on178) {
      EXPECT_EQ(dma(178).address, (r.secondFlag ? second : vision)->address[0]);
      EXPECT_EQ(dma(178).pack, r.secondFlag ? 1u : 0u);
      EXPECT_EQ(dma(178).width, 32u);
      EXPECT_EQ(dma(178).format, 21u);
    }
    EXPECT_EQ(dma(183).enable, r.on183);
    if (r.on183) {
      ASSERT_EQ(detector->address[0] % 64, 0u);
      EXPECT_EQ(dma(183).address, detector->address[0] + 192);
      EXPECT_EQ(dma(183).size, 4096u);
      EXPECT_EQ(dma(183).format, 4u);
      EXPECT_EQ(dma(183).width, 64u) << "the detector's size word";
      EXPECT_EQ(dma(183).height, 16u);
    }
    // The block's destinations on the job's source: 570 for the pipe's
    // output, 571 for the second pipe, 574 for the detector's.
    for (uint32_t bit : {11u, 12u, 13u}) {
      uint32_t const destination = bit == 11 ? 570 : bit == 12 ? 571 : 574;
      bool const attached = std::any_of(engine.dsts.begin(), engine.dsts.end(), [&](Engine::Dst const& d) {
        return d.source == 18 && d.destination == destination;
      });
      EXPECT_EQ(attached, (r.dstEn >> bit & 1) != 0) << destination;
    }
    EXPECT_EQ(Log().find("vision detector's output does not fit") != std::string::npos,
              r.detectorBytes && (r.visBits & 1u << 7) && !r.on183);
    EXPECT_EQ(dma(184).enable, r.on184);
    if (r.on184) {
      EXPECT_EQ(dma(184).address, side->address[0]);
    }
    if (r.redirected) {
      EXPECT_EQ(dma(158).address, vision->address[0]);
      EXPECT_EQ(dma(158).format, 21u);
    }
    std::vector<Buf*> const slots = CompleteFirstJob();
    ASSERT_EQ(slots.size(), 15u);
    EXPECT_EQ(slots[10], r.on178 && r.secondFlag ? second : nullptr);
    EXPECT_EQ(slots[11], r.on184 ? side : nullptr);
    EXPECT_EQ(slots[13], r.on183 ? detector : nullptr);
    for (Buf* k : slots)
      if (k) world.Release(C(k));
    EXPECT_TRUE(vision->inPool);
    EXPECT_TRUE(second->inPool);
    EXPECT_TRUE(side->inPool);
    if (detector) {
      EXPECT_TRUE(detector->inPool);
    }
  }
}

// The face-detector input (dstEn bit 10): a map from pool 14, each DMA 3 to
// 9 whose bit the face-detector word sets at its pair's offset and size in
// the map with its stride, the map in the algorithm data's slot 9 and
// destination 589; an empty pool turns the DMAs off and attaches nothing; a
// pair past the map leaves its DMA off.
TEST_F(VideoFlow, TheFaceDetectorInputWritesItsPairsIntoTheMap) {
  struct Row {
    char const* what;
    uint32_t bits;
    unsigned maps;
    uint32_t offset4, size4;
    bool on3, on4, dest;
  } const rows[] = {
      {"DMAs 3 and 4", 1u << 3 | 1u << 4, 2, 1024, 512, true, true, true},
      {"DMA 4 past the map", 1u << 3 | 1u << 4, 2, 4000, 512, true, false, true},
      {"DMA 4 of size 0", 1u << 3 | 1u << 4, 2, 1024, 0, true, false, true},
      {"no map", 1u << 3 | 1u << 4, 0, 1024, 512, false, false, false},
      {"word 0", 0, 2, 1024, 512, false, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    if (r.maps) world.Pool(0, slot::kFdMap, r.maps, 4096);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7 | 1u << 10)), 0u);
    for (unsigned bit = 3; bit <= 9; ++bit)
      if (r.bits >> bit & 1) {
        ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{12, bit, 1}), 0u);
      }
    uint8_t fd[72] = {};
    uint32_t const pairs[] = {0, 256, r.offset4, r.size4};
    std::memcpy(fd, pairs, sizeof pairs);
    uint16_t const strides[] = {16, 32};
    std::memcpy(fd + 56, strides, sizeof strides);
    ASSERT_EQ(Cmd(kFlowCmdFDProc, 0, fd), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Frame(0, 4);
    ASSERT_EQ(engine.gos.size(), 1u);
    auto dma = [&](uint32_t id) { return FirstJobDma(id); };
    Buf* map = r.maps ? world.pools[{0, slot::kFdMap}][0] : nullptr;
    EXPECT_EQ(dma(3).enable, r.on3);
    EXPECT_EQ(dma(4).enable, r.on4);
    if (r.bits) {
      EXPECT_TRUE(dma(3).fd && dma(4).fd) << "face-detector DMAs, not the blocks' of the same ids";
    }
    if (r.on3) {
      EXPECT_EQ(dma(3).address, map->address[0]);
      EXPECT_EQ(dma(3).size, 256u);
      EXPECT_EQ(dma(3).stride, 16u);
    }
    if (r.on4) {
      EXPECT_EQ(dma(4).address, map->address[0] + 1024);
      EXPECT_EQ(dma(4).stride, 32u);
    }
    EXPECT_EQ(Log().find("face-detector DMA 4 does not fit") != std::string::npos, r.maps && r.bits && !r.on4);
    EXPECT_EQ(std::any_of(engine.dsts.begin(), engine.dsts.end(), [](auto const& d) { return d.destination == 589; }),
              r.dest);
    std::vector<Buf*> const slots = CompleteFirstJob();
    ASSERT_EQ(slots.size(), 15u);
    EXPECT_EQ(slots[9], r.dest ? map : nullptr);
    for (Buf* k : slots)
      if (k) world.Release(C(k));
    if (map) {
      EXPECT_TRUE(map->inPool);
    }
  }
}

namespace {

// The multi-scale configuration: level enables, companding line counts,
// line sizes and row counts (index 0 the RSM output, 5 the full read).
sFlowBaseMsMbnrConfig Mbnr(uint32_t lineSize0, uint16_t rows0, uint16_t lines0) {
  sFlowBaseMsMbnrConfig m{};
  std::memcpy(m.bytes + 6, &lines0, 2);
  std::memcpy(m.bytes + 20, &lineSize0, 4);
  std::memcpy(m.bytes + 44, &rows0, 2);
  return m;
}

// The RSM block (dstEn bit 3): on its own source (32) DMA 79 reads the
// input image over plane 0 (off, with a line at debug level 3 of 10,
// without an image); with RSM bit 4 the RSM output (pool 21) is written by
// DMA 83 over its plane 1, with the frame's multi-scale flag the first
// line size x row count with companding of the first line count in 64-byte
// units; the colour block (CLR bit 2) reads the same plane back through
// DMA 134. Without an RSM buffer both are off and the job goes on; a size
// past the plane leaves them off with a FLOW ERR line.
TEST_F(VideoFlow, TheRsmBlockWritesItsOutputAndTheColourBlockReadsItBack) {
  constexpr uint64_t kRsmPlane = 8192;
  struct Row {
    char const* what;
    bool ownSource, image;
    unsigned rsmPool;
    bool mbnr;
    uint32_t lineSize;
    uint16_t rows, lines;
    bool on79, on83;
    uint64_t size;
    uint32_t cmpnLength;
  } const rows[] = {
      {"its own input and output", true, true, 2, false, 0, 0, 0, true, true, kRsmPlane, 0},
      {"with the multi-scale flag", true, true, 2, true, 1000, 8, 6, true, true, 8000, 94},
      {"on the sensor's source: no read", false, true, 2, false, 0, 0, 0, false, true, kRsmPlane, 0},
      {"no input image", true, false, 2, false, 0, 0, 0, false, true, kRsmPlane, 0},
      {"no RSM buffer", true, true, 0, false, 0, 0, 0, true, false, 0, 0},
      {"the multi-scale size past the plane", true, true, 2, true, 1000, 9, 6, true, false, 0, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    if (r.rsmPool) world.Pool(0, slot::kRsm, r.rsmPool, 64, kRsmPlane);
    world.Pool(0, slot::kMbnr, 2, 4096);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 3 | 1u << 5 | 1u << 7)), 0u);
    if (r.ownSource) {
      sFlowBaseInputConfig in = Setup().input;
      in.dataSrcOverride = 32;
      ASSERT_EQ(Cmd(kFlowCmdInputConfig, 0, in), 0u);
    }
    ASSERT_EQ(Cmd(kFlowCmdMsMbnr, 0, Mbnr(r.lineSize, r.rows, r.lines)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{4, 4, 1}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{6, 2, 1}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2000, 0x40A}), 0u);  // debug level 3 at 10
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    Buf* image = world.Own(uint64_t{kW} * kH * 2);
    Buf* meta = world.Own(512);
    Buf* host = world.Own(4096);
    CBuffer* b[3] = {r.image ? C(image) : nullptr, C(meta), C(host)};
    sFrameExtraInfo x{};
    x.frame = 5;
    x.flags = r.mbnr ? 1u << 3 : 0u;
    flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    ASSERT_EQ(engine.gos.size(), 1u);
    EXPECT_EQ(engine.gos[0].source, r.ownSource ? 32u : 18u);
    uint32_t const slot = engine.gos[0].slot;
    auto dma = [&](uint32_t id) { return engine.dmas[{slot, id}]; };
    EXPECT_EQ(dma(79).enable, r.on79);
    if (r.on79) {
      EXPECT_EQ(dma(79).address, image->address[0]);
      EXPECT_EQ(dma(79).width, kW);
      EXPECT_EQ(dma(79).height, kH);
    }
    EXPECT_EQ(Log().find("No Input buffer provided!") != std::string::npos, r.ownSource && !r.image);
    Buf* rsm = r.rsmPool ? world.pools[{0, slot::kRsm}][0] : nullptr;
    for (uint32_t id : {83u, 134u}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(dma(id).enable, r.on83);
      if (!r.on83) continue;
      EXPECT_EQ(dma(id).address, rsm->address[1]) << "plane 1";
      EXPECT_EQ(dma(id).size, r.size);
      EXPECT_EQ(dma(id).cmpn, r.cmpnLength != 0);
      EXPECT_EQ(dma(id).cmpnLength, r.cmpnLength);
      if (r.cmpnLength) {
        EXPECT_EQ(dma(id).cmpnSlot, flow->FlowId()) << "the flow's own slot";
      }
    }
    EXPECT_EQ(Log().find("DMA 83 does not fit plane 1") != std::string::npos, r.rsmPool && !r.on83);
    EXPECT_TRUE(std::any_of(engine.dsts.begin(), engine.dsts.end(), [](auto const& d) { return d.destination == 579; }));
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    // The RSM output is the job's: back in its pool once the job is freed.
    if (rsm) {
      EXPECT_EQ(world.FreeIn(0, slot::kRsm), r.rsmPool);
    }
    EXPECT_EQ(world.On(CFlowBase::kOutFrame).size(), 1u);
  }
}

// The noise and temporal filter (dstEn bit 4): on the replay's source (35)
// DMA 87 reads the input image; with the temporal filter started, each
// enabled half (A: plane 0, DMAs 88 and 92; B: plane 1, 90 and 94) reads
// the reference the previous job wrote and writes the other, at the
// filter's size, format and pack type. The first job after the start (the
// history broken) does not read: its read DMAs are off and bit 0 of
// register 0x4015C is set in its request's shadow; the next job reads what
// the first one wrote. Jobs hold their references: a stop gives them back.
TEST_F(VideoFlow, TheTemporalFilterReadsThePreviousReferenceAndWritesTheNext) {
  struct Row {
    char const* what;
    uint8_t enableA, enableB;
    bool replay;
  } const rows[] = {
      {"both halves", 1, 1, false},
      {"half A alone, on the replay's source", 1, 0, true},
      {"half B alone", 0, 1, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, slot::kCtfRef, 2, 960 * 540, 960 * 540);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 4 | 1u << 7)), 0u);
    if (r.replay) {
      sFlowBaseInputConfig in = Setup().input;
      in.dataSrcOverride = 35;
      ASSERT_EQ(Cmd(kFlowCmdInputConfig, 0, in), 0u);
    }
    ASSERT_EQ(Cmd(kFlowCmdStartCTF, 0, sFlowCmdStartCTF{18, 1, 960, 540, r.enableA, r.enableB}), 0u);
    engine.shadows[0x31] = true;
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    Buf* ref0 = world.pools[{0, slot::kCtfRef}][0];
    Buf* ref1 = world.pools[{0, slot::kCtfRef}][1];
    for (uint32_t f = 0; f < 2; ++f) {
      SCOPED_TRACE(f);
      Frame(0, f);
      ASSERT_EQ(engine.gos.size(), f + 1);
      uint32_t const slot = engine.gos[f].slot;
      auto dma = [&](uint32_t id) { return engine.dmas[{slot, id}]; };
      Buf* reads = f == 0 ? ref0 : ref1;
      Buf* writes = f == 0 ? ref1 : ref0;
      struct Half {
        bool on;
        unsigned plane;
        uint32_t read, write;
      } const halves[] = {{r.enableA != 0, 0, 88, 92}, {r.enableB != 0, 1, 90, 94}};
      for (Half const& h : halves) {
        EXPECT_EQ(dma(h.read).enable, h.on && f == 1) << h.read;
        EXPECT_EQ(dma(h.write).enable, h.on) << h.write;
        if (!h.on) continue;
        if (f == 1) {
          EXPECT_EQ(dma(h.read).address, reads->address[h.plane]);
        }
        EXPECT_EQ(dma(h.write).address, writes->address[h.plane]);
        EXPECT_EQ(dma(h.write).width, 960u);
        EXPECT_EQ(dma(h.write).height, 540u);
        EXPECT_EQ(dma(h.write).format, 18u);
        EXPECT_EQ(dma(h.write).pack, 1u);
      }
      EXPECT_EQ(dma(87).enable, r.replay);
      EXPECT_EQ(engine.gos[f].source, r.replay ? 35u : 18u);
    }
    EXPECT_EQ((engine.setBits[{0x31, 0x4015C}]), 1u) << "the broken history told to the engine";
    EXPECT_TRUE(std::any_of(engine.dsts.begin(), engine.dsts.end(), [](auto const& d) { return d.destination == 582; }));
    // Each job holds both references besides the channel.
    EXPECT_EQ(ref0->retains, 3);
    for (uint32_t f = 0; f < 2; ++f) engine.Done(engine.gos[f].jobId);
    flow->Serve();
    EXPECT_EQ(ref0->retains, 1);
    EXPECT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
    EXPECT_EQ(world.FreeIn(0, slot::kCtfRef), 2u);
  }
}

// The multi-scale configuration (command 19, 68 bytes) and the tile
// distortion correction word (command 22, two bytes) are kept by the
// channel; records cut short and unknown channels are refused and change
// nothing.
TEST_F(VideoFlow, TheMultiScaleAndTileCorrectionCommandsAreKeptOrRefused) {
  Start(0);
  sFlowBaseMsMbnrConfig const m = Mbnr(1000, 8, 6);
  uint8_t const tdc[2] = {1, 0};
  struct Row {
    char const* what;
    uint32_t code;
    unsigned long ch, cut;
    bool taken;
  } const rows[] = {
      {"multi-scale", kFlowCmdMsMbnr, 0, 0, true},        {"multi-scale cut short", kFlowCmdMsMbnr, 0, 1, false},
      {"multi-scale, channel 5", kFlowCmdMsMbnr, 5, 0, false}, {"tile correction", kFlowCmdTileGdc, 0, 0, true},
      {"tile correction cut short", kFlowCmdTileGdc, 0, 1, false},
      {"tile correction, channel 5", kFlowCmdTileGdc, 5, 0, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    Start(0);
    unsigned long const got = r.code == kFlowCmdMsMbnr ? Cmd(r.code, r.ch, m, r.cut) : Cmd(r.code, r.ch, tdc, r.cut);
    EXPECT_EQ(got, r.taken ? 0u : kFlowRefused);
    sFlowBaseMsMbnrConfig const& kept = flow->Channel(0)->mbnr;
    if (r.code == kFlowCmdMsMbnr) {
      EXPECT_EQ(kept.LineSize(0), r.taken ? 1000u : 0u);
      EXPECT_EQ(kept.Rows(0), r.taken ? 8u : 0u);
      EXPECT_EQ(kept.LineCount(0), r.taken ? 6u : 0u);
    } else {
      EXPECT_EQ(flow->Channel(0)->tdc[0], r.taken ? 1u : 0u);
    }
  }
}

// The reserved hook (command 23, no arguments) and the strip configuration
// (command 24, 44 bytes) are answered and change nothing; a strip record
// cut short or an unknown channel is refused.
TEST_F(VideoFlow, TheReservedHookAndTheStripConfigurationAreAnsweredOrRefused) {
  Start(0);
  uint8_t strips[kFlowStripConfigSize];
  for (unsigned i = 0; i < sizeof strips; ++i) strips[i] = static_cast<uint8_t>(i + 1);
  auto const before = *flow->ChannelWendo(0);
  struct Row {
    char const* what;
    unsigned long status;
    unsigned long want;
  } const rows[] = {
      {"reserved hook", Cmd0(kFlowCmdReservedHook, 0), 0},
      {"reserved hook, channel 5", Cmd0(kFlowCmdReservedHook, 5), kFlowRefused},
      {"strip configuration", Cmd(kFlowCmdStripConfig, 0, strips), 0},
      {"strip configuration cut short", Cmd(kFlowCmdStripConfig, 0, strips, 1), kFlowRefused},
      {"strip configuration, header only", Cmd0(kFlowCmdStripConfig, 0), kFlowRefused},
      {"strip configuration, channel 5", Cmd(kFlowCmdStripConfig, 5, strips), kFlowRefused},
  };
  for (Row const& r : rows) EXPECT_EQ(r.status, r.want) << r.what;
  auto const& after = *flow->ChannelWendo(0);
  EXPECT_EQ(after.state, FlowRunning);
  EXPECT_EQ(std::memcmp(after.reqId, before.reqId, sizeof before.reqId), 0);
  EXPECT_EQ(std::memcmp(after.outSel, before.outSel, sizeof before.outSel), 0);
  EXPECT_EQ(after.dstEn, before.dstEn);
  EXPECT_EQ(std::memcmp(after.tdc, before.tdc, sizeof before.tdc), 0);
}

}  // namespace

namespace {

// The raw scalers' stream outputs (selection bits 4 and 3): scaler 0's DMA
// 33 writes the job's raw-scaler 0 buffer at the input's size with
// selection 4's first configuration's format, pack type and crop window,
// its second control word the low half of register 0x30004 of the
// request's shadow (0 without a shadow); scaler 1's DMA 41 writes its
// buffer with selection 3's first configuration. A clear selection bit
// leaves the DMA off; a buffer too small for the transfer too.
TEST_F(VideoFlow, TheRawScalersStreamOutputsGoIntoTheJobsRawScalerBuffers) {
  struct Row {
    char const* what;
    uint32_t dstEn;
    uint8_t selection;
    bool shadow;
    uint64_t bytes;  // each raw-scaler buffer's plane 0
    bool on33, on41;
  } const rows[] = {
      {"scaler 0 with the shadow's control word", 1u << 0, 16, true, uint64_t{kW} * kH * 2, true, false},
      {"scaler 0 without a shadow", 1u << 0, 16, false, uint64_t{kW} * kH * 2, true, false},
      {"scaler 1", 1u << 1, 8, false, uint64_t{kW} * kH * 2, false, true},
      {"both", 3u, 24, true, uint64_t{kW} * kH * 2, true, true},
      {"scaler 0 without its selection bit", 1u << 0, 0, false, uint64_t{kW} * kH * 2, false, false},
      {"buffers too small", 3u, 24, false, 4096, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, slot::kRscl0, 2, r.bytes);
    world.Pool(0, slot::kRscl1A, 2, r.bytes);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, r.dstEn | 1u << 7)), 0u);
    for (uint32_t sel : {3u, 4u}) {
      sFlowCmdStreamConfig k{};
      k.select = sel;
      k.configs[0] = sel == 4 ? sFlowBaseOutStrmConfig{8, 4, 640, 480, 2, 1, 0, 0, 0}
                              : sFlowBaseOutStrmConfig{0, 2, 320, 240, 3, 0, 0, 0, 0};
      k.count = 1;
      ASSERT_EQ(Cmd(kFlowCmdStreamConfig, 0, k), 0u);
    }
    for (uint32_t sel : {3u, 4u})
      if (r.selection & 1u << sel) {
        ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{sel, 0, 1, 0}), 0u);
      }
    if (r.shadow) engine.shadows[0x31] = true;
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    Frame(0, 2);
    ASSERT_EQ(engine.gos.size(), 1u);
    uint32_t const slot = engine.gos[0].slot;
    auto dma = [&](uint32_t id) { return engine.dmas[{slot, id}]; };
    EXPECT_EQ(dma(33).enable, r.on33);
    EXPECT_EQ(dma(41).enable, r.on41);
    if (r.on33) {
      IFlowEngine::sDma const d = dma(33);
      EXPECT_EQ(d.address, (world.pools[{0, slot::kRscl0}][0]->address[0]));
      EXPECT_EQ(d.width, kW);
      EXPECT_EQ(d.height, kH);
      EXPECT_EQ(d.format, 2u);
      EXPECT_EQ(d.pack, 1u);
      EXPECT_TRUE(d.setCrop);
      EXPECT_EQ(std::vector<uint16_t>(d.crop, d.crop + 4), (std::vector<uint16_t>{8, 4, 648, 484}));
      EXPECT_EQ(d.control2, r.shadow ? 0x0004u : 0u) << "register 0x30004's low half";
    }
    if (r.on41) {
      IFlowEngine::sDma const d = dma(41);
      EXPECT_EQ(d.address, (world.pools[{0, slot::kRscl1A}][0]->address[0]));
      EXPECT_EQ(d.width, 320u);
      EXPECT_EQ(d.height, 240u);
      EXPECT_EQ(d.format, 3u);
      EXPECT_EQ(d.pack, 0u);
    }
    EXPECT_EQ(Log().find("DMA 33 does not fit") != std::string::npos, (r.selection & 16) && !r.on33);
  }
}

// The algorithm data's buffer 7 (bes bit 4): the back-end scaler's DMA 153
// moves it one-dimensionally (format 9, pack type 1, flag B 1, no frame
// size), with the scaler's streams or, with the vision redirect, with the
// vision block's output; not supplied, nothing; a size past its buffer
// leaves the DMA off with a FLOW ERR line.
TEST_F(VideoFlow, TheBackEndScalerMovesBufferSeven) {
  struct Row {
    char const* what;
    bool bit4, supplied, redirect;
    uint32_t size7;
    bool on;
  } const rows[] = {
      {"with the streams", true, true, false, 2048, true},
      {"with the vision redirect", true, true, true, 2048, true},
      {"bit 4 clear", false, true, false, 2048, false},
      {"not supplied", true, false, false, 2048, false},
      {"past its buffer", true, true, false, 4097, false},
      {"of no bytes", true, true, false, 0, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, slot::kVision, 2, 4096);
    world.Pool(0, 20, 1, 4096);  // the producer's buffer
    Buf* b7 = world.pools[{0, 20}][0];
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7 | (r.redirect ? 1u << 12 : 0u))), 0u);
    if (r.bit4) {
      ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{7, 4, 1}), 0u);
    }
    if (r.redirect) {
      uint8_t vis[40] = {};
      uint32_t const words[] = {21, 32u | 16u << 16};
      std::memcpy(vis, words, sizeof words);
      vis[36] = 1;
      ASSERT_EQ(Cmd(kFlowCmdVisProcDst, 0, vis), 0u);
    }
    sFlowCmdStartAlgData st{};
    st.head = {0x31, 0, 0, 0};
    if (r.supplied) st.block.buffer7 = reinterpret_cast<uintptr_t>(C(b7));
    st.block.size7 = r.size7;
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, st), 0u);
    Frame(0, 4);
    ASSERT_EQ(engine.gos.size(), 1u);
    IFlowEngine::sDma const d = engine.dmas[{engine.gos[0].slot, 153}];
    EXPECT_EQ(d.enable, r.on);
    if (r.on) {
      EXPECT_EQ(d.address, b7->address[0]);
      EXPECT_EQ(d.size, r.size7);
      EXPECT_EQ(d.format, 9u);
      EXPECT_EQ(d.pack, 1u);
      EXPECT_EQ(d.flagB, 1u);
      EXPECT_EQ(d.width, 0u);
      EXPECT_EQ(d.stride, 0u);
    }
    EXPECT_EQ(Log().find("DMA 153 does not fit") != std::string::npos, r.bit4 && r.supplied && !r.on);
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    EXPECT_EQ(b7->retains, r.supplied ? 1 : 0) << "the channel's reference";
    ASSERT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
    EXPECT_EQ(b7->retains, 0);
  }
}

// The colour block's stream (selection bit 2, or under tile distortion
// correction a pool-27 buffer): DMA 145 writes its luma at the colour
// output's size with the stream's format and pack type and its crop window
// at the stream's origin; for formats 20 and 21 DMA 146 its chroma (half
// the rows) with the window halved. Compressed (`cmp`), DMAs 141 and 143
// with the window rounded up to the tiles (a 1000 x 750 stream: 1024 x
// 752) and the stream buffer's pool descriptor: the address past the
// headers, the tile mode, the HDR bytes and the buffer parameters (the
// data's address from the plane); a pool without a descriptor gives the
// uncompressed transfer and "Wrong BufferPool compress type". Neither a
// selected stream nor the correction: 141 and 143 off.
TEST_F(VideoFlow, TheColourBlockWritesItsStreamCroppedAndCompressedFromItsPoolsDescriptor) {
  constexpr uint16_t kCw = 1000, kCh = 750;
  struct Row {
    char const* what;
    bool selected, tdc, cmp, described;
    uint32_t format;
    uint32_t luma, chroma;  // 0: none on
    std::vector<uint16_t> crop, chromaCrop;
  } const rows[] = {
      {"a selected 4:2:0 stream", true, false, false, false, 20, 145, 146, {16, 8, 1016, 758}, {8, 4, 508, 379}},
      {"a one-plane stream", true, false, false, false, 10, 145, 0, {16, 8, 1016, 758}, {}},
      {"compressed with the pool's descriptor", true, false, true, true, 20, 141, 143, {16, 8, 1040, 760},
       {8, 4, 520, 380}},
      {"compressed without a descriptor", true, false, true, false, 20, 141, 143, {16, 8, 1040, 760},
       {8, 4, 520, 380}},
      {"under tile correction into pool 27", false, true, false, false, 20, 145, 146, {16, 8, 1016, 758},
       {8, 4, 508, 379}},
      {"neither", false, false, true, false, 20, 0, 0, {}, {}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    uint64_t const luma = uint64_t{kCw} * kCh, chroma = luma / 2;
    for (unsigned pool : {slot::kClr, slot::kClrBe}) world.Pool(0, pool, 2, luma, chroma);
    if (r.described) world.compression[{0, slot::kClr}] = {1, 2, 3, 4, 256, 11, 22, 512, 44};
    sFlowBaseSetupInfo s = Setup(0, 1u << 5 | 1u << 7);
    s.input.clrOutWidth = kCw;
    s.input.clrOutHeight = kCh;
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    sFlowCmdStreamConfig k{};
    k.select = 2;
    k.configs[0] = {16, 8, kCw, kCh, r.format, 1, 0, static_cast<uint8_t>(r.cmp ? 0x40 : 0), 0};
    k.count = 1;
    ASSERT_EQ(Cmd(kFlowCmdStreamConfig, 0, k), 0u);
    if (r.selected) {
      ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{2, 0, 1, 0}), 0u);
    }
    uint8_t const tdc[2] = {1, 0};
    if (r.tdc) {
      ASSERT_EQ(Cmd(kFlowCmdTileGdc, 0, tdc), 0u);
    }
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    Frame(0, 6);
    ASSERT_GE(engine.gos.size(), 1u);
    uint32_t const slot = engine.gos[0].slot;
    auto dma = [&](uint32_t id) { return engine.dmas[{slot, id}]; };
    Buf* out = world.pools[{0, r.selected ? slot::kClr : slot::kClrBe}][0];
    for (uint32_t id : {141u, 143u, 145u, 146u})
      EXPECT_EQ(dma(id).enable, id == r.luma || id == r.chroma) << "DMA " << id;
    if (r.luma) {
      IFlowEngine::sDma const l = dma(r.luma);
      EXPECT_EQ(l.width, kCw);
      EXPECT_EQ(l.height, kCh);
      EXPECT_EQ(l.format, r.format);
      EXPECT_EQ(std::vector<uint16_t>(l.crop, l.crop + 4), r.crop);
      EXPECT_EQ(l.comp, r.described);
      EXPECT_EQ(l.address, out->address[0] + (r.described ? 256 : 0));
      if (r.described) {
        EXPECT_EQ(l.tileMode, 2u);
        EXPECT_EQ(l.hdrMode, 3u);
        EXPECT_EQ(l.hdr2, 4u);
        EXPECT_EQ(l.bfrA, 11u);
        EXPECT_EQ(l.bfrB, 22u);
        EXPECT_EQ(l.bfrData, out->address[0] + 512);
        EXPECT_EQ(l.bfrD, 44u);
      }
    }
    if (r.chroma) {
      IFlowEngine::sDma const ch = dma(r.chroma);
      EXPECT_EQ(ch.height, kCh / 2);
      EXPECT_EQ(std::vector<uint16_t>(ch.crop, ch.crop + 4), r.chromaCrop);
      EXPECT_EQ(ch.address, out->address[1] + (r.described ? 256 : 0));
    }
    // The read-back under tile correction is compressed whatever the
    // stream's flag: pool 27 describes no compression here.
    EXPECT_EQ(Log().find("Wrong BufferPool compress type") != std::string::npos,
              (r.cmp && r.luma && !r.described) || r.tdc);
  }
}

}  // namespace

namespace {

// The multi-scale configuration with the full read's and the levels' line
// sizes, row counts and companding line counts.
sFlowBaseMsMbnrConfig MbnrLevels(uint8_t levels) {
  sFlowBaseMsMbnrConfig m{};
  for (unsigned i = 1; i <= 4; ++i) m.bytes[i] = levels >> (i - 1) & 1;
  for (unsigned k = 0; k < 6; ++k) {
    uint16_t const lines = static_cast<uint16_t>(2 + k);
    uint32_t const size = k == 5 ? 1000 : 256u >> (k ? k - 1 : 0);
    std::memcpy(m.bytes + 6 + 2 * k, &lines, 2);
    std::memcpy(m.bytes + 20 + 4 * k, &size, 4);
  }
  for (unsigned k = 0; k < 5; ++k) {
    uint16_t const rows = static_cast<uint16_t>(16 >> (k ? k - 1 : 0));
    std::memcpy(m.bytes + 44 + 2 * k, &rows, 2);
  }
  uint16_t const full = 8;
  std::memcpy(m.bytes + 64, &full, 2);
  return m;
}

// The two operations of a multi-scale job started together from go
// `first`: the sensor's source, then source 34 with the next identifier,
// both with companion 1.
void ExpectStartedTogether(Engine const& engine, size_t first) {
  ASSERT_GE(engine.gos.size(), first + 2);
  EXPECT_EQ(engine.gos[first].source, 18u);
  EXPECT_EQ(engine.gos[first + 1].source, 34u);
  EXPECT_EQ(engine.gos[first + 1].jobId, engine.gos[first].jobId + 1);
  EXPECT_EQ(engine.gos[first].companion, 1u);
  EXPECT_EQ(engine.gos[first + 1].companion, 1u);
}

// The multi-scale block (dstEn bit 16) adds an operation on source 34 with
// a manager of its own (N): DMA 115 in the job's manager M and DMA 99 in N
// read the RSM output's plane 0 with the full read's line size rounded up
// to 64 as the stride (1000: 1024) and its rows, with companding; each
// enabled level i writes plane i - 1 of the multi-scale output (pool 22)
// through its pair of DMAs, one in M and one in N; a level not enabled has
// both off. Destination 580 on the first source, 581 on source 34. The
// job's two operations start together (companion 1) with consecutive
// identifiers, and the frame leaves only once both are acknowledged; both
// managers come back with the job.
TEST_F(VideoFlow, TheMultiScaleBlockRunsAsASecondOperationWithItsOwnManager) {
  struct Row {
    char const* what;
    bool rsm, mbnr;
    uint8_t levels;
    uint32_t fullLine = 1000;  // the full read's line size
  } const rows[] = {
      {"levels 1 to 3", true, true, 7},
      {"levels 2 and 4", true, true, 10},
      {"a full line of 990 bytes: stride 1024", true, true, 7, 990},
      {"no RSM output: no full read", false, true, 1},
      {"no multi-scale buffer: no level", true, false, 15},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    if (r.rsm) world.Pool(0, slot::kRsm, 2, 8192, 8192);
    if (r.mbnr) world.Pool(0, slot::kMbnr, 2, 4096, 4096, 4096, 4096);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 3 | 1u << 7 | 1u << 16)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{4, 4, 1}), 0u);
    sFlowBaseMsMbnrConfig m = MbnrLevels(r.levels);
    std::memcpy(m.bytes + 40, &r.fullLine, 4);
    ASSERT_EQ(Cmd(kFlowCmdMsMbnr, 0, m), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    Frame(0, 3);
    ASSERT_EQ(engine.gos.size(), 2u);
    ExpectStartedTogether(engine, 0);
    uint32_t const slotM = engine.gos[0].slot, slotN = engine.gos[1].slot;
    EXPECT_NE(slotM, slotN);
    auto dma = [&](uint32_t slot, uint32_t id) { return engine.dmas[{slot, id}]; };
    Buf* rsm = r.rsm ? world.pools[{0, slot::kRsm}][0] : nullptr;
    for (auto [slot, id] : {std::pair<uint32_t, uint32_t>{slotM, 115}, {slotN, 99}}) {
      SCOPED_TRACE(id);
      IFlowEngine::sDma const d = dma(slot, id);
      EXPECT_EQ(d.enable, r.rsm);
      if (!r.rsm) continue;
      EXPECT_EQ(d.address, rsm->address[0]);
      EXPECT_EQ(d.stride, 1024u) << "the line size rounded up to 64";
      EXPECT_EQ(d.size, r.fullLine * 8u);
      EXPECT_TRUE(d.cmpn);
      EXPECT_EQ(d.cmpnLength, (r.fullLine * 7 + 63) / 64);
    }
    Buf* out = r.mbnr ? world.pools[{0, slot::kMbnr}][0] : nullptr;
    uint32_t const levels[4][2] = {{118, 102}, {122, 106}, {125, 109}, {128, 112}};
    for (unsigned i = 1; i <= 4; ++i) {
      bool const on = r.mbnr && (r.levels >> (i - 1) & 1);
      for (unsigned k = 0; k < 2; ++k) {
        IFlowEngine::sDma const d = dma(k ? slotN : slotM, levels[i - 1][k]);
        SCOPED_TRACE(levels[i - 1][k]);
        EXPECT_EQ(d.enable, on);
        if (!on) continue;
        EXPECT_EQ(d.address, out->address[i - 1]);
        EXPECT_EQ(d.size, uint64_t{m.LineSize(i)} * m.Rows(i));
        EXPECT_EQ(d.cmpnLength, (uint64_t{m.LineSize(i)} * m.LineCount(i) + 63) / 64);
      }
    }
    auto attached = [&](uint32_t source, uint32_t destination) {
      return std::any_of(engine.dsts.begin(), engine.dsts.end(),
                         [&](auto const& d) { return d.source == source && d.destination == destination; });
    };
    EXPECT_TRUE(attached(18, 580));
    EXPECT_TRUE(attached(34, 581));
    // The first acknowledgement is not the frame's end.
    engine.Done(engine.gos[1].jobId);
    flow->Serve();
    EXPECT_TRUE(world.On(CFlowBase::kOutFrame).empty());
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    EXPECT_EQ(world.On(CFlowBase::kOutFrame).size(), 1u);
    if (r.mbnr) {
      EXPECT_EQ(world.FreeIn(0, slot::kMbnr), 2u);
    }
    EXPECT_EQ(flow->Channel(0)->dmaMgrQ.Size(), 6u) << "both managers back";
  }
}

// Tile distortion correction with the colour stream not selected needs a
// ClrBe buffer (pool 27) for the scaler's read-back: without one the frame
// waits (no engine job, counted as a missed opportunity) and is prepared
// once a buffer is there.
TEST_F(VideoFlow, TileCorrectionWithoutAClrBeBufferWaits) {
  constexpr uint16_t kCw = 1000, kCh = 750;
  sFlowBaseSetupInfo s = Setup(0, 1u << 5 | 1u << 7);
  s.input.clrOutWidth = kCw;
  s.input.clrOutHeight = kCh;
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
  sFlowCmdStreamConfig k{};
  k.select = 2;
  k.configs[0] = {0, 0, kCw, kCh, 20, 1, 0, 0, 0};
  k.count = 1;
  ASSERT_EQ(Cmd(kFlowCmdStreamConfig, 0, k), 0u);
  uint8_t const tdc[2] = {1, 0};
  ASSERT_EQ(Cmd(kFlowCmdTileGdc, 0, tdc), 0u);
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
  Frame(0, 8);
  EXPECT_TRUE(engine.gos.empty());
  EXPECT_EQ(flow->Channel(0)->oppMissed, 1u);
  EXPECT_EQ(flow->Channel(0)->inFrameQ.Size(), 1u);
  EXPECT_EQ(flow->Channel(0)->frameDropped, 0u);
  EXPECT_NE(Log().find("FLOW ERR: No ClrBe buffer available\n"), std::string::npos);
  world.Pool(0, slot::kClrBe, 1, uint64_t{kCw} * kCh, uint64_t{kCw} * kCh / 2);
  flow->Signal();
  flow->Serve();
  ASSERT_EQ(engine.gos.size(), 1u);
  Buf* const be = world.pools[{0, slot::kClrBe}][0];
  EXPECT_EQ(be->retains, 1) << "the job holds the ClrBe buffer";
}

// Tile distortion correction (command 22): the colour block writes its
// stream into a pool-27 buffer and adds the back-end scaler's own operation
// on source 38, which reads that stream back (DMA 147 in its manager) at
// the stream's size rounded up to the tiles, compressed from the buffer's
// pool descriptor with the descriptor's b + d bytes; the stream itself is
// written with the same rounded crop window (a 1000 x 750 stream: 1024 x
// 752 from its origin). That operation is deferred: only the colour
// operation starts with the job; the read-back starts once the first is
// acknowledged, and the frame leaves after both.
TEST_F(VideoFlow, TileCorrectionReadsTheColourStreamBackInADeferredOperation) {
  constexpr uint16_t kCw = 1000;
  for (uint16_t const kCh : {uint16_t{750}, uint16_t{754}}) {
    SCOPED_TRACE(kCh);
    Fresh();
    uint16_t const want = kCh == 750 ? 752 : 756;
    world.Pool(0, slot::kClrBe, 2, uint64_t{kCw} * kCh, uint64_t{kCw} * kCh / 2);
    world.compression[{0, slot::kClrBe}] = {1, 1, 0, 0, 128, 16, 4000, 256, 96};
    sFlowBaseSetupInfo s = Setup(0, 1u << 5 | 1u << 7);
    s.input.clrOutWidth = kCw;
    s.input.clrOutHeight = kCh;
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    sFlowCmdStreamConfig k{};
    k.select = 2;
    k.configs[0] = {0, 0, kCw, kCh, 20, 1, 0, 0x40, 0};
    k.count = 1;
    ASSERT_EQ(Cmd(kFlowCmdStreamConfig, 0, k), 0u);
    uint8_t const tdc[2] = {1, 0};
    ASSERT_EQ(Cmd(kFlowCmdTileGdc, 0, tdc), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    Frame(0, 8);
    ASSERT_EQ(engine.gos.size(), 1u) << "the read-back waits";
    EXPECT_EQ(engine.gos[0].source, 18u);
    EXPECT_EQ(engine.gos[0].companion, 1u);
    Buf* be = world.pools[{0, slot::kClrBe}][0];
    IFlowEngine::sDma const written = engine.dmas[{engine.gos[0].slot, 141}];
    EXPECT_TRUE(written.enable);
    EXPECT_EQ(std::vector<uint16_t>(written.crop, written.crop + 4), (std::vector<uint16_t>{0, 0, 1024, want}));
    EXPECT_EQ(written.address, be->address[0] + 128);
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    EXPECT_TRUE(world.On(CFlowBase::kOutFrame).empty());
    ASSERT_EQ(engine.gos.size(), 2u) << "the read-back starts after the colour operation";
    EXPECT_EQ(engine.gos[1].source, 38u);
    EXPECT_EQ(engine.gos[1].jobId, engine.gos[0].jobId + 1);
    IFlowEngine::sDma const read = engine.dmas[{engine.gos[1].slot, 147}];
    EXPECT_TRUE(read.enable);
    EXPECT_EQ(read.width, 1024u);
    EXPECT_EQ(read.height, want) << "rows rounded up to a multiple of 4";
    EXPECT_TRUE(read.comp);
    EXPECT_EQ(read.address, be->address[0] + 128);
    EXPECT_EQ(read.size, 4000u + 96u);
    EXPECT_TRUE((engine.dmas[{engine.gos[1].slot, 149}].enable)) << "the 4:2:0 chroma";
    engine.Done(engine.gos[1].jobId);
    flow->Serve();
    EXPECT_EQ(world.On(CFlowBase::kOutFrame).size(), 1u);
    EXPECT_EQ(world.FreeIn(0, slot::kClrBe), 2u);
    EXPECT_EQ(flow->Channel(0)->dmaMgrQ.Size(), 6u);
  }
}

}  // namespace

namespace {

// A job of two operations that must wait (its frame's flag bit 4 with a
// job pending) queues both, the second marked last; when the earlier job
// completes, both start together (companion 1) in order.
TEST_F(VideoFlow, AWaitingJobsOperationsStartTogetherWhenTheEarlierJobCompletes) {
  world.Pool(0, slot::kRsm, 4, 8192, 8192);
  world.Pool(0, slot::kMbnr, 4, 4096, 4096, 4096, 4096);
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 3 | 1u << 7 | 1u << 16)), 0u);
  ASSERT_EQ(Cmd(kFlowCmdMsMbnr, 0, MbnrLevels(1)), 0u);
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
  Frame(0, 1);
  ASSERT_EQ(engine.gos.size(), 2u);
  Buf* image = world.Own(uint64_t{kW} * kH * 2);
  Buf* meta = world.Own(512);
  Buf* host = world.Own(4096);
  CBuffer* b[3] = {C(image), C(meta), C(host)};
  sFrameExtraInfo x{};
  x.frame = 2;
  x.flags = 1u << 4;
  flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
  EXPECT_EQ(engine.gos.size(), 2u) << "the second job waits";
  ASSERT_EQ(flow->Channel(0)->ispJobQ.Size(), 2u);
  EXPECT_EQ(flow->Channel(0)->ispJobQ.At(0).last, 0u);
  EXPECT_EQ(flow->Channel(0)->ispJobQ.At(1).last, 1u);
  EXPECT_EQ(flow->Channel(0)->ispJobQ.At(0).companionSource, 43u);
  engine.Done(engine.gos[0].jobId);
  engine.Done(engine.gos[1].jobId);
  flow->Serve();
  ASSERT_EQ(engine.gos.size(), 4u);
  ExpectStartedTogether(engine, 2);
  EXPECT_TRUE(flow->Channel(0)->ispJobQ.Empty());
  engine.Done(engine.gos[3].jobId);
  engine.Done(engine.gos[2].jobId);
  flow->Serve();
  EXPECT_EQ(world.On(CFlowBase::kOutFrame).size(), 2u);
  EXPECT_EQ(flow->Channel(0)->dmaMgrQ.Size(), 6u);
}

}  // namespace

namespace {

// The auxiliary scaler's pyramid (pyramid En): level 0 by DMA 166 (the
// scaler's one stream has scl 0, so the pyramid block makes it), then
// each luma level whose bes bit is set (168, 170, 172, 174 for bits 15,
// 17, 19, 21) into the next plane of the luma pyramid (pool 23), the input
// halved level after level, rounding up (1001 x 751: 501 x 376, 251 x 188,
// 126 x 94, 63 x 47), format 22 for the pyramid's format 20; with
// bChromaEn the chroma levels into the chroma pyramid (pool 24) from its
// plane 1, DMA 167 off, and DMA 169 only when Levels differs from E (1 +
// the bes bits 17, 19 and 21 set). Levels other than E disable destination
// 585 in the job's manager. On the read-back source (39) DMAs 160 and 161
// read the scaler's buffer. Without a luma pyramid the level DMAs stay off
// with " No pyramid buf available for ANFD/VIO." at debug level 10.
TEST_F(VideoFlow, ThePyramidWritesEachLevelIntoTheNextPlaneAtHalfTheSize) {
  struct Level {
    uint32_t dma;
    unsigned plane;
    uint16_t width, height;
  };
  struct Row {
    char const* what;
    uint32_t besBits;
    uint8_t levels, chromaEn;
    bool pool, readBack;
    std::vector<Level> luma, chroma;
    std::vector<uint32_t> off;
    bool disabled585;  // by the Levels rule
  } const rows[] = {
      {"four luma levels", 1u << 15 | 1u << 17 | 1u << 19, 4, 0, true, false,
       {{166, 0, 501, 376}, {168, 1, 251, 188}, {170, 2, 126, 94}, {172, 3, 63, 47}}, {}, {}, true},
      {"Levels 3 with bits 17 and 19: E = 3", 1u << 17 | 1u << 19, 3, 0, true, false,
       {{166, 0, 501, 376}, {170, 1, 251, 188}, {172, 2, 126, 94}}, {}, {}, false},
      {"Levels 2 with bits 17 and 19", 1u << 17 | 1u << 19, 2, 0, true, false,
       {{166, 0, 501, 376}, {170, 1, 251, 188}, {172, 2, 126, 94}}, {}, {}, true},
      {"chroma levels, Levels = E", 1u << 16 | 1u << 17 | 1u << 18, 2, 1, true, false, {{166, 0, 501, 376}, {170, 1, 251, 188}},
       {{171, 1, 251, 188}}, {167, 169}, false},
      {"chroma levels, Levels past E", 1u << 16 | 1u << 18, 3, 1, true, false, {{166, 0, 501, 376}},
       {{169, 1, 251, 188}, {171, 2, 126, 94}}, {167}, true},
      {"no luma pyramid", 1u << 15, 2, 0, false, false, {}, {}, {166, 168}, true},
      {"the read-back source", 1u << 15, 2, 0, true, true, {{166, 0, 501, 376}, {168, 1, 251, 188}}, {}, {}, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    if (r.pool) {
      world.Pool(0, slot::kPyrLuma, 2, 501 * 376, 251 * 188, 126 * 94, 63 * 47);
      world.Pool(0, slot::kPyrChroma, 2, 4096, 251 * 188, 126 * 94, 63 * 47);
    }
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7)), 0u);
    if (r.readBack) {
      sFlowBaseInputConfig in = Setup().input;
      in.dataSrcOverride = 39;
      ASSERT_EQ(Cmd(kFlowCmdInputConfig, 0, in), 0u);
    }
    for (unsigned bit = 0; bit < 32; ++bit)
      if (r.besBits >> bit & 1) {
        ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{7, bit, 1}), 0u);
      }
    ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{20, 1, 1001, 751, 1, r.chromaEn, r.levels, 0}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2000, 10}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    auto count585 = [&] {
      size_t n = 0;
      for (auto const& [s, list] : engine.disabledDestinations) n += std::count(list.begin(), list.end(), 585u);
      return n;
    };
    size_t const before = count585();
    Frame(0, 5);
    ASSERT_EQ(engine.gos.size(), 1u);
    uint32_t const slot = engine.gos[0].slot;
    auto dma = [&](uint32_t id) { return engine.dmas[{slot, id}]; };
    auto check = [&](std::vector<Level> const& ls, unsigned pool) {
      Buf* p = r.pool ? world.pools[{0, pool}][0] : nullptr;
      for (Level const& l : ls) {
        SCOPED_TRACE(l.dma);
        IFlowEngine::sDma const d = dma(l.dma);
        EXPECT_TRUE(d.enable);
        EXPECT_EQ(d.address, p->address[l.plane]);
        EXPECT_EQ(d.width, l.width);
        EXPECT_EQ(d.height, l.height);
        EXPECT_EQ(d.format, 22u);
        EXPECT_EQ(d.pack, 1u);
      }
    };
    check(r.luma, slot::kPyrLuma);
    check(r.chroma, slot::kPyrChroma);
    for (uint32_t id : r.off) EXPECT_FALSE(dma(id).enable) << "DMA " << id;
    EXPECT_EQ(dma(160).enable, r.readBack);
    EXPECT_EQ(dma(161).enable, r.readBack);
    if (r.readBack) {
      Buf* bes = world.pools[{0, slot::kBes0}][0];
      EXPECT_EQ(dma(160).address, bes->address[0]);
      EXPECT_EQ(dma(161).address, bes->address[1]);
      EXPECT_EQ(dma(160).width, kOutW);
      EXPECT_EQ(dma(160).format, 20u) << "the pyramid's format";
    }
    // Destination 585: the cache rule disables it once with 584 for the
    // new word; the Levels rule once more.
    EXPECT_EQ(count585() - before, r.disabled585 ? 2u : 1u);
    EXPECT_EQ(Log().find(" No pyramid buf available for ANFD/VIO.") != std::string::npos, !r.pool);
    EXPECT_TRUE(std::any_of(engine.dsts.begin(), engine.dsts.end(), [](auto const& d) { return d.destination == 585; }));
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    if (r.pool) {
      EXPECT_EQ(world.FreeIn(0, slot::kPyrLuma), 2u) << "the job's pyramid back";
    }
  }
}

}  // namespace

namespace {

// Multi-step mode 3: the second step's job (P) is the channel's last
// first-step job; the third step makes the pyramids alone from P's scaler
// buffer (taken with a reference of its own, P's selection deciding level
// 0) and hands them to P, whose they are until P is freed. A third step
// without a second step is dropped.
TEST_F(VideoFlow, TheThirdStepOfModeThreeMakesThePyramidsOfTheSecondStepsJob) {
  for (bool second : {true, false}) {
    SCOPED_TRACE(second ? "after a second step" : "without a second step");
    Fresh();
    world.Pool(0, slot::kPyrLuma, 2, 480 * 270, 240 * 135);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{0, 1, 3, 3}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{0, 0, 1, 1}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{20, 1, kOutW, kOutH, 1, 0, 1, 0}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    auto step = [&](uint32_t number, uint8_t s) {
      Buf* image = world.Own(uint64_t{kW} * kH * 2);
      Buf* meta = world.Own(512);
      Buf* host = world.Own(4096);
      CBuffer* b[3] = {C(image), C(meta), C(host)};
      sFrameExtraInfo x{};
      x.frame = number;
      x.pass = static_cast<uint8_t>(s << 4);
      flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    };
    if (second) step(1, 1);
    size_t const before = engine.gos.size();
    step(2, 2);
    if (!second) {
      // No second-step job to make the pyramids for: the third step is
      // dropped, with its drop notice, and nothing stays held.
      EXPECT_EQ(engine.gos.size(), before);
      EXPECT_NE(Log().find("no second step for the pyramids, frame dropped"), std::string::npos);
      auto const alg = world.On(CFlowBase::kOutAlgData);
      ASSERT_EQ(alg.size(), 1u);
      EXPECT_EQ(alg[0].Extra<CVideoFlowWendo::sAlgDataExtra>().dropped, 1u);
      EXPECT_EQ(world.FreeIn(0, slot::kPyrLuma), 2u);
      EXPECT_EQ(world.FreeIn(0, slot::kBes0), 4u);
      continue;
    }
    ASSERT_EQ(engine.gos.size(), before + 1);
    uint32_t const slot = engine.gos.back().slot;
    Buf* bes = world.pools[{0, slot::kBes0}][0];
    // The pyramid the third step made (the second step's own went back
    // when P took it).
    Buf* pyramid = world.pools[{0, slot::kPyrLuma}][1];
    IFlowEngine::sDma const level0 = engine.dmas[{slot, 166}];
    EXPECT_TRUE(level0.enable) << "level 0 into the pyramid";
    EXPECT_EQ(level0.address, pyramid->address[0]);
    EXPECT_EQ(level0.width, kOutW / 2);
    // P's scaler buffer: P's reference and the third step's.
    EXPECT_EQ(bes->retains, 2);
    EXPECT_EQ(pyramid->retains, 1) << "P's";
    EXPECT_EQ(world.FreeIn(0, slot::kPyrLuma), 1u);
    EXPECT_EQ(Log().find("no second step for the pyramids"), std::string::npos);
    for (auto const& g : std::vector<Engine::Go>(engine.gos)) engine.Done(g.jobId);
    flow->Serve();
    EXPECT_EQ(world.FreeIn(0, slot::kPyrLuma), 2u);
    EXPECT_EQ(world.FreeIn(0, slot::kBes0), 4u);
  }
}

}  // namespace

namespace {

// Multi-step mode 3 through completion: the second step's job, once
// acknowledged, hands on its algorithm data but is held (not freed, no
// frame out); the third step makes its pyramids, and when the third step
// completes the frame that goes out is the held job's (its scaler buffer
// in slot 0); then everything is back. A third step that is dropped gives
// the held job up.
TEST_F(VideoFlow, ModeThreeHoldsTheSecondStepsJobUntilTheThirdStepCompletes) {
  for (bool dropThird : {false, true}) {
    SCOPED_TRACE(dropThird ? "the third step dropped" : "the third step done");
    Fresh();
    world.Pool(0, slot::kPyrLuma, 2, 480 * 270);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{0, 1, 3, 3}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{0, 0, 1, 1}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{20, 1, kOutW, kOutH, 1, 0, 1, 0}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    auto step = [&](uint32_t number, uint8_t s) {
      Buf* image = world.Own(uint64_t{kW} * kH * 2);
      Buf* meta = world.Own(512);
      Buf* host = world.Own(4096);
      CBuffer* b[3] = {C(image), C(meta), C(host)};
      sFrameExtraInfo x{};
      x.frame = number;
      x.pass = static_cast<uint8_t>(s << 4);
      flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    };
    step(1, 1);
    ASSERT_EQ(engine.gos.size(), 1u);
    Buf* bes = world.pools[{0, slot::kBes0}][0];
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    EXPECT_TRUE(world.On(CFlowBase::kOutFrame).empty()) << "the second step is not the frame's end";
    EXPECT_EQ(world.On(CFlowBase::kOutAlgData).size(), 1u);
    EXPECT_EQ(bes->retains, 1) << "held with its job";
    EXPECT_EQ(flow->Channel(0)->pplInfoQ2.Size(), 1u);
    std::vector<CBuffer*> taken;
    if (dropThird)
      // No scaler buffer left for the third step: it is dropped.
      while (CBuffer* b = world.PoolGet(0, slot::kBes0)) taken.push_back(b);
    step(1, 2);
    if (dropThird) {
      EXPECT_EQ(engine.gos.size(), 1u);
      EXPECT_EQ(flow->Channel(0)->pplInfoQ2.Size(), 0u) << "the held job given up";
      EXPECT_EQ(bes->retains, 0);
    } else {
      ASSERT_EQ(engine.gos.size(), 2u);
      EXPECT_TRUE((engine.dmas[{engine.gos[1].slot, 166}].enable));
      engine.Done(engine.gos[1].jobId);
      flow->Serve();
      auto const frames = world.On(CFlowBase::kOutFrame);
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].buffers[0], bes) << "the held job's scaler buffer";
      EXPECT_EQ(flow->Channel(0)->pplInfoQ2.Size(), 0u);
    }
    for (CBuffer* b : taken) world.Release(b);
    for (auto const& p : world.On(CFlowBase::kOutFrame))
      for (Buf* b : p.buffers)
        if (b && b->inPool && b->retains) world.Release(C(b));
    EXPECT_EQ(world.FreeIn(0, slot::kPyrLuma), 2u);
    EXPECT_EQ(world.FreeIn(0, slot::kBes0), 4u);
    EXPECT_EQ(flow->Channel(0)->dmaMgrQ.Size(), 6u);
  }
}

}  // namespace

namespace {

// The flow's own outputs after the frame: the pyramid on pin 4 (the
// metadata buffer, nothing, the luma and chroma pyramids; the frame number
// and the pyramid's input size), the odometry image on pin 5 (at VIO
// factor 1 the scaler's stream, else the luma pyramid; with the companion
// buffer, the frame number, the VIO size and shift) and the blur measure's
// pyramid on pin 6, each only when the frame's metadata asks for it; a
// frame without readable metadata sends none of them.
TEST_F(VideoFlow, ThePyramidOdometryAndBlurOutputsFollowTheFramesMetadata) {
  struct Row {
    char const* what;
    bool meta;
    uint8_t pyr, vio, blurm, blurOn;
    uint16_t factor;
    bool onPyr, onVio, onBlurm, vioIsScaler;
  } const rows[] = {
      {"all three, odometry from the pyramid", true, 1, 1, 1, 1, 2u << 10, true, true, true, false},
      {"odometry from the scaler at factor 1", true, 0, 1, 0, 0, 1u << 10, false, true, false, true},
      {"the blur measure off", true, 1, 0, 1, 0, 2u << 10, true, false, false, false},
      {"no metadata", false, 1, 1, 1, 1, 2u << 10, false, false, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, slot::kPyrLuma, 2, 480 * 270);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{20, 1, kOutW, kOutH, 1, 0, 1, 0}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdVioFactor, 0, r.factor), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    Buf* image = world.Own(uint64_t{kW} * kH * 2);
    Buf* meta = world.Own(512);
    Buf* host = world.Own(4096);
    meta->hasMeta = r.meta;
    meta->meta.pyramidOutEnable = r.pyr;
    meta->meta.vioOutEnable = r.vio;
    meta->meta.blurmOutEnable = r.blurm;
    meta->meta.blurMeasureOn = r.blurOn;
    CBuffer* b[3] = {C(image), C(meta), C(host)};
    sFrameExtraInfo x{};
    x.frame = 12;
    flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    ASSERT_EQ(engine.gos.size(), 1u);
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    Buf* pyramid = world.pools[{0, slot::kPyrLuma}][0];
    auto const pyr = world.On(pin::kPyr), vio = world.On(pin::kVio),
               blurm = world.On(pin::kBlurm);
    ASSERT_EQ(pyr.size(), r.onPyr ? 1u : 0u);
    ASSERT_EQ(vio.size(), r.onVio ? 1u : 0u);
    ASSERT_EQ(blurm.size(), r.onBlurm ? 1u : 0u);
    if (r.onPyr) {
      EXPECT_EQ(pyr[0].buffers, (std::vector<Buf*>{meta, nullptr, pyramid, nullptr}));
      EXPECT_EQ(pyr[0].Extra<uint32_t>(), 12u);
    }
    if (r.onVio) {
      Buf* scaler = world.pools[{0, slot::kBes0}][0];
      EXPECT_EQ(vio[0].buffers, (std::vector<Buf*>{r.vioIsScaler ? scaler : pyramid, host}));
      ASSERT_EQ(vio[0].extra.size(), 12u);
      uint16_t w = 0;
      std::memcpy(&w, vio[0].extra.data() + 4, 2);
      EXPECT_EQ(w, flow->Channel(0)->vioWidth);
      EXPECT_EQ(vio[0].extra[8], flow->Channel(0)->vioShift);
    }
    if (r.onBlurm) {
      EXPECT_EQ(blurm[0].buffers, (std::vector<Buf*>{pyramid, meta}));
    }
    EXPECT_EQ(world.FreeIn(0, slot::kPyrLuma), 2u) << "the pyramid back with its job";
  }
}

}  // namespace

namespace {

// Multi-pass mode 3 (two passes): the first pass's job, once complete,
// hands on its algorithm data and is held; the last pass's frame output
// takes slots 0, 6 and 7 from it (slot 6: its raw-scaler 0 buffer, else
// its raw-scaler 1 buffer only with the prescale on; slot 7: its second
// FPC output), and both jobs go. A first pass whose frame asks for the
// held buffer keeps only its Bayer stream buffer, which goes out in the
// last pass's slot 7. A dropped last pass gives the first up, whether it
// is held or still running; a first pass that comes twice before the last
// one replaces the older.
TEST_F(VideoFlow, MultiPassModeThreeHoldsTheFirstPassForTheLastOne) {
  enum Script { kBoth, kDropLast, kDropLastRunning, kFirstTwice, kLastAlone };
  enum Slot { kNone, kFirst, kLast, kFirstBayer, kFirstFpc };
  struct Row {
    char const* what;
    Script script;
    uint8_t sel0;  // the first pass's extra selection bits
    bool attach, prescale, secondFpc;
    Slot slot0, slot6, slot7;
    unsigned heldAfterFirst;
  } const rows[] = {
      {"held, raw-scaler 0", kBoth, 1u << 4, false, false, false, kFirst, kFirst, kNone, 1},
      {"held, raw-scaler 1 without prescale", kBoth, 1u << 3, false, false, false, kFirst, kNone, kNone, 1},
      {"held, raw-scaler 1 with prescale", kBoth, 1u << 3, false, true, false, kFirst, kFirst, kNone, 1},
      {"held, second FPC output", kBoth, 0, false, false, true, kFirst, kNone, kFirstFpc, 1},
      {"the held buffer instead", kBoth, 1u << 1, true, false, false, kLast, kNone, kFirstBayer, 0},
      {"the last pass dropped", kDropLast, 1u << 4, false, false, false, kNone, kNone, kNone, 1},
      {"the last pass dropped, the first running", kDropLastRunning, 1u << 4, false, false, false, kNone, kNone,
       kNone, 1},
      {"the first pass twice", kFirstTwice, 1u << 4, false, false, false, kFirst, kFirst, kNone, 1},
      {"the last pass alone", kLastAlone, 0, false, false, false, kLast, kNone, kNone, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    for (unsigned pool : {slot::kRscl0, slot::kRscl1A, slot::kBayer,
                          slot::kFpcSecond})
      world.Pool(0, pool, 2, uint64_t{kW} * kH * 2);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 5 | 1u << 7)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{3, 2, 0, 1}), 0u);
    for (uint32_t pass : {0u, 1u}) ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{0, pass, 1, 1}), 0u);
    for (uint32_t sel : {1u, 3u, 4u})
      if (r.sel0 & 1u << sel) {
        ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{sel, 0, 1, 0}), 0u);
      }
    if (r.secondFpc) {
      ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{1, 4, 1}), 0u);
    }
    sFlowCmdStartAlgData st{};
    st.head = {0x31, 0, 0, 0};
    st.block.fpc0Size = 1024;
    st.block.secondFpcPool = r.secondFpc;
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, st), 0u);
    auto frame = [&](uint32_t number, uint8_t pass) {
      Buf* meta = world.Own(512);
      meta->hasMeta = true;
      meta->meta.attachHeldBuffer = r.attach;
      meta->meta.rsclPrescaleMode = r.prescale ? 1 : 0;
      CBuffer* b[3] = {C(world.Own(uint64_t{kW} * kH * 2)), C(meta), C(world.Own(4096))};
      sFrameExtraInfo x{};
      x.frame = number;
      x.pass = pass;
      flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    };
    auto done = [&](size_t go) {
      engine.Done(engine.gos[go].jobId);
      flow->Serve();
    };
    Buf* const bayer = world.pools[{0, slot::kBayer}][0];
    Buf* const fpc = world.pools[{0, slot::kFpcSecond}][0];
    // The one buffer of a pool a job holds now (null when none or more).
    auto heldIn = [&](unsigned pool, Buf* besides) -> Buf* {
      Buf* one = nullptr;
      for (Buf* b : world.pools[std::make_pair(0ul, pool)])
        if (b->retains && b != besides) {
          if (one) return nullptr;
          one = b;
        }
      return one;
    };
    unsigned const rsclPool = r.sel0 & 1u << 4 ? slot::kRscl0 : slot::kRscl1A;
    Buf* firstBes = nullptr;
    Buf* firstRscl = nullptr;
    std::vector<CBuffer*> taken;
    auto takeAll = [&] {
      while (CBuffer* b = world.PoolGet(0, slot::kBes0)) taken.push_back(b);
    };
    if (r.script != kLastAlone) {
      frame(1, 0);
      if (r.script == kDropLastRunning) {
        takeAll();
        frame(1, 1);
        done(0);
      } else {
        done(0);
        EXPECT_TRUE(world.On(CFlowBase::kOutFrame).empty()) << "the first pass is not the frame's end";
        EXPECT_EQ(world.On(CFlowBase::kOutAlgData).size(), 1u);
        EXPECT_EQ(flow->Channel(0)->pplInfoQ2.Size(), r.heldAfterFirst);
        if (r.script == kFirstTwice) {
          frame(2, 0);
          ASSERT_EQ(engine.gos.size(), 2u);
          done(1);
          EXPECT_NE(Log().find("came again before the last pass, frame=1 given up"), std::string::npos);
          EXPECT_EQ(flow->Channel(0)->pplInfoQ2.Size(), 1u);
        }
        firstBes = heldIn(slot::kBes0, nullptr);
        firstRscl = heldIn(rsclPool, nullptr);
        if (r.script == kDropLast) takeAll();
        frame(3, 1);
      }
    } else {
      frame(3, 1);
    }
    if (r.script == kDropLast || r.script == kDropLastRunning) {
      EXPECT_TRUE(world.On(CFlowBase::kOutFrame).empty());
      EXPECT_EQ(flow->Channel(0)->pplInfoQ2.Size(), 0u) << "the first pass given up";
    } else {
      Buf* const lastBes = heldIn(slot::kBes0, firstBes);
      done(engine.gos.size() - 1);
      auto const frames = world.On(CFlowBase::kOutFrame);
      ASSERT_EQ(frames.size(), 1u);
      auto want = [&](Slot s, Buf* firstBuf) -> Buf* {
        switch (s) {
          case kFirst: return firstBuf;
          case kLast: return lastBes;
          case kFirstBayer: return bayer;
          case kFirstFpc: return fpc;
          default: return nullptr;
        }
      };
      ASSERT_TRUE(r.slot0 != kFirst || firstBes);
      ASSERT_TRUE(r.slot6 != kFirst || firstRscl);
      ASSERT_TRUE(r.slot0 != kLast || lastBes);
      EXPECT_EQ(frames[0].buffers[0], want(r.slot0, firstBes));
      EXPECT_EQ(frames[0].buffers[6], want(r.slot6, firstRscl));
      EXPECT_EQ(frames[0].buffers[7], want(r.slot7, nullptr));
      EXPECT_EQ(flow->Channel(0)->pplInfoQ2.Size(), 0u);
    }
    for (CBuffer* b : taken) world.Release(b);
    // Everything is back: nothing held by a job or the channel.
    for (unsigned pool : {slot::kBes0, slot::kRscl0, slot::kRscl1A,
                          slot::kBayer, slot::kFpcSecond})
      EXPECT_EQ(world.FreeIn(0, pool), world.pools[std::make_pair(0ul, pool)].size()) << pool;
    EXPECT_EQ(flow->Channel(0)->dmaMgrQ.Size(), 6u);
  }
}

}  // namespace

namespace {

using namespace vflow_testing;

// Multi-pass mode 3 without engine work: the last pass's pair record takes
// its four places from the frame's held first pass (its scaler buffer, the
// metadata and host metadata of its input, its vision buffer: none here);
// without a held first pass nothing is attached.
TEST_F(VideoFlowSync, MultiPassModeThreesPairRecordTakesTheHeldPasssBuffers) {
  for (bool withFirst : {true, false}) {
    SCOPED_TRACE(withFirst ? "the first pass held" : "the last pass alone");
    Fresh();
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 0)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdMultiPass, 0, sFlowCmdMultiPass{3, 2, 0, 1}), 0u);
    for (uint32_t pass : {0u, 1u}) ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{0, pass, 1, 1}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Start(1, 0, 0);
    ASSERT_EQ(Cmd(kFlowCmdSyncOutput, 0, uint8_t{1}), 0u);
    std::vector<Buf*> firstInput;
    auto frame = [&](unsigned long ch, uint8_t pass) {
      std::vector<Buf*> in = {world.Own(uint64_t{kW} * kH * 2), world.Own(512), world.Own(4096)};
      CBuffer* b[3] = {C(in[0]), C(in[1]), C(in[2])};
      sFrameExtraInfo x{};
      x.frame = 1;
      x.pass = pass;
      x.groupCount = 2;
      flow->BufferProcessor(ch, CFlowBase::kInFrame, 3, b, sizeof x, &x);
      flow->Serve();
      return in;
    };
    Buf* firstBes = nullptr;
    if (withFirst) {
      firstInput = frame(0, 0);
      EXPECT_EQ(flow->Channel(0)->pplInfoQ2.Size(), 1u);
      for (Buf* b : world.pools[{0, slot::kBes0}])
        if (b->retains) firstBes = b;
      ASSERT_NE(firstBes, nullptr);
    }
    frame(0, 1);
    frame(1, 0);
    auto out = world.On(CFlowBase::kOutSyncBuf);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].ch, 0u);
    std::vector<Buf*> const want =
        withFirst ? std::vector<Buf*>{firstBes, firstInput[1], firstInput[2], nullptr} : std::vector<Buf*>(4);
    EXPECT_EQ(out[0].buffers, want);
    EXPECT_EQ(flow->Channel(0)->pplInfoQ2.Size(), 0u);
    for (auto const& p : out)
      for (Buf* b : p.buffers)
        if (b && b->retains) world.Release(C(b));
    EXPECT_EQ(world.Held(), 0);
  }
}

}  // namespace

namespace {

// What the frame's metadata asks of the frame output: the still buffer
// (the input's seventh) as the raw image, the reprocessing buffer (the
// input's fourth) as the first scaler output in place of a pool buffer,
// and the raw scalers' prescale output (its mode on, no synchronised
// output, forced or asked for by the frame or the channel's property, and
// enabled): the raw-scaler 1 buffer or else the image, the metadata,
// companion and reprocessing buffers, the first scaler buffer.
TEST_F(VideoFlow, TheFramesMetadataChoosesTheRawImageTheScalerBufferAndThePrescaleOutput) {
  struct Row {
    char const* what;
    uint32_t stillIsRaw;
    uint8_t reuse;
    uint32_t prescaleMode;
    uint8_t force;
    int32_t request;
    uint32_t enable;
    bool property, sync, prescaleOut;
  } const rows[] = {
      {"nothing asked", 0, 0, 0, 0, -1, 0, false, false, false},
      {"the still buffer is the raw image", 1, 0, 0, 0, -1, 0, false, false, false},
      {"the reprocessing buffer reused", 0, 1, 0, 0, -1, 0, false, false, false},
      {"prescale forced", 0, 0, 1, 1, -1, 0, false, false, true},
      {"prescale forced, mode off", 0, 0, 0, 1, -1, 1, false, false, false},
      {"prescale forced, synchronised output", 0, 0, 1, 1, -1, 1, false, true, false},
      {"prescale requested and enabled", 0, 1, 1, 0, 4, 1, false, false, true},
      {"prescale requested, not enabled", 0, 0, 1, 0, 4, 0, false, false, false},
      {"prescale enabled, no request", 0, 0, 1, 0, -1, 1, false, false, false},
      {"prescale enabled, the property's request", 0, 0, 1, 0, -1, 1, true, false, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    Start(0);
    if (r.property) {
      ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2005, 1}), 0u);
    }
    if (r.sync) {
      ASSERT_EQ(Cmd(kFlowCmdSyncOutput, 0, uint8_t{1}), 0u);
    }
    std::vector<Buf*> in;
    for (uint64_t bytes : {uint64_t{kW} * kH * 2, uint64_t{512}, uint64_t{4096}, uint64_t{kOutW} * kOutH * 2,
                           uint64_t{16}, uint64_t{16}, uint64_t{kW} * kH * 2})
      in.push_back(world.Own(bytes));
    in[1]->hasMeta = true;
    sFlowFrameMeta& m = in[1]->meta;
    m.stillBufferIsRaw = r.stillIsRaw;
    m.reuseReprocessBuffer = r.reuse;
    m.rsclPrescaleMode = r.prescaleMode;
    m.rsclPrescaleForce = r.force;
    m.rsclPrescaleRequest = r.request;
    m.rsclPrescaleEnable = r.enable;
    CBuffer* b[7];
    for (unsigned i = 0; i < 7; ++i) b[i] = C(in[i]);
    sFrameExtraInfo x{};
    x.frame = 9;
    flow->BufferProcessor(0, CFlowBase::kInFrame, 7, b, sizeof x, &x);
    ASSERT_EQ(engine.gos.size(), 1u);
    EXPECT_EQ(world.FreeIn(0, slot::kBes0), r.reuse ? 4u : 3u);
    Buf* const bes = r.reuse ? in[3] : world.pools[{0, slot::kBes0}][0];
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    auto const frames = world.On(CFlowBase::kOutFrame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].buffers[0], bes);
    EXPECT_EQ(frames[0].buffers[4], r.stillIsRaw ? in[6] : in[0]);
    auto const pre = world.On(CFlowBase::kOutRsclPrescale);
    ASSERT_EQ(pre.size(), r.prescaleOut ? 1u : 0u);
    if (r.prescaleOut) {
      EXPECT_EQ(pre[0].buffers, (std::vector<Buf*>{in[0], in[1], in[2], in[3], bes}));
      EXPECT_TRUE(pre[0].extra.empty());
    }
    EXPECT_EQ(world.FreeIn(0, slot::kBes0), 4u);
    EXPECT_EQ(in[3]->retains, 0) << "the reprocessing buffer's reference went with the job";
  }
}

}  // namespace

namespace {

// The algorithm-data block's buffers: the channel holds one reference to
// each buffer a start or update names and each job one more of its own,
// so a producer's buffer outlives the jobs that read it; an update that
// names no buffer in a place keeps the channel's one there with its
// window; a stop gives the channel's back.
TEST_F(VideoFlow, TheAlgorithmDataBuffersAreHeldByTheChannelAndEachJob) {
  world.Pool(0, 20, 3, 4096);  // the producer's buffers
  Buf* b1 = world.pools[{0, 20}][0];
  Buf* b1b = world.pools[{0, 20}][1];
  Buf* b3 = world.pools[{0, 20}][2];
  for (Buf* b : {b1, b1b, b3}) b->retains = 1;  // the producer's own reference
  world.Pool(0, slot::kBes0, 4, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2);
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 2 | 1u << 7)), 0u);
  for (unsigned bit : {0u, 1u}) ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{3, bit, 1}), 0u);
  sFlowCmdStartAlgData st{};
  st.head = {0x31, 0, 0, 0};
  st.block.buffer1 = reinterpret_cast<uintptr_t>(C(b1));
  st.block.address1 = b1->address[0], st.block.size1 = 4096, st.block.width1 = 64, st.block.height1 = 16;
  st.block.stride1 = 64;
  st.block.buffer3 = reinterpret_cast<uintptr_t>(C(b3));
  st.block.address3 = b3->address[0] + 1024, st.block.size3 = 2048, st.block.width3 = 32, st.block.height3 = 8;
  st.block.stride3 = 32;
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, st), 0u);
  EXPECT_EQ(b1->retains, 2);
  EXPECT_EQ(b3->retains, 2);
  Frame(0, 1);
  ASSERT_EQ(engine.gos.size(), 1u);
  EXPECT_EQ(b1->retains, 3) << "the producer's, the channel's and the job's";
  EXPECT_EQ(FirstJobDma(74).address, b1->address[0]);

  // The update names a new buffer 1 and no buffer 3.
  std::vector<uint8_t> r(16 + sizeof(sFlowCmdUpdateAlgData));
  sFlowCmdUpdateAlgData u{};
  u.head = {0x31, 0, 0, 0};
  u.block.buffer1 = reinterpret_cast<uintptr_t>(C(b1b));
  u.block.address1 = b1b->address[0] + 2048, u.block.size1 = 2048, u.block.width1 = 64, u.block.height1 = 8;
  u.block.stride1 = 64;
  std::memcpy(r.data() + 16, &u, sizeof u);
  ASSERT_EQ(flow->CmdProcessor(kFlowCmdUpdateAlgData, r.data(), r.size()), 0u);
  EXPECT_EQ(b1->retains, 2) << "the channel's let go, the job's kept";
  EXPECT_EQ(b1b->retains, 2);
  EXPECT_EQ(b3->retains, 3) << "kept by the channel";
  Frame(0, 2);
  ASSERT_EQ(engine.gos.size(), 2u);
  uint32_t const slot = engine.gos[1].slot;
  EXPECT_EQ((engine.dmas[{slot, 74u}].address), b1b->address[0] + 2048);
  EXPECT_EQ((engine.dmas[{slot, 74u}].height), 8u);
  IFlowEngine::sDma const read3 = engine.dmas[{slot, 75u}];
  EXPECT_TRUE(read3.enable);
  EXPECT_EQ(read3.address, b3->address[0] + 1024) << "buffer 3's window kept with it";
  EXPECT_EQ(read3.size, 2048u);
  EXPECT_EQ(b3->retains, 4);

  for (unsigned k = 0; k < 2; ++k) engine.Done(engine.gos[k].jobId);
  flow->Serve();
  EXPECT_EQ(b1->retains, 1);
  EXPECT_EQ(b1b->retains, 2);
  EXPECT_EQ(b3->retains, 2);
  ASSERT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  for (Buf* b : {b1, b1b, b3}) EXPECT_EQ(b->retains, 1) << "only the producer's left";
}

// A frame keeps the face-detector configuration and the odometry size and
// shift of its arrival: a command while it waits for its job changes the
// frames after it only.
TEST_F(VideoFlow, ACommandWhileAFrameWaitsChangesOnlyTheFramesAfterIt) {
  world.Pool(0, slot::kBes0, 4, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2);
  world.Pool(0, slot::kFdMap, 6, 4096);
  world.Pool(0, slot::kPyrLuma, 6, 480 * 270);
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7 | 1u << 10)), 0u);
  ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{12, 3, 1}), 0u);
  ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{20, 1, kOutW, kOutH, 1, 0, 1, 0}), 0u);
  auto fd = [&](uint32_t size) {
    uint8_t r[72] = {};
    uint32_t const pair[2] = {0, size};
    std::memcpy(r, pair, sizeof pair);
    ASSERT_EQ(Cmd(kFlowCmdFDProc, 0, r), 0u);
  };
  fd(256);
  ASSERT_EQ(Cmd(kFlowCmdVioFactor, 0, uint16_t{2u << 10}), 0u);  // halved once: 480 x 270
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
  auto frame = [&](uint32_t number) {
    Buf* meta = world.Own(512);
    meta->hasMeta = true;
    meta->meta.vioOutEnable = 1;
    CBuffer* b[3] = {C(world.Own(uint64_t{kW} * kH * 2)), C(meta), C(world.Own(4096))};
    sFrameExtraInfo x{};
    x.frame = number;
    flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
  };
  for (uint32_t f = 0; f < 4; ++f) frame(f);
  ASSERT_EQ(engine.gos.size(), 3u) << "the fourth frame waits";
  fd(128);
  ASSERT_EQ(Cmd(kFlowCmdVioFactor, 0, uint16_t{4u << 10}), 0u);  // twice: 240 x 135, shift 1
  engine.Done(engine.gos[0].jobId);
  flow->Serve();
  ASSERT_EQ(engine.gos.size(), 4u);
  EXPECT_EQ((engine.dmas[{engine.gos[3].slot, 3u}].size), 256u) << "the fourth frame's own configuration";
  frame(4);
  for (unsigned k = 1; k < engine.gos.size(); ++k) engine.Done(engine.gos[k].jobId);
  flow->Serve();
  ASSERT_EQ(engine.gos.size(), 5u);
  EXPECT_EQ((engine.dmas[{engine.gos[4].slot, 3u}].size), 128u);
  engine.Done(engine.gos[4].jobId);
  flow->Serve();
  auto const vio = world.On(pin::kVio);
  ASSERT_EQ(vio.size(), 5u);
  struct Want {
    uint16_t width, height;
    uint8_t shift;
  } const want[5] = {{480, 270, 0}, {480, 270, 0}, {480, 270, 0}, {480, 270, 0}, {240, 135, 1}};
  for (unsigned k = 0; k < 5; ++k) {
    uint16_t wh[2];
    std::memcpy(wh, vio[k].extra.data() + 4, 4);
    EXPECT_EQ(wh[0], want[k].width) << k;
    EXPECT_EQ(wh[1], want[k].height) << k;
    EXPECT_EQ(vio[k].extra[8], want[k].shift) << k;
  }
}

// The set-up's destination word takes the auxiliary scaler (bit 6) beside
// the back-end scaler (bit 7) with two streams, in its place for a single
// stream of scaler 1 (the record's first stream, whatever its selection),
// and leaves it otherwise; command 16 follows the same rule with the
// channel's first stream.
TEST_F(VideoFlow, TheDestinationWordTakesTheAuxiliaryScalerByTheStreams) {
  struct Row {
    char const* what;
    uint32_t selection;
    uint8_t streams, scl;
    uint32_t word, want;
  } const rows[] = {
      {"two streams", 0, 2, 0, 1u << 7, 3u << 6},
      {"one stream of scaler 1", 0, 1, 1, 1u << 7 | 1u, 1u << 6 | 1u},
      {"one stream of scaler 1 at selection 2", 2, 1, 1, 1u << 7, 1u << 6},
      {"one stream of scaler 0", 0, 1, 0, 1u << 7, 1u << 7},
      {"no back-end scaler", 0, 2, 1, 1u << 5, 1u << 5},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    sFlowBaseSetupInfo s = Setup(0, r.word);
    s.selection = r.selection;
    s.streamCount = r.streams;
    for (unsigned i = 0; i < r.streams; ++i) s.streams[i] = {0, 0, kOutW, kOutH, 20, 0, 0, static_cast<uint8_t>(r.scl << 4), 0};
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    EXPECT_EQ(flow->Channel(0)->dstEn, r.want);
  }
  // Command 16: the channel's stream count and first stream.
  Fresh();
  sFlowBaseSetupInfo s = Setup(0, 1u);
  s.streams[0].flags = 1u << 4;
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
  ASSERT_EQ(Cmd(kFlowCmdOptionalDst, 0, uint32_t{1u << 7 | 1u << 2}), 0u);
  EXPECT_EQ(flow->Channel(0)->dstEn, 1u << 6 | 1u << 2);
}

// A frame that asks for the multi-scale noise reduction waits while its
// pool is empty; the line that says so comes at debug level 10 or more.
TEST_F(VideoFlow, AFrameWaitsForAMsMbnrBufferAndSaysSoAtLevelTen) {
  for (uint32_t level : {0u, 10u}) {
    SCOPED_TRACE(level);
    Fresh();
    Start(0);
    ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2000, level}), 0u);
    CBuffer* b[3] = {C(world.Own(uint64_t{kW} * kH * 2)), C(world.Own(512)), C(world.Own(4096))};
    sFrameExtraInfo x{};
    x.frame = 3;
    x.flags = 1u << 3;  // the frame's multi-scale flag
    flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    EXPECT_TRUE(engine.gos.empty());
    EXPECT_EQ(flow->Channel(0)->inFrameQ.Size(), 1u);
    EXPECT_EQ(Log().find("FLOW ERR: No MsMBNR buffer available\n") != std::string::npos, level >= 10);
    world.Pool(0, slot::kMbnr, 1, 4096);
    flow->Signal();
    flow->Serve();
    EXPECT_EQ(engine.gos.size(), 1u) << "a buffer free: the frame goes";
  }
}

}  // namespace

namespace {

// The pair record carries the frame's extra information with its second
// word replaced by the vision output's size word.
TEST_F(VideoFlowSync, ThePairRecordCarriesTheVisionOutputsSizeWord) {
  Pair();
  uint8_t vis[40] = {};
  uint32_t const words[2] = {20, 480u | 270u << 16};
  std::memcpy(vis, words, sizeof words);
  ASSERT_EQ(Cmd(kFlowCmdVisProcDst, 0, vis), 0u);
  GroupFrame(0, 9);
  GroupFrame(1, 9);
  DoneAll();
  auto out = world.On(CFlowBase::kOutSyncBuf);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].extra.size(), 40u);
  uint32_t got[2];
  std::memcpy(got, out[0].extra.data(), sizeof got);
  EXPECT_EQ(got[0], 9u);
  EXPECT_EQ(got[1], 480u | 270u << 16);
  std::memcpy(got, out[1].extra.data(), sizeof got);
  EXPECT_EQ(got[1], 0u) << "channel 1 has no vision output";
}

}  // namespace

namespace {

// The back-end scaler's pairs by scaler and compression: scaler 0 writes
// through 158 and 159, compressed 154 and 156; scaler 1 through 166 and
// 167, compressed 162 and 164. A one-plane stream writes its luma DMA
// alone, uncompressed.
TEST_F(VideoFlow, TheScalerWritesThroughThePairOfItsScalerAndCompression) {
  struct Row {
    char const* what;
    uint8_t scl;
    bool cmp;
    uint32_t format;
    uint32_t luma, chroma;
    bool lumaOn, chromaOn, lumaComp;
  } const rows[] = {
      {"scaler 0", 0, false, 20, 158, 159, true, true, false},
      {"scaler 0 compressed", 0, true, 20, 154, 156, true, true, true},
      {"scaler 1", 1, false, 18, 166, 167, true, true, false},
      {"scaler 1 compressed", 1, true, 18, 162, 164, true, true, true},
      {"one plane, compressed asked", 0, true, 10, 154, 156, true, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.pools[{0, slot::kBes0}].clear();
    world.Pool(0, slot::kBes0, 2, uint64_t{kOutW} * kOutH * 2, uint64_t{kOutW} * kOutH);
    world.compression[{0, slot::kBes0}] = {1, 2, 3, 4, 256, 10, 20, 512, 40};
    sFlowBaseSetupInfo s = Setup(0, 1u << 0 | 1u << 7);
    s.streams[0].dmaFmt = r.format;
    s.streams[0].flags = static_cast<uint8_t>(2 | r.scl << 4 | (r.cmp ? 0x40 : 0));
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Frame(0, 1);
    ASSERT_EQ(engine.gos.size(), 1u);
    Buf* b = world.pools[{0, slot::kBes0}][0];
    IFlowEngine::sDma const luma = FirstJobDma(r.luma), chroma = FirstJobDma(r.chroma);
    EXPECT_EQ(luma.enable, r.lumaOn);
    EXPECT_EQ(chroma.enable, r.chromaOn);
    EXPECT_EQ(luma.comp, r.lumaComp);
    EXPECT_EQ(luma.address, r.lumaComp ? b->address[0] + 256 : b->address[0]);
    if (r.chromaOn) {
      EXPECT_EQ(chroma.comp, r.cmp);
      EXPECT_EQ(chroma.address, r.cmp ? b->address[1] + 256 : b->address[1]);
    }
    // The other kind's pair is never programmed.
    uint32_t const other = r.scl == 0 ? (r.cmp ? 158u : 154u) : (r.cmp ? 166u : 162u);
    EXPECT_FALSE(engine.dmas.count({engine.gos[0].slot, other})) << other;
    EXPECT_FALSE(engine.dmas.count({engine.gos[0].slot, other + 1})) << other + 1;
  }
}

// A stream of scaler 1 gives its chroma to the pyramid's first chroma level
// (DMA 169, half its size, in the pyramid's level format) when the pyramid
// has chroma and its levels are those the scaler word makes; otherwise its
// chroma DMA writes it.
TEST_F(VideoFlow, AScalerOneStreamsChromaBecomesThePyramidsFirstChromaLevel) {
  struct Row {
    char const* what;
    uint8_t scl, levels, chromaEn;
    uint32_t format;
    bool redirect;
    uint32_t levelFormat;
  } const rows[] = {
      {"scaler 1, one level, chroma", 1, 1, 1, 20, true, 22},
      {"scaler 1, format 21", 1, 1, 1, 21, true, 23},
      {"levels past those made", 1, 2, 1, 20, false, 0},
      {"no pyramid chroma", 1, 1, 0, 20, false, 0},
      {"scaler 0", 0, 1, 1, 20, false, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, slot::kPyrLuma, 2, 480 * 270, 240 * 135);
    world.Pool(0, slot::kPyrChroma, 2, 4096, 240 * 135);
    // Scaler buffers with room for the chroma rows below row 8.
    world.pools[{0, slot::kBes0}].clear();
    world.Pool(0, slot::kBes0, 2, uint64_t{kOutW} * (kOutH + 8), uint64_t{kOutW} * (kOutH + 8));
    sFlowBaseSetupInfo s = Setup(0, 1u << 0 | 1u << 7);
    s.streams[0].dmaFmt = r.format;
    s.streams[0].y = 8;
    s.streams[0].flags = static_cast<uint8_t>(2 | r.scl << 4);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{20, 1, kOutW, kOutH, 1, r.chromaEn, r.levels, 0}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Frame(0, 1);
    ASSERT_EQ(engine.gos.size(), 1u);
    Buf* b = world.pools[{0, slot::kBes0}][0];
    uint32_t const chroma = r.scl ? 167 : 159;
    IFlowEngine::sDma const level = FirstJobDma(169);
    if (r.redirect) {
      EXPECT_FALSE(FirstJobDma(chroma).enable);
      EXPECT_TRUE(level.enable);
      EXPECT_EQ(level.address, b->address[1]);
      EXPECT_EQ(level.width, kOutW / 2);
      EXPECT_EQ(level.height, kOutH / 2);
      EXPECT_EQ(level.format, r.levelFormat);
      EXPECT_EQ(b->payload[1], uint32_t{kOutW / 2} * (4 + kOutH / 2)) << "from the chroma row y / 2";
    } else {
      EXPECT_FALSE(level.enable && level.address == b->address[1]) << "DMA 169 writes no scaler buffer";
      if (r.scl == 0 || !r.chromaEn) {
        EXPECT_TRUE(FirstJobDma(chroma).enable);
      }
    }
  }
}

// A dual-source input: the first source's window read by the channel's
// raw read, the second's by DMA 22 over the same image; compressed, DMA 22
// takes the second source's bytes rounded up to 128 from the plane's start
// and a read that does not fit the plane is off.
TEST_F(VideoFlow, ADualSourceInputReadsItsSecondSourceThroughDma22) {
  struct Row {
    char const* what;
    uint8_t compressed;
    uint64_t imageBytes;
    bool on22;
    uint32_t stride22;
    uint64_t size22;
  } const rows[] = {
      {"uncompressed", 0, uint64_t{2 * 1000} * 600, true, 2000, uint64_t{2 * 1000} * 600},
      {"compressed", 1, uint64_t{2 * 1000} * 600, true, 4 * 4, 442624},
      {"compressed past the plane", 1, 442600, false, 0, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    sFlowBaseSetupInfo s = Setup(0, 1u << 0 | 1u << 7);
    s.input.dualSource = 1;
    s.input.dmaFmt = 2;  // 12 bits a pixel
    s.input.compressedIn = r.compressed;
    s.input.src0Rect = {0, 0, 800, 600};
    s.input.src1Rect = {4, 2, 500, 590};
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Buf* image = world.Own(r.imageBytes);
    image->stride[0] = 2000;
    CBuffer* b[3] = {C(image), C(world.Own(512)), C(world.Own(4096))};
    sFrameExtraInfo x{};
    x.frame = 2;
    flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    ASSERT_EQ(engine.gos.size(), 1u);
    EXPECT_EQ(engine.gos[0].source, 23u) << "the dual-source input";
    IFlowEngine::sDma const first = FirstJobDma(20), second = FirstJobDma(22);
    EXPECT_TRUE(first.enable);
    EXPECT_EQ(first.width, 800u);
    EXPECT_EQ(second.enable, r.on22);
    if (r.on22) {
      EXPECT_EQ(second.address, image->address[0]);
      EXPECT_EQ(second.width, 500u);
      EXPECT_EQ(second.height, 590u);
      EXPECT_EQ(second.stride, r.stride22);
      EXPECT_EQ(second.size, r.size22);
      EXPECT_FALSE(second.comp);
    } else {
      EXPECT_NE(Log().find("DMA 22 does not fit plane 0 of the image"), std::string::npos);
    }
  }
}

// A compressed raw input read with its pool's descriptor: tile mode, HDR
// bytes and buffer parameters a, b, the data's address (plane + c) and d;
// a still whose still buffer is its raw image skips the vision input's
// rows (a bytes each) at the start; a pool without a descriptor says so
// and reads without one.
TEST_F(VideoFlow, ACompressedRawInputIsReadWithItsPoolsDescriptor) {
  struct Row {
    char const* what;
    bool described;
    uint8_t flowType;
    uint32_t stillIsRaw, pdpHeight;
    uint64_t skip;
    bool on;
  } const rows[] = {
      {"a preview", true, 0, 1, 4, 0, true},
      {"a still whose still buffer is raw", true, 2, 1, 4, 400, true},
      {"a still of its own image", true, 2, 0, 4, 0, true},
      {"a skip past the data", true, 2, 1, 100, 0, false},
      {"no descriptor", false, 0, 0, 0, 0, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    world.Pool(0, 20, 1, 8192);  // the raw images
    if (r.described) world.compression[{0, 20}] = {1, 5, 6, 7, 128, 100, 4000, 256, 30};
    sFlowBaseSetupInfo s = Setup(0, 1u << 0 | 1u << 7);
    s.input.compressedIn = 1;
    s.input.width = 1000;
    s.input.height = 4;
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Buf* image = world.pools[{0, 20}][0];
    image->retains = 1;
    Buf* meta = world.Own(512);
    meta->hasMeta = true;
    meta->meta.stillBufferIsRaw = r.stillIsRaw;
    meta->meta.pdpWindowHeight = r.pdpHeight;
    CBuffer* b[3] = {C(image), C(meta), C(world.Own(4096))};
    sFrameExtraInfo x{};
    x.frame = 3;
    x.flowType = r.flowType;
    flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    ASSERT_EQ(engine.gos.size(), 1u);
    IFlowEngine::sDma const d = FirstJobDma(20);
    EXPECT_EQ(d.enable, r.on);
    EXPECT_EQ(Log().find("ERR: Wrong BufferPool compress type\n") != std::string::npos, !r.described);
    if (!r.on) {
      EXPECT_NE(Log().find("compressed raw read past plane 0 of the image, DMA off"), std::string::npos);
      continue;
    }
    EXPECT_EQ(d.stride, 32u) << "1000 pixels: 8 tiles of 4 bytes";
    EXPECT_EQ(d.address, image->address[0] + r.skip);
    EXPECT_EQ(d.size, 8192u);
    EXPECT_EQ(d.comp, r.described);
    if (r.described) {
      EXPECT_EQ(d.tileMode, 5u);
      EXPECT_EQ(d.hdrMode, 6u);
      EXPECT_EQ(d.hdr2, 7u);
      EXPECT_EQ(d.bfrA, 100u);
      EXPECT_EQ(d.bfrB, 4000u - r.skip);
      EXPECT_EQ(d.bfrData, image->address[0] + 256);
      EXPECT_EQ(d.bfrD, 30u);
    }
  }
}

// Memory to memory (mode 1): besides the streams, the vision outputs the
// VIS word asks for (the vision-pipe output into a vision buffer with pack
// type 1, the detector's output 192 bytes into an aligned buffer), the
// vision destinations of the job's word on its source and the face
// detector's input on the channel's source.
TEST_F(VideoFlow, MemoryToMemoryWritesTheVisionOutputsAndTheirDestinations) {
  world.Pool(0, slot::kVision, 1, 4096);
  world.Pool(0, slot::kVisDetector, 1, 8192);
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(1, 1u << 7 | 1u << 10 | 1u << 11 | 1u << 13)), 0u);
  for (unsigned bit : {2u, 7u}) ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{8, bit, 1}), 0u);
  uint8_t vis[40] = {};
  uint32_t const pipe[2] = {9, 64u | 32u << 16}, det[2] = {11, 16u | 8u << 16};
  std::memcpy(vis, pipe, sizeof pipe);
  std::memcpy(vis + 20, det, sizeof det);
  ASSERT_EQ(Cmd(kFlowCmdVisProcDst, 0, vis), 0u);
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
  Frame(0, 1);
  ASSERT_EQ(engine.gos.size(), 1u);
  Buf* vision = world.pools[{0, slot::kVision}][0];
  Buf* detector = world.pools[{0, slot::kVisDetector}][0];
  IFlowEngine::sDma const out = FirstJobDma(178), d = FirstJobDma(183);
  EXPECT_TRUE(out.enable);
  EXPECT_EQ(out.address, vision->address[0]);
  EXPECT_EQ(out.pack, 1u);
  EXPECT_EQ(out.format, 9u);
  EXPECT_EQ(out.width, 64u);
  EXPECT_TRUE(d.enable);
  EXPECT_EQ(d.address, detector->address[0] + 192);
  EXPECT_EQ(d.format, 11u);
  auto has = [&](uint32_t source, uint32_t destination) {
    return std::any_of(engine.dsts.begin(), engine.dsts.end(), [&](Engine::Dst const& x) {
      return x.source == source && x.destination == destination && x.requestId == 0x30;
    });
  };
  EXPECT_TRUE(has(38, 570));
  EXPECT_TRUE(has(38, 574));
  EXPECT_FALSE(has(38, 571));
  EXPECT_FALSE(has(38, 575));
  EXPECT_TRUE(has(38, 589)) << "the face detector's input on the channel's source";
  engine.Done(engine.gos[0].jobId);
  flow->Serve();
  EXPECT_EQ(world.FreeIn(0, slot::kVision), 1u);
  EXPECT_EQ(world.FreeIn(0, slot::kVisDetector), 0u) << "the detector's output goes with the algorithm data";
}

// Bit-exact (mode 6): the algorithm data's buffers 1 and 3 (Bayer word bits
// 0 and 1) and 2 (colour word bit 1), each read over its own plane 0 at the
// input's size, format 4; buffer 3 with pack type 0 and no flag A.
TEST_F(VideoFlow, BitExactReadsTheAlgorithmDatasBuffersOverTheirPlanes) {
  world.Pool(0, 20, 3, uint64_t{kW} * kH * 2);  // the producer's buffers
  Buf* b1 = world.pools[{0, 20}][0];
  Buf* b2 = world.pools[{0, 20}][1];
  Buf* b3 = world.pools[{0, 20}][2];
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(6, 1u << 7)), 0u);
  ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{3, 0, 1}), 0u);
  ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{3, 1, 1}), 0u);
  ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{6, 1, 1}), 0u);
  sFlowCmdStartAlgData st{};
  st.head = {0x30, 0, 0, 0};
  st.block.buffer1 = reinterpret_cast<uintptr_t>(C(b1));
  st.block.buffer2 = reinterpret_cast<uintptr_t>(C(b2));
  st.block.buffer3 = reinterpret_cast<uintptr_t>(C(b3));
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, st), 0u);
  Frame(0, 1);
  ASSERT_EQ(engine.gos.size(), 1u);
  struct Want {
    uint32_t dma;
    Buf* b;
    uint32_t pack;
    uint8_t flagA;
  } const want[] = {{74, b1, 1, 1}, {133, b2, 1, 1}, {75, b3, 0, 0}};
  for (Want const& w : want) {
    SCOPED_TRACE(w.dma);
    IFlowEngine::sDma const d = FirstJobDma(w.dma);
    EXPECT_TRUE(d.enable);
    EXPECT_EQ(d.address, w.b->address[0]);
    EXPECT_EQ(d.width, kW);
    EXPECT_EQ(d.height, kH);
    EXPECT_EQ(d.format, 4u);
    EXPECT_EQ(d.pack, w.pack);
    EXPECT_EQ(d.flagA, w.flagA);
  }
  // The job's destinations on its source (19): the raw scaler's, the
  // Bayer block's, the RSM block's, the noise filter's and the back-end
  // scaler's.
  std::vector<uint32_t> got;
  for (Engine::Dst const& x : engine.dsts)
    if (x.source == 19 && x.destination != 0) got.push_back(x.destination);
  EXPECT_EQ(got, (std::vector<uint32_t>{576, 578, 579, 582, 584}));
}

}  // namespace

namespace {

// The region-of-interest overlays of a frame's output go on the first
// uncompressed one of the scaler's second stream, its first and the colour
// block's stream, at that stream's size and place; a still has none.
TEST_F(VideoFlow, TheOverlaysGoOnTheFirstUncompressedPreviewStream) {
  struct Row {
    char const* what;
    uint32_t mode;
    uint8_t streams;
    bool firstCmp;
    int drawn;  // the stream drawn on: 0, 1 (scaler) or -1 none
  } const rows[] = {
      {"one stream", 0, 1, false, 0},
      {"two streams: the second", 0, 2, false, 1},
      {"a compressed single stream", 0, 1, true, -1},
      {"a still", 2, 1, false, -1},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    sFlowBaseSetupInfo s = Setup(r.mode, 1u << 0 | 1u << 7);
    s.streamCount = r.streams;
    s.streams[0] = {4, 2, kOutW, kOutH, 20, 0, 0, static_cast<uint8_t>(2 | (r.firstCmp ? 0x40 : 0)), 0};
    s.streams[1] = {8, 6, kOutW / 2, kOutH / 2, 20, 0, 0, 2, 0};
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Frame(0, 1);
    ASSERT_EQ(engine.gos.size(), 1u);
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    ASSERT_EQ(world.On(CFlowBase::kOutFrame).size(), 1u);
    if (r.drawn < 0) {
      EXPECT_TRUE(world.overlays.empty());
      continue;
    }
    ASSERT_EQ(world.overlays.size(), 1u);
    auto const& o = world.overlays[0];
    sFlowBaseOutStrmConfig const& want = s.streams[r.drawn];
    EXPECT_EQ(o.ch, 0u);
    EXPECT_EQ(o.buffer, (world.pools[{0, slot::kBes0}][r.drawn]));
    EXPECT_EQ(o.width, want.width);
    EXPECT_EQ(o.height, want.height);
    EXPECT_EQ(o.x, want.x);
    EXPECT_EQ(o.y, want.y);
    EXPECT_EQ(o.pplMode, r.mode);
  }
}

}  // namespace

namespace {

// The set-up's data source by pipeline mode (the engine sees it on every
// operation), the memory-to-memory input's DMA bits, and the sources each
// of the six managers disables: the channel's (both sensor sources for a
// dual-source input) and the read-back's 39.
TEST_F(VideoFlow, TheSetUpsDataSourceAndDisabledSourcesFollowTheMode) {
  struct Row {
    char const* what;
    uint32_t mode;
    unsigned long ch;
    uint8_t dual;
    uint32_t format;
    uint32_t source, bes;
    std::vector<uint32_t> disabled;
  } const rows[] = {
      {"raw to YUV, channel 1", 0, 1, 0, 10, 19, 0, {19, 39}},
      {"memory to memory", 1, 0, 0, 10, 38, 1, {38, 39}},
      {"memory to memory, two planes", 1, 0, 0, 20, 38, 3, {38, 39}},
      {"stills, channel 1", 2, 1, 0, 10, 19, 0, {19, 39}},
      {"no engine", 3, 0, 0, 10, 18, 0, {18, 39}},
      {"replay", 4, 0, 0, 10, 0xFF, 0, {0xFF, 39}},
      {"copy", 5, 0, 0, 10, 38, 0, {38, 39}},
      {"bit exact", 6, 0, 0, 10, 19, 0, {19, 39}},
      {"a dual-source input", 0, 0, 1, 10, 18, {0}, {18, 19, 39}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    sFlowBaseSetupInfo s = Setup(r.mode);
    s.input.dualSource = r.dual;
    s.input.dmaFmt = r.format;
    ASSERT_EQ(Cmd(kFlowCmdSetup, r.ch, s), 0u);
    EXPECT_EQ(flow->Channel(r.ch)->dataSrc, r.source);
    EXPECT_EQ(flow->ChannelWendo(r.ch)->dmaEnInfo[7], r.bes);
    ASSERT_EQ(engine.disabledSources.size(), 6u);
    for (auto const& [slot, sources] : engine.disabledSources) EXPECT_EQ(sources, r.disabled) << slot;
  }
}

// The raw read's DMA by the job's source (the input's data-source
// override): 20 for the channel's sensor, 22, 24 and 25 for the sensor
// sources of channels 1 to 3, 79 for the RSM block's input, 87 for the
// noise filter's replay.
TEST_F(VideoFlow, TheRawReadsDmaFollowsTheJobsSource) {
  struct Row {
    uint32_t source, dma;
  } const rows[] = {{18, 20}, {19, 22}, {20, 24}, {21, 25}, {32, 79}, {35, 87}, {40, 20}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.source);
    Fresh();
    sFlowBaseSetupInfo s = Setup(0, 1u << 0 | 1u << 7);
    s.input.dataSrcOverride = r.source;
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Frame(0, 1);
    ASSERT_EQ(engine.gos.size(), 1u);
    EXPECT_EQ(engine.gos[0].source, r.source);
    EXPECT_TRUE(FirstJobDma(r.dma).enable);
    EXPECT_EQ(FirstJobDma(r.dma).width, kW);
    for (uint32_t other : {20u, 22u, 24u, 25u, 79u, 87u})
      if (other != r.dma) {
        EXPECT_FALSE(engine.dmas.count({engine.gos[0].slot, other})) << other;
      }
  }
}

// Each stream takes its pool slot: a preview's scaler stream of `strmId` 1
// slot 1, a still's colour stream slot 5, a raw-scaler 1 stream slot 20
// when slot 19 is empty; and the colour stream with `2Sink` goes to the
// frame output's slot 3.
TEST_F(VideoFlow, EachStreamTakesItsPoolSlot) {
  struct Row {
    char const* what;
    uint8_t select, flowType, strmFlags;
    unsigned slot;
    unsigned frameSlot;  // 8: not in the frame output
  } const rows[] = {
      {"a preview stream of strmId 1", 0, 0, 2 | 1 << 2, 1, 0},
      {"a still's colour stream", 2, 2, 2, 5, 3},
      {"a preview's colour stream", 2, 0, 2, 3, 3},
      {"raw scaler 1 with slot 19 empty", 3, 0, 0, 20, 6},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    for (unsigned k : {1u, 3u, 5u, 19u, 20u})
      if (k != 19) world.Pool(0, k, 2, uint64_t{kOutW} * kOutH * 2, uint64_t{kOutW} * kOutH);
    world.pools[{0, 0}].clear();
    world.pools[{0, 2}].clear();
    sFlowBaseSetupInfo s = Setup(0, r.select == 3 ? 1u << 1 | 1u << 7 : 1u << 0 | 1u << 5 | 1u << 7);
    s.selection = r.select;
    s.streams[0].flags = r.strmFlags;
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    if (r.select != 0) {
      ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{0, 0, 0, 0}), 0u);
      ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{r.select, 0, 1, 1}), 0u);
    }
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Frame(0, 1, r.flowType);
    ASSERT_EQ(engine.gos.size(), 1u);
    EXPECT_EQ(world.FreeIn(0, r.slot), 1u) << "one buffer taken from slot " << r.slot;
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    auto const frames = world.On(CFlowBase::kOutFrame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].buffers[r.frameSlot], (world.pools[{0, r.slot}][0]));
  }
}

}  // namespace

namespace {

// Replay (mode 4) reads the replayed buffer's chroma when the job's scaler
// word asks for it: bits 2 and 3 without the pyramid (DMAs 151 and 152),
// bits 9 and 10 with it (the pyramid's reads 160 and 161).
TEST_F(VideoFlow, ReplayReadsTheChromaOfTheReplayedBufferByTheScalerWord) {
  for (uint8_t pyramid : {0, 1}) {
    SCOPED_TRACE(pyramid ? "with the pyramid" : "without the pyramid");
    Fresh();
    world.Pool(0, slot::kPyrLuma, 2, 480 * 270);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(4, 1u << 7)), 0u);
    if (pyramid) {
      ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{20, 1, kOutW, kOutH, 1, 0, 1, 0}), 0u);
    }
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    sFlowBaseInputConfig in = Setup().input;
    in.width = kOutW, in.height = kOutH / 2;
    ASSERT_EQ(Cmd(kFlowCmdInputConfig, 0, in), 0u);
    Frame(0, 1);
    ASSERT_EQ(engine.gos.size(), 1u);
    Buf* replay = world.pools[{0, slot::kBes0}][0];
    uint32_t const luma = pyramid ? 160 : 151, chroma = pyramid ? 161 : 152;
    EXPECT_TRUE(FirstJobDma(luma).enable);
    EXPECT_EQ(FirstJobDma(luma).address, replay->address[0]);
    EXPECT_TRUE(FirstJobDma(chroma).enable);
    EXPECT_EQ(FirstJobDma(chroma).address, replay->address[1]);
  }
}

// The blocks' lines at debug level 10: a missing pyramid, a missing FPC
// output and a frame without its image; none of them at level 0.
TEST_F(VideoFlow, TheBlocksMissingBufferLinesComeAtDebugLevelTen) {
  struct Row {
    char const* what;
    uint32_t level;
    bool pyramid, fpc, image;
    char const* line;
  } const rows[] = {
      {"no pyramid", 10, true, false, true, "FLOW ERR:  No pyramid buf available for ANFD/VIO. ANFD 0/1\n"},
      {"no FPC output", 10, false, true, true, "FLOW ERR: FPC0 buffer not available ch=0 frame=1\n"},
      {"no image", 0x40A, false, false, false, "FLOW ERR: No Input buffer provided,frame=1!\n"},
  };
  for (Row const& r : rows)
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (quiet ? " at level 0" : ""));
      Fresh();
      ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7)), 0u);
      ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2000, quiet ? 0 : r.level}), 0u);
      if (r.pyramid) {
        ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{20, 1, kOutW, kOutH, 1, 0, 1, 0}), 0u);
      }
      if (r.fpc) {
        ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{1, 4, 1}), 0u);
      }
      ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
      CBuffer* b[3] = {r.image ? C(world.Own(uint64_t{kW} * kH * 2)) : nullptr, C(world.Own(512)),
                       C(world.Own(4096))};
      sFrameExtraInfo x{};
      x.frame = 1;
      flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
      ASSERT_EQ(engine.gos.size(), 1u) << "the job goes on";
      EXPECT_EQ(Log().find(r.line) != std::string::npos, !quiet) << Log();
    }
}

}  // namespace

namespace {

// Preview decimation: with the frame's `previewDecimationMode` 4 the
// scaler's second stream, with 3 the colour stream, is taken only on the
// frames the decimation service's slot 17 lets out; other modes take both.
TEST_F(VideoFlow, PreviewDecimationHoldsBackTheSecondScalerStreamOrTheColourStream) {
  struct Row {
    char const* what;
    uint32_t mode;
    bool heldBack;  // slot 17 never runs
    bool second, colour;
  } const rows[] = {
      {"mode 4, held back", 4, true, false, true},  {"mode 4, let out", 4, false, true, true},
      {"mode 3, held back", 3, true, true, false},  {"mode 3, let out", 3, false, true, true},
      {"mode 0, held back", 0, true, true, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    CPipelineDecimationService decimation;
    if (r.heldBack) {
      int slotIndex = -1, pipeline = -1;
      ASSERT_EQ(decimation.AddOrModifyOneConfig(17, 0, 0, 4, slotIndex, pipeline), 0);
    }
    CPipelineDecimationService::instance = &decimation;
    world.Pool(0, slot::kClr, 2, uint64_t{kOutW} * kOutH * 2, uint64_t{kOutW} * kOutH);
    sFlowBaseSetupInfo s = Setup(0, 1u << 0 | 1u << 5 | 1u << 7);
    s.streamCount = 2;
    s.streams[1] = {0, 0, kOutW / 2, kOutH / 2, 20, 0, 0, 2, 0};
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, s), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStreamSelect, 0, sFlowCmdStreamSelect{2, 0, 1, 1}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Buf* meta = world.Own(512);
    meta->hasMeta = true;
    meta->meta.previewDecimationMode = r.mode;
    meta->meta.frameRate = 30.0f;
    CBuffer* b[3] = {C(world.Own(uint64_t{kW} * kH * 2)), C(meta), C(world.Own(4096))};
    sFrameExtraInfo x{};
    x.frame = 1;
    flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    CPipelineDecimationService::instance = nullptr;
    ASSERT_EQ(engine.gos.size(), 1u);
    EXPECT_EQ(world.FreeIn(0, slot::kBes0), r.second ? 2u : 3u);
    EXPECT_EQ(world.FreeIn(0, slot::kClr), r.colour ? 1u : 2u);
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    auto const frames = world.On(CFlowBase::kOutFrame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].buffers[2] != nullptr, r.second);
    EXPECT_EQ(frames[0].buffers[3] != nullptr, r.colour);
  }
}

}  // namespace

namespace {

// Command 11 rebuilds the scaler word's stream bits (5 + 2 x scl, and 6 + 2
// x scl for two-plane formats), as the information dump shows; the RSM
// block's word, once set, disables its destination 579 in the job's
// manager; a stop leaves every pass without a request (0xFFFF).
TEST_F(VideoFlow, TheStreamCommandTheRsmCacheAndTheStopsRequestIds) {
  ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 3 | 1u << 7)), 0u);
  sFlowCmdStreamConfig k{0, {}, 1};
  k.configs[0] = {0, 0, kOutW, kOutH, 20, 0, 0, 2 | 1 << 4, 0};
  ASSERT_EQ(Cmd(kFlowCmdStreamConfig, 0, k), 0u);
  yomble::testing::Clear();
  flow->Info();
  EXPECT_NE(Log().find(",bes=0x180,"), std::string::npos) << Log();
  k.configs[0].flags = 2;
  k.configs[0].dmaFmt = 10;
  ASSERT_EQ(Cmd(kFlowCmdStreamConfig, 0, k), 0u);
  yomble::testing::Clear();
  flow->Info();
  EXPECT_NE(Log().find(",bes=0x20,"), std::string::npos) << Log();

  ASSERT_EQ(Cmd(kFlowCmdEnableDma, 0, sFlowCmdEnableDma{4, 4, 1}), 0u);
  ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
  std::map<uint32_t, size_t> before;
  for (auto const& [slot, d] : engine.disabledDestinations) before[slot] = d.size();
  Frame(0, 1);
  ASSERT_EQ(engine.gos.size(), 1u);
  auto const& d = engine.disabledDestinations[engine.gos[0].slot];
  std::vector<uint32_t> const added(d.begin() + static_cast<long>(before[engine.gos[0].slot]), d.end());
  EXPECT_NE(std::find(added.begin(), added.end(), 579u), added.end());

  ASSERT_EQ(Cmd0(kFlowCmdStop, 0), 0u);
  for (unsigned pass = 0; pass < 4; ++pass) EXPECT_EQ(flow->Channel(0)->reqId[pass], 0xFFFF) << pass;
}

}  // namespace

namespace {

// The pyramid's levels are written in format 22 for the pyramid formats 18
// and 20 and in format 23 for the others.
TEST_F(VideoFlow, ThePyramidsLevelFormatFollowsItsFormat) {
  struct Row {
    uint32_t pyramid, level;
  } const rows[] = {{18, 22}, {20, 22}, {19, 23}, {21, 23}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.pyramid);
    Fresh();
    world.Pool(0, slot::kPyrLuma, 2, 480 * 270);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{r.pyramid, 1, kOutW, kOutH, 1, 0, 1, 0}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x30, 0, 0, 0}), 0u);
    Frame(0, 1);
    ASSERT_EQ(engine.gos.size(), 1u);
    EXPECT_TRUE(FirstJobDma(166).enable);
    EXPECT_EQ(FirstJobDma(166).format, r.level);
  }
}

}  // namespace

namespace {

// An odometry output that its pipe cannot take is lost with a WRN line at
// drop-log level 20 (none below).
TEST_F(VideoFlow, AFullOdometryOutputSaysSoAtDropLogLevelTwenty) {
  for (uint32_t level : {0x800u | 20u, 0x800u | 19u}) {
    SCOPED_TRACE(level);
    Fresh();
    world.Pool(0, slot::kPyrLuma, 2, 480 * 270);
    ASSERT_EQ(Cmd(kFlowCmdSetup, 0, Setup(0, 1u << 0 | 1u << 7)), 0u);
    ASSERT_EQ(Cmd(kFlowCmdProperty, 0, sFlowCmdProperty{0x2000, level}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdPyramid, 0, sFlowBasePyramidConfig{20, 1, kOutW, kOutH, 1, 0, 1, 0}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdVioFactor, 0, uint16_t{2u << 10}), 0u);
    ASSERT_EQ(Cmd(kFlowCmdStart, 0, sFlowCmdStart{0x31, 0, 0, 0}), 0u);
    world.full[pin::kVio] = true;
    Buf* meta = world.Own(512);
    meta->hasMeta = true;
    meta->meta.vioOutEnable = 1;
    CBuffer* b[3] = {C(world.Own(uint64_t{kW} * kH * 2)), C(meta), C(world.Own(4096))};
    sFrameExtraInfo x{};
    x.frame = 12;
    flow->BufferProcessor(0, CFlowBase::kInFrame, 3, b, sizeof x, &x);
    ASSERT_EQ(engine.gos.size(), 1u);
    engine.Done(engine.gos[0].jobId);
    flow->Serve();
    EXPECT_EQ(world.On(CFlowBase::kOutFrame).size(), 1u) << "the frame itself goes out";
    EXPECT_EQ(Log().find("WRN: VIO can not keep up, drop pyramid output ch=0,frame=12\n") != std::string::npos,
              (level & 0xFF) >= 20);
  }
}

}  // namespace
