// The device-motion provider (motion/zvdmprovider.h).
#include "motion/zvdmprovider.h"

#include <cstring>

#include "motion/zvlog.h"
#include "motion/zvmodules.h"

namespace {

constexpr float kDegToRad = 0.017453292f;

ZVDMProviderModule g_provider;
ZVModuleRegistration g_register_provider(&g_provider);

}  // namespace

ZVDMProviderModule* zv_dm_provider() { return &g_provider; }

bool ZVKAVRENDMProvider::addClient(ZVKAVRENDMService* client) {
  if (clientCount == kClients) return false;
  clients[clientCount++] = client;
  return true;
}

void ZVKAVRENDMProvider::updateState(bool gyroRequired) {
  bool any = false, magnetometer = false;
  for (uint32_t i = 0; i < clientCount; ++i) {
    any = any || active(i);
    magnetometer = magnetometer || (magnetometerMode(i) && clients[i]->gyroscopeRequired());
  }
  magnetometerClient = magnetometer ? 1 : 0;
  const uint8_t next = gyroRequired && any ? 2 : (any ? 1 : 0);
  if (next == 0) {
    gyroEnabled = 0;
    motionCounter = 0;
  }
  state = next;
}

void ZVKAVRENDMProvider::onAccelerometer(const ZVVec3& a, uint64_t) {
  zv_dm_container_add_accel(container_, a);
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!active(i)) continue;
    if (zv_vec3_max_abs(a) > 6.4f) status[i] |= kHighAcceleration;
    clients[i]->filter()->updateAccelerometer();
  }
  if (state == 0) return;
  // Automatic gyroscope mode: a hundred samples on after any motion.
  const auto& w = container_->accelWindow;
  if (state == 1 && w.header.count > 3) {
    const uint32_t n = w.header.count;
    const ZVVec3& a0 = *zv_ring_at(&w, n - 1);
    const ZVVec3& a1 = *zv_ring_at(&w, n - 2);
    const ZVVec3& a2 = *zv_ring_at(&w, n - 3);
    const ZVVec3& a3 = *zv_ring_at(&w, n - 4);
    const ZVVec3 m{a0.x + a1.x - a2.x - a3.x, a0.y + a1.y - a2.y - a3.y, a0.z + a1.z - a2.z - a3.z};
    if (zv_vec3_max_abs(m) * 0.5f >= 0.01f) {
      motionCounter = 100;
    } else if (motionCounter > 0) {
      --motionCounter;
    }
  }
  gyroEnabled = (state == 2 || motionCounter != 0) ? 1 : 0;
}

void ZVKAVRENDMProvider::onGyroscope(const ZVVec3& dps, uint64_t time) {
  const ZVVec3 w{dps.x * kDegToRad, dps.y * kDegToRad, dps.z * kDegToRad};
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!active(i)) continue;
    if (zv_vec3_max_abs(w) > 27.92f) status[i] |= kGyroSaturated;
    clients[i]->filter()->propagate(w, time);
  }
  zv_dm_container_add_gyro(container_, w, time);
  // Records on the 5-ms grid: every sample at 200 Hz, every n-th of a
  // faster gyroscope (the filters still take every sample).
  const uint64_t dt = recordStarted_ && time > previousGyroTime_ ? time - previousGyroTime_ : 0;
  previousGyroTime_ = time;
  if (recordStarted_ && time - lastRecordTime_ + dt / 2 < kRecordPeriod) return;
  recordStarted_ = 1;
  lastRecordTime_ = time;
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!active(i)) continue;
    if (magnetometerMode(i) && container_->magWindow.header.count != 0) {
      sendMagneticAttitude(i, time);
    } else {
      sendAttitude(i, time);
    }
  }
}

// Kind 3: the attitude, its time and sequence word, the user acceleration.
void ZVKAVRENDMProvider::sendAttitude(uint32_t i, uint64_t time) {
  ZVAttitudeFilter* f = clients[i]->filter();
  if (f->initialized) status[i] |= kHasAttitude | kQueryOk;
  uint8_t record[kRecordBytes] = {};
  record[0] = 3;
  std::memcpy(record + 1, &status[i], 2);
  std::memcpy(record + 12, f->state(), 16);
  std::memcpy(record + 28, &time, 8);
  ++sequence[i];
  std::memcpy(record + 36, &sequence[i], 4);
  const ZVVec3 user = f->userAcceleration();
  std::memcpy(record + 40, &user, 12);
  status[i] = static_cast<uint16_t>(status[i] & 0xFF00);  // the events go out once
  clients[i]->pushReport(record, sizeof record, time);
}

