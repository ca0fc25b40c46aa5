// The engine object: construction, defaults, reset, properties, setters,
// the flicker step tables, the applied-exposure intake and the dump.
#include "camera/ae_engine.h"

#include <algorithm>
#include <cstring>

#include "camera/ae_log.h"
#include "bsp/heap.h"
#include "yomble/containers.h"
#include "yomble/logger.h"

namespace {

// The upper-left quadrant of the built-in centre weights; the table is
// symmetric about both axes.
constexpr uint8_t kCentreQuadrant[8][8] = {
    {25, 30, 35, 40, 44, 47, 50, 51}, {30, 36, 42, 47, 52, 56, 59, 61}, {35, 42, 48, 55, 61, 65, 69, 71},
    {40, 47, 55, 62, 69, 74, 78, 80}, {44, 52, 61, 69, 76, 82, 86, 88}, {47, 56, 65, 74, 82, 88, 93, 95},
    {50, 59, 69, 78, 86, 93, 98, 100}, {51, 61, 71, 80, 88, 95, 100, 103},
};

// Default lux nodes and their gains, in matching order. Initialize copies them by the size of its
// member arrays, so both tables must stay at least as long as luxTargetLux and luxTargetGain.
constexpr uint16_t kLuxNodes[8] = {20, 80, 160, 320, 2600, 2600, 2600, 2600};
constexpr uint16_t kLuxGains[8] = {161, 222, 256, 296, 442, 442, 442, 442};
constexpr unsigned kFDExposureStateSize = 4644;

}  // namespace

// Folds a 16 x 16 position onto the stored quadrant: indices 8 to 15 mirror back to 7 to 0. Row
// 12, column 3 reads entry [3][3], which is 62. Both arguments must be below 16, because 15 - row
// is unsigned and would wrap.
uint32_t AECentreWeight(unsigned row, unsigned col) {
  return kCentreQuadrant[row < 8 ? row : 15 - row][col < 8 ? col : 15 - col];
}

// Sets the state that Initialize leaves alone, such as the gain tables, the slow-sync history and
// the face values, then calls Initialize for the rest. A member added to only one of the two
// differs in whether it survives a later Initialize.
CAEAFE::CAEAFE(char const* name, CObject* parent) : CObject(name, parent) {
  tileWeightsSet = 0;
  slowSyncFlash = stageDetectEnable = bodyDetectionEnabled = 0;
  fdaeWeight = 1.0f;
  fdaeWeightMultiplier = 1.0f;
  // Owned by this object and released in the destructor. It is allocated here and not in
  // Initialize, so running Initialize again does not leak it.
  fdExposureState = static_cast<uint8_t*>(_yombleCalloc(1, kFDExposureStateSize));
  oneFrameAEEnable = 1;
  // Must be set before the Initialize call below, which derives altDefaultTables from it.
  boardId = 0;
  lastSensorMode = 3;
  refusedContext = 0xFFFFFFFF;
  statsRefused = 0;
  flashLTMReference = 0;
  std::memset(flashLTMWeights, 0, sizeof flashLTMWeights);
  // Tables keep their values across Initialize: they start empty.
  std::memset(expGainTables, 0, sizeof expGainTables);
  std::memset(&secondaryTable, 0, sizeof secondaryTable);
  // These pointers refer to tables inside this same object, so a plain member-wise copy of the
  // engine would still point at the source's tables.
  for (unsigned t = 0; t < kCAETableTypeCount; ++t) expGainTablePtr[t] = &expGainTables[t];
  std::memset(eitBoundaries, 0, sizeof eitBoundaries);
  std::memset(faceHistogram, 0, sizeof faceHistogram);
  std::memset(fdDebug, 0, sizeof fdDebug);
  savedFaceValues[0] = savedFaceValues[1] = 0;
  faceStateValues[0] = faceStateValues[1] = 0;
  // The slow-sync history starts fresh once, at construction.
  std::memset(ssAmbientTileLux, 0, sizeof ssAmbientTileLux);
  std::memset(ssPreflashTileLux, 0, sizeof ssPreflashTileLux);
  std::memset(ssPrevAmbientTileLux, 0, sizeof ssPrevAmbientTileLux);
  std::memset(ssPrevPreflashTileLux, 0, sizeof ssPrevPreflashTileLux);
  std::memset(slowSyncTileLuma, 0, sizeof slowSyncTileLuma);
  ssLastTime = 0, ssHistoryReset = 1, ssFacesSeen = 0, ssPrevEnable = 0;
  ssPrevAmbient = ssPrevFlash = ssPrevAmbientFW = ssPrevFlashFW = 0;
  ssPrevGain = 0, ssPrevExposure = ssPrevFlashTime = 0;
  slowSyncDebug = sSlowSyncDebug{};
  slowSyncAllowed = 0, slowSyncFrameTimeUs = 0, slowSyncNow = 0;
  slowSyncFlashTime = slowSyncExposureTicks = 0, slowSyncGain = 0;
  Initialize();
  // The lux calibration is set outside Initialize, so a later Initialize keeps whatever values are
  // in place.
  luxCalibK = 472;
  luxCalibShift = 5;
}

CAEAFE::~CAEAFE() { _yombleFree(fdExposureState); }

