// The algorithm control on the kernel with the thin generation filter, the
// frame history's output and a flow stand-in: its shape and index, frames
// from "TimeMachineOut" to "AlgoOutVFlow" closed by their algorithm data on
// pin 4, a request pool run dry and refilled, multi-pass and multi-step
// frames, the reprocessing hold and its acknowledgement, the stop that gives
// every request back, and malformed commands and inputs refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "algo_world.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "camera/shared_services.h"
#include "yomble/logger.h"

namespace {

using algo_testing::World;
namespace pins = algo_testing::pins;

class CameraAlgoControl : public algo_testing::KernelTest {};

TEST_F(CameraAlgoControl, OneChannelHasItsShapeAndTheFlatIndexSplitsBack) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    EXPECT_EQ(w.algo->InputCount(), 28u);
    EXPECT_EQ(w.algo->OutputCount(), 18u);
    EXPECT_EQ(w.algo->PoolCount(), 5u);
    EXPECT_STREQ(CFSM::NameGet(w.D(0)->fsm), "AlgoCtrlFSMCh0");
    EXPECT_EQ(w.State(0), ChStopped);
    EXPECT_EQ(w.algo->EntryPool()->Capacity(), 3u * 1 * 3);
    EXPECT_EQ(w.algo->StatHeaderPool()->Capacity(), 3u);
    EXPECT_EQ(w.algo->StatHeaderPool()->PlaneSize(0), 16392u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, FlatIndexOfThreeChannels) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(3));
    struct Case {
      unsigned long ch, port, pin, index;
    } const cases[] = {{0, 0, 4, 4}, {1, 0, 5, 19}, {2, 0, 0, 28}, {0, 1, 6, 48}, {1, 1, 13, 69}, {2, 1, 0, 70}};
    for (Case const& c : cases) {
      EXPECT_EQ(w.algo->InputIndexGet(c.ch, c.port, c.pin), c.index);
      EXPECT_EQ(w.algo->InputChannelGet(c.index), c.ch) << c.index;
      EXPECT_EQ(w.algo->InputPortGet(c.index), c.port) << c.index;
    }
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, FramesGoFromTheHistoryToTheVideoFlowAndCloseOnPin4) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    EXPECT_EQ(w.State(0), ChIdle);
    EXPECT_EQ(w.algo->Lines("CreateHWDriver").size(), 1u);
    for (uint32_t f = 1; f <= 3; ++f) ASSERT_EQ(w.Frame(0, f), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 3u);
    for (uint32_t f = 1; f <= 3; ++f) {
      algo_testing::Job const& j = w.flow->jobs[f - 1];
      EXPECT_EQ(j.count, 6u);
      EXPECT_NE(j.buffers[0], nullptr);
      EXPECT_NE(j.buffers[1], nullptr);
      EXPECT_NE(j.buffers[2], nullptr);
      EXPECT_EQ(j.buffers[3], nullptr);
      EXPECT_EQ(j.x.frame, f);
      EXPECT_EQ(j.x.second, f * 10 + 1);
      EXPECT_EQ(j.x.flowType, 0u);
      EXPECT_EQ(j.request, f - 1);
    }
    EXPECT_EQ(w.D(0)->sentQueue->Count(), 3u);
    EXPECT_EQ(w.algo->RequestsFree(), 1u);
    w.CompleteAll();
    EXPECT_EQ(w.D(0)->sentQueue->Count(), 0u);
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    EXPECT_EQ(w.algo->doubleReturns, 0u);
    EXPECT_EQ(w.algo->Lines("Stat ").size(), 3u);
    EXPECT_EQ(w.tm->Outstanding(), 0u);
    EXPECT_EQ(w.State(0), ChIdle);
    w.Destroy();
  });
}


void Sender(void (*body)()) { CTaskPool::instance->Spawn("Sender", 50, 2048, body, nullptr, false); }

TEST_F(CameraAlgoControl, APreviewOfTheFrameHistoryReachesTheVideoFlowAndEveryBufferGoesHome) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    // The history's frame output is the channel's "TimeMachineOut" pipe.
    algo_testing::TMOnPipes port;
    port.out[0] = w.tm->Pipe(0);
    uint32_t const align[1] = {64}, stride[1] = {0};
    uint32_t const imageSize[1] = {256}, metaSize[1] = {sizeof(sMetaData)}, hostSize[1] = {16384};
    CBufferPoolStatic images("CapImage", nullptr, 4, 1, imageSize, align, stride);
    CBufferPoolStatic metas("CapMeta", nullptr, 4, 1, metaSize, align, stride);
    CBufferPoolStatic hosts("CapHost", nullptr, 4, 1, hostSize, align, stride);
    auto* history = new CTimeMachine("TM", 1, 4, &port);
    history->ChannelStarted(0);
    for (uint32_t f = 1; f <= 2; ++f) {
      CBuffer* slots[10] = {images.Get(0), metas.Get(0), hosts.Get(0)};
      ASSERT_NE(slots[0], nullptr);
      ASSERT_NE(slots[1], nullptr);
      ASSERT_NE(slots[2], nullptr);
      std::memset(slots[1]->Data(0), 0, sizeof(sMetaData));
      std::memset(slots[2]->Data(0), 0, 16384);
      auto* m = MetaDataStage<sAlgoFrameMeta>(slots[1]);
      m->tm.frame = f;
      m->tm.brM = -1;
      sFrameExtraInfo x{};
      x.frame = f;
      // The capture's references travel with its message.
      history->BufferProcessor(timemachine::kInFrame, 10, slots, sizeof x, &x);
    }
    EXPECT_EQ(port.posts, 2u);
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    for (uint32_t f = 1; f <= 2; ++f) {
      algo_testing::Job const& j = w.flow->jobs[f - 1];
      EXPECT_EQ(j.x.frame, f);
      ASSERT_NE(j.buffers[1], nullptr);
      EXPECT_EQ(MetaDataStage<sAlgoFrameMeta>(j.buffers[1])->tm.frame, f);
    }
    w.CompleteAll();
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    delete history;
    EXPECT_EQ(images.BufferInPoolGet(), 4);
    EXPECT_EQ(metas.BufferInPoolGet(), 4);
    EXPECT_EQ(hosts.BufferInPoolGet(), 4);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, AnExhaustedRequestPoolParksTheChannelAndAReturnResumesIt) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1, 3, 1));
    w.StartChannel(0);
    ASSERT_EQ(w.Frame(0, 1), 0u);
    ASSERT_EQ(w.Frame(0, 2), 0u);
    ASSERT_EQ(w.Frame(0, 3), 0u);
    EXPECT_EQ(w.flow->jobs.size(), 1u);
    EXPECT_EQ(w.State(0), ChWaitingResource);
    EXPECT_EQ(w.D(0)->inQueue->Count(), 2u);
    for (uint32_t f = 2; f <= 3; ++f) {
      w.Complete(0);
      ASSERT_EQ(w.flow->jobs.size(), 1u) << f;
      EXPECT_EQ(w.flow->jobs[0].x.frame, f);
    }
    w.Complete(0);
    EXPECT_EQ(w.State(0), ChIdle);
    EXPECT_EQ(w.algo->RequestsFree(), 1u);
    EXPECT_EQ(w.tm->Outstanding(), 0u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, ARequestReturnedOnOneChannelWakesTheOtherChannelsParkedForOne) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2, 3, 1));
    w.StartChannel(0);
    w.StartChannel(1);
    ASSERT_EQ(w.Frame(0, 1), 0u);
    ASSERT_EQ(w.Frame(1, 1), 0u);
    EXPECT_EQ(w.State(1), ChWaitingResource);
    w.Complete(0);
    ASSERT_EQ(w.flow->jobs.size(), 1u);
    EXPECT_EQ(w.flow->jobs[0].ch, 1u);
    w.Complete(0);
    EXPECT_EQ(w.State(0), ChIdle);
    EXPECT_EQ(w.State(1), ChIdle);
    EXPECT_EQ(w.algo->RequestsFree(), 1u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, StopReturnsEveryRequestEntryAndBufferAndARestartBeginsWithDefaultWindows) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1, 3, 4));
    w.StartChannel(0);
    for (uint32_t f = 1; f <= 6; ++f) ASSERT_EQ(w.Frame(0, f), 0u);
    EXPECT_EQ(w.flow->jobs.size(), 4u);
    EXPECT_EQ(w.algo->RequestsFree(), 0u);
    EXPECT_EQ(w.State(0), ChWaitingResource);
    w.D(0)->stat[0].afWindows[3] = {1, 2, 3, 4};
    w.D(0)->stat[1].inputW = 640;
    yomble::testing::Clear();
    ASSERT_EQ(w.algo->ChannelStop(0, -1), 0u);
    EXPECT_TRUE(Has("WRN: ")) << Log();
    EXPECT_TRUE(Has("ch 0 Unexpected stop invoked while waiting for resource")) << Log();
    EXPECT_EQ(w.State(0), ChStopped);
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    EXPECT_EQ(w.algo->doubleReturns, 0u);
    EXPECT_EQ(w.D(0)->inQueue->Count() + w.D(0)->sentQueue->Count() + w.D(0)->stillQueue->Count(), 0u);
    EXPECT_EQ(w.link[0].log, "StopCTF(0,0);StopFlow(0);ExitFlow(0);");
    EXPECT_EQ(w.D(0)->stat[0].afWindows[3].width, 0u);
    EXPECT_EQ(w.D(0)->stat[1].cropScale.width, 640u);
    EXPECT_EQ(w.D(0)->stat[1].decimChanged, 1u);
    // The flow lets its frames go: nothing of them is left anywhere.
    std::vector<algo_testing::Job> late = w.flow->jobs;
    w.flow->jobs.clear();
    for (auto& j : late)
      for (unsigned long k = 0; k < j.count; ++k)
        if (j.buffers[k]) j.buffers[k]->Release(false, false);
    EXPECT_EQ(w.tm->Outstanding(), 0u);
    EXPECT_EQ(w.algo->EntryPool()->Count(), w.algo->EntryPool()->Capacity());
    // Restarted, the channel takes frames again; the algorithm data of a
    // request flushed by the stop give nothing back twice.
    w.StartChannel(0);
    EXPECT_EQ(w.State(0), ChIdle);
    sAlgoStatReturn stale{0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    w.Stats(0, false, &stale, sizeof stale);
    EXPECT_EQ(w.algo->doubleReturns, 0u);
    ASSERT_EQ(w.Frame(0, 7), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 1u);
    w.CompleteAll();
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    w.Destroy();
  });
}

