// The elevation module (motion/zvelevationmodule.h).
#include "motion/zvelevationmodule.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "motion/zvclassify.h"
#include "motion/zvlog.h"
#include "motion/zvsamples.h"
#include "target/arith.h"

namespace {

constexpr float kFloor = 3.4f;
constexpr uint64_t kStaticUs = 60000000;
constexpr uint64_t kWakeSpacingUs = 179999999;

ZVElevationModule g_elevation;

ZVElevationModule* Self(void* p) { return static_cast<ZVElevationModule*>(p); }

}  // namespace

ZVElevationModule* zv_elevation_module() { return &g_elevation; }

void ZVElevationModule::start(RunLoop* loop, ZVKAVRENService* service) {
  service_ = service;
  processing = 0;
  // Without a barometer the module stays inactive: asked for its output it
  // would otherwise run the classification (and the accelerometer) for
  // pressure that never comes. The pressure feed logs the missing service.
  kavren_service_entry* barometer = nullptr;
  haveBarometer = KAVREN_service_find(ZV_PRESSURE_TYPE, ZV_PRESSURE_UNIT, &barometer) != 0 ? 1 : 0;
  zv_subscribe(&pressure_, ZV_EVENT_PRESSURE_SAMPLES, &onPressureReady, this, loop);
  zv_subscribe(&pedestrian_, ZV_EVENT_CLASSIFICATION_TIME, &onStepsReady, this, loop);
  zv_subscribe(&activity_, ZV_EVENT_CLASSIFIER_RECORD, &onActivityReady, this, loop);
  zv_subscriber_listen_only(&activity_);
  zv_event_add_observer(&demand_, zv_event(ZV_EVENT_ELEVATION), &onDemand, this);
  RunLoop::addEventSource(loop, &demand_.source.base);
  follow();
}

void ZVElevationModule::command(const uint8_t* b) {
  switch (b[0]) {
    case 30:
      for (int i = 0; i < 3; ++i) {
        const float v = zv_field<float>(b, 1 + 4 * i);
        // A coefficient that is not a finite number corrects nothing.
        k[i] = std::isfinite(v) ? v : 0.0f;
      }
      break;
    case 15:
      floorRate = zv_field<uint32_t>(b, 1);
      break;
    case 6:
      gainEvents = b[26] != 0 ? 1 : 0;
      break;
    default:
      break;
  }
}

uint32_t ZVElevationModule::onDemand(void* self) {
  Self(self)->follow();
  return 0;
}

// The barometer is read while the elevation has requesters and the device
// is not found static; each change restarts the smoothing.
void ZVElevationModule::follow() {
  if (service_ == nullptr) return;
  const bool wanted = zv_event_count_requesters(zv_event(ZV_EVENT_ELEVATION)) > 0;
  const uint8_t on = haveBarometer && wanted && !isStatic ? 1 : 0;
  if (on == processing) return;
  processing = on;
  smoother.restart();
  recordFlags |= wanted ? 0x4 : 0x8;
  if (on) {
    zv_cursor_to_newest(zv_event(ZV_EVENT_PRESSURE_SAMPLES), &zv_pressure_ring()->ring(), &cursor_);
    zv_subscriber_activate(&pressure_);
    zv_subscriber_activate(&pedestrian_);
  } else {
    zv_subscriber_deactivate(&pressure_);
    zv_subscriber_listen_only(&pedestrian_);
  }
}

// A sample whose 50-Hz accelerometer sample has not come yet waits in the
// ring (while the compensation is on) until the accelerometer catches up,
// or until the barometer has a sample two 16-sample batches of the
// accelerometer later than it: then the accelerometer has stopped, nothing
// would end the wait, and the sample goes on uncorrected.
uint32_t ZVElevationModule::onPressureReady(void* self) {
  ZVElevationModule* m = Self(self);
  ZVMotionEvent* event = zv_event(ZV_EVENT_PRESSURE_SAMPLES);
  const ZVSharedRing<ZVPressureRecord, 64>& ring = zv_pressure_ring()->ring();
  ZVPressureRecord r{};
  while (m->processing && zv_cursor_read(event, &ring, &m->cursor_, &r, false)) {
    ZVVec3 a{};
    if ((m->k[0] != 0.0f || m->k[1] != 0.0f || m->k[2] != 0.0f) && m->accelerationAt(r.timestamp, &a) == kWait) {
      uint64_t newest = 0;
      {
        ZVLocked held(&event->lock);
        if (ring.ring.header.count != 0) newest = zv_ring_at(&ring.ring, ring.ring.header.count - 1u)->timestamp;
      }
      const uint64_t batches = 32ull * zv_classification()->session.counter.sampleInterval;
      if (newest < r.timestamp + batches) break;
    }
    zv_cursor_read(event, &ring, &m->cursor_, &r);
    m->onPressure(r.pressure, r.temperature, r.timestamp);
  }
  return 0;
}

