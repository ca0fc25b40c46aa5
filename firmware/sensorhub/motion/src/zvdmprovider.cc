// The device-motion provider (motion/zvdmprovider.h).
#include "motion/zvdmprovider.h"

#include <cmath>
#include <cstring>

#include "motion/zvlog.h"
#include "motion/zvmodules.h"

namespace {

// Turns accelerometer, gyroscope and compass samples into attitude records for the active clients.
// ZVDMProviderModule holds the subscriptions and ring cursors: drainSamples merges the
// accelerometer and gyroscope rings by time and hands the samples to ZVKAVRENDMProvider, which
// fills the shared container, drives the clients' filters and, on gyroscope samples, pushes the
// records. Accelerometer samples decide whether the gyroscope runs. Compass, calibration, course,
// activity and bias events change the container, the filters or the status words that later
// records carry. Clients ask for a change through requestUpdate, and onUpdate applies it on the
// run loop before it switches the sensors.
constexpr float kDegToRad = 0.017453292f;

ZVDMProviderModule g_provider;

}  // namespace

ZVDMProviderModule* zv_dm_provider() { return &g_provider; }

bool ZVKAVRENDMProvider::addClient(ZVKAVRENDMService* client) {
  if (clientCount == kClients) return false;
  clients[clientCount++] = client;
  return true;
}

// State is 0 with no active client, 1 with an active one that can do without the gyroscope, 2 when
// the gyroscope is required. Outside state 0 gyroEnabled is left as it was, because the next
// accelerometer sample decides it.
void ZVKAVRENDMProvider::updateState(bool gyroRequired) {
  bool any = false, magnetometer = false;
  for (uint32_t i = 0; i < clientCount; ++i) {
    any = any || active(i);
    magnetometer = magnetometer || (magnetometerMode(i) && clients[i]->gyroscopeRequired());
  }
  magnetometerClient = magnetometer ? 1 : 0;
  const uint8_t next = gyroRequired && any ? 2 : (any ? 1 : 0);
  // Must come before state is overwritten: the tracker restarts on leaving state 0, not on a
  // change between 1 and 2.
  if (state == 0 && next != 0) rotationTracker.reset();
  if (next == 0) {
    gyroEnabled = 0;
    motionCounter = 0;
  }
  state = next;
}

// The container takes the sample first, since updateAccelerometer gets no argument and the window
// read below must already hold it. The result, gyroEnabled, is acted on by followGyroscope right
// after this call.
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
    // The two newest samples are summed against the two before them; half of that is the
    // difference of the pair averages. With x going 0, 0, 0.02, 0.02, m.x is 0.04 and its half
    // 0.02 passes the 0.01 limit, so the counter is set to 100.
    const ZVVec3 m{a0.x + a1.x - a2.x - a3.x, a0.y + a1.y - a2.y - a3.y, a0.z + a1.z - a2.z - a3.z};
    if (zv_vec3_max_abs(m) * 0.5f >= 0.01f) {
      motionCounter = 100;
    } else if (motionCounter > 0) {
      // The first quiet sample after motion leaves 99, the hundredth leaves 0 and so turns the
      // gyroscope off.
      --motionCounter;
    }
  }
  gyroEnabled = (state == 2 || motionCounter != 0) ? 1 : 0;
}

