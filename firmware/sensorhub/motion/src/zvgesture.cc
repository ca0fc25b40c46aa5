// The gesture control service (motion/zvgesture.h).
#include "motion/zvgesture.h"

#include <cstring>

#include "Kavren/profile.h"
#include "Kavren/status.h"
#include "motion/zvlog.h"

namespace {

constexpr uint32_t kMotionCommand = 32;
// Each command's length (its id byte included), by id 1..6.
constexpr uint8_t kLengths[6] = {5, 16, 10, 4, 4, 8};
constexpr uint64_t kQuietAfterGesture = 999999;  // us

// Trace events (class 7, through the trace profiler).
constexpr uint32_t kTraceControlMode = 257;  // command 5 taken (mode, options)
constexpr uint32_t kTraceGesture = 1025;     // a code-1 report (code, mode, start pose, end pose)
constexpr uint32_t kTraceReport = 1281;      // every report attempt (power flag, whether the code was 1)

constexpr uint8_t kDescriptor[ZVGestureService::kDescriptorBytes] = {
    0x06, 0x0C, 0xFF, 0x09, 0x03, 0xA1, 0x01, 0x85, 0x00, 0x15, 0x00,
    0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x10, 0x81, 0x02, 0xC0};

}  // namespace

ZVGestureService::ZVGestureService() { resetDetector(); }

void ZVGestureService::resetDetector() {
  zv_predetect_init(&detector_);
  detector_.notify = &detected;
  detector_.user = this;
  slowSum_ = {0.0f, 0.0f, 0.0f};
  slowCount_ = 0;
}

// The detector's notifications {code, start pose, end pose, mode} go out
// as the hints' do. A gesture's start (code 4) is the reference time of its
// confirm check: a candidate that comes back to its start angle within a
// second of starting, or stands about upright within two, is cancelled
// rather than detected.
void ZVGestureService::detected(const ZVGestureNotification& n, uint64_t time, void* self) {
  auto* s = static_cast<ZVGestureService*>(self);
  if (n.code == 4) s->detector_.referenceTime = time;
  const uint8_t notification[4] = {n.code, n.startPose, n.endPose, n.mode};
  s->notify(notification, time);
}

uint32_t ZVGestureService::start(RunLoop* loop) {
  zv_subscriber_setup(&accelSub_, zv_event(ZV_EVENT_ACCELEROMETER));
  zv_event_add_subscriber(&accelSub_, &accelerometerReady, this);
  RunLoop::addEventSource(loop, &accelSub_.source.base);
  started_ = 1;
  return KAVREN_OK;
}

// The accelerometer's samples come through the motion service's ring,
// found once every row has started.
void ZVGestureService::connected(RunLoop*) {
  kavren_service_entry* zvl = nullptr;
  if (KAVREN_service_find_by_name("zvl", &zvl) != 0) motion_ = static_cast<ZVKAVRENService*>(zvl->object);
}

uint32_t ZVGestureService::query(void* output, uint64_t capacity, uint64_t* output_length) {
  return zv_answer_descriptor(output, capacity, output_length, kDescriptor, sizeof kDescriptor);
}

uint32_t ZVGestureService::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                         uint64_t* output_length) {
  const uint64_t room = output_length != nullptr ? *output_length : 0;
  if (output_length != nullptr) *output_length = 0;
  const auto* in = static_cast<const uint8_t*>(input);
  if (operation != kMotionCommand || in == nullptr || input_length == 0) return KAVREN_UNSUPPORTED;
  const uint8_t id = in[0];
  if (id < 1 || id > 6 || input_length != kLengths[id - 1]) return KAVREN_UNSUPPORTED;
  if (id == 5) {
    mode_ = in[1];
    options_ = in[2];
    zvl_log(1, ZvlFormat::GestureControlMode, static_cast<int>(mode_), static_cast<int>(options_));
    KAVREN_trace_event(kTraceControlMode, mode_, options_);
    if (mode_ == 7 || (mode_ == 5 && options_ == 0 && newestSample_ > lastGesture_ + kQuietAfterGesture))
      clearGesture();
    return KAVREN_OK;
  }
  if (id != 3) return KAVREN_UNSUPPORTED;
  const uint8_t hint = in[1];
  uint64_t delay;
  std::memcpy(&delay, in + 2, 8);
  uint32_t accepted = 0;
  if (hint == 0) {
    hints_.header.head = 0;
    hints_.header.count = 0;
    accepted = 1;
  } else if (hints_.header.count < kHintSlots - 1) {
    const uint64_t from = hints_.header.count != 0 ? zv_ring_at(&hints_, hints_.header.count - 1u)->due
                                                   : KAVREN_get_current_timestamp();
    // The host's delay may reach past the clock's end: such a hint is due
    // at its end (wrapped, it would be due at once).
    const uint64_t due = delay > UINT64_MAX - from ? UINT64_MAX : from + delay;
    zv_ring_push(&hints_, Hint{hint, due});
    accepted = 1;
  }
  followHints();
  if (output != nullptr && room >= 4) {
    std::memcpy(output, &accepted, 4);
    *output_length = 4;
  }
  return KAVREN_OK;
}