// Puts limits, targets, gains, flash and metering state back to defaults. The derived steps come
// last because they read the clock, frame size and exposure limits set above them. Gains and
// ratios here use 256 for 1.0.
void CAEAFE::Initialize() {
  virtFrmOffsetX = 4, virtFrmOffsetY = 3;
  virtFrmWidth = 2348, virtFrmHeight = 1632, maxVirtFrmHeight = 1632;
  sifrExtraLines = 0;
  maxAGC = 1920, maxHighAGC = 4096, bracketGainCap = 0;
  sensorBlanking[0] = sensorBlanking[1] = 0;
  maxEITScaleBase = maxEITScale = 256;
  minAG = 256;
  minEITwGainCapTicks = 0, minEITwGainCapInMicroSec = 0, maxGainCapInIntegration = 0;
  shutterRangeScale = 256, shutterLimitUs = 0, shutterLimitTicks = 0, shutterLimitFlickerTicks = 0;

  inputTargetBrightness = defaultTargetBrightness = 200;
  prevSceneBrightnessEstimate = curSceneBrightnessEstimate = 0;
  for (int i = 0; i < 3; ++i) avgBrightnessFiltered[i] = avgBrightness[i] = 0, luxEstimate[i] = 1000;
  meteredBrightness = targetSceneBrightness = 0;
  evMinusRatio = 256, evMinusStrength = 362;
  stableRangeGoIn = stableRangeGoOut = 8;
  evMinusConverging = evMinusEnable = gainConvNormalization = instantConvergence = 0;
  lines30fps = 0;
  // The saved pair is what Reset copies back, so both pairs start equal.
  gainConvSpeed[0] = gainConvSpeed[1] = gainConvSpeedSaved[0] = gainConvSpeedSaved[1] = 255;
  pendingValid = 0, pendingCounter = 0;
  std::memset(&pendingParams, 0, sizeof pendingParams);
  exposureLatency = 2, gainLatency = 1;
  brightnessConvSpeed = 255;
  hdrExposureRatio = 256;
  sifrRatio = 0, sifrTurnoffEIT = 0, limitsDirty = 0, sifrGain = 0;
  prevEIT = 0, minEIT = 157, maxEIT = 0;
  // Same sum that Configure makes: minEIT plus height times width, 157 + 1632 * 2348 = 3832093.
  // Change these together with the frame size above.
  maxEITOfOneFrame = maxEITLongFrame = 3832093;
  maxExposureFlickerAligned = 0;
  // Height times width without minEIT, as in Configure: 1632 * 2348 = 3831936.
  maxFrameTicks = 3831936;
  // Half a mains cycle in sensor clock ticks, since lamps flicker at twice the mains frequency:
  // 46700000 / 120 = 389166.7, rounded to 389167.
  flickerPeriod = 389167;
  // Frequencies are held with 16 fraction bits, so 60 Hz is 60 << 16 = 3932160.
  flickerFreq = 60u << 16;
  photometerCount = 1;
  photometerFreq[0] = 60u << 16, photometerFreq[1] = 0;
  photometerValueA[0] = photometerValueA[1] = photometerValueB[0] = photometerValueB[1] = 0;
  photometerStatus = 4;
  sensorClockHz = 46700000, sensorClockMHz = 47;
  flickerChanged = paramsChanged = isStable = darkerPending = brighterPending = 0;
  outlierClipCnt = 0, aeMode = 0;
  lockEVMax = 256, lockEVMin = -256, lockEIT = 0;
  property259 = 0xFFFFFFFF;
  exposureMode = 1, meteringMode = kMeteringWeighted;
  std::memset(&currentParams, 0, sizeof currentParams);
  currentParams.vFrameSize = 1632;
  currentParams.exposure = 300000;
  currentParams.analogGain = currentParams.digitalGain = 256;
  currentParams.currentEIT = 300000;
  currentParams.secondExposure = 300000;
  currentParams.secondAnalogGain = currentParams.secondDigitalGain = 256;
  currentParams.secondLines = 816;
  currentParams.secondCount = 0;

  std::memcpy(luxTargetLux, kLuxNodes, sizeof luxTargetLux);
  std::memcpy(luxTargetGain, kLuxGains, sizeof luxTargetGain);
  luxTargetCount = 8, luxTargetEnable = 0;
  exposureBiasTag = 0xDEADBEEF;
  aeUpdateCounter = 0, noUpdateCount = 0;
  exposureBias = exposureBiasTarget = exposureBiasRatio = exposureBiasBase = 256;
  numTilesX = numTilesY = 16, numTiles = 256, numTilePixels = 0;
  firstFrame = 1;
  exposureAtMax = gainAtCap = exposureAtFlickerMax = aeLocked = keepEITLimits = 0;
  frameCopy = sAEFrameMeta{};
  // No frame is attached until FrameTake points frameMeta at frameCopy.
  frameMeta = nullptr, statsHeader = nullptr, tileStats = nullptr;
  std::memset(prevTileLuma, 0, sizeof prevTileLuma);
  std::memset(tileLuma, 0, sizeof tileLuma);
  std::memset(dynamicTileWeights, 0, sizeof dynamicTileWeights);
  windowConfig = windowStats = nullptr, floatingWindowEnabled = 0;
  sceneDynamicMeteringParams = {96, 48, 64, 96, 12, 8, 2, 2, {0, 0}};
  std::memset(sceneDynamicMeteringResult, 0, sizeof sceneDynamicMeteringResult);

  minTileLuma = 0, maxTileLuma = 1023;
  strobeManualOverride = manualITime = 0, manualAnalogGain = manualDigitalGain = 0;
  binningGain = contextBinningGain = 256;
  binningGainLuxThreshold[0] = binningGainLuxThreshold[1] = 0;
  tilesMatrixMetaDataEnable = 0;
  pseudoYWeight[0] = 1024, pseudoYWeight[1] = 2560, pseudoYWeight[2] = 512;
  thumbData = nullptr, thumbStride = 0;
  contextSwitchMode = 0, csResult = -1, contextIndex = 0, csTransitionPoint = 50, csState = 0;
  csSettling = 0, csSettleFrames = 0, maxTileLumaChange = 0, csBrightness = 0;
  evMinusMinUs = 2083, evMinusMaxUs = 7692;
  expGainTableType = kTableDriverModeRanges;
  // The same test as in SetBoardId; keep the two in step. boardId itself is not reset by
  // Initialize.
  altDefaultTables = boardId != 161;
  motionParams[0] = motionParams[1] = 0;
  motionHistory = sAEMotionHistory{};
  faceCount = faceCountFloor = flashOffFaceCount = 0;
  std::memset(faceRects, 0, sizeof faceRects);
  std::memset(fdRects, 0, sizeof fdRects);
  fdDescr = sCIspFDProcDescr{};
  fdWindow[0] = fdWindow[1] = 0;
  fdParams = sCAEFDExposureParameters{};
  subjectHistory = sCAESubjectHistory{};
  prevKeyRatioSmoothed = 0, prevKeyTarget = 0, fdResetRequest = 0;
  // The preflash never counts as bright ambient unless the host says so.
  luxOverride = 0, preflashLuxThreshold = 0xFFFFFFFFu, flashControlWord = 0;
  ambientParams = flashOffParams = preflashParams = sFlashAEParams{};
  std::memset(flashOffTileLuma, 0, sizeof flashOffTileLuma);
  flashOffMotion[0] = flashOffMotion[1] = 0;
  mainFlashTarget = mainFlashTargetHost = mainFlashMinLines = mainFlashFrameHeight = mainFlashMinRatio = 0;
  mainFlashMaxExposure = mainFlashMaxAnalogGain = mainFlashMaxDigitalGain = 0;
  preflashRatioA = 256, preflashRatioB = 256;
  flashLux = ambientLux = preflashLux = mainFlashLux = mainFlashLuxCentre = targetLux = 0;
  biasedFlashTarget = flashStateValue = 0;
  flashFrameSizeChanged = 0;
  std::memset(flashTileGainMap, 0, sizeof flashTileGainMap);
  flashSequenceActive = flashExposureApplied = 0;
  flashLTMEnable = 0, flashLTMAdjustment = 1.0f;
  maxIntegrationTimeUs = 0;
  lastUpdateExposure = 300000, lastUpdateAnalogGain = lastUpdateDigitalGain = 256;
  property271 = 1.0f;
  std::memset(savedMeteringRect, 0, sizeof savedMeteringRect);
  lastAppliedEIT = 0;
  savedMaxEITOfOneFrame = savedMaxEITLongFrame = 0;
  savedMaxAGC = savedMaxHighAGC = 0, savedExposureScale = 256;
  exposureLimitsSaved = gainLimitsSaved = 0;

  // Initialize puts the centre weights back over any the host loaded.
  tileWeightsSet = 0;
  // Relies on tileWeightsSet having just been cleared; with the flag still set, tileWeights would
  // keep the host's values.
  CenterWeightsRestore();
  // The constants are 60 and 50 Hz with 16 fraction bits, and half of each is added to round to
  // nearest. At 46.7 MHz this gives periods of 389167 and 467000 ticks, so 9 and 8 whole periods
  // fit in the default frame of 3832093.
  FlickerStepsBuild(&flickerSteps60, static_cast<uint32_t>((uint64_t{sensorClockHz} * 32768 + 1966080) / 3932160));
  FlickerStepsBuild(&flickerSteps50, static_cast<uint32_t>((uint64_t{sensorClockHz} * 32768 + 1638400) / 3276800));
  activeFlickerSteps = &flickerSteps60;
  // The default manual exposure is a small part of the flicker period: 389167 / 256 = 1520 ticks.
  manualExposureTicks = static_cast<uint32_t>(flickerPeriod / 256);
  InitExposureModeRanges(&eitModeRanges);
}