void ZVKAVRENDMProvider::onGyroscope(const ZVVec3& dps, uint64_t time) {
  const ZVVec3 w{dps.x * kDegToRad, dps.y * kDegToRad, dps.z * kDegToRad};
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!active(i)) continue;
    // The limit is in radians per second: 1600 degrees per second on one axis becomes 27.925 and
    // sets the flag, 1599 becomes 27.908 and does not.
    if (zv_vec3_max_abs(w) > 27.92f) status[i] |= kGyroSaturated;
    clients[i]->filter()->propagate(w, time);
  }
  zv_dm_container_add_gyro(container_, w, time);
  rotationTracker.feed(time, w);
  // Records on the 5-ms grid: every sample at 200 Hz, every n-th of a
  // faster gyroscope (the filters still take every sample).
  const uint64_t dt = recordStarted_ && time > previousGyroTime_ ? time - previousGyroTime_ : 0;
  previousGyroTime_ = time;
  // Half a sample interval is added so that the sample nearest the period is taken. At 800 Hz dt
  // is 1250 us: 3750 us after a record the sum is 4375 and the sample is passed over, at 5000 us
  // it is 5625 and a record goes out. Without the half, a 200 Hz sample coming after 4980 us would
  // be skipped and the next record would be about 10 ms from the last.
  if (recordStarted_ && time - lastRecordTime_ + dt / 2 < kRecordPeriod) return;
  recordStarted_ = 1;
  lastRecordTime_ = time;
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!active(i)) continue;
    // sendMagneticAttitude reads the newest field without a check, so an empty window has to go
    // the plain way: after followCompass clears the window, a client gets kind 3 until a field
    // arrives.
    if (magnetometerMode(i) && container_->magWindow.header.count != 0) {
      sendMagneticAttitude(i, time);
    } else {
      sendAttitude(i, time);
    }
  }
}

// The status word's state bits say how the filter stands at this record:
// set while it holds, cleared once it no longer does (a client that left
// course mode or lost its attitude must not go on reporting it).
void ZVKAVRENDMProvider::followBits(uint32_t i, uint16_t bits, bool on) {
  status[i] = static_cast<uint16_t>(on ? status[i] | bits : status[i] & ~bits);
}

// Kind 3: the attitude, its time and sequence word, the user acceleration.
void ZVKAVRENDMProvider::sendAttitude(uint32_t i, uint64_t time) {
  ZVAttitudeFilter* f = clients[i]->filter();
  followBits(i, kHasAttitude | kQueryOk, f->initialized);
  uint8_t record[kRecordBytes] = {};
  record[0] = 3;
  std::memcpy(record + 1, &status[i], 2);
  std::memcpy(record + 12, f->state(), 16);
  std::memcpy(record + 28, &time, 8);
  // The count is per client and shared by both record kinds, so a switch between them leaves no
  // break in it.
  ++sequence[i];
  std::memcpy(record + 36, &sequence[i], 4);
  const ZVVec3 user = f->userAcceleration();
  std::memcpy(record + 40, &user, 12);
  // Only the high byte survives: 0x0103 becomes 0x0100. A bit that must outlast one record has to
  // lie there or be set again by followBits. The record already holds its own copy.
  status[i] = static_cast<uint16_t>(status[i] & 0xFF00);  // the events go out once
  clients[i]->pushReport(record, sizeof record, time);
}

// Kind 2: the same with the compass: the calibration's level, word and
// offset, the newest raw field, the heading output (heading, accuracy in
// degrees) as the magnetic query, the vision-compass bias.
void ZVKAVRENDMProvider::sendMagneticAttitude(uint32_t i, uint64_t time) {
  // The cast is unchecked. It rests on the caller's magnetometerMode test, so that mode must go
  // only with a client whose filter is a ZVCourseCorrectionFilter.
  auto* f = static_cast<ZVCourseCorrectionFilter*>(clients[i]->filter());
  float heading = 0.0f, accuracy = 0.0f;
  const bool magnetic = f->headingOutput(&heading, &accuracy);
  followBits(i, kHasAttitude, f->initialized);
  followBits(i, kMagneticOk, magnetic);
  followBits(i, kCourseMode, f->courseMode != 0);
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
  std::memcpy(record + 88, &visionBias[i], 4);
  status[i] = static_cast<uint16_t>(status[i] & 0xFF00);
  clients[i]->pushReport(record, sizeof record, time);
}

