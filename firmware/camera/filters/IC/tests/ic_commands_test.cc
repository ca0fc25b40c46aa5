// The capture's command sorting, its pool and queues, and the detached
// acknowledgement the queued commands hold their senders with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/ic_commands.h"
#include "ic_test_support.h"
#include "kernel_harness.h"
#include "yomble/rtxc/io_object.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using Record = CICCommandQueue::sRecord;

// Checks the sorting from both sides: a table of sample ids for each of the four kinds, then a
// sweep of ids 0 to 299 for the handler wait. An id whose kind changes must be moved in the table
// too.
TEST(CameraICCommands, EveryIdHasItsKind) {
  struct Case {
    uint64_t id;
    eICCmdKind kind;
  } const cases[] = {
      {0, eICCmdKind::kQueued},       {1, eICCmdKind::kQueued},        {4, eICCmdKind::kQueued},
      {16, eICCmdKind::kQueued},      {93, eICCmdKind::kQueued},       {166, eICCmdKind::kQueued},
      {196, eICCmdKind::kQueued},     {7, eICCmdKind::kImmediate},     {8, eICCmdKind::kImmediate},
      {9, eICCmdKind::kImmediate},    {2, eICCmdKind::kImmediate},     {195, eICCmdKind::kImmediate},
      {197, eICCmdKind::kImmediate},  {213, eICCmdKind::kImmediate},   {96, eICCmdKind::kRejected},
      {178, eICCmdKind::kRejected},   {208, eICCmdKind::kRejected},    {215, eICCmdKind::kRejected},
      {0xFFFF, eICCmdKind::kRejected}, {~0ull, eICCmdKind::kRejected}, {99, eICCmdKind::kNoEffect},
      {105, eICCmdKind::kNoEffect},   {183, eICCmdKind::kNoEffect},    {214, eICCmdKind::kNoEffect},
  };
  for (Case const& c : cases) EXPECT_EQ(CICCmdKindOf(c.id), c.kind) << c.id;
  // The whole range is swept so that a third waiting id fails here; only 16 and 166, both queued
  // kinds, may answer true.
  for (uint64_t id = 0; id < 300; ++id)
    EXPECT_EQ(CICCmdWaitsForHandler(id), id == 16 || id == 166) << id;
}

// The handler is a plain function pointer with no context of its own, so the log it writes to has
// to be reached through a static.
struct Ran {
  static std::vector<std::string>* log;
  static void Handler(void* filter, uint64_t id, uint64_t length, void const* args) {
    (void)filter;
    // An entry reads id:length:first byte, so "21:4:2" is command 21 with four argument bytes
    // starting with 2. With length 0 the arguments are not read.
    log->push_back(std::to_string(id) + ":" + std::to_string(length) + ":" +
                   std::to_string(length ? static_cast<uint8_t const*>(args)[0] : 0));
  }
};
// Must point at a live vector before RunAll is called, as Handler uses it unchecked.
std::vector<std::string>* Ran::log = nullptr;

TEST(CameraICCommands, HeldCommandsRunAfterTheRunQueueInTheirOrder) {
  std::vector<std::string> log;
  Ran::log = &log;
  CICCommandQueue q;
  uint8_t a[4] = {1}, b[4] = {2}, c[4] = {3};
  // The last argument picks the queue: false holds the record until MoveHeld, true sends it to the
  // run queue.
  Record* held1 = q.Take(18, a, 4, false);
  Record* now = q.Take(21, b, 4, true);
  Record* held2 = q.Take(22, c, 4, false);
  // Queued as held, run, held, so the order of the Queue calls alone cannot explain 21 running
  // first.
  for (Record* r : {held1, now, held2}) {
    ASSERT_NE(r, nullptr);
    r->handler = &Ran::Handler;
    EXPECT_EQ(q.Queue(r), 0);
  }
  EXPECT_EQ(q.Free(), 9u);
  EXPECT_EQ(q.RunCount(), 1u);
  EXPECT_EQ(q.HeldCount(), 2u);
  // Runs command 21 only; 18 and 22 stay held until MoveHeld puts them in the run queue.
  EXPECT_EQ(q.RunAll(nullptr), 1u);
  EXPECT_EQ(q.MoveHeld(), 0);
  EXPECT_EQ(q.HeldCount(), 0u);
  EXPECT_EQ(q.RunAll(nullptr), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"21:4:2", "18:4:1", "22:4:3"}));
  EXPECT_EQ(q.Free(), 12u);
}

