// The stabilisation feed and the motion state machine (motion/zvois.h).
#include "motion/zvois.h"

#include <cmath>
#include <cstring>

#include "Kavren/profile.h"
#include "motion/zvlog.h"

namespace {

constexpr float kDegToRad = 0.017453292f;

void Put(uint8_t* p, const void* v, size_t n) { std::memcpy(p, v, n); }

// The weights need not add up to 1; feedGyroSample uses 1 and k to add a scaled difference.
ZVVec3 Lerp(const ZVVec3& a, float wa, const ZVVec3& b, float wb) {
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb};
}

}  // namespace

// Samples are ignored until this has run. The bias is read from the start of the record, and
// buildPacket later reads other fields from the saved copy, so the record must hold
// kBiasRecordBytes bytes.
void ZVKAVRENSensorFusionOIS::prime(const uint8_t* record) {
  std::memcpy(biasRecord, record, kBiasRecordBytes);
  std::memcpy(&bias, record, sizeof bias);
  primed = 1;
  havePreviousRate = 1;
}

void ZVKAVRENSensorFusionOIS::queueAccelerometer(const ZVAccelSample& s) { zv_ring_push(&accelQueue, s); }

void ZVKAVRENSensorFusionOIS::feedGyroSample(uint64_t receiveTime, uint64_t sampleTime, const ZVVec3& dps) {
  if (!primed) return;
  const ZVVec3 w{dps.x * kDegToRad, dps.y * kDegToRad, dps.z * kDegToRad};
  // Times are in microseconds. A repeated or older time keeps the last dt, which also stops the
  // unsigned difference from wrapping; the first sample uses the 0.001 s set by startStop.
  if (previousSampleTime != 0 && previousSampleTime < sampleTime)
    dt = static_cast<float>(sampleTime - previousSampleTime) * 1e-6f;
  previousSampleTime = sampleTime;
  if (predicting) {
    // previousGyro is still the sample before this one here, and the attitude step below uses it
    // as well. It must therefore be replaced only after both.
    const ZVVec3 blended = Lerp(lastRate, 0.5335f, previousGyro, 0.4665f);
    attitude = zv_compose(zv_quat_from_rotation({previousGyro.x * dt, previousGyro.y * dt, previousGyro.z * dt}),
                          attitude);
    previousGyro = zv_vec3_sub(w, bias);
    ZVVec3 extrapolated = blended;
    if (havePreviousRate && dt > 0.0f) {
      // Half the prediction interval, counted in samples: 0.015 s at a dt of 0.001 s gives 7.5.
      // Adding 7.5 times the last change gives the rate expected in the middle of the interval,
      // which stands for its average.
      const float k = predictInterval / dt / 2.0f;
      extrapolated = Lerp(extrapolated, 1.0f, zv_vec3_sub(blended, lastRate), k);
    }
    havePreviousRate = 1;
    lastRate = blended;
    predicted = zv_compose(zv_quat_from_rotation({extrapolated.x * predictInterval, extrapolated.y * predictInterval,
                                                  extrapolated.z * predictInterval}),
                           attitude);
  }
  // With packetEvery 4, three samples return here and the fourth builds a packet.
  if (--countdown > 0) return;
  countdown = packetEvery;
  buildPacket(receiveTime, sampleTime);
}

