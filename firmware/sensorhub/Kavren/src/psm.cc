// The power-state manager and the force-wake lines (Kavren/psm.h).
#include "Kavren/psm.h"
#include "nimbra/timebase.h"
#include "Kavren/hubutil.h"

#include <cstring>

#include "Kavren/reports.h"
#include "Kavren/service.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/device.h"
#include "nimbra/interrupt.h"
#include "nimbra/mgmt.h"
#include "soc/access.h"

namespace {

KavrenPowerStateManager* g_psm;
KavrenForceWakeLine* g_lines;
uint32_t g_line_count;
// Operation 27 looks at the acknowledge every 10,000 ticks, for one second
// at most: a line that never answers does not hold its caller for ever.
constexpr uint64_t kAckCheckTicks = 10000;
constexpr uint64_t kAckWaitUs = 1000000;

}  // namespace

KavrenPowerStateManager* KAVREN_psm() { return g_psm; }
void KAVREN_set_psm(KavrenPowerStateManager* manager) { g_psm = manager; }

void KAVREN_psm_init(KavrenPowerStateManager* m, uint32_t (*function)(uint32_t, uint32_t, uint32_t)) {
  *m = KavrenPowerStateManager{};
  m->types = KAVREN_PSM_CLIENT_TYPES;
  m->function = function;
  m->name = "ap_force_wake";
  m->next_id = 0;
  m->id_limit = KAVREN_PSM_CLIENT_TYPES;
}

uint8_t KAVREN_psm_next_client_id() {
  if (g_psm == nullptr) return 255;
  const uint64_t id = __atomic_fetch_add(&g_psm->next_id, 1, __ATOMIC_ACQ_REL);
  if (id >= g_psm->id_limit) KAVREN_assert_fail("ClientIdManager", 27, id);
  return static_cast<uint8_t>(id);
}

void netRefCount(uint32_t type, bool acquire) {
  KavrenPowerStateManager* m = g_psm;
  if (m == nullptr) return;
  if (m->function == nullptr) NBRK_abort("PSM: No Power State Function Provided");
  const bool took = NBRK_lock_lock(&m->lock) == NBRK_ST_OK;
  if (type >= m->types) NBRK_abort("PSM: Unknown Client Type %d", type);
  const uint64_t now = KAVREN_get_current_timestamp();
  if (acquire) {
    ++m->net;
    if (static_cast<int8_t>(m->counts[type] + 1) < 0)
      NBRK_abort("PSM: Imbalance in Power State Calls Client Type %d Request %d", type, 1);
    ++m->counts[type];
    if (m->net == 1) {
      m->function(1, type, 1);
      m->on_time = now;
      m->last_off_duration = now - m->off_time;
    }
  } else {
    --m->net;
    if (static_cast<int8_t>(m->counts[type]) - 1 < 0)
      NBRK_abort("PSM: Imbalance in Power State Calls Client Type %d Request %d", type, 0);
    --m->counts[type];
    if (m->net < 0) NBRK_abort("PSM: Imbalance in netRefCount");
    if (m->net == 0) {
      m->function(0, type, 0);
      m->off_time = now;
      m->last_on_duration = now - m->on_time;
    }
  }
  if (took) NBRK_lock_unlock(&m->lock);
}

void KAVREN_set_force_wake_lines(KavrenForceWakeLine* lines, uint32_t count) {
  g_lines = lines;
  g_line_count = count;
}

KavrenForceWakeLine* KAVREN_force_wake_line(const char* name) {
  for (uint32_t i = 0; i < g_line_count; ++i) {
    if (std::strcmp(g_lines[i].name, name) == 0) return &g_lines[i];
  }
  return nullptr;
}

