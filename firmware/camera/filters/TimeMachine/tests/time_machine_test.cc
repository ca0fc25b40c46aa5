// The frame history over its buffer world: the capture's frames become
// previews on "TimeMachineOut" with their host metadata on
// "TimeMachineSink"; the history is a delay line of its depth, or keeps
// the better of two frames at depth 1; stills from captures, snapshots
// and multi-pass outputs carry their multi-pass words; malformed frames
// and commands are refused with every reference given back.
#include "camera/noise_model.h"
#include "camera/time_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/sync_sink.h"
#include "capture.h"
#include "tm_world.h"

namespace {

using namespace tm_testing;
using tmx::sTMFrameMeta;

class TimeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    tm.reset();
    w = std::make_unique<TMWorld>();
    tm = std::make_unique<CTimeMachine>("TM", 2, 4, w.get());
    for (unsigned long ch = 0; ch < 2; ++ch) {
      w->HostMetaPool(ch, 4);
      w->StillMetaPool(ch, 4);
      w->Pool(ch, tmx::kPoolHueMap, 2, 256);
      tm->ChannelStarted(ch);
    }
  }
  std::string Log() const { return yomble::testing::Captured(); }

  // A command record: the channel word, the wrappers' byte, the command's own.
  template <typename T>
  unsigned long Cmd(uint32_t code, unsigned long ch, T* a, unsigned long cut = 0) {
    std::vector<uint8_t> r(CTimeMachine::kArgs + sizeof(T));
    uint64_t c = ch;
    std::memcpy(r.data(), &c, 8);
    r[8] = 1;
    std::memcpy(r.data() + CTimeMachine::kArgs, a, sizeof(T));
    unsigned long const s = tm->CmdProcessor(code, r.data(), r.size() - cut);
    std::memcpy(a, r.data() + CTimeMachine::kArgs, sizeof(T));
    return s;
  }
  template <typename T>
  unsigned long CmdV(uint32_t code, unsigned long ch, T a) {
    return Cmd(code, ch, &a);
  }
  unsigned long Property(unsigned long ch, uint32_t id, uint32_t value) {
    uint32_t a[2] = {id, value};
    return Cmd(tmx::kCmdPropertyWrite, ch, &a);
  }
  unsigned long Depth(unsigned long ch, uint16_t depth, uint16_t scheme) {
    uint16_t a[2] = {depth, scheme};
    return Cmd(tmx::kCmdDepthSet, ch, &a);
  }
  // Command 17 names the caller's record and its size.
  unsigned long Tuning(unsigned long ch, tmx::sCIspBracketingTuningInfo const& t, uint32_t size = 1100) {
    struct {
      uint64_t record;
      uint32_t size, reserved;
    } a{reinterpret_cast<uintptr_t>(&t), size, 0};
    return Cmd(tmx::kCmdBracketingTuning, ch, &a);
  }
  std::vector<Posted> Out(unsigned pin) const { return w->On(pin); }
  // References still held by anyone (the posts' consumers take none).
  int Held() const { return w->Held(); }

  std::unique_ptr<TMWorld> w;
  std::unique_ptr<CTimeMachine> tm;
};

// --- The main road ------------------------------------------------------------------------

TEST_F(TimeMachine, ADepthZeroFrameIsSentOnForPreviewWithItsHostMetadataToTheSink) {
  Frame f(*w, 7);
  f.m().hostMetaFilled = 1;
  f.m().ae.state = 5;
  f.m().ae.words[1] = 0x1234;
  f.m().colour.colourTemperature = 5100;
  f.Send(*tm, 0);

  auto const out = Out(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].buffers.size(), 10u);
  EXPECT_EQ(out[0].buffers[0], f.image);
  EXPECT_EQ(out[0].buffers[1], f.meta);
  EXPECT_EQ(out[0].buffers[2], f.host);
  EXPECT_EQ(out[0].buffers[5], nullptr);  // no history: nothing evicted
  EXPECT_EQ(out[0].buffers[6], nullptr);
  auto const x = out[0].Extra<sFrameExtraInfo>();
  EXPECT_EQ(out[0].extra.size(), 40u);
  EXPECT_EQ(x.frame, 7u);
  EXPECT_EQ(x.registerBank, 0u);
  EXPECT_EQ(x.flowType, 0u);
  EXPECT_EQ(x.flags & 7, 0);
  EXPECT_EQ(f.m().independentProcess, 1);
  // The host metadata, filled with the frame's report fields.
  auto const sink = Out(tmx::kOutSink);
  ASSERT_EQ(sink.size(), 1u);
  ASSERT_EQ(sink[0].buffers.size(), 2u);
  EXPECT_EQ(sink[0].buffers[0], f.host);
  EXPECT_EQ(sink[0].buffers[1], nullptr);
  uint8_t const* ae = TMWorld::Section(f.host, tmx::kHmAe, tmx::kHmAeSize);
  uint8_t const* awb = TMWorld::Section(f.host, tmx::kHmAwb, tmx::kHmAwbSize);
  EXPECT_EQ(tmx::Rd16(ae + 10), 1);
  EXPECT_EQ(tmx::Rd32(ae + 16), 5u);
  EXPECT_EQ(tmx::Rd32(ae + 28), 0x1234u);
  EXPECT_EQ(tmx::Rd16(ae + 588), 256);
  EXPECT_EQ(tmx::Rd32(awb + 8), 5100u);
  EXPECT_EQ(tmx::Rd16(awb + 18), 4096);
  // Every reference of the message is given back.
  EXPECT_EQ(Held(), 0);
}

// The frame's record is shared with the capture: the frame history takes
// the frame's number, start, exposure and channel from the capture's part
// (when the capture made the record) and writes only its own part, so the
// capture's exposure, white-balance and focus parts come out as they went
// in. A record without the capture's part keeps the history's own fields.
TEST_F(TimeMachine, TheCapturesPartsOfTheRecordAreReadNeverWritten) {
  struct Case {
    char const* what;
    bool captureMade;
    uint32_t frame;          // expected in the history's part
    uint64_t timestamp;
    uint32_t exposureTime;
    uint8_t channelId;
  } const cases[] = {
      {"the capture's record", true, 41, 0x123456789ull, 30000, 1},
      {"a record of the history's own", false, 7, 7000, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    w->posts.clear();
    w->metaAtPost.clear();
    Frame f(*w, 7);
    sMetaData* r = Record(f.meta);
    // The capture's and the focus part: a pattern with the capture's fields.
    auto* head = reinterpret_cast<uint8_t*>(r);
    for (size_t i = 0; i < sMetaData::kStagesOffset; ++i) head[i] = static_cast<uint8_t>(i * 7 + 3);
    if (c.captureMade) {
      r->capture.valid = 1;
      r->capture.guard = sICFrameMeta::kGuard;
      r->capture.frameNumber = 41;
      r->capture.startOfFrame = 0x123456789ull;
      r->capture.exposureUs = 30000;
      r->capture.channel = 1;
    } else {
      r->capture.valid = 0;
    }
    std::vector<uint8_t> const before(head, head + sMetaData::kStagesOffset);
    f.m().hostMetaFilled = 1;
    f.Send(*tm, 0);
    ASSERT_EQ(Out(tmx::kOutFrame).size(), 1u);
    sTMFrameMeta const& m = w->PostedMeta(tmx::kOutFrame, 0);
    EXPECT_EQ(m.frame, c.frame);
    EXPECT_EQ(m.timestamp, c.timestamp);
    EXPECT_EQ(m.exposureTime, c.exposureTime);
    EXPECT_EQ(m.channelId, c.channelId);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), head)) << "the capture's or the focus part changed";
    tm->ChannelStarted(0);
  }
}

TEST_F(TimeMachine, TheHostMetadataReachesTheHostThroughTheSinksFrameHistoryInput) {
  CSyncSink sink("Sink", 2, w.get());
  w->sink = &sink;
  Frame f(*w, 3);
  f.m().hostMetaFilled = 1;
  f.Send(*tm, 1);
  // The sink's record on input 3 holds the host metadata; the preview's
  // consumer (the algorithm control) holds it too until the frame is done.
  ASSERT_EQ(sink.Queued(1), 1u);
  EXPECT_EQ(f.host->retains, 1);
  w->Retain(C(f.host));
  sink.SignalProcessor();
  EXPECT_TRUE(w->gives.empty());
  // The flow's frame output joins the record (scaler buffer, host
  // metadata); the algorithm control lets the frame go.
  Buf* bes = w->Own(64);
  bes->poolId = 1 * 31 + 1;
  w->Retain(C(f.host));
  CBuffer* o[2] = {C(bes), C(f.host)};
  sink.BufferProcessor(1 * CSyncSink::kInputs + 0, 2, o, 0, nullptr);
  w->Release(C(f.host));
  sink.SignalProcessor();
  ASSERT_EQ(w->gives.size(), 1u);
  EXPECT_EQ(w->gives[0].input, 1u * CSyncSink::kInputs + 3);
  ASSERT_EQ(w->gives[0].buffers.size(), 2u);
  EXPECT_EQ(w->gives[0].buffers[0], f.host);
  EXPECT_EQ(w->gives[0].buffers[1], bes);
  EXPECT_EQ(Held(), 0);
}

TEST_F(TimeMachine, TheBoardSwitchKeepsTheHostMetadataOffTheSinkOutput) {
  w->sinkSwitch = 1;
  Frame f(*w, 1);
  f.Send(*tm, 0);
  EXPECT_EQ(Out(tmx::kOutFrame).size(), 1u);
  EXPECT_TRUE(Out(tmx::kOutSink).empty());
}

TEST_F(TimeMachine, DepthThreeIsADelayLine) {
  ASSERT_EQ(Depth(0, 3, 1), 0u);
  ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
  ASSERT_EQ(Property(0, tmx::kPropDelayedOutput, 1), 0u);
  std::vector<std::unique_ptr<Frame>> frames;
  for (uint32_t n = 1; n <= 5; ++n) {
    frames.push_back(std::make_unique<Frame>(*w, n));
    frames.back()->m().hostMetaFilled = 1;
    frames.back()->Send(*tm, 0);
  }
  auto const out = Out(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 5u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(out[i].buffers[5], nullptr) << i;
  // Frame 4 carries frame 1's image and host metadata, frame 5 frame 2's.
  EXPECT_EQ(out[3].buffers[0], frames[3]->image);
  EXPECT_EQ(out[3].buffers[5], frames[0]->image);
  EXPECT_EQ(out[3].buffers[6], frames[0]->host);
  EXPECT_EQ(out[4].buffers[5], frames[1]->image);
  // The preview's image is the history's: flagged so.
  EXPECT_EQ(out[3].Extra<sFrameExtraInfo>().flowType, 1u);
  EXPECT_EQ(out[3].Extra<sFrameExtraInfo>().flags & tmx::kFlagRetain, tmx::kFlagRetain);
  ASSERT_EQ(tm->Descr(0)->history.Size(), 3u);
  // The history holds frames 3 to 5: their image, metadata and host metadata.
  EXPECT_EQ(frames[0]->image->retains, 0);
  EXPECT_EQ(frames[4]->image->retains, 1);
  EXPECT_EQ(Held(), 9);
  // A flush gives them back.
  uint8_t none = 0;
  ASSERT_EQ(Cmd(tmx::kCmdFlush, 0, &none), 0u);
  EXPECT_EQ(Held(), 0);
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
}

TEST_F(TimeMachine, WithoutDelayedOutputThePreviewCarriesNoEvictedImage) {
  ASSERT_EQ(Depth(0, 2, 1), 0u);
  ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
  for (uint32_t n = 1; n <= 3; ++n) Frame(*w, n).Send(*tm, 0);
  auto const out = Out(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].buffers[5], nullptr);
  EXPECT_EQ(out[2].buffers[6], nullptr);
}

