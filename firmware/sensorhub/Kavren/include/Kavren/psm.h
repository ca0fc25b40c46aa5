// The power-state manager "ap_force_wake": forces the application
// processor awake from the first pending wake request to the last answered
// one, and hands out the client ids the endpoints request with.
#pragma once

#include <cstdint>

#include "nimbra/thread.h"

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
// acknowledged. 0, or a status with bit 31 set.
struct KavrenForceWakeLine {
  const char* name;
  uint64_t physical;  // the line's register
  uint64_t mapped;
  uint32_t asserts;
};
uint32_t KAVREN_force_wake_control(KavrenForceWakeLine* line, uint32_t operation, void (*woken)(void*), void* context);
KavrenForceWakeLine* KAVREN_force_wake_line(const char* name);
void KAVREN_set_force_wake_lines(KavrenForceWakeLine* lines, uint32_t count);
uint32_t KAVREN_ap_force_wake_set(uint32_t on, uint32_t client_type, uint32_t request);
// Processor power mode: 0 and 2 only ("unsupported %#x").
void KAVREN_platform_set_power_mode(uint32_t mode);
