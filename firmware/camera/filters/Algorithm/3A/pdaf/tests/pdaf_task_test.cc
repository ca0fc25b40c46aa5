// The pixel-engine tasks and their pool on the kernel: local and remote
// runs (waited for or signalled) against a host stand-in that decodes the
// 144-byte request and runs the same engine on the update buffer, the
// completion statuses, abort, kill on a silent host, tear-down, a hostile
// host output, and the update memory's life across deinit and init.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/fakes/rpc.h"
#include "camera/pdaf_task.h"
#include "camera/rpc_client.h"
#include "capture.h"
#include "kernel_harness.h"
#include "pdaf_engine_fixture.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pools.h"

namespace {

using namespace PDAF::PixelEngine;
using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

template <typename T>
T At(uint8_t const* p, size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

// The host's side of procedures 14, 15 and 17: the request read by its
// byte offsets, the engine run on the context it names, then the answer.
class HostEngine : public RemoteClient {
 public:
  struct Decoded {
    uint8_t noWait;
    int64_t semaphore;
    uint32_t procedure, entries;
    uint32_t entry[8][3];
    uint64_t done, context;
    uint32_t cookie;
  };
  uint32_t mask = 0x3C000u | 1u << 18;  // procedures 14 to 17, and one more
  uint32_t status = 0;       // the answer
  bool silent = false;       // a non-blocking request is never answered
  bool hostile = false;      // the output written back is hostile
  bool run = true;           // the engine runs on the buffer
  uint32_t refuse = 0;       // a non-blocking send refused with this status
  std::vector<Decoded> seen;
  std::vector<RemoteRequest*> pending;
  // The device addresses are the low 32 bits of the firmware heap's
  // addresses: the host maps them back into that heap.
  uintptr_t heapHigh = 0;
  void* Map(uint32_t address) const { return reinterpret_cast<void*>(heapHigh | address); }

  uint32_t ProcedureMask() const override { return mask; }
  TICKS Timeout() const override { return 2000; }

  uint32_t SendUserRequest(RemoteRequest* r) override {
    auto const* b = reinterpret_cast<uint8_t const*>(r);
    Decoded d{};
    d.noWait = b[0];
    d.semaphore = At<int64_t>(b, 8);
    d.procedure = At<uint32_t>(b, 16);
    d.entries = At<uint32_t>(b, 20);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 3; ++j) d.entry[i][j] = At<uint32_t>(b, 24 + 12 * i + 4 * j);
    d.done = At<uint64_t>(b, 120);
    d.context = At<uint64_t>(b, 128);
    d.cookie = At<uint32_t>(b, 136);
    seen.push_back(d);
    if (d.noWait && refuse) return refuse;
    if (!d.noWait) {
      Serve(d);
      return status;
    }
    if (!silent) pending.push_back(r);
    return 0;
  }

  void Serve(Decoded const& d) {
    if (d.entries < 2 || d.entries > 5) return;
    uint32_t const (&ctx)[3] = d.entry[d.entries - 1];
    if (ctx[1] != kContextSize || ctx[2] != 0) return;
    auto* context = static_cast<Context*>(Map(ctx[0]));
    uint8_t const* in[4] = {};
    for (uint32_t i = 0; i + 1 < d.entries; ++i) in[i] = static_cast<uint8_t const*>(Map(d.entry[i][0]));
    if (run) {
      if (d.procedure == 14) Process_x1(in[0], context);
      if (d.procedure == 15) Process_x2(in[0], in[1], context);
      if (d.procedure == 17) Process_x4(in[0], in[1], in[2], in[3], context);
    }
    if (hostile) {
      Output& o = context->output;
      o.flare.count = 500;
      o.flare.level = 9;
      o.tiles[0].estimate[0].defocus = std::nanf("");
      o.tiles[0].estimate[0].flags = kValid;
      o.tiles[1].estimate[0].defocus = 1e9f;
      o.tiles[1].estimate[0].flags = kValid;
      o.tiles[2].estimate[1].defocus = -INFINITY;
      o.tiles[2].estimate[1].flags = kValid;
      o.tiles[3].estimate[0].defocus = 1500.0f;  // past 1,024 lens units
      o.tiles[3].estimate[0].flags = kValid;
      o.tiles[4].estimate[0].defocus = -1024.0f;  // at the bound: kept
      o.tiles[4].estimate[0].flags = kValid;
      o.tiles[100].estimate[0].flags = kValid;  // past the run's tiles
      o.tiles[100].estimate[0].defocus = 3.0f;
      // The header lies in the same memory: the host rewrites it.
      auto* u = reinterpret_cast<PDAF::Update*>(reinterpret_cast<uint8_t*>(context) - kContextOffset);
      u->tilesX = 1000, u->tilesY = 1000;
    }
  }

  // Answers the oldest pending request.
  void Complete(uint32_t answer) {
    ASSERT_FALSE(pending.empty());
    RemoteRequest* r = pending.front();
    pending.erase(pending.begin());
    Serve(seen.back().noWait ? Decode(r) : seen.back());
    r->done(r, answer);
  }
  Decoded Decode(RemoteRequest* r) {
    for (Decoded const& d : seen)
      if (d.context == reinterpret_cast<uintptr_t>(r->context) && d.cookie == r->cookie) return d;
    return seen.back();
  }
};

// A body run on the kernel as task 0.
void OnKernel(std::function<void()> body) {
  KernelHarness h;
  bool finished = false;
  h.Run([&] {
    body();
    finished = true;
  });
  EXPECT_TRUE(finished) << "the body did not run to its end";
}

void ClockMs(uint64_t ms) { Recorder::Instance().Default("IspTimeCodeGet", ms * 6000); }

// One pool of three tasks with its signals, a rig's update and planes, and
// an input pool whose buffers carry the rig's FPC plane.
struct World {
  HostEngine host;
  TaskPool pool{3, REMOTE_NON_BLOCKING};
  long signals[3] = {};
  pdaf_testing::EngineRig rig;
  CBufferPoolStatic* inputs = nullptr;
  std::vector<uint8_t> reference;  // the output of a direct run

