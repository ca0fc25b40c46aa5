// The colour auto-exposure filter on the kernel: commands through its
// handler table (refusals with a status), frames through the frame road to
// one output each, a capture that applies every update two frames later,
// flicker evidence in the statistics, and senders held by converge and
// save or a lock released at a stop or reset.
#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ae_fixture.h"
#include "camera_devices/strobe_light.h"
#include "camera/ae_filter.h"
#include "camera/lens_service.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "kernel_harness.h"
#include "task_stack.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/rtxc_port.h"

namespace {

using yomble::testing::KernelHarness;

// The filter's printed lines while a test captures them.
std::string gFilterLog;
int FilterLogCapture(char const* format, va_list args) {
  char line[512];
  int const n = std::vsnprintf(line, sizeof line, format, args);
  gFilterLog += line;
  return n;
}

// The filter's error and warning lines, with their prefix.
int FilterErrorCapture(char const* prefix, char const*, unsigned long, char const* format, va_list args) {
  gFilterLog += prefix;
  return FilterLogCapture(format, args);
}

template <typename T>
T HostAt(uint8_t const* block, uint32_t offset) {
  T v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

// Capture's side of the output pin: a copy of every output.
class OutputSink : public CFilter {
 public:
  OutputSink() : CFilter("AESink", nullptr, 30, 1, 0, 0) {}
  std::vector<sAEFilterOutput> seen;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (count >= 1 && b[0] && b[0]->Payload(0) >= sizeof(sAEFilterOutput)) {
      // Straight into the list: the record is larger than this task's stack.
      seen.emplace_back();
      std::memcpy(&seen.back(), b[0]->Data(0), sizeof(sAEFilterOutput));
    }
    CIOObject::BufferProcessor(pin, count, b, 0, nullptr);
  }
};

// A task that posts one command to the filter on behalf of a controller
// and waits as the controller would (command 1 of this helper: converge
// and save; 2: suspend).
class Controller : public CFilter {
 public:
  Controller() : CFilter("AECtl", nullptr, 25, 0, 0, 0) {}
  CAEVelmor* ae = nullptr;
  unsigned long channel = 0;
  unsigned int result = 0x1234;
  bool done = false;
  void Ask(int32_t what) {
    done = false, result = 0x1234;
    CmdBuild(&record, 0, what, 0);
    ASSERT_EQ(Cmd(&record, 0), 0u);
  }

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long, unsigned long, void*) override {
    result = code == 1 ? ae->ConvergeAndSaveAEParams(channel, false, true) : ae->UpdateSuspend(channel, true);
    done = true;
    return 0;
  }

 private:
  sCIOObjectCmd record{};
};

struct Exposed {
  uint16_t counter = 0;
  uint32_t exposure = 300000;
  uint16_t analog = 256, digital = 256;
  uint64_t eit = 300000;
};

struct World {
  CFSM registry{"FSMMan", nullptr};
  CAEVelmor* ae = nullptr;
  OutputSink* sink = nullptr;
  Controller* ctl = nullptr;
  CPipe* in = nullptr;
  CPipe* out = nullptr;
  CBufferPoolStatic* outPool = nullptr;
  CBufferPoolStatic* statsPool = nullptr;
  CBufferPoolStatic* metaPool = nullptr;
  CBufferPoolStatic* hostPool = nullptr;
  aetest::Stats stats;
  // The scene: luma = lumaPerEIT x the exposed EIT; updates land two frames
  // after they were sent.
  double lumaPerEIT = 100.0 / 300000;
  Exposed exposed;
  std::deque<std::pair<uint32_t, Exposed>> queue;
  uint32_t frame = 0;
  static constexpr uint32_t kHostOffset = 64;

  explicit World(uint32_t useCase = 4, unsigned long ch = 0) {
    ae = new CAEVelmor("AE00", nullptr, 20, useCase);
    EXPECT_EQ(ae->Spawn(CAEVelmor::kStackSize, 0, nullptr, false), 0u);
    sink = new OutputSink;
    EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
    ctl = new Controller;
    ctl->ae = ae, ctl->channel = ch;
    EXPECT_EQ(ctl->Spawn(4096, 0, nullptr, false), 0u);
    in = new CPipe("Algo2AE0", nullptr, 8);
    out = new CPipe("AE2Cap0", nullptr, 8);
    EXPECT_EQ(ae->BindInput(ch, 0, 0, in), 0u);
    EXPECT_EQ(sink->BindInput(0, out), 0u);
    EXPECT_EQ(ae->BindOutput(ch, 0, 0, out), 0u);
    uint32_t const oSize[1] = {sAEFilterOutput::kSize}, align[1] = {64}, stride[1] = {0};
    outPool = new CBufferPoolStatic("AEOut", nullptr, 4, 1, oSize, align, stride);
    EXPECT_EQ(ae->BindBufferPool(ch, 0, 0, outPool), 0u);
    uint32_t const sSize[1] = {stats.Size() + 4096};
    statsPool = new CBufferPoolStatic("Stats", nullptr, 2, 1, sSize, align, stride);
    uint32_t const mSize[1] = {sizeof(sAEFrameRecord)};
    metaPool = new CBufferPoolStatic("Meta", nullptr, 2, 1, mSize, align, stride);
    uint32_t const hSize[1] = {kHostOffset + sCIspMetaDataSharedAE::kSize};
    hostPool = new CBufferPoolStatic("Host", nullptr, 2, 1, hSize, align, stride);
    EXPECT_EQ(sink->Start(), 0u);
    EXPECT_EQ(ctl->Start(), 0u);
    EXPECT_EQ(ae->Start(), 0u);
    EXPECT_EQ(ae->ChannelStart(ch), 0u);
  }
  ~World() {
    ae->Stop();
    delete ae;
    sink->Stop();
    delete sink;
    ctl->Stop();
    delete ctl;
    delete in;
    delete out;
    delete outPool, delete statsPool, delete metaPool, delete hostPool;
  }

  // A strobe lighting the tiles at `flashLevel` (0: no flash this frame).
  camdev::StrobeLight const* strobe = nullptr;
  double flashLevel = 0;
  // Flicker rows in the statistics: the header's row-sum height is the
  // configuration word (the window height, 768 lines; its multiples of 128
  // lines are the words of a row) and the first section 32 rows of k words
  // banded by a 100 Hz light. `rowWord` other than 0 replaces the word.
  bool bands = false;
  uint32_t exposureUs = 8333;
  uint16_t rowWord = 0;
  void FlickerBlock(uint8_t* bytes, uint32_t size) {
    auto* h = reinterpret_cast<_FE_3A_Stats_Wendo*>(bytes);
    h->rowSumsEnabled = 1;
    uint32_t const at = stats.Size();
    h->firstSectionOffset = at;
    uint32_t const word = 768, k = word >> 7;
    h->rowSumHeight = rowWord ? rowWord : word;
    ASSERT_LE(at + 32 * k * 4, size);
    for (uint32_t i = 0; i < 32; ++i) {
      double const line = (i + 0.5) * 768 / 32.0;
      uint32_t const v = static_cast<uint32_t>(1000 + 200 * std::sin(2 * M_PI * (line / 198.0 + 0.3 * frame)));
      for (uint32_t j = 0; j < k; ++j) std::memcpy(bytes + at + (i * k + j) * 4, &v, 4);
    }
  }

  // A luma thumbnail behind the tiles (24 x 32 pixels of four u16), the
  // scene moved by `thumbShift` columns a frame; `thumbOffset` and
  // `thumbSize` as the header says (0: where it is).
  double thumbShift = -1;
  uint32_t thumbOffset = 0, thumbSize = 24 * 32 * 8;
  void ThumbBlock(uint8_t* bytes, uint32_t size) {
    auto* h = reinterpret_cast<_FE_3A_Stats_Wendo*>(bytes);
    uint32_t const at = aetest::Stats::kTileOffset + 64 * 256;
    ASSERT_LE(at + 24 * 32 * 8, size);
    h->thumbnailOffset = thumbOffset ? thumbOffset : at;
    h->thumbnailSize = thumbSize;
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 32; ++c) {
        double const x = c - thumbShift * frame;
        auto const v = static_cast<uint16_t>(1000 + 300 * std::sin(2 * M_PI * x / 16) + 300 * std::cos(2 * M_PI * r / 12));
        std::memcpy(bytes + at + ((32 * r + c) * 4 + 3) * 2, &v, 2);
      }
  }

  // The frame's capture type (the extra data's byte 37; 0: no extra data)
  // and what the host's AE section holds as the frame comes (all 0 unless
  // `hostFill` writes it).
  uint8_t captureType = 0;
  std::function<void(uint8_t*)> hostFill;

  // One frame of capture: statistics, the frame record and (when given) the
  // host metadata, posted on the channel's input pin 0. `edit` changes the
  // frame record before it goes.
  template <typename Edit>
  void Frame(Edit edit, bool withHost = true, uint32_t hostOffset = kHostOffset) {
    while (!queue.empty() && queue.front().first <= frame) exposed = queue.front().second, queue.pop_front();
    stats.Flat(static_cast<uint32_t>(std::min(600.0, lumaPerEIT * static_cast<double>(exposed.eit))));
    if (strobe && flashLevel > 0) {
      // The strobe's light on each tile at the frame's gains, on top of the
      // ambient light.
      double const ambient = lumaPerEIT * static_cast<double>(exposed.eit);
      double const gain = exposed.analog / 256.0 * exposed.digital / 256.0;
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
          stats.Tile(16 * r + c,
                     static_cast<uint32_t>(std::min(1000.0, ambient + strobe->Luma(r, c, flashLevel, gain))));
    }
    CBuffer* s = statsPool->Get(0);
    CBuffer* m = metaPool->Get(0);
    CBuffer* h = withHost ? hostPool->Get(0) : nullptr;
    ASSERT_TRUE(s && m);
    std::memset(s->Data(0), 0, s->Size(0));
    std::memcpy(s->Data(0), stats.bytes.data(), stats.Size());
    if (bands) FlickerBlock(static_cast<uint8_t*>(s->Data(0)), s->Size(0));
    if (thumbShift >= 0) ThumbBlock(static_cast<uint8_t*>(s->Data(0)), s->Size(0));
    s->PayloadSet(s->Size(0));
    sAEFrameRecord r{};
    r.engine = aetest::FrameMeta(frame);
    r.engine.aeCounterInUse = 1;
    r.engine.appliedCounter = exposed.counter;
    r.engine.exposure = exposed.exposure;
    r.engine.analogGain = exposed.analog, r.engine.gainB = exposed.digital, r.engine.gainC = 256;
    r.engine.frameEIT = exposed.eit;
    r.strobeState = 1;  // no strobe, as capture reports it
    r.exposureUs = exposureUs;
    r.applied.exposure = exposed.exposure, r.applied.analogGain = exposed.analog;
    r.applied.digitalGain = exposed.digital, r.applied.manualGain = 256, r.applied.evMinusRatio = 256;
    edit(r);
    std::memcpy(m->Data(0), &r, sizeof r);
    m->PayloadSet(sizeof r);
    if (h) {
      std::memset(h->Data(0), 0, h->Size(0));
      std::memcpy(static_cast<uint8_t*>(h->Data(0)) + 28, &hostOffset, 4);
      if (hostFill) hostFill(static_cast<uint8_t*>(h->Data(0)) + hostOffset);
      h->PayloadSet(h->Size(0));
    }
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + (captureType ? 40 : 0));
    msg.ref.extra[37] = captureType;
    msg.ref.count = h ? 3 : 2;
    msg.ref.buffers[0] = s, msg.ref.buffers[1] = m, msg.ref.buffers[2] = h;
    size_t const before = sink->seen.size();
    ASSERT_EQ(in->Post(&msg, 0), 0u);
    s->Release(false, false), m->Release(false, false);
    if (h) {
      hostBlock.assign(static_cast<uint8_t*>(h->Data(0)) + kHostOffset,
                       static_cast<uint8_t*>(h->Data(0)) + kHostOffset + sCIspMetaDataSharedAE::kSize);
      h->Release(false, false);
    }
    if (sink->seen.size() > before) {
      sAEFilterOutput const& o = sink->seen.back();
      if (o.meta.base.flags)
        queue.push_back({frame + 2, Exposed{o.counter, o.meta.base.exposure, o.meta.base.analogGain,
                                            o.meta.base.digitalGain,
                                            uint64_t{o.meta.base.analogGain} * o.meta.base.exposure *
                                                    o.meta.base.digitalGain >>
                                                16}});
    }
    ++frame;
  }
  void Frame() {
    Frame([](sAEFrameRecord&) {});
  }
  std::vector<uint8_t> hostBlock;
  sAEFilterOutput const& Last() const { return sink->seen.back(); }
  bool AllHome() const {
    return outPool->BufferInPoolGet() == 4 && statsPool->BufferInPoolGet() == 2 && metaPool->BufferInPoolGet() == 2 &&
           hostPool->BufferInPoolGet() == 2;
  }
};

class CameraAEFilter : public ::testing::Test {
 protected:
  KernelHarness h;
};

