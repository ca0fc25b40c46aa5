/*
 * Checks the pipe's interrupt handlers by raising conditions in a simulated encoder block and
 * passing the matching source number to Handle. A handler's results show up in three places:
 * semaphores recorded by Signals, the shared stitching flags, and the positions and sizes the core
 * collects. Queries read the collected values without removing them, so they pile up over
 * interrupts until ResetSlicePos or ResetSizeQueue is called.
 */
#include "videoencoder/pipe_isr.h"

#include <string>
#include <vector>

#include "capture.h"
#include "encoder_fixture.h"

namespace {

using namespace encoder;

struct Signals : PipeSignals {
  std::vector<unsigned> got;
  void Signal(unsigned which) override { got.push_back(which); }
};

class PipeIsrTest : public EncoderFixture {
 protected:
  // GetSlicePos takes the array's capacity in n and returns the number of entries written there,
  // so the vector is cut to that. Sizes works the same way.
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
  // Declared after signals and flags because it is constructed with both and must be destroyed
  // before them.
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
  // Set by the last case, source 17; nothing in the loop clears the flags.
  EXPECT_EQ(flags.flag[kFlagHevcTranscodeDone], 1);
}

// Each done handler clears its own bit alone: another stage's done waiting
// in the same register is not lost.
TEST_F(PipeIsrTest, EachDoneHandlerClearsOnlyItsOwnBit) {
  const uint32_t all = kDoneLrme | kDonePipe | kDoneTranscode | kDoneHevcPipe | kDoneHevcTranscode;
  const struct {
    uint32_t bit;
    unsigned source;
  } cases[] = {{kDoneLrme, 15}, {kDonePipe, 1}, {kDoneTranscode, 3}, {kDoneHevcPipe, 16}, {kDoneHevcTranscode, 17}};
  for (auto c : cases) {
    // All five bits are pending in each round, so a handler that wiped the whole register would
    // fail the check for the other four.
    block.Finish(all);
    EXPECT_EQ(isr.Handle(c.source), 1);
    EXPECT_EQ(Reg(kDoneStatus), all & ~c.bit) << c.source;
    soc::Write32(kWindow + kDoneStatus, all);
  }
}

// An HEVC engine's error, positions and sizes in one status: the error is
// signalled, the positions and sizes collected and each bit cleared.
TEST_F(PipeIsrTest, AnHevcEngineErrorWithPositionsAndSizesClearsEachBit) {
  for (unsigned e : {0u, 1u}) {
    SCOPED_TRACE(e);
    signals.got.clear();
    // The same core serves both rounds; without the resets, engine 0's positions and sizes would
    // be merged into engine 1's results.
    isr.ResetSlicePos();
    isr.ResetSizeQueue();
    block.ReportHevc(e, {0, 600}, {10, 20});
    block.RaiseHevcEngineError(e);
    EXPECT_EQ(isr.Handle(e == 0 ? 23 : 25), 1);
    EXPECT_EQ(signals.got, std::vector<unsigned>{kSemTranscodeError});
    EXPECT_EQ(Positions(), (std::vector<uint32_t>{0, 600}));
    EXPECT_EQ(Sizes(), (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(flags.flag[kFlagEngine0Sizes + e], 1);
    // The mask covers bits 24 to 26, one each for the error, the positions and the sizes.
    EXPECT_EQ(Reg(kHevcEngineStatus[e]) & 0x7000000, 0u);
  }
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
  // Engine 1 is handled first, so the ascending result must come from merging by value and not
  // from the order of arrival.
  block.ReportHevc(1, {300, 900}, {});
  isr.Handle(25);
  block.ReportHevc(0, {0, 600, 1200}, {});
  isr.Handle(23);
  EXPECT_EQ(Positions(), (std::vector<uint32_t>{0, 300, 600, 900, 1200}));
  EXPECT_EQ(Positions(2), (std::vector<uint32_t>{0, 300}));
  // With a null array, n is output only: it goes in as 0 and comes back as the full count, even
  // after the query cut to two.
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
  // Engine 0 holds rows 0, 2 and 4 and engine 1 rows 1 and 3, so taking turns gives the sizes in
  // row order.
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{10, 20, 30, 40, 50}));
  isr.ResetSizeQueue();
  // Engine 1 alone: its sizes in order.
  block.ReportHevc(1, {}, {7, 8});
  isr.Handle(25);
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{7, 8}));
}

// With the print switch, each query of the sizes traces the count both
// engines collected, with an array or without.
TEST_F(PipeIsrTest, TheSizeQueryTracesTheCountWithThePrintSwitch) {
  yomble::testing::CaptureLogger();
  DAVEVPipeISRCore printing{kWindow, signals, &flags, true};
  block.ReportHevc(0, {}, {10, 30, 50});
  printing.Handle(23);
  block.ReportHevc(1, {}, {20, 40});
  printing.Handle(25);
  // Drops whatever was logged while the interrupts were handled, so that only the queries' own
  // traces are compared.
  yomble::testing::Clear();
  uint32_t n = 0;
  printing.GetSizeQueue(n, nullptr);
  EXPECT_EQ(n, 5u);
  std::vector<uint32_t> out(2);
  // Room for two returns two sizes, yet the trace still reads 5, because it shows the collected
  // count and not the returned one.
  n = 2;
  printing.GetSizeQueue(n, out.data());
  EXPECT_EQ(out, (std::vector<uint32_t>{10, 20}));
  EXPECT_EQ(yomble::testing::Captured(), "sizeCnt = 5\nsizeCnt = 5\n");
  yomble::testing::Clear();
  isr.GetSizeQueue(n, nullptr);  // without the switch: nothing
  EXPECT_EQ(yomble::testing::Captured(), "");
}

TEST_F(PipeIsrTest, ReportsBeyondTheArraysAreCutAndRemembered) {
  // The transcoder reports up to 16 positions at a time.
  std::vector<uint32_t> sixteen(16, 1);
  for (int i = 0; i < 17; ++i) {
    block.ReportAvcPositions(sixteen);
    isr.Handle(14);
  }
  // 17 reports of 16 make 272 positions, more than the core keeps. The overflow mark stays up
  // until ResetSlicePos.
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
    // Cleared in each round so that every error bit has to raise the flag by itself.
    flags.flag[kFlagDmaError] = 0;
    block.InjectDmaError(bit);
    isr.Handle(32);
    EXPECT_EQ(flags.flag[kFlagDmaError], 1) << bit;
    EXPECT_EQ(Reg(kDmaIrqStatus), 0u);
  }
  EXPECT_EQ(flags.flag[kFlagDmaDone], 0);
  // The command word is 0x415: a copy of 4 bytes that interrupts when done.
  soc::Write32(kWindow + kDmaCommand, 5 | 0x10 | 4 << 8);
  block.RunDma();
  isr.Handle(32);
  EXPECT_EQ(flags.flag[kFlagDmaDone], 1);
  EXPECT_FALSE(block.line(kSrcPioDma).asserted());
}

}  // namespace
