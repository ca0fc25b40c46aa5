/*
 * Checks the kernel's lock, recursive mutex and run-once by booting an image whose threads and
 * handlers record statuses and log lines, which the host compares once Run() returns. Priorities
 * fix the order of events: a spawned thread above main's priority runs before Spawn returns, a
 * lower one only when main pauses or parks. The locks are static, so threads can still use them
 * after main's body has returned.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.h"

namespace nimbra::testing {
namespace {

using LockTest = KernelTest;

// A null t reads the calling thread: low passes nullptr below and logs its own 30, then 5.
uint64_t EffectivePriority(nbrk_thread_t t) {
  uint64_t p = 0;
  NBRK_thread_get_attribute(t, NBRK_THREAD_ATTR_EFFECTIVE_PRIORITY, &p);
  return p;
}

TEST_F(LockTest, TryAndReentryReportOwnership) {
  std::vector<nbrk_status_t> s;
  bool owner_kept = false;
  Boot([&] {
    nbrk_thread_t main = BecomeMainThread(15);
    static nbrk_lock lock;
    NBRK_lock_init(&lock);
    s.push_back(NBRK_lock_try(&lock));
    s.push_back(NBRK_lock_try(&lock));
    // Re-entry is reported and not counted, so the single unlock below frees the lock and the last
    // try gets OK.
    s.push_back(NBRK_lock_lock(&lock));
    // At 20 against main's 15 this body runs inside Spawn, while main still owns the lock, so its
    // BUSY is the fourth status.
    Spawn("other", 20, [&] {
      s.push_back(NBRK_lock_try(&lock));
      NBRK_lock_unlock(&lock);  // not the owner: nothing changes
      owner_kept = NBRK_lock_owner(&lock) == main;
    });
    NBRK_lock_unlock(&lock);
    s.push_back(NBRK_lock_try(&lock));
  });
  Run();
  EXPECT_EQ(s, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_ALREADY_OWNED, NBRK_ST_ALREADY_OWNED, NBRK_ST_BUSY,
                                           NBRK_ST_OK}));
  EXPECT_EQ(s[1], 0x20002u);      // the statuses as a caller reads them
  EXPECT_EQ(s[3], 0x80000006u);
  EXPECT_TRUE(owner_kept);
}

// A priority-5 owner that blocks a 30 runs at 30 until it unlocks, then
// drops back to 5 and yields to the 30, which already owns the lock.
TEST_F(LockTest, PriorityInheritanceAndHandOff) {
  Boot([this] {
    BecomeMainThread(40);
    static nbrk_lock lock;
    static nbrk_semaphore go;
    NBRK_lock_init(&lock);
    NBRK_semaphore_init(&go);
    nbrk_thread_t low = Spawn("low", 5, [this] {
      NBRK_lock_lock(&lock);
      NBRK_semaphore_wait(&go);
      Log("low runs at " + std::to_string(EffectivePriority(nullptr)));
      NBRK_lock_unlock(&lock);
      Log("low back at " + std::to_string(EffectivePriority(nullptr)));
    });
    NBRK_scheduler_pause(1);  // low takes the lock and waits for go
    Spawn("high", 30, [this] {
      Log("high waits");
      NBRK_lock_lock(&lock);
      Log(std::string("high owns: ") + (NBRK_lock_owner(&lock) == NBRK_thread_current() ? "yes" : "no"));
      NBRK_lock_unlock(&lock);
    });
    NBRK_scheduler_pause(1);
    Log("low inherited " + std::to_string(EffectivePriority(low)));
    Spawn("middle", 20, [this] {
      NBRK_semaphore_wait(&go);  // behind low, which waits at 30 now
      Log("middle runs");
    });
    NBRK_scheduler_pause(1);
    // Low and middle are both waiting, so each signal wakes one of them. Neither preempts main at
    // 40, which is why "main signalled" is logged first. Low then runs at its inherited 30, ahead
    // of middle's 20; after its unlock it is back at 5 and logs last.
    NBRK_semaphore_signal(&go);
    NBRK_semaphore_signal(&go);
    Log("main signalled");
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"high waits", "low inherited 30", "main signalled", "low runs at 30",
                                            "high owns: yes", "middle runs", "low back at 5"}));
}

// Waiters at 10 and 20: the 20 gets the lock and the waiters bit stays
// set for the 10; of two 20s the one that blocked first wins.
TEST_F(LockTest, UnlockHandsToTheHighestWaiter) {
  uint64_t bits = 99;
  Boot([&] {
    BecomeMainThread(50);
    static nbrk_lock lock;
    NBRK_lock_init(&lock);
    NBRK_lock_lock(&lock);
    for (const auto& [name, priority] : std::vector<std::pair<const char*, uint8_t>>{
             {"ten", 10}, {"twenty-a", 20}, {"twenty-b", 20}}) {
      // The name is copied into the closure because the thread first runs at the pause, when the
      // loop's list is gone.
      Spawn(name, priority, [&, name = std::string(name)] {
        NBRK_lock_lock(&lock);
        // Sampled while twenty-a owns the lock and two threads still wait, so the low two bits
        // must read 1.
        if (name == "twenty-a") bits = lock & 3;
        Log(name);
        NBRK_lock_unlock(&lock);
      });
    }
    NBRK_scheduler_pause(1);  // all three block on the lock
    NBRK_lock_unlock(&lock);
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"twenty-a", "twenty-b", "ten"}));
  EXPECT_EQ(bits, 1u);
}

TEST_F(LockTest, BusyLockOutsideThreadContextStops) {
  Boot([this] {
    BecomeMainThread(15);
    static nbrk_lock lock;
    NBRK_lock_init(&lock);
    // Priority 20 beats main's 15, so the lock is already held when Spawn returns and the handler
    // is bound to find it busy.
    Spawn("holder", 20, [] { NBRK_lock_lock(&lock); });  // holds it and parks
    NBRK_interrupt_attach(NBRK_INTERRUPT(1, 40), [](void*) {
      ClearLine(40);
      NBRK_lock_lock(&lock);
    }, nullptr);
    NBRK_interrupt_enable(NBRK_INTERRUPT(1, 40));
    Log("armed");
  });
  // The first Run() arms the handler and idles; the line is raised after that, so the second Run()
  // takes the interrupt.
  Run();
  core().RaiseLine(40);
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  // rfind from position 0 matches only at the start of the text, which leaves the address after
  // the prefix free to vary.
  EXPECT_EQ(StopText().rfind("ThLock:0x", 0), 0u) << StopText();
}

TEST_F(LockTest, FreeLockCanBeTakenAtBootAndInHandlers) {
  std::vector<nbrk_status_t> s;
  Boot([&] {
    static nbrk_lock lock;
    NBRK_lock_init(&lock);
    s.push_back(NBRK_lock_lock(&lock));  // boot context, before any thread
    NBRK_lock_unlock(&lock);
    BecomeMainThread(15);
    NBRK_interrupt_attach(NBRK_INTERRUPT(1, 41), [](void* out) {
      // The handler captures nothing, so it reaches the test's vector through the pointer given at
      // attach. That vector lives in the test body and still exists during the second Run().
      auto& s = *static_cast<std::vector<nbrk_status_t>*>(out);
      ClearLine(41);
      s.push_back(NBRK_lock_lock(&lock));
      NBRK_lock_unlock(&lock);
    }, &s);
    NBRK_interrupt_enable(NBRK_INTERRUPT(1, 41));
  });
  Run();
  core().RaiseLine(41);
  Run();
  EXPECT_EQ(s, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_OK}));
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(LockTest, RecursiveMutexNestsAMillionDeep) {
  int depth = 0;
  Boot([&] {
    BecomeMainThread();
    static nbrk_recursive_mutex m;
    m = nbrk_recursive_mutex{};
    for (int i = 0; i < 1000000; ++i) _nbrk_mutex_lock(&m);
    depth = m.recursion;
    // As many unlocks as locks bring the lock word back to 0; the log line below records that.
    for (int i = 0; i < 1000000; ++i) _nbrk_mutex_unlock(&m);
    Log(m.lock == 0 ? "released" : "still held");
    for (int i = 0; i < 1000000; ++i) _nbrk_mutex_lock(&m);
    // The loop has brought recursion to 1000000, so this lock fails the check recursion < 1000000
    // and stops the image.
    _nbrk_mutex_lock(&m);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_EQ(depth, 1000000);
  EXPECT_EQ(log_, std::vector<std::string>{"released"});
  EXPECT_NE(StopText().find("ASSERTION FAILED: thread_mutex.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\tmtx->recursion < 1000000\n"), std::string::npos) << StopText();
}

TEST_F(LockTest, RunOnceRunsOnce) {
  static int runs;
  // A static keeps its value if the test is repeated in one process, so the count is reset here
  // and the once object below.
  runs = 0;
  Boot([] {
    BecomeMainThread();
    static nbrk_once once;
    once = nbrk_once{};
    _nbrk_once_run(&once, [] { ++runs; });
    // A different callback on the same once object is skipped too, so runs stays at 1.
    _nbrk_once_run(&once, [] { ++runs; });
  });
  Run();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace nimbra::testing