TEST_F(TimeMachine, AFlashFrameWithoutAHistoryIsAPreview) {
  Frame f(*w, 21);
  f.m().flash = 1;
  f.Send(*tm, 0);
  ASSERT_EQ(Out(tmx::kOutFrame).size(), 1u);
  EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 0).multiPassInfo, 0u);
  EXPECT_EQ(Held(), 0);
}

TEST_F(TimeMachine, DepthZeroEmptiesAHistoryOnTheNextFrame) {
  ASSERT_EQ(Depth(0, 2, 1), 0u);
  ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
  Frame(*w, 1).Send(*tm, 0);
  Frame(*w, 2).Send(*tm, 0);
  ASSERT_EQ(tm->Descr(0)->history.Size(), 2u);
  // The depth command flushes too; a history refilled through a capture's
  // retained entries is emptied by the next depth-0 frame.
  ASSERT_EQ(Depth(0, 0, 0), 0u);
  EXPECT_EQ(tm->Descr(0)->history.Size(), 0u);
  Frame(*w, 3).Send(*tm, 0);
  EXPECT_EQ(tm->Descr(0)->history.Size(), 0u);
  EXPECT_EQ(Held(), 0);
}

TEST_F(TimeMachine, TheRegisterBankAlternatesInBankModeOne) {
  uint32_t mode = 1;
  ASSERT_EQ(Cmd(tmx::kCmdBankMode, 0, &mode), 0u);
  for (uint32_t n = 1; n <= 3; ++n) Frame(*w, n).Send(*tm, 0);
  mode = 0;
  ASSERT_EQ(Cmd(tmx::kCmdBankMode, 0, &mode), 0u);
  Frame(*w, 4).Send(*tm, 0);
  auto const out = Out(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 4u);
  uint32_t const banks[4] = {0, 1, 0, 0};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(out[i].Extra<sFrameExtraInfo>().registerBank, banks[i]) << i;
}

// Depth 1 keeps the better of the stored and the new frame.
TEST_F(TimeMachine, DepthOneKeepsTheSharperWeightedFrame) {
  struct Case {
    char const* name;
    uint32_t exposure;
    int64_t oldSharpness, newSharpness;
    uint16_t rate;  // frameRateWord: the age index is age x 3840 / rate
    bool newKept;
  };
  Case const cases[] = {
      {"a short exposure keeps the newest", 9999, 1000, 1, 3840, true},
      {"the sharper old frame stays", 20000, 1000, 500, 3840, false},
      {"the sharper new frame replaces it", 20000, 500, 1000, 3840, true},
      // Rate 7680: age 1 is still index 0, both weigh 1.0.
      {"a tie keeps the older", 20000, 800, 800, 7680, false},
      // The old frame's age index 1 weighs 0.95: 1000 x 0.95 < 960.
      {"the old frame's age weighs it down", 20000, 1000, 960, 3840, true},
      // Age index 4 (rate 960): the old frame weighs 0.
      {"an old frame past the table weighs nothing", 20000, 100000, 1, 960, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(Depth(0, 1, 1), 0u);
    ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
    Frame a(*w, 1), b(*w, 2);
    for (Frame* f : {&a, &b}) {
      f->m().exposureTime = c.exposure;
      f->m().scoreScale = 1;
      f->m().frameRateWord = c.rate;
    }
    a.m().sharpness[0] = c.oldSharpness;
    b.m().sharpness[0] = c.newSharpness;
    a.Send(*tm, 0);
    b.Send(*tm, 0);
    ASSERT_EQ(tm->Descr(0)->history.Size(), 1u);
    CTimeMachine::sFrameDescriptor const* kept = tm->Descr(0)->history.At(0);
    EXPECT_EQ(kept->slots[0], C(c.newKept ? b.image : a.image));
    // The loser's image goes out as the evicted one and is let go.
    EXPECT_EQ((c.newKept ? a.image : b.image)->retains, 0);
  }
}

// Sharpness sums past 64 bits count as the largest, not as a wrapped sum.
TEST_F(TimeMachine, SharpnessSumsPast64BitsAreHeldToTheLargest) {
  ASSERT_EQ(Depth(0, 1, 1), 0u);
  ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
  Frame a(*w, 1), b(*w, 2);
  for (Frame* f : {&a, &b}) {
    f->m().exposureTime = 20000;
    f->m().scoreScale = 1;
    f->m().frameRateWord = 7680;
  }
  a.m().sharpness[0] = INT64_MAX / 4;
  b.m().sharpness[0] = INT64_MAX;
  b.m().sharpness[1] = INT64_MAX;
  a.Send(*tm, 0);
  b.Send(*tm, 0);
  ASSERT_EQ(tm->Descr(0)->history.Size(), 1u);
  EXPECT_EQ(tm->Descr(0)->history.At(0)->slots[0], C(b.image));
}

TEST_F(TimeMachine, DropsAreReportedEvery256FramesPastTheGrace) {
  w->full[tmx::kOutFrame] = true;
  // Frame 0 sets the grace from the high byte of its rate word: 2.
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u}) {
    Frame f(*w, n);
    f.m().frameRateWord = 0x0200;
    f.Send(*tm, 0);
  }
  EXPECT_EQ(tm->Descr(0)->frameDropped, 5u);
  EXPECT_EQ(tm->Descr(0)->droppedInWindow, 2u);
  // Frame 128 is inside the window: counted, not reported.
  Frame(*w, 128).Send(*tm, 0);
  EXPECT_EQ(Log().find("frames dropped"), std::string::npos);
  EXPECT_EQ(tm->Descr(0)->droppedInWindow, 3u);
  Frame f(*w, 256);
  f.Send(*tm, 0);
  EXPECT_NE(Log().find("ch=0: 4 frames dropped over last 256 frames"), std::string::npos);
  EXPECT_EQ(tm->Descr(0)->droppedInWindow, 0u);
  yomble::testing::Clear();
  tm->Info();
  EXPECT_NE(Log().find("  CH 0\n  MultiPassFSMCh0: state 0\n  frameDropped=7\n  CH 1\n"), std::string::npos) << Log();
  yomble::testing::Clear();
  w->full[tmx::kOutFrame] = false;
  Frame(*w, 512).Send(*tm, 0);
  EXPECT_EQ(Log().find("frames dropped"), std::string::npos);
  EXPECT_EQ(Held(), 0);
}

// --- Stills -------------------------------------------------------------------------------

// The camera pair's sync word the capture wrote into a frame becomes the
// frame's sync tag, which a still's host metadata names in its input
// section; without the capture's record the history's own tag stands.
TEST_F(TimeMachine, TheCapturesSyncWordIsTheFramesSyncTag) {
  struct Case {
    char const* what;
    bool captureMade;
    uint32_t word;  // the capture's
    uint32_t own;   // the history's tag before the frame came
    uint32_t tag;
  } const cases[] = {
      {"a synchronised pair's frame", true, 0x82ABCDEFu, 0x00000011u, 0x82ABCDEFu},
      {"a camera outside a pair", true, 0, 0x00000011u, 0},
      {"no record of the capture's", false, 0x82ABCDEFu, 0x00000022u, 0x00000022u},
  };
  uint32_t mode = 1;
  ASSERT_EQ(Cmd(tmx::kCmdCaptureConfig, 0, &mode), 0u);
  uint32_t frame = 40;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f(*w, frame);
    sMetaData* r = Record(f.meta);
    r->capture.valid = c.captureMade ? 1 : 0;
    r->capture.guard = sICFrameMeta::kGuard;
    r->capture.frameNumber = frame++;
    r->capture.ae.syncCounter = c.word;
    f.m().hostMetaFilled = 1;
    f.m().icStillRequest = 1;
    f.m().syncTag = c.own;
    f.Send(*tm, 0);
    EXPECT_EQ(f.m().syncTag, c.tag);
    uint8_t const* in = TMWorld::Section(f.host, tmx::kHmInput, tmx::kHmInputSize);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(tmx::Rd32(in + 504), c.tag);
  }
}


// A flash still of the preview master carries 0x2001 on channels 0-2 and
// 1 on channel 3, whose master-pass flag (0xD04) starts clear.
TEST_F(TimeMachine, AFlashStillsMultiPassWordFollowsTheChannelsMasterPassFlag) {
  tm.reset();
  tm = std::make_unique<CTimeMachine>("TM", 4, 4, w.get());
  for (unsigned long ch = 0; ch < 4; ++ch) {
    w->HostMetaPool(ch, 2);
    w->StillMetaPool(ch, 2);
    tm->ChannelStarted(ch);
    ASSERT_EQ(Depth(ch, 1, 1), 0u);
  }
  for (unsigned long ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    Frame f(*w, 20 + static_cast<uint32_t>(ch));
    f.m().hostMetaFilled = 1;
    f.m().flash = 1;
    f.m().prevMS = 1;
    f.Send(*tm, ch);
    auto const out = Out(tmx::kOutFrame);
    ASSERT_EQ(out.size(), ch + 1);
    EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, static_cast<unsigned>(ch)).multiPassInfo & 0xFFFFu,
              ch == 3 ? 1u : 0x2001u);
  }
}

// A still's multi-pass word from its bracket: modes 6 and 1 with a
// negative bracket word give 0x3001 unless the frame is one of the two
// vision requests (1, 2; none, 0, is not one); variant 2 of modes 3 and 8
// gives 0x42001; anything else 1.
TEST_F(TimeMachine, AStillsMultiPassWordFollowsItsBracket) {
  struct Case {
    uint8_t brM, variant;
    int16_t bracketWord;
    uint32_t visionRequest, word;
  } const cases[] = {
      {6, 0, -1, 0, 0x3001},  {1, 0, -1, 3, 0x3001}, {6, 0, -1, 1, 1},       {1, 0, -1, 2, 1},
      {6, 0, 0, 0, 1},        {5, 0, -1, 0, 1},      {3, 2, 0, 0, 0x42001},  {8, 2, -1, 0, 0x42001},
      {8, 1, 0, 0, 1},        {4, 2, 0, 0, 1},
  };
  uint32_t n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(n);
    Frame f(*w, 60 + n);
    f.m().hostMetaFilled = 1;
    f.m().icStillRequest = 1;
    f.m().brM = c.brM;
    f.m().bracketVariant = c.variant;
    f.m().bracketWord = c.bracketWord;
    f.m().visionRequest = c.visionRequest;
    f.Send(*tm, 0);
    ASSERT_EQ(Out(tmx::kOutFrame).size(), n + 1);
    EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, n).multiPassInfo, c.word);
    ++n;
  }
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
}

