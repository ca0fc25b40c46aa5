// The infrared filter's face-capture flows on the kernel's virtual time:
// a projector model (a frame is lit when the stream is on and the engine
// asks for the projector; exposures capped by the projector's limit), a
// motion coprocessor fake that records its commands, and a capture model
// that applies bracket records one per frame. Shown: the start, the face
// lock, the projector back-off (4 x 100, 6 x 250, 7 x 400, then 800 ms),
// the data words, the biometric GMC doublet with the pair order from the
// random source, the settle timer of 0 ms, the secret probe capture that
// ends the flow, the stop, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "ae_fixture.h"
#include "camera/ae_ir_flow.h"
#include "kernel_harness.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pools.h"

namespace {

using yomble::testing::KernelHarness;
using L = sAEBracketingLayout;

// The motion coprocessor: records the commands it gets.
struct MotionCoprocessorFake {
  std::vector<uint32_t> commands;
};

struct World : CAEIRFlowHost {
  CFSM registry{"FSMMan", nullptr};
  CAEAFEIR engine{"FlowAEIR", nullptr};
  MotionCoprocessorFake motion;
  std::unique_ptr<CAEIRFlow> flow;
  _clkblk* timer = nullptr;
  SEMA sema = 0;
  uint64_t nowMs = 0;
  // Projector and capture.
  bool streaming = true;
  uint32_t limitUs = 12000;
  std::vector<std::vector<uint32_t>> words;
  std::vector<std::pair<uint64_t, bool>> streamChanges;  // time, on
  std::deque<sAEBracketingParams> starts;
  std::deque<EITUpdateParams> applying;  // bracket records, one per frame
  bool inBracketing = false;
  uint32_t frame = 0;
  uint32_t lastPattern = 0;
  aetest::Stats stats;
  sAEMetaDataExt out{};
  sAEMetaDataIRExt ir{};
  uint32_t draws = 0;
  // The frames' rate word (8.8 frames a second).
  uint32_t frameRate = 0x1E00;

  World() {
    timer = KS_alloc_timer();
    sema = static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire());
    flow = std::make_unique<CAEIRFlow>("FlowAEIR03", &engine, this);
    engine.SetRandomSource([](void* w) { return ++static_cast<World*>(w)->draws; }, this);
    stats.Flat(30);
  }
  ~World() override {
    KS_stop_timer(timer);
    KS_free_timer(timer);
  }
  void DataWords(uint32_t const* w, unsigned n) override {
    words.emplace_back(w, w + n);
    if (n == 1 && (w[0] & 0xF0000000u) == CAEIRFlow::kWordStreaming) {
      streaming = (w[0] & 1) != 0;
      streamChanges.emplace_back(nowMs, streaming);
    }
  }
  int GlimraCommand(uint32_t c) override {
    motion.commands.push_back(c);
    return 0;
  }
  void BracketingStart(sAEBracketingParams const& r) override { starts.push_back(r), inBracketing = true; }
  bool InBracketing() const override { return inBracketing; }
  void RepeatSequenceStart(sAEProjectorRepeatSequenceParams const&) override {}
  uint32_t OperationMode() const override { return 0; }
  std::vector<uint32_t> timerMs;  // each wait the flow started
  void TimerStart(uint32_t ms) override {
    timerMs.push_back(ms);
    KS_start_timer(timer, ms, 0, sema);
  }
  void TimerStop() override { KS_stop_timer(timer); }
  uint64_t TimeCode() override { return nowMs * 6000; }

