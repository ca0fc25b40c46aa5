// Semaphores: signal, wait, wait on several, wait with a time-out, and the
// registry that catches a second initialisation.
#include "nimbra/semaphore.h"

#include <cstddef>
#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/timer.h"
#include "src/queue.h"

#define NBRK_ASSERT_FILE "semaphore.c"

namespace {

constexpr uint64_t kSignalled = 1;
constexpr uint64_t kNubBit = 2;
constexpr uint64_t kPointer = ~uint64_t{3};

uint64_t _nbrk_semaphore_value_get_waiter(uint64_t value) { return value & kPointer; }
uint64_t _nbrk_semaphore_value_get_waiter_type(uint64_t value) { return (value >> 1) & 1; }
uint64_t _nbrk_semaphore_value_get_state(uint64_t value) { return value & 1; }

_nbrk_semaphore_nub* NubOf(uint64_t value) { return reinterpret_cast<_nbrk_semaphore_nub*>(value & kPointer); }
uint64_t NubWord(const _nbrk_semaphore_nub* nub) { return reinterpret_cast<uintptr_t>(nub) | kNubBit; }

// ---- Registry ------------------------------------------------------------------

struct Registry {
  nbrk_semaphore** entries;
  uint32_t capacity;
  uint32_t free_count;
  uint32_t first_free;
  nbrk_lock lock;
};
Registry g_registry;
constexpr uint32_t kRegistryGrowth = 8;

int32_t RegistryFind(const nbrk_semaphore* sem) {
  for (uint32_t i = 0; i < g_registry.capacity; ++i) {
    if (g_registry.entries[i] == sem) return static_cast<int32_t>(i);
  }
  return -1;
}

// Grows the registry to `capacity` entries (never shrinks it).
bool RegistryGrow(uint32_t capacity) {
  if (capacity <= g_registry.capacity) return true;
  auto** entries = static_cast<nbrk_semaphore**>(NBRK_calloc(capacity, sizeof(nbrk_semaphore*)));
  if (entries == nullptr) return false;
  if (g_registry.capacity > 0) memcpy(entries, g_registry.entries, g_registry.capacity * sizeof(nbrk_semaphore*));
  NBRK_free(g_registry.entries);
  if (g_registry.free_count == 0) g_registry.first_free = g_registry.capacity;
  g_registry.entries = entries;
  g_registry.free_count += capacity - g_registry.capacity;
  g_registry.capacity = capacity;
  return true;
}

nbrk_status_t RegistryAdd(nbrk_semaphore* sem) {
  if (g_registry.free_count == 0 && !RegistryGrow(g_registry.capacity + kRegistryGrowth)) return NBRK_ST_NO_MEMORY;
  uint32_t i = g_registry.first_free;
  while (g_registry.entries[i] != nullptr) ++i;
  g_registry.entries[i] = sem;
  --g_registry.free_count;
  g_registry.first_free = i + 1 < g_registry.capacity ? i + 1 : 0;
  return NBRK_ST_OK;
}

// ---- Waiter lists ------------------------------------------------------------------

void Unlink(nbrk_semaphore* sem, _nbrk_semaphore_nub* nub) {
  if (nub->prev_waiter == nullptr) {
    *sem = nub->next_waiter != nullptr ? NubWord(nub->next_waiter) : 0;
  } else {
    nub->prev_waiter->next_waiter = nub->next_waiter;
  }
  if (nub->next_waiter != nullptr) nub->next_waiter->prev_waiter = nub->prev_waiter;
  nub->next_waiter = nullptr;
  nub->prev_waiter = nullptr;
}

// Before the first waiter of lower effective priority: equal priorities
// stay in arrival order.
void InsertByPriority(nbrk_semaphore* sem, _nbrk_semaphore_nub* nub) {
  _nbrk_semaphore_nub* prev = nullptr;
  _nbrk_semaphore_nub* at = *sem != 0 ? NubOf(*sem) : nullptr;
  while (at != nullptr && at->thread->priority >= nub->thread->priority) {
    prev = at;
    at = at->next_waiter;
  }
  nub->prev_waiter = prev;
  nub->next_waiter = at;
  if (at != nullptr) at->prev_waiter = nub;
  if (prev == nullptr) {
    *sem = NubWord(nub);
  } else {
    prev->next_waiter = nub;
  }
}

_nbrk_semaphore_wait_record* RecordOf(_nbrk_thread* t) {
  return static_cast<_nbrk_semaphore_wait_record*>(t->rt_wait_obj);
}

// Takes every nub of the thread's wait out of every semaphore's list.
void RemoveAllNubs(_nbrk_semaphore_wait_record* record) {
  _nbrk_semaphore_nub* nub = record->nub_list;
  for (uint32_t i = 0; nub != nullptr; ++i) {
    _nbrk_semaphore_nub* next = nub->next_in_wait;
    Unlink(record->semaphores[i], nub);
    _nbrk_semaphore_nub_put(nub);
    nub = next;
  }
  record->nub_list = nullptr;
}

// A second waiter arrives where one thread waits alone (value is the word):
// that thread's wait becomes a one-nub list.
void ConvertThreadWaiter(nbrk_semaphore* sem, uint64_t value) {
  NBRK_ASSERT(NBRK_SEMAPHORE_WAITER_TYPE_THREAD == _nbrk_semaphore_value_get_waiter_type(value));
  auto* t = reinterpret_cast<_nbrk_thread*>(_nbrk_semaphore_value_get_waiter(value));
  _nbrk_semaphore_nub* nub = _nbrk_semaphore_nub_take();
  nub->thread = t;
  nub->next_in_wait = nullptr;
  nub->next_waiter = nullptr;
  nub->prev_waiter = nullptr;
  RecordOf(t)->nub_list = nub;
  *sem = NubWord(nub);
}

void SignalTimeout(void* sem) { NBRK_semaphore_signal(static_cast<nbrk_semaphore*>(sem)); }

// Blocks the current thread on the record it has filled in (interrupts
// masked on entry, restored to `enabled` once it runs again).
void BlockOn(_nbrk_semaphore_wait_record& wait_obj, bool enabled) {
  _nbrk_thread_block(_nbrk_current_thread, NBRK_THRSTATE_SEMAPHORE, &wait_obj);
  _nbrk_thread_reschedule_masked(enabled);
  NBRK_ASSERT(NULL != wait_obj.sem_list);
}

bool TakePending(nbrk_semaphore* sem) {
  uint64_t expected = kSignalled;
  return __atomic_compare_exchange_n(sem, &expected, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

// Only a thread can block: an interrupt handler, or the boot context before
// the first thread exists, has no thread to put to sleep.
bool CanBlock() { return NBRK_arch_in_thread_context() && _nbrk_current_thread != NBRK_THREAD_INIT_THREAD; }

// Consumes the first of the semaphores that is signalled (interrupts
// masked); false when none is.
bool TakeFirstSignalled(nbrk_semaphore** out, nbrk_semaphore* const* semaphores, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (*semaphores[i] == kSignalled) {
      *semaphores[i] = 0;
      *out = semaphores[i];
      return true;
    }
  }
  return false;
}

}  // namespace

nbrk_status_t _nbrk_semaphore_registry_reserve(uint32_t count) {
  const nbrk_status_t lock_status = NBRK_lock_lock(&g_registry.lock);
  const bool grown = RegistryGrow(count);
  if (lock_status == NBRK_ST_OK) NBRK_lock_unlock(&g_registry.lock);
  return grown ? NBRK_ST_OK : NBRK_ST_NO_MEMORY;
}

nbrk_status_t NBRK_semaphore_init(nbrk_semaphore* sem) {
  const nbrk_status_t lock_status = NBRK_lock_lock(&g_registry.lock);
  const nbrk_status_t result = RegistryFind(sem) >= 0 ? NBRK_ST_OK : NBRK_ST_NOT_FOUND;
  NBRK_ASSERT(NBRK_ST_NOT_FOUND == result);
  const nbrk_status_t status = RegistryAdd(sem);
  if (status == NBRK_ST_OK) *sem = 0;
  if (lock_status == NBRK_ST_OK) NBRK_lock_unlock(&g_registry.lock);
  return status;
}

nbrk_status_t NBRK_semaphore_uninit(nbrk_semaphore* sem) {
  const uint64_t value = *sem;
  NBRK_ASSERT(0 == _nbrk_semaphore_value_get_waiter(value));
  const nbrk_status_t lock_status = NBRK_lock_lock(&g_registry.lock);
  const int32_t slot = RegistryFind(sem);
  if (slot >= 0) {
    g_registry.entries[slot] = nullptr;
    ++g_registry.free_count;
    if (static_cast<uint32_t>(slot) < g_registry.first_free) g_registry.first_free = static_cast<uint32_t>(slot);
    *sem = 0;
  }
  if (lock_status == NBRK_ST_OK) NBRK_lock_unlock(&g_registry.lock);
  return slot >= 0 ? NBRK_ST_OK : NBRK_ST_NOT_FOUND;
}

nbrk_status_t NBRK_semaphore_signal(nbrk_semaphore* sem) {
  uint64_t value = 0;
  if (__atomic_compare_exchange_n(sem, &value, kSignalled, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) ||
      value == kSignalled) {
    return NBRK_ST_NOTHING_TO_DO;
  }
  NBRK_ASSERT(0 != _nbrk_semaphore_value_get_waiter(value));
  const bool enabled = _nbrk_arch_interrupts_save();
  value = *sem;
  if (value == 0 || value == kSignalled) {
    // The waiter left (its time-out fired) before the mask was taken.
    *sem = kSignalled;
    _nbrk_arch_interrupts_restore(enabled);
    return NBRK_ST_NOTHING_TO_DO;
  }
  NBRK_ASSERT(NBRK_SEMAPHORE_STATE_EMPTY == _nbrk_semaphore_value_get_state(value));
  _nbrk_thread* t;
  if (_nbrk_semaphore_value_get_waiter_type(value) == NBRK_SEMAPHORE_WAITER_TYPE_THREAD) {
    t = reinterpret_cast<_nbrk_thread*>(_nbrk_semaphore_value_get_waiter(value));
    *sem = 0;
  } else {
    _nbrk_semaphore_nub* top_waiter_nub = NubOf(value);
    NBRK_ASSERT(NULL == top_waiter_nub->prev_waiter);
    t = top_waiter_nub->thread;
    RemoveAllNubs(RecordOf(t));
  }
  RecordOf(t)->sem_list = sem;
  t->rt_wait_obj = nullptr;
  if (_nbrk_thread_make_runnable(t))
    _nbrk_thread_reschedule_masked(enabled);
  else
    _nbrk_arch_interrupts_restore(enabled);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_semaphore_try(nbrk_semaphore* sem) { return TakePending(sem) ? NBRK_ST_OK : NBRK_ST_TIMEOUT; }

// The word is read before the exchange that takes a signal: a locked
// exchange waits for every store before it, and a wait that blocks mostly
// comes straight after a switch's stores with no signal to take. A word not
// signalled goes to the masked path, which reads it again.
nbrk_status_t NBRK_semaphore_wait(nbrk_semaphore* sem) {
  if (__atomic_load_n(sem, __ATOMIC_ACQUIRE) == kSignalled && TakePending(sem)) return NBRK_ST_OK;
  const bool enabled = _nbrk_arch_interrupts_save();
  if (*sem == kSignalled) {
    *sem = 0;
    _nbrk_arch_interrupts_restore(enabled);
    return NBRK_ST_OK;
  }
  if (!CanBlock()) {
    _nbrk_arch_interrupts_restore(enabled);
    return NBRK_ST_BAD_ARGUMENT;
  }
  if (*sem == 0) {
    _nbrk_semaphore_wait_record wait_obj{sem, nullptr, nullptr, 1, sem};
    wait_obj.semaphores = &wait_obj.single;
    *sem = reinterpret_cast<uintptr_t>(_nbrk_current_thread);
    BlockOn(wait_obj, enabled);
    return NBRK_ST_OK;
  }
  _nbrk_arch_interrupts_restore(enabled);
  nbrk_semaphore* fired = nullptr;
  nbrk_semaphore* const one[1] = {sem};
  return _nbrk_semaphore_wait_multiple(&fired, one, 1);
}

nbrk_status_t _nbrk_semaphore_wait_multiple(nbrk_semaphore** out, nbrk_semaphore* const* semaphores, uint32_t count) {
  // No semaphore would ever wake the wait.
  if (count == 0) return NBRK_ST_BAD_ARGUMENT;
  const bool can_block = CanBlock();
  while (can_block && _nbrk_semaphore_free_nubs.num_free_nubs < 2 * count) {
    if (!_nbrk_semaphore_nub_grow()) return NBRK_ST_NO_MEMORY;
  }
  const bool enabled = _nbrk_arch_interrupts_save();
  const bool taken = TakeFirstSignalled(out, semaphores, count);
  if (taken || !can_block) {
    _nbrk_arch_interrupts_restore(enabled);
    return taken ? NBRK_ST_OK : NBRK_ST_BAD_ARGUMENT;
  }
  _nbrk_semaphore_wait_record wait_obj{semaphores[0], nullptr, semaphores, count, nullptr};
  if (count == 1 && *semaphores[0] == 0) {
    wait_obj.single = semaphores[0];
    wait_obj.semaphores = &wait_obj.single;
    *semaphores[0] = reinterpret_cast<uintptr_t>(_nbrk_current_thread);
  } else {
    _nbrk_semaphore_nub** chain = &wait_obj.nub_list;
    for (uint32_t i = 0; i < count; ++i) {
      nbrk_semaphore* sem = semaphores[i];
      if (*sem != 0 && _nbrk_semaphore_value_get_waiter_type(*sem) == NBRK_SEMAPHORE_WAITER_TYPE_THREAD) {
        ConvertThreadWaiter(sem, *sem);
      }
      _nbrk_semaphore_nub* nub = _nbrk_semaphore_nub_take();
      nub->thread = _nbrk_current_thread;
      nub->next_in_wait = nullptr;
      InsertByPriority(sem, nub);
      *chain = nub;
      chain = &nub->next_in_wait;
    }
  }
  BlockOn(wait_obj, enabled);
  *out = wait_obj.sem_list;
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_semaphore_wait_timeout(nbrk_semaphore* sem, int64_t timeout) {
  if (timeout < 0) return NBRK_ST_BAD_ARGUMENT;
  if (TakePending(sem)) return NBRK_ST_OK;
  if (timeout == 0) return NBRK_ST_TIMEOUT;
  nbrk_semaphore expired;
  nbrk_status_t status = NBRK_semaphore_init(&expired);
  if (status != NBRK_ST_OK) return status;
  nbrk_timer_call timer{};
  timer.callback = &SignalTimeout;
  timer.argument = &expired;
  NBRK_timer_call_after(&timer, static_cast<uint64_t>(timeout));
  nbrk_semaphore* const both[2] = {sem, &expired};
  nbrk_semaphore* fired = nullptr;
  status = _nbrk_semaphore_wait_multiple(&fired, both, 2);
  // The timer and the private semaphore live on this stack: both are gone
  // before returning, whatever woke the wait.
  NBRK_timer_cancel(&timer);
  NBRK_semaphore_uninit(&expired);
  if (status != NBRK_ST_OK) return status;
  return fired == &expired ? NBRK_ST_TIMEOUT : NBRK_ST_OK;
}

void _nbrk_semaphore_thread_priority_changed(_nbrk_thread* t) {
  _nbrk_semaphore_wait_record* record = RecordOf(t);
  uint32_t i = 0;
  for (_nbrk_semaphore_nub* nub = record->nub_list; nub != nullptr; nub = nub->next_in_wait, ++i) {
    Unlink(record->semaphores[i], nub);
    InsertByPriority(record->semaphores[i], nub);
  }
}

void _nbrk_semaphore_reset() {
  g_registry = Registry{};
  _nbrk_semaphore_free_nubs = _nbrk_semaphore_nub_pool{};
}