// A sample is clean only if four tests hold together: its size is under the limit, it lies near
// the reference, and the last block showed little change and little spread. The state carries over
// between calls, so samples must come in time order.
bool ZVFieldAnomaly::update(float deviation, float quality, uint64_t time) {
  if (samples == 0) {
    quietSince = time;
    filtered = deviation;
    blockStart = deviation;
  } else {
    if (time > lastTime) {
      // The tolerance widens by 1 per 1800 s, so 180 s add 0.1, up to kThresholdLimit. Nothing in
      // this method narrows it again.
      const float grown = threshold + static_cast<float>(time - lastTime) * 1e-6f * (1.0f / 1800.0f);
      threshold = grown < kThresholdLimit ? grown : kThresholdLimit;
    }
    filtered += 0.1f * (deviation - filtered);
  }
  lastTime = time;
  ++samples;
  blockSum += filtered;
  blockSquares += filtered * filtered;
  if (samples % kBlock == 0) {
    // The change compares the raw deviations at the two ends of the block, while the spread comes
    // from the filtered values inside it. Both stay in force until the next block ends.
    shortChange = std::fabs(deviation - blockStart);
    blockStart = deviation;
    const float mean = blockSum / kBlock, v = blockSquares / kBlock - mean * mean;
    // Rounding can make the variance of a nearly constant block slightly negative, and its root
    // would not be a number.
    spread = v > 0.0f ? std::sqrt(v) : 0.0f;
    blockSum = blockSquares = 0.0f;
  }
  // A near-perfect calibration holds its reference deviation; one that
  // falls clearly below re-arms it with a wider tolerance.
  if (quality > 0.9998477f) {
    if (!referenceHeld) {
      reference = deviation;
      referenceHeld = 1;
    }
  } else {
    if (quality < 0.9961947f && referenceHeld) {
      referenceHeld = 0;
      rearmed = 1;
    }
    // Without a held reference this makes the distance test below pass by itself. With one held at
    // 0.02, a deviation of 0.06 is 0.04 away: too far for 0.03, near enough for the 0.3 used once
    // rearmed is set.
    if (!referenceHeld) reference = deviation;
  }
  // The widened threshold counts only after kQuietTime without a sample at or over the limit; one
  // such sample restarts the wait and brings kThreshold back.
  const float limit = time - quietSince >= kQuietTime ? threshold : kThreshold;
  const float size = std::fabs(deviation);
  if (size >= limit) quietSince = time;
  clean = size < limit && std::fabs(deviation - reference) < (rearmed ? 0.3f : 0.03f) && shortChange < 0.05f &&
                  spread < 0.075f
              ? 1
              : 0;
  return clean != 0;
}

// Order matters here: calibrationFresh and the field must be in the container before
// updateHeading, which is given only the time. Fields dropped at the top change neither the
// anomaly state nor the status bits.
void ZVKAVRENDMProvider::onCompass(const ZVVec3& field, uint64_t time) {
  if (zv_vec3_max_abs(field) >= compassRange) return;
  if (field.x == 0.0f && field.y == 0.0f && field.z == 0.0f) {
    zvl_log(1, ZvlFormat::DmZeroField);
    return;
  }
  // The anomaly test marks the calibration usable; the mark reaches the
  // filters only for a good level-5 calibration.
  const float deviation = zv_vec3_norm(zv_dm_container_calibrated(*container_, field)) - 1.0f;
  // Runs whatever the calibration level is, so that the averages and the quiet time have no gaps
  // when the level reaches 5.
  const bool clean = anomaly.update(deviation, container_->calibrationQuality, time);
  container_->calibrationFresh =
      clean && container_->calibrationLevel == 5 && container_->calibrationQuality > 0.6f ? 1 : 0;
  zv_dm_container_add_field(container_, field);
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!magnetometerMode(i)) continue;
    auto* f = static_cast<ZVCourseCorrectionFilter*>(clients[i]->filter());
    const bool accepted = f->updateHeading(time);
    // Only the bit for the client's mode is touched, and it follows the latest field: a refusal
    // clears what an earlier acceptance set.
    const uint16_t bit = clients[i]->visionBiasMode ? kVisionCompassAccepted : kCompassAccepted;
    if (accepted) {
      status[i] |= bit;
    } else {
      status[i] = static_cast<uint16_t>(status[i] & ~bit);
    }
  }
}