  // The flow's states as they change, with the engine's mode on entry.
  std::vector<std::pair<int, uint32_t>> trail;
  void Trail() {
    if (trail.empty() || trail.back().first != flow->State()) trail.emplace_back(flow->State(), engine.AEMode());
  }
  // One millisecond of virtual time: the flow's timer.
  void Millisecond() {
    ++nowMs;
    if (KS_inqsema(sema) == SEMA_DONE) {
      KS_pend(sema);
      flow->TimerExpired();
      Trail();
    }
  }
  // One frame: the projector fires when the stream is on and the engine
  // asked for it; a bracketed capture applies one record per frame.
  void Frame() {
    sAEFrameMeta m = aetest::FrameMeta(++frame);
    m.projectorExposureLimitUs = limitUs;
    m.exposure = engine.CurrentParams().exposure ? engine.CurrentParams().exposure : 140000;
    m.analogGain = 256;
    sAEIRFrame f{};
    f.frameNumber = frame, f.frameRate = frameRate;
    if (!applying.empty()) {
      EITUpdateParams const r = applying.front();
      applying.pop_front();
      f.bracketMode = r.bracketMode;
      f.bracketLast = applying.empty();
      if (f.bracketLast) inBracketing = false;
    }
    m.projectorPattern = streaming && engine.IRMeta().strobeFlag ? 3 : 0;
    f.pattern = m.projectorPattern, f.exposureUs = engine.ExposureToExpTimeUS(m.exposure);
    lastPattern = f.pattern;
    engine.SetStats(&m, stats.Header(), stats.Size(), nullptr, 0);
    engine.Process(60u << 16, &m, nullptr, 0, false, false);
    std::memset(&out, 0, sizeof out);
    if (!starts.empty()) {
      sAEBracketingParams const r = starts.front();
      starts.pop_front();
      unsigned const n = r.frameCount;
      ASSERT_EQ(engine.GetMetaDataBracketing(engine.CurrentParams().currentEIT, 0, static_cast<uint8_t>(n), &r, &out,
                                             &ir, nullptr, &m, 1.0f),
                0u);
      for (unsigned j = 0; j < out.bracketCount; ++j) applying.push_back(out.lists.bracketList[j]);
      captures.push_back({r.mode, out.bracketCount, ir});
    } else {
      engine.GetMetaDataIR(&m, &out, &ir, nullptr);
    }
    flow->PreExposureControlProcess(out.base.flags, ir.Word(sAEMetaDataIRExt::kProjectorWord));
    flow->PostExposureControlProcess(f, false);
    Trail();
  }
  struct Capture {
    uint32_t mode;
    unsigned count;
    sAEMetaDataIRExt ir;
  };
  std::vector<Capture> captures;
  bool HasWords(std::vector<uint32_t> const& w) const {
    for (auto const& x : words)
      if (x == w) return true;
    return false;
  }
};

class CameraAEIRFlow : public ::testing::Test {
 protected:
  KernelHarness h;
  World* w = nullptr;
  void SetUp() override {
    h.Run([this] { w = new World; });
  }
  void TearDown() override {
    h.Do([this] { delete w; });
  }
  // Runs `frames` frames of 33 ms each.
  void Frames(unsigned frames) {
    for (unsigned i = 0; i < frames; ++i) {
      for (int ms = 0; ms < 33; ++ms) {
        h.Tick(1);
        h.Do([this] { w->Millisecond(); });
      }
      h.Do([this] { w->Frame(); });
    }
  }
  void Do(std::function<void()> fn) { h.Do(std::move(fn)); }
};

