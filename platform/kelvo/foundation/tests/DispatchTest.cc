/*
 * Tests queues, timers and semaphores against a virtual clock that starts at zero and moves only
 * when the runtime is driven. Blocks and timers wait until a test calls a run function or waits on
 * a semaphore, which makes order and times exact. Most tests queue work that records itself in
 * trace or a counter, drive the runtime, then compare the record and the clock.
 */
#include "kelvo/foundation/Dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/foundation/Testing.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

class FoundationDispatch : public testing::RuntimeTest {
 protected:
  std::vector<std::string> trace;
  // The block captures this fixture, so it must run or be dropped before the fixture goes away.
  Block note(std::string what) {
    return [this, what] { trace.push_back(what); };
  }
};

TEST_F(FoundationDispatch, BlocksRunInQueueingOrderOnlyWhenDrained) {
  auto q = DispatchQueue::serial("com.test.q");
  DispatchQueue::main()->async(note("m1"));
  q->async(note("q1"));
  DispatchQueue::main()->async(note("m2"));
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(PendingBlockCount(), 3u);
  EXPECT_EQ(RunUntilIdle(), 3u);
  // Order holds across queues too: q1 runs between the two main blocks because it was queued
  // between them.
  EXPECT_EQ(trace, (std::vector<std::string>{"m1", "q1", "m2"}));
  EXPECT_EQ(Now(), 0ns);
}

TEST_F(FoundationDispatch, CurrentQueueIsTheOneRunningTheBlock) {
  auto q = DispatchQueue::serial("com.test.connectionQueue");
  EXPECT_EQ(DispatchQueue::current(), nullptr);
  q->async([&] {
    EXPECT_EQ(DispatchQueue::current(), q.get());
    EXPECT_FALSE(DispatchQueue::onMain());
    // sync() runs the block at once with main as the current queue, and the checks after it expect
    // the caller's queue to be back.
    DispatchQueue::main()->sync([&] { EXPECT_TRUE(DispatchQueue::onMain()); });
    EXPECT_EQ(DispatchQueue::current(), q.get());
    DispatchQueue::main()->async(note("posted to main"));
  });
  RunUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"posted to main"}));
  EXPECT_EQ(DispatchQueue::current(), nullptr);
}

TEST_F(FoundationDispatch, SuspendedQueueKeepsItsBlocks) {
  auto q = DispatchQueue::serial("s");
  q->async(note("q"));
  DispatchQueue::main()->async(note("m"));
  q->suspend();
  RunUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"m"}));
  // The suspended block is kept, not skipped for good, and draining still ends although it is
  // pending.
  EXPECT_EQ(q->pendingCount(), 1u);
  q->resume();
  RunUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"m", "q"}));
}

TEST_F(FoundationDispatch, DelayedBlocksAndTimersFireAtTheirTimeInOrder) {
  // Due at the same moment as the second timer but queued earlier, so it must come first in the
  // trace.
  DispatchQueue::main()->asyncAfter(Seconds(0.2), note("after 0.2"));
  auto t1 = Timer::scheduled(0.1, false, [&](Timer&) { trace.push_back("timer 0.1 at " + std::to_string(NowSeconds())); });
  auto t2 = Timer::scheduled(0.2, false, [&](Timer& t) {
    EXPECT_FALSE(t.isValid());  // a one-shot timer is spent once it fires
    trace.push_back("timer 0.2");
  });
  RunFor(99ms);
  EXPECT_TRUE(trace.empty());
  // 99 ms plus 1 ms lands exactly on the first fire time, which must count as due.
  RunFor(1ms);
  EXPECT_EQ(trace, (std::vector<std::string>{"timer 0.1 at 0.100000"}));
  EXPECT_FALSE(t1->isValid());
  RunFor(1s);
  EXPECT_EQ(trace, (std::vector<std::string>{"timer 0.1 at 0.100000", "after 0.2", "timer 0.2"}));
  EXPECT_EQ(Now(), 1100ms);
  EXPECT_EQ(PendingTimerCount(), 0u);
}

TEST_F(FoundationDispatch, RepeatingTimerFiresEveryIntervalUntilInvalidated) {
  std::vector<Duration> fires;
  auto t = Timer::scheduled(0.25, true, [&](Timer& timer) {
    fires.push_back(Now());
    // Invalidates from inside its own callback. Ten seconds would allow 40 fires, yet it stops
    // after the third at 750 ms.
    if (fires.size() == 3) timer.invalidate();
  });
  RunFor(10s);
  EXPECT_EQ(fires, (std::vector<Duration>{250ms, 500ms, 750ms}));
  EXPECT_FALSE(t->isValid());
  EXPECT_EQ(PendingTimerCount(), 0u);
}