  explicit World(Protocol p = REMOTE_NON_BLOCKING, bool withHost = true) {
    Recorder::Instance().Reset();
    ClockMs(5000);
    for (long& s : signals) s = CSemaphorePool::instance->ObjectAcquire();
    RemoteClient::instance = withHost ? &host : nullptr;
    pool.init(nullptr, 3, signals);
    pool.setProtocol(p);
    rig.Fill(8, 4);
    EXPECT_TRUE(rig.Setup(2));
    rig.Planes(2);
    uint32_t const sizes[1] = {static_cast<uint32_t>(rig.fpc.size())}, align[1] = {64}, strides[1] = {0};
    inputs = new CBufferPoolStatic("PDAFIn", nullptr, 8, 1, sizes, align, strides);
    // The reference: the same run straight on the rig's buffer.
    rig.buffer->context.engineImpl = NEON64;
    Process_x1(rig.fpc.data(), &rig.buffer->context);
    reference.assign(reinterpret_cast<uint8_t*>(&rig.buffer->context.output),
                     reinterpret_cast<uint8_t*>(&rig.buffer->context.output) + kOutputSize);
    rig.Fill(8, 4);
    EXPECT_TRUE(rig.Setup(2));
  }
  ~World() {
    pool.deinit();
    delete inputs;
    for (long s : signals) CSemaphorePool::instance->ObjectReturn(s);
    RemoteClient::instance = nullptr;
  }

  CBuffer* Input() {
    CBuffer* b = inputs->Get(0);
    if (b) std::memcpy(b->Data(0), rig.fpc.data(), rig.fpc.size());
    return b;
  }
  // A task with the rig's update built in its buffer.
  Task* Take(uint32_t ch, uint64_t frame) {
    Task* t = pool.getTask(ch, frame);
    if (t) host.heapHigh = reinterpret_cast<uintptr_t>(t->getUpdate(true)) & ~uintptr_t{0xFFFFFFFF};
    if (t) std::memcpy(t->getUpdate(true), rig.buffer, sizeof(UpdateBuffer));
    return t;
  }
  // Starts kind 2 (one input); the caller's reference is released.
  bool Start(Task* t, uint32_t kind = 2) {
    CBuffer* in[4] = {Input(), Input(), Input(), Input()};
    bool const r = t->process(kind, in);
    for (CBuffer* b : in)
      if (b) b->Release(false, false);
    return r;
  }
  Output const& Out(Task* t) { return static_cast<UpdateBuffer*>(t->getUpdate(true))->context.output; }
  bool SameAsReference(Task* t) { return std::memcmp(&Out(t), reference.data(), kOutputSize) == 0; }
  long SignalOf(Task* t) { return t->signal(); }
  unsigned long FreeInputs() const { return static_cast<unsigned long>(inputs->BufferInPoolGet()); }
};

TEST(CameraPdafTask, ProtocolsRunTheSameEngine) {
  OnKernel([] {
    struct {
      Protocol protocol;
      bool host;
      bool doneAtOnce;
      size_t requests;
    } const cases[] = {
        {LOCAL, true, true, 0},
        {REMOTE_BLOCKING, true, true, 1},
        {REMOTE_NON_BLOCKING, true, false, 1},
        {REMOTE_NON_BLOCKING, false, true, 0},  // no client: local whatever the protocol
    };
    for (auto const& c : cases) {
      World w(c.protocol, c.host);
      Task* t = w.Take(0, 7);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(w.Start(t), c.doneAtOnce) << c.protocol;
      EXPECT_EQ(w.host.seen.size(), c.requests);
      if (!c.doneAtOnce) {
        EXPECT_EQ(t->state(), Task::RUNNING);
        EXPECT_EQ(w.FreeInputs(), 7u) << "the input stays retained while the host works";
        w.host.Complete(0);
        bool done = false, released = true;
        EXPECT_FALSE(t->handleSignal(w.signals[2], &done, &released));
        ASSERT_TRUE(t->handleSignal(w.SignalOf(t), &done, &released));
        EXPECT_TRUE(done);
        EXPECT_FALSE(released);
      }
      EXPECT_EQ(t->state(), Task::DONE);
      EXPECT_EQ(w.FreeInputs(), 8u);
      EXPECT_TRUE(w.SameAsReference(t)) << c.protocol;
      t->setState(Task::FINALIZED);
      t->reset();
      EXPECT_EQ(t->state(), Task::FREE);
      EXPECT_EQ(t->channel(), -1);
    }
  });
}

TEST(CameraPdafTask, RequestRecordByKind) {
  OnKernel([] {
    struct {
      Protocol protocol;
      uint32_t kind, procedure, entries;
    } const cases[] = {
        {REMOTE_BLOCKING, 2, 14, 2}, {REMOTE_BLOCKING, 4, 14, 2}, {REMOTE_BLOCKING, 0, 15, 3},
        {REMOTE_BLOCKING, 3, 15, 3}, {REMOTE_NON_BLOCKING, 1, 17, 5}, {REMOTE_NON_BLOCKING, 2, 14, 2},
    };
    for (auto const& c : cases) {
      World w(c.protocol);
      w.host.run = false;
      Task* t = w.Take(1, 0x123456789ull);
      ASSERT_NE(t, nullptr);
      w.Start(t, c.kind);
      ASSERT_EQ(w.host.seen.size(), 1u);
      HostEngine::Decoded const& d = w.host.seen[0];
      bool const nb = c.protocol == REMOTE_NON_BLOCKING;
      EXPECT_EQ(d.noWait, nb ? 1 : 0);
      EXPECT_EQ(d.semaphore != 0, !nb);
      EXPECT_EQ(d.procedure, c.procedure);
      EXPECT_EQ(d.entries, c.entries);
      for (uint32_t i = 0; i + 1 < c.entries; ++i) {
        EXPECT_NE(d.entry[i][0], 0u);
        EXPECT_EQ(d.entry[i][1], w.rig.fpc.size());
        EXPECT_EQ(d.entry[i][2], 1u);
      }
      uint32_t const* ctx = d.entry[c.entries - 1];
      EXPECT_EQ(ctx[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t->getUpdate(false)) + 512));
      EXPECT_EQ(ctx[1], 520076u);
      EXPECT_EQ(ctx[2], 0u);
      EXPECT_EQ(d.done != 0, nb);
      EXPECT_EQ(d.context, nb ? reinterpret_cast<uintptr_t>(t) : 0u);
      EXPECT_EQ(d.cookie, nb ? 0x23456789u : 0u);
      if (nb) {
        w.host.Complete(0);
        bool done = false, released = false;
        EXPECT_TRUE(t->handleSignal(w.SignalOf(t), &done, &released));
      }
    }
  });
}

