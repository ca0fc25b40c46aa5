/*
 * Scores how much of a frame's histogram the current curve pushes to the top of the range, and
 * steps an exposure ratio or bias from that score. BuildEndHist must run before Process, which
 * scores the sums left in mClipMeasure. The search chosen by mSearchMode gets a smoothed score and
 * a vote count from DirectionCounter and moves one step when the count reaches a limit. After
 * Initialize the next Process starts from the frame's own ratio or bias.
 */
#include "camera/hdr_ratio.h"

#include <algorithm>
#include <cmath>

namespace {
// Truncates, so 1.02 gives 261. NaN fails the comparison and gives 0 like a negative value; large
// values stop at 65535.
uint16_t Q8(float v) {
  float const q = v * 256.0f;
  if (!(q > 0)) return 0;
  return q >= 65535.0f ? 65535 : static_cast<uint16_t>(q);
}
}  // namespace

CAEHdrExposureRatio::CAEHdrExposureRatio(char const* name, CObject* parent) : CObject(name, parent) {
  // Step k is 2^(k/8): step 0 is 1.0, step 8 is 2.0 and step 24 is 8.0.
  for (int k = 0; k < kLadder; ++k) mBiasSteps[k] = std::exp2(static_cast<float>(k) / 8.0f);
}

void CAEHdrExposureRatio::Initialize() {
  // Ratio and bias are at least 1.0, so no search result is 0 and the first one after this counts
  // as changed.
  mLastOutput = 0;
  bResetIir = 1;
  bFirstCall = 1;
}

void CAEHdrExposureRatio::BuildEndHist(sRGBHistStats const* h, sToneCurveMetaData const* curve) {
  for (float& m : mClipMeasure) m = 0;
  if (!h || !curve) return;
  auto value = [&](int k) -> uint64_t { return k >= 256 ? 0xFFFF : curve->curve[k]; };
  uint64_t const level = mClipLevel;
  int a = -1;
  // The test puts the curve on a 0-255 scale: with level 254, a is the highest bin whose output is
  // below 254 * 257 = 65278. If there is none, a and b stay -1 and all 256 bins count as clipped.
  for (int k = 255; k >= 0; --k)
    if (value(k) * 255 < level * 65535) {
      a = k;
      break;
    }
  int b = -1;
  for (int k = a; k >= 0; --k)
    if (level >= 1 && value(k) * 255 < (level - 1) * 65535) {
      b = k;
      break;
    }
  // Bins from a up are clipped; b .. a - 2 are near the clip.
  for (int k = std::max(a, 0); k < 256; ++k) {
    mClipMeasure[1] += static_cast<float>(h->red[k]);
    mClipMeasure[3] += static_cast<float>(h->green[k]);
    mClipMeasure[5] += static_cast<float>(h->blue[k]);
  }
  // Bin a - 1 is in neither group. The range can be empty: a = 253 with b = 252 adds nothing.
  if (b >= 0)
    for (int k = b; k <= a - 2; ++k) {
      mClipMeasure[0] += static_cast<float>(h->red[k]);
      mClipMeasure[2] += static_cast<float>(h->green[k]);
      mClipMeasure[4] += static_cast<float>(h->blue[k]);
    }
}

bool CAEHdrExposureRatio::DirectionCounter(sToneCurveFrameMeta const* meta) {
  if (!meta || !meta->statsWidth || !meta->statsHeight) {
    ++scoresSkipped;
    return false;
  }
  float const w = meta->statsWidth, h = meta->statsHeight;
  float score = mScoreCoeff[6];
  // The fourth root lifts small shares of the statistics area: 1 % becomes about 0.32.
  for (int i = 0; i < 6; ++i) score += mScoreCoeff[i] * std::pow(mClipMeasure[i] / w / h, 0.25f);
  mRawScore = score;
  if (bResetIir) {
    mScore = mRawScore;
    bResetIir = 0;
  } else {
    mScore = mRawScore * (1 - mIirStrength) + mIirStrength * mScore;
  }
  // With the mode 1 defaults a score of 0.396 or more counts up and one of 0.3 or less counts
  // down; in between the counter keeps its value.
  if (mScore >= mClipThreshold * mUpFactor)
    mDirCounter = std::min<int16_t>(static_cast<int16_t>(mDirCounter + 1), mUpLimit);
  else if (mScore <= mClipThreshold / mDownFactor)
    mDirCounter = std::max<int16_t>(static_cast<int16_t>(-mDownLimit), static_cast<int16_t>(mDirCounter - 1));
  return true;
}

void CAEHdrExposureRatio::RestartScore() {
  mScore = 0;
  mDirCounter = 0;
  bResetIir = 1;
}

