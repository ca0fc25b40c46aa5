// HEVC streams of whole groups of pictures through the kodo2 image, judged
// by ffmpeg and libde265: IDR periods, none to four B frames between
// anchors, frames typed by the host or left to the image, a picture size
// that is not a multiple of 16, open groups (B frames before a CRA, also
// decoded from the CRA on), intra frames in output buffers laid out from
// the picture size; records the image refuses, and a completion request
// behind a STOP. The host sends the frames in display order
// (a B frame waits for its anchor), the completions come in coding order,
// and every decoded picture equals its source (the encoder block codes the
// moving blocks PCM and skips the still ones, so a wrong reference shows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/encoder/encoder_host.h"
#include "host/encoder/ffmpeg.h"

namespace {

using namespace host::encoder;
using namespace davev;

constexpr uint32_t kFrames = 12;

struct Gop {
  const char* what;
  uint32_t width, height;
  uint32_t bFrames;    // between two anchors
  uint32_t idrPeriod;  // frames from one IDR to the next (image typing: 0 every frame, 0xFFFFFFFF only the first)
  bool imageTyped;     // frame type 5: the image's decider types the frames
  uint32_t fps = 0;    // the VPS's timing (0: none)
  uint8_t lowRes = 1;  // the low-resolution stage runs
  uint32_t frames = kFrames;
  // The host's types in display order, one letter a frame (D IDR, I CRA,
  // P, B), instead of those of the period and the B frames.
  const char* types = nullptr;
  // Buffers laid out from the picture size (HevcLayout) instead of the
  // fixed areas.
  bool laidOut = false;
  // The host library's records as they come (one set, the previous
  // picture) instead of the group's table.
  bool contractSets = false;
};

// Host typing: an IDR at each period's start, an anchor every bFrames + 1
// frames and B frames between; frames after the period's last anchor are P,
// those after the stream's last anchor B (the completion request at the
// end makes them P).
uint32_t HostType(const Gop& g, uint32_t n) {
  if (g.types) {
    switch (g.types[n]) {
      case 'D': return kFrameIdr;
      case 'I': return kFrameI;
      case 'B': return kFrameB;
      default: return kFrameP;
    }
  }
  const uint32_t m = g.bFrames + 1, d = n % g.idrPeriod, start = n - d;
  if (d == 0) return kFrameIdr;
  const uint32_t periodEnd = start + g.idrPeriod;
  const uint32_t lastAnchor = start + (std::min(periodEnd, g.frames) - 1 - start) / m * m;
  if (d % m == 0) return kFrameP;
  if (n < lastAnchor) return kFrameB;
  return periodEnd <= g.frames ? kFrameP : kFrameB;
}

// The first CRA of the host's types (0: none).
uint32_t FirstCra(const Gop& g) {
  for (uint32_t n = 0; g.types && g.types[n]; ++n)
    if (g.types[n] == 'I') return n;
  return 0;
}

// Both decoders give each source from the stream, without a message.
void ExpectBothDecodersGive(const std::vector<uint8_t>& stream, const std::vector<ffmpeg::Picture>& src,
                            const std::string& scratch) {
  const uint32_t w = src.front().width, h = src.front().height;
  std::string ffLog, deLog;
  const auto ff = ffmpeg::DecodeHevcStrict(stream, w, h, scratch + "-ff", &ffLog);
  const auto de = ffmpeg::Dec265Decode(stream, w, h, scratch + "-de", &deLog);
  EXPECT_EQ(ffLog, "");
  EXPECT_EQ(deLog, "");
  ASSERT_EQ(ff.size(), src.size());
  ASSERT_EQ(de.size(), src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    EXPECT_TRUE(ff[i].yuv == src[i].yuv) << "ffmpeg picture " << i;
    EXPECT_TRUE(de[i].yuv == src[i].yuv) << "libde265 picture " << i;
  }
}

class HevcGop : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace ff = ffmpeg;
    const bool have = ff::HaveFfmpeg() && ff::HaveDec265();
    if (!have && ff::InCi()) FAIL() << "ffmpeg and libde265-dec265 come with scripts/setup.sh";
    if (!have) GTEST_SKIP() << "ffmpeg or libde265-dec265 missing (scripts/setup.sh)";
    std::string error;
    host_ = EncoderHost::Launch(NB_IMAGE_DIR "/kodo2", &error);
    ASSERT_TRUE(host_) << error;
    ASSERT_TRUE(host_->Boot(&error)) << error;
  }

  // Configures and initialises client `client` for the group (the
  // low-resolution stage on or off; the buffers the fixed layout's or
  // `layout`'s); the header buffer's address.
  uint32_t Start(const Gop& g, uint32_t client, uint8_t lowRes = 1, const HevcLayout* layout = nullptr,
                 const std::function<void(InitParams*)>& patch = nullptr, uint32_t status = kOk, bool config = true) {
    davev_syntax::HEVC_VIDEO_HEADER_PARAMS vps;
    davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS sps;
    davev_syntax::HEVC_PICTURE_HEADER_PARAMS pps;
    auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
    HevcContractRecords(g.width, g.height, &vps, &sps, &pps, rps.get());
    if (!g.contractSets) HevcGopSets(g.bFrames, rps.get());
    // The frame rate reaches the stream through the VPS's timing (the SPS's
    // VUI carries no timing values).
    vps.vps_timing_info_present_flag = g.fps != 0;
    vps.vps_num_units_in_tick = 1;
    vps.vps_time_scale = g.fps;
    InitParams ip;
    ip.width = g.width;
    ip.height = g.height;
    ip.hevcVps = &vps;
    ip.hevcSps = &sps;
    ip.hevcPps = &pps;
    ip.hevcRps = rps.get();
    ip.rateControlMode = 2;
    ip.fixedQp[0] = 30, ip.fixedQp[1] = 32, ip.fixedQp[2] = 34;
    ip.idrPeriod = g.idrPeriod;
    ip.bFrames = g.bFrames;
    ip.lowResMeEnable = lowRes;
    ip.headerBuffer = host_->HeaderBuffer();
    ip.headerBufferSize = EncoderHost::kHeaderBufferSize;
    if (layout)
      layout->Into(&ip);
    else
      EncoderHost::HevcBuffers(&ip);
    if (patch) patch(&ip);
    if (config) {
      EXPECT_EQ(Status(Config(client, kCodecHevc, 1, ConfigParams{}), 1), kOk);
    }
    EXPECT_EQ(Status(Init(client, kCodecHevc, 2, ip), 1), status);
    return ip.headerBuffer;
  }

  // Codes the group's frames as client `client`; the stream, in coding
  // order, and each frame's type as its CODED_DATA_HDR gives it.
  // With a CRA among the host's types, *seekAt is where its frame starts
  // in the stream (the header buffer's bytes not counted).
  void Code(const Gop& g, uint32_t client, const std::vector<ffmpeg::Picture>& src, std::vector<uint8_t>* stream,
            std::vector<uint32_t>* types, size_t* seekAt = nullptr) {
    types->assign(g.frames, ~0u);
    HevcLayout layout;
    // The B frames of a group, its anchor and the next group's B frames
    // may be in flight at once.
    const uint32_t slots = !g.laidOut ? EncoderHost::kHevcFrameSlots : g.bFrames == 0 ? 1 : 2 * (g.bFrames + 1) + 1;
    if (g.laidOut) {
      ASSERT_TRUE(layout.Plan(g.width, g.height, slots));
    }
    const uint32_t headerBuffer = Start(g, client, g.lowRes, g.laidOut ? &layout : nullptr);
    const uint32_t cra = FirstCra(g);

    std::map<uint32_t, Pending> pending;  // by tag
    uint32_t headerBits = 0;
    bool completed = false;  // the completion request answered
    auto collect = [&](const std::vector<Completion>& done) {
      for (const Completion& c : done) {
        completed = completed || c.code == kDoneComplete;
        if (c.code != kDoneFrame) continue;
        auto it = pending.find(c.tag);
        ASSERT_NE(it, pending.end()) << "a completion of no frame in flight, tag " << c.tag;
        ASSERT_EQ(c.error, kOk) << "frame " << it->second.number;
        const std::vector<uint8_t> coded = host_->HevcCodedSlices(it->second.header, it->second.buffers);
        ASSERT_FALSE(coded.empty()) << "frame " << it->second.number;
        if (seekAt && cra != 0 && it->second.number == cra) *seekAt = stream->size();
        stream->insert(stream->end(), coded.begin(), coded.end());
        const uint8_t* h = host_->process().Memory(it->second.header, kCodedHeaderSize);
        headerBits = Get32(h, 64);
        (*types)[it->second.number] = Get32(h, kCodedFrameType);
        pending.erase(it);
      }
    };
    for (uint32_t n = 0; n < g.frames; ++n) {
      // A slot is taken again once its frame completed.
      const uint32_t slot = n % slots;
      for (const auto& [tag, p] : pending)
        ASSERT_NE(p.slot, slot) << "frame " << p.number << " still in flight when frame " << n << " needs its slot";
      Pending p{n, slot, host_->CodedHeader(n), {}};
      if (g.laidOut) {
        ASSERT_TRUE(host_->PutHevcSource(src[n].yuv.data(), layout, slot, &p.buffers));
        p.buffers.lowRes = layout.LowRes(n);
      } else {
        ASSERT_TRUE(host_->PutHevcSource(src[n].yuv.data(), g.width, g.height, slot, &p.buffers));
        p.buffers.lowRes = EncoderHost::HevcLowRes(n);
      }
      const uint32_t type = g.imageTyped ? uint32_t(kFrameDecide) : HostType(g, n);
      pending[100 + n] = p;
      EncoderHost::Ack ack;
      ASSERT_TRUE(host_->Send(Encode(client, kCodecHevc, 100 + n, n, type, p.header, p.buffers), &ack));
      // The frames this one let go: wait while more than GOP_M are in flight.
      while (pending.size() > g.bFrames) {
        ASSERT_TRUE(host_->Wait(1)) << "frame " << n;
        collect(host_->Completions());
      }
      collect(host_->Completions());
    }
    // The frames still waiting for an anchor: the completion request codes
    // them and is answered after them.
    if (!pending.empty()) {
      EncoderHost::Ack ack;
      ASSERT_TRUE(host_->Send(Complete(client, kCodecHevc, 3, g.frames - 1, 0), &ack));
      while (!pending.empty() || !completed) {
        ASSERT_TRUE(host_->Wait(1));
        collect(host_->Completions());
      }
    }
    ASSERT_EQ(Status(Command(kCmdStop, client, kCodecHevc, 4), 1), kOk);
    const std::vector<uint8_t> header = host_->ReadMemory(headerBuffer, headerBits / 8);
    stream->insert(stream->begin(), header.begin(), header.end());
    headerBytes_ = header.size();
    if (seekAt && *seekAt) *seekAt += header.size();
  }

  // Codes each group as a client of its own (from `client` on) and judges
  // the stream by both decoders; with a CRA also from the CRA on.
  template <size_t N>
  void Run(const Gop (&gops)[N], uint32_t client) {
    for (const Gop& g : gops) {
      SCOPED_TRACE(g.what);
      const std::string scratch = ffmpeg::Scratch("hevc_gop_" + std::to_string(client));
      const auto src = ffmpeg::TestSource("testsrc", g.width, g.height, g.frames, scratch);
      ASSERT_EQ(src.size(), g.frames);
      std::vector<uint8_t> stream;
      std::vector<uint32_t> types;
      size_t seekAt = 0;
      Code(g, client++, src, &stream, &types, &seekAt);
      if (HasFatalFailure()) return;
      if (const uint32_t cra = FirstCra(g)) {
        // As a decoder that seeks to the CRA reads the stream: the
        // parameter sets, then the stream from the CRA's frame. Both
        // decoders drop the leading B frames and give the CRA's source and
        // those after it.
        SCOPED_TRACE("decoded from the CRA");
        ASSERT_GT(seekAt, headerBytes_);
        std::vector<uint8_t> seek(stream.begin(), stream.begin() + long(headerBytes_));
        seek.insert(seek.end(), stream.begin() + long(seekAt), stream.end());
        ExpectBothDecodersGive(seek, std::vector<ffmpeg::Picture>(src.begin() + cra, src.end()), scratch + "-cra");
      }
      for (uint32_t i = 0; i < g.frames; ++i) {
        if (g.imageTyped && g.idrPeriod == 0) {
          EXPECT_EQ(types[i], uint32_t(kFrameIdr)) << "frame " << i;
        }
        if (g.idrPeriod == 0xFFFFFFFF) {
          EXPECT_EQ(types[i] == kFrameIdr, i == 0) << "frame " << i;
        }
      }
      ExpectBothDecodersGive(stream, src, scratch);
      if (g.fps) {
        std::string rate;
        ASSERT_TRUE(ffmpeg::WriteFile(scratch + ".hevc", stream));
        ASSERT_TRUE(ffmpeg::RunCommand(
            "ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 " + scratch + ".hevc",
            &rate));
        EXPECT_EQ(rate, std::to_string(g.fps) + "/1\n");
      }
    }
  }

  // Sends and waits for `n` completions; the last one's status.
  uint32_t Status(const Record& r, size_t n) {
    EncoderHost::Ack ack;
    if (!host_->Send(r, &ack) || !host_->Wait(n)) return ~0u;
    const std::vector<Completion> done = host_->Completions();
    return done.empty() ? ~0u : done.back().error;
  }

  struct Pending {
    uint32_t number, slot, header;
    HevcFrameBuffers buffers;
  };
  std::unique_ptr<EncoderHost> host_;
  size_t headerBytes_ = 0;  // the parameter sets at the start of the last stream Code gave
};

