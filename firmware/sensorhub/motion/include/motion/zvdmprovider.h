// The device-motion provider: hands every accelerometer and gyroscope
// sample to the filters of the active device-motion clients, decides when
// the gyroscope is needed, and after each gyroscope sample builds each
// client's 52-byte attitude record (kind 3) and gives it to the client's
// push. Fixed storage; the motion run loop.
#pragma once

#include <cstdint>

#include "motion/zvattitude.h"
#include "motion/zvdmservice.h"

class ZVKAVRENDMProvider {
 public:
  static constexpr uint32_t kClients = 3;
  static constexpr uint32_t kRecordBytes = 52;
  static constexpr uint16_t kGyroSaturated = 0x1;
  static constexpr uint16_t kHighAcceleration = 0x2;
  static constexpr uint16_t kHasAttitude = 0x100;
  static constexpr uint16_t kQueryOk = 0x4000;

  explicit ZVKAVRENDMProvider(ZVKAVRENDMContainer* container) : container_(container) {}

  // Registers a client (at start-up, at most three).
  bool addClient(ZVKAVRENDMService* client);
  // The provider's state from its clients' needs: 0 off, 1 accelerometer
  // only, 2 gyroscope required.
  void updateState(bool gyroRequired);

  // One accelerometer sample (g) and one gyroscope sample (deg/s).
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
};
