#include "videoencoder/flow_core.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "flow_harness.h"
#include "soc/bus.h"
#include "recording_device.h"

namespace {

using namespace flowtest;
using yomble::testing::Snapshot;

class FlowCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  bool Logged(const std::string& text) const { return Snapshot().find(text) != std::string::npos; }
  // Configures and initialises client `id` and forgets what that sent.
  void Ready(uint32_t id = 7, uint32_t rc = 0, uint8_t lowRes = 1) {
    h.Config(id);
    h.Init(id, rc, lowRes);
    h.notes.clear();
    h.log.clear();
  }
  Harness h;
};

TEST_F(FlowCoreTest, ConfigAcksThenCompletesAndCreatesTheSharedObjectsOnce) {
  EXPECT_EQ(h.Config(7), 0);
  EXPECT_EQ(h.log,
            "ack 1 tag 107 size 64\ncontroller create\nmcpu init 1\nnote 0xe01 client 7 tag 107 error 0xee0000\nreset\n");
  EXPECT_EQ(h.lastReply, 0u);
  EXPECT_EQ(h.cadences[0], 3u);
  EXPECT_EQ(h.cadences[1], 4u);
  EXPECT_EQ(h.controllerPriority, 25);
  // A second configuration of the same client, and one of another client:
  // the interrupt manager and micro-controller controller are not made again.
  h.log.clear();
  EXPECT_EQ(h.Config(7), 0);
  EXPECT_TRUE(Logged("Warning : Client 7 already exists\n"));
  EXPECT_EQ(h.Config(8, kCodecHevc), 0);
  EXPECT_EQ(h.isrCreated, 1);
  EXPECT_EQ(h.mcpuCreated, 1);
  EXPECT_EQ(h.NotesOf(kDoneConfig).size(), 3u);
  for (const Note& n : h.NotesOf(kDoneConfig)) EXPECT_EQ(n.error, kOk);
  EXPECT_NE(h.log.find("mcpu init 0\n"), std::string::npos);
}

TEST_F(FlowCoreTest, ConfigOfAnUnknownCodecIsNotQueued) {
  EXPECT_EQ(h.Config(7, 2), -1);
  ASSERT_EQ(h.notes.size(), 1u);
  EXPECT_EQ(h.notes[0].code, kDoneConfig);
  EXPECT_EQ(h.notes[0].error, kNotQueued);
  EXPECT_TRUE(Logged("Failed to enqueue DAVEV_CMD_CONFIG\n"));
}

TEST_F(FlowCoreTest, StartCreatesTheClientOnce) {
  EXPECT_EQ(h.Simple(kCmdStart, 7, 5), 0);
  EXPECT_EQ(h.Simple(kCmdStart, 7, 6), 0);
  EXPECT_EQ(h.Simple(kCmdStart, 8, 9), 0);
  ASSERT_EQ(h.notes.size(), 3u);
  for (const Note& n : h.notes) EXPECT_EQ(n.code, kDoneStart);
  EXPECT_EQ(h.core->queue().ClientCount(), 2u);
}

// Every slot the host posts is answered, except power down, and the
// acknowledgement is the record itself, so the host matches it by address.
TEST_F(FlowCoreTest, EverySlotButPowerDownIsAcknowledgedWithTheRecord) {
  Ready();
  struct Case {
    uint32_t id;
    bool acked;
    uint32_t completion;
  } cases[] = {
      {0, true, 0},
      {kCmdConfig, true, kDoneConfig},
      {kCmdStart, true, kDoneStart},
      {kCmdTrace, true, 0},
      {kCmdAvcInit, true, kDoneInit},
      {kCmdFlush, true, kDoneFlush},
      {kCmdComplete, true, kDoneComplete},
      {kCmdStop, true, kDoneStop},
      {kCmdAvcEncode, true, kDoneFrame},  // the client is gone
      {12, true, 0},
      {0xFFFF, true, 0},
      {kCmdPowerDown, false, 0},
  };
  for (const Case& c : cases) {
    h.acks.clear();
    h.notes.clear();
    h.log.clear();
    uint8_t* r = h.Record(c.id, c.id == kCmdConfig || c.id == kCmdStart ? 9 : 7, 40 + c.id);
    h.Send(r);
    SCOPED_TRACE(c.id);
    EXPECT_EQ(h.acks.size(), c.acked ? 1u : 0u);
    if (c.acked) {
      EXPECT_EQ(h.acks[0], r);
      EXPECT_EQ(Get16(r, kOffStatus), 0);
    }
    if (c.completion) {
      ASSERT_FALSE(h.notes.empty());
      EXPECT_EQ(h.notes[0].code, c.completion);
      EXPECT_EQ(h.notes[0].tag, 40 + c.id);
    }
    if (c.id == 0 || c.id >= 12 || c.id == kCmdTrace) {
      EXPECT_TRUE(h.notes.empty());
    }
    EXPECT_EQ(h.log.find("shutdown") != std::string::npos, c.id == kCmdPowerDown);
  }
}

