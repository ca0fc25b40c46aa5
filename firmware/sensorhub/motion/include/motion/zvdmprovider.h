// The device-motion provider: hands every accelerometer and gyroscope
// sample to the filters of the active device-motion clients, decides when
// the gyroscope is needed, and after each gyroscope sample builds each
// client's 52-byte attitude record (kind 3) and gives it to the client's
// push. Fixed storage; the motion run loop.
//
// ZVDMProviderModule is the provider as a motion module: it reads the
// shared accelerometer and full-rate gyroscope rings through its cursors
// while clients need them, and applies the clients' requests on the motion
// run loop.
#pragma once

#include <cstdint>

#include "motion/zvattitude.h"
#include "motion/zvdmservice.h"
#include "motion/zvevent.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

class ZVKAVRENDMProvider {
 public:
  static constexpr uint32_t kClients = 3;
  static constexpr uint32_t kRecordBytes = 52;
  static constexpr uint32_t kMagRecordBytes = 92;
  static constexpr float kCompassRange = 2400.0f;  // uT
  static constexpr uint16_t kCompassAccepted = 0x8;
  static constexpr uint16_t kVisionCompassAccepted = 0x20;
  static constexpr uint16_t kCourseMode = 0x800;
  static constexpr uint16_t kMagneticOk = 0x2000;
  static constexpr uint16_t kGyroSaturated = 0x1;
  static constexpr uint16_t kHighAcceleration = 0x2;
  static constexpr uint16_t kHasAttitude = 0x100;
  static constexpr uint16_t kQueryOk = 0x4000;
  static constexpr uint64_t kRecordPeriod = 5000;  // us

  explicit ZVKAVRENDMProvider(ZVKAVRENDMContainer* container) : container_(container) {}

  // Registers a client (at start-up, at most three).
  bool addClient(ZVKAVRENDMService* client);
  // The provider's state from its clients' needs: 0 off, 1 accelerometer
  // only, 2 gyroscope required; and whether an active client that needs
  // the gyroscope runs in magnetometer mode (the heading variants).
  void updateState(bool gyroRequired);
  bool magnetometerMode(uint32_t i) const { return active(i) && clients[i]->courseCapable != 0; }

  // One accelerometer sample (g) and one gyroscope sample (deg/s). Each
  // gyroscope sample runs the filters; records follow on a 5-ms grid (each
  // sample of a 200-Hz gyroscope, the sample nearest each 5 ms of a faster
  // one).
  void onAccelerometer(const ZVVec3& a, uint64_t time);
  void onGyroscope(const ZVVec3& dps, uint64_t time);
  // One raw compass sample (uT): into the container, then each
  // magnetometer-mode client's heading update. Samples at the range limit
  // and zero fields are skipped.
  void onCompass(const ZVVec3& field, uint64_t time);

  uint8_t state = 0;
  uint8_t magnetometerClient = 0;
  uint8_t gyroEnabled = 0;
  int32_t motionCounter = 0;
  ZVKAVRENDMService* clients[kClients] = {};
  uint16_t status[kClients] = {};
  uint32_t sequence[kClients] = {};
  uint32_t clientCount = 0;

 private:
  void sendAttitude(uint32_t i, uint64_t time);
  void sendMagneticAttitude(uint32_t i, uint64_t time);
  bool active(uint32_t i) const { return clients[i] != nullptr && clients[i]->linked() && clients[i]->filter(); }
  ZVKAVRENDMContainer* container_;
  uint8_t recordStarted_ = 0;
  uint64_t lastRecordTime_ = 0;
  uint64_t previousGyroTime_ = 0;
};

class ZVDMProviderModule : public ZVModule, public ZVDMProviderRequests {
 public:
  ZVDMProviderModule();
  // Back to the state at load (a cold boot of the image, tests).
  void reset();

  void start(RunLoop* loop, ZVKAVRENService* service) override;
  // A device-motion service joins (from its start); it is told once the
  // motion run loop exists. False when all three places are taken.
  bool addClient(ZVKAVRENDMService* client);
  void requestUpdate() override;

  ZVKAVRENDMContainer* container() { return &container_; }
  bool gyroscopeOn() const { return gyroOn_ != 0; }

  ZVKAVRENDMProvider provider;

  static uint32_t onUpdate(void* self);
  static uint32_t onAccelerometer(void* self);
  static uint32_t onGyroscope(void* self);
  static uint32_t onCompass(void* self);

 private:
  void followGyroscope();
  void followCompass(uint8_t before);

  ZVKAVRENDMContainer container_;
  ZVKAVRENService* service_ = nullptr;
  RunLoop* loop_ = nullptr;
  RunLoopEventSource update_{};
  ZVSignalSubscriber accel_;
  ZVSignalSubscriber gyro_;
  ZVSignalSubscriber compass_;
  ZVRingCursor accelCursor_;
  ZVRingCursor gyroCursor_;
  ZVRingCursor compassCursor_;
  uint8_t gyroOn_ = 0;
};

// The library's provider.
ZVDMProviderModule* zv_dm_provider();