// Refills the face-metering weights on every call, but the general tile weights only while the
// host has not loaded its own through SetTileWeights.
void CAEAFE::CenterWeightsRestore() {
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned c = 0; c < 16; ++c) {
      centerWeightFDAE[r][c] = static_cast<uint16_t>(AECentreWeight(r, c));
      if (!tileWeightsSet) tileWeights[r][c] = AECentreWeight(r, c);
    }
}

// Lists the exposures that are whole multiples of the flicker period, each with a slope towards
// the next one. Reads maxEITOfOneFrame, so that limit must be set first; a table is not rebuilt by
// itself when the limit changes.
void CAEAFE::FlickerStepsBuild(sCAEFlickerSteps* t, uint32_t period) const {
  std::memset(t, 0, sizeof *t);
  uint32_t const oneFrame = static_cast<uint32_t>(maxEITOfOneFrame);
  // The count stays between 1 and 16. A zero period, or one longer than the frame, still yields
  // one step, which keeps the count - 1 index below valid.
  t->count = period == 0 || period > oneFrame ? 1 : static_cast<uint8_t>(std::min<uint32_t>(16, oneFrame / period));
  // Fills every entry, including those past count; readers must use count to know which steps fit
  // in a frame.
  for (unsigned k = 0; k < sCAEFlickerSteps::kSteps; ++k) t->steps[k].stepEIT = period * (k + 1);
  for (unsigned k = 0; k + 1 < t->count; ++k) {
    uint32_t const a = t->steps[k].stepEIT, b = t->steps[k + 1].stepEIT;
    // Relative growth to the next step, in 1/256 units, scaled by 2^28 / period. With a period of
    // 389167, step 0 doubles: (512 - 256) * 689 = 176384. Step 1 grows by half: (384 - 256) * 689
    // = 88192. The zero checks guard both divisions.
    t->steps[k].stepSlope = a && period ? ((b * 256u) / a - 256u) * ((1u << 28) / period) : 0;
  }
  // The last usable step has no successor to climb to, so its slope is flat.
  t->steps[t->count - 1].stepSlope = 0;
  t->format = 0x0008001C;
}