TEST(CameraPdafTask, CompletionStatuses) {
  OnKernel([] {
    struct {
      uint32_t status;
      char const* name;
      bool failed, tornDown;
    } const cases[] = {
        {0, "OK", false, false},
        {1, "ERROR_TIMEOUT", true, false},
        {2, "ERROR_NO_RESOURCE", true, false},
        {3, "ERROR_PARAMETER", true, false},
        {4, "ERROR_FILE_ACCESS", true, false},
        {5, "ERROR_OTHERS", true, false},
        {6, "ERROR_ISP_TEAR_DOWN", true, true},
        {7, "UNKNOWN", true, false},
        {9, "UNKNOWN", true, false},
    };
    for (Protocol p : {REMOTE_NON_BLOCKING, REMOTE_BLOCKING})
      for (auto const& c : cases) {
        World w(p);
        w.host.status = c.status;
        Task* t = w.Take(0, 3);
        ASSERT_NE(t, nullptr);
        bool const done = w.Start(t);
        bool got = false, released = false;
        if (p == REMOTE_NON_BLOCKING) {
          EXPECT_FALSE(done);
          w.host.Complete(c.status);
          ASSERT_TRUE(t->handleSignal(w.SignalOf(t), &got, &released));
          EXPECT_EQ(got, !c.failed) << c.name;
          EXPECT_EQ(released, c.failed) << c.name;
        } else {
          // The blocking reply is examined too: a failure discards the result.
          EXPECT_EQ(done, !c.failed) << c.name;
        }
        EXPECT_STREQ(t->statusName(), c.name);
        EXPECT_EQ(t->failed(), c.failed);
        EXPECT_EQ(t->tornDown(), c.tornDown);
        EXPECT_EQ(t->state(), c.failed ? Task::FREE : Task::DONE) << c.name;
        EXPECT_EQ(w.FreeInputs(), 8u);
        if (!c.failed) t->reset();
        EXPECT_EQ(w.pool.enabled(), !c.tornDown) << c.name;
        Task* next = w.pool.getTask(0, 4);
        EXPECT_EQ(next != nullptr, !c.tornDown) << "a tear-down disables the pool for good";
        if (next) next->reset();
      }
  });
}

TEST(CameraPdafTask, RefusedNonBlockingSendCompletesAsAFailure) {
  OnKernel([] {
    World w;
    w.host.refuse = 2;
    Task* t = w.Take(0, 1);
    EXPECT_FALSE(w.Start(t));
    bool done = true, released = false;
    ASSERT_TRUE(t->handleSignal(w.SignalOf(t), &done, &released));
    EXPECT_FALSE(done);
    EXPECT_TRUE(released);
    EXPECT_STREQ(t->statusName(), "ERROR_NO_RESOURCE");
  });
}

TEST(CameraPdafTask, AbortWhileRunning) {
  OnKernel([] {
    World w;
    Task* t = w.Take(2, 9);
    EXPECT_FALSE(w.Start(t));
    bool released = true;
    t->abort(&released);
    EXPECT_FALSE(released);
    EXPECT_EQ(t->state(), Task::RUNNING);
    w.host.Complete(0);
    bool done = true;
    ASSERT_TRUE(t->handleSignal(w.SignalOf(t), &done, &released));
    EXPECT_FALSE(done);
    EXPECT_TRUE(released);
    EXPECT_EQ(t->state(), Task::FREE);
    EXPECT_EQ(w.FreeInputs(), 8u);
    // Abort by state.
    struct {
      Task::State state;
      bool released;
    } const cases[] = {{Task::FREE, true}, {Task::DONE, true}, {Task::FINALIZED, true}};
    for (auto const& c : cases) {
      Task* u = w.Take(0, 1);
      ASSERT_NE(u, nullptr);
      u->setState(c.state);
      bool r = false;
      u->abort(&r);
      EXPECT_EQ(r, c.released);
      EXPECT_EQ(u->state(), Task::FREE);
      if (c.state == Task::FREE) u->reset();
    }
    Task* a = w.pool.getTask(0, 1);
    Task* b = w.pool.getTask(0, 2);
    Task* c = w.pool.getTask(0, 3);
    EXPECT_TRUE(a && b && c) << "every update buffer went back";
  });
}