TEST_F(FlowCoreTest, CommandsOfAnUnregisteredClientCompleteWithTheirOwnCode) {
  Ready();
  struct Case {
    uint32_t id, code;
    int result;
  } cases[] = {
      {kCmdAvcInit, kDoneInit, -1},     {kCmdHevcInit, kDoneInit, -1},   {kCmdAvcEncode, kDoneFrame, 1},
      {kCmdHevcEncode, kDoneFrame, 1},  {kCmdFlush, kDoneFlush, 1},      {kCmdStop, kDoneStop, 1},
      {kCmdComplete, kDoneComplete, 1},
  };
  for (const Case& c : cases) {
    h.notes.clear();
    SCOPED_TRACE(c.id);
    uint8_t* r = h.Record(c.id, 55, 60 + c.id);
    if (c.id == kCmdComplete) {
      Put32(r, kCompleteFrame, 3);
      Put32(r, kCompleteQueue, 1);
    }
    EXPECT_EQ(h.Send(r), c.result);
    ASSERT_EQ(h.notes.size(), 1u);
    EXPECT_EQ(h.notes[0].code, c.code);
    EXPECT_EQ(h.notes[0].client, 55u);
    EXPECT_EQ(h.notes[0].tag, 60 + c.id);
    EXPECT_EQ(h.notes[0].error, kNotRegistered);
    if (c.id == kCmdComplete) {
      EXPECT_EQ(h.notes[0].length, kNoteCompleteSize);
      EXPECT_EQ(h.notes[0].frame, 3u);
      EXPECT_EQ(h.notes[0].queue, 1u);
    }
  }
  EXPECT_EQ(h.core->FramesInFlight(), 0u);
}

// A record shorter than its command's fields is answered with a bad
// parameter and nothing of it is used.
TEST_F(FlowCoreTest, ShortRecordsAreRefusedWithBadParameter) {
  Ready();
  const uint32_t ids[] = {kCmdConfig, kCmdAvcInit, kCmdHevcInit, kCmdAvcEncode, kCmdHevcEncode, kCmdFlush, kCmdComplete};
  for (uint32_t id : ids) {
    SCOPED_TRACE(id);
    h.notes.clear();
    h.acks.clear();
    uint8_t* r = h.Record(id, 7, 70 + id);
    EXPECT_EQ(h.Send(r, MinimumRecordSize(id) - 1), -1);
    EXPECT_EQ(h.acks.size(), 1u);
    ASSERT_EQ(h.notes.size(), 1u);
    EXPECT_EQ(h.notes[0].code, CompletionOf(id));
    EXPECT_EQ(h.notes[0].error, kBadParameter);
  }
  EXPECT_EQ(h.core->queue().Pending(7, 0), 0u);
  EXPECT_EQ(h.core->PoolFree(0), 5u);
  // Shorter than a header: answered, nothing posted.
  h.notes.clear();
  h.acks.clear();
  for (uint32_t size : {1u, 7u, 23u}) EXPECT_EQ(h.Send(h.Record(kCmdStop, 7, 1), size), -1);
  EXPECT_EQ(h.acks.size(), 3u);
  EXPECT_TRUE(h.notes.empty());
  EXPECT_EQ(h.core->queue().ClientCount(), 1u);
}

TEST_F(FlowCoreTest, InitCompletesWhenDequeuedWithTheControllersStatus) {
  h.Config(7);
  h.log.clear();
  h.notes.clear();
  h.controllers[0]->initStatus = kBadParameter;
  h.Init(7, 2);
  EXPECT_EQ(h.log, "ack 4 tag 207 size 64\ninit codec 0 mcpu yes\nnote 0xe04 client 7 tag 207 error 0xee0005\n");
  EXPECT_EQ(h.controllers[0]->settings, 0x3412u);
}

TEST_F(FlowCoreTest, TheTwentyFifthCompletionReusesTheFirstSlot) {
  Ready();
  for (int i = 0; i < 26; ++i) h.Simple(kCmdFlush, 7, i);
  ASSERT_EQ(h.notes.size(), 26u);
  uint32_t first = h.notes[0].slotIndex;
  for (uint32_t i = 0; i < 26; ++i) EXPECT_EQ(h.notes[i].slotIndex, (first + i) % 24);
  EXPECT_EQ(h.notes[24].slotIndex, first);
  // Only the record's own length is written: the rest of the slot is as it was.
  EXPECT_EQ(h.ring[first * kNotificationSlotSize + kNoteSize], 0xAB);
}

TEST_F(FlowCoreTest, FramesPassTheThreeStagesAndCompleteInOrder) {
  Ready();
  for (uint32_t f = 0; f < 4; ++f) h.Encode(7, f);
  h.RunToIdle();
  for (uint32_t f = 4; f < 6; ++f) h.Encode(7, f);
  h.RunToIdle();
  auto done = h.NotesOf(kDoneFrame);
  ASSERT_EQ(done.size(), 6u);
  for (uint32_t f = 0; f < 6; ++f) {
    EXPECT_EQ(done[f].tag, 1000 + f);
    EXPECT_EQ(done[f].error, kOk);
  }
  EXPECT_TRUE(h.Idle());
  EXPECT_EQ(h.core->FramesInFlight(), 0u);
  EXPECT_EQ(h.core->PoolFree(0), 5u);
  for (unsigned s = 0; s < 3; ++s) EXPECT_EQ(h.core->StartCount(static_cast<FlowStage>(s)), 6u);
  EXPECT_FALSE(Logged("Invalid State Change!"));
}