// Copies the metadata into the engine, so frameMeta stays valid after the caller's record is gone.
// A null record leaves the previous frame in place.
void CAEAFE::FrameTake(sAEFrameMeta const* meta) {
  if (!meta) return;
  // The caller may pass the engine's own copy back in; then there is nothing to copy.
  if (meta != &frameCopy) frameCopy = *meta;
  frameMeta = &frameCopy;
  lastSensorMode = meta->sensorMode;
}

// A lighter restart than Initialize: the clock, frame size, gain caps, flicker tables and current
// exposure stay, while modes, context switching and pending work are cleared.
void CAEAFE::Reset() {
  // The next thumbnail starts a new motion count (zero motion), and the
  // subject history starts again.
  motionHistory.frameCount = 0, motionHistory.motionFrame = 0;
  fdResetRequest = 1;
  faceStateValues[0] = savedFaceValues[0], faceStateValues[1] = savedFaceValues[1];
  expGainTableType = kTableDriverModeRanges;
  contextSwitchMode = 0;
  csResult = -1, contextIndex = 0;
  csSettling = 0, csSettleFrames = 0, csState = 0;
  evMinusRatio = 256;
  hdrExposureRatio = 256;
  evMinusConverging = evMinusEnable = 0;
  minTileLuma = 0, maxTileLuma = 1023;
  exposureBiasTag = 0xDEADBEEF;
  // Goes back to the speeds last given to SetConvergenceSpeed, or to 255 if none were given since
  // Initialize.
  gainConvSpeed[0] = gainConvSpeedSaved[0], gainConvSpeed[1] = gainConvSpeedSaved[1];
  inputTargetBrightness = defaultTargetBrightness;
  pendingValid = 0;
  // Lets the next Configure take its exposure limits from the frame size alone, dropping the cap
  // that SetMaxIntegrationTime asked it to keep.
  keepEITLimits = 0;
  noUpdateCount = 0;
  aeMode = 0;
  property259 = 0xFFFFFFFF;
}

// --- properties ----------------------------------------------------------------

unsigned int CAEAFE::PropertyWrite(unsigned int id, unsigned int value) {
  // Returns 0 for a handled id and kAEFail for an unknown one. Cases that change exposure limits
  // also rebuild eitModeRanges, and paramsChanged marks that the exposure parameters have changed.
  switch (id) {
    case 256:
      shutterRangeScale = value;
      InitExposureModeRanges(&eitModeRanges);
      paramsChanged = 1;
      return 0;
    case 257: {
      shutterLimitUs = value;
      // Microseconds to clock ticks. The 64-bit product is needed: at 46.7 MHz it passes 32 bits
      // from 92 microseconds up.
      shutterLimitTicks = uint64_t{sensorClockHz} * value / 1000000;
      uint64_t const p = flickerPeriod;
      // Rounds the limit down to whole flicker periods, but lets a limit up to 2% short still
      // count as the next period. With a period of 389167, 16600 us is 775220 ticks; adding 7783
      // gives 783003, which holds two periods, so the result is 778334. Without the tolerance it
      // would drop to one.
      shutterLimitFlickerTicks = p ? ((shutterLimitTicks + p / 50) / p) * p : 0;
      // A limit shorter than about one period rounds to zero, as does a zero flicker period; it is
      // stored as 1 so the field does not end up zero.
      if (shutterLimitFlickerTicks == 0) shutterLimitFlickerTicks = 1;
      InitExposureModeRanges(&eitModeRanges);
      paramsChanged = 1;
      return 0;
    }
    case 258:
      aeMode = value;
      // Captures the current exposure on every write of aeMode, whatever the value, so writing the
      // same mode again moves the lock to the present EIT.
      lockEIT = currentParams.currentEIT;
      paramsChanged = 1;
      return 0;
    case 259:
      property259 = value;
      return 0;
    case 260:
      if (evMinusEnable != value) paramsChanged = 1;
      evMinusEnable = value != 0;
      return 0;
    case 261:
      // Values below 256 are raised to 256, so a strength written here is at least 1.0.
      evMinusStrength = std::max(value, 256u);
      paramsChanged = 1;
      return 0;
    case 262:
      preflashLuxThreshold = value;
      return 0;
    case 264:
      paramsChanged = expGainTableType != value;
      expGainTableType = value;
      return 0;
    case 267:
      flashControlWord = value;
      return 0;
    case 268:
      slowSyncFlash = value != 0;
      return 0;
    case 271:
      // The value arrives with 8 fraction bits: 384 becomes 1.5.
      property271 = static_cast<float>(value) / 256.0f;
      return 0;
    case 272:
      inputTargetBrightness = defaultTargetBrightness = value;
      return 0;
    // Accepted and ignored, so callers that write it do not get an error.
    case 274:
      return 0;
    case 275:
      hdrExposureRatio = static_cast<uint16_t>(value);
      return 0;
    case 276:
      luxOverride = value;
      return 0;
    case 277:
      // Sensor mode 3 is the constructor's starting value; while it stands, the write succeeds
      // without touching a table. Otherwise only 2 and 3 are passed on, and any other value
      // becomes 0.
      if (lastSensorMode != 3)
        return ExposureGainTableSet(lastSensorMode, static_cast<eCAETableType>(4), 0, nullptr,
                                    static_cast<uint8_t>(value == 2 || value == 3 ? value : 0));
      return 0;
    default:
      AE_ERR("%s:PropertyWrite %d not handled!\n", Name(), static_cast<int>(id));
      return kAEFail;
  }
}