TEST_F(HevcGop, GroupsOfPicturesDecodeToTheirSourceInBothDecoders) {
  const Gop gops[] = {
      {"no B frame, an IDR every 8 frames", 160, 96, 0, 8, false},
      {"one B frame, an IDR every 8 frames", 160, 96, 1, 8, false},
      {"two B frames, an IDR every 7 frames", 160, 96, 2, 7, false},
      {"one B frame, 200x120, 30 frames a second in the VPS", 200, 120, 1, 8, false, 30},
      {"two B frames, 200x120, the low-resolution stage off", 200, 120, 2, 7, false, 0, 0},
      {"typed by the image, one B frame, an IDR every 8 frames", 160, 96, 1, 8, true},
      {"typed by the image, two B frames, an IDR every 6 frames", 160, 96, 2, 6, true},
      {"typed by the image, IDR period 0: every frame an IDR", 160, 96, 1, 0, true},
      {"typed by the image, IDR period 0xFFFFFFFF: only the first frame an IDR", 160, 96, 1, 0xFFFFFFFF, true},
      // The completion request turns the last B frame into P; the B frame
      // before it takes that P as its later anchor.
      {"two B frames, 24 frames ending on two B frames", 160, 96, 2, 30, false, 0, 1, 24},
      // An IDR uses no set, whatever its distance from the IDR before: the
      // host library's one set (the previous picture) is no set for
      // distances 1 to 3.
      {"IDRs at frames 0 to 4 with the library's one set", 160, 96, 0, 30, false, 0, 1, 5, "DDDDD", false, true},
  };
  Run(gops, 40);
}

