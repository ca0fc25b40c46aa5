// The white-balance filter on the kernel: its use cases and channels, one
// record per complete input set on the capture's pin (and the algorithm
// control's on request), the two pins' sets waiting for each other,
// malformed sets dropped with every buffer back in its pool, and its
// commands with their refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "awb_fixture.h"
#include "camera/awb_filter.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/shared_services.h"
#include "kernel_harness.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "capture.h"

namespace {

using yomble::testing::KernelHarness;

// The consumers of the two output pins: what each record said.
class RecordSink : public CFilter {
 public:
  RecordSink() : CFilter("AWBSink", nullptr, 30, 2, 0, 0) {}
  struct sSeen {
    unsigned long pin;
    uint8_t first, suspended;
    uint32_t frameNumber;
    unsigned long count;
  };
  std::vector<sSeen> seen;
  size_t On(unsigned long pin) const {
    size_t n = 0;
    for (sSeen const& s : seen) n += s.pin == pin;
    return n;
  }

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (count >= 1 && b[0] && b[0]->Payload(0) >= CAWBVelmor::kRecordSize) {
      auto const* r = static_cast<sAWBMetaData const*>(b[0]->Data(0));
      seen.push_back({pin, r->bytes[0], r->bytes[sAWBMetaData::kSuspended], r->U32(CAWBChannel::kFrameNumber), count});
    }
    CIOObject::BufferProcessor(pin, count, b, 0, nullptr);
  }
};

uint32_t const kAlign[1] = {64}, kStride[1] = {0};
CBufferPoolStatic* Pool(char const* name, unsigned long n, uint32_t size) {
  uint32_t const sizes[1] = {size};
  return new CBufferPoolStatic(name, nullptr, n, 1, sizes, kAlign, kStride);
}

// A filter of a use case with channel `ch` wired: both input pipes (pin 1
// bound with `second`), both outputs to the sink, pool 0 of `outSize`-byte
// buffers.
struct World {
  CAWBVelmor* awb;
  RecordSink* sink;
  CPipe* in[2] = {};
  CPipe* out[2] = {};
  CBufferPoolStatic* outPool;
  CBufferPoolStatic* statsPool;
  // Room for the record behind a part of another filter's.
  CBufferPoolStatic* metaPool = Pool("Meta", 4, sizeof(sAWBFrameRecord) + 64);
  uint32_t recordAt = 0;  // where Set places the record
  CBufferPoolStatic* hrPool = Pool("HR", 2, 4096);
  awbtest::Stats stats;
  unsigned long ch;
  uint32_t frame = 0;

  explicit World(uint32_t useCase = 3, unsigned long channel = 0, bool second = false, uint32_t outSize = 912,
                 bool bindCapture = true)
      : ch(channel) {
    awb = new CAWBVelmor("AWB00", nullptr, 20, useCase);
    EXPECT_EQ(awb->Spawn(CAWBVelmor::kStackSize, 0, nullptr, false), 0u);
    sink = new RecordSink;
    EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
    statsPool = Pool("Stats", 4, stats.Size());
    outPool = Pool("AWBMETADATA1", 4, outSize);
    for (unsigned p = 0; p < 2; ++p) {
      in[p] = new CPipe(p ? "Stat2AWBSecond" : "Stat2AWB", nullptr, 8);
      out[p] = new CPipe(p ? "AWB2Algo" : "AWB2IC", nullptr, 8);
      EXPECT_EQ(sink->BindInput(p, out[p]), 0u);
    }
    awb->BindInput(ch, 0, 0, in[0]);
    if (second) awb->BindInput(ch, 0, 1, in[1]);
    if (bindCapture) awb->BindOutput(ch, 0, 0, out[0]);
    awb->BindOutput(ch, 0, 1, out[1]);
    awb->BindBufferPool(ch, 0, 0, outPool);
    if (CAWBChannel* c = awb->Channel(ch)) awbtest::Configure(c->Engine());
    stats.Card(18, 18);
    EXPECT_EQ(sink->Start(), 0u);
    EXPECT_EQ(awb->Start(), 0u);
    awb->ChannelStart(ch);
  }
  ~World() {
    awb->Stop();
    delete awb;
    sink->Stop();
    delete sink;
    for (CPipe* p : {in[0], in[1], out[0], out[1]}) delete p;
    delete outPool, delete statsPool, delete metaPool, delete hrPool;
  }

  sAWBFrameRecord Record() const {
    sAWBFrameRecord r{};
    r.meta = awbtest::Meta(800);
    r.frameNumber = frame + 1;
    r.captureSequence = 0x80000000u | (frame + 1);
    r.threeARun = 1;
    r.flashPhase = 1;
    r.frameRate = 7680;
    return r;
  }
  // One input set on pin `pin`: statistics, the frame record (`metaBytes`
  // of it; 0 leaves the record out) and, with `hr`, an HR data buffer.
  void Set(unsigned pin, std::function<void(sAWBFrameRecord&)> edit = nullptr,
           uint32_t metaBytes = sizeof(sAWBFrameRecord), bool hr = false) {
    CBuffer* b[yombleMsg::kBuffers] = {};
    unsigned long n = 0;
    b[n] = statsPool->Get(0);
    ASSERT_NE(b[n], nullptr);
    std::memcpy(b[n]->Data(0), stats.bytes.data(), stats.Size());
    b[n++]->PayloadSet(stats.Size());
    if (metaBytes) {
      sAWBFrameRecord r = Record();
      if (edit) edit(r);
      b[n] = metaPool->Get(0);
      ASSERT_NE(b[n], nullptr);
      std::memset(b[n]->Data(0), 0xA5, recordAt);
      std::memcpy(static_cast<uint8_t*>(b[n]->Data(0)) + recordAt, &r, sizeof r);
      b[n++]->PayloadSet(recordAt + metaBytes);
    }
    if (hr) {
      b[n] = hrPool->Get(0);
      ASSERT_NE(b[n], nullptr);
      std::memset(b[n]->Data(0), 0, 4096);
      b[n++]->PayloadSet(4096);
    }
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = n;
    for (unsigned long k = 0; k < n; ++k) msg.ref.buffers[k] = b[k];
    ASSERT_EQ(in[pin]->Post(&msg, 0), 0u);
    for (unsigned long k = 0; k < n; ++k) b[k]->Release(false, false);
    ++frame;
  }
  bool AllHome() const {
    return outPool->BufferInPoolGet() == 4 && statsPool->BufferInPoolGet() == 4 && metaPool->BufferInPoolGet() == 4 &&
           hrPool->BufferInPoolGet() == 2;
  }
};

