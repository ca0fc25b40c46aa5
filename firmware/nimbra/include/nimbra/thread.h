// Threads and the fixed-priority preemptive scheduler.
//
// One run queue per priority (0..63, higher runs first), first in first out
// within a priority; no time slice. A thread blocks by recording what it
// waits for in rt_wait_obj and leaving its run queue; whoever signals that
// object puts it back. All list changes happen with interrupts masked.
#pragma once

#include <cstdint>

#include "nimbra/status.h"

struct _nbrk_thread;
struct nbrk_time_capsule;
using nbrk_thread_t = _nbrk_thread*;
using nbrk_thread_entry_fn = void (*)(void* argument);

// Before the first thread exists the current thread is this sentinel.
#define NBRK_THREAD_INIT_THREAD (reinterpret_cast<_nbrk_thread*>(uintptr_t{4}))
#define NBRK_THREAD_NONE (static_cast<_nbrk_thread*>(nullptr))

enum : uint8_t {
  NBRK_THRSTATE_RUNNABLE = 0,
  NBRK_THRSTATE_SUSPENDED = 1,
  NBRK_THRSTATE_WAITING = 2,
  NBRK_THRSTATE_SEMAPHORE = 3,
  NBRK_THRSTATE_LOCK = 4,
  NBRK_THRSTATE_ENDED = 5,  // waiting for the terminator to free it
};

enum : uint32_t {
  NBRK_THREAD_ATTR_HANDLE = 0,
  NBRK_THREAD_ATTR_STACK_SIZE = 2,
  NBRK_THREAD_ATTR_STACK_USED = 3,
  NBRK_THREAD_ATTR_PRIORITY = 4,
  NBRK_THREAD_ATTR_EFFECTIVE_PRIORITY = 5,
  NBRK_THREAD_ATTR_STATE = 6,
  NBRK_THREAD_ATTR_WAIT_OBJECT = 7,
  NBRK_THREAD_ATTR_NAME = 8,
  NBRK_THREAD_ATTR_MODE = 9,
  NBRK_THREAD_ATTR_USER_VALUE = 10,
  NBRK_THREAD_ATTR_FPU = 11,
  NBRK_THREAD_ATTR_SEMAPHORE_BLOCKED = 12,
};

inline constexpr uint32_t NBRK_THREAD_FLAG_FPU = 1u << 0;
inline constexpr uint32_t NBRK_THREAD_FLAG_HEAP_STACK = 1u << 1;
inline constexpr unsigned NBRK_TLS_KEYS = 16;

struct _nbrk_thread {
  _nbrk_thread* next;
  _nbrk_thread** prev_link;
  uint32_t id;
  void* rt_wait_obj;
  const char* name;
  uint8_t priority;       // effective
  uint8_t base_priority;  // 1..62 (0 and 63 only through _nbrk_thread_set_priority)
  uint8_t rt_state;
  uint8_t mode;
  uint32_t flags;
  void* stack_base;
  uint64_t stack_size;
  void* context;  // NBRK_ARCH_CONTEXT_SIZE bytes
  uint8_t user_value[16];
  uint64_t tls_inline[4];
  uint64_t* tls_blocks[4];  // [0] points at tls_inline
  nbrk_time_capsule* time_capsule;  // the trace kit's, made with the thread
};

// Static thread descriptors an image lists (48 bytes each).
struct nbrk_static_thread {
  const char* name;
  nbrk_thread_entry_fn entry;
  void* argument;
  void* stack;
  uint64_t stack_size;
  uint8_t priority;
  uint8_t reserved[7];
};
static_assert(sizeof(nbrk_static_thread) == 48);

nbrk_thread_t NBRK_thread_create(const char* name, nbrk_thread_entry_fn entry, void* argument, void* stack,
                                 uint64_t stack_size, uint8_t priority);
nbrk_status_t NBRK_thread_set_attribute(nbrk_thread_t thread, uint32_t attribute, uint64_t value);
void NBRK_thread_get_attribute(nbrk_thread_t thread, uint32_t attribute, void* out);
void _nbrk_thread_set_priority(nbrk_thread_t thread, uint8_t priority);
nbrk_thread_t NBRK_thread_current();

// Ends a thread: the calling one (null, or itself; the call does not
// return) or another that is runnable or suspended. NBRK_ST_BUSY for a
// thread blocked in a wait, NBRK_ST_BAD_ARGUMENT for the terminator itself
// or one already ended. The thread never runs again; its record, stack and
// context are freed by the kernel's terminator thread "Terminator", which
// the first call starts (priority 62, 1,024 bytes) unless the image started
// it with _nbrk_thread_terminator_start.
nbrk_status_t NBRK_thread_terminate(nbrk_thread_t thread);
nbrk_status_t _nbrk_thread_terminator_start(uint8_t priority, uint64_t stack_size);
// Threads ended and freed so far.
uint64_t _nbrk_thread_terminated_count();

