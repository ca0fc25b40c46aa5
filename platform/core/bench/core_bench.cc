// Costs of the simulated core's primitives: a register switch between two
// contexts, and an interrupt raised by the host taken in the image.
#include <benchmark/benchmark.h>

#include "simcore/core.h"
#include "simcore/fiber.h"

namespace simcore {
namespace {

struct FiberPair {
  Fiber host;
  Fiber other;
};

void Bounce(void* argument) {
  auto* p = static_cast<FiberPair*>(argument);
  for (;;) Fiber::Switch(&p->other, &p->host);
}

// One round trip is two switches.
void BM_FiberSwitchRoundTrip(benchmark::State& state) {
  FiberPair p;
  p.other.Init(64 * 1024, &Bounce, &p);
  for (auto _ : state) Fiber::Switch(&p.host, &p.other);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_FiberSwitchRoundTrip);

struct Ping {
  Core core;
  Context* other = nullptr;
  benchmark::State* state = nullptr;
};

// Two contexts of one core switching through SwitchTo, which also carries
// each context's CPU state.
void BM_CoreContextSwitch(benchmark::State& state) {
  Ping p;
  p.state = &state;
  p.core.Boot(
      [](void* arg) {
        auto* p = static_cast<Ping*>(arg);
        p->other = p->core.CreateContext(
            [](void* arg) {
              auto* p = static_cast<Ping*>(arg);
              for (;;) p->core.SwitchTo(p->core.boot_context());
            },
            p);
        for (auto _ : *p->state) p->core.SwitchTo(p->other);
        for (;;) p->core.WaitForInterrupt();
      },
      &p);
  p.core.Run();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CoreContextSwitch);

// Line raised, taken at a delivery point, handled and lowered.
void BM_InterruptRoundTrip(benchmark::State& state) {
  Ping p;
  p.state = &state;
  p.core.Boot(
      [](void* arg) {
        auto* p = static_cast<Ping*>(arg);
        p->core.SetInterruptEntry([](void* arg) { static_cast<Core*>(arg)->LowerLine(8); }, &p->core);
        p->core.UnmaskIrq();
        for (auto _ : *p->state) {
          p->core.RaiseLine(8);
          p->core.DeliveryPoint();
        }
        for (;;) p->core.WaitForInterrupt();
      },
      &p);
  p.core.Run();
}
BENCHMARK(BM_InterruptRoundTrip);

// A line raised by the host while the core sleeps in WFI on its own
// thread: the cross-thread wake-up, delivery and handler.
void BM_InterruptFromHostThread(benchmark::State& state) {
  struct Shared {
    Core core;
    std::atomic<uint64_t> handled{0};
  } s;
  s.core.Boot(
      [](void* arg) {
        auto* s = static_cast<Shared*>(arg);
        s->core.SetInterruptEntry(
            [](void* arg) {
              auto* s = static_cast<Shared*>(arg);
              s->core.LowerLine(8);
              s->handled.fetch_add(1, std::memory_order_release);
            },
            s);
        s->core.UnmaskIrq();
        for (;;) s->core.WaitForInterrupt();
      },
      &s);
  s.core.StartThread();
  uint64_t expected = 0;
  for (auto _ : state) {
    s.core.RaiseLine(8);
    ++expected;
    while (s.handled.load(std::memory_order_acquire) != expected) {
    }
  }
  s.core.Shutdown();
}
BENCHMARK(BM_InterruptFromHostThread)->UseRealTime();

}  // namespace
}  // namespace simcore

BENCHMARK_MAIN();
