// The focus hint's fields in the host debug records of a frame. 64-bit
// values go as two 32-bit words, low word first; one-byte flags of a u32
// slot are widened.
#include "camera/af_hint.h"
#include "camera/af_plan.h"
#include "camera/af_records.h"
#include "camera/af_stats.h"

namespace {

// Elements are packed at their own size, and the count comes from the array type. Changing a
// member's type or length therefore changes how many bytes are written and can run into the next
// field.
template <typename T, size_t N>
void PutArray(uint8_t* d, size_t at, T const (&a)[N]) {
  for (size_t i = 0; i < N; ++i) AFPut(d, at + sizeof(T) * i, a[i]);
}
template <size_t N>
void Put64Array(uint8_t* d, size_t at, uint64_t const (&a)[N]) {
  for (size_t i = 0; i < N; ++i) AFPut64(d, at + 8 * i, a[i]);
}
// The cast keeps the bit pattern, so a reader gets negative values back by taking the joined words
// as signed.
template <size_t N>
void Put64Array(uint8_t* d, size_t at, int64_t const (&a)[N]) {
  for (size_t i = 0; i < N; ++i) AFPut64(d, at + 8 * i, static_cast<uint64_t>(a[i]));
}
// Doubles are put whole, unlike the 64-bit integers, which go through AFPut64.
template <size_t N>
void PutF64Array(uint8_t* d, size_t at, double const (&a)[N]) {
  for (size_t i = 0; i < N; ++i) AFPut(d, at + 8 * i, a[i]);
}

}  // namespace