unsigned int CAEAFE::PropertyRead(unsigned int id, unsigned int* value) {
  // Only some of the writable ids can be read back. On failure *value is left as it was, so
  // callers must check the result before using it.
  if (!value) return kAEFail;
  switch (id) {
    case 256: *value = shutterRangeScale; return 0;
    case 257: *value = shutterLimitUs; return 0;
    case 258: *value = aeMode; return 0;
    case 259: *value = property259; return 0;
    case 260: *value = evMinusEnable; return 0;
    case 261: *value = evMinusStrength; return 0;
    case 262: *value = preflashLuxThreshold; return 0;
    case 264: *value = expGainTableType; return 0;
    default: return kAEFail;
  }
}

// --- setters ---------------------------------------------------------------------

unsigned int CAEAFE::SetTileWeights(unsigned int cols, unsigned int rows, uint8_t const* w) {
  // Checked before anything is written, so a refused call leaves the old weights whole. A grid
  // smaller than the table is allowed.
  if (!w || rows > kRows || cols > kCols) {
    AE_ERR("%s: tile weights %u x %u refused (at most %u rows of %u)\n", Name(), cols, rows, kRows, kCols);
    return kAEFail;
  }
  // The source is packed row by row with cols as its stride, not kCols. Cells outside the given
  // grid keep their earlier weights.
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols; ++c) tileWeights[r][c] = w[r * cols + c];
  // From here on CenterWeightsRestore leaves tileWeights alone, until Initialize clears the flag.
  tileWeightsSet = 1;
  return 0;
}

void CAEAFE::SetStabilityToUnstable(uint32_t const* v) { stableRangeGoIn = stableRangeGoOut = *v; }

// The normal cap can only go down here, while the high cap follows the argument both ways.
// Starting from 1920, a cap of 1024 followed by 3000 leaves maxAGC at 1024 and maxHighAGC at 3000.
// Raising maxAGC again takes SetMaxFrameRateGainLimit or Initialize.
void CAEAFE::SetGainCap(uint32_t const* cap) {
  maxAGC = std::min(*cap, maxAGC);
  maxHighAGC = *cap;
  InitExposureModeRanges(&eitModeRanges);
  limitsDirty = 1;
}

void CAEAFE::SetGainCapMin(unsigned long, uint32_t const* v) {
  // Limits the minimum to maxAGC but not below 256, which is 1.0. The floor is applied last, so it
  // wins if maxAGC is itself below 256.
  minAG = std::max(std::min(*v, maxAGC), 256u);
  InitExposureModeRanges(&eitModeRanges);
}

void CAEAFE::SetMaxGainCapInIntegration(uint32_t const* v) {
  // Zero is kept as zero; any other value is raised to at least 256 and the present minAG. A later
  // change of minAG does not adjust it again.
  maxGainCapInIntegration = *v == 0 ? 0 : std::max({*v, 256u, minAG});
  InitExposureModeRanges(&eitModeRanges);
}

void CAEAFE::SetMinEITwGainCapInMicroSec(uint32_t const* v) {
  minEITwGainCapInMicroSec = *v;
  InitExposureModeRanges(&eitModeRanges);
}

void CAEAFE::SetMaxFrameRateGainLimit(uint32_t const* v) {
  // Replaces the cap outright, so unlike SetGainCap it can also raise it.
  maxAGC = *v;
  InitExposureModeRanges(&eitModeRanges);
}

// An absolute bias becomes the new base with a ratio of 256; a relative one is expressed against
// that base. After an absolute 384, a relative 192 gives 192 * 256 / 384 = 128, or one half. A
// zero base divides as 1. Only the target moves; exposureBias is left alone.
void CAEAFE::SetExposureBiasInternal(uint16_t bias, uint32_t tag, bool relative) {
  exposureBiasTarget = bias;
  if (relative) {
    exposureBiasRatio = (uint32_t{bias} * 256) / (exposureBiasBase ? exposureBiasBase : 1);
  } else {
    exposureBiasRatio = 256;
    exposureBiasBase = bias;
  }
  exposureBiasTag = tag;
  paramsChanged = 1;
}

void CAEAFE::SetExposureBias(uint16_t bias, uint32_t tag, bool relative) {
  SetExposureBiasInternal(bias, tag, relative);
  // Also sets the bias in force, so it takes effect at once and not just as a target.
  exposureBias = bias;
}

void CAEAFE::SetMaxIntegrationTime(uint32_t const* us) {
  maxIntegrationTimeUs = *us;
  uint64_t const t = uint64_t{sensorClockHz} * *us / 1000000;
  // One frame can expose no longer than its own length, whatever time was asked for.
  maxEITOfOneFrame = std::min<uint64_t>(t, minEIT + uint64_t{virtFrmHeight} * virtFrmWidth);
  // Stretches the one-frame limit by the ratio of the tallest frame to the present one, still
  // within the requested time. With 200000 us at 46.7 MHz, t is 9340000; a default 1632-line frame
  // that may grow to 3264 lines gives 3832093 * 2 = 7664186. Needs the line above done first, and
  // a zero height yields 0.
  maxEITLongFrame = virtFrmHeight ? std::min<uint64_t>(t, maxEITOfOneFrame * maxVirtFrmHeight / virtFrmHeight) : 0;
  InitExposureModeRanges(&eitModeRanges);
  limitsDirty = 1;
  paramsChanged = 1;
  // Makes later Configure calls treat these limits as ceilings, so a new frame size can lower them
  // but not raise them.
  keepEITLimits = 1;
}

// Reports the long-frame limit in force, rounded to the nearest microsecond, so it can be less
// than what SetMaxIntegrationTime was given. A zero clock gives 0.
void CAEAFE::GetMaxIntegrationTime(uint32_t* us) const {
  *us = sensorClockHz ? static_cast<uint32_t>((maxEITLongFrame * 1000000 + sensorClockHz / 2) / sensorClockHz) : 0;
}

