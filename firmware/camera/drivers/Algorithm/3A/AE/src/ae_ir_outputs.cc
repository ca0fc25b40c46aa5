// The infrared engine's outputs: the per-frame output (and the coaching
// frame pair), projector bracketed captures (manual projector brackets,
// biometric doublets, secret probes, GMC captures, pattern records),
// repeat sequences, manual exposures, and the host-shared fields it adds.
// Projector fields go only into the infrared extension of an 8944-byte
// output.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/ae_bytes.h"
#include "camera/ae_log.h"
#include "camera/ae_engine_ir.h"

#define AE_IR_SOURCE "drivers/Algorithm/3A/CAEAFEIR"

namespace {

using L = sAEBracketingLayout;
using X = sAEMetaDataIRExt;

constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

}  // namespace

uint32_t CAEAFEIR::NextRandom() {
  if (randomSource) return randomSource(randomContext);
  // Without the platform's random source the order cannot be drawn: the
  // face frame comes first (no predictable generator stands in for it).
  if (!randomState) AE_ERR("%s: no random source: biometric pairs keep the face frame first\n", Name());
  randomState = 1;
  return 0;
}

void CAEAFEIR::HostAdditions(sCIspMetaDataSharedAE* host) const {
  if (!host) return;
  using H = sCIspMetaDataSharedAEIR;
  AEPut<uint32_t>(host->bytes, H::kHedrixMode, hedrixModeWord);
  AEPut<uint32_t>(host->bytes, H::kFaceRange, faceRangeStatus);
  AEPut<uint32_t>(host->bytes, H::kFaceStatus, faceStatusWord);
  AEPut<uint32_t>(host->bytes, H::kHedrixParam, hedrixParamWord);
  for (unsigned i = 0; i < 4; ++i) {
    int32_t const v[4] = {irFaces[0].x, irFaces[0].y, irFaces[0].width, irFaces[0].height};
    AEPut<uint32_t>(host->bytes, H::kFaceRect + 4 * i, irFaceCount ? static_cast<uint32_t>(v[i]) : 0xFFFFFFFFu);
  }
  unsigned const rows = std::min(numTilesY, 16u), cols = std::min(numTilesX, kCols);
  unsigned k = 0;
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols && k < kMaxTiles; ++c, ++k)
      AEPut<uint16_t>(host->bytes, H::kTileLuma + 2 * k, static_cast<uint16_t>(tileLuma[r][c]));
  AEPut<int32_t>(host->bytes, H::kHistP90, irMeta.histP90Bin);
}

void CAEAFEIR::LogRecord(char const* tag, EITUpdateParams const& p, uint32_t kind, int count, uint32_t ir) const {
  // The line carries the projector codes of a capture: shown only at debug
  // level 20 or more.
  if (DbgLevelGet() < kDbgLevelWarning) return;
  uint32_t const us = ExposureToExpTimeUS(p.exposure);
  double const frame = FrameUs(p) / 1000.0;
  if (count < 0)
    CLogger::Log("AE-IR:AE# (0x%x, %d), exp %.3f(%u), vTime %.3f, ag 0x%x, aemode %u, ir %u\n", p.flags,
                 static_cast<int>(kind), us / 1000.0, p.exposure, frame, p.analogGain, aeMode, ir);
  else
    CLogger::Log("AE-IR:AE%s (0x%x, %d)(ec %d), exp %.3f(%u), vTime %.3f, ag 0x%x, aemode %u, ir %u\n", tag,
                 p.flags, static_cast<int>(kind), count, us / 1000.0, p.exposure, frame, p.analogGain, aeMode, ir);
}

void CAEAFEIR::LogBracket(uint32_t mode, EITUpdateParams const& p) const {
  CLogger::Log("IRBkt mode %d, exp/v/g (%dus/%dus/0x%x), #%d\n", static_cast<int>(mode),
               static_cast<int>(ExposureToExpTimeUS(p.exposure)), static_cast<int>(FrameUs(p)), p.analogGain,
               p.bracketIndex);
}