// Kind 2: the same with the compass: the calibration's level, word and
// offset, the newest raw field, the heading output (heading, accuracy in
// degrees) as the magnetic query, the vision-compass bias.
void ZVKAVRENDMProvider::sendMagneticAttitude(uint32_t i, uint64_t time) {
  auto* f = static_cast<ZVCourseCorrectionFilter*>(clients[i]->filter());
  float heading = 0.0f, accuracy = 0.0f;
  const bool magnetic = f->headingOutput(&heading, &accuracy);
  if (f->initialized) status[i] |= kHasAttitude;
  if (magnetic) status[i] |= kMagneticOk;
  if (f->courseMode) status[i] |= kCourseMode;
  uint8_t record[kMagRecordBytes] = {};
  record[0] = 2;
  record[1] = container_->calibrationLevel;
  std::memcpy(record + 2, &status[i], 2);
  const uint32_t calibrationWord = 0;  // no calibration record in use
  std::memcpy(record + 12, &calibrationWord, 4);
  const ZVVec3& field = *zv_ring_at(&container_->magWindow, container_->magWindow.header.count - 1);
  std::memcpy(record + 16, &field, 12);
  std::memcpy(record + 28, f->state(), 16);
  std::memcpy(record + 44, &time, 8);
  ++sequence[i];
  std::memcpy(record + 52, &sequence[i], 4);
  const ZVVec3 user = f->userAcceleration();
  std::memcpy(record + 56, &user, 12);
  std::memcpy(record + 68, &heading, 4);
  std::memcpy(record + 72, &accuracy, 4);
  std::memcpy(record + 76, &container_->calibrationOffset, 12);
  const float visionBias = 0.0f;
  std::memcpy(record + 88, &visionBias, 4);
  status[i] = static_cast<uint16_t>(status[i] & 0xFF00);
  clients[i]->pushReport(record, sizeof record, time);
}

void ZVKAVRENDMProvider::onCompass(const ZVVec3& field, uint64_t time) {
  if (zv_vec3_max_abs(field) >= kCompassRange) return;
  if (field.x == 0.0f && field.y == 0.0f && field.z == 0.0f) {
    zvl_log(1, ZvlFormat::DmZeroField);
    return;
  }
  zv_dm_container_add_field(container_, field);
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!magnetometerMode(i)) continue;
    auto* f = static_cast<ZVCourseCorrectionFilter*>(clients[i]->filter());
    const bool accepted = f->updateHeading(time);
    const uint16_t bit = clients[i]->visionBiasMode ? kVisionCompassAccepted : kCompassAccepted;
    if (accepted) {
      status[i] |= bit;
    } else {
      status[i] = static_cast<uint16_t>(status[i] & ~bit);
    }
  }
}

// The provider as a motion module -------------------------------------------------------

ZVDMProviderModule::ZVDMProviderModule() : provider(&container_) { zv_dm_container_init(&container_); }

void ZVDMProviderModule::reset() {
  zv_dm_container_init(&container_);
  provider = ZVKAVRENDMProvider(&container_);
  service_ = nullptr;
  loop_ = nullptr;
  accelCursor_ = {};
  gyroCursor_ = {};
  compassCursor_ = {};
  gyroOn_ = 0;
}

bool ZVDMProviderModule::addClient(ZVKAVRENDMService* client) {
  if (!provider.addClient(client)) return false;
  if (loop_ != nullptr) client->providerStarted(this, loop_);
  return true;
}

void ZVDMProviderModule::start(RunLoop* loop, ZVKAVRENService* service) {
  service_ = service;
  loop_ = loop;
  RunLoopEventSource::init(&update_, &onUpdate, this);
  RunLoop::addEventSource(loop, &update_.base);
  RunLoopEventSource::enable(&update_, true);
  zv_subscriber_setup(&accel_, zv_event(ZV_EVENT_ACCELEROMETER));
  zv_event_add_subscriber(&accel_, &onAccelerometer, this);
  RunLoop::addEventSource(loop, &accel_.source.base);
  zv_subscriber_setup(&gyro_, zv_event(ZV_EVENT_GYROSCOPE));
  zv_event_add_subscriber(&gyro_, &onGyroscope, this);
  RunLoop::addEventSource(loop, &gyro_.source.base);
  zv_subscriber_setup(&compass_, zv_event(ZV_EVENT_COMPASS));
  zv_event_add_subscriber(&compass_, &onCompass, this);
  RunLoop::addEventSource(loop, &compass_.source.base);
  for (uint32_t i = 0; i < provider.clientCount; ++i) provider.clients[i]->providerStarted(this, loop);
}