TEST_F(CameraAEIRFlow, AuthenticationLocksTheFaceAndBacksTheProjectorOff) {
  Do([this] {
    ASSERT_TRUE(w->flow->Ready());
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kNonHEDRIX);
    EXPECT_EQ(w->engine.AEMode(), 0u);  // automatic until a flow ends
    EXPECT_EQ(w->flow->HEDRIXStart(0, 0, 0, 0x55), 0u);
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kAuthFDAE);
    EXPECT_EQ(w->engine.AEMode(), 3u);
    EXPECT_EQ(w->engine.FaceStatusWord(), 1u);
    EXPECT_EQ(w->engine.HedrixModeWord(), 0u);
    ASSERT_EQ(w->motion.commands, std::vector<uint32_t>{2});
    // The capture start: exposure half of the value, the rate of the frame.
    w->flow->CaptureStartInit(4000, 663, 2348, 0xFF);
    uint32_t const rate = w->engine.VsizeToFrameRate(663);
    EXPECT_TRUE(w->HasWords({0x20030100u, 2000 | (rate << 16), 0, 0}));
    // A second start is refused; the flow goes on.
    EXPECT_EQ(w->flow->HEDRIXStart(1, 0, 0, 0), CAEIRFlow::kFail);
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kAuthFDAE);
  });
  // The first lit frame locks the face: projector on; the session goes on
  // with the first projector output.
  Frames(1);
  Do([this] {
    EXPECT_EQ(w->lastPattern, 3u);
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kAuthFDAEProjectorOn);
    EXPECT_TRUE(w->flow->SessionOn());
    EXPECT_TRUE(w->HasWords({0x10000000u, 1}));
  });
  // Lit frames time the projector out; pauses back off.
  Frames(560);
  Do([this] {
    std::vector<uint64_t> pauses;
    for (size_t i = 0; i + 1 < w->streamChanges.size(); ++i)
      if (!w->streamChanges[i].second && w->streamChanges[i + 1].second)
        pauses.push_back(w->streamChanges[i + 1].first - w->streamChanges[i].first);
    ASSERT_GE(pauses.size(), 19u);
    for (size_t i = 0; i < 19; ++i) {
      uint64_t const want = i < 4 ? 100 : i < 10 ? 250 : i < 17 ? 400 : 800;
      EXPECT_EQ(pauses[i], want) << "pause " << i;
    }
    EXPECT_EQ(w->flow->PauseLevel(), 4u);
    // Unlit frames during a pause end the session.
    EXPECT_TRUE(w->HasWords({0x10000000u, 0}));
    EXPECT_TRUE(w->HasWords({0x30000000u}));
    EXPECT_TRUE(w->HasWords({0x30000001u}));
    EXPECT_EQ(w->flow->HEDRIXStop(), 0u);
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kNonHEDRIX);
    EXPECT_EQ(w->motion.commands, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(w->engine.AEMode(), 2u);
    EXPECT_EQ(w->flow->PauseLevel(), 0u);
  });
}

// The flow machine is registered as the flow's name and "FSMHEDRIX".
sAEBracketingParams Bio(uint32_t mode, uint8_t count);

TEST_F(CameraAEIRFlow, TheFlowMachineIsNamedAfterTheFlow) {
  Do([this] {
    ASSERT_EQ(w->registry.TotGet(), 1);
    EXPECT_STREQ(CFSM::NameGet(w->registry.FSMByIndexGet(0)), "FlowAEIR03FSMHEDRIX");
  });
}

// With the projector lit a flow times it out after three lit frames:
// authentication (which locks the exposure at the second lit frame,
// engine mode 8) and attention at any rate, enrollment only above 30
// frames a second (the rate word 0x1E01, not 0x1E00).
TEST_F(CameraAEIRFlow, TheProjectorTimesOutAfterThreeLitFramesAsEachFlowSays) {
  struct Case {
    uint8_t mode;
    uint32_t rate;
    int lit, paused;
    bool timesOut;
    uint32_t secondFrameMode;
  };
  Case const cases[] = {
      {0, 0x1E00, CAEIRFlow::kAuthFDAEProjectorOn, CAEIRFlow::kAuthProjectorPause, true, 8},
      {1, 0x1E00, CAEIRFlow::kEnrollFDAEProjectorOn, CAEIRFlow::kEnrollProjectorPause, false, 3},
      {1, 0x1E01, CAEIRFlow::kEnrollFDAEProjectorOn, CAEIRFlow::kEnrollProjectorPause, true, 3},
      {2, 0x1E00, CAEIRFlow::kAttnFDAEProjectorOn, CAEIRFlow::kAttnProjectorPause, true, 3},
  };
  for (Case const& c : cases) {
    Do([&] {
      delete w;
      w = new World;
      w->frameRate = c.rate;
      ASSERT_EQ(w->flow->HEDRIXStart(c.mode, 0, 0, 0), 0u);
    });
    // The first lit frame locks the face.
    for (int i = 0; i < 4 && w->flow->State() != c.lit; ++i) Frames(1);
    Do([&] {
      ASSERT_EQ(w->flow->State(), c.lit) << int(c.mode) << " " << std::hex << c.rate;
      EXPECT_EQ(w->flow->ProjOnFrames(), 1u) << int(c.mode);
    });
    Frames(1);
    Do([&] {
      EXPECT_EQ(w->flow->State(), c.lit) << int(c.mode);
      EXPECT_EQ(w->engine.AEMode(), c.secondFrameMode) << int(c.mode);
    });
    Frames(1);
    Do([&] {
      EXPECT_EQ(w->flow->ProjOnFrames(), 3u) << int(c.mode);
      EXPECT_EQ(w->flow->State(), c.timesOut ? c.paused : c.lit) << int(c.mode) << " " << std::hex << c.rate;
    });
    Frames(8);
    Do([&] {
      if (!c.timesOut) {
        EXPECT_EQ(w->flow->State(), c.lit);
        EXPECT_FALSE(w->HasWords({0x30000000u}));
      }
    });
  }
}

