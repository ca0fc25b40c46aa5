// The infrared auto-exposure filter on the kernel: its commands (and the
// malformed ones refused with a status, nothing changed), statistics frames
// on pin 0 through the colour road to one 8944-byte output each with the
// projector word, the face-capture flow driven by those frames (face lock,
// projector back-off on the flow's own timer, the data words on the output
// pipe), faces on pin 3, the GMC notification on pin 2, a biometric capture
// deferred to the flow, a repeat sequence, and the session switched off at
// the filter's stop.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "ae_fixture.h"
#include "camera/ae_filter_ir.h"
#include "kernel_harness.h"
#include "task_stack.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/rtxc_port.h"

namespace {

using yomble::testing::KernelHarness;
using L = sAEBracketingLayout;

constexpr unsigned long kCh = 3;

// Capture's side of the infrared channel's output pipe: every output record
// and every data message.
class CaptureSink : public CFilter {
 public:
  CaptureSink() : CFilter("AEIRSink", nullptr, 30, 1, 0, 0) {}
  std::vector<std::vector<uint8_t>> outputs;
  std::vector<std::vector<uint32_t>> words;
  std::vector<uint32_t> headers;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (count >= 1 && b[0] && b[0]->Data(0)) {
      auto const* p = static_cast<uint8_t const*>(b[0]->Data(0));
      outputs.emplace_back(p, p + b[0]->Payload(0));
    }
    CIOObject::BufferProcessor(pin, count, b, 0, nullptr);
  }
  void DataProcessor(unsigned long, unsigned long, void* data) override {
    // The header is gone by now: the data words follow it, their kind in
    // the top four bits of the first.
    uint32_t w[4];
    std::memcpy(w, data, sizeof w);
    unsigned const n = (w[0] >> 28) == 1 ? 2 : (w[0] >> 28) == 2 ? 4 : 1;
    words.emplace_back(w, w + n);
  }
};

struct World {
  CFSM registry{"FSMMan", nullptr};
  CAEVelmorIR* ae = nullptr;
  CaptureSink* sink = nullptr;
  CPipe* in[4] = {};
  CPipe* out = nullptr;
  CBufferPoolStatic* outPool = nullptr;
  CBufferPoolStatic* statsPool = nullptr;
  CBufferPoolStatic* metaPool = nullptr;
  CBufferPoolStatic* sharedPool = nullptr;
  aetest::Stats stats;
  std::vector<uint32_t> glimra;
  // Capture: the counter of an output is applied two frames later.
  std::deque<std::pair<uint32_t, uint16_t>> queue;
  uint16_t applied = 0;
  uint32_t frame = 0;
  static constexpr uint32_t kSharedSize = 6144;

  World() {
    ae = new CAEVelmorIR("FlowAEIR03", nullptr, 20, kCh, CAEVelmorIR::kUseCase);
    ae->SetGlimraSender(
        [](void* c, uint32_t command) {
          static_cast<World*>(c)->glimra.push_back(command);
          return 0;
        },
        this);
    sink = new CaptureSink;
    EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
    out = new CPipe("AE2Cap3", nullptr, 16);
    for (unsigned long p = 0; p < 4; ++p) {
      if (p == CAEVelmorIR::kPinRatio) continue;
      in[p] = new CPipe("Algo2AEIR", nullptr, 8);
      EXPECT_EQ(ae->BindInput(kCh, 0, p, in[p]), 0u);
    }
    EXPECT_EQ(sink->BindInput(0, out), 0u);
    EXPECT_EQ(ae->BindOutput(kCh, 0, 0, out), 0u);
    uint32_t const oSize[1] = {sAEFilterOutputIR::kSize}, align[1] = {64}, stride[1] = {0};
    outPool = new CBufferPoolStatic("AEIROut", nullptr, 4, 1, oSize, align, stride);
    EXPECT_EQ(ae->BindBufferPool(kCh, 0, 0, outPool), 0u);
    uint32_t const sSize[1] = {stats.Size()};
    statsPool = new CBufferPoolStatic("Stats", nullptr, 2, 1, sSize, align, stride);
    uint32_t const mSize[1] = {sizeof(sAEFrameRecord)};
    metaPool = new CBufferPoolStatic("Meta", nullptr, 2, 1, mSize, align, stride);
    uint32_t const hSize[1] = {kSharedSize};
    sharedPool = new CBufferPoolStatic("Shared", nullptr, 2, 1, hSize, align, stride);
    stats.Flat(40);
    EXPECT_EQ(sink->Start(), 0u);
    EXPECT_EQ(ae->Start(), 0u);
    EXPECT_EQ(ae->ChannelStart(kCh), 0u);
  }
  ~World() {
    ae->Stop();
    delete ae;
    sink->Stop();
    delete sink;
    for (CPipe* p : in) delete p;
    delete out;
    delete outPool, delete statsPool, delete metaPool, delete sharedPool;
  }