void CAEAFEIR::GetMetaDataIR(sAEFrameMeta const* meta, sAEMetaDataExt* out, sAEMetaDataIRExt* ir,
                             sCIspMetaDataSharedAE* host) {
  if (!out) return;
  CAEAFE::GetMetaData(meta, &out->base, host);
  uint16_t const f = out->base.flags;
  if (ir) {
    if (f & 0x200) {
      std::memcpy(ir->bytes, irExtTemplate, sizeof irExtTemplate);
    } else if (f & 0x400) {
      ir->SetWord(X::kProjectorWord, aeMode != 2 && irMeta.strobeFlag ? 3 : 0);
      ir->SetWord(X::kHeader, 0), ir->SetWord(X::kHeader + 4, 0), ir->SetWord(X::kHeader + 8, 0xFFFFFFFFu);
    }
  }
  out->irMarker = hedrixModeWord;
  out->bracketCount = 0;
  if (aeMode == 5) {
    out->requestKind = 2;
  } else if (!coachingPair) {
    out->requestKind = 0;
  } else {
    // The coaching pair: a pattern frame at unity gain, then the face frame.
    if (ir) ir->SetPosition(0, 6, 0, 0, kNoSlot), ir->SetPosition(1, 3, 0, 0, kNoSlot);
    out->requestKind = kRequestPair;
    EITUpdateParams& p = currentParams;
    p.flags = f, p.vFrameSize = out->base.vFrameSize, p.exposure = patternExposureTicks;
    p.analogGain = p.digitalGain = 256;
    out->lists.bracketList[0] = p;
    out->lists.bracketList[0].bracketMode = coaching3D ? 18 : 0xFF;
    p.exposure = out->base.exposure;
    out->lists.bracketList[1] = p;
    out->lists.bracketList[1].bracketMode = 0xFF;
    out->bracketCount = 2;
    coachingPair = coaching3D = 0;
  }
  if (f) {
    uint32_t const irWord = ir ? ir->Word(X::kProjectorWord) : 0;
    if (out->bracketCount == 0) {
      EITUpdateParams p = currentParams;
      p.flags = f, p.exposure = out->base.exposure, p.vFrameSize = out->base.vFrameSize;
      p.analogGain = out->base.analogGain;
      LogRecord("#", p, out->requestKind, -1, irWord);
    } else {
      LogRecord("#0", out->lists.bracketList[0], out->requestKind, out->bracketCount, ir ? ir->Value(0) : 0);
      LogRecord("#1", out->lists.bracketList[1], out->requestKind, out->bracketCount, ir ? ir->Value(1) : 0);
    }
  }
  out->irAEMode = aeMode;
  HostAdditions(host);
}

void CAEAFEIR::ProjectorRecord(EITUpdateParams* p, uint32_t exposure, uint32_t vFrameSize, uint16_t gain,
                               unsigned index, uint32_t mode, bool first, bool last, uint64_t eit) {
  p->exposure = exposure, p->vFrameSize = vFrameSize;
  p->analogGain = gain, p->digitalGain = 256;
  p->currentEIT = ComputeEIT(p, evMinusRatio);
  p->bracketMode = static_cast<uint8_t>(mode);
  p->bracketIndex = static_cast<uint8_t>(index);
  p->bracketTag = 0;
  double const cur = static_cast<double>(p->currentEIT), ref = static_cast<double>(eit);
  p->bracketRatio = std::max<uint32_t>(cur > 0 ? AESaturate<uint32_t>(static_cast<float>(ref / cur * 256)) : 1, 1);
  p->bracketEV = cur > 0 && ref > 0 ? static_cast<int16_t>(std::clamp(std::log2(cur / ref) * 256, -32768.0, 32767.0)) : 0;
  p->bracketFirst = first, p->bracketLast = last;
  p->flags = mode >= 10 && mode <= 13 ? kFlagsInfrared : mode == 14 ? 0x25E : kFlagsTiming;
  LogBracket(mode, *p);
}

