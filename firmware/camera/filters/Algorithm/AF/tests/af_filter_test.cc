// The focus filter on the kernel: every command id through its command
// processor, run at once and parked across a statistics trigger, the
// properties, malformed commands, the held bracket focus, and frames from
// a capture that applies each lens request on an actuator model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "actuator_devices/chip.h"
#include "af_fixture.h"
#include "af_log_capture.h"
#include "bsp_port/arm_host.h"
#include "camera/af_filter.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/blurm_filter.h"
#include "camera_devices/defocus.h"
#include "camera/fakes/recorder.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/rpc_client.h"
#include "kernel_harness.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using yomble::testing::KernelHarness;
using M = sAFMetaData;
using Recorder = camera::fakes::Recorder;

// Capture's side of "AF2IC": a copy of every record.
class Sink : public CFilter {
 public:
  Sink() : CFilter("AFSink", nullptr, 30, 1, 0, 0) {}
  std::vector<sAFMetaData> seen;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (count >= 1 && b[0] && b[0]->Payload(0) >= M::kSize) {
      sAFMetaData m;
      std::memcpy(&m, b[0]->Data(0), sizeof m);
      seen.push_back(m);
    }
    CIOObject::BufferProcessor(pin, count, b, 0, nullptr);
  }
};

// A controller task that sends a bracket focus and waits for its answer.
class Controller : public CFilter {
 public:
  Controller() : CFilter("AFCtl", nullptr, 25, 0, 0, 0) {}
  CAFVelmor* af = nullptr;
  unsigned int result = 0x1234;
  bool done = false;
  void Ask() {
    done = false, result = 0x1234;
    CmdBuild(&record, 0, 1, 0);
    ASSERT_EQ(Cmd(&record, 0), 0u);
  }

 protected:
  unsigned long CmdProcessor(unsigned long, unsigned long, unsigned long, void*) override {
    result = af->FocusAndSuspendForBracket(0, false);
    done = true;
    return 0;
  }

 private:
  sCIOObjectCmd record{};
};

// The filter with a scripted lens run mode per channel.
class AFLens : public CAFVelmor {
 public:
  explicit AFLens(unsigned long base = 0) : CAFVelmor("FlowAFDualPrime", nullptr, 20, base, 4) {}
  uint32_t aps[4] = {};
  uint32_t ApsRunMode(unsigned long ch) const override { return ch < 4 ? aps[ch] : 0; }
  // Every command taken: its id and its message length (payload + 4).
  std::vector<std::pair<unsigned long, unsigned long>> taken;
  // A view handed in below the intake for the next record of a channel,
  // for the focus filter's own logic on fields the phase-detection record
  // does not carry.
  std::atomic<bool> viewPending[4] = {};
  sAFPdafResult view[4] = {};

 protected:
  void PdafIntake(unsigned long ch, uint8_t const* record, sAFPdafResult& v) override {
    CAFVelmor::PdafIntake(ch, record, v);
    if (ch < 4 && viewPending[ch].exchange(false)) v = view[ch];
  }
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override {
    taken.push_back({code, length + 4});
    return CAFVelmor::CmdProcessor(code, length, capacity, args);
  }
};

struct World {
  static constexpr uint64_t kFrameCounts = 200000;  // 33.3 ms of 6 counts a microsecond
  AFLens* af = nullptr;
  Sink* sink = nullptr;
  Controller* ctl = nullptr;
  CPipe* in = nullptr;
  CPipe* out = nullptr;
  CBufferPoolStatic* outPool = nullptr;
  CBufferPoolStatic* statsPool = nullptr;
  CBufferPoolStatic* metaPool = nullptr;
  CBufferPoolStatic* pdafPool = nullptr;
  CBufferPoolStatic* hostPool = nullptr;
  CPipe* pdafIn = nullptr;
  aftest::Stats stats;
  static constexpr uint32_t kHostSize = 0x200 + sAFSharedAF::kSize + sAFPdafResult::kDebugSize;
  uint64_t now = 6000000;

  // `hostBytes`: the size of the HR data buffers lent with the frames;
  // `base`: the first flow channel the filter serves (its channel 0 is
  // bound and started).
  explicit World(uint32_t hostBytes = kHostSize, unsigned long base = 0) {
    Recorder::Instance().Default("IspTimeCodeGet", now);
    af = new AFLens(base);
    EXPECT_EQ(af->Spawn(CAFVelmor::kStackSize * 4, 0, nullptr, false), 0u);
    sink = new Sink;
    EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
    ctl = new Controller;
    ctl->af = af;
    EXPECT_EQ(ctl->Spawn(4096, 0, nullptr, false), 0u);
    in = new CPipe("Stat2AF0", nullptr, 8);
    out = new CPipe("AF2IC0", nullptr, 8);
    EXPECT_EQ(af->BindInput(base, 0, 0, in), 0u);
    EXPECT_EQ(sink->BindInput(0, out), 0u);
    EXPECT_EQ(af->BindOutput(base, 0, 0, out), 0u);
    uint32_t const oSize[1] = {M::kSize}, align[1] = {64}, stride[1] = {0};
    outPool = new CBufferPoolStatic("AFOut", nullptr, 4, 1, oSize, align, stride);
    EXPECT_EQ(af->BindBufferPool(base, 0, 0, outPool), 0u);
    uint32_t const sSize[1] = {static_cast<uint32_t>(stats.Size())};
    statsPool = new CBufferPoolStatic("Stats", nullptr, 2, 1, sSize, align, stride);
    // The frame record's focus part lies at kAFFrameMetaOffset, as the
    // capture lays it out.
    uint32_t const mSize[1] = {kAFFrameMetaOffset + sizeof(sAFFrameMeta)};
    metaPool = new CBufferPoolStatic("Meta", nullptr, 2, 1, mSize, align, stride);
    uint32_t const pSize[1] = {sAFPdafRecord::kSize}, hSize[1] = {hostBytes};
    pdafPool = new CBufferPoolStatic("Pdaf", nullptr, 2, 1, pSize, align, stride);
    hostPool = new CBufferPoolStatic("Host", nullptr, 2, 1, hSize, align, stride);
    pdafIn = new CPipe("PDAF2AF0", nullptr, 8);
    EXPECT_EQ(af->BindInput(base, 0, 2, pdafIn), 0u);
    EXPECT_EQ(sink->Start(), 0u);
    EXPECT_EQ(ctl->Start(), 0u);
    EXPECT_EQ(af->Start(), 0u);
    EXPECT_EQ(af->ChannelStart(base), 0u);
  }
  ~World() {
    af->Stop();
    delete af;
    sink->Stop();
    delete sink;
    ctl->Stop();
    delete ctl;
    delete in;
    delete out;
    delete pdafIn;
    delete outPool, delete statsPool, delete metaPool, delete pdafPool, delete hostPool;
  }
  // A phase-detection result on input 2, held until the next frame: the
  // view's fields that the phase-detection filter's record carries, written
  // in that record's layout (the others cannot reach the focus filter).
  static std::vector<uint8_t> Record(sAFPdafResult const& r) {
    using P = sAFPdafRecord;
    using R = sAFPdafResult;
    std::vector<uint8_t> rec(P::kSize, 0);
    AFPut<uint64_t>(rec.data(), P::kChannel, 0);
    AFPut<uint32_t>(rec.data(), P::kFlow, AFGet<uint32_t>(r.bytes, R::kStatus));
    AFPut<float>(rec.data(), P::kWeight, AFGet<float>(r.bytes, R::kConfidence));
    AFPut<uint16_t>(rec.data(), P::kFocusPos, AFGet<uint16_t>(r.bytes, R::kFocusPos));
    AFPut<uint16_t>(rec.data(), P::kFocusPosGoal, AFGet<uint16_t>(r.bytes, R::kGoalPos));
    AFPut<float>(rec.data(), P::kTargetPos, AFGet<float>(r.bytes, R::kExactGoal));
    AFPut<uint16_t>(rec.data(), P::kBaseLimit, AFGet<uint16_t>(r.bytes, R::kMinStep));
    AFPut<uint16_t>(rec.data(), P::kLimit, AFGet<uint16_t>(r.bytes, R::kMoveLimit));
    rec[P::kForcedTrigger] = r.bytes[R::kForced];
    std::memcpy(rec.data() + P::kSearchPos, r.bytes + R::kPositions, 32);
    std::memcpy(rec.data() + P::kSearchPosCount, r.bytes + R::kPositionCount, 2);
    std::memcpy(rec.data() + P::kDebug, r.bytes + R::kHostData, P::kDebugSize);
    std::memcpy(rec.data() + P::kFocusMap, r.bytes + R::kDebug, P::kFocusMapSize);
    return rec;
  }
  void Pdaf(sAFPdafResult const& r) { PdafRecord(Record(r)); }
  // The view itself, below the intake, on the next record of channel `ch`.
  void PdafView(sAFPdafResult const& r, unsigned long ch = 0) {
    af->view[ch] = r;
    af->viewPending[ch] = true;
    if (ch == 0) PdafRecord(Record(r));
  }
  void PdafRecord(std::vector<uint8_t> const& rec) {
    CBuffer* b = pdafPool->Get(0);
    ASSERT_TRUE(b);
    ASSERT_LE(rec.size(), size_t{sAFPdafRecord::kSize});
    if (!rec.empty()) std::memcpy(b->Data(0), rec.data(), rec.size());
    b->PayloadSet(rec.size());
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 1;
    msg.ref.buffers[0] = b;
    ASSERT_EQ(pdafIn->Post(&msg, 0), 0u);
    b->Release(false, false);
  }
  // The HR data buffer of the next frame: the header's offsets and the
  // bytes behind them; after the frame, `host` holds what the filter wrote.
  std::vector<uint8_t> host;
  // The statistics trigger, as the statistics filter sends it before the
  // frame's buffers.
  void Trigger() {
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgData, 0, 16);
    uint32_t const words[4] = {0xFFFFFFFCu, 0, 0, 0};
    std::memcpy(msg.data, words, sizeof words);
    ASSERT_EQ(in->Post(&msg, 0), 0u);
  }
  // One frame: the statistics and the frame record with the applied
  // focus record capture returns.
  void Frame(sAFMetaData const& applied, std::function<void(sAFFrameMeta&)> edit = nullptr) {
    now += kFrameCounts;
    Recorder::Instance().Default("IspTimeCodeGet", now);
    CBuffer* s = statsPool->Get(0);
    CBuffer* m = metaPool->Get(0);
    ASSERT_TRUE(s && m);
    std::memcpy(s->Data(0), stats.bytes.data(), stats.Size());
    s->PayloadSet(static_cast<uint32_t>(stats.Size()));
    sAFFrameMeta f{};
    f.initialPosition = -1;
    f.frameRate = 30 * 256;
    f.applied = applied;
    if (edit) edit(f);
    std::memcpy(static_cast<uint8_t*>(m->Data(0)) + kAFFrameMetaOffset, &f, sizeof f);
    m->PayloadSet(kAFFrameMetaOffset + sizeof f);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    CBuffer* hb = nullptr;
    if (!host.empty()) {
      hb = hostPool->Get(0);
      ASSERT_TRUE(hb);
      std::memcpy(hb->Data(0), host.data(), host.size());
      hb->PayloadSet(static_cast<uint32_t>(host.size()));
    }
    msg.ref.count = hb ? 3 : 2;
    msg.ref.buffers[0] = s, msg.ref.buffers[1] = m, msg.ref.buffers[2] = hb;
    ASSERT_EQ(in->Post(&msg, 0), 0u);
    s->Release(false, false), m->Release(false, false);
    if (hb) {
      std::memcpy(host.data(), hb->Data(0), host.size());
      hb->Release(false, false);
    }
  }
  // A statistics record and a frame record on another channel's
  // statistics pipe.
  void PostFrame(CPipe& pipe, aftest::Stats const& st, sAFFrameMeta const& f) {
    CBuffer* s = statsPool->Get(0);
    CBuffer* m = metaPool->Get(0);
    ASSERT_TRUE(s && m);
    std::memcpy(s->Data(0), st.bytes.data(), st.Size());
    s->PayloadSet(static_cast<uint32_t>(st.Size()));
    std::memcpy(static_cast<uint8_t*>(m->Data(0)) + kAFFrameMetaOffset, &f, sizeof f);
    m->PayloadSet(kAFFrameMetaOffset + sizeof f);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 2;
    msg.ref.buffers[0] = s, msg.ref.buffers[1] = m;
    ASSERT_EQ(pipe.Post(&msg, 0), 0u);
    s->Release(false, false), m->Release(false, false);
  }
  bool AllHome() const {
    return outPool->BufferInPoolGet() == 4 && statsPool->BufferInPoolGet() == 2 && metaPool->BufferInPoolGet() == 2 &&
           pdafPool->BufferInPoolGet() == 2 && hostPool->BufferInPoolGet() == 2;
  }
};

class CameraAFFilter : public ::testing::Test {
 protected:
  KernelHarness h;
};

// One row per command id: its arguments, what to set up before, and what
// must hold once it ran. `parks`: with the run-now flag clear it waits for
// the statistics trigger.
struct Row {
  uint32_t id;
  std::vector<uint8_t> args;
  bool parks;
  std::function<void(World&)> setup;
  std::function<bool(World&)> ran;
  std::vector<uint8_t> reply = {};  // expected reply bytes, when any
};

std::vector<uint8_t> U32(std::initializer_list<uint32_t> v) {
  std::vector<uint8_t> b;
  for (uint32_t x : v)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return b;
}
std::vector<uint8_t> Addr(void const* p) {
  std::vector<uint8_t> b(8);
  uint64_t const a = reinterpret_cast<uintptr_t>(p);
  std::memcpy(b.data(), &a, 8);
  return b;
}

uint8_t gPositions[3] = {10, 20, 30};
uint8_t gGot[16];
sAFSearchPos gGet{gGot, 16, {}};
uint8_t gDebug[5][2560];
uint32_t gCount;
uint16_t gHistPos[256];
uint8_t gHistory[CAFAFE::kScoreHistorySize];
uint8_t gFocusNow[44];
sFocusPeakTrackingSpeedTable gTable{};

std::vector<Row> Rows() {
  auto st = [](World& w) { return w.af->State(0); };
  auto en = [](World& w) { return w.af->Engine(0); };
  std::vector<Row> r;
  r.push_back({0, {}, true, [](World& w) { w.af->PropertyWrite(0, 0x702, 9); },
               [=](World& w) { return st(w)->peakTrackingSpeed == 3; }});
  r.push_back({1, {}, true, nullptr, [](World& w) { return w.af->UpdateSuspended(); }});
  r.push_back({2, {}, true, [](World& w) { w.af->CmdPostAF(1, 0, true, nullptr, 0); },
               [](World& w) { return !w.af->UpdateSuspended(); }});
  r.push_back({3, U32({0x702, 7}), false, nullptr, [=](World& w) { return st(w)->peakTrackingSpeed == 7; }});
  r.push_back({4, U32({0x702, 0}), false, nullptr, nullptr, U32({0x702, 3})});
  r.push_back({5, std::vector<uint8_t>(16, 9), true, nullptr, [=](World& w) {
                 uint8_t g[16];
                 en(w)->GetWindowWeight(g);
                 return g[15] == 9;
               }});
  r.push_back({6, std::vector<uint8_t>(16, 0), false, nullptr, nullptr, std::vector<uint8_t>(16, 255)});
  {
    std::vector<uint8_t> a = Addr(gPositions);
    a.push_back(3), a.push_back(0);
    r.push_back({7, a, true, nullptr, [=](World& w) { return en(w)->NumScanPositions() == 3; }});
  }
  r.push_back({8, Addr(&gGet), false, [](World&) { gGet.count = 16; },
               [](World&) { return gGet.count == 9 && gGot[8] == 255; }});
  r.push_back({9, {1, 0, 2, 48}, true, nullptr, [=](World& w) {
                 uint8_t a, b, c, d;
                 en(w)->GetEarlyOutParam(&a, &b, &c, &d);
                 return a == 1 && c == 2 && d == 48;
               }});
  r.push_back({10, {0, 0, 0, 0}, false, nullptr, nullptr, {0, 0, 0, 0}});
  r.push_back({11, {}, true, [](World& w) { w.af->PropertyWrite(0, 0x701, 1); },
               [=](World& w) { return st(w)->bCafEnabled == 0; }});
  r.push_back({12, U32({1}), true, nullptr, [=](World& w) { return en(w)->PeakPredictionEnabled() == 1; }});
  r.push_back({13, {140, 0, 0, 0, 7, 0, 0, 0}, true, nullptr,
               [=](World& w) { return en(w)->ManualState() == 1 && st(w)->bManualMovePending; }});
  r.push_back({14, {1}, true, nullptr, [](World& w) { return w.af->Options().bFocusNowHintFW == 1; }});
  r.push_back({15, {0}, false, [](World& w) { w.af->CmdPostAF(14, 0, true, "\1", 1); }, nullptr, {1}});
  r.push_back({16, {1}, true, [](World& w) { w.af->BoardIdSet(175); },
               [](World& w) { return w.af->Options().bBlurMAF == 1 && w.af->Options().bObjectTiles == 0; }});
  r.push_back({17, {0}, false, nullptr, nullptr, {0}});
  r.push_back({18, {1, 1, 0, 1, 1}, true, nullptr,
               [](World& w) { return w.af->Options().bAdaptiveTracking && w.af->Options().bObjectTiles; }});
  r.push_back({19, {9, 9, 9, 9, 9}, false, nullptr, nullptr, {0, 0, 0, 0, 0}});
  r.push_back({20, {1}, true, nullptr, [](World& w) { return w.af->Options().bQuolbinEnable == 1; }});
  r.push_back({21, {9}, false, nullptr, nullptr, {0}});
  r.push_back({22, {2}, true, nullptr, [](World& w) { return w.af->Options().focusRangeRestrictionMode == 2; }});
  r.push_back({23, {9}, false, nullptr, nullptr, {0}});
  r.push_back({24, {9, 0}, false, nullptr, nullptr, {0, 0}});  // no history buffers: 0
  r.push_back({25, U32({1}), true, nullptr,
               [=](World& w) { return en(w)->HistoryBuffersEnabled() == 1 && st(w)->afHistoryBuffers == 1; }});
  r.push_back({26, {12, 0}, true, nullptr, [=](World& w) { return en(w)->FocusPosOverrideGet() == 12; }});
  r.push_back({27, U32({1}), true, nullptr, [](World&) { return true; }});
  r.push_back({28, U32({2, 5}), true, nullptr,
               [=](World& w) { return st(w)->scanDirectionHint == 2 && st(w)->peakTrackingSpeed == 5; }});
  r.push_back({29, {1, 0}, true, nullptr, [=](World& w) {
                 uint16_t m = 0;
                 en(w)->FocusModeGet(&m);
                 return m == 1;
               }});
  r.push_back({30, {9, 9}, false, nullptr, nullptr, {0, 0}});
  r.push_back({31, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0}, true, nullptr, [=](World& w) {
                 uint16_t v[5];
                 en(w)->MatrixModeConfigGet(v);
                 return v[0] == 1 && v[4] == 5;
               }});
  r.push_back({32, std::vector<uint8_t>(10, 0), false, nullptr, nullptr, {75, 0, 2, 0, 56, 0, 20, 0, 42, 0}});
  {
    std::vector<uint8_t> a;
    for (int i = 0; i < 5; ++i) {
      auto x = Addr(gDebug[i]);
      a.insert(a.end(), x.begin(), x.end());
    }
    a.resize(48);
    r.push_back({33, a, false, [](World&) { std::memset(gDebug, 0xAB, sizeof gDebug); },
                 [](World&) { return gDebug[4][2559] == 0 && gDebug[0][63] == 0 && gDebug[0][64] == 0xAB; }});
  }
  {
    std::vector<uint8_t> a = Addr(&gCount), b = Addr(gHistPos), c = Addr(gHistory);
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    r.push_back({34, a, false, [](World&) { gCount = 99; }, [](World&) { return gCount == 0; }});
  }
  r.push_back({35, {1, 2}, false, nullptr,
               [=](World& w) { return st(w)->bCafEnabled == 1 && st(w)->continuousFocusMode == 2; }});
  r.push_back({36, {0}, false, nullptr, [=](World& w) { return st(w)->bPdafRequested == 0; }});
  r.push_back({37, {}, false, nullptr,
               [](World& w) { return w.af->State(0)->bRefocusRequest == 1 && w.af->State(1)->bRefocusRequest == 1; }});
  r.push_back({39, U32({700000}), false, nullptr, [](World& w) {
                 uint32_t v = 0;
                 return w.af->PropertyRead(0, 0x711, &v) == 0 && v == 0;
               }});
  r.push_back({40, Addr(gFocusNow), false, [](World&) { AFPut<uint32_t>(gFocusNow, 40, 0x4711); },
               [](World& w) { return w.af->State(0)->focusNowId == 0x4711 && w.af->State(1)->focusNowId == 0x4711; }});
  r.push_back({41, U32({9}), false, nullptr, nullptr, U32({0})});
  r.push_back({42, U32({9}), false, nullptr, nullptr, U32({0})});
  r.push_back({43, U32({0}), false, nullptr, [](World& w) {
                 uint32_t v = 0;
                 return w.af->PropertyRead(0, 0x738, &v) == 0 && v == 1;
               }});
  r.push_back({44, Addr(&gTable), false, [](World&) { gTable.rows[0][0] = 31; },
               [=](World& w) { return en(w)->SpeedTable().rows[0][0] == 31; }});
  return r;
}