// A body whose task blocks leaves the core idle before its end: checked.
void OnKernel(std::function<void()> body) {
  KernelHarness h;
  bool finished = false;
  h.Run([&] {
    {
      CFSM registry{"FSMMan", nullptr};
      body();
    }
    finished = true;
  });
  EXPECT_TRUE(finished) << "the body did not run to its end";
}

TEST(CameraAWBFilter, UseCasesAndTheirChannels) {
  OnKernel([] {
    struct {
      uint32_t useCase;
      unsigned long channels;
      uint8_t active[6];
    } const cases[] = {
        {0, 1, {1, 0, 0, 0, 0, 0}}, {1, 3, {0, 0, 1, 0, 0, 0}}, {2, 1, {1, 0, 0, 0, 0, 0}},
        {3, 2, {1, 1, 0, 0, 0, 0}}, {4, 5, {1, 1, 0, 0, 1, 0}}, {5, 1, {0, 0, 0, 0, 0, 0}},
        {0xFFFFFFFF, 1, {0, 0, 0, 0, 0, 0}},
    };
    for (auto const& c : cases) {
      CAWBVelmor f("AWB", nullptr, 20, c.useCase);
      EXPECT_EQ(f.Channels(), c.channels) << c.useCase;
      for (unsigned long ch = 0; ch < 6; ++ch) {
        EXPECT_EQ(f.ChannelInMF(ch), c.active[ch] != 0) << c.useCase << " ch " << ch;
        EXPECT_EQ(f.ChannelInMF(ch | 0x80000000ul), c.active[ch] != 0) << c.useCase << " group ch " << ch;
        EXPECT_EQ(f.Channel(ch) != nullptr, c.active[ch] != 0) << c.useCase << " ch " << ch;
        EXPECT_EQ(f.State(ch), c.active[ch] ? CAWBChannel::kIdle : -1) << c.useCase << " ch " << ch;
      }
    }
  });
}

TEST(CameraAWBFilter, EachCompleteSetGivesOneRecordOnTheCapturesPin) {
  OnKernel([] {
    World w;
    EXPECT_EQ(w.awb->State(0), CAWBChannel::kRunning);
    for (int k = 0; k < 3; ++k) w.Set(0);
    ASSERT_EQ(w.sink->seen.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(w.sink->seen[k].pin, 0u);
      EXPECT_EQ(w.sink->seen[k].frameNumber, k + 1);
      EXPECT_EQ(w.sink->seen[k].count, 3u);  // the buffer, then two empty slots
      EXPECT_EQ(w.sink->seen[k].first, 0);
    }
    EXPECT_EQ(w.awb->FramesProcessed(), 3u);
    // A capture request with a multi-pass byte goes to the algorithm
    // control as well.
    w.Set(0, [](sAWBFrameRecord& r) { r.captureRequest[0] = 1, r.multiPass[0] = 2; });
    EXPECT_EQ(w.sink->On(0), 4u);
    EXPECT_EQ(w.sink->On(1), 1u);
    // With an HR data buffer (no sections in it) the frame still goes.
    w.Set(0, nullptr, sizeof(sAWBFrameRecord), true);
    EXPECT_EQ(w.sink->On(0), 5u);
    EXPECT_TRUE(w.AllHome());
  });
}

// The record read where its owner puts it: 64 bytes into the plane (what
// lies before it is not the white balance's), and a plane ending one byte
// before the record's end refused.
// The filter's trace marks (ids as the host's trace shows them): 291 when
// it is made, and 292 and 293 around each frame the engine's step runs on;
// none for a frame that does not run its 3A or a main-flash frame, and none
// without a place to send them.
std::vector<uint32_t> traced;
void Traced(uint32_t e) { traced.push_back(e); }

TEST(CameraAWBFilter, TraceMarksTheFilterAndEachProcessedFrame) {
  OnKernel([] {
    traced.clear();
    CAWBChannel::traceMark = &Traced;
    {
      World w;
      ASSERT_EQ(traced, std::vector<uint32_t>{291});
      traced.clear();
      w.Set(0);
      EXPECT_EQ(traced, (std::vector<uint32_t>{292, 293}));
      traced.clear();
      w.Set(0, [](sAWBFrameRecord& r) { r.threeARun = 0; });
      w.Set(0, [](sAWBFrameRecord& r) { r.flashPhase = 6; });
      EXPECT_TRUE(traced.empty());
      EXPECT_EQ(w.sink->On(0), 2u);  // the normal frame's record and the main flash's
      CAWBChannel::traceMark = nullptr;
      w.Set(0);
      EXPECT_TRUE(traced.empty());
    }
    CAWBChannel::traceMark = nullptr;
  });
}

