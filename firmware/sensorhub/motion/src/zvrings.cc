// The three-axis sensors' shared rings: the full-rate gyroscope and the
// compass (motion/zvmodules.h).
#include "motion/zvmodules.h"

#include <cstddef>
#include <cstring>

#include "Kavren/axis_sensor.h"
#include "Kavren/packet.h"

namespace {

// Turns three-axis sensor events into records that sit in a shared ring and go to an event's
// subscribers. Starting a ring registers its sample callback and puts a demand observer on the
// service's loop, which sets the sensor's interval, or 0 when nobody requests the event. A sample
// is scaled, appended and delivered under the event's lock, and a hook called inside that lock
// decides whether a report follows after it is released. The compass ring uses the hook to keep
// the extremes of its vectors' magnitude.
ZVGyroRing g_gyro_ring;
ZVCompassRing g_compass_ring;

// A three-axis sample event's fields, at these offsets of the event (its
// 24-byte header included).
constexpr uint64_t kPayloadAt = sizeof(kavren_packet_header);
constexpr uint64_t kXAt = kPayloadAt + offsetof(AxisSamplePayload, x);
constexpr uint64_t kValueAt = kPayloadAt + offsetof(AxisSamplePayload, value);
constexpr uint64_t kEventBytes = kPayloadAt + sizeof(AxisSamplePayload);

template <typename T>
T At(const uint8_t* p, uint64_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

}  // namespace

ZVGyroRing* zv_gyro_ring() { return &g_gyro_ring; }
ZVCompassRing* zv_compass_ring() { return &g_compass_ring; }

void ZVAxisRing::start(RunLoop*, ZVKAVRENService* service) {
  service_ = service;
  ring_ = {};
  asked_ = 0;
  // Without the sensor no demand observer is added, so the ring stays empty and no interval is
  // asked for.
  if (!zv_register_data_callback(&sensor_, ZV_SENSOR_TYPE, unit_, &onSample, this)) return;
  // The rate is set from the service's loop, where the sensors' calls run.
  zv_event_add_observer(&demand_, zv_event(event_), &updateRate, this);
  RunLoop::addEventSource(service->serviceRunLoop(), &demand_.source.base);
}

// The sensor is asked only when the interval changes (several readers
// come and go while it runs).
uint32_t ZVAxisRing::updateRate(void* self) {
  auto* r = static_cast<ZVAxisRing*>(self);
  const uint32_t interval = zv_event_count_requesters(zv_event(r->event_)) != 0 ? r->interval_ : 0;
  if (interval == r->asked_) return 0;
  r->asked_ = interval;
  r->sensor_.setProperty(0, interval);
  return 0;
}

void ZVAxisRing::onSample(void* context, kavren_service_entry*, const void* header, uint64_t header_length,
                          const void*, uint64_t, uint32_t) {
  auto* r = static_cast<ZVAxisRing*>(context);
  const uint8_t* e = zv_sensor_sample_event(header, header_length, r->type_, kEventBytes, r->tooShort_);
  if (e == nullptr) return;
  // The fields are signed 16.16 fixed point: a raw 98304 becomes 1.5.
  constexpr float kScale = 1.0f / 65536.0f;
  float v[4];
  for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(At<int32_t>(e, kXAt + 4 * i)) * kScale;
  v[3] = static_cast<float>(At<int32_t>(e, kValueAt)) * kScale;
  const ZVAxisRecord record{v[0], v[1], v[2], v[3], At<uint64_t>(e, offsetof(kavren_packet_header, timestamp))};
  bool report;
  {
    ZVMotionEvent* event = zv_event(r->event_);
    // The append, the hook and the delivery share one hold, so command()'s restart cannot fall
    // between a sample's steps.
    ZVLocked held(&event->lock);
    zv_shared_ring_append(&r->ring_, record);
    report = r->appended(record);
    zv_event_deliver_locked(event, &record);
  }
  if (report) r->report(record);
}

// The compass ring's extremes ---------------------------------------------------------

void ZVCompassRing::restart() {
  // A magnitude is not negative, so the first ordinary sample replaces both start values.
  minimum_ = 3.4028235e38f;
  maximum_ = -1.0f;
  samples_ = 0;
}

void ZVCompassRing::start(RunLoop* loop, ZVKAVRENService* service) {
  // The extremes are reset before the callback is registered, since samples may come from then on.
  restart();
  ZVAxisRing::start(loop, service);
}

void ZVCompassRing::command(const uint8_t* buffer) {
  if (buffer[0] != 23) return;
  ZVLocked held(&zv_event(ZV_EVENT_COMPASS)->lock);
  restart();
}

bool ZVCompassRing::appended(const ZVAxisRecord& record) {
  const float magnitude = zv_vec3_norm(ZVVec3{record.x, record.y, record.z});
  if (magnitude > maximum_) maximum_ = magnitude;
  if (magnitude < minimum_) minimum_ = magnitude;
  // Reporting does not reset the extremes: they cover everything since the start or the last
  // command 23.
  if (++samples_ % ZV_COMPASS_EXTREMES_EVERY != 0) return false;
  report_[0] = 31;
  std::memcpy(report_ + 4, &maximum_, 4);
  std::memcpy(report_ + 8, &minimum_, 4);
  return true;
}

void ZVCompassRing::report(const ZVAxisRecord& record) {
  if (service_ != nullptr) service_->sendData(report_, sizeof report_, 1, record.timestamp);
}
