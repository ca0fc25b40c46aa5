// The focus hint's parameters for the frame's situation: a region request
// or not, phase-detection confidence and assist, frame rate, scene, zoom,
// gain and the multi-camera role.
#include <cmath>

#include "camera/af_hint.h"

namespace {

// Picks the focus hint's parameters from one input record and writes them into CAFFocusHint's
// fields. TuneV1 and TuneV3 work alike: they first set the face limits and default frame counts,
// return early when focusNowType is above 2, then choose a case from region request, frame rate,
// assist, scene word and confidence, and store that case's values together at the end. Region, Mc1
// and Fps derive the conditions, SceneRamp smooths the scene dependence, and ZoomRatio feeds
// TuneV1's band factors.
bool Region(sAFHintTuningInput const& in) { return in.focusNowType == 1 || in.focusNowType == 2; }
bool Mc1(sAFHintTuningInput const& in) { return in.channel == 1 && in.multiCamFocus; }
// frameRate carries 8 fractional bits, so 7680 means 30.0 frames per second.
float Fps(sAFHintTuningInput const& in) { return static_cast<float>(in.frameRate) / 256.0f; }
// Scales a count of `num` frames at `den` frames per second to the current rate and drops the
// fraction: 7 at 30 becomes 14 at 60, and 5 at 24 (5.6 cut).
uint32_t FpsLimit(float fr, float num, float den) { return static_cast<uint32_t>(fr * num / den); }

// Interpolates between `low` (scene words below 5) and `high` (above 15).
float SceneRamp(uint16_t s, float low, float high) {
  if (s < 5) return low;
  // Meets both ends without a step: s = 5 gives `low`, s = 15 gives `high`. With 250 and 450, s =
  // 10 gives 350. It also works when `low` is the larger value.
  if (s <= 15) return high + (static_cast<float>(s) - 15.0f) * (high - low) / 10.0f;
  return high;
}

}  // namespace

float CAFFocusHint::ZoomRatio(sAFHintTuningInput const& in) {
  float const W = static_cast<float>(in.size[0]), H = static_cast<float>(in.size[1]);
  // The scale is in thousandths: a width of 4000 at scale 500 becomes 2000, and the same scale on
  // both sides gives a ratio of 2.
  float const w = static_cast<float>(static_cast<uint16_t>(in.size[0] * in.scale[0] / 1000));
  float const h = static_cast<float>(static_cast<uint16_t>(in.size[1] * in.scale[1] / 1000));
  // A zoomed size of nothing gives no ratio.
  float const zoomed = std::sqrt(w * w + h * h);
  if (zoomed == 0.0f) return 1.0f;
  float const r = std::sqrt(W * W + H * H) / zoomed;
  // A ratio of 11 or more counts as no zoom, which TuneV1 turns into a factor of 1.0.
  return (std::isnan(r) || r >= 11.0f || r < 0.0f) ? 1.0f : r;
}

