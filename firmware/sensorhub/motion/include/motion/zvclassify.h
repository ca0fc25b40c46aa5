// Motion classification: the Gaussian classifier of the spectral features
// (projected to 8 dimensions, one precision matrix a class, posteriors
// carried from run to run and decaying to the priors over long gaps), and
// the classification module that owns the accelerometer's window groups,
// drives a spectrum run every 128 new 50-Hz samples, classifies, runs the
// activity session and publishes the results on the motion events.
#pragma once

#include <cstdint>

#include "motion/zvactivity.h"
#include "motion/zvevent.h"
#include "motion/zvfeatures.h"
#include "motion/zvmath.h"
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

class ZVMotionClassification : public ZVModule {
 public:
  static constexpr uint32_t kBatch = 32;
  static constexpr uint32_t kNew50 = 16;

  ZVMotionClassification();
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* buffer) override;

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

  uint64_t batchTime = 0;
  uint64_t previousTime = 0, accumulated = 0;
  uint32_t intervalCount = 0, meanInterval = 0;
  int32_t count50 = 0;
  ZVRingCursor cursor;
  uint32_t lastType = 0;
  int32_t stepSnapshot = 0;
  uint64_t lastStepIncrease = 0;
  float tiltAverage = 0.0f;
  float walkingSpeed = 0.0f;
  uint32_t classifications = 0;
  uint8_t activity[ZV_ACTIVITY_RECORD_BYTES] = {};
  uint8_t pedestrian[ZV_PEDESTRIAN_RECORD_BYTES] = {};

 private:
  void spectrumRun();
  void classify();
  void publishActivity(bool classified);

  ZVKAVRENService* service_ = nullptr;
  ZVWindow<ZV_GROUP_SAMPLES> tilt_;
  uint8_t published_[ZV_ACTIVITY_RECORD_BYTES] = {};
  uint32_t accumulatedSteps_ = 0;
  float accumulatedSeconds_ = 0.0f, accumulatedMetres_ = 0.0f;
  ZVSignalSubscriber samples_;
  ZVEventObserver demand3_{}, demand23_{};
};

// The library's classification module.
ZVMotionClassification* zv_classification();
