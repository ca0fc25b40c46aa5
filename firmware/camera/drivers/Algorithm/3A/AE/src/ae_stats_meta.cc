// Statistics in (the checked statistics record) and metadata out (the
// result for capture, the host-shared AE section, the intermediate gain).
#include <algorithm>
#include <cstring>

#include "camera/ae_log.h"
#include "camera/ae_engine.h"
#include "camera/fe_stats_header.h"

namespace {

template <typename T>
void Put(sCIspMetaDataSharedAE* host, uint32_t offset, T v) {
  std::memcpy(host->bytes + offset, &v, sizeof v);
}

// A float as s32, truncated (NaN 0, the range's ends beyond it).
int32_t S32(float v) { return v == v ? static_cast<int32_t>(std::clamp<double>(v, INT32_MIN, INT32_MAX)) : 0; }

}  // namespace

unsigned int CAEAFE::SetStats(sAEFrameMeta const* meta, _FE_3A_Stats_Wendo const* stats, uint32_t statsSize,
                              void const* thumb, uint32_t stride) {
  thumbData = thumb, thumbStride = stride;
  FrameTake(meta);
  tileStats = nullptr, statsHeader = nullptr, windowConfig = windowStats = nullptr, lumaHistogram = nullptr;
  if (!stats || statsSize < sizeof(_FE_3A_Stats_Wendo)) {
    if (stats && !statsRefused) AE_ERR("%s: statistics record of %u bytes refused\n", Name(), statsSize);
    statsRefused = stats != nullptr;
    return kAEFail;
  }
  uint64_t const x = stats->tilesX, y = stats->tilesY, n = x * y;
  uint64_t const tilesEnd = uint64_t{stats->tileOffset} + n * 64;
  bool ok = x >= 1 && y >= 1 && x <= kCols && y <= kRows && n <= kMaxTiles && tilesEnd <= statsSize;
  uint64_t windows = 0;
  if (ok && meteringMode == kMeteringWindows) {
    windows = FEStatsAEAWBElementsOffset(*stats);
    ok = windows + 4 * 96 <= statsSize;
  }
  if (!ok) {
    if (!statsRefused)
      AE_ERR("%s: statistics of %ux%u tiles at %u (%u bytes) refused\n", Name(), static_cast<unsigned>(x),
             static_cast<unsigned>(y), stats->tileOffset, statsSize);
    statsRefused = 1;
    return kAEFail;
  }
  statsRefused = 0;
  auto const* base = reinterpret_cast<uint8_t const*>(stats);
  statsHeader = stats;
  tileStats = base + stats->tileOffset;
  numTilesX = static_cast<uint32_t>(x), numTilesY = static_cast<uint32_t>(y), numTiles = static_cast<uint32_t>(n);
  numTilePixels = ((uint32_t{stats->tileWidth} * stats->tileHeight) / numTiles) >> 4;
  // The luma histogram follows the row and column sums and the colour
  // histogram of the first section, when the header has it; one that does
  // not fit the record is none.
  if (stats->histEnabled) {
    uint64_t const at = uint64_t{stats->firstSectionOffset} + (stats->rowSumsEnabled ? stats->rowSumHeight : 0u) +
                        (stats->colSumsEnabled ? stats->rowSumWidth : 0u) + (stats->colorHistEnabled ? 16384u : 0u);
    if (at % 4 == 0 && at + 256 * 4 <= statsSize) lumaHistogram = reinterpret_cast<uint32_t const*>(base + at);
  }
  if (meteringMode == kMeteringWindows) {
    windowConfig = base + 4;
    windowStats = base + windows;
    floatingWindowEnabled = stats->anyAE != 0;
  }
  return 0;
}

void CAEAFE::GetMetaData(sAEFrameMeta const* meta, sAEMetaData* o, sCIspMetaDataSharedAE* host) {
  MetaDataFill(meta, o, host, false);
}