// A radius that is not positive makes the calibration unusable: level 0 is stored whatever level
// was published, so onCompass cannot mark it fresh, and fieldStrength keeps its last positive
// value.
void ZVKAVRENDMProvider::onCalibration(const ZVCompassPublication& p) {
  calibration = p.calibration;
  const float radius = zv_calibration_radius(calibration);
  ZVKAVRENDMContainer& c = *container_;
  c.calibrationLevel = radius > 0.0f ? calibration.level : 0;
  c.calibrationQuality = calibration.quality;
  c.calibrationOffset = zv_calibration_centre(calibration);
  if (radius > 0.0f) c.fieldStrength = radius;
  c.calibrationGravity = calibration.gravity;
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!magnetometerMode(i)) continue;
    auto* f = static_cast<ZVCourseCorrectionFilter*>(clients[i]->filter());
    if (c.calibrationLevel != f->lastCalibrationLevel) calibrationChanged[i] = 1;
    uint16_t s = static_cast<uint16_t>(status[i] & ~(kCalibrationValid | kCalibrationConfident));
    if (c.calibrationLevel != 0) s |= kCalibrationValid;
    if (calibration.confident) s |= kCalibrationConfident;
    status[i] = s;
  }
}

void ZVKAVRENDMProvider::onBiasRecord(const uint8_t* record) {
  const ZVVec3 bias{zv_field<float>(record, 0), zv_field<float>(record, 4), zv_field<float>(record, 8)};
  if (!(std::isfinite(bias.x) && std::isfinite(bias.y) && std::isfinite(bias.z))) return;
  container_->gyroBias = bias;
  const uint16_t bits = record[32] != 0 ? kBiasReceived | kBiasConverged : kBiasReceived;
  for (uint32_t i = 0; i < clientCount; ++i)
    if (active(i)) status[i] |= bits;
}

// Reads the bias in degrees at offset 1 and its uncertainty at offset 9. A bias beyond 180 or not
// a number clears the valid bit and keeps the earlier rotation and bias. A negative uncertainty
// sets the rotation back to identity, yet the new bias is still stored for the records. Otherwise
// a bias of 90 becomes a turn of 1.5708 rad about z.
void ZVKAVRENDMProvider::onVisionBias(const uint8_t* command) {
  const double bias = zv_field<double>(command, 1), uncertainty = zv_field<double>(command, 9);
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (clients[i] == nullptr || !clients[i]->visionBiasMode) continue;
    if (!active(i)) {
      zvl_log(1, ZvlFormat::VisionBiasInactive, static_cast<float>(bias));
      continue;
    }
    if (!(std::fabs(bias) <= 180.0)) {  // also a bias that is not a number
      status[i] = static_cast<uint16_t>(status[i] & ~kVisionBiasValid);
      continue;
    }
    if (uncertainty >= 0.0) {
      visionRotation[i] = zv_quat_from_rotation({0.0f, 0.0f, static_cast<float>(bias) * kDegToRad});
      status[i] |= kVisionBiasValid;
    } else {
      visionRotation[i] = {0.0f, 0.0f, 0.0f, 1.0f};
      status[i] = static_cast<uint16_t>(status[i] & ~kVisionBiasValid);
    }
    visionBias[i] = static_cast<float>(bias);
  }
}

// The tracker's value is treated as the cosine of half the angle: 0.5 gives 2 * 1.0472, about
// 2.094 rad. Rounding can push it above 1, where acos has no result, so that counts as no
// rotation.
float ZVKAVRENDMProvider::recentRotation() const {
  const float s = rotationTracker.rotation();
  return s >= 1.0f ? 0.0f : 2.0f * std::acos(s);
}

