// The one-shot scan: one lens position a frame, the scores seen there
// recorded, the end when the peak has been passed or the plan (or the
// travel) is done, then the estimate of the best position. The adaptive
// form first searches the direction of better focus over three nearby
// positions and then adapts its step to the shape of the curves.
//
// Every step the scan takes stays inside the 256-entry arrays: steps read
// from the frame of 0 or less count as 1, and a scan that reaches its
// 256th step ends there with its estimate.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/af_engine.h"
#include "camera/pdaf_geometry.h"
#include "camera/system_utilities.h"

namespace {

constexpr int16_t kLastStep = 255;

// Without frame data the step is 20. The lower bound of 1 keeps the lens moving, since a step of 0
// would repeat one position.
int16_t StepOf(sAFFrameMeta const* meta, int i) {
  int16_t const s = meta ? meta->steps[i] : 20;
  return s > 0 ? s : 1;
}
// Cuts the fraction after limiting to the travel: 70.9 becomes 70 and 300 becomes 255.
uint16_t ClampPos(double v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
int16_t Max16(int a, int b) { return static_cast<int16_t>(a > b ? a : b); }
int16_t Min16(int a, int b) { return static_cast<int16_t>(a < b ? a : b); }

// The slope and bend of a curve's three samples X0, X1, X2 (X2 newest) at
// step lengths d1 (older) and d2 (newer), as ratios to the newest. A zero
// length or sample gives values that compare false: no rule fires.
template <typename T>
void SlopeBend(T const* X, double d1, double d2, double* slope, double* bend) {
  if (X[2] == 0 || d1 == 0 || d2 == 0) {
    *slope = *bend = NAN;
    return;
  }
  // The slope is the mean of the two interval slopes. Samples 50, 80, 100 at lengths of 20 give
  // ratios 0.5 and 0.8, slope (0.01 + 0.015) / 2 = 0.0125 and bend 0.05 + 0.025 - 0.08 = -0.005:
  // still rising, but flattening.
  double const r1 = static_cast<double>(X[1]) / static_cast<double>(X[2]);
  double const r0 = static_cast<double>(X[0]) / static_cast<double>(X[2]);
  *slope = ((1 - r1) / d2 + (r1 - r0) / d1) * 0.5;
  double const k = (d2 + d1) / (d2 * d1);
  *bend = 1 / d2 + (r0 / d1 - r1 * k);
}

}  // namespace

// Prepares the scan but takes no sample. StartSingleAF leaves the state alone, so the next
// ProcessSingleAF finds the request and OneShotRequestTake chooses between direction search and
// plain scanning.
void CAFAFE::SingleAF(bool continuousRestart, bool, bool, bool) {
  mOneShotState = kAFOneShotRequested;
  mContinuousOneShot = continuousRestart;
  StartSingleAF();
}

// Both ways into a scan pass through here. The values set for scanning are defaults that
// InitScanAfterJitter and EstimateScanEnd may replace later in the same scan.
void CAFAFE::EnterScanState(uint32_t state) {
  mOneShotState = state;
  if (state == kAFOneShotScanning) {
    mMatrixParams[0] = 75;
    mTensor.qualityPercentile = 75;
  } else if (state == kAFOneShotDirection) {
    mJitterOrigin = mScanPos[0];
    mJitterStep = 0;
  }
}

void CAFAFE::RestartSingleAF(bool continuousRestart, bool, bool as, bool js, bool bm, uint16_t scene) {
  // A restart applies to a running search or scan. A request still waiting, or a scan that has
  // ended, is left as it is.
  if (mOneShotState != kAFOneShotScanning && mOneShotState != kAFOneShotDirection) return;
  // Makes the same choice as OneShotRequestTake, so a restarted scan enters the state a fresh
  // request would under the same flags.
  bool const search = as && js ? (mTensor.scanParam <= scene || bm) : bm;
  EnterScanState(search ? kAFOneShotDirection : kAFOneShotScanning);
  mContinuousOneShot = continuousRestart;
  StartSingleAF();
}

// Resets what one scan gathers: curves, peaks, thresholds, votes and histories. The state and the
// planned positions in mScanPos are kept, since the callers choose the state and a scan that is
// not adaptive walks the plan.
void CAFAFE::StartSingleAF() {
  // Must run while mFineStart still tells where the saved positions belong; clearing mFineStart
  // first would lose the original plan when a scan is restarted in the middle of its fine pass.
  RestorePlanAfterFinePass();
  mFineStart = -1;
  mAFScanStartTime = IspTimeCodeGet();
  mStepSizeMin = 20, mStepSizeMid = 40, mStepSizeMax = 60, mStepSizeIncrement = 5;
  mStepParam[0] = 25, mStepParam[1] = 13;
  mScanActive = 1;
  mScanDirection = 1;
  mStepSize = mBlurMStepSize = 20;
  // Index -1 means that no step has been taken: the first frame handled by ProcessSingleAF then
  // records no score and only moves the index on to 0.
  mCurScanPositionIndex = mNextScanPositionIndex = -1;
  mStepHoldCount = 0, mStepHoldLimit = 2, mStepDecreasing = mPeakPassed = 0;
  mCurveScore = mCurveScoreRef = mCurveScoreDiff = mCurveScoreMax = 0;
  std::memset(mCurveA, 0, sizeof mCurveA), std::memset(mCurveB, 0, sizeof mCurveB);
  std::memset(mStepPos, 0, sizeof mStepPos);
  mStepLen = mPrevStepLen = 20;
  mSlopeA = mSlopeB = mPrevSlopeA = mPrevSlopeB = mBendA = mBendB = mPrevBendA = mPrevBendB = 0;
  mCurveBending = mSlopeTurned = mBlurMSlopeTurned = 0;
  mBlurMObjectIdForAF = 0;
  mJitterStep = 0;
  mJitterDone = mStartFromNear = mStartFromFar = mContinueFromJitter = mReuseJitterPositions = 0;
  mJitterSamplesReused = 0;
  mJitterStepSize = 20, mJitterDirection = 1;
  std::memset(mJitterPos, 0, sizeof mJitterPos);
  std::memset(mJitterSlopeA, 0, sizeof mJitterSlopeA), std::memset(mJitterSlopeB, 0, sizeof mJitterSlopeB);
  std::memset(mJitterVotes, 0, sizeof mJitterVotes);
  mEarlyOutCount = 0, mBlurMEarlyOutCount[0] = mBlurMEarlyOutCount[1] = 0;
  std::memset(mEarlyOutCountPerFilter, 0, sizeof mEarlyOutCountPerFilter);
  std::memset(mEarlyOutFlag, 0, sizeof mEarlyOutFlag);
  mPeakIndex = 0, std::memset(mPeakIndexPerFilter, 0, sizeof mPeakIndexPerFilter);
  mBlurMPeakIndex[0] = mBlurMPeakIndex[1] = 0;
  mBestScanPos = 0;
  mPeakMeasurement = mPreMeasurement = mEarlyOutDropThreshold = 0;
  std::memset(mPreMeasurementPerFilter, 0, sizeof mPreMeasurementPerFilter);
  std::memset(mEarlyOutDropThresholdPerFilter, 0, sizeof mEarlyOutDropThresholdPerFilter);
  mPreBlurMMetric[0] = mPreBlurMMetric[1] = mBlurMDropThreshold[0] = mBlurMDropThreshold[1] = 0;
  ClearScanPeaks();
  std::memset(mScore, 0, sizeof mScore);
  ClearScanHistory(true);
  // The buffers are used without a null test, so the flag may be set only once they are all
  // allocated.
  if (mHistoryBuffersEnabled)
    for (auto* b : mpWindowAuxHistory) std::memset(b, 0, 4096 * sizeof *b);
  ClearJitterBuffers();
  mPeakTrackingState = mPdafState = 0;
  mPdafActive = 0;
  mManualState = mFollowState = 0;
}

// Clears the direction search's buffers and also the blur metrics of the main scan,
// mpObjBlurMHistory. Those hold 256 steps of four objects, hence 1024 entries.
void CAFAFE::ClearJitterBuffers() {
  if (!mHistoryBuffersEnabled) return;
  for (auto* b : mpJitterWindowHistory) std::memset(b, 0, 1024 * sizeof *b);
  for (auto* b : mpJitterObjAFTileHistory) std::memset(b, 0, 4096 * sizeof *b);
  for (auto* b : mpJitterObjBlurMTileHistory) std::memset(b, 0, 4096 * sizeof *b);
  for (auto* b : mpJitterObjBlurMHistory) std::memset(b, 0, 256 * sizeof *b);
  for (auto* b : mpObjBlurMHistory) std::memset(b, 0, 1024 * sizeof *b);
}

void CAFAFE::UpdateOneShotScanData(int16_t step, bool fb, bool ot) {
  // Guards the array writes below: step is used as an index into the 256-entry curves and as a row
  // number in the histories.
  if (step < 0 || step > kLastStep) return;
  // The gravity arrays take part up to step 64, which matches the 65 entries that
  // GetMaxGravityAngle compares at most.
  if (mFrameGravityValid && mCurScanPositionIndex <= 64 && step <= 64)
    mGravityX[step] = mFrameGravity[0], mGravityY[step] = mFrameGravity[1], mGravityZ[step] = mFrameGravity[2];
  // One score set feeds the curves, by priority: the slave window, the floating window while the
  // phase state is not 0, the ordinary score without a face window, else the face window's score.
  uint64_t const* set = mSlaveWindowID[0] != -1                ? mSlaveWindowScore
                        : (mFloatingWindowSize && mPdafState) ? mFloatingWindowScore
                        : mFaceRectSize == 0                  ? mCurScore
                                                              : mFaceWindowScore;
  if (fb)
    for (int k = 0; k < 11; ++k) mScore[k][step] = set[k];
  else
    mScore[0][step] = set[0];
  uint32_t const n = mNumWindows < 16 ? mNumWindows : 16;
  for (uint32_t w = 0; w < n; ++w) {
    // A row is as long as the number of windows, at most 16. With 9 windows, window 2 of step 3
    // lies at 3 * 9 + 2 = 29. The window count must therefore not change during a scan, or rows
    // written earlier are read at the wrong place.
    uint32_t const at = static_cast<uint32_t>(step) * n + w;
    if (mpScanHistory) mpScanHistory[at] = mWindowScore[0][w];
    if (!fb) continue;
    for (int f = 0; f < kFilters; ++f)
      if (mpFilterScanHistory[f]) mpFilterScanHistory[f][at] = mWindowScore[1 + f][w];
    for (int a = 0; a < 4; ++a)
      if (mpWindowAuxHistory[a]) mpWindowAuxHistory[a][at] = mWindowAux[a][w];
  }
  if (!ot) return;
  for (uint16_t o = 0; o < kObjects; ++o) {
    // The two layouts differ. The frame's scores keep an object's 16 tiles together, while the
    // history interleaves four objects: tile 3 of object 1 comes from entry 19 and goes, at step
    // 2, to 128 + 12 + 1 = 141.
    uint32_t const tiles = AFTileCount(o);
    for (uint32_t t = 0; t < tiles; ++t)
      for (int f = 0; f < kFilters; ++f)
        if (mpObjAFTileHistory[f]) mpObjAFTileHistory[f][step * 64 + 4 * t + o] = mObjAFTileScore[f][o * 16 + t];
  }
}

// ProcessSingleAF calls this after ScanEarlyOut, so that during the test these fields still hold
// the step before the current one. Moving it earlier would make the test compare a step with
// itself.
void CAFAFE::UpdateScanPrevMeasurement(int16_t step, bool fb) {
  if (step < 0 || step > kLastStep) return;
  mPreMeasurement = mScore[0][step];
  if (fb)
    for (int k = 0; k < kFilters; ++k) mPreMeasurementPerFilter[k] = mScore[1 + k][step];
}

// Tracks the peak of each filter's curve on its own, next to the peak of the summed score.
void CAFAFE::UpdateWeightedSumModeDataPerFilter() {
  int16_t const cur = mCurScanPositionIndex;
  if (cur < 0 || cur > kLastStep) return;
  for (int f = 0; f < kFilters; ++f) {
    uint64_t const s = mScore[1 + f][cur];
    // Equal scores do not replace a peak, so the first of several equal steps keeps it.
    if (s <= mPeakScorePerFilter[f]) continue;
    mPeakScorePerFilter[f] = s;
    mPeakPositionPerFilter[f] = mScanPos[cur];
    mPeakIndexPerFilter[f] = static_cast<uint16_t>(cur);
    // The threshold is the peak in 64ths times a parameter: a peak of 6400 with parameter 8 gives
    // 800. Shifting before multiplying keeps the product small, but a peak below 64 gives 0.
    mEarlyOutDropThresholdPerFilter[f] = (s >> 6) * mEarlyOutParams[3];
  }
}

// --- the adaptive step ---------------------------------------------------------------

void CAFAFE::InitAdaptiveStepSizeParams(sAFFrameMeta const* meta, bool blur, bool ll) {
  // The rate counts 1/256 frames a second, so 7680 stands for 30. It is divided by below and must
  // not be 0.
  uint16_t rate = meta ? meta->frameRate : 7680;
  if (rate == 0) rate = 7680;  // 30 frames a second
  float const f = 1000.0f / (static_cast<float>(rate) / 256.0f);
  bool const restrict = mTensor.restrictFilters;
  float const limit = blur && !restrict ? 500.0f : 900.0f;
  int n = 0;
  // Finds the largest number of steps whose estimated time in milliseconds stays under the limit.
  // At 30 frames a second and 900 ms, 33.3 + 82.7 * 10 = 860 fits and 11 steps do not, so the
  // smallest step that crosses the travel in time is 256 / 10 = 25.
  for (int k = 255; k >= 0; --k)
    if (f + (2 * f + 16) * static_cast<float>(k + 1) < limit) {
      n = k + 1;
      break;
    }
  int minStep = n ? 256 / n : 1;
  float const d = blur && !restrict ? (meta && meta->blurSelector == 1 ? 7.0f : 6.0f) : 10.0f;
  // Caps that step so that the travel still gets a minimum number of samples. With the 500 ms
  // limit at 30 frames a second 5 steps fit, which asks for 51, and a divisor of 6 brings it down
  // to 42.
  if (256.0f / d < static_cast<float>(minStep)) minStep = static_cast<int>(256.0f / d);
  int16_t const s0 = StepOf(meta, 0), s1 = StepOf(meta, 1), s2 = StepOf(meta, 2);
  // The increment is a third of the gap between two sizes, 6 for 20 and 40, and at least 2 for
  // close, equal or reversed sizes.
  auto inc = [](int a, int b) { return static_cast<int16_t>(b - a > 5 ? (b - a) / 3 : 2); };
  if (!restrict && ll) {
    // With minimum, middle and maximum all equal, the increment has no effect and the adaptive
    // rules hold the step at 10.
    mStepSizeMin = mStepSizeMid = mStepSizeMax = mStepSize = 10;
    mStepSizeIncrement = 2;
  } else if (!restrict) {
    // The unrestricted case works with the frame's two larger entries, the restricted one below
    // starts from the two smaller. In both, the maximum is raised to the time-based step when that
    // is larger.
    mStepSizeMin = s1, mStepSizeMid = s2, mStepSizeMax = Max16(minStep, s2);
    mStepSizeIncrement = inc(s1, s2), mStepSize = s2;
  } else {
    mStepSizeMin = s0, mStepSizeMid = s1, mStepSizeMax = Max16(minStep, s2);
    mStepSizeIncrement = inc(s0, s1), mStepSize = s1;
  }
  mPeakPassed = 0;
  mStepParam[0] = 25, mStepParam[1] = 10;
  mStepHoldLimit = 2;
}

// Derives the next step size from two filter curves at this step. UpdateOneShotScanData must have
// stored the step's scores first, as they are read back from mScore here.
void CAFAFE::GetStepSizeFromFocusCurve(int16_t step) {
  if (step < 0 || step > kLastStep) return;
  uint64_t const v = mScore[4][step];
  mCurveScore = v;
  mCurveA[0] = mCurveA[1], mCurveA[1] = mCurveA[2], mCurveA[2] = mScore[3][step];
  mCurveB[0] = mCurveB[1], mCurveB[1] = mCurveB[2], mCurveB[2] = v;
  // Positions and samples shift together, so that each step length belongs to the pair of samples
  // it separates.
  ShiftStepPosition(step);
  double const d1 = mPrevStepLen, d2 = mStepLen;
  SlopeBend(mCurveA, d1, d2, &mSlopeA, &mBendA);
  SlopeBend(mCurveB, d1, d2, &mSlopeB, &mBendB);
  // The first step becomes its own predecessor, so no change of sign can be seen and the score
  // difference starts at 0.
  if (step == 0) {
    mPrevSlopeA = mSlopeA, mPrevSlopeB = mSlopeB, mPrevBendA = mBendA, mPrevBendB = mBendB;
    mCurveScoreRef = mCurveScoreMax = v;
  }
  mCurveBending = mBendA < 0 || mBendB < 0 || mSlopeA < mSlopeB;
  // A turn is a slope going from above 0 to below 0 between two steps, on either curve; it points
  // to a peak between them.
  bool const turned = (mSlopeA < 0 && mPrevSlopeA > 0) || (mSlopeB < 0 && mPrevSlopeB > 0);
  mSlopeTurned = turned;
  // A zero score now or at the step before gives no usable ratio, so the scan strides on at the
  // largest size.
  if (v == 0 || mCurveScoreRef == 0) {
    mStepSize = mStepSizeMax;
    mStepHoldCount = 0, mStepDecreasing = 0;
  } else {
    if (!(step >= 3 && turned)) mCurveScoreDiff = v - mCurveScoreRef;
    ScanAdaptStep(&mStepSize, step, turned, mCurveBending != 0);
  }
  if (mStepSize < 1) mStepSize = 1;
  // The references are moved on after the rules have used them; doing it earlier would make every
  // difference 0 and hide every turn.
  mCurveScoreRef = v;
  if (v > mCurveScoreMax) mCurveScoreMax = v;
  mPrevSlopeA = mSlopeA, mPrevSlopeB = mSlopeB, mPrevBendA = mBendA, mPrevBendB = mBendB;
}

// The step's position (the direction search's while it runs) into the
// three-position window, and the two step lengths.
void CAFAFE::ShiftStepPosition(int16_t step) {
  int16_t const p = static_cast<int16_t>(mOneShotState == kAFOneShotDirection ? mJitterPos[step < 3 ? step : 2]
                                                                               : mScanPos[step]);
  mStepPos[0] = mStepPos[1], mStepPos[1] = mStepPos[2], mStepPos[2] = p;
  mPrevStepLen = static_cast<int16_t>(mStepPos[1] - mStepPos[0]);
  mStepLen = static_cast<int16_t>(mStepPos[2] - mStepPos[1]);
}

// The rules after a sample: a turned slope grows the step (the second time
// the peak counts as passed), bending shrinks it, a rising curve B grows
// it, a falling one shrinks it while decreasing and, held long enough,
// returns it to the middle size.
void CAFAFE::ScanAdaptStep(int16_t* step, int16_t index, bool turned, bool bending) {
  // With sizes 20 to 60, increment 6 and a step of 40, a rising curve gives 46 and a bending one
  // 34. The limits hold at both ends, so 58 grows to 60 and 22 shrinks to 20.
  int const inc = mStepSizeIncrement, lo = mStepSizeMin, hi = mStepSizeMax;
  int16_t& s = *step;
  if (index >= 3 && turned) {
    mStepDecreasing = 0;
    s = Min16(s + inc, hi);
    // The count is shared with the falling case below, so one falling step followed by a turn also
    // reaches 2 and marks the peak as passed.
    if (++mStepHoldCount > 1) mPeakPassed = 1;
  } else if (index > 1 && bending) {
    s = Max16(s - inc, lo), mStepDecreasing = 1, mStepHoldCount = 0;
  } else if (mSlopeB > 0 && mStepDecreasing) {
    // Once the step has begun to shrink, a curve that still rises keeps it shrinking, so the peak
    // is approached in finer steps.
    s = Max16(s - inc, lo), mStepHoldCount = 0;
  } else if (mSlopeB >= 0) {
    mStepDecreasing = 0, s = Min16(s + inc, hi), mStepHoldCount = 0;
  } else {
    // A slope that is not a number fails all the tests above and is handled here like a falling
    // one.
    ++mStepHoldCount;
    if (mStepDecreasing) s = Max16(s - inc, lo);
    // Runs after the shrink, so when the limit is reached the middle size replaces the shrunken
    // value.
    if (mStepHoldCount >= mStepHoldLimit) s = mStepSizeMid, mStepDecreasing = 0;
  }
}

// --- the blur-measure samples and steps -------------------------------------------------------

void CAFAFE::UpdateOneShotBlurMScanData(int16_t step) {
  // The blur counterpart of UpdateOneShotScanData, with the same limits on step and gravity.
  // Objects without valid blur data keep what their row already holds.
  if (step < 0 || step > kLastStep) return;
  if (mFrameGravityValid && mCurScanPositionIndex <= 64 && step <= 64)
    mGravityX[step] = mFrameGravity[0], mGravityY[step] = mFrameGravity[1], mGravityZ[step] = mFrameGravity[2];
  for (uint16_t o = 0; o < kObjects; ++o)
    if (BlurObjectValid(o)) StoreBlurMScoreHistoryPerObjAtSinglePos(o, static_cast<uint16_t>(step));
}

void CAFAFE::UpdateOneShotJitterBlurMData(int16_t step) {
  if (step < 0 || step > kLastStep) return;
  if (mFrameGravityValid && step <= 64)
    mGravityX[step] = mFrameGravity[0], mGravityY[step] = mFrameGravity[1], mGravityZ[step] = mFrameGravity[2];
  for (uint16_t o = 0; o < kObjects; ++o)
    if (BlurObjectValid(o)) StoreJitterBlurMScoreHistoryPerObjAtSinglePos(o, static_cast<uint16_t>(step));
}

void CAFAFE::UpdateScanPrevBlurMMeasurement(int16_t step) {
  // Both metrics are needed, so with either buffer absent the earlier values stay.
  if (step < 0 || step > kLastStep || !mpObjBlurMHistory[0] || !mpObjBlurMHistory[1]) return;
  uint32_t const at = static_cast<uint32_t>(step) * 4 + (mBlurMObjectIdForAF & 3);
  mPreBlurMMeasurement = mPreBlurMMetric[0] = mpObjBlurMHistory[0][at];
  mPreBlurMMetric[1] = mpObjBlurMHistory[1][at];
}

// JitterSample also wrote the search's samples into rows 0 to 2 of the main history. They are
// removed here when the scan starts from a different position, else they would be read as its
// first three steps.
void CAFAFE::InitScanAfterJitterBlurM() {
  for (uint16_t o = 0; o < kObjects; ++o) {
    if (!BlurObjectValid(o)) continue;
    uint32_t const n = BlurTileCount(o);
    for (int m = 0; m < 4; ++m) {
      if (mpObjBlurMTileHistory[m])
        for (int s = 0; s < 3; ++s)
          for (uint32_t t = 0; t < n; ++t) mpObjBlurMTileHistory[m][s * 64 + 4 * t + o] = 0;
      if (mpObjBlurMHistory[m])
        for (int s = 0; s < 3; ++s) mpObjBlurMHistory[m][s * 4 + o] = 0;
    }
  }
}

// Fits a line through the last three differences of metrics 3 and 2 and predicts the lens position
// where it crosses zero. Differences -0.6, -0.4, -0.2 at 100, 120, 140 give slope 0.01, offset
// -1.6 and crossing 160.
void CAFAFE::BlurMLineFit() {
  double const* D = mBlurMTriple[2];
  double const p0 = mStepPos[0], p1 = mStepPos[1], p2 = mStepPos[2];
  // Two samples at one position give no line: slope, offset and crossing 0,
  // as at the start of a scan.
  if (p2 == p1 || p1 == p0) {
    mBlurMLineSlope = mBlurMLineOffset = mBlurMPredictedPos = 0;
    return;
  }
  double const ms = ((D[2] - D[1]) / (p2 - p1) + (D[1] - D[0]) / (p1 - p0)) * 0.5;
  // The offset is the mean over all three samples, so that one noisy sample shifts the crossing
  // less.
  double const b = ((D[2] - ms * p2) + (D[0] - ms * p0) + (D[1] - ms * p1)) / 3;
  mBlurMLineSlope = ms, mBlurMLineOffset = b;
  // A flat line off zero meets it at infinity, on the side its offset and
  // the sign of its zero slope point to; on zero nowhere.
  double x = 0;
  if (ms != 0)
    x = -b / ms;
  else if (b != 0)
    x = (b < 0) != std::signbit(ms) ? 255 : 0;
  mBlurMPredictedPos = x > 0 ? (x > 255 ? 255 : x) : 0;
}

// Applies the rules of GetStepSizeFromFocusCurve to the blur metrics of the followed object, then
// pulls the step toward the crossing predicted by BlurMLineFit. The step's row in the blur history
// must be filled before the call.
void CAFAFE::GetStepSizeFromBlurMSharpnessCurve(int16_t step) {
  if (step < 0 || step > kLastStep) return;
  mBlurMStepParam[0] = static_cast<double>(mStepParam[0]), mBlurMStepParam[1] = static_cast<double>(mStepParam[1]);
  uint32_t const at = static_cast<uint32_t>(step) * 4 + (mBlurMObjectIdForAF & 3);
  double m[4];
  for (int k = 0; k < 4; ++k) m[k] = mpObjBlurMHistory[k] ? mpObjBlurMHistory[k][at] : 0;
  mBlurMMetric0 = m[0], mBlurMMetric3 = m[3], mBlurMMetric2 = m[2];
  auto shift = [](double* t, double v) { t[0] = t[1], t[1] = t[2], t[2] = v; };
  shift(mBlurMTriple[0], m[1]);
  shift(mBlurMTriple[1], m[0]);
  shift(mBlurMTriple[2], m[3] - m[2]);
  ShiftStepPosition(step);
  double const d1 = mPrevStepLen, d2 = mStepLen;
  SlopeBend(mBlurMTriple[0], d1, d2, &mSlopeA, &mBendA);
  SlopeBend(mBlurMTriple[1], d1, d2, &mSlopeB, &mBendB);
  SlopeBend(mBlurMTriple[2], d1, d2, &mBlurMDiffSlope, &mBlurMDiffBend);
  if (step == 0) {
    mBlurMPrevMetric0 = m[0], mBlurMPrevMetric3 = m[3], mBlurMPrevMetric2 = m[2];
    mPrevSlopeA = mSlopeA, mPrevSlopeB = mSlopeB, mPrevBendA = mBendA, mPrevBendB = mBendB;
    mBlurMPrevDiffSlope = mBlurMDiffSlope, mBlurMPrevDiffBend = mBlurMDiffBend;
    mBlurMMetric0Max = m[0];
  }
  mBlurMCurveBending = mBendA < 0 || mBendB < 0 || mSlopeA < mSlopeB;
  // The difference curve turns the other way round: it falls before the turn and rises after it.
  bool const turned = (mSlopeA < 0 && mPrevSlopeA > 0) || (mSlopeB < 0 && mPrevSlopeB > 0) ||
                      (mBlurMDiffSlope > 0 && mBlurMPrevDiffSlope < 0);
  mBlurMSlopeTurned = turned;
  BlurMLineFit();
  int16_t const lo = mStepSizeMin, hi = mStepSizeMax;
  int16_t& s = mBlurMStepSize;
  // Metrics 0 and 2 must be above 0 and metric 3 below 0.75, now and at the step before; otherwise
  // the step goes to its maximum. The negated comparisons also catch values that are not numbers.
  if (!(m[0] > 0) || !(mBlurMPrevMetric0 > 0) || !(m[3] < 0.75) || !(mBlurMPrevMetric3 < 0.75) || !(m[2] > 0) ||
      !(mBlurMPrevMetric2 > 0)) {
    s = hi, mStepHoldCount = 0, mStepDecreasing = 0;
  } else {
    if (!(step >= 3 && turned)) mBlurMMetric0Diff = m[0] - mBlurMPrevMetric0;
    ScanAdaptStep(&s, step, turned, mBlurMCurveBending != 0);
  }
  if (s < lo) s = lo;
  if (s > hi) s = hi;
  // With step 42, maximum 42, lens at 100 and crossing at 150, the step becomes (42 + 50) / 2 =
  // 46. This comes after the limits, so it may exceed the maximum, up to one and a half times it.
  if (step > 3 && m[2] >= 0) {
    double const x = mBlurMPredictedPos, p2 = mStepPos[2];
    // A crossing behind the lens, seen in the scan direction, says nothing about the way ahead and
    // is ignored.
    if ((mScanDirection == 1 && x > p2) || (mScanDirection == -1 && x < p2)) {
      int const dist = static_cast<int>(std::fabs(x - p2));
      int const reach = dist < 2 * hi ? dist : 2 * hi;
      s = dist == 0 ? lo : static_cast<int16_t>((s + reach) / 2);
    }
  }
  if (s < 1) s = 1;
  mBlurMPrevMetric0 = m[0], mBlurMPrevMetric3 = m[3], mBlurMPrevMetric2 = m[2];
  if (m[0] > mBlurMMetric0Max) mBlurMMetric0Max = m[0];
  mPrevSlopeA = mSlopeA, mPrevSlopeB = mSlopeB, mPrevBendA = mBendA, mPrevBendB = mBendB;
  mBlurMPrevDiffSlope = mBlurMDiffSlope, mBlurMPrevDiffBend = mBlurMDiffBend;
}

// --- the direction search ---------------------------------------------------------------

void CAFAFE::JitterSample(sAFFrameMeta const*, int16_t index, bool fb, bool ot, bool blur) {
  // Stores first and evaluates last: the step-size methods read the sample back from the history,
  // and the vote later reads the separate search buffers filled here.
  if (blur) {
    UpdateOneShotJitterBlurMData(index);
    UpdateOneShotBlurMScanData(index);
    UpdateScanPrevBlurMMeasurement(index);
    GetStepSizeFromBlurMSharpnessCurve(index);
    return;
  }
  uint32_t const n = mNumWindows < 16 ? mNumWindows : 16;
  for (uint32_t w = 0; w < n; ++w) {
    // Filters 3 and 4 of the windows are the two curves that the vote compares.
    if (mpJitterWindowHistory[3]) mpJitterWindowHistory[3][index * n + w] = mWindowScore[3][w];
    if (mpJitterWindowHistory[4]) mpJitterWindowHistory[4][index * n + w] = mWindowScore[4][w];
  }
  UpdateOneShotScanData(index, fb, ot);
  UpdateScanPrevMeasurement(index, fb);
  GetStepSizeFromFocusCurve(index);
}

void CAFAFE::GetScanDirectionFromFocusCurve(sAFFrameMeta const* meta, uint32_t hint, bool fb, bool ot, bool ll) {
  GetScanDirection(meta, hint, fb, ot, ll, false);
}

void CAFAFE::GetScanDirectionFromBlurCurve(sAFFrameMeta const* meta, uint32_t hint, bool fb, bool ot, bool ll) {
  GetScanDirection(meta, hint, fb, ot, ll, true);
}

// Runs as a state machine, one call a frame: the first position is sampled in steps 0 and 1, the
// second in step 2, the third in step 3, where the windows vote. mJitterTargetPos names the next
// lens position along the way.
void CAFAFE::GetScanDirection(sAFFrameMeta const* meta, uint32_t hint, bool fb, bool ot, bool ll, bool blur) {
  if (blur) SetBlurMObjectIdForAf();
  // Read anew on each call, so the edge tests after the vote use the lens position of that last
  // frame, not the one where the search began.
  mJitterStartPos = meta ? meta->lensPosition : mJitterStartPos;
  mJitterDone = 0;
  if (mJitterStep > 3) return;
  // Switching the state to scanning lets ProcessSingleAF go on with the scan in the same frame.
  auto decided = [&]() {
    mJitterDone = 1;
    mJitterStep = 0;
    mOneShotState = kAFOneShotScanning;
  };
  auto startFromEnd = [&](bool nearEnd) {
    mScanPos[0] = nearEnd ? 0 : 255;
    mScanDirection = nearEnd ? 1 : -1;
    mStartFromNear = nearEnd, mStartFromFar = !nearEnd;
    mReuseJitterPositions = mContinueFromJitter = 0;
    if (blur) mBlurMStepSize = StepOf(meta, 1);
    decided();
    InitScanAfterJitter(meta, ot, blur, ll);
  };
  switch (mJitterStep) {
    case 0: {
      mJitterIndex = 0;
      InitAdaptiveStepSizeParams(meta, blur, ll);
      std::memset(mJitterSlopeA, 0, sizeof mJitterSlopeA), std::memset(mJitterSlopeB, 0, sizeof mJitterSlopeB);
      // A hint of 1 or 2 fixes the direction. Otherwise the search moves away from the nearer end:
      // from 60 upward, from 200 downward.
      int16_t const dir = hint == 1 ? 1 : hint == 2 ? -1 : mJitterStartPos < 127 ? 1 : -1;
      mJitterDirection = mJitterReportDirection = dir;
      mJitterStepSize = mStepSizeMin;
      float const frameTime = meta ? meta->frameTimeMs : 0;
      float const frames = frameTime > 0 ? static_cast<float>(mPeakTrackingSpeedTable.rows[0][0]) / frameTime : 0;
      // Limited before the cast, because a very short frame time could exceed 16 bits.
      mJitterFrameCount = static_cast<int16_t>(frames < 32767.0f ? frames : 32767.0f);
      mJitterPos[0] = mJitterStartPos;
      mJitterPositionCount = 3;
      // With ll no sample is taken: the scan starts beside the frame's focus hint, on the side
      // where the lens stands.
      if (ll) {
        uint16_t const h = meta ? meta->focusHint : 0;
        mScanDirection = mJitterStartPos < h ? 1 : -1;
        mStartFromNear = mJitterStartPos < h, mStartFromFar = !mStartFromNear;
        mReuseJitterPositions = mContinueFromJitter = 0;
        InitScanAfterJitter(meta, ot, blur, ll);
        decided();
        return;
      }
      // All three positions must lie inside the travel. From 230 upward with step 20 the third
      // would be 270, so the search is dropped and the scan starts at 255 and moves down; from 30
      // downward it starts at 0.
      int const far = mJitterStartPos + 2 * mJitterStepSize * dir;
      if (far < 0) return startFromEnd(true);
      if (far >= 255) return startFromEnd(false);
      JitterSample(meta, 0, fb, ot, blur);
      for (int k = 1; k < 3; ++k) mJitterPos[k] = static_cast<uint16_t>(mJitterStartPos + k * mJitterStepSize * dir);
      mJitterReportIndex = 0;
      mJitterReportPos = mJitterPos[0];
      mJitterTargetPos = mJitterPos[0];
      mJitterStep = 1;
      return;
    }
    case 1:
      JitterSample(meta, 0, fb, ot, blur);
      // The first position was sampled once more just above before the lens is sent on, so its
      // history row holds the later frame.
      mJitterTargetPos = mJitterPos[1];
      mJitterStep = 2;
      return;
    case 2:
      // The blur form waits for a blur output of the lens's position.
      if (blur && !decideBlurMDataValid(meta)) return;
      JitterSample(meta, 1, fb, ot, blur);
      mJitterReportIndex = 1;
      mJitterTargetPos = mJitterPos[2];
      mJitterStep = 3;
      return;
    default:
      break;
  }
  // Returning leaves mJitterStep at 3, so the vote is tried again with the next frame.
  if (blur && !decideBlurMDataValid(meta)) return;
  JitterSample(meta, 2, fb, ot, blur);
  // The entries voting: the windows, or the followed blur object's tiles
  // (for object 1, object 0's tiles first), at most 16.
  uint32_t const nw = mNumWindows < 16 ? mNumWindows : 16;
  uint16_t const object = mBlurMObjectIdForAF & 3;
  // The index w runs over both objects and also selects the weight, so object 1's first tile uses
  // the weight that follows object 0's last.
  uint32_t const first = blur && object == 1 ? BlurTileCount(0) : 0;
  uint32_t n = blur ? first + BlurTileCount(object) : nw;
  if (n > 16) n = 16;
  double const d = mJitterStepSize;
  std::memset(mJitterVotes, 0, sizeof mJitterVotes);
  for (uint32_t w = 0; w < n; ++w) {
    for (int c = 0; c < 2; ++c) {
      double v[3];
      if (blur) {
        double const* h = mpJitterObjBlurMTileHistory[c];
        if (!h) continue;
        uint32_t const tile = w < first ? w : w - first, o = w < first ? 0 : object;
        for (int k = 0; k < 3; ++k) v[k] = h[k * 64 + 4 * tile + o];
      } else {
        uint64_t const* h = mpJitterWindowHistory[3 + c];
        if (!h) continue;
        for (int k = 0; k < 3; ++k) v[k] = static_cast<double>(h[k * nw + w]);
      }
      double const s0 = v[0], s1 = v[1], s2 = v[2];
      double const slope = ((1 - s1 / s2) / d + (s1 / s2 - s0 / s2) / d) * 0.5;
      (c ? mJitterSlopeB : mJitterSlopeA)[w] = slope;
      float const weight = (c ? mOneShotJitterWinWeight2 : mOneShotJitterWinWeight1)[w];
      // Votes 0 and 1 collect the weight of falling and rising windows on the first curve, 2 and 3
      // on the second. The samples lie in search order, so rising means better focus ahead. A
      // window of zeros gives no number, fails the test and counts as falling.
      mJitterVotes[2 * c + (slope >= 0 ? 1 : 0)] += weight;
    }
  }
  // Three steps of room are wanted ahead. With a step of 40 the edge is 120, so an upward scan
  // from above 135 starts at the far end and comes back instead.
  int const dir = mJitterDirection, start = mJitterStartPos, edge = 3 * mStepSize;
  mStartFromNear = mStartFromFar = mReuseJitterPositions = mContinueFromJitter = 0;
  // One curve with a strict majority of falling votes is enough to reverse the search direction; a
  // tie on one curve does not stand in the way of going on.
  if (!(mJitterVotes[0] > mJitterVotes[1]) && !(mJitterVotes[2] > mJitterVotes[3])) {
    if (mJitterVotes[0] == mJitterVotes[1] && mJitterVotes[2] == mJitterVotes[3]) {
      // No decision: from the nearer end.
      mScanDirection = start < 127 ? 1 : -1;
      (start < 127 ? mStartFromNear : mStartFromFar) = 1;
    } else if (dir > 0 && start > 255 - edge) {
      mScanDirection = -1, mStartFromFar = 1;
    } else if (dir < 0 && start < edge) {
      mScanDirection = 1, mStartFromNear = 1;
    } else {
      // Going on in the search direction, the three positions already visited become the first
      // steps of the scan.
      mScanDirection = static_cast<int16_t>(dir);
      mReuseJitterPositions = mContinueFromJitter = 1;
    }
  } else {
    // When the reversed scan has room, none of the start flags is set, and InitScanAfterJitter
    // starts it from the third search position.
    int const rev = -dir;
    if (rev < 0 && start < edge)
      mScanDirection = 1, mStartFromNear = 1;
    else if (rev > 0 && start > 255 - edge)
      mScanDirection = -1, mStartFromFar = 1;
    else
      mScanDirection = static_cast<int16_t>(rev);
  }
  InitScanAfterJitter(meta, ot, blur, ll);
  decided();
}

// Sets the first scan position for the case chosen by the start flags. A scan that goes on from
// the search keeps its samples and returns early; the others fall through to the clearing below.
void CAFAFE::InitScanAfterJitter(sAFFrameMeta const* meta, bool ot, bool blur, bool ll) {
  uint16_t const hint = meta ? meta->focusHint : 0;
  uint16_t const lens = meta ? meta->lensPosition : 0;
  int16_t const s0 = StepOf(meta, 0), s1 = StepOf(meta, 1), s2 = StepOf(meta, 2);
  auto farToNear = [&]() {
    mTensor.qualityPercentile = 75;
    mTensor.minQuality = 20000.0f;
    mMatrixParams[0] = 50;
    mTensor.bestPosSelectMode = 2;
  };
  auto farToNearAfterJitter = [&]() {
    // After a search, the estimator set for downward scans is taken only when the lens stands high
    // enough, from 79 in a continuous scan and from 100 otherwise.
    if (mScanDirection == -1 && lens >= (mContinuousOneShot ? 79 : 100)) farToNear();
  };
  if (mStartFromNear) {
    // With ll the scan begins 32 positions before the hint, so a hint of 100 starts it at 68 and
    // moves up through the hint.
    mScanPos[0] = ll ? ClampPos(static_cast<double>(hint) - 32) : 0;
    mStepSize = ll ? 10 : s0;
  } else if (mStartFromFar) {
    mScanPos[0] = ll ? ClampPos(static_cast<double>(hint) + 32) : 255;
    mStepSize = ll ? 10 : mTensor.setupFlag ? s1 : s2;
    // A low-light start above the hint keeps the estimators as they are:
    // only a scan down from the far end takes the far-to-near set.
    if (!ll && mScanDirection == -1) farToNear();
  } else if (mReuseJitterPositions) {
    for (int k = 0; k < 3; ++k) mScanPos[k] = mScanHistoryPos[k] = mJitterPos[k];
    // Steps 0 to 2 count as done, so the scan resumes at step 2 with its samples in place and the
    // next move goes to step 3.
    mCurScanPositionIndex = mNextScanPositionIndex = 2;
    mScanHistoryCount = 3;
    if (blur) mStepSize = mBlurMStepSize;
    mScanPos[3] = ClampPos(static_cast<float>(mJitterPos[2]) + static_cast<float>(mStepSize * mScanDirection));
    // Tells ProcessSingleAF not to overwrite row 2 with the current frame, and ScanStepSizeUpdate
    // not to feed the same sample into the curves twice.
    mJitterSamplesReused = 1;
    farToNearAfterJitter();
    return;
  } else {
    mScanPos[0] = mJitterPos[2];
    mStepSize = lens < 128 ? s0 : mTensor.setupFlag ? s1 : s2;
    farToNearAfterJitter();
  }
  // The search's samples are not the scan's: its first three steps start
  // clean.
  mJitterSamplesReused = 0;
  for (int k = 0; k < 3; ++k) mGravityX[k] = mGravityY[k] = mGravityZ[k] = 0;
  for (auto& c : mScore) std::memset(c, 0, 3 * sizeof c[0]);
  uint32_t const n = mNumWindows < 16 ? mNumWindows : 16;
  if (mpScanHistory) std::memset(mpScanHistory, 0, 3 * n * sizeof *mpScanHistory);
  for (auto* b : mpFilterScanHistory)
    if (b) std::memset(b, 0, 3 * n * sizeof *b);
  if (ot)
    for (uint16_t o = 0; o < kObjects; ++o)
      if (AFTileCount(o))
        for (auto* b : mpObjAFTileHistory)
          if (b)
            for (int s = 0; s < 3; ++s)
              for (int t = 0; t < 16; ++t) b[s * 64 + 4 * t + o] = 0;
  if (blur) {
    InitScanAfterJitterBlurM();
    std::memset(mBlurMTriple, 0, sizeof mBlurMTriple);
    mBlurMDiffSlope = mBlurMDiffBend = mBlurMPrevDiffSlope = mBlurMPrevDiffBend = 0;
    mBlurMMetric0 = mBlurMMetric3 = mBlurMMetric2 = 0;
    mBlurMPrevMetric0 = mBlurMPrevMetric3 = mBlurMPrevMetric2 = mBlurMMetric0Max = mBlurMMetric0Diff = 0;
    mBlurMLineSlope = mBlurMLineOffset = mBlurMPredictedPos = 0;
    mBlurMCurveBending = mBlurMSlopeTurned = 0;
    mPreBlurMMeasurement = 0;
    std::memset(mPreBlurMMetric, 0, sizeof mPreBlurMMetric);
  }
  mPreMeasurement = 0;
  std::memset(mPreMeasurementPerFilter, 0, sizeof mPreMeasurementPerFilter);
  std::memset(mCurveA, 0, sizeof mCurveA), std::memset(mCurveB, 0, sizeof mCurveB);
  // With the positions zeroed, the older step length at the first step is 0, so SlopeBend yields
  // no number and no turn is reported.
  std::memset(mStepPos, 0, sizeof mStepPos);
  mSlopeA = mSlopeB = mPrevSlopeA = mPrevSlopeB = mBendA = mBendB = mPrevBendA = mPrevBendB = 0;
  mCurveBending = mSlopeTurned = mStepDecreasing = mPeakPassed = 0;
  mCurveScore = mCurveScoreRef = mCurveScoreMax = 0;
  mStepLen = mPrevStepLen = 20;
}

// --- one frame of the scan ----------------------------------------------------------------

void CAFAFE::ProcessSingleAF(bool fb, bool qb, bool as, bool js, bool ot, bool bm, bool ll, sAFFrameMeta const* meta,
                             uint32_t hint) {
  bool const h = mHistoryBuffersEnabled != 0;
  // The flags ask for work on the history buffers, so without the buffers they all fall back to
  // the plain scan.
  fb = fb && h, qb = qb && h, as = as && h, js = js && h, ot = ot && h, bm = bm && h;
  uint16_t const scene = meta ? meta->sceneWord : 0;
  OneShotRequestTake(fb, as, js, bm, scene);
  // A scan ends further down in this method, so its end is recorded one frame later. This must
  // precede the return below, because the scan is no longer active by then.
  if (mOneShotState == kAFOneShotEnded) OneShotEndRecord(fb);
  if (!mScanActive) return;
  if (as && js && mOneShotState == kAFOneShotDirection) {
    if (bm)
      GetScanDirectionFromBlurCurve(meta, hint, fb, ot, ll);
    else
      GetScanDirectionFromFocusCurve(meta, hint, fb, ot, ll);
    // While the search still needs frames there is nothing to record. When it has just decided,
    // the scan takes over at once.
    if (mOneShotState != kAFOneShotScanning) return;
  }
  // The index prepared by the last frame becomes the current one: the score seen now belongs to
  // the position planned then.
  int16_t const cur = mNextScanPositionIndex;
  mCurScanPositionIndex = cur;
  if (cur == -1) {
    if (fb && as && !mJitterDone) JitterEndRestart(meta, ot, bm, ll);
  } else {
    // The blur form records a step only with a blur output of the lens's
    // position: the frame is skipped and the step taken again.
    if (bm && !decideBlurMDataValid(meta)) return;
    if (!(as && js && mJitterSamplesReused)) {
      UpdateOneShotScanData(cur, fb, ot);
      if (bm) UpdateOneShotBlurMScanData(cur);
    }
    mCurStep = cur;
    // The turned flags are those left by the step before, since ScanStepSizeUpdate runs further
    // down.
    bool stop = ScanEarlyOut(cur, fb, bm) || (bm ? mBlurMSlopeTurned != 0 : as && mSlopeTurned);
    // The first five steps cannot stop an adaptive or blur scan, as the curves need several
    // samples before a turn means anything.
    if ((as || bm) && cur <= 4) stop = false;
    if (as) ScanStepSizeUpdate(meta, cur, js, bm, ll);
    // With qb the scan goes through its whole plan or travel, whatever the early-out tests say.
    stop = stop && !qb;
    if (bm)
      UpdateScanPrevBlurMMeasurement(cur);
    else
      UpdateScanPrevMeasurement(cur, fb);
    if (ScanEnds(cur, fb, as, stop)) {
      mScanActive = 0;
      mOneShotState = kAFOneShotEnded;
      // Runs before the positions are changed below, while mScanPos still matches the recorded
      // scores, fine pass included.
      EstimateScanEnd(cur, fb, qb, as, bm);
    }
  }
  // The next position.
  int16_t next = static_cast<int16_t>(cur + 1);
  mNextScanPositionIndex = next;
  if (as && mScanActive && cur != -1) {
    int16_t const step = mStepSize > 0 ? mStepSize : 1;
    // From 100 with step 30 and direction -1 the next position is 70. The write at cur + 1 stays
    // in the array because ScanEnds has ended the scan at the last step.
    mScanPos[next] = ClampPos(static_cast<float>(mScanPos[cur]) + static_cast<float>(step * mScanDirection));
  }
  ScanHistoryRecord(cur, as, js);
  if (mScanActive && cur != -1 && mFineStart == next) {
    // The fine pass's first sample came from the record: the lens goes on
    // to its second.
    ScanHistoryRecord(next, as, js);
    mNextScanPositionIndex = ++next;
  }
  // Comes last, since both the estimate and the history record read the fine positions that this
  // call overwrites with the saved plan.
  if (!mScanActive) RestorePlanAfterFinePass();
}

void CAFAFE::OneShotRequestTake(bool fb, bool as, bool js, bool bm, uint16_t scene) {
  if (mOneShotState == kAFOneShotRequested) {
    // Keeps the face window's position, size and index as they are at the request, so that a later
    // frame can tell whether it has moved.
    mScanFocusRoi[0] = mFaceRectPos & 0xFFFF, mScanFocusRoi[1] = static_cast<uint16_t>(mFaceRectPos >> 16);
    mScanFocusRoi[2] = static_cast<uint16_t>(mFaceRectSize >> 16), mScanFocusRoi[3] = mFaceRectSize & 0xFFFF;
    mScanFocusRoi[4] = mFaceWindowIndex;
    mRestartDone = 0;
    mMatrixModeWindowID = -1;
    bool const search = as && js ? !(!bm && scene < mTensor.scanParam) : bm;
    EnterScanState(search ? kAFOneShotDirection : kAFOneShotScanning);
  } else if (mContinuousOneShot && !mRestartDone) {
    // A continuous scan whose face window changes is started again from its beginning.
    // mRestartDone is set first, so this happens once for each request and a face that keeps
    // moving cannot hold the scan up for good.
    uint16_t const now[5] = {static_cast<uint16_t>(mFaceRectPos & 0xFFFF), static_cast<uint16_t>(mFaceRectPos >> 16),
                             static_cast<uint16_t>(mFaceRectSize >> 16),
                             static_cast<uint16_t>(mFaceRectSize & 0xFFFF), mFaceWindowIndex};
    if (std::memcmp(now, mScanFocusRoi, sizeof now) != 0) {
      std::memcpy(mScanFocusRoi, now, sizeof now);
      mRestartDone = 1;
      RestartSingleAF(true, fb, as, js, bm, scene);
    }
  }
}

// Takes the scores of the frame after the scan's end as the reference for tracking, together with
// the best position.
void CAFAFE::OneShotEndRecord(bool fb) {
  uint64_t const* ref = mSlaveWindowID[0] == -1 ? mCurScore : mSlaveWindowScore;
  mPeakTrackingRefScore[0] = ref[0];
  if (fb)
    for (int k = 1; k < 11; ++k) mPeakTrackingRefScore[k] = ref[k];
  mPeakTrackingRefPos = mBestScanPos;
  mOneShotState = kAFOneShotDone;
  mAFScanEndTime = IspTimeCodeGet();
}

// Serves a scan that had no direction search. When its planned start leaves fewer than three steps
// of room ahead, it starts from that end and scans back. With step 40, a start at 200 going up
// lies above 135, so the scan runs down from 255.
void CAFAFE::JitterEndRestart(sAFFrameMeta const* meta, bool ot, bool bm, bool ll) {
  if (mScanPos[1] != mScanPos[0]) mScanDirection = mScanPos[1] > mScanPos[0] ? 1 : -1;
  InitAdaptiveStepSizeParams(meta, bm, ll);
  auto restartFromEnd = [&](bool nearEnd) {
    mJitterDone = 1;
    mStartFromNear = nearEnd, mStartFromFar = !nearEnd, mReuseJitterPositions = 0;
    mBlurMStepSize = StepOf(meta, 1);
    mScanDirection = nearEnd ? 1 : -1;
    InitScanAfterJitter(meta, ot, bm, ll);
  };
  if (mScanPos[0] == 0 || (mScanDirection == -1 && 3 * mStepSize > mScanPos[0])) restartFromEnd(true);
  if (mScanDirection == 1 && 255 - 3 * mStepSize < mScanPos[0]) restartFromEnd(false);
}

// Updates the running best for this step and tells whether the peak seems passed. The source of
// the scores depends on the mode: window matrix, blur metrics or the summed curve.
bool CAFAFE::ScanEarlyOut(int16_t cur, bool fb, bool bm) {
  uint16_t const object = mBlurMObjectIdForAF & 3;
  if (MatrixMode()) {
    // In matrix mode this is a provisional value, the latest position; EstimateScanEnd works out
    // the real one from the windows.
    mBestScanPos = mScanPos[cur];
    mPeakIndex = static_cast<uint16_t>(cur);
    uint32_t const n = mNumWindows < 16 ? mNumWindows : 16;
    if (!fb) return matrixFocusEarlyOut(mpScanHistory, n, mWindowWeight, n, static_cast<uint32_t>(cur) + 1);
    if (!bm)
      return tensorFocusEarlyOut(mpFilterScanHistory, n, mWindowWeight, n, static_cast<uint32_t>(cur) + 1,
                                 &mMatrixDebug, false);
    return tensorBlurMSharpnessEarlyOut(object, mpObjBlurMTileHistory, BlurTileCount(object), mWindowWeight,
                                        static_cast<uint32_t>(cur) + 1, &mMatrixDebug);
  }
  if (fb && bm) {
    // The followed object's blur metrics 0 and 1 at this step: the peaks
    // and their drop thresholds.
    uint32_t const at = static_cast<uint32_t>(cur) * 4 + object;
    for (int k = 0; k < 2; ++k) {
      double const v = mpObjBlurMHistory[k] ? mpObjBlurMHistory[k][at] : 0;
      // Only metric 0 moves the best position; both metrics keep a peak and a drop threshold of
      // their own.
      if (k == 0 && v > mPeakBlurMMeasurement) {
        mPeakBlurMMeasurement = v;
        mBestScanPos = mScanPos[cur];
        mPeakIndex = static_cast<uint16_t>(cur);
      }
      if (v > mPeakBlurMMetric[k]) {
        mPeakBlurMMetric[k] = v;
        mPeakPositionBlurM[k] = mScanPos[cur];
        mBlurMPeakIndex[k] = static_cast<uint16_t>(cur);
        mBlurMDropThreshold[k] = v * mEarlyOutParams[3] / 64;
      }
    }
    // No early out is tried while the best position is still 0.
    return mEarlyOutParams[0] && mBestScanPos != 0 && peakPredictTensorBlurMEarlyOut();
  }
  // The strict comparison keeps the first of equal peaks, and a scan that sees nothing but zeros
  // keeps best position 0.
  if (mScore[0][cur] > mPeakMeasurement) {
    mPeakMeasurement = mScore[0][cur];
    mBestScanPos = mScanPos[cur];
    mPeakIndex = static_cast<uint16_t>(cur);
    mEarlyOutDropThreshold = (mPeakMeasurement >> 6) * mEarlyOutParams[3];
  }
  bool const test = mEarlyOutParams[0] && mBestScanPos != 0;
  if (!fb) return test && peakPredictEarlyOut();
  // Comes before the test, so that the filters' peaks include the current step.
  UpdateWeightedSumModeDataPerFilter();
  return test && peakPredictTensorEarlyOut(false);
}

void CAFAFE::ScanStepSizeUpdate(sAFFrameMeta const* meta, int16_t cur, bool js, bool bm, bool ll) {
  // The reused samples have already been through the curves in JitterSample, which also left the
  // step size. The flag is cleared here, so that exactly one update is skipped.
  if (js && mJitterSamplesReused) {
    mJitterSamplesReused = 0;
    return;
  }
  if (bm) {
    GetStepSizeFromBlurMSharpnessCurve(cur);
    mStepSize = mBlurMStepSize;
  } else {
    GetStepSizeFromFocusCurve(cur);
  }
  uint16_t const lens = meta ? meta->lensPosition : 0;
  // On the way down, from the position in lut[4] on, the frame's second step size replaces the
  // adapted one.
  if (mScanDirection == -1 && !ll && lens <= mTensor.lut[4]) mStepSize = StepOf(meta, 1);
}

// The calls in here do more than test: NextFinePosition plans the following position and
// StartFinePass rewrites the plan. Call this once for each step.
bool CAFAFE::ScanEnds(int16_t cur, bool fb, bool as, bool stop) {
  bool end;
  if (as)
    end = stop || (mScanPos[cur] == 0 && mScanDirection == -1) || (mScanPos[cur] == 255 && mScanDirection == 1);
  else if (mFineStart >= 0)
    end = !NextFinePosition(cur);
  else
    end = stop || cur >= static_cast<int16_t>(mNumScanPositions) - 1;
  // Without this bound the next position would be written past the last entry.
  end = end || cur >= kLastStep;  // the arrays end here
  // A plain scan's coarse pass is followed by its fine pass.
  if (end && !as && !fb && !MatrixMode() && StartFinePass(cur)) end = false;
  return end;
}

// Appends the position of the step. On the first frame, index -1, the newest entry is marked
// 0xFFFF instead; after a reused search the third entry is rewritten, because InitScanAfterJitter
// has already entered all three.
void CAFAFE::ScanHistoryRecord(int16_t cur, bool as, bool js) {
  if (cur == -1) {
    if (mScanHistoryCount) mScanHistoryPos[mScanHistoryCount - 1] = 0xFFFF;
  } else if (as && js && mReuseJitterPositions && cur == 2) {
    if (mScanHistoryCount) mScanHistoryPos[mScanHistoryCount - 1] = mScanPos[cur];
  } else if (mScanHistoryCount < 256) {
    mScanHistoryPos[mScanHistoryCount++] = mScanPos[cur];
  }
}

// Turns the end of a coarse pass into the start of a finer one around its best position, by
// writing new positions behind the current step. It returns false, changing nothing, when the pass
// is off, was already made, has fewer than two steps behind it or lacks room in the arrays.
bool CAFAFE::StartFinePass(int16_t cur) {
  if (mFineStep == 0 || mFineStart >= 0 || cur < 1 || cur + 1 + kFineMost > kLastStep) return false;
  uint32_t const count = static_cast<uint32_t>(cur) + 1;
  uint16_t const best = mBestScanPos;
  int16_t const at = static_cast<int16_t>(mPeakIndex);
  // The index and the position of the peak must agree, since the recorded score is copied by index
  // below.
  if (at < 0 || at > cur || mScanPos[at] != best) return false;
  // The coarse spacing there, and the scores of the nearest visited
  // positions on either side.
  uint16_t gap = 0xFFFF;
  int below = -1, above = -1;
  for (uint32_t i = 0; i < count; ++i) {
    int const d = static_cast<int>(mScanPos[i]) - static_cast<int>(best);
    if (d == 0) continue;
    int const ad = d < 0 ? -d : d;
    if (ad < gap) gap = static_cast<uint16_t>(ad);
    int& side = d < 0 ? below : above;
    if (side < 0 || ad < std::abs(static_cast<int>(mScanPos[side]) - static_cast<int>(best))) side = static_cast<int>(i);
  }
  // The coarse steps are already as close as the fine ones, so a second pass would find nothing
  // new.
  if (gap <= mFineStep) return false;
  // Toward the better neighbour (a tie: toward the lens, where the coarse
  // pass ended); inward at an end of the travel.
  int dir;
  if (best == 0)
    dir = 1;
  else if (best == 255)
    dir = -1;
  else if (below >= 0 && above >= 0 && mScore[0][below] != mScore[0][above])
    dir = mScore[0][above] > mScore[0][below] ? 1 : -1;
  else
    dir = above >= 0 && (below < 0 || mScanPos[cur] > best) ? 1 : -1;
  int16_t const start = static_cast<int16_t>(cur + 1);
  // Keeps the planned positions that the fine pass is about to overwrite, along with the plan's
  // length, for RestorePlanAfterFinePass.
  if (!mFineSavedCount) {
    mFinePlanCount = mNumScanPositions;
    uint16_t const room = static_cast<uint16_t>(256 - start);
    mFineSavedCount = kFineMost < room ? kFineMost : room;
    for (uint16_t k = 0; k < mFineSavedCount; ++k) mFineSaved[k] = mScanPos[start + k];
  }
  // The first sample: the coarse best's, as recorded.
  mScanPos[start] = best;
  // Copying the scores makes this slot look measured without spending a frame on it;
  // ProcessSingleAF then skips straight to the slot after it.
  for (auto& c : mScore) c[start] = c[at];
  uint32_t const n = mNumWindows < 16 ? mNumWindows : 16;
  if (mpScanHistory)
    for (uint32_t w = 0; w < n; ++w) mpScanHistory[start * n + w] = mpScanHistory[at * n + w];
  int const next = static_cast<int>(best) + dir * static_cast<int>(mFineStep);
  mScanPos[start + 1] = static_cast<uint16_t>(next < 0 ? 0 : next > 255 ? 255 : next);
  // The plan now ends at the second fine position, and NextFinePosition lengthens it by one with
  // each step.
  mNumScanPositions = static_cast<uint16_t>(start + 2);
  mFineStart = start;
  // The best of the fine pass alone is its result.
  mPeakMeasurement = mScore[0][start];
  mPeakIndex = static_cast<uint16_t>(start);
  mEarlyOutDropThreshold = (mPeakMeasurement >> 6) * mEarlyOutParams[3];
  return true;
}

// Plans one more fine position from those visited, or returns false to end the pass: when the peak
// has samples on both sides, the travel is used up, or kFineMost samples are taken.
bool CAFAFE::NextFinePosition(int16_t cur) {
  if (mFineStart < 0 || cur < mFineStart || cur + 1 - mFineStart >= kFineMost || cur >= kLastStep) return false;
  // What the pass visited: its best (of equal ones the highest position,
  // as the parabola through them takes it), its ends, and the best's
  // nearest samples on either side.
  int16_t top = mFineStart;
  for (int16_t i = mFineStart; i <= cur; ++i)
    if (mScore[0][i] > mScore[0][top] || (mScore[0][i] == mScore[0][top] && mScanPos[i] > mScanPos[top])) top = i;
  uint16_t const best = mScanPos[top];
  uint16_t lo = 255, hi = 0;
  int below = -1, above = -1;
  for (int16_t i = mFineStart; i <= cur; ++i) {
    uint16_t const p = mScanPos[i];
    if (p < lo) lo = p;
    if (p > hi) hi = p;
    // Finds the closest visited position below the best, and the line after it the closest above.
    // Both present means that the peak is bracketed.
    if (p < best && (below < 0 || p > mScanPos[below])) below = i;
    if (p > best && (above < 0 || p < mScanPos[above])) above = i;
  }
  // The best stands clearly above the pass's lowest sample: not one of
  // the blurred scene's far samples, which differ by little.
  uint64_t lowest = ~uint64_t{0};
  for (int16_t i = mFineStart; i <= cur; ++i)
    if (mScore[0][i] < lowest) lowest = mScore[0][i];
  // Dividing both sides, instead of multiplying, keeps large 64-bit scores from overflowing.
  bool const clear = mScore[0][top] / kFineClearNum >= lowest / kFineClearDen;
  int next;
  if (clear && below >= 0 && above >= 0) {
    return false;  // the peak, bracketed
  } else if (clear) {
    // Rising toward an end: on past it.
    if ((above < 0 && hi == 255) || (below < 0 && lo == 0)) return false;  // the peak at the travel's end
    // With samples at 100 and 105, the best at 105 and a fine step of 5, the pass goes on to 110.
    next = above < 0 ? hi + mFineStep : lo - static_cast<int>(mFineStep);
  } else {
    // All in the scene's flat tail: the pass widens on the side it went
    // less far from its first sample (a tie: the first step's side).
    int const first = mScanPos[mFineStart], down = first - lo, up = hi - first;
    bool const rise = mScanPos[mFineStart + 1] > first;
    bool goUp = up < down || (up == down && rise);
    if (goUp && hi == 255) goUp = false;
    if (!goUp && lo == 0) {
      // Both ends of the travel have been reached, so there is nowhere left to look.
      if (hi == 255) return false;
      goUp = true;
    }
    next = goUp ? hi + mFineStep : lo - static_cast<int>(mFineStep);
  }
  mScanPos[cur + 1] = static_cast<uint16_t>(next < 0 ? 0 : next > 255 ? 255 : next);
  mNumScanPositions = static_cast<uint16_t>(cur + 2);
  return true;
}

// Zeroing the count makes a second call harmless. mFineStart is kept, and stays set until the next
// StartSingleAF.
void CAFAFE::RestorePlanAfterFinePass() {
  if (!mFineSavedCount || mFineStart < 0) return;
  for (uint16_t k = 0; k < mFineSavedCount; ++k) mScanPos[mFineStart + k] = mFineSaved[k];
  mNumScanPositions = mFinePlanCount;
  mFineSavedCount = 0;
}

// Returns the largest angle, in radians, between two gravity readings, found as the smallest
// cosine over all pairs. Readings (0,0,1) and (0,1,0) give cosine 0 and an angle of about 1.57.
float CAFAFE::GetMaxGravityAngle(float const* x, float const* y, float const* z, uint32_t count) {
  if (!x || !y || !z) return 0;
  if (count > 65) count = 65;
  float c = 1.0f;
  bool any = false;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = i + 1; j < count; ++j) {
      float const li = std::sqrt(x[i] * x[i] + y[i] * y[i] + z[i] * z[i]);
      float const lj = std::sqrt(x[j] * x[j] + y[j] * y[j] + z[j] * z[j]);
      // Steps without a reading hold zero vectors, which have no direction and would divide by 0.
      if (!(li > 0) || !(lj > 0)) continue;
      float const v = (x[i] * x[j] + y[i] * y[j] + z[i] * z[j]) / (li * lj);
      if (v < c) c = v;
      any = true;
    }
  if (!any) return 0;
  // Rounding can carry the cosine of opposite vectors slightly below -1, where acos gives no
  // number.
  if (c < -1.0f) c = -1.0f;
  return std::acos(c);
}