void CAEAFE::MetaDataFill(sAEFrameMeta const* meta, sAEMetaData* o, sCIspMetaDataSharedAE* host, bool request) {
  if (!o) return;
  EITUpdateParams& p = currentParams;
  p.frameWords[0] = p.frameWords[1] = 0;
  o->flags |= p.flags;
  o->exposure = p.exposure, o->analogGain = p.analogGain, o->digitalGain = p.digitalGain;
  o->vFrameSize = p.vFrameSize;
  o->flickerFreq = flickerFreq;
  o->avgBrightness = AESaturate<int32_t>(avgBrightness[0] + 0.5);
  for (int i = 0; i < 3; ++i) o->lux[i] = static_cast<uint16_t>(luxEstimate[i]);
  o->binningGain = binningGain;
  o->maxHighAGC = static_cast<uint16_t>(maxHighAGC);
  o->csResult = static_cast<uint32_t>(csResult);
  o->curSceneBrightnessEstimate = o->curSceneBrightnessEstimate2 = curSceneBrightnessEstimate;
  o->isStable = isStable, o->gainAtCap = gainAtCap, o->csSettling = csSettling;
  o->target = targetSceneBrightness;
  o->numTilesX = static_cast<uint16_t>(numTilesX), o->numTilesY = static_cast<uint16_t>(numTilesY);
  std::memset(o->tileLuma, 0, sizeof o->tileLuma);
  for (unsigned yy = 0; yy < std::min(numTilesY, 16u); ++yy)
    for (unsigned xx = 0; xx < std::min(numTilesX, 16u); ++xx) o->tileLuma[yy][xx] = tileLuma[yy][xx];
  o->maxTileLumaChange = maxTileLumaChange;
  o->currentEIT = p.currentEIT;
  o->hdrExposureRatio = hdrExposureRatio;
  o->evMinusRatio = static_cast<uint16_t>(evMinusRatio);
  o->exposureBias = static_cast<uint16_t>(exposureBias);
  o->minTileLuma = minTileLuma, o->maxTileLuma = maxTileLuma, o->exposureBiasTag = exposureBiasTag;
  std::memcpy(o->fdDebug, fdDebug, sizeof o->fdDebug);
  o->meteringMode = static_cast<uint16_t>(meteringMode);
  o->photometerStatus = photometerStatus, o->photometerCount = photometerCount;
  for (int i = 0; i < 2; ++i)
    o->photometerFreq[i] = photometerFreq[i], o->photometerValueA[i] = photometerValueA[i],
    o->photometerValueB[i] = photometerValueB[i];
  o->luxCalibK = luxCalibK, o->luxCalibShift = luxCalibShift;
  for (int i = 0; i < 3; ++i) o->pseudoYWeight[i] = pseudoYWeight[i];
  o->lockRatio = aeMode == 1 && prevEIT ? static_cast<uint16_t>((lockEIT * 256) / prevEIT) : 0;
  o->flashLTMOn = flashLTMEnable != 0;
  o->flashLTMRatio = meta && meta->toneMapRequest == 1 ? flashLTMAdjustment : 1.0f;
  o->sifrOn = meta ? meta->sifrMode : 0;
  o->sifrBlend = p.sifrBlend;
  o->secondLines = p.secondLines, o->secondExposure = p.secondExposure;
  o->secondAnalogGain = p.secondAnalogGain, o->secondDigitalGain = p.secondDigitalGain;
  o->secondCount = p.secondCount, o->secondRampDown = p.secondRampDown;
  o->evMinusSettled = !evMinusConverging;
  o->cleared = 0, o->cleared64 = 0;
  p.flags = 0;
  p.clearedByMeta = 0;
  if (host) GetHostMetaData(meta, host);
  // The frame is done: its statistics and thumbnail go back to their owners.
  statsHeader = nullptr, tileStats = nullptr, thumbData = nullptr;
  windowConfig = windowStats = nullptr;
  // An update handed out: it is in flight until the frame metadata reports
  // its counter.
  if (o->flags != 0 && !flashExposureApplied && !request) {
    pendingValid = 1;
    pendingCounter = static_cast<uint16_t>(aeUpdateCounter + 1);
    pendingParams = p;
    pendingParams.flags = o->flags;
    aeUpdateCounter = pendingCounter;
  }
}