void CAFFocusHint::TuneV1(sAFHintTuningInput const& in) {
  bool const region = Region(in), mc1 = Mc1(in);
  uint16_t const s = in.sceneWord;
  // These defaults matter for the early return below; otherwise the chosen case overwrites them.
  settleFrames = 1, warmupFrames = 7;
  if (region) {
    facePctLimit = 98, faceBandFactor = (s > 2 && !in.altTuning) ? 1.75 : 1.0, faceFrameMultiplier = 2;
  } else if (mc1 && !in.prevMultiCamMaster && bRoleChangedDuringHint) {
    facePctLimit = 98, faceBandFactor = static_cast<double>(0.95f), faceFrameMultiplier = 1;
  } else {
    facePctLimit = 80, faceBandFactor = 2.0, faceFrameMultiplier = 2;
  }
  facePosTolerancePct = 20.0f;

  float K = 0.0f;
  if (region) K = SceneRamp(s, in.altTuning ? 650.0f : (s > 2 ? 325.0f : 250.0f), 450.0f);

  float const r = ZoomRatio(in);
  // The slope joins the flat ends: 5 x 0.02 + 0.9 = 1.0 and 10 x 0.02 + 0.9 = 1.1; with mc1, 2.5 x
  // 0.04 and 5 x 0.04 reach the same two values.
  float const slope = mc1 ? 0.04f : 0.02f, low = mc1 ? 2.5f : 5.0f, high = mc1 ? 5.0f : 10.0f;
  float const f = r < low ? 1.0f : (r <= high ? r * slope + 0.9f : 1.1f);
  scoreBandFactor = f;
  metricBandFactor = f * (region ? 7.0f : 5.0f);

  if (region) {
    uint32_t x = in.lowLightGain;
    if (in.gainFloor > x) x = in.gainFloor;
    // Three gains with 8 fractional bits give 24, and the shift leaves 8: 256 x 256 x 256 >> 16 =
    // 256, a gain of 1.0. The cap x is applied in 64 bits, before narrowing.
    uint64_t const product = (static_cast<uint64_t>(in.gain[0]) * in.gain[1] * in.gain[2]) >> 16;
    uint16_t const g = static_cast<uint16_t>(product < x ? product : x);
    float const G = static_cast<float>(g) / 256.0f;
    // Both ramps start at 1.0 for a gain of 64 and end at 120, with 1.6 here and 1.2 for the
    // metric band.
    float const sm = G < 64.0f ? 1.0f : (G <= 120.0f ? G * 0.010714286f + 0.31428576f : 1.6f);
    float const mm = G < 64.0f ? 1.0f : (G <= 120.0f ? G * 0.0035714295f + 0.77142847f : 1.2f);
    scoreBandFactor *= sm;
    metricBandFactor *= mm;
  }

  // Types above 2 take the face limits and band factors set so far; the K, jump, fraction and
  // limit fields keep their earlier values.
  if (in.focusNowType > 2) return;
  float const fr = Fps(in);
  float k = 300.0f, F = 85.0f, fraction = 0.666f, jump = 7.0f, angle = 0.088f, theta = 0.02f;
  uint32_t limit = 5, changeLimit = 15, settle = 1, warmup = 7;
  if (!region) {
    changeLimit = in.confident ? 15 : 1;
  } else if (fr < 240.0f && in.assist && s <= 15) {
    k = K;
    if (!in.confident) {  // B
      F = 95.0f, fraction = in.altTuning ? 0.66f : (s <= 5 ? 0.45f : 0.55f), jump = 1.5f;
      limit = FpsLimit(fr, 7.0f, 30.0f), changeLimit = 0;
    } else {  // C
      F = 90.0f, fraction = in.altTuning ? 0.66f : (s <= 5 ? 0.35f : 0.40f), jump = 2.5f;
      limit = FpsLimit(fr, 9.0f, 30.0f);
    }
  } else if (fr < 240.0f && in.assist) {  // D
    // 450 is also where K ends at s = 15, so k does not jump between scene words 15 and 16.
    k = 450.0f, limit = FpsLimit(fr, 15.0f, 30.0f);
  } else if (in.confident) {  // E
    // Reached at 240 frames per second or more, or without assist. The limit is an eighth of the
    // rate: 30 at 240, but 3 at 30, which the floor raises to 5.
    limit = FpsLimit(fr, 30.0f, 240.0f);
    if (limit < 5) limit = 5;
  } else {  // F
    k = (in.boardId >= 80 && in.boardId <= 83 && in.channel != 1) ? 750.0f : 240.0f;
    fraction = 0.5f, jump = 10.0f, changeLimit = 0, angle = 0.066f, theta = 0.007f, settle = 0, warmup = 5;
  }
  // The score fields take whole numbers and the metric fields keep the fraction: k = 387.5 is
  // stored as 387 and 387.5.
  bandScoreLowK = bandScoreHighK = static_cast<uint32_t>(k);
  metricBandLowK = metricBandHighK = k;
  bandScoreLowFraction = static_cast<uint32_t>(F);
  metricBandLowFraction = F;
  scoreJumpPct = metricJumpPct = jump;
  outOfBandWeightFraction = fraction;
  outOfBandFramesLimit = limit;
  hintChangeFrameLimit = changeLimit;
  maxScanAngleLimit = angle;
  gravityChangeThreshold = theta;
  settleFrames = settle, warmupFrames = warmup;
}

void CAFFocusHint::TuneV3(sAFHintTuningInput const& in) {
  bool const region = Region(in), one = in.channel == 1;
  uint16_t const s = in.sceneWord;
  settleFrames = 1, warmupFrames = 7;
  // Here the ramp falls towards 3.0 as the scene word grows: from 4.0, s = 10 gives 3.5.
  float const k = region ? SceneRamp(s, in.altTuning ? 3.25f : 4.0f, 3.0f) : 3.0f;
  facePctLimit = 80, faceBandFactor = 2.0, faceFrameMultiplier = 2, facePosTolerancePct = 20.0f;
  bandScoreLowK = bandScoreHighK = 300, bandScoreLowFraction = 85;
  metricBandLowK = metricBandHighK = 300.0f, metricBandLowFraction = 85.0f, metricJumpPct = 7.0f;
  if (in.focusNowType > 2) return;
  float const fr = Fps(in);
  double k1 = 3.0, k23 = one ? 10.0 : 9.0, fraction = one ? 0.5 : 0.7;
  float sharpJump = 20.0f;
  uint32_t limit = 5, changeLimit = in.confident ? 15 : 0;
  if (!region) {
    // A: the defaults above.
    k1 = one ? 3.0 : 2.0;
  } else if (fr >= 240.0f || !in.assist) {  // B
    k1 = one ? 3.0 : 2.0, sharpJump = 11.0f;
  } else if (s <= 15) {
    k1 = k;
    // At s = 15, k is 3.0 and this gives 9.99 or 13.5, the constants of case E, so the two cases
    // join without a step.
    k23 = static_cast<double>(k * (one ? 3.33f : 4.5f));
    if (in.confident) {  // C
      fraction = static_cast<double>(one ? 0.55f : 0.75f), sharpJump = 4.0f;
      limit = FpsLimit(fr, 9.0f, 30.0f), changeLimit = 15;
    } else {  // D
      fraction = static_cast<double>(one ? 0.6f : 0.8f), sharpJump = 2.5f;
      limit = FpsLimit(fr, 7.0f, 30.0f), changeLimit = 0;
    }
  } else {  // E
    k1 = 3.0, k23 = static_cast<double>(one ? 9.99f : 13.5f), sharpJump = 11.0f;
    limit = FpsLimit(fr, 15.0f, 30.0f);
  }
  bandSharpLowK1 = bandSharpHighK1 = k1;
  bandSharpLowK23 = bandSharpHighK23 = k23;
  bandSharpLowFraction = fraction;
  scoreJumpPct = 7.0f;
  for (float& j : sharpJumpPct) j = sharpJump;
  outOfBandWeightFraction = 0.666f;
  outOfBandFramesLimit = limit;
  hintChangeFrameLimit = changeLimit;
  maxScanAngleLimit = 0.088f;
  gravityChangeThreshold = 0.02f;
}
