// The contrast auto-focus engine of one channel. The focus filter creates
// one per channel and drives it once a frame from its task: statistics in
// (`SetStats`, `SetBlurMStats`), this frame's scores
// (`ComputeWeightedAFScore`), one step of at most one focus procedure, then
// the focus record out (the getters). The engine owns no task and takes no
// lock.
//
// Lens positions are logical positions 0-255; scores are unsigned 64-bit
// contrast sums, blur values doubles. Arguments past the engine's arrays
// (more than 256 positions, more than 16 weights, an object above 3, a
// window above 15) are refused and change nothing.
#pragma once

#include <cstdint>

#include "camera/af_records.h"
#include "camera/af_stats.h"
#include "yomble/object.h"

// The peak-tracking speed table: 11 rows of (jitter step, tracking step).
struct sFocusPeakTrackingSpeedTable {
  uint32_t rows[11][2];
};
static_assert(sizeof(sFocusPeakTrackingSpeedTable) == 88, "speed table");

// The sensor's focus-statistics configuration the scores read and the
// luma estimate writes back (each engine keeps its own copy).
struct sAFStatsConfig {
  int16_t bayerToY[3] = {3483, 11718, 1183};
  int16_t depthOfField[8] = {25, 12, 11, 10, 9, 8, 7, 7};
  uint32_t knee[8] = {58, 58, 58, 58, 58, 58, 58, 58};
  float slope[8] = {1.3966f, 1.3966f, 1.3966f, 1.3966f, 1.3966f, 1.3966f, 1.3966f, 1.3966f};
  float stepFactor[8] = {0.9f, 1.85f, 2.0f, 2.25f, 2.5f, 2.75f, 3.25f, 3.25f};
  float minQuality = 250.0f;
  uint16_t scanParam = 1;
  uint16_t defaultPosition = 42;
};

// The tensor estimators' configuration (after the five matrix values),
// in `TensorModeConfigSet`'s parameter order.
struct sAFTensorConfig {
  float minQuality = 1000.0f;       // floor of the quality threshold
  bool altQualityEnable = false;    // single window: the alternative threshold allowed
  float altMinQuality = 0.0f;       // single window: the alternative threshold
  uint32_t bestPosSelectMode = 1;   // 0 best window, 1 percentile, 2 median
  uint16_t altQualityLimit = 0;     // above 3: no alternative threshold
  bool restrictFilters = false;     // best filter among 2 and 3 (0-3 widened)
  uint16_t scanParam = 5;           // the scene value from which a scan searches its direction
  uint8_t lut[256] = {};
  float lutSlope[256] = {};         // first differences of the table
  uint32_t lutCount = 0;
  uint16_t qualityPercentile = 0;   // percentile of the window qualities
  bool setupFlag = false, apsRunModeFlag = false;
  uint8_t blurSpecialDisable = 0;
};

// What the estimators and early outs saw last (one record an engine).
struct sAFMatrixFocusDebug {
  uint32_t windowPos[16];
  uint8_t windowWeight[16];
  uint8_t windowId[16];
  uint16_t scanPos[20];
  uint64_t scores[320];
  uint16_t lensPosition, windowCount, positionCount;
  uint32_t selectedWindow;
  uint8_t windowValid[16];
  uint32_t estimatorKind;  // 0 windows, 1 single window in a scan, 2 in tracking
  uint64_t quality[10][16];
  uint32_t bestFilter[16];
  uint8_t earlyOutFlag[12], earlyOutCount[12];
  uint64_t earlyOutThreshold[10];
  double blurQuality[4][16];
  uint8_t blurEarlyOutPass[2], blurEarlyOutCount[2];
  double blurEarlyOutWeight[2];
};

enum eAFOneShotState : uint32_t {
  kAFOneShotIdle = 0, kAFOneShotScanning = 1, kAFOneShotEnded = 2, kAFOneShotDone = 3, kAFOneShotRequested = 4,
  kAFOneShotDirection = 5,
};
enum ePeakTrackingAFState : uint32_t {
  kAFPeakTrackingIdle = 0, kAFPeakTrackingStart = 1, kAFPeakTrackingJitterReverse = 2, kAFPeakTrackingJitterContinue = 3,
  kAFPeakTrackingJitter = 4, kAFPeakTrackingReturn = 5, kAFPeakTrackingTrackFromJitter = 6,
  kAFPeakTrackingTrackRestart = 7, kAFPeakTrackingTrack = 8, kAFPeakTrackingMove = 9, kAFPeakTrackingArrived = 10,
  kAFPeakTrackingDone = 11
};

// The focus filter's fine-pass spacing (lens positions) for plain scans.
constexpr uint16_t kAFFineSearchStep = 6;
// A plain scan's early-out: the falling samples in a row, and the share of
// the peak (in 64ths) each must fall below.
constexpr uint8_t kAFPlainScanDrops = 2, kAFPlainScanDropRatio = 56;

// The board's microseconds (`ClockToMicroSecondConvert`) of the low 32
// bits of a time-code difference, at most 0xFFFFFFFF.
uint32_t AFClockMicroseconds(uint64_t ticks);

class CAFAFE : public CObject {
 public:
  static constexpr int kFilters = 10;
  static constexpr int kWindows = 16;
  static constexpr int kMaxPositions = 256;
  static constexpr int kObjects = 4;
  static constexpr int kObjTiles = 64;
  static constexpr uint16_t kNoOverride = 256;

  CAFAFE(char const* name, CObject* parent);
  ~CAFAFE() override;
  using CObject::Info;
  int Info() const override;

