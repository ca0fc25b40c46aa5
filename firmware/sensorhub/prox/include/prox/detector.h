// The presence detector of the proximity service: from each processed
// scan's values it tracks a background and a range estimate, decides
// presence, and raises the trigger that sends the service to its
// high-frequency scans. Its record is input report A2; its attenuation
// table (fitted from the host's calibration) reports 0xA2 and 0xA3.
#pragma once

#include <cstdint>

#include "prox/calibration.h"

inline constexpr uint32_t HESKER_ATTENUATION_POINTS = 10;
inline constexpr uint32_t HESKER_DETECTOR_RECORD_SIZE = 124;  // A2 from byte 16

// Flags-word bits named by the service.
inline constexpr uint32_t HESKER_DETECTOR_CAPTURE = 1u << 13;
inline constexpr uint32_t HESKER_DETECTOR_RATIO = 1u << 15;
inline constexpr uint32_t HESKER_DETECTOR_HIGH_SIGNAL = 1u << 16;
inline constexpr uint32_t HESKER_DETECTOR_SECOND_STATE = 1u << 17;
inline constexpr uint32_t HESKER_DETECTOR_TRIGGER = 1u << 21;
inline constexpr uint32_t HESKER_DETECTOR_PRESENT = 1u << 22;

// Three-point median with the first value as is and the mean of the first
// two; the rise of the last rising run within the last two steps.
struct HeskerMedianFilter {
  float ring[8];
  uint32_t count;
  float output;
  float rise;
  float riseStart;
  void add(float x);
};

// Inverse-variance weighting of values with their spreads.
struct HeskerEstimator {
  float estimate, spread, weightedSum, weightSum;
  uint32_t count;
  void reset();
  // `weight` scales the sample's 1/spread^2 (a quarter for a weak one).
  void add(float x, float sigma, float weight = 1.0f);
};

struct HeskerAttenuationTable {
  float distance[HESKER_ATTENUATION_POINTS];
  float factor[HESKER_ATTENUATION_POINTS];
  // The factor z at a distance: linear between points, the end values
  // outside them.
  float lookup(float at) const;
};

// The built-in table, used when no fit of the calibration succeeds.
HeskerAttenuationTable HeskerBuiltInAttenuation();

// The table fitted from a calibration record: kind 1 the decay model's
// constant (*tau_ns its value in ns once the search over the constants ran,
// kept when their table does not rise and the built-in one is used; else
// 0), kinds 2 and 3 a line through the three reference points; false (the
// built-in table in *out) when the record's values do not give a usable
// fit.
bool HeskerFitAttenuation(const HeskerCalibrationValues& values, HeskerAttenuationTable* out, float* tau_ns);

// The corrected distance of a scan, within 0 to 300: the raw distance with
// its offset, then the corrections the option bits 0 and 1 select (left
// out where their divisor is 0).
float HeskerCorrectedDistance(float raw, float offset, uint8_t options, float x0, float signal_scale,
                              const HeskerCalibrationValues& values);

// Signal-to-noise scale at a range (the 39-point table).
float HeskerSignalAtRange(float range);

// What one processed scan brings the detector.
struct HeskerDetectorInput {
  float X0, X1, X2, X3, V;  // after the fine-tune compensation
  float level;              // L
  float Ts;
  uint8_t averaging;        // c
  float distance;           // d, corrected
  uint8_t mode;
  bool held;                // a TRIGGRD scan between two full runs
  bool tracker;             // report 0xA4
  bool adaptiveScanning;    // the service's adaptive state
  bool resetSignalLimit;    // report 0xA1 bit 1
  uint64_t scanStart;       // us
};

// The platform-counter work the detector leaves to the service.
struct HeskerDetectorCounters {
  bool increment23, increment21, increment22;
  uint32_t distribution[4];  // keys 28..31: a sample count, 0 for none
  bool distributionDue[4];
};

