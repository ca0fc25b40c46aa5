// The kernel's self-test, the same on every core the kernel runs on: threads
// handing messages through a FIFO, a periodic timer, a semaphore time-out,
// priority inheritance through a lock. Each result is a console line. It
// ends on purpose with a fatal path (a double free), so the platform sees
// the core halt with the kernel's own stop text.
#include "self_test.h"

#include <cstdarg>

#include "nimbra/fifo.h"
#include "nimbra/format.h"
#include "nimbra/heap.h"
#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "nimbra/timer.h"

namespace {

void (*g_console)(const char* line);

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  _nbrk_vformat(text, sizeof text, format, args);
  va_end(args);
  g_console(text);
}

nbrk_fifo g_fifo;
uint8_t g_fifo_storage[9 * 9];
nbrk_semaphore g_data;
nbrk_semaphore g_done;
nbrk_lock g_lock;
nbrk_semaphore g_go;
nbrk_semaphore g_locked;

void Producer(void*) {
  for (uint64_t i = 1; i <= 8; ++i) {
    NBRK_scheduler_pause(100);
    _nbrk_fifo_put(&g_fifo, &i);
    NBRK_semaphore_signal(&g_data);
  }
  for (;;) NBRK_semaphore_wait(&g_go);
}

void Consumer(void*) {
  uint64_t sum = 0;
  for (int received = 0; received < 8;) {
    NBRK_semaphore_wait(&g_data);
    uint64_t v;
    while (_nbrk_fifo_get(&g_fifo, &v) == NBRK_ST_OK) {
      sum += v;
      ++received;
    }
  }
  Say("fifo: 8 messages from producer (20) to consumer (25), sum %llu, done at %llu us",
      static_cast<unsigned long long>(sum), static_cast<unsigned long long>(NBRK_timebase_get_time()));
  NBRK_semaphore_signal(&g_done);
  for (;;) NBRK_semaphore_wait(&g_go);
}

void LowOwner(void*) {
  NBRK_lock_lock(&g_lock);
  NBRK_semaphore_signal(&g_locked);
  NBRK_semaphore_wait(&g_go);
  uint64_t effective = 0;
  NBRK_thread_get_attribute(nullptr, NBRK_THREAD_ATTR_EFFECTIVE_PRIORITY, &effective);
  NBRK_lock_unlock(&g_lock);
  uint64_t after = 0;
  NBRK_thread_get_attribute(nullptr, NBRK_THREAD_ATTR_EFFECTIVE_PRIORITY, &after);
  Say("lock: owner of priority 5 ran at %llu while a 30 waited, back at %llu after the hand-off",
      static_cast<unsigned long long>(effective), static_cast<unsigned long long>(after));
  NBRK_semaphore_signal(&g_done);
  for (;;) NBRK_semaphore_wait(&g_go);
}

void HighWaiter(void*) {
  NBRK_lock_lock(&g_lock);
  NBRK_lock_unlock(&g_lock);
  for (;;) NBRK_semaphore_wait(&g_go);
}

void Tick(void* counter) { ++*static_cast<int*>(counter); }

}  // namespace

void _nbrk_kernel_self_test(void (*console)(const char* line)) {
  g_console = console;
  NBRK_thread_create("main", [](void*) {}, nullptr, nullptr, 0, 15);
  Say("kernel up: heap %llu bytes, main thread at priority 15",
      static_cast<unsigned long long>(NBRK_heap_size()));

  _nbrk_fifo_init(&g_fifo, 9, 8, g_fifo_storage);
  NBRK_semaphore_init(&g_data);
  NBRK_semaphore_init(&g_done);
  NBRK_semaphore_init(&g_go);
  NBRK_semaphore_init(&g_locked);
  NBRK_lock_init(&g_lock);
  NBRK_thread_create("consumer", &Consumer, nullptr, nullptr, 2048, 25);
  NBRK_thread_create("producer", &Producer, nullptr, nullptr, 2048, 20);
  NBRK_semaphore_wait(&g_done);

  static int ticks = 0;
  static nbrk_timer_call timer{nullptr, nullptr, 0, 0, &Tick, &ticks};
  const uint64_t start = NBRK_timebase_get_time();
  NBRK_timer_call_every(&timer, 1000);
  NBRK_scheduler_pause(5500);
  NBRK_timer_cancel(&timer);
  Say("timer: periodic every 1000 us fired %d times in 5500 us", ticks);

  const nbrk_status_t timeout = NBRK_semaphore_wait_timeout(&g_go, 2500);
  Say("semaphore: wait with a 2500 us time-out gave 0x%x after %llu us", timeout,
      static_cast<unsigned long long>(NBRK_timebase_get_time() - start - 5500));

  NBRK_thread_create("owner", &LowOwner, nullptr, nullptr, 2048, 5);
  NBRK_semaphore_wait(&g_locked);  // the waiter comes only once the owner holds the lock
  NBRK_thread_create("waiter", &HighWaiter, nullptr, nullptr, 2048, 30);
  NBRK_semaphore_signal(&g_go);
  NBRK_semaphore_wait(&g_done);

  Say("fatal path: freeing a block twice stops the image");
  void* block = NBRK_malloc(64);
  NBRK_free(block);
  NBRK_free(block);
}