TEST_F(TimeMachine, ACaptureModeOneStillCarriesItsMultiPassWord) {
  uint32_t mode = 1;
  ASSERT_EQ(Cmd(tmx::kCmdCaptureConfig, 0, &mode), 0u);
  EXPECT_EQ(tm->Descr(0)->passCount, 2);
  Frame f(*w, 12);
  f.m().hostMetaFilled = 1;
  f.m().icStillRequest = 1;
  f.m().syncTag = 0x00ABCDEF;
  f.Send(*tm, 0);
  auto const out = Out(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 1u);
  Buf* still = out[0].buffers[1];
  ASSERT_NE(still, f.meta);  // a private copy from the still pool
  EXPECT_EQ(M(still)->multiPassInfo, 0x11001u);
  EXPECT_EQ(M(still)->frameOrigin, 1);
  EXPECT_EQ(M(still)->independentProcess, 1);
  EXPECT_EQ(M(still)->frame, 12u);
  auto const x = out[0].Extra<sFrameExtraInfo>();
  EXPECT_EQ(out[0].extra.size(), 40u);
  EXPECT_EQ(x.flowType, 2u);
  EXPECT_EQ(x.captureMode, 1u);
  EXPECT_EQ(x.flags, tmx::kFlagNoHueMap);
  EXPECT_EQ(out[0].buffers[0], f.image);
  EXPECT_EQ(out[0].buffers[2], f.host);
  EXPECT_EQ(out[0].buffers[6], f.image);
  // The host metadata's input section names the still.
  uint8_t const* in = TMWorld::Section(f.host, tmx::kHmInput, tmx::kHmInputSize);
  EXPECT_EQ(tmx::Rd32(in + 504), 0x00ABCDEFu);
  EXPECT_EQ(in[750], 255);
  EXPECT_NE(Log().find("TM Output: frame=12 ch=0 retain 0"), std::string::npos);
  // No preview for a capture frame; the entry and every reference are back.
  EXPECT_TRUE(Out(tmx::kOutSink).empty());
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
  EXPECT_EQ(Held(), 0);
}

TEST_F(TimeMachine, AFlashStillOfStillTypeOneGivesTwoOutputs) {
  // A still trigger other than icStillRequest needs a history to be taken.
  ASSERT_EQ(Depth(0, 2, 1), 0u);
  Frame f(*w, 20);
  f.m().hostMetaFilled = 1;
  f.m().flash = 1;
  f.m().stillType = 1;
  f.m().hrOn = 0;
  f.m().afMetaReady = 5;
  w->lateSemaphores.insert(5);
  f.Send(*tm, 0);
  auto const out = Out(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 2u) << Log();
  uint32_t const first = w->PostedMeta(tmx::kOutFrame, 0).multiPassInfo, second = w->PostedMeta(tmx::kOutFrame, 1).multiPassInfo;
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 1u | tmx::mp::kSecondOutput);
  // The first carries the frame's block and is kept for the second...
  EXPECT_EQ(out[0].buffers[2], f.host);
  EXPECT_EQ(out[0].Extra<sFrameExtraInfo>().flags & tmx::kFlagRetain, tmx::kFlagRetain);
  // ...which carries a block regenerated from it, marked as the second
  // output of a flash still and as having waited for its AF section.
  Buf* regen = out[1].buffers[2];
  ASSERT_NE(regen, f.host);
  EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 1).hostMetaRegen, 1);
  uint8_t const* ae = TMWorld::Section(regen, tmx::kHmAe, tmx::kHmAeSize);
  EXPECT_EQ(tmx::Rd32(ae + 5216), 2u);
  EXPECT_EQ(tmx::Rd32(ae + 5220), 1u);
  EXPECT_EQ(TMWorld::Section(regen, tmx::kHmInput, tmx::kHmInputSize)[756], 1);
  EXPECT_EQ(TMWorld::Section(f.host, tmx::kHmInput, tmx::kHmInputSize)[756], 1);
  EXPECT_NE(Log().find("TM: Output: ch 0 Timeout (2ms) waiting for AF meta"), std::string::npos);
  EXPECT_EQ(out[1].Extra<sFrameExtraInfo>().flags & tmx::kFlagRetain, 0);
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
  EXPECT_EQ(Held(), 0);
}

TEST_F(TimeMachine, CaptureFrameTypes) {
  struct Case {
    char const* name;
    uint8_t request;
    uint8_t sifrEnabled;
    std::vector<uint8_t> types;  // the outputs' frame types
    std::vector<bool> sifrImage;
    bool warning;
  };
  Case const cases[] = {
      {"main", 0, 1, {0}, {false}, false},
      {"SIFR", 1, 1, {1}, {true}, false},
      {"SIFR while SIFR is off: the main frame", 1, 0, {1}, {false}, true},
      {"main then SIFR", 2, 1, {0, 1}, {false, true}, false},
      {"an unknown type: the main frame", 7, 1, {0}, {false}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    tm->dbgLevel = 20;
    Frame f(*w, 30);
    Buf* sifr = w->Own(64);
    f.slots[8] = C(sifr);
    f.m().hostMetaFilled = 1;
    f.m().icStillRequest = 1;
    f.m().sifrEnabled = c.sifrEnabled;
    f.m().captureFrameTypeRequest = c.request;
    f.Send(*tm, 0);
    auto const out = Out(tmx::kOutFrame);
    ASSERT_EQ(out.size(), c.types.size());
    for (unsigned i = 0; i < out.size(); ++i) {
      EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, i).captureFrameType, c.types[i]) << i;
      EXPECT_EQ(out[i].buffers[0], c.sifrImage[i] ? sifr : f.image) << i;
    }
    EXPECT_EQ(Log().find("sifr is off") != std::string::npos, c.warning);
    if (c.request >= 3) {
      EXPECT_NE(Log().find("invalid captureFrameType!!!! 7"), std::string::npos);
    }
    EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
    EXPECT_EQ(Held(), 0);
  }
}

TEST_F(TimeMachine, ABracketSequenceNumbersItsStillsByTheTuning) {
  tmx::sCIspBracketingTuningInfo t{};
  t.count = 3;
  t.entries[1][45] = 1;
  t.entries[1][44] = 1;  // bracket 1: pass kind 4
  t.entries[2][45] = 1;  // bracket 2: pass kind 3
  ASSERT_EQ(Tuning(0, t), 0u);
  ASSERT_EQ(Depth(0, 2, 1), 0u);
  for (uint32_t n = 0; n < 3; ++n) {
    Frame f(*w, 40 + n);
    f.m().hostMetaFilled = 1;
    f.m().bracketCapture = 1;
    f.m().brM = 15;
    f.m().bracketLast = n == 2;
    f.Send(*tm, 0);
  }
  auto const out = Out(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 3u);
  uint32_t const kinds[3] = {0, 4, 3};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, i).bracketNumber, i);
    EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, i).multiPassInfo >> 12 & 0xF, kinds[i]) << i;
  }
  EXPECT_EQ(tm->Descr(0)->bracketingTuning.count, 0u);
  EXPECT_EQ(tm->Descr(0)->bracketIndex, 0);
  EXPECT_EQ(Held(), 0);
  // A tuning count larger than its table is clamped to 21.
  t.count = 1000;
  ASSERT_EQ(Tuning(0, t), 0u);
  EXPECT_EQ(tm->Descr(0)->bracketingTuning.count, 21u);
}

TEST_F(TimeMachine, AStillWithoutAMetadataBufferIsNotSentAndItsEntryComesBack) {
  w->pools.erase({0, tmx::kPoolStillMeta});
  Frame f(*w, 50);
  f.m().hostMetaFilled = 1;
  f.m().icStillRequest = 1;
  f.Send(*tm, 0);
  EXPECT_TRUE(Out(tmx::kOutFrame).empty());
  EXPECT_NE(Log().find("ch=0,frame=50 Meta data buffer unavailable!"), std::string::npos);
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
  EXPECT_EQ(Held(), 0);
}

TEST_F(TimeMachine, CaptureModeOneOutputsAStillInTwoPasses) {
  uint32_t mode = 1;
  ASSERT_EQ(Cmd(tmx::kCmdCaptureConfig, 0, &mode), 0u);
  Frame f(*w, 60);
  f.m().hostMetaFilled = 1;
  CTimeMachine::sFrameDescriptor* e = tm->EntryFromBuffers(10, f.slots, sizeof f.extra, &f.extra);
  ASSERT_NE(e, nullptr);
  // A mode asked for during the output waits for the next idle entry.
  ASSERT_TRUE(tm->MultiPassStart(0, e));
  auto const out = Out(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 0).multiPassInfo, 0x1102u);
  EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 1).multiPassInfo, 0x1012u);
  EXPECT_EQ(tm->Descr(0)->multiPassState, 0);
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
  // The message's own references go back to the sender.
  for (auto* b : {f.image, f.image, f.meta, f.host}) w->Release(C(b));
  EXPECT_EQ(Held(), 0);
}

TEST_F(TimeMachine, AWaitingMultiPassOutputHoldsSnapshotsAndModesUntilItEnds) {
  uint32_t mode = 1;
  ASSERT_EQ(Cmd(tmx::kCmdCaptureConfig, 0, &mode), 0u);
  ASSERT_EQ(Property(0, tmx::kPropMultiPassWait, 1), 0u);
  Frame f(*w, 61);
  CTimeMachine::sFrameDescriptor* e = tm->EntryFromBuffers(10, f.slots, sizeof f.extra, &f.extra);
  ASSERT_TRUE(tm->MultiPassStart(0, e));
  ASSERT_EQ(Out(tmx::kOutFrame).size(), 1u);
  EXPECT_EQ(tm->Descr(0)->multiPassState, 1);
  EXPECT_FALSE(tm->MultiPassStart(0, e));
  // A snapshot is refused; a new capture mode waits.
  tmx::sTimeMachineSnapShot s{};
  s.num = 1;
  ASSERT_EQ(Cmd(tmx::kCmdSnapShot, 0, &s), 0u);
  EXPECT_EQ(s.status, 1u);
  EXPECT_NE(Log().find("Previous capture in progress. Discard capture request!"), std::string::npos);
  mode = 0;
  ASSERT_EQ(Cmd(tmx::kCmdCaptureConfig, 0, &mode), 0u);
  EXPECT_EQ(tm->Descr(0)->captureMode, 1u);
  // The channel's stop runs the remaining pass; the mode applies at idle.
  tm->ChannelStopped(0);
  EXPECT_EQ(Out(tmx::kOutFrame).size(), 2u);
  EXPECT_EQ(tm->Descr(0)->multiPassState, 0);
  EXPECT_EQ(tm->Descr(0)->captureMode, 0u);
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
  for (auto* b : {f.image, f.image, f.meta, f.host}) w->Release(C(b));
  EXPECT_EQ(Held(), 0);
}

