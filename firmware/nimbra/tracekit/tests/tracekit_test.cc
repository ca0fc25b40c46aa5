// The trace kit on the kernel test image: threads doing work of a known
// virtual length, interrupts masked for a known time, an FIQ, idle, the
// trace vector buffer and the capsules' consistency check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/kernel_fixture.h"
#include "nimbra/arch.h"
#include "nimbra/mgmt.h"
#include "nimbra/timer.h"
#include "nimbra/tracekit.h"

namespace nimbra::testing {
namespace {

using TraceKitTest = KernelTest;

// Work that takes `us` microseconds of virtual time on the running thread.
void Work(uint64_t us) { simcore::Core::Current()->AdvanceClock(us * kTicksPerUs); }

uint64_t RunningUs(nbrk_thread_t t) { return _nbrk_tracekit_elapsed_us(&t->time_capsule->running); }
uint64_t OffUs(nbrk_thread_t t) { return _nbrk_tracekit_elapsed_us(&t->time_capsule->interrupts_off); }
uint64_t ContextUs(uint32_t context) { return _nbrk_tracekit_elapsed_us(&_nbrk_tracekit_capsule(context)->running); }

// A worker that runs 250 us, sleeps 100 us and runs 50 us while main
// sleeps a millisecond: the worker shows its 300 us, main nothing, idle the
// 700 us when nothing ran, and together they make up the whole time.
TEST_F(TraceKitTest, ThreadsAndIdleShowTheTimeTheyRan) {
  struct Seen {
    uint64_t worker, worker_entries, main, idle, exception, irq, now;
  } seen{};
  Boot([&] {
    nbrk_thread_t main = BecomeMainThread(15);
    nbrk_thread_t worker = Spawn("worker", 10, [] {
      Work(250);
      NBRK_scheduler_pause(100);
      Work(50);
    });
    NBRK_scheduler_pause(1000);
    seen = {RunningUs(worker),
            worker->time_capsule->running.entries,
            RunningUs(main),
            ContextUs(NBRK_TRACEKIT_IDLE),
            ContextUs(NBRK_TRACEKIT_EXCEPTION),
            ContextUs(NBRK_TRACEKIT_IRQ),
            NBRK_timebase_get_time()};
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(seen.worker, 300u);
  EXPECT_EQ(seen.worker_entries, 2u);  // switched to, then back from its pause
  EXPECT_EQ(seen.main, 0u);
  EXPECT_EQ(seen.idle, 700u);
  EXPECT_EQ(seen.worker + seen.main + seen.idle + seen.exception + seen.irq, seen.now);
}

// Interrupts masked for 40 us of a thread's 50 show in its interrupts-off
// time; a nested mask inside adds nothing.
TEST_F(TraceKitTest, MaskedTimeShowsInTheInterruptsOffTime) {
  uint64_t running = 0, off = 0;
  Boot([&] {
    nbrk_thread_t main = BecomeMainThread();
    const uint64_t off_before = OffUs(main);
    const uint32_t irq = NBRK_disable_interrupts();
    Work(15);
    const uint32_t nested = NBRK_disable_interrupts();
    EXPECT_EQ(nested, 0u);
    Work(25);
    NBRK_restore_interrupts(nested);
    NBRK_restore_interrupts(irq);
    Work(10);
    running = RunningUs(main);
    off = OffUs(main) - off_before;
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(running, 50u);
  EXPECT_EQ(off, 40u);
}

// Time passes with interrupts masked on both sides of a switch: main
// masks, works 20 us and reads its own interrupts-off time while that
// stretch is open, then wakes a worker that runs 30 us masked and 10 us
// unmasked and parks, and main works 5 us more masked. Each side shows
// exactly its own time, the switches' exception context no time, and all
// the contexts together make up the whole time.
TEST_F(TraceKitTest, TimeOnEitherSideOfASwitchIsChargedToEachSide) {
  struct Seen {
    uint64_t main_off_open, main_running_open, main_off, main_off_entries, main_running;
    uint64_t worker_running, worker_off, worker_entries;
    uint64_t exception, exception_entries, all, now;
  } seen{};
  static nbrk_semaphore go;
  Boot([&] {
    NBRK_semaphore_init(&go);
    nbrk_thread_t main = BecomeMainThread(10);
    nbrk_thread_t worker = Spawn("worker", 20, [] {
      NBRK_semaphore_wait(&go);
      const uint32_t irq = NBRK_disable_interrupts();
      Work(30);
      NBRK_restore_interrupts(irq);
      Work(10);
    });
    nbrk_time_capsule* exception = _nbrk_tracekit_capsule(NBRK_TRACEKIT_EXCEPTION);
    const uint64_t off_entries_before = main->time_capsule->interrupts_off.entries;
    const uint64_t exception_entries_before = exception->running.entries;
    uint32_t irq = NBRK_disable_interrupts();
    Work(20);
    seen.main_off_open = OffUs(main);
    seen.main_running_open = RunningUs(main);
    NBRK_restore_interrupts(irq);
    NBRK_semaphore_signal(&go);  // the worker runs and parks
    irq = NBRK_disable_interrupts();
    Work(5);
    NBRK_restore_interrupts(irq);
    seen.main_off_entries = main->time_capsule->interrupts_off.entries - off_entries_before;
    seen.exception_entries = exception->running.entries - exception_entries_before;
    seen.main_off = OffUs(main);
    seen.main_running = RunningUs(main);
    seen.worker_running = RunningUs(worker);
    seen.worker_off = OffUs(worker);
    seen.worker_entries = worker->time_capsule->running.entries;
    seen.exception = ContextUs(NBRK_TRACEKIT_EXCEPTION);
    seen.all = seen.main_running + seen.worker_running + seen.exception + ContextUs(NBRK_TRACEKIT_IDLE) +
               ContextUs(NBRK_TRACEKIT_IRQ);
    seen.now = NBRK_timebase_get_time();
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(seen.main_off_open, 20u);
  EXPECT_EQ(seen.main_running_open, 20u);
  EXPECT_EQ(seen.main_off, 25u);
  EXPECT_EQ(seen.main_running, 25u);
  // The two stretches and the signal's, which the switches carry.
  EXPECT_EQ(seen.main_off_entries, 3u);
  EXPECT_EQ(seen.worker_running, 40u);
  EXPECT_EQ(seen.worker_off, 30u);
  EXPECT_EQ(seen.worker_entries, 2u);  // at its creation, and woken
  EXPECT_EQ(seen.exception, 0u);
  EXPECT_EQ(seen.exception_entries, 2u);  // into the worker and back
  EXPECT_EQ(seen.all, seen.now);
}

uint64_t g_fiq_work_us;
void FiqHandler(void*) { Work(g_fiq_work_us); }

// An FIQ taken by a thread with interrupts masked: its 30 us count in the
// FIQ capsule and in the FIQ counters of both of the thread's mini-capsules,
// whose totals still include them.
TEST_F(TraceKitTest, FiqTimeGoesToTheInterruptedCapsulesFiqCounters) {
  g_fiq_work_us = 30;
  nbrk_time_capsule thread{};
  nbrk_time_capsule fiq{};
  uint64_t thread_us = 0, fiq_us = 0, irq_entries = 0;
  Boot([&] {
    nbrk_thread_t main = BecomeMainThread();
    const uint32_t line = NBRK_INTERRUPT(1, 70);
    simcore::Core::Current()->SetLineFiq(70, true);
    NBRK_interrupt_attach(line, &FiqHandler, nullptr);
    NBRK_interrupt_configure(line, NBRK_ICU_CONFIGURE_ACK);
    NBRK_interrupt_enable(line);
    const uint64_t irq_before = _nbrk_tracekit_capsule(NBRK_TRACEKIT_IRQ)->running.entries;
    const uint32_t irq = NBRK_disable_interrupts();
    NBRK_interrupt_trigger(line);  // raised after the write's delivery point
    Work(5);
    _nbrk_arch_poll();  // taken here, as an FIQ, with IRQ still masked
    Work(5);
    NBRK_restore_interrupts(irq);
    thread = *main->time_capsule;
    fiq = *_nbrk_tracekit_capsule(NBRK_TRACEKIT_FIQ);
    thread_us = RunningUs(main);
    fiq_us = ContextUs(NBRK_TRACEKIT_FIQ);
    irq_entries = _nbrk_tracekit_capsule(NBRK_TRACEKIT_IRQ)->running.entries - irq_before;
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(fiq_us, 30u);
  EXPECT_EQ(fiq.running.entries, 1u);
  EXPECT_EQ(fiq.running.start, 0u);  // stopped when it returned
  EXPECT_EQ(thread.running.elapsed_fiq, 30 * kTicksPerUs);
  EXPECT_EQ(thread.interrupts_off.elapsed_fiq, 30 * kTicksPerUs);
  EXPECT_EQ(thread.interrupts_off.elapsed, 40 * kTicksPerUs);
  EXPECT_EQ(thread_us, 40u);  // the FIQ ran on the thread's time
  EXPECT_EQ(irq_entries, 0u);
}

struct HandlerSeen {
  uint64_t running, off;
};
HandlerSeen g_irq_before, g_irq_inside;
void IrqHandlerThatWorks(void*) {
  nbrk_time_capsule* irq = _nbrk_tracekit_capsule(NBRK_TRACEKIT_IRQ);
  g_irq_before = {_nbrk_tracekit_elapsed_us(&irq->running), _nbrk_tracekit_elapsed_us(&irq->interrupts_off)};
  Work(7);
  g_irq_inside = {_nbrk_tracekit_elapsed_us(&irq->running), _nbrk_tracekit_elapsed_us(&irq->interrupts_off)};
}

// An IRQ and an FIQ taken while the thread has interrupts enabled: the IRQ
// handler, reading its own capsule after 7 us of work, sees them as run
// time and none as interrupts-off time (the core masked them, not the
// kernel); the FIQ's 30 us go to the thread's running FIQ counter only.
TEST_F(TraceKitTest, InterruptsTakenWithInterruptsEnabledCountNoInterruptsOffTime) {
  g_fiq_work_us = 30;
  nbrk_time_capsule thread{};
  uint64_t fiq_us = 0, thread_us = 0;
  Boot([&] {
    nbrk_thread_t main = BecomeMainThread();
    const uint32_t irq_line = NBRK_INTERRUPT(1, 71);
    NBRK_interrupt_attach(irq_line, &IrqHandlerThatWorks, nullptr);
    NBRK_interrupt_configure(irq_line, NBRK_ICU_CONFIGURE_ACK);
    NBRK_interrupt_enable(irq_line);
    const uint32_t fiq_line = NBRK_INTERRUPT(1, 70);
    simcore::Core::Current()->SetLineFiq(70, true);
    NBRK_interrupt_attach(fiq_line, &FiqHandler, nullptr);
    NBRK_interrupt_configure(fiq_line, NBRK_ICU_CONFIGURE_ACK);
    NBRK_interrupt_enable(fiq_line);
    NBRK_interrupt_trigger(irq_line);
    _nbrk_arch_poll();
    Work(5);
    NBRK_interrupt_trigger(fiq_line);
    _nbrk_arch_poll();
    Work(5);
    thread = *main->time_capsule;
    fiq_us = ContextUs(NBRK_TRACEKIT_FIQ);
    thread_us = RunningUs(main);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(g_irq_inside.running - g_irq_before.running, 7u);
  EXPECT_EQ(g_irq_inside.off, g_irq_before.off);
  EXPECT_EQ(fiq_us, 30u);
  EXPECT_EQ(thread.running.elapsed_fiq, 30 * kTicksPerUs);
  EXPECT_EQ(thread.interrupts_off.elapsed_fiq, 0u);
  EXPECT_EQ(thread.interrupts_off.elapsed, 0u);
  EXPECT_EQ(thread_us, 40u);  // its 10 us and the FIQ's 30
}

// Time that passes before the first thread exists is nobody's: the first
// thread and idle count from there.
TEST_F(TraceKitTest, TimeBeforeTheFirstThreadIsNotCounted) {
  uint64_t all = 0, now = 0;
  Boot([&] {
    Work(50);
    nbrk_thread_t main = BecomeMainThread();
    Work(20);
    NBRK_scheduler_pause(100);
    all = RunningUs(main) + ContextUs(NBRK_TRACEKIT_IDLE) + ContextUs(NBRK_TRACEKIT_EXCEPTION) +
          ContextUs(NBRK_TRACEKIT_IRQ);
    now = NBRK_timebase_get_time();
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(all, 120u);
  EXPECT_EQ(now, 170u);
}

// Sleeping or idling through the power thread's path counts as idle, not
// as the thread's time.
TEST_F(TraceKitTest, PlatformIdleCountsAsIdle) {
  uint64_t thread = 0, idle = 0;
  Boot([&] {
    nbrk_thread_t main = BecomeMainThread();
    const uint64_t idle_before = ContextUs(NBRK_TRACEKIT_IDLE);
    const uint32_t irq = NBRK_disable_interrupts();
    Work(10);
    NBRK_platform_hibernate(NBRK_POWER_IDLE);
    Work(70);
    NBRK_platform_resume(NBRK_POWER_IDLE);
    NBRK_restore_interrupts(irq);
    thread = RunningUs(main);
    idle = ContextUs(NBRK_TRACEKIT_IDLE) - idle_before;
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(thread, 10u);
  EXPECT_EQ(idle, 70u);
}

std::vector<nbrk_trace_vector_event> g_events;
uint32_t g_batches;
void Consume(const nbrk_trace_vector_event* events, uint32_t count) {
  ++g_batches;
  g_events.assign(events, events + count);
}

// Every interrupt taken is a trace vector event; a full buffer goes to the
// consumer and starts over.
TEST_F(TraceKitTest, InterruptsFillTheTraceVectorBuffer) {
  g_events.clear();
  g_batches = 0;
  uint32_t main_id = 0;
  uint64_t irq_entries = 0;
  Boot([&] {
    main_id = BecomeMainThread()->id;
    _nbrk_tracekit_set_trace_vector_consumer(&Consume);
    const uint32_t line = NBRK_INTERRUPT(1, 70);
    NBRK_interrupt_attach(line, [](void*) {}, nullptr);
    NBRK_interrupt_configure(line, NBRK_ICU_CONFIGURE_ACK);
    NBRK_interrupt_enable(line);
    const uint64_t before = _nbrk_tracekit_capsule(NBRK_TRACEKIT_IRQ)->running.entries;
    for (uint32_t i = 0; i < NBRK_TRACEKIT_VECTOR_EVENTS + 3; ++i) {
      NBRK_interrupt_trigger(line);
      Work(1);
    }
    _nbrk_arch_poll();  // the last one is taken
    irq_entries = _nbrk_tracekit_capsule(NBRK_TRACEKIT_IRQ)->running.entries - before;
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(irq_entries, NBRK_TRACEKIT_VECTOR_EVENTS + 3);
  EXPECT_EQ(g_batches, 1u);
  ASSERT_EQ(g_events.size(), NBRK_TRACEKIT_VECTOR_EVENTS);
  for (size_t i = 0; i < g_events.size(); ++i) {
    EXPECT_EQ(g_events[i].interrupt, NBRK_INTERRUPT(1, 70)) << i;
    EXPECT_EQ(g_events[i].thread, main_id) << i;
    if (i > 0) {
      EXPECT_EQ(g_events[i].time - g_events[i - 1].time, kTicksPerUs) << i;
    }
  }
}

// A capsule whose FIQ time exceeds its total is corrupt: reading it stops
// the image.
TEST_F(TraceKitTest, ACapsuleBelowItsFiqTimeStopsTheImage) {
  Boot([] {
    nbrk_thread_t main = BecomeMainThread();
    Work(5);
    main->time_capsule->running.elapsed_fiq = 1000 * kTicksPerUs;
    RunningUs(main);
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("ASSERTION FAILED: tracekit.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\n\tminicapsule->elapsed >= minicapsule->elapsed_fiq\n"), std::string::npos)
      << StopText();
}

// Every thread gets its capsule at creation, and a creation that fails
// gives it back.
TEST_F(TraceKitTest, CapsulesComeAndGoWithTheirThreads) {
  bool all_have_one = false, refused = false;
  uint64_t lost = 1;
  Boot([&] {
    nbrk_thread_t main = BecomeMainThread();
    nbrk_thread_t other = Spawn("other", 10, [] {});
    all_have_one = main->time_capsule != nullptr && other->time_capsule != nullptr &&
                   other->time_capsule->running.entries == 0;
    const uint64_t free_before = NBRK_heap_free();
    refused = NBRK_thread_create("huge", [](void*) {}, nullptr, nullptr, uint64_t{1} << 30, 10) == nullptr;
    lost = free_before - NBRK_heap_free();
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(all_have_one);
  EXPECT_TRUE(refused);
  EXPECT_EQ(lost, 0u);
}

// A thread whose record and context fit in the heap but whose capsule does
// not stops the image: a thread without time accounting is not made.
TEST_F(TraceKitTest, NoRoomForACapsuleStopsTheImage) {
  Boot([] {
    BecomeMainThread();
    // Room for exactly a thread record and its context, then a full heap.
    void* record = NBRK_malloc(sizeof(_nbrk_thread));
    void* context = NBRK_malloc(NBRK_ARCH_CONTEXT_SIZE);
    for (uint64_t size = kHeapBytes; size > 0; size /= 2) {
      while (NBRK_malloc(size) != nullptr) {
      }
    }
    NBRK_free(record);
    NBRK_free(context);
    NBRK_thread_create("late", [](void*) {}, nullptr, nullptr, 2048, 10);
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("ASSERTION FAILED: thread.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\n\ttime_capsule\n"), std::string::npos) << StopText();
}

}  // namespace
}  // namespace nimbra::testing