  // One frame: the statistics, the frame record (projector `pattern`,
  // `edit` for the rest) on pin 0.
  std::function<void(sAEFrameRecord&)> edit;
  void Frame(uint32_t pattern) {
    while (!queue.empty() && queue.front().first <= frame) applied = queue.front().second, queue.pop_front();
    CBuffer* s = statsPool->Get(0);
    CBuffer* m = metaPool->Get(0);
    ASSERT_TRUE(s && m);
    std::memcpy(s->Data(0), stats.bytes.data(), stats.Size());
    s->PayloadSet(stats.Size());
    sAEFrameRecord r{};
    r.engine = aetest::FrameMeta(frame);
    r.engine.aeCounterInUse = 1;
    r.engine.appliedCounter = applied;
    r.engine.exposure = 140000, r.engine.analogGain = 256, r.engine.gainB = 256, r.engine.gainC = 256;
    r.engine.frameLines = 663;
    r.engine.projectorPattern = pattern;
    r.engine.projectorExposureLimitUs = 12000;
    r.strobeState = kStrobeNone;
    r.exposureUs = 3000;
    r.applied.exposure = 140000, r.applied.analogGain = 256, r.applied.digitalGain = 256;
    r.applied.manualGain = 256, r.applied.evMinusRatio = 256;
    if (edit) edit(r);
    std::memcpy(m->Data(0), &r, sizeof r);
    m->PayloadSet(sizeof r);
    Post(CAEVelmorIR::kPinFrame, {s, m});
    size_t const before = sink->outputs.size();
    (void)before;
    if (!sink->outputs.empty()) {
      auto const* o = reinterpret_cast<sAEFilterOutput const*>(sink->outputs.back().data());
      if (o->meta.base.flags) queue.push_back({frame + 2, o->counter});
    }
    ++frame;
  }
  void Post(unsigned long pin, std::vector<CBuffer*> buffers) {
    yombleMsg msg{};
    ASSERT_TRUE(yombleMsg::Refs(&msg, buffers.size(), buffers.data(), 0, nullptr));
    ASSERT_EQ(in[pin]->Post(&msg, 0), 0u);
    for (CBuffer* b : buffers) b->Release(false, false);
  }
  // The face input: shared metadata with a face block at `at` (the offset
  // word says `offsetWord`), `count` in the block, the given entries.
  struct Face {
    uint8_t flag;
    float value, x, y, w, h;
  };
  void Faces(uint32_t offsetWord, uint16_t count, std::vector<Face> const& faces, uint32_t payload = kSharedSize) {
    CBuffer* b = sharedPool->Get(0);
    ASSERT_TRUE(b);
    auto* p = static_cast<uint8_t*>(b->Data(0));
    std::memset(p, 0, kSharedSize);
    std::memcpy(p + 160, &offsetWord, 4);  // the face block's offset word
    uint32_t const at = offsetWord < kSharedSize - 8 ? offsetWord : 512;
    std::memcpy(p + at + 4, &count, 2);
    for (size_t i = 0; i < faces.size() && at + 8 + (i + 1) * 44 <= kSharedSize; ++i) {
      uint8_t* e = p + at + 8 + i * 44;
      e[0] = faces[i].flag;
      float const v[5] = {faces[i].value, faces[i].x, faces[i].y, faces[i].w, faces[i].h};
      std::memcpy(e + 16, v, sizeof v);
    }
    b->PayloadSet(payload);
    Post(CAEVelmorIR::kPinFaces, {b});
  }
  sAEFilterOutputIR const& Last() const {
    return *reinterpret_cast<sAEFilterOutputIR const*>(sink->outputs.back().data());
  }
  bool HasWords(std::vector<uint32_t> const& w) const {
    for (auto const& x : sink->words)
      if (x == w) return true;
    return false;
  }
  bool AllHome() const {
    return outPool->BufferInPoolGet() == 4 && statsPool->BufferInPoolGet() == 2 && metaPool->BufferInPoolGet() == 2 &&
           sharedPool->BufferInPoolGet() == 2;
  }
  CAEIRFlow* Flow() const { return ae->Flow(); }
};