// Three and four B frames between two anchors: the image's long patterns
// of sets, the host's table following them.
TEST_F(HevcGop, GroupsOfThreeAndFourBFramesDecodeToTheirSourceInBothDecoders) {
  const Gop gops[] = {
      {"three B frames", 160, 96, 3, 30, false, 0, 1, 21, nullptr, true},
      {"three B frames, an IDR every 9 frames, 352x288", 352, 288, 3, 9, false, 0, 1, 20, nullptr, true},
      {"typed by the image, three B frames, an IDR every 8 frames", 160, 96, 3, 8, true, 0, 1, 20, nullptr, true},
      {"four B frames, 23 frames", 160, 96, 4, 30, false, 0, 1, 23, nullptr, true},
      {"typed by the image, four B frames", 160, 96, 4, 0xFFFFFFFF, true, 0, 1, 16, nullptr, true},
  };
  Run(gops, 50);
}

// Open groups: the B frames before a CRA are coded after it as its leading
// pictures (RASL); a decoder that starts at the CRA drops them.
TEST_F(HevcGop, OpenGroupsDecodeFromTheStartAndFromTheCra) {
  const Gop gops[] = {
      {"one B frame, a B frame before a CRA", 352, 288, 1, 30, false, 0, 1, 12, "DBPBPBIBPBPP", true},
      {"two B frames, B frames before a CRA", 160, 96, 2, 30, false, 0, 1, 12, "DBBPBBIBBPBP"},
  };
  Run(gops, 60);
}