// The 50-Hz sample at t: index (t + v (n - 1) - newest) / v of the n held,
// v the classification's 50-Hz interval; none before the oldest (or with v
// or t 0), a wait with none held yet or t past the newest.
ZVElevationModule::Lookup ZVElevationModule::accelerationAt(uint64_t t, ZVVec3* a) const {
  const ZVMotionClassification* c = zv_classification();
  const uint64_t v = c->session.counter.sampleInterval;
  if (v == 0 || t == 0) return kNoCorrection;
  const ZVWindowGroup& g = c->source.output;
  const uint32_t n = g.held();
  if (n == 0) return kWait;
  const int64_t offset = static_cast<int64_t>(t) + static_cast<int64_t>(v * (n - 1u)) - static_cast<int64_t>(g.time);
  if (offset < 0) return kNoCorrection;
  const uint64_t index = static_cast<uint64_t>(offset) / v;
  if (index >= n) return kWait;
  const uint32_t i = static_cast<uint32_t>(index);
  *a = {*zv_ring_at(&g.x.ring, i), *zv_ring_at(&g.y.ring, i), *zv_ring_at(&g.z.ring, i)};
  return kSample;
}

uint32_t ZVElevationModule::onStepsReady(void* self) {
  ZVElevationModule* m = Self(self);
  uint8_t p[72];
  m->pedestrian_.snapshot(p);
  // The classification's pedestrian record: its steps at 0, the time of
  // the last step increase at 32 (the batch's time when none).
  const uint64_t t = zv_field<uint64_t>(p, 32);
  m->pedestrianCode = zv_field<uint16_t>(p, 4);
  m->onSteps(static_cast<int32_t>(zv_field<uint32_t>(p, 0)), t != 0 ? t : KAVREN_get_current_timestamp());
  return 0;
}

uint32_t ZVElevationModule::onActivityReady(void* self) {
  ZVElevationModule* m = Self(self);
  uint8_t a[152];
  m->activity_.snapshot(a);
  m->onActivity(zv_field<uint32_t>(a, 8), zv_field<uint64_t>(a, 0));
  return 0;
}

void ZVElevationModule::onActivity(uint32_t type, uint64_t time) {
  roundsWithoutActivity = 0;
  vehicleHold = (type & 0x7300) != 0 ? 1 : 0;
  if ((type & 0x1) != 0 && !vehicleHold) {
    if (staticSince == 0) staticSince = time != 0 ? time : 1;
    if (!isStatic && time >= staticSince + kStaticUs) {
      isStatic = 1;
      temperature10 = 0x7FFF;
      follow();
    }
  } else {
    staticSince = 0;
    if (isStatic) {
      isStatic = 0;
      follow();
    }
  }
}

void ZVElevationModule::onSteps(int32_t steps, uint64_t time) {
  const uint32_t n = steps_.header.count;
  if (n != 0) {
    const StepRecord& newest = *zv_ring_at(&steps_, n - 1);
    if (newest.count == steps) return;
    if (newest.time >= time) {
      zvl_log(1, ZvlFormat::StepHistoryBackwards, static_cast<unsigned long long>(time));
      steps_.header = {0, 0, kSteps};
      buffer.records.header = {0, 0, ZVElevationBuffer::kRecords};
    }
  }
  zv_ring_push(&steps_, StepRecord{steps, time});
}

