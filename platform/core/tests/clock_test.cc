#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "core_harness.h"
#include "simcore/core.h"
#include "simcore/time.h"

namespace simcore {
namespace {

using testing::Harness;

// Timer interrupts: stop the timer as a kernel's handler does, so the level
// drops.
void StopTimerOnInterrupt(Harness& h) {
  h.on_interrupt = [&h](int line) {
    if (line == static_cast<int>(h.core.config().timer_line)) h.core.TimerWriteControl(0);
  };
}

TEST(Clock, StartsAtTheConfiguredValue) {
  CoreConfig config;
  config.start_ticks = 0xFFFF'FFFF'FFFF'0000u;
  Core core(config);
  EXPECT_EQ(core.Now(), 0xFFFF'FFFF'FFFF'0000u);
  core.AdvanceClock(0x10000);
  EXPECT_EQ(core.Now(), UINT64_MAX);  // saturates rather than wrapping
  EXPECT_EQ(core.frequency(), 24'000'000u);
}

TEST(Clock, IdleCoreJumpsToTheTimerDeadline) {
  CoreConfig config;
  config.start_ticks = 1000;
  Harness h(config);
  StopTimerOnInterrupt(h);
  h.Boot([&] {
    h.core.UnmaskIrq();
    h.core.TimerWriteValue(240);  // 10 microseconds
    h.core.TimerWriteControl(Core::kTimerEnable);
    h.core.WaitForInterrupt();
    h.log.push_back("woke at " + std::to_string(h.core.Now()));
  });
  EXPECT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.log, std::vector<std::string>{"woke at 1240"});
  ASSERT_EQ(h.taken.size(), 1u);
  EXPECT_EQ(h.taken[0].line, 30);
  EXPECT_EQ(h.taken[0].time, 1240u);
}

TEST(Clock, MaskedTimerIsNoDeadline) {
  Harness h;
  h.Boot([&] {
    h.core.TimerWriteValue(100);
    h.core.TimerWriteControl(Core::kTimerEnable | Core::kTimerIMask);
  });
  EXPECT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.core.Now(), 0u);
  EXPECT_FALSE(h.core.line_pending(30));
  h.core.AdvanceClock(100);
  EXPECT_EQ(h.core.TimerReadControl(), Core::kTimerEnable | Core::kTimerIMask | Core::kTimerIStatus);
  EXPECT_FALSE(h.core.line_pending(30));
}

TEST(Clock, RunUntilStopsAtTheAskedTimeBeforeALaterDeadline) {
  Harness h;
  StopTimerOnInterrupt(h);
  h.Boot([&] {
    h.core.UnmaskIrq();
    h.core.TimerWriteCompare(5000);
    h.core.TimerWriteControl(Core::kTimerEnable);
  });
  EXPECT_EQ(h.core.RunUntil(4000), RunResult::kTimeReached);
  EXPECT_EQ(h.core.Now(), 4000u);
  EXPECT_EQ(h.core.RunFor(1000), RunResult::kTimeReached);
  EXPECT_EQ(h.core.Now(), 5000u);
  ASSERT_EQ(h.taken.size(), 1u);
  EXPECT_EQ(h.taken[0].time, 5000u);
  EXPECT_EQ(h.core.Run(), RunResult::kIdle);
}

TEST(Clock, TimerValueIsSignedDistanceToCompare) {
  CoreConfig config;
  config.start_ticks = 0xFFFF'FFF0;  // 32-bit counter wrap on the way
  Core core(config);
  core.TimerWriteValue(0x20);
  EXPECT_EQ(core.TimerReadCompare(), 0x1'0000'0010u);
  EXPECT_EQ(core.TimerReadValue(), 0x20);
  core.AdvanceClock(0x30);
  EXPECT_EQ(core.TimerReadValue(), -0x10);
  core.TimerWriteValue(-5);
  EXPECT_EQ(core.TimerReadCompare(), 0x1'0000'0020u - 5);
}

TEST(Clock, HostEventsRunAtTheirTimesInOrder) {
  Harness h;
  std::vector<std::pair<uint64_t, int>> ran;
  h.core.ScheduleAt(300, [&] { ran.push_back({h.core.Now(), 2}); });
  h.core.ScheduleAt(100, [&] { ran.push_back({h.core.Now(), 1}); });
  h.core.ScheduleAt(300, [&] {
    ran.push_back({h.core.Now(), 3});
    h.core.RaiseLine(40);
  });
  h.Boot([&] {
    h.core.UnmaskIrq();
    h.core.WaitForInterrupt();
    h.log.push_back("woke at " + std::to_string(h.core.Now()));
  });
  EXPECT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(ran, (std::vector<std::pair<uint64_t, int>>{{100, 1}, {300, 2}, {300, 3}}));
  EXPECT_EQ(h.log, std::vector<std::string>{"woke at 300"});
  ASSERT_EQ(h.taken.size(), 1u);
  EXPECT_EQ(h.taken[0].line, 40);
}

TEST(Clock, AdvanceRunsEventsAndFiresTheTimer) {
  Harness h;
  StopTimerOnInterrupt(h);
  h.Boot([&] {
    h.core.UnmaskIrq();
    h.core.TimerWriteCompare(50);
    h.core.TimerWriteControl(Core::kTimerEnable);
  });
  EXPECT_EQ(h.core.RunUntil(10), RunResult::kTimeReached);
  int ran = 0;
  h.core.ScheduleAt(20, [&] { ++ran; });
  h.core.AdvanceClock(100);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(h.core.Now(), 110u);
  EXPECT_TRUE(h.core.line_pending(30));
  EXPECT_EQ(h.core.Run(), RunResult::kIdle);
  ASSERT_EQ(h.taken.size(), 1u);
  EXPECT_EQ(h.taken[0].time, 110u);
}

// Work the core's own thread does outside an event (a device model's job
// inside a register write) is progress on every look while it lasts; once
// it ended, an idle core's progress stands still.
TEST(Clock, WorkUnderWayOutsideAnEventIsProgress) {
  Harness h;
  std::atomic<int> phase{0};
  h.Boot([&] {
    h.core.BeginWork();
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    h.core.EndWork();
  });
  uint64_t first = 0, second = 0;
  std::thread watcher([&] {
    while (phase.load() != 1) std::this_thread::yield();
    first = h.core.progress();
    second = h.core.progress();
    phase = 2;
  });
  EXPECT_EQ(h.core.Run(), RunResult::kIdle);
  watcher.join();
  EXPECT_NE(first, second) << "a look during the work saw the core standing still";
  const uint64_t idle = h.core.progress();
  EXPECT_EQ(h.core.progress(), idle);
}

// While a host thread has work in flight the clock does not jump; when the
// work ends the core goes on to its deadline.
TEST(Clock, HostWorkHoldsTheClock) {
  Harness h;
  StopTimerOnInterrupt(h);
  std::atomic<bool> waiting{false};
  h.on_interrupt = [&](int) {
    h.core.TimerWriteControl(0);
    h.core.Halt(StopReason::kHalted, "fired at " + std::to_string(h.core.Now()));
  };
  h.Boot([&] {
    h.core.UnmaskIrq();
    h.core.TimerWriteCompare(1000);
    h.core.TimerWriteControl(Core::kTimerEnable);
    waiting = true;
  });
  {
    Core::HostWork work(h.core);
    h.core.StartThread();
    while (!waiting) std::this_thread::yield();
    EXPECT_EQ(h.core.Now(), 0u);
  }
  h.core.WaitUntilStopped();
  h.core.Shutdown();
  EXPECT_EQ(h.core.stop_info().text, "fired at 1000");
}

// A host that owes the image an answer (or work in flight).
struct Owed {
  std::atomic<Core::HostOwed> owed{Core::HostOwed::kAnswer};
  static Core::HostOwed Owes(void* self) { return static_cast<Owed*>(self)->owed.load(); }
};

// An hour of the core's counter, and how far it runs while the host owes
// an answer.
constexpr uint64_t kHour = 3600ull * kTimeBase24MHz;
constexpr uint64_t kLead = Core::kOwedLeadSeconds * kTimeBase24MHz;

// While the host owes an answer the clock jumps no further than the lead
// past where it was, not to a deadline an hour away; once the answer is
// there (written in memory, nothing rung) the core goes on to its
// deadline, and a host's step lets it go there while the answer is still
// owed.
TEST(Clock, AnAnswerTheHostOwesHoldsTheClockWithinItsLead) {
  struct Case {
    const char* what;
    bool answer;  // the host answers (else it steps the clock)
  } const cases[] = {
      {"answered", true},
      {"stepped while still owed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    Owed host;
    std::atomic<bool> waiting{false};
    std::atomic<uint64_t> fired{0};
    h.on_interrupt = [&](int) {
      h.core.TimerWriteControl(0);
      fired = h.core.Now();
    };
    h.core.SetHostOwes(&Owed::Owes, &host);
    h.Boot([&] {
      h.core.UnmaskIrq();
      h.core.TimerWriteCompare(kHour);
      h.core.TimerWriteControl(Core::kTimerEnable);
      waiting = true;
    });
    h.core.StartThread();
    while (!waiting) std::this_thread::yield();
    h.core.ScheduleAt(kLead / 2, [] {});  // a deadline within the lead is reached
    while (h.core.Now() < kLead / 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(h.core.Now(), kLead);
    EXPECT_EQ(fired.load(), 0u);
    if (c.answer) {
      host.owed = Core::HostOwed::kNothing;
    } else {
      h.core.LetClockRunWhileOwed(kHour);
    }
    while (fired.load() == 0) std::this_thread::yield();
    h.core.Shutdown();
    EXPECT_EQ(fired.load(), kHour);
  }
}

// A step lets the clock go past the lead to its own target while the
// answer is owed, and no further: the deadline beyond it waits for the
// answer.
TEST(Clock, AStepWhileOwedGoesToItsTarget) {
  Harness h;
  Owed host;
  std::atomic<bool> waiting{false};
  std::atomic<uint64_t> fired{0};
  h.on_interrupt = [&](int) {
    h.core.TimerWriteControl(0);
    fired = h.core.Now();
  };
  h.core.SetHostOwes(&Owed::Owes, &host);
  h.Boot([&] {
    h.core.UnmaskIrq();
    h.core.TimerWriteCompare(kHour);
    h.core.TimerWriteControl(Core::kTimerEnable);
    waiting = true;
  });
  h.core.StartThread();
  while (!waiting) std::this_thread::yield();
  h.core.LetClockRunWhileOwed(kHour / 2);
  while (h.core.Now() < kHour / 2) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(h.core.Now(), kHour / 2);
  EXPECT_EQ(fired.load(), 0u);
  host.owed = Core::HostOwed::kNothing;
  while (fired.load() == 0) std::this_thread::yield();
  h.core.Shutdown();
  EXPECT_EQ(fired.load(), kHour);
}

// Work in flight with the host (a grant of shared memory the image waits
// for) gives the clock no lead: the idle core hands back to the host with
// its clock where it was, however near its deadline, and goes there only
// once the work is done; a host's step still moves it as far as the step
// goes. An answer the host owes lets it go on to a deadline within the
// lead at once. Run on the calling thread: each Run returns where the
// core would wait for the host.
TEST(Clock, WorkInFlightWithTheHostGivesTheClockNoLead) {
  struct Case {
    const char* what;
    Core::HostOwed owed;
    uint64_t step;   // the host's step while it owes (0: none)
    uint64_t now;    // the clock when the core first hands back
    bool fired;      // the timer fired before the host's part was done
  } const cases[] = {
      {"work in flight", Core::HostOwed::kWork, 0, 0, false},
      {"work in flight, a step of the host's", Core::HostOwed::kWork, 400, 400, false},
      {"an answer owed", Core::HostOwed::kAnswer, 0, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    StopTimerOnInterrupt(h);
    Owed host;
    host.owed = c.owed;
    h.core.SetHostOwes(&Owed::Owes, &host);
    if (c.step != 0) h.core.LetClockRunWhileOwed(c.step);
    h.Boot([&] {
      h.core.UnmaskIrq();
      h.core.TimerWriteCompare(1000);
      h.core.TimerWriteControl(Core::kTimerEnable);
    });
    EXPECT_EQ(h.core.Run(), RunResult::kIdle);
    EXPECT_EQ(h.core.Now(), c.now);
    EXPECT_EQ(h.taken.size(), c.fired ? 1u : 0u);
    host.owed = Core::HostOwed::kNothing;
    EXPECT_EQ(h.core.Run(), RunResult::kIdle);
    ASSERT_EQ(h.taken.size(), 1u);
    EXPECT_EQ(h.taken[0].time, 1000u);
  }
}

// The timer (line 30) halts the core when it fires.
void HaltOnTheTimer(Harness& h) {
  h.on_interrupt = [&h](int line) {
    if (line == 30) {
      h.core.TimerWriteControl(0);
      h.core.Halt(StopReason::kHalted, "timer");
    }
  };
}

// The queued entry's line 5 came at time 0, before the clock jumped to the
// timer at 1000.
void ExpectTheEntryAtZeroThenTheTimer(const Harness& h) {
  ASSERT_EQ(h.taken.size(), 2u);
  EXPECT_EQ(h.taken[0].line, 5);
  EXPECT_EQ(h.taken[0].time, 0u);
  EXPECT_EQ(h.taken[1].line, 30);
  EXPECT_EQ(h.taken[1].time, 1000u);
}

// A queue of host work the core drains itself (a link's ring): entries
// raise line 5 as they are taken. `busy` stands for another thread taking
// from the queue at that moment.
struct TestQueue {
  Core* core = nullptr;
  std::atomic<uint32_t> produced{0};
  std::atomic<uint32_t> consumed{0};
  std::atomic<bool> busy{false};
  std::atomic<unsigned> drains{0};
  static Core::HostQueueTake Drain(void* self, bool one) {
    (void)one;
    auto* q = static_cast<TestQueue*>(self);
    ++q->drains;
    if (q->busy) return Core::HostQueueTake::kBusy;
    q->Take();
    return Core::HostQueueTake::kTook;
  }
  void Take() {
    while (consumed != produced) {
      core->RaiseLine(5);
      ++consumed;
    }
  }
};

// What the host queued is taken at the core's delivery points and before
// its clock may jump, so a posted entry is never passed by time; while
// another thread is taking it, the clock waits as for host work.
TEST(Clock, QueuedHostWorkIsTakenBeforeTheClockJumps) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "taken by another thread" : "taken by the core");
    Harness h;
    TestQueue queue;
    queue.core = &h.core;
    h.core.SetHostQueue(&queue.produced, &queue.consumed, &TestQueue::Drain, &queue);
    HaltOnTheTimer(h);
    std::atomic<bool> waiting{false};
    h.Boot([&] {
      h.core.TimerWriteCompare(1000);
      h.core.TimerWriteControl(Core::kTimerEnable);
      waiting = true;
      h.core.UnmaskIrq();  // a delivery point
      h.log.push_back("unmasked");
    });
    queue.busy = busy;
    queue.produced = 1;
    h.core.StartThread();
    if (busy) {
      while (!waiting || queue.drains < 2) std::this_thread::yield();
      EXPECT_EQ(h.core.Now(), 0u);
      queue.Take();  // the other thread's take ends
      queue.busy = false;
      h.core.HostQueueChanged();
    }
    h.core.WaitUntilStopped();
    h.core.Shutdown();
    ExpectTheEntryAtZeroThenTheTimer(h);
    // Taken by the core, the entry came in at the unmask itself.
    if (!busy) {
      EXPECT_EQ(h.log, std::vector<std::string>{"unmasked"});
    }
  }
}

// A queue whose units carry their own mark (a ring's stamps): the core's
// delivery points find a marked unit before the producer's index moved
// (the index is stored after the mark), and a producer that moves its
// index without marking the unit is still seen where the core waits, before
// its clock may jump.
struct MarkedQueue {
  Core* core = nullptr;
  std::atomic<uint32_t> produced{0};
  std::atomic<uint32_t> consumed{0};
  std::atomic<uint32_t> marks[4] = {};
  std::atomic<uint32_t> produced_at_first_take{UINT32_MAX};
  static bool Written(void* self, uint32_t index) {
    auto* q = static_cast<MarkedQueue*>(self);
    return q->marks[index % 4].load(std::memory_order_acquire) == index + 1;
  }
  static Core::HostQueueTake Drain(void* self, bool) {
    auto* q = static_cast<MarkedQueue*>(self);
    while (static_cast<int32_t>(q->produced - q->consumed) > 0 || Written(q, q->consumed)) {
      uint32_t none = UINT32_MAX;
      q->produced_at_first_take.compare_exchange_strong(none, q->produced.load());
      q->core->RaiseLine(5);
      ++q->consumed;
    }
    return Core::HostQueueTake::kTook;
  }
};

TEST(Clock, AMarkedUnitIsFoundByItsMarkAndAnUnmarkedOneByTheIndexes) {
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "marked, the index not moved yet" : "the index moved, no mark");
    Harness h;
    MarkedQueue queue;
    queue.core = &h.core;
    h.core.SetHostQueue(&queue.produced, &queue.consumed, &MarkedQueue::Drain, &queue, false, nullptr, nullptr,
                        &MarkedQueue::Written);
    HaltOnTheTimer(h);
    h.Boot([&] {
      h.core.TimerWriteCompare(1000);
      h.core.TimerWriteControl(Core::kTimerEnable);
      h.core.UnmaskIrq();  // a delivery point
    });
    if (marked) {
      queue.marks[0] = 1;
    } else {
      queue.produced = 1;
    }
    h.core.StartThread();
    h.core.WaitUntilStopped();
    h.core.Shutdown();
    ExpectTheEntryAtZeroThenTheTimer(h);
    EXPECT_EQ(queue.produced_at_first_take.load(), marked ? 0u : 1u);
  }
}