void ZVKAVRENSensorFusionOIS::buildPacket(uint64_t receiveTime, uint64_t sampleTime) {
  static_assert(sizeof packet == kPacketBytes, "the camera's motion packet is 94 bytes");
  std::memset(packet, 0, sizeof packet);
  float level;
  std::memcpy(&level, biasRecord + 24, 4);
  level += levelOffset;
  // The floor also turns a NaN into 0, since the comparison is then false.
  level = level > 0.0f ? level : 0.0f;
  // The first match decides: a level of 0.5 with byte 36 clear and byte 32 set gives 2. The
  // override below replaces any of these.
  uint8_t mode = level > 0.6f ? 4 : (biasRecord[36] ? 64 : (biasRecord[32] ? 2 : 1));
  if (overrideMode == 2) mode = 2;
  packet[0] = mode;
  packet[1] = kPacketBytes;
  Put(packet + 2, &sampleTime, 8);
  Put(packet + 10, &attitude, 16);
  const uint64_t sendTime = sink_->now();
  // In override mode 2 the two times take the place of the predicted attitude at bytes 26 to 41,
  // so a reader must check the mode before using them. Bytes 50 to 53 come from record bytes 48 to
  // 51 in both branches.
  if (overrideMode == 2) {
    Put(packet + 26, &receiveTime, 8);
    Put(packet + 34, &sendTime, 8);
    std::memset(packet + 42, 0x5A, 8);
    std::memcpy(packet + 50, biasRecord + 48, 4);
  } else {
    Put(packet + 26, &predicted, 16);
    std::memcpy(packet + 42, biasRecord + 40, 12);
  }
  uint8_t flags = packetEvery == 1 ? 2 : 0;
  if (accelQueue.header.count != 0) {
    // Takes the oldest queued sample and removes it, one per packet, so a backlog drains only as
    // packets are built.
    const ZVAccelSample s = *zv_ring_at(&accelQueue, 0);
    accelQueue.header.head = static_cast<uint16_t>((accelQueue.header.head + 1) % accelQueue.header.capacity);
    --accelQueue.header.count;
    flags |= 1;
    Put(packet + 58, &s.time, 8);
    Put(packet + 66, &s.a, 12);
  } else {
    // With no sample the time is all ones and the acceleration stays zero; flag bit 1 is clear as
    // well.
    std::memset(packet + 58, 0xFF, 8);
  }
  packet[57] = flags;
  Put(packet + 78, &level, 4);
  Put(packet + 82, &previousGyro, 12);
  ++packets;
  sink_->writeCameraPacket(packet, kPacketBytes);
  if (overrideMode != 0) {
    uint8_t copy[kHostCopyBytes];
    copy[0] = 22;
    std::memcpy(copy + 1, packet, kPacketBytes);
    // Only the host copy gets the send time at packet offset 42. The extra 1 skips the leading
    // byte, and the camera's packet keeps its 0x5A fill.
    if (overrideMode == 2) Put(copy + 1 + 42, &sendTime, 8);
    sink_->sendHostCopy(copy, sizeof copy);
  }
}

void ZVKAVRENSensorFusionOIS::recomputeRate(uint32_t gyroInterval, uint32_t overrideInterval, float prediction) {
  const uint32_t base = overrideInterval != 0 ? overrideInterval : dorvaneInterval;
  int32_t every = 1;
  // The count is rounded and at least 1: 4000 over 1000 gives 4, and 400 over 1000 gives 1. A
  // gyroInterval of 0 skips the division and sends at each sample.
  if (gyroInterval != 0) {
    const int32_t n = static_cast<int32_t>(std::lround(static_cast<double>(base) / gyroInterval));
    every = n > 1 ? n : 1;
  }
  packetEvery = countdown = every;
  // A zero, tiny, negative or NaN prediction falls back to 15 ms.
  predictInterval = prediction > 1.1920929e-7f ? prediction : 0.015f;
  zvl_log(1, ZvlFormat::OisRate, static_cast<unsigned>(packetEvery), static_cast<unsigned>(packetEvery), gyroInterval,
          dorvaneInterval, overrideInterval, static_cast<unsigned>(std::lround(predictInterval * 1e6f)));
}

void ZVKAVRENSensorFusionOIS::configure(bool overrideEnable, uint8_t mode, float offset) {
  overrideActive = overrideEnable ? 1 : 0;
  // While the override is enabled, the mode can only rise: asking for 1 when 2 is set keeps 2. A
  // call with the override off can lower it.
  if (overrideEnable && mode < overrideMode) {
    zvl_log(1, ZvlFormat::OisOverrideMode, static_cast<unsigned>(mode), static_cast<unsigned>(mode));
    mode = overrideMode;
  }
  levelOffset = offset;
  overrideMode = mode;
}

void ZVKAVRENSensorFusionOIS::startStop(bool on) {
  zvl_log(1, ZvlFormat::OisStartStop, on ? 1 : 0);
  sink_->startSensors(on);
  // Stopping leaves the state as it was. Starting clears it, including primed, so prime() must be
  // called again before samples count.
  if (!on) return;
  primed = 0;
  accelQueue.header = {0, 0, 4};
  previousSampleTime = 0;
  havePreviousRate = 0;
  lastRate = previousGyro = {0, 0, 0};
  attitude = predicted = {0, 0, 0, 1};
  dt = 0.001f;  // the gyroscope's 1000-us interval
}

void ZVKAVRENSensorFusionOIS::updateClients(bool ap, bool dorvane) {
  zvl_log(1, ZvlFormat::OisClients, static_cast<int>(apClient), ap ? 1 : 0, static_cast<int>(dorvaneClient),
          dorvane ? 1 : 0);
  apClient = ap ? 1 : 0;
  dorvaneClient = dorvane ? 1 : 0;
  const uint8_t wanted = (ap || dorvane) ? 1 : 0;
  if (wanted == ispEnable) return;
  // The override keeps a running feed on, yet the client flags above are already stored. A later
  // call with the override off applies the stop.
  if (overrideActive && ispEnable) {
    zvl_log(1, ZvlFormat::OisOverridingEnable, static_cast<unsigned>(wanted), static_cast<unsigned>(ispEnable));
    return;
  }
  startStop(wanted != 0);
  ispEnable = wanted;
}

