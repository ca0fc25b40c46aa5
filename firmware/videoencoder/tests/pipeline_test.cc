// The flow controller over the encoder block model: codec controllers that
// program the stages' go registers, the pipe interrupt manager's handlers
// acknowledging the model's interrupts and signalling the stage semaphores,
// and the micro-controller controller creating and deleting its units.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "encoder/encoder_block.h"
#include "flow_harness.h"
#include "soc/access.h"
#include "soc/bus.h"
#include "videoencoder/mcpu.h"
#include "videoencoder/pipe_isr.h"

namespace {

using namespace flowtest;
using namespace encoder;

// Bus address at which SetUp attaches the encoder block; register offsets in this test are added
// to it.
constexpr uint64_t kWindow = 0x240000000;

// A codec controller that drives the hardware: each stage start writes the
// stage's go registers; each done sends the stage's statistics.
class RegisterController : public DAVEVControllerOps {
 public:
  RegisterController(Harness& h, DAVEVPipeMcpuCore& mcpu) : h_(h), mcpu_(mcpu) {}
  // Index of the notification pipe that Stats pushes to; the installPipe hook sets it after
  // construction.
  unsigned slot = 0;
  int Reset(int) override { return 0; }
  int Init(uint32_t, sDAvevInitCmdInternalParams, int, uint32_t* status) override {
    *status = kOk;
    return 0;
  }
  // Remembers the frame number for the statistics sent when the stage is done. One number per
  // stage is enough only while a stage works on one frame at a time.
  int StartLRME(sCmdInformation* f, int) override {
    lrme_ = FrameNo(f);
    // The context id sits above bit 0, so id 1 writes 3. It is written before the go register so
    // that it is in place when the stage starts.
    soc::Write32(kWindow + kLrmeContext, 1 | f->contextId << 1);
    soc::Write32(kWindow + kLrmeGo, 3);
    return 0;
  }
  int StartPipe(sCmdInformation* f, int) override {
    pipe_ = FrameNo(f);
    for (uint64_t go : kPipeGo) soc::Write32(kWindow + go, 3);
    mcpu_.Start(1, 0, 0);
    return 0;
  }
  int StartTranscode(sCmdInformation* f, int) override {
    transcode_ = FrameNo(f);
    soc::Write32(kWindow + kTranscodeGo, 3);
    return 0;
  }
  int LRMEDone(sCmdInformation*, int) override { return Stats(kNoteLrmeStats, lrme_); }
  int PipeDone(sCmdInformation*, int) override { return Stats(kNotePipeStats, pipe_); }
  int TranscodeDone(sDAvevTranscodeDoneInternal* d, int) override {
    positions.push_back(d->positionCount);
    return Stats(kNoteTranscodeStats, transcode_);
  }
  int TranscodeError(int) override { return 0; }
  void SetStitchingPtrAndSemas(void*, void*) override {}
  int RateControlAccumulateBits(int) override { return 0; }
  bool GetFrameDropStatus() override { return false; }
  bool GetDataRateLimitModeFlag() override { return false; }
  int GetFrameType(void*, void*, uint32_t*, uint16_t*, uint16_t*, uint32_t*) override { return 0; }
  void ConfigValuesSet(uint32_t, uint32_t) override {}
  std::vector<uint32_t> positions;