// The -1 values are the mark onCourse also uses for no course; a valid course is not negative.
// Clearing stable makes the next rest take the heading anew. The log needs calibrationChanged, so
// the caller clears that only afterwards.
void ZVKAVRENDMProvider::leaveCourseMode(uint32_t i, bool walking, bool vehicleTimeout, bool courseTimeout,
                                         uint32_t activity) {
  auto* f = static_cast<ZVCourseCorrectionFilter*>(clients[i]->filter());
  zvl_log(1, ZvlFormat::CourseExit, walking ? 1 : 0, vehicleTimeout ? 1 : 0, courseTimeout ? 1 : 0,
          static_cast<int>(activity), static_cast<int>(calibrationChanged[i]));
  f->courseMode = 0;
  f->courseFresh = 0;
  f->courseAngle = -1.0f;
  f->courseUncertainty = -1.0f;
  stable[i] = 0;
}

void ZVKAVRENDMProvider::onActivity(const uint8_t* record) {
  const uint64_t now = zv_field<uint64_t>(record, 0);
  const uint32_t type = zv_field<uint32_t>(record, 8);
  const bool nowVehicular = (type & 0x7300u) != 0;
  if (nowVehicular && !vehicular) {
    zvl_log(1, ZvlFormat::CourseEnterVehicular);
    vehicularSince = now;
  } else if (!nowVehicular && vehicular) {
    vehicularEnded = now;
  }
  vehicular = nowVehicular ? 1 : 0;
  moving = record[12] != 0 ? 1 : 0;
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!magnetometerMode(i)) continue;
    auto* f = static_cast<ZVCourseCorrectionFilter*>(clients[i]->filter());
    if (f->courseMode) {
      const bool walking = !vehicular && (type & 0x70u) != 0;
      const bool settled = calibrationChanged[i] || (calibration.level == 5 && calibration.quality >= 0.95f);
      // In both timeouts the first comparison guards the unsigned subtraction, as courseTime can
      // lie after this record's time. This one can be true during a new ride, because
      // vehicularEnded still dates from the last, which is why still also asks for !vehicular.
      const bool vehicleTimeout = now > vehicularEnded && now - vehicularEnded > kVehicleTimeout;
      const bool still = (settled || vehicleTimeout) && !vehicular && !moving;
      const bool courseTimeout = now > f->courseTime && now - f->courseTime > kCourseTimeout;
      if (walking || still || courseTimeout) leaveCourseMode(i, walking, vehicleTimeout, courseTimeout, type);
    }
    // Cleared outside course mode too, so the flag means a change since the last activity record.
    calibrationChanged[i] = 0;
  }
}

