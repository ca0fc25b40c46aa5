// The orientation service (motion/zvorientation.h).
#include "motion/zvorientation.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "Kavren/profile.h"
#include "Kavren/status.h"
#include "motion/zvlog.h"
#include "motion/zvmodules.h"

namespace {

constexpr uint32_t kMotionCommand = 32;
// Both gaps are measured between samples that passed the decimating filters, not between raw ones.
constexpr uint64_t kAccelGap = 80000;     // us
constexpr uint64_t kGyroGap = 125000;     // us
constexpr uint64_t kStillFor = 10000000;  // us without motion before the gyroscope goes
constexpr uint64_t kMagicHold = 400000;   // us

// Trace events (class 7, through the trace profiler).
constexpr uint32_t kTraceCached = 256;      // the cached orientation sent on request
constexpr uint32_t kTraceTouchWake = 512;   // the record for "ttw" (gross motion, face, upright)
constexpr uint32_t kTraceChange = 768;      // a change (from, to)
constexpr uint32_t kTraceGap = 1024;        // a gap or out of order (the interval's low and high words)
constexpr uint32_t kTraceWake = 1536;       // the endpoint woke: the cached report again

// An interval that runs backwards wraps as unsigned, so a sample 1000 us early shows a high word
// of 0xFFFFFFFF.
void TraceGap(uint64_t interval) {
  KAVREN_trace_event(kTraceGap, static_cast<uint32_t>(interval), static_cast<uint32_t>(interval >> 32));
}

// A vendor-defined input report (the orientation code and its 8-byte time)
// with two feature bytes (enable, form factor).
constexpr uint8_t kDescriptor[ZVOrientationService::kDescriptorBytes] = {
    0x06, 0x0C, 0xFF, 0x09, 0x20, 0xA1, 0x01, 0x85, 0x02, 0x15, 0x00, 0x25, 0x07, 0x75, 0x08, 0x95,
    0x01, 0x81, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x09, 0x21,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x02, 0x09, 0x22, 0xB1, 0x02, 0xC0,
};

// The resting positions of the magic angle: form factor, centre and
// tolerance of |gx|, keyboard state.
struct RestingPosition {
  uint8_t formFactor;
  float centre, tolerance;
  uint8_t keyboard;
};
// Rows for one form factor overlap, and magicAngle() stops at the first that matches. The keyboard
// state is 0 in each row, so no match is possible with the keyboard flag set.
constexpr RestingPosition kRestingPositions[] = {
    {11, 0.199f, 0.057f, 0},  {7, 0.2075f, 0.0535f, 0}, {14, 0.232f, 0.045f, 0},
    {14, 0.226f, 0.052f, 0},  {15, 0.22f, 0.055f, 0},   {15, 0.2195f, 0.0385f, 0},
};

template <uint32_t N>
float Newest(ZVWindow<N>* w) {
  // Index 0 is the oldest sample and n - 1 the newest. An empty window reads as 0, which callers
  // take as no motion.
  const uint32_t n = w->ring.header.count;
  return n == 0 ? 0.0f : *zv_ring_at(&w->ring, n - 1);
}
template <uint32_t N>
float BeforeNewest(ZVWindow<N>* w) {
  const uint32_t n = w->ring.header.count;
  return n < 2 ? 0.0f : *zv_ring_at(&w->ring, n - 2);
}
template <uint32_t N>
void Clear(ZVWindow<N> (&w)[3]) {
  for (ZVWindow<N>& x : w) x = ZVWindow<N>{};
}
template <uint32_t N>
void Push(ZVWindow<N> (&w)[3], float a, float b, float c) {
  // The three axes are pushed and cleared together, so their counts agree and testing the first
  // window's count is enough.
  zv_window_add_sample(&w[0], a);
  zv_window_add_sample(&w[1], b);
  zv_window_add_sample(&w[2], c);
}
template <uint32_t N>
float LargestVariance(ZVWindow<N> (&w)[3]) {
  // The most restless axis decides; one quiet axis cannot hide motion on another.
  return std::fmax(zv_window_variance(&w[0]), std::fmax(zv_window_variance(&w[1]), zv_window_variance(&w[2])));
}

ZVOrientationService* Self(void* p) { return static_cast<ZVOrientationService*>(p); }

}  // namespace

ZVOrientationService::ZVOrientationService() {
  zv_decimating_setup(&accelFilter_, 0.006366198f, 0.01f, 40000);
  zv_decimating_setup(&gyroFilter_, 0.007957747f, 0.005f, 50000);
}

