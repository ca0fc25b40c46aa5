// Thread locks with priority inheritance and direct hand-off, the recursive
// mutex, run-once flags and thread-local storage.
#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "src/queue.h"

// Each lock is one word holding the owning thread's address, with the low two bits kept for flags.
// Uncontended lock and unlock are single compare-and-swaps; a contended lock masks interrupts,
// records the thread as blocked on the lock and recomputes the owner's priority. Unlock then picks
// the highest-priority waiter and writes it in as owner, so the lock is not free in between. The
// recursive mutex adds a count on top, run-once adds a flag guarded by that mutex, and the
// thread-local key bitmap has a lock of its own.
#define NBRK_ASSERT_FILE "thread_mutex.c"

namespace {

// Set while threads sleep on the lock. It makes the word differ from the bare owner address, which
// forces unlock off its fast path and into the waiter scan.
constexpr uint64_t kWaiters = 1;
constexpr uint64_t kFlagBits = 3;

uint64_t Self() { return reinterpret_cast<uintptr_t>(_nbrk_current_thread); }

bool CompareAndSwap(nbrk_lock* lock, uint64_t expected, uint64_t desired) {
  return __atomic_compare_exchange_n(lock, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

// Takes the lock when it has no owner, keeping its flag bits.
nbrk_status_t TryTake(nbrk_lock* lock) {
  // Retries when the word changed between the load and the swap. A thread that already owns the
  // lock gets NBRK_ST_ALREADY_OWNED and nothing is counted here, so callers must unlock only after
  // NBRK_ST_OK.
  for (;;) {
    const uint64_t word = __atomic_load_n(lock, __ATOMIC_ACQUIRE);
    if ((word & ~kFlagBits) == Self()) return NBRK_ST_ALREADY_OWNED;
    if ((word & ~kFlagBits) != 0) return NBRK_ST_BUSY;
    if (CompareAndSwap(lock, word, Self() | (word & kFlagBits))) return NBRK_ST_OK;
  }
}

}  // namespace

void NBRK_lock_init(nbrk_lock* lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

nbrk_thread_t NBRK_lock_owner(const nbrk_lock* lock) {
  return reinterpret_cast<nbrk_thread_t>(__atomic_load_n(lock, __ATOMIC_ACQUIRE) & ~kFlagBits);
}

nbrk_status_t NBRK_lock_try(nbrk_lock* lock) { return TryTake(lock); }

nbrk_status_t NBRK_lock_lock(nbrk_lock* lock) {
  const nbrk_status_t first = TryTake(lock);
  if (first != NBRK_ST_BUSY) return first;
  // Boot code and handlers may take a free lock, but cannot wait for one.
  if (!NBRK_arch_in_thread_context() || _nbrk_current_thread == NBRK_THREAD_INIT_THREAD) {
    NBRK_abort("ThLock:%p", static_cast<void*>(lock));
  }
  _nbrk_thread* self = _nbrk_current_thread;
  bool enabled = _nbrk_arch_interrupts_save();
  // Checked again with interrupts masked, since the owner may have released the lock after TryTake
  // reported it busy.
  while ((*lock & ~kFlagBits) != 0) {
    if ((*lock & ~kFlagBits) == Self()) {
      // Handed over by the unlocking owner while this thread slept.
      _nbrk_arch_interrupts_restore(enabled);
      return NBRK_ST_OK;
    }
    *lock |= kWaiters;
    // The wait is recorded before the owner's priority is recomputed, so that this thread can
    // count towards it. Unlock finds sleepers by comparing their rt_wait_obj with this lock.
    _nbrk_thread_block(self, NBRK_THRSTATE_LOCK, lock);
    _nbrk_thread_update_priority(NBRK_lock_owner(lock));
    _nbrk_thread_reschedule_masked(enabled);
    // The saved interrupt state was passed to the reschedule, so it is taken afresh before the
    // word is examined again.
    enabled = _nbrk_arch_interrupts_save();
  }
  *lock = Self() | (*lock & kWaiters);
  _nbrk_arch_interrupts_restore(enabled);
  return NBRK_ST_OK;
}

void NBRK_lock_unlock(nbrk_lock* lock) {
  // Succeeds only if the word is exactly the caller's address with no flag set, meaning nobody
  // waits.
  if (CompareAndSwap(lock, Self(), 0)) return;
  _nbrk_thread* self = _nbrk_current_thread;
  const bool enabled = _nbrk_arch_interrupts_save();
  const uint64_t word = *lock;
  // An unlock by a thread that is not the owner changes nothing.
  if ((word & ~kFlagBits) != Self()) {
    _nbrk_arch_interrupts_restore(enabled);
    return;
  }
  _nbrk_thread* chosen = nullptr;
  unsigned waiters = 0;
  if ((word & kWaiters) != 0) {
    for (_nbrk_thread* t = _nbrk_thread_blocked_queue()->head; t != nullptr; t = t->next) {
      if (t->rt_wait_obj != lock) continue;
      ++waiters;
      // The strict comparison keeps the first thread found among equals. Waiters of priority 10,
      // 20 and 20 give the first 20; the scan still runs to the end because the count decides
      // whether kWaiters stays set.
      if (chosen == nullptr || t->priority > chosen->priority) chosen = t;
    }
  }
  bool preempt = false;
  if (chosen != nullptr) {
    // Cleared first so that later scans no longer take this thread for a waiter.
    chosen->rt_wait_obj = nullptr;
    preempt = _nbrk_thread_make_runnable(chosen);
  }
  // Direct hand-off: the woken thread returns from its wait owning the lock.
  *lock = reinterpret_cast<uintptr_t>(chosen) | (waiters > 1 ? kWaiters : 0);
  bool dropped = false;
  // A raised priority may have come from waiters on this lock, so it is recomputed once the lock
  // has its new owner. If it falls, another ready thread may now deserve the processor.
  if (self != NBRK_THREAD_INIT_THREAD && self->priority > self->base_priority) {
    const uint8_t before = self->priority;
    _nbrk_thread_update_priority(self);
    dropped = self->priority < before;
  }
  if (preempt || dropped)
    _nbrk_thread_reschedule_masked(enabled);
  else
    _nbrk_arch_interrupts_restore(enabled);
}

// ---- Recursive mutex and run-once ------------------------------------------

void _nbrk_mutex_lock(nbrk_recursive_mutex* mtx) {
  const nbrk_status_t status = NBRK_lock_lock(&mtx->lock);
  // Both results mean the caller owns the lock; the count tells nested entries apart, and the
  // unlock that brings it to zero releases the lock.
  if (status == NBRK_ST_OK || status == NBRK_ST_ALREADY_OWNED) {
    NBRK_ASSERT(mtx->recursion < 1000000);
    ++mtx->recursion;
  }
}

void _nbrk_mutex_unlock(nbrk_recursive_mutex* mtx) {
  if (NBRK_lock_owner(&mtx->lock) != _nbrk_current_thread) return;
  if (--mtx->recursion == 0) NBRK_lock_unlock(&mtx->lock);
}

void _nbrk_once_run(nbrk_once* flag, void (*initialiser)()) {
  if (!flag->called) {
    _nbrk_mutex_lock(&flag->mutex);
    // Tested again under the mutex, because another thread may have finished the initialiser while
    // this one waited.
    if (!flag->called) {
      initialiser();
      flag->called = true;
    }
    _nbrk_mutex_unlock(&flag->mutex);
  }
  NBRK_ASSERT(flag->called == true);
}

// ---- Thread-local storage ----------------------------------------------------

namespace {

nbrk_lock _nbrk_tls_key_lock;
uint32_t _nbrk_tls_keys;  // bit k: key k allocated

bool KeyAllocated(uint32_t key) { return key < NBRK_TLS_KEYS && ((_nbrk_tls_keys >> key) & 1) != 0; }

}  // namespace

uint32_t _nbrk_tls_key_create(uint32_t* key) {
  const nbrk_status_t status = NBRK_lock_lock(&_nbrk_tls_key_lock);
  // Returned when every key is taken; *key is then left unwritten.
  uint32_t result = 3;
  for (uint32_t k = 0; k < NBRK_TLS_KEYS; ++k) {
    if (!KeyAllocated(k)) {
      _nbrk_tls_keys |= 1u << k;
      *key = k;
      result = 0;
      break;
    }
  }
  // Releases only what this call acquired. On NBRK_ST_ALREADY_OWNED the lock belongs to an outer
  // caller and must stay held.
  if (status == NBRK_ST_OK) NBRK_lock_unlock(&_nbrk_tls_key_lock);
  return result;
}

nbrk_status_t _nbrk_tls_key_check(uint32_t key) {
  const nbrk_status_t status = NBRK_lock_lock(&_nbrk_tls_key_lock);
  const bool allocated = KeyAllocated(key);
  if (status == NBRK_ST_OK) NBRK_lock_unlock(&_nbrk_tls_key_lock);
  return allocated ? NBRK_ST_OK : NBRK_ST_NO_KEY;
}

void _nbrk_tls_set(uint32_t key, uint64_t value) {
  _nbrk_thread* t = _nbrk_current_thread;
  if (key >= NBRK_TLS_KEYS || t == NBRK_THREAD_INIT_THREAD || !KeyAllocated(key)) return;
  // Values live in blocks of four, allocated at a thread's first store. Key 6 uses block 1, slot
  // 2. The block is zeroed, so its other keys read as 0.
  uint64_t*& block = t->tls_blocks[key / 4];
  if (block == nullptr) {
    block = static_cast<uint64_t*>(NBRK_calloc(4, sizeof(uint64_t)));
    if (block == nullptr) return;
  }
  block[key % 4] = value;
}

uint64_t _nbrk_tls_get(uint32_t key) {
  _nbrk_thread* t = _nbrk_current_thread;
  if (key >= NBRK_TLS_KEYS || t == NBRK_THREAD_INIT_THREAD) return 0;
  const uint64_t* block = t->tls_blocks[key / 4];
  return block != nullptr ? block[key % 4] : 0;
}

void _nbrk_tls_reset() {
  _nbrk_tls_key_lock = 0;
  _nbrk_tls_keys = 0;
}

nbrk_status_t NBRK_scheduler_pause(uint64_t microseconds) {
  nbrk_semaphore never;
  nbrk_status_t status = NBRK_semaphore_init(&never);
  if (status != NBRK_ST_OK) return status;
  const int64_t timeout = microseconds > INT64_MAX ? INT64_MAX : static_cast<int64_t>(microseconds);
  status = NBRK_semaphore_wait_timeout(&never, timeout);
  NBRK_semaphore_uninit(&never);
  // Nothing signals this local semaphore, so running into the timeout is the normal end of the
  // pause and counts as success.
  return status == NBRK_ST_TIMEOUT ? NBRK_ST_OK : status;
}
