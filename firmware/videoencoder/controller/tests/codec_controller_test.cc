// The common base of the codec controllers on the Nimbra kernel: the
// mode-taking entry points run in the caller's task with a negative mode
// and otherwise post their internal command (header word: class 4, the
// sequence, 4 for the reset and 5 for the others); the command processor
// runs each command with its banner between its entry and exit lines,
// answers the initialisation's result and 0 for every other command, and
// logs the codes it does not know.
#include "videoencoder/codec_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "encoder/encoder_block.h"
#include "kernel_harness.h"
#include "nimbra/device.h"
#include "soc/access.h"
#include "soc/bus.h"
#include "videoencoder/common_controller.h"

namespace {

using namespace davev;
using yomble::testing::Captured;
using yomble::testing::KernelHarness;

constexpr uint64_t kPhysical = 0x240000000;

struct Call {
  std::string what;
  long task;
  uint32_t header;
};

// Records each hook with the task it ran on and the header word of the
// command that ran it (0 when run in place).
class CommonProbe final : public DAVEVCommonController {
 public:
  explicit CommonProbe(uint64_t gpr, int priority = 20)
      : DAVEVCommonController("Common", nullptr, priority, 12288, gpr, true) {}
  std::vector<Call> calls;
  std::vector<unsigned long> answers;

  int Init(uint32_t, sDAvevInitCmdInternalParams, int, uint32_t*) override { return 0; }
  int StartLRME(sCmdInformation*, int) override { return 0; }
  int StartPipe(sCmdInformation*, int) override { return 0; }
  int StartTranscode(sCmdInformation*, int) override { return 0; }
  int PipeDone(sCmdInformation*, int) override { return 0; }
  int TranscodeDone(sDAvevTranscodeDoneInternal*, int) override { return 0; }
  int GetFrameType(void*, void*, uint32_t*, uint16_t*, uint16_t*, uint32_t*) override { return 0; }
  // Posts a bare command record of `code`, waited for.
  unsigned Send(uint32_t code) {
    sCIOObjectCmd r;
    CIOObject::CmdBuild(&r, 0, static_cast<int32_t>(code), 8);
    return Cmd(&r, 100);
  }

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long cap, void* args) override {
    const unsigned long a = DAVEVCommonController::CmdProcessor(code, length, cap, args);
    answers.push_back(a);
    return a;
  }
  void ProcessPipeReset() override { Note("pipe reset"); }
  void ProcessTranscodeReset() override { Note("transcode reset"); }
  void ProcessLRMEDone() override { Note("lrme done"); }
  void ProcessRateControlAccumulateBits() override { Note("accumulate"); }
  void ProcessTranscodeError() override { Note("transcode error"); }
  unsigned long ProcessCodecCommand(uint32_t code, const void*, unsigned long) override {
    Note("codec " + std::to_string(code));
    return code == davev_common::kCmdInit ? 0xEE0003u : 0x77u;
  }

 private:
  void Note(const std::string& what) {
    calls.push_back({what, static_cast<long>(KS_inqtask()), CmdCurrent() ? CmdCurrent()->msg.header : 0});
  }
};

// The encoder block on the bus and mapped as the image maps it.
struct Block {
  encoder::EncoderBlock block;
  soc::Bus* before = soc::Bus::Current();
  soc::Bus own;
  uint64_t window = 0;
  Block() {
    soc::Bus& bus = before ? *before : own;
    EXPECT_TRUE(bus.Attach(kPhysical, block));
    if (!before) soc::Bus::Install(&own);
    nbrk_device d = {nullptr, kPhysical, encoder::kWindowSize, 0};
    EXPECT_EQ(NBRK_dev_map_registers(&d), NBRK_ST_OK);
    window = d.base;
  }
  ~Block() {
    (before ? *before : own).Detach(block);
    soc::Bus::Install(before);
  }
};

CommonProbe* gProbe;
Block* gBlock;