// The reprocessing frame's hold and its go, run from a sender task.
World* gW;
bool gDone;
unsigned gResult, gStopResult;
CPipelineDecimationService* gDecimation;
CTuningParamService* gTuning;

// A reprocessing frame runs every statistics slot whatever the decimation
// service's patterns.
TEST_F(CameraAlgoControl, AReprocessingFrameHoldsUntilTheGoAndTheGoIsAnsweredThirtyTicksAfterItsStatistics) {
  h.Run([] {
    gDone = false;
    gW = new World;
    ASSERT_NO_FATAL_FAILURE(gW->Make(1));
    gW->StartChannel(0);
    gDecimation = new CPipelineDecimationService(7, 26);
    gTuning = new CTuningParamService;
    for (uint32_t id : {5u, 7u, 6u, 20u, 11u}) {
      int slot = -1, pipeline = 0;
      ASSERT_EQ(gDecimation->AddOrModifyOneConfig(id, 0, 0, 1, slot, pipeline), 0);
    }
    sAlgoFrameMeta m = World::PlainMeta(5);
    m.kind = 5;
    ASSERT_EQ(gW->Frame(0, m, 0, camera::fakes::TimeMachineOut::kReprocess), 0u);
    EXPECT_EQ(gW->State(0), ChWaitingRelease);
    EXPECT_EQ(gW->flow->jobs.size(), 0u);
    Sender([] {
      gResult = gW->algo->ReProcessingGo(0);
      gDone = true;
      CTaskPool::instance->Terminate(0);
    });
    EXPECT_FALSE(gDone);
    ASSERT_EQ(gW->flow->jobs.size(), 1u);
    EXPECT_NE(gW->flow->jobs[0].buffers[3], nullptr);  // the reprocessing buffer goes with the frame
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(gW->D(0)->decimRun[i], 1u) << i;
    EXPECT_EQ(gW->State(0), ChIdle);
    gW->Complete(0);
    EXPECT_FALSE(gDone);
    // The filter's task waits out its 30 ticks: a stop with a short time-out
    // is not taken in time.
    yomble::testing::Clear();
    gStopResult = gW->algo->ChannelStop(0, 2);
  });
  h.Tick(2);
  EXPECT_EQ(gStopResult, 0xFFFFFFFFu);
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("WRN: "), std::string::npos) << log;
  EXPECT_NE(log.find("AlgoCtrl [ch 0]: ChannelStop timed out!"), std::string::npos) << log;
  h.Tick(27);
  EXPECT_FALSE(gDone);
  h.Tick(1);
  EXPECT_TRUE(gDone);
  EXPECT_EQ(gResult, 0u);
  h.Do([] {
    EXPECT_EQ(gW->algo->RequestsFree(), 4u);
    gW->Destroy();
    delete gW;
    delete gTuning;
    delete gDecimation;
    CPipelineDecimationService::instance = nullptr;
  });
}

TEST_F(CameraAlgoControl, AGoBeforeTheHoldReleasesTheFrameWhenItComesAndIsAnsweredAfterItsStatistics) {
  h.Run([] {
    gDone = false;
    gW = new World;
    ASSERT_NO_FATAL_FAILURE(gW->Make(1, 3, 1));
    gW->StartChannel(0);
    ASSERT_EQ(gW->Frame(0, 1), 0u);
    sAlgoFrameMeta m = World::PlainMeta(2);
    m.kind = 6;
    ASSERT_EQ(gW->Frame(0, m, 0, camera::fakes::TimeMachineOut::kReprocess), 0u);
    EXPECT_EQ(gW->State(0), ChWaitingResource);
    Sender([] {
      gResult = gW->algo->ReProcessingGo(0);
      gDone = true;
      CTaskPool::instance->Terminate(0);
    });
    EXPECT_FALSE(gDone);
    gW->Complete(0);
    // Released by the earlier go: no hold.
    EXPECT_EQ(gW->State(0), ChIdle);
    ASSERT_EQ(gW->flow->jobs.size(), 1u);
    EXPECT_FALSE(gDone);
    gW->Complete(0);
    EXPECT_FALSE(gDone);
  });
  h.Tick(30);
  EXPECT_TRUE(gDone);
  EXPECT_EQ(gResult, 0u);
  h.Do([] {
    gW->Destroy();
    delete gW;
  });
}

TEST_F(CameraAlgoControl, AStopFreesAHeldFrameAndAnswersAGoThatWaitsForAFrame) {
  h.Run([] {
    gDone = false;
    gW = new World;
    ASSERT_NO_FATAL_FAILURE(gW->Make(1, 3, 1));
    gW->StartChannel(0);
    // A held reprocessing frame: the stop frees it and its request.
    sAlgoFrameMeta m = World::PlainMeta(3);
    m.kind = 5;
    ASSERT_EQ(gW->Frame(0, m, 0, camera::fakes::TimeMachineOut::kReprocess), 0u);
    EXPECT_EQ(gW->State(0), ChWaitingRelease);
    EXPECT_EQ(gW->algo->RequestsFree(), 0u);
    ASSERT_EQ(gW->algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(gW->State(0), ChStopped);
    EXPECT_EQ(gW->algo->RequestsFree(), 1u);
    EXPECT_EQ(gW->tm->Outstanding(), 0u);
    // A go on a stopped channel is refused at once.
    EXPECT_EQ(gW->algo->ReProcessingGo(0), kAlgoControlRefused);
    // A go for a frame that never comes holds its sender (and the filter's
    // commands) until the channel stops.
    gW->StartChannel(0);
    Sender([] {
      gResult = gW->algo->ReProcessingGo(0);
      gDone = true;
      CTaskPool::instance->Terminate(0);
    });
    EXPECT_FALSE(gDone);
    EXPECT_TRUE(gW->algo->IsDeferring());
    ASSERT_EQ(gW->algo->ChannelStop(0, -1), 0u);
    EXPECT_TRUE(gDone);
    EXPECT_EQ(gResult, 0u);
    EXPECT_EQ(gW->State(0), ChStopped);
    EXPECT_EQ(gW->D(0)->releaseRequested, 0u);
    gW->Destroy();
    delete gW;
  });
}

// Frames of kinds 5 and 6 are reprocessing frames: each holds after its
// last job until the go (here the stop frees it); a frame of kind 4 goes
// out at once.
TEST_F(CameraAlgoControl, FramesOfKindsFiveAndSixHoldAfterTheirLastJob) {
  h.Run([] {
    for (uint8_t const kind : {4, 5, 6}) {
      SCOPED_TRACE(int(kind));
      World w;
      ASSERT_NO_FATAL_FAILURE(w.Make(1));
      w.StartChannel(0);
      sAlgoFrameMeta m = World::PlainMeta(3);
      m.kind = kind;
      ASSERT_EQ(w.Frame(0, m, 0, camera::fakes::TimeMachineOut::kReprocess), 0u);
      bool const held = kind != 4;
      EXPECT_EQ(w.State(0), held ? ChWaitingRelease : ChIdle);
      EXPECT_EQ(w.flow->jobs.size(), held ? 0u : 1u);
      w.CompleteAll();
      ASSERT_EQ(w.algo->ChannelStop(0, -1), 0u);
      EXPECT_EQ(w.State(0), ChStopped);
      EXPECT_EQ(w.algo->RequestsFree(), 4u);
      EXPECT_EQ(w.tm->Outstanding(), 0u);
      w.Destroy();
    }
  });
}

// A still of a group of three or more members whose group byte has one of
// bits 1-3 marks its channel done; when every expected channel is, the
// marks clear and no channel has the last still.
TEST_F(CameraAlgoControl, AGroupStillMarksItsChannelDoneAndTheWholeGroupClearsTheMarks) {
  h.Run([] {
    struct {
      uint32_t members;
      uint8_t groupByte;
      uint32_t done;
    } const cases[] = {{3, 4, 1}, {4, 8, 1}, {3, 2, 1}, {3, 1, 0}, {2, 4, 0}};
    for (auto const& c : cases) {
      SCOPED_TRACE(testing::Message() << c.members << " members, byte " << int(c.groupByte));
      World w;
      ASSERT_NO_FATAL_FAILURE(w.Make(2));
      w.StartChannel(0);
      w.StartChannel(1);
      // Each still names channels 0 and 1 as its group's.
      auto still = [&](unsigned long ch, uint32_t frame) {
        sAlgoFrameMeta m = World::PlainMeta(frame);
        m.tm.channelId = static_cast<uint8_t>(ch);
        m.tm.prevMS = 1;
        m.tm.syncTag = c.members << 24;
        m.groupByte = c.groupByte;
        sFrameExtraInfo x{};
        x.frame = frame;
        x.flowType = kAlgoFlowStill;
        x.channelMask = 3;
        return w.tm->Post(ch, m, x, camera::fakes::TimeMachineOut::kStill);
      };
      ASSERT_EQ(still(0, 60), 0u);
      ASSERT_EQ(w.flow->jobs.size(), 1u);
      EXPECT_EQ(w.algo->DualSync().doneMask, c.done);
      w.CompleteAll();
      if (c.done) {
        ASSERT_EQ(still(1, 61), 0u);
        ASSERT_EQ(w.flow->jobs.size(), 1u);
        EXPECT_EQ(w.algo->DualSync().doneMask, 0u);
        EXPECT_EQ(w.algo->DualSync().lastStill, 255u);
        w.CompleteAll();
      }
      w.Destroy();
    }
  });
}

// A go on a live stream (no reprocessed frame comes) does not hold its
// sender for ever: once its wait runs out it is refused, and the filter
// takes commands again.
TEST_F(CameraAlgoControl, AGoWithNoReprocessedFrameIsRefusedWhenItsWaitRunsOut) {
  h.Run([] {
    gDone = false;
    gW = new World;
    ASSERT_NO_FATAL_FAILURE(gW->Make(1, 3, 1));
    gW->StartChannel(0);
    yomble::testing::Clear();
    Sender([] {
      gResult = gW->algo->ReProcessingGo(0);
      gDone = true;
      CTaskPool::instance->Terminate(0);
    });
    EXPECT_FALSE(gDone);
    EXPECT_TRUE(gW->algo->IsDeferring());
  });
  h.Tick(CAlgoControl::kReprocessGoWaitTicks - 1);
  EXPECT_FALSE(gDone);
  h.Tick(1);
  EXPECT_TRUE(gDone);
  EXPECT_EQ(gResult, kAlgoControlRefused);
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("ch=0: reprocessing go with no reprocessed frame in 300 ticks"), std::string::npos) << log;
  h.Do([] {
    EXPECT_FALSE(gW->algo->IsDeferring());
    EXPECT_EQ(gW->D(0)->releaseRequested, 0u);
    EXPECT_EQ(gW->State(0), ChIdle);
    // A reprocessed frame after it holds as any does.
    sAlgoFrameMeta m = World::PlainMeta(4);
    m.kind = 5;
    ASSERT_EQ(gW->Frame(0, m, 0, camera::fakes::TimeMachineOut::kReprocess), 0u);
    EXPECT_EQ(gW->State(0), ChWaitingRelease);
    ASSERT_EQ(gW->algo->ChannelStop(0, -1), 0u);
    gW->Destroy();
    delete gW;
  });
}