// A biometric request in authentication goes through the GMC state to the
// GMC doublet when the second start word lets the GMC step be skipped (1
// or 2), else to the biometric doublet.
TEST_F(CameraAEIRFlow, TheSecondStartWordOneOrTwoLetsABiometricRequestSkipTheGMCStep) {
  struct Case {
    uint32_t word2;
    int state;
  };
  for (Case const c : {Case{0, CAEIRFlow::kAuthBioDoublet}, Case{1, CAEIRFlow::kAuthBioGMCDoublet},
                       Case{2, CAEIRFlow::kAuthBioGMCDoublet}, Case{3, CAEIRFlow::kAuthBioDoublet}}) {
    Do([&] {
      delete w;
      w = new World;
      ASSERT_EQ(w->flow->HEDRIXStart(0, 0, c.word2, 0), 0u);
      auto const req = Bio(11, 2);
      EXPECT_EQ(w->flow->BracketingParamsSet(&req), 0u);
      EXPECT_EQ(w->flow->State(), c.state) << c.word2;
      ASSERT_EQ(w->starts.size(), 1u) << c.word2;
      EXPECT_EQ(w->starts.front().mode, c.state == CAEIRFlow::kAuthBioGMCDoublet ? 100u : 11u) << c.word2;
    });
  }
}

// In the biometric doublet state, three lit frames before the capture
// starts time the projector out: engine mode 4 and a wait of 400 ms.
TEST_F(CameraAEIRFlow, ADoubletStateTimesTheProjectorOutFor400Ms) {
  Do([this] {
    ASSERT_EQ(w->flow->HEDRIXStart(0, 0, 0, 0), 0u);
    auto const req = Bio(11, 2);
    EXPECT_EQ(w->flow->BracketingParamsSet(&req), 0u);
    ASSERT_EQ(w->flow->State(), CAEIRFlow::kAuthBioDoublet);
    // The capture has not started yet.
    w->starts.clear(), w->inBracketing = false;
    w->timerMs.clear();
  });
  for (int i = 0; i < 6 && w->timerMs.empty(); ++i) Frames(1);
  Do([this] {
    ASSERT_EQ(w->timerMs, std::vector<uint32_t>{400});
    EXPECT_EQ(w->flow->ProjOnFrames(), 3u);
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kAuthBioDoublet);
    EXPECT_EQ(w->engine.AEMode(), 4u);
  });
}

