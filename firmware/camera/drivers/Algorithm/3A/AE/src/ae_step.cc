// The per-frame step: weights to the metering rectangle, the frame's
// context and flicker, metering, the target, three candidate EITs, their
// clamps and EV-minus, the parameter selection, the commit gate and the
// stability flags.
#include <algorithm>
#include <cmath>

#include "camera/ae_log.h"
#include "camera/ae_engine.h"
#include "camera/ae_motion.h"
#include "camera/fe_stats_header.h"
#include "yomble/logger.h"

namespace {

// Turns each frame's brightness into new exposure parameters, working in EIT, one number that
// joins exposure time and gain. Process drives the Step methods in a fixed order, because the
// context limits feed the SIFR and flicker steps, and the target must exist before the candidates
// are computed. The steps talk through engine members: limitsDirty asks for a new SIFR turn-off
// point, while paramsChanged and flickerChanged force a selection even when brightness is already
// in range. The selection works on local copies, and Process stores them as the current parameters
// only when the commit gate opens.
bool Within(double r, double lo, double hi) { return r >= lo && r <= hi; }

}  // namespace

// Loads a context's sensor limits and rebuilds what derives from them. An out-of-range or
// unconfigured context returns kAEFail before any limit is touched, so the old context stays in
// force. Callers must test the result before relying on the new limits.
unsigned int CAEAFE::UpdateEITBoundaries(eContextSwitchConfiguration cfg) {
  if (cfg >= kContextConfigCount || eitBoundaries[cfg].sensorClock == 0 || eitBoundaries[cfg].virtFrmWidth == 0) {
    // Remembering the refused context logs a repeated request once instead of on every frame; a
    // successful update clears the memory.
    if (refusedContext != cfg)
      AE_ERR("%s: context configuration %u not configured, context %u kept\n", Name(), static_cast<unsigned>(cfg),
             contextIndex);
    refusedContext = cfg;
    return kAEFail;
  }
  refusedContext = 0xFFFFFFFF;
  sEITParams const& e = eitBoundaries[cfg];
  limitsDirty = 1;
  // Read from the outgoing context, so contextIndex must not be overwritten until the end of the
  // method.
  uint32_t const oldCap = contextIndex < kContextConfig5 ? eitBoundaries[contextIndex].maxHighAGC : 0;
  uint32_t const oldMaxH = contextIndex < kContextConfig5 ? eitBoundaries[contextIndex].maxVirtFrmHeight : 0;
  virtFrmWidth = e.virtFrmWidth, virtFrmHeight = e.virtFrmHeight, maxVirtFrmHeight = e.maxVirtFrmHeight;
  minEIT = e.minEIT, virtFrmOffsetX = e.virtFrmOffsetX, virtFrmOffsetY = e.virtFrmOffsetY, maxAGC = e.maxAGC;
  // These two contexts inherit the outgoing gain cap, scaled so that cap times maximum frame
  // height stays constant. A cap of 2048 at 3000 lines becomes 1024 at 6000 lines.
  if (cfg == kContextConfig2 || cfg == kContextConfig3)
    maxHighAGC = maxVirtFrmHeight ? static_cast<uint32_t>(uint64_t{oldCap} * oldMaxH / maxVirtFrmHeight) : 0;
  else
    maxHighAGC = e.maxHighAGC;
  maxFrameTicks = maxVirtFrmHeight * virtFrmWidth;
  maxEITOfOneFrame = minEIT + uint64_t{virtFrmHeight} * virtFrmWidth;
  maxEITLongFrame = minEIT + uint64_t{maxVirtFrmHeight} * virtFrmWidth;
  sensorClockHz = e.sensorClock, sensorClockMHz = e.sensorClock / 1000000;
  // A binning gain of 0 (none given) is unity: a gain of 0 would put every
  // lux estimate at 0.
  uint16_t const binning = static_cast<uint16_t>(e.binningGain & 0xFFFF);
  binningGain = contextBinningGain = binning ? binning : 256;
  // Both calls come after the new width, clock and limits are stored, since they rebuild derived
  // state for the new context.
  FlickerPeriodUpdate();
  InitExposureModeRanges(&eitModeRanges);
  paramsChanged = 1;
  uint64_t const d = uint64_t{virtFrmWidth} * 30;
  // Frame length in lines at 30 fps: 120 MHz with 4000 clocks a line gives 1000, plus 1. The added
  // line keeps the value above zero even without a width.
  lines30fps = static_cast<uint32_t>(d ? sensorClockHz / d : 0) + 1;
  contextIndex = cfg;
  return 0;
}