TEST_F(CameraAlgoControl, AMultiPassStillRunsPasses013WaitingForItsWhiteBalanceAndItsLTM) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    w.D(0)->ltmCarriesToneCurve = 1;
    sAlgoFrameMeta m = World::PlainMeta(9);
    m.tm.multiPassInfo = 2u << 12 | 1u << 16;
    ASSERT_EQ(w.Frame(0, m, kAlgoFlowStill, camera::fakes::TimeMachineOut::kStill), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 1u);
    EXPECT_TRUE(w.flow->jobs[0].still);
    EXPECT_EQ(w.flow->jobs[0].x.pass & 15, 0u);
    EXPECT_EQ(w.D(0)->mp.dataExp, 2u);  // pass 1 waits for the white balance
    // A white-balance record of another frame changes nothing.
    uint8_t awb[kAlgoAWBRecordSize] = {};
    sAlgoAWBRecordHead head{8, 0, 1, 0, 0, 0};
    std::memcpy(awb, &head, sizeof head);
    w.SideRecord(0, pins::kAWBMeta, awb, sizeof awb);
    EXPECT_EQ(w.flow->jobs.size(), 1u);
    head.frame = 9;
    std::memcpy(awb, &head, sizeof head);
    w.SideRecord(0, pins::kAWBMeta, awb, sizeof awb);
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    EXPECT_EQ(w.flow->jobs[1].x.pass & 15, 1u);
    EXPECT_EQ(w.D(0)->mp.dataExp, 1u);  // pass 3 waits for the LTM
    // An LTM five frames newer is an ordinary one; the expected one runs pass 3.
    sAlgoLTMRecord ltm{1, 1, 0, 14};
    w.SideRecord(0, pins::kLTM, &ltm, sizeof ltm);
    EXPECT_EQ(w.flow->jobs.size(), 2u);
    EXPECT_NE(w.D(0)->heldLTM, nullptr);
    ltm.frame = 9;
    w.SideRecord(0, pins::kLTM, &ltm, sizeof ltm);
    ASSERT_EQ(w.flow->jobs.size(), 3u);
    EXPECT_EQ(w.flow->jobs[2].x.pass & 15, 3u);
    EXPECT_EQ(w.algo->Lines("Process ch").size(), 3u);
    EXPECT_EQ(w.D(0)->mp.going, 0u);
    EXPECT_EQ(w.algo->StillOutstanding(), 1u);
    w.CompleteAll();
    EXPECT_EQ(w.algo->StillOutstanding(), 0u);
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    EXPECT_EQ(w.algo->Lines("StillStat").size(), 3u);
    ASSERT_EQ(w.algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(w.records->BufferInPoolGet(), 16);  // the LTM and white-balance buffers held are back
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, AWhiteBalanceForTheSlaveAlsoCompletesThePassOfThePairsMaster) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    w.StartChannel(0);
    w.StartChannel(1);
    sAlgoFrameMeta m = World::PlainMeta(9);
    m.tm.multiPassInfo = 2u << 12 | 1u << 16;
    ASSERT_EQ(w.Frame(0, m, kAlgoFlowStill), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 1u);  // pass 0; pass 1 waits for the white balance
    uint8_t awb[kAlgoAWBRecordSize] = {};
    sAlgoAWBRecordHead head{77, 0, 1, 1, 0, 9};  // the slave's frame 77, paired with the master's 9
    std::memcpy(awb, &head, sizeof head);
    // No master known, or one that does not exist: nothing reaches channel 0.
    w.SideRecord(1, pins::kAWBMeta, awb, sizeof awb);
    EXPECT_EQ(w.flow->jobs.size(), 1u);
    w.algo->DualSync().masterKnown = 1;
    w.algo->DualSync().masterChannel = 7;
    yomble::testing::Clear();
    w.SideRecord(1, pins::kAWBMeta, awb, sizeof awb);
    EXPECT_TRUE(Has("ch=1: white balance for master channel 7, which does not exist, not copied")) << Log();
    EXPECT_EQ(w.flow->jobs.size(), 1u);
    w.algo->DualSync().masterChannel = 0;
    w.SideRecord(1, pins::kAWBMeta, awb, sizeof awb);
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    EXPECT_EQ(w.flow->jobs[1].x.pass & 15, 1u);
    EXPECT_EQ(w.D(0)->savedAWBSlave, 1u);
    EXPECT_EQ(w.D(1)->savedAWBSlave, 0u);
    w.CompleteAll();
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, AMultiPassStillWithPassZeroSkippedAndItsWhiteBalanceSavedStartsAtPassOne) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    uint8_t awb[kAlgoAWBRecordSize] = {};
    sAlgoAWBRecordHead head{21, 0, 1, 0, 0, 0};
    std::memcpy(awb, &head, sizeof head);
    w.SideRecord(0, pins::kAWBMeta, awb, sizeof awb);
    sAlgoFrameMeta m = World::PlainMeta(21);
    m.tm.multiPassInfo = 2u << 12;
    ASSERT_EQ(w.Frame(0, m, kAlgoFlowStill), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 1u);
    EXPECT_EQ(w.flow->jobs[0].x.pass & 15, 1u);
    EXPECT_EQ(w.algo->Lines("Process ch")[0], "Process ch=0 frame=21 pass=1 step=0");
    // Pass 2 (no tone curve with the LTM) waits for the LTM; one 21 frames
    // newer counts as missed and completes it.
    EXPECT_EQ(w.D(0)->mp.dataExp, 1u);
    yomble::testing::Clear();
    sAlgoLTMRecord ltm{1, 0, 0, 42};
    w.SideRecord(0, pins::kLTM, &ltm, sizeof ltm);
    EXPECT_TRUE(Has("expected LTM data for frame=21 (42) is missed!!")) << Log();
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    EXPECT_EQ(w.flow->jobs[1].x.pass & 15, 2u);
    // Pass 3 waits for the tone curve of its frame.
    EXPECT_EQ(w.D(0)->mp.dataExp, 8u);
    sAlgoToneCurveExtra tc{7, 0, 0, 21};
    w.SideRecord(0, pins::kToneCurve, nullptr, 0, &tc, sizeof tc);
    EXPECT_TRUE(Has("ch=0,No ToneCurve updated for frame=21")) << Log();
    ASSERT_EQ(w.flow->jobs.size(), 3u);
    EXPECT_EQ(w.flow->jobs[2].x.pass & 15, 3u);
    w.CompleteAll();
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    w.Destroy();
  });
}

// The still's next pass, given the data it waits for (its own frame's
// white balance, LTM or tone curve): the waits seen, in order.
// Every job is completed as it comes, so no pass waits for a request.
std::vector<uint32_t> RunPasses(World& w, uint32_t frame) {
  std::vector<uint32_t> waits;
  for (unsigned guard = 0; guard < 8; ++guard) {
    w.CompleteAll();
    if (!w.D(0)->mp.going) break;
    uint32_t const want = w.D(0)->mp.dataExp & ~w.D(0)->mp.dataAct;
    waits.push_back(want);
    if (want & 2) {
      uint8_t awb[kAlgoAWBRecordSize] = {};
      sAlgoAWBRecordHead head{frame, 0, 1, 0, 0, 0};
      std::memcpy(awb, &head, sizeof head);
      w.SideRecord(0, pins::kAWBMeta, awb, sizeof awb);
    } else if (want & 1) {
      sAlgoLTMRecord ltm{1, 0, 0, frame};
      w.SideRecord(0, pins::kLTM, &ltm, sizeof ltm);
    } else if (want & 8) {
      sAlgoToneCurveExtra tc{7, 0, 0, frame};
      w.SideRecord(0, pins::kToneCurve, nullptr, 0, &tc, sizeof tc);
    } else {
      break;
    }
  }
  return waits;
}