// A host's one-shot on a channel whose scans are plain (no adaptive
// steps, blur measure or filter-bank curves) runs with the early-out of a
// search set up from the low end of its range (enabled, the first
// position's peak counting, two drops below 56/64) and with peak
// prediction, unless the host set its own (commands 9 and 12), which the
// one-shot keeps until a reset clears them. The host's own sent for a
// channel past the last is refused and changes nothing on channel 0.
TEST_F(CameraAFFilter, AHostsPlainOneShotTakesThePlansEarlyOutAndPeakPredictionUnlessTheHostSetItsOwn) {
  h.Run([] {
    struct Case {
      char const* what;
      bool own, reset;
      unsigned long ownChannel;
      std::vector<uint8_t> earlyOut;
      uint8_t predict;
    } const cases[] = {
        {"the plan's", false, false, 0, {1, 1, 2, 56}, 1},
        {"the host's own", true, false, 0, {1, 0, 3, 40}, 0},
        {"the host's own, then a reset", true, true, 0, {1, 1, 2, 56}, 1},
        {"the host's own for a channel past the last", true, false, 4, {1, 1, 2, 56}, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      World w;
      auto post = [&](uint32_t id, std::vector<uint8_t> args, std::vector<uint8_t>* reply = nullptr,
                      unsigned long ch = 0) {
        return w.af->CmdPostAF(id, ch, true, args.empty() ? nullptr : args.data(), args.size(),
                               reply ? reply->data() : nullptr, reply ? reply->size() : 0);
      };
      if (c.own) {
        bool const taken = c.ownChannel == 0;
        EXPECT_EQ(post(9, {1, 0, 3, 40}, nullptr, c.ownChannel) == 0, taken);
        EXPECT_EQ(post(12, {0, 0, 0, 0}, nullptr, c.ownChannel) == 0, taken);
      }
      if (c.reset) { ASSERT_EQ(post(0, {}), 0u); }
      ASSERT_EQ(post(11, {}), 0u);
      std::vector<uint8_t> reply(4);
      ASSERT_EQ(post(10, {0, 0, 0, 0}, &reply), 0u);
      EXPECT_EQ(reply, c.earlyOut);
      EXPECT_EQ(w.af->Engine(0)->PeakPredictionEnabled(), c.predict);
      EXPECT_TRUE(w.af->Engine(0)->IsOneShotFocusInProcess());
    }
  });
}

TEST_F(CameraAFFilter, EveryCommandRunsAtOnceOrAtTheNextTrigger) {
  h.Run([] {
    for (bool runNow : {true, false}) {
      for (Row const& row : Rows()) {
        World w;
        if (row.setup) row.setup(w);
        std::vector<uint8_t> reply(row.reply.size());
        unsigned int const r = w.af->CmdPostAF(row.id, 0, runNow, row.args.data(), row.args.size(),
                                               reply.empty() ? nullptr : reply.data(), reply.size());
        EXPECT_EQ(r, 0u) << "id " << row.id << " run-now " << runNow;
        bool const parked = !runNow && row.parks;
        EXPECT_EQ(w.af->Parked(), parked ? 1u : 0u) << "id " << row.id;
        if (row.ran && parked && row.id != 27) {
          EXPECT_FALSE(row.ran(w)) << "id " << row.id << " ran before the trigger";
        }
        if (parked) {
          w.Trigger();
          EXPECT_EQ(w.af->Parked(), 0u) << "id " << row.id;
        }
        if (row.ran) {
          EXPECT_TRUE(row.ran(w)) << "id " << row.id << " run-now " << runNow;
        }
        if (!row.reply.empty()) {
          EXPECT_EQ(reply, row.reply) << "id " << row.id;
        }
        EXPECT_EQ(w.af->PoolFree(), static_cast<unsigned long>(CAMFBase::kPoolBlocks)) << "id " << row.id;
      }
    }
  });
}

TEST_F(CameraAFFilter, TheTriggerAnswersWithTheReadyWordAndOtherDataRunsNothing) {
  h.Run([] {
    World w;
    uint32_t words[4] = {0xFFFFFFFCu, 0, 0, 0};
    EXPECT_TRUE(w.af->IsTrigger(16, words));
    EXPECT_EQ(words[2], 0x08042006u);
    ASSERT_EQ(w.af->ManualPositionSet(0, 1, 50, false), 0u);
    // 15 bytes, or another first word: not a trigger.
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgData, 0, 15);
    uint32_t const probe = 0xFFFFFFFCu;
    std::memcpy(msg.data, &probe, 4);
    ASSERT_EQ(w.in->Post(&msg, 0), 0u);
    msg.header = yombleMsg::Header(eYombleMsgData, 0, 16);
    uint32_t const other = 0xFFFFFFFDu;
    std::memcpy(msg.data, &other, 4);
    ASSERT_EQ(w.in->Post(&msg, 0), 0u);
    EXPECT_EQ(w.af->Parked(), 1u);
    EXPECT_EQ(w.af->Engine(0)->ManualState(), 0u);
    w.Trigger();
    EXPECT_EQ(w.af->Engine(0)->ManualState(), 1u);
  });
}

TEST_F(CameraAFFilter, MalformedCommandsAreRefusedAndChangeNothing) {
  h.Run([] {
    World w;
    struct Case {
      char const* what;
      uint32_t id;
      unsigned long channel;
      std::vector<uint8_t> args;
      bool runNow;
    };
    uint8_t many[4] = {};
    sAFSearchPos tooMany{many, 257, {}};
    sAFSearchPos nullPositions{nullptr, 3, {}};
    std::vector<uint8_t> tooManyArgs = Addr(many);
    tooManyArgs.push_back(1), tooManyArgs.push_back(1);  // 257
    std::vector<uint8_t> nullArgs(8, 0);
    nullArgs.push_back(3), nullArgs.push_back(0);
    (void)tooMany, (void)nullPositions;
    std::vector<Case> const cases = {
        {"id 45", 45, 0, {}, true},
        {"id 1000", 1000, 0, {}, true},
        {"channel 4", 13, 4, {140, 0, 0, 0, 1, 0, 0, 0}, true},
        {"channel far out", 13, 0x80000000ul, {140, 0, 0, 0, 1, 0, 0, 0}, true},
        {"parked on channel 4", 13, 4, {140, 0, 0, 0, 1, 0, 0, 0}, false},
        {"manual without its arguments", 13, 0, {140}, true},
        {"property write without a value", 3, 0, U32({0x702}), true},
        {"unknown property write", 3, 0, U32({0x7FF, 1}), true},
        {"unknown property id 5", 3, 0, U32({5, 1}), true},
        {"unknown property read", 4, 0, U32({0x705, 0}), true},
        {"257 search positions", 7, 0, tooManyArgs, true},
        {"257 parked search positions", 7, 0, tooManyArgs, false},
        {"null search positions", 7, 0, nullArgs, false},
        {"search read into null", 8, 0, std::vector<uint8_t>(8, 0), true},
        {"focus now from null", 40, 0, std::vector<uint8_t>(8, 0), true},
        {"speed table null", 44, 0, std::vector<uint8_t>(8, 0), true},
        {"scan history into null", 34, 0, std::vector<uint8_t>(24, 0), true},
        {"matrix debug into null", 33, 0, std::vector<uint8_t>(48, 0), true},
    };
    // Sent as they stand (the senders would round the arguments up to
    // whole words): the base's fields start 7 bytes before the arguments.
    auto raw = [&](Case const& c) {
      std::vector<uint8_t> fields(7, 0);
      fields.insert(fields.end(), c.args.begin(), c.args.end());
      return w.af->CmdPost3A(c.id, c.channel, c.runNow, fields.data(), fields.size(), -1);
    };
    for (auto const& c : cases) {
      EXPECT_EQ(raw(c), 0xFFFFFFFFu) << c.what;
      EXPECT_EQ(w.af->Parked(), 0u) << c.what;
    }
    EXPECT_EQ(w.af->Engine(0)->ManualState(), 0u);
    EXPECT_EQ(w.af->Engine(0)->NumScanPositions(), 9);
    EXPECT_EQ(w.af->State(0)->peakTrackingSpeed, 3u);
    EXPECT_EQ(w.af->PoolFree(), static_cast<unsigned long>(CAMFBase::kPoolBlocks));
  });
}

TEST_F(CameraAFFilter, AFullDeferredQueueRefusesTheCommand) {
  h.Run([] {
    World w;
    for (unsigned long i = 0; i < CAMFBase::kQueueDepth; ++i)
      ASSERT_EQ(w.af->ManualPositionSet(0, static_cast<uint32_t>(i), 10, false), 0u);
    EXPECT_EQ(w.af->ManualPositionSet(0, 99, 10, false), 0xFFFFFFFFu);
    w.Trigger();
    EXPECT_EQ(w.af->Parked(), 0u);
    EXPECT_EQ(w.af->ManualPositionSet(0, 99, 10, false), 0u);
  });
}

TEST_F(CameraAFFilter, ParkedSearchPositionsAreCopiedWhenParked) {
  h.Run([] {
    World w;
    uint8_t mine[4] = {40, 80, 120, 160};
    sAFSearchPos rec{mine, 4, {}};
    ASSERT_EQ(w.af->SearchPositionSet(0, &rec, false), 0u);
    std::memset(mine, 0, sizeof mine);  // the caller's memory changes after it was released
    w.Trigger();
    uint8_t got[8] = {};
    sAFSearchPos get{got, 8, {}};
    ASSERT_EQ(w.af->SearchPositionGet(0, &get), 0u);
    EXPECT_EQ(get.count, 4);
    EXPECT_EQ(got[0], 40);
    EXPECT_EQ(got[3], 160);
  });
}

TEST_F(CameraAFFilter, PropertiesRoundTrip) {
  h.Run([] {
    World w;
    struct Case {
      uint32_t id, write, read;
    };
    std::vector<Case> const cases = {
        {0x702, 6, 6},       {0x70D, 0xFFFF, 0xFFFFFFFF}, {0x70E, 0x8000, 0xFFFF8000}, {0x711, 1, 1},
        {0x718, 5, 1},       {0x719, 1, 1},               {0x727, 1, 1},               {0x72B, 1, 1},
        {0x732, 0, 0},       {0x733, 7, 7},               {0x734, 1, 1},               {0x738, 1, 1},
        {0x739, 1, 1},       {0x740, 1, 1},               {0x741, 1, 1},               {0x742, 3, 3},
        {0x743, 1, 1},       {0x744, 1, 1},               {0x745, 1, 1},               {0x746, 1, 1},
        {0x747, 1, 1},       {0x748, 1, 1},               {0x749, 0x5A, 0x5A},         {0x74A, 1, 1},
        {0x760, 1, 1},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(w.af->PropertyWrite(0, c.id, c.write), 0u) << std::hex << c.id;
      uint32_t v = 0x12345678;
      EXPECT_EQ(w.af->PropertyRead(0, c.id, &v), 0u) << std::hex << c.id;
      EXPECT_EQ(v, c.read) << std::hex << c.id;
    }
    // 0x701: 0 off, 1 to 3 on with mode 0 to 2, 4 leaves it (the speed goes to 3 all the same).
    uint32_t v = 0;
    ASSERT_EQ(w.af->PropertyWrite(0, 0x701, 3), 0u);
    EXPECT_EQ(w.af->State(0)->continuousFocusMode, 2);
    ASSERT_EQ(w.af->PropertyWrite(0, 0x702, 8), 0u);
    ASSERT_EQ(w.af->PropertyWrite(0, 0x701, 4), 0u);
    EXPECT_EQ(w.af->PropertyRead(0, 0x701, &v), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(w.af->State(0)->peakTrackingSpeed, 3u);
    ASSERT_EQ(w.af->PropertyWrite(0, 0x701, 0), 0u);
    EXPECT_EQ(w.af->PropertyRead(0, 0x701, &v), 0u);
    EXPECT_EQ(v, 0u);
    // 0x712 clears what 0x711 set; 6 and 7 are written only; read-only ids answer.
    ASSERT_EQ(w.af->PropertyWrite(0, 0x712, 1), 0u);
    EXPECT_EQ(w.af->PropertyRead(0, 0x711, &v), 0u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(w.af->PropertyWrite(0, 6, 0), 0u);
    EXPECT_EQ(w.af->PropertyWrite(0, 7, 0), 0u);
    for (uint32_t id : {0x703u, 0x712u, 0x729u, 0x72Au, 0x737u}) EXPECT_EQ(w.af->PropertyRead(0, id, &v), 0u) << id;
    // An unknown id leaves the caller's value alone.
    v = 77;
    EXPECT_EQ(w.af->PropertyRead(0, 0x705, &v), 0xFFFFFFFFu);
    EXPECT_EQ(v, 77u);
  });
}

// The lines the properties and a refused position list print, as they
// stand.
TEST_F(CameraAFFilter, ThePropertiesAndARefusedPositionListPrintTheirLines) {
  h.Run([] {
    aftest::gPrinted.clear();
    CLogger::PrintOutMethod = aftest::PrintInto;
    {
      World w;
      uint32_t v = 0;
      ASSERT_EQ(w.af->PropertyWrite(0, 0x760, 5), 0u);
      ASSERT_EQ(w.af->PropertyWrite(0, 0x760, 0), 0u);
      ASSERT_EQ(w.af->PropertyRead(0, 0x729, &v), 0u);
      ASSERT_EQ(w.af->PropertyRead(0, 0x72A, &v), 0u);
      // A position list while a scan steps is refused with its line.
      w.stats.ScriptedContrast(100, 140);
      ASSERT_EQ(w.af->OneShot(0, true), 0u);
      w.Frame(sAFMetaData{});
      ASSERT_FALSE(w.af->Engine(0)->CanSetOneShotSearchPositions());
      sAFSearchPos const p{gPositions, 3, {}};
      ASSERT_EQ(w.af->SearchPositionSet(0, &p, true), 0u);
      EXPECT_NE(w.af->Engine(0)->NumScanPositions(), 3);
    }
    CLogger::PrintOutMethod = nullptr;
    for (char const* line : {"CAFVelmor::CmdPropertyWrite quolbinEnable=[1]\n",
                             "CAFVelmor::CmdPropertyWrite quolbinEnable=[0]\n",
                             "slaveFocusPosition 0.000000 mm (0x00000000)\n\n",
                             "slaveObjectDistance 0.000000 cm (0x00000000)\n\n",
                             "CAFVelmor::CmdSearchPositionSet: Setting pos array while scanning! ch=0\n"})
      EXPECT_NE(aftest::gPrinted.find(line), std::string::npos) << line << aftest::gPrinted;
  });
}

TEST_F(CameraAFFilter, ResetLeavesTheStartedCountAloneAndClearsTheFilterOptions) {
  h.Run([] {
    World w;
    EXPECT_EQ(w.af->TotActiveCh(), 1u);
    ASSERT_EQ(w.af->PropertyWrite(0, 0x745, 1), 0u);
    ASSERT_EQ(w.af->PropertyWrite(0, 0x732, 0), 0u);
    ASSERT_EQ(w.af->CmdPostAF(0, 0, true, nullptr, 0), 0u);
    EXPECT_EQ(w.af->State(0)->started, 1);
    EXPECT_EQ(w.af->TotActiveCh(), 1u);
    EXPECT_EQ(w.af->Options().bJitterSearch, 0);
    uint32_t v = 0;
    EXPECT_EQ(w.af->PropertyRead(0, 0x732, &v), 0u);
    EXPECT_EQ(v, 1u);
    // A stop after the reset still uncounts the channel; a start counts it again once.
    EXPECT_EQ(w.af->ChannelStop(0, -1), 0u);
    EXPECT_EQ(w.af->TotActiveCh(), 0u);
    EXPECT_EQ(w.af->ChannelStart(0), 0u);
    EXPECT_EQ(w.af->ChannelStart(0), 0u);
    EXPECT_EQ(w.af->TotActiveCh(), 1u);
  });
}

// Command 0 on a channel that is not started resets the filter-wide
// options and the multi-camera settings that channel 0 set: each property
// reads its default again through channel 0.
TEST_F(CameraAFFilter, AResetOnAnyChannelRestoresEveryFilterWideSetting) {
  h.Run([] {
    World w;
    struct Setting {
      uint32_t id, set, reset;
    } const settings[] = {
        {0x72B, 1, 0}, {0x732, 0, 1}, {0x733, 0, 1}, {0x734, 1, 0}, {0x738, 1, 0}, {0x739, 1, 0},
        {0x741, 1, 0}, {0x742, 3, 0}, {0x743, 1, 0}, {0x744, 1, 0}, {0x745, 1, 0}, {0x746, 1, 0},
        {0x747, 1, 0}, {0x748, 1, 0}, {0x760, 1, 0},
    };
    for (auto const& k : settings) ASSERT_EQ(w.af->PropertyWrite(0, k.id, k.set), 0u) << std::hex << k.id;
    ASSERT_EQ(w.af->FocusAndSuspendForBracketParams(0, 200000), 0u);
    ASSERT_EQ(w.af->BracketFocusTimeout(), 200000u);
    ASSERT_EQ(w.af->Reset(2, true), 0u);
    for (auto const& k : settings) {
      uint32_t v = 0xFFFF;
      ASSERT_EQ(w.af->PropertyRead(0, k.id, &v), 0u) << std::hex << k.id;
      EXPECT_EQ(v, k.reset) << std::hex << k.id;
    }
    EXPECT_EQ(w.af->BracketFocusTimeout(), 500000u);
    EXPECT_EQ(w.af->State(0)->started, 1);
    EXPECT_EQ(w.af->TotActiveCh(), 1u);
  });
}

TEST_F(CameraAFFilter, FocusNowOnChannelTwoRewritesChannelZero) {
  h.Run([] {
    World w;
    uint8_t rec[44] = {};
    AFPut<uint32_t>(rec, 40, 0x99);
    rec[13] = 1;
    ASSERT_EQ(w.af->FocusNow(2, rec), 0u);
    EXPECT_EQ(w.af->State(2)->focusNowId, 0x99u);
    EXPECT_EQ(w.af->State(0)->focusNowId, 0x99u);
    EXPECT_EQ(w.af->State(0)->focusNowDoneId, 0xDEADBEEFu);
    EXPECT_EQ(w.af->State(0)->bFocusNowPending, 1u);  // behaviour 1
    ASSERT_EQ(w.af->PropertyWrite(0, 0x732, 0), 0u);
    AFPut<uint32_t>(rec, 40, 0x9A);
    ASSERT_EQ(w.af->FocusNow(2, rec), 0u);
    EXPECT_EQ(w.af->State(0)->bFocusNowPending, 0u);
    EXPECT_EQ(w.af->State(0)->focusNowDoneId, 0x99u);
  });
}

// The controller's group focus-now asks each member of a pair in turn, and
// each request is also copied to the other member: the pair sees the same
// request twice. Whichever member comes first and whatever the pair's
// behaviour, both members end with the request pending and still open
// (not taken as served by its second delivery); a focus-now on one member
// alone still follows the behaviour (the other member pending only with
// behaviour 1).
TEST_F(CameraAFFilter, AGroupFocusNowLeavesBothMembersOfThePairPendingAndOpen) {
  struct Case {
    char const* what;
    uint32_t behaviour;
    std::vector<unsigned long> deliveries;
    uint32_t pending0, pending1;
  } const cases[] = {
      {"group from channel 0, behaviour 1", 1, {0, 1}, 1, 1},
      {"group from channel 1, behaviour 1", 1, {1, 0}, 1, 1},
      {"group from channel 0, independent", 0, {0, 1}, 1, 1},
      {"group from channel 1, independent", 0, {1, 0}, 1, 1},
      {"channel 1 alone, behaviour 1", 1, {1}, 1, 1},
      {"channel 1 alone, independent", 0, {1}, 0, 1},
      {"the same request twice on channel 0, independent", 0, {0, 0}, 1, 0},
  };
  h.Run([&cases] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      World w;
      ASSERT_EQ(w.af->PropertyWrite(0, 0x732, c.behaviour), 0u);
      uint8_t rec[44] = {};
      rec[13] = 1;
      AFPut<uint32_t>(rec, 40, 0x51);
      for (unsigned long ch : c.deliveries) ASSERT_EQ(w.af->FocusNow(ch, rec), 0u);
      for (unsigned long ch : {0ul, 1ul}) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(w.af->State(ch)->focusNowId, 0x51u);
        EXPECT_EQ(w.af->State(ch)->focusNowDoneId, 0xDEADBEEFu) << "the request is still open";
      }
      EXPECT_EQ(w.af->State(0)->bFocusNowPending, c.pending0);
      EXPECT_EQ(w.af->State(1)->bFocusNowPending, c.pending1);
      // The next request takes the open one's id as done, as any new one.
      AFPut<uint32_t>(rec, 40, 0x52);
      ASSERT_EQ(w.af->FocusNow(c.deliveries.front(), rec), 0u);
      EXPECT_EQ(w.af->State(c.deliveries.front())->focusNowDoneId, 0x51u);
    }
  });
}

// The pre-flash focus answer (command 24): 1 while the latest phase-detection
// result is none or without data, or of quality 65 or less; otherwise 1 when
// the answer follows the pair and the pair's scan was started by continuous
// focus, else this channel's own such scan. No history buffers, or a
// focus-now asking to refocus, answer 0. Both members of the pair keep the
// answer as their pre-flash hint.
TEST_F(CameraAFFilter, ThePreFlashFocusAnswerFollowsThePhaseDetectionAndThePair) {
  struct Case {
    char const* what;
    unsigned long ch;
    uint32_t status;
    uint16_t quality;
    uint8_t follow, ownScan, pairScan;
    bool history, refocus;
    uint8_t answer;
  } const cases[] = {
      {"no result", 0, 0, 200, 0, 0, 0, true, false, 1},
      {"no data", 0, 1, 200, 0, 0, 0, true, false, 1},
      {"tracking of quality 65", 0, 2, 65, 0, 0, 0, true, false, 1},
      {"quality 66: the channel's own scan", 0, 2, 66, 0, 1, 0, true, false, 1},
      {"quality 66, no scan", 0, 2, 66, 0, 0, 1, true, false, 0},
      {"following the pair's scan", 0, 3, 66, 1, 0, 1, true, false, 1},
      {"following a pair without a scan: the channel's own", 0, 3, 66, 1, 1, 0, true, false, 1},
      {"following, neither scanning", 0, 4, 300, 1, 0, 0, true, false, 0},
      {"channel 2 follows channel 0", 2, 4, 300, 1, 0, 1, true, false, 1},
      {"no history buffers", 0, 0, 200, 0, 1, 1, false, false, 0},
      {"a focus-now asking to refocus", 0, 0, 200, 0, 1, 1, true, true, 0},
  };
  h.Run([&cases] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      World w;
      unsigned long const pair = c.ch == 0 ? 1 : 0;
      // The fields the answer reads, as frames and the host would leave them.
      auto state = [&](unsigned long ch) { return const_cast<sCAFCameraFocusState*>(w.af->State(ch)); };
      AFPut<uint32_t>(state(c.ch)->pdafResult->bytes, sAFPdafResult::kStatus, c.status);
      AFPut<uint16_t>(state(c.ch)->pdafResult->bytes, sAFPdafResult::kQuality, c.quality);
      state(c.ch)->bScanStartedByCaf = c.ownScan;
      state(pair)->bScanStartedByCaf = c.pairScan;
      state(c.ch)->afHistoryBuffers = c.history ? 1 : 0;
      state(c.ch)->focusNowRequest[13] = c.refocus ? 1 : 0;
      state(pair)->hint.bPreFlashFocusHint = 7;
      uint8_t reply[2] = {9, c.follow};
      ASSERT_EQ(w.af->FocusNowHintPreFlashFWGet(c.ch, reply), 0u);
      EXPECT_EQ(reply[0], c.answer);
      EXPECT_EQ(w.af->State(c.ch)->hint.bPreFlashFocusHint, c.answer);
      EXPECT_EQ(w.af->State(pair)->hint.bPreFlashFocusHint, c.answer);
    }
  });
}

TEST_F(CameraAFFilter, NewStatisticsByBoard) {
  h.Run([] {
    struct Case {
      uint32_t board;
      uint8_t tiles, blur;
    };
    for (auto const& c : std::vector<Case>{{174, 0, 0}, {175, 0, 1}, {172, 0, 1}, {44, 1, 0}, {196, 1, 0}, {197, 0, 0}}) {
      World w;
      w.af->BoardIdSet(c.board);
      ASSERT_EQ(w.af->CmdPostAF(16, 0, true, "\1", 1), 0u);
      EXPECT_EQ(w.af->Options().bObjectTiles, c.tiles) << c.board;
      EXPECT_EQ(w.af->Options().bBlurMAF, c.blur) << c.board;
      EXPECT_EQ(w.af->Options().bJitterSearch, 1) << c.board;
    }
  });
}

// A channel whose focus takes no frames (not streaming, or streaming
// without its first frame of statistics) brings none to settle a bracket
// focus: its sender is answered at once and nothing waits.
TEST_F(CameraAFFilter, ABracketFocusOnAChannelWithoutFramesIsAnsweredAtOnce) {
  h.Run([] {
    World w;
    for (unsigned long ch : {1ul, 0ul}) {  // not started; started, no frame yet
      EXPECT_EQ(w.af->FocusAndSuspendForBracket(ch, false), 0u) << ch;
      EXPECT_FALSE(w.af->BracketHeld()) << ch;
      uint32_t v = 1;
      EXPECT_EQ(w.af->PropertyRead(ch, 0x711, &v), 0u);
      EXPECT_EQ(v, 0u) << ch;
    }
  });
}