uint32_t ZVOrientationService::start(RunLoop* loop) {
  zv_subscriber_setup(&accelSub_, zv_event(ZV_EVENT_ACCELEROMETER));
  zv_event_add_subscriber(&accelSub_, &accelerometerReady, this);
  RunLoop::addEventSource(loop, &accelSub_.source.base);
  zv_subscriber_setup(&gyroSub_, zv_event(ZV_EVENT_GYROSCOPE));
  zv_event_add_subscriber(&gyroSub_, &gyroscopeReady, this);
  RunLoop::addEventSource(loop, &gyroSub_.source.base);
  zv_subscriber_setup(&activitySub_, zv_event(ZV_EVENT_CLASSIFIER_RECORD));
  zv_event_add_subscriber(&activitySub_, &activityReady, this);
  RunLoop::addEventSource(loop, &activitySub_.source.base);
  // It takes the classification's records when others have it run.
  zv_subscriber_listen_only(&activitySub_);
  // The accelerometer and gyroscope subscriptions are only prepared here. setProperty() and
  // followMotion() activate them, and they check this flag first.
  started_ = 1;
  return KAVREN_OK;
}

// The services it tells are found once every row has started.
void ZVOrientationService::connected(RunLoop*) {
  // The motion service is reached through this entry's object. Without it motion_ is not set here,
  // and both setProperty() and accelerometerReady() test for that before using the ring.
  if (KAVREN_service_find_by_name("zvl", &zvl_) == 0) {
    zvl_ = nullptr;
    zvl_log(0, ZvlFormat::OrientationNoZvl);
  } else {
    motion_ = static_cast<ZVKAVRENService*>(zvl_->object);
  }
  if (KAVREN_service_find_by_name("ttw", &ttw_) == 0) {
    ttw_ = nullptr;
    zvl_log(0, ZvlFormat::OrientationNoTtw);
  }
}

// Host requests -------------------------------------------------------------------------

uint32_t ZVOrientationService::setProperty(uint32_t key, const void* value, uint64_t length, void*) {
  if (key != 0) return kUnsupported;
  if (value == nullptr || length != 4) return KAVREN_BAD_ARGUMENT;
  uint32_t on;
  std::memcpy(&on, value, 4);
  if (on != 0) {
    zvl_log(1, ZvlFormat::OrientationOn);
    // The flag is worked out from the form factor known at this moment, so command 4 has to come
    // before the enable for the gyroscope to be allowed. The accelerometer below does not depend
    // on it.
    hostEnabled_ = formFactor_ != 0 ? 1 : 0;
    // The accelerometer runs while the host wants orientations.
    if (started_ && motion_ != nullptr && !zv_subscriber_is_requesting(&accelSub_)) {
      // This order matters: windows emptied, cursor moved to the newest record, then activation,
      // so that old samples are not mixed into the new run. A repeated enable skips the block and
      // keeps its windows.
      clearAccelerometer();
      zv_cursor_to_newest(zv_event(ZV_EVENT_ACCELEROMETER), &motion_->accelRing(), &accelCursor_);
      zv_subscriber_activate(&accelSub_);
    }
  } else {
    zvl_log(1, ZvlFormat::OrientationOff);
    hostEnabled_ = 0;
    gyroscopeOff();
    if (started_) zv_subscriber_deactivate(&accelSub_);
  }
  return KAVREN_OK;
}

uint32_t ZVOrientationService::query(void* output, uint64_t capacity, uint64_t* output_length) {
  return zv_answer_descriptor(output, capacity, output_length, kDescriptor, sizeof kDescriptor);
}

uint32_t ZVOrientationService::handleCommand(uint32_t operation, const void* input, uint64_t input_length,
                                             void* output, uint64_t* output_length) {
  // The length is both input and output: the room is read before it is cleared, so a refused
  // command reports 0 bytes.
  const uint64_t room = output_length != nullptr ? *output_length : 0;
  if (output_length != nullptr) *output_length = 0;
  if (operation != kMotionCommand) return kUnsupported;
  const auto* in = static_cast<const uint8_t*>(input);
  if (in == nullptr || input_length == 0) return KAVREN_BAD_ARGUMENT;
  switch (in[0]) {
    case 5:
      if (input_length < 2) return KAVREN_BAD_ARGUMENT;
      keyboard_ = in[1] != 0 ? 1 : 0;
      zvl_log(1, ZvlFormat::OrientationKeyboard, static_cast<unsigned>(keyboard_));
      return KAVREN_OK;
    case 4:
      if (input_length < 3) return KAVREN_BAD_ARGUMENT;
      formFactor_ = in[1];
      seenCover_ = in[2] != 0 ? 1 : 0;
      zvl_log(1, ZvlFormat::OrientationConfig, static_cast<unsigned>(formFactor_), static_cast<unsigned>(seenCover_));
      return KAVREN_OK;
    // The cached report is the report ID 2, the orientation code, then the 8-byte time of the
    // change, not of the request.
    case 2:
      if (output == nullptr || room < kReportBytes) return KAVREN_BAD_ARGUMENT;
      KAVREN_trace_event(kTraceCached, cached_[1]);
      zvl_log(0, ZvlFormat::OrientationCached, static_cast<unsigned>(cached_[1]));
      std::memcpy(output, cached_, kReportBytes);
      *output_length = kReportBytes;
      return KAVREN_OK;
    default:
      return kUnsupported;
  }
}