// Returns the 8.8 gain to apply to the EIT this frame, a damped part of the full correction. With
// cur 60, target 120, speedUp 64 and no normalisation, the full gain is 512, the weight 0.25, and
// the result 1.25, or 320.
uint32_t CAEAFE::CalculateTargetGain(uint32_t cur, uint32_t target, uint8_t speedDown, uint8_t speedUp,
                                     bool frameNormalised) {
  // The floor of 5 prevents a division by zero and bounds the gain for a nearly black frame.
  uint32_t const g = static_cast<uint32_t>((uint64_t{target} * 256) / std::max(cur, 5u));
  if (instantConvergence || firstFrame) return g;
  // A frame longer than the 30 fps length gets a proportionally larger step, so convergence
  // depends less on frame rate.
  float const f = gainConvNormalization && lines30fps ? static_cast<float>(currentParams.vFrameSize) / lines30fps : 1.0f;
  float const a = std::max(g, 1u) / 256.0f;  // a target far below: the smallest step the ratio holds
  // Folds darkening and brightening onto one magnitude of at least 1; the direction is restored
  // when the result is formed.
  float const m = a >= 1 ? a : 1 / a;
  // Errors within 20% move at half speed. Beyond that the factor grows with the square of the
  // excess, up to 4: a magnitude of 2 gives 0.64 + 1 = 1.64.
  float const k = m > 1.2f ? std::min(4.0f, (m - 1.2f) * (m - 1.2f) + 1) : 0.5f;
  float const s = g < 256 ? speedDown : speedUp;
  float const w = std::min(1.0f, (frameNormalised ? f * k * s : s) / 256.0f);
  float mp = m * w + (1 - w);
  // Compresses steps above 3 by the square root of the excess, so 7 becomes 5. The min keeps an
  // excess below 1 as it is, where the root would enlarge it.
  if (mp > 3) mp = 3 + std::min(mp - 3, std::sqrt(mp - 3));
  float const result = a >= 1 ? mp : 1 / mp;
  uint32_t out = static_cast<uint32_t>(result * 256);
  // So close to unity, the 8.8 truncation could stall convergence. The gain is pushed 2 further in
  // its direction but not past the full correction g.
  if (out >= 255 && out <= 257) {
    if (result > 1) out = std::min(out + 2, g);
    else if (result < 1) out = std::max(out - 2, g);
  }
  return out;
}

