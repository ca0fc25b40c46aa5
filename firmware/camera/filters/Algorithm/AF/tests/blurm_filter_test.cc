// The blur-measure filter on the kernel: frames of a pyramid fixture
// through the three modes (local, the host waited for, the host's
// callback), the host's statuses, answers that come late or never, the
// properties, the debug files, and inputs that cannot be measured.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "af_log_capture.h"
#include "camera/blurm_filter.h"
#include "bsp_port/arm_host.h"
#include "camera/fakes/files.h"
#include "camera/fakes/rpc.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "host/camera/blur_reference.h"
#include "kernel_harness.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using yomble::testing::KernelHarness;
using C = sBlurMContext;

// This is a reference and not a copy, so the prefix that CaptureError adds and the text that
// PrintInto formats land in the same string, in the order they were printed.
std::string& gLog = aftest::gPrinted;
int Capture(char const* format, va_list args) { return aftest::PrintInto(format, args); }
// The prefix goes in ahead of the formatted text, so a test can search for an error line in one
// piece, such as "ERR: unexpected command with id = 5". The two unnamed parameters do not reach
// the log.
int CaptureError(char const* prefix, char const*, unsigned long, char const* format, va_list args) {
  gLog += prefix;
  return Capture(format, args);
}

// The focus filter's side of "BlurM2CAF": a copy of every output.
class Sink : public CFilter {
 public:
  Sink() : CFilter("BlurMSink", nullptr, 30, 1, 0, 0) {}
  std::vector<std::vector<uint8_t>> seen;

 protected:
  // The payload is copied byte by byte because the buffer goes back to its pool. The copies can
  // then be compared after the World that produced them is gone. An empty call or a null first
  // buffer records nothing but is still passed on to the base class.
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (count >= 1 && b[0]) {
      auto const* p = static_cast<uint8_t const*>(b[0]->Data(0));
      seen.emplace_back(p, p + b[0]->Payload(0));
    }
    CIOObject::BufferProcessor(pin, count, b, 0, nullptr);
  }
};

// The host: enabled or not, answering at once, late or never, with a
// scripted status; the computation is the host driver's own blur measure
// on the context and planes the request hands over.
struct Host : CBlurMHost {
  // Must be set before the first request, since Send reads the frame in work through it. World
  // does so before it hands the host to the filter.
  CBlurM* filter = nullptr;
  bool fit = true;
  // With kNow the answer is given inside Send, before the filter has Send's return value. Send
  // treats kLater and kNever alike: it only keeps what Answer needs, and the test decides whether
  // and when to call Answer.
  enum { kNow, kLater, kNever } when = kNow;
  uint32_t status = 0;
  // Runs after the reference measurement, so it spoils single fields of an otherwise valid
  // context.
  std::function<void(uint8_t*)> corrupt;  // what the host writes wrongly
  std::vector<std::vector<uint8_t>> requests;
  std::vector<std::string> files;
  uint32_t heldToken = 0;
  uint8_t* heldContext = nullptr;
  uint8_t const* heldPlanes[3] = {};
  bool Fit() override { return fit; }
  // The context, the planes and the token are noted here because the filter may have given up the
  // frame by the time Answer runs. The request is copied whole so that tests can read its fields
  // after the call has returned. The return value 0 only says that the request was taken; the
  // outcome of the run travels through RemoteDone.
  uint32_t Send(uint8_t const* r) override {
    requests.emplace_back(r, r + CBlurM::kRequestSize);
    heldContext = filter->ContextInWork();
    for (unsigned k = 0; k < 3; ++k) heldPlanes[k] = static_cast<uint8_t const*>(filter->PyramidInWork()->Data(k));
    heldToken = AFGet<uint32_t>(r, 136);
    if (when == kNow) Answer();
    return 0;
  }
  // The order matters: results first, then the deliberate damage, then RemoteDone, after which the
  // filter may read the context. Answer writes through the held pointers, so it may be called late
  // but only while the World with its pools still exists.
  void Answer() {
    // The three levels are a half, a quarter and an eighth of 1920x1080 in each direction: 518400,
    // 129600 and 32400 bytes, one byte per pixel.
    uint32_t const sizes[3] = {960 * 540, 480 * 270, 240 * 135};
    host::camera::BlurReferenceMeasure(heldContext, heldPlanes, sizes);
    if (corrupt) corrupt(heldContext);
    filter->RemoteDone(heldToken, status);
  }
  // Keeps only the name and the size, joined by a colon, in the order of the calls.
  // DebugFilesForTwoFrames compares this list as a whole, so the order of the writes is checked
  // too.
  uint32_t FileWrite(char const* name, uint8_t const*, uint32_t size) override {
    files.push_back(std::string(name) + ":" + std::to_string(size));
    return 0;
  }
};

// One complete channel: the filter between an input pipe and an output pipe, the sink behind it,
// the pools that feed it and the scripted host. The constructor empties the log, so whatever a
// test finds there was printed during the life of its newest World.
struct World {
  static constexpr uint32_t kW = 1920, kH = 1080;
  CBlurM* f = nullptr;
  Sink* sink = nullptr;
  CPipe* in = nullptr;
  CPipe* out = nullptr;
  CBufferPoolStatic* pyrPool = nullptr;
  CBufferPoolStatic* metaPool = nullptr;
  Host host;
  // Each World starts at 7 and Frame adds one per posted frame, whether the filter measures or
  // drops it. The numbers in file names and log lines follow from this: the second frame is
  // 00000008.
  uint32_t frame = 7;