class CameraAEFilterIR : public ::testing::Test {
 protected:
  KernelHarness h;
  World* w = nullptr;
  void SetUp() override {
    h.Run([this] { w = new World; });
  }
  void TearDown() override {
    h.Do([this] { delete w; });
  }
  void Do(std::function<void()> fn) { h.Do(std::move(fn)); }
  // `n` frames 33 ms apart with the given projector pattern.
  void Frames(unsigned n, uint32_t pattern) {
    for (unsigned i = 0; i < n; ++i) {
      h.Tick(33);
      Do([&] { w->Frame(pattern); });
    }
  }
  // An authentication (second start word `word2`: 1 lets the GMC step be
  // skipped), its first lit frame, then a biometric request of two frames.
  void BiometricRequest(uint32_t word2);
};

sAEBracketingParams Request(uint32_t mode, uint8_t count);

void CameraAEFilterIR::BiometricRequest(uint32_t word2) {
  Do([&] { ASSERT_EQ(w->ae->HEDRIXStart(kCh, 0, 0, word2, 0), 0u); });
  Frames(1, 3);
  Do([&] {
    ASSERT_EQ(w->Flow()->State(), CAEIRFlow::kAuthFDAEProjectorOn);
    sAEBracketingParams const bio = Request(11, 2);
    EXPECT_EQ(w->ae->BracketingParamsSet(kCh, &bio, true), 0u);
  });
}

sAEBracketingParams Request(uint32_t mode, uint8_t count) {
  sAEBracketingParams r{};
  r.mode = mode, r.frameCount = count;
  uint16_t const order = 1;
  std::memcpy(reinterpret_cast<uint8_t*>(&r) + L::kPairOrder, &order, 2);
  return r;
}

TEST_F(CameraAEFilterIR, MadeWithItsEngineFlowAndTaskOnTheInfraredChannelOnly) {
  Do([this] {
    CAEVelmorIR* f = w->ae;
    ASSERT_TRUE(f->Ready());
    EXPECT_STREQ(f->EngineIR()->Name(), "FlowAEIR03AEIR");
    EXPECT_EQ(f->Engine(kCh), f->EngineIR());
    EXPECT_EQ(f->Channels(), 4u);
    for (unsigned long c = 0; c < 4; ++c) EXPECT_EQ(f->Rec(c) != nullptr, c == kCh) << c;
    EXPECT_EQ(f->Flow()->State(), CAEIRFlow::kNonHEDRIX);
    EXPECT_EQ(f->State(kCh), CAEVelmor::kRunning);
    EXPECT_EQ(f->Flow()->HedrixMode(), CAEIRFlow::kNoFlow);
    // Its own task, on the 8192-byte stack the infrared engine's step needs.
    EXPECT_EQ(aetest::TaskStack("FlowAEIR03"), rtxc_pool_stack_size(8192));
  });
}