// On the followed blur object; with `fallback`, object 0 when that gave
// no position (or the default was taken, outside selection mode 2), and
// the mean of the two when the first lay in 1-255.
uint16_t CAFAFE::ScanBlurMEstimate(uint32_t count, bool fallback) {
  uint16_t const o = mBlurMObjectIdForAF & 3;
  uint32_t const first =
      tensorFocusLensPositionBlurM(o, mpObjBlurMTileHistory, BlurTileCount(o), mWindowWeight, mScanPos, count, &mMatrixDebug);
  if (!fallback) return static_cast<uint16_t>(first);
  if (mTensor.bestPosSelectMode == 2) mMatrixModeUsedOverrideDefaultPosition = 0;
  if (!(first == 0 || first > 255 || mMatrixModeUsedOverrideDefaultPosition)) return static_cast<uint16_t>(first);
  uint32_t const second =
      tensorFocusLensPositionBlurM(0, mpObjBlurMTileHistory, BlurTileCount(0), mWindowWeight, mScanPos, count, &mMatrixDebug);
  // A first estimate of 100 that came from the default, with a second of 120, gives 110.
  return static_cast<uint16_t>(first >= 1 && first <= 255
                                   ? static_cast<uint32_t>((static_cast<float>(first) + static_cast<float>(second)) / 2.0f)
                                   : second);
}

