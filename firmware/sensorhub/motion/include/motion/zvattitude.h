// The attitude filter of the device-motion clients: a three-state
// error-state Kalman filter whose attitude is a unit quaternion (x, y, z, w;
// R(q) maps device axes to the reference frame, z up), whose error state is
// a small body-frame rotation vector and whose covariance is kept as U D U^T.
// Gyroscope samples propagate it (Rodrigues transition, modified weighted
// Gram-Schmidt time update); accelerometer samples correct roll and pitch
// through three scalar Bierman updates and never the heading.
//
// The container holds the sensor windows every filter of one provider
// reads. Everything is single precision in fixed storage: nothing here
// allocates. All of it runs on the motion run loop's thread.
#pragma once

#include <cstdint>

#include "motion/zvmath.h"

// Sliding windows and first-order filters ------------------------------------------

// A window of N floats with running sums in double precision; the mean and
// variance are recomputed in single precision on the first read after an
// add (n of 0 or 1: the mean is the sum, the variance 0; a non-positive
// variance reads as 0).
template <uint32_t N>
struct ZVRunningWindow {
  uint8_t stale = 1;
  float mean = 0.0f;
  float variance = 0.0f;
  double sum = 0.0;
  double sumOfSquares = 0.0;
  ZVRing<float, N> ring;
};

template <uint32_t N>
void zv_running_add(ZVRunningWindow<N>* w, float value) {
  if (w->ring.header.count == w->ring.header.capacity) {
    const double oldest = *zv_ring_at(&w->ring, 0);
    w->sum -= oldest;
    w->sumOfSquares -= oldest * oldest;
  }
  w->sum += value;
  w->sumOfSquares += static_cast<double>(value) * value;
  zv_ring_push(&w->ring, value);
  w->stale = 1;
}

template <uint32_t N>
void zv_running_refresh(ZVRunningWindow<N>* w) {
  if (w->stale == 0) return;
  const uint32_t n = w->ring.header.count;
  const float sum = static_cast<float>(w->sum);
  if (n <= 1) {
    w->mean = sum;
    w->variance = 0.0f;
  } else {
    w->mean = sum / static_cast<float>(n);
    const float v = (static_cast<float>(w->sumOfSquares) - w->mean * sum) / static_cast<float>(n);
    w->variance = v > 0.0f ? v : 0.0f;
  }
  w->stale = 0;
}

template <uint32_t N>
void zv_running_clear(ZVRunningWindow<N>* w) {
  *w = ZVRunningWindow<N>{};
}
template <uint32_t N>
float zv_running_mean(ZVRunningWindow<N>* w) {
  zv_running_refresh(w);
  return w->mean;
}
template <uint32_t N>
float zv_running_variance(ZVRunningWindow<N>* w) {
  zv_running_refresh(w);
  return w->variance;
}
template <uint32_t N>
bool zv_running_full(const ZVRunningWindow<N>& w) {
  return w.ring.header.count == w.ring.header.capacity;
}

// alpha = 1 - exp(-dt / tau) (1 for tau 0). The first three inputs are
// averaged; from the fourth on, state += alpha (input - state). A count of
// 3 seeds the filter with its state.
struct ZVLowPass {
  int32_t count = 0;
  float alpha = 1.0f;
  float state = 0.0f;
};
struct ZVLowPass3 {
  int32_t count = 0;
  float alpha = 1.0f;
  ZVVec3 state{0.0f, 0.0f, 0.0f};
};
void zv_lowpass_setup(ZVLowPass* f, float tau, float dt);
void zv_lowpass_input(ZVLowPass* f, float x);
void zv_lowpass_seed(ZVLowPass* f, float x);
void zv_lowpass3_setup(ZVLowPass3* f, float tau, float dt);
void zv_lowpass3_input(ZVLowPass3* f, const ZVVec3& x);
void zv_lowpass3_seed(ZVLowPass3* f, const ZVVec3& x);

// A ZVLowPass3 that reports one output per decimation period: every input
// goes through the filter, and an input at least the period (less half the
// last sample interval) after the previous output is an output (the first
// input is one). Kept by time, so a sensor faster than the filter's sample
// interval still gives one output a period.
struct ZVDecimatingLowPass3 {
  ZVLowPass3 filter;
  uint64_t period = 0;  // us
  uint64_t lastOutput = 0;
  uint64_t previous = 0;
  uint8_t started = 0;
};
void zv_decimating_setup(ZVDecimatingLowPass3* f, float tau, float dt, uint64_t period);
// Back to its first input (the same set-up).
void zv_decimating_restart(ZVDecimatingLowPass3* f);
// True when this input is an output (the filter's state).
bool zv_decimating_input(ZVDecimatingLowPass3* f, const ZVVec3& x, uint64_t time);

