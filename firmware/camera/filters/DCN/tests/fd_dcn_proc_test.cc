// The face-detection filter on channel 3 over the client and the program
// server's stand-in: an infrared frame becomes node 35 with the face the
// hand-made configuration gives, a depth frame gets status 2, both go on
// to their output pins; frames the filter cannot take go back at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/dcn/hedrix_debug_utils.h"
#include "camera/debug_utility.h"
#include "camera/fakes/files.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "capture.h"
#include "fd_world.h"

namespace {

using host::neural::ProgramPeer;
using nuvotest::Rig;
using namespace nuvo;
using namespace fdworld;

class FdDcnTest : public ::testing::Test {
 protected:
  FdDcnTest() : h(true, fdworld::FdWorld::Counts()), rig(h), w(h, rig) {}
  void Make(bool link = true) { w.Make(link); }
  void Property(uint32_t id, uint32_t value, int ticks = 50) { w.Property(id, value, ticks); }
  void Frame(int pin, uint32_t frame, uint16_t sample = 0x0100, uint32_t at35 = fdworld::kAt35, unsigned count = 4,
             CBufferPoolStatic* source = nullptr) {
    w.Frame(pin, frame, sample, at35, count, source);
  }
  bool AllHome() { return w.AllHome(); }
  // The host's files through a debug utility and the back channel, empty
  // at the start and at the end.
  void HostFilesUp() {
    camera::fakes::ClearFiles();
    EXPECT_TRUE(rig.DoAndWait([&] {
      debug = new CDebugUtility("DebugUtil", nullptr);
      CRPCClient::instance = &rpc;
    }));
  }
  void HostFilesDown() {
    EXPECT_TRUE(rig.DoAndWait([&] {
      delete debug;
      debug = nullptr;
      CRPCClient::instance = nullptr;
    }));
    camera::fakes::ClearFiles();
  }

  yomble::testing::KernelHarness h;
  Rig rig;
  fdworld::FdWorld w;
  CFDDcnProcWendo*& fd = w.fd;
  fdworld::Sink*& sink = w.sink;
  CBufferPoolStatic*& shortSource = w.shortSource;
  CBufferPoolStatic*& largeSource = w.largeSource;
  CRPCClient rpc;
  CDebugUtility* debug = nullptr;
};

// The road: 0x1808 describes and loads program 0; an infrared frame is
// converted (sample 0x0100 >> 5 = 8, a sample with bit 13 set = 255),
// called, post-processed into the face of cell (2, 3) and written to node
// 35 (version 16, valid: first word 0x10010) with its checksum entry.
TEST_F(FdDcnTest, AnInfraredFrameBecomesNodeThirtyFive) {
  Make();
  Property(0x1808, 1);
  EXPECT_TRUE(fd->Initialised());
  EXPECT_NE(rig.Log().find("FD: enabled models\n"), std::string::npos);
  ASSERT_GE(rig.peer->Requests().size(), 2u);
  EXPECT_EQ(rig.peer->Requests()[0].cmd, kDescribe);
  EXPECT_EQ(rig.peer->Requests()[0].tag, kTagFaceDetection);
  EXPECT_EQ(rig.peer->Requests()[1].cmd, kLoad);
  Frame(0, 7);
  ASSERT_EQ(rig.peer->Requests().size(), 3u);
  auto const& call = rig.peer->Requests()[2];
  EXPECT_EQ(call.cmd, kCall);
  EXPECT_EQ(call.frameContext & 0xFFFF, 7u);
  ASSERT_EQ(call.input.size(), 16u);
  EXPECT_EQ(call.input[0], 8);
  EXPECT_EQ(call.input[1], 255);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].pin, 0u);
  EXPECT_EQ(sink->got[0].frame, 7u);
  EXPECT_EQ(sink->got[0].word0, 0x10010u);
  EXPECT_EQ(sink->got[0].status, 1u);
  EXPECT_TRUE(AllHome());
  EXPECT_EQ(fd->ContextsOut(), 0);
}

// Node 35 of the last frame holds the face of cell (2, 3) and its checksum.
void ExpectTheFaceOfCellTwoThree(std::vector<uint8_t> const& meta) {
  ASSERT_EQ(meta.size(), kMetaSize);
  auto f32 = [&](uint32_t at) {
    float v;
    std::memcpy(&v, &meta[at], 4);
    return v;
  };
  auto u32 = [&](uint32_t at) {
    uint32_t v;
    std::memcpy(&v, &meta[at], 4);
    return v;
  };
  EXPECT_EQ(u32(kAt35 + 9260), 1u);
  EXPECT_EQ(u32(kAt35 + 8) & 1, 1u);  // selected
  EXPECT_NEAR(f32(kAt35 + 8 + 20), 435.625f, 1e-3);
  EXPECT_NEAR(f32(kAt35 + 8 + 24), 287.0f, 1e-3);
  EXPECT_NEAR(f32(kAt35 + 8 + 28), 205.0f, 1e-3);
  EXPECT_NEAR(f32(kAt35 + 8 + 32), 246.0f, 1e-3);
  EXPECT_NEAR(f32(kAt35 + 8 + 36), 0.9933071f, 1e-6);
  EXPECT_NEAR(f32(kAt35 + 8 + 16), 190.0f, 1e-3);
  uint32_t x = 0;
  for (uint32_t i = 0; i < 512; i += 4) x ^= u32(kAt35 + i);
  uint16_t crc, len;
  std::memcpy(&crc, &meta[kAt47 + 4 * 35], 2);
  std::memcpy(&len, &meta[kAt47 + 4 * 35 + 2], 2);
  EXPECT_EQ(crc, static_cast<uint16_t>((x ^ (x >> 16)) & 0xFFFF));
  EXPECT_EQ(len, 512);
}

TEST_F(FdDcnTest, NodeThirtyFiveHoldsTheFaceAndItsChecksum) {
  Make();
  Property(0x1808, 1);
  Frame(0, 9);
  ASSERT_EQ(sink->got.size(), 1u);
  ExpectTheFaceOfCellTwoThree(sink->lastMeta);
}

// A filter given no configuration (as the image makes it) initialises with
// the built-in one: the same face from the same network output.
TEST_F(FdDcnTest, WithoutAConfigurationTheBuiltInOneGivesTheFace) {
  w.builtIn = true;
  Make();
  Property(0x1808, 1);
  EXPECT_TRUE(fd->Initialised());
  Frame(0, 9);
  ASSERT_EQ(sink->got.size(), 1u);
  ExpectTheFaceOfCellTwoThree(sink->lastMeta);
}

