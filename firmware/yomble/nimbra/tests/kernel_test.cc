// The framework's kernel services over Nimbra, on a simulated Nimbra
// machine under the virtual clock: each test's main makes the tables, turns
// the boot context into task 0 and drives tasks through the service calls
// the framework's runtime makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "bsp/heap.h"
#include "rtxc/port.h"
#include "yomble/nimbra/environment.h"
#include "yomble/nimbra/kernel.h"
#include "yomble/rtxc/rtxc_port.h"

namespace {

using nimbra::testing::KernelTest;

// Task bodies are plain function pointers and cannot capture, so the tests keep their results in
// static variables and check them after Run has returned.
class YombleKernel : public KernelTest {
 protected:
  // Tables of a small image, the boot context as task 0 at `priority`.
  static void Tables(uint8_t priority = 10) {
    // The sizes fix the valid ids: 16 semaphores are 1 to 16, and 4 resources are 1 to 4. A failed
    // ASSERT here returns only from Tables, not from the test's main that called it.
    YombleKernelReset();
    ASSERT_EQ(rtxc_task_create(8), 0);
    ASSERT_EQ(rtxc_semaphore_create(16), 0);
    ASSERT_EQ(rtxc_resource_create(4), 0);
    ASSERT_EQ(rtxc_mailbox_create(4), 0);
    ASSERT_EQ(rtxc_queue_create(4), 0);
    ASSERT_EQ(rtxc_timer_create(4), 0);
    ASSERT_TRUE(YombleKernelAdoptBoot("System Thread", priority));
  }

  // A task of the framework's kind: its body runs, then it ends as the
  // framework's tasks do (the entry returns).
  static TASK Task(int priority, void (*entry)(), void* argument = nullptr) {
    // Returns 0 on failure, which no spawned task can have as its id because the boot context
    // holds it. The argument is set before KS_execute, since a task more urgent than its creator
    // runs at once, until it blocks or ends, before this function returns.
    TASK t = KS_alloc_task();
    if (!t || KS_deftask(t, priority, nullptr, 0, entry) != RC_GOOD) return 0;
    KS_deftask_arg(t, argument);
    return KS_execute(t) == RC_GOOD ? t : 0;
  }