// Each multi-pass mode's passes: bit 8 of the multi-pass word marks pass 0
// alone, the GDC stays on only in the pass that makes the final geometry
// (pass 1 in modes 1 and 3, 3 in mode 2, 2 in mode 4), pass 2 of mode 3
// clears bit 3 of the frame's flags, and each pass waits for its data
// (mode 2: the white balance, the LTM, the tone curve; modes 3 and 4: the
// LTM before pass 2; a reflow frame of mode 4 with no white balance saved:
// the white balance before pass 1).
TEST_F(CameraAlgoControl, EachMultiPassModesPassesMarkPassZeroKeepTheGDCForTheGeometryAndWaitForTheirData) {
  h.Run([] {
    struct {
      uint32_t mode;
      bool reflow;
      std::vector<uint32_t> passes;
      std::vector<uint8_t> gdc, flag3;
      std::vector<uint32_t> waits;
    } const cases[] = {
        {1, false, {0, 1}, {0, 1}, {8, 8}, {}},
        {2, false, {0, 1, 2, 3}, {0, 0, 0, 1}, {8, 8, 8, 8}, {2, 1, 8}},
        {3, false, {0, 1, 2}, {0, 1, 0}, {8, 8, 0}, {1}},
        {4, false, {0, 1, 2}, {0, 0, 1}, {8, 8, 8}, {1}},
        {4, true, {0, 1, 2}, {0, 0, 1}, {8, 8, 8}, {2, 1}},
    };
    for (auto const& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.reflow ? " reflow" : ""));
      World w;
      ASSERT_NO_FATAL_FAILURE(w.Make(1));
      w.StartChannel(0);
      w.D(0)->gdcEnable[1] = 1;
      w.D(0)->kindMode[1] = 1;
      sAlgoFrameMeta m = World::PlainMeta(40);
      m.tm.multiPassInfo = c.mode << 12 | 1u << 16;
      m.reflow = c.reflow;
      ASSERT_EQ(w.Frame(0, m, kAlgoFlowStill, camera::fakes::TimeMachineOut::kStill), 0u);
      EXPECT_EQ(RunPasses(w, 40), c.waits);
      auto const& seen = w.algo->seen;
      ASSERT_EQ(seen.size(), c.passes.size());
      for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(AlgoMetaPass(seen[i].multiPassInfo), c.passes[i]) << i;
        EXPECT_EQ(seen[i].multiPassInfo >> 8 & 1, i == 0 ? 1u : 0u) << i;
        EXPECT_EQ(seen[i].gdcOn, c.gdc[i]) << i;
        EXPECT_EQ(seen[i].flags & 8, c.flag3[i]) << i;
      }
      EXPECT_EQ(w.algo->Lines("Step").size(), 0u);
      EXPECT_EQ(w.D(0)->mp.going, 0u);
      w.CompleteAll();
      EXPECT_EQ(w.algo->RequestsFree(), 4u);
      w.Destroy();
    }
  });
}

// A multi-step sequence runs inside the pass its modes name: a still of
// mode 2 with both GDC switches (multi-step mode 5) runs steps 1 and 2 in
// pass 3; a high-resolution still of mode 4 (multi-step mode 2) runs step
// 0 in pass 1, which ends the sequence there, and pass 1 then runs again
// before pass 2.
TEST_F(CameraAlgoControl, AMultiStepSequenceRunsInsideThePassItsModesName) {
  h.Run([] {
    struct {
      uint32_t mode;
      bool hr;
      std::vector<std::string> lines;
    } const cases[] = {
        {2, false,
         {"Process ch=0 frame=50 pass=0 step=0", "Process ch=0 frame=50 pass=1 step=0",
          "Process ch=0 frame=50 pass=2 step=0", "Step ch=0 frame=50 pass=3 step=1",
          "Step ch=0 frame=50 pass=3 step=2"}},
        {4, true,
         {"Process ch=0 frame=50 pass=0 step=0", "Step ch=0 frame=50 pass=1 step=0",
          "Process ch=0 frame=50 pass=1 step=0", "Process ch=0 frame=50 pass=2 step=0"}},
    };
    for (auto const& c : cases) {
      SCOPED_TRACE(c.mode);
      World w;
      ASSERT_NO_FATAL_FAILURE(w.Make(1));
      w.StartChannel(0);
      w.D(0)->gdcEnable[1] = w.D(0)->gdcEnable2[1] = c.hr ? 0 : 1;
      sAlgoFrameMeta m = World::PlainMeta(50);
      m.tm.multiPassInfo = c.mode << 12 | 1u << 16;
      m.tm.sifrEnabled = m.tm.hrOn = c.hr;
      uint32_t const slots = camera::fakes::TimeMachineOut::kStill | (c.hr ? camera::fakes::TimeMachineOut::kHR : 0u);
      ASSERT_EQ(w.Frame(0, m, kAlgoFlowStill, slots), 0u);
      RunPasses(w, 50);
      std::vector<std::string> lines;
      for (std::string const& l : w.algo->log)
        if (l.compare(0, 10, "Process ch") == 0 || l.compare(0, 7, "Step ch") == 0) lines.push_back(l);
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(w.D(0)->mp.going + w.D(0)->ms.going, 0u);
      w.CompleteAll();
      EXPECT_EQ(w.algo->RequestsFree(), 4u);
      w.Destroy();
    }
  });
}

TEST_F(CameraAlgoControl, PreviewsRunBetweenTheStillsPassesAndASequencedPreviewWaitsForTheStillsEnd) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1, 3, 8));
    w.StartChannel(0);
    w.algo->pyramidStep = true;
    w.D(0)->bes.auxPyrEnable = 1;
    sAlgoFrameMeta still = World::PlainMeta(30);
    still.tm.multiPassInfo = 3u << 12 | 1u << 16;  // mode 3: passes 0, 1, 2; pass 2 waits for the LTM
    ASSERT_EQ(w.Frame(0, still, kAlgoFlowStill), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 2u);  // passes 0 and 1 need no data
    EXPECT_EQ(w.D(0)->mp.dataExp, 1u);
    // A plain preview runs between the passes; a pyramid preview (multi-step)
    // waits while the still's sequence goes.
    ASSERT_EQ(w.Frame(0, 31), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 3u);
    EXPECT_EQ(w.flow->jobs[2].x.frame, 31u);
    sAlgoFrameMeta pyramid = World::PlainMeta(32);
    pyramid.tm.prevMS = 1;
    pyramid.pyramid = 2;
    ASSERT_EQ(w.Frame(0, pyramid), 0u);
    EXPECT_EQ(w.flow->jobs.size(), 3u);
    EXPECT_EQ(w.D(0)->inQueue->Count(), 1u);
    // The LTM ends the still; the waiting preview's two steps follow.
    sAlgoLTMRecord ltm{1, 0, 0, 30};
    w.SideRecord(0, pins::kLTM, &ltm, sizeof ltm);
    ASSERT_EQ(w.flow->jobs.size(), 6u);
    EXPECT_EQ(w.flow->jobs[3].x.frame, 30u);
    EXPECT_EQ(w.flow->jobs[3].x.pass & 15, 2u);
    EXPECT_EQ(w.flow->jobs[4].x.frame, 32u);
    EXPECT_EQ(w.flow->jobs[5].x.frame, 32u);
    EXPECT_EQ(w.D(0)->mp.going + w.D(0)->ms.going, 0u);
    w.CompleteAll();
    EXPECT_EQ(w.algo->RequestsFree(), 8u);
    EXPECT_EQ(w.tm->Outstanding(), 0u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, StatisticsHeadersTravelWithTheProcessedFrameAndGoBackWithIt) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    w.D(0)->stat[0].statActive = 1;
    w.D(0)->stat[0].header[0] = 0x5A;
    ASSERT_EQ(w.Frame(0, 1), 0u);
    ASSERT_EQ(w.Frame(0, 2), 0u);
    EXPECT_EQ(w.algo->StatHeaderPool()->BufferInPoolGet(), 1);
    sAlgoEntry* sent = w.D(0)->sentQueue->PeekByIndex(0);
    ASSERT_NE(sent, nullptr);
    ASSERT_EQ(sent->ref.count, 11u);  // nine frame slots, then the two header copies
    ASSERT_NE(sent->ref.buffers[9], nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(sent->ref.buffers[9]->Data(0))[0], 0x5A);
    EXPECT_EQ(sent->ref.buffers[10], nullptr);
    w.CompleteAll();
    EXPECT_EQ(w.algo->StatHeaderPool()->BufferInPoolGet(), 3);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, OrderedChannelsHoldAnOutputUntilTheEarlierFrameOfTheOtherChannelIsOut) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(3));
    for (unsigned long c : {0ul, 2ul}) {
      w.D(c)->orderSyncRequest = 1;
      w.StartChannel(c);
      EXPECT_EQ(w.D(c)->orderSync, 1u);
    }
    // Channel 2's frame comes first but waits for its trigger; channel 0's
    // frame is processed first and held.
    sAlgoFrameMeta a = World::PlainMeta(40);
    a.tm.channelId = 2;
    a.triggered = 1;
    ASSERT_EQ(w.Frame(2, a), 0u);
    CBuffer* aMeta = w.tm->LastMeta();
    sAlgoFrameMeta b = World::PlainMeta(41);
    b.tm.channelId = 0;
    b.tm.prevMS = 1;
    ASSERT_EQ(w.Frame(0, b), 0u);
    EXPECT_EQ(w.flow->jobs.size(), 0u);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 1;
    msg.ref.buffers[0] = aMeta;
    ASSERT_EQ(w.Side(2, pins::kTrigger)->Post(&msg, 0), 0u);
    // Channel 2's two steps (the first is not final, so not ordered), then
    // channel 0's frame.
    ASSERT_EQ(w.flow->jobs.size(), 3u);
    EXPECT_EQ(w.flow->jobs[0].x.frame, 40u);
    EXPECT_EQ(w.flow->jobs[1].x.frame, 40u);
    EXPECT_EQ(w.flow->jobs[2].x.frame, 41u);
    EXPECT_EQ(w.flow->jobs[2].ch, 0u);
    w.CompleteAll();
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    w.Destroy();
  });
}

