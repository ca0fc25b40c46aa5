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
#include "motion/zvcompasscal.h"
#include "motion/zvdmservice.h"
#include "motion/zvevent.h"
#include "motion/zvois.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

// The course data of event 21: the vehicle's speed over ground and its
// course. The image has no producer of them yet (a positioning source
// would publish them); the provider's course path reads them.
struct ZVCourseData {
  uint32_t kind;              // 1: a course fix
  int32_t speed;              // 2^-24 m/s
  int32_t speedUncertainty;   // 2^-24 m/s
  float course;               // degrees from north, negative: none
  float courseUncertainty;    // degrees
};
static_assert(sizeof(ZVCourseData) == 20);

// The compass path's anomaly test: the calibrated field's deviation from
// the calibration's ball (| |calibrated| - 1 |) is judged clean or
// disturbed from its size against a threshold that adapts while the field
// stays quiet, its change from a reference, its change over the last
// block of 10 samples and the spread of its filtered value over that
// block.
struct ZVFieldAnomaly {
  static constexpr float kThreshold = 0.1f;
  static constexpr float kThresholdLimit = 0.3f;
  static constexpr uint64_t kQuietTime = 180000000ull;  // us
  static constexpr uint32_t kBlock = 10;

  void clear() { *this = ZVFieldAnomaly{}; }
  // One sample's deviation at the calibration's quality; true: clean.
  bool update(float deviation, float quality, uint64_t time);

  float threshold = kThreshold;
  uint64_t lastTime = 0;
  uint64_t quietSince = 0;
  uint32_t samples = 0;
  float filtered = 0.0f;
  float blockStart = 0.0f, blockSum = 0.0f, blockSquares = 0.0f;
  float shortChange = 0.0f, spread = 0.0f;
  float reference = 0.0f;
  uint8_t referenceHeld = 0, rearmed = 0;
  uint8_t clean = 0;
};

class ZVKAVRENDMProvider {
 public:
  static constexpr uint32_t kClients = 3;
  static constexpr uint32_t kRecordBytes = 52;
  static constexpr uint32_t kMagRecordBytes = 92;
  static constexpr float kCompassRange = 2400.0f;       // uT
  static constexpr float kWideCompassRange = 4800.0f;   // uT, the compass's range flag set
  static constexpr uint32_t kCompassRangeProperty = 216;
  static constexpr uint16_t kCompassAccepted = 0x8;
  static constexpr uint16_t kVisionCompassAccepted = 0x20;
  static constexpr uint16_t kCourseMode = 0x800;
  static constexpr uint16_t kMagneticOk = 0x2000;
  static constexpr uint16_t kGyroSaturated = 0x1;
  static constexpr uint16_t kHighAcceleration = 0x2;
  static constexpr uint16_t kHasAttitude = 0x100;
  static constexpr uint16_t kQueryOk = 0x4000;
  static constexpr uint16_t kCalibrationValid = 0x400;
  static constexpr uint16_t kBiasReceived = 0x200;
  static constexpr uint16_t kVisionBiasValid = 0x80;
  static constexpr uint16_t kBiasConverged = 0x10;
  static constexpr uint16_t kCalibrationConfident = 0x1000;
  static constexpr uint8_t kCourseAllowed = 2;  // a client's report mode
  static constexpr float kStableRotation = 0.02617994f;  // rad
  static constexpr uint64_t kVehicleTimeout = 90000000ull;   // us
  static constexpr uint64_t kCourseTimeout = 1200000000ull;  // us
  static constexpr uint64_t kRecordPeriod = 5000;  // us