TEST(CameraICCommands, PoolAndQueuesRefuseWhatTheyHaveNoRoomFor) {
  CICCommandQueue q;
  uint8_t big[CICCommandQueue::kArgBytes + 1] = {};
  // Arguments longer than a record, or a length without arguments.
  EXPECT_EQ(q.Take(4, big, sizeof big, true), nullptr);
  EXPECT_EQ(q.Take(4, nullptr, 8, true), nullptr);
  EXPECT_EQ(q.Free(), 12u);
  // Exactly kArgBytes still fits. The pointer is dropped on purpose, so this record stays out of
  // the pool for the rest of the test.
  EXPECT_NE(q.Take(4, big, CICCommandQueue::kArgBytes, true), nullptr);
  // Eight in the run queue, the ninth refused and left to the caller.
  std::vector<Record*> taken;
  for (int i = 0; i < 11; ++i) taken.push_back(q.Take(4, nullptr, 0, true));
  EXPECT_EQ(q.Take(4, nullptr, 0, true), nullptr) << "the pool holds twelve";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(q.Queue(taken[i]), 0);
  EXPECT_EQ(q.Queue(taken[8]), -1);
  EXPECT_TRUE(q.Taken(taken[8]));
  // A record that is not the pool's, or is free, is neither queued nor
  // returned twice.
  Record stranger;
  EXPECT_EQ(q.Queue(&stranger), -1);
  q.Return(&stranger);
  q.Return(taken[8]);
  q.Return(taken[8]);
  // One free record, not two: the second Return of the same record changed nothing.
  EXPECT_EQ(q.Free(), 1u);
  EXPECT_EQ(q.Queue(taken[8]), -1) << "a free record is not queued";
  q.Flush();
  EXPECT_EQ(q.RunCount(), 0u);
  // Flush gives back the eight queued records. The three still out are the full-size one whose
  // pointer was dropped, taken[9] and taken[10].
  EXPECT_EQ(q.Free(), 12u - 3u);
}

TEST(CameraICCommands, ATriggerMovesWhatFitsAndReturnsTheRest) {
  CICCommandQueue q;
  std::vector<Record*> r;
  for (int i = 0; i < 12; ++i) r.push_back(q.Take(100 + i, nullptr, 0, i < 4));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(q.Queue(r[i]), 0);       // run: 4
  for (int i = 4; i < 12; ++i) ASSERT_EQ(q.Queue(r[i]), 0);      // held: 8
  // The run queue has 8 - 4 = 4 places for eight held records, so four move, four return to the
  // pool, and -1 reports the loss.
  EXPECT_EQ(q.MoveHeld(), -1);
  EXPECT_EQ(q.RunCount(), 8u);
  EXPECT_EQ(q.HeldCount(), 0u);
  EXPECT_EQ(q.Free(), 4u) << "the four held records without room went back";
  // A place kept free for the trigger itself.
  q.Flush();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(q.Queue(q.Take(200 + i, nullptr, 0, false)), 0);
  // With one place reserved only seven of the eight held records move. The eighth is returned,
  // leaving 12 - 7 = 5 free, and the trigger then takes one of those.
  EXPECT_EQ(q.MoveHeld(1), -1);
  EXPECT_EQ(q.RunCount(), 7u);
  Record* trigger = q.Take(0, nullptr, 0, true);
  EXPECT_EQ(q.Queue(trigger), 0);
  EXPECT_EQ(q.Free(), 4u);
}

