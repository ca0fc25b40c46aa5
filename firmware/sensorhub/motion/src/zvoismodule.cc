// The stabilisation lookup module and the image's stabilisation feed
// (motion/zvoismodule.h).
#include "motion/zvoismodule.h"

#include <cstring>

#include "Kavren/packet.h"
#include "Kavren/status.h"
#include "motion/zvlog.h"
#include "motion/zvmath.h"
#include "motion/zvmodules.h"

namespace {

// The module is one static object; start() hands its address to the subscribers and data callbacks
// as their context, so it has to outlive them all.
ZVStabilisationModule g_stabilisation;

// Pi over 180: a rate of 90 degrees a second becomes about 1.571 radians a second.
constexpr float kDegToRad = 0.017453292f;

// A three-axis sample event: its time in the header, the index word at 26
// (0 a sample), the axes as 16.16 at 30, 34 and 38.
constexpr uint64_t kTimeAt = 10;
constexpr uint64_t kXAt = 30;
// The z axis starts at 38 and takes four bytes, so 42 is the end of the last field read.
constexpr uint64_t kSampleBytes = 42;

// The fields are signed 16.16, so a raw 98304 gives 1.5 and a raw -65536 gives -1.0.
ZVVec3 Axes(const uint8_t* e) {
  constexpr float kScale = 1.0f / 65536.0f;
  return {static_cast<float>(zv_field<int32_t>(e, kXAt)) * kScale,
          static_cast<float>(zv_field<int32_t>(e, kXAt + 4)) * kScale,
          static_cast<float>(zv_field<int32_t>(e, kXAt + 8)) * kScale};
}

}  // namespace

ZVStabilisationModule* zv_stabilisation_module() { return &g_stabilisation; }

// The feed ---------------------------------------------------------------------------

void ZVStabilisationFeed::feedGyroSample(uint64_t receiveTime, uint64_t sampleTime, const ZVVec3& dps) {
  // The tracker integrates radians while the base class is handed the same sample in degrees, so
  // the conversion must stay on this call alone.
  tracker.feed(sampleTime, {dps.x * kDegToRad, dps.y * kDegToRad, dps.z * kDegToRad});
  ZVKAVRENSensorFusionOIS::feedGyroSample(receiveTime, sampleTime, dps);
}

// The flag is read before the base call, which may change it. Only a first priming takes over the
// tracker's attitude; a later record leaves attitude and predicted as the feed has them.
void ZVStabilisationFeed::prime(const uint8_t* record) {
  const bool first = primed == 0;
  ZVKAVRENSensorFusionOIS::prime(record);
  if (first) attitude = predicted = tracker.attitude;
}

// The tracker is reset on a stop as well as a start. The held record is applied last, once the
// base class has started, so that a record received while stopped still takes effect.
void ZVStabilisationFeed::startStop(bool on) {
  tracker.reset();
  tracker.enabled = on ? 1 : 0;
  ZVKAVRENSensorFusionOIS::startStop(on);
  if (on && haveRecord) prime(heldRecord);
}

// The newest record is kept whether or not the feed runs. A running feed is primed at once; a
// stopped one waits for startStop(true).
void ZVStabilisationFeed::takeBiasRecord(const uint8_t* record) {
  std::memcpy(heldRecord, record, kBiasRecordBytes);
  haveRecord = 1;
  if (ispEnable) prime(heldRecord);
}

// The module ---------------------------------------------------------------------------

void ZVStabilisationModule::start(RunLoop*, ZVKAVRENService* service) {
  service_ = service;
  // A boot starts with a stopped, unprimed feed and no sensor-shift
  // interval until the sensor-shift module reports one.
  static_cast<ZVKAVRENSensorFusionOIS&>(feed) = ZVKAVRENSensorFusionOIS(this);
  // haveRecord and the tracker belong to the derived feed, so the assignment to its base part
  // above does not reset them.
  feed.haveRecord = 0;
  feed.tracker.init(kSamplePeriodUs, 1);
  cameraWrites = cameraFailures = hostCopies = 0;
  // A return of 0 means the name was not found. The module still starts, and writeCameraPacket()
  // then returns false without counting a failure.
  if (KAVREN_service_find_by_name("dorvane", &camera_) == 0) {
    camera_ = nullptr;
    zvl_log(1, ZvlFormat::OisNoDorvane);
  }
  RunLoop* loop = service->serviceRunLoop();
  zv_subscribe(&configure_, ZV_EVENT_CONFIGURE, &onConfigure, this, loop);
  zv_subscribe(&shift_, ZV_EVENT_PROPERTY_212_213, &onShift, this, loop);
  zv_subscribe(&bias_, ZV_EVENT_ATTITUDE_REFERENCE, &onBias, this, loop);
  zv_subscriber_activate(&configure_);
  zv_subscriber_activate(&shift_);
  zv_subscriber_activate(&bias_);
  // Each service's samples reach the feed under its own key, the key of
  // its requests: it takes the samples it is due, not those of others.
  (void)zv_register_data_callback(&gyro_, ZV_SENSOR_TYPE, ZV_GYRO_UNIT, &onSample, this);
  (void)zv_register_data_callback(&accel_, ZV_SENSOR_TYPE, ZV_ACCEL_UNIT, &onSample, this);
}