// Enrollment's second biometric request goes through GMC straight to the
// biometric doublet (17), a state that takes a further request at once: a
// secret capture asked there is started, not held back.
TEST_F(CameraAEIRFlow, EnrollmentsBiometricDoubletTakesARequestAtOnce) {
  Do([this] { ASSERT_EQ(w->flow->HEDRIXStart(1, 0, 0, 0), 0u); });
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4 && w->flow->State() != CAEIRFlow::kEnrollFDAEProjectorOn; ++i) Frames(1);
    Do([&] {
      ASSERT_EQ(w->flow->State(), CAEIRFlow::kEnrollFDAEProjectorOn) << round;
      auto const req = Bio(11, 2);
      EXPECT_EQ(w->flow->BracketingParamsSet(&req), 0u);
      EXPECT_EQ(w->flow->State(), round ? CAEIRFlow::kEnrollBioDoublet : CAEIRFlow::kEnrollBioGMCDoublet) << round;
    });
    if (round) break;
    // The GMC doublet's capture, its settle, and back to face exposure
    // through its start.
    for (int i = 0; i < 12 && w->captures.empty(); ++i) Frames(1);
    for (int i = 0; i < 4 && w->flow->State() != CAEIRFlow::kEnrollFDAEProjectorOn; ++i) Frames(1);
    Do([&] {
      ASSERT_EQ(w->captures.size(), 1u);
      EXPECT_NE(std::find_if(w->trail.begin(), w->trail.end(),
                             [](std::pair<int, uint32_t> const& t) { return t.first == CAEIRFlow::kEnrollFDAE; }),
                w->trail.end());
    });
  }
  Do([this] {
    // Before its capture starts, a secret capture is asked.
    w->starts.clear(), w->inBracketing = false;
    auto const secret = Bio(12, 2);
    EXPECT_EQ(w->flow->BracketingParamsSet(&secret), 0u);
    EXPECT_FALSE(w->flow->SecretActive());
    EXPECT_FALSE(w->flow->BioPending());
    ASSERT_EQ(w->starts.size(), 1u);
    EXPECT_EQ(w->starts.front().mode, 12u);
  });
}

sAEBracketingParams Bio(uint32_t mode, uint8_t count) {
  sAEBracketingParams r{};
  r.mode = mode, r.frameCount = count;
  std::memcpy(reinterpret_cast<uint8_t*>(&r) + L::kPatternSet, "\x05\0\0\0", 4);
  uint16_t const order = 1;
  std::memcpy(reinterpret_cast<uint8_t*>(&r) + L::kPairOrder, &order, 2);
  return r;
}

TEST_F(CameraAEIRFlow, BiometricGMCDoubletThenSecretProbeEndTheFlow) {
  Do([this] { EXPECT_EQ(w->flow->HEDRIXStart(0, 0, 1, 0), 0u); });
  Frames(2);
  Do([this] {
    ASSERT_EQ(w->flow->State(), CAEIRFlow::kAuthFDAEProjectorOn);
    // A biometric request waits for the GMC state; with the GMC skip
    // allowed it goes to the GMC doublet at once.
    auto const req = Bio(11, 4);
    EXPECT_EQ(w->flow->BracketingParamsSet(&req), 0u);
    EXPECT_TRUE(w->flow->BioActive());
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kAuthBioGMCDoublet);
    ASSERT_EQ(w->starts.size(), 1u);
    EXPECT_EQ(w->starts.front().mode, 100u);
    EXPECT_TRUE(w->engine.StoredValid());
    EXPECT_EQ(w->engine.FaceStatusWord(), 2u);
    // A second one before the capture is refused.
    EXPECT_EQ(w->flow->BracketingParamsSet(&req), CAEIRFlow::kFail);
  });
  // The capture: the GMC frame and two pairs, one frame each.
  Frames(7);
  Do([this] {
    ASSERT_EQ(w->captures.size(), 1u);
    auto const& c = w->captures[0];
    EXPECT_EQ(c.mode, 100u);
    EXPECT_EQ(c.count, 5u);
    EXPECT_EQ(c.ir.Value(0), 6u);  // the GMC frame's code of set 5
    EXPECT_EQ(c.ir.Slot(1), c.ir.Slot(2));
    EXPECT_EQ(c.ir.Slot(3), c.ir.Slot(1) + 1);
    // Order 1 draws from the random source once per pair: draws 1 (odd,
    // the pattern first) and 2 (even, the face first).
    EXPECT_EQ(w->draws, 2u);
    EXPECT_EQ(c.ir.FrameCode(1), 0u);
    EXPECT_EQ(c.ir.Value(1), 7u);
    EXPECT_EQ(c.ir.FrameCode(3), 6u);
    // Captured; the 0 ms settle ended at the next tick: done, no request.
    EXPECT_FALSE(w->flow->BioActive());
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kAuthBioDone);
    // A secret probe of two frames ends the flow.
    auto const secret = Bio(12, 2);
    EXPECT_EQ(w->flow->BracketingParamsSet(&secret), 0u);
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kAuthSecret);
    EXPECT_TRUE(w->flow->SecretActive());
  });
  Frames(4);
  Do([this] {
    ASSERT_EQ(w->captures.size(), 2u);
    EXPECT_EQ(w->captures[1].mode, 12u);
    EXPECT_EQ(w->captures[1].count, 2u);
    EXPECT_EQ(w->flow->State(), CAEIRFlow::kNonHEDRIX);
    EXPECT_FALSE(w->flow->SecretActive());
    EXPECT_EQ(w->engine.AEMode(), 2u);
  });
}