void CAEHdrExposureRatio::RatioSearch(sToneCurveFrameMeta const* meta, sAEHDRExposureOutputMeta* out) {
  out->kind = 1;
  float const frameRatio = std::clamp(meta->hdrRatio / 256.0f, mMinRatio, mMaxRatio);
  if (bFirstCall) mRatio = frameRatio;
  // More than two 2 % steps ahead of the ratio this frame was captured with: raising waits, and
  // the result is marked changed even if its value is the same.
  bool const overshoot = mRatio > frameRatio * 1.02f * 1.02f;
  if (mMinRatio == mMaxRatio) {
    mRatio = mMaxRatio;
    RestartScore();
  } else if (bManualPending && meta->curveMode != 5) {
    mRatio = mManualValue;
    RestartScore();
  } else if (!bFrozen && DirectionCounter(meta)) {
    float const lux = meta->luxLevel;
    // With limits 1 and 8, lux 750 gives a cap of 1 + 250 * 7 / 500 = 4.5.
    float const cap = lux < 500 ? mMinRatio
                      : lux >= 1000 ? mMaxRatio
                                    : mMinRatio + (lux - 500) * (mMaxRatio - mMinRatio) / 500;
    bool const downAllowed = meta->updateRequest || meta->updateRequestAlt;
    // Above the cap the ratio falls 1 % a frame whatever the counter says. The other two moves
    // need the counter at its limit; each move restarts it from 0.
    if (mRatio > cap) {
      mRatio = std::max(mMinRatio, 0.99f * mRatio);
      mDirCounter = 0;
    } else if (!overshoot && mRatio < cap && mDirCounter >= mUpLimit) {
      mRatio = std::min(cap, 1.02f * mRatio);
      mDirCounter = 0;
    } else if (downAllowed && mDirCounter <= -mDownLimit && mRatio > mMinRatio) {
      mRatio = std::max(mMinRatio, 0.99f * mRatio);
      mDirCounter = 0;
    }
  }
  out->value = Q8(mRatio);
  out->changed = overshoot || out->value != mLastOutput;
  mLastOutput = out->value;
}

void CAEHdrExposureRatio::BiasSearch(sToneCurveFrameMeta const* meta, sAEHDRExposureOutputMeta* out) {
  static constexpr float kCoeff[7] = {-0.45963f, 0.3119f, -0.062908f, 0.87485f, -0.18034f, 0.26814f, -0.029948f};
  // Reloaded on each call, so a strength or threshold written through property 2625 or 2626 lasts
  // only until the next bias search.
  std::copy(kCoeff, kCoeff + 7, mScoreCoeff);
  mClipThreshold = 0.35f;
  mIirStrength = 0;
  mUpFactor = mDownFactor = 1.03f;
  mClipLevel = 253;
  out->kind = 0;
  if (bFirstCall) {
    mBias = std::clamp(meta->exposureBias / 256.0f, mMinBias, mMaxBias);
    // The ladder position starts at the step at or below the frame's bias.
    int k = 0;
    while (k + 1 < kLadder && mBiasSteps[k + 1] <= mBias) ++k;
    // A bias of 1.5 gives k = 4, since step 4 is 1.414 and step 5 is 1.542.
    mBiasIndex = static_cast<uint16_t>(k);
  }
  if (bManualPending && meta->curveMode != 5) {
    mBias = mManualValue;
    RestartScore();
  } else if (!bFrozen && DirectionCounter(meta)) {
    // mMaxBias is 4.0, which is step 16, so climbing ends there and not at the ladder's last step.
    if (mDirCounter >= mUpLimit && mBias < mMaxBias && mBiasIndex + 1 < kLadder) {
      mBias = mBiasSteps[++mBiasIndex];
      mDirCounter = 0;
    } else if (mDirCounter <= -mDownLimit && mBias > mMinBias && mBiasIndex > 0) {
      mBias = mBiasSteps[--mBiasIndex];
      mDirCounter = 0;
    }
  }
  out->value = Q8(mBias);
  out->changed = out->value != mLastOutput;
  mLastOutput = out->value;
}

int CAEHdrExposureRatio::Process(sToneCurveFrameMeta const* meta, sAEHDRExposureOutputMeta* out) {
  if (!out) return 0;
  *out = sAEHDRExposureOutputMeta{};
  if (meta) {
    if (mSearchMode == 1)
      RatioSearch(meta, out);
    else if (mSearchMode == 0)
      BiasSearch(meta, out);
  }
  // Read before bManualPending is cleared below, so a manual value is let out for one call even
  // while frozen.
  out->held = bFrozen && !bManualPending;
  out->iirStrength = Q8(mIirStrength);
  out->clipScore = Q8(mScore);
  out->clipThreshold = Q8(mClipThreshold);
  bFirstCall = 0;
  bManualPending = 0;
  return 0;
}

void CAEHdrExposureRatio::PropertyWrite(unsigned int property, unsigned int value) {
  // Ratios, strength and threshold arrive in Q8 (512 is 2.0); the counter limits and the search
  // mode use the plain integer.
  float const v = static_cast<float>(value) / 256.0f;
  switch (property) {
    case 2561: bFrozen = 1; break;
    case 2562: bFrozen = 0; break;
    case 2563: bManualPending = 1, mManualValue = 1.0f; break;
    case 2577: mUpLimit = static_cast<int16_t>(value); break;
    case 2578: mDownLimit = static_cast<int16_t>(value); break;
    // This case and the next keep 1 <= mMinRatio <= mMaxRatio <= 8; std::clamp in RatioSearch
    // needs the limits in order.
    case 2593: mMinRatio = std::min(std::max(v, 1.0f), mMaxRatio); break;
    case 2594: mMaxRatio = std::max(std::min(v, 8.0f), mMinRatio); break;
    case 2625: mIirStrength = std::min(v, 1.0f); break;
    case 2626: mClipThreshold = std::min(v, 1.0f); break;
    case 2641: bManualPending = 1, mManualValue = std::clamp(v, 1.0f, 7.5f); break;
    case 2656: mSearchMode = value; break;
    default: break;
  }
}

void CAEHdrExposureRatio::PropertyRead(unsigned int property, unsigned int* value) const {
  if (property == 2642 && value) *value = static_cast<unsigned int>(mRatio * 256.0f);
}