// Adapts the target EIT to a change of binning or sensor context and returns it. csResult reports
// the context switched to, or -1 when none happened.
uint64_t CAEAFE::AdjustTargetEIT(uint64_t t, bool noSwitch) {
  csResult = -1;
  if (contextSwitchMode == kContextSwitchNone) {
    uint32_t const b = contextBinningGain;
    if (b == 0) return t;
    // With switching off, only the binning gain toggles, and the EIT is rescaled to match. The two
    // thresholds leave a gap: for b = 64, a target at maxEIT drops to maxEIT / 4, still above the
    // maxEIT / 5 below which full gain returns, so it does not flip back at once.
    if (maxEIT <= t && binningGain != b) {
      binningGain = static_cast<uint16_t>(b);
      if (b == 64) t /= 4;
      else if (b == 128) t /= 2;
    } else if (maxEIT / (256 / b + 1) > t && binningGain != 256) {
      binningGain = 256;
      if (b == 64) t *= 4;
      else if (b == 128) t *= 2;
    }
    return t;
  }
  if (aeLocked || noSwitch) return t;
  sEITParams const& c0 = eitBoundaries[0];
  sEITParams const& c1 = eitBoundaries[1];
  // Both values are divisors just below; without them no switch is considered.
  if (!c0.maxHighAGC || !(c1.binningGain & 0xFFFF)) return t;
  uint32_t const ratio = (c1.maxHighAGC / c0.maxHighAGC) * ((c0.binningGain & 0xFFFF) / (c1.binningGain & 0xFFFF));
  // Kept at 1 or more because a switch to context 1 divides by it. Binning gains of 256 and 64
  // give 4.
  uint32_t const binRatio = std::max<uint32_t>((c0.binningGain & 0xFFFF) / (c1.binningGain & 0xFFFF), 1);
  // Ends a transition. csState 2 marks one in progress, and the saved convergence speeds come back
  // once exposure is stable or the gain is at its cap; csSettling also ends after five frames.
  auto settle = [&](uint32_t context) {
    if (csState == 2) {
      ++csSettleFrames;
      if (csSettleFrames >= 5) csSettling = 0;
    }
    if (isStable || gainAtCap) {
      gainConvSpeed[0] = gainConvSpeedSaved[0], gainConvSpeed[1] = gainConvSpeedSaved[1];
      csSettling = 0;
      csState = context;
    }
  };
  auto epilogue = [&] {
    if (contextSwitchMode != kContextSwitchAuto) return;
    gainAtCap = 0, csSettleFrames = 0, csSettling = 1, csState = 2;
    paramsChanged = 1;
  };
  // Settings for running in context 1: slow convergence, fixed face values and a target of 100.
  // The way back to context 0 restores each of them.
  auto dim = [&] {
    gainConvSpeed[0] = gainConvSpeed[1] = 40;
    faceStateValues[0] = faceStateValues[1] = 100;
    inputTargetBrightness = 100;
  };
  uint64_t const current = currentParams.currentEIT;
  if (contextIndex == 0) {
    EstimateBrightnessForCS(maxEIT);
    settle(0);
    // Context 1 is wanted only when the EIT and gain are exhausted, the scene is dark enough, and
    // the tiles are steady, so that a passing change does not trigger a switch.
    bool const want = maxEIT <= t && gainAtCap && csBrightness <= csTransitionPoint * ratio && maxTileLumaChange < 31;
    if (contextSwitchMode == kContextSwitchForce1 || (contextSwitchMode == kContextSwitchAuto && want)) {
      if (UpdateEITBoundaries(kContextConfig1) != 0) return t;
      dim();
      // The new context starts from the EIT in use, not from the converging target, so brightness
      // carries over across the binning change.
      t = current / binRatio;
      csResult = 1;
      maxEITScale = maxEITScaleBase;
      epilogue();
      return t;
    }
    // Lets a raised ceiling decay towards its base, closing about 38% of the gap a frame: base 256
    // and scale 512 give 415.
    maxEITScale = (maxEITScaleBase * 96 + maxEITScale * 159) / 255;
    return t;
  }
  if (contextIndex == 1) {
    EstimateBrightnessForCS(current);
    settle(1);
    uint32_t const p = csTransitionPoint;
    bool want;
    // The all-ones value means no brightness threshold is set, so the decision rests on the EIT
    // alone.
    if (p == 0xFFFFFFFF) {
      want = maxEIT / (ratio + 1) > t;
    } else if (csBrightness <= p + p / 2 + p * ratio) {
      // Applied again on each frame that stays here, because settle may just have restored the
      // faster speeds. The bound lies above the entry level: with a transition point of 10 and
      // ratio 4, context 1 is entered at 40 or less and left above 55.
      dim();
      want = false;
    } else {
      gainConvSpeed[0] = gainConvSpeedSaved[0], gainConvSpeed[1] = gainConvSpeedSaved[1];
      want = maxTileLumaChange < 31 || flickerChanged || flashSequenceActive;
    }
    if (contextSwitchMode == kContextSwitchForce0 || (contextSwitchMode == kContextSwitchAuto && want)) {
      if (UpdateEITBoundaries(kContextConfig0) != 0) return t;
      gainConvSpeed[0] = gainConvSpeedSaved[0], gainConvSpeed[1] = gainConvSpeedSaved[1];
      faceStateValues[0] = savedFaceValues[0], faceStateValues[1] = savedFaceValues[1];
      inputTargetBrightness = defaultTargetBrightness;
      csResult = 0;
      t = current * binRatio;
      // Raises the ceiling so the clamp in StepCandidates does not cut the carried-over EIT. With
      // maxEIT 1000, base 256 and ratio 2, a t of 1500 gives 384, which allows exactly 1500.
      maxEITScale = t > maxEIT && maxEIT ? static_cast<uint32_t>(std::min<uint64_t>((t * 256) / maxEIT,
                                                                                    uint64_t{maxEITScaleBase} * ratio))
                                         : maxEITScaleBase;
      epilogue();
      return t;
    }
    maxEITScale = maxEITScaleBase;
  }
  return t;
}