TEST_F(CameraAEFilter, UseCasesGiveStateOnlyToTheirChannelsAndRefuseTheOthers) {
  h.Run([] {
    CFSM registry{"FSMMan", nullptr};
    struct Case {
      uint32_t useCase;
      unsigned long channels;
      std::vector<unsigned long> withState;
    };
    Case const cases[] = {{0, 1, {0}}, {1, 4, {3}}, {2, 3, {2}}, {3, 1, {0}}, {4, 2, {0, 1}}, {5, 6, {0, 1, 4, 5}},
                          {6, 1, {}}, {0xFFFFFFFF, 1, {}}};
    for (Case const& c : cases) {
      CAEVelmor f("AEUC", nullptr, 20, c.useCase);
      EXPECT_EQ(f.Channels(), c.channels) << c.useCase;
      for (unsigned long ch = 0; ch < 8; ++ch) {
        bool const has = std::find(c.withState.begin(), c.withState.end(), ch) != c.withState.end();
        EXPECT_EQ(f.ChannelInMF(ch), has) << c.useCase << " ch " << ch;
        EXPECT_EQ(f.Desc(ch) != nullptr, has) << c.useCase << " ch " << ch;
        // The infrared use case builds no engine here.
        EXPECT_EQ(f.Engine(ch) != nullptr, has && c.useCase != 1) << c.useCase << " ch " << ch;
        if (has) {
          EXPECT_EQ(f.State(ch), CAEVelmor::kStopped);
          EXPECT_EQ(f.Desc(ch)->flickerFreqUsed, 0x3C0000u);
          EXPECT_EQ(f.Desc(ch)->preflashFrames[1], 6u);
          EXPECT_EQ(f.Flicker(ch)->Mode(), kAntiFlicker60Hz);
          EXPECT_EQ(f.Flicker(ch)->Threshold(), 7);
        }
      }
    }
    CAEVelmor five("AE05", nullptr, 20, 5);
    EXPECT_FLOAT_EQ(five.Rec(1)->focalRatioBase, 1.7535f);
    EXPECT_FLOAT_EQ(five.Rec(4)->focalRatioBase, 2.611f);
    EXPECT_FLOAT_EQ(five.Rec(0)->focalRatioBase, 1.0f);
    EXPECT_STREQ(five.Flicker(4)->Name(), "AE05AntiFlicker04");
    EXPECT_STREQ(five.Engine(5)->Name(), "AE05Dev05");
  });
}

TEST_F(CameraAEFilter, ChannelsAtOrAboveTheCountAndWithoutStateAreRefusedNotClamped) {
  h.Run([] {
    World w(2, 2);  // the front filter: three channels, state on 2
    struct Case {
      unsigned long channel;
      unsigned int status;
    };
    Case const cases[] = {{0, kAMFRefused}, {1, kAMFRefused}, {2, 0},          {3, kAMFRefused},
                          {7, kAMFRefused}, {0x80000002, 0},  {0x7FFFFFFF, kAMFRefused}};
    for (Case const& c : cases) {
      EXPECT_EQ(w.ae->TargetBrightnessSet(c.channel, 150, true), c.status) << c.channel;
      uint32_t v = 0xABCD;
      EXPECT_EQ(w.ae->TargetBrightnessGet(c.channel, &v), c.status) << c.channel;
      EXPECT_EQ(v, c.status ? 0xABCDu : 150u) << "a refused getter leaves its output";
    }
  });
}

TEST_F(CameraAEFilter, MalformedCommandsGetAClearStatusAndChangeNothing) {
  h.Run([] {
    World w;
    uint8_t zeros[160] = {};
    sAEControlParam control{};
    struct Case {
      char const* what;
      uint32_t id;
      unsigned long length;  // of the fields
      void (*fill)(uint8_t*);
    };
    Case const cases[] = {
        {"id without a handler (AGC set)", kAECmdAGCSet, 4, nullptr},
        {"id 8", 8, 4, nullptr},
        {"id 62 (infrared only)", kAECmdHEDRIXStart, 13, nullptr},
        {"id 100", 100, 4, nullptr},
        {"id 0xFFFF", 0xFFFF, 4, nullptr},
        {"target with two bytes", kAECmdTargetBrightnessSet, 2, nullptr},
        {"boundaries with ten bytes", kAECmdEITBoundariesSet, 10, nullptr},
        {"boundaries for configuration 6", kAECmdEITBoundariesSet, 80, [](uint8_t* f) { f[0] = 6; }},
        {"boundaries update for configuration 9", kAECmdEITBoundariesUpdate, 4, [](uint8_t* f) { f[0] = 9; }},
        {"flicker frequencies with five bytes", kAECmdFlickerFreqSet, 5, nullptr},
        {"three flicker frequencies", kAECmdFlickerFreqSet, 23, [](uint8_t* f) { f[4] = 3; }},
        {"auto resume on channel 9", kAECmdUpdateSuspendAutoResume, 16, [](uint8_t* f) { f[8] = 9; }},
        {"auto resume of channel 4", kAECmdUpdateSuspendAutoResume, 16, [](uint8_t* f) { f[0] = 4; }},
        {"metering mode 9", kAECmdMeteringModeSet, 4, [](uint8_t* f) { f[0] = 9; }},
        {"context switch mode 7", kAECmdContextSwitchConfig, 4, [](uint8_t* f) { f[0] = 7; }},
        {"processing frequency 0", kAMFCmdProcessFreqSet, 2, nullptr},
        {"table type 15", kAECmdExpGainTableSet, 15, [](uint8_t* f) { f[0] = 15, f[4] = 1; }},
        {"host table of 17 entries", kAECmdExpGainTableSet, 15, [](uint8_t* f) { f[4] = 17, f[6] = 1; }},
        {"control record null", kAECmdControlParamGet, 8, nullptr},
        {"tile weights 33 across", kAECmdTileWeightsSet, 16, [](uint8_t* f) { f[0] = 33, f[4] = 16; }},
        {"manual exposure outside state 1 (stopped channel 1)", kAECmdManualExposureGainSet, 18, nullptr},
        {"unknown property", kAMFCmdPropertyWrite, 8, [](uint8_t* f) { f[0] = 0x34, f[1] = 0x12; }},
    };
    uint32_t target = 0;
    ASSERT_EQ(w.ae->TargetBrightnessGet(0, &target), 0u);
    for (Case const& c : cases) {
      std::memset(zeros, 0, sizeof zeros);
      if (c.fill) c.fill(zeros);
      unsigned long const ch = c.id == kAECmdManualExposureGainSet ? 1 : 0;
      EXPECT_EQ(w.ae->CmdPost3A(c.id, ch, true, zeros, c.length, -1), kAMFRefused) << c.what;
    }
    // Nothing changed, and the filter still serves.
    uint32_t after = 0;
    EXPECT_EQ(w.ae->TargetBrightnessGet(0, &after), 0u);
    EXPECT_EQ(after, target);
    EXPECT_EQ(w.ae->ProcessFrequency(), 1u);
    EXPECT_EQ(w.ae->AutoSuspendMask(), 0u);
    EXPECT_EQ(w.ae->ControlParamGet(0, &control), 0u);
    EXPECT_EQ(control.flickerFreq, 0x3C0000u);
    EXPECT_EQ(w.ae->Parked(), 0u);
  });
}

// The engine's words and switches the host reads and writes: each setter
// reaches the engine and its getter reads it back through the filter; one
// field short of what a handler reads is refused and changes nothing.
TEST_F(CameraAEFilter, TheEnginesWordsAndSwitchesRoundTripAndShortFieldsAreRefused) {
  h.Run([] {
    World w;
    CAEAFE* e = w.ae->Engine(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(w.ae->ConvergenceSpeedSet(0, 3, 5, true), 0u);
    uint8_t l2s = 0, s2l = 0;
    EXPECT_EQ(w.ae->ConvergenceSpeedGet(0, &l2s, &s2l), 0u);
    EXPECT_EQ(l2s, 3);
    EXPECT_EQ(s2l, 5);
    EXPECT_EQ(w.ae->GainCapMinOffExpTimeSet(0, 20000, true), 0u);
    uint32_t v = 0;
    EXPECT_EQ(w.ae->GainCapMinOffExpTimeGet(0, &v), 0u);
    EXPECT_EQ(v, 20000u);
    EXPECT_EQ(w.ae->MaxFrameRateGainLimitSet(0, 2048, true), 0u);
    EXPECT_EQ(w.ae->MaxFrameRateGainLimitGet(0, &v), 0u);
    EXPECT_EQ(v, 2048u);
    EXPECT_EQ(w.ae->EVMinusMinMaxSet(0, 100, 900, true), 0u);
    uint16_t lo = 0, hi = 0;
    EXPECT_EQ(w.ae->EVMinusMinMaxGet(0, &lo, &hi), 0u);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 900);
    bool on = false;
    EXPECT_EQ(w.ae->SlowSyncFlashSet(0, true, true), 0u);
    EXPECT_EQ(w.ae->SlowSyncFlashGet(0, &on), 0u);
    EXPECT_TRUE(on);
    uint8_t byte = 0;
    EXPECT_EQ(w.ae->StageDetectEnableSet(0, 7), 0u);  // any non-zero value is on
    EXPECT_EQ(w.ae->StageDetectEnableGet(0, &byte), 0u);
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(w.ae->GainConvergenceNormalizationSet(0, 2), 0u);
    EXPECT_EQ(w.ae->GainConvergenceNormalizationGet(0, &byte), 0u);
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(w.ae->FdaeWeightMultiplierSet(0, 32, true), 0u);
    EXPECT_FLOAT_EQ(e->FdaeWeightMultiplier(), 2.0f);
    EXPECT_EQ(w.ae->MaxDGSet(0, 512), 0u);
    EXPECT_EQ(e->MaxDG(), 512u);
    EXPECT_EQ(w.ae->AeBodyDetectionSet(0, 1), 0u);
    EXPECT_EQ(e->BodyDetection(), 1);
    // One byte short of each handler's fields.
    struct Short {
      uint32_t id;
      unsigned long length;
    } const shorts[] = {{kAECmdConvergenceSpeedGet, 1},      {kAECmdGainCapMinOffExpTimeGet, 3},
                        {kAECmdEVMinusMinMaxSet, 3},         {kAECmdEVMinusMinMaxGet, 3},
                        {kAECmdSlowSyncFlashSet, 0},         {kAECmdStageDetectEnableSet, 0},
                        {kAECmdFdaeWeightMultiplierSet, 3},  {kAECmdMaxFrameRateGainLimitSet, 3},
                        {kAECmdMaxFrameRateGainLimitGet, 3}, {kAECmdGainConvergenceNormalizationSet, 0},
                        {kAECmdMaxDGSet, 3},                 {kAECmdBodyDetectionSet, 0}};
    uint8_t fields[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (Short const& c : shorts) EXPECT_EQ(w.ae->CmdPost3A(c.id, 0, true, fields, c.length, -1), kAMFRefused) << c.id;
    EXPECT_EQ(w.ae->EVMinusMinMaxGet(0, &lo, &hi), 0u);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 900);
    EXPECT_EQ(w.ae->MaxFrameRateGainLimitGet(0, &v), 0u);
    EXPECT_EQ(v, 2048u);
    EXPECT_EQ(e->MaxDG(), 512u);
    EXPECT_FLOAT_EQ(e->FdaeWeightMultiplier(), 2.0f);
    EXPECT_EQ(e->BodyDetection(), 1);
    // A refused read (a channel without state) leaves its output as it was.
    v = 0xABCD, byte = 0xAB;
    EXPECT_EQ(w.ae->MaxFrameRateGainLimitGet(3, &v), kAMFRefused);
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_EQ(w.ae->GainConvergenceNormalizationGet(3, &byte), kAMFRefused);
    EXPECT_EQ(byte, 0xAB);
  });
}

// A channel stopped after it ran keeps its machine in state 1; a manual
// exposure is refused there (the next start would drop it), and taken again
// once the channel runs.
TEST_F(CameraAEFilter, AManualExposureOnAStoppedChannelIsRefused) {
  h.Run([] {
    World w;
    EXPECT_EQ(w.ae->ManualExposureGainSet(0, 10000, 0x200, 0x100, 0x100, 0x1E00, 7, true), 0u);
    EXPECT_EQ(w.ae->ChannelStop(0, -1), 0u);
    EXPECT_EQ(w.ae->State(0), CAEVelmor::kRunning);
    EXPECT_EQ(w.ae->ManualExposureGainSet(0, 10000, 0x200, 0x100, 0x100, 0x1E00, 7, true), kAMFRefused);
    EXPECT_EQ(w.ae->Rec(0)->manual.pending, 0u);
    EXPECT_EQ(w.ae->ChannelStart(0), 0u);
    EXPECT_EQ(w.ae->ManualExposureGainSet(0, 10000, 0x200, 0x100, 0x100, 0x1E00, 7, true), 0u);
    EXPECT_EQ(w.ae->Rec(0)->manual.pending, 1u);
  });
}

TEST_F(CameraAEFilter, FaceMeteringTuningRoundTripsAndANullRecordIsRefused) {
  h.Run([] {
    World w;
    sCAEFDExposureParameters p{};
    p.maxSubjectWeight = 512, p.lowClip = 7;
    EXPECT_EQ(w.ae->FDMeteringConfigSet(0, &p, true), 0u);
    EXPECT_EQ(w.ae->FDMeteringConfigSet(0, &p, false), 0u);  // parked: its own copy
    sCAEFDExposureParameters back{};
    EXPECT_EQ(w.ae->FDMeteringConfigGet(0, &back), 0u);
    EXPECT_EQ(back.maxSubjectWeight, 512);
    EXPECT_EQ(back.lowClip, 7);
    EXPECT_EQ(w.ae->FDMeteringConfigGet(0, nullptr), kAMFRefused);
    sCAEFDExposureParameters* none = nullptr;
    EXPECT_EQ(w.ae->CmdPost3A(kAECmdFDMeteringConfigGet, 0, true, &none, sizeof none, -1), kAMFRefused);
    EXPECT_EQ(w.ae->CmdPost3A(kAECmdFDMeteringConfigSet, 0, true, &p, 10, -1), kAMFRefused);
  });
}