TEST(CameraPdafTask, KillOnASilentHostEndsAfterTheBoundedWait) {
  KernelHarness h;
  World* w = nullptr;
  Task* t = nullptr;
  bool killed = false;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    w = new World;
    w->host.silent = true;
    t = w->Take(0, 5);
    EXPECT_FALSE(w->Start(t));
    t->kill();
    killed = true;
  });
  EXPECT_FALSE(killed) << "kill waits for the host";
  h.Tick(1990);
  EXPECT_FALSE(killed);
  h.Tick(20);
  ASSERT_TRUE(killed) << "the wait is bounded by the client's time-out";
  bool finished = false;
  h.Do([&] {
    EXPECT_NE(yomble::testing::Captured().find("PDAF:CH0 KILL timeout\n"), std::string::npos);
    EXPECT_TRUE(t->abandoned());
    EXPECT_EQ(w->FreeInputs(), 7u) << "the input stays retained";
    // Its update buffer is held back: two tasks left.
    Task* a = w->pool.getTask(0, 6);
    Task* b = w->pool.getTask(0, 7);
    EXPECT_TRUE(a && b);
    EXPECT_EQ(w->pool.getTask(0, 8), nullptr);
    bool done, released;
    EXPECT_FALSE(t->handleSignal(w->SignalOf(t), &done, &released)) << "the channel dropped it";
    // The late completion gives everything back.
    Task::remoteDone(const_cast<RemoteRequest*>(&t->request()), 0);
    EXPECT_TRUE(w->pool.handleSignal(w->SignalOf(t)));
    EXPECT_EQ(t->state(), Task::FREE);
    EXPECT_EQ(w->FreeInputs(), 8u);
    Task* c = w->pool.getTask(0, 8);
    EXPECT_EQ(c, t);
    for (Task* x : {a, b, c})
      if (x) x->reset();
    delete w;
    finished = true;
  });
  EXPECT_TRUE(finished);
}