bool ZVStabilisationModule::writeCameraPacket(const uint8_t* packet, uint32_t length) {
  if (camera_ == nullptr) return false;
  // A write that fails is not repeated: the next packet follows.
  if (KAVREN_service_write(camera_, packet, length, this) != KAVREN_OK) {
    ++cameraFailures;
    return false;
  }
  ++cameraWrites;
  return true;
}

void ZVStabilisationModule::sendHostCopy(const uint8_t* bytes, uint32_t length) {
  if (service_ == nullptr) return;
  service_->sendData(bytes, length, 1, KAVREN_get_current_timestamp());
  ++hostCopies;
}

// The rate is recomputed last because recomputeRate() reads the interval back from the gyroscope
// service, which has only just been given it.
void ZVStabilisationModule::startSensors(bool on) {
  accel_.setProperty(0, on ? kAccelIntervalUs : 0, this);
  accel_.setProperty(22, on ? 1 : 0, this);
  gyro_.setProperty(0, on ? kGyroIntervalUs : 0, this);
  gyro_.setProperty(22, on ? 1 : 0, this);
  if (on) recomputeRate();
}

uint64_t ZVStabilisationModule::now() { return KAVREN_get_current_timestamp(); }

void ZVStabilisationModule::recomputeRate() {
  // The configuration carries no override interval or prediction interval
  // of its own: the sensor-shift interval and 15 ms.
  feed.recomputeRate(gyro_.getProperty(0, this), 0, 0.0f);
}

uint32_t ZVStabilisationModule::onConfigure(void* self) {
  auto* m = static_cast<ZVStabilisationModule*>(self);
  uint8_t c[46];
  m->configure_.snapshot(c);
  const uint8_t mode = c[kModeAt];
  m->feed.configure(c[kStickyAt] != 0, mode, 0.0f);
  m->recomputeRate();
  // Each handler changes only its own client flag and passes the other on as it stands, so a
  // configuration event does not drop the sensor-shift client, nor the reverse.
  m->feed.updateClients(mode != 0, m->feed.dorvaneClient != 0);
  return 0;
}

uint32_t ZVStabilisationModule::onShift(void* self) {
  auto* m = static_cast<ZVStabilisationModule*>(self);
  uint8_t pair[8];
  m->shift_.snapshot(pair);
  const uint32_t active = zv_field<uint32_t>(pair, 0), interval = zv_field<uint32_t>(pair, 4);
  zvl_log(1, ZvlFormat::OisDorvaneInterval, m->feed.dorvaneInterval, interval);
  // The interval is stored after the log line, which prints old and new, and before
  // recomputeRate(), which depends on it.
  m->feed.dorvaneInterval = interval;
  m->recomputeRate();
  m->feed.updateClients(m->feed.apClient != 0, active != 0);
  return 0;
}

uint32_t ZVStabilisationModule::onBias(void* self) {
  auto* m = static_cast<ZVStabilisationModule*>(self);
  uint8_t record[ZVKAVRENSensorFusionOIS::kBiasRecordBytes];
  m->bias_.snapshot(record);
  m->feed.takeBiasRecord(record);
  return 0;
}

void ZVStabilisationModule::onSample(void* context, kavren_service_entry*, const void* header, uint64_t header_length,
                                     const void*, uint64_t, uint32_t) {
  auto* m = static_cast<ZVStabilisationModule*>(context);
  // Samples are dropped while the feed is off, so neither the tracker nor the accelerometer queue
  // builds up stale data.
  if (!m->feed.ispEnable) return;
  if (const uint8_t* e = zv_sensor_sample_event(header, header_length, ZV_GYRO_DATA, kSampleBytes,
                                                ZvlFormat::ShortGyroscopeEvent)) {
    // The receive time is taken here, while the sample time comes from the event itself; the feed
    // gets both.
    m->feed.feedGyroSample(KAVREN_get_current_timestamp(), zv_field<uint64_t>(e, kTimeAt), Axes(e));
    return;
  }
  if (const uint8_t* e = zv_sensor_sample_event(header, header_length, ZV_OP_ACCEL_DATA, kSampleBytes,
                                                ZvlFormat::ShortAccelerometerEvent))
    m->feed.queueAccelerometer({zv_field<uint64_t>(e, kTimeAt), Axes(e)});
}