// Channel 1's still that waits in the ordered output for a frame channel 0
// has long passed (its stills are more than 10 sync tags on) goes out when
// channel 1's next still starts, which then runs; one 10 tags behind waits.
TEST_F(CameraAlgoControl, AStillOfChannel1LongOvertakenByChannel0GoesOutWhenTheNextStillStarts) {
  h.Run([] {
    for (uint32_t const tag0 : {16u, 15u}) {
      SCOPED_TRACE(tag0);
      World w;
      ASSERT_NO_FATAL_FAILURE(w.Make(2, 6));
      w.StartChannel(0);
      w.StartChannel(1);
      EXPECT_EQ(w.algo->MSControlEnable(0x3), 0u);
      auto still = [&w](uint32_t frame, uint32_t tag) {
        sAlgoFrameMeta m = World::PlainMeta(frame);
        m.tm.channelId = 1;
        m.tm.syncTag = tag;
        return w.Frame(1, m, kAlgoFlowStill, camera::fakes::TimeMachineOut::kStill);
      };
      ASSERT_EQ(still(7, 5), 0u);
      EXPECT_EQ(w.flow->jobs.size(), 0u);  // waits for channel 0's key
      w.D(0)->lastStillSyncTag = tag0;
      yomble::testing::Clear();
      ASSERT_EQ(still(8, 6), 0u);
      if (tag0 == 16) {
        EXPECT_TRUE(Has("ALGO ERR: ")) << Log();
        EXPECT_TRUE(Has("Flush outgoing Q: ch=1, frame=7, tag=5,16")) << Log();
        ASSERT_GE(w.flow->jobs.size(), 1u);
        EXPECT_EQ(w.flow->jobs[0].x.frame, 7u);
        EXPECT_EQ(w.flow->jobs[0].ch, 1u);
      } else {
        EXPECT_FALSE(Has("Flush outgoing Q")) << Log();
        EXPECT_EQ(w.flow->jobs.size(), 0u);
      }
      w.CompleteAll();
      w.Destroy();
    }
  });
}

// With the stillCap topic on, a still that starts is logged with its modes
// and its capture's flags.
TEST_F(CameraAlgoControl, AStartingStillIsLoggedWithItsModesAndFlagsUnderTheStillCapTopic) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1418, 0x10), 0u);
    sAlgoFrameMeta m = World::PlainMeta(9);
    m.tm.syncTag = 0x2000033;
    m.tm.flash = 1;
    m.tm.brM = 6;
    m.tm.PB = 1;
    m.tm.BC = 2;
    m.tm.prevMS = 1;
    m.statsMaster = 1;
    yomble::testing::Clear();
    ASSERT_EQ(w.Frame(0, m, kAlgoFlowStill, camera::fakes::TimeMachineOut::kStill), 0u);
    EXPECT_TRUE(Has("Algo: frame=9,ch=0,mp=0,ms=0,still=1,prevMS=1,statMS=1,syncTag=51,chInSync=0,gdc=0,skipDepth=0\n"))
        << Log();
    EXPECT_TRUE(Has("Algo: frame=9,ch=0,flash=1,1,hrOn=0,brM=6,PB=1,BC=2,SIFR=0,genHue=0,bNightMode=0,bGenPyramid=0\n"))
        << Log();
    // A preview is not logged so, nor is a still with the topic off.
    yomble::testing::Clear();
    ASSERT_EQ(w.Frame(0, 10), 0u);
    EXPECT_FALSE(Has("Algo: frame=")) << Log();
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1418, 0x00), 0u);
    ASSERT_EQ(w.Frame(0, World::PlainMeta(11), kAlgoFlowStill, camera::fakes::TimeMachineOut::kStill), 0u);
    EXPECT_FALSE(Has("Algo: frame=")) << Log();
    w.CompleteAll();
    w.Destroy();
  });
}

// The pair ordered by the master-slave mask (no sync mode in its frames):
// the wide camera's frames marked preview master go to the flow at once and
// each tele frame waits for the next wide frame; a wide frame without the
// mark (one in flight when the mask came) waits for a tele frame, which
// starts although that output waits, so both go; with no tele frame, the
// next wide frame lets it go out of turn and takes its key along, so the
// marked frames after it go at once.
TEST_F(CameraAlgoControl, AnOrderedPairsOutputsGoInTheOrderTheirKeysGive) {
  struct In {
    unsigned long ch;
    uint32_t frame;
    uint8_t marked;  // preview master
  };
  struct Case {
    char const* what;
    std::vector<In> frames;                               // in arrival order
    std::vector<std::pair<unsigned long, uint32_t>> out;  // (channel, frame) to the flow, in order
  } const cases[] = {
      {"the wide frames marked", {{0, 1, 1}, {1, 1, 0}, {0, 2, 1}}, {{0, 1}, {0, 2}, {1, 1}}},
      {"a wide frame unmarked", {{0, 1, 0}, {1, 1, 0}}, {{1, 1}, {0, 1}}},
      {"an unmarked wide frame, then marked ones alone",
       {{0, 1, 0}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}},
       {{0, 1}, {0, 2}, {0, 3}, {0, 4}}},
  };
  h.Run([&cases] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      World w;
      ASSERT_NO_FATAL_FAILURE(w.Make(2, 6));
      w.StartChannel(0);
      w.StartChannel(1);
      EXPECT_EQ(w.algo->MSControlEnable(0x3), 0u);
      for (In const& f : c.frames) {
        sAlgoFrameMeta m = World::PlainMeta(f.frame);
        m.tm.channelId = static_cast<uint8_t>(f.ch);
        m.tm.prevMS = f.marked;
        ASSERT_EQ(w.Frame(f.ch, m), 0u);
      }
      ASSERT_EQ(w.flow->jobs.size(), c.out.size());
      for (size_t k = 0; k < c.out.size(); ++k) {
        EXPECT_EQ(w.flow->jobs[k].ch, c.out[k].first) << k;
        EXPECT_EQ(w.flow->jobs[k].x.frame, c.out[k].second) << k;
      }
      w.CompleteAll();
      w.Destroy();
    }
  });
}

TEST_F(CameraAlgoControl, DualOrderingAlternatesTheGroupsPreviewsAndAPileOfSixStartsWithAWarning) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2, 6));
    w.StartChannel(0);
    w.StartChannel(1);
    w.algo->DualSync().active = 1;
    auto preview = [](uint32_t frame, uint8_t channel) {
      sAlgoFrameMeta m = World::PlainMeta(frame);
      m.tm.syncTag = 1u << 25 | 2u << 24 | frame;  // sync mode 1, a pair
      m.tm.channelId = channel;
      return m;
    };
    ASSERT_EQ(w.Frame(0, preview(1, 0)), 0u);
    ASSERT_EQ(w.Frame(0, preview(2, 0)), 0u);  // channel 0 had the last turn: waits
    ASSERT_EQ(w.flow->jobs.size(), 1u);
    ASSERT_EQ(w.Frame(1, preview(1, 1)), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    EXPECT_EQ(w.flow->jobs[1].ch, 1u);
    EXPECT_EQ(w.algo->DualSync().lastPreview, 1u);
    // Channel 1's frame closes: channel 0's waiting frame has its turn.
    w.Complete(1);
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    EXPECT_EQ(w.flow->jobs[1].ch, 0u);
    EXPECT_EQ(w.flow->jobs[1].x.frame, 2u);
    // Channel 0 again had the last turn: its frames pile up until six wait.
    yomble::testing::Clear();
    for (uint32_t f = 3; f <= 7; ++f) ASSERT_EQ(w.Frame(0, preview(f, 0)), 0u);
    EXPECT_EQ(w.flow->jobs.size(), 2u);
    EXPECT_FALSE(Has("more than 5 frames are accumulated"));
    ASSERT_EQ(w.Frame(0, preview(8, 0)), 0u);
    EXPECT_TRUE(Has("WRN: ")) << Log();
    EXPECT_TRUE(Has("more than 5 frames are accumulated")) << Log();
    ASSERT_EQ(w.flow->jobs.size(), 3u);
    EXPECT_EQ(w.flow->jobs[2].x.frame, 3u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, APreviewMasterSwitchRampsThePairsFaceResultBy17AFrame) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    struct Case {
      uint32_t frame;
      uint8_t prevMS, group;
      uint16_t ramp;
      uint32_t switchFrame;
    } const cases[] = {
        {0, 1, 2, 17, 0},    {1, 1, 2, 34, 0},       {5, 0, 2, 17, 5},  {6, 0, 2, 34, 5},
        {65, 0, 2, 1024, 5}, {66, 0, 0, 1024, 5},    {70, 1, 2, 17, 70},
    };
    for (Case const& c : cases) {
      sAlgoFrameMeta m = World::PlainMeta(c.frame);
      m.tm.prevMS = c.prevMS;
      m.groupByte = c.group;
      ASSERT_EQ(w.Frame(0, m), 0u);
      EXPECT_EQ(w.D(0)->ramp, c.ramp) << c.frame;
      EXPECT_EQ(w.D(0)->switchFrame, c.switchFrame) << c.frame;
      w.CompleteAll();
    }
    ASSERT_EQ(w.algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(w.D(0)->ramp, 1024u);
    EXPECT_EQ(w.D(0)->previewMaster, 1u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, DroppedFramesAreCountedAndAStillWithoutAStillFlowGoesThroughTheVideoFlow) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1, 3, 4, false));
    w.StartChannel(0);
    ASSERT_EQ(w.Frame(0, World::PlainMeta(1), kAlgoFlowStill, camera::fakes::TimeMachineOut::kStill), 0u);
    ASSERT_EQ(w.Frame(0, 2), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    EXPECT_FALSE(w.flow->jobs[0].still);
    EXPECT_EQ(w.flow->jobs[0].x.flowType, kAlgoFlowStill);
    EXPECT_EQ(w.algo->StillOutstanding(), 1u);
    w.Complete(0);
    EXPECT_EQ(w.algo->StillOutstanding(), 0u);
    w.Complete(0, 0x101);  // dropped: no statistics consumed, the request still back
    EXPECT_EQ(w.D(0)->frameDropped, 0x101u);
    EXPECT_EQ(w.algo->Lines("Stat ").size(), 1u);
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    w.Destroy();
  });
}