// Capture's focus control as the filter meets it: a request (word 3) moves
// the actuator model to the target on virtual time; the applied record
// comes back inside each later frame's metadata, its status word set
// until the scripted settle frames have passed; the lens position is the
// model's.
struct Capture {
  actdev::Plant plant{4000000.0, 30.0};
  sAFMetaData applied{};
  int settleFrames = 2;
  int since = 0;
  int moves = 0;
  void Advance(uint64_t counts) {
    uint64_t const ns = counts * 1000 / 6;
    if (AFGet<uint16_t>(applied.bytes, M::kStatus) && ++since >= settleFrames)
      AFPut<uint16_t>(applied.bytes, M::kStatus, 0);
    AFPut<uint16_t>(applied.bytes, M::kLensPosition, static_cast<uint16_t>(std::lround(plant.Height(ns))));
  }
  void Take(sAFMetaData const& r, uint64_t counts) {
    if (AFGet<uint16_t>(r.bytes, M::kRequest) != 3) return;
    applied = r;
    AFPut<uint16_t>(applied.bytes, M::kStatus, 3);  // being applied
    plant.Move(AFGet<uint16_t>(r.bytes, M::kTarget), counts * 1000 / 6);
    since = 0;
    ++moves;
  }
  uint16_t Lens() const { return AFGet<uint16_t>(applied.bytes, M::kLensPosition); }
};

// Frames of channel 0 through capture: statistics as a contrast function
// of the lens position (in focus at 140).
struct FirstFocus {
  World w;
  Capture cap;
  std::vector<sAFMetaData> records;
  void Frames(int n, std::function<void(sAFFrameMeta&)> edit = nullptr) {
    for (int i = 0; i < n; ++i) {
      cap.Advance(w.now + World::kFrameCounts);
      w.stats.ScriptedContrast(cap.Lens(), 140);
      size_t const before = w.sink->seen.size();
      w.Frame(cap.applied, edit);
      ASSERT_EQ(w.sink->seen.size(), before + 1);
      records.push_back(w.sink->seen.back());
      cap.Take(records.back(), w.now);
    }
  }
  uint16_t Word(size_t i, size_t at) const { return AFGet<uint16_t>(records[i].bytes, at); }
};

TEST_F(CameraAFFilter, AStopReleasesAHeldBracketFocus) {
  h.Run([] {
    FirstFocus f;
    f.Frames(1);
    World& w = f.w;
    w.ctl->Ask();
    EXPECT_FALSE(w.ctl->done);
    EXPECT_TRUE(w.af->BracketHeld());
    // The filter keeps taking commands meanwhile; a second bracket is refused.
    uint32_t v = 0;
    EXPECT_EQ(w.af->PropertyRead(0, 0x711, &v), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(w.af->FocusAndSuspendForBracket(0, false), 0xFFFFFFFFu);
    EXPECT_EQ(w.af->ChannelStop(0, -1), 0u);
    EXPECT_TRUE(w.ctl->done);
    EXPECT_EQ(w.ctl->result, 0u);
    EXPECT_FALSE(w.af->BracketHeld());
  });
}

TEST_F(CameraAFFilter, FirstFocusManualMovesTheLensAndStepsOnlyOnItsOwnSequence) {
  h.Run([] {
    FirstFocus f;
    f.w.Trigger();
    ASSERT_EQ(f.w.af->ManualPositionSet(0, 0x55, 140, false), 0u);
    EXPECT_EQ(f.w.af->Engine(0)->ManualState(), 0u);
    f.w.Trigger();  // the statistics filter's trigger before the frame
    EXPECT_EQ(f.w.af->Engine(0)->ManualState(), 1u);
    f.Frames(6);
    // Frame 0: settled on sequence 0; the request goes out with the target
    // and the next sequence.
    EXPECT_EQ(f.Word(0, M::kRequest), 3);
    EXPECT_EQ(f.Word(0, M::kTarget), 140);
    EXPECT_EQ(f.Word(0, M::kSequence), 1);
    EXPECT_EQ(f.records[0].bytes[M::kDone], 1);
    EXPECT_EQ(AFGet<uint32_t>(f.records[0].bytes, M::kManualId), 0x55u);
    EXPECT_EQ(AFGet<uint32_t>(f.records[0].bytes, M::kEnd), 0xFFFFFFFFu);
    // Frame 1: capture still applies it (two settle frames); no step, no
    // request.
    EXPECT_EQ(f.Word(1, M::kRequest), 0);
    EXPECT_EQ(f.Word(1, M::kSequence), 1);
    EXPECT_EQ(f.Word(1, M::kStep), 0);
    // Frame 2: settled on sequence 1; the move ends (reference seeded).
    EXPECT_EQ(f.Word(2, M::kRequest), 3);
    EXPECT_EQ(f.Word(2, M::kSequence), 2);
    EXPECT_EQ(f.Word(2, M::kStep), 1);
    EXPECT_EQ(f.records[2].bytes[M::kDone], 0);
    EXPECT_EQ(f.w.af->Engine(0)->ManualState(), 0u);
    // Afterwards the channel is idle: no more requests.
    EXPECT_EQ(f.Word(5, M::kRequest), 0);
    EXPECT_FALSE(f.w.af->State(0)->bManualMovePending);
    EXPECT_TRUE(f.w.af->State(0)->bFocusCompleted);
    // The lens followed on virtual time and the scores climbed with it.
    EXPECT_EQ(f.cap.Lens(), 140);
    EXPECT_LT(AFGet<uint64_t>(f.records[0].bytes, M::kWindowScores), AFGet<uint64_t>(f.records[5].bytes, M::kWindowScores));
    EXPECT_TRUE(f.w.AllHome());
  });
}

// A host one-shot through the filter: the plain scan visits the plan on
// the actuator model, one settled position every second frame (two settle
// frames), and the lens ends at the in-focus code (140) by the matrix
// estimate (focus mode 1).
TEST_F(CameraAFFilter, OneShotScansThePlanAndEndsInFocus) {
  h.Run([] {
    FirstFocus f;
    ASSERT_EQ(f.w.af->FocusModeSet(0, 1, true), 0u);
    ASSERT_EQ(f.w.af->OneShot(0, false), 0u);
    f.w.Trigger();
    EXPECT_TRUE(f.w.af->Engine(0)->IsOneShotFocusInProcess());
    std::vector<int> targets;
    for (int i = 0; i < 60 && (i == 0 || f.w.af->Engine(0)->IsOneShotFocusInProcess()); ++i) {
      f.Frames(1);
      if (f.Word(f.records.size() - 1, M::kRequest) == 3) targets.push_back(f.Word(f.records.size() - 1, M::kTarget));
    }
    f.Frames(4);  // the lens settles on the result
    EXPECT_FALSE(f.w.af->Engine(0)->IsOneShotFocusInProcess());
    // The plan up to the early out: every window fell twice below 87.5 %
    // of its peak at 192; then the estimate.
    std::vector<int> const plan = {0, 32, 64, 96, 128, 160, 192};
    ASSERT_GE(targets.size(), plan.size() + 1);
    EXPECT_EQ(std::vector<int>(targets.begin(), targets.begin() + 7), plan);
    EXPECT_EQ(targets[7], f.w.af->Engine(0)->BestScanPos());
    EXPECT_NEAR(f.cap.Lens(), 140, 2);
    EXPECT_EQ(f.cap.Lens(), f.w.af->Engine(0)->BestScanPos());
    // Command 33 answers the matrix estimate: the ranked window peaks, the
    // visited positions and their scores, the result and the counts.
    {
      static uint32_t ranked[16];
      static uint8_t weights[16], ids[16];
      static uint16_t positions[20];
      static uint64_t scores[320];
      std::vector<uint8_t> a(48, 0);
      void* areas[5] = {ranked, weights, ids, positions, scores};
      for (int i = 0; i < 5; ++i) {
        uint64_t const q = reinterpret_cast<uintptr_t>(areas[i]);
        std::memcpy(a.data() + 8 * i, &q, 8);
      }
      std::vector<uint8_t> reply(48, 0);
      ASSERT_EQ(f.w.af->CmdPostAF(33, 0, true, a.data(), a.size(), reply.data(), reply.size()), 0u);
      EXPECT_EQ(AFGet<uint16_t>(reply.data(), 40), f.w.af->Engine(0)->BestScanPos());
      EXPECT_EQ(AFGet<uint16_t>(reply.data(), 42), 16);  // windows
      EXPECT_EQ(AFGet<uint32_t>(reply.data(), 44), 7u);  // positions up to the early out
      EXPECT_EQ(std::vector<uint16_t>(positions, positions + 8), (std::vector<uint16_t>{0, 32, 64, 96, 128, 160, 192, 0}));
      EXPECT_NEAR(static_cast<int>(ranked[8]), 140, 6);  // the median window's peak
      // Window after window, 20 entries each: window 0 peaks at 128 (entry
      // 4), nothing past the seventh position.
      EXPECT_EQ(std::max_element(scores, scores + 7) - scores, 4);
      EXPECT_EQ(std::max_element(scores + 20, scores + 27) - (scores + 20), 4);
      EXPECT_EQ(scores[7], 0u);
    }
    EXPECT_TRUE(f.w.AllHome());
  });
}

// Phase-detection records through the intake move the lens on the
// actuator model in continuous focus: each tracking record puts the
// target (lens plus defocus) at 140, wherever the lens is; the record's
// limit bounds every move and its base limit is the smallest move, the
// weight curve being flat at 1. A locked record leaves the lens where it
// is; with no data the contrast focus takes the lens (switched on over a
// lens nothing focused, it scans by itself) and ends where the contrast
// is highest, 140. (The engine filters the estimate by the record's
// weight: at weight 1 the first estimate counts half, so the first move
// wants 70.)
TEST_F(CameraAFFilter, TrackingRecordsMoveTheLensToTheTargetWithinTheRecordsLimits) {
  struct Case {
    char const* what;
    uint32_t flow;
    uint16_t baseLimit, limit;
    uint16_t lens;  // where the lens ends
    int largest;    // the largest move, in lens positions (-1: a contrast scan's)
  } const cases[] = {
      {"tracking, limit 255", 2, 0, 255, 140, 70},
      {"tracking, limit 30", 2, 0, 30, 140, 30},
      {"pending, limit 30", 3, 0, 30, 140, 30},
      {"tracking, base limit 8 and limit 30", 2, 8, 30, 140, 30},
      {"no data", 1, 0, 0, 140, -1},
      {"locked", 4, 0, 255, 0, 0},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      using P = sAFPdafRecord;
      FirstFocus f;
      ASSERT_EQ(f.w.af->PropertyWrite(0, 0x701, 1), 0u);  // continuous focus on
      int largest = 0;
      uint16_t previous = 0;
      bool const scan = c.largest < 0;
      for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> rec(P::kSize, 0);
        AFPut<uint32_t>(rec.data(), P::kFlow, c.flow);
        AFPut<float>(rec.data(), P::kWeight, 1.0f);
        AFPut<uint16_t>(rec.data(), P::kFocusPos, f.cap.Lens());
        AFPut<uint16_t>(rec.data(), P::kFocusPosGoal, f.cap.Lens());
        AFPut<float>(rec.data(), P::kTargetPos, 140.0f);
        AFPut<uint16_t>(rec.data(), P::kBaseLimit, c.baseLimit);
        AFPut<uint16_t>(rec.data(), P::kLimit, c.limit);
        f.w.PdafRecord(rec);
        f.Frames(1);
        if (!scan && f.Word(f.records.size() - 1, M::kRequest) == 3) {
          uint16_t const target = f.Word(f.records.size() - 1, M::kTarget);
          largest = std::max(largest, std::abs(target - previous));
          EXPECT_GE(target, previous) << "toward the target, frame " << i;
          previous = target;
        }
      }
      if (scan) {
        EXPECT_FALSE(f.w.af->Engine(0)->IsOneShotFocusInProcess());
        EXPECT_NEAR(f.cap.Lens(), c.lens, 6);
      } else {
        EXPECT_EQ(f.cap.Lens(), c.lens);
        EXPECT_EQ(largest, c.largest);
      }
      EXPECT_TRUE(f.w.AllHome());
    }
  });
}

TEST_F(CameraAFFilter, AnEchoWithAnotherSequenceKeepsTheEngineWaiting) {
  h.Run([] {
    FirstFocus f;
    ASSERT_EQ(f.w.af->ManualPositionSet(0, 1, 200, true), 0u);
    f.Frames(1);
    ASSERT_EQ(f.Word(0, M::kSequence), 1);
    // Capture echoes a stale sequence for ever: the move never ends.
    for (int i = 0; i < 5; ++i) {
      AFPut<uint16_t>(f.cap.applied.bytes, M::kSequence, 7);
      f.Frames(1);
    }
    EXPECT_EQ(f.w.af->Engine(0)->ManualState(), 2u);
    for (size_t i = 1; i < f.records.size(); ++i) EXPECT_EQ(f.Word(i, M::kRequest), 0) << i;
    // A held lens is no settled lens either.
    f.cap.applied.bytes[M::kHold] = 1;
    AFPut<uint16_t>(f.cap.applied.bytes, M::kSequence, 1);
    f.Frames(1);
    EXPECT_EQ(f.w.af->Engine(0)->ManualState(), 2u);
    f.cap.applied.bytes[M::kHold] = 0;
    f.Frames(1);
    EXPECT_EQ(f.w.af->Engine(0)->ManualState(), 0u);
  });
}

TEST_F(CameraAFFilter, ASuspendedChannelSendsRequestWordZero) {
  h.Run([] {
    FirstFocus f;
    ASSERT_EQ(f.w.af->CmdPostAF(1, 0, true, nullptr, 0), 0u);
    ASSERT_EQ(f.w.af->ManualPositionSet(0, 1, 90, true), 0u);
    f.Frames(3);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(f.Word(i, M::kRequest), 0) << i;
      EXPECT_EQ(f.Word(i, M::kSequence), 0) << i;
    }
    EXPECT_EQ(f.cap.moves, 0);
    // Resumed, the next settled frame sends the request.
    ASSERT_EQ(f.w.af->CmdPostAF(2, 0, true, nullptr, 0), 0u);
    ASSERT_EQ(f.w.af->ManualPositionSet(0, 2, 90, true), 0u);
    f.Frames(1);
    EXPECT_EQ(f.Word(3, M::kRequest), 3);
    EXPECT_EQ(f.Word(3, M::kTarget), 90);
  });
}

TEST_F(CameraAFFilter, FramesWithoutUsableStatisticsDoNotStepTheEngine) {
  h.Run([] {
    FirstFocus f;
    ASSERT_EQ(f.w.af->ManualPositionSet(0, 1, 90, true), 0u);
    f.w.stats.H().firstSectionOffset = 0xFFFFF000u;  // the focus sections outside the buffer
    f.cap.Advance(f.w.now + World::kFrameCounts);
    f.w.Frame(f.cap.applied);
    ASSERT_EQ(f.w.sink->seen.size(), 1u);
    EXPECT_EQ(AFGet<uint16_t>(f.w.sink->seen[0].bytes, M::kRequest), 0);
    EXPECT_EQ(f.w.af->Engine(0)->ManualState(), 1u);
    EXPECT_TRUE(f.w.AllHome());
  });
}

// With the second statistics input bound, a frame waits for both sets:
// the first set is held (not processed, not released) until the second
// arrives, then one record goes out and both sets go home.
TEST_F(CameraAFFilter, AFrameWaitsForBothStatisticsInputsWhenTheSecondIsBound) {
  h.Run([] {
    World w;
    w.stats.ScriptedContrast(100, 140);
    CPipe second("Stat2AF0b", nullptr, 8);
    ASSERT_EQ(w.af->ChannelStop(0, 0), 0u);
    ASSERT_EQ(w.af->BindInput(0, 0, 1, &second), 0u);
    ASSERT_EQ(w.af->ChannelStart(0), 0u);
    ASSERT_EQ(w.af->State(0)->numRequiredInputs, 2);
    w.Frame(sAFMetaData{});
    EXPECT_TRUE(w.sink->seen.empty());
    EXPECT_EQ(w.statsPool->BufferInPoolGet(), 1u);  // held on input 0
    EXPECT_EQ(w.metaPool->BufferInPoolGet(), 1u);
    w.PostFrame(second, w.stats, sAFFrameMeta{});  // the second set
    EXPECT_EQ(w.sink->seen.size(), 1u);
    EXPECT_TRUE(w.AllHome());
    ASSERT_EQ(w.af->ChannelStop(0, 0), 0u);
    ASSERT_EQ(w.af->BindInput(0, 0, 1, nullptr), 0u);
  });
}

// The record carries the window layout of the frame: the topmost edge (in
// thousandths of the raw frame) of a window that has a size, 1000 when
// none has, and the grid flags (15 windows: the low half of the word at
// 916; 16 windows: the word at 826).
TEST_F(CameraAFFilter, TheRecordCarriesTheTopmostWindowEdgeAndTheWindowLayout) {
  h.Run([] {
    CProcWindowService pws{4, 4};
    sProcWindowRect crops[15] = {};
    sProcWindowSize sizes[13] = {};
    sizes[0] = {4000, 3000};
    pws.ProcWindowSet(0, 0, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
    CProcWindowService::instance = &pws;
    {
      World w;
      w.stats.ScriptedContrast(100, 140);
      for (int i = 0; i < 16; ++i) w.stats.H().afStartY[i] = static_cast<uint32_t>(3000 - 150 * i);
      w.stats.Window(15, 0, 0);  // the highest window has no size
      w.Frame(sAFMetaData{});
      ASSERT_EQ(w.sink->seen.size(), 1u);
      uint8_t const* r = w.sink->seen[0].bytes;
      EXPECT_EQ(AFGet<uint16_t>(r, 824), 300);  // window 14: 900 of 3000 rows
      EXPECT_EQ(AFGet<uint32_t>(r, 916), 1u);   // 15 windows
      EXPECT_EQ(AFGet<uint16_t>(r, 826), 0);
      // Every window without a size: 1000; a 16-window grid whose last
      // window lies past the first.
      for (int i = 0; i < 16; ++i) w.stats.Window(i, 0, 0);
      w.Frame(sAFMetaData{});
      EXPECT_EQ(AFGet<uint16_t>(w.sink->seen.back().bytes, 824), 1000);
      w.stats.ScriptedContrast(100, 140);
      for (int i = 0; i < 16; ++i) w.stats.H().afStartY[i] = static_cast<uint32_t>(30 * i);
      w.Frame(sAFMetaData{});
      EXPECT_EQ(AFGet<uint16_t>(w.sink->seen.back().bytes, 824), 0);
      EXPECT_EQ(AFGet<uint32_t>(w.sink->seen.back().bytes, 916), 0u);
      EXPECT_EQ(AFGet<uint16_t>(w.sink->seen.back().bytes, 826), 1);
    }
    CProcWindowService::instance = nullptr;
  });
}

// With the filter-bank statistics, the frame's sensor tuning holds the
// statistics' Bayer-to-luma weights: the estimate starts from them and the
// tuning gets the estimate back, or its own weights when no window gives
// one (channel statistics all zero). Without the new statistics the
// tuning is not asked.
TEST_F(CameraAFFilter, TheLumaEstimateGoesBackToTheFramesSensorTuning) {
  h.Run([] {
    class Tuning : public CSensorTuningParam {
     public:
      int SetAfStatsConfigBayer2YCoeff(int16_t const* r, int16_t const* g, int16_t const* b) override {
        ++writes;
        return CSensorTuningParam::SetAfStatsConfigBayer2YCoeff(r, g, b);
      }
      int writes = 0;
    };
    struct Case {
      char const* what;
      bool newStats, flatChannels;
      int writes;
    } const cases[] = {
        {"the old statistics", false, false, 0},
        {"no usable window", true, true, 1},
        {"an estimate", true, false, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      World w;
      CTuningParamService service;
      Tuning tuning;
      int16_t const held[3] = {1000, 2000, 3000};
      tuning.SetAfStatsConfigBayer2YCoeff(&held[0], &held[1], &held[2]);
      tuning.writes = 0;
      service.TuningParamRegister(0, &tuning);
      ASSERT_EQ(w.af->AllocateAFHistoryBuffers(0, 1, true), 0u);
      ASSERT_EQ(w.af->NewCBAFStatsParamsSet(0, c.newStats ? 1 : 0, true), 0u);
      w.stats.ScriptedContrast(100, 140);
      if (c.flatChannels)
        for (int i = 0; i < 16; ++i)
          for (int j = 0; j < 5; ++j) w.stats.Channel(i, j, 0, 0);
      w.Frame(sAFMetaData{});
      int16_t const* luma = w.af->Engine(0)->StatsConfig().bayerToY;
      int16_t const* kept = tuning.GetAfStatsConfig()->afLumaWeights;
      EXPECT_EQ(tuning.writes, c.writes);
      if (!c.newStats) {
        EXPECT_EQ((std::vector<int16_t>(kept, kept + 3)), (std::vector<int16_t>(held, held + 3)));
      } else {
        EXPECT_EQ((std::vector<int16_t>(kept, kept + 3)), (std::vector<int16_t>(luma, luma + 3)));
        EXPECT_EQ(std::equal(luma, luma + 3, held), c.flatChannels);
      }
      service.TuningParamUnregister(0);
    }
  });
}

// Command 16's board rule: the object tiles follow the byte on boards 44,
// 45, 80-83, 167-170, 180-183 and 194-196, the blur measure on boards 172,
// 173 and 175; on every other board both stay 0.
TEST_F(CameraAFFilter, TheNewStatisticsCommandsBoardRule) {
  h.Run([] {
    World w;
    struct Case {
      uint32_t board;
      uint8_t tiles, blur;
    } const cases[] = {
        {43, 0, 0},  {44, 1, 0},  {45, 1, 0},  {46, 0, 0},  {79, 0, 0},  {80, 1, 0},  {83, 1, 0},  {84, 0, 0},
        {166, 0, 0}, {167, 1, 0}, {170, 1, 0}, {171, 0, 0}, {172, 0, 1}, {173, 0, 1}, {174, 0, 0}, {175, 0, 1},
        {176, 0, 0}, {179, 0, 0}, {180, 1, 0}, {183, 1, 0}, {184, 0, 0}, {193, 0, 0}, {194, 1, 0}, {196, 1, 0},
        {197, 0, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.board);
      w.af->BoardIdSet(c.board);
      ASSERT_EQ(w.af->NewCBAFStatsParamsSet(0, 1, true), 0u);
      EXPECT_EQ(w.af->Options().bNewCBAFStats, 1);
      EXPECT_EQ(w.af->Options().bObjectTiles, c.tiles);
      EXPECT_EQ(w.af->Options().bBlurMAF, c.blur);
      ASSERT_EQ(w.af->NewCBAFStatsParamsSet(0, 0, true), 0u);
      EXPECT_EQ(w.af->Options().bObjectTiles, 0);
      EXPECT_EQ(w.af->Options().bBlurMAF, 0);
    }
  });
}

// The region type in the record and the shared record's tail, from the
// phase-detection region type: 0 gives -1, 15 gives 0, 31 gives 1, 32
// gives 2, 33 to 35 give 3; any other type leaves the tail's value.
TEST_F(CameraAFFilter, TheRegionTypeFollowsThePhaseDetectionRegion) {
  h.Run([] {
    World w;
    w.stats.ScriptedContrast(100, 140);
    using SH = sAFSharedAF;
    constexpr uint32_t kAt = 0x200;
    w.host.assign(World::kHostSize, 0);
    AFPut<uint32_t>(w.host.data(), kAFHostSharedAF, kAt);
    struct Case {
      uint8_t type;
      int32_t record, tail;
    } const cases[] = {{31, 1, 1}, {15, 0, 0}, {32, 2, 2}, {33, 3, 3}, {0, -1, -1}, {34, 3, 3}, {7, 0, 3},
                       {35, 3, 3}, {36, 0, 3}, {15, 0, 0}, {14, 0, 0}, {31, 1, 1}, {16, 0, 1}};
    for (Case const& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.type));
      sAFPdafResult r{};
      AFPut<uint32_t>(r.bytes, sAFPdafResult::kStatus, 1);
      r.bytes[sAFPdafResult::kRoiType] = c.type;
      w.PdafView(r);
      w.Frame(sAFMetaData{});
      EXPECT_EQ(AFGet<int32_t>(w.sink->seen.back().bytes, M::kRegionType), c.record);
      EXPECT_EQ(AFGet<int32_t>(w.host.data() + kAt, SH::kRegionType), c.tail);
    }
  });
}

