// Platform statistics: awake and asleep time from the time-base counter,
// the power, memory and performance reports (thread times from the trace
// kit), and the crash-log section "Csta". Reports and section are
// registered once, when the host gives its first I/O-reporting buffer; I/O
// reporting writes them into every later buffer. Sleeping and idling count
// as the trace kit's idle context.
#include <cstring>
#include <initializer_list>

#include "nimbra/arch.h"
#include "nimbra/config.h"
#include "nimbra/crashlog.h"
#include "nimbra/heap.h"
#include "nimbra/ioreporting.h"
#include "nimbra/mgmt.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "nimbra/tracekit.h"

namespace {

constexpr uint32_t kDefaultSlots = 32;
constexpr uint32_t kCstaValue = 256;
constexpr uint64_t kBootStack = 4096;

struct Stats {
  uint32_t slots;
  uint64_t mark;  // counter at the last sleep or wake
  uint64_t awake;
  uint64_t asleep;
  uint64_t sleep_count;
  uint64_t thread_keys[4];  // the per-thread reports' keys, their value functions' argument
};

Stats g;

uint64_t Now() { return _nbrk_timebase_read_counter(&_nbrk_timebase); }
uint64_t Us(uint64_t ticks) { return _nbrk_timebase_ticks_to_time(&_nbrk_timebase, ticks); }
uint64_t AwakeTicks() { return g.awake + (Now() - g.mark); }  // read while awake

uint64_t DutyCycle(void*) { return NBRK_platform_duty_cycle(); }
uint64_t SleepCount(void*) { return g.sleep_count; }
uint64_t WakeCount(void*) { return _arm_hb_wake_count; }
uint64_t HeapFree(void*) { return NBRK_heap_free(); }
uint64_t HeapTotal(void*) { return NBRK_heap_size(); }

void OnOff(void*, uint32_t index, uint64_t out[2]) {
  out[0] = Us(index == 0 ? g.asleep : AwakeTicks());
  out[1] = index == 0 ? g.sleep_count : _arm_hb_wake_count;
}

const _nbrk_thread* Slot(uint32_t index) {
  return index < _nbrk_thread_list_size ? _nbrk_thread_list[index] : nullptr;
}

// The per-thread reports name their thread states: those present when the
// reports are added, and threads made later when the values are next
// computed. `key` is the report's key.
void NameSlot(void* key, uint32_t index) {
  const _nbrk_thread* t = index < g.slots ? Slot(index) : nullptr;
  if (t != nullptr && t->name != nullptr) {
    NBRK_ioreporting_set_state_name(*static_cast<const uint64_t*>(key), index, t->name);
  }
}

// One state per thread slot, then the boot stack.
void StackUsed(void* key, uint32_t index, uint64_t out[2]) {
  NameSlot(key, index);
  const _nbrk_thread* t = Slot(index);
  if (index == g.slots) out[0] = _nbrk_stack_watermark_used(_nbrk_config_init_stack(), kBootStack);
  else if (t != nullptr) out[0] = _nbrk_stack_watermark_used(t->stack_base, t->stack_size);
}
void StackTotal(void* key, uint32_t index, uint64_t out[2]) {
  NameSlot(key, index);
  const _nbrk_thread* t = Slot(index);
  if (index == g.slots) out[0] = kBootStack;
  else if (t != nullptr) out[0] = t->stack_size;
}
// One state per thread slot, then the exception context ("SVC") and the
// IRQ context: microseconds counted and intervals started.
const nbrk_time_capsule* TimeSlot(uint32_t index) {
  if (index == g.slots) return _nbrk_tracekit_capsule(NBRK_TRACEKIT_EXCEPTION);
  if (index == g.slots + 1) return _nbrk_tracekit_capsule(NBRK_TRACEKIT_IRQ);
  const _nbrk_thread* t = Slot(index);
  return t != nullptr ? t->time_capsule : nullptr;
}
void Time(nbrk_minicapsule nbrk_time_capsule::*part, void* key, uint32_t index, uint64_t out[2]) {
  NameSlot(key, index);
  const nbrk_time_capsule* c = TimeSlot(index);
  if (c == nullptr) return;
  out[0] = _nbrk_tracekit_elapsed_us(&(c->*part));
  out[1] = (c->*part).entries;
}
void RunningTime(void* key, uint32_t index, uint64_t out[2]) { Time(&nbrk_time_capsule::running, key, index, out); }
void InterruptsOffTime(void* key, uint32_t index, uint64_t out[2]) {
  Time(&nbrk_time_capsule::interrupts_off, key, index, out);
}

uint64_t Csta(void*, void* buffer, uint64_t space) {
  if (space <= 16) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t counts[2] = {g.sleep_count, _arm_hb_wake_count};
  memcpy(out, counts, sizeof counts);
  out[16] = static_cast<uint8_t>(NBRK_platform_duty_cycle());
  return 17;
}

nbrk_ioreport_descriptor Simple(const char* key, const char* name) {
  return {NBRK_ioreporting_name(key), NBRK_IOREPORT_SIMPLE, 0, "Power", name, 0, 1};
}
nbrk_ioreport_descriptor State(const char* key, const char* name, const char* group, uint32_t count) {
  return {NBRK_ioreporting_name(key), NBRK_IOREPORT_STATE, 0, group, name, 0, count};
}

void Register() {
  const nbrk_ioreport_descriptor simple[] = {Simple("NBDutyCl", "Duty cycle"), Simple("NBSlpCnt", "Sleep count"),
                                             Simple("NBWakCnt", "Wake count")};
  const nbrk_ioreport_simple_fn values[] = {&DutyCycle, &SleepCount, &WakeCount};
  for (int i = 0; i < 3; ++i) NBRK_ioreporting_add_simple(&simple[i], values[i], nullptr);
  const nbrk_ioreport_descriptor onoff = State("NBOnOfft", "Power state", "Power", 2);
  NBRK_ioreporting_add_state(&onoff, &OnOff, nullptr);
  const char* const onoff_names[] = {"Off", "On"};
  NBRK_ioreporting_set_state_names(onoff.key, 0, 2, onoff_names);
  const nbrk_ioreport_descriptor heap_free = Simple("NBHPFREE", "Free heap");
  const nbrk_ioreport_descriptor heap_total = Simple("NBHPALL", "Total heap");
  NBRK_ioreporting_add_simple(&heap_free, &HeapFree, nullptr);
  NBRK_ioreporting_add_simple(&heap_total, &HeapTotal, nullptr);
  const nbrk_ioreport_descriptor used = State("NBSTKU", "Used stack", "Used stack", g.slots + 1);
  const nbrk_ioreport_descriptor total = State("NBSTKA", "Total stack", "Total stack", g.slots + 1);
  const nbrk_ioreport_descriptor run = State("NBThExTt", "Thread time", "Performance", g.slots + 2);
  const nbrk_ioreport_descriptor off = State("NBThPDTt", "IRQ disabled time", "Performance", g.slots + 2);
  const nbrk_ioreport_state_fn thread_values[] = {&StackUsed, &StackTotal, &RunningTime, &InterruptsOffTime};
  const nbrk_ioreport_descriptor* thread_reports[] = {&used, &total, &run, &off};
  for (int i = 0; i < 4; ++i) {
    g.thread_keys[i] = thread_reports[i]->key;
    NBRK_ioreporting_add_state(thread_reports[i], thread_values[i], &g.thread_keys[i]);  // names its threads
  }
  const char* const last[] = {"SVC", "IRQ"};
  NBRK_ioreporting_set_state_name(used.key, g.slots, "boot");
  NBRK_ioreporting_set_state_name(total.key, g.slots, "boot");
  NBRK_ioreporting_set_state_names(run.key, g.slots, 2, last);
  NBRK_ioreporting_set_state_names(off.key, g.slots, 2, last);
  NBRK_crashlog_register_handler(NBRK_TAG("Csta"), kCstaValue, &Csta, nullptr);
}


}  // namespace

void NBRK_platform_stats_init(uint32_t thread_slots) {
  g = Stats{};
  g.slots = thread_slots >= 1 && thread_slots <= 256 ? thread_slots : kDefaultSlots;
  g.mark = Now();
  _nbrk_ioreporting_on_first_buffer(&Register);
}

uint64_t NBRK_platform_duty_cycle() {
  const uint64_t awake = AwakeTicks();
  const uint64_t all = awake + g.asleep;
  return g.asleep == 0 || all == 0 ? 100 : awake * 100 / all;
}

uint32_t NBRK_platform_hibernate(uint32_t state) {
  const uint64_t now = Now();
  g.awake += now - g.mark;
  g.mark = now;
  if (state != NBRK_POWER_IDLE) ++g.sleep_count;
  _nbrk_tracekit_transition_context(NBRK_TRACEKIT_IDLE);
  return 0;
}

uint32_t NBRK_platform_resume(uint32_t) {
  const uint64_t now = Now();
  g.asleep += now - g.mark;
  g.mark = now;
  _nbrk_tracekit_transition_context(NBRK_TRACEKIT_THREAD);
  return 0;
}
