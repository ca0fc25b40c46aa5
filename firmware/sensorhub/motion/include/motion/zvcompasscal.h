// The compass calibration: the fit round (motion/zvcompassfit.h) hands
// fresh fits to a 24-row state machine that decides which calibration is
// published: the first fit is provisional, accepted fits go through a
// candidate selector that keeps the calibration most recent fits agree on,
// and a coarse state grades fits by their coverage while the device is in
// a vehicle or turns about one axis. Saturation and the host's reset clear
// it. The published record goes to event 14 (the device-motion provider
// and the motion service's type-24 report read it).
//
// ZVCompassCalibrationModule is the calibration as a motion module: it
// reads the shared compass ring (listening only: the compass runs when
// someone else asks for it) and, while compass samples flow, the
// accelerometer ring and the activity records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "motion/zvcompassfit.h"
#include "motion/zvevent.h"
#include "motion/zvois.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

static_assert(offsetof(ZVCompassCalibration, confident) == 32);
static_assert(offsetof(ZVCompassCalibration, gravity) == 36);
static_assert(offsetof(ZVCompassCalibration, scale) == 48);
static_assert(offsetof(ZVCompassCalibration, offset) == 84);
static_assert(sizeof(ZVCompassCalibration) == 96);

// The record published on event 14 (128 bytes).
struct ZVCompassPublication {
  ZVCompassCalibration calibration;
  uint8_t clearCount;
  uint8_t modelFlag;  // 1 once command 17 gave a magnitude
  uint8_t streaming;
  uint8_t reserved[5];
  uint64_t newestTime;  // of the newest compass sample processed
  float temperature, temperatureMin, temperatureMax, temperatureMean;
};
static_assert(offsetof(ZVCompassPublication, clearCount) == 96);
static_assert(offsetof(ZVCompassPublication, newestTime) == 104);
static_assert(offsetof(ZVCompassPublication, temperature) == 112);
static_assert(sizeof(ZVCompassPublication) == 128);

struct ZVCompassCandidate {
  ZVCompassCalibration record;
  uint64_t time;
};

// The candidate selector: good fits enter a ring of 15; the calibration
// whose cluster (fits with nearly the same centre and radius) is largest
// is selected, its confidence the cluster's share of the ring.
class ZVCompassSelector {
 public:
  static constexpr uint32_t kCandidates = 15;
  static constexpr float kShare = 0.06666667f;       // one candidate of 15
  static constexpr float kConfident = 0.20000002f;   // three candidates
  static constexpr float kNearCentre = 17.639997f;   // (4.2 uT)^2
  static constexpr float kFarCentre = 158.75998f;    // (12.6 uT)^2

  ZVCompassSelector();
  // Offers a record graded against the model at time t; true when the
  // selected calibration changed.
  bool offer(const ZVCompassCalibration& r, uint64_t t);
  // Clearing with severity 1 keeps the selection as the ring's only entry
  // (its confidence at most one share); severity 2 forgets it.
  void clear(uint8_t severity);
  // The size of entry i's cluster and its best entry.
  void cluster(uint32_t i, uint32_t* size, uint32_t* best) const;

  ZVRing<ZVCompassCandidate, kCandidates> ring;
  uint64_t windowEnd = 0;
  ZVCompassCandidate selected;
  float confidence = 0.0f;

 private:
  const ZVCompassCandidate& entry(uint32_t i) const { return *zv_ring_at(&ring, i); }
  bool better(float d, const ZVCompassCandidate& p) const;
  void select(const ZVCompassCandidate& p, uint64_t time, float d);
};

class ZVCompassCalibrator;
// The state machine with its owner (the rows' guards and actions reach the
// calibrator through it).
struct ZVCompassMachine {
  ZVMotionStateMachine machine;
  ZVCompassCalibrator* owner;
};

