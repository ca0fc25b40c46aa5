// Power states: the power thread, transitions and their callbacks,
// keep-awake references and the platform's hibernate and resume hooks.
#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/format.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"

#define NBRK_ASSERT_FILE "power.c"

nbrk_power_record _nbrk_power;

namespace {

constexpr uint8_t kPowerPriority = 63;
constexpr uint64_t kPowerStack = 2048;

bool WorkPending() {
  const nbrk_power_record& p = _nbrk_power;
  return p.ap_requested != p.ap_acknowledged || p.target != p.current;
}

void SleepUntilWoken() {
  NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&_nbrk_power));
  if (WorkPending()) {
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, 0);
    return;
  }
  NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
}

// With nothing left to do the power thread runs below every other thread:
// it is the image's idle thread.
void DropBack() {
  const bool held = _nbrk_scheduler_lock();
  const uint32_t irq = NBRK_disable_interrupts();
  if (_nbrk_power.ap_requested == _nbrk_power.ap_acknowledged) _nbrk_thread_set_priority(_nbrk_power.thread, 0);
  NBRK_restore_interrupts(irq);
  _nbrk_scheduler_unlock(held);
}

// Subsystems that follow the host's (AP's) power state, called before the
// image acknowledges a new one.
constexpr uint32_t kMaxApCallbacks = 4;
nbrk_power_callback g_ap_callbacks[kMaxApCallbacks];
uint32_t g_ap_callback_count;

void CallApCallbacks(uint32_t from, uint32_t to) {
  for (uint32_t i = 0; i < g_ap_callback_count; ++i) g_ap_callbacks[i].function(g_ap_callbacks[i].argument, from, to);
}

void CallCallbacks(uint32_t from, uint32_t to, bool reverse) {
  const uint32_t n = _nbrk_power.callback_count;
  for (uint32_t i = 0; i < n; ++i) {
    nbrk_power_callback& c = _nbrk_power.callbacks[reverse ? n - 1 - i : i];
    c.function(c.argument, from, to);
    c.last_state = to;
  }
}

bool GoesDown(uint32_t state) {
  return state == 1 || state == 2 || state == 3 || state == 4 || state == 7 || state == 8;
}

// Going down: the image is told in its callbacks already. With interrupts
// masked it saves its context (state 1 excepted: it restarts cold), makes
// the caches clean, acknowledges and stops the core. Returns once the host
// has restarted the core and the saved context was resumed.
void GoDown(uint32_t state, bool acknowledge) {
  static char text[48];
  const uint32_t irq = NBRK_disable_interrupts();
  NBRK_platform_hibernate(state);
  const bool saved = state != NBRK_POWER_OFF && _arm_arch_hibernate() == 1;
  NBRK_cache_clean_invalidate(0, NBRK_CACHE_WHOLE_THRESHOLD);
  if (acknowledge) NBRK_platform_ack_local_power_state(state);
  _nbrk_format(text, sizeof text, "powered down in state %u", state);
  if (!saved) _nbrk_arch_dead_loop(text);
  _nbrk_arch_stop_core(text);
  // Resumed: back to the state the image went down from.
  NBRK_platform_resume(state);
  NBRK_restore_interrupts(irq);
}

void Transition(uint32_t from, uint32_t to, bool acknowledge) {
  if (from == to) return;
  nbrk_power_record& p = _nbrk_power;
  NBRK_lock_lock(&p.lock);
  _nbrk_thread_set_priority(p.thread, kPowerPriority);
  p.entering = to;
  CallCallbacks(from, to, from > to);
  p.current = to;
  if (GoesDown(to)) {
    GoDown(to, acknowledge);
    if (p.target == to) p.target = from;
    p.entering = from;
    CallCallbacks(to, from, false);
    p.current = from;
  }
  NBRK_lock_unlock(&p.lock);
  if (acknowledge) NBRK_platform_ack_local_power_state(p.current);
}

// Idling (state 9) is for when nothing else can run: no other thread is
// runnable, no keep-awake reference is held, and no request waits.
bool MayIdle() {
  const nbrk_power_record& p = _nbrk_power;
  return _nbrk_thread_runnable_num <= 1 && __atomic_load_n(&p.keep_awake, __ATOMIC_ACQUIRE) == 0 &&
         p.target == p.current && p.ap_requested == p.ap_acknowledged;
}

