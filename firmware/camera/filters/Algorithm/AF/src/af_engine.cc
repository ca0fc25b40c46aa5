/*
 * Holds the autofocus engine's state and moves it between its settings, clearing and procedure
 * states. The constructor allocates the scan history and calls Reset, which restores windows,
 * weights and plan and then runs Initialize for the state of a single run. The larger history
 * buffers come from a separate allocation call and are all present or all absent, so the clearing
 * code tests for them. Each frame's statistics enter through SetStats, whose view the window and
 * tile decisions read. Manual and follow moves are small state machines: a Set call arms one and
 * ends competing procedures, and later Process calls advance it one step at a time.
 */
#include "camera/af_engine.h"

#include <cmath>
#include <cstring>
#include <new>

#include "af_log.h"
#include "camera/system_utilities.h"

namespace {

// The built-in peak-tracking speed table: rows 0-9 (13, 25), row 10 (18, 25).
sFocusPeakTrackingSpeedTable BuiltInSpeedTable() {
  sFocusPeakTrackingSpeedTable t{};
  for (int i = 0; i < 10; ++i) t.rows[i][0] = 13, t.rows[i][1] = 25;
  t.rows[10][0] = 18, t.rows[10][1] = 25;
  return t;
}

// Gives every slot a zeroed array of n elements. It stops at the first failure with the earlier
// slots still allocated, so the caller has to release them.
template <typename T>
bool AllocAll(T** slots, int count, unsigned long n) {
  for (int i = 0; i < count; ++i)
    if (!(slots[i] = new (std::nothrow) T[n]())) return false;
  return true;
}
// Nulls each slot after deleting it, so a second call, for instance from the destructor after a
// failed allocation, has nothing left to free.
template <typename T>
void FreeAll(T** slots, int count) {
  for (int i = 0; i < count; ++i) delete[] slots[i], slots[i] = nullptr;
}
// n counts elements, not bytes, and must not exceed the count the slots were allocated with.
template <typename T>
void ZeroAll(T** slots, int count, unsigned long n) {
  for (int i = 0; i < count; ++i)
    if (slots[i]) std::memset(slots[i], 0, n * sizeof(T));
}

}  // namespace

// The request id and the speed table are set here rather than in Reset, so a later Reset keeps
// whatever callers have stored in them. The history allocation may yield null, which Zero64
// tolerates.
CAFAFE::CAFAFE(char const* name, CObject* parent) : CObject(name, parent) {
  mpScanHistory = new (std::nothrow) uint64_t[4096]();
  mManualRequestId = 0xDEADBEEF;
  mPeakTrackingSpeedTable = BuiltInSpeedTable();
  Reset();
}

CAFAFE::~CAFAFE() {
  FreeHistoryBuffers();
  delete[] mpScanHistory;
}

// The slot counts here have to match those in AllocateAFHistoryBuffers, or arrays would leak or be
// missed.
void CAFAFE::FreeHistoryBuffers() {
  FreeAll(mpFilterScanHistory, 10);
  FreeAll(mpWindowAuxHistory, 4);
  FreeAll(mpJitterWindowHistory, 11);
  FreeAll(mpJitterObjAFTileHistory, 10);
  FreeAll(mpJitterObjBlurMTileHistory, 4);
  FreeAll(mpJitterObjBlurMHistory, 4);
  FreeAll(mpObjBlurMHistory, 4);
  FreeAll(mpObjAFTileHistory, 10);
  FreeAll(mpObjBlurMTileHistory, 4);
}

void CAFAFE::Zero64(uint64_t* p, unsigned long n) {
  if (p) std::memset(p, 0, n * sizeof *p);
}