class ZVCompassCalibrator {
 public:
  enum : uint8_t { kUncalibrated = 0, kCoarse = 1, kAccepted = 2, kProvisional = 3 };
  enum : uint8_t { kFreshFit = 1, kSelected = 2, kSaturated = 3, kVehicleChanged = 4, kReset = 5, kSeeded = 6 };
  static constexpr uint32_t kRows = 24;
  static constexpr uint64_t kBlockAfterClear = 5000000;  // us

  // A: the compass's range (2400 uT, 4800 with the range flag).
  explicit ZVCompassCalibrator(float saturation = 2400.0f);

  void onAccelerometer(const ZVVec3& a, uint64_t time) { fitter.addAccelerometer(a, time); }
  // One compass sample (uT) with the compass's temperature.
  void onCompass(const ZVVec3& field, float temperature, uint64_t time);
  // An activity record's type code: in a vehicle while it is in the
  // driving group, on foot with a bit of 0x70.
  void onActivity(uint32_t typeCode);
  // Commands 37 (seed), 20 (reset, at `now`) and 17 (model magnitude).
  void command(const uint8_t* buffer, uint64_t now);

  // The fit error of the selection over the newest `newest` stored samples
  // (0: all of them).
  float selectedFitError(uint32_t newest) const;
  bool inVehicle() const { return vehicleByte != 0 && vehicleWord != 0; }
  uint8_t state() const { return machine_.machine.current; }
  void feed(uint8_t event, const void* argument) {
    machine_.owner = this;  // a calibrator may have been assigned afresh
    zv_state_machine_handle(&machine_.machine, event, argument);
  }
  void publish(const ZVCompassCalibration& c);
  void clearing(uint8_t severity, uint64_t time);

  // Where publications go (the module puts them on event 14); streaming
  // is asked of it at each publication.
  void (*listener)(void* context, ZVCompassPublication* record) = nullptr;
  void* listenerContext = nullptr;

  ZVCompassFitter fitter;
  ZVCompassSelector selector;
  ZVCompassCalibration published;
  float publishedQuality = 0.0f;
  uint32_t publications = 0;
  uint8_t clearCount = 0;
  uint8_t modelFlag = 0;
  uint8_t vehicleByte = 0, vehicleWord = 0, pedestrian = 0;
  uint8_t vehicleFit = 0;
  uint64_t vehicleFitTime = 0;
  float temperature = 0.0f, temperatureMin = 100.0f, temperatureMax = -100.0f, temperatureMean = 0.0f;
  uint64_t temperatureCount = 0;

 private:
  ZVCompassMachine machine_;
};

// Arguments of the machine's events.
struct ZVCompassFitEvent {
  ZVCompassCalibration record;
  uint64_t time;
  uint8_t singleAxis;
};
struct ZVCompassRecordEvent {
  ZVCompassCalibration record;
  uint64_t time;
};
struct ZVCompassSaturationEvent {
  uint8_t severity;
  uint64_t time;
};

class ZVCompassCalibrationModule : public ZVModule {
 public:
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* buffer) override;
  // Back to the state at load (tests that boot again).
  void reset();

  ZVCompassCalibrator* calibrator() { return &calibrator_; }
  uint8_t active() const { return active_; }

  static uint32_t onCompass(void* self);
  static uint32_t onAccelerometer(void* self);
  static uint32_t onActivity(void* self);
  static uint32_t followDemand(void* self);
  static void publish(void* self, ZVCompassPublication* record);

 private:
  ZVCompassCalibrator calibrator_;
  ZVKAVRENService* service_ = nullptr;
  uint8_t active_ = 0;
  uint8_t reading_ = 0;
  ZVSignalSubscriber compass_;
  ZVSignalSubscriber accel_;
  ZVRecordSubscriber<152> activity_;
  ZVEventObserver demand_{};
  ZVRingCursor compassCursor_;
  ZVRingCursor accelCursor_;
};

// The library's compass calibration.
ZVCompassCalibrationModule* zv_compass_calibration();
