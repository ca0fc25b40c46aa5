// The infrared engine's metering and next settings: tile luma straight
// from the infrared statistics, the first face's brightness, the 90 %
// histogram point, the per-mode exposure rule with the projector request
// and the spacing of the projector's pulses.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/ae_log.h"
#include "camera/ae_engine_ir.h"
#include "camera/fe_stats_header.h"

CAEAFEIR::CAEAFEIR(char const* name, CObject* parent) : CAEAFE(name, parent) {
  std::memset(irExtTemplate, 0, sizeof irExtTemplate);
  irFaceCount = 0, irFaceValue = 0;
  std::memset(irFaces, 0, sizeof irFaces);
  randomSource = nullptr, randomContext = nullptr, randomState = 0;
  aeMode = 0;
  minExposureUsSetting = 1800, minExposureUs = 1800;
  // The colour engine's constructor ran its own set-up; the infrared one
  // (targets, shortest exposure, the 16.666 ms cap) applies from the start.
  Initialize();
  initIRMeta(&irMeta);
  storedValid = 0;
  storedExposureTicks = 0, storedAnalogGain = 256, storedStrobeWord = 0, storedFaceValue = 0;
  heldExposureUs = 0, heldAnalogGain = heldDigitalGain = 256;
}

uint32_t CAEAFEIR::ExposureToExpTimeUS(uint64_t t) const {
  uint64_t const c = sensorClockHz ? sensorClockHz : 1;
  return static_cast<uint32_t>(std::min<uint64_t>((t * 1000000 + c / 2) / c, 0xFFFFFFFFu));
}

uint32_t CAEAFEIR::UsToTicks(uint64_t us) const {
  return static_cast<uint32_t>(std::min<uint64_t>((uint64_t{sensorClockHz} * us + 500000) / 1000000, 0xFFFFFFFFu));
}

uint32_t CAEAFEIR::VsizeToFrameRate(uint32_t v) const {
  uint64_t const d = uint64_t{virtFrmWidth ? virtFrmWidth : 1} * std::max<uint32_t>(v, 1);
  return static_cast<uint32_t>((uint64_t{sensorClockHz} * 256) / d);
}

void CAEAFEIR::initIRMeta(irAEMetaData* m) {
  *m = irAEMetaData{};
  m->maxExposureUs = ExposureToExpTimeUS(maxEITLongFrame);
  m->targetBrightness = inputTargetBrightness = defaultTargetBrightness = 48;
  m->strobeOnFace = m->strobeOnAuto = 0xFF;
  m->nextExposureUs = ExposureToExpTimeUS(currentParams.exposure);
  m->nextAnalogGain = m->nextDigitalGain = 256;
  m->eitUs = static_cast<float>(m->nextExposureUs);
  m->histP90Bin = -1;
  m->faceBrightness = -1;
}

void CAEAFEIR::Initialize() {
  CAEAFE::Initialize();
  inputTargetBrightness = defaultTargetBrightness = 48;
  minExposureUsSetting = 1800;
  hedrixModeWord = 0xFFFFFFFFu, hedrixParamWord = 0, faceStatusWord = 0, faceRangeStatus = 0;
  forcePattern5 = forcePattern6 = 0;
  uint32_t const cap = 16666;
  SetMaxIntegrationTime(&cap);
  heldValid = 0;
  pairCounter = 0;
  coachingPair = coaching3D = 0;
}

void CAEAFEIR::InitExposureModeRanges(EITModeRanges* r) {
  CAEAFE::InitExposureModeRanges(r);
  minExposureUs = minExposureUsSetting ? minExposureUsSetting : ExposureToExpTimeUS(minEIT);
  irMeta.maxExposureUs = ExposureToExpTimeUS(maxEITLongFrame);
  patternExposureTicks = UsToTicks(kPatternExposureUs);
}

unsigned int CAEAFEIR::PropertyWrite(unsigned int id, unsigned int value) {
  if (id == 274) {
    minExposureUs = minExposureUsSetting = value;
    return 0;
  }
  if (id == 269) {
    forcePattern5 = value != 0;
    return 0;
  }
  return CAEAFE::PropertyWrite(id, value);
}

unsigned int CAEAFEIR::PropertyRead(unsigned int id, unsigned int* value) {
  if (id == 269) {
    if (!value) return kAEFail;
    *value = forcePattern5;
    return 0;
  }
  return CAEAFE::PropertyRead(id, value);
}

void CAEAFEIR::SetAEMode(uint32_t mode) {
  aeMode = mode;
  lockEIT = currentParams.currentEIT;
  paramsChanged = 1;
}

