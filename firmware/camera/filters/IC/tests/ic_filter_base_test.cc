#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/ic_capture_modes.h"
#include "camera/ic_capture_port.h"
#include "camera/ic_filter_base.h"
#include "camera/system_utilities.h"
#include "capture.h"
#include "ic_test_support.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using camera::ic_testing::RunBody;

// What the processor saw of one command.
struct Seen {
  uint32_t id;
  uint64_t channel;
  uint8_t flag;
  std::vector<uint8_t> params;
};

// A capture filter whose processor records each command and answers the
// ones with results: a property read gives property + 1, the metadata
// size 16960 through the caller's pointer.
class Capture : public CICFilterBase {
 public:
  Capture(unsigned long first, unsigned long channels) : CICFilterBase("IC", nullptr, 20, first, channels, 7) {}
  std::vector<Seen> seen;
  bool repliedToAsync = true;

 protected:
  unsigned long ICCmdProcess(CICCmdView& cmd) override {
    Seen s{cmd.Id(), cmd.Channel(), cmd.Flag(), {}};
    s.params.resize(cmd.ParamLength());
    if (!s.params.empty()) cmd.Get(0, s.params.data(), s.params.size());
    seen.push_back(s);
    if (cmd.Id() == eCICCmdPropertyRead) {
      uint32_t property = 0;
      if (cmd.Get(0, &property)) cmd.Reply(4, property + 1);
    } else if (cmd.Id() == eCICCmdMetaDataSizeGet) {
      uint32_t* where = nullptr;
      if (cmd.Get(0, &where) && where) *where = 16960;
    } else if (cmd.Id() == eCICCmdPostStreamingStart) {
      repliedToAsync = cmd.Reply(0, uint32_t{1});
    } else if (cmd.Id() == eCICCmdCaptureNow) {
      CmdDeferringRequest();  // held until the filter's signal
    }
    return 0;
  }
  unsigned long SignalProcessor(long) override {
    CmdAcknowledge();
    return 0;
  }
};

long gSignal;
Capture* Spawn(unsigned long first, unsigned long channels) {
  gSignal = CSemaphorePool::instance->ObjectAcquire();
  CSignalPool::instance->Acquire();
  auto* c = new Capture(first, channels);
  EXPECT_EQ(c->Spawn(2048, 1, &gSignal, false), 0u);
  return c;
}


template <class T>
T At(std::vector<uint8_t> const& v, size_t offset) {
  T t{};
  if (offset + sizeof t <= v.size()) std::memcpy(&t, v.data() + offset, sizeof t);
  return t;
}