// The count of the newest step record at or before t (the oldest's before
// its time; 0 before any). Records come only when the count changes, so
// the newest holds however old it is.
bool ZVElevationModule::stepsAt(uint64_t t, int32_t* out, uint64_t* from) const {
  const uint32_t n = steps_.header.count;
  if (from != nullptr) *from = t;
  if (n == 0) {
    *out = 0;
    return true;
  }
  int32_t c = zv_ring_at(&steps_, 0)->count;
  for (uint32_t i = 0; i < n; ++i) {
    const StepRecord& r = *zv_ring_at(&steps_, i);
    if (r.time > t) break;
    c = r.count;
    if (from != nullptr) *from = r.time;
  }
  *out = c;
  return true;
}

void ZVElevationModule::onPressure(float p, float celsius, uint64_t time) {
  // The acceleration compensation: the host's coefficients on the 50-Hz
  // accelerometer sample at the sample's time (all 0 at start: no
  // correction; a sample released from its wait goes uncorrected).
  if (k[0] != 0.0f || k[1] != 0.0f || k[2] != 0.0f) {
    ZVVec3 a{};
    if (accelerationAt(time, &a) == kSample) p -= k[0] * a.x + k[1] * a.y + k[2] * a.z;
  }
  // A pressure that is not a positive number, as read or as corrected,
  // has no altitude: it would hold the smoothing at NaN.
  if (!std::isfinite(p) || p <= 0.0f) return;
  if (!isStatic) temperature10 = target::SatCast<int16_t>(celsius * 10.0f);
  ZVPressureOutput out{};
  if (!smoother.add(p, time, &out)) return;
  verticalSpeed(out);
  if (out.noise > largestNoise) largestNoise = out.noise;
  smoothedSum += out.pressure;
  ++smoothedCount;
  const float altitude = zv_pressure_altitude(out.pressure);
  if (haveAltitude) {
    const float d = altitude - lastAltitude;
    if (d > 0.0f) ascent += d;
    if (d < 0.0f) descent -= d;
  }
  haveAltitude = 1;
  lastAltitude = altitude;
  if (!buffer.push(altitude, out.time)) {
    steps_.header = {0, 0, kSteps};
    gainTimes_.header = {0, 0, 5};
    return;
  }
  zv_ring_push(&gainTimes_, out.time);
  // A floor round, the gain and the record every 2.56 s of outputs (the
  // climbs' speed counts rounds of that length).
  if (lastRound != 0 && out.time < lastRound + kRoundUs) return;
  lastRound = out.time;
  floorRound(out.time);
  gainRound();
  publish(out.time);
}

// Each output's vertical speed: after more than 0.5 s without an output
// both windows empty; else the altitude enters the 6-entry window (filled
// with it when empty, the speeds then zeroed) and 3 x |median| of its 15
// pairwise slopes enters the speed window. Then the rate of pressure
// change, and the output to event 22.
void ZVElevationModule::verticalSpeed(const ZVPressureOutput& out) {
  const uint32_t held = outputs.header.count;
  const ZVSmoothedPressure* previous = held != 0 ? zv_ring_at(&outputs, held - 1u) : nullptr;
  if (previous != nullptr && out.time - previous->time > 499999) {
    verticalAltitudes.header = {0, 0, 6};
    verticalSpeeds.header = {0, 0, 15};
  } else {
    const float altitude = zv_pressure_altitude(out.pressure);
    if (verticalAltitudes.header.count == 0) {
      for (uint32_t i = 0; i < 6; ++i) zv_ring_push(&verticalAltitudes, altitude);
      verticalSpeeds.header = {0, 0, 15};
      for (uint32_t i = 0; i < 15; ++i) zv_ring_push(&verticalSpeeds, 0.0f);
    } else {
      zv_ring_push(&verticalAltitudes, altitude);
    }
    float slopes[15] = {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < 6; ++i)
      for (uint32_t j = i + 1; j < 6; ++j)
        slopes[n++] = (*zv_ring_at(&verticalAltitudes, j) - *zv_ring_at(&verticalAltitudes, i)) / static_cast<float>(j - i);
    std::sort(slopes, slopes + 15);
    zv_ring_push(&verticalSpeeds, std::fabs(slopes[7]) * 3.0f);
  }
  if (previous != nullptr && out.time > previous->time)
    pressureRate = std::fabs(out.pressure - previous->pressure) / (static_cast<float>(out.time - previous->time) * 1e-6f);
  const ZVSmoothedPressure record{out.time, out.pressure};
  zv_ring_push(&outputs, record);
  zv_event_publish(zv_event(ZV_EVENT_SMOOTHED_PRESSURE), &record);
}

