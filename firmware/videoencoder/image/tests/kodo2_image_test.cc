// The kodo2 image in a process of its own, booted by the encoder host
// driver: the start-up handshake, commands acknowledged with their own
// records, completions on "IO_T2H", frames through the encoder block's
// stages, and malformed host input answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/encoder/encoder_host.h"

namespace {

using namespace host::encoder;
using namespace davev;

class Kodo2Image : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    host_ = EncoderHost::Launch(NB_IMAGE_DIR "/kodo2", &error);
    ASSERT_TRUE(host_) << error;
    ASSERT_TRUE(host_->Boot(&error)) << error << "\n" << host_->Log();
  }
  // Sends a record, checks that its own record came back, and waits for
  // `completions` completions; returns them.
  std::vector<Completion> Do(const Record& r, size_t completions, uint32_t size = 0) {
    EncoderHost::Ack ack;
    EXPECT_TRUE(host_->Send(r, &ack, size)) << host_->Log();
    EXPECT_EQ(ack.id, Get16(r.bytes.data(), kOffId));
    EXPECT_EQ(ack.tag, Get32(r.bytes.data(), kOffTag));
    EXPECT_TRUE(host_->Wait(completions)) << host_->Log();
    return host_->Completions();
  }
  static std::vector<uint32_t> Codes(const std::vector<Completion>& cs) {
    std::vector<uint32_t> out;
    for (const Completion& c : cs) out.push_back(c.code);
    return out;
  }
  Record Config(uint32_t client) { return host::encoder::Config(client, kCodecH264, 1, ConfigParams{}); }
  Record Init(uint32_t client) { return host::encoder::Init(client, kCodecH264, 2, InitParams{}); }
  std::unique_ptr<EncoderHost> host_;
};

TEST_F(Kodo2Image, ConfiguresEncodesCompletesAndStops) {
  EXPECT_EQ(Codes(Do(Config(7), 1)), std::vector<uint32_t>{kDoneConfig});
  EXPECT_EQ(Codes(Do(Command(kCmdStart, 7, 0, 3), 1)), std::vector<uint32_t>{kDoneStart});
  EXPECT_TRUE(Do(Command(kCmdTrace, 7, 0, 4), 0).empty());
  EXPECT_EQ(Codes(Do(Init(7), 1)), std::vector<uint32_t>{kDoneInit});
  for (uint32_t f = 0; f < 3; ++f) {
    auto done = Do(Encode(7, kCodecH264, 100 + f, f, kFrameP, host_->CodedHeader(f)), 1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].code, kDoneFrame);
    EXPECT_EQ(done[0].tag, 100 + f);
    EXPECT_EQ(done[0].error, kOk);
  }
  auto complete = Do(host::encoder::Complete(7, kCodecH264, 20, 2, 0), 1);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].code, kDoneComplete);
  EXPECT_EQ(complete[0].frame, 2u);
  EXPECT_EQ(Codes(Do(Flush(7, kCodecH264, 21), 1)), std::vector<uint32_t>{kDoneFlush});
  EXPECT_EQ(Codes(Do(Command(kCmdStop, 7, 0, 22), 1)), std::vector<uint32_t>{kDoneStop});
  EXPECT_EQ(host_->StrayAcks(), 0u);
}

TEST_F(Kodo2Image, RefusesWhatTheHostGetsWrong) {
  Do(Config(7), 1);
  // Commands of a client nobody configured: their own code, 0xEE0002.
  for (uint32_t id : {kCmdAvcInit, kCmdAvcEncode, kCmdFlush, kCmdStop, kCmdComplete}) {
    auto c = Do(Command(id, 55, 0, 60 + id), 1);
    ASSERT_EQ(c.size(), 1u) << id;
    EXPECT_EQ(c[0].code, CompletionOf(id));
    EXPECT_EQ(c[0].error, kNotRegistered);
  }
  // Records shorter than their fields: 0xEE0005.
  for (uint32_t id : {kCmdConfig, kCmdAvcInit, kCmdAvcEncode, kCmdComplete}) {
    auto c = Do(Command(id, 7, 0, 70 + id), 1, MinimumRecordSize(id) - 4);
    ASSERT_EQ(c.size(), 1u) << id;
    EXPECT_EQ(c[0].error, kBadParameter);
  }
  // Unknown ids are answered and ignored; a completion request for queue 2.
  EXPECT_TRUE(Do(Command(0, 7, 0, 80), 0).empty());
  EXPECT_TRUE(Do(Command(12, 7, 0, 81), 0).empty());
  Do(Init(7), 1);
  auto c = Do(host::encoder::Complete(7, kCodecH264, 82, 0, 2), 1);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].error, kBadParameter);
  // The image goes on.
  auto f = Do(Encode(7, kCodecH264, 90, 0, kFrameP, host_->CodedHeader(0)), 1);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].error, kOk);
}

