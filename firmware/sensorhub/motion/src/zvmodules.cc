// The motion library's own modules, registered in list order
// (motion/zvmodules.h).
#include "motion/zvmodules.h"

#include <cstring>

#include "motion/zvbiasmodule.h"
#include "motion/zvclassify.h"
#include "motion/zvcompasscal.h"
#include "motion/zvdmprovider.h"
#include "motion/zvelevationmodule.h"
#include "motion/zvoismodule.h"
#include "motion/zvonbody.h"
#include "motion/zvsamples.h"

namespace {

ZVActivityRepublisher g_republisher;
ZVStatusRelay g_status_relay;
ZVSpeedCommandModule g_speed_command;

// The record is a plain byte buffer, so memcpy reads the marker without relying on its alignment.
uint64_t MarkerOf(const uint8_t* record) {
  uint64_t v;
  std::memcpy(&v, record + ZVStatusRelay::kMarkerAt, 8);
  return v;
}

// A relay's input is requested while its output event has requesters,
// else only listened to.
void FollowDemand(ZVEventSubscriber* input, uint32_t output) {
  if (zv_event_count_requesters(zv_event(output)) > 0)
    zv_subscriber_activate(input);
  else
    zv_subscriber_listen_only(input);
}

}  // namespace

ZVSpeedCommandModule* zv_speed_command_module() { return &g_speed_command; }
ZVActivityRepublisher* zv_activity_republisher() { return &g_republisher; }
ZVStatusRelay* zv_status_relay() { return &g_status_relay; }

void zv_library_modules() {
  static bool registered = false;
  if (registered) return;
  // The flag is set before the loop, so a repeated call, even one made during a registration, adds
  // nothing twice.
  registered = true;
  // Registration follows this order, so moving an entry changes when its module is registered
  // relative to the others.
  ZVModule* const modules[] = {zv_bias_report_module(), zv_bias_module(),         zv_pressure_ring(),
                               zv_compass_ring(),       zv_activity_republisher(), zv_binned_bias_module(),
                               zv_compass_calibration(), zv_speed_command_module(), zv_elevation_module(),
                               zv_rate_tracker(),       zv_gyro_ring(),            zv_sample_buffers(),
                               zv_alarm_module(),       zv_classification(),       zv_stabilisation_module(),
                               zv_on_body(),            zv_dm_provider(),          zv_status_relay()};
  for (ZVModule* m : modules) zv_module_register(m);
}

// The command-5 listeners ---------------------------------------------------------------

bool ZVSpeedCommandModule::listen(Listener listener, void* context) {
  // The same function with the same context is stored once and reports success again, even when
  // the table is full. The same function with another context is a separate entry.
  for (uint32_t i = 0; i < count_; ++i)
    if (listeners_[i].listener == listener && listeners_[i].context == context) return true;
  // The caller must check for false: a listener refused here is never called.
  if (count_ == kListeners) return false;
  listeners_[count_++] = {listener, context};
  return true;
}

// Listeners run in the order they were added and get the buffer with its command byte still at 0.
// No length is passed, so the buffer must hold as much as they read.
void ZVSpeedCommandModule::command(const uint8_t* buffer) {
  if (buffer[0] != kCommand) return;
  for (uint32_t i = 0; i < count_; ++i) listeners_[i].listener(listeners_[i].context, buffer);
}

// The activity republisher ------------------------------------------------------------

void ZVActivityRepublisher::start(RunLoop* loop, ZVKAVRENService* service) {
  service_ = service;
  // The first record is compared with zeros. One whose compared fields are all zero counts as
  // unchanged and is not published unless the service is streaming.
  std::memset(previous_, 0, sizeof previous_);
  zv_subscriber_setup(&classifier_, zv_event(ZV_EVENT_CLASSIFIER_RECORD));
  zv_event_add_subscriber(&classifier_, &republish, this);
  RunLoop::addEventSource(loop, &classifier_.source.base);
  // It asks for the classifier's records while its own have requesters
  // (else it only listens), so the classification runs on demand.
  zv_event_add_observer(&demand_, zv_event(ZV_EVENT_ACTIVITY), &followDemand, this);
  RunLoop::addEventSource(loop, &demand_.source.base);
  // Sets the starting mode for requesters that were there before the observer was added.
  followDemand(this);
}

uint32_t ZVActivityRepublisher::followDemand(void* self) {
  FollowDemand(&static_cast<ZVActivityRepublisher*>(self)->classifier_, ZV_EVENT_ACTIVITY);
  return 0;
}