// Each engine codes every other CTU row and may use half of the output:
// buffers laid out from the picture size hold intra frames whose CTU rows
// split unevenly (9, 3 and 23 rows) and evenly (4).
TEST_F(HevcGop, IntraFramesFitTheOutputBuffersLaidOutFromThePictureSize) {
  const Gop gops[] = {
      {"intra frames at 352x288 in laid-out buffers", 352, 288, 0, 30, false, 0, 1, 3, "DII", true},
      {"intra frames at 160x96 in laid-out buffers", 160, 96, 0, 30, false, 0, 1, 3, "DII", true},
      {"intra frames at 200x120 in laid-out buffers", 200, 120, 0, 30, false, 0, 1, 3, "DII", true},
      {"intra frames at 1280x720 in laid-out buffers", 1280, 720, 0, 30, false, 0, 1, 2, "DI", true},
  };
  Run(gops, 65);
}

// An IDR period of 1 above 4,096 samples wide is the large intra-only mode:
// the pipe's statistics record says so (its large-picture flag), the flow
// controller takes the low-resolution stage as done with the pipe, and
// every frame still completes and decodes, with the stage's own run or
// without it.
TEST_F(HevcGop, LargeIntraOnlyPicturesCompleteWithThePipe) {
  const Gop gops[] = {
      {"4,104 x 64, every frame an IDR, the low-resolution stage off", 4104, 64, 0, 1, false, 0, 0, 3, nullptr, true},
      {"4,104 x 64, every frame an IDR, the low-resolution stage on", 4104, 64, 0, 1, false, 0, 1, 3, nullptr, true},
  };
  Run(gops, 68);
  // H.264: the pipe does not start the low-resolution unit in this mode,
  // with the micro-controllers' control on (the record's 1) or off (3).
  constexpr uint32_t kWidth = 4112, kHeight = 32;
  const std::string scratch = ffmpeg::Scratch("hevc_gop_large_avc");
  const auto src = ffmpeg::TestSource("testsrc", kWidth, kHeight, 3, scratch);
  ASSERT_EQ(src.size(), 3u);
  davev_syntax::H264SequenceHeaderParams sps;
  davev_syntax::H264PictureHeaderParams pps;
  MainProfileRecords(kWidth, kHeight, &sps, &pps);
  InitParams ip;
  ip.width = kWidth, ip.height = kHeight;
  ip.sps = &sps, ip.pps = &pps;
  ip.idrPeriod = 1;
  ip.lowResMeEnable = 0;
  ip.headerBuffer = host_->HeaderBuffer();
  ip.headerBufferSize = EncoderHost::kHeaderBufferSize;
  for (uint8_t controlOff : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(controlOff ? "H.264, the micro-controllers' control off" : "H.264");
    const uint32_t client = 70 + controlOff;
    ConfigParams config;
    config.mcpuControlOff = controlOff;
    EXPECT_EQ(Status(Config(client, kCodecH264, 1, config), 1), kOk);
    ASSERT_EQ(Status(Init(client, kCodecH264, 2, ip), 1), kOk);
    for (uint32_t n = 0; n < 3; ++n) {
      HevcFrameBuffers b;
      ASSERT_TRUE(host_->PutSource(src[n].yuv.data(), kWidth, kHeight, &b));
      const Record r = Encode(client, kCodecH264, 10 + n, n, kFrameIdr, host_->CodedHeader(n),
                              static_cast<const AvcFrameBuffers&>(b));
      EXPECT_EQ(Status(r, 1), kOk) << n;
    }
    EXPECT_EQ(Status(Command(kCmdStop, client, kCodecH264, 4), 1), kOk);
  }
  const std::string log = host_->Log();
  EXPECT_EQ(log.find("Invalid State Change!"), std::string::npos);
}