TEST(CameraICFilterBase, RecordHeaderCarriesLengthSequenceAndClass) {
  sCIOObjectCmd rec;
  uint8_t params[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(CICCmdBuild(&rec, 0x12345, eCICCmdFocusPositionSet, 3, 0, params, sizeof params), 0u);
  EXPECT_EQ(rec.msg.Length(), 28u);  // 20 + the 8 bytes after byte 20
  EXPECT_EQ(rec.msg.Sequence(), 0x2345u);
  EXPECT_EQ(rec.msg.Class(), 4u);
  EXPECT_EQ(rec.msg.cmd.code, 10u);
  EXPECT_EQ(rec.Arg(CICCmdLayout::kChannelAt), 3u);
  EXPECT_EQ(rec.msg.cmd.args[CICCmdLayout::kFlagAt], 0);
  EXPECT_EQ(std::memcmp(rec.msg.cmd.args + CICCmdLayout::kParamsAt, params, 8), 0);

  // Parameters that do not fit leave no command in the record.
  std::vector<uint8_t> big(CICCmdLayout::kParamCapacity + 1);
  EXPECT_EQ(CICCmdBuild(&rec, 1, eCICCmdReset, 0, 1, big.data(), big.size()), 0xFFFFFFFFu);
  EXPECT_EQ(rec.msg.header, 0u);
  EXPECT_EQ(CICCmdBuild(&rec, 1, eCICCmdReset, 0, 1, nullptr, 4), 0xFFFFFFFFu);
  EXPECT_EQ(CICCmdBuild(&rec, 1, eCICCmdReset, 0, 1, big.data(), CICCmdLayout::kParamCapacity), 0u);
  EXPECT_EQ(rec.msg.Length(), 160u);
}

// The processor's view of records that are short or lie about their
// length: every read past what the record holds is refused, and no reply
// goes into a record whose sender does not wait.
TEST(CameraICFilterBase, ViewRefusesWhatTheRecordDoesNotHold) {
  uint8_t args[yombleMsg::kCmdArgs];
  uint32_t word = 0xAABBCCDD;
  auto fill = [&] {
    std::memset(args, 0, sizeof args);
    uint64_t ch = 5;
    std::memcpy(args + 4, &ch, 8);
    args[12] = 1;
    std::memcpy(args + 16, &word, 4);
  };
  struct Case {
    unsigned long length, capacity, offset, n;
    bool valid, get, reply;
  } const cases[] = {
      {0, 156, 0, 4, false, false, false},    // no channel word
      {15, 156, 0, 1, false, false, false},   // one byte short of the flag's padding
      {16, 156, 0, 4, true, false, true},     // no parameters: nothing to read, room to reply
      {20, 156, 0, 4, true, true, true},
      {20, 156, 1, 4, true, false, true},     // past the parameter's end
      {20, 0, 0, 4, true, true, false},       // nobody waits for a reply
      {20, 156, 137, 4, true, false, false},  // a reply past the record
      {20, 156, ~0ul, 4, true, false, false}, // an offset that would wrap
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.length * 1000 + c.offset);
    fill();
    CICCmdView v(eCICCmdPropertyRead, c.length, c.capacity, args);
    EXPECT_EQ(v.Valid(), c.valid);
    EXPECT_EQ(v.Channel(), c.valid ? 5u : 0u);
    EXPECT_EQ(v.Flag(), c.valid ? 1u : 0u);
    uint32_t got = 7;
    EXPECT_EQ(v.Get(c.offset, &got, c.n), c.get);
    EXPECT_EQ(got, c.get ? word : 7u);
    uint8_t before[sizeof args];
    std::memcpy(before, args, sizeof args);
    EXPECT_EQ(v.Reply(c.offset, &word, c.n), c.reply);
    if (!c.reply) {
      EXPECT_EQ(std::memcmp(before, args, sizeof args), 0);
    }
  }
  CICCmdView none(1, 20, 156, nullptr);
  uint32_t got = 7;
  EXPECT_FALSE(none.Valid());
  EXPECT_FALSE(none.Get(0, &got));
  EXPECT_FALSE(none.Reply(0, got));
}

TEST(CameraICFilterBase, ShapeAndGlobalChannels) {
  RunBody([] {
    Capture* c = Spawn(2, 2);
    EXPECT_EQ(c->InputCount(), 2u * 12u);
    EXPECT_EQ(c->OutputCount(), 2u * 14u);
    EXPECT_EQ(c->PoolCount(), 2u * 8u);  // one more than the seven asked for, per channel
    unsigned long local = 9;
    EXPECT_TRUE(c->LocalChannel(3, &local));
    EXPECT_EQ(local, 1u);
    EXPECT_FALSE(c->LocalChannel(1, &local));
    EXPECT_FALSE(c->LocalChannel(4, &local));
    CPipe* pipe = new CPipe("p", nullptr, 4);
    // Global channel 3 is the filter's second channel.
    EXPECT_EQ(c->BindInput(3, 0, 5, pipe), 0u);
    EXPECT_EQ(c->InputPipe(12 + 5), pipe);
    EXPECT_EQ(c->BindInput(0, 0, 5, pipe), CICFilterBase::kRefused);
    EXPECT_EQ(c->BindOutput(4, 0, 0, pipe), CICFilterBase::kRefused);
    EXPECT_EQ(c->BindBufferPool(5, 0, 0, nullptr), CICFilterBase::kRefused);
    EXPECT_EQ(c->BindInput(3, 0, 5, nullptr), 0u);
    // Start starts both channels in order, Stop stops them first.
    EXPECT_EQ(c->Start(), 0u);
    EXPECT_TRUE(c->ChannelIsStarted(0));
    EXPECT_TRUE(c->ChannelIsStarted(1));
    EXPECT_EQ(c->ChannelStop(6, -1), CICFilterBase::kRefused);
    EXPECT_EQ(c->Stop(), 0u);
    EXPECT_FALSE(c->ChannelIsStarted(0));
    EXPECT_FALSE(c->ChannelIsStarted(1));
    EXPECT_TRUE(c->IsStopped());
    delete c;
    delete pipe;
    CSignalPool::instance->Return();
  });
}