void CAEAFE::GetHostMetaData(sAEFrameMeta const* meta, sCIspMetaDataSharedAE* host) {
  if (!host) return;
  using H = sCIspMetaDataSharedAE;
  unsigned const rows = std::min(numTilesY, kRows), cols = std::min(numTilesX, kCols);
  Put<uint16_t>(host, H::kFilled, 1);
  if (meta && meta->aeCounterInUse) Put<uint32_t>(host, H::kStable, isStable);
  Put<uint32_t>(host, H::kFlickerFreq, flickerFreq);
  Put<uint32_t>(host, H::kFlickerChanged, flickerChanged);
  Put<uint32_t>(host, H::kBrightness, curSceneBrightnessEstimate);
  Put<uint32_t>(host, H::kTarget, targetSceneBrightness);
  Put<uint32_t>(host, H::kLux0, luxEstimate[0]);
  std::memcpy(host->bytes + H::kSceneDynamic, sceneDynamicMeteringResult, sizeof sceneDynamicMeteringResult);
  unsigned k = 0;
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < cols; ++x) host->bytes[H::kDynamicWeights + k++] = static_cast<uint8_t>(dynamicTileWeights[y][x]);
  Put<uint32_t>(host, H::kExposureMode, exposureMode);
  Put<uint32_t>(host, H::kAtFlickerMax, exposureAtFlickerMax);
  Put<uint32_t>(host, H::kAtMax, exposureAtMax);
  Put<uint32_t>(host, H::kGainAtCap, gainAtCap);
  Put<uint16_t>(host, H::kExposureBias, static_cast<uint16_t>(exposureBias));
  Put<uint16_t>(host, H::kMeteringMode, static_cast<uint16_t>(meteringMode));
  host->bytes[H::kTilesX] = static_cast<uint8_t>(numTilesX);
  host->bytes[H::kTilesY] = static_cast<uint8_t>(numTilesY);
  Put<uint16_t>(host, H::kTileMatrixOn, tilesMatrixMetaDataEnable ? 1 : 0);
  std::memset(host->bytes + H::kTileMatrix, 0, 2 * kMaxTiles);
  if (tilesMatrixMetaDataEnable) {
    k = 0;
    for (unsigned y = 0; y < rows; ++y)
      for (unsigned x = 0; x < cols; ++x) Put<uint16_t>(host, H::kTileMatrix + 2 * k++, static_cast<uint16_t>(tileLuma[y][x]));
    uint32_t largest = 0;
    for (uint32_t b : faceHistogram) largest = std::max(largest, b);
    for (unsigned b = 0; b < 256 && k < kMaxTiles; ++b, ++k) {
      uint32_t const v = largest < 65536 ? faceHistogram[b] : static_cast<uint32_t>(uint64_t{faceHistogram[b]} * 1024 / largest);
      Put<uint16_t>(host, H::kTileMatrix + 2 * k, static_cast<uint16_t>(v));
    }
  }
  std::memcpy(host->bytes + H::kFdDebug, fdDebug, sizeof fdDebug);
  Put<uint64_t>(host, H::kPrevEIT, prevEIT);
  Put<uint32_t>(host, H::kPrevBrightness, prevSceneBrightnessEstimate);
  Put<uint16_t>(host, H::kAEMode, static_cast<uint16_t>(aeMode));
  Put<uint16_t>(host, H::kLockRatio, lockEIT ? static_cast<uint16_t>((prevEIT * 256) / lockEIT) : 0);
  Put<uint64_t>(host, H::kLockEIT, lockEIT);
  Put<int32_t>(host, H::kAvgBrightness, AESaturate<int32_t>(avgBrightness[0] + 0.5));
  Put<uint32_t>(host, H::kMaxTileLumaChange, maxTileLumaChange);
  Put<uint32_t>(host, H::kLux1, luxEstimate[1]);
  Put<uint32_t>(host, H::kLux2, luxEstimate[2]);
  std::memcpy(host->bytes + H::kPhotometerFreq, photometerFreq, sizeof photometerFreq);
  std::memcpy(host->bytes + H::kPhotometerA, photometerValueA, sizeof photometerValueA);
  std::memcpy(host->bytes + H::kPhotometerB, photometerValueB, sizeof photometerValueB);
  Put<uint16_t>(host, H::kPhotometerStatus, static_cast<uint16_t>(photometerStatus));
  Put<int32_t>(host, H::kMotion0, motionParams[0] * 2);
  Put<int32_t>(host, H::kMotion1, motionParams[1] * 64 / 24);
  if (meta && meta->noFlashToneMap == 0) Put<uint32_t>(host, H::kFlashLTM, flashLTMEnable);
  // The last slow-sync evaluation, truncated.
  sSlowSyncDebug const& d = slowSyncDebug;
  int32_t const slowSync[8] = {S32(d.ambient * 1000), S32(d.ambientFW * 1000),
                               S32(d.flash * 1000),   S32(d.flashFW * 1000),
                               S32(d.resultA),        S32(d.resultB),
                               S32(d.balanceA),       S32(d.balanceB)};
  std::memcpy(host->bytes + H::kSlowSync, slowSync, sizeof slowSync);
  // The flash's share, the flash-off snapshot and the slow-sync lumas of
  // the used tiles, row after row (the lumas' low 16 bits).
  k = 0;
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < cols; ++x, ++k) {
      Put<uint16_t>(host, H::kFlashTileGain + 2 * k, flashTileGainMap[y][x]);
      Put<uint16_t>(host, H::kFlashOffTileLuma + 2 * k, static_cast<uint16_t>(flashOffTileLuma[y][x]));
      Put<uint16_t>(host, H::kSlowSyncTileLuma + 2 * k, static_cast<uint16_t>(slowSyncTileLuma[y][x]));
    }
  int32_t const faces[2] = {S32(d.faceOff * 1000), S32(d.facePre * 1000)};
  std::memcpy(host->bytes + H::kSlowSyncFaces, faces, sizeof faces);
}

