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
  float scale = 1000.0f;
  bool flagA = false;
  float threshold = 0.0f;
  uint32_t selectMode = 1;  // eAFTensorBestPosSelectMode
  uint16_t count = 5;
  bool flagB = false;
  uint16_t window = 0;
  uint8_t table[256] = {};
  float tableSlope[256] = {};  // first differences of the table
  uint32_t tableCount = 0;
  uint16_t limit = 0;
  bool flagC = false, flagD = false;
  uint8_t mode = 0;
};

enum eAFOneShotState : uint32_t {
  kAFOneShotIdle = 0, kAFOneShotScanning = 1, kAFOneShotEnded = 2, kAFOneShotDone = 3, kAFOneShotRequested = 4,
  kAFOneShotDirection = 5,
};
enum : uint32_t { kAFPeakTrackingJitter = 4, kAFPeakTrackingMove = 9, kAFPeakTrackingArrived = 10, kAFPeakTrackingDone = 11 };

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
  void SingleAF(bool continuousRestart, bool newStats, bool adaptiveSearch, bool jitterSearch);
  void ProcessSingleAF();
  void PeakTrackingAFStart(uint32_t type, bool newStats);
  void ProcessPeakTrackingAF();
  void UpdatePDAF(sAFPdafResult const& result);
  void ProcessPDAF();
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
  bool peakPredictTensorEarlyOut(bool filter3);
  bool peakPredictTensorBlurMEarlyOut();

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
  uint16_t mBestScanPos = 0;
  int16_t mCurScanPositionIndex = -1, mNextScanPositionIndex = -1;
  uint8_t mScanActive = 0, mContinuousOneShot = 0;
  uint32_t mScanHistoryCount = 0;
  uint16_t mScanHistoryPos[256] = {};
  uint64_t mScore[11][256] = {};
  uint64_t mPeakMeasurement = 0, mPreMeasurement = 0, mPreMeasurementPerFilter[10] = {};
  uint64_t mEarlyOutDropThreshold = 0, mEarlyOutDropThresholdPerFilter[10] = {};
  uint16_t mPeakIndex = 0, mPeakIndexPerFilter[10] = {};
  double mPreBlurMMetric[2] = {}, mBlurMDropThreshold[2] = {};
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
  int16_t mPdafTargetPos = -1;
  uint16_t mPdafPrevPos = 0;
  uint16_t mJitterTargetPos = 0, mJitterReportPos = 0;
  int16_t mJitterReportIndex = -1;
  uint16_t mScanFocusRoi[5] = {};
  uint8_t mRestartDone = 0;
  uint64_t mAFScanStartTime = 0, mAFScanEndTime = 0;

 protected:
  static void Zero64(uint64_t* p, unsigned long n);
  void FreeHistoryBuffers();
  void ClearScanHistory(bool all);
  uint32_t AFTileCount(uint16_t object) const;
  uint32_t BlurTileCount(uint16_t object) const;
  bool BlurLevelOk() const;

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