void CAEAFEIR::SetUpBktProjectorEitUpdateParam(uint32_t exposure, uint32_t vFrameSize, uint16_t gain, int index,
                                               int count, uint64_t eit, uint32_t mode) {
  ProjectorRecord(&currentParams, exposure, vFrameSize, gain, static_cast<unsigned>(index), mode, index == 0,
                  index == count - 1, eit);
}

void CAEAFEIR::PatternCodes(uint32_t F, sAEBracketingParams const* req, uint32_t* a, uint32_t* b, uint32_t* c,
                            uint32_t* gc) const {
  if (forcePattern6) {
    *a = *b = *c = *gc = 6;
    return;
  }
  static constexpr uint32_t kSets[6][3] = {{6, 6, 6}, {5, 5, 5}, {6, 7, 7}, {5, 4, 4}, {6, 6, 7}, {5, 5, 4}};
  uint32_t const s = AEAt<uint32_t>(req, L::kPatternSet), v = AEAt<uint32_t>(req, L::kSecondPatternSet);
  if (s >= 1 && s <= 6) {
    *gc = kSets[s - 1][0], *b = kSets[s - 1][1], *a = kSets[s - 1][2];
  } else {
    *a = *b = F > 400 ? 4 : 5;
    *gc = 5;
  }
  static constexpr uint32_t kSecond[4] = {6, 5, 7, 4};
  *c = v >= 1 && v <= 4 ? kSecond[v - 1] : (F > 400 ? 4 : 5);
  if (forcePattern5)
    for (uint32_t* x : {a, b, c})
      if (*x == 4) *x = 5;
}

// The frame length (lines) that holds an exposure: at least the frame's
// height, at most 0xFFFF.
uint32_t CAEAFEIR::ProjectorFrameOf(uint64_t exposure) const {
  uint32_t const w = virtFrmWidth ? virtFrmWidth : 1;
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(exposure / w, virtFrmHeight), 0xFFFF));
}