// The gyroscope goes off in both directions; after a wake followMotion() turns it on again at the
// next movement. On a wake the last report is repeated with its own time, so the host knows the
// orientation without waiting for a change.
void ZVOrientationService::setEndpointPower(SharedMemoryEndpoint*, uint32_t on) {
  zvl_log(1, ZvlFormat::OrientationPowerGyroOff);
  gyroscopeOff();
  if (on != 0) {
    zvl_log(1, ZvlFormat::OrientationWake, static_cast<unsigned>(cached_[1]));
    KAVREN_trace_event(kTraceWake, cached_[1]);
    uint64_t time;
    std::memcpy(&time, cached_ + 2, 8);
    sendReport(time);
    hostEnabled_ = formFactor_ != 0 ? 1 : 0;
  } else {
    zvl_log(1, ZvlFormat::OrientationEndpointOff);
    hostEnabled_ = 0;
  }
}

// Subscribers -----------------------------------------------------------------------------

uint32_t ZVOrientationService::accelerometerReady(void* self) {
  ZVOrientationService* s = Self(self);
  if (s->motion_ == nullptr) return 0;
  ZVAccelRecord a;
  // One notification can stand for several records, so the ring is read until the cursor has
  // caught up.
  while (zv_cursor_read(zv_event(ZV_EVENT_ACCELEROMETER), &s->motion_->accelRing(), &s->accelCursor_, &a))
    s->onAccelerometer(ZVVec3{a.x, a.y, a.z}, a.timestamp);
  return 0;
}

uint32_t ZVOrientationService::gyroscopeReady(void* self) {
  ZVOrientationService* s = Self(self);
  ZVAxisRecord g;
  // With the gyroscope switched off, a late notification reads nothing.
  while (s->gyroOn_ && zv_cursor_read(zv_event(ZV_EVENT_GYROSCOPE), &zv_gyro_ring()->ring(), &s->gyroCursor_, &g))
    s->onGyroscope(ZVVec3{g.x, g.y, g.z}, g.timestamp);
  return 0;
}

uint32_t ZVOrientationService::activityReady(void* self) {
  ZVOrientationService* s = Self(self);
  uint8_t record[152];
  s->activitySub_.snapshot(record);
  uint32_t word;
  std::memcpy(&word, record + 8, 4);
  s->onActivity(word);
  return 0;
}

void ZVOrientationService::onActivity(uint32_t word) {
  // Only bit 0 counts, and it becomes 2 or 0. The other bits may change from record to record
  // without "ttw" being told again.
  const uint8_t gross = (word & 1) != 0 ? 2 : 0;
  if (gross == gross_) return;
  gross_ = gross;
  zvl_log(1, ZvlFormat::OrientationActivity, word, static_cast<unsigned>(face_));
  notifyTouchWake();
}

// State -----------------------------------------------------------------------------------

void ZVOrientationService::clearAccelerometer() {
  Clear(accel_);
  previousAccel_ = 0;
  zv_decimating_restart(&accelFilter_);
}

// The flag, counts and angle of a turn are dropped, but the candidate windows stay;
// clearRotation() empties those too. Neither touches tracking_ or shape_.
void ZVOrientationService::clearCandidate() {
  candidateFlag_ = 0;
  candidateCount_ = 0;
  confirmations_ = 0;
  angle_ = 0.0f;
}

void ZVOrientationService::clearRotation() {
  clearCandidate();
  Clear(candidate_);
}

// May be called with the gyroscope already off: the subscription is released only if it was on.
// Everything derived from rotation is cleared, so the accelerometer path falls back to its wider
// limits for a device that is not tracked.
void ZVOrientationService::gyroscopeOff() {
  if (gyroOn_ && started_) zv_subscriber_deactivate(&gyroSub_);
  gyroOn_ = 0;
  tracking_ = 0;
  shape_ = 0;
  fast_ = 0;
  tilted_ = 0;
  Clear(gyro_);
  Clear(history_);
  clearRotation();
  previousGyro_ = 0;
  zv_decimating_restart(&gyroFilter_);
}

