// What the kernel needs from, and offers to, the image's port: its record
// tables (the port allocates them, n + 1 records per kind with record 0
// never handed out, exactly n timers), its initialisers, and task queries
// for diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtxc/rtxc.h"

extern "C" {

enum eRtxcKind {
  RTXC_TASK,
  RTXC_SEMA,
  RTXC_MBOX,
  RTXC_QUEUE,
  RTXC_RESOURCE,
  RTXC_PARTITION,
  RTXC_SIGNAL,
  RTXC_TIMER,
};

size_t rtxc_record_size(eRtxcKind kind);
// Hands the kernel its zeroed table of `records` records for `kind`.
void rtxc_table_set(eRtxcKind kind, void* table, size_t records);
size_t rtxc_table_records(eRtxcKind kind);

// The kernel's initialisers, run by the port's rtxcinit. taskinit makes the
// calling context (the boot context) the idle task 0; the kernel must run
// on a simcore core.
void clockinit(void);
void semainit(void);
void taskinit(void);
void mboxinit(void);
void queueinit(void);
void resinit(void);

// Kernel facts for the port's task queries.
void* rtxc_task_record(TASK task);  // the task control block
uint32_t rtxc_task_state_word(TASK task);
void* rtxc_task_stack_base(TASK task);
size_t rtxc_task_stack_size(TASK task);

// Task states (the control block's state word): bits that keep a task from
// running.
enum : uint32_t {
  RTXC_STATE_READY = 0,
  RTXC_STATE_INACTIVE = 1u << 0,  // allocated, not yet made ready, or ended
  RTXC_STATE_SUSPENDED = 1u << 1,
  RTXC_STATE_WAITING = 1u << 2,
  RTXC_STATE_DELAYED = 1u << 3,
};

// The pattern the kernel paints task stacks with.
constexpr uint64_t kRtxcStackFill = 0x5DA35DA35DA35DA3ull;
}