// The callbacks go down to idle one by one; a keep-awake reference taken
// meanwhile undoes those that ran and gives the idle up. Devices keep
// their context in idle, so no interrupt line is masked for the wait.
void Idle() {
  nbrk_power_record& p = _nbrk_power;
  const uint32_t from = p.current;
  NBRK_lock_lock(&p.lock);
  _nbrk_thread_set_priority(p.thread, kPowerPriority);
  p.entering = NBRK_POWER_IDLE;
  uint32_t told = 0;
  bool given_up = false;
  for (; told < p.callback_count; ++told) {
    if (!MayIdle()) {
      given_up = true;
      break;
    }
    nbrk_power_callback& cb = p.callbacks[p.callback_count - 1 - told];
    cb.function(cb.argument, from, NBRK_POWER_IDLE);
    cb.last_state = NBRK_POWER_IDLE;
  }
  if (!given_up) {
    const uint32_t irq = NBRK_disable_interrupts();
    if (MayIdle()) {
      NBRK_platform_hibernate(NBRK_POWER_IDLE);
      NBRK_cache_clean_invalidate(0, NBRK_CACHE_WHOLE_THRESHOLD);
      if (!p.retention) {
        _nbrk_arch_wait_for_interrupt();
      } else if (_nbrk_arch_wait_for_interrupt_retention() == 1) {
        ++_arm_hb_wake_count;  // back from retention
      }
      NBRK_platform_resume(NBRK_POWER_IDLE);
      ++p.idle_entries;
    }
    NBRK_restore_interrupts(irq);
  }
  // Back up: the callbacks that were told, in array order.
  for (uint32_t i = p.callback_count - told; i < p.callback_count; ++i) {
    p.callbacks[i].function(p.callbacks[i].argument, NBRK_POWER_IDLE, from);
    p.callbacks[i].last_state = from;
  }
  p.entering = from;
  NBRK_lock_unlock(&p.lock);
}

void PowerThread(void*) {
  for (;;) {
    nbrk_power_record& p = _nbrk_power;
    if (p.ap_requested != p.ap_acknowledged) {
      _nbrk_thread_set_priority(p.thread, kPowerPriority);
      // One request at a time: a newer one that comes in meanwhile is taken
      // on the next turn, with its own callbacks and acknowledgement.
      const uint32_t from = p.ap_acknowledged;
      const uint32_t to = __atomic_load_n(&p.ap_requested, __ATOMIC_ACQUIRE);
      NBRK_lock_lock(&p.lock);
      CallApCallbacks(from, to);
      NBRK_lock_unlock(&p.lock);
      p.ap_acknowledged = to;
      NBRK_platform_ack_remote_power_state(to);
      DropBack();
    } else if (p.target != p.current) {
      Transition(p.current, p.target, true);
      DropBack();
    } else if (__atomic_load_n(&p.keep_awake, __ATOMIC_ACQUIRE) == 0) {
      // At priority 0 this runs only when every other thread is blocked.
      if (MayIdle()) Idle();
      DropBack();
    } else {
      SleepUntilWoken();
    }
  }
}

}  // namespace

uint32_t _nbrk_power_state_from_wire(uint32_t wire_code) {
  switch (wire_code) {
    case 0: return NBRK_POWER_OFF;
    case 1:
    case 2: return NBRK_POWER_SLEEP_3;
    case 3: return NBRK_POWER_SLEEP_4;
    case 0x201:
    case 0x202: return NBRK_POWER_SLEEP_8;
    case 0x203: return NBRK_POWER_SLEEP_7;
    case 16: return NBRK_POWER_LOW;
    case 32: return NBRK_POWER_RUNNING;
    default: return 0;
  }
}

uint32_t _nbrk_power_wire_from_state(uint32_t state) {
  static constexpr uint32_t kAcks[] = {1, 3, 0, 0, 515, 513, 0, 16, 0, 0, 0, 0, 0, 32};  // states 3..16
  return state >= 3 && state <= 16 ? kAcks[state - 3] : 0;
}