// A frame completes with the first error any of its stages reported,
// whichever stage reports last (with the low-resolution stage on and off);
// the next frames start afresh, in either pipe context.
TEST_F(FlowCoreTest, AFrameCompletesWithTheErrorOfAnyOfItsStages) {
  uint32_t client = 7;
  for (uint8_t lowRes : {0, 1})
    for (uint32_t stage : {kNoteLrmeStats, kNotePipeStats, kNoteTranscodeStats}) {
      SCOPED_TRACE("stage " + std::to_string(stage) + (lowRes ? ", LRME on" : ", LRME off"));
      Ready(client, 0, lowRes);
      ScriptedController& c = *h.controllers.back();
      c.stageStatus[stage] = kBadParameter;
      h.Encode(client, 0);
      h.RunToIdle();
      c.stageStatus[stage] = kOk;
      for (uint32_t f = 1; f < 3; ++f) {
        h.Encode(client, f);
        h.RunToIdle();
      }
      const auto done = h.NotesOf(kDoneFrame);
      ASSERT_EQ(done.size(), 3u);
      EXPECT_EQ(done[0].error, kBadParameter);
      EXPECT_EQ(done[1].error, kOk);
      EXPECT_EQ(done[2].error, kOk);
      ++client;
    }
}

// A pipe start the controller refuses (its return 1) still passes the
// stages, whose statistics all say ok: the frame completes with a bad
// parameter, in either pipe context, and the next frames afresh.
TEST_F(FlowCoreTest, AFrameWhosePipeStartWasRefusedCompletesWithABadParameter) {
  Ready();
  ScriptedController& c = *h.controllers.back();
  const int results[] = {1, 0, 0, 1, 0};
  for (uint32_t f = 0; f < 5; ++f) {
    c.pipeStartResult = results[f];
    h.Encode(7, f);
    h.RunToIdle();
  }
  const auto done = h.NotesOf(kDoneFrame);
  ASSERT_EQ(done.size(), 5u);
  for (uint32_t f = 0; f < 5; ++f) EXPECT_EQ(done[f].error, results[f] ? kBadParameter : kOk) << f;
  EXPECT_TRUE(h.Idle());
  EXPECT_EQ(h.core->FramesInFlight(), 0u);
}

// A pipe frame says whether the frame before it on the pipe was its
// client's: the first frame follows none.
TEST_F(FlowCoreTest, APipeFrameSaysWhetherItFollowsItsOwnClient) {
  Ready(7);
  Ready(8);
  const std::pair<uint32_t, uint32_t> frames[] = {{7, 0}, {7, 1}, {8, 2}, {7, 3}, {7, 4}, {8, 5}, {8, 6}};
  for (const auto& f : frames) {
    h.Encode(f.first, f.second);
    h.RunToIdle();
  }
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{7, 0}, {7, 1}, {8, 0}, {7, 0},
                                                               {7, 1}, {8, 0}, {8, 1}};
  EXPECT_EQ(h.pipeStarts, expected);
}

TEST_F(FlowCoreTest, EncodeRecordIsCopiedBeforeItsAcknowledgement) {
  Ready();
  // The host reuses the record as soon as it sees the acknowledgement.
  h.onAck = [](uint8_t* r) {
    if (Get16(r, kOffId) == kCmdAvcEncode) Put32(r, kAvcFrameNumber, 999);
  };
  h.Encode(7, 4);
  h.onAck = nullptr;
  h.RunToIdle();
  EXPECT_NE(h.log.find("start pipe 4\n"), std::string::npos);
  EXPECT_EQ(h.log.find("999"), std::string::npos);
}

TEST_F(FlowCoreTest, AFrameTypeLeftToTheFirmwareIsDecidedByTheController) {
  Ready();
  h.Encode(7, 0, kFrameDecide);
  h.RunToIdle();
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 1u);
}

TEST_F(FlowCoreTest, AnEncodeWithoutAFreeBufferIsAnsweredNotQueued) {
  Ready();
  // Five frames fill the pool while the pipe does not move.
  for (uint32_t f = 0; f < 5; ++f) h.Encode(7, f);
  EXPECT_EQ(h.core->PoolFree(0), 0u);
  h.notes.clear();
  EXPECT_EQ(h.Encode(7, 5), 1);
  ASSERT_EQ(h.notes.size(), 1u);
  EXPECT_EQ(h.notes[0].code, kDoneFrame);
  EXPECT_EQ(h.notes[0].tag, 1005u);
  EXPECT_EQ(h.notes[0].error, kNotQueued);
  EXPECT_TRUE(Logged("Error: encCmdBufPool of client_idx0 is empty!\n"));
  // The refused frame is not counted: a completion request after the five
  // is answered when they are done.
  h.Complete(7, 4, 0);
  h.RunToIdle();
  auto c = h.NotesOf(kDoneComplete);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].error, kOk);
  EXPECT_EQ(c[0].frame, 4u);
  EXPECT_EQ(h.Codes().back(), kDoneComplete);
}