TEST_F(CameraAEIRFlow, RequestsThatCollideOrCarryNothingAreRefused) {
  Do([this] {
    auto none = Bio(11, 0);
    auto thirteen = Bio(10, 13);
    auto manual = Bio(10, 2);
    EXPECT_EQ(w->flow->BracketingParamsSet(nullptr), CAEIRFlow::kFail);
    EXPECT_EQ(w->flow->BracketingParamsSet(&none), CAEIRFlow::kFail);
    EXPECT_EQ(w->flow->BracketingParamsSet(&thirteen), CAEIRFlow::kFail);
    EXPECT_TRUE(w->starts.empty());
    // A manual projector bracket goes at once, even outside a flow; a
    // second while the first is captured is refused.
    EXPECT_EQ(w->flow->BracketingParamsSet(&manual), 0u);
    EXPECT_EQ(w->starts.size(), 1u);
    EXPECT_EQ(w->flow->BracketingParamsSet(&manual), CAEIRFlow::kFail);
    sAEProjectorRepeatSequenceParams seq{};
    seq.frameCount = 13;
    EXPECT_EQ(w->flow->ProjectorSequenceSet(&seq), CAEIRFlow::kFail);
    EXPECT_EQ(w->flow->ProjectorSequenceSet(nullptr), CAEIRFlow::kFail);
    // The capture start outside a flow sends nothing.
    size_t const before = w->words.size();
    w->flow->CaptureStartInit(4000, 663, 2348, 0xFF);
    EXPECT_EQ(w->words.size(), before);
  });
}

TEST_F(CameraAEIRFlow, CoachingStartsInModeSixAndSevenAfterAPause) {
  Do([this] {
    EXPECT_EQ(w->flow->HEDRIXStart(3, 0, 3, 0), 0u);
    w->flow->CaptureStartInit(4000, 663, 2348, 3);  // the presence processor says 3: 20 fps
    EXPECT_TRUE(w->HasWords({0x20060100u, 2940u | (5120u << 16), 3, 1}));
  });
  Frames(40);
  Do([this] {
    // Projector on: mode 6 first, 7 on the first return after a pause,
    // then 6 again.
    std::vector<uint32_t> modes;
    for (auto const& [state, mode] : w->trail)
      if (state == CAEIRFlow::kAuthFDAEProjectorOn) modes.push_back(mode);
    ASSERT_GE(modes.size(), 3u);
    EXPECT_EQ(modes[0], 6u);
    EXPECT_EQ(modes[1], 7u);
    EXPECT_EQ(modes[2], 6u);
  });
}

}  // namespace