void CAEAFEIR::EstimateCurrentBrightness() {
  maxTileLumaChange = 0;
  prevSceneBrightnessEstimate = curSceneBrightnessEstimate;
  minTileLuma = 0xFFFFFFFFu, maxTileLuma = 0;
  if (tileStats) {
    unsigned const rows = std::min(numTilesY, 16u), cols = std::min(numTilesX, kCols);
    for (unsigned r = 0; r < rows; ++r)
      for (unsigned c = 0; c < cols; ++c) {
        uint8_t const* t = tileStats + 64 * (r * numTilesX + c);
        uint32_t red, green, blue, n;
        std::memcpy(&red, t, 4), std::memcpy(&green, t + 16, 4), std::memcpy(&blue, t + 32, 4);
        std::memcpy(&n, t + 48, 4);
        uint64_t const sum =
            uint64_t{pseudoYWeight[0]} * red + uint64_t{pseudoYWeight[1]} * green + uint64_t{pseudoYWeight[2]} * blue;
        uint32_t const luma = n ? static_cast<uint32_t>(std::min<uint64_t>((sum >> 10) / n, 0xFFFFFFFFu)) : 0;
        tileLuma[r][c] = luma;
        uint32_t const d = luma > prevTileLuma[r][c] ? luma - prevTileLuma[r][c] : prevTileLuma[r][c] - luma;
        maxTileLumaChange = std::max(maxTileLumaChange, d);
        prevTileLuma[r][c] = luma;
        minTileLuma = std::min(minTileLuma, luma), maxTileLuma = std::max(maxTileLuma, luma);
      }
  }
  float avg[3];
  CalculateAverageBrightness(avg[0], avg[1], avg[2]);
  if (firstFrame)
    for (int i = 0; i < 3; ++i) avgBrightnessFiltered[i] = avg[i];
  for (int i = 0; i < 3; ++i) {
    if (!instantConvergence)
      avg[i] = static_cast<float>(IIRFilterBrightness(static_cast<uint32_t>(avg[i]),
                                                      static_cast<uint32_t>(avgBrightnessFiltered[i]),
                                                      brightnessConvSpeed));
    avgBrightness[i] = avgBrightnessFiltered[i] = avg[i];
    luxEstimate[i] = static_cast<uint32_t>(EstimateLuxLevel(avg[i], binningGain, currentParams.currentEIT));
  }
  uint32_t const m = ComputedWeightedSum(tileLuma, tileWeights);
  meteredBrightness = m;
  curSceneBrightnessEstimate = std::max<uint32_t>(m, 1);
  if (frameMeta && (frameMeta->projectorPattern == kPatternLit || frameMeta->projectorPattern == kPatternOff) &&
      !frameMeta->faceMeteringExcluded)
    fdIrAE(tileLuma, tileWeights, lumaHistogram, &irMeta);
  inputTargetBrightness = irMeta.targetBrightness;
  meteredBrightness = irMeta.usedBrightness;
  targetSceneBrightness = irMeta.targetBrightness;
}

unsigned int CAEAFEIR::fdIrAE(uint32_t (*tiles)[kCols], uint32_t (*weights)[kCols], uint32_t const* hist,
                              irAEMetaData* m) {
  sAEFrameMeta const* f = frameMeta;
  if (statsHeader)
    m->aeWindow = {statsHeader->tileOriginX, statsHeader->tileOriginY, statsHeader->tileWidth, statsHeader->tileHeight};
  uint32_t const ticks = f ? f->exposure : 0;
  m->frameExposureUs = m->nextExposureUs = ExposureToExpTimeUS(ticks);
  m->nextAnalogGain = f ? f->analogGain : 256;
  m->nextDigitalGain = f && f->digitalGain ? f->digitalGain : 256;
  m->eitUs = ticks ? static_cast<float>((prevEIT * m->frameExposureUs) / ticks) : 0.0f;
  // The stored faces in statistics coordinates.
  sCIspFDRect faces[10];
  int const n = std::min(irFaceCount, 10);
  uint64_t const sx = statsHeader ? statsHeader->scaleX >> std::min<unsigned>(statsHeader->decimX, 31) : 65536;
  uint64_t const sy = statsHeader ? statsHeader->scaleY >> std::min<unsigned>(statsHeader->decimY, 31) : 65536;
  auto scaled = [](int64_t v, uint64_t s) {
    return static_cast<int32_t>(std::clamp<int64_t>((v * static_cast<int64_t>(s)) >> 16, INT32_MIN, INT32_MAX));
  };
  for (int i = 0; i < n; ++i) {
    sCIspFDRect const& r = irFaces[i];
    faces[i] = {scaled(std::max(r.x, 0), sx), scaled(std::max(r.y, 0), sy), scaled(r.width, sx),
                scaled(r.height, sy)};
  }
  computeIRExposureParameters(tiles, weights, hist, n, faces, m);
  return 0;
}