// Records the image refuses, each with its status, and the client going on
// after it: an initialisation refused is followed by a good one on the same
// client, a refused frame by an IDR and a P frame, and that stream decodes
// to its sources in both decoders (H.264: ffmpeg; the refusals are
// H.264's own).
TEST_F(HevcGop, BadRecordsAreRefusedAndTheClientGoesOn) {
  const uint32_t end = uint32_t(EncoderHost::kShared + EncoderHost::DefaultLayout().regionSize);
  constexpr uint32_t outside = 0x7FF00000;
  struct Case {
    const char* what;
    uint32_t codec;
    std::function<void(InitParams*)> init;   // the initialisation's change (none: the frame's)
    std::function<void(Record*)> frame;      // the first frame's change
    uint32_t firstType = kFrameIdr;          // the first frame's type
    uint32_t status = kBadParameter;
    std::string logged = "";                 // a line the image logs for it
  };
  auto printed = [](const char* format, uint32_t address, uint32_t bytes) {
    char line[160];
    std::snprintf(line, sizeof line, format, address, bytes);
    return std::string(line);
  };
  const char* kStageBuffer = "setLRME: buffer 0x%08x of %u bytes outside the shared memory\n";
  // 160x96: a result buffer of 512 bytes (H.264) or 480 (HEVC), the
  // source's luma of 160 x 96 bytes.
  auto picture = [](Record* r) { return r->bytes.data() + kAvcPicMgmt; };
  auto reconAt = [](uint32_t at) { return [at](InitParams* p) { p->reconBuffers = at; }; };
  auto entropyAt = [](uint32_t at, uint32_t size) {
    return [at, size](InitParams* p) { p->entropyBuffers = at, p->entropySize = size; };
  };
  const Case cases[] = {
      {"HEVC: reconstructions outside the shared memory", kCodecHevc, reconAt(outside), nullptr},
      {"HEVC: the third reconstruction (two references) past the end of the shared memory", kCodecHevc,
       reconAt(end - 2 * EncoderHost::kHevcReconStep - 100), nullptr},
      {"HEVC: entropy buffers outside the shared memory", kCodecHevc, entropyAt(outside, 0x8000), nullptr},
      {"HEVC: the second context's entropy buffer past the end of the shared memory", kCodecHevc,
       entropyAt(end - 2 * 0x8000 - 100, 0x8000), nullptr},
      {"HEVC: entropy buffers of 16 bytes", kCodecHevc, entropyAt(uint32_t(EncoderHost::kHevcEntropy), 16), nullptr},
      {"HEVC: a header buffer past the end of the shared memory", kCodecHevc,
       [end](InitParams* p) { p->headerBuffer = end - 100, p->headerBufferSize = 0x1000; }, nullptr},
      {"HEVC: five B frames between two anchors", kCodecHevc, [](InitParams* p) { p->bFrames = 5; }, nullptr},
      {"HEVC: a P frame as the client's first", kCodecHevc, nullptr, [](Record*) {}, kFrameP},
      {"HEVC: a P frame as the client's first, after a refused IDR", kCodecHevc, nullptr,
       [](Record* r) { Put32(r->bytes.data() + kHevcPicMgmt, kPmOutput, outside); }},
      {"HEVC: the quarter-resolution picture outside the shared memory", kCodecHevc, nullptr,
       [](Record* r) { Put32(r->bytes.data() + kHevcPicMgmt, kPmLowResOwn, outside); }},
      {"HEVC: the quarter-resolution picture past the end of the shared memory", kCodecHevc, nullptr,
       [end](Record* r) { Put32(r->bytes.data() + kHevcPicMgmt, kPmLowResOwn, end - 100); }},
      {"HEVC: a low-resolution result buffer past the end of the shared memory", kCodecHevc, nullptr,
       [end](Record* r) { Put32(r->bytes.data() + kHevcPicMgmt, kPmLowResResults + 4 * 5, end - 100); }, kFrameIdr, kOk,
       printed("PipeStart: low-resolution result buffer 0x%08x outside the shared memory\n", end - 100, 0)},
      {"HEVC: the source past the end of the shared memory", kCodecHevc, nullptr,
       [end](Record* r) { Put32(r->bytes.data() + kHevcPicMgmt, kPmSourceLuma, end - 160 * 95); }, kFrameIdr,
       kBadParameter, printed(kStageBuffer, end - 160 * 95, 160 * 96)},
      {"H.264: a low-resolution result buffer past the end of the shared memory", kCodecH264, nullptr,
       [&](Record* r) { Put32(picture(r), kPmLowResResults + 4 * 5, end - 100); }, kFrameIdr, kOk,
       printed(kStageBuffer, end - 100, 512)},
      {"H.264: the quarter-resolution picture past the end of the shared memory", kCodecH264, nullptr,
       [&](Record* r) { Put32(picture(r), kPmLowResOwn, end - 100); }, kFrameIdr, kBadParameter,
       printed(kStageBuffer, end - 100, 768 * 2)},
      {"H.264: the source past the end of the shared memory", kCodecH264, nullptr,
       [&](Record* r) { Put32(picture(r), kPmSourceLuma, end - 160 * 95); }, kFrameIdr, kBadParameter,
       printed(kStageBuffer, end - 160 * 95, 160 * 96)},
      {"H.264: a header buffer past the end of the shared memory", kCodecH264,
       [end](InitParams* p) { p->headerBuffer = end - 100, p->headerBufferSize = 0x1000; }, nullptr},
      {"H.264: Baseline with B frames between its anchors", kCodecH264, [](InitParams* p) { p->bFrames = 1; }, nullptr},
      {"H.264: a B frame of a Baseline stream", kCodecH264, nullptr, [](Record*) {}, kFrameB},
  };
  const Gop g{"bad records", 160, 96, 0, 30, false};
  const std::string scratch = ffmpeg::Scratch("hevc_gop_bad");
  const auto pictures = ffmpeg::TestSource("testsrc", g.width, g.height, 3, scratch);
  ASSERT_EQ(pictures.size(), 3u);
  const std::vector<ffmpeg::Picture> src(pictures.begin(), pictures.begin() + 2);  // the stream's
  uint32_t client = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool hevc = c.codec == kCodecHevc;
    davev_syntax::H264SequenceHeaderParams sps;
    davev_syntax::H264PictureHeaderParams pps;
    MainProfileRecords(g.width, g.height, &sps, &pps);
    sps.profile_idc = 66;  // Baseline
    InitParams avc;
    avc.width = g.width, avc.height = g.height;
    avc.intraOff = 1;
    avc.sps = &sps, avc.pps = &pps;
    avc.headerBuffer = host_->HeaderBuffer();
    avc.headerBufferSize = EncoderHost::kHeaderBufferSize;
    auto init = [&](const std::function<void(InitParams*)>& patch, uint32_t status, bool config) {
      if (hevc) return void(Start(g, client, 1, nullptr, patch, status, config));
      InitParams ip = avc;
      if (patch) patch(&ip);
      if (config) {
        EXPECT_EQ(Status(Config(client, kCodecH264, 1, ConfigParams{}), 1), kOk);
      }
      EXPECT_EQ(Status(Init(client, kCodecH264, 2, ip), 1), status);
    };
    // A frame of the client: its status, its data appended to the stream.
    std::vector<uint8_t> stream;
    uint32_t headerBits = 0;
    auto frame = [&](uint32_t n, uint32_t type, const std::function<void(Record*)>& patch, size_t completions = 1) {
      HevcFrameBuffers b;
      EXPECT_TRUE(hevc ? host_->PutHevcSource(pictures[n].yuv.data(), g.width, g.height, &b)
                       : host_->PutSource(pictures[n].yuv.data(), g.width, g.height, &b));
      b.lowRes = EncoderHost::HevcLowRes(n);
      const uint32_t header = host_->CodedHeader(n);
      Record r = hevc ? Encode(client, c.codec, 10 + n, n, type, header, b)
                      : Encode(client, c.codec, 10 + n, n, type, header, static_cast<const AvcFrameBuffers&>(b));
      if (patch) patch(&r);
      const uint32_t status = Status(r, completions);
      if (status != kOk) return status;
      const auto coded = hevc ? host_->HevcCodedSlices(header, b) : host_->CodedSlices(header, b);
      EXPECT_FALSE(coded.empty());
      stream.insert(stream.end(), coded.begin(), coded.end());
      headerBits = Get32(host_->process().Memory(header, kCodedHeaderSize), 64);
      return status;
    };
    if (c.init) {
      init(c.init, c.status, true);
      // Its frames are refused until a good initialisation came.
      EXPECT_EQ(frame(0, kFrameIdr, nullptr), kBadParameter);
      init(nullptr, kOk, false);
    } else {
      init(nullptr, kOk, true);
      if (c.firstType == kFrameB) {
        // The B frame waits for its anchor and is refused when it is coded
        // after it; the anchor is coded.
        EXPECT_EQ(frame(0, kFrameIdr, nullptr), kOk);
        EncoderHost::Ack ack;
        HevcFrameBuffers b;
        ASSERT_TRUE(host_->PutSource(src[1].yuv.data(), g.width, g.height, &b));
        ASSERT_TRUE(host_->Send(Encode(client, c.codec, 20, 1, kFrameB, host_->CodedHeader(5),
                                       static_cast<const AvcFrameBuffers&>(b)),
                                &ack));
        EXPECT_EQ(frame(2, kFrameP, nullptr, 2), c.status);
        EXPECT_EQ(Status(Command(kCmdStop, client, c.codec, 4), 1), kOk);
        ++client;
        continue;
      }
      EXPECT_EQ(frame(0, c.firstType, c.frame), c.status);
      if (!c.logged.empty()) {
        EXPECT_TRUE(host_->WaitLog(c.logged)) << c.logged;
      }
      // After a refused IDR a P frame still has nothing to refer to.
      if (c.firstType == kFrameIdr && hevc && c.status != kOk) {
        EXPECT_EQ(frame(1, kFrameP, nullptr), kBadParameter);
      }
      // A frame coded with a buffer not given is left out of the stream.
      if (c.status == kOk) stream.clear();
    }
    EXPECT_EQ(frame(0, kFrameIdr, nullptr), kOk);
    EXPECT_EQ(frame(1, kFrameP, nullptr), kOk);
    EXPECT_EQ(Status(Command(kCmdStop, client, c.codec, 4), 1), kOk);
    ++client;
    const std::vector<uint8_t> sets = host_->ReadMemory(EncoderHost::kHeaderBuffer, headerBits / 8);
    ASSERT_FALSE(sets.empty());
    stream.insert(stream.begin(), sets.begin(), sets.end());
    if (hevc) {
      ExpectBothDecodersGive(stream, src, scratch + std::to_string(client));
    } else {
      std::string log;
      const auto decoded = ffmpeg::Decode(stream, g.width, g.height, scratch + std::to_string(client), &log);
      EXPECT_EQ(log, "");
      ASSERT_EQ(decoded.size(), 2u);
      // I_PCM gives the source; the P frame is skipped: its reference.
      EXPECT_TRUE(decoded[0].yuv == src[0].yuv);
      EXPECT_TRUE(decoded[1].yuv == src[0].yuv);
    }
  }
}