// Looks up an 8.8 factor for the target by linear interpolation over lux; values outside the table
// take the end gains, and an empty table gives unity.
uint32_t CAEAFE::LuxTargetFactor(uint32_t l) const {
  if (!luxTargetCount) return 256;
  if (luxTargetLux[0] >= l) return luxTargetGain[0];
  if (luxTargetLux[luxTargetCount - 1] <= l) return luxTargetGain[luxTargetCount - 1];
  unsigned i = 1;
  while (i < luxTargetCount && luxTargetLux[i] < l) ++i;
  int32_t const dx = luxTargetLux[i] - luxTargetLux[i - 1];
  if (dx == 0) return 0;
  // Between nodes (100, 256) and (300, 128), lux 150 gives the fraction 64 and the factor 256 - 32
  // = 224. The arithmetic is signed because gains may fall with lux.
  int32_t const f = luxTargetGain[i - 1] + ((luxTargetGain[i] - luxTargetGain[i - 1]) *
                                                static_cast<int32_t>(((l - luxTargetLux[i - 1]) * 256) / dx) >>
                                            8);
  return static_cast<uint32_t>(std::max(0, f));
}

void CAEAFE::BiasAndFactor(uint32_t& bias, uint32_t& factor) {
  // Under lock the stored base bias applies, so a new exposureBiasTarget does not move the target
  // until the lock ends.
  if (aeLocked) {
    bias = exposureBiasBase, factor = exposureBiasRatio;
    return;
  }
  if (exposureBiasRatio != 256) exposureBiasRatio = 256, exposureBiasBase = exposureBiasTarget;
  bias = exposureBiasTarget, factor = 256;
}

// Shortens the EIT by an 8.8 ratio that moves gradually towards its aim. The ratio is both input
// and output: the caller passes the last one and gets the next. A ratio of 320 returns 80% of the
// EIT.
uint64_t CAEAFE::EVMinuAdjustment(uint64_t eit, uint32_t& ratio, bool fast) {
  if (!evMinusEnable) {
    evMinusConverging = 0;
    ratio = 256;
    return eit;
  }
  uint64_t us = sensorClockHz ? eit * 1000000 / sensorClockHz : 0;
  us = std::min<uint64_t>(us, evMinusMaxUs);
  int32_t const strength = static_cast<uint16_t>(evMinusStrength);
  int32_t aim;
  // Short exposures take the full strength, long ones none (256), with a linear blend between.
  // Strength 384 and limits of 10000 and 30000 give 320 at 20000.
  if (us <= evMinusMinUs) aim = strength;
  else if (us >= evMinusMaxUs) aim = 256;
  else
    aim = evMinusMaxUs == evMinusMinUs
              ? strength
              : strength + ((256 - strength) *
                                static_cast<int32_t>(((us - evMinusMinUs) * 256) / (evMinusMaxUs - evMinusMinUs)) >>
                            8);
  int32_t const d = aim - static_cast<int32_t>(ratio);
  uint32_t const ad = static_cast<uint32_t>(d < 0 ? -d : d);
  // The step is 1/32 of the full range and at least 3, so a weak strength still converges:
  // strength 384 moves 4 a frame. The fast mode covers the whole distance at once.
  uint32_t const step = fast ? ad : std::max<uint32_t>((evMinusStrength > 256 ? evMinusStrength - 256 : 0) >> 5, 3);
  uint32_t const move = std::min(step, ad);
  ratio = d < 0 ? ratio - move : ratio + move;
  // While set, it keeps Process selecting parameters although brightness is in range, so the ratio
  // can finish moving.
  evMinusConverging = ad > step;
  return ratio ? (eit * 256) / ratio : 0;
}

