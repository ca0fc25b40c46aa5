// The gyroscope-bias and alarm modules (motion/zvbiasmodule.h).
#include "motion/zvbiasmodule.h"

#include <cstring>

#include "motion/zvclassify.h"
#include "motion/zvmodules.h"
#include "motion/zvsamples.h"

namespace {

ZVBiasReportModule g_bias_report;
ZVLinearBiasModule g_bias;
ZVBinnedBiasModule g_binned_bias;
ZVAlarmModule g_alarms;

}  // namespace

ZVBiasReportModule* zv_bias_report_module() { return &g_bias_report; }
ZVBiasModule* zv_bias_module() { return &g_bias; }
ZVBiasModule* zv_binned_bias_module() { return &g_binned_bias; }
ZVAlarmModule* zv_alarm_module() { return &g_alarms; }

int32_t zv_summary_motion_state(const uint8_t* summary) {
  return static_cast<int32_t>(zv_field<uint32_t>(summary, ZV_SUMMARY_MOTION_STATE));
}

ZVAlarmSnapshot zv_summary_alarm_snapshot(const uint8_t* summary) {
  ZVAlarmSnapshot s{};
  s.time = zv_field<uint64_t>(summary, ZV_SUMMARY_TIME);
  s.flags = zv_field<uint32_t>(summary, ZV_SUMMARY_FLAGS);
  s.motionCode = zv_field<uint32_t>(summary, ZV_SUMMARY_CODE);
  s.firstFlag = summary[ZV_SUMMARY_MOVING];
  s.secondFlag = summary[ZV_SUMMARY_FAST];
  const int32_t count = zv_field<int32_t>(summary, ZV_SUMMARY_COUNT);
  s.count = count > 0 ? static_cast<uint32_t>(count) : 0;
  return s;
}

// The bias module ---------------------------------------------------------------------

void ZVBiasModule::start(RunLoop* loop, ZVKAVRENService* service) {
  buildEstimator();
  proactive = ZVProactiveBias{&estimator};
  std::memset(record, 0, sizeof record);
  service_ = service;
  running = 0;
  cursor_ = {};
  zv_subscribe(&gyroRequest_, ZV_EVENT_GYROSCOPE, &onGyroscope, this, loop);
  zv_subscribe(&decimated_, ZV_EVENT_GYRO_DECIMATED, &onGyroscope, this, loop);
  zv_subscribe(&motion_, ZV_EVENT_BASEBAND_MOTION, &onMotion, this, loop);
  zv_subscriber_listen_only(&motion_);
  TimerRunLoopEventSource::initTimer(&timer_, &onTimer, this);
  timer_.interval = kReportPeriodUs;
  timer_.periodic = true;
  RunLoop::addEventSource(loop, &timer_.source.base);
}

// When the radio's coexistence ends (command 4) the bias learnt so far
// goes to the listeners before the estimation starts afresh.
void ZVBiasModule::command(const uint8_t* slot) {
  const uint8_t coexBefore = estimator.coexPossible;
  estimator.command(slot);
  if (slot[0] == 4 && coexBefore && !estimator.coexPossible) {
    zv_event_publish(zv_event(ZV_EVENT_ATTITUDE_REFERENCE), record);
    ++published;
    proactive.biasChanged = 0;
    follow();
  }
}

uint32_t ZVBiasModule::onMotion(void* self) {
  auto* m = static_cast<ZVBiasModule*>(self);
  uint8_t summary[ZV_SUMMARY_RECORD_BYTES];
  m->motion_.snapshot(summary);
  m->onSummary(summary);
  return 0;
}

void ZVBiasModule::onSummary(const uint8_t* summary) {
  proactive.onMotionState(zv_summary_motion_state(summary), zv_field<uint64_t>(summary, ZV_SUMMARY_TIME));
  follow();
}

// The gyroscope and the report timer run while the estimation runs.
void ZVBiasModule::follow() {
  const uint8_t wanted = proactive.proactive || proactive.requestsPending ? 1 : 0;
  if (wanted == running) return;
  running = wanted;
  if (wanted) {
    zv_cursor_to_newest(zv_event(ZV_EVENT_GYRO_DECIMATED), &zv_rate_tracker()->ring(), &cursor_);
    zv_subscriber_activate(&gyroRequest_);
    zv_subscriber_activate(&decimated_);
    TimerRunLoopEventSource::start(&timer_);
  } else {
    zv_subscriber_deactivate(&gyroRequest_);
    zv_subscriber_deactivate(&decimated_);
    TimerRunLoopEventSource::stop(&timer_);
    // The stop's own report (its reason) goes out at once.
    report();
  }
}

uint32_t ZVBiasModule::onGyroscope(void* self) {
  static_cast<ZVBiasModule*>(self)->readGyroscope();
  return 0;
}

