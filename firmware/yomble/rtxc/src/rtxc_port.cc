/*
 * Connects the framework to the kernel: it allocates the kernel's object tables, runs its
 * initialisers, converts time to ticks and reads task and stack data. Create records the requested
 * count and hands a zeroed table to the kernel. The tick rate used for conversion is set by the
 * timer code.
 */
#include "yomble/rtxc/rtxc_port.h"

#include <algorithm>

#include "bsp/heap.h"
#include "rtxc/port.h"

namespace {

size_t gCounts[8];  // by eRtxcKind
uint32_t gTicksPerSecond = 1000;

// n is the count reported by rtxc_count, records the table's real length. The id pools number from
// 1 to n, so their tables get one record more to make index n valid; timers are handed out as
// pointers and need no extra one.
int Create(eRtxcKind kind, size_t n, size_t records) {
  gCounts[kind] = n;
  void* table = _yombleCalloc(records, rtxc_record_size(kind));
  if (!table) return -1;
  rtxc_table_set(kind, table, records);
  return 0;
}

}  // namespace

extern "C" {

int rtxc_mailbox_create(size_t n) { return Create(RTXC_MBOX, n, n + 1); }
int rtxc_partition_create(size_t n) { return Create(RTXC_PARTITION, n, n + 1); }
int rtxc_queue_create(size_t n) { return Create(RTXC_QUEUE, n, n + 1); }
int rtxc_resource_create(size_t n) { return Create(RTXC_RESOURCE, n, n + 1); }
int rtxc_semaphore_create(size_t n) { return Create(RTXC_SEMA, n, n + 1); }
int rtxc_signal_create(size_t n) { return Create(RTXC_SIGNAL, n, n + 1); }
int rtxc_task_create(size_t n) { return Create(RTXC_TASK, n, n + 1); }
int rtxc_timer_create(size_t n) { return Create(RTXC_TIMER, n, n); }
size_t rtxc_count(int kind) { return kind >= 0 && kind < 8 ? gCounts[kind] : 0; }

void rtxcinit(void) {
  clockinit();
  semainit();
  taskinit();
  mboxinit();
  queueinit();
  resinit();
  rtxc_logger_init();
}

void rtxc_timer_ticks_per_second_set(uint32_t rate) { gTicksPerSecond = rate; }
uint32_t rtxc_timer_ticks_per_second(void) { return gTicksPerSecond; }

uint32_t rtxc_timer_convert_ms_to_ticks(uint32_t ms) {
  // Widened because the product can pass 32 bits. Fractions are dropped: at 100 ticks per second
  // 15 ms gives 1 tick and 5 ms gives 0, while very long times stop at UINT32_MAX.
  uint64_t ticks = uint64_t{gTicksPerSecond} * ms / 1000;
  return static_cast<uint32_t>(std::min<uint64_t>(ticks, UINT32_MAX));
}

size_t rtxc_task_stack_watermark(TASK task) {
  auto* base = static_cast<uint64_t const*>(rtxc_task_stack_base(task));
  size_t size = rtxc_task_stack_size(task);
  if (!base || size == 0) return 0;
  size_t untouched = 0;
  // Scans up from the low end, which a downward-growing stack reaches last, in units of 16 bytes
  // until the fill pattern is broken. With 4096 bytes and 1024 untouched the result is 3072.
  for (size_t unit = 0; unit + 16 <= size; unit += 16, untouched += 16)
    if (base[unit / 8] != kRtxcStackFill || base[unit / 8 + 1] != kRtxcStackFill) break;
  return size - untouched;
}

uint32_t rtxc_task_state(TASK task) { return rtxc_task_state_word(task); }
void* rtxc_task_tcb(TASK task) { return rtxc_task_record(task); }

// A pool stack is six times the request, from the framework heap.
size_t rtxc_pool_stack_size(size_t requested) { return requested > SIZE_MAX / 6 ? 0 : requested * 6; }
void* rtxc_pool_stack_alloc(size_t size) { return _yombleMalloc(size); }
void rtxc_pool_stack_free(void* stack) { _yombleFree(stack); }

// The kernel's logger is not used by this image.
void rtxc_logger_init(void) {}
// The function passed in is dropped, so registering a timestamp source has no effect.
void rtxc_logger_timestamp_register(uint32_t (*)(void)) {}
void rtxc_logger_timestamp_within_isr_register(uint32_t (*)(void)) {}
}