// Starts with both gains at 256 (1.0), so the whole EIT is carried by the exposure time and the
// two values agree.
void CAEAFE::SetInitialEIT(uint32_t eit) {
  currentParams.exposure = eit;
  currentParams.currentEIT = prevEIT = eit;
  currentParams.analogGain = currentParams.digitalGain = 256;
  currentParams.vFrameSize = virtFrmHeight;
}

void CAEAFE::FlickerPeriodUpdate() {
  // With 16 fraction bits, a shift by 19 gives units of 8 Hz, so below 5 means below 40 Hz. This
  // only logs; the period is still worked out.
  if ((flickerFreq >> 19) < 5)
    AE_ERR("%s: flickerFreq %f < 40", Name(), static_cast<double>(flickerFreq) / 65536.0);
  // Clock divided by twice the mains frequency, rounded to nearest: 32768 is half of the 65536
  // scale. At 46.7 MHz, 50 Hz gives 467000 ticks. A zero frequency gives a zero period, which
  // users of flickerPeriod must allow for.
  flickerPeriod = flickerFreq ? static_cast<uint32_t>((uint64_t{sensorClockHz} * 32768 + flickerFreq / 2) / flickerFreq)
                              : 0;
}

// Recomputes everything that depends on the frame size and clock. The exposure limits and flicker
// period are brought up to date before InitExposureModeRanges runs, so keep that order.
void CAEAFE::Configure() {
  uint64_t const oneFrame = minEIT + uint64_t{virtFrmHeight} * virtFrmWidth;
  uint64_t const longFrame = minEIT + uint64_t{maxVirtFrmHeight} * virtFrmWidth;
  maxEITOfOneFrame = keepEITLimits ? std::min(maxEITOfOneFrame, oneFrame) : oneFrame;
  maxEITLongFrame = keepEITLimits ? std::min(maxEITLongFrame, longFrame) : longFrame;
  FlickerPeriodUpdate();
  InitExposureModeRanges(&eitModeRanges);
  paramsChanged = 1;
  maxFrameTicks = maxVirtFrmHeight * virtFrmWidth;
}

void CAEAFE::SetVirtualFrameSize(uint32_t w, uint32_t h, uint32_t maxH, uint32_t clock) {
  // A zero clock means keep the present one.
  if (clock) sensorClockHz = clock, sensorClockMHz = clock / 1000000;
  virtFrmWidth = w, virtFrmHeight = h, maxVirtFrmHeight = maxH;
  limitsDirty = 1;
  // Records the new geometry for the active context too, so its stored entry matches what the
  // sensor now runs.
  if (contextIndex < kContextConfig5) {
    sEITParams& e = eitBoundaries[contextIndex];
    e.virtFrmWidth = w, e.virtFrmHeight = h, e.maxVirtFrmHeight = maxH, e.sensorClock = clock;
  }
  Configure();
}

void CAEAFE::SetVirtualFrameOffsets(uint32_t x, uint32_t y) {
  virtFrmOffsetX = x, virtFrmOffsetY = y;
  Configure();
}

// Only stores the values. flickerPeriod and the exposure limits keep their old values until
// Configure next runs.
void CAEAFE::SetFlickerDetectionData(uint32_t freq, uint32_t clock) {
  flickerFreq = freq;
  sensorClockHz = clock, sensorClockMHz = clock / 1000000;
}

unsigned int CAEAFE::SetEITBoundaries(eContextSwitchConfiguration cfg, sEITParams const* p) {
  if (cfg >= kContextConfigCount || !p) {
    AE_ERR("%s: context configuration %u refused\n", Name(), static_cast<unsigned>(cfg));
    return kAEFail;
  }
  eitBoundaries[cfg] = *p;
  return 0;
}

sEITParams const* CAEAFE::GetEITBoundaries(eContextSwitchConfiguration cfg) const {
  // Points into the engine's own table, so a later SetEITBoundaries or SetVirtualFrameSize can
  // change what the caller sees. An out-of-range configuration gives null.
  return cfg < kContextConfigCount ? &eitBoundaries[cfg] : nullptr;
}

void CAEAFE::SetPreFrame(uint32_t const*) { CLogger::Print("%s: TO BE IMPLEMENTED!\n", "SetPreFrame"); }
void CAEAFE::GetPreFrame(uint32_t*) { CLogger::Print("%s: TO BE IMPLEMENTED!\n", "GetPreFrame"); }

void CAEAFE::GetControlParam(sAEControlParam* o) const {
  o->brightnessConvSpeed = brightnessConvSpeed;
  o->stableRangeGoOut = stableRangeGoOut;
  o->outlierClipCnt = outlierClipCnt;
  // Whole milliseconds, rounded down: the default 3832093 ticks at 46.7 MHz report as 82.
  o->maxEITOfOneFrameMs = sensorClockHz ? static_cast<uint32_t>(maxEITOfOneFrame * 1000 / sensorClockHz) : 0;
  o->virtFrmWidth = virtFrmWidth, o->virtFrmHeight = virtFrmHeight, o->maxVirtFrmHeight = maxVirtFrmHeight;
  o->maxAGC = maxAGC, o->maxHighAGC = maxHighAGC, o->flickerFreq = flickerFreq, o->meteringMode = meteringMode;
  o->luxCalibK = luxCalibK, o->luxCalibShift = luxCalibShift;
}

void CAEAFE::GetStability(bool& stable, bool& darker, bool& brighter) const {
  stable = isStable, darker = darkerPending, brighter = brighterPending;
}

void CAEAFE::SetExposureRatio(HDRexposureAdjustmentMode mode, uint16_t value) {
  if (mode == kHDRAdjustRatio) {
    hdrExposureRatio = value;
    paramsChanged = 1;
  } else if (mode == kHDRAdjustEVMinus) {
    evMinusStrength = value;
  }
}

