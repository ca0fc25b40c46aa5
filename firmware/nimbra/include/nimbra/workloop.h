// Work loops: event sources served one at a time on a thread of their own,
// inside the loop's gate (a thread lock that other threads enter to change
// what the actions share).
#pragma once

#include <cstdint>

#include "nimbra/semaphore.h"
#include "nimbra/status.h"
#include "nimbra/thread.h"

struct nbrk_workloop;

struct nbrk_event_source_stats {
  uint64_t total_time;
  uint32_t run_count;
  uint64_t last_start;
  uint64_t last_end;
};

struct nbrk_event_source {
  uint8_t enabled;
  uint8_t pending;
  uint8_t priority;  // 15 by default
  void* argument;
  uint32_t (*action)(void* argument);  // non-zero: run me again
  nbrk_workloop* owner;
  nbrk_event_source_stats* stats;  // optional
  nbrk_event_source* next;
};

inline constexpr uint8_t NBRK_EVENT_SOURCE_DEFAULT_PRIORITY = 15;

struct nbrk_workloop {
  nbrk_thread_t thread;
  nbrk_lock gate;
  int gate_nesting;
  nbrk_semaphore wake;
  nbrk_event_source* current;
  uint8_t ordered;
  uint8_t running;
  uint8_t keep_running;
  nbrk_event_source* sources;
};

// Sets up a work loop and creates its thread (NBRK_ST_ABSENT when the
// thread cannot be created). With stack_size 0 no thread is created: the
// caller runs the loop itself with NBRK_workloop_run.
nbrk_status_t NBRK_workloop_init(nbrk_workloop* loop, const char* name, void* stack, uint64_t stack_size,
                                 uint8_t priority);
// Serves the loop on the calling thread: one pass when once is set, else
// for as long as the loop keeps running.
void NBRK_workloop_run(nbrk_workloop* loop, bool once);
// Makes source ready to be added (enabled, not pending, priority 15).
void NBRK_event_source_init(nbrk_event_source* source, uint32_t (*action)(void*), void* argument);
nbrk_status_t NBRK_workloop_add_event_source(nbrk_workloop* loop, nbrk_event_source* source);
nbrk_status_t NBRK_workloop_signal_event_source(nbrk_event_source* source);
void NBRK_workloop_enter_gate(nbrk_workloop* loop);
void NBRK_workloop_exit_gate(nbrk_workloop* loop);
uint64_t NBRK_workloop_run_gated(nbrk_workloop* loop, uint64_t (*function)(void*), void* argument);
void _nbrk_workloop_reset();
// An event source with a queue of four 24-byte messages: posting (from any
// thread or handler) queues a message and signals the source; on the loop's
// thread the handler gets them one at a time, in order.
inline constexpr unsigned NBRK_QUEUE_SOURCE_DEPTH = 4;
inline constexpr unsigned NBRK_QUEUE_SOURCE_MESSAGE = 24;

struct nbrk_workloop_queue_source {
  nbrk_event_source source;
  void (*handler)(void* argument, const void* message);
  void* argument;
  uint8_t messages[NBRK_QUEUE_SOURCE_DEPTH][NBRK_QUEUE_SOURCE_MESSAGE];
  uint32_t head;
  uint32_t count;
};

void NBRK_workloop_queue_source_init(nbrk_workloop_queue_source* queue,
                                     void (*handler)(void* argument, const void* message), void* argument);
// NBRK_ST_FULL when four messages wait already.
nbrk_status_t NBRK_workloop_queue_source_post(nbrk_workloop_queue_source* queue, const void* message);

// The work loop whose thread is running, or null.
nbrk_workloop* NBRK_workloop_current();