unsigned int CAEAFEIR::GetMetaDataBracketing(uint64_t eit, uint8_t first, uint8_t last,
                                             sAEBracketingParams const* req, sAEMetaDataExt* out,
                                             sAEMetaDataIRExt* ir, sCIspMetaDataSharedAE* host,
                                             sAEFrameMeta const* meta, float ratio) {
  if (!req || !out) return kAEFail;
  uint32_t const mode = AEAt<uint32_t>(req, L::kMode);
  // An explicit list, or a mode without the projector, is the colour
  // engine's bracketing, after the capture exposure is refreshed below.
  bool const projector = !AEAt<uint8_t>(req, L::kExplicit) && (mode == 10 || mode == 11 || mode == 12 ||
                                                              mode == 13 || mode == 14 || mode == 100);
  unsigned const count = AEAt<uint8_t>(req, L::kCount);
  unsigned const o = mode == 100 ? 1 : 0;
  if (projector) {
    // The lists hold 12 positions: a doublet request holds whole pairs (at
    // most 6, or 5 behind the GMC frame of mode 100).
    bool const doublet = mode == 11 || mode == 100;
    if (first > last || last > kBracketEntries || count > kBracketEntries ||
        (doublet && ((last - first) % 2 != 0 || last - first + o > kBracketEntries))) {
      AE_ERR("%s: projector bracketing mode %u batch %u..%u of %u frames refused\n", Name(), mode, first, last, count);
      return kAEFail;
    }
    if (!ir) {
      AE_ERR("%s: projector brackets need an infrared output\n", Name());
      return kAEFail;
    }
  }
  FrameTake(meta);
  currentParams.frameWords[0] = currentParams.frameWords[1] = 0;
  // 2: the capture exposure.
  uint32_t X0;
  uint16_t G0;
  if (heldValid) {
    X0 = UsToTicks(heldExposureUs), G0 = heldAnalogGain;
  } else {
    SetParamsToMeetTargetEIT(0, &currentParams, 0);
    X0 = currentParams.exposure, G0 = currentParams.analogGain;
  }
  storedExposureTicks = X0, storedAnalogGain = G0;
  uint32_t const F = storedValid ? storedFaceValue : irFaceValue;
  uint32_t A, B, C, Gc;
  PatternCodes(F, req, &A, &B, &C, &Gc);
  if (!projector) return CAEAFE::GetMetaDataBracketing(eit, first, last, req, out, ir, host, meta, ratio);
  uint32_t const w = virtFrmWidth ? virtFrmWidth : 1;
  uint32_t const vB = ProjectorFrameOf(patternExposureTicks);
  EITUpdateParams* list = out->lists.bracketList;
  EITUpdateParams& p = currentParams;
  sAEFrameMeta const* f = frameMeta;
  // Face-frame values of doublets and secret probes.
  uint32_t const S = storedValid ? storedStrobeWord : (irMeta.strobeFlag ? 3 : 0);
  uint32_t const XE = storedValid ? storedExposureTicks : (f ? f->exposure : 0);
  uint16_t const GE = storedValid ? storedAnalogGain : (f ? f->analogGain : 256);
  uint32_t const vA = ProjectorFrameOf(XE);
  unsigned n = last - first;
  bool wrote = true;
  if (mode == 10) {
    ProjectorCodes(req, ir, list, first, last, count, eit);
  } else if (mode == 14) {
    ProjectorTimes(req, ir, list, first, last, count, eit);
  } else if (mode == 13) {
    ir->SetPosition(0, Gc, 0, 0, kNoSlot);
    SetUpBktProjectorEitUpdateParam(patternExposureTicks, vB, 256, first, static_cast<int>(count), eit, 13);
    list[0] = p;
  } else if (mode == 11 || mode == 100) {
    if (mode == 100) {
      ir->SetPosition(0, Gc, 0, 0, kNoSlot);
      ProjectorRecord(&p, patternExposureTicks, vB, 256, 0, 13, true, count == 0, eit);
      list[0] = p;
    }
    uint16_t const order = AEAt<uint16_t>(req, L::kPairOrder);
    for (unsigned k = first + o; k < last + o; k += 2) {
      unsigned const j = k - first, q = (j - o) / 2;
      uint32_t const code = q % 2 == 0 ? A : B;
      uint16_t const a = AEAt<uint16_t>(req, L::kPairWordsA, q), b = AEAt<uint16_t>(req, L::kPairWordsB, q);
      bool const patternFirst = (order == 1 && (NextRandom() & 1)) || (b == 1 && order == 2);
      for (unsigned step = 0; step < 2; ++step) {
        unsigned const kk = k + step, jj = j + step;
        bool const pattern = (step == 0) == patternFirst;
        if (pattern) {
          ir->SetPosition(jj, a == 0 ? code : C, a, 0, pairCounter);
          ProjectorRecord(&p, patternExposureTicks, vB, 256, kk, 11, kk == 0, kk == count + o - 1, eit);
        } else {
          ir->SetPosition(jj, S, 0, code, pairCounter);
          ProjectorRecord(&p, XE, vA, GE, kk, 11, kk == 0, kk == count + o - 1, eit);
        }
        list[jj] = p;
      }
      ++pairCounter;
    }
  } else if (mode == 12) {
    uint16_t const a0 = AEAt<uint16_t>(req, L::kPairWordsA, 0);
    if (count == 1) {
      ir->SetPosition(0, A, a0, 0, pairCounter);
      SetUpBktProjectorEitUpdateParam(patternExposureTicks, vB, 256, first, 1, eit, 12);
      list[0] = p;
    } else if (count == 2) {
      ir->SetPosition(0, S, 0, A, pairCounter);
      SetUpBktProjectorEitUpdateParam(XE, vA, GE, first, 2, eit, 12);
      list[0] = p;
      ir->SetPosition(1, A, a0, 0, pairCounter);
      SetUpBktProjectorEitUpdateParam(patternExposureTicks, vB, 256, first + 1, 2, eit, 12);
      list[1] = p;
    } else {
      if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", AE_IR_SOURCE, __LINE__, "%s: secret probe capture count incorrect: %u\n", Name(), count);
      wrote = false;
    }
    n = wrote ? count : 0;
    ++pairCounter;
  }
  unsigned const written = mode == 100 ? n + 1 : n;
  for (unsigned j = 0; j + 1 < written && j + 1 < kBracketEntries; ++j) list[j].nextBracketRatio = list[j + 1].bracketRatio;
  // Projector spacing of the first record.
  if (written && ir->Value(0) == kPatternLit && f && f->projectorPattern == kPatternLit) {
    EITUpdateParams& r0 = list[0];
    uint32_t const d = FrameUs(r0) - ExposureToExpTimeUS(r0.exposure) + irMeta.frameExposureUs;
    if (d <= 16499)
      r0.vFrameSize += static_cast<uint16_t>(((uint64_t{16500 - d} * sensorClockHz + 500000) / 1000000) / w + 1);
  }
  out->bracketOutput = 1;
  out->bracketingMode = static_cast<uint8_t>(mode);
  ir->SetWord(X::kExposure, storedExposureTicks);
  out->irMarker = hedrixModeWord;
  out->bracketCount = static_cast<uint8_t>(written);
  out->focusMoveCount = 0;
  out->bracketRequestFlag = AEAt<uint8_t>(req, L::kRequestFlag);
  out->requestKind = 0;
  MetaDataFill(meta, &out->base, host, true);
  out->irAEMode = aeMode;
  HostAdditions(host);
  return 0;
}

