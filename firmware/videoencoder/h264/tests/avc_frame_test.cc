// The per-frame path of the H.264 controller against the encoder block on
// a bus of its own, with a host memory both see.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "encoder/encoder_block.h"
#include "host/encoder/commands.h"
#include "host_buffer.h"
#include "soc/access.h"
#include "soc/bus.h"
#include "videoencoder/avc_init.h"
#include "videoencoder/common_controller.h"

using namespace davev;
using namespace davev_h264;

namespace {

constexpr uint64_t kWindow = 0x240000000;
constexpr uint32_t kShared = 0x2000000, kSharedSize = 0x400000;
constexpr uint32_t kW = 64, kH = 48;
constexpr uint32_t kSource = kShared, kChroma = kShared + kW * kH, kOutput = kShared + 0x10000;
constexpr uint32_t kHeaderBuffer = kShared + 0x30000, kCodedHeader = kShared + 0x40000;

struct Memory : davev_common_test::HostBuffer {
  Memory() : HostBuffer(kShared, kSharedSize) {}
};

// The core's log lines, as the image's logger would print them.
std::string gLog;
int CaptureLog(char const* format, va_list args) {
  char line[256];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  gLog += line;
  return n;
}
std::string Printed(char const* format, uint32_t address, uint64_t bytes) {
  char line[256];
  std::snprintf(line, sizeof line, format, address, static_cast<unsigned long long>(bytes));
  return line;
}

class AvcFrame : public ::testing::Test {
 protected:
  // Each register of the window holds its value.
  void ExpectRegisters(std::initializer_list<std::pair<uint64_t, uint32_t>> expected) {
    for (const auto& [reg, value] : expected) EXPECT_EQ(block.Peek<uint32_t>(reg), value) << std::hex << reg;
  }
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(kWindow, block));
    soc::Bus::Install(&bus);
    block.SetMemory([this](uint64_t a, uint64_t n) { return memory.At(a, n); });
    for (uint32_t i = 0; i < kW * kH * 3 / 2; ++i) memory.bytes[i] = uint8_t(i * 7);
    host::encoder::MainProfileRecords(kW, kH, &sps, &pps);
    init = InitRecord(2);
    ASSERT_EQ(core.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
  }
  void TearDown() override { soc::Bus::Install(nullptr); }

  host::encoder::Record InitRecord(uint32_t rateControl, uint32_t width = kW, uint32_t height = kH,
                                   uint32_t bitRate = 1000000) {
    host::encoder::InitParams ip;
    ip.width = width;
    ip.height = height;
    ip.intraOff = 1;
    ip.sps = &sps;
    ip.pps = &pps;
    ip.headerBuffer = kHeaderBuffer;
    ip.headerBufferSize = 0x1000;
    ip.rateControlMode = rateControl;
    ip.bitRate = bitRate;
    host::encoder::Record r = host::encoder::Init(7, kCodecH264, 1, ip);
    for (uint32_t k = 0; k < 16; ++k) Put32(r.bytes.data(), kAvcReconSet0 + 8 * k, kShared + 0x100000 + 0x8000 * k);
    return r;
  }

  host::encoder::Record Frame(uint32_t number, uint32_t type, uint32_t chroma = kChroma, uint32_t contextHeight = 0) {
    host::encoder::AvcFrameBuffers b;
    b.contextHeight = contextHeight;
    b.luma = kSource;
    b.lumaStride = kW;
    b.chroma = chroma;
    b.chromaStride = kW;
    b.output = kOutput;
    b.outputSize = 0x10000;
    return host::encoder::Encode(7, kCodecH264, 100 + number, number, type, kCodedHeader, b);
  }
  // The transcoder's slice starts in the output.
  std::vector<uint32_t> Positions() {
    std::vector<uint32_t> p;
    const uint32_t n = block.Peek<uint32_t>(kRegTranscodeBytes);
    const uint8_t* o = memory.At(kOutput, n);
    for (uint32_t i = 0; o && i + 4 <= n; ++i)
      if (o[i] == 0 && o[i + 1] == 0 && o[i + 2] == 0 && o[i + 3] == 1) p.push_back(i);
    return p;
  }
  uint32_t Coded(uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, memory.At(kCodedHeader + offset, 4), 4);
    return v;
  }
  uint32_t Run(host::encoder::Record& r, uint32_t* pipeStatus = nullptr) {
    const uint32_t s = core.PipeStart(kWindow, r.bytes.data(), 0, &memory);
    if (pipeStatus) *pipeStatus = s;
    core.PipeDone(kWindow, 0, &memory);
    core.TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> p = Positions();
    return core.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory);
  }

  encoder::EncoderBlock block;
  soc::Bus bus;
  Memory memory;
  davev_syntax::H264SequenceHeaderParams sps;
  davev_syntax::H264PictureHeaderParams pps;
  host::encoder::Record init;
  AvcCore core;
};

}  // namespace

TEST_F(AvcFrame, CodesAnIdrAndASkippedFrameIntoTheirRecords) {
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(idr), kOk);
  EXPECT_EQ(block.PipeGoes(), 1u);
  const uint32_t bytes = block.Peek<uint32_t>(kRegTranscodeBytes);
  // 12 macroblocks of 384 bytes and their headers.
  EXPECT_GT(bytes, 12u * 384);
  EXPECT_EQ(Coded(184), bytes);
  EXPECT_EQ(Coded(184 + 536), 0u);
  EXPECT_EQ(Coded(kCodedFrameType), uint32_t(kFrameIdr));
  EXPECT_EQ(Coded(64), core.Params().headerBits);
  const uint8_t* o = memory.At(kOutput, 5);
  EXPECT_EQ(o[4], 0x25);  // nal_ref_idc 1, IDR
  host::encoder::Record p = Frame(1, kFrameP);
  ASSERT_EQ(Run(p), kOk);
  EXPECT_LT(block.Peek<uint32_t>(kRegTranscodeBytes), 16u);
  EXPECT_EQ(memory.At(kOutput, 5)[4], 0x21);
  // The references went into the picture record: list-0 entry 0 and the
  // reconstructed frame.
  EXPECT_NE(Get32(p.bytes.data() + kAvcPicMgmt, 2036), 0u);
}

// Encode records the host gets wrong: refused with 0xEE0005 at the end of
// a run that still goes through the stages, nothing coded or written.
TEST_F(AvcFrame, MalformedFramesAreRefused) {
  struct Case {
    const char* what;
    uint32_t type;
    void (*spoil)(uint8_t* picture, uint8_t* record);
  } cases[] = {
      {"frame type 5 left to a decider", kFrameDecide, [](uint8_t*, uint8_t*) {}},
      {"frame type 99", 99, [](uint8_t*, uint8_t*) {}},
      {"luma outside the shared memory", kFrameIdr, [](uint8_t* p, uint8_t*) { Put32(p, kPmSourceLuma, 0x100); }},
      {"chroma past its end", kFrameIdr,
       [](uint8_t* p, uint8_t*) { Put32(p, kPmSourceChroma, kShared + kSharedSize - 100); }},
      {"luma stride under the width", kFrameIdr, [](uint8_t* p, uint8_t*) { Put32(p, kPmSourceLumaStride, kW - 1); }},
      {"output outside the shared memory", kFrameP, [](uint8_t* p, uint8_t*) { Put32(p, kPmOutput, 0x7FFFFFF0); }},
      {"output of size 0", kFrameP, [](uint8_t* p, uint8_t*) { Put32(p, kPmOutputSize, 0); }},
      {"output index beyond the five buffers", kFrameP,
       [](uint8_t* p, uint8_t*) {
         Put32(p, kPmOutputSizeGiven, 0);
         Put32(p, kPmOutputIndex, 5);
       }},
      {"CODED_DATA_HDR outside", kFrameIdr, [](uint8_t*, uint8_t* r) { Put32(r, kAvcCodedHeaderAddress, 0x10); }},
  };
  for (const Case& c : cases) {
    memory.copies = 0;
    const uint32_t goes = block.PipeGoes();
    host::encoder::Record r = Frame(0, c.type);
    c.spoil(r.bytes.data() + kAvcPicMgmt, r.bytes.data());
    uint32_t pipe = 0;
    EXPECT_EQ(Run(r, &pipe), kBadParameter) << c.what;
    EXPECT_EQ(pipe, kBadParameter) << c.what;
    EXPECT_EQ(block.PipeGoes(), goes + 1) << c.what;  // the stages still run
    EXPECT_EQ(block.Peek<uint32_t>(kRegTranscodeBytes), 0u) << c.what;
    EXPECT_EQ(memory.copies, 0u) << c.what;
  }
  // Context 2 is refused outright.
  host::encoder::Record r = Frame(0, kFrameIdr);
  EXPECT_EQ(core.PipeStart(kWindow, r.bytes.data(), 2, &memory), kBadParameter);
  EXPECT_EQ(core.TranscodeStart(kWindow, 2), kBadParameter);
}

// A refused initialisation, even after a good one, codes no frame: what it
// did not reach (the rings' strides among them) is not there to code with.
TEST_F(AvcFrame, NoFrameIsCodedAfterARefusedInitialisation) {
  host::encoder::Record bad = InitRecord(2);
  Put32(bad.bytes.data(), kAvcHeaderBuffer, 0x100);  // outside the shared memory
  ASSERT_EQ(core.InitEncodingParameters(bad.bytes.data(), bad.Size(), 7, 0, 1, 0, &memory), kBadParameter);
  memory.copies = 0;
  host::encoder::Record r = Frame(0, kFrameIdr);
  uint32_t pipe = 0;
  EXPECT_EQ(Run(r, &pipe), kBadParameter);
  EXPECT_EQ(pipe, kBadParameter);
  EXPECT_EQ(memory.copies, 0u);
  // A good initialisation again, and the frame is coded.
  ASSERT_EQ(core.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
  EXPECT_EQ(Run(r, &pipe), kOk);
  EXPECT_EQ(pipe, kOk);
}

TEST_F(AvcFrame, SlicePositionsTheTranscoderCannotHaveAreAnError) {
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(core.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
  core.TranscodeStart(kWindow, 0);
  const uint32_t bytes = block.Peek<uint32_t>(kRegTranscodeBytes);
  std::vector<uint32_t> many(257);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = i;
  struct Case {
    const char* what;
    std::vector<uint32_t> positions;
    uint32_t status, firstSize;
  } cases[] = {
      {"none: one slice from the start", {}, kOk, bytes},
      {"not ascending", {0, 10, 10}, kTranscoderError, 10},
      {"beyond the bytes written", {0, bytes + 1}, kTranscoderError, bytes},
      {"257 positions", many, kTranscoderError, 1},
  };
  // Each case a run of its own (the model's transcoder consumes the header).
  auto run = [&] {
    ASSERT_EQ(core.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    core.TranscodeStart(kWindow, 0);
  };
  for (const Case& c : cases) {
    run();
    EXPECT_EQ(core.TranscodeDone(kWindow, 0, c.positions.data(), uint32_t(c.positions.size()), false, &memory), c.status)
        << c.what;
    EXPECT_EQ(Coded(184), c.firstSize) << c.what;
  }
  // The error interrupt seen, or the error code the block left.
  run();
  EXPECT_EQ(core.TranscodeDone(kWindow, 0, nullptr, 0, true, &memory), kTranscoderError);
  run();
  block.Poke<uint32_t>(kRegTranscodeErrorCode, 1);
  EXPECT_EQ(core.TranscodeDone(kWindow, 0, nullptr, 0, false, &memory), kTranscoderError);
}

TEST_F(AvcFrame, AnOutputBufferTooSmallIsAnOverflowWithItsRecords) {
  host::encoder::Record idr = Frame(0, kFrameIdr);
  Put32(idr.bytes.data() + kAvcPicMgmt, kPmOutputSize, 1000);
  gLog.clear();
  core.SetLog(CaptureLog);
  EXPECT_EQ(Run(idr), kOverflow);
  EXPECT_GT(Coded(184), 1000u);
  EXPECT_NE(gLog.find("bitstream size overflow, buffer size: 1000, bitstream size: " + std::to_string(Coded(184)) + "\n"),
            std::string::npos);
  // Nothing written past the buffer.
  EXPECT_EQ(memory.At(kOutput + 1000, 1)[0], 0);
}

// The transcoder's programming of a run: its reset, the fixed channel
// words, the picture registers of its own context's pipe start (the other
// context's pipe start, run in between, changed the pipe's), the
// neighbour-data channels (unused by CAVLC), the context's four entropy
// buffers as input, the output channel, the mode words and the context
// select before the go.
TEST_F(AvcFrame, TheTranscoderTakesItsOwnContextsPictureWordsAndBuffers) {
  AvcCore avc;
  host::encoder::Record rec = init;
  for (uint32_t k = 0; k < 8; ++k) Put32(rec.bytes.data(), kAvcCavlcSize + 4 * k, 0x1000 + k);
  ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  gLog.clear();
  avc.SetLog(CaptureLog);
  const uint32_t entropy = kShared + 0xC0000, nbr[2] = {kShared + 0xE0000, kShared + 0xE1000};
  host::encoder::Record frames[2] = {Frame(0, kFrameIdr), Frame(1, kFrameP)};
  uint32_t sliceWord[2];
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t k = 0; k < 8; ++k)
      Put32(frames[c].bytes.data() + kAvcPicMgmt, kPmEntropy + 4 * k, entropy + 0x2000 * k);
    Put32(frames[c].bytes.data() + kAvcPicMgmt, 2148, nbr[c]);
  }
  ASSERT_EQ(avc.PipeStart(kWindow, frames[0].bytes.data(), 0, &memory), kOk);
  sliceWord[0] = block.Peek<uint32_t>(0x120A018);
  avc.PipeDone(kWindow, 0, &memory);
  ASSERT_EQ(avc.PipeStart(kWindow, frames[1].bytes.data(), 1, &memory), kOk);
  sliceWord[1] = block.Peek<uint32_t>(0x120A018);
  avc.PipeDone(kWindow, 1, &memory);
  ASSERT_EQ(sliceWord[0] & 3, 2u);  // the IDR's I slice
  ASSERT_EQ(sliceWord[1] & 3, 0u);  // the P slice
  for (uint32_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const std::string before = block.ResetLog();
    block.Poke<uint32_t>(0x1110124, 0);
    ASSERT_EQ(avc.TranscodeStart(kWindow, c), kOk);
    EXPECT_EQ(block.ResetLog().substr(before.size()), "+5 -5 +10 -10 ");
    ExpectRegisters({{0x12EA108, 1}, {0x12EA10C, 1},
                     {0x1120B44, 0x03E00010}, {0x1120B48, 0x02C80004}, {0x1130544, 0x01780010},
                     {0x1130548, 0x03570004}, {0x1130684, 0x01C00008}, {0x1130688, 0x03710004},
                     {0x12EA018, sliceWord[c]},
                     // 56 bytes for each of the 4 macroblocks of a row, in 64-byte units.
                     {0x1120B4C, nbr[c]}, {0x1120B50, 256}, {0x1120B58, 0}, {0x113068C, nbr[c]},
                     {0x1130690, 256}, {0x1130698, 0}, {0x1120B40, 0x80000000}, {0x1130680, 0x80000000},
                     {0x1130564, 0}, {0x113054C, kOutput}, {0x1130550, 0x10000}, {0x1130540, 0x80000001},
                     {0x12EA090, 2}, {0x1110124, 1 | c << 1}, {0x12EA080, 3}});
    EXPECT_EQ(block.Peek<uint32_t>(0x1120B54) >> 6, 0u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1130694) >> 6, 0u);
    EXPECT_NE(block.Peek<uint32_t>(0x1110138) & 8, 0u);
    EXPECT_NE(block.Peek<uint32_t>(0x12EA088) & 0x02000000, 0u);
    for (uint32_t e = 0; e < 4; ++e) {
      const uint32_t B = 0x11208C0 + 0x40 * e, k = 2 * e + c;
      ExpectRegisters({{B + 4, 0x03400010 + 0x100000 * e}, {B + 8, 0x029C0004 + 0x40000 * e},
                       {B + 0xC, entropy + 0x2000 * k}, {B + 0x10, 0x1000 + k}, {B, 0x80000001}});
    }
    const std::vector<uint32_t> p = Positions();
    EXPECT_EQ(avc.TranscodeDone(kWindow, c, p.data(), uint32_t(p.size()), false, &memory), kOk);
  }
  EXPECT_NE(gLog.find("+ CAVCController::SetTranscode\n"), std::string::npos);
  char line[160];
  std::snprintf(line, sizeof line, "AVC:: encoder_addr_entropy[3][1]:%08x\n", entropy + 0x2000 * 7);
  EXPECT_NE(gLog.find(line), std::string::npos);
  EXPECT_NE(gLog.find("AVC:: enc_params->entropy_coding_mode 0\nAVC:: Transcode SourceGo.all 3\n"
                      "- CAVCController::SetTranscode\n"),
            std::string::npos);
  std::snprintf(line, sizeof line,
                "set buffers contextID 0 index 0 pPicParams->sOutput.Coded 0x%08x EncCommParams.bitstream_addr_dst[index] ",
                kOutput);
  EXPECT_NE(gLog.find(line), std::string::npos);
  std::snprintf(line, sizeof line, "AVC:: curr_bitstream_addr_dst:%08x\n", kOutput);
  EXPECT_NE(gLog.find(line), std::string::npos);
}

// With rate control on, the pipe's SATD sums (CAVLC +80 and +88) reach the
// rate model as the frame's complexity; a pipe that reports none leaves
// the frames simple (the buffer alone moves the QP).
TEST_F(AvcFrame, ThePipesSatdSumsAreTheRateModelsComplexity) {
  struct Case {
    uint32_t intra[2], inter[2];
    double complexity;  // per macroblock after both frames, before ^0.75
  };
  // 12 macroblocks. IDR: 12000 / 12 = 1000. P: the running sums
  // (0.5 x 12000 + 12000) / 1.5 and (0.5 x 0 + 6000) / 1.5 give 16000 / 12,
  // averaged with the IDR's (0.5 x 1000 + 1333.3) / 1.5.
  const Case cases[] = {{{12000, 12000}, {0, 6000}, (0.5 * 1000 + 16000.0 / 12) / 1.5}, {{0, 0}, {0, 0}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intra[0]);
    init = InitRecord(1);
    ASSERT_EQ(core.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
    ASSERT_TRUE(core.RateControlReady());
    for (uint32_t n = 0; n < 2; ++n) {
      host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP);
      ASSERT_EQ(core.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
      soc::Write32(kWindow + kCavlcSatdIntra, c.intra[n]);
      soc::Write32(kWindow + kCavlcSatdInter, c.inter[n]);
      core.PipeDone(kWindow, 0, &memory);
      core.TranscodeStart(kWindow, 0);
      const std::vector<uint32_t> p = Positions();
      ASSERT_EQ(core.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory), kOk);
    }
    const float expected = c.complexity > 5 ? std::pow(float(c.complexity), 0.75f) : float(c.complexity);
    EXPECT_NEAR(core.RateControl().Complexity(), expected, 1e-3 * expected + 1e-6);
  }
}

TEST_F(AvcFrame, WithoutTheMicroControllersTheTranscoderFails) {
  AvcCore off;
  ASSERT_EQ(off.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 0, 0, &memory), kOk);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  gLog.clear();
  off.SetLog(CaptureLog);
  ASSERT_EQ(off.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
  EXPECT_NE(gLog.find("+ CAVCController::ConfigureNoMCPUs\n- CAVCController::ConfigureNoMCPUs\n"), std::string::npos);
  off.TranscodeStart(kWindow, 0);
  EXPECT_EQ(block.Peek<uint32_t>(kRegTranscodeBytes), 0u);
}

// The run's start: the context select (bit 0 set when the programming is
// done, which starts no HEVC pipe), the motion search's go without the
// micro-controllers, and the inter units' inputs and go for P and B slices
// only (an intra slice leaves them idle).
TEST_F(AvcFrame, ThePipeStartsTheInterUnitsForPAndBSlicesOnly) {
  const uint64_t inputs[] = {0x11E0104, 0x11E4110, 0x11E8110}, goes[] = {0x11E0100, 0x11E4100, 0x11E8100};
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(core.PipeStart(kWindow, idr.bytes.data(), 1, &memory), kOk);
  EXPECT_EQ(block.Peek<uint32_t>(0x1110120) & 7, 7u);
  EXPECT_EQ(block.HevcPipeGoes(), 0u);
  EXPECT_EQ(block.PipeGoes(), 1u);
  for (uint64_t reg : inputs) EXPECT_EQ(block.Peek<uint32_t>(reg), 0u) << std::hex << reg;
  for (uint64_t reg : goes) EXPECT_EQ(block.Peek<uint32_t>(reg), 0u) << std::hex << reg;
  EXPECT_EQ(block.Peek<uint32_t>(0x1190100), 0u);
  core.PipeDone(kWindow, 1, &memory);
  host::encoder::Record p = Frame(1, kFrameP);
  ASSERT_EQ(core.PipeStart(kWindow, p.bytes.data(), 0, &memory), kOk);
  EXPECT_EQ(block.Peek<uint32_t>(0x1110120) & 7, 1u);
  for (uint64_t reg : inputs) EXPECT_EQ(block.Peek<uint32_t>(reg), 1u) << std::hex << reg;
  for (uint64_t reg : goes) EXPECT_EQ(block.Peek<uint32_t>(reg), 3u) << std::hex << reg;
  // With the micro-controllers the units' own programs start the motion
  // search; without them the pipe does.
  EXPECT_EQ(block.Peek<uint32_t>(0x1190100), 0u);
  AvcCore off;
  ASSERT_EQ(off.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 0, 0, &memory), kOk);
  host::encoder::Record again = Frame(0, kFrameIdr);
  ASSERT_EQ(off.PipeStart(kWindow, again.bytes.data(), 0, &memory), kOk);
  EXPECT_EQ(block.Peek<uint32_t>(0x1190100), 3u);
}

namespace {

// A 1080p stream's low-resolution stage: DMA class 5, search range 1, the
// third lambda factor 5000, fixed P QP 51.
class AvcLrme : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(kWindow, block));
    soc::Bus::Install(&bus);
    host::encoder::MainProfileRecords(1920, 1088, &sps, &pps);
    sps.level_idc = 40;
    Build(1920, 1088, 30);
  }
  void TearDown() override { soc::Bus::Install(nullptr); }
  void Build(uint32_t width, uint32_t height, uint32_t idrPeriod) {
    host::encoder::InitParams ip;
    ip.width = width;
    ip.height = height;
    ip.idrPeriod = idrPeriod;
    ip.fixedQp[1] = 51;
    ip.sps = &sps;
    ip.pps = &pps;
    ip.headerBuffer = kHeaderBuffer;
    ip.headerBufferSize = 0x1000;
    init = host::encoder::Init(7, kCodecH264, 1, ip);
    Put32(init.bytes.data(), kAvcLambda + 8, 5000);
    Put16(init.bytes.data(), kAvcSearchRange, 1);
    ASSERT_EQ(core.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
    core.SetDmaClass(5);
  }
  host::encoder::Record Frame(uint32_t type) {
    host::encoder::Record r = host::encoder::Encode(7, kCodecH264, 100, 1, type, kCodedHeader);
    uint8_t* pm = r.bytes.data() + kAvcPicMgmt;
    Put32(pm, 1892, 0xA000000);  // low-resolution list-0 reference
    Put32(pm, 2056, 0xD000000);  // source luma
    Put32(pm, 2060, 1920);
    Put32(pm, 2080, 16);
    Put32(pm, 2084, 8);
    Put16(pm, 2098, 2);
    Put16(pm, 2100, 4);
    Put32(pm, 2204, 0xC000000);  // low-resolution source
    for (uint32_t k = 0; k < 8; ++k) Put32(pm, 2208 + 4 * k, k == 3 ? 0 : 0xB000000 + 0x10000 * k);
    return r;
  }
  uint32_t Reg(uint64_t offset) { return block.Peek<uint32_t>(offset); }

  encoder::EncoderBlock block;
  soc::Bus bus;
  Memory memory;
  // The stage's buffers of the 1080p frame: the reference, the result
  // buffers, the quarter-resolution picture and the source.
  struct StageMemory : davev_common_test::HostBuffer {
    StageMemory() : HostBuffer(0xA000000, 0x3200000) {}
  } stage;
  davev_syntax::H264SequenceHeaderParams sps;
  davev_syntax::H264PictureHeaderParams pps;
  host::encoder::Record init;
  AvcCore core;
};

}  // namespace

// The registers of a P frame's run, worked out by hand from the stage's rules.
TEST_F(AvcLrme, RegistersOfA1080pPFrame) {
  host::encoder::Record r = Frame(kFrameP);
  core.ProcessLRMEStart(kWindow, r.bytes.data(), 0, 1, &stage);
  const struct {
    uint32_t offset, value;
  } golden[] = {
      {0x1110120, 4 | 2 | 8},            // pipe context 1, the stage on
      {0x11205CC, 0xA000000},            // list channel 0: the reference
      {0x11205D0, 7680},                 // its stride S = (((4 x 1920 + 60) & ~63) + 192) & ~255
      {0x11205C0, 0x80050001},           // enabled, DMA class 5, one reference
      {0x1120600, 0x80050000},           // list channel 1: nothing
      {0x1130040, 0x80000001},           // the reference's four result channels
      {0x11300C0, 0x80000001},
      {0x111010C, 68},                   // context height: all 68 rows
      {0x1150108, 68},
      {0x115010C, 0x00440078},           // (1088 << 12) + 0xF000 masked, (1920 + 31) >> 4 even
      {0x1110008, 0x00440078},           // 120 x 68 macroblocks
      {0x113004C, 0xB000000},            // result buffer 0
      {0x1130050, 48960},                // Rs = 2880 x 17
      {0x113010C, 0},                    // result buffer 3 has no address: left alone
      {0x1130110, 48960},                // but its size is written
      {0x113020C, 0xB070000},            // result buffer 7
      {0x1130044 + 0x40 * 7, 0x00080008 + 0x00080000 * 7},
      {0x1130048 + 0x40 * 7, 0x02D60004 + 0x00040000 * 7},
      {0x11205C8, 0x0240000F},
      {0x1120688, 0x026D000F},
      {0x1130008, 0x02D00006},
      {0x1110108, 0},                    // start row
      {0x1150114, 0xC0000000},           // result enable of the reference
      {0x1150118, 0},
      {0x1110110, 1u << 12 | 1u << 16},  // H.264, 8 bits, P, the stage on, search range 1
      {0x1150110, 0x110000},
      {0x112010C, 20u << 8},             // 4:2:0 8-bit
      {0x1120110, 0xD000000},
      {0x1120114, 1920},
      {0x1120124, 0x000C0012},           // x 16 + 2, y 8 + 4
      {0x1120100, 0x80000001},
      {0x113000C, 0xC000000},            // low-resolution source from row 0
      {0x1130010, 7680},
      {0x1130000, 0x80050001},
      // QP 51: scale 91; v = 91 x 5000 + 512 = 455512, L = 444.
      {0x1150134, 188u | 444u << 8 | 444u << 17},
      {0x1150138, 188u | 444u << 8 | 444u << 17},
      {0x1150144, 0x1C00C},
      {0x1150154, 0x31C01C},
      {0x1150168, 0x81C01C},
      {0x1120104, 0x020000C0},
      {0x1120108, 0x018000C0},
      {0x111011C, 1},                    // LRME context 0
      {0x1150100, 3},
  };
  for (const auto& g : golden) EXPECT_EQ(Reg(g.offset), g.value) << std::hex << g.offset;
  EXPECT_EQ(block.LrmeGoes(), 1u);
  EXPECT_EQ(Reg(0x1110138) & 2, 2u);
  EXPECT_EQ(block.ResetLog(), "+3 -3 ");
}

