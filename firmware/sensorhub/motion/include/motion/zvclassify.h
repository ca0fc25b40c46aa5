// Motion classification: the Gaussian classifier of the spectral features
// (projected to 8 dimensions, one precision matrix a class, posteriors
// carried from run to run and decaying to the priors over long gaps), and
// the classification module that owns the accelerometer's window groups,
// drives a spectrum run every 128 new 50-Hz samples, classifies, runs the
// activity session and publishes the results on the motion events.
#pragma once

#include <cstdint>

#include "motion/zvactivity.h"
#include "motion/zvactivitymachine.h"
#include "motion/zvevent.h"
#include "motion/zvfeatures.h"
#include "motion/zvmath.h"
#include "motion/zvmotionstate.h"
#include "motion/zvpace.h"
#include "motion/zvpeaks.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

inline constexpr uint32_t ZV_CLASSES = 9;
inline constexpr uint32_t ZV_PROJECTED = 8;

enum : uint32_t {
  kTypeSemiStationary = 0xC,
  kTypeDrivingArm = 0x71000,
  kTypeDrivingStowed = 0x81000,
};

// A trained model: the image carries its own; tests give small ones.
struct ZVClassifierModel {
  uint32_t count;
  float priors[ZV_CLASSES];
  uint32_t types[ZV_CLASSES];
  float means[ZV_CLASSES][ZV_PROJECTED];
  float precision[ZV_CLASSES][ZV_PROJECTED * ZV_PROJECTED];
  float coefficients[ZV_CLASSES];
  float projection[ZV_PROJECTED][ZV_FEATURES];
  const float* transition;  // count x count, or null
};

// The per-class decision thresholds: 0.25 for the first, 0.5 the others.
float zv_class_threshold(uint32_t index);

class ZVMotionClassifierMovra2 {
 public:
  static constexpr uint64_t kDecayAfterUs = 12800000;

  explicit ZVMotionClassifierMovra2(const ZVClassifierModel* model);
  void resetToPriors();
  // The decay over a long gap, the projection, the likelihoods and the
  // posterior of one feature vector at `now`.
  void update(const float* features, uint64_t now);
  // The likelihood of each class for one feature vector, the posterior
  // left as it is.
  void likelihoods(const float* features, float out[ZV_CLASSES]) const;
  // The class of a type code; -1 when the model has none.
  int32_t indexOf(uint32_t type) const;
  // The decided type code (0: none), with the prediction step or the
  // reset to the priors.
  uint32_t decide();
  // The n-th most probable class (the last for n >= count).
  ZVPair ranked(uint32_t n);

  const ZVClassifierModel* model;
  int32_t count;
  float probability[ZV_CLASSES] = {};
  float unnormalised[ZV_CLASSES] = {};
  float likelihood[ZV_CLASSES] = {};
  float evidence = 0.0f;
  uint8_t underflow = 0;
  uint64_t lastUpdate = 0;

 private:
  ZVPair sorted_[ZV_CLASSES] = {};
  uint8_t isSorted_ = 0;
  float projection_[ZV_PROJECTED][ZV_FEATURES];
};

// The classification module's records on the motion events.
inline constexpr uint32_t ZV_ACTIVITY_RECORD_BYTES = 152;  // event 3
inline constexpr uint32_t ZV_PEDESTRIAN_RECORD_BYTES = 72;  // event 23
inline constexpr uint32_t ZV_SUMMARY_RECORD_BYTES = 112;    // event 19
inline constexpr uint32_t ZV_SIMULATED_RECORD_BYTES = 104;  // command 19

// The activity summary (event 19): where its fields sit.
enum : uint32_t {
  ZV_SUMMARY_TIME = 0,          // u64 the batch's time
  ZV_SUMMARY_CODE = 8,          // u32 the motion code
  ZV_SUMMARY_COUNT = 12,        // i32 classifications so far
  ZV_SUMMARY_FLAGS = 16,        // u32 the decided type code
  ZV_SUMMARY_MOTION_STATE = 20, // u32 the motion-state machine's state
  ZV_SUMMARY_MOVING = 24,       // u8 in motion
  ZV_SUMMARY_FAST = 25,         // u8 fast by positioning
  ZV_SUMMARY_CONTEXT = 26,      // u8 the context flag byte
  ZV_SUMMARY_ATTITUDE = 27,     // u8 bit 0 gravity-aligned, bit 1 attitude locked
  ZV_SUMMARY_STEPS = 28,        // i32 total steps
  ZV_SUMMARY_CONFIDENCE = 32,   // f32 the most probable class's probability
  ZV_SUMMARY_DECIDED_AT = 40,   // u64 the time of the last classification
  ZV_SUMMARY_LEVEL = 48,        // u32 the second activity machine's output level
  ZV_SUMMARY_ACTIVITY2 = 52,    // u32 the second activity machine's state
  ZV_SUMMARY_ACTIVITY1 = 56,    // u32 the first's
  ZV_SUMMARY_MAGNITUDE = 60,    // f32 the motion-state machine's motion magnitude
  ZV_SUMMARY_REFERENCE_TILT = 64,  // f32 the resting attitude's tilt (rad)
  ZV_SUMMARY_LOCKED_BATCHES = 68,  // u32 consecutive locked batches
  ZV_SUMMARY_SIMULATED = 72,    // u8 the simulated state is in force
};