// While the service streams, records go out unfiltered. Otherwise one goes out only if a compared
// field differs from the last published record.
uint32_t ZVActivityRepublisher::republish(void* self) {
  auto* r = static_cast<ZVActivityRepublisher*>(self);
  uint8_t record[152];
  r->classifier_.snapshot(record);
  if (!r->service_->isStreaming()) {
    // previous_ holds the record from byte 8 on.
    auto same = [&](size_t at, size_t n) { return std::memcmp(record + at, r->previous_ + (at - 8), n) == 0; };
    // Offsets are those of the full record: same(24, 4) compares record[24..27] with
    // previous_[16..19]. Bytes 0 to 7 and the gaps, such as 20 to 23, are not compared, so a
    // change only there does not cause a publish.
    const bool unchanged = same(8, 4) && same(12, 4) && same(16, 4) && same(24, 4) && same(32, 4) && same(64, 4) &&
                           same(80, 4) && same(104, 4) && same(28, 1) && same(29, 1) && same(60, 1) &&
                           same(88, 8) && same(96, 8);
    if (unchanged) return 0;
  }
  zv_event_publish(zv_event(ZV_EVENT_ACTIVITY), record);
  // Saved only after a publish, so slow changes are measured against what subscribers last saw,
  // not against the last record received.
  std::memcpy(r->previous_, record + 8, sizeof r->previous_);
  return 0;
}

// The status relay ------------------------------------------------------------------

void ZVStatusRelay::start(RunLoop* loop, ZVKAVRENService*) {
  // A zeroed record has marker 0, equal to publishedMarker, so onRecord does not send this empty
  // record as if it had been held back.
  std::memset(stored, 0, sizeof stored);
  publishedMarker = 0;
  refresh = 0;
  // It follows the elevation output without asking for it.
  zv_subscriber_setup(&elevation_, zv_event(ZV_EVENT_ELEVATION));
  zv_event_add_subscriber(&elevation_, &onElevation, this);
  RunLoop::addEventSource(loop, &elevation_.source.base);
  zv_subscriber_listen_only(&elevation_);
  zv_subscriber_setup(&record_, zv_event(ZV_EVENT_CLASSIFICATION_TIME));
  zv_event_add_subscriber(&record_, &onRecord, this);
  RunLoop::addEventSource(loop, &record_.source.base);
  zv_event_add_observer(&demand_, zv_event(ZV_EVENT_STEP_COUNT), &followDemand, this);
  RunLoop::addEventSource(loop, &demand_.source.base);
  // As in the republisher, this applies the demand that already exists at start.
  followDemand(this);
}

uint32_t ZVStatusRelay::followDemand(void* self) {
  FollowDemand(&static_cast<ZVStatusRelay*>(self)->record_, ZV_EVENT_STEP_COUNT);
  return 0;
}

uint32_t ZVStatusRelay::onElevation(void* self) {
  // Lets the next two records through even if their first four bytes have not changed; onRecord
  // counts this down by one per record it publishes.
  static_cast<ZVStatusRelay*>(self)->refresh = 2;
  return 0;
}

uint32_t ZVStatusRelay::onRecord(void* self) {
  auto* r = static_cast<ZVStatusRelay*>(self);
  uint8_t record[kRecordBytes];
  r->record_.snapshot(record);
  // The first four bytes decide whether a record is news. One that repeats them is only stored,
  // replacing any held before it, so the newest held record is at hand when a change comes.
  if (std::memcmp(record, r->stored, 4) == 0 && r->refresh == 0) {
    std::memcpy(r->stored, record, kRecordBytes);
    return 0;
  }
  ZVMotionEvent* out = zv_event(ZV_EVENT_STEP_COUNT);
  // Sends the held record before the new one, so subscribers see the last state before the change.
  // If A was published, B and C repeat its first four bytes and D differs, then C and D go out and
  // B does not. The marker test keeps a record that was already published from going out twice.
  if (MarkerOf(r->stored) != r->publishedMarker) zv_event_publish(out, r->stored);
  zv_event_publish(out, record);
  // Must follow the publish of `record`, since the test above needs the marker of the record sent
  // before.
  r->publishedMarker = MarkerOf(record);
  std::memcpy(r->stored, record, kRecordBytes);
  if (r->refresh > 0) --r->refresh;
  return 0;
}