TEST_F(CameraAEFilter, PhotometerFrequenciesMapToMainsOrAreIgnored) {
  h.Run([] {
    World w;
    struct Case {
      char const* what;
      uint32_t status;
      uint32_t freq;  // 16.16 Hz
      bool apply;
      uint32_t forced, hint;
    };
    auto hz = [](double f) { return static_cast<uint32_t>(f * 65536.0 + 0.5); };
    Case const cases[] = {
        {"50.3 Hz forces 50.0", 1, hz(50.3), true, 0x320000, 0},
        {"49.6 Hz forces 50.0", 1, hz(49.6), true, 0x320000, 0},
        {"59.7 Hz forces 60.0", 1, hz(59.7), true, 0x3C0000, 0},
        {"100.2 Hz forces nothing", 1, hz(100.2), true, 0, 0},
        {"108.5 Hz forces nothing", 1, hz(108.5), true, 0, 0},
        {"status 2 with apply: nothing", 2, hz(50.0), true, 0, 0},
        {"without apply: the hint", 1, hz(50.0), false, 0, hz(50.0)},
    };
    for (Case const& c : cases) {
      ASSERT_EQ(w.ae->Reset(0, true), 0u);
      uint32_t const f[2] = {c.freq, 0};
      uint16_t const a[2] = {1, 2}, b[2] = {3, 4};
      EXPECT_EQ(w.ae->FlickerFreqSet(0, static_cast<eAEPhotometerDataStatus>(c.status), 1, f, a, b, true, c.apply), 0u)
          << c.what;
      EXPECT_EQ(w.ae->Desc(0)->forcedFlickerFreq, c.forced) << c.what;
      EXPECT_EQ(w.ae->Desc(0)->photometerFlickerFreq, c.hint) << c.what;
    }
    EXPECT_EQ(w.ae->FlickerFreqSet(0, static_cast<eAEPhotometerDataStatus>(1), 3, nullptr, nullptr, nullptr, true, true),
              kAMFRefused);
  });
}

TEST_F(CameraAEFilter, APhotometerFrequencyRightAfterALuxJumpIsHeldOffForFourCommands) {
  h.Run([] {
    World w;
    for (int i = 0; i < 8; ++i) w.Frame();
    uint32_t const f[2] = {static_cast<uint32_t>(50.3 * 65536), 0};
    auto post = [&] {
      return w.ae->FlickerFreqSet(0, static_cast<eAEPhotometerDataStatus>(1), 1, f, nullptr, nullptr, true, true);
    };
    // The first lux after the start is a jump from 0: four commands held off.
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(post(), 0u);
      EXPECT_EQ(w.ae->Desc(0)->forcedFlickerFreq, 0u) << "after the start, command " << i;
    }
    ASSERT_EQ(post(), 0u);
    uint16_t const before = w.ae->Rec(0)->lastLux;
    ASSERT_GT(before, 0u);
    EXPECT_EQ(w.ae->Desc(0)->forcedFlickerFreq, 0x320000u) << "no jump: forced";
    ASSERT_EQ(w.ae->Reset(0, true), 0u);  // forced frequency back to none; the lux kept stays
    // The scene brightens fourfold: the next output's lux jumps.
    w.lumaPerEIT *= 4;
    w.Frame();
    ASSERT_GT(w.ae->Rec(0)->lastLux, 3 * before);
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(post(), 0u);
      EXPECT_EQ(w.ae->Desc(0)->forcedFlickerFreq, 0u) << "held off, command " << i;
    }
    ASSERT_EQ(post(), 0u);
    EXPECT_EQ(w.ae->Desc(0)->forcedFlickerFreq, 0x320000u);
  });
}