void ZVBiasModule::readGyroscope() {
  if (!running) return;
  const uint32_t interval = zv_rate_tracker()->interval();
  if (interval != 0) proactive.gyroInterval = interval;
  ZVDecimatedGyroRecord g;
  uint64_t newest = 0;
  while (zv_cursor_read(zv_event(ZV_EVENT_GYRO_DECIMATED), &zv_rate_tracker()->ring(), &cursor_, &g)) {
    const float dps[3] = {g.x, g.y, g.z};
    proactive.onGyroSample(dps, g.temperature, g.timestamp);
    newest = g.timestamp;
  }
  if (newest != 0 && proactive.biasChanged) publishBias();
  // A sample past the time limit has ended the estimation.
  follow();
}

// The listeners (the device-motion filters through the provider, the
// report module) take every new bias.
void ZVBiasModule::publishBias() {
  if (!proactive.biasRecord(record)) return;
  proactive.biasChanged = 0;
  zv_event_publish(zv_event(ZV_EVENT_ATTITUDE_REFERENCE), record);
  ++published;
}

void ZVBiasModule::onTimer(void* self, RunLoopEventSource*) { static_cast<ZVBiasModule*>(self)->report(); }

void ZVBiasModule::report() {
  if (service_ == nullptr) return;
  uint8_t bias[ZVProactiveBias::kBiasReportBytes], detail[ZVProactiveBias::kDetailReportBytes];
  const bool withDetail = service_->logLevelSetting() != -1;
  proactive.biasReport(bias, withDetail ? detail : nullptr);
  const uint64_t now = KAVREN_get_current_timestamp();
  service_->sendData(bias, sizeof bias, 1, now);
  if (withDetail) service_->sendData(detail, sizeof detail, 1, now);
  ++reports18;
}

// The gyro-bias report module ---------------------------------------------------------

void ZVBiasReportModule::start(RunLoop* loop, ZVKAVRENService* service) {
  service_ = service;
  lastReport_ = 0;
  zv_subscribe(&records_, ZV_EVENT_ATTITUDE_REFERENCE, &onRecord, this, loop);
  zv_subscriber_listen_only(&records_);
}

void ZVBiasReportModule::command(const uint8_t* slot) {
  if (slot[0] != kCommand) return;
  if (slot[1] != 0) {
    zv_subscriber_activate(&records_);
  } else {
    zv_subscriber_listen_only(&records_);
  }
}

uint32_t ZVBiasReportModule::onRecord(void* self) {
  auto* m = static_cast<ZVBiasReportModule*>(self);
  const uint64_t now = KAVREN_get_current_timestamp();
  if (m->service_ == nullptr || now - m->lastReport_ < kPeriodUs) return 0;
  uint8_t record[ZVProactiveBias::kRecordBytes];
  m->records_.snapshot(record);
  uint8_t out[ZVProactiveBias::kGyroBiasReportBytes];
  ZVProactiveBias::gyroBiasReport(record, out);
  m->service_->sendData(out, sizeof out, 1, now);
  m->lastReport_ = now;
  ++m->reports;
  return 0;
}

// The alarm module --------------------------------------------------------------------

void ZVAlarmModule::start(RunLoop* loop, ZVKAVRENService* service) {
  service_ = service;
  alarms.reset();
  zv_subscribe(&motion_, ZV_EVENT_BASEBAND_MOTION, &onMotion, this, loop);
  zv_subscriber_listen_only(&motion_);
  zv_subscribe(&classification_, ZV_EVENT_CLASSIFIER_RECORD, &nothing, this, loop);
}

void ZVAlarmModule::command(const uint8_t* slot) {
  alarms.command(slot);
  follow();
}

void ZVAlarmModule::follow() {
  if (service_ == nullptr) return;
  bool armed = false;
  for (uint64_t d : alarms.triggerDuration) armed |= d != ZVMotionAlarms::kNone;
  if (armed != zv_subscriber_is_requesting(&classification_)) zv_subscriber_set(&classification_, armed);
}

uint32_t ZVAlarmModule::onMotion(void* self) {
  auto* m = static_cast<ZVAlarmModule*>(self);
  uint8_t summary[ZV_SUMMARY_RECORD_BYTES];
  m->motion_.snapshot(summary);
  m->alarms.onSnapshot(zv_summary_alarm_snapshot(summary));
  m->follow();
  return 0;
}

// While the host sleeps the alarm's report goes after the wake it causes
// (reason 1) and with the wake's flags: sent as the other reports are, the
// endpoint would not keep it for the host's wake.
void ZVAlarmModule::sendReport(const uint8_t* bytes, uint32_t length, uint64_t) {
  if (service_ == nullptr) return;
  const bool streaming = service_->isStreaming();
  if (!streaming) service_->wakeAP(1);
  service_->sendData(bytes, length, streaming ? 1 : 2 | zv_wake_code(1) << 16, KAVREN_get_current_timestamp());
}

void ZVAlarmModule::wake(uint32_t reason) {
  if (service_ != nullptr) service_->wakeAP(reason);
}

bool ZVAlarmModule::streaming() { return service_ != nullptr && service_->isStreaming(); }