TEST_F(CameraAEFilterIR, MalformedCommandsGetAClearStatusAndChangeNothing) {
  Do([this] {
    CAEVelmorIR* f = w->ae;
    ASSERT_EQ(f->HEDRIXStart(kCh, 2, 0, 0, 7), 0u);
    ASSERT_EQ(f->Flow()->State(), CAEIRFlow::kAttnFDAE);
    uint8_t fields[64] = {};
    sAEBracketingParams const twelve = Request(11, 12), thirteen = Request(11, 13), none = Request(11, 0);
    sAEProjectorRepeatSequenceParams repeat13{};
    repeat13.frameCount = 13;
    struct Case {
      char const* what;
      std::function<unsigned int()> post;
    };
    Case const cases[] = {
        {"flow start on a channel without state", [&] { return f->HEDRIXStart(0, 0, 0, 0, 0); }},
        {"flow start past the channels", [&] { return f->HEDRIXStart(7, 0, 0, 0, 0); }},
        {"flow start with 5 bytes of 13", [&] { return f->CmdPost3A(kAECmdHEDRIXStart, kCh, true, fields, 5, -1); }},
        {"a second flow start", [&] { return f->HEDRIXStart(kCh, 0, 0, 0, 0); }},
        {"flow stop on a channel without state", [&] { return f->HEDRIXStop(1); }},
        {"bracketing of 13 frames", [&] { return f->BracketingParamsSet(kCh, &thirteen, true); }},
        {"bracketing of no frames", [&] { return f->BracketingParamsSet(kCh, &none, true); }},
        {"bracketing without its table",
         [&] {
           uint8_t b[43] = {};
           uint32_t const mode = 11, count = 2;
           std::memcpy(b, &mode, 4), std::memcpy(b + 15, &count, 4);
           return f->CmdPost3A(kAECmdBracketingParamsSet, kCh, true, b, sizeof b, -1);
         }},
        {"bracketing with 20 bytes of 43",
         [&] { return f->CmdPost3A(kAECmdBracketingParamsSet, kCh, true, fields, 20, -1); }},
        {"repeat sequence without its record",
         [&] { return f->CmdPost3A(kAECmdProjectorRepeatParamsSet, kCh, true, fields, 8, -1); }},
        {"repeat sequence of 13 codes", [&] { return f->ProjectorRepeatParamsSet(kCh, &repeat13, true); }},
        {"unknown id 100", [&] { return f->CmdPost3A(100, kCh, true, fields, 8, -1); }},
    };
    for (Case const& c : cases) {
      EXPECT_EQ(c.post(), kAMFRefused) << c.what;
      EXPECT_EQ(f->Flow()->State(), CAEIRFlow::kAttnFDAE) << c.what;
      EXPECT_EQ(f->Flow()->HedrixMode(), 2u) << c.what;
      EXPECT_FALSE(f->Flow()->BioPending()) << c.what;
      EXPECT_EQ(f->State(kCh), CAEVelmor::kRunning) << c.what;
    }
    EXPECT_EQ(w->glimra, std::vector<uint32_t>{2});
    // Well-formed commands still pass: a colour command through the colour
    // table, a request of twelve frames, the stop.
    EXPECT_EQ(f->TargetBrightnessSet(kCh, 60, true), 0u);
    EXPECT_EQ(f->BracketingParamsSet(kCh, &twelve, true), 0u);
    EXPECT_EQ(f->HEDRIXStop(kCh), 0u);
    EXPECT_EQ(f->Flow()->State(), CAEIRFlow::kNonHEDRIX);
    EXPECT_EQ(w->glimra, (std::vector<uint32_t>{2, 3}));
  });
}