// Accelerometer noise: each row maps x to clamp(slope x + intercept, lower,
// upper). Rows: 0 largest per-axis deviation of the window; 1 |window mean
// magnitude - 1|; 2 mean gyroscope rate; 3 and 4 the recovery update's
// fallbacks (average gravity, gyroscope rate).
struct ZVAccelNoiseRow {
  float lower, upper, slope, intercept;
};
struct ZVAccelNoiseTable {
  ZVAccelNoiseRow rows[5];
};
extern const ZVAccelNoiseTable kZvAccelNoise;
float zv_noise_row(const ZVAccelNoiseTable& t, int row, float x);

// The sensor windows one provider keeps for its clients' filters ---------------------

struct ZVKAVRENDMContainer {
  static constexpr uint32_t kAccelWindow = 16;
  static constexpr uint32_t kGyroHistory = 32;

  ZVRing<ZVVec3, kAccelWindow> accelWindow;  // g
  ZVLowPass3 averageGravityFilter;           // of every accelerometer sample
  ZVVec3 averageGravity{0.0f, 0.0f, 0.0f};   // g
  ZVRing<float, kGyroHistory> gyroRates;     // |rate - bias|, rad/s
  uint32_t numSamplesForPartialGyroStats = kGyroHistory;
  uint64_t previousGyroTime = 0;  // us; 0 before the first sample
  uint8_t gyroValid = 0;
  uint8_t useAverageGravity = 0;
  uint8_t quiescent = 0;
  ZVVec3 gyroNoise{0.0005f, 0.0005f, 0.0005f};
  ZVVec3 gyroBias{0.0f, 0.0f, 0.0f};  // rad/s
  ZVVec3 previousGyro{0.0f, 0.0f, 0.0f};

  // The magnetometer's side (the heading variants read it).
  static constexpr uint32_t kMagWindow = 16;
  ZVRing<ZVVec3, kMagWindow> magWindow;  // raw field, uT
  // The compass calibration in use: the hard-iron offset (uT), the local
  // field's strength (uT) the calibrated field is scaled by, its level,
  // quality, fresh bit and the gravity direction it was made under.
  ZVVec3 calibrationOffset{0.0f, 0.0f, 0.0f};
  float fieldStrength = 50.0f;
  uint8_t calibrationLevel = 0;
  float calibrationQuality = 0.0f;
  uint8_t calibrationFresh = 0;
  ZVVec3 calibrationGravity{0.0f, 0.0f, -1.0f};
  // Kept per field sample: | |calibrated| - 1 |, the per-axis deviation of
  // the calibrated window, and whether a field arrived.
  float fieldError = 0.0f;
  ZVVec3 magDisturbance{0.0f, 0.0f, 0.0f};
  uint8_t fieldValid = 0;
  // Headings are to true north (else the output turns by 180 degrees).
  uint8_t trueNorth = 1;
  // The course data's validity and the axis whose tilt widens the course
  // variance (zero: never widened).
  uint8_t courseValid = 0;
  ZVVec3 courseReferenceAxis{0.0f, 0.0f, 0.0f};
};

void zv_dm_container_init(ZVKAVRENDMContainer* c);
// One accelerometer sample (g) into the window and the average gravity.
void zv_dm_container_add_accel(ZVKAVRENDMContainer* c, const ZVVec3& a);
// Records a gyroscope sample (rad/s) as the previous one, after the
// filters propagated with it.
void zv_dm_container_add_gyro(ZVKAVRENDMContainer* c, const ZVVec3& rate, uint64_t timestamp);
// The window's mean magnitude within 0.05 of 1 g and the length of its
// per-axis variance vector below 0.01.
bool zv_dm_container_static(const ZVKAVRENDMContainer& c);
// One raw field sample (uT) into the window, its error and disturbance.
void zv_dm_container_add_field(ZVKAVRENDMContainer* c, const ZVVec3& raw);
// A raw field corrected by the calibration in use (units of the field).
ZVVec3 zv_dm_container_calibrated(const ZVKAVRENDMContainer& c, const ZVVec3& raw);

// Quaternion and 3x3 helpers (matrices by columns: (row i, column j) at
// i + 3j) ------------------------------------------------------------------------