TEST_F(AvcLrme, AnIntraFrameProgramsNoReference) {
  host::encoder::Record r = Frame(kFrameIdr);
  core.ProcessLRMEStart(kWindow, r.bytes.data(), 1, 0, &stage);
  EXPECT_EQ(Reg(0x11205C0), 0x80050000u);
  EXPECT_EQ(Reg(0x1150114), 0u);
  EXPECT_EQ(Reg(0x1110110), 2u << 4 | 1u << 12 | 1u << 16);
  EXPECT_EQ(Reg(0x111011C), 1u | 1u << 1);
  // Fixed I QP 26: scale 5, v = 25512, L = 24.
  EXPECT_EQ(Reg(0x1150134), 24u | 24u << 8 | 24u << 17);
}

TEST_F(AvcLrme, ContextHeights) {
  struct Case {
    uint32_t startRow, previous, height;
  } cases[] = {{8, 32, 32}, {32, 32, 36}, {65, 3, 6}, {0, 68, 68}};
  for (const Case& c : cases) {
    core.SetEncodeStartRow(c.startRow);
    core.SetContextHeight(c.previous);
    host::encoder::Record r = Frame(kFrameP);
    core.SetLRME(kWindow, r.bytes.data(), 0, &stage);  // inline, at the pipe's start row
    EXPECT_EQ(core.ContextHeight(), c.height) << c.startRow << " " << c.previous;
    EXPECT_EQ(Reg(0x111010C), c.height & 0x1FE);
    EXPECT_EQ(Reg(0x1110108), c.startRow);
  }
}

// The stage's runs take the frame in the bands its pipe runs will: from
// the unit's restart row, a fresh frame at the context-control height.
TEST_F(AvcLrme, StageRunsFollowTheFramesBands) {
  host::encoder::Record r = Frame(kFrameP);
  Put32(r.bytes.data(), kAvcContextControl, 32);
  core.ProcessLRMEStart(kWindow, r.bytes.data(), 0, 0, &stage);
  EXPECT_EQ(Reg(0x1150104), 0u);
  EXPECT_EQ(Reg(0x1150108), 32u);
  block.Poke<uint32_t>(0x1120128, 31u << 16);
  EXPECT_FALSE(core.ProcessLRMEDone(kWindow));
  core.ProcessLRMEStart(kWindow, r.bytes.data(), 1, 1, &stage);
  EXPECT_EQ(Reg(0x1150104), 32u);
  EXPECT_EQ(Reg(0x1150108), 36u);  // 36 rows left, 4 more than the height: all of them
  block.Poke<uint32_t>(0x1120128, 67u << 16);
  EXPECT_TRUE(core.ProcessLRMEDone(kWindow));
}

TEST_F(AvcLrme, ProgressAndStatistics) {
  host::encoder::Record r = Frame(kFrameP);
  core.ProcessLRMEStart(kWindow, r.bytes.data(), 0, 0, &stage);
  block.Poke<uint32_t>(0x1120128, 30u << 16);
  block.Poke<uint32_t>(0x1130054, 7);
  core.SetLog(CaptureLog);
  gLog.clear();
  EXPECT_FALSE(core.ProcessLRMEDone(kWindow));
  EXPECT_EQ(gLog, "+ CAVCommonController::ProcessLRMEDone thread:0, contextID:0\n"
                  "frame done : 0, currMbRow:30, pic_height_in_mbs:68\n ");
  EXPECT_EQ(core.LrmeRestartRow(), 31u);
  block.Poke<uint32_t>(0x1120128, 67u << 16);  // (68 + 3) & ~3 - 1
  gLog.clear();
  EXPECT_TRUE(core.ProcessLRMEDone(kWindow));
  EXPECT_EQ(gLog, "+ CAVCommonController::ProcessLRMEDone thread:0, contextID:0\n"
                  "frame done : 1, currMbRow:67, pic_height_in_mbs:68\n ");
  EXPECT_EQ(core.LrmeRestartRow(), 0u);
  EXPECT_EQ(core.LrmeStatistic(0, 0), 14u);  // both runs of the frame
}

// The host's buffers the stage reads and writes: one not whole in the
// shared memory is not given to its channel (a result buffer's channel is
// left alone, the others get 0) and is logged; one that ends at the shared
// memory's last byte is given. The 1080p picture: quarter-resolution
// pictures of 7,680 x 17 bytes, result buffers of 48,960, the source's
// 1,920 x 16 x 68.
TEST_F(AvcLrme, BuffersNotWholeInTheSharedMemoryAreNotGiven) {
  constexpr uint32_t end = 0xA000000 + 0x3200000, picture = 7680 * 17, results = 48960, source = 1920 * 16 * 68;
  const struct {
    const char* what;
    uint32_t offset, address;
    uint64_t reg;
    uint32_t expected;  // 0xFFFFFFFF: the address itself
    uint32_t bytes;     // 0: nothing logged
  } cases[] = {
      {"the list-0 reference outside", 1892, 0x100, 0x11205CC, 0, picture},
      {"the list-0 reference past the end", 1892, end - picture + 1, 0x11205CC, 0, picture},
      {"the list-0 reference at the very end", 1892, end - picture, 0x11205CC, 0xFFFFFFFF, 0},
      {"a result buffer past the end", 2208 + 4 * 5, end - results + 1, 0x113004C + 0x40 * 5, 0x5A5A, results},
      {"a result buffer at the very end", 2208 + 4 * 5, end - results, 0x113004C + 0x40 * 5, 0xFFFFFFFF, 0},
      {"the quarter-resolution picture past the end", 2204, end - picture + 1, 0x113000C, 0, picture},
      {"the quarter-resolution picture at the very end", 2204, end - picture, 0x113000C, 0xFFFFFFFF, 0},
      {"the source past the end", 2056, end - source + 1, 0x1120110, 0, source},
      {"the source at the very end", 2056, end - source, 0x1120110, 0xFFFFFFFF, 0},
  };
  core.SetLog(CaptureLog);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gLog.clear();
    host::encoder::Record r = Frame(kFrameP);
    Put32(r.bytes.data() + kAvcPicMgmt, c.offset, c.address);
    soc::Write32(kWindow + c.reg, 0x5A5A);
    core.ProcessLRMEStart(kWindow, r.bytes.data(), 0, 0, &stage);
    EXPECT_EQ(Reg(c.reg), c.expected == 0xFFFFFFFF ? c.address : c.expected);
    // The buffer's line between the stage's own.
    const std::string refused = c.bytes ? Printed("setLRME: buffer 0x%08x of %llu bytes outside the shared memory\n",
                                                  c.address, c.bytes)
                                        : std::string();
    EXPECT_EQ(gLog, " + CAVCController::ProcessLRMEStart thread :0 pipe_context_id 0\n+ CAVCController::setLRME\n" +
                        refused + "- CAVCController::setLRME\n - CAVCController::ProcessLRMEStart\n");
  }
  // Without the host's memory nothing is given.
  host::encoder::Record r = Frame(kFrameP);
  core.ProcessLRMEStart(kWindow, r.bytes.data(), 0, 0, nullptr);
  for (uint64_t reg : {0x11205CCull, 0x113000Cull, 0x1120110ull}) EXPECT_EQ(Reg(reg), 0u) << std::hex << reg;
}

TEST_F(AvcLrme, LargePicturesStartNothing) {
  AvcCore large;
  host::encoder::MainProfileRecords(64, 48, &sps, &pps);
  host::encoder::InitParams ip;
  ip.width = 4097;
  ip.height = 48;
  ip.idrPeriod = 1;
  ip.sps = &sps;
  ip.pps = &pps;
  ip.headerBuffer = kHeaderBuffer;
  ip.headerBufferSize = 0x1000;
  host::encoder::Record rec = host::encoder::Init(7, kCodecH264, 1, ip);
  ASSERT_EQ(large.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  ASSERT_TRUE(large.Params().largePictureMode);
  host::encoder::Record r = Frame(kFrameIdr);
  large.ProcessLRMEStart(kWindow, r.bytes.data(), 0, 0, &stage);
  EXPECT_EQ(Reg(0x1110120), 8u);
  EXPECT_EQ(Reg(0x1120100), 0u);
  EXPECT_EQ(Reg(0x1130000), 0u);
  EXPECT_EQ(block.LrmeGoes(), 0u);
}

// The pipe's own set-up of every run, worked out by hand for the 4 x 3
// macroblock picture: the units' configuration words (4:2:0, the slice
// type, search range 0), the source size word, and the neighbour channels
// with the pixel ring at its 16,384-byte minimum (4 x 1,024 is less); a
// ring outside the shared memory is not given to its channels.
TEST_F(AvcFrame, ConfigurationWordsAndNeighbourChannels) {
  const uint32_t info = kShared + 0x80000, pixels = kShared + 0x90000;
  const struct {
    const char* what;
    uint32_t number, type, pixels;
    uint32_t word, meWord;
    bool pixelsGiven;
  } cases[] = {{"IDR", 0, kFrameIdr, pixels, 0x640, 0x650, true},
               {"P", 1, kFrameP, pixels, 0x440, 0x450, true},
               {"P, pixel ring past the end of the shared memory", 2, kFrameP, kShared + kSharedSize - 16384 + 1, 0x440,
                0x450, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::encoder::Record r = Frame(c.number, c.type);
    Put32(r.bytes.data() + kAvcPicMgmt, kPmNbrInfo, info);
    Put32(r.bytes.data() + kAvcPicMgmt, kPmNbrPixels, c.pixels);
    ASSERT_EQ(core.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
    EXPECT_EQ(block.Peek<uint32_t>(0x1110000), c.word);
    EXPECT_EQ(block.Peek<uint32_t>(0x1190000), c.meWord);
    ExpectRegisters({{0x1110150, 1},
                     {0x113025C, 0x00480014},
                     {0x1130268, 0x00740004},
                     {0x11203C8, 0x05A80064},
                     {0x1120408, 0x060C0050},
                     {0x11E0000, 0x450},
                     {0x11E0004, 0x30004},
                     {0x11E0008, 0x30004},
                     {0x1120008, 0xC0},
                     {0x1130308, 0x02F60028},
                     {0x1110134, 0x00DD3FEC},
                     {0x11206C4 + 0x40 * 7, 0x02C00010 + 0x700000},
                     {0x11206C8 + 0x40 * 7, 0x027C0004 + 0x1C0000},
                     {0x1120A8C, info},
                     {0x113060C, info},
                     {0x1120A90, 256},
                     {0x1130610, 256},
                     {0x1120AD0, 16384},
                     {0x1130650, 16384},
                     {0x1120A80, 0x80000001},
                     {0x1130600, 0x80000001}});
    EXPECT_EQ(block.Peek<uint32_t>(0x1120ACC), c.pixelsGiven ? pixels : 0u);
    EXPECT_EQ(block.Peek<uint32_t>(0x113064C), c.pixelsGiven ? pixels : 0u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1120AC0), c.pixelsGiven ? 0x80000001u : 0x80000000u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1130640), c.pixelsGiven ? 0x80000001u : 0x80000000u);
    // The reconstruction: its luma plane at 256 bytes a macroblock row, the
    // slice class, its chroma plane at twice the chroma stride factor.
    ExpectRegisters({{0x1130244, Get32(r.bytes.data() + kAvcPicMgmt, 2036)},
                     {0x1130248, 256 * 4},
                     {0x1130240, (c.type == kFrameP ? 0x10000u : 0u) | 0x80000001},
                     {0x113030C, Get32(r.bytes.data() + kAvcPicMgmt, 2044)},
                     {0x1130344, 0x01260028},
                     {0x1130300, 1}});
    // The picture words: 4 | nothing wide, the size, the slice's word
    // (type, the record's spatial-direct flag, list counts, the QP), skip
    // for P.
    const host::encoder::Record& rr = r;
    const auto* slice = reinterpret_cast<const davev_syntax::H264SliceHeaderParams*>(rr.bytes.data() + kOffPayload);
    const uint32_t sliceWord = (c.type == kFrameP ? 0u : 2u) | uint32_t(slice->direct_spatial_mv_pred_flag) << 2 |
                               (uint32_t(slice->num_ref_idx_l0_active_minus1) & 15) << 4 |
                               (uint32_t(slice->num_ref_idx_l1_active_minus1) & 15) << 8;
    EXPECT_EQ(block.Peek<uint32_t>(0x120A018) & 0xFFFFF, sliceWord);
    EXPECT_EQ(block.Peek<uint32_t>(0x1190268), block.Peek<uint32_t>(0x120A018));
    ExpectRegisters({{0x120A000, 4},
                     {0x120A004, 4 | 3 << 16},
                     {0x120A01C, c.type == kFrameP ? 1u : 0u},
                     {0x1190258, 0x40000000},
                     {0x1190260, 16 | (sps.direct_8x8_inference_flag & 1) << 3}});
    // Deblocking: the slice's control, the reconstruction buffer of list
    // 0's reference (the decoded picture buffer's, one of the 16), none
    // (15) for the IDR and for list 1.
    EXPECT_EQ(block.Peek<uint32_t>(0x12BA090), 1u);
    EXPECT_EQ(block.Peek<uint32_t>(0x12BA094), (slice->disable_deblocking_filter_idc & 3) |
                                                   (uint32_t(slice->slice_alpha_c0_offset_div2) & 15) << 16 |
                                                   (uint32_t(slice->slice_beta_offset_div2) & 15) << 20);
    const uint32_t list0 = block.Peek<uint32_t>(0x12BA098);
    EXPECT_EQ(list0 < 15, c.type == kFrameP);
    if (c.type == kFrameP) {
      EXPECT_EQ(kShared + 0x100000 + 0x8000 * list0, Get32(r.bytes.data() + kAvcPicMgmt, 1828));
    }
    EXPECT_EQ(block.Peek<uint32_t>(0x12BA0A8), list0);
    EXPECT_EQ(block.Peek<uint32_t>(0x12BA09C), 15u);
    // The reference entries: none for the IDR; a P frame's list-0
    // reference as entry 0 (list 0, index 0), its chroma channel at the
    // reference's chroma plane with the 4:2:0 stride (4 x 128).
    const bool p = c.type == kFrameP;
    EXPECT_EQ(block.Peek<uint32_t>(0x1190250), p ? 1u : 0u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1120180), p ? 0x90010001u : 0x90000000u);
    EXPECT_EQ(block.Peek<uint32_t>(0x11203C0), p ? 0x80000001u : 0x80000000u);
    if (p) {
      ExpectRegisters({{0x120A020, 0xC0000000},
                       {0x111000C, 0xC0000000},
                       {0x11E000C, 0xC0000000},
                       {0x11203CC, Get32(r.bytes.data() + kAvcPicMgmt, 1860)},
                       {0x11203D0, 512},
                       {0x1190190, 16},
                       {0x11206C0 + 0xC0, 0x80000001}});
    }
  }
  // A B frame with one reference a list: its list-1 entry is entry 1, list
  // 1's bit on entry 0's word, the channel images entry 0's.
  host::encoder::Record b = Frame(3, kFrameB);
  ASSERT_EQ(core.PipeStart(kWindow, b.bytes.data(), 0, &memory), kOk);
  ExpectRegisters({{0x1190250, 1},
                   {0x120A024, 0xC0000001},
                   {0x111000C, 0xC0000000},
                   {0x1110010, 0xC0000001},
                   {0x1120180, 0x90020001},
                   {0x11201C0, 0x90020001},
                   {0x1120400, 0x80000001},
                   {0x11203CC + 0x40, Get32(b.bytes.data() + kAvcPicMgmt, 1940)},
                   {0x120A01C, 2},
                   {0x1190150, 255},
                   {0x1190110, 0}});
  EXPECT_EQ(block.Peek<uint32_t>(0x120A018) & 7, 1u | 4u);  // B, spatial direct
  // The record's fifth temporal-direct scale factor is 255; with spatial
  // direct only the fifth reaches the pipe, as list 1's first (list 0's
  // first is 0).
  EXPECT_EQ(Get16(b.bytes.data() + kOffPayload, 0x070 + 8), 255u);
  // The register lists of the initialisation, the B slice's rounding
  // offsets (the first entry not written), the mode-decision words of its
  // QP. (The IntraEst triple lies under the 8x8 scaling list's registers,
  // which are written after it.)
  const RegWrite* rounding = core.RoundingRegs(false);
  for (uint32_t k = 1; k < kRoundingRegs; ++k) EXPECT_EQ(block.Peek<uint32_t>(rounding[k].offset), rounding[k].value) << k;
  for (uint32_t k = 0; k < kCoeffCancelRegs; k += 37) {
    const RegWrite& w = core.CoeffCancelRegs()[k];
    EXPECT_EQ(block.Peek<uint32_t>(w.offset), w.value) << k;
  }
  for (uint32_t w = 0; w < 2; ++w) {
    EXPECT_EQ(block.Peek<uint32_t>(0x126A0A4 + 4 * w) & 1, core.ModeTable(2, 17, w) & 1) << w;
  }
  // Both lists' references are reconstruction buffers: each list's the
  // one its entry word names (list 0's first in entry 0, list 1's in
  // entry 1).
  const uint32_t list0 = block.Peek<uint32_t>(0x12BA098), list1 = block.Peek<uint32_t>(0x12BA09C);
  ASSERT_LT(list0, 15u);
  ASSERT_LT(list1, 15u);
  EXPECT_EQ(kShared + 0x100000 + 0x8000 * list0, Get32(b.bytes.data() + kAvcPicMgmt, 1828));
  EXPECT_EQ(kShared + 0x100000 + 0x8000 * list1, Get32(b.bytes.data() + kAvcPicMgmt, 1908));
}