void CAEAFE::GetIntermediateGain(sAEFrameMeta const* meta, sAEMetaData* o) {
  if (!meta || !o || !(o->flags & 0x2) || meta->exposure == 0) return;
  double const old = meta->exposure * (meta->analogGain / 256.0) * (meta->gainB / 256.0) * (meta->gainC / 256.0);
  double const next = o->analogGain / 256.0 * o->exposure;
  auto const mid = AESaturate<uint64_t>((old + next) * 0.5);
  if (mid <= meta->exposure) return;
  uint64_t const gain = std::min<uint64_t>((mid * 256) / meta->exposure, maxHighAGC);
  o->flags |= kFlagsIntermediate;
  o->intermediateGain = static_cast<uint16_t>(gain);
  o->intermediateEIT = ((uint64_t{static_cast<uint16_t>(gain)} * meta->exposure >> 8) * evMinusRatio) >> 8;
}

void CAEAFE::GetMetaDataExpBias(sAEFrameMeta const* meta, uint64_t eit, sAEMetaDataExt* out,
                                sCIspMetaDataSharedAE* host, bool apply) {
  if (!out) return;
  FrameTake(meta);
  aeLocked = apply;
  if (apply) {
    if (meta && meta->contextConfig != contextIndex)
      UpdateEITBoundaries(static_cast<eContextSwitchConfiguration>(meta->contextConfig));
    uint64_t t = uint64_t{exposureBiasRatio} * eit;
    if (evMinusEnable) t = evMinusRatio ? (t & ~uint64_t{0xFF}) / evMinusRatio : 0;
    else t /= 256;
    t = ClampEIT(t);
    if (expGainTables[4].source != 0)
      SetParamsToMeetTargetEIT(t, static_cast<eCAETableType>(4), &currentParams, false, false, 0, 0, 0.0f, -1);
    else
      SetParamsToMeetTargetEIT(t, &currentParams, 0);
    currentParams.currentEIT = ComputeEIT(&currentParams, evMinusRatio);
    currentParams.flags |= kFlagsTiming;
  } else {
    currentParams.flags = 0;
    out->base.flags = 0;
  }
  out->RequestClear();  // a fixed-bias or manual output carries no request
  MetaDataFill(meta, &out->base, host, out->bracketOutput || out->requestKind);
}

