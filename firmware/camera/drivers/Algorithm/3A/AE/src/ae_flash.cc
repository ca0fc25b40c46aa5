// Flash captures on the engine: snapshots of the exposure state, the host's
// main-flash parameters and manual flash exposure, the main-flash exposure
// from the preflash prediction, and the return to the stored exposure.
// Integer arithmetic is unsigned; a division by zero gives 0.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/ae_log.h"
#include "camera/ae_engine.h"
#include "camera/fe_stats_header.h"

namespace {

uint64_t Div(uint64_t a, uint64_t b) { return b ? a / b : 0; }

// The tile-weight cap by ambient lux: (lux, cap) points.
constexpr uint32_t kCapLux[3] = {100, 500, 1000}, kCap[3] = {16, 8, 1};

}  // namespace

uint32_t CAEAFE::AESaturateU32(float v) { return AESaturate<uint32_t>(v); }

// The cap is how many even shares one tile may weigh in GetBrightnessDiff. It falls with lux, so
// the differences are signed and the shift rounds down: lux 300 gives 16 - 4 = 12, lux 750 gives 8
// - 4 = 4.
uint32_t CAEAFE::FlashTileCap(uint32_t lux) {
  if (lux <= kCapLux[0]) return kCap[0];
  for (unsigned i = 1; i < 3; ++i)
    if (kCapLux[i] >= lux) {
      int32_t const step = static_cast<int32_t>(((lux - kCapLux[i - 1]) << 8) / (kCapLux[i] - kCapLux[i - 1]));
      return static_cast<uint32_t>(static_cast<int32_t>(kCap[i - 1]) +
                                   ((static_cast<int32_t>(kCap[i]) - static_cast<int32_t>(kCap[i - 1])) * step >> 8));
    }
  return kCap[2];
}

// The context index goes into the snapshot because RestoreAEParams can copy raw exposure and gain
// only within the same context. The unfiltered values are those of the last FaceMetering run and
// feed the main-flash prediction.
void CAEAFE::StoreAEParams(sFlashAEParams* o) const {
  if (!o) return;
  *o = sFlashAEParams{};
  for (unsigned i = 0; i < 3; ++i) o->lux[i] = luxEstimate[i];
  o->meteredBrightness = meteredBrightness;
  o->frameHeight = virtFrmHeight, o->maxFrameHeight = maxVirtFrmHeight;
  EITUpdateParams const& p = currentParams;
  o->vFrameSize = p.vFrameSize, o->exposure = p.exposure;
  o->analogGain = p.analogGain, o->digitalGain = p.digitalGain;
  o->exposureScale = static_cast<uint16_t>(evMinusRatio);
  o->currentEIT = p.currentEIT, o->referenceEIT = p.referenceEIT;
  o->secondExposure = p.secondExposure;
  o->secondAnalogGain = p.secondAnalogGain, o->secondDigitalGain = p.secondDigitalGain;
  o->secondLines = p.secondLines, o->secondCount = p.secondCount;
  o->binningGain = binningGain;
  o->context = contextIndex;
  o->inputTarget = inputTargetBrightness;
  std::memcpy(o->unfiltered, nonFilter, sizeof o->unfiltered);
  o->brightDropped = fdDebug[11];
}

// The frame size of the flash sequence goes into the current context's
// timing record as well.
static void TimingOfContext(sEITParams* t, uint32_t width, uint32_t height, uint32_t maxHeight, uint32_t clock) {
  t->virtFrmWidth = width, t->virtFrmHeight = height, t->maxVirtFrmHeight = maxHeight, t->sensorClock = clock;
}

// Takes the snapshot first and changes the frame size after, so the snapshot holds the heights
// that RestoreFlashOffAEParams puts back. The tiles are kept because GetBrightnessDiff compares
// them with the preflash tiles one by one.
void CAEAFE::StoreAEParamsWithFlashOff() {
  StoreAEParams(&flashOffParams);
  std::memcpy(flashOffTileLuma, tileLuma, sizeof flashOffTileLuma);
  flashOffMotion[0] = motionParams[0], flashOffMotion[1] = motionParams[1];
  flashOffFaceCount = faceCountFloor = faceCount;
  uint32_t const h = mainFlashFrameHeight;
  if (h) {
    bool change = true;
    // Heights only come down. With h 3000, a height of 3500 and a maximum of 4000 both become
    // 3000; 2000 and 4000 become 2000 and 3000; 2000 and 2500 stay, without a Configure.
    if (virtFrmHeight >= h)
      virtFrmHeight = maxVirtFrmHeight = h;
    else if (h < maxVirtFrmHeight)
      maxVirtFrmHeight = h;
    else
      change = false;
    if (change) {
      limitsDirty = 1;
      if (contextIndex < kContextConfig5)
        TimingOfContext(&eitBoundaries[contextIndex], virtFrmWidth, virtFrmHeight, maxVirtFrmHeight, sensorClockHz);
      Configure();
    }
    flashFrameSizeChanged = change;
  }
  flashSequenceActive = 1;
}