// --- Snapshots ----------------------------------------------------------------------------

class TimeMachineSnapShot : public TimeMachine {
 protected:
  // A history of `n` frames numbered 100, 101, ... at timestamps 0, 10, ...
  void History(unsigned n, uint16_t depth = 4) {
    ASSERT_EQ(Depth(0, depth, 1), 0u);
    ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
    for (unsigned i = 0; i < n; ++i) {
      Frame f(*w, 100 + i);
      f.m().hostMetaFilled = 1;
      f.m().timestamp = 10ull * i;
      f.Send(*tm, 0);
    }
    w->posts.clear();
    w->metaAtPost.clear();
  }
  std::vector<uint32_t> StillFrames() const {
    std::vector<uint32_t> r;
    for (auto const& p : Out(tmx::kOutFrame)) r.push_back(p.Extra<sFrameExtraInfo>().frame);
    return r;
  }
  uint32_t Snap(tmx::sTimeMachineSnapShot s) {
    EXPECT_EQ(Cmd(tmx::kCmdSnapShot, 0, &s), 0u);
    return s.status;
  }
};

TEST_F(TimeMachineSnapShot, ExplicitListsTakeTheirPositions) {
  struct Case {
    char const* name;
    std::vector<int8_t> list;
    uint16_t retain;
    std::vector<uint32_t> frames;
    unsigned left;  // history entries after the snapshot
    uint32_t status;
  };
  Case const cases[] = {
      {"{0, 2}: the second at position 1", {0, 2}, 0, {100, 102}, 1, 0},
      {"{0, 0, 1}: the first keeps its frame", {0, 0, 1}, 0, {100, 100, 101}, 2, 0},
      {"retained: nothing removed", {1, 3}, 1, {101, 103}, 4, 0},
      {"a missing index takes the newest", {9}, 0, {103}, 0, 0},
      {"a negative index takes the newest", {-3}, 0, {103}, 0, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    History(4);
    tmx::sTimeMachineSnapShot s{};
    s.rqtype = 1;
    s.retain = c.retain;
    s.mode = -1;
    s.num = static_cast<uint16_t>(c.list.size());
    for (unsigned i = 0; i < c.list.size(); ++i) s.frameIdx[i] = c.list[i];
    EXPECT_EQ(Snap(s), c.status);
    EXPECT_EQ(StillFrames(), c.frames);
    EXPECT_EQ(tm->Descr(0)->history.Size(), c.left);
    EXPECT_EQ(tm->Descr(0)->requestIndex, 255);
  }
  EXPECT_NE(Log().find("request index -3 is not available in the queue, Qsize is 4"), std::string::npos);
  EXPECT_NE(Log().find("send latest frame in the queue, index 3"), std::string::npos);
}

TEST_F(TimeMachineSnapShot, SelectionByTypeAndCount) {
  struct Case {
    char const* name;
    uint16_t fstype, num;
    uint64_t ts;
    std::vector<uint32_t> frames;
    uint32_t status;
  };
  Case const cases[] = {
      {"the oldest", 0, 0, 0, {100}, 0},
      {"the newest", 2, 0, 0, {103}, 0},
      {"exactly between two frames: the later", 1, 0, 15, {102}, 0},
      {"nearer the earlier", 1, 0, 14, {101}, 0},
      {"past every frame: the newest", 1, 0, 1000, {103}, 0},
      {"the last three ending at the newest", 2, 3, 0, {101, 102, 103}, 0},
      {"five with a history of four: one", 2, 5, 0, {103}, 0},
      {"an unknown selection type", 9, 0, 0, {}, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    History(4);
    // The selection type is the snapshot's (stored before the choice).
    tmx::sTimeMachineSnapShot s{};
    s.fstype = c.fstype;
    s.num = c.num;
    s.ts = c.ts;
    s.mode = -1;
    EXPECT_EQ(Snap(s), c.status);
    EXPECT_EQ(StillFrames(), c.frames);
    tm->ChannelStopped(0);
    EXPECT_EQ(Held(), 0);
  }
}

TEST_F(TimeMachineSnapShot, MalformedSnapshotsAreRefused) {
  struct Case {
    char const* name;
    unsigned frames;  // in the history
    uint16_t num;
    uint32_t rqtype;
  };
  Case const cases[] = {
      {"an empty history", 0, 1, 0},
      {"an empty history with a list", 0, 1, 1},
      {"a list longer than 8", 4, 9, 1},
      {"a list of 0xFFFF entries", 4, 0xFFFF, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    History(c.frames);
    tmx::sTimeMachineSnapShot s{};
    s.num = c.num;
    s.rqtype = c.rqtype;
    s.mode = -1;
    EXPECT_EQ(Snap(s), 1u);
    EXPECT_TRUE(Out(tmx::kOutFrame).empty());
    EXPECT_EQ(tm->Descr(0)->history.Size(), c.frames);
    tm->ChannelStopped(0);
    EXPECT_EQ(Held(), 0);
  }
}

// A bracket's snapshot (tag bit 16: the exposure bracket armed) that finds
// no frame is not refused: the bracket's frames, marked by the capture's
// record, are captured as stills as they come, even without a depth; the
// bracket's last frame ends the snapshot, and a bracket frame after it, with
// nothing armed, is a preview again. Without the bit the snapshot is
// refused as before, and the bracket's frames are previews.
TEST_F(TimeMachineSnapShot, ABracketsSnapshotTakesTheBracketsFramesAsTheyCome) {
  struct Case {
    char const* what;
    uint32_t bktag;
    uint16_t rqtype;
    uint32_t status;
    std::vector<uint8_t> stills;  // per frame sent: 1 a still, 0 a preview
  } const cases[] = {
      {"armed, the newest frames asked", 0x30001, 0, 0, {1, 1, 1, 0}},
      {"armed, a list asked", 0x30001, 1, 0, {1, 1, 1, 0}},
      {"not armed", 0x20001, 0, 1, {0, 0, 0, 0}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    tmx::sTimeMachineSnapShot s{};
    s.retain = 1;
    s.num = 2;
    s.rqtype = c.rqtype;
    s.frameIdx[1] = 1;
    s.mode = 1;
    s.bktag = c.bktag;
    EXPECT_EQ(Snap(s), c.status);
    bool const logged =
        Log().find("TM: ch=0: no frame in the history yet, the bracket's frames are captured as they come") !=
        std::string::npos;
    EXPECT_EQ(logged, c.status == 0);
    // Three frames of the bracket (the last marked), then one more marked
    // as a bracket's.
    for (uint32_t k = 0; k < c.stills.size(); ++k) {
      Frame f(*w, 200 + k);
      sMetaData* r = Record(f.meta);
      r->capture.valid = 1;
      r->capture.guard = sICFrameMeta::kGuard;
      r->capture.frameNumber = 200 + k;
      r->capture.ae.bracketingMode = 1;
      r->capture.ae.bracketingCaptureLast = k == 2 ? 1 : 0;
      f.m().hostMetaFilled = 1;
      f.Send(*tm, 0);
      ASSERT_EQ(Out(tmx::kOutFrame).size(), k + 1u);
      EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, k).frameOrigin == 1, c.stills[k] == 1) << "frame " << 200 + k;
      if (k == 2) { EXPECT_EQ(tm->Descr(0)->bktag, 0u) << "the bracket's last frame ends the snapshot"; }
    }
    EXPECT_EQ(tm->Descr(0)->history.Size(), 0u);
    tm->ChannelStopped(0);
    EXPECT_EQ(Held(), 0);
  }
}

TEST_F(TimeMachineSnapShot, DepthBeyondTheHistoryIsClampedAndUnsupportedSchemesBecomeDepthOne) {
  tm->dbgLevel = 20;
  ASSERT_EQ(Depth(0, 4, 0), 0u);
  EXPECT_EQ(tm->Descr(0)->depth, 1u);
  EXPECT_NE(Log().find("TM depth 4 replacement scheme 0, not supported combination, change TM depth to 1"),
            std::string::npos);
  ASSERT_EQ(Depth(0, 200, 1), 0u);
  EXPECT_EQ(tm->Descr(0)->depth, 4u);
  EXPECT_NE(Log().find("WRN: "), std::string::npos);
  // A delay line of the clamped depth never overflows its history.
  ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
  for (uint32_t n = 0; n < 10; ++n) Frame(*w, n).Send(*tm, 0);
  EXPECT_EQ(tm->Descr(0)->history.Size(), 4u);
  tm->ChannelStopped(0);
  EXPECT_EQ(tm->Descr(0)->depth, 0u);
  EXPECT_EQ(Held(), 0);
}

TEST_F(TimeMachineSnapShot, ThePtsRangeOfTheHistory) {
  History(3);
  // The entries' blocks carry the frames' timestamps (header words 4 and 8).
  for (unsigned i = 0; i < 3; ++i) {
    Buf* hm = B(tm->Descr(0)->history.At(i)->slots[2]);
    uint64_t const ts = 0x100000000ull * (i + 1) + i;
    std::memcpy(hm->plane[0].data() + 4, &ts, 8);
  }
  uint64_t r[2] = {};
  ASSERT_EQ(Cmd(tmx::kCmdPTSRange, 0, &r), 0u);
  EXPECT_EQ(r[0], 0x100000000ull);
  EXPECT_EQ(r[1], 0x300000002ull);
  // A block too short for the high word has no timestamp.
  B(tm->Descr(0)->history.At(2)->slots[2])->plane[0].resize(11);
  ASSERT_EQ(Cmd(tmx::kCmdPTSRange, 0, &r), 0u);
  EXPECT_EQ(r[0], 0x100000000ull);
  EXPECT_EQ(r[1], 0u);
  tm->ChannelStopped(0);
  ASSERT_EQ(Cmd(tmx::kCmdPTSRange, 0, &r), 0u);
  EXPECT_EQ(r[0], 0u);
  EXPECT_EQ(r[1], 0u);
}

// --- Commands -----------------------------------------------------------------------------

TEST_F(TimeMachine, SessionsAndProperties) {
  struct Start {
    uint32_t type;
    uint16_t id, reserved;
    uint32_t status;
  };
  for (unsigned i = 0; i < 10; ++i) {
    Start s{1, 0, 0, 0};
    ASSERT_EQ(Cmd(tmx::kCmdSessionStart, 0, &s), 0u);
    EXPECT_EQ(s.id, i);
    EXPECT_EQ(s.status, 0u);
  }
  Start s{1, 0, 0, 0};
  ASSERT_EQ(Cmd(tmx::kCmdSessionStart, 0, &s), 0u);
  EXPECT_EQ(s.id, 0xFFFF);
  EXPECT_EQ(s.status, 0xFFFFFFFFu);
  EXPECT_NE(Log().find("TM: Maximum general process sessions reached!"), std::string::npos);
  struct Stop {
    uint16_t id, count;
    uint32_t status;
  };
  Stop st{10, 0, 0};
  ASSERT_EQ(Cmd(tmx::kCmdSessionStop, 0, &st), 0u);
  EXPECT_EQ(st.status, 0xFFFFFFFFu);
  EXPECT_EQ(st.count, 10);
  st = {3, 0, 0};
  ASSERT_EQ(Cmd(tmx::kCmdSessionStop, 0, &st), 0u);
  EXPECT_EQ(st.status, 0u);
  EXPECT_EQ(st.count, 9);
  // Properties: written, read back where readable, unknown ones ignored.
  struct Prop {
    uint32_t id, write, read;
    bool readable;
  };
  Prop const props[] = {{tmx::kPropDelayedOutput, 7, 1, true}, {tmx::kPropMultiPassWait, 0x1FF, 0xFF, true},
                        {tmx::kPropD03, 2, 1, true},           {tmx::kPropMasterPass, 1, 0, false},
                        {0xD99, 5, 0, false}};
  for (auto const& p : props) {
    ASSERT_EQ(Property(1, p.id, p.write), 0u);
    uint32_t a[2] = {p.id, 0xABCD};
    ASSERT_EQ(Cmd(tmx::kCmdPropertyRead, 1, &a), 0u);
    EXPECT_EQ(a[1], p.readable ? p.read : 0xABCDu) << std::hex << p.id;
  }
}

// The host's ids, as numbers: each command and property lands on the
// field it sets, and an id one off reaches nothing.
TEST_F(TimeMachine, CommandsAndPropertiesAnswerOnTheHostsIds) {
  auto const* d = tm->Descr(0);
  struct Prop {
    uint32_t id, value;
    uint32_t (*field)(CTimeMachine::ChTimeMachineDescr const&);
  };
  Prop const props[] = {
      {0xD00, 1, [](CTimeMachine::ChTimeMachineDescr const& x) -> uint32_t { return x.delayedOutput; }},
      {0xD02, 9, [](CTimeMachine::ChTimeMachineDescr const& x) -> uint32_t { return x.multiPassWait; }},
      {0xD03, 1, [](CTimeMachine::ChTimeMachineDescr const& x) -> uint32_t { return x.prop0xD03; }},
      {0xD04, 0, [](CTimeMachine::ChTimeMachineDescr const& x) -> uint32_t { return x.masterPassFlag; }},
      {0xD05, 1, [](CTimeMachine::ChTimeMachineDescr const& x) -> uint32_t { return x.queueSuspended; }},
      {0xD06, 1, [](CTimeMachine::ChTimeMachineDescr const& x) -> uint32_t { return x.historyEnable; }},
  };
  for (auto const& p : props) {
    uint32_t a[2] = {p.id, p.value};
    ASSERT_EQ(Cmd(1, 0, &a), 0u);
    EXPECT_EQ(p.field(*d), p.value) << std::hex << p.id;
  }
  // Read back on command 2: 0xD00, 0xD02 and 0xD03 only.
  for (uint32_t id : {0xD00u, 0xD02u, 0xD03u, 0xD04u}) {
    uint32_t a[2] = {id, 0xABCD};
    ASSERT_EQ(Cmd(2, 0, &a), 0u);
    EXPECT_EQ(a[1], id == 0xD04u ? 0xABCDu : id == 0xD02u ? 9u : 1u) << std::hex << id;
  }
  // Channel commands by number, each with its one-word argument.
  EXPECT_EQ(CmdV<uint32_t>(3, 0, 1), 0u);
  EXPECT_EQ(d->bankOpMode, 1u);
  EXPECT_EQ(CmdV<uint32_t>(4, 0, 2u | 1u << 16), 0u);
  EXPECT_EQ(d->depth, 2u);
  EXPECT_EQ(d->fstype, 1u);
  EXPECT_EQ(CmdV<uint32_t>(9, 0, 1), 0u);
  EXPECT_EQ(d->captureMode, 1u);
  EXPECT_EQ(CmdV<uint16_t>(12, 0, 1), 0u);
  EXPECT_EQ(d->queueSuspendHeld, 1);
  EXPECT_EQ(CmdV<uint8_t>(14, 0, 1), 0u);
  EXPECT_EQ(d->lockLTM, 1);
  EXPECT_EQ(CmdV<uint32_t>(16, 0, 2), 0u);
  EXPECT_EQ(d->slaveCamProcMode, 2u);
  EXPECT_EQ(CmdV<uint8_t>(18, 0, 1), 0u);
  EXPECT_EQ(d->pdeEnable, 1);
  // 5: a snapshot of an empty history answers status 1 in its first word.
  tmx::sTimeMachineSnapShot snap{};
  ASSERT_EQ(Cmd(5, 0, &snap), 0u);
  EXPECT_EQ(snap.status, 1u);
  // 13: the PTS range of the empty history is 0, 0 over the caller's words.
  uint64_t pts[2] = {7, 7};
  ASSERT_EQ(Cmd(13, 0, &pts), 0u);
  EXPECT_EQ(pts[0], 0u);
  EXPECT_EQ(pts[1], 0u);
  // 8 flushes, 0 resets the channel's parameters.
  EXPECT_EQ(CmdV<uint32_t>(8, 0, 0), 0u);
  EXPECT_EQ(CmdV<uint32_t>(0, 0, 0), 0u);
  EXPECT_EQ(d->delayedOutput, 0);
  EXPECT_EQ(d->captureModeRequested, 0u);
  // 17: the bracketing tuning, 1,100 bytes; 1,099 are refused.
  tmx::sCIspBracketingTuningInfo t{};
  t.count = 2;
  struct {
    uint64_t record;
    uint32_t size, reserved;
  } bt{reinterpret_cast<uintptr_t>(&t), 1099, 0};
  EXPECT_EQ(Cmd(17, 0, &bt), CTimeMachine::kRefused);
  bt.size = 1100;
  EXPECT_EQ(Cmd(17, 0, &bt), 0u);
  EXPECT_EQ(d->bracketingTuning.count, 2u);
  EXPECT_EQ(sizeof(tmx::sCIspBracketingTuningInfo), 1100u);
  // 6 and 7: a session opens as id 0 and closes with no session left.
  struct {
    uint32_t type;
    uint16_t id, reserved;
    uint32_t status;
  } open{0, 0x55, 0, 7};
  ASSERT_EQ(Cmd(6, 0, &open), 0u);
  EXPECT_EQ(open.id, 0);
  EXPECT_EQ(open.status, 0u);
  struct {
    uint16_t id, count;
    uint32_t status;
  } close{0, 9, 7};
  ASSERT_EQ(Cmd(7, 0, &close), 0u);
  EXPECT_EQ(close.status, 0u);
  EXPECT_EQ(close.count, 0);
  EXPECT_EQ(tm->ActiveSessions(), 0u);
  // 21 is past the table.
  EXPECT_EQ(CmdV<uint32_t>(21, 0, 0), CTimeMachine::kRefused);
}

// --- General processing -----------------------------------------------------------------

class TimeMachineGeneral : public TimeMachine {
 protected:
  struct Request {
    Buf* image;
    Buf* meta;  // request metadata: header, input section A at 64, settings B at 256
    Buf* extra;
    Buf* record;
    CBuffer* b[4];
  };
  uint16_t Session(uint32_t type) {
    struct {
      uint32_t type;
      uint16_t id, reserved;
      uint32_t status;
    } s{type, 0, 0, 0};
    EXPECT_EQ(Cmd(tmx::kCmdSessionStart, 0, &s), 0u);
    return s.id;
  }
  Request Make(uint16_t session) {
    Request r{w->Own(256), w->Own(1024), w->Own(128), w->Own(512), {}};
    uint32_t const a = 64, bOff = 256, frame = 77;
    std::memcpy(r.meta->plane[0].data() + 8, &a, 4);
    std::memcpy(r.meta->plane[0].data() + 12, &bOff, 4);
    uint8_t* A = r.meta->plane[0].data() + a;
    uint16_t const black = 64, bits = 10, white = 1023;
    std::memcpy(A + 22, &black, 2);
    std::memcpy(A + 24, &bits, 2);
    std::memcpy(A + 26, &white, 2);
    uint8_t* B = r.meta->plane[0].data() + bOff;
    std::memcpy(B + 4, &frame, 4);
    B[1] = 2;  // manual white balance
    uint16_t const gains[3] = {8192, 4096, 6144};
    std::memcpy(B + 10, gains, 6);
    std::memcpy(r.record->plane[0].data(), &session, 2);
    uint16_t const w24 = 0x1111, w26 = 0x2222;
    std::memcpy(r.record->plane[0].data() + 24, &w24, 2);
    std::memcpy(r.record->plane[0].data() + 26, &w26, 2);
    r.b[0] = C(r.image);
    r.b[1] = C(r.meta);
    r.b[2] = C(r.extra);
    r.b[3] = C(r.record);
    return r;
  }
  // A buffer descriptor of the request record naming `address`.
  static void Descriptor(Request& r, unsigned i, uint16_t kind, uint64_t address) {
    uint8_t* d = r.record->plane[0].data() + 56 + 40 * i;
    std::memcpy(d + 20, &kind, 2);
    std::memcpy(d + 32, &address, 8);
    uint32_t const n = i + 1;
    std::memcpy(r.record->plane[0].data() + 48, &n, 4);
  }
  void Send(Request& r) { tm->BufferProcessor(tmx::kInGeneralProcess, 4, r.b, 0, nullptr); }
};

TEST_F(TimeMachineGeneral, ASessionsTypeChoosesTheOutput) {
  struct Case {
    char const* name;
    uint32_t type;
    unsigned pin;
    size_t count;
  };
  Case const cases[] = {{"a frame", 0, tmx::kOutFrame, 10}, {"a strip with one side buffer", 1, tmx::kOutStrip, 5},
                        {"a strip with two side buffers", 2, tmx::kOutStrip, 6}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Request r = Make(Session(c.type));
    Descriptor(r, 0, 1, r.extra->address[0]);
    Send(r);
    auto const out = Out(c.pin);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].buffers.size(), c.count);
    EXPECT_EQ(out[0].buffers[0], r.image);
    auto const x = out[0].Extra<sFrameExtraInfo>();
    EXPECT_EQ(x.flowType, 3u);
    EXPECT_EQ(x.frame, 77u);
    EXPECT_EQ(x.second, 0x22221111u);
    sTMFrameMeta const& m = w->PostedMeta(c.pin, 0);
    if (c.type == 0) {
      // Black 64 of 10 bits: 4096 in 16 bits, gain (256 << 10) / 960.
      EXPECT_EQ(m.black16, 4096u);
      EXPECT_EQ(m.normGain, (256u << 10) / 960u);
      EXPECT_EQ(m.blackNorm, 0xDEFF00u / (65535u - 4096u));
      EXPECT_EQ(m.colour.levelsA[0], 8192);
      // R' = 8192 x 16384 >> 14; the matrix gain is largest over smallest.
      EXPECT_EQ(m.colour.wbGains[0], 8192);
      EXPECT_EQ(m.colour.matrixGain, 8192u * 4096u / 4096u);
      EXPECT_EQ(m.colour.colourTemperature, 4000u);
      EXPECT_EQ(m.frameOrigin, 1);
      EXPECT_EQ(m.buffers[0], reinterpret_cast<uintptr_t>(C(r.meta)));
      EXPECT_EQ(m.buffers[2], reinterpret_cast<uintptr_t>(C(r.extra)));
    } else {
      // The strip job names the descriptor's buffer.
      EXPECT_EQ(out[0].buffers[1], r.extra);
    }
    if (c.type == 1) {
      EXPECT_EQ(w->waits, std::vector<unsigned>{10});
    }
    // The request's metadata keeps the reference the rebuilt record takes;
    // a strip job's record holds one on every buffer it names, the output
    // too (the engine agent gives them back after its pass).
    EXPECT_EQ(r.meta->retains, 1);
    EXPECT_EQ(r.extra->retains, c.type == 1 ? 1 : 0);
    EXPECT_EQ(Held(), c.type == 1 ? 2 : 1);
  }
}