void ZVGestureService::setEndpointPower(SharedMemoryEndpoint*, uint32_t on) { power_ = on != 0 ? 1 : 0; }

void ZVGestureService::clearGesture() {
  previousCode_ = 0;
  resetDetector();
}

// The accelerometer is read while hints wait for their time.
void ZVGestureService::followHints() {
  if (!started_ || motion_ == nullptr) return;
  const bool wanted = hints_.header.count != 0;
  if (wanted == zv_subscriber_is_requesting(&accelSub_)) return;
  if (wanted) {
    zv_cursor_to_newest(zv_event(ZV_EVENT_ACCELEROMETER), &motion_->accelRing(), &cursor_);
    zv_subscriber_activate(&accelSub_);
  } else {
    zv_subscriber_deactivate(&accelSub_);
  }
}

uint32_t ZVGestureService::accelerometerReady(void* self) {
  auto* s = static_cast<ZVGestureService*>(self);
  if (s->motion_ == nullptr) return 0;
  ZVAccelRecord a;
  while (zv_cursor_read(zv_event(ZV_EVENT_ACCELEROMETER), &s->motion_->accelRing(), &s->cursor_, &a))
    s->onMotion(a);
  s->followHints();
  return 0;
}

void ZVGestureService::onMotion(const ZVAccelRecord& a) {
  const ZVVec3 v{a.x, a.y, a.z};
  zv_ring_push(&detector_.windowB, v);
  slowSum_ = {slowSum_.x + v.x, slowSum_.y + v.y, slowSum_.z + v.z};
  if (++slowCount_ == 4) {
    zv_ring_push(&detector_.windowA, ZVVec3{0.25f * slowSum_.x, 0.25f * slowSum_.y, 0.25f * slowSum_.z});
    slowSum_ = {0.0f, 0.0f, 0.0f};
    slowCount_ = 0;
  }
  if (detector_.windowA.header.count > 20) {
    detector_.now = a.timestamp;
    zv_predetect_event(&detector_, 1);
  }
  onSample(a.timestamp);
}

void ZVGestureService::onSample(uint64_t time) {
  newestSample_ = time;
  while (hints_.header.count != 0) {
    const Hint h = *zv_ring_at(&hints_, 0);
    if (h.due > time) break;
    hints_.header.head = static_cast<uint16_t>((hints_.header.head + 1u) % kHintSlots);
    --hints_.header.count;
    const uint8_t notification[4] = {h.code, 0, 0, 0};
    notify(notification, time);
  }
}

void ZVGestureService::notify(const uint8_t n[4], uint64_t time) {
  if (n[3] == 0 && n[0] == previousCode_) return;
  previousCode_ = n[0];
  lastGesture_ = time;
  // The direction code needs the gesture machine's turn (state 2): 0 here.
  const uint8_t report[kReportBytes] = {6, n[0], n[1], n[2], n[3], power_, 0, 0};
  if (n[0] == 1) KAVREN_trace_event(kTraceGesture, n[0], n[3], n[1], n[2]);
  KAVREN_trace_event(kTraceReport, power_, n[0] == 1 ? 1u : 0u);
  if (n[0] != 1 && !power_) return;  // only code 1 goes out unpowered
  if (row_ != nullptr) KAVREN_service_send_data(row_, kReportFlags, KAVREN_get_current_timestamp(), report, sizeof report);
  if (hostSink != nullptr) hostSink(hostSinkContext, report, sizeof report, kReportFlags);
}
