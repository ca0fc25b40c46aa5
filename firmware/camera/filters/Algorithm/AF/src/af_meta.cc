// The focus record of a frame: what the engine did, its lens target and
// request, and the shared record's engine fields.
#include <cstring>

#include "camera/af_engine.h"

namespace {
using M = sAFMetaData;
using S = sAFSharedAF;
}  // namespace

// Fills the part of the frame's focus record, and of the optional shared record, that is common to
// the four metadata getters below. Each getter saves the record's previous target, calls this
// method, then stores that as the old target beside the new one and adds its own state and done
// flags. The step also updates the engine's current and previous focus activity, so it should run
// once per reported frame. The remaining functions copy out the scan history and matrix debug
// values and measure the room of a host section.
void CAFAFE::GetMetaDataCommon(uint8_t* m, uint8_t* s) {
  // 1. Window values (the record keeps its 64-bit values aligned).
  std::memcpy(m + M::kWindowScores, mWindowScore[0], 16 * 8);
  std::memcpy(m + M::kFilter2Values, mWindowScore[3], 16 * 8);
  std::memcpy(m + M::kFilter3Values, mWindowScore[4], 16 * 8);
  std::memcpy(m + M::kChannelMeans, mWindowChannelMean, sizeof mWindowChannelMean);
  std::memcpy(m + M::kWeights, mWindowWeight, 16);
  AFPut<uint16_t>(m, M::kFirstScanPos, mScanPos[0]);
  m[M::kValid] = 1;
  // 2. The statistics' largest enabled window and the floating window.
  if (mStats.Valid()) {
    // With no window enabled, 0 is written. Without valid statistics, both fields keep what the
    // record held.
    uint32_t largest = 0;
    for (int i = 0; i < 16; ++i)
      if (mStats.header->afEnabled[i] && mStats.header->afSize[i] > largest) largest = mStats.header->afSize[i];
    AFPut<uint32_t>(m, M::kLargestWindow, largest);
    AFPut<uint16_t>(m, M::kFloatingIndex, mStats.header->floatingWindow);
  }
  // 3. The phase-detection move flag and activity code.
  bool pdafWritten = true;
  uint16_t flag = 0;
  uint32_t code = 0;
  // States 0 and 1 report code 1 for peak tracking from move to done, 2 for another running
  // procedure and 0 when idle. States 2 and 3 raise the flag only while inactive with continuous
  // focus enabled. State 4 writes zeros, and higher states leave the flag and code as they were.
  if (mPdafState < 2) {
    if (mPeakTrackingState >= kAFPeakTrackingMove && mPeakTrackingState <= kAFPeakTrackingDone)
      code = 1;
    else if (mOneShotState || mPeakTrackingState || mManualState || mFollowState)
      code = 2;
  } else if (mPdafState <= 3) {
    if (!mPdafActive && mContinuousFocusEnable) flag = 1, code = 2;
  } else if (mPdafState > 4) {
    pdafWritten = false;
  }
  if (pdafWritten) {
    AFPut<uint16_t>(m, M::kPdafMove, flag);
    AFPut<uint32_t>(m, M::kPdafCode, code);
  }
  // 4. Phase-detection values and the procedure flags.
  AFPut<uint32_t>(m, M::kPdafState, mPdafState);
  m[M::kPdafActive] = mPdafActive;
  AFPut<float>(m, M::kPdafConfidence, mPdafConfidence);
  AFPut<float>(m, M::kPdafEstimate, mPdafEstimate);
  AFPut<float>(m, M::kPdafFiltered, mPdafFilteredEstimate);
  AFPut<int16_t>(m, M::kPdafTarget, mPdafTargetPos);
  bool const scanning = mOneShotState == 1 || mOneShotState == 2 || mOneShotState == 5;
  AFPut<uint16_t>(m, M::kScanning, scanning);
  AFPut<uint16_t>(m, M::kTracking, mPeakTrackingState != 0);
  AFPut<uint16_t>(m, M::kManualRunning, mManualState != 0);
  AFPut<uint64_t>(m, M::kFloatingScore, mFloatingWindowCurScore[0]);
  // 5. Focus activity.
  uint32_t activity = 0;
  // The first match wins, so a one-shot hides tracking. The move flag is read back from the record
  // and not from `flag`, so for a state above 4 the value already there decides.
  if (mOneShotState)
    activity = 1;
  else if (mPeakTrackingState)
    activity = (mPeakTrackingType == 0 || mPeakTrackingType == 2) ? 2 : 3;
  else if (AFGet<uint16_t>(m, M::kPdafMove) == 1)
    activity = 4;
  else if (mFollowState)
    activity = 5;
  AFPut<uint32_t>(m, M::kActivity, activity);
  // Changes only on a transition and must come before the next assignment: for activities 1, 1, 2
  // the previous value ends as 1, not as a repeat of the current one.
  if (activity != mFocusActivity) mPrevFocusActivity = mFocusActivity;
  mFocusActivity = activity;
  // 6.
  AFPut<uint32_t>(m, M::kManualId, mManualReportedId);
  AFPut<uint32_t>(m, M::kSlaveWindow, static_cast<uint32_t>(mSlaveWindowID[1]));
  AFPut<uint32_t>(m, M::kEnd, 0xFFFFFFFFu);
  std::memcpy(m + M::kScanFocusRoi, mScanFocusRoi, sizeof mScanFocusRoi);
  m[M::kRestartDone] = mRestartDone;
  // 7. The shared record.
  if (!s) return;
  AFPut64(s, S::kScore, mCurScore[0]);
  AFPut<uint16_t>(s, S::kBestPosition, mBestScanPos);
  AFPut64(s, S::kDropThreshold, mEarlyOutDropThreshold);
  AFPut<uint16_t>(s, S::kEarlyOut, mEarlyOutParams[0]);
  AFPut<uint16_t>(s, S::kScanning, scanning);
  AFPut<uint16_t>(s, S::kTracking, mPeakTrackingState != 0);
  AFPut<uint16_t>(s, S::kFocusMode, mFocusMode);
  for (int i = 0; i < 3; ++i) AFPut<uint16_t>(s, S::kMatrixParams + 2 * i, mMatrixParams[i]);
  // Follows the same rule as the frame record: with a state above 4, the shared flag and code stay
  // untouched.
  if (pdafWritten) AFPut<uint16_t>(s, S::kPdafMove, flag);
  AFPut<uint16_t>(s, S::kWindowsWritten, 1);
  if (pdafWritten && code < 3) AFPut<uint32_t>(s, S::kPdafCode, code);
  s[S::kRestartDone] = mRestartDone;
  AFPut<uint32_t>(s, S::kActivity, activity);
  // Activities run from 0 to 5; a previous value outside that range is not passed on.
  if (mPrevFocusActivity < 6) AFPut<uint32_t>(s, S::kPrevActivity, mPrevFocusActivity);
  AFPut64(s, S::kFloatingScore, mFloatingWindowCurScore[0]);
  AFPut<uint16_t>(s, S::kFloatingIndex, mFloatingWindowIndex);
  AFPut<uint16_t>(s, S::kRefPos, mPeakTrackingRefPos);
  AFPut64(s, S::kRefScore, mPeakTrackingRefScore[0]);
  AFPut<uint16_t>(s, S::kManualRunning, mManualState != 0);
  for (int i = 0; i < 5; ++i) AFPut<uint16_t>(s, S::kScanFocusRoi + 2 * i, mScanFocusRoi[i]);
  AFPut<uint32_t>(s, S::kSlaveWindow, static_cast<uint32_t>(mSlaveWindowID[1]));
  AFPut<uint16_t>(s, S::kMarker, 1);
}