TEST_F(CameraAEFilterIR, FramesGiveInfraredOutputsAndDriveTheFlowWithTheProjectorBackOff) {
  Do([this] {
    ASSERT_EQ(w->ae->HEDRIXStart(kCh, 0, 0, 0, 0x55), 0u);
    EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAuthFDAE);
    // The capture start: half of the value, the frame's rate.
    w->ae->CaptureStartInit(kCh, 4000);
    w->ae->CaptureStartInit(1, 4000);  // not the infrared channel: nothing
  });
  h.Tick(1);
  Do([this] {
    ASSERT_EQ(w->sink->words.size(), 1u);
    EXPECT_EQ(w->sink->words[0][0], 0x20030100u);
    EXPECT_EQ(w->sink->words[0][1] & 0xFFFF, 2000u);
  });
  // The first lit frame locks the face: projector on.
  Frames(1, 3);
  Do([this] {
    ASSERT_EQ(w->sink->outputs.size(), 1u);
    EXPECT_EQ(w->sink->outputs[0].size(), sAEFilterOutputIR::kSize);
    EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAuthFDAEProjectorOn);
    EXPECT_TRUE(w->AllHome());
  });
  // Lit frames with their outputs applied: after three the projector
  // pauses for 100 ms, and the flow's timer turns it on again.
  for (int i = 0; i < 8 && w->Flow()->State() != CAEIRFlow::kAuthProjectorPause; ++i) Frames(1, 3);
  Do([this] {
    EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAuthProjectorPause);
    EXPECT_EQ(w->Flow()->PauseCount(), 1u);
  });
  h.Tick(1);
  Do([this] { EXPECT_TRUE(w->HasWords({0x30000000u})); });
  h.Tick(98);
  Do([this] { EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAuthProjectorPause); });
  h.Tick(3);
  Do([this] {
    EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAuthFDAEProjectorOn);
    EXPECT_TRUE(w->HasWords({0x30000001u}));
    // Every output is an infrared one; those that update the exposure ask
    // for the projector.
    unsigned lit = 0;
    for (auto const& o : w->sink->outputs) {
      ASSERT_EQ(o.size(), sAEFilterOutputIR::kSize);
      auto const* r = reinterpret_cast<sAEFilterOutputIR const*>(o.data());
      if (r->out.meta.base.flags & 0x400) lit += r->ir.Word(sAEMetaDataIRExt::kProjectorWord) == 3;
    }
    EXPECT_GT(lit, 0u);
    EXPECT_EQ(w->Last().out.meta.irMarker, 0u) << "the flow's mode";
    EXPECT_EQ(w->ae->HEDRIXStop(kCh), 0u);
    EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kNonHEDRIX);
    EXPECT_EQ(w->glimra, (std::vector<uint32_t>{2, 3}));
  });
}

TEST_F(CameraAEFilterIR, FacesOnPin3ReachTheFlowOnlyFromAWellFormedBlock) {
  Do([this] { ASSERT_EQ(w->ae->HEDRIXStart(kCh, 2, 0, 0, 0), 0u); });
  h.Tick(1);
  Do([this] { EXPECT_EQ(w->ae->EngineIR()->FaceStatusWord(), 1u); });
  World::Face const good{1, 250.0f, 600, 500, 900, 900}, unflagged{0, 250.0f, 600, 500, 900, 900};
  struct Case {
    char const* what;
    uint32_t offset;
    uint16_t count;
    std::vector<World::Face> faces;
    uint32_t payload;
  };
  std::vector<Case> const bad = {
      {"no block", 0, 1, {good}, World::kSharedSize},
      {"block past the payload", World::kSharedSize + 64, 1, {good}, World::kSharedSize},
      {"block not aligned", 514, 1, {good}, World::kSharedSize},
      {"no faces", 512, 0, {good}, World::kSharedSize},
      {"entries past the payload", 512, 2, {unflagged, good}, 512 + 8 + 44 + 10},
      {"payload shorter than the offset word", 512, 1, {good}, 100},
      {"no flagged face", 512, 3, {unflagged, unflagged, unflagged}, World::kSharedSize},
  };
  for (Case const& c : bad) {
    Do([&] { w->Faces(c.offset, c.count, c.faces, c.payload); });
    h.Tick(1);
    Do([&] {
      EXPECT_EQ(w->ae->EngineIR()->FaceStatusWord(), 1u) << c.what;
      EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAttnFDAE) << c.what;
      EXPECT_TRUE(w->AllHome()) << c.what;
    });
  }
  // A count above 16 looks at the first 16; the second entry is flagged.
  Do([&] { w->Faces(512, 40, {unflagged, good}); });
  h.Tick(1);
  Do([&] {
    EXPECT_EQ(w->ae->EngineIR()->FaceStatusWord(), 2u);  // the face found
    EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAttnFDAE);
    EXPECT_TRUE(w->AllHome());
  });
}