  // Mode 0 writes no property, so those tests run with the mode the filter has from its
  // construction. With `start` false the filter is bound and has its task but is not started.
  explicit World(uint32_t mode = 0, bool start = true) {
    gLog.clear();
    CLogger::PrintOutMethod = Capture;
    CLogger::ErrorOutMethod = CaptureError;
    f = new CBlurM("BlurM0", nullptr, CBlurM::kPriority, 0);
    host.filter = f;
    f->HostSet(&host);
    EXPECT_EQ(f->SpawnTask(), 0u);
    sink = new Sink;
    EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
    in = new CPipe("VFlowBlurMOut0", nullptr, 1);
    out = new CPipe("BlurM2CAF0", nullptr, 3);
    EXPECT_EQ(f->BindInput(0, in), 0u);
    EXPECT_EQ(f->BindOutput(0, out), 0u);
    EXPECT_EQ(sink->BindInput(0, out), 0u);
    uint32_t const sizes[3] = {960 * 540, 480 * 270, 240 * 135}, align[3] = {64, 64, 64}, stride[3] = {960, 480, 240};
    pyrPool = new CBufferPoolStatic("Pyr", nullptr, 3, 3, sizes, align, stride);
    uint32_t const mSize[1] = {sizeof(sBlurMFrameMeta)}, mAlign[1] = {64}, mStride[1] = {0};
    metaPool = new CBufferPoolStatic("Meta", nullptr, 3, 1, mSize, mAlign, mStride);
    // The sink runs before the filter does, so the first output already finds its receiver.
    EXPECT_EQ(sink->Start(), 0u);
    // The mode is written before the start, so it holds from the first frame on.
    if (mode) {
      EXPECT_EQ(f->PropertyWrite(CBlurM::kPropRpcMode, mode, -1), 0u);
    }
    if (start) {
      EXPECT_EQ(f->Start(), 0u);
    }
  }
  // The filter is stopped and deleted first, because it uses the pipes, and the pools go last,
  // because their buffers travel through everything else. The print hooks are cleared at the very
  // end, so output from the stops and destructors is still captured. The host is a member and
  // outlives this body, so the filter never sees it destroyed.
  ~World() {
    f->Stop();
    delete f;
    sink->Stop();
    delete sink;
    delete in;
    delete out;
    delete pyrPool, delete metaPool;
    CLogger::PrintOutMethod = nullptr;
    CLogger::ErrorOutMethod = nullptr;
  }
  // One frame of the fixture: a pyramid of a textured scene, its
  // metadata, the 40 extra bytes. `edit` may spoil the buffers.
  void Frame(std::function<void(CBuffer*, CBuffer*, uint8_t*)> edit = nullptr) {
    CBuffer* p = pyrPool->Get(0);
    CBuffer* m = metaPool->Get(0);
    // A failed ASSERT leaves only Frame; the calling test goes on.
    ASSERT_TRUE(p && m);
    uint32_t const w[3] = {960, 480, 240}, h[3] = {540, 270, 135};
    for (unsigned k = 0; k < 3; ++k) {
      // The texture consists of blocks 6 pixels wide and 5 high with a ramp of period 7 on top,
      // cut to a byte. At x=6, y=0 the value is (1 ^ 0) * 37 + 6 = 43; at x=13, y=10 it is (2 ^ 2)
      // * 37 + 6 = 6. The edges are needed because the tests expect tile values above zero, and
      // the fixed formula makes every frame's picture the same.
      auto* d = static_cast<uint8_t*>(p->Data(k));
      for (uint32_t y = 0; y < h[k]; ++y)
        for (uint32_t x = 0; x < w[k]; ++x) d[y * w[k] + x] = static_cast<uint8_t>(((x / 6) ^ (y / 5)) * 37 + x % 7);
      p->PayloadSet(w[k] * h[k]);
    }
    // Fields that are not set below stay zero, which is why the log line in DebugFilesForTwoFrames
    // reads isDEFAULT=0.
    sBlurMFrameMeta meta{};
    meta.frameNumber = frame;
    meta.lensPosition = 100;
    meta.lux = 300;
    meta.isFD = 1;
    meta.isTTF = 1;
    // Sixteen windows of 100x100 in a grid of four by four, beginning at (300, 300). Window 15 has
    // i % 4 = 3 and i / 4 = 3, so it starts at (600, 600) and ends at (700, 700).
    for (unsigned i = 0; i < 16; ++i) {
      meta.winX[i] = static_cast<uint16_t>(300 + 100 * (i % 4)), meta.winY[i] = static_cast<uint16_t>(300 + 100 * (i / 4));
      meta.winW[i] = meta.winH[i] = 100;
    }
    std::memcpy(m->Data(0), &meta, sizeof meta);
    m->PayloadSet(sizeof meta);
    // The frame number is at byte 0, the full picture's width at 4 and its height at 6, both 16
    // bits wide; the rest is zero. The size is that of the whole picture and not of level 0.
    uint8_t info[40] = {};
    AFPut<uint32_t>(info, 0, frame);
    AFPut<uint16_t>(info, 4, kW), AFPut<uint16_t>(info, 6, kH);
    // Called once everything is filled in and before the post, so an edit has the last word on the
    // planes, the metadata and the extra bytes.
    if (edit) edit(p, m, info);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 40);
    msg.ref.count = 2;
    msg.ref.buffers[0] = p, msg.ref.buffers[1] = m;
    std::memcpy(msg.ref.extra, info, 40);
    // Frame lets go of its own hold on the two buffers only after the post. If the post fails, the
    // ASSERT returns before the releases and the buffers stay out of their pools.
    ASSERT_EQ(in->Post(&msg, 0), 0u);
    p->Release(false, false), m->Release(false, false);
    ++frame;
  }
  // True when no buffer is held anywhere: three pyramids, three metadata buffers, three outputs
  // and the single context are back. It is the leak check after success, failure and drop alike.
  bool AllHome() const {
    return pyrPool->BufferInPoolGet() == 3 && metaPool->BufferInPoolGet() == 3 &&
           f->OutputPool()->BufferInPoolGet() == 3 && f->ContextPool()->BufferInPoolGet() == 1;
  }
};

class BlurMFilter : public ::testing::Test {
 protected:
  KernelHarness h;
};

