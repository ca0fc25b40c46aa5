// Motion events and the module list (motion/zvevent.h).
#include "motion/zvevent.h"

#include "Kavren/service.h"

namespace {

// One slot per event number, handed out by address through zv_event, so subscribers and observers
// point into this table. Each slot has its own lock, which guards its two lists and the flags of
// the subscribers on it.
ZVMotionEvent g_events[ZV_EVENT_COUNT];
ZVModule* g_modules;

void SignalObservers(ZVMotionEvent* event) {
  for (ZVEventObserver* o = event->observers; o != nullptr; o = o->next) RunLoopEventSource::signal(&o->source);
}

// Sets and clears flag bits, then tells the observers.
void ChangeFlags(ZVEventSubscriber* s, uint8_t set, uint8_t clear) {
  // The observers are signalled before the lock is released, so zv_event_add_observer cannot
  // change their list during the walk. They are signalled even when the flags end up as they were.
  NBRK_lock_lock(&s->event->lock);
  s->flags = static_cast<uint8_t>((s->flags & ~clear) | set);
  SignalObservers(s->event);
  NBRK_lock_unlock(&s->event->lock);
}

}  // namespace

ZVMotionEvent* zv_event(uint32_t number) {
  if (number >= ZV_EVENT_COUNT) KAVREN_assert_fail("zvevent", 30, number);
  return &g_events[number];
}

void zv_events_reset() {
  // Overwrites each lock together with its lists and without taking it, so no other code may be
  // using an event at this time.
  for (ZVMotionEvent& e : g_events) e = ZVMotionEvent{};
}

void ZVEventSubscriber::deliver(const void*) {
  KAVREN_assert_fail_message("zvevent", 41, "data published to a subscriber of the base kind");
}

void ZVEventSubscriber::signalIfListening() {
  if ((flags & ZV_SUBSCRIBER_LISTENING) != 0) RunLoopEventSource::signal(&source);
}

void ZVSignalSubscriber::deliver(const void*) { signalIfListening(); }

// Has to come before zv_event_add_subscriber and before a flag change, since both find the lock
// through s->event. The subscriber starts with no flags set, neither requesting nor listening.
void zv_subscriber_setup(ZVEventSubscriber* s, ZVMotionEvent* event) {
  NBRK_lock_lock(&event->lock);
  s->flags = 0;
  s->event = event;
  NBRK_lock_unlock(&event->lock);
}

void zv_event_add_subscriber(ZVEventSubscriber* s, uint32_t (*action)(void*), void* owner) {
  ZVMotionEvent* event = s->event;
  NBRK_lock_lock(&event->lock);
  RunLoopEventSource::init(&s->source, action, owner);
  // The link lives in the subscriber itself, so it can be on one event's list only and may be
  // added once.
  s->next = event->subscribers;
  event->subscribers = s;
  NBRK_lock_unlock(&event->lock);
}

void zv_subscribe(ZVEventSubscriber* s, uint32_t event, uint32_t (*action)(void*), void* owner, RunLoop* loop) {
  zv_subscriber_setup(s, zv_event(event));
  zv_event_add_subscriber(s, action, owner);
  RunLoop::addEventSource(loop, &s->source.base);
}

void zv_subscriber_activate(ZVEventSubscriber* s) {
  ChangeFlags(s, ZV_SUBSCRIBER_REQUESTING | ZV_SUBSCRIBER_LISTENING, 0);
}

void zv_subscriber_listen_only(ZVEventSubscriber* s) {
  ChangeFlags(s, ZV_SUBSCRIBER_LISTENING, ZV_SUBSCRIBER_REQUESTING);
}

void zv_subscriber_deactivate(ZVEventSubscriber* s) {
  ChangeFlags(s, 0, ZV_SUBSCRIBER_REQUESTING | ZV_SUBSCRIBER_LISTENING);
}

void zv_subscriber_set(ZVEventSubscriber* s, bool on) {
  if (on) {
    zv_subscriber_activate(s);
  } else {
    zv_subscriber_deactivate(s);
  }
}

bool zv_subscriber_is_requesting(ZVEventSubscriber* s) {
  NBRK_lock_lock(&s->event->lock);
  const bool requesting = (s->flags & ZV_SUBSCRIBER_REQUESTING) != 0;
  NBRK_lock_unlock(&s->event->lock);
  return requesting;
}

void zv_event_add_observer(ZVEventObserver* o, ZVMotionEvent* event, uint32_t (*action)(void*), void* owner) {
  NBRK_lock_lock(&event->lock);
  RunLoopEventSource::init(&o->source, action, owner);
  o->event = event;
  o->next = event->observers;
  event->observers = o;
  NBRK_lock_unlock(&event->lock);
}

uint32_t zv_event_count_requesters(ZVMotionEvent* event) {
  NBRK_lock_lock(&event->lock);
  uint32_t n = 0;
  // Subscribers that only listen are left out: one active and two listen-only subscribers give 1.
  for (ZVEventSubscriber* s = event->subscribers; s != nullptr; s = s->next)
    n += (s->flags & ZV_SUBSCRIBER_REQUESTING) != 0 ? 1 : 0;
  NBRK_lock_unlock(&event->lock);
  return n;
}

// The caller holds event->lock. Subscribers are called whatever their flags are; the listening
// check is left to deliver, as in ZVSignalSubscriber.
void zv_event_deliver_locked(ZVMotionEvent* event, const void* datum) {
  for (ZVEventSubscriber* s = event->subscribers; s != nullptr; s = s->next) s->deliver(datum);
}

void zv_event_publish(ZVMotionEvent* event, const void* datum) {
  NBRK_lock_lock(&event->lock);
  zv_event_deliver_locked(event, datum);
  NBRK_lock_unlock(&event->lock);
}

void ZVModule::command(const uint8_t*) {}

void zv_module_register(ZVModule* module) {
  // The newest module goes to the front, so the list runs in reverse order of registration.
  module->next = g_modules;
  g_modules = module;
}

ZVModule* zv_module_list() { return g_modules; }