TEST_F(CameraAEFilterIR, ABiometricRequestWaitsForTheFlowAndRunsAsABracketedCapture) {
  // In state 2 a biometric request is deferred: the flow goes to GMC and,
  // GMC skippable, straight to the GMC doublet, which starts the bracketed
  // capture on the colour machine.
  BiometricRequest(1);
  Do([this] {
    sAEBracketingParams const bio = Request(11, 2);
    EXPECT_TRUE(w->Flow()->BioActive());
    EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAuthBioGMCDoublet);
    EXPECT_EQ(w->ae->State(kCh), CAEVelmor::kBracketing);
    EXPECT_EQ(w->ae->Rec(kCh)->bktMode, 100u);
    EXPECT_TRUE(w->Flow()->SessionOn());
    // A second one is refused while the first is not captured, and a
    // manual projector bracket while the colour machine brackets.
    EXPECT_EQ(w->ae->BracketingParamsSet(kCh, &bio, true), kAMFRefused);
    sAEBracketingParams const manual = Request(10, 2);
    EXPECT_EQ(w->ae->BracketingParamsSet(kCh, &manual, true), kAMFRefused);
    EXPECT_EQ(w->ae->Rec(kCh)->bktMode, 100u);
  });
  // The next frame with the last output applied carries the records.
  Frames(2, 3);
  Do([this] {
    sAEFilterOutputIR const& o = w->Last();
    EXPECT_EQ(o.out.meta.bracketCount, 3u) << "the GMC frame and one pair";
  });
  // The capture reports the last frame of the capture: captured.
  Do([this] {
    w->edit = [](sAEFrameRecord& r) { r.bracketingCaptureLast = 1, r.bracketingMode = 11; };
  });
  Frames(1, 3);
  Do([this] {
    w->edit = nullptr;
    EXPECT_FALSE(w->Flow()->BioActive());
    EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAuthBioCaptured);
  });
}

TEST_F(CameraAEFilterIR, EnrollmentTimesTheProjectorOutOnlyAboveThirtyFramesASecond) {
  // The frame's rate comes from its lines: 663 lines of 2348 ticks at
  // 46.7 MHz are 29.99 frames a second, 662 lines 30.04.
  struct Case {
    uint32_t lines;
    bool timesOut;
  };
  for (Case const c : {Case{663, false}, Case{662, true}}) {
    Do([&] {
      ASSERT_EQ(w->ae->HEDRIXStart(kCh, 1, 0, 0, 0), 0u);
      w->edit = [&](sAEFrameRecord& r) { r.engine.frameLines = c.lines; };
    });
    Frames(1, 3);
    Do([&] { ASSERT_EQ(w->Flow()->State(), CAEIRFlow::kEnrollFDAEProjectorOn) << c.lines; });
    for (int i = 0; i < 10 && w->Flow()->State() == CAEIRFlow::kEnrollFDAEProjectorOn; ++i) Frames(1, 3);
    Do([&] {
      EXPECT_EQ(w->Flow()->State(),
                c.timesOut ? CAEIRFlow::kEnrollProjectorPause : CAEIRFlow::kEnrollFDAEProjectorOn)
          << c.lines;
      EXPECT_EQ(w->ae->HEDRIXStop(kCh), 0u);
      w->edit = nullptr;
    });
  }
}