// A client's queue holds 64 commands: one more initialisation or stop is
// logged and answered with the command's own code and 0xEE0001, so the
// host does not wait for a completion that would never come; the queue
// keeps what it held.
TEST_F(FlowCoreTest, ACommandTheFullQueueCannotTakeIsAnsweredNotQueued) {
  Ready();
  // Five frames take the pool while the stages do not move; the stops
  // behind them wait in the client's queue until it is full.
  for (uint32_t f = 0; f < 5; ++f) h.Encode(7, f);
  uint32_t queued = h.core->queue().Pending(7, 0);
  ASSERT_LT(queued, DAVEVPriorityQueue::kDepth);
  for (uint32_t tag = 0; queued < DAVEVPriorityQueue::kDepth; ++tag, ++queued) h.Simple(kCmdStop, 7, 300 + tag);
  EXPECT_EQ(h.core->queue().Pending(7, 0), DAVEVPriorityQueue::kDepth);
  h.notes.clear();
  struct Case {
    uint32_t id, code;
    char const* line;
  } const cases[] = {
      {kCmdStop, kDoneStop, "Error: Failed to enqueue DAVEV_CMD_STOP\n"},
      {kCmdAvcInit, kDoneInit, "Error: failed to enqueue DAVEV_CMD_AVC_INIT\n"},
      {kCmdHevcInit, kDoneInit, "Error: failed to enqueue DAVEV_CMD_HEVC_INIT\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.id);
    h.notes.clear();
    yomble::testing::Clear();
    EXPECT_EQ(h.Send(h.Record(c.id, 7, 500 + c.id)), 0);
    ASSERT_EQ(h.notes.size(), 1u);
    EXPECT_EQ(h.notes[0].code, c.code);
    EXPECT_EQ(h.notes[0].tag, 500 + c.id);
    EXPECT_EQ(h.notes[0].error, kNotQueued);
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(h.core->queue().Pending(7, 0), DAVEVPriorityQueue::kDepth);
  }
}

// Command n's id is kept in history record n mod 16, every command, known
// or not, power down too.
TEST_F(FlowCoreTest, EveryCommandsIdGoesIntoTheHistory) {
  const uint32_t ids[] = {kCmdConfig, kCmdTrace, 0, 12, kCmdFlush};
  for (uint32_t i = 0; i < 18; ++i) h.Simple(ids[i % 5], 7, i);
  h.Simple(kCmdPowerDown, 7, 18);
  // Commands 16, 17 and 18 took records 0, 1 and 2 again.
  for (uint32_t n = 3; n < 16; ++n) EXPECT_EQ(h.core->HistoryId(n), ids[n % 5]) << n;
  EXPECT_EQ(h.core->HistoryId(0), ids[16 % 5]);
  EXPECT_EQ(h.core->HistoryId(1), ids[17 % 5]);
  EXPECT_EQ(h.core->HistoryId(2), kCmdPowerDown);
}

TEST_F(FlowCoreTest, CompletionRequests) {
  Ready();
  // Nothing outstanding: answered at once.
  h.Complete(7, 0, 0, 901);
  ASSERT_EQ(h.notes.size(), 1u);
  EXPECT_EQ(h.notes[0].tag, 901u);
  EXPECT_EQ(h.notes[0].length, kNoteCompleteSize);
  // A queue index the client has not: refused.
  h.notes.clear();
  h.Complete(7, 0, 2, 902);
  ASSERT_EQ(h.notes.size(), 1u);
  EXPECT_EQ(h.notes[0].error, kBadParameter);
  h.Complete(7, 0, 0xFFFFFFFF, 903);
  EXPECT_EQ(h.notes.back().error, kBadParameter);
  // Outstanding frames: answered by the frame that makes the counts equal.
  h.notes.clear();
  h.Encode(7, 1);
  h.Encode(7, 2);
  h.Complete(7, 2, 0, 904);
  EXPECT_TRUE(h.NotesOf(kDoneComplete).empty());
  h.RunToIdle();
  EXPECT_EQ(h.Codes(), (std::vector<uint32_t>{kDoneFrame, kDoneFrame, kDoneComplete}));
  EXPECT_EQ(h.notes.back().tag, 904u);
}

TEST_F(FlowCoreTest, AFullPendingRingAnswersNotQueued) {
  Ready();
  h.Encode(7, 1);
  for (uint32_t i = 0; i < 8; ++i) h.Complete(7, 1, 0, 910 + i);
  h.notes.clear();
  h.Complete(7, 1, 0, 918);
  ASSERT_EQ(h.notes.size(), 1u);
  EXPECT_EQ(h.notes[0].tag, 918u);
  EXPECT_EQ(h.notes[0].error, kNotQueued);
  EXPECT_TRUE(Logged("Enqueue failed: queue is full\n"));
}

TEST_F(FlowCoreTest, StageOverlapRules) {
  // Overlap on: the transcoder works on frame 0 while LRME and the pipe
  // take frame 1.
  Ready(7, 0, 0);
  h.Encode(7, 0);
  h.Encode(7, 1);
  h.Irq(kStageLrme);
  h.RunToIdle(1);  // LRME statistics
  h.Irq(kStagePipe);
  h.RunToIdle(1);  // pipe statistics: the transcoder starts on 0, LRME on 1
  EXPECT_EQ(h.machines[kStageTranscode].state, 1u);
  EXPECT_EQ(h.machines[kStageLrme].state, 1u);
  h.RunToIdle();
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 2u);
}

