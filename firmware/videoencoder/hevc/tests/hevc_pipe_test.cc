// The HEVC controller's frame path against the encoder block on a bus of
// its own, with a host memory both see: pipe start, the two transcode
// engines, stitching, slice-segment headers with entry points and the
// slice records; the joined stream decodes in both decoders to the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "capture.h"
#include "encoder/encoder_block.h"
#include "host/encoder/commands.h"
#include "hevc_stream.h"
#include "host/encoder/ffmpeg.h"
#include "host_buffer.h"
#include "rc_test_params.h"
#include "soc/access.h"
#include "soc/bus.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/hevc_rps.h"

using namespace davev;
using namespace host::encoder::ffmpeg;

namespace {

constexpr uint64_t kWindow = 0x240000000;
constexpr uint32_t kShared = 0x2000000, kSharedSize = 0x800000;
constexpr uint32_t kW = 128, kH = 96;
constexpr uint32_t kSource = kShared;
constexpr uint32_t kHeaderBuffer = kShared + 0x30000, kCodedHeader = kShared + 0x40000;
constexpr uint32_t kOutput = kShared + 0x80000, kOutputSize = 0x40000;
constexpr uint32_t kTemporary0 = kShared + 0xC0000, kTemporary1 = kShared + 0x100000;
constexpr uint32_t kSliceHeaders = kShared + 0x140000, kSliceHeaderSize = 1024;
constexpr uint32_t kEntropy = kShared + 0x160000, kEntropySize = 0x1000;
constexpr uint32_t kRecon = kShared + 0x200000, kReconSlot = 0x80000;

struct Memory : davev_common_test::HostBuffer {
  Memory() : HostBuffer(kShared, kSharedSize) {}
};

// A picture: testsrc frames when ffmpeg is there, else a pattern of its own.
std::vector<Picture> Sources(uint32_t n, const std::string& name, uint32_t h = kH, uint32_t w = kW) {
  std::vector<Picture> src;
  if (HaveFfmpeg()) src = TestSource("testsrc", w, h, n, Scratch(name));
  if (src.size() == n) return src;
  src.assign(n, Picture{w, h, Bytes(w * h * 3 / 2)});
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < src[i].yuv.size(); ++k) src[i].yuv[k] = uint8_t(k * 7 + (k % 1000 < 200 ? i : 0));
  return src;
}

class HevcPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(kWindow, block));
    soc::Bus::Install(&bus);
    block.SetMemory([this](uint64_t a, uint64_t n) { return memory.At(a, n); });
    Start();
  }
  // A new stream: the initialisation again, the header buffer first.
  void Start() {
    host::encoder::HevcContractRecords(w, h, vps.get(), sps.get(), pps.get(), rps.get());
    host::encoder::HevcFirmwareSets(rps.get());
    if (sets) sets(rps.get());
    if (ppsPatch) ppsPatch(pps.get());
    if (spsPatch) spsPatch(sps.get());
    host::encoder::InitParams ip;
    ip.width = w;
    ip.height = h;
    ip.rateControlMode = rateControl;
    ip.fixedQp[0] = 30, ip.fixedQp[1] = 32, ip.fixedQp[2] = 34;
    ip.hevcVps = vps.get();
    ip.hevcSps = sps.get();
    ip.hevcPps = pps.get();
    ip.hevcRps = rps.get();
    ip.maxNumRefFrames = 2;
    ip.headerBuffer = kHeaderBuffer;
    ip.headerBufferSize = 0x1000;
    ip.reconBuffers = kRecon;
    ip.reconStep = kReconSlot;
    ip.entropyBuffers = kEntropy;
    ip.entropySize = kEntropySize;
    ip.lowResMeEnable = lowResMeEnable;
    init = host::encoder::Init(9, kCodecHevc, 1, ip);
    uint8_t* r = init.bytes.data();
    Put16(r, kAvcSearchRange, uint16_t(searchRange));
    Put8(r, kAvcQpModulation, qpModulation);
    Put32(r, kAvcStaticSel, staticSel);
    Put8(r, kAvcFlatArea, flatArea);
    Put32(r, kHevcInputBitDepth, inputBitDepth);
    Put8(r, kHevcContextSwitch, contextSwitch);
    Put32(r, kHevcBFrames, bFrames);
    if (initPatch) initPatch(r);
    Put32(r, kHevcMeLowResLambda, meLowResLambda);
    Put32(r, kHevcMeFullPelLambda, meFullPelLambda);
    Put32(r, kHevcMeSubPelLambda, meSubPelLambda);
    core = std::make_unique<davev_hevc::HevcCore>();
    ASSERT_EQ(core->InitEncodingParameters(r, init.Size(), 9, 0, 1, 0, &memory), kOk);
    const uint8_t* hb = memory.At(kHeaderBuffer, core->Params().headerBits / 8);
    stream.assign(hb, hb + core->Params().headerBits / 8);
  }
  void TearDown() override { soc::Bus::Install(nullptr); }

  void PutSource(const Picture& p) {
    uint8_t* y = memory.At(kSource, w * h * 3 / 2);
    std::memcpy(y, p.Y(), w * h);
    for (uint32_t r = 0; r < h / 2; ++r)
      for (uint32_t x = 0; x < w / 2; ++x) {
        y[w * h + r * w + 2 * x] = p.U()[r * (w / 2) + x];
        y[w * h + r * w + 2 * x + 1] = p.V()[r * (w / 2) + x];
      }
  }
  host::encoder::HevcFrameBuffers Buffers() const {
    host::encoder::HevcFrameBuffers b;
    b.luma = kSource;
    b.lumaStride = w;
    b.chroma = kSource + w * h;
    b.chromaStride = w;
    b.output = kOutput;
    b.outputSize = outputSize;
    b.temporary[0] = kTemporary0;
    b.temporary[1] = kTemporary1;
    b.temporarySize = kOutputSize / 2;
    b.headerBuffers = kSliceHeaders;
    b.headerBufferSize = kSliceHeaderSize;
    b.sliceOfRow = slices;
    b.rowsPerSegment = rowsPerSegment;
    b.ctusPerSlice = ctusPerSlice;
    b.contextHeight = contextHeight;
    return b;
  }
  host::encoder::Record Frame(uint32_t number, uint32_t type) {
    return host::encoder::Encode(9, kCodecHevc, 100 + number, number, type, kCodedHeader, Buffers());
  }
  // The row sizes in picture order, as the flow controller merges them.
  std::vector<uint32_t> Sizes() const {
    const auto a = block.HevcRowSizes(0), b = block.HevcRowSizes(1);
    std::vector<uint32_t> out;
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
      if (i < a.size()) out.push_back(a[i]);
      if (i < b.size()) out.push_back(b[i]);
    }
    return out;
  }
  // One frame through the stages; the status of its transcode.
  uint32_t Run(host::encoder::Record& r, uint32_t* pipeStatus = nullptr, const std::vector<uint32_t>* sizes = nullptr) {
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    const uint32_t s = core->PipeStart(kWindow, r.bytes.data(), context, &memory);
    if (pipeStatus) *pipeStatus = s;
    if (afterPipe) afterPipe();
    pipeDone = core->PipeDone(kWindow, context, &memory);
    core->TranscodeStart(kWindow, context);
    const std::vector<uint32_t> own = Sizes();
    const std::vector<uint32_t>& z = sizes ? *sizes : own;
    return core->TranscodeDone(kWindow, context, z.data(), uint32_t(z.size()), false, &memory);
  }
  // Both decoders give the expected pictures from the stream, without a message.
  void ExpectBothDecodersGive(const std::vector<Bytes>& expected) {
    // Cases run side by side, in processes of their own and in other build
    // trees: every case decodes into files of its own name in its process's
    // own folder.
    const std::string scratch = Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string log265, logFf;
    const auto ff = DecodeHevcStrict(stream, w, h, scratch + "_ff", &logFf);
    const auto de = Dec265Decode(stream, w, h, scratch + "_de", &log265);
    EXPECT_EQ(logFf, "");
    EXPECT_EQ(log265, "");
    ASSERT_EQ(ff.size(), expected.size());
    ASSERT_EQ(de.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(ff[i].yuv == expected[i]) << "ffmpeg picture " << i;
      EXPECT_TRUE(de[i].yuv == expected[i]) << "dec265 picture " << i;
    }
  }
  // A frame in as many pipe and transcode runs as it takes, the contexts
  // alternating as the flow controller's do; the runs and the last status.
  uint32_t RunInParts(host::encoder::Record& r, uint32_t* runs) {
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    uint32_t status = kOk;
    *runs = 0;
    for (uint32_t ctx = 0; *runs < 8; ctx ^= 1) {
      ++*runs;
      core->PipeStart(kWindow, r.bytes.data(), ctx, &memory);
      core->PipeDone(kWindow, ctx, &memory);
      status = Transcode(ctx);
      if (status != kOk || core->TranscodeFrameDone(ctx)) break;
    }
    return status;
  }
  // The transcode of the run in context `ctx`; its status.
  uint32_t Transcode(uint32_t ctx) {
    core->TranscodeStart(kWindow, ctx);
    const std::vector<uint32_t> z = Sizes();
    return core->TranscodeDone(kWindow, ctx, z.data(), uint32_t(z.size()), false, &memory);
  }
  // A client with a look-ahead pass, counting the pipe's bits (`cavlc`) or
  // the transcoder's.
  void StartLookAhead(uint8_t cavlc) {
    initPatch = [cavlc](uint8_t* r) {
      Put32(r, kAvcLookAheadDepth, 1);
      Put8(r, kInitUseCavlcBits, cavlc);
    };
    Start();
    initPatch = nullptr;
  }
  // Rate control's lines from now on.
  void CollectRcLines(std::vector<std::string>* lines) {
    core->RateControl().SetLogSink(davev_rc::RcLogSink{
        [](void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); }, nullptr,
        lines, false});
  }
  // Frame n (an IDR, then P frames) of a pass: picture word 1808 is 1 for
  // the look-ahead pass, 2 for the main pass after it.
  host::encoder::Record PassFrame(uint32_t n, uint32_t pass) {
    host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP);
    Put32(r.bytes.data() + kHevcPicMgmt, 1808, pass);
    return r;
  }
  Bytes Coded() {
    return host::encoder::CodedSlices([this](uint64_t a, uint32_t n) -> const uint8_t* { return memory.At(a, n); },
                                      kCodedHeader, kOutput, true);
  }
  uint32_t Word(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, memory.At(address, 4), 4);
    return v;
  }

  encoder::EncoderBlock block;
  soc::Bus bus;
  Memory memory;
  std::unique_ptr<davev_syntax::HEVC_VIDEO_HEADER_PARAMS> vps = std::make_unique<davev_syntax::HEVC_VIDEO_HEADER_PARAMS>();
  std::unique_ptr<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS> sps =
      std::make_unique<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS>();
  std::unique_ptr<davev_syntax::HEVC_PICTURE_HEADER_PARAMS> pps =
      std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>();
  std::unique_ptr<davev_syntax::HEVC_RPS_PARAMS> rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
  host::encoder::Record init;
  std::unique_ptr<davev_hevc::HevcCore> core;
  std::vector<uint8_t> slices;  // slice number per CTU row, empty: one slice
  bool pipeDone = false;
  uint32_t context = 0;         // the pipe context Run codes in
  uint32_t w = kW, h = kH;      // picture width and height
  uint32_t contextHeight = 0;   // 16-row units per pipe run, 0: the picture
  uint8_t contextSwitch = 0;    // frames split over both contexts in the initialisation's bands
  uint32_t bFrames = 0;         // B frames between two anchors
  uint8_t lowResMeEnable = 1;
  uint32_t meLowResLambda = 0;  // `ME_LowResLambda`, 1/1024
  uint32_t meFullPelLambda = 0, meSubPelLambda = 0;
  uint32_t outputSize = kOutputSize;
  uint32_t rateControl = 2;
  uint8_t qpModulation = 0;
  uint32_t staticSel = 0;            // static-area low-QP selection
  uint8_t flatArea = 0;              // flat-area low QP
  uint32_t inputBitDepth = 8;        // the source's bit depth
  std::function<void()> afterPipe;  // between the pipe's run and its completion
  std::function<void(davev_syntax::HEVC_RPS_PARAMS*)> sets;  // the SPS's sets, when the test's own
  std::function<void(davev_syntax::HEVC_PICTURE_HEADER_PARAMS*)> ppsPatch;
  std::function<void(davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS*)> spsPatch;
  std::function<void(uint8_t*)> initPatch;  // the initialisation record's own fields
  uint32_t searchRange = 0;
  uint32_t rowsPerSegment = 0;
  uint32_t ctusPerSlice = 0;  // fixed-size slices (0: the slice map)
  Bytes stream;
};


}  // namespace

TEST_F(HevcPipe, AnIdrAndPFramesCodeIntoRecordsAndHeaderBuffers) {
  const auto src = Sources(2, "hevc_pipe_records");
  PutSource(src[0]);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(idr), kOk);
  EXPECT_EQ(block.HevcPipeGoes(), 1u);
  EXPECT_EQ(block.HevcTranscodeGoes(), 1u);
  EXPECT_FALSE(block.HevcPipeError());
  // Three CTU rows: rows 0 and 2 on engine 0, row 1 on engine 1.
  EXPECT_EQ(block.HevcRowSizes(0).size(), 2u);
  EXPECT_EQ(block.HevcRowSizes(1).size(), 1u);
  // One slice of three rows: one record, two entry points, the header in
  // the first header buffer starting with the IDR's NAL header.
  const auto sizes = Sizes();
  EXPECT_EQ(Word(kCodedHeader + kSliceRecordAt), sizes[0] + sizes[1] + sizes[2]);
  EXPECT_EQ(Word(kCodedHeader + kSliceRecordAt + kSliceRecordSize), 0u);
  EXPECT_EQ(Word(kCodedHeader + kSliceRecordAt + kSliceHeaderAddress), kSliceHeaders);
  EXPECT_EQ(core->SliceRecord(0).num_entry_point_offsets, 2u);
  const uint8_t* h = memory.At(kSliceHeaders, 6);
  EXPECT_EQ(h[4], 0x28);  // IDR_W_RADL
  EXPECT_EQ(Word(kCodedHeader + kCodedFrameType), uint32_t(kFrameIdr));
  // The pipe's completion: the whole frame, its 48 macroblocks intra-coded.
  EXPECT_TRUE(pipeDone);
  EXPECT_EQ(Word(kCodedHeader + 0), 48u);
  EXPECT_EQ(Word(kCodedHeader + 12), 0u);
  EXPECT_EQ(Word(kCodedHeader + 64), core->Params().headerBits);
  // The stitched rows in picture order: row 0 from engine 0, then row 1.
  EXPECT_EQ(std::memcmp(memory.At(kOutput + sizes[0], sizes[1]), memory.At(kTemporary1, sizes[1]), sizes[1]), 0);
  // A P frame of the same picture: every CTU skipped, a short slice.
  host::encoder::Record p = Frame(1, kFrameP);
  ASSERT_EQ(Run(p), kOk);
  EXPECT_LT(Word(kCodedHeader + kSliceRecordAt), 64u);
  EXPECT_EQ(core->SliceRecord(0).slice_type, 0u);
  EXPECT_EQ(Word(kCodedHeader + 0), 0u);
  EXPECT_EQ(Word(kCodedHeader + 12), 48u);  // skipped
  EXPECT_EQ(Word(kCodedHeader + 137456), 1u);  // its POC
}

TEST_F(HevcPipe, StreamsOfOneAndOfTwoSlicesWithADependentSegmentDecodeToTheirSource) {
  REQUIRE_DECODERS();
  const auto src = Sources(6, "hevc_pipe_stream");
  ASSERT_EQ(src.size(), 6u);
  struct Layout {
    const char* what;
    std::vector<uint8_t> slices;
    uint32_t rowsPerSegment;
  };
  const Layout layouts[] = {{"one slice", {}, 0}, {"two slices and a dependent segment", {0, 0, 1}, 1}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    Start();
    slices = l.slices;
    rowsPerSegment = l.rowsPerSegment;
    std::vector<Bytes> expected;
    for (uint32_t i = 0; i < src.size(); ++i) {
      PutSource(src[i]);
      host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : i == 3 ? kFrameI : kFrameP);
      ASSERT_EQ(Run(r), kOk) << "frame " << i;
      const Bytes coded = Coded();
      ASSERT_FALSE(coded.empty());
      stream.insert(stream.end(), coded.begin(), coded.end());
      expected.push_back(src[i].yuv);
    }
    ExpectBothDecodersGive(expected);
  }
}

// Fixed-size slices of C CTUs (the picture four CTUs wide, three rows):
// the engines end a slice inside a row and report each part of the row
// apart, the next slice starts with the rest of the row; each slice's
// entry points are the parts of the rows it covers to their ends,
// offset_len_minus1 their largest size's bit length, its address its
// first CTU. With wavefront rows a slice that starts inside a row must
// end in it: other sizes are refused, as is a split slice in a frame the
// pipe codes in parts.
TEST_F(HevcPipe, FixedSizeSlicesEndingInsideARowDecodeToTheirSource) {
  REQUIRE_DECODERS();
  auto src = Sources(3, "hevc_pipe_fixed");
  ASSERT_EQ(src.size(), 3u);
  // The first P frame changes only CTUs 4 and 10 of the IDR's picture:
  // rows and their parts of other sizes than their neighbours'.
  src[1] = src[0];
  for (uint32_t ctb : {4u, 10u})
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x) {
        uint8_t& v = src[1].yuv[((ctb / 4) * 32 + y) * kW + (ctb % 4) * 32 + x];
        v = uint8_t(v + 1 + x);
      }
  auto bitLength = [](uint32_t v) {
    uint32_t n = 0;
    while (v >> n) ++n;
    return n;
  };
  struct Case {
    const char* what;
    uint32_t ctus;
    uint32_t slices;
    uint32_t parts[2];  // the engines' parts: rows 0 and 2, row 1
  };
  const Case cases[] = {
      {"half rows", 2, 6, {4, 2}},
      {"two rows and a half", 10, 2, {3, 1}},
      {"two rows and three quarters, the last quarter its own", 11, 2, {3, 1}},
      {"whole rows", 4, 3, {2, 1}},
      {"more than the picture", 13, 1, {2, 1}},
  };
  yomble::testing::CaptureLogger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctusPerSlice = c.ctus;
    Start();
    std::vector<Bytes> expected;
    for (uint32_t i = 0; i < src.size(); ++i) {
      SCOPED_TRACE(i);
      PutSource(src[i]);
      host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : kFrameP);
      yomble::testing::Clear();
      ASSERT_EQ(Run(r), kOk);
      EXPECT_EQ(block.Peek<uint32_t>(0x13C4000 + 64), c.ctus);
      const auto e0 = block.HevcRowSizes(0), e1 = block.HevcRowSizes(1);
      ASSERT_EQ(e0.size(), c.parts[0]);
      ASSERT_EQ(e1.size(), c.parts[1]);
      // The parts in picture order: row 0's, row 1's, row 2's.
      const uint32_t perRow = c.parts[0] / 2;
      std::vector<uint32_t> parts(e0.begin(), e0.begin() + perRow);
      parts.insert(parts.end(), e1.begin(), e1.end());
      parts.insert(parts.end(), e0.begin() + perRow, e0.end());
      const std::string log = yomble::testing::Snapshot();
      uint32_t part = 0;
      for (uint32_t k = 0; k < c.slices; ++k) {
        SCOPED_TRACE(k);
        const uint32_t from = c.ctus * k, to = k + 1 == c.slices ? 12 : from + c.ctus;
        uint32_t data = 0, largest = 0, n = 0;
        std::string entries;
        for (uint32_t ctb = from; ctb < to; ctb = (ctb / 4 + 1) * 4, ++part, ++n) {
          data += parts[part];
          if ((ctb / 4 + 1) * 4 <= to) largest = std::max(largest, parts[part]);
          if (ctb / 4 + 1 < (to + 3) / 4) {
            entries += "\t";
            entries += std::to_string(n);
            entries += " : ";
            entries += std::to_string(parts[part]);
            entries += "\n";
          }
        }
        std::string line = "Pos: ";
        line += std::to_string(from);
        line += ", numEntryPointOffsets: ";
        line += std::to_string(n - 1);
        line += " offset_len_minus1 ";
        line += std::to_string(bitLength(largest));
        line += "\n";
        EXPECT_NE(log.find(line + entries + "copy slice header"), std::string::npos) << line << entries;
        const uint32_t record = kCodedHeader + kSliceRecordAt + k * kSliceRecordSize;
        EXPECT_EQ(Word(record + kSliceSize), data);
        EXPECT_EQ(Word(record + kSliceHeaderAddress), kSliceHeaders + k * kSliceHeaderSize);
      }
      EXPECT_EQ(part, parts.size());
      EXPECT_EQ(Word(kCodedHeader + kSliceRecordAt + c.slices * kSliceRecordSize), 0u);
      EXPECT_EQ(core->SliceRecord(context).slice_segment_address, c.ctus * (c.slices - 1));
      EXPECT_EQ(core->SliceRecord(context).dependent_slice_segment_flag, 0u);
      EXPECT_EQ(core->LastSliceNumber(context), c.slices - 1);
      const Bytes coded = Coded();
      ASSERT_FALSE(coded.empty());
      stream.insert(stream.end(), coded.begin(), coded.end());
      expected.push_back(src[i].yuv);
    }
    ExpectBothDecodersGive(expected);
  }
  // Slices that start inside a row and run into the next.
  for (uint32_t ctus : {3u, 5u, 6u, 7u}) {
    SCOPED_TRACE(ctus);
    ctusPerSlice = ctus;
    Start();
    PutSource(src[0]);
    host::encoder::Record r = Frame(0, kFrameIdr);
    uint32_t pipe = 0;
    EXPECT_EQ(Run(r, &pipe), kBadParameter);
    EXPECT_EQ(pipe, kBadParameter);
  }
  // A frame the pipe codes in two runs: half rows are refused, whole rows
  // follow their row map.
  h = 320;
  const auto tall = Sources(1, "hevc_pipe_fixed_parts", h);
  ASSERT_EQ(tall.size(), 1u);
  contextHeight = 8;
  for (uint32_t ctus : {2u, 8u}) {
    SCOPED_TRACE(ctus);
    ctusPerSlice = ctus;
    Start();
    PutSource(tall[0]);
    host::encoder::Record r = Frame(0, kFrameIdr);
    uint32_t runs = 0;
    EXPECT_EQ(RunInParts(r, &runs), ctus == 2 ? kBadParameter : kOk);
    if (ctus == 8) {
      EXPECT_EQ(runs, 2u);
      EXPECT_EQ(block.Peek<uint32_t>(0x13C4000 + 64), 0u);
      EXPECT_EQ(core->SliceRecord(1).slices_map_rows[9], 4u);
    }
  }
  contextHeight = 0;
  ctusPerSlice = 0;
}

// Encode records the host gets wrong: refused with 0xEE0005, the stages
// still run, nothing written; the next frame codes as before.
TEST_F(HevcPipe, MalformedFramesAreRefusedAndNothingIsWritten) {
  const auto src = Sources(1, "hevc_pipe_bad");
  PutSource(src[0]);
  using Patch = void (*)(uint8_t* picture, davev_syntax::HEVC_SLICE_HEADER_PARAMS* slice, uint8_t* record);
  struct Case {
    const char* what;
    Patch patch;
  };
  const Case cases[] = {
      {"frame type 99", [](uint8_t*, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t* r) { Put32(r, kHevcFrameType, 99); }},
      {"source outside the shared memory",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) { Put32(p, kPmSourceLuma, 0x100); }},
      {"chroma past the shared memory's end",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) {
         Put32(p, kPmSourceChroma, kShared + kSharedSize - 100);
       }},
      {"luma stride under the width",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) { Put32(p, kPmSourceLumaStride, kW - 1); }},
      {"a source offset across the luma stride",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) {
         Put32(p, kPmSourceChromaStride, 2 * kW);
         Put16(p, 2098, 1);
       }},
      {"a source offset across the chroma stride",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) {
         Put32(p, kPmSourceLumaStride, 2 * kW);
         Put16(p, 2098, 1);
       }},
      {"a source offset down past the shared memory",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) {
         Put32(p, kPmSourceLumaStride, 4096);
         Put32(p, 2084, kSharedSize / 4096);
       }},
      {"output outside", [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) { Put32(p, kPmOutput, 0x10); }},
      {"output of size 0", [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) { Put32(p, kPmOutputSize, 0); }},
      {"output index 5 without a size",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) {
         Put32(p, kPmOutputSizeGiven, 0);
         Put32(p, kPmOutputIndex, 5);
       }},
      {"temporary buffers under half the output",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) { Put32(p, kPmTemporarySize, 100); }},
      {"temporary buffer outside",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) { Put32(p, kPmTemporary1, 0x7FFF0000); }},
      {"CODED_DATA_HDR outside",
       [](uint8_t*, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t* r) { Put32(r, kHevcCodedHeaderAddress, 0x10); }},
      {"slice map not starting at 0",
       [](uint8_t*, davev_syntax::HEVC_SLICE_HEADER_PARAMS* s, uint8_t*) { s->slices_map_rows[0] = 1; }},
      {"slice map jumping by two",
       [](uint8_t*, davev_syntax::HEVC_SLICE_HEADER_PARAMS* s, uint8_t*) { s->slices_map_rows[1] = 2; }},
      {"fixed-size slices ending inside a row",
       [](uint8_t*, davev_syntax::HEVC_SLICE_HEADER_PARAMS* s, uint8_t*) { s->ctusPerSlice = 5; }},
      {"header buffers of size 0",
       [](uint8_t*, davev_syntax::HEVC_SLICE_HEADER_PARAMS* s, uint8_t*) { s->sliceHeaderBufferSize = 0; }},
      {"header buffer outside",
       [](uint8_t*, davev_syntax::HEVC_SLICE_HEADER_PARAMS* s, uint8_t*) { s->sliceHeaderBuffer[0] = 0x20; }},
      {"a slice naming a PPS the initialisation did not write",
       [](uint8_t*, davev_syntax::HEVC_SLICE_HEADER_PARAMS* s, uint8_t*) { s->slice_pic_parameter_set_id = 7; }},
      {"CTU information past the shared memory's end",
       [](uint8_t* p, davev_syntax::HEVC_SLICE_HEADER_PARAMS*, uint8_t*) {
         Put32(p, kPmCtuInfo, kShared + kSharedSize - 16);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::encoder::Record r = Frame(0, kFrameIdr);
    c.patch(r.bytes.data() + kHevcPicMgmt,
            reinterpret_cast<davev_syntax::HEVC_SLICE_HEADER_PARAMS*>(r.bytes.data() + kOffPayload), r.bytes.data());
    std::memset(memory.At(kOutput, 64), 0xAB, 64);
    const uint32_t copies = memory.copies;
    uint32_t pipe = 0;
    EXPECT_EQ(Run(r, &pipe), kBadParameter);
    EXPECT_EQ(pipe, kBadParameter);
    EXPECT_EQ(memory.copies, copies);  // nothing written to the host
    EXPECT_EQ(memory.At(kOutput, 1)[0], 0xAB);
  }
  EXPECT_EQ(block.HevcPipeGoes(), 0u);
  // The stream goes on: a good IDR codes.
  host::encoder::Record good = Frame(0, kFrameIdr);
  EXPECT_EQ(Run(good), kOk);
}

// What the transcode reports that cannot be, and buffers too small for
// what was coded.
TEST_F(HevcPipe, TranscodeResultsItCannotUseFailTheFrame) {
  const auto src = Sources(1, "hevc_pipe_done");
  PutSource(src[0]);
  {
    host::encoder::Record r = Frame(0, kFrameIdr);
    const std::vector<uint32_t> two = {10, 20};
    EXPECT_EQ(Run(r, nullptr, &two), kTranscoderError);  // two sizes for three rows
  }
  {
    host::encoder::Record r = Frame(0, kFrameIdr);
    std::vector<uint32_t> wrong = {1, 2, 3};
    EXPECT_EQ(Run(r, nullptr, &wrong), kTranscoderError);  // sizes that disagree with the engines' counts
    EXPECT_EQ(Word(kCodedHeader + kSliceRecordAt), 0u);
  }
  {
    // An output buffer whose halves cannot hold the PCM rows.
    auto b = Buffers();
    b.outputSize = 4096;
    host::encoder::Record r = host::encoder::Encode(9, kCodecHevc, 100, 0, kFrameIdr, kCodedHeader, b);
    EXPECT_EQ(Run(r), kOverflow);
    EXPECT_EQ(Word(kCodedHeader + kSliceRecordAt), 0u);
  }
  {
    // Header buffers too small for the header.
    auto b = Buffers();
    b.headerBufferSize = 8;
    host::encoder::Record r = host::encoder::Encode(9, kCodecHevc, 100, 0, kFrameIdr, kCodedHeader, b);
    EXPECT_EQ(Run(r), kOverflow);
  }
}

namespace {

// The PIO DMA engine as the image's interrupt handler sees it: each wait
// runs one queued copy and turns the engine's status into the stitching
// flags (an error injected after `errorAfter` copies, none when negative).
struct DmaSpin : StitchWait {
  encoder::EncoderBlock* block = nullptr;
  _sStitchingFlagsType* flags = nullptr;
  bool runs = true;
  int errorAfter = -1;
  int copies = 0;
  void Spin() override {
    if (runs && block->RunDma(1) == 1 && ++copies == errorAfter) block->InjectDmaError(2);
    const uint32_t s = soc::Read32(kWindow + pio_dma::kIrqStatus);
    if (s & 0x1E) flags->flag[kFlagDmaError] = 1;
    if (s & 1) flags->flag[kFlagDmaDone] = 1;
    soc::Write32(kWindow + pio_dma::kIrqStatus, s);
  }
};

// PIO DMA as the tests run it: the copies go into the test's memory, the
// flags are the ones the interrupt handlers would set, the spin runs them.
struct PioDma {
  _sStitchingFlagsType flags = {};
  DmaSpin spin;
  PioDma(encoder::EncoderBlock& block, Memory& memory) {
    block.SetCopy([&memory](const encoder::DmaCopy& c) {
      uint8_t* to = memory.At(c.destination, c.length);
      const uint8_t* from = memory.At(c.source, c.length);
      if (to && from) std::memmove(to, from, c.length);
    });
    spin.block = &block;
    spin.flags = &flags;
  }
  PioDma(const PioDma&) = delete;
  PioDma& operator=(const PioDma&) = delete;
};

}  // namespace

// The rows stitched by PIO DMA give the output the processor copy gives;
// a DMA error falls back to the processor copy (the frame still ok); a DMA
// that never finishes fails the frame after its bounded wait.
TEST_F(HevcPipe, PioDmaStitchesTheRowsAndFallsBackToTheProcessorAfterAnError) {
  const auto src = Sources(1, "hevc_pipe_pio");
  PutSource(src[0]);
  host::encoder::Record r = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(r), kOk);
  const Bytes byProcessor = Coded();
  ASSERT_FALSE(byProcessor.empty());

  PioDma pio(block, memory);
  _sStitchingFlagsType& flags = pio.flags;
  DmaSpin& spin = pio.spin;
  core->SetPioStitching(&flags, &spin, 1000);
  struct Case {
    const char* what;
    bool runs;
    int errorAfter;
    uint32_t status;
    bool fellBack;
  };
  const Case cases[] = {
      {"PIO DMA", true, -1, kOk, false},
      {"a DMA error after the first row", true, 1, kOk, true},
      {"a DMA that never runs", false, -1, kTranscoderError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    core->SetPioStitching(&flags, &spin, 1000);
    spin.runs = c.runs;
    spin.errorAfter = c.errorAfter;
    spin.copies = 0;
    std::memset(memory.At(kOutput, kOutputSize), 0, kOutputSize);
    host::encoder::Record f = Frame(0, kFrameIdr);
    EXPECT_EQ(Run(f), c.status);
    EXPECT_EQ(core->PioFellBack(), c.fellBack);
    if (c.status == kOk) {
      EXPECT_TRUE(Coded() == byProcessor);
    }
    EXPECT_EQ(block.DmaQueued(), 0u);  // nothing left behind (cancelled)
  }
}

// The stitching task, run when the controller waits for it: the engines'
// rows and sizes are there (their flags set as the interrupt handlers
// would), and it copies them by PIO DMA.
struct SyncStitchingTask : StitchingTaskPort {
  _sStitchingFlagsType* flags = nullptr;
  StitchWait* spin = nullptr;
  uint32_t starts = 0, rows = 0, room = 0;
  uint64_t destination = 0, sources[2] = {};
  std::vector<uint64_t> destinations;
  void Start(uint64_t d, uint64_t s0, uint64_t s1, uint32_t n, uint32_t r) override {
    ++starts;
    destination = d, sources[0] = s0, sources[1] = s1, rows = n, room = r;
    destinations.push_back(d);
  }
  bool Wait() override {
    flags->flag[kFlagEngine1Sizes] = 1;
    flags->flag[kFlagEngine0Sizes] = 1;
    flags->flag[kFlagHevcTranscodeDone] = 1;
    return StitchFrame(kWindow, destination, sources[0], sources[1], rows, room, flags, *spin, 1000) != 0;
  }
};

// A whole frame's rows go to the stitching task when its transcode starts
// (destination, the two engines' buffers, every CTU row) and give the
// output the processor copy gives; a task that fails (a DMA error) leaves
// the copy to the processor, the frame still ok; a frame in two runs gives
// the task each run's rows.
TEST_F(HevcPipe, TheStitchingTaskCopiesAWholeFramesRowsAndFailsOverToTheProcessor) {
  const auto src = Sources(1, "hevc_pipe_task");
  PutSource(src[0]);
  host::encoder::Record r = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(r), kOk);
  const Bytes byProcessor = Coded();
  ASSERT_FALSE(byProcessor.empty());
  PioDma pio(block, memory);
  _sStitchingFlagsType& flags = pio.flags;
  DmaSpin& spin = pio.spin;
  SyncStitchingTask task;
  task.flags = &flags;
  task.spin = &spin;
  for (int errorAfter : {-1, 1}) {
    SCOPED_TRACE(errorAfter < 0 ? "the task copies" : "a DMA error after the first row");
    Start();
    core->SetPioStitching(&flags, &spin, 1000);
    core->SetStitchingTask(&task);
    spin.errorAfter = errorAfter;
    spin.copies = 0;
    task.starts = 0;
    std::memset(memory.At(kOutput, kOutputSize), 0, kOutputSize);
    host::encoder::Record f = Frame(0, kFrameIdr);
    EXPECT_EQ(Run(f), kOk);
    EXPECT_EQ(task.starts, 1u);
    EXPECT_EQ(task.destination, kOutput);
    EXPECT_EQ(task.rows, (kH + 31) / 32);
    EXPECT_EQ(core->TaskStitched(), errorAfter < 0);
    EXPECT_EQ(core->PioFellBack(), errorAfter >= 0);
    EXPECT_TRUE(Coded() == byProcessor);
    EXPECT_EQ(block.DmaQueued(), 0u);
  }
  // A frame in two runs: the task copies each run's rows, the second after
  // the first run's output and its padding; the output is the processor's.
  h = 320;
  contextHeight = 8;
  const auto tall = Sources(1, "hevc_pipe_task_tall", h);
  PutSource(tall[0]);
  Start();
  host::encoder::Record t0 = Frame(0, kFrameIdr);
  uint32_t runs = 0;
  ASSERT_EQ(RunInParts(t0, &runs), kOk);
  const Bytes tallByProcessor = Coded();
  Start();
  core->SetPioStitching(&flags, &spin, 1000);
  core->SetStitchingTask(&task);
  spin.errorAfter = -1;
  task.starts = 0;
  task.destinations.clear();
  std::memset(memory.At(kOutput, kOutputSize), 0, kOutputSize);
  host::encoder::Record t = Frame(0, kFrameIdr);
  ASSERT_EQ(RunInParts(t, &runs), kOk);
  EXPECT_EQ(runs, 2u);
  ASSERT_EQ(task.starts, 2u);
  EXPECT_EQ(task.destinations[0], kOutput);
  EXPECT_EQ(task.destinations[1] % 64, 0u);
  EXPECT_GT(task.destinations[1], kOutput);
  EXPECT_EQ(task.rows, 6u);  // CTU rows 4 to 9
  EXPECT_EQ(task.room, kOutputSize - uint32_t(task.destinations[1] - kOutput));
  EXPECT_TRUE(core->TaskStitched());
  EXPECT_TRUE(Coded() == tallByProcessor);
}

// Rows that fixed-size slices split have a size for each part, which the
// stitching task (one size a row) cannot take: they are stitched by PIO
// DMA after the run, as the processor copies them; slices of whole rows
// still go to the task.
TEST_F(HevcPipe, RowsSplitByFixedSizeSlicesAreStitchedAfterTheRun) {
  const auto src = Sources(1, "hevc_pipe_fixed_task");
  PutSource(src[0]);
  PioDma pio(block, memory);
  SyncStitchingTask task;
  task.flags = &pio.flags;
  task.spin = &pio.spin;
  for (uint32_t ctus : {2u, 4u}) {
    SCOPED_TRACE(ctus);
    ctusPerSlice = ctus;
    Start();
    host::encoder::Record r = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(r), kOk);
    const Bytes byProcessor = Coded();
    ASSERT_FALSE(byProcessor.empty());
    Start();
    core->SetPioStitching(&pio.flags, &pio.spin, 1000);
    core->SetStitchingTask(&task);
    pio.spin.errorAfter = -1;
    pio.spin.copies = 0;
    task.starts = 0;
    std::memset(memory.At(kOutput, kOutputSize), 0, kOutputSize);
    host::encoder::Record f = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(f), kOk);
    EXPECT_EQ(task.starts, ctus == 2 ? 0u : 1u);
    EXPECT_EQ(core->TaskStitched(), ctus != 2);
    EXPECT_FALSE(core->PioFellBack());
    EXPECT_GT(pio.spin.copies, 0);
    EXPECT_TRUE(Coded() == byProcessor);
  }
  ctusPerSlice = 0;
}

// An output buffer smaller than the frame: the stitching task copies no
// byte past its end, and the frame completes with 0xEE0004 (without the
// bound the task copied every row the engines reported).
TEST_F(HevcPipe, TheStitchingTaskWritesNothingPastTheOutputBuffer) {
  const auto src = Sources(1, "hevc_pipe_task_small");
  PutSource(src[0]);
  PioDma pio(block, memory);
  _sStitchingFlagsType& flags = pio.flags;
  DmaSpin& spin = pio.spin;
  spin.errorAfter = -1;
  SyncStitchingTask task;
  task.flags = &flags;
  task.spin = &spin;
  for (uint32_t size : {2048u, 8192u}) {
    Start();
    core->SetPioStitching(&flags, &spin, 1000);
    core->SetStitchingTask(&task);
    outputSize = size;
    std::memset(memory.At(kOutput, kOutputSize), 0xAB, kOutputSize);
    host::encoder::Record f = Frame(0, kFrameIdr);
    EXPECT_EQ(Run(f), kOverflow) << size;
    EXPECT_EQ(task.room, size);
    const uint8_t* past = memory.At(kOutput + size, kOutputSize - size);
    EXPECT_TRUE(std::all_of(past, past + (kOutputSize - size), [](uint8_t b) { return b == 0xAB; })) << size;
    outputSize = kOutputSize;
  }
}

// A frame switched out in its middle: the pipe codes the rows of its
// run, the next run continues at the restart row, the output continues at
// a multiple of 64 bytes with the padding at the end of the segment
// before; the stream decodes to its source. A restart at a multiple of the
// context height, or in a frame of slice segments, keeps the host's slice
// map whole (the restart row stays in the host's slice 0, its header
// still an independent one, as the engines start a slice there); a
// restart inside a band numbers its rows as a slice of their own.
TEST_F(HevcPipe, AFrameCodedInTwoRunsContinuesAtTheRestartRowAndDecodes) {
  REQUIRE_DECODERS();
  h = 320;  // ten CTU rows
  struct Case {
    const char* what;
    uint32_t contextHeight;   // the first run codes it rounded up to four rows: 8 or 12
    uint32_t rowsPerSegment;
    uint32_t restartCtuRow;
    uint32_t recordsBefore;   // the frame's segments before the restart row
    uint32_t records;
    uint8_t sliceAtRestart;   // the map's entry of the restart row in the resumed run
  };
  const Case cases[] = {
      {"at a multiple of the context height", 8, 0, 4, 1, 2, 0},
      {"inside a band", 10, 0, 6, 1, 2, 1},
      {"inside a band of slice segments", 10, 2, 6, 3, 5, 0},
      {"inside a band, rows per segment all-ones", 10, 0xFFFFFFFFu, 6, 1, 2, 1},
  };
  const auto src = Sources(3, "hevc_pipe_restart", h);
  ASSERT_EQ(src.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rowsPerSegment = c.rowsPerSegment;
    Start();
    contextHeight = c.contextHeight;
    std::vector<Bytes> expected;
    for (uint32_t i = 0; i < src.size(); ++i) {
      PutSource(src[i]);
      host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : kFrameP);
      uint32_t runs = 0;
      ASSERT_EQ(RunInParts(r, &runs), kOk) << "frame " << i;
      EXPECT_EQ(runs, 2u);
      // The segments before the restart end in the padding before the
      // resumed run's data.
      uint32_t before = 0;
      for (uint32_t k = 0; k < c.recordsBefore; ++k) before += Word(kCodedHeader + kSliceRecordAt + k * kSliceRecordSize);
      const uint8_t* last = memory.At(kCodedHeader + kSliceRecordAt + (c.recordsBefore - 1) * kSliceRecordSize, kSliceRecordSize);
      EXPECT_NE(Word(kCodedHeader + kSliceRecordAt + (c.records - 1) * kSliceRecordSize), 0u);
      EXPECT_EQ(Word(kCodedHeader + kSliceRecordAt + c.records * kSliceRecordSize), 0u);
      EXPECT_EQ(before % 64, 0u) << "the resumed run's data starts at a multiple of 64";
      EXPECT_LT(last[kSliceRemoved], 64u);
      if (i == 0) {
        EXPECT_GT(last[kSliceRemoved], 0u) << "the IDR's rows before the restart are not a multiple of 64 bytes";
      }
      EXPECT_EQ(core->SliceRecord(1).slices_map_rows[c.restartCtuRow - 1], 0u);
      EXPECT_EQ(core->SliceRecord(1).slices_map_rows[c.restartCtuRow], c.sliceAtRestart);
      const Bytes coded = Coded();
      ASSERT_FALSE(coded.empty());
      stream.insert(stream.end(), coded.begin(), coded.end());
      expected.push_back(src[i].yuv);
    }
    ExpectBothDecodersGive(expected);
  }
  rowsPerSegment = 0;
  contextHeight = 0;
}

// With frames split over both contexts the runs' height is the
// initialisation's band (ten CTU rows for a picture under 68 macroblock
// rows: here the whole picture), whatever the encode command asks.
TEST_F(HevcPipe, FramesSplitOverBothContextsRunInTheInitialisationsBands) {
  h = 320;
  contextSwitch = 1;
  Start();
  EXPECT_EQ(core->Params().contextHeightMbs, 20u);
  contextHeight = 8;
  const auto src = Sources(2, "hevc_pipe_bands", h);
  ASSERT_EQ(src.size(), 2u);
  for (uint32_t i = 0; i < src.size(); ++i) {
    PutSource(src[i]);
    host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : kFrameP);
    uint32_t runs = 0;
    ASSERT_EQ(RunInParts(r, &runs), kOk) << "frame " << i;
    EXPECT_EQ(runs, 1u) << "frame " << i;
  }
}

// The run that resumes a frame at a segment start gets the transcoder's
// entropy state (engine 1's 39 state words and slice word) that the last
// run kept at its last segment start; the slice word's per-frame fields
// are then written over it as on every run.
TEST_F(HevcPipe, AResumedRunGetsTheEntropyStateTheLastRunKept) {
  h = 320;
  Start();
  contextHeight = 8;
  PutSource(Sources(1, "hevc_pipe_entropy", h)[0]);
  host::encoder::Record r = Frame(0, kFrameIdr);
  std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
  constexpr uint32_t kState = 0x13F0888, kSliceWord = 0x13F0924;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  core->PipeStart(kWindow, r.bytes.data(), 0, &memory);
  // The reconstruction channel's two words as the run leaves them.
  block.Poke<uint32_t>(0x1130254, 0x5A5A0001);
  block.Poke<uint32_t>(0x1130258, 0x5A5A0002);
  core->PipeDone(kWindow, 0, &memory);
  {
    const std::string log = yomble::testing::Snapshot();
    for (const char* line : {"ProcessPipeDone currMbRow ", "+ CHEVCController::hevcCollectDataFromCpus pipe_context_id 0 coded_data_hdr 0x",
                             "Droppable P Measure: residualBits = ", "shareMemSeb5.SATDIntraCodedLumaSum=",
                             "- CHEVCController::hevcCollectDataFromCpus\n", "frame not done!\n", "PipeDone: currCtuRow = "})
      EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  block.Poke<uint32_t>(0x1130254, 0);
  block.Poke<uint32_t>(0x1130258, 0);
  core->TranscodeStart(kWindow, 0);
  for (uint32_t i = 0; i < 39; ++i) block.Poke<uint32_t>(kState + 4 * i, 0xA000 + i);
  block.Poke<uint32_t>(kSliceWord, block.Peek<uint32_t>(kSliceWord) | 0xC0000000u);
  std::vector<uint32_t> z = Sizes();
  ASSERT_EQ(core->TranscodeDone(kWindow, 0, z.data(), uint32_t(z.size()), false, &memory), kOk);
  ASSERT_FALSE(core->TranscodeFrameDone(0));
  // Whatever the engine holds before the resumed run is replaced.
  for (uint32_t i = 0; i < 39; ++i) block.Poke<uint32_t>(kState + 4 * i, 0);
  block.Poke<uint32_t>(kSliceWord, 0);
  core->PipeStart(kWindow, r.bytes.data(), 1, &memory);
  // The resumed run's reconstruction continues from the kept words.
  EXPECT_EQ(block.Peek<uint32_t>(0x1130254), 0x5A5A0001u);
  EXPECT_EQ(block.Peek<uint32_t>(0x1130258), 0x5A5A0002u);
  core->PipeDone(kWindow, 1, &memory);
  yomble::testing::Clear();
  core->TranscodeStart(kWindow, 1);
  EXPECT_NE(yomble::testing::Snapshot().find("restart transcode contextID 1 bitstreamAddr 0x"), std::string::npos);
  // Its CTU information one picture row of CTU records on (128 bytes here).
  EXPECT_EQ(block.Peek<uint32_t>(0x1120B94) & ~0x3Fu, 128u);
  EXPECT_EQ(block.Peek<uint32_t>(0x11306D4) & ~0x3Fu, 128u);
  for (uint32_t i = 0; i < 39; ++i) EXPECT_EQ(block.Peek<uint32_t>(kState + 4 * i), 0xA000 + i) << i;
  EXPECT_EQ(block.Peek<uint32_t>(kSliceWord) & 0xC0000000u, 0xC0000000u);
  z = Sizes();
  ASSERT_EQ(core->TranscodeDone(kWindow, 1, z.data(), uint32_t(z.size()), false, &memory), kOk);
  EXPECT_TRUE(core->TranscodeFrameDone(1));
}

// The look-ahead pass word (picture word 1808) of a client initialised with
// a look-ahead depth: 2, the main pass of such an encode, files its frames
// in the picture buffer's second pass slot; 1, the look-ahead pass, in the
// first, with its index in the "laDebug" line and no static areas marked
// (selection 2 here: no decision, no accumulation at the pipe's end, no
// feature bit, no static border, an intra reference QP not lowered).
// Without a look-ahead depth the word counts for nothing.
TEST_F(HevcPipe, TheLookAheadPassTakesItsPassSlotAndMarksNoStaticAreas) {
  qpModulation = 1;
  staticSel = 2;
  struct Step {
    uint32_t pass;
    uint32_t slot;   // the pass slot the frame is filed in
    uint32_t index;  // lookAheadPassRcIndex
  };
  const struct {
    const char* what;
    uint32_t depth;
    std::vector<Step> steps;
  } cases[] = {{"with a look-ahead depth", 1, {{2, 1, 0}, {0, 0, 0}, {1, 0, 1}}},
               {"without one", 0, {{2, 0, 0}, {1, 0, 0}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    initPatch = [&](uint8_t* r) { Put32(r, kAvcLookAheadDepth, c.depth); };
    Start();
    PutSource(Sources(1, "hevc_pipe_look_ahead")[0]);
    for (uint32_t n = 0; n < c.steps.size(); ++n) {
      const Step& st = c.steps[n];
      SCOPED_TRACE(st.pass);
      host::encoder::Record idr = Frame(n, kFrameIdr);
      Put32(idr.bytes.data() + kHevcPicMgmt, 1808, st.pass);
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      block.Poke<uint32_t>(0x1184000 + 1036, 0x5A5A5A5A);  // the static border's delta
      ASSERT_EQ(Run(idr), kOk);
      const std::string log = yomble::testing::Snapshot();
      const bool marks = st.index == 0;
      EXPECT_EQ(block.Peek<uint32_t>(0x1184000 + 1036) != 0x5A5A5A5A, marks);
      EXPECT_EQ((block.Peek<uint32_t>(0x1364004) >> 6) & 1, marks ? 1u : 0u);  // the static-area feature bit
      EXPECT_EQ(log.find(" totalLowQPMBHasCBP ") != std::string::npos, marks) << log;
      // An intra frame's reference QP, lowered by the static areas' delta only when they are marked.
      if (!marks) {
        EXPECT_EQ(block.Peek<uint32_t>(0x1184000 + 56), core->Frame(context).qp);
      }
      for (uint32_t k = 0; k < 2; ++k) {
        core->Dpb()->SelectPass(k);
        bool filed = false;
        for (const davev_hevc::HevcDpbEntry& e : core->Dpb()->Context().entries)
          filed = filed || (e.poc != -1 && e.luma != 0 && e.frameNumber == n);
        EXPECT_EQ(filed, k == st.slot) << k;
      }
      std::string line = "laDebug: ProcessPipeStart EncCommParams.lookAheadPassRcIndex ";
      line += std::to_string(st.index);
      line += "\n";
      EXPECT_NE(log.find(line), std::string::npos) << log;
      EXPECT_EQ(log.find("------ estaticarea low qp sel") != std::string::npos, marks) << log;
    }
  }
  initPatch = nullptr;
}

// Rate control of a client with a look-ahead depth keeps a client for each
// pass: a look-ahead frame (word 1808 = 1) is decided and accounted by the
// look-ahead client, whose accounted frames fill the slice window the main
// pass reads, and leaves the main client's state as it was; a main-pass
// frame (word 2) is the main client's. The transcoder's bits are counted.
TEST_F(HevcPipe, TheLookAheadPassIsRateControlledByItsOwnClient) {
  rateControl = 1;
  StartLookAhead(0);
  std::vector<std::string> lines;
  CollectRcLines(&lines);
  PutSource(Sources(1, "hevc_pipe_look_ahead_rc")[0]);
  const struct {
    uint32_t pass, frame, type, client;
  } steps[] = {{1, 0, kFrameIdr, 1}, {2, 0, kFrameIdr, 0}, {1, 1, kFrameP, 1}, {2, 1, kFrameP, 0}, {1, 2, kFrameP, 1}};
  uint32_t window = 0;
  for (const auto& st : steps) {
    SCOPED_TRACE(st.pass);
    SCOPED_TRACE(st.frame);
    host::encoder::Record r = Frame(st.frame, st.type);
    Put32(r.bytes.data() + kHevcPicMgmt, 1808, st.pass);
    const double mainBuffer = core->RateControl().VirtualBuffer();
    lines.clear();
    ASSERT_EQ(Run(r), kOk);
    std::string decided = "+ CRateControl::ProcessRateControl rcIndex ";
    decided += std::to_string(st.client);
    decided += " isSinglePass 0 ";
    bool found = false;
    for (const std::string& l : lines) found = found || l.rfind(decided, 0) == 0;
    EXPECT_TRUE(found) << decided;
    EXPECT_EQ(core->RateControl().CurrentClient(), st.client);
    if (st.client == 1) {
      EXPECT_EQ(core->RateControl().VirtualBuffer(), mainBuffer);
      EXPECT_EQ(core->RateControl().SliceWindowCount(), ++window);
    } else {
      EXPECT_GT(core->RateControl().VirtualBuffer(), mainBuffer);
      EXPECT_EQ(core->RateControl().SliceWindowCount(), window);
    }
  }
  // The passes' frames side by side, a look-ahead frame in pipe context 0
  // and a main-pass frame in context 1, each accounted after the other's
  // pipe start: at the transcode's end, or with `bUseCAVLCBits` at the
  // pipe's, each frame's bits still go to its own pass's client.
  for (uint8_t cavlc : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(cavlc));
    StartLookAhead(cavlc);
    davev_rc::CRateControl& rc = core->RateControl();
    uint32_t filled = 0;
    // The accounting of a frame: the main client's buffer grows only with
    // a main-pass frame, the slice window only with a look-ahead one.
    auto accounted = [&](uint32_t client, double before) {
      if (client == 1) {
        EXPECT_EQ(rc.VirtualBuffer(), before);
        EXPECT_EQ(rc.SliceWindowCount(), ++filled);
      } else {
        EXPECT_GT(rc.VirtualBuffer(), before);
        EXPECT_EQ(rc.SliceWindowCount(), filled);
      }
    };
    for (uint32_t n = 0; n < 2; ++n) {
      SCOPED_TRACE(n);
      host::encoder::Record la = PassFrame(n, 1), main = PassFrame(n, 2);
      ASSERT_EQ(core->PipeStart(kWindow, la.bytes.data(), 0, &memory), kOk);
      ASSERT_EQ(core->PipeStart(kWindow, main.bytes.data(), 1, &memory), kOk);
      for (uint32_t ctx = 0; ctx < 2; ++ctx) {
        const double before = rc.VirtualBuffer();
        core->PipeDone(kWindow, ctx, &memory);
        if (cavlc) accounted(ctx == 0 ? 1 : 0, before);
      }
      for (uint32_t ctx = 0; ctx < 2; ++ctx) {
        const double before = rc.VirtualBuffer();
        ASSERT_EQ(Transcode(ctx), kOk);
        if (!cavlc) accounted(ctx == 0 ? 1 : 0, before);
      }
    }
  }
  // A client without a look-ahead depth has only the main client.
  Start();
  EXPECT_EQ(core->RateControl().SetCurrentClient(1), davev_rc::kRcBadParameter);
  EXPECT_EQ(core->RateControl().CurrentClient(), 0u);
  host::encoder::Record r = Frame(0, kFrameIdr);
  Put32(r.bytes.data() + kHevcPicMgmt, 1808, 1);
  ASSERT_EQ(Run(r), kOk);
  EXPECT_EQ(core->RateControl().CurrentClient(), 0u);
  EXPECT_GT(core->RateControl().VirtualBuffer(), 0.0);
}

// Rate control numbers each pass's frames by that pass's own counts: with
// the passes' frames interleaved, the n-th frame of either pass decides its
// QP as frame n (the pass's transcoded frames) and is accounted as frame n
// (the pass's pipe frames), so the estimate ring keeps its two newest
// estimates of the pass from its third frame on; counted over both passes
// it would replace every estimate at the pass's next frame.
TEST_F(HevcPipe, EachPassCountsItsOwnFramesForRateControl) {
  rateControl = 1;
  StartLookAhead(1);
  davev_rc::CRateControl& rc = core->RateControl();
  std::vector<std::string> lines;
  CollectRcLines(&lines);
  PutSource(Sources(1, "hevc_pipe_pass_counts")[0]);
  // The frame count the pass's QP decision was given.
  auto decidedAs = [&](uint32_t client) {
    const std::string head = "+ CRateControl::ProcessRateControl rcIndex " + std::to_string(client) + " isSinglePass 0 ";
    for (const std::string& l : lines) {
      const size_t eo = l.find(" eo ");
      if (l.rfind(head, 0) == 0 && eo != std::string::npos) return std::stoi(l.substr(eo + 4));
    }
    return -1;
  };
  const uint32_t pending[] = {1, 2, 2, 2};
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    host::encoder::Record la = PassFrame(n, 1), main = PassFrame(n, 2);
    lines.clear();
    ASSERT_EQ(core->PipeStart(kWindow, la.bytes.data(), 0, &memory), kOk);
    EXPECT_EQ(decidedAs(1), int(n));
    lines.clear();
    ASSERT_EQ(core->PipeStart(kWindow, main.bytes.data(), 1, &memory), kOk);
    EXPECT_EQ(decidedAs(0), int(n));
    for (uint32_t ctx = 0; ctx < 2; ++ctx) {
      core->PipeDone(kWindow, ctx, &memory);
      EXPECT_EQ(rc.CurrentClient(), ctx == 0 ? 1u : 0u);
      EXPECT_EQ(rc.PendingEstimates(), pending[n]) << "client " << rc.CurrentClient();
    }
    for (uint32_t ctx = 0; ctx < 2; ++ctx) ASSERT_EQ(Transcode(ctx), kOk);
  }
  // Without `bUseCAVLCBits` the transcode's end accounts the frame by its
  // pass's transcoded frames: the main pass's frame 0, transcoded after the
  // look-ahead pass's, still puts only the first frame's share of its bits
  // into the buffer, and its frame 1 all of them.
  StartLookAhead(0);
  davev_rc::CRateControl& single = core->RateControl();
  for (uint32_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    host::encoder::Record la = PassFrame(n, 1), main = PassFrame(n, 2);
    ASSERT_EQ(core->PipeStart(kWindow, la.bytes.data(), 0, &memory), kOk);
    ASSERT_EQ(core->PipeStart(kWindow, main.bytes.data(), 1, &memory), kOk);
    for (uint32_t ctx = 0; ctx < 2; ++ctx) core->PipeDone(kWindow, ctx, &memory);
    for (uint32_t ctx = 0; ctx < 2; ++ctx) {
      const double before = single.VirtualBuffer();
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      ASSERT_EQ(Transcode(ctx), kOk);
      if (ctx == 0) continue;
      const std::string log = yomble::testing::Snapshot();
      const std::string key = "rcStatsParam.bitsFromTranscode = ";
      const size_t at = log.rfind(key);
      ASSERT_NE(at, std::string::npos) << log;
      const double bits = std::stod(log.substr(at + key.size()));
      ASSERT_GT(bits, 0.0);
      if (n == 0) {
        EXPECT_GT(single.VirtualBuffer() - before, 0.0);
        EXPECT_LT(single.VirtualBuffer() - before, bits);
      } else {
        EXPECT_DOUBLE_EQ(single.VirtualBuffer() - before, bits);
      }
    }
  }
}

// Each pass sums its own frame's variance over the frame's runs: a
// look-ahead frame's first run (of two) and then a whole main-pass frame
// each write their own pass's average (a 128 x 320 picture: 160
// macroblocks), and the look-ahead pass's sum waits for its frame's next run.
TEST_F(HevcPipe, EachPassSumsItsOwnFramesVariance) {
  initPatch = [](uint8_t* r) { Put32(r, kAvcLookAheadDepth, 1); };
  h = 320;
  Start();
  initPatch = nullptr;
  PutSource(Sources(1, "hevc_pipe_pass_variance", h)[0]);
  contextHeight = 8;
  host::encoder::Record la = Frame(1, kFrameIdr);
  contextHeight = 0;
  host::encoder::Record main = Frame(0, kFrameIdr);
  Put32(la.bytes.data() + kHevcPicMgmt, 1808, 1);
  Put32(main.bytes.data() + kHevcPicMgmt, 1808, 2);
  const struct {
    host::encoder::Record* r;
    uint32_t context, variance, average, pass, sum, last;
    bool done;
  } steps[] = {
      {&la, 0, 16000, 100, 1, 16000, 0, false},
      {&main, 1, 3200, 20, 0, 0, 3200, true},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.context);
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    ASSERT_EQ(core->PipeStart(kWindow, st.r->bytes.data(), st.context, &memory), kOk);
    block.Poke<uint32_t>(0x116400C, st.variance);
    EXPECT_EQ(core->PipeDone(kWindow, st.context, &memory), st.done);
    EXPECT_EQ(Word(kCodedHeader + 172), st.average);
    EXPECT_EQ(core->PassStats(st.pass).varianceSum, st.sum);
    EXPECT_EQ(core->PassStats(st.pass).lastVarianceSum, st.last);
  }
  EXPECT_EQ(core->PassStats(1).varianceSum, 16000u);
  h = kH;
}

// Each pass keeps its own frames' statistics for its next frame: the last
// variance sum and the running average variance, and the smoothed block
// counts the de-ringing and low-variance modes read. The passes' frames
// alternate; each frame's lines name its own pass's values (a 128 x 96
// picture: 48 macroblocks).
TEST_F(HevcPipe, EachPassKeepsItsOwnFrameStatistics) {
  qpModulation = 1;
  initPatch = [](uint8_t* r) { Put32(r, kAvcLookAheadDepth, 1); };
  Start();
  initPatch = nullptr;
  PutSource(Sources(1, "hevc_pipe_pass_stats")[0]);
  const struct {
    uint32_t pass, frame, variance, deRinging, lowVar;
    const char* average;  // the frame's line of its pass's last variance sum and average
    const char* counts;   // the frame's line of its pass's smoothed counts
  } steps[] = {
      {2, 0, 4800, 40, 20, "2 prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] 0 avgVar 1000 from driver frame 0\n",
       "DeRingingLowVar F 0: LowVarMBCount 0 DeRingingMBCount 0\n"},
      {1, 0, 9600, 80, 60, "2 prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] 0 avgVar 1000 from driver frame 0\n",
       "DeRingingLowVar F 0: LowVarMBCount 0 DeRingingMBCount 0\n"},
      {2, 1, 0, 0, 0, "2 prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] 4800 avgVar 550 from driver frame 1\n",
       "DeRingingLowVar F 1: LowVarMBCount 20 DeRingingMBCount 40\n"},
      {1, 1, 0, 0, 0, "2 prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] 9600 avgVar 600 from driver frame 1\n",
       "DeRingingLowVar F 1: LowVarMBCount 60 DeRingingMBCount 80\n"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.pass);
    SCOPED_TRACE(st.frame);
    host::encoder::Record r = Frame(st.frame, kFrameIdr);
    Put32(r.bytes.data() + kHevcPicMgmt, 1808, st.pass);
    afterPipe = [&] {
      block.Poke<uint32_t>(0x116400C, st.variance);
      block.Poke<uint32_t>(0x13C4000 + 4 * 24, st.deRinging);
      block.Poke<uint32_t>(0x13C4000 + 4 * 27, st.lowVar);
    };
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk);
    const std::string log = yomble::testing::Snapshot();
    EXPECT_NE(log.find(st.average), std::string::npos) << log;
    EXPECT_NE(log.find(st.counts), std::string::npos) << log;
    EXPECT_EQ(core->AverageVariance(st.pass == 1 ? 1 : 0), st.frame == 0 ? 1000u : st.pass == 1 ? 600u : 550u);
  }
  afterPipe = nullptr;
}

// The running average variance is the last frame's variance sum per valid
// macroblock: a 128 x 96 picture cropped by 16 rows at the bottom has 40
// of its 48 macroblocks valid, so a sum of 4800 is 120 a macroblock and
// the next frame's average (120 + 1000 + 1) / 2 = 560.
TEST_F(HevcPipe, TheAverageVarianceCountsTheValidMacroblocks) {
  qpModulation = 1;
  spsPatch = [](davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* p) {
    p->conformance_window_flag = 1;
    p->conf_win_offset[3] = 8;  // 16 luma rows at the bottom
  };
  Start();
  spsPatch = nullptr;
  ASSERT_EQ(core->Params().validMbs, 40u);
  PutSource(Sources(1, "hevc_pipe_valid_variance")[0]);
  const struct {
    uint32_t frame, variance;
    const char* average;
  } steps[] = {
      {0, 4800, "2 prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] 0 avgVar 1000 from driver frame 0\n"},
      {1, 0, "2 prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] 4800 avgVar 560 from driver frame 1\n"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.frame);
    host::encoder::Record r = Frame(st.frame, kFrameIdr);
    afterPipe = [&] { block.Poke<uint32_t>(0x116400C, st.variance); };
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk);
    const std::string log = yomble::testing::Snapshot();
    EXPECT_NE(log.find(st.average), std::string::npos) << log;
  }
  afterPipe = nullptr;
  EXPECT_EQ(core->AverageVariance(0), 560u);
}

// Each pass keeps its own de-ringing strength: pass 2's frame 0 rang
// strongly (its strength jumps to 9 at its frame 1), while pass 1 saw no
// ringing, so its frame 1 moves its own 0.5 a quarter of the way to the
// table's 2 (mode 1), not 9 towards 2 (mode 7).
TEST_F(HevcPipe, EachPassKeepsItsOwnDeRingingStrength) {
  qpModulation = 1;
  initPatch = [](uint8_t* r) { Put32(r, kAvcLookAheadDepth, 1); };
  Start();
  initPatch = nullptr;
  PutSource(Sources(1, "hevc_pipe_pass_deringing")[0]);
  const struct {
    uint32_t pass, frame, deRinging, third;
    const char* modes;
  } steps[] = {
      {2, 0, 40, 48, "DeRingingLowVar F 0: eLowVarMBQPMode 0 eDeRingingMbQPMode 1\n"},
      {1, 0, 0, 0, "DeRingingLowVar F 0: eLowVarMBQPMode 0 eDeRingingMbQPMode 1\n"},
      {2, 1, 0, 0, "DeRingingLowVar F 1: eLowVarMBQPMode 0 eDeRingingMbQPMode 9\n"},
      {1, 1, 0, 0, "DeRingingLowVar F 1: eLowVarMBQPMode 0 eDeRingingMbQPMode 1\n"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.pass);
    SCOPED_TRACE(st.frame);
    host::encoder::Record r = Frame(st.frame, kFrameIdr);
    Put32(r.bytes.data() + kHevcPicMgmt, 1808, st.pass);
    afterPipe = [&] {
      block.Poke<uint32_t>(0x13C4000 + 4 * 24, st.deRinging);
      block.Poke<uint32_t>(0x13C4000 + 4 * 26, st.third);
    };
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk);
    const std::string log = yomble::testing::Snapshot();
    EXPECT_NE(log.find(st.modes), std::string::npos) << log;
  }
  afterPipe = nullptr;
}

// Each pass starts as after an I slice with an unpredictability of 100
// (a first frame of number 5 is no reset frame, so nothing moves them),
// and keeps its own last slice type: pass 2's P frame is not pass 1's.
TEST_F(HevcPipe, EachPassKeepsItsOwnSliceTypeFromAnISliceOn) {
  qpModulation = 1;
  initPatch = [](uint8_t* r) { Put32(r, kAvcLookAheadDepth, 1); };
  Start();
  initPatch = nullptr;
  PutSource(Sources(1, "hevc_pipe_pass_slice_type")[0]);
  const struct {
    uint32_t pass, frame, type;
    const char* previous;
  } steps[] = {
      {2, 5, kFrameIdr, "DeRingingLowVar F 5: previous_slice_type 2\n"},
      {1, 5, kFrameIdr, "DeRingingLowVar F 5: previous_slice_type 2\n"},
      {2, 6, kFrameP, "DeRingingLowVar F 6: previous_slice_type 2\n"},
      {1, 6, kFrameIdr, "DeRingingLowVar F 6: previous_slice_type 2\n"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.pass);
    SCOPED_TRACE(st.frame);
    host::encoder::Record r = Frame(st.frame, st.type);
    Put32(r.bytes.data() + kHevcPicMgmt, 1808, st.pass);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk);
    const std::string log = yomble::testing::Snapshot();
    EXPECT_NE(log.find(st.previous), std::string::npos) << log;
    if (st.frame == 5) {
      EXPECT_NE(log.find("DeRingingLowVar F 5: unpredictability 100 unpredictabilityIdx 2\n"), std::string::npos)
          << log;
    }
  }
}

// The static border's offset climbs by 4 a frame while more than 85 % of
// the border's blocks were lowered, up to 16 times the frame's QP less the
// flat-block floor its pass last had with flat areas (80 above a difference
// of 5).
TEST_F(HevcPipe, TheStaticBordersOffsetStopsAtTheFlatFloorsDistance) {
  qpModulation = 1;
  flatArea = 1;
  rateControl = 1;
  // QP 18 over its floor 16 stops the offset at 32; QP 40, far over its
  // floor, at 80.
  const struct {
    uint32_t qp;
    int32_t cap;
  } cases[] = {{18, 32}, {40, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qp);
    Start();
    davev_rc::sCRCInitParams p = davev_rc_test::HdParams(1000000, 1);
    p.mode = davev_rc::kModeFixedPerType;
    p.iQp = c.qp;
    ASSERT_EQ(core->RateControl().Init(p), davev_rc::kRcOk);
    PutSource(Sources(1, "hevc_pipe_border_cap")[0]);
    afterPipe = [&] {
      block.Poke<uint32_t>(0x136402C, 100);  // the border's blocks
      block.Poke<uint32_t>(0x1364028, 100);  // all of them lowered
    };
    for (uint32_t n = 0; n < 60; ++n) {
      host::encoder::Record r = Frame(n, kFrameIdr);
      ASSERT_EQ(Run(r), kOk);
      EXPECT_EQ(core->QpModulation().borderOffset, std::min(c.cap, -140 + 4 * int32_t(n))) << n;
    }
  }
  afterPipe = nullptr;
}

// The picture buffer's frame record carries the frame's time stamp and
// time scale (the frame information's +8 and +0x18), so rate control times
// frames the host leaves to the encoder by their stamps: 25 frames a
// second at 3,600 ticks of a 90 kHz clock (the client is set up for 30).
TEST_F(HevcPipe, RateControlTimesTheFramesByTheirTimeStamps) {
  rateControl = 1;
  Start();
  PutSource(Sources(1, "hevc_pipe_stamps")[0]);
  for (uint32_t n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    host::encoder::Record r = Frame(n, kFrameDecide);
    uint8_t* info = r.bytes.data() + kHevcFrameNumber;
    const uint64_t pts = 3600ull * n + 45000;
    std::memcpy(info + 8, &pts, 8);
    Put32(info, 0x18, 90000);
    uint32_t gop = 0, flag = 0;
    uint16_t a = 0, b = 0;
    core->QueryFrameType(info, r.bytes.data() + kHevcRcUpdate, &gop, &a, &b, &flag);
    ASSERT_EQ(Run(r), kOk);
    float fps = 0, duration = 0;
    core->RateControl().getFpsAndDuration(&fps, &duration);
    if (n == 0) continue;
    EXPECT_FLOAT_EQ(fps, 25.0f);
    EXPECT_GT(duration, 3000.0f);  // the configured 30 frames' 3,000 ticks, smoothed towards 3,600
    EXPECT_LT(duration, 3600.0f);
  }
}

// Each pass's frames are timed and thinned by their own pass's client: the
// query's stamp and the buffer's timing and thinning of a look-ahead frame
// reach the look-ahead client, a main-pass frame's the main client,
// whichever was current before (the other pass's frame). The passes'
// stamps differ here so that each client's rate shows whose stamps it
// took: the main pass at 60 frames per second, above the target of 30,
// has every other P frame thinned; the look-ahead pass at 25 has none.
TEST_F(HevcPipe, EachPassIsTimedAndThinnedByItsOwnClient) {
  rateControl = 1;
  initPatch = [](uint8_t* r) {
    Put32(r, kAvcLookAheadDepth, 1);
    Put32(r, kInitFrameRate, 60);
    Put32(r, kInitTargetFrameRate, 30);
  };
  Start();
  initPatch = nullptr;
  PutSource(Sources(1, "hevc_pipe_pass_stamps")[0]);
  struct Pass {
    uint32_t pass, client, ticks;
    float fps;
    uint32_t thinned;
  } passes[] = {{1, 1, 3600, 25.0f, 0}, {2, 0, 1500, 60.0f, 0}};
  for (uint32_t n = 0; n < 8; ++n) {
    for (Pass& p : passes) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(p.pass);
      host::encoder::Record r = Frame(n, kFrameDecide);
      Put32(r.bytes.data() + kHevcPicMgmt, 1808, p.pass);
      Put32(r.bytes.data() + kHevcRcUpdate, 0x70C, p.pass);
      uint8_t* info = r.bytes.data() + kHevcFrameNumber;
      const uint64_t pts = uint64_t(p.ticks) * n + 45000;
      std::memcpy(info + 8, &pts, 8);
      Put32(info, 0x18, 90000);
      uint32_t gop = 0, flag = 0;
      uint16_t a = 0, b = 0;
      core->QueryFrameType(info, r.bytes.data() + kHevcRcUpdate, &gop, &a, &b, &flag);
      ASSERT_EQ(Run(r), kOk);
      ASSERT_EQ(core->RateControl().CurrentClient(), p.client);
      p.thinned += core->Frame(context).nonReference;
      if (n == 0) continue;
      float fps = 0;
      core->RateControl().getFpsAndDuration(&fps, nullptr);
      EXPECT_FLOAT_EQ(fps, p.fps);
    }
  }
  EXPECT_EQ(passes[0].thinned, 0u);
  EXPECT_GE(passes[1].thinned, 3u);  // of the 7 P frames
  EXPECT_LE(passes[1].thinned, 4u);
}

// A frame's drop is the mark its own pass's client left: a look-ahead
// frame started between a main-pass frame's accounting and its drop
// handling does not answer for it.
TEST_F(HevcPipe, AFrameDropIsTheMarkOfTheFramesOwnPass) {
  rateControl = 1;
  initPatch = [](uint8_t* r) {
    Put32(r, kAvcLookAheadDepth, 1);
    Put8(r, kInitUseCavlcBits, 0);
    Put8(r, kInitUseFrameDrop, 1);
  };
  Start();
  initPatch = nullptr;
  davev_rc::sCRCInitParams p = davev_rc_test::HdParams(1000000, 1);
  p.lookAheadDepth = 1;
  p.dataRateLimit = 1;
  p.limitOverflow = 1;
  p.window1Duration = 1.0f;
  p.window1Limit = 1e6f;
  ASSERT_EQ(core->RateControl().Init(p), davev_rc::kRcOk);
  PutSource(Sources(1, "hevc_pipe_drop_pass")[0]);
  for (uint32_t n = 0; n < 2; ++n) {
    host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP);
    Put32(r.bytes.data() + kHevcPicMgmt, 1808, 2);
    ASSERT_EQ(Run(r), kOk);
  }
  davev_rc::sCRCStatPerFrame over{};
  over.bitsFromTranscode = 5000000;
  core->RateControl().Accumulate(davev_rc::kSliceP, 1, 1, over);
  ASSERT_TRUE(core->RateControl().FrameDropped());
  host::encoder::Record la = Frame(0, kFrameIdr);
  Put32(la.bytes.data() + kHevcPicMgmt, 1808, 1);
  ASSERT_EQ(core->PipeStart(kWindow, la.bytes.data(), 1, &memory), kOk);
  EXPECT_FALSE(core->RateControl().FrameDropped());  // the look-ahead client's mark
  core->HandleDPBForFrameDrop(0, &memory);
  EXPECT_TRUE(core->FrameDropStatus());
  EXPECT_EQ(Word(kCodedHeader + kCodedFrameType), 4u);
}

// Frame drop in data-rate-limit mode: with the rate controller keeping
// data-rate limits and the transcoder's bits counted, a P frame the rate
// controller drops becomes type 4 and the picture buffer goes back to the
// state the last kept frame left; the IDR is never dropped; without frame
// dropping nothing is.
TEST_F(HevcPipe, ADroppedFrameLeavesThePictureBufferAsTheLastKeptFrameDid) {
  rateControl = 1;
  for (uint8_t useFrameDrop : {uint8_t(1), uint8_t(0)}) {
    SCOPED_TRACE(int(useFrameDrop));
    Start();
    Put8(init.bytes.data(), kInitUseCavlcBits, 0);
    Put8(init.bytes.data(), kInitUseFrameDrop, useFrameDrop);
    core = std::make_unique<davev_hevc::HevcCore>();
    ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, 0, 1, 0, &memory), kOk);
    EXPECT_FALSE(core->IsDataRateLimitMode());  // the rate controller keeps no limits
    // The rate controller with a window of 1e6 bits a second.
    davev_rc::sCRCInitParams p = davev_rc_test::HdParams(1000000, 1);
    p.dataRateLimit = 1;
    p.limitOverflow = 1;
    p.window1Duration = 1.0f;
    p.window1Limit = 1e6f;
    ASSERT_EQ(core->RateControl().Init(p), davev_rc::kRcOk);
    EXPECT_TRUE(core->IsDataRateLimitMode());
    PutSource(Sources(1, "hevc_pipe_drop")[0]);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    core->HandleDPBForFrameDrop(0, &memory);
    EXPECT_FALSE(core->FrameDropStatus());
    const davev_hevc::HevcDpbContext kept = core->Dpb()->Context();
    host::encoder::Record pf = Frame(1, kFrameP);
    ASSERT_EQ(Run(pf), kOk);
    EXPECT_NE(core->Dpb()->Context().shortTermSerial, kept.shortTermSerial);
    // The frame's bits again, far over the window: the rate controller drops it.
    davev_rc::sCRCStatPerFrame over{};
    over.bitsFromTranscode = 5000000;
    core->RateControl().Accumulate(davev_rc::kSliceP, 1, 1, over);
    ASSERT_TRUE(core->RateControl().FrameDropped());
    core->HandleDPBForFrameDrop(0, &memory);
    EXPECT_EQ(core->FrameDropStatus(), useFrameDrop == 1);
    EXPECT_EQ(Word(kCodedHeader + kCodedFrameType), useFrameDrop ? 4u : uint32_t(kFrameP));
    const davev_hevc::HevcDpbContext& now = core->Dpb()->Context();
    if (useFrameDrop) {
      EXPECT_EQ(now.shortTermSerial, kept.shortTermSerial);
      EXPECT_EQ(now.headIndex, kept.headIndex);
      for (uint32_t i = 0; i < davev_hevc::kHevcBuffers; ++i) EXPECT_EQ(now.entries[i].poc, kept.entries[i].poc) << i;
    } else {
      EXPECT_NE(now.shortTermSerial, kept.shortTermSerial);
    }
    if (!useFrameDrop) continue;
    // A further initialisation of the same controller without rate control:
    // the earlier rate control's decision drops none of its frames.
    std::unique_ptr<davev_hevc::HevcCore> dropped = std::move(core);
    rateControl = 0;
    Start();
    rateControl = 1;
    core = std::move(dropped);
    Put8(init.bytes.data(), kInitUseCavlcBits, 0);
    Put8(init.bytes.data(), kInitUseFrameDrop, 1);
    ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, 0, 1, 0, &memory), kOk);
    EXPECT_FALSE(core->RateControlReady());
    EXPECT_EQ(core->Dpb(), nullptr);
    ASSERT_TRUE(core->RateControl().FrameDropped());
    const auto src = Sources(2, "hevc_pipe_drop_off");
    const uint32_t plane = kW * h;
    for (uint32_t i = 0; i < src.size(); ++i) {
      PutSource(src[i]);
      host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : kFrameP);
      host::encoder::HevcHostPicture hp;
      hp.nalUnitType = i == 0 ? 20 : 1;
      hp.sliceType = i == 0 ? 2 : 0;
      hp.poc = i;
      hp.setIndex = 1;
      if (i != 0) {
        hp.referenceLuma = kRecon;
        hp.referenceChroma = kRecon + plane;
      }
      hp.reconLuma = kRecon + kReconSlot * i;
      hp.reconChroma = kRecon + kReconSlot * i + plane;
      host::encoder::PutHevcHostPicture(&r, hp);
      ASSERT_EQ(Run(r), kOk) << "frame " << i;
      core->HandleDPBForFrameDrop(0, &memory);
      EXPECT_FALSE(core->FrameDropStatus()) << "frame " << i;
      EXPECT_EQ(Word(kCodedHeader + kCodedFrameType), i == 0 ? uint32_t(kFrameIdr) : uint32_t(kFrameP)) << i;
    }
  }
}

// The transcoder's bits for rate control: the run's bytes, three bytes for
// each cabac_zero_word the frame's record asks for (word 68) and, in
// data-rate-limit mode only, the slice-segment headers in whole bytes; the
// line gives the count as rate control takes it. The run's log names its
// slice positions before its row sizes.
TEST_F(HevcPipe, RateControlCountsZeroWordsAndInDataRateLimitModeTheSliceHeaders) {
  rateControl = 1;
  slices = {0, 0, 1};  // two slices: two headers
  struct Case {
    bool limits;
    uint32_t zeroWords;
  } const cases[] = {{false, 0}, {false, 5}, {true, 0}, {true, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limits << " " << c.zeroWords);
    Start();
    Put8(init.bytes.data(), kInitUseCavlcBits, 0);
    core = std::make_unique<davev_hevc::HevcCore>();
    ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, 0, 1, 0, &memory), kOk);
    davev_rc::sCRCInitParams p = davev_rc_test::HdParams(1000000, 1);
    if (c.limits) {
      p.dataRateLimit = 1;
      p.window1Duration = 1.0f;
      p.window1Limit = 1e9f;
    }
    ASSERT_EQ(core->RateControl().Init(p), davev_rc::kRcOk);
    ASSERT_EQ(core->IsDataRateLimitMode(), c.limits);
    const auto src = Sources(2, "hevc_pipe_rcbits");
    PutSource(src[0]);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    PutSource(src[1]);
    afterPipe = [&] { std::memcpy(memory.At(kCodedHeader + 68, 4), &c.zeroWords, 4); };
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    host::encoder::Record pf = Frame(1, kFrameP);
    ASSERT_EQ(Run(pf), kOk);
    afterPipe = nullptr;
    const std::string log = yomble::testing::Snapshot();
    unsigned size = 0, bits = 0, headers = 0, n = 0;
    size_t at = log.find("CHEVCController::ProcessHevcTranscodeDone:: Encoder 0 frame_num 1 size ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(log.c_str() + at, "CHEVCController::ProcessHevcTranscodeDone:: Encoder 0 frame_num 1 size %u",
                          &size), 1);
    for (at = log.find("copy slice header "); at != std::string::npos; at = log.find("copy slice header ", at + 1)) {
      unsigned index = 0, address = 0, length = 0;
      ASSERT_EQ(std::sscanf(log.c_str() + at, "copy slice header %u to 0x%x size %u", &index, &address, &length), 3);
      headers += length;
      ++n;
    }
    EXPECT_EQ(n, 2u);
    // The run's two slice positions: the first slice's data ends where the
    // second's starts.
    EXPECT_NE(log.find("slice count 2\nslice pos 0\nslice pos " + std::to_string(Word(kCodedHeader + kSliceRecordAt)) +
                       "\nsize count 3\n"),
              std::string::npos);
    at = log.find("CHEVCController:: XCode bitsFromTranscode ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(log.c_str() + at, "CHEVCController:: XCode bitsFromTranscode %u", &bits), 1);
    EXPECT_EQ(bits, 8 * size + 24 * c.zeroWords + (c.limits ? 8 * headers : 0));
    EXPECT_NE(log.find("CHEVCController:: XCode frame_num = 1 rcStatsParam.bitsFromTranscode = " + std::to_string(bits) +
                       "\n"),
              std::string::npos);
  }
}

// QP modulation under rate control's data-rate limits: with the rate
// controller's stress level at 3 (three overflowing frames) the frame's
// low classes are 3 fewer, the flat-block floor rises by 3/7 of its
// distance to the frame's QP and the static border's delta keeps 4/7 of
// itself (-9 becomes -5); at 7 no low class is left, the floor is the
// frame's QP and the delta 0; without the limits none of them moves. In the
// streaming mode (rate control's mode 3, a low rate per pixel) the bits
// per sample decide the low classes instead: 0 up to 0.05, 1 up to 0.073,
// 2 up to 0.091, else 3, with their line.
TEST_F(HevcPipe, DataRateLimitsAndTheStreamingModeNarrowTheQpModulation) {
  qpModulation = 1;
  rateControl = 1;
  flatArea = 1;
  // The flat-block minimum QP by QP (8 bits: QP + 12 indexes the table).
  static const uint32_t kFlatMin[64] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  3,
                                        4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 14, 15, 15, 16, 16,
                                        17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22,
                                        22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25};
  struct Case {
    const char* what;
    bool limits;
    uint32_t bitRate, fps, overflows;
    int32_t streamingRange;  // -1: not the streaming mode
    const char* streamingLine;
  } const cases[] = {
      {"no limits", false, 1000000, 30, 0, -1, nullptr},
      {"limits, stress 0", true, 1000000, 30, 0, -1, nullptr},
      {"limits, stress 3", true, 1000000, 30, 3, -1, nullptr},
      {"limits, stress 7", true, 1000000, 30, 7, -1, nullptr},
      // 128 x 96 samples: 368,640 a second at 30 frames; each bound and
      // just past it.
      {"streaming, 0.050 bits a sample", false, 18432, 30, 0, 0, "normalized_bpp 0.05, minNegativeRange 0\n"},
      {"streaming, just over 0.050", false, 18433, 30, 0, 1, "normalized_bpp 0.05, minNegativeRange 1\n"},
      {"streaming, just under 0.073", false, 26910, 30, 0, 1, "normalized_bpp 0.07, minNegativeRange 1\n"},
      {"streaming, just over 0.073", false, 26911, 30, 0, 2, "normalized_bpp 0.07, minNegativeRange 2\n"},
      {"streaming, just under 0.091", false, 33546, 30, 0, 2, "normalized_bpp 0.09, minNegativeRange 2\n"},
      {"streaming, just over 0.091", false, 33547, 30, 0, 3, "normalized_bpp 0.09, minNegativeRange 3\n"},
      {"streaming, 0.113 bits a sample", false, 41500, 30, 0, 3, "normalized_bpp 0.11, minNegativeRange 3\n"},
  };
  const auto src = Sources(2, "hevc_pipe_drlqpm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    Put8(init.bytes.data(), kInitUseCavlcBits, 0);
    core = std::make_unique<davev_hevc::HevcCore>();
    ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, 0, 1, 0, &memory), kOk);
    davev_rc::sCRCInitParams p = davev_rc_test::HdParams(c.bitRate, 1, c.fps);
    p.width = w;
    p.height = h;
    if (c.limits) {
      p.dataRateLimit = 1;
      p.limitOverflow = 1;
      p.window1Duration = 1.0f;
      p.window1Limit = 1e6f;
    }
    ASSERT_EQ(core->RateControl().Init(p), davev_rc::kRcOk);
    ASSERT_EQ(core->IsDataRateLimitMode(), c.limits);
    ASSERT_EQ(core->RateControl().Mode() == davev_rc::kModeAverageLow, c.streamingRange >= 0);
    PutSource(src[0]);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    // Frames far over the window until the stress level is the case's.
    for (uint32_t k = 1; core->RateControl().StressLevel() < c.overflows && k < 40; ++k) {
      davev_rc::sCRCStatPerFrame over{};
      over.bitsFromTranscode = 5000000;
      core->RateControl().Accumulate(davev_rc::kSliceP, k, k, over);
    }
    ASSERT_EQ(core->RateControl().StressLevel(), c.overflows);
    PutSource(src[1]);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    host::encoder::Record pf = Frame(4, kFrameP);
    ASSERT_EQ(Run(pf), kOk);
    const std::string log = yomble::testing::Snapshot();
    unsigned frame = 0, qp = 0, n = 0, average = 0;
    size_t at = log.find("LowVarDebug: [");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(log.c_str() + at, "LowVarDebug: [%u] %u, %u, %u", &frame, &qp, &n, &average), 4);
    EXPECT_EQ(frame, 4u);
    ASSERT_LT(qp, 52u);
    if (c.streamingRange >= 0) {
      EXPECT_EQ(n, unsigned(c.streamingRange));
      EXPECT_NE(log.find(std::string("KODO_RC_MODE_STREAMING: ") + c.streamingLine), std::string::npos);
      continue;
    }
    EXPECT_EQ(log.find("KODO_RC_MODE_STREAMING"), std::string::npos);
    const unsigned base = average + 7 < 112 ? (average + 7) / 14 : 7;
    ASSERT_GE(base, 3u);
    EXPECT_EQ(n, base > c.overflows ? base - c.overflows : 0);
    unsigned initial = 0, zero = 0, flatMin = 0;
    at = log.find("flatAreaDebug: F 4 initFlatAreaQP ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(log.c_str() + at, "flatAreaDebug: F 4 initFlatAreaQP %u zeroVarianceQP %u flatMbMinQp %u",
                          &initial, &zero, &flatMin),
              3);
    EXPECT_EQ(zero, qp > (n < 7 ? n : 7) ? qp - (n < 7 ? n : 7) : 0);
    const unsigned table = kFlatMin[qp + 12];
    const unsigned floor = table + (qp - table) * c.overflows / 7;
    EXPECT_EQ(flatMin, std::min(zero, floor));
    // The border delta from the first frames' offset of -144.
    const int32_t border = c.overflows == 7 ? 0 : c.overflows == 3 ? -5 : -9;
    EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 36), uint32_t(border));
  }
}

// The variance history starts afresh with each initialisation: a client
// initialised again whose next stream starts at frame 5 (no reset frame)
// averages from 1000 and no last sum, as a new client would.
TEST_F(HevcPipe, AnInitialisationClearsTheVarianceHistory) {
  qpModulation = 1;
  Start();
  const auto src = Sources(3, "hevc_pipe_varhist");
  for (uint32_t frame = 0; frame < 2; ++frame) {
    PutSource(src[frame]);
    host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : kFrameP);
    ASSERT_EQ(Run(r), kOk) << frame;
  }
  ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, 0, 1, 0, &memory), kOk);
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  PutSource(src[2]);
  host::encoder::Record idr = Frame(5, kFrameIdr);
  ASSERT_EQ(Run(idr), kOk);
  EXPECT_NE(yomble::testing::Snapshot().find(
                "2 prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] 0 avgVar 500 from driver frame 5\n"),
            std::string::npos);
}

// The host may give a picture's average block variance (picture word
// 1628; 0xFFFFFFFF gives none): the frame's classes, the image's average
// word and the input stage's variance word follow it, while the image's
// own running mean goes on without it. With `bEnableQPModRefresh` the
// host's 16 low- and 8 high-variance thresholds (picture words 1676 and
// 1644) are the classes as they stand, and the input stage's QP and
// variance words are left as they were.
TEST_F(HevcPipe, TheHostsAverageVarianceAndClassThresholdsTakeThePlaceOfTheImagesOwn) {
  qpModulation = 1;
  auto mb = [this](uint32_t offset) { return block.Peek<uint32_t>(0x1164000 + offset); };
  const auto src = Sources(3, "hevc_pipe_hostvar");
  // Each stream: an IDR and two P frames, the host's variance on the
  // frames named; the image's average word, its first low class, the
  // input stage's variance word and the lines of each frame.
  struct Case {
    const char* what;
    uint32_t given[3];
    uint32_t average[3];  // 0: the running mean, whatever it is
    uint32_t lowZero[3];  // the first low class
  } const cases[] = {
      {"none given", {~0u, ~0u, ~0u}, {1000, 0, 0}, {579, 0, 0}},
      {"the IDR's 0: four low classes of 0, the high ones 0", {0, ~0u, ~0u}, {0, 0, 0}, {0, 0, 0}},
      {"a P frame's 700", {~0u, 700, ~0u}, {1000, 700, 0}, {579, 405, 0}},
      {"the largest value, masked to 20 bits in the register", {~0u, 0xFFFFFFFEu, ~0u}, {1000, 0xFFFFFFFEu, 0},
       {579, 2487222271u, 0}},
  };
  uint32_t runningMean = 0, lastPerMb = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    for (uint32_t frame = 0; frame < 3; ++frame) {
      PutSource(src[frame]);
      host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : kFrameP);
      Put32(r.bytes.data() + kHevcPicMgmt, 1628, c.given[frame]);
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      ASSERT_EQ(Run(r), kOk) << frame;
      const std::string log = yomble::testing::Snapshot();
      const uint32_t average = mb(112);
      if (c.given[frame] != ~0u) {
        EXPECT_EQ(average, c.given[frame]) << frame;
        EXPECT_NE(log.find("avgVar " + std::to_string(int(c.given[frame])) + " from driver\n"), std::string::npos)
            << frame;
        EXPECT_EQ(log.find("2 prev_frame_sum_of_variance"), std::string::npos) << frame;
      } else {
        EXPECT_NE(log.find("2 prev_frame_sum_of_variance"), std::string::npos) << frame;
        if (c.average[frame]) {
          EXPECT_EQ(average, c.average[frame]) << frame;
        }
      }
      EXPECT_EQ(block.Peek<uint32_t>(0x117013C), average & 0xFFFFF) << frame;
      if (c.average[frame] || c.given[frame] == 0) {
        EXPECT_EQ(mb(16), c.lowZero[frame]) << frame;
      }
      if (c.given[frame] == 0) {
        // A reset frame: four low classes of 0 and six high ones.
        for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(mb(16 + 4 * k), k < 4 ? 0u : ~0u) << k;
        for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(mb(80 + 4 * k), k < 6 ? 0u : 65535u) << k;
      }
      // The running mean goes on from its own last value (1000 after the
      // IDR, untouched by a frame the host gave its value) and the last
      // frame's variance per macroblock.
      if (frame == 1 && c.given[1] == ~0u) {
        EXPECT_EQ(average, (lastPerMb + 1000 + 1) / 2);
      }
      if (frame == 2) {
        EXPECT_EQ(average, (lastPerMb + (c.given[1] == ~0u ? runningMean : 1000) + 1) / 2);
      }
      if (frame == 1) runningMean = average;
      lastPerMb = Word(kCodedHeader + 172);
    }
  }

  // The host's thresholds, whatever their values; the input stage's words
  // keep what was there.
  initPatch = [](uint8_t* r) { Put8(r, kAvcHostLuts, 1); };
  Start();
  initPatch = nullptr;
  for (uint32_t frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    PutSource(src[frame]);
    host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : kFrameP);
    uint8_t* pm = r.bytes.data() + kHevcPicMgmt;
    for (uint32_t k = 0; k < 16; ++k) Put32(pm, 1676 + 4 * k, k < 5 ? 100 * (5 - k) + frame : ~0u);
    for (uint32_t k = 0; k < 8; ++k) Put32(pm, 1644 + 4 * k, 0x80000000u + 1000 * k + frame);
    if (frame == 1) Put32(pm, 1628, 321);
    block.Poke<uint32_t>(0x117011C, 0xA5A5A5A5);
    block.Poke<uint32_t>(0x117013C, 0x5A5A5A5A);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk);
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(mb(16 + 4 * k), k < 5 ? 100 * (5 - k) + frame : ~0u) << k;
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(mb(80 + 4 * k), 0x80000000u + 1000 * k + frame) << k;
    EXPECT_EQ(mb(112), frame == 1 ? 321u : 1000u);
    EXPECT_EQ(block.Peek<uint32_t>(0x117011C), 0xA5A5A5A5u);
    EXPECT_EQ(block.Peek<uint32_t>(0x117013C), 0x5A5A5A5Au);
    EXPECT_EQ(yomble::testing::Snapshot().find("LowVarDebug"), std::string::npos);
    // No class of the image's own: the flat-area words of none.
    EXPECT_EQ(mb(156), ~0u);
    EXPECT_EQ(mb(160), core->Frame(0).qp);
  }
}

// The mode decision's QP words are the frame's QP (30, in all four bytes
// of the repeated words) only with QP modulation off; with it on the
// micro-controllers set them and the pipe programming leaves them.
TEST_F(HevcPipe, TheModeDecisionsQpWordsAreLeftToQpModulation) {
  for (uint8_t modulation : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(modulation));
    qpModulation = modulation;
    Start();
    PutSource(Sources(1, "hevc_pipe_mdqp")[0]);
    for (uint32_t a = 0x1330898; a <= 0x13308AC; a += 4) block.Poke<uint32_t>(a, 0xA5A5A5A5);
    host::encoder::Record r = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(r), kOk);
    EXPECT_EQ(block.Peek<uint32_t>(0x1330898), modulation ? 0xA5A5A5A5u : 30u);
    for (uint32_t a = 0x133089C; a <= 0x13308AC; a += 4)
      EXPECT_EQ(block.Peek<uint32_t>(a), modulation ? 0xA5A5A5A5u : 0x1E1E1E1Eu) << std::hex << a;
  }
}

// The pipe's DMA workaround: a count the channel step divides passes, an
// odd count that it does not divide moves the channels by 64 bytes, an
// even one keeps them.
TEST(HevcPipeDma, TheLowResolutionResultChannelsMoveOnlyForAnOddHangCount) {
  const std::string pass = "  PASS case.\n";
  const std::string toEven =
      " HANG case. Program Base Address to an even 64B alignment (BaseAddr[6] == 0) to work around.\n";
  const std::string evenToOdd =
      " HANG case. Program BaseAddr to an odd 64B alignment (BaseAddr[6] == 1) to work around.\n";
  const std::string oddToOdd =
      "  HANG case. Program BaseAddr to an odd 64B alignment (BaseAddr[6] == 1) to work around.\n";
  struct Case {
    uint32_t width, height, even, odd;
    std::string evenLine, oddLine;
  };
  const Case cases[] = {
      {1920, 1080, 0, 0, pass, pass},            // 1530 channels of 90: pass
      {128, 96, 0, 0, pass, pass},               // 12 and 6 of 6: pass
      {3152, 64, 64, 64, evenToOdd, oddToOdd},   // 149 of 21, odd: hang, moved
      {3200, 64, 0, 0, toEven, toEven},          // 150 of 22, even: hang, kept
  };
  yomble::testing::CaptureLogger();
  for (const Case& c : cases) {
    yomble::testing::Clear();
    uint32_t even = 1, odd = 1;
    davev_hevc::HevcCore::DmaAlignment(c.width, c.height, &even, &odd);
    EXPECT_EQ(even, c.even) << c.width << "x" << c.height;
    EXPECT_EQ(odd, c.odd) << c.width << "x" << c.height;
    EXPECT_EQ(yomble::testing::Snapshot(),
              "EVEN-NUMBERED DMA CHANNELS\n" + c.evenLine + "ODD-NUMBERED DMA CHANNELS\n" + c.oddLine)
        << c.width << "x" << c.height;
  }
}

// A P frame after a P frame of the same set-up, the host allowing it and
// the low-resolution stage off: only the per-frame registers are written
// (a channel constant the frame before left stays as it is), and the
// frame codes as before.
TEST_F(HevcPipe, APFrameAfterAPFrameTakesTheFastPathWhenTheHostAllowsIt) {
  lowResMeEnable = 0;
  Start();
  const auto src = Sources(9, "hevc_pipe_fast");
  // Frame 1 has one reference (the start-up set), frame 2 two: frame 3 is
  // the first P frame with the list-0 count of the one before.
  // The start message's permission word is 0 when another client's frame
  // had the pipe last; a frame with global-motion weighting (its picture
  // management's byte, the stage off) programs the whole pipe.
  struct Step {
    uint32_t type;
    bool allowed;
    uint32_t permitted;
    bool fast;
    uint8_t gmvWp = 0;
  };
  const Step steps[] = {{kFrameIdr, true, 1, false}, {kFrameP, true, 1, false}, {kFrameP, true, 1, false},
                        {kFrameP, true, 1, true},    {kFrameP, true, 0, false}, {kFrameP, true, 1, true},
                        {kFrameP, false, 1, false},  {kFrameP, true, 1, false, 1}, {kFrameP, true, 1, true}};
  for (uint32_t i = 0; i < src.size(); ++i) {
    SCOPED_TRACE(i);
    PutSource(src[i]);
    host::encoder::Record r = Frame(i, steps[i].type);
    Put8(r.bytes.data() + kHevcPicMgmt, kPmFastPath, steps[i].allowed);
    Put8(r.bytes.data() + kHevcPicMgmt, kPmGmvWp, steps[i].gmvWp);
    core->SetStartWords(0, steps[i].permitted);
    soc::Write32(kWindow + 0x1120004, 0x5A5A);
    ASSERT_EQ(Run(r), kOk);
    EXPECT_EQ(core->Frame(0).fastPath, steps[i].fast);
    EXPECT_EQ(soc::Read32(kWindow + 0x1120004), steps[i].fast ? 0x5A5Au : 0xC0u);
    const Bytes coded = Coded();
    stream.insert(stream.end(), coded.begin(), coded.end());
  }
  if (HaveFfmpeg() && HaveDec265()) {
    std::vector<Bytes> expected;
    for (const Picture& p : src) expected.push_back(p.yuv);
    ExpectBothDecodersGive(expected);
  }
}

// The fast path also needs the configuration word of the frame before,
// a search range other than 7, the low-resolution stage off, the
// micro-controllers under the controller's control and a P frame before:
// a fourth P frame that would take it programs the whole pipe when any of
// these differs; intra frames after intra frames and the P frames after
// them never take it.
TEST_F(HevcPipe, TheFastPathNeedsTheSameConfigurationNoSearchRangeSevenAndControl) {
  const auto src = Sources(8, "hevc_pipe_fast_rules");
  struct Case {
    const char* name;
    uint32_t range, lastConfig;
    uint8_t controlOff, lowRes;
    bool fast;
  } const cases[] = {{"as the frame before", 0, 5, 0, 0, true},
                     {"configuration changed", 0, 6, 0, 0, false},
                     {"search range 7", 7, 5, 0, 0, false},
                     {"control off", 0, 5, 1, 0, false},
                     {"low-resolution stage", 0, 5, 0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    searchRange = c.range;
    lowResMeEnable = c.lowRes;
    Start();
    core = std::make_unique<davev_hevc::HevcCore>();
    ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, c.controlOff, 1, 0, &memory), kOk);
    // Frames 4 and 5 are intra, 6 and 7 the P frames after them.
    for (uint32_t i = 0; i < src.size(); ++i) {
      SCOPED_TRACE(i);
      PutSource(src[i]);
      host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : i == 4 || i == 5 ? kFrameI : kFrameP);
      Put8(r.bytes.data() + kHevcPicMgmt, kPmFastPath, 1);
      Put32(r.bytes.data() + kHevcPicMgmt, kPmConfigWord, i == 3 ? c.lastConfig : 5);
      core->SetStartWords(0, 1);
      ASSERT_EQ(Run(r), kOk);
      EXPECT_EQ(core->Frame(0).fastPath, i == 3 && c.fast);
    }
  }
  searchRange = 0;
  lowResMeEnable = 1;
}

// Under `mcpuControlOff` the stream's first frame leaves the
// reconstruction unit's FIFO alone; otherwise it sets it up.
TEST_F(HevcPipe, UnderControlOffTheFirstFrameSetsUpNoFifo) {
  PutSource(Sources(1, "hevc_pipe_fifo")[0]);
  for (uint8_t controlOff : {0, 1}) {
    SCOPED_TRACE(int(controlOff));
    core = std::make_unique<davev_hevc::HevcCore>();
    ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, controlOff, 1, 0, &memory), kOk);
    soc::Write32(kWindow + 0x13709F8, 0x5A5A);
    soc::Write32(kWindow + 0x13743B4, 0x5A5A);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    EXPECT_EQ(soc::Read32(kWindow + 0x13709F8), controlOff ? 0x5A5Au : 11u);
    EXPECT_EQ(soc::Read32(kWindow + 0x13743B4), controlOff ? 0x5A5Au : 0xF0000000u);
  }
}

// In an all-intra stream (IDR period 1) a frame the start message allows
// (the same client had the pipe) takes the pipe's short reset unless the
// host's byte asks for the whole one: a search word only the whole reset
// clears keeps what the frame before left. Another period keeps the whole
// reset; the frames decode either way.
TEST_F(HevcPipe, AnAllIntraFrameAfterOneOfTheSameClientTakesTheShortReset) {
  lowResMeEnable = 0;
  for (uint32_t period : {1u, 30u}) {
    SCOPED_TRACE(period);
    initPatch = [&](uint8_t* r) { Put32(r, kInitIdrPeriod, period); };
    Start();
    const auto src = Sources(5, "hevc_pipe_all_intra");
    struct Step {
      uint32_t permitted;
      uint8_t fullReset;
      bool variant;
    } const steps[] = {{1, 0, true}, {0, 0, false}, {1, 1, false}, {1, 0xFF, false}, {7, 0, true}};
    for (uint32_t i = 0; i < src.size(); ++i) {
      SCOPED_TRACE(i);
      PutSource(src[i]);
      host::encoder::Record r = Frame(i, kFrameIdr);
      Put8(r.bytes.data() + kHevcPicMgmt, kPmAllIntraFullReset, steps[i].fullReset);
      core->SetStartWords(0, steps[i].permitted);
      soc::Write32(kWindow + 0x1190250, 0x5A5A);
      ASSERT_EQ(Run(r), kOk);
      const bool variant = period == 1 && steps[i].variant;
      EXPECT_EQ(core->Frame(0).allIntraVariant, variant);
      EXPECT_FALSE(core->Frame(0).fastPath);
      EXPECT_EQ(soc::Read32(kWindow + 0x1190250), variant ? 0x5A5Au : 0u);
      const Bytes coded = Coded();
      stream.insert(stream.end(), coded.begin(), coded.end());
    }
    if (HaveFfmpeg() && HaveDec265()) {
      std::vector<Bytes> expected;
      for (const Picture& p : src) expected.push_back(p.yuv);
      ExpectBothDecodersGive(expected);
    }
  }
}

// A frame in two runs (128 x 320, eight macroblock rows a run): at the
// resumed run's completion the co-located records (picture word 2052, 32
// bytes a CTU) of the last CTU of the row before its start (CTU 15) and of
// the first CTU of its start row (CTU 16) change places, once; nothing
// else of the buffer moves. A frame in one run, no buffer, and a buffer
// not whole in the shared memory move nothing, and the frame is coded.
TEST_F(HevcPipe, AResumedRunSwapsTheCoLocatedRecordsRoundItsStartRow) {
  h = 320;
  const auto src = Sources(1, "hevc_pipe_colo", h);
  constexpr uint32_t kColo = kShared + 0x780000, kColoSize = 1280;  // (32 + 128 x 10) & ~63
  struct Case {
    const char* what;
    uint32_t contextHeight, buffer;
    bool swapped;
    uint32_t lines;  // "- CHEVCController::stitchColoData"
  } const cases[] = {
      {"two runs", 8, kColo, true, 2},
      {"one run", 0, kColo, false, 0},
      {"two runs, no buffer", 8, 0, false, 0},
      {"two runs, the buffer past the shared memory", 8, kShared + kSharedSize - kColoSize + 32, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    contextHeight = c.contextHeight;
    Start();
    PutSource(src[0]);
    const uint32_t at = c.buffer ? c.buffer : kColo;
    const uint32_t room = std::min(kColoSize, kShared + kSharedSize - at);
    uint8_t* colo = memory.At(at, room);
    for (uint32_t k = 0; k < room; ++k) colo[k] = uint8_t(k / 32);
    host::encoder::Record r = Frame(0, kFrameIdr);
    Put32(r.bytes.data() + kHevcPicMgmt, 2052, c.buffer);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    uint32_t runs = 0;
    ASSERT_EQ(RunInParts(r, &runs), kOk);
    EXPECT_EQ(runs, c.contextHeight ? 2u : 1u);
    const std::string log = yomble::testing::Snapshot();
    uint32_t lines = 0;
    for (size_t p = log.find("- CHEVCController::stitchColoData\n"); p != std::string::npos;
         p = log.find("- CHEVCController::stitchColoData\n", p + 1))
      ++lines;
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(log.find("stitchColoData: buffer") != std::string::npos, c.lines != 0 && !c.swapped);
    for (uint32_t k = 0; k < room; ++k) {
      const uint32_t record = k / 32;
      const uint32_t expected = c.swapped && record == 15 ? 16 : c.swapped && record == 16 ? 15 : record;
      ASSERT_EQ(colo[k], uint8_t(expected)) << k;
    }
  }
  contextHeight = 0;
}

// The co-located motion channels (128 x 320, 1280 bytes of records): the
// frame's own records are written from picture word 2052, the
// reference's read from picture word 1988 for a P slice with temporal
// motion vectors (the pipe's mode word then says so in bit 1, and
// 0x119025C is 2); a resumed run starts both at the last CTU before its
// start row. A buffer not given or not whole in the shared memory leaves
// its channel unstarted.
TEST_F(HevcPipe, TheCoLocatedChannelsWriteTheFramesRecordsAndReadTheReferences) {
  h = 320;
  const auto src = Sources(1, "hevc_pipe_colo_channels", h);
  constexpr uint32_t kIn = kShared + 0x790000, kOut = kShared + 0x7A0000, kBytes = 1280;
  constexpr uint32_t kOutside = kShared + kSharedSize - kBytes + 64;
  spsPatch = [](davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* p) { p->sps_temporal_mvp_enabled_flag = 1; };
  struct Case {
    const char* what;
    uint32_t type, in, out;
    uint8_t tmvp;
    uint32_t contextHeight;
    bool reads;
    uint32_t offset;  // of a resumed run
    const char* refused;  // the pipe start's line, or null
  } const cases[] = {
      {"an IDR", kFrameIdr, kIn, kOut, 1, 0, false, 0, nullptr},
      {"a P frame with temporal motion vectors", kFrameP, kIn, kOut, 1, 0, true, 0, nullptr},
      {"a P frame without", kFrameP, kIn, kOut, 0, 0, false, 0, nullptr},
      {"a P frame in two runs", kFrameP, kIn, kOut, 1, 8, true, 4 * 4 * 32 - 64, nullptr},
      {"no buffers", kFrameP, 0, 0, 1, 0, false, 0, nullptr},
      {"an input past the shared memory", kFrameP, kOutside, kOut, 1, 0, false, 0,
       "PipeStart: co-located input buffer 0x027ffb40 outside the shared memory\n"},
      {"an output past the shared memory", kFrameP, kIn, kOutside, 1, 0, true, 0,
       "PipeStart: co-located output buffer 0x027ffb40 outside the shared memory\n"},
  };
  auto reg = [this](uint32_t offset) { return block.Peek<uint32_t>(offset); };
  yomble::testing::CaptureLogger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    PutSource(src[0]);
    contextHeight = c.contextHeight;
    uint32_t runs = 0;
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(RunInParts(idr, &runs), kOk);
    host::encoder::Record r = Frame(1, c.type);
    if (c.type == kFrameIdr) r = Frame(0, kFrameIdr);
    Put32(r.bytes.data() + kHevcPicMgmt, kPmColocatedIn, c.in);
    Put32(r.bytes.data() + kHevcPicMgmt, kPmColocatedOut, c.out);
    reinterpret_cast<davev_syntax::HEVC_SLICE_HEADER_PARAMS*>(r.bytes.data() + kOffPayload)
        ->slice_temporal_mvp_enabled_flag = c.tmvp;
    yomble::testing::Clear();
    ASSERT_EQ(RunInParts(r, &runs), kOk);
    EXPECT_EQ(runs, c.contextHeight ? 2u : 1u);
    const std::string log = yomble::testing::Snapshot();
    char line[96];
    std::snprintf(line, sizeof line, "HEVC COMMON:: encoder_addr_src_colo:%08x\n", c.in == kIn ? kIn : 0u);
    EXPECT_NE(log.find(line), std::string::npos) << line;
    std::snprintf(line, sizeof line, "HEVC COMMON:: encoder_addr_dst_colo:%08x\n", c.out);
    EXPECT_NE(log.find(line), std::string::npos) << line;
    if (c.refused) {
      EXPECT_NE(log.find(c.refused), std::string::npos);
    }
    EXPECT_EQ(reg(0x1120A40), c.reads ? 0x80000001u : 0u);
    EXPECT_EQ(reg(0x1310000) >> 1 & 1, c.reads ? 1u : 0u);
    if (c.reads) {
      EXPECT_EQ(reg(0x1120A4C), kIn + c.offset);
      EXPECT_EQ(reg(0x1120A50), kBytes - c.offset);
    }
    EXPECT_EQ(reg(0x119025C), c.reads ? 2u : 0u);
    const bool writes = c.out == kOut;
    EXPECT_EQ(reg(0x1130380), writes ? 0x80000001u : 0u);
    EXPECT_EQ(reg(0x1130390), writes ? kBytes - c.offset : 64u);
    if (writes) {
      EXPECT_EQ(reg(0x113038C), kOut + c.offset);
      EXPECT_EQ(reg(0x1130398), 0u);
    }
    for (uint32_t k = 0; k < 8; ++k) {
      EXPECT_EQ(reg(0x11206C4 + 0x40 * k), 0x2C00010u + 0x100000u * k) << k;
      EXPECT_EQ(reg(0x11206C8 + 0x40 * k), 0x27C0004u + 0x40000u * k) << k;
    }
  }
  contextHeight = 0;
}

// A run that resumes a frame says so with its context, its restart row,
// the host's force-stop word, the run's height and the picture's, in
// macroblock rows.
TEST_F(HevcPipe, AResumedRunLogsItsRestart) {
  h = 320;  // 20 macroblock rows
  Start();
  contextHeight = 8;
  const auto src = Sources(1, "hevc_pipe_restart_line", h);
  PutSource(src[0]);
  yomble::testing::CaptureLogger();
  for (uint32_t stop : {0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stop);
    yomble::testing::Clear();
    host::encoder::Record r = Frame(0, kFrameIdr);
    Put32(r.bytes.data(), kHevcContextControl + 4, stop);
    uint32_t runs = 0;
    ASSERT_EQ(RunInParts(r, &runs), kOk);
    ASSERT_EQ(runs, 2u);
    const std::string log = yomble::testing::Snapshot();
    const std::string line = "restart frame contextID 1 encode_row_init 8 force_context_stop " +
                             std::to_string(int32_t(stop)) + " context_height_in_mb 8 picHeightInMb 20\n";
    EXPECT_NE(log.find(line), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find("restart frame contextID"), log.rfind("restart frame contextID")) << "one resumed run";
  }
}

// The resumed run of an all-intra stream's frame takes the short reset as
// the frame's first run did (the same client had the pipe); another period
// resets the whole pipe for it.
TEST_F(HevcPipe, AResumedRunOfAnAllIntraFrameTakesTheShortReset) {
  h = 320;
  lowResMeEnable = 0;
  contextHeight = 8;
  const auto src = Sources(1, "hevc_pipe_restart_all_intra", h);
  for (uint32_t period : {1u, 30u}) {
    SCOPED_TRACE(period);
    initPatch = [&](uint8_t* r) { Put32(r, kInitIdrPeriod, period); };
    Start();
    PutSource(src[0]);
    host::encoder::Record r = Frame(0, kFrameIdr);
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    for (uint32_t ctx = 0; ctx < 2; ++ctx) {
      SCOPED_TRACE(ctx);
      soc::Write32(kWindow + 0x1190250, 0x5A5A);
      ASSERT_EQ(core->PipeStart(kWindow, r.bytes.data(), ctx, &memory), kOk);
      EXPECT_EQ(core->Frame(ctx).restart, ctx == 1);
      EXPECT_EQ(soc::Read32(kWindow + 0x1190250), period == 1 ? 0x5A5Au : 0u);
      core->PipeDone(kWindow, ctx, &memory);
      core->TranscodeStart(kWindow, ctx);
      const std::vector<uint32_t> z = Sizes();
      ASSERT_EQ(core->TranscodeDone(kWindow, ctx, z.data(), uint32_t(z.size()), false, &memory), kOk);
      EXPECT_EQ(core->TranscodeFrameDone(ctx), ctx == 1);
    }
  }
}

// The neighbour channels: both buffers read and written back, sized for
// the CTUs of half the rows less one (192 bytes each for the information,
// the chroma format's 512 for the pixels of 4:2:0), started only for
// pictures taller than four macroblock rows and only with a buffer that
// lies whole in the shared memory; the restart offsets 0 on a frame's
// first run.
TEST_F(HevcPipe, TheNeighbourChannelsTakeTheHostsBuffersForPicturesTallerThanFourRows) {
  constexpr uint32_t kInfo = kShared + 0x700000, kPixels = kShared + 0x708000, kOutside = kShared + kSharedSize - 16;
  struct Case {
    const char* what;
    uint32_t height, info, pixels;
    bool infoKept, pixelsKept;
    uint32_t infoBytes, pixelBytes;
    const char* line;  // the refusal's line, if any
  } const cases[] = {
      {"96 rows, both buffers", 96, kInfo, kPixels, true, true, 768, 2048, nullptr},
      {"64 rows: off", 64, kInfo, kPixels, true, true, 0, 0, nullptr},
      {"no buffers", 96, 0, 0, false, false, 768, 2048, nullptr},
      {"information outside the shared memory", 96, kOutside, kPixels, false, true, 768, 2048,
       "PipeStart: neighbour information buffer 0x027ffff0 outside the shared memory\n"},
      {"pixels outside the shared memory", 96, kInfo, kOutside, true, false, 768, 2048,
       "PipeStart: neighbour pixel buffer 0x027ffff0 outside the shared memory\n"},
  };
  yomble::testing::CaptureLogger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h = c.height;
    Start();
    const auto src = Sources(1, "hevc_pipe_nbr", h);
    PutSource(src[0]);
    host::encoder::Record r = Frame(0, kFrameIdr);
    Put32(r.bytes.data() + kHevcPicMgmt, kPmNbrInfo, c.info);
    Put32(r.bytes.data() + kHevcPicMgmt, kPmNbrPixels, c.pixels);
    for (uint32_t a = 0x1120A94; a <= 0x1120A98; a += 4) soc::Write32(kWindow + a, 0x5A5A);
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk);
    const uint32_t info = c.infoKept ? c.info : 0, pixels = c.pixelsKept ? c.pixels : 0;
    const bool tall = c.height > 64;
    EXPECT_EQ(soc::Read32(kWindow + 0x1120A8C), info);
    EXPECT_EQ(soc::Read32(kWindow + 0x113060C), info);
    EXPECT_EQ(soc::Read32(kWindow + 0x1120ACC), pixels);
    EXPECT_EQ(soc::Read32(kWindow + 0x113064C), pixels);
    EXPECT_EQ(soc::Read32(kWindow + 0x1120A90), c.infoBytes);
    EXPECT_EQ(soc::Read32(kWindow + 0x1130610), c.infoBytes);
    EXPECT_EQ(soc::Read32(kWindow + 0x1120AD0), c.pixelBytes);
    EXPECT_EQ(soc::Read32(kWindow + 0x1130650), c.pixelBytes);
    EXPECT_EQ(soc::Read32(kWindow + 0x1120A80), tall && info ? 0x90000001u : 0u);
    EXPECT_EQ(soc::Read32(kWindow + 0x1130600), tall && info ? 0x80000001u : 0u);
    EXPECT_EQ(soc::Read32(kWindow + 0x1120AC0), tall && pixels ? 0x80000001u : 0u);
    EXPECT_EQ(soc::Read32(kWindow + 0x1130640), tall && pixels ? 0x80000001u : 0u);
    EXPECT_EQ(soc::Read32(kWindow + 0x1120A94), 0u);
    EXPECT_EQ(soc::Read32(kWindow + 0x1120A98), 0u);
    const std::string log = yomble::testing::Snapshot();
    char lines[256];
    std::snprintf(lines, sizeof lines,
                  "HEVC COMMON:: encoder_addr_src_nbr_info:%08x\nHEVC COMMON:: encoder_addr_src_nbr_pixels:%08x\n"
                  "HEVC COMMON:: encoder_addr_dst_nbr_info:%08x\nHEVC COMMON:: encoder_addr_dst_nbr_pixels:%08x\n",
                  info, pixels, info, pixels);
    EXPECT_NE(log.find(lines), std::string::npos) << log.substr(0, 3000);
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos);
    } else {
      EXPECT_EQ(log.find("PipeStart: neighbour"), std::string::npos);
    }
  }
}

// A resumed run reads the neighbours from the half row before its start
// row and writes them from it: with the start row 8 (R = 2 pairs of CTU
// rows) of a picture 4 CTUs wide, 768 and 1,536 bytes into the information
// buffer, 2,048 and 4,096 into the pixels, each channel stepping a row of
// CTUs.
TEST_F(HevcPipe, AResumedRunsNeighbourChannelsStartBehindItsStartRow) {
  h = 320;
  Start();
  contextHeight = 8;
  const auto src = Sources(1, "hevc_pipe_nbr_restart", h);
  PutSource(src[0]);
  host::encoder::Record r = Frame(0, kFrameIdr);
  Put32(r.bytes.data() + kHevcPicMgmt, kPmNbrInfo, kShared + 0x700000);
  Put32(r.bytes.data() + kHevcPicMgmt, kPmNbrPixels, kShared + 0x708000);
  std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
  struct Word {
    uint32_t address, first, resumed;
  } const words[] = {{0x1120A98, 0, 768},  {0x1120A94, 0, 768},  {0x1120AD8, 0, 2048}, {0x1120AD4, 0, 2048},
                     {0x1130618, 0, 1536}, {0x1130614, 0, 768},  {0x1130658, 0, 4096}, {0x1130654, 0, 2048},
                     {0x1120A90, 3072, 3072}, {0x1120AD0, 8192, 8192}};
  for (uint32_t ctx = 0; ctx < 2; ++ctx) {
    SCOPED_TRACE(ctx);
    ASSERT_EQ(core->PipeStart(kWindow, r.bytes.data(), ctx, &memory), kOk);
    ASSERT_EQ(core->Frame(ctx).startRow, ctx ? 8u : 0u);
    for (const Word& w : words) EXPECT_EQ(soc::Read32(kWindow + w.address), ctx ? w.resumed : w.first) << std::hex << w.address;
    core->PipeDone(kWindow, ctx, &memory);
    core->TranscodeStart(kWindow, ctx);
    const std::vector<uint32_t> z = Sizes();
    ASSERT_EQ(core->TranscodeDone(kWindow, ctx, z.data(), uint32_t(z.size()), false, &memory), kOk);
  }
  EXPECT_TRUE(core->TranscodeFrameDone(1));
}

// The whole programming prints the initialisation's search range, skip
// and intra switches and 8x8-transform mode; both paths print the
// reconstruction's luma and chroma addresses (the high and low words,
// picture words 2036 and 2040, 2044 and 2048, as the picture buffer
// leaves them), the fast path not the four switches.
TEST_F(HevcPipe, ThePipesProgrammingLogsItsModesAndDestination) {
  lowResMeEnable = 0;
  searchRange = 5;
  initPatch = [](uint8_t* r) {
    Put8(r, kHevcSkipSwitches, 1);
    Put8(r, kHevcSkipSwitches + 1, 0);
    Put32(r, kAvc8x8Mode, 2);
  };
  Start();
  const auto src = Sources(4, "hevc_pipe_mode_lines");
  yomble::testing::CaptureLogger();
  for (uint32_t i = 0; i < src.size(); ++i) {
    SCOPED_TRACE(i);
    PutSource(src[i]);
    host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : kFrameP);
    uint8_t* picture = r.bytes.data() + kHevcPicMgmt;
    Put8(picture, kPmFastPath, 1);
    core->SetStartWords(0, 1);
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk);
    const bool fast = i == 3;
    ASSERT_EQ(core->Frame(0).fastPath, fast);
    const std::string log = yomble::testing::Snapshot();
    const std::string modes =
        "HEVC COMMON:: search_range: 5\nHEVC COMMON:: disable_skip_mode: 1\nHEVC COMMON:: disable_intra_mode: 0\n"
        "HEVC COMMON:: mode_8x8_transform: 2\n";
    EXPECT_EQ(log.find(modes) != std::string::npos, !fast);
    char destination[160];
    std::snprintf(destination, sizeof destination,
                  "HEVC COMMON:: encoder_addr_dst_luma_msb= 0x%08x lsb = 0x%08x\n"
                  "HEVC COMMON:: encoder_addr_dst_chroma_msb = 0x%08x lsb = 0x%08x\n",
                  Get32(picture, 2036), Get32(picture, 2040), Get32(picture, 2044), Get32(picture, 2048));
    EXPECT_NE(log.find(destination), std::string::npos) << destination;
    if (i == 0) continue;
    // Each reference's addresses (picture words 1828 and 1844, 1860 and
    // 1876, 1892), and range 5's second fetch of list 0's first one when
    // it is the only one (the second channel is the second reference's).
    char refs[240];
    std::snprintf(refs, sizeof refs,
                  "HEVC COMMON:: encoder_ref_addr_luma_msb[0][0] = 0x%08x lsb = 0x%08x\n"
                  "HEVC COMMON:: encoder_ref_addr_chroma_msb[0][0] = 0x%08x lsb = 0x%08x\n"
                  "HEVC COMMON:: low_res_ref_addr_luma[0][0]:%08x\n",
                  Get32(picture, 1828), Get32(picture, 1844), Get32(picture, 1860), Get32(picture, 1876),
                  Get32(picture, 1892));
    EXPECT_NE(log.find(refs), std::string::npos) << refs;
    const bool one = core->SliceRecord(0).num_ref_idx_l0_active_minus1 == 0;
    EXPECT_EQ(soc::Read32(kWindow + 0x11201CC), one ? Get32(picture, 1828) : Get32(picture, 1832));
    for (uint32_t k : {0x0u, 0x10u})
      EXPECT_EQ(soc::Read32(kWindow + 0x11201C0 + k), soc::Read32(kWindow + 0x1120180 + k)) << k;
  }
}

// Search range 6 with two references in each list: list 0 takes slots 0
// and 2 and list 1 slots 1 and 3 (slot words, fetch records and the
// reference units' words); range 0 takes them in list order.
TEST_F(HevcPipe, SearchRangeSixGivesTheListsAlternateSlots) {
  rateControl = 0;
  sets = [](davev_syntax::HEVC_RPS_PARAMS* r) {
    davev_syntax::HEVC_SHORT_TERM_RPS& e = r->sets[1];
    std::memset(&e, 0, sizeof e);
    e.num_negative_pics = e.num_positive_pics = 2;
    for (uint32_t k = 0; k < 2; ++k) {
      e.used_by_curr_pic_s0_flag[k] = e.used_by_curr_pic_s1_flag[k] = 1;
    }
  };
  const uint32_t refs[2][2] = {{kRecon, kRecon + kReconSlot}, {kRecon + 2 * kReconSlot, kRecon + 3 * kReconSlot}};
  for (uint32_t range : {6u, 0u}) {
    SCOPED_TRACE(range);
    searchRange = range;
    Start();
    host::encoder::Record r = Frame(4, kFrameB);
    host::encoder::HevcHostPicture p;
    p.nalUnitType = 1;
    p.sliceType = 1;
    p.poc = 4;
    p.setIndex = 1;
    p.referenceLuma = refs[0][0];
    p.referenceChroma = refs[0][0] + kW * kH;
    p.referenceLuma1 = refs[1][0];
    p.referenceChroma1 = refs[1][0] + kW * kH;
    p.reconLuma = kRecon + 4 * kReconSlot;
    p.reconChroma = kRecon + 4 * kReconSlot + kW * kH;
    host::encoder::PutHevcHostPicture(&r, p);
    auto* slice = reinterpret_cast<davev_syntax::HEVC_SLICE_HEADER_PARAMS*>(r.bytes.data() + kOffPayload);
    slice->num_ref_idx_l0_active_minus1 = slice->num_ref_idx_l1_active_minus1 = 1;
    uint8_t* pm = r.bytes.data() + kHevcPicMgmt;
    Put32(pm, 1832, refs[0][1]);
    Put32(pm, 1864, refs[0][1] + kW * kH);
    Put32(pm, 1912, refs[1][1]);
    Put32(pm, 1944, refs[1][1] + kW * kH);
    ASSERT_EQ(core->PipeStart(kWindow, r.bytes.data(), context, &memory), kOk);
    ASSERT_EQ(core->Frame(context).searchRange, range);
    for (uint32_t list = 0; list < 2; ++list)
      for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(list * 2 + i);
        const uint32_t at = range == 6 ? 2 * i + list : 2 * list + i;
        const uint32_t word = 0xC0000000u | i << 16 | list;
        EXPECT_EQ(soc::Read32(kWindow + 0x131003C + 4 * at), word);
        EXPECT_EQ(soc::Read32(kWindow + 0x11E000C + 4 * at), word);
        EXPECT_EQ(soc::Read32(kWindow + 0x111000C + 4 * at), word);
        EXPECT_EQ(soc::Read32(kWindow + 0x112018C + 0x40 * at), refs[list][i]);
      }
  }
  searchRange = 0;
  sets = nullptr;
}

// Search range 6 needs four references: with the two of a P frame it
// becomes 0 (the mode words say so); range 5 stays.
TEST_F(HevcPipe, SearchRangeSixFallsBackToZeroWithFewerThanFourReferences) {
  const auto src = Sources(2, "hevc_pipe_range");
  for (uint32_t range : {6u, 5u}) {
    SCOPED_TRACE(range);
    searchRange = range;
    Start();
    PutSource(src[0]);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    PutSource(src[1]);
    host::encoder::Record p = Frame(1, kFrameP);
    ASSERT_EQ(Run(p), kOk);
    const uint32_t want = range == 6 ? 0 : range;
    EXPECT_EQ(core->Frame(0).searchRange, want);
    EXPECT_EQ((soc::Read32(kWindow + 0x1310000) >> 12) & 7, want);
    EXPECT_EQ((soc::Read32(kWindow + 0x1110000) >> 12) & 7, want);
  }
}

// The reconstruction unit's FIFO at the stream's first frame: a unit that
// never gets ready fails the frame after a bounded wait (0xEE0007, nothing
// written); once it answers the frame codes.
TEST_F(HevcPipe, AFifoThatNeverGetsReadyFailsTheFirstFrame) {
  const auto src = Sources(1, "hevc_pipe_fifo");
  PutSource(src[0]);
  block.HoldRcrFifo(true);
  host::encoder::Record r = Frame(0, kFrameIdr);
  const uint32_t copies = memory.copies;
  uint32_t pipe = 0;
  EXPECT_EQ(Run(r, &pipe), kTranscoderError);
  EXPECT_EQ(pipe, kTranscoderError);
  EXPECT_EQ(memory.copies, copies);
  block.HoldRcrFifo(false);
  host::encoder::Record again = Frame(0, kFrameIdr);
  EXPECT_EQ(Run(again), kOk);
  EXPECT_EQ(soc::Read32(kWindow + 0x1370208), 2u);
  EXPECT_EQ(soc::Read32(kWindow + 0x1368014), 0u);  // its status acknowledged
}

// Regions of interest: scaled to the picture and into 16-pixel blocks;
// only those above the confidence threshold are taken, at most ten, a
// region of base 0 skipped.
TEST(HevcRegions, AtMostTenConfidentRegionsAreTaken) {
  std::vector<davev_hevc::HevcRoiRecord> in(14);
  for (uint32_t i = 0; i < in.size(); ++i) {
    in[i] = {};
    in[i].iX = 25, in[i].iY = 50, in[i].iWidth = 50, in[i].iHeight = 25, in[i].iBase = 100;
    in[i].iConfidence = i == 1 ? 6 : 7;  // 600 is not above the threshold
  }
  in[2].iBase = 0;
  davev_hevc::HevcRoiRecord kept[davev_hevc::kMaxRegions];
  davev_hevc::HevcRoiBlocks blocks[davev_hevc::kMaxRegions];
  const uint32_t n = davev_hevc::ConvertRegions(in.data(), uint32_t(in.size()), 128, 96, kept, blocks);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(kept[0].iX, 32);  // 25 % of 128
  EXPECT_EQ(kept[0].iY, 48);
  EXPECT_EQ(kept[0].iWidth, 64);
  EXPECT_EQ(kept[0].iHeight, 24);
  EXPECT_EQ(kept[0].iConfidence, 700);
  EXPECT_EQ(blocks[0].iX0, 2);
  EXPECT_EQ(blocks[0].iY0, 3);
  EXPECT_EQ(blocks[0].iX1, 6);
  EXPECT_EQ(blocks[0].iY1, 4);
  EXPECT_EQ(blocks[0].iWidth, 5);
  EXPECT_EQ(blocks[0].iHeight, 2);
  // A count of 0 and no records take nothing.
  EXPECT_EQ(davev_hevc::ConvertRegions(in.data(), 0, 128, 96, kept, blocks), 0u);
  EXPECT_EQ(davev_hevc::ConvertRegions(nullptr, 5, 128, 96, kept, blocks), 0u);
}

// A host that decides its frames itself (rate-control flag 0): its slice
// fields, the SPS set it names, its references and reconstruction buffers
// (two it alternates) are used as they stand; the stream decodes to its
// source.
TEST_F(HevcPipe, FramesTheHostDecidesAreCodedWithItsReferences) {
  REQUIRE_DECODERS();
  rateControl = 0;
  Start();
  const auto src = Sources(5, "hevc_pipe_host");
  std::vector<Bytes> expected;
  const uint32_t plane = kW * h, buffers[2] = {kRecon, kRecon + kReconSlot};
  for (uint32_t i = 0; i < src.size(); ++i) {
    PutSource(src[i]);
    const bool intra = i == 0 || i == 3;
    host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : intra ? kFrameI : kFrameP);
    host::encoder::HevcHostPicture p;
    p.nalUnitType = i == 0 ? 20 : intra ? 21 : 1;
    p.sliceType = intra ? 2 : 0;
    p.poc = i;
    p.qpDelta = int32_t(i % 3) - 1;
    p.setIndex = 1;  // the previous picture only
    if (!intra) {
      p.referenceLuma = buffers[(i - 1) % 2];
      p.referenceChroma = buffers[(i - 1) % 2] + plane;
    }
    p.reconLuma = buffers[i % 2];
    p.reconChroma = buffers[i % 2] + plane;
    host::encoder::PutHevcHostPicture(&r, p);
    // The reference's low words and low-resolution picture as the host
    // gives them, logged with its addresses (its neighbours' words not).
    uint8_t* pm = r.bytes.data() + kHevcPicMgmt;
    for (uint32_t word : {1844u, 1876u, 1892u}) {
      Put32(pm, word, 0x10000 + word);
      Put32(pm, word + 4, 0xBAD);
    }
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk) << "frame " << i;
    if (!intra) {
      char refs[240];
      std::snprintf(refs, sizeof refs,
                    "HEVC COMMON:: encoder_ref_addr_luma_msb[0][0] = 0x%08x lsb = 0x%08x\n"
                    "HEVC COMMON:: encoder_ref_addr_chroma_msb[0][0] = 0x%08x lsb = 0x%08x\n"
                    "HEVC COMMON:: low_res_ref_addr_luma[0][0]:%08x\n",
                    p.referenceLuma, 0x10000u + 1844, p.referenceChroma, 0x10000u + 1876, 0x10000u + 1892);
      EXPECT_NE(yomble::testing::Snapshot().find(refs), std::string::npos) << refs;
    }
    EXPECT_EQ(core->SliceRecord(0).slice_qp_delta, p.qpDelta);
    const Bytes coded = Coded();
    stream.insert(stream.end(), coded.begin(), coded.end());
    expected.push_back(src[i].yuv);
  }
  ExpectBothDecodersGive(expected);
  // A set index beyond the SPS's sets: refused, nothing written.
  host::encoder::Record bad = Frame(5, kFrameP);
  host::encoder::HevcHostPicture p;
  p.sliceType = 0;
  p.poc = 5;
  p.setIndex = 9;
  p.referenceLuma = buffers[0];
  p.referenceChroma = buffers[0] + plane;
  p.reconLuma = buffers[1];
  p.reconChroma = buffers[1] + plane;
  host::encoder::PutHevcHostPicture(&bad, p);
  const uint32_t copies = memory.copies;
  EXPECT_EQ(Run(bad), kBadParameter);
  EXPECT_EQ(memory.copies, copies);
}

// The lambda family at the QPs the tables give, and the weight words.
TEST(HevcMcpu, LambdasAndWeightWordsHaveTheirTabledValues) {
  struct Case {
    uint32_t qp, sse, sad;
  };
  const Case mode0[] = {{0, 9, 12}, {12, 9, 12}, {24, 145, 48}, {36, 2334, 193}, {63, 1048575, 4373}};
  for (const Case& c : mode0) {
    EXPECT_EQ(davev_hevc::LambdaSse(0, c.qp), c.sse) << c.qp;
    EXPECT_EQ(davev_hevc::LambdaSad(0, c.qp), c.sad) << c.qp;
    EXPECT_EQ(davev_hevc::LambdaRecon(0, c.qp), 16 * ((c.sad + 8) / 16)) << c.qp;
  }
  EXPECT_EQ(davev_hevc::LambdaMe(0), 1u);
  EXPECT_EQ(davev_hevc::LambdaMe(12), 1u);
  EXPECT_EQ(davev_hevc::LambdaMe(36), 16u);
  EXPECT_EQ(davev_hevc::LambdaMe(51), 91u);
  EXPECT_EQ(davev_hevc::LambdaMe(60), 91u);
  EXPECT_EQ(davev_hevc::WeightWord(16), 0x10000010u);
  EXPECT_EQ(davev_hevc::WeightWord(24), 24u | (65536u / 24 & 0x3FFF) << 16);
  EXPECT_EQ(davev_hevc::WeightWord(256 + 16), 0x10000010u);  // modulo 256
  EXPECT_EQ(davev_hevc::WeightWord(256), 0u);                // no reciprocal of 0
}

// The variance-class tables: entries past count1 are 0, past count2 0xFFFF.
TEST_F(HevcPipe, TheQpLookUpTablesFillTheirRestAsTheyShould) {
  davev_hevc::generateQpLutVarForHardware(kWindow, 1024, 0, 8);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(soc::Read32(kWindow + 0x1170140 + 4 * i), 0u) << i;
  const uint32_t b[8] = {1889, 3756, 8124, 16257, 16257, 16257, 16257, 16257};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(soc::Read32(kWindow + 0x1170180 + 4 * i), b[i]) << i;
  davev_hevc::generateQpLutVarForHardware(kWindow, 2048, 3, 2);
  EXPECT_EQ(soc::Read32(kWindow + 0x1170140), (512u + 593 * 2048) >> 10);
  EXPECT_EQ(soc::Read32(kWindow + 0x1170148), (512u + 237 * 2048) >> 10);
  EXPECT_EQ(soc::Read32(kWindow + 0x117014C), 0u);
  EXPECT_EQ(soc::Read32(kWindow + 0x1170184), (512u + 3756 * 2048) >> 10);
  EXPECT_EQ(soc::Read32(kWindow + 0x1170188), 0xFFFFu);
}

// A frame's micro-controller words: an I slice restricts nothing, a P slice
// allows every mode with PCM flagged; the reconstruction lambda follows the
// slice's QP.
TEST_F(HevcPipe, TheMicroControllerWordsFollowTheSlice) {
  const auto src = Sources(2, "hevc_pipe_mcpu");
  PutSource(src[0]);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(idr), kOk);
  EXPECT_EQ(soc::Read32(kWindow + 0x1330550), 0u);
  EXPECT_EQ(soc::Read32(kWindow + 0x13305D0), 7u);
  EXPECT_EQ(soc::Read32(kWindow + 0x137020C), davev_hevc::LambdaRecon(0, 30));
  EXPECT_EQ(soc::Read32(kWindow + 0x1330878), 684u | 684u << 16);
  PutSource(src[1]);
  host::encoder::Record p = Frame(1, kFrameP);
  ASSERT_EQ(Run(p), kOk);
  EXPECT_EQ(soc::Read32(kWindow + 0x1330550), 0x1FFFFFu | 1u << 24);
  EXPECT_EQ(soc::Read32(kWindow + 0x13305D0), 0x1Fu);
  EXPECT_EQ(soc::Read32(kWindow + 0x137020C), davev_hevc::LambdaRecon(1, 32));
  // Deblocking as the PPS has it (off, no override in the header), across
  // slices as the PPS says.
  EXPECT_EQ(soc::Read32(kWindow + 0x1390208) & 1, uint32_t(pps->pps_deblocking_filter_disabled_flag));
  EXPECT_EQ((soc::Read32(kWindow + 0x1390208) >> 1) & 1, uint32_t(pps->pps_loop_filter_across_slices_enabled_flag));
}

// QP modulation's steps at their edges.
TEST(HevcQpModulation, TentRangeThresholdsAndFlatQpAtTheirEdges) {
  const uint32_t tents[][2] = {{0, 0}, {15, 15}, {16, 15}, {20, 15}, {21, 14}, {34, 1}, {35, 0}, {51, 0}};
  for (const auto& t : tents) EXPECT_EQ(davev_hevc::QpTent(t[0]), t[1]) << t[0];
  EXPECT_EQ(davev_hevc::MinNegativeRange(true, 5000, 0), 4u);
  EXPECT_EQ(davev_hevc::MinNegativeRange(false, 0, 0), 0u);
  EXPECT_EQ(davev_hevc::MinNegativeRange(false, 50, 0), 4u);    // 57 / 14
  EXPECT_EQ(davev_hevc::MinNegativeRange(false, 104, 0), 7u);   // 111 / 14 = 7
  EXPECT_EQ(davev_hevc::MinNegativeRange(false, 1000, 0), 7u);  // capped
  EXPECT_EQ(davev_hevc::MinNegativeRange(false, 1000, 9), 0u);  // less the range, not below 0
  // Average variance 0: on a reset frame low classes 0 to 3 get 0, the six
  // high classes in use 0; later every low class is disabled, eight high 0.
  uint32_t low[16], high[8];
  davev_hevc::ClassThresholds(0, davev_hevc::MinNegativeRange(true, 0, 0), true, low, high);
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(low[k], k < 4 ? 0u : 0xFFFFFFFFu) << k;
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(high[k], k < 6 ? 0u : 65535u) << k;
  davev_hevc::ClassThresholds(0, davev_hevc::MinNegativeRange(false, 0, 0), false, low, high);
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(low[k], 0xFFFFFFFFu) << k;
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(high[k], 0u) << k;
  davev_hevc::ClassThresholds(1000, 2, false, low, high);
  EXPECT_EQ(low[0], (593u * 1000 + 512) >> 10);
  EXPECT_EQ(low[1], (365u * 1000 + 512) >> 10);
  EXPECT_EQ(low[2], 0xFFFFFFFFu);
  EXPECT_EQ(high[7], (16257u * 1000 + 512) >> 10);
  // The flat table: QP 0 of 8-bit video clamps to its first entry, QP 26
  // (index 38) is 20, 10-bit video adds the offset.
  EXPECT_EQ(davev_hevc::FlatBlockMinQp(0, 0), 0u);
  EXPECT_EQ(davev_hevc::FlatBlockMinQp(26, 0), 20u);
  EXPECT_EQ(davev_hevc::FlatBlockMinQp(51, 0), 25u);
  EXPECT_EQ(davev_hevc::FlatBlockMinQp(38, 12), 12u + 20);
}

// With QP modulation on: the first frame is a reset frame (average 1000,
// four low classes, six high ones), the next takes the running average of
// the pipe's variance (0 in this model) with it.
TEST_F(HevcPipe, QpModulationWordsOfAResetFrameAndOfTheNext) {
  qpModulation = 1;
  Start();
  const auto src = Sources(2, "hevc_pipe_qpmod");
  PutSource(src[0]);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(idr), kOk);
  EXPECT_EQ(soc::Read32(kWindow + 0x117011C), 0x8000u | 30u << 16);
  EXPECT_EQ(soc::Read32(kWindow + 0x117013C), 1000u);
  EXPECT_EQ(soc::Read32(kWindow + 0x1170140), (512u + 593 * 1000) >> 10);
  EXPECT_EQ(soc::Read32(kWindow + 0x1170150), 0u);          // the fifth low class is off
  EXPECT_EQ(soc::Read32(kWindow + 0x1170198), 0xFFFFu);     // the seventh high class unused
  EXPECT_EQ(core->ZeroVarianceQp(), 26u);
  PutSource(src[1]);
  host::encoder::Record p = Frame(1, kFrameP);
  ASSERT_EQ(Run(p), kOk);
  EXPECT_EQ(core->AverageVariance(), (0u + 1000 + 1) / 2);
  EXPECT_EQ(soc::Read32(kWindow + 0x117011C), 0x8000u | 32u << 16);
}

// B pictures the host decides: I0 P2 B1 P4 B3, the B pictures between
// their anchors (list 0 the earlier, list 1 the later), not references;
// the pipe's list-1 slot and the B slice words go to the block, which
// averages both references where that equals the source. Both decoders
// give every picture in output order.
TEST_F(HevcPipe, BPicturesBetweenTheirAnchorsDecodeToTheirSource) {
  REQUIRE_DECODERS();
  rateControl = 0;
  sets = [](davev_syntax::HEVC_RPS_PARAMS* r) {
    r->num_short_term_ref_pic_sets = 2;
    for (davev_syntax::HEVC_SHORT_TERM_RPS& e : r->sets) std::memset(&e, 0, sizeof e);
    r->sets[0].num_negative_pics = 1;  // {-2}: the anchor before
    r->sets[0].delta_poc_s0_minus1[0] = 1;
    r->sets[0].used_by_curr_pic_s0_flag[0] = 1;
    r->sets[1].num_negative_pics = 1;  // {-1, +1}: both anchors
    r->sets[1].num_positive_pics = 1;
    r->sets[1].used_by_curr_pic_s0_flag[0] = 1;
    r->sets[1].used_by_curr_pic_s1_flag[0] = 1;
  };
  Start();
  // The source's still parts skip in the B pictures (the average of two
  // equal anchors), its moving parts are PCM.
  const auto src = Sources(5, "hevc_pipe_b");
  const uint32_t plane = kW * h, buffers[3] = {kRecon, kRecon + kReconSlot, kRecon + 2 * kReconSlot};
  struct Step {
    uint32_t poc, type, nal, set, l0, l1, recon;
  };
  // Buffers: POC 0 in 0, 2 in 1, 1 in 2 (not kept), 4 in 0, 3 in 2.
  const Step steps[] = {{0, kFrameIdr, 20, 0, 0, 0, 0},
                        {2, kFrameP, 1, 0, 0, 0, 1},
                        {1, kFrameB, 0, 1, 0, 1, 2},
                        {4, kFrameP, 1, 0, 1, 0, 0},
                        {3, kFrameB, 0, 1, 1, 0, 2}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.poc);
    PutSource(src[st.poc]);
    host::encoder::Record r = Frame(st.poc, st.type);
    host::encoder::HevcHostPicture p;
    p.nalUnitType = st.nal;
    p.sliceType = st.type == kFrameIdr ? 2 : st.type == kFrameB ? 1 : 0;
    p.poc = st.poc;
    p.setIndex = st.set;
    if (p.sliceType != 2) {
      p.referenceLuma = buffers[st.l0];
      p.referenceChroma = buffers[st.l0] + plane;
    }
    if (p.sliceType == 1) {
      p.referenceLuma1 = buffers[st.l1];
      p.referenceChroma1 = buffers[st.l1] + plane;
    }
    p.reconLuma = buffers[st.recon];
    p.reconChroma = buffers[st.recon] + plane;
    host::encoder::PutHevcHostPicture(&r, p);
    ASSERT_EQ(Run(r), kOk);
    EXPECT_EQ(core->SliceRecord(0).slice_type, p.sliceType);
    if (p.sliceType == 1) {
      EXPECT_EQ(soc::Read32(kWindow + 0x1310040) & 0x80000001u, 0x80000001u);  // list 1 in slot 1
      EXPECT_GT(Word(kCodedHeader + 12), 0u);                                   // some blocks skipped
    }
    const Bytes coded = Coded();
    stream.insert(stream.end(), coded.begin(), coded.end());
  }
  std::vector<Bytes> expected;
  for (const Picture& p : src) expected.push_back(p.yuv);
  ExpectBothDecodersGive(expected);
}

// Rate control on (1 Mbit/s): the frames' QPs come from it, one value for
// the header and the registers, within 0 to 51; the frames' bits go back
// to it; the stream decodes to its source.
TEST_F(HevcPipe, RateControlChoosesTheQpsAndTheStreamStillDecodes) {
  REQUIRE_DECODERS();
  rateControl = 1;
  Start();
  const auto src = Sources(6, "hevc_pipe_rc");
  std::vector<Bytes> expected;
  for (uint32_t i = 0; i < src.size(); ++i) {
    PutSource(src[i]);
    // A second IDR (frame 3) carries no parameter-set charge.
    host::encoder::Record r = Frame(i, i == 0 || i == 3 ? kFrameIdr : kFrameP);
    ASSERT_EQ(Run(r), kOk) << "frame " << i;
    const int32_t qp = 26 + pps->init_qp_minus26 + core->SliceRecord(0).slice_qp_delta;
    EXPECT_GE(qp, 0);
    EXPECT_LE(qp, 51);
    EXPECT_EQ(uint32_t(qp), soc::Read32(kWindow + 0x1310038));
    // The frame's bits: its slice data; the first IDR also the parameter
    // sets' payload bits.
    const uint32_t data = soc::Read32(kWindow + 0x13F0220) + soc::Read32(kWindow + 0x13F0620);
    const uint32_t sets = i == 0 ? core->Params().headerBits - (core->Vps().epc + core->Sps().epc + core->Pps().epc) : 0;
    EXPECT_EQ(core->TranscodeBits(), 8 * data + sets);
    const Bytes coded = Coded();
    stream.insert(stream.end(), coded.begin(), coded.end());
    expected.push_back(src[i].yuv);
  }
  ExpectBothDecodersGive(expected);
}

// With rate control deciding the references (fixed QPs) and one or two B
// frames between two anchors, each coded after the later one: the
// firmware's sets name the anchor before in list 0 and the one after in
// list 1, the pipe is given those pictures, and every picture decodes to
// its source.
namespace {

// The host's table of sets as the image's GOP table indexes it for GOP_M
// gopM: anchors to the anchor before, a B frame at distance k to both
// anchors.
std::function<void(davev_syntax::HEVC_RPS_PARAMS*)> GopSets(uint32_t gopM) {
  return [gopM](davev_syntax::HEVC_RPS_PARAMS* r) {
    r->num_short_term_ref_pic_sets = gopM == 2 ? 7 : 10;
    davev_hevc::HevcReferenceSets::Settings settings;
    settings.gopM = gopM;
    davev_hevc::HevcReferenceSets table(settings);
    auto set = [r](uint32_t i, int32_t before, int32_t after) {
      davev_syntax::HEVC_SHORT_TERM_RPS& e = r->sets[i];
      std::memset(&e, 0, sizeof e);
      e.num_negative_pics = 1;
      e.delta_poc_s0_minus1[0] = uint32_t(-before - 1);
      e.used_by_curr_pic_s0_flag[0] = 1;
      if (after > 0) {
        e.num_positive_pics = 1;
        e.delta_poc_s1_minus1[0] = uint32_t(after - 1);
        e.used_by_curr_pic_s1_flag[0] = 1;
      }
    };
    for (uint32_t d = 1; d < 3 * gopM + 4; ++d) {
      uint32_t idx = 0;
      table.IndexForGop(d, &idx);
      const int32_t k = int32_t(d % gopM);
      set(idx, k == 0 ? -int32_t(gopM) : -k, k == 0 ? 0 : int32_t(gopM) - k);
    }
    set(0, -int32_t(gopM), 0);
  };
}

}  // namespace

TEST_F(HevcPipe, ReorderedBFramesOfTheFirmwaresSetsTakeBothAnchors) {
  REQUIRE_DECODERS();
  for (uint32_t gopM : {2u, 3u}) {
    SCOPED_TRACE("GOP_M " + std::to_string(gopM));
    rateControl = 2;
    bFrames = gopM - 1;
    sets = GopSets(gopM);
    Start();  // the stream starts with the new parameter sets
    const uint32_t frames = 2 * gopM + 1;
    const auto src = Sources(frames, "hevc_pipe_rcb");
    std::vector<uint32_t> order{0};
    for (uint32_t a = gopM; a < frames; a += gopM) {
      order.push_back(a);
      for (uint32_t k = a - gopM + 1; k < a; ++k) order.push_back(k);
    }
    std::vector<uint32_t> recon(frames);
    for (uint32_t n : order) {
      PutSource(src[n]);
      const bool anchor = n % gopM == 0;
      host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : anchor ? kFrameP : kFrameB);
      ASSERT_EQ(Run(r), kOk) << "frame " << n;
      // The pictures the pipe was given: its reconstruction, and the
      // reference of each list (slot words: bit 0 the list).
      recon[n] = soc::Read32(kWindow + 0x1130240 + 0xC);
      if (!anchor) {
        uint32_t list[2] = {0, 0};
        for (uint32_t slot = 0; slot < 2; ++slot) {
          const uint32_t word = soc::Read32(kWindow + 0x131003C + 4 * slot);
          list[word & 1] = soc::Read32(kWindow + 0x1120180 + 0x40 * slot + 0xC);
        }
        const uint32_t before = n - n % gopM;
        EXPECT_EQ(list[0], recon[before]) << "B frame " << n << ": list 0 is the anchor before";
        EXPECT_EQ(list[1], recon[before + gopM]) << "B frame " << n << ": list 1 is the anchor after";
      }
      const Bytes coded = Coded();
      stream.insert(stream.end(), coded.begin(), coded.end());
    }
    std::vector<Bytes> expected;
    for (const Picture& p : src) expected.push_back(p.yuv);
    ExpectBothDecodersGive(expected);
  }
}

// Streams of two IDR periods, the firmware deciding POCs and references
// (fixed QPs), the frames alternating between the two pipe contexts as the
// flow controller's do: no B frame, one or two B frames between anchors.
// Each period ends with P frames in display order where no later anchor
// follows (a P frame at a B frame's distance takes only the earlier
// pictures of that distance's set); every picture decodes to its source in
// both decoders.
TEST_F(HevcPipe, GopsOfTwoIdrPeriodsAcrossBothContextsDecodeToTheirSource) {
  REQUIRE_DECODERS();
  constexpr uint32_t kFrames = 12, kIdrPeriod = 8;
  // The test size, and one of whole minimum coding blocks (8) but not of
  // whole 16-sample blocks: its last CTU column and row are coded in
  // blocks of 8 at the picture's edge.
  for (auto [gopM, width, height] : {std::tuple{1u, kW, kH}, std::tuple{2u, kW, kH}, std::tuple{3u, kW, kH},
                                     std::tuple{1u, 200u, 120u}, std::tuple{2u, 200u, 120u}}) {
    SCOPED_TRACE("GOP_M " + std::to_string(gopM) + ", " + std::to_string(width) + "x" + std::to_string(height));
    w = width;
    h = height;
    const auto src = Sources(kFrames, "hevc_pipe_gops_" + std::to_string(w), h, w);
    rateControl = 2;
    bFrames = gopM - 1;
    sets = GopSets(gopM);
    Start();
    // Coding order: each period's IDR, each anchor followed by the B frames
    // before it, the frames after the period's last anchor as P frames.
    struct Step {
      uint32_t number, type;
    };
    std::vector<Step> order;
    for (uint32_t idr = 0; idr < kFrames; idr += kIdrPeriod) {
      const uint32_t end = std::min(idr + kIdrPeriod, kFrames);
      order.push_back({idr, kFrameIdr});
      uint32_t a = idr + gopM;
      for (; a < end; a += gopM) {
        order.push_back({a, kFrameP});
        for (uint32_t k = a - gopM + 1; k < a; ++k) order.push_back({k, kFrameB});
      }
      for (uint32_t k = a - gopM + 1; k < end; ++k) order.push_back({k, kFrameP});
    }
    for (size_t i = 0; i < order.size(); ++i) {
      const Step& c = order[i];
      SCOPED_TRACE("frame " + std::to_string(c.number));
      context = uint32_t(i & 1);
      PutSource(src[c.number]);
      host::encoder::Record r = Frame(c.number, c.type);
      ASSERT_EQ(Run(r), kOk);
      EXPECT_EQ(core->SliceRecord(context).slice_pic_order_cnt_lsb, c.number % kIdrPeriod);
      const Bytes coded = Coded();
      stream.insert(stream.end(), coded.begin(), coded.end());
    }
    std::vector<Bytes> expected;
    for (const Picture& p : src) expected.push_back(p.yuv);
    ExpectBothDecodersGive(expected);
  }
}

// With rate control on, the pipe's SATD sums (Seb5 w7 and w8) reach the
// rate model as the frame's complexity; a pipe that reports none leaves the
// frames simple (the buffer alone moves the QP).
TEST_F(HevcPipe, ThePipesSatdSumsAreTheRateModelsComplexity) {
  rateControl = 1;
  const uint32_t mbs = ((kW + 15) / 16) * ((h + 15) / 16);
  struct Case {
    uint32_t intra[2], inter[2];
  };
  const Case cases[] = {{{1000 * mbs, 1000 * mbs}, {0, 500 * mbs}}, {{0, 0}, {0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intra[0]);
    Start();
    for (uint32_t n = 0; n < 2; ++n) {
      // The pipe's words as a test sets them, after the model's run.
      afterPipe = [&] {
        soc::Write32(kWindow + 0x13C4000 + 28, c.intra[n]);
        soc::Write32(kWindow + 0x13C4000 + 32, c.inter[n]);
      };
      host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP);
      ASSERT_EQ(Run(r), kOk);
    }
    afterPipe = nullptr;
    // Per macroblock: IDR 1000; P (0.5 x 1000 + 1000) / 1.5 + (0.5 x 0 +
    // 500) / 1.5, averaged with the IDR's.
    const double complexity = c.intra[0] ? (0.5 * 1000 + (1000.0 + 500.0 / 1.5)) / 1.5 : 0;
    const float expected = complexity > 5 ? std::pow(float(complexity), 0.75f) : float(complexity);
    EXPECT_NEAR(core->RateControl().Complexity(), expected, 1e-3 * expected + 1e-6);
  }
}

// A frame coded in two runs is one frame to the rate control: counted once
// after its last run, with the bits of both (its QP was decided once).
// These are the transcoder's bits, which rate control accounts without
// `bUseCAVLCBits` (with it, the pipe's estimate: see
// RateControlAccountsThePipesEstimateUntilTheTranscodersCountReplacesIt).
TEST_F(HevcPipe, AFrameInTwoRunsIsAccountedOnceWithTheBitsOfBoth) {
  rateControl = 1;
  h = 320;  // ten CTU rows
  initPatch = [](uint8_t* r) { Put8(r, kInitUseCavlcBits, 0); };
  Start();
  contextHeight = 8;  // four CTU rows, then the rest
  double expected = 0;
  for (uint32_t n = 0; n < 2; ++n) {
    host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP);
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    uint32_t bits = 0, runs = 0;
    for (uint32_t ctx = 0; runs < 4; ctx ^= 1) {
      ++runs;
      core->PipeStart(kWindow, r.bytes.data(), ctx, &memory);
      core->PipeDone(kWindow, ctx, &memory);
      core->TranscodeStart(kWindow, ctx);
      const std::vector<uint32_t> z = Sizes();
      ASSERT_EQ(core->TranscodeDone(kWindow, ctx, z.data(), uint32_t(z.size()), false, &memory), kOk);
      bits += 8 * (soc::Read32(kWindow + 0x13F0220) + soc::Read32(kWindow + 0x13F0620));
      if (core->TranscodeFrameDone(ctx)) break;
    }
    ASSERT_EQ(runs, 2u);
    if (n == 0) bits += core->Params().headerBits - (core->Vps().epc + core->Sps().epc + core->Pps().epc);
    EXPECT_EQ(core->TranscodeBits(), bits);
    // The first frame counts 67 % of its bits (78 % below 1,400 bits/s per
    // macroblock); later ones all of them.
    const double mbs = (kW / 16) * (h / 16);
    expected += n == 0 ? (1000000 < 1400 * mbs ? 0.78 : 0.67) * bits : bits;
    EXPECT_NEAR(core->RateControl().VirtualBuffer(), expected, 1.0) << "frame " << n;
  }
}

// Static areas on hand-worked flag maps. The 128x96 picture is a grid of 8
// x 6 blocks, one flag word a row. Columns 0-3 are static in all three
// sampled frames of a group, columns 4-7 in the first only. At the
// threshold level 2 a cell is marked when at least 1 (corner), 2 (edge) or
// 4 (inner) of its neighbours are static in two frames or more: columns
// 0-3 everywhere, column 4 on the top and bottom edges (two static
// neighbours of five), nothing right of it: 26 blocks.
TEST_F(HevcPipe, StaticAreaMapsAndTheirQpLoweringFromHandWorkedFlags) {
  const uint32_t kMap[6] = {0x1F, 0x0F, 0x0F, 0x0F, 0x0F, 0x1F};
  struct Case {
    uint32_t selection;
    // Frames whose flags are sampled (the period's sampling frames) and the
    // first frame that takes the group's map: selection 1 samples every
    // frame of its period of 3, selection 2 frames 0 and 2 of a period of 4.
    std::vector<uint32_t> sampled;
    uint32_t mapFrame, nextMapFrame;
  };
  // Selection 2's next group is sampled from frame 6 on (frames 6, 8, 10).
  const Case cases[] = {{1, {0, 1, 2}, 3, 6}, {2, {0, 2, 4}, 5, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    qpModulation = 1;
    staticSel = c.selection;
    Start();
    const auto src = Sources(1, "hevc_pipe_static");
    PutSource(src[0]);
    uint32_t frame = 0;
    afterPipe = [&] {
      // The group's first sampled frame: every column static; the others:
      // columns 0-3 only. A frame that is not sampled: nothing static.
      const bool first = frame == c.sampled[0];
      const bool sampled = std::find(c.sampled.begin(), c.sampled.end(), frame) != c.sampled.end();
      for (uint32_t r = 0; r < 6; ++r)
        soc::Write32(kWindow + 0x1364D00 + 4 * r, !sampled ? 0u : first ? 0xFFu : 0x0Fu);
      soc::Write32(kWindow + 0x1364010, 0);  // no marked block needed coefficients
    };
    for (; frame < c.mapFrame; ++frame) {
      host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : kFrameP);
      ASSERT_EQ(Run(r), kOk) << frame;
      // The stream's first frame clears the map; no frame before the
      // group's result lowers QP.
      EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 96), 0u) << frame;
      EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 88), frame == 0 ? 1u : 0u) << frame;
    }
    EXPECT_EQ(soc::Read32(kWindow + 0x1186F50), 0u);
    // The reference frame after the group: the map goes to the motion
    // estimation; the lowering is QP - previous QP + the kept lowering,
    // which the stream's start set to the initial QP 30 - 21 = 9.
    uint32_t before = core->Frame(0).qp;
    host::encoder::Record r = Frame(frame, kFrameP);
    ASSERT_EQ(Run(r), kOk);
    EXPECT_EQ(core->StaticAreas().ibMode, 2u);
    EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 88), 1u);
    EXPECT_EQ(int32_t(soc::Read32(kWindow + 0x1184000 + 96)),
              std::max(0, int32_t(core->Frame(0).qp) - int32_t(before) + 9));
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(soc::Read32(kWindow + 0x1186F50 + 4 * k), kMap[k]) << k;
    EXPECT_EQ(core->StaticAreas().totalLowQpMb, 26u);
    // None of the 26 needed coefficients (under 15 %): the kept lowering
    // grows by 4, up to 12 (in data-rate-limit mode up to the QP's limit,
    // 5 for QPs 28 to 31).
    const uint32_t kept = core->IsDataRateLimitMode() ? 5u : 12u;
    EXPECT_EQ(core->StaticAreas().lowerDeltaQp, kept);
    for (++frame; frame <= c.nextMapFrame; ++frame) {
      before = core->Frame(0).qp;
      host::encoder::Record q = Frame(frame, kFrameP);
      ASSERT_EQ(Run(q), kOk) << frame;
      EXPECT_EQ(core->StaticAreas().ibMode, frame == c.nextMapFrame ? 2u : 0u) << frame;
      if (frame != c.mapFrame + 1) continue;
      // A frame that sends no map: the static border block behind the
      // image, the map's first and last rows and its edge columns (column
      // 0 marked in all six rows, column 7 in none).
      const uint64_t border = kWindow + 0x1184000 + 1040;
      EXPECT_EQ(soc::Read32(border), 0x1Fu);
      EXPECT_EQ(soc::Read32(border + 4), 0u);
      EXPECT_EQ(soc::Read32(border + 16), 0x1Fu);
      EXPECT_EQ(soc::Read32(border + 32), 0x3Fu);
      EXPECT_EQ(soc::Read32(border + 44), 0u);
      EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 1036), core->StaticAreas().lastLowerDeltaQp);
    }
    EXPECT_EQ(int32_t(soc::Read32(kWindow + 0x1184000 + 96)),
              std::max(0, int32_t(core->Frame(0).qp) - int32_t(before) + int32_t(kept)));
    afterPipe = nullptr;
  }
}

// Selection 3 on the driver's values of each picture (words 1760 to 1780)
// and the hand-worked flags above: kind 1 starts the counts afresh, the
// sampled frames' flags are counted and the blocks counted static in two
// frames or more go into the header (137408: columns 0-3, 24 blocks);
// kind 2 sends a map made from the counts (26 blocks) or, when the picture
// says it has one, the kept one, starts the counts afresh (a frame's own
// flags count once: none in the header), with the driver's lowering unless more
// blocks are marked than its share of the 48 macroblocks; kind 3 and any
// other value lower nothing, and kind 3 counts nothing.
TEST_F(HevcPipe, StaticAreaSelectionThreeFollowsTheDriversValuesOfEachPicture) {
  const uint32_t kMap[6] = {0x1F, 0x0F, 0x0F, 0x0F, 0x0F, 0x1F};
  qpModulation = 1;
  staticSel = 3;
  Start();
  PutSource(Sources(1, "hevc_pipe_static3")[0]);
  uint32_t frame = 0;
  afterPipe = [&] {
    for (uint32_t r = 0; r < 6; ++r) soc::Write32(kWindow + 0x1364D00 + 4 * r, (frame == 0 ? 0xFFu : 0x0Fu) | 0xFF00u);
    soc::Write32(kWindow + 0x1364010, 3);  // marked blocks that needed coefficients
  };
  struct Step {
    uint32_t kind, mapGiven, second, lower, percent;
    // The motion estimation's map state, lowering and second value, the
    // header's accumulated, low-QP and low-QP-with-coefficients counts.
    uint32_t state, lowered, meSecond, accumulated, lowQp, lowQpCoded;
    bool mapSent;
  } const steps[] = {
      {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false},                       // frame 0: all static, the counts afresh
      {0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, false},                      // 1: columns 0-3 counted twice
      {7, 0, 9, 9, 9, 0, 0, 0, 24, 0, 0, false},                      // 2: an unknown kind lowers nothing
      {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false},                       // 3: the counts afresh again
      {0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, false},                      // 4: columns 0-3 counted twice
      {2, 0, 0x1234, 5, 100, 2, 5, 0x1234, 0, 26, 3, true},           // 5: the map made from the counts
      {2, 1, 0xFFFFFFFFu, 6, 55, 2, 6, 0xFFFFFFFFu, 0, 26, 3, true},  // 6: the kept map, 26 within 55 % of 48 (26)
      {2, 1, 7, 6, 54, 2, 0, 7, 0, 26, 3, true},                      // 7: 26 over 54 % of 48 (25): no lowering
      {2, 1, 7, 8, 0xFFFFFFFFu, 2, 8, 7, 0, 26, 3, true},             // 8: the largest share does not wrap
      {3, 0, 7, 8, 100, 0, 0, 0, 0, 0, 0, false},                     // 9: kind 3, nothing at all
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(frame);
    host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : kFrameP);
    uint8_t* pm = r.bytes.data() + kHevcPicMgmt;
    Put32(pm, 1760, st.kind);
    Put32(pm, 1764, st.mapGiven);
    Put32(pm, 1768, st.second);
    Put32(pm, 1772, st.lower);
    Put32(pm, 1780, st.percent);
    for (uint32_t k = 0; k < 6; ++k) soc::Write32(kWindow + 0x1186F50 + 4 * k, 0xA5A5A5A5u);
    ASSERT_EQ(Run(r), kOk);
    EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 88), st.state);
    EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 96), st.lowered);
    EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 84), st.meSecond);
    for (uint32_t k = 0; k < 6; ++k)
      EXPECT_EQ(soc::Read32(kWindow + 0x1186F50 + 4 * k), st.mapSent ? kMap[k] : 0xA5A5A5A5u) << k;
    EXPECT_EQ(Word(kCodedHeader + 137408), st.accumulated);
    EXPECT_EQ(Word(kCodedHeader + 137412), st.lowQp);
    EXPECT_EQ(Word(kCodedHeader + 137416), st.lowQpCoded);
    ++frame;
  }
  afterPipe = nullptr;
}

// An I frame after a map sends the kept map with the kept lowering (and
// keeps QP - lowering as the intra reference QP); the lowering never
// leaves 0 to 12 however few marked blocks need coefficients.
TEST_F(HevcPipe, StaticAreaIntraFramesKeepTheMapAndTheLoweringStaysInRange) {
  qpModulation = 1;
  staticSel = 1;
  Start();
  const auto src = Sources(1, "hevc_pipe_static_i");
  PutSource(src[0]);
  afterPipe = [] {
    for (uint32_t r = 0; r < 6; ++r) soc::Write32(kWindow + 0x1364D00 + 4 * r, 0xFF);
    soc::Write32(kWindow + 0x1364010, 0);
  };
  uint32_t maxLower = 0;
  for (uint32_t frame = 0; frame < 24; ++frame) {
    host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : frame == 20 ? kFrameI : kFrameP);
    ASSERT_EQ(Run(r), kOk) << frame;
    maxLower = std::max(maxLower, core->StaticAreas().lowerDeltaQp);
    if (frame == 20) {
      EXPECT_EQ(core->StaticAreas().ibMode, 1u);
      EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 88), 1u);
      EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 96), core->StaticAreas().lowerDeltaQp);
      EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 56), core->Frame(0).qp - core->StaticAreas().lowerDeltaQp);
      for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(soc::Read32(kWindow + 0x1186F50 + 4 * k), 0xFFu) << k;
    }
  }
  EXPECT_EQ(maxLower, core->IsDataRateLimitMode() ? 5u : 12u);
  afterPipe = nullptr;
}

// Static areas on the model's own flags (a skipped CTU's blocks had no
// residual): the maps and QP lowering leave the stream decoding to its
// sources in both decoders, for both selections, and with flat-area
// protection (rate control 1) as well.
TEST_F(HevcPipe, StreamsWithStaticAreaQpModulationDecodeToTheirSources) {
  REQUIRE_DECODERS();
  const auto src = Sources(10, "hevc_pipe_static_stream");
  ASSERT_EQ(src.size(), 10u);
  struct Case {
    uint32_t selection, rc;
    uint8_t flat;
  };
  for (const Case& c : {Case{1, 2, 0}, Case{2, 2, 0}, Case{1, 1, 1}}) {
    SCOPED_TRACE(c.selection * 10 + c.flat);
    qpModulation = 1;
    staticSel = c.selection;
    rateControl = c.rc;
    flatArea = c.flat;
    Start();
    std::vector<Bytes> expected;
    uint32_t maps = 0;
    for (uint32_t i = 0; i < src.size(); ++i) {
      // Every other picture repeats the one before: its CTUs are skipped.
      const Picture& p = src[i / 2];
      PutSource(p);
      host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : kFrameP);
      ASSERT_EQ(Run(r), kOk) << i;
      if (soc::Read32(kWindow + 0x1184000 + 88) == 1 && i != 0) ++maps;
      const Bytes coded = Coded();
      stream.insert(stream.end(), coded.begin(), coded.end());
      expected.push_back(p.yuv);
    }
    EXPECT_GE(maps, 1u);
    ExpectBothDecodersGive(expected);
  }
}

TEST(HevcQpModulation, TheStaticAreaQpLowVarianceAndBitDepthTablesAtTheirEdges) {
  struct Row {
    uint32_t qp, offset, expected;
  };
  // Index QP - offset + 12: 12 (and below) gives 0, 42 gives 25, 63 (and
  // above) 30; a 10-bit offset of 12 is added.
  const Row rows[] = {{0, 0, 0}, {1, 0, 1}, {15, 0, 15}, {16, 0, 15}, {30, 0, 25}, {51, 0, 30}, {60, 0, 30},
                      {0, 12, 12}, {42, 12, 37}};
  for (const Row& r : rows) EXPECT_EQ(davev_hevc::StaticAreaQp(r.qp, r.offset), r.expected) << r.qp << " " << r.offset;
  const uint32_t depths[][3] = {{10, 8, 34}, {8, 10, 17}, {8, 8, 0}, {10, 10, 0}, {12, 8, 0}};
  for (const auto& d : depths) EXPECT_EQ(davev_hevc::BitDepthConversion(d[0], d[1]), d[2]) << d[0] << " " << d[1];
  const uint32_t row0[8] = {8, 8, 8, 8, 8, 8, 8, 8}, row3[8] = {8, 8, 8, 8, 8, 7, 6, 5}, row7[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  for (uint32_t c = 0; c < 8; ++c) {
    EXPECT_EQ(davev_hevc::LowVarianceMode(0, c), row0[c]) << c;
    EXPECT_EQ(davev_hevc::LowVarianceMode(3, c), row3[c]) << c;
    EXPECT_EQ(davev_hevc::LowVarianceMode(7, c), row7[c]) << c;
    EXPECT_EQ(davev_hevc::LowVarianceMode(9, c + 9), row7[7]) << "clamped";
  }
}

// Flat-area protection on a reset frame of QP 29 (rate control's first;
// average variance 1000, four low classes): zero-variance QP 25, the flat
// table's floor 21 (index 41) is the flat-block QP; flat flag set (29 - 21
// is not 3); the fourth class's threshold 157 less 12 is the flat limit;
// the static-area QP 24 (index 41); the capped QP 29 (the IDR's own QP + 5
// caps nothing).
TEST_F(HevcPipe, FlatAreaWordsOfAResetFrameFollowTheTables) {
  qpModulation = 1;
  rateControl = 1;
  flatArea = 1;
  Start();
  const auto src = Sources(2, "hevc_pipe_flat");
  PutSource(src[0]);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(idr), kOk);
  ASSERT_EQ(core->Frame(0).qp, 29u);
  const davev_hevc::HevcQpModState& m = core->QpModulation();
  EXPECT_EQ(m.lowClasses, 4u);
  EXPECT_EQ(m.zeroVarianceQp, 25u);
  EXPECT_EQ(m.flatMbMinQp, 21u);
  EXPECT_TRUE(m.flatFlag);
  EXPECT_EQ(m.flatLimit, 157u - 12);
  EXPECT_EQ(m.flatDelta, 0u);  // 29 - 21 - 3, scaled by the low-variance mode 0
  const uint64_t me = kWindow + 0x1184000;
  EXPECT_EQ(soc::Read32(me + 28), 25u);  // a reset frame's flat QP is the zero-variance QP
  EXPECT_EQ(soc::Read32(me + 32), 21u);
  EXPECT_EQ(soc::Read32(me + 48), 24u);
  EXPECT_EQ(soc::Read32(me + 56), 29u);
  EXPECT_EQ(soc::Read32(me + 60), 21u);
  EXPECT_EQ(soc::Read32(me + 112), 29u);
  EXPECT_EQ(soc::Read32(kWindow + 0x1324000 + 32), 1u);  // no flat level on a reset frame
  // The next frame has no flat blocks (the model counts none): level 0.
  PutSource(src[1]);
  host::encoder::Record p = Frame(1, kFrameP);
  ASSERT_EQ(Run(p), kOk);
  EXPECT_EQ(soc::Read32(kWindow + 0x1324000 + 32), 0u);
  EXPECT_EQ(m.lowClasses, 7u);  // average (0 + 1000 + 1) / 2 = 500: seven classes
}

// The transcoder's DMA channel words of every run, as numbers, and the
// run's lines: its buffers, the engines' start, the done counts, each
// segment's entry points and header copy, the last row and its slice.
TEST_F(HevcPipe, TheTranscodeWritesItsChannelWordsAndLogsItsRun) {
  Start();
  const auto src = Sources(1, "hevc_pipe_xc");
  PutSource(src[0]);
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  host::encoder::Record r = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(r), kOk);
  const std::string log = yomble::testing::Snapshot();
  const uint32_t words[][2] = {
      {0x11209C4, 0x03800010}, {0x1120A04, 0x03900010}, {0x11209C8, 0x02AC0004}, {0x1120A08, 0x02B00004},
      {0x1120B84, 0x03F00010}, {0x1120B88, 0x02CC0004}, {0x11306C4, 0x01C80008}, {0x11306C8, 0x03750004},
      {0x1130584, 0x01880010}, {0x1130588, 0x035B0004}, {0x11305C4, 0x01980010}, {0x11305C8, 0x035F0004},
  };
  for (const auto& w : words) EXPECT_EQ(soc::Read32(kWindow + w[0]), w[1]) << std::hex << w[0];
  // A new frame's CTU information starts with no row offset.
  EXPECT_EQ(soc::Read32(kWindow + 0x1120B94) & ~0x3Fu, 0u);
  EXPECT_EQ(soc::Read32(kWindow + 0x11306D4) & ~0x3Fu, 0u);
  for (const char* line : {"set buffers contextID 0 index ", "HEVC:: encoder_addr_entropy[0][0]:", "HEVC:: XC SourceGo.all 3\n",
                           "CHEVCController::ProcessHevcTranscodeDone:: Encoder 0 frame_num 0 size ",
                           "ProcessHevcTranscodeDone currMbRow ", "size count ", "Row: 0, numEntryPointOffsets: ",
                           "copy slice header 0 to 0x", "[last]: slice_count = 1, remove = 0\n", "slice count is:1\n",
                           "slice 0 offset 0\n", "CHEVCController:: XCode bitsFromTranscode ",
                           "xcode Done: currCtuRow = "})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find("restart transcode contextID"), std::string::npos);
  EXPECT_EQ(log.find("bitstream size overflow"), std::string::npos);
  // The pipe's parameter blocks of the IDR: each stage's lines, the QP's
  // lambda, the micro-controllers' images framed (or their absence).
  for (const char* line : {"HEVC COMMON:: +SetMdFwParams\n", "HEVC COMMON:: +SetMeFwParams\n",
                           "hevc_slice_header_params[0].slice_type = 2 \n", "HEVC COMMON:: -SetMeFwParams\n",
                           "HEVC COMMON:: +SetRcrFwParams\n", "HEVC COMMON:: +SetBefFwParams\n", "HEVC COMMON:: QPY ",
                           "ProcessPipeDone currMbRow ", "frame done!\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The four stages' parameters one after the other, each framed by its
  // own lines, once for the frame's one run.
  size_t at = 0;
  for (const char* line : {"HEVC COMMON:: +SetMdFwParams\n", "HEVC COMMON:: -SetMdFwParams\n",
                           "HEVC COMMON:: +SetMeFwParams\n", "HEVC COMMON:: -SetMeFwParams\n",
                           "HEVC COMMON:: +SetRcrFwParams\n", "HEVC COMMON:: -SetRcrFwParams\n",
                           "HEVC COMMON:: +SetBefFwParams\n", "HEVC COMMON:: QPY ", "HEVC COMMON:: -SetBefFwParams\n"}) {
    const size_t next = log.find(line, at);
    ASSERT_NE(next, std::string::npos) << line;
    EXPECT_EQ(log.find(line, next + 1), std::string::npos) << line;
    at = next;
  }
  const bool images = log.find("+ CHEVCController::ConfigureMCPUs\n") != std::string::npos &&
                      log.find("    ======== features = 0x") != std::string::npos &&
                      log.find("- CHEVCController::ConfigureMCPUs\n") != std::string::npos;
  const bool alone = log.find("+ CHEVCController::ConfigureNoMCPUs\n") != std::string::npos &&
                     log.find("- CHEVCController::ConfigureNoMCPUs\n") != std::string::npos;
  EXPECT_TRUE(images != alone);
}

// QP modulation's lines of an IDR and the P frame after it: the average
// variance (1000 on the reset frame), the classes, the previous and new
// slice types (2 for the IDR's I slice, then 0 for P), the
// unpredictability and the two block counts.
TEST_F(HevcPipe, QpModulationLogsItsDecisions) {
  qpModulation = 1;
  Start();
  const auto src = Sources(2, "hevc_pipe_qpmlog");
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  for (uint32_t frame = 0; frame < 2; ++frame) {
    PutSource(src[frame]);
    host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : kFrameP);
    ASSERT_EQ(Run(r), kOk) << frame;
  }
  const std::string log = yomble::testing::Snapshot();
  for (const char* line :
       {"2 prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] 0 avgVar 1000 from driver frame 0\n",
        "LowVarDebug: [   0] ", "DeRingingLowVar F 0: slice_type 2\n", "DeRingingLowVar F 1: previous_slice_type 2\n",
        "DeRingingLowVar F 1: slice_type 0\n", "DeRingingLowVar F 1: unpredictability ",
        "DeRingingLowVar F 1: LowVarMBCount "})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The static border's offset starts at its 8-bit floor, -144: the
// stream's first frames with flat-area protection write its delta
// -144 / 16 = -9 (the first frame's counts leave it where it is); the
// third, after a frame whose border counts say no border block was lowered
// (the offset then 0), writes 0.
TEST_F(HevcPipe, TheStaticBorderOffsetStartsAtItsFloor) {
  qpModulation = 1;
  rateControl = 1;
  flatArea = 1;
  Start();
  const auto src = Sources(3, "hevc_pipe_border");
  const uint32_t want[3] = {0xFFFFFFF7u, 0xFFFFFFF7u, 0};
  for (uint32_t frame = 0; frame < 3; ++frame) {
    PutSource(src[frame]);
    host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : kFrameP);
    ASSERT_EQ(Run(r), kOk) << frame;
    EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 36), want[frame]) << frame;
  }
}

// The offset moves by 4 only when the sub-count is below 75 % or above
// 85 % of the count in whole numbers (3 x 75 / 100 = 2: a sub-count of 2
// of 3 leaves it where it is), and goes to 0 once the count is at most
// 2 / 400 of the 8x8 blocks (1 of 192 here). Seen as the offset / 16 in
// the motion search's word at the next pipe start.
TEST_F(HevcPipe, TheStaticBorderOffsetStepsByWholeNumberShares) {
  qpModulation = 1;
  rateControl = 1;
  flatArea = 1;
  Start();
  constexpr uint32_t kFrames = 10;
  const auto src = Sources(kFrames, "hevc_pipe_border_share");
  // count, sub-count: five steps up from -144 to -124, then one left, one
  // down, one up, and the count too small.
  static const uint32_t kCounts[kFrames][2] = {{100, 100}, {100, 100}, {100, 100}, {100, 100}, {100, 100},
                                               {3, 2},     {100, 74},  {100, 86},  {1, 1},     {0, 0}};
  // -144, -140, -136, -132, -128, -124, -124, -128, -124, 0
  static const int32_t kWant[kFrames] = {-9, -8, -8, -8, -8, -7, -7, -8, -7, 0};
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    afterPipe = [&] {
      block.Poke<uint32_t>(0x136402C, kCounts[frame][0]);
      block.Poke<uint32_t>(0x1364028, kCounts[frame][1]);
    };
    PutSource(src[frame]);
    host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : kFrameP);
    ASSERT_EQ(Run(r), kOk) << frame;
    EXPECT_EQ(int32_t(soc::Read32(kWindow + 0x1184000 + 36)), kWant[frame]) << frame;
  }
}

// The data collection's variance line and words (nothing measures the
// least and greatest variance: 0xFFFFFFFF and 0), and with verbose bit 7
// the statistics dump of CODED_DATA_HDR as the header holds it after the
// run's sums: the ten sums at their offsets, the slice sizes up to the
// first of size 0 and their count; the transcode's end dumps it again.
TEST_F(HevcPipe, TheCollectionLogsTheVarianceAndWithVerboseBitSevenTheStatistics) {
  for (const uint32_t verbose : {0x80u, 0x7Fu}) {
    initPatch = [&](uint8_t* r) { Put32(r, kAvcVerbose, verbose); };
    Start();
    PutSource(Sources(1, "hevc_pipe_stats")[0]);
    host::encoder::Record r = Frame(0, kFrameIdr);
    afterPipe = [&] {
      for (uint32_t k = 0; k < 30; ++k) block.Poke<uint32_t>(0x13C4000 + 4 * k, 100 + k);
      block.Poke<uint32_t>(0x116400C, 4800);
      for (const auto& [at, v] : std::vector<std::pair<uint32_t, uint32_t>>{
               {28, 7777}, {56, 31}, {60, 29}, {176, 5}, {180, 6}, {184, 1000}, {184 + 536, 500}, {184 + 2 * 536, 0}, {184 + 3 * 536, 9}})
        std::memcpy(memory.At(kCodedHeader + at, 4), &v, 4);
    };
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    core->PipeStart(kWindow, r.bytes.data(), 0, &memory);
    afterPipe();
    core->PipeDone(kWindow, 0, &memory);
    const std::string log = yomble::testing::Snapshot();
    EXPECT_NE(log.find("VarSum 4800 VarMax 0 VarMin -1\n"), std::string::npos) << verbose;
    EXPECT_EQ(Word(kCodedHeader + 172), 100u);  // 4800 over 8 x 6 macroblocks
    EXPECT_EQ(Word(kCodedHeader + 176), 0xFFFFFFFFu);
    EXPECT_EQ(Word(kCodedHeader + 180), 0u);
    const std::string dump =
        "ui16_I_MbCnt is 109\nui16_Inter_MbCnt is 110\nui16_Skipped_MbCnt is 115\n"
        "ui32_BestInterSumSatd is 112\nui32_BestIntraSumSatd is 111\nui32_InterNonSkippedSumSatd is 7777\n"
        "ui32_InterSumSatd is 108\nui32_IntraSumSatd is 107\nui32_QpyInter is 31\nui32_QpyIntra is 29\n"
        "SlicesSize[0] is 1000\nSlicesSize[1] is 500\nslices_per_frame is 2\n"
        "- CHEVCController::hevcCollectDataFromCpus\n";
    if (verbose & 0x80)
      EXPECT_NE(log.find(dump), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("ui16_I_MbCnt is"), std::string::npos);
    // The transcode's end dumps the header again, with the run's one slice.
    yomble::testing::Clear();
    core->TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> z = Sizes();
    ASSERT_EQ(core->TranscodeDone(kWindow, 0, z.data(), uint32_t(z.size()), false, &memory), kOk);
    const std::string end = yomble::testing::Snapshot();
    const std::string slices = "SlicesSize[0] is " + std::to_string(Word(kCodedHeader + 184)) + "\nslices_per_frame is 1\n";
    EXPECT_EQ(end.find("ui16_I_MbCnt is 109\n") != std::string::npos && end.find(slices) != std::string::npos,
              (verbose & 0x80) != 0)
        << end;
  }
}

// The average variance is the run's variance sum over the picture's
// macroblocks, the picture being whole 32-pixel CTUs: a width or height
// that ends inside a CTU counts the CTU's macroblocks too.
TEST_F(HevcPipe, TheAverageVarianceIsPerMacroblockOfTheWholeCtuPicture) {
  struct Case {
    uint32_t w, h;
  } const cases[] = {{128, 96}, {128, 80}, {112, 96}};  // each 8 x 6 macroblocks
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    w = c.w;
    h = c.h;
    Start();
    PutSource(Sources(1, "hevc_pipe_average", h, w)[0]);
    host::encoder::Record r = Frame(0, kFrameIdr);
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    core->PipeStart(kWindow, r.bytes.data(), 0, &memory);
    block.Poke<uint32_t>(0x116400C, 4800);
    core->PipeDone(kWindow, 0, &memory);
    EXPECT_EQ(Word(kCodedHeader + 172), 100u);
  }
}

// With `bUseCAVLCBits` rate control takes the pipe's estimate (the
// syntax-element builder's words 0 and 1) at the pipe's completion, with
// its line; without it the pipe hands rate control nothing.
TEST_F(HevcPipe, WithCavlcBitsThePipeHandsRateControlItsEstimate) {
  rateControl = 1;
  for (const uint8_t cavlc : {1, 0}) {
    initPatch = [&](uint8_t* r) { Put8(r, kInitUseCavlcBits, cavlc); };
    Start();
    PutSource(Sources(1, "hevc_pipe_cavlc")[0]);
    host::encoder::Record r = Frame(0, kFrameIdr);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    core->PipeStart(kWindow, r.bytes.data(), 0, &memory);
    block.Poke<uint32_t>(0x13C4000, 1200);
    block.Poke<uint32_t>(0x13C4004, 34);
    core->PipeDone(kWindow, 0, &memory);
    const bool line = yomble::testing::Snapshot().find(
                          "CHEVCController:: Pipe frame_num = 0 rcStatsParam.bitsFromCAVLC = 1234\n") != std::string::npos;
    EXPECT_EQ(line, cavlc == 1);
  }
}

// With `bUseCAVLCBits` rate control accounts an HEVC frame when its last
// pipe run ends, by the pipe's estimate (the syntax-element builder's words
// 0 and 1, here set after the pipe's run), and the transcoder's count
// replaces the estimate two frames on (the first frame's share included)
// and moves the scale; the transcode accounts nothing. Without it the
// frame is accounted by the transcoder's count at the frame's end, and the
// pipe's end accounts nothing. Both take the frame's SATD sums alike.
TEST_F(HevcPipe, RateControlAccountsThePipesEstimateUntilTheTranscodersCountReplacesIt) {
  rateControl = 1;
  const auto sources = Sources(3, "hevc_pipe_accounted");
  const std::string accumulate = "+ DAVEVController::ProcessRateControlAccumulateBits\n";
  float frameComplexity[3] = {};
  for (const uint8_t cavlc : {1, 0}) {
    SCOPED_TRACE(int(cavlc));
    initPatch = [&](uint8_t* r) { Put8(r, kInitUseCavlcBits, cavlc); };
    Start();
    const davev_rc::CRateControl& rc = core->RateControl();
    ASSERT_TRUE(rc.Initialised());
    uint32_t finals[3] = {};
    double share = 0;
    for (uint32_t n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      PutSource(sources[n]);
      host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP);
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
      ASSERT_EQ(core->PipeStart(kWindow, r.bytes.data(), context, &memory), kOk);
      const uint32_t estimate = 1000 + 4000 * (n + 1);
      block.Poke<uint32_t>(0x13C4000, 1000);
      block.Poke<uint32_t>(0x13C4004, 4000 * (n + 1));
      const double before = rc.VirtualBuffer();
      ASSERT_TRUE(core->PipeDone(kWindow, context, &memory));
      const double atPipe = rc.VirtualBuffer() - before;
      core->TranscodeStart(kWindow, context);
      const std::vector<uint32_t> z = Sizes();
      ASSERT_EQ(core->TranscodeDone(kWindow, context, z.data(), uint32_t(z.size()), false, &memory), kOk);
      const double atTranscode = rc.VirtualBuffer() - before - atPipe;
      const std::string log = yomble::testing::Snapshot();
      const std::string xcode = "CHEVCController:: XCode frame_num = " + std::to_string(n) +
                                " rcStatsParam.bitsFromTranscode = %u";
      const size_t at = log.find(xcode.substr(0, xcode.size() - 2));
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(std::sscanf(log.c_str() + at, xcode.c_str(), &finals[n]), 1);
      EXPECT_GT(finals[n], 0u);
      size_t lines = 0;
      for (size_t k = log.find(accumulate); k != std::string::npos; k = log.find(accumulate, k + 1)) ++lines;
      if (cavlc) {
        if (n == 0) share = atPipe / estimate;
        // Frame 2 also takes frame 0's final count for its estimate.
        const double expected = n == 0 ? share * estimate
                                : n == 1 ? estimate
                                         : estimate + share * (double(finals[0]) - 5000);
        EXPECT_NEAR(atPipe, expected, 1);
        EXPECT_EQ(atTranscode, 0.0);
        EXPECT_EQ(lines, 1u);
      } else {
        if (n == 0) share = atTranscode / finals[0];
        EXPECT_EQ(atPipe, 0.0);
        EXPECT_NEAR(atTranscode, (n == 0 ? share : 1.0) * finals[n], 1);
        EXPECT_EQ(lines, 0u);
      }
      if (cavlc)
        frameComplexity[n] = rc.Complexity();
      else
        EXPECT_FLOAT_EQ(rc.Complexity(), frameComplexity[n]);
    }
    EXPECT_TRUE(std::fabs(share - 0.78) < 1e-3 || std::fabs(share - 0.67) < 1e-3) << share;
    EXPECT_FLOAT_EQ(rc.PassScale(), cavlc ? float((1.0 + finals[0] / 5000.0) / 2) : 1.0f);
  }
  // A frame in two pipe runs is accounted once, when its last run ends, by
  // the estimate over both runs (the block model's own counts of its CTUs)
  // and their SATD sums, as the transcode takes both runs' without the flag.
  h = 320;
  contextHeight = 8;
  const auto tall = Sources(1, "hevc_pipe_accounted_parts", h);
  float complexity = 0;
  for (const uint8_t cavlc : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "in parts " << int(cavlc));
    initPatch = [&](uint8_t* r) { Put8(r, kInitUseCavlcBits, cavlc); };
    Start();
    PutSource(tall[0]);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    host::encoder::Record r = Frame(0, kFrameIdr);
    uint32_t runs = 0;
    const double before = core->RateControl().VirtualBuffer();
    ASSERT_EQ(RunInParts(r, &runs), kOk);
    EXPECT_EQ(runs, 2u);
    if (!cavlc) {
      EXPECT_FLOAT_EQ(core->RateControl().Complexity(), complexity);
      continue;
    }
    complexity = core->RateControl().Complexity();
    EXPECT_GT(complexity, 0.0f);
    const std::string log = yomble::testing::Snapshot();
    const std::string pipe = "CHEVCController:: Pipe frame_num = 0 rcStatsParam.bitsFromCAVLC = ";
    const size_t first = log.find(pipe), last = log.rfind(pipe), once = log.find(accumulate);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, first);  // a line a run
    ASSERT_NE(once, std::string::npos);
    EXPECT_GT(once, last);
    EXPECT_EQ(log.find(accumulate, once + 1), std::string::npos);
    unsigned part = 0, total = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + first + pipe.size(), "%u", &part), 1);
    ASSERT_EQ(std::sscanf(log.c_str() + last + pipe.size(), "%u", &total), 1);
    EXPECT_GT(part, 0u);
    EXPECT_GT(total, part);
    const double accounted = core->RateControl().VirtualBuffer() - before;
    EXPECT_TRUE(std::fabs(accounted - 0.78 * total) < 1 || std::fabs(accounted - 0.67 * total) < 1) << accounted;
  }
}

// With the pipe's bits counted, a frame given a context height (here two
// runs of 8 rows of macroblocks, 320 rows high) says after each
// transcode run whether it is done; without them, or for a frame in one
// run, the transcode says nothing of it.
TEST_F(HevcPipe, WithCavlcBitsATranscodeRunOfAFrameInPartsSaysWhetherItIsDone) {
  h = 320;
  const auto tall = Sources(1, "hevc_pipe_xcdone", h);
  struct Case {
    uint8_t cavlc;
    uint32_t contextHeight;
    const char* const lines[2];  // after each run's bits line, or null for none
  } const cases[] = {
      {1, 8, {"frame not done!\nxcode Done:", "frame done!\nxcode Done:"}},
      {0, 8, {nullptr, nullptr}},
      {1, 0, {nullptr, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.cavlc) << " " << c.contextHeight);
    initPatch = [&](uint8_t* r) { Put8(r, kInitUseCavlcBits, c.cavlc); };
    contextHeight = c.contextHeight;
    Start();
    PutSource(tall[0]);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    host::encoder::Record r = Frame(0, kFrameIdr);
    uint32_t runs = 0;
    ASSERT_EQ(RunInParts(r, &runs), kOk);
    const std::string log = yomble::testing::Snapshot();
    size_t at = 0;
    for (uint32_t run = 0; run < runs; ++run) {
      at = log.find("CHEVCController:: XCode bitsFromTranscode ", at);
      ASSERT_NE(at, std::string::npos) << run;
      at = log.find('\n', at) + 1;
      const char* want = run < 2 ? c.lines[run] : nullptr;
      if (want) {
        EXPECT_EQ(log.compare(at, std::strlen(want), want), 0) << run;
      } else {
        EXPECT_EQ(log.compare(at, 11, "xcode Done:"), 0) << run;
      }
    }
    EXPECT_EQ(runs, c.contextHeight ? 2u : 1u);
  }
}

// De-ringing strength: while every block of the last frames rang (and the
// third statistic says they all count), it jumps to 9 and climbs by one up
// to 12; once they stop it falls by a quarter a frame above 9. The mode is
// the strength rounded. The stream's first frame: 0.25 x the table's 2.
TEST_F(HevcPipe, DeRingingStrengthClimbsToTwelveAndFallsByQuarters) {
  qpModulation = 1;
  Start();
  const auto src = Sources(1, "hevc_pipe_dering");
  PutSource(src[0]);
  uint32_t frame = 0;
  afterPipe = [&] {
    const uint32_t v = frame <= 4 ? 48 : 0;  // the 8 x 6 blocks of the picture
    soc::Write32(kWindow + 0x13C4000 + 4 * 24, v);
    soc::Write32(kWindow + 0x13C4000 + 4 * 26, v);
  };
  const uint32_t expected[11] = {1, 9, 10, 11, 12, 12, 12, 12, 11, 11, 11};
  for (; frame < 11; ++frame) {
    host::encoder::Record r = Frame(frame, frame == 0 ? kFrameIdr : kFrameP);
    ASSERT_EQ(Run(r), kOk) << frame;
    EXPECT_EQ(core->QpModulation().deRingingMode, expected[frame]) << frame;
    EXPECT_EQ(soc::Read32(kWindow + 0x1184000 + 20), expected[frame]) << frame;
  }
  afterPipe = nullptr;
}

// The input stage converts a 10-bit source to the 8-bit stream; an 8-bit
// source needs nothing.
TEST_F(HevcPipe, ATenBitSourceOfAnEightBitStreamIsConvertedByTheInputStage) {
  const auto src = Sources(1, "hevc_pipe_depth");
  for (uint32_t depth : {10u, 8u}) {
    inputBitDepth = depth;
    Start();
    PutSource(src[0]);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk) << depth;
    EXPECT_EQ(soc::Read32(kWindow + 0x1170124), depth == 10 ? 34u : 0u) << depth;
  }
}

// The low-resolution stage on small frames, worked by hand.
namespace {

// Past the reconstruction buffers.
constexpr uint32_t kLowRes0 = kShared + 0x400000, kLowRes1 = kShared + 0x410000, kResults = kShared + 0x420000;

// A picture of one luma value, a 4x4 block at the top left of another.
Picture Flat(uint32_t h, uint8_t luma, uint8_t corner) {
  Picture p{kW, h, Bytes(kW * h * 3 / 2, 128)};
  std::memset(p.yuv.data(), luma, kW * h);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) p.yuv[y * kW + x] = corner;
  return p;
}

template <typename T>
void PutSlice(host::encoder::Record& r, size_t offset, T v) {
  std::memcpy(r.bytes.data() + kOffPayload + offset, &v, sizeof v);
}
#define SLICE_AT(field) offsetof(davev_syntax::HEVC_SLICE_HEADER_PARAMS, field)

uint32_t Reg(uint32_t offset) { return soc::Read32(kWindow + offset); }

}  // namespace

TEST(HevcLowRes, CostWordsScalesAndPaddingByHand) {
  // Lambda 1024 x LambdaMe(30) = 8192: a = 8, b = 4, c = 0x50000.
  uint32_t w[4];
  davev_hevc::LowResLambdaWords(1024 * davev_hevc::LambdaMe(30), w);
  EXPECT_EQ(w[0], 0x40408u);
  EXPECT_EQ(w[1], 0x60001u);
  EXPECT_EQ(w[2], 0x34000u);
  EXPECT_EQ(w[3], 0x1E000u);
  // QPs below 12 and above 51 take the table's ends.
  EXPECT_EQ(davev_hevc::LambdaMe(5), 1u);
  EXPECT_EQ(davev_hevc::LambdaMe(60), 91u);
  struct {
    int32_t weight;
    uint32_t denom;
    int32_t scale;
  } const scales[] = {{0, 6, 1024}, {-1, 2, -4096}, {64, 6, 1024}, {3, 0, 341}, {-3, 1, -682}, {127, 7, 1032}};
  for (const auto& c : scales) EXPECT_EQ(davev_hevc::LowResScale(c.weight, c.denom), c.scale) << c.weight;
  EXPECT_EQ(uint32_t(davev_hevc::LowResScale(-1, 2)) & 0x3FFF, 0x3000u);
  struct {
    uint32_t w, h, padding;
  } const pads[] = {{128, 96, 256}, {128, 128, 0}, {1920, 1080, 960}, {100, 60, 137}, {0, 0, 0}};
  for (const auto& c : pads) EXPECT_EQ(davev_hevc::LowResPadding(c.w, c.h), c.padding) << c.w << "x" << c.h;
}

TEST_F(HevcPipe, TheLowResolutionStageScalesTheFrameDownAndMeasuresItAgainstItsReference) {
  meLowResLambda = 1024;
  Start();
  // IDR: luma 40, its top-left 4x4 block 200.
  PutSource(Flat(h, 40, 200));
  host::encoder::Record idr = Frame(0, kFrameIdr);
  uint8_t* pm = idr.bytes.data() + kHevcPicMgmt;
  Put32(pm, kPmLowResOwn, kLowRes0);
  for (uint32_t k = 0; k < 8; ++k) Put32(pm, kPmLowResResults + 4 * k, kResults + 0x1000 * k);
  PutSlice<int32_t>(idr, SLICE_AT(slice_qp_delta), 30 - 26 - pps->init_qp_minus26);
  core->ProcessLRMEStart(kWindow, idr.bytes.data(), 0, &memory);
  EXPECT_EQ(block.LrmeGoes(), 1u);
  EXPECT_TRUE(core->ProcessLRMEDone(kWindow));
  // 32x24 samples padded to 32x32: the unit counts 256 black samples more.
  EXPECT_EQ(Reg(0x115019C), 256u);
  const uint32_t* hist = core->LrmeHistogram();
  EXPECT_EQ(hist[0], 0u);
  EXPECT_EQ(hist[40], 767u);
  EXPECT_EQ(hist[200], 1u);
  const uint8_t* low = memory.At(kLowRes0, 32 * 24);
  EXPECT_EQ(low[0], 200);
  EXPECT_EQ(low[1], 40);
  EXPECT_EQ(low[23 * 32 + 31], 40);
  // Output, statistics channels (S = 384 x 2), cost words of QP 30, mode (I).
  EXPECT_EQ(Reg(0x113000C), kLowRes0);
  EXPECT_EQ(Reg(0x1130010), 512u);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(Reg(0x113004C + 0x40 * k), kResults + 0x1000 * k);
    EXPECT_EQ(Reg(0x1130050 + 0x40 * k), 768u);
    EXPECT_EQ(Reg(0x1130044 + 0x40 * k), ((k + 1) * 0x80000) | 8);
  }
  EXPECT_EQ(Reg(0x1150134), 0x40408u);
  EXPECT_EQ(Reg(0x1150170), 0x1E000u);
  EXPECT_EQ(Reg(0x1150110), 0x100021u);
  EXPECT_EQ(Reg(0x1150114), 0u);  // no reference
  // The stage's two source-fetch words.
  EXPECT_EQ(Reg(0x1120104), 0x20000C0u);
  EXPECT_EQ(Reg(0x1120108), 0x18000C0u);
  EXPECT_EQ(core->LrmeSliceNumber(), 0u);

  // P: luma 50 against the IDR's quarter-resolution picture.
  PutSource(Flat(h, 50, 50));
  host::encoder::Record pf = Frame(1, kFrameP);
  pm = pf.bytes.data() + kHevcPicMgmt;
  Put32(pm, kPmLowResOwn, kLowRes1);
  Put32(pm, 1892, kLowRes0);
  PutSlice<int32_t>(pf, SLICE_AT(num_ref_idx_l0_active_minus1), 0);
  core->ProcessLRMEStart(kWindow, pf.bytes.data(), 1, &memory);
  EXPECT_TRUE(core->ProcessLRMEDone(kWindow));
  EXPECT_EQ(core->LrmeSlotWord(1, 0), 0xC0000000u);
  EXPECT_EQ(core->LrmeSlotWord(1, 1), 0u);
  EXPECT_EQ(Reg(0x1150114), 0xC0000000u);
  EXPECT_EQ(Reg(0x11205C0), 1u);
  EXPECT_EQ(Reg(0x11205CC), kLowRes0);
  EXPECT_EQ(Reg(0x11205D0), 512u);
  EXPECT_EQ(Reg(0x1130040), 0x80000001u);
  EXPECT_EQ(Reg(0x1150124), 1024u);  // no weights: the scale of weight 0
  EXPECT_EQ(Reg(0x1150110), 0x100001u);
  EXPECT_EQ(memory.At(kLowRes1, 1)[0], 50);
  // The frames' slots: the IDR's sum and no comparison, the P's distance.
  EXPECT_EQ(core->LrmeStatistic(0, 0), 0u);
  EXPECT_EQ(core->LrmeStatistic(0, 1), 40u * 767 + 200);
  EXPECT_EQ(core->LrmeStatistic(1, 0), 10u * 767 + 150);
  EXPECT_EQ(core->LrmeStatistic(1, 1), 50u * 768);
  // Each pipe run takes its frame's slot.
  ASSERT_EQ(Run(idr), kOk);
  EXPECT_EQ(Reg(0x11206D4 + 0x40), 40u * 767 + 200);
  ASSERT_EQ(Run(pf), kOk);
  EXPECT_EQ(Reg(0x11206D4), 10u * 767 + 150);
}

// The low-resolution stage's source fetch word: the initialisation's
// `pix_pck` byte (0x2B20, where the H.264 encoder's initialisation holds
// its source fetch byte) in bits 16 and up, the pixel format code (20 for
// 8-bit 4:2:0) in bits 8 to 15; its stream field 0x1120140 the two low
// bits of the initialisation's byte 0x2BF3, as the H.264 encoder's.
TEST_F(HevcPipe, TheLowResolutionStagesSourceFetchWordCarriesThePackingByte) {
  const auto src = Sources(1, "hevc_pipe_pixpck");
  for (uint8_t packing : {uint8_t(0), uint8_t(1), uint8_t(0xFF)}) {
    SCOPED_TRACE(int(packing));
    initPatch = [packing](uint8_t* r) {
      Put8(r, 0x2B20, packing);
      Put8(r, 0x2BF3, uint8_t(packing ^ 0xFE));
    };
    Start();
    PutSource(src[0]);
    host::encoder::Record r = Frame(0, kFrameIdr);
    const uint32_t goes = block.LrmeGoes();
    core->ProcessLRMEStart(kWindow, r.bytes.data(), 0, &memory);
    EXPECT_EQ(block.LrmeGoes(), goes + 1);
    EXPECT_EQ(soc::Read32(kWindow + 0x112010C), uint32_t(packing) << 16 | 20u << 8);
    EXPECT_EQ(soc::Read32(kWindow + 0x1120140), uint32_t(packing ^ 0xFE) & 3u);
    EXPECT_TRUE(core->ProcessLRMEDone(kWindow));
  }
  initPatch = nullptr;
}

// The stage names each reference it fetches in its log and, with rate
// control off (the picture names its references), gives a fetch channel no
// buffer that does not lie whole in the shared memory: the channel's
// address is 0 and the log says why.
TEST_F(HevcPipe, TheLowResolutionStageLogsItsReferencesAndRefusesOnesOutsideTheSharedMemory) {
  rateControl = 0;  // the references are the picture's own words, not the picture buffer's
  Start();
  PutSource(Flat(h, 40, 200));
  host::encoder::Record idr = Frame(0, kFrameIdr);
  Put32(idr.bytes.data() + kHevcPicMgmt, kPmLowResOwn, kLowRes0);
  core->ProcessLRMEStart(kWindow, idr.bytes.data(), 0, &memory);
  EXPECT_TRUE(core->ProcessLRMEDone(kWindow));
  yomble::testing::CaptureLogger();
  for (uint32_t reference : {kLowRes0, 0xF0000000u}) {
    SCOPED_TRACE(reference);
    yomble::testing::Clear();
    host::encoder::Record pf = Frame(1, kFrameP);
    uint8_t* pm = pf.bytes.data() + kHevcPicMgmt;
    Put32(pm, kPmLowResOwn, kLowRes1);
    Put32(pm, 1892, reference);
    PutSlice<int32_t>(pf, SLICE_AT(num_ref_idx_l0_active_minus1), 0);
    soc::Write32(kWindow + 0x11205CC, 0x5A5A5A5A);
    core->ProcessLRMEStart(kWindow, pf.bytes.data(), 1, &memory);
    const std::string log = yomble::testing::Snapshot();
    char line[96];
    std::snprintf(line, sizeof line, "HEVC COMMON:: low_res_ref_addr_luma[0][0]:%08x\n",
                  reference == kLowRes0 ? kLowRes0 : 0u);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("HEVC COMMON:: encoder_ref_addr_luma_msb[0][0] = 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("HEVC COMMON:: encoder_ref_addr_chroma_msb[0][0] = 0x"), std::string::npos) << log;
    const bool outside = reference != kLowRes0;
    EXPECT_EQ(log.find("setLRME: buffer 0xf0000000 of ") != std::string::npos, outside) << log;
    EXPECT_EQ(Reg(0x11205CC), outside ? 0u : kLowRes0);
    core->ProcessLRMEDone(kWindow);
  }
}

TEST_F(HevcPipe, TheLowResolutionStageRunsInBandsAndReportsTheSliceOfItsRow) {
  h = 160;
  contextHeight = 4;
  slices = {0, 1, 1, 2, 2};
  Start();
  PutSource(Flat(h, 40, 200));
  host::encoder::Record idr = Frame(0, kFrameIdr);
  uint8_t* pm = idr.bytes.data() + kHevcPicMgmt;
  Put32(pm, kPmLowResOwn, kLowRes0);
  // The output's words it sets whatever they held: the fourth word, the
  // context's statistics words and the four fetch constants.
  static const uint32_t kOutputWords[][2] = {
      {0x1130018, 0}, {0x11205C8, 0x240000F}, {0x1120608, 0x24F000F}, {0x1120648, 0x25E000F}, {0x1120688, 0x26D000F}};
  for (const auto& w : kOutputWords) soc::Write32(kWindow + w[0], 0xA5A5A5A5);
  for (uint32_t k = 0; k < 8; ++k) soc::Write32(kWindow + 0x113005C + 0x40 * k, 0xA5A5A5A5);
  core->ProcessLRMEStart(kWindow, idr.bytes.data(), 0, &memory);
  for (const auto& w : kOutputWords) EXPECT_EQ(Reg(w[0]), w[1]) << std::hex << w[0];
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(Reg(0x113005C + 0x40 * k), 0u) << k;
  EXPECT_EQ(Reg(0x1150104), 0u);
  EXPECT_EQ(Reg(0x1150108), 4u);
  EXPECT_FALSE(core->ProcessLRMEDone(kWindow));
  EXPECT_EQ(core->LrmeSliceNumber(), 1u);  // CTU row 1
  core->ProcessLRMEStart(kWindow, idr.bytes.data(), 1, &memory);
  EXPECT_EQ(Reg(0x1150104), 4u);
  EXPECT_EQ(Reg(0x1150108), 8u);
  EXPECT_EQ(Reg(0x113000C), kLowRes0 + 512);  // the second group of four rows
  EXPECT_TRUE(core->ProcessLRMEDone(kWindow));
  EXPECT_EQ(core->LrmeSliceNumber(), 2u);  // the last CTU row
  // The histogram of both bands: 32x40 samples padded to 32x48.
  EXPECT_EQ(Reg(0x115019C), 256u);
  EXPECT_EQ(core->LrmeHistogram()[40], 32u * 40 - 1);
  const uint8_t* low = memory.At(kLowRes0, 32 * 40);
  EXPECT_EQ(low[0], 200);
  EXPECT_EQ(low[39 * 32 + 31], 40);
  // The statistics of both runs in the frame's one slot.
  EXPECT_EQ(core->LrmeStatistic(0, 1), 40u * (32 * 40 - 1) + 200);
  // Fixed-size slices of half a row: the slice of the row's last CTU.
  slices.clear();
  ctusPerSlice = 2;
  Start();
  host::encoder::Record half = Frame(0, kFrameIdr);
  Put32(half.bytes.data() + kHevcPicMgmt, kPmLowResOwn, kLowRes0);
  core->ProcessLRMEStart(kWindow, half.bytes.data(), 0, &memory);
  EXPECT_FALSE(core->ProcessLRMEDone(kWindow));
  EXPECT_EQ(core->LrmeSliceNumber(), 3u);  // CTUs 6 and 7, the end of CTU row 1
  ctusPerSlice = 0;
}

// Without the stage the pipe's own low-resolution unit fetches each
// reference's quarter-resolution picture (picture word 1892 for list 0's
// first) in the reference's slot: control, address, stride, and the two
// statistics channels started; a picture not whole in the shared memory
// is not given to the channel.
TEST_F(HevcPipe, WithoutTheStageThePipeFetchesTheReferencesQuarterResolutionPictures) {
  lowResMeEnable = 0;
  rateControl = 0;
  const auto src = Sources(2, "hevc_pipe_lowres_fetch");
  const uint32_t plane = kW * kH;
  struct Case {
    const char* what;
    uint32_t lowRes, fetched, range;
  } const cases[] = {
      {"in the shared memory", kLowRes0, kLowRes0, 0},
      {"past the shared memory", kShared + kSharedSize - 64, 0, 0},
      {"search range 5: also the extra channel", kLowRes0, kLowRes0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    searchRange = c.range;
    Start();
    for (uint32_t a : {0x1120600u, 0x112060Cu, 0x1120610u}) soc::Write32(kWindow + a, 0);
    PutSource(src[0]);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    host::encoder::HevcHostPicture hp;
    hp.nalUnitType = 20;
    hp.reconLuma = kRecon;
    hp.reconChroma = kRecon + plane;
    host::encoder::PutHevcHostPicture(&idr, hp);
    ASSERT_EQ(Run(idr), kOk);
    PutSource(src[1]);
    host::encoder::Record r = Frame(1, kFrameP);
    host::encoder::HevcHostPicture p;
    p.sliceType = 0;
    p.poc = 1;
    p.setIndex = 1;
    p.referenceLuma = kRecon;
    p.referenceChroma = kRecon + plane;
    p.reconLuma = kRecon + kReconSlot;
    p.reconChroma = kRecon + kReconSlot + plane;
    host::encoder::PutHevcHostPicture(&r, p);
    Put32(r.bytes.data() + kHevcPicMgmt, 1892, c.lowRes);
    soc::Write32(kWindow + 0x1130040, 0);
    soc::Write32(kWindow + 0x1130080, 0);
    ASSERT_EQ(Run(r), kOk);
    EXPECT_EQ(Reg(0x11205C0) & 0xFF00FFFFu, 1u);
    EXPECT_EQ(Reg(0x11205CC), c.fetched);
    EXPECT_EQ(Reg(0x11205D0), 512u);
    EXPECT_EQ(Reg(0x1130040), 0x80000001u);
    EXPECT_EQ(Reg(0x1130080), 0x80000001u);
    const bool extra = c.range == 5;
    EXPECT_EQ(Reg(0x1120600), extra ? Reg(0x11205C0) : 0x80000000u);  // the reset parks it
    EXPECT_EQ(Reg(0x112060C), extra ? c.fetched : 0u);
    EXPECT_EQ(Reg(0x1120610), extra ? 512u : 0u);
  }
  searchRange = 0;
  lowResMeEnable = 1;
  rateControl = 2;
}

TEST_F(HevcPipe, TheLowResolutionStageGivesTheUnitNoBufferOutsideTheSharedMemory) {
  struct Case {
    const char* name;
    std::function<void(host::encoder::Record&)> patch;
    uint32_t output, reference, result0;
    uint32_t slots;
  };
  const uint32_t outside = kShared + kSharedSize + 0x1000, edge = kShared + kSharedSize - 100;
  rateControl = 0;  // the host's reference fields
  const Case cases[] = {
      {"all in place", [](host::encoder::Record&) {}, kLowRes1, kLowRes0, kResults, 1},
      {"own picture outside", [&](host::encoder::Record& r) { Put32(r.bytes.data() + kHevcPicMgmt, kPmLowResOwn, outside); },
       0, kLowRes0, kResults, 1},
      {"own picture past the end",
       [&](host::encoder::Record& r) { Put32(r.bytes.data() + kHevcPicMgmt, kPmLowResOwn, edge); }, 0, kLowRes0, kResults, 1},
      {"reference outside", [&](host::encoder::Record& r) { Put32(r.bytes.data() + kHevcPicMgmt, 1892, outside); }, kLowRes1,
       0, kResults, 1},
      {"result buffer outside",
       [&](host::encoder::Record& r) { Put32(r.bytes.data() + kHevcPicMgmt, kPmLowResResults, 0xFFFFFF00); }, kLowRes1,
       kLowRes0, 0, 1},
      {"20 list-0 references", [](host::encoder::Record& r) { PutSlice<int32_t>(r, SLICE_AT(num_ref_idx_l0_active_minus1), 19); },
       kLowRes1, kLowRes0, kResults, 4},
      {"a negative count", [](host::encoder::Record& r) { PutSlice<int32_t>(r, SLICE_AT(num_ref_idx_l0_active_minus1), -7); },
       kLowRes1, 0, kResults, 0},
  };
  for (const Case& c : cases) {
    Start();
    PutSource(Flat(h, 40, 40));
    host::encoder::Record pf = Frame(1, kFrameP);
    uint8_t* pm = pf.bytes.data() + kHevcPicMgmt;
    Put32(pm, kPmLowResOwn, kLowRes1);
    Put32(pm, 1892, kLowRes0);
    Put32(pm, kPmLowResResults, kResults);
    PutSlice<int32_t>(pf, SLICE_AT(num_ref_idx_l0_active_minus1), 0);
    c.patch(pf);
    soc::Write32(kWindow + 0x11205CC, 0xDEAD);
    soc::Write32(kWindow + 0x113004C, 0);
    core->ProcessLRMEStart(kWindow, pf.bytes.data(), 0, &memory);
    EXPECT_TRUE(core->ProcessLRMEDone(kWindow)) << c.name;
    EXPECT_EQ(Reg(0x113000C), c.output) << c.name;
    if (c.slots) { EXPECT_EQ(Reg(0x11205CC), c.reference) << c.name; }
    EXPECT_EQ(Reg(0x113004C), c.result0) << c.name;
    uint32_t slots = 0;
    for (uint32_t s = 0; s < 4; ++s) slots += core->LrmeSlotWord(0, s) != 0;
    EXPECT_EQ(slots, c.slots) << c.name;
  }
}

// The stage's result buffers as the pipe's input: each channel (0x11206CC
// + 0x40k) gets its buffer from the alignment shift of its parity on; a
// buffer not whole in the shared memory is not given to its channel, which
// keeps what it held.
TEST_F(HevcPipe, ThePipeTakesNoLowResolutionResultBufferOutsideTheSharedMemory) {
  uint32_t even = 0, odd = 0;
  davev_hevc::HevcCore::DmaAlignment(w, h, &even, &odd, false);
  const uint32_t edge = kShared + kSharedSize - 100;
  for (const bool past : {false, true}) {
    SCOPED_TRACE(past ? "buffer 5 past the end" : "all in place");
    Start();
    PutSource(Flat(h, 40, 40));
    host::encoder::Record idr = Frame(0, kFrameIdr);
    uint8_t* pm = idr.bytes.data() + kHevcPicMgmt;
    for (uint32_t k = 0; k < 8; ++k) Put32(pm, kPmLowResResults + 4 * k, kResults + 0x1000 * k);
    if (past) Put32(pm, kPmLowResResults + 4 * 5, edge);
    soc::Write32(kWindow + 0x11206CC + 0x40 * 5, 0x5A5A);
    ASSERT_EQ(Run(idr), kOk);
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t want = past && k == 5 ? 0x5A5A : kResults + 0x1000 * k + (k % 2 ? odd : even);
      EXPECT_EQ(Reg(0x11206CC + 0x40 * k), want) << k;
    }
  }
}

// With rate control on the stage finds its references in its own picture
// buffer: the nearest earlier picture by frame number for list 0 and, for a
// B frame, the nearest later one for list 1, as the quarter-resolution
// pictures those frames wrote. Coding order IDR 0, P 2, B 1, P 3 (the B
// frame is not kept: P 3 takes P 2).
TEST_F(HevcPipe, WithRateControlTheStageTakesTheNearestPicturesItFiled) {
  const uint32_t kLowRes2 = kShared + 0x430000, kLowRes3 = kShared + 0x440000;
  struct Step {
    uint32_t number, type, own;
    uint32_t slots[2];  // slot words 0 and 1
    uint32_t refs[2];   // the addresses of slots 0 and 1
  } const steps[] = {
      {0, kFrameIdr, kLowRes0, {0, 0}, {0, 0}},
      {2, kFrameP, kLowRes2, {0xC0000000u, 0}, {kLowRes0, 0}},
      {1, kFrameB, kLowRes1, {0xC0000000u, 0xC0000001u}, {kLowRes0, kLowRes2}},
      {3, kFrameP, kLowRes3, {0xC0000000u, 0}, {kLowRes2, 0}},
  };
  Start();
  ASSERT_NE(core->LrmeDpb(), nullptr);
  PutSource(Flat(h, 40, 40));
  for (const Step& st : steps) {
    host::encoder::Record r = Frame(st.number, st.type);
    uint8_t* pm = r.bytes.data() + kHevcPicMgmt;
    Put32(pm, kPmLowResOwn, st.own);
    // The host's own reference fields are not the stage's with rate control.
    Put32(pm, 1892, kLowRes3);
    Put32(pm, 1972, kLowRes3);
    PutSlice<int32_t>(r, SLICE_AT(num_ref_idx_l0_active_minus1), 2);
    PutSlice<int32_t>(r, SLICE_AT(num_ref_idx_l1_active_minus1), 2);
    soc::Write32(kWindow + 0x11205CC, 0xDEAD);
    soc::Write32(kWindow + 0x112060C, 0xDEAD);
    core->ProcessLRMEStart(kWindow, r.bytes.data(), 0, &memory);
    ASSERT_TRUE(core->ProcessLRMEDone(kWindow)) << st.number;
    for (uint32_t s = 0; s < 2; ++s) {
      EXPECT_EQ(core->LrmeSlotWord(0, s), st.slots[s]) << st.number << " slot " << s;
      if (st.slots[s]) { EXPECT_EQ(Reg(0x11205CC + 0x40 * s), st.refs[s]) << st.number << " slot " << s; }
    }
    EXPECT_EQ(core->LrmeSlotWord(0, 2), 0u) << st.number;
    EXPECT_EQ(Reg(0x113000C), st.own) << st.number;
  }
}

// Malformed frames of the stage with rate control on: an own picture
// outside the shared memory is not written and is no later frame's
// reference; a frame in two runs finds its reference once and keeps it; a
// frame type the buffer does not know finds none and the next frame still
// finds the last good picture.
TEST_F(HevcPipe, WithRateControlTheStagesBufferSkipsWhatItCannotUse) {
  struct Case {
    const char* name;
    uint32_t secondOwn, secondType;
    uint32_t secondRef;  // slot 0's address of the second frame (0: no slot)
    uint32_t thirdRef;   // and of the third
  };
  const uint32_t outside = kShared + kSharedSize + 0x1000;
  const Case cases[] = {
      {"in place", kLowRes1, kFrameP, kLowRes0, kLowRes1},
      {"own picture outside", outside, kFrameP, kLowRes0, 0},
      {"own picture zero", 0, kFrameP, kLowRes0, 0},
      {"unknown type", kLowRes1, 99, 0, kLowRes0},
  };
  for (const Case& c : cases) {
    Start();
    PutSource(Flat(h, 40, 40));
    const uint32_t own[3] = {kLowRes0, c.secondOwn, kShared + 0x430000};
    const uint32_t types[3] = {kFrameIdr, c.secondType, kFrameP};
    const uint32_t refs[3] = {0, c.secondRef, c.thirdRef};
    for (uint32_t n = 0; n < 3; ++n) {
      host::encoder::Record r = Frame(n, types[n]);
      Put32(r.bytes.data() + kHevcPicMgmt, kPmLowResOwn, own[n]);
      PutSlice<int32_t>(r, SLICE_AT(num_ref_idx_l0_active_minus1), 0);
      core->ProcessLRMEStart(kWindow, r.bytes.data(), n & 1, &memory);
      ASSERT_TRUE(core->ProcessLRMEDone(kWindow)) << c.name << " " << n;
      EXPECT_EQ(core->LrmeSlotWord(n & 1, 0), refs[n] ? 0xC0000000u : 0u) << c.name << " " << n;
      if (refs[n]) { EXPECT_EQ(Reg(0x11205CC), refs[n]) << c.name << " " << n; }
    }
  }
  // In two bands: both runs of P 1 take the IDR, P 2 takes P 1.
  h = 160;
  contextHeight = 4;
  Start();
  PutSource(Flat(h, 40, 40));
  host::encoder::Record idr = Frame(0, kFrameIdr);
  Put32(idr.bytes.data() + kHevcPicMgmt, kPmLowResOwn, kLowRes0);
  core->ProcessLRMEStart(kWindow, idr.bytes.data(), 0, &memory);
  ASSERT_FALSE(core->ProcessLRMEDone(kWindow));
  core->ProcessLRMEStart(kWindow, idr.bytes.data(), 1, &memory);
  ASSERT_TRUE(core->ProcessLRMEDone(kWindow));
  for (uint32_t n = 1; n < 3; ++n) {
    host::encoder::Record r = Frame(n, kFrameP);
    Put32(r.bytes.data() + kHevcPicMgmt, kPmLowResOwn, n == 1 ? kLowRes1 : kShared + 0x430000);
    PutSlice<int32_t>(r, SLICE_AT(num_ref_idx_l0_active_minus1), 0);
    const uint32_t expected = n == 1 ? kLowRes0 : kLowRes1;
    for (uint32_t run = 0; run < 2; ++run) {
      core->ProcessLRMEStart(kWindow, r.bytes.data(), run, &memory);
      EXPECT_EQ(Reg(0x11205CC), expected) << n << " run " << run;
      EXPECT_EQ(core->ProcessLRMEDone(kWindow), run == 1) << n << " run " << run;
    }
  }
}

TEST_F(HevcPipe, AHistogramBelowThePaddingCountIsLeftAsTheUnitGaveIt) {
  PutSource(Flat(h, 40, 40));
  host::encoder::Record idr = Frame(0, kFrameIdr);
  struct {
    uint32_t raw, kept;
  } const cases[] = {{100, 100}, {256, 0}, {0x00300000u | 300, 0x00300000u | 44}, {255, 255}};
  for (const auto& c : cases) {
    core->ProcessLRMEStart(kWindow, idr.bytes.data(), 0, &memory);
    soc::Write32(kWindow + 0x115019C, c.raw);
    EXPECT_TRUE(core->ProcessLRMEDone(kWindow));
    EXPECT_EQ(core->LrmeHistogram()[0], c.kept) << c.raw;
  }
}

TEST_F(HevcPipe, AFadeIsCodedWithTheWeightsTheLowResolutionStageFound) {
  // P pictures 20 brighter than their reference: the stage's histograms
  // give the offset, the pipe predicts with it, every CTU is skipped and
  // both decoders give the sources. Without weighted prediction the same
  // frames are coded PCM.
  struct {
    uint8_t weighted;
    uint32_t skippedBlocks;
  } const cases[] = {{1, 48}, {0, 0}};
  for (const auto& c : cases) {
    ppsPatch = [&](davev_syntax::HEVC_PICTURE_HEADER_PARAMS* p) { p->weighted_pred_flag = c.weighted; };
    meLowResLambda = 1024;
    Start();
    std::vector<Bytes> expected;
    for (uint32_t n = 0; n < 3; ++n) {
      const Picture src = Flat(h, uint8_t(60 + 20 * n), uint8_t(200 + 20 * n));
      PutSource(src);
      expected.push_back(src.yuv);
      host::encoder::Record r = Frame(n, n ? kFrameP : kFrameIdr);
      uint8_t* pm = r.bytes.data() + kHevcPicMgmt;
      Put8(pm, kPmGmvWp, 1);
      Put32(pm, kPmLowResOwn, n % 2 ? kLowRes1 : kLowRes0);
      if (n) Put32(pm, 1892, n % 2 ? kLowRes0 : kLowRes1);
      PutSlice<int32_t>(r, SLICE_AT(num_ref_idx_l0_active_minus1), 0);
      PutSlice<uint8_t>(r, SLICE_AT(luma_log2_weight_denom), 6);
      core->ProcessLRMEStart(kWindow, r.bytes.data(), 0, &memory);
      ASSERT_TRUE(core->ProcessLRMEDone(kWindow));
      ASSERT_EQ(Run(r), kOk);
      Bytes coded = Coded();
      stream.insert(stream.end(), coded.begin(), coded.end());
      if (n == 0) continue;
      EXPECT_EQ(core->SliceRecord(0).luma_weight_l0_flag[0], c.weighted) << n;
      EXPECT_EQ(core->SliceRecord(0).num_ref_idx_l0_active_minus1, 0) << n;  // one reference, as the stage's
      if (c.weighted) {
        // Weight 64 of 64, offset 20: the scale 1024, its reciprocal 256.
        EXPECT_EQ(Reg(0x1310034), 1u | 6u << 8);
        EXPECT_EQ(Reg(0x13100D8), 20u << 16 | 64);
        EXPECT_EQ(Reg(0x11903D4), 0xEC0400u);
        EXPECT_EQ(Reg(0x1330208), 256u);
        EXPECT_EQ(core->SliceRecord(0).luma_offset_l0[0], 20);
        EXPECT_EQ(core->SliceRecord(0).delta_luma_weight_l0[0], 0);
      }
      EXPECT_EQ(Word(kCodedHeader + 12), c.skippedBlocks) << n;
    }
    ExpectBothDecodersGive(expected);
  }
}

TEST_F(HevcPipe, TheDetectorsGlobalVectorReachesThePipesMotionSearch) {
  // Candidate 0 (8, 4) on all 12 blocks of 32x32, the sums agreeing: kept;
  // range 0 gives coarse (2, 1) and fine (64, 32).
  struct {
    const char* name;
    uint32_t candidate, count, sumX, sumY;
    uint32_t control, vector;
  } const cases[] = {
      {"agreeing", 8 | 4 << 8 | 12u << 16, 12, 96, 48, 0xC2200000u, 64u | 32u << 11},
      {"too few blocks", 8 | 4 << 8 | 0u << 16, 12, 0, 0, 0xC0000000u, 0},
      {"negative", 0x78 | 0x3C << 8 | 12u << 16, 12, uint32_t(-96) & 0x1FFFFF, uint32_t(-48) & 0xFFFFF,
       0xC0000000u | (uint32_t(-1) & 0xF) << 25 | (uint32_t(-2) & 0x1F) << 20, (uint32_t(-64) & 0x1FF) | (uint32_t(-32) & 0xFF) << 11},
  };
  for (const auto& c : cases) {
    Start();
    PutSource(Flat(h, 40, 40));
    // The IDR through the stage too: its quarter-resolution picture is the
    // P frame's reference there.
    host::encoder::Record idr = Frame(0, kFrameIdr);
    Put32(idr.bytes.data() + kHevcPicMgmt, kPmLowResOwn, kLowRes0);
    core->ProcessLRMEStart(kWindow, idr.bytes.data(), 0, &memory);
    ASSERT_TRUE(core->ProcessLRMEDone(kWindow));
    ASSERT_EQ(Run(idr), kOk);
    host::encoder::Record pf = Frame(1, kFrameP);
    uint8_t* pm = pf.bytes.data() + kHevcPicMgmt;
    Put8(pm, kPmGmvWp, 1);
    Put32(pm, kPmLowResOwn, kLowRes1);
    PutSlice<int32_t>(pf, SLICE_AT(num_ref_idx_l0_active_minus1), 2);
    core->ProcessLRMEStart(kWindow, pf.bytes.data(), 0, &memory);
    EXPECT_EQ(core->LrmeSlotWord(0, 1), 0u) << c.name;  // one list-0 reference with global motion
    EXPECT_EQ(Reg(0x1150110) & 0x3000, 0x3000u) << c.name;
    const uint32_t words[11] = {c.sumX, c.sumY, c.count, c.candidate};
    for (uint32_t i = 0; i < 11; ++i) soc::Write32(kWindow + 0x115059C + 4 * i, words[i]);
    ASSERT_TRUE(core->ProcessLRMEDone(kWindow));
    ASSERT_EQ(Run(pf), kOk) << c.name;
    EXPECT_EQ(Reg(0x11E000C), c.control) << c.name;
    EXPECT_EQ(Reg(0x111000C), c.control) << c.name;
    EXPECT_EQ(Reg(0x11903DC), c.vector) << c.name;
    EXPECT_EQ(Reg(0x11E4118), c.vector) << c.name;
  }
}

// The pipe's SATD sums as rate control gets them, worked by hand: a flat
// IDR with a 4x4 block 160 brighter costs 2400 intra (that block's DC
// against the 16x16 mean, 15 blocks the other way); a flat P frame 10
// brighter than it, every CTU coded, costs 1280 a 16x16 block inter and
// 2400 for the corner one, and nothing intra.
TEST_F(HevcPipe, ThePipeReportsTheSatdOfItsBlocks) {
  PutSource(Flat(h, 40, 200));
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(idr), kOk);
  EXPECT_EQ(Word(kCodedHeader + 36), 2400u);
  EXPECT_EQ(Word(kCodedHeader + 32), 0u);
  EXPECT_EQ(core->Frame(0).satdIntra, 2400u);
  PutSource(Flat(h, 50, 50));
  host::encoder::Record pf = Frame(1, kFrameP);
  ASSERT_EQ(Run(pf), kOk);
  EXPECT_EQ(Word(kCodedHeader + 0), 48u);  // every block coded
  EXPECT_EQ(Word(kCodedHeader + 36), 0u);
  EXPECT_EQ(Word(kCodedHeader + 32), 47u * 1280 + 2400);
  EXPECT_EQ(core->Frame(0).satdInter, 47u * 1280 + 2400);
  // A P frame equal to its reference: all skipped, no cost.
  ASSERT_EQ(Run(pf), kOk);
  EXPECT_EQ(Word(kCodedHeader + 12), 48u);
  EXPECT_EQ(Word(kCodedHeader + 32), 0u);
}

// The motion estimation's words by frame type and search range, worked by
// hand with full- and sub-pel lambdas 1024 and 2048: QP 30 (M 8) gives 128
// and 256, QP 32 (M 10) 160 and 320; the sub-pel words are capped at 255
// in the last; the windows, modes and counts of the frame type; without the
// low-resolution stage also its cost words (QP 30: 0x40408 first) and mode.
TEST_F(HevcPipe, TheMotionEstimationWordsFollowTheFrameTypeAndRange) {
  meFullPelLambda = 1024;
  meSubPelLambda = 2048;
  meLowResLambda = 1024;
  struct {
    const char* name;
    uint8_t stage;
    uint32_t range, type;
    uint32_t full, sub, window, mode, count, config;
  } const cases[] = {
      {"IDR", 1, 0, kFrameIdr, 128, 256, 0x12, 0x310003, 0, 0x651},
      {"P", 1, 0, kFrameP, 160, 320, 0x1126, 0x340005, 0, 0x451},
      {"I, range 4", 1, 4, kFrameI, 128, 256, 0x222C, 0x340005, 198, 0x4651},
      {"IDR, range 5", 1, 5, kFrameIdr, 128, 256, 0x222C, 0x310003, 37, 0x5651},
      {"P without the stage", 0, 0, kFrameP, 160, 320, 0x1126, 0x340005, 0, 0x451},
  };
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    lowResMeEnable = c.stage;
    searchRange = c.range;
    Start();
    soc::Write32(kWindow + 0x119031C + 0xBC, 0xAAAA);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk) << c.name;
    if (c.type != kFrameIdr) {
      host::encoder::Record f = Frame(1, c.type);
      ASSERT_EQ(Run(f), kOk) << c.name;
    }
    for (uint32_t g = 0; g < 4; ++g) {
      const uint32_t b = 0x1190300 + 0x100 * g;
      EXPECT_EQ(Reg(b), c.full) << c.name;
      EXPECT_EQ(Reg(b + 8), c.full) << c.name;
      EXPECT_EQ(Reg(b + 0xC), c.sub) << c.name;
      EXPECT_EQ(Reg(b + 0x18), 255u) << c.name;
      EXPECT_EQ(Reg(0x119031C + 0x100 * g + 0x10), c.window) << c.name;
      EXPECT_EQ(Reg(0x119031C + 0x100 * g + 0xB4), c.mode) << c.name;
    }
    EXPECT_EQ(Reg(0x119031C + 0xBC), c.count ? c.count : 0xAAAAu) << c.name;
    EXPECT_EQ(Reg(0x11E0000), c.config) << c.name;
    if (!c.stage) {
      uint32_t words[4];
      davev_hevc::LowResLambdaWords(1024 * davev_hevc::LambdaMe(32), words);
      EXPECT_EQ(Reg(0x1150134), words[0]) << c.name;
      EXPECT_EQ(Reg(0x1150110), 0x100001u) << c.name;  // HEVC, P, range 0
    }
  }
  lowResMeEnable = 1;
  searchRange = 0;
  // The fast path (a P frame after a P frame, the stage off): the costs
  // are written again, the windows stay as they were.
  lowResMeEnable = 0;
  Start();
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(idr), kOk);
  for (uint32_t n = 1; n < 4; ++n) {  // frame 3 has frame 2's two references
    if (n == 3) {
      soc::Write32(kWindow + 0x119031C + 0x10, 0xBBBB);
      soc::Write32(kWindow + 0x1190300, 0);
    }
    host::encoder::Record f = Frame(n, kFrameP);
    Put8(f.bytes.data() + kHevcPicMgmt, kPmFastPath, 1);
    ASSERT_EQ(Run(f), kOk);
  }
  EXPECT_TRUE(core->Frame(0).fastPath);
  EXPECT_EQ(Reg(0x1190300), 160u);
  EXPECT_EQ(Reg(0x119031C + 0x10), 0xBBBBu);
  lowResMeEnable = 1;
}

// Without the low-resolution stage the pipe predicts with the weights the
// slice's own pred_weight_table codes (offset 20 of weight 64/64): a fade
// of 20 a frame is skipped throughout; frames equal to their reference
// are not skipped (the decoder would add 20), and both decode to their
// sources.
TEST_F(HevcPipe, WithoutTheStageThePipePredictsWithTheSlicesOwnWeights) {
  struct {
    const char* name;
    uint8_t step;
    uint32_t skippedBlocks;
  } const cases[] = {{"a fade of 20", 20, 48}, {"no fade", 0, 0}};
  for (const auto& c : cases) {
    lowResMeEnable = 0;
    ppsPatch = [](davev_syntax::HEVC_PICTURE_HEADER_PARAMS* p) { p->weighted_pred_flag = 1; };
    Start();
    std::vector<Bytes> expected;
    for (uint32_t n = 0; n < 3; ++n) {
      const Picture src = Flat(h, uint8_t(60 + c.step * n), uint8_t(100 + c.step * n));
      PutSource(src);
      expected.push_back(src.yuv);
      host::encoder::Record r = Frame(n, n ? kFrameP : kFrameIdr);
      PutSlice<uint8_t>(r, SLICE_AT(luma_log2_weight_denom), 6);
      PutSlice<uint8_t>(r, SLICE_AT(luma_weight_l0_flag), 1);
      PutSlice<int8_t>(r, SLICE_AT(luma_offset_l0), 20);
      ASSERT_EQ(Run(r), kOk) << c.name;
      Bytes coded = Coded();
      stream.insert(stream.end(), coded.begin(), coded.end());
      if (n == 0) continue;
      EXPECT_EQ(Reg(0x1310034), 1u | 6u << 8) << c.name;
      EXPECT_EQ(Reg(0x13100D8), 20u << 16 | 64) << c.name;
      EXPECT_EQ(Word(kCodedHeader + 12), c.skippedBlocks) << c.name << " " << n;
    }
    ExpectBothDecodersGive(expected);
  }
  ppsPatch = nullptr;
  lowResMeEnable = 1;
}

// Explicit weighted bi-prediction from the slice's table (offset 10 in both
// lists, weights 64/64): a B frame between anchors 60 and 100 is predicted
// (60 + 100 + 21) >> 1 = 90, so a B source of 90 is skipped throughout and
// one of 80 (their plain average) is coded; both decode to their sources.
TEST_F(HevcPipe, BFramesArePredictedWithTheirWeightedBiPrediction) {
  REQUIRE_DECODERS();
  struct {
    const char* name;
    uint8_t bLuma;
    uint32_t skippedBlocks;
  } const cases[] = {{"B 90", 90, 48}, {"B 80", 80, 0}};
  for (const auto& c : cases) {
    rateControl = 2;
    bFrames = 1;
    lowResMeEnable = 0;
    sets = GopSets(2);
    ppsPatch = [](davev_syntax::HEVC_PICTURE_HEADER_PARAMS* p) { p->weighted_bipred_flag = 1; };
    Start();
    const Picture pictures[3] = {Flat(h, 60, 60), Flat(h, c.bLuma, c.bLuma), Flat(h, 100, 100)};
    for (uint32_t n : {0u, 2u, 1u}) {
      PutSource(pictures[n]);
      host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : n == 2 ? kFrameP : kFrameB);
      PutSlice<uint8_t>(r, SLICE_AT(luma_log2_weight_denom), 6);
      PutSlice<uint8_t>(r, SLICE_AT(luma_weight_l0_flag), 1);
      PutSlice<int8_t>(r, SLICE_AT(luma_offset_l0), 10);
      PutSlice<uint8_t>(r, SLICE_AT(luma_weight_l1_flag), 1);
      PutSlice<int8_t>(r, SLICE_AT(luma_offset_l1), 10);
      ASSERT_EQ(Run(r), kOk) << c.name << " frame " << n;
      Bytes coded = Coded();
      stream.insert(stream.end(), coded.begin(), coded.end());
      if (n == 1) {
        EXPECT_EQ(Reg(0x1310034), 2u | 6u << 8) << c.name;
        EXPECT_EQ(Word(kCodedHeader + 12), c.skippedBlocks) << c.name;
      }
    }
    ExpectBothDecodersGive({pictures[0].yuv, pictures[1].yuv, pictures[2].yuv});
  }
  ppsPatch = nullptr;
  sets = nullptr;
  bFrames = 0;
  lowResMeEnable = 1;
}

// The host's rounding-offset mode, SAO words and the reconstruction unit's
// constants in the frame's micro-controller words: mode 1 1024 and 1024,
// mode 2 682 and 342, others the slice type's 684 (I) or 340 (P) for both;
// SAO's band/edge configuration masked (0xFFFFFFFF: the 8-bit default),
// its offsets and enables (14 bits).
TEST_F(HevcPipe, RoundingOffsetsAndSaoWordsFollowTheHostsSettings) {
  struct {
    uint32_t mode, type, first, second;
    uint32_t eoBo, eoBoWord;
  } const cases[] = {
      {1, kFrameIdr, 1024, 1024, 0xFFFFFFFF, 0x03070307}, {2, kFrameIdr, 682, 342, 0x12345678, 0x02140218},
      {3, kFrameIdr, 684, 684, 0, 0},                    {3, kFrameP, 340, 340, 0xFFFFFFFF, 0x03070307},
      {0xFFFFFFFF, kFrameP, 340, 340, 0x031F031F, 0x031F031F},
  };
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    initPatch = [&](uint8_t* r) {
      Put32(r, kHevcRoundingMode, c.mode);
      Put32(r, kHevcSaoEoBoConfig, c.eoBo);
      Put32(r, kHevcSaoEnable, 0xFFFFFFFF);
      Put32(r, kHevcSaoRddLuma, 11);
      Put32(r, kHevcSaoRddChroma, 22);
    };
    Start();
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    if (c.type == kFrameP) {
      host::encoder::Record p = Frame(1, kFrameP);
      ASSERT_EQ(Run(p), kOk);
    }
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(Reg(0x1330878 + 8 * k), c.first | c.first << 16) << c.mode;
      EXPECT_EQ(Reg(0x133087C + 8 * k), c.second | c.second << 16) << c.mode;
    }
    EXPECT_EQ(Reg(0x1390210), c.eoBoWord) << c.mode;
    EXPECT_EQ(Reg(0x139025C), 11u);
    EXPECT_EQ(Reg(0x1390260), 22u);
    EXPECT_EQ(Reg(0x1390264), 0x3FFFu);
    EXPECT_EQ(Reg(0x1370214), 0x100000u);
    EXPECT_EQ(Reg(0x1370440), 0x100000u);
    EXPECT_EQ(Reg(0x1370450), 0xFFFFFFFFu);
    EXPECT_EQ(Reg(0x1370460), 7u);
  }
  initPatch = nullptr;
}

// The model's detectors and the firmware's vote end to end: a P picture
// that is its reference moved 8 luma samples right (two quarter-resolution
// samples) gives the vector (-4, 0) in two-sample units on the blocks the
// move keeps inside; the vote keeps it: coarse x -1, fine x -32.
TEST_F(HevcPipe, TheDetectorsFindAPictureMovedEightSamplesRight) {
  auto pattern = [](int32_t x, int32_t y) {
    const uint32_t v = uint32_t((x + 64) / 4) * 2654435761u ^ uint32_t(y / 4 + 7) * 40503u;
    return uint8_t(v >> 24);
  };
  Picture before{kW, h, Bytes(kW * h * 3 / 2, 128)}, after = before;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      before.yuv[y * kW + x] = pattern(int32_t(x), int32_t(y));
      after.yuv[y * kW + x] = pattern(int32_t(x) - 8, int32_t(y));
    }
  PutSource(before);
  host::encoder::Record idr = Frame(0, kFrameIdr);
  Put32(idr.bytes.data() + kHevcPicMgmt, kPmLowResOwn, kLowRes0);
  core->ProcessLRMEStart(kWindow, idr.bytes.data(), 0, &memory);
  ASSERT_TRUE(core->ProcessLRMEDone(kWindow));
  ASSERT_EQ(Run(idr), kOk);
  PutSource(after);
  host::encoder::Record pf = Frame(1, kFrameP);
  uint8_t* pm = pf.bytes.data() + kHevcPicMgmt;
  Put8(pm, kPmGmvWp, 1);
  Put32(pm, kPmLowResOwn, kLowRes1);
  Put32(pm, 1892, kLowRes0);
  PutSlice<int32_t>(pf, SLICE_AT(num_ref_idx_l0_active_minus1), 0);
  core->ProcessLRMEStart(kWindow, pf.bytes.data(), 0, &memory);
  ASSERT_TRUE(core->ProcessLRMEDone(kWindow));
  EXPECT_EQ(Reg(0x115059C + 8), 12u);                   // 4 x 3 blocks of 32x32
  EXPECT_EQ(Reg(0x115059C + 12) & 0xFFFF, 0x7Cu);       // candidate 0: x -4, y 0
  EXPECT_GE((Reg(0x115059C + 12) >> 16) & 0x3FFF, 9u);  // on most blocks
  EXPECT_EQ(core->GlobalMotion(0).coarseX, -1);
  EXPECT_EQ(core->GlobalMotion(0).fineX, -32);
  EXPECT_EQ(core->GlobalMotion(0).coarseY, 0);
  EXPECT_EQ(core->GlobalMotion(0).fineY, 0);
  ASSERT_EQ(Run(pf), kOk);
  EXPECT_EQ(Reg(0x11903DC), uint32_t(-32) & 0x1FF);
}

// The reference units beside the pipe (0x11E0000, and its second instance
// 0x11F0000 when the initialisation names it): the frame size, the slot
// words of the references with the unused slots cleared, the run's start
// row and context height, and the units' starts for P and B slices only.
// Without the second instance none of its registers is touched; without
// the low-resolution stage the pipe sizes that unit's search itself.
TEST_F(HevcPipe, TheReferenceUnitsAndTheirSecondInstanceFollowTheFrame) {
  struct {
    const char* name;
    uint8_t second, stage;
    uint32_t type;
  } const cases[] = {
      {"P, second unit", 1, 1, kFrameP},          {"P", 0, 1, kFrameP},
      {"IDR, second unit", 1, 1, kFrameIdr},      {"P, second unit byte 0x80, no stage", 0x80, 0, kFrameP},
      {"I, no stage", 0, 0, kFrameI},             {"B, second unit, no stage", 1, 0, kFrameRefB},
  };
  constexpr uint32_t kMark = 0xA5A5A5;
  static const uint32_t kSecond[] = {0x11F0000, 0x11F0004, 0x11F0008, 0x11F000C, 0x11F0010, 0x11F0100,
                                     0x11F0104, 0x11F0108, 0x11F010C, 0x11F4100, 0x11F4110, 0x11F8100,
                                     0x11F8110, 0x11F4118};
  static const uint32_t kStarts[][2] = {{0x11E0100, 3}, {0x11E4100, 3}, {0x11E8100, 3},
                                        {0x11E0104, 1}, {0x11E4110, 1}, {0x11E8110, 1}};
  const uint32_t size = 6u << 16 | 8;  // 96 x 128 in rows and columns of 16
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lowResMeEnable = c.stage;
    const uint8_t second = c.second;
    initPatch = [second](uint8_t* r) { Put8(r, kHevcSecondUnit, second); };
    Start();
    for (uint32_t a : kSecond) soc::Write32(kWindow + a, kMark);
    for (const auto& a : kStarts) soc::Write32(kWindow + a[0], kMark);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    for (const auto& a : kStarts) soc::Write32(kWindow + a[0], kMark);
    soc::Write32(kWindow + 0x11E0010, kMark);
    soc::Write32(kWindow + 0x1110134, kMark);
    if (c.second) soc::Write32(kWindow + 0x11F0010, kMark);
    host::encoder::Record f = Frame(1, c.type);
    ASSERT_EQ(Run(f), kOk);
    const bool inter = c.type != kFrameI && c.type != kFrameIdr, bFrame = c.type == kFrameRefB;
    EXPECT_EQ(Reg(0x11E0004), size);
    EXPECT_EQ(Reg(0x11E000C), inter ? 0xC0000000u : 0u);
    EXPECT_EQ(Reg(0x11E0010), bFrame ? 0xC0000001u : 0u) << "list 1, else an unused slot is cleared";
    EXPECT_EQ(Reg(0x11E0108), 0u);
    EXPECT_EQ(Reg(0x11E010C), 8u);
    EXPECT_EQ(Reg(0x119010C), 8u);
    EXPECT_EQ(Reg(0x1190108), 0u);
    for (const auto& a : kStarts) EXPECT_EQ(Reg(a[0]), inter ? a[1] : kMark) << std::hex << a[0];
    // The reference search's word, written with each reference slot.
    EXPECT_EQ(Reg(0x1110134), inter ? 0xDD3FECu : kMark);
    if (c.second) {
      EXPECT_EQ(Reg(0x11F0000), Reg(0x11E0000));
      EXPECT_EQ(Reg(0x11F0004), size);
      EXPECT_EQ(Reg(0x11F000C), Reg(0x11E000C));
      EXPECT_EQ(Reg(0x11F0010), Reg(0x11E0010));
      EXPECT_EQ(Reg(0x11F0108), 0u);
      EXPECT_EQ(Reg(0x11F010C), 8u);
      EXPECT_EQ(Reg(0x11F4118), 0u);
      for (const auto& a : kStarts) EXPECT_EQ(Reg(a[0] + 0x10000), inter ? a[1] : kMark) << std::hex << a[0] + 0x10000;
      EXPECT_EQ(Reg(0x11F0008), c.stage ? kMark : size);
    } else {
      for (uint32_t a : kSecond) EXPECT_EQ(Reg(a), kMark) << std::hex << a;
    }
    if (!c.stage) {
      EXPECT_EQ(Reg(0x11E0008), size);
      EXPECT_EQ(Reg(0x115010C), size);
      EXPECT_EQ(Reg(0x1150108), 8u);
      EXPECT_EQ(Reg(0x1110138) & 2, 2u) << "the pipe runs its search unit";
      EXPECT_EQ(Reg(0x1150114), inter ? 0xC0000000u : 0u);
    } else {
      EXPECT_EQ(Reg(0x133003C), inter ? 0xC0000000u : 0u);
    }
  }
  // A frame in two runs: the second run's rows in both instances.
  h = 320;
  lowResMeEnable = 1;
  initPatch = [](uint8_t* r) { Put8(r, kHevcSecondUnit, 1); };
  Start();
  contextHeight = 8;
  PutSource(Flat(h, 40, 40));
  host::encoder::Record idr = Frame(0, kFrameIdr);
  uint32_t runs = 0;
  ASSERT_EQ(RunInParts(idr, &runs), kOk);
  EXPECT_EQ(runs, 2u);
  for (uint32_t b : {0x1110000u, 0x1190000u, 0x11E0000u, 0x11F0000u}) {
    EXPECT_EQ(Reg(b + 0x108), 8u) << std::hex << b;
    EXPECT_EQ(Reg(b + 0x10C), 12u) << std::hex << b;
  }
  initPatch = nullptr;
}

// The tuning switch (initialisation byte 11295): the input stage's QP word
// takes its 0x9904 form every frame, with QP modulation or without (the
// 0x8000 form only with QP modulation and the switch off; neither leaves
// the word alone), and the mode decision's tuning set follows it.
TEST_F(HevcPipe, TheTuningSwitchChoosesTheQpWordAndTheTuningSet) {
  struct {
    const char* name;
    uint8_t modulation, tuning;
    uint32_t qpWord, c8, d4, t900, t934;
  } const cases[] = {
      {"modulation", 1, 0, 0x8000u | 30u << 16, 0x30, 0xFA, 3, 0x754},
      {"modulation, switch", 1, 1, 0x9904u | 30u << 16, 0xA5A5A5, 0x80, 1, 0x40},
      {"switch", 0, 1, 0x9904u | 30u << 16, 0xA5A5A5, 0x80, 1, 0x40},
      {"neither", 0, 0, 0xA5A5A5, 0x30, 0xFA, 3, 0x754},
      {"switch byte 0xFF", 0, 0xFF, 0x9904u | 30u << 16, 0xA5A5A5, 0x80, 1, 0x40},
  };
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qpModulation = c.modulation;
    const uint8_t tuning = c.tuning;
    initPatch = [tuning](uint8_t* r) { Put8(r, kHevcTuningSwitch, tuning); };
    Start();
    soc::Write32(kWindow + 0x117011C, 0xA5A5A5);
    soc::Write32(kWindow + 0x13308C8, 0xA5A5A5);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    ASSERT_EQ(core->Frame(0).qp, 30u);
    EXPECT_EQ(Reg(0x117011C), c.qpWord);
    EXPECT_EQ(Reg(0x13308C8), c.c8) << "with the switch it follows a slice word not known here";
    EXPECT_EQ(Reg(0x13308D4), c.d4);
    EXPECT_EQ(Reg(0x1330900), c.t900);
    EXPECT_EQ(Reg(0x1330934), c.t934);
    EXPECT_EQ(Reg(0x1330904), 0x40u);
  }
  qpModulation = 0;
  initPatch = nullptr;
}

// The mode decision's mode tables by frame type, every word written at
// each pipe start (marked before it): an IDR's, then a P frame's.
TEST_F(HevcPipe, TheModeTablesFollowTheFrameType) {
  static const uint32_t kWords[] = {0x13305D0, 0x1330504, 0x1330508, 0x133050C, 0x1330510,
                                    0x1330514, 0x1330518, 0x133051C, 0x1330520};
  static const struct {
    uint32_t type;
    uint32_t want[9];
  } kCases[] = {
      {kFrameIdr, {7, 0xFFFFFFFF, 0xFFFFFFFF, 0x55555557, 0, 7, 7, 5, 0}},
      {kFrameP, {0x1F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 7, 7, 7, 7}},
  };
  const auto src = Sources(2, "hevc_pipe_mode_tables");
  for (uint32_t n = 0; n < 2; ++n) {
    for (const uint32_t a : kWords) soc::Write32(kWindow + a, 0x5A5A5A5A);
    PutSource(src[n]);
    host::encoder::Record r = Frame(n, kCases[n].type);
    ASSERT_EQ(Run(r), kOk) << n;
    for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(soc::Read32(kWindow + kWords[k]), kCases[n].want[k]) << n << " " << k;
  }
}

// The mode decision's words by frame type: merge words from the slice's
// merge candidates (field 4 of the first holds 1 for two), the candidate
// word and the picture's word at byte 1796; a host that turns intra off
// clears the intra enables of P slices only; the skip modes restrict P
// slices and leave I slices alone.
TEST_F(HevcPipe, TheModeDecisionWordsFollowTheFrameTypeAndTheHostsSwitches) {
  struct {
    const char* name;
    uint32_t type;
    int32_t fiveMinus;
    uint32_t word1796;
    uint8_t noIntra;
    uint16_t skipMode;
    uint32_t b0, b4, b8, c3c, w504, w548, w550;
  } const cases[] = {
      {"IDR", kFrameIdr, 0, 3, 0, 0, 0, 0x2222210, 0, 0x10, 0xFFFFFFFF, 0x1FFFFF, 0},
      {"IDR, intra off, skip mode 2", kFrameIdr, 0, 0, 1, 2, 0, 0x2222210, 0, 0x10, 0xFFFFFFFF, 0x1FFFFF, 0},
      {"P, five candidates", kFrameP, 0, 0, 0, 0, 0x55555555, 0x5555555, 0xFCFE7F, 0, 0xFFFFFFFF, 0x1FFFFF, 0x1FFFFF},
      {"P, two candidates, word 3", kFrameP, 3, 3, 0, 0, 0x22212222, 0x2222222, 0xFCFE7F, 12, 0xFFFFFFFF, 0x1FFFFF,
       0x1FFFFF},
      {"P, word 1", kFrameP, 0, 1, 0, 0, 0x55555555, 0x5555555, 0xFCFE7F, 4, 0xFFFFFFFF, 0x1FFFFF, 0x1FFFFF},
      {"P, intra off", kFrameP, 0, 0, 1, 0, 0x55555555, 0x5555555, 0xFCFE7F, 0, 0, 0, 0x1FFFFF},
      {"P, skip mode 2", kFrameP, 0, 0, 0, 2, 0x20000, 0x5555555, 0xFCFE7F, 0, 0xFFFFFFFF, 0, 0x1F0000},
      {"P, skip mode 1", kFrameP, 0, 0, 0, 1, 0x55555555, 0x5555555, 0xFCFE7F, 0, 0xFFFFFFFF, 0x1FFFFF, 0},
      {"P, skip mode 7", kFrameP, 0, 0, 0, 7, 0x55555555, 0x5555555, 0xFCFE7F, 0, 0xFFFFFFFF, 0x1FFFFF, 0x1FFFFF},
      {"I", kFrameI, 0, 2, 0, 0, 0x55555555, 0x5555555, 0x1FFFFFF, 8, 0xFFFFFFFF, 0x1FFFFF, 0},
  };
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t noIntra = c.noIntra;
    const uint16_t skip = c.skipMode;
    initPatch = [noIntra, skip](uint8_t* r) {
      Put8(r, kHevcSkipSwitches + 1, noIntra);
      Put16(r, kHevcSkipMode, skip);
    };
    Start();
    host::encoder::Record idr = Frame(0, kFrameIdr);
    host::encoder::Record f = Frame(1, c.type);
    host::encoder::Record& last = c.type == kFrameIdr ? idr : f;
    PutSlice<int32_t>(last, SLICE_AT(five_minus_max_num_merge_cand), c.fiveMinus);
    Put32(last.bytes.data() + kHevcPicMgmt, 1796, c.word1796);
    ASSERT_EQ(Run(idr), kOk);
    if (c.type != kFrameIdr) { ASSERT_EQ(Run(f), kOk); }
    EXPECT_EQ(Reg(0x13308B0), c.b0);
    EXPECT_EQ(Reg(0x13308B4), c.b4);
    EXPECT_EQ(Reg(0x13305B8), c.b8);
    EXPECT_EQ(Reg(0x133093C), c.c3c);
    EXPECT_EQ(Reg(0x1330504), c.w504);
    // T = 3 holds 0 there; the others 7 unless intra is off.
    EXPECT_EQ(Reg(0x1330520), c.type == kFrameIdr || !c.w504 ? 0u : 7u);
    // The enables carry pcm_enabled_flag in bits 24-31.
    const uint32_t pcm = uint32_t(sps->pcm_enabled_flag & 1) << 24;
    EXPECT_EQ(Reg(0x1330548), c.w548 ? c.w548 | pcm : 0u);
    // Skip mode 2 writes its restriction as it stands.
    const bool skip2 = c.skipMode == 2 && c.type != kFrameIdr && c.type != kFrameI;
    EXPECT_EQ(Reg(0x1330550), skip2 ? c.w550 : c.w550 ? c.w550 | pcm : 0u);
    EXPECT_EQ(Reg(0x1330524), 0x100000u);
    EXPECT_EQ(Reg(0x13305B4), 0x100000u);
    EXPECT_EQ(Reg(0x13302D4), 0x100000u);
  }
  initPatch = nullptr;
}

// Extreme-luma QP modulation (perceptual optimisation with flat-area
// protection): the motion estimation's extreme-luma word is the flat
// table's floor of the frame's QP; without perceptual optimisation 0.
TEST_F(HevcPipe, TheExtremeLumaWordIsTheFlatFloorWithPerceptualOptimisation) {
  qpModulation = 1;
  rateControl = 1;
  flatArea = 1;
  PutSource(Flat(h, 40, 40));
  for (uint8_t perceptual : {1, 0}) {
    SCOPED_TRACE(int(perceptual));
    initPatch = [perceptual](uint8_t* r) { Put8(r, kAvcPerceptual, perceptual); };
    Start();
    soc::Write32(kWindow + 0x1184000 + 44, 0xA5A5A5);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    const uint32_t qp = core->Frame(0).qp;
    EXPECT_EQ(Reg(0x1184000 + 44), perceptual ? davev_hevc::FlatBlockMinQp(qp, 0) : 0u);
    EXPECT_EQ(Reg(0x1184000 + 44), perceptual ? Reg(0x1184000 + 60) : 0u) << "the flat-block floor of the frame";
  }
  qpModulation = 0;
  rateControl = 2;
  flatArea = 0;
  initPatch = nullptr;
}

// The pipe's PPS word carries the chroma QP offsets of the PPS the slice
// names when the initialisation's nine-entry id table lists it (any of the
// nine), none for an id it does not list or an entry left unset; a host
// that writes its own headers may name such an id (the firmware refuses
// one only for the headers it writes itself). The transcoder's picture
// word keeps the PPS's own.
TEST_F(HevcPipe, ThePipesPpsWordTakesTheChromaOffsetsOfAListedPpsOnly) {
  struct {
    const char* name;
    uint32_t sliceId;
    int32_t unsetEntry;  // an entry of the id table left unset, -1: none
    bool offsets;
  } const cases[] = {
      {"id 0", 0, -1, true},          {"id 8, the ninth entry", 8, -1, true}, {"id 12, not listed", 12, -1, false},
      {"id 2, its entry unset", 2, 2, false}, {"id 63", 63, -1, false},
  };
  ppsPatch = [](davev_syntax::HEVC_PICTURE_HEADER_PARAMS* p) {
    p->pps_cb_qp_offset = 3;
    p->pps_cr_qp_offset = -2;
    p->bFWCreatesHeader = 0;
  };
  spsPatch = [](davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* p) { p->bFWCreatesHeader = 0; };
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t unset = c.unsetEntry;
    initPatch = [unset](uint8_t* r) {
      if (unset >= 0) Put32(r, kHevcPpsIds + 4 * uint32_t(unset), davev_hevc::kUnsetPpsId);
    };
    Start();
    host::encoder::Record idr = Frame(0, kFrameIdr);
    PutSlice<uint32_t>(idr, SLICE_AT(slice_pic_parameter_set_id), c.sliceId);
    ASSERT_EQ(Run(idr), kOk);
    const uint32_t word = Reg(0x1310010);
    EXPECT_EQ(word & 0x1F1F, c.offsets ? 3u | 0x1Eu << 8 : 0u);
    EXPECT_EQ(word & ~0x1F1Fu, core->Params().pictureWord & ~0x1F1Fu);
    EXPECT_EQ(Reg(0x13F0200 + 0x14) & 0x1F1F, 3u | 0x1Eu << 8);
  }
  ppsPatch = nullptr;
  spsPatch = nullptr;
  initPatch = nullptr;
}

// The large intra-only mode (all intra, a picture wider than 4096): the
// low-resolution stage parks the reconstruction channel to its attributes
// and clears the loop filter's and SAO unit's start words; the pipe's reset
// clears them and the stage's enable bit again, and the loop filter is not
// programmed, so they stay cleared through the frame. A picture 4096 wide,
// or one with IDR frames every 30, programs the loop filter.
TEST_F(HevcPipe, TheLargeIntraOnlyModeLeavesTheLoopFilterOff) {
  struct {
    const char* name;
    uint32_t width, idrPeriod;
    bool large;
  } const cases[] = {
      {"4128 wide, all intra", 4128, 1, true},
      {"4096 wide, all intra", 4096, 1, false},
      {"4128 wide, an IDR every 30", 4128, 30, false},
  };
  constexpr uint32_t kMark = 0xA5A5A5, kHigh = 32;
  constexpr uint32_t kSrc = kShared + 0x500000, kOut = kShared + 0x540000;
  constexpr uint32_t kT0 = kShared + 0x640000, kT1 = kShared + 0x6C0000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::encoder::HevcContractRecords(c.width, kHigh, vps.get(), sps.get(), pps.get(), rps.get());
    host::encoder::HevcFirmwareSets(rps.get());
    host::encoder::InitParams ip;
    ip.width = c.width;
    ip.height = kHigh;
    ip.idrPeriod = c.idrPeriod;
    ip.rateControlMode = 2;
    ip.fixedQp[0] = 30, ip.fixedQp[1] = 32, ip.fixedQp[2] = 34;
    ip.hevcVps = vps.get();
    ip.hevcSps = sps.get();
    ip.hevcPps = pps.get();
    ip.hevcRps = rps.get();
    ip.maxNumRefFrames = 2;
    ip.headerBuffer = kHeaderBuffer;
    ip.headerBufferSize = 0x1000;
    ip.reconBuffers = kRecon;
    ip.reconStep = kReconSlot;
    ip.entropyBuffers = kEntropy;
    ip.entropySize = kEntropySize;
    ip.lowResMeEnable = 1;
    host::encoder::Record init = host::encoder::Init(9, kCodecHevc, 1, ip);
    auto wide = std::make_unique<davev_hevc::HevcCore>();
    ASSERT_EQ(wide->InitEncodingParameters(init.bytes.data(), init.Size(), 9, 0, 1, 0, &memory), kOk);
    EXPECT_EQ(wide->Params().largePicture != 0, c.large);
    wide->SetDmaAttributes(0, 0x5B);  // the write channels' attribute byte
    host::encoder::HevcFrameBuffers b;
    b.luma = kSrc;
    b.lumaStride = c.width;
    b.chroma = kSrc + c.width * kHigh;
    b.chromaStride = c.width;
    b.output = kOut;
    b.outputSize = 0x100000;
    b.temporary[0] = kT0;
    b.temporary[1] = kT1;
    b.temporarySize = 0x80000;
    b.headerBuffers = kSliceHeaders;
    b.headerBufferSize = kSliceHeaderSize;
    host::encoder::Record idr = host::encoder::Encode(9, kCodecHevc, 100, 0, kFrameIdr, kCodedHeader, b);
    for (uint32_t a : {0x1130240u, 0x13B020Cu, 0x1390264u, 0x1390208u}) soc::Write32(kWindow + a, kMark);
    // The reconstruction buffers, marked: the large intra-only mode writes
    // none of them.
    std::memset(memory.At(kRecon, 4 * kReconSlot), 0x5A, 4 * kReconSlot);
    wide->ProcessLRMEStart(kWindow, idr.bytes.data(), 0, &memory);
    EXPECT_EQ(Reg(0x1130240), c.large ? 0x5B0000u : kMark);
    // The statistics channel runs whatever the mode, its second word the
    // channel table's.
    EXPECT_EQ(Reg(0x1130000) & 0x80000001u, 0x80000001u);
    EXPECT_EQ(Reg(0x1130004), 8u);
    EXPECT_EQ(Reg(0x13B020C), c.large ? 0u : kMark);
    EXPECT_EQ(Reg(0x1390264), c.large ? 0u : kMark);
    EXPECT_EQ(Reg(0x1110138) & 2, 2u) << "the stage's enable once it is programmed";
    for (uint32_t a : {0x113024Cu, 0x1130250u, 0x113030Cu, 0x1130310u}) soc::Write32(kWindow + a, kMark);
    ASSERT_EQ(wide->PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
    // The large intra-only mode's reconstruction channel: the attribute
    // alone, parked, no address, stride or chroma channel.
    EXPECT_EQ(Reg(0x1130240), c.large ? 0x5B0000u : 0x805B0001u);
    EXPECT_EQ(Reg(0x113024C) == kMark, c.large);
    EXPECT_EQ(Reg(0x1130250) == kMark, c.large);
    EXPECT_EQ(Reg(0x113030C) == kMark, c.large);
    EXPECT_EQ(Reg(0x1130310) == kMark, c.large);
    EXPECT_EQ(Reg(0x1130300), c.large ? 0u : 0x80000001u);
    EXPECT_TRUE(wide->PipeDone(kWindow, 0, &memory));
    EXPECT_EQ(Reg(0x13B020C), c.large ? 0u : 1u);
    EXPECT_EQ(Reg(0x1390264), c.large ? 0u : wide->Params().saoEnable & 0x3FFF);
    if (c.large)
      EXPECT_EQ(Reg(0x1390208), kMark) << "the loop filter is not programmed";
    else
      EXPECT_NE(Reg(0x1390208), kMark);
    EXPECT_EQ(Reg(0x1110138) & 2, c.large ? 0u : 2u);
    // The block codes the frame from its own samples then, and no
    // reconstruction buffer is written.
    wide->TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> z = Sizes();
    EXPECT_EQ(wide->TranscodeDone(kWindow, 0, z.data(), uint32_t(z.size()), false, &memory), kOk);
    const uint8_t* r = memory.At(kRecon, 4 * kReconSlot);
    EXPECT_EQ(std::all_of(r, r + 4 * kReconSlot, [](uint8_t v) { return v == 0x5A; }), c.large);
  }
}

// The two feature words every micro-controller image begins with, from the
// initialisation's switches and the picture's bytes; the same pair in the
// macroblock input's, motion estimation's, mode decision's (+48),
// reconstruction's, loop filter's and syntax-element builder's (+84)
// images.
TEST_F(HevcPipe, TheFeatureWordsFollowTheSwitchesAndThePicture) {
  struct {
    const char* name;
    uint32_t type;
    std::function<void(uint8_t*)> init;
    std::function<void(uint8_t*)> picture;
    uint32_t first, second;
  } const cases[] = {
      {"an IDR frame", kFrameIdr, nullptr, nullptr, 0x8000, 0x8000},
      {"a P frame", kFrameP, nullptr, nullptr, 0, 0x8000},
      {"every switch, a P frame", kFrameP,
       [](uint8_t* r) {
         Put8(r, kHevcLambdaMod, 1);
         Put32(r, kHevcVisible, 8);
         Put32(r, kAvcFeatureBits, 0xD);
         Put8(r, kHevcSkipThreshold, 1);
         Put8(r, kHevcSkipSwitches + 1, 1);
         Put8(r, kAvcQpModulation, 1);
         Put8(r, kHevcQpModChroma, 1);
         Put8(r, kHevcFwOverride, 1);
         Put32(r, kAvcStaticSel, 1);
         Put8(r, kHevcVQpMod, 1);
         Put8(r, kHevcDeRQpMod, 1);
         Put8(r, kHevcTuningSwitch, 1);
       },
       [](uint8_t* pm) {
         Put8(pm, 1792, 1);
         Put8(pm, 1793, 1);
         Put8(pm, 1794, 1);
       },
       0x34799, 0xCE47},
      {"de-ringing with the picture's word 1804 at 2", kFrameP, [](uint8_t* r) { Put8(r, kHevcDeRQpMod, 1); },
       [](uint8_t* pm) { Put32(pm, 1804, 2); }, 0x80000, 0x8008},
      {"byte 1793 only", kFrameP, nullptr, [](uint8_t* pm) { Put8(pm, 1793, 5); }, 0x20000, 0x8000},
      {"a visible window of the whole picture", kFrameP,
       [](uint8_t* r) {
         Put32(r, kHevcVisible + 8, kW);
         Put32(r, kHevcVisible + 12, kH);
       },
       nullptr, 0, 0x8000},
      {"a visible window narrower than the picture", kFrameP, [](uint8_t* r) { Put32(r, kHevcVisible + 8, 64); },
       nullptr, 0x8, 0x8000},
      {"selection statistics bit 0 on an IDR frame", kFrameIdr, [](uint8_t* r) { Put32(r, kAvcFeatureBits, 1); },
       nullptr, 0x8000, 0x8000},
  };
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    initPatch = c.init;
    Start();
    host::encoder::Record idr = Frame(0, kFrameIdr);
    host::encoder::Record f = Frame(1, c.type);
    host::encoder::Record& last = c.type == kFrameIdr ? idr : f;
    if (c.picture) c.picture(last.bytes.data() + kHevcPicMgmt);
    ASSERT_EQ(Run(idr), kOk);
    if (c.type != kFrameIdr) { ASSERT_EQ(Run(f), kOk); }
    static const uint32_t kPlaces[] = {0x1164000, 0x1184000, 0x1324000 + 48, 0x1364000, 0x1384000, 0x13C4000 + 84};
    for (uint32_t at : kPlaces) {
      EXPECT_EQ(Reg(at), c.first) << std::hex << at;
      EXPECT_EQ(Reg(at + 4), c.second) << std::hex << at;
    }
  }
  initPatch = nullptr;
}

// The macroblock input's, mode decision's and reconstruction's images of
// a reset frame with flat-area protection (the words worked by hand from
// the average variance 1000 at QP 29: four low classes, six high ones),
// and the sizes: 16 x 12 blocks of 8, one slice of row map. Then a frame
// of two slices: the map in the macroblock input's image.
TEST_F(HevcPipe, TheMicroControllerImagesOfAResetFrame) {
  qpModulation = 1;
  rateControl = 1;
  flatArea = 1;
  Start();
  PutSource(Flat(h, 40, 40));
  host::encoder::Record idr = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(idr), kOk);
  ASSERT_EQ(core->Frame(0).qp, 29u);
  auto mb = [](uint32_t offset) { return Reg(0x1164000 + offset); };
  const uint32_t low[16] = {579, 356, 231, 157, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  const uint32_t high[8] = {1845, 3668, 7934, 15876, 15876, 15876, 65535, 65535};
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(mb(16 + 4 * k), low[k]) << k;
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(mb(80 + 4 * k), high[k]) << k;
  struct {
    uint32_t offset, value;
  } const words[] = {{8, 0},     {112, 1000}, {116, 29}, {120, pps->diff_cu_qp_delta_depth},
                     {124, 6},   {128, 0},    {132, 12}, {136, 16},
                     {140, 1},   {144, 157},  {148, 0},  {152, 145},
                     {156, 3},   {160, 21},   {164, 1},  {172, 0},
                     {176, 0},   {184, 1},    {12, 0},   {168, 0}};
  for (const auto& w : words) EXPECT_EQ(mb(w.offset), w.value) << "macroblock input +" << w.offset;
  auto md = [](uint32_t offset) { return Reg(0x1324000 + offset); };
  EXPECT_EQ(md(12), kW);
  EXPECT_EQ(md(16), kH);
  EXPECT_EQ(md(20), 12u);
  EXPECT_EQ(md(24), 16u);
  EXPECT_EQ(md(32), 1u);
  EXPECT_EQ(md(36), 29u);
  EXPECT_EQ(md(44), 1u);
  EXPECT_EQ(md(56), 4u) << "the run from row 0 of a context of 8 rows";
  EXPECT_EQ(md(60), 0u);
  auto rcr = [](uint32_t offset) { return Reg(0x1364000 + offset); };
  EXPECT_EQ(rcr(8), 2u);
  EXPECT_EQ(rcr(12), 1u);
  EXPECT_EQ(rcr(24), 12u);
  EXPECT_EQ(rcr(28), 16u);
  auto me = [](uint32_t offset) { return Reg(0x1184000 + offset); };
  EXPECT_EQ(me(72), 8u);
  EXPECT_EQ(me(76), 6u);
  EXPECT_EQ(me(116), 1u);
  EXPECT_EQ(me(1000), 0u);
  EXPECT_EQ(me(1004), 600u);
  EXPECT_EQ(me(1008), 9u);
  EXPECT_EQ(me(1012), 7u);

  // Two slices: the row map behind the image; a one-slice frame after it
  // leaves the map's area as it was.
  slices = {0, 0, 1};
  host::encoder::Record two = Frame(1, kFrameP);
  ASSERT_EQ(Run(two), kOk);
  EXPECT_EQ(mb(184), 2u);
  EXPECT_EQ(mb(188), 0x00010000u) << "rows 0, 0 and 1 of the map";
  slices.clear();
  soc::Write32(kWindow + 0x1164000 + 188, 0);
  host::encoder::Record one = Frame(2, kFrameP);
  ASSERT_EQ(Run(one), kOk);
  EXPECT_EQ(mb(184), 1u);
  EXPECT_EQ(mb(188), 0x00010000u) << "the last map, written whole";
  qpModulation = 0;
  rateControl = 2;
  flatArea = 0;
}

// Lambda modulation leaves every lambda register to the micro-controllers:
// mode decision, motion estimation, reconstruction and loop filter.
TEST_F(HevcPipe, LambdaModulationWritesNoLambdaRegister) {
  static const uint32_t kLambdas[] = {0x1330218, 0x13302C0, 0x133026C, 0x1190300, 0x119030C,
                                      0x137020C, 0x1370210, 0x1390214};
  PutSource(Flat(h, 40, 40));
  for (uint8_t mod : {1, 0}) {
    SCOPED_TRACE(int(mod));
    initPatch = [mod](uint8_t* r) { Put8(r, kHevcLambdaMod, mod); };
    Start();
    for (uint32_t a : kLambdas) soc::Write32(kWindow + a, 0xA5A5A5);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    for (uint32_t a : kLambdas) {
      if (mod)
        EXPECT_EQ(Reg(a), 0xA5A5A5u) << std::hex << a;
      else
        EXPECT_NE(Reg(a), 0xA5A5A5u) << std::hex << a;
    }
    EXPECT_EQ(Reg(0x1164000) & 1, uint32_t(mod));
  }
  initPatch = nullptr;
}

// The references' low-resolution result channels start with them (two per
// reference slot); a frame with no reference parks all eight. The stages'
// start words when the controller drives the micro-controllers, and not
// under `mcpuControlOff`.
TEST_F(HevcPipe, TheResultChannelsFollowTheReferencesAndTheStagesStart) {
  constexpr uint32_t kMark = 0xA5A5A5;
  static const uint32_t kStarts[] = {0x117027C, 0x11902B4, 0x1330954, 0x1350234, 0x1370A04, 0x1390274, 0x13D034C};
  PutSource(Flat(h, 40, 40));
  struct {
    const char* name;
    uint32_t type;
    uint8_t controlOff;
    uint32_t going;  // result channels started
  } const cases[] = {
      {"P, one reference", kFrameP, 0, 2},
      {"B, two references", kFrameRefB, 0, 4},
      {"I", kFrameI, 0, 0},
      {"P without the controller's micro-controllers", kFrameP, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    if (c.controlOff) {
      core = std::make_unique<davev_hevc::HevcCore>();
      ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, 1, 1, 0, &memory), kOk);
    }
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    for (uint32_t k = 0; k < 8; ++k) soc::Write32(kWindow + 0x11206C0 + 0x40 * k, kMark);
    for (uint32_t a : kStarts) soc::Write32(kWindow + a, kMark);
    host::encoder::Record f = Frame(1, c.type);
    core->PipeStart(kWindow, f.bytes.data(), 0, &memory);
    for (uint32_t k = 0; k < 8; ++k)
      EXPECT_EQ(Reg(0x11206C0 + 0x40 * k), k < c.going ? 0x80000001u : c.going ? kMark : 0u) << k;
    EXPECT_EQ(Reg(0x1120890), Reg(0x11206D0)) << "the parked channels keep their size";
    for (uint32_t a : kStarts) EXPECT_EQ(Reg(a), c.controlOff ? kMark : 1u) << std::hex << a;
  }
}

// On the fast path the mode decision's words are written again when the
// input is windowed (the visible window narrower than the picture), and
// stay otherwise; the reconstruction's stay either way.
TEST_F(HevcPipe, TheFastPathRewritesTheModeDecisionOfAWindowedInput) {
  lowResMeEnable = 0;
  PutSource(Flat(h, 40, 40));
  for (uint32_t visible : {64u, 0u}) {
    SCOPED_TRACE(visible);
    initPatch = [visible](uint8_t* r) { Put32(r, kHevcVisible + 8, visible); };
    Start();
    for (uint32_t n = 0; n < 4; ++n) {
      host::encoder::Record f = Frame(n, n == 0 ? kFrameIdr : kFrameP);
      Put8(f.bytes.data() + kHevcPicMgmt, kPmFastPath, 1);
      if (n == 3) {
        soc::Write32(kWindow + 0x13305D0, 0xA5A5A5);
        soc::Write32(kWindow + 0x1370208, 0xA5A5A5);
      }
      ASSERT_EQ(Run(f), kOk);
    }
    ASSERT_TRUE(core->Frame(0).fastPath);
    EXPECT_EQ(Reg(0x13305D0), visible ? 0x1Fu : 0xA5A5A5u);
    EXPECT_EQ(Reg(0x1370208), 0xA5A5A5u);
  }
  initPatch = nullptr;
  lowResMeEnable = 1;
}

// Without the micro-controllers the stages run by themselves: the input
// stage's stand-alone bits, control word 14 to every unit, the stages'
// starts; under `mcpuControlOff` also the search and reference units of a
// P slice (not of an IDR). With them, under `mcpuControlOff`, the
// controller enables the six micro-controllers itself (1), and otherwise
// writes none of these.
TEST_F(HevcPipe, WithoutTheMicroControllersTheStagesRunByThemselves) {
  constexpr uint32_t kMark = 0xA5A5A5;
  static const uint32_t kControls[] = {0x1168008, 0x1188008, 0x1328008, 0x1368008, 0x1388008, 0x13C8008};
  static const uint32_t kStarts[] = {0x1170100, 0x1330200, 0x1370200, 0x1390200, 0x13D0200, 0x1190100};
  struct {
    const char* name;
    uint8_t enable, controlOff;
    uint32_t type;
    uint32_t control;  // the control words' value
    bool starts, units;
  } const cases[] = {
      {"micro-controllers", 1, 0, kFrameP, kMark, false, false},
      {"micro-controllers, control off", 1, 1, kFrameP, 1, false, false},
      {"none", 0, 0, kFrameP, 14, true, false},
      {"none, control off, P", 0, 1, kFrameP, 14, true, true},
      {"none, control off, IDR", 0, 1, kFrameIdr, 14, true, false},
  };
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    core = std::make_unique<davev_hevc::HevcCore>();
    ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, c.controlOff, c.enable, 0, &memory), kOk);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    host::encoder::Record f = Frame(1, c.type);
    if (c.type != kFrameIdr) { ASSERT_EQ(Run(idr), kOk); }
    for (uint32_t a : kControls) soc::Write32(kWindow + a, kMark);
    for (uint32_t a : kStarts) soc::Write32(kWindow + a, kMark);
    soc::Write32(kWindow + 0x1150100, kMark);
    soc::Write32(kWindow + 0x11E4100, kMark);
    soc::Write32(kWindow + 0x1170108, 0);
    ASSERT_EQ(core->PipeStart(kWindow, (c.type == kFrameIdr ? idr : f).bytes.data(), 0, &memory), kOk);
    for (uint32_t a : kControls) EXPECT_EQ(Reg(a), c.control) << std::hex << a;
    for (uint32_t a : kStarts) EXPECT_EQ(Reg(a), c.starts ? 3u : kMark) << std::hex << a;
    EXPECT_EQ(Reg(0x1150100), c.units ? 3u : kMark);
    EXPECT_EQ(Reg(0x1170108) & 2, c.enable ? 0u : 2u);
    if (!c.enable) { EXPECT_EQ(Reg(0x1170110), 0u); }
    if (c.type == kFrameIdr) { EXPECT_EQ(Reg(0x11E4100), kMark); }
  }
}

// Without the micro-controllers' control the pipe's programming hands the
// transcoder's context bit (bit 1 of 0x1110128) its pipe context, the
// other bits kept; with that control it leaves the word alone.
TEST_F(HevcPipe, WithoutTheMicroControllersControlThePipeSetsTheTranscodersContextBit) {
  PutSource(Flat(h, 40, 40));
  for (uint8_t controlOff : {0, 1})
    for (uint32_t ctx : {0u, 1u})
      for (uint32_t before : {0x5u, 0x7u}) {
        SCOPED_TRACE(testing::Message() << int(controlOff) << " " << ctx << " " << before);
        Start();
        core = std::make_unique<davev_hevc::HevcCore>();
        ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, controlOff, 1, 0, &memory), kOk);
        host::encoder::Record idr = Frame(0, kFrameIdr);
        soc::Write32(kWindow + 0x1110128, before);
        ASSERT_EQ(core->PipeStart(kWindow, idr.bytes.data(), ctx, &memory), kOk);
        EXPECT_EQ(Reg(0x1110128), controlOff ? (before & ~2u) | ctx << 1 : before);
      }
}

// The start message's low-resolution buffer index takes bit 1 of the
// context-select word and of the stage's start word, the pipe context bit
// 2, the stage bit 3; the pipe's context-select word is the stage's with
// its start bit. Whichever buffer the stage names, its statistics are
// those of its context.
TEST_F(HevcPipe, TheBufferIndexAndTheContextTakeTheirOwnBits) {
  struct Case {
    const char* name;
    uint8_t stage;
    uint32_t context, index;
    uint32_t select, start;
  } const cases[] = {
      {"stage, context 0, buffer 0", 1, 0, 0, 0x8, 1},
      {"stage, context 0, buffer 1", 1, 0, 1, 0xA, 3},
      {"stage, context 1, buffer 0", 1, 1, 0, 0xC, 1},
      {"stage, context 1, buffer 1", 1, 1, 1, 0xE, 3},
      {"stage, a start word's other bits", 1, 1, 0xFFFE, 0xC, 1},
      // Without the stage the unit runs for the pipe's context.
      {"no stage, context 1, buffer 0", 0, 1, 0, 0x4, 3},
      {"no stage, context 0, buffer 1", 0, 0, 1, 0x2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lowResMeEnable = c.stage;
    Start();
    PutSource(Flat(h, 40, 40));
    host::encoder::Record idr = Frame(0, kFrameIdr);
    Put32(idr.bytes.data() + kHevcPicMgmt, kPmLowResOwn, kLowRes0);
    core->SetStartWords(c.index, 1);
    core->ProcessLRMEStart(kWindow, idr.bytes.data(), c.context, &memory);
    EXPECT_EQ(Reg(0x1110120), c.select);
    EXPECT_EQ(Reg(0x111011C), c.start);
    EXPECT_TRUE(core->ProcessLRMEDone(kWindow));
    // 32 x 24 quarter-resolution samples of 40 in the frame's slot.
    if (c.stage) { EXPECT_EQ(core->LrmeStatistic(0, 1), 40u * 768); }
    ASSERT_EQ(core->PipeStart(kWindow, idr.bytes.data(), c.context, &memory), kOk);
    EXPECT_EQ(Reg(0x1110120), c.select | 1);
  }
}

// The flow controller's two settings are the DMA attribute bytes: the
// first in the stage's reference fetch and output channels, the second in
// the pipe's reference fetch and reconstruction channels.
TEST_F(HevcPipe, TheTwoControllerSettingsAreTheChannelsAttributeBytes) {
  struct Case {
    const char* name;
    uint32_t first, second;
  } const cases[] = {{"none", 0, 0}, {"both", 0x12, 0x34}, {"only the low byte of each", 0x1AB, 0xFFFFFFCD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    core->SetDmaAttributes(c.first, c.second);
    const uint32_t a = c.first & 0xFF, b = c.second & 0xFF;
    PutSource(Flat(h, 40, 40));
    host::encoder::Record idr = Frame(0, kFrameIdr);
    Put32(idr.bytes.data() + kHevcPicMgmt, kPmLowResOwn, kLowRes0);
    core->ProcessLRMEStart(kWindow, idr.bytes.data(), 0, &memory);
    EXPECT_EQ(Reg(0x1130000), 0x80000001u | a << 16);
    core->ProcessLRMEDone(kWindow);
    ASSERT_EQ(Run(idr), kOk);
    EXPECT_EQ(Reg(0x1130240), 0x80000001u | b << 16);

    host::encoder::Record pf = Frame(1, kFrameP);
    uint8_t* pm = pf.bytes.data() + kHevcPicMgmt;
    Put32(pm, kPmLowResOwn, kLowRes1);
    Put32(pm, 1892, kLowRes0);
    PutSlice<int32_t>(pf, SLICE_AT(num_ref_idx_l0_active_minus1), 0);
    core->ProcessLRMEStart(kWindow, pf.bytes.data(), 1, &memory);
    EXPECT_EQ(Reg(0x11205C0), a << 16 | 1);
    EXPECT_EQ(Reg(0x1130000), 0x80000001u | a << 16);
    core->ProcessLRMEDone(kWindow);
    ASSERT_EQ(core->PipeStart(kWindow, pf.bytes.data(), 1, &memory), kOk);
    EXPECT_EQ(Reg(0x1120180), 0x90000000u | b << 16);
    EXPECT_EQ(Reg(0x1130240), 0x80000001u | b << 16);
  }
}

// Static areas of two clients on one reconstruction unit: a frame after
// another client's (start word 0) saves the block-SSD area into the last
// client's buffer and loads its own, zero the first time; a frame after
// one of its own, or a start word 0 while the area is already its own,
// leaves the area as it is.
TEST_F(HevcPipe, TheBlockSsdAreaChangesHandsOncePerClientSwitch) {
  constexpr uint32_t kWords = davev_hevc::HevcCore::kBlockSsdBytes / 4;
  qpModulation = 1;
  staticSel = 1;
  lowResMeEnable = 0;
  Start();
  int32_t lastClient = -1;
  void* lastBuffer = nullptr;
  std::unique_ptr<davev_hevc::HevcCore> cores[2];
  cores[0] = std::move(core);
  cores[1] = std::make_unique<davev_hevc::HevcCore>();
  ASSERT_EQ(cores[1]->InitEncodingParameters(init.bytes.data(), init.Size(), 10, 0, 1, 0, &memory), kOk);
  for (auto& k : cores) k->SetBlockSsdOwner(&lastClient, &lastBuffer);
  // A state: word i of the area holds mark + i (mark 0: all zero).
  auto fill = [](uint32_t mark) {
    for (uint32_t i = 0; i < kWords; ++i) soc::Write32(kWindow + 0x1364040 + 4 * i, mark + i);
  };
  auto holds = [](uint32_t mark) {
    for (uint32_t i = 0; i < kWords; ++i)
      if (Reg(0x1364040 + 4 * i) != (mark ? mark + i : 0)) return false;
    return true;
  };
  PutSource(Flat(h, 40, 40));
  struct Step {
    uint32_t client;      // 0 or 1
    uint32_t permission;  // the start message's fast-path permission word
    uint32_t before;      // the state the area holds once the pipe is programmed
    uint32_t after;       // the state the unit leaves
    int32_t last;         // the last client after the frame
  } const steps[] = {
      {0, 0, 0, 0xA000, 9},           // the first client only loads
      {0, 1, 0xA000, 0xA100, 9},      // its own frame after its own
      {1, 0, 0, 0xB000, 10},          // the switch: the first client's state saved
      {0, 0, 0xA100, 0xA200, 9},      // back: its own state again
      {1, 0, 0xB000, 0xB100, 10},     //
      {1, 0, 0xB100, 0xB200, 10},     // start word 0, the area already its own
      {0, 0xFFFFFFFF, 0xB200, 0xB300, 9},  // any other word: no switch
  };
  uint32_t frames[2] = {};
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    davev_hevc::HevcCore& k = *cores[s.client];
    const uint32_t n = frames[s.client]++;
    host::encoder::Record r = Frame(n, n == 0 ? kFrameIdr : kFrameP);
    std::memset(memory.At(kCodedHeader, kCodedHeaderSize), 0, kCodedHeaderSize);
    k.SetStartWords(0, s.permission);
    ASSERT_EQ(k.PipeStart(kWindow, r.bytes.data(), 0, &memory), kOk);
    EXPECT_TRUE(holds(s.before));
    fill(s.after);
    k.PipeDone(kWindow, 0, &memory);
    EXPECT_EQ(lastClient, s.last);
    EXPECT_EQ(lastBuffer, cores[s.client]->BlockSsdBuffer());
    k.TranscodeStart(kWindow, 0);
    const std::vector<uint32_t> z = Sizes();
    ASSERT_EQ(k.TranscodeDone(kWindow, 0, z.data(), uint32_t(z.size()), false, &memory), kOk);
  }
  // The saved states are in the buffers: the first client's last saved
  // when the second took the area over.
  uint32_t w;
  std::memcpy(&w, cores[0]->BlockSsdBuffer() + 4, 4);
  EXPECT_EQ(w, 0xA200u + 1);
  std::memcpy(&w, cores[1]->BlockSsdBuffer() + 4, 4);
  EXPECT_EQ(w, 0xB000u + 1);
}

// Per-macroblock luma-variance statistics by the initialisation's switches
// (bit 4 every P and B frame, bit 5 the reference ones; with both, bit 5
// is cleared), the frame's type and its non-reference mark; forced, always.
TEST_F(HevcPipe, PerMacroblockStatisticsFollowTheSwitchesAndTheFrame) {
  struct Case {
    const char* name;
    uint32_t bits, type;
    uint8_t nonReference;
    bool force, on;
  } const cases[] = {
      {"no switch", 0, kFrameP, 0, false, false},
      {"no switch, forced on an IDR frame", 0, kFrameIdr, 0, true, true},
      {"every frame: P", 0x10, kFrameP, 0, false, true},
      {"every frame: a non-reference B", 0x10, kFrameB, 1, false, true},
      {"every frame: I", 0x10, kFrameI, 0, false, false},
      {"every frame: IDR", 0x10, kFrameIdr, 0, false, false},
      {"reference frames: P", 0x20, kFrameP, 0, false, true},
      {"reference frames: a non-reference B", 0x20, kFrameB, 1, false, false},
      {"reference frames: I", 0x20, kFrameI, 0, false, false},
      {"both: the non-reference B too", 0x30, kFrameB, 1, false, true},
      {"other bits only", 0xFFFFFFCF, kFrameP, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    initPatch = [&](uint8_t* r) { Put32(r, kAvcFeatureBits, c.bits); };
    Start();
    if (c.bits == 0x30) { EXPECT_EQ(core->Params().statsSel[5], 0u); }
    davev_hevc::HevcFrameState f{};
    f.frameType = c.type;
    f.nonReference = c.nonReference;
    EXPECT_EQ(core->IsPerMbStatsLumaVarEnForCurFrame(f, c.force), c.on);
  }
  initPatch = nullptr;
}

// The statistics channel of a frame that collects them: the host's buffer
// of 624 bytes a CTU when it lies in the shared memory whole, else the
// channel stays off; the feature words' kinds, bit 15 and the mode
// decision's statistics word follow the frame whether or not a buffer is
// given (the statistics word only without PCM).
TEST_F(HevcPipe, TheStatisticsChannelTakesAWholeBufferInTheSharedMemory) {
  constexpr uint32_t kStats = kShared + 0x440000, kSize = 12 * 624;  // 4 x 3 CTUs, a multiple of 64
  struct Case {
    const char* name;
    uint32_t bits, type, address;
    bool pcm, kinds, channel;
    uint32_t word;  // 0x1330940
  } const cases[] = {
      {"a P frame", 0x10, kFrameP, kStats, true, true, true, 0},
      {"a P frame without PCM", 0x10, kFrameP, kStats, false, true, true, 4},
      {"an IDR frame", 0x10, kFrameIdr, kStats, false, false, false, 0},
      {"no switch", 0, kFrameP, kStats, false, false, false, 0},
      {"no buffer", 0x10, kFrameP, 0, false, true, false, 4},
      {"a buffer past the shared memory", 0x10, kFrameP, kShared + kSharedSize + 0x1000, false, true, false, 4},
      {"a buffer running past its end", 0x10, kFrameP, kShared + kSharedSize - kSize + 4, false, true, false, 4},
      {"a buffer ending at its end", 0x10, kFrameP, kShared + kSharedSize - kSize, false, true, true, 4},
  };
  PutSource(Flat(h, 40, 40));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    initPatch = [&](uint8_t* r) { Put32(r, kAvcFeatureBits, c.bits); };
    spsPatch = [&](davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* sp) { sp->pcm_enabled_flag = c.pcm; };
    Start();
    host::encoder::Record idr = Frame(0, kFrameIdr);
    host::encoder::Record f = Frame(1, c.type);
    host::encoder::Record& last = c.type == kFrameIdr ? idr : f;
    Put32(last.bytes.data() + kHevcPicMgmt, kPmStatsDma, c.address);
    soc::Write32(kWindow + 0x113070C, 0xA5A5);
    if (c.type != kFrameIdr) { ASSERT_EQ(Run(idr), kOk); }
    ASSERT_EQ(core->PipeStart(kWindow, last.bytes.data(), 0, &memory), kOk);
    EXPECT_EQ(core->Frame(0).perMbStats, c.kinds);
    EXPECT_EQ(Reg(0x113070C), c.channel ? c.address : 0xA5A5u);
    EXPECT_EQ(Reg(0x1130710), c.channel ? kSize : 64u);
    EXPECT_EQ(Reg(0x1130700), c.channel ? 0x80000001u : 0u);
    EXPECT_EQ(Reg(0x1164000) & 0x44, c.kinds ? 0x44u : 0u);
    EXPECT_EQ(Reg(0x1164004) & 0x8000, c.kinds ? 0u : 0x8000u);
    EXPECT_EQ(Reg(0x1330940), c.word);
  }
  initPatch = nullptr;
  spsPatch = nullptr;
}

// A frame in two runs: the second run's statistics and firmware data
// start behind the CTU rows the first one covered.
TEST_F(HevcPipe, TheStatisticsOfAResumedRunStartBehindTheRowsDone) {
  constexpr uint32_t kStats = kShared + 0x440000;
  h = 320;  // ten CTU rows of four
  initPatch = [](uint8_t* r) { Put32(r, kAvcFeatureBits, 0x10); };
  Start();
  initPatch = nullptr;
  contextHeight = 8;  // the first run: four CTU rows
  PutSource(Flat(h, 40, 40));
  host::encoder::Record idr = Frame(0, kFrameIdr);
  uint32_t runs = 0;
  ASSERT_EQ(RunInParts(idr, &runs), kOk);
  host::encoder::Record p = Frame(1, kFrameP);
  Put32(p.bytes.data() + kHevcPicMgmt, kPmStatsDma, kStats);
  Put32(p.bytes.data() + kHevcPicMgmt, kPmFwData, kStats + 0x10000);
  Put8(p.bytes.data() + kHevcPicMgmt, kPmFwDataFlag, 1);  // records of 32 bytes
  const uint32_t expected[] = {kStats, kStats + 4 * 624 * 4};
  const uint32_t fwData[] = {kStats + 0x10000, kStats + 0x10000 + 4 * 32 * 4};
  for (uint32_t ctx = 0; ctx < 2; ++ctx) {
    SCOPED_TRACE(ctx);
    ASSERT_EQ(core->PipeStart(kWindow, p.bytes.data(), ctx, &memory), kOk);
    EXPECT_EQ(Reg(0x113070C), expected[ctx]);
    EXPECT_EQ(Reg(0x1130710), 40u * 624);
    EXPECT_EQ(Reg(0x1120B0C), fwData[ctx]);
    EXPECT_EQ(Reg(0x1120B10), 40u * 32);
    core->PipeDone(kWindow, ctx, &memory);
    core->TranscodeStart(kWindow, ctx);
    const std::vector<uint32_t> z = Sizes();
    ASSERT_EQ(core->TranscodeDone(kWindow, ctx, z.data(), uint32_t(z.size()), false, &memory), kOk);
  }
  EXPECT_TRUE(core->TranscodeFrameDone(1));
}

// The firmware data the pipe reads, asked for by the initialisation's
// firmware-override byte (384 bytes a CTU) or the picture's byte (32): the
// host's buffer when it lies in the shared memory whole, else the channel
// stays off; without the controller's micro-controllers the input stage's
// bit 1 is set only when none is asked for.
TEST_F(HevcPipe, TheFirmwareDataChannelTakesAWholeBufferInTheSharedMemory) {
  constexpr uint32_t kFw = kShared + 0x440000;
  struct Case {
    const char* name;
    uint8_t initSwitch, pictureByte;
    uint32_t address;
    uint32_t record;  // 0: the channel off
  } const cases[] = {
      {"none asked for", 0, 0, kFw, 0},
      {"the initialisation's switch", 1, 0, kFw, 384},
      {"the picture's byte", 0, 1, kFw, 32},
      {"both", 1, 7, kFw, 32},
      {"asked for, no buffer", 1, 0, 0, 0},
      {"asked for, a buffer past the shared memory", 1, 0, kShared + kSharedSize, 0},
      {"asked for, a buffer running past its end", 1, 0, kShared + kSharedSize - 12 * 384 + 64, 0},
      {"asked for, a buffer ending at its end", 1, 0, kShared + kSharedSize - 12 * 384, 384},
  };
  PutSource(Flat(h, 40, 40));
  for (uint8_t controlOff = 0; controlOff < 2; ++controlOff)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (controlOff ? ", control off" : ""));
      initPatch = [&](uint8_t* r) { Put8(r, kHevcFwOverride, c.initSwitch); };
      Start();
      if (controlOff) {
        core = std::make_unique<davev_hevc::HevcCore>();
        ASSERT_EQ(core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, 1, 1, 0, &memory), kOk);
      }
      host::encoder::Record idr = Frame(0, kFrameIdr);
      uint8_t* pm = idr.bytes.data() + kHevcPicMgmt;
      Put32(pm, kPmFwData, c.address);
      Put8(pm, kPmFwDataFlag, c.pictureByte);
      soc::Write32(kWindow + 0x1120B0C, 0xA5A5);
      soc::Write32(kWindow + 0x1170270, 0x10);
      ASSERT_EQ(core->PipeStart(kWindow, idr.bytes.data(), 0, &memory), kOk);
      EXPECT_EQ(Reg(0x1120B18), c.record ? c.record : 1024u);
      EXPECT_EQ(Reg(0x1120B0C), c.record ? c.address : 0xA5A5u);
      EXPECT_EQ(Reg(0x1120B10), c.record ? 12 * c.record : 64u);
      EXPECT_EQ(Reg(0x1120B00), c.record ? 0x80000001u : 0u);
      const bool asked = c.initSwitch || c.pictureByte;
      EXPECT_EQ(Reg(0x1170270), controlOff && !asked ? 0x12u : 0x10u);
    }
  initPatch = nullptr;
}

// The words a frame leaves in the pipe as the hardware's documentation
// gives them: the reconstruction FIFO's set-up of the stream's first frame,
// and the channel constants every frame writes.
TEST_F(HevcPipe, TheFirstFrameLeavesTheFifoSetUpAndTheChannelConstants) {
  const auto src = Sources(1, "hevc_pipe_constants");
  PutSource(src[0]);
  host::encoder::Record r = Frame(0, kFrameIdr);
  ASSERT_EQ(Run(r), kOk);
  const uint32_t words[][2] = {
      {0x137000C, 1},         {0x1370208, 2},         {0x13709F8, 11},        {0x1374304, 0},
      {0x13743B0, 0},         {0x13743B4, 0xF0000000}, {0x1370200, 1},        {0x136800C, 8},
      {0x1120004, 0xC0},      {0x1120008, 0xC0},      {0x1120084, 0xC00140},  {0x1120088, 0xC000C0},
      {0x1120A44, 0x3A00010}, {0x1120A48, 0x2B40003}, {0x1120A84, 0x3B00010}, {0x1120A88, 0x2B70006},
      {0x1120AC4, 0x3C00010}, {0x1120AC8, 0x2BD0008}, {0x1120B04, 0x3D00010}, {0x1120B08, 0x2C50003},
      {0x1130004, 8},         {0x1130008, 0x2D00006}, {0x1130304, 0x780070},  {0x1130308, 0x2F60028},
      {0x1130384, 0x1100008}, {0x1130388, 0x33C0003}, {0x1130604, 0x1A80008}, {0x1130608, 0x3630006},
      {0x1130644, 0x1B00010}, {0x1130648, 0x3690008}, {0x1130704, 0x1D00008}, {0x1130708, 0x3790003},
      {0x1110150, 1},         {0x11304C4, 0x1580010}, {0x11304C8, 0x34F0004}, {0x1130504, 0x1680010},
      {0x1130508, 0x3530004}, {0x1120104, 0x20000C0}, {0x1120108, 0x18000C0}, {0x113025C, 0x480014},
      {0x1130260, 0x5C0014},  {0x1130264, 0x700004},  {0x1130268, 0x740004},  {0x1130344, 0xE80028},
      {0x1130348, 0x31E001E}, {0x11203C8, 0x5A80064}, {0x1120408, 0x60C0050}, {0x1120448, 0x65C003C},
      {0x1120488, 0x698003C}, {0x1150174, 0},         {0x11204C8, 0},         {0x1120588, 0},
  };
  for (const auto& w : words) EXPECT_EQ(soc::Read32(kWindow + w[0]), w[1]) << std::hex << w[0];
  // Without the low-resolution stage the pipe sets its unit's word; a luma
  // depth above 8 bits adds the second chroma plane's channel words.
  lowResMeEnable = 0;
  spsPatch = [](davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* p) { p->bit_depth_luma_minus8 = p->bit_depth_chroma_minus8 = 2; };
  Start();
  host::encoder::Record deep = Frame(0, kFrameIdr);
  core->PipeStart(kWindow, deep.bytes.data(), context, &memory);
  const uint32_t more[][2] = {{0x1150174, 1},         {0x11204C8, 0x6D40064}, {0x1120508, 0x7380050},
                              {0x1120548, 0x788003C}, {0x1120588, 0x7C4003C}, {0x11203C8, 0x5A80064}};
  for (const auto& w : more) EXPECT_EQ(soc::Read32(kWindow + w[0]), w[1]) << std::hex << w[0];
  spsPatch = nullptr;
  lowResMeEnable = 1;
}

// The pipe's source channels beyond their planes: the format bits G (the
// initialisation's byte 0x2BF3, the picture's byte 1812 above it) in two
// bits to 0x1120040 and 0x1120140 and the rest to the chroma's 0x11200C0,
// the source's offsets (picture words 2080 and 2084 with the 16-bit
// words at 2098 and 2100) to 0x1120024 and halved both ways for 4:2:0
// chroma to 0x11200A4, and the fetch attribute word (the source-fetch
// byte above the pixel format) to 0x112010C, 0x112000C and 0x112008C;
// without the low-resolution stage the pipe programs that unit's source
// too (0x1120110, 0x1120124, 0x1120114, 0x1120120) and starts it, and its
// output (0x113000C, 0x1130010, 0x1130000, the statistics channels).
TEST_F(HevcPipe, ThePipesSourceTakesItsFormatBitsOffsetsAndAttributes) {
  const auto src = Sources(1, "hevc_pipe_source_words");
  initPatch = [](uint8_t* r) {
    Put8(r, kHevcNoCropCheck, 13);
    Put8(r, kAvcSourceFetch, 1);
  };
  rateControl = 0;  // the host's picture words stand
  for (uint8_t stage : {uint8_t(1), uint8_t(0)}) {
    SCOPED_TRACE(int(stage));
    lowResMeEnable = stage;
    Start();
    PutSource(src[0]);
    host::encoder::Record r = Frame(0, kFrameIdr);
    host::encoder::HevcHostPicture hp;
    hp.nalUnitType = 20;
    hp.reconLuma = kRecon;
    hp.reconChroma = kRecon + kW * kH;
    host::encoder::PutHevcHostPicture(&r, hp);
    uint8_t* pm = r.bytes.data() + kHevcPicMgmt;
    Put32(pm, 2080, 6);
    Put16(pm, 2098, 2);
    Put32(pm, 2084, 4);
    Put16(pm, 2100, 2);
    Put8(pm, 1812, 4);
    Put32(pm, kPmSourceLumaStride, 2 * kW);
    Put32(pm, kPmSourceChromaStride, 2 * kW);
    Put32(pm, kPmLowResOwn, kLowRes0);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    uint32_t pipe = 0;
    Run(r, &pipe);
    ASSERT_EQ(pipe, kOk);
    // Without the stage the pipe's low-resolution unit writes the frame's
    // quarter-resolution picture (picture word 2204) and its statistics.
    char line[64];
    std::snprintf(line, sizeof line, "HEVC COMMON:: low_res_scaled_luma_addr :%08x\n", kLowRes0);
    EXPECT_EQ(yomble::testing::Snapshot().find(line) != std::string::npos, !stage);
    EXPECT_EQ(soc::Read32(kWindow + 0x113000C), stage ? 0u : kLowRes0);
    EXPECT_EQ(soc::Read32(kWindow + 0x1130010), stage ? 0u : 512u);
    EXPECT_EQ(soc::Read32(kWindow + 0x1130000) & 0xFF00FFFFu, stage ? 0u : 0x80000001u);
    EXPECT_EQ(soc::Read32(kWindow + 0x1130044 + 0x40 * 7), stage ? 0u : 8u * 0x80000 | 8);
    const uint32_t words[][2] = {
        {0x1120040, 1},           {0x1120140, 1},       {0x11200C0, 0x103},   {0x1120024, 6u << 16 | 8},
        {0x11200A4, 3u << 16 | 4}, {0x112010C, 0x11400}, {0x112000C, 0x11400}, {0x112008C, 0x11400},
    };
    for (const auto& w : words) EXPECT_EQ(soc::Read32(kWindow + w[0]), w[1]) << std::hex << w[0];
    EXPECT_EQ(soc::Read32(kWindow + 0x1120100), stage ? 0u : 0x80000001u);
    if (!stage) {
      EXPECT_EQ(soc::Read32(kWindow + 0x1120110), kSource);
      EXPECT_EQ(soc::Read32(kWindow + 0x1120124), 6u << 16 | 8);
      EXPECT_EQ(soc::Read32(kWindow + 0x1120114), 2 * kW);
      EXPECT_EQ(soc::Read32(kWindow + 0x1120120), 1024u);
    }
  }
  lowResMeEnable = 1;
  rateControl = 2;
  initPatch = nullptr;
}

// The intra-block refresh sampling, as its log line gives it, by GOP_M, the
// static-area low-QP selection S and the frame rate F: GOP_M 1 samples
// every 3 frames (4 with S = 2), 2 every 4 from frame 1, 3 every 3; S = 2
// pairs the second and third sample unless F is above 120, which moves
// both one frame earlier.
TEST_F(HevcPipe, TheIntraRefreshSamplingFollowsTheMiniGopAndTheFrameRate) {
  struct Case {
    uint32_t gopM, selection, frameRate;
    const char* line;
  };
  const Case cases[] = {
      {1, 1, 30, "IBDebug GOP_M 1 ibPeriod 3 ibStartIdx 0 ibSampleTwo 1 ibSampleThree 2\n"},
      {1, 2, 30, "IBDebug GOP_M 1 ibPeriod 4 ibStartIdx 0 ibSampleTwo 2 ibSampleThree 2\n"},
      {1, 2, 240, "IBDebug GOP_M 1 ibPeriod 4 ibStartIdx 0 ibSampleTwo 1 ibSampleThree 2\n"},
      {2, 1, 30, "IBDebug GOP_M 2 ibPeriod 4 ibStartIdx 1 ibSampleTwo 2 ibSampleThree 3\n"},
      {3, 1, 30, "IBDebug GOP_M 3 ibPeriod 3 ibStartIdx 0 ibSampleTwo 1 ibSampleThree 2\n"},
  };
  yomble::testing::CaptureLogger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    bFrames = c.gopM - 1;
    staticSel = c.selection;
    qpModulation = 1;
    sets = GopSets(c.gopM);
    initPatch = [&c](uint8_t* r) { Put32(r, kInitFrameRate, c.frameRate); };
    yomble::testing::Clear();
    Start();
    EXPECT_NE(yomble::testing::Snapshot().find(c.line), std::string::npos) << yomble::testing::Snapshot();
  }
}

// The whole pipe's programming is framed in the log with the list sizes and
// the configuration words it programs; the fast path has lines of its own
// and writes no configuration word. Both name the low-resolution results.
TEST_F(HevcPipe, ThePipesProgrammingLogsItsWordsAndTheFastPathItsOwnLines) {
  lowResMeEnable = 0;
  Start();
  const auto src = Sources(4, "hevc_pipe_lists");
  yomble::testing::CaptureLogger();
  struct Step {
    uint32_t type;
    bool fastAllowed;
    const char* lists;  // null: the fast path, no line
  } const steps[] = {
      {kFrameIdr, false, "HEVC COMMON:: slice->num_ref_idx_l0_active_minus1 -1 slice->num_ref_idx_l1_active_minus1 -1\n"},
      {kFrameP, false, "HEVC COMMON:: slice->num_ref_idx_l0_active_minus1 0 slice->num_ref_idx_l1_active_minus1 -1\n"},
      {kFrameP, false, "HEVC COMMON:: slice->num_ref_idx_l0_active_minus1 1 slice->num_ref_idx_l1_active_minus1 -1\n"},
      {kFrameP, true, nullptr},
  };
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    PutSource(src[i]);
    host::encoder::Record r = Frame(i, steps[i].type);
    Put8(r.bytes.data() + kHevcPicMgmt, kPmFastPath, steps[i].fastAllowed);
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk);
    const std::string log = yomble::testing::Snapshot();
    const bool whole = steps[i].lists != nullptr;
    EXPECT_EQ(core->Frame(0).fastPath, !whole);
    EXPECT_EQ(log.find("+ CHEVCController::SetPipe\n") != std::string::npos, whole) << log;
    EXPECT_EQ(log.find("- CHEVCController::SetPipe\n") != std::string::npos, whole) << log;
    EXPECT_EQ(log.find("+ CHEVCController::setPipe4PFrame\n") != std::string::npos, !whole) << log;
    EXPECT_EQ(log.find("- CHEVCController::setPipe4PFrame\n") != std::string::npos, !whole) << log;
    EXPECT_NE(log.find("HEVC COMMON:: low_res_results_addr[7]:"), std::string::npos) << log;
    // The source (the picture's addresses and strides) and the band: the
    // whole picture of 6 macroblock rows runs as a band of 8.
    char source[160];
    std::snprintf(source, sizeof source,
                  "HEVC COMMON:: encoder_addr_src_luma:%08x\nHEVC COMMON:: encoder_addr_src_chroma:%08x\n"
                  "HEVC COMMON:: stride_source_luma:128, stride_source_chroma:128\n",
                  kSource, kSource + kW * kH);
    EXPECT_NE(log.find(source), std::string::npos) << log;
    // The pipe context's two entropy buffers of the initialisation.
    char entropy[128];
    std::snprintf(entropy, sizeof entropy,
                  "HEVC COMMON:: encoder_addr_entropy[0][0]:%08x\nHEVC COMMON:: encoder_addr_entropy[0][1]:%08x\n",
                  Reg(0x11304CC), Reg(0x113050C));
    EXPECT_NE(log.find(entropy), std::string::npos) << log;
    EXPECT_NE(log.find(whole ? "HEVC COMMON:: Adjusting contextHeight in MBs new = 8 old = 8, init pos = 0 \n"
                             : "HEVC COMMON:: Adjusting contextHeight in MBs new = 8 old = 8\n"),
              std::string::npos)
        << log;
    if (whole) {
      EXPECT_NE(log.find(steps[i].lists), std::string::npos) << log;
      // The configuration words as the registers hold them: 128 x 96 is
      // 8 x 6 macroblocks, 8-bit samples.
      char words[320];
      std::snprintf(words, sizeof words,
                    "HEVC PIPE:: PicSizeInMbs.all 60008\nHEVC PIPE:: BitDepth.all 0\n"
                    "HEVC PIPE:: sps->pic_width_in_luma_samples 128 sps->pic_height_in_luma_samples 96\n"
                    "HEVC PIPE:: sps->bit_depth_luma_minus8 0 sps->bit_depth_chroma_minus8 0\n"
                    "HEVC PIPE:: SPS.all %x\nHEVC PIPE:: PPS.all %x\nHEVC PIPE:: SliceHeader.all %x\n",
                    Reg(0x131000C), Reg(0x1310010), Reg(0x131002C));
      EXPECT_NE(log.find(words), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("HEVC COMMON:: slice->"), std::string::npos) << log;
      EXPECT_EQ(log.find("HEVC PIPE::"), std::string::npos) << log;
    }
  }
}

// The chroma channels follow the chroma format: a reference's and the
// reconstruction's chroma stride is 128, 256 or 512 bytes per 16 samples
// across for 4:2:0, 4:2:2 and 4:4:4 (a 128-wide picture: 1024, 2048,
// 4096), and a monochrome picture programs no chroma channel of the
// source, the references or the reconstruction. A luma depth above 8 bits
// adds each chroma plane's second plane, the chroma lsb words (picture
// words 1876 for list 0's first reference, 2048 for the reconstruction)
// at a quarter of the stride, and copies slots 0 and 1's chroma fetch flag
// words to 0x11204C0 and 0x1120500; a second plane not whole in the shared
// memory is not given to its channel (the reconstruction's is not started).
TEST_F(HevcPipe, TheChromaChannelsFollowTheFormatAndTheLumaDepth) {
  struct {
    const char* name;
    uint32_t format, depthMinus8;
    int shared;  // the second planes lie in the shared memory (2: each at its end, 0: outside)
    uint32_t stride;
  } const cases[] = {
      {"4:2:0", 1, 0, 1, 1024},           {"4:2:2", 2, 0, 1, 2048},
      {"4:4:4", 3, 0, 1, 4096},           {"monochrome", 0, 0, 1, 0},
      {"4:2:0, 10 bits", 1, 2, 1, 1024},  {"4:2:2, 10 bits", 2, 2, 1, 2048},
      {"4:4:4, 10 bits", 3, 2, 1, 4096},  {"4:2:0, 10 bits, second planes outside", 1, 2, 0, 1024},
      {"monochrome, 10 bits", 0, 2, 1, 0},  {"4:2:0, 10 bits, second planes at the memory's end", 1, 2, 2, 1024},
      {"monochrome, 10 bits, second planes outside", 0, 2, 0, 0},
  };
  rateControl = 0;
  const uint32_t plane = kW * h, reference = kRecon, recon = kRecon + kReconSlot;
  constexpr uint32_t kUnset = 0xDEAD0000;
  const uint32_t probes[] = {0x1120090, 0x1120094, 0x1120080, 0x11203CC, 0x11203D0, 0x11204CC, 0x11204D0,
                             0x11204C0, 0x1120500, 0x113030C, 0x1130310, 0x1130300, 0x113034C, 0x1130350,
                             0x1130340};
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t format = c.format, depth = c.depthMinus8;
    spsPatch = [format, depth](davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* p) {
      p->chroma_format_idc = format;
      p->bit_depth_luma_minus8 = p->bit_depth_chroma_minus8 = depth;
    };
    Start();
    host::encoder::Record r = Frame(1, kFrameP);
    host::encoder::HevcHostPicture p;
    p.nalUnitType = 1;
    p.sliceType = 0;
    p.poc = 1;
    p.setIndex = 1;  // the previous picture only
    p.referenceLuma = reference;
    p.referenceChroma = reference + plane;
    p.reconLuma = recon;
    p.reconChroma = recon + plane;
    host::encoder::PutHevcHostPicture(&r, p);
    uint8_t* pm = r.bytes.data() + kHevcPicMgmt;
    // A second plane takes a quarter of the 4:2:0 chroma plane.
    const uint32_t end = kShared + kSharedSize - plane / 8;
    const uint32_t second[2] = {c.shared == 2 ? end : c.shared ? reference + 2 * plane : 0x100u,
                                c.shared == 2 ? end : c.shared ? recon + 2 * plane : 0x200u};
    Put32(pm, 1876, second[0]);
    Put32(pm, 2048, second[1]);
    for (uint32_t a : probes) soc::Write32(kWindow + a, kUnset);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(core->PipeStart(kWindow, r.bytes.data(), context, &memory), kOk);
    const std::string log = yomble::testing::Snapshot();
    if (c.format == 0) {
      // The pipe's reset parks the source's chroma channel; no second plane
      // is looked at.
      for (uint32_t a : probes) EXPECT_EQ(Reg(a), a == 0x1120080 ? 0u : kUnset) << std::hex << a;
      EXPECT_EQ(log.find("second chroma plane"), std::string::npos) << log;
      continue;
    }
    EXPECT_EQ(Reg(0x1120090), kSource + plane);
    EXPECT_EQ(Reg(0x1120080), 0x80000001u);
    EXPECT_EQ(Reg(0x11203C0), 0x80000000u);
    EXPECT_EQ(Reg(0x11203CC), reference + plane);
    EXPECT_EQ(Reg(0x11203D0), c.stride);
    EXPECT_EQ(Reg(0x113030C), recon + plane);
    EXPECT_EQ(Reg(0x1130310), c.stride);
    EXPECT_EQ(Reg(0x1130300), 0x80000001u);
    if (c.depthMinus8 == 0) {
      for (uint32_t a : {0x11204CC, 0x11204D0, 0x11204C0, 0x1120500, 0x113034C, 0x1130350, 0x1130340})
        EXPECT_EQ(Reg(a), kUnset) << std::hex << a;
      continue;
    }
    EXPECT_EQ(Reg(0x11204CC), c.shared ? second[0] : 0u);
    EXPECT_EQ(Reg(0x11204D0), c.stride / 4);
    EXPECT_EQ(Reg(0x11204C0), Reg(0x11203C0));
    EXPECT_EQ(Reg(0x1120500), Reg(0x1120400));
    EXPECT_EQ(Reg(0x1120500), 0x80000000u);
    EXPECT_EQ(Reg(0x113034C), c.shared ? second[1] : 0u);
    EXPECT_EQ(Reg(0x1130350), c.stride / 4);
    EXPECT_EQ(Reg(0x1130340), c.shared ? 0x80000001u : 0u);
    for (uint32_t k = 0; k < 2; ++k) {
      char line[96];
      std::snprintf(line, sizeof line, "PipeStart: second chroma plane 0x%08x outside the shared memory\n", second[k]);
      EXPECT_EQ(log.find(line) != std::string::npos, !c.shared) << line;
    }
  }
  spsPatch = nullptr;
}

// The pipe's six chroma QP offset list words: entry k of the PPS's Cb list
// in bits 0-4 and of its Cr list in bits 8-12, for the entries the PPS
// codes (its range extension with the lists on, up to the list's length);
// the others are 0.
TEST_F(HevcPipe, TheChromaOffsetListWordsTakeTheEntriesThePpsCodes) {
  struct {
    const char* name;
    uint8_t extension, enabled;
    uint32_t lengthMinus1;
    uint32_t coded;  // entries coded
  } const cases[] = {
      {"six entries", 1, 1, 5, 6}, {"three entries", 1, 1, 2, 3}, {"one entry", 1, 1, 0, 1},
      {"lists off", 1, 0, 5, 0},   {"no range extension", 0, 1, 5, 0},
  };
  spsPatch = [](davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* p) { p->bFWCreatesHeader = 0; };
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cs = c;
    ppsPatch = [cs](davev_syntax::HEVC_PICTURE_HEADER_PARAMS* p) {
      p->bFWCreatesHeader = 0;
      p->pps_range_extension_flag = cs.extension;
      p->chroma_qp_offset_list_enabled_flag = cs.enabled;
      p->chroma_qp_offset_list_len_minus1 = cs.lengthMinus1;
      for (int32_t k = 0; k < 6; ++k) {
        p->cb_qp_offset_list[k] = k - 12 + 5 * k;  // -12, -6, 0, 6, 12, 18: five bits taken
        p->cr_qp_offset_list[k] = 7 - 3 * k;
      }
    };
    Start();
    for (uint32_t k = 0; k < 6; ++k) soc::Write32(kWindow + 0x1310014 + 4 * k, 0xDEAD0000);
    host::encoder::Record idr = Frame(0, kFrameIdr);
    ASSERT_EQ(Run(idr), kOk);
    for (uint32_t k = 0; k < 6; ++k) {
      const uint32_t cb = uint32_t(int32_t(6 * k) - 12) & 0x1F, cr = uint32_t(7 - 3 * int32_t(k)) & 0x1F;
      EXPECT_EQ(Reg(0x1310014 + 4 * k), k < c.coded ? cb | cr << 8 : 0u) << k;
    }
  }
  ppsPatch = nullptr;
  spsPatch = nullptr;
}

// The packed reference layout (the initialisation's reference-format flag
// 0x2BB5, its format bits 0x2BB6): a reference's fetch record takes the
// lsb and msb addresses, the layout's stride, the msb plane's end and the
// descriptor 0x2000503 (search ranges 4 and 5 fetch list 0's first
// reference again in the next channel), 254 goes to 0x1120184, and the
// reconstruction channel takes the lsb address and the stride, the msb
// plane's end, 0 and the whole plane on a frame's first run, and the
// descriptor 0x503 | bits << 9. For a 128 x 96 picture of 8-bit samples
// the packed plane is 8 x 13 x 8 x 16 = 13,312 bytes, the stride 256.
// Without the flag the channels keep their unpacked words. A packed
// frame whose reference or reconstruction has its lsb plane (512 bytes)
// or its packed msb plane not whole in the shared memory is refused.
TEST_F(HevcPipe, ThePackedReferenceLayoutTakesTheLayoutsWords) {
  constexpr uint32_t kPlane = 13312, kStride = 256, kBits = 5, kUnset = 0xDEAD0000;
  constexpr uint32_t kLsb = kShared + 0x700000, kReconLsb = kShared + 0x740000, kEnd = kShared + kSharedSize - 512;
  struct {
    const char* name;
    uint8_t packed;
    uint32_t range, lsb, reconLsb, status;
    uint32_t luma = 0;  // the reference's msb address, 0: the first buffer
  } const cases[] = {
      {"unpacked", 0, 0, kLsb, kReconLsb, kOk},
      {"packed", 1, 0, kLsb, kReconLsb, kOk},
      {"packed, search range 4", 1, 4, kLsb, kReconLsb, kOk},
      {"packed, lsb planes at the memory's end", 1, 0, kEnd, kEnd, kOk},
      {"packed, a reference's lsb plane past the memory's end", 1, 0, kEnd + 4, kReconLsb, kBadParameter},
      {"packed, the reconstruction's lsb plane outside", 1, 0, kLsb, 0x100, kBadParameter},
      {"unpacked, the lsb planes outside", 0, 0, 0x100, 0x100, kOk},
      // The 12,288 bytes of an unpacked plane fit, the 13,312 do not.
      {"packed, a reference's msb plane past the memory's end", 1, 0, kLsb, kReconLsb, kBadParameter,
       kShared + kSharedSize - 12800},
      {"unpacked, the same reference", 0, 0, kLsb, kReconLsb, kOk, kShared + kSharedSize - 12800},
  };
  rateControl = 0;
  const uint32_t plane = kW * h, reference = kRecon, recon = kRecon + kReconSlot;
  const uint32_t probes[] = {0x1120188, 0x1120194, 0x1120198, 0x1120184, 0x11201C8, 0x11201D4, 0x11201D8,
                             0x1130244, 0x1130248, 0x1130254, 0x1130258, 0x113026C};
  PutSource(Flat(h, 40, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t packed = c.packed;
    initPatch = [packed](uint8_t* r) {
      Put8(r, kAvcReferenceFormat, packed);
      Put8(r, kAvcReferenceFormatBits, kBits);
    };
    searchRange = c.range;
    Start();
    host::encoder::Record r = Frame(1, kFrameP);
    host::encoder::HevcHostPicture p;
    p.nalUnitType = 1;
    p.sliceType = 0;
    p.poc = 1;
    p.setIndex = 1;  // the previous picture only
    p.referenceLuma = c.luma ? c.luma : reference;
    p.referenceChroma = reference + plane;
    p.reconLuma = recon;
    p.reconChroma = recon + plane;
    host::encoder::PutHevcHostPicture(&r, p);
    Put32(r.bytes.data() + kHevcPicMgmt, 1844, c.lsb);
    Put32(r.bytes.data() + kHevcPicMgmt, 2040, c.reconLsb);
    for (uint32_t a : probes) soc::Write32(kWindow + a, kUnset);
    ASSERT_EQ(core->PipeStart(kWindow, r.bytes.data(), context, &memory), c.status);
    if (c.status != kOk) continue;
    EXPECT_EQ(Reg(0x113024C), recon);
    if (!c.packed) {
      // The whole reset clears the layout's descriptors.
      for (uint32_t a : probes) EXPECT_EQ(Reg(a), a == 0x1120198 || a == 0x11201D8 ? 0u : kUnset) << std::hex << a;
      EXPECT_EQ(Reg(0x112018C), p.referenceLuma);
      EXPECT_EQ(Reg(0x1120190), 2048u);
      EXPECT_EQ(Reg(0x1130250), 2048u);
      continue;
    }
    const uint32_t channels = c.range == 4 ? 2 : 1;
    for (uint32_t k = 0; k < channels; ++k) {
      SCOPED_TRACE(k);
      const uint32_t b = 0x1120180 + 0x40 * k;
      EXPECT_EQ(Reg(b + 0x8), c.lsb);
      EXPECT_EQ(Reg(b + 0xC), kStride);
      EXPECT_EQ(Reg(b + 0x10), reference);
      EXPECT_EQ(Reg(b + 0x14), reference + kPlane);
      EXPECT_EQ(Reg(b + 0x18), 0x2000503u);
    }
    if (channels == 1) {
      for (uint32_t a : {0x11201C8u, 0x11201D4u}) EXPECT_EQ(Reg(a), kUnset) << std::hex << a;
      EXPECT_EQ(Reg(0x11201D8), 0u);  // cleared by the whole reset
    }
    EXPECT_EQ(Reg(0x1120184), 254u);
    EXPECT_EQ(Reg(0x1130244), c.reconLsb);
    EXPECT_EQ(Reg(0x1130248), kStride);
    EXPECT_EQ(Reg(0x1130250), recon + kPlane);
    EXPECT_EQ(Reg(0x1130254), 0u);
    EXPECT_EQ(Reg(0x1130258), kPlane);
    EXPECT_EQ(Reg(0x113026C), 0x503u | kBits << 9);
  }
  initPatch = nullptr;
  searchRange = 0;
}

// With rate control the picture buffer lays its frames out packed as the
// layout says (a chroma plane 13,312 bytes after its luma plane, 12,288
// unpacked), and a fast-path P frame writes the reconstruction's
// descriptor as 0x103 | bits << 9 (the whole programming 0x503; bits 4,
// clear of both).
TEST_F(HevcPipe, WithThePackedLayoutThePictureBufferPacksAndTheFastPathHasItsDescriptor) {
  lowResMeEnable = 0;
  const auto src = Sources(4, "hevc_pipe_packed");
  for (uint8_t packed : {0, 1}) {
    SCOPED_TRACE(int(packed));
    initPatch = [packed](uint8_t* r) {
      Put8(r, kAvcReferenceFormat, packed);
      Put8(r, kAvcReferenceFormatBits, 4);
      // The buffers' lsb areas.
      for (uint32_t k = 0; k < 5; ++k) Put32(r, kAvcReconSet1 + 8 * k, kShared + 0x700000 + 0x1000 * k);
    };
    Start();
    const uint32_t types[] = {kFrameIdr, kFrameP, kFrameP, kFrameP};
    for (uint32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      PutSource(src[i]);
      host::encoder::Record r = Frame(i, types[i]);
      Put8(r.bytes.data() + kHevcPicMgmt, kPmFastPath, 1);
      core->SetStartWords(0, 1);
      soc::Write32(kWindow + 0x113026C, 0xDEAD0000);
      ASSERT_EQ(core->PipeStart(kWindow, r.bytes.data(), context, &memory), kOk);
      const bool fast = i == 3;
      EXPECT_EQ(core->Frame(0).fastPath, fast);
      EXPECT_EQ(Reg(0x113026C), packed ? (fast ? 0x103u : 0x503u) | 4u << 9 : 0xDEAD0000u);
      const uint8_t* pm = r.bytes.data() + kHevcPicMgmt;
      EXPECT_EQ(Get32(pm, 2044) - Get32(pm, 2036), packed ? 13312u : 12288u);
      EXPECT_EQ(i > 0 ? Get32(pm, 1860) - Get32(pm, 1828) : 0u, i > 0 ? (packed ? 13312u : 12288u) : 0u);
      core->PipeDone(kWindow, context, &memory);
      core->TranscodeStart(kWindow, context);
      const std::vector<uint32_t> z = Sizes();
      core->TranscodeDone(kWindow, context, z.data(), uint32_t(z.size()), false, &memory);
    }
  }
  initPatch = nullptr;
  lowResMeEnable = 1;
}

// The references of the packed layout reach the encoder block: an IDR
// frame and P frames coded with it decode to their source in both
// decoders, and so do those of a session without it that follows on the
// same block, each P frame skipping the blocks equal to its reference (a
// descriptor the packed session left is cleared by the whole reset, else
// the block reads the layout's stride as a luma address and the frame
// fails).
TEST_F(HevcPipe, PackedReferencesAndAnUnpackedSessionAfterThemDecodeToTheirSource) {
  REQUIRE_DECODERS();
  const auto src = Sources(4, "hevc_pipe_packed_stream");
  for (uint8_t packed : {1, 0}) {
    SCOPED_TRACE(int(packed));
    initPatch = [packed](uint8_t* r) {
      Put8(r, kAvcReferenceFormat, packed);
      Put8(r, kAvcReferenceFormatBits, 4);
      for (uint32_t k = 0; k < 5; ++k) Put32(r, kAvcReconSet1 + 8 * k, kShared + 0x700000 + 0x1000 * k);
    };
    Start();
    std::vector<Bytes> expected;
    for (uint32_t i = 0; i < src.size(); ++i) {
      PutSource(src[i]);
      host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : kFrameP);
      ASSERT_EQ(Run(r), kOk) << "frame " << i;
      // A P frame predicts from its reference where it is unchanged.
      if (i > 0) {
        EXPECT_GT(Word(kCodedHeader + 12), 0u) << "frame " << i;  // blocks skipped
      }
      const Bytes coded = Coded();
      stream.insert(stream.end(), coded.begin(), coded.end());
      expected.push_back(src[i].yuv);
    }
    ExpectBothDecodersGive(expected);
  }
  initPatch = nullptr;
}

// The pipe's reset is framed by " + DAVEVCommonController::ProcessPipeReset
// thread:%ld codec_type %d" (the task the controller names, codec 1) and
// " - DAVEVCommonController::ProcessPipeReset", the whole one and a
// fast-path frame's short one alike, before the programming; the transcode
// engines' reset by its own two lines before the run's buffers; the
// picture buffer's decision by " + CHEVCController::ProcessManageHevcDPB
// thread:%ld" and " - CHEVCController::ProcessManageDPB" before the
// programming.
TEST_F(HevcPipe, TheResetsAndThePictureBufferFrameTheirWorkWithTheirLines) {
  lowResMeEnable = 0;
  Start();
  core->SetTaskId([]() -> long { return 42; });
  const auto src = Sources(4, "hevc_pipe_reset_lines");
  const std::string pipeIn = " + DAVEVCommonController::ProcessPipeReset thread:42 codec_type 1\n",
                    pipeOut = " - DAVEVCommonController::ProcessPipeReset\n",
                    xcIn = " + DAVEVCommonController::ProcessTranscodeReset thread:42 codec_type 1\n",
                    xcOut = " - DAVEVCommonController::ProcessTranscodeReset\n",
                    dpbIn = " + CHEVCController::ProcessManageHevcDPB thread:42\n",
                    dpbOut = " - CHEVCController::ProcessManageDPB\n";
  yomble::testing::CaptureLogger();
  for (uint32_t i = 0; i < src.size(); ++i) {
    SCOPED_TRACE(i);
    PutSource(src[i]);
    host::encoder::Record r = Frame(i, i == 0 ? kFrameIdr : kFrameP);
    Put8(r.bytes.data() + kHevcPicMgmt, kPmFastPath, 1);
    core->SetStartWords(0, 1);
    yomble::testing::Clear();
    ASSERT_EQ(Run(r), kOk);
    const bool fast = i == 3;
    ASSERT_EQ(core->Frame(0).fastPath, fast);
    const std::string log = yomble::testing::Snapshot();
    const size_t a = log.find(pipeIn), b = log.find(pipeOut),
                 programming = log.find(fast ? "+ CHEVCController::setPipe4PFrame\n" : "+ CHEVCController::SetPipe\n");
    const size_t c = log.find(xcIn), d = log.find(xcOut), buffers = log.find("set buffers contextID");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, programming);
    EXPECT_NE(programming, std::string::npos);
    EXPECT_LT(c, d);
    EXPECT_LT(d, buffers);
    EXPECT_NE(buffers, std::string::npos);
    EXPECT_EQ(log.find(pipeIn, a + 1), std::string::npos);
    EXPECT_EQ(log.find(pipeOut, b + 1), std::string::npos);
    EXPECT_EQ(log.find(xcIn, c + 1), std::string::npos);
    EXPECT_EQ(log.find(xcOut, d + 1), std::string::npos);
    const size_t e = log.find(dpbIn), g = log.find(dpbOut);
    ASSERT_NE(e, std::string::npos) << log;
    EXPECT_LT(e, g);
    EXPECT_LT(g, programming);
    EXPECT_EQ(log.find(dpbIn, e + 1), std::string::npos);
    EXPECT_EQ(log.find(dpbOut, g + 1), std::string::npos);
  }
}