unsigned int CAEAFE::StoreFlickerMetaData(eAEPhotometerDataStatus status, uint16_t count, uint32_t const* freq,
                                          uint16_t const* a, uint16_t const* b) {
  // The arrays may be null only when count is 0. A refused record changes nothing, and a shorter
  // one leaves the unused slots with their old contents, so read them up to photometerCount.
  if (count > 2 || (count && (!freq || !a || !b))) {
    AE_ERR("%s: flicker record count %u refused (at most 2)\n", Name(), count);
    return kAEFail;
  }
  photometerCount = count;
  photometerStatus = status;
  for (unsigned i = 0; i < count; ++i) photometerFreq[i] = freq[i], photometerValueA[i] = a[i], photometerValueB[i] = b[i];
  return 0;
}

void CAEAFE::SetConvergenceSpeed(uint8_t l2s, uint8_t s2l) {
  // Sets the working and saved speeds together, so Reset comes back to these values.
  gainConvSpeed[0] = gainConvSpeedSaved[0] = l2s;
  gainConvSpeed[1] = gainConvSpeedSaved[1] = s2l;
}

void CAEAFE::SetBoardId(uint32_t id) {
  boardId = id;
  altDefaultTables = id != 161;
}

void CAEAFE::StopSceneDynamicMetering() {
  meteringMode = kMeteringWeighted;
  std::memset(sceneDynamicMeteringResult, 0, sizeof sceneDynamicMeteringResult);
}

// --- intake and manual setters ---------------------------------------------------------

namespace {

// The gain product split: the whole product in the analogue gain while it
// fits below 256.0, the overflow in the digital gain.
void GainSplit(uint32_t g, uint16_t* analog, uint16_t* digital) {
  // The input has 16 fraction bits and the outputs 8, so 2^24 is 256.0, the first gain that no
  // longer fits 16 bits. A gain of 2.0 is 0x20000: analogue 512, digital 256. A gain of 512.0 is
  // 0x2000000: analogue 65535, digital 512.
  if ((g >> 24) == 0) {
    *analog = static_cast<uint16_t>(g >> 8);
    *digital = 256;
  } else {
    *analog = 0xFFFF;
    *digital = static_cast<uint16_t>((g & 0xFFFFFF00u) / 0xFFFF);
  }
}

}  // namespace

// Takes the exposure and gains that were really applied as the new current state. Later steps then
// work from what the sensor did, not from what was requested.
void CAEAFE::SetCurrentEITUpdateParam(sAEMetaData const* m) {
  // Combines three gains of 8 fraction bits into one of 16, the form GainSplit expects. Analogue
  // 512 with the others at 256 gives 512 * 256 = 131072, or 2.0.
  uint32_t const g = ((uint32_t{m->digitalGain} * m->analogGain) >> 8) * m->manualGain;
  currentParams.exposure = m->exposure;
  // Exposure times total gain times the EV-minus ratio, dropping 8 fraction bits after each
  // product. An exposure of 300000 at gain 2.0 and ratio 256 gives 600000.
  currentParams.currentEIT = ((((uint64_t{g} >> 8) * m->exposure) >> 8) * m->evMinusRatio) >> 8;
  GainSplit(g, &currentParams.analogGain, &currentParams.digitalGain);
  if (m->exposure == 0 || currentParams.currentEIT == 0) {
    AE_WRN("%s: input meta is invalid! Exp (%d)", Name(), static_cast<int>(m->exposure));
    // Falls back to four lines of exposure, 9392 ticks at the default width, and keeps the
    // reported gain. The EIT is rebuilt from these without the EV-minus ratio.
    currentParams.exposure = 4 * virtFrmWidth;
    currentParams.currentEIT = (uint64_t{currentParams.exposure} * (g >> 8)) >> 8;
  }
  // Taken after the fallback, so it holds the value actually adopted.
  lastAppliedEIT = currentParams.currentEIT;
  currentParams.secondCount = m->secondCount;
  currentParams.secondLines = m->secondLines;
  currentParams.secondExposure = m->secondExposure;
  currentParams.secondRampDown = 0;
  if (m->secondCount) {
    // Shifting down and up again clears the low 8 bits but keeps the 16 fraction bits GainSplit
    // needs. With no second exposure, the earlier second gains stay as they were.
    uint32_t const g2 = (uint32_t{m->secondDigitalGain} * m->secondAnalogGain) >> 8 << 8;
    GainSplit(g2, &currentParams.secondAnalogGain, &currentParams.secondDigitalGain);
  }
}

// With updateEIT set, the current EIT is rebuilt from the new time and the gains of the last
// update; the shift by 16 removes the scales of the ratio and the gain. At 46.7 MHz, 10000 us with
// all gains at 1.0 gives 467000.
void CAEAFE::SetIntegrationTime(uint32_t us, bool updateEIT) {
  manualExposureTicks = static_cast<uint32_t>(uint64_t{sensorClockHz} * us / 1000000);
  paramsChanged = 1;
  if (updateEIT)
    currentParams.currentEIT = (uint64_t{manualExposureTicks} * evMinusRatio *
                                ((uint64_t{lastUpdateAnalogGain} * lastUpdateDigitalGain) >> 8)) >>
                               16;
}

void CAEAFE::SetGain(uint16_t gain) {
  // Limited by the high cap, not maxAGC. The gain itself is not stored; it only scales the last
  // update's exposure into a new current EIT. A gain of 512 on 300000 ticks, with digital gain and
  // ratio at 256, gives 600000.
  uint32_t const g = std::min<uint32_t>(gain, maxHighAGC);
  currentParams.currentEIT =
      (uint64_t{evMinusRatio} * lastUpdateExposure * ((uint64_t{g} * lastUpdateDigitalGain) >> 8)) >> 16;
}