TEST_F(CameraAFFilter, NoFrameIsProcessedWithoutAConsumerOrAnOutputBuffer) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.af->BindOutput(0, 0, 0, nullptr), 0u);
    sAFMetaData applied{};
    w.Frame(applied);
    EXPECT_TRUE(w.sink->seen.empty());
    EXPECT_TRUE(w.AllHome());
  });
}

// A filter that serves flow channels 4-7 binds, starts and stops its
// channel 0 under the flow's number 4; a channel below its base is refused.
TEST_F(CameraAFFilter, AFilterFromChannelFourTakesTheFlowsChannelNumbers) {
  h.Run([] {
    World w(World::kHostSize, 4);
    w.stats.ScriptedContrast(100, 140);
    EXPECT_EQ(w.af->State(0)->started, 1);
    EXPECT_EQ(w.af->TotActiveCh(), 1u);
    w.Frame(sAFMetaData{});
    EXPECT_EQ(w.sink->seen.size(), 1u);
    CPipe other("Stat2AF3", nullptr, 8);
    uint32_t const oSize[1] = {M::kSize}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool("AFOut3", nullptr, 1, 1, oSize, align, stride);
    EXPECT_EQ(w.af->BindInput(3, 0, 0, &other), 0xFFFFFFFFu);
    EXPECT_EQ(w.af->BindOutput(3, 0, 0, &other), 0xFFFFFFFFu);
    EXPECT_EQ(w.af->BindBufferPool(3, 0, 0, &pool), 0xFFFFFFFFu);
    EXPECT_EQ(w.af->ChannelStart(3), 0xFFFFFFFFu);
    EXPECT_EQ(w.af->ChannelStop(3, 0), 0xFFFFFFFFu);
    // Commands name the flow's channel too.
    EXPECT_EQ(w.af->OneShot(4, true), 0u);
    EXPECT_EQ(w.af->OneShot(0, true), 0xFFFFFFFFu);
    EXPECT_EQ(w.af->ChannelStop(4, 0), 0u);
    EXPECT_EQ(w.af->State(0)->started, 0);
    EXPECT_EQ(w.af->TotActiveCh(), 0u);
    EXPECT_TRUE(w.AllHome());
  });
}

// Side inputs that arrive between frames replace the earlier ones, which go
// back at once; a frame takes the newest.
TEST_F(CameraAFFilter, SideInputsBetweenFramesReplaceTheEarlierOnesAtOnce) {
  h.Run([] {
    World w;
    w.stats.ScriptedContrast(100, 140);
    sAFPdafResult first{}, second{};
    AFPut<uint32_t>(first.bytes, sAFPdafResult::kStatus, 4);
    AFPut<uint32_t>(second.bytes, sAFPdafResult::kStatus, 1);
    w.Pdaf(first);
    EXPECT_EQ(w.pdafPool->BufferInPoolGet(), 1u);  // held until the next frame
    w.Pdaf(second);
    EXPECT_EQ(w.pdafPool->BufferInPoolGet(), 1u);  // the first went back
    w.Frame(sAFMetaData{});
    EXPECT_EQ(AFGet<uint32_t>(w.af->State(0)->pdafResult->bytes, sAFPdafResult::kStatus), 1u);
    EXPECT_TRUE(w.AllHome());
  });
}

// A statistics set of 14 buffers (the most a message carries) is taken
// whole and every buffer goes back after the frame.
TEST_F(CameraAFFilter, AStatisticsSetOfFourteenBuffersIsTakenAndReturned) {
  h.Run([] {
    World w;
    w.stats.ScriptedContrast(100, 140);
    uint32_t const size[1] = {static_cast<uint32_t>(std::max<size_t>(w.stats.Size(), kAFFrameMetaOffset +
                                                                                      sizeof(sAFFrameMeta)))};
    uint32_t const align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic many("Many", nullptr, 14, 1, size, align, stride);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 14;
    for (unsigned i = 0; i < 14; ++i) {
      CBuffer* b = many.Get(0);
      ASSERT_TRUE(b);
      std::memset(b->Data(0), 0, size[0]);
      msg.ref.buffers[i] = b;
    }
    std::memcpy(msg.ref.buffers[0]->Data(0), w.stats.bytes.data(), w.stats.Size());
    msg.ref.buffers[0]->PayloadSet(static_cast<uint32_t>(w.stats.Size()));
    sAFFrameMeta f{};
    f.initialPosition = -1;
    f.frameRate = 30 * 256;
    std::memcpy(static_cast<uint8_t*>(msg.ref.buffers[1]->Data(0)) + kAFFrameMetaOffset, &f, sizeof f);
    msg.ref.buffers[1]->PayloadSet(kAFFrameMetaOffset + sizeof f);
    for (unsigned i = 2; i < 14; ++i) msg.ref.buffers[i]->PayloadSet(size[0]);
    ASSERT_EQ(w.in->Post(&msg, 0), 0u);
    for (unsigned i = 0; i < 14; ++i) msg.ref.buffers[i]->Release(false, false);
    EXPECT_EQ(w.sink->seen.size(), 1u);
    EXPECT_EQ(many.BufferInPoolGet(), 14u);
    EXPECT_TRUE(w.AllHome());
  });
}

// The phase-detection filter's record on input 2, in its own layout: each
// field it carries reaches the focus filter's view, the fields it does not
// carry stay neutral, and a record that is not whole is not taken.
TEST_F(CameraAFFilter, ThePhaseDetectionRecordIsTranslatedFieldByField) {
  h.Run([] {
    using P = sAFPdafRecord;
    using R = sAFPdafResult;
    using SH = sAFSharedAF;
    constexpr uint32_t kShared = 0x200, kData = kShared + SH::kSize, kDebug = kData + kAFPdafHostBlock;
    World w(kDebug + R::kDebugSize);
    w.stats.ScriptedContrast(100, 140);
    std::vector<uint8_t> rec(P::kSize, 0);
    AFPut<uint64_t>(rec.data(), P::kChannel, 0);
    AFPut<uint32_t>(rec.data(), P::kFlow, 2);  // tracking
    AFPut<uint32_t>(rec.data(), P::kFrame, 77);
    AFPut<float>(rec.data(), P::kWeight, 0.5f);
    AFPut<uint16_t>(rec.data(), P::kFocusPos, 100);
    AFPut<uint16_t>(rec.data(), P::kFocusPosGoal, 101);
    AFPut<float>(rec.data(), P::kTargetPos, 103.4f);  // defocus round(3.4 x 4) = 14
    AFPut<uint16_t>(rec.data(), P::kBaseLimit, 3);
    AFPut<uint16_t>(rec.data(), P::kLimit, 40);
    rec[P::kForcedTrigger] = 1;
    rec[P::kSearchPos] = 40, rec[P::kSearchPos + 1] = 60;
    AFPut<int16_t>(rec.data(), P::kSearchPosCount, 2);
    for (size_t i = 0; i < P::kDebugSize; ++i) rec[P::kDebug + i] = static_cast<uint8_t>(i * 7 + 1);
    AFPut<uint16_t>(rec.data(), P::kDebug, 0x021D);  // the debug record's format tag
    for (size_t i = 0; i < P::kFocusMapSize; ++i) rec[P::kFocusMap + i] = static_cast<uint8_t>(i * 3 + 5);
    auto frame = [&] {
      w.host.assign(kDebug + R::kDebugSize, 0);
      AFPut<uint32_t>(w.host.data(), kAFHostSharedAF, kShared);
      AFPut<uint32_t>(w.host.data(), kAFHostPdafData, kData);
      AFPut<uint32_t>(w.host.data(), kAFHostPdafDebug, kDebug);
      w.Frame(sAFMetaData{});
    };
    w.PdafRecord(rec);
    frame();
    R const& v = *w.af->State(0)->pdafResult;
    EXPECT_EQ(AFGet<uint32_t>(v.bytes, R::kStatus), 2u);
    EXPECT_EQ(AFGet<int16_t>(v.bytes, R::kFocusPos), 100);
    EXPECT_EQ(AFGet<int16_t>(v.bytes, R::kLensPos), 100);
    EXPECT_EQ(AFGet<int16_t>(v.bytes, R::kGoalPos), 101);
    EXPECT_EQ(AFGet<float>(v.bytes, R::kExactGoal), 103.4f);
    EXPECT_EQ(AFGet<float>(v.bytes, R::kEstimate), 103.4f);
    EXPECT_EQ(AFGet<float>(v.bytes, R::kConfidence), 0.5f);
    EXPECT_EQ(v.bytes[R::kForced], 1);
    EXPECT_EQ(AFGet<int16_t>(v.bytes, R::kPositionCount), 2);
    EXPECT_EQ(v.bytes[R::kPositions + 1], 60);
    EXPECT_EQ(AFGet<int16_t>(v.bytes, R::kMinStep), 3) << "the base limit";
    EXPECT_EQ(AFGet<int16_t>(v.bytes, R::kMoveLimit), 40) << "the limit";
    // No curve in the record: flat at 1, its points in ascending order.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(AFGet<float>(v.bytes, R::kCurve + 8 * i + 4), kAFPdafNeutralWeight) << i;
      if (i) {
        EXPECT_GT(AFGet<float>(v.bytes, R::kCurve + 8 * i), AFGet<float>(v.bytes, R::kCurve + 8 * i - 8)) << i;
      }
    }
    // Not carried: nothing valid or confident, no moving flag.
    for (size_t at : {R::kValue, R::kScanMethod, R::kValid, R::kConfident, R::kRoiType, R::kSlaveWindow,
                      R::kServedFocusNow, R::kQuality, R::kMoving, R::kCopyWords})
      EXPECT_EQ(v.bytes[at], 0) << at;
    EXPECT_EQ(w.af->State(0)->bPdafEnabled, 1);  // a tracking result turns the phase-detection branch on
    uint8_t const* sh = w.host.data() + kShared;
    EXPECT_EQ(AFGet<uint32_t>(sh, SH::kPdafStatus), 2u);
    EXPECT_EQ(AFGet<int16_t>(sh, SH::kDefocus), 14);
    // The debug record reaches the host data block from its byte 72, the
    // focus map the debug section.
    EXPECT_EQ(0, std::memcmp(w.host.data() + kData + 72, rec.data() + P::kDebug, P::kDebugSize));
    EXPECT_EQ(0, std::memcmp(w.host.data() + kDebug, rec.data() + P::kFocusMap, P::kFocusMapSize));
    EXPECT_EQ(w.sink->seen.back().bytes[M::kPdafDebugPresent], 1);

    // Malformed records: a record a byte short (the view's own size) and
    // an empty one are not taken; the held result stays in use.
    for (size_t size : {size_t{P::kSize - 1}, size_t{R::kSize}, size_t{0}}) {
      SCOPED_TRACE(size);
      std::vector<uint8_t> shortRec(rec.begin(), rec.begin() + static_cast<long>(size));
      if (size >= 12) AFPut<uint32_t>(shortRec.data(), P::kFlow, 4);
      w.PdafRecord(shortRec);
      frame();
      EXPECT_EQ(AFGet<uint32_t>(w.af->State(0)->pdafResult->bytes, R::kStatus), 2u);
      EXPECT_EQ(AFGet<uint32_t>(w.host.data() + kShared, SH::kPdafStatus), 2u);
    }
    // No debug record saved yet (format word 0): the host data block is
    // left alone.
    AFPut<uint32_t>(rec.data(), P::kFlow, 4);
    AFPut<uint32_t>(rec.data(), P::kDebug, 0);
    w.PdafRecord(rec);
    frame();
    EXPECT_EQ(AFGet<uint32_t>(w.host.data() + kShared, SH::kPdafStatus), 4u);
    EXPECT_EQ(w.host[kData + 72 + 4], 0);
  });
}