TEST_F(FlowCoreTest, WithoutOverlapNothingStartsWhileTheTranscoderRuns) {
  h.Config(7, kCodecH264, 0);
  h.Init(7, 0, 0);
  h.Encode(7, 0);
  h.Encode(7, 1);
  h.Irq(kStageLrme);
  h.RunToIdle(1);
  h.Irq(kStagePipe);
  h.RunToIdle(1);
  EXPECT_EQ(h.machines[kStageTranscode].state, 1u);
  EXPECT_EQ(h.machines[kStageLrme].state, 0u);
  EXPECT_EQ(h.machines[kStagePipe].state, 0u);
  h.Irq(kStageTranscode);
  h.RunToIdle(1);
  EXPECT_EQ(h.machines[kStageLrme].state, 1u);
  h.RunToIdle();
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 2u);
}

TEST_F(FlowCoreTest, LrmeSyncLetsTheNextLrmeRunBesideThePipe) {
  // Both frames' client runs LRME and syncs: LRME of frame 1 starts while
  // the pipe still codes frame 0, and waits for the transcoder's count.
  Ready(7, 0, 1);
  h.Encode(7, 0);
  h.Encode(7, 1);
  h.Irq(kStageLrme);
  h.RunToIdle(1);
  EXPECT_EQ(h.machines[kStagePipe].state, 1u);
  EXPECT_EQ(h.machines[kStageLrme].state, 0u);  // L=1, T=0: waits
  h.Irq(kStagePipe);
  h.RunToIdle(1);
  h.Irq(kStageTranscode);
  h.RunToIdle(1);
  EXPECT_EQ(h.core->StartCount(kStageLrme), 2u);
  h.RunToIdle();
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 2u);
}

TEST_F(FlowCoreTest, DataRateLimitModeKeepsOneFrameInTheRing) {
  Ready();
  h.controllers[0]->dataRateLimit = true;
  h.Encode(7, 0);
  h.Encode(7, 1);
  EXPECT_EQ(h.core->FramesInFlight(), 1u);
  h.RunToIdle();
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 2u);
}

TEST_F(FlowCoreTest, AFrameInPartsStartsPipeAndTranscodePerPart) {
  h.defaultParts = 3;
  Ready();
  h.Encode(7, 0);
  h.RunToIdle();
  EXPECT_EQ(h.core->StartCount(kStagePipe), 3u);
  EXPECT_EQ(h.core->StartCount(kStageTranscode), 3u);
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 1u);
  EXPECT_TRUE(h.Idle());
}

TEST_F(FlowCoreTest, StopWithFramesInFlightReportsThemAndDrainsTheStages) {
  Ready();
  h.Encode(7, 0);
  h.Encode(7, 1);
  h.Irq(kStageLrme);
  h.RunToIdle(1);  // frame 0 in the pipe, frame 1 in the ring behind it
  EXPECT_EQ(h.core->FramesInFlight(), 2u);
  h.Simple(kCmdStop, 7, 77);
  // Each frame in flight: status 4 in its host record and 0xE05, then 0xE07.
  EXPECT_EQ(h.Codes(), (std::vector<uint32_t>{kDoneFrame, kDoneFrame, kDoneStop}));
  EXPECT_NE(h.log.find("mark 0x80000000 frame 0\nnote 0xe05 client 7 tag 1000"), std::string::npos);
  EXPECT_NE(h.log.find("mcpu clients 0 0\n"), std::string::npos);
  // The hardware still finishes what it had started; the frames leave the
  // ring without the deleted controller.
  h.RunToIdle();
  EXPECT_TRUE(h.Idle());
  EXPECT_EQ(h.core->FramesInFlight(), 0u);
  EXPECT_EQ(h.notes.size(), 3u);
  EXPECT_TRUE(Logged("PipeDoneEvent: controller already deleted\n"));
  // A new client runs on the freed stages.
  h.notes.clear();
  Ready(9);
  h.Encode(9, 0);
  h.RunToIdle();
  EXPECT_EQ(h.Codes(), (std::vector<uint32_t>{kDoneFrame}));
  EXPECT_FALSE(Logged("Invalid State Change!"));
}

TEST_F(FlowCoreTest, AClientConfiguredAgainDoesNotTakeTheStoppedClientsFrames) {
  Ready();
  h.Encode(7, 0);
  h.Simple(kCmdStop, 7, 77);
  // The same id again, at once, while frame 0 is still in the stages.
  h.Config(7);
  h.Init(7);
  h.notes.clear();
  h.RunToIdle();
  EXPECT_TRUE(h.notes.empty()) << h.log;  // frame 0 was reported by the stop
  // The new controller is handed nothing of the old frame.
  EXPECT_EQ(h.log.find("lrme done"), std::string::npos) << h.log;
  EXPECT_EQ(h.core->FramesInFlight(), 0u);
  h.Encode(7, 1);
  h.RunToIdle();
  ASSERT_EQ(h.notes.size(), 1u);
  EXPECT_EQ(h.notes[0].tag, 1001u);
  EXPECT_EQ(h.core->PoolFree(0), 5u);
  EXPECT_FALSE(Logged("encCmdBufPool"));
}

