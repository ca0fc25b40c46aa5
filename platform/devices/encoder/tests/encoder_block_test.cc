#include "encoder/encoder_block.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "soc/access.h"
#include "soc/bus.h"

namespace {

using namespace encoder;

struct Levels : soc::InterruptSink {
  std::map<unsigned, bool> level;
  void SetInterruptLevel(unsigned line, bool asserted) override { level[line] = asserted; }
};

class EncoderBlockTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kBase = 0x200000000;
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(kBase, block));
    soc::Bus::Install(&bus);
    for (unsigned s = 0; s < kSources; ++s) block.line(s).Connect(&levels, s);
  }
  void TearDown() override { soc::Bus::Install(nullptr); }
  uint32_t R(uint64_t off) { return soc::Read32(kBase + off); }
  void W(uint64_t off, uint32_t v) { soc::Write32(kBase + off, v); }
  EncoderBlock block;
  soc::Bus bus;
  Levels levels;
};

TEST_F(EncoderBlockTest, DoneStatusBitsDriveTheirSourcesUntilWrittenOne) {
  EXPECT_EQ(R(kVersion), kVersionValue);
  const struct {
    uint32_t bit;
    unsigned source;
  } cases[] = {{kDoneLrme, kSrcLrmeDone},           {kDonePipe, kSrcPipeDone},
               {kDoneTranscode, kSrcTranscodeDone}, {kDoneHevcPipe, kSrcHevcPipeDone},
               {kDoneHevcTranscode, kSrcHevcTranscodeDone}};
  for (auto c : cases) {
    block.Finish(c.bit);
    EXPECT_TRUE(levels.level[c.source]);
    EXPECT_EQ(R(kDoneStatus), c.bit);
    W(kDoneStatus, 0);  // writing zero clears nothing
    EXPECT_TRUE(levels.level[c.source]);
    W(kDoneStatus, c.bit);
    EXPECT_FALSE(levels.level[c.source]);
    EXPECT_EQ(R(kDoneStatus), 0u);
  }
}

TEST_F(EncoderBlockTest, TranscoderReportsPositionsAndErrors) {
  block.ReportAvcPositions({0, 1000, 2500});
  EXPECT_TRUE(levels.level[kSrcAvcTranscode]);
  EXPECT_EQ(R(kAvcTranscodeStatus + 0x6C), 3u);
  EXPECT_EQ(R(kAvcTranscodeStatus + 0x28), 0u);
  EXPECT_EQ(R(kAvcTranscodeStatus + 0x30), 2500u);
  block.RaiseAvcTranscodeError();
  EXPECT_EQ(R(kAvcTranscodeStatus) >> 24, 3u);
  W(kAvcTranscodeStatus, 0x3000000);
  EXPECT_FALSE(levels.level[kSrcAvcTranscode]);

  block.ReportHevc(1, {10, 20}, {5, 6, 7});
  EXPECT_TRUE(levels.level[kSrcHevcEngine1]);
  EXPECT_EQ(R(kHevcEngineStatus[1] + 0x74), 2u);
  EXPECT_EQ(R(kHevcEngineStatus[1] + 0x278), 3u);
  EXPECT_EQ(R(kHevcEngineStatus[1] + 0x80), 7u);
  W(kHevcEngineStatus[1], 0x6000000);
  EXPECT_FALSE(levels.level[kSrcHevcEngine1]);
}

TEST_F(EncoderBlockTest, PioDmaQueuesCopiesAndInterruptsOnTheMarkedOne) {
  std::vector<DmaCopy> copies;
  block.SetCopy([&](const DmaCopy& c) { copies.push_back(c); });
  W(kDmaIrqEnable, 0x1F);
  EXPECT_EQ(R(kDmaStatus), kDmaEntries);
  W(kDmaDestination, 0x1000);
  W(kDmaSource, 0x8000);
  W(kDmaCommand, 5 | 100 << 8);
  W(kDmaDestination, 0x1064);
  W(kDmaSource, 0x9000);
  W(kDmaCommand, 5 | 0x10 | 50 << 8);
  EXPECT_EQ(R(kDmaStatus), (1u << 31) | (kDmaEntries - 2));
  EXPECT_EQ(block.RunDma(1), 1u);
  EXPECT_FALSE(levels.level[kSrcPioDma]);
  EXPECT_EQ(block.RunDma(), 1u);
  EXPECT_TRUE(levels.level[kSrcPioDma]);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[1].destination, 0x1064u);
  EXPECT_EQ(copies[1].length, 50u);
  W(kDmaIrqStatus, 1);
  EXPECT_FALSE(levels.level[kSrcPioDma]);
  // An error, then a cancel empties the queue.
  W(kDmaCommand, 5 | 8 << 8);
  block.InjectDmaError(2);
  EXPECT_TRUE(levels.level[kSrcPioDma]);
  W(kDmaCommand, 7);
  EXPECT_EQ(block.DmaCancels(), 1u);
  EXPECT_EQ(R(kDmaStatus), kDmaEntries);
}