float ZVOrientationService::largestGyroMean() {
  return std::fmax(std::fabs(zv_window_mean(&gyro_[0])),
                   std::fmax(std::fabs(zv_window_mean(&gyro_[1])), std::fabs(zv_window_mean(&gyro_[2]))));
}

// The history holds window means, not samples, so this measures how much the averaged rate itself
// has changed.
float ZVOrientationService::largestHistoryVariance() { return LargestVariance(history_); }

// The accelerometer path ---------------------------------------------------------------------

void ZVOrientationService::onAccelerometer(const ZVVec3& sample, uint64_t time) {
  // The filter takes in each sample but lets only some through; the rest of the path runs on its
  // filtered state, not on the raw sample.
  if (!zv_decimating_input(&accelFilter_, sample, time)) return;
  const ZVVec3 f = accelFilter_.filter.state;
  ++accelSequence_;
  // Zero means no earlier sample. After 1000000 a sample at 1080000 is still accepted and one at
  // 1080001 is not. The sample that shows the gap is dropped too, and five new ones are needed
  // before the windows are full again.
  if (previousAccel_ != 0 && (time < previousAccel_ || time - previousAccel_ > kAccelGap)) {
    TraceGap(time - previousAccel_);
    zvl_log(1, ZvlFormat::OrientationAccelGap, accelSequence_,
            static_cast<uint64_t>(time - previousAccel_));
    Clear(accel_);
    previousAccel_ = 0;
    return;
  }
  previousAccel_ = time;
  Push(accel_, f.x, f.y, f.z);
  float gx = zv_window_mean(&accel_[0]), gy = zv_window_mean(&accel_[1]), gz = zv_window_mean(&accel_[2]);
  // The gyroscope path reads this mean to judge whether the device lies flat.
  gravity_ = {gx, gy, gz};
  const bool full = accel_[0].ring.header.count == 5;
  // FLT_MAX makes each "variance below a limit" test fail until there are five samples.
  const float variance = full ? LargestVariance(accel_) : FLT_MAX;
  // The distance of the squared magnitude from 1: a reading of 1.1 g gives 0.21, so a measures how
  // much the device is being accelerated beyond gravity.
  const float a = std::fabs(gx * gx + gy * gy + gz * gz - 1.0f);

  // The turn about the screen normal against the accelerometer.
  bool counted = true;
  // The gyroscope claims a turn, but the accelerometer sees the device nearly flat, shaken or far
  // from 1 g. One count and a fifth of the angle are taken back, which makes the next claim harder
  // to reach.
  if (shape_ && (std::fabs(gz) > 0.925f || variance > 3.5f * kHighLimit || a > (angle_ > 80.0f ? 0.4f : 0.3f)) &&
      Newest(&candidate_[2]) < 90.0f) {
    --candidateCount_;
    angle_ *= 0.8f;
    zvl_log(1, ZvlFormat::OrientationNixed);
  }
  // During a quick turn the window mean lags behind, so the newest filtered sample is used in its
  // place. Clearing counted and setting the memory to 0.45 selects the lower threshold in
  // decision().
  if (shape_ && std::fabs(Newest(&gyro_[2])) > 30.0f && std::fabs(f.z) < 0.9f) {
    gx = f.x;
    gy = f.y;
    gz = f.z;
    counted = false;
    memory_ = 0.45f;
  }
  if (tracking_ && !shape_ && variance < kHighLimit) {
    // Between 0.85 and 0.9 the flag keeps its value, so it does not flicker at one limit.
    if (std::fabs(gz) < 0.85f) {
      tilted_ = 1;
    } else if (std::fabs(gz) > 0.9f) {
      tilted_ = 0;
    }
  }

  // Settling: whether the device may be decided now.
  const float k = tracking_ ? 1.0f : 1.5f, k2 = tracking_ ? 1.0f : 2.25f;
  // Without tracking the limits are wider: 1.5 times for a and 2.25, its square, for the variance.
  // The 0.15 on a then becomes 0.225.
  bool still = false, decided = false, reset = false;
  if (full) {
    // A recognised turn or a quiet device is decided at once, unless a fast rotation is in
    // progress; fast_ then neither decides nor resets.
    if (shape_ || (a < k * 0.15f && variance < k2 * kLowLimit)) {
      if (!fast_) {
        still = true;
        decided = true;
        counted = false;
        settle_ = 0;
      }
    } else if (a < k * 0.3f) {
      // Moderate motion only adds to the settle counter, which has to reach 4. The branch below
      // allows four times the variance when x or y clearly carries gravity and the device is not
      // flat.
      if (variance < k2 * kHighLimit) {
        if (!fast_) ++settle_;
      } else if (std::fabs(gz) < 0.95f && (std::fabs(gx) > 0.45f || std::fabs(gy) > 0.45f) &&
                 variance < 4.0f * k2 * kHighLimit) {
        ++settle_;
      } else {
        reset = true;
      }
    } else {
      reset = true;
    }
  }
  const bool gyroFull = gyro_[0].ring.header.count == 5;
  bool boosted = false;
  // A slow, steady gyroscope vouches for a sample the accelerometer finds doubtful: it cancels the
  // reset and adds 2. From 0, a moderate sample then gives 3 and the next one 4, so two samples
  // decide instead of four.
  if (tracking_ && gyroFull && !decided && settle_ <= 3 && a < 0.45f && variance <= 4.0f * kHighLimit) {
    const float hv = largestHistoryVariance();
    const float mean = largestGyroMean();
    if (hv < 2000.0f && (mean < 30.0f || (mean < 60.0f && hv < 800.0f))) {
      boosted = true;
      const float newest =
          std::fmax(std::fabs(Newest(&gyro_[0])), std::fmax(std::fabs(Newest(&gyro_[1])), std::fabs(Newest(&gyro_[2]))));
      if (!fast_ || newest < 175.0f) settle_ += 2;
    }
  }
  if (reset && !boosted) settle_ = 0;
  // A decision by the counter uses the higher threshold. The counter is not cleared here, so each
  // further sample decides again until one is still or resets it.
  if (!decided && settle_ >= 4) {
    decided = true;
    counted = true;
  }
  if (decided) {
    const uint8_t next = decision(gx, gy, gz, variance, counted, time);
    // Only a still decision ends the turn's tracking; a rotating device
    // decided by its settle counter keeps it.
    if (still && tracking_ && variance < kLowLimit && (candidateCount_ < 2 || next == current_) &&
        (std::fabs(gz) > 0.85f || largestGyroMean() < 30.0f))
      clearRotation();
    // This comes after the test above because it overwrites current_, which next is compared with.
    change(next, time);
  }
  // A window that is not yet full counts as motion, so the first samples after an enable already
  // ask for the gyroscope.
  followMotion(full && variance <= 1e-4f, time);
}