// The accelerator lost: a frame whose call gets no answer waits 200 ms,
// then goes on to its pin without a face (status 0, no face selected) and
// gives its context back; the next frame is called and answered as ever.
TEST_F(FdDcnTest, AFrameWhoseCallIsNotAnsweredLeavesWithoutAFace) {
  Make();
  Property(0x1808, 1);
  rig.peer->Inject(ProgramPeer::Fault::kDrop);
  Frame(0, 7);
  EXPECT_TRUE(sink->got.empty());
  EXPECT_EQ(fd->ContextsOut(), 1);
  rig.Step(200);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].frame, 7u);
  EXPECT_EQ(sink->got[0].status, 0u);
  ASSERT_EQ(sink->lastMeta.size(), kMetaSize);
  uint32_t selected = 0;
  std::memcpy(&selected, &sink->lastMeta[kAt35 + 8], 4);
  EXPECT_EQ(selected & 1, 0u);
  EXPECT_EQ(fd->ContextsOut(), 0);
  EXPECT_TRUE(AllHome());
  Frame(0, 8);
  ASSERT_EQ(sink->got.size(), 2u);
  EXPECT_EQ(sink->got[1].status, 1u);
}

TEST_F(FdDcnTest, ADepthFrameGetsStatusTwoOnItsOwnPin) {
  Make();
  Property(0x1808, 1);
  Frame(1, 11);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].pin, 1u);
  EXPECT_EQ(sink->got[0].word0 & 0x3FFFF, 0x30010u);
  EXPECT_EQ(sink->got[0].status, 2u);
  EXPECT_EQ(rig.peer->Requests().size(), 2u);  // no call
  EXPECT_TRUE(AllHome());
}

// Settled here: a frame that finds the filter not ready is released at
// once, not waited on; a later frame initialises it.
TEST_F(FdDcnTest, AFrameThatFindsTheFilterNotReadyIsReleased) {
  Make(false);
  Frame(0, 1);
  EXPECT_TRUE(sink->got.empty());
  EXPECT_TRUE(AllHome());
  EXPECT_NE(rig.Log().find("FD: not ready, frame released\n"), std::string::npos);
  EXPECT_FALSE(fd->Initialised());
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
  rig.Step(2);
  Frame(0, 2);
  EXPECT_TRUE(fd->Initialised());
  EXPECT_NE(rig.Log().find("FDDCN: initialize at first frame 2\n"), std::string::npos);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].status, 1u);
  // The link goes down: the network's resources go with it, and the next
  // frame sets them up again.
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u); }));
  EXPECT_FALSE(fd->Initialised());
  EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
  rig.Step(2);
  Frame(0, 3);
  EXPECT_TRUE(fd->Initialised());
  ASSERT_EQ(sink->got.size(), 2u);
  EXPECT_EQ(sink->got[1].status, 1u);
  EXPECT_TRUE(AllHome());
}

TEST_F(FdDcnTest, FramesTheFilterCannotTakeGoBackWhole) {
  Make();
  Property(0x1808, 1);
  struct Case {
    unsigned count;
    uint32_t at35;
    CBufferPoolStatic* source;
    char const* log;
    size_t outputs;
    uint32_t status;
    int nullBuffer = -1;
  } const cases[] = {
      {3, kAt35, nullptr, "FD frSkip: null input buffers 3\n", 0, 0},
      {4, 0, nullptr, "FD meta data missing\n", 0, 0},
      {4, kMetaSize - 100, nullptr, "FD meta data missing\n", 0, 0},
      // A source image too short for 256 rows at its stride, or larger than
      // the filter takes: no call, the frame goes on without results.
      {4, kAt35, shortSource, "FD: source image of 114671 bytes not read", 1, 0},
      {4, kAt35, largeSource, "FD: source image of 131072 bytes not read", 1, 0},
      // A metadata buffer, the raw frame or the source image left out.
      {4, kAt35, nullptr, "FD frSkip: null meta buffer s (nil) h 0x", 0, 0, 1},
      {4, kAt35, nullptr, "FD frSkip: null meta buffer s 0x", 0, 0, 2},
      {4, kAt35, nullptr, "FD frSkip: invalid inputs Raw (nil) Ref 0x", 0, 0, 0},
      {4, kAt35, nullptr, "FD frSkip: invalid inputs Raw 0x", 0, 0, 3},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.log);
    yomble::testing::Clear();
    sink->got.clear();
    size_t const calls = rig.peer->Requests().size();
    w.nullBuffer = c.nullBuffer;
    Frame(0, 20, 0x0100, c.at35, c.count, c.source);
    EXPECT_NE(rig.Log().find(c.log), std::string::npos) << rig.Log();
    EXPECT_EQ(sink->got.size(), c.outputs);
    if (c.outputs) {
      EXPECT_EQ(sink->got[0].status, c.status);
    }
    EXPECT_EQ(rig.peer->Requests().size(), calls);
    EXPECT_TRUE(AllHome());
    EXPECT_EQ(fd->ContextsOut(), 0);
  }
  w.nullBuffer = -1;
}

// 0x18b0 bit 6: the fake box 0x30308080 replaces the faces by one at
// (48, 48) / 256 of 1104 x 1312 = (207, 246), 128 / 256 of it = 552 x 656.
TEST_F(FdDcnTest, TheFakeBoxAndTheBypass) {
  Make();
  Property(0x18b0, 0x41);
  EXPECT_TRUE(fd->Initialised());
  EXPECT_NE(rig.Log().find("FD PCSet: init FD \n"), std::string::npos);
  EXPECT_NE(rig.Log().find("FD PCSet: hardcode output 64\n"), std::string::npos);
  Frame(0, 5);
  ASSERT_EQ(sink->got.size(), 1u);
  std::vector<uint8_t> const& m = sink->lastMeta;
  auto f32 = [&](uint32_t at) {
    float v;
    std::memcpy(&v, &m[at], 4);
    return v;
  };
  EXPECT_EQ(f32(kAt35 + 8 + 20), 207.0f);
  EXPECT_EQ(f32(kAt35 + 8 + 24), 246.0f);
  EXPECT_EQ(f32(kAt35 + 8 + 28), 552.0f);
  EXPECT_EQ(f32(kAt35 + 8 + 32), 656.0f);
  EXPECT_EQ(f32(kAt35 + 8 + 16), 300.0f);
  EXPECT_NEAR(f32(kAt35 + 8 + 36), 0.995f, 1e-6);
  // Bit 7: the accelerator bypassed, frames go back at once.
  Property(0x18b0, 0x80);
  EXPECT_TRUE(fd->Bypassed());
  size_t const calls = rig.peer->Requests().size();
  Frame(0, 6);
  EXPECT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(rig.peer->Requests().size(), calls);
  EXPECT_TRUE(AllHome());
}