void CAFAFE::GetMetaData(uint8_t* m, uint8_t* s, bool adaptiveSearch, bool jitterSearch) {
  // The direction search supplies the positions only when both caller flags are set and the
  // one-shot is in its direction state.
  bool const J = adaptiveSearch && jitterSearch && mOneShotState == kAFOneShotDirection;
  AFPut<uint16_t>(m, M::kRequest, 3);
  // The position reported for this frame. A negative index means no scan step yet and gives
  // 0xFFFF; the mask keeps other indexes within 256 entries.
  uint16_t r;
  if (J)
    r = mJitterTargetPos;
  else if (mCurScanPositionIndex < 0)
    r = 0xFFFF;
  else
    r = mScanPos[mCurScanPositionIndex & 0xFF];
  if (s) AFPut<uint16_t>(s, S::kPosition, r);
  // Read before the new target goes into the same field; read later, old and new would be equal.
  uint16_t const old = AFGet<uint16_t>(m, M::kTarget);
  GetMetaDataCommon(m, s);
  AFPut<uint16_t>(m, M::kOldTarget, old);
  // In order of priority: the direction search's target, the next scan step (step 0 for a negative
  // index), an override of at most 255, then the best position.
  uint16_t target;
  if (J)
    target = mJitterTargetPos;
  else if (mScanActive)
    target = mScanPos[mNextScanPositionIndex < 0 ? 0 : mNextScanPositionIndex & 0xFF];
  else if (mFocusPosOverride <= 255)
    target = mFocusPosOverride;
  else
    target = mBestScanPos;
  AFPut<uint16_t>(m, M::kTarget, target);
  m[M::kScanEnded] = mOneShotState == kAFOneShotEnded;
  m[M::kDone] = mOneShotState == kAFOneShotDone;
  // The clearing follows GetMetaDataCommon and the done flag, so this frame still counts as
  // one-shot activity and reports done, while the state written below is already 0.
  if (mOneShotState == kAFOneShotDone) mOneShotState = 0;  // reported once
  // An active scan whose next step is the first reports 4 in place of the engine's own state.
  AFPut<uint32_t>(m, M::kOneShotState, mScanActive && mNextScanPositionIndex == 0 ? 4u : mOneShotState);
}

