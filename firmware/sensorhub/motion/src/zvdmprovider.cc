// The device-motion provider (motion/zvdmprovider.h).
#include "motion/zvdmprovider.h"

#include <cstring>

namespace {

constexpr float kDegToRad = 0.017453292f;

}  // namespace

bool ZVKAVRENDMProvider::addClient(ZVKAVRENDMService* client) {
  if (clientCount == kClients) return false;
  clients[clientCount++] = client;
  return true;
}

void ZVKAVRENDMProvider::updateState(bool gyroRequired) {
  bool any = false;
  for (uint32_t i = 0; i < clientCount; ++i) any = any || active(i);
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
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!active(i)) continue;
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
}