TEST_F(CameraAFFilter, PhaseDetectionResultAndHostSections) {
  h.Run([] {
    World w;
    w.stats.ScriptedContrast(100, 140);
    using R = sAFPdafResult;
    using SH = sAFSharedAF;
    sAFPdafResult r{};
    AFPut<uint32_t>(r.bytes, R::kStatus, 2);
    AFPut<int16_t>(r.bytes, R::kFocusPos, 100);
    AFPut<float>(r.bytes, R::kExactGoal, 103.4f);  // defocus round(3.4 x 4) = 14
    AFPut<uint16_t>(r.bytes, R::kValue, 0x1234);
    r.bytes[R::kRoiType] = 31;
    for (int i = 0; i < 4; ++i) AFPut<uint32_t>(r.bytes, R::kRegions + 4 * i, 100 * (i + 1));
    for (int i = 0; i < 4; ++i) AFPut<uint32_t>(r.bytes, R::kCopyWords + 4 * i, 0xA0 + i);
    std::memset(r.bytes + R::kDebug, 0x77, R::kDebugSize);
    r.bytes[R::kDebug] = 0;  // the debug block's first byte 0: bytes 4 to 47 cleared
    w.PdafView(r);
    w.host.assign(World::kHostSize, 0);
    AFPut<uint32_t>(w.host.data(), kAFHostSharedAF, 0x200);
    AFPut<uint32_t>(w.host.data(), kAFHostPdafDebug, 0x200 + SH::kSize);
    sAFMetaData applied{};
    w.Frame(applied);
    ASSERT_EQ(w.sink->seen.size(), 1u);
    sAFMetaData const& o = w.sink->seen[0];
    uint8_t const* sh = w.host.data() + 0x200;
    EXPECT_EQ(AFGet<int16_t>(sh, SH::kDefocus), 14);
    EXPECT_EQ(AFGet<uint32_t>(sh, SH::kPdafStatus), 2u);
    EXPECT_EQ(AFGet<uint16_t>(sh, SH::kPdafValue), 0x1234);
    EXPECT_EQ(AFGet<uint32_t>(sh, SH::kServedFocusNow), 0xDEADBEEFu);
    EXPECT_EQ(AFGet<uint32_t>(sh, SH::kWindowSums), static_cast<uint32_t>(aftest::Stats::Contrast(100, 140) >> 16));
    EXPECT_EQ(AFGet<int32_t>(sh, SH::kRegionType), 1);
    EXPECT_EQ(AFGet<int32_t>(o.bytes, M::kRegionType), 1);
    EXPECT_EQ(AFGet<uint16_t>(o.bytes, M::kFocusRegion + 2), 200);  // the result's region at status 2
    EXPECT_EQ(AFGet<uint32_t>(o.bytes, M::kPdafWords + 12), 0xA3u);
    EXPECT_EQ(o.bytes[M::kPdafDebugPresent], 1);
    EXPECT_EQ(o.bytes[M::kPdafEnabled], 1);
    uint8_t const* dbg = w.host.data() + 0x200 + SH::kSize;
    EXPECT_EQ(dbg[4], 0);
    EXPECT_EQ(dbg[47], 0);
    EXPECT_EQ(dbg[48], 0x77);
    EXPECT_EQ(AFGet<uint64_t>(o.bytes, M::kWindowScores), w.af->Engine(0)->mWindowScore[0][0]);

    // Status 5 is not copied; the held result stays in use without a new one.
    AFPut<uint32_t>(r.bytes, R::kStatus, 5);
    w.Pdaf(r);
    w.Frame(applied);
    EXPECT_EQ(AFGet<uint32_t>(w.host.data() + 0x200, SH::kPdafStatus), 2u);
    w.Frame(applied);
    EXPECT_EQ(AFGet<uint32_t>(w.host.data() + 0x200, SH::kPdafStatus), 2u);

    // Status 1 with the confident flag holds focus hints off (command 37).
    AFPut<uint32_t>(r.bytes, R::kStatus, 1);
    r.bytes[R::kConfident] = 1;
    w.PdafView(r);
    w.Frame(applied);
    EXPECT_EQ(w.af->State(0)->pdafHoldFlag, 1);
    ASSERT_EQ(w.af->CmdPostAF(37, 0, true, nullptr, 0), 0u);
    EXPECT_EQ(w.af->State(0)->bRefocusRequest, 0);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraAFFilter, HostSectionsOutsideTheBufferAreAbsent) {
  h.Run([] {
    World w;
    w.stats.ScriptedContrast(100, 140);
    struct Case {
      char const* what;
      uint32_t offset;
    };
    for (auto const& c : std::vector<Case>{{"past the end", World::kHostSize + 8},
                                           {"cut short", World::kHostSize - sAFSharedAF::kSectionSize + 4},
                                           {"near 4 GiB", 0xFFFFFF00u}}) {
      w.host.assign(World::kHostSize, 0xCC);
      AFPut<uint32_t>(w.host.data(), kAFHostSharedAF, c.offset);
      AFPut<uint32_t>(w.host.data(), kAFHostPdafDebug, 0);
      AFPut<uint32_t>(w.host.data(), kAFHostStats, 0);
      std::vector<uint8_t> const before = w.host;
      size_t const n = w.sink->seen.size();
      w.Frame(sAFMetaData{});
      EXPECT_EQ(w.sink->seen.size(), n + 1) << c.what;
      EXPECT_EQ(w.host, before) << c.what;  // nothing written
    }
    EXPECT_TRUE(w.AllHome());
  });
}

// The shared record's section is as large as the host's layout makes it
// (its fields up to the window rectangles); the filter's own tail after
// it (window sums, phase-detection bytes, served focus-now id, step,
// regions) goes only where the next section of the buffer's header does
// not begin inside it: in the capture's layout the next section follows
// at once, and its first bytes stay the host's.
TEST_F(CameraAFFilter, TheSharedRecordsTailIsWrittenOnlyWhereTheNextSectionLeavesRoom) {
  h.Run([] {
    World w;
    w.stats.ScriptedContrast(100, 140);
    using SH = sAFSharedAF;
    constexpr uint32_t kAt = 0x200;
    struct Case {
      char const* what;
      uint32_t entry, next;  // another section's header byte and offset (0: none)
      bool tail;
    } const cases[] = {
        {"the next section right after the record's", 0x24, kAt + SH::kSectionSize, false},
        {"the next section inside the tail", 0x104, kAt + SH::kSectionSize + 200, false},
        {"the next section past the tail", 0x24, kAt + SH::kSize, true},
        {"a section before the record's", 0x24, 0x100, true},
        {"no other section", 0x24, 0, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      w.host.assign(World::kHostSize, 0xCC);
      for (uint32_t at = kAFHostDirectoryStart; at < kAFHostDirectoryEnd; at += 4) AFPut<uint32_t>(w.host.data(), at, 0);
      AFPut<uint32_t>(w.host.data(), kAFHostSharedAF, kAt);
      AFPut<uint32_t>(w.host.data(), c.entry, c.next);
      w.Frame(sAFMetaData{});
      uint8_t const* sh = w.host.data() + kAt;
      EXPECT_EQ(AFGet<uint16_t>(sh, SH::kMarker), 1);  // the section's own fields
      EXPECT_EQ(AFGet<uint16_t>(sh, SH::kWindowsWritten), 1);
      uint32_t const sums = AFGet<uint32_t>(sh, SH::kWindowSums);
      if (c.tail) {
        EXPECT_EQ(sums, static_cast<uint32_t>(aftest::Stats::Contrast(100, 140) >> 16));
        EXPECT_EQ(AFGet<uint32_t>(sh, SH::kServedFocusNow), 0xDEADBEEFu);
      } else {
        for (size_t k = SH::kSectionSize; k < SH::kSize; ++k) ASSERT_EQ(sh[k], 0xCC) << "byte " << k;
      }
    }
    EXPECT_TRUE(w.AllHome());
  });
}

// The HR statistics block is read as a record in place: at an offset not
// aligned for it, it counts as absent and the frame's own statistics
// (input 0) are taken.
TEST_F(CameraAFFilter, AMisalignedHostStatisticsBlockIsAbsent) {
  h.Run([] {
    uint32_t const at = 0x200, size = static_cast<uint32_t>(aftest::Stats().Size());
    World w(at + size + 64);
    w.stats.ScriptedContrast(100, 140);  // the frame's own: out of focus
    aftest::Stats sharp;
    sharp.ScriptedContrast(140, 140);  // the host's copy: in focus
    uint64_t score[2] = {};
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t const offset = at + k;  // aligned, then one byte off
      w.host.assign(at + size + 64, 0);
      std::memcpy(w.host.data() + offset, sharp.bytes.data(), size);
      AFPut<uint32_t>(w.host.data(), kAFHostStats, offset);
      w.Frame(sAFMetaData{});
      score[k] = AFGet<uint64_t>(w.sink->seen.back().bytes, M::kWindowScores);
    }
    EXPECT_GT(score[0], score[1]);
    EXPECT_GT(score[1], 0u);
    EXPECT_TRUE(w.AllHome());
  });
}

// A sensor tuning (id 77) whose low-light gain for tuning key 5 is
// `gain`; other keys leave the caller's preset.
class LowLightTuning : public CSensorTuningParam {
 public:
  static constexpr uint32_t kId = 77;
  static constexpr uint16_t kKey = 5;
  uint32_t IDGet() const override { return kId; }
  void LowLightGainGet(uint16_t key, uint32_t* value) override {
    if (key == kKey) *value = gain;
  }
  uint32_t gain = 0;
};

// Low light: the gain (the frame's sensor tuning's low-light gain for its
// tuning key, 256 when it has none, raised to the frame's floor, held to
// the product of its three gain words >> 16) times the exposure word, both
// in 256ths, above 512, on a frame whose phase detection has no data
// (status 1) and whose scene word is 0, with the property on.
TEST_F(CameraAFFilter, LowLightFocusAboveAGainTimesExposureOf512) {
  h.Run([] {
    struct Case {
      uint16_t gain0, floor;
      uint32_t exposure, status;
      uint16_t scene;
      uint32_t enable;
      uint8_t want;
      uint16_t key = 0;  // the frame's tuning key (the tuning's gain 1024 for key 5)
    } const cases[] = {
        {256, 0, 131072, 1, 0, 1, 0},     // exactly 512
        {256, 0, 131073, 1, 0, 1, 1},
        {256, 1024, 100000, 1, 0, 1, 0},  // the floor held to the product, 256
        {1024, 0, 100000, 1, 0, 1, 0},    // the preset 256 below the product
        {1024, 512, 100000, 1, 0, 1, 1},  // the floor's 512: 2 x 390.6
        {256, 0, 131073, 2, 0, 1, 0},     // phase detection tracking
        {256, 0, 131073, 1, 1, 1, 0},     // another scene
        {256, 0, 131073, 1, 0, 0, 0},     // the property off
        {1024, 0, 100000, 1, 0, 1, 1, LowLightTuning::kKey},  // the tuning's 1024: 4 x 390.6
        {300, 0, 100000, 1, 0, 1, 0, LowLightTuning::kKey},   // held to the product, 300
        {1024, 0, 100000, 1, 0, 1, 0, 6},  // a key the tuning has no gain for
    };
    CTuningParamService service;
    LowLightTuning tuning;
    tuning.gain = 1024;
    service.TuningParamRegister(0, &tuning);
    for (Case const& c : cases) {
      World w;
      ASSERT_EQ(w.af->PropertyWrite(0, 0x74A, c.enable), 0u);
      sAFPdafResult r{};
      AFPut<uint32_t>(r.bytes, sAFPdafResult::kStatus, c.status);
      w.Pdaf(r);
      w.Frame(sAFMetaData{}, [&](sAFFrameMeta& f) {
        f.gains[0] = c.gain0, f.gains[1] = f.gains[2] = 256;
        f.gainFloor = c.floor, f.exposureWord = c.exposure, f.sceneWord = c.scene;
        f.tuningId = LowLightTuning::kId, f.tuningKey = c.key;
      });
      ASSERT_FALSE(w.sink->seen.empty());
      EXPECT_EQ(w.sink->seen.back().bytes[M::kLowLight], c.want)
          << c.gain0 << " " << c.floor << " " << c.exposure << " key " << c.key;
    }
    service.TuningParamUnregister(0);
  });
}

// The shared record's tail: each of the 16 windows' first four sums >> 16
// (cut to 32 bits), and the defocus, (exact goal - focus position) x 4
// rounded half away from zero and held to 16 bits (not a number: the low
// end).
TEST_F(CameraAFFilter, TheSharedRecordsWindowSumsAndDefocus) {
  h.Run([] {
    using SH = sAFSharedAF;
    constexpr uint32_t kAt = 0x200;
    World w;
    for (int win = 0; win < 16; ++win)
      for (int k = 0; k < 4; ++k)
        AFPut64(w.stats.Elem(win), 8 * k, (uint64_t{1} << 48) | uint64_t(win * 4 + k + 1) << 16 | 0xFFFF);
    struct Case {
      float goal;
      int16_t pos;
      int16_t want;
    } const cases[] = {
        {100.125f, 100, 1}, {99.875f, 100, -1}, {1.0e6f, 0, 32767}, {-1.0e6f, 0, -32768}, {NAN, 0, -32768},
    };
    for (Case const& c : cases) {
      w.host.assign(World::kHostSize, 0);
      AFPut<uint32_t>(w.host.data(), kAFHostSharedAF, kAt);
      sAFPdafResult r{};
      AFPut<uint32_t>(r.bytes, sAFPdafResult::kStatus, 1);
      AFPut<float>(r.bytes, sAFPdafResult::kExactGoal, c.goal);
      AFPut<int16_t>(r.bytes, sAFPdafResult::kFocusPos, c.pos);
      w.Pdaf(r);
      w.Frame(sAFMetaData{});
      uint8_t const* sh = w.host.data() + kAt;
      EXPECT_EQ(AFGet<int16_t>(sh, SH::kDefocus), c.want) << c.goal;
    }
    uint8_t const* sh = w.host.data() + kAt;
    for (int win = 0; win < 16; ++win)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(AFGet<uint32_t>(sh, SH::kWindowSums + 16 * win + 4 * k), uint32_t(win * 4 + k + 1))
            << win << " " << k;
  });
}

// The statistics engine writes the statistics sets behind this core's
// cache: a frame drops the lines of input 0's set when it reads that set
// (no statistics block in the HR data buffer) and of the second set, and
// leaves input 0's set alone when the host's block is read instead.
TEST_F(CameraAFFilter, TheStatisticsSetsAreReadAfterTheirCacheLinesAreDropped) {
  h.Run([] {
    using Op = bsp::host::CacheOp;
    struct Log {
      std::vector<std::pair<Op, uintptr_t>> ops;
      static void Observe(Op op, uintptr_t a, void* self) { static_cast<Log*>(self)->ops.emplace_back(op, a); }
    };
    uint32_t const at = 0x200, size = static_cast<uint32_t>(aftest::Stats().Size());
    size_t const lines = (size + 63) / 64;
    World w(at + size + 64);
    w.stats.ScriptedContrast(100, 140);
    CBuffer* set[2] = {w.statsPool->Get(0), w.statsPool->Get(0)};
    ASSERT_TRUE(set[0] && set[1]);
    uintptr_t const base[2] = {reinterpret_cast<uintptr_t>(set[0]->Data(0)), reinterpret_cast<uintptr_t>(set[1]->Data(0))};
    set[0]->Release(false, false), set[1]->Release(false, false);
    // The invalidated lines of each set.
    auto dropped = [&](std::function<void()> frame) {
      Log log;
      bsp::host::SetCacheObserver(Log::Observe, &log);
      frame();
      bsp::host::SetCacheObserver(nullptr, nullptr);
      std::vector<size_t> n(2, 0);
      for (auto const& [op, a] : log.ops)
        for (int k = 0; k < 2; ++k)
          if (op == Op::kInvalidate && a >= base[k] && a < base[k] + size) ++n[k];
      return n;
    };
    std::vector<size_t> n = dropped([&] { w.Frame(sAFMetaData{}); });
    EXPECT_EQ(n[0] + n[1], lines) << "input 0's set, read from the pool";
    w.host.assign(at + size + 64, 0);
    std::memcpy(w.host.data() + at, w.stats.bytes.data(), size);
    AFPut<uint32_t>(w.host.data(), kAFHostStats, at);
    n = dropped([&] { w.Frame(sAFMetaData{}); });
    EXPECT_EQ(n[0] + n[1], 0u) << "the host's block is read instead";
    w.host.clear();
    CPipe second("Stat2AF0b", nullptr, 8);
    ASSERT_EQ(w.af->ChannelStop(0, 0), 0u);
    ASSERT_EQ(w.af->BindInput(0, 0, 1, &second), 0u);
    ASSERT_EQ(w.af->ChannelStart(0), 0u);
    n = dropped([&] {
      w.Frame(sAFMetaData{});
      w.PostFrame(second, w.stats, sAFFrameMeta{});
    });
    EXPECT_EQ(n[0], lines) << "both sets";
    EXPECT_EQ(n[1], lines);
    EXPECT_EQ(w.sink->seen.size(), 3u);
    EXPECT_TRUE(w.AllHome());
    ASSERT_EQ(w.af->ChannelStop(0, 0), 0u);
    ASSERT_EQ(w.af->BindInput(0, 0, 1, nullptr), 0u);
  });
}

// The frame's host records through the filter: with the shared record and
// both debug sections in the HR data buffer, a one-shot scan with the
// firmware hints on (whose first frame set the search up) fills the scan
// history (shared +436, debug +0), the hint's watched windows (debug +36),
// the staged matrix values (debug +914) and the contrast threshold (debug
// +2364); the blur record only with the blur measure.
TEST_F(CameraAFFilter, TheHostRecordsOfAFrameCarryTheScanAndTheHint) {
  h.Run([] {
    uint32_t const shared = 0x200, cbaf = shared + sAFSharedAF::kSize, blur = cbaf + sAFCbafDebug::kSize;
    uint32_t const size = blur + kAFBlurDebugSize;
    World w(size);
    Capture cap;
    ASSERT_EQ(w.af->AllocateAFHistoryBuffers(0, 1, true), 0u);
    ASSERT_EQ(w.af->PropertyWrite(0, 0x741, 1), 0u);
    ASSERT_EQ(w.af->OneShot(0, true), 0u);
    for (int i = 0; i < 12; ++i) {
      w.host.assign(size, 0xEE);
      AFPut<uint32_t>(w.host.data(), kAFHostSharedAF, shared);
      AFPut<uint32_t>(w.host.data(), kAFHostCbafDebug, cbaf);
      AFPut<uint32_t>(w.host.data(), kAFHostBlurDebug, blur);
      AFPut<uint32_t>(w.host.data(), kAFHostStats, 0);
      AFPut<uint32_t>(w.host.data(), kAFHostPdafData, 0);
      AFPut<uint32_t>(w.host.data(), kAFHostPdafDebug, 0);
      cap.Advance(w.now + World::kFrameCounts);
      w.stats.ScriptedContrast(cap.Lens(), 140);
      w.Frame(cap.applied, [](sAFFrameMeta& m) { m.focusDecision = 1; });
      cap.Take(w.sink->seen.back(), w.now);
    }
    uint8_t const* d = w.host.data();
    uint32_t const history = AFGet<uint32_t>(d, cbaf);
    EXPECT_GT(history, 1u);
    EXPECT_EQ(AFGet<uint32_t>(d, shared + sAFSharedAF::kHistoryCount), history);
    // The first frame's set-up gave the scan the channel-start plan: 13,
    // 31, ... (the basic plan from the floor).
    EXPECT_EQ(AFGet<uint16_t>(d, cbaf + 4), 13);
    EXPECT_EQ(AFGet<uint16_t>(d, cbaf + 4 + 2), 31);
    EXPECT_EQ(AFGet<uint32_t>(d, cbaf + 36), 16u);  // every window watched
    EXPECT_EQ(AFGet<uint16_t>(d, cbaf + 914), 75);
    EXPECT_EQ(AFGet<uint16_t>(d, cbaf + 914 + 8), 0);  // lens floats 0, level: default position 0
    EXPECT_EQ(AFGet<uint16_t>(d, cbaf + 2364), 21);    // unit gains: round(-1/6 + 21)
    EXPECT_EQ(d[blur + 5104], 0xEE);  // no blur measure: its record untouched
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraAFFilter, BracketFocusReleasesItsSenderOnceFocusSettlesAndSuspends) {
  h.Run([] {
    FirstFocus f;
    f.Frames(1);  // the focus runs on frames
    f.w.ctl->Ask();
    ASSERT_FALSE(f.w.ctl->done);
    // The applied record must carry the channel's sequence: a stale one
    // keeps the sender waiting.
    AFPut<uint16_t>(f.cap.applied.bytes, M::kSequence, 9);
    f.w.Frame(f.cap.applied);
    EXPECT_FALSE(f.w.ctl->done);
    AFPut<uint16_t>(f.cap.applied.bytes, M::kSequence, 0);
    f.Frames(1);
    EXPECT_TRUE(f.w.ctl->done);
    EXPECT_EQ(f.w.ctl->result, 0u);
    EXPECT_EQ(f.records.back().bytes[M::kSuspended], 1);
    uint32_t v = 0;
    EXPECT_EQ(f.w.af->PropertyRead(0, 0x712, &v), 0u);
    EXPECT_EQ(v, 1u);
    // The bracket-done flag ends the suspension.
    f.Frames(1);
    EXPECT_EQ(f.records.back().bytes[M::kSuspended], 1);
    f.Frames(1, [](sAFFrameMeta& m) { m.bracketDone = 1; });
    EXPECT_EQ(f.w.af->PropertyRead(0, 0x712, &v), 0u);
    EXPECT_EQ(v, 0u);
    f.Frames(1);
    EXPECT_EQ(f.records.back().bytes[M::kSuspended], 0);
  });
}

TEST_F(CameraAFFilter, BracketFocusWaitsForTheFocusWhileTheBracketStateIsTwo) {
  h.Run([] {
    FirstFocus f;
    f.Frames(1);  // the focus runs on frames
    f.w.ctl->Ask();
    // Bracket state 2 with a wait word: held until the maximum time
    // (3,900,000 us, past 117 frames of 33.3 ms).
    auto wait = [](sAFFrameMeta& m) { m.bracketState = 2, m.bracketWait = 1; };
    f.Frames(116, wait);
    EXPECT_FALSE(f.w.ctl->done);
    f.Frames(2, wait);
    EXPECT_TRUE(f.w.ctl->done);
  });
}

// Bracket state 2 without a wait word: held for the focus time-out
// (500,000 us, past 15 frames); the channels then stay suspended until the
// bracket-done flag or for 10 s (past 300 frames).
TEST_F(CameraAFFilter, BracketFocusTimesOutAndItsSuspensionEndsAfterTenSeconds) {
  h.Run([] {
    FirstFocus f;
    f.Frames(1);
    f.w.ctl->Ask();
    auto two = [](sAFFrameMeta& m) { m.bracketState = 2; };
    f.Frames(14, two);
    EXPECT_FALSE(f.w.ctl->done);
    f.Frames(1, two);
    EXPECT_FALSE(f.w.ctl->done);  // exactly 500 ms: not past the time-out
    f.Frames(1, two);
    ASSERT_TRUE(f.w.ctl->done);
    EXPECT_EQ(f.records.back().bytes[M::kSuspended], 1);
    f.Frames(299);
    EXPECT_EQ(f.records.back().bytes[M::kSuspended], 1);
    f.Frames(2);
    EXPECT_EQ(f.records.back().bytes[M::kSuspended], 0);
    // Asked again, the bracket-done flag ends the suspension at once.
    f.w.ctl->Ask();
    f.Frames(1);
    ASSERT_TRUE(f.w.ctl->done);
    EXPECT_EQ(f.records.back().bytes[M::kSuspended], 1);
    f.Frames(1, [](sAFFrameMeta& m) { m.bracketDone = 1; });
    EXPECT_EQ(f.records.back().bytes[M::kSuspended], 0);
  });
}

TEST_F(CameraAFFilter, FocusNowTimeOutDoesNotWrapForLongTimeOuts) {
  h.Run([] {
    FirstFocus f;
    ASSERT_EQ(f.w.af->PropertyWrite(0, 0x703, 1), 0u);
    uint8_t rec[44] = {};
    rec[13] = 1;                               // refocus
    AFPut<uint32_t>(rec, 16, 0xFFFFFFFFu);     // time-out in ms: x 1000 does not fit 32 bits
    AFPut<uint32_t>(rec, 40, 5);
    // Phase detection in use: the request stays open until served or timed out.
    sAFPdafResult r{};
    AFPut<uint32_t>(r.bytes, sAFPdafResult::kStatus, 2);
    f.w.Pdaf(r);
    ASSERT_EQ(f.w.af->FocusNow(0, rec), 0u);
    // Cut to 32 bits the time-out would end after 499 ms (15 frames).
    f.Frames(20);
    EXPECT_EQ(f.w.af->State(0)->focusNowDoneId, 0xDEADBEEFu);
    // A time-out of 100 ms ends it after 600 ms.
    AFPut<uint32_t>(rec, 16, 100);
    AFPut<uint32_t>(rec, 40, 6);
    ASSERT_EQ(f.w.af->FocusNow(0, rec), 0u);
    f.Frames(17);  // 567 ms
    EXPECT_EQ(f.w.af->State(0)->focusNowId, 6u);
    EXPECT_EQ(f.w.af->State(0)->focusNowDoneId, 5u);  // the previous id, taken over by the command
    f.Frames(2);   // 633 ms
    EXPECT_EQ(f.w.af->State(0)->focusNowDoneId, 6u);
  });
}

TEST_F(CameraAFFilter, HighFrameRateClearsThePhaseDetectionChangeDataFrom240) {
  h.Run([] {
    for (uint16_t rate : {uint16_t(240 * 256), uint16_t(240 * 256 - 26)}) {  // 240.0 and 239.9
      FirstFocus f;
      uint8_t rec[44] = {};
      AFPut<uint32_t>(rec, 32, 1);  // a region
      ASSERT_EQ(f.w.af->FocusNow(0, rec), 0u);
      sAFPdafResult r{};
      AFPut<uint32_t>(r.bytes, sAFPdafResult::kStatus, 1);
      r.bytes[sAFPdafResult::kConfident] = 1;
      AFPut<uint16_t>(r.bytes, sAFPdafResult::kChangeCount, 7);
      f.w.PdafView(r);
      f.Frames(1, [rate](sAFFrameMeta& m) { m.frameRate = rate; });
      // The confident flag of the held result was cleared at 240.0 only;
      // command 24 reads it through the hold flag of the next result.
      sAFPdafResult copy{};
      AFPut<uint32_t>(copy.bytes, sAFPdafResult::kStatus, 3);
      f.w.PdafView(copy);
      f.Frames(1);
      EXPECT_EQ(f.w.af->State(0)->prevPdafConfident, rate == 240 * 256 ? 0 : 1) << rate;
    }
  });
}

// The record's 16-bit base limit and limit against the view's signed
// minimum step and move limit: taken as they are up to 32767, held there
// above it (a larger limit is no tighter bound, a larger base limit no
// smaller step).
TEST(CameraAFPdafIntake, TheLimitsBecomeTheStepAndMoveLimitAndAMovedLensAMovingResult) {
  using P = sAFPdafRecord;
  using R = sAFPdafResult;
  struct Case {
    uint16_t baseLimit, limit;
    int16_t step, moveLimit;
    uint8_t lensMoved = 0, moving = 0;  // the record's lens-moved byte, the view's moving flag
  } const cases[] = {
      {0, 0, 0, 0}, {0, 255, 0, 255}, {6, 40, 6, 40}, {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}, {0x8000, 0xFFFF, 0x7FFF, 0x7FFF},
      {6, 40, 6, 40, 1, 1}, {6, 40, 6, 40, 0xFF, 1},
  };
  std::vector<uint8_t> rec(P::kSize, 0);
  std::vector<uint8_t> view(R::kSize, 0xEE);
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baseLimit << ", " << c.limit);
    AFPut<uint16_t>(rec.data(), P::kBaseLimit, c.baseLimit);
    AFPut<uint16_t>(rec.data(), P::kLimit, c.limit);
    rec[P::kLensMoved] = c.lensMoved;
    AFPdafIntake(rec.data(), view.data());
    EXPECT_EQ(view[R::kMoving], c.moving) << "a frame whose lens moved gives a moving result";
    EXPECT_EQ(AFGet<int16_t>(view.data(), R::kMinStep), c.step);
    EXPECT_EQ(AFGet<int16_t>(view.data(), R::kMoveLimit), c.moveLimit);
    EXPECT_EQ(AFGet<uint16_t>(view.data(), R::kValue), 0) << "the view is cleared first";
  }
}

TEST(CameraAFHandoff, SearchPositionsAroundTheMappedCentre) {
  struct Case {
    int32_t position, up, down;
    uint16_t centre;
    std::vector<uint8_t> want;
  };
  // Lens range 0 .. 2550: m(v) = v / 10 + 0.5.
  std::vector<Case> const cases = {
      {1500, 1800, 1200, 150, {118, 134, 150, 166, 182}},  // ceil(30 / 16) = 2 each way
      {1500, 1510, 1490, 150, {134, 150, 166}},                      // at least one step each way
      {1500, 2550, 0, 150, {54, 70, 86, 102, 118, 134, 150, 166, 182, 198, 214, 230, 246}},  // 6 each way
      {150, 500, 0, 15, {0, 16, 32, 48, 64}},      // 15 -> 16, one step down
      {2400, 2550, 1900, 240, {175, 191, 207, 223, 239, 255}},  // 240 -> 239, one step up
      {2550, 2550, 2550, 255, {223, 239, 255}},
      {1505, 1505, 1505, 151, {135, 151, 167}},  // m(1505) = 150.5 + 0.5
      {1500, 1660, 1340, 150, {134, 150, 166}},  // 16 away: exactly one step each way
  };
  for (auto const& c : cases) {
    uint8_t out[40] = {};
    uint16_t centre = 0;
    uint16_t const n = AFHandoffSearchPositions(c.position, c.up, c.down, 0, 2550, out, &centre);
    EXPECT_EQ(centre, c.centre) << c.position;
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.want) << c.position;
    EXPECT_LE(n, 32);
  }
  uint8_t out[40];
  uint16_t centre = 7;
  EXPECT_EQ(AFHandoffSearchPositions(5, 5, 5, 100, 100, out, &centre), 3u);  // a range of no length: 16 +- 16
  EXPECT_EQ(centre, 0);
}

TEST_F(CameraAFFilter, SecondaryCameraStartsItsHandoffOnTheSecondFrameAfterThePrimaryFocused) {
  h.Run([] {
   // The lens's position modes (1, 6 and 7) give the handoff its search by
   // distance.
   for (uint32_t aps : {1u, 6u, 7u}) {
    SCOPED_TRACE(aps);
    World w;
    // Channel 1 is the primary camera: its own pins.
    CPipe in1("Stat2AF1", nullptr, 8), pdaf1("PDAF2AF1", nullptr, 8), out1("AF2IC1", nullptr, 8);
    ASSERT_EQ(w.af->BindInput(1, 0, 0, &in1), 0u);
    ASSERT_EQ(w.af->BindInput(1, 0, 2, &pdaf1), 0u);
    ASSERT_EQ(w.af->BindOutput(1, 0, 0, &out1), 0u);
    uint32_t const oSize[1] = {M::kSize}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool1("AFOut1", nullptr, 2, 1, oSize, align, stride);
    ASSERT_EQ(w.af->BindBufferPool(1, 0, 0, &pool1), 0u);
    ASSERT_EQ(w.af->ChannelStart(1), 0u);
    ASSERT_EQ(w.af->PropertyWrite(0, 0x72B, 1), 0u);  // multi-camera focus
    ASSERT_EQ(w.af->PropertyWrite(0, 0x732, 0), 0u);  // behaviour 0: the secondary follows
    ASSERT_EQ(w.af->PropertyWrite(1, 0x701, 1), 0u);  // the primary's continuous focus on
    w.af->aps[0] = aps;                               // the secondary's lens in position mode
    w.stats.ScriptedContrast(100, 140);
    auto post = [&](CPipe& pipe, CBufferPoolStatic& pool, void const* bytes, uint32_t n) {
      CBuffer* b = pool.Get(0);
      ASSERT_TRUE(b);
      std::memcpy(b->Data(0), bytes, n);
      b->PayloadSet(n);
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      msg.ref.count = 1;
      msg.ref.buffers[0] = b;
      ASSERT_EQ(pipe.Post(&msg, 0), 0u);
      b->Release(false, false);
    };
    // The secondary's result: no data (status 1).
    sAFPdafResult none{};
    AFPut<uint32_t>(none.bytes, sAFPdafResult::kStatus, 1);
    w.Pdaf(none);
    auto secondary = [](sAFFrameMeta& m) {
      m.nearLimit = 0, m.farLimit = 2550;
      m.slave[2] = 1500, m.slave[3] = 1800, m.slave[4] = 1200;
    };
    w.Frame(sAFMetaData{}, secondary);  // the secondary's result taken in
    // The primary's result turns valid and locked at goal 120.
    sAFPdafResult locked{};
    AFPut<uint32_t>(locked.bytes, sAFPdafResult::kStatus, 4);
    locked.bytes[sAFPdafResult::kValid] = 1;
    AFPut<int16_t>(locked.bytes, sAFPdafResult::kGoalPos, 120);
    std::vector<uint8_t> const lockedRecord = World::Record(locked);
    w.af->view[1] = locked;  // the valid flag, below the intake
    w.af->viewPending[1] = true;
    post(pdaf1, *w.pdafPool, lockedRecord.data(), lockedRecord.size());
    // A primary frame (3A run) on channel 1.
    {
      sAFFrameMeta f{};
      f.initialPosition = -1, f.run3A = 1;
      w.PostFrame(in1, w.stats, f);
    }
    EXPECT_TRUE(w.af->State(1)->bFocusCompleted);
    EXPECT_EQ(w.af->State(1)->lastHandoffPdafPosition, 120);
    // Secondary frames: the slave words give position 1500 in 0 .. 2550.
    w.Frame(sAFMetaData{}, secondary);
    EXPECT_EQ(w.af->State(0)->bScanStartedByCaf, 0);  // the first frame counts
    // While the handoff is asked for, the lowest started channel is the busy one.
    EXPECT_EQ(w.sink->seen.back().bytes[M::kAnyBusy], 1);
    EXPECT_EQ(AFGet<uint16_t>(w.sink->seen.back().bytes, M::kBusy), 1);
    w.Frame(sAFMetaData{}, secondary);
    EXPECT_EQ(w.af->State(0)->bScanStartedByCaf, 1);  // the second starts it
    EXPECT_EQ(w.af->State(0)->bFocusNowHandoff, 1);
    EXPECT_EQ(w.af->State(0)->slaveFocusPosition, 1500);
    uint8_t got[16];
    sAFSearchPos get{got, 16, {}};
    ASSERT_EQ(w.af->SearchPositionGet(0, &get), 0u);
    ASSERT_EQ(get.count, 5);
    EXPECT_EQ(got[0], 118);
    EXPECT_EQ(got[4], 182);
    EXPECT_EQ(AFGet<uint16_t>(w.sink->seen.back().bytes, M::kRequest), 0);
    // The primary's result turns valid again: a goal within 4 of the last
    // handoff's hands the focus-now to the secondary instead of a new
    // handoff; one 5 away asks for a new handoff.
    auto revalidate = [&](int16_t goal) {
      for (uint8_t valid : {0, 1}) {
        sAFPdafResult r = locked;
        r.bytes[sAFPdafResult::kValid] = valid;
        AFPut<int16_t>(r.bytes, sAFPdafResult::kGoalPos, goal);
        std::vector<uint8_t> const rec = World::Record(r);
        w.af->view[1] = r;
        w.af->viewPending[1] = true;
        post(pdaf1, *w.pdafPool, rec.data(), rec.size());
        sAFFrameMeta f{};
        f.initialPosition = -1, f.run3A = 1;
        AFPut<uint16_t>(f.applied.bytes, M::kSequence, w.af->State(1)->lensRequestSeq);
        w.PostFrame(in1, w.stats, f);
      }
    };
    revalidate(124);
    EXPECT_EQ(w.af->State(1)->lastHandoffPdafPosition, 120);
    EXPECT_EQ(w.af->State(0)->bFocusNowHandoff, 1);
    revalidate(115);
    EXPECT_EQ(w.af->State(1)->lastHandoffPdafPosition, 115);
    revalidate(120);  // 5 away the other way
    EXPECT_EQ(w.af->State(1)->lastHandoffPdafPosition, 120);
    ASSERT_EQ(w.af->ChannelStop(1, -1), 0u);
   }
  });
}

TEST_F(CameraAFFilter, APreFlashFrameTurnsContinuousFocusOffAndMarksTheFlash) {
  h.Run([] {
    {
      FirstFocus f;
      ASSERT_EQ(f.w.af->PropertyWrite(0, 0x701, 1), 0u);
      ASSERT_EQ(f.w.af->AllocateAFHistoryBuffers(0, 1, true), 0u);
      f.cap.applied.bytes[M::kPreFlash] = 1;
      f.Frames(1);
      EXPECT_EQ(f.w.af->State(0)->bInFlash, 1);
      EXPECT_EQ(f.w.af->State(0)->bCafEnabled, 0);
      EXPECT_EQ(f.records[0].bytes[M::kInFlash], 1);
      EXPECT_EQ(f.records[0].bytes[M::kCafEnabled], 0);
    }
    {
      // Without history buffers a main-flash frame marks the flash only.
      FirstFocus g;
      ASSERT_EQ(g.w.af->PropertyWrite(0, 0x701, 1), 0u);
      g.cap.applied.bytes[M::kMainFlash] = 1;
      g.Frames(1);
      EXPECT_EQ(g.w.af->State(0)->bInFlash, 1);
      EXPECT_EQ(g.w.af->State(0)->bCafEnabled, 1);
    }
    // With multi-camera focus (behaviour 1) the paired channel takes the
    // flash too.
    FirstFocus m;
    ASSERT_EQ(m.w.af->ChannelStart(1), 0u);
    ASSERT_EQ(m.w.af->PropertyWrite(0, 0x72B, 1), 0u);
    m.cap.applied.bytes[M::kMainFlash] = 1;
    m.Frames(1);
    EXPECT_EQ(m.w.af->State(1)->bInFlash, 1);
    ASSERT_EQ(m.w.af->ChannelStop(1, -1), 0u);
  });
}

std::string gDump;
int DumpLine(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gDump += line;
  return n;
}

TEST_F(CameraAFFilter, TheStateDumpNamesEveryChannelAndItsEngine) {
  h.Run([] {
    World w;
    // A frame's statistics: the engine names its first window's size word.
    w.stats.ScriptedContrast(100, 140);
    w.Frame(sAFMetaData{});
    gDump.clear();
    w.af->Info(DumpLine);
    for (char const* line : {"channelBaseNumber = 0\n", "cafChannelTot = 4\n", "totActiveCh = 1\n",
                             "  windowSize=4194336\n",
                             "cafChannel = 3\n", "  started = 1\n", "[FlowAFDualPrimeDev02]\n",
                             "  CAF enabled = 0\n", "  PDAF enabled = 0\n", "  bInFlash = 0\n",
                             "  numScanPositions=9, bestScanPos=0, curScanPositionIndex=-1.\n",
                             "  scanPos[8]=255, score[0]\n",
                             "  Focus States: oneShot  0 peakTracking  0 pdaf  0 manual  0\n"})
      EXPECT_NE(gDump.find(line), std::string::npos) << line;
  });
}

TEST_F(CameraAFFilter, PanningFromTheMotionSamplesAndTheLensPosition) {
  h.Run([] {
    CMotionService motion;
    CLensService lens("LensService", nullptr);
    // Lens 0 calibrated: position = code (first segment, gravity factor 0).
    lens.SetSensorModuleInfo(0, 1, 2, 3, 4);
    uint8_t cal[CLensService::kSetBytes] = {};
    uint32_t const words[10] = {2, 3, 1, 4, 300u << 16, 0, 1u << 16, 0, 1u << 16, 0};
    std::memcpy(cal + 12, words, sizeof words);
    ASSERT_EQ(lens.SetLensCalibrationInfo(0, cal, sizeof cal), 0u);
    World w;
    w.stats.ScriptedContrast(100, 140);
    double angle = 0;
    auto sample = [&](double step) {
      angle += step;
      sMotionDataMeta m{};
      m.timeStamp = w.now + 1;
      m.kind = 2;
      m.attitude = {std::cos(angle / 2), 0, std::sin(angle / 2), 0};  // turning about y
      m.gravity = {0, 0, 1};
      motion.AddMotionData(&m);
    };
    auto code = [](sAFFrameMeta& m) { m.focusCode = 100; };
    // 0.01 rad a frame at position 100: a motion of tan(0.01) x 100 = 1.0 a frame, one sign.
    for (int i = 0; i < 10; ++i) sample(0.01), w.Frame(sAFMetaData{}, code);
    ASSERT_EQ(w.sink->seen.size(), 10u);
    EXPECT_EQ(w.sink->seen[8].bytes[M::kPanning], 0);  // fewer than ten entries
    EXPECT_EQ(w.sink->seen[9].bytes[M::kPanning], 1);
    // Held still: no motion, no panning.
    sample(0), w.Frame(sAFMetaData{}, code);
    EXPECT_EQ(w.sink->seen.back().bytes[M::kPanning], 0);
    // Too slow (0.002 rad: 0.2 a frame) is no panning either.
    for (int i = 0; i < 10; ++i) sample(0.002), w.Frame(sAFMetaData{}, code);
    EXPECT_EQ(w.sink->seen.back().bytes[M::kPanning], 0);
    // The threshold is half a position a frame: 0.4 is below it, 0.6 above.
    for (int i = 0; i < 10; ++i) sample(0.004), w.Frame(sAFMetaData{}, code);
    EXPECT_EQ(w.sink->seen.back().bytes[M::kPanning], 0);
    for (int i = 0; i < 10; ++i) sample(0.006), w.Frame(sAFMetaData{}, code);
    EXPECT_EQ(w.sink->seen.back().bytes[M::kPanning], 1);
  });
}

TEST_F(CameraAFFilter, TraceEventsAtCreationAndAroundEachFrame) {
  h.Run([] {
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    Recorder::Instance().Reset();
    {
      World w;
      w.stats.ScriptedContrast(100, 140);
      w.Frame(sAFMetaData{});
      w.Frame(sAFMetaData{});
    }
    CRPCClient::instance = nullptr;
    std::vector<uint32_t> events;
    for (std::string const& c : Recorder::Instance().Calls())
      if (c.rfind("TracePost2Host(8, 8, ", 0) == 0) events.push_back(static_cast<uint32_t>(std::stoul(c.substr(21))));
    EXPECT_EQ(events, (std::vector<uint32_t>{285, 287, 286, 287, 286}));
  });
}

TEST_F(CameraAFFilter, SideInputsTooShortAndFramesWithoutMetadataChangeNothing) {
  h.Run([] {
    World w;
    w.stats.ScriptedContrast(100, 140);
    sAFPdafResult r{};
    AFPut<uint32_t>(r.bytes, sAFPdafResult::kStatus, 4);
    w.Pdaf(r);
    w.Frame(sAFMetaData{});
    ASSERT_EQ(w.sink->seen.back().bytes[M::kPdafEnabled], 1);
    // A result of 100 bytes is no result: the held one (status 4) stays.
    CBuffer* b = w.pdafPool->Get(0);
    ASSERT_TRUE(b);
    std::memset(b->Data(0), 0, 100);
    b->PayloadSet(100);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 1;
    msg.ref.buffers[0] = b;
    ASSERT_EQ(w.pdafIn->Post(&msg, 0), 0u);
    b->Release(false, false);
    w.Frame(sAFMetaData{});
    EXPECT_EQ(w.sink->seen.back().bytes[M::kPdafEnabled], 1);
    EXPECT_EQ(w.af->State(0)->prevPdafStatus, 0u);
    // Statistics without the frame metadata: the record goes out, nothing steps.
    ASSERT_EQ(w.af->ManualPositionSet(0, 3, 70, true), 0u);
    CBuffer* s = w.statsPool->Get(0);
    std::memcpy(s->Data(0), w.stats.bytes.data(), w.stats.Size());
    s->PayloadSet(static_cast<uint32_t>(w.stats.Size()));
    msg.ref.count = 1;
    msg.ref.buffers[0] = s;
    size_t const n = w.sink->seen.size();
    ASSERT_EQ(w.in->Post(&msg, 0), 0u);
    s->Release(false, false);
    ASSERT_EQ(w.sink->seen.size(), n + 1);
    EXPECT_EQ(AFGet<uint16_t>(w.sink->seen.back().bytes, M::kRequest), 0);
    EXPECT_EQ(w.af->Engine(0)->ManualState(), 1u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraAFFilter, EverySenderPostsItsCommandWithItsMessageLength) {
  h.Run([] {
    World w;
    CAFVelmor* f = w.af;
    uint8_t w16[16] = {}, p4[4] = {}, o5[5] = {}, b = 0, two[2] = {0, 1};
    uint16_t m5[5] = {1, 2, 3, 4, 5}, mode = 0;
    int32_t i32 = 0;
    uint8_t positions[4] = {1, 2, 3, 4};
    sAFSearchPos rec{positions, 4, {}};
    uint8_t now[44] = {};
    sFocusPeakTrackingSpeedTable table{};
    struct Case {
      uint32_t id;
      unsigned long length;
      std::function<unsigned int()> send;
    };
    std::vector<Case> const cases = {
        {0, 20, [&] { return f->Reset(0, true); }},
        {1, 20, [&] { return f->UpdateSuspend(0, true); }},
        {2, 20, [&] { return f->UpdateResume(0, true); }},
        {3, 28, [&] { return f->PropertyWrite(0, 0x702, 3); }},
        {4, 28, [&] { uint32_t v = 0; return f->PropertyRead(0, 0x702, &v); }},
        {5, 36, [&] { return f->WindowWeightSet(0, w16, true); }},
        {6, 36, [&] { return f->WindowWeightGet(0, w16); }},
        {7, 36, [&] { return f->SearchPositionSet(0, &rec, true); }},
        {8, 28, [&] { return f->SearchPositionGet(0, &rec); }},
        {9, 28, [&] { return f->EarlyOutParamSet(0, p4, true); }},
        {10, 28, [&] { return f->EarlyOutParamGet(0, p4); }},
        {11, 20, [&] { return f->OneShot(0, true); }},
        {12, 28, [&] { return f->PeakPredictEnable(0, true, true); }},
        {13, 28, [&] { return f->ManualPositionSet(0, 1, 40, true); }},
        {14, 28, [&] { return f->FocusNowHintFWParamsSet(0, 0, true); }},
        {15, 28, [&] { return f->FocusNowHintFWParamsGet(0, &b); }},
        {16, 28, [&] { return f->NewCBAFStatsParamsSet(0, 0, true); }},
        {17, 28, [&] { return f->NewCBAFStatsParamsGet(0, &b); }},
        {18, 28, [&] { return f->NewCBAFSearchParamsSet(0, o5, true); }},
        {19, 28, [&] { return f->NewCBAFSearchParamsGet(0, o5); }},
        {20, 28, [&] { return f->QuolbinParamsSet(0, 1, true); }},
        {21, 28, [&] { return f->QuolbinParamsGet(0, &b); }},
        {22, 28, [&] { return f->FocusRangeRestrictionModeSet(0, 2, true); }},
        {23, 28, [&] { return f->FocusRangeRestrictionModeGet(0, &b); }},
        {24, 28, [&] { return f->FocusNowHintPreFlashFWGet(0, two); }},
        {25, 28, [&] { return f->AllocateAFHistoryBuffers(0, 0, true); }},
        {26, 28, [&] { return f->FocusPosOverride(0, 256, true); }},
        {27, 28, [&] { return f->PeakTrackingEnable(0, true, true); }},
        {28, 28, [&] { return f->PeakTrackingStart(0, 1, 3, true); }},
        {29, 28, [&] { return f->FocusModeSet(0, 0, true); }},
        {30, 28, [&] { return f->FocusModeGet(0, &mode); }},
        {31, 36, [&] { return f->MatrixModeConfigSet(0, m5, true); }},
        {32, 36, [&] { return f->MatrixModeConfigGet(0, m5); }},
        {35, 28, [&] { return f->ContinuousFocusEnable(0, 0, 0); }},
        {36, 28, [&] { return f->PDAFEnable(0, true); }},
        {37, 20, [&] { return f->FocusHint(0); }},
        {39, 28, [&] { return f->FocusAndSuspendForBracketParams(0, 500000); }},
        {40, 28, [&] { return f->FocusNow(0, now); }},
        {41, 28, [&] { return f->FocusSlavePosGet(0, &i32); }},
        {42, 28, [&] { return f->FocusSlaveDistGet(0, &i32); }},
        {43, 28, [&] { return f->FocusMultiCamBehaviorSet(0, 1); }},
        {44, 28, [&] { return f->FocusPeakTrackingSpeedTableSet(0, &table); }},
    };
    for (Case const& c : cases) {
      w.af->taken.clear();
      EXPECT_EQ(c.send(), 0u) << c.id;
      ASSERT_EQ(w.af->taken.size(), 1u) << c.id;
      EXPECT_EQ(w.af->taken[0].first, c.id);
      EXPECT_EQ(w.af->taken[0].second, c.length) << c.id;
    }
    // The readers copy their reply back: the matrix values set before.
    m5[0] = m5[4] = 0;
    ASSERT_EQ(f->MatrixModeConfigGet(0, m5), 0u);
    EXPECT_EQ(m5[0], 1);
    EXPECT_EQ(m5[4], 5);
    // Commands 33 and 34 carry five and three addresses: 68 and 44 bytes.
    uint8_t areas[5][2560];
    std::vector<uint8_t> a(48, 0);
    for (int i = 0; i < 5; ++i) {
      uint64_t const p = reinterpret_cast<uintptr_t>(areas[i]);
      std::memcpy(a.data() + 8 * i, &p, 8);
    }
    w.af->taken.clear();
    EXPECT_EQ(f->CmdPostAF(33, 0, true, a.data(), a.size()), 0u);
    EXPECT_EQ(w.af->taken[0].second, 68u);
    uint32_t count = 0;
    uint16_t hp[256];
    std::vector<uint8_t> hist(CAFAFE::kScoreHistorySize);
    uint64_t const three[3] = {reinterpret_cast<uintptr_t>(&count), reinterpret_cast<uintptr_t>(hp),
                               reinterpret_cast<uintptr_t>(hist.data())};
    w.af->taken.clear();
    EXPECT_EQ(f->CmdPostAF(34, 0, true, three, sizeof three), 0u);
    EXPECT_EQ(w.af->taken[0].second, 44u);
    // A getter refused leaves its output alone.
    uint8_t keep = 0x5A;
    EXPECT_EQ(f->QuolbinParamsGet(9, &keep), 0xFFFFFFFFu);
    EXPECT_EQ(keep, 0x5A);
    EXPECT_EQ(f->QuolbinParamsGet(0, nullptr), 0xFFFFFFFFu);
  });
}

// Continuous focus in mode 2 (peak tracking) through the filter, on the
// actuator model with two settle frames: the in-focus code moves on
// virtual time and every refocus request follows it; when the camera pans
// during a run the lens goes back to the reference.
TEST_F(CameraAFFilter, ContinuousTrackingFollowsAMovingInFocusCodeAndPanningReturns) {
  h.Run([] {
    CMotionService motion;
    CLensService lens("LensService", nullptr);
    lens.SetSensorModuleInfo(0, 1, 2, 3, 4);
    uint8_t cal[CLensService::kSetBytes] = {};
    uint32_t const words[10] = {2, 3, 1, 4, 300u << 16, 0, 1u << 16, 0, 1u << 16, 0};
    std::memcpy(cal + 12, words, sizeof words);
    ASSERT_EQ(lens.SetLensCalibrationInfo(0, cal, sizeof cal), 0u);
    World w;
    Capture cap;
    AFPut<uint16_t>(cap.applied.bytes, M::kLensPosition, 100);
    cap.plant.Move(100, 0);
    double angle = 0, turn = 0;
    // The in-focus code: 140 for the first 3 s of virtual time, then 180,
    // then (while the camera pans) 220.
    uint64_t const t0 = w.now;
    double late = 180.0;
    auto focus = [&]() { return w.now - t0 < 3 * 6000000ull ? 140.0 : late; };
    int panned = 0;
    std::vector<int> targets;
    auto frames = [&](int n) {
      for (int i = 0; i < n; ++i) {
        cap.Advance(w.now + World::kFrameCounts);
        w.stats.ScriptedContrast(cap.Lens(), focus());
        angle += turn;
        sMotionDataMeta m{};
        m.timeStamp = w.now + 1;
        m.kind = 2;
        m.attitude = {std::cos(angle / 2), 0, std::sin(angle / 2), 0};
        m.gravity = {0, 0, 1};
        motion.AddMotionData(&m);
        size_t const before = w.sink->seen.size();
        w.Frame(cap.applied, [](sAFFrameMeta& f) { f.focusCode = 100; });
        ASSERT_EQ(w.sink->seen.size(), before + 1);
        sAFMetaData const& r = w.sink->seen.back();
        if (AFGet<uint16_t>(r.bytes, M::kRequest) == 3) targets.push_back(AFGet<uint16_t>(r.bytes, M::kTarget));
        panned += r.bytes[M::kPanning];
        cap.Take(r, w.now);
      }
    };
    CAFAFETovra* e = w.af->Engine(0);
    ASSERT_EQ(w.af->ContinuousFocusEnable(0, 1, 2), 0u);
    // Switched on over a lens nothing focused: tracking starts by itself.
    frames(1);
    EXPECT_TRUE(e->IsPeakTrackingFocusInProcess());
    EXPECT_EQ(w.af->State(0)->effectiveContinuousMode, 2);
    for (int i = 0; i < 60 && e->IsPeakTrackingFocusInProcess(); ++i) frames(1);
    frames(3);
    EXPECT_FALSE(e->IsPeakTrackingFocusInProcess());
    EXPECT_NEAR(cap.Lens(), 140, 4);
    EXPECT_EQ(cap.Lens(), e->mPeakTrackingRefPos);
    // The first run: a sweep up from 100, tracking, then the move.
    ASSERT_GE(targets.size(), 4u);
    EXPECT_EQ(targets[0], 100);
    EXPECT_EQ(targets[1], 113);
    // The code moves to 180; the next refocus follows it.
    while (w.now - t0 < 3 * 6000000ull) frames(1);
    ASSERT_EQ(w.af->FocusHint(0), 0u);
    for (int i = 0; i < 80 && (i < 2 || e->IsPeakTrackingFocusInProcess()); ++i) frames(1);
    frames(3);
    EXPECT_NEAR(cap.Lens(), 180, 4);
    uint16_t const reference = e->mPeakTrackingRefPos;
    EXPECT_EQ(cap.Lens(), reference);
    // Panning during a run: back to the reference, however far the code
    // has gone.
    frames(12);  // still samples fill the panning detector
    late = 220.0;
    ASSERT_EQ(w.af->FocusHint(0), 0u);
    frames(1);
    ASSERT_TRUE(e->IsPeakTrackingFocusInProcess());
    turn = 0.01;
    for (int i = 0; i < 80 && e->IsPeakTrackingFocusInProcess(); ++i) frames(1);
    frames(3);
    EXPECT_FALSE(e->IsPeakTrackingFocusInProcess());
    EXPECT_GT(panned, 0);
    EXPECT_EQ(e->mPeakTrackingRefPos, reference);
    EXPECT_EQ(cap.Lens(), reference);
    // Held still again, the next refocus reaches the new code.
    turn = 0;
    frames(12);
    ASSERT_EQ(w.af->FocusHint(0), 0u);
    for (int i = 0; i < 80 && (i < 2 || e->IsPeakTrackingFocusInProcess()); ++i) frames(1);
    frames(3);
    EXPECT_NEAR(cap.Lens(), 220, 4);
    EXPECT_TRUE(w.AllHome());
  });
}

// The blur measure on the focus filter's fourth input: the channel's blur
// filter measures each frame of a defocused scene (in focus at 140) and
// posts its output on "BlurM2CAF0"; the focus filter holds it for its next
// frame and the engine reads the tiles of the central region from it.
// Board 175: filter bank, adaptive steps and direction search, blur.
struct BlurFocus {
  FirstFocus f;
  CBlurM* blur = new CBlurM("BlurM0", nullptr, CBlurM::kPriority, 0);
  CPipe* pyramid = new CPipe("VFlowBlurMOut0", nullptr, 1);
  CPipe* toAF = new CPipe("BlurM2CAF0", nullptr, 3);
  CBufferPoolStatic* pyrPool = nullptr;
  CBufferPoolStatic* metaPool = nullptr;
  std::vector<uint8_t> sharp = std::vector<uint8_t>(480 * 270);
  uint32_t frame = 1;
  int16_t steps[3] = {};  // the frame's three scan steps (0: none given)
  // Steps 8, 12 and 20, a measure at the lens and two frames: a scan can start.
  void Settle() {
    steps[0] = 8, steps[1] = 12, steps[2] = 20;
    Measure(f.cap.Lens());
    f.Frames(2);
  }
  BlurFocus() {
    EXPECT_EQ(blur->SpawnTask(), 0u);
    EXPECT_EQ(blur->BindInput(0, pyramid), 0u);
    EXPECT_EQ(blur->BindOutput(0, toAF), 0u);
    EXPECT_EQ(f.w.af->BindInput(0, 0, 3, toAF), 0u);
    EXPECT_EQ(blur->Start(), 0u);
    uint32_t const sizes[3] = {240 * 135, 120 * 68, 60 * 34}, align[3] = {64, 64, 64}, stride[3] = {240, 120, 60};
    pyrPool = new CBufferPoolStatic("Pyr", nullptr, 2, 3, sizes, align, stride);
    uint32_t const mSize[1] = {sizeof(sBlurMFrameMeta)}, mAlign[1] = {64}, mStride[1] = {0};
    metaPool = new CBufferPoolStatic("BlurMeta", nullptr, 2, 1, mSize, mAlign, mStride);
    for (int y = 0; y < 270; ++y)
      for (int x = 0; x < 480; ++x)
        sharp[y * 480 + x] = static_cast<uint8_t>(((x / 5 + y / 7) % 2) * 160 + 40 + (x * 13 + y * 7) % 17);
    f.w.af->BoardIdSet(175);
    EXPECT_EQ(f.w.af->CmdPostAF(16, 0, true, "\1", 1), 0u);
    EXPECT_TRUE(f.w.af->Options().bBlurMAF);
    EXPECT_EQ(f.w.af->AllocateAFHistoryBuffers(0, 1, true), 0u);
  }
  ~BlurFocus() {
    blur->Stop();
    f.Frames(1);
    EXPECT_TRUE(f.w.AllHome());
    EXPECT_EQ(pyrPool->BufferInPoolGet(), 2u);
    delete blur;
    delete pyramid;
    delete toAF;
    delete pyrPool, delete metaPool;
  }
  // One pyramid of the scene at the lens position, to the blur filter.
  void Measure(int lens) {
    std::vector<uint8_t> img = sharp;
    camdev::BoxDefocus(img, 480, 270, std::min(camdev::DefocusRadius(lens, 140, 10), 6));
    auto const levels = camdev::LumaPyramid(img, 480, 270);
    CBuffer* p = pyrPool->Get(0);
    CBuffer* m = metaPool->Get(0);
    ASSERT_TRUE(p && m);
    for (unsigned k = 0; k < 3; ++k) std::memcpy(p->Data(k), levels[k].pixels.data(), levels[k].pixels.size());
    sBlurMFrameMeta meta{};
    meta.frameNumber = frame;
    meta.lensPosition = static_cast<uint16_t>(lens);
    meta.lux = 400;
    std::memcpy(m->Data(0), &meta, sizeof meta);
    m->PayloadSet(sizeof meta);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 40);
    msg.ref.count = 2;
    msg.ref.buffers[0] = p, msg.ref.buffers[1] = m;
    AFPut<uint32_t>(msg.ref.extra, 0, frame++);
    AFPut<uint16_t>(msg.ref.extra, 4, 480), AFPut<uint16_t>(msg.ref.extra, 6, 270);
    ASSERT_EQ(pyramid->Post(&msg, 0), 0u);
    p->Release(false, false), m->Release(false, false);
  }
  // Frames while `running`: each measured where the lens stands.
  int Run(std::function<bool()> running, std::vector<int>* targets = nullptr) {
    int frames = 0;
    for (; frames < 120 && running(); ++frames) {
      int const at = f.cap.Lens();
      Measure(at);
      f.Frames(1, [&](sAFFrameMeta& m) {
        m.lensPosition = static_cast<uint16_t>(at);
        if (steps[0]) std::memcpy(m.steps, steps, sizeof steps);
      });
      uint16_t const target = f.Word(f.records.size() - 1, M::kTarget);
      EXPECT_LE(target, 255);
      if (targets && f.Word(f.records.size() - 1, M::kRequest) == 3) targets->push_back(target);
    }
    return frames;
  }
};

// Tracking with the blur measure runs to its end on the actuator model
// near the in-focus code, every target a lens position.
TEST_F(CameraAFFilter, TheBlurMeasureReachesTheEngineThroughTheFourthInput) {
  h.Run([] {
    BlurFocus b;
    FirstFocus& f = b.f;
    CAFAFETovra* e = f.w.af->Engine(0);
    ASSERT_NE(e->HistoryBuffersEnabled(), 0u);
    // Before tracking: the measure at the lens (100) reaches the engine.
    b.Measure(f.cap.Lens());
    f.Frames(1);
    EXPECT_EQ(b.blur->FramesPosted(), 1u);
    f.Frames(1);  // the held output is the engine's on the next frame
    EXPECT_GT(e->mObjBlurMScore[0][0], 0.0);  // object 0's mean sharpness
    ASSERT_EQ(f.w.af->PeakTrackingStart(0, 1, 3, true), 0u);
    f.w.Trigger();
    ASSERT_TRUE(e->IsPeakTrackingFocusInProcess());
    int const frames = b.Run([&] { return e->IsPeakTrackingFocusInProcess(); });
    EXPECT_FALSE(e->IsPeakTrackingFocusInProcess()) << frames;
    EXPECT_NEAR(e->mPeakTrackingRefPos, 140, 10);  // the in-focus code
    EXPECT_GT(b.blur->FramesPosted(), 2u);
    EXPECT_EQ(b.blur->FramesFailed(), 0u);
  });
}

// With peak prediction the blur scan's end estimates on the followed
// object with the percentile 50, which the host reads back.
TEST_F(CameraAFFilter, APredictedBlurScanEstimatesWithThePercentile50) {
  h.Run([] {
    BlurFocus b;
    FirstFocus& f = b.f;
    CAFAFETovra* e = f.w.af->Engine(0);
    b.Settle();
    ASSERT_EQ(f.w.af->PeakPredictEnable(0, true, true), 0u);
    ASSERT_EQ(f.w.af->OneShot(0, true), 0u);
    b.Run([&] { return e->IsOneShotFocusInProcess(); }, nullptr);
    ASSERT_FALSE(e->IsOneShotFocusInProcess());
    uint16_t cfg[5];
    ASSERT_EQ(f.w.af->MatrixModeConfigGet(0, cfg), 0u);
    EXPECT_EQ(cfg[0], 50);
  });
}

// The one-shot scan on the blur measure: the direction searched on the
// blur curves of the followed object (three positions from the lens),
// then adaptive steps from the blur curves, the blur early out and
// the estimate on the blur tiles, near the in-focus code.
TEST_F(CameraAFFilter, TheOneShotScanFollowsTheBlurMeasure) {
  h.Run([] {
    BlurFocus b;
    FirstFocus& f = b.f;
    CAFAFETovra* e = f.w.af->Engine(0);
    b.Settle();
    int const start = f.cap.Lens();
    ASSERT_EQ(f.w.af->OneShot(0, true), 0u);
    ASSERT_TRUE(e->IsOneShotFocusInProcess());
    std::vector<int> targets;
    int const frames = b.Run([&] { return e->IsOneShotFocusInProcess(); }, &targets);
    EXPECT_FALSE(e->IsOneShotFocusInProcess()) << frames;
    ASSERT_GE(targets.size(), 4u);
    // The direction search: the lens, then two steps of the smallest size
    // (the middle step, 12) upward from below the middle of the range.
    EXPECT_EQ(targets[0], start);
    EXPECT_EQ(targets[1], start + 12);
    EXPECT_EQ(targets[2], start + 24);
    EXPECT_NEAR(e->BestScanPos(), 140, 10);
    f.Frames(4);
    EXPECT_NEAR(f.cap.Lens(), 140, 10);
    EXPECT_EQ(b.blur->FramesFailed(), 0u);
  });
}


// The firmware focus hints through the filter (property 0x741) in
// continuous focus: the lens holds still at the in-focus code, capture
// echoes each frame's record (the scores the hint watches), and every
// frame decides focus with its band gate open. Switched on, continuous
// focus first focuses by itself (nothing focused the lens before): the
// fixture runs that scan to its end, so the tests start from a lens the
// channel focused, and counts scans from there.
struct HintFocus {
  World w;
  Capture cap;
  double focus = 140.0;
  int scans = 0;        // scans started
  int firstScanAt = -1;  // the frame index of the first scan's start
  int frame = 0;
  std::function<void(sAFFrameMeta&)> edit;
  // `secondForm`: the hint's second form (property 0x746).
  explicit HintFocus(uint8_t mode = 1, bool secondForm = false) {
    AFPut<uint16_t>(cap.applied.bytes, M::kLensPosition, 140);
    cap.plant.Move(140, 0);
    EXPECT_EQ(w.af->PropertyWrite(0, 0x741, 1), 0u);
    if (secondForm) { EXPECT_EQ(w.af->PropertyWrite(0, 0x746, 1), 0u); }
    EXPECT_EQ(w.af->ContinuousFocusEnable(0, 1, mode), 0u);
    Frames(1);
    EXPECT_EQ(scans, 1) << "the start after switching on";
    for (int i = 0; i < 80 && Busy(); ++i) Frames(1);
    Frames(2);  // the last move applied
    EXPECT_FALSE(Busy());
    EXPECT_NEAR(cap.Lens(), focus, 6);
    scans = 0, firstScanAt = -1;
  }
  bool Busy() const { return E()->IsOneShotFocusInProcess() || E()->IsPeakTrackingFocusInProcess(); }
  CAFAFETovra* E() const { return w.af->Engine(0); }
  CAFFocusHint const& Hint() const { return w.af->State(0)->hint; }
  // Frames until a scan starts (at most `limit`); the index of the frame
  // that counted the first out-of-band frame (-1: none).
  int UntilScan(int limit) {
    int first = -1;
    for (int i = 0; i < limit && scans == 0; ++i) {
      Frames(1);
      if (first < 0 && Hint().outOfBandFrames == 1) first = frame - 1;
    }
    return first;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i, ++frame) {
      cap.Advance(w.now + World::kFrameCounts);
      w.stats.ScriptedContrast(cap.Lens(), focus);
      bool const before = E()->IsOneShotFocusInProcess();
      w.Frame(cap.applied, [&](sAFFrameMeta& f) {
        f.focusDecision = 1;
        f.bandGate[0] = 1;
        if (frame == 0) f.initialPosition = 140;  // the engine knows where the lens is
        if (edit) edit(f);
      });
      sAFMetaData const& r = w.sink->seen.back();
      if (!before && E()->IsOneShotFocusInProcess()) {
        if (firstScanAt < 0) firstScanAt = frame;
        ++scans;
      }
      cap.Take(r, w.now);
      // Capture returns the record of every frame: the window scores, the
      // filter values and the channel means of this one.
      std::memcpy(cap.applied.bytes + M::kWindowScores, r.bytes + M::kWindowScores, 2 * 8 * 16);
      std::memcpy(cap.applied.bytes + M::kChannelMeans, r.bytes + M::kChannelMeans, 5 * 4 * 16);
    }
  }
  // What starts the refocus timer: three frames of a confident phase-
  // detection result at the lens, then a focus-now of `type` (id 7) left
  // pending, or the result losing its confidence (seen from the next
  // frame). False when the focus-now is refused.
  bool TimerTrigger(bool focusNow, uint32_t type) {
    sAFPdafResult r{};
    AFPut<uint32_t>(r.bytes, sAFPdafResult::kStatus, 1);
    AFPut<int16_t>(r.bytes, sAFPdafResult::kFocusPos, 140);
    AFPut<int16_t>(r.bytes, sAFPdafResult::kGoalPos, 140);
    AFPut<int16_t>(r.bytes, sAFPdafResult::kLensPos, 140);
    r.bytes[sAFPdafResult::kConfident] = 1;
    w.PdafView(r);
    Frames(3);
    if (focusNow) {
      uint8_t rec[44] = {};
      AFPut<uint32_t>(rec, 32, type);
      AFPut<uint32_t>(rec, 40, 7);
      return w.af->FocusNow(0, rec) == 0u;
    }
    r.bytes[sAFPdafResult::kConfident] = 0;
    w.PdafView(r);
    return true;
  }
};

TEST_F(CameraAFFilter, FirmwareHintsNeverRefocusAStillScene) {
  h.Run([] {
    HintFocus f;
    f.Frames(120);
    EXPECT_EQ(f.scans, 0);
    EXPECT_EQ(f.Hint().bandsValid, 1);
    EXPECT_EQ(f.Hint().outOfBandFrames, 0u);
    // The first frame set the search up: the channel-start plan in the
    // engine, 13 positions from 13 to 255.
    EXPECT_EQ(f.E()->NumScanPositions(), 13);
    EXPECT_EQ(f.w.af->State(0)->plan.searchPos[0], 13);
    EXPECT_TRUE(f.w.AllHome());
  });
}

// Continuous focus switched on focuses first when nothing says the lens is
// in focus on the scene (the fixture's start scan is the first case of it):
// after the channel focused, switching off and on again leaves the lens,
// and so does switching on what is on already; a scene that changed while
// continuous focus was off (the hint asked for a refocus nobody ran) or a
// lens the host placed by hand is focused again once it is switched on.
TEST_F(CameraAFFilter, SwitchedOnContinuousFocusFocusesALensNotKnownToBeInFocus) {
  struct Case {
    char const* what;
    double sceneWhileOff;  // the in-focus code while off
    int handPlaced;        // a manual position while off (-1: none)
    bool offFirst;         // else switched on while on
    bool scans;
  } const cases[] = {
      {"off and on again", 140.0, -1, true, false},
      {"on while on", 140.0, -1, false, false},
      {"the scene moved while off", 190.0, -1, true, true},
      {"the lens placed by hand", 140.0, 60, true, true},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      HintFocus f;
      ASSERT_EQ(f.scans, 0);
      if (c.offFirst) { ASSERT_EQ(f.w.af->ContinuousFocusEnable(0, 0, 1), 0u); }
      f.focus = c.sceneWhileOff;
      if (c.handPlaced >= 0) {
        ASSERT_EQ(f.w.af->ManualPositionSet(0, 1, static_cast<uint16_t>(c.handPlaced), true), 0u);
      }
      f.Frames(40);
      ASSERT_EQ(f.scans, 0) << "nothing scans while off";
      ASSERT_EQ(f.w.af->ContinuousFocusEnable(0, 1, 1), 0u);
      f.Frames(1);
      EXPECT_EQ(f.scans, c.scans ? 1 : 0);
      for (int i = 0; i < 80 && f.Busy(); ++i) f.Frames(1);
      f.Frames(40);
      EXPECT_EQ(f.scans, c.scans ? 1 : 0) << "and none after";
      EXPECT_NEAR(f.cap.Lens(), c.sceneWhileOff, 6);
      EXPECT_TRUE(f.w.AllHome());
    }
  });
}

