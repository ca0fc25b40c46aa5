// The gyroscope-bias estimator: bias = tbias + dbias, tbias from a
// temperature model whose fit the host sends (a linear fit, command 10, or
// one binned by temperature, command 22), dbias learnt per axis from
// zero-velocity updates while the device rests (a scalar Kalman update of
// the window's mean less tbias, variance P). Everything it does is logged;
// the total bias goes to its callback after every round of updates.
// Fixed storage; it runs on the motion run loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "motion/zvmath.h"

struct ZVGyroBiasFlags {
  uint8_t ready;
  uint8_t converged;
  uint8_t dynamicDisabled;
  uint8_t worstcase;
};

class ZVGyroBiasEstimator {
 public:
  static constexpr uint32_t kWindow = 30;
  static constexpr uint64_t kColdStartGap = 1800000000ull;  // us
  // Called after each round: the total bias (rad/s), P and the flags.
  using BiasCallback = void (*)(const float bias[3], const float* p, const ZVGyroBiasFlags* flags, void* user);

  ZVGyroBiasEstimator(void* owner, BiasCallback callback, void* user);
  virtual ~ZVGyroBiasEstimator() = default;

  // A new temperature (deg C): stored, marked valid, the model evaluated.
  virtual void setTemperature(float celsius);
  // One command's slot (byte 0 the id; the motion service checked its
  // length against the command table): the variant's fit (10 or 22),
  // Configure (6) and battery (4). False for any other id.
  bool command(const uint8_t* slot);

  // One axis's zero-velocity update; 1 when dbias was updated.
  int zupt(ZVWindow<kWindow>* window, int axis, bool allStill);
  // The end of a round of updates at time (us).
  void feedGyro(uint64_t time);
  // Restart after a gap (us): from 1800 s on a cold start.
  void reset(uint64_t elapsed);
  // Worst-case bias uncertainty, degrees per second.
  float biasQuality() const;

  // The temperature models' side.
  void setTemperatureBias(const float bias[3], bool uncertain, float error);
  void biasFitReset();
  void applyCorrection(const float v[3]);

  void configure(const uint8_t* slot);
  void battery(const uint8_t* slot);

  // Pushes one sample (rad/s) into the three windows, runs each axis's
  // update and ends the round.
  void addSample(const float rate[3], uint64_t time, bool allStill = false);

  void* owner;
  uint64_t rerunInterval = 900000000ull;  // us; UINT64_MAX = never; the cold-start gap once coexistence ends
  uint8_t chargerConnected = 0;
  uint8_t coexPossible = 0;
  uint8_t stickyBias = 0;
  float largest = 3.4028235e38f;
  ZVWindow<kWindow> windows[3];
  ZVGyroBiasFlags flags{0, 0, 0, 0};
  uint64_t updateTime = 0;
  BiasCallback callback;
  void* user;
  float dbias[3] = {0.0f, 0.0f, 0.0f};
  float P[3] = {0.004f, 0.004f, 0.004f};
  uint8_t hasTemperatureBias = 0;
  uint8_t temperatureUncertain = 0;
  float temperatureError = 0.0f;
  float tbias[3] = {0.0f, 0.0f, 0.0f};
  uint8_t allowRelaxedMean = 0;

  // The temperature model's flags and temperature.
  static constexpr uint8_t kFitValid = 1;
  static constexpr uint8_t kTemperatureValid = 2;
  uint8_t modelFlags = 0;
  float temperature = 0.0f;

 protected:
  // Evaluates the model at the stored temperature once both a fit and a
  // temperature are there.
  virtual void evaluate() = 0;
  virtual uint8_t fitId() const = 0;
  virtual void fitCommand(const uint8_t* slot) = 0;

 private:
  void coldValues();
};

