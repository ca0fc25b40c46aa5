// Costs of the kernel's primitives on the simulated core, each beside the
// same operation built on POSIX threads (mutex and condition variable) and
// beside a bare register switch, so the ratios show in one run; and the
// trace kit's accounting per switch beside the switch itself.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <array>
#include <deque>
#include <mutex>
#include <thread>

#include "nimbra/config.h"
#include "nimbra/fifo.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "nimbra/tracekit.h"
#include "nimbra_port/machine.h"
#include "simcore/fiber.h"

namespace {

// ---- The benchmark image ------------------------------------------------------

alignas(64) uint8_t g_heap[786432];
alignas(16) uint8_t g_init_stack[4096];
nbrk_heap_region g_region{g_heap, sizeof g_heap};
benchmark::State* g_state;
void (*g_body)();

void ImageMain() {
  NBRK_thread_create("main", [](void*) {}, nullptr, nullptr, 0, 10);
  g_body();
  for (;;) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
}

// Boots the image with `body` as its main thread's work and runs it until
// it idles.
void RunImage(benchmark::State& state, void (*body)()) {
  g_state = &state;
  g_body = body;
  nbrk_image_config config{};
  config.name = "kernel-bench";
  config.init_stack = g_init_stack;
  config.init_stack_size = sizeof g_init_stack;
  config.heap_regions = &g_region;
  config.heap_region_count = 1;
  config.wrapper_base = NBRK_WRAPPER_BASE;
  config.wrapper_size = NBRK_WRAPPER_SIZE;
  config.decrementer_interrupt = NBRK_DECREMENTER_INTERRUPT;
  config.main = &ImageMain;
  nimbra_port::Machine machine;
  machine.Boot(&config);
  machine.core().Run();
  if (machine.core().stopped()) state.SkipWithError(machine.core().stop_info().text.c_str());
}

void Suspend() { NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED); }

// ---- Bare register switch -------------------------------------------------------

struct FiberPair {
  simcore::Fiber host;
  simcore::Fiber other;
};

void Bounce(void* argument) {
  auto* p = static_cast<FiberPair*>(argument);
  for (;;) simcore::Fiber::Switch(&p->other, &p->host);
}

void BM_BareRegisterSwitch(benchmark::State& state) {
  FiberPair p;
  p.other.Init(64 * 1024, &Bounce, &p);
  for (auto _ : state) simcore::Fiber::Switch(&p.host, &p.other);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BareRegisterSwitch);

// ---- Context switch between two threads -------------------------------------------

nbrk_thread_t g_partner;

// Two equal-priority threads: each resumes the other and suspends itself,
// so every iteration is two switches.
void BM_NimbraContextSwitch(benchmark::State& state) {
  RunImage(state, [] {
    nbrk_thread_t self = NBRK_thread_current();
    g_partner = NBRK_thread_create("partner", [](void* main) {
      for (;;) {
        NBRK_thread_set_attribute(static_cast<nbrk_thread_t>(main), NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_RUNNABLE);
        Suspend();
      }
    }, self, nullptr, 2048, 10);
    Suspend();  // let the partner start and come back
    for (auto _ : *g_state) {
      NBRK_thread_set_attribute(g_partner, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_RUNNABLE);
      Suspend();
    }
  });
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NimbraContextSwitch);