// A descriptor naming by its pointer an output the message carries after
// its four: the strip job takes that buffer; a pointer the message does
// not carry is not taken.
TEST_F(TimeMachineGeneral, ADescriptorNamesAnOutputTheMessageCarries) {
  for (bool carried : {true, false}) {
    SCOPED_TRACE(carried ? "carried" : "not carried");
    SetUp();
    Request r = Make(Session(1));
    Buf* output = w->Own(512);
    CBuffer* b[5] = {r.b[0], r.b[1], r.b[2], r.b[3], carried ? C(output) : nullptr};
    Descriptor(r, 0, 1, reinterpret_cast<uintptr_t>(C(output)));
    tm->BufferProcessor(tmx::kInGeneralProcess, 5, b, 0, nullptr);
    auto const out = Out(tmx::kOutStrip);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].buffers.size(), 5u);
    EXPECT_EQ(out[0].buffers[1], carried ? output : nullptr);
  }
}

TEST_F(TimeMachineGeneral, ARequestThatGoesNowhereKeepsNoReference) {
  struct Case {
    char const* name;
    uint32_t type;
    bool full;
  };
  Case const cases[] = {{"a session of an unknown type", 7, false}, {"a full frame output", 0, true},
                        {"a full strip output", 2, true}, {"a strip job not taken", 1, true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    w->full[tmx::kOutFrame] = w->full[tmx::kOutStrip] = c.full;
    Request r = Make(Session(c.type));
    // The output named: a strip job's record would hold it.
    Descriptor(r, 0, 1, r.extra->address[0]);
    Send(r);
    EXPECT_TRUE(Out(tmx::kOutFrame).empty());
    EXPECT_TRUE(Out(tmx::kOutStrip).empty());
    EXPECT_EQ(Held(), 0);
  }
}

// The request's input section gives the channel's slot of the noise model
// its sensor and model (the words at 4, 8, 16, 12 in the model's order); a
// section refused for its bit depth sets nothing.
TEST_F(TimeMachineGeneral, TheInputSectionSetsTheChannelsNoiseModel) {
  for (uint16_t bits : {uint16_t{10}, uint16_t{0}}) {
    SCOPED_TRACE(bits);
    SetUp();
    CNoiseModel noise("Noise", nullptr, 4);
    Request r = Make(Session(0));
    uint8_t* A = r.meta->plane[0].data() + 64;
    uint32_t const words[5] = {0x343, 0x11, 0x22000, 0x44000, 0x33000};  // id, then bytes 4, 8, 12, 16
    for (unsigned i = 0; i < 5; ++i) std::memcpy(A + 4 * i, &words[i], 4);
    std::memcpy(A + 24, &bits, 2);
    Send(r);
    ASSERT_EQ(Out(tmx::kOutFrame).size(), 1u);
    CNoiseModel::sSlot const* slot = noise.SensorNoiseModelGet(0);
    ASSERT_NE(slot, nullptr);
    if (bits == 0) {
      EXPECT_EQ(slot->sensorId, 0xFFFFFFFFu);
      continue;
    }
    EXPECT_EQ(slot->sensorId, 0x343u);
    EXPECT_EQ(slot->modelA.reserved, 0x11u);
    EXPECT_EQ(slot->modelA.k, 0x22000u);
    EXPECT_EQ(slot->modelA.r8, 0x33000u);
    EXPECT_EQ(slot->modelA.r1, 0x44000u);
    EXPECT_EQ(noise.SensorNoiseModelGet(1)->sensorId, 0xFFFFFFFFu) << "another channel's slot";
  }
}

TEST_F(TimeMachineGeneral, MalformedRequestsAreRefusedOrGetDefaults) {
  struct Case {
    char const* name;
    int session;  // -1: not started
    uint16_t sessionId;
    uint32_t descriptors;  // the record's count
    uint64_t address;      // of descriptor 0
    uint16_t bits;         // of the input section
    uint32_t bOffset;
    size_t outputs;
    char const* log;
  };
  Case const cases[] = {
      {"a session id past the table", 0, 10, 0, 0, 10, 256, 0, "TM: Invalid session ID!"},
      {"a session not started", -1, 3, 0, 0, 10, 256, 0, "TM: Session not started!"},
      {"six descriptors", 0, 0, 6, 0, 10, 256, 1, "do not fit the request record"},
      {"five descriptors, the first foreign", 0, 0, 5, 0xDEAD0000, 10, 256, 1, "names no buffer of the request"},
      {"a descriptor count far past the record", 0, 0, 0xFFFFFFFF, 0, 10, 256, 1, "do not fit the request record"},
      {"a descriptor naming a foreign address", 0, 0, 1, 0xDEAD0000, 10, 256, 1, "names no buffer of the request"},
      {"a bit depth of 0", 0, 0, 0, 0, 0, 256, 1, "input section with black 64, bits 0"},
      {"a bit depth of 17", 0, 0, 0, 0, 17, 256, 1, "input section with black 64, bits 17"},
      {"a settings section past the plane", 0, 0, 0, 0, 10, 1000, 1, "settings section outside"},
      {"a settings section one byte short of its 566", 0, 0, 0, 0, 10, 1024 - 565, 1, "settings section outside"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    uint16_t const id = c.session >= 0 ? Session(0) : 0;
    Request r = Make(c.sessionId == 0 ? id : c.sessionId);
    std::memcpy(r.meta->plane[0].data() + 64 + 24, &c.bits, 2);
    std::memcpy(r.meta->plane[0].data() + 12, &c.bOffset, 4);
    if (c.descriptors) {
      Descriptor(r, 0, 0, c.address);
      std::memcpy(r.record->plane[0].data() + 48, &c.descriptors, 4);
    }
    Send(r);
    auto const out = Out(tmx::kOutFrame);
    ASSERT_EQ(out.size(), c.outputs);
    EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
    if (c.outputs) {
      sTMFrameMeta const& m = w->PostedMeta(tmx::kOutFrame, 0);
      if (c.bits == 0 || c.bits == 17) {
        EXPECT_EQ(m.normGain, 256);
      }
      EXPECT_EQ(m.buffers[2], 0u);
    }
    // A refused request takes no reference; a served one keeps the one on
    // its metadata for the rebuilt record.
    EXPECT_EQ(Held(), c.outputs ? 1 : 0);
  }
}

TEST_F(TimeMachine, ACaptureFrameEmptiesTheHistoryUnlessItIsRetained) {
  struct Case {
    char const* name;
    uint16_t retain;
    unsigned left;
  };
  Case const cases[] = {{"consuming", 0, 0}, {"retained", 1, 2}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(Depth(0, 2, 1), 0u);
    ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
    Frame(*w, 1).Send(*tm, 0);
    Frame(*w, 2).Send(*tm, 0);
    // A snapshot of nothing sets retain; bit 16 of its tag keeps it.
    tmx::sTimeMachineSnapShot s{};
    s.retain = c.retain;
    s.bktag = 1u << 16;
    s.rqtype = 1;
    s.num = 0;
    ASSERT_EQ(Cmd(tmx::kCmdSnapShot, 0, &s), 0u);
    Frame f(*w, 3);
    f.m().icStillRequest = 1;
    f.m().hostMetaFilled = 1;
    f.Send(*tm, 0);
    EXPECT_EQ(tm->Descr(0)->history.Size(), c.left);
    ASSERT_EQ(Out(tmx::kOutFrame).size(), 3u);
    EXPECT_EQ(Out(tmx::kOutFrame)[2].Extra<sFrameExtraInfo>().flowType, 2u);
    tm->ChannelStopped(0);
    EXPECT_EQ(Held(), 0);
  }
}

TEST_F(TimeMachine, ASuspendedQueueStoresNothingAndACaptureEndsAOneShotSuspension) {
  struct Case {
    char const* name;
    bool command;  // command 12 (held) or property 0xD05 (one shot)
    bool suspendedAfter;
  };
  Case const cases[] = {{"held by the command", true, true}, {"one shot by the property", false, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(Depth(0, 2, 1), 0u);
    ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
    if (c.command) {
      uint16_t on = 1;
      ASSERT_EQ(Cmd(tmx::kCmdSuspend, 0, &on), 0u);
    } else {
      ASSERT_EQ(Property(0, tmx::kPropQueueSuspend, 1), 0u);
    }
    Frame(*w, 1).Send(*tm, 0);
    EXPECT_EQ(tm->Descr(0)->history.Size(), 0u);
    EXPECT_EQ(Out(tmx::kOutFrame).size(), 1u);
    Frame f(*w, 2);
    f.m().icStillRequest = 1;
    f.m().hostMetaFilled = 1;
    f.Send(*tm, 0);
    EXPECT_EQ(tm->Descr(0)->queueSuspended != 0, c.suspendedAfter);
    EXPECT_EQ(Held(), 0);
  }
}

TEST_F(TimeMachine, TheHueMapBufferOfAFrame) {
  Frame a(*w, 1);
  a.m().hrOn = 1;
  a.slots[7] = C(w->Own(16));
  a.Send(*tm, 0);
  ASSERT_EQ(Out(tmx::kOutFrame).size(), 1u);
  Buf* hue = Out(tmx::kOutFrame)[0].buffers[3];
  ASSERT_NE(hue, nullptr);
  EXPECT_EQ(hue->retains, 1);  // held for the frame until the next one
  // The pool run dry: the frame goes on without one, logged.
  w->pools[{0, tmx::kPoolHueMap}].clear();
  Frame b(*w, 2);
  b.m().hrOn = 1;
  b.slots[7] = C(w->Own(16));
  b.Send(*tm, 0);
  EXPECT_EQ(hue->retains, 0);
  EXPECT_EQ(Out(tmx::kOutFrame)[1].buffers[3], nullptr);
  EXPECT_NE(Log().find("HueMap buffer is not available!!!!"), std::string::npos);
  EXPECT_EQ(Held(), 0);
}

// --- Side inputs --------------------------------------------------------------------------

TEST_F(TimeMachine, SideBuffersAreHeldAndForwarded) {
  Buf* ltm = w->Own(32);
  Buf* tone = w->Own(32);
  CBuffer* l[1] = {C(ltm)};
  CBuffer* t[1] = {C(tone)};
  tm->BufferProcessor(0 * 6 + tmx::kInLtm, 1, l, 0, nullptr);
  tm->BufferProcessor(0 * 6 + tmx::kInToneCurve, 1, t, 0, nullptr);
  ASSERT_EQ(Out(tmx::kOutLtm).size(), 1u);
  ASSERT_EQ(Out(tmx::kOutToneCurve).size(), 1u);
  EXPECT_EQ(tm->Descr(0)->sideBuffer[1], C(ltm));
  EXPECT_EQ(tm->Descr(0)->sideBuffer[2], C(tone));
  EXPECT_EQ(ltm->retains, 1);
  // A locked LTM buffer is not replaced.
  uint8_t lock = 1;
  ASSERT_EQ(Cmd(tmx::kCmdLockLTM, 0, &lock), 0u);
  Buf* ltm2 = w->Own(32);
  CBuffer* l2[1] = {C(ltm2)};
  tm->BufferProcessor(0 * 6 + tmx::kInLtm, 1, l2, 0, nullptr);
  EXPECT_EQ(tm->Descr(0)->sideBuffer[1], C(ltm));
  EXPECT_EQ(ltm2->retains, 0);
  // The entry of a stored frame holds the LTM buffer in slot 8.
  ASSERT_EQ(Depth(0, 2, 1), 0u);
  ASSERT_EQ(Property(0, tmx::kPropHistoryEnable, 1), 0u);
  Frame(*w, 1).Send(*tm, 0);
  EXPECT_EQ(tm->Descr(0)->history.At(0)->slots[8], C(ltm));
  tm->ChannelStopped(0);
  tm->Stopped();
  EXPECT_EQ(Held(), 0);
}

TEST_F(TimeMachine, VisionAndDepthFramesGoToTheirOutputs) {
  Buf* meta = w->MetaBuffer(9);
  M(meta)->visionRequest = 1;
  M(meta)->counter = 77;
  Buf* a = w->Own(16);
  Buf* b = w->Own(16);
  Buf* c = w->Own(16);
  meta->retains = 2;
  CBuffer* v[4] = {C(a), C(meta), C(b), C(c)};
  sFrameExtraInfo x{};
  x.frame = 9;
  tm->BufferProcessor(tmx::kInVision, 4, v, sizeof x, &x);
  ASSERT_EQ(Out(tmx::kOutVisionResize).size(), 1u);
  EXPECT_EQ(Out(tmx::kOutVisionResize)[0].buffers.size(), 4u);
  EXPECT_EQ(Out(tmx::kOutVisionResize)[0].extra.size(), 40u);
  ASSERT_EQ(Out(tmx::kOutSink).size(), 1u);
  EXPECT_EQ(Out(tmx::kOutSink)[0].buffers[0], b);
  // A full resize pipe is logged with the frame's counter and BC byte.
  w->full[tmx::kOutVisionResize] = true;
  M(meta)->BC = 3;
  Buf* d = w->Own(16);
  CBuffer* v2[4] = {C(d), C(meta), nullptr, nullptr};
  tm->BufferProcessor(tmx::kInVision, 4, v2, sizeof x, &x);
  EXPECT_NE(Log().find("TM: TM2FDDcn full, frame ([77:3]) dropped!"), std::string::npos);
  // Depth frames only with pdeFrame.
  Buf* meta2 = w->MetaBuffer(10);
  M(meta2)->pdeFrame = 1;
  CBuffer* p[3] = {C(w->Own(8)), C(meta2), nullptr};
  tm->BufferProcessor(tmx::kInPde, 3, p, 0, nullptr);
  ASSERT_EQ(Out(tmx::kOutPde).size(), 1u);
  EXPECT_EQ(Out(tmx::kOutPde)[0].buffers[3], nullptr);
  EXPECT_EQ(Held(), 0);
}

// The vision input goes on to face detection ("TimeMachine2FDDcn") only
// for a vision request of 1 on a frame that is not a depth frame; every
// vision frame still reaches the sink.
TEST_F(TimeMachine, OnlyAVisionRequestOfOneSendsTheVisionFrameToFaceDetection) {
  struct Case {
    uint32_t visionRequest;
    uint8_t pdeFrame;
    bool toDetection;
  } const cases[] = {{0, 0, false}, {1, 0, true}, {2, 0, false}, {0xFFFFFFFF, 0, false}, {1, 1, false}};
  size_t detections = 0, sunk = 0;
  uint32_t frame = 20;
  for (Case const& c : cases) {
    Buf* meta = w->MetaBuffer(frame);
    M(meta)->visionRequest = c.visionRequest;
    M(meta)->pdeFrame = c.pdeFrame;
    CBuffer* v[4] = {C(w->Own(16)), C(meta), C(w->Own(16)), C(w->Own(16))};
    sFrameExtraInfo x{};
    x.frame = frame++;
    tm->BufferProcessor(tmx::kInVision, 4, v, sizeof x, &x);
    detections += c.toDetection;
    ++sunk;
    EXPECT_EQ(Out(tmx::kOutVisionResize).size(), detections) << c.visionRequest << " " << int(c.pdeFrame);
    EXPECT_EQ(Out(tmx::kOutSink).size(), sunk);
  }
  EXPECT_EQ(Held(), 0);
}

// The vision request the capture wrote in its record (face detection
// enabled on the channel) is the one the vision input's gate reads: the
// history's own word is taken over from a record the capture made, and
// left alone without one.
TEST_F(TimeMachine, TheCapturesVisionRequestOpensTheGateToFaceDetection) {
  struct Case {
    char const* what;
    bool captureMade;
    uint8_t captured;   // the capture's vision request
    uint32_t own;       // the history's word before the frame came
    bool toDetection;
  } const cases[] = {
      {"face detection enabled", true, 1, 0, true},
      {"face detection off", true, 0, 1, false},
      {"no record of the capture's", false, 1, 0, false},
  };
  size_t detections = 0;
  uint32_t frame = 40;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Buf* meta = w->MetaBuffer(frame);
    sMetaData* r = Record(meta);
    r->capture.valid = c.captureMade ? 1 : 0;
    r->capture.guard = sICFrameMeta::kGuard;
    r->capture.frameNumber = frame;
    r->capture.visionRequest = c.captured;
    M(meta)->visionRequest = c.own;
    CBuffer* v[4] = {C(w->Own(16)), C(meta), C(w->Own(16)), C(w->Own(16))};
    sFrameExtraInfo x{};
    x.frame = frame++;
    tm->BufferProcessor(tmx::kInVision, 4, v, sizeof x, &x);
    detections += c.toDetection;
    EXPECT_EQ(Out(tmx::kOutVisionResize).size(), detections);
  }
  EXPECT_EQ(Held(), 0);
}

// A depth frame is one the capture marks lit by a dot pattern on a channel
// whose depth output is on (command 18): its picture goes on to the depth
// filter ("TimeMachinePDE") and not to face detection, whatever the
// history's own byte said; unmarked, or with the depth output off, it goes
// to face detection when asked and never to the depth filter. A record
// without the capture's part keeps the history's own byte.
TEST_F(TimeMachine, TheCapturesDotPatternMarkMakesADepthFrameWithTheDepthOutputOn) {
  struct Case {
    char const* what;
    bool captureMade;
    uint8_t marked;  // the capture's mark
    uint8_t own;     // the history's byte before the frame came
    uint8_t depthOutput;
    bool toDepth;
  } const cases[] = {
      {"lit by a dot pattern, depth output on", true, 1, 0, 1, true},
      {"lit by a dot pattern, depth output off", true, 1, 1, 0, false},
      {"not lit by a dot pattern, depth output on", true, 0, 1, 1, false},
      {"no record of the capture's", false, 0, 1, 0, true},
  };
  size_t depth = 0, detections = 0;
  uint32_t frame = 60;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t on[2] = {c.depthOutput, 0};
    ASSERT_EQ(Cmd(tmx::kCmdPDEEnable, 0, &on), 0u);
    auto record = [&](Buf* meta) {
      sMetaData* r = Record(meta);
      r->capture.valid = c.captureMade ? 1 : 0;
      r->capture.guard = sICFrameMeta::kGuard;
      r->capture.frameNumber = frame;
      r->capture.visionRequest = 1;
      r->capture.pdeFrame = c.marked;
      M(meta)->pdeFrame = c.own;
      M(meta)->visionRequest = 1;
    };
    Buf* meta = w->MetaBuffer(frame);
    record(meta);
    CBuffer* p[3] = {C(w->Own(8)), C(meta), C(w->Own(8))};
    tm->BufferProcessor(tmx::kInPde, 3, p, 0, nullptr);
    depth += c.toDepth;
    ASSERT_EQ(Out(tmx::kOutPde).size(), depth);
    if (c.toDepth) {
      EXPECT_EQ(Out(tmx::kOutPde).back().buffers[1], meta);
      EXPECT_EQ(Out(tmx::kOutPde).back().buffers[3], nullptr);
    }
    Buf* vmeta = w->MetaBuffer(frame);
    record(vmeta);
    CBuffer* v[4] = {C(w->Own(16)), C(vmeta), C(w->Own(16)), C(w->Own(16))};
    sFrameExtraInfo x{};
    x.frame = frame++;
    tm->BufferProcessor(tmx::kInVision, 4, v, sizeof x, &x);
    detections += !c.toDepth;
    EXPECT_EQ(Out(tmx::kOutVisionResize).size(), detections);
  }
  EXPECT_EQ(Held(), 0);
}

// A depth frame on the frame path asks the video flow for its prescale
// output (on, forced, no request, enabled), the route of its picture to the
// depth filter; any other frame asks for none, whatever its record held
// before.
TEST_F(TimeMachine, ADepthFrameAsksTheVideoFlowForItsPrescaleOutput) {
  struct Case {
    char const* what;
    uint8_t marked;  // the capture's dot-pattern mark
    uint8_t depthOutput;
    bool asks;
  } const cases[] = {
      {"lit by a dot pattern, depth output on", 1, 1, true},
      {"lit by a dot pattern, depth output off", 1, 0, false},
      {"not lit by a dot pattern, depth output on", 0, 1, false},
  };
  uint32_t frame = 70;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t on[2] = {c.depthOutput, 0};
    ASSERT_EQ(Cmd(tmx::kCmdPDEEnable, 0, &on), 0u);
    Frame f(*w, frame);
    sMetaData* r = Record(f.meta);
    r->capture.valid = 1;
    r->capture.guard = sICFrameMeta::kGuard;
    r->capture.frameNumber = frame++;
    r->capture.pdeFrame = c.marked;
    f.m().rsclPrescaleMode = 7;
    f.m().rsclPrescaleForce = 7;
    f.m().rsclPrescaleRequest = 7;
    f.m().rsclPrescaleEnable = 7;
    f.Send(*tm, 0);
    EXPECT_EQ(f.m().pdeFrame, c.asks ? 1 : 0);
    EXPECT_EQ(f.m().rsclPrescaleMode, c.asks ? 1u : 0u);
    EXPECT_EQ(f.m().rsclPrescaleForce, c.asks ? 1 : 0);
    EXPECT_EQ(f.m().rsclPrescaleRequest, -1);
    EXPECT_EQ(f.m().rsclPrescaleEnable, c.asks ? 1u : 0u);
  }
  EXPECT_EQ(Out(tmx::kOutFrame).size(), 3u);
}

