#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/encoder/encoder_host.h"
#include "host/encoder/ffmpeg.h"
#include "scenario.h"

namespace {

// The main job's transcript is the same from run to run.
TEST(Kodo2Host, TheScenarioRunsAndItsTranscriptRepeats) {
  std::string first, second;
  ASSERT_TRUE(kodo2host::Run(NB_IMAGE_DIR "/kodo2", &first)) << first;
  ASSERT_TRUE(kodo2host::Run(NB_IMAGE_DIR "/kodo2", &second)) << second;
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find("<- 0xe05 client 7 tag 112 ok\n   <- 0xe05 client 7 tag 110 ok\n   <- 0xe05 client 7 tag 111 ok"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("<- 0xe05 client 7 tag 113 ok\n   <- 0xe08 client 7 tag 20 frame 13 queue 0 ok"), std::string::npos)
      << first;
  EXPECT_NE(first.find("<- 0xe05 client 55 tag 30 client not registered"), std::string::npos) << first;
  // The SPS (Main, level 3.0) and the PPS back to back in the header buffer.
  EXPECT_NE(first.find("<- 0xe04 client 8 tag 95 ok\n   header buffer: 00 00 00 01 27 4d 00 1e"), std::string::npos)
      << first;
  EXPECT_NE(first.find("<- 0xe04 client 8 tag 96 header buffer too small"), std::string::npos) << first;
  // HEVC: the VPS, SPS and PPS back to back; the refusals leave the buffer.
  EXPECT_NE(first.find("<- 0xe04 client 9 tag 121 ok\n   header buffer: 00 00 00 01 40 01"), std::string::npos) << first;
  EXPECT_NE(first.find("00 00 00 01 42 01"), std::string::npos) << first;
  EXPECT_NE(first.find("00 00 00 01 44 01"), std::string::npos) << first;
  EXPECT_NE(first.find("<- 0xe04 client 9 tag 122 header buffer too small"), std::string::npos) << first;
  EXPECT_NE(first.find("<- 0xe04 client 9 tag 124 bad parameter"), std::string::npos) << first;
  EXPECT_NE(first.find("<- 0xe04 client 9 tag 125 bad parameter\n   header buffer after the refusals: untouched"),
            std::string::npos)
      << first;
}

// The stream the image codes decodes in ffmpeg to the source and the
// references; the transcript repeats.
TEST(Kodo2Host, TheStreamDecodesToItsSource) {
  std::string first, second;
  ASSERT_TRUE(kodo2host::RunStream(NB_IMAGE_DIR "/kodo2", &first)) << first;
  ASSERT_TRUE(kodo2host::RunStream(NB_IMAGE_DIR "/kodo2", &second)) << second;
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find("decodes to 10 frames, without a message"), std::string::npos) << first;
  EXPECT_EQ(first.find("DIFFERS"), std::string::npos) << first;
  EXPECT_NE(first.find("frame 6: equals source frame 6 (I_PCM)"), std::string::npos) << first;
  EXPECT_NE(first.find("frame 9: equals source frame 6 (skipped: its reference)"), std::string::npos) << first;
  EXPECT_NE(first.find("<- 0xe05 client 7 tag 110 frame larger than its buffer"), std::string::npos) << first;
  EXPECT_NE(first.find("<- 0xe05 client 9 tag 32 transcoder error"), std::string::npos) << first;
  // An output buffer outside the shared memory is refused and the next frame is coded.
  EXPECT_NE(first.find("<- 0xe05 client 7 tag 112 bad parameter\n-> AVC_ENCODE frame 13 (P)\n   <- 0xe05 client 7 tag 113 ok"),
            std::string::npos)
      << first;
  // Rate control on: the frames decode the same.
  EXPECT_NE(first.find("ffmpeg: 6 frames, I frames equal their source, P frames their reference"), std::string::npos)
      << first;
  // Its lines in the image's log, through the "RateControl" object.
  EXPECT_NE(first.find("   the image's log: the rate control's lines, \"got the qp:"), std::string::npos) << first;
  EXPECT_EQ(first.find("for the IDR MISSING"), std::string::npos) << first;
  // Frame types left to the encoder: an IDR every four frames, decoded right.
  EXPECT_NE(first.find("ffmpeg: 6 frames, each IDR equal to its source, each P to its reference"), std::string::npos)
      << first;
  // B frames: coded after their anchor, each the average of its two references.
  EXPECT_NE(first.find("I0, two B frames equal to the average of I0 and I3, I3"), std::string::npos) << first;
  // The CAVLC header mode with a three-slice row map decodes too.
  EXPECT_NE(first.find("3 slices (7729, 7730, 7730 bytes)"), std::string::npos) << first;
  EXPECT_NE(first.find("frame 23: equals source frame 4"), std::string::npos) << first;
}