// Without the micro-controllers' control (and no firmware data asked for)
// the MbInput unit's switch word gets bit 1; with it, the word is left.
TEST_F(AvcFrame, TheMbInputSwitchWithoutTheMicroControllersControl) {
  for (uint8_t controlOff : {0, 1}) {
    SCOPED_TRACE(int(controlOff));
    AvcCore avc;
    ASSERT_EQ(avc.InitEncodingParameters(init.bytes.data(), init.Size(), 7, controlOff, 1, 0, &memory), kOk);
    soc::Write32(kWindow + 0x1170270, 0x10);
    host::encoder::Record r = Frame(0, kFrameIdr);
    ASSERT_EQ(avc.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
    EXPECT_EQ(block.Peek<uint32_t>(0x1170270), controlOff ? 0x12u : 0x10u);
  }
}

// The entropy output channels of the four engines take the pipe context's
// buffers (engine e of context c at picture word 2152 + 4 (2e + c)) with
// the initialisation's sizes; one not whole in the shared memory is not
// given to its channel.
TEST_F(AvcFrame, EntropyChannelsTakeTheContextsBuffersInTheSharedMemory) {
  AvcCore avc;
  host::encoder::Record rec = init;
  for (uint32_t k = 0; k < 8; ++k) Put32(rec.bytes.data(), kAvcCavlcSize + 4 * k, 0x1000 + k);
  ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  const uint32_t at = kShared + 0xC0000, end = kShared + kSharedSize;
  for (uint32_t context = 0; context < 2; ++context) {
    SCOPED_TRACE(context);
    host::encoder::Record r = Frame(context, context == 0 ? kFrameIdr : kFrameP);
    for (uint32_t k = 0; k < 8; ++k) Put32(r.bytes.data() + kAvcPicMgmt, kPmEntropy + 4 * k, at + 0x2000 * k);
    // Engine 3's buffer of context 1 runs past the end.
    Put32(r.bytes.data() + kAvcPicMgmt, kPmEntropy + 4 * 7, end - 0x1000);
    ASSERT_EQ(avc.PipeStart(kWindow, r.bytes.data(), context, &memory), kOk);
    for (uint32_t e = 0; e < 4; ++e) {
      const uint32_t k = 2 * e + context, base = 0x11303C0 + 0x40 * e;
      const bool given = k != 7;
      EXPECT_EQ(block.Peek<uint32_t>(base + 12), given ? at + 0x2000 * k : 0u) << e;
      EXPECT_EQ(block.Peek<uint32_t>(base + 16), given ? 0x1000 + k : 0u) << e;
      EXPECT_EQ(block.Peek<uint32_t>(base), given ? 0x80000001u : 0x80000000u) << e;
      EXPECT_EQ(block.Peek<uint32_t>(base + 4), 0x01180010u + 0x00100000u * e) << e;
    }
  }
}

// The per-macroblock channels (12 macroblocks): without any switch both are
// off; with init flag 0x2C1E the pipe reads 16-byte records from the
// buffer at 0x2AB4 and writes the other (even frame count); with the
// picture's byte 1804 it reads the picture's firmware data, 16 bytes a
// macroblock; with feature bit 27 it writes 432-byte statistics at picture
// word 2076; a buffer not whole in the shared memory is given to neither.
TEST_F(AvcFrame, MacroblockDataChannelsFollowTheSwitches) {
  const uint32_t a = kShared + 0xD0000, b = kShared + 0xE0000, end = kShared + kSharedSize;
  const char* kFwDataLog = "AVC COMMON:: encoder_addr_fw_data:%08x\nAVC COMMON:: encoder_addr_fw_data sz:%08x\n";
  const char* kStatsLog = "AVC COMMON:: stats_DMA_addr:%08x\nAVC COMMON:: statsDMABufferSz:%08x\n";
  const struct {
    const char* what;
    uint8_t records, pictureData;
    uint32_t features, fwData, stats;
    uint32_t readAt, readSize, readElement, writeAt, writeSize;
    const char *readLog, *writeLog;  // the log lines of each channel (its address and size)
  } cases[] = {
      {"no switch", 0, 0, 0, a, b, 0, 64, 1024, 0, 64, nullptr, nullptr},
      {"the initialisation's records", 1, 0, 0, a, b, kShared + 0xF0000, 4096, 16, kShared + 0xF8000, 4096,
       "frame num = 0 \nmbAddrFWData:%08x, mbAddrFWData sz:%08x\n", "statsDMAAddr:%08x, statsDMABufferSz:%08x\n"},
      {"the picture's firmware data", 0, 1, 0, a, b, a, 4096, 16, 0, 64, kFwDataLog, nullptr},
      {"the picture's firmware data past the end", 0, 1, 0, end - 100, b, 0, 4096, 16, 0, 64, kFwDataLog, nullptr},
      {"statistics of every macroblock", 0, 0, 1u << 27, a, b, 0, 64, 1024, b, 5184, nullptr, kStatsLog},
      {"statistics past the end", 0, 0, 1u << 27, a, end - 5183, 0, 64, 1024, 0, 5184, nullptr, kStatsLog},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AvcCore avc;
    avc.SetLog(CaptureLog);
    gLog.clear();
    host::encoder::Record rec = init;
    Put8(rec.bytes.data(), 0x2C1E, c.records);
    Put32(rec.bytes.data(), 0x2AB4, kShared + 0xF0000);
    Put32(rec.bytes.data(), 0x2AB8, kShared + 0xF8000);
    Put32(rec.bytes.data(), kAvcFeatureBits, c.features);
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record r = Frame(0, kFrameIdr);
    Put8(r.bytes.data() + kAvcPicMgmt, kPmFwDataFlag, c.pictureData);
    Put32(r.bytes.data() + kAvcPicMgmt, kPmFwData, c.fwData);
    Put32(r.bytes.data() + kAvcPicMgmt, kPmStatsDma, c.stats);
    ASSERT_EQ(avc.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
    ExpectRegisters({{0x1120B0C, c.readAt},
                     {0x1120B10, c.readSize},
                     {0x1120B18, c.readElement},
                     {0x1120B00, c.readAt ? 0x80000001 : 0x80000000},
                     {0x113070C, c.writeAt},
                     {0x1130710, c.writeSize},
                     {0x1130700, c.writeAt ? 0x80000001 : 0x80000000}});
    char line[160];
    for (const auto& [format, at, size] : {std::tuple{c.readLog, c.readAt, c.readSize}, std::tuple{c.writeLog, c.writeAt, c.writeSize}}) {
      if (!format) continue;
      std::snprintf(line, sizeof line, format, at, size);
      EXPECT_NE(gLog.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(gLog.find("mbAddrFWData") != std::string::npos, c.readLog && c.records);
    EXPECT_EQ(gLog.find("stats_DMA_addr") != std::string::npos, c.writeLog == kStatsLog);
  }
}

// The source channels: the format bits G (init byte 0x2BF3 low, picture
// byte 1812 high), the luma offsets and the 4:2:0 chroma ones (halves of
// x and y plus the chroma words), the pixel format and the enables.
TEST_F(AvcFrame, SourceChannelWordsFollowTheFormatAndOffsets) {
  AvcCore avc;
  host::encoder::Record rec = init;
  Put8(rec.bytes.data(), 0x2BF3, 0x06);
  ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  host::encoder::Record r = Frame(0, kFrameIdr);
  uint8_t* pm = r.bytes.data() + kAvcPicMgmt;
  Put8(pm, 1812, 0x01);
  Put32(pm, 2080, 8), Put32(pm, 2084, 4);
  Put16(pm, 2098, 2), Put16(pm, 2100, 1);
  Put16(pm, 2118, 3), Put16(pm, 2120, 5);
  ASSERT_EQ(avc.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
  const uint32_t G = 0x106;
  ExpectRegisters({{0x1120040, G & 3},
                   {0x1120140, G & 3},
                   {0x11200C0, G >> 2},
                   {0x1120024, 10 | 5 << 16},
                   {0x11200A4, (4 / 2 + 5) << 16 | (8 / 2 + 3)},
                   {0x1120000, 0x80000001},
                   {0x1120080, 0x80000001},
                   {0x112000C, avc.Params().pixelFormat << 8},
                   {0x112008C, avc.Params().pixelFormat << 8}});
}

// The source strides the pipe reads with: picture words 2060 and 2068,
// or 2092 and 2112 with the alternative source format (init byte 0x2BB4),
// and those are the strides the planes must hold the picture at: one
// short of a row is refused.
TEST_F(AvcFrame, TheAlternativeSourceFormatTakesItsOwnStrides) {
  const struct {
    const char* what;
    uint8_t alternative;
    uint32_t plain, other;  // luma strides at 2060 and 2092 (chroma 16 more at 2068 and 2112)
    uint32_t status, stride;
    uint32_t otherChroma = 0;  // 2112 when given
  } cases[] = {
      {"plain", 0, kW, 2 * kW, kOk, kW},
      {"alternative", 1, kW, 2 * kW, kOk, 2 * kW},
      {"alternative, its luma stride short of a row", 1, kW, kW - 16, kBadParameter, 0, kW + 16},
      {"alternative, its chroma stride short of a row", 1, kW, kW, kBadParameter, 0, kW - 16},
      {"plain, its stride short of a row", 0, kW - 16, kW, kBadParameter, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AvcCore avc;
    host::encoder::Record rec = init;
    Put8(rec.bytes.data(), 0x2BB4, c.alternative);
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record r = Frame(0, kFrameIdr);
    uint8_t* pm = r.bytes.data() + kAvcPicMgmt;
    Put32(pm, 2060, c.plain), Put32(pm, 2068, c.plain + 16);
    Put32(pm, 2092, c.other), Put32(pm, 2112, c.otherChroma ? c.otherChroma : c.other + 16);
    if (c.status == kOk) {
      for (uint32_t reg : {0x1120014u, 0x1120094u}) block.Poke<uint32_t>(reg, 0);
    }
    ASSERT_EQ(avc.PipeStart(kWindow, r.bytes.data(), 0, &memory), c.status);
    if (c.status == kOk) {
      EXPECT_EQ(block.Peek<uint32_t>(0x1120014), c.stride);
      EXPECT_EQ(block.Peek<uint32_t>(0x1120094), c.stride + 16);
    }
  }
}

// The low-resolution stage's results as the pipe's input: each result
// buffer of the picture (2208 + 4k) with Rs = ((4 x 24 + 63) & ~63) x 1 =
// 128 bytes for the 64x48 picture; a buffer not whole in the shared memory
// is not given to its channel.
TEST_F(AvcFrame, LowResolutionResultsReachThePipesInputChannels) {
  const uint32_t at = kShared + 0x70000, end = kShared + kSharedSize;
  host::encoder::Record r = Frame(0, kFrameIdr);
  for (uint32_t k = 0; k < 8; ++k) Put32(r.bytes.data() + kAvcPicMgmt, 2208 + 4 * k, at + 0x100 * k);
  Put32(r.bytes.data() + kAvcPicMgmt, 2208 + 4 * 5, end - 127);
  soc::Write32(kWindow + 0x11206CC + 0x40 * 5, 0x5A5A);
  ASSERT_EQ(core.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(block.Peek<uint32_t>(0x11206CC + 0x40 * k), k == 5 ? 0x5A5Au : at + 0x100 * k) << k;
    EXPECT_EQ(block.Peek<uint32_t>(0x11206D0 + 0x40 * k), 128u) << k;
  }
}

// The initialisation's skip switch (0x2B1A): a P slice codes no skipped
// macroblocks (SkipDirectEnable and the motion search's word 0), a B slice
// keeps its direct ones (2); without it a P slice skips (1). Both switches
// are printed as the initialisation gave them.
TEST_F(AvcFrame, TheSkipSwitchTurnsOffSkippedMacroblocksOfPSlices) {
  for (uint8_t off : {0, 1}) {
    SCOPED_TRACE(int(off));
    AvcCore avc;
    avc.SetLog(CaptureLog);
    host::encoder::Record rec = InitRecord(2);
    Put8(rec.bytes.data(), kAvcDisableSkipMode, off);
    Put8(rec.bytes.data(), kAvcDisableIntraMode, off);
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    const struct {
      uint32_t type, skipDirect;
    } frames[] = {{kFrameIdr, 0}, {kFrameP, off ? 0u : 1u}, {kFrameB, 2}};
    uint32_t n = 0;
    for (const auto& f : frames) {
      gLog.clear();
      host::encoder::Record r = Frame(n++, f.type);
      ASSERT_EQ(avc.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
      EXPECT_EQ(block.Peek<uint32_t>(0x120A01C), f.skipDirect) << f.type;
      EXPECT_EQ(block.Peek<uint32_t>(0x119026C), f.skipDirect) << f.type;
      const std::string lines = std::string("AVC COMMON:: disable_skip_mode: ") + (off ? "1" : "0") +
                                "\nAVC COMMON:: disable_intra_mode: " + (off ? "1" : "0") + "\n";
      EXPECT_NE(gLog.find(lines), std::string::npos) << gLog;
    }
  }
}

// Explicit weighted prediction without the low-resolution stage, from the
// slice's weights of each list's reference: the weight words, the scale
// (1024 << denominator) / w (w = -1: its negative) and the SATD scale
// 0x40000 / scale.
TEST_F(AvcFrame, WeightedPredictionWordsWithoutTheLowResolutionStage) {
  AvcCore avc;
  host::encoder::Record rec = InitRecord(2);
  Put8(rec.bytes.data(), kInitLowResMeEnable, 0);
  ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  for (uint32_t n = 0; n < 2; ++n) {
    host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP);
    ASSERT_EQ(avc.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
  }
  host::encoder::Record b = Frame(3, kFrameB);
  auto* slice = reinterpret_cast<davev_syntax::H264SliceHeaderParams*>(b.bytes.data() + kOffPayload);
  slice->luma_log2_weight_denom = 5;
  slice->luma_weight[0][0] = 3, slice->luma_offset[0][0] = -3;
  slice->chroma_weight[0][0][1] = 7, slice->chroma_offset[0][0][1] = 2;
  slice->luma_weight[1][0] = -1, slice->luma_offset[1][0] = 4;
  slice->chroma_weight[1][0][0] = 5, slice->chroma_offset[1][0][0] = -2;
  ASSERT_EQ(avc.PipeStart(kWindow, b.bytes.data(), 0, &memory), kOk);
  const uint32_t scale0 = (1024u << 5) / 3;  // 10922
  ExpectRegisters({{0x120A030, 0xFD0003},
                   {0x120A038, 7 | 2 << 16},
                   {0x11903D4, 0x30000 | (scale0 & 0x3FFF)},
                   {0x126A08C, 0x40000 / scale0},
                   {0x120A03C, 0x400FF},
                   {0x120A040, 5 | 0xFE << 16},  // a negative chroma offset as its byte
                   {0x11904D4, 0xFC0000},                   // -(1024 << 5) & 0x3FFF = 0
                   {0x126A090, uint32_t(0x40000 / -32768)}});  // the scale as a 16-bit value
  // The motion search's weight words of each entry: weight and offset as
  // bytes, a negative offset with no bits above its byte.
  ExpectRegisters({{0x1190270, 0xFD0003}, {0x1190278, 7 | 2 << 16}, {0x119027C, 0x400FF}});
}

// Explicit bi-prediction (weighted_bipred_idc 1): when the weights of the
// two lists' first entries sum beyond [-128, 128] (127 at denominator 7),
// luma or either chroma, the B table's bi-predicted modes (bit 0 of words
// 16 to 20 of every row) are switched off for good; row 17's words reach
// the mode-decision registers 0x126A0AC + 4(w - 2).
TEST_F(AvcFrame, ExplicitBiPredictionWeightsBeyondThePipesRangeSwitchOffTheBiPredictedModes) {
  const struct {
    const char* what;
    uint32_t idc;
    int32_t l0, l1;    // the luma weights
    int32_t c0, c1;    // the second chroma weights
    uint8_t denominator;
    bool off;
  } cases[] = {
      {"luma 64 + 64 = 128", 1, 64, 64, 0, 0, 6, false},
      {"luma 100 + 29 = 129", 1, 100, 29, 0, 0, 6, true},
      {"luma 64 + 64 at denominator 7", 1, 64, 64, 0, 0, 7, true},
      {"luma 64 + 63 at denominator 7", 1, 64, 63, 0, 0, 7, false},
      {"luma -64 - 64 = -128", 1, -64, -64, 0, 0, 6, false},
      {"luma -65 - 64 = -129", 1, -65, -64, 0, 0, 6, true},
      {"the second chroma 100 + 100", 1, 0, 0, 100, 100, 6, true},
      {"implicit weighting (idc 2)", 2, 100, 100, 0, 0, 6, false},
      {"no weighting (idc 0)", 0, 100, 100, 0, 0, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AvcCore avc;
    pps.weighted_bipred_idc = c.idc;
    host::encoder::Record rec = InitRecord(2);
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    for (uint32_t n = 0; n < 2; ++n) {
      host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP);
      ASSERT_EQ(avc.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
      for (uint32_t row = 0; row < 18; ++row) EXPECT_EQ(avc.ModeTable(2, row, 16) & 1, 1u);
    }
    for (uint32_t n = 2; n < 4; ++n) {
      host::encoder::Record b = Frame(n, kFrameB);
      auto* slice = reinterpret_cast<davev_syntax::H264SliceHeaderParams*>(b.bytes.data() + kOffPayload);
      slice->luma_log2_weight_denom = slice->chroma_log2_weight_denom = c.denominator;
      // The second B frame's weights are small: what the first switched off stays off.
      if (n == 2) {
        slice->luma_weight[0][0] = int8_t(c.l0), slice->luma_weight[1][0] = int8_t(c.l1);
        slice->chroma_weight[0][0][1] = int8_t(c.c0), slice->chroma_weight[1][0][1] = int8_t(c.c1);
      }
      soc::Write32(kWindow + 0x126A0AC + 4 * 14, 0x5A5A);
      ASSERT_EQ(avc.PipeStart(kWindow, b.bytes.data(), 0, &memory), kOk);
      for (uint32_t row : {0u, 9u, 17u})
        for (uint32_t w = 15; w <= 21; ++w)
          EXPECT_EQ(avc.ModeTable(2, row, w) & 1, c.off && w >= 16 && w <= 20 ? 0u : 1u) << row << " " << w;
      // The pipe's reset gives the words their reset value; a word the table
      // keeps at that value is not written again.
      EXPECT_EQ(block.Peek<uint32_t>(0x126A0AC + 4 * 14), c.off ? avc.ModeTable(2, 17, 16) : 0x01000001u);
    }
  }
  pps.weighted_bipred_idc = 0;
}

// The pipe's log lines of a run, in the image's logger: the P frame's
// reference, reconstruction, rings, entropy buffers, QP and switches as the
// channels get them.
TEST_F(AvcFrame, APipeRunLogsItsBuffersAndWords) {
  core.SetLog(CaptureLog);
  host::encoder::Record idr = Frame(0, kFrameIdr), p = Frame(1, kFrameP);
  ASSERT_EQ(core.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
  gLog.clear();
  ASSERT_EQ(core.PipeStart(kWindow, p.bytes.data(), 0, &memory), kOk);
  const uint8_t* pm = p.bytes.data() + kAvcPicMgmt;
  char line[160];
  auto expect = [&](const std::string& text) { EXPECT_NE(gLog.find(text), std::string::npos) << text << "\n" << gLog; };
  expect("AVC COMMON:: slice->num_ref_idx_l0_active_minus1 0 slice->num_ref_idx_l1_active_minus1 -1\n");
  std::snprintf(line, sizeof line, "AVC COMMON:: encoder_ref_addr_luma_msb[0][0] = 0x%08x lsb = 0x%08x\n", Get32(pm, 1828),
                Get32(pm, 1844));
  expect(line);
  std::snprintf(line, sizeof line, "AVC COMMON:: encoder_addr_dst_luma_msb= 0x%08x lsb = 0x%08x\n", Get32(pm, 2036),
                Get32(pm, 2040));
  expect(line);
  std::snprintf(line, sizeof line, "AVC COMMON:: QPY %u nQuant %u\n", core.FrameQp(0),
                block.Peek<uint32_t>(0x124A1CC));
  expect(line);
  std::snprintf(line, sizeof line, "AVC COMMON:: encoder_addr_entropy[3][0]:%08x\n", block.Peek<uint32_t>(0x11303C0 + 0xC0 + 12));
  expect(line);
  std::snprintf(line, sizeof line, "AVC COMMON:: encoder_addr_src_nbr_info:%08x\n", block.Peek<uint32_t>(0x1120A8C));
  expect(line);
  expect("AVC COMMON:: Adjusting contextHeight new = 6 old = ");
  expect("AVC COMMON:: search_range: 0\nAVC COMMON:: disable_skip_mode: ");
  expect("AVC COMMON:: disable_intra_mode: 0\n");  // 0x2B1B; the I_PCM switch (0x2B1C) is another
  expect("AVC COMMON:: low_res_results_saddr[7]:00000000\n");
  // The whole programming between its two lines, the QP decided before it,
  // and the skip and deblocking words as the registers hold them.
  EXPECT_EQ(gLog.find("+ CAVCController::SetPipe\n"), gLog.find("AVC COMMON::") - 26) << gLog;
  const std::string end = "- CAVCController::SetPipe\n - CAVCController::ProcesPipeStart\n";
  EXPECT_EQ(gLog.rfind(end), gLog.size() - end.size());
  // The pipe start's lines round it all, the picture buffer's round the
  // references it decides.
  EXPECT_EQ(gLog.find(" + CAVCController::ProcessPipeStart thread :0 pipe_context_id 0\n"
                      "laDebug: lookAheadPassRcIndex 0\n"
                      " + DAVEVCommonController::ProcessPipeReset thread:0 codec_type 0\n"
                      " - CAVCommonController::ProcessPipeReset\n"
                      " + CAVCController::ProcessManageDPB thread:0\n"),
            0u)
      << gLog;
  expect(" - CAVCController::ProcessManageDPB\n=========== Qp");
  // The host's look-ahead pass word: 1 names the look-ahead pass.
  for (const auto& [pass, index] : {std::pair{1u, 1u}, std::pair{2u, 0u}}) {
    host::encoder::Record q = Frame(2, kFrameP);
    Put32(q.bytes.data() + kAvcPicMgmt, 1808, pass);
    gLog.clear();
    ASSERT_EQ(core.PipeStart(kWindow, q.bytes.data(), 0, &memory), kOk);
    EXPECT_NE(gLog.find("\nlaDebug: lookAheadPassRcIndex " + std::to_string(index) + "\n"), std::string::npos)
        << pass;
  }
  std::snprintf(line, sizeof line, "=========== Qp = %u, init qpm26 = %d, slice_qp_delta = %d, rc flag = 2 \n",
                core.FrameQp(0), pps.pic_init_qp_minus26, int(core.FrameQp(0)) - pps.pic_init_qp_minus26 - 26);
  expect(line);
  EXPECT_LT(gLog.find("=========== Qp"), gLog.find("+ CAVCController::SetPipe\n"));
  std::snprintf(line, sizeof line, "AVC PIPE:: AVC_RECONLCONFIG_SKIPMODE %x\nAVC PIPE:: AVC_RECONCCONFIG_SKIPMODE %x\n",
                block.Peek<uint32_t>(0x128A08C), block.Peek<uint32_t>(0x12AA08C));
  expect(line);
  std::snprintf(line, sizeof line, "AVC PIPE:: DeblockControl.all %x\n", block.Peek<uint32_t>(0x12BA094));
  expect(line);
  // The picture words under their names, as the registers hold them; the
  // band's height as a number.
  for (const auto& [name, reg] : {std::pair{"PicSizeInMbs.all", 0x120A004u}, std::pair{"SPS.all", 0x120A010u},
                                  std::pair{"PPS.all", 0x120A014u}, std::pair{"SliceHeader.all", 0x120A018u},
                                  std::pair{"SkipDirectEnable", 0x120A01Cu}}) {
    std::snprintf(line, sizeof line, "AVC PIPE:: %s %x\n", name, block.Peek<uint32_t>(reg));
    expect(line);
  }
  std::snprintf(line, sizeof line, "AVC PIPE:: ContextHeight %u\n", block.Peek<uint32_t>(0x120A00C) >> 16);
  expect(line);
}

// The look-ahead pass (picture word 1808 of 1) of a client initialised
// with a look-ahead depth takes that pass's picture buffer, frame numbers
// and POCs (counted from its own last IDR), apart from the main pass's (0
// or 2); without a look-ahead depth every frame is the main pass's.
TEST_F(AvcFrame, TheLookAheadPassTakesItsOwnPictureBufferAndFrameNumbers) {
  struct Step {
    uint32_t number, type, pass;
    uint32_t lookAheadFrames, mainFrames;  // short-term frames of each pass's buffer after it
    uint32_t frameNum, poc;                // the slice's frame_num and POC lsb
  };
  const struct {
    const char* what;
    uint32_t depth;
    std::vector<Step> steps;
  } cases[] = {
      {"with a look-ahead depth", 1,
       {{0, kFrameIdr, 2, 0, 1, 0, 0},
        {2, kFrameIdr, 1, 1, 1, 0, 0},
        {3, kFrameP, 0, 1, 2, 1, 6},
        {3, kFrameP, 1, 2, 2, 1, 2}}},
      {"without one", 0, {{0, kFrameIdr, 1, 0, 1, 0, 0}, {1, kFrameP, 1, 0, 2, 1, 2}, {2, kFrameP, 2, 0, 3, 2, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::encoder::Record r = InitRecord(2);
    Put32(r.bytes.data(), kAvcLookAheadDepth, c.depth);
    AvcCore fresh;
    ASSERT_EQ(fresh.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.number);
      host::encoder::Record f = Frame(s.number, s.type);
      Put32(f.bytes.data() + kAvcPicMgmt, 1808, s.pass);
      ASSERT_EQ(fresh.PipeStart(kWindow, f.bytes.data(), 0, &memory), kOk);
      fresh.Dpb(0)->SelectPass(0);
      fresh.Dpb(1)->SelectPass(1);
      EXPECT_EQ(fresh.Dpb(1)->Pass().shortTermCount, s.lookAheadFrames);
      EXPECT_EQ(fresh.Dpb(0)->Pass().shortTermCount, s.mainFrames);
      const auto& slice = *reinterpret_cast<const davev_syntax::H264SliceHeaderParams*>(f.bytes.data() + kOffPayload);
      EXPECT_EQ(slice.frame_num, s.frameNum);
      EXPECT_EQ(slice.pic_order_cnt_lsb, s.poc);
    }
  }
}

// The co-located channels, 64 bytes a macroblock (768 for the 4 x 3
// picture): every frame writes its records when it has an output; a B
// frame reads its reference's when it names them; a buffer not whole in
// the shared memory is given to neither.
TEST_F(AvcFrame, CoLocatedChannelsTakeWholeBuffersInTheSharedMemory) {
  const uint32_t out = kShared + 0xA0000, in = kShared + 0xB0000, end = kShared + kSharedSize;
  const struct {
    const char* what;
    uint32_t number, type, output, input;
    uint32_t outControl, outAddress, inControl, inAddress;
  } cases[] = {
      {"IDR with an output", 0, kFrameIdr, out, 0, 0x80000001, out, 0x80000000, 0},
      {"P without an output", 1, kFrameP, 0, in, 0, 0, 0x80000000, 0},
      {"B reading and writing", 3, kFrameB, out, in, 0x80000001, out, 0x80000001, in},
      {"B with both past the end", 4, kFrameB, end - 767, end - 767, 0, 0, 0x80000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::encoder::Record r = Frame(c.number, c.type);
    soc::Write32(kWindow + 0x1120A4C, 0);
    soc::Write32(kWindow + 0x113038C, 0);
    Put32(r.bytes.data() + kAvcPicMgmt, 2052, c.output);
    Put32(r.bytes.data() + kAvcPicMgmt, 1988, c.input);
    ASSERT_EQ(core.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
    ExpectRegisters({{0x1130380, c.outControl},
                     {0x113038C, c.outAddress},
                     {0x1130390, c.outAddress ? 768u : 64u},
                     {0x1120A40, c.inControl},
                     {0x1120A4C, c.inAddress}});
    if (c.inAddress) {
      EXPECT_EQ(block.Peek<uint32_t>(0x1120A50), 768u);
    }
  }
}

// The QP and lambda words of a frame at QP 30 (quantiser step 8, nQuant
// 128): each lambda factor in 1/1,024 times nQuant, the motion search's
// second clamped to 14, 12, 10 and 8 bits; QP 10 takes QP 12's step.
TEST_F(AvcFrame, QpAndLambdaWords) {
  const struct {
    uint32_t qp, nQuant;
  } qps[] = {{30, 128}, {10, 16}, {51, 16 * 91}};
  for (const auto& c : qps) {
    SCOPED_TRACE(c.qp);
    AvcCore avc;
    host::encoder::Record rec = init;
    uint8_t* r = rec.bytes.data();
    Put32(r, kAvcLambda, 1024);
    Put32(r, kAvcLambda + 4, 200 * 1024);
    Put32(r, kAvcLambda + 12, 512);
    Put32(r, kAvcLambda + 16, 2048);
    Put32(r, kAvcFixedQpI, c.qp);
    ASSERT_EQ(avc.InitEncodingParameters(r, rec.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(avc.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    const uint32_t n = c.nQuant, b = (512 + 200 * 1024 * n) >> 10;
    ExpectRegisters({{0x124A1C8, c.qp},
                     {0x128A090, c.qp},
                     {0x12DA098, c.qp},
                     {0x124A1CC, n},
                     {0x128A094, n},
                     {0x1190300, n},
                     {0x1190408, n},
                     {0x119030C, b < 16383 ? b : 16383},
                     {0x1190410, b < 4095 ? b : 4095},
                     {0x1190314, b < 1023 ? b : 1023},
                     {0x1190418, b < 255 ? b : 255},
                     {0x1190328, 0x3FFFF},
                     {0x11904D0, 0x0010000A},
                     {0x126A09C, 2 * n},
                     {0x126A0A0, (512 + 512 * n) >> 10}});
  }
}

// The references and the reconstruction a host that decides its frames
// gives (rate control off) must lie whole in the shared memory: the luma
// plane (256 bytes a macroblock) and the chroma plane (half that in 4:2:0,
// as much in 4:2:2, twice it in 4:4:4); a frame
// naming one that does not is refused. Each reference named is also one of
// the initialisation's reconstructions (its second), so the refusal is the
// shared memory's.
TEST_F(AvcFrame, ReferencesAndReconstructionsOutsideTheSharedMemoryRefuseTheFrame) {
  const uint32_t end = kShared + kSharedSize, inside = kShared + 0x100000;
  // The P frame's list-0 reference (1828, chroma 1860) or the IDR's
  // reconstruction (2036, chroma 2044).
  const struct {
    const char* what;
    bool reference;
    uint32_t luma, chroma, status;
    uint32_t format = 1;
  } cases[] = {{"reference in the shared memory", true, inside, inside + 0x1000, kOk},
               {"4:2:2 reference chroma past the end", true, inside, end - 256 * 12 + 1, kBadParameter, 2},
               {"4:2:2 reference chroma at the very end", true, inside, end - 256 * 12, kOk, 2},
               {"4:4:4 reconstruction chroma past the end", false, inside, end - 512 * 12 + 1, kBadParameter, 3},
               {"4:4:4 reconstruction chroma at the very end", false, inside, end - 512 * 12, kOk, 3},
               {"reference luma outside", true, 0x100, inside + 0x1000, kBadParameter},
               {"reference luma past the end", true, end - 256 * 12 + 1, inside + 0x1000, kBadParameter},
               {"reference chroma past the end", true, inside, end - 128 * 12 + 1, kBadParameter},
               {"reference luma at the very end", true, end - 256 * 12, inside + 0x1000, kOk},
               {"reconstruction luma past the end", false, end - 256 * 12 + 1, inside, kBadParameter},
               {"reconstruction chroma outside", false, inside, 0x100, kBadParameter},
               {"reconstruction in the shared memory", false, inside, inside + 0x1000, kOk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AvcCore avc;
    host::encoder::Record rec = InitRecord(0);
    if (c.reference) Put32(rec.bytes.data(), kAvcReconSet0 + 8, c.luma);
    if (c.format != 1) {
      Put32(rec.bytes.data(), kAvcSequenceRecord + offsetof(davev_syntax::H264SequenceHeaderParams, profile_idc),
            c.format == 2 ? 122 : 244);
      Put32(rec.bytes.data(), kAvcSequenceRecord + offsetof(davev_syntax::H264SequenceHeaderParams, chroma_format_idc),
            c.format);
    }
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    ASSERT_EQ(avc.Params().chromaFormat, c.format);
    // (The source's chroma plane holds the 16 rows a macroblock row of
    // 4:2:2 and 4:4:4.)
    host::encoder::Record idr = Frame(0, kFrameIdr), p = Frame(1, kFrameP);
    uint8_t* at = (c.reference ? p : idr).bytes.data() + kAvcPicMgmt;
    Put32(at, c.reference ? 1828 : 2036, c.luma);
    Put32(at, c.reference ? 1860 : 2044, c.chroma);
    const uint32_t first = avc.PipeStart(kWindow, idr.bytes.data(), 0, &memory);
    EXPECT_EQ(first, c.reference ? kOk : c.status);
    if (c.reference) {
      EXPECT_EQ(avc.PipeStart(kWindow, p.bytes.data(), 1, &memory), c.status);
    }
  }
}

// The picture's firmware data (byte 1804: 16 bytes a macroblock) read by
// a frame in three runs (bands of 8 rows from rows 0, 8 and 16): each run
// from the picture's address advanced to its own start row, the third's
// 16 rows on, not the second's address advanced again.
TEST_F(AvcFrame, EachRunReadsTheFirmwareDataFromItsOwnStartRow) {
  constexpr uint32_t kRows = 24, kData = kShared + 0xC0000;
  host::encoder::MainProfileRecords(kW, 16 * kRows, &sps, &pps);
  host::encoder::Record rec = InitRecord(2, kW, 16 * kRows);
  AvcCore avc;
  ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  host::encoder::AvcFrameBuffers b;
  b.contextHeight = 6;
  b.luma = kSource;
  b.lumaStride = b.chromaStride = kW;
  b.chroma = kSource + kW * 16 * kRows;
  b.output = kOutput;
  b.outputSize = 0x10000;
  host::encoder::Record f = host::encoder::Encode(7, kCodecH264, 100, 0, kFrameIdr, kCodedHeader, b);
  Put8(f.bytes.data() + kAvcPicMgmt, kPmFwDataFlag, 1);
  Put32(f.bytes.data() + kAvcPicMgmt, kPmFwData, kData);
  const uint32_t W = kW / 16;
  std::vector<uint32_t> starts, addresses;
  for (uint32_t run = 0; run < 3; ++run) {
    ASSERT_EQ(avc.PipeStart(kWindow, f.bytes.data(), run & 1, &memory), kOk);
    starts.push_back(block.Peek<uint32_t>(0x1110108));
    addresses.push_back(block.Peek<uint32_t>(0x1120B0C));
    if (avc.PipeDone(kWindow, run & 1, &memory)) break;
  }
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 8, 16}));
  EXPECT_EQ(addresses, (std::vector<uint32_t>{kData, kData + 16 * 8 * W, kData + 16 * 16 * W}));
  host::encoder::MainProfileRecords(kW, kH, &sps, &pps);
}

// The source's chroma plane lies whole in the shared memory with the rows
// of its format: 8 a macroblock row in 4:2:0, 16 in 4:2:2 (a 4:2:2 plane of
// 4:2:0's size, at the memory's end, is refused rather than read past).
TEST_F(AvcFrame, TheSourcesChromaPlaneHoldsTheRowsOfItsFormat) {
  const uint32_t end = kShared + kSharedSize;
  const struct {
    const char* what;
    uint32_t format, rows, status;
  } cases[] = {{"4:2:0, 8 rows", 1, 8, kOk},
               {"4:2:2, 8 rows", 2, 8, kBadParameter},
               {"4:2:2, 16 rows", 2, 16, kOk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::encoder::Record rec = InitRecord(0);
    Put32(rec.bytes.data(), kAvcSequenceRecord + offsetof(davev_syntax::H264SequenceHeaderParams, profile_idc),
          c.format == 2 ? 122 : 100);
    Put32(rec.bytes.data(), kAvcSequenceRecord + offsetof(davev_syntax::H264SequenceHeaderParams, chroma_format_idc),
          c.format);
    AvcCore avc;
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record idr = Frame(0, kFrameIdr, end - kW * c.rows * 3);
    EXPECT_EQ(avc.PipeStart(kWindow, idr.bytes.data(), 0, &memory), c.status);
  }
}

// The deblocking unit's reference of each list: the reconstruction buffer
// of the reference its entry word names (a B slice: list 0's first in
// entry 0, list 1's first in entry 1; a P slice none in entry 1: 15).
TEST_F(AvcFrame, TheDeblockingReferencesFollowTheEntryWords) {
  const auto recon = [](uint32_t k) { return kShared + 0x100000 + 0x8000 * k; };
  const struct {
    const char* what;
    uint32_t type, list0, list1;
  } cases[] = {{"a B frame", kFrameB, 3, 5}, {"a P frame", kFrameP, 6, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AvcCore avc;
    host::encoder::Record rec = InitRecord(0);
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record idr = Frame(0, kFrameIdr), f = Frame(1, c.type);
    ASSERT_EQ(avc.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    Put32(f.bytes.data() + kAvcPicMgmt, 1828, recon(c.list0));
    Put32(f.bytes.data() + kAvcPicMgmt, 1908, recon(c.type == kFrameB ? c.list1 : 5));
    ASSERT_EQ(avc.PipeStart(kWindow, f.bytes.data(), 1, &memory), kOk);
    ExpectRegisters({{0x12BA098, c.list0}, {0x12BA0A8, c.list0}, {0x12BA09C, c.list1}, {0x12BA0AC, c.list1}});
  }
}

// With the initialisation's byte 0x2B22 the second inter unit (0x11F0000)
// follows the first: its configuration and source size words, the
// reference entries, the band's start row and height, a P frame's inputs
// and go; the pipe's reset clears its four list entries of both groups.
// Without the byte it is left alone.
TEST_F(AvcFrame, TheSecondInterUnitFollowsTheFirstWhenAsked) {
  const std::vector<std::pair<uint32_t, uint32_t>> mirrored = {
      {0x11F0000, 0x11E0000}, {0x11F0004, 0x11E0004}, {0x11F0008, 0x11E0008}, {0x11F000C, 0x11E000C},
      {0x11F0108, 0x11E0108}, {0x11F010C, 0x11E010C}, {0x11F4118, 0x11E4118}, {0x11F0104, 0x11E0104},
      {0x11F4110, 0x11E4110}, {0x11F8110, 0x11E8110}, {0x11F0100, 0x11E0100}, {0x11F4100, 0x11E4100},
      {0x11F8100, 0x11E8100}};
  for (uint8_t second : {1, 0}) {
    SCOPED_TRACE(int(second));
    host::encoder::Record rec = InitRecord(2);
    Put8(rec.bytes.data(), 0x2B22, second);
    AvcCore avc;
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record idr = Frame(0, kFrameIdr), p = Frame(1, kFrameP);
    ASSERT_EQ(avc.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    avc.PipeDone(kWindow, 0, &memory);
    for (const auto& m : mirrored) block.Poke<uint32_t>(m.first, 0x5A5A5A5A);
    for (uint32_t k = 1; k < 5; ++k) {
      block.Poke<uint32_t>(0x11F000C + 4 * k, 0x5A5A5A5A);
      block.Poke<uint32_t>(0x11F4118 + 4 * k, 0x5A5A5A5A);
    }
    ASSERT_EQ(avc.PipeStart(kWindow, p.bytes.data(), 1, &memory), kOk);
    for (const auto& m : mirrored)
      EXPECT_EQ(block.Peek<uint32_t>(m.first), second ? block.Peek<uint32_t>(m.second) : 0x5A5A5A5Au)
          << std::hex << m.first;
    EXPECT_EQ(block.Peek<uint32_t>(0x11F0100), second ? 3u : 0x5A5A5A5Au);
    // The entries past the one reference: the reset's 0; the word past
    // the four is no entry.
    for (uint32_t k = 1; k < 5; ++k) {
      EXPECT_EQ(block.Peek<uint32_t>(0x11F000C + 4 * k), second && k < 4 ? 0u : 0x5A5A5A5Au) << k;
      EXPECT_EQ(block.Peek<uint32_t>(0x11F4118 + 4 * k), second && k < 4 ? 0u : 0x5A5A5A5Au) << k;
    }
  }
}

// The host's QP-modulation tables (the 64 LUT bytes at picture word 1676,
// the 32 at 1644) reach the MbInput block (+344, +408) with 0x2C20: those
// the controller took at a frame's first run when the picture gave them
// (word 1632) and the initialisation accepts them (0x2C19); a frame that
// gives none keeps the last ones taken, and without 0x2C19 none are taken.
TEST_F(AvcFrame, TheHostsQpTablesAreTakenWhenGivenAndAccepted) {
  const struct {
    const char* what;
    uint8_t accept;
    uint32_t given0, given1;
    uint8_t want0, want1;  // the first table byte each frame's block shows
  } cases[] = {
      {"given and accepted", 1, 1, 1, 0x11, 0x22},
      {"the second frame gives none", 1, 1, 0, 0x11, 0x11},
      {"not accepted", 0, 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AvcCore avc;
    host::encoder::Record rec = InitRecord(2);
    Put8(rec.bytes.data(), 0x2C18, 1);
    Put8(rec.bytes.data(), 0x2C19, c.accept);
    Put8(rec.bytes.data(), 0x2C20, 1);
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    for (uint32_t n = 0; n < 2; ++n) {
      host::encoder::Record f = Frame(n, n == 0 ? kFrameIdr : kFrameP);
      uint8_t* pm = f.bytes.data() + kAvcPicMgmt;
      const uint8_t fill = n == 0 ? 0x11 : 0x22;
      Put32(pm, 1632, n == 0 ? c.given0 : c.given1);
      std::memset(pm + 1676, fill, 64);
      std::memset(pm + 1644, fill + 1, 32);
      ASSERT_EQ(avc.PipeStart(kWindow, f.bytes.data(), 0, &memory), kOk);
      const uint8_t want = n == 0 ? c.want0 : c.want1;
      EXPECT_EQ(block.Peek<uint8_t>(0x1164000 + 344), want) << n;
      EXPECT_EQ(block.Peek<uint8_t>(0x1164000 + 344 + 63), want) << n;
      EXPECT_EQ(block.Peek<uint8_t>(0x1164000 + 408), want ? want + 1 : 0) << n;
      EXPECT_EQ(block.Peek<uint8_t>(0x1164000 + 408 + 31), want ? want + 1 : 0) << n;
    }
  }
}

// The tuning block in the micro-controllers' blocks (the common 208 bytes
// in IntraEst +28, ModeDecision +32 and ReconLuma +12, the next 1,252 in
// MotionEst +56): the frame's own at picture word 168 when its byte 164 is
// set, in every run of the frame, else the initialisation's (0x2C68).
TEST_F(AvcFrame, AFramesOwnTuningBlockReplacesTheInitialisationsWhenAsked) {
  const uint32_t H = 12;
  host::encoder::MainProfileRecords(kW, 16 * H, &sps, &pps);
  host::encoder::Record rec = InitRecord(2, kW, 16 * H);
  std::memset(rec.bytes.data() + 0x2C68, 0x5A, 1460);
  AvcCore avc;
  ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  for (uint8_t own : {1, 0}) {
    SCOPED_TRACE(int(own));
    host::encoder::AvcFrameBuffers b;
    b.contextHeight = 6;  // two runs: rows 0-7 and 8-11
    b.luma = kSource;
    b.lumaStride = b.chromaStride = kW;
    b.chroma = kSource + kW * 16 * H;
    b.output = kOutput;
    b.outputSize = 0x10000;
    host::encoder::Record f = host::encoder::Encode(7, kCodecH264, 100 + own, 1 - own, own ? kFrameIdr : kFrameP,
                                                    kCodedHeader, b);
    uint8_t* pm = f.bytes.data() + kAvcPicMgmt;
    Put8(pm, 164, own);
    std::memset(pm + 168, 0x11, 208);
    std::memset(pm + 168 + 208, 0x22, 1252);
    const uint8_t common = own ? 0x11 : 0x5A, motion = own ? 0x22 : 0x5A;
    for (uint32_t run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      ASSERT_EQ(avc.PipeStart(kWindow, f.bytes.data(), run, &memory), kOk);
      for (uint32_t at : {0x1241000u + 28, 0x1241000u + 28 + 207, 0x1261000u + 32, 0x1281000u + 12, 0x1281000u + 12 + 207})
        EXPECT_EQ(block.Peek<uint8_t>(at), common) << std::hex << at;
      EXPECT_EQ(block.Peek<uint8_t>(0x1184000 + 56), motion);
      EXPECT_EQ(block.Peek<uint8_t>(0x1184000 + 56 + 1251), motion);
      if (run == 0) {
        ASSERT_FALSE(avc.PipeDone(kWindow, 0, &memory));
      }
    }
    avc.PipeDone(kWindow, 1, &memory);
  }
  host::encoder::MainProfileRecords(kW, kH, &sps, &pps);
}

// The micro-controllers in use and under their control are held (control
// word 0) over the pipe's reset, released (3) after it and started once
// the frame is programmed, their images copied again when the
// initialisation's byte 0x2B23 asks; a refused frame is not started.
// Without them, or without their control, nothing is asked of them; in use
// without their control the pipe sets each unit's control register itself.
struct McpuCalls final : AvcMcpuPort {
  void WriteMCPUCtrl(uint32_t value) override { gLog += "[control " + std::to_string(value) + "]\n"; }
  void Start(int reload) override { gLog += "[start " + std::to_string(reload) + "]\n"; }
};

TEST_F(AvcFrame, TheMicroControllersAreHeldOverTheResetAndStartedAfterTheProgramming) {
  const std::string reset = " + DAVEVCommonController::ProcessPipeReset thread:0 codec_type 0\n"
                            " - CAVCommonController::ProcessPipeReset\n";
  const struct {
    const char* what;
    uint8_t controlOff, enable, reload;
    bool refused;
    std::string calls;
  } cases[] = {
      {"under their control", 0, 1, 0, false, "[control 0]\n" + reset + "[control 3]\n[start 0]\n"},
      {"images copied again", 0, 1, 1, false, "[control 0]\n" + reset + "[control 3]\n[start 1]\n"},
      {"a refused frame", 0, 1, 0, true, "[control 0]\n" + reset + "[control 3]\n"},
      {"their control off", 1, 1, 0, false, reset},
      {"not in use", 0, 0, 0, false, reset},
      {"not in use, their control off", 1, 0, 0, false, reset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AvcCore avc;
    McpuCalls calls;
    avc.SetMcpuPort(&calls);
    host::encoder::Record rec = InitRecord(0);
    Put8(rec.bytes.data(), 0x2B23, c.reload);
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, c.controlOff, c.enable, 0, &memory), kOk);
    host::encoder::Record idr = Frame(0, kFrameIdr), p = Frame(1, kFrameP);
    ASSERT_EQ(avc.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    // Its list-0 reference one of the reconstructions, or none.
    Put32(p.bytes.data() + kAvcPicMgmt, 1828, c.refused ? 0 : kShared + 0x100000 + 0x8000 * 3);
    avc.SetLog(CaptureLog);
    gLog.clear();
    static const uint32_t kUnitControls[7] = {0x1188008, 0x12C8008, 0x1168008, 0x1242008,
                                              0x1262008, 0x1282008, 0x12A2008};
    for (uint32_t reg : kUnitControls) block.Poke<uint32_t>(reg, 0x5A5A5A5A);
    EXPECT_EQ(avc.PipeStart(kWindow, p.bytes.data(), 1, &memory), c.refused ? kBadParameter : kOk);
    for (uint32_t reg : kUnitControls)
      EXPECT_EQ(block.Peek<uint32_t>(reg), c.enable && c.controlOff ? 1u : 0x5A5A5A5Au) << std::hex << reg;
    // The calls in order among the reset's lines, and the start before the
    // pipe start's closing line.
    std::string seen;
    for (size_t at = 0; at < gLog.size();) {
      const size_t end = gLog.find('\n', at);
      const std::string line = gLog.substr(at, end - at + 1);
      if (line[0] == '[' || line.find("ProcessPipeReset") != std::string::npos) seen += line;
      at = end + 1;
    }
    EXPECT_EQ(seen, c.calls);
    if (!c.refused && c.enable && !c.controlOff) {
      EXPECT_LT(gLog.find("- CAVCController::SetPipe\n"), gLog.find("[start "));
      EXPECT_LT(gLog.find("[start "), gLog.find(" - CAVCController::ProcesPipeStart\n"));
    }
  }
}

// A frame that refers to others names one of the initialisation's
// reconstructions (its luma set) among its eight list entries (list 0 at
// 1828 + 4i, list 1 at 1908 + 4j), whatever its reference counts; one that
// names none is refused before the pipe is programmed, with its log line.
// An entry left 0 matches a set whose last entry is left 0. Intra frames
// name none.
TEST_F(AvcFrame, AFrameReferringToNoReconstructionIsRefused) {
  const uint32_t recon = kShared + 0x100000 + 0x8000 * 3, other = kShared + 0x200000;
  const struct {
    const char* what;
    uint32_t type, offset, luma, status;
    bool lastEmpty = false;  // the set's sixteenth entry left 0
  } cases[] = {
      {"a P frame naming nothing", kFrameP, 1828, 0, kBadParameter},
      {"a P frame naming a buffer that is no reconstruction", kFrameP, 1828, other, kBadParameter},
      {"a P frame naming a reconstruction's chroma plane", kFrameP, 1860, recon, kBadParameter},
      {"a P frame's list-0 entry 0 a reconstruction", kFrameP, 1828, recon, kOk},
      {"a P frame's list-0 entry 3 a reconstruction", kFrameP, 1828 + 12, recon, kOk},
      {"a B frame's list-1 entry 0 a reconstruction", kFrameB, 1908, recon, kOk},
      {"a B frame's list-1 entry 3 a reconstruction", kFrameB, 1908 + 12, recon, kOk},
      {"a B frame naming nothing", kFrameB, 1908, 0, kBadParameter},
      {"an I frame naming nothing", kFrameI, 1828, 0, kOk},
      {"a P frame naming nothing, the set's last entry empty", kFrameP, 1828, 0, kOk, true},
      {"a P frame naming a buffer that is no reconstruction, the set's last entry empty", kFrameP, 1828, other, kOk,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AvcCore avc;
    avc.SetLog(CaptureLog);
    host::encoder::Record rec = InitRecord(0);
    if (c.lastEmpty) Put32(rec.bytes.data(), kAvcReconSet0 + 8 * 15, 0);
    ASSERT_EQ(avc.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record idr = Frame(0, kFrameIdr), f = Frame(1, c.type);
    ASSERT_EQ(avc.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    Put32(f.bytes.data() + kAvcPicMgmt, c.offset, c.luma);
    gLog.clear();
    EXPECT_EQ(avc.PipeStart(kWindow, f.bytes.data(), 1, &memory), c.status);
    EXPECT_EQ(gLog.find("Reference buffers are not in recon buffers!\n") != std::string::npos, c.status != kOk);
  }
}

// With the low-resolution stage on, the frame's own quarter-resolution
// picture (2204), which later frames refer to, lies whole in the shared
// memory (256 bytes for the 64x48 picture: a 256-byte row for its three
// macroblock rows) or the frame is refused.
TEST_F(AvcFrame, AQuarterResolutionPictureNotWholeInTheSharedMemoryRefusesTheFrame) {
  const uint32_t end = kShared + kSharedSize;
  EXPECT_EQ(core.LowResPictureBytes(), 256u);
  const struct {
    const char* what;
    uint32_t address, status;
  } cases[] = {{"none", 0, kOk},
               {"at the very end", end - 256, kOk},
               {"past the end", end - 255, kBadParameter},
               {"outside", 0x100, kBadParameter}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::encoder::Record r = Frame(0, kFrameIdr);
    Put32(r.bytes.data() + kAvcPicMgmt, kPmLowResOwn, c.address);
    EXPECT_EQ(core.PipeStart(kWindow, r.bytes.data(), 0, &memory), c.status);
  }
}

// The seven blocks of a P frame's run, worked out by hand from their rules.
TEST_F(AvcFrame, MicroControllerBlocks) {
  // Feature flags: 0x2C1A (bit 0), 0x2B1B (bit 9), 0x2C1F (bit 12), 0x2B1D
  // (bit 18); second word: 0x2C18 (bit 0), 0x2C1E (bit 5); the mode
  // restriction on.
  AvcCore c;
  host::encoder::Record rec = init;
  uint8_t* r = rec.bytes.data();
  Put8(r, 0x2C1A, 1);
  Put8(r, 0x2B1B, 1);
  Put8(r, 0x2C1F, 1);
  Put8(r, 0x2B1D, 1);
  Put8(r, 0x2C18, 1);
  Put8(r, 0x2C1E, 1);
  Put32(r, kAvcFeatureBits, 1);  // bit 0: feature bit 4 for P slices
  Put32(r, kAvcModeRestriction, 2);
  Put32(r, 0x002C, 0x1234);
  Put32(r, kAvcModeDecisionWord, 0x55);
  for (uint32_t i = 0; i < 1460; ++i) r[0x2C68 + i] = uint8_t(i);
  Put32(r, kAvcFixedQpP, 30);
  ASSERT_EQ(c.InitEncodingParameters(r, rec.Size(), 7, 0, 1, 0x00020005, &memory), kOk);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(c.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
  host::encoder::Record p = Frame(1, kFrameP);
  Put32(p.bytes.data() + kAvcPicMgmt, 1628, 777);  // average variance from the host
  c.SetLog(CaptureLog);
  gLog.clear();
  ASSERT_EQ(c.PipeStart(kWindow, p.bytes.data(), 1, &memory), kOk);

  const uint32_t features = 1u << 0 | 1u << 1 | 1u << 4 | 1u << 9 | 1u << 12 | 1u << 18;
  // With 0x2C1F the features word and the QP-modulation layout are logged
  // before the configuration ends; the host's average variance is named.
  EXPECT_NE(gLog.find("    ======== features = 0x00041213 \n"
                      "    qpmod data offset = 0x00000158, feature offset = 0x00000000, validmb width = 0x00000250, "
                      "mbi stats size = 184 \n"
                      "- CAVCController::ConfigureMCPUs\n"),
            std::string::npos)
      << gLog;
  EXPECT_NE(gLog.find("prev_frame_sum_of_variance 0 avgVar 777 from driver\n"), std::string::npos) << gLog;
  // The mode restriction keeps the motion-vector count the pipe left.
  block.Poke<uint32_t>(0x1260F08, 4321);
  block.Poke<uint32_t>(0x1120028, 2u << 16);
  ASSERT_TRUE(c.PipeDone(kWindow, 1, &memory));
  EXPECT_NE(gLog.find("Saved MV Count is 4321\n"), std::string::npos) << gLog;
  const uint32_t second = 1u << 0 | 1u << 5;
  auto word = [&](uint32_t unit, uint32_t offset) { return Get32(c.Block(unit), offset); };
  for (uint32_t u = 0; u < 6; ++u) {
    EXPECT_EQ(word(u, 0), features) << u;
    EXPECT_EQ(word(u, 4), second) << u;
  }
  const uint32_t feature[6] = {0x1164000, 0x1241000, 0x1184000, 0x1261000, 0x1281000, 0x12A1000};
  for (uint32_t u = 0; u < 6; ++u) EXPECT_EQ(block.Peek<uint32_t>(feature[u]), features) << u;
  // MbInput: QP, average variance, hardware version, visible width, the table.
  EXPECT_EQ(word(AvcCore::kMbInput, 544), 30u);
  EXPECT_EQ(word(AvcCore::kMbInput, 540), 777u);
  EXPECT_EQ(word(AvcCore::kMbInput, 588), 0x00020005u);
  EXPECT_EQ(word(AvcCore::kMbInput, 592), 4u);
  EXPECT_EQ(c.Block(AvcCore::kMbInput)[624 + 1], 0xd8);
  EXPECT_EQ(c.Block(AvcCore::kMbInput)[624 + 255], 0x40);
  EXPECT_EQ(block.Peek<uint32_t>(0x1164004), second);
  EXPECT_EQ(block.Peek<uint32_t>(0x1164000 + 540), 777u);  // block byte n at 0x1164000 + n
  EXPECT_EQ(block.Peek<uint32_t>(0x1170010), 15u);
  EXPECT_EQ(block.Peek<uint32_t>(0x117001C), 4u);
  // MotionEst: hardware version, QP, visible size, its part of the tuning block.
  EXPECT_EQ(word(AvcCore::kMotionEst, 12), 0x00020005u);
  EXPECT_EQ(word(AvcCore::kMotionEst, 16), 30u);
  EXPECT_EQ(word(AvcCore::kMotionEst, 48), 4u);
  EXPECT_EQ(word(AvcCore::kMotionEst, 52), 3u);
  EXPECT_EQ(c.Block(AvcCore::kMotionEst)[56], 208);
  EXPECT_EQ(c.Block(AvcCore::kMotionEst)[56 + 1251], uint8_t(1459));
  // IntraEst, ModeDecision, ReconLuma: the common tuning part.
  EXPECT_EQ(c.Block(AvcCore::kIntraEst)[28 + 207], 207);
  EXPECT_EQ(word(AvcCore::kModeDecision, 24), 0x1234u);
  EXPECT_EQ(word(AvcCore::kModeDecision, 240), 3u);
  EXPECT_EQ(word(AvcCore::kModeDecision, 256), 0x55u);
  EXPECT_EQ(word(AvcCore::kModeDecision, 260), 0x4126A0A4u);
  EXPECT_EQ(word(AvcCore::kModeDecision, 264), c.ModeTable(1, 0, 0));  // the P class
  EXPECT_EQ(c.Block(AvcCore::kReconLuma)[12], 0);
  EXPECT_EQ(c.Block(AvcCore::kReconLuma)[12 + 100], 100);
  // ReconChroma: geometry and QP.
  EXPECT_EQ(word(AvcCore::kReconChroma, 20), 0xFFFFFFFFu);
  EXPECT_EQ(word(AvcCore::kReconChroma, 116), 2u);
  EXPECT_EQ(word(AvcCore::kReconChroma, 120), 3u);
  EXPECT_EQ(word(AvcCore::kReconChroma, 156), 30u);
  // CAVLC: the P slice's NAL byte reversed (0x21 -> 0x84), its shared header, the words.
  EXPECT_EQ(word(AvcCore::kCavlc, 0), 0x84u);
  EXPECT_EQ(word(AvcCore::kCavlc, 4), p.bytes[kOffPayload + 0x6A0] | uint32_t(p.bytes[kOffPayload + 0x6A1]) << 8);
  EXPECT_EQ(c.Block(AvcCore::kCavlc)[8] & 1, 1);  // ue(0) = "1", the top bit, reversed to bit 0
  EXPECT_EQ(word(AvcCore::kCavlc, 112), features);
  EXPECT_EQ(word(AvcCore::kCavlc, 116), second);
  EXPECT_EQ(word(AvcCore::kCavlc, 132), 0x00020005u);
  EXPECT_EQ(word(AvcCore::kCavlc, 136), 0u);
  EXPECT_EQ(block.Peek<uint32_t>(0x12C4000), 0x84u);
  EXPECT_EQ(block.Peek<uint32_t>(0x124A394), 1u);
  // The mode restriction's motion-vector count: none before a run ended,
  // then the next run's ModeDecision block carries on from it.
  EXPECT_EQ(word(AvcCore::kModeDecision, 8), 0u);
  host::encoder::Record next = Frame(2, kFrameP);
  ASSERT_EQ(c.PipeStart(kWindow, next.bytes.data(), 0, &memory), kOk);
  EXPECT_EQ(word(AvcCore::kModeDecision, 8), 4321u);
  EXPECT_EQ(block.Peek<uint32_t>(0x1261000 + 8), 4321u);
  for (uint32_t at = 12; at < 24; at += 4) EXPECT_EQ(word(AvcCore::kModeDecision, at), 0u) << at;
}

// The blocks' geometry and slice words follow their own values: a cropped
// picture (right offset 3 and bottom offset 5, both off the chroma grid:
// crop bits 3), the lowered QP by 2 x 2 groups (one mark word a row),
// slices of 6 macroblocks, picture words 1740 to 1759 with 0x2C1E, and
// with the mode restriction the mode-decision table of each frame's slice
// class: I 0, P 1, B 2. Read in the units' data memories, where block byte
// n of a unit lies at its features word's address + n.
TEST_F(AvcFrame, TheBlocksWordsFollowThePictureAndItsSlices) {
  AvcCore c;
  host::encoder::Record rec = InitRecord(2);
  uint8_t* r = rec.bytes.data();
  using Sps = davev_syntax::H264SequenceHeaderParams;
  Put8(r, kAvcSequenceRecord + offsetof(Sps, frame_cropping_flag), 1);
  Put32(r, kAvcSequenceRecord + offsetof(Sps, frame_crop_right_offset), 3);
  Put32(r, kAvcSequenceRecord + offsetof(Sps, frame_crop_bottom_offset), 5);
  Put8(r, kAvcLowerQp4Mb, 1);
  Put8(r, 0x2C1E, 1);
  Put32(r, kAvcModeRestriction, 2);
  Put8(r, kInitLowResMeEnable, 0);
  ASSERT_EQ(c.InitEncodingParameters(r, rec.Size(), 7, 0, 1, 0x00020005, &memory), kOk);
  // The three classes' tables differ, so each frame's shows which it got.
  auto differ = [&](uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < 450; ++i)
      if (c.ModeTable(a, i / 25, i % 25) != c.ModeTable(b, i / 25, i % 25)) return true;
    return false;
  };
  ASSERT_TRUE(differ(0, 1) && differ(1, 2) && differ(0, 2));
  constexpr uint32_t kMbInputAt = 0x1164000, kIntraAt = 0x1241000, kMotionAt = 0x1184000, kModeAt = 0x1261000,
                     kChromaAt = 0x12A1000;
  const struct {
    uint32_t number, type, cls;
  } frames[] = {{0, kFrameIdr, 0}, {1, kFrameP, 1}, {3, kFrameB, 2}};
  for (const auto& f : frames) {
    SCOPED_TRACE(f.number);
    host::encoder::Record e = Frame(f.number, f.type);
    Put32(e.bytes.data() + kOffPayload, offsetof(davev_syntax::H264SliceHeaderParams, mbsPerSlice), 6);
    for (uint32_t i = 0; i < 20; ++i) e.bytes[kAvcPicMgmt + 1740 + i] = uint8_t(0xA0 + i);
    ASSERT_EQ(c.PipeStart(kWindow, e.bytes.data(), 0, &memory), kOk);
    const struct {
      uint32_t at, value;
    } words[] = {{kMbInputAt + 264, 6},
                 {kMbInputAt + 596, 0xA3A2A1A0},
                 {kMbInputAt + 608, 0xAFAEADAC},
                 {kMbInputAt + 612, 0xB3B2B1B0},
                 {kMotionAt + 40, 1},
                 {kMotionAt + 44, 3},
                 {kMotionAt + 2340, 1},
                 {kMotionAt + 2348, 1},
                 {kIntraAt + 8, 0x00020005},
                 {kIntraAt + 12, 1},
                 {kIntraAt + 16, 3},
                 {kIntraAt + 20, 4},
                 {kIntraAt + 24, 3},
                 {kChromaAt + 8, 6},
                 {kChromaAt + 16, 0},
                 {kChromaAt + 20, 0xFFFFFFFF},
                 {kChromaAt + 24, 0x00020005},
                 {kChromaAt + 164, 1},
                 {kChromaAt + 168, 1}};
    for (const auto& w : words) EXPECT_EQ(block.Peek<uint32_t>(w.at), w.value) << std::hex << w.at;
    for (uint32_t i = 0; i < 450; ++i)
      ASSERT_EQ(block.Peek<uint32_t>(kModeAt + 264 + 4 * i), c.ModeTable(f.cls, i / 25, i % 25)) << i;
  }
}

TEST_F(AvcFrame, HeaderModeEntriesFollowTheRowMap) {
  AvcCore c;
  host::encoder::Record rec = init;
  Put32(rec.bytes.data(), kAvcCavlcHeaderMode, 1);
  ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  uint8_t* map = idr.bytes.data() + kOffPayload + 0x598;
  map[0] = 0, map[1] = 1, map[2] = 1;  // slices at rows 0 and 1
  ASSERT_EQ(c.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
  const uint8_t* cavlc = c.Block(AvcCore::kCavlc);
  EXPECT_EQ(Get32(cavlc, 136), 1u);
  const uint32_t shared = Get32(cavlc, 4);
  // Entry 0: NAL byte, ue(0) and the shared bits; entry 1: ue(4) is 5 bits.
  EXPECT_EQ(Get32(cavlc, 140), 8 + 1 + shared);
  EXPECT_EQ(Get32(cavlc, 140 + 68), 8 + 5 + shared);
  EXPECT_EQ(cavlc[144], 0xA4);  // 0x25 reversed
  EXPECT_EQ(Get32(cavlc, 140 + 2 * 68), 0u);
  EXPECT_EQ(Get32(c.Block(AvcCore::kMbInput), 8), 0x00010100u);  // the map with two slices
  // A map that jumps by two, or does not start at 0, is refused.
  host::encoder::Record bad = Frame(1, kFrameIdr);
  bad.bytes[kOffPayload + 0x598 + 1] = 2;
  EXPECT_EQ(c.PipeStart(kWindow, bad.bytes.data(), 0, &memory), kBadParameter);
}

// A frame in bands of rows: a picture of 4 x 12 macroblocks with a context
// height of 6 takes two pipe runs, rows 0 to 7 and 8 to 11 (heights round
// up to a multiple of 4). The second run is a slice of its own, given the
// units' restart data, and the transcoder resumes on a 64-byte boundary
// with the gap booked at the end of the first slice. Stripped of it, the
// stream is the one a single run with the same two slices gives.
class AvcRestart : public AvcFrame {
 protected:
  static constexpr uint32_t kTallH = 192, kTallChroma = kShared + kW * kTallH;
  void SetUp() override {
    AvcFrame::SetUp();
    for (uint32_t i = 0; i < kW * kTallH * 3 / 2; ++i) memory.bytes[i] = uint8_t(i * 7 + i / 97);
    host::encoder::MainProfileRecords(kW, kTallH, &sps, &pps);
    init = InitRecord(2, kW, kTallH);
  }
  // One frame, run by run as the flow controller drives them, the pipe
  // and transcode contexts taking turns; the assembled slices.
  std::vector<uint8_t> Encode(AvcCore& c, host::encoder::Record& r, uint32_t* runs, uint32_t* status) {
    *runs = 0;
    *status = kOk;
    bool done = false;
    while (!done && *runs < 8) {
      const uint32_t ctx = context_++ & 1;
      c.PipeStart(kWindow, r.bytes.data(), ctx, &memory);
      done = c.PipeDone(kWindow, ctx, &memory);
      c.TranscodeStart(kWindow, ctx);
      // The neighbour channels' row field: 0 on the first run, the row's
      // macroblocks on a resumed one.
      if (*runs < 2) {
        nbrRow_[*runs][0] = block.Peek<uint32_t>(0x1120B54) >> 6;
        nbrRow_[*runs][1] = block.Peek<uint32_t>(0x1130694) >> 6;
      }
      if (*runs == 1) {
        secondAddress_ = block.Peek<uint32_t>(kRegOutputAddress);
        secondSize_ = block.Peek<uint32_t>(kRegOutputSize);
      }
      const std::vector<uint32_t> p = Positions(block.Peek<uint32_t>(kRegOutputAddress));
      const uint32_t s = c.TranscodeDone(kWindow, ctx, p.data(), uint32_t(p.size()), false, &memory);
      if (s != kOk) *status = s;
      ++*runs;
    }
    return host::encoder::CodedSlices([this](uint64_t a, uint32_t n) { return memory.At(a, n); }, kCodedHeader,
                                      kOutput, false);
  }
  std::vector<uint32_t> Positions(uint32_t at) {
    std::vector<uint32_t> p;
    const uint32_t n = block.Peek<uint32_t>(kRegTranscodeBytes);
    const uint8_t* o = memory.At(at, n);
    for (uint32_t i = 0; o && i + 4 <= n; ++i)
      if (o[i] == 0 && o[i + 1] == 0 && o[i + 2] == 0 && o[i + 3] == 1) p.push_back(i);
    return p;
  }
  void ClearOutput() {
    std::memset(memory.At(kOutput, 0x10000), 0, 0x10000);
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
  }
  uint32_t context_ = 0, secondAddress_ = 0, secondSize_ = 0;
  uint32_t nbrRow_[2][2] = {};
};

TEST_F(AvcRestart, BandsOfRowsGiveTheStreamOfOneRun) {
  // Also in the CAVLC header mode, where the image writes each slice's
  // header (the resumed band's among them).
  for (uint32_t mode = 0; mode < 4; ++mode) {
    const uint32_t type = mode & 1 ? kFrameP : kFrameIdr;
    SCOPED_TRACE(mode);
    Put32(init.bytes.data(), kAvcCavlcHeaderMode, mode >> 1);
    // One run, two slices by the row map (rows 0-7, 8-11).
    AvcCore whole;
    ASSERT_EQ(whole.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record a = Frame(0, type == kFrameP ? kFrameIdr : type, kTallChroma);
    for (uint32_t row = 8; row < 12; ++row) a.bytes[kOffPayload + 0x598 + row] = 1;
    uint32_t runs = 0, status = 0;
    ClearOutput();
    std::vector<uint8_t> one = Encode(whole, a, &runs, &status);
    if (type == kFrameP) {
      host::encoder::Record p = Frame(1, kFrameP, kTallChroma);
      for (uint32_t row = 8; row < 12; ++row) p.bytes[kOffPayload + 0x598 + row] = 1;
      ClearOutput();
      one = Encode(whole, p, &runs, &status);
    }
    ASSERT_EQ(runs, 1u);
    ASSERT_EQ(status, kOk);
    ASSERT_FALSE(one.empty());

    // The same frame in bands, one slice asked for.
    AvcCore banded;
    ASSERT_EQ(banded.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
    std::vector<uint8_t> two;
    host::encoder::Record b = Frame(0, type == kFrameP ? kFrameIdr : type, kTallChroma, 6);
    ClearOutput();
    two = Encode(banded, b, &runs, &status);
    if (type == kFrameP) {
      host::encoder::Record p = Frame(1, kFrameP, kTallChroma, 6);
      ClearOutput();
      two = Encode(banded, p, &runs, &status);
    }
    ASSERT_EQ(runs, 2u);
    ASSERT_EQ(status, kOk);
    EXPECT_EQ(two, one);
    // The second run: a new slice in the map, the restart data the model's
    // units left (the row after the band in the top half), the rings.
    EXPECT_EQ(Get32(banded.Block(AvcCore::kMbInput), 8 + 8), 0x01010101u);
    EXPECT_EQ(Get32(banded.Block(AvcCore::kIntraEst), 1640), 8u << 16);
    EXPECT_EQ(Get32(banded.Block(AvcCore::kMotionEst), 2076 + 4), 8u << 16 | 4);
    EXPECT_EQ(block.Peek<uint32_t>(0x1110114), 8u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1110118), 8u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1120A98), 0u);     // ((8 >> 2) - 1) x 256 mod 256
    EXPECT_EQ(block.Peek<uint32_t>(0x1120AD8), 1024u);  // ((8 >> 2) - 1) x 1024 mod 16384
    EXPECT_EQ(block.Peek<uint32_t>(0x1130658), 2048u);
    EXPECT_EQ(block.Peek<uint32_t>(0x120A008), 8u << 12);
    // The resumed transcode: on a boundary, given what is left of the buffer.
    const uint32_t first = Coded(kSliceRecordAt);
    const uint8_t removed = memory.At(kCodedHeader + kSliceRecordAt + kSliceRemoved, 1)[0];
    EXPECT_EQ(secondAddress_ % 64, 0u);
    EXPECT_EQ(secondAddress_, kOutput + first);
    EXPECT_EQ(nbrRow_[0][0], 0u);
    EXPECT_EQ(nbrRow_[0][1], 0u);
    EXPECT_EQ(nbrRow_[1][0], kW / 16);
    EXPECT_EQ(nbrRow_[1][1], kW / 16);
    EXPECT_EQ(removed, (64 - (first - removed) % 64) % 64);
    EXPECT_EQ(secondSize_, 0x10000 - first);
    EXPECT_EQ(Coded(kSliceRecordAt + 2 * kSliceRecordSize), 0u);
  }
}

// Whatever context height the host gives, the frame ends in bands of at
// least 6 rows, each a slice of its own, and nothing past the buffer.
TEST_F(AvcRestart, AnyContextHeightEndsTheFrame) {
  struct Case {
    uint32_t height, runs;
  } cases[] = {{0, 1}, {1, 2}, {5, 2}, {6, 2}, {12, 1}, {100, 1}, {0xFFFFFFF0u, 1}, {0xFFFFFFFFu, 2}};
  for (const Case& c : cases) {
    AvcCore k;
    ASSERT_EQ(k.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record r = Frame(0, kFrameIdr, kTallChroma, c.height);
    ClearOutput();
    uint32_t runs = 0, status = 0;
    gLog.clear();
    k.SetLog(CaptureLog);
    const std::vector<uint8_t> stream = Encode(k, r, &runs, &status);
    EXPECT_EQ(status, kOk) << c.height;
    EXPECT_EQ(runs, c.runs) << c.height;
    // The resumed run says where it starts.
    const size_t restart = gLog.find(" encode_row_init ", gLog.find("restart frame contextID "));
    EXPECT_EQ(restart != std::string::npos, c.runs == 2) << c.height;
    if (restart != std::string::npos) {
      EXPECT_NE(gLog.find("force_context_stop 0 context_height_in_mb ", restart), std::string::npos);
    }
    EXPECT_EQ(gLog.find("picHeightInMb 12\n") != std::string::npos, c.runs == 2) << c.height;
    EXPECT_FALSE(stream.empty()) << c.height;
    EXPECT_EQ(Coded(kSliceRecordAt + c.runs * kSliceRecordSize), 0u) << c.height;
    EXPECT_NE(Coded(kSliceRecordAt + (c.runs - 1) * kSliceRecordSize), 0u) << c.height;
  }
}

// The context height is the encode record's word at 5,688 (rows of 16),
// as the host writes it: 6 rows of the 12 give two runs, 0 one.
TEST_F(AvcRestart, TheHostsContextHeightWordSplitsTheFrame) {
  for (uint32_t height : {0u, 6u}) {
    AvcCore k;
    ASSERT_EQ(k.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record r = Frame(0, kFrameIdr, kTallChroma);
    Put32(r.bytes.data(), 5688, height);
    ClearOutput();
    uint32_t runs = 0, status = 0;
    Encode(k, r, &runs, &status);
    EXPECT_EQ(status, kOk) << height;
    EXPECT_EQ(runs, height ? 2u : 1u) << height;
  }
}

// A frame left after its first band, then a new initialisation: the same
// frame number starts afresh at row 0.
TEST_F(AvcRestart, AnInitialisationForgetsAnUnfinishedFrame) {
  AvcCore c;
  ASSERT_EQ(c.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
  host::encoder::Record r = Frame(0, kFrameIdr, kTallChroma, 6);
  ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
  ASSERT_FALSE(c.PipeDone(kWindow, 0, &memory));
  ASSERT_EQ(c.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
  EXPECT_EQ(c.EncodeStartRow(), 0u);
  host::encoder::Record again = Frame(0, kFrameIdr, kTallChroma, 6);
  ASSERT_EQ(c.PipeStart(kWindow, again.bytes.data(), 1, &memory), kOk);
  EXPECT_EQ(block.Peek<uint32_t>(0x1110114), 0u);
  EXPECT_EQ(Get32(c.Block(AvcCore::kMbInput), 8 + 8), 0u);  // no slice inserted
}

// Every band of a frame is coded with the same QP-modulation data: the
// running average variance moves on at the frame's first run only.
TEST_F(AvcRestart, TheBandsOfAFrameShareItsQpModulation) {
  Put8(init.bytes.data(), kAvcQpModulation, 1);
  AvcCore c;
  ASSERT_EQ(c.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
  uint32_t first[2] = {};
  for (uint32_t n = 0; n < 2; ++n) {
    host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP, kTallChroma, 6);
    Put32(r.bytes.data() + kAvcPicMgmt, 1628, 0xFFFFFFFF);  // no average variance from the host
    for (uint32_t run = 0; run < 2; ++run) {
      ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), run, &memory), kOk);
      block.Poke<uint32_t>(0x1164000 + 272, 96000);  // the band's variance sum: 2,000 a macroblock per band
      const uint32_t avg = Get32(c.Block(AvcCore::kMbInput), 540);
      if (run == 0) first[n] = avg;
      EXPECT_EQ(avg, first[n]) << n << " " << run;
      EXPECT_EQ(c.PipeDone(kWindow, run, &memory), run == 1);
    }
  }
  EXPECT_EQ(first[0], 1000u);
  EXPECT_EQ(first[1], (192000 / 48 + 1000 + 1) / 2);  // both bands' sums over the frame's 48 macroblocks
}

TEST_F(AvcRestart, ProgressThePipeCannotHaveEndsTheFrame) {
  AvcCore c;
  ASSERT_EQ(c.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
  host::encoder::Record r = Frame(0, kFrameIdr, kTallChroma, 6);
  ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
  ASSERT_FALSE(c.PipeDone(kWindow, 0, &memory));
  EXPECT_EQ(c.EncodeStartRow(), 8u);
  ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 1, &memory), kOk);
  // A row before the band's start: not run again, the next frame is fresh.
  block.Poke<uint32_t>(0x1120028, 3u << 16);
  EXPECT_TRUE(c.PipeDone(kWindow, 1, &memory));
  EXPECT_EQ(c.EncodeStartRow(), 0u);
  host::encoder::Record next = Frame(1, kFrameP, kTallChroma);
  ASSERT_EQ(c.PipeStart(kWindow, next.bytes.data(), 0, &memory), kOk);
  EXPECT_EQ(block.Peek<uint32_t>(0x1110114), 0u);
}

// In the controller: a picture 12 macroblocks wide in two bands (rows 0-7,
// 8-11) has the 24 co-located records round the second band's first
// macroblock put back in order when that band ends; the rest of the buffer
// is untouched.
TEST_F(AvcFrame, AResumedBandOfAWidePictureStitchesItsColocatedRecords) {
  constexpr uint32_t kWide = 192, kColocated = kShared + 0x80000, kMbs = 12 * 12;
  host::encoder::MainProfileRecords(kWide, kWide, &sps, &pps);
  host::encoder::Record rec = InitRecord(2, kWide, kWide);
  AvcCore c;
  ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  host::encoder::AvcFrameBuffers b;
  b.contextHeight = 6;
  b.luma = kSource;
  b.lumaStride = b.chromaStride = kWide;
  b.chroma = kSource + kWide * kWide;
  b.output = kOutput;
  b.outputSize = 0x10000;
  host::encoder::Record r = host::encoder::Encode(7, kCodecH264, 100, 0, kFrameIdr, kCodedHeader, b);
  Put32(r.bytes.data() + kAvcPicMgmt, 2052, kColocated);
  uint8_t* colo = memory.At(kColocated, 64 * kMbs);
  for (uint32_t k = 0; k < kMbs; ++k) std::memset(colo + 64 * k, int(k), 64);
  c.SetLog(CaptureLog);
  gLog.clear();
  ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
  ASSERT_FALSE(c.PipeDone(kWindow, 0, &memory));
  for (uint32_t k = 0; k < kMbs; ++k) ASSERT_EQ(colo[64 * k], k) << "a first band stitches nothing";
  EXPECT_NE(gLog.find("ProcessAvcPipeDone currMbRow 7 pic_height_in_mbs 12 frame_enc_state.frame_done 0\n"),
            std::string::npos)
      << gLog;
  EXPECT_NE(gLog.find("frame not done!\n"), std::string::npos);
  EXPECT_EQ(gLog.find("stitch"), std::string::npos);
  gLog.clear();
  ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 1, &memory), kOk);
  // The resumed band starts a slice of its own at its first row.
  EXPECT_NE(gLog.find("insert a new slice @ 8 for restart\n"), std::string::npos) << gLog;
  ASSERT_TRUE(c.PipeDone(kWindow, 1, &memory));
  EXPECT_NE(gLog.find("stitch colo data encode_row_init 8\n+ CAVCController::stitchColoDataAvc\n"
                      "- CAVCController::stitchColoDataAvc\nframe done!\n"),
            std::string::npos)
      << gLog;
  static const uint8_t kOrder[24] = {12, 0, 1, 2, 13, 3, 4, 5, 14, 15, 6, 7, 16, 17, 8, 9, 18, 19, 20, 10, 21, 22, 23, 11};
  const uint32_t seam = 12 * 8 - 12;
  for (uint32_t k = 0; k < kMbs; ++k) {
    const uint32_t want = k >= seam && k < seam + 24 ? seam + kOrder[k - seam] : k;
    EXPECT_EQ(colo[64 * k], want) << k;
    EXPECT_EQ(colo[64 * k + 63], want) << k;
  }
}

TEST(AvcColocated, StitchingPutsTheSeamsRecordsInOrder) {
  uint8_t records[24 * 64];
  static const uint8_t kWritten[24] = {12, 0, 1, 2, 13, 3, 4, 5, 14, 15, 6, 7, 16, 17, 8, 9, 18, 19, 20, 10, 21, 22, 23, 11};
  for (uint32_t k = 0; k < 24; ++k) std::memset(records + 64 * k, k, 64);
  StitchColocated(records);
  for (uint32_t k = 0; k < 24; ++k) {
    EXPECT_EQ(records[64 * k], kWritten[k]) << k;
    EXPECT_EQ(records[64 * k + 63], kWritten[k]) << k;
  }
}

// Flat and static areas. The frames run through pipe start and done with
// what the units would report poked into their memories in between.
class AvcQpAreas : public AvcFrame {
 protected:
  host::encoder::Record Areas(uint32_t rateControl, uint32_t bitRate, uint8_t flat, uint32_t staticSel) {
    host::encoder::Record r = InitRecord(rateControl, kW, kH, bitRate);
    Put8(r.bytes.data(), kAvcQpModulation, 1);
    Put8(r.bytes.data(), kAvcFlatArea, flat);
    Put32(r.bytes.data(), kAvcStaticSel, staticSel);
    return r;
  }
  // One frame; `report` pokes the units' results before its pipe done.
  template <typename Report>
  void Code(AvcCore& c, uint32_t number, uint32_t type, Report report) {
    host::encoder::Record r = Frame(number, type);
    ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
    report();
    ASSERT_TRUE(c.PipeDone(kWindow, 0, &memory));
    c.TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> p = Positions();
    c.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory);
  }
};

TEST_F(AvcQpAreas, FlatAreaLimitsFollowTheBitsPerPixel) {
  // 64 x 48 at 30 frames/s, 1.5 samples per pixel: 138,240 per bit/pixel.
  struct Case {
    uint32_t bitRate;
    double threshold;
    uint32_t key, other;
    bool on;
    uint32_t chroma = 1;
  } cases[] = {{6912, 6.0, 16, 19, false},
               {17971, (17971.0 / 138240 - 0.11) / 0.04 * 3.2 + 10.8, 14, 17, true},
               {27648, 16.0, 13, 16, true},
               // Either side of the bands' edges: 0.105 and 0.155 bits a sample.
               {14515, 6.0, 16, 19, false},
               {21427, 16.0, 13, 16, true},
               // 4:2:2 counts 2 samples a pixel, 4:4:4 3: 0.13 bits a sample.
               {23962, (23962.0 / 184320 - 0.11) / 0.04 * 3.2 + 10.8, 14, 17, true, 2},
               {35942, (35942.0 / 276480 - 0.11) / 0.04 * 3.2 + 10.8, 14, 17, true, 3}};
  for (const Case& t : cases) {
    AvcCore c;
    host::encoder::Record r = Areas(1, t.bitRate, 1, 0);
    if (t.chroma != 1) {
      Put32(r.bytes.data(), kAvcSequenceRecord + offsetof(davev_syntax::H264SequenceHeaderParams, profile_idc), 244);
      Put32(r.bytes.data(), kAvcSequenceRecord + offsetof(davev_syntax::H264SequenceHeaderParams, chroma_format_idc),
            t.chroma);
    }
    ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk) << t.bitRate;
    EXPECT_NEAR(c.FlatAreaThreshold(), t.threshold, 1e-9) << t.bitRate;
    EXPECT_EQ(c.FlatAreaMaxDecrease(true), t.key) << t.bitRate;
    EXPECT_EQ(c.FlatAreaMaxDecrease(false), t.other) << t.bitRate;
    EXPECT_EQ(c.Params().flatArea != 0, t.on) << t.bitRate;
  }
  AvcCore off;
  host::encoder::Record r = Areas(1, 27648, 0, 0);
  ASSERT_EQ(off.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  EXPECT_EQ(off.FlatAreaThreshold(), 51.0);
  EXPECT_EQ(off.FlatAreaMaxDecrease(false), 0u);
}

// SNR mode (picture word 1816): an I frame of mode 1 or more is coded
// without the flat-area and extreme-luma lowering (the micro-controllers'
// second word, bits 7 and 8), one of mode 0 or less with them again; P
// frames keep what the last I frame chose, whatever their own word.
TEST_F(AvcQpAreas, SnrModeSwitchesTheFlatAreaLoweringAtIntraFrames) {
  AvcCore c;
  c.SetLog(CaptureLog);
  host::encoder::Record r = Areas(1, 27648, 1, 0);
  Put8(r.bytes.data(), kAvcPerceptual, 1);  // the extreme-luma lowering with the flat areas
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  const struct {
    uint32_t type;
    int32_t mode;
    bool lowering;
  } frames[] = {{kFrameIdr, 0, true}, {kFrameI, 1, false}, {kFrameP, 0, false}, {kFrameI, -3, true},
                {kFrameP, 5, true},   {kFrameI, 7, false}, {kFrameIdr, 0, true}};
  for (uint32_t n = 0; n < std::size(frames); ++n) {
    SCOPED_TRACE(n);
    host::encoder::Record f = Frame(n, frames[n].type);
    Put32(f.bytes.data() + kAvcPicMgmt, 1816, uint32_t(frames[n].mode));
    gLog.clear();
    ASSERT_EQ(c.PipeStart(kWindow, f.bytes.data(), 0, &memory), kOk);
    EXPECT_EQ((Get32(c.Block(AvcCore::kMbInput), 4) >> 7) & 3, frames[n].lowering ? 3u : 0u);
    const bool intra = frames[n].type != kFrameP;
    char line[96];
    std::snprintf(line, sizeof line, "SNRModeDebug AVC: F %u Mode %d FA %u EL %u\n", n, frames[n].mode,
                  uint32_t(frames[n].lowering), uint32_t(frames[n].lowering));
    EXPECT_EQ(gLog.find(line) != std::string::npos, intra) << gLog;
    EXPECT_EQ(gLog.find("SNRModeDebug") != std::string::npos, intra);
    ASSERT_TRUE(c.PipeDone(kWindow, 0, &memory));
    c.TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> p = Positions();
    c.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory);
  }
}

// Each pass keeps its own previous QP: with a look-ahead depth, every
// line of a frame that names the previous QP (the flat areas' at the run's
// start and at the frame's end, under rate control, where the QP's rise
// over it moves the flat areas' decrease; the static areas' at the run's
// start, with their decrease, and at the frame's end, with fixed QPs 20
// and 30) names its own pass's last one (its own QP for a pass's first
// frame): the look-ahead pass's frames after the main pass's have their
// own pass's, as the main pass's next frame has its.
TEST_F(AvcQpAreas, EachPassKeepsItsOwnPreviousQp) {
  struct Step {
    uint32_t number, type, pass;
  };
  const struct {
    const char* what;
    uint32_t rateControl, bitRate;
    uint8_t flat;
    uint32_t staticSel;
    std::vector<Step> steps;
    uint32_t lines;  // at least this many name the previous QP
  } cases[] = {
      {"flat areas", 1, 27648, 1, 0,
       {{0, kFrameIdr, 2}, {1, kFrameP, 2}, {2, kFrameP, 2}, {0, kFrameIdr, 1}, {1, kFrameP, 1}, {2, kFrameP, 1},
        {3, kFrameP, 2}},
       10},
      {"static areas", 2, 1000000, 0, 1,
       {{0, kFrameIdr, 2}, {1, kFrameP, 2}, {2, kFrameP, 2}, {0, kFrameIdr, 1}, {1, kFrameI, 1}, {2, kFrameP, 1},
        {3, kFrameP, 2}, {4, kFrameI, 2}, {3, kFrameP, 1}, {5, kFrameP, 2}, {4, kFrameP, 1}},
       15},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    AvcCore c;
    c.SetLog(CaptureLog);
    host::encoder::Record r = Areas(k.rateControl, k.bitRate, k.flat, k.staticSel);
    Put32(r.bytes.data(), kAvcLookAheadDepth, 1);
    Put32(r.bytes.data(), kAvcFixedQpI, 20);
    Put32(r.bytes.data(), kAvcFixedQpP, 30);
    ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
    ASSERT_EQ(c.Params().flatArea, k.flat);
    uint32_t last[2] = {};
    uint32_t named = 0;
    for (const Step& st : k.steps) {
      SCOPED_TRACE(st.number);
      SCOPED_TRACE(st.pass);
      host::encoder::Record f = Frame(st.number, st.type);
      Put32(f.bytes.data() + kAvcPicMgmt, 1808, st.pass);
      gLog.clear();
      const int32_t before = c.FlatAreasDeltaQp();
      ASSERT_EQ(c.PipeStart(kWindow, f.bytes.data(), 0, &memory), kOk);
      const uint32_t pass = st.pass == 1, qp = c.FrameQp(0);
      const uint32_t previous = last[pass] ? last[pass] : qp;
      if (k.flat) {
        // From frame 1 on, flat macroblocks that cost little move the flat
        // areas' decrease by the QP's rise over the previous one.
        if (st.number != 0) {
          const int32_t moved = before + int32_t(qp) - int32_t(previous);
          EXPECT_EQ(c.FlatAreasDeltaQp(), moved > 0 ? moved : 0);
        }
        block.Poke<uint32_t>(0x12C4000 + 1228, 1000);    // the largest distortion
        block.Poke<uint32_t>(0x12C4000 + 1232, 10);      // bits of the flat macroblocks
        block.Poke<uint32_t>(0x12C4000 + 1236, 6);       // half of them flat
        block.Poke<uint32_t>(0x12C4000 + 72, 400);       // header and residual bits
        block.Poke<uint32_t>(0x12C4000 + 76, 600);
        block.Poke<uint32_t>(0x12A1000 + 156, qp);       // the macroblocks' QPs, the frame's
        block.Poke<uint32_t>(0x12A1000 + 152, 12 * qp);
      }
      ASSERT_TRUE(c.PipeDone(kWindow, 0, &memory));
      c.TranscodeStart(kWindow, 0);
      const std::vector<uint32_t> p = Positions();
      c.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory);
      for (size_t at = gLog.find(" prevqp "); at != std::string::npos; at = gLog.find(" prevqp ", at + 1)) {
        const std::string line = gLog.substr(gLog.rfind('\n', at) + 1, gLog.find('\n', at) - gLog.rfind('\n', at) - 1);
        unsigned v = 0;
        ASSERT_EQ(std::sscanf(gLog.c_str() + at, " prevqp %u", &v), 1) << line;
        EXPECT_EQ(v, previous) << line;
        ++named;
        // A P frame's static-area decrease: its QP's rise over the previous one, and the decrease so far.
        unsigned lower = 0, total = 0, sent = 0;
        if (std::sscanf(gLog.c_str() + at, " prevqp %*u LowerDeltaQP %u totalLowQPMB %u meMem.LowerDeltaQP %u", &lower,
                        &total, &sent) == 3) {
          const int32_t d = int32_t(qp) - int32_t(previous) + int32_t(lower);
          EXPECT_EQ(sent, uint32_t(d > 0 ? d : 0)) << line;
        }
      }
      last[pass] = qp;
    }
    EXPECT_GE(named, k.lines);
  }
}

// Each pass keeps its own variance sums and average variance: a frame of
// the look-ahead pass (word 1808 = 1) averages its own pass's last frame's
// variance sum into its own pass's average, not the main pass's frame coded
// in between, and the main pass carries on from its own (12 macroblocks).
TEST_F(AvcQpAreas, EachPassKeepsItsOwnAverageVariance) {
  AvcCore c;
  host::encoder::Record r = Areas(1, 27648, 0, 0);
  Put32(r.bytes.data(), kAvcLookAheadDepth, 1);
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  const struct {
    uint32_t number, type, pass, varianceSum, average;
  } steps[] = {{0, kFrameIdr, 2, 12 * 3000, 1000},
               {0, kFrameIdr, 1, 12 * 500, 1000},
               {1, kFrameP, 2, 12 * 2000, (3000 + 1000 + 1) / 2},
               {1, kFrameP, 1, 12 * 100, (500 + 1000 + 1) / 2},
               {2, kFrameP, 2, 0, (2000 + 2000 + 1) / 2},
               {2, kFrameP, 1, 0, (100 + 750 + 1) / 2}};
  for (const auto& st : steps) {
    SCOPED_TRACE(st.number);
    SCOPED_TRACE(st.pass);
    host::encoder::Record f = Frame(st.number, st.type);
    Put32(f.bytes.data() + kAvcPicMgmt, 1808, st.pass);
    Put32(f.bytes.data() + kAvcPicMgmt, 1628, 0xFFFFFFFF);  // no average variance from the host
    ASSERT_EQ(c.PipeStart(kWindow, f.bytes.data(), 0, &memory), kOk);
    EXPECT_EQ(Get32(c.Block(AvcCore::kMbInput), 540), st.average);
    block.Poke<uint32_t>(0x1164000 + 272, st.varianceSum);
    ASSERT_TRUE(c.PipeDone(kWindow, 0, &memory));
    c.TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> p = Positions();
    c.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory);
  }
}

// The QP-modulation data of each frame, worked out from its rules: frames
// with no variance halve the running average variance (1,000 at frame 0,
// then (sum / 12 + average + 1) / 2), which sets how many lower LUT entries
// there are (4 at frame 0, else (average + 7) / 14 up to 7) and 6 or 8
// upper ones; the first negative entry k gives the average QP decrease D
// (QP - k, or the QP itself at k = 0), capped by the frame type's maximum
// (13 for I and IDR, 16 for P here), and the words beside it; QP bounds
// hold every frame at 18, then at 14. With the extreme-luma lowering, MotionEst +28 is
// QPMAP[QP].
TEST_F(AvcQpAreas, TheQpModulationDataFollowsTheAverageVarianceAndTheLut) {
  bool seen[4] = {};  // k = 0, k = 1, k > 1 uncapped, capped
  for (const int32_t frameQp : {18, 14}) {
  SCOPED_TRACE(frameQp);
  AvcCore c;
  host::encoder::Record r = Areas(1, 27648, 1, 0);
  Put8(r.bytes.data(), kAvcPerceptual, 1);
  Put32(r.bytes.data(), kInitMinQp, uint32_t(frameQp));  // every frame at this QP
  Put32(r.bytes.data(), kInitMaxQp, uint32_t(frameQp));
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  ASSERT_TRUE(c.Params().flatArea && c.Params().extremeLuma);
  ASSERT_EQ(c.FlatAreaMaxDecrease(true), 13u);
  ASSERT_EQ(c.FlatAreaMaxDecrease(false), 16u);
  constexpr uint32_t kMbInputAt = 0x1164000, kMotionAt = 0x1184000;
  uint32_t average = 1000;
  for (uint32_t n = 0; n <= 10; ++n) {
    SCOPED_TRACE(n);
    const uint32_t type = n == 0 ? kFrameIdr : n == 10 ? kFrameI : kFrameP;
    host::encoder::Record f = Frame(n, type);
    Put32(f.bytes.data() + kAvcPicMgmt, 1628, 0xFFFFFFFF);  // no average variance from the host
    ASSERT_EQ(c.PipeStart(kWindow, f.bytes.data(), 0, &memory), kOk);
    const int32_t qp = int32_t(c.FrameQp(0));
    ASSERT_EQ(qp, frameQp);
    if (n != 0) average = (average + 1) / 2;
    const uint32_t a = n == 0 ? 4 : average + 7 < 112 ? (average + 7) / 14 : 7, b = n == 0 ? 6 : 8;
    int32_t lower[16];
    uint32_t upper[8];
    davev_common::generateQpLut(average, 12, qp, lower, upper, 0, a, b);
    EXPECT_EQ(block.Peek<uint32_t>(kMbInputAt + 540), average);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(block.Peek<int32_t>(kMbInputAt + 344 + 4 * i), lower[i]) << i;
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(block.Peek<uint32_t>(kMbInputAt + 408 + 4 * i), upper[i]) << i;
    uint32_t k = 0;
    while (k < 16 && lower[k] >= 0) ++k;
    ASSERT_LT(k, 16u);
    const int32_t candidate = k == 0 ? qp : qp - int32_t(k), idx = k == 0 ? -1 : int32_t(k) - 1;
    const int32_t cap = type == kFrameP ? 16 : 13;
    const int32_t d = std::min(std::max(candidate, 0), cap);
    seen[k == 0 ? 0 : k == 1 ? 1 : d < cap ? 2 : 3] = true;
    const int32_t at = idx < 0 ? 0 : idx;
    EXPECT_EQ(block.Peek<int32_t>(kMbInputAt + 576), d);
    EXPECT_EQ(block.Peek<int32_t>(kMotionAt + 24), d);
    EXPECT_EQ(block.Peek<int32_t>(kMbInputAt + 572), idx);
    EXPECT_EQ(block.Peek<uint32_t>(kMbInputAt + 556), idx > 0 && qp - d != idx ? 1u : 0u);
    EXPECT_EQ(block.Peek<int32_t>(kMbInputAt + 560), lower[at]);
    EXPECT_EQ(block.Peek<int32_t>(kMbInputAt + 564), qp - (idx + d));
    EXPECT_EQ(block.Peek<int32_t>(kMbInputAt + 568), lower[at] - 3);
    EXPECT_EQ(block.Peek<int32_t>(kMotionAt + 20), 0);  // the same QP every frame: no flat-area decrease
    EXPECT_EQ(block.Peek<uint32_t>(kMotionAt + 28), uint32_t(qp));  // QPMAP is the identity up to 19
    block.Poke<uint32_t>(kMbInputAt + 272, 0);  // no variance
    ASSERT_TRUE(c.PipeDone(kWindow, 0, &memory));
    c.TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> p = Positions();
    c.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory);
  }
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

// QPMAP by the frame's QP: the QP up to 19, then 20 to 26 give 20 and each
// five QPs on one more, 25 from 47 (QP bounds hold the frame at each; the
// rate control tops at 48).
TEST_F(AvcQpAreas, TheExtremeLumaQpMapByTheQp) {
  const uint32_t cases[][2] = {{19, 19}, {20, 20}, {26, 20}, {27, 21}, {31, 21}, {32, 22},
                               {41, 23}, {42, 24}, {46, 24}, {47, 25}, {48, 25}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k[0]);
    AvcCore c;
    host::encoder::Record r = Areas(1, 27648, 1, 0);
    Put8(r.bytes.data(), kAvcPerceptual, 1);
    Put32(r.bytes.data(), kInitMinQp, k[0]);
    Put32(r.bytes.data(), kInitMaxQp, k[0]);
    ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record f = Frame(0, kFrameIdr);
    ASSERT_EQ(c.PipeStart(kWindow, f.bytes.data(), 0, &memory), kOk);
    ASSERT_EQ(c.FrameQp(0), k[0]);
    EXPECT_EQ(block.Peek<uint32_t>(0x1184000 + 28), k[1]);
  }
}

// Rate control of a client with a look-ahead depth keeps a client for each
// pass: a look-ahead frame (word 1808 = 1) is decided and accounted by the
// look-ahead client, a B frame too (its picture buffer makes no frame
// record), and its accounted frames fill the slice window the main pass
// reads, leaving the main client's state as it was; a main-pass frame (word
// 2) is the main client's. Accounted at the transcode's end, or with 0x2C21
// at the pipe's, also when the other pass's frame has started in the other
// context since.
TEST_F(AvcQpAreas, TheLookAheadPassIsRateControlledByItsOwnClient) {
  for (uint8_t early : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(early));
    AvcCore c;
    host::encoder::Record r = Areas(1, 1000000, 0, 0);
    Put32(r.bytes.data(), kAvcLookAheadDepth, 1);
    Put8(r.bytes.data(), 0x2C21, early);
    ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
    davev_rc::CRateControl& rc = c.RateControl();
    std::vector<std::string> lines;
    rc.SetLogSink(davev_rc::RcLogSink{
        [](void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); }, nullptr,
        &lines, false});
    uint32_t filled = 0;
    // A look-ahead frame's accounting leaves the main client's buffer as it
    // was and fills the slice window; a main-pass frame's does not fill it.
    auto accounted = [&](uint32_t client, double before) {
      if (client == 1) {
        EXPECT_EQ(rc.VirtualBuffer(), before);
        EXPECT_EQ(rc.SliceWindowCount(), ++filled);
      } else {
        EXPECT_EQ(rc.SliceWindowCount(), filled);
      }
    };
    const struct {
      uint32_t number, type;
    } frames[] = {{0, kFrameIdr}, {1, kFrameP}, {2, kFrameB}};
    for (const auto& fr : frames) {
      SCOPED_TRACE(fr.number);
      // The look-ahead frame in context 0, the main pass's in context 1.
      host::encoder::Record la = Frame(fr.number, fr.type), main = Frame(fr.number, fr.type);
      Put32(la.bytes.data() + kAvcPicMgmt, 1808, 1);
      Put32(main.bytes.data() + kAvcPicMgmt, 1808, 2);
      for (uint32_t ctx = 0; ctx < 2; ++ctx) {
        lines.clear();
        ASSERT_EQ(c.PipeStart(kWindow, (ctx == 0 ? la : main).bytes.data(), ctx, &memory), kOk);
        std::string decided = "+ CRateControl::ProcessRateControl rcIndex ";
        decided += ctx == 0 ? "1" : "0";
        decided += " isSinglePass 0 ";
        bool found = false;
        for (const std::string& l : lines) found = found || l.rfind(decided, 0) == 0;
        EXPECT_TRUE(found) << decided;
      }
      for (uint32_t ctx = 0; ctx < 2; ++ctx) {
        const double before = rc.VirtualBuffer();
        ASSERT_TRUE(c.PipeDone(kWindow, ctx, &memory));
        if (early) accounted(ctx == 0 ? 1 : 0, before);
      }
      for (uint32_t ctx = 0; ctx < 2; ++ctx) {
        const double before = rc.VirtualBuffer();
        c.TranscodeStart(kWindow, ctx);
        const std::vector<uint32_t> p = Positions();
        c.TranscodeDone(kWindow, ctx, p.data(), uint32_t(p.size()), false, &memory);
        if (!early) accounted(ctx == 0 ? 1 : 0, before);
      }
    }
  }
}

// The picture buffer's frame record carries the frame's time stamp and
// time scale (picture words 2248 and 2264, the frame information's +8 and
// +0x18), so rate control times frames the host leaves to the encoder by
// their stamps: 25 frames a second at 3,600 ticks of a 90 kHz clock (the
// client is set up for 30).
TEST_F(AvcQpAreas, RateControlTimesTheFramesByTheirTimeStamps) {
  AvcCore c;
  host::encoder::Record r = Areas(1, 1000000, 0, 0);
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  for (uint32_t n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    host::encoder::Record f = Frame(n, kFrameDecide);
    uint8_t* info = f.bytes.data() + kAvcFrameNumber;
    const uint64_t pts = 3600ull * n + 45000;
    std::memcpy(info + 8, &pts, 8);
    Put32(info, 0x18, 90000);
    uint32_t gop = 0, flag = 0;
    uint16_t a = 0, b = 0;
    c.QueryFrameType(info, f.bytes.data() + kAvcRcUpdate, &gop, &a, &b, &flag);
    ASSERT_EQ(c.PipeStart(kWindow, f.bytes.data(), 0, &memory), kOk);
    ASSERT_TRUE(c.PipeDone(kWindow, 0, &memory));
    c.TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> p = Positions();
    c.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory);
    float fps = 0, duration = 0;
    c.RateControl().getFpsAndDuration(&fps, &duration);
    if (n == 0) continue;
    EXPECT_FLOAT_EQ(fps, 25.0f);
    EXPECT_GT(duration, 3000.0f);  // the configured 30 frames' 3,000 ticks, smoothed towards 3,600
    EXPECT_LT(duration, 3600.0f);
  }
}

// Frame 0 sets the base distortion (0.9 of its maximum); from frame 2 on a
// frame whose flat macroblocks cost little grows the flat-area decrease by
// how far the distortion is above the base, and QPs that drift from the
// macroblocks' mean take it back.
TEST_F(AvcQpAreas, FlatAreaDecreaseGrowsAndBacksOff) {
  AvcCore c;
  c.SetLog(CaptureLog);
  gLog.clear();
  host::encoder::Record r = Areas(1, 27648, 1, 0);
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  EXPECT_NE(gLog.find("flatAreaDebug: bpp 0.2000 bitrate 27648 framerate 30\n"), std::string::npos) << gLog;
  auto units = [&](uint32_t ssdy, uint32_t qp, uint32_t sumQp) {
    return [=, this] {
      block.Poke<uint32_t>(0x12C4000 + 1228, ssdy);
      block.Poke<uint32_t>(0x12C4000 + 1232, 10);    // bits of the flat macroblocks
      block.Poke<uint32_t>(0x12C4000 + 1236, 6);     // half of them flat
      block.Poke<uint32_t>(0x12C4000 + 72, 400);     // header and residual bits
      block.Poke<uint32_t>(0x12C4000 + 76, 600);
      block.Poke<uint32_t>(0x12A1000 + 156, qp);
      block.Poke<uint32_t>(0x12A1000 + 152, sumQp);
    };
  };
  gLog.clear();
  Code(c, 0, kFrameIdr, units(1000, 30, 360));
  // Frame 0: the average variance's start, the frame's bits (the IDR's
  // with the parameter sets), no average drift yet.
  const uint32_t idrBits = 1000 + c.Params().headerBits;
  char line[160];
  std::snprintf(line, sizeof line,
                "flatAreaDebug PipeDone: F 0 bitsFromCAVLC %u headerBits 400 residualBits 600 sumMbQps 360\n", idrBits);
  char given[96];
  std::snprintf(given, sizeof given, "prev_frame_sum_of_variance 0 avgVar %u from driver\n",
                Get32(Frame(0, kFrameIdr).bytes.data() + kAvcPicMgmt, 1628));
  for (const std::string& l : {std::string(given),
                               std::string("flatAreaDebug pipe start: F 0 qp "), std::string(line),
                               std::string("flatAreaDebug PipeDone: F 0 qp 30 avgQpDevThreshold 16.0000 avgDeltaQps "
                                           "0.0000 decFlatAreasDeltaQP 0\n"),
                               std::string("flatAreaDebug PipeDone: F 0 4 3 FlatMBCount 6 FlatMBBits 10 FlatAreasDeltaQP ")})
    EXPECT_NE(gLog.find(l), std::string::npos) << l << gLog;
  EXPECT_EQ(gLog.find("avgqp"), std::string::npos);
  // From frame 1 on a run's start follows the QP's change; the frame's end
  // changes nothing before frame 2.
  Code(c, 1, kFrameP, units(8000, 30, 360));
  EXPECT_EQ(c.FlatAreasDeltaQp(), int32_t(Get32(c.Block(AvcCore::kMotionEst), 20)));
  gLog.clear();
  Code(c, 2, kFrameP, units(8000, 30, 360));
  const int32_t grown = c.FlatAreasDeltaQp();
  std::snprintf(line, sizeof line,
                "flatAreaDebug PipeDone: F 2 FlatMBCount (6/12=50.00%%) FlatMBBits (10/1000= 1.00%%) "
                "EncCommParams.FlatAreasDeltaQP %d\n",
                grown);
  EXPECT_NE(gLog.find(line), std::string::npos) << gLog;
  EXPECT_NE(gLog.find("MaxSSDYForFlatAreas 8000 BaseMaxSSDYForFlatAreas 900\n"), std::string::npos) << gLog;
  EXPECT_EQ(grown, int32_t(Get32(c.Block(AvcCore::kMotionEst), 20)) + 4);  // 8000 is more than 8 x 900
  // Three frames whose macroblocks sit 34 QPs under the frame's: the mean
  // drift (34) is 112 % over the threshold (16): a decrease of 4, no growth.
  Code(c, 3, kFrameP, units(8000, 51, 0));
  Code(c, 4, kFrameP, units(8000, 51, 0));
  gLog.clear();
  Code(c, 5, kFrameP, units(8000, 51, 0));
  EXPECT_NE(gLog.find("flatAreaDebug PipeDone: F 5 qp 51 avgqp  0.00 avgDeltaQps 51.00 decFlatAreasDeltaQP 4\n"),
            std::string::npos)
      << gLog;
  EXPECT_NE(gLog.find("flatAreaDebug PipeDone: F 5 qp 51 avgQpDevThreshold 16.0000 avgDeltaQps 51.0000 "
                      "decFlatAreasDeltaQP 4\n"),
            std::string::npos);
  const int32_t started = int32_t(Get32(c.Block(AvcCore::kMotionEst), 20));
  EXPECT_EQ(c.FlatAreasDeltaQp(), started > 4 ? started - 4 : 0);
  // The flat-area words in the next run's blocks.
  host::encoder::Record next = Frame(6, kFrameP);
  ASSERT_EQ(c.PipeStart(kWindow, next.bytes.data(), 0, &memory), kOk);
  const uint32_t d = Get32(c.Block(AvcCore::kMotionEst), 24);
  EXPECT_LE(d, c.FlatAreaMaxDecrease(false));
  EXPECT_EQ(Get32(c.Block(AvcCore::kMbInput), 576), d);
  EXPECT_EQ(int32_t(Get32(c.Block(AvcCore::kMotionEst), 20)), c.FlatAreasDeltaQp());
}

// Selection 1: frames 0 and 1 count the macroblocks of column 0 as without
// residual; frame 2 (a group's third) marks column 0 and its edge
// neighbours, 5 of 12; with few of them coding coefficients the decrease
// for marked macroblocks grows by 3, and the next I frame gets the marks
// again with that decrease.
TEST_F(AvcQpAreas, StaticAreasMarkWhatStayedWithoutResidual) {
  AvcCore c;
  host::encoder::Record r = Areas(2, 1000000, 0, 1);
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  auto flags = [&](uint32_t word, uint32_t withCoefficients) {
    return [=, this] {
      for (uint32_t row = 0; row < 3; ++row) block.Poke<uint32_t>(0x12A1000 + 172 + 4 * row, word);
      block.Poke<uint32_t>(0x12A1000 + 160, withCoefficients);
    };
  };
  c.SetLog(CaptureLog);
  Code(c, 0, kFrameIdr, flags(1, 0));
  EXPECT_EQ(Get32(c.Block(AvcCore::kMotionEst), 2336), 0u);
  Code(c, 1, kFrameP, flags(1, 0));
  gLog.clear();
  Code(c, 2, kFrameP, flags(0, 0));
  EXPECT_EQ(Get32(c.Block(AvcCore::kMotionEst), 2336), 1u);  // marks from the analysis
  // The group's third frame in the log: its place in the group at the run's
  // start, the analysis's result, then at its end the decrease it earned
  // and the flags folded in afresh.
  for (const char* line : {"------ pipeDoneFrmNumWrap = 3, lowerMbQpFrmNum = 3 , eFrmType = 1, fnumdrv = 2 \n",
                           " LowerDeltaQP 0 totalLowQPMB 5 meMem.LowerDeltaQP ",
                           " IsThisFrameMarkedAsNonReference=0\n",
                           " LowerDeltaQP 3 totalLowQPMB 5 totalLowQPMBHasCBP 0\n",
                           "===== process cbp0Cnt, bCbp0CntBufReset = 1 \n"})
    EXPECT_NE(gLog.find(line), std::string::npos) << line << gLog;
  EXPECT_EQ(gLog.find("F 2 SliceType 0 qp "), gLog.find(" LowerDeltaQP 3 totalLowQPMB 5 totalLowQPMBHasCBP") -
                                                   std::string("F 2 SliceType 0 qp 26 prevqp 26").size())
      << gLog;
  EXPECT_EQ(c.LowQpMacroblocks(), 5u);
  const uint32_t marks[3] = {0x3, 0x1, 0x3};
  for (uint32_t row = 0; row < 3; ++row) EXPECT_EQ(block.Peek<uint32_t>(0x1184930 + 4 * row), marks[row]) << row;
  EXPECT_EQ(c.LowerDeltaQp(), 3u);  // none of 5 with coefficients: under 25 %
  for (uint32_t row = 0; row < 3; ++row) block.Poke<uint32_t>(0x1184930 + 4 * row, 0);
  Code(c, 3, kFrameP, flags(0, 0));
  EXPECT_EQ(Get32(c.Block(AvcCore::kMotionEst), 2336), 0u);
  gLog.clear();
  Code(c, 4, kFrameI, flags(0, 0));
  EXPECT_EQ(Get32(c.Block(AvcCore::kMotionEst), 2336), 1u);
  EXPECT_EQ(Get32(c.Block(AvcCore::kMotionEst), 2344), 3u);
  EXPECT_NE(gLog.find(" LowerDeltaQP 3 totalLowQPMB 5 mbinputMem.qpModData.LowerDeltaQP 3\n"), std::string::npos)
      << gLog;
  for (uint32_t row = 0; row < 3; ++row) EXPECT_EQ(block.Peek<uint32_t>(0x1184930 + 4 * row), marks[row]) << row;
}

// Static-area selection 3 follows the picture's accumulation kind (word
// 1760): kind 1 starts the counts afresh and sends nothing; kind 2 marks
// from the counts (or, with word 1764, sends the kept marks instead), in
// mode 2, with the picture's decrease (word 1772) unless more than word
// 1780 per cent of the macroblocks are marked, and word 1768 at +2332;
// another kind sends nothing. The lower LUT's row is the share of the
// decrease over the marked macroblocks: (12 / 2 + 2 x 3 x 5) / 12 = 3 while
// the decrease of 3 is sent, 0 without it.
TEST_F(AvcQpAreas, SelectionThreeFollowsThePicturesAccumulationKind) {
  AvcCore c;
  host::encoder::Record r = Areas(2, 1000000, 0, 3);
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  const struct {
    uint32_t kind, kept, percent, flags;
    uint32_t mode, word, word2332;
    bool reset;  // the counts start afresh at the frame's end
  } frames[] = {{1, 0, 50, 1, 0, 0, 0, true},      {0, 0, 50, 1, 0, 0, 0, false},
                {2, 0, 50, 1, 2, 3, 0x1234, true}, {0, 0, 50, 1, 0, 0, 0, false},
                {2, 0, 40, 1, 2, 0, 0x1234, true}, {2, 1, 50, 0, 2, 3, 0x1234, true},
                {3, 0, 50, 0, 0, 0, 0, false}};
  uint32_t average = 1000;
  c.SetLog(CaptureLog);
  for (uint32_t n = 0; n < std::size(frames); ++n) {
    SCOPED_TRACE(n);
    const auto& f = frames[n];
    host::encoder::Record e = Frame(n, n ? kFrameP : kFrameIdr);
    uint8_t* pm = e.bytes.data() + kAvcPicMgmt;
    Put32(pm, 1760, f.kind);
    Put32(pm, 1764, f.kept);
    Put32(pm, 1768, 0x1234);
    Put32(pm, 1772, 3);
    Put32(pm, 1780, f.percent);
    Put32(pm, 1628, 0xFFFFFFFF);  // no average variance from the host
    for (uint32_t row = 0; row < 3; ++row) block.Poke<uint32_t>(0x1184930 + 4 * row, 0xFFFF);
    gLog.clear();
    ASSERT_EQ(c.PipeStart(kWindow, e.bytes.data(), 0, &memory), kOk);
    EXPECT_EQ(block.Peek<uint32_t>(0x1184000 + 2336), f.mode);
    EXPECT_EQ(block.Peek<uint32_t>(0x1184000 + 2344), f.word);
    EXPECT_EQ(block.Peek<uint32_t>(0x1184000 + 2332), f.word2332);
    if (n != 0) average = (average + 1) / 2;
    int32_t lower[16];
    uint32_t upper[8];
    davev_common::generateQpLut(average, 12, 0, lower, upper, (6 + 2 * f.word * c.LowQpMacroblocks()) / 12,
                                n == 0 ? 4 : average + 7 < 112 ? (average + 7) / 14 : 7, n == 0 ? 6 : 8);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(block.Peek<int32_t>(0x1164000 + 344 + 4 * i), lower[i]) << i;
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(block.Peek<uint32_t>(0x1164000 + 408 + 4 * i), upper[i]) << i;
    if (f.kind == 2) {
      // Five of the twelve marked from the two frames' counts (4 of 12 at
      // 40 %, 6 at 50 %); the kept marks of this selection are none.
      EXPECT_EQ(c.LowQpMacroblocks(), 5u);
      const uint32_t marks[3] = {0x3, 0x1, 0x3};
      for (uint32_t row = 0; row < 3; ++row)
        EXPECT_EQ(block.Peek<uint32_t>(0x1184930 + 4 * row), f.kept ? 0u : marks[row]) << row;
    }
    for (uint32_t row = 0; row < 3; ++row) block.Poke<uint32_t>(0x12A1000 + 172 + 4 * row, f.flags);
    block.Poke<uint32_t>(0x12A1000 + 160, 0);
    ASSERT_TRUE(c.PipeDone(kWindow, 0, &memory));
    c.TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> p = Positions();
    c.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory);
    if (f.kind != 3) {
      EXPECT_NE(gLog.find(f.reset ? "===== process cbp0Cnt, bCbp0CntBufReset = 1 \n"
                                  : "===== process cbp0Cnt, bCbp0CntBufReset = 0 \n"),
                std::string::npos)
          << gLog;
    }
  }
}

// More than half of the macroblocks marked: no decrease is sent; the
// decrease never leaves 0 to 12.
TEST_F(AvcQpAreas, TooManyStaticMacroblocksGetNoDecrease) {
  AvcCore c;
  host::encoder::Record r = Areas(2, 1000000, 0, 1);
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  auto flags = [&](uint32_t word) {
    return [=, this] {
      for (uint32_t row = 0; row < 3; ++row) block.Poke<uint32_t>(0x12A1000 + 172 + 4 * row, word);
      block.Poke<uint32_t>(0x12A1000 + 160, 0);
    };
  };
  for (uint32_t n = 0; n < 12; ++n) {
    Code(c, n, n == 0 ? kFrameIdr : kFrameP, flags(n % 3 == 2 ? 0x1 : 0xF));
    EXPECT_LE(c.LowerDeltaQp(), 12u) << n;
    if (c.LowQpMacroblocks() > 6 && Get32(c.Block(AvcCore::kMotionEst), 2336) == 1) {
      EXPECT_EQ(Get32(c.Block(AvcCore::kMotionEst), 2344), 0u) << n;
    }
  }
}

// A P frame coded 20 below the previous frame's QP with no decrease earned
// yet sends a decrease of 0, not the wrapped difference.
TEST_F(AvcQpAreas, AFallingQpSendsNoNegativeStaticDecrease) {
  AvcCore c;
  host::encoder::Record r = Areas(2, 1000000, 0, 1);
  Put32(r.bytes.data(), kAvcFixedQpI, 30);
  Put32(r.bytes.data(), kAvcFixedQpP, 20);
  Put32(r.bytes.data(), kAvcFixedQpB, 40);
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  c.SetLog(CaptureLog);
  const uint32_t types[] = {kFrameIdr, kFrameB, kFrameP};
  for (uint32_t n = 0; n < 3; ++n) {
    gLog.clear();
    Code(c, n, types[n], [] {});
  }
  EXPECT_EQ(Get32(c.Block(AvcCore::kMotionEst), 2336), 1u);  // the results of the group
  EXPECT_EQ(block.Peek<uint32_t>(0x1184000 + 2344), 0u);
  EXPECT_NE(gLog.find("F 2 qp 20 prevqp 40 LowerDeltaQP 0 totalLowQPMB 0 meMem.LowerDeltaQP 0 "), std::string::npos)
      << gLog;
}

// Selection 2: the flags of frames 0 to 2 go to the static-area queue as a
// group; the group's result is served when a run needs it. At frame 2 the
// group is not complete (no marks, no decrease); at frame 5 its marks come.
TEST_F(AvcQpAreas, StaticAreaGroupsGiveTheirMarksWhenComplete) {
  AvcCore c;
  host::encoder::Record r = Areas(2, 1000000, 0, 2);
  ASSERT_EQ(c.InitEncodingParameters(r.bytes.data(), r.Size(), 7, 0, 1, 0, &memory), kOk);
  auto flags = [&](uint32_t word) {
    return [=, this] {
      for (uint32_t row = 0; row < 3; ++row) block.Poke<uint32_t>(0x12A1000 + 172 + 4 * row, word);
      block.Poke<uint32_t>(0x12A1000 + 160, 0);
    };
  };
  const uint32_t want[6] = {0, 0, 0, 0, 0, 1};
  c.SetLog(CaptureLog);
  for (uint32_t n = 0; n < 6; ++n) {
    gLog.clear();
    Code(c, n, n == 0 ? kFrameIdr : kFrameP, flags(n < 3 ? 1 : 0));
    EXPECT_EQ(Get32(c.Block(AvcCore::kMotionEst), 2336), want[n]) << n;
    // The sampling frames' flags are handed to the task, each with its
    // line: not the second of a group without marks (its third starts the
    // results).
    const std::string handed = "F " + std::to_string(n) + " process cbp0Cnt, IsThisFrameMarkedAsNonReferenceReturned = 0\n";
    EXPECT_EQ(gLog.find(handed) != std::string::npos, n != 1 && n != 4) << n << gLog;
  }
  EXPECT_EQ(c.LowQpMacroblocks(), 5u);
  const uint32_t marks[3] = {0x3, 0x1, 0x3};
  for (uint32_t row = 0; row < 3; ++row) EXPECT_EQ(block.Peek<uint32_t>(0x1184930 + 4 * row), marks[row]) << row;
}

// CABAC: the transcoder's row ends the frame, and its bins may exceed what
// its bytes allow only by cabac_zero_words: max = bytes x 32 / 3 + 12
// macroblocks x 3,072 raw bits / 32; one bin over gives one word.
TEST_F(AvcFrame, CabacBinsOverTheLimitAskForZeroWords) {
  pps.entropy_coding_mode_flag = 1;
  struct Case {
    const char* what;
    int32_t over;  // bins beyond the limit
    uint8_t checkOff;
    uint32_t row, words;
    bool done;
  } cases[] = {{"at the limit", 0, 0, 3, 0, true},       {"one bin over", 1, 0, 3, 1, true},
               {"33 words' worth", 32 * 32, 0, 3, 33, true}, {"check off (0x0027)", 100, 1, 3, 0, true},
               {"a row short of the end", 100, 0, 2, 0, false}};
  for (const Case& c : cases) {
    AvcCore k;
    host::encoder::Record rec = InitRecord(2);
    Put8(rec.bytes.data(), 0x0027, c.checkOff);
    ASSERT_EQ(k.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk) << c.what;
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(k.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    k.PipeDone(kWindow, 0, &memory);
    k.TranscodeStart(kWindow, 0);
    const uint32_t bytes = block.Peek<uint32_t>(kRegTranscodeBytes);
    const uint32_t max = bytes * 32 / 3 + 12 * 3072 / 32;
    block.Poke<uint32_t>(0x12EA09C, uint32_t(int32_t(max) + c.over));
    block.Poke<uint32_t>(0x12EA114, c.row);
    const std::vector<uint32_t> p = Positions();
    k.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory);
    EXPECT_EQ(Coded(68), c.words) << c.what;
    EXPECT_EQ(k.TranscodeFrameDone(0), c.done) << c.what;
  }
}

// Without the micro-controllers' control the slice positions are read from
// the transcoder's registers, not taken from the flow controller; a count
// beyond the 256 records is read no further and is an error.
TEST_F(AvcFrame, WithoutMicroControllerControlThePositionsAreTheTranscoders) {
  struct Case {
    uint32_t count, status, slices;
  } cases[] = {{2, kOk, 2}, {1000, kTranscoderError, 0}};
  for (const Case& c : cases) {
    AvcCore k;
    ASSERT_EQ(k.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 1, 1, 0, &memory), kOk);
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    Put32(idr.bytes.data(), kOffPayload + 0x698, 6);  // slices of six macroblocks
    ASSERT_EQ(k.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    k.PipeDone(kWindow, 0, &memory);
    k.TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> p = Positions();
    ASSERT_EQ(p.size(), 2u);
    block.Poke<uint32_t>(0x12EA0F8, c.count);
    block.Poke<uint32_t>(0x12EA0B4, p[0]);
    block.Poke<uint32_t>(0x12EA0B8, p[1]);
    const uint32_t wrong[1] = {5};  // what the flow controller would pass: not used
    EXPECT_EQ(k.TranscodeDone(kWindow, 0, wrong, 1, false, &memory), c.status) << c.count;
    if (c.slices == 2) {
      EXPECT_EQ(Coded(kSliceRecordAt), p[1] - p[0]);
      EXPECT_NE(Coded(kSliceRecordAt + kSliceRecordSize), 0u);
    }
  }
}

namespace {

long TaskFortyTwo() { return 42; }

// The lines of `log` that open or close an operation (" + ", "+ ", " - ",
// "- "), each without its line feed.
std::vector<std::string> EntriesAndExits(const std::string& log) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    for (const char* start : {" + ", "+ ", " - ", "- "})
      if (line.rfind(start, 0) == 0) {
        lines.push_back(line);
        break;
      }
    at = end + 1;
  }
  return lines;
}

}  // namespace

// A frame's four stages in the log the host reads: each operation opens
// and closes in its order, with the controller's task and the context,
// and the progress lines say where the frame is.
TEST_F(AvcFrame, EachStageOfAFrameOpensAndClosesInTheLogWithTheControllersTask) {
  core.SetLog(CaptureLog);
  core.SetTaskId(TaskFortyTwo);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  gLog.clear();
  ASSERT_EQ(Run(idr), kOk);
  char header[96], transcode[96];
  std::snprintf(header, sizeof header,
                "+ CAVCController::CollectDataFromCpus pipe_context_id 0 coded_data_hdr 0x%08x, sz = 137460", kCodedHeader);
  std::snprintf(transcode, sizeof transcode,
                "+ CAVCController::CollectDataFromTranscodeAvc transcode_context_id 0 coded_data_hdr 0x%08x",
                kCodedHeader);
  const std::vector<std::string> expected = {
      " + CAVCController::ProcessPipeStart thread :42 pipe_context_id 0",
      " + DAVEVCommonController::ProcessPipeReset thread:42 codec_type 0",
      " - CAVCommonController::ProcessPipeReset",
      " + CAVCController::ProcessManageDPB thread:42",
      " - CAVCController::ProcessManageDPB",
      "+ CAVCController::ConfigureMCPUs",
      "+ CAVCController::GetSliceHeaderForFW",
      "- CAVCController::GetSliceHeaderForFW",
      "- CAVCController::ConfigureMCPUs",
      "+ CAVCController::SetPipe",
      "- CAVCController::SetPipe",
      " - CAVCController::ProcesPipeStart",
      "+ CAVCController::ProcessPipeDone thread:42, contextID:0",
      header,
      "- CAVCController::CollectDataFromCpus",
      "- CAVCController::ProcessPipeDone thread:42",
      " + CAVCController::ProcessTranscodeStart thread:42 contextID 0",
      " + DAVEVCommonController::ProcessTranscodeReset thread:42 codec_type 0",
      " - DAVEVCommonController::ProcessTranscodeReset",
      "+ CAVCController::SetTranscode",
      "- CAVCController::SetTranscode",
      " - CAVCController::ProcessTranscodeStart",
      "+ CAVCController::ProcessATranscodeDone thread:42, contextID 0",
      transcode,
      "- CAVCController::CollectDataFromTranscodeAvc",
      "- CAVCController::ProcessTranscodeDone thread:42",
  };
  EXPECT_EQ(EntriesAndExits(gLog), expected) << gLog;
  // Progress: the pipe's last row of the three, the frame whole, the
  // variance sum the MbInput unit left, the one slice and its size.
  const std::string done = "ProcessAvcPipeDone currMbRow 2 pic_height_in_mbs 3 frame_enc_state.frame_done 1\n";
  EXPECT_NE(gLog.find(done), std::string::npos) << gLog;
  EXPECT_NE(gLog.find("frame done!\n"), std::string::npos);
  EXPECT_EQ(gLog.find("frame not done!\n"), std::string::npos);
  char line[96];
  std::snprintf(line, sizeof line, "VarSum %u VarMax 0 VarMin -1\n", block.Peek<uint32_t>(0x1164000 + 272));
  EXPECT_NE(gLog.find(line), std::string::npos) << gLog;
  std::snprintf(line, sizeof line, "slice count is:1\nslice 0 offset %u\n", Coded(184));
  EXPECT_NE(gLog.find(line), std::string::npos) << gLog;
  EXPECT_EQ(gLog.find("Saved MV Count is"), std::string::npos);  // no mode restriction
  EXPECT_EQ(gLog.find("ui16_I_MbCnt"), std::string::npos);       // verbose bit 7 clear
}

// A shared header longer than the unit's block: the error line, and no
// more bytes than the block holds.
TEST_F(AvcFrame, ASliceHeaderLongerThanTheUnitsBlockIsCutWithAnError) {
  core.SetLog(CaptureLog);
  davev_syntax::H264SliceHeaderParams slice{};
  slice.sharedHeaderBits = 65 * 8 - 3;
  for (uint32_t i = 0; i < davev_syntax::kSharedHeaderBytes; ++i) slice.sharedHeader[i] = 0x80;
  uint8_t out[80];
  std::memset(out, 0xEE, sizeof out);
  uint32_t nal = 0;
  gLog.clear();
  EXPECT_EQ(core.GetSliceHeaderForFW(slice, out, &nal, 64), 65u * 8 - 3);
  EXPECT_EQ(gLog, "+ CAVCController::GetSliceHeaderForFW\nKODO ERROR: getPPSHeaderForFW count (65) > length (64)"
                  "- CAVCController::GetSliceHeaderForFW\n");
  EXPECT_EQ(out[63], 0x01);  // 0x80 reversed
  EXPECT_EQ(out[64], 0xEE);
  // One that fits: no error.
  slice.sharedHeaderBits = 64 * 8;
  gLog.clear();
  EXPECT_EQ(core.GetSliceHeaderForFW(slice, out, &nal, 64), 64u * 8);
  EXPECT_EQ(gLog, "+ CAVCController::GetSliceHeaderForFW\n- CAVCController::GetSliceHeaderForFW\n");
}

// With verbose bit 7 the frame's CODED_DATA_HDR statistics and slice sizes
// are logged at the pipe's and at the transcoder's end.
TEST_F(AvcFrame, VerboseBitSevenDumpsTheFramesStatistics) {
  host::encoder::Record rec = InitRecord(2);
  Put32(rec.bytes.data(), kAvcVerbose, 0x80);
  AvcCore c;
  ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  // The entropy unit's counts and sums of the run (its words +80 to +128).
  static const uint32_t kUnit[][2] = {{92, 11}, {96, 22}, {128, 33}, {84, 44}, {80, 55},
                                      {88, 66}, {124, 77}, {120, 88}, {104, 99}, {100, 111}};
  std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);  // the host's, per frame
  c.SetLog(CaptureLog);
  gLog.clear();
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(c.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
  for (const auto& w : kUnit) block.Poke<uint32_t>(0x12C4000 + w[0], w[1]);
  c.PipeDone(kWindow, 0, &memory);
  const std::string sums =
      "ui16_I_MbCnt is 11\nui16_Inter_MbCnt is 22\nui16_Skipped_MbCnt is 33\nui32_BestInterSumSatd is 44\n"
      "ui32_BestIntraSumSatd is 55\nui32_InterNonSkippedSumSatd is 66\nui32_InterSumSatd is 77\n"
      "ui32_IntraSumSatd is 88\nui32_QpyInter is 99\nui32_QpyIntra is 111\n";
  EXPECT_NE(gLog.find(sums + "slices_per_frame is 0\n- CAVCController::CollectDataFromCpus\n"), std::string::npos)
      << gLog;
  gLog.clear();
  c.TranscodeStart(kWindow, 0);
  const std::vector<uint32_t> p = Positions();
  ASSERT_EQ(c.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory), kOk);
  char line[64];
  std::snprintf(line, sizeof line, "SlicesSize[0] is %u\nslices_per_frame is 1\n", Coded(184));
  EXPECT_NE(gLog.find(sums + line + "- CAVCController::CollectDataFromTranscodeAvc\n"), std::string::npos) << gLog;
}

// The pipe's reset at every run start and at a chip reset: the idle values
// of the list entries, reference channels and mode words, and of the
// low-resolution channels when that stage is not used.
TEST_F(AvcFrame, ThePipeResetGivesItsRegistersTheirIdleValues) {
  struct Reg {
    uint32_t offset, value;
  };
  std::vector<Reg> regs = {{0x1120120, 1024},       {0x1120020, 1024},       {0x11200A0, 1024},
                           {0x1120080, 0},          {0x1190110, 0},          {0x1190114, 0},
                           {0x1190150, 0},          {0x1190154, 0},          {0x1190190, 0},
                           {0x1190194, 0},          {0x1190198, 0},          {0x119019C, 0},
                           {0x11901D0, 0},          {0x11901D4, 0},          {0x11901D8, 0},
                           {0x11901DC, 0},          {0x1190250, 0},          {0x119025C, 0},
                           {0x1120180, 0x80000000}, {0x11201C0, 0x80000000}, {0x1120200, 0x80000000},
                           {0x1120240, 0x80000000}, {0x11203C0, 0x80000000}, {0x1120400, 0x80000000},
                           {0x1120440, 0x80000000}, {0x1120480, 0x80000000}, {0x1110114, 0}};
  // Every unit's four list entries, and the 23 ModeDecision words.
  for (uint32_t unit : {0x111000Cu, 0x127A020u, 0x129A020u, 0x120A020u, 0x124A020u, 0x126A020u, 0x128A020u,
                        0x12AA020u, 0x12BA020u, 0x12DA020u, 0x12EA020u, 0x119000Cu, 0x11E000Cu, 0x11E4118u})
    for (uint32_t k = 0; k < 4; ++k) regs.push_back({unit + 4 * k, 0});
  for (uint32_t k = 0; k < 23; ++k) regs.push_back({0x126A0AC + 4 * k, 0x01000001});
  // The low-resolution stage's channels, four of each.
  std::vector<Reg> lowRes;
  for (uint32_t k = 0; k < 4; ++k) {
    lowRes.push_back({0x1150114 + 4 * k, 0});
    lowRes.push_back({0x11205C0 + 0x40 * k, 0x80000000});
    lowRes.push_back({0x11206C0 + 0x80 * k, 0});
    lowRes.push_back({0x1120700 + 0x80 * k, 0});
    lowRes.push_back({0x1130040 + 0x80 * k, 0});
    lowRes.push_back({0x1130080 + 0x80 * k, 0});
  }
  ASSERT_EQ(core.Params().lowResMeEnable, 1u);
  for (const Reg& r : regs) block.Poke<uint32_t>(r.offset, 0x5A5A5A5A);
  for (const Reg& r : lowRes) block.Poke<uint32_t>(r.offset, 0x5A5A5A5A);
  block.Poke<uint32_t>(0x126A108, 0x5A5A5A5A);  // past the 23 mode words
  block.Poke<uint32_t>(0x111000C + 16, 0x5A5A5A5A);  // past the four entries
  core.SetLog(CaptureLog);
  gLog.clear();
  std::string before = block.ResetLog();
  core.ProcessPipeReset(kWindow);
  EXPECT_EQ(block.ResetLog().substr(before.size()), "+4 -4 ");  // the pipe's reset bit pulsed
  for (const Reg& r : regs) EXPECT_EQ(block.Peek<uint32_t>(r.offset), r.value) << std::hex << r.offset;
  // The stage in use keeps its channels.
  for (const Reg& r : lowRes) EXPECT_EQ(block.Peek<uint32_t>(r.offset), 0x5A5A5A5Au) << std::hex << r.offset;
  EXPECT_EQ(block.Peek<uint32_t>(0x126A108), 0x5A5A5A5Au);
  EXPECT_EQ(block.Peek<uint32_t>(0x111000C + 16), 0x5A5A5A5Au);
  EXPECT_EQ(gLog, " + DAVEVCommonController::ProcessPipeReset thread:0 codec_type 0\n"
                  " - CAVCommonController::ProcessPipeReset\n");
  // Without the stage its channels are idle too.
  host::encoder::Record off = InitRecord(2);
  Put8(off.bytes.data(), kInitLowResMeEnable, 0);
  AvcCore c;
  ASSERT_EQ(c.InitEncodingParameters(off.bytes.data(), off.Size(), 7, 0, 1, 0, &memory), kOk);
  before = block.ResetLog();
  c.ProcessPipeReset(kWindow);
  EXPECT_EQ(block.ResetLog().substr(before.size()), "+4 -4 +3 -3 ");  // and the stage's
  for (const Reg& r : lowRes) EXPECT_EQ(block.Peek<uint32_t>(r.offset), r.value) << std::hex << r.offset;
  // In the large-picture mode also the reconstruction's output (its
  // compressed format word with init byte 0x2BB6, or its channel), the
  // chroma output, the source and low-resolution channels and the filter.
  for (uint8_t compressed : {0, 1}) {
    SCOPED_TRACE(int(compressed));
    host::encoder::MainProfileRecords(64, 48, &sps, &pps);
    host::encoder::Record large = InitRecord(2, 4097, 48);
    Put32(large.bytes.data(), kInitIdrPeriod, 1);
    Put8(large.bytes.data(), kInitLowResMeEnable, 0);
    Put8(large.bytes.data(), kAvcReferenceFormat, compressed);
    Put8(large.bytes.data(), 0x2BB6, 3);
    AvcCore l;
    ASSERT_EQ(l.InitEncodingParameters(large.bytes.data(), large.Size(), 7, 0, 1, 0, &memory), kOk);
    ASSERT_TRUE(l.Params().largePictureMode);
    for (uint32_t reg : {0x113026Cu, 0x1130240u, 0x1130300u, 0x1120100u, 0x1130000u, 0x12BA090u})
      block.Poke<uint32_t>(reg, 0x5A5A5A5A);
    block.Poke<uint32_t>(0x1110138, 0xFF);
    l.ProcessPipeReset(kWindow);
    EXPECT_EQ(block.Peek<uint32_t>(0x113026C), compressed ? 0x702u : 0x5A5A5A5Au);  // 0x102 | 3 << 9
    EXPECT_EQ(block.Peek<uint32_t>(0x1130240), compressed ? 0x5A5A5A5Au : 0u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1130300), 0u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1120100), 0x80000000u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1130000), 0u);
    EXPECT_EQ(block.Peek<uint32_t>(0x1110138), 0xFDu);
    EXPECT_EQ(block.Peek<uint32_t>(0x12BA090), 0u);
  }
  host::encoder::MainProfileRecords(kW, kH, &sps, &pps);
  // The transcoder's: its byte counter cleared.
  block.Poke<uint32_t>(0x12EA098, 77);
  gLog.clear();
  core.ProcessTranscodeReset(kWindow);
  EXPECT_EQ(block.Peek<uint32_t>(0x12EA098), 0u);
  EXPECT_EQ(gLog, " + DAVEVCommonController::ProcessTranscodeReset thread:0 codec_type 0\n"
                  " - DAVEVCommonController::ProcessTranscodeReset\n");
}

// With rate control a whole frame's bits go into the rate model between
// the accumulation's two lines: with 0x2C21 at the pipe's end (the entropy
// unit's count, its estimate), without it at the transcoder's (the final
// count); a PPS whose entropy flag is neither CAVLC nor CABAC says so and
// is counted as CAVLC.
TEST_F(AvcFrame, RateControlAccumulatesAWholeFramesBitsAndNamesAWrongEntropyFlag) {
  for (uint8_t early : {0, 1})
    for (uint32_t flag : {0u, 2u}) {
      SCOPED_TRACE(testing::Message() << int(early) << " " << flag);
      pps.entropy_coding_mode_flag = flag;
      host::encoder::Record rec = InitRecord(1);
      Put8(rec.bytes.data(), 0x2C21, early);
      AvcCore c;
      ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
      c.SetLog(CaptureLog);
      gLog.clear();
      host::encoder::Record idr = Frame(0, kFrameIdr);
      ASSERT_EQ(c.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
      block.Poke<uint32_t>(0x12C4000 + 72, 100);  // the entropy unit's header and residual bits
      block.Poke<uint32_t>(0x12C4000 + 76, 300);
      c.PipeDone(kWindow, 0, &memory);
      const std::string accumulated = std::string("+ DAVEVCommonController::ProcessRateControlAccumulateBits\n") +
                                      (flag ? "wrong entropy_coding_mode_flag\n" : "") +
                                      "- DAVEVCommonController::ProcessRateControlAccumulateBits\n";
      // The early count of the pipe's end: its bits and the IDR's parameter
      // sets, the frame's bits in the rate model with 0x2C21.
      char line[320];
      std::snprintf(line, sizeof line, "CAVCController:: Pipe frame_num = 0 rcStatsParam.bitsFromCAVLC = %u\n",
                    early ? 400 + c.Params().headerBits : 0);
      EXPECT_NE(gLog.find(line), std::string::npos) << gLog;
      EXPECT_EQ(gLog.find("frame done!\n" + accumulated) != std::string::npos, early == 1) << gLog;
      const double afterPipe = c.RateControl().VirtualBuffer();
      EXPECT_EQ(afterPipe > 0, early == 1);
      c.TranscodeStart(kWindow, 0);
      const std::vector<uint32_t> p = Positions();
      gLog.clear();
      ASSERT_EQ(c.TranscodeDone(kWindow, 0, p.data(), uint32_t(p.size()), false, &memory), kOk);
      std::snprintf(line, sizeof line, "CAVCController:: XCode frame_num = 0 rcStatsParam.bitsFromTranscode = %u\n%s",
                    8 * Coded(184) + c.Params().headerBits,
                    early ? "- CAVCController::CollectDataFromTranscodeAvc\n" : accumulated.c_str());
      EXPECT_NE(gLog.find(line), std::string::npos) << gLog;
      EXPECT_EQ(gLog.find("ProcessRateControlAccumulateBits") == std::string::npos, early == 1) << gLog;
      // The first frame's share of its count: the early one, or the final.
      const double share = c.RateControl().VirtualBuffer() / (early ? 400 + c.Params().headerBits
                                                                   : 8 * Coded(184) + c.Params().headerBits);
      EXPECT_NEAR(share, 0.67, 0.001);
    }
  pps.entropy_coding_mode_flag = 0;
}

// The pipe's early bit count only when the initialisation asks for it
// (0x2C21); with it, a frame the host stops in bands says at the
// transcoder's end whether the run finished it.
TEST_F(AvcRestart, TheEarlyBitCountAndTheEndOfAStoppedFrame) {
  for (uint8_t early : {0, 1}) {
    SCOPED_TRACE(int(early));
    host::encoder::Record rec = InitRecord(1, kW, kTallH);
    Put8(rec.bytes.data(), 0x2C21, early);
    AvcCore c;
    ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    c.SetLog(CaptureLog);
    gLog.clear();
    host::encoder::Record r = Frame(0, kFrameIdr, kTallChroma, 6);
    Put8(r.bytes.data(), kAvcContextControl + 4, 1);  // force the context to stop
    ClearOutput();
    uint32_t runs = 0, status = 0;
    Encode(c, r, &runs, &status);
    ASSERT_EQ(runs, 2u);
    EXPECT_EQ(gLog.find("rcStatsParam.bitsFromCAVLC = 0\n") != std::string::npos, early == 0) << gLog;
    // The pipe's two runs say it at their ends; the transcoder's too, with
    // the early count.
    size_t done = 0, notDone = 0;
    for (size_t at = gLog.find("frame done!\n"); at != std::string::npos; at = gLog.find("frame done!\n", at + 1)) ++done;
    for (size_t at = gLog.find("frame not done!\n"); at != std::string::npos; at = gLog.find("frame not done!\n", at + 1))
      ++notDone;
    EXPECT_EQ(done, early ? 2u : 1u) << gLog;
    EXPECT_EQ(notDone, early ? 2u : 1u) << gLog;
    // Rate control takes the frame once, at the end of its last run.
    size_t accounted = 0;
    for (size_t at = gLog.find("+ DAVEVCommonController::ProcessRateControlAccumulateBits\n"); at != std::string::npos;
         at = gLog.find("+ DAVEVCommonController::ProcessRateControlAccumulateBits\n", at + 1))
      ++accounted;
    EXPECT_EQ(accounted, 1u) << gLog;
  }
}

// With 0x2C21 each frame's early count (the entropy unit's bits and an
// IDR's parameter sets; pass kind 0 for CAVLC, 2 for CABAC) stands for it in
// rate control until, two frames on, the transcoder's count of that frame
// replaces it: after the third frame's pipe end the first frame counts its
// transcoder's bits (its 67 % share), the other two their early counts.
TEST_F(AvcFrame, TheEarlyCountIsReplacedByTheTranscodersTwoFramesOn) {
  auto count = [](const char* name) {
    const size_t at = gLog.rfind(name);
    return at == std::string::npos ? 0.0 : std::strtod(gLog.c_str() + at + std::strlen(name), nullptr);
  };
  for (uint32_t flag : {0u, 1u}) {
    SCOPED_TRACE(flag);
    pps.entropy_coding_mode_flag = flag;
    host::encoder::Record rec = InitRecord(1);
    AvcCore c;
    ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    c.SetLog(CaptureLog);
    const uint32_t bits[3] = {400, 9000, 7000};
    double early[3] = {}, final0 = 0;
    for (uint32_t n = 0; n < 3; ++n) {
      host::encoder::Record idr = Frame(n, kFrameIdr);
      ASSERT_EQ(c.PipeStart(kWindow, idr.bytes.data(), n & 1, &memory), kOk);
      block.Poke<uint32_t>(0x12C4000 + 72, bits[n] / 4);
      block.Poke<uint32_t>(0x12C4000 + 76, bits[n] - bits[n] / 4);
      gLog.clear();
      c.PipeDone(kWindow, n & 1, &memory);
      early[n] = count("rcStatsParam.bitsFromCAVLC = ");
      EXPECT_GE(early[n], bits[n]) << gLog;
      if (n == 2) break;
      c.TranscodeStart(kWindow, n & 1);
      const std::vector<uint32_t> p = Positions();
      if (flag == 1) block.Poke<uint32_t>(0x12EA114, kH / 16);  // CABAC: the transcoder's last row
      gLog.clear();
      ASSERT_EQ(c.TranscodeDone(kWindow, n & 1, p.data(), uint32_t(p.size()), false, &memory), kOk);
      if (n == 0) final0 = count("rcStatsParam.bitsFromTranscode = ");
      // Until then the early counts alone.
      EXPECT_NEAR(c.RateControl().VirtualBuffer(), 0.67 * early[0] + (n ? early[1] : 0), 1) << n;
    }
    ASSERT_GT(final0, early[0]);
    EXPECT_NEAR(c.RateControl().VirtualBuffer(), 0.67 * final0 + early[1] + early[2], 1);
    EXPECT_FLOAT_EQ(c.RateControl().PassScale(), float((1.0 + final0 / early[0]) / 2));
  }
  pps.entropy_coding_mode_flag = 0;
}

// A frame's statistics in its CODED_DATA_HDR, summed over its runs: the
// entropy unit's counts and sums, the ReconChroma unit's words by the
// feature bits (0: 22 words summed from 84; 2: two at 137400; 3: 16 bytes
// at 137420), with 0x2C1E the MbInput and entropy units' results and the
// entropy unit's own last macroblock record, the average variance.
TEST_F(AvcRestart, TheRunsStatisticsReachTheFramesCodedDataHeader) {
  host::encoder::Record rec = InitRecord(2, kW, kTallH);
  Put32(rec.bytes.data(), kAvcFeatureBits, 0xD);
  Put8(rec.bytes.data(), 0x2C1E, 1);
  constexpr uint32_t kRecords0 = kShared + 0x200000, kRecords1 = kShared + 0x210000;
  Put32(rec.bytes.data(), 0x2AB4, kRecords0);
  Put32(rec.bytes.data(), 0x2AB8, kRecords1);
  AvcCore c;
  ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  host::encoder::Record r = Frame(0, kFrameIdr, kTallChroma, 6);
  ClearOutput();
  Put32(memory.At(kCodedHeader + 180, 4), 0, 0x5A5A);  // written whatever the host left
  for (uint32_t run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), run, &memory), kOk);
    const uint32_t v = run + 1;  // the second run's words twice the first's
    for (uint32_t off = 80; off <= 128; off += 4) block.Poke<uint32_t>(0x12C4000 + off, v * off);
    for (uint32_t off = 28; off <= 147; off += 4) block.Poke<uint32_t>(0x12A1000 + off, v * (1000 + off));
    block.Poke<uint32_t>(0x12C4000 + 76, v * 500);
    block.Poke<uint32_t>(0x12C4000 + 1256, v * 7);
    block.Poke<uint32_t>(0x12C4000 + 1260, v * 8);
    block.Poke<uint32_t>(0x1164000 + 616, v * 5);
    block.Poke<uint32_t>(0x1164000 + 620, v * 6);
    block.Poke<uint32_t>(0x1164000 + 272, v * 96);  // the variance sum
    for (uint32_t k = 0; k < 4; ++k) block.Poke<uint32_t>(0x12C50D8 + 4 * k, 0xA0 + k);
    block.Poke<uint32_t>(0x1120028, (run ? 11u : 7u) << 16);
    EXPECT_EQ(c.PipeDone(kWindow, run, &memory), run == 1);
    c.TranscodeStart(kWindow, run);
    const std::vector<uint32_t> p = Positions(block.Peek<uint32_t>(kRegOutputAddress));
    c.TranscodeDone(kWindow, run, p.data(), uint32_t(p.size()), false, &memory);
  }
  // Summed: three times the first run's.
  const struct {
    uint32_t header, unit;
  } sums[] = {{0, 92}, {4, 96}, {12, 128}, {20, 84}, {24, 80}, {28, 88}, {32, 124}, {36, 120}, {56, 104}, {60, 100}};
  for (const auto& w : sums) EXPECT_EQ(Coded(w.header), 3 * w.unit) << w.header;
  EXPECT_EQ(Coded(52), 3u * 500);
  for (uint32_t k = 0; k < 22; ++k) EXPECT_EQ(Coded(84 + 4 * k), 3 * (1000 + 28 + 4 * k)) << k;
  // The last run's.
  EXPECT_EQ(Coded(137400), 2u * 1124);
  EXPECT_EQ(Coded(137404), 2u * 1128);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Coded(137420 + 4 * k), 2 * (1132 + 4 * k)) << k;
  EXPECT_EQ(Coded(137436), 10u);
  EXPECT_EQ(Coded(137440), 12u);
  EXPECT_EQ(Coded(137444), 14u);
  EXPECT_EQ(Coded(137448), 16u);
  // The variance: 288 over 48 macroblocks; no least or greatest measured.
  EXPECT_EQ(Coded(172), 6u);
  EXPECT_EQ(Coded(176), 0xFFFFFFFFu);
  EXPECT_EQ(Coded(180), 0u);
  EXPECT_EQ(Coded(64), c.Params().headerBits);
  // The first frame (an even count) wrote its records into the second buffer.
  for (uint32_t k = 0; k < 4; ++k)
    EXPECT_EQ(Get32(memory.At(kRecords1 + 16 * 48 - 16 + 4 * k, 4), 0), 0xA0 + k) << k;
  EXPECT_EQ(Get32(memory.At(kRecords0 + 16 * 48 - 16, 4), 0), 0u);
}

// The neighbour-pixel ring holds W x 1,024 bytes, at least 16,384: 16
// macroblocks wide fill the minimum exactly, 17 take 17,408.
TEST_F(AvcFrame, TheNeighbourPixelRingGrowsPastItsMinimumWithTheWidth) {
  for (const auto& [mbs, ring] : {std::pair{4u, 16384u}, std::pair{16u, 16384u}, std::pair{17u, 17408u}}) {
    SCOPED_TRACE(mbs);
    const uint32_t width = 16 * mbs;
    host::encoder::MainProfileRecords(width, kH, &sps, &pps);
    host::encoder::Record rec = InitRecord(2, width, kH);
    AvcCore c;
    ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::AvcFrameBuffers b;
    b.luma = kSource;
    b.lumaStride = b.chromaStride = width;
    b.chroma = kSource + width * kH;
    b.output = kOutput;
    b.outputSize = 0x10000;
    host::encoder::Record r = host::encoder::Encode(7, kCodecH264, 100, 0, kFrameIdr, kCodedHeader, b);
    ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
    EXPECT_EQ(block.Peek<uint32_t>(0x1120AD0), ring);
    EXPECT_EQ(block.Peek<uint32_t>(0x1130650), ring);
  }
  host::encoder::MainProfileRecords(kW, kH, &sps, &pps);
}

// A run resumed above row 4 (the pipe stopped at row 1) reads the
// neighbour rings' last group of rows, the pixel ring's 17,408 bytes of a
// picture 17 macroblocks wide less one group's 4,352: 13,056, a place in
// the ring rather than one before its start or a wrapped count; it
// writes from the ring's start.
TEST_F(AvcFrame, ARunResumedAboveRowFourReadsTheRingsLastGroup) {
  constexpr uint32_t kWidth = 16 * 17;
  host::encoder::MainProfileRecords(kWidth, kH, &sps, &pps);
  host::encoder::Record rec = InitRecord(2, kWidth, kH);
  AvcCore c;
  ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  host::encoder::AvcFrameBuffers b;
  b.luma = kSource;
  b.lumaStride = b.chromaStride = kWidth;
  b.chroma = kSource + kWidth * kH;
  b.output = kOutput;
  b.outputSize = 0x10000;
  host::encoder::Record r = host::encoder::Encode(7, kCodecH264, 100, 0, kFrameIdr, kCodedHeader, b);
  ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
  block.Poke<uint32_t>(0x1120028, 1u << 16);
  ASSERT_FALSE(c.PipeDone(kWindow, 0, &memory));
  ASSERT_EQ(c.EncodeStartRow(), 2u);
  ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 1, &memory), kOk);
  ExpectRegisters({{0x1120A94, 17 * 64},
                   {0x1120AD4, 17 * 256},
                   {0x1120A98, 0},
                   {0x1120AD8, 17408 - 17 * 256},
                   {0x1130618, 0},
                   {0x1130658, 0}});
  host::encoder::MainProfileRecords(kW, kH, &sps, &pps);
}

// The low-resolution unit's word at every pipe run: bit 2, and without
// the stage bit 1 too, the unit then programmed and started with the pipe
// (its input and output channels on); in the large-picture mode bit 1
// cleared, the unit not started, its input idle and its output channel
// with the DMA class alone, the filter left off while its reference words
// and the destination's lines are still given.
TEST_F(AvcFrame, TheLowResolutionWordFollowsTheStageAndTheLargePictureMode) {
  const struct {
    const char* what;
    uint8_t stage;
    uint32_t width, before, after;
    uint32_t input, output, goes;  // the unit's input and output channels, its starts
  } cases[] = {{"the stage", 1, kW, 0x1F1, 0x1F5, 0x5A5A5A5A, 0x5A5A5A5A, 0},
               {"no stage", 0, kW, 0x1F1, 0x1F7, 0x80000001, 0x80A50001, 1},
               {"large picture", 0, 4097, 0x1F3, 0x1F5, 0x80000000, 0xA50000, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    host::encoder::MainProfileRecords(64, 48, &sps, &pps);
    host::encoder::Record rec = InitRecord(2, k.width, kH);
    Put32(rec.bytes.data(), kInitIdrPeriod, 1);
    Put8(rec.bytes.data(), kInitLowResMeEnable, k.stage);
    AvcCore c;
    c.SetLog(CaptureLog);
    c.SetDmaClass(0x1A5);
    ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    const bool large = k.width > 4096;
    ASSERT_EQ(c.Params().largePictureMode, large);
    host::encoder::AvcFrameBuffers b;
    b.luma = kSource;
    b.lumaStride = b.chromaStride = (k.width + 15) & ~15u;
    b.chroma = kSource + b.lumaStride * kH;
    b.output = kShared + 0x200000;
    b.outputSize = 0x10000;
    host::encoder::Record r = host::encoder::Encode(7, kCodecH264, 100, 0, kFrameIdr, kCodedHeader, b);
    block.Poke<uint32_t>(0x1110138, k.before);
    for (uint32_t reg : {0x1120100u, 0x1130000u, 0x12BA098u}) block.Poke<uint32_t>(reg, 0x5A5A5A5A);
    gLog.clear();
    const uint32_t goes = block.LrmeGoes();
    ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
    EXPECT_EQ(block.Peek<uint32_t>(0x1110138), k.after);
    EXPECT_EQ(block.Peek<uint32_t>(0x1120100), k.input);
    EXPECT_EQ(block.Peek<uint32_t>(0x1130000), k.output);
    EXPECT_EQ(block.LrmeGoes() - goes, k.goes);
    EXPECT_EQ(block.Peek<uint32_t>(0x12BA090), large ? 0u : 1u);
    EXPECT_EQ(block.Peek<uint32_t>(0x12BA098), 15u);
    // No reconstruction in the large-picture mode: its channel as the reset left it.
    EXPECT_EQ(block.Peek<uint32_t>(0x1130240), large ? 0u : 0x80000001u);
    EXPECT_NE(gLog.find("AVC COMMON:: encoder_addr_dst_luma_msb= "), std::string::npos);
    EXPECT_NE(gLog.find("AVC PIPE:: DeblockControl.all "), std::string::npos);
    // A refused frame (its output outside the shared memory) starts the
    // unit as often.
    b.output = 0x100;
    host::encoder::Record refused = host::encoder::Encode(7, kCodecH264, 101, 1, kFrameIdr, kCodedHeader, b);
    const uint32_t before = block.LrmeGoes();
    EXPECT_EQ(c.PipeStart(kWindow, refused.bytes.data(), 0, &memory), kBadParameter);
    EXPECT_EQ(block.LrmeGoes() - before, k.goes);
  }
  host::encoder::MainProfileRecords(kW, kH, &sps, &pps);
}

// Without the stage the pipe runs the low-resolution unit itself, in its
// own context and over its own band: a 20-row picture asked in bands of 13
// rows takes 16 (20 - 13 is not below 6), and so does the unit, whose band
// is taken from the same height (taken again from the pipe's 16 it would
// be all 20 rows). A refused frame starts the unit too, over the picture's
// rows alone with no source, so that the frame's low-resolution stage ends.
TEST_F(AvcFrame, WithoutTheStageThePipeRunsTheLowResolutionUnitOverItsOwnBand) {
  constexpr uint32_t kTall = 320;
  auto Reg = [this](uint64_t offset) { return block.Peek<uint32_t>(offset); };
  host::encoder::MainProfileRecords(kW, kTall, &sps, &pps);
  host::encoder::Record rec = InitRecord(2, kW, kTall);
  Put8(rec.bytes.data(), kInitLowResMeEnable, 0);
  AvcCore c;
  ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
  host::encoder::AvcFrameBuffers b;
  b.contextHeight = 13;
  b.luma = kSource;
  b.lumaStride = b.chromaStride = kW;
  b.chroma = kSource + kW * kTall;
  b.output = kShared + 0x200000;
  b.outputSize = 0x10000;
  host::encoder::Record r = host::encoder::Encode(7, kCodecH264, 100, 0, kFrameIdr, kCodedHeader, b);
  uint32_t goes = block.LrmeGoes();
  ASSERT_EQ(c.PipeStart(kWindow, r.bytes.data(), 1, &memory), kOk);
  EXPECT_EQ(block.LrmeGoes() - goes, 1u);
  EXPECT_EQ(Reg(0x111011C), 1u | 1u << 1);  // the pipe's context 1
  EXPECT_EQ(Reg(0x1110118), 16u);
  EXPECT_EQ(c.ContextHeight(), 16u);
  EXPECT_EQ(Reg(0x1150104), 0u);
  EXPECT_EQ(Reg(0x1150108), 16u);
  EXPECT_EQ(Reg(0x1120110), kSource);
  EXPECT_EQ(Reg(0x1120128) >> 16, 15u);  // the unit's last row of the band
  EXPECT_FALSE(c.ProcessLRMEDone(kWindow));
  // Refused (its output outside the shared memory): the picture's rows.
  b.output = 0x100;
  host::encoder::Record refused = host::encoder::Encode(7, kCodecH264, 101, 1, kFrameIdr, kCodedHeader, b);
  goes = block.LrmeGoes();
  EXPECT_EQ(c.PipeStart(kWindow, refused.bytes.data(), 0, &memory), kBadParameter);
  EXPECT_EQ(block.LrmeGoes() - goes, 1u);
  EXPECT_EQ(Reg(0x111011C), 1u);
  EXPECT_EQ(Reg(0x1150104), 0u);
  EXPECT_EQ(Reg(0x1150108), 0u);
  EXPECT_EQ(Reg(0x1120114), 0u);
  EXPECT_EQ(Reg(0x1110008), kW / 16 | (kTall / 16) << 16);
  EXPECT_EQ(Reg(0x1120128) >> 16, 19u);
  EXPECT_TRUE(c.ProcessLRMEDone(kWindow));
  host::encoder::MainProfileRecords(kW, kH, &sps, &pps);
}

// Each flag of the micro-controllers' two feature words, alone on the
// initialisation (or the picture) the host gives, takes its own bit: the
// words of a P frame's run in the MbInput block.
TEST_F(AvcFrame, EachFeatureFlagTakesItsBitInTheMicroControllersWords) {
  struct Case {
    const char* what;
    void (*set)(uint8_t* init, uint8_t* picture);
    uint32_t features, second;
  } cases[] = {
      {"0x2C1A", [](uint8_t* r, uint8_t*) { Put8(r, 0x2C1A, 1); }, 1u << 0, 0},
      {"the mode restriction", [](uint8_t* r, uint8_t*) { Put32(r, kAvcModeRestriction, 2); }, 1u << 1, 0},
      {"feature bit 27", [](uint8_t* r, uint8_t*) { Put32(r, kAvcFeatureBits, 1u << 27); }, 1u << 2, 0},
      {"feature bit 0, a P slice", [](uint8_t* r, uint8_t*) { Put32(r, kAvcFeatureBits, 1); }, 1u << 4, 0},
      {"feature bit 1", [](uint8_t* r, uint8_t*) { Put32(r, kAvcFeatureBits, 2); }, 1u << 6, 0},
      {"feature bit 2", [](uint8_t* r, uint8_t*) { Put32(r, kAvcFeatureBits, 4); }, 1u << 7, 0},
      {"0x2B1E", [](uint8_t* r, uint8_t*) { Put8(r, 0x2B1E, 1); }, 1u << 8, 0},
      {"0x2B1B", [](uint8_t* r, uint8_t*) { Put8(r, 0x2B1B, 1); }, 1u << 9, 0},
      {"feature bit 3", [](uint8_t* r, uint8_t*) { Put32(r, kAvcFeatureBits, 8); }, 1u << 10, 0},
      {"0x2C1F", [](uint8_t* r, uint8_t*) { Put8(r, 0x2C1F, 1); }, 1u << 12, 0},
      {"0x2B1D", [](uint8_t* r, uint8_t*) { Put8(r, 0x2B1D, 1); }, 1u << 18, 0},
      {"a monochrome CABAC stream",
       [](uint8_t* r, uint8_t*) {
         Put32(r, kAvcSequenceRecord + offsetof(davev_syntax::H264SequenceHeaderParams, profile_idc), 100);
         Put32(r, kAvcSequenceRecord + offsetof(davev_syntax::H264SequenceHeaderParams, chroma_format_idc), 0);
         Put32(r, kAvcPictureRecord + offsetof(davev_syntax::H264PictureHeaderParams, entropy_coding_mode_flag), 1);
       },
       1u << 20, 0},
      {"0x2C18", [](uint8_t* r, uint8_t*) { Put8(r, 0x2C18, 1); }, 0, 1u << 0},
      {"0x0024", [](uint8_t* r, uint8_t*) { Put8(r, 0x0024, 1); }, 0, 1u << 2},
      {"picture word 1804", [](uint8_t*, uint8_t* p) { Put32(p, 1804, 1); }, 0, 1u << 4},
      {"0x2C1E", [](uint8_t* r, uint8_t*) { Put8(r, 0x2C1E, 1); }, 0, 1u << 5},
      {"static areas", [](uint8_t* r, uint8_t*) { Put8(r, 0x2C18, 1), Put32(r, kAvcStaticSel, 1); }, 0,
       1u << 0 | 1u << 6},
      {"flat areas",
       [](uint8_t* r, uint8_t*) { Put8(r, 0x2C18, 1), Put8(r, kAvcFlatArea, 1), Put32(r, kInitRateControlMode, 1); }, 0,
       1u << 0 | 1u << 7},
      {"flat areas and extreme luma",
       [](uint8_t* r, uint8_t*) {
         Put8(r, 0x2C18, 1), Put8(r, kAvcFlatArea, 1), Put32(r, kInitRateControlMode, 1), Put8(r, kAvcPerceptual, 1);
       },
       0, 1u << 0 | 1u << 7 | 1u << 8},
      {"0x2C1B", [](uint8_t* r, uint8_t*) { Put8(r, 0x2C1B, 1); }, 0, 1u << 9},
  };
  auto words = [&](void (*set)(uint8_t*, uint8_t*), uint32_t* features, uint32_t* second) {
    host::encoder::Record rec = InitRecord(2, kW, kH, 27648);
    host::encoder::Record idr = Frame(0, kFrameIdr), p = Frame(1, kFrameP);
    if (set) set(rec.bytes.data(), p.bytes.data() + kAvcPicMgmt);
    AvcCore c;
    ASSERT_EQ(c.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    ASSERT_EQ(c.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    c.PipeDone(kWindow, 0, &memory);
    ASSERT_EQ(c.PipeStart(kWindow, p.bytes.data(), 1, &memory), kOk);
    *features = Get32(c.Block(AvcCore::kMbInput), 0);
    *second = Get32(c.Block(AvcCore::kMbInput), 4);
  };
  uint32_t baseFeatures = 0, baseSecond = 0;
  words(nullptr, &baseFeatures, &baseSecond);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(baseFeatures & k.features, 0u);
    EXPECT_EQ(baseSecond & k.second, 0u);
    uint32_t features = 0, second = 0;
    words(k.set, &features, &second);
    EXPECT_EQ(features, baseFeatures | k.features);
    EXPECT_EQ(second, baseSecond | k.second);
  }
}

// PPS.all of a frame takes the chroma offsets of the picture record's
// entry k, k the slice's PPS id's first place in the initialisation's list
// (0x2BB8 + 4k); an id the list does not hold takes entry 0.
TEST_F(AvcFrame, ThePictureWordTakesTheChromaOffsetsOfTheSlicesPpsEntry) {
  pps.chroma_qp_index_offset = -3;  // 0x1D: every bit of the field replaced by entry 2's
  pps.second_chroma_qp_index_offset = 4;
  auto* entries = reinterpret_cast<uint8_t*>(&pps);
  const uint32_t first = offsetof(davev_syntax::H264PictureHeaderParams, chroma_qp_index_offset);
  const uint32_t second = offsetof(davev_syntax::H264PictureHeaderParams, second_chroma_qp_index_offset);
  Put32(entries, first + 4 * 2, 2);  // entry 2
  Put32(entries, second + 4 * 2, uint32_t(-9));
  const struct {
    const char* what;
    uint32_t ids[3];
    uint32_t low;  // bits 0-4 and 8-12 of the word
  } cases[] = {
      {"id 0 third in the list", {5, 6, 0}, 2 | 0x17u << 8},
      {"id 0 first", {0, 6, 0}, 0x1D | 4u << 8},
      {"id 0 not in the list", {5, 6, 7}, 0x1D | 4u << 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::encoder::Record rec = InitRecord(2);
    for (uint32_t k = 0; k < 9; ++k) Put32(rec.bytes.data(), 0x2BB8 + 4 * k, k < 3 ? c.ids[k] : 9);
    AvcCore a;
    ASSERT_EQ(a.InitEncodingParameters(rec.bytes.data(), rec.Size(), 7, 0, 1, 0, &memory), kOk);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(a.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    const uint32_t word = block.Peek<uint32_t>(0x120A014);
    EXPECT_EQ(word & 0x1F1F, c.low);
    EXPECT_EQ(word & ~0x1F1Fu, a.Params().ppsAll[0] & ~0x1F1Fu);
  }
  pps.chroma_qp_index_offset = pps.second_chroma_qp_index_offset = 0;
  std::memset(entries + first + 4, 0, 28);
  std::memset(entries + second + 4, 0, 28);
}
