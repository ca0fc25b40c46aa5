// The HDR exposure-ratio search: how strongly the current tone curve clips
// the highlights, turned into a slowly moving exposure ratio (mode 1) or an
// auto-exposure bias on a ladder of eighth stops (mode 0). It runs on the
// tone-curve filter's task.
#pragma once

#include <cstdint>

#include "camera/tone_curve_types.h"
#include "yomble/object.h"

class CAEHdrExposureRatio : public CObject {
 public:
  static constexpr int kLadder = 25;

  CAEHdrExposureRatio(char const* name, CObject* parent);

  void Initialize();
  void BuildEndHist(sRGBHistStats const* histogram, sToneCurveMetaData const* curve);
  int Process(sToneCurveFrameMeta const* meta, sAEHDRExposureOutputMeta* out);
  void PropertyWrite(unsigned int property, unsigned int value);
  // Only 2642 is readable; any other leaves `*value` as it was.
  void PropertyRead(unsigned int property, unsigned int* value) const;

  float Ratio() const { return mRatio; }
  float Bias() const { return mBias; }
  float Score() const { return mScore; }
  float ClipThreshold() const { return mClipThreshold; }
  float IirStrength() const { return mIirStrength; }
  float MinRatio() const { return mMinRatio; }
  float MaxRatio() const { return mMaxRatio; }
  uint32_t SearchMode() const { return mSearchMode; }
  uint16_t BiasIndex() const { return mBiasIndex; }
  uint16_t ClipLevel() const { return mClipLevel; }
  int16_t DirCounter() const { return mDirCounter; }
  float const* ClipMeasure() const { return mClipMeasure; }
  float const* ScoreCoeff() const { return mScoreCoeff; }
  // Frames whose statistics size was 0: no score, the counter held.
  uint32_t ScoresSkipped() const { return scoresSkipped; }

 private:
  // The clip score and the direction counter; false (nothing changed) for
  // a zero statistics size.
  bool DirectionCounter(sToneCurveFrameMeta const* meta);
  void RestartScore();
  void RatioSearch(sToneCurveFrameMeta const* meta, sAEHDRExposureOutputMeta* out);
  void BiasSearch(sToneCurveFrameMeta const* meta, sAEHDRExposureOutputMeta* out);

  float mBiasSteps[kLadder];
  float mScoreCoeff[7] = {0.29835f, 0.16013f, -0.09528f, 0.65193f, 0.51854f, 0.36083f, 0.018096f};
  float mClipThreshold = 0.36f;
  float mClipMeasure[6] = {};
  float mRawScore = 0;
  float mScore = 0;
  float mRatio = 1.0f;
  float mBias = 1.0f;
  float mManualValue = 1.0f;
  uint16_t mLastOutput = 0;
  float mUpFactor = 1.1f, mDownFactor = 1.2f;
  float mIirStrength = 0.5f;
  int16_t mDirCounter = 0;
  int16_t mUpLimit = 1, mDownLimit = 1;
  float mMaxRatio = 8.0f, mMinRatio = 1.0f;
  float mMaxBias = 4.0f, mMinBias = 1.0f;
  uint16_t bResetIir = 1;
  uint16_t bFirstCall = 1;
  uint16_t bManualPending = 0;
  uint16_t mBiasIndex = 0;
  uint16_t mClipLevel = 254;
  uint8_t bFrozen = 0;
  uint32_t mSearchMode = 1;
  uint32_t scoresSkipped = 0;
};