unsigned int CAEAFEIR::computeIRExposureParameters(uint32_t (*tiles)[kCols], uint32_t (*)[kCols],
                                                   uint32_t const* hist, int n, sCIspFDRect const* faces,
                                                   irAEMetaData* m) {
  // Without a histogram the last 90 % point stands.
  if (hist) {
    int64_t total = 0;
    for (unsigned i = 0; i < 256; ++i) total += hist[i];
    auto const t = static_cast<int64_t>(static_cast<double>(total) * 0.9);
    int32_t bin = -1;
    int64_t run = 0;
    for (unsigned i = 0; i < 256 && bin < 0; ++i) {
      run += hist[i];
      if (run >= t) bin = static_cast<int32_t>(i);
    }
    m->histP90Bin = bin;
  }
  m->sceneBrightness = curSceneBrightnessEstimate;
  if (n >= 1) {
    m->faceBrightness = calculateFaceAverage(tiles, &faces[0], m->aeWindow);
    m->usedBrightness = static_cast<uint32_t>(std::max(m->faceBrightness, 0));
  } else {
    m->faceBrightness = -1;
    m->usedBrightness = curSceneBrightnessEstimate;
  }
  m->targetBrightness = inputTargetBrightness;
  return 1;
}

int32_t CAEAFEIR::calculateFaceAverage(uint32_t (*tiles)[kCols], sCIspFDRect const* face, sCAEIRGeometry w) const {
  auto span = [](int64_t pos, int64_t len, int64_t origin, int64_t size, int64_t& s, int64_t& e) {
    if (size == 0) {
      s = e = 0;
      return;
    }
    s = (std::max<int64_t>(pos - origin, 0) * 4096) / size;
    e = ((pos - origin + len) * 4096) / size;
  };
  int64_t xs, xe, ys, ye;
  span(face->x, face->width, w.x, w.width, xs, xe);
  span(face->y, face->height, w.y, w.height, ys, ye);
  int64_t sum = 0, weights = 0;
  for (int r = 0; r < 16; ++r) {
    int64_t const oy = std::min<int64_t>(ye, 256 * (r + 1)) - std::max<int64_t>(ys, 256 * r);
    if (oy <= 0) continue;
    for (int c = 0; c < 16; ++c) {
      int64_t const ox = std::min<int64_t>(xe, 256 * (c + 1)) - std::max<int64_t>(xs, 256 * c);
      if (ox <= 0) continue;
      int64_t const weight = (oy * ox) >> 8;
      sum += int64_t{tiles[r][c]} * weight, weights += weight;
    }
  }
  return weights >= 1 ? static_cast<int32_t>(std::min<int64_t>(sum / weights, INT32_MAX)) : 0;
}

void CAEAFEIR::ApplyProduct(irAEMetaData*, float product, uint32_t cap, uint32_t* exposure, uint16_t* analog,
                            uint16_t* digital) const {
  uint64_t const p = AESaturate<uint64_t>(product);
  uint32_t e = static_cast<uint32_t>(std::min<uint64_t>(p >> 8, cap));
  *analog = *digital = 256;
  if (e == cap) {
    *analog = static_cast<uint16_t>(cap ? std::min<uint64_t>(p / cap, maxHighAGC) : 0);
  } else {
    e = std::max(e, minExposureUs);
  }
  *exposure = e;
}

void CAEAFEIR::calculateNextSettings(irAEMetaData* m) {
  sAEFrameMeta const* f = frameMeta;
  bool const lit = f && f->projectorPattern == kPatternLit;
  float const E = m->eitUs * 256;
  float const T = E * m->targetBrightness / static_cast<float>(std::max<uint32_t>(m->usedBrightness, 1));
  uint32_t const capA = std::min(m->maxExposureUs, maxIntegrationTimeUs);
  uint32_t const capB = std::min(capA, f ? f->projectorExposureLimitUs : capA);
  auto apply = [&](float product, uint32_t cap) {
    ApplyProduct(m, product, cap, &m->nextExposureUs, &m->nextAnalogGain, &m->nextDigitalGain);
  };
  switch (aeMode) {
    case 2:
      apply(lit ? E : T, lit ? capB : capA);
      m->strobeFlag = 0;
      break;
    case 3:
    case 6:
    case 7:
    case 8:
      apply(lit ? T : E, capB);
      m->strobeFlag = static_cast<int16_t>(m->strobeOnFace);
      if (!lit) {
        coachingPair = aeMode == 6 || aeMode == 7;
        coaching3D = aeMode == 7;
      }
      break;
    case 4:
      if (lit) {
        ApplyProduct(m, T, capB, &heldExposureUs, &heldAnalogGain, &heldDigitalGain);
        heldValid = 1;
      }
      apply(E, capB);
      m->strobeFlag = 0;
      break;
    case 5:
      apply(T, capB);
      m->strobeFlag = static_cast<int16_t>(lit ? m->strobeOnFace : 0);
      break;
    default:
      if (lit) {
        if (T >= static_cast<float>(minExposureUs) * 256 || m->frameCounter <= m->projectorRequestFrame) {
          apply(T, capB);
          m->strobeFlag = static_cast<int16_t>(m->strobeOnAuto);
        } else {
          apply(E, capA);
          m->strobeFlag = 0;
        }
      } else if (T < static_cast<float>(static_cast<uint32_t>(maxHighAGC * capA))) {
        apply(T, capA);
        m->strobeFlag = 0;
      } else {
        m->projectorRequestFrame = m->frameCounter;
        apply(static_cast<float>(capB) * 256, capB);
        m->strobeFlag = static_cast<int16_t>(m->strobeOnAuto);
      }
      break;
  }
  if (aeMode != 4) heldValid = 0;
  ++m->frameCounter;
}