TEST_F(BlurMFilter, TheThreeModesGiveTheSameOutput) {
  std::vector<uint8_t> outputs[3];
  h.Run([&] {
    for (uint32_t mode = 0; mode < 3; ++mode) {
      // A fresh World for each mode gives every mode frame number 7. The number is part of the
      // output, so the byte comparison after the loop would fail if one World served all three.
      World w(mode);
      w.Frame();
      ASSERT_EQ(w.sink->seen.size(), 1u) << mode << gLog;
      outputs[mode] = w.sink->seen[0];
      EXPECT_EQ(outputs[mode].size(), sizeof(sAFBlurMOutput));
      EXPECT_EQ(w.host.requests.size(), mode ? 1u : 0u);
      if (mode) {
        auto const& r = w.host.requests[0];
        EXPECT_EQ(r[0], mode == 1 ? 0 : 1);
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 16), 18u);
        // Four buffers: the context and three planes. Their records start at byte 24 and take 12
        // bytes each: address, size and one more word, checked as 0 for the context and as 1 for
        // planes 0 and 2. Record 3, the smallest plane, therefore starts at 24 + 3 * 12 = 60.
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 20), 4u);
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 28), C::kSize);
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 40), 960u * 540u);
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 44), 1u);
        // The waiting request names its semaphore, the completion its
        // filter and frame.
        EXPECT_EQ(AFGet<uint64_t>(r.data(), 8) != 0, mode == 1);
        // The request carries 32-bit addresses, so the pointers are cut to their low 32 bits
        // before they are compared.
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 24), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w.host.heldContext)));
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 32), 0u);
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 36), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w.host.heldPlanes[0])));
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 48), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w.host.heldPlanes[1])));
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 52), 480u * 270u);
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 60), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w.host.heldPlanes[2])));
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 64), 240u * 135u);
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 68), 1u);
        // The token that comes back through RemoteDone: the frame number in callback mode, 0 in
        // waiting mode.
        EXPECT_EQ(AFGet<uint32_t>(r.data(), 136), mode == 2 ? 7u : 0u);
        EXPECT_EQ(AFGet<uint64_t>(r.data(), 128) != 0, mode == 2);
      }
      EXPECT_EQ(w.f->State(), CBlurM::kReady);
      EXPECT_TRUE(w.AllHome());
    }
  });
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
  // The output: the frame, the lens, the plan and measured tiles.
  uint8_t const* o = outputs[0].data();
  EXPECT_EQ(AFGet<uint32_t>(o, sAFBlurMOutput::kFrame), 7u);
  EXPECT_EQ(AFGet<uint16_t>(o, sAFBlurMOutput::kLens), 100);
  EXPECT_EQ(o[sAFBlurMOutput::kUseLevel], 0);
  // Level 0 is looked at because the output has just been shown to name it as the level in use.
  size_t const level = sAFBlurMOutput::Level(0);
  for (unsigned obj = 0; obj < 3; ++obj) EXPECT_EQ(AFGet<int32_t>(o, level + sAFBlurMOutput::kLevelEnabled + 4 * obj), 1);
  EXPECT_GT(AFGet<float>(o, sAFBlurMOutput::TileValue(0, 0, 0)), 0.0f);
  EXPECT_GT(AFGet<float>(o, sAFBlurMOutput::TileValue(15, 0, 2)), 0.0f);
}