// The client gives a run up unanswered (kNoAnswer): the host may still
// write the run's buffers, so the task keeps them until the client reports
// that the host has let go (kLetGo). The give-up ends a channel's kill
// (abandoned as on the kill's own time-out) or reaches the channel's
// signal (the channel drops the task). When both reports are in before
// anyone looks, the run is simply failed.
TEST(CameraPdafTask, ARunGivenUpUnansweredKeepsItsBuffersUntilTheHostLetsGo) {
  struct Case {
    char const* what;
    bool kill;        // the channel's stop kills the run
    bool letGoFirst;  // kLetGo comes before the task looks at its signal
  } const cases[] = {
      {"kill, the host lets go later", true, false},
      {"signal, the host lets go later", false, false},
      {"kill, both reports before the look", true, true},
      {"signal, both reports before the look", false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    OnKernel([&] {
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      World w;
      Task* t = w.Take(0, 5);
      ASSERT_NE(t, nullptr);
      EXPECT_FALSE(w.Start(t));
      auto* r = const_cast<RemoteRequest*>(&t->request());
      Task::remoteDone(r, kNoAnswer);
      if (c.letGoFirst) Task::remoteDone(r, kLetGo);
      bool done = true, released = false;
      if (c.kill) {
        t->kill();
      } else {
        EXPECT_TRUE(t->handleSignal(w.SignalOf(t), &done, &released));
        EXPECT_FALSE(done);
        EXPECT_TRUE(released) << "the channel drops the task either way";
      }
      std::string const log = yomble::testing::Captured();
      EXPECT_STREQ(t->statusName(), "ERROR_TIMEOUT");
      if (c.letGoFirst) {
        EXPECT_EQ(log.find("KILL timeout"), std::string::npos);
        EXPECT_FALSE(t->abandoned());
        EXPECT_EQ(t->state(), Task::FREE);
        EXPECT_EQ(w.FreeInputs(), 8u) << "nothing left with the host";
      } else {
        EXPECT_EQ(log.find("PDAF:CH0 KILL timeout\n") != std::string::npos, c.kill);
        EXPECT_TRUE(t->abandoned());
        EXPECT_TRUE(t->heldByHost());
        EXPECT_EQ(w.FreeInputs(), 7u) << "the input stays retained";
        EXPECT_FALSE(t->handleSignal(w.SignalOf(t), &done, &released)) << "the channel dropped it";
        Task* a = w.pool.getTask(0, 6);
        Task* b = w.pool.getTask(0, 7);
        EXPECT_TRUE(a && b);
        EXPECT_EQ(w.pool.getTask(0, 8), nullptr) << "its update buffer is held back";
        for (Task* x : {a, b})
          if (x) x->reset();
        Task::remoteDone(r, kLetGo);
        EXPECT_TRUE(w.pool.handleSignal(w.SignalOf(t)));
        EXPECT_EQ(t->state(), Task::FREE);
        EXPECT_EQ(w.FreeInputs(), 8u);
      }
      // A let-go for a run the client never gave up changes nothing.
      Task* n = w.Take(0, 9);
      ASSERT_NE(n, nullptr);
      EXPECT_FALSE(w.Start(n));
      Task::remoteDone(const_cast<RemoteRequest*>(&n->request()), kLetGo);
      EXPECT_FALSE(n->heldByHost());
      EXPECT_EQ(n->state(), Task::RUNNING);
      w.host.Complete(0);
      EXPECT_TRUE(n->handleSignal(w.SignalOf(n), &done, &released));
      EXPECT_TRUE(done);
      n->setState(Task::FINALIZED);
      n->reset();
    });
  }
}

TEST(CameraPdafTask, KillOfAnAnsweredRunFreesAtOnce) {
  OnKernel([] {
    World w;
    Task* t = w.Take(0, 5);
    EXPECT_FALSE(w.Start(t));
    w.host.Complete(0);
    t->kill();
    EXPECT_EQ(t->state(), Task::FREE);
    EXPECT_FALSE(t->abandoned());
    EXPECT_EQ(w.FreeInputs(), 8u);
  });
}

TEST(CameraPdafTask, ThreeRunningTasksMakeAFourthRequestNull) {
  OnKernel([] {
    World w;
    Task* t[3];
    for (int i = 0; i < 3; ++i) {
      t[i] = w.Take(0, i);
      ASSERT_EQ(t[i], &w.pool.task(i)) << "the lowest FREE task first";
      EXPECT_FALSE(w.Start(t[i]));
    }
    EXPECT_EQ(w.pool.getTask(0, 3), nullptr);
    bool done, released;
    w.host.Complete(0);
    ASSERT_TRUE(t[0]->handleSignal(w.SignalOf(t[0]), &done, &released));
    EXPECT_EQ(w.pool.getTask(0, 3), nullptr) << "DONE still holds its buffer";
    t[0]->reset();
    EXPECT_EQ(w.pool.getTask(0, 3), t[0]);
    for (int i = 1; i < 3; ++i) {
      w.host.Complete(0);
      ASSERT_TRUE(t[i]->handleSignal(w.SignalOf(t[i]), &done, &released));
      EXPECT_TRUE(done);
    }
    // A signal that belongs to no held task.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(t[i]->handleSignal(12345, &done, &released));
  });
}

TEST(CameraPdafTask, ClientLookedUpAtMostOncePerSecond) {
  OnKernel([] {
    World w(REMOTE_NON_BLOCKING, false);
    ClockMs(10000);
    EXPECT_EQ(w.pool.getRPC(true), nullptr);
    RemoteClient::instance = &w.host;
    ClockMs(10500);
    EXPECT_EQ(w.pool.getRPC(false), nullptr) << "within a second of the last look-up";
    ClockMs(11000);
    EXPECT_EQ(w.pool.getRPC(false), nullptr);
    ClockMs(11001);
    EXPECT_EQ(w.pool.getRPC(false), &w.host);
    // A client without all four procedures is not used.
    for (uint32_t lacking : {14u, 15u, 16u, 17u}) {
      w.host.mask = 0x3C000u & ~(1u << lacking);
      ClockMs(13000 + 2000 * lacking);
      EXPECT_EQ(w.pool.getRPC(true), nullptr) << lacking;
    }
    w.host.mask = 0x3C000u;
    ClockMs(47500);
    EXPECT_EQ(w.pool.getRPC(false), nullptr);
    EXPECT_EQ(w.pool.getRPC(true), &w.host) << "a refresh looks up at once";
  });
}

TEST(CameraPdafTask, HostileHostOutputIsValidated) {
  OnKernel([] {
    for (Protocol p : {REMOTE_BLOCKING, REMOTE_NON_BLOCKING}) {
      World w(p);
      w.host.hostile = true;
      Task* t = w.Take(0, 11);
      bool done = w.Start(t);
      if (p == REMOTE_NON_BLOCKING) {
        w.host.Complete(0);
        bool released = true;
        ASSERT_TRUE(t->handleSignal(w.SignalOf(t), &done, &released));
      }
      ASSERT_TRUE(done);
      Output const& o = w.Out(t);
      EXPECT_LE(o.flare.count, 128);
      EXPECT_LE(o.flare.level, 4);
      EXPECT_EQ(o.tiles[0].estimate[0].flags & kValid, 0);
      EXPECT_EQ(o.tiles[1].estimate[0].flags & kValid, 0);
      EXPECT_EQ(o.tiles[2].estimate[1].flags & kValid, 0);
      EXPECT_EQ(o.tiles[3].estimate[0].flags & kValid, 0) << "more than 1,024 lens units";
      EXPECT_NE(o.tiles[4].estimate[0].flags & kValid, 0) << "1,024 lens units exactly";
      EXPECT_EQ(o.tiles[4].estimate[0].defocus, -1024.0f);
      EXPECT_EQ(o.tiles[100].estimate[0].flags & kValid, 0) << "tiles past the run's own count";
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(o.tiles[i].estimate[0].defocus));
      EXPECT_GT(t->sanitised(), 0u);
      // The grid comes from the task's own copy, not the rewritten header.
      EXPECT_EQ(t->OwnUpdate().tilesX, 8);
      EXPECT_EQ(t->OwnUpdate().tilesY, 4);
      t->setState(Task::FINALIZED);  // the summary reads the own copy
      t->reset();
    }
  });
}

TEST(CameraPdafTask, MalformedCallsAreRefused) {
  OnKernel([] {
    World w;
    Task* t = w.Take(0, 1);
    CBuffer* none[4] = {};
    CBuffer* one[4] = {w.Input(), nullptr, nullptr, nullptr};
    struct {
      char const* what;
      uint32_t kind;
      CBuffer* const* inputs;
    } const cases[] = {
        {"kind 5", 5, one}, {"kind 0xFFFFFFFF", 0xFFFFFFFFu, one}, {"null inputs", 2, nullptr},
        {"missing input", 2, none}, {"two inputs wanted, one given", 0, one},
    };
    for (auto const& c : cases) {
      EXPECT_FALSE(t->process(c.kind, c.inputs)) << c.what;
      EXPECT_EQ(t->state(), Task::FREE) << c.what;
      EXPECT_TRUE(w.host.seen.empty()) << c.what;
    }
    EXPECT_EQ(w.FreeInputs(), 7u) << "nothing retained by a refused run";
    // A task that holds no update buffer starts nothing.
    t->reset();
    EXPECT_FALSE(t->process(2, one));
    one[0]->Release(false, false);
    EXPECT_EQ(w.FreeInputs(), 8u);
    // Unknown signals, a zero signal, a state out of range.
    bool done, released;
    EXPECT_FALSE(t->handleSignal(0, &done, &released));
    EXPECT_FALSE(w.pool.handleSignal(0));
    EXPECT_FALSE(w.pool.handleSignal(777));
    t->setState(static_cast<Task::State>(7));
    EXPECT_EQ(t->state(), Task::FREE);
    EXPECT_EQ(KindInputs(5), 0u);
    EXPECT_STREQ(StatusName(0xFFFFFFFFu), "UNKNOWN");
  });
}