// Command 10: slope (deg/s/degC) and intercept (deg/s) per axis, hours.
class ZVLinearBiasEstimator : public ZVGyroBiasEstimator {
 public:
  static constexpr uint8_t kCommand = 10;
  using ZVGyroBiasEstimator::ZVGyroBiasEstimator;
  // The fit's bias at t, rad/s.
  static void biasAt(const float slope[3], const float intercept[3], float t, float out[3]);

  float slope[3] = {0, 0, 0};
  float intercept[3] = {0, 0, 0};
  uint8_t hours = 0;

 protected:
  void evaluate() override;
  uint8_t fitId() const override { return kCommand; }
  void fitCommand(const uint8_t* slot) override;
};

// Command 22: 8 bins of slope and intercept, 7 boundaries between them, a
// half-width, 18 error bytes (0.01 deg/s) from 2 degC in steps of 4.
class ZVBinnedBiasEstimator : public ZVGyroBiasEstimator {
 public:
  static constexpr uint8_t kCommand = 22;
  static constexpr size_t kCommandLength = 246;
  using ZVGyroBiasEstimator::ZVGyroBiasEstimator;
  // A fit's bias (rad/s) and error (rad/s) at t; fit = the command's bytes.
  static void biasAt(const uint8_t* fit, float t, float out[3]);
  static float errorAt(const uint8_t* fit, float t);

  uint8_t fit[kCommandLength] = {};

 protected:
  void evaluate() override;
  uint8_t fitId() const override { return kCommand; }
  void fitCommand(const uint8_t* slot) override;
};

// The proactive switching around an estimator: it runs the estimation
// while the device rests (at most 10 s a time, again after the re-run
// interval), feeds it gyroscope samples with the variance growing between
// them, enters the relaxed-mean mode after 15 minutes at rest, and builds
// the bias record and the host's bias reports.
class ZVProactiveBias {
 public:
  static constexpr uint32_t kRecordBytes = 52;
  static constexpr uint32_t kBiasReportBytes = 24;
  static constexpr uint32_t kDetailReportBytes = 36;
  static constexpr uint32_t kGyroBiasReportBytes = 32;

  explicit ZVProactiveBias(ZVGyroBiasEstimator* e) : estimator(e) {}

  // The longest run of one estimation (us): a motion state or a gyroscope
  // sample this long after its start ends it (stop reason 5).
  static constexpr uint64_t kRunLimitUs = 10000001ull;

  // One gyroscope sample (deg/s) with its temperature (deg C).
  void onGyroSample(const float dps[3], float temperature, uint64_t time);
  // The motion state (1 = stationary) at time t.
  void onMotionState(int32_t state, uint64_t t);
  // The 52-byte bias record; false until a first sample was seen.
  bool biasRecord(uint8_t out[kRecordBytes]) const;
  // The once-a-second bias report (type 18), and the detail (type 17)
  // when detail is asked for; the state is cleared after it.
  void biasReport(uint8_t out[kBiasReportBytes], uint8_t detail[kDetailReportBytes]);
  // The gyro-bias report (type 29) of a bias record.
  static void gyroBiasReport(const uint8_t record[kRecordBytes], uint8_t out[kGyroBiasReportBytes]);

  ZVGyroBiasEstimator* estimator;
  uint8_t proactive = 0;
  uint8_t everRan = 0;
  uint64_t proactiveStart = 0;
  uint8_t stopReason = 0;  // 3 converged, 4 motion, 5 time limit
  uint8_t requestsPending = 0;
  uint8_t biasChanged = 0;
  uint64_t lastSampleTime = 0;
  uint64_t startTime = 0;
  uint32_t updateCount = 0;
  int32_t previousMotionState = 0;
  uint64_t stationarySince = 0;
  uint64_t readyWaitStart = 0;
  uint8_t readyTimeoutLogged = 0;
  uint64_t lastNoiseTime = 0;
  uint32_t gyroInterval = 20000;
  float previousMeans[3] = {0, 0, 0};
  float reportedBias[3] = {0, 0, 0};
  uint8_t reportState = 0;

 private:
  void stop(uint8_t reason);
};