// The trace kit's share of one switch: the masking's timing, the
// supervisor call's entry into the exception context and the return into
// the thread, as BM_NimbraContextSwitch does them between its threads.
void BM_TraceKitSwitchAccounting(benchmark::State& state) {
  RunImage(state, [] {
    const uint32_t irq = NBRK_disable_interrupts();
    for (auto _ : *g_state) {
      _nbrk_tracekit_interrupt_timing_start(true);
      const uint32_t interrupted = _nbrk_tracekit_transition_context(NBRK_TRACEKIT_EXCEPTION);
      _nbrk_tracekit_transition_context(_nbrk_tracekit_return_context(interrupted));
      _nbrk_tracekit_interrupt_timing_stop(true);
    }
    NBRK_restore_interrupts(irq);
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceKitSwitchAccounting);

struct PosixPingPong {
  std::mutex mutex;
  std::condition_variable cv;
  int turn = 0;
  bool done = false;
};

// Two POSIX threads handing a turn back and forth: two hand-offs per
// iteration, the POSIX counterpart of two context switches.
void BM_PosixContextSwitch(benchmark::State& state) {
  PosixPingPong p;
  std::thread partner([&] {
    std::unique_lock lock(p.mutex);
    for (;;) {
      p.cv.wait(lock, [&] { return p.turn == 1 || p.done; });
      if (p.done) return;
      p.turn = 0;
      p.cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(p.mutex);
    p.turn = 1;
    p.cv.notify_all();
    p.cv.wait(lock, [&] { return p.turn == 0; });
  }
  {
    std::lock_guard lock(p.mutex);
    p.done = true;
  }
  p.cv.notify_all();
  partner.join();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PosixContextSwitch)->UseRealTime();

// ---- Semaphore signal -> wait round trip ----------------------------------------

nbrk_semaphore g_sem;

void BM_NimbraSemaphoreRoundTrip(benchmark::State& state) {
  RunImage(state, [] {
    NBRK_semaphore_init(&g_sem);
    NBRK_thread_create("waiter", [](void*) {
      for (;;) NBRK_semaphore_wait(&g_sem);
    }, nullptr, nullptr, 2048, 20);
    for (auto _ : *g_state) NBRK_semaphore_signal(&g_sem);  // preempted by the waiter, which waits again
  });
}
BENCHMARK(BM_NimbraSemaphoreRoundTrip);

// The round trip's yardstick: a signal nobody waits for, taken back at
// once without waiting (no switch).
void BM_NimbraSemaphoreSignalTry(benchmark::State& state) {
  RunImage(state, [] {
    NBRK_semaphore_init(&g_sem);
    for (auto _ : *g_state) {
      NBRK_semaphore_signal(&g_sem);
      benchmark::DoNotOptimize(NBRK_semaphore_try(&g_sem));
    }
  });
}
BENCHMARK(BM_NimbraSemaphoreSignalTry);

void BM_PosixSemaphoreRoundTrip(benchmark::State& state) { BM_PosixContextSwitch(state); }
BENCHMARK(BM_PosixSemaphoreRoundTrip)->UseRealTime();

// ---- Lock and unlock, uncontended ------------------------------------------------------

void BM_NimbraLockUnlock(benchmark::State& state) {
  RunImage(state, [] {
    static nbrk_lock lock;
    NBRK_lock_init(&lock);
    for (auto _ : *g_state) {
      NBRK_lock_lock(&lock);
      NBRK_lock_unlock(&lock);
    }
  });
}
BENCHMARK(BM_NimbraLockUnlock);

void BM_PosixMutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_PosixMutexLockUnlock);

// ---- Interrupt to woken thread --------------------------------------------------------

// A software-triggered line: the controller's dispatch runs the handler,
// which signals a semaphore; the woken driver thread (higher priority) runs
// and waits again, and the main thread goes on.
void BM_NimbraInterruptToThread(benchmark::State& state) {
  RunImage(state, [] {
    NBRK_semaphore_init(&g_sem);
    const uint32_t line = NBRK_INTERRUPT(1, 70);
    NBRK_interrupt_attach(line, [](void*) { NBRK_semaphore_signal(&g_sem); }, nullptr);
    NBRK_interrupt_configure(line, NBRK_ICU_CONFIGURE_ACK);
    NBRK_interrupt_enable(line);
    NBRK_thread_create("driver", [](void*) {
      for (;;) NBRK_semaphore_wait(&g_sem);
    }, nullptr, nullptr, 2048, 30);
    for (auto _ : *g_state) NBRK_interrupt_trigger(line);  // taken at the next register access
  });
}
BENCHMARK(BM_NimbraInterruptToThread);

// The POSIX counterpart: a condition variable notified for a waiting
// thread, which answers.
void BM_PosixInterruptToThread(benchmark::State& state) { BM_PosixContextSwitch(state); }
BENCHMARK(BM_PosixInterruptToThread)->UseRealTime();

// ---- Heap ---------------------------------------------------------------------------

void BM_NimbraMallocFree(benchmark::State& state) {
  RunImage(state, [] {
    for (auto _ : *g_state) {
      void* p = NBRK_malloc(64);
      benchmark::DoNotOptimize(p);
      NBRK_free(p);
    }
  });
}
BENCHMARK(BM_NimbraMallocFree);

void BM_PosixMallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(64);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_PosixMallocFree);

// ---- A message through a FIFO ----------------------------------------------------------

void BM_NimbraFifoMessage(benchmark::State& state) {
  RunImage(state, [] {
    static nbrk_fifo fifo;
    static uint8_t storage[9 * 17];
    _nbrk_fifo_init(&fifo, 9, 16, storage);
    uint8_t message[16] = {1, 2, 3};
    for (auto _ : *g_state) {
      _nbrk_fifo_put(&fifo, message);
      _nbrk_fifo_get(&fifo, message);
    }
  });
}
BENCHMARK(BM_NimbraFifoMessage);

void BM_PosixQueueMessage(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::array<uint8_t, 16>> queue;
  std::array<uint8_t, 16> message{1, 2, 3};
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(message);
    }
    cv.notify_one();
    std::lock_guard lock(mutex);
    message = queue.front();
    queue.pop_front();
  }
}
BENCHMARK(BM_PosixQueueMessage);

}  // namespace

BENCHMARK_MAIN();