void ZVDMProviderModule::requestUpdate() { RunLoopEventSource::signal(&update_); }

uint32_t ZVDMProviderModule::onUpdate(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  ZVKAVRENDMProvider& p = m->provider;
  bool gyroRequired = false;
  for (uint32_t i = 0; i < p.clientCount; ++i) {
    p.clients[i]->applyPendingActivation();
    gyroRequired = gyroRequired || p.clients[i]->gyroscopeRequired();
  }
  const uint8_t before = p.state, magnetometerBefore = p.magnetometerClient;
  p.updateState(gyroRequired);
  m->followCompass(magnetometerBefore);
  if (before == 0 && p.state != 0) {
    zv_cursor_to_newest(zv_event(ZV_EVENT_ACCELEROMETER), &m->service_->accelRing(), &m->accelCursor_);
    zv_subscriber_activate(&m->accel_);
  } else if (before != 0 && p.state == 0) {
    zv_subscriber_deactivate(&m->accel_);
    m->followGyroscope();
  }
  zvl_log(1, ZvlFormat::DmProviderState, static_cast<int>(before), static_cast<int>(p.state),
          static_cast<int>(p.magnetometerClient));
  return 0;
}

// The compass is read while an active client needs the magnetometer: from
// the newest sample on, with the container's field state cleared.
void ZVDMProviderModule::followCompass(uint8_t before) {
  const uint8_t now = provider.magnetometerClient;
  if (now == before) return;
  if (now) {
    container_.magWindow = {};
    container_.fieldValid = 0;
    zv_cursor_to_newest(zv_event(ZV_EVENT_COMPASS), &zv_compass_ring()->ring(), &compassCursor_);
    zv_subscriber_activate(&compass_);
  } else {
    zv_subscriber_deactivate(&compass_);
  }
}

// The gyroscope's subscription follows the provider's wish.
void ZVDMProviderModule::followGyroscope() {
  const bool wanted = provider.state != 0 && provider.gyroEnabled != 0;
  if (wanted && !gyroOn_) {
    zv_cursor_to_newest(zv_event(ZV_EVENT_GYROSCOPE), &zv_gyro_ring()->ring(), &gyroCursor_);
    zv_subscriber_activate(&gyro_);
    gyroOn_ = 1;
    zvl_log(1, ZvlFormat::DmGyroInterval, 200.0f, 1u, 32u);
    zvl_log(1, ZvlFormat::DmGyroEnabled, 1);
  } else if (!wanted && gyroOn_) {
    zv_subscriber_deactivate(&gyro_);
    gyroOn_ = 0;
    zvl_log(1, ZvlFormat::DmGyroEnabled, 0);
  }
}

uint32_t ZVDMProviderModule::onAccelerometer(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  ZVAccelRecord a;
  while (zv_cursor_read(zv_event(ZV_EVENT_ACCELEROMETER), &m->service_->accelRing(), &m->accelCursor_, &a)) {
    m->provider.onAccelerometer(ZVVec3{a.x, a.y, a.z}, a.timestamp);
    m->followGyroscope();
  }
  return 0;
}

uint32_t ZVDMProviderModule::onGyroscope(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  if (!m->gyroOn_) return 0;
  ZVGyroRecord g;
  while (zv_cursor_read(zv_event(ZV_EVENT_GYROSCOPE), &zv_gyro_ring()->ring(), &m->gyroCursor_, &g))
    m->provider.onGyroscope(ZVVec3{g.x, g.y, g.z}, g.timestamp);
  return 0;
}

uint32_t ZVDMProviderModule::onCompass(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  if (!m->provider.magnetometerClient) return 0;
  ZVCompassRecord c;
  while (zv_cursor_read(zv_event(ZV_EVENT_COMPASS), &zv_compass_ring()->ring(), &m->compassCursor_, &c))
    m->provider.onCompass(ZVVec3{c.x, c.y, c.z}, c.timestamp);
  return 0;
}