// The filter's information names each active channel's engine: its
// address and name, a line each; its debug level is theirs too.
TEST(CameraAWBFilter, InfoNamesEachActiveChannelsEngineAndItsLevelIsTheirs) {
  OnKernel([] {
    CAWBVelmor f("AWB00", nullptr, 20, 4);
    yomble::testing::Clear();
    f.Info(&yomble::testing::Collect);
    std::string const info = yomble::testing::Snapshot();
    for (unsigned long ch = 0; ch < 5; ++ch) {
      CAWBChannel* c = f.Channel(ch);
      if (!c) continue;
      char line[96];
      std::snprintf(line, sizeof line, "  driver = %p [AWB00Dev]\n", static_cast<void*>(&c->Engine()));
      EXPECT_NE(info.find(line), std::string::npos) << ch << " " << info;
    }
    size_t lines = 0;
    for (size_t at = info.find("  driver = "); at != std::string::npos; at = info.find("  driver = ", at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << info;  // channels 0, 1 and 4
    // The filter's level reaches each active channel's engine, and the
    // filter answers its previous level.
    int const before = f.DbgLevelGet();
    EXPECT_EQ(f.DbgLevelSet(before + 7), before);
    for (unsigned long ch : {0ul, 1ul, 4ul}) EXPECT_EQ(f.Channel(ch)->Engine().DbgLevelGet(), before + 7) << ch;
  });
}

// The classifier's newest result reaches the engine once, at the next
// frame: a white-balance confidence (class 9) of 1.0 or more is a snow
// scene, less is not; a frame without a new result leaves it.
TEST(CameraAWBFilter, TheClassifiersNewResultTellsTheEngineASnowScene) {
  OnKernel([] {
    CClassifierService classifier;
    World w;
    auto snow = [&w] {
      uint32_t v = 7;
      w.awb->Channel(0)->Engine().PropertyRead(1027, &v);
      return v;
    };
    auto classify = [&](float confidence) {
      uint8_t record[CClassifierService::kRecordSize] = {};
      std::memcpy(record + 12 + 9 * 4, &confidence, sizeof confidence);
      ASSERT_EQ(classifier.CClassifiersSet(0, record, sizeof record), 0);
    };
    struct {
      float confidence;
      uint32_t snow;
    } const cases[] = {{1.0f, 1}, {0.99f, 0}, {1.5f, 1}};
    for (auto const& k : cases) {
      classify(k.confidence);
      w.Set(0);
      EXPECT_EQ(snow(), k.snow) << k.confidence;
      w.awb->Channel(0)->Engine().PropertyWrite(1027, 1 - k.snow);
      w.Set(0);  // no new result: the engine keeps what it has
      EXPECT_EQ(snow(), 1 - k.snow) << k.confidence;
    }
    EXPECT_TRUE(w.AllHome());
  });
}

TEST(CameraAWBFilter, TheFramesRecordIsReadAtTheOffsetItIsGiven) {
  OnKernel([] {
    World w;
    EXPECT_EQ(w.awb->FrameRecordAt(), 0u);
    w.awb->FrameRecordAtSet(64);
    w.recordAt = 64;
    w.Set(0);
    ASSERT_EQ(w.sink->On(0), 1u);
    EXPECT_EQ(w.sink->seen[0].frameNumber, 1u);
    w.Set(0, nullptr, sizeof(sAWBFrameRecord) - 1);
    EXPECT_EQ(w.sink->On(0), 1u);
    EXPECT_EQ(w.awb->FramesDropped(), 1u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST(CameraAWBFilter, MalformedSetsAreDroppedAndGiveEveryBufferBack) {
  OnKernel([] {
    struct {
      char const* what;
      uint32_t useCase;
      unsigned long channel;
      uint32_t outSize;
      bool bindCapture;
      uint32_t metaBytes;
      std::function<void(sAWBFrameRecord&)> edit;
    } const cases[] = {
        {"a metadata record one byte short", 3, 0, 912, true, sizeof(sAWBFrameRecord) - 1, nullptr},
        {"no metadata record", 3, 0, 912, true, 0, nullptr},
        {"the 3A-run flag clear", 3, 0, 912, true, sizeof(sAWBFrameRecord), [](sAWBFrameRecord& r) { r.threeARun = 0; }},
        {"an unknown flash phase", 3, 0, 912, true, sizeof(sAWBFrameRecord), [](sAWBFrameRecord& r) { r.flashPhase = 9; }},
        {"output buffers shorter than the record", 3, 0, 911, true, sizeof(sAWBFrameRecord), nullptr},
        {"the capture's pin unbound", 3, 0, 912, false, sizeof(sAWBFrameRecord), nullptr},
        {"a channel the use case leaves out", 1, 0, 912, true, sizeof(sAWBFrameRecord), nullptr},
    };
    for (auto const& c : cases) {
      World w(c.useCase, c.channel, false, c.outSize, c.bindCapture);
      w.Set(0, c.edit, c.metaBytes);
      w.Set(0, c.edit, c.metaBytes);
      EXPECT_EQ(w.sink->seen.size(), 0u) << c.what;
      EXPECT_EQ(w.awb->Held(c.channel, 0), 0u) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
    // Every output buffer taken: the frame is dropped, the inputs go back.
    World w;
    CBuffer* taken[4];
    for (CBuffer*& b : taken) b = w.outPool->Get(0);
    w.Set(0);
    EXPECT_EQ(w.sink->seen.size(), 0u);
    EXPECT_EQ(w.awb->FramesDropped(), 1u);
    for (CBuffer* b : taken) b->Release(false, false);
    w.Set(0);
    EXPECT_EQ(w.sink->seen.size(), 1u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST(CameraAWBFilter, TheTwoPinsSetsWaitForEachOther) {
  OnKernel([] {
    World w(3, 1, true);
    w.Set(0);
    EXPECT_EQ(w.sink->seen.size(), 0u);
    EXPECT_EQ(w.awb->Held(1, 0), 2u);
    // A newer set on pin 0 replaces the held one (which goes home).
    w.Set(0);
    EXPECT_EQ(w.awb->Held(1, 0), 2u);
    EXPECT_EQ(w.metaPool->BufferInPoolGet(), 3u);
    // The partner completes the set: one record, everything home.
    w.Set(1);
    ASSERT_EQ(w.sink->seen.size(), 1u);
    EXPECT_EQ(w.sink->seen[0].frameNumber, 3u);  // the record of the set that completed it
    EXPECT_EQ(w.awb->Held(1, 0), 0u);
    EXPECT_EQ(w.awb->Held(1, 1), 0u);
    EXPECT_TRUE(w.AllHome());
    // A set held at the channel's stop goes home.
    w.Set(0);
    EXPECT_EQ(w.awb->Held(1, 0), 2u);
    w.awb->ChannelStop(1, -1);
    EXPECT_EQ(w.awb->Held(1, 0), 0u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST(CameraAWBFilter, CommandsReachTheChannelAndMalformedOnesAreRefused) {
  OnKernel([] {
    World w;
    // Suspended updates: the record says so.
    EXPECT_EQ(w.awb->UpdateSuspend(0, true), 0u);
    EXPECT_TRUE(w.awb->UpdatesSuspended(0));
    w.Set(0);
    ASSERT_EQ(w.sink->seen.size(), 1u);
    EXPECT_EQ(w.sink->seen[0].suspended, 1);
    EXPECT_EQ(w.awb->UpdateResume(0, true), 0u);
    w.Set(0);
    EXPECT_EQ(w.sink->seen.back().suspended, 0);
    // A property of the engine written and read back.
    unsigned int value = 7;
    EXPECT_EQ(w.awb->PropertyWrite(0, 1024, 1, -1), 0u);
    EXPECT_EQ(w.awb->PropertyRead(0, 1024, &value), 0u);
    EXPECT_EQ(value, 1u);
    // Pre-flash run count 2: done on the second pre-flash frame.
    uint8_t const counts[2] = {2, 2};
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdPreflashRunCntSet, 0, true, counts, 2, -1), 0u);
    w.sink->seen.clear();
    w.Set(0, [](sAWBFrameRecord& r) { r.flashPhase = 2; });
    w.Set(0, [](sAWBFrameRecord& r) { r.flashPhase = 2; });
    ASSERT_EQ(w.sink->seen.size(), 2u);
    EXPECT_EQ(w.sink->seen[0].first, 0);
    EXPECT_EQ(w.sink->seen[1].first, 1);
    EXPECT_EQ(w.awb->State(0), CAWBChannel::kPreflash1Done);
    w.Set(0);  // back to normal
    EXPECT_EQ(w.awb->State(0), CAWBChannel::kRunning);
    // A bracketing of 3 frames swallows three frames.
    uint32_t bracket[9] = {3};
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdBracketingParamsSet, 0, true, bracket, sizeof bracket, -1), 0u);
    size_t const before = w.sink->seen.size();
    for (int k = 0; k < 3; ++k) w.Set(0);
    EXPECT_EQ(w.sink->seen.size(), before);
    w.Set(0);
    EXPECT_EQ(w.sink->seen.size(), before + 1);
    struct {
      char const* what;
      uint32_t id;
      unsigned long channel;
      uint32_t word;
      unsigned long fields;
    } const refused[] = {
        {"id 1000", 1000, 0, 0, 8},
        {"an id without handler", 23, 0, 0, 8},
        {"property fields cut short", kAMFCmdPropertyRead, 0, 1024, 4},
        {"a bracketing of 9 frames", kAWBCmdBracketingParamsSet, 0, 9, 36},
        {"a bracketing record cut short", kAWBCmdBracketingParamsSet, 0, 3, 8},
        {"the processing frequency, which has no handler here", kAMFCmdProcessFreqSet, 0, 2, 2},
        {"a scheme cut short", kAWBCmdSchemeSet, 0, 2, 2},
        {"manual temperature without its tag", kAWBCmdManualCCTSet, 0, 3000, 4},
        {"a getter's reply cut short", kAWBCmdCurrent2ndGainGet, 0, 0, 8},
    };
    for (auto const& r : refused) {
      uint32_t fields[9] = {r.word, 0};
      uint8_t reply[8];
      std::memset(reply, 0xAB, sizeof reply);
      EXPECT_EQ(w.awb->CmdPost3A(r.id, r.channel, true, fields, r.fields, -1, reply, std::min<unsigned long>(r.fields, 8)),
                0xFFFFFFFFu)
          << r.what;
      EXPECT_EQ(reply[0], 0xAB) << r.what;
    }
    EXPECT_EQ(w.awb->State(0), CAWBChannel::kRunning);
    EXPECT_EQ(w.awb->ProcessFrequency(), 1u);
    EXPECT_EQ(w.awb->Channel(0)->Engine().GetScheme(), uint32_t{kAWBScheme2DHist});
    EXPECT_EQ(w.awb->Channel(0)->Engine().GetRgbColorspace(), uint32_t{kAWBsRGB});
    // A bracketing of 0 frames is ignored.
    uint32_t none[9] = {0};
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdBracketingParamsSet, 0, true, none, sizeof none, -1), 0u);
    EXPECT_EQ(w.awb->State(0), CAWBChannel::kRunning);
    // A channel past the filter's last is its last: channel 2, 7 and a
    // far one of this two-channel filter reach channel 1.
    for (unsigned long far : {2ul, 7ul, 0x40000000ul, 0x80000007ul}) {
      EXPECT_EQ(w.awb->PropertyWrite(0, 1027, 0, -1), 0u);
      EXPECT_EQ(w.awb->PropertyWrite(1, 1027, 0, -1), 0u);
      EXPECT_EQ(w.awb->PropertyWrite(far, 1027, 1, -1), 0u) << far;
      unsigned int snow0 = 7, snow1 = 7;
      EXPECT_EQ(w.awb->PropertyRead(0, 1027, &snow0), 0u);
      EXPECT_EQ(w.awb->PropertyRead(1, 1027, &snow1), 0u);
      EXPECT_EQ(snow0, 0u) << far;
      EXPECT_EQ(snow1, 1u) << far;
    }
    // A filter stop cleans every channel up.
    w.Set(0);
    EXPECT_TRUE(w.AllHome());
  });
}

// A channel the use case leaves out is refused though it is below the
// channel count (use case 1: three channels, white balance on channel 2
// alone), while a channel past the last is the last (7 is channel 2).
// The refusal's line names the id, the channel and the word as it came.
std::string gWrongChannelLog;
int CaptureWrongChannel(char const* prefix, char const*, unsigned long, char const* format, va_list args) {
  char line[256];
  std::vsnprintf(line, sizeof line, format, args);
  gWrongChannelLog += prefix;
  gWrongChannelLog += line;
  return 0;
}

TEST(CameraAWBFilter, ALeftOutChannelIsRefusedAndAFarOneIsTheLast) {
  OnKernel([] {
    World w(1, 2);
    unsigned int value = 7;
    w.awb->DbgLevelSet(10);
    gWrongChannelLog.clear();
    CLogger::MessageOut const saved = CLogger::ErrorOutMethod;
    CLogger::ErrorOutMethod = CaptureWrongChannel;
    EXPECT_EQ(w.awb->PropertyWrite(0x80000001ul, 1027, 1, -1), 0xFFFFFFFFu);
    CLogger::ErrorOutMethod = saved;
    EXPECT_NE(gWrongChannelLog.find("AWB00: command (3) send to wrong channel 1, original 2147483649\n"),
              std::string::npos)
        << gWrongChannelLog;
    for (unsigned long ch : {0ul, 1ul}) {
      EXPECT_EQ(w.awb->PropertyWrite(ch, 1027, 1, -1), 0xFFFFFFFFu) << ch;
      EXPECT_EQ(w.awb->PropertyRead(ch, 1027, &value), 0xFFFFFFFFu) << ch;
      EXPECT_EQ(value, 7u);
    }
    EXPECT_EQ(w.awb->PropertyWrite(7, 1027, 1, -1), 0u);
    EXPECT_EQ(w.awb->PropertyRead(2, 1027, &value), 0u);
    EXPECT_EQ(value, 1u);
  });
}

// The readings and settings through the filter's commands: a table of
// (command, fields, reply expected), each read back where it has a getter.
TEST(CameraAWBFilter, TheWhiteBalanceCommandsSetAndReadBack) {
  OnKernel([] {
    World w;
    auto get = [&](uint32_t id, unsigned words) {
      std::vector<uint32_t> reply(words, 0xABABABAB);
      EXPECT_EQ(w.awb->CmdPost3A(id, 0, true, reply.data(), 4 * words, -1, reply.data(), 4 * words), 0u) << id;
      return reply;
    };
    auto set = [&](uint32_t id, std::vector<uint32_t> fields, bool run = true) {
      return w.awb->CmdPost3A(id, 0, run, fields.data(), 4 * fields.size(), -1);
    };
    EXPECT_EQ(get(kAWBCmdCurrentCCTGet, 1), (std::vector<uint32_t>{4000}));
    EXPECT_EQ(get(kAWBCmdManualCCTRangeGet, 2), (std::vector<uint32_t>{2500, 6500}));
    EXPECT_EQ(set(kAWBCmdSchemeSet, {kAWBSchemeGrayWorld}), 0u);
    EXPECT_EQ(get(kAWBCmdSchemeGet, 1), (std::vector<uint32_t>{kAWBSchemeGrayWorld}));
    EXPECT_EQ(set(kAWBCmdRgbColorspaceSet, {kAWBDisplayP3}), 0u);
    EXPECT_EQ(get(kAWBCmdRgbColorspaceGet, 1), (std::vector<uint32_t>{kAWBDisplayP3}));
    EXPECT_EQ(set(kAWBCmdManual2ndGainSet, {1, 0x1100, 0x1000, 0x1200}), 0u);
    EXPECT_EQ(get(kAWBCmdCurrent2ndGainGet, 3), (std::vector<uint32_t>{0x1100, 0x1000, 0x1200}));
    // Parked until the trigger: the scheme changes only then.
    EXPECT_EQ(set(kAWBCmdSchemeSet, {kAWBSchemeManual}, false), 0u);
    EXPECT_EQ(get(kAWBCmdSchemeGet, 1), (std::vector<uint32_t>{kAWBSchemeGrayWorld}));
    struct {
      uint32_t id;
      std::vector<uint32_t> fields;
    } const accepted[] = {
        {kAWBCmdManualCCTSet, {3000, 7}},     {kAWBCmdManualWBGainSet, {0x1800, 0x1000, 0x2000, 9}},
        {kAWBCmdManualColorCalGainSet, {16000, 17000}}, {kAWBCmdGainBiasSet, {}},
        {kAWBCmdHRUpdateSuspend, {}},         {kAWBCmdHRUpdateResume, {}},
        {kAWBCmdTemporalCoherenceFilterSet, {1}}, {kAWBCmdCCMLuxClipSet, {300}},
        {kAWBCmdGainsUnderFlashSet, {0x01000100, 0x0100}},
    };
    for (auto const& a : accepted) EXPECT_EQ(set(a.id, a.fields), 0u) << a.id;
    EXPECT_EQ(get(kAWBCmdStableGet, 1)[0] & 0xFF, 0u);  // a new engine is not stable
    // The suspend-upon-stable flag, written and read directly.
    uint8_t flag = 7;
    EXPECT_EQ(w.awb->SuspendUponAEStableSet(0, 5), 0u);
    EXPECT_EQ(w.awb->SuspendUponAEStableGet(0, &flag), 0u);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(w.awb->SuspendUponAEStableSet(2, 1), kAMFRefused);
    flag = 7;
    EXPECT_EQ(w.awb->SuspendUponAEStableGet(2, &flag), kAMFRefused);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(w.awb->SuspendUponAEStableSet(0, 0), 0u);
    // The frames still give their records.
    w.Set(0);
    EXPECT_EQ(w.sink->seen.size(), 1u);
    EXPECT_TRUE(w.AllHome());
  });
}

// The host's tables through the filter: each entry list refused with the
// engine's table unchanged when its count is out of range or its entries
// run past the host's record, accepted otherwise; the fixed records and
// readings; the fan-out to every channel; a full deferred queue refused.
// The secondary cameras' colour matching through the commands: the model
// (at most four entries) and this camera's colour configuration reach the
// addressed channel's engine whole; a short record, a model of five
// entries and a model list past its record are refused with the model
// kept; a model list that fits is taken without effect.
TEST(CameraAWBFilter, TheSecondaryCamerasModelAndConfigurationThroughTheCommands) {
  OnKernel([] {
    World w(4, 0);
    w.awb->ChannelStart(1);
    CAWBAFEWendo& g0 = w.awb->Channel(0)->Engine();
    CAWBAFEWendo& g1 = w.awb->Channel(1)->Engine();
    auto post = [&](uint32_t id, unsigned long ch, uint32_t count, void const* host, uint32_t bytes) {
      sAWBHostEntries h{count, bytes, host};
      return w.awb->CmdPost3A(id, ch, true, &h, sizeof h, -1);
    };
    sAWBMatchingModel m = CAWBAFEWendo::kDefaultMatchingModel;
    m.offset0 = 1234, m.count = 4;
    EXPECT_EQ(post(kAWBCmdSlaveCameraColorMatchingModelSet, 1, sizeof m, &m, sizeof m), 0u);
    EXPECT_EQ(g1.SlaveCameraColorMatchingModel().offset0, 1234);
    EXPECT_EQ(g0.SlaveCameraColorMatchingModel().offset0, 7761) << "only the addressed channel's engine";
    std::vector<uint8_t> config(328);
    for (size_t k = 0; k < config.size(); ++k) config[k] = static_cast<uint8_t>(k);
    EXPECT_EQ(post(kAWBCmdSlaveCameraColorConfigSet, 1, 328, config.data(), 328), 0u);
    EXPECT_EQ(g1.SlaveCameraColorConfig()[327], 327 & 0xFF);
    std::vector<sAWBMatchingModel> models(2, m);
    EXPECT_EQ(post(kAWBCmdSlaveCameraListColorMatchingModelSet, 1, 2, models.data(), 2 * sizeof m), 0u);
    sAWBMatchingModel five = m;
    five.count = 5, five.offset0 = 99;
    struct {
      char const* what;
      uint32_t id, count;
      void const* host;
      uint32_t bytes;
    } const refused[] = {
        {"a model of five entries", kAWBCmdSlaveCameraColorMatchingModelSet, sizeof five, &five, sizeof five},
        {"a model one byte short", kAWBCmdSlaveCameraColorMatchingModelSet, 75, &m, 75},
        {"no model", kAWBCmdSlaveCameraColorMatchingModelSet, 76, nullptr, 76},
        {"a configuration one byte short", kAWBCmdSlaveCameraColorConfigSet, 327, config.data(), 327},
        {"three models in the room of two", kAWBCmdSlaveCameraListColorMatchingModelSet, 3, models.data(),
         2 * sizeof m},
    };
    for (auto const& r : refused) EXPECT_EQ(post(r.id, 1, r.count, r.host, r.bytes), kAMFRefused) << r.what;
    EXPECT_EQ(g1.SlaveCameraColorMatchingModel().offset0, 1234);
    EXPECT_EQ(g1.SlaveCameraColorMatchingModel().count, 4u);
    // Each channel's engine knows its camera.
    EXPECT_EQ(g1.mCameraIndex, 1);
  });
}

// Two channels of one multi-camera session (0 and 1; 4 in another): a
// frame of channel 0 matches channel 1 into its record (valid, its
// channel, the matched gains), every other entry carries its channel with
// valid 0; outside a session only a channel that streams in sync matches.
// A secondary frame takes its entry (1) or, when the entry is not valid,
// clears its matched flag; a frame with the flag hands the matched gains
// to the secondary's engine.
TEST(CameraAWBFilter, TheSecondaryCameraFollowsThePrimarysMatchedGains) {
  OnKernel([] {
    World w(4, 0);
    // Channel 1 takes its sets on the second pipe.
    w.awb->BindInput(1, 0, 0, w.in[1]);
    w.awb->BindOutput(1, 0, 0, w.out[0]);
    w.awb->BindBufferPool(1, 0, 0, w.outPool);
    w.awb->ChannelStart(1);
    w.awb->ChannelStart(4);
    uint8_t const sessions[8] = {1, 1, 255, 255, 2, 255, 0, 0};
    ASSERT_EQ(w.awb->CmdPost3A(kAWBCmdMultiCamSessionSet, 0, true, sessions, sizeof sessions, -1), 0u);
    auto entry = [&](unsigned k) {
      sAWBSecondaryParam e;
      std::memcpy(&e, w.awb->Channel(0)->Record().bytes + sAWBMetaData::kSecondary + sAWBMetaData::kSecondarySize * k,
                  sizeof e);
      return e;
    };
    w.Set(0);
    ASSERT_EQ(w.sink->On(0), 1u);
    sAWBMetaData const primary = w.awb->Channel(0)->Record();
    ASSERT_NE(primary.U16(sAWBMetaData::kUpdate), 0);
    // Every channel of the filter's count (five in use case 4).
    ASSERT_EQ(w.awb->Channels(), 5u);
    for (unsigned k = 0; k < 5; ++k) {
      EXPECT_EQ(entry(k).channel, k) << k;
      EXPECT_EQ(entry(k).valid, k == 1) << k;
    }
    sAWBSecondaryParam const one = entry(1);
    uint32_t gains[3];
    w.awb->Channel(0)->Engine().GetPreCCMGain(&gains[0], &gains[1], &gains[2]);
    float want[3];
    w.awb->Channel(0)->Engine().calculateSlaveCameraWBGain(gains, want, 0);
    EXPECT_EQ(one.matched[0], static_cast<uint32_t>(want[0]));
    EXPECT_EQ(one.matched[2], static_cast<uint32_t>(want[2]));
    EXPECT_EQ(one.final[0], std::min<uint32_t>((one.matched[0] * one.calGainR) >> 14, 65535));
    // The secondary frame's copy: gains R, G, G, B; the spread and the
    // normalised gains.
    sAWBFrameRecord secondary{};
    secondary.matched.normalisedRequest = 1;
    EXPECT_EQ(CAWBVelmor::SetStatsSlaveCameraAWBSetting(&secondary, 1, &primary), 1);
    sAWBMatchedWB const& m = secondary.matched;
    EXPECT_EQ(m.flag, 1);
    EXPECT_EQ(m.cct, one.cct);
    EXPECT_EQ(m.matched[0], one.matched[0]);
    EXPECT_EQ(m.matched[1], one.matched[1]);
    EXPECT_EQ(m.matched[2], one.matched[1]);
    EXPECT_EQ(m.matched[3], one.matched[2]);
    uint32_t const hi = std::max({one.final[0], one.final[1], one.final[2]});
    uint32_t const lo = std::min({one.final[0], one.final[1], one.final[2]});
    EXPECT_EQ(m.spread, (hi << 12) / lo);
    EXPECT_EQ(m.apply[0], (m.final[0] << 12) / m.spread);
    // Channel 4's entry is not valid: its frame's flag goes.
    sAWBFrameRecord other{};
    other.matched.flag = 1;
    EXPECT_EQ(CAWBVelmor::SetStatsSlaveCameraAWBSetting(&other, 4, &primary), 0);
    EXPECT_EQ(other.matched.flag, 0);
    EXPECT_EQ(CAWBVelmor::SetStatsSlaveCameraAWBSetting(&other, 6, &primary), 0);
    EXPECT_EQ(CAWBVelmor::SetStatsSlaveCameraAWBSetting(&other, 1, nullptr), 0);
    EXPECT_EQ(CAWBVelmor::SetStatsSlaveCameraAWBSetting(nullptr, 1, &primary), 0);
    // Outside a session: nothing is matched until channel 0 streams in sync
    // with the others; then the channels with state and without a session
    // (4) are matched, not 1 (a session of its own).
    uint8_t const none[8] = {255, 1, 255, 255, 255, 255, 0, 0};
    ASSERT_EQ(w.awb->CmdPost3A(kAWBCmdMultiCamSessionSet, 0, true, none, sizeof none, -1), 0u);
    w.Set(0);
    for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(entry(k).valid, 0) << k;
    w.awb->ChannelsInSyncSet(0x1);
    w.Set(0);
    for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(entry(k).valid, k == 4) << k;
    // A frame of the secondary channel with the matched gains hands them to
    // its engine.
    w.Set(1, [&](sAWBFrameRecord& r) { r.matched = m; });
    CAWBAFEWendo const& g1 = w.awb->Channel(1)->Engine();
    EXPECT_EQ(g1.mManualWBGain[0], m.matched[0]);
    EXPECT_EQ(g1.mManualWBGain[1], m.matched[1]);
    EXPECT_EQ(g1.mManualWBGain[2], m.matched[3]);
    // A main-flash frame's record is matched as well.
    w.Set(0, [](sAWBFrameRecord& r) { r.flashPhase = 6; });
    ASSERT_EQ(w.awb->State(0), CAWBChannel::kMainFlash);
    for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(entry(k).valid, k == 4) << k;
    EXPECT_TRUE(w.AllHome());
  });
}

TEST(CameraAWBFilter, TablesConfigurationsAndCalibrationThroughTheCommands) {
  OnKernel([] {
    World w(4, 0);  // use case 4: channels 0, 1 and 4
    w.awb->ChannelStart(1);
    w.awb->ChannelStart(4);
    CAWBAFEWendo& g = w.awb->Channel(0)->Engine();
    auto list = [&](uint32_t id, uint32_t count, std::vector<uint8_t> const& host, uint32_t bytes) {
      sAWBHostEntries h{count, bytes, host.empty() ? nullptr : host.data()};
      return w.awb->CmdPost3A(id, 0, true, &h, sizeof h, -1);
    };
    std::vector<uint8_t> weights(6 * 1026, 0), points(31 * 4, 0), rows(9 * 6, 0), skin(848, 7), tint(7 * 8, 0);
    for (unsigned k = 0; k < 9; ++k) {
      uint16_t const row[3] = {static_cast<uint16_t>(100 * k), 16, static_cast<uint16_t>(2500 + 500 * k)};
      std::memcpy(rows.data() + 6 * k, row, 6);
    }
    uint32_t const nodes = g.mNumLuxNodes, proj = g.mNumProjPoints, lut = g.mNumXToCCT;
    struct {
      char const* what;
      uint32_t id, count;
      std::vector<uint8_t> const* host;
      uint32_t bytes;
    } const refused[] = {
        {"lux nodes 0", kAWBCmdHistogramWeightSet, 0, &weights, 6 * 1026},
        {"lux nodes 2", kAWBCmdHistogramWeightSet, 2, &weights, 6 * 1026},
        {"lux nodes 7", kAWBCmdHistogramWeightSet, 7, &weights, 6 * 1026},
        {"weights past the record", kAWBCmdHistogramWeightSet, 4, &weights, 3 * 1026 + 1025},
        {"projection points 31", kAWBCmdProjectionPointSet, 31, &points, 31 * 4},
        {"daylight points 31", kAWBCmdDaylightProjectionPointSet, 31, &points, 31 * 4},
        {"points past the record", kAWBCmdProjectionPointSet, 10, &points, 39},
        {"x-to-temperature rows 1", kAWBCmdHistogramXToCCTLutSet, 1, &rows, 54},
        {"x-to-temperature rows 9", kAWBCmdHistogramXToCCTLutSet, 9, &rows, 54},
        {"rows past the record", kAWBCmdHistogramXToCCTLutSet, 4, &rows, 23},
        {"tint rows 7", kAWBCmdPostTintParamSet, 7, &tint, 56},
        {"snow points 7", kAWBCmdSnowSceneProjectionPointSet, 7, &points, 31 * 4},
        {"skin table of 847 bytes", kAWBCmdSkinToWhiteLutSet, 1, &skin, 847},
        {"flash configuration of 441 bytes", kAWBCmdFlashProjectionConfigSet, 441, &skin, 441},
        {"no entries at all", kAWBCmdProjectionPointSet, 3, nullptr, 12},
    };
    std::vector<uint8_t> const none;
    for (auto const& r : refused)
      EXPECT_EQ(list(r.id, r.count, r.host ? *r.host : none, r.bytes), kAMFRefused) << r.what;
    EXPECT_EQ(g.mNumLuxNodes, nodes);
    EXPECT_EQ(g.mNumProjPoints, proj);
    EXPECT_EQ(g.mNumXToCCT, lut);
    EXPECT_EQ(std::memcmp(g.SkinToWhiteLut(), kAWBSkinToWhiteDefault, 848), 0) << "the built-in table kept";
    // Accepted: the counts at their limits.
    EXPECT_EQ(list(kAWBCmdHistogramWeightSet, 3, weights, 3 * 1026), 0u);
    EXPECT_EQ(g.mNumLuxNodes, 3);
    EXPECT_EQ(list(kAWBCmdProjectionPointSet, 30, points, 30 * 4), 0u);
    EXPECT_EQ(list(kAWBCmdHistogramXToCCTLutSet, 8, rows, 48), 0u);
    EXPECT_EQ(g.mNumXToCCT, 8u);
    EXPECT_EQ(g.mXToCCTLut[7].cct, 6000);
    EXPECT_EQ(w.awb->SensorConfig(0)->xToCCTCount, 8u);
    EXPECT_EQ(list(kAWBCmdSkinToWhiteLutSet, 1, skin, 848), 0u);
    EXPECT_EQ(g.SkinToWhiteLut()[847], 7);
    EXPECT_EQ(list(kAWBCmdFlashProjectionConfigSet, 442, skin, 442), 0u);
    EXPECT_EQ(g.FlashProjectionConfig().blendCCM, 1);
    // Fixed records and readings.
    auto set = [&](uint32_t id, std::vector<uint16_t> v, unsigned long ch = 0) {
      return w.awb->CmdPost3A(id, ch, true, v.data(), 2 * v.size(), -1);
    };
    EXPECT_EQ(set(kAWBCmdManualColorCalGainSet, {20000, 0, 15000, 0}), 0u);
    EXPECT_EQ(g.mManualColorCalGain[0], 16384);
    EXPECT_EQ(g.mManualColorCalGain[1], 15000);
    // A u32 gain past 16 bits is outside the window too, whatever its low
    // half (15000 + 65536 and 17000 + 65536).
    EXPECT_EQ(set(kAWBCmdManualColorCalGainSet, {15000, 1, 17000, 1}), 0u);
    EXPECT_EQ(g.mManualColorCalGain[0], 16384);
    EXPECT_EQ(g.mManualColorCalGain[1], 16384);
    EXPECT_EQ(set(kAWBCmdManualColorCalGainSet, {13926, 0, 18842, 0}), 0u) << "the window's ends kept";
    EXPECT_EQ(g.mManualColorCalGain[0], 13926);
    EXPECT_EQ(g.mManualColorCalGain[1], 18842);
    EXPECT_EQ(set(kAWBCmdCCMDesatThresholdSet, {10, 20, 30}), 0u);
    EXPECT_EQ(g.mCCMDesatThreshold[2], 30);
    EXPECT_EQ(set(kAWBCmdSensorClockFreqSet, {0x5678, 0x1234}), 0u);
    EXPECT_EQ(g.mSensorClockFreq, 0x12345678u);
    uint32_t gains[3] = {};
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdPreCCMGainGet, 0, true, gains, 12, -1, gains, 12), 0u);
    EXPECT_EQ(gains[1], 4096u);
    uint8_t matrix[80];
    std::memset(matrix, 0xAB, sizeof matrix);
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdCalibrationMatrixGet, 0, true, matrix, 80, -1, matrix, 80), 0u);
    uint32_t cct[2];
    int32_t m1[9], m2[9];
    g.GetCalibrationMatrix(&cct[0], &cct[1], m1, m2);
    EXPECT_EQ(std::memcmp(matrix, cct, 8), 0);
    EXPECT_EQ(std::memcmp(matrix + 44, m2, 36), 0);
    uint32_t curve[17] = {8, 0, 10, 20, 30, 40, 50, 60, 70, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdLowLightWPBlendingSet, 0, true, curve, sizeof curve, -1), 0u);
    curve[0] = 9;
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdCCMStrengthTuningTableSet, 0, true, curve, sizeof curve, -1), kAMFRefused);
    curve[0] = 1;
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdLowLightWPBlendingSet, 0, true, curve, sizeof curve, -1), kAMFRefused);
    // Flicker result: status 9 means none.
    int32_t flicker[7] = {9, 65536, 0, 0, 1, 2, 3};
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdFlickerDetectionResultSet, 0, true, flicker, sizeof flicker, -1), 0u);
    EXPECT_EQ(g.mFlickerStatus, 0u);
    flicker[0] = 2;
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdFlickerDetectionResultSet, 0, true, flicker, sizeof flicker, -1), 0u);
    EXPECT_EQ(g.mFlickerStatus, 2u);
    // Sessions: channel k takes byte k.
    uint8_t const sessions[8] = {3, 4, 5, 6, 7, 8, 255, 255};
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdMultiCamSessionSet, 1, true, sessions, 8, -1), 0u);
    EXPECT_EQ(w.awb->Session(0), 3);
    EXPECT_EQ(w.awb->Session(1), 4);
    EXPECT_EQ(w.awb->Session(4), 7);
    // File versions of channel 1 reach every active channel's engine.
    uint32_t const versions[2] = {11, 12};
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdSetFileVersionUpdate, 1, true, versions, 8, -1), 0u);
    for (unsigned long c : {0ul, 1ul, 4ul}) EXPECT_EQ(w.awb->Channel(c)->Engine().mFileVersionB[1], 12u) << c;
    // Channel 4's files have no slot of their own (four of them): refused.
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdSetFileVersionUpdate, 4, true, versions, 8, -1), kAMFRefused);
    EXPECT_EQ(set(kAWBCmdSensorCalIdealChannelSet, {16000, 16100, 16200, 16300}, 4), 0u);
    EXPECT_EQ(w.awb->SensorConfig(4)->calIdeal[3], 16300);
    EXPECT_EQ(set(kAWBCmdMultiSensorColorCalAbsSet, {1, 2, 3, 4}, 1), 0u);
    EXPECT_EQ(w.awb->SensorConfig(1)->calAbs[0], 1);
    // Fields cut short: refused.
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdCCM2DCoefficientSet, 0, true, matrix, 80, -1), kAMFRefused);
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdHistogramWeightSet, 0, true, matrix, 15, -1), kAMFRefused);
    // Parked until the trigger, at most 16 of them: the 17th is refused.
    for (unsigned k = 0; k < CAMFBase::kQueueDepth; ++k)
      EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdManualCCTSet, 0, false, versions, 8, -1), 0u) << k;
    EXPECT_EQ(w.awb->Parked(), CAMFBase::kQueueDepth);
    EXPECT_EQ(w.awb->CmdPost3A(kAWBCmdManualCCTSet, 0, false, versions, 8, -1), kAMFRefused);
    w.Set(0);
    EXPECT_TRUE(w.AllHome());
  });
}

