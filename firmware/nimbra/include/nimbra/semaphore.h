// Binary semaphores that one or many threads wait on, alone, with a
// time-out or on several at once.
//
// The semaphore is one word: 0 empty, 1 signalled (further signals do not
// count up), or the waiters: a thread pointer (bit 1 clear) when one thread
// waits, else the first of a list of waiter nubs (bit 1 set) kept in
// priority order, equal priorities first come first served.
#pragma once

#include <cstdint>

#include "nimbra/status.h"
#include "nimbra/thread.h"

using nbrk_semaphore = uint64_t;

enum : uint64_t {
  NBRK_SEMAPHORE_WAITER_TYPE_THREAD = 0,
  NBRK_SEMAPHORE_WAITER_TYPE_NUB = 1,
  NBRK_SEMAPHORE_STATE_EMPTY = 0,
};

// One thread's place in one semaphore's waiter list (32 bytes).
struct _nbrk_semaphore_nub {
  _nbrk_thread* thread;
  _nbrk_semaphore_nub* next_in_wait;  // the next nub of the same wait
  _nbrk_semaphore_nub* next_waiter;
  _nbrk_semaphore_nub* prev_waiter;
};

// What a thread blocked on semaphores waits on (on its stack; its
// rt_wait_obj points here while it waits). The i-th nub of nub_list sits on
// semaphores[i].
struct _nbrk_semaphore_wait_record {
  nbrk_semaphore* sem_list;  // on wake-up: the semaphore that fired
  _nbrk_semaphore_nub* nub_list;
  nbrk_semaphore* const* semaphores;
  uint32_t count;
  nbrk_semaphore* single;  // semaphores for a one-semaphore wait
};

nbrk_status_t NBRK_semaphore_init(nbrk_semaphore* sem);
// Grows the semaphore registry to room for `count` semaphores up front
// (images that initialise many); NBRK_ST_NO_MEMORY when the heap has no room.
nbrk_status_t _nbrk_semaphore_registry_reserve(uint32_t count);
nbrk_status_t NBRK_semaphore_uninit(nbrk_semaphore* sem);
// NBRK_ST_OK when it woke a waiter, NBRK_ST_NOTHING_TO_DO otherwise (then
// the semaphore is signalled). Callable from interrupt handlers.
nbrk_status_t NBRK_semaphore_signal(nbrk_semaphore* sem);
// Waits, on a thread, for a signal. Where no thread can block (an interrupt
// handler, the boot context before the first thread) a pending signal is
// still taken, and a wait that would block is NBRK_ST_BAD_ARGUMENT; so for
// the time-out and multi-waits below.
nbrk_status_t NBRK_semaphore_wait(nbrk_semaphore* sem);
// timeout in microseconds: 0 only takes a pending signal; negative is
// NBRK_ST_BAD_ARGUMENT.
nbrk_status_t NBRK_semaphore_wait_timeout(nbrk_semaphore* sem, int64_t timeout);
// Takes a pending signal without waiting (NBRK_ST_TIMEOUT when none).
nbrk_status_t NBRK_semaphore_try(nbrk_semaphore* sem);
// Waits for the first of `count` semaphores; NBRK_ST_BAD_ARGUMENT for none.
nbrk_status_t _nbrk_semaphore_wait_multiple(nbrk_semaphore** out, nbrk_semaphore* const* semaphores, uint32_t count);

// A thread blocked on semaphores changed priority: re-sort its nubs.
void _nbrk_semaphore_thread_priority_changed(_nbrk_thread* thread);

// The nub pool (nub_manager.c).
inline constexpr uint32_t NBRK_SEMAPHORE_NUB_BLOCK = 256;  // bytes, 8 nubs
struct _nbrk_semaphore_nub_pool {
  _nbrk_semaphore_nub* free_list;
  uint32_t num_free_nubs;
  uint32_t num_total_nubs;
};
extern _nbrk_semaphore_nub_pool _nbrk_semaphore_free_nubs;
// Adds one heap block of nubs (interrupts enabled); false when the heap
// has no room.
bool _nbrk_semaphore_nub_grow();
_nbrk_semaphore_nub* _nbrk_semaphore_nub_take();  // interrupts masked
void _nbrk_semaphore_nub_put(_nbrk_semaphore_nub* nub);