void CAEAFEIR::SetParamsToMeetTargetEIT(uint64_t, EITUpdateParams* R, uint32_t) {
  irAEMetaData* m = &irMeta;
  calculateNextSettings(m);
  sAEFrameMeta const* f = frameMeta;
  if (m->strobeFlag && aeMode != 2 && f) m->nextExposureUs = std::min(m->nextExposureUs, f->projectorExposureLimitUs);
  uint32_t const w = virtFrmWidth ? virtFrmWidth : 1;
  R->exposure = UsToTicks(m->nextExposureUs);
  R->vFrameSize = std::min(std::max(R->exposure / w, virtFrmHeight), maxVirtFrmHeight);
  R->secondCount = 0, R->secondRampDown = 0;
  if (m->strobeFlag) {
    // The projector's pulses stay at least 16.5 ms apart: the time from the
    // start of this exposure to the start of the next.
    uint32_t const frameUs = FrameUs(*R);
    uint32_t const d = frameUs - m->nextExposureUs + m->frameExposureUs;
    if (d <= 16499) {
      uint64_t const extra = ((uint64_t{16500 - d} * sensorClockHz + 500000) / 1000000) / w + 1;
      R->vFrameSize += static_cast<uint16_t>(extra);
    }
  }
  R->analogGain = m->nextAnalogGain, R->digitalGain = m->nextDigitalGain;
  R->irUnityGain = 256;
  R->currentEIT = ComputeEIT(R, evMinusRatio);
  R->flags = kFlagsIRUpdate;
  if (aeMode != 8 && ((f && R->exposure != f->exposure) || paramsChanged)) R->flags = kFlagsInfrared;
  lastUpdateExposure = R->exposure, lastUpdateAnalogGain = R->analogGain, lastUpdateDigitalGain = R->digitalGain;
}

uint32_t CAEAFEIR::FrameUs(EITUpdateParams const& p) const {
  uint32_t const lineProduct = p.vFrameSize * virtFrmWidth;  // 32 bits, as the sensor's frame counter
  return ExposureToExpTimeUS(lineProduct);
}

void CAEAFEIR::initHEDRIXAEParams(uint32_t us, uint16_t gain, uint32_t strobeType) {
  irMeta.frameExposureUs = irMeta.nextExposureUs = us;
  irMeta.nextAnalogGain = gain, irMeta.nextDigitalGain = 256;
  irMeta.strobeFlag = strobeType == 3 ? 0xFF : 0;
  irMeta.eitUs = static_cast<float>(static_cast<uint32_t>(gain * us)) / 256;
}

void CAEAFEIR::StoreHEDRIXAEParams(bool faceAE) {
  storedAnalogGain = irMeta.nextAnalogGain;
  storedStrobeWord = faceAE ? 3 : 0;
  storedFaceValue = irFaceValue;
  storedValid = 1;
  storedExposureTicks = UsToTicks(irMeta.nextExposureUs);
}

void CAEAFEIR::SetMiscAEParams(sAEIRMiscParam const* p) {
  if (!p) return;
  if (p->kind == 0) hedrixModeWord = p->first, hedrixParamWord = p->second;
  else if (p->kind == 1) faceStatusWord = p->first;
  else if (p->kind == 2) forcePattern6 = static_cast<uint8_t>(p->first & 0xFF);
}

void CAEAFEIR::SetFaceData(int count, sCIspFDRect const* faces, uint32_t faceValue, sCIspMetaDataSharedAE* host) {
  irFaceCount = faces ? std::clamp(count, 0, 10) : 0;
  for (int i = 0; i < irFaceCount; ++i) irFaces[i] = faces[i];
  irFaceValue = faceValue;
  faceRangeStatus = irFaceCount != 0 && faceValue > 400 ? 4 : 2;
  if (host) std::memcpy(host->bytes + sCIspMetaDataSharedAEIR::kFaceRange, &faceRangeStatus, 4);
}