// Turns the recorded curves into the final lens position. The estimator matches the kind of scan,
// so the flags must be the ones the scan was recorded with.
void CAFAFE::EstimateScanEnd(int16_t cur, bool fb, bool qb, bool as, bool bm) {
  uint32_t const n = mNumWindows < 16 ? mNumWindows : 16, count = static_cast<uint32_t>(cur) + 1;
  // The largest tilt of the device during the scan (its first 65 steps).
  mAfMaxScanAngle = GetMaxGravityAngle(mGravityX, mGravityY, mGravityZ, count < 65 ? count : 65);
  auto outside = [](uint32_t p) { return p == 0 || p > 255; };
  uint16_t const fallback = mMatrixParams[4];
  if (MatrixMode()) {
    // One sample has no curve to estimate from, so its position is taken as it is.
    if (cur == 0) {
      mBestScanPos = mScanPos[0];
      mAfMaxScanAngle = 0;
      return;
    }
    if (!fb) {
      mBestScanPos = matrixFocusLensPosition(mpScanHistory, n, mWindowWeight, n, mScanPos, count, &mMatrixDebug);
    } else {
      uint16_t p = bm ? ScanBlurMEstimate(count, false)
                      : tensorFocusLensPosition(mpFilterScanHistory, n, mWindowWeight, n, mScanPos, count,
                                                &mMatrixDebug, false);
      // An adaptive scan replaces a position outside 1-255 with the default from the parameters
      // and marks it as such.
      if (as && outside(p)) p = fallback, mMatrixModeUsedOverrideDefaultPosition = 1;
      if (qb) p = quolbinFocusLensPosition(mpWindowAuxHistory[0], n, n, mScanPos, count);
      mBestScanPos = p;
    }
    return;
  }
  bool const matrixButForWindow = mFocusMode == 1 && (mSlaveWindowID[0] != -1 || mFaceRectSize != 0);
  // The position tracked by ScanEarlyOut is already in mBestScanPos and stays the result.
  if (!mPeakPredictionEnable && !matrixButForWindow) return;  // the best position seen
  uint32_t p;
  if (!fb && mFineStart >= 0 && static_cast<uint32_t>(mFineStart) < count) {
    // After a fine pass: the parabola through its own samples.
    p = PeakPredict(mScore[0] + mFineStart, mScanPos + mFineStart, static_cast<int32_t>(count - mFineStart));
  } else if (!fb) {
    p = PeakPredict(mScore[0], mScanPos, static_cast<int32_t>(count));
  } else if (bm) {
    // These settings must be in place before ScanBlurMEstimate runs, since it reads the selection
    // mode.
    mMatrixParams[0] = 50;
    mTensor.minQuality = 250.0f;
    mTensor.qualityPercentile = 75;
    mTensor.bestPosSelectMode = 1;
    p = ScanBlurMEstimate(count, true);
  } else {
    uint64_t const* curves[10];
    // Entry 0 of mScore is the summed curve, so the ten filter curves begin at entry 1.
    for (int f = 0; f < 10; ++f) curves[f] = mScore[1 + f];
    uint32_t const first = tensorSingleWinFocusLensPos(curves, mScanPos, count, &mMatrixDebug, false);
    if (mTensor.bestPosSelectMode == 2) mMatrixModeUsedOverrideDefaultPosition = 0;
    p = first;
    if (outside(first) || mMatrixModeUsedOverrideDefaultPosition) {
      uint32_t const second =
          tensorFocusLensPosition(mpFilterScanHistory, n, mWindowWeight, n, mScanPos, count, &mMatrixDebug, false);
      p = first >= 1 && first <= 255
              ? static_cast<uint32_t>((static_cast<float>(first) + static_cast<float>(second)) / 2.0f)
              : second;
    }
  }
  if (as && outside(p)) p = fallback, mMatrixModeUsedOverrideDefaultPosition = 1;
  // The limit at 255 matters for scans that are not adaptive, which do not take the default above.
  mBestScanPos = static_cast<uint16_t>(p > 255 ? 255 : p);
}

