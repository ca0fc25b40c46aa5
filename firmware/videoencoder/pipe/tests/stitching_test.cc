#include "videoencoder/stitching.h"

#include <functional>
#include <string>
#include <vector>

#include "encoder_fixture.h"
#include "videoencoder/pipe_isr.h"

namespace {

using namespace encoder;

struct NoSignals : PipeSignals {
  void Signal(unsigned) override {}
};

// Each spin lets the hardware move: the test's script first, then the DMA
// engine runs its queue and the interrupt handler sees its status.
class StitchingTest : public EncoderFixture, public StitchWait {
 protected:
  void SetUp() override {
    EncoderFixture::SetUp();
    InitPIODMA(kWindow);
  }
  void Spin() override {
    ++spins;
    // A frame that does not finish fails once and is ended by an error, so
    // the test stops at once rather than after the task's whole budget.
    if (spins >= 100000) {
      if (spins == 100000) ADD_FAILURE() << "stitching did not finish";
      flags.flag[kFlagDmaError] = 1;
    }
    if (script) script(spins);
    if (!holdDma) block.RunDma();
    if (block.line(kSrcPioDma).asserted()) isr.Handle(kSrcPioDma);
  }
  // Engine e has `sizes` rows ready with all their bytes written.
  void Rows(unsigned e, const std::vector<uint32_t>& sizes) {
    uint32_t total = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
      block.Poke<uint32_t>(kHevcRowSize[e] + 4 * k, sizes[k]);
      total += sizes[k];
    }
    block.Poke<uint32_t>(kHevcRowSizeCount[e], static_cast<uint32_t>(sizes.size()));
    block.Poke<uint32_t>(kHevcBytesWritten[e], total);
  }
  uint8_t Stitch(uint32_t rows) { return StitchFrame(kWindow, 0x10000, 0x20000, 0x30000, rows, room, &flags, *this); }

  int spins = 0;
  bool holdDma = false;  // the DMA engine runs nothing of its queue
  uint32_t room = 0x10000;  // what the destination holds
  std::function<void(int)> script;
  NoSignals signals;
  _sStitchingFlagsType flags = {};
  DAVEVPipeISRCore isr{kWindow, signals, &flags};
};

TEST_F(StitchingTest, OneRowUsesEngineZeroAndInterruptsOnIt) {
  Rows(0, {100});
  EXPECT_EQ(Stitch(1), 0);
  auto done = block.DmaDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].destination, 0x10000u);
  EXPECT_EQ(done[0].source, 0x20000u);
  EXPECT_EQ(done[0].length, 100u);
  EXPECT_TRUE(done[0].interrupt);
}

TEST_F(StitchingTest, RowsGoInRowOrderWhenEngineOneIsAhead) {
  Rows(1, {11, 13});
  script = [this](int spin) {
    if (spin == 5) Rows(0, {10, 12});
  };
  EXPECT_EQ(Stitch(4), 0);
  auto done = block.DmaDone();
  ASSERT_EQ(done.size(), 4u);
  const uint64_t dst[] = {0x10000, 0x10000 + 10, 0x10000 + 21, 0x10000 + 33};
  const uint64_t src[] = {0x20000, 0x30000, 0x20000 + 10, 0x30000 + 11};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(done[r].destination, dst[r]) << r;
    EXPECT_EQ(done[r].source, src[r]) << r;
    EXPECT_EQ(done[r].interrupt, r == 3);
  }
}

TEST_F(StitchingTest, SizesCompleteFlagStandsForAnUnreadCount) {
  // The count register reads 0, but the engine's sizes are complete.
  Rows(0, {8});
  block.Poke<uint32_t>(kHevcRowSizeCount[0], 0);
  flags.flag[kFlagEngine0Sizes] = 1;
  EXPECT_EQ(Stitch(1), 0);
  EXPECT_EQ(block.DmaDone().size(), 1u);
}

TEST_F(StitchingTest, AnErrorCancelsAndReportsFailure) {
  Rows(0, {10});
  script = [this](int spin) {
    if (spin == 3) block.InjectDmaError(2);
  };
  // Engine 1 never reports: the task waits, then sees the error.
  EXPECT_EQ(Stitch(2), 1);
  EXPECT_EQ(block.DmaCancels(), 1u);
  EXPECT_TRUE(Logged("Issuing cancel dma command\n"));
}

TEST_F(StitchingTest, TranscodeDoneEndsTheWaitOnBytesWritten) {
  Rows(0, {40});
  block.Poke<uint32_t>(kHevcBytesWritten[0], 0);
  script = [this](int spin) {
    if (spin == 4) flags.flag[kFlagHevcTranscodeDone] = 1;
  };
  EXPECT_EQ(Stitch(1), 0);
  EXPECT_EQ(block.DmaDone().size(), 1u);
  EXPECT_GE(spins, 4);
}