  // Life cycle and inputs.
  void Reset();
  void Initialize();
  // 0, or 0xFFFFFFFF when a buffer could not be allocated (then none is
  // kept and the basic forms stay). Allocates once: a repeated call keeps
  // the buffers.
  unsigned int AllocateAFHistoryBuffers(uint32_t enable);
  void SetInitialPosition(uint16_t position) { mBestScanPos = position; }
  // The frame's statistics records (`size` bytes each; the second may be
  // null). False when the first record's focus sections do not fit: the
  // frame then has no statistics.
  bool SetStats(void const* stats, uint64_t size, void const* second = nullptr, uint64_t secondSize = 0);
  void SetBlurMStats(sAFBlurMOutput const* blur) { mpBlurMOutput = blur; }
  bool HasStats() const { return mStats.Valid(); }

  // Settings.
  void SetWindowWeight(uint8_t const w[16]);
  void GetWindowWeight(uint8_t w[16]) const;
  bool SetOneShotJitterWinWeights(float const* w1, float const* w2, uint16_t n);
  bool SetSearchPosition(uint8_t const* positions, uint16_t n);
  // Writes at most `capacity` positions; `*n` = the planned count.
  void GetSearchPosition(uint8_t* positions, uint16_t capacity, uint16_t* n) const;
  bool CanSetOneShotSearchPositions() const { return mOneShotState == 0 || mOneShotState == kAFOneShotRequested; }
  void SetEarlyOutParam(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  void GetEarlyOutParam(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) const;
  void PeakPredictionEnable(bool on) { mPeakPredictionEnable = on; }
  // The fine pass's spacing in lens positions (0: no fine pass).
  void FineSearchStepSet(uint16_t step) { mFineStep = step; }
  uint16_t FineSearchStep() const { return mFineStep; }
  void FocusPosOverride(uint16_t position) { mFocusPosOverride = position; }
  void EnableContinuousFocus(bool on);
  void SetSlaveWindowID(int32_t id) { mSlaveWindowID[0] = mSlaveWindowID[1] = id; }
  void ResetSlaveWindowID() { mSlaveWindowID[0] = -1; }
  void MatrixModeConfigSet(uint16_t const v[5]);
  void MatrixModeConfigGet(uint16_t v[5]) const;
  // Stores the values in order and the first `n` table bytes with their
  // first differences; more than 256 bytes, or a null table with n > 0,
  // is refused and changes nothing.
  bool TensorModeConfigSet(float scale, bool flagA, float threshold, uint32_t selectMode, uint16_t count, bool flagB,
                           uint16_t window, uint8_t const* table, uint32_t n, uint16_t limit, bool flagC, bool flagD,
                           uint8_t mode);
  sAFTensorConfig const& TensorConfig() const { return mTensor; }
  void MatrixModeOverrideDefaultPosition(int16_t p) { mMatrixModeDefaultPositionOverride = p; }
  bool MatrixModeUsedOverrideDefaultPosition() const { return mMatrixModeUsedOverrideDefaultPosition; }
  void FocusModeSet(uint16_t mode) { mFocusMode = mode; }
  void FocusModeGet(uint16_t* mode) const { *mode = mFocusMode; }
  // The table is copied (null refused).
  bool SetPeakTrackingSpeedTable(sFocusPeakTrackingSpeedTable const* table);

  // Procedures and queries.
  // The one-shot scan (af_scan.cc). The flags are the channel's, each
  // already cleared without the history buffers; `meta` is the frame's.
  void SingleAF(bool continuousRestart, bool newStats, bool adaptiveSearch, bool jitterSearch);
  void RestartSingleAF(bool continuousRestart, bool newStats, bool adaptiveSearch, bool jitterSearch, bool blurM,
                       uint16_t sceneValue);
  void StartSingleAF();
  void ProcessSingleAF(bool newStats, bool quolbin, bool adaptiveSearch, bool jitterSearch, bool objectTiles,
                       bool blurM, bool lowLight, sAFFrameMeta const* meta, uint32_t directionHint);
  void UpdateOneShotScanData(int16_t step, bool newStats, bool objectTiles);
  // The motion service's newest gravity for this frame (the filter's);
  // a scan keeps it for its first 65 steps.
  void SetFrameGravity(float x, float y, float z, bool valid) {
    mFrameGravity[0] = x, mFrameGravity[1] = y, mFrameGravity[2] = z, mFrameGravityValid = valid;
  }
  // The largest angle (radians) between any two of the first `count`
  // (at most 65) samples of non-zero length; 0 without a pair.
  static float GetMaxGravityAngle(float const* x, float const* y, float const* z, uint32_t count);
  // *angle = the last procedure's largest gravity angle (radians).
  void GetAfMaxScanAngle(float* angle) const {
    if (angle) *angle = mAfMaxScanAngle;
  }
  // The start and end (ISP time code) of the last procedure.
  uint64_t AFScanStartTime() const { return mAFScanStartTime; }
  uint64_t AFScanEndTime() const { return mAFScanEndTime; }
  void UpdateScanPrevMeasurement(int16_t step, bool newStats);
  void UpdateWeightedSumModeDataPerFilter();
  // The direction search and the adaptive step (af_scan.cc).
  void GetScanDirectionFromFocusCurve(sAFFrameMeta const* meta, uint32_t directionHint, bool newStats,
                                      bool objectTiles, bool lowLight);
  void InitAdaptiveStepSizeParams(sAFFrameMeta const* meta, bool blurM, bool lowLight);
  void InitScanAfterJitter(sAFFrameMeta const* meta, bool objectTiles, bool blurM, bool lowLight);
  void GetStepSizeFromFocusCurve(int16_t step);
  // The blur-measure form of the scan (af_scan.cc): the same search on the
  // followed blur object's tiles, its samples, previous values and steps.
  void GetScanDirectionFromBlurCurve(sAFFrameMeta const* meta, uint32_t directionHint, bool newStats,
                                     bool objectTiles, bool lowLight);
  void GetStepSizeFromBlurMSharpnessCurve(int16_t step);
  void UpdateOneShotBlurMScanData(int16_t step);
  void UpdateOneShotJitterBlurMData(int16_t step);
  void UpdateScanPrevBlurMMeasurement(int16_t step);
  void InitScanAfterJitterBlurM();
  // The straight line through the blur difference's three samples at the
  // three step positions and where it crosses zero (scan and tracking).
  void BlurMLineFit();
  // Peak tracking (af_track.cc): started by the host's tracking command or
  // by continuous focus, then one frame a call on a settled lens. The flags
  // are the channel's; each is cleared without the history buffers.
  void PeakTrackingAFStart(uint32_t type, bool newStats);
  void ProcessPeakTrackingAF(bool reduceSteps, uint16_t reduceLevel, bool newStats, bool adaptiveTracking,
                             bool objectTiles, bool blurM, sAFFrameMeta const* meta, uint16_t lensPos,
                             uint32_t directionHint, uint32_t speedIndex, bool pdafWindowScores, bool panning);
  // A next position beyond either end of travel: a restart from that end
  // with too little history, else the move to the estimated peak.
  int16_t CheckForPeakTrackingLimits(bool newStats, bool adaptiveTracking, bool objectTiles, bool blurM, int16_t next,
                                     uint32_t count, int16_t* direction, uint32_t* state);
  void GetPeakTrackingStepSizeFromFocusCurve(int16_t count);
  void GetPeakTrackingStepSizeFromBlurMSharpnessCurve(int16_t count);
  uint32_t PeakTrackingState() const { return mPeakTrackingState; }
  // The phase-detection merge (af_scan.cc): the filtered estimate and its
  // target (always 0-255), then the move toward it.
  void UpdatePDAF(sAFPdafResult const& result);
  void ProcessPDAF(sAFPdafResult const* result);
  int16_t PdafTargetPos() const { return mPdafTargetPos; }
  bool IsOneShotFocusInProcess() const { return mOneShotState != 0; }
  bool IsPeakTrackingFocusInProcess() const { return mPeakTrackingState != 0; }
  bool IsPDAFInProcess() const { return (mPdafState == 2 || mPdafState == 3) && mPdafActive; }
  bool IsManualPositionInProcess() const { return mManualState != 0; }
  bool IsFollowPositionInProcess() const { return mFollowState != 0 && mFollowState != 3; }
  int AbortFocus();
  int ResetPdafState(uint32_t status);
  void ManualPositionSet(uint32_t requestId, uint16_t position, bool clearHistories);
  void ProcessManualPosition(bool newStats);
  void FollowPositionSet(uint16_t position, bool clearHistories);
  void ProcessFollowPosition(bool newStats);
  uint32_t GetSingleAFRoiType();
  bool decideAFTile4FD(bool objectTiles) const;
  uint16_t SetBlurMObjectIdForAf();
  bool decideBlurMDataValid(sAFFrameMeta const* meta) const;

  // Scores (af_score.cc): this frame's window, filter and object scores;
  // `shared` and `debug` may be null.
  virtual void ComputeWeightedAFScore(uint8_t* shared, uint8_t const* meta, bool newStats, uint8_t* debug,
                                      bool tileStats, bool blurMTileStats);
  void ProcessAFTileStats();
  void GetObjAFTileScore(uint16_t object);
  void ProcessBlurMTileStats();
  void GetObjBlurMTileScore(uint16_t object);

  // Per-object score histories (af_history.cc).
  void StoreAFScoreHistoryPerObjAtSinglePos(uint16_t object, uint16_t position);
  void StoreJitterAFScoreHistoryPerObjAtSinglePos(uint16_t object, uint16_t position);
  void StoreBlurMScoreHistoryPerObjAtSinglePos(uint16_t object, uint16_t position);
  void StoreJitterBlurMScoreHistoryPerObjAtSinglePos(uint16_t object, uint16_t position);
  void SaveJitterAFScoreHistoryPerObjAtSinglePos(uint16_t object, uint16_t position);
  void SaveJitterBlurMScoreHistoryPerObjAtSinglePos(uint16_t object, uint16_t position);
  void SaveAFScoreHistoryPerObjAtSinglePos(uint16_t object, uint16_t position);
  void SaveBlurMScoreHistoryPerObjAtSinglePos(uint16_t object, uint16_t position);

  // Focus-curve routines (af_curve.cc).
  static void focusCurveSmooth(uint64_t* curve, int16_t n);
  static void focusCurveSmoothDBL(double* curve, int16_t n);
  static void blurCurveFlipDBL(double* curve, int16_t n);
  static float computePercentile(uint64_t const* samples, uint32_t n, uint16_t percentile);
  static double computePercentileDBL(double const* samples, uint32_t n, uint16_t percentile);
  static void diff1d(uint8_t const* table, uint32_t n, float* out);
  static uint32_t focusCurveQualityCheck(uint64_t const* curve, int16_t n);
  static double focusCurveQualityCheckDBL(double const* curve, int16_t n);
  static uint16_t PeakPredict(uint64_t const* curve, uint16_t const* positions, int32_t n);
  static int32_t PeakPredictGauss(uint64_t const* curve, uint16_t const* positions, int32_t n);
  static int32_t PeakPredictGaussDBL(double const* curve, uint16_t const* positions, int32_t n);
  bool peakPredictEarlyOut();
  // With a debug record: each filter's early-out flag, counter and drop
  // threshold go into it as well.
  bool peakPredictTensorEarlyOut(bool filter3, sAFMatrixFocusDebug* dbg = nullptr);
  bool peakPredictTensorBlurMEarlyOut();

  // Lens-position estimators and their early outs (af_estimate.cc). A
  // score matrix holds score(p, w) at [p * stride + w]; at most 16 windows
  // and 256 positions are read; `debug` may be null.
  uint16_t matrixFocusLensPosition(uint64_t const* matrix, uint32_t stride, uint8_t const* weights, uint32_t windows,
                                   uint16_t const* positions, uint32_t n, sAFMatrixFocusDebug* debug);
  bool matrixFocusEarlyOut(uint64_t const* matrix, uint32_t stride, uint8_t const* weights, uint32_t windows,
                           uint32_t n) const;
  // `filters`: the ten filters' score matrices; `wide` zeroes the quality
  // of a curve whose peak lies on an end and widens the restricted set.
  uint16_t tensorFocusLensPosition(uint64_t const* const* filters, uint32_t stride, uint8_t const* weights,
                                   uint32_t windows, uint16_t const* positions, uint32_t n, sAFMatrixFocusDebug* debug,
                                   bool wide);
  bool tensorFocusEarlyOut(uint64_t const* const* filters, uint32_t stride, uint8_t const* weights, uint32_t windows,
                           uint32_t n, sAFMatrixFocusDebug* debug, bool filter3);
  // One curve a filter (`curves[f][i]`, at most 256 samples) in a scan.
  uint16_t tensorSingleWinFocusLensPos(uint64_t const* const* curves, uint16_t const* positions, uint32_t n,
                                       sAFMatrixFocusDebug* debug, bool wide);
  // The same in peak tracking: at most 65 samples, and the best filter
  // always among the restricted set.
  uint16_t tensorSingleWinFocusLensPosPeakTracking(uint64_t const* const* curves, uint16_t const* positions,
                                                   uint32_t n, sAFMatrixFocusDebug* debug, bool wide);
  // The filter-bank estimate on one object's AF tiles (filters 0-5;
  // `tiles[f]` in the object history's layout, step x 64 + 4 tile +
  // object; `first` widens the restricted set to 0-3).
  uint16_t tensorFocusLensPositionAFTiles(uint16_t object, uint64_t const* const* tiles, uint32_t count,
                                          uint8_t const* weights, uint16_t const* positions, uint32_t n,
                                          sAFMatrixFocusDebug* debug, bool first);
  // On the blur tiles of one object (`metrics` A, B, C, D in the same
  // layout): the best of A, B and the flipped D - C a tile, 0-255.
  uint16_t tensorFocusLensPositionBlurM(uint16_t object, double const* const* metrics, uint32_t count,
                                        uint8_t const* weights, uint16_t const* positions, uint32_t n,
                                        sAFMatrixFocusDebug* debug);
  // The weighted drop test on metrics A and B; true: stop.
  bool tensorBlurMSharpnessEarlyOut(uint16_t object, double const* const* metrics, uint32_t count,
                                    uint8_t const* weights, uint32_t n, sAFMatrixFocusDebug* debug);
  // The mean of the other windows' maximum values a position, its peak.
  uint16_t quolbinFocusLensPosition(uint32_t const* maxima, uint32_t stride, uint32_t windows,
                                    uint16_t const* positions, uint32_t n);
  sAFMatrixFocusDebug const& MatrixDebug() const { return mMatrixDebug; }
  // The estimators' last record for the host: the ranked window positions
  // (16 x u32), weights and window ids (16 bytes each), the scan positions
  // (20 x u16), the scores (320 x u64), then the lens position, the window
  // count and the position count.
  void MatrixModeDebugGet(uint32_t* positions, uint8_t* weights, uint8_t* windows, uint16_t* scanPos,
                          uint64_t* scores, uint16_t* lens, uint16_t* windowCount, uint16_t* positionCount) const;
  int32_t MatrixModeWindowIDGet() const { return mMatrixModeWindowID; }
  void MatrixModeWindowIDReset() { mMatrixModeWindowID = -1; }
  uint32_t const* WindowIdsByQuality() const { return mWindowIdsByQuality; }
  uint16_t const* MatrixParams() const { return mMatrixParams; }

  // The focus record (af_meta.cc); `shared` may be null.
  void GetMetaData(uint8_t* m, uint8_t* shared, bool adaptiveSearch, bool jitterSearch);
  void GetPeakTrackingMetaData(uint8_t* m, uint8_t* shared);
  void GetPDAFMetaData(uint8_t* m, uint8_t* shared);
  void GetManualPositionMetaData(uint8_t* m, uint8_t* shared);
  void GetMetaDataCommon(uint8_t* m, uint8_t* shared);
  // The scan history: *count and the positions (room for 256), and per
  // window 256 scores (two words each, low first) and a valid byte
  // (`history`: 16 records of 2,052 bytes).
  static constexpr uint32_t kScoreHistorySize = 32832;
  void ScanHistoryGet(uint32_t* count, uint16_t* positions, uint8_t* history) const;
  // The scan history and the estimators' last choice into the shared
  // record (null: nothing).
  void GetScanHistoryMetaData(uint8_t* shared) const;
  // The contrast-focus debug record (`cbaf`, at least 129,236 bytes) and,
  // with the blur measure, the blur-focus debug record (`blur`, at least
  // 48,268 bytes) of the frame: the scan's history, steps, direction
  // search and estimator state; `applied` (may be null) is the frame's
  // applied focus record. Nothing without the shared record or the
  // history buffers (af_meta_debug.cc).
  void GetNewStatsScanHistoryMetaData(uint8_t const* shared, uint8_t* cbaf, uint8_t* blur, uint8_t const* applied,
                                      bool newStats, bool objectTiles, bool blurM);
  // The last procedure's start and end (ISP time code) and its length in
  // microseconds, which it also keeps for the debug record.
  void GetAFScanTimes(uint64_t* start, uint64_t* end, uint32_t* durationUs);

  // State views (tests, the filter).
  uint32_t OneShotState() const { return mOneShotState; }
  uint32_t ManualState() const { return mManualState; }
  uint32_t FollowState() const { return mFollowState; }
  uint16_t BestScanPos() const { return mBestScanPos; }
  uint16_t NumScanPositions() const { return mNumScanPositions; }
  uint32_t HistoryBuffersEnabled() const { return mHistoryBuffersEnabled; }
  bool ContinuousFocusEnabled() const { return mContinuousFocusEnable; }
  uint16_t FocusPosOverrideGet() const { return mFocusPosOverride; }
  uint8_t PeakPredictionEnabled() const { return mPeakPredictionEnable; }
  float OneShotJitterWinWeight(int set, int window) const {
    return (set ? mOneShotJitterWinWeight2 : mOneShotJitterWinWeight1)[window & 15];
  }
  int32_t SlaveWindowID(int i) const { return mSlaveWindowID[i & 1]; }
  sFocusPeakTrackingSpeedTable const& SpeedTable() const { return mPeakTrackingSpeedTable; }
  sAFStatsConfig& StatsConfig() { return mStatsConfig; }
  uint32_t FocusActivity() const { return mFocusActivity; }

  // Scores of this frame, public for the tests and the benchmark.
  uint64_t mCurScore[11] = {};
  uint64_t mWindowScore[11][16] = {};
  uint32_t mWindowAux[4][16] = {};
  uint32_t mNumWindows = 0;
  uint8_t mWindowUsed[16] = {};
  float mWindowChannelMean[5][16] = {};
  float mWindowChannelWeight[6][16] = {};
  float mWindowQuadPercent[6][16] = {};
  uint32_t mWindowContrastNorm[16] = {};
  uint64_t mFloatingWindowCurScore[11] = {};
  uint64_t mFloatingWindowScore[11] = {}, mSlaveWindowScore[11] = {}, mFaceWindowScore[11] = {};
  uint64_t mScanStepScore[16] = {};
  uint64_t mScanStepFilterScore[10][16] = {};
  uint64_t mObjAFTileScore[10][64] = {};
  double mObjBlurMTileScore[4][64] = {};
  double mObjBlurMScore[4][4] = {};

  // History buffers (null until allocated, except the scan history).
  uint64_t* mpScanHistory = nullptr;                 // 4096
  uint64_t* mpFilterScanHistory[10] = {};            // 4096
  uint32_t* mpWindowAuxHistory[4] = {};              // 4096
  uint64_t* mpJitterWindowHistory[11] = {};          // 1024
  uint64_t* mpJitterObjAFTileHistory[10] = {};       // 4096
  double* mpJitterObjBlurMTileHistory[4] = {};       // 4096
  double* mpJitterObjBlurMHistory[4] = {};           // 256
  double* mpObjBlurMHistory[4] = {};                 // 1024
  uint64_t* mpObjAFTileHistory[10] = {};             // 16384
  double* mpObjBlurMTileHistory[4] = {};             // 16384

  // Scan plan and curve state the curve routines and the scan share.
  uint16_t mScanPos[256] = {};
  uint16_t mNumScanPositions = 9;
  // The fine pass of a plain scan: once the coarse pass ends, positions
  // mFineStep apart (mFineStep 0: none) from step mFineStart (-1: no fine
  // pass). Its first sample is the coarse pass's best, taken from the
  // record (the lens is not sent back there); the next lies one fine step
  // from it toward the better of its coarse neighbours. After each sample
  // the pass walks on past the end of what it visited where its best
  // sample lies, while that best stands clearly above the pass's lowest
  // sample (kFineClearNum / kFineClearDen of it); it ends once that best
  // has a lower sample on either side, at the end of the travel, or after
  // kFineMost samples. A best not clearly above the lowest is one of the
  // blurred scene's far samples, which differ by little: the pass widens
  // on the side it went less far from its first sample. The plan's
  // entries and count it wrote over go back when the scan ends.
  static constexpr uint16_t kFineMost = 13;
  static constexpr uint64_t kFineClearNum = 5, kFineClearDen = 4;
  uint16_t mFineStep = 0;
  int16_t mFineStart = -1;
  uint16_t mFineSaved[kFineMost] = {}, mFineSavedCount = 0, mFinePlanCount = 0;
  uint16_t mBestScanPos = 0;
  int16_t mCurScanPositionIndex = -1, mNextScanPositionIndex = -1;
  uint8_t mScanActive = 0, mContinuousOneShot = 0;
  uint32_t mScanHistoryCount = 0;
  uint16_t mScanHistoryPos[256] = {};
  uint64_t mScore[11][256] = {};
  uint64_t mPeakMeasurement = 0, mPreMeasurement = 0, mPreMeasurementPerFilter[10] = {};
  uint64_t mEarlyOutDropThreshold = 0, mEarlyOutDropThresholdPerFilter[10] = {};
  uint16_t mPeakIndex = 0, mPeakIndexPerFilter[10] = {};
  double mPreBlurMMetric[4] = {}, mBlurMDropThreshold[2] = {};
  uint16_t mBlurMPeakIndex[2] = {};
  uint16_t mBlurMObjectIdForAF = 0;
  uint8_t mEarlyOutCount = 0, mEarlyOutCountPerFilter[10] = {}, mBlurMEarlyOutCount[2] = {};
  uint8_t mEarlyOutFlag[10] = {};
  uint8_t mEarlyOutParams[4] = {};
  int16_t mCurStep = 0;  // the scan step the early-out tests look at

  // Procedure states.
  uint32_t mOneShotState = 0, mPeakTrackingState = 0, mPeakTrackingType = 0, mPdafState = 0;
  uint8_t mPdafActive = 0;
  uint32_t mManualState = 0, mFollowState = 0;
  uint16_t mManualPosition = 0, mFollowPosition = 0;
  uint32_t mManualRequestId = 0xDEADBEEF, mManualReportedId = 0xDEADBEEF;
  uint64_t mPeakTrackingRefScore[11] = {};
  uint16_t mPeakTrackingRefPos = 0;
  float mPdafConfidence = 0, mPdafEstimate = 0, mPdafFilteredEstimate = 0;
  // Whether the filtered estimate holds a result that had weight (a
  // later result without weight then leaves it).
  bool mPdafFilterWeighted = false;
  int16_t mPdafTargetPos = -1;
  uint16_t mPdafPrevPos = 0;
  // The last phase-detection move: the position the lens left and the one
  // it went to (-1: none since the reset).
  int16_t mPdafMovedFrom = -1, mPdafMovedTo = -1;
  uint16_t mJitterTargetPos = 0, mJitterReportPos = 0;
  int16_t mJitterReportIndex = -1;
  uint16_t mScanFocusRoi[5] = {};
  uint8_t mRestartDone = 0;
  uint64_t mAFScanStartTime = 0, mAFScanEndTime = 0;
  uint32_t mAFScanDurationUs = 0;

  // The scan's peaks and the adaptive step state.
  int16_t mStepSizeMin = 20, mStepSizeMid = 40, mStepSizeMax = 60, mStepSizeIncrement = 5;
  uint64_t mStepParam[2] = {25, 13};
  int16_t mScanDirection = 1, mStepSize = 20, mBlurMStepSize = 20, mStepHoldCount = 0, mStepHoldLimit = 2;
  uint8_t mStepDecreasing = 0, mPeakPassed = 0;
  uint64_t mCurveScore = 0, mCurveScoreRef = 0, mCurveScoreDiff = 0, mCurveScoreMax = 0;
  uint64_t mCurveA[3] = {}, mCurveB[3] = {};
  int16_t mStepPos[3] = {};
  int16_t mStepLen = 20, mPrevStepLen = 20;
  double mSlopeA = 0, mSlopeB = 0, mPrevSlopeA = 0, mPrevSlopeB = 0;
  double mBendA = 0, mBendB = 0, mPrevBendA = 0, mPrevBendB = 0;
  uint8_t mCurveBending = 0, mSlopeTurned = 0, mBlurMSlopeTurned = 0;
  uint64_t mPeakScorePerFilter[10] = {};
  uint16_t mPeakPositionPerFilter[10] = {};
  float mAfMaxScanAngle = 0;
  float mGravityX[65] = {}, mGravityY[65] = {}, mGravityZ[65] = {};
  float mFrameGravity[3] = {};
  bool mFrameGravityValid = false;
  // The direction search.
  uint32_t mJitterStep = 0;
  uint16_t mJitterStartPos = 0;
  int16_t mJitterStepSize = 20, mJitterDirection = 1, mJitterReportDirection = 1, mJitterIndex = 0;
  uint16_t mJitterOrigin = 0, mJitterPos[3] = {}, mJitterPositionCount = 3;
  double mJitterSlopeA[16] = {}, mJitterSlopeB[16] = {};
  float mJitterVotes[4] = {};  // A falling, A rising, B falling, B rising
  uint8_t mJitterDone = 0, mStartFromNear = 0, mStartFromFar = 0, mContinueFromJitter = 0;
  uint8_t mReuseJitterPositions = 0, mJitterSamplesReused = 0;
  int16_t mJitterFrameCount = 0;

  // Peak tracking: the sweep, the reference, the tracking history.
  uint32_t mTrackJitterStep = 0, mTrackStep = 6, mTrackCurStep = 3, mTrackStepOverride = 0;
  uint16_t mTrackJitterPos[64] = {};
  uint64_t mTrackJitterScore[64] = {};
  uint64_t mTrackJitterFilterScore[10][64] = {};
  double mTrackJitterBlurM[4][64] = {};
  uint64_t mTrackJitterMaxScore = 0, mTrackJitterMinScore = 0;
  uint64_t mTrackJitterMaxFilterScore[10] = {}, mTrackJitterMinFilterScore[10] = {};
  double mTrackJitterMaxBlurM[4] = {}, mTrackJitterMinBlurM[4] = {};
  int16_t mTrackJitterMaxIndex = 0, mTrackJitterMinIndex = 0;
  uint8_t mTrackJitterRound = 0, mTrackReversals = 0, mTrackReturning = 0;
  uint16_t mTrackTargetPos = 0;
  // The best score this tracking measured and the lens position it was
  // measured at; a move to a peak estimate that ends on a lower score goes
  // on to that position (once: the flag is the move's).
  uint64_t mTrackBestScore = 0;
  uint16_t mTrackBestPos = 0;
  uint8_t mTrackMoveToPeak = 0;
  double mPeakTrackingRefBlurM[4] = {};
  double mPeakBlurMMetric[4] = {};
  uint32_t mTrackHistoryCount = 0;
  uint64_t mTrackScore[65] = {};
  uint64_t mTrackFilterScore[10][65] = {};
  double mTrackBlurM[4][65] = {};
  uint16_t mTrackPos[65] = {};
  // This frame's values as tracking reads them (the blur values are only
  // refreshed with the filter-bank statistics).
  uint64_t mTrackCur = 0, mTrackCurFilter[10] = {};
  double mTrackCurBlurM[4] = {};
  // The slopes of the blur curves and the adaptive step's state.
  uint32_t mTrackCurveCount = 0;
  double mBlurMTriple[3][3] = {};
  double mBlurMDiffSlope = 0, mBlurMDiffBend = 0, mBlurMPrevDiffSlope = 0, mBlurMPrevDiffBend = 0;
  double mBlurMLineSlope = 0, mBlurMLineOffset = 0, mBlurMPredictedPos = 0;
  double mBlurMMetric0 = 0, mBlurMMetric3 = 0, mBlurMMetric2 = 0;
  double mBlurMPrevMetric0 = 0, mBlurMPrevMetric3 = 0, mBlurMPrevMetric2 = 0, mBlurMMetric0Max = 0,
         mBlurMMetric0Diff = 0;
  uint8_t mBlurMCurveBending = 0;
  double mBlurMStepParam[2] = {};
  // The blur-measure scan's peak and previous values of the followed object.
  double mPeakBlurMMeasurement = 0, mPreBlurMMeasurement = 0;
  uint16_t mPeakPositionBlurM[2] = {};

 protected:
  // GetNewStatsScanHistoryMetaData's parts (af_meta_debug.cc): the
  // contrast-focus record's (`c`) and the blur-focus record's (`b`); `n` the
  // scan's steps and `nw` its windows, each at most 16.
  void ContrastHistoryPut(uint8_t* c, uint32_t n, uint32_t nw) const;
  void ContrastEstimatorsPut(uint8_t* c, uint8_t const* applied, bool newStats, uint8_t const* stats,
                             uint64_t statsBytes) const;
  void ContrastSearchPut(uint8_t* c) const;
  void ContrastStepPut(uint8_t* c) const;
  void ContrastSamplesPut(uint8_t* c) const;
  void ObjectTilesPut(uint8_t* c, uint8_t const* stats, uint64_t statsBytes, uint32_t n) const;
  void BlurStepsPut(uint8_t* b) const;
  void BlurLevelsPut(uint8_t* b) const;
  void BlurHistoriesPut(uint8_t* b, uint32_t n) const;
  static void Zero64(uint64_t* p, unsigned long n);
  void EnterScanState(uint32_t state);
  void JitterSample(sAFFrameMeta const* meta, int16_t index, bool newStats, bool objectTiles, bool blurM);
  // Both forms of the direction search.
  void GetScanDirection(sAFFrameMeta const* meta, uint32_t directionHint, bool newStats, bool objectTiles,
                        bool lowLight, bool blurM);
  // The adaptive step's rules after a sample (both forms of the scan).
  void ScanAdaptStep(int16_t* step, int16_t index, bool turned, bool bending);
  void ShiftStepPosition(int16_t step);
  // The scan's estimate on the followed blur object, with object 0 as the
  // fallback.
  uint16_t ScanBlurMEstimate(uint32_t count, bool fallback);
  void EstimateScanEnd(int16_t cur, bool newStats, bool quolbin, bool adaptiveSearch, bool blurM);
  // The fine pass after the coarse pass ended at step `cur`: false when it
  // does not apply (none set, already run, too few steps, or positions no
  // wider apart than the fine step).
  bool StartFinePass(int16_t cur);
  // The fine pass's next position after its sample at step `cur`, set as
  // the plan's next entry (true), or false when the pass ends there.
  bool NextFinePosition(int16_t cur);
  // The plan as it was before the fine pass.
  void RestorePlanAfterFinePass();
  // ProcessSingleAF's steps. A requested scan's window and first state, or
  // a continuous scan's restart when the followed window moved.
  void OneShotRequestTake(bool newStats, bool adaptiveSearch, bool jitterSearch, bool blurM, uint16_t sceneValue);
  // An ended scan's reference scores and position for peak tracking.
  void OneShotEndRecord(bool newStats);
  // After the direction search: the direction from its first two samples,
  // and a restart from the near or far end when too close to it.
  void JitterEndRestart(sAFFrameMeta const* meta, bool objectTiles, bool blurM, bool lowLight);
  // The best sample so far and whether the scan may stop early at step `cur`.
  bool ScanEarlyOut(int16_t cur, bool newStats, bool blurM);
  // The adaptive scan's next step size (kept once after reused jitter samples).
  void ScanStepSizeUpdate(sAFFrameMeta const* meta, int16_t cur, bool jitterSearch, bool blurM, bool lowLight);
  // Whether the scan ends at step `cur` (a plain coarse pass going on to its
  // fine pass does not).
  bool ScanEnds(int16_t cur, bool newStats, bool adaptiveSearch, bool stop);
  // Step `cur`'s lens position into the scan history (-1 marks the last
  // entry; a reused jitter position replaces the last one).
  void ScanHistoryRecord(int16_t cur, bool adaptiveSearch, bool jitterSearch);
  bool MatrixMode() const { return mFocusMode == 1 && mSlaveWindowID[0] == -1 && mFaceRectSize == 0; }
  void FreeHistoryBuffers();
  void ClearScanHistory(bool all);
  // The last scan's per-filter and blur peaks, gravity samples and tilt.
  void ClearScanPeaks();
  uint32_t AFTileCount(uint16_t object) const;
  uint32_t BlurTileCount(uint16_t object) const;
  bool BlurLevelOk() const;
  // Present (enabled in the level record) and valid (tile starts produced
  // in x and in y) in the current blur output.
  bool BlurObjectValid(uint16_t object) const;
  bool AFObjectValid(uint16_t object) const;
  uint16_t TensorEstimate(uint64_t const* const* filters, int nf, uint32_t stride, uint32_t pitch, uint32_t offset,
                          uint8_t const* weights, uint32_t windows, uint16_t const* pos, uint32_t n,
                          sAFMatrixFocusDebug* debug, bool wide);
  uint16_t SingleWinEstimate(uint64_t const* const* curves, uint16_t const* pos, uint32_t n, sAFMatrixFocusDebug* debug,
                             bool wide, bool tracking);
  // Zeroes the direction search's histories and the per-object blur
  // values (with the history buffers).
  void ClearJitterBuffers();
  // Peak tracking's parts (af_track.cc).
  void TrackAdaptStep(int16_t* step, bool turned, bool bending);
  void TrackFrameValues(bool newStats, bool blurM, bool pdafWindowScores);
  void TrackEnterMove(uint32_t state, uint16_t target);
  void TrackMoveStep();
  uint32_t TrackBoundedStep(uint32_t step, uint32_t row10, bool newStats, sAFFrameMeta const* meta) const;
  uint32_t TrackReduce(uint32_t step, bool reduceSteps, uint16_t reduceLevel) const;
  void TrackSweepSetup(bool newStats, bool as, bool blurM, sAFFrameMeta const* meta, uint32_t speedIndex,
                       bool reduceSteps, uint16_t reduceLevel);
  bool TrackSweep(bool newStats, bool as, bool ot, bool blurM, sAFFrameMeta const* meta, bool panning);
  void TrackVotes(bool blurM, bool* up, bool* down);
  void TrackStart(bool newStats, bool as, bool ot, bool blurM, sAFFrameMeta const* meta, bool reduceSteps,
                  uint16_t reduceLevel);
  bool TrackStep(bool newStats, bool as, bool ot, bool blurM, sAFFrameMeta const* meta, bool panning);
  void TrackCurveUpdate(bool blurM, bool first);
  void TrackHistoryEntry(uint32_t e, bool newStats, bool ot, bool blurM);
  uint16_t TrackPeakEstimate(bool newStats, bool as, bool ot, bool blurM);
  // One frame of peak tracking, the body of ProcessPeakTrackingAF.
  void ProcessSinglePeakTrackingAF(bool reduceSteps, uint16_t reduceLevel, bool newStats, bool adaptiveTracking,
                                   bool objectTiles, bool blurM, sAFFrameMeta const* meta, uint16_t lensPos,
                                   uint32_t directionHint, uint32_t speedIndex, bool pdafWindowScores, bool panning);

  sAFStatsView mStats;
  sAFStatsView mStatsSecondary;
  sAFBlurMOutput const* mpBlurMOutput = nullptr;
  uint8_t mNumAFWindowsConfigured = 0;
  uint32_t mFaceRectSize = 0, mFaceRectPos = 0;
  uint16_t mFaceWindowIndex = 0xFFFF;
  uint32_t mFloatingWindowSize = 0;
  uint16_t mFloatingWindowIndex = 0xFFFF;

  uint8_t mWindowWeight[16] = {};
  float mOneShotJitterWinWeight1[16] = {}, mOneShotJitterWinWeight2[16] = {};
  uint8_t mPeakPredictionEnable = 0;
  uint16_t mFocusPosOverride = kNoOverride;
  uint16_t mFocusMode = 0;
  uint16_t mMatrixParams[5] = {75, 2, 56, 20, 42};
  sAFTensorConfig mTensor;
  int16_t mMatrixModeDefaultPositionOverride = -1;
  uint8_t mMatrixModeUsedOverrideDefaultPosition = 0;
  uint8_t mContinuousFocusEnable = 0;
  sFocusPeakTrackingSpeedTable mPeakTrackingSpeedTable{};
  int32_t mSlaveWindowID[2] = {-1, -1};
  uint32_t mHistoryBuffersEnabled = 0;
  uint32_t mSingleAFRoiType = 0xFFFFFFFF;
  uint32_t mFocusActivity = 0, mPrevFocusActivity = 0;
  sAFStatsConfig mStatsConfig;
  sAFMatrixFocusDebug mMatrixDebug{};
  int32_t mMatrixModeWindowID = -1;
  uint32_t mWindowIdsByQuality[16] = {};
  uint8_t mStatsModeValue = 0;  // the statistics mode the single-window threshold reads
  uint8_t mSingleAFFlag = 0;
};

// The engine of this hardware generation (the filter creates it): the
// filter-bank scores and the object tiles.
class CAFAFETovra : public CAFAFE {
 public:
  using CAFAFE::CAFAFE;
  void ComputeWeightedAFScore(uint8_t* shared, uint8_t const* meta, bool newStats, uint8_t* debug, bool tileStats,
                              bool blurMTileStats) override;

 private:
  void BasicScores(uint8_t* shared);
  void RichScores(uint8_t* shared, uint8_t* debug, bool tileStats, bool blurMTileStats);
  void LumaEstimate(uint8_t* shared, uint8_t* debug);
};