// The face input: the channel's newest face record in a 4096 x 3072
// output window, less crops 0 and 1; faces of 50,000 square pixels or less
// are not taken, the largest taken one is the primary; malformed region
// values give bounded faces; a record of another channel, or none, keeps
// the engine's last faces.
TEST(CameraAWBFilter, FacesFromTheRegionServiceReachTheEngine) {
  OnKernel([] {
    World w;
    CROIService roi{"ROI", nullptr};
    CProcWindowService windows{4, 4};
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    crops[0] = {100, 40, 4096, 3072}, crops[1] = {20, 10, 4096, 3072};
    sizes[10] = {4096, 3072};
    windows.ProcWindowSet(0, 0, crops, sizes, false, 3, 1u << 10, 0, 0, false, false, false, false);
    uint64_t ts = 100;
    auto record = [&](std::initializer_list<std::array<float, 4>> boxes, uint32_t channel = 0) {
      _sROIInfoNode n{};
      n.timeStamp = ts++, n.channelCheck = channel, n.count = static_cast<uint32_t>(boxes.size());
      uint32_t i = 0;
      for (auto const& b : boxes) {
        for (int k = 0; k < 4; ++k) n.regions[i].rect[k] = b[k];
        n.regions[i].label = 7 + i, n.regions[i].score = 88.9f;
        ++i;
      }
      return n;
    };
    CAWBAFEWendo& e = w.awb->Channel(0)->Engine();
    // A small face (0.05 x 0.05: 204 x 153 px, under the limit) and two
    // that count, the second the larger.
    _sROIInfoNode const three = record({{0.5f, 0.5f, 0.05f, 0.05f}, {0.25f, 0.5f, 0.1f, 0.2f}, {0.5f, 0.25f, 0.2f, 0.2f}});
    ASSERT_EQ(roi.AddROI(1, &three), 0);
    w.Set(0);
    sCIspFDProcDescr const& d = e.FaceDescriptor();
    EXPECT_EQ(d.words[1], 3u);
    EXPECT_EQ(d.words[sCIspFDProcDescr::kCount], 2u);
    EXPECT_EQ(d.words[8], 1u) << "the larger accepted face";
    EXPECT_EQ(d.words[sCIspFDProcDescr::kWidth], 4096u);
    EXPECT_EQ(d.words[2], static_cast<uint32_t>(three.timeStamp));
    struct Case {
      char const* what;
      _sROIInfoNode node;
      bool taken;
      uint32_t accepted;
    } const cases[] = {
        {"not numbers", record({{NAN, NAN, NAN, NAN}}), true, 0},
        {"infinite and negative", record({{-INFINITY, 2.0f, INFINITY, -1.0f}}), true, 0},
        {"far past the window", record({{1e20f, 1e20f, 1e20f, 1e20f}}), true, 0},
        {"left of the crops", record({{0.0f, 0.0f, 0.2f, 0.2f}}), true, 1},
        {"sixteen regions", record({{0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f},
                                    {0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f},
                                    {0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f},
                                    {0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f},
                                    {0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, 0.1f},
                                    {0.1f, 0.1f, 0.1f, 0.1f}}),
         true, 10},
        {"a record of another channel", record({{0.5f, 0.5f, 0.2f, 0.2f}}, 1), false, 0},
    };
    for (Case const& c : cases) {
      ASSERT_EQ(roi.AddROI(1, &c.node), 0) << c.what;
      uint32_t const before = e.FaceDescriptor().words[2];
      w.Set(0);
      if (!c.taken) {
        EXPECT_EQ(e.FaceDescriptor().words[2], before) << c.what;
        continue;
      }
      EXPECT_EQ(e.FaceDescriptor().words[2], static_cast<uint32_t>(c.node.timeStamp)) << c.what;
      EXPECT_EQ(e.FaceDescriptor().words[sCIspFDProcDescr::kCount], c.accepted) << c.what;
    }
    EXPECT_TRUE(w.AllHome());
  });
}

}  // namespace