TEST_F(FlowCoreTest, FlushReportsQueuedFramesAtOnceAndTheNewestInFlightLater) {
  Ready();
  for (uint32_t f = 0; f < 5; ++f) h.Encode(7, f);
  // Frame 0 in the ring (LRME has not moved on), four queued.
  EXPECT_EQ(h.core->FramesInFlight(), 1u);
  h.Simple(kCmdFlush, 7, 88);
  ASSERT_EQ(h.notes.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(h.notes[i].tag, 1001u + i);
  EXPECT_NE(h.log.find("mark 0x80004000 frame 4\n"), std::string::npos);
  // The flush was marked on frame 0 before any of its statistics: 0xE06
  // still follows that frame's completion.
  h.RunToIdle();
  std::vector<uint32_t> codes = h.Codes();
  ASSERT_EQ(codes.size(), 6u);
  EXPECT_EQ(codes.back(), kDoneFlush);
  EXPECT_EQ(h.notes.back().tag, 88u);
  EXPECT_EQ(h.notes[4].tag, 1000u);
  EXPECT_TRUE(h.Idle());
  EXPECT_EQ(h.core->PoolFree(0), 5u);
}

TEST_F(FlowCoreTest, FlushWithNothingInFlightCompletesAtOnce) {
  Ready();
  h.Simple(kCmdFlush, 7, 89);
  EXPECT_EQ(h.log, "ack 8 tag 89 size 64\nnote 0xe06 client 7 tag 89 error 0xee0000\n");
}

TEST_F(FlowCoreTest, AnEventTheMachineDoesNotTakeIsLoggedAndChangesNothing) {
  Ready();
  h.Irq(kStagePipe);
  h.Irq(kStageTranscode);
  EXPECT_TRUE(Logged("Invalid State Change!\n"));
  EXPECT_TRUE(h.Idle());
  // Statistics nobody asked for, from the client's pipe.
  h.pipes[0].push_back({kNotePipeStats, sDAvevGetStatsDoneInternal{0, 1, kOk, 0, 0}});
  h.pipes[0].push_back({77, sDAvevGetStatsDoneInternal{}});
  h.RunToIdle();
  EXPECT_TRUE(h.Idle());
  EXPECT_TRUE(h.notes.empty());
}

TEST_F(FlowCoreTest, TranscodeErrorGoesToTheTranscodingFramesController) {
  Ready();
  h.core->SignalProcessor(kSignalTranscodeError);
  EXPECT_TRUE(Logged("ProcessTranscodeError: controller already deleted\n"));
  h.Encode(7, 0);
  h.Irq(kStageLrme);
  h.RunToIdle(1);
  h.Irq(kStagePipe);
  h.RunToIdle(1);
  h.core->SignalProcessor(kSignalTranscodeError);
  EXPECT_NE(h.log.find("transcode error\n"), std::string::npos);
}

TEST_F(FlowCoreTest, TranscodeDoneHandsAtMostTheAreasPositions) {
  Ready();
  h.isr.positions.assign(300, 5);
  h.isr.sizes.assign(10, 7);
  h.Encode(7, 0);
  h.RunToIdle();
  EXPECT_EQ(h.controllers[0]->lastPositions, FlowCore::kMaxPositions);
  EXPECT_TRUE(h.isr.positions.empty());
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 1u);
}

TEST_F(FlowCoreTest, AFailedMappingOfTheHostRecordIsLoggedAndTheFrameStillReported) {
  Ready();
  h.markFails = true;
  h.Encode(7, 0);
  h.Simple(kCmdStop, 7, 77);
  EXPECT_TRUE(Logged("MappedMemory of CODED_DATA_HDR 0x80000000 failed"));
  EXPECT_EQ(h.Codes(), (std::vector<uint32_t>{kDoneFrame, kDoneStop}));
}

// Clock gating writes the four registers only when enabled, once per change.
TEST_F(FlowCoreTest, PipeClockGatingWritesOnlyOnAChange) {
  soc::Bus bus;
  ASSERT_TRUE(AttachRecorder(bus, 0x40000000, 0x20));
  std::string& writes = RecordedWrites();
  soc::Bus::Install(&bus);
  h.core->SetPipeClockGating(0x40000000, true);
  EXPECT_EQ(writes, "");
  h.core->EnableClockGating(true);
  h.core->SetPipeClockGating(0x40000000, false);
  EXPECT_EQ(writes, "");
  h.core->SetPipeClockGating(0x40000000, true);
  h.core->SetPipeClockGating(0x40000000, true);
  EXPECT_EQ(writes, "16=772 24=772 0=772 8=772 ");
  writes.clear();
  h.core->SetPipeClockGating(0x40000000, false);
  EXPECT_EQ(writes, "0=1023 8=1023 16=1023 24=1023 ");
  EXPECT_TRUE(Logged("CFlowController::SetPipeClockGating 0x304\n"));
  soc::Bus::Install(nullptr);
  DetachRecorder(bus);
}

}  // namespace

