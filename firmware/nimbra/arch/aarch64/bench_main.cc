// nimbra-kernel-bench on the virt machine: the kernel's context switch and
// semaphore round trip, the same loops as the simulated core's benchmark
// (firmware/nimbra/bench), timed with the generic timer's virtual count.
// Each figure is the count per operation, in hundredths, and the
// nanoseconds it stands for: instructions, under the emulator's
// instruction-count clock (one instruction a nanosecond).
#include "board.h"
#include "nimbra/format.h"
#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "nimbra/arch.h"
#include "nimbra/timebase.h"

namespace {

alignas(64) uint8_t g_heap[262144];
alignas(16) uint8_t g_init_stack[16384];
const nbrk_heap_region g_heap_region{g_heap, sizeof g_heap};

constexpr uint64_t kRounds = 20000;

nbrk_thread_t g_main;
nbrk_thread_t g_partner;
nbrk_semaphore g_sem;
nbrk_semaphore g_go;

void Suspend() { NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED); }
void Resume(nbrk_thread_t t) { NBRK_thread_set_attribute(t, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_RUNNABLE); }

void Report(const char* what, uint64_t count, uint64_t operations) {
  const uint64_t hundredths = count * 100 / operations;
  const uint64_t frequency = _nbrk_timebase.frequency;
  const uint64_t ns = frequency == 0 ? 0 : count * 1000000000 / frequency / operations;
  char line[160];
  _nbrk_format(line, sizeof line, "bench: %s: %llu.%02llu counts of the %llu Hz counter, %llu ns", what,
               static_cast<unsigned long long>(hundredths / 100), static_cast<unsigned long long>(hundredths % 100),
               static_cast<unsigned long long>(frequency), static_cast<unsigned long long>(ns));
  nimbra_aarch64::ConsoleLine(line);
}

// Two equal-priority threads: each resumes the other and suspends itself,
// so every round is two switches.
void ContextSwitch() {
  g_partner = NBRK_thread_create("partner", [](void*) {
    for (;;) {
      Resume(g_main);
      Suspend();
    }
  }, nullptr, nullptr, 4096, 10);
  Suspend();  // let the partner start and come back
  const uint64_t start = nimbra_aarch64::VirtualCount();
  for (uint64_t i = 0; i < kRounds; ++i) {
    Resume(g_partner);
    Suspend();
  }
  Report("context switch", nimbra_aarch64::VirtualCount() - start, 2 * kRounds);
}

// A signal that the waiting higher-priority thread takes at once, which
// then waits again: two switches a round.
void SemaphoreRoundTrip() {
  NBRK_semaphore_init(&g_sem);
  NBRK_thread_create("waiter", [](void*) {
    for (;;) NBRK_semaphore_wait(&g_sem);
  }, nullptr, nullptr, 4096, 20);
  const uint64_t start = nimbra_aarch64::VirtualCount();
  for (uint64_t i = 0; i < kRounds; ++i) NBRK_semaphore_signal(&g_sem);
  Report("semaphore round trip", nimbra_aarch64::VirtualCount() - start, kRounds);
}

void ImageMain() {
  g_main = NBRK_thread_create("main", [](void*) {}, nullptr, nullptr, 0, 10);
  ContextSwitch();
  SemaphoreRoundTrip();
  _nbrk_arch_dead_loop("bench done");
}

}  // namespace

const nbrk_image_config NBRK_image_config =
    nimbra_aarch64::ImageConfig("nimbra-kernel-bench", g_init_stack, sizeof g_init_stack, &g_heap_region, &ImageMain);