// The bracketing tuning's count (its first byte) goes back to 0 once the
// frame of the capture's last bracket index is out, not with an earlier
// index nor with the steps before a frame's last; a count of 0 stays; a stop
// ends the count.
TEST_F(CameraAlgoControl, TheLastBracketsFrameEndsTheBracketCount) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    uint8_t tuning[kAlgoBracketingTuningSize] = {};
    auto count = [&] {
      uint8_t back[kAlgoBracketingTuningSize] = {};
      EXPECT_EQ(w.algo->BracketingTuningGet(0, back, sizeof back), 0u);
      EXPECT_EQ(std::memcmp(back + 1, tuning + 1, sizeof back - 1), 0);
      return back[0];
    };
    struct {
      uint8_t count, index, after;
    } const cases[] = {{3, 0, 3}, {3, 1, 3}, {3, 2, 0}, {1, 0, 0}, {3, 3, 3}, {0, 255, 0}};
    uint32_t frame = 1;
    for (auto const& c : cases) {
      for (unsigned i = 0; i < sizeof tuning; ++i) tuning[i] = static_cast<uint8_t>(i * 7 + 1);
      tuning[0] = c.count;
      ASSERT_EQ(w.algo->BracketingTuningSet(0, tuning, sizeof tuning), 0u);
      sAlgoFrameMeta m = World::PlainMeta(frame++);
      m.tm.bracketNumber = c.index;
      ASSERT_EQ(w.Frame(0, m), 0u);
      EXPECT_EQ(count(), c.after) << int(c.count) << " " << int(c.index);
      w.CompleteAll();
    }
    // A host-stepped pyramid frame of the last index: its first step
    // leaves the count.
    tuning[0] = 2;
    ASSERT_EQ(w.algo->BracketingTuningSet(0, tuning, sizeof tuning), 0u);
    w.algo->pyramidStep = true;
    w.D(0)->bes.auxPyrEnable = 1;
    w.D(0)->hostSteps = 1;
    sAlgoFrameMeta m = World::PlainMeta(frame++);
    m.tm.prevMS = 1;
    m.pyramid = 2;
    m.tm.bracketNumber = 1;
    ASSERT_EQ(w.Frame(0, m), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 1u);
    EXPECT_EQ(w.D(0)->ms.going, 1u);
    EXPECT_EQ(count(), 2u);
    w.CompleteAll();
    // A stop ends the capture the count still names; the rest of the
    // tuning stays as the host gave it.
    ASSERT_EQ(w.algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(count(), 0u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, AMultiStepPyramidFrameRunsSteps1And2AndHostSteppingStopsAfterEachStep) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    w.algo->pyramidStep = true;
    w.D(0)->bes.auxPyrEnable = 1;
    sAlgoFrameMeta m = World::PlainMeta(4);
    m.tm.prevMS = 1;
    m.pyramid = 2;
    ASSERT_EQ(w.Frame(0, m), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    EXPECT_EQ(w.flow->jobs[0].x.pass >> 4, 1u);
    EXPECT_EQ(w.flow->jobs[1].x.pass >> 4, 2u);
    EXPECT_EQ(w.flow->jobs[0].x.flags & 16, 0u);
    EXPECT_EQ(w.flow->jobs[1].x.flags & 16, 16u);  // the final image
    EXPECT_EQ(w.algo->Lines("Step").size(), 2u);
    EXPECT_EQ(w.D(0)->ms.going, 0u);
    w.CompleteAll();
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    // Stepped by the host with no automatic steps left: one step, then the
    // channel waits.
    w.D(0)->hostSteps = 1;
    m.tm.frame = 5;
    ASSERT_EQ(w.Frame(0, m), 0u);
    EXPECT_EQ(w.flow->jobs.size(), 1u);
    EXPECT_EQ(w.State(0), ChIdle);
    EXPECT_EQ(w.D(0)->ms.going, 1u);
    EXPECT_EQ(w.D(0)->ms.stepId, 2u);
    w.CompleteAll();
    ASSERT_EQ(w.algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(w.tm->Outstanding(), 0u);
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    w.Destroy();
  });
}

// A frame makes the pyramid when the channel's auxiliary-scaler pyramid is
// on (command 95) and the decimation service's slot 23 runs it for the
// preview master, which a channel in no camera group is of its own
// preview: not with the pyramid off, nor without the service (nothing is
// asked), nor when slot 23 skips the frame, nor for a still.
TEST_F(CameraAlgoControl, APreviewFrameMakesThePyramidWhenItsChannelHasItOnAndSlot23RunsIt) {
  h.Run([] {
    struct Case {
      char const* what;
      bool on, service, skip;
      uint8_t flowType;
      uint8_t made;
    } const cases[] = {
        {"on, slot 23 runs", true, true, false, kAlgoFlowPreview, 1},
        {"pyramid off", false, true, false, kAlgoFlowPreview, 0},
        {"no decimation service", true, false, false, kAlgoFlowPreview, 0},
        {"slot 23 skips the frame", true, true, true, kAlgoFlowPreview, 0},
        {"a still", true, true, false, kAlgoFlowStill, 0},
    };
    for (Case const& c : cases) {
      World w;
      ASSERT_NO_FATAL_FAILURE(w.Make(1));
      w.StartChannel(0);
      CPipelineDecimationService* decimation = c.service ? new CPipelineDecimationService(7, 26) : nullptr;
      if (decimation && c.skip) {
        int slot = -1, pipeline = 0;
        ASSERT_EQ(decimation->AddOrModifyOneConfig(23, 0, 0, 1, slot, pipeline), 0) << c.what;
      }
      w.D(0)->bes.auxPyrEnable = c.on ? 1 : 0;
      w.D(0)->genPyramid = 7;
      ASSERT_EQ(w.Frame(0, World::PlainMeta(4), c.flowType), 0u) << c.what;
      EXPECT_EQ(w.D(0)->genPyramid, c.made) << c.what;
      w.CompleteAll();
      w.Destroy();
      delete decimation;
      CPipelineDecimationService::instance = nullptr;
    }
  });
}

// The per-frame set-up asks the decimation service whether statistics
// slots 5, 7, 6 and 20 run on each frame after frame 0 and slot 11 (with its
// slave copy) on preview-master frames, only with the tuning service there;
// a group member that is not the statistics master never runs slot 7; the
// summary is whether any of the first four runs. Slots configured here never
// run; the slave copy has no configuration and runs whenever it is asked.
TEST_F(CameraAlgoControl, TheDecimationServiceDecidesWhichStatisticsSlotsRunOnAFrame) {
  h.Run([] {
    struct Case {
      char const* what;
      bool tuning;
      std::vector<uint32_t> skipped;
      uint32_t frame;
      uint8_t groupByte, prevMS, statsMaster;
      uint8_t run[6];  // slots 5, 7, 6, 20, 11, the slave copy of 11
      uint8_t summary;
    } const cases[] = {
        {"no tuning service", false, {5, 7, 6, 20, 11}, 4, 0, 0, 0, {1, 1, 1, 1, 1, 0}, 1},
        {"all skipped", true, {5, 7, 6, 20, 11}, 4, 0, 0, 0, {0, 0, 0, 0, 0, 1}, 0},
        {"frame 0", true, {5, 7, 6, 20, 11}, 0, 0, 0, 0, {1, 1, 1, 1, 0, 1}, 1},
        {"slot 5 runs", true, {7, 6, 20}, 4, 0, 0, 0, {1, 0, 0, 0, 1, 1}, 1},
        {"slot 7 runs", true, {5, 6, 20}, 4, 0, 0, 0, {0, 1, 0, 0, 1, 1}, 1},
        {"slot 6 runs", true, {5, 7, 20}, 4, 0, 0, 0, {0, 0, 1, 0, 1, 1}, 1},
        {"slot 20 runs", true, {5, 7, 6}, 4, 0, 0, 0, {0, 0, 0, 1, 1, 1}, 1},
        {"member, both masters", true, {11}, 4, 2, 1, 1, {1, 1, 1, 1, 0, 1}, 1},
        {"member, not statistics master", true, {}, 4, 2, 1, 0, {1, 0, 1, 1, 1, 1}, 1},
        {"member, not preview master", true, {11}, 4, 2, 0, 1, {1, 1, 1, 1, 1, 0}, 1},
    };
    for (Case const& c : cases) {
      World w;
      ASSERT_NO_FATAL_FAILURE(w.Make(1));
      w.StartChannel(0);
      auto* decimation = new CPipelineDecimationService(7, 26);
      CTuningParamService* tuning = c.tuning ? new CTuningParamService : nullptr;
      for (uint32_t id : c.skipped) {
        int slot = -1, pipeline = 0;
        ASSERT_EQ(decimation->AddOrModifyOneConfig(id, 0, 0, 1, slot, pipeline), 0) << c.what;
      }
      sAlgoFrameMeta m = World::PlainMeta(c.frame);
      m.groupByte = c.groupByte;
      m.tm.prevMS = c.prevMS;
      m.statsMaster = c.statsMaster;
      ASSERT_EQ(w.Frame(0, m), 0u) << c.what;
      ASSERT_EQ(w.flow->jobs.size(), 1u) << c.what;
      for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(w.D(0)->decimRun[i], c.run[i]) << c.what << " " << i;
      EXPECT_EQ(w.D(0)->decimSummary, c.summary) << c.what;
      w.CompleteAll();
      w.Destroy();
      delete tuning;
      delete decimation;
      CPipelineDecimationService::instance = nullptr;
    }
  });
}