class ZVMotionClassification : public ZVModule {
 public:
  static constexpr uint32_t kBatch = 32;
  static constexpr uint32_t kNew50 = 16;

  ZVMotionClassification();
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* buffer) override;
  static void onSpeedCommand(void* self, const uint8_t* command);
  void speedCommand(const uint8_t* command);

  // The model the classification runs with (null: no classification).
  void setModel(const ZVClassifierModel* model);
  // Every whole batch the ring holds past the read position.
  void run();
  // One batch of 32 samples (the tests' entry point too).
  void processBatch(const ZVAccelRecord* samples);
  static uint32_t onSamples(void* self);
  static uint32_t onDemand(void* self);

  ZVWindowGroup g100, g25;
  ZVSpectrumSource source{&g100};
  ZVSpectralFeatureExtractor extractor;
  ZVBandEnergyConsumer bandEnergy;
  ZVSpectralPeaks peaks;
  ZVBandClassifier bands;
  ZVActivitySession session{&source, &peaks, &bands};
  ZVPaceTracker pace;
  ZVMotionClassifierMovra2 classifier{nullptr};
  ZVGravityFrame gravity;
  ZVShortStats axesShort{}, componentsShort{};
  ZVMotionStateMachine20 motionState;
  ZVActivityMachine activity1, activity2;
  ZVRing<float, ZVActivityMachine::kSumWindow> likelihoodWindows[3];
  int32_t indexOfSS = -1, indexOfDrivingArm = -1, indexOfDrivingStowed = -1;

  // Context.
  float positioningSpeed = 0.0f;
  uint64_t positioningTime = 0;
  float basebandLower = 0.0f;
  uint64_t basebandTime = 0;
  uint8_t radioState = 0;
  uint64_t radioTime = 0;
  uint8_t contextFlags = 0;
  uint64_t referenceTime = 0;
  uint8_t basebandSpeedFlag = 0;
  uint8_t alternativeMode = 0;  // the faster speed threshold (5.556 m/s)
  uint8_t simulated = 0;
  uint32_t simulatedValue = 0;
  uint8_t simulatedRecord[ZV_SIMULATED_RECORD_BYTES] = {};
  uint8_t suppressSticky = 0, suppressCurrent = 0, suppressHistory = 0;
  uint8_t slot34Enabled = 0;
  uint32_t slot34 = 0;
  uint8_t secondSource = 0;
  uint8_t quiet = 0;  // the last classification found the device at rest
  uint8_t summary[ZV_SUMMARY_RECORD_BYTES] = {};
  uint8_t motionValue[4] = {};  // event 17

  uint64_t batchTime = 0;
  uint64_t previousTime = 0, accumulated = 0;
  uint32_t intervalCount = 0, meanInterval = 0;
  int32_t count50 = 0;
  ZVRingCursor cursor;
  uint32_t lastType = 0;
  int32_t stepSnapshot = 0;
  uint64_t lastStepIncrease = 0;
  // The session's totals the pace tracker was last given.
  struct {
    int32_t steps;
    float time, distance;
  } paceFed_ = {0, 0.0f, 0.0f};
  float tiltAverage = 0.0f;
  float walkingSpeed = 0.0f;
  uint32_t classifications = 0;
  uint64_t decidedAt = 0;  // the last classification's batch time
  uint8_t activity[ZV_ACTIVITY_RECORD_BYTES] = {};
  uint8_t pedestrian[ZV_PEDESTRIAN_RECORD_BYTES] = {};

 private:
  void spectrumRun();
  void classify();
  void likelihoodFeed(bool quietCase);
  void feedMotionState();
  bool atRest() const;
  float speedThreshold() const { return alternativeMode ? 5.556f : 0.2778f; }
  void publishActivity(bool classified);
  void publishSummary();
  void publishPedestrian();
  void publishMotionValue();
  static uint32_t onRadioState(void* self);

  ZVKAVRENService* service_ = nullptr;
  ZVWindow<ZV_GROUP_SAMPLES> tilt_;
  uint8_t published_[ZV_ACTIVITY_RECORD_BYTES] = {};
  ZVSignalSubscriber samples_;
  ZVSignalSubscriber secondSamples_;  // event 27
  ZVRecordSubscriber<5> radio_;       // event 10: the baseband's speed packets
  ZVEventObserver demand3_{}, demand23_{};
};

// The library's classification module.
ZVMotionClassification* zv_classification();
// The model the image's classification runs with.
const ZVClassifierModel* zv_image_model();