// Passing 0 does nothing; it does not release buffers already held. Success and nothing-to-do both
// return 0.
unsigned int CAFAFE::AllocateAFHistoryBuffers(uint32_t enable) {
  if (!enable) return 0;
  if (mHistoryBuffersEnabled) return 0;  // allocated once, for the engine's life
  // The lengths are repeated in Initialize and ClearScanHistory as element counts for zeroing.
  // Change them together: a larger count there would write past the array, a smaller one would
  // leave old scores behind.
  bool const ok = AllocAll(mpFilterScanHistory, 10, 4096) && AllocAll(mpWindowAuxHistory, 4, 4096) &&
                  AllocAll(mpJitterWindowHistory, 11, 1024) && AllocAll(mpJitterObjAFTileHistory, 10, 4096) &&
                  AllocAll(mpJitterObjBlurMTileHistory, 4, 4096) && AllocAll(mpJitterObjBlurMHistory, 4, 256) &&
                  AllocAll(mpObjBlurMHistory, 4, 1024) && AllocAll(mpObjAFTileHistory, 10, 16384) &&
                  AllocAll(mpObjBlurMTileHistory, 4, 16384);
  // The chain stops at the first failure, so some groups may already be allocated. Freeing them
  // all keeps the all-or-none rule, and with mHistoryBuffersEnabled still 0 a later call can try
  // again.
  if (!ok) {
    FreeHistoryBuffers();
    AF_ENGINE_ERR("%s: history buffers not allocated\n", Name());
    return 0xFFFFFFFFu;
  }
  mHistoryBuffersEnabled = enable;
  return 0;
}

