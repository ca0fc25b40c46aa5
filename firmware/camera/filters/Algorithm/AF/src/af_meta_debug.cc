// The frame's focus debug records for the host: the contrast-focus record
// (the scan's history and filter values, the estimators' last record, the
// adaptive step and the direction search, the object tiles) and the
// blur-focus record (the blur steps, the blur output's levels and results,
// the blur histories). 64-bit values go as two 32-bit words, low word
// first; one-byte flags of a wider slot are widened.
#include <cstring>

#include "camera/af_engine.h"
#include "camera/blurm.h"
#include "camera/system_utilities.h"

namespace {

// Writes the engine's focus state into the host's debug records at fixed byte offsets.
// GetNewStatsScanHistoryMetaData is the entry point: it derives the capped step and window counts
// and the usable statistics size, then hands them to the contrast writers and, on request, the
// object tile and blur writers. Apart from that entry's checks the writers are independent and
// only read engine state. History slots beyond the recorded steps are zeroed, while parts whose
// optional source is absent are left as they were.
template <typename T>
void Put(uint8_t* d, size_t at, T v) {
  AFPut<T>(d, at, v);
}
void Put64(uint8_t* d, size_t at, uint64_t v) { AFPut64(d, at, v); }
template <typename T>
void PutN(uint8_t* d, size_t at, T const* a, size_t n) {
  // Elements are packed by their own size, so the array's type sets the layout: 65 four-byte
  // values from 29352 end at 29612, where the next array begins.
  for (size_t i = 0; i < n; ++i) AFPut<T>(d, at + sizeof(T) * i, a[i]);
}
void Put64N(uint8_t* d, size_t at, uint64_t const* a, size_t n) {
  for (size_t i = 0; i < n; ++i) AFPut64(d, at + 8 * i, a[i]);
}

}  // namespace