TEST_F(CameraAlgoControl, TriggeredFramesWaitForTheTriggerAndAFullQueueDropsTheFrame) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1, 3));
    w.StartChannel(0);
    sAlgoFrameMeta m = World::PlainMeta(1);
    m.triggered = 1;
    ASSERT_EQ(w.Frame(0, m), 0u);
    CBuffer* first = w.tm->LastMeta();
    for (m.tm.frame = 2; m.tm.frame <= 3; ++m.tm.frame) ASSERT_EQ(w.Frame(0, m), 0u);
    EXPECT_EQ(w.flow->jobs.size(), 0u);
    yomble::testing::Clear();
    ASSERT_EQ(w.Frame(0, m), 0u);
    EXPECT_TRUE(Has("Input queue full,ch=0,frame=4,still=0")) << Log();
    EXPECT_EQ(w.D(0)->inQueue->Count(), 3u);
    // The trigger marks the first frame's metadata: it starts.
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 1;
    msg.ref.buffers[0] = first;
    ASSERT_EQ(w.Side(0, pins::kTrigger)->Post(&msg, 0), 0u);
    // A triggered capture runs as multi-step mode 4: two steps.
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    for (auto const& j : w.flow->jobs) EXPECT_EQ(j.x.frame, 1u);
    EXPECT_EQ(w.flow->jobs[1].x.pass >> 4, 1u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, TriggeredFramesStartOnceAFourthIsQueued) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1, 4));
    w.StartChannel(0);
    sAlgoFrameMeta m = World::PlainMeta(1);
    m.triggered = 1;
    for (; m.tm.frame <= 3; ++m.tm.frame) ASSERT_EQ(w.Frame(0, m), 0u);
    EXPECT_EQ(w.flow->jobs.size(), 0u);
    ASSERT_EQ(w.Frame(0, m), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    for (auto const& j : w.flow->jobs) EXPECT_EQ(j.x.frame, 1u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, HighResolutionWithoutTheSIFRConfigurationIsTurnedOff) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    sAlgoFrameMeta m = World::PlainMeta(1);
    m.tm.hrOn = 1;
    ASSERT_EQ(w.Frame(0, m, 0, camera::fakes::TimeMachineOut::kHR), 0u);
    EXPECT_TRUE(Has("ch 0 HR cannot be on for non SIFR config!!")) << Log();
    ASSERT_EQ(w.flow->jobs.size(), 1u);
    EXPECT_EQ(w.flow->jobs[0].buffers[4], nullptr);
    // With the configuration and both buffers it stays on: the frame runs as
    // multi-step mode 2 and both buffers go with it.
    m.tm.frame = 2;
    m.tm.sifrEnabled = 1;
    ASSERT_EQ(w.Frame(0, m, 0, camera::fakes::TimeMachineOut::kHR), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 3u);
    EXPECT_NE(w.flow->jobs[1].buffers[4], nullptr);
    EXPECT_NE(w.flow->jobs[1].buffers[5], nullptr);
    EXPECT_EQ(w.flow->jobs[2].x.flags & 16, 16u);
    w.CompleteAll();
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, AHandOffTheFlowPipeRefusesGivesTheRequestBackAndFreesTheEntry) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    CObject consumer("Stuck", nullptr);
    CPipe stuck("Stuck", nullptr, 1);
    stuck.AttachFilter(&consumer);
    ASSERT_EQ(w.algo->BindOutput(0, 0, pins::kOutFlow, &stuck), 0u);
    w.StartChannel(0);
    ASSERT_EQ(w.Frame(0, 1), 0u);
    yomble::testing::Clear();
    ASSERT_EQ(w.Frame(0, 2), 0u);
    EXPECT_TRUE(Has("AlgoCtrl CAlgoControl to CFLow pipe full")) << Log();
    EXPECT_EQ(w.D(0)->handoffDropped, 1u);
    EXPECT_EQ(w.D(0)->sentQueue->Count(), 1u);
    EXPECT_EQ(w.algo->RequestsFree(), 3u);
    ASSERT_EQ(w.algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    yombleMsg msg;
    while (stuck.Pend(&msg, 0) == 0)
      for (unsigned long k = 0; k < msg.ref.count; ++k)
        if (msg.ref.buffers[k]) msg.ref.buffers[k]->Release(false, false);
    EXPECT_EQ(w.tm->Outstanding(), 0u);
    ASSERT_EQ(w.algo->BindOutput(0, 0, pins::kOutFlow, nullptr), 0u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, AStillTheStillFlowsPipeRefusesIsNoLongerOutstandingAndItsBuffersGoHome) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    CObject consumer("Stuck", nullptr);
    CPipe stuck("Stuck", nullptr, 1);
    stuck.AttachFilter(&consumer);
    ASSERT_EQ(w.algo->BindOutput(0, 0, pins::kOutFlowStill, &stuck), 0u);
    w.StartChannel(0);
    ASSERT_EQ(w.Frame(0, World::PlainMeta(1), kAlgoFlowStill, camera::fakes::TimeMachineOut::kStill), 0u);
    EXPECT_EQ(w.algo->StillOutstanding(), 1u);
    yomble::testing::Clear();
    ASSERT_EQ(w.Frame(0, World::PlainMeta(2), kAlgoFlowStill, camera::fakes::TimeMachineOut::kStill), 0u);
    EXPECT_TRUE(Has("AlgoCtrl CAlgoControl to CFLow pipe full")) << Log();
    EXPECT_EQ(w.algo->StillOutstanding(), 1u);  // only the first still is out
    EXPECT_EQ(w.algo->RequestsFree(), 3u);
    ASSERT_EQ(w.algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(w.algo->StillOutstanding(), 0u);  // the stopped channel's stills will not come back
    yombleMsg msg;
    while (stuck.Pend(&msg, 0) == 0)
      for (unsigned long k = 0; k < msg.ref.count; ++k)
        if (msg.ref.buffers[k]) msg.ref.buffers[k]->Release(false, false);
    EXPECT_EQ(w.tm->Outstanding(), 0u);
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    ASSERT_EQ(w.algo->BindOutput(0, 0, pins::kOutFlowStill, nullptr), 0u);
    w.Destroy();
  });
}

// The stream-change wait, run from a sender task.
TEST_F(CameraAlgoControl, TheStreamChangeWaitReturnsAtOnceWhenTheFlowHasAppliedTheChangeOrAtTheStop) {
  h.Run([] {
    gDone = false;
    gW = new World;
    ASSERT_NO_FATAL_FAILURE(gW->Make(1));
    gW->StartChannel(0);
    EXPECT_EQ(gW->algo->WaitOutputStreamChangeReady(0), 0u);
    gW->link[0].pending = true;
    auto waiter = [] {
      gResult = gW->algo->WaitOutputStreamChangeReady(0);
      gDone = true;
      CTaskPool::instance->Terminate(0);
    };
    Sender(waiter);
    EXPECT_FALSE(gDone);
    gW->algo->OutputStreamChangeApplied();  // still pending: nothing
    EXPECT_FALSE(gDone);
    gW->link[0].pending = false;
    gW->algo->OutputStreamChangeApplied();
    EXPECT_TRUE(gDone);
    EXPECT_EQ(gResult, 0u);
    // A change the flow never applies: the channel's stop answers the wait.
    gDone = false;
    gW->link[0].pending = true;
    Sender(waiter);
    EXPECT_FALSE(gDone);
    ASSERT_EQ(gW->algo->ChannelStop(0, -1), 0u);
    EXPECT_TRUE(gDone);
    EXPECT_EQ(gW->State(0), ChStopped);
    gW->Destroy();
    delete gW;
  });
}

TEST_F(CameraAlgoControl, CommandsOutsideTheirRangesAreRefusedAndChangeNothing) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    size_t const logLines = w.algo->log.size();
    struct Case {
      char const* what;
      uint32_t id;
      uint64_t channel;
      uint32_t length;
      uint8_t unit;
      char const* text;
    } const cases[] = {
        {"id past the table", 218, 0, 24, 0, "unexpted command=218"},
        {"id all ones", 0xFFFFFFFF, 0, 24, 0, "unexpted command=-1"},
        {"id not served here", 178, 0, 24, 0, "command=178 is not served"},
        {"init of channel 5", kAlgoCmdDownstreamInit, 5, 40, 0, "command=0: ch=5 out of range"},
        {"init block too short", kAlgoCmdDownstreamInit, 0, 16, 0, "command=0: argument block of 16 bytes, 40 needed"},
        {"component on channel 9", kAlgoCmdComponentEnable, 9, 24, 0, "command=3: ch=9 out of range"},
        {"region block too short", kAlgoCmdComponentRegionSet, 0, 24, 0, "command=4: argument block of 24 bytes"},
        {"region of id 5 too short", kAlgoCmdComponentRegionSet2, 0, 8, 0, "command=5: argument block of 8 bytes"},
        {"statistics set 3", kAlgoCmdStatEnable, 0, 24, 3, "ch=0: statistics set 3 out of range"},
        {"statistics on channel 1", kAlgoCmdStatEnable, 1, 24, 0, "command=172: ch=1 out of range"},
        {"go on channel 7", kAlgoCmdReProcessingGo, 7, 16, 0, "command=177: ch=7 out of range"},
        {"go without a channel", kAlgoCmdReProcessingGo, 0, 4, 0, "command=177: argument block of 4 bytes"},
        {"face suspend too short", kAlgoCmdFDSuspend, 0, 16, 0, "command=184: argument block of 16 bytes"},
        {"stream wait on channel 1", kAlgoCmdWaitOutputStreamChangeReady, 1, 16, 0, "command=204: ch=1 out of range"},
        {"reset of channel 99", kAlgoCmdReset, 99, 16, 0, "command=216: ch=99 out of range"},
    };
    for (Case const& c : cases) {
      uint8_t block[64] = {};
      std::memcpy(block, &c.channel, 8);
      block[16] = c.unit;
      block[17] = 1;
      yomble::testing::Clear();
      EXPECT_EQ(w.algo->Post(c.id, block, c.length), kAlgoControlRefused) << c.what;
      EXPECT_TRUE(Has("ALGO ERR: ")) << c.what << ": " << Log();
      EXPECT_TRUE(Has(c.text)) << c.what << ": " << Log();
    }
    EXPECT_EQ(w.algo->log.size(), logLines);  // no generation operation ran
    for (unsigned s = 0; s < 3; ++s) EXPECT_EQ(w.D(0)->stat[s].statEnable, 0u);
    EXPECT_EQ(w.algo->FDSuspended(), 0u);
    EXPECT_EQ(w.State(0), ChIdle);
    // Blocks beyond the record are not posted at all.
    uint8_t big[200] = {};
    EXPECT_EQ(w.algo->Post(kAlgoCmdReset, big, sizeof big), 0xFFFFFFFFu);
    // The ids that do nothing, and the served ones with good blocks.
    yomble::testing::Clear();
    for (uint32_t id : {kAlgoCmdOutputConfig, kAlgoCmdRNFBinningModeSet, kAlgoCmdAEPixelThresholdSet,
                        kAlgoCmdAFPixelThresholdSet}) {
      uint8_t block[24] = {};
      EXPECT_EQ(w.algo->Post(id, block, sizeof block), 0u) << id;
    }
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(w.algo->log.size(), logLines);
    EXPECT_EQ(w.algo->StatEnable(0, 1, true), 0u);
    EXPECT_EQ(w.D(0)->stat[1].statEnable, 1u);
    EXPECT_EQ(w.algo->FDSuspend(true), 0u);
    EXPECT_EQ(w.algo->FDSuspended(), 1u);
    EXPECT_EQ(w.algo->ComponentEnable(0, 3, true, false), 0u);
    sBTRect const r{1, 2, 30, 40};
    EXPECT_EQ(w.algo->ComponentRegionSet(0, 7, &r, true), 0u);
    EXPECT_EQ(w.algo->ComponentRegionSet(0, 7, nullptr, true), kAlgoControlRefused);
    EXPECT_EQ(w.algo->Lines("EnableComponent"), std::vector<std::string>{"EnableComponent ch=0 c=3 on=1"});
    EXPECT_EQ(w.algo->Lines("SetComponentRegion"), std::vector<std::string>{"SetComponentRegion ch=0 c=7 1,2,30,40"});
    // A second initialisation keeps the drivers of the first; each reports
    // the drivers' trace point to the host.
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    camera::fakes::Recorder::Instance().Reset();
    EXPECT_EQ(w.algo->DownstreamInit(0, &w.link[0], nullptr, nullptr), 0u);
    CRPCClient::instance = nullptr;
    ASSERT_EQ(camera::fakes::Recorder::Instance().Count("TracePost2Host"), 1u);
    EXPECT_EQ(camera::fakes::Recorder::Instance().Calls()[0].rfind("TracePost2Host(8, 8, 271, ", 0), 0u)
        << camera::fakes::Recorder::Instance().Calls()[0];
    EXPECT_EQ(w.algo->Lines("CreateHWDriver").size(), 1u);
    EXPECT_EQ(w.algo->Lines("ProcessingPipeInit").size(), 2u);
    // Reset gives the channel its defaults.
    w.D(0)->ackFrame = 3;
    EXPECT_EQ(w.algo->Reset(0), 0u);
    EXPECT_EQ(w.D(0)->ackFrame, 0xFFFFFFFFu);
    w.Destroy();
  });
}

