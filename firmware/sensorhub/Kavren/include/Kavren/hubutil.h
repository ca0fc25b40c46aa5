// Small shared helpers of the hub's drivers: a scoped lock, the device start guard, interval
// statistics, a fixed-size record ring, the raw time base, and the systick
// client registry.
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"
#include "Kavren/service.h"
#include "nimbra/thread.h"

// Holds a kernel lock from its construction to the end of its scope. A
// thread that already owns the lock is told so by the kernel (0x20002);
// the guard then leaves it held, so that a nested entry of one thread
// neither deadlocks nor releases the outer hold.
class KavrenLocked {
 public:
  explicit KavrenLocked(nbrk_lock* lock) : lock_(lock), taken_(NBRK_lock_lock(lock) == NBRK_ST_OK) {}
  ~KavrenLocked() {
    if (taken_) NBRK_lock_unlock(lock_);
  }
  KavrenLocked(const KavrenLocked&) = delete;
  KavrenLocked& operator=(const KavrenLocked&) = delete;

 private:
  nbrk_lock* lock_;
  bool taken_;
};

// A device that may be started by one user at a time.
class KavrenStartable {
 public:
  virtual ~KavrenStartable() = default;
  virtual uint32_t start(uint32_t on) = 0;  // method 1
  uint8_t busy = 0;
  uint32_t value = 0;
  uint32_t started = 0;
  uint64_t start_time = 0, end_time = 0;
};
// KAVREN_BUSY when already started; otherwise marks it, stores 1000 and
// calls its start with 1.
uint32_t device_start_exclusive(KavrenStartable* device);
// End time - start time when not busy; KAVREN_BUSY otherwise.
uint32_t device_busy_interval(const KavrenStartable* device, uint64_t* out);

// Raw counter of the time base.
uint64_t timebase_now_ticks();

struct kavren_interval_stats {
  uint64_t start;  // raw ticks, set by the caller
  uint64_t end;
  uint64_t total;
  uint32_t count;
  uint32_t maximum;
};
void stats_mark_end(kavren_interval_stats* stats);
void stats_mark_end_at(kavren_interval_stats* stats, uint64_t now);

// Records of one size in a ring of `size` bytes (a multiple of the record
// size); one record's space stays free so that full and empty differ.
struct kavren_record_ring {
  uint8_t* storage;
  uint32_t record;
  uint32_t size;
  uint32_t write;
  uint32_t read;
};
uint32_t ring_count(const kavren_record_ring* ring);
// False when full (unless overwrite: then the oldest record goes).
bool ring_push(kavren_record_ring* ring, const void* record, bool overwrite);
bool ring_pop(kavren_record_ring* ring, void* record);

// Systick clients: eight slots under one lock.
struct kavren_systick_client {
  kavren_service_entry* service;  // the systick service, looked up when null
  int32_t slot;                   // -1 until registered
  // An event-source client: the tick value goes into its source, which is
  // signalled (or its function called, with direct set).
  RunLoopEventSource* source;
  bool direct;
  void (*function)(void* context, kavren_systick_client* client);
  // A function client: its callback with its argument.
  void (*callback)(void* argument, kavren_systick_client* client);
  void* argument;
  uint64_t value;
};
inline constexpr uint32_t KAVREN_SYSTICK_SLOTS = 8;
struct kavren_systick_slot {
  void (*tick)(kavren_systick_client* client, uint64_t value);  // null: free
  void (*function)(void* context, kavren_systick_client* client);
  kavren_systick_client* client;
  kavren_service_entry* accel;
  uint8_t requested_mode;  // 1 follow the tick source, 2 own timer
  uint8_t call_directly;
  uint32_t interval_us;  // 0xFFFFFFFF: not known yet
  uint64_t last_tick;
  uint32_t mode;   // 0 idle, 1 ticks follow the tick source, 2 own timer
  uint8_t flags;   // KAVREN_SYSTICK_FIRE_NEXT, _FIRE_ON_MODE1, _WATCHDOG
  // Served by the systick service (systick.h).
  void (*mode_changed)(kavren_systick_client* client, uint32_t mode);
  uint64_t period_us;       // set by the client
  uint64_t early_deadline;  // the first tick-source time the slot may fire at
  uint64_t deadline;        // the ideal time of the next tick
  uint8_t armed;
  uint8_t rearm;  // periodic when set, else one tick
  uint8_t index;
  uint8_t watchdog_allowed;
  uint64_t watchdog_start, watchdog_stop;
  uint64_t last_source_tick;
  uint64_t last_pet;
};
inline constexpr uint8_t KAVREN_SYSTICK_FIRE_NEXT = 1u << 0;
inline constexpr uint8_t KAVREN_SYSTICK_FIRE_ON_MODE1 = 1u << 1;
inline constexpr uint8_t KAVREN_SYSTICK_WATCHDOG = 1u << 2;
void KAVREN_systick_add_client(kavren_systick_client* client);
void KAVREN_systick_deliver(uint32_t slot, uint64_t value);
void KAVREN_systick_broadcast(uint64_t value);
kavren_systick_slot* KAVREN_systick_slot(uint32_t slot);
void KAVREN_systick_reset();