// A STOP waits in the client's queue behind a B frame that waits for its
// anchor; a completion request sent after it codes the B frame as P, and
// the frame, the request and the STOP are all answered.
TEST_F(HevcGop, ACompletionRequestAfterAStopWaitingBehindABFrameIsAnswered) {
  const Gop g{"IDR and B", 160, 96, 1, 30, false};
  const auto src = ffmpeg::TestSource("testsrc", g.width, g.height, 2, ffmpeg::Scratch("hevc_gop_stop"));
  ASSERT_EQ(src.size(), 2u);
  Start(g, 90);
  std::vector<HevcFrameBuffers> b(2);
  for (uint32_t n = 0; n < 2; ++n) {
    ASSERT_TRUE(host_->PutHevcSource(src[n].yuv.data(), g.width, g.height, n, &b[n]));
    b[n].lowRes = EncoderHost::HevcLowRes(n);
  }
  ASSERT_EQ(Status(Encode(90, kCodecHevc, 10, 0, kFrameIdr, host_->CodedHeader(0), b[0]), 1), kOk);
  EncoderHost::Ack ack;
  ASSERT_TRUE(host_->Send(Encode(90, kCodecHevc, 11, 1, kFrameB, host_->CodedHeader(1), b[1]), &ack));
  ASSERT_TRUE(host_->Send(Command(kCmdStop, 90, kCodecHevc, 12), &ack));
  EXPECT_TRUE(host_->Completions().empty()) << "the STOP waits behind the B frame";
  ASSERT_TRUE(host_->Send(Complete(90, kCodecHevc, 13, 1, 0), &ack));
  ASSERT_TRUE(host_->Wait(3));
  std::map<uint32_t, Completion> byTag;
  for (const Completion& c : host_->Completions()) byTag[c.tag] = c;
  ASSERT_EQ(byTag.size(), 3u);
  EXPECT_EQ(byTag[11].code, uint32_t(kDoneFrame));
  EXPECT_EQ(byTag[11].error, kOk);
  EXPECT_EQ(byTag[13].code, uint32_t(kDoneComplete));
  EXPECT_EQ(byTag[13].error, kOk);
  EXPECT_EQ(byTag[12].code, uint32_t(kDoneStop));
  EXPECT_EQ(byTag[12].error, kOk);
}

