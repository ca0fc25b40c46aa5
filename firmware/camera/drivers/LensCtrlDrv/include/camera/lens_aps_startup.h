// The focus servo's start-up checks before it trusts its position
// sensors: the Hall sensor check (both sensors move and stay inside their
// usable range) and the end-stop search (the lens driven slowly into its
// bottom stop, where the actuator's Z offset is re-based on the quietest
// 24-sample window). Each ends in success or with the reasons in the
// status word, the servo switched to its backup mode.
#pragma once

#include <cstddef>
#include <cstdint>

class CAutoFocusDevice;

// The status word the checks share with the offset estimation.
enum eApsStartupStatus : uint32_t {
  kApsStatusHardSaturation = 0x2,
  kApsStatusTimeout = 0x4,
  kApsStatusTimeoutMoving = 0x8,
  kApsStatusSecondPhaseTimeout = 0x10,
  kApsStatusOffsetLimit = 0x20,
  kApsStatusInitial = 0x80,
  kApsStatusForcedBackup = 0x100,
  kApsStatusSensorFail = 0x200,
  kApsStatusThermalShutdown = 0x400,
};

// A ring of N samples with its running sum and sum of squares: the mean
// and the sample variance of the last N.
template <int N>
class CApsRing {
 public:
  static constexpr int kSize = N;
  void Add(float x) {
    sum += double(x) - v[at];
    squares += double(x) * x - double(v[at]) * v[at];
    v[at] = x;
    at = (at + 1) % kSize;
  }
  float Mean() const { return float(sum / kSize); }
  float Variance() const { return float((kSize * squares - sum * sum) / (kSize * (kSize - 1))); }

 private:
  float v[kSize] = {};
  int at = 0;
  double sum = 0, squares = 0;
};
using CApsRing24 = CApsRing<24>;

class CApsStartupChecks {
 public:
  enum eResult { kRunning = 0, kSucceeded = 1, kFailed = 2 };

  explicit CApsStartupChecks(CAutoFocusDevice* actuator) : af(actuator) {}

  // The sensor check: samples 0 and 1 skipped, the verdict on the call
  // where the count reaches the limit. The verdict disarms it and marks it
  // done.
  uint32_t sampleLimit = 100;
  int16_t eLow = -1446, eHigh = 1446, wLow = -1446, wHigh = 1446;
  int32_t highMargin = 600, lowMargin = 600;
  // The four limits from the margins: high = 2046 - margin, low = margin
  // - 2046 (the margins given as the host's words).
  void MarginsSet(int32_t high, int32_t low);
  void ArmSensorCheck() { sensorArmed = true; }
  bool SensorArmed() const { return sensorArmed; }
  bool SensorDone() const { return sensorDone; }
  // Extremes and count back to their start (a later check starts afresh),
  // disarmed; the done flag cleared too when asked.
  void ResetSensorCheck(bool clearDone);
  eResult ApsSaturationCheck(int16_t w, int16_t e);

  // The end-stop search: one sample of the actuator's Z estimate (1/256),
  // the motion's acceleration and rotation magnitudes and gravity Z.
  uint32_t firstCommandSample = 12, settleSamples = 30, maxSamples = 150;
  float step = 5.0f, varianceThreshold = 4.0f;
  int direction = -1;
  bool noArc = false;
  float offsetLimit = 40.0f;  // the re-based offset's largest magnitude (um)
  // The search's parameters and state back to their defaults (step 1200
  // with the coarse step, direction +1 when up), disarmed; the done flag
  // cleared too when asked.
  void ResetEndStopSearch(bool coarseStep, bool up, bool clearDone);
  void ArmEndStopSearch();
  // Disarmed without being done (the host's calibration record).
  void DisarmEndStopSearch() { esArmed = esRunning = false; }
  // Done without a search (the offset estimation converged).
  void MarkEndStopDone() { esDone = true; }
  bool EndStopArmed() const { return esArmed; }
  eResult ApsEndStopCalibration(int32_t zEstimate, float acceleration, float rotation, float gravityZ);
  // Both checks ended at once (the servo's backup switch): disarmed, not
  // running, done.
  void EndBoth();
  // Whether a check runs: set by the servo step on its first call, cleared
  // when the check ends.
  bool Running() const { return sensorRunning || esRunning; }
  void MarkRunning() {
    if (sensorArmed) sensorRunning = true;
    if (esArmed) esRunning = true;
  }
  // The start-up trace (property 0x556) names the driver and channel.
  uint32_t trace = 0;
  char const* name = "";
  int channel = 0;

  uint32_t status = kApsStatusInitial;
  int16_t Command() const { return command; }
  float ExactCommand() const { return exact; }
  float BestMean() const { return bestMean; }
  uint32_t Samples() const { return k; }
  bool EndStopDone() const { return esDone; }
  // The 60-byte start-up statistics record (filled at each verdict and by
  // the offset estimation).
  static constexpr size_t kStatsSize = 60;
  uint8_t const* Stats() const { return stats; }
  void ClearStats();
  void FillStats();
  uint32_t runMode = 0;  // reported in the record
  // The servo's switch to its backup mode, which a failing check runs
  // before it fills the record (the record then shows the run mode and the
  // done flags the switch leaves); without one the record is filled at
  // once.
  void (*backupSwitch)(void* context) = nullptr;
  void* backupContext = nullptr;

 private:
  void ResetSearchState();
  // A check's failure: the backup switch, then the record.
  eResult Fail();

  CAutoFocusDevice* af;
  // Sensor check.
  bool sensorArmed = false, sensorRunning = false, sensorDone = false;
  bool esRunning = false;
  uint32_t n = 0;
  int16_t eMin = 0, eMax = 0, wMin = 0, wMax = 0;
  int16_t peakE = 0, peakW = 0, peak = 0;
  bool hardSaturation = false;
  // End-stop search.
  bool esArmed = false, esDone = false, commanding = false;
  uint32_t k = 0, start = 0;
  int16_t command = 0, first = 0, reference = 0;
  float exact = 0, windowLow = 0, windowHigh = 0;
  float bestVariance = 1000.0f, bestMean = 0, largestAcceleration = 0;
  float gravityMin = 0, gravityMax = 0;
  bool gravitySeen = false;
  CApsRing24 z, acc, rot;
  uint8_t stats[kStatsSize] = {};
};