TEST(CameraPdafTask, DeinitInitRestoresSettingsAndQuarantinesOutstandingMemory) {
  OnKernel([] {
    World w;
    w.pool.setProtocol(REMOTE_BLOCKING);
    w.pool.setEngineImpl(SCALAR);
    long const sema0 = w.pool.task(0).request().semaphore;
    (void)sema0;
    w.pool.deinit();
    EXPECT_EQ(w.pool.protocol(), LOCAL);
    EXPECT_EQ(w.pool.engineImpl(), SCALAR);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(w.pool.task(i).state(), Task::UNSET);
    w.pool.init(nullptr, 3, w.signals);
    EXPECT_EQ(w.pool.protocol(), REMOTE_BLOCKING) << "the filter's last setting";
    EXPECT_EQ(w.pool.engineImpl(), SCALAR);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(w.pool.task(i).state(), Task::FREE);
    // A run outstanding at deinit: its memory is quarantined, not freed.
    w.pool.setProtocol(REMOTE_NON_BLOCKING);
    Task* t = w.Take(0, 1);
    EXPECT_FALSE(w.Start(t));
    w.pool.deinit();
    EXPECT_EQ(w.pool.quarantined(), 1u);
    w.pool.init(nullptr, 3, w.signals);
    EXPECT_EQ(t->state(), Task::RUNNING) << "still the host's";
    Task* a = w.pool.getTask(0, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, t);
    a->reset();
    w.host.Complete(0);  // the host writes the quarantined buffer, then answers
    EXPECT_TRUE(w.pool.handleSignal(t->signal()));
    EXPECT_EQ(w.pool.quarantined(), 0u);
    EXPECT_EQ(t->state(), Task::FREE);
    EXPECT_EQ(w.FreeInputs(), 8u);
    Task* b[3] = {w.pool.getTask(0, 3), w.pool.getTask(0, 4), w.pool.getTask(0, 5)};
    EXPECT_TRUE(b[0] && b[1] && b[2]);
  });
}