// Each wrapper's record as the filter's processor receives it, and what
// comes back to the caller.
TEST(CameraICFilterBase, WrappersRoundTripThroughTheProcessor) {
  RunBody([] {
    Capture* c = Spawn(2, 2);
    EXPECT_EQ(c->Start(), 0u);
    EXPECT_EQ(c->Reset(3, false), 0u);
    sBTRect crop{8, 4, 640, 480};
    EXPECT_EQ(c->CaptureConfig(2, 1280, 960, &crop, 320, 240, true), 0u);
    EXPECT_EQ(c->CaptureConfig(2, 1280, 960, nullptr, 320, 240, false), 0u);
    EXPECT_EQ(c->CaptureStart(2), 0u);
    EXPECT_EQ(c->StreamingModeSet(3, 4, false), 0u);
    EXPECT_EQ(c->PropertyWrite(2, 0x0502, 13), 0u);
    uint32_t value = 0;
    EXPECT_EQ(c->PropertyRead(2, 0x0500, &value), 0u);
    EXPECT_EQ(value, 0x0501u);
    uint32_t size = 0;
    EXPECT_EQ(c->MetaDataSizeGet(3, &size), 0u);
    EXPECT_EQ(size, 16960u);
    EXPECT_EQ(c->StreamingStart(2), 0u);
    EXPECT_EQ(c->CaptureStop(2, 50), 0u);

    ASSERT_EQ(c->seen.size(), 10u);
    auto const& s = c->seen;
    EXPECT_EQ(s[0].id, 1u);
    EXPECT_EQ(s[0].channel, 3u);
    EXPECT_EQ(s[0].flag, 0);
    EXPECT_TRUE(s[0].params.empty());  // length 20
    EXPECT_EQ(s[1].id, 6u);
    EXPECT_EQ(s[1].flag, 1);
    ASSERT_EQ(s[1].params.size(), 24u);  // length 44
    EXPECT_EQ(At<uint16_t>(s[1].params, 0), 1280);
    EXPECT_EQ(At<uint16_t>(s[1].params, 2), 960);
    EXPECT_EQ(At<uint32_t>(s[1].params, 4), 8u);
    EXPECT_EQ(At<uint32_t>(s[1].params, 16), 480u);
    EXPECT_EQ(At<uint16_t>(s[1].params, 20), 320);
    EXPECT_EQ(At<uint16_t>(s[1].params, 22), 240);
    EXPECT_EQ(At<uint32_t>(s[2].params, 8), 0u);  // no crop given
    EXPECT_EQ(s[2].flag, 0);
    EXPECT_EQ(s[3].id, 7u);
    EXPECT_EQ(s[4].id, 16u);
    EXPECT_EQ(s[4].channel, 3u);
    EXPECT_EQ(At<int32_t>(s[4].params, 0), 4);
    EXPECT_EQ(s[5].id, 89u);
    EXPECT_EQ(At<uint32_t>(s[5].params, 0), 0x0502u);
    EXPECT_EQ(At<uint32_t>(s[5].params, 4), 13u);
    EXPECT_EQ(s[6].id, 90u);
    EXPECT_EQ(s[7].id, 87u);
    EXPECT_EQ(s[8].id, 8u);
    EXPECT_EQ(s[9].id, 9u);
    EXPECT_EQ(c->Stop(), 0u);
    delete c;
    CSignalPool::instance->Return();
  });
}