// The peak-tracking speed a frame hands to the engine: the channel's own
// speed (property 0x702) up to a mode value of 25, the fixed speed 10 above.
TEST_F(CameraAFFilter, AModeValueAbove25TracksAtSpeedTen) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.af->PropertyWrite(0, 0x702, 6), 0u);
    struct Case {
      uint32_t modeValue, speed;
    } const cases[] = {{0, 6}, {25, 6}, {26, 10}, {0xFFFFFFFFu, 10}, {1, 6}};
    sAFMetaData applied{};
    for (Case const& c : cases) {
      size_t const before = w.sink->seen.size();
      w.Frame(applied, [&](sAFFrameMeta& f) { f.modeValue = c.modeValue; });
      ASSERT_EQ(w.sink->seen.size(), before + 1) << c.modeValue;
      EXPECT_EQ(w.af->State(0)->peakTrackingSpeed, 6u) << c.modeValue;
      EXPECT_EQ(w.af->State(0)->framePeakTrackingSpeed, c.speed) << c.modeValue;
    }
  });
}

// A change of the contrast curve: once the window means have settled on
// the new curve they lie below their bands, and the fifth such frame
// (`outOfBandFramesLimit`) refocuses by a full scan.
TEST_F(CameraAFFilter, FirmwareHintsRefocusAChangedSceneOnItsFifthOutOfBandFrame) {
  h.Run([] {
    HintFocus f;
    f.Frames(20);
    ASSERT_EQ(f.scans, 0);
    ASSERT_EQ(f.Hint().bandsValid, 1);
    f.focus = 190.0;
    int const firstOut = f.UntilScan(40);
    ASSERT_EQ(f.scans, 1);
    ASSERT_GE(firstOut, 0);
    EXPECT_EQ(f.firstScanAt - firstOut, 4);  // out-of-band frames 1 ... 5
    EXPECT_EQ(f.Hint().outOfBandFramesLimit, 5u);
    EXPECT_EQ(f.w.af->State(0)->bScanStartedByCaf, 1);
    // The scan runs the plan the refocus set up and ends near the new code.
    for (int i = 0; i < 80 && f.E()->IsOneShotFocusInProcess(); ++i) f.Frames(1);
    f.Frames(4);
    EXPECT_FALSE(f.E()->IsOneShotFocusInProcess());
    EXPECT_NEAR(f.cap.Lens(), 190, 6);
    EXPECT_TRUE(f.w.AllHome());
  });
}

