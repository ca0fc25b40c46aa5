// The gyroscope-bias modules and the alarm module. Two estimator modules
// on the classification's activity summary (event 19) run side by side,
// each with its own estimator: the first with the linear temperature fit
// (command 10), the second with the binned one (command 22). Each runs the
// proactive estimation on the 50-Hz gyroscope ring while the device rests
// (asking for the gyroscope only while the estimation runs), takes the
// Configure and battery fields, reports the bias to the host every second
// while it runs (types 18 and 17) and publishes every new bias record to
// its listeners (event 0). The gyro-bias report module listens to event 0
// and sends the newest record to the host (type 29) at most once a second;
// command 21 makes it ask for the records. The alarm module: the 22 timed
// triggers armed by command 3 whose firing reports type 5 and wakes the
// host when it is not streaming.
#pragma once

#include <cstdint>
#include <new>

#include "Kavren/RunLoop.h"
#include "motion/zvalarms.h"
#include "motion/zvevent.h"
#include "motion/zvgyrobias.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

// The motion state s of an activity summary: 1 still, else the motion
// state machine's other states (0 unknown, 2 settling, 3 moving).
int32_t zv_summary_motion_state(const uint8_t* summary);
// The alarms' view of an activity summary.
ZVAlarmSnapshot zv_summary_alarm_snapshot(const uint8_t* summary);

class ZVBiasModule : public ZVModule {
 public:
  static constexpr uint64_t kReportPeriodUs = 1000000;

  explicit ZVBiasModule(ZVGyroBiasEstimator* estimator) : estimator(*estimator), proactive{estimator} {}

  // Builds the estimator afresh and clears the proactive state, then
  // subscribes.
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* slot) override;

  // One activity summary: the proactive switching, then the gyroscope
  // subscription and the report timer follow whether it runs.
  void onSummary(const uint8_t* summary);
  // Every new record of the 50-Hz gyroscope ring; the bias published when
  // an update changed it.
  void readGyroscope();
  // The once-a-second reports.
  void report();

  ZVGyroBiasEstimator& estimator;
  ZVProactiveBias proactive;
  uint8_t record[ZVProactiveBias::kRecordBytes] = {};
  uint8_t running = 0;
  uint32_t reports18 = 0;
  uint32_t published = 0;  // bias records on event 0

  static uint32_t onGyroscope(void* self);
  static uint32_t onMotion(void* self);
  static void onTimer(void* self, RunLoopEventSource* source);

 protected:
  // Destroys the estimator and constructs it again in place.
  virtual void buildEstimator() = 0;

 private:
  void follow();
  void publishBias();

  ZVKAVRENService* service_ = nullptr;
  ZVSignalSubscriber gyroRequest_;  // keeps the gyroscope running
  ZVSignalSubscriber decimated_;    // the 50-Hz ring's announcements
  ZVRecordSubscriber<112> motion_;
  ZVRingCursor cursor_;
  TimerRunLoopEventSource timer_{};
};

// An estimator module with its own estimator of type Estimator, built
// afresh (cold, with no fit and no temperature) at every start.
template <class Estimator>
class ZVBiasModuleWith : public ZVBiasModule {
 public:
  ZVBiasModuleWith() : ZVBiasModule(&own_) {}

 private:
  void buildEstimator() override {
    own_.~Estimator();
    new (&own_) Estimator(this, nullptr, nullptr);
  }

  Estimator own_{this, nullptr, nullptr};
};
// The first estimator module: the linear temperature fit (command 10).
using ZVLinearBiasModule = ZVBiasModuleWith<ZVLinearBiasEstimator>;
// The second: the fit binned by temperature (command 22).
using ZVBinnedBiasModule = ZVBiasModuleWith<ZVBinnedBiasEstimator>;
ZVBiasModule* zv_bias_module();
ZVBiasModule* zv_binned_bias_module();

// The gyro-bias report module: every bias record on event 0 (listened to,
// asked for while command 21's byte 1 is set) becomes the host's type-29
// report, at most one a second.
class ZVBiasReportModule : public ZVModule {
 public:
  static constexpr uint64_t kPeriodUs = 1000000;
  static constexpr uint8_t kCommand = 21;

  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* slot) override;
  static uint32_t onRecord(void* self);

  uint32_t reports = 0;

 private:
  ZVKAVRENService* service_ = nullptr;
  ZVRecordSubscriber<ZVProactiveBias::kRecordBytes> records_;
  uint64_t lastReport_ = 0;
};
ZVBiasReportModule* zv_bias_report_module();

class ZVAlarmModule : public ZVModule, public ZVAlarmSink {
 public:
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* slot) override;
  void sendReport(const uint8_t* bytes, uint32_t length, uint64_t now) override;
  void wake(uint32_t reason) override;
  bool streaming() override;
  static uint32_t onMotion(void* self);
  static uint32_t nothing(void*) { return 0; }

  ZVMotionAlarms alarms{this};

 private:
  // While a trigger is armed the classification is asked for (its
  // records), so the summaries go on while the host sleeps.
  void follow();

  ZVKAVRENService* service_ = nullptr;
  ZVRecordSubscriber<112> motion_;
  ZVSignalSubscriber classification_;
};
ZVAlarmModule* zv_alarm_module();