// Returns 1 or 2 for gravity along y, 3 or 4 along x, 5 or 6 along z, the negative direction
// first, and 0 when no axis wins clearly. The caller passes 0 on to change(), which keeps the last
// orientation.
uint8_t ZVOrientationService::decision(float gx, float gy, float gz, float variance, bool counted, uint64_t time) {
  float high, low;
  if (formFactor_ <= 1) {
    high = 0.5f;
    low = 0.4f;
  } else {
    high = counted ? 0.5f : 0.45f;
    low = 0.35f;
    // A raised threshold comes down by halves: with a memory of 0.5 and a high of 0.45 it is
    // 0.475, then 0.4625. A jump down could let a borderline reading through at once.
    if (memory_ > high) high = (high + memory_) * 0.5f;
    memory_ = high;
  }
  const float x = std::fabs(gx);
  float y = std::fabs(gy);
  uint8_t result = 0;
  if (x < y) {
    xStreak_ = 0;  // a decision on y breaks x's row
    const bool fired = keyboardAdjust(&y, &high, &low, gx, gy, gz);
    // Code 2 has to be clearer than code 1: with high at 0.45 and low at 0.35, y must pass 0.6 and
    // lead x by more than 0.5.
    if (!fired && formFactor_ > 1 && gy >= 0.0f) {
      high += 0.15f;
      low += 0.15f;
    }
    if (y > high && low < y - x) result = gy < 0.0f ? 1 : 2;
  } else {
    keyboardAdjust(&y, &high, &low, gx, gy, gz);
    // This check comes before the normal one because its x, around 0.2, is far below the normal
    // threshold.
    if (formFactor_ > 1 && seenCover_ && gx >= 0.0f && magicAngle(x, y, gz, variance, counted, time)) {
      result = 4;
    } else {
      // Form factors 0 and 1 need x above 0.65 for six decisions in a row; one lower reading
      // starts the row again. Higher form factors need only the threshold and the margin over y.
      xStreak_ = x > high + 0.15f ? xStreak_ + 1 : 0;
      if (x > high && low < x - y && (formFactor_ > 1 || (x > high + 0.15f && xStreak_ > 5)))
        result = gx < 0.0f ? 3 : 4;
    }
  }
  // Flat positions are considered only when no edge won and the mean turn about z is at most 60.
  // With gz at -0.9 and the larger of x and y at 0.3 the margin is 0.6, above 0.4, so the result
  // is 5.
  if (result == 0 && std::fabs(zv_window_mean(&gyro_[2])) <= 60.0f) {
    const float m = std::fmax(x, y);
    if (gz < -0.5f && -gz - m > 0.4f) {
      result = 5;
    } else if (gz > 0.5f && gz - m > 0.4f) {
      result = 6;
    }
  }
  return result;
}