// The second form with a face: its appearance raises the limit to 10 and
// the count goes on on in-band frames, so a still scene with a new face
// refocuses on its tenth counted frame.
TEST_F(CameraAFFilter, FirmwareHintsWithAFaceAppearingRefocusOnTheTenthFrame) {
  h.Run([] {
    HintFocus f(1, true);
    f.Frames(20);
    ASSERT_EQ(f.scans, 0);
    f.w.stats.H().faceWindow = 4;
    f.w.stats.H().faceWindowSize = 64u << 16 | 32u;
    f.edit = [](sAFFrameMeta& m) { m.refFaceIndex = 0, m.refFaceWidth = 64, m.refFaceHeight = 32; };
    int const firstCount = f.UntilScan(60);
    ASSERT_EQ(f.scans, 1);
    ASSERT_GE(firstCount, 0);
    EXPECT_EQ(f.firstScanAt - firstCount, 9);  // counted frames 1 ... 10
    EXPECT_EQ(f.Hint().bFaceAppeared, 0);      // cleared by the refocus
    EXPECT_TRUE(f.w.AllHome());
  });
}

// The refocus timer through the filter: started when phase detection
// loses its confidence, or by a pending focus-now, it refocuses in the
// window its case gives (frames of 33,333 us: the first frame past
// 1,000,000 us is the 31st after the start, past 1,500,000 the 46th) and
// marks that frame's record; never at 500,000 us or below.
TEST_F(CameraAFFilter, TheRefocusTimerFiresInItsWindowThroughTheFilter) {
  struct Case {
    char const* what;
    bool focusNow;
    uint32_t type;
    int framesToFire;
  };
  h.Run([] {
    for (Case const& c : {Case{"confidence lost, type 0", false, 0, 31}, Case{"focus-now pending, type 0", true, 0, 46},
                          Case{"focus-now pending, type 1", true, 1, 46}}) {
      SCOPED_TRACE(c.what);
      HintFocus f;
      ASSERT_TRUE(f.TimerTrigger(c.focusNow, c.type));
      f.Frames(1);
      int const start = f.frame - 1;
      ASSERT_TRUE(f.w.af->State(0)->refocusTimer.active);
      for (int i = 0; i < 80 && f.scans == 0; ++i) f.Frames(1);
      ASSERT_EQ(f.scans, 1);
      EXPECT_EQ(f.firstScanAt - start, c.framesToFire);
      EXPECT_EQ(f.w.sink->seen[f.w.sink->seen.size() - 1 - (f.frame - 1 - f.firstScanAt)].bytes[M::kTimerTrigger], 1);
      EXPECT_FALSE(f.w.af->State(0)->refocusTimer.active);
      EXPECT_EQ(f.w.af->State(0)->bFocusNowPending, 0u);
    }
  });
}

// A region focus-now's hint takes the frame's sensor tuning's low-light
// gain for its tuning key into its gain factor: with gains of 120 (8.8)
// and the tuning's gain of 120 the score band factor is 1.6 and the metric
// band factor 7 x 1.2; a key the tuning has no gain for leaves the preset
// 256 (1.0), which holds the factors at 1 and 7.
TEST_F(CameraAFFilter, ARegionHintTakesTheTuningsLowLightGain) {
  struct Case {
    char const* what;
    uint16_t key;
    float score, metric;
  } const cases[] = {
      {"the tuning's gain", LowLightTuning::kKey, 1.6f, 8.4f},
      {"no gain for the key", 6, 1.0f, 7.0f},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      CTuningParamService service;
      LowLightTuning tuning;
      tuning.gain = 120 * 256;
      service.TuningParamRegister(0, &tuning);
      HintFocus f;
      f.edit = [&](sAFFrameMeta& m) {
        m.gains[0] = 120 * 256, m.gains[1] = m.gains[2] = 256;
        m.tuningId = LowLightTuning::kId, m.tuningKey = c.key;
      };
      ASSERT_TRUE(f.TimerTrigger(true, 1));
      f.Frames(1);
      EXPECT_NEAR(f.Hint().scoreBandFactor, c.score, 1e-5);
      EXPECT_NEAR(f.Hint().metricBandFactor, c.metric, 1e-4);
      service.TuningParamUnregister(0);
    }
  });
}

// Phase detection's forced trigger refocuses continuous focus whether or
// not the result is confident: without confidence through the forced full
// set-up of the hint phase, with it through the refocus start, which takes
// the flag as it stands. A result without the flag refocuses nothing.
TEST_F(CameraAFFilter, APhaseDetectionForcedTriggerRefocusesWithOrWithoutConfidence) {
  struct Case {
    char const* what;
    uint8_t forced, confident;
    int scans;
  } const cases[] = {
      {"forced, not confident", 1, 0, 1},
      {"forced, confident", 1, 1, 1},
      {"not forced, confident", 0, 1, 0},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      HintFocus f;
      sAFPdafResult r{};
      AFPut<uint32_t>(r.bytes, sAFPdafResult::kStatus, 1);
      AFPut<int16_t>(r.bytes, sAFPdafResult::kFocusPos, 140);
      AFPut<int16_t>(r.bytes, sAFPdafResult::kGoalPos, 140);
      AFPut<int16_t>(r.bytes, sAFPdafResult::kLensPos, 140);
      r.bytes[sAFPdafResult::kForced] = c.forced;
      r.bytes[sAFPdafResult::kConfident] = c.confident;
      f.w.PdafView(r);
      f.Frames(1);
      EXPECT_EQ(f.scans, c.scans);
      for (int i = 0; i < 80 && f.Busy(); ++i) f.Frames(1);
      EXPECT_TRUE(f.w.AllHome());
    }
  });
}

// Frames whose focus-decision flag is clear (the capture's own frames
// carry 0: nothing in the capture sets it) run the hint test but no change
// decision and no refocus timer: the same triggers as above, phase
// detection losing its confidence or a pending focus-now, start no timer
// and no frame's record marks a timer trigger in the next two seconds
// (past every window); phase detection's loss refocuses nothing (the
// focus-now is served by its own scan).
TEST_F(CameraAFFilter, WithoutTheFocusDecisionFlagTheRefocusTimerNeverStarts) {
  struct Case {
    char const* what;
    bool focusNow;
  };
  h.Run([] {
    for (Case const& c : {Case{"confidence lost", false}, Case{"focus-now pending", true}}) {
      SCOPED_TRACE(c.what);
      HintFocus f;
      f.edit = [](sAFFrameMeta& m) { m.focusDecision = 0; };
      ASSERT_TRUE(f.TimerTrigger(c.focusNow, 0));
      bool everActive = false;
      for (int i = 0; i < 80; ++i) {
        f.Frames(1);
        everActive = everActive || f.w.af->State(0)->refocusTimer.active;
        EXPECT_EQ(f.w.sink->seen.back().bytes[M::kTimerTrigger], 0);
      }
      EXPECT_FALSE(everActive);
      if (!c.focusNow) {
        EXPECT_EQ(f.scans, 0);
      }
      EXPECT_TRUE(f.w.AllHome());
    }
  });
}