void CAEAFE::GetMetaDataExpManual(sAEFrameMeta const* meta, sAEMetaDataExt* out, CAEManualExposureGainSet* manual,
                                  sCIspMetaDataSharedAE* host, sAEManualTiming const* timing) {
  if (!out || !manual || !timing) return;
  FrameTake(meta);
  if (meta && meta->contextConfig != contextIndex)
    UpdateEITBoundaries(static_cast<eContextSwitchConfiguration>(meta->contextConfig));
  double const clock = timing->sensorClock;
  uint32_t us = manual->exposureUs;
  uint32_t periodUs = 0;
  uint32_t rate = manual->frameRate;
  if (rate) {
    rate = std::min<uint32_t>(std::max<uint32_t>(rate, timing->lowestRate), timing->highestRate);
    manual->frameRate = rate;
    periodUs = rate ? 256000000u / rate : 0;
    us = std::min(us, periodUs);
  }
  auto const ticks = AESaturate<uint32_t>(us * clock / 1e6 + 0.5);
  bool const second = meta && meta->sifrMode && (!rate || us + 16085 < periodUs);
  uint32_t secondTicks = 0, secondLines = 0;
  if (second) {
    uint32_t const t2 = us < 64340 ? us / 4 : 16085;
    secondTicks = AESaturate<uint32_t>(t2 * clock / 1e6 + 0.5);
    secondLines = timing->lineTimeUs > 0 ? AESaturate<uint32_t>(16085 / timing->lineTimeUs) : 0;
  }
  uint32_t lines = 0;
  if (timing->lineLength) {
    uint64_t const clock256 = uint64_t{timing->sensorClock} * 256;
    if (rate) {
      lines = static_cast<uint32_t>(clock256 / rate / timing->lineLength);
    } else {
      uint32_t const longest =
          timing->lowestRate ? static_cast<uint32_t>(clock256 / timing->lowestRate / timing->lineLength) : 0xFFFFFFFFu;
      lines = std::min(std::max((secondTicks + ticks) / timing->lineLength, timing->minLines), longest);
    }
  }
  EITUpdateParams& p = currentParams;
  p.analogGain = manual->analogGain, p.digitalGain = manual->digitalGain;
  p.exposure = ticks, p.secondExposure = secondTicks, p.vFrameSize = lines;
  p.secondAnalogGain = second ? manual->analogGain : 0;
  p.secondDigitalGain = second ? manual->digitalGain : 0;
  p.secondLines = secondLines, p.secondRampDown = 0, p.secondCount = second ? 1 : 0;
  p.flags |= kFlagsTiming;
  p.currentEIT = ComputeEIT(&p, evMinusRatio);
  out->RequestClear();  // a fixed-bias or manual output carries no request
  out->manualFrameWord = manual->passThrough2;
  out->base.manualGain = manual->passThrough;
  out->secondPassThrough = second ? manual->passThrough : 0;
  out->requestKind = sAEMetaDataExt::kRequestManual;
  MetaDataFill(meta, &out->base, host, true);
}