namespace {

// A flush while a frame coded in parts is in the stages: the queued frames
// are reported at once, the frame in flight is reported once with the flush
// after it, and the stages, the ring and the pool end as they began.
TEST_F(FlowCoreTest, AFlushDuringAFrameInPartsReportsItOnceAndLeavesTheStagesIdle) {
  h.defaultParts = 3;
  Ready();
  h.Encode(7, 0);
  h.Encode(7, 1);
  h.Irq(kStageLrme);
  h.RunToIdle(3);  // frame 0 is in its first pipe part
  h.Simple(kCmdFlush, 7, 88);
  h.RunToIdle();
  std::vector<Note> frames = h.NotesOf(kDoneFrame);
  std::vector<Note> flushes = h.NotesOf(kDoneFlush);
  ASSERT_EQ(flushes.size(), 1u) << h.log;
  EXPECT_EQ(flushes[0].tag, 88u);
  std::vector<uint32_t> tags;
  for (const Note& n : frames) tags.push_back(n.tag);
  EXPECT_EQ(tags, (std::vector<uint32_t>{1001, 1000})) << h.log;
  EXPECT_EQ(h.Codes().back(), kDoneFlush);
  EXPECT_TRUE(h.Idle());
  EXPECT_EQ(h.core->FramesInFlight(), 0u);
  EXPECT_EQ(h.core->PoolFree(0), 5u);
  // Every stage ran all three parts of frame 0, whose host record says it
  // ended by the flush.
  EXPECT_EQ(h.core->StartCount(kStageLrme), 3u);
  EXPECT_EQ(h.core->StartCount(kStagePipe), 3u);
  EXPECT_EQ(h.core->StartCount(kStageTranscode), 3u);
  EXPECT_NE(h.log.find("mark 0x80000000 frame 0\nnote 0xe05 client 7 tag 1000"), std::string::npos) << h.log;
  // The next frame runs its three parts afresh.
  h.notes.clear();
  h.Encode(7, 2);
  h.RunToIdle();
  EXPECT_EQ(h.Codes(), (std::vector<uint32_t>{kDoneFrame}));
  EXPECT_TRUE(h.Idle());
  EXPECT_FALSE(Logged("Invalid State Change!"));
}

// An HEVC client with the per-slice switch hears of every part but the last
// (0xE09 with its slice number and status) before the frame's 0xE05; without
// the switch, or for H.264, only the 0xE05 comes.
TEST_F(FlowCoreTest, PerSliceNotificationsComeBeforeTheFramesCompletion) {
  struct Case {
    uint32_t codec;
    uint8_t perSlice;
    size_t slices;
  };
  const Case cases[] = {{kCodecHevc, 1, 2}, {kCodecHevc, 0, 0}, {kCodecH264, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << " per-slice " << int(c.perSlice));
    Harness hh;
    hh.defaultParts = 3;
    hh.Config(7, c.codec);
    uint32_t id = c.codec == kCodecHevc ? kCmdHevcInit : kCmdAvcInit;
    uint8_t* init = hh.Record(id, 7, 207, 0, c.codec);
    Put32(init, kInitWidth, 1920);
    Put32(init, kInitHeight, 1080);
    Put8(init, kInitLowResMeEnable, 1);
    Put8(init, kInitUseCavlcBits, 1);
    Put8(init, kInitPerSliceNotify, c.perSlice);
    hh.Send(init);
    hh.notes.clear();
    hh.Encode(7, 0, kFrameP, 0, c.codec);
    hh.RunToIdle();
    std::vector<uint32_t> expected(c.slices, kDoneSlice);
    expected.push_back(kDoneFrame);
    EXPECT_EQ(hh.Codes(), expected) << hh.log;
    for (size_t i = 0; i < c.slices; ++i) {
      EXPECT_EQ(hh.notes[i].tag, 1000u);
      EXPECT_EQ(hh.notes[i].error, kOk);
      EXPECT_EQ(hh.notes[i].length, kNoteSliceSize);
      EXPECT_EQ(hh.notes[i].frame, i);  // the part's slice number
    }
    EXPECT_TRUE(hh.Idle());
  }
}

// A flush finds an initialisation still queued behind a frame: it is
// answered with 0xE04 and success, and the client's queues are empty.
TEST_F(FlowCoreTest, AFlushAnswersAQueuedInitialisation) {
  Ready();
  h.controllers[0]->dataRateLimit = true;
  h.Encode(7, 0);
  h.Encode(7, 1);  // held: one frame at a time in this mode
  h.Init(7);       // queued behind frame 1
  h.Simple(kCmdFlush, 7, 88);
  std::vector<uint32_t> codes = h.Codes();
  ASSERT_EQ(codes.size(), 2u) << h.log;
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 1u);
  ASSERT_EQ(h.NotesOf(kDoneInit).size(), 1u);
  EXPECT_EQ(h.NotesOf(kDoneInit)[0].tag, 207u);
  EXPECT_EQ(h.NotesOf(kDoneInit)[0].error, kOk);
  h.RunToIdle();
  EXPECT_EQ(h.Codes().back(), kDoneFlush);
  EXPECT_TRUE(h.Idle());
  EXPECT_EQ(h.core->PoolFree(0), 5u);
}

}  // namespace