// A channel stop reaps the contexts still out, but first takes each one's
// message from "PostProcPipe", waiting for it: a completion 100 ticks late
// holds the stop that long and is taken by it, not dropped, and its frame
// does not go on. A channel started again counts its calls and completions
// afresh.
TEST_F(FdDcnTest, AChannelStopTakesEachOutstandingContextsMessage) {
  Make();
  Property(0x1808, 1);
  rig.peer->Inject(ProgramPeer::Fault::kDelay, 100000);
  Frame(0, 8);
  EXPECT_EQ(fd->ContextsOut(), 1);
  EXPECT_FALSE(AllHome());
  uint32_t const dropped = fd->CompletionsDropped();
  auto const stopped = std::make_shared<bool>(false);
  EXPECT_FALSE(rig.DoAndWait([&, stopped] {
    EXPECT_EQ(fd->ChannelStop(3, -1), 0u);
    *stopped = true;
  }, 80));
  EXPECT_EQ(fd->ContextsOut(), 1);
  rig.Step(40);
  EXPECT_TRUE(*stopped);
  EXPECT_NE(rig.Log().find("FD Outstanding Ctx 0"), std::string::npos);
  EXPECT_EQ(rig.Log().find("FD aneReq"), std::string::npos) << rig.Log();
  EXPECT_EQ(fd->CompletionsDropped(), dropped);
  EXPECT_EQ(fd->ContextsOut(), 0);
  EXPECT_TRUE(AllHome());
  rig.Step(20);
  EXPECT_TRUE(sink->got.empty());
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(fd->ChannelStart(3), 0u); }));
  EXPECT_EQ(fd->CallsSent(), 0u);
  EXPECT_EQ(fd->Completions(), 0u);
  Frame(0, 9);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].status, 1u);
}

// The filter's completions are posted without waiting: one that finds
// "PostProcPipe" full (the filter's task held by the network self-test,
// ten other messages queued) is said and lost, the client's task going on;
// its context stays out until the channel stops, which waits 1000 ticks for
// its message and then reaps it.
TEST_F(FdDcnTest, ACompletionThatFindsThePipeFullWaitsForTheStop) {
  Make();
  Property(0x1808, 1);
  rig.peer->Inject(ProgramPeer::Fault::kDelay, 100000);
  Frame(0, 8);
  // The self-test's requests are answered 150 ms late: the filter's task
  // waits for them.
  rig.peer->delayUs = 150000;
  sCIOObjectCmd r;
  ASSERT_TRUE(rig.DoAndWait([&] {
    CIOObject::CmdBuild(&r, 0, 1, 20);
    uint64_t const channel = 3;
    uint32_t const words[3] = {1, 0x18b3, 1};
    std::memcpy(r.msg.cmd.args, &channel, 8);
    std::memcpy(r.msg.cmd.args + 8, words, 12);
    EXPECT_EQ(fd->Cmd(&r, 0), 0u);
  }));
  rig.Step(10);
  ASSERT_TRUE(rig.DoAndWait([&] {
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgData, 0, 8);
    uint32_t const payload[2] = {CFDDcnProcWendo::kFdContexts + 1, 0};
    std::memcpy(m.data, payload, sizeof payload);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(fd->PostProcPipe()->Post(&m, 0), 0u);
  }));
  rig.Step(100);
  rig.peer->delayUs = 500;
  rig.Step(600);
  EXPECT_NE(rig.Log().find("network test: "), std::string::npos) << rig.Log();
  EXPECT_NE(rig.Log().find("FD: post processing pipe full\n"), std::string::npos) << rig.Log();
  EXPECT_TRUE(sink->got.empty());
  EXPECT_EQ(fd->ContextsOut(), 1);
  auto const stopped = std::make_shared<bool>(false);
  EXPECT_FALSE(rig.DoAndWait([&, stopped] {
    EXPECT_EQ(fd->ChannelStop(3, -1), 0u);
    *stopped = true;
  }, 990));
  rig.Step(20);
  EXPECT_TRUE(*stopped);
  EXPECT_NE(rig.Log().find("FD Outstanding Ctx 0"), std::string::npos);
  EXPECT_EQ(fd->ContextsOut(), 0);
  EXPECT_TRUE(AllHome());
  EXPECT_TRUE(sink->got.empty());
}

// A message of "PostProcPipe" that the context's present frame did not post
// (an earlier frame's, or one naming the frame before its completion came)
// does not close the frame the context holds: the frame goes on with its
// face once its own completion comes.
TEST_F(FdDcnTest, AMessageNotOfTheContextsFrameDoesNotCloseIt) {
  Make();
  Property(0x1808, 1);
  rig.peer->Inject(ProgramPeer::Fault::kDelay, 100000);
  Frame(0, 9);
  ASSERT_EQ(fd->ContextsOut(), 1);
  ASSERT_TRUE(rig.DoAndWait([&] {
    for (uint32_t const frame : {8u, 9u}) {
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgData, 0, 8);
      uint32_t const payload[2] = {0, frame};
      std::memcpy(m.data, payload, sizeof payload);
      EXPECT_EQ(fd->PostProcPipe()->Post(&m, 0), 0u);
    }
  }));
  rig.Step(10);
  EXPECT_TRUE(sink->got.empty());
  for (char const* line : {"post-processing message of context 0 frame 8 is not its frame's",
                           "post-processing message of context 0 frame 9 is not its frame's"})
    EXPECT_NE(rig.Log().find(line), std::string::npos) << line;
  rig.Step(120);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].frame, 9u);
  EXPECT_EQ(sink->got[0].status, 1u);
  EXPECT_TRUE(AllHome());
}

// A reaped context's frame-log entry says it was released before its
// results; a stop with nothing out says nothing of calls and completions,
// even when an image not sent made them differ.
TEST_F(FdDcnTest, AReapedContextIsFlaggedInTheFrameLog) {
  Make();
  Property(0x1808, 1);
  rig.peer->Inject(ProgramPeer::Fault::kDelay, 100000);
  Frame(0, 8);
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(fd->ChannelStop(3, -1), 0u); }, 200));
  ASSERT_NE(fd->FrameLog(0), nullptr);
  EXPECT_EQ(fd->FrameLog(0)->flags & CFDDcnProcWendo::kLogReleasedEarly, CFDDcnProcWendo::kLogReleasedEarly);
  rig.Step(120);
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(fd->ChannelStart(3), 0u); }));
  Frame(0, 9);
  ASSERT_NE(fd->FrameLog(0), nullptr);
  EXPECT_EQ(fd->FrameLog(0)->flags & CFDDcnProcWendo::kLogReleasedEarly, 0u);
  Frame(0, 10, 0x0100, kAt35, 4, largeSource);
  EXPECT_EQ(fd->CallsSent(), 1u);
  EXPECT_EQ(fd->Completions(), 2u);
  yomble::testing::Clear();
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(fd->ChannelStop(3, -1), 0u); }));
  EXPECT_EQ(rig.Log().find("FD aneReq"), std::string::npos) << rig.Log();
  EXPECT_TRUE(AllHome());
}

