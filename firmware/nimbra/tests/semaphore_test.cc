#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "nimbra/timer.h"

namespace nimbra::testing {
namespace {

using SemaphoreTest = KernelTest;

TEST_F(SemaphoreTest, SignalsDoNotCountUp) {
  std::vector<nbrk_status_t> s;
  uint64_t word = 0;
  Boot([&] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    s.push_back(NBRK_semaphore_init(&sem));
    s.push_back(NBRK_semaphore_signal(&sem));
    s.push_back(NBRK_semaphore_signal(&sem));
    word = sem;
    s.push_back(NBRK_semaphore_wait(&sem));
    s.push_back(NBRK_semaphore_try(&sem));
    Spawn("waiter", 20, [&] {
      NBRK_semaphore_wait(&sem);
      Log("woken");
    });
    s.push_back(NBRK_semaphore_signal(&sem));
    Log("signalled");
  });
  Run();
  EXPECT_EQ(s, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_NOTHING_TO_DO, NBRK_ST_NOTHING_TO_DO, NBRK_ST_OK,
                                           NBRK_ST_TIMEOUT, NBRK_ST_OK}));
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(log_, (std::vector<std::string>{"woken", "signalled"}));
}

TEST_F(SemaphoreTest, WaitersWakeByPriorityThenArrival) {
  Boot([this] {
    BecomeMainThread(40);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    for (const auto& [name, priority] :
         std::vector<std::pair<const char*, uint8_t>>{{"ten", 10}, {"thirty-a", 30}, {"thirty-b", 30}}) {
      Spawn(name, priority, [this, name = std::string(name)] {
        NBRK_semaphore_wait(&sem);
        Log(name);
      });
    }
    NBRK_scheduler_pause(1);
    for (int i = 0; i < 3; ++i) {
      NBRK_semaphore_signal(&sem);
      NBRK_scheduler_pause(1);
    }
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"thirty-a", "thirty-b", "ten"}));
}

// A waiter whose priority changes while it waits takes its new place among
// the semaphore's waiters: raised by attribute 4, or by a thread of higher
// priority that blocks on a lock it holds.
TEST_F(SemaphoreTest, AWaitersPriorityChangeMovesItAmongTheWaiters) {
  Boot([this] {
    BecomeMainThread(40);
    static nbrk_semaphore sem;
    static nbrk_lock lock;
    NBRK_semaphore_init(&sem);
    NBRK_lock_init(&lock);
    nbrk_thread_t ten = Spawn("ten", 10, [this] {
      NBRK_semaphore_wait(&sem);
      Log("ten");
    });
    Spawn("five", 5, [this] {
      NBRK_lock_lock(&lock);
      NBRK_semaphore_wait(&sem);
      Log("five");
      NBRK_lock_unlock(&lock);
    });
    Spawn("twenty", 20, [this] {
      NBRK_semaphore_wait(&sem);
      Log("twenty");
    });
    NBRK_scheduler_pause(1);  // all three wait: twenty, ten, five
    NBRK_thread_set_attribute(ten, NBRK_THREAD_ATTR_PRIORITY, 30);
    Spawn("lock waiter", 35, [] { NBRK_lock_lock(&lock); });
    NBRK_scheduler_pause(1);  // the lock waiter blocks: five waits at 35 now
    for (int i = 0; i < 3; ++i) {
      NBRK_semaphore_signal(&sem);  // wakes the first waiter only
      NBRK_scheduler_pause(1);
    }
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"five", "ten", "twenty"}));
}

TEST_F(SemaphoreTest, MultiWaitTakesTheFirstAndLeavesTheOthers) {
  nbrk_semaphore* fired = nullptr;
  nbrk_status_t later = 0;
  static nbrk_semaphore a, b;
  Boot([&] {
    BecomeMainThread(15);
    NBRK_semaphore_init(&a);
    NBRK_semaphore_init(&b);
    Spawn("multi", 20, [&] {
      nbrk_semaphore* const both[2] = {&a, &b};
      _nbrk_semaphore_wait_multiple(&fired, both, 2);
      Log("woken");
    });
    NBRK_semaphore_signal(&b);
    later = NBRK_semaphore_signal(&a);  // nobody waits on a any more
  });
  Run();
  EXPECT_EQ(fired, &b);
  EXPECT_EQ(later, NBRK_ST_NOTHING_TO_DO);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(log_, std::vector<std::string>{"woken"});
}