// Within the snapshot's context the exposure is copied back as it was. In another context the
// clock and frame size can differ, so the total exposure is converted and split anew into time and
// gain. A failure returns before any state is changed.
unsigned int CAEAFE::RestoreAEParams(sFlashAEParams const* p) {
  if (!p) return kAEFail;
  EITUpdateParams& c = currentParams;
  if (p->context == contextIndex) {
    c.exposure = p->exposure, c.analogGain = p->analogGain, c.digitalGain = p->digitalGain;
    c.vFrameSize = p->vFrameSize, c.currentEIT = p->currentEIT, c.referenceEIT = p->referenceEIT;
    c.secondExposure = p->secondExposure, c.secondAnalogGain = p->secondAnalogGain;
    c.secondDigitalGain = p->secondDigitalGain, c.secondLines = p->secondLines, c.secondCount = p->secondCount;
    virtFrmHeight = p->frameHeight, maxVirtFrmHeight = p->maxFrameHeight;
  } else {
    if (p->context >= kContextConfig5 || contextIndex >= kContextConfig5) {
      AE_ERR("%s: snapshot of context %u not restored in context %u\n", Name(), p->context, contextIndex);
      return kAEFail;
    }
    sEITParams const& cur = eitBoundaries[contextIndex];
    sEITParams const& sav = eitBoundaries[p->context];
    // The context's gain factor: the fifth word after the clock. A context
    // without one converts at unity.
    uint32_t gc = 0, gs = 0;
    std::memcpy(&gc, cur.unused + 12, 4);
    std::memcpy(&gs, sav.unused + 12, 4);
    // k is the ratio of the gain factors in 8.8 and f that of the clocks: EIT counts clock ticks,
    // so a clock twice as fast needs twice the ticks for the same light. E keeps 8 fraction bits.
    uint64_t const k = gc && gs ? (uint64_t{gc} << 8) / gs : 256;
    float const f = sav.sensorClock ? static_cast<float>(cur.sensorClock) / static_cast<float>(sav.sensorClock) : 0;
    uint64_t const E = AESaturate<uint64_t>(f * static_cast<double>(p->currentEIT)) * k;
    c.digitalGain = 256;
    c.currentEIT = c.referenceEIT = E >> 8;
    // Time comes first, up to one whole frame of ticks, and gain makes up the rest. An EIT of
    // 600000 with 400000 ticks in the frame gives, without flicker fitting, e 400000 and a gain of
    // 384, which is 1.5 in 8.8.
    uint64_t e = std::min<uint64_t>(E >> 8, uint64_t{cur.virtFrmWidth & 0xFFFF} * cur.virtFrmHeight);
    // Ticks in half a mains cycle, the period at which lamps flicker; flickerFreq is 16.16, so 50
    // Hz gives a hundredth of a second. 0 turns off the fitting to whole periods.
    double const fp = flickerFreq ? cur.sensorClock / (2.0 * (flickerFreq / 65536.0)) : 0;
    if (fp > 0) e = AESaturate<uint32_t>(fp * static_cast<double>(AESaturate<uint32_t>(static_cast<double>(e) / fp)));
    c.analogGain = static_cast<uint16_t>(std::min<uint64_t>(Div(E & ~uint64_t{0xFF}, e), maxHighAGC));
    c.exposure = static_cast<uint32_t>(e);
    c.vFrameSize = cur.virtFrmHeight;
    c.secondCount = p->secondCount;
    if (p->secondExposure) {
      c.secondAnalogGain = c.analogGain, c.secondDigitalGain = 256;
      // The second exposure keeps its ratio to the first in total light. As it now gets the first
      // one's analogue gain, the ratio goes wholly into its time.
      double const num = static_cast<double>(p->secondExposure) * p->secondAnalogGain * p->secondDigitalGain;
      double const den = static_cast<double>(p->exposure) * p->analogGain * p->digitalGain;
      double s = den > 0 ? num / den * static_cast<double>(e) : 0;
      if (fp > 0 && static_cast<double>(e) >= fp) {
        double const before = s;
        // What whole flicker periods cut from the time goes back into the gain: 2.5 periods become
        // 2, with 1.25 times the gain.
        s = fp * std::floor(s / fp);
        if (s > 0) c.secondAnalogGain = AESaturate<uint16_t>(c.analogGain * before / s);
      }
      c.secondExposure = AESaturate<uint32_t>(s);
      c.secondLines = cur.virtFrmHeight / 2;
    }
    maxVirtFrmHeight = cur.maxVirtFrmHeight, virtFrmHeight = cur.virtFrmHeight;
  }
  limitsDirty = 1, isStable = 0;
  evMinusRatio = p->exposureScale;
  return 0;
}

// Without a saved snapshot it returns to ambientParams. csResult is -1 for staying and otherwise
// the context to go to; contextIndex does not change here, so RestoreAEParams converts the
// snapshot for the present context. That comes before GetMetaData, so the restored state is in
// place when the metadata is collected.
void CAEAFE::RestoreFlashOffAEParams(sAEFrameMeta const* meta, sAEMetaDataExt* out, sCIspMetaDataSharedAE* host,
                                     sFlashAEParams const* saved) {
  EstimateCurrentBrightness();
  sFlashAEParams const* r = saved ? saved : &ambientParams;
  if (!saved) {
    csResult = -1;
  } else {
    inputTargetBrightness = saved->inputTarget;
    if (contextIndex == saved->context) {
      csResult = -1;
    } else {
      binningGain = saved->binningGain;
      csResult = static_cast<int32_t>(saved->context);
    }
  }
  RestoreAEParams(r);
  if (out) {
    // The main flash's restore sequence is not carried again.
    out->RequestClear();
    GetMetaData(meta, &out->base, host);
    for (unsigned i = 0; i < 3; ++i) out->base.lux[i] = static_cast<uint16_t>(r->lux[i]);
  }
  // Undoes the frame-size change of StoreAEParamsWithFlashOff in the live fields and the timing
  // record. The flag limits this to once per change.
  if (flashFrameSizeChanged) {
    virtFrmHeight = r->frameHeight, maxVirtFrmHeight = r->maxFrameHeight;
    limitsDirty = 1;
    if (contextIndex < kContextConfig5)
      TimingOfContext(&eitBoundaries[contextIndex], virtFrmWidth, virtFrmHeight, maxVirtFrmHeight, sensorClockHz);
    Configure();
    flashFrameSizeChanged = 0;
  }
  flashExposureApplied = 0;
}