class HeskerDetector {
 public:
  void init(const HeskerCalibrationValues& values, uint64_t now);
  // One full scan (steps 4 to 8; PKT only the simple presence, a TRIGGRD
  // hold only the trigger). Returns presence.
  bool scan(const HeskerDetectorInput& in);
  // Steps 4 and 5 alone: the noise, the flags and the simple presence.
  void simplePresence(const HeskerDetectorInput& in);
  // The detector's state when scanning stops.
  void stopScanning();
  // The attenuation lookup of x at a distance: z, x / (1 - z) and the
  // normalised level kept as the last lookup's; returns 1 - z.
  float attenuate(float x, float at);
  // The 124 bytes of report A2 from its byte 16.
  void record(uint8_t* out, float level) const;

  // The restart request (the service's restart flag): a capture begins on
  // the next full scan.
  bool restartRequest = false;
  bool present = false;
  bool simplePresent = false;
  bool trigger = false;
  bool adaptive = false;  // the second tracking state
  bool capturing() const { return countdown_ > 0; }
  float firstEstimate() const { return first_.estimate; }
  uint32_t flags = 0;
  float range = 300;
  float noise = 0;
  float background = 0, spread = 0;
  float signal = 0;  // S
  float trackedLevel = 1.0e9f;
  float m = 1, baseLevel = 90;
  float tauNs = 0;
  float lastZ = 0, lastCorrected = 0, lastNormalised = 0;
  HeskerAttenuationTable table = {};
  HeskerDetectorCounters counters = {};

 private:
  void startCapture(uint64_t time);
  void track(const HeskerDetectorInput& in, float elapsed_s);
  void noiseAndFlags(const HeskerDetectorInput& in);

  HeskerCalibrationValues values_ = {};
  float r2_ = 0;
  // T of the last full scan: the margin over the background a signal
  // needs, 4 x (N + the background spread) when it was worked out.
  float noiseThreshold_ = 0;
  float signalLimit_ = 200;
  float absenceFloor_ = 0;
  float threshold_[2] = {50, 90};
  float base_[2] = {50, 90};
  float holdLevel_ = 80;
  float holdLimit_ = 80;
  float captureFloor_ = 29;
  uint32_t countdown_ = 0;
  bool lastJump_ = false;
  HeskerEstimator first_ = {}, second_ = {};
  HeskerMedianFilter signalFilter_ = {}, rangeFilter_ = {};
  uint64_t triggerTime_ = 0;
  uint64_t previousScan_ = 0;
  bool holdActive_ = false, strongMark_ = false, nearMark_ = false;
  float holdTimer_ = 0;
  bool holdRanOut_ = false;  // the run-out of this hold is handled
  float snr_ = 3.0f;  // W
  float history_[7] = {};
  float historySum_ = 0;
  uint32_t historyCount_ = 0;
  uint32_t slot_ = 0;
  int32_t strongSlot_ = -1;
  uint64_t slotStart_ = 0;
};

// The automatic element selection (element-selection mode 1): 19 steps of
// element masks of rising level; from each scan's level M = 3 X2 + X3 the
// step goes down while M is above the level limit and up while the level
// predicted for the next step stays below its target.
inline constexpr uint32_t HESKER_SELECTION_STEPS = 19;
struct HeskerElementSelection {
  uint8_t step = 11;
  float scale = 1;
  bool down = false;
  bool fresh = true;  // just reset: the step is kept once
  bool adjusting = false;
  float limit = 18000, target = 0, predicted = 0;
  float level[HESKER_SELECTION_STEPS] = {};

  static uint8_t MaskOf(uint32_t step);
  // The step levels from the elements' gains and strengths; step 11 and
  // the given scale.
  void prime(const float gain[8], const uint32_t strength[8], float start_scale);
  void reset() { fresh = true; }
  // The mask for the next scan after one with these values.
  uint8_t next(float x2, float x3);
};