void CAFAFE::GetPeakTrackingMetaData(uint8_t* m, uint8_t* s) {
  AFPut<uint16_t>(m, M::kRequest, 3);
  // A report index of -1 takes the separately kept report position, ahead of the state test.
  uint16_t const r = mJitterReportIndex == -1                     ? mJitterReportPos
                     : mPeakTrackingState == kAFPeakTrackingJitter ? mJitterTargetPos
                                                                   : mBestScanPos;
  if (s) AFPut<uint16_t>(s, S::kPosition, r);
  uint16_t const old = AFGet<uint16_t>(m, M::kTarget);
  GetMetaDataCommon(m, s);
  m[M::kScanEnded] = 0;
  AFPut<uint32_t>(m, M::kOneShotState, mOneShotState);
  AFPut<uint32_t>(m, M::kPeakTrackingState, mPeakTrackingState);
  m[M::kDone] = mPeakTrackingState == kAFPeakTrackingDone;
  AFPut<uint32_t>(m, M::kManualState, mManualState);
  AFPut<uint16_t>(m, M::kOldTarget, old);
  AFPut<uint16_t>(m, M::kTarget, mPeakTrackingState == kAFPeakTrackingJitter ? mJitterTargetPos : mBestScanPos);
  // Fills the slot at the current count without advancing the count, so another call at the same
  // count replaces the entry. From 256 on nothing is stored.
  if (mPeakTrackingState && mScanHistoryCount < 256) mScanHistoryPos[mScanHistoryCount] = r;
}

void CAFAFE::GetPDAFMetaData(uint8_t* m, uint8_t* s) {
  AFPut<uint16_t>(m, M::kRequest, 3);
  if (s) AFPut<uint16_t>(s, S::kPosition, mPdafPrevPos);
  uint16_t const old = AFGet<uint16_t>(m, M::kTarget);
  GetMetaDataCommon(m, s);
  AFPut<uint16_t>(m, M::kOldTarget, old);
  AFPut<uint16_t>(m, M::kTarget, mBestScanPos);
  // States 2 and 3 count as done while phase detection is active, and log the previous position in
  // the scan history. A state above 4 leaves the done flag unchanged.
  if (mPdafState < 2) {
    m[M::kDone] = 0;
  } else if (mPdafState <= 3) {
    m[M::kDone] = mPdafActive;
    if (mScanHistoryCount < 256) mScanHistoryPos[mScanHistoryCount] = mPdafPrevPos;
  } else if (mPdafState == 4) {
    m[M::kDone] = 1;
  }
  m[M::kScanEnded] = 0;
  AFPut<uint32_t>(m, M::kOneShotState, mOneShotState);
  AFPut<uint32_t>(m, M::kPeakTrackingState, mPeakTrackingState);
  AFPut<uint32_t>(m, M::kManualState, mManualState);
}