// An image too large to send goes to post-processing at once with no
// network time (node 35 +9316), not the time its context's last frame
// took (eight frames first: every context has run one).
TEST_F(FdDcnTest, AFrameNotSentHasNoNetworkTime) {
  Make();
  Property(0x1808, 1);
  auto netTime = [&] {
    uint64_t v;
    std::memcpy(&v, &sink->lastMeta[kAt35 + 9316], 8);
    return v;
  };
  for (uint32_t frame = 1; frame <= CFDDcnProcWendo::kFdContexts; ++frame) {
    Frame(0, frame);
    EXPECT_GT(netTime(), 0u);
  }
  Frame(0, 9, 0x0100, kAt35, 4, largeSource);
  ASSERT_EQ(sink->got.size(), CFDDcnProcWendo::kFdContexts + 1);
  EXPECT_EQ(sink->got.back().status, 0u);
  EXPECT_EQ(netTime(), 0u);
  EXPECT_TRUE(AllHome());
}

// A disconnected output (0x1802 with 0) holds the infrared frames back;
// depth frames still go on at pin 1.
TEST_F(FdDcnTest, ADisconnectedOutputStillPassesDepthFrames) {
  Make();
  Property(0x1808, 1);
  Property(0x1802, 0);
  EXPECT_NE(rig.Log().find("FD: output disconnected \n"), std::string::npos);
  Frame(0, 5);
  EXPECT_TRUE(sink->got.empty());
  Frame(1, 6);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].pin, 1u);
  EXPECT_EQ(sink->got[0].status, 2u);
  Property(0x1802, 1);
  Frame(0, 7);
  ASSERT_EQ(sink->got.size(), 2u);
  EXPECT_EQ(sink->got[1].pin, 0u);
  EXPECT_TRUE(AllHome());
}

// Eight frames wait for their answers: the ninth finds no context and is
// let go with the average time between the frames taken (ISP time code, 6
// a microsecond).
TEST_F(FdDcnTest, TheNinthFrameInFlightFindsNoContext) {
  Make();
  Property(0x1808, 1);
  for (int k = 0; k < 8; ++k) rig.peer->Inject(ProgramPeer::Fault::kDelay, 100000);
  for (uint32_t f = 1; f <= 9; ++f) w.Frame(0, f, 0x0100, kAt35, 4, nullptr, 0);
  rig.Step(1);
  EXPECT_EQ(fd->ContextsOut(), 8);
  EXPECT_NE(rig.Log().find("FD frSkip no ctx: ave "), std::string::npos) << rig.Log();
  EXPECT_NE(rig.Log().find(" (ms) for 9 frs\n"), std::string::npos) << rig.Log();
  EXPECT_TRUE(fd->FrameLog(8)->flags & CFDDcnProcWendo::kLogNoContext);
  rig.Step(150);
  EXPECT_EQ(fd->ContextsOut(), 0);
  EXPECT_EQ(sink->got.size(), 8u);
  EXPECT_TRUE(AllHome());
}

// Each frame's log entry takes its start of frame and bracket mode from the
// capture's record; brackets 11 and 12 are marked.
// Which pin a frame may come on: an infrared frame (pin 0) is one the dot
// pattern did not light (the capture's record says the projector was off
// or flood only) and without depth (the depth node's valid byte clear); a
// depth frame (pin 1) any other. A frame on the wrong pin is dropped whole
// and said; one on its pin goes on (a face run, or status 2 for depth).
// A depth frame taken says its depth node's valid byte and capture mode.
// Node 35 is made ready for each frame, dropped ones too: version 16; a
// dropped frame's has the records an earlier frame left cleared and is not
// marked written.
// The frame log keeps the sub-mode's low byte. A frame numbered below the
// pin's last is said and still taken.
TEST_F(FdDcnTest, AFrameOnThePinItsProjectorAndDepthDoNotFitIsDropped) {
  Make();
  Property(0x1808, 1);
  struct Case {
    int pin;
    uint32_t subMode;
    bool depthValid;
    char const* log;  // nullptr: taken
    uint32_t status;
  } const cases[] = {
      {0, 0, false, nullptr, 1},
      {0, 0x1000, false, nullptr, 1},
      {0, 2, false, "FD: invalid IR input prj mode 2 validPDE 0\n", 0},
      {0, 4, false, "FD: invalid IR input prj mode 4 validPDE 0\n", 0},
      {0, 0x1000, true, "FD: invalid IR input prj mode 4096 validPDE 1\n", 0},
      {1, 1, false, nullptr, 2},
      {1, 0, true, nullptr, 2},
      {1, 0, false, "FD: invalid depth input prj mode 0 validPDE 0\n", 0},
      {1, 0x1000, false, "FD: invalid depth input prj mode 4096 validPDE 0\n", 0},
  };
  uint32_t frame = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.pin) + " " + std::to_string(c.subMode) + " " + std::to_string(c.depthValid));
    yomble::testing::Clear();
    sink->got.clear();
    w.subMode = c.subMode;
    w.depthValid = c.depthValid;
    w.depthMode = static_cast<uint16_t>(frame);
    w.oldRecords = 0xA5;
    Frame(c.pin, frame++);
    ASSERT_NE(w.host, nullptr);
    uint16_t version, flags;
    std::memcpy(&version, w.host + fdworld::kAt35, 2);
    std::memcpy(&flags, w.host + fdworld::kAt35 + 2, 2);
    EXPECT_EQ(version, 16u);
    if (c.log) {
      EXPECT_EQ(w.host[fdworld::kAt35 + 8], 0u) << "an earlier frame's records";
    }
    EXPECT_EQ(flags & 1u, c.log ? 0u : 1u);
    bool const mismatch = rig.Log().find("FD frSkip: invalid input buffers (IR/Depth mismatch)\n") != std::string::npos;
    if (c.log) {
      EXPECT_NE(rig.Log().find(c.log), std::string::npos) << rig.Log();
      EXPECT_TRUE(mismatch);
      EXPECT_TRUE(sink->got.empty());
      auto const* e = fd->FrameLog(static_cast<uint32_t>(fd->FrameLogIndex()));
      ASSERT_NE(e, nullptr);
      EXPECT_NE(e->flags & CFDDcnProcWendo::kLogInvalidInputs, 0u);
    } else {
      EXPECT_FALSE(mismatch) << rig.Log();
      ASSERT_EQ(sink->got.size(), 1u);
      EXPECT_EQ(sink->got[0].pin, static_cast<unsigned>(c.pin));
      EXPECT_EQ(sink->got[0].status, c.status);
      std::string const depthLine = "fr " + std::to_string(frame - 1) + " D Valid " + (c.depthValid ? "1" : "0") +
                                    " fpdPass " + std::to_string(w.depthMode) + "\n";
      EXPECT_EQ(rig.Log().find(depthLine) != std::string::npos, c.pin == 1) << rig.Log();
    }
    auto const* e = fd->FrameLog(static_cast<uint32_t>(fd->FrameLogIndex()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->projectorMode, static_cast<uint8_t>(c.subMode));
    EXPECT_TRUE(AllHome());
  }
  // Behind the last infrared frame taken (frame 2): said, and taken.
  yomble::testing::Clear();
  sink->got.clear();
  w.subMode = 0;
  w.depthValid = false;
  Frame(0, 1);
  EXPECT_NE(rig.Log().find("FD: invalid IR input last fr 2 curr. 1\n"), std::string::npos) << rig.Log();
  EXPECT_EQ(sink->got.size(), 1u);
  EXPECT_TRUE(AllHome());
}

