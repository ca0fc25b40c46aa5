// Run loops: all work of the services runs as event-source actions on run
// loops, work loops of the kernel with a thread of their own or with the
// thread that created them. Interrupts, timers and mailbox messages only
// signal a source; its action runs later on its run loop.
#pragma once

#include <cstdint>

#include "nimbra/timer.h"
#include "nimbra/workloop.h"

struct RunLoop {
  nbrk_workloop loop;

  // A failed initialisation stops the image ("RunLoop", line 29). With
  // stack size 0 the calling context runs the loop, which becomes its
  // current run loop at once.
  static void init(RunLoop* loop, const char* name, void* stack, uint64_t stack_size, uint8_t priority);
  static RunLoop* create(const char* name, void* stack, uint64_t stack_size, uint8_t priority);
  static RunLoop* current();
  static void setCurrent(RunLoop* loop);
  // Any failure stops the image ("RunLoop", line 78).
  static void addEventSource(RunLoop* loop, nbrk_event_source* source);
  static void removeEventSource(RunLoop* loop, nbrk_event_source* source);
  // Operations 277 (add) and 278 (remove) of a service that lends its run
  // loop to another's event source (`source`, an nbrk_event_source); false
  // for another operation or no source or loop.
  static bool sourceOperation(RunLoop* loop, uint32_t operation, uint64_t source);
  // Single passes until the byte at flag is non-zero.
  static void runUntil(RunLoop* loop, const volatile uint8_t* flag);

  // The watchdog: every watched loop must run its pulse source within
  // 100000 microseconds of being signalled ("No pulse on %p").
  static void enableWatchdog(RunLoop* loop);
  static void suspendWatchdog();
  static void resumeWatchdog();
  static void resetWatchdog();
};

inline constexpr uint64_t KAVREN_WATCHDOG_PERIOD_US = 100000;

// The work-loop source with the time of its last signal.
struct RunLoopEventSource {
  nbrk_event_source base;
  uint64_t timestamp;
  void (*callback)(void* context, RunLoopEventSource* source);
  void* context;

  static void init(RunLoopEventSource* source, uint32_t (*action)(void*), void* owner);
  static void initWithCallback(RunLoopEventSource* source, void (*callback)(void*, RunLoopEventSource*), void* context);
  static uint32_t signal(RunLoopEventSource* source);
  static uint32_t signalWithTimestamp(RunLoopEventSource* source);
  static void enable(RunLoopEventSource* source, bool on);
  static void clearPending(RunLoopEventSource* source);
  static void disable(RunLoopEventSource* source);
};

// A callback source whose timer's expiry only signals it.
struct TimerRunLoopEventSource {
  RunLoopEventSource source;
  nbrk_timer_call timer;
  uint64_t interval;  // microseconds
  bool periodic;

  static void initTimer(TimerRunLoopEventSource* source, void (*callback)(void*, RunLoopEventSource*), void* context);
  static void start(TimerRunLoopEventSource* source);
  static void cancel(TimerRunLoopEventSource* source);
  static void stop(TimerRunLoopEventSource* source);
};

// Host memory: asked of the "DRAM" force-wake line; the action runs once
// the line is acknowledged. States 0 idle, 1 requested, 2 held.
struct DRAMRunLoopEventSource {
  RunLoopEventSource source;
  nbrk_timer_call timer;
  uint32_t (*callback)(void* context);
  void* context;
  uint32_t state;
  uint32_t timeouts;
  bool release_after_action;

  static void init(DRAMRunLoopEventSource* source, uint32_t (*callback)(void*), void* context);
  static void request(DRAMRunLoopEventSource* source);
  static void release(DRAMRunLoopEventSource* source);
  // The line's acknowledgement (the device calls it when host memory is up).
  static void woken(void* source);
};

inline constexpr uint64_t KAVREN_HOST_MEMORY_TIMEOUT_US = 500000;

// The image's single host-memory source (installed by KAVREN_init): a
// pending callback makes later requests no-ops until it has run.
DRAMRunLoopEventSource* KAVREN_host_memory_source();
void KAVREN_request_host_memory_callback(uint32_t (*callback)(void*), void* context);
void KAVREN_release_host_memory();
uint32_t KAVREN_host_memory_users();
