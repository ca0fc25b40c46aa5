// Small shared helpers of the hub's drivers.
#include "Kavren/hubutil.h"

#include <cstring>

#include "Kavren/status.h"
#include "Kavren/systick.h"
#include "nimbra/abort.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"

// Claims the device by moving busy from 0 to 1 in one atomic step, so of several callers only one
// starts it and the others get KAVREN_BUSY without changing a field. The flag is not cleared here;
// later starts are refused until it goes back to 0.
uint32_t device_start_exclusive(KavrenStartable* device) {
  uint8_t expected = 0;
  if (!__atomic_compare_exchange_n(&device->busy, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return KAVREN_BUSY;
  }
  // Both fields are set after the claim and before start, which may read them.
  device->started = 1;
  device->value = 1000;
  device->start(1);
  return KAVREN_OK;
}

uint32_t device_busy_interval(const KavrenStartable* device, uint64_t* out) {
  // The two times are taken only from an idle device, as a running one may still change them. With
  // a null out this is a plain busy test.
  if (__atomic_load_n(&device->busy, __ATOMIC_ACQUIRE) != 0) return KAVREN_BUSY;
  if (out != nullptr) *out = device->end_time - device->start_time;
  return KAVREN_OK;
}

uint64_t timebase_now_ticks() { return _nbrk_timebase_read_counter(&_nbrk_timebase); }

void stats_mark_end_at(kavren_interval_stats* stats, uint64_t now) {
  stats->end = now;
  const uint64_t d = now - stats->start;
  stats->total += d;
  ++stats->count;
  // Only the maximum is capped: an interval of 0x100000005 ticks is recorded as 0xFFFFFFFF.
  if (d > stats->maximum) stats->maximum = d > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(d);
}

void stats_mark_end(kavren_interval_stats* stats) { stats_mark_end_at(stats, timebase_now_ticks()); }

uint32_t ring_count(const kavren_record_ring* ring) {
  if (ring->record == 0 || ring->size == 0) return 0;
  // Adding the size first keeps the unsigned difference from going below zero: size 32, read 24
  // and write 8 give 16 bytes, two records of 8.
  const uint32_t bytes = (ring->write + ring->size - ring->read) % ring->size;
  return bytes / ring->record;
}

bool ring_pop(kavren_record_ring* ring, void* record) {
  if (ring_count(ring) == 0) return false;
  // A null record discards the oldest entry without copying it.
  if (record != nullptr) std::memcpy(record, ring->storage + ring->read, ring->record);
  ring->read = (ring->read + ring->record) % ring->size;
  return true;
}

bool ring_push(kavren_record_ring* ring, const void* record, bool overwrite) {
  if (ring->record == 0 || ring->size < 2 * ring->record) return false;
  // One record's space stays empty so that full and empty differ: 32 bytes of 8-byte records hold
  // three.
  if (ring_count(ring) + 1 >= ring->size / ring->record) {
    if (!overwrite) return false;
    ring_pop(ring, nullptr);
  }
  // Copied in one piece, so the ring size must be a whole multiple of the record size, or a record
  // would run over the end.
  std::memcpy(ring->storage + ring->write, record, ring->record);
  ring->write = (ring->write + ring->record) % ring->size;
  return true;
}

// ---- Systick clients ---------------------------------------------------------

namespace {

// A slot is free while its tick is null; adding a client searches for that and delivery tests it.
kavren_systick_slot g_slots[KAVREN_SYSTICK_SLOTS];
nbrk_lock g_lock;
kavren_service_entry* g_systick;

void SourceTick(kavren_systick_client* client, uint64_t value) {
  client->value = value;
  if (client->source != nullptr) client->source->timestamp = value;
  // A direct client is called within the tick itself; otherwise the source is signalled and its
  // run loop does the work later.
  if (client->direct && client->function != nullptr) {
    client->function(client->source != nullptr ? client->source->context : nullptr, client);
  } else if (client->source != nullptr) {
    RunLoopEventSource::signal(client->source);
  }
}

void FunctionTick(kavren_systick_client* client, uint64_t value) {
  client->value = value;
  if (client->callback != nullptr) client->callback(client->argument, client);
}

}  // namespace

// Takes no lock and sets the lock up anew, so no client may be active. Clients keep their old slot
// number, which must be negative again before they can be added.
void KAVREN_systick_reset() {
  std::memset(g_slots, 0, sizeof g_slots);
  NBRK_lock_init(&g_lock);
  g_systick = nullptr;
  KAVREN_systick_service_reset();
}

void KAVREN_systick_add_client(kavren_systick_client* client) {
  if (client->service == nullptr) KAVREN_service_find_by_name("systick", &client->service);
  if (client->service != nullptr) g_systick = client->service;
  // Adding a client twice is harmless: it keeps the slot it has.
  if (client->slot >= 0) return;
  NBRK_lock_lock(&g_lock);
  for (uint32_t i = 0; i < KAVREN_SYSTICK_SLOTS; ++i) {
    kavren_systick_slot& s = g_slots[i];
    if (s.tick != nullptr) continue;
    s = kavren_systick_slot{};
    // Chosen once, at this point; a callback set later does not change the kind of tick.
    s.tick = client->callback != nullptr ? &FunctionTick : &SourceTick;
    s.function = client->function;
    s.client = client;
    s.requested_mode = 2;
    s.call_directly = client->direct ? 1 : 0;
    s.interval_us = 0xFFFFFFFF;
    s.index = uint8_t(i);
    client->slot = int32_t(i);
    KAVREN_service_find_by_name("accel", &s.accel);
    NBRK_lock_unlock(&g_lock);
    return;
  }
  NBRK_lock_unlock(&g_lock);
  NBRK_abort("too many systick clients");
}

void KAVREN_systick_deliver(uint32_t slot, uint64_t value) {
  // Ticks for a number out of range or a free slot are dropped.
  if (slot >= KAVREN_SYSTICK_SLOTS || g_slots[slot].tick == nullptr) return;
  g_slots[slot].last_tick = value;
  g_slots[slot].tick(g_slots[slot].client, value);
}

void KAVREN_systick_broadcast(uint64_t value) {
  // The service may be running before any client has looked it up.
  if (g_systick == nullptr) KAVREN_service_find_by_name("systick", &g_systick);
  if (g_systick != nullptr) KAVREN_service_call(g_systick, KAVREN_OP_BROADCAST, 2, value, 0, 0, nullptr);
}

kavren_systick_slot* KAVREN_systick_slot(uint32_t slot) {
  // A free slot is returned as well; only a number out of range gives null.
  return slot < KAVREN_SYSTICK_SLOTS ? &g_slots[slot] : nullptr;
}