// Each frame's log entry names its input (bits 16-20: channel 3's pins 0
// and 1 are inputs 12 and 13); node 35 carries its arrival and results
// time codes (+9300, +9308) and, for an infrared frame, its network time
// (+9316), each a whole field; a depth frame behind the last one is said
// and taken.
TEST_F(FdDcnTest, InputIndexTimeCodesAndADepthFrameBehind) {
  Make();
  Property(0x1808, 1);
  auto u64 = [&](uint32_t offset) {
    uint64_t v;
    std::memcpy(&v, &sink->lastMeta[kAt35 + offset], 8);
    return v;
  };
  uint64_t const second = 6000000;  // time-code ticks
  for (int pin : {0, 1}) {
    SCOPED_TRACE(pin);
    sink->got.clear();
    Frame(pin, 5 + pin);
    auto const* e = fd->FrameLog(static_cast<uint32_t>(fd->FrameLogIndex()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->flags >> 16 & 0x1F, 12u + pin);
    ASSERT_EQ(sink->got.size(), 1u);
    uint64_t const arrival = u64(9300), results = u64(9308);
    EXPECT_GT(arrival, 0u);
    EXPECT_GE(results, arrival);
    EXPECT_LT(results - arrival, second);
    if (pin == 0) {
      EXPECT_GT(u64(9316), 0u);
      EXPECT_LE(u64(9316), results - arrival);
    }
  }
  yomble::testing::Clear();
  Frame(1, 6);
  EXPECT_NE(rig.Log().find("FD: invalid PCE input last fr 6 curr. 6\n"), std::string::npos) << rig.Log();
  EXPECT_EQ(sink->got.size(), 2u);
  EXPECT_TRUE(AllHome());
}

TEST_F(FdDcnTest, TheFrameLogTakesTheCapturesStartAndBracket) {
  Make();
  struct Case {
    uint8_t bracket;
    bool marked;
  } const cases[] = {{255, false}, {5, false}, {11, true}, {12, true}, {0, false}};
  uint32_t frame = 1;
  for (Case const& c : cases) {
    w.bracket = c.bracket;
    Frame(0, frame);
    auto const* e = fd->FrameLog(static_cast<uint32_t>(fd->FrameLogIndex()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->frame, frame);
    EXPECT_EQ(e->timeStamp, 1000u + frame) << int(c.bracket);
    EXPECT_EQ(e->bracketMode, c.bracket);
    EXPECT_EQ((e->flags & CFDDcnProcWendo::kLogBracket) != 0, c.marked) << int(c.bracket);
    ++frame;
  }
  EXPECT_TRUE(AllHome());
}

// The frame log keeps one entry a frame; from the 500th on the last entry
// is reused. A channel start empties it.
TEST_F(FdDcnTest, TheFrameLogReusesItsLastEntry) {
  Make();
  Property(0x1808, 1);
  Frame(0, 1);
  ASSERT_EQ(fd->FrameLogIndex(), 0);
  EXPECT_EQ(fd->FrameLog(0)->frame, 1);
  EXPECT_EQ(fd->FrameLog(0)->flags & (CFDDcnProcWendo::kLogInfrared | CFDDcnProcWendo::kLogDone |
                                      CFDDcnProcWendo::kLogNetCalled | 0xF),
            CFDDcnProcWendo::kLogInfrared | CFDDcnProcWendo::kLogDone | CFDDcnProcWendo::kLogNetCalled | 1u);
  // The frame's times in order: call, completion, post-processing (its
  // input stamp), its end, the release.
  FdFrameLog const& first = *fd->FrameLog(0);
  EXPECT_GT(first.netStart, 0u);
  EXPECT_LE(first.netStart, first.netDone);
  EXPECT_LE(first.netDone, first.ppStart);
  EXPECT_EQ(first.ppInput, first.ppStart);
  EXPECT_LE(first.ppStart, first.ppEnd);
  EXPECT_LE(first.ppEnd, first.release);
  EXPECT_GT(first.release, 0u);
  for (uint32_t f = 2; f <= 502; ++f) w.Frame(1, f, 0x0100, kAt35, 4, nullptr, 0);
  rig.Step(2);
  EXPECT_EQ(fd->FrameLogIndex(), 499);
  EXPECT_EQ(fd->FrameLog(498)->frame, 499);
  EXPECT_EQ(fd->FrameLog(499)->frame, 502);
  EXPECT_EQ(fd->FrameLog(499)->previousFrame, 501);
  EXPECT_TRUE(fd->FrameLog(499)->flags & CFDDcnProcWendo::kLogDepth);
  yomble::testing::Clear();
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(fd->showFrameLogs(false), 0); }));
  std::string const log = rig.Log();
  EXPECT_NE(log.find("FD frameLogs 500\n"), std::string::npos);
  EXPECT_NE(log.find("Fr 1 Done BK [255   0:  0] I Face 1 InvalInput 0 noCxt 0 Q 0 0.2ms,"), std::string::npos);
  EXPECT_NE(log.find("Fr 502 Done BK [255   2:  0] D Face 0"), std::string::npos);
  EXPECT_EQ(log.find("Duplicate frame"), std::string::npos);
  // Frames 1 to 499 and 502 are held: of the numbers below 500 only 0 is
  // missing.
  EXPECT_NE(log.find("Missing frame 0\n"), std::string::npos);
  EXPECT_EQ(log.find("Missing frame 1\n"), std::string::npos);
  ASSERT_TRUE(rig.DoAndWait([&] {
    EXPECT_EQ(fd->ChannelStop(3, -1), 0u);
    EXPECT_EQ(fd->ChannelStart(3), 0u);
  }));
  EXPECT_EQ(fd->FrameLogIndex(), -1);
  EXPECT_TRUE(AllHome());
}

