// The per-frame path of the H.264 controller against the encoder block on
// a bus of its own, with a host memory both see.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/encoder_block.h"
#include "host/encoder/commands.h"
#include "soc/access.h"
#include "soc/bus.h"
#include "videoencoder/avc_init.h"

using namespace davev;
using namespace davev_h264;

namespace {

constexpr uint64_t kWindow = 0x240000000;
constexpr uint32_t kShared = 0x2000000, kSharedSize = 0x400000;
constexpr uint32_t kW = 64, kH = 48;
constexpr uint32_t kSource = kShared, kChroma = kShared + kW * kH, kOutput = kShared + 0x10000;
constexpr uint32_t kHeaderBuffer = kShared + 0x30000, kCodedHeader = kShared + 0x40000;

struct Memory : HostMemoryPort {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSharedSize, 0);
  uint32_t writes = 0;
  uint8_t* At(uint64_t address, uint64_t size) {
    return address >= kShared && address - kShared + size <= bytes.size() ? &bytes[address - kShared] : nullptr;
  }
  bool CopyToHost(uint32_t address, const uint8_t* data, uint32_t size) override {
    uint8_t* to = At(address, size);
    if (!to) return false;
    std::memcpy(to, data, size);
    ++writes;
    return true;
  }
  bool Shared(uint32_t address, uint64_t size) override { return At(address, size) != nullptr; }
};

class AvcFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(kWindow, block));
    soc::Bus::Install(&bus);
    block.SetMemory([this](uint64_t a, uint64_t n) { return memory.At(a, n); });
    for (uint32_t i = 0; i < kW * kH * 3 / 2; ++i) memory.bytes[i] = uint8_t(i * 7);
    host::encoder::MainProfileRecords(kW, kH, &sps, &pps);
    host::encoder::InitParams ip;
    ip.width = kW;
    ip.height = kH;
    ip.intraOff = 1;
    ip.sps = &sps;
    ip.pps = &pps;
    ip.headerBuffer = kHeaderBuffer;
    ip.headerBufferSize = 0x1000;
    init = host::encoder::Init(7, kCodecH264, 1, ip);
    for (uint32_t k = 0; k < 16; ++k) Put32(init.bytes.data(), kAvcReconSet0 + 8 * k, kShared + 0x100000 + 0x8000 * k);
    ASSERT_EQ(core.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 1, 0, &memory), kOk);
  }
  void TearDown() override { soc::Bus::Install(nullptr); }

  host::encoder::Record Frame(uint32_t number, uint32_t type) {
    host::encoder::AvcFrameBuffers b;
    b.luma = kSource;
    b.lumaStride = kW;
    b.chroma = kChroma;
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
      {"B frame", kFrameB, [](uint8_t*, uint8_t*) {}},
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
    memory.writes = 0;
    const uint32_t goes = block.PipeGoes();
    host::encoder::Record r = Frame(0, c.type);
    c.spoil(r.bytes.data() + kAvcPicMgmt, r.bytes.data());
    uint32_t pipe = 0;
    EXPECT_EQ(Run(r, &pipe), kBadParameter) << c.what;
    EXPECT_EQ(pipe, kBadParameter) << c.what;
    EXPECT_EQ(block.PipeGoes(), goes + 1) << c.what;  // the stages still run
    EXPECT_EQ(block.Peek<uint32_t>(kRegTranscodeBytes), 0u) << c.what;
    EXPECT_EQ(memory.writes, 0u) << c.what;
  }
  // Context 2 is refused outright.
  host::encoder::Record r = Frame(0, kFrameIdr);
  EXPECT_EQ(core.PipeStart(kWindow, r.bytes.data(), 2, &memory), kBadParameter);
  EXPECT_EQ(core.TranscodeStart(kWindow, 2), kBadParameter);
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
  for (const Case& c : cases) {
    EXPECT_EQ(core.TranscodeDone(kWindow, 0, c.positions.data(), uint32_t(c.positions.size()), false, &memory), c.status)
        << c.what;
    EXPECT_EQ(Coded(184), c.firstSize) << c.what;
  }
  // The error interrupt seen, or the error code the block left.
  EXPECT_EQ(core.TranscodeDone(kWindow, 0, nullptr, 0, true, &memory), kTranscoderError);
  block.Poke<uint32_t>(kRegTranscodeErrorCode, 1);
  EXPECT_EQ(core.TranscodeDone(kWindow, 0, nullptr, 0, false, &memory), kTranscoderError);
}

TEST_F(AvcFrame, AnOutputBufferTooSmallIsAnOverflowWithItsRecords) {
  host::encoder::Record idr = Frame(0, kFrameIdr);
  Put32(idr.bytes.data() + kAvcPicMgmt, kPmOutputSize, 1000);
  EXPECT_EQ(Run(idr), kOverflow);
  EXPECT_GT(Coded(184), 1000u);
  // Nothing written past the buffer.
  EXPECT_EQ(memory.At(kOutput + 1000, 1)[0], 0);
}

TEST_F(AvcFrame, WithoutTheMicroControllersTheTranscoderFails) {
  AvcCore off;
  ASSERT_EQ(off.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, 0, 0, &memory), kOk);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(off.PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
  off.TranscodeStart(kWindow, 0);
  EXPECT_EQ(block.Peek<uint32_t>(kRegTranscodeBytes), 0u);
}
