// The orientation service "orientation": the screen orientation of the
// tablet (upright four ways, face up, face down, the magic-angle resting
// position) from the accelerometer, a turn about the screen normal
// recognised from the gyroscope (which it asks for only while the device
// moves), and each change reported to the host (a 10-byte report), to the
// motion service "zvl" and to the touch-wake service "ttw".
//
// Orientation codes: 0 none; 1 / 2 upright along y (gravity's y negative /
// positive); 3 / 4 upright along x (x negative / positive; 4 is also the
// magic angle); 5 face up (z negative); 6 face down (z positive); 7 not
// known yet.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/service.h"
#include "motion/zvattitude.h"
#include "motion/zvevent.h"
#include "motion/zvmath.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

class ZVOrientationService : public KAVRENService {
 public:
  static constexpr uint32_t kReportBytes = 10;
  static constexpr uint32_t kDescriptorBytes = 48;
  static constexpr uint32_t kUnsupported = 0xE00002CC;  // the base's unsupported status + 5
  static constexpr float kLowLimit = 0.008f;
  static constexpr float kHighLimit = 0.0325f;

  ZVOrientationService();

  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  void setEndpointPower(SharedMemoryEndpoint* endpoint, uint32_t on) override;

  // The sample paths (the subscribers' actions call them; tests too).
  // Accelerometer in g, gyroscope in degrees per second.
  void onAccelerometer(const ZVVec3& a, uint64_t time);
  void onGyroscope(const ZVVec3& rate, uint64_t time);
  void onActivity(uint32_t word);

  static uint32_t accelerometerReady(void* self);
  static uint32_t gyroscopeReady(void* self);
  static uint32_t activityReady(void* self);

  // What tests look at.
  uint8_t orientation() const { return current_; }
  const uint8_t* cachedReport() const { return cached_; }
  bool gyroscopeOn() const { return gyroOn_ != 0; }
  bool hostEnabled() const { return hostEnabled_ != 0; }
  uint8_t formFactor() const { return formFactor_; }
  bool tracking() const { return tracking_ != 0; }
  int32_t candidateCount() const { return candidateCount_; }
  float accumulatedAngle() const { return angle_; }
  int32_t settleCount() const { return settle_; }
  // Host reports also go here when set (the tests' capture).
  void (*hostSink)(void* context, const uint8_t* report, uint32_t length, uint64_t timestamp) = nullptr;
  void* hostSinkContext = nullptr;

 private:
  uint8_t decision(float gx, float gy, float gz, float variance, bool counted, uint64_t time);
  bool keyboardAdjust(float* y, float* high, float* low, float gx, float gy, float gz) const;
  bool magicAngle(float x, float y, float gz, float variance, bool counted, uint64_t time);
  void change(uint8_t next, uint64_t time);
  void followMotion(bool still, uint64_t time);
  void gyroscopeOff();
  void clearAccelerometer();
  void clearRotation();
  void clearCandidate();
  void evaluateShape();
  void sendReport(uint64_t time);
  void notifyTouchWake();
  float largestGyroMean();
  float largestHistoryVariance();

  // Filters and windows.
  ZVDecimatingLowPass3 accelFilter_;
  ZVDecimatingLowPass3 gyroFilter_;
  ZVWindow<5> accel_[3];
  ZVWindow<5> gyro_[3];
  ZVWindow<5> candidate_[3];  // z rate, z excess, planar rate
  ZVWindow<9> history_[3];    // the gyroscope means
  uint64_t previousAccel_ = 0;
  uint64_t previousGyro_ = 0;
  uint32_t accelSequence_ = 0;
  uint32_t gyroSequence_ = 0;
  ZVVec3 gravity_{0.0f, 0.0f, 0.0f};  // the accelerometer means, for the gyroscope path

  // The decision.
  uint8_t current_ = 7;
  float memory_ = 0.45f;
  int32_t settle_ = 0;
  uint32_t xStreak_ = 0;
  uint64_t magicSince_ = 0;

  // The rotation about the screen normal.
  uint8_t tracking_ = 0;
  uint8_t candidateFlag_ = 0;
  int32_t candidateCount_ = 0;
  float angle_ = 0.0f;  // degrees
  int32_t confirmations_ = 0;
  uint8_t shape_ = 0;
  uint8_t fast_ = 0;
  uint8_t tilted_ = 0;

  // The host's configuration and the outputs.
  uint8_t keyboard_ = 0;
  uint8_t formFactor_ = 0;
  uint8_t seenCover_ = 0;
  uint8_t coverLocked_ = 0;
  uint8_t hostEnabled_ = 0;
  uint8_t cached_[kReportBytes] = {2, 7};
  uint8_t face_ = 0, upright_ = 0, gross_ = 0;
  uint8_t gyroOn_ = 0;
  uint8_t started_ = 0;  // the subscriptions exist
  uint64_t lastMotion_ = 0;

  kavren_service_entry* zvl_ = nullptr;
  kavren_service_entry* ttw_ = nullptr;
  ZVKAVRENService* motion_ = nullptr;
  ZVSignalSubscriber accelSub_;
  ZVSignalSubscriber gyroSub_;
  ZVRecordSubscriber<152> activitySub_;
  ZVRingCursor accelCursor_;
  ZVRingCursor gyroCursor_;
};