uint32_t AFClockMicroseconds(uint64_t ticks) {
  // Converts the low 32 bits of the tick count and holds the result at 0xFFFFFFFF instead of
  // letting it wrap.
  uint64_t const us = ClockToMicroSecondConvert(static_cast<uint32_t>(ticks));
  return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

void CAFAFE::GetAFScanTimes(uint64_t* start, uint64_t* end, uint32_t* durationUs) {
  // The duration is stored even when no output pointer is given. ContrastEstimatorsPut reports
  // this stored value, so call this first to have the latest scan's duration in the record.
  mAFScanDurationUs = AFClockMicroseconds(mAFScanEndTime - mAFScanStartTime);
  if (start) *start = mAFScanStartTime;
  if (end) *end = mAFScanEndTime;
  if (durationUs) *durationUs = mAFScanDurationUs;
}

void CAFAFE::GetNewStatsScanHistoryMetaData(uint8_t const* shared, uint8_t* c, uint8_t* b, uint8_t const* applied,
                                            bool newStats, bool ot, bool bm) {
  // `shared` only decides whether anything is reported; its content is not read here.
  if (!shared || !mHistoryBuffersEnabled) return;
  // The record has room for 16 steps, though the engine's count can be higher; the full count is
  // still reported.
  uint32_t const n = mScanHistoryCount < 16 ? mScanHistoryCount : 16;
  uint32_t const nw = mNumWindows < 16 ? mNumWindows : 16;
  uint8_t const* stats = reinterpret_cast<uint8_t const*>(mStats.header);
  // The statistics record reaches at least to its focus sections.
  uint64_t const statsBytes = mStats.Valid() ? static_cast<uint64_t>(mStats.elements - stats) : 0;
  if (c) {
    ContrastHistoryPut(c, n, nw);
    ContrastEstimatorsPut(c, applied, newStats, stats, statsBytes);
    ContrastSearchPut(c);
    ContrastStepPut(c);
    ContrastSamplesPut(c);
    if (ot) ObjectTilesPut(c, stats, statsBytes, n);
  }
  if (!b || !bm) return;
  BlurStepsPut(b);
  BlurLevelsPut(b);
  BlurHistoriesPut(b, n);
}

// The contrast record: the scan's count, positions, scores and each used
// window's filter histories.
void CAFAFE::ContrastHistoryPut(uint8_t* c, uint32_t n, uint32_t nw) const {
  Put<uint32_t>(c, 0, mScanHistoryCount);
  // Copies 16 positions whatever the count; the score histories below are zeroed from step n on.
  PutN(c, 4, mScanHistoryPos, 16);
  // Element 0 is skipped; the ten values for the filters start at element 1.
  Put64N(c, 1004, mCurScore + 1, 10);
  Put<uint16_t>(c, 2364, mMatrixParams[3]);
  Put64N(c, 2368, mPeakTrackingRefScore + 1, 10);
  for (uint32_t f = 0; f < 10; ++f)
    for (uint32_t i = 0; i < 16; ++i) Put64(c, 2448 + 128 * f + 8 * i, i < n ? mScanStepFilterScore[f][i] : 0);
  // Each used window's column (the k-th used) of the filter histories.
  for (uint32_t f = 0; f < 10; ++f)
    for (uint32_t w = 0, k = 0; w < 16; ++w) {
      // The record has a place for each of the 16 windows, the history only for used ones. With
      // windows 1 and 3 used and nw = 2, window 3 reads column 1, so its step 2 is index 5. The
      // test on k keeps the read inside its row.
      bool const used = mWindowUsed[w] && k < nw && mpFilterScanHistory[f];
      for (uint32_t i = 0; i < 16; ++i)
        Put64(c, 3728 + 2048 * f + 128 * w + 8 * i, used && i < n ? mpFilterScanHistory[f][i * nw + k] : 0);
      // Advances even if this filter's buffer is missing, since the column depends on the windows
      // alone.
      if (mWindowUsed[w]) ++k;
    }
}

// The contrast record: the estimators' last record, the applied focus
// record's words, the statistics' focus words, the times, gravity and the
// matrix mode.
void CAFAFE::ContrastEstimatorsPut(uint8_t* c, uint8_t const* applied, bool newStats, uint8_t const* stats,
                                   uint64_t statsBytes) const {
  sAFMatrixFocusDebug const& d = mMatrixDebug;
  Put<uint32_t>(c, 24208, d.estimatorKind);
  for (uint32_t f = 0; f < 10; ++f) Put64N(c, 24212 + 128 * f, d.quality[f], 16);
  PutN(c, 25492, d.bestFilter, 16);
  PutN(c, 25556, d.earlyOutFlag, 10);
  PutN(c, 25566, d.earlyOutCount, 10);
  Put64N(c, 25576, d.earlyOutThreshold, 10);
  Put<uint8_t>(c, 25656, newStats);
  // Without an applied record, its four words in the output keep their earlier content.
  if (applied) {
    Put<uint32_t>(c, 25660, AFGet<uint32_t>(applied, 940));
    for (int k = 0; k < 3; ++k) Put<uint32_t>(c, 28088 + 4 * k, AFGet<uint32_t>(applied, 944 + 4 * k));
  }
  // The size must cover the end of the 16-bit word before either value is read.
  if (statsBytes >= sAFStatsLayout::kWord16368 + 2) {
    Put<uint32_t>(c, 25664, AFGet<uint32_t>(stats, sAFStatsLayout::kWord16364));
    Put<uint16_t>(c, 25668, AFGet<uint16_t>(stats, sAFStatsLayout::kWord16368));
  }
  Put<uint32_t>(c, 28100, mContinuousOneShot);
  Put64(c, 28500, mAFScanStartTime);
  Put64(c, 28508, mAFScanEndTime);
  Put<uint32_t>(c, 28516, mAFScanDurationUs);
  // The window ids are widened one by one, because the record has a 32-bit slot for each.
  for (int i = 0; i < 16; ++i) Put<uint32_t>(c, 28520 + 4 * i, d.windowId[i]);
  PutN(c, 29352, mGravityX, 65);
  PutN(c, 29612, mGravityY, 65);
  PutN(c, 29872, mGravityZ, 65);
  Put<float>(c, 30132, mAfMaxScanAngle);
  Put<uint32_t>(c, 30136, mMatrixModeUsedOverrideDefaultPosition);
  Put<int32_t>(c, 30140, mMatrixModeDefaultPositionOverride);
}

// The contrast record: the tensor configuration and the direction search.
void CAFAFE::ContrastSearchPut(uint8_t* c) const {
  sAFTensorConfig const& t = mTensor;
  Put<uint16_t>(c, 30164, t.scanParam);
  Put<uint32_t>(c, 30168, t.lutCount);
  PutN(c, 30172, t.lut, 16);
  PutN(c, 30188, t.lutSlope, 16);
  Put<uint16_t>(c, 30252, t.qualityPercentile);
  Put<uint32_t>(c, 30256, t.setupFlag);
  Put<uint32_t>(c, 30260, t.apsRunModeFlag);
  // The direction search.
  Put<uint32_t>(c, 30264, mJitterStep);
  Put<uint16_t>(c, 30268, mJitterStartPos);
  // Gathered as bytes first so that the loop can widen each flag to its 32-bit slot.
  uint8_t const flags[6] = {mJitterDone, mStartFromNear, mStartFromFar, mContinueFromJitter, mReuseJitterPositions,
                            mJitterSamplesReused};
  for (int k = 0; k < 6; ++k) Put<uint32_t>(c, 30272 + 4 * k, flags[k]);
  Put<int16_t>(c, 30296, mJitterStepSize);
  Put<int16_t>(c, 30298, mJitterFrameCount);
  Put<int16_t>(c, 30300, mJitterDirection);
  Put<uint16_t>(c, 30302, mJitterOrigin);
  // Three positions exist; the last two of the record's five slots are zero.
  uint16_t const jitterPos[5] = {mJitterPos[0], mJitterPos[1], mJitterPos[2], 0, 0};
  PutN(c, 30304, jitterPos, 5);
  PutN(c, 30316, mJitterSlopeA, 16);
  PutN(c, 30444, mJitterSlopeB, 16);
  PutN(c, 30572, mOneShotJitterWinWeight1, 16);
  PutN(c, 30636, mOneShotJitterWinWeight2, 16);
  PutN(c, 30700, mJitterVotes, 4);
}

// The contrast record: the adaptive step.
void CAFAFE::ContrastStepPut(uint8_t* c) const {
  // The adaptive step.
  uint64_t const scores[4] = {mCurveScore, mCurveScoreRef, mCurveScoreDiff, mCurveScoreMax};
  Put64N(c, 30752, scores, 4);
  int16_t const sizes[4] = {mStepSizeMin, mStepSizeMid, mStepSizeMax, mStepSizeIncrement};
  PutN(c, 30784, sizes, 4);
  Put<int16_t>(c, 30792, mScanDirection);
  Put<int16_t>(c, 30794, mStepSize);
  Put<uint16_t>(c, 30796, static_cast<uint16_t>(mStepHoldCount));
  Put<uint32_t>(c, 30800, mStepDecreasing);
  Put64N(c, 30804, mStepParam, 2);
  Put<uint16_t>(c, 30820, static_cast<uint16_t>(mStepHoldLimit));
  Put<uint32_t>(c, 30824, mPeakPassed);
  Put64N(c, 30828, mCurveA, 3);
  Put64N(c, 30852, mCurveB, 3);
  for (int k = 0; k < 3; ++k) Put<uint16_t>(c, 30876 + 2 * k, static_cast<uint16_t>(mStepPos[k]));
  Put<uint16_t>(c, 30882, static_cast<uint16_t>(mStepLen));
  Put<uint16_t>(c, 30884, static_cast<uint16_t>(mPrevStepLen));
  double const curve[8] = {mSlopeA, mSlopeB, mPrevSlopeA, mPrevSlopeB, mBendA, mBendB, mPrevBendA, mPrevBendB};
  PutN(c, 30888, curve, 8);
  Put<uint32_t>(c, 30952, mCurveBending);
  Put<uint32_t>(c, 30956, mSlopeTurned);
}

// The contrast record: the direction search's samples.
void CAFAFE::ContrastSamplesPut(uint8_t* c) const {
  // The direction search's samples of curves A and B, for the used windows.
  for (int k = 0; k < 2; ++k) {
    // Slots 3 and 4 hold curves A and B. Three samples of 8 bytes make 24 per window and 384 per
    // curve, so the two blocks end at 31728, where the object tiles begin. A missing buffer or
    // unused window gives zeros.
    uint64_t const* h = mpJitterWindowHistory[3 + k];
    for (uint32_t w = 0; w < 16; ++w)
      for (uint32_t j = 0; j < 3; ++j)
        Put64(c, 30960 + 384 * k + 24 * w + 8 * j, h && mWindowUsed[w] ? h[j * mNumWindows + w] : 0);
  }
}

// The contrast record: the object tiles (the statistics' tile sections and
// the tiles' histories).
void CAFAFE::ObjectTilesPut(uint8_t* c, uint8_t const* stats, uint64_t statsBytes, uint32_t n) const {
  // The five sections lie 3072 bytes apart from 764, so 16124 bytes must be present. From each,
  // the first 2048 bytes are copied to the same spacing in the record; the rest of the target
  // section is not written here.
  if (statsBytes >= 764 + 5 * 3072) {
    std::memcpy(c + 31728, stats + 536, 228);
    for (int k = 0; k < 5; ++k) std::memcpy(c + 31956 + 3072 * k, stats + 764 + 3072 * k, 2048);
  }
  // Turns the step-first history into runs of 16 steps per tile. An object takes 10 x 2048 bytes,
  // so object 1, filter 2 is block 12 and starts at 47316 + 24576 = 71892.
  for (uint32_t o = 0; o < 4; ++o)
    for (uint32_t f = 0; f < 10; ++f)
      for (uint32_t t2 = 0; t2 < 16; ++t2)
        for (uint32_t i = 0; i < 16; ++i)
          Put64(c, 47316 + 2048 * (10 * o + f) + 128 * t2 + 8 * i,
                i < n && mpObjAFTileHistory[f] ? mpObjAFTileHistory[f][i * 64 + 4 * t2 + o] : 0);
}

// The blur record: the blur steps, the estimators' blur qualities and early
// outs.
void CAFAFE::BlurStepsPut(uint8_t* b) const {
  sAFMatrixFocusDebug const& d = mMatrixDebug;
  double const blurSteps[7] = {mBlurMMetric3, mBlurMPrevMetric3, mBlurMMetric2,        mBlurMPrevMetric2,
                               mBlurMLineSlope, mBlurMLineOffset, mBlurMPredictedPos};
  PutN(b, 5104, blurSteps, 7);
  Put<uint16_t>(b, 5160, static_cast<uint16_t>(mBlurMStepSize));
  Put<uint32_t>(b, 5164, mBlurMCurveBending);
  Put<uint32_t>(b, 5168, mBlurMSlopeTurned);
  double const metric0[4] = {mBlurMMetric0, mBlurMPrevMetric0, mBlurMMetric0Diff, mBlurMMetric0Max};
  PutN(b, 5172, metric0, 4);
  PutN(b, 5204, mBlurMStepParam, 2);
  for (int k = 0; k < 3; ++k) PutN(b, 5220 + 24 * k, mBlurMTriple[k], 3);
  double const diff[4] = {mBlurMDiffSlope, mBlurMDiffBend, mBlurMPrevDiffSlope, mBlurMPrevDiffBend};
  PutN(b, 5292, diff, 4);
  Put<uint16_t>(b, 5324, mBlurMObjectIdForAF);
  for (int o = 0; o < 4; ++o) PutN(b, 5328 + 128 * o, d.blurQuality[o], 16);
  for (int k = 0; k < 2; ++k) {
    Put<uint32_t>(b, 5840 + 4 * k, d.blurEarlyOutPass[k]);
    Put<uint32_t>(b, 5848 + 4 * k, d.blurEarlyOutCount[k]);
  }
  PutN(b, 5856, d.blurEarlyOutWeight, 2);
}

// The blur record: the blur output's levels and context words.
void CAFAFE::BlurLevelsPut(uint8_t* b) const {
  // With no blur output, the whole level part of the record stays unwritten.
  if (uint8_t const* out = mpBlurMOutput ? mpBlurMOutput->bytes : nullptr) {
    using L = sBlurMLevel;
    for (uint32_t lv = 0; lv < 3; ++lv) {
      uint8_t const* r = out + sAFBlurMOutput::Level(lv);
      for (uint32_t o = 0; o < 4; ++o) {
        // The output is grouped by level, the record by value and then level. Level 1, value 2,
        // object 3 is read at 64 + 24 = 88 and written at 5872 + 192 + 32 + 24 = 6120.
        for (uint32_t a = 0; a < 10; ++a)
          Put<double>(b, 5872 + 96 * a + 32 * lv + 8 * o, AFGet<double>(r, 32 * a + 8 * o));
        Put<int32_t>(b, 6832 + 16 * lv + 4 * o, AFGet<int32_t>(r, L::kStartsX + 4 * o));
        Put<int32_t>(b, 6880 + 16 * lv + 4 * o, AFGet<int32_t>(r, L::kStartsY + 4 * o));
        Put<double>(b, 6928 + 32 * lv + 8 * o, AFGet<double>(r, L::kTileW + 8 * o));
        Put<double>(b, 7024 + 32 * lv + 8 * o, AFGet<double>(r, L::kTileH + 8 * o));
        // An object's 256 bytes of tile starts are two runs of 16 doubles. The first run goes to
        // the block at 7120, the second to the one at 8656, which begins right after it: 7120 + 3
        // x 512.
        for (uint32_t k = 0; k < 16; ++k) {
          Put<double>(b, 7120 + 512 * lv + 128 * o + 8 * k, AFGet<double>(r, L::kTileStarts + 256 * o + 8 * k));
          Put<double>(b, 8656 + 512 * lv + 128 * o + 8 * k, AFGet<double>(r, L::kTileStarts + 256 * o + 128 + 8 * k));
        }
        Put<int32_t>(b, 10192 + 16 * lv + 4 * o, AFGet<int32_t>(r, L::kEnabled + 4 * o));
        // The level keeps this as a float; the record's slot is a double.
        Put<double>(b, 10240 + 32 * lv + 8 * o, static_cast<double>(AFGet<float>(r, L::kThreshold + 4 * o)));
      }
    }
    // The output's copy of the context's words after the level records.
    Put<uint32_t>(b, 10336, AFGet<uint32_t>(out, sAFBlurMOutput::kUseLevel));
    Put<float>(b, 10340, AFGet<float>(out, sAFBlurMOutput::kUseLevel + 4));
    Put<float>(b, 10344, AFGet<float>(out, sAFBlurMOutput::kUseLevel + 8));
    Put<uint32_t>(b, 10348, out[sAFBlurMOutput::kChannel]);
    Put<uint32_t>(b, 10352, AFGet<uint32_t>(out, sAFBlurMOutput::kFrame));
    Put<uint32_t>(b, 10356, AFGet<uint16_t>(out, sAFBlurMOutput::kLens));
    Put<uint32_t>(b, 10360, out[sAFBlurMOutput::kMoved]);
    Put<uint32_t>(b, 10364, AFGet<uint16_t>(out, sAFBlurMOutput::kLux));
    // Three more 16-bit words follow the one at kLux, each widened to 32 bits.
    for (int k = 0; k < 3; ++k) Put<uint32_t>(b, 10368 + 4 * k, AFGet<uint16_t>(out, sAFBlurMOutput::kLux + 2 + 2 * k));
  }
}

// The blur record: the blur histories of the objects' tiles.
void CAFAFE::BlurHistoriesPut(uint8_t* b, uint32_t n) const {
  for (uint32_t o = 0; o < 4; ++o) {
    // The first two metrics of the direction search, with three samples per tile. These do not
    // depend on n, as they come from the direction-search buffers and not from the scan's steps.
    for (uint32_t m = 0; m < 2; ++m) {
      double const* h = mpJitterObjBlurMTileHistory[m];
      for (uint32_t t2 = 0; t2 < 16; ++t2)
        for (uint32_t j = 0; j < 3; ++j) Put<double>(b, 10380 + 768 * o + 384 * m + 24 * t2 + 8 * j, h ? h[j * 64 + 4 * t2 + o] : 0);
    }
    // Four metrics of 2048 bytes make 8192 per object, so the four objects end at 46220, where the
    // per-object values start.
    for (uint32_t m = 0; m < 4; ++m) {
      double const* th = mpObjBlurMTileHistory[m];
      double const* oh = mpObjBlurMHistory[m];
      for (uint32_t t2 = 0; t2 < 16; ++t2)
        for (uint32_t i = 0; i < 16; ++i)
          Put<double>(b, 13452 + 8192 * o + 2048 * m + 128 * t2 + 8 * i, th && i < n ? th[i * 64 + 4 * t2 + o] : 0);
      // The object's own history has four entries per step, not 64: step 2 of object 1 is index 2
      // x 4 + 1 = 9.
      for (uint32_t i = 0; i < 16; ++i) Put<double>(b, 46220 + 512 * o + 128 * m + 8 * i, oh && i < n ? oh[i * 4 + o] : 0);
    }
  }
}
