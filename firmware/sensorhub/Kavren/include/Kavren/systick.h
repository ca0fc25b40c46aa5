// The systick service ("systick"): periodic ticks for the eight client
// slots of the registry (hubutil.h). A slot's ticks either follow the
// sample ticks of its tick source (the "accel" service) while that source
// samples at least as often as the client's period (mode 1), or come from
// the slot's own timer (mode 2, or idle when the client asked for
// neither). A slot with its watchdog enabled must be fired at least every
// 2 s, or the image stops ("Systick Watchog%d not pet !"); any inhibit bit
// (a sensor under test, the application's hold) stops every watchdog.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/hubutil.h"

inline constexpr uint64_t KAVREN_SYSTICK_WATCHDOG_US = 2000000;
// Inhibit reasons.
inline constexpr uint32_t KAVREN_SYSTICK_INHIBIT_SENSOR_TEST = 1;
inline constexpr uint32_t KAVREN_SYSTICK_INHIBIT_APP = 2;
// handleBroadcast kind: the sender's new sample interval (u32, microseconds).
inline constexpr uint64_t KAVREN_SYSTICK_KIND_INTERVAL = 64;
// The tick source's property holding its sample interval (u32, microseconds).
inline constexpr uint32_t KAVREN_SYSTICK_SOURCE_INTERVAL_PROPERTY = 64;

class SystickService : public KAVRENService {
 public:
  SystickService() = default;
  // Sets up each slot's own timer and watchdog timer on the loop.
  void connected(RunLoop* loop) override;
  // Type 2: a tick of the sender (a = its tick time); type 1: handleBroadcast.
  void broadcast(uint32_t type, uint64_t a, uint64_t b, uint64_t c, void* client) override;
  // Kind 64: {u32 interval} at b, c bytes, from the sender (the client).
  void handleBroadcast(uint64_t kind, uint64_t data, uint64_t length, void* client) override;

  // Mode 2: the slot's own timer; the watchdog: a one-shot of 2 s.
  void startOwnTimer(uint32_t slot, uint64_t interval, bool periodic);
  void cancelOwnTimer(uint32_t slot);
  void startWatchdog(uint32_t slot);
  void stopWatchdog(uint32_t slot);

 private:
  struct Timers {
    SystickService* service;
    uint32_t slot;
    TimerRunLoopEventSource own;
    TimerRunLoopEventSource watchdog;
    bool ready;
  };
  static void OwnTimerFired(void* context, RunLoopEventSource* source);
  static void WatchdogFired(void* context, RunLoopEventSource* source);
  Timers timers_[KAVREN_SYSTICK_SLOTS] = {};
};

// The image's systick service; stops the image ("systick service is not
// available") when the table has none.
SystickService* KAVREN_systick_service();
// Forgets the service found (tests boot a fresh table).
void KAVREN_systick_service_reset();

void systick_client_set_interval(uint32_t slot, uint32_t interval);
void systick_client_set_base_time(uint32_t slot, uint64_t time);
// release 0 sets the bit, any other value clears it; watchdogs run only
// while no bit is set.
void systick_watchdog_inhibit(uint32_t release, uint32_t bit);
uint32_t systick_watchdog_inhibit_mask();

// A client's start: its period (microseconds), periodic or one tick, its
// flags; the slot's mode follows the tick source's known interval from
// `now` on. Stop clears armed and flags and stops both timers.
void KAVREN_systick_client_start(kavren_systick_client* client, uint64_t period, bool periodic, uint8_t flags,
                                 uint64_t now);
void KAVREN_systick_client_stop(kavren_systick_client* client);

// A sensor's sample tick (its read round's time) and its new sample
// interval, for the slots that follow it; nothing without the service.
void KAVREN_systick_tick(kavren_service_entry* sender, uint64_t time);
void KAVREN_systick_announce_interval(kavren_service_entry* sender, uint32_t interval);