// The debug dump: the filter's queues, then per channel its state
// machine, counters, queue sizes, multi-pass and multi-step records and the
// settings of its blocks, each line filled from the channel's fields.
TEST_F(CameraAlgoControl, TheDumpPrintsEachChannelsCountersRecordsAndSettings) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    w.StartChannel(0);
    ASSERT_EQ(w.Frame(0, 1), 0u);
    w.D(1)->bes.outW[1] = 1920, w.D(1)->bes.outH[1] = 1080, w.D(1)->bes.outEnable[1] = 1;
    w.D(1)->bes.gdcStrength[0] = 0.25f;
    w.D(1)->knobs.rnfStrength[1] = 7;
    yomble::testing::Clear();
    static_cast<CObject*>(w.algo)->Info(CLogger::Print);
    std::string const log = Log();
    for (char const* line : {
             "Vnom=0, stillInQ=0,outGoingQ=0,0\n",
             "  CH 0\n",
             "  bufRecvd=1, stillReq=0, frameDropped=0, orderSync=0\n",
             "  QueueSize:IN=0,STILL=0,SENT=1\n",
             "  mpMode=0,frame=-1,passId=0,dataExp=0,dataAct=0,going=0\n",
             "  msMode=0,frame=-1,stepId=0,going=0\n",
             "  CH 1\n",
             "  bufRecvd=0, stillReq=0, frameDropped=0, orderSync=0\n",
             "  BES[1]:outW=1920,outH=1080,outFormat=4,En=1,AuxPYR=0,0,tileGDC=0,0,0,0,bVIOReplay=0\n",
             "  GDCStrength=0.25, -1.00\n",
             "  MBNR(still):mbnrMode=0, chEn=1, lumaStrength[0]=128, rnfStrength=7\n",
         })
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("OutVisPipe0"), std::string::npos) << log;
    w.CompleteAll();
    w.Destroy();
  });
}

// Each side input of port 1 by the pin the flow graph binds it to: the
// records are kept or copied where their consumers read them.
TEST_F(CameraAlgoControl, SideInputsArriveOnTheirPinsAndAreKeptOrCopied) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    // Keypoints: a word, 50 16-bit values and 4 bytes, each widened.
    uint8_t key[108] = {};
    uint32_t const word = 0x00017777;
    std::memcpy(key, &word, 4);
    for (unsigned i = 0; i < 50; ++i) {
      uint16_t const v = static_cast<uint16_t>(1000 + i);
      std::memcpy(key + 4 + 2 * i, &v, 2);
    }
    key[104] = 0xF1, key[105] = 2, key[106] = 3, key[107] = 4;
    w.SideRecord(0, 12, key, sizeof key);
    EXPECT_EQ(w.D(0)->keypoint[0], 0x7777u);
    EXPECT_EQ(w.D(0)->keypoint[1], 1000u);
    EXPECT_EQ(w.D(0)->keypoint[50], 1049u);
    EXPECT_EQ(w.D(0)->keypoint[51], 0xF1u);
    EXPECT_EQ(w.D(0)->keypoint[54], 4u);
    // The 544-byte parameter record is copied.
    uint8_t param[544] = {};
    param[0] = 0x5A, param[543] = 0xA5;
    w.SideRecord(0, 8, param, sizeof param);
    EXPECT_EQ(w.D(0)->paramValid, 1u);
    EXPECT_EQ(w.D(0)->param[543], 0xA5u);
    EXPECT_EQ(w.records->BufferInPoolGet(), 16);
    // The second auxiliary buffer and the defect-pixel settings are held,
    // the newest of each.
    uint8_t record[16] = {1};
    w.SideRecord(0, 9, record, sizeof record);
    EXPECT_NE(w.D(0)->heldAux2, nullptr);
    w.SideRecord(0, 2, record, sizeof record);
    EXPECT_NE(w.D(0)->heldDPC, nullptr);
    EXPECT_EQ(w.records->BufferInPoolGet(), 14);
    w.SideRecord(0, 9, record, sizeof record);
    w.SideRecord(0, 2, record, sizeof record);
    EXPECT_EQ(w.records->BufferInPoolGet(), 14);
    // The white-balance metadata (912 bytes) is saved whole.
    uint8_t awb[912] = {};
    awb[911] = 0x3C;
    w.SideRecord(0, 1, awb, sizeof awb);
    EXPECT_EQ(w.D(0)->savedAWB[911], 0x3Cu);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControl, MalformedInputsAreReleasedWithAReportAndTheChannelGoesOn) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    ASSERT_EQ(w.Frame(0, 1), 0u);
    struct Case {
      char const* what;
      unsigned long pin;  // port 1; 100 + n: port 0 pin n
      bool buffer;
      uint32_t extraLength;
      char const* text;
    } const cases[] = {
        {"frame of one buffer", pins::kFrame, true, 40, "ch=0: malformed frame (1 buffers, 40 bytes"},
        {"frame without its extra", pins::kFrame, true, 8, "ch=0: malformed frame (1 buffers, 8 bytes"},
        {"LTM without a record", pins::kLTM, false, 0, "ch=0: LTM message without its record"},
        {"white balance without a record", pins::kAWBMeta, false, 0, "ch=0: white-balance message"},
        {"tone curve without its extra", pins::kToneCurve, true, 4, "ch=0: tone curve with 4 bytes"},
        {"parameters without a record", pins::kParam, false, 0, "ch=0: parameter message without"},
        {"trigger without metadata", pins::kTrigger, false, 0, "ch=0: trigger without the frame's"},
        // The store's records (4,096 bytes) are shorter than a frame's whole
        // metadata record: not read, not marked.
        {"trigger on a buffer shorter than the record", pins::kTrigger, true, 0,
         "ch=0: trigger without the frame's"},
        {"algorithm data without extra", 100 + pins::kVFlowAlgData, true, 8,
         "ch=0: algorithm data with 8 bytes"},
        {"algorithm data of no frame", 100 + pins::kVFlowAlgData, false, 36,
         "ch=0: algorithm data of request 77 match no frame"},
        {"a pin of port 1 that takes nothing (4)", 4, true, 0, ""},
        {"a pin of port 1 that takes nothing (5)", 5, true, 0, ""},
        {"a pin of port 1 that takes nothing (10)", 10, true, 0, ""},
        {"a face result (not taken by this filter)", pins::kFD, true, 0, ""},
    };
    for (Case const& c : cases) {
      yomble::testing::Clear();
      uint8_t extra[40] = {};
      sAlgoStatReturn unknown{0, 1, 77, 0, 0, 0, 0, 0, 0, 0, 0};
      std::memcpy(extra, &unknown, sizeof unknown);
      if (c.pin >= 100) {
        w.Stats(0, false, extra, c.extraLength);
      } else {
        uint8_t record[16] = {};
        w.SideRecord(0, c.pin, c.buffer ? record : nullptr, sizeof record, extra, c.extraLength);
      }
      if (*c.text) {
        EXPECT_TRUE(Has("ALGO ERR: ")) << c.what << ": " << Log();
        EXPECT_TRUE(Has(c.text)) << c.what << ": " << Log();
      }
      EXPECT_EQ(w.records->BufferInPoolGet(), 16) << c.what;  // released, not kept
    }
    // The malformed frames above came through the side-pipe helper, bound to
    // the frame pin in place of the history's pipe.
    yombleMsg data{};
    data.header = yombleMsg::Header(eYombleMsgData, 0, 3);
    yomble::testing::Clear();
    ASSERT_EQ(w.Side(0, pins::kFOD)->Post(&data, 0), 0u);
    EXPECT_TRUE(Has("object-detection data of 3 bytes dropped")) << Log();
    EXPECT_EQ(w.records->BufferInPoolGet(), 16);
    EXPECT_EQ(w.algo->doubleReturns, 0u);
    // The frame in flight closes as usual.
    ASSERT_EQ(w.flow->jobs.size(), 1u);
    w.Complete(0);
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    w.Destroy();
  });
}

}  // namespace