TEST_F(CameraAEFilter, TheStatisticsThumbnailGivesTheMotionUnlessItDoesNotFitTheRecord) {
  h.Run([] {
    struct Case {
      char const* what;
      uint32_t offset, size;
      bool motion;
    };
    Case const cases[] = {
        {"a whole thumbnail", 0, 24 * 32 * 8, true},
        {"an odd offset", 32833, 24 * 32 * 8, false},
        {"a short thumbnail", 0, 24 * 32 * 8 - 2, false},
        {"past the record", 0xFFFFF000u, 24 * 32 * 8, false},
    };
    for (Case const& c : cases) {
      World w;
      w.thumbShift = 0.3, w.thumbOffset = c.offset, w.thumbSize = c.size;
      for (int i = 0; i < 3; ++i) w.Frame();
      if (c.motion) {
        EXPECT_NEAR(w.ae->Engine(0)->Motion(0), 0.3 * 256, 0.06 * 256) << c.what;
      } else {
        EXPECT_EQ(w.ae->Engine(0)->Motion(0), 0) << c.what;
      }
      EXPECT_EQ(w.sink->seen.size(), 3u) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}

TEST_F(CameraAEFilter, StatisticsGiveOneOutputPerFrameAndTheHostExposureConvergesOnTheTarget) {
  h.Run([] {
    World w;
    w.Frame();
    ASSERT_EQ(w.sink->seen.size(), 1u);
    EXPECT_EQ(w.ae->State(0), CAEVelmor::kRunning);
    EXPECT_EQ(w.Last().meta.base.flags, 0x5E);
    EXPECT_EQ(w.Last().counter, 1u);
    EXPECT_EQ(w.Last().meta.base.exposure, 389167u);
    EXPECT_EQ(w.Last().meta.base.flickerFreq, 0x3C0000u);
    EXPECT_EQ(HostAt<uint16_t>(w.hostBlock.data(), sCIspMetaDataSharedAE::kFilled), 1u);
    EXPECT_EQ(HostAt<uint32_t>(w.hostBlock.data(), sCIspMetaDataSharedAE::kTarget), 200u);
    for (int i = 1; i < 8; ++i) w.Frame();
    EXPECT_EQ(w.sink->seen.size(), 8u);
    // Settled: the last frames send nothing new.
    for (size_t i = 5; i < 8; ++i) {
      EXPECT_EQ(w.sink->seen[i].meta.base.flags, 0) << i;
      EXPECT_EQ(w.sink->seen[i].counter, w.ae->Rec(0)->updateCounter) << i;
    }
    EXPECT_NEAR(HostAt<uint32_t>(w.hostBlock.data(), sCIspMetaDataSharedAE::kBrightness), 200.0, 4.0);
    EXPECT_EQ(HostAt<uint32_t>(w.hostBlock.data(), sCIspMetaDataSharedAE::kStable), 1u);
    EXPECT_EQ(w.ae->Rec(0)->framesReceived, 8u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraAEFilter, MalformedFramesAndHostBlocksAreSkippedWithEveryBufferHome) {
  h.Run([] {
    World w;
    struct Case {
      char const* what;
      uint32_t hostOffset;
      bool output;  // an output still goes
    };
    Case const cases[] = {
        {"host block at 0", 0, true},
        {"host block unaligned", 66, true},
        {"host block past the buffer", 0xFFFFFF00u, true},
        {"host block ends past the buffer", 128, true},
    };
    for (Case const& c : cases) {
      size_t const before = w.sink->seen.size();
      w.Frame([](sAEFrameRecord&) {}, true, c.hostOffset);
      EXPECT_EQ(w.sink->seen.size(), before + (c.output ? 1 : 0)) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
    // A frame record shorter than the filter's: nothing posted, buffers home.
    CBuffer* m = w.metaPool->Get(0);
    m->PayloadSet(16);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 2;
    msg.ref.buffers[1] = m;
    size_t const before = w.sink->seen.size();
    ASSERT_EQ(w.in->Post(&msg, 0), 0u);
    m->Release(false, false);
    EXPECT_EQ(w.sink->seen.size(), before);
    // Statistics absent: the frame still gives its output.
    w.Frame([](sAEFrameRecord&) {}, false);
    EXPECT_EQ(w.sink->seen.size(), before + 1);
    // A frame context of 6, or one whose timing has no clock, keeps the
    // current one.
    w.Frame([](sAEFrameRecord& r) { r.engine.contextConfig = 6; });
    EXPECT_EQ(w.ae->Engine(0)->ContextIndex(), 0u);
    w.Frame([](sAEFrameRecord& r) { r.engine.contextConfig = 1; });
    EXPECT_EQ(w.ae->Engine(0)->ContextIndex(), 0u);
    EXPECT_EQ(w.sink->seen.size(), before + 3);
    EXPECT_TRUE(w.AllHome());
  });
}

// The face regions of the frame's camera: the region service's newest
// record, in the processing window's output (4096 x 3072 here) less the
// crops in front of it, to the engine; with metering on faces, a face over
// four tiles weighs a whole tile at its centre.
struct FaceWorld {
  static constexpr uint32_t kW = 4096, kH = 3072;
  CROIService roi{"ROI", nullptr};
  CProcWindowService windows{4, 4};
  uint64_t ts = 100;
  FaceWorld(int32_t crop0x = 0, int32_t crop1x = 0) {
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    crops[0] = {crop0x, 0, kW, kH}, crops[1] = {crop1x, 0, kW, kH};
    sizes[10] = {kW, kH};
    windows.ProcWindowSet(0, 0, crops, sizes, false, 3, 1u << 10, 0, 0, false, false, false, false);
  }
  _sROIInfoNode Face(float x, float y, float w, float h, uint32_t count = 1) {
    _sROIInfoNode n{};
    n.timeStamp = ts++, n.count = count;
    for (uint32_t i = 0; i < count; ++i) {
      n.regions[i].rect[0] = x, n.regions[i].rect[1] = y, n.regions[i].rect[2] = w, n.regions[i].rect[3] = h;
      n.regions[i].label = 40 + i, n.regions[i].score = 90.7f;
    }
    return n;
  }
};

TEST_F(CameraAEFilter, FacesFromTheRegionServiceReachTheEngineInTheWindowsPixels) {
  h.Run([] {
    World w;
    // No region service: no faces.
    w.Frame();
    EXPECT_EQ(w.ae->Engine(0)->FaceDescriptor().words[sCIspFDProcDescr::kCount], 0u);
    {
      FaceWorld f;
      w.stats.Window(0, 0, 4096, 3072);  // the window's own pixels at scale 1
      w.ae->Engine(0)->SetMeteringMode(kMeteringFace);
      _sROIInfoNode const node = f.Face(0.375f, 0.375f, 0.25f, 0.25f);
      ASSERT_EQ(f.roi.AddROI(1, &node), 0);
      for (int i = 0; i < 3; ++i) w.Frame();
      CAEAFE const* e = w.ae->Engine(0);
      sCIspFDProcDescr const& d = e->FaceDescriptor();
      EXPECT_EQ(d.words[sCIspFDProcDescr::kCount], 1u);
      EXPECT_EQ(d.words[sCIspFDProcDescr::kWidth], FaceWorld::kW);
      EXPECT_EQ(d.words[sCIspFDProcDescr::kHeight], FaceWorld::kH);
      EXPECT_EQ(d.words[2], static_cast<uint32_t>(node.timeStamp));
      EXPECT_EQ(e->FaceRect(0).x, 1536);
      EXPECT_EQ(e->FaceRect(0).y, 1152);
      EXPECT_EQ(e->FaceRect(0).width, 1024);
      EXPECT_EQ(e->FaceRect(0).height, 768);
      EXPECT_EQ(w.ae->Rec(0)->fdFaces[0].confidence, 90u);
      EXPECT_EQ(w.ae->Rec(0)->fdFaces[0].id, 40u);
      EXPECT_EQ(e->SubjectHistory().faceWeightMap[7][7], 256u);
      EXPECT_NE(e->SubjectHistory().subjectState, 0u);
    }
    {
      // Crop 0 always comes off; crop 1 only when the frame's selector is 0.
      FaceWorld f(100, 20);
      _sROIInfoNode const node = f.Face(0.25f, 0.5f, 0.1f, 0.2f);
      ASSERT_EQ(f.roi.AddROI(1, &node), 0);
      w.Frame([](sAEFrameRecord& r) { r.cropSelector = 0; });
      EXPECT_EQ(w.ae->Engine(0)->FaceRect(0).x, 1024 - 120);
      EXPECT_EQ(w.ae->Engine(0)->FaceRect(0).y, 1536);
      EXPECT_EQ(w.ae->Engine(0)->FaceRect(0).width, 409);
      w.Frame([](sAEFrameRecord& r) { r.cropSelector = 1; });
      EXPECT_EQ(w.ae->Engine(0)->FaceRect(0).x, 1024 - 100);
    }
    EXPECT_TRUE(w.AllHome());
  });
}

// The region service's newest person record of the frame's camera reaches
// the engine placed on the statistics' thumbnail area (here the window's
// own 4096 x 3072 at scale 1): the person box and the head box as
// fractions of it, the record's own box, the head found. A record older
// than 7 frames, one without regions, or no statistics to place it on give
// no person.
TEST_F(CameraAEFilter, APersonFromTheRegionServiceReachesTheEngineOnTheThumbnailArea) {
  h.Run([] {
    World w;
    auto* hd = w.stats.Header();
    hd->thumbnailOriginX = hd->thumbnailOriginY = 0;
    hd->thumbnailSizeWord = FaceWorld::kW << 16 | FaceWorld::kH;
    FaceWorld f;
    {
      // The window's output (domain 14) through the detector's windows,
      // each the whole frame, to the raw frame.
      sProcWindowRect crops[CProcWindowService::kCrops] = {};
      sProcWindowSize sizes[CProcWindowService::kSizes] = {};
      for (unsigned k : {0u, 1u, 10u, 11u}) crops[k] = {0, 0, FaceWorld::kW, FaceWorld::kH};
      for (unsigned k : {9u, 10u}) sizes[k] = {FaceWorld::kW, FaceWorld::kH};
      f.windows.ProcWindowSet(0, 0, crops, sizes, false, 1u << 0 | 1u << 1 | 1u << 10 | 1u << 11, 1u << 9 | 1u << 10,
                              0, 0, false, false, true, true);
    }
    auto person = [&](uint32_t frame, uint32_t count, uint8_t head) {
      _sROIInfoNode n{};
      n.timeStamp = f.ts++, n.frame = frame, n.count = count;
      float const box[4] = {0.25f, 0.25f, 0.5f, 0.75f}, headBox[4] = {0.375f, 0.25f, 0.25f, 0.25f};
      std::memcpy(n.regions[0].rect, box, sizeof box);
      std::memcpy(n.regions[0].rect2, headBox, sizeof headBox);
      n.regions[0].secondAllowed = head;
      return n;
    };
    for (int i = 0; i < 2; ++i) w.Frame();
    _sROIInfoNode const fresh = person(w.frame, 1, 1);
    ASSERT_EQ(f.roi.AddROI(0, &fresh), 0);
    w.Frame();
    sCAEPersonRegion const& p = w.ae->Engine(0)->PersonData();
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.headPresent, 1);
    EXPECT_EQ(p.orientation, 0u);
    EXPECT_NEAR(p.person.x, 0.25f, 1e-3);
    EXPECT_NEAR(p.person.y, 0.25f, 1e-3);
    EXPECT_NEAR(p.person.width, 0.5f, 1e-3);
    EXPECT_NEAR(p.person.height, 0.75f, 1e-3);
    EXPECT_NEAR(p.head.x, 0.375f, 1e-3);
    EXPECT_NEAR(p.head.height, 0.25f, 1e-3);
    EXPECT_FLOAT_EQ(p.rawPerson.width, 0.5f);
    struct Case {
      char const* what;
      int32_t age;
      uint32_t count;
    } const cases[] = {
        {"seven frames old", 7, 1},
        {"eight frames old", 8, 0},
        {"from a later frame", -1, 0},
        {"no regions", 0, 0},
    };
    for (Case const& c : cases) {
      _sROIInfoNode const n = person(w.frame - c.age, std::strcmp(c.what, "no regions") ? 1 : 0, 1);
      ASSERT_EQ(f.roi.AddROI(0, &n), 0) << c.what;
      w.Frame();
      EXPECT_EQ(w.ae->Engine(0)->PersonData().count, c.count) << c.what;
    }
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraAEFilter, MalformedFaceRecordsGiveBoundedFacesOrKeepTheLastOnes) {
  h.Run([] {
    World w;
    FaceWorld f(100, 0);
    float const nan = std::nanf(""), inf = INFINITY;
    struct Case {
      char const* what;
      _sROIInfoNode node;
      uint32_t channelCheck;  // the camera the record says it is of
      uint8_t camera;         // the frame's camera
      bool taken;             // the engine gets the record (else keeps the last)
      uint32_t count;
      sCIspFDRect rect;
      uint16_t confidence;
    };
    auto face = [&](float x, float y, float wd, float ht, uint32_t n = 1) { return f.Face(x, y, wd, ht, n); };
    _sROIInfoNode oddScore = face(0.5f, 0.5f, 0.1f, 0.1f);
    oddScore.regions[0].score = nan;
    _sROIInfoNode bigScore = face(0.5f, 0.5f, 0.1f, 0.1f);
    bigScore.regions[0].score = 1e9f;
    Case const cases[] = {
        {"not a number", face(nan, nan, nan, nan), 0, 0, true, 1, {0, 0, 0, 0}, 90},
        {"infinite", face(inf, -inf, inf, inf), 0, 0, true, 1, {0, 0, 0, 0}, 90},
        {"negative", face(-0.5f, -2.0f, -0.1f, -1.0f), 0, 0, true, 1, {0, 0, 0, 0}, 90},
        {"far past the window", face(1e30f, 1e12f, 1e30f, 1e6f), 0, 0, true, 1, {0, 0, 0, INT32_MAX}, 90},
        {"left of the crop", face(0.01f, 0.5f, 0.1f, 0.1f), 0, 0, true, 1, {0, 1536, 409, 307}, 90},
        {"sixteen regions", face(0.5f, 0.5f, 0.1f, 0.1f, 16), 0, 0, true, 10, {1948, 1536, 409, 307}, 90},
        {"score not a number", oddScore, 0, 0, true, 1, {1948, 1536, 409, 307}, 0},
        {"score past a byte", bigScore, 0, 0, true, 1, {1948, 1536, 409, 307}, 255},
        {"a record of another camera", face(0.5f, 0.5f, 0.1f, 0.1f), 1, 0, false, 0, {}, 0},
        {"a camera past the service's", face(0.5f, 0.5f, 0.1f, 0.1f), 0, 7, false, 0, {}, 0},
        {"no regions", face(0.5f, 0.5f, 0.1f, 0.1f, 0), 0, 0, true, 0, {}, 0},
    };
    for (Case const& c : cases) {
      // A good record first, so that a refused one shows what it kept.
      _sROIInfoNode const good = face(0.5f, 0.25f, 0.05f, 0.05f);
      ASSERT_EQ(f.roi.AddROI(1, &good), 0) << c.what;
      w.Frame();
      _sROIInfoNode node = c.node;
      node.timeStamp = f.ts++, node.channelCheck = c.channelCheck;
      ASSERT_EQ(f.roi.AddROI(1, &node), 0) << c.what;
      size_t const before = w.sink->seen.size();
      uint8_t const camera = c.camera;
      w.Frame([camera](sAEFrameRecord& r) { r.cameraIndex = camera, r.cropSelector = 1; });
      EXPECT_EQ(w.sink->seen.size(), before + 1) << c.what;
      CAEAFE const* e = w.ae->Engine(0);
      sCIspFDProcDescr const& d = e->FaceDescriptor();
      if (!c.taken) {
        EXPECT_EQ(d.words[2], static_cast<uint32_t>(good.timeStamp)) << c.what;
        EXPECT_EQ(e->FaceRect(0).x, 2048 - 100) << c.what;
        continue;
      }
      EXPECT_EQ(d.words[2], static_cast<uint32_t>(node.timeStamp)) << c.what;
      EXPECT_EQ(d.words[sCIspFDProcDescr::kCount], c.count) << c.what;
      if (!c.count) continue;
      EXPECT_EQ(e->FaceRect(0).x, c.rect.x) << c.what;
      EXPECT_EQ(e->FaceRect(0).y, c.rect.y) << c.what;
      EXPECT_EQ(e->FaceRect(0).width, c.rect.width) << c.what;
      EXPECT_EQ(e->FaceRect(0).height, c.rect.height) << c.what;
      EXPECT_EQ(w.ae->Rec(0)->fdFaces[0].confidence, c.confidence) << c.what;
    }
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraAEFilter, EventsFollowTheStrobeAndTheAppliedCounter) {
  h.Run([] {
    World w;
    for (int i = 0; i < 8; ++i) w.Frame();  // settled: every update has landed
    ASSERT_EQ(w.exposed.counter, w.ae->Rec(0)->updateCounter);
    struct Step {
      char const* what;
      uint32_t strobe;
      uint8_t mainFlash;
      bool stale;
      int state;     // after the frame
      bool output;   // an output went
      uint8_t done;  // its preflash-done byte
    };
    Step const steps[] = {
        // Strobe states as capture reports them: 2 first preflash on, 3 its
        // end, 6 the main flash, 1 none.
        {"stale preflash frame: no event", 2, 0, true, CAEVelmor::kRunning, false, 0},
        {"first preflash frame", 2, 0, false, CAEVelmor::kPreflash1, true, 0},
        // Two processed frames at least; the settled scene is done then.
        {"second preflash frame", 2, 0, false, CAEVelmor::kPreflash1, true, 1},
        {"preflash ended", 3, 0, false, CAEVelmor::kPreflash1Done, false, 0},
        {"main flash", 6, 1, false, CAEVelmor::kMainFlash, true, 2},
        {"ordinary frame restores", 1, 0, false, CAEVelmor::kRunning, true, 0},
    };
    for (Step const& s : steps) {
      size_t const before = w.sink->seen.size();
      uint16_t const counter = w.ae->Rec(0)->updateCounter;
      w.Frame([&](sAEFrameRecord& r) {
        r.strobeState = s.strobe, r.mainFlash = s.mainFlash;
        r.engine.appliedCounter = s.stale ? static_cast<uint16_t>(counter + 5) : counter;
      });
      EXPECT_EQ(w.ae->State(0), s.state) << s.what;
      EXPECT_EQ(w.sink->seen.size(), before + (s.output ? 1 : 0)) << s.what;
      if (s.output) {
        EXPECT_EQ(w.Last().preflashDone, s.done) << s.what;
        if (s.strobe == kStrobeMainFlash) {
          EXPECT_EQ(w.Last().meta.base.flags, 0x5F) << s.what;
          EXPECT_EQ(w.Last().flash.timing[0], 1000u) << s.what;
          EXPECT_EQ(w.Last().flash.timing[1], 3600u) << s.what;
        }
        if (s.done == 1) {
          EXPECT_GT(w.Last().mainFlashBrightness[0], 0u) << "the prediction of the main flash";
        }
        if (s.strobe == kStrobePreflash1) {
          EXPECT_EQ(w.Last().meta.base.flags & 1, 1) << s.what;
        }
      }
      EXPECT_TRUE(w.AllHome()) << s.what;
    }
    // The main-flash output went without restore records: the restore
    // output carries a full update.
    EXPECT_EQ(w.Last().meta.base.flags & 0x5E, 0x5E);
  });
}

// How long a preflash phase runs (2 and 6 frames after reset): on a
// settled scene it ends with its second processed frame; on a scene whose
// light keeps jumping (the engine never settles) with its sixth; with a
// manual flash exposure (non-zero first word) with its first, without the
// prediction. The second phase (strobe 4) counts alike. Every output of a
// phase carries flag bit 0. A phase done with its first frame moves to its
// done state at once; otherwise the capture's end-of-phase frame does.
TEST_F(CameraAEFilter, APreflashPhaseEndsAfterTwoSettledFramesOrSixAtMost) {
  h.Run([] {
    struct Case {
      char const* what;
      uint32_t strobe;
      bool jumping, manual;
      size_t doneWith;  // the frame of the phase whose output says done
      int stateAfter;   // the phase's state then: done at once only when its first frame is
    } const cases[] = {
        {"first phase, settled scene", kStrobePreflash1, false, false, 2, CAEVelmor::kPreflash1},
        {"first phase, jumping light", kStrobePreflash1, true, false, 6, CAEVelmor::kPreflash1},
        {"first phase, manual flash", kStrobePreflash1, false, true, 1, CAEVelmor::kPreflash1Done},
        {"second phase, settled scene", kStrobePreflash2, false, false, 2, CAEVelmor::kPreflash2},
        {"second phase, jumping light", kStrobePreflash2, true, false, 6, CAEVelmor::kPreflash2},
    };
    for (Case const& c : cases) {
      World w;
      for (int i = 0; i < 8; ++i) w.Frame();
      ASSERT_EQ(w.ae->State(0), CAEVelmor::kRunning) << c.what;
      if (c.manual) {
        sAEFlashManualExposure m{1, 0, 10000, 256, 256};
        ASSERT_EQ(w.ae->ManualFlashExposureSet(0, &m, true), 0u) << c.what;
      }
      if (c.strobe == kStrobePreflash2) {
        // The first phase run to its end first.
        for (int i = 0; i < 2; ++i) w.Frame([&](sAEFrameRecord& r) { r.strobeState = kStrobePreflash1; });
        w.Frame([&](sAEFrameRecord& r) { r.strobeState = 3; });
        ASSERT_EQ(w.ae->State(0), CAEVelmor::kPreflash1Done) << c.what;
      }
      double const base = w.lumaPerEIT;
      size_t done = 0;
      for (size_t k = 1; k <= 8 && !done; ++k) {
        if (c.jumping) w.lumaPerEIT = k % 2 ? 1.6 * base : base / 1.6;
        size_t const before = w.sink->seen.size();
        uint16_t const counter = w.ae->Rec(0)->updateCounter;
        w.Frame([&](sAEFrameRecord& r) {
          r.strobeState = c.strobe;
          r.engine.appliedCounter = counter;
        });
        ASSERT_EQ(w.sink->seen.size(), before + 1) << c.what << ", frame " << k;
        EXPECT_EQ(w.Last().meta.base.flags & 1, 1) << c.what << ", frame " << k;
        if (w.Last().preflashDone) done = k;
      }
      EXPECT_EQ(done, c.doneWith) << c.what;
      EXPECT_EQ(w.ae->State(0), c.stateAfter) << c.what;
      if (!c.manual) {
        EXPECT_GT(w.Last().mainFlashBrightness[0], 0u) << c.what << ": the prediction of the main flash";
      }
      bool const first = c.strobe == kStrobePreflash1;
      uint16_t const counter = w.ae->Rec(0)->updateCounter;
      w.Frame([&](sAEFrameRecord& r) {
        r.strobeState = first ? 3 : 5;  // the phase's end as capture reports it
        r.engine.appliedCounter = counter;
      });
      EXPECT_EQ(w.ae->State(0), first ? CAEVelmor::kPreflash1Done : CAEVelmor::kPreflash2Done) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}

// The engine converges straight to its target (no speed limit, no
// temporal filter) while a preflash phase or a converge and save converges:
// from the phase's first frame, or the command, until the phase reports done,
// or the channel has converged; a sequence cut short by an ordinary frame, a
// main flash or a channel stop leaves none of it to continuous exposure.
TEST_F(CameraAEFilter, InstantConvergenceLastsWhileAPreflashOrAConvergeAndSaveConverges) {
  h.Run([] {
    constexpr uint32_t kOrdinary = 1, kStrobePreflash2End = 5;
    struct Case {
      char const* what;
      std::vector<uint32_t> strobes;  // the sequence's frames
      std::vector<bool> instant;      // the engine's switch after each
      bool manual;                    // a manual flash exposure: done on the phase's first frame
    } const cases[] = {
        {"first phase: done on its second frame",
         {kStrobePreflash1, kStrobePreflash1, kStrobePreflash1End},
         {true, false, false},
         false},
        {"first phase with a manual flash: done at once", {kStrobePreflash1, kStrobePreflash1End}, {false, false}, true},
        {"both phases",
         {kStrobePreflash1, kStrobePreflash1, kStrobePreflash1End, kStrobePreflash2, kStrobePreflash2,
          kStrobePreflash2End},
         {true, false, false, true, false, false},
         false},
        {"an ordinary frame ends the phase before its done", {kStrobePreflash1, kOrdinary}, {true, false}, false},
        {"a main flash before the done, then the restore",
         {kStrobePreflash1, kStrobeMainFlash, kOrdinary},
         {true, true, false},
         false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      World w;
      for (int i = 0; i < 8; ++i) w.Frame();
      CAEAFE const* e = w.ae->Rec(0)->engine;
      ASSERT_FALSE(e->InstantConvergence()) << "continuous exposure";
      if (c.manual) {
        sAEFlashManualExposure m{1, 0, 10000, 256, 256};
        ASSERT_EQ(w.ae->ManualFlashExposureSet(0, &m, true), 0u);
      }
      for (size_t k = 0; k < c.strobes.size(); ++k) {
        uint16_t const counter = w.ae->Rec(0)->updateCounter;
        w.Frame([&](sAEFrameRecord& r) {
          r.strobeState = c.strobes[k], r.mainFlash = c.strobes[k] == kStrobeMainFlash;
          r.engine.appliedCounter = counter;
        });
        EXPECT_EQ(e->InstantConvergence(), c.instant[k]) << "after frame " << k + 1;
      }
      EXPECT_TRUE(w.AllHome());
    }
    // Converge and save: on with the command, off once converged, and off
    // when a stop releases its sender.
    for (bool const stop : {false, true}) {
      SCOPED_TRACE(stop ? "converge and save, stopped" : "converge and save");
      World w;
      w.Frame();
      ASSERT_EQ(w.ae->ExposureBiasSet(0, 300, 7, true), 0u);
      w.ctl->Ask(1);
      ASSERT_EQ(w.ae->State(0), CAEVelmor::kForceToStable);
      CAEAFE const* e = w.ae->Rec(0)->engine;
      EXPECT_TRUE(e->InstantConvergence());
      if (stop) {
        EXPECT_EQ(w.ae->ChannelStop(0, -1), 0u);
      } else {
        for (int i = 0; i < 8 && !w.ctl->done; ++i) w.Frame();
      }
      EXPECT_TRUE(w.ctl->done);
      EXPECT_FALSE(e->InstantConvergence());
    }
  });
}

// A flash capture against the strobe model: a dim room settled, the
// converge-and-save snapshot, two preflash frames lit by the preflash
// (the prediction measures the flash's share), the main-flash frame's
// decision and the ordinary frame after it. The main flash exposes less
// than the room needs alone (the flash brings the rest), and the restore
// goes back to the exposure before the flash.
TEST_F(CameraAEFilter, AFlashCaptureAgainstTheStrobeModelExposesLessUnderTheFlashAndComesBack) {
  h.Run([] {
    World w;
    camdev::StrobeLight const light;
    w.strobe = &light;
    w.lumaPerEIT = 100.0 / 1200000;  // a dim room: the loop settles on a long exposure
    for (int i = 0; i < 12; ++i) w.Frame();
    auto eit = [](sAEMetaData const& m) {
      return uint64_t{m.analogGain} * m.exposure * m.digitalGain >> 16;
    };
    uint64_t const room = w.exposed.eit;
    ASSERT_EQ(w.ae->ConvergeAndSaveAEParams(0, false, true), 0u);
    auto strobeFrame = [&](uint32_t state, double level, uint8_t mainFlash) {
      w.flashLevel = level;
      uint16_t const counter = w.ae->Rec(0)->updateCounter;
      w.Frame([&](sAEFrameRecord& r) {
        r.strobeState = state, r.mainFlash = mainFlash;
        r.engine.appliedCounter = counter;
      });
    };
    int preflashFrames = 0;
    while (preflashFrames < 8 && (preflashFrames == 0 || !w.Last().preflashDone)) {
      strobeFrame(kStrobePreflash1, light.preflashLevel, 0);
      ++preflashFrames;
    }
    ASSERT_EQ(w.Last().preflashDone, 1);
    EXPECT_GE(preflashFrames, 2);
    EXPECT_LE(preflashFrames, 6);
    EXPECT_GT(w.Last().mainFlashBrightness[0], 0u);
    strobeFrame(kStrobePreflash1End, 0, 0);
    ASSERT_EQ(w.ae->State(0), CAEVelmor::kPreflash1Done);
    strobeFrame(kStrobeMainFlash, light.mainLevel, 1);
    ASSERT_EQ(w.ae->State(0), CAEVelmor::kMainFlash);
    EXPECT_EQ(w.Last().meta.base.flags, 0x5F);
    EXPECT_EQ(w.Last().preflashDone, 2);
    uint64_t const flash = eit(w.Last().meta.base);
    strobeFrame(kStrobeNone, 0, 0);
    EXPECT_EQ(w.ae->State(0), CAEVelmor::kRunning);
    uint64_t const back = eit(w.Last().meta.base);
    EXPECT_LT(flash, room) << "the flash brings the rest of the light";
    EXPECT_NEAR(static_cast<double>(back), static_cast<double>(room), 0.02 * static_cast<double>(room));
    EXPECT_TRUE(w.AllHome());
  });
}

// The two preflash ratios (8.8) the capture reports with the frames of a
// preflash: the filter takes them from the phase's first frame, and the
// prediction brings the preflash's measured flash light to the main
// flash's in their product, which the output's flash brightness shows
// (the total less the ambient part). Ratios that change after the first
// frame are not taken; ratios of 0 predict no light from the flash.
TEST_F(CameraAEFilter, TheCapturesPreflashRatiosScaleThePredictedFlashLight) {
  h.Run([] {
    struct Case {
      char const* what;
      uint32_t first[2], later[2];
      double factor;  // of the flash light at ratios 1.0 and 1.0
    } const cases[] = {
        {"ratios 1.0 and 1.0", {256, 256}, {256, 256}, 1.0},
        {"the strobe's ratio 5.0", {1280, 256}, {1280, 256}, 5.0},
        {"the preflash scale 2.0", {256, 512}, {256, 512}, 2.0},
        {"both, 2.5 and 0.5", {640, 128}, {640, 128}, 1.25},
        {"ratios given after the phase's first frame", {256, 256}, {1280, 512}, 1.0},
        {"no ratios", {0, 0}, {0, 0}, 0.0},
    };
    double unit = 0;
    for (Case const& c : cases) {
      World w;
      camdev::StrobeLight const light;
      w.strobe = &light;
      w.lumaPerEIT = 100.0 / 1200000;
      for (int i = 0; i < 12; ++i) w.Frame();
      ASSERT_EQ(w.ae->ConvergeAndSaveAEParams(0, false, true), 0u) << c.what;
      for (int k = 0; k < 8 && (k == 0 || !w.Last().preflashDone); ++k) {
        w.flashLevel = light.preflashLevel;
        uint16_t const counter = w.ae->Rec(0)->updateCounter;
        w.Frame([&](sAEFrameRecord& r) {
          r.strobeState = kStrobePreflash1;
          r.engine.appliedCounter = counter;
          uint32_t const* v = k == 0 ? c.first : c.later;
          r.preflashValues[0] = v[0], r.preflashValues[1] = v[1];
        });
      }
      ASSERT_EQ(w.Last().preflashDone, 1) << c.what;
      uint32_t const total = w.Last().mainFlashBrightness[0], flash = w.Last().mainFlashBrightness[1];
      EXPECT_GE(total, flash) << c.what;
      if (c.factor == 1.0 && unit == 0) {
        unit = flash;
        ASSERT_GT(unit, 20.0) << "the preflash brought no light";
      }
      EXPECT_NEAR(flash, c.factor * unit, 0.03 * c.factor * unit + 1) << c.what;
      w.flashLevel = 0;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}

// A legacy bracket of -1, 0 and +1 EV.
sAEBracketingParams ThreeStops() {
  sAEBracketingParams req{};
  req.mode = 0, req.frameCount = 3;
  int16_t const ev[3] = {-256, 0, 256};
  std::memcpy(req.frameTable, ev, sizeof ev);
  return req;
}

// The filter's trace marks (ids as the host's trace shows them): 294 when
// it is made, and per processed frame the exposure step's start and end
// (297, 298), with the flicker step's start and end (295, 296) before them
// when the statistics carry flicker rows; 299 for each batch of bracketed
// records sent. None without a place to send them.
std::vector<uint32_t> traced;
void Traced(uint32_t e) { traced.push_back(e); }

TEST_F(CameraAEFilter, TraceMarksTheFilterAndEachFramesFlickerAndExposureSteps) {
  h.Run([] {
    traced.clear();
    CAEVelmor::traceMark = &Traced;
    {
      World w;
      ASSERT_EQ(traced, std::vector<uint32_t>{294});
      traced.clear();
      w.Frame();
      EXPECT_EQ(traced, (std::vector<uint32_t>{297, 298}));
      traced.clear();
      w.bands = true;
      w.Frame();
      EXPECT_EQ(traced, (std::vector<uint32_t>{295, 296, 297, 298}));
      w.bands = false;
      for (int i = 0; i < 8; ++i) w.Frame();
      // A bracket of three frames goes as one batch.
      sAEBracketingParams req = ThreeStops();
      ASSERT_EQ(w.ae->BracketingParamsSet(0, &req, true), 0u);
      traced.clear();
      for (int i = 0; i < 8 && w.ae->State(0) != CAEVelmor::kRunning; ++i)
        w.Frame([&](sAEFrameRecord& r) { r.engine.appliedCounter = w.ae->Rec(0)->updateCounter; });
      EXPECT_EQ(std::count(traced.begin(), traced.end(), 299u), 1) << "one batch";
      CAEVelmor::traceMark = nullptr;
      traced.clear();
      w.Frame();
      EXPECT_TRUE(traced.empty());
    }
    CAEVelmor::traceMark = nullptr;
  });
}

TEST_F(CameraAEFilter, HundredHertzBandsUnderASixtyHertzExposureTurnTheAnswerToFifty) {
  h.Run([] {
    World w;
    // The sensor's timing: 46.7 MHz, 2348 clocks a line, 1632 lines.
    sEITParams t{};
    t.virtFrmWidth = 2348, t.virtFrmHeight = 1632, t.maxVirtFrmHeight = 3264, t.minEIT = 157;
    t.maxAGC = 1920, t.maxHighAGC = 4096, t.sensorClock = 46700000, t.binningGain = 256;
    ASSERT_EQ(w.ae->EITBoundariesSet(0, kContextConfig0, &t, true), 0u);
    ASSERT_EQ(w.ae->EITBoundariesUpdate(0, kContextConfig0, true), 0u);
    EXPECT_FLOAT_EQ(w.ae->Rec(0)->timing.lineTimeUs, 2348e6f / 46700000.0f);
    w.bands = true;
    for (int i = 0; i < 9; ++i) {
      w.Frame();
      EXPECT_EQ(w.ae->Desc(0)->flickerFreqUsed, 0x3C0000u) << i;
    }
    w.Frame();  // the ninth flickering frame after the priming one
    EXPECT_EQ(w.ae->Desc(0)->flickerFreqUsed, 0x320000u);
    EXPECT_EQ(w.Last().meta.base.flickerFreq, 0x320000u);
    EXPECT_TRUE(w.AllHome());
  });
}

// The header's row-sum height says how much of the first section the
// flicker block takes: a word for more rows than the record holds skips
// the block, one under 128 lines gives no row words (all rows 0, no
// bands); neither switches the answer nor reads past the record.
TEST_F(CameraAEFilter, AFlickerBlockTheHeaderMakesLargerThanTheRecordIsSkipped) {
  h.Run([] {
    struct Case {
      char const* what;
      uint16_t word;
      uint32_t after;
    } const cases[] = {
        {"the window's 768 lines", 768, 0x320000},
        {"rows past the record", 0xFFFF, 0x3C0000},
        {"under one word a row", 100, 0x3C0000},
    };
    for (Case const& c : cases) {
      World w;
      sEITParams t{};
      t.virtFrmWidth = 2348, t.virtFrmHeight = 1632, t.maxVirtFrmHeight = 3264, t.minEIT = 157;
      t.maxAGC = 1920, t.maxHighAGC = 4096, t.sensorClock = 46700000, t.binningGain = 256;
      ASSERT_EQ(w.ae->EITBoundariesSet(0, kContextConfig0, &t, true), 0u);
      ASSERT_EQ(w.ae->EITBoundariesUpdate(0, kContextConfig0, true), 0u);
      w.bands = true;
      w.rowWord = c.word;
      for (int i = 0; i < 10; ++i) w.Frame();
      EXPECT_EQ(w.ae->Desc(0)->flickerFreqUsed, c.after) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}

TEST_F(CameraAEFilter, ConvergeAndSaveHoldsItsSenderUntilConvergedOrReleasesItWithAFailure) {
  h.Run([] {
    {
      World w;
      w.Frame();
      ASSERT_EQ(w.ae->ExposureBiasSet(0, 300, 7, true), 0u);
      w.ctl->Ask(1);
      EXPECT_FALSE(w.ctl->done) << "held while the channel converges";
      EXPECT_EQ(w.ae->State(0), CAEVelmor::kForceToStable);
      for (int i = 0; i < 8 && !w.ctl->done; ++i) w.Frame();
      EXPECT_TRUE(w.ctl->done);
      EXPECT_EQ(w.ctl->result, 0u);
      EXPECT_EQ(w.ae->State(0), CAEVelmor::kRunning);
    }
    struct Case {
      char const* what;
      void (*release)(World&);
    };
    Case const cases[] = {
        {"channel stop", [](World& w) { EXPECT_EQ(w.ae->ChannelStop(0, -1), 0u); }},
        {"reset", [](World& w) { EXPECT_EQ(w.ae->Reset(0, true), 0u); }},
        {"filter stop", [](World& w) { EXPECT_EQ(w.ae->Stop(), 0u); }},
    };
    for (Case const& c : cases) {
      World w;
      w.Frame();
      ASSERT_EQ(w.ae->ExposureBiasSet(0, 300, 7, true), 0u);
      w.ctl->Ask(1);
      ASSERT_FALSE(w.ctl->done) << c.what;
      c.release(w);
      EXPECT_TRUE(w.ctl->done) << c.what;
      EXPECT_EQ(w.ctl->result, kAMFRefused) << c.what;
    }
  });
}

TEST_F(CameraAEFilter, ALockDuringAnUpdateInFlightWaitsForTheNextFrameOrAStop) {
  h.Run([] {
    {
      World w;
      w.Frame();  // an update goes out, not yet applied
      ASSERT_TRUE(w.ae->Desc(0)->updateInFlight);
      w.ctl->Ask(2);
      EXPECT_FALSE(w.ctl->done);
      EXPECT_TRUE(w.ae->Desc(0)->lockPending);
      // Taken on the first frame processed after the update lands.
      w.Frame();
      EXPECT_FALSE(w.ctl->done);
      for (int i = 0; i < 3 && !w.ctl->done; ++i) w.Frame();
      EXPECT_TRUE(w.ctl->done);
      EXPECT_EQ(w.ctl->result, 0u);
      EXPECT_TRUE(w.ae->Rec(0)->suspended);
    }
    {
      World w;
      w.Frame();
      w.ctl->Ask(2);
      ASSERT_FALSE(w.ctl->done);
      EXPECT_EQ(w.ae->ChannelStop(0, -1), 0u);
      EXPECT_TRUE(w.ctl->done);
      EXPECT_EQ(w.ctl->result, kAMFRefused);
    }
  });
}

TEST_F(CameraAEFilter, SuspendFreezesTheOutputAndResumeSendsAFullUpdate) {
  h.Run([] {
    World w;
    for (int i = 0; i < 4; ++i) w.Frame();
    ASSERT_EQ(w.ae->UpdateSuspend(0, true), 0u);
    EXPECT_TRUE(w.ae->Rec(0)->suspended);
    w.lumaPerEIT /= 2;  // the scene darkens: no update while locked
    for (int i = 0; i < 3; ++i) {
      w.Frame();
      EXPECT_EQ(w.Last().meta.base.flags, 0) << i;
    }
    ASSERT_EQ(w.ae->UpdateResume(0, true), 0u);
    w.Frame();
    EXPECT_EQ(w.Last().meta.base.flags & 0x5E, 0x5E);
    // A lock while fast focus runs (context 2) is not taken, with a line
    // from debug level 10.
    w.Frame([](sAEFrameRecord& r) { r.engine.contextConfig = 2; });
    w.ae->DbgLevelSet(10);
    CLogger::PrintOut const before = CLogger::PrintOutMethod;
    gFilterLog.clear();
    CLogger::PrintOutMethod = FilterLogCapture;
    EXPECT_EQ(w.ae->UpdateSuspend(0, true), 0u);
    CLogger::PrintOutMethod = before;
    EXPECT_NE(gFilterLog.find("AE00: Lock AE in the middle of fast AF!\n"), std::string::npos) << gFilterLog;
    EXPECT_FALSE(w.ae->Rec(0)->suspended);
    for (int i = 0; i < 6 && (i == 0 || w.ae->Desc(0)->updateInFlight); ++i) w.Frame();
    ASSERT_FALSE(w.ae->Desc(0)->updateInFlight);
    EXPECT_EQ(w.ae->UpdateSuspend(0, true), 0u);
    EXPECT_TRUE(w.ae->Rec(0)->suspended);
  });
}

// A channel suspended until another channel streams (command 77) stays
// locked while the frames' streaming mask leaves that channel out; the
// first frame that shows it streaming resumes the channel with a full
// update, from the exposure that frame was taken with (stored again at the
// resume, not the one held when it was suspended).
TEST_F(CameraAEFilter, AChannelSuspendedUntilAnotherStreamsResumesFromTheFramesExposure) {
  h.Run([] {
    World w;
    for (int i = 0; i < 8 && (i < 4 || w.ae->Desc(0)->updateInFlight); ++i) w.Frame();
    ASSERT_FALSE(w.ae->Desc(0)->updateInFlight);
    ASSERT_EQ(w.ae->UpdateSuspendAutoResume(0, 0, 1, true), 0u);
    EXPECT_EQ(w.ae->AutoSuspendMask(), 2u);
    ASSERT_TRUE(w.ae->Rec(0)->suspended);
    uint64_t const locked = w.ae->Rec(0)->saved.currentEIT;
    w.lumaPerEIT /= 2;
    for (int i = 0; i < 3; ++i) {
      w.Frame([](sAEFrameRecord& r) { r.streamingMask = 1; });
      EXPECT_EQ(w.Last().meta.base.flags, 0) << i;
      EXPECT_EQ(w.ae->AutoSuspendMask(), 2u) << i;
      EXPECT_TRUE(w.ae->Rec(0)->suspended) << i;
    }
    // The applied exposure's EIT: exposure x analogue x digital gain (8.8).
    uint64_t applied = 0;
    w.Frame([&](sAEFrameRecord& r) {
      r.streamingMask = 2;
      r.applied.exposure *= 2;
      applied = ((uint64_t{r.applied.analogGain} * r.applied.digitalGain >> 8) * r.applied.exposure) >> 8;
    });
    EXPECT_EQ(w.ae->AutoSuspendMask(), 0u);
    EXPECT_FALSE(w.ae->Rec(0)->suspended);
    EXPECT_EQ(w.Last().meta.base.flags & 0x5E, 0x5E);
    EXPECT_NE(w.ae->Rec(0)->saved.currentEIT, locked);
    EXPECT_EQ(w.ae->Rec(0)->saved.currentEIT, applied);
    EXPECT_TRUE(w.AllHome());
  });
}

// A channel the board runs in sync with others meters a frame only when it
// is not behind the newest frame counter (the low 24 bits of the frame
// record's synchronisation word) that a synchronised channel showed, the
// counter wrapping; a channel outside the board's mask meters every frame.
uint32_t gChannelsInSync = 0;
TEST_F(CameraAEFilter, ASynchronisedChannelMetersNoFrameBehindTheNewestFrameCounter) {
  struct Step {
    uint32_t sync;
    bool meteredInSync;
  };
  Step const steps[] = {
      {0x00900000, true},   // the first counter, past half the range: none seen before
      {0x82000010, true},   // more than half the range behind it: ahead
      {0x8200000F, false},  // one behind
      {0x81000010, true},   // the same counter under other top bits
      {0x82000011, true},   // one ahead
      {0x83000010, false},  // behind in its low 24 bits, whatever the top bits say
      {0x00000012, true},
      {0x00FFFFF0, false},  // far past the newest in the counter's order: behind it
      {0x00800013, false},  // more than half the range ahead reads as behind
      {0x00800012, true},   // half the range ahead is ahead
      {0x00FFFFFF, true},
      {0x00000001, true},   // the counter wraps
      {0x00FFFFFE, false},  // behind across the wrap
  };
  h.Run([&] {
    CAEVelmor::channelsInSync = [] { return gChannelsInSync; };
    for (uint32_t mask : {1u, 2u}) {
      gChannelsInSync = mask;
      World w;
      for (Step const& s : steps) {
        w.Frame([&](sAEFrameRecord& r) { r.syncCounter = s.sync; });
        bool const metered = w.ae->Desc(0)->framesSkipped == 0;
        EXPECT_EQ(metered, mask == 1 ? s.meteredInSync : true) << std::hex << s.sync << " mask " << mask;
      }
      EXPECT_TRUE(w.AllHome());
    }
    CAEVelmor::channelsInSync = nullptr;
  });
}

// The filter's task runs on the stack its frame step needs, 18432 bytes
// (the kernel's pool gives each task its multiple of the bytes asked for).
TEST_F(CameraAEFilter, TheFiltersTaskRunsOnAnEighteenKilobyteStack) {
  h.Run([] {
    World w;
    EXPECT_EQ(aetest::TaskStack("AE00"), rtxc_pool_stack_size(18432));
  });
}

// A resume while a flash sequence runs (a preflash phase, its end, the
// main flash) leaves the exposure to the sequence's own restore: the
// parameters saved at the lock are not put back (the frame size changed
// while locked stays to be restored), but the lock is off and the next
// output is a full update. Outside a sequence the saved parameters come
// back at once.
TEST_F(CameraAEFilter, AResumeInAFlashSequenceLeavesTheRestoreToTheSequence) {
  h.Run([] {
    struct Case {
      char const* what;
      std::vector<uint32_t> strobes;  // frames after the lock
      int state;
      bool restoredNow;
    } const cases[] = {
        {"running", {}, CAEVelmor::kRunning, true},
        {"in the first preflash", {kStrobePreflash1}, CAEVelmor::kPreflash1, false},
        {"after the first preflash", {kStrobePreflash1, kStrobePreflash1, kStrobePreflash1End},
         CAEVelmor::kPreflash1Done, false},
        {"under the main flash", {kStrobePreflash1, kStrobePreflash1, kStrobePreflash1End, kStrobeMainFlash},
         CAEVelmor::kMainFlash, false},
    };
    for (Case const& c : cases) {
      World w;
      for (int i = 0; i < 8; ++i) w.Frame();
      ASSERT_EQ(w.ae->UpdateSuspend(0, true), 0u) << c.what;
      ASSERT_TRUE(w.ae->Rec(0)->suspended) << c.what;
      ASSERT_EQ(w.ae->VirtualFrameSizeSet(0, 2348, 1632, 3264, 46700000, true), 0u) << c.what;
      ASSERT_EQ(w.ae->Rec(0)->restoreOnResume, 1) << c.what;
      for (uint32_t strobe : c.strobes) {
        uint16_t const counter = w.ae->Rec(0)->updateCounter;
        w.Frame([&](sAEFrameRecord& r) {
          r.strobeState = strobe, r.mainFlash = strobe == kStrobeMainFlash;
          r.engine.appliedCounter = counter;
        });
      }
      ASSERT_EQ(w.ae->State(0), c.state) << c.what;
      ASSERT_EQ(w.ae->UpdateResume(0, true), 0u) << c.what;
      EXPECT_FALSE(w.ae->Rec(0)->suspended) << c.what;
      EXPECT_EQ(w.ae->Rec(0)->restoreOnResume, c.restoredNow ? 0 : 1) << c.what;
      EXPECT_EQ(w.ae->Desc(0)->forceFullUpdate, 1) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}


TEST_F(CameraAEFilter, ALegacyBracketGoesOutInOneBatchAndAutoExposureResumes) {
  h.Run([] {
    World w;
    for (int i = 0; i < 8; ++i) w.Frame();
    sAEBracketingParams req{};
    req.mode = 0, req.frameCount = 3, req.requestFlag = 1;
    int16_t const ev[3] = {-256, 0, 256};
    std::memcpy(req.frameTable, ev, sizeof ev);
    ASSERT_EQ(w.ae->BracketingParamsSet(0, &req, true), 0u);
    EXPECT_EQ(w.ae->State(0), CAEVelmor::kBracketing);
    uint64_t const base = w.ae->Rec(0)->bktBaseEIT;
    ASSERT_GT(base, 0u);
    // A second request while one runs is refused.
    EXPECT_EQ(w.ae->BracketingParamsSet(0, &req, true), kAMFRefused);
    // The batch goes out once the last output is applied.
    sAEFilterOutput const* batch = nullptr;
    for (int i = 0; i < 6 && !batch; ++i) {
      w.Frame();
      if (!w.sink->seen.empty() && w.Last().meta.bracketOutput) batch = &w.Last();
    }
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->meta.bracketCount, 3);
    double const want[3] = {0.5, 1, 2};
    for (unsigned j = 0; j < 3; ++j)
      EXPECT_NEAR(static_cast<double>(batch->meta.lists.bracketList[j].currentEIT) / static_cast<double>(base), want[j],
                  0.03 * want[j])
          << j;
    EXPECT_EQ(batch->meta.bracketRequestFlag, 1);
    uint16_t const counter = batch->counter;
    EXPECT_EQ(w.ae->Rec(0)->updateCounter, counter + 3);
    // Two frames of restore, then auto exposure again.
    for (int i = 0; i < 3; ++i) w.Frame();
    EXPECT_EQ(w.ae->State(0), CAEVelmor::kRunning);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraAEFilter, AReplayedFrameIsMeteredAtTheExposureItsHostRecordCarries) {
  // Settled at EIT 600000 (luma 200), one more frame comes as a replay
  // (capture type 5) whose host section says it was taken at EIT 300000
  // (bytes 1668..1675): the engine takes that EIT for the frame, finds the
  // scene twice as bright and tells the host twice the lux. The same frame of any
  // other capture type, or a replay without its host section, is metered
  // at the exposure the frame record reports.
  struct Case {
    char const* what;
    uint8_t type;
    bool withHost;
    double eit;
  };
  Case const cases[] = {{"replay", 5, true, 300000},
                        {"replay without host metadata", 5, false, 600000},
                        {"capture type 6", 6, true, 600000},
                        {"live", 0, true, 600000}};
  h.Run([&] {
    for (Case const& c : cases) {
      World w;
      w.lumaPerEIT = 200.0 / 600000;
      for (int i = 0; i < 12; ++i) w.Frame();
      double const before = HostAt<uint32_t>(w.hostBlock.data(), 36);
      ASSERT_GT(before, 0) << c.what;
      w.captureType = c.type;
      w.hostFill = [](uint8_t* ae) {
        uint64_t const eit = 300000;
        std::memcpy(ae + 1668, &eit, 8);
      };
      w.Frame([](sAEFrameRecord&) {}, c.withHost);
      EXPECT_NEAR(static_cast<double>(w.ae->Engine(0)->CurrentParams().currentEIT), c.eit, c.eit * 0.02) << c.what;
      EXPECT_NEAR(static_cast<double>(w.ae->Engine(0)->LastAppliedEIT()), c.eit, c.eit * 0.02) << c.what;
      // What the host reads: the lux, at twice the light per EIT, doubles.
      if (c.withHost) {
        double const lux = HostAt<uint32_t>(w.hostBlock.data(), 36);
        EXPECT_NEAR(lux / before, 600000 / c.eit, 0.1) << c.what << ": " << before << " -> " << lux;
      }
    }
  });
}

TEST_F(CameraAEFilter, PropertyTwoSeventyThreeSendsAnIntermediateGainWhileTheExposureGrows) {
  // The scene darkens by half once the loop has settled: the exposure
  // grows, and with property 273 on the outputs that raise it carry flag
  // 0x8000 with the gain that reaches half-way at the present exposure;
  // with it off (or never written) no output does.
  struct Case {
    char const* what;
    bool write;
    uint32_t value;
    bool intermediate;
  };
  Case const cases[] = {{"273 = 1", true, 1, true}, {"273 = 7", true, 7, true}, {"273 = 0", true, 0, false},
                        {"never written", false, 0, false}};
  h.Run([&] {
    for (Case const& c : cases) {
      World w;
      w.lumaPerEIT = 200.0 / 600000;
      for (int i = 0; i < 10; ++i) w.Frame();
      if (c.write) {
        ASSERT_EQ(w.ae->PropertyWrite(0, 273, c.value, -1), 0u) << c.what;
      }
      w.lumaPerEIT /= 2;
      size_t const from = w.sink->seen.size();
      for (int i = 0; i < 6; ++i) w.Frame();
      bool seen = false, grew = false;
      for (size_t k = from; k < w.sink->seen.size(); ++k) {
        sAEMetaData const& o = w.sink->seen[k].meta.base;
        if (o.flags & 0x2) grew = true;
        if (o.flags & 0x8000) {
          seen = true;
          EXPECT_GT(o.intermediateGain, 256) << c.what;
        }
      }
      EXPECT_TRUE(grew) << c.what;
      EXPECT_EQ(seen, c.intermediate) << c.what;
    }
  });
}

TEST_F(CameraAEFilter, TheMeteringAndLimitCommandsReachTheEngine) {
  // Posted by their ids as the controller sends them: pre-frame (18, 19),
  // the two gain caps (30), the frame offsets (31), the lock window (57),
  // the scene-dynamic metering (80 configure, 81 start, 82 stop), the
  // binning lux thresholds (90), the pseudo-luma weights (91) and the
  // context switch's transition point (98); each is answered 0 and takes
  // effect; the wrappers post the same.
  h.Run([] {
    World w;
    w.Frame();
    auto post = [&](uint32_t id, void const* f, unsigned long n, void* reply = nullptr, unsigned long r = 0) {
      return w.ae->CmdPost3A(id, 0, true, f, n, -1, reply, r);
    };
    uint32_t v = 7, got = 0xABCD;
    EXPECT_EQ(post(18, &v, 4), 0u);
    EXPECT_EQ(post(19, &got, 4, &got, 4), 0u);
    uint32_t const caps[2] = {1024, 2048};
    EXPECT_EQ(post(30, caps, 8), 0u);
    EXPECT_EQ(w.ae->Engine(0)->MaxAGC(), 1024u);
    sAEControlParam c{};
    EXPECT_EQ(w.ae->ControlParamGet(0, &c), 0u);
    EXPECT_EQ(c.maxHighAGC, 2048u);
    uint32_t const offsets[2] = {4, 3};
    EXPECT_EQ(post(31, offsets, 8), 0u);
    int16_t const window[2] = {512, -512};
    EXPECT_EQ(post(57, window, 4), 0u);
    sCAESceneDynamicMeteringParams scene{96, 48, 64, 96, 12, 8, 2, 2, {0, 0}};
    EXPECT_EQ(post(80, &scene, sizeof scene), 0u);
    EXPECT_EQ(post(81, nullptr, 0), 0u);
    w.Frame();
    EXPECT_EQ(HostAt<uint16_t>(w.hostBlock.data(), 590), 1u) << "scene-dynamic metering";
    EXPECT_EQ(post(82, nullptr, 0), 0u);
    w.Frame();
    EXPECT_EQ(HostAt<uint16_t>(w.hostBlock.data(), 590), 0u) << "weighted tiles again";
    uint32_t const lux[2] = {100, 200};
    EXPECT_EQ(post(90, lux, 8), 0u);
    uint16_t const y[3] = {1024, 2560, 512};
    EXPECT_EQ(post(91, y, 6), 0u);
    uint32_t const point = 50;
    EXPECT_EQ(post(98, &point, 4), 0u);
    // The wrappers.
    EXPECT_EQ(w.ae->DynamicSceneMeteringConfigSet(0, &scene, true), 0u);
    EXPECT_EQ(w.ae->DynamicSceneMeteringStart(0, true), 0u);
    EXPECT_EQ(w.ae->DynamicSceneMeteringStop(0, true), 0u);
    uint8_t weights[16 * 16];
    std::memset(weights, 1, sizeof weights);
    EXPECT_EQ(w.ae->TileWeightsSet(0, 16, 16, weights, false), 0u);
    EXPECT_EQ(w.ae->TileWeightsSet(0, 16, 17, weights, true), kAMFRefused);  // 17 rows
    uint8_t const window4[4] = {1, 2, 3, 4};
    EXPECT_EQ(w.ae->WindowWeightSet(0, window4, true), 0u);
    EXPECT_EQ(w.ae->TilesMatrixMetaDataEnable(0, 1), 0u);
    w.Frame();
    EXPECT_EQ(HostAt<uint16_t>(w.hostBlock.data(), 594), 1u) << "tile matrix on";
    EXPECT_EQ(w.ae->BinningGainLuxThresholdSet(0, 100, 200), 0u);
    EXPECT_EQ(w.ae->PseudoYWeightSet(0, 1024, 2560, 512), 0u);
    EXPECT_EQ(w.ae->ContextSwitchTransitionPointSet(0, 50), 0u);
    // The other metering commands by their ids: tile weights (83, the
    // caller's 16 x 16 bytes), metering mode (84), the frame-rate gain
    // limit and its read-back (87, 88), the tile matrix (89), the flicker
    // tuning (97), body detection (99).
    uint8_t tiles[16];
    uint32_t const dims[2] = {16, 16};
    uint8_t const* wp = weights;
    std::memcpy(tiles, dims, 8);
    std::memcpy(tiles + 8, &wp, 8);
    EXPECT_EQ(post(83, tiles, 16), 0u);
    uint32_t const mode = 0;
    EXPECT_EQ(post(84, &mode, 4), 0u);
    uint32_t const limit = 1500;
    EXPECT_EQ(post(87, &limit, 4), 0u);
    uint32_t back = 0;
    EXPECT_EQ(post(88, &back, 4, &back, 4), 0u);
    EXPECT_EQ(back, 1500u);
    uint32_t const off = 0;
    EXPECT_EQ(post(89, &off, 4), 0u);
    w.Frame();
    EXPECT_EQ(HostAt<uint16_t>(w.hostBlock.data(), 594), 0u) << "tile matrix off";
    uint32_t const tuning[3] = {7, 1, 1};
    EXPECT_EQ(post(97, tuning, 12), 0u);
    uint8_t const body = 1;
    EXPECT_EQ(post(99, &body, 1), 0u);
    // Too short for their fields: refused.
    EXPECT_EQ(post(30, caps, 4), kAMFRefused);
    EXPECT_EQ(post(80, &scene, sizeof scene - 1), kAMFRefused);
    EXPECT_EQ(post(91, y, 4), kAMFRefused);
  });
}


TEST_F(CameraAEFilter, TheLensFocalLengthsScaleTheFocalRatioWithinItsNorm) {
  // The rear pair: channel 1's ratio starts at 1.7535. Each frame takes the
  // lens's newest focal lengths (efl, pfl): within 0.9..1.25 the ratio is
  // (pfl / efl)^2 times the base; outside it (or with no focal length) the
  // base, with a line; without a sample the base.
  struct Case {
    char const* what;
    bool sample;
    float efl, pfl;
    float ratio;  // of the base
    bool logged;
  };
  Case const cases[] = {
      {"no sample", false, 0, 0, 1.0f, false},
      {"ratio 1.1", true, 4.0f, 4.4f, 1.21f, false},
      {"ratio 0.9 (the lower end)", true, 10.0f, 9.0f, 0.81f, false},
      {"ratio 1.25 (the upper end)", true, 4.0f, 5.0f, 1.5625f, false},
      {"ratio 1.3", true, 4.0f, 5.2f, 1.0f, true},
      {"ratio 0.8", true, 5.0f, 4.0f, 1.0f, true},
      {"efl 0", true, 0.0f, 4.0f, 1.0f, true},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      CLensService lens("LensService", nullptr);
      World w(4, 1);
      w.ae->DbgLevelSet(10);
      if (c.sample) {
        CLensService::sRecord rec{};
        rec.values[0] = c.efl, rec.values[1] = c.pfl;
        lens.RecordAppend(1, rec);
        CLensService::sRecord other{};
        other.values[0] = 1.0f, other.values[1] = 1.1f;
        lens.RecordAppend(0, other);  // channel 0's lens, not this camera's
      }
      CLogger::PrintOut const before = CLogger::PrintOutMethod;
      gFilterLog.clear();
      CLogger::PrintOutMethod = FilterLogCapture;
      w.Frame();
      CLogger::PrintOutMethod = before;
      EXPECT_FLOAT_EQ(w.ae->Rec(1)->focalRatio, 1.7535f * c.ratio) << c.what;
      EXPECT_FLOAT_EQ(w.ae->Rec(1)->focalRatioBase, 1.7535f) << c.what;
      bool const logged = gFilterLog.find("AE00: ch 1, Out of norm focalLengthRatio ") != std::string::npos;
      EXPECT_EQ(logged, c.logged) << c.what << ": " << gFilterLog;
      if (c.logged && c.efl != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "AE00: ch 1, Out of norm focalLengthRatio %f (efl %f, pfl %f)\n",
                      static_cast<double>(c.pfl / c.efl), static_cast<double>(c.efl), static_cast<double>(c.pfl));
        EXPECT_NE(gFilterLog.find(text), std::string::npos) << c.what << ": " << gFilterLog;
      }
      // Below level 10 the line is not printed; the ratio still falls back.
      if (c.logged) {
        w.ae->DbgLevelSet(9);
        gFilterLog.clear();
        CLogger::PrintOutMethod = FilterLogCapture;
        w.Frame();
        CLogger::PrintOutMethod = before;
        EXPECT_EQ(gFilterLog.find("Out of norm"), std::string::npos) << c.what;
        EXPECT_FLOAT_EQ(w.ae->Rec(1)->focalRatio, 1.7535f) << c.what;
      }
    }
  });
}

TEST_F(CameraAEFilter, AfterABracketTheEngineWaitsForTheCapturesLastBracketedFrame) {
  // Capture shows the bracketed frames applied and the last one marked, or
  // never does: in the second case auto exposure meters nothing until the
  // capture's frame budget (2 x 3 + 2 frames from the start) has gone.
  struct Case {
    char const* what;
    bool reports;
  };
  h.Run([] {
    for (Case const c : {Case{"capture reports its last frame", true}, Case{"capture never reports it", false}}) {
      World w;
      for (int i = 0; i < 8; ++i) w.Frame();
      sAEBracketingParams req = ThreeStops();
      ASSERT_EQ(w.ae->BracketingParamsSet(0, &req, true), 0u) << c.what;
      EXPECT_TRUE(w.ae->Rec(0)->bktActive) << c.what;
      auto frame = [&] {
        w.Frame([&](sAEFrameRecord& r) {
          if (c.reports && w.ae->State(0) != CAEVelmor::kBracketing)
            r.engine.appliedCounter = w.ae->Rec(0)->updateCounter, r.bracketingCaptureLast = 1;
        });
      };
      for (int i = 0; i < 8 && w.ae->State(0) != CAEVelmor::kRunning; ++i) frame();
      ASSERT_EQ(w.ae->State(0), CAEVelmor::kRunning) << c.what;
      frame();
      if (c.reports) {
        EXPECT_FALSE(w.ae->Rec(0)->bktActive) << c.what;
        EXPECT_EQ(w.ae->Desc(0)->framesSkipped, 0u) << c.what << ": metered at once";
      } else {
        EXPECT_TRUE(w.ae->Rec(0)->bktActive) << c.what;
        EXPECT_GT(w.ae->Desc(0)->framesSkipped, 0u) << c.what << ": a bracketed frame is not metered";
        // The budget's end is a warning from debug level 20.
        w.ae->DbgLevelSet(20);
        CLogger::MessageOut const before = CLogger::ErrorOutMethod;
        gFilterLog.clear();
        CLogger::ErrorOutMethod = FilterErrorCapture;
        int n = 0;
        while (w.ae->Rec(0)->bktActive && n < 10) frame(), ++n;
        CLogger::ErrorOutMethod = before;
        EXPECT_LE(n, 8) << c.what;
        EXPECT_NE(gFilterLog.find("WRN: Waited and never saw bracketingCaptureLast!\n"), std::string::npos)
            << gFilterLog;
        frame();
        EXPECT_EQ(w.ae->Desc(0)->framesSkipped, 0u) << c.what << ": metered once the budget has gone";
      }
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}

// Channel 0 and 1 in the groups given, channel 1 with a sensor clock when
// asked.
void Group(World& w, uint8_t group0, uint8_t group1, bool clock1) {
  uint8_t session[6] = {group0, group1, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(w.ae->CmdPost3A(kAECmdMultiCamSessionSet, 0, true, session, sizeof session, -1), 0u);
  if (!clock1) return;
  uint8_t fields[4 + sizeof(sEITParams)] = {};
  sEITParams t{};
  t.sensorClock = 48000000, t.virtFrmWidth = 1000, t.virtFrmHeight = 1600;
  std::memcpy(fields + 4, &t, sizeof t);
  ASSERT_EQ(w.ae->CmdPost3A(kAECmdEITBoundariesSet, 1, true, fields, sizeof fields, -1), 0u);
}

// The first bracketed output after a bracketed capture started (null when
// none came), with the frames' paired-counters flag as given.
sAEFilterOutput const* Batch(World& w, uint8_t counterInUse) {
  for (int i = 0; i < 6; ++i) {
    w.Frame([&](sAEFrameRecord& r) { r.engine.aeCounterInUse = counterInUse; });
    if (!w.sink->seen.empty() && w.Last().meta.bracketOutput) return &w.Last();
  }
  return nullptr;
}

// The paired channels of an output: on the output and in each of its first
// `frames` bracketed frames (only there).
void ExpectPaired(sAEFilterOutput const& o, std::vector<uint8_t> const& want, unsigned frames, char const* what) {
  ASSERT_EQ(o.slaveCount, want.size()) << what;
  for (unsigned k = 0; k < want.size(); ++k) EXPECT_EQ(o.slaves[k], want[k]) << what;
  for (unsigned j = 0; j < sAEFilterOutput::BracketSlaves::kFrames; ++j) {
    auto const& f = o.bracketSlaves[j];
    unsigned const n = j < frames ? static_cast<unsigned>(want.size()) : 0;
    ASSERT_EQ(f.count, n) << what << " frame " << j;
    for (unsigned k = 0; k < n; ++k) EXPECT_EQ(f.channels[k], want[k]) << what << " frame " << j;
  }
}

// A bracketed batch names the channels of this channel's group that take
// the same frames: each such channel with a sensor clock, in every
// bracketed frame; none without a group, a clock, a shared group or paired
// counters.
TEST_F(CameraAEFilter, ABracketedBatchNamesThePairedChannelsInEveryFrame) {
  struct Case {
    char const* what;
    uint8_t group0, group1;
    bool clock1;
    uint8_t counterInUse;
    bool paired;
  };
  h.Run([] {
    Case const cases[] = {
        {"channel 1 in channel 0's group with a clock", 3, 3, true, 1, true},
        {"channel 1 without a sensor clock", 3, 3, false, 1, false},
        {"channel 1 in another group", 3, 4, true, 1, false},
        {"no group", 0xFF, 0xFF, true, 1, false},
        {"counters not in use", 3, 3, true, 0, false},
    };
    for (Case const& c : cases) {
      World w;
      Group(w, c.group0, c.group1, c.clock1);
      for (int i = 0; i < 8; ++i) w.Frame();
      sAEBracketingParams req = ThreeStops();
      ASSERT_EQ(w.ae->BracketingParamsSet(0, &req, true), 0u) << c.what;
      sAEFilterOutput const* batch = Batch(w, c.counterInUse);
      ASSERT_NE(batch, nullptr) << c.what;
      ASSERT_EQ(batch->meta.bracketCount, 3) << c.what;
      ExpectPaired(*batch, c.paired ? std::vector<uint8_t>{1} : std::vector<uint8_t>{}, 3, c.what);
      for (int i = 0; i < 4 && w.ae->State(0) != CAEVelmor::kRunning; ++i) w.Frame();
      EXPECT_EQ(w.ae->State(0), CAEVelmor::kRunning) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}

// A multi-channel request pairs this channel with every other channel its
// entries name, wherever its own entry stands, and with each channel of its
// group the entries leave out (an entry of the first entry's frames);
// nothing without a group or paired counters; channels 2 and 3 together are
// a colour and infrared pair with no paired channels.
TEST_F(CameraAEFilter, AMultiChannelBatchNamesTheOtherEntriesChannelsInEveryFrame) {
  struct Case {
    char const* what;
    std::vector<uint32_t> entries;
    uint8_t group;
    uint8_t counterInUse;
    std::vector<uint8_t> paired;
    std::vector<uint32_t> blocks;  // the output's entries' channels
    uint8_t rgbIr;
  };
  h.Run([] {
    Case const cases[] = {
        {"entries of channels 0 and 1", {0, 1}, 3, 1, {1}, {0, 1}, 0},
        {"channel 0's entry second", {1, 0}, 3, 1, {1}, {1, 0}, 0},
        {"only channel 0's entry: the group's channel 1 added", {0}, 3, 1, {1}, {0, 1}, 0},
        {"only channel 0's entry without a group", {0}, 0xFF, 1, {}, {0}, 0},
        {"no group", {0, 1}, 0xFF, 1, {}, {0, 1}, 0},
        {"counters not in use", {0, 1}, 3, 0, {}, {0, 1}, 0},
        {"channels 2 and 3", {2, 3}, 0xFF, 1, {}, {2, 3}, 1},
    };
    for (Case const& c : cases) {
      World w;
      Group(w, c.group, c.group, true);
      for (int i = 0; i < 8; ++i) w.Frame();
      std::vector<uint8_t> m(1032, 0);
      uint16_t const entries = static_cast<uint16_t>(c.entries.size()), frames = 2;
      std::memcpy(m.data() + 4, &entries, 2), std::memcpy(m.data() + 6, &frames, 2);
      for (unsigned k = 0; k < c.entries.size(); ++k) std::memcpy(m.data() + 8 + 340 * k, &c.entries[k], 4);
      ASSERT_EQ(w.ae->MultiChUnifiedBracketingParamsSet(0, reinterpret_cast<sAEMultiChUnifiedBracketingParams*>(m.data()), true), 0u)
          << c.what;
      sAEFilterOutput const* batch = Batch(w, c.counterInUse);
      ASSERT_NE(batch, nullptr) << c.what;
      ASSERT_EQ(batch->meta.bracketCount, 2) << c.what;
      EXPECT_EQ(batch->meta.rgbIrPair, c.rgbIr) << c.what;
      ASSERT_EQ(batch->meta.multi.channelCount, c.blocks.size()) << c.what;
      for (unsigned k = 0; k < c.blocks.size(); ++k) {
        auto const& b = batch->meta.multi.blocks[k];
        EXPECT_EQ(b.channel, c.blocks[k]) << c.what << " entry " << k;
        for (unsigned j = 0; j < 2; ++j) {
          auto const& first = batch->meta.multi.blocks[0].list[j];
          EXPECT_EQ(b.list[j].vFrameSize, first.vFrameSize) << c.what << " entry " << k << " frame " << j;
          EXPECT_EQ(b.list[j].flags & 0xFF, first.flags & 0xFF) << c.what << " entry " << k << " frame " << j;
          if (k >= c.entries.size()) {
            EXPECT_EQ(b.list[j].currentEIT, first.currentEIT) << c.what << " added entry";
          }
        }
      }
      ExpectPaired(*batch, c.paired, 2, c.what);
      for (int i = 0; i < 6 && w.ae->State(0) != CAEVelmor::kRunning; ++i) w.Frame();
      EXPECT_EQ(w.ae->State(0), CAEVelmor::kRunning) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}

TEST_F(CameraAEFilter, MalformedBracketingRequestsAreRefused) {
  h.Run([] {
    World w;
    w.Frame();
    sAEBracketingParams none{}, thirteen{};
    thirteen.frameCount = 13;
    sAEUnifiedBracketingParams u0{}, u13{};
    u13.frameCount = 13;
    std::vector<uint8_t> m0(1032, 0), m4(1032, 0), mf0(1032, 0);
    uint16_t const four = 4, one = 1, two = 2;
    std::memcpy(m4.data() + 4, &four, 2), std::memcpy(m4.data() + 6, &two, 2);
    std::memcpy(mf0.data() + 4, &one, 2);
    uint8_t zeros[64] = {};
    struct Case {
      char const* what;
      std::function<unsigned()> call;
    };
    Case const cases[] = {
        {"no frames", [&] { return w.ae->BracketingParamsSet(0, &none, true); }},
        {"13 frames", [&] { return w.ae->BracketingParamsSet(0, &thirteen, true); }},
        {"null lists", [&] { return w.ae->CmdPost3A(kAECmdBracketingParamsSet, 0, true, zeros, 43, -1); }},
        {"short fields", [&] { return w.ae->CmdPost3A(kAECmdBracketingParamsSet, 0, true, zeros, 20, -1); }},
        {"unified without frames", [&] { return w.ae->UnifiedBracketingParamsSet(0, &u0, true); }},
        {"unified 13 frames", [&] { return w.ae->UnifiedBracketingParamsSet(0, &u13, true); }},
        {"unified null", [&] { return w.ae->CmdPost3A(kAECmdUnifiedBracketingParamsSet, 0, true, zeros, 8, -1); }},
        {"multi-channel without entries",
         [&] { return w.ae->MultiChUnifiedBracketingParamsSet(0, reinterpret_cast<sAEMultiChUnifiedBracketingParams*>(m0.data()), true); }},
        {"multi-channel four entries",
         [&] { return w.ae->MultiChUnifiedBracketingParamsSet(0, reinterpret_cast<sAEMultiChUnifiedBracketingParams*>(m4.data()), true); }},
        {"multi-channel no frames",
         [&] { return w.ae->MultiChUnifiedBracketingParamsSet(0, reinterpret_cast<sAEMultiChUnifiedBracketingParams*>(mf0.data()), true); }},
        {"multi-channel null", [&] { return w.ae->CmdPost3A(kAECmdMultiChUnifiedBracketingParamsSet, 0, true, zeros, 8, -1); }},
    };
    for (Case const& c : cases) {
      EXPECT_EQ(c.call(), kAMFRefused) << c.what;
      EXPECT_EQ(w.ae->State(0), CAEVelmor::kRunning) << c.what;
    }
    // A good unified request is taken.
    sAEUnifiedBracketingParams u{};
    u.mode = 15, u.frameCount = 2;
    EXPECT_EQ(w.ae->UnifiedBracketingParamsSet(0, &u, true), 0u);
    EXPECT_EQ(w.ae->State(0), CAEVelmor::kBracketing);
    for (int i = 0; i < 8; ++i) w.Frame();
    EXPECT_EQ(w.ae->State(0), CAEVelmor::kRunning);
    EXPECT_TRUE(w.AllHome());
  });
}

// The sensor timing (command 36): the group's SIFR lines come from the
// slowest frame rate of the group, in the alignment of each channel, and
// are 0 for the whole group when the channel's flag A is 0.
void Timing(World& w, unsigned long ch, uint32_t clock, uint32_t line, uint32_t fps, uint8_t flagA,
            uint32_t alignment) {
  uint8_t fields[4 + sizeof(sEITParams)] = {};
  sEITParams t{};
  t.sensorClock = clock, t.virtFrmWidth = line, t.virtFrmHeight = 1600;
  t.binningGain = 256 | (fps << 8) << 16;  // the frame-rate word above the binning gain, 8.8
  t.unused[0] = flagA;
  std::memcpy(t.unused + 4, &alignment, 4);
  std::memcpy(fields + 4, &t, sizeof t);
  ASSERT_EQ(w.ae->CmdPost3A(kAECmdEITBoundariesSet, ch, true, fields, sizeof fields, -1), 0u);
}

TEST_F(CameraAEFilter, TheSensorTimingGivesTheGroupsSifrLinesFromItsSlowestFrameRate) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(Group(w, 3, 3, false));
    // Channel 0 alone at 60 fps: 0.0078 s of 48 MHz at 1000 clocks a line
    // is 374.4 lines, 376 in fours.
    ASSERT_NO_FATAL_FAILURE(Timing(w, 0, 48000000, 1000, 60, 1, 4));
    EXPECT_EQ(w.ae->Rec(0)->timing.groupSifrLines, 376u);
    EXPECT_FLOAT_EQ(w.ae->Rec(0)->timing.lineTimeUs, 1000e6f / 48000000.0f);
    EXPECT_EQ(w.ae->Rec(0)->timing.channel0, 1);
    // Channel 1 joins at 30 fps: 0.016086 s for both, 772.128 lines, in
    // fours 772 for channel 0, in eights 776 for channel 1.
    ASSERT_NO_FATAL_FAILURE(Timing(w, 1, 24000000, 500, 30, 1, 8));
    EXPECT_EQ(w.ae->Rec(0)->timing.groupSifrLines, 772u);
    EXPECT_EQ(w.ae->Rec(1)->timing.groupSifrLines, 776u);
    EXPECT_EQ(w.ae->Rec(1)->timing.channel0, 0);
    // An alignment of 0 gives 0 lines.
    ASSERT_NO_FATAL_FAILURE(Timing(w, 1, 24000000, 500, 30, 1, 0));
    EXPECT_EQ(w.ae->Rec(1)->timing.groupSifrLines, 0u);
    EXPECT_EQ(w.ae->Rec(0)->timing.groupSifrLines, 772u);
    // Flag A of 0 on channel 0: 0 for it and its group.
    ASSERT_NO_FATAL_FAILURE(Timing(w, 1, 24000000, 500, 30, 1, 8));
    ASSERT_NO_FATAL_FAILURE(Timing(w, 0, 48000000, 1000, 60, 0, 4));
    EXPECT_EQ(w.ae->Rec(0)->timing.groupSifrLines, 0u);
    EXPECT_EQ(w.ae->Rec(1)->timing.groupSifrLines, 0u);
    // Out of the group (0xFF), channel 1 is on its own: its clock goes, and
    // channel 0's timing leaves it alone.
    ASSERT_NO_FATAL_FAILURE(Group(w, 3, 0xFF, false));
    EXPECT_EQ(w.ae->Rec(1)->timing.sensorClock, 0u);
    ASSERT_NO_FATAL_FAILURE(Timing(w, 0, 48000000, 1000, 60, 1, 4));
    EXPECT_EQ(w.ae->Rec(0)->timing.groupSifrLines, 376u);
    EXPECT_EQ(w.ae->Rec(1)->timing.groupSifrLines, 0u);
  });
}

// A reset puts a bracket's progress back; the filter's debug level reaches
// every channel's engine, and the setter answers the level before.
TEST_F(CameraAEFilter, AResetClearsTheBracketsProgressAndTheDebugLevelReachesEveryEngine) {
  h.Run([] {
    World w;
    auto* r = const_cast<sCAERec*>(w.ae->Rec(0));
    r->bktFrameIndex = 5, r->bktBatchEnd = 12;
    ASSERT_EQ(w.ae->Reset(0, true), 0u);
    EXPECT_EQ(r->bktFrameIndex, 0u);
    EXPECT_EQ(r->bktBatchEnd, 0u);
    int const before = w.ae->DbgLevelGet();
    EXPECT_EQ(w.ae->DbgLevelSet(15), before);
    EXPECT_EQ(w.ae->DbgLevelGet(), 15);
    EXPECT_EQ(w.ae->Engine(0)->DbgLevelGet(), 15);
    EXPECT_EQ(w.ae->Engine(1)->DbgLevelGet(), 15);
    EXPECT_EQ(w.ae->DbgLevelSet(before), 15);
    EXPECT_EQ(w.ae->Engine(1)->DbgLevelGet(), before);
  });
}

}  // namespace