bool ZVOrientationService::keyboardAdjust(float* y, float* high, float* low, float gx, float gy, float gz) const {
  const float norm = std::sqrt(gx * gx + gy * gy + gz * gz);
  // A zero vector gives a share of 0 instead of a division by zero.
  const float zShare = norm > 0.0f ? std::fabs(gz) / norm : 0.0f;
  // With the keyboard in use, a weak y is removed altogether, so neither code 1 nor 2 can come of
  // it. The return value tells decision() not to raise the limits again.
  if (keyboard_ && !coverLocked_ && *y < 0.5f && zShare < 0.85f) {
    *y = 0.0f;
    *high = 0.5f;
    *low = 0.4f;
    return true;
  }
  // A y of at most 0.15 is treated as noise unless the device is nearly flat, where small values
  // still matter for the margin.
  if (!(*y > 0.15f || zShare > 0.8f)) *y = 0.0f;
  return false;
}

bool ZVOrientationService::magicAngle(float x, float y, float gz, float variance, bool counted, uint64_t time) {
  bool match = false;
  if (y < 0.05f && gz > -1.1f && gz < -0.9f) {
    for (const RestingPosition& r : kRestingPositions) {
      if (r.formFactor != formFactor_ || r.keyboard != keyboard_ || !(std::fabs(x - r.centre) < r.tolerance)) continue;
      // Only a decision that did not come from the settle counter qualifies, with a variance under
      // a fortieth of the normal still limit.
      match = !counted && variance < 0.025f * kLowLimit;
      break;
    }
  }
  // One miss ends the hold, so the 400 ms must be unbroken.
  if (!match) {
    magicSince_ = 0;
    return false;
  }
  if (magicSince_ == 0) magicSince_ = time;
  // Once the orientation is 4 the hold is waived, and the position keeps it without waiting.
  if (current_ == 4) return true;
  if (time - magicSince_ > kMagicHold) {
    zvl_log(1, ZvlFormat::OrientationMagicAngle);
    return true;
  }
  return false;
}

void ZVOrientationService::change(uint8_t next, uint64_t time) {
  // A 0 is normally compared with itself and so ignored, keeping the last orientation. Only from 7
  // does it count as a change and get reported.
  const uint8_t current = next == 0 && current_ != 7 ? 0 : current_;
  if (next == current) return;
  zvl_log(1, ZvlFormat::OrientationNotify, static_cast<unsigned>(current_), static_cast<unsigned>(next));
  current_ = next;
  // A new orientation starts with the lower threshold and no turn in progress, so evidence for the
  // old one does not carry over.
  memory_ = 0.45f;
  clearRotation();
  tilted_ = next == 5 || next == 6 ? 0 : next;
  // face_ and upright_ exclude each other: an edge clears the face, a flat position clears the
  // edge, and 0 clears both.
  if (next >= 1 && next <= 4) {
    upright_ = next;
    face_ = 0;
  } else if (next == 5 || next == 6) {
    face_ = next;
    upright_ = 0;
  } else {
    face_ = upright_ = 0;
  }
  KAVREN_trace_event(kTraceChange, current, next);
  // The cache is filled before sendReport(), which sends it, and stays as the answer to command 2
  // and to a wake.
  cached_[0] = 2;
  cached_[1] = next;
  std::memcpy(cached_ + 2, &time, 8);
  zvl_log(1, ZvlFormat::OrientationUpdating, static_cast<unsigned>(next));
  sendReport(time);
  notifyTouchWake();
  // A failed call is only logged. current_ has already moved on, so the same orientation is not
  // sent to "zvl" again.
  if (zvl_ != nullptr) {
    const uint32_t st = KAVREN_service_call(zvl_, KAVREN_OP_WRITE, 2, next, next, 0, this);
    if (st != KAVREN_OK) zvl_log(1, ZvlFormat::OrientationNotifyZvlFailed, static_cast<int>(st));
  }
}

// The service row and the host sink are independent; either, both or neither may be present.
void ZVOrientationService::sendReport(uint64_t time) {
  if (row_ != nullptr) KAVREN_service_send_data(row_, 1, time, cached_, kReportBytes);
  if (hostSink != nullptr) hostSink(hostSinkContext, cached_, kReportBytes, time);
}