// A frame of a configured client before its initialisation, or after an
// initialisation that failed, is coded by nothing: H.264 and HEVC refuse it
// with 0xEE0005; after a good initialisation the client's frames are coded.
TEST_F(Kodo2Image, FramesBeforeAGoodInitialisationAreRefused) {
  for (uint32_t codec : {kCodecH264, kCodecHevc}) {
    SCOPED_TRACE(codec);
    const uint32_t client = 30 + codec, encode = codec == kCodecHevc ? kCmdHevcEncode : kCmdAvcEncode;
    Do(host::encoder::Config(client, codec, 1, ConfigParams{}), 1);
    Record frame = Command(encode, client, codec, 10, MinimumRecordSize(encode));
    auto before = Do(frame, 1);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].code, kDoneFrame);
    EXPECT_EQ(before[0].error, kBadParameter);
    InitParams bad;
    bad.width = 8;
    auto init = Do(host::encoder::Init(client, codec, 11, bad), 1);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].error, kBadParameter);
    auto after = Do(frame, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].error, kBadParameter);
    Do(Command(kCmdStop, client, codec, 12), 1);
  }
  Do(Config(7), 1);
  Do(Init(7), 1);
  auto coded = Do(Encode(7, kCodecH264, 20, 0, kFrameP, host_->CodedHeader(0)), 1);
  ASSERT_EQ(coded.size(), 1u);
  EXPECT_EQ(coded[0].error, kOk);
}

TEST_F(Kodo2Image, FlushAndStopWhileFramesAreInFlight) {
  Do(Config(7), 1);
  Do(Init(7), 1);
  ASSERT_TRUE(host_->HoldStages(true));
  uint32_t h0 = host_->CodedHeader(0), h1 = host_->CodedHeader(1);
  EXPECT_TRUE(Do(Encode(7, kCodecH264, 100, 0, kFrameP, h0), 0).empty());  // in LRME, held
  EXPECT_TRUE(Do(Encode(7, kCodecH264, 101, 1, kFrameP, h1), 0).empty());  // queued behind it
  // The flush reports the queued frame at once and marks the one in flight.
  auto flush = Do(Flush(7, kCodecH264, 50), 1);
  ASSERT_EQ(flush.size(), 1u);
  EXPECT_EQ(flush[0].code, kDoneFrame);
  EXPECT_EQ(flush[0].tag, 101u);
  // The stop reports the frame in flight, then the flush, then itself.
  auto stop = Do(Command(kCmdStop, 7, kCodecH264, 51), 3);
  ASSERT_EQ(Codes(stop), (std::vector<uint32_t>{kDoneFrame, kDoneFlush, kDoneStop}));
  EXPECT_EQ(stop[0].tag, 100u);
  EXPECT_EQ(stop[1].tag, 50u);
  for (auto [address, frame] : {std::pair{h0, 0u}, std::pair{h1, 1u}}) {
    uint32_t number = 99, type = 99;
    host_->ReadCodedHeader(address, &number, &type);
    EXPECT_EQ(number, frame);
    EXPECT_EQ(type, kFrameFlushed);
  }
  // Released, the hardware finishes what it had started; the stages drain
  // without the deleted controller and serve the next client.
  ASSERT_TRUE(host_->HoldStages(false));
  Do(Config(8), 1);
  Do(Init(8), 1);
  auto next = Do(Encode(8, kCodecH264, 200, 0, kFrameP, host_->CodedHeader(2)), 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].tag, 200u);
  EXPECT_EQ(next[0].error, kOk);
  EXPECT_EQ(host_->Log().find("Invalid State Change!"), std::string::npos) << host_->Log();
}