// Mode 10: one frame per host code, lit by the pattern or by the
// host's time and gain.
void CAEAFEIR::ProjectorCodes(sAEBracketingParams const* req, sAEMetaDataIRExt* ir, EITUpdateParams* list,
                              unsigned first, unsigned last, unsigned count, uint64_t eit) {
  uint32_t const w = virtFrmWidth ? virtFrmWidth : 1;
  EITUpdateParams const& p = currentParams;
  sAEFrameMeta const* f = frameMeta;
  for (unsigned k = first; k < last; ++k) {
    unsigned const j = k - first;
    uint32_t const code = AEAt<uint32_t>(req, L::kIrValues, k);
    uint32_t const t = UsToTicks(AEAt<uint32_t>(req, L::kAddedTime, k));
    uint32_t exposure;
    uint16_t gain;
    uint32_t aux = 0;
    if (code == 0 || code == 3) {
      uint32_t const us = AEAt<uint32_t>(req, L::kTimes1, k);
      exposure = us ? UsToTicks(std::min(us, f ? f->projectorExposureLimitUs : us)) : storedExposureTicks;
      uint16_t const g = AEAt<uint16_t>(req, L::kGains1, k);
      gain = g ? g : storedAnalogGain;
    } else {
      exposure = patternExposureTicks, gain = 256;
      aux = AEAt<uint16_t>(req, L::kPairWordsA, k);
    }
    uint32_t const v = static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>((uint64_t{exposure} + t) / w, virtFrmHeight), 0xFFFF));
    ir->SetPosition(j, code, aux, 0, kNoSlot);
    SetUpBktProjectorEitUpdateParam(exposure, v, gain, static_cast<int>(k), static_cast<int>(count), eit, 10);
    list[j] = p;
  }
}