// The line's register: write 1 to assert, 0 to deassert; it reads back
// bit 0 the level and bit 1 the acknowledgement of an asserted line.
namespace {
void LineWatchdog(void* argument) {
  const auto* line = static_cast<const KavrenForceWakeLine*>(argument);
  NBRK_abort("%s wdog (on > %llums)", line->name != nullptr ? line->name : "dev",
             static_cast<unsigned long long>(line->max_on_us / 1000));
}

uint32_t AckShift(uint32_t mask) {
  uint32_t shift = 0;
  while (shift < 31 && (mask & (1u << shift)) == 0) ++shift;
  return shift;
}

bool Acknowledged(const KavrenForceWakeLine* line, uint64_t reg) {
  if (line->acknowledged != 0) return true;
  if (line->ack_mask == 0) return false;
  return ((soc::Read32(reg) & line->ack_mask) >> AckShift(line->ack_mask)) == line->ack_expected;
}

nbrk_lock* LockOf(KavrenForceWakeLine* line) { return line->shared_lock != nullptr ? line->shared_lock : &line->lock; }

bool Held(const KavrenForceWakeLine* line) { return line->nesting != 0 || line->internal != 0; }

void (*g_processor_hook)(KavrenForceWakeLine*) = nullptr;

uint64_t Register(const KavrenForceWakeLine* line) { return line->mapped + (line->physical & 0xFFF); }

// The assert delay has passed: acknowledged (timer context).
void DelayDone(void* argument) { static_cast<KavrenForceWakeLine*>(argument)->acknowledged = 1; }

// Operation 25's check (timer context): once acknowledged, the call.
void RetryCheck(void* argument) {
  auto* line = static_cast<KavrenForceWakeLine*>(argument);
  const uint32_t mask = NBRK_disable_interrupts();
  void (*woken)(void*) = nullptr;
  void* context = nullptr;
  if (line->pending != nullptr && Acknowledged(line, Register(line))) {
    woken = line->pending;
    context = line->pending_context;
    line->pending = nullptr;
    NBRK_timer_cancel(&line->retry);
  }
  NBRK_restore_interrupts(mask);
  if (woken != nullptr) woken(context);
}

void Prepare(KavrenForceWakeLine* line) {
  if (line->ready != 0) return;
  NBRK_lock_init(&line->lock);
  line->delay = nbrk_timer_call{};
  line->delay.callback = &DelayDone;
  line->delay.argument = line;
  line->retry = nbrk_timer_call{};
  line->retry.callback = &RetryCheck;
  line->retry.argument = line;
  line->watchdog = nbrk_timer_call{};
  line->watchdog.callback = &LineWatchdog;
  line->watchdog.argument = line;
  line->watchdog_enabled = 1;
  line->last_change = NBRK_timebase_get_time();
  line->ready = 1;
}
}  // namespace

namespace {

// The line goes up (under its lock): its off time, the watchdog, the
// assert bit, the acknowledgement by the skip flag or the assert delay.
void AssertLine(KavrenForceWakeLine* line, uint64_t reg, uint32_t operation) {
  const uint64_t now = NBRK_timebase_get_time();
  line->off_time += now - line->last_change;
  line->last_change = now;
  if (line->watchdog_enabled != 0 && line->max_on_us != 0) NBRK_timer_call_after(&line->watchdog, line->max_on_us);
  soc::Write32(reg, 1);
  ++line->asserts;
  if (line->parent != nullptr) powerlog_set_state(&line->power, 1);
  if (line->skip_delay_awake != 0 && _nbrk_power.current == NBRK_POWER_RUNNING) {
    line->acknowledged = 1;
  } else if (line->assert_delay_us != 0 && operation != 27) {
    NBRK_timer_call_after(&line->delay, line->assert_delay_us);
  }
}

// The line goes down (under its lock): its on time, the acknowledgement
// and a call still waiting for it dropped, the processor hook, the assert
// bit, the watchdog and the duty-cycle check.
void ReleaseLine(KavrenForceWakeLine* line, uint64_t reg) {
  const uint64_t now = NBRK_timebase_get_time();
  line->on_time += now - line->last_change;
  line->last_change = now;
  {
    const uint32_t mask = NBRK_disable_interrupts();
    NBRK_timer_cancel(&line->delay);
    NBRK_timer_cancel(&line->retry);
    line->acknowledged = 0;
    line->pending = nullptr;
    NBRK_restore_interrupts(mask);
  }
  if (line->processor_hook != 0 && g_processor_hook != nullptr) g_processor_hook(line);
  soc::Write32(reg, 0);
  if (line->parent != nullptr) powerlog_set_state(&line->power, 0);
  NBRK_timer_cancel(&line->watchdog);
  const uint64_t life = line->on_time + line->off_time;
  if (line->watchdog_enabled != 0 && line->duty_limit != 0 && life != 0 && line->on_time * 100 / life > line->duty_limit)
    NBRK_abort("%s wdog (duty cycle > %u%%)", line->name != nullptr ? line->name : "dev", line->duty_limit);
}

bool MapLine(KavrenForceWakeLine* line) {
  if (line->mapped == 0 && NBRK_vm_map_device(line->physical & ~uint64_t{0xFFF}, 0x1000, &line->mapped) != NBRK_ST_OK)
    return false;
  Prepare(line);
  return true;
}

}  // namespace

void KAVREN_set_force_wake_processor_hook(void (*hook)(KavrenForceWakeLine*)) { g_processor_hook = hook; }