// Frames face detection was not asked for are let go; with test decimation
// 2 during the bit-perfect test only frames 0, 3, 6 ... are processed.
TEST_F(FdDcnTest, FramesNotAskedForAndTestDecimation) {
  Make();
  Property(0x1808, 1);
  w.requested = 0;
  Frame(0, 4);
  EXPECT_TRUE(sink->got.empty());
  EXPECT_NE(rig.Log().find("fr 4 N bracket 255 strobe 0 \n"), std::string::npos);  // no bracket
  EXPECT_TRUE(AllHome());
  Property(0x1810, 1);  // every valid frame matched: asked for or not
  Property(0x1813, 2);
  for (uint32_t f = 0; f <= 6; ++f) Frame(0, f);
  ASSERT_EQ(sink->got.size(), 3u);
  EXPECT_EQ(sink->got[0].frame, 0u);
  EXPECT_EQ(sink->got[1].frame, 3u);
  EXPECT_EQ(sink->got[2].frame, 6u);
  EXPECT_NE(rig.Log().find("FD decimation during bit-perfect test 2\n"), std::string::npos);
  EXPECT_TRUE(AllHome());
}

// The host's properties and the line each prints.
TEST_F(FdDcnTest, PropertiesPrintTheirLines) {
  Make();
  Property(0x1808, 1);
  struct Case {
    uint32_t id, value;
    char const* log;
  } const cases[] = {
      {0x1800, 2, "FD: set input source 2 \n"},
      {0x1801, 3, "FD: set input type 3 \n"},
      {0x1806, 5, "FD: PerfTest 1\n"},
      {0x180b, 0, "FD: save intermediate results\n"},
      {0x180c, 1, "FD: FlowType 1\n"},
      {0x180d, 0, "FD: HEDRIX stopped\n"},
      {0x180e, 0, "FD: skip fd3d for match 0\n"},
      {0x1812, 7, "FD: test repeated post processing 1\n"},
      {0x1814, 0, "FD: testIpc \n"},
      {0x1805, 0, "sCIspMetaDataSharedFDDCN                 | 10032\n"},
      {0x1805, 0, "sCIspMetaDataSharedAttention             | 1788\n"},
      {0x1805, 0, "sCIspFwDetectorAdPostProcCheckpoint      | 36\n"},
      {0x1805, 0, "sCIspFwDetectorUxFeedbackMetaData        | 108\n"},
      {0x1805, 0, "sCIspFwDetectorTemporalFilterCheckpoint  | 12\n"},
      {0x1805, 0, "net[0] 0x30d0000\n"},
      {0x1805, 0, "net[3] 0x10a0000\n"},
      {0x1805, 0, "net[15] 0x0\n"},
      {0x18a0, 0, "FD Meta data size: 10032\n"},
      {0x18a0, 0, "FD Debug Meta data size: 148024\n"},
      {0x18a0, 0, "HEDRIX Meta data size: 4212\n"},
      {0x18a0, 0, "MT Meta size: 1788\n"},
      {0x18a0, 0, "sCIspFwDetectorFdPostProcCheckpoint size: 96\n"},
      {0x18a0, 0, "sCIspFwDetectorFDDMetaData size: 116\n"},
      {0x18a0, 0, "FwDetectorFdPostProcState size 1839148\n"},
      {0x18a0, 0, "HEDRIX Debug Meta data size: 695440\n"},
      {0x18a0, 0, "MT Meta Debug size: 246036\n"},
      {0x18a0, 0, "sCIspFwDetectorADMetaData size: 48\n"},
      {0x18a0, 0, "sCIspFwDetectorAdPostProcCheckpoint size: 36\n"},
      {0x18a0, 0, "FwDetectorFdPostProc size 1880\n"},
      {0x18a0, 0, "[mem] FD Filter Obj, 496\n"},
      {0x18a0, 0, "[mem] FD Resource Obj, 1904720\n"},
      {0x18a0, 0, "[mem] FD ControlBlock Obj, 392\n"},
      {0x18a0, 0, "[mem] FD shared memory Obj, "},
      {0x18a0, 0, "[mem] FD Proc Obj, 1880\n"},
      {0x18a0, 0, "[mem] FD Config, 1433528\n"},
      {0x18a0, 0, "[mem] FD testVector, 181708\n"},
      {0x18a0, 0, " test 181708\n"},
      {0x1805, 0, "sCIspFwDetectorADMetaData                | 48\n"},
      {0x1805, 0, "sCIspFwDetectorUxFeedbackProcCheckpoint  | 76\n"},
      {0x1805, 0, "sCIspFwDetectorOdMetaData                | 44\n"},
      {0x1805, 0, "sCIspFwDetectorOdPostProcCheckpoint      | 28\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.log);
    yomble::testing::Clear();
    Property(c.id, c.value);
    EXPECT_NE(rig.Log().find(c.log), std::string::npos) << rig.Log();
  }
  // The test IPC buffer went back.
  EXPECT_EQ(CNuvoClient::instance->SharedBuffersInUse(), 1u);
  // Input source 2 sends the built-in test input (zeros) in place of the
  // converted image.
  size_t const calls = rig.peer->Requests().size();
  Frame(0, 9);
  ASSERT_EQ(rig.peer->Requests().size(), calls + 1);
  EXPECT_EQ(rig.peer->Requests().back().input[0], 0);
  EXPECT_EQ(rig.peer->Requests().back().input[1], 0);
  Property(0x1800, 0);
  Property(0x1806, 0);
  Frame(0, 10);
  EXPECT_EQ(rig.peer->Requests().back().input[0], 8);
  EXPECT_TRUE(AllHome());
}

// 0x18b1 sets the filter's and the debug utility's level: bit 0 30, bit 1
// 40, bit 10 20; no bit leaves both as they are.
TEST_F(FdDcnTest, DebugLevelsOfTheFilterAndTheDebugUtility) {
  Make();
  HostFilesUp();
  struct Case {
    uint32_t value;
    int level;
  } const cases[] = {{0x1, 30}, {0x2, 40}, {0x400, 20}, {0x0, 20}, {0x3, 40}};
  for (Case const& c : cases) {
    Property(0x18b1, c.value);
    EXPECT_EQ(fd->DbgLevelGet(), c.level) << c.value;
    EXPECT_EQ(CDebugUtility::InstanceDbgLevel(), c.level) << c.value;
  }
  HostFilesDown();
}

// The debug node 38, cleared as a frame is taken, may be given the
// post-processing's time stamp before the network answers: its flag at +5,
// the stamp at +8 (said as a warning); without the flag the time of the
// post-processing stays.
TEST_F(FdDcnTest, TheDebugNodeMayGiveThePostProcessingTimeStamp) {
  Make();
  Property(0x1808, 1);
  uint64_t const given = 0x0ABCDEF012ull;
  for (uint8_t const flag : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(flag);
    yomble::testing::Clear();
    rig.peer->Inject(ProgramPeer::Fault::kDelay, 20000);
    size_t const before = sink->got.size();
    Frame(0, 30 + flag);
    ASSERT_NE(w.host, nullptr);
    EXPECT_EQ(w.host[kAt38 + 5], 0);
    ASSERT_TRUE(rig.DoAndWait([&] {
      uint8_t* const node38 = const_cast<uint8_t*>(w.host) + kAt38;
      node38[5] = flag;
      std::memcpy(node38 + 8, &given, 8);
    }));
    rig.Step(40);
    ASSERT_EQ(sink->got.size(), before + 1);
    uint64_t stamp;
    std::memcpy(&stamp, &sink->lastMeta[kAt35 + 9252], 8);
    EXPECT_EQ(stamp == given, flag == 1);
    EXPECT_EQ(rig.Log().find("FD: override post processing input timestamp\n") != std::string::npos, flag == 1)
        << rig.Log();
  }
}

// Node 35 carries the frame's arrival in system microseconds (+9272) and
// the channel's start as the output-path id (+9280); the channel's start
// and stop print their lines, and a replayed frame keeps the results it
// was recorded with (only its valid flag is cleared).
TEST_F(FdDcnTest, NodeThirtyFiveTimesAndReplayedFrames) {
  Make();
  Property(0x1808, 1);
  yomble::testing::Clear();
  // The system clock at 5 s (24 counts a microsecond).
  h.core.AdvanceClock(5000000ull * 24);
  ASSERT_TRUE(rig.DoAndWait([&] {
    EXPECT_EQ(fd->ChannelStop(3, -1), 0u);
    EXPECT_EQ(fd->ChannelStart(3), 0u);
  }));
  h.core.AdvanceClock(2000ull * 24);
  std::string const log = rig.Log();
  EXPECT_NE(log.find("FD ChannelStopped 3 at 0x"), std::string::npos) << log;
  size_t const at = log.find("FD ChannelStarted 3 at 0x");
  ASSERT_NE(at, std::string::npos) << log;
  uint64_t const startUs = std::stoull(log.substr(at + 25), nullptr, 16);
  Frame(0, 1);
  ASSERT_EQ(sink->got.size(), 1u);
  auto u64 = [&](uint32_t offset) {
    uint64_t v;
    std::memcpy(&v, &sink->lastMeta[kAt35 + offset], 8);
    return v;
  };
  EXPECT_GE(startUs, 5000000u);
  EXPECT_EQ(u64(9280), startUs);
  EXPECT_GE(u64(9272), startUs + 2000);
  // A frame not asked for is let go after node 35 was made ready: a
  // replayed one (node 0 +648 = 2) keeps an earlier frame's face record.
  w.oldRecords = 0x5A;
  w.requested = 0;
  for (uint32_t replay : {0u, 2u, 1u}) {
    SCOPED_TRACE(replay);
    w.replayState = replay;
    Frame(0, 2 + replay);
    ASSERT_NE(w.host, nullptr);
    EXPECT_EQ(w.host[kAt35 + 8], replay == 2 ? 0x5A : 0);
  }
  EXPECT_EQ(sink->got.size(), 1u);
  w.oldRecords = 0;
  w.requested = 1;
  // A replayed frame taken: post-processed with the time stamp it was
  // recorded with (node 35 +9252), a live one with the time of its
  // post-processing; the bit-perfect test with time 0.
  w.recordedStamp = 0x123456789ull;
  struct Stamp {
    uint32_t replay;
    bool bitPerfect;
    bool recorded;
  } const stamps[] = {{2, false, true}, {0, false, false}, {2, true, false}};
  for (Stamp const& t : stamps) {
    SCOPED_TRACE(t.replay);
    w.replayState = t.replay;
    if (t.bitPerfect) Property(0x1810, 1);
    size_t const before = sink->got.size();
    Frame(0, 10 + t.replay);
    ASSERT_EQ(sink->got.size(), before + 1);
    EXPECT_EQ(sink->got.back().status, 1u);
    uint64_t const stamp = u64(9252);
    if (t.bitPerfect) EXPECT_EQ(stamp, 0u);
    else if (t.recorded) EXPECT_EQ(stamp, 0x123456789ull);
    else EXPECT_NE(stamp, 0x123456789ull);
  }
  w.recordedStamp = 0;
  w.replayState = 0;
  // The replayed frames were recorded with no field of view (zeros): said
  // once, with the field of view used first.
  std::string const said = rig.Log();
  size_t const fovAt = said.find("FD: Fov does not match with recorded value, 520.00 656.00 330.00 0.00 0.00 0.00\n");
  EXPECT_NE(fovAt, std::string::npos) << said;
  EXPECT_EQ(said.find("FD: Fov does not match", fovAt + 1), std::string::npos);
  // 0x180b: each frame's source image, network output and input go to the
  // host under the channel's output-path id.
  HostFilesUp();
  Property(0x180b, 1);
  Frame(0, 21);
  std::string const dir = "FD-" + std::to_string(startUs) + "/";
  for (auto const& [name, size] : {std::pair<char const*, size_t>{"fd-resout-021.raw", 114688},
                                   {"fd-netout-021.raw", 65536}, {"fd-netin-021.raw", 65536}}) {
    std::string const* file = camera::fakes::File(dir + name);
    ASSERT_NE(file, nullptr) << dir + name;
    EXPECT_EQ(file->size(), size) << name;
  }
  // The source image as it came (samples 0x0100, the second 0x2000).
  std::string const& source = *camera::fakes::File(dir + "fd-resout-021.raw");
  EXPECT_EQ(static_cast<uint8_t>(source[1]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(source[3]), 0x20);
  HostFilesDown();
  EXPECT_TRUE(AllHome());
}

// 0x18b2 takes the dummy face from the first line of the host's test-value
// file's "FD" section: every later frame's first face is that rectangle
// and score; without the file, or with a line that does not parse, it is
// refused with its line.
TEST_F(FdDcnTest, TheDummyFaceFromTheTestValueFile) {
  Make();
  Property(0x1808, 1);
  HostFilesUp();
  struct Case {
    char const* file;  // null: none
    bool taken;
  } const cases[] = {
      {nullptr, false},
      {"// FD\n100 20 300 400 0.75\n", true},
      {"// FD\n100 20 300 0.75\n", false},  // four fields
      {"// ATTENTION\n0.8\n", false},        // no face
  };
  uint32_t frame = 30;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "none");
    camera::fakes::ClearFiles();
    if (c.file) camera::fakes::SetFile("fdad_test_values.txt", c.file);
    yomble::testing::Clear();
    Property(0x18b2, 0);
    EXPECT_EQ(rig.Log().find("Fail:Check if dummy result file is in device, or its format is correct\n") ==
                  std::string::npos,
              c.taken);
    if (!c.taken) continue;
    camera::fakes::Recorder::Instance().Reset();
    Frame(0, frame++);
    // The frame's trace event went to the host.
    ASSERT_EQ(camera::fakes::Recorder::Instance().Count("TracePost2Host"), 1u);
    EXPECT_EQ(camera::fakes::Recorder::Instance().Calls().front().rfind("TracePost2Host(8, 8, 275, ", 0), 0u);
    ASSERT_FALSE(sink->lastMeta.empty());
    auto f32 = [&](uint32_t at) {
      float v;
      std::memcpy(&v, &sink->lastMeta[kAt35 + at], 4);
      return v;
    };
    uint32_t count;
    std::memcpy(&count, &sink->lastMeta[kAt35 + 9260], 4);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sink->lastMeta[kAt35 + 8] & 1, 1);  // selected
    EXPECT_FLOAT_EQ(f32(8 + 20), 100.0f);
    EXPECT_FLOAT_EQ(f32(8 + 24), 20.0f);
    EXPECT_FLOAT_EQ(f32(8 + 28), 300.0f);
    EXPECT_FLOAT_EQ(f32(8 + 32), 400.0f);
    EXPECT_FLOAT_EQ(f32(8 + 36), 0.75f);
  }
  HostFilesDown();
  EXPECT_TRUE(AllHome());
}

