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
  static constexpr uint16_t kGyroSaturated = 0x1;
  static constexpr uint16_t kHighAcceleration = 0x2;
  static constexpr uint16_t kHasAttitude = 0x100;
  static constexpr uint16_t kQueryOk = 0x4000;
  static constexpr uint64_t kRecordPeriod = 5000;  // us

  explicit ZVKAVRENDMProvider(ZVKAVRENDMContainer* container) : container_(container) {}

  // Registers a client (at start-up, at most three).
  bool addClient(ZVKAVRENDMService* client);
  // The provider's state from its clients' needs: 0 off, 1 accelerometer
  // only, 2 gyroscope required.
  void updateState(bool gyroRequired);

  // One accelerometer sample (g) and one gyroscope sample (deg/s). Each
  // gyroscope sample runs the filters; records follow on a 5-ms grid (each
  // sample of a 200-Hz gyroscope, the sample nearest each 5 ms of a faster
  // one).
  void onAccelerometer(const ZVVec3& a, uint64_t time);
  void onGyroscope(const ZVVec3& dps, uint64_t time);

  uint8_t state = 0;
  uint8_t gyroEnabled = 0;
  int32_t motionCounter = 0;
  ZVKAVRENDMService* clients[kClients] = {};
  uint16_t status[kClients] = {};
  uint32_t sequence[kClients] = {};
  uint32_t clientCount = 0;

 private:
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

 private:
  void followGyroscope();

  ZVKAVRENDMContainer container_;
  ZVKAVRENService* service_ = nullptr;
  RunLoop* loop_ = nullptr;
  RunLoopEventSource update_{};
  ZVSignalSubscriber accel_;
  ZVSignalSubscriber gyro_;
  ZVRingCursor accelCursor_;
  ZVRingCursor gyroCursor_;
  uint8_t gyroOn_ = 0;
};

// The library's provider.
ZVDMProviderModule* zv_dm_provider();