void CAFAFE::GetManualPositionMetaData(uint8_t* m, uint8_t* s) {
  AFPut<uint16_t>(m, M::kRequest, 3);
  // Must come before GetMetaDataCommon, which writes mManualReportedId into the record.
  mManualReportedId = mManualRequestId;
  if (s) AFPut<uint16_t>(s, S::kPosition, mManualPosition);
  uint16_t const old = AFGet<uint16_t>(m, M::kTarget);
  GetMetaDataCommon(m, s);
  m[M::kScanEnded] = 0;
  AFPut<uint16_t>(m, M::kOldTarget, old);
  AFPut<uint16_t>(m, M::kTarget, mBestScanPos);
  m[M::kDone] = mManualState == 2;
  AFPut<uint32_t>(m, M::kOneShotState, mOneShotState);
  AFPut<uint32_t>(m, M::kPeakTrackingState, mPeakTrackingState);
  AFPut<uint32_t>(m, M::kManualState, mManualState);
}

void CAFAFE::ScanHistoryGet(uint32_t* count, uint16_t* positions, uint8_t* history) const {
  // The count is capped at the 256 stored positions, which is also the number of 64-bit values in
  // a window's record: 256 x 8 = 2048 bytes, then the flag byte.
  uint32_t const c = mScanHistoryCount < 256 ? mScanHistoryCount : 256;
  *count = c;
  for (uint32_t i = 0; i < c; ++i) positions[i] = mScanHistoryPos[i];
  uint32_t k = 0;
  for (int w = 0; w < 16; ++w) {
    uint8_t* rec = history + w * 2052;
    // With no steps, only the used flags are written and the values are left alone.
    if (c == 0) {
      rec[2048] = mWindowUsed[w];
      continue;
    }
    if (!mWindowUsed[w]) {
      rec[2048] = 0;
      continue;
    }
    for (uint32_t i = 0; i < c; ++i) {
      // The history has columns for used windows only. With windows 0 and 2 used and mNumWindows
      // at 2, window 2 is column 1 and its step 3 lies at 3 x 2 + 1 = 7.
      uint32_t const at = i * mNumWindows + k;
      AFPut64(rec, 8 * i, at < 4096 && mpScanHistory ? mpScanHistory[at] : 0);
    }
    rec[2048] = 1;
    ++k;
  }
}

void CAFAFE::MatrixModeDebugGet(uint32_t* positions, uint8_t* weights, uint8_t* windows, uint16_t* scanPos,
                                uint64_t* scores, uint16_t* lens, uint16_t* windowCount,
                                uint16_t* positionCount) const {
  // The lengths come from the source arrays, so each destination must have room for the full
  // array, whatever the counts say.
  sAFMatrixFocusDebug const& d = mMatrixDebug;
  std::memcpy(positions, d.windowPos, sizeof d.windowPos);
  std::memcpy(weights, d.windowWeight, sizeof d.windowWeight);
  std::memcpy(windows, d.windowId, sizeof d.windowId);
  std::memcpy(scanPos, d.scanPos, sizeof d.scanPos);
  std::memcpy(scores, d.scores, sizeof d.scores);
  *lens = d.lensPosition, *windowCount = d.windowCount, *positionCount = d.positionCount;
}

uint64_t AFHostSectionRoom(uint8_t const* host, uint64_t size, uint32_t offset) {
  // Offset 0 marks a section that is not there; like an offset past the end, it leaves no room.
  if (!host || offset == 0 || offset > size) return 0;
  uint64_t end = size;
  for (uint32_t at = kAFHostDirectoryStart; at < kAFHostDirectoryEnd && uint64_t{at} + 4 <= size; at += 4) {
    uint32_t const next = AFGet<uint32_t>(host, at);
    // Finds the nearest start behind `offset`, so the directory need not be sorted. With size 1000
    // and starts 600, 100 and 200, offset 200 ends at 600 and has 400 bytes.
    if (next > offset && next < end) end = next;
  }
  return end - offset;
}