// A frame the capture made carries its preview-master mark into the
// history's `prevMS`: with a depth set, the pair's preview master's frames
// are kept without the history's own switch; the slave's are not, whatever
// the history's word said; without the capture's record the history's own
// word stands.
TEST_F(TimeMachine, TheCapturesPreviewMasterMarkKeepsItsFramesInTheHistory) {
  struct Case {
    char const* what;
    bool captureMade;
    uint8_t captured;  // the capture's mark
    uint8_t own;       // the history's word before the frame came
    bool kept;
  } const cases[] = {
      {"the pair's preview master", true, 1, 0, true},
      {"the pair's slave", true, 0, 1, false},
      {"no record of the capture's", false, 0, 1, true},
  };
  ASSERT_EQ(Depth(0, 3, 1), 0u);
  size_t kept = 0;
  uint32_t frame = 60;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f(*w, frame);
    sMetaData* r = Record(f.meta);
    r->capture.valid = c.captureMade ? 1 : 0;
    r->capture.guard = sICFrameMeta::kGuard;
    r->capture.frameNumber = frame++;
    r->capture.previewMaster = c.captured;
    f.m().prevMS = c.own;
    f.Send(*tm, 0);
    kept += c.kept;
    EXPECT_EQ(tm->Descr(0)->history.Size(), kept);
    EXPECT_EQ(f.m().prevMS, c.captureMade ? c.captured : c.own);
  }
  EXPECT_EQ(Out(tmx::kOutFrame).size(), 3u);
}