TEST_F(StitchingTest, SetPioDmaWritesTheCommandWord) {
  SetPIODMA(kWindow, 0x1'0000'1234, 0x5678, 0x500000, 1);
  EXPECT_EQ(Reg(kDmaDestination), 0x1234u);
  EXPECT_EQ(Reg(kDmaSource), 0x5678u);
  EXPECT_EQ(Reg(kDmaCommand), 5u | 0x10u | (0x100000u << 8));
  EXPECT_EQ(Reg(kDmaIrqEnable), 0x1Fu);
  // The length takes bits 8 to 29: 22 bits, the rest of it dropped.
  const struct {
    uint32_t length, field;
  } lengths[] = {{0x3FFFFF, 0x3FFFFF}, {0x200000, 0x200000}, {0x7FFFFF, 0x3FFFFF}, {0x400000, 0}, {0xFFFFFFFF, 0x3FFFFF}};
  for (const auto& l : lengths) {
    SetPIODMA(kWindow, 0x100, 0x200, l.length, 0);
    EXPECT_EQ(Reg(kDmaCommand), 5u | l.field << 8) << l.length;
  }
}

}  // namespace

namespace {

// Rows that never come: the waits are bounded, the queue cancelled, the
// frame reported failed.
TEST_F(StitchingTest, RowsThatNeverComeFailTheFrameAfterItsWaits) {
  Rows(0, {100});  // engine 1's row never arrives
  EXPECT_EQ(StitchFrame(kWindow, 0x10000, 0x20000, 0x30000, 2, 0x10000, &flags, *this, 50), 1);
  EXPECT_LE(spins, 60);
  EXPECT_EQ(block.DmaQueued(), 0u);
}

}  // namespace

// The destination's room bounds the copies: rows up to it are copied, the
// first that would pass it is not, and the frame is reported failed.
TEST_F(StitchingTest, ARowPastTheDestinationsRoomIsNotCopied) {
  struct {
    uint32_t room;
    uint8_t failed;
    size_t copies;
  } const cases[] = {{46, 0, 4}, {45, 1, 3}, {21, 1, 2}, {9, 1, 0}, {0, 1, 0}};
  for (const auto& c : cases) {
    const size_t before = block.DmaDone().size();
    flags = {};
    Rows(0, {10, 12});
    Rows(1, {11, 13});
    room = c.room;
    EXPECT_EQ(Stitch(4), c.failed) << c.room;
    const auto done = block.DmaDone();
    EXPECT_LE(done.size() - before, c.copies) << c.room;
    if (!c.failed) { EXPECT_EQ(done.size() - before, c.copies); }
    for (size_t k = before; k < done.size(); ++k)
      EXPECT_LE(done[k].destination + done[k].length, 0x10000u + c.room) << c.room;
    EXPECT_EQ(block.DmaQueued(), 0u) << c.room;
  }
}

// The engine's count reads below the rows already known (cleared before its
// complete flag is up): no row is forgotten, and a size the engine has not
// reported is never copied, whatever its register holds.
TEST_F(StitchingTest, ACountReadingBelowTheKnownRowsCopiesNoUnreportedRow) {
  Rows(0, {10});
  block.Poke<uint32_t>(kHevcRowSize[0] + 4, 0x77);  // left from an earlier frame
  script = [this](int spin) {
    if (spin == 2) {
      block.Poke<uint32_t>(kHevcRowSizeCount[0], 0);
      Rows(1, {11});
    }
    if (spin == 20) Rows(0, {10, 14});
  };
  EXPECT_EQ(Stitch(3), 0);
  const auto done = block.DmaDone();
  ASSERT_EQ(done.size(), 3u);
  const uint32_t lengths[] = {10, 11, 14};
  for (int r = 0; r < 3; ++r) EXPECT_EQ(done[r].length, lengths[r]) << r;
  EXPECT_EQ(done[2].source, 0x20000u + 10);
  EXPECT_EQ(done[2].destination, 0x10000u + 21);
  EXPECT_GE(spins, 20);
}

// An error while every entry of the queue is taken: the task stops waiting
// for a free entry, cancels what is queued and fails the frame.
TEST_F(StitchingTest, AnErrorWhileTheQueueIsFullCancelsAndFails) {
  std::vector<uint32_t> sizes(10, 8);
  Rows(0, sizes);
  Rows(1, sizes);
  holdDma = true;
  script = [this](int spin) {
    if (spin == 3) {
      EXPECT_EQ(block.DmaQueued(), kDmaEntries);
      block.InjectDmaError(1);
    }
  };
  EXPECT_EQ(Stitch(20), 1);
  EXPECT_EQ(block.DmaCancels(), 1u);
  EXPECT_EQ(block.DmaQueued(), 0u);
  EXPECT_TRUE(block.DmaDone().empty());
  EXPECT_TRUE(Logged("Issuing cancel dma command\n"));
}
