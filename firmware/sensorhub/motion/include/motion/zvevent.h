// Motion events and modules. The motion library is built of modules that
// talk through motion events: producers publish data to an event's
// subscribers and learn from its observers' signals and its requester
// count whether anyone wants their data. Each event has its own lock;
// list changes, flag changes and publications happen under it, and the
// subscribers' delivery operations only store data and signal (their
// actions run later on the run loop each was added to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Kavren/RunLoop.h"
#include "nimbra/thread.h"

class ZVEventSubscriber;
struct ZVEventObserver;
class ZVKAVRENService;

struct ZVMotionEvent {
  nbrk_lock lock;
  ZVEventSubscriber* subscribers;
  ZVEventObserver* observers;
};

inline constexpr uint32_t ZV_EVENT_COUNT = 29;

// Event numbers the library uses.
enum : uint32_t {
  ZV_EVENT_ATTITUDE_REFERENCE = 0,
  ZV_EVENT_PRESSURE_BIAS = 2,
  ZV_EVENT_CLASSIFIER_RECORD = 3,
  ZV_EVENT_ACTIVITY = 4,
  ZV_EVENT_RATE = 5,
  ZV_EVENT_ACCELEROMETER = 6,
  ZV_EVENT_CONFIGURE = 7,
  ZV_EVENT_COMPASS_BIAS = 8,
  ZV_EVENT_ON_BODY_PARAMETERS = 9,
  ZV_EVENT_SPEED = 10,
  ZV_EVENT_PROPERTY_212_213 = 11,
  ZV_EVENT_PROPERTY_214 = 12,
  ZV_EVENT_ON_BODY = 13,
  ZV_EVENT_COMPASS_CALIBRATION = 14,
  ZV_EVENT_BROADCAST_VALUES = 15,
  ZV_EVENT_ELEVATION = 16,
  ZV_EVENT_MOTION_VALUE = 17,
  ZV_EVENT_STEP_COUNT = 18,
  ZV_EVENT_BASEBAND_MOTION = 19,
  ZV_EVENT_COMPASS = 20,
  ZV_EVENT_COURSE = 21,
  ZV_EVENT_SMOOTHED_PRESSURE = 22,
  ZV_EVENT_CLASSIFICATION_TIME = 23,
  ZV_EVENT_GYROSCOPE = 25,
  ZV_EVENT_SECOND_ACCELEROMETER = 27,
  ZV_EVENT_STATUS_WORD = 28,
};

// The image's events, all zero (free locks, empty lists) at load.
ZVMotionEvent* zv_event(uint32_t number);
// Empties every event (tests that boot the kernel again).
void zv_events_reset();

// Subscriber flags.
inline constexpr uint8_t ZV_SUBSCRIBER_REQUESTING = 1u << 0;
inline constexpr uint8_t ZV_SUBSCRIBER_LISTENING = 1u << 1;

// A subscriber of one event. The base kind must never receive data: its
// delivery stops the image.
class ZVEventSubscriber {
 public:
  ZVEventSubscriber() = default;
  ZVEventSubscriber(const ZVEventSubscriber&) = delete;
  ZVEventSubscriber& operator=(const ZVEventSubscriber&) = delete;

  // Called by the publisher, under the event's lock.
  virtual void deliver(const void* datum);

  RunLoopEventSource source{};
  uint8_t flags = 0;
  ZVMotionEvent* event = nullptr;
  ZVEventSubscriber* next = nullptr;

 protected:
  ~ZVEventSubscriber() = default;
  // Signals the run source when listening (from a delivery).
  void signalIfListening();
};

// Signals only.
class ZVSignalSubscriber : public ZVEventSubscriber {
 public:
  void deliver(const void* datum) override;
};

// Copies N bytes of each datum, then signals when listening; the action
// takes its snapshot under the event's lock.
template <size_t N>
class ZVRecordSubscriber : public ZVEventSubscriber {
 public:
  void deliver(const void* datum) override {
    std::memcpy(latest, datum, N);
    signalIfListening();
  }
  void snapshot(void* out);
  uint8_t latest[N] = {};
};

// Event operations (each under the event's lock).
void zv_subscriber_setup(ZVEventSubscriber* s, ZVMotionEvent* event);
// Initialises the run source with action and owner and links the
// subscriber at the head of its event's list.
void zv_event_add_subscriber(ZVEventSubscriber* s, uint32_t (*action)(void*), void* owner);
// The three together: set up on the event, linked with its action, its run
// source added to the loop (neither requesting nor listening yet).
void zv_subscribe(ZVEventSubscriber* s, uint32_t event, uint32_t (*action)(void*), void* owner, RunLoop* loop);
void zv_subscriber_activate(ZVEventSubscriber* s);
void zv_subscriber_listen_only(ZVEventSubscriber* s);
void zv_subscriber_deactivate(ZVEventSubscriber* s);
void zv_subscriber_set(ZVEventSubscriber* s, bool on);
bool zv_subscriber_is_requesting(ZVEventSubscriber* s);

// An observer learns of every change of its event's demand.
struct ZVEventObserver {
  RunLoopEventSource source;
  ZVMotionEvent* event;
  ZVEventObserver* next;
};
void zv_event_add_observer(ZVEventObserver* o, ZVMotionEvent* event, uint32_t (*action)(void*), void* owner);
uint32_t zv_event_count_requesters(ZVMotionEvent* event);
// Every subscriber's delivery in list order, under the lock.
void zv_event_publish(ZVMotionEvent* event, const void* datum);
// The same with the lock already held by the caller.
void zv_event_deliver_locked(ZVMotionEvent* event, const void* datum);

template <size_t N>
void ZVRecordSubscriber<N>::snapshot(void* out) {
  NBRK_lock_lock(&event->lock);
  std::memcpy(out, latest, N);
  NBRK_lock_unlock(&event->lock);
}

// Modules ---------------------------------------------------------------------

// A motion module: set up on the motion run loop with the service, then
// shown every host command. Modules register from their static
// initialisers, each in front of the list, so the list runs in the
// reverse order of registration.
class ZVModule {
 public:
  virtual void start(RunLoop* loop, ZVKAVRENService* service) = 0;
  // The 248-byte copy of one command's slot (byte 0 the id).
  virtual void command(const uint8_t* buffer);
  ZVModule* next = nullptr;

 protected:
  ~ZVModule() = default;
};

void zv_module_register(ZVModule* module);
ZVModule* zv_module_list();

// Registers a module from a static initialiser.
struct ZVModuleRegistration {
  explicit ZVModuleRegistration(ZVModule* module) { zv_module_register(module); }
};