TEST_F(EncoderBlockTest, GoWritesAreCountedWhenTheirSetIsComplete) {
  W(kLrmeGo, 3);
  EXPECT_EQ(block.LrmeGoes(), 1u);
  W(kPipeGo[2], 3);
  W(kPipeGo[0], 3);
  EXPECT_EQ(block.PipeGoes(), 0u);
  W(kPipeGo[1], 3);
  EXPECT_EQ(block.PipeGoes(), 1u);
  W(kTranscodeGo, 3);
  EXPECT_EQ(block.TranscodeGoes(), 1u);
}

// Bit 0 of the context select (0x1110120) starts the HEVC pipe only when
// the mode word names HEVC (its bit 0); with H.264's mode word it starts
// neither pipe, and the H.264 pipe starts with its three units.
TEST_F(EncoderBlockTest, TheContextSelectsBitZeroStartsTheHevcPipeOnlyForHevc) {
  const struct {
    const char* what;
    uint32_t mode, select;
    uint32_t hevcGoes;
  } cases[] = {{"H.264", 0x640, 0x7, 0}, {"HEVC", 0x641, 0x7, 1}, {"HEVC, bit 0 clear", 0x641, 0x6, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t hevc = block.HevcPipeGoes(), avc = block.PipeGoes();
    W(0x1110000, c.mode);  // the mode word
    W(0x1110120, c.select);
    EXPECT_EQ(block.HevcPipeGoes() - hevc, c.hevcGoes);
    EXPECT_EQ(block.PipeGoes(), avc);
    EXPECT_EQ(R(0x1110120), c.select);
  }
  W(0x1110000, 0x640);
  for (uint64_t go : kPipeGo) W(go, 3);
  EXPECT_EQ(block.PipeGoes(), 1u);
  EXPECT_EQ(block.HevcPipeGoes(), 1u);
}

TEST_F(EncoderBlockTest, MicroControllerStatusAndMemories) {
  const McpuUnit& u = kMcpuUnits[4];
  block.RaiseMcpu(4, 1u << 8);
  EXPECT_TRUE(levels.level[u.irq]);
  W(u.control + kMcpuStatus, 0xFFFFFFFF);
  EXPECT_FALSE(levels.level[u.irq]);
  W(u.dmem + 8, 0x12345678);
  EXPECT_EQ(R(u.dmem + 8), 0x12345678u);
  W(u.control + kMcpuControl, 3);
  EXPECT_EQ(R(u.control + kMcpuControl), 3u);
}

TEST_F(EncoderBlockTest, OnItsOwnEachStageFinishesAfterItsDelay) {
  std::vector<std::pair<uint64_t, std::function<void()>>> events;
  block.RunOnItsOwn([&](uint64_t delay, std::function<void()> e) { events.emplace_back(delay, std::move(e)); }, 25);
  W(kLrmeGo, 3);
  for (uint64_t go : kPipeGo) W(go, 3);
  W(kTranscodeGo, 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, 25u);
  EXPECT_EQ(R(kDoneStatus), 0u);
  for (auto& e : events) e.second();
  EXPECT_EQ(R(kDoneStatus), kDoneLrme | kDonePipe | kDoneTranscode);
  EXPECT_EQ(R(kAvcTranscodeStatus + 0x6C), 1u);
  EXPECT_TRUE(levels.level[kSrcAvcTranscode]);
}

TEST_F(EncoderBlockTest, HeldStagesFinishWhenReleased) {
  std::vector<std::function<void()>> events;
  block.RunOnItsOwn([&](uint64_t, std::function<void()> e) { events.push_back(std::move(e)); }, 1);
  block.Hold(true);
  W(kLrmeGo, 3);
  W(kTranscodeGo, 3);
  for (auto& e : events) e();
  EXPECT_EQ(R(kDoneStatus), 0u);
  block.Hold(false);
  EXPECT_EQ(R(kDoneStatus), kDoneLrme | kDoneTranscode);
}

TEST_F(EncoderBlockTest, ResetPulsesAreLogged) {
  uint32_t v = R(kReset);
  for (unsigned bit : {9u, 7u, 8u}) {
    W(kReset, v | 1u << bit);
    W(kReset, v);
  }
  EXPECT_EQ(block.ResetLog(), "+9 -9 +7 -7 +8 -8 ");
}

}  // namespace