  static std::vector<std::string>& Events() { return Self().log_; }
};

TEST_F(YombleKernel, FrameworkPrioritiesMapIntoNimbrasRangeInOrder) {
  // Priorities up to 41 map to themselves, with 1 as the floor. Above that, four framework steps
  // share one Nimbra step: 60 is 19 above 41, 19 / 4 is 4, so it gets 45. The result stops at 62.
  struct Case {
    int framework;
    uint8_t nimbra;
  } const cases[] = {{-5, 1},  {0, 1},   {1, 1},   {20, 20}, {34, 34}, {40, 40}, {41, 41}, {44, 41}, {45, 42},
                     {60, 45}, {62, 46}, {64, 46}, {68, 47}, {88, 52}, {100, 55}, {127, 62}, {128, 62}, {255, 62}};
  for (Case const& c : cases) EXPECT_EQ(YombleNimbraPriority(c.framework), c.nimbra) << c.framework;
  // Never out of order, and tasks four apart never meet below 128.
  for (int p = -2; p < 300; ++p) {
    EXPECT_LE(YombleNimbraPriority(p), YombleNimbraPriority(p + 1)) << p;
    if (p >= 1 && p + 4 < 128) {
      EXPECT_LT(YombleNimbraPriority(p), YombleNimbraPriority(p + 4)) << p;
    }
  }
}

TEST_F(YombleKernel, BootContextIsTaskZeroAndTasksRunAsNimbraThreadsOfTheirPriority) {
  static TASK child;
  static nbrk_thread_t childThread;
  static uint64_t childPriority;
  static void* childArgument;
  static int argumentValue = 7;
  static uint64_t freed;
  Boot([] {
    Tables();
    Events().push_back("boot task " + std::to_string(KS_inqtask()) + " on " + NBRK_thread_current()->name);
    // Framework priority 64 becomes Nimbra 46, above the boot context's 10, so the child runs to
    // its end inside this call.
    child = Task(64, [] {
      childThread = NBRK_thread_current();
      NBRK_thread_get_attribute(nullptr, NBRK_THREAD_ATTR_PRIORITY, &childPriority);
      childArgument = KS_inqtask_arg(0);
      Events().push_back("child " + std::to_string(KS_inqtask()));
    }, &argumentValue);
    Events().push_back("after spawn");
    // Read without blocking first, so a count of 1 shows that the child's thread was already freed
    // when the boot task got the processor back.
    freed = _nbrk_thread_terminated_count();
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  // The child is more urgent than the boot context: it runs first.
  EXPECT_EQ(log_, (std::vector<std::string>{"boot task 0 on System Thread", "child 1", "after spawn"}));
  EXPECT_EQ(child, 1);
  EXPECT_EQ(childPriority, 46u);
  EXPECT_EQ(childArgument, &argumentValue);
  // Its entry returned: the task ended, its id is free again, and Nimbra's
  // terminator freed its thread.
  EXPECT_EQ(YombleTaskThread(child), nullptr);
  EXPECT_EQ(YombleThreadTask(childThread), -1);
  EXPECT_EQ(freed, 1u);
}

TEST_F(YombleKernel, WaitOnSeveralTakesTheFirstSignalledInListOrderAndConsumesOnlyIt) {
  static SEMA a, b, got1, got2;
  static long stateBefore, stateAfter;
  Boot([] {
    Tables();
    a = 1;
    b = 2;
    stateBefore = KS_inqsema(a);
    // Signalled in the opposite order to the list, so that getting a first shows the list's order
    // decides. The signal on b must survive that wait, and the second wait then takes it.
    KS_signal(b);
    KS_signal(a);
    SEMA const list[] = {a, b, 0};
    got1 = KS_waitm(list);
    stateAfter = KS_inqsema(b);
    got2 = KS_waitm(list);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(stateBefore, SEMA_PENDING);
  EXPECT_EQ(got1, a);
  EXPECT_EQ(stateAfter, SEMA_DONE);
  EXPECT_EQ(got2, b);
}

TEST_F(YombleKernel, TimedWaitsEndAfterTheirTicksAndPendForgetsASignal) {
  static KSRC timedOut, signalled, afterPend;
  static uint64_t start, end;
  static long waiter;
  Boot([] {
    Tables();
    // At priority 20 the task overtakes the boot task and is blocked in its first wait when Task
    // returns.
    Task(20, [] {
      start = NBRK_timebase_get_time();
      timedOut = KS_waitt(1, 5);
      end = NBRK_timebase_get_time();
      signalled = KS_waitt(1, 100);
    });
    waiter = KS_inqsema(1);  // the task waits on it now
    // The first wait runs out at tick 5 and the second would last until tick 105, so the signal at
    // tick 10 falls within the second.
    KS_delay(0, 10);
    KS_signal(1);
    KS_signal(2);
    KS_pend(2);
    // A wait of 0 ticks only polls: it would return RC_GOOD if KS_pend had left the signal in
    // place.
    afterPend = KS_waitt(2, 0);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(timedOut, RC_TIMEOUT);
  // The clock is virtual, so the elapsed time can be compared exactly.
  EXPECT_EQ(end - start, 5 * kYombleMicrosecondsPerTick);
  EXPECT_EQ(signalled, RC_GOOD);
  // While a task waits, KS_inqsema gives that task's id. This 1 is the first id after the boot
  // task's 0, not the semaphore's number.
  EXPECT_EQ(waiter, 1);
  EXPECT_EQ(afterPend, RC_TIMEOUT);
}

TEST_F(YombleKernel, ResourcesNestForTheirHolderAndPassOnAtTheLastUnlock) {
  static KSRC foreignUnlock, tryBusy;
  static TASK holderSeen;
  Boot([] {
    Tables();
    KS_defres(1, 1);
    KS_lockw(1);
    KS_lockw(1);  // the holder locks again
    // The boot task holds the resource twice here. The more urgent task fails to unlock it, finds
    // it busy without waiting, then blocks in KS_lockw, which lets the boot task go on.
    Task(20, [] {
      foreignUnlock = KS_unlock(1);
      tryBusy = KS_lock(1);
      Events().push_back("task waits");
      KS_lockw(1);
      Events().push_back("task holds");
      KS_unlock(1);
    });
    // 0 is the boot task's id, so it is still the holder although another task has tried to unlock
    // the resource.
    holderSeen = KS_inqres(1);
    Events().push_back("first unlock");
    KS_unlock(1);
    Events().push_back("second unlock");
    // This unlock matches the first lock, so the resource passes to the waiting task. That task is
    // more urgent and logs "task holds" before the boot task logs its last line.
    KS_unlock(1);
    Events().push_back("boot goes on");
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(foreignUnlock, RC_NOT_OWNER);
  EXPECT_EQ(tryBusy, RC_BUSY);
  EXPECT_EQ(holderSeen, 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"task waits", "first unlock", "second unlock", "task holds",
                                            "boot goes on"}));
}

// The header must stay the first member: the mailbox calls deal in rtxcmsg pointers, and the
// receiver casts one back to the whole record.
struct Record {
  rtxcmsg header;
  int value;
};

TEST_F(YombleKernel, MailboxRecordsGoByPriorityAndASenderWaitsForTheAcknowledgement) {
  static Record low{{}, 1}, high{{}, 2}, waited{{}, 3};
  static KSRC sent;
  static int arrivals;
  Boot([] {
    Tables();
    KS_defmboxsema(1, 3);
    // The lower number is received first, so the record sent second with priority 1 overtakes this
    // one with 5.
    KS_send(1, &low.header, 5, 0);
    KS_send(1, &high.header, 1, 0);
    // Polls the mailbox's semaphore while both records are still queued, which shows that sending
    // signals it without any receive.
    arrivals = KS_waitt(3, 0) == RC_GOOD ? 1 : 0;
    Task(20, [] {
      for (int i = 0; i < 3; ++i) {
        auto* r = reinterpret_cast<Record*>(KS_receivew(1));
        Events().push_back("got " + std::to_string(r->value));
        // Changes the sender's own record, as the mailbox passes pointers. That is why the sender
        // reads 30 after the acknowledgement, and why a record must stay valid until then.
        r->value *= 10;
        KS_ack(&r->header);
      }
    });
    sent = KS_sendw(1, &waited.header, 5, 0);
    Events().push_back("acknowledged " + std::to_string(waited.value));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(arrivals, 1);
  EXPECT_EQ(sent, RC_GOOD);
  EXPECT_EQ(log_, (std::vector<std::string>{"got 2", "got 1", "got 3", "acknowledged 30"}));
}

TEST_F(YombleKernel, ATimedSendIsWithdrawnWhileQueuedAndWaitedForOnceTaken) {
  static Record r{{}, 1}, taken{{}, 2};
  static KSRC withdrawn, answered;
  static int queued;
  Boot([] {
    Tables();
    // Nobody receives, so after 3 ticks the record is taken back out. The empty mailbox means the
    // task below can only get the second record.
    withdrawn = KS_sendt(1, &r.header, 0, 0, 3);
    queued = KS_inqmbox(1);
    Task(20, [] {
      auto* got = reinterpret_cast<Record*>(KS_receivew(1));
      KS_delay(0, 20);  // holds it past the sender's time
      got->value = 99;
      KS_ack(&got->header);
    });
    // The task takes this record at once and holds it for 20 ticks. The 3-tick limit no longer
    // ends the send, because the receiver still writes into the record; the sender returns with
    // RC_GOOD after the acknowledgement.
    answered = KS_sendt(1, &taken.header, 0, 0, 3);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(withdrawn, RC_TIMEOUT);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(answered, RC_GOOD);
  EXPECT_EQ(taken.value, 99);
}

TEST_F(YombleKernel, QueuesRefuseWhenFullTimeOutWhenEmptyAndWakeAWaitingGetter) {
  static uint64_t storage[2];
  static KSRC full, empty, timed;
  static uint64_t got[3];
  static int count;
  static KSRC qne, qf;
  Boot([] {
    Tables();
    // The queue keeps its entries in the caller's array, so storage must hold two entries of 8
    // bytes and outlast the queue's use.
    KS_defqueue(1, sizeof(uint64_t), 2, storage);
    KS_defqsema(1, 4, QNE);
    KS_defqsema(1, 5, QF);
    empty = KS_dequeue(1, &got[0]);
    timed = KS_dequeuet(1, &got[0], 4);
    uint64_t v = 11;
    KS_enqueue(1, &v);
    // Reusing v is fine, since KS_enqueue copies the entry: 11 and 22 both come out later.
    v = 22;
    KS_enqueue(1, &v);
    // The third entry is refused and leaves the two before it in place, so the count stays at 2.
    full = KS_enqueue(1, &v);
    count = KS_inqqueue(1);
    qne = KS_waitt(4, 0);
    qf = KS_waitt(5, 0);
    KS_dequeue(1, &got[0]);
    KS_dequeue(1, &got[1]);
    // The queue is empty again, so this more urgent task blocks before 33 is put in, and the
    // enqueue has to wake it.
    Task(20, [] { KS_dequeuew(1, &got[2]); });
    v = 33;
    KS_enqueue(1, &v);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(empty, RC_QUEUE_EMPTY);
  EXPECT_EQ(timed, RC_TIMEOUT);
  EXPECT_EQ(full, RC_QUEUE_FULL);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(qne, RC_GOOD);
  EXPECT_EQ(qf, RC_GOOD);
  EXPECT_EQ(got[0], 11u);
  EXPECT_EQ(got[1], 22u);
  EXPECT_EQ(got[2], 33u);
}

TEST_F(YombleKernel, TimersSignalOnceOrEveryPeriodUntilStopped) {
  static std::vector<uint64_t> fired;
  Boot([] {
    Tables();
    const uint64_t start = NBRK_timebase_get_time();
    _clkblk* once = KS_alloc_timer();
    _clkblk* every = KS_alloc_timer();
    KS_start_timer(once, 3, 0, 1);
    // The arguments after the timer are the first delay, the period and the semaphore. A period of
    // 0, as for the other timer, means it fires once.
    KS_start_timer(every, 2, 4, 2);
    SEMA const list[] = {1, 2, 0};
    for (int i = 0; i < 4; ++i) {
      const SEMA s = KS_waitm(list);
      // Packs the semaphore and the tick into one number: semaphore 2 at tick 6 gives 2006. This
      // stays readable because the ticks are far below 1,000.
      fired.push_back(s * 1000 + (NBRK_timebase_get_time() - start) / kYombleMicrosecondsPerTick);
    }
    KS_stop_timer(every);
    // Left running, the timer would fire next at tick 14. Twenty ticks cover several periods, so a
    // timeout means that it has stopped.
    Events().push_back(KS_waitt(2, 20) == RC_TIMEOUT ? "stopped" : "still running");
    KS_free_timer(once);
    KS_free_timer(every);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  // The periodic timer at 2, 6 and 10 ticks, the one-shot at 3.
  EXPECT_EQ(fired, (std::vector<uint64_t>{2002, 1003, 2006, 2010}));
  EXPECT_EQ(log_, (std::vector<std::string>{"stopped"}));
}

TEST_F(YombleKernel, ATaskEndedWhileBlockedNeverRunsAgainAndItsIdServesTheNextTask) {
  static TASK first, second;
  static int wokeFirst;
  static uint64_t freed;
  Boot([] {
    Tables();
    // The task is already blocked on semaphore 1 when Task returns, so KS_terminate below meets it
    // in the middle of its wait.
    first = Task(20, [] {
      KS_wait(1);
      wokeFirst = 1;
    });
    KS_terminate(first);
    KS_signal(1);  // the ended task's wait ends: it must not go on
    // Blocking for a tick gives the ended thread time to leave its wait and be freed before the
    // count is read.
    KS_delay(0, 1);
    second = Task(20, [] { Events().push_back("second runs as " + std::to_string(KS_inqtask())); });
    freed = _nbrk_thread_terminated_count();
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(wokeFirst, 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ(freed, 2u);  // the ended one once its wait ended, and the second
  EXPECT_EQ(log_, (std::vector<std::string>{"second runs as " + std::to_string(first)}));
}

// The image's own Nimbra threads may use the services too (the logger's
// lock, a semaphore): they are no task's, and nothing ends them.
TEST_F(YombleKernel, AThreadThatIsNoTaskUsesTheServicesAndGoesOn) {
  static TASK seen;
  static KSRC waited;
  Boot([] {
    Tables();
    KS_defres(1, 1);
    Self().Spawn("plain", 20, [] {
      // A thread that is no task is told 0, the same id as the boot task's, so this call alone
      // cannot tell the two apart.
      seen = KS_inqtask();
      KS_lockw(1);
      // Blocks with the resource held, so the thread must still be able to unlock it after being
      // switched out.
      KS_delay(0, 2);
      KS_unlock(1);
      // Nothing signals semaphore 1, so the wait has to end by its own 3-tick limit.
      waited = KS_waitt(1, 3);
      Events().push_back("plain thread goes on");
    });
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(waited, RC_TIMEOUT);
  EXPECT_EQ(log_, (std::vector<std::string>{"plain thread goes on"}));
}

// A pool stack: four times the request under the default settings (the
// neural accelerator's), the request in whole 4,096-byte pages under the
// encoder's; one past the address range is none; every one starts on a
// 4,096-byte boundary.
TEST_F(YombleKernel, PoolStacksFollowTheImagesRuleOnPageBoundaries) {
  sYombleNimbraSetup pages = YombleNimbraDefaults();
  pages.taskStackFactor = 1;
  pages.taskStackGranule = 4096;
  struct Case {
    bool paged;
    // An expected size of 0 means no stack. SIZE_MAX / 4 + 1 times four would wrap to 0, and so
    // would SIZE_MAX - 4094 once 4,095 is added to round it up. In the ordinary page case 4,097
    // becomes 8,192.
    size_t requested, size;
  } const cases[] = {
      {false, 1024, 4096},      {false, 1000, 4000}, {false, 0, 0},          {false, SIZE_MAX / 4 + 1, 0},
      {true, 1, 4096},          {true, 2048, 4096},  {true, 4096, 4096},     {true, 4097, 8192},
      {true, 196608, 196608},   {true, 0, 0},        {true, SIZE_MAX - 4094, 0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(YombleNimbraTaskStackSize(c.paged ? pages : YombleNimbraDefaults(), c.requested), c.size)
        << c.paged << " " << c.requested;
  EXPECT_EQ(rtxc_pool_stack_size(1000), 4000u);  // the running image's settings
  static std::vector<uintptr_t> stacks;
  static std::vector<size_t> held;
  Boot([] {
    Tables();
    for (size_t size : {4000u, 64u, 12288u}) {
      size_t const before = heap_space_allocated();
      void* stack = rtxc_pool_stack_alloc(size);
      stacks.push_back(reinterpret_cast<uintptr_t>(stack));
      // The heap's total must grow by exactly the size asked for, 4,000 and not 4,096 for the
      // first, and return to where it was after the free.
      held.push_back(heap_space_allocated() - before);  // the framework heap's
      // Writes every byte of the stack, so the whole requested size has to be usable from its
      // aligned start.
      std::memset(stack, 0x5A, size);
      rtxc_pool_stack_free(stack);
      held.push_back(heap_space_allocated() - before);
    }
    // A size of 0 gives a null stack, and freeing null must be harmless. The alignment loop below
    // therefore stops after the first three.
    stacks.push_back(reinterpret_cast<uintptr_t>(rtxc_pool_stack_alloc(0)));
    rtxc_pool_stack_free(nullptr);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(stacks.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(stacks[i], 0u) << i;
    EXPECT_EQ(stacks[i] % 4096, 0u) << i;
  }
  EXPECT_EQ(held, (std::vector<size_t>{4000, 0, 64, 0, 12288, 0}));
  EXPECT_EQ(stacks[3], 0u);
}

TEST_F(YombleKernel, CallsWithIdsOutsideTheTablesAreRefused) {
  static std::vector<KSRC> rc;
  static void* badReceive;
  Boot([] {
    Tables();
    uint64_t storage[1];
    Record r{};
    // Some ids lie outside the tables, such as semaphore 17 of 16 or resource 5 of 4. Others are
    // in range but were never set up: queue 2, task 3, and a record that was never sent. All must
    // give RC_BAD_ID.
    rc = {KS_signal(0),        KS_signal(17),         KS_wait(-1),         KS_lockw(5),
          KS_unlock(0),        KS_defqueue(9, 8, 1, storage), KS_enqueue(2, storage),
          KS_send(0, &r.header, 0, 0), KS_send(1, &r.header, 0, 99), KS_ack(&r.header),
          KS_deftask(0, 1, nullptr, 0, [] {}), KS_execute(3), KS_terminate(9), KS_start_timer(nullptr, 1, 0, 1)};
    // KS_receive returns a record and no code, so null is how it refuses mailbox 7 of 4.
    badReceive = KS_receive(7);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  // The index printed on a failure is the call's place in the list above.
  for (size_t i = 0; i < rc.size(); ++i) EXPECT_EQ(rc[i], RC_BAD_ID) << i;
  EXPECT_EQ(badReceive, nullptr);
}

}  // namespace