// A camera pair with firmware hints: channel 0 decides focus, channel 1
// follows. With behaviour 1 channel 0's refocus request is mirrored to
// channel 1, which takes it as pending on channel 0's next frame and
// starts its own scan then; with behaviour 0 nothing is mirrored.
TEST_F(CameraAFFilter, APairMirrorsTheDecidingCamerasRefocusRequest) {
  h.Run([] {
    for (uint32_t behaviour : {1u, 0u}) {
      SCOPED_TRACE(behaviour);
      HintFocus f;
      f.edit = [](sAFFrameMeta& m) { m.run3A = 1; };  // channel 0 runs 3A for the pair
      World& w = f.w;
      CPipe in1("Stat2AF1", nullptr, 8), out1("AF2IC1", nullptr, 8);
      ASSERT_EQ(w.af->BindInput(1, 0, 0, &in1), 0u);
      ASSERT_EQ(w.af->BindOutput(1, 0, 0, &out1), 0u);
      Sink* sink1 = new Sink;
      ASSERT_EQ(sink1->Spawn(4096, 0, nullptr, false), 0u);
      ASSERT_EQ(sink1->BindInput(0, &out1), 0u);
      ASSERT_EQ(sink1->Start(), 0u);
      uint32_t const oSize[1] = {M::kSize}, align[1] = {64}, stride[1] = {0};
      CBufferPoolStatic pool1("AFOut1", nullptr, 2, 1, oSize, align, stride);
      ASSERT_EQ(w.af->BindBufferPool(1, 0, 0, &pool1), 0u);
      ASSERT_EQ(w.af->ChannelStart(1), 0u);
      ASSERT_EQ(w.af->PropertyWrite(0, 0x72B, 1), 0u);  // pair focus
      ASSERT_EQ(w.af->PropertyWrite(0, 0x732, behaviour), 0u);
      ASSERT_EQ(w.af->ContinuousFocusEnable(1, 1, 1), 0u);
      CAFAFETovra* e1 = w.af->Engine(1);
      int scan0 = -1, scan1 = -1;
      aftest::Stats stats1;
      stats1.ScriptedContrast(140, 140);
      auto both = [&](int n) {
        for (int i = 0; i < n; ++i) {
          bool const before0 = f.E()->IsOneShotFocusInProcess();
          f.Frames(1);
          if (!before0 && f.E()->IsOneShotFocusInProcess() && scan0 < 0) scan0 = f.frame - 1;
          // Channel 1's frame of the same period: it does not decide.
          bool const before1 = e1->IsOneShotFocusInProcess();
          sAFFrameMeta fm{};
          fm.initialPosition = f.frame == 1 ? 140 : -1;
          fm.frameRate = 30 * 256;
          // Its capture applies each record at once.
          if (!sink1->seen.empty()) fm.applied = sink1->seen.back(), AFPut<uint16_t>(fm.applied.bytes, M::kStatus, 0);
          w.PostFrame(in1, stats1, fm);
          if (!before1 && e1->IsOneShotFocusInProcess() && scan1 < 0) scan1 = f.frame - 1;
        }
      };
      // Channel 1, switched on over a lens nothing focused, focuses by
      // itself first where it may start its own refocus (behaviour 1).
      both(1);
      EXPECT_EQ(scan1 >= 0, behaviour == 1);
      for (int i = 0; i < 80 && e1->IsOneShotFocusInProcess(); ++i) both(1);
      scan1 = -1;
      both(20);
      ASSERT_EQ(scan0, -1);
      ASSERT_EQ(scan1, -1);
      // Channel 0's phase-detection region, and the zooms between the two
      // fields of view: the second is channel 1's.
      uint8_t* latest0 = w.af->State(0)->pdafResult->bytes;
      uint32_t const roi[4] = {250, 250, 500, 500};
      for (int i = 0; i < 4; ++i) AFPut<uint32_t>(latest0, sAFPdafResult::kRegions + 4 * i, roi[i]);
      f.edit = [](sAFFrameMeta& m) { m.run3A = 1, m.zoom[0] = 1.0f, m.zoom[1] = 2.0f; };
      f.focus = 190.0;  // channel 0's scene changes
      for (int i = 0; i < 40 && scan0 < 0; ++i) both(1);
      both(3);
      ASSERT_GE(scan0, 0);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(AFGet<uint32_t>(w.sink->seen.back().bytes, 864 + 4 * i), roi[i]) << i;
      if (behaviour == 1) {
        EXPECT_EQ(scan1, scan0 + 1);
      } else {
        // Channel 1, without phase detection of its own and starting no
        // scan, reports channel 0's region in its own field of view.
        uint32_t const mapped[4] = {375, 375, 250, 250};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(AFGet<uint32_t>(sink1->seen.back().bytes, 864 + 4 * i), mapped[i]) << i;
        EXPECT_EQ(scan1, -1);
        EXPECT_EQ(w.af->State(1)->pair.request, 0);
        EXPECT_EQ(w.af->State(1)->pair.pending, 0);
      }
      ASSERT_EQ(w.af->ChannelStop(1, -1), 0u);
      sink1->Stop();
      delete sink1;
    }
  });
}

// Scripted gravity samples through the motion service: the vote of 8
// updates turns a device lying on its back into class 4, and the next
// search set-up drops the floor of the basic plan (it starts at 0, not at
// 13); a jolt after the bands exist sets them to 2 and ends that frame's
// test, motion on every one of 20 updates sets them to 1.
TEST_F(CameraAFFilter, ScriptedGravityDrivesTheOrientationVoteAndTheMotionBands) {
  h.Run([] {
    CMotionService motion;
    HintFocus f;
    double tilt = 0;  // radians about the device's y axis, from lying on its back
    f.edit = [&](sAFFrameMeta&) {
      sMotionDataMeta m{};
      m.timeStamp = f.w.now + 1;
      m.kind = 2;
      m.attitude = {1, 0, 0, 0};
      m.gravity = {static_cast<float>(std::sin(tilt)), 0, static_cast<float>(-std::cos(tilt))};
      motion.AddMotionData(&m);
    };
    f.Frames(20);
    CAFFocusHint const& hint = f.Hint();
    EXPECT_EQ(hint.orientation, 4);
    ASSERT_EQ(hint.bandsValid, 1);
    // The scene changes: the refocus's plan has no floor.
    f.focus = 190.0;
    for (int i = 0; i < 40 && f.scans == 0; ++i) f.Frames(1);
    ASSERT_EQ(f.scans, 1);
    EXPECT_EQ(f.w.af->State(0)->plan.searchPos[0], 0);
    for (int i = 0; i < 80 && f.E()->IsOneShotFocusInProcess(); ++i) f.Frames(1);
    f.Frames(20);
    ASSERT_EQ(hint.bandsValid, 1);
    // A jolt.
    tilt = 0.3;
    f.Frames(1);
    EXPECT_EQ(hint.bandScoreLow[0], 2);
    EXPECT_EQ(hint.bandScoreHigh[0], 0);
    // Swinging on: from the 20th moving update the bands are 1 and the
    // still picture refocuses.
    int const before = f.scans;
    for (int i = 0; i < 40 && f.scans == before; ++i) {
      tilt = (i % 2) ? 0.3 : 0.0;
      f.Frames(1);
      if (i == 21) {
        EXPECT_EQ(hint.bandScoreLow[0], 1);
      }
    }
    EXPECT_EQ(f.scans, before + 1);
    EXPECT_TRUE(f.w.AllHome());
  });
}

// Channel 1 on a world's filter: its statistics pipe, its "AF2IC1" into
// its own sink and its own output pool; started until destroyed.
struct ChannelOne {
  World& w;
  CPipe in{"Stat2AF1", nullptr, 8}, out{"AF2IC1", nullptr, 8};
  Sink* sink = new Sink;
  static constexpr uint32_t kSizes[1] = {M::kSize}, kAlign[1] = {64}, kStride[1] = {0};
  CBufferPoolStatic pool{"AFOut1", nullptr, 2, 1, kSizes, kAlign, kStride};
  explicit ChannelOne(World& world) : w(world) {
    EXPECT_EQ(w.af->BindInput(1, 0, 0, &in), 0u);
    EXPECT_EQ(w.af->BindOutput(1, 0, 0, &out), 0u);
    EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
    EXPECT_EQ(sink->BindInput(0, &out), 0u);
    EXPECT_EQ(sink->Start(), 0u);
    EXPECT_EQ(w.af->BindBufferPool(1, 0, 0, &pool), 0u);
    EXPECT_EQ(w.af->ChannelStart(1), 0u);
  }
  ~ChannelOne() {
    EXPECT_EQ(w.af->ChannelStop(1, -1), 0u);
    sink->Stop();
    delete sink;
  }
  // One frame of channel 1 (its capture applies each record at once).
  void Frame(std::function<void(sAFFrameMeta&)> edit = nullptr) {
    sAFFrameMeta f{};
    f.initialPosition = -1;
    f.frameRate = 30 * 256;
    if (!sink->seen.empty()) f.applied = sink->seen.back(), AFPut<uint16_t>(f.applied.bytes, M::kStatus, 0);
    if (edit) edit(f);
    w.PostFrame(in, w.stats, f);
  }
};

// A change of the pair's roles (the 3A-run flag) ends the channel's focus
// and its handoff; with the firmware hints it is only marked for the hint
// test, and the focus goes on.
TEST_F(CameraAFFilter, ARoleChangeEndsTheFocusOrIsMarkedForTheHints) {
  h.Run([] {
    for (bool hints : {false, true}) {
      SCOPED_TRACE(hints);
      FirstFocus f;
      if (hints) { ASSERT_EQ(f.w.af->PropertyWrite(0, 0x741, 1), 0u); }
      ASSERT_EQ(f.w.af->PropertyWrite(0, 0x72B, 1), 0u);  // pair focus
      f.Frames(1);
      ASSERT_EQ(f.w.af->CmdPostAF(11, 0, true, nullptr, 0), 0u);
      f.Frames(1);
      ASSERT_TRUE(f.w.af->Engine(0)->IsOneShotFocusInProcess());
      EXPECT_EQ(f.w.af->State(0)->hint.bRoleChangedDuringHint, 0);
      f.Frames(1, [](sAFFrameMeta& m) { m.run3A = 1; });
      EXPECT_EQ(f.w.af->Engine(0)->IsOneShotFocusInProcess(), hints);
      EXPECT_EQ(f.w.af->State(0)->hint.bRoleChangedDuringHint, hints ? 1 : 0);
    }
  });
}

// The pre-flash answer of a pair without the pre-flash follow goes out on
// the channel whose second role value (the channel itself for 1 to 5 with
// the focus-decision flag, 0 otherwise) is the channel: channel 0 always,
// channel 1 only on a frame with the flag.
TEST_F(CameraAFFilter, APairsPreFlashAnswerGoesOutOnTheDecidingChannel) {
  struct Case {
    unsigned long ch;
    uint8_t decision;
    uint8_t done;
  } const cases[] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 0}};
  h.Run([&cases] {
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "channel " << c.ch << ", decision " << int{c.decision});
      World w;
      ChannelOne one(w);
      ASSERT_EQ(w.af->PropertyWrite(0, 0x72B, 1), 0u);  // pair focus
      auto* s = const_cast<sCAFCameraFocusState*>(w.af->State(c.ch));
      s->bInFlash = 1, s->bFlashFocusDone = 1;
      auto edit = [&](sAFFrameMeta& m) { m.focusDecision = c.decision; };
      std::vector<sAFMetaData> const& seen = c.ch == 0 ? w.sink->seen : one.sink->seen;
      if (c.ch == 0)
        w.Frame(sAFMetaData{}, edit);
      else
        one.Frame(edit);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen.back().bytes[M::kPreFlashDone], c.done);
      EXPECT_EQ(w.af->State(c.ch)->bInFlash, c.done ? 0 : 1);
    }
  });
}

// A one-shot scan's direction search takes the frame's direction hint (the
// one the tracking command or a phase-detection start left): from lens
// position 200 the jitter goes up for hint 1, down for hint 2 and, without
// a hint, down (toward the far half).
TEST_F(CameraAFFilter, TheOneShotsDirectionSearchTakesTheFramesDirectionHint) {
  h.Run([] {
    for (uint32_t hint : {0u, 1u, 2u}) {
      SCOPED_TRACE(hint);
      FirstFocus f;
      AFPut<uint16_t>(f.cap.applied.bytes, M::kLensPosition, 200);
      f.cap.plant.Move(200, 0);
      ASSERT_EQ(f.w.af->AllocateAFHistoryBuffers(0, 1, true), 0u);
      ASSERT_EQ(f.w.af->CmdPostAF(16, 0, true, "\1", 1), 0u);  // adaptive and jitter search
      ASSERT_EQ(f.w.af->PeakTrackingStart(0, hint, 3, true), 0u);
      f.Frames(1);
      ASSERT_EQ(f.w.af->State(0)->frameScanDirectionHint, hint);
      ASSERT_EQ(f.w.af->CmdPostAF(11, 0, true, nullptr, 0), 0u);
      // A scene word past the search's threshold (the scan searches its
      // direction first) and the frame's lens position.
      auto scene = [](sAFFrameMeta& m) { m.sceneWord = 0xFFFF, m.lensPosition = 200; };
      for (int i = 0; i < 6 && f.w.af->Engine(0)->mJitterStep == 0; ++i) f.Frames(1, scene);
      ASSERT_NE(f.w.af->Engine(0)->mJitterStep, 0);
      EXPECT_EQ(f.w.af->Engine(0)->mJitterDirection, hint == 1 ? 1 : -1);
    }
  });
}

// Phase-detection focus takes the result's first region as the record's
// phase-detection region, as a refocus start does.
TEST_F(CameraAFFilter, PhaseDetectionFocusReportsTheResultsRegion) {
  h.Run([] {
    FirstFocus f;
    ASSERT_EQ(f.w.af->PropertyWrite(0, 0x701, 1), 0u);
    f.Frames(1);
    for (int i = 0; i < 80 && f.w.af->Engine(0)->IsOneShotFocusInProcess(); ++i) f.Frames(1);
    ASSERT_FALSE(f.w.af->Engine(0)->IsOneShotFocusInProcess());
    sAFPdafResult r{};
    AFPut<uint32_t>(r.bytes, sAFPdafResult::kStatus, 2);
    uint32_t const region[4] = {310, 220, 380, 460};
    for (int i = 0; i < 4; ++i) AFPut<uint32_t>(r.bytes, sAFPdafResult::kRegions + 4 * i, region[i]);
    f.w.PdafView(r);
    f.Frames(1);
    ASSERT_TRUE(f.w.af->State(0)->bPdafEnabled);
    f.Frames(1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(AFGet<uint32_t>(f.records.back().bytes, M::kPdafRoi + 4 * i), region[i]) << i;
  });
}

// The filter's lens run mode is the lens service's for the channel, 0
// without a service.
TEST_F(CameraAFFilter, TheLensRunModeIsTheLensServices) {
  h.Run([] {
    World w;
    EXPECT_EQ(w.af->CAFVelmor::ApsRunMode(1), 0u);
    CLensService lens("LensService", nullptr);
    lens.SetApsRunMode(1, 6);
    EXPECT_EQ(w.af->CAFVelmor::ApsRunMode(1), 6u);
    EXPECT_EQ(w.af->CAFVelmor::ApsRunMode(0), 0u);
  });
}

// A bracket focus asked while the last bracket's suspension still runs:
// with two channels, a settled frame of the channel that does not decide
// (no focus-decision flag, the channels not all waited for) suspends the
// channel and leaves the running suspension alone, even on its bracket-done
// flag; the deciding channel's frame releases the sender.
TEST_F(CameraAFFilter, ANonDecidingFrameLeavesARunningBracketSuspension) {
  h.Run([] {
    FirstFocus f;
    World& w = f.w;
    f.Frames(1);
    w.ctl->Ask();
    f.Frames(1, [](sAFFrameMeta& m) { m.focusDecision = 1; });
    ASSERT_TRUE(w.ctl->done);
    ChannelOne one(w);
    uint32_t v = 0;
    ASSERT_EQ(w.af->PropertyRead(0, 0x712, &v), 0u);
    ASSERT_EQ(v, 1u);
    w.ctl->Ask();
    ASSERT_TRUE(w.af->BracketHeld());
    f.Frames(1, [](sAFFrameMeta& m) { m.bracketDone = 1; });
    ASSERT_EQ(w.af->PropertyRead(0, 0x712, &v), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(w.af->State(0)->bSuspendedForBracket, 1);
    EXPECT_FALSE(w.ctl->done);
    f.Frames(1, [](sAFFrameMeta& m) { m.focusDecision = 1; });
    EXPECT_TRUE(w.ctl->done);
  });
}

// A suspended update steps a running handoff scan only on statistics that
// reached the engine: a frame whose focus sections lie outside its buffer
// leaves the scan where it was.
TEST_F(CameraAFFilter, ASuspendedHandoffScanStepsOnlyOnUsableStatistics) {
  h.Run([] {
    FirstFocus f;
    World& w = f.w;
    ASSERT_EQ(w.af->PropertyWrite(0, 0x72B, 1), 0u);  // pair focus
    ASSERT_EQ(w.af->PropertyWrite(0, 0x732, 0), 0u);  // the secondary follows
    ASSERT_EQ(w.af->PropertyWrite(0, 7, 1), 0u);      // handoff by following
    sAFPdafResult none{};
    AFPut<uint32_t>(none.bytes, sAFPdafResult::kStatus, 1);
    w.Pdaf(none);
    f.Frames(1);
    ASSERT_EQ(w.af->CmdPostAF(11, 0, true, nullptr, 0), 0u);
    ASSERT_EQ(w.af->CmdPostAF(1, 0, true, nullptr, 0), 0u);  // updates suspended
    f.Frames(2);
    CAFAFETovra const* e = w.af->Engine(0);
    ASSERT_TRUE(e->IsOneShotFocusInProcess());
    int16_t const at = e->mNextScanPositionIndex;
    w.stats.H().firstSectionOffset = 0xFFFFF000u;  // the focus sections outside the buffer
    f.cap.Advance(w.now + World::kFrameCounts);
    w.Frame(f.cap.applied);
    EXPECT_EQ(e->mNextScanPositionIndex, at);
    EXPECT_TRUE(e->IsOneShotFocusInProcess());
  });
}

// The focus regions are taken after the frame's step: the matrix window
// a scan chose is the second region, and on the first step of the next
// one-shot, which forgets that window, the second region is empty.
TEST_F(CameraAFFilter, TheFocusRegionsFollowTheFramesStep) {
  using SH = sAFSharedAF;
  h.Run([] {
    CProcWindowService pws{4, 4};
    sProcWindowRect crops[15] = {};
    sProcWindowSize sizes[13] = {};
    sizes[0] = {4000, 3000};
    pws.ProcWindowSet(0, 0, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
    CProcWindowService::instance = &pws;
    {
      FirstFocus f;
      f.w.host.assign(World::kHostSize, 0);
      AFPut<uint32_t>(f.w.host.data(), kAFHostSharedAF, 0x200);
      auto width = [&] { return AFGet<uint16_t>(f.w.host.data() + 0x200, SH::kRegions + 8 + 4); };
      ASSERT_EQ(f.w.af->FocusModeSet(0, 1, true), 0u);
      ASSERT_EQ(f.w.af->OneShot(0, false), 0u);
      f.w.Trigger();
      for (int i = 0; i < 60 && (i == 0 || f.w.af->Engine(0)->IsOneShotFocusInProcess()); ++i) f.Frames(1);
      ASSERT_FALSE(f.w.af->Engine(0)->IsOneShotFocusInProcess());
      ASSERT_GE(f.w.af->Engine(0)->MatrixModeWindowIDGet(), 0);
      f.Frames(1);
      EXPECT_NE(width(), 0);
      ASSERT_EQ(f.w.af->OneShot(0, false), 0u);
      f.w.Trigger();
      f.Frames(1);
      EXPECT_EQ(f.w.af->Engine(0)->MatrixModeWindowIDGet(), -1);
      EXPECT_EQ(width(), 0);
    }
    CProcWindowService::instance = nullptr;
  });
}

// The secondary camera's handoff scan takes the frame's direction hint in
// its direction search as the one-shot does: after the primary's valid
// result, the second secondary frame starts the scan and the next one
// searches from lens position 200, up for hint 1, down for 2 and without a
// hint.
TEST_F(CameraAFFilter, TheHandoffScansDirectionSearchTakesTheFramesDirectionHint) {
  h.Run([] {
    for (uint32_t hint : {0u, 1u, 2u}) {
      SCOPED_TRACE(hint);
      World w;
      CPipe in1("Stat2AF1", nullptr, 8), pdaf1("PDAF2AF1", nullptr, 8), out1("AF2IC1", nullptr, 8);
      ASSERT_EQ(w.af->BindInput(1, 0, 0, &in1), 0u);
      ASSERT_EQ(w.af->BindInput(1, 0, 2, &pdaf1), 0u);
      ASSERT_EQ(w.af->BindOutput(1, 0, 0, &out1), 0u);
      uint32_t const oSize[1] = {M::kSize}, align[1] = {64}, stride[1] = {0};
      CBufferPoolStatic pool1("AFOut1", nullptr, 2, 1, oSize, align, stride);
      ASSERT_EQ(w.af->BindBufferPool(1, 0, 0, &pool1), 0u);
      ASSERT_EQ(w.af->ChannelStart(1), 0u);
      ASSERT_EQ(w.af->PropertyWrite(0, 0x72B, 1), 0u);  // pair focus
      ASSERT_EQ(w.af->PropertyWrite(0, 0x732, 0), 0u);  // the secondary follows
      ASSERT_EQ(w.af->PropertyWrite(0, 7, 1), 0u);      // by following
      ASSERT_EQ(w.af->PropertyWrite(1, 0x701, 1), 0u);  // the primary's continuous focus
      ASSERT_EQ(w.af->AllocateAFHistoryBuffers(0, 1, true), 0u);
      ASSERT_EQ(w.af->CmdPostAF(16, 0, true, "\1", 1), 0u);  // adaptive and jitter search
      ASSERT_EQ(w.af->PeakTrackingStart(0, hint, 3, true), 0u);
      w.stats.ScriptedContrast(200, 140);
      sAFPdafResult none{};
      AFPut<uint32_t>(none.bytes, sAFPdafResult::kStatus, 1);
      w.Pdaf(none);
      auto secondary = [](sAFFrameMeta& m) { m.lensPosition = 200, m.sceneWord = 0xFFFF; };
      w.Frame(sAFMetaData{}, secondary);
      ASSERT_EQ(w.af->State(0)->frameScanDirectionHint, hint);
      sAFPdafResult locked{};
      AFPut<uint32_t>(locked.bytes, sAFPdafResult::kStatus, 4);
      locked.bytes[sAFPdafResult::kValid] = 1;
      std::vector<uint8_t> const rec = World::Record(locked);
      w.af->view[1] = locked;
      w.af->viewPending[1] = true;
      CBuffer* b = w.pdafPool->Get(0);
      ASSERT_TRUE(b);
      std::memcpy(b->Data(0), rec.data(), rec.size());
      b->PayloadSet(static_cast<uint32_t>(rec.size()));
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      msg.ref.count = 1;
      msg.ref.buffers[0] = b;
      ASSERT_EQ(pdaf1.Post(&msg, 0), 0u);
      b->Release(false, false);
      sAFFrameMeta f{};
      f.initialPosition = -1, f.run3A = 1;
      w.PostFrame(in1, w.stats, f);
      ASSERT_TRUE(w.af->State(1)->bFocusCompleted);
      w.Frame(sAFMetaData{}, secondary);
      w.Frame(sAFMetaData{}, secondary);
      ASSERT_EQ(w.af->State(0)->bScanStartedByCaf, 1);  // the handoff scan runs
      w.Frame(sAFMetaData{}, secondary);
      EXPECT_NE(w.af->Engine(0)->mJitterStep, 0);
      EXPECT_EQ(w.af->Engine(0)->mJitterDirection, hint == 1 ? 1 : -1);
      ASSERT_EQ(w.af->ChannelStop(1, -1), 0u);
    }
  });
}

}  // namespace