void ZVOrientationService::notifyTouchWake() {
  if (ttw_ == nullptr) return;
  KAVREN_trace_event(kTraceTouchWake, gross_, face_, upright_);
  zvl_log(1, ZvlFormat::OrientationTouchWake, static_cast<unsigned>(gross_), static_cast<unsigned>(face_),
          static_cast<unsigned>(upright_));
  // The record's order is face, upright, gross motion, while the trace above puts gross motion
  // first.
  const uint8_t record[3] = {face_, upright_, gross_};
  const uint32_t st = KAVREN_service_write(ttw_, record, sizeof record, this);
  if (st != KAVREN_OK) zvl_log(1, ZvlFormat::OrientationNotifyTtwFailed, static_cast<int>(st));
}

// The gyroscope follows motion: off after 10 s at rest, on (when the host
// wants orientations) while the device moves.
void ZVOrientationService::followMotion(bool still, uint64_t time) {
  if (still) {
    // The 10 s run from the last sample seen moving with the host enabled, not from the first
    // still one.
    if (gyroOn_ && time - lastMotion_ > kStillFor) {
      zvl_log(1, ZvlFormat::OrientationGyroOff);
      gyroscopeOff();
    }
    return;
  }
  if (!hostEnabled_) return;
  lastMotion_ = time;
  if (gyroOn_) return;
  zvl_log(1, ZvlFormat::OrientationGyroOn);
  // The filter and the time are reset, and the cursor moved to the newest record, before
  // activation, so that samples from before the pause do not show up as a gap or a turn.
  previousGyro_ = 0;
  zv_decimating_restart(&gyroFilter_);
  tracking_ = 1;
  gyroOn_ = 1;
  if (!started_) return;
  zv_cursor_to_newest(zv_event(ZV_EVENT_GYROSCOPE), &zv_gyro_ring()->ring(), &gyroCursor_);
  zv_subscriber_activate(&gyroSub_);
}

// The gyroscope path ------------------------------------------------------------------------

void ZVOrientationService::onGyroscope(const ZVVec3& sample, uint64_t time) {
  if (!zv_decimating_input(&gyroFilter_, sample, time)) return;
  const ZVVec3 f = gyroFilter_.filter.state;
  ++gyroSequence_;
  // As on the accelerometer path, the sample that shows the gap is dropped. Only the rate windows
  // are emptied; the history and a turn in progress stay.
  if (previousGyro_ != 0 && (time < previousGyro_ || time - previousGyro_ > kGyroGap)) {
    TraceGap(time - previousGyro_);
    zvl_log(1, ZvlFormat::OrientationGyroGap, gyroSequence_, static_cast<uint64_t>(time - previousGyro_));
    Clear(gyro_);
    previousGyro_ = 0;  // the next sample starts afresh
    return;
  }
  // Both flags describe the newest accepted gyroscope sample, and the accelerometer path relies on
  // them until the next one.
  shape_ = 0;
  fast_ = 0;
  Push(gyro_, f.x, f.y, f.z);
  const float mx = zv_window_mean(&gyro_[0]), my = zv_window_mean(&gyro_[1]), mz = zv_window_mean(&gyro_[2]);
  Push(history_, mx, my, mz);
  // u is the larger mean rate in the screen plane, t the mean about its normal and l the newest
  // about the normal.
  const float u = std::fmax(std::fabs(mx), std::fabs(my)), t = mz, l = f.z;
  if (tracking_ || tilted_) {
    // A turn begins when rotation about the normal clearly outweighs the rest: with u = 10 the
    // average of t and l must pass 50, so t = 60 and l = 50 start one. From then on each sample is
    // added, whatever its size.
    if (candidateFlag_) {
      Push(candidate_, t, std::fabs(t) - u, u);
    } else if (u < 90.0f && std::fabs(t + l) * 0.5f > (u + 30.0f) * 1.25f &&
               (std::fabs(t) > 45.0f || std::fabs(l) > 75.0f)) {
      Push(candidate_, t, std::fabs(t) - u, u);
      candidateFlag_ = 1;
      ++candidateCount_;
      angle_ = 0.0f;
      confirmations_ = 0;
    }
  }
  bool transient = false;
  if (candidateFlag_) {
    const float gx = gravity_.x, gy = gravity_.y, gz = gravity_.z;
    if (std::fabs(gx * gx + gy * gy + gz * gz - 1.0f) < 0.3f && std::fabs(gz) > 0.9f) {
      clearCandidate();  // lying flat: no turn of the screen
    } else {
      // Sums the rate into degrees at twenty samples a second: l = 100 adds 5.
      angle_ += l / 20.0f;
      const float zc = zv_window_mean(&candidate_[0]);
      const float against = std::fabs(angle_) <= 75.0f ? 2.0f : 15.0f;
      // Movement against the turn's mean direction cancels it. Up to 75 degrees a rate of 2 is
      // enough; beyond that 15 is needed, so a small rebound at the end of a nearly finished turn
      // is forgiven. Setting fast_ holds back an immediate decision.
      if ((zc < -30.0f && l >= against) || (zc > 30.0f && l <= -against)) {
        clearCandidate();
        fast_ = 1;
        transient = true;
        zvl_log(1, ZvlFormat::OrientationTransient);
      }
    }
  }
  if (candidateFlag_ && !transient) {
    bool settled = false;
    if (std::fabs(angle_) > 65.0f && gyro_[2].ring.header.count >= 2) {
      const float newest = Newest(&gyro_[2]), before = BeforeNewest(&gyro_[2]);
      // A change of sign between the last two samples says the device swung back, so the turn is
      // dropped and not judged for its shape.
      if ((newest < 0.0f) != (before < 0.0f)) {
        clearCandidate();
        zvl_log(1, ZvlFormat::OrientationLikelyTransient);
        settled = true;
      } else {
        // The loss of rate since the previous sample, less 5 once the angle is above 45: from 120
        // down to 80 at an angle of 70 gives 35. With two counts or more that takes two away and
        // leaves an angle of 56.
        const float i = std::fabs(before) - std::fabs(newest) - (angle_ > 45.0f ? 5.0f : 0.0f);
        if (i > 15.0f) {
          settled = true;
          // The old count is kept, so the fourth slowdown, or a single one above 50, ends the
          // turn.
          const int32_t confirmedBefore = confirmations_++;
          if (i > 30.0f && candidateCount_ >= 2) {
            candidateCount_ -= 2;
            angle_ *= 0.8f;
          } else {
            --candidateCount_;
          }
          if (i > 50.0f || confirmedBefore >= 3) clearRotation();  // the turn is complete
        }
      }
    }
    // A slowing or reversed turn is not evaluated, so shape_ stays 0 for this sample.
    if (!settled) evaluateShape();
  }
  if (!shape_ && !transient) {
    const float newest = std::fmax(std::fabs(f.x), std::fmax(std::fabs(f.y), std::fabs(f.z)));
    // Rotation that is no recognised turn holds off the accelerometer's decisions, and above 195
    // it also takes back one settle count.
    if (newest > 60.0f) {
      fast_ = 1;
      zvl_log(2, ZvlFormat::OrientationRotating, newest);
    }
    if (newest > 195.0f && settle_ > 0) --settle_;
  }
  previousGyro_ = time;
}