// The capture's flash-still mark (the frame its main flash lit last) makes
// the frame a flash still: with a depth it is taken as a still (no preview
// for it), its metadata says flashed; a frame without the mark is a
// preview; without a depth the marked frame is a preview too (a still
// needs a history); without the capture's record the history's own flag
// stands.
TEST_F(TimeMachine, TheCapturesFlashStillMarkMakesTheFrameAFlashStill) {
  struct Case {
    char const* what;
    bool captureMade;
    uint8_t mark;  // the capture's
    uint8_t own;   // the history's flag before the frame came
    uint16_t depth;
    bool still;
  } const cases[] = {
      {"marked, with a depth", true, 1, 0, 1, true},
      {"not marked, with a depth", true, 0, 1, 1, false},
      {"marked, no depth", true, 1, 0, 0, false},
      {"no record of the capture's", false, 0, 1, 1, true},
  };
  uint32_t frame = 80;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(Depth(0, c.depth, 1), 0u);
    Frame f(*w, frame);
    sMetaData* r = Record(f.meta);
    r->capture.valid = c.captureMade ? 1 : 0;
    r->capture.guard = sICFrameMeta::kGuard;
    r->capture.frameNumber = frame++;
    r->capture.flashStill = c.mark;
    f.m().flash = c.own;
    f.m().hostMetaFilled = 1;
    f.Send(*tm, 0);
    ASSERT_EQ(Out(tmx::kOutFrame).size(), 1u);
    tmx::sTMFrameMeta const& out = w->PostedMeta(tmx::kOutFrame, 0);
    EXPECT_EQ(out.frameOrigin == 1, c.still);
    EXPECT_EQ(out.flash, c.captureMade ? c.mark : c.own);
    tm->ChannelStopped(0);
    EXPECT_EQ(Held(), 0);
  }
}

