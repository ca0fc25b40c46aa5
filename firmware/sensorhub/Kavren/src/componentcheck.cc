// The state stream and the component check (componentcheck.h).
#include "Kavren/componentcheck.h"

#include <cstdio>
#include <cstring>

#include "Kavren/sensor.h"
#include "Kavren/service.h"

// Keeps the latest event of each kind for four sensors and writes them out as tagged text. The
// entries are built and linked into one global list on the first lookup. componentcheck_bind then
// ties an entry to its sensor, which has to happen before componentcheck_run, since that asserts
// on an unbound entry. Samples passed to componentcheck_record_sample raise the lockup and
// recovery events, and componentcheck_describe turns a stored event into a line on a state_stream.
#define CHECK_FILE "ComponentCheck.cpp"

// An item is one tag byte followed by its data. With a capacity of 16, an empty stream takes 14
// data bytes (15 in all) and drops 15. A drop leaves the stream unchanged and is not reported; the
// stream is returned either way, so calls can be nested.
state_stream* state_stream_push(state_stream* s, uint8_t tag, const void* data, uint64_t size) {
  if (s == nullptr || s->buffer == nullptr) return s;
  // Strictly less: an item exactly as long as the room left is dropped.
  if (s->length + size + 1 < s->capacity) {
    s->buffer[s->length] = tag;
    if (size != 0) std::memcpy(s->buffer + s->length + 1, data, size);
    s->length += size + 1;
  }
  return s;
}

state_stream* state_stream_push_int(state_stream* s, int32_t value) { return state_stream_push(s, 0, &value, 4); }

// The NUL goes in as well and marks the end, as no length is stored: "ab" becomes 2, 'a', 'b', 0.
// The text must not be null.
state_stream* state_stream_push_string(state_stream* s, const char* text) {
  return state_stream_push(s, 2, text, std::strlen(text) + 1);
}

state_stream* state_stream_end(state_stream* s) { return state_stream_push(s, 3, nullptr, 0); }

void ComponentCheckAction::record(MovraSensor* service, uint64_t time) {
  event_time = time;
  // Without a sensor only the event time changes; the other figures stay as they were.
  if (service == nullptr) return;
  last_sample = service->lastSampleTime();
  sequence = uint32_t(service->samples());
  arbiter_count = service->controller() != nullptr ? service->controller()->delivered : 0;
}

void ComponentCheckAction::describe(state_stream* stream) {
  char text[64];
  std::snprintf(text, sizeof text, "%-6s: ts=%llu samples=%u/%u last=%llu", name != nullptr ? name : "",
                static_cast<unsigned long long>(event_time), sequence, arbiter_count,
                static_cast<unsigned long long>(last_sample));
  state_stream_end(state_stream_push_string(stream, text));
}

namespace {
ComponentCheck* g_list = nullptr;
// Indexed like an entry's action table: registration gives actions[i] the name at position i.
const char* const kNames[KAVREN_CHECK_FIXED] = {"enable", "disabl", "ap en", "ap dis", "lockup", "recvr", "now"};

// The four sensors' entries ("gyro" with one action of its own).
struct Entries {
  ComponentCheckAction accel[7], gyro[8], compass[7], pressure[7];
  ComponentCheckAction* accel_table[7];
  ComponentCheckAction* gyro_table[8];
  ComponentCheckAction* compass_table[7];
  ComponentCheckAction* pressure_table[7];
  ComponentCheck entries[4] = {};
  Entries() {
    for (int i = 0; i < 7; ++i) {
      accel_table[i] = &accel[i];
      compass_table[i] = &compass[i];
      pressure_table[i] = &pressure[i];
    }
    for (int i = 0; i < 8; ++i) gyro_table[i] = &gyro[i];
    entries[0].name = "accel";
    entries[1].name = "gyro";
    entries[2].name = "compass";
    entries[3].name = "pressure";
    componentcheck_register(&entries[0], accel_table, 7);
    componentcheck_register(&entries[1], gyro_table, 8);
    componentcheck_register(&entries[2], compass_table, 7);
    componentcheck_register(&entries[3], pressure_table, 7);
  }
};

ComponentCheck* List() {
  // Built on the first call, so the four entries register themselves before g_list is read. Each
  // goes in at the head, which leaves pressure first and accel last.
  static Entries entries;
  return g_list;
}
}  // namespace

void componentcheck_register(ComponentCheck* entry, ComponentCheckAction** actions, uint32_t count) {
  if (entry == nullptr || actions == nullptr || count < KAVREN_CHECK_FIXED)
    KAVREN_assert_fail(CHECK_FILE, 60, count);
  entry->last_sample_time = 0;
  entry->service = nullptr;
  entry->gap = 0;
  entry->actions = actions;
  entry->count = count;
  for (uint32_t i = 0; i < KAVREN_CHECK_FIXED; ++i) actions[i]->name = kNames[i];
  ComponentCheck* head = __atomic_load_n(&g_list, __ATOMIC_ACQUIRE);
  do {
    // A failed exchange reloads head, so next has to be set again on each try. An entry may be
    // registered only once, or the list would loop.
    entry->next = head;
  } while (!__atomic_compare_exchange_n(&g_list, &head, entry, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
}

ComponentCheck* componentcheck_list() { return List(); }

ComponentCheck* componentcheck_find(const char* name) {
  if (name == nullptr) return nullptr;
  for (ComponentCheck* e = List(); e != nullptr; e = e->next) {
    if (e->name != nullptr && std::strcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

ComponentCheck* componentcheck_bind(const char* name, MovraSensor* service) {
  ComponentCheck* e = componentcheck_find(name);
  if (e != nullptr) e->service = service;
  return e;
}

void componentcheck_run(ComponentCheck* entry, uint32_t index, uint64_t time) {
  if (entry == nullptr || index >= entry->count) KAVREN_assert_fail(CHECK_FILE, 116, index);
  if (entry->actions == nullptr) KAVREN_assert_fail(CHECK_FILE, 117, index);
  if (entry->service == nullptr) KAVREN_assert_fail(CHECK_FILE, 118, index);
  entry->actions[index]->record(entry->service, time);
}

void componentcheck_describe(ComponentCheck* entry, uint32_t index, state_stream* stream) {
  if (entry == nullptr || index >= entry->count) KAVREN_assert_fail(CHECK_FILE, 133, index);
  ComponentCheckAction* a = entry->actions[index];
  if (a->name != nullptr) a->describe(stream);
}

void componentcheck_record_sample(ComponentCheck* entry, uint64_t time) {
  if (entry == nullptr) return;
  // The first sample after a lockup is the recovery. It returns before last_sample_time is
  // updated, so the next sample is measured from the late one.
  if (entry->gap != 0) {
    if (entry->service != nullptr) componentcheck_run(entry, KAVREN_CHECK_RECOVER, time);
    entry->gap = 0;
    return;
  }
  MovraSensor* s = entry->service;
  // The first sample after an enable has nothing before it to be late to.
  if (s != nullptr && (s->usage() & 1) != 0 && entry->last_sample_time != 0 && entry->last_sample_time < time) {
    // Two sample periods are allowed on top of the fixed gap: a period of 10000 adds 20000. A
    // lockup is noticed only when the late sample arrives, not while samples are missing.
    const uint32_t limit = KAVREN_CHECK_GAP_US + 2 * s->appliedPeriod();
    if (time - entry->last_sample_time > limit) {
      componentcheck_run(entry, KAVREN_CHECK_LOCKUP, time);
      entry->gap = 1;
    }
  }
  entry->last_sample_time = time;
}