void CAEAFE::Process(uint32_t detectedFlicker, sAEFrameMeta const* meta, void const* thumb, uint32_t stride, bool hold,
                     bool noContextSwitch) {
  if (!meta) return;
  // 1-2: a restart, the weights adapted to a new metering rectangle.
  if (meta->frameNumber == 0) firstFrame = 1;
  StepMeteringRect(meta);
  bool const oneFrame = oneFrameAEEnable && !flashSequenceActive;
  StepLatencies(meta);
  // 5-6: the frame, its context.
  thumbData = thumb, thumbStride = stride, aeLocked = hold;
  FrameTake(meta);
  flickerChanged = 0;
  fdaeWeight = meta->aeCounterInUse && meta->secondFlag && (meta->sensorMode == 1 || meta->sensorMode == 2)
                   ? 1.5f
                   : fdaeWeightMultiplier;
  // Stays false when the new context is refused, so the frame converges normally under the old
  // limits.
  bool contextChanged = false;
  if (contextIndex != meta->contextConfig)
    contextChanged = UpdateEITBoundaries(static_cast<eContextSwitchConfiguration>(meta->contextConfig)) == 0;
  StepSifr(meta);
  StepFlicker(detectedFlicker);
  StepTarget(meta);
  // 12: the reference: the EIT in flight while its update is not applied yet.
  uint64_t const current = currentParams.currentEIT;
  prevEIT = current;
  EITUpdateParams next{};
  next.referenceEIT = current;
  // An update counted beyond the frame's applied counter has not taken effect yet. Its EIT then
  // becomes the reference, so the same correction is not applied twice.
  bool const inFlight = pendingValid && pendingCounter > meta->appliedCounter;
  uint64_t const ref = inFlight ? pendingParams.currentEIT : current;
  // 13-14: candidates.
  uint64_t tEIT, eEIT, gEIT;
  StepCandidates(meta, contextChanged, noContextSwitch, current, ref, tEIT, eEIT, gEIT);
  // 15-16: the previous parameters, stability.
  EITUpdateParams const prev = inFlight ? pendingParams : currentParams;
  // Hysteresis: once stable, the tolerance widens to half the go-out range if that is larger. With
  // 4 and 20 it is 4 before stability and 10 after.
  uint32_t const tol = isStable ? std::max(stableRangeGoIn, static_cast<uint32_t>(stableRangeGoOut * 0.5))
                                : stableRangeGoIn;
  uint32_t const c = curSceneBrightnessEstimate, tt = targetSceneBrightness;
  // The band is compared as 8.8 ratios to the target, which StepTarget keeps at 1 or more. Target
  // 100 and tolerance 10 accept 230 to 281; a tolerance as large as the target makes the lower
  // bound 0 instead of wrapping.
  uint64_t const cr = (uint64_t{c} * 256) / tt, hiR = ((uint64_t{tt} + tol) * 256) / tt,
                 loR = tt <= tol ? 0 : ((uint64_t{tt} - tol) * 256) / tt;
  bool const inRange = cr <= hiR && cr >= loR && !firstFrame;
  uint16_t const u = aeUpdateCounter, m = meta->appliedCounter;
  // A hold wins over every pending reason to update. This branch leaves paramsChanged and
  // firstFrame as they are, so a change made during the hold is still acted on afterwards.
  if ((!flickerChanged && !paramsChanged && !evMinusConverging && inRange) || hold) {
    // 17: nothing to send.
    currentParams.flags = 0;
    isStable = 1;
  } else {
    // 18-19: EV-minus, the selection.
    uint32_t const chosen = StepSelect(meta, next, prev, tEIT, eEIT, gEIT, oneFrame);
    // 20: the commit gate.
    bool commit;
    // One-frame updates may overlap as long as fewer are outstanding than the latency: with 10
    // applied and a latency of 3, counters up to 12 pass. Otherwise the previous update must have
    // been applied first.
    if (oneFrame)
      commit = (next.flags & 0x2) ? uint32_t{m} + exposureLatency > u : uint32_t{m} + gainLatency > u;
    else
      commit = u <= m;
    if (commit) {
      currentParams = next;
      if (next.flags) {
        currentParams.currentEIT = ComputeEIT(&currentParams, evMinusRatio);
        // The ratio advances only with a commit that has flags set, so a gated frame repeats the
        // same EV-minus step instead of running ahead of the sensor.
        evMinusRatio = chosen;
      } else {
        currentParams.currentEIT = ref;
      }
    } else {
      // Zero flags mark that there is nothing to send, while the EIT follows the reference so the
      // next frame continues from it.
      currentParams.flags = 0;
      currentParams.currentEIT = ref;
    }
    paramsChanged = 0;
    firstFrame = 0;
    isStable = inRange && !flickerChanged;
    if (!isStable) {
      uint64_t const e = currentParams.currentEIT;
      if (e <= meta->frameEIT && c < tt) brighterPending = 1, darkerPending = 0;
      else if (e >= meta->frameEIT && c > tt) darkerPending = 1, brighterPending = 0;
      else brighterPending = darkerPending = 0;
    } else {
      brighterPending = darkerPending = 0;
    }
  }
  if (isStable) brighterPending = darkerPending = 0;
  // 21: stall report.
  if (currentParams.flags == 0 && meta->aeCounterInUse && !hold && u > m) {
    // Saturates instead of wrapping, so a long stall keeps being reported.
    if (noUpdateCount < 0xFFFF) ++noUpdateCount;
    if (noUpdateCount >= 100) CLogger::Log("%s: No AE Update! curCounter %d, counter in meta %d\n", Name(), u, m);
  } else {
    noUpdateCount = 0;
  }
}