// Returns configuration and run state to their defaults. Initialize on its own leaves the plan,
// the window weights and the early-out parameters alone, so use this one when those must go too.
void CAFAFE::Reset() {
  std::memset(mEarlyOutParams, 0, sizeof mEarlyOutParams);
  std::memset(mWindowWeight, 255, sizeof mWindowWeight);
  for (int i = 0; i < 16; ++i) mOneShotJitterWinWeight1[i] = mOneShotJitterWinWeight2[i] = 1.0f;
  // Steps of 32 with a last step of 31, since 256 would not fit the 8-bit positions that
  // SetSearchPosition and GetSearchPosition exchange.
  static constexpr uint16_t kPlan[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  std::memset(mScanPos, 0, sizeof mScanPos);
  std::memcpy(mScanPos, kPlan, sizeof kPlan);
  mNumScanPositions = 9;
  mNumAFWindowsConfigured = 0;
  mFaceRectSize = mFaceRectPos = 0;
  mFaceWindowIndex = 0;
  mFloatingWindowSize = 0;
  mFloatingWindowIndex = 0xFFFF;
  std::memset(mFloatingWindowCurScore, 0, sizeof mFloatingWindowCurScore);
  mSlaveWindowID[0] = mSlaveWindowID[1] = -1;
  mFocusActivity = mPrevFocusActivity = 0;
  mContinuousFocusEnable = 0;
  mMatrixModeDefaultPositionOverride = -1;
  mMatrixModeUsedOverrideDefaultPosition = 0;
  mSingleAFRoiType = 0xFFFFFFFF;
  // No window chosen by the estimators until the next scan chooses one,
  // in the estimators' record too (the shared record reports it).
  MatrixModeWindowIDReset();
  mMatrixDebug.selectedWindow = 0xFFFFFFFFu;
  Initialize();
}

// Clears the basic history in every case. With all set it also clears the per-filter, object-tile
// and blur-tile histories, but not the jitter buffers or mpObjBlurMHistory, which Initialize
// handles.
void CAFAFE::ClearScanHistory(bool all) {
  mScanHistoryCount = 0;
  std::memset(mScanHistoryPos, 0, sizeof mScanHistoryPos);
  Zero64(mpScanHistory, 4096);
  if (!all || !mHistoryBuffersEnabled) return;
  ZeroAll(mpFilterScanHistory, 10, 4096);
  ZeroAll(mpObjAFTileHistory, 10, 16384);
  ZeroAll(mpObjBlurMTileHistory, 4, 16384);
}

void CAFAFE::ClearScanPeaks() {
  std::memset(mPeakScorePerFilter, 0, sizeof mPeakScorePerFilter);
  std::memset(mPeakPositionPerFilter, 0, sizeof mPeakPositionPerFilter);
  std::memset(mPeakBlurMMetric, 0, sizeof mPeakBlurMMetric);
  mPeakBlurMMeasurement = mPreBlurMMeasurement = 0;
  mPeakPositionBlurM[0] = mPeakPositionBlurM[1] = 0;
  mAfMaxScanAngle = 0;
  std::memset(mGravityX, 0, sizeof mGravityX), std::memset(mGravityY, 0, sizeof mGravityY);
  std::memset(mGravityZ, 0, sizeof mGravityZ);
}

// Prepares for a new run: every procedure goes idle, peaks, counts and scores go to zero, and the
// histories are cleared. It also puts the focus mode and matrix parameters back to defaults, so
// settings made through MatrixModeConfigSet must be applied after it.
void CAFAFE::Initialize() {
  mOneShotState = mPeakTrackingState = mPeakTrackingType = mPdafState = 0;
  mPdafActive = 0;
  mManualState = mFollowState = 0;
  mScanActive = mContinuousOneShot = 0;
  mCurScanPositionIndex = mNextScanPositionIndex = -1;
  mJitterReportIndex = -1;
  mBestScanPos = 0;
  mPeakMeasurement = mPreMeasurement = 0;
  std::memset(mPreMeasurementPerFilter, 0, sizeof mPreMeasurementPerFilter);
  // The last scan's peaks, gravity samples and tilt go with it: the focus
  // hint and the debug record read them after a restart.
  ClearScanPeaks();
  std::memset(mWindowAux, 0, sizeof mWindowAux);
  mJitterPositionCount = 3;
  mEarlyOutDropThreshold = 0;
  std::memset(mEarlyOutDropThresholdPerFilter, 0, sizeof mEarlyOutDropThresholdPerFilter);
  mPeakIndex = 0;
  std::memset(mPeakIndexPerFilter, 0, sizeof mPeakIndexPerFilter);
  // All four: peak tracking reads metrics 2 and 3 of the previous step too.
  std::memset(mPreBlurMMetric, 0, sizeof mPreBlurMMetric);
  mBlurMDropThreshold[0] = mBlurMDropThreshold[1] = 0;
  mBlurMPeakIndex[0] = mBlurMPeakIndex[1] = 0;
  mEarlyOutCount = 0;
  std::memset(mEarlyOutCountPerFilter, 0, sizeof mEarlyOutCountPerFilter);
  mBlurMEarlyOutCount[0] = mBlurMEarlyOutCount[1] = 0;
  std::memset(mScore, 0, sizeof mScore);
  std::memset(mCurScore, 0, sizeof mCurScore);
  std::memset(mWindowScore, 0, sizeof mWindowScore);
  std::memset(mScanStepScore, 0, sizeof mScanStepScore);
  std::memset(mScanStepFilterScore, 0, sizeof mScanStepFilterScore);
  mAFScanStartTime = mAFScanEndTime = 0;
  mPdafConfidence = mPdafEstimate = mPdafFilteredEstimate = 0;
  mPdafFilterWeighted = false;
  mPdafTargetPos = -1;
  mPdafPrevPos = 0;
  mPdafMovedFrom = mPdafMovedTo = -1;
  std::memset(mPeakTrackingRefScore, 0, sizeof mPeakTrackingRefScore);
  mPeakTrackingRefPos = 0;
  mTrackStep = 6, mTrackCurStep = 3, mTrackStepOverride = 0;
  mPeakPredictionEnable = 0;
  mFocusPosOverride = kNoOverride;
  mFocusMode = 0;
  static constexpr uint16_t kMatrix[5] = {75, 2, 56, 20, 42};
  std::memcpy(mMatrixParams, kMatrix, sizeof kMatrix);
  // The tensor values with defaults go back to them; the others stay as
  // the last configuration set them.
  mTensor.minQuality = 1000.0f, mTensor.bestPosSelectMode = 1, mTensor.scanParam = 5;
  mSlaveWindowID[0] = mSlaveWindowID[1] = -1;
  // Matches the constructor's initial mManualRequestId, so the two ids are equal until a manual
  // request stores a different one.
  mManualReportedId = 0xDEADBEEF;
  // false is enough, because the block below zeroes every optional buffer, including those that a
  // full clear leaves out.
  ClearScanHistory(false);
  if (mHistoryBuffersEnabled) {
    ZeroAll(mpFilterScanHistory, 10, 4096);
    ZeroAll(mpWindowAuxHistory, 4, 4096);
    ZeroAll(mpJitterWindowHistory, 11, 1024);
    ZeroAll(mpJitterObjAFTileHistory, 10, 4096);
    ZeroAll(mpJitterObjBlurMTileHistory, 4, 4096);
    ZeroAll(mpJitterObjBlurMHistory, 4, 256);
    ZeroAll(mpObjBlurMHistory, 4, 1024);
    ZeroAll(mpObjAFTileHistory, 10, 16384);
    ZeroAll(mpObjBlurMTileHistory, 4, 16384);
  }
}

// Takes the frame's statistics and copies the window details out of their header. If the view is
// not valid, it is dropped, the window count becomes 0 and false is returned, while the face and
// floating window fields keep their previous values.
bool CAFAFE::SetStats(void const* stats, uint64_t size, void const* second, uint64_t secondSize) {
  mStats = AFStatsViewGet(stats, size);
  mStatsSecondary = second ? AFStatsViewGet(second, secondSize) : sAFStatsView{};
  if (!mStats.Valid()) {
    mStats = sAFStatsView{};
    mNumAFWindowsConfigured = 0;
    return false;
  }
  _FE_3A_Stats_Wendo const& h = *mStats.header;
  mNumAFWindowsConfigured = 0;
  // Counts the windows with a non-zero size. They need not be contiguous, so the count is not an
  // upper index.
  for (uint32_t s : h.afSize) mNumAFWindowsConfigured += s != 0;
  mFaceRectSize = h.faceWindowSize;
  // Packs y into the high half and x into the low half: x = 3, y = 2 gives 0x00020003.
  mFaceRectPos = uint32_t{h.faceOriginX} | uint32_t{h.faceOriginY} << 16;
  mFaceWindowIndex = h.faceWindow;
  mFloatingWindowSize = h.floatingWindowSize;
  mFloatingWindowIndex = h.floatingWindow;
  return true;
}

void CAFAFE::SetWindowWeight(uint8_t const w[16]) { std::memcpy(mWindowWeight, w, 16); }
void CAFAFE::GetWindowWeight(uint8_t w[16]) const { std::memcpy(w, mWindowWeight, 16); }

// Checks everything before writing, so a refused call changes nothing. With n below 16 the
// remaining weights keep their values; n = 0 is accepted with null pointers.
bool CAFAFE::SetOneShotJitterWinWeights(float const* w1, float const* w2, uint16_t n) {
  if (n > 16 || (n && (!w1 || !w2))) return false;
  for (uint16_t i = 0; i < n; ++i) mOneShotJitterWinWeight1[i] = w1[i], mOneShotJitterWinWeight2[i] = w2[i];
  return true;
}

// Replaces the plan, widening each position to 16 bits. Entries past n keep old values, so readers
// have to stop at mNumScanPositions. An empty plan is accepted.
bool CAFAFE::SetSearchPosition(uint8_t const* positions, uint16_t n) {
  if (n > kMaxPositions || (n && !positions)) return false;
  // A new plan replaces what a fine pass wrote over.
  mFineSavedCount = 0;
  mNumScanPositions = n;
  for (uint16_t i = 0; i < n; ++i) mScanPos[i] = positions[i];
  return true;
}

// Copies as many positions as fit, but reports the full count, which may exceed capacity. A null
// positions pointer asks for the count alone.
void CAFAFE::GetSearchPosition(uint8_t* positions, uint16_t capacity, uint16_t* n) const {
  uint16_t const c = mNumScanPositions < capacity ? mNumScanPositions : capacity;
  for (uint16_t i = 0; positions && i < c; ++i) positions[i] = static_cast<uint8_t>(mScanPos[i]);
  if (n) *n = mNumScanPositions;
}

// In the early-out tests c is the number of consecutive falls required, and a non-zero b lets a
// scan stop even when the peak is at index 0.
void CAFAFE::SetEarlyOutParam(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  mEarlyOutParams[0] = a, mEarlyOutParams[1] = b, mEarlyOutParams[2] = c, mEarlyOutParams[3] = d;
}
void CAFAFE::GetEarlyOutParam(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) const {
  *a = mEarlyOutParams[0], *b = mEarlyOutParams[1], *c = mEarlyOutParams[2], *d = mEarlyOutParams[3];
}

// Switching off also ends any phase-detection move in progress; switching on only sets the flag.
void CAFAFE::EnableContinuousFocus(bool on) {
  mContinuousFocusEnable = on;
  if (!on) mPdafState = 0, mPdafActive = 0;
}

void CAFAFE::MatrixModeConfigSet(uint16_t const v[5]) { std::memcpy(mMatrixParams, v, sizeof mMatrixParams); }
void CAFAFE::MatrixModeConfigGet(uint16_t v[5]) const { std::memcpy(v, mMatrixParams, sizeof mMatrixParams); }

// Several parameters are stored under fields with quite different names, such as limit in
// qualityPercentile and mode in blurSpecialDisable, so check the assignments before changing a
// call. A bad table is refused before anything is stored.
bool CAFAFE::TensorModeConfigSet(float scale, bool flagA, float threshold, uint32_t selectMode, uint16_t count,
                                 bool flagB, uint16_t window, uint8_t const* table, uint32_t n, uint16_t limit,
                                 bool flagC, bool flagD, uint8_t mode) {
  if (n > 256 || (n && !table)) return false;
  mTensor.minQuality = scale, mTensor.altQualityEnable = flagA, mTensor.altMinQuality = threshold;
  mTensor.bestPosSelectMode = selectMode;
  mTensor.altQualityLimit = count, mTensor.restrictFilters = flagB, mTensor.scanParam = window;
  if (n) std::memcpy(mTensor.lut, table, n);
  mTensor.lutCount = n;
  // Precomputes the slope at every table entry, so it must run after the copy. With n = 0 diff1d
  // returns at once and the old slopes stay, so lutCount decides what may be read.
  diff1d(mTensor.lut, n, mTensor.lutSlope);
  mTensor.qualityPercentile = limit, mTensor.setupFlag = flagC, mTensor.apsRunModeFlag = flagD;
  mTensor.blurSpecialDisable = mode;
  return true;
}

bool CAFAFE::SetPeakTrackingSpeedTable(sFocusPeakTrackingSpeedTable const* table) {
  if (!table) return false;
  mPeakTrackingSpeedTable = *table;
  return true;
}

// --- procedures ------------------------------------------------------------------
// The one-shot scan, peak tracking and the phase-detection moves step in
// their own units; starting one ends the others here.

int CAFAFE::AbortFocus() {
  // Undoes a fine pass's changes to the plan, so that an aborted scan does not leave them for the
  // next one. mManualState is not touched, so a manual move already armed still completes.
  RestorePlanAfterFinePass();
  mOneShotState = mPdafState = mPeakTrackingState = mFollowState = 0;
  mPdafActive = 0;
  mContinuousOneShot = 0;
  mAFScanEndTime = IspTimeCodeGet();
  return 1;
}

// Statuses 0 and 1 also clear the active flag; from 2 upward the flag stays as it was.
int CAFAFE::ResetPdafState(uint32_t status) {
  mPdafState = status;
  if (status < 2) mPdafActive = 0;
  return 1;
}

// Arms a manual move and ends the scan, tracking, phase-detection and follow procedures. The
// position takes effect on the next ProcessManualPosition call, not here.
void CAFAFE::ManualPositionSet(uint32_t requestId, uint16_t position, bool clearHistories) {
  mManualState = 1;
  mManualPosition = position;
  mManualRequestId = requestId;
  ClearScanHistory(clearHistories);
  mPeakTrackingState = mPdafState = mOneShotState = mFollowState = 0;
  mPdafActive = 0;
  mContinuousOneShot = 0;
}

// Needs two calls. The first publishes the position; the second records the current scores as the
// peak-tracking reference, so that the reference comes from after the move was issued. The state
// then returns to 0.
void CAFAFE::ProcessManualPosition(bool newStats) {
  if (mManualState == 1) {
    mBestScanPos = mManualPosition;
    mManualState = 2;
  } else if (mManualState == 2) {
    mPeakTrackingRefScore[0] = mCurScore[0];
    // Entries 1 to 10 are refreshed only with new statistics; otherwise the earlier reference
    // values stay. Entry 0 is taken in either case.
    if (newStats) std::memcpy(mPeakTrackingRefScore + 1, mCurScore + 1, 10 * sizeof(uint64_t));
    mPeakTrackingRefPos = mBestScanPos;
    mManualState = 0;
  }
}

// Like ManualPositionSet, but with no request id. Calling it again restarts the sequence from
// state 1 with the new position.
void CAFAFE::FollowPositionSet(uint16_t position, bool clearHistories) {
  mFollowState = 1;
  mFollowPosition = position;
  ClearScanHistory(clearHistories);
  mPeakTrackingState = mPdafState = mOneShotState = 0;
  mPdafActive = 0;
  mContinuousOneShot = 0;
}

void CAFAFE::ProcessFollowPosition(bool newStats) {
  if (mFollowState == 1) {
    mBestScanPos = mFollowPosition;
    mFollowState = 2;
  } else if (mFollowState == 2) {
    mPeakTrackingRefScore[0] = mCurScore[0];
    if (newStats) std::memcpy(mPeakTrackingRefScore + 1, mCurScore + 1, 10 * sizeof(uint64_t));
    mPeakTrackingRefPos = mBestScanPos;
    // Unlike a manual move, this rests at 3 rather than 0, so a completed follow stays
    // distinguishable from none until another procedure or an abort clears it.
    mFollowState = 3;
  }
}

uint32_t CAFAFE::GetSingleAFRoiType() {
  uint32_t type;
  if (mFocusMode == 1 && mSlaveWindowID[0] == -1 && mFaceRectSize == 0) {
    // Type 1 needs focus mode 1, no slave window, no face and a non-zero weight in every window; a
    // single zero weight turns it into 0. Outside that case a face gives 2 and anything else 0.
    type = 1;
    for (uint8_t w : mWindowWeight)
      if (!w) type = 0;
  } else {
    type = mFaceRectSize ? 2 : 0;
  }
  mSingleAFRoiType = type;
  return type;
}

// Answers whether the face window is large enough for the object tiles, and false whenever the
// statistics are absent or tiles are not enabled for them.
bool CAFAFE::decideAFTile4FD(bool objectTiles) const {
  if (!objectTiles || !mStats.Valid()) return false;
  if (AFGet<uint32_t>(mStats.header, sAFStatsLayout::kObjEnable + 4) != 1) return false;
  // A face window index outside the 16 windows is no face window.
  if (mFaceWindowIndex >= 16) return false;
  uint32_t const s = mStats.header->afSize[mFaceWindowIndex];
  float const a = static_cast<float>(s >> 16), b = static_cast<float>(s & 0xFFFF);
  float const tw = static_cast<float>(AFGet<uint32_t>(mStats.header, sAFStatsLayout::kTileWidth));
  float const th = static_cast<float>(AFGet<uint32_t>(mStats.header, sAFStatsLayout::kTileHeight));
  float const d = std::sqrt(a * a + b * b), t = std::sqrt(tw * tw + th * th);
  // Compares diagonals: the window must reach 90 percent of the diagonal of 12 by 12 tiles. With
  // 16 by 16 tiles the limit is 10.8 tile diagonals, about 244.4, so a 173 by 173 window passes
  // and 172 by 172 does not.
  return d >= t * 12.0f * 0.9f;
}

// Only levels 0 to 2 are accepted, and a missing blur output counts as not usable. Call this
// before using the level to find a record.
bool CAFAFE::BlurLevelOk() const {
  return mpBlurMOutput && AFGet<uint32_t>(mpBlurMOutput->bytes, sAFBlurMOutput::kUseLevel) <= 2;
}

// The level check has to come first, because the record's offset is computed from that value. An
// object index of kObjects or more is simply not valid.
bool CAFAFE::BlurObjectValid(uint16_t o) const {
  if (!BlurLevelOk() || o >= kObjects) return false;
  size_t const level = sAFBlurMOutput::Level(AFGet<uint32_t>(mpBlurMOutput->bytes, sAFBlurMOutput::kUseLevel));
  // Present: enabled in the level record; valid: tile starts produced in
  // x and in y.
  uint8_t const* b = mpBlurMOutput->bytes;
  return AFGet<int32_t>(b, level + sAFBlurMOutput::kLevelEnabled + 4 * o) == 1 &&
         AFGet<int32_t>(b, level + sAFBlurMOutput::kLevelStartsX + 4 * o) > 0 &&
         AFGet<int32_t>(b, level + sAFBlurMOutput::kLevelStartsY + 4 * o) > 0;
}

// Prefers object 1, then object 2. Object 0 is the fallback and is not checked, so a result of 0
// does not promise valid data.
uint16_t CAFAFE::SetBlurMObjectIdForAf() {
  uint16_t choice = 0;
  if (BlurObjectValid(1)) choice = 1;
  else if (BlurObjectValid(2)) choice = 2;
  mBlurMObjectIdForAF = choice;
  return choice;
}

// Ties the blur output to a frame by lens position: it counts as valid only if it was recorded at
// the position given in the frame's metadata.
bool CAFAFE::decideBlurMDataValid(sAFFrameMeta const* meta) const {
  return mpBlurMOutput && meta && AFGet<uint16_t>(mpBlurMOutput->bytes, sAFBlurMOutput::kLens) == meta->lensPosition;
}

// Returns the accumulated results of the output calls on top of the base class's own. Without an
// outputter only the base result comes back.
int CAFAFE::Info() const {
  int n = CObject::Info();
  tOutputter out = Outputter();
  if (!out) return n;
  if (mStats.Valid()) n += out("  windowSize=%d\n", static_cast<int>(mStats.header->afSize[0]));
  n += out("  numScanPositions=%d, bestScanPos=%d, curScanPositionIndex=%d.\n", mNumScanPositions, mBestScanPos,
           mCurScanPositionIndex);
  n += out("  peakMeasurement = %lld, preMeasurement=%lld\n", static_cast<long long>(mPeakMeasurement),
           static_cast<long long>(mPreMeasurement));
  // Scores are narrowed to int for printing, so large ones appear truncated; do not read these
  // lines as exact values.
  for (int i = 0; i < mNumScanPositions; ++i)
    n += out("  scanPos[%d]=%d, score[%d]\n", i, mScanPos[i], static_cast<int>(mScore[0][i]));
  n += out("\n");
  n += out("  Focus States: oneShot %2d peakTracking %2d pdaf %2d manual %2d\n", static_cast<int>(mOneShotState),
           static_cast<int>(mPeakTrackingState), static_cast<int>(mPdafState), static_cast<int>(mManualState));
  n += out("  peakTrackingType %2d\n", static_cast<int>(mPeakTrackingType));
  return n;
}