// A frame the image refuses (its output buffer outside the shared memory)
// completes with 0xEE0005 whether or not the low-resolution stage runs, and
// the next frame is coded.
TEST_F(HevcGop, ARefusedFrameCompletesWithItsStatusWithOrWithoutTheLowResolutionStage) {
  const Gop g{"P frames", 200, 120, 0, 30, false};
  const auto src = ffmpeg::TestSource("testsrc", g.width, g.height, 1, ffmpeg::Scratch("hevc_gop_refused"));
  ASSERT_EQ(src.size(), 1u);
  for (uint8_t lowRes : {0, 1}) {
    SCOPED_TRACE(lowRes ? "low-resolution stage on" : "low-resolution stage off");
    const uint32_t client = 60 + lowRes;
    Start(g, client, lowRes);
    for (uint32_t n = 0; n < 2; ++n) {
      HevcFrameBuffers b;
      ASSERT_TRUE(host_->PutHevcSource(src[0].yuv.data(), g.width, g.height, 0, &b));
      if (n == 0) b.output = 0x7FF00000;
      const uint32_t header = host_->CodedHeader(n);
      const uint32_t status = Status(Encode(client, kCodecHevc, 10 + n, n, n == 0 ? kFrameIdr : kFrameI, header, b), 1);
      EXPECT_EQ(status, n == 0 ? kBadParameter : kOk) << "frame " << n;
      if (n == 1) {
        EXPECT_FALSE(host_->HevcCodedSlices(header, b).empty());
      }
    }
    EXPECT_EQ(Status(Command(kCmdStop, client, kCodecHevc, 4), 1), kOk);
  }
}