void ZVRotationTracker::init(int32_t period, uint32_t every) {
  samplePeriod = period > 0 ? period : 1;
  statisticsEvery = every > 0 ? every : 1;
  reset();
}

void ZVRotationTracker::reset() {
  bias = lastRate = {0, 0, 0};
  statistics = {};
  attitude = {0, 0, 0, 1};
  previousTime = 0;
  counter = 0;
  historyCount = historyNext = 0;
  fresh_ = 1;
  sinceStatistics_ = 0;
}

void ZVRotationTracker::feed(uint64_t time, const ZVVec3& rate) {
  if (!enabled) return;
  // The first rate after a reset becomes the bias, so lastRate starts at zero and later rates are
  // relative to it.
  if (fresh_) {
    bias = rate;
    statistics = {};
    fresh_ = 0;
  }
  lastRate = zv_vec3_sub(rate, bias);
  if (++sinceStatistics_ >= statisticsEvery) {
    sinceStatistics_ = 0;
    ZVRateStatistics& s = statistics;
    ++s.count;
    const float inverse = 1.0f / static_cast<float>(s.count);
    const float r[3] = {lastRate.x, lastRate.y, lastRate.z};
    float* mean[3] = {&s.mean.x, &s.mean.y, &s.mean.z};
    float* m2[3] = {&s.m2.x, &s.m2.y, &s.m2.z};
    for (int i = 0; i < 3; ++i) {
      // Running mean and sum of squares without stored samples: d uses the old mean, the m2 step
      // the new one. For values 2 and 4 the mean goes from 2 to 3 and m2 from 0 to 2 * 1 = 2.
      const float d = r[i] - *mean[i];
      *mean[i] += d * inverse;
      *m2[i] += d * (r[i] - *mean[i]);
    }
  }
  // A previousTime of 0 means that there is no earlier sample. Without an advance in time the
  // attitude stays, though the history step below still runs.
  if (previousTime != 0 && time > previousTime) {
    const float dt = static_cast<float>(time - previousTime) * 1e-6f;
    attitude = zv_compose(zv_quat_from_rotation({lastRate.x * dt, lastRate.y * dt, lastRate.z * dt}), attitude);
  }
  previousTime = time;
  if (static_cast<uint64_t>(++counter) * static_cast<uint64_t>(samplePeriod) >= kHistorySpacingUs) {
    counter = 0;
    history[historyNext] = attitude;
    // A circular store: once it is full, the newest attitude replaces the oldest.
    historyNext = (historyNext + 1) % kHistory;
    if (historyCount < kHistory) ++historyCount;
  }
}

float ZVRotationTracker::rotation() const {
  // Until the history is full the answer is 1, the value for no rotation.
  if (historyCount < kHistory) return 1.0f;
  float smallest = 1.0f;
  for (const ZVQuat& h : history) {
    // For unit quaternions this is the cosine of half the angle between the attitudes, so a 90
    // degree turn gives about 0.707 and the smallest value marks the largest turn. fabs is needed
    // because q and -q are the same attitude.
    const float d = std::fabs(h.x * attitude.x + h.y * attitude.y + h.z * attitude.z + h.w * attitude.w);
    if (d < smallest) smallest = d;
  }
  return smallest;
}

int zv_state_machine_handle(ZVMotionStateMachine* m, uint8_t event, const void* argument) {
  for (uint64_t i = 0; i < m->rows; ++i) {
    const ZVStateRow& row = m->table[i];
    if (row.state != m->current || row.event != event) continue;
    // A refused guard passes the event on to later rows, and it still sees the old state.
    if (row.guard != nullptr && !row.guard(m, argument)) continue;
    if (m->id < 8 && row.next != m->current) {
      zvl_log(1, ZvlFormat::FsmTransition, static_cast<unsigned>(m->id), static_cast<unsigned>(event),
              static_cast<unsigned>(m->current), static_cast<unsigned>(row.next));
      // The hub profiler's class 7, the machine's id as its bit.
      KAVREN_profile_event6(KAVREN_profiler_for_index(0), 7, m->id, event, m->current, row.next, 0, 0);
    }
    // The state changes before the action runs, so an action reads the new one. The result is the
    // action's, and 0 can also mean that no row matched.
    m->current = row.next;
    return row.action != nullptr ? row.action(m, argument) : 0;
  }
  return 0;
}

// Has the same effect as a null guard in a row.
bool zv_state_guard_always(ZVMotionStateMachine*, const void*) { return true; }