  explicit ZVKAVRENDMProvider(ZVKAVRENDMContainer* container) : container_(container) {
    rotationTracker.init(static_cast<int32_t>(kRecordPeriod), 1);
    rotationTracker.enabled = 1;
  }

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
  // The compass calibration's record (event 14): the calibration in use
  // for the field and the magnetometer clients' bits.
  void onCalibration(const ZVCompassPublication& p);
  // An activity record (event 3): the vehicular state, then course mode
  // left where the device walks, stands still with a good calibration or
  // has no recent course.
  void onActivity(const uint8_t* record);
  // The gyroscope-bias record (event 0, 52 bytes: bias x, y, z in rad/s
  // first, converged at byte 32): the filters' bias, and 0x200 (0x210
  // once converged) for every active client.
  void onBiasRecord(const uint8_t* record);
  // The vision-compass bias (event 8: command 35's f64 bias in degrees at
  // byte 1 and its uncertainty at byte 9) for the clients with vision
  // compass enabled: kept with its rotation about z, 0x80 while valid.
  void onVisionBias(const uint8_t* command);
  // Course data (event 21) for the clients allowed course correction.
  void onCourse(const ZVCourseData& d, uint64_t time);
  // The rotation the device made over the rotation tracker's history
  // (rad): 2 acos of its similarity measure (0 until the history is full).
  float recentRotation() const;
  // The gyroscope goes off: the tracker restarts (its statistics cleared).
  void gyroscopeStopped() { rotationTracker.reset(); }

  uint8_t state = 0;
  uint8_t magnetometerClient = 0;
  uint8_t gyroEnabled = 0;
  int32_t motionCounter = 0;
  ZVKAVRENDMService* clients[kClients] = {};
  uint16_t status[kClients] = {};
  uint32_t sequence[kClients] = {};
  uint32_t clientCount = 0;

  ZVRotationTracker rotationTracker;
  // The status word of event 28, as published (no producer in the image).
  uint32_t statusWord = 0;
  // Samples at or beyond it are skipped: 2400 uT, 4800 with the compass
  // service's range flag (property 216, read once at the start).
  float compassRange = kCompassRange;
  ZVFieldAnomaly anomaly;
  ZVCompassCalibration calibration = zv_calibration_empty();
  uint8_t calibrationChanged[kClients] = {};
  uint8_t stable[kClients] = {};
  float visionBias[kClients] = {};
  ZVQuat visionRotation[kClients] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
  uint8_t vehicular = 0, moving = 0;
  uint64_t vehicularSince = 0, vehicularEnded = 0;

 private:
  void leaveCourseMode(uint32_t i, bool walking, bool vehicleTimeout, bool courseTimeout, uint32_t activity);
  void followBits(uint32_t i, uint16_t bits, bool on);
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
  // How long an accelerometer sample waits for the gyroscope's (us).
  static constexpr uint64_t kGyroscopeWaitUs = 250000;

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
  static uint32_t onCalibration(void* self);
  static uint32_t onBiasRecord(void* self);
  static uint32_t onVisionBias(void* self);
  static uint32_t onActivity(void* self);
  static uint32_t onCourse(void* self);
  static uint32_t onStatusWord(void* self);

 private:
  void drainSamples();
  void followGyroscope(uint64_t now);
  void followCompass(uint8_t before);

  ZVKAVRENDMContainer container_;
  ZVKAVRENService* service_ = nullptr;
  RunLoop* loop_ = nullptr;
  RunLoopEventSource update_{};
  ZVSignalSubscriber accel_;
  ZVSignalSubscriber gyro_;
  ZVSignalSubscriber compass_;
  ZVRecordSubscriber<sizeof(ZVCompassPublication)> calibration_;
  ZVRecordSubscriber<152> activity_;
  ZVRecordSubscriber<52> bias_;
  ZVRecordSubscriber<17> vision_;
  ZVRecordSubscriber<sizeof(ZVCourseData)> course_;
  ZVRecordSubscriber<4> statusWord_;
  ZVRingCursor accelCursor_;
  ZVRingCursor gyroCursor_;
  ZVRingCursor compassCursor_;
  uint8_t gyroOn_ = 0;
  uint64_t lastGyroTime_ = 0;
};

// The library's provider.
ZVDMProviderModule* zv_dm_provider();