nbrk_status_t _nbrk_thread_wakeup(void* wait_obj);
void _nbrk_thread_reschedule();
// As _nbrk_thread_reschedule, from inside the caller's masked section:
// interrupts are masked, `enabled` is what the caller's save returned, and
// the call ends by restoring it (one mask and unmask fewer per switch).
void _nbrk_thread_reschedule_masked(bool enabled);
bool _nbrk_scheduler_lock();
void _nbrk_scheduler_unlock(bool previous);
void _nbrk_scheduler_init(uint32_t flags);
// As _nbrk_scheduler_init, with a time slice: each thread switched in gets
// `quantum` microseconds before the next thread of its priority runs.
void _nbrk_scheduler_init_quantum(uint32_t flags, uint64_t quantum);
// Sets (or with 0 removes) the time slice of a running scheduler; images
// whose main sets up its own scheduling use it. Takes effect at the next
// switch.
void _nbrk_scheduler_set_quantum(uint64_t quantum);
nbrk_thread_t _nbrk_thread_for_id(uint32_t id);
// Grows the thread list to room for `count` threads up front (images that
// create many threads); NBRK_ST_NO_MEMORY when the heap has no room.
nbrk_status_t _nbrk_thread_list_reserve(uint32_t count);
nbrk_status_t _nbrk_thread_list_lock_acquire();
void _nbrk_thread_list_lock_release(nbrk_status_t status);

// The pick: runs in the supervisor-call handler and on the way out of an
// interrupt whose handler left a switch requested.
void _nbrk_thread_pick();

// Blocking primitives for the kernel's waiting objects (semaphores, locks).
// Called with interrupts masked.
void _nbrk_thread_block(_nbrk_thread* thread, uint8_t state, void* wait_obj);
// Appends thread to its run queue as runnable; true when it should preempt.
bool _nbrk_thread_make_runnable(_nbrk_thread* thread);
bool _nbrk_thread_set_runnable(_nbrk_thread* thread);
void _nbrk_thread_update_priority(_nbrk_thread* thread);
void _nbrk_thread_requeue(_nbrk_thread* thread);

uint64_t _nbrk_stack_watermark_used(const void* stack_base, uint64_t stack_size);
void _nbrk_stack_watermark_fill(void* stack_base, uint64_t stack_size);

// Thread-list crash-log section ("Cnbk", version 768): writes the records
// into out and returns the bytes written.
inline constexpr uint32_t NBRK_CRASHLOG_TAG_THREADS = 0x436E626B;  // "Cnbk"
inline constexpr uint32_t NBRK_CRASHLOG_THREADS_VERSION = 768;
uint64_t _nbrk_thread_crashlog_dump(void* out, uint64_t size);
// The crash log registers its sections through this hook (null until the
// crash log exists): (tag, version, producer).
using nbrk_crashlog_producer_fn = uint64_t (*)(void* out, uint64_t size);
using nbrk_crashlog_register_fn = void (*)(uint32_t tag, uint32_t version, nbrk_crashlog_producer_fn producer);
void _nbrk_set_crashlog_register(nbrk_crashlog_register_fn hook);
void _nbrk_crashlog_register_section(uint32_t tag, uint32_t version, nbrk_crashlog_producer_fn producer);

// Scheduler state.
extern _nbrk_thread* _nbrk_current_thread;
extern uint64_t _nbrk_thread_runnable_bitmap;
extern uint32_t _nbrk_thread_runnable_num;
extern _nbrk_thread** _nbrk_thread_list;
extern uint32_t _nbrk_thread_list_size;
extern uint8_t _nbrk_switch_requested;
extern uint8_t _nbrk_idle;

// ---- Thread locks ---------------------------------------------------------
// One word: 0 free, else the owner's pointer with bit 0 set while threads
// are blocked on it. Priority inheritance (one level) and direct hand-off.
using nbrk_lock = uint64_t;

void NBRK_lock_init(nbrk_lock* lock);
nbrk_status_t NBRK_lock_try(nbrk_lock* lock);
// NBRK_ST_OK, or NBRK_ST_ALREADY_OWNED when the caller holds it already.
nbrk_status_t NBRK_lock_lock(nbrk_lock* lock);
void NBRK_lock_unlock(nbrk_lock* lock);
nbrk_thread_t NBRK_lock_owner(const nbrk_lock* lock);

struct nbrk_recursive_mutex {
  nbrk_lock lock;
  int recursion;
};
struct nbrk_once {
  nbrk_recursive_mutex mutex;
  uint8_t called;
};

void _nbrk_mutex_lock(nbrk_recursive_mutex* mutex);
void _nbrk_mutex_unlock(nbrk_recursive_mutex* mutex);
void _nbrk_once_run(nbrk_once* once, void (*initialiser)());

// Thread-local storage: 16 keys.
uint32_t _nbrk_tls_key_create(uint32_t* key);
void _nbrk_tls_set(uint32_t key, uint64_t value);
uint64_t _nbrk_tls_get(uint32_t key);
nbrk_status_t _nbrk_tls_key_check(uint32_t key);

// Puts the calling thread to sleep for `microseconds`.
nbrk_status_t NBRK_scheduler_pause(uint64_t microseconds);
