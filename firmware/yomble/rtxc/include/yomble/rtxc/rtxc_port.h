// The framework's port of the RTXC kernel: it sizes and allocates the
// kernel's tables from the framework heap, runs the kernel's initialisers,
// sets the tick rate and answers the task queries of the diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtxc/rtxc.h"

extern "C" {

// Each records the count and allocates n + 1 records (record 0 is never
// handed out); timers get exactly n. 0, or -1 when the heap cannot supply
// the table.
int rtxc_mailbox_create(size_t n);
int rtxc_partition_create(size_t n);
int rtxc_queue_create(size_t n);
int rtxc_resource_create(size_t n);
int rtxc_semaphore_create(size_t n);
int rtxc_signal_create(size_t n);
int rtxc_task_create(size_t n);
int rtxc_timer_create(size_t n);
// The counts recorded by the create functions.
size_t rtxc_count(int kind);

// Clock, semaphore, task, mailbox, queue and resource initialisation, then
// the logger hooks.
void rtxcinit(void);

void rtxc_timer_ticks_per_second_set(uint32_t rate);
uint32_t rtxc_timer_ticks_per_second(void);
// rate x ms / 1000, saturating at the largest tick count rather than
// wrapping to a short time-out.
uint32_t rtxc_timer_convert_ms_to_ticks(uint32_t ms);

// Bytes of the task's stack used so far (size minus the untouched part that
// still holds the fill pattern), 0 without a stack.
size_t rtxc_task_stack_watermark(TASK task);
uint32_t rtxc_task_state(TASK task);
void* rtxc_task_tcb(TASK task);

// The stack the task pool allocates for a task that brings none: its size
// for a request of `requested` bytes (0 when that size does not fit the
// address range), and its allocation and release, each kernel's own.
size_t rtxc_pool_stack_size(size_t requested);
void* rtxc_pool_stack_alloc(size_t size);
void rtxc_pool_stack_free(void* stack);

void rtxc_logger_init(void);
void rtxc_logger_timestamp_register(uint32_t (*fn)(void));
void rtxc_logger_timestamp_within_isr_register(uint32_t (*fn)(void));
}

// Pauses the calling task on a one-shot kernel timer from the timer pool
// for `ticks` (at least one). A signal of `wake` (0: none) ends the pause
// early; the timer is stopped then, so it signals nothing later. Timer and
// semaphore go back to their pools. RC_TIMEOUT when the time ran out,
// RC_GOOD when woken, RC_BAD_ID when no timer or semaphore was free (no
// pause).
KSRC YombleTimerPause(TICKS ticks, SEMA wake);