// On the host's clock a core that found its queue held by another thread
// has not settled: the host's next step must not pass the entry. It looks
// again once that thread lets go, and takes the entry where it idled.
TEST(Clock, ACoreThatFoundItsQueueBusyHasNotSettled) {
  Harness h;
  TestQueue queue;
  queue.core = &h.core;
  h.core.SetHostQueue(&queue.produced, &queue.consumed, &TestQueue::Drain, &queue, /*when_idle=*/true);
  h.Boot([&] { h.core.UnmaskIrq(); });
  h.core.HoldClock(0);
  queue.busy = true;
  queue.produced = 1;
  h.core.StartThread();
  while (queue.drains < 1) std::this_thread::yield();
  EXPECT_FALSE(h.core.WaitSettled(std::chrono::milliseconds(50)));
  queue.busy = false;
  h.core.HostQueueChanged();  // the other thread let go
  ASSERT_TRUE(h.core.WaitSettled(std::chrono::seconds(10)));
  h.core.Shutdown();
  ASSERT_EQ(h.taken.size(), 1u);
  EXPECT_EQ(h.taken[0].line, 5);
  EXPECT_EQ(h.taken[0].time, 0u);
}

// Waits (yielding) until `done` holds; false after ten seconds.
template <typename Done>
bool Eventually(const Done& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// With the queue's doorbell word, the idle core sleeps on that word and
// counts itself in the sleeping flag: a producer that rings the word when
// the flag is up (as a ring's producer does) wakes the core itself, with
// no other thread to tell it. On the real clock the same holds while the
// core waits for a deadline (here a timer a minute away).
TEST(Clock, ACoreWithADoorbellWordSleepsOnItAndTheProducerWakesIt) {
  for (const ClockMode mode : {ClockMode::kVirtual, ClockMode::kRealTime}) {
    SCOPED_TRACE(mode == ClockMode::kVirtual ? "virtual clock" : "real clock, a deadline ahead");
    CoreConfig config;
    config.clock_mode = mode;
    Harness h(config);
    TestQueue queue;
    queue.core = &h.core;
    std::atomic<uint32_t> doorbell{0}, sleeping{0};
    h.core.SetHostQueue(&queue.produced, &queue.consumed, &TestQueue::Drain, &queue, false, &doorbell, &sleeping);
    h.Boot([&] {
      h.core.UnmaskIrq();
      if (mode == ClockMode::kRealTime) {
        h.core.TimerWriteCompare(h.core.Now() + 60 * config.frequency_hz);
        h.core.TimerWriteControl(Core::kTimerEnable);
      }
    });
    h.core.StartThread();
    for (unsigned round = 1; round <= 3; ++round) {
      ASSERT_TRUE(Eventually([&] { return sleeping.load() != 0; })) << "not asleep on the word, round " << round;
      queue.produced.fetch_add(1, std::memory_order_seq_cst);
      if (sleeping.load(std::memory_order_seq_cst) != 0) {
        doorbell.fetch_add(1, std::memory_order_seq_cst);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&doorbell), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
      }
      ASSERT_TRUE(Eventually([&] { return queue.consumed.load() == round; })) << "round " << round;
    }
    // What else wakes the wait (a line raised from another thread) rings
    // the word too.
    ASSERT_TRUE(Eventually([&] { return sleeping.load() != 0; }));
    const uint32_t rung = doorbell.load();
    h.core.RaiseLine(7);
    ASSERT_TRUE(Eventually([&] { return !h.core.line_pending(7); }));  // taken (the entry lowers it)
    h.core.Shutdown();
    EXPECT_NE(doorbell.load(), rung);
    ASSERT_EQ(h.taken.size(), 4u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(h.taken[i].line, 5);
    EXPECT_EQ(h.taken[3].line, 7);
  }
}

// A host queue whose producer says it last pushed from the processor the
// core runs on: the core's wait does not spin for it (the producer, on
// that processor too, pushes only once the core gives it up) and sleeps
// on the word at once; the producer's push still wakes it and every entry
// is taken. A producer on another processor, or one that does not say,
// is spun for as before. The whole test runs on one processor, so that
// the core's thread is where the word says.
TEST(Clock, ACoreDoesNotSpinForAHostThatLastPushedFromItsProcessor) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const int cpu = sched_getcpu();
  ASSERT_GE(cpu, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  struct Case {
    const char* name;
    uint32_t producer_cpu;  // the word's value
    bool left;              // whether each wait leaves its spin
  };
  const Case cases[] = {
      {"the producer on the core's processor", static_cast<uint32_t>(cpu) + 1, true},
      {"the producer on another processor", static_cast<uint32_t>(cpu) + 2, false},
      {"the producer does not say", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    TestQueue queue;
    queue.core = &h.core;
    std::atomic<uint32_t> doorbell{0}, sleeping{0}, producer_cpu{c.producer_cpu};
    h.core.SetHostQueue(&queue.produced, &queue.consumed, &TestQueue::Drain, &queue, false, &doorbell, &sleeping,
                        nullptr, &producer_cpu);
    h.Boot([&] { h.core.UnmaskIrq(); });
    h.core.StartThread();
    constexpr unsigned kRounds = 3;
    for (unsigned round = 1; round <= kRounds; ++round) {
      ASSERT_TRUE(Eventually([&] { return sleeping.load() != 0; })) << "not asleep on the word, round " << round;
      queue.produced.fetch_add(1, std::memory_order_seq_cst);
      if (sleeping.load(std::memory_order_seq_cst) != 0) {
        doorbell.fetch_add(1, std::memory_order_seq_cst);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&doorbell), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
      }
      ASSERT_TRUE(Eventually([&] { return queue.consumed.load() == round; })) << "round " << round;
    }
    ASSERT_TRUE(Eventually([&] { return sleeping.load() != 0; }));
    h.core.Shutdown();
    if (c.left) {
      EXPECT_GE(h.core.spins_left_to_host(), kRounds + 1);  // each wait, the last one too
    } else {
      EXPECT_EQ(h.core.spins_left_to_host(), 0u);
    }
    ASSERT_EQ(h.taken.size(), kRounds);
    for (const auto& t : h.taken) EXPECT_EQ(t.line, 5);
  }
  sched_setaffinity(0, sizeof before, &before);
}

// A clock the host holds goes no further than the hold: the idle core
// settles short of its deadline, and a later hold lets it go as far as
// that, deadline by deadline.
TEST(Clock, AHeldClockJumpsNoFurtherThanTheHoldAndTheCoreSettles) {
  Harness h;
  std::vector<uint64_t> fired;
  h.on_interrupt = [&](int) {
    fired.push_back(h.core.Now());
    h.core.TimerWriteCompare(h.core.Now() + 1000);
  };
  h.Boot([&] {
    h.core.UnmaskIrq();
    h.core.TimerWriteCompare(1000);
    h.core.TimerWriteControl(Core::kTimerEnable);
    for (;;) h.core.WaitForInterrupt();
  });
  h.core.HoldClock(0);
  h.core.StartThread();
  ASSERT_TRUE(h.core.WaitSettled(std::chrono::seconds(10)));
  EXPECT_EQ(h.core.Now(), 0u);
  EXPECT_TRUE(fired.empty());

  h.core.HoldClock(3500);
  while (h.core.Now() < 3500) std::this_thread::yield();
  ASSERT_TRUE(h.core.WaitSettled(std::chrono::seconds(10)));
  EXPECT_EQ(h.core.Now(), 3500u);
  EXPECT_EQ(fired, (std::vector<uint64_t>{1000, 2000, 3000}));
  h.core.Shutdown();
  EXPECT_TRUE(h.core.WaitSettled(std::chrono::milliseconds(1)));  // a stopped core is settled
}

// The same for a loop polling what the host writes, on a core of its own
// thread: it counts as settled once it has looked after the host began to
// wait, so the host's settle sees its write taken; a held clock let go
// runs it to its timers as a wait for an interrupt would.
TEST(Clock, APollingLoopSettlesOnItsOwnThreadAndRunsToTheHoldsTimers) {
  Harness h;
  std::atomic<int> flag{0};
  std::atomic<uint64_t> seen{UINT64_MAX};
  std::vector<uint64_t> fired;
  h.on_interrupt = [&](int) {
    fired.push_back(h.core.Now());
    h.core.TimerWriteCompare(h.core.Now() + 1000);
  };
  h.Boot([&] {
    while (flag.load() == 0) h.core.PollPause();
    seen = h.core.Now();
    h.core.UnmaskIrq();
    h.core.TimerWriteCompare(1000);
    h.core.TimerWriteControl(Core::kTimerEnable);
    for (;;) h.core.PollPause();
  });
  h.core.HoldClock(0);
  h.core.StartThread();
  ASSERT_TRUE(h.core.WaitSettled(std::chrono::seconds(10)));
  EXPECT_EQ(seen.load(), UINT64_MAX);
  flag = 1;
  ASSERT_TRUE(h.core.WaitSettled(std::chrono::seconds(10)));
  EXPECT_EQ(seen.load(), 0u);
  EXPECT_EQ(h.core.Now(), 0u);
  h.core.HoldClock(2500);
  while (h.core.Now() < 2500) std::this_thread::yield();
  ASSERT_TRUE(h.core.WaitSettled(std::chrono::seconds(10)));
  EXPECT_EQ(h.core.Now(), 2500u);
  h.core.Shutdown();
  EXPECT_EQ(fired, (std::vector<uint64_t>{1000, 2000}));
}

// A host's step queued to a core on its own thread on the host's clock
// (the ring's clock step): the core takes it where it settles, runs on to
// its target with the timer falling due at its own times on the way, and
// ends it once settled there, on its own thread, with nothing else to wake;
// the same for a loop that polls. A second step ends where the first left
// off, and a step of 0 at once.
struct StepQueue {
  Core* core = nullptr;
  std::atomic<uint32_t> produced{0};
  std::atomic<uint32_t> consumed{0};
  std::atomic<uint64_t> ticks{0};
  std::atomic<uint64_t> ended{UINT64_MAX};  // the counter the last step ended at
  std::atomic<size_t> fired_when_ended{0};
  std::vector<uint64_t>* fired = nullptr;
  static Core::HostQueueTake Drain(void* self, bool) {
    auto* q = static_cast<StepQueue*>(self);
    if (q->consumed == q->produced) return Core::HostQueueTake::kNothing;
    q->core->BeginHostStep(q->core->Now() + q->ticks, &StepQueue::Done, q);
    ++q->consumed;
    return Core::HostQueueTake::kTook;
  }
  static void Done(void* self, uint64_t counter) {
    auto* q = static_cast<StepQueue*>(self);
    q->fired_when_ended = q->fired->size();
    q->ended = counter;
  }
  // Queues a step of `step` ticks and waits for its end.
  uint64_t Step(uint64_t step) {
    ended = UINT64_MAX;
    ticks = step;
    ++produced;
    core->HostQueueChanged();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended == UINT64_MAX && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return ended;
  }
};

TEST(Clock, AQueuedHostStepEndsWhereTheCoreSettlesAtItsTarget) {
  for (const bool polls : {false, true}) {
    SCOPED_TRACE(polls ? "a polling loop" : "a wait for an interrupt");
    Harness h;
    std::vector<uint64_t> fired;
    StepQueue queue;
    queue.core = &h.core;
    queue.fired = &fired;
    h.core.SetHostQueue(&queue.produced, &queue.consumed, &StepQueue::Drain, &queue, /*when_idle=*/true);
    h.on_interrupt = [&](int) {
      fired.push_back(h.core.Now());
      h.core.TimerWriteCompare(h.core.Now() + 1000);
    };
    h.Boot([&] {
      h.core.UnmaskIrq();
      h.core.TimerWriteCompare(1000);
      h.core.TimerWriteControl(Core::kTimerEnable);
      if (polls) {
        for (;;) h.core.PollPause();
      }
    });
    h.core.HoldClock(0);
    h.core.StartThread();
    EXPECT_EQ(queue.Step(2500), 2500u);
    EXPECT_EQ(queue.fired_when_ended.load(), 2u);  // both timers on the way ran before the end
    EXPECT_EQ(queue.Step(500), 3000u);
    EXPECT_EQ(queue.fired_when_ended.load(), 3u);  // the timer at the target too
    EXPECT_EQ(queue.Step(0), 3000u);
    ASSERT_TRUE(h.core.WaitSettled(std::chrono::seconds(10)));
    EXPECT_EQ(h.core.Now(), 3000u);
    EXPECT_FALSE(h.core.FinishHostStep());  // none under way
    h.core.Shutdown();
    EXPECT_EQ(fired, (std::vector<uint64_t>{1000, 2000, 3000}));
  }
}

// A step that the core does not end itself (here host work in flight
// keeps its clock where it is) is ended from another thread: the clock
// goes to the target, and the end runs there, once.
TEST(Clock, AHostStepTheCoreDoesNotEndIsEndedFromAnotherThread) {
  Harness h;
  std::vector<uint64_t> fired;
  StepQueue queue;
  queue.core = &h.core;
  queue.fired = &fired;
  h.core.SetHostQueue(&queue.produced, &queue.consumed, &StepQueue::Drain, &queue, /*when_idle=*/true);
  h.Boot([] {});
  h.core.HoldClock(0);
  h.core.BeginHostWork();
  queue.ticks = 700;
  ++queue.produced;
  h.core.StartThread();
  while (queue.consumed == 0) std::this_thread::yield();
  EXPECT_EQ(queue.ended.load(), UINT64_MAX);
  EXPECT_EQ(h.core.Now(), 0u);
  EXPECT_TRUE(h.core.FinishHostStep());
  EXPECT_EQ(queue.ended.load(), 700u);
  EXPECT_FALSE(h.core.FinishHostStep());
  h.core.EndHostWork();
  ASSERT_TRUE(h.core.WaitSettled(std::chrono::seconds(10)));
  EXPECT_EQ(h.core.Now(), 700u);
  h.core.Shutdown();
}

// A loop polling what only the host writes, on a core the host runs step
// by step: the run ends once the loop has looked with nothing to take, the
// next run finds the host's write; a poll also lets the clock reach the
// timer within the run's limit, as a wait for an interrupt does.
TEST(Clock, APollingLoopEndsTheHostsRunAndSeesItsWriteInTheNext) {
  Harness h;
  StopTimerOnInterrupt(h);
  std::atomic<int> flag{0};
  int rounds = 0;
  h.Boot([&] {
    h.core.UnmaskIrq();
    while (flag.load() == 0) {
      ++rounds;
      h.core.PollPause();
    }
    h.log.push_back("flag seen at " + std::to_string(h.core.Now()));
    h.core.TimerWriteCompare(h.core.Now() + 500);
    h.core.TimerWriteControl(Core::kTimerEnable);
    while (h.taken.empty()) h.core.PollPause();
    h.log.push_back("timer taken at " + std::to_string(h.core.Now()));
  });
  EXPECT_EQ(h.core.RunUntil(0), RunResult::kTimeReached);
  EXPECT_EQ(rounds, 2);  // one look more after the first, then the host's turn
  EXPECT_EQ(h.core.RunUntil(0), RunResult::kTimeReached);
  EXPECT_EQ(rounds, 4);
  EXPECT_TRUE(h.log.empty());
  flag = 1;
  EXPECT_EQ(h.core.RunUntil(100), RunResult::kTimeReached);
  EXPECT_EQ(h.log, std::vector<std::string>{"flag seen at 0"});
  EXPECT_EQ(h.core.Now(), 100u);  // the poll went to the run's limit, short of the timer
  EXPECT_EQ(h.core.RunUntil(10000), RunResult::kTimeReached);
  EXPECT_EQ(h.log, (std::vector<std::string>{"flag seen at 0", "timer taken at 500"}));
  ASSERT_EQ(h.taken.size(), 1u);
  EXPECT_EQ(h.taken[0].time, 500u);
}

TEST(Clock, RealTimeModeFollowsTheHostClock) {
  CoreConfig config;
  config.clock_mode = ClockMode::kRealTime;
  config.start_ticks = 500;
  Harness h(config);
  StopTimerOnInterrupt(h);
  h.Boot([&] {
    h.core.UnmaskIrq();
    h.core.TimerWriteValue(24);  // one microsecond of real time
    h.core.TimerWriteControl(Core::kTimerEnable);
    h.core.WaitForInterrupt();
  });
  EXPECT_EQ(h.core.Run(), RunResult::kIdle);
  ASSERT_EQ(h.taken.size(), 1u);
  EXPECT_GE(h.taken[0].time, 524u);
  EXPECT_GE(h.core.Now(), h.taken[0].time);
}

TEST(Time, ConversionsAt24MHz) {
  struct Case {
    uint64_t us;
    uint64_t ticks;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 24}, Case{1'000'000, 24'000'000}, Case{UINT64_MAX / 24 + 1, UINT64_MAX}}) {
    EXPECT_EQ(TicksFromMicroseconds(c.us), c.ticks) << c.us;
  }
  EXPECT_EQ(MicrosecondsFromTicks(23), 0u);
  EXPECT_EQ(MicrosecondsFromTicks(24), 1u);
  EXPECT_EQ(MicrosecondsFromTicks(UINT64_MAX), UINT64_MAX / 24);
  EXPECT_EQ(TicksFromMicroseconds(1, 19'200'001), 20u);  // rounds up off whole MHz
  EXPECT_EQ(SaturatingAdd(UINT64_MAX - 1, 5), UINT64_MAX);
}

}  // namespace
}  // namespace simcore
