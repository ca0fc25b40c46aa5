// The stabilisation lookup module: the motion module that owns the
// camera's stabilisation feed in the image. It takes the gyroscope (1 ms)
// and accelerometer (10 ms) samples straight from their services as its
// own client of each while the feed runs, writes the feed's 94-byte motion
// packets to the stabilisation link ("dorvane", which puts them in the
// camera's motion ring) and the override copies to the host through "zvl".
// The feed follows the host's Configure (event 7: `stickyISP` keeps a
// running feed on, `ISPMode` is the override mode and makes the host a
// client), the sensor-shift module's state (event 11: properties 212,
// active, and 213, its interval) and the gyroscope-bias records (event 0),
// the first of which after a start primes it.
//
// Its run sources are on the service's loop, where the sensors deliver
// their samples, so the 1-kHz path needs no lock.
#pragma once

#include <cstdint>

#include "Kavren/service.h"
#include "motion/zvevent.h"
#include "motion/zvois.h"
#include "motion/zvservice.h"

// The feed of the image: every gyroscope sample also runs the rotation
// tracker; a start resets the tracker and primes at once with the newest
// bias record when there is one; the first prime takes the tracker's
// attitude (the turn since the start), later records only renew the bias
// and the record's fields the packets carry.
class ZVStabilisationFeed : public ZVKAVRENSensorFusionOIS {
 public:
  explicit ZVStabilisationFeed(ZVOISSink* sink) : ZVKAVRENSensorFusionOIS(sink) {}

  void feedGyroSample(uint64_t receiveTime, uint64_t sampleTime, const ZVVec3& rateDps) override;
  void prime(const uint8_t* biasRecord) override;
  void startStop(bool on) override;
  // A new bias record from its producer.
  void takeBiasRecord(const uint8_t* record);

  ZVRotationTracker tracker;
  uint8_t heldRecord[kBiasRecordBytes] = {};
  uint8_t haveRecord = 0;
};

class ZVStabilisationModule : public ZVModule, public ZVOISSink {
 public:
  static constexpr int32_t kSamplePeriodUs = 1000;
  static constexpr uint32_t kGyroIntervalUs = 1000;
  static constexpr uint32_t kAccelIntervalUs = 10000;
  // Configure bytes the feed reads.
  static constexpr uint32_t kStickyAt = 7;
  static constexpr uint32_t kModeAt = 9;

  void start(RunLoop* loop, ZVKAVRENService* service) override;

  bool writeCameraPacket(const uint8_t* packet, uint32_t length) override;
  void sendHostCopy(const uint8_t* bytes, uint32_t length) override;
  void startSensors(bool on) override;
  uint64_t now() override;

  static uint32_t onConfigure(void* self);
  static uint32_t onShift(void* self);
  static uint32_t onBias(void* self);
  static void onSample(void* context, kavren_service_entry* row, const void* header, uint64_t header_length,
                       const void* data, uint64_t length, uint32_t flags);

  ZVStabilisationFeed feed{this};
  uint32_t cameraWrites = 0, cameraFailures = 0, hostCopies = 0;

 private:
  void recomputeRate();

  ZVKAVRENService* service_ = nullptr;
  kavren_service_entry* camera_ = nullptr;
  ZVKAVRENServiceInterface gyro_, accel_;
  ZVRecordSubscriber<46> configure_;
  ZVRecordSubscriber<8> shift_;
  ZVRecordSubscriber<ZVKAVRENSensorFusionOIS::kBiasRecordBytes> bias_;
};
ZVStabilisationModule* zv_stabilisation_module();