void CAEAFE::SetMainFlashParamsSet(sAEMainFlashParams const* p) {
  if (!p) return;
  // The host's target is kept twice, because GetBrightnessDiff may replace mainFlashTarget for a
  // capture and needs the host's value again for a later one. A maximum of 0 leaves its value
  // uncapped when AdjustEITParams takes over the preflash exposure.
  mainFlashTarget = mainFlashTargetHost = p->mainFlashTarget;
  mainFlashMinLines = p->mainFlashMinLines, mainFlashFrameHeight = p->mainFlashFrameHeight;
  mainFlashMinRatio = p->mainFlashMinRatio, mainFlashMaxExposure = p->mainFlashMaxExposure;
  mainFlashMaxAnalogGain = p->mainFlashMaxAnalogGain, mainFlashMaxDigitalGain = p->mainFlashMaxDigitalGain;
}

void CAEAFE::GetMainFlashParams(sAEMainFlashParams* p) const {
  if (!p) return;
  // This is the working target, so it can differ from what the host set: face metering and slow
  // sync put their own there.
  p->mainFlashTarget = mainFlashTarget;
  p->mainFlashMinLines = mainFlashMinLines, p->mainFlashFrameHeight = mainFlashFrameHeight;
  p->mainFlashMinRatio = mainFlashMinRatio, p->mainFlashMaxExposure = mainFlashMaxExposure;
  p->mainFlashMaxAnalogGain = mainFlashMaxAnalogGain, p->mainFlashMaxDigitalGain = mainFlashMaxDigitalGain;
}

void CAEAFE::SetManualFlashExposure(sAEFlashManualExposure const* p) {
  if (!p) return;
  strobeManualOverride = p->enable, manualITime = p->integrationUs;
  manualAnalogGain = p->analogGain, manualDigitalGain = p->digitalGain;
}

// Replaces the planned exposure by the host's, up to 300 ms, and turns the flash off in its
// fields. out must already hold a frame size, because it is written only when the present frame is
// too short, yet copied into currentParams in either case.
void CAEAFE::ManualFlashExposureOverride(sAEMetaData* out, sAEFlashFields* flash) {
  if (!strobeManualOverride || !out) return;
  manualITime = std::min<uint32_t>(manualITime, 300000);
  // At 100 MHz, 20000 us are 2000000 ticks; with 4000 ticks a line that is 500 lines, so the frame
  // needs at least 501. Clock times microseconds passes 32 bits, hence the wide product.
  uint64_t const ticks = uint64_t{sensorClockHz} * manualITime / 1000000;
  uint64_t const lines = Div(ticks, virtFrmWidth);
  if (currentParams.vFrameSize < lines + 1) out->vFrameSize = static_cast<uint32_t>(lines + 1);
  out->analogGain = manualAnalogGain, out->digitalGain = manualDigitalGain;
  currentParams.exposure = out->exposure = static_cast<uint32_t>(ticks);
  if (flash) {
    flash->enable = 0, flash->level = 0;
    flash->exposureUs = static_cast<uint32_t>(Div(ticks * 1000000, sensorClockHz));
  }
  currentParams.analogGain = manualAnalogGain;
  currentParams.vFrameSize = out->vFrameSize;
  flashExposureApplied = 1;
}

// Runs after GetBrightnessDiff, which supplies the predicted main-flash lux and decides between
// the two branches. Both leave the exposure in out and in currentParams and end the flash
// sequence; flashExposureApplied then keeps FaceMetering on unfiltered values until
// RestoreFlashOffAEParams clears it.
void CAEAFE::AdjustParamsForMainFlash(sAEMetaData* out, sAEFlashFields* flash) {
  if (!out) return;
  sAEFlashFields scratch{};
  if (!flash) flash = &scratch;
  biasedFlashTarget = static_cast<uint32_t>((uint64_t{exposureBias} * mainFlashTarget) >> 8);
  // The target as lux at the preflash's EIT and the present binning gain.
  sFlashAEParams at = preflashParams;
  at.binningGain = binningGain;
  targetLux = SnapshotLux(static_cast<float>(biasedFlashTarget), at);
  if (!flashLTMEnable) {
    // The wanted change of exposure in 8.8: a target of 300 lux against a predicted 600 gives 128,
    // half the light. Without a prediction the preflash exposure is kept. r is at least 1, as 0
    // would wipe out the exposure.
    uint32_t r = mainFlashLux == 0 ? 256 : AESaturate<uint32_t>(targetLux * 256.0 / mainFlashLux + 0.5);
    if (r < 2) r = 1;
    AdjustEITParams(out, flash, r);
    flash->enable = (flashControlWord >> 16) != 0;
    flash->level = flashControlWord & 0xFFFF;
  } else {
    // Slow sync: the exposure, gain and flash time of the slow-sync
    // decision.
    out->digitalGain = 256;
    out->analogGain = static_cast<uint16_t>(std::clamp(slowSyncGain, 0, 0xFFFF));
    out->exposure = AESaturate<uint32_t>(slowSyncExposureTicks);
    out->vFrameSize = std::max(virtFrmHeight, virtFrmWidth ? out->exposure / virtFrmWidth : 0);
    flash->enable = 1;
    flash->level = sensorClockHz ? AESaturate<uint32_t>(slowSyncFlashTime * 1e6 / sensorClockHz) : 0;
    EITUpdateParams& p = currentParams;
    p.exposure = out->exposure, p.analogGain = out->analogGain, p.digitalGain = 256, p.vFrameSize = out->vFrameSize;
    p.currentEIT = ComputeEIT(&p, evMinusRatio);
    out->currentEIT = p.currentEIT;
    flashSequenceActive = 0;
  }
  flash->timing[0] = 1000, flash->timing[1] = 3600;
  flash->exposureUs = static_cast<uint32_t>(Div(uint64_t{out->exposure} * 1000000, sensorClockHz));
  // The second exposure is off for the flash frame; the sensor ramps it
  // down after a slow-sync frame or a preflash that had one.
  currentParams.secondCount = 0;
  currentParams.secondRampDown = flashLTMEnable || preflashParams.secondCount > 0 ? 1 : 0;
  currentParams.secondAnalogGain = currentParams.secondDigitalGain = 256;
  currentParams.secondLines = sifrExtraLines;
  currentParams.secondExposure = 4 * virtFrmWidth;
  flashExposureApplied = 1;
}