TEST(CameraICFilterBase, FramePropertiesAreBoundedAndZeroFilledWithoutWhiteBalance) {
  RunBody([] {
    Capture* c = Spawn(0, 1);
    EXPECT_EQ(c->Start(), 0u);
    uint8_t props[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    sAWBReflowParam awb[12];
    for (int i = 0; i < 12; ++i) awb[i].gain[0] = awb[i].gain[1] = static_cast<uint8_t>(0x80 + i);
    EXPECT_EQ(c->UBCaptureFramePropertySet(0, props, awb, 12), 0u);
    EXPECT_EQ(c->UBCaptureFramePropertySet(0, props, nullptr, 3), 0u);
    // Refused before anything is posted.
    EXPECT_EQ(c->UBCaptureFramePropertySet(0, props, awb, 13), CICFilterBase::kRefused);
    EXPECT_EQ(c->UBCaptureFramePropertySet(0, nullptr, awb, 2), CICFilterBase::kRefused);
    ASSERT_EQ(c->seen.size(), 2u);
    auto const& full = c->seen[0].params;
    ASSERT_EQ(full.size(), 40u);  // length 60
    EXPECT_EQ(full[11], 12);
    EXPECT_EQ(full[12], 0x80);
    EXPECT_EQ(full[35], 0x8B);
    EXPECT_EQ(full[36], 12);
    auto const& part = c->seen[1].params;
    EXPECT_EQ(part[2], 3);
    EXPECT_EQ(part[3], 0);
    for (int i = 12; i < 36; ++i) EXPECT_EQ(part[i], 0) << i;
    EXPECT_EQ(part[36], 3);
    EXPECT_EQ(c->Stop(), 0u);
    delete c;
    CSignalPool::instance->Return();
  });
}

// The no-wait start returns at once; while its record is still queued (the
// filter holds a deferred command) a second one is refused as busy instead
// of overwriting it.
Capture* gCapture;
bool gHeldDone;
TEST(CameraICFilterBase, PostStreamingStartDoesNotReuseAQueuedRecord) {
  RunBody([] {
    gCapture = Spawn(0, 1);
    gHeldDone = false;
    EXPECT_EQ(gCapture->Start(), 0u);
    CTaskPool::instance->Spawn("Sender", 50, 1024, [] {
      gCapture->Post(eCICCmdCaptureNow, 0, 1, nullptr, 0);
      gHeldDone = true;
      CTaskPool::instance->Terminate(0);
    }, nullptr, false);
    EXPECT_TRUE(gCapture->IsDeferring());
    EXPECT_EQ(gCapture->PostStreamingStart(0), 0u);
    EXPECT_EQ(gCapture->PostStreamingStart(0), CICFilterBase::kBusy);
    EXPECT_EQ(gCapture->seen.size(), 1u);
    KS_signal(gSignal);  // the held command ends; the queued start is served
    EXPECT_TRUE(gHeldDone);
    ASSERT_EQ(gCapture->seen.size(), 2u);
    EXPECT_EQ(gCapture->seen[1].id, 195u);
    EXPECT_FALSE(gCapture->repliedToAsync);  // nobody waits for that one's reply
    EXPECT_EQ(gCapture->PostStreamingStart(0), 0u);
    EXPECT_EQ(gCapture->seen.size(), 3u);
    EXPECT_EQ(gCapture->Stop(), 0u);
    delete gCapture;
    CSignalPool::instance->Return();
  });
}

TEST(CameraICFilterBase, FailedPostsCopyNothingBack) {
  RunBody([] {
    // A filter without its task takes no command: every post fails.
    Capture c(0, 1);
    uint32_t value = 77, size = 5;
    EXPECT_NE(c.PropertyRead(0, 0x500, &value), 0u);
    EXPECT_EQ(value, 77u);
    EXPECT_NE(c.MetaDataSizeGet(0, &size), 0u);
    EXPECT_EQ(size, 5u);
    // The stop that times out says so at the error level.
    yomble::testing::CaptureLogger();
    c.DbgLevelSet(10);
    EXPECT_NE(c.CaptureStop(0, 3), 0u);
    EXPECT_NE(yomble::testing::Captured().find("IC [ch 0]: Stop timed out!"), std::string::npos)
        << yomble::testing::Captured();
    EXPECT_NE(c.PostStreamingStart(0), 0u);
    EXPECT_NE(c.PostStreamingStart(0), CICFilterBase::kBusy);  // a failed post leaves the record free
    EXPECT_TRUE(c.seen.empty());
  });
}

// The capture port's commands that answer through the caller's words
// leave them as they were when the post fails.
TEST(CameraICFilterBase, FailedPortPostsLeaveTheCallersWords) {
  RunBody([] {
    Capture c(0, 1);  // no task: every post fails
    CICCapturePort port;
    port.CaptureSet(0, &c);
    uint32_t count = 77;
    uint8_t list[64] = {};
    EXPECT_NE(port.SensorDefectTableGet(0, 1, &count, list, sizeof list), 0);
    EXPECT_EQ(count, 77u);
    for (char const* operation : {"StrobeNTCStatusGet", "LEDTorchCurrentsGet", "StatusLEDBrightnessManGet",
                                  "NVStorageInfoGet"}) {
      uint32_t out[12];
      for (uint32_t& w : out) w = 0xABCD;
      EXPECT_NE(port.Call(0, operation, nullptr, 0, out, 12, nullptr, 0), 0) << operation;
      for (uint32_t w : out) EXPECT_EQ(w, 0xABCDu) << operation;
    }
    EXPECT_TRUE(c.seen.empty());
  });
}

TEST(CameraICFilterBase, StreamingModeGivesItsArmingEvent) {
  struct Case {
    uint32_t mode;
    bool meta;
    uint32_t control;
    bool force;
    uint32_t event;
  } const cases[] = {
      {0, true, 1, false, 9},   {1, true, 1, false, 10}, {2, true, 1, false, 11}, {3, true, 1, false, 11},
      {4, true, 1, false, 12},  {5, true, 1, false, 11}, {6, true, 1, false, 11}, {7, true, 1, false, 13},
      {8, true, 1, false, 11},  {99, true, 0, false, 11}, {1, false, 1, false, 8}, {4, false, 0, true, 8},
      {1, true, 0x10, false, 9}, {7, true, 0x80, false, 9}, {1, false, 0x20, false, 9}, {4, true, 0x0F, false, 12},
      {1, true, 1, true, 9},
  };
  for (auto const& c : cases)
    EXPECT_EQ(CICArmEvent(c.mode, c.meta, c.control, c.force), c.event)
        << c.mode << " " << c.meta << " " << c.control << " " << c.force;
}

TEST(CameraICFilterBase, FrontEndFormatsMapToDMAFormats) {
  uint32_t const expected[17] = {0, 1, 2, 3, 9, ~0u, ~0u, 18, ~0u, ~0u, ~0u, 16, ~0u, ~0u, 10, 4, ~0u};
  for (uint32_t f = 0; f < 17; ++f) EXPECT_EQ(CICDMAPixelFormat(f), expected[f]) << f;
  EXPECT_EQ(CICDMAPixelFormat(0xFFFFFFFF), ~0u);
}

TEST(CameraICFilterBase, OutputDescriptorPacksAndResets) {
  sICOutputDescriptor d;
  d.firstPixel = 2;
  d.mode = 7;
  d.format = 11;
  d.bayerOrder = 3;
  d.packing = 0x1F;  // four bits kept
  d.compand = 2;
  d.flag = 1;
  d.compressed = true;
  uint64_t w = d.Pack();
  EXPECT_EQ(w, 0x0001012F030B0702ull);
  sICOutputDescriptor back = sICOutputDescriptor::Unpack(w);
  EXPECT_EQ(back.packing, 0xF);
  EXPECT_EQ(back.Pack(), w);
  sICOutputDescriptor r = sICOutputDescriptor::Reset(1);
  EXPECT_EQ(r.mode, 1);
  EXPECT_EQ(r.format, 3);
  EXPECT_EQ(r.packing, 1);
  EXPECT_EQ(r.compand, 0);
  EXPECT_EQ(r.flag, 1);
  EXPECT_FALSE(r.compressed);
  EXPECT_EQ(r.bayerOrder, 1);
  EXPECT_EQ(r.firstPixel, BayerFirstPixelConvert(1));
}

// Countdowns 0 and 1 land at the first visit, 2 at the second; a visit
// sees only what was queued when it began.
TEST(CameraICFilterBase, DelayedFocusLandsInItsFrame) {
  CICDelayedFocus list;
  std::vector<uint16_t> applied;
  auto apply = [](void* c, uint16_t focus) { static_cast<std::vector<uint16_t>*>(c)->push_back(focus); };
  EXPECT_TRUE(list.Queue(0, 10));
  EXPECT_TRUE(list.Queue(2, 30));
  EXPECT_TRUE(list.Queue(1, 20));
  EXPECT_EQ(list.Visit(apply, &applied), 2u);
  EXPECT_EQ(applied, (std::vector<uint16_t>{10, 20}));
  EXPECT_TRUE(list.Queue(0, 40));  // queued after the first visit
  EXPECT_EQ(list.Visit(apply, &applied), 2u);
  EXPECT_EQ(applied, (std::vector<uint16_t>{10, 20, 30, 40}));
  EXPECT_EQ(list.Pending(), 0u);
  // A full list refuses more and loses nothing it holds.
  for (unsigned long i = 0; i < CICDelayedFocus::kEntries; ++i) EXPECT_TRUE(list.Queue(3, static_cast<uint16_t>(i)));
  EXPECT_FALSE(list.Queue(0, 99));
  EXPECT_EQ(list.Visit(nullptr, nullptr), 0u);
  EXPECT_EQ(list.Pending(), CICDelayedFocus::kEntries);
  applied.clear();
  list.Visit(apply, &applied);
  EXPECT_EQ(list.Visit(apply, &applied), CICDelayedFocus::kEntries);
  EXPECT_EQ(applied.size(), CICDelayedFocus::kEntries);
  EXPECT_EQ(applied.front(), 0);
  EXPECT_EQ(applied.back(), CICDelayedFocus::kEntries - 1);
}

}  // namespace