namespace {

// A client without the low-resolution stage: its LRME run is finished at
// its first statistics whatever they say, so the next frame's LRME run
// works on the next frame.
TEST_F(FlowCoreTest, ABypassedLrmeRunIsFinishedAtItsFirstStatistics) {
  h.Config(7, kCodecH264, 1, 1, /*mcpuOff=*/1, 0);
  h.Init(7, 0, /*lowRes=*/0);
  h.controllers[0]->lrmeNeverDone = true;
  h.log.clear();
  h.notes.clear();
  h.Encode(7, 0);
  h.RunToIdle();
  h.Encode(7, 1);
  h.RunToIdle();
  // Each frame's LRME run is on the ring entry its pipe run then takes.
  EXPECT_EQ(h.lrmeFrames, h.pipeFrames);
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 2u);
  EXPECT_TRUE(h.Idle());
  EXPECT_EQ(h.core->FramesInFlight(), 0u);
}

}  // namespace

namespace {

// A frame coded in parts (split over both contexts, or given a context
// height) of a client whose low-resolution stage is off with the
// micro-controllers off, which a host sets in its configuration and
// initialisation: the LRME run is finished at its first statistics, and
// every part of the frame still runs the pipe and the transcoder, with or
// without a frame behind it and with the stage overlap on or off (HEVC
// without the micro-controllers runs without it whatever the host asks).
// The stage on is the comparison: its LRME run goes part by part.
TEST_F(FlowCoreTest, AFrameInPartsOfABypassedLrmeClientRunsEveryPart) {
  struct Case {
    uint32_t codec;
    uint8_t overlap;
    uint8_t lowRes;
    uint32_t frames;
  };
  const Case kCases[] = {
      {kCodecHevc, 1, 0, 1}, {kCodecHevc, 1, 0, 3}, {kCodecHevc, 0, 0, 2},
      {kCodecH264, 1, 0, 1}, {kCodecH264, 0, 0, 2}, {kCodecHevc, 1, 1, 2},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE("codec " + std::to_string(k.codec) + " overlap " + std::to_string(k.overlap) + " lowRes " +
                 std::to_string(k.lowRes) + " frames " + std::to_string(k.frames));
    Harness hh;
    hh.defaultParts = 3;
    hh.Config(7, k.codec, k.overlap, 1, /*mcpuOff=*/1, 0);
    hh.Init(7, 0, k.lowRes, 1, 0, k.codec);
    hh.notes.clear();
    for (uint32_t f = 0; f < k.frames; ++f) hh.Encode(7, f, kFrameP, 0, k.codec);
    hh.RunToIdle();
    auto done = hh.NotesOf(kDoneFrame);
    ASSERT_EQ(done.size(), k.frames);
    for (uint32_t f = 0; f < k.frames; ++f) {
      EXPECT_EQ(done[f].tag, 1000 + f);
      EXPECT_EQ(done[f].error, kOk);
    }
    EXPECT_EQ(hh.core->StartCount(kStagePipe), 3 * k.frames);
    EXPECT_EQ(hh.core->StartCount(kStageTranscode), 3 * k.frames);
    // One LRME run per frame when bypassed, one per part with the stage on;
    // the LRME count keeps in step with the pipe's parts either way.
    EXPECT_EQ(hh.lrmeFrames.size(), (k.lowRes ? 3u : 1u) * k.frames);
    EXPECT_EQ(hh.core->StartCount(kStageLrme), 3 * k.frames);
    // The pipe runs each frame's parts on the ring entry its LRME run took.
    ASSERT_EQ(hh.pipeFrames.size(), 3 * k.frames);
    for (uint32_t f = 0; f < k.frames; ++f) {
      const sCmdInformation* lrme = hh.lrmeFrames[(k.lowRes ? 3 : 1) * f];
      for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ(hh.pipeFrames[3 * f + p], lrme);
    }
    EXPECT_TRUE(hh.Idle());
    EXPECT_EQ(hh.core->FramesInFlight(), 0u);
  }
}

// With the stage overlap (H.264: HEVC without the micro-controllers runs
// without it) the next part's pipe run of a bypassed LRME client starts once the transcoder has taken the previous part, before
// the transcoder's statistics arrive.
TEST_F(FlowCoreTest, TheNextPartOfABypassedLrmeClientStartsBesideTheTranscoder) {
  h.defaultParts = 2;
  h.Config(7, kCodecH264, 1, 1, /*mcpuOff=*/1, 0);
  h.Init(7, 0, /*lowRes=*/0);
  h.notes.clear();
  h.Encode(7, 0);
  h.Irq(kStageLrme);
  h.RunToIdle(1);  // the LRME statistics: the pipe takes the first part
  EXPECT_EQ(h.core->StartCount(kStagePipe), 1u);
  h.Irq(kStagePipe);
  h.RunToIdle(1);  // the pipe statistics: the transcoder takes the first part
  EXPECT_EQ(h.core->StartCount(kStageTranscode), 1u);
  h.Irq(kStageTranscode);  // its statistics not yet delivered
  EXPECT_EQ(h.machines[kStageTranscode].state, 2u);
  EXPECT_EQ(h.machines[kStagePipe].state, 1u);
  EXPECT_EQ(h.core->StartCount(kStagePipe), 2u);
  h.RunToIdle();
  EXPECT_EQ(h.NotesOf(kDoneFrame).size(), 1u);
  EXPECT_TRUE(h.Idle());
}

}  // namespace