// A client that may use courses meets one of three cases: at rest in course mode it keeps its own
// heading, a good moving fix is stored and, in a vehicle, applied, and anything else withdraws the
// course.
void ZVKAVRENDMProvider::onCourse(const ZVCourseData& d, uint64_t time) {
  // Speeds are fixed point with 24 fraction bits: 33554432 stands for 2.0.
  constexpr float kFix = 1.0f / 16777216.0f;
  const float speed = static_cast<float>(d.speed) * kFix;
  const float uncertainty = static_cast<float>(d.speedUncertainty) * kFix;
  const bool valid = d.kind == 1 && speed >= 0.0f && d.course >= 0.0f && std::isfinite(d.course) &&
                     std::isfinite(d.courseUncertainty);
  container_->courseValid = valid ? 1 : 0;
  const uint64_t filterTime = container_->previousGyroTime != 0 ? container_->previousGyroTime : time;
  const bool stableNow = recentRotation() < kStableRotation && speed < 0.5f && uncertainty < 1.0f;
  for (uint32_t i = 0; i < clientCount; ++i) {
    if (!magnetometerMode(i) || clients[i]->reportMode != kCourseAllowed) continue;
    auto* f = static_cast<ZVCourseCorrectionFilter*>(clients[i]->filter());
    if (stableNow && f->courseMode && valid) {
      // At rest in the vehicle the course is the filter's own heading.
      if (!stable[i]) {
        // Only the first fix of a rest takes the heading. Later ones just renew courseTime, so a
        // long stop with valid fixes does not run into the course timeout of onActivity.
        f->courseAngle = zv_heading(*f->state()) * kDegToRad;
        f->courseUncertainty = 2.0f * std::sqrt(zv_ud_trace(f->ud));
        status[i] = static_cast<uint16_t>(status[i] & ~kVisionCompassAccepted);
      }
      stable[i] = 1;
      f->courseTime = filterTime;
      continue;
    }
    stable[i] = 0;
    // The speed must exceed 1 even with its uncertainty taken off: 2.0 with 0.8 leaves 1.2 and
    // passes, 1.5 with 0.8 leaves 0.7 and fails.
    if (valid && d.courseUncertainty <= 45.0f && speed - uncertainty > 1.0f) {
      f->courseAngle = d.course * kDegToRad;
      f->courseUncertainty = d.courseUncertainty * kDegToRad;
      f->courseTime = filterTime;
      // Outside a vehicle the fix is stored, but the filter is not corrected and the status bit
      // stays as it was.
      if (!vehicular) continue;
      if (!f->courseMode) {
        zvl_log(1, ZvlFormat::CourseEnter, f->courseUncertainty, speed - uncertainty, filterTime);
        f->courseMode = 1;
        f->largeCorrectionAllowed = 1;
      }
      f->courseFresh = 1;
      const bool applied = f->updateCourse(f->courseAngle, f->courseUncertainty);
      f->courseFresh = 0;
      if (applied) {
        status[i] |= kVisionCompassAccepted;
      } else {
        status[i] = static_cast<uint16_t>(status[i] & ~kVisionCompassAccepted);
      }
    } else {
      // Course mode stays on here, but courseTime is not renewed, so a lasting lack of good fixes
      // ends the mode through the timeout in onActivity.
      f->courseAngle = -1.0f;
      f->courseUncertainty = -1.0f;
      status[i] = static_cast<uint16_t>(status[i] & ~kVisionCompassAccepted);
    }
  }
}

// The provider as a motion module -------------------------------------------------------

ZVDMProviderModule::ZVDMProviderModule() : provider(&container_) { zv_dm_container_init(&container_); }

// The container keeps its address, so pointers to it stay good, while the provider is replaced by
// a newly built one. A null loop_ makes addClient leave providerStarted to start.
void ZVDMProviderModule::reset() {
  zv_dm_container_init(&container_);
  provider = ZVKAVRENDMProvider(&container_);
  service_ = nullptr;
  loop_ = nullptr;
  accelCursor_ = {};
  gyroCursor_ = {};
  compassCursor_ = {};
  gyroOn_ = 0;
  lastGyroTime_ = 0;
}

// A client added before start is told by start, a later one at once, so the order of the two calls
// does not matter.
bool ZVDMProviderModule::addClient(ZVKAVRENDMService* client) {
  if (!provider.addClient(client)) return false;
  if (loop_ != nullptr) client->providerStarted(this, loop_);
  return true;
}

