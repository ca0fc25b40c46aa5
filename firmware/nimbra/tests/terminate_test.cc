#include <gtest/gtest.h>

#include "kernel_fixture.h"

namespace nimbra::testing {
namespace {

using TerminateTest = KernelTest;

TEST_F(TerminateTest, AThreadEndsItselfAndTheTerminatorFreesItsRecord) {
  static uint32_t firstId, secondId;
  static uint64_t terminated;
  static uint64_t heapBefore, heapAfter;
  Boot([&] {
    BecomeMainThread(20);
    ASSERT_EQ(_nbrk_thread_terminator_start(62, 1024), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_thread_terminator_start(62, 1024), NBRK_ST_ALREADY);
    heapBefore = NBRK_heap_free();
    nbrk_thread_t t = Spawn("short", 30, [&] {
      Log("short runs");
      NBRK_thread_terminate(nullptr);
      Log("short after its end");
    });
    firstId = t->id;
    nbrk_thread_t u = Spawn("next", 30, [&] { Log("next runs"); });
    secondId = u->id;
    terminated = _nbrk_thread_terminated_count();
    heapAfter = NBRK_heap_free();
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(log_, (std::vector<std::string>{"short runs", "next runs"}));
  EXPECT_EQ(terminated, 1u);
  // The ended thread's slot of the thread list serves the next thread.
  EXPECT_EQ(secondId, firstId);
  // Only the second thread (record, stack, context, time capsule) is left
  // of what the two took.
  EXPECT_LT(heapBefore - heapAfter, 2 * 2048u + 2048u);
}

TEST_F(TerminateTest, AnotherThreadIsEndedWhenRunnableOrSuspendedNotWhileItWaits) {
  static nbrk_status_t waiting, suspended, runnable, terminator, boot;
  static nbrk_semaphore sem;
  Boot([&] {
    BecomeMainThread(20);
    NBRK_semaphore_init(&sem);
    nbrk_thread_t w = Spawn("waits", 30, [&] { NBRK_semaphore_wait(&sem); Log("waiter woke"); });
    nbrk_thread_t s = Spawn("suspends", 30, [&] {
      Log("suspends runs");
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
      Log("suspended thread resumed");
    });
    nbrk_thread_t r = Spawn("runnable", 10, [&] { Log("runnable ran"); });
    waiting = NBRK_thread_terminate(w);
    suspended = NBRK_thread_terminate(s);
    runnable = NBRK_thread_terminate(r);
    // The terminator the first call started is not ended.
    nbrk_thread_t found = nullptr;
    const uint32_t irq = NBRK_disable_interrupts();
    for (uint32_t id = 0; id < _nbrk_thread_list_size && !found; ++id) {
      nbrk_thread_t x = _nbrk_thread_for_id(id);
      if (x && std::string(x->name) == "Terminator") found = x;
    }
    NBRK_restore_interrupts(irq);
    terminator = NBRK_thread_terminate(found);
    boot = NBRK_thread_terminate(NBRK_THREAD_INIT_THREAD);
    NBRK_semaphore_signal(&sem);
    Log("main done");
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(waiting, NBRK_ST_BUSY);
  EXPECT_EQ(suspended, NBRK_ST_OK);
  EXPECT_EQ(runnable, NBRK_ST_OK);
  EXPECT_EQ(terminator, NBRK_ST_BAD_ARGUMENT);
  EXPECT_EQ(boot, NBRK_ST_BAD_ARGUMENT);
  // The runnable thread of lower priority never ran; the waiter still
  // wakes, as it was not ended.
  EXPECT_EQ(log_, (std::vector<std::string>{"suspends runs", "waiter woke", "main done"}));
}

}  // namespace
}  // namespace nimbra::testing