// --- Malformed input ---------------------------------------------------------------------

TEST_F(TimeMachine, MalformedFramesAreReleasedWithoutOutput) {
  struct Case {
    char const* name;
    unsigned long input;
    unsigned long count;
    unsigned long extra;
    bool shortMeta;
    bool noMeta;
    bool output;
    size_t metaBytes = 16;  // the short plane's size
  };
  Case const cases[] = {
      {"an extra record shorter than 40 bytes", 0, 10, 39, false, false, false},
      {"no extra record at all", 0, 10, 0, false, false, false},
      {"a metadata plane shorter than the record", 0, 10, 40, true, false, false},
      // Long enough for the history's own fields, or for them at their
      // place, but not for the whole record: never read or written.
      {"a plane of the history's fields only", 0, 10, 40, true, false, false, sizeof(sTMFrameMeta)},
      {"a plane ending inside the later stages' part", 0, 10, 40, true, false, false,
       sMetaData::kStagesOffset + sizeof(sTMFrameMeta)},
      {"a plane one byte short of the record", 0, 10, 40, true, false, false, sizeof(sMetaData) - 1},
      {"no metadata buffer", 0, 10, 40, false, true, false},
      {"an input past the channels", 2 * 6, 10, 40, false, false, false},
      {"a far input past the channels", 1000, 10, 40, false, false, false},
      // Slots past a short message's count read as empty.
      {"three buffers only", 0, 3, 40, false, false, true},
      {"more buffers than a message holds", 0, 20, 40, false, false, true},
      // A message carries 40 bytes of extra data: the rest stays behind.
      {"an extra record longer than a message carries", 0, 10, 64, false, false, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Frame f(*w, 4);
    if (c.shortMeta) f.meta->plane[0].resize(c.metaBytes);
    if (c.noMeta) {
      f.meta->retains = 0;
      f.slots[1] = nullptr;
    }
    std::vector<CBuffer*> slots(f.slots, f.slots + 10);
    slots.resize(20, nullptr);
    if (c.count < 10) {
      // Buffers past the count are not the message's.
      f.image->retains = 1;
    }
    std::vector<uint8_t> x(64);
    tm->BufferProcessor(c.input, c.count, slots.data(), c.extra, c.extra ? x.data() : nullptr);
    EXPECT_EQ(Out(tmx::kOutFrame).size(), c.output ? 1u : 0u);
    if (c.output) {
      EXPECT_EQ(Out(tmx::kOutFrame)[0].extra.size(), 40u);
    }
    EXPECT_EQ(Held(), 0);
  }
}

TEST_F(TimeMachine, MalformedCommandsAreRefusedAndChangeNothing) {
  struct Case {
    char const* name;
    uint32_t code;
    unsigned long channel;
    unsigned long cut;  // bytes missing from the record
  };
  Case const cases[] = {
      {"an unknown command", 21, 0, 0},         {"a far unknown command", 0xFFFF, 0, 0},
      {"an unknown channel", tmx::kCmdDepthSet, 2, 0},
      {"a channel far out", tmx::kCmdPropertyWrite, 0xFFFF, 0},
      {"a depth record cut short", tmx::kCmdDepthSet, 0, 1},
      {"a property record cut short", tmx::kCmdPropertyWrite, 0, 4},
      {"a snapshot record cut short", tmx::kCmdSnapShot, 0, 1},
      {"a session start cut short", tmx::kCmdSessionStart, 0, 4},
      {"a bracketing tuning record cut short", tmx::kCmdBracketingTuning, 0, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    tm->dbgLevel = 20;
    std::vector<uint8_t> r(CTimeMachine::kArgs + tmx::kBracketingTuningSize, 0x11);
    uint64_t const ch = c.channel;
    std::memcpy(r.data(), &ch, 8);
    unsigned long length = c.code == tmx::kCmdBracketingTuning ? CTimeMachine::kArgs + 12
                           : c.code == tmx::kCmdSnapShot       ? CTimeMachine::kArgs + sizeof(tmx::sTimeMachineSnapShot)
                                                               : CTimeMachine::kArgs + 12;
    length -= c.cut;
    if (c.code == tmx::kCmdDepthSet) length = CTimeMachine::kArgs + 4 - c.cut;
    if (c.code == tmx::kCmdPropertyWrite) length = CTimeMachine::kArgs + 8 - c.cut;
    EXPECT_EQ(tm->CmdProcessor(c.code, r.data(), length), CTimeMachine::kRefused);
    EXPECT_EQ(tm->Descr(0)->depth, 0u);
    EXPECT_EQ(tm->Descr(0)->delayedOutput, 0);
    EXPECT_EQ(tm->Descr(0)->bracketingTuning.count, 0u);
    EXPECT_EQ(tm->ActiveSessions(), 0u);
    if (c.code == 21) {
      EXPECT_NE(Log().find("WRN: "), std::string::npos);
    }
    if (c.code == 21) {
      EXPECT_NE(Log().find("ch:0 Cmd 21 is not found in TM"), std::string::npos);
    }
  }
  EXPECT_EQ(tm->CmdProcessor(tmx::kCmdFlush, nullptr, 0), CTimeMachine::kRefused);
  // A tuning record shorter than 1,100 bytes, or none, is refused.
  tmx::sCIspBracketingTuningInfo t{};
  t.count = 2;
  EXPECT_EQ(Tuning(0, t, 1099), CTimeMachine::kRefused);
  struct {
    uint64_t record;
    uint32_t size, reserved;
  } none{0, 1100, 0};
  EXPECT_EQ(Cmd(tmx::kCmdBracketingTuning, 0, &none), CTimeMachine::kRefused);
  EXPECT_EQ(tm->Descr(0)->bracketingTuning.count, 0u);
}

}  // namespace