// Reset(-1) pulses bits 9, 7 and 8 in the caller's task with its lines,
// then runs the pipe's and the transcoder's reset hooks; Reset(0) only
// queues command 1 (header low byte 4), which the controller's task (here
// no more urgent than the caller's, so that it waits for its turn) runs the
// same way once it gets its turn.
TEST(CodecController, ResetRunsInPlaceOrQueuesCommandOne) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    gBlock = new Block;
    gProbe = new CommonProbe(gBlock->window, 1);
    const long me = static_cast<long>(KS_inqtask());
    yomble::testing::Clear();
    EXPECT_EQ(gProbe->Reset(-1), 0);
    EXPECT_EQ(gBlock->block.ResetLog(), "+9 -9 +7 -7 +8 -8 ");
    ASSERT_EQ(gProbe->calls.size(), 2u);
    EXPECT_EQ(gProbe->calls[0].what, "pipe reset");
    EXPECT_EQ(gProbe->calls[1].what, "transcode reset");
    for (const Call& c : gProbe->calls) {
      EXPECT_EQ(c.task, me);
      EXPECT_EQ(c.header, 0u);
    }
    EXPECT_EQ(Captured(),
              "=====reset=====\n"
              " + DAVEVCommonController::ProcessChipReset\n"
              " - DAVEVCommonController::ProcessChipReset\n");
    EXPECT_TRUE(gProbe->answers.empty()) << "nothing went through the mailbox";
    gProbe->calls.clear();
    yomble::testing::Clear();
    EXPECT_EQ(gProbe->Reset(0), 0);
    EXPECT_EQ(gBlock->block.ResetLog(), "+9 -9 +7 -7 +8 -8 ") << "the hardware waits for the task";
    EXPECT_TRUE(gProbe->calls.empty());
    EXPECT_EQ(Captured(), "");
  });
  h.Tick();
  h.Do([] {
    EXPECT_EQ(gBlock->block.ResetLog(), "+9 -9 +7 -7 +8 -8 +9 -9 +7 -7 +8 -8 ");
    ASSERT_EQ(gProbe->calls.size(), 2u);
    const long me = static_cast<long>(KS_inqtask());
    for (const Call& c : gProbe->calls) {
      EXPECT_NE(c.task, me);
      EXPECT_EQ(c.header & 0xFF0000FFu, 0x04000004u);
    }
    EXPECT_EQ(Captured(),
              " + CAVCommonController::CmdProcessor id:1\n"
              "=====reset=====\n"
              " + DAVEVCommonController::ProcessChipReset\n"
              " - DAVEVCommonController::ProcessChipReset\n"
              " - CAVCommonController::CmdProcessor \n");
    delete gProbe;
    delete gBlock;
  });
}

// The other mode-taking entry points: in place with a negative mode (0
// returned), posted as commands 7, 10 and 11 with header low byte 5 and
// consecutive sequence numbers otherwise. The transcode error's line is
// logged either way.
TEST(CodecController, TheModeTakingEntryPointsRunInPlaceOrPostTheirCommand) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    Block b;
    auto* c = new CommonProbe(b.window);
    const long me = static_cast<long>(KS_inqtask());
    struct Row {
      int (*call)(CommonProbe*, int);
      const char* what;
      uint32_t code;
    } const rows[] = {
        {[](CommonProbe* p, int m) { return p->LRMEDone(nullptr, m); }, "lrme done", 7},
        {[](CommonProbe* p, int m) { return p->RateControlAccumulateBits(m); }, "accumulate", 10},
        {[](CommonProbe* p, int m) { return p->TranscodeError(m); }, "transcode error", 11},
    };
    uint32_t sequence = 0;
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      for (int mode : {-1, 100}) {
        c->calls.clear();
        c->answers.clear();
        yomble::testing::Clear();
        EXPECT_EQ(r.call(c, mode), 0);
        ASSERT_EQ(c->calls.size(), 1u);
        EXPECT_EQ(c->calls[0].what, r.what);
        if (mode < 0) {
          EXPECT_EQ(c->calls[0].task, me);
          EXPECT_TRUE(c->answers.empty());
          EXPECT_EQ(Captured(), r.code == 11 ? "get transcode error\n" : "");
          continue;
        }
        EXPECT_NE(c->calls[0].task, me);
        const uint32_t header = c->calls[0].header;
        EXPECT_EQ(header & 0xFF0000FFu, 0x04000005u);
        if (sequence) {
          EXPECT_EQ(header >> 8 & 0xFFFF, sequence + 1);
        }
        sequence = header >> 8 & 0xFFFF;
        ASSERT_EQ(c->answers.size(), 1u);
        EXPECT_EQ(c->answers[0], 0u);
        const std::string banner = davev_common::CommandBanner(r.code);
        EXPECT_EQ(Captured(), " + CAVCommonController::CmdProcessor id:" + std::to_string(r.code) + "\n" + banner +
                                  (r.code == 11 ? "get transcode error\n" : "") +
                                  " - CAVCommonController::CmdProcessor \n");
      }
    }
    delete c;
  });
}