TEST_F(Kodo2Image, ACodedHeaderOutsideTheSharedMemoryIsNotWritten) {
  Do(Config(7), 1);
  Do(Init(7), 1);
  ASSERT_TRUE(host_->HoldStages(true));
  Do(Encode(7, kCodecH264, 100, 0, kFrameP, host_->CodedHeader(0)), 0);
  Do(Encode(7, kCodecH264, 101, 1, kFrameP, 0x10), 0);
  Do(Encode(7, kCodecH264, 102, 2, kFrameP, 0xFFFFF000), 0);
  auto flush = Do(Flush(7, kCodecH264, 50), 2);
  ASSERT_EQ(flush.size(), 2u);
  EXPECT_EQ(flush[0].tag, 101u);
  EXPECT_EQ(flush[1].tag, 102u);
  EXPECT_TRUE(host_->WaitLog("MappedMemory of CODED_DATA_HDR 0x00000010 failed")) << host_->Log();
  EXPECT_TRUE(host_->WaitLog("MappedMemory of CODED_DATA_HDR 0xfffff000 failed")) << host_->Log();
  ASSERT_TRUE(host_->HoldStages(false));
  // Frame 0 ends (its flush after it) before or at the stop: the same order.
  EXPECT_EQ(Codes(Do(Command(kCmdStop, 7, kCodecH264, 51), 3)),
            (std::vector<uint32_t>{kDoneFrame, kDoneFlush, kDoneStop}));
}

TEST_F(Kodo2Image, StageRulesWithoutOverlapOrLrmeSync) {
  for (uint8_t overlap : {0, 1}) {
    for (uint8_t sync : {0, 1}) {
      uint32_t client = 10 + overlap * 2 + sync;
      ConfigParams cp;
      cp.stageOverlap = overlap;
      cp.lrmeSync = sync;
      Do(host::encoder::Config(client, kCodecH264, 1, cp), 1);
      Do(Init(client), 1);
      // Two frames queued together, both through the stages.
      ASSERT_TRUE(host_->HoldStages(true));
      Do(Encode(client, kCodecH264, 1, 0, kFrameP, host_->CodedHeader(0)), 0);
      Do(Encode(client, kCodecH264, 2, 1, kFrameP, host_->CodedHeader(1)), 0);
      ASSERT_TRUE(host_->HoldStages(false));
      ASSERT_TRUE(host_->Wait(2)) << host_->Log();
      auto done = host_->Completions();
      ASSERT_EQ(done.size(), 2u);
      EXPECT_EQ(done[0].tag, 1u);
      EXPECT_EQ(done[1].tag, 2u);
      Do(Command(kCmdStop, client, kCodecH264, 3), 1);
    }
  }
}

TEST_F(Kodo2Image, TheNotificationRingWrapsAndPowerDownIsNotAcknowledged) {
  Do(Config(7), 1);
  for (int i = 0; i < 26; ++i) Do(Flush(7, kCodecH264, 300 + i), 1);
  EXPECT_TRUE(host_->SendOnly(Command(kCmdPowerDown, 7, 0, 400)));
  EXPECT_TRUE(host_->WaitLog("kodo2: power down")) << host_->Log();
}

// The start-up handshake on its own: what the image announces, and the
// host's addresses it refuses (each stops the start-up with its reason).
TEST(Kodo2Handshake, AnnouncesItsChannelsAndCopiesTheBootWords) {
  std::string error;
  auto host = EncoderHost::Launch(NB_IMAGE_DIR "/kodo2", &error);
  ASSERT_TRUE(host) << error;
  EncoderBootLayout l = EncoderHost::DefaultLayout();
  l.words = {1, 2, 3};
  ASSERT_TRUE(host->Boot(l, &error)) << error << host->Log();
  EXPECT_EQ(host->announce().channels, 7u);
  EXPECT_EQ(host->announce().tableSize, 44864u);
  EXPECT_EQ(host->announce().rowSize, 256u);
  EXPECT_NE(host->Log().find("Boot arguments entries : 3"), std::string::npos) << host->Log();
}

TEST(Kodo2Handshake, HostAddressesOutsideItsRegionStopTheStartUp) {
  struct Case {
    const char* what;
    void (*mutate)(EncoderBootLayout&);
    const char* reason;
  } cases[] = {
      {"region outside the shared memory", [](EncoderBootLayout& l) { l.region = 0x80000000; },
       "host region outside the shared memory"},
      {"table past the region's end", [](EncoderBootLayout& l) { l.table = l.region + l.regionSize - 0x100; },
       "channel table outside the host region"},
      {"too many boot words", [](EncoderBootLayout& l) { l.words.assign(300, 7); },
       "boot record's words outside the host region"},
      {"record outside the region",
       [](EncoderBootLayout& l) {
         l.regionSize = 0x10000;
         l.record = l.region + 0x20000;
         l.table = l.region + 0x100;
       },
       "boot record outside the host region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto host = EncoderHost::Launch(NB_IMAGE_DIR "/kodo2", &error);
    ASSERT_TRUE(host) << error;
    EncoderBootLayout l = EncoderHost::DefaultLayout();
    c.mutate(l);
    EXPECT_FALSE(host->Boot(l, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