namespace {

// The H.264 pipe's band and cost sums: a 2 x 3 macroblock picture, rows 1
// and 2 asked for; macroblocks flat but for one sample 16 above the rest
// cost 128 each (a 4x4 Hadamard of a single 16 is sixteen 16s, halved),
// flat ones nothing.
TEST_F(EncoderBlockTest, AvcPipeCoversItsBandAndReportsItsIntraCost) {
  std::vector<uint8_t> luma(32 * 48, 100);
  luma[32 * 16 + 5] = 116;   // row 1, macroblock 0
  luma[32 * 40 + 20] = 116;  // row 2, macroblock 1
  luma[32 * 2 + 2] = 116;    // row 0: outside the band
  block.SetMemory([&](uint64_t a, uint64_t n) -> uint8_t* {
    return a >= 0x1000 && a - 0x1000 + n <= luma.size() ? luma.data() + (a - 0x1000) : nullptr;
  });
  W(0x1110004, 2 | 3u << 16);
  W(0x1120010, 0x1000);
  W(0x1120014, 32);
  W(0x1110114, 1);
  W(0x1110118, 2);
  for (uint64_t go : kPipeGo) W(go, 3);
  EXPECT_EQ(R(0x1120028) >> 16, 2u);  // the band's last row
  EXPECT_EQ(R(0x12C4000 + 80), 2u * 128);
  EXPECT_EQ(R(0x12C4000 + 88), 0u);
  EXPECT_EQ(R(0x1241768), 3u << 16);  // restart data: the row after the band
  // A height of 0 runs to the last row; no memory, no cost.
  block.SetMemory(nullptr);
  W(0x1110114, 0);
  W(0x1110118, 0);
  for (uint64_t go : kPipeGo) W(go, 3);
  EXPECT_EQ(R(0x1120028) >> 16, 2u);
  EXPECT_EQ(R(0x12C4000 + 80), 0u);
}

// The entropy unit's bit counts of a pipe band (+72 the macroblock headers,
// +76 the samples): a 2 x 4 macroblock picture in two bands of two rows,
// each band coded by the transcoder as a slice of its own. Each slice holds
// its header (NAL byte, first_mb_in_slice, the shared bits), the band's
// counted bits and the trailing bits, so the counts of both bands add up to
// the frame's coded slices.
TEST_F(EncoderBlockTest, AvcPipeCountsTheBitsOfItsBandsMacroblocks) {
  std::vector<uint8_t> memory(0x6000, 100);  // luma 0x1000, chroma 0x2000, output 0x4000
  block.SetMemory([&](uint64_t a, uint64_t n) -> uint8_t* {
    return a + n <= memory.size() ? memory.data() + a : nullptr;
  });
  W(0x1110004, 2 | 4u << 16);
  W(0x1120010, 0x1000);
  W(0x1120014, 32);
  W(0x1120090, 0x2000);
  W(0x1120094, 32);
  W(0x113054C, 0x4000);
  W(0x1130550, 0x2000);
  // The shared header bits, bit-reversed in the register: slice_type 7
  // (ue 0001000) for I, 5 (ue 00110) for P.
  struct Case {
    const char* name;
    uint32_t headerWord, headerBits;
    uint32_t header[2], samples[2];  // per band
  };
  const Case cases[] = {
      // Band 0: slice header 8 + 1 + 7 bits, so each I_PCM's mb_type (9)
      // and alignment take 16 bits. Band 1: first_mb_in_slice 4 takes 5
      // bits, the first mb_type and alignment 9 + 3, the rest 16.
      {"I", 0x08, 7, {4 * 16, 12 + 3 * 16}, {4 * 3072, 4 * 3072}},
      // One skip run of 4 macroblocks a band: ue(4), 5 bits.
      {"P", 0x0C, 5, {5, 5}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t counted = 0, coded = 0;
    for (uint32_t band = 0; band < 2; ++band) {
      W(0x12C4000, 0);  // NAL byte 0
      W(0x12C4000 + 4, c.headerBits);
      W(0x12C4000 + 8, c.headerWord);
      W(0x12C4000 + 72, 0xDEAD);
      W(0x12C4000 + 76, 0xBEEF);
      W(0x1110114, 2 * band);
      W(0x1110118, 2);
      for (uint64_t go : kPipeGo) W(go, 3);
      EXPECT_EQ(R(0x12C4000 + 72), c.header[band]) << band;
      EXPECT_EQ(R(0x12C4000 + 76), c.samples[band]) << band;
      counted += R(0x12C4000 + 72) + R(0x12C4000 + 76);
      // The transcoder codes the same band: start code, slice header,
      // the counted bits, trailing bits to the byte.
      W(0x12EA008, 2 * band << 12);
      W(0x12EA00C, 2u << 16);
      W(kTranscodeGo, 3);
      const uint32_t sliceHeader = 8 + (band == 0 ? 1 : 5) + c.headerBits;
      const uint32_t bytes = R(0x12EA098);
      EXPECT_EQ(bytes, 4 + (sliceHeader + c.header[band] + c.samples[band] + 8) / 8) << band;
      coded += 8 * (bytes - 4);
      coded -= sliceHeader + 8 - (sliceHeader + c.header[band] + c.samples[band]) % 8;  // the trailing bits
    }
    EXPECT_EQ(counted, coded);
  }
  // No slice header, or an I band without its source: nothing counted.
  W(0x12C4000 + 4, 0);
  for (uint64_t go : kPipeGo) W(go, 3);
  EXPECT_EQ(R(0x12C4000 + 72), 0u);
  EXPECT_EQ(R(0x12C4000 + 76), 0u);
  W(0x12C4000 + 4, 7);
  W(0x12C4000 + 8, 0x08);
  W(0x1120094, 16);  // a chroma stride short of the picture
  for (uint64_t go : kPipeGo) W(go, 3);
  EXPECT_EQ(R(0x12C4000 + 72), 0u);
  EXPECT_EQ(R(0x12C4000 + 76), 0u);
}

// The HEVC pipe's bit counts of its band (Seb5 w0 the coding tree's syntax,
// w1 the PCM samples): a 64 x 64 picture (2 x 2 CTUs) in two bands of one
// CTU row each, I and P (the P reference equal to the source in the left
// CTUs only, so those are skipped and the right ones PCM). Both bands go
// through the pipe before either is transcoded, each into its own entropy
// buffer, as two contexts run; each band's counts are the bits of the
// substreams the transcode engines code for it (no sample makes emulation
// prevention bytes here).
TEST_F(EncoderBlockTest, HevcPipeCountsTheBitsOfItsBandsCtus) {
  constexpr uint32_t kW = 64, kH = 64;
  std::vector<uint8_t> memory(0x10000, 0);
  block.SetMemory([&](uint64_t a, uint64_t n) -> uint8_t* {
    return a + n <= memory.size() ? memory.data() + a : nullptr;
  });
  // Source at 0x1000 (chroma interleaved at 0x2000), the reference at
  // 0x3000 (planar chroma at 0x4000), the reconstruction at 0x5000 / 0x6000.
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t v = uint8_t(20 + (3 * x + 5 * y) % 200);
      memory[0x1000 + y * kW + x] = v;
      memory[0x3000 + y * kW + x] = x < 32 ? v : uint8_t(v + 1);
    }
  for (uint32_t y = 0; y < kH / 2; ++y)
    for (uint32_t x = 0; x < kW / 2; ++x) {
      const uint8_t cb = uint8_t(60 + (x + y) % 100), cr = uint8_t(90 + (2 * x + y) % 100);
      memory[0x2000 + y * kW + 2 * x] = cb;
      memory[0x2000 + y * kW + 2 * x + 1] = cr;
      memory[0x4000 + y * (kW / 2) + x] = cb;
      memory[0x4000 + 0x400 + y * (kW / 2) + x] = cr;
    }
  W(0x13C4000 + 24, kW / 8);
  W(0x13C4000 + 20, kH / 8);
  W(0x1120010, 0x1000);
  W(0x1120014, kW);
  W(0x1120090, 0x2000);
  W(0x1120094, kW);
  W(0x113024C, 0x5000);
  W(0x113030C, 0x6000);
  W(0x112018C, 0x3000);  // slot 0's fetch record: list 0's picture
  W(0x11203CC, 0x4000);
  W(0x1310038, 30);  // the slice QP
  W(0x1110000, 1);    // the mode word: the HEVC codec
  W(0x1130580 + 12, 0x8000);  // the engines' temporary buffers
  W(0x1130580 + 16, 0x4000);
  W(0x1130580 + 64 + 12, 0xC000);
  W(0x1130580 + 64 + 16, 0x4000);
  struct Case {
    const char* name;
    uint32_t type;     // 0 P, 2 I
    uint32_t samples;  // per band: the PCM CTUs' samples
  };
  const Case cases[] = {{"I", 2, 2 * 32 * 32 * 3 / 2 * 8}, {"P", 0, 32 * 32 * 3 / 2 * 8}};
  // With the reconstruction channel started (0x80000001 at 0x1130240) the
  // pipe writes the reconstruction; parked, it keeps it for the transcode of
  // each band's entropy buffer and writes none: the same bits either way.
  std::map<uint32_t, std::vector<uint8_t>> coded;  // by case and band: the engines' bytes with the channel started
  for (uint32_t control : {0x80000001u, 0x00050000u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(control);
      std::fill(memory.begin() + 0x5000, memory.begin() + 0x7000, uint8_t(0xA5));
      W(0x1130240, control);
      W(0x131002C, c.type << 1);
      W(0x131003C, c.type == 2 ? 0 : 0x80000000u);
      W(0x13F0924, c.type << 10 | 30u << 13 | 5u << 20);  // engine 1's slice word: type, QP, merge candidates
      uint32_t header[2] = {};
      for (uint32_t band = 0; band < 2; ++band) {
        W(0x13C4000, 0xDEAD);
        W(0x13C4004, 0xBEEF);
        W(0x11304CC, 0x7000 + 0x100 * band);
        W(0x11304D0, 0x100);
        W(0x1110114, 2 * band);
        W(0x1110118, 2);
        W(0x1110120, 1);
        ASSERT_FALSE(block.HevcPipeError());
        EXPECT_EQ(R(0x13C4004), c.samples) << band;
        header[band] = R(0x13C4000);
        EXPECT_GT(header[band], 0u) << band;
        EXPECT_LT(header[band], 64u) << band;  // a few bins a CTU, alignment, terminations
      }
      for (uint32_t band = 0; band < 2; ++band) {
        W(0x11209CC, 0x7000 + 0x100 * band);
        W(0x11209D0, 0x100);
        W(0x13F0218, 2 * band);  // engine 0's start row
        W(0x13F0600, 3);
        ASSERT_FALSE(block.HevcTranscodeError());
        const uint32_t bytes = R(0x13F0220) + R(0x13F0620);
        EXPECT_EQ(8 * bytes, header[band] + c.samples) << band;
        std::vector<uint8_t> out(memory.begin() + 0x8000, memory.begin() + 0x8000 + R(0x13F0220));
        out.insert(out.end(), memory.begin() + 0xC000, memory.begin() + 0xC000 + R(0x13F0620));
        const uint32_t key = c.type * 2 + band;
        if (control & 1)
          coded[key] = out;
        else
          EXPECT_EQ(out, coded[key]) << band;
      }
      const bool untouched =
          std::all_of(memory.begin() + 0x5000, memory.begin() + 0x7000, [](uint8_t v) { return v == 0xA5; });
      EXPECT_EQ(untouched, (control & 1) == 0);
    }
  }
  // A band the pipe cannot code (an entropy buffer too small for its
  // decisions) counts nothing.
  W(0x11304D0, 16);
  W(0x1110120, 1);
  EXPECT_TRUE(block.HevcPipeError());
  EXPECT_EQ(R(0x13C4000), 0u);
  EXPECT_EQ(R(0x13C4004), 0u);
}

}  // namespace