// Spreads the ratio r over the preflash exposure. What a cap takes away moves into the ratio
// first; then a ratio above 256 raises the gains, and one below 256 lowers digital gain, analogue
// gain, time and last the flash itself. flash->power stays 0 unless the flash has to be turned
// down.
void CAEAFE::AdjustEITParams(sAEMetaData* out, sAEFlashFields* flash, uint32_t r) {
  flash->power = 0;
  csResult = -1;
  uint64_t e = preflashParams.exposure, a = preflashParams.analogGain, d = preflashParams.digitalGain;
  if ((contextIndex == 1 || contextIndex == 2) && contextSwitchMode != kContextSwitchForce1 && contextBinningGain) {
    // The move to context 0 sets the binning gain to 256 and multiplies the time by b to go with
    // it: a contextBinningGain of 64 gives b = 4.
    uint64_t const b = 256 / contextBinningGain;
    uint64_t const lhs = (((uint64_t{preflashRatioB} * preflashRatioA) >> 8) *
                          std::max<uint64_t>(preflashParams.meteredBrightness, 1)) >> 8;
    if (lhs * maxEIT > currentParams.currentEIT * 40 * b) csResult = 0, binningGain = 256, e *= b;
  }
  uint64_t rr = r;
  // The part above the cap goes into rr before e is cut, so their product stays: 40000 ticks with
  // a cap of 20000 turn rr 256 into 512. The gains do the same.
  if (mainFlashMaxExposure && e > mainFlashMaxExposure) rr = e * rr / mainFlashMaxExposure, e = mainFlashMaxExposure;
  if (mainFlashMaxAnalogGain && a > mainFlashMaxAnalogGain)
    rr = rr * a / mainFlashMaxAnalogGain, a = mainFlashMaxAnalogGain;
  if (mainFlashMaxDigitalGain && d > mainFlashMaxDigitalGain)
    rr = rr * d / mainFlashMaxDigitalGain, d = mainFlashMaxDigitalGain;
  // The lower bound comes after the caps, so it limits the ratio including what they moved into
  // it.
  rr = std::max<uint64_t>(rr, mainFlashMinRatio);
  if (rr > 256) {
    // Gains up first, analogue then digital; the exposure stays.
    auto raise = [&rr](uint64_t& g, uint64_t limit) {
      if (!g || rr <= 256) return;
      uint64_t const headroom = (limit << 8) / g;
      if (g < limit && headroom > rr) {
        g = (rr * g) >> 8, rr = 256;
      } else if (headroom) {
        g = limit, rr = (rr << 8) / headroom;
      }
    };
    raise(a, mainFlashMaxAnalogGain ? mainFlashMaxAnalogGain : maxHighAGC);
    raise(d, mainFlashMaxDigitalGain ? mainFlashMaxDigitalGain : 256);
  } else if (rr < 256) {
    uint64_t t = rr;
    if (d > 256) {
      // The ratio left once the digital gain has come down.
      uint64_t const nd = (t * d) >> 8;
      // The gain stops at unity and nd itself is the ratio left: d 512 with t 64 gives nd 128, so
      // d becomes 256 and t 128, since 512 * 64 equals 256 * 128. The analogue gain follows the
      // same way.
      t = nd >= 256 ? 256 : nd;
      d = std::max<uint64_t>(nd, 256);
    }
    if (t < 256 && a > 256) {
      uint64_t const na = (t * a) >> 8;
      t = na >= 256 ? 256 : na;
      a = std::max<uint64_t>(na, 256);
    }
    if (t < 256) {
      // Time is the last to fall, and not below minE. With e 40000, t 64 and minE 20000, ne would
      // be 10000, so e stops at 20000 and left is 128: the light is still twice what is wanted,
      // and the flash has to give up the rest.
      uint64_t const minE = uint64_t{mainFlashMinLines} * virtFrmWidth;
      uint64_t left = 256;
      if (e > minE) {
        uint64_t const ne = (t * e) >> 8;
        if (ne < minE) {
          left = Div((t * e) & ~uint64_t{0xFF}, minE);
          e = minE;
        } else {
          e = ne;
        }
      } else {
        left = t;
      }
      if (left < 256 && flashLux > 0) {
        // The flash output scaled down to fit: the flash's share of the
        // main-flash light shrunk by the ratio left, as whole lux, in 8.8
        // of the full flash.
        double const scaled = std::floor(static_cast<double>(mainFlashLux) * static_cast<double>(left) / 256.0) +
                              flashLux - mainFlashLux;
        // With 1000 lux predicted, 800 of it flash, and left 192, the total may be 750; the
        // ambient 200 stays, so 550 remain for the flash and power is 550 * 256 / 800 = 176.
        flash->power = AESaturate<uint32_t>(static_cast<double>(AESaturate<uint64_t>(scaled) << 8) / flashLux);
      }
    }
  }
  out->exposure = static_cast<uint32_t>(e);
  out->analogGain = static_cast<uint16_t>(std::min<uint64_t>(a, 0xFFFF));
  out->digitalGain = static_cast<uint16_t>(std::min<uint64_t>(d, 0xFFFF));
  out->vFrameSize = currentParams.vFrameSize;
  currentParams.exposure = out->exposure, currentParams.analogGain = out->analogGain;
  currentParams.digitalGain = out->digitalGain;
  // The first two shifts take out the scale of the 8.8 gains and the third that of evMinusRatio,
  // which leaves ticks at unity gain.
  currentParams.currentEIT = ((((a * e) >> 8) * d) >> 8) * evMinusRatio >> 8;
  flashSequenceActive = 0;
}

