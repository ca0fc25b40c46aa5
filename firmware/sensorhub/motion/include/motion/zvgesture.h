// The gesture control service "gesture": the host sets the gesture control
// mode (command 5) and queues gesture hints (command 3); due hints, taken
// in order on the accelerometer's samples, go to the host as 8-byte
// gesture reports {6, four notification bytes, the power flag, a
// direction code, 0}, sent as wake data (code 7).
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/service.h"
#include "motion/zvevent.h"
#include "motion/zvmath.h"
#include "motion/zvpredetect.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

class ZVGestureService : public KAVRENService {
 public:
  static constexpr uint32_t kDescriptorBytes = 21;
  static constexpr uint32_t kReportBytes = 8;
  static constexpr uint32_t kHintSlots = 16;  // at most 15 queued
  static constexpr uint32_t kReportFlags = 0x70002;

  ZVGestureService();
  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  void setEndpointPower(SharedMemoryEndpoint* endpoint, uint32_t on) override;

  // One accelerometer sample: into the pre-detector's windows (B every
  // sample, A the mean of each four), the detector's event 1 once A holds
  // more than 20, then the due hints.
  void onMotion(const ZVAccelRecord& a);
  // One accelerometer sample's time: due hints are reported.
  void onSample(uint64_t time);
  const ZVGesturePredetector& detector() const { return detector_; }
  // One notification (code first) from a due hint.
  void notify(const uint8_t notification[4], uint64_t time);
  static uint32_t accelerometerReady(void* self);

  uint32_t queued() const { return hints_.header.count; }
  uint8_t mode() const { return mode_; }
  bool powered() const { return power_ != 0; }
  // Reports also go here when set (the tests' capture).
  void (*hostSink)(void* context, const uint8_t* report, uint32_t length, uint32_t flags) = nullptr;
  void* hostSinkContext = nullptr;

 private:
  struct Hint {
    uint8_t code;
    uint64_t due;
  };
  void clearGesture();
  void resetDetector();
  static void detected(const ZVGestureNotification& n, uint64_t time, void* self);
  void followHints();

  ZVRing<Hint, kHintSlots> hints_;
  uint8_t mode_ = 0, options_ = 0;
  uint8_t power_ = 0;
  uint8_t previousCode_ = 0;
  uint64_t newestSample_ = 0;
  uint64_t lastGesture_ = 0;
  uint8_t started_ = 0;
  ZVKAVRENService* motion_ = nullptr;
  ZVSignalSubscriber accelSub_;
  ZVRingCursor cursor_;
  ZVGesturePredetector detector_;
  ZVVec3 slowSum_{0.0f, 0.0f, 0.0f};
  uint32_t slowCount_ = 0;
};