// The HEVC stream the image codes decodes in both decoders to its source,
// one slice or two slices and a dependent segment; the transcript repeats.
TEST(Kodo2Host, TheHevcStreamDecodesToItsSourceInBothDecoders) {
  std::string first, second;
  ASSERT_TRUE(kodo2host::RunHevcStream(NB_IMAGE_DIR "/kodo2", &first)) << first;
  ASSERT_TRUE(kodo2host::RunHevcStream(NB_IMAGE_DIR "/kodo2", &second)) << second;
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find("decode to 10 frames, without a message"), std::string::npos) << first;
  EXPECT_NE(first.find("libde265: 10 frames, without a warning"), std::string::npos) << first;
  EXPECT_EQ(first.find("DIFFERS"), std::string::npos) << first;
  EXPECT_NE(first.find("frame 5: equals source frame 5 in both"), std::string::npos) << first;
  EXPECT_NE(first.find("3 slice segments"), std::string::npos) << first;
  // The pipe's statistics: a P frame with the moving part coded, the rest skipped.
  EXPECT_NE(first.find("frame 1 type 1, blocks intra 20 skipped 40"), std::string::npos) << first;
  // The stitching task copies the rows by PIO DMA while the transcode runs;
  // after a DMA error it cancels, the processor copies them and the frame
  // decodes the same.
  EXPECT_NE(first.find("(the stitching task's PIO DMA copies)"), std::string::npos) << first;
  EXPECT_NE(first.find("\"Issuing cancel dma command\" (the task cancelled; the processor copied the rows)\n-> HEVC_ENCODE "
                       "frame 9"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("frame 8: equals source frame 8 in both"), std::string::npos) << first;
  // A frame in two runs: a completion for its first part, the padding at the
  // end of the first slice, both decoders give the source.
  EXPECT_NE(first.find("<- 0xe09 client 21 tag 220 slice 0 status 0xee0000\n   <- 0xe05 client 21 tag 220 ok"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("of them padding)"), std::string::npos) << first;
  EXPECT_NE(first.find("ffmpeg and libde265: 3 and 3 frames, each equal to its source in both"), std::string::npos)
      << first;
  // Static areas: the task's map of frames 0, 2 and 4 taken by frame 5, the
  // stream decoding to its sources.
  EXPECT_NE(first.find("<- 0xe05 client 24 tag 265 ok\n   CODED_DATA_HDR: frame 5 type 1, blocks intra 0 skipped 60, 1 "
                       "slice segment (header+data bytes: 11+6)\n   the image's log: \"IBDebug REFERENCE_LOWERDELTAQP SEND "
                       "DOWN IB MAP\""),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("ffmpeg and libde265: 8 and 8 frames, each equal to its source in both\n-> STOP client 24"),
            std::string::npos)
      << first;
  // A client deciding its frames itself: its buffers and sets, decoded right.
  EXPECT_NE(first.find("HEVC_ENCODE frame 4 (P), POC 4, QP delta 0, the host's buffers\n   <- 0xe05 client 22 tag 234 ok\n"
                       "ffmpeg and libde265: 5 and 5 frames, each equal to its source in both"),
            std::string::npos)
      << first;
  // A frame in flight when the client stops: its completion, the stop's,
  // the frame marked as not coded (type 4).
  EXPECT_NE(first.find("   <- 0xe05 client 20 tag 213 ok\n   <- 0xe07 client 20 tag 3 ok\n   CODED_DATA_HDR: frame 13, type 4"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("header buffer: VPS, SPS and PPS, 77 bytes: 00 00 00 01 40 01"), std::string::npos) << first;
  EXPECT_NE(first.find("<- 0xe05 client 20 tag 210 frame larger than its buffer"), std::string::npos) << first;
  EXPECT_NE(first.find("<- 0xe05 client 20 tag 211 bad parameter\n-> HEVC_ENCODE frame 12 (I)\n   <- 0xe05 client 20 tag 212 ok"),
            std::string::npos)
      << first;
}


// An H.264 client without the low-resolution stage: the pipe runs the
// low-resolution unit itself, whose end completes the frame's stage, so
// every frame completes, one the image refuses (its output outside the
// shared memory) with its status, and the stream decodes to its sources
// (an IDR, then P frames skipped onto it).
TEST(Kodo2Host, AnH264ClientWithoutTheLowResolutionStageCompletesItsFrames) {
  using namespace host::encoder;
  using namespace davev;
  if (!ffmpeg::HaveFfmpeg()) {
    if (ffmpeg::InCi()) FAIL() << "ffmpeg comes with scripts/setup.sh";
    GTEST_SKIP() << "ffmpeg missing (scripts/setup.sh)";
  }
  constexpr uint32_t kWidth = 160, kHeight = 96, kClient = 7;
  const std::string scratch = ffmpeg::Scratch("avc_without_lrme");
  const std::vector<ffmpeg::Picture> src = ffmpeg::TestSource("testsrc", kWidth, kHeight, 3, scratch);
  ASSERT_EQ(src.size(), 3u);
  std::string error;
  auto host = EncoderHost::Launch(NB_IMAGE_DIR "/kodo2", &error);
  ASSERT_TRUE(host) << error;
  ASSERT_TRUE(host->Boot(&error)) << error;
  auto status = [&](const Record& r) {
    EncoderHost::Ack ack;
    EXPECT_TRUE(host->Send(r, &ack)) << host->lastError();
    EXPECT_TRUE(host->Wait(1)) << host->Log();
    const std::vector<Completion> done = host->Completions();
    return done.size() == 1 ? done[0].error : 0xFFFFFFFFu;
  };
  davev_syntax::H264SequenceHeaderParams sps;
  davev_syntax::H264PictureHeaderParams pps;
  MainProfileRecords(kWidth, kHeight, &sps, &pps);
  InitParams ip;
  ip.width = kWidth, ip.height = kHeight;
  ip.rateControlMode = 2;
  ip.intraOff = 1;
  ip.lowResMeEnable = 0;
  ip.sps = &sps, ip.pps = &pps;
  ip.headerBuffer = host->HeaderBuffer();
  ip.headerBufferSize = EncoderHost::kHeaderBufferSize;
  ASSERT_EQ(status(Config(kClient, kCodecH264, 1, ConfigParams{})), kOk);
  ASSERT_EQ(status(Init(kClient, kCodecH264, 2, ip)), kOk);
  std::vector<uint8_t> stream;
  uint32_t headerBits = 0;
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    AvcFrameBuffers b;
    ASSERT_TRUE(host->PutSource(src[n % 3].yuv.data(), kWidth, kHeight, &b));
    const uint32_t header = host->CodedHeader(n);
    if (n == 2) {
      b.output = 0x100;
      ASSERT_EQ(status(Encode(kClient, kCodecH264, 10 + n, n, kFrameP, header, b)), kBadParameter);
      continue;
    }
    ASSERT_EQ(status(Encode(kClient, kCodecH264, 10 + n, n, n == 0 ? kFrameIdr : kFrameP, header, b)), kOk);
    const std::vector<uint8_t> slices = host->CodedSlices(header, b);
    ASSERT_FALSE(slices.empty());
    stream.insert(stream.end(), slices.begin(), slices.end());
    headerBits = Get32(host->process().Memory(header, kCodedHeaderSize), 64);
  }
  const std::vector<uint8_t> sets = host->ReadMemory(ip.headerBuffer, headerBits / 8);
  stream.insert(stream.begin(), sets.begin(), sets.end());
  std::string log;
  const std::vector<ffmpeg::Picture> decoded = ffmpeg::Decode(stream, kWidth, kHeight, scratch, &log);
  ASSERT_EQ(decoded.size(), 3u) << log;
  EXPECT_EQ(log, "");
  for (uint32_t n = 0; n < 3; ++n) EXPECT_TRUE(decoded[n].yuv == src[0].yuv) << n;
  EXPECT_EQ(host->Log().find("Invalid State Change!"), std::string::npos);
}

}  // namespace