// Predicts the light of the main flash as ambient plus the preflash's own light times AB. One of
// three sources serves: the frame's lux when the preflash is bright enough, faces and scene under
// face metering, or else the single tiles. Outside the first phase just the two ratios are stored,
// which AdjustEITParams reads too.
void CAEAFE::GetBrightnessDiff(uint32_t ratioA, uint16_t ratioB, bool firstPhase, uint8_t, uint32_t value, uint32_t) {
  preflashRatioA = ratioA, preflashRatioB = ratioB;
  if (!firstPhase) return;
  sFlashAEParams const& P = preflashParams;
  sFlashAEParams const& O = flashOffParams;
  // Both ratios are 8.8: 512 and 384 give 2 * 1.5 = 3, the main flash's light for each unit of
  // preflash light.
  float const AB = static_cast<float>(preflashRatioA) / 256.0f * static_cast<float>(preflashRatioB) / 256.0f;
  faceLuxBounds = false, faceOffLux = facePreLux = 0;
  if (P.lux[0] > preflashLuxThreshold) {
    // m is in 1/256 lux and not below the ambient, so the flash part cannot be negative. 100 lux
    // without and 300 with the preflash at AB 3 give flashLux 600 and mainFlashLux 700. Ambient
    // below 16 lux adds a little, half a lux at 8 and a whole one at 0.
    uint32_t m = std::max(P.lux[0], O.lux[0]) * 256;
    if (O.lux[0] < 16) m += 256 - 16 * O.lux[0];
    preflashLux = static_cast<float>(m);
    flashLux = AB * static_cast<float>(static_cast<int64_t>(m) - static_cast<int64_t>(O.lux[0]) * 256) / 256.0f;
    ambientLux = static_cast<float>(O.lux[0]);
    mainFlashLux = flashLux + static_cast<float>(O.lux[0]);
    mainFlashTarget = mainFlashTargetHost;
  } else if (meteringMode == kMeteringFace) {
    if (flashOffFaceCount == 0 && faceCountFloor != 0) {
      // Faces came after the flash-off store: its face luma from its own
      // tiles under the faces seen now.
      int X = 0, Y = 0, W = 0, H = 0;
      StatsTileArea(&X, &Y, &W, &H);
      uint32_t f = 0;
      // O refers to flashOffParams, so the face luma written here is what predict reads below.
      flashOffParams.unfiltered[kUnfBrightness] =
          ReCalculateLODOffAverage(O.unfiltered[kUnfBrightness], fdDescr, flashOffTileLuma, X, Y, W, H, 16, 16,
                                   fdParams.maxSubjectWeight, &f);
      flashOffParams.unfiltered[kUnfFaceLuma] = f;
    }
    auto predict = [&](uint32_t offY, uint32_t preY, float* off, float* pre) {
      *off = SnapshotLux(static_cast<float>(offY), O);
      *pre = std::max(SnapshotLux(static_cast<float>(preY), P), *off);
      // Off 50, preflash 150 and AB 3 give 350.5. A preflash frame darker than the flash-off one
      // counts as no flash light, not as negative light.
      return *off + AB * (*pre - *off) + 0.5f;
    };
    float so = 0, sp = 0;
    float sm = predict(O.unfiltered[kUnfSceneMean], P.unfiltered[kUnfSceneMean], &so, &sp);
    uint32_t const w = P.unfiltered[kUnfFaceWeight];
    if (w == 0) {
      ambientLux = so, preflashLux = sp, mainFlashLux = sm;
    } else {
      // The faces' prediction, and the scene's held near it.
      float const fm = predict(O.unfiltered[kUnfFaceLuma], P.unfiltered[kUnfFaceLuma], &faceOffLux, &facePreLux);
      // The faces lead: with fm 200 the scene's prediction is held to 140..400 before the blend,
      // so the background cannot pull the exposure far from them. The same bounds hold the lux
      // from slow sync later.
      faceLuxLow = 0.7f * fm, faceLuxHigh = 2.0f * fm, faceLuxBounds = true;
      sm = std::clamp(sm, faceLuxLow, faceLuxHigh);
      float const wf = static_cast<float>(w), ws = static_cast<float>(1024 - std::min<uint32_t>(w, 1024));
      ambientLux = (faceOffLux * wf + so * ws) / 1024;
      preflashLux = (facePreLux * wf + sp * ws) / 1024;
      mainFlashLux = (fm * wf + sm * ws) / 1024;
    }
    flashLux = std::max(0.0f, mainFlashLux - ambientLux);
    mainFlashTarget = inputTargetBrightness;
  } else {
    // The engine's own scratch: each channel's engine runs on its filter's task.
    uint32_t (*predicted)[kCols] = flashPredicted;
    uint32_t (*contribution)[kCols] = flashContribution;
    std::memset(flashPredicted, 0, sizeof flashPredicted);
    std::memset(flashContribution, 0, sizeof flashContribution);
    uint32_t F = 0;
    for (unsigned r = 0; r < numTilesY && r < kRows; ++r)
      for (unsigned c = 0; c < numTilesX && c < kCols; ++c) {
        float const off = SnapshotLux(static_cast<float>(flashOffTileLuma[r][c]), O);
        float const pre = std::max(SnapshotLux(static_cast<float>(tileLuma[r][c]), P), off);
        float const f = pre - off;
        contribution[r][c] = AESaturate<uint32_t>(f);
        F = AESaturate<uint32_t>(static_cast<float>(F) + f);
        predicted[r][c] = AESaturate<uint32_t>(off + AB * f + 0.5f);
      }
    uint32_t const n = numTilesX * numTilesY;
    // Weights are in 1/1024, and with 256 tiles an even share is 4. A tile weighs by its part of
    // the flash light, at least one share and at most cap shares: 64 at up to 100 lux, but just 4
    // from 1000 lux on, which makes all tiles equal. With no flash light each tile gets its even
    // share.
    uint32_t const base = n ? 1024 / n : 0;
    uint32_t const cap = FlashTileCap(O.lux[0] & 0xFFFF);
    uint32_t (*weights)[kCols] = flashWeights;
    std::memset(flashWeights, 0, sizeof flashWeights);
    for (unsigned r = 0; r < numTilesY && r < kRows; ++r)
      for (unsigned c = 0; c < numTilesX && c < kCols; ++c)
        weights[r][c] = std::min(std::max(static_cast<uint32_t>(Div(uint64_t{contribution[r][c]} << 10, F)), base),
                                 cap * base);
    ambientLux = static_cast<float>(O.lux[0]);
    preflashLux = static_cast<float>(P.lux[0]);
    mainFlashLux = static_cast<float>(ComputedWeightedSum(predicted, weights));
    flashLux = std::max(0.0f, mainFlashLux - ambientLux);
    mainFlashTarget = mainFlashTargetHost;
  }
  flashStateValue = value;
  if (slowSyncFlash && slowSyncAllowed) {
    // Slow sync asked for and allowed by the sensor's tuning: its
    // evaluation gives the flash share; when it stays off, its target and
    // lux serve the ordinary main flash.
    float const ms = static_cast<float>(sensorClockHz) / 1000.0f;
    float const gap = static_cast<float>(static_cast<double>(sensorClockHz) * (slowSyncFrameTimeUs + 4600.0) / 1e6);
    bool on = false;
    float newTarget = -1, newLux = 0;
    uint32_t const t = inputTargetBrightness;
    // The faces' lux (face metering with face weight in the preflash).
    uint32_t const w = faceLuxBounds ? P.unfiltered[kUnfFaceWeight] : 0;
    GetSlowSyncParameters(AB, static_cast<int>(t), static_cast<int>(t * 1.2), w > 0, w ? faceOffLux : 0,
                          w ? facePreLux : 0, static_cast<float>(w) / 1024.0f, gap,
                          static_cast<float>(mainFlashMaxExposure), 16 * ms, 250 * ms, slowSyncNow, &slowSyncFlashTime,
                          &slowSyncExposureTicks, &slowSyncGain, &on, &mainFlashLuxCentre, &newTarget, &newLux);
    flashLTMEnable = on;
    // newTarget starts at -1 and is taken only if the evaluation has set one.
    if (!on && newTarget >= 0) {
      mainFlashTarget = static_cast<uint32_t>(newTarget);
      mainFlashLux = faceLuxBounds ? std::clamp(newLux, faceLuxLow, faceLuxHigh) : newLux;
    }
    return;
  }
  // Each tile's share of flash light without slow sync.
  flashLTMEnable = 0;
  float sw = 0, swOff = 0, swF = 0;
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned c = 0; c < 16; ++c) {
      float const w = centerWeightFDAE[r][c];
      float const off = SnapshotLux(static_cast<float>(flashOffTileLuma[r][c]), O);
      float const pre = SnapshotLux(static_cast<float>(tileLuma[r][c]), P);
      float f = pre - off, q;
      // q is ambient over main-flash light: off 50, f 50 and AB 3 give q 1/3 and a flash share of
      // 768 in 1024. A tile without flash light gets q 10000, which brings its share to about 0.
      if (f > 0) {
        q = AB > 0 ? off / (AB * f) : 10000.0f;
      } else {
        f = 0, q = 10000.0f;
      }
      flashTileGainMap[r][c] = AESaturate<uint16_t>(1024.0f / (q + 1) + 0.5f);
      flashLTMWeights[r][c] = centerWeightFDAE[r][c];
      sw += w, swOff += w * off, swF += w * f;
    }
  mainFlashLuxCentre = sw > 0 ? swOff / sw + AB * swF / sw : 0;
}

