// The generic timer as the kernel's time base (the counter) and its
// decrementer (the compare timer that drives the software timers). Time
// units are microseconds; the counter counts ticks (24 per microsecond at
// 24 MHz).
#pragma once

#include <cstdint>

#include "nimbra/device.h"
#include "nimbra/status.h"

struct nbrk_timebase_device {
  nbrk_device dev;
  uint64_t frequency;     // Hz
  uint64_t ticks_per_us;  // 0 when the frequency is not a whole number of MHz
  uint64_t offset;        // added to the counter (two's complement)
  uint64_t saved;         // counter kept over a power-down
};

struct nbrk_decrementer_device {
  nbrk_device dev;
  uint64_t frequency;
  uint64_t ticks_per_us;
  uint64_t rest;  // ticks still to wait beyond the 31-bit reload
  void (*handler)(void* argument);
  void* argument;
  uint32_t interrupt;
  uint32_t wrapper_interrupt;  // the line the timer signals through the wrapper, else 0
  bool running;
};

enum : unsigned {
  NBRK_TIMEBASE_SLOT_READ = 3,
  NBRK_TIMEBASE_SLOT_SET = 4,
  NBRK_TIMEBASE_SLOT_TO_TIME = 5,
  NBRK_TIMEBASE_SLOT_TO_TICKS = 6,
  NBRK_DECREMENTER_SLOT_SET_HANDLER = 3,
  NBRK_DECREMENTER_SLOT_ARM = 4,
  NBRK_DECREMENTER_SLOT_REMAINING = 6,
  NBRK_DECREMENTER_SLOT_TO_TIME = 7,
  NBRK_DECREMENTER_SLOT_TO_TICKS = 8,
};

inline constexpr uint32_t NBRK_DECREMENTER_MAX_LOAD = 0x7FFFFFFF;

extern nbrk_timebase_device _nbrk_timebase;
extern nbrk_decrementer_device _nbrk_decrementer;

// NBRK_timebase_get_time(): microseconds, rounded down, of the system time
// base (or of the one given).
uint64_t NBRK_timebase_get_time(nbrk_timebase_device* timebase = nullptr);
void _nbrk_timebase_set_time(nbrk_timebase_device* timebase, int64_t time);
uint64_t _nbrk_timebase_read_counter(nbrk_timebase_device* timebase);
void _nbrk_timebase_set_counter(nbrk_timebase_device* timebase, uint64_t counter);
uint64_t _nbrk_timebase_ticks_to_time(const nbrk_timebase_device* timebase, uint64_t ticks);
uint64_t _nbrk_timebase_time_to_ticks(const nbrk_timebase_device* timebase, uint64_t time);

nbrk_status_t _nbrk_decrementer_arm(nbrk_decrementer_device* decrementer, uint64_t ticks);
nbrk_status_t _nbrk_decrementer_arm_at(nbrk_decrementer_device* decrementer, uint64_t time);
nbrk_status_t _nbrk_decrementer_remaining(nbrk_decrementer_device* decrementer, uint64_t* out);
uint64_t _nbrk_decrementer_ticks_to_time(const nbrk_decrementer_device* decrementer, uint64_t ticks);
uint64_t _nbrk_decrementer_time_to_ticks(const nbrk_decrementer_device* decrementer, uint64_t time);
void _nbrk_decrementer_set_handler(nbrk_decrementer_device* decrementer, void (*handler)(void*), void* argument);