TEST_F(CameraAEFilterIR, TheGMCNotificationOnPin2IsTakenAndItsBuffersGoHome) {
  // Without a GMC skip the biometric request goes through GMC to the
  // biometric doublet; a GMC notification there changes nothing.
  BiometricRequest(0);
  Do([this] {
    ASSERT_EQ(w->Flow()->State(), CAEIRFlow::kAuthBioDoublet);
    CBuffer* b = w->sharedPool->Get(0);
    b->PayloadSet(16);
    w->Post(CAEVelmorIR::kPinGMCDone, {b});
  });
  h.Tick(1);
  Do([this] {
    EXPECT_EQ(w->Flow()->State(), CAEIRFlow::kAuthBioDoublet);
    EXPECT_TRUE(w->AllHome());
  });
}

TEST_F(CameraAEFilterIR, ARepeatSequenceRunsOnTheColourMachineAndAdvancesTheCounter) {
  Frames(3, 3);
  Do([this] {
    sAEProjectorRepeatSequenceParams p{};
    p.frameCount = 2, p.frameAdvance = 2, p.codes[0] = 5, p.codes[1] = 4;
    EXPECT_EQ(w->ae->ProjectorRepeatParamsSet(kCh, &p, true), 0u);
    EXPECT_EQ(w->ae->State(kCh), CAEVelmor::kRepeatSequence);
  });
  uint16_t before = 0;
  Do([&] { before = w->ae->Rec(kCh)->updateCounter; });
  for (int i = 0; i < 4 && w->ae->State(kCh) == CAEVelmor::kRepeatSequence; ++i) Frames(1, 3);
  Do([&] {
    EXPECT_EQ(w->ae->State(kCh), CAEVelmor::kRunning);
    EXPECT_EQ(w->ae->Rec(kCh)->operationMode, 5u);
    EXPECT_EQ(w->ae->EngineIR()->AEMode(), 5u);
    EXPECT_EQ(w->ae->Rec(kCh)->updateCounter, before + 2);
    EXPECT_EQ(w->Last().out.counter, before + 2);
    EXPECT_EQ(w->Last().out.meta.base.flickerFreq, 0x3C0000u);
    EXPECT_TRUE(w->AllHome());
  });
  // In the sequence's operation mode only lit frames are metered (each
  // frame here has the last update applied).
  Do([&] {
    w->edit = [this](sAEFrameRecord& r) { r.engine.appliedCounter = w->ae->Rec(kCh)->updateCounter; };
  });
  for (uint32_t const pattern : {0u, 3u, 0u}) {
    Frames(1, pattern);
    Do([&] { EXPECT_EQ(w->ae->Desc(kCh)->framesSkipped, pattern == 3 ? 0u : 1u) << pattern; });
  }
  Do([&] {
    w->edit = nullptr;
    EXPECT_TRUE(w->AllHome());
  });
}

// A channel starts its update counter at 1 in a coaching flow (mode 3), at
// 0 in any other.
TEST_F(CameraAEFilterIR, AChannelStartsItsUpdateCounterAtOneInACoachingFlow) {
  struct Case {
    uint8_t mode;
    uint16_t counter;
  };
  for (Case const c : {Case{0, 0}, Case{3, 1}, Case{1, 0}}) {
    Do([&] {
      ASSERT_EQ(w->ae->HEDRIXStart(kCh, c.mode, 0, 0, 0), 0u);
      EXPECT_EQ(w->ae->ChannelStop(kCh, -1), 0u);
      EXPECT_EQ(w->ae->ChannelStart(kCh), 0u);
      EXPECT_EQ(w->ae->Rec(kCh)->updateCounter, c.counter) << int(c.mode);
      EXPECT_EQ(w->ae->HEDRIXStop(kCh), 0u);
    });
  }
}

TEST_F(CameraAEFilterIR, TheStopSwitchesTheSessionOff) {
  BiometricRequest(1);
  Do([this] {
    ASSERT_TRUE(w->Flow()->SessionOn());
    w->ae->Stop();
  });
  h.Tick(1);
  Do([this] {
    EXPECT_FALSE(w->Flow()->SessionOn());
    EXPECT_TRUE(w->HasWords({0x10000000u, 0}));
  });
}

}  // namespace