// During a flash sequence the faces can only gain in number: a report below the floor is ignored
// whole, and one above raises the floor. With the floor at 2, a report of 1 leaves both faces in
// use.
void CAEAFE::SetFaceData(sCIspFDProcDescr const* descr, sCIspFDProcFaceDescr const* faces, sCIspMetaDataSharedAE*) {
  if (!descr) return;
  uint32_t const count = descr->words[sCIspFDProcDescr::kCount];
  if (flashSequenceActive) {
    if (count < static_cast<uint32_t>(faceCountFloor)) return;
    faceCountFloor = static_cast<int>(std::min<uint32_t>(count, INT32_MAX));
  }
  fdDescr = *descr;
  faceCount = 0;
  if (count == 0 || !faces) return;
  fdWindow[0] = static_cast<uint16_t>(descr->words[sCIspFDProcDescr::kWidth]);
  fdWindow[1] = static_cast<uint16_t>(descr->words[sCIspFDProcDescr::kHeight]);
  faceCount = static_cast<int>(std::min<uint32_t>(count, kFDProcMaxFaces));
  for (int i = 0; i < faceCount; ++i)
    fdRects[i] = {faces[i].x, faces[i].y, static_cast<int32_t>(std::min<uint32_t>(faces[i].width, INT32_MAX)),
                  static_cast<int32_t>(std::min<uint32_t>(faces[i].height, INT32_MAX))};
}

// The area the tiles cover, in statistics pixels: the header's tile window
// (its size is the whole window's, not one tile's).
void CAEAFE::StatsTileArea(int* x, int* y, int* w, int* h) const {
  *x = *y = *w = *h = 0;
  // Without a header the area is empty, and AEFaceWeightMap then gives no face weight.
  if (!statsHeader) return;
  *x = statsHeader->tileOriginX, *y = statsHeader->tileOriginY;
  *w = statsHeader->tileWidth, *h = statsHeader->tileHeight;
}