// Mode 14: the host's times and gains, its pattern records laid over the
// lists.
void CAEAFEIR::ProjectorTimes(sAEBracketingParams const* req, sAEMetaDataIRExt* ir, EITUpdateParams* list,
                              unsigned first, unsigned last, unsigned count, uint64_t eit) {
  EITUpdateParams const& p = currentParams;
  unsigned const n = last - first;
  for (unsigned k = first; k < last; ++k) {
    unsigned const j = k - first;
    uint32_t const exposure = std::max<uint32_t>(
        static_cast<uint32_t>(minEIT),
        static_cast<uint32_t>(uint64_t{sensorClockHz} * AEAt<uint32_t>(req, L::kTimes1, k) / 1000000));
    SetUpBktProjectorEitUpdateParam(exposure, ProjectorFrameOf(exposure), AEAt<uint16_t>(req, L::kGains1, k),
                                    static_cast<int>(k), static_cast<int>(count), eit, 14);
    list[j] = p;
  }
  // The pattern records overlay the lists from byte 72 of the extension.
  std::memcpy(ir->bytes + X::kPatternRecords, reinterpret_cast<uint8_t const*>(req) + L::kPatternRecords + 72 * first,
              X::kPatternRecordSize * n);
}

unsigned int CAEAFEIR::SetProjectorRepeatSequence(sAEProjectorRepeatSequenceParams const* s, sAEMetaDataExt* out,
                                                  sAEMetaDataIRExt* ir, sCIspMetaDataSharedAE* host,
                                                  sAEFrameMeta const* meta) {
  if (!s || !out || !ir || s->frameCount > kBracketEntries) {
    AE_ERR("%s: repeat sequence refused\n", Name());
    return kAEFail;
  }
  FrameTake(meta);
  SetParamsToMeetTargetEIT(0, &currentParams, 0);
  uint32_t const cap = UsToTicks(9000);
  for (unsigned i = 0; i < s->frameCount; ++i) {
    EITUpdateParams& r = out->lists.bracketList[i];
    uint32_t const code = s->codes[i];
    r.flags = kFlagsInfrared;
    r.exposure = code == 0 || code == 3 ? std::min(currentParams.exposure, cap) : patternExposureTicks;
    r.vFrameSize = currentParams.vFrameSize;
    r.analogGain = currentParams.analogGain, r.digitalGain = currentParams.digitalGain;
    ir->SetPosition(i, code, 0, 0, kNoSlot);
  }
  out->requestKind = s->frameCount ? 1 : 6;
  out->base.flags = kFlagsInfrared;
  out->bracketOutput = 0;
  out->bracketCount = s->frameCount;
  out->bracketRequestFlag = s->requestFlag;
  out->irMarker = hedrixModeWord;
  MetaDataFill(meta, &out->base, host, true);
  out->irAEMode = aeMode;
  HostAdditions(host);
  return 0;
}

unsigned int CAEAFEIR::AdjustBracketingVsizeForFocus(uint8_t, uint8_t, sAEBracketingParams const*,
                                                     sAEMetaDataExt* out, sAEFrameMeta const*) {
  if (!out) return kAEFail;
  out->focusMoveCount = 0;
  unsigned const n = std::min<unsigned>(out->bracketCount, kBracketEntries);
  for (EITUpdateParams* list : {out->lists.bracketList, out->lists.bracketListB})
    for (unsigned j = 0; j < n; ++j)
      list[j].focusMove = 0, list[j].frameTag = 0, list[j].secondCount = 0, list[j].secondRampDown = 0;
  return 0;
}

void CAEAFEIR::GetMetaDataExpManual(sAEFrameMeta const* meta, sAEMetaDataExt* out, CAEManualExposureGainSet* manual,
                                    sCIspMetaDataSharedAE* host, sAEManualTiming const* timing) {
  if (manual && meta && manual->exposureUs == 51739) manual->exposureUs = meta->projectorExposureLimitUs;
  CAEAFE::GetMetaDataExpManual(meta, out, manual, host, timing);
}