// Command 0: the host's 128 bytes of online customisation, taken whole and
// only while 0x18b0 bit 1 allows them.
TEST_F(FdDcnTest, OnlineCustomisationCommand) {
  Make();
  Property(0x1808, 1);
  uint8_t record[CFDDcnProcWendo::kOcBytes] = {};
  uint32_t const version = 0x200;
  float const scale = 2.0f, offset = 10.0f;
  std::memcpy(record + 4, &version, 4);
  std::memcpy(record + 12, &scale, 4);
  std::memcpy(record + 16, &offset, 4);
  auto send = [&](uint32_t code, uint32_t length) {
    sCIOObjectCmd r;
    EXPECT_TRUE(rig.DoAndWait([&] {
      CIOObject::CmdBuild(&r, 0, static_cast<int32_t>(code), length);
      std::memcpy(r.msg.cmd.args, record, length < sizeof record ? length : sizeof record);
      fd->Cmd(&r, -1);
    }));
  };
  struct Case {
    uint32_t allow, length;
    float scale;
  } const cases[] = {{0, 128, 1.0f}, {0x02, 127, 1.0f}, {0x02, 128, 2.0f}};
  for (Case const& c : cases) {
    Property(0x18b0, c.allow);
    send(0, c.length);
    EXPECT_EQ(fd->ZScale(), c.scale) << c.allow << " " << c.length;
  }
  EXPECT_NE(rig.Log().find("online customisation of 127 bytes refused"), std::string::npos);
  send(9, 0);
  EXPECT_NE(rig.Log().find("FD unrecognized cmd 9\n"), std::string::npos);
}