// Blends the faces' luma from the given tiles into a flash-off brightness. The square root makes
// the weight follow the faces' edge length, not their area: faces over 16 whole tiles give W 4096
// and weight 256, so luma 200 and brightness 400 come to 350.
uint32_t CAEAFE::ReCalculateLODOffAverage(uint32_t offBrightness, sCIspFDProcDescr const& descr,
                                          uint32_t const (*tiles)[kCols], int x, int y, int w, int h, int cols,
                                          int rows, int maxWeight, uint32_t* faceLuma) {
  ScaleFacesToStats();
  int const n = static_cast<int>(std::min<uint32_t>({descr.words[sCIspFDProcDescr::kCount], kFDProcMaxFaces,
                                                     static_cast<uint32_t>(std::max(faceCount, 0))}));
  uint16_t map[16][16];
  uint32_t const W = AEFaceWeightMap(faceRects, n, x, y, w, h, map);
  uint64_t sum = 0;
  for (int r = 0; r < std::min(rows, 16); ++r)
    for (int c = 0; c < std::min(cols, 16); ++c) sum += uint64_t{map[r][c]} * tiles[r][c];
  uint32_t const luma = W ? static_cast<uint32_t>(sum / W) : 0;
  if (faceLuma) *faceLuma = luma;
  uint32_t const ww = std::min<uint32_t>({isqrt(W) * 4, static_cast<uint32_t>(std::max(maxWeight, 0)), 1024u});
  return static_cast<uint32_t>((uint64_t{ww} * luma + uint64_t{1024 - ww} * offBrightness) >> 10);
}

// The stored faces in statistics coordinates: each edge times the
// statistics' scale (16.16, less its decimation shift).
void CAEAFE::ScaleFacesToStats() {
  // A shift of 32 or more is undefined for a 32-bit value, so it gives scale 0 here. Scale 65536
  // with shift 2 is a quarter: x 400 becomes 100. Without a header the faces shrink to nothing.
  auto shifted = [](uint32_t scale, uint8_t shift) { return shift < 32 ? scale >> shift : 0u; };
  uint64_t const sx = statsHeader ? shifted(statsHeader->scaleX, statsHeader->decimX) : 0;
  uint64_t const sy = statsHeader ? shifted(statsHeader->scaleY, statsHeader->decimY) : 0;
  auto scaled = [](int64_t v, uint64_t s) {
    return static_cast<int32_t>(std::min<uint64_t>((static_cast<uint64_t>(std::max<int64_t>(v, 0)) * s) >> 16,
                                                   INT32_MAX));
  };
  for (int i = 0; i < faceCount; ++i)
    faceRects[i] = {scaled(fdRects[i].x, sx), scaled(fdRects[i].y, sy), scaled(fdRects[i].width, sx),
                    scaled(fdRects[i].height, sy)};
}

