#include "simcore/core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core_harness.h"

namespace simcore {
namespace {

using testing::Harness;
using testing::Taken;

TEST(Core, BootRunsMaskedAndRunReturnsWhenIdle) {
  Harness h;
  bool masked_at_boot = false;
  h.Boot([&] {
    masked_at_boot = h.core.irq_masked();
    h.log.push_back("boot");
  });
  EXPECT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_TRUE(masked_at_boot);
  EXPECT_EQ(h.log, std::vector<std::string>{"boot"});
  EXPECT_FALSE(h.core.stopped());
}

TEST(Core, MaskedLineIsTakenOnlyAtUnmask) {
  Harness h;
  h.Boot([&] {
    h.core.WaitForInterrupt();  // wakes with IRQ masked, as WFI does
    h.log.push_back("woke");
    h.core.DeliveryPoint();
    h.log.push_back(h.taken.empty() ? "still pending" : "taken too early");
    h.core.UnmaskIrq();
    h.log.push_back("unmasked");
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  h.core.RaiseLine(7);
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.log, (std::vector<std::string>{"woke", "still pending", "unmasked"}));
  EXPECT_EQ(h.taken, (std::vector<Taken>{{7, ContextKind::kInterrupt, true, 0}}));
}

// Each delivery point takes a line that is pending while IRQ is unmasked.
TEST(Core, EveryDeliveryPointTakesAPendingLine) {
  struct Case {
    const char* name;
    void (*point)(Core&);
  };
  const Case cases[] = {
      {"DeliveryPoint", [](Core& c) { c.DeliveryPoint(); }},
      {"UnmaskIrq", [](Core& c) { c.UnmaskIrq(); }},
      {"WaitForInterrupt", [](Core& c) { c.WaitForInterrupt(); }},
      {"SupervisorCall", [](Core& c) { c.SupervisorCall([](void*) {}, nullptr); }},
  };
  for (const Case& point : cases) {
    SCOPED_TRACE(point.name);
    Harness h;
    h.Boot([&] {
      h.core.UnmaskIrq();
      h.core.MaskIrq();
      h.core.RaiseLine(12);  // a device model on the core's own thread
      h.log.push_back(h.taken.empty() ? "pending" : "early");
      h.core.UnmaskIrq();
      // Unmasking already took it; raise again for the point under test.
      h.core.RaiseLine(13);
      h.log.push_back(h.taken.size() == 1 ? "pending" : "early");
      point.point(h.core);
      h.log.push_back("after");
    });
    ASSERT_EQ(h.core.Run(), RunResult::kIdle);
    EXPECT_EQ(h.log, (std::vector<std::string>{"pending", "pending", "after"}));
    ASSERT_EQ(h.taken.size(), 2u);
    EXPECT_EQ(h.taken[1], (Taken{13, ContextKind::kInterrupt, true, 0}));
  }
}

// A plain delivery point (the one every kernel call and register access
// makes) takes each kind of work the core is told of, each on its own: a
// pending line, a host event that is due, an entry in a host queue that
// the delivery points look at, the timer of the real-time clock whose
// compare value the host's clock passed, and a host stop request. Between
// them the delivery point tests one word.
TEST(Core, APlainDeliveryPointTakesEachKindOfWork) {
  struct Queue {
    std::atomic<uint32_t> produced{0}, consumed{0};
    Core* core = nullptr;
    static Core::HostQueueTake Drain(void* self, bool) {
      auto* q = static_cast<Queue*>(self);
      if (q->consumed == q->produced) return Core::HostQueueTake::kNothing;
      q->consumed = q->produced.load();
      q->core->RaiseLine(5);
      return Core::HostQueueTake::kTook;
    }
  };
  struct Case {
    const char* name;
    ClockMode clock;
    bool queue;  // the core has a host queue
    void (*arrange)(Harness& h, Queue& queue);  // in the image, IRQ unmasked
    StopReason stop;                        // how the run ends
    std::vector<std::string> log;           // what the delivery point took, then "after"
  };
  const Case cases[] = {
      {"a pending line", ClockMode::kVirtual, false, [](Harness& h, Queue&) { h.core.RaiseLine(13); },
       StopReason::kNone, {"line 13", "after"}},
      {"a host event due", ClockMode::kVirtual, false,
       [](Harness& h, Queue&) { h.core.ScheduleAt(h.core.Now(), [&h] { h.log.push_back("event"); }); },
       StopReason::kNone, {"event", "after"}},
      {"a host queue's entry", ClockMode::kVirtual, true, [](Harness&, Queue& q) { q.produced = 1; },
       StopReason::kNone, {"line 5", "after"}},
      {"the real-time timer", ClockMode::kRealTime, false,
       [](Harness& h, Queue&) {
         h.core.TimerWriteValue(static_cast<int32_t>(h.core.frequency() / 1000));  // 1 ms on
         h.core.TimerWriteControl(Core::kTimerEnable);
         std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the host's clock passes it
       },
       StopReason::kNone, {"line 30", "after"}},
      {"a host stop request", ClockMode::kVirtual, false, [](Harness& h, Queue&) { h.core.RequestStop(); },
       StopReason::kHostRequest, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreConfig config;
    config.clock_mode = c.clock;
    Harness h(config);
    Queue queue;
    queue.core = &h.core;
    if (c.queue) h.core.SetHostQueue(&queue.produced, &queue.consumed, &Queue::Drain, &queue);
    h.on_interrupt = [&h](int line) { h.log.push_back("line " + std::to_string(line)); };
    h.Boot([&] {
      h.core.UnmaskIrq();
      c.arrange(h, queue);
      h.core.DeliveryPoint();
      h.log.push_back("after");
      h.core.TimerWriteControl(0);
    });
    const RunResult result = h.core.Run();
    EXPECT_EQ(result, c.stop == StopReason::kNone ? RunResult::kIdle : RunResult::kStopped);
    EXPECT_EQ(h.core.stop_info().reason, c.stop);
    EXPECT_EQ(h.log, c.log);
  }
}

TEST(Core, DisabledLineStaysPendingUntilEnabled) {
  Harness h;
  h.Boot([&] {
    h.core.SetLineEnabled(5, false);
    h.core.RaiseLine(5);
    h.core.UnmaskIrq();
    h.log.push_back(h.taken.empty() ? "held" : "taken");
    h.core.SetLineEnabled(5, true);
    h.core.DeliveryPoint();
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.log, std::vector<std::string>{"held"});
  ASSERT_EQ(h.taken.size(), 1u);
  EXPECT_EQ(h.taken[0].line, 5);
}

TEST(Core, LowestPendingLineComesFirstAndOutOfRangeLinesAreIgnored) {
  Harness h;
  h.Boot([&] {
    h.core.RaiseLine(Core::kLineCount);
    h.core.RaiseLine(900);
    h.core.RaiseLine(64);
    h.core.RaiseLine(3);
    h.core.UnmaskIrq();
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  ASSERT_EQ(h.taken.size(), 3u);
  EXPECT_EQ(h.taken[0].line, 3);
  EXPECT_EQ(h.taken[1].line, 64);
  EXPECT_EQ(h.taken[2].line, 900);
  EXPECT_FALSE(h.core.line_pending(Core::kLineCount));
}

// The next line to take, across the words that hold the lines: disabled
// lines and lines routed as FIQ are passed over wherever they sit, and an
// empty word before a pending one hides nothing.
TEST(Core, NextPendingLineLooksAcrossEveryWord) {
  struct Case {
    const char* name;
    std::vector<unsigned> raised, disabled, fiq;
    int next;
  } cases[] = {
      {"none", {}, {}, {}, -1},
      {"last word", {1023}, {}, {}, 1023},
      {"first bit of a later word", {128}, {}, {}, 128},
      {"lowest of two words", {700, 65}, {}, {}, 65},
      {"disabled passed over", {65, 700}, {65}, {}, 700},
      {"fiq passed over", {65, 700}, {}, {65}, 700},
      {"only disabled and fiq", {5, 600}, {600}, {5}, -1},
      {"same word, disabled lowest", {200, 201}, {200}, {}, 201},
  };
  for (const Case& c : cases) {
    Core core;
    for (unsigned line : c.disabled) core.SetLineEnabled(line, false);
    for (unsigned line : c.fiq) core.SetLineFiq(line, true);
    for (unsigned line : c.raised) core.RaiseLine(line);
    EXPECT_EQ(core.NextPendingLine(), c.next) << c.name;
    for (unsigned line : c.raised) core.LowerLine(line);
    EXPECT_EQ(core.NextPendingLine(), -1) << c.name;
  }
}

struct TwoThreads {
  Harness h;
  Context* a = nullptr;
};

// The IRQ mask belongs to the context: switching to a context restores the
// mask it was left with.
TEST(Core, EachContextKeepsItsOwnMask) {
  TwoThreads t;
  Harness& h = t.h;
  h.Boot([&] {
    t.a = h.core.CreateContext(
        [](void* arg) {
          auto* t = static_cast<TwoThreads*>(arg);
          Core& core = t->h.core;
          t->h.log.push_back(core.irq_masked() ? "a masked" : "a unmasked");
          core.RaiseLine(2);
          core.DeliveryPoint();  // taken: this context has IRQ unmasked
          core.MaskIrq();
          core.SwitchTo(core.boot_context());
          t->h.log.push_back(core.irq_masked() ? "a masked again" : "a lost its mask");
          core.SwitchTo(core.boot_context());
        },
        &t);
    h.core.SwitchTo(t.a);
    h.log.push_back(h.core.irq_masked() ? "boot masked" : "boot unmasked");
    h.core.RaiseLine(4);
    h.core.DeliveryPoint();  // not taken: boot still masked
    h.log.push_back(h.taken.size() == 1 ? "line 4 held" : "line 4 taken");
    h.core.UnmaskIrq();
    h.core.MaskIrq();
    h.core.SwitchTo(t.a);
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.log, (std::vector<std::string>{"a unmasked", "boot masked", "line 4 held", "a masked again"}));
  ASSERT_EQ(h.taken.size(), 2u);
  EXPECT_EQ(h.taken[0].line, 2);
  EXPECT_EQ(h.taken[1].line, 4);
}

// An interrupt entry may switch to another context; the interrupted one
// resumes later in the state it was interrupted in.
TEST(Core, InterruptEntryCanSwitchContexts) {
  TwoThreads t;
  Harness& h = t.h;
  h.on_interrupt = [&](int) { h.core.SwitchTo(t.a); };
  h.Boot([&] {
    t.a = h.core.CreateContext(
        [](void* arg) {
          auto* t = static_cast<TwoThreads*>(arg);
          t->h.log.push_back(t->h.core.in_thread_context() ? "a in thread context" : "a in handler context");
          t->h.core.SwitchTo(t->h.core.boot_context());
          for (;;) t->h.core.WaitForInterrupt();
        },
        &t);
    h.core.RaiseLine(9);
    h.core.UnmaskIrq();
    h.log.push_back(h.core.in_thread_context() && !h.core.irq_masked() ? "boot resumed unmasked" : "boot state lost");
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.log, (std::vector<std::string>{"a in thread context", "boot resumed unmasked"}));
}

TEST(Core, SupervisorCallRunsInExceptionContextAndMaySwitch) {
  TwoThreads t;
  Harness& h = t.h;
  h.Boot([&] {
    t.a = h.core.CreateContext(
        [](void* arg) {
          auto* t = static_cast<TwoThreads*>(arg);
          t->h.log.push_back("a runs");
          t->h.core.SupervisorCall([](void* arg) {
            auto* t = static_cast<TwoThreads*>(arg);
            t->h.core.SwitchTo(t->h.core.boot_context());
          }, t);
        },
        &t);
    h.core.SupervisorCall([](void* arg) {
      auto* t = static_cast<TwoThreads*>(arg);
      t->h.log.push_back(t->h.core.context_kind() == ContextKind::kException && t->h.core.irq_masked()
                             ? "svc in exception context"
                             : "svc context wrong");
      t->h.core.SwitchTo(t->a);
    }, &t);
    h.log.push_back(h.core.in_thread_context() ? "back in boot thread" : "boot state lost");
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.log, (std::vector<std::string>{"svc in exception context", "a runs", "back in boot thread"}));
}

TEST(Core, HaltStopsTheImageAndTheHostSeesWhy) {
  Harness h;
  h.Boot([&] {
    h.log.push_back("before");
    h.core.Halt(StopReason::kHalted, "ThEx:3");
  });
  EXPECT_EQ(h.core.Run(), RunResult::kStopped);
  EXPECT_TRUE(h.core.stopped());
  EXPECT_EQ(h.core.stop_info().reason, StopReason::kHalted);
  EXPECT_EQ(h.core.stop_info().text, "ThEx:3");
  EXPECT_EQ(h.core.Run(), RunResult::kStopped);
  EXPECT_EQ(h.log, std::vector<std::string>{"before"});
}

// A core powered down keeps its running context; after a warm restart the
// new boot context switches back to it and PowerDown returns, with the
// context's own mask. Once on the test's thread, once on core threads.
TEST(Core, PowerDownKeepsTheContextForAWarmRestart) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "core thread" : "test thread");
    Harness h;
    static Context* sleeper;
    int counter = 0;
    h.Boot([&] {
      sleeper = h.core.current_context();
      ++counter;
      h.core.PowerDown("powered down in state 8");
      h.log.push_back(h.core.irq_masked() && h.core.current_context() == sleeper ? "resumed" : "state lost");
      ++counter;
      h.core.Halt(StopReason::kHalted, "done");
    });
    auto run = [&] {
      if (!threaded) return (void)h.core.Run();
      h.core.StartThread();
      h.core.WaitUntilStopped();
    };
    run();
    EXPECT_EQ(h.core.stop_info().reason, StopReason::kPoweredDown);
    EXPECT_EQ(h.core.stop_info().text, "powered down in state 8");
    h.core.WarmRestart([](void*) { Core::Current()->SwitchTo(sleeper); }, nullptr);
    EXPECT_FALSE(h.core.stopped());
    run();
    EXPECT_EQ(h.core.stop_info().text, "done");
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(h.log, std::vector<std::string>{"resumed"});
    h.core.Shutdown();
  }
}

TEST(Core, ExceptionsReachTheEntryWhichMayResume) {
  Harness h;
  struct Seen {
    Harness* h;
    ExceptionClass cls = ExceptionClass::kUnknown;
    uint64_t address = 0;
    bool in_exception = false;
  } seen{&h};
  h.Boot([&] {
    h.core.SetExceptionEntry(
        [](void* arg, const Exception& e) {
          auto* s = static_cast<Seen*>(arg);
          s->cls = e.exception_class;
          s->address = e.fault_address;
          s->in_exception = s->h->core.context_kind() == ContextKind::kException && s->h->core.irq_masked();
          return e.exception_class == ExceptionClass::kBreakpoint ? ExceptionVerdict::kResume : ExceptionVerdict::kFatal;
        },
        &seen);
    h.core.UnmaskIrq();
    h.core.TakeException({ExceptionClass::kBreakpoint, 0, 0x1234, false, "brk"});
    h.log.push_back(h.core.in_thread_context() && !h.core.irq_masked() ? "resumed" : "state lost");
    h.core.TakeException({ExceptionClass::kDataAbort, 0, 0xdead0000, true, "data abort at 0xdead0000"});
    h.log.push_back("not reached");
  });
  EXPECT_EQ(h.core.Run(), RunResult::kStopped);
  EXPECT_EQ(h.log, std::vector<std::string>{"resumed"});
  EXPECT_EQ(seen.cls, ExceptionClass::kDataAbort);
  EXPECT_EQ(seen.address, 0xdead0000u);
  EXPECT_TRUE(seen.in_exception);
  EXPECT_EQ(h.core.stop_info().reason, StopReason::kUnhandledException);
  EXPECT_EQ(h.core.stop_info().text, "data abort at 0xdead0000");
}

TEST(Core, ExceptionWithoutEntryStopsTheCore) {
  Harness h;
  h.Boot([&] { h.core.TakeException({ExceptionClass::kSError, 0, 0, false, "SError"}); });
  EXPECT_EQ(h.core.Run(), RunResult::kStopped);
  EXPECT_EQ(h.core.stop_info().reason, StopReason::kUnhandledException);
}

TEST(Core, ContextWhoseEntryReturnsStopsTheCore) {
  Harness h;
  h.Boot([&] {
    Context* c = h.core.CreateContext([](void*) {}, nullptr);
    h.core.SwitchTo(c);
  });
  EXPECT_EQ(h.core.Run(), RunResult::kStopped);
  EXPECT_EQ(h.core.stop_info().reason, StopReason::kContextExited);
}

TEST(Core, HostStopRequestIsTakenAtTheNextDeliveryPoint) {
  Harness h;
  h.Boot([] {});
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  h.core.RequestStop();
  EXPECT_EQ(h.core.Run(), RunResult::kStopped);
  EXPECT_EQ(h.core.stop_info().reason, StopReason::kHostRequest);
}

// Lines raised by other host threads while the core runs on its own thread.
TEST(Core, LinesRaisedFromOtherThreadsWakeTheCore) {
  constexpr int kPerRaiser = 500;
  Harness h;
  std::atomic<int> count{0};
  h.on_interrupt = [&](int) {
    if (count.fetch_add(1) + 1 == 2 * kPerRaiser) h.core.Halt(StopReason::kHalted, "all taken");
  };
  h.Boot([&] { h.core.UnmaskIrq(); });
  h.core.StartThread();
  auto raiser = [&](unsigned line) {
    for (int i = 0; i < kPerRaiser; ++i) {
      while (h.core.line_pending(line)) std::this_thread::yield();
      h.core.RaiseLine(line);
    }
  };
  std::thread a(raiser, 20);
  std::thread b(raiser, 21);
  a.join();
  b.join();
  h.core.WaitUntilStopped();
  h.core.Shutdown();
  EXPECT_EQ(count.load(), 2 * kPerRaiser);
  EXPECT_EQ(h.core.stop_info().text, "all taken");
}

// Another thread schedules an event just as the waiting core works out its
// next deadline (the probe acts at that moment): the core must still wake
// for it and jump its clock there, not sleep on the deadline it had.
TEST(Core, EventScheduledAsTheCoreReadsItsDeadlineIsNotMissed) {
  Harness h;
  struct Probe {
    Core* core = nullptr;
    bool scheduled = false;
    std::promise<uint64_t> ran;
  } probe;
  probe.core = &h.core;
  h.core.SetWaitProbeForTest(
      [](void* argument) {
        auto* p = static_cast<Probe*>(argument);
        if (p->scheduled) return;
        p->scheduled = true;
        p->core->ScheduleAt(p->core->Now() + 100, [p] { p->ran.set_value(p->core->Now()); });
      },
      &probe);
  std::future<uint64_t> ran = probe.ran.get_future();
  h.Boot([] {});
  h.core.StartThread();
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ran.get(), 100u);
  h.core.Shutdown();
}

// The watcher's wait for the core's stop is woken by the stop alone.
TEST(Core, WaitUntilStoppedReturnsOnTheStop) {
  Harness h;
  h.Boot([] {});
  h.core.StartThread();
  std::promise<void> done;
  std::thread watcher([&] {
    h.core.WaitUntilStopped();
    done.set_value();
  });
  std::future<void> stopped = done.get_future();
  for (int i = 0; i < 100; ++i) h.core.ScheduleAt(h.core.Now() + 10, [] {});
  h.core.RequestStop();
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  watcher.join();
  h.core.Shutdown();
  EXPECT_TRUE(h.core.stopped());
}

TEST(Core, ShutdownEndsACoreThreadThatIsWaiting) {
  Harness h;
  h.Boot([] {});
  h.core.StartThread();
  h.core.Shutdown();
  EXPECT_TRUE(h.core.stopped());
  EXPECT_EQ(h.core.stop_info().reason, StopReason::kHostRequest);
}

}  // namespace
}  // namespace simcore