// Copies state without changing it. Either buffer may be null and is then skipped, and nothing is
// written unless shared is set. Offsets are fixed positions that the reader must know, so a field
// cannot move on one side alone; bytes between the fields keep what the buffer held.
void CAFFocusHint::WriteHostRecords(bool shared, uint8_t* c, uint8_t* b, bool blurMAF, bool blurUsable,
                                    sAFSearchPlan const* plan, uint8_t pairRequest, uint8_t pairPending) const {
  if (!shared) return;
  if (c) {
    AFPut<uint32_t>(c, 36, numHintWindows);
    AFPut<uint8_t>(c, 40, bUniformBandWeights);
    PutArray(c, 44, gravity);
    PutArray(c, 56, prevGravity);
    PutArray(c, 68, gravityChange);
    AFPut<uint32_t>(c, 196, gravityChangeIndex);
    PutArray(c, 200, orientHistory);
    AFPut<uint32_t>(c, 208, orientIndex);
    AFPut<uint8_t>(c, 212, orientation);
    AFPut<float>(c, 216, gravityDamping);
    // Only the first 16 samples of each axis fit: 64 bytes from 220, 284 and 348, ending at 412
    // where the next field starts. The full count still goes to 420.
    for (int i = 0; i < 16; ++i) {
      AFPut(c, 220 + 4 * i, gravityLogX[i]);
      AFPut(c, 284 + 4 * i, gravityLogY[i]);
      AFPut(c, 348 + 4 * i, gravityLogZ[i]);
    }
    AFPut<float>(c, 412, maxScanAngle);
    AFPut<float>(c, 416, maxScanAngleLimit);
    AFPut<uint32_t>(c, 420, gravityLogCount);
    AFPut64(c, 424, bandScoreLowK);
    AFPut64(c, 432, bandScoreHighK);
    // Sixteen windows of 8 bytes take 128, so the three arrays lie end to end: 440, 568, 696, up
    // to 824.
    Put64Array(c, 440, bandScoreLow);
    Put64Array(c, 568, bandScoreHigh);
    Put64Array(c, 696, bandWeight);
    AFPut<uint8_t>(c, 824, bandsValid);
    AFPut<uint32_t>(c, 828, settleCount);
    AFPut<uint32_t>(c, 832, warmupCount);
    AFPut<uint32_t>(c, 836, 0);
    AFPut<uint32_t>(c, 840, outOfBandFrames);
    AFPut<float>(c, 844, minRecentMotion);
    AFPut<float>(c, 848, maxRecentMotion);
    AFPut<uint32_t>(c, 852, settleFrames);
    AFPut<float>(c, 856, hintGain);
    AFPut<uint32_t>(c, 860, outOfBandFramesLimit);
    AFPut<float>(c, 864, outOfBandWeightFraction);
    AFPut64(c, 868, totalBandWeight);
    AFPut64(c, 876, outOfBandWeight);
    // The plan's fields lie in several places of the record, some near its end. Without a plan
    // those bytes are left alone.
    if (plan) {
      // Gathered into one array of 32-bit words so that each field fills a four-byte slot,
      // whatever its own type: 884 to 912.
      uint32_t const words[7] = {plan->numSearchPositions, plan->searchPosMin, plan->searchPosMax, plan->scanRangeLow,
                                 plan->scanRangeHigh,      plan->scanStart,    plan->scanRangeFloor};
      PutArray(c, 884, words);
      AFPut<uint8_t>(c, 912, plan->bScanStartsAtLow);
      PutArray(c, 914, plan->matrixModeConfig);
      AFPut<float>(c, 27972, plan->tensorMinQuality);
      AFPut<uint32_t>(c, 27976, plan->tensorSelectMode);
      AFPut<uint32_t>(c, 27980, plan->bNarrowSearch);
      for (int i = 0; i < 16; ++i) AFPut<uint8_t>(c, 924 + i, plan->searchPos[i]);
      AFPut<uint8_t>(c, 940, plan->bPeakPrediction);
      AFPut<float>(c, 944, plan->searchKnee);
      AFPut<float>(c, 948, plan->searchGainLow);
      AFPut<float>(c, 952, plan->searchGainHigh);
      AFPut<float>(c, 27992, plan->rangeRestrictHigh);
      AFPut<float>(c, 27996, plan->rangeRestrictLow);
      AFPut<uint32_t>(c, 28000, plan->bRangeRestricted);
    }
    // Four single bytes share the word at 956. The last two are the pair state handed in by the
    // caller, not part of the hint.
    uint8_t const flags[4] = {bHintSceneChanged, bPreFlashFocusHint, pairRequest, pairPending};
    PutArray(c, 956, flags);
    // The slots from here to 984 get constants and do not follow the hint's state.
    AFPut<uint32_t>(c, 960, 85);
    AFPut<uint8_t>(c, 964, 0);
    AFPut<int32_t>(c, 968, -1);
    AFPut<int32_t>(c, 972, -1);
    AFPut64(c, 976, 0);
    AFPut64(c, 984, 0);
    AFPut<uint8_t>(c, 992, bHintChangeAccumulating);
    // The slot is two bytes wide, so the low 16 bits of the sum are what the reader sees.
    AFPut<int16_t>(c, 994, static_cast<int16_t>(hintChangeSum));
    AFPut<uint32_t>(c, 996, hintChangeFrames);
    AFPut<uint32_t>(c, 1000, hintChangeFrameLimit);
    AFPut64(c, 25672, bandScoreLowFraction);
    AFPut<float>(c, 25680, metricBandLowK);
    AFPut<float>(c, 25684, metricBandHighK);
    AFPut<float>(c, 25688, metricBandLowFraction);
    // A window's seven scores take 56 bytes, so sixteen windows fill 896 and end at 26588, where
    // the current means begin.
    for (int i = 0; i < 16; ++i) Put64Array(c, 25692 + 56 * i, scoreHistory[i]);
    Put64Array(c, 26588, curScoreMean);
    Put64Array(c, 26716, prevScoreMean);
    AFPut<float>(c, 26844, scoreJumpPct);
    // The same layout with four-byte floats: 28 bytes a window, 448 in all, ending at 27296.
    for (int i = 0; i < 16; ++i) PutArray(c, 26848 + 28 * i, metricHistory[i]);
    PutArray(c, 27296, curMetricMean);
    PutArray(c, 27360, prevMetricMean);
    AFPut<float>(c, 27424, metricJumpPct);
    Put64Array(c, 27428, bandScoreMean);
    Put64Array(c, 27556, bandScoreSd);
    PutArray(c, 27684, bandMetricMean);
    PutArray(c, 27748, bandMetricSd);
    PutArray(c, 27812, bandMetricLow);
    PutArray(c, 27876, bandMetricHigh);
    AFPut<uint32_t>(c, 27940, warmupFrames);
    AFPut<uint32_t>(c, 27944, stableScoreFrames);
    AFPut<uint32_t>(c, 27948, stableMetricFrames);
    AFPut<uint32_t>(c, 27952, hintSceneWord);
    AFPut64(c, 27956, scoreStableWeight);
    AFPut64(c, 27964, metricStableWeight);
    AFPut<float>(c, 27984, gravityChangeThreshold);
    AFPut<uint32_t>(c, 27988, bHoldSearchSetupDone);
    AFPut64(c, 28004, scanStartTime);
    AFPut64(c, 28012, scanEndTime);
    AFPut<uint32_t>(c, 28020, scanDuration);
    AFPut64(c, 28024, focusNowWaitStart);
    AFPut64(c, 28032, focusNowWaitNow);
    AFPut<uint32_t>(c, 28040, focusNowWaitElapsed);
    AFPut<uint32_t>(c, 28056, gravityLogCountAtBands);
    AFPut<uint32_t>(c, 28060, hintFrameRate);
    // The writes leave offset order here; that is harmless as the fields do not overlap.
    AFPut64(c, 28044, hintRefocusTime);
    AFPut<uint32_t>(c, 28052, hintRefocusDelay);
    AFPut64(c, 28064, hintTriggerTime);
    AFPut64(c, 28072, hintScanStartTime);
    AFPut<uint32_t>(c, 28080, hintScanDelay);
    AFPut<uint32_t>(c, 28084, hintScanPdafConfident);
    AFPut<uint32_t>(c, 30144, facePctLimit);
    AFPut<double>(c, 30148, faceBandFactor);
    AFPut<uint32_t>(c, 30156, faceFrameMultiplier);
    AFPut<uint32_t>(c, 30160, bFaceSizeStable);
  }
  // The second record is filled only when the blur values are in use. Otherwise not even its
  // leading word is written, so its content says nothing about this frame.
  if (b && blurMAF) {
    AFPut<uint32_t>(b, 0, 1);
    AFPut<uint32_t>(b, 4, blurUsable ? 1 : 0);
    double const k[5] = {bandSharpLowK1, bandSharpHighK1, bandSharpLowK23, bandSharpHighK23, bandSharpLowFraction};
    PutF64Array(b, 8, k);
    for (int j = 0; j < 3; ++j) {
      // One value's block is 896 bytes of history plus 128 each for the current and previous
      // means, 1152 in all. The second block therefore starts at 1200 and the third ends at 3504.
      size_t const at = 1152 * static_cast<size_t>(j);
      for (int i = 0; i < 16; ++i) PutF64Array(b, 48 + at + 56 * i, sharpHistory[j][i]);
      PutF64Array(b, 944 + at, curSharpMean[j]);
      PutF64Array(b, 1072 + at, prevSharpMean[j]);
      // Mean and deviation of one value form a 256-byte pair, as do the low and high ends. Three
      // pairs run from 3504 to 4272 and three more to 5040, where the stable counts begin.
      size_t const band = 256 * static_cast<size_t>(j);
      PutF64Array(b, 3504 + band, bandSharpMean[j]);
      PutF64Array(b, 3632 + band, bandSharpSd[j]);
      PutF64Array(b, 4272 + band, bandSharpLow[j]);
      PutF64Array(b, 4400 + band, bandSharpHigh[j]);
    }
    PutArray(b, 5040, sharpStableFrames);
    Put64Array(b, 5052, sharpOutWeight);
    Put64Array(b, 5076, sharpStableWeight);
    AFPut<uint32_t>(b, 5100, bHintMotion);
  }
}