// The gain counter follows every elevation record since the previous
// round (the newest five), stopping at one whose elevation or step count
// is not known.
void ZVElevationModule::gainRound() {
  for (uint32_t i = 0; i < gainTimes_.header.count; ++i) {
    const uint64_t t = *zv_ring_at(&gainTimes_, i);
    float a = 0.0f;
    int32_t c = 0;
    uint64_t from = t;
    if (!buffer.at(t, &a) || !stepsAt(t, &c, &from)) break;
    // A walk starts at its step record's time (the record's own elevation
    // when the buffer does not reach back to it).
    float walked = a;
    if (!buffer.at(from, &walked)) walked = a;
    gain.update(t, a, c, walked);
  }
  gainTimes_.header = {0, 0, 5};
}

float ZVElevationModule::validate(float e, int32_t steps) {
  ZVFloorCounter& f = floors;
  const float h = e - f.startElevation;
  const int32_t n = f.records;
  if (n <= 4 && f.startFlag) f.flags |= 0x100;
  if (std::fabs(h) < 2.0f) f.flags |= 0x200;
  if ((f.flags & (0x100 | 0x200 | 0x1000)) != 0) return 0.0f;
  const float s = std::fabs(static_cast<float>(steps - f.startSteps) / h);
  // A climb of no counted rounds rose in no time: no speed is too low.
  const float v = n != 0 ? std::fabs(h / (static_cast<float>(n) * 2.56f)) : INFINITY;
  const float limit = h >= 0.0f ? 2.73f : 3.3f;
  if (s < limit) f.flags |= 0x400;
  if (v < 0.12f) f.flags |= 0x800;
  float valid = s > limit && v > 0.12f && (f.flags & 0x4000) == 0 ? std::fabs(h) : 0.0f;
  if ((f.flags & 0x2000) != 0) valid = 0.0f;
  if (valid > kFloor) {
    float& largest = h >= 0.0f ? f.largestUp : f.largestDown;
    if (valid > largest) largest = valid;
  }
  return valid;
}

void ZVElevationModule::countFloors(int32_t direction, float h, bool ended) {
  ZVFloorCounter& f = floors;
  float& largest = direction > 0 ? f.largestUp : f.largestDown;
  if (!(h > largest)) {
    if (largest > 0.0f) {
      h = largest;
    } else {
      h = 0.0f;
    }
  }
  if (h > 0.0f) {
    if (direction > 0)
      zv_floors_from_height(h, &f.floorsUp, &f.partialUp);
    else
      zv_floors_from_height(h, &f.floorsDown, &f.partialDown);
  }
  if (ended && h > 2.0f && floorRate != 0) notify(21);
  largest = 0.0f;
  f.records = 0;
}

void ZVElevationModule::notify(uint32_t code) {
  if (service_ == nullptr) return;
  uint8_t n[16] = {5, static_cast<uint8_t>(service_->isStreaming() ? 1 : 0)};
  zv_set_field<uint32_t>(n, 4, code);
  service_->sendData(n, sizeof n, 1, KAVREN_get_current_timestamp());
  ++notifications;
}