// Faces move the metered brightness and the target: the scene's trimmed
// mean against the faces' luma, weighted by their size and smoothed over
// frames; the targets follow the scene's lux.
void CAEAFE::FaceMetering() {
  uint32_t base = 0, face = 0;
  AEFdLuxTargets(static_cast<uint16_t>(luxEstimate[0]), &base, &face);
  fdParams.baseTarget = static_cast<int16_t>(base), fdParams.faceTarget = static_cast<int16_t>(face);
  uint32_t dark = 0, bright = 0;
  // This also covers frames after the capture exposure has been set. It selects the unfiltered
  // result at the end, while the trimmed mean changes only within the sequence.
  bool const flash = flashSequenceActive || flashExposureApplied;
  uint32_t const M =
      AETrimmedSceneMean(tileLuma, tileWeights, fdParams.lowClip, fdParams.highClip, flashSequenceActive, &dark, &bright);
  ScaleFacesToStats();
  int X = 0, Y = 0, W = 0, H = 0;
  StatsTileArea(&X, &Y, &W, &H);
  // A frame the capture marks as not to be face-metered is metered as
  // one without faces.
  int const faces = frameMeta && frameMeta->faceMeteringExcluded ? 0 : faceCount;
  uint32_t const sumW = AEFaceWeightMap(faceRects, faces, X, Y, W, H, subjectHistory.faceWeightMap);
  uint32_t L = 0;
  // The one-frame blend of scene and face, without any smoothing: what a
  // flash exposure meters with. Its face weight is the faces' alone.
  uint32_t unfilteredLuma = 0, unfilteredWeight = 0;
  if (sumW) {
    uint64_t s = 0;
    for (unsigned r = 0; r < 16; ++r)
      for (unsigned c = 0; c < 16; ++c) s += uint64_t{subjectHistory.faceWeightMap[r][c]} * tileLuma[r][c];
    L = static_cast<uint32_t>(s / sumW);
    unfilteredLuma = L;
    unfilteredWeight = isqrt(sumW) * 4;
    floatRectangle rects[5];
    int const k = std::min(faces, 5);
    for (int i = 0; i < k; ++i)
      rects[i] = {static_cast<float>(std::max<int64_t>(int64_t{faceRects[i].x} - X, 0)) / static_cast<float>(W),
                  static_cast<float>(std::max<int64_t>(int64_t{faceRects[i].y} - Y, 0)) / static_cast<float>(H),
                  static_cast<float>(faceRects[i].width) / static_cast<float>(W),
                  static_cast<float>(faceRects[i].height) / static_cast<float>(H)};
    int core = 0;
    if (estimateCorefaceAve(tileLuma, 16, 16, rects, k, &core) && core < 64 && !flash) {
      // A dark face centre takes over: from 64 down to 32 the core's part grows from none to all.
      // Core 48 gives a 0.5, and with L 100 a luma of 74.
      float const a = std::max(0.0f, (static_cast<float>(core) - 32) * 0.03125f);
      L = static_cast<uint32_t>(a * static_cast<float>(L) + (1 - a) * static_cast<float>(core));
    }
  }
  // Without a face, a backlit person (person metering on) is the subject:
  // its head region's luma, weighted by its area; a person whose metering
  // finds no area is no subject. With person metering off a person still
  // counts as a subject, of no weight.
  uint32_t persons = personRegion.count;
  uint64_t baseWeight = sumW;
  bool const personMetering = bodyDetectionEnabled == 1;
  if (!sumW && personMetering && persons >= 1) {
    int pl = 0;
    float pa = 0;
    estimateBodyAve(static_cast<uint16_t const*>(thumbData), thumbStride, &personRegion, static_cast<int>(persons), &pl,
                    &pa);
    // 65536 is also what AEFaceWeightMap sums to for a face filling the window, which puts persons
    // and faces on one scale. The finite test and the limits keep the conversion to an integer
    // defined.
    double const bw = static_cast<double>(pa) * 65536.0;
    baseWeight = std::isfinite(bw) && bw >= 1 ? static_cast<uint64_t>(std::min(bw, 4294967295.0)) : 0;
    if (baseWeight == 0) persons = 0;
    else L = static_cast<uint32_t>(std::max(pl, 0));
  }
  uint32_t w = isqrt(static_cast<uint32_t>(std::min<uint64_t>(baseWeight, 0xFFFFFFFFu))) * 8;
  if (fdaeWeight > 0) w = AESaturate<uint32_t>(static_cast<double>(w) * fdaeWeight);
  // The key target from the frame's luma histogram; without one it keeps
  // its last value (the base target at first).
  int32_t bins[3] = {static_cast<int32_t>(fdDebug[2]), static_cast<int32_t>(fdDebug[3]),
                     static_cast<int32_t>(fdDebug[4])};
  uint32_t const T = AEKeyTarget(lumaHistogram, static_cast<uint16_t>(luxEstimate[0]), fdParams, base,
                                 prevKeyTarget ? prevKeyTarget : base, &prevKeyRatioSmoothed, bins);
  prevKeyTarget = T;
  // With person metering on, the subject's share is held between its
  // bounds (faces too).
  int64_t guarded = w;
  if (personMetering && w >= 1)
    guarded = AEPersonGuard(static_cast<int32_t>(std::min<uint32_t>(w, INT32_MAX)), static_cast<int32_t>(M),
                            static_cast<int32_t>(std::min<uint32_t>(L, INT32_MAX)), static_cast<int32_t>(T),
                            static_cast<int32_t>(face));
  uint32_t const wc = static_cast<uint32_t>(
      std::clamp<int64_t>(guarded, 0, std::max<int16_t>(fdParams.maxSubjectWeight, 0)));
  uint32_t metered = 0, target = 0, wu = 0;
  bool const reset = fdResetRequest != 0;
  AESubjectFrame(&subjectHistory, fdParams, sumW > 0 || persons >= 1, L, wc, M, T, face,
                 firstFrame || instantConvergence, flash, reset, &metered, &target, &wu);
  fdResetRequest = 0;
  // A stage scene pulls the metered brightness toward its brightest block;
  // the frame's class is read against the state before a reset, which
  // disengages the correction (its counter stays).
  sCAEStageClass const stage = AEStageClass(sceneClassAnswered, sceneClassStage, stageDetectEnable != 0,
                                            sceneClassCamera, stageState.active == 1);
  if (reset) stageState.active = 0, stageState.weight = 0;
  AEStageCorrection(&stageState, tileLuma, stage.valid, stage.strong, static_cast<uint16_t>(luxEstimate[0]),
                    subjectHistory.prevSubjectLuma, &metered);
  // The next frame's 2.5% bounds start from the brightness after the stage correction, not before
  // it.
  subjectHistory.prevMeteredBrightness = metered;
  // The diagnostics the host reads with the frame: subject luma and
  // weights, the percentile bins, the key target and the smoothed ratio,
  // the result and the tiles the trimmed mean dropped.
  uint32_t const words[12] = {subjectHistory.prevSubjectLuma, wc, static_cast<uint32_t>(bins[0]),
                              static_cast<uint32_t>(bins[1]), static_cast<uint32_t>(bins[2]), T,
                              static_cast<uint32_t>(prevKeyRatioSmoothed), wu, metered, target, dark, bright};
  // Readers depend on the order: this method takes the bins back from places 2 to 4, and
  // StoreAEParams the bright count from 11.
  std::memcpy(fdDebug, words, sizeof fdDebug);
  // The one-frame values, kept with the snapshots; a flash exposure
  // takes this frame's scene and face as they are.
  int32_t const cap = std::min<int32_t>(fdParams.maxSubjectWeight * 8 / 7, 1024);
  uint32_t const fw = static_cast<uint32_t>(std::clamp<int64_t>(unfilteredWeight, 0, std::max(cap, 0)));
  uint32_t const unfB = ((1024 - fw) * M + unfilteredLuma * fw) >> 10, unfT = (base * (1024 - fw) + face * fw) >> 10;
  uint32_t const values[7] = {unfB, unfT, M, base, unfilteredLuma, face, fw};
  // The order has to match the kUnf indices that GetBrightnessDiff uses on the snapshots.
  std::memcpy(nonFilter, values, sizeof nonFilter);
  if (flash) metered = unfB, target = unfT;
  // In context 1 the last target is the upper limit, so here it can fall but not rise.
  if (contextIndex == 1) target = std::min(target, inputTargetBrightness);
  meteredBrightness = metered;
  inputTargetBrightness = target;
}