// A 1280x720 stream, too large for the host driver's fixed areas, in
// buffers laid out from the picture size: an IDR and two P frames decode to
// their sources in both decoders.
TEST_F(HevcGop, A720pStreamInBuffersLaidOutFromThePictureSizeDecodes) {
  const Gop g{"720p", 1280, 720, 0, 30, false};
  constexpr uint32_t kCount = 3;
  const std::string scratch = ffmpeg::Scratch("hevc_gop_720p");
  const auto src = ffmpeg::TestSource("testsrc", g.width, g.height, kCount, scratch);
  ASSERT_EQ(src.size(), kCount);
  HevcLayout layout;
  ASSERT_TRUE(layout.Plan(g.width, g.height, 1));
  const uint32_t headerBuffer = Start(g, 70, 1, &layout);
  std::vector<uint8_t> stream;
  uint32_t headerBits = 0;
  for (uint32_t n = 0; n < kCount; ++n) {
    HevcFrameBuffers b;
    ASSERT_TRUE(host_->PutHevcSource(src[n].yuv.data(), layout, 0, &b));
    b.lowRes = layout.LowRes(n);
    const uint32_t header = host_->CodedHeader(n);
    ASSERT_EQ(Status(Encode(70, kCodecHevc, 10 + n, n, n == 0 ? kFrameIdr : kFrameP, header, b), 1), kOk) << n;
    const std::vector<uint8_t> coded = host_->HevcCodedSlices(header, b);
    ASSERT_FALSE(coded.empty()) << n;
    stream.insert(stream.end(), coded.begin(), coded.end());
    headerBits = Get32(host_->process().Memory(header, kCodedHeaderSize), 64);
  }
  const std::vector<uint8_t> sets = host_->ReadMemory(headerBuffer, headerBits / 8);
  stream.insert(stream.begin(), sets.begin(), sets.end());
  ExpectBothDecodersGive(stream, src, scratch);
}

}  // namespace