// R(q)^T (0, 0, -1): the reading of a resting accelerometer, in g.
ZVVec3 zv_predicted_down(const ZVQuat& q);
ZVVec3 zv_rotate(const ZVQuat& q, const ZVVec3& v);
ZVQuat zv_quat_from_rotation(const ZVVec3& theta);
// q (x) dq, normalised: dq is an increment in the device frame.
ZVQuat zv_compose(const ZVQuat& dq, const ZVQuat& q);
void zv_quat_normalize(ZVQuat* q);
ZVQuat zv_quat_conjugate(const ZVQuat& q);
// Degrees in [0, 360); 270 for the identity.
float zv_heading(const ZVQuat& q);
ZVVec3 zv_flattened_forward(const ZVQuat& q);
ZVVec3 zv_vec3_cross(const ZVVec3& a, const ZVVec3& b);
float zv_vec3_dot(const ZVVec3& a, const ZVVec3& b);
// P symmetric (pairs within 1e-16) and positive definite into U and D.
bool zv_factor_ud(const float p[9], ZVUD* ud);

// The filter --------------------------------------------------------------------------

class ZVAttitudeFilter {
 public:
  explicit ZVAttitudeFilter(ZVKAVRENDMContainer* container);
  virtual ~ZVAttitudeFilter() = default;

  virtual void reset();
  virtual const ZVQuat* state() const { return &q; }
  virtual bool headingFlag() const { return false; }
  // The attitude from gravity, once the accelerometer window is full.
  virtual void initialize();

  bool initializeState(const ZVVec3& observed, const ZVVec3& reference, float tau);
  void propagate(const ZVVec3& gyro, uint64_t timestamp);
  void propagateRotation(const ZVVec3& rotation, const ZVVec3& processNoise);
  float elapsedSinceGyro(uint64_t timestamp) const;
  bool updateAccelerometer();
  void applyVectorUpdate(const ZVVec3& measured, const ZVVec3& predicted, bool limitCorrection, float variance);
  ZVVec3 userAcceleration() const;

  // The default covariance: diag(0.0109, 0.0109, 0.0005) factored.
  void setDefaultCovariance();

  ZVRunningWindow<8> innovationWindow;
  ZVRunningWindow<8> driftWindow;
  ZVVec3 previousDown{0.0f, 0.0f, 0.0f};
  uint8_t initialized = 0;
  ZVQuat q{0.0f, 0.0f, 0.0f, 1.0f};
  ZVUD ud{};
  ZVKAVRENDMContainer* container;
  const ZVAccelNoiseTable* noise = &kZvAccelNoise;
  ZVLowPass3 predictedDownFilter;
  ZVLowPass acceptanceFilter;
  int32_t statsCounter = 0;
  // Set by the last updateAccelerometer: the gate's verdict and variance
  // (the provider's status bits and the tests read them).
  uint8_t lastAccepted = 0;
  uint8_t lastStatisticsRound = 0;
  float lastVariance = 0.0f;

 private:
  void setUpFilters();
};

// The heading variant: magnetometer north alignment and updates, and the
// vehicle's course.
class ZVCourseCorrectionFilter : public ZVAttitudeFilter {
 public:
  explicit ZVCourseCorrectionFilter(ZVKAVRENDMContainer* container);

  void reset() override;
  const ZVQuat* state() const override;
  bool headingFlag() const override { return headingFlagValue != 0; }
  void initialize() override;
  // A field sample (or, in course mode, the course) at time now (us); true
  // when it corrected the heading.
  virtual bool updateHeading(uint64_t now);
  // Degrees; false (heading -1, accuracy 180) until initialised.
  virtual bool headingOutput(float* heading, float* accuracy);

  // The course update with angle and uncertainty (radians); true when an
  // update ran.
  bool updateCourse(float angle, float uncertainty);
  // Whether the compass calibration lets the field be used now.
  bool magnetometerUsable();
  // Variance of a field-magnitude error e at calibration quality q.
  static float magnetometerVariance(float e, float quality);
  // Bierman correction kept to its heading part, then applied.
  void applyYawUpdate(const ZVVec3& innovation, const float hRows[9], float variance, float angle, bool limit);

  uint8_t headingAligned = 0;
  uint8_t headingFlagValue = 0;
  ZVQuat headingOffset{0.0f, 0.0f, 0.0f, 1.0f};
  mutable ZVQuat outputAttitude{0.0f, 0.0f, 0.0f, 1.0f};
  uint8_t magUpdateApplied = 1;
  float headingUncertainty = 0.7853982f;
  uint8_t lastCalibrationLevel = 0;
  uint8_t courseMode = 0;
  uint8_t largeCorrectionAllowed = 0;
  uint8_t courseFresh = 0;
  uint64_t courseTime = 0;
  float courseAngle = -1.0f;
  float courseUncertainty = -1.0f;
  uint8_t calibrationMismatch = 0;
};

// Two-vector attitude (weights a1, a2; device vectors b1, b2 of reference
// vectors r1, r2): the quaternion and its 3x3 covariance, false on failure.
bool zv_solve_two_vector_attitude(float a1, float a2, ZVVec3 b1, ZVVec3 b2, ZVVec3 r1, ZVVec3 r2, ZVQuat* q,
                                  float p[9]);