TEST(CameraPdafTask, LogLinesAndTheSummary) {
  OnKernel([] {
    yomble::testing::CaptureLogger();
    World w(LOCAL);
    w.pool.setLogging(kLogBit);
    yomble::testing::Clear();
    Task* t = w.Take(1, 42);
    EXPECT_TRUE(w.Start(t));
    t->setState(Task::FINALIZED);
    t->reset();
    std::string const& s = yomble::testing::Captured();
    EXPECT_NE(s.find("PDAF:CH1 LOCAL_B    #00000042 <<< AFE >>>, NEON64\n"), std::string::npos) << s;
    EXPECT_NE(s.find("PDAF:CH1 BUFRELEASE #00000042 (id: 0, "), std::string::npos) << s;
    EXPECT_NE(s.find("PDAF:CH1 UPDATE     #00000042 [RECT 1280 x 0640 @ (0000, 0000)] [TILES 08 x 04, 0160 x 0160 px]\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("PDAF:               [RUNNING      ]    0.0 ms (   +0.0 ms)\n"), std::string::npos) << s;
    EXPECT_NE(s.find("PDAF:CH1 RESET      #00000042\n"), std::string::npos) << s;
    // DONE earlier than RUNNING: "<pending>".
    yomble::testing::Clear();
    Task* u = w.Take(1, 43);
    ClockMs(1000);
    u->setState(Task::DONE);
    ClockMs(2000);
    u->setState(Task::RUNNING);
    ClockMs(3000);
    u->setState(Task::FINALIZED);
    EXPECT_NE(yomble::testing::Captured().find("PDAF:               [DONE         ] <pending>\n"), std::string::npos)
        << yomble::testing::Captured();
    u->reset();
  });
}

// A task handed out and abandoned before its run gives its update buffer
// back with the abort: the pool lends every task again.
TEST(CameraPdafTask, AbortBeforeTheRunGivesTheUpdateBack) {
  OnKernel([] {
    yomble::testing::CaptureLogger();
    World w;
    w.pool.setLogging(2);
    Task* t = w.Take(1, 8);
    ASSERT_NE(t, nullptr);
    yomble::testing::Clear();
    bool released = false;
    t->abort(&released);
    EXPECT_TRUE(released);
    EXPECT_EQ(yomble::testing::Captured(), "PDAF:CH1 ABORT      #00000008\n");
    EXPECT_EQ(t->state(), Task::FREE);
    EXPECT_EQ(t->channel(), -1);
    EXPECT_EQ(t->frame(), -1);
    EXPECT_EQ(t->getUpdate(true), nullptr);
    Task* a = w.pool.getTask(0, 1);
    Task* b = w.pool.getTask(0, 2);
    Task* c = w.pool.getTask(0, 3);
    EXPECT_EQ(a, t) << "the lowest FREE task, with an update again";
    EXPECT_TRUE(a && b && c && a->getUpdate(true)) << "all three update buffers lent";
    // At most six tasks, whatever the count asked for.
    TaskPool big(9, LOCAL);
    EXPECT_EQ(big.taskCount(), 6u);
    TaskPool five(5, LOCAL);
    EXPECT_EQ(five.taskCount(), 5u);
  });
}

// The lines of remote runs (waited for and signalled), of a local run's
// end, of a signal, an abort and a kill, and the summary's times.
TEST(CameraPdafTask, LogLinesOfRunsSignalsAbortKillAndSummaryTimes) {
  OnKernel([] {
    yomble::testing::CaptureLogger();
    auto has = [](char const* line) {
      return yomble::testing::Captured().find(line) != std::string::npos;
    };
    {
      World w(REMOTE_BLOCKING);
      w.pool.setLogging(2);
      w.pool.setEngineImpl(SCALAR);
      yomble::testing::Clear();
      Task* t = w.Take(2, 77);
      EXPECT_TRUE(w.Start(t, 0));
      EXPECT_TRUE(has("PDAF:CH2 REMOTE_B   #00000077 <<< FPC+AFE >>>, SCALAR\n")) << yomble::testing::Captured();
      EXPECT_TRUE(has("PDAF:CH2 REMOTE_E   #00000077 (0.00 ms, BLOCKING)\n")) << yomble::testing::Captured();
      EXPECT_TRUE(has("PDAF:CH2 BUFRELEASE #00000077 (id: 1, ")) << yomble::testing::Captured();
      // DONE 12.5 ms and FINALIZED 20 ms after RUNNING (the clock's 6 MHz).
      Recorder::Instance().Default("IspTimeCodeGet", 5000 * 6000);
      t->setState(Task::RUNNING);
      Recorder::Instance().Default("IspTimeCodeGet", 5000 * 6000 + 75000);
      t->setState(Task::DONE);
      Recorder::Instance().Default("IspTimeCodeGet", 5020 * 6000);
      t->setState(Task::FINALIZED);
      EXPECT_TRUE(has("PDAF:               [DONE         ]   12.5 ms (  +12.5 ms)\n")) << yomble::testing::Captured();
      EXPECT_TRUE(has("PDAF:               [FINALIZED    ]   20.0 ms (   +7.5 ms)\n")) << yomble::testing::Captured();
      t->reset();
    }
    {
      World w(REMOTE_NON_BLOCKING);
      w.pool.setLogging(2);
      yomble::testing::Clear();
      Task* t = w.Take(3, 5);
      EXPECT_FALSE(w.Start(t, 4));
      EXPECT_TRUE(has("PDAF:CH3 REMOTE_B   #00000005 <<< SHIFTMAP >>>, NEON64\n")) << yomble::testing::Captured();
      EXPECT_TRUE(has("PDAF:CH3 REMOTE_E   #00000005 (0.00 ms, NON_BLOCKING)\n")) << yomble::testing::Captured();
      w.host.Complete(2);
      bool done = true, released = false;
      ASSERT_TRUE(t->handleSignal(w.SignalOf(t), &done, &released));
      EXPECT_TRUE(has("PDAF:CH3 SIGRECV    #00000005 (DONE, status=ERROR_NO_RESOURCE)\n")) << yomble::testing::Captured();
      EXPECT_TRUE(has("PDAF:CH3 ABORT      #00000005\n")) << yomble::testing::Captured();
      // A kill of a run whose completion is on its way.
      yomble::testing::Clear();
      w.pool.getRPC(true);
      Task* k = w.Take(1, 6);
      EXPECT_FALSE(w.Start(k, 3));
      EXPECT_TRUE(has("<<< AFE-DUAL >>>")) << yomble::testing::Captured();
      w.host.Complete(0);
      k->kill();
      EXPECT_TRUE(has("PDAF:CH1 KILL       #00000006\n")) << yomble::testing::Captured();
      EXPECT_TRUE(has("PDAF:CH1 WAIT       #00000006 (DONE)\n")) << yomble::testing::Captured();
      EXPECT_TRUE(has("PDAF:CH1 SIGRECV    #00000006 (DONE)\n")) << yomble::testing::Captured();
      EXPECT_TRUE(has("PDAF:CH1 ABORT      #00000006\n")) << yomble::testing::Captured();
      EXPECT_EQ(k->state(), Task::FREE);
      yomble::testing::Clear();
      Task* d = w.Take(0, 9);
      EXPECT_FALSE(w.Start(d, 1));
      EXPECT_TRUE(has("PDAF:CH0 REMOTE_B   #00000009 <<< FPC+AFE-DUAL >>>, NEON64\n")) << yomble::testing::Captured();
      w.host.Complete(0);
      ASSERT_TRUE(d->handleSignal(w.SignalOf(d), &done, &released));
      EXPECT_TRUE(has("PDAF:CH0 SIGRECV    #00000009 (DONE, status=OK)\n")) << yomble::testing::Captured();
      d->reset();
    }
    {
      World w(LOCAL);
      w.pool.setLogging(2);
      yomble::testing::Clear();
      Task* t = w.Take(0, 12);
      EXPECT_TRUE(w.Start(t));
      EXPECT_TRUE(has("PDAF:CH0 LOCAL_E    #00000012 (0.00 ms)\n")) << yomble::testing::Captured();
      // Logging needs bit 1.
      w.pool.setLogging(1);
      yomble::testing::Clear();
      t->reset();
      EXPECT_EQ(yomble::testing::Captured(), "");
    }
  });
}

}  // namespace

namespace {

// The back channel as the client (the pool's when no other is given): the
// host's enable mask, one user request of the run's procedure and entry
// count, the answer as the status.
TEST(CameraPdafTask, BackChannelClient) {
  OnKernel([] {
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    World w(REMOTE_BLOCKING, false);
    // No other client given: the pool takes the back channel.
    RemoteClient::instance = nullptr;
    Recorder::Instance().Default("CRPCClient::EnableMask", kProcedureMask);
    ASSERT_EQ(w.pool.getRPC(true), BackChannelClient());
    struct {
      Protocol protocol;
      uint64_t answer;
      char const* status;
      bool done;
    } const cases[] = {
        {REMOTE_BLOCKING, 0, "OK", true},
        {REMOTE_BLOCKING, 0xFFFFFFFF, "ERROR_TIMEOUT", false},
        {REMOTE_BLOCKING, 6, "ERROR_ISP_TEAR_DOWN", false},
    };
    for (auto const& c : cases) {
      w.pool.setProtocol(c.protocol);
      Recorder::Instance().Script("CRPCClient::UserRequest", {c.answer});
      size_t const before = Recorder::Instance().Count("CRPCClient::UserRequest");
      Task* t = w.Take(0, 1);
      ASSERT_NE(t, nullptr) << c.status;
      EXPECT_EQ(w.Start(t, 0), c.done) << c.status;
      EXPECT_EQ(Recorder::Instance().Count("CRPCClient::UserRequest"), before + 1);
      EXPECT_STREQ(t->statusName(), c.status);
      if (c.done) t->reset();
    }
    std::vector<std::string> const calls = Recorder::Instance().Calls();
    bool seen = false;
    for (std::string const& s : calls) seen |= s.find("CRPCClient::UserRequest(15, 3)") != std::string::npos;
    EXPECT_TRUE(seen) << "procedure 15 with three entries";
    EXPECT_FALSE(w.pool.enabled()) << "the tear-down disabled the pool";
    // Non-blocking: the request goes to the back channel's task without a
    // wait (no blocking request is made); the run stays RUNNING until the
    // client's task hands over the host's answer, whose status the task's
    // signal then brings. A request the channel refuses completes at once
    // as out of resources; no answer in time is a time-out.
    World nb(REMOTE_NON_BLOCKING, false);
    RemoteClient::instance = BackChannelClient();
    Recorder::Instance().Default("CRPCClient::EnableMask", kProcedureMask);
    struct {
      char const* what;
      uint64_t refused;  // the channel's answer to the queueing
      uint32_t answer;   // the host's, through the client's task
      char const* status;
      bool done;
    } const noWait[] = {
        {"answered", 0, 0, "OK", true},
        {"answered with a failure", 0, 5, "ERROR_OTHERS", false},
        {"no answer in time", 0, 0xFFFFFFFFu, "ERROR_TIMEOUT", false},
        {"refused by the channel", 1, 0, "ERROR_NO_RESOURCE", false},
    };
    uint64_t now = 20000;
    for (auto const& c : noWait) {
      SCOPED_TRACE(c.what);
      // A failure dropped the client; it is looked up again a second on.
      ClockMs(now += 2000);
      ASSERT_EQ(nb.pool.getRPC(true), BackChannelClient());
      Recorder::Instance().Script("CRPCClient::UserRequestNoWait", {c.refused});
      size_t const blocking = Recorder::Instance().Count("CRPCClient::UserRequest");
      Task* t = nb.Take(0, 2);
      ASSERT_NE(t, nullptr);
      EXPECT_FALSE(nb.Start(t));
      EXPECT_EQ(Recorder::Instance().Count("CRPCClient::UserRequest"), blocking) << "no blocking request";
      EXPECT_EQ(camera::fakes::PendingUserRequests(), c.refused ? 0u : 1u);
      if (!c.refused) {
        EXPECT_EQ(t->state(), Task::RUNNING) << "nothing answered yet";
        EXPECT_EQ(camera::fakes::CompleteUserRequests(c.answer), 1u);
      }
      bool done = false, released = true;
      unsigned long const free = nb.FreeInputs();
      ASSERT_TRUE(t->handleSignal(nb.SignalOf(t), &done, &released));
      EXPECT_EQ(done, c.done);
      EXPECT_STREQ(t->statusName(), c.status);
      if (done) t->reset();
      if (c.answer == 0xFFFFFFFFu && !c.refused) {
        // Given up unanswered: the host may still write the buffers, so
        // the task keeps them (dropped by the caller) until the host lets
        // go of the request.
        EXPECT_TRUE(released) << "the caller drops the task";
        EXPECT_TRUE(t->abandoned());
        EXPECT_TRUE(t->heldByHost());
        EXPECT_EQ(nb.FreeInputs(), free) << "the input stays retained";
        Task* const other = nb.pool.getTask(0, 3);
        EXPECT_NE(other, t) << "the task is not lent again";
        if (other) other->reset();
        EXPECT_EQ(camera::fakes::LetGoUserRequests(), 1u);
        EXPECT_FALSE(t->handleSignal(nb.SignalOf(t), &done, &released)) << "the pool's, not the channel's";
        EXPECT_TRUE(nb.pool.handleSignal(nb.SignalOf(t)));
        EXPECT_FALSE(t->abandoned());
        EXPECT_EQ(t->state(), Task::FREE);
        EXPECT_EQ(nb.FreeInputs(), free + 1) << "the input let go";
      }
    }
    bool queued = false;
    for (std::string const& s : Recorder::Instance().Calls())
      queued |= s.find("CRPCClient::UserRequestNoWait(14, 2)") != std::string::npos;
    EXPECT_TRUE(queued) << "procedure 14 with two entries, without a wait";
    // A non-blocking request without its completion is refused.
    RemoteRequest lone{};
    lone.noWait = 1, lone.entries = 1;
    EXPECT_EQ(BackChannelClient()->SendUserRequest(&lone), ERROR_PARAMETER);
    // Without the four procedures in the host's mask: local.
    Recorder::Instance().Default("CRPCClient::EnableMask", 1u << 14);
    EXPECT_EQ(nb.pool.getRPC(true), nullptr);
    // A request the back channel cannot carry.
    RemoteRequest r{};
    r.entries = 9;
    EXPECT_EQ(BackChannelClient()->SendUserRequest(&r), ERROR_PARAMETER);
    EXPECT_EQ(BackChannelClient()->SendUserRequest(nullptr), ERROR_PARAMETER);
    CRPCClient::instance = nullptr;
    EXPECT_EQ(BackChannelClient()->ProcedureMask(), 0u);
  });
}

}  // namespace