TEST_F(BlurMFilter, HostStatusSixPutsTheFilterInStandby) {
  h.Run([] {
    World w(2);
    w.host.status = CBlurM::kTearDown;
    w.Frame();
    EXPECT_TRUE(w.sink->seen.empty());
    EXPECT_EQ(w.f->State(), CBlurM::kStandby);
    // The number of requests stays at 1 below, so the host was not asked about this frame.
    w.Frame();  // not started: dropped
    EXPECT_TRUE(w.sink->seen.empty());
    EXPECT_EQ(w.f->FramesDropped(), 1u);
    EXPECT_EQ(w.host.requests.size(), 1u);
    w.host.status = 0;
    ASSERT_EQ(w.f->Stop(), 0u);  // the graph stops and starts the channel again
    ASSERT_EQ(w.f->Start(), 0u);
    w.Frame();
    EXPECT_EQ(w.sink->seen.size(), 1u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(BlurMFilter, HostFailuresPostNothing) {
  struct {
    uint32_t mode, status;
    char const* text;
  } const cases[] = {
      {2, CBlurM::kOthers, "ERR: RPC ERROR: BLURM RPC_STATUS=RUN_ERROR_OTHERS!!!\n"},
      {2, CBlurM::kParameter, ""},
      {1, CBlurM::kParameter, ""},  // the waiting mode reads the host's status too
      {1, 9, ""},
  };
  h.Run([&] {
    for (auto const& c : cases) {
      World w(c.mode);
      w.host.status = c.status;
      w.Frame();
      EXPECT_TRUE(w.sink->seen.empty()) << c.mode << " " << c.status;
      EXPECT_EQ(w.f->State(), CBlurM::kReady);
      EXPECT_NE(gLog.find(c.text), std::string::npos) << gLog;
      // The same filter must measure the next frame without a restart. The host's status is set
      // back first, since it would otherwise fail that frame as well.
      w.host.status = 0;
      w.Frame();
      EXPECT_EQ(w.sink->seen.size(), 1u);
      EXPECT_TRUE(w.AllHome());
    }
  });
}

// The limit is approached from both sides: after 999 ticks the frame is still in work, and two
// ticks later, at 1001, it has been given up. The callback mode and the waiting mode must behave
// alike.
TEST_F(BlurMFilter, ASilentHostTimesOutAfterOneSecondAndItsLateAnswerIsIgnored) {
  bool first = true;
  for (uint32_t mode : {2u, 1u}) {
    // On the heap because the World has to live on across several Do and Tick calls; the last Do
    // deletes it.
    World* w = nullptr;
    auto setUp = [&] {
      w = new World(mode);
      w->host.when = Host::kNever;
      w->Frame();
      EXPECT_TRUE(w->sink->seen.empty());
    };
    // The harness is brought up by Run once per test. The second mode enters the running kernel
    // through Do.
    if (first)
      h.Run(setUp);
    else
      h.Do(setUp);
    first = false;
    h.Tick(999);
    h.Do([&] { EXPECT_EQ(w->f->State(), CBlurM::kProcessing) << mode; });
    h.Tick(2);
    h.Do([&] {
      EXPECT_EQ(w->f->State(), CBlurM::kReady) << mode;
      EXPECT_NE(gLog.find("RPC_STATUS=TIMEOUT"), std::string::npos);
      EXPECT_EQ(w->f->FramesFailed(), 1u);
      // The answer comes after all: ignored.
      w->host.Answer();
      // The late answer carried status OK and complete results under the old token. Even so, no
      // output appears and the state does not change, because the frame had already ended as a
      // failure.
      EXPECT_TRUE(w->sink->seen.empty());
      EXPECT_EQ(w->f->State(), CBlurM::kReady);
      // The next frame is measured.
      w->host.when = Host::kNow;
      w->Frame();
      EXPECT_EQ(w->sink->seen.size(), 1u);
      EXPECT_TRUE(w->AllHome());
      delete w;
    });
  }
}

TEST_F(BlurMFilter, FramesArrivingBeforeTheStartOrDuringAFrameAreDropped) {
  World* w = nullptr;
  h.Run([&] {
    w = new World(2, false);
    w->Frame();
    EXPECT_EQ(w->pyrPool->BufferInPoolGet(), 3u);  // released unmeasured
    EXPECT_TRUE(w->host.requests.empty());
    ASSERT_EQ(w->f->Start(), 0u);
    w->host.when = Host::kLater;
    w->Frame();
    EXPECT_EQ(w->f->State(), CBlurM::kProcessing);
    // A property write now applies once the frame is done.
    EXPECT_EQ(w->f->PropertyWrite(CBlurM::kPropRpcMode, 0, -1), 0u);
    // Preset to a value that is no valid mode, so a read that stored nothing would show. The read
    // gives 2, the mode in force, although the write of 0 has already been accepted.
    uint32_t v = 9;
    EXPECT_EQ(w->f->PropertyRead(CBlurM::kPropRpcMode, &v), 0u);
    EXPECT_EQ(v, 2u);
    w->Frame();
    // The count is 1 although two frames were dropped in this test: the one that came before the
    // start does not figure in it.
    EXPECT_EQ(w->f->FramesDropped(), 1u);
    w->host.Answer();
  });
  h.Do([&] {
    EXPECT_EQ(w->sink->seen.size(), 1u);
    EXPECT_EQ(w->f->RpcMode(), 0u);
    EXPECT_TRUE(w->AllHome());
    delete w;
  });
}

// The host's answer from another task, some ticks later.
class LateHost : public CFilter {
 public:
  LateHost() : CFilter("LateHost", nullptr, 40, 0, 0, 0) {}
  Host* host = nullptr;

 protected:
  // The command's number is ignored, so any command makes this task sleep for five ticks and then
  // answer. The delay runs in this task, which leaves the filter free to take the stop in the
  // meantime.
  unsigned long CmdProcessor(unsigned long, unsigned long, unsigned long, void*) override {
    KS_delay(0, 5);
    host->Answer();
    return 0;
  }
};

TEST_F(BlurMFilter, AStopDuringARemoteFrameWaitsForTheHostThenDiscards) {
  World* w = nullptr;
  LateHost* late = nullptr;
  // Static because both commands are sent with a wait of 0: Cmd returns while the records are
  // still in use, and they must outlive the lambda that built them.
  static sCIOObjectCmd answer, stop;
  h.Run([&] {
    w = new World(2);
    late = new LateHost;
    late->host = &w->host;
    ASSERT_EQ(late->Spawn(4096, 0, nullptr, false), 0u);
    ASSERT_EQ(late->Start(), 0u);
    w->host.when = Host::kLater;
    w->Frame();
    EXPECT_EQ(w->f->State(), CBlurM::kProcessing);
    CIOObject::CmdBuild(&answer, 0, 1, 0);
    ASSERT_EQ(late->Cmd(&answer, 0), 0u);
    CIOObject::CmdBuild(&stop, 0, eCIOObjectCmdStop, 0);
    ASSERT_EQ(w->f->Cmd(&stop, 0), 0u);
  });
  h.Do([&] { EXPECT_EQ(w->f->State(), CBlurM::kStopping); });
  // One tick more than the delay of LateHost, so the answer has come. It is a good answer, but the
  // stop is pending: the frame is counted as failed, nothing is posted and the buffers go home.
  h.Tick(6);
  h.Do([&] {
    EXPECT_EQ(w->f->State(), CBlurM::kStandby);
    EXPECT_TRUE(w->sink->seen.empty());
    EXPECT_EQ(w->f->FramesFailed(), 1u);
    EXPECT_TRUE(w->AllHome());
    late->Stop();
    delete late;
    delete w;
  });
}

TEST_F(BlurMFilter, Properties) {
  h.Run([] {
    World w;
    // The rows build on each other. The third sets the RPC mode to 2; the next two are refused and
    // must read back that same 2. The value 0xFFFFFFFF shows in the message as -1.
    struct {
      uint32_t id, value;
      unsigned int status;
      uint32_t readBack;
      char const* text;
      char const* got;  // the read's line
    } const cases[] = {
        {CBlurM::kPropWrite, 2, 0, 2, "BlurM: set ISP_PROPERTY_BLURM_WRITE = 2\n",
         "BlurM: get ISP_PROPERTY_BLURM_WRITE = 2\n"},
        {CBlurM::kPropLog, 0, 0, 0, "BlurM: set ISP_PROPERTY_BLURM_LOG = 0x00000000\n",
         "BlurM: get ISP_PROPERTY_BLURM_LOG = 0x00000000\n"},
        {CBlurM::kPropRpcMode, 2, 0, 2, "BlurM: set ISP_PROPERTY_BLURM_RPC_MODE = 2\n",
         "BlurM: get ISP_PROPERTY_BLURM_RPC_MODE = 2\n"},
        {CBlurM::kPropRpcMode, 3, 0xFFFFFFFFu, 2,
         "BlurM: invalid RPC mode (3), property ISP_PROPERTY_BLURM_RPC_MODE not set\n",
         "BlurM: get ISP_PROPERTY_BLURM_RPC_MODE = 2\n"},
        {CBlurM::kPropRpcMode, 0xFFFFFFFFu, 0xFFFFFFFFu, 2, "BlurM: invalid RPC mode (-1)",
         "BlurM: get ISP_PROPERTY_BLURM_RPC_MODE = 2\n"},
        {0x6704, 1, 0xFFFFFFFFu, 0, "ERR: unexpected property with id = 0x00006704\n",
         "ERR: unexpected property with id = 0x00006704\n"},
    };
    for (auto const& c : cases) {
      gLog.clear();
      EXPECT_EQ(w.f->PropertyWrite(c.id, c.value, -1), c.status) << std::hex << c.id;
      EXPECT_NE(gLog.find(c.text), std::string::npos) << gLog;
      // A failed read must leave the caller's variable alone, so for the unknown id the 77 is
      // expected to survive.
      uint32_t v = 77;
      gLog.clear();
      EXPECT_EQ(w.f->PropertyRead(c.id, &v), c.id == 0x6704 ? 0xFFFFFFFFu : 0u);
      EXPECT_EQ(v, c.id == 0x6704 ? 77u : c.readBack);
      EXPECT_NE(gLog.find(c.got), std::string::npos) << gLog;
    }
    EXPECT_NE(gLog.find("unexpected property"), std::string::npos);
    // Unknown commands and short payloads.
    gLog.clear();
    uint64_t const args[2] = {1, 0};
    sCIOObjectCmd record;
    // The command's result comes back in its first argument, so argument 0 is read again after the
    // call. The wait of -1 lasts until the command is done, which is why a local record is enough
    // here, unlike the static ones sent with a wait of 0.
    CIOObject::CmdBuild(&record, 0, 5, 16);
    record.ArgSet(0, args[0]);
    ASSERT_EQ(w.f->Cmd(&record, -1), 0u);
    EXPECT_EQ(static_cast<uint32_t>(record.Arg(0)), 0xFFFFFFFFu);
    EXPECT_NE(gLog.find("ERR: unexpected command with id = 5\n"), std::string::npos);
    // Eight bytes hold only argument 0, with 1 in the low half and the property's id in the high
    // half; there is no room for a value. The write is refused.
    CIOObject::CmdBuild(&record, 0, 0, 8);
    record.ArgSet(0, 1u | uint64_t{CBlurM::kPropLog} << 32);
    ASSERT_EQ(w.f->Cmd(&record, -1), 0u);
    EXPECT_EQ(static_cast<uint32_t>(record.Arg(0)), 0xFFFFFFFFu);
    EXPECT_EQ(w.f->RpcMode(), 2u);
  });
}

// The two pools by name and size, and the command queue's room: while a
// frame is in work eight writes wait, a ninth is refused.
TEST_F(BlurMFilter, PoolsAndTheCommandQueuesRoom) {
  h.Run([] {
    World w(2);
    EXPECT_STREQ(w.f->ContextPool()->Name(), "BlurMContextPool");
    EXPECT_STREQ(w.f->OutputPool()->Name(), "BlurMOutputPool");
    EXPECT_EQ(w.f->ContextPool()->BufferInPoolGet(), 1u);
    EXPECT_EQ(w.f->OutputPool()->BufferInPoolGet(), 3u);
    w.host.when = Host::kLater;
    w.Frame();
    ASSERT_EQ(w.f->State(), CBlurM::kProcessing);
    // Each write returns success while it is only queued, so the count still reads 0 before the
    // answer. Afterwards it is 8, the last value queued, and not the refused 9.
    for (uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(w.f->PropertyWrite(CBlurM::kPropWrite, i, -1), 0u) << i;
    EXPECT_EQ(w.f->PropertyWrite(CBlurM::kPropWrite, 9, -1), 0xFFFFFFFFu);
    EXPECT_EQ(w.f->WriteCount(), 0u);
    w.host.Answer();
    EXPECT_EQ(w.f->State(), CBlurM::kReady);
    EXPECT_EQ(w.f->WriteCount(), 8u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(BlurMFilter, DebugFilesForTwoFrames) {
  h.Run([] {
    World w(2);
    // The value is the number of frames still to be written. Of the three frames posted next, 7
    // and 8 leave four files each and 9 leaves none, though all three reach the sink.
    ASSERT_EQ(w.f->PropertyWrite(CBlurM::kPropWrite, 2, -1), 0u);
    for (int i = 0; i < 3; ++i) w.Frame();
    std::vector<std::string> const want = {
        "CH0-00000007-pos100.1920x1080.0.960x540-960.pyr:518400", "CH0-00000007-pos100.1920x1080.1.480x270-480.pyr:129600",
        "CH0-00000007-pos100.1920x1080.2.240x135-240.pyr:32400",  "CH0-00000007-pos100.ctx:591796",
        "CH0-00000008-pos100.1920x1080.0.960x540-960.pyr:518400", "CH0-00000008-pos100.1920x1080.1.480x270-480.pyr:129600",
        "CH0-00000008-pos100.1920x1080.2.240x135-240.pyr:32400",  "CH0-00000008-pos100.ctx:591796"};
    EXPECT_EQ(w.host.files, want);
    EXPECT_NE(gLog.find("BlurM: CH0 finished writing #00000007 (1 to go)\n"), std::string::npos);
    EXPECT_NE(gLog.find("BlurM: CH0 finished writing #00000008 (done)\n"), std::string::npos);
    EXPECT_NE(gLog.find("BlurM: CH0 wrote CH0-00000008-pos100.ctx (591796 bytes, status = OK)\n"), std::string::npos);
    EXPECT_NE(gLog.find("BlurM: CH0 wrote CH0-00000007-pos100.1920x1080.0.960x540-960.pyr (518400 bytes, status = OK)\n"),
              std::string::npos);
    EXPECT_EQ(w.sink->seen.size(), 3u);
    // Log bit 0: the frame's line, the work area's size, the windows.
    ASSERT_EQ(w.f->PropertyWrite(CBlurM::kPropLog, 1, -1), 0u);
    gLog.clear();
    w.Frame();
    // This is the World's fourth frame, 7 + 3 = 10, and it is printed in decimal.
    EXPECT_NE(gLog.find("BlurM: CH0 #00000010 POS 100 LUX  300 isDEFAULT=0 isFD=1 isTTF=1\n"), std::string::npos) << gLog;
    EXPECT_NE(gLog.find("BlurM: sizeof(pTask->pContext->buffers)=581640\n"), std::string::npos);
    EXPECT_NE(gLog.find("BlurM: WIN[15][sx,sy,ex,ey,w,h]=[600, 600, 700, 700, 100, 100]\n"), std::string::npos);
  });
}

TEST_F(BlurMFilter, InputsThatCannotBeMeasuredAreDropped) {
  struct {
    char const* what;
    // Each edit breaks one condition. A width of 2000 makes level 0 1000 pixels wide, more than
    // its stride of 960. A height of 1200 makes it 600 rows, and 960 * 600 = 576000 bytes do not
    // fit in 518400. Eight bytes of metadata are fewer than the structure needs.
    std::function<void(CBuffer*, CBuffer*, uint8_t*)> edit;
  } const cases[] = {
      {"two planes", [](CBuffer* p, CBuffer*, uint8_t*) {
         // The old addresses, sizes and strides are read out first because Assign replaces them.
         uint64_t const a[2] = {p->Address(0), p->Address(1)};
         uint32_t const s[2] = {p->Size(0), p->Size(1)}, st[2] = {p->Stride(0), p->Stride(1)};
         p->Assign(p->Tag(), 2, a, s, st);
       }},
      {"a null plane", [](CBuffer* p, CBuffer*, uint8_t*) {
         uint64_t const a[3] = {p->Address(0), 0, p->Address(2)};
         uint32_t const s[3] = {p->Size(0), p->Size(1), p->Size(2)}, st[3] = {p->Stride(0), p->Stride(1), p->Stride(2)};
         p->Assign(p->Tag(), 3, a, s, st);
       }},
      {"a short stride", [](CBuffer*, CBuffer*, uint8_t* info) { AFPut<uint16_t>(info, 4, 2000); }},
      {"a plane too small", [](CBuffer*, CBuffer*, uint8_t* info) { AFPut<uint16_t>(info, 6, 1200); }},
      {"short metadata", [](CBuffer*, CBuffer* m, uint8_t*) { m->PayloadSet(8); }},
  };
  h.Run([&] {
    for (auto const& c : cases) {
      World w;
      w.Frame(c.edit);
      EXPECT_TRUE(w.sink->seen.empty()) << c.what;
      EXPECT_NE(gLog.find("ERR: "), std::string::npos) << c.what;
      EXPECT_EQ(w.f->State(), CBlurM::kReady);
      // A good frame after the bad one shows that the refusal left the filter ready and kept no
      // buffer.
      w.Frame();
      EXPECT_EQ(w.sink->seen.size(), 1u) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}

TEST_F(BlurMFilter, AHostContextWithoutAUsablePlanIsRefused) {
  struct {
    char const* what;
    std::function<void(uint8_t*)> corrupt;
  } const cases[] = {
      {"level 5", [](uint8_t* c) { c[C::kUseLevel] = 5; }},
      {"20 tiles", [](uint8_t* c) { AFPut<double>(c + C::Level(0), sBlurMLevel::kTileNumX, 20); }},
      {"starts past the count", [](uint8_t* c) { AFPut<int32_t>(c + C::Level(0), sBlurMLevel::kStartsX, 9); }},
      {"enabled 2", [](uint8_t* c) { AFPut<int32_t>(c + C::Level(0), sBlurMLevel::kEnabled + 4, 2); }},
      {"status 1", [](uint8_t* c) { AFPut<int32_t>(c, C::kStatus, 1); }},
  };
  h.Run([&] {
    for (auto const& c : cases) {
      World w(2);
      // The host still reports status OK, so the damage can only be noticed by looking at the
      // context itself. Each row spoils one field after a correct measurement.
      w.host.corrupt = c.corrupt;
      w.Frame();
      EXPECT_TRUE(w.sink->seen.empty()) << c.what;
      w.host.corrupt = nullptr;
      w.Frame();
      EXPECT_EQ(w.sink->seen.size(), 1u) << c.what;
      EXPECT_TRUE(w.AllHome());
    }
  });
}

TEST_F(BlurMFilter, AHostThatDidNotEnableTheCallGetsLocalFrames) {
  h.Run([] {
    World w(1);
    w.host.fit = false;
    w.Frame();
    EXPECT_EQ(w.sink->seen.size(), 1u);
    EXPECT_TRUE(w.host.requests.empty());
    w.host.fit = true;
    w.Frame();
    EXPECT_EQ(w.host.requests.size(), 1u);  // asked again on every frame until fit
    EXPECT_EQ(w.sink->seen.size(), 2u);
  });
}

// The context's cache lines: after a local computation the results the
// filter wrote are cleaned to memory, never invalidated (they would be
// lost); before a remote call the whole context is cleaned, after it only
// what the host wrote (the first 12 bytes and the results with the output
// copy) is invalidated.
struct CacheLog {
  std::vector<std::pair<bsp::host::CacheOp, uintptr_t>> ops;
  // Static because the observer is a plain function with a user pointer; that pointer carries the
  // CacheLog.
  static void Observe(bsp::host::CacheOp op, uintptr_t a, void* self) {
    static_cast<CacheLog*>(self)->ops.emplace_back(op, a);
  }
  // The range includes `from` and excludes `to`, so neighbouring ranges never count the same
  // address twice.
  size_t Count(bsp::host::CacheOp op, uintptr_t from, uintptr_t to) const {
    size_t n = 0;
    for (auto const& [o, a] : ops)
      if (o == op && a >= from && a < to) ++n;
    return n;
  }
};

TEST_F(BlurMFilter, ResultsAreCleanedAfterALocalComputationAndReadAfreshAfterARemoteOne) {
  h.Run([] {
    using Op = bsp::host::CacheOp;
    for (uint32_t mode : {0u, 2u}) {
      World w(mode);
      CacheLog log;
      // The observer is set for this one frame only, so cache operations from building or removing
      // the World are not counted.
      bsp::host::SetCacheObserver(CacheLog::Observe, &log);
      w.Frame();
      bsp::host::SetCacheObserver(nullptr, nullptr);
      ASSERT_EQ(w.sink->seen.size(), 1u);
      // The context's lines (its address from the remote request, or from
      // the lines cleaned).
      ASSERT_FALSE(log.ops.empty());
      // The pool holds a single context, so this is the very buffer the frame used, and its
      // address gives the range to look at.
      CBuffer* b = w.f->ContextPool()->Get(0);
      ASSERT_TRUE(b);
      uintptr_t const base = reinterpret_cast<uintptr_t>(b->Data(0)), end = base + C::kSize;
      b->Release(false, false);
      // Rounded up so that a partly used last line counts: 591796 bytes give (591796 + 63) / 64 =
      // 9247 lines.
      size_t const lines = (C::kSize + 63) / 64;
      EXPECT_GE(log.Count(Op::kClean, base, end), lines) << mode;
      if (mode == 0) {
        EXPECT_EQ(log.Count(Op::kInvalidate, base, end), 0u);
      } else {
        EXPECT_EQ(log.Count(Op::kInvalidate, base, base + 64), 1u);
        EXPECT_GE(log.Count(Op::kInvalidate, base + C::kResults, base + C::kBuffers), (C::kBuffers - C::kResults) / 64);
        // Begins one line after the start of the work area, since the line at the border may be
        // shared with the end of the results and be invalidated with them.
        EXPECT_EQ(log.Count(Op::kInvalidate, base + C::kBuffers + 64, end), 0u);  // the work area is not
      }
    }
  });
}

// Without any host the frames are still measured locally and posted; the
// files cannot go anywhere, which each frame's lines say, and the count
// still runs down.
TEST_F(BlurMFilter, DebugFilesWithoutAHostAreReportedNotWritten) {
  h.Run([] {
    // A precondition: with no host set the filter falls back on this client, so one left behind by
    // another test would change the outcome.
    ASSERT_EQ(CRPCClient::instance, nullptr);
    World w;
    w.f->HostSet(nullptr);
    ASSERT_EQ(w.f->PropertyWrite(CBlurM::kPropWrite, 1, -1), 0u);
    w.Frame();
    EXPECT_TRUE(w.host.files.empty());
    EXPECT_NE(gLog.find("BlurM: CH0 #00000007 failed to write inputs (RPC client not available)\n"), std::string::npos)
        << gLog;
    EXPECT_NE(gLog.find("BlurM: CH0 #00000007 failed to write context (RPC client not available)\n"), std::string::npos);
    EXPECT_NE(gLog.find("BlurM: CH0 finished writing #00000007 (done)\n"), std::string::npos);
    EXPECT_EQ(w.f->WriteCount(), 0u);
    EXPECT_EQ(w.sink->seen.size(), 1u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST(BlurMStatusName, EveryHostStatusHasItsName) {
  struct {
    uint32_t status;
    char const* name;
  } const rows[] = {{0, "OK"},
                    {1, "TIMEOUT"},
                    {2, "RUN_ERROR_NO_RESOURCE"},
                    {3, "RUN_ERROR_PARAMETER"},
                    {4, "RUN_ERROR_FILE_ACCESS"},
                    {5, "RUN_ERROR_OTHERS"},
                    {6, "RUN_ERROR_ISP_TEAR_DOWN"},
                    {7, "EXE_STATUS_UNKNOWN"},
                    {0xFFFFFFFFu, "EXE_STATUS_UNKNOWN"}};
  // The value 0xFFFFFFFF has no name of its own here. When the remote-call client completes a
  // request with it, the filter reports TIMEOUT instead, as the callback test below shows.
  for (auto const& r : rows) EXPECT_STREQ(CBlurM::StatusName(r.status), r.name) << r.status;
}

// Without a host port of its own the filter uses the remote-call client:
// bit 18 of the host's enable word makes it fit, the call goes out as
// operation 18 with four buffers, and the debug files land in the client's
// file store under their names.
TEST_F(BlurMFilter, TheRemoteCallClientIsTheDefaultHost) {
  using camera::fakes::Recorder;
  h.Run([] {
    Recorder::Instance().Reset();
    camera::fakes::ClearFiles();
    // Only the address of this byte is used, to make the client pointer non-null. The calls are
    // answered by the fakes.
    static uint8_t client;
    CRPCClient::instance = reinterpret_cast<CRPCClient*>(&client);
    {
      World w(1);
      w.f->HostSet(nullptr);
      // Not enabled: the frame is measured here.
      w.Frame();
      EXPECT_EQ(w.sink->seen.size(), 1u);
      EXPECT_EQ(Recorder::Instance().Count("CRPCClient::UserRequest"), 0u);
      // Enabled: the host's call; this client's host measures nothing, so
      // the context's status stays "prepared" and nothing is posted.
      Recorder::Instance().Default("CRPCClient::EnableMask", 1u << 18);
      ASSERT_EQ(w.f->PropertyWrite(CBlurM::kPropWrite, 1, -1), 0u);
      w.Frame();
      EXPECT_EQ(Recorder::Instance().Count("CRPCClient::UserRequest"), 1u);
      bool found = false;
      for (auto const& c : Recorder::Instance().Calls()) found |= c == "CRPCClient::UserRequest(18, 4)";
      EXPECT_TRUE(found);
      // Still 1 from the first frame: the second was counted as failed, yet its debug files were
      // written.
      EXPECT_EQ(w.sink->seen.size(), 1u);
      EXPECT_EQ(w.f->FramesFailed(), 1u);
      char const* const names[4] = {"CH0-00000008-pos100.1920x1080.0.960x540-960.pyr",
                                    "CH0-00000008-pos100.1920x1080.1.480x270-480.pyr",
                                    "CH0-00000008-pos100.1920x1080.2.240x135-240.pyr", "CH0-00000008-pos100.ctx"};
      size_t const sizes[4] = {518400, 129600, 32400, C::kSize};
      for (int i = 0; i < 4; ++i) {
        std::string const* f = camera::fakes::File(names[i]);
        ASSERT_TRUE(f) << names[i];
        EXPECT_EQ(f->size(), sizes[i]) << names[i];
      }
      EXPECT_TRUE(w.AllHome());
    }
    // The World ended with the inner block, so the filter is gone before its client is. Clearing
    // the pointer also keeps the client out of tests that count on there being none.
    CRPCClient::instance = nullptr;
    Recorder::Instance().Reset();
  });
}

}  // namespace

namespace {

// The callback mode through the remote-call client: the request is queued
// to the client's task (no waiting request is made), the frame stays in
// work until the client's completion brings the host's result word, and
// a request the client refuses ends the frame at once as a failure.
TEST_F(BlurMFilter, TheCallbackModeQueuesItsRequestToTheRemoteCallClient) {
  using camera::fakes::Recorder;
  // The row "host failure" has complete results and a bad status, and "answered without results"
  // has a good status and no results. Together they show that an output needs both.
  struct {
    char const* name;
    bool refused;
    bool measured;  // the host wrote the results before answering
    uint32_t result;
    size_t posted;
    uint64_t failed;
    char const* text;
  } const cases[] = {
      {"answered", false, true, CBlurM::kOK, 1, 0, ""},
      {"answered without results", false, false, CBlurM::kOK, 0, 1, ""},
      {"host failure", false, true, CBlurM::kOthers, 0, 1, "RPC_STATUS=RUN_ERROR_OTHERS"},
      {"no answer in time", false, true, 0xFFFFFFFFu, 0, 1, "RPC_STATUS=TIMEOUT"},
      {"refused by the client", true, false, 0, 0, 1, ""},
  };
  h.Run([&] {
    static uint8_t client;
    CRPCClient::instance = reinterpret_cast<CRPCClient*>(&client);
    for (auto const& c : cases) {
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CRPCClient::EnableMask", 1u << 18);
      // The scripted 1 is what the client returns for this request, and the filter takes it as a
      // refusal.
      if (c.refused) Recorder::Instance().Script("CRPCClient::UserRequestNoWait", {1});
      {
        World w(2);
        w.f->HostSet(nullptr);
        w.Frame();
        EXPECT_EQ(Recorder::Instance().Count("CRPCClient::UserRequestNoWait"), 1u) << c.name;
        EXPECT_EQ(Recorder::Instance().Count("CRPCClient::UserRequest"), 0u) << c.name;
        if (!c.refused) {
          EXPECT_EQ(w.f->State(), CBlurM::kProcessing) << c.name;
          ASSERT_EQ(camera::fakes::PendingUserRequests(), 1u) << c.name;
          // The fake client computes nothing, so the test plays the host and writes the results
          // itself. This must come before the completion, which makes the filter read the context.
          if (c.measured) {
            uint8_t const* planes[3];
            for (unsigned k = 0; k < 3; ++k) planes[k] = static_cast<uint8_t const*>(w.f->PyramidInWork()->Data(k));
            uint32_t const sizes[3] = {960 * 540, 480 * 270, 240 * 135};
            host::camera::BlurReferenceMeasure(w.f->ContextInWork(), planes, sizes);
          }
          // The return value is the number of requests completed; 1 shows that the completion
          // really ran.
          EXPECT_EQ(camera::fakes::CompleteUserRequests(c.result), 1u);
        } else {
          EXPECT_EQ(camera::fakes::PendingUserRequests(), 0u) << c.name;
        }
        EXPECT_EQ(w.f->State(), CBlurM::kReady) << c.name;
        EXPECT_EQ(w.sink->seen.size(), c.posted) << c.name;
        EXPECT_EQ(w.f->FramesFailed(), c.failed) << c.name;
        EXPECT_NE(gLog.find(c.text), std::string::npos) << c.name << ": " << gLog;
        EXPECT_TRUE(w.AllHome()) << c.name;
      }
    }
    CRPCClient::instance = nullptr;
    Recorder::Instance().Reset();
  });
}

// A completion that comes after its filter went away (the stop waited its
// second, the client still held the request) finds no filter: nothing is
// touched, and a new filter's own request is answered as usual.
TEST_F(BlurMFilter, ACompletionAfterItsFilterWentAwayIsDropped) {
  using camera::fakes::Recorder;
  static uint8_t client;
  // Sent with a wait of 0 and still pending when the lambda ends, so the record must outlive it.
  static sCIOObjectCmd stop;
  World* w = nullptr;
  h.Run([&] {
    CRPCClient::instance = reinterpret_cast<CRPCClient*>(&client);
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CRPCClient::EnableMask", 1u << 18);
    w = new World(2);
    w->f->HostSet(nullptr);
    w->Frame();
    ASSERT_EQ(camera::fakes::PendingUserRequests(), 1u);
    CIOObject::CmdBuild(&stop, 0, eCIOObjectCmdStop, 0);
    ASSERT_EQ(w->f->Cmd(&stop, 0), 0u);
  });
  // Just past the second that the stop waits for the host. The filter then reaches standby with
  // the frame counted as failed, while the client still holds the request.
  h.Tick(1001);
  h.Do([&] {
    EXPECT_EQ(w->f->State(), CBlurM::kStandby);
    EXPECT_EQ(w->f->FramesFailed(), 1u);
    delete w;
    w = nullptr;
    // The client's task completes the request only now.
    EXPECT_EQ(camera::fakes::CompleteUserRequests(CBlurM::kOK), 1u);
    // Its request is the only one pending, so nothing of the old one is left in the client, and
    // its answer leads to exactly one output.
    World again(2);
    again.f->HostSet(nullptr);
    again.Frame();
    ASSERT_EQ(camera::fakes::PendingUserRequests(), 1u);
    uint8_t const* planes[3];
    for (unsigned k = 0; k < 3; ++k) planes[k] = static_cast<uint8_t const*>(again.f->PyramidInWork()->Data(k));
    uint32_t const sizes[3] = {960 * 540, 480 * 270, 240 * 135};
    host::camera::BlurReferenceMeasure(again.f->ContextInWork(), planes, sizes);
    EXPECT_EQ(camera::fakes::CompleteUserRequests(CBlurM::kOK), 1u);
    EXPECT_EQ(again.sink->seen.size(), 1u);
    EXPECT_TRUE(again.AllHome());
    CRPCClient::instance = nullptr;
    Recorder::Instance().Reset();
  });
}

}  // namespace