void ZVElevationModule::floorRound(uint64_t now) {
  ZVFloorCounter& f = floors;
  if (++roundsWithoutActivity > 123) vehicleHold = 0;
  if (vehicleHold)
    f.flags |= 0x2000;
  else
    f.flags &= static_cast<uint16_t>(~0x2000u);
  // Not walking, climbing stairs or unknown: the climb is not validated.
  const uint16_t code = pedestrianCode;
  if (code > 24 || (code != 0 && code != 15 && code != 17 && code != 24))
    f.flags |= 0x4000;
  else
    f.flags &= static_cast<uint16_t>(~0x4000u);
  float e, back;
  if (now < 2 * kBack || !buffer.at(now, &e) || !buffer.at(now - kBack, &back)) return;
  const float delta = e - back;
  int32_t stepsBack = 0;
  if (!stepsAt(now - kBack, &stepsBack)) return;
  auto startClimb = [&](int32_t direction, float elevation, int32_t steps) {
    f.direction = direction;
    f.startElevation = elevation;
    f.startSteps = steps;
    f.records = 0;
    f.quiet = 0;
    f.flags &= static_cast<uint16_t>(0x2000 | 0x4000);
    f.startFlag = 0;
    if (floorRate != 0) notify(20);
  };
  if ((f.direction == 1 && delta > 0.5f) || (f.direction == -1 && delta < -0.5f)) {
    ++f.records;
    f.quiet = 0;
    validate(back, stepsBack);
  } else if ((f.direction == 1 && delta < -0.75f) || (f.direction == -1 && delta > 0.75f)) {
    // The climb ends at its extreme in the buffer.
    float extreme = e;
    for (uint32_t i = 0; i < buffer.records.header.count; ++i) {
      const float v = zv_ring_at(&buffer.records, i)->elevation;
      if (f.direction == 1 ? v > extreme : v < extreme) extreme = v;
    }
    const int32_t direction = f.direction;
    countFloors(direction, validate(extreme, stepsBack), true);
    f.partialUp = f.partialDown = 0.0f;
    startClimb(-direction, extreme, stepsBack);
  } else if (f.direction != 0) {
    if (++f.quiet == 3) {
      f.records -= 2;
      int32_t stepsLater = 0;
      if (!stepsAt(now - kBack - kBack / 2, &stepsLater)) stepsLater = stepsBack;
      countFloors(f.direction, validate(back, stepsLater), true);
      f.direction = 0;
      f.quiet = 0;
      f.idle = 0;
    }
  } else {
    if (++f.idle >= 23) f.partialUp = f.partialDown = 0.0f;
    float start;
    if ((delta > 0.75f || delta < -0.75f) && buffer.at(now - 2 * kBack, &start)) {
      startClimb(delta > 0.0f ? 1 : -1, start, stepsBack);
      f.idle = 0;
    }
  }
}

void ZVElevationModule::publish(uint64_t now) {
  ZVFloorCounter& f = floors;
  std::memset(record, 0, sizeof record);
  // Saturated at the fields' bounds (the altitude follows whatever the
  // barometer reads).
  const auto floorsOf = [](int32_t counted, float largest) {
    return target::SatCast<uint32_t>(static_cast<double>(counted) + target::SatCast<uint32_t>(largest / kFloor));
  };
  zv_set_field<uint32_t>(record, 0, floorsOf(f.floorsUp, f.largestUp));
  zv_set_field<uint32_t>(record, 4, floorsOf(f.floorsDown, f.largestDown));
  zv_set_field<uint32_t>(record, 8, target::SatCast<uint32_t>(ascent * 100.0f));
  zv_set_field<uint32_t>(record, 12, target::SatCast<uint32_t>(descent * 100.0f));
  zv_set_field<float>(record, 16, largestNoise);
  record[20] = static_cast<uint8_t>(static_cast<int8_t>(f.direction));
  zv_set_field<uint16_t>(record, 22, static_cast<uint16_t>(recordFlags | f.flags));
  zv_set_field<int16_t>(record, 24, temperature10);
  zv_set_field<float>(record, 28, smoothedCount != 0 ? smoothedSum / static_cast<float>(smoothedCount) : 0.0f);
  zv_event_publish(zv_event(ZV_EVENT_ELEVATION), record);
  // The flags are the record's: cleared after it, the hold-offs kept.
  recordFlags = 0;
  floors.flags &= static_cast<uint16_t>(0x2000 | 0x4000);
  largestNoise = -1.0f;
  smoothedSum = 0.0f;
  smoothedCount = 0;
  // The host's elevation event, while Configure asks for it.
  if (service_ == nullptr || !gainEvents) return;
  const uint64_t t = KAVREN_get_current_timestamp();
  if (gain.counter != reportedGain) {
    reportedGain = gain.counter;
    uint8_t event[kZvElevationEventBytes];
    zv_elevation_event(event, t, gain.counter);
    service_->sendData(event, sizeof event, 1, t);
    wakePending = service_->isStreaming() ? 0 : 1;
  }
  if (wakePending && (lastWake == 0 || t > lastWake + kWakeSpacingUs)) {
    service_->wakeAP(6);
    lastWake = t;
    wakePending = 0;
  }
  (void)now;
}