 private:
  // Queues the message instead of calling the flow controller, which takes it when Step next
  // drains the pipes.
  int Stats(uint32_t code, uint32_t frame) {
    h_.pipes[slot].push_back({code, sDAvevGetStatsDoneInternal{frame, 1, kOk, 0, 0}});
    return 0;
  }
  Harness& h_;
  DAVEVPipeMcpuCore& mcpu_;
  uint32_t lrme_ = 0, pipe_ = 0, transcode_ = 0;
};

// Ignores the port's calls, so tests observe the micro-controller units only through mcpu->unit().
struct NoMcpuKernel : McpuPort {
  void AttachIrq(unsigned, unsigned) override {}
  void DetachIrq(unsigned, unsigned) override {}
  void RunChain(unsigned) override {}
  void CountInterrupt() override {}
};

class PipelineTest : public ::testing::Test, public PipeSignals {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(kWindow, block));
    soc::Bus::Install(&bus);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    h.makeController = [this](uint32_t) {
      // The fixture keeps ownership and hands out a raw pointer. dropController resets the entry
      // without erasing it, so the indexes of later controllers stay the same.
      controllers.push_back(std::make_unique<RegisterController>(h, *mcpu));
      return controllers.back().get();
    };
    h.dropController = [this](DAVEVControllerOps* c) {
      for (auto& p : controllers)
        if (p.get() == c) p.reset();
    };
    h.installPipe = [](DAVEVControllerOps* c, unsigned slot) { static_cast<RegisterController*>(c)->slot = slot; };
    h.isrOps = &isr;
    h.mcpuOps = mcpu.get();
  }
  void TearDown() override {
    // Destroyed while the bus is still installed, in case deleting units touches registers. The
    // bus is then uninstalled because it is a member of this fixture and is about to go away.
    mcpu.reset();
    soc::Bus::Install(nullptr);
  }
  // Called from inside an interrupt handler; queueing lets the handler finish before the flow
  // controller reacts, and keeps the signals in order.
  void Signal(unsigned which) override { semaphores.push_back(which); }

  // One step of the world: the hardware finishes what was started, the
  // interrupt controller runs the handlers of asserted sources, the flow
  // controller's task takes its semaphores and its notification pipes.
  bool Step() {
    bool moved = false;
    // Each stage finishes at most one start per step. With two starts counted and one done, this
    // step finishes the second; a start made later in the step waits for the next one.
    if (block.LrmeGoes() > lrmeDone) {
      ++lrmeDone;
      block.Finish(kDoneLrme);
      moved = true;
    }
    if (block.PipeGoes() > pipeDone) {
      ++pipeDone;
      block.Finish(kDonePipe);
      moved = true;
    }
    if (block.TranscodeGoes() > transcodeDone) {
      ++transcodeDone;
      // Two entries, which TranscodePositionsReachTheController expects back as a count of 2.
      block.ReportAvcPositions({0, 400});
      block.Finish(kDoneTranscode);
      moved = true;
    }
    for (unsigned source : DAVEVPipeISRCore::kSources) {
      // The handler has to acknowledge its source; a line left asserted would make every step
      // report movement, up to Run's limit.
      if (block.line(source).asserted()) {
        isr.Handle(source);
        moved = true;
      }
    }
    while (!semaphores.empty()) {
      unsigned s = semaphores.front();
      semaphores.pop_front();
      // Client pipes use signal numbers 0 to 11 directly, while stage semaphores are offset by
      // kSignalClients.
      h.core->SignalProcessor(kSignalClients + s);
      moved = true;
    }
    for (unsigned slot = 0; slot < 12; ++slot) {
      while (!h.pipes[slot].empty()) {
        // Each call has to take a message from this pipe, or the loop would not end.
        h.core->SignalProcessor(slot);
        moved = true;
      }
    }
    return moved;
  }
  void Run() {
    // Stops at the first step in which nothing moved. The limit turns endless activity between
    // steps into failed expectations instead of a hang.
    for (int i = 0; i < 10000 && Step(); ++i) {
    }
  }
  std::vector<unsigned> Units() {
    std::vector<unsigned> out;
    for (unsigned u = 0; u < DAVEVPipeMcpuCore::kUnits; ++u)
      if (mcpu->unit(u)) out.push_back(u);
    return out;
  }

  EncoderBlock block;
  soc::Bus bus;
  Harness h;
  // Members are built in declaration order, so kernel has to precede mcpu and flags has to precede
  // isr, which take them by reference or pointer.
  NoMcpuKernel kernel;
  std::unique_ptr<DAVEVPipeMcpuCore> mcpu = std::make_unique<DAVEVPipeMcpuCore>(kWindow, kernel, false);
  _sStitchingFlagsType flags = {};
  DAVEVPipeISRCore isr{kWindow, *this, &flags};
  std::deque<unsigned> semaphores;
  std::vector<std::unique_ptr<RegisterController>> controllers;
  uint32_t lrmeDone = 0, pipeDone = 0, transcodeDone = 0;
};

TEST_F(PipelineTest, ConfigInitFramesCompleteFlushAndStopOnTheHardware) {
  h.Config(7);
  EXPECT_EQ(Units(), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6}));
  h.Init(7);
  for (uint32_t f = 0; f < 4; ++f) h.Encode(7, f);
  h.Complete(7, 3, 0);
  Run();
  // No step runs between these commands, so frame 5 is still queued when the flush arrives. Both
  // frames report done, but only frame 4 reaches the pipe: four earlier starts plus one make 5.
  h.Encode(7, 4);
  h.Encode(7, 5);
  h.Simple(kCmdFlush, 7, 88);
  Run();
  h.Simple(kCmdStop, 7, 99);
  Run();
  EXPECT_EQ(h.Codes(), (std::vector<uint32_t>{kDoneConfig, kDoneInit, kDoneFrame, kDoneFrame, kDoneFrame, kDoneFrame,
                                              kDoneComplete, kDoneFrame, kDoneFrame, kDoneFlush, kDoneStop}));
  for (const Note& n : h.notes) EXPECT_EQ(n.error, kOk) << std::hex << n.code;
  EXPECT_EQ(block.PipeGoes(), 5u);  // frame 5 was flushed from the queue
  EXPECT_EQ(block.Peek<uint32_t>(kDoneStatus), 0u);
  EXPECT_TRUE(Units().empty());
  EXPECT_TRUE(h.Idle());
  EXPECT_FALSE(yomble::testing::Snapshot().find("Invalid State Change!") != std::string::npos);
}

TEST_F(PipelineTest, StopWhileTheHardwareRunsDrainsThroughItsInterrupts) {
  h.Config(7);
  h.Config(8);
  h.Init(7);
  h.Init(8);
  // Drops the config and init notes, leaving only frame and stop notes to count.
  h.notes.clear();
  h.Encode(7, 0);
  h.Encode(8, 0, kFrameP, 500);
  h.Encode(7, 1);
  // Let LRME finish once, so the pipe runs frame 0 of client 7.
  Step();
  Step();
  Step();
  // Sent with work still in the stages. All three frames must report done, two for client 7 and
  // one for client 8, and client 8 must go on after the stop.
  h.Simple(kCmdStop, 7, 99);
  Run();
  std::vector<Note> done = h.NotesOf(kDoneFrame);
  EXPECT_EQ(h.NotesOf(kDoneStop).size(), 1u);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(h.notes.back().code, kDoneFrame);  // client 8's frame after the stop
  EXPECT_EQ(h.notes.back().tag, 500u);
  EXPECT_EQ(Units().size(), 7u);  // client 8 still uses the H.264 units
  EXPECT_TRUE(h.Idle());
  EXPECT_EQ(h.core->FramesInFlight(), 0u);
}

TEST_F(PipelineTest, TranscodePositionsReachTheController) {
  h.Config(7);
  h.Init(7);
  h.Encode(7, 0);
  Run();
  ASSERT_EQ(controllers[0]->positions.size(), 1u);
  EXPECT_EQ(controllers[0]->positions[0], 2u);
}

}  // namespace