// A task object whose command 1 is detached and acknowledged when its
// signal arrives; command 2 is served meanwhile.
class Holder : public CIOObject {
 public:
  Holder() : CIOObject("Holder", nullptr, 40, 0, 0, 0) {}
  // The detached record, kept from CmdProcessor until SignalProcessor acknowledges it; null when
  // nothing is detached.
  sCIOObjectCmd* held = nullptr;
  bool detachedTwice = false;
  bool detachedSeen[3] = {};
  int served = 0;

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long, unsigned long, void*) override {
    ++served;
    if (code == 1) {
      held = CmdDetach();
      // The first call already took the record, so a second one must give null.
      detachedTwice = CmdDetach() != nullptr;
    }
    // Nothing more may be written into a detached record.
    if (code < 3) detachedSeen[code] = CmdIsDetached();
    return 0;
  }
  // Acknowledging is what releases the waiting sender; held is cleared afterwards so that the test
  // can see it happened.
  unsigned long SignalProcessor(long) override {
    CmdDetachedAcknowledge(held);
    held = nullptr;
    return 0;
  }
};

TEST(CameraICCommands, ADetachedCommandLetsTheNextOneIn) {
  yomble::testing::KernelHarness h;
  // Static because Sender::Run and the lambdas capture nothing. firstBack is therefore reset by
  // hand on each run of the test.
  static Holder* holder;
  static bool firstBack;
  static long sig;
  firstBack = false;
  struct Sender {
    static void Run() {
      sCIOObjectCmd r;
      CIOObject::CmdBuild(&r, 0, 1, 0);
      // Blocks until the detached command is acknowledged, which keeps r valid on this stack while
      // Holder still has its address.
      holder->Cmd(&r, -1);
      firstBack = true;
      CTaskPool::instance->Terminate(0);
    }
  };
  h.Run([] {
    holder = new Holder;
    sig = CSemaphorePool::instance->ObjectAcquire();
    ASSERT_TRUE(CSignalPool::instance->Acquire());
    ASSERT_EQ(holder->Spawn(2048, 1, &sig, false), 0u);
    ASSERT_EQ(holder->Start(), 0u);  // a stopped object serves no signals
    CTaskPool::instance->Spawn("sender", 30, 2048, &Sender::Run, nullptr, false);
  });
  h.Tick(2);
  h.Do([] {
    EXPECT_EQ(holder->served, 1);
    EXPECT_FALSE(firstBack);
    EXPECT_FALSE(holder->detachedTwice);
    EXPECT_TRUE(holder->detachedSeen[1]);
    // The second command is served while the first sender still waits.
    sCIOObjectCmd r;
    CIOObject::CmdBuild(&r, 1, 2, 0);
    EXPECT_EQ(holder->Cmd(&r, 5), 0u);
    EXPECT_EQ(holder->served, 2);
    EXPECT_FALSE(holder->detachedSeen[2]);
    EXPECT_FALSE(firstBack);
    // Wakes SignalProcessor, which acknowledges the first command; the sender's return is checked
    // only after the next ticks.
    KS_signal(sig);
  });
  h.Tick(2);
  h.Do([] {
    EXPECT_TRUE(firstBack);
    EXPECT_EQ(holder->held, nullptr);
    // A record sent without waiting has no sender to detach.
    static sCIOObjectCmd n;
    CIOObject::CmdBuild(&n, 2, 1, 0);
    // A timeout of 0 does not wait for the command to be served, so n is static and outlives this
    // lambda.
    holder->Cmd(&n, 0);
  });
  h.Tick(2);
  h.Do([] {
    EXPECT_EQ(holder->served, 3);
    // Command 1 ran again, but CmdDetach gave null because no sender was waiting.
    EXPECT_EQ(holder->held, nullptr);
    // A null record must be accepted, since held is null after a command like the one above.
    CIOObject::CmdDetachedAcknowledge(nullptr);
    delete holder;
  });
}

}  // namespace
