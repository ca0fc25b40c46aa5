// HEVC streams of whole groups of pictures through the kodo2 image, judged
// by ffmpeg and libde265: IDR periods, none, one or two B frames between
// anchors, frames typed by the host or left to the image, a picture size
// that is not a multiple of 16. The host sends the frames in display order
// (a B frame waits for its anchor), the completions come in coding order,
// and every decoded picture equals its source (the encoder block codes the
// moving blocks PCM and skips the still ones, so a wrong reference shows).
#include <gtest/gtest.h>

#include <algorithm>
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
};

// Host typing: an IDR at each period's start, an anchor every bFrames + 1
// frames and B frames between; frames after the period's last anchor are P,
// those after the stream's last anchor B (the completion request at the
// end makes them P).
uint32_t HostType(const Gop& g, uint32_t n) {
  const uint32_t m = g.bFrames + 1, d = n % g.idrPeriod, start = n - d;
  if (d == 0) return kFrameIdr;
  const uint32_t periodEnd = start + g.idrPeriod;
  const uint32_t lastAnchor = start + (std::min(periodEnd, kFrames) - 1 - start) / m * m;
  if (d % m == 0) return kFrameP;
  if (n < lastAnchor) return kFrameB;
  return periodEnd <= kFrames ? kFrameP : kFrameB;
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
  uint32_t Start(const Gop& g, uint32_t client, uint8_t lowRes = 1, const HevcLayout* layout = nullptr) {
    davev_syntax::HEVC_VIDEO_HEADER_PARAMS vps;
    davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS sps;
    davev_syntax::HEVC_PICTURE_HEADER_PARAMS pps;
    auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
    HevcContractRecords(g.width, g.height, &vps, &sps, &pps, rps.get());
    HevcGopSets(g.bFrames, rps.get());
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
    EXPECT_EQ(Status(Config(client, kCodecHevc, 1, ConfigParams{}), 1), kOk);
    EXPECT_EQ(Status(Init(client, kCodecHevc, 2, ip), 1), kOk);
    return ip.headerBuffer;
  }

  // Codes the group's frames as client `client`; the stream, in coding
  // order, and each frame's type as its CODED_DATA_HDR gives it.
  void Code(const Gop& g, uint32_t client, const std::vector<ffmpeg::Picture>& src, std::vector<uint8_t>* stream,
            std::vector<uint32_t>* types) {
    types->assign(kFrames, ~0u);
    const uint32_t headerBuffer = Start(g, client, g.lowRes);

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
        stream->insert(stream->end(), coded.begin(), coded.end());
        const uint8_t* h = host_->process().Memory(it->second.header, kCodedHeaderSize);
        headerBits = Get32(h, 64);
        (*types)[it->second.number] = Get32(h, kCodedFrameType);
        pending.erase(it);
      }
    };
    for (uint32_t n = 0; n < kFrames; ++n) {
      // A slot is taken again once its frame completed.
      const uint32_t slot = n % EncoderHost::kHevcFrameSlots;
      for (const auto& [tag, p] : pending)
        ASSERT_NE(p.slot, slot) << "frame " << p.number << " still in flight when frame " << n << " needs its slot";
      Pending p{n, slot, host_->CodedHeader(n), {}};
      ASSERT_TRUE(host_->PutHevcSource(src[n].yuv.data(), g.width, g.height, slot, &p.buffers));
      p.buffers.lowRes = EncoderHost::HevcLowRes(n);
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
      ASSERT_TRUE(host_->Send(Complete(client, kCodecHevc, 3, kFrames - 1, 0), &ack));
      while (!pending.empty() || !completed) {
        ASSERT_TRUE(host_->Wait(1));
        collect(host_->Completions());
      }
    }
    ASSERT_EQ(Status(Command(kCmdStop, client, kCodecHevc, 4), 1), kOk);
    const std::vector<uint8_t> header = host_->ReadMemory(headerBuffer, headerBits / 8);
    stream->insert(stream->begin(), header.begin(), header.end());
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
  };
  uint32_t client = 40;
  for (const Gop& g : gops) {
    SCOPED_TRACE(g.what);
    const std::string scratch = ffmpeg::Scratch("hevc_gop_" + std::to_string(client));
    const auto src = ffmpeg::TestSource("testsrc", g.width, g.height, kFrames, scratch);
    ASSERT_EQ(src.size(), kFrames);
    std::vector<uint8_t> stream;
    std::vector<uint32_t> types;
    Code(g, client++, src, &stream, &types);
    if (HasFatalFailure()) return;
    for (uint32_t i = 0; i < kFrames; ++i) {
      if (g.imageTyped && g.idrPeriod == 0) EXPECT_EQ(types[i], uint32_t(kFrameIdr)) << "frame " << i;
      if (g.idrPeriod == 0xFFFFFFFF) EXPECT_EQ(types[i] == kFrameIdr, i == 0) << "frame " << i;
    }
    ExpectBothDecodersGive(stream, src, scratch);
    if (g.fps) {
      std::string rate;
      ASSERT_TRUE(ffmpeg::WriteFile(scratch + ".hevc", stream));
      ASSERT_TRUE(ffmpeg::RunCommand("ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 " +
                                         scratch + ".hevc",
                                     &rate));
      EXPECT_EQ(rate, std::to_string(g.fps) + "/1\n");
    }
  }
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
      if (n == 1) EXPECT_FALSE(host_->HevcCodedSlices(header, b).empty());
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