void CAEAFE::SetManualMode(eAEManualMode mode) {
  // Any mode other than these two leaves exposureMode unchanged, though paramsChanged is still
  // raised.
  if (mode == kAEManualOff) exposureMode = 1;
  else if (mode == kAEManualOn) exposureMode = 6;
  paramsChanged = 1;
}

void CAEAFE::SetPreSceneBrightness(uint32_t v) {
  // Only seeds the estimate before the first frame; once firstFrame is cleared, the call has no
  // effect.
  if (firstFrame) curSceneBrightnessEstimate = v;
}

void CAEAFE::SetMeteringMode(MeteringMode mode) {
  meteringMode = mode;
  // Choosing a metering mode also switches off the floating window, so it must be enabled again
  // afterwards if wanted.
  floatingWindowEnabled = 0;
}

void CAEAFE::SetPseudoYWeight(uint16_t r, uint16_t g, uint16_t b) {
  pseudoYWeight[0] = r, pseudoYWeight[1] = g, pseudoYWeight[2] = b;
}

// --- the dump --------------------------------------------------------------------

int CAEAFE::Info() const {
  // Returns the sum of what the base class and each output call report. Without an outputter, only
  // the base result comes back.
  int n = CObject::Info();
  tOutputter out = Outputter();
  if (!out) return n;
  n += out("  numTilesX=%d, numTilesY=%d, numTilePixels=%d\n", numTilesX, numTilesY, numTilePixels);
  n += out("  Metering mode: %d, aeMode %d\n", meteringMode, aeMode);
  n += out("  floatingWindowEnabled: %d\n", floatingWindowEnabled);
  n += out("  virtFrmWidth=%d,  virtFrmHeight=%d maxVirtFrmHeight=%d\n", virtFrmWidth, virtFrmHeight,
           maxVirtFrmHeight);
  n += out("  outlierClipCnt=%d, brightnessConvSpeed=%d, flickerFreq=%d, stableRangeGoOut=%d, stableRangeGoIn=%d\n",
           outlierClipCnt, brightnessConvSpeed, flickerFreq, stableRangeGoOut, stableRangeGoIn);
  n += out("  isStable: %s, exposureMode = %d, gainConvSpeed = (l2s %d, s2l %d)\n", isStable ? "YES" : "NO",
           exposureMode, gainConvSpeed[0], gainConvSpeed[1]);
  n += out("  contextSwitchMode %d\n", contextSwitchMode);
  n += out("  maxAGC=%d, maxHighAGC=%d, maxEITOfOneFrame=%lld\n", maxAGC, maxHighAGC,
           static_cast<long long>(maxEITOfOneFrame));
  n += out("  maxShutterEIT=%lld, maxFlickerEIT=%lld, maxAGCEIT=%lld, maxFrameEIT=%lld\n",
           static_cast<long long>(eitModeRanges.maxShutterEIT), static_cast<long long>(eitModeRanges.maxFlickerEIT),
           static_cast<long long>(eitModeRanges.maxAGCEIT), static_cast<long long>(eitModeRanges.maxFrameEIT));
  n += out(" minAG = 0x%x, maxGainCapInIntegration= 0x%x minEITwGainCapInMicroSec %d \n", minAG,
           maxGainCapInIntegration, minEITwGainCapInMicroSec);
  n += out("  currentEIT=%lld, curSceneBrightnessEstimate=%d, targetSceneBrightness=%d\n",
           static_cast<long long>(currentParams.currentEIT), curSceneBrightnessEstimate, targetSceneBrightness);
  n += out("  exposure=%d, analogGain=%d, digitalGain=%d, vFrameSize=%d\n", currentParams.exposure,
           currentParams.analogGain, currentParams.digitalGain, currentParams.vFrameSize);
  n += out("  strobeManualOverride=%d, manualITime=%d, manualAnalogGain=%d, manualDigitalGain=%d\n",
           strobeManualOverride, manualITime, manualAnalogGain, manualDigitalGain);
  n += out(" inputTargetBrightness = %d\n", inputTargetBrightness);
  for (int half = 0; half < 2; ++half)
    n += out(" fdAEDebugParam %d %d %d %d %d %d\n", fdDebug[6 * half], fdDebug[6 * half + 1], fdDebug[6 * half + 2],
             fdDebug[6 * half + 3], fdDebug[6 * half + 4], fdDebug[6 * half + 5]);
  n += out("  tileWeights (%d x %d): \n", numTilesX, numTilesY);
  // Bounded by both the tile counts and the table size, so a larger grid cannot read past
  // tileWeights.
  for (unsigned y = 0; y < numTilesY && y < kRows; ++y) {
    // Each row is assembled in a local buffer through CFile and sent in one call, so it comes out
    // as a single line. The buffer must hold the prefix and five characters per cell, or more if a
    // weight passes four digits.
    char line[256];
    CFile f(line, sizeof line);
    f.Print("   %s ", ":");
    for (unsigned x = 0; x < numTilesX && x < kCols; ++x) {
      char cell[64];
      CFile c(cell, sizeof cell);
      c.Print("%04d ", tileWeights[y][x]);
      f.Print("%s", cell);
    }
    n += out("%s \n", line);
  }
  sCAEExpGainTable const& t = expGainTables[kCAETableLong];
  // Stops at the table's capacity even if count says more.
  for (unsigned i = 0; i < t.count && i < sCAEExpGainTable::kEntries; ++i)
    n += out(" OIS_LONG expGain [%d] (exp %d, gain 0x%x)\n", i, static_cast<int>(t.entries[i].ns),
             t.entries[i].gain);
  return n;
}