TEST_F(SemaphoreTest, WaitWithTimeOut) {
  std::vector<nbrk_status_t> s;
  nbrk_status_t after = 0;
  Boot([&] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    s.push_back(NBRK_semaphore_wait_timeout(&sem, 0));
    s.push_back(NBRK_semaphore_wait_timeout(&sem, -1));
    NBRK_semaphore_signal(&sem);
    s.push_back(NBRK_semaphore_wait_timeout(&sem, 0));
    LogAt("start");
    s.push_back(NBRK_semaphore_wait_timeout(&sem, 1500));
    LogAt("timed out");
    Spawn("signaller", 20, [] {
      NBRK_scheduler_pause(300);
      NBRK_semaphore_signal(&sem);
    });
    s.push_back(NBRK_semaphore_wait_timeout(&sem, 1000));
    LogAt("signalled");
    uint64_t deadline;
    after = _nbrk_timer_next_deadline(&deadline);  // every timer gone
    // Many waits with time-outs from the same stack slot: each private
    // semaphore was retired, so no double registration.
    for (int i = 0; i < 20; ++i) NBRK_semaphore_wait_timeout(&sem, 1);
    LogAt("loop done");
  });
  Run();
  EXPECT_EQ(s, (std::vector<nbrk_status_t>{NBRK_ST_TIMEOUT, NBRK_ST_BAD_ARGUMENT, NBRK_ST_OK, NBRK_ST_TIMEOUT,
                                           NBRK_ST_OK}));
  EXPECT_EQ(log_, (std::vector<std::string>{"start@0", "timed out@1500", "signalled@1800", "loop done@1820"}));
  EXPECT_EQ(after, NBRK_ST_EMPTY);
}

// A time-out so long that microseconds x 24 and deadline + counter would
// wrap: it saturates and does not fire early.
TEST_F(SemaphoreTest, HugeTimeOutDoesNotWrapIntoAnEarlyOne) {
  Boot([this] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    Spawn("signaller", 20, [] {
      NBRK_scheduler_pause(5'000'000);
      NBRK_semaphore_signal(&sem);
    });
    LogAt("wait " + std::to_string(NBRK_semaphore_wait_timeout(&sem, INT64_MAX)));
  });
  Run();
  EXPECT_EQ(log_, std::vector<std::string>{"wait 0@5000000"});
}

TEST_F(SemaphoreTest, RegistryCatchesMisuse) {
  std::vector<nbrk_status_t> s;
  Boot([&] {
    BecomeMainThread(15);
    static nbrk_semaphore sem, never_registered;
    s.push_back(NBRK_semaphore_uninit(&never_registered));
    s.push_back(NBRK_semaphore_init(&sem));
    s.push_back(NBRK_semaphore_uninit(&sem));
    s.push_back(NBRK_semaphore_init(&sem));
    NBRK_semaphore_init(&sem);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_EQ(s, (std::vector<nbrk_status_t>{NBRK_ST_NOT_FOUND, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK}));
  EXPECT_EQ(s[0], 0x8000000Cu);  // the status as a caller reads it
  EXPECT_NE(StopText().find("semaphore.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\tNBRK_ST_NOT_FOUND == result\n"), std::string::npos) << StopText();
}

TEST_F(SemaphoreTest, UninitWithAWaiterIsFatal) {
  Boot([this] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    Spawn("waiter", 20, [] { NBRK_semaphore_wait(&sem); });
    NBRK_semaphore_uninit(&sem);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("\t0 == _nbrk_semaphore_value_get_waiter(value)\n"), std::string::npos) << StopText();
}

// A wait on no semaphore at all could never end: it is refused at once.
TEST_F(SemaphoreTest, WaitOnNoSemaphoreIsRefused) {
  nbrk_status_t status = 0;
  nbrk_semaphore* fired = nullptr;
  Boot([&] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    nbrk_semaphore* const none[1] = {&sem};
    status = _nbrk_semaphore_wait_multiple(&fired, none, 0);
    Log("returned");
  });
  Run();
  EXPECT_EQ(status, 0x80000001u);
  EXPECT_EQ(fired, nullptr);
  EXPECT_EQ(log_, std::vector<std::string>{"returned"});
  EXPECT_FALSE(stopped()) << StopText();
}

// A signal of a word with a waiter and the signalled bit both set stops the
// image with the condition that failed.
TEST_F(SemaphoreTest, AWaiterWordMarkedSignalledIsFatal) {
  Boot([] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    sem = 0x1000 | 1;
    NBRK_semaphore_signal(&sem);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("ASSERTION FAILED: semaphore.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\n\tNBRK_SEMAPHORE_STATE_EMPTY == _nbrk_semaphore_value_get_state(value)\n"),
            std::string::npos)
      << StopText();
}

// Only a thread can block. In an interrupt handler, and on the boot context
// before the first thread, a wait takes a pending signal but is refused
// (0x80000001) where it would block, and the interrupted thread runs on; a
// time-out of 0, which never blocks, still answers 0x8000000F.
TEST_F(SemaphoreTest, AWaitWithNoThreadToBlockIsRefused) {
  static nbrk_semaphore sem, pending;
  static std::vector<nbrk_status_t> s;
  s.clear();
  Boot([this] {
    NBRK_semaphore_init(&sem);
    NBRK_semaphore_init(&pending);
    s.push_back(NBRK_semaphore_wait(&sem));  // boot context
    s.push_back(NBRK_semaphore_wait_timeout(&sem, 10));
    s.push_back(NBRK_semaphore_wait_timeout(&sem, 0));
    BecomeMainThread(15);
    NBRK_semaphore_signal(&pending);
    NBRK_interrupt_attach(NBRK_INTERRUPT(1, 52), [](void*) {
      ClearLine(52);
      s.push_back(NBRK_semaphore_wait(&pending));
      s.push_back(NBRK_semaphore_wait(&sem));
      s.push_back(NBRK_semaphore_wait_timeout(&sem, 10));
      s.push_back(NBRK_semaphore_wait_timeout(&sem, 0));
      nbrk_semaphore* fired = nullptr;
      nbrk_semaphore* const both[2] = {&sem, &pending};
      s.push_back(_nbrk_semaphore_wait_multiple(&fired, both, 2));
    }, nullptr);
    simcore::Core::Current()->RaiseLine(52);
    NBRK_interrupt_enable(NBRK_INTERRUPT(1, 52));  // taken while main runs
    simcore::Core::Current()->DeliveryPoint();
    Log("main runs on");
    NBRK_semaphore_signal(&sem);
    s.push_back(NBRK_semaphore_wait(&sem));
  });
  Run();
  const nbrk_status_t bad = 0x80000001;
  const nbrk_status_t timeout = 0x8000000F;
  EXPECT_EQ(s, (std::vector<nbrk_status_t>{bad, bad, timeout, NBRK_ST_OK, bad, bad, timeout, bad, NBRK_ST_OK}));
  EXPECT_EQ(log_, std::vector<std::string>{"main runs on"});
  EXPECT_FALSE(stopped()) << StopText();
}

// The main thread's pause waits on two semaphores (two nubs, the first
// block of 8); the first waiter waits alone (no nub), the second takes two
// (its own and the first's), each further one one, and the pool grows by a
// block of 8 whenever fewer than 2 are free for the next wait: 8 nubs up
// to 5 waiters, 16 from the 6th, 24 from the 14th.
TEST_F(SemaphoreTest, NubPoolGrowsByBlocksOfEight) {
  struct Case {
    int waiters;
    uint32_t total;
  };
  static const Case cases[] = {{1, 8}, {5, 8}, {6, 16}, {13, 16}, {14, 24}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.waiters);
    static int waiters;
    waiters = k.waiters;
    uint32_t total = 0;
    Restart([&] {
      BecomeMainThread(40);
      static nbrk_semaphore sem;
      NBRK_semaphore_init(&sem);
      for (int i = 0; i < waiters; ++i) Spawn("w", 20, [] { NBRK_semaphore_wait(&sem); });
      NBRK_scheduler_pause(1);
      total = _nbrk_semaphore_free_nubs.num_total_nubs;
    });
    Run();
    EXPECT_EQ(total % 8, 0u);
    EXPECT_EQ(total, k.total);
  }
}

