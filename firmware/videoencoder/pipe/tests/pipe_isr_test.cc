#include "videoencoder/pipe_isr.h"

#include <string>
#include <vector>

#include "encoder_fixture.h"

namespace {

using namespace encoder;

struct Signals : PipeSignals {
  std::vector<unsigned> got;
  void Signal(unsigned which) override { got.push_back(which); }
};

class PipeIsrTest : public EncoderFixture {
 protected:
  std::vector<uint32_t> Positions(uint32_t capacity = 256) {
    std::vector<uint32_t> out(capacity);
    uint32_t n = capacity;
    isr.GetSlicePos(n, out.data());
    out.resize(n);
    return out;
  }
  std::vector<uint32_t> Sizes() {
    std::vector<uint32_t> out(4096);
    uint32_t n = 4096;
    isr.GetSizeQueue(n, out.data());
    out.resize(n);
    return out;
  }
  Signals signals;
  _sStitchingFlagsType flags = {};
  DAVEVPipeISRCore isr{kWindow, signals, &flags};
};

TEST_F(PipeIsrTest, StageDoneHandlersSignalAndAcknowledge) {
  const struct {
    uint32_t bit;
    unsigned source;
    unsigned semaphore;
  } cases[] = {{kDoneLrme, 15, kSemLrmeDone},
               {kDonePipe, 1, kSemPipeDone},
               {kDoneTranscode, 3, kSemTranscodeDone},
               {kDoneHevcPipe, 16, kSemHevcPipeDone},
               {kDoneHevcTranscode, 17, kSemHevcTranscodeDone}};
  for (auto c : cases) {
    signals.got.clear();
    block.Finish(c.bit);
    EXPECT_EQ(isr.Handle(c.source), 1);
    EXPECT_EQ(signals.got, std::vector<unsigned>{c.semaphore});
    EXPECT_EQ(Reg(kDoneStatus), 0u) << c.source;
    EXPECT_FALSE(block.line(c.source).asserted());
  }
  EXPECT_EQ(flags.flag[kFlagHevcTranscodeDone], 1);
}

TEST_F(PipeIsrTest, AnErrorWithPositionsSignalsAndStillCollects) {
  block.ReportAvcPositions({0, 1000, 2500});
  block.RaiseAvcTranscodeError();
  isr.Handle(14);
  EXPECT_EQ(signals.got, std::vector<unsigned>{kSemTranscodeError});
  EXPECT_EQ(Positions(), (std::vector<uint32_t>{0, 1000, 2500}));
  EXPECT_EQ(Reg(kAvcTranscodeStatus) & 0x3000000, 0u);
  isr.ResetSlicePos();
  EXPECT_TRUE(Positions().empty());
}

TEST_F(PipeIsrTest, PositionsOfBothEnginesMergeAscending) {
  block.ReportHevc(1, {300, 900}, {});
  isr.Handle(25);
  block.ReportHevc(0, {0, 600, 1200}, {});
  isr.Handle(23);
  EXPECT_EQ(Positions(), (std::vector<uint32_t>{0, 300, 600, 900, 1200}));
  EXPECT_EQ(Positions(2), (std::vector<uint32_t>{0, 300}));
  uint32_t n = 0;
  isr.GetSlicePos(n, nullptr);
  EXPECT_EQ(n, 5u);
}

TEST_F(PipeIsrTest, SizesAlternateBetweenTheEngines) {
  block.ReportHevc(0, {}, {10, 30, 50});
  isr.Handle(23);
  EXPECT_EQ(flags.flag[kFlagEngine0Sizes], 1);
  block.ReportHevc(1, {}, {20, 40});
  isr.Handle(25);
  EXPECT_EQ(flags.flag[kFlagEngine1Sizes], 1);
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{10, 20, 30, 40, 50}));
  isr.ResetSizeQueue();
  // Engine 1 alone: its sizes in order.
  block.ReportHevc(1, {}, {7, 8});
  isr.Handle(25);
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{7, 8}));
}

TEST_F(PipeIsrTest, ReportsBeyondTheArraysAreCutAndRemembered) {
  // The transcoder reports up to 16 positions at a time.
  std::vector<uint32_t> sixteen(16, 1);
  for (int i = 0; i < 17; ++i) {
    block.ReportAvcPositions(sixteen);
    isr.Handle(14);
  }
  EXPECT_EQ(Positions().size(), DAVEVPipeISRCore::kMaxPositions);
  EXPECT_TRUE(isr.Overflowed());
  isr.ResetSlicePos();
  EXPECT_FALSE(isr.Overflowed());
}

TEST_F(PipeIsrTest, OtherSourcesAreAnsweredWithoutEffect) {
  for (unsigned source : {26u, 27u, 29u, 99u}) EXPECT_EQ(isr.Handle(source), 1);
  EXPECT_TRUE(signals.got.empty());
  for (uint8_t f : flags.flag) EXPECT_EQ(f, 0);
}

TEST_F(PipeIsrTest, PioDmaErrorsAndDone) {
  soc::Write32(kWindow + kDmaIrqEnable, 0x1F);
  for (unsigned bit = 1; bit <= 4; ++bit) {
    flags.flag[kFlagDmaError] = 0;
    block.InjectDmaError(bit);
    isr.Handle(32);
    EXPECT_EQ(flags.flag[kFlagDmaError], 1) << bit;
    EXPECT_EQ(Reg(kDmaIrqStatus), 0u);
  }
  EXPECT_EQ(flags.flag[kFlagDmaDone], 0);
  soc::Write32(kWindow + kDmaCommand, 5 | 0x10 | 4 << 8);
  block.RunDma();
  isr.Handle(32);
  EXPECT_EQ(flags.flag[kFlagDmaDone], 1);
  EXPECT_FALSE(block.line(kSrcPioDma).asserted());
}

}  // namespace