// Commands taken from the mailbox as any sender may post them: 6 stops
// unit 0; the codec's own (2 to 5, 8, 9) go to the codec controller and
// only the initialisation's answer is the processor's; codes outside 1 to
// 11 are logged between the entry and exit lines and run nothing.
TEST(CodecController, TheCommandProcessorAnswersTheInitialisationAndLogsUnknownCodes) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    Block b;
    auto* c = new CommonProbe(b.window);
    EXPECT_EQ(c->Send(davev_common::kCmdStop), 0u);
    EXPECT_EQ(b.block.Peek<uint32_t>(0x1110130), 1u);
    EXPECT_EQ(b.block.Peek<uint32_t>(0x111012C), 0u);
    EXPECT_TRUE(c->calls.empty());
    c->answers.clear();
    for (uint32_t code : {2u, 3u, 4u, 5u, 8u, 9u}) {
      SCOPED_TRACE(code);
      c->calls.clear();
      c->answers.clear();
      yomble::testing::Clear();
      EXPECT_EQ(c->Send(code), 0u);
      ASSERT_EQ(c->calls.size(), 1u);
      EXPECT_EQ(c->calls[0].what, "codec " + std::to_string(code));
      ASSERT_EQ(c->answers.size(), 1u);
      EXPECT_EQ(c->answers[0], code == 2 ? 0xEE0003u : 0u);
      EXPECT_EQ(Captured(), " + CAVCommonController::CmdProcessor id:" + std::to_string(code) + "\n" +
                                davev_common::CommandBanner(code) + " - CAVCommonController::CmdProcessor \n");
    }
    c->calls.clear();
    for (uint32_t code : {0u, 12u, 0xFFFFu}) {
      SCOPED_TRACE(code);
      c->answers.clear();
      yomble::testing::Clear();
      EXPECT_EQ(c->Send(code), 0u);
      EXPECT_TRUE(c->calls.empty());
      ASSERT_EQ(c->answers.size(), 1u);
      EXPECT_EQ(c->answers[0], 0u);
      EXPECT_EQ(Captured(), " + CAVCommonController::CmdProcessor id:" + std::to_string(code) +
                                "\ninvalid encoding command\n - CAVCommonController::CmdProcessor \n");
    }
    EXPECT_EQ(b.block.ResetLog(), "") << "no command but the reset touches the reset control";
    delete c;
  });
}

// The static-area task runs two priority steps below its controller
// (never below 1).
TEST(CodecController, TheStaticAreaPriorityIsTwoBelowTheControllers) {
  KernelHarness h;
  h.Run([] {
    struct Row {
      int priority, want;
    } const rows[] = {{20, 18}, {25, 23}, {4, 2}, {3, 1}, {1, 1}};
    for (const Row& r : rows) {
      auto* c = new CommonProbe(0, r.priority);
      EXPECT_EQ(c->StaticAreaPriority(), r.want) << r.priority;
      delete c;
    }
  });
}

}  // namespace