TEST_F(SemaphoreTest, InterruptSignalWakesAThread) {
  Boot([this] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    NBRK_interrupt_attach(NBRK_INTERRUPT(1, 50), [](void*) {
      ClearLine(50);
      NBRK_semaphore_signal(&sem);
    }, nullptr);
    NBRK_interrupt_enable(NBRK_INTERRUPT(1, 50));
    Spawn("driver", 30, [this] {
      for (int i = 0; i < 2; ++i) {
        NBRK_semaphore_wait(&sem);
        LogAt("interrupt " + std::to_string(i));
      }
    });
  });
  EXPECT_EQ(RunForUs(100), simcore::RunResult::kTimeReached);
  core().RaiseLine(50);
  EXPECT_EQ(RunForUs(50), simcore::RunResult::kTimeReached);
  core().RaiseLine(50);
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"interrupt 0@100", "interrupt 1@150"}));
}

}  // namespace
}  // namespace nimbra::testing

namespace nimbra::testing {
namespace {

// With the heap used up: a registry that cannot grow, a nub pool that
// cannot grow and a thread that cannot be made all fail cleanly.
TEST_F(SemaphoreTest, ExhaustedHeapGivesNoMemory) {
  std::vector<uint64_t> got;
  Boot([&] {
    BecomeMainThread(15);
    static nbrk_semaphore sems[9];
    for (int i = 0; i < 7; ++i) NBRK_semaphore_init(&sems[i]);  // registry slots left: 8 - 7 - 0
    const uint32_t threads_before = _nbrk_thread_list_size;
    while (NBRK_malloc(4096) != nullptr) {
    }
    while (NBRK_malloc(32) != nullptr) {
    }
    got.push_back(NBRK_semaphore_init(&sems[7]));  // the last free registry slot: no growth needed
    got.push_back(NBRK_semaphore_init(&sems[8]));  // growth needed
    nbrk_semaphore* fired = nullptr;
    nbrk_semaphore* const many[4] = {&sems[0], &sems[1], &sems[2], &sems[3]};
    while (_nbrk_semaphore_free_nubs.num_free_nubs > 0) _nbrk_semaphore_nub_take();
    got.push_back(_nbrk_semaphore_wait_multiple(&fired, many, 4));
    got.push_back(KernelTest::Self().Spawn("no room", 20, [] {}) == nullptr);
    got.push_back(_nbrk_thread_list_size == threads_before);
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{NBRK_ST_OK, NBRK_ST_NO_MEMORY, NBRK_ST_NO_MEMORY, 1, 1}));
  EXPECT_FALSE(stopped()) << StopText();
}

}  // namespace
}  // namespace nimbra::testing