TEST_F(FdDcnTest, FieldOfViewProperty) {
  Make();
  Property(0x1811, 520656330);
  EXPECT_EQ(fd->Fov().centerX, 520.0f);
  EXPECT_EQ(fd->Fov().centerY, 656.0f);
  EXPECT_EQ(fd->Fov().radius, 330.0f);
  Property(0x1811, 1000000000);
  EXPECT_NE(rig.Log().find("FD: max supported center (999, 999), Radius (999)"), std::string::npos);
  EXPECT_EQ(fd->Fov().centerX, 520.0f);
  Property(0x1811, 999999999);
  EXPECT_EQ(fd->Fov().centerX, 999.0f);
  EXPECT_EQ(fd->Fov().radius, 999.0f);
  ASSERT_TRUE(rig.DoAndWait([&] { fd->PropertyWrite(1, 0x1811, 5); }));
  EXPECT_NE(rig.Log().find("FD Propertywrite only for ch. 3 (0 as well for historial reasons"), std::string::npos);
  EXPECT_EQ(fd->Fov().radius, 999.0f);
}

// 0x18b3: the self-test describes and loads the face network under its own
// tag, calls it once on the built-in test input (zeros) and writes the
// output to "output.raw", counting the bytes that differ from the built-in
// expected output (zeros): the one feature byte the network gives. Without
// the link no call is made and nothing is written.
class FdSelfTest : public FdDcnTest {
 protected:
  ~FdSelfTest() override {
    h.Do([this] { delete debug; });
    CRPCClient::instance = nullptr;
    camera::fakes::ClearFiles();
  }
  void MakeTools(bool link) {
    camera::fakes::ClearFiles();
    Make(link);
    h.Do([&] {
      debug = new CDebugUtility("DebugUtil", nullptr);
      CRPCClient::instance = &rpc;
    });
  }
  CRPCClient rpc;
  CDebugUtility* debug = nullptr;
};

TEST_F(FdSelfTest, RunsTheFaceNetworkOnItsBuiltInTestInput) {
  MakeTools(true);
  Property(0x18b3, 1, 700);
  std::vector<ProgramPeer::Request> const& q = rig.peer->Requests();
  ASSERT_EQ(q.size(), 3u);
  uint16_t const cmds[] = {kDescribe, kLoad, kCall};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(q[k].cmd, cmds[k]) << k;
    EXPECT_EQ(q[k].tag, CHedrixNetworkTest::kTag) << k;
    EXPECT_EQ(q[k].programId, CFDDcnProcWendo::kModel) << k;
  }
  EXPECT_EQ(q[2].input, std::vector<uint8_t>(16, 0));
  std::string const* out = camera::fakes::File("output.raw");
  ASSERT_NE(out, nullptr);
  ProgramPeer::Program const network = FaceNetwork();
  EXPECT_EQ(*out, std::string(network.output.begin(), network.output.end()));
  EXPECT_NE(rig.Log().find("network test: 1 of 65536 output bytes differ\n"), std::string::npos) << rig.Log();
  EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
  // The filter's own network is not made by the test.
  EXPECT_FALSE(fd->Initialised());
}

TEST_F(FdSelfTest, WithoutTheLinkNoCallIsMade) {
  MakeTools(false);
  Property(0x18b3, 1, 700);
  EXPECT_TRUE(rig.peer->Requests().empty());
  EXPECT_EQ(camera::fakes::File("output.raw"), nullptr);
}

}  // namespace