// 1-2: the weights adapted to a new metering rectangle.
void CAEAFE::StepMeteringRect(sAEFrameMeta const* meta) {
  // A move of the rectangle also counts as a change, although only its size is scaled below.
  bool rectChanged = false;
  for (int i = 0; i < 4; ++i) rectChanged |= meta->meteringRect[i] != savedMeteringRect[i];
  if (!rectChanged) return;
  uint16_t statsH = 0, statsW = 0, rectH = 0, rectW = 0;
  if (statsHeader) {
    statsW = statsHeader->tileWidth, statsH = statsHeader->tileHeight;
    // The rectangle is in thousandths of the output: 500 of 1080 lines gives 540. The 16.16 scale
    // then converts it to statistics units, so 32768 with no shift gives 270.
    uint32_t const h = static_cast<uint16_t>(uint64_t{meta->meteringRect[3]} * meta->outputHeight / 1000);
    uint32_t const w = static_cast<uint16_t>(uint64_t{meta->meteringRect[2]} * meta->outputWidth / 1000);
    // The header's shifts come with the statistics: one of 32 or more
    // leaves nothing of the scale.
    auto shifted = [](uint32_t scale, uint8_t shift) { return shift < 32 ? scale >> shift : 0u; };
    rectH = static_cast<uint16_t>((uint64_t{h} * shifted(statsHeader->scaleY, statsHeader->decimY)) >> 16);
    rectW = static_cast<uint16_t>((uint64_t{w} * shifted(statsHeader->scaleX, statsHeader->decimX)) >> 16);
  }
  AdjustTileWeightingMatrix(statsH, statsW, rectH, rectW);
  for (int i = 0; i < 4; ++i) savedMeteringRect[i] = meta->meteringRect[i];
}

// 4: latencies.
void CAEAFE::StepLatencies(sAEFrameMeta const* meta) {
  // In both cases exposure takes one frame longer than gain. StepSelect relies on these values to
  // decide which candidate to use.
  if (((meta->flags & 0x0E) == 0 || meta->sensorMode != 2) && meta->sensorMode != 1 && meta->sifrMode) {
    exposureLatency = meta->sifrWord == 0 ? 3 : 2;
    gainLatency = meta->sifrWord == 0 ? 2 : 1;
  } else {
    exposureLatency = 3, gainLatency = 2;
  }
}

// 7-8: SIFR: its gain and extra lines, and the EIT at which it turns off.
void CAEAFE::StepSifr(sAEFrameMeta const* meta) {
  if (meta->sifrMode) {
    sifrGain = 0.25f;
    // The clock ticks of 16.086 ms expressed in lines: 100 MHz and 4000 clocks a line give 402.
    sifrExtraLines = virtFrmWidth ? static_cast<uint32_t>(static_cast<uint64_t>(sensorClockHz * 0.016086) / virtFrmWidth)
                                  : 0;
    if (sifrRatio != 0.25f) sifrRatio = 0.25f, Configure(), limitsDirty = 1;
  } else {
    sifrGain = 0, sifrExtraLines = 0;
    if (sifrRatio != 0) sifrRatio = 0, Configure(), limitsDirty = 1;
  }
  // The flag is cleared only here, so limits that change while SIFR is off are still picked up
  // when it turns on.
  if (meta->sifrMode && limitsDirty) {
    uint8_t const source = expGainTables[4].source;
    uint64_t const w = virtFrmWidth ? virtFrmWidth : 1;
    if (source == 0 && expGainTableType == kTableDriverModeRanges) {
      uint64_t const lines = maxEITLongFrame / w + sifrExtraLines;
      // Stops at 0, because an unsigned difference would wrap to a huge room when the extra lines
      // exceed the frame.
      uint64_t const room = maxVirtFrmHeight > sifrExtraLines ? maxVirtFrmHeight - sifrExtraLines : 0;
      sifrTurnoffEIT = lines <= maxVirtFrmHeight ? room * w * maxHighAGC >> 8
                                                 : std::max<uint64_t>(maxEITOfOneFrame, room * w) * maxAGC >> 8;
    } else if (source == 0) {
      sifrTurnoffEIT = DetermineSifrTurnoffEIT(static_cast<eCAETableType>(expGainTableType), sifrRatio);
    } else if (source == 2) {
      static constexpr double kFactor[3] = {1.06667, 0.666667, 1.06667};
      sifrTurnoffEIT = meta->sensorMode < 3 ? static_cast<uint64_t>(kFactor[meta->sensorMode] * sensorClockHz) : 0;
    } else {
      sifrTurnoffEIT = DetermineSifrTurnoffEIT(static_cast<eCAETableType>(4), sifrRatio);
    }
    limitsDirty = 0;
  }
}