// Each failed test returns with shape_ still 0, as onGyroscope() left it. Only a sample that
// passes them all adds to the count, and the accelerometer path may take counts away again.
void ZVOrientationService::evaluateShape() {
  const float zc = zv_window_mean(&candidate_[0]), ec = zv_window_mean(&candidate_[1]),
              pc = zv_window_mean(&candidate_[2]);
  const float en = Newest(&candidate_[1]), r = Newest(&gyro_[2]);
  // Written as a negated comparison so that a NaN is refused as well.
  if (!(pc < 90.0f)) return;
  const float m = 0.6f * ec + 0.4f * en;
  // A planar variance of 400 or more leaves the flag clear.
  if (!(zv_window_variance(&candidate_[2]) < 400.0f)) return;
  if (!(m - pc > 60.0f || en > 135.0f || m > 1.05f * pc)) return;
  const float d = gravity_.x * gravity_.x + gravity_.y * gravity_.y + gravity_.z * gravity_.z - 1.0f;
  // The squared magnitude may lie between 0.15 and 1.25: a turn may lighten the reading a good
  // deal but hardly increase it.
  if (!(d > -0.85f && d < 0.25f)) return;
  // Either the turn is fast now, above 150, or it has been counted before and its mean stays above
  // 45.
  if (!(std::fabs((r + Newest(&candidate_[0])) * 0.5f) > 150.0f || (candidateCount_ > 1 && std::fabs(zc) > 45.0f)))
    return;
  ++candidateCount_;
  const float a = std::fabs(angle_);
  const float ad = std::fabs(d);
  const int32_t held = static_cast<int32_t>(candidate_[0].ring.header.count);
  // The less the reading looks like plain gravity, the larger the angle required: 35 for a
  // deviation of 0.05, 40 for 0.2 and 50 for 0.35.
  const float limit = 35.0f + (ad > 0.1f ? 5.0f : 0.0f) + (ad > 0.3f ? 10.0f : 0.0f);
  // Up to 65 degrees, both the count and the samples held must be at least 4. Past that the angle
  // is proof enough, provided the rate has dropped to 255, or to 225 beyond 100 degrees.
  if ((a <= 65.0f && a > limit && (candidateCount_ < held ? candidateCount_ : held) > 3) ||
      (a > 65.0f && std::fabs(r) <= (a > 100.0f ? 225.0f : 255.0f)))
    shape_ = 1;
}