// The accelerometer, gyroscope and compass are only set up here; they are activated once a client
// needs them. The clients come last, because providerStarted makes them ready and their requests
// then signal update_, which must already be on the loop.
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
  zv_subscribe(&calibration_, ZV_EVENT_COMPASS_CALIBRATION, &onCalibration, this, loop);
  zv_subscriber_activate(&calibration_);
  zv_subscribe(&bias_, ZV_EVENT_ATTITUDE_REFERENCE, &onBiasRecord, this, loop);
  zv_subscriber_listen_only(&bias_);
  zv_subscribe(&vision_, ZV_EVENT_COMPASS_BIAS, &onVisionBias, this, loop);
  zv_subscriber_activate(&vision_);
  zv_subscribe(&course_, ZV_EVENT_COURSE, &onCourse, this, loop);
  zv_subscriber_activate(&course_);
  zv_subscribe(&statusWord_, ZV_EVENT_STATUS_WORD, &onStatusWord, this, loop);
  zv_subscriber_activate(&statusWord_);
  // The activity matters only for the course of a magnetometer client: it
  // is asked for while one is active (else the classification would run
  // for every client), and listened to otherwise.
  zv_subscribe(&activity_, ZV_EVENT_CLASSIFIER_RECORD, &onActivity, this, loop);
  zv_subscriber_listen_only(&activity_);
  // The compass's range flag, once.
  ZVKAVRENServiceInterface compass;
  provider.compassRange = ZVKAVRENDMProvider::kCompassRange;
  if (compass.find(ZV_SENSOR_TYPE, ZV_COMPASS_UNIT) &&
      compass.getProperty(ZVKAVRENDMProvider::kCompassRangeProperty) != 0)
    provider.compassRange = ZVKAVRENDMProvider::kWideCompassRange;
  for (uint32_t i = 0; i < provider.clientCount; ++i) provider.clients[i]->providerStarted(this, loop);
}

void ZVDMProviderModule::requestUpdate() { RunLoopEventSource::signal(&update_); }

// Pending activations come first, since they replace filters and change what the clients ask for.
// The old state and compass flag are saved before updateState so that sensors are switched only on
// a change. The gyroscope is not started here, even in state 2: that waits for the next
// accelerometer sample.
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
    // The cursor moves before activation so that samples left in the ring from an earlier run are
    // not read as new.
    zv_cursor_to_newest(zv_event(ZV_EVENT_ACCELEROMETER), &m->service_->accelRing(), &m->accelCursor_);
    zv_subscriber_activate(&m->accel_);
  } else if (before != 0 && p.state == 0) {
    zv_subscriber_deactivate(&m->accel_);
    m->followGyroscope(0);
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
    // Fields and anomaly averages from before the pause must not be judged together with new ones.
    container_.magWindow = {};
    container_.fieldValid = 0;
    provider.anomaly.clear();
    zv_cursor_to_newest(zv_event(ZV_EVENT_COMPASS), &zv_compass_ring()->ring(), &compassCursor_);
    zv_subscriber_activate(&compass_);
    zv_subscriber_activate(&activity_);
  } else {
    zv_subscriber_deactivate(&compass_);
    zv_subscriber_listen_only(&activity_);
  }
}

// The gyroscope's subscription follows the provider's wish; once on, the
// accelerometer's samples after `now` wait for the gyroscope's.
void ZVDMProviderModule::followGyroscope(uint64_t now) {
  const bool wanted = provider.state != 0 && provider.gyroEnabled != 0;
  if (wanted && !gyroOn_) {
    zv_cursor_to_newest(zv_event(ZV_EVENT_GYROSCOPE), &zv_gyro_ring()->ring(), &gyroCursor_);
    zv_subscriber_activate(&gyro_);
    // The gyroscope's bias records are asked for while it runs.
    zv_subscriber_activate(&bias_);
    gyroOn_ = 1;
    // Takes the time of the accelerometer sample that led here, so later ones are already held
    // back before the first gyroscope sample has come.
    lastGyroTime_ = now;
    zvl_log(1, ZvlFormat::DmGyroInterval, 200.0f, 1u, 32u);
    zvl_log(1, ZvlFormat::DmGyroEnabled, 1);
  } else if (!wanted && gyroOn_) {
    zv_subscriber_deactivate(&gyro_);
    zv_subscriber_listen_only(&bias_);
    gyroOn_ = 0;
    provider.gyroscopeStopped();
    zvl_log(1, ZvlFormat::DmGyroEnabled, 0);
  }
}

uint32_t ZVDMProviderModule::onAccelerometer(void* self) {
  static_cast<ZVDMProviderModule*>(self)->drainSamples();
  return 0;
}

uint32_t ZVDMProviderModule::onGyroscope(void* self) {
  static_cast<ZVDMProviderModule*>(self)->drainSamples();
  return 0;
}