// 9: flicker, at most an eighth of the line rate.
void CAEAFE::StepFlicker(uint32_t detectedFlicker) {
  uint64_t const w4 = 4ull * (virtFrmWidth ? virtFrmWidth : 1);
  // The cap is in 1/65536 Hz, and the added term, half the divisor, rounds it. 100 MHz and 4000
  // clocks a line give 25000 lines a second and a cap of 3125 Hz, or 204800000.
  uint32_t const f = static_cast<uint32_t>(
      std::min<uint64_t>(detectedFlicker, (uint64_t{sensorClockHz} * 32768 + 2 * (w4 / 4)) / w4));
  if (f != flickerFreq) {
    flickerFreq = f;
    FlickerPeriodUpdate();
    InitExposureModeRanges(&eitModeRanges);
    flickerChanged = 1;
  }
}

// 10-11: metering and the target.
void CAEAFE::StepTarget(sAEFrameMeta const* meta) {
  binningGain = meta->binningGain;
  EstimateCurrentBrightness();
  MotionEstimate();
  uint32_t t = inputTargetBrightness;
  if (luxTargetEnable && luxTargetCount) t = LuxTargetFactor(static_cast<uint16_t>(luxEstimate[0])) * t >> 8;
  uint32_t bias, factor;
  BiasAndFactor(bias, factor);
  // The floor of 1 matters: Process divides by this target. A bias of 512 doubles a target of 100
  // to 200.
  targetSceneBrightness = std::max<uint32_t>(static_cast<uint32_t>((uint64_t{bias} * t) >> 8), 1);
}

// 13-14: the candidate EITs (target, exposure-led, gain-led), clamped to
// the limits and the lock's range.
void CAEAFE::StepCandidates(sAEFrameMeta const* meta, bool contextChanged, bool noContextSwitch, uint64_t current,
                            uint64_t ref, uint64_t& tEIT, uint64_t& eEIT, uint64_t& gEIT) {
  // Right after a context change the current EIT is held for a frame. A zero EIT takes the same
  // path, as the ratio below divides by it.
  if (!contextChanged && current) {
    uint32_t const g = CalculateTargetGain(curSceneBrightnessEstimate, targetSceneBrightness, gainConvSpeed[0],
                                           gainConvSpeed[1], csState != 2);
    tEIT = AdjustTargetEIT(current * g >> 8, noContextSwitch);
    double const r = static_cast<double>(tEIT) / static_cast<double>(current);
    // The per-frame ratio is a root of the full one, so a correction of 1.331 over three frames
    // becomes 1.1. Ratios within 1% of unity are widened to at most 1%, which lets small
    // corrections finish sooner.
    auto step = [&](double x) {
      if (Within(x, 1.0, 1.01)) return std::min(r, 1.01);
      if (Within(x, 0.99, 1.0)) return std::max(r, 0.99);
      return x;
    };
    double const rE = step(std::pow(r, 1.0 / exposureLatency)), rG = step(std::pow(r, 1.0 / gainLatency));
    double const s = ref ? static_cast<double>(tEIT) / static_cast<double>(ref) : 1.0;
    // The update in flight already goes past the target. Both led candidates stay at the reference
    // rather than reverse before it lands.
    if ((s < 0.997 && r > 1.003) || (s > 1.003 && r < 0.997)) {
      eEIT = gEIT = ref;
      if (meta->appliedCounter == 0) tEIT = ref;
    } else {
      // Steps from the reference only while the target lies further away than the step, else goes
      // straight to the target. Reference 1000, target 1331 and step 1.1 give 1100.
      auto pick = [&](double x) {
        return (x > 1.003 && s > x) || (x < 0.997 && s < x) ? AESaturate<uint64_t>(x * static_cast<double>(ref))
                                                            : tEIT;
      };
      eEIT = pick(rE), gEIT = pick(rG);
    }
  } else {
    tEIT = eEIT = gEIT = current;
  }
  uint64_t const upper = maxEIT * maxEITScale >> 8;
  auto clamp = [&](uint64_t x) {
    x = std::min(upper, std::max(minEIT, x));
    // The lock range is in 1/256 EV around lockEIT, so 256 doubles it and -256 halves it.
    if (aeMode == 1 && lockEIT) {
      x = std::min(x, AESaturate<uint64_t>(std::exp2(lockEVMax / 256.0) * static_cast<double>(lockEIT)));
      x = std::max(x, AESaturate<uint64_t>(std::exp2(lockEVMin / 256.0) * static_cast<double>(lockEIT)));
    }
    return x;
  };
  tEIT = clamp(tEIT), eEIT = clamp(eEIT), gEIT = clamp(gEIT);
}

