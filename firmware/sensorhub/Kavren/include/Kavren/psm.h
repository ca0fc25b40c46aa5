// The power-state manager "ap_force_wake": forces the application
// processor awake from the first pending wake request to the last answered
// one, and hands out the client ids the endpoints request with.
#pragma once

#include <cstdint>

#include "Kavren/i2c.h"

#include "nimbra/thread.h"
#include "nimbra/timer.h"

inline constexpr uint32_t KAVREN_PSM_CLIENT_TYPES = 15;

struct KavrenPowerStateManager {
  nbrk_lock lock;
  int32_t net;
  uint8_t counts[KAVREN_PSM_CLIENT_TYPES];
  uint32_t types;
  uint32_t (*function)(uint32_t on, uint32_t client_type, uint32_t request);
  uint64_t last_on_duration, last_off_duration, on_time, off_time;
  const char* name;
  uint64_t next_id;
  uint64_t id_limit;
};

// The image's manager (null: every request is ignored).
KavrenPowerStateManager* KAVREN_psm();
void KAVREN_set_psm(KavrenPowerStateManager* manager);
void KAVREN_psm_init(KavrenPowerStateManager* manager, uint32_t (*function)(uint32_t, uint32_t, uint32_t));
void netRefCount(uint32_t client_type, bool acquire);
// The next client id ("ClientIdManager" stops the image at the limit).
uint8_t KAVREN_psm_next_client_id();

// Force-wake lines of the hub: the application processor's
// ("ap_force_wake") and the host memory's ("DRAM"). Operation 20 asserts,
// 21 deasserts, 25 asserts and calls `woken` once the line is
// acknowledged; asserts nest, and the line drops at the last deassert (a
// deassert without an assert stops the image: "Unbalanced
// force_wakeup_deassert"). 24: 0 when acknowledged; 30: 0 while asserted
// (else 0x80000007). 22 (KAVREN_force_wake_watchdog): with a maximum
// on-time, a line held longer stops the image ("%s wdog (on > %llums)"),
// and with a duty-cycle limit, a release that leaves the line on for more
// than that share of its life does ("%s wdog (duty cycle > %u%%)").
// 0, or a status with bit 31 set.
//
// Acknowledged: the line's own acknowledge bit, or, with an assert delay,
// that delay after the first assert (or at once with the skip flag while
// the processor's power state is 16). Operation 25 calls `woken` at once
// when the line is acknowledged, else from a timer that checks every
// retry interval (timer context); a release of the last assert before
// then drops the call. 27 asserts and waits: the assert delay once, or
// until the acknowledge bit comes.
struct KavrenForceWakeLine {
  const char* name;
  uint64_t physical;  // the line's register
  uint64_t mapped;
  uint32_t asserts;
  uint64_t max_on_us = 0;   // 0: no limit
  uint32_t duty_limit = 0;  // percent; 0: none
  uint32_t assert_delay_us = 0;  // 0: wait for the acknowledge bit
  uint32_t retry_us = 0;         // operation 25's checks (0: 100)
  uint8_t skip_delay_awake = 0;  // no delay while the power state is 16
  // A parent report (its group) given at initialisation: the line's
  // two-state report "Power" (OFF and ON time, the current interval
  // included) under its name, key the name's first five characters and
  // "FWak".
  const char* parent = nullptr;
  powerlog power = {};
  // The acknowledge field of the line's register (bit 1 on this board)
  // and the value that means acknowledged; a mask of 0: the line has no
  // acknowledge field (only the assert delay acknowledges it).
  uint32_t ack_mask = 2;
  uint32_t ack_expected = 1;
  // The processor hook runs at the last release, before the line drops.
  uint8_t processor_hook = 0;
  // A lock the platform shares between related lines (null: the line's
  // own).
  nbrk_lock* shared_lock = nullptr;
  // State.
  uint32_t nesting = 0;
  uint8_t internal = 0;  // held by an internal (non-nesting) assert
  uint8_t watchdog_enabled = 0;
  uint64_t last_change = 0, on_time = 0, off_time = 0;  // microseconds
  nbrk_timer_call watchdog = {};
  nbrk_timer_call delay = {}, retry = {};
  volatile uint8_t acknowledged = 0;
  void (*pending)(void*) = nullptr;  // operation 25's call, until acknowledged
  void* pending_context = nullptr;
  nbrk_lock lock = {};
  uint8_t ready = 0;
};
uint32_t KAVREN_force_wake_control(KavrenForceWakeLine* line, uint32_t operation, void (*woken)(void*), void* context);
uint32_t KAVREN_force_wake_watchdog(KavrenForceWakeLine* line, bool enable);
// The line's control method with its argument and result pointer. 20 and
// 21 given a result are internal calls, which do not nest: an internal
// assert holds the line (once, however often it is repeated) until an
// internal release, whatever the users' count, and an internal release
// without that hold does nothing. 22: the watchdog (argument non-zero
// enables it). 31: the acknowledge field into *result (0x8000000A for a
// line without one). Other operations as KAVREN_force_wake_control.
uint32_t KAVREN_force_wake_device_control(KavrenForceWakeLine* line, uint32_t operation, uint64_t argument,
                                          uint64_t* result);
// The platform's processor hook, run for lines that ask for it (none by
// default).
void KAVREN_set_force_wake_processor_hook(void (*hook)(KavrenForceWakeLine* line));
KavrenForceWakeLine* KAVREN_force_wake_line(const char* name);
void KAVREN_set_force_wake_lines(KavrenForceWakeLine* lines, uint32_t count);
uint32_t KAVREN_ap_force_wake_set(uint32_t on, uint32_t client_type, uint32_t request);
// Processor power mode: 0 and 2 only ("unsupported %#x").
void KAVREN_platform_set_power_mode(uint32_t mode);