// The two rings are read in time order (an accelerometer sample before a
// gyroscope sample of the same time), so each record's user acceleration
// is that of the accelerometer sample at or before its gyroscope sample,
// however the sensors' batches arrive. While the gyroscope is on, an
// accelerometer sample newer than the last gyroscope sample waits for the
// next one, at most kGyroscopeWaitUs (a gyroscope that stops sending holds
// nothing up for long).
void ZVDMProviderModule::drainSamples() {
  ZVMotionEvent* accelEvent = zv_event(ZV_EVENT_ACCELEROMETER);
  ZVMotionEvent* gyroEvent = zv_event(ZV_EVENT_GYROSCOPE);
  for (;;) {
    ZVAccelRecord a{};
    ZVGyroRecord g{};
    // The reads with a final false only look at the next sample; the same read without it, further
    // down, takes the sample once its turn is decided.
    const bool accel =
        provider.state != 0 && zv_cursor_read(accelEvent, &service_->accelRing(), &accelCursor_, &a, false);
    const bool gyro = gyroOn_ && zv_cursor_read(gyroEvent, &zv_gyro_ring()->ring(), &gyroCursor_, &g, false);
    if (gyro && (!accel || g.timestamp < a.timestamp)) {
      zv_cursor_read(gyroEvent, &zv_gyro_ring()->ring(), &gyroCursor_, &g);
      lastGyroTime_ = g.timestamp;
      provider.onGyroscope(ZVVec3{g.x, g.y, g.z}, g.timestamp);
      continue;
    }
    if (!accel) return;
    // Returning leaves the sample unread in its ring for the next call, which an event of either
    // sensor makes. Samples no newer than lastGyroTime_ pass at once.
    if (gyroOn_ && !gyro && a.timestamp > lastGyroTime_ && a.timestamp - lastGyroTime_ <= kGyroscopeWaitUs) return;
    zv_cursor_read(accelEvent, &service_->accelRing(), &accelCursor_, &a);
    provider.onAccelerometer(ZVVec3{a.x, a.y, a.z}, a.timestamp);
    // Done after each sample, inside the loop, so that a gyroscope just switched on or off already
    // counts in the next round.
    followGyroscope(a.timestamp);
  }
}

uint32_t ZVDMProviderModule::onCompass(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  // Unread samples can stay in the ring, because followCompass moves the cursor to the newest when
  // the compass is wanted again.
  if (!m->provider.magnetometerClient) return 0;
  ZVCompassRecord c;
  while (zv_cursor_read(zv_event(ZV_EVENT_COMPASS), &zv_compass_ring()->ring(), &m->compassCursor_, &c))
    m->provider.onCompass(ZVVec3{c.x, c.y, c.z}, c.timestamp);
  return 0;
}

uint32_t ZVDMProviderModule::onCalibration(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  ZVCompassPublication p;
  m->calibration_.snapshot(&p);
  m->provider.onCalibration(p);
  return 0;
}

uint32_t ZVDMProviderModule::onActivity(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  uint8_t record[152];
  m->activity_.snapshot(record);
  m->provider.onActivity(record);
  return 0;
}

uint32_t ZVDMProviderModule::onCourse(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  ZVCourseData d;
  m->course_.snapshot(&d);
  m->provider.onCourse(d, KAVREN_get_current_timestamp());
  return 0;
}

uint32_t ZVDMProviderModule::onBiasRecord(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  uint8_t record[52];
  m->bias_.snapshot(record);
  m->provider.onBiasRecord(record);
  return 0;
}

uint32_t ZVDMProviderModule::onVisionBias(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  uint8_t command[17];
  m->vision_.snapshot(command);
  m->provider.onVisionBias(command);
  return 0;
}

uint32_t ZVDMProviderModule::onStatusWord(void* self) {
  auto* m = static_cast<ZVDMProviderModule*>(self);
  uint8_t word[4];
  m->statusWord_.snapshot(word);
  m->provider.statusWord = zv_field<uint32_t>(word, 0);
  return 0;
}