// 18-19: EV-minus and the selection: the parameters for the target EIT,
// or for the gain-led or exposure-led one when a one-frame update needs
// them; returns the EV-minus ratio chosen.
uint32_t CAEAFE::StepSelect(sAEFrameMeta const* meta, EITUpdateParams& next, EITUpdateParams const& prev,
                            uint64_t tEIT, uint64_t eEIT, uint64_t gEIT, bool oneFrame) {
  bool const fast = meta->frameNumber >= 1 && meta->frameNumber <= 14;
  // Each candidate gets its own copy, so all three start from the same ratio and evMinusRatio
  // itself stays unchanged until the commit.
  uint32_t rT = evMinusRatio, rE = evMinusRatio, rG = evMinusRatio;
  uint64_t const tP = EVMinuAdjustment(tEIT, rT, fast);
  uint64_t const eP = EVMinuAdjustment(eEIT, rE, fast);
  uint64_t const gP = EVMinuAdjustment(gEIT, rG, fast);
  bool const table4 = expGainTables[4].source != 0;
  bool const tableWay = table4 || expGainTableType != kTableDriverModeRanges;
  auto select = [&](uint64_t eit) {
    if (table4)
      SetParamsToMeetTargetEIT(eit, static_cast<eCAETableType>(4), &next, false, false, 0, 0, 0.0f, -1);
    else if (expGainTableType != kTableDriverModeRanges && expGainTableType < kCAETableTypeCount)
      SetParamsToMeetTargetEIT(eit, static_cast<eCAETableType>(expGainTableType), &next, false, false, 0, 0, 0.0f,
                               -1);
    else
      SetParamsToMeetTargetEIT(eit, &next, 0);
  };
  // The full target is tried first; comparing its parameters with the previous ones shows whether
  // gain or exposure would change.
  select(tP);
  uint32_t chosen = rT;
  auto gainDiffers = [](uint32_t a, uint32_t b) { return a > b * 1.001 || b > a * 1.001; };
  if (oneFrame && !firstFrame) {
    // With a gain latency of 1 the gain lands on the next frame, and no gain-led candidate is
    // needed. The 0.1% tolerance keeps rounding from counting as a change.
    if (gainLatency >= 2 &&
        (gainDiffers(next.analogGain, prev.analogGain) || next.secondCount != prev.secondCount ||
         (next.secondCount && gainDiffers(next.secondAnalogGain, prev.secondAnalogGain)))) {
      select(gP);
      chosen = rG;
    }
    // Runs last, so when the parameters still differ the exposure-led choice replaces the gain-led
    // one, together with its ratio.
    if (exposureLatency > gainLatency && DiffersFrom(next, prev)) {
      select(eP);
      chosen = rE;
    }
  }
  // Only the table-driven selection gets its flags here; for mode ranges they remain as
  // SetParamsToMeetTargetEIT left them.
  if (tableWay) {
    bool const board = (boardId == 194 || boardId == 195) && meta->sensorMode <= 1 &&
                       next.vFrameSize != prev.vFrameSize;
    next.flags = DiffersFrom(next, prev) || board || paramsChanged ? kFlagsTiming : kFlagsUpdate;
    lastUpdateExposure = next.exposure, lastUpdateAnalogGain = next.analogGain;
    lastUpdateDigitalGain = next.digitalGain;
  }
  return chosen;
}

// The global motion between the last two thumbnails, in 8.8 thumbnail
// pixels; a frame without thumbnail, or without an estimate, keeps the
// previous one.
void CAEAFE::MotionEstimate() {
  if (!thumbData) return;
  float dx = 0, dy = 0;
  bool valid = false;
  computeMotionParameters(static_cast<uint16_t const*>(thumbData), thumbStride, &motionHistory, &dx, &dy, &valid);
  // Counted before the validity check, so a thumbnail without a usable estimate still advances the
  // history.
  ++motionHistory.frameCount;
  if (!valid) return;
  auto fixed = [](float v) {
    double const x = static_cast<double>(v) * 256.0 + 0.5;
    // The bounds of plus and minus 2^30 keep the cast within int32_t range, since converting a
    // larger value would be undefined.
    return static_cast<int32_t>(std::clamp(x, -1073741824.0, 1073741824.0));
  };
  motionParams[0] = fixed(dx), motionParams[1] = fixed(dy);
}