bool _nbrk_power_state_retains_context(uint32_t state, bool retention) {
  // Idle keeps it only in retention, asked for and on a core that has it.
  if (state == NBRK_POWER_IDLE) return retention && _nbrk_power.retention;
  return state > NBRK_POWER_IDLE;
}

nbrk_status_t NBRK_power_register_callback(nbrk_power_callback_fn function, void* argument) {
  if (function == nullptr) return NBRK_ST_BAD_ARGUMENT;
  NBRK_lock_lock(&_nbrk_power.lock);
  nbrk_power_record& p = _nbrk_power;
  if (p.callback_count + 2 > p.callback_capacity) {
    // The last slot stays reserved; it moves to the new last slot.
    const uint32_t capacity = p.callback_count + 2 + 10;
    auto* grown = static_cast<nbrk_power_callback*>(NBRK_calloc(capacity, sizeof(nbrk_power_callback)));
    if (grown == nullptr) _nbrk_assert_failed(NBRK_ASSERT_FILE, __LINE__, "NULL != handlers->callbacks");
    if (p.callbacks != nullptr) {
      std::memcpy(grown, p.callbacks, p.callback_count * sizeof(nbrk_power_callback));
      grown[capacity - 1] = p.callbacks[p.callback_capacity - 1];
      NBRK_free(p.callbacks);
    }
    p.callbacks = grown;
    p.callback_capacity = capacity;
  }
  p.callbacks[p.callback_count++] = nbrk_power_callback{function, argument, p.current};
  NBRK_lock_unlock(&_nbrk_power.lock);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_power_register_ap_callback(nbrk_power_callback_fn function, void* argument) {
  if (function == nullptr) return NBRK_ST_BAD_ARGUMENT;
  if (g_ap_callback_count == kMaxApCallbacks) return NBRK_ST_NO_SPACE;
  g_ap_callbacks[g_ap_callback_count++] = nbrk_power_callback{function, argument, _nbrk_power.ap_acknowledged};
  return NBRK_ST_OK;
}

void NBRK_power_keep_awake(bool take) {
  uint32_t count = __atomic_load_n(&_nbrk_power.keep_awake, __ATOMIC_ACQUIRE);
  uint32_t next;
  do {
    next = take ? count + 1 : (count == 0 ? 0 : count - 1);
  } while (!__atomic_compare_exchange_n(&_nbrk_power.keep_awake, &count, next, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  _nbrk_power_wake(false);
}

void _nbrk_power_wake(bool raise) {
  if (_nbrk_power.thread == nullptr) return;
  if (raise) _nbrk_thread_set_priority(_nbrk_power.thread, kPowerPriority);
  _nbrk_thread_wakeup(&_nbrk_power);
}

nbrk_status_t NBRK_power_enable(uint32_t drop) {
  if (drop != 0) NBRK_power_keep_awake(false);
  _nbrk_power.target = NBRK_POWER_RUNNING;
  const bool held = _nbrk_scheduler_lock();
  _nbrk_power.thread = NBRK_thread_create("power", &PowerThread, nullptr, nullptr, kPowerStack, 62);
  if (_nbrk_power.thread == nullptr) {
    _nbrk_scheduler_unlock(held);
    return NBRK_ST_NO_MEMORY;
  }
  _nbrk_thread_set_priority(_nbrk_power.thread, kPowerPriority);
  _nbrk_power.retention = _nbrk_arch_retention_available();
  NBRK_thread_set_attribute(_nbrk_power.thread, NBRK_THREAD_ATTR_MODE, 2);
  _nbrk_scheduler_unlock(held);
  return NBRK_ST_OK;
}

// NBRK_platform_hibernate and NBRK_platform_resume account awake and asleep
// time with the platform statistics (ioreporting/platform_stats.cc).

void _nbrk_power_reset() {
  _nbrk_power = nbrk_power_record{};
  g_ap_callback_count = 0;
  _nbrk_power.keep_awake = 1;
  _nbrk_power.current = NBRK_POWER_OFF;
  _nbrk_power.target = NBRK_POWER_OFF;
  _nbrk_power.ap_acknowledged = NBRK_POWER_OFF;
  _nbrk_power.ap_requested = NBRK_POWER_OFF;
  NBRK_lock_init(&_nbrk_power.lock);
}