TEST_F(FoundationDispatch, InvalidatedOrRescheduledTimerDoesNotFireEarly) {
  int fired = 0;
  auto a = Timer::scheduled(1.0, false, [&](Timer&) { ++fired; });
  // Adding 10 instead of 1 lets the final count show which timer fired.
  auto b = Timer::scheduled(1.0, false, [&](Timer&) { fired += 10; });
  a->invalidate();
  // Moves the fire from 1 s to 3 s, so the first 2 s pass quietly and the next second reaches it.
  b->setFireTime(Now() + 3s);
  EXPECT_EQ(PendingTimerCount(), 1u);
  RunFor(2s);
  EXPECT_EQ(fired, 0);
  RunFor(1s);
  EXPECT_EQ(fired, 10);
}

// The timer falls due at 1 s while its queue is suspended, so its fire waits there. Invalidating
// it must still win when the queue resumes.
TEST_F(FoundationDispatch, TimerInvalidatedAfterItsFireWasQueuedDoesNotRun) {
  auto q = DispatchQueue::serial("busy");
  int fired = 0;
  auto t = Timer::scheduled(1.0, false, [&](Timer&) { ++fired; }, q);
  q->suspend();
  RunFor(2s);
  t->invalidate();
  q->resume();
  RunUntilIdle();
  EXPECT_EQ(fired, 0);
}

TEST_F(FoundationDispatch, SemaphoreWaitDrainsOtherQueuesAndAdvancesTheClock) {
  auto worker = DispatchQueue::serial("worker");
  Semaphore done;
  bool signalledFromTimer = false;
  DispatchQueue::main()->async([&] {
    worker->asyncAfter(Seconds(2), [&] {
      signalledFromTimer = true;
      done.signal();
    });
    // Waiting inside a main block has to run the worker queue and advance the clock to 2 s, or the
    // signal could never arrive.
    EXPECT_TRUE(done.wait(10.0));
    EXPECT_EQ(Now(), 2s);
  });
  RunUntilIdle();
  EXPECT_TRUE(signalledFromTimer);

  Semaphore never;
  EXPECT_FALSE(never.wait(30.0));
  EXPECT_EQ(Now(), 32s);  // a time-out leaves the clock at the deadline
  // With no work left that could signal, a wait without a deadline gives up and returns false
  // instead of hanging.
  EXPECT_FALSE(never.wait(kForever));
}

TEST_F(FoundationDispatch, RunUntilQuietStopsAtTheLimit) {
  // The returned timer is not kept, yet it still fires: the second run becomes quiet at 5 s.
  Timer::scheduled(5.0, false, [](Timer&) {});
  EXPECT_FALSE(RunUntilQuiet(1s));
  EXPECT_TRUE(RunUntilQuiet(10s));
  EXPECT_EQ(Now(), 5s);
  auto forever = Timer::scheduled(1.0, true, [](Timer&) {});
  EXPECT_FALSE(RunUntilQuiet(1min));
  // The one-minute limit counts from the current 5 s, giving 65 s; a repeating timer never lets
  // the runtime become quiet.
  EXPECT_EQ(Now(), 65s);
}

TEST_F(FoundationDispatch, ResetDropsWorkAndKillsTimers) {
  auto t = Timer::scheduled(1.0, true, [&](Timer&) { trace.push_back("timer"); });
  // Long enough for one fire at 1 s. After the reset neither the timer nor the queued block may
  // add to the trace.
  RunFor(1500ms);
  DispatchQueue::main()->async(note("dropped"));
  ResetRuntime();
  EXPECT_EQ(Now(), 0ns);
  EXPECT_FALSE(t->isValid());
  RunFor(10s);
  EXPECT_EQ(trace, (std::vector<std::string>{"timer"}));
}

TEST_F(FoundationDispatch, SecondsConversionAndWallClock) {
  EXPECT_EQ(Seconds(0.125), 125ms);
  // Negative seconds are clamped to zero.
  EXPECT_EQ(Seconds(-1), 0ns);
  EXPECT_EQ(ToSeconds(1500ms), 1.5);
  EXPECT_EQ(WallClockSeconds(), 1767225600.0);
  SetWallClockBase(100);
  RunFor(2s);
  // Wall time is the base plus the virtual clock: 100 + 2.
  EXPECT_EQ(WallClockSeconds(), 102.0);
  auto q = DispatchQueue::serial("p");
  q->setPriority(47);
  EXPECT_EQ(q->priority(), 47);
}

}  // namespace
}  // namespace kelvo
