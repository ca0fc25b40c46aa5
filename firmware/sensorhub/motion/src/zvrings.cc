// The shared sample rings and the full-rate gyroscope ring
// (motion/zvrings.h).
#include "motion/zvmodules.h"

#include <cstddef>
#include <cstring>

#include "Kavren/axis_sensor.h"
#include "Kavren/packet.h"

namespace {

ZVGyroRing g_gyro_ring;
ZVModuleRegistration g_register_gyro_ring(&g_gyro_ring);

// The gyroscope report's fields, at these offsets of the event (its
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

void ZVGyroRing::start(RunLoop*, ZVKAVRENService* service) {
  ring_ = {};
  if (!zv_register_data_callback(&gyro_, ZV_SENSOR_TYPE, ZV_GYRO_UNIT, &onSample, this)) return;
  // The rate is set from the service's loop, where the sensors' calls run.
  zv_event_add_observer(&demand_, zv_event(ZV_EVENT_GYROSCOPE), &updateRate, this);
  RunLoop::addEventSource(service->serviceRunLoop(), &demand_.source.base);
}

uint32_t ZVGyroRing::updateRate(void* self) {
  auto* r = static_cast<ZVGyroRing*>(self);
  const bool wanted = zv_event_count_requesters(zv_event(ZV_EVENT_GYROSCOPE)) != 0;
  r->gyro_.setProperty(0, wanted ? ZV_GYRO_INTERVAL_US : 0);
  return 0;
}

void ZVGyroRing::onSample(void* context, kavren_service_entry*, const void* header, uint64_t header_length,
                          const void*, uint64_t, uint32_t) {
  const uint8_t* e =
      zv_sensor_sample_event(header, header_length, ZV_GYRO_DATA, kEventBytes, ZvlFormat::ShortGyroscopeEvent);
  if (e == nullptr) return;
  constexpr float kScale = 1.0f / 65536.0f;
  const uint64_t time = At<uint64_t>(e, offsetof(kavren_packet_header, timestamp));
  const ZVGyroRecord record{static_cast<float>(At<int32_t>(e, kXAt)) * kScale,
                            static_cast<float>(At<int32_t>(e, kXAt + 4)) * kScale,
                            static_cast<float>(At<int32_t>(e, kXAt + 8)) * kScale,
                            static_cast<float>(At<int32_t>(e, kValueAt)) * kScale, time};
  auto* r = static_cast<ZVGyroRing*>(context);
  ZVMotionEvent* event = zv_event(ZV_EVENT_GYROSCOPE);
  ZVLocked held(&event->lock);
  zv_shared_ring_append(&r->ring_, record);
  zv_event_deliver_locked(event, &record);
}