// --- the phase-detection merge ----------------------------------------------------------------

namespace {

int16_t Clamp255(double v) {
  long const r = std::lround(v);  // half away from zero
  return static_cast<int16_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The result's eight-point weight curve at x, evaluated as the
// phase-detection controller evaluates its curves: the end values beyond
// its ends, the later of two points of the same x from that x on, in
// single precision.
float WeightAt(sAFPdafResult const& r, float x) {
  PDAF::CurvePoint p[8];
  for (int i = 0; i < 8; ++i) {
    // The curve is stored as eight pairs of floats, x before y, eight bytes to a pair.
    p[i].x = AFGet<float>(r.bytes, sAFPdafResult::kCurve + 8 * i);
    p[i].y = AFGet<float>(r.bytes, sAFPdafResult::kCurve + 8 * i + 4);
  }
  return PDAF::EstimateCurve(p, 8, x);
}

}  // namespace

void CAFAFE::UpdatePDAF(sAFPdafResult const& r) {
  // A result of a frame exposed while the lens moved measured a lens on
  // its way, not the one it names: the estimate and the target stay as
  // the results of still frames left them (fed such a result, a steep
  // scene's lens stepped between two positions and back).
  if (r.bytes[sAFPdafResult::kMoving]) return;
  float const confidence = AFGet<float>(r.bytes, sAFPdafResult::kConfidence);
  float const estimate = AFGet<float>(r.bytes, sAFPdafResult::kEstimate);
  // A value that is not finite is no estimate.
  mPdafConfidence = std::isfinite(confidence) ? confidence : -1.0f;
  mPdafEstimate = std::isfinite(estimate) ? estimate : -1.0f;
  if (mPdafConfidence == 0 && mPdafFilterWeighted && mPdafFilteredEstimate != -1.0f) {
    // A result without weight after weighted ones leaves the filtered
    // value: the phase controller gives an on-target result the scene's
    // level / 3 as its weight, 0 on a dark scene, and restarting the
    // filter at that one result stepped the lens past its target and back
    // (a lens hunting between two positions).
  } else if (mPdafFilteredEstimate == -1.0f || mPdafConfidence <= 0) {
    // With no filtered value yet, or without positive confidence, the filter restarts from the new
    // estimate. Confidence -1 also covers values that were not finite, and then both fall back to
    // the current best position.
    mPdafFilteredEstimate = mPdafEstimate;
    mPdafFilterWeighted = false;
    if (mPdafConfidence == -1.0f) mPdafEstimate = mPdafFilteredEstimate = mBestScanPos;
  } else {
    mPdafFilterWeighted = true;
    // The confidence is the weight of the old value: a filtered 100, a new estimate of 120 and
    // confidence 3 give (120 + 300) / 4 = 105.
    mPdafFilteredEstimate = (mPdafEstimate + mPdafFilteredEstimate * mPdafConfidence) / (mPdafConfidence + 1);
  }
  // Statuses 0, 1 and 4 take the lens position named in the result; the others follow the filtered
  // estimate.
  uint32_t const status = AFGet<uint32_t>(r.bytes, sAFPdafResult::kStatus);
  // The target is a lens position whatever the status: 0-255.
  if (status == 0 || status == 1 || status == 4)
    mPdafTargetPos = Clamp255(AFGet<int16_t>(r.bytes, sAFPdafResult::kLensPos));
  else
    mPdafTargetPos = Clamp255(mPdafFilteredEstimate);
}

// Moves the best position toward the target set by UpdatePDAF, which should therefore run first
// with the same result. The weight curve decides how much of the distance to cover.
void CAFAFE::ProcessPDAF(sAFPdafResult const* r) {
  if (!r) return;
  int const cur = mBestScanPos, p = mPdafTargetPos < 0 ? cur : mPdafTargetPos;
  int const diff = cur - p, adiff = diff < 0 ? -diff : diff;
  // A weight curve that gives no number leaves the lens; a blend far past
  // the lens range is held to it before it becomes a position.
  double w = WeightAt(*r, static_cast<float>(adiff));
  if (!std::isfinite(w)) w = 0;
  // From 100 toward 140 with weight 0.5 the blend is 120.
  double blend = w * p + (1 - w) * cur;
  blend = blend < -256 ? -256 : blend > 511 ? 511 : blend;
  int target = static_cast<int>(blend);
  int const s = AFGet<int16_t>(r->bytes, sAFPdafResult::kMinStep);
  int const l = AFGet<int16_t>(r->bytes, sAFPdafResult::kMoveLimit);
  // Within the minimum step the lens goes straight to the target. Farther off, a move that came
  // out too short is lengthened: 100 to 104 with a minimum of 8 becomes 108.
  if (s > 0) {
    int const toward = p > cur ? 1 : -1, move = target - cur;
    if (adiff <= s)
      target = p;
    else if ((move < 0 ? -move : move) < s)
      target = cur + s * toward;
  }
  // Applied after the minimum step, so the move limit wins when the two conflict.
  if (l > 0) target = target < cur - l ? cur - l : target > cur + l ? cur + l : target;
  target = target < 0 ? 0 : target > 255 ? 255 : target;
  mPdafPrevPos = static_cast<uint16_t>(cur);
  uint32_t const status = AFGet<uint32_t>(r->bytes, sAFPdafResult::kStatus);
  // These statuses renew the tracking reference and leave mBestScanPos alone; statuses 2 and 3
  // below move it.
  if (status == 0 || status == 1 || status == 4) {
    std::memcpy(mPeakTrackingRefScore, mFloatingWindowScore, sizeof mPeakTrackingRefScore);
    mPeakTrackingRefPos = static_cast<uint16_t>(target);
  } else if (status == 2 || status == 3) {
    // A target that sends the lens back to within a position of where its
    // last move left, while the lens still stands where that move took it,
    // is the lens's own dither, not a new sharp height: on a scene whose
    // phase changes faster with the lens than the chip's conversion says
    // (a steep scene), each position reads the sharp height past the other
    // and the lens would step between them for good. The lens holds; a
    // target farther back moves it as any other.
    bool const back = mPdafMovedTo == cur && mPdafMovedFrom >= 0 && mPdafMovedFrom != cur &&
                      (mPdafMovedFrom < cur ? target < cur : target > cur) &&
                      (p > mPdafMovedFrom ? p - mPdafMovedFrom : mPdafMovedFrom - p) <= 1;
    // After a move from 100 to 110, a new target of 99 to 101 is held at 110, while a target of 90
    // is followed.
    if (back) target = cur;
    // A held lens does not update the record of the last move, so the hold lasts as long as the
    // targets point back there.
    if (target != cur) mPdafMovedFrom = static_cast<int16_t>(cur), mPdafMovedTo = static_cast<int16_t>(target);
    mBestScanPos = static_cast<uint16_t>(target);
  }
  mPdafState = status;
  mPdafActive = r->bytes[sAFPdafResult::kMoving];
}

// --- the scan history in the shared record -----------------------------------------------------

void CAFAFE::GetScanHistoryMetaData(uint8_t* s) const {
  using S = sAFSharedAF;
  if (!s) return;
  uint32_t const n = mScanHistoryCount < 16 ? mScanHistoryCount : 16;
  // The full count is written, though at most 16 steps follow, so a reader can see that a longer
  // scan was cut.
  AFPut<uint32_t>(s, S::kHistoryCount, mScanHistoryCount);
  for (int i = 0; i < 16; ++i) AFPut<uint16_t>(s, S::kHistoryPos + 2 * i, mScanHistoryPos[i]);
  uint32_t k = 0;
  for (int w = 0; w < 16; ++w) {
    bool const used = mWindowUsed[w] && n;
    for (uint32_t i = 0; i < 16; ++i) {
      // The history has columns for the used windows alone, and k counts them. With windows 0, 2
      // and 5 in use, window 5 reads column 2.
      uint32_t const at = i * mNumWindows + k;
      uint64_t const v = used && i < n && mpScanHistory && at < 4096 ? mpScanHistory[at] : 0;
      AFPut64(s, S::kWindowHistory + 128 * w + 8 * i, v);
    }
    if (mWindowUsed[w]) ++k;
  }
  // Entries past the recorded steps are written as 0, so nothing from an earlier scan remains in
  // the record.
  for (uint32_t i = 0; i < 16; ++i) AFPut64(s, S::kStepScores + 8 * i, i < n ? mScanStepScore[i] : 0);
  sAFMatrixFocusDebug const& d = mMatrixDebug;
  for (int i = 0; i < 16; ++i) AFPut<uint32_t>(s, S::kEstimatorPos + 4 * i, d.windowPos[i]);
  AFPut<uint16_t>(s, S::kEstimatorLens, d.lensPosition);
  AFPut<uint16_t>(s, S::kEstimatorWindows, d.windowCount);
  AFPut<uint32_t>(s, S::kEstimatorSelected, d.selectedWindow);
  std::memcpy(s + S::kEstimatorIds, d.windowId, 16);
  std::memcpy(s + S::kEstimatorWeights, d.windowWeight, 16);
  std::memcpy(s + S::kEstimatorValid, d.windowValid, 16);
}