uint32_t KAVREN_force_wake_control(KavrenForceWakeLine* line, uint32_t operation, void (*woken)(void*), void* context) {
  if (line == nullptr || !MapLine(line)) return NBRK_ST_ABSENT;
  const uint64_t reg = Register(line);
  switch (operation) {
    case 20:
    case 25:
    case 27: {
      {
        KavrenLocked hold(LockOf(line));
        if (line->nesting++ == 0 && line->internal == 0) AssertLine(line, reg, operation);
      }
      if (operation == 27) {
        if (line->assert_delay_us != 0 && line->acknowledged == 0) {
          _nbrk_arch_busy_wait(_nbrk_timebase_time_to_ticks(&_nbrk_timebase, line->assert_delay_us));
          line->acknowledged = 1;
        }
        const uint64_t limit = _nbrk_timebase_time_to_ticks(&_nbrk_timebase, kAckWaitUs);
        for (uint64_t waited = 0; !Acknowledged(line, reg) && waited < limit; waited += kAckCheckTicks)
          _nbrk_arch_busy_wait(kAckCheckTicks);
        // Unanswered: still held, for the caller to release.
        return Acknowledged(line, reg) ? NBRK_ST_OK : 0x80000007u;
      }
      if (operation == 25 && woken != nullptr) {
        if (Acknowledged(line, reg)) {
          woken(context);
        } else {
          const uint32_t mask = NBRK_disable_interrupts();
          line->pending = woken;
          line->pending_context = context;
          NBRK_timer_call_every(&line->retry, line->retry_us != 0 ? line->retry_us : 100);
          NBRK_restore_interrupts(mask);
        }
      }
      return NBRK_ST_OK;
    }
    case 21: {
      KavrenLocked hold(LockOf(line));
      if (line->nesting == 0) NBRK_abort("Unbalanced force_wakeup_deassert");
      if (--line->nesting == 0 && line->internal == 0) ReleaseLine(line, reg);
      return NBRK_ST_OK;
    }
    case 1: {
      // Initialised above: its life starts now.
      if (line->parent == nullptr) return NBRK_ST_OK;
      powerlog_init(&line->power, 2);
      line->power.last_change = KAVREN_get_current_timestamp();
      powerlog_set_state(&line->power, Held(line) ? 1 : 0);
      char key[9] = {};
      const char* name = line->name != nullptr ? line->name : "dev";
      uint32_t n = 0;
      for (; n < 5 && name[n] != 0; ++n) key[n] = name[n];
      std::memcpy(key + n, "FWak", 4);
      static const char* const kStates[] = {"OFF", "ON"};
      return KAVREN_report_powerlog(key, line->parent, "Power", &line->power, kStates, 2);
    }
    case 2: case 3: case 4: case 5:
      return NBRK_ST_OK;
    case 24:
      return Acknowledged(line, reg) ? NBRK_ST_OK : 0x80000007u;
    case 30:
      return Held(line) ? NBRK_ST_OK : 0x80000007u;
    default:
      return NBRK_ST_UNKNOWN_OPERATION;
  }
}

uint32_t KAVREN_force_wake_device_control(KavrenForceWakeLine* line, uint32_t operation, uint64_t argument,
                                          uint64_t* result) {
  if (line == nullptr || !MapLine(line)) return NBRK_ST_ABSENT;
  const uint64_t reg = Register(line);
  switch (operation) {
    case 20:
    case 21: {
      if (result == nullptr) return KAVREN_force_wake_control(line, operation, nullptr, nullptr);
      KavrenLocked hold(LockOf(line));
      if (operation == 20 && line->internal == 0) {
        line->internal = 1;
        if (line->nesting == 0) AssertLine(line, reg, operation);
      } else if (operation == 21 && line->internal != 0) {
        line->internal = 0;
        if (line->nesting == 0) ReleaseLine(line, reg);
      }
      *result = 0;
      return NBRK_ST_OK;
    }
    case 22:
      return KAVREN_force_wake_watchdog(line, argument != 0);
    case 31:
      if (line->ack_mask == 0) return NBRK_ST_BUS_ERROR;
      if (result == nullptr) return NBRK_ST_BAD_ARGUMENT;
      *result = (soc::Read32(reg) & line->ack_mask) >> AckShift(line->ack_mask);
      return NBRK_ST_OK;
    default:
      return KAVREN_force_wake_control(line, operation, nullptr, nullptr);
  }
}

uint32_t KAVREN_force_wake_watchdog(KavrenForceWakeLine* line, bool enable) {
  if (line == nullptr) return NBRK_ST_ABSENT;
  Prepare(line);
  KavrenLocked hold(LockOf(line));
  line->watchdog_enabled = enable ? 1 : 0;
  if (!enable) {
    NBRK_timer_cancel(&line->watchdog);
  } else if (Held(line) && line->max_on_us != 0) {
    // Held already: the limit runs from now.
    NBRK_timer_call_after(&line->watchdog, line->max_on_us);
  }
  return NBRK_ST_OK;
}

uint32_t KAVREN_ap_force_wake_set(uint32_t on, uint32_t, uint32_t) {
  const uint32_t st = KAVREN_force_wake_control(KAVREN_force_wake_line("ap_force_wake"), on ? 20 : 21, nullptr, nullptr);
  return (st & 0x80000000u) != 0 || (st & (1u << 28)) != 0 ? KAVREN_ERROR : KAVREN_OK;
}

void KAVREN_platform_set_power_mode(uint32_t mode) {
  if (mode != 0 && mode != 2) NBRK_abort("unsupported %#x", mode);
  // The processor-control sub-device of the wrapper takes the mode; the
  // simulated wrapper has none, so the mode is only checked here.
}
