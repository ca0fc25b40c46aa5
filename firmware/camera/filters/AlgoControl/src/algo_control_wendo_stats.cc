// The newest generation's statistics of a finished frame: the bundle the
// flow's algorithm data carry (fifteen buffer slots) taken apart and
// posted to the 3A filters, the defect-pixel, AFE and HITH consumers.
// Every message holds one reference of each of its buffers (the pipe takes
// it per post, so a buffer posted on five pins is held five times, and
// none when the post fails); the bundle's own references are released once
// the frame's statistics are done.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "algo_control_log.h"
#include "camera/algo_control_misc.h"
#include "camera/algo_control_wendo.h"
#include "camera/dpc_filter.h"
#include "camera/isp_register_map.h"
#include "camera/ltm_types.h"
#include "camera/pdaf_frame_meta.h"
#include "camera/system_configurator.h"
#include "camera/tone_curve.h"
#include "yomble/rtxc/pipe.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// The bundle of an algorithm-data message: its first buffer's plane holds
// the fifteen slots; null when it cannot.
CBuffer** Bundle(unsigned long count, CBuffer** buffers) {
  if (!buffers || count == 0 || !buffers[0] || !buffers[0]->Data(0)) return nullptr;
  if (buffers[0]->Size(0) < CAlgoControlWendo::kBundleSlots * sizeof(CBuffer*)) return nullptr;
  return static_cast<CBuffer**>(buffers[0]->Data(0));
}

}  // namespace

void CAlgoControlWendo::StatsBuffFree(unsigned long count, CBuffer** buffers) {
  if (CBuffer** slots = Bundle(count, buffers))
    for (unsigned i = 0; i < kBundleSlots; ++i)
      if (slots[i]) {
        slots[i]->Release(false, false);
        slots[i] = nullptr;
      }
  for (unsigned long i = 0; buffers && i < count && i < yombleMsg::kBuffers; ++i)
    if (buffers[i]) buffers[i]->Release(false, false);
}

bool CAlgoControlWendo::PostBuffers(unsigned long ch, unsigned long pin, uint32_t type, unsigned count,
                                    CBuffer* const* buffers, uint32_t frame, void const* lead, uint32_t leadLength,
                                    int32_t faceField) {
  unsigned long const index = ch * kAlgoOutPins + pin;
  if (!OutputPipe(index) || count > 5) return false;
  uint32_t const id = ((mMsgCounter << 8) & 0xFFFF00u) | type;
  uint32_t const words[3] = {id, frame, static_cast<uint32_t>(faceField) & 7u};
  uint32_t const wordBytes = faceField == kNoFaceField ? 8u : 12u;
  if (leadLength > yombleMsg::kRefExtra - wordBytes || (leadLength && !lead)) return false;
  ++mMsgCounter;
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + leadLength + wordBytes);
  msg.ref.count = count;
  // The pipe takes one reference of every buffer for this message (and
  // none when it refuses the message); the consumer lets it go.
  for (unsigned i = 0; i < count; ++i) msg.ref.buffers[i] = buffers[i];
  if (leadLength) std::memcpy(msg.ref.extra, lead, leadLength);
  std::memcpy(msg.ref.extra + leadLength, words, wordBytes);
  return OutputPost(index, &msg, 0) == 0;
}

void CAlgoControlWendo::ChannelStatProcess(unsigned long ch, CBuffer** buffers, sAlgoEntry* e,
                                           sAlgoStatReturn const* x) {
  if (!mW || ch >= mChannelCount || !x) return;
  CBuffer** b = Bundle(yombleMsg::kBuffers, buffers);
  if (!b) return;
  sAlgoWendoCh& w = mW[ch];
  uint32_t const msMode = x->msMode;
  bool full = msMode == 0;
  if (msMode == 2 || msMode == 3) {
    if (x->step == 0) {
      // The hue-map step only swaps the kept hue-map statistics.
      if (b[14]) {
        if (w.hueMapStats) w.hueMapStats->Release(false, false);
        w.hueMapStats = b[14];
        w.hueMapStats->Retain(false, false);
      }
      return;
    }
    full = x->step == 1;
  }
  if (b[0]) HITHStatProcess(ch, b[0], e);
  if (full) RGBHistProcess(ch, e);
  // The bundle holds FPC0, AFE0, FPC1 and AFE1 in slots 1, 3, 4 and 6.
  if (b[1] || b[4] || b[3] || b[6]) {
    CBuffer* const planes[4] = {b[3], b[1], b[6], b[4]};
    AFEStatProcess(ch, planes, e, x->frame);
  }
  if (b[2] || b[5]) {
    CBuffer* const dpc[2] = {b[2], b[5]};
    DPCStatProcess(ch, dpc, e);
  }
  if (full) TFDoneProcess(ch, e);
  CBuffer* const fe[2] = {b[7], b[8]};
  FEStatProcess(ch, fe, e);
  FDProcess(ch, b[9], e);
}

void CAlgoControlWendo::TFDoneProcess(unsigned long ch, sAlgoEntry* e) {
  sAlgoWendoCh& w = mW[ch];
  sAlgoNoiClrSettings& c = mChDescr[ch].clr;
  // Nothing while the temporal filter is bypassed (bit 1 of its flags).
  if (w.tfFlag >> 1 & 1) return;
  // While the host averages, the frame's set-up keeps the averaged table
  // (writes it back and computes none); once it stops, the set-up computes
  // the frame's own table again.
  w.tfMotionFixed = c.tnrAvgOn ? 1 : 0;
  if (!c.tnrAvgOn) return;
  // The motion table weighs the history as the mean of the frames so far.
  MakeAverageMotiontable(w.tfMotionTable, std::size(w.tfMotionTable), c.tnrAvgCount);
  if (c.tnrAvgCount < 0xFFFFFFFFu) ++c.tnrAvgCount;
  w.tfTableLoaded = 1;
  // Every averaged frame says whether the frames asked for are reached, so
  // a reused host block never shows an earlier frame's answer.
  hostmeta::CHostMetaView const host = HostMeta(e);
  if (host.Section(hostmeta::kFocus))
    host.Write(hostmeta::kFocus, kTFAverageDone, c.tnrAvgCount >= c.tnrAvgFrames ? 1u : 0u);
  HostRefusals(ch, host);
}

void CAlgoControlWendo::RGBHistProcess(unsigned long ch, sAlgoEntry* e) {
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaW(e);
  sAlgoControlProcessedFrame const* proc = Processed(e);
  unsigned long const pin = ch * kAlgoOutPins + CALGOCONTROL_OUTPUT_RGBHIST;
  if (!proc || !(w.rgbHistEnable || ((m.mdStatsRequest >> 4 & 1) && OutputPipe(pin)))) return;
  // A general-processing frame gives its histogram only on pass 2 of mode 2.
  if (AlgoProcFlowType(proc->flags) == 3 && !(AlgoProcPassMode(proc->flags) == 2 && AlgoProcPass(proc->flags) == 2))
    return;
  CBufferPool* pool = Pool(ch * kAlgoPoolsPerPort + kPoolRGBHist);
  CBuffer* b = pool ? pool->Get(0) : nullptr;
  if (!b) return;
  if (b->Data(0) && b->Size(0) >= 4096 && w.engine) {
    b->PayloadSet(4096);
    w.engine->TableAccess32(proc->requestId, 106, static_cast<uint32_t*>(b->Data(0)), 1024, 0, false);
    // The tone curve takes the histogram with the frame's host block and
    // record, and the frame's information: every frame may update the
    // curve, whose second histogram is built from red + 2 green + blue; the
    // sequence is the one the tone curve sent last; lux, the exposure bias
    // (the black level's gain) and the HDR ratio are the frame's.
    CBuffer* const meta = Slot(e, kSlotMeta);
    sToneCurveFrameMeta view;
    ToneCurveFrameMetaRead(MetaDataOf(meta), &view);
    sToneCurveFrameInfo info{};
    info.updateRequest = 1;
    info.histSelSrc = kHistSelRGGB;
    info.curveSequence = static_cast<uint16_t>(mChDescr[ch].toneCurveId);
    info.luxLevel = view.luxLevel;
    info.gain = view.exposureBias;
    info.hdrRatio = view.hdrRatio;
    CBuffer* const msg[3] = {b, Slot(e, kSlotHostMeta), meta};
    PostBuffers(ch, CALGOCONTROL_OUTPUT_RGBHIST, kStatTypeRGB, 3, msg, m.base.tm.frame, &info, sizeof info);
  }
  b->Release(false, false);  // the message holds its own reference
}

uint32_t CAlgoControlWendo::TMEMapSize(unsigned long ch) {
  sAlgoWendoCh& w = mW[ch];
  IAlgoFDDriver* fd = w.engine ? w.engine->FD(w.drv[kDrvFD]) : nullptr;
  return fd ? fd->GetTMEMapSize() : 0;
}

uint32_t CAlgoControlWendo::FDVariance(unsigned long ch, uint32_t request) {
  sAlgoWendoCh& w = mW[ch];
  return w.engine ? w.engine->FDVariance(w.drv[kDrvFD], request) : 0;
}

void CAlgoControlWendo::FDProcess(unsigned long ch, CBuffer* buffer, sAlgoEntry* e) {
  sAlgoWendoCh& w = mW[ch];
  unsigned p = 1;
  if (w.fdLoadAdaptive)
    for (unsigned i = 0; i < 4; ++i)
      if (w.fdLoad > mFDRateThreshold[i]) {
        p = mFDRatePeriod[i] ? mFDRatePeriod[i] : 1;
        break;
      }
  uint8_t const c = w.fdSkip;
  w.fdSkip = static_cast<uint8_t>(p > static_cast<uint8_t>(c + 1) ? c + 1 : 0);
  if (!buffer || !buffer->Data(0)) return;
  sAlgoFrameMetaWendo const m = MetaW(e);
  constexpr uint32_t kRecord = 160;
  if (buffer->Size(0) < kRecord) {
    ALGO_ERR("ch=%lu: face result buffer of %u bytes, not sent", ch, buffer->Size(0));
    return;
  }
  uint64_t const payload = static_cast<uint64_t>(m.mdFDMapBytes) + TMEMapSize(ch) + 192;
  buffer->PayloadSet(static_cast<uint32_t>(payload < buffer->Size(0) ? payload : buffer->Size(0)));
  auto* r = static_cast<uint8_t*>(buffer->Data(0));
  std::memset(r, 0, kRecord);
  auto put = [&](uint32_t at, auto v) { std::memcpy(r + at, &v, sizeof v); };
  put(0, static_cast<uint32_t>(ch));
  put(4, m.base.tm.frame);
  put(8, m.base.tm.timestamp);
  put(20, m.mdFDPreOut[0]);
  put(22, m.mdFDPreOut[1]);
  put(24, m.mdFDPreId);
  sAlgoControlProcessedFrame const* proc = Processed(e);
  put(28, FDVariance(ch, proc ? proc->requestId : IAlgoEngineWendo::kBaseShadow));
  put(48, m.mdFDPreOut[2]);
  put(50, m.mdFDPreOut[3]);
  put(52, m.mdFDMapW);
  put(56, m.mdFDMapH);
  put(60, m.base.tm.exposureTime);
  put(64, m.mdGainA);
  put(66, m.mdGainB);
  uint64_t const base = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r));
  for (unsigned k = 0; k < 7; ++k) put(80 + 8 * k, base + m.mdFDMapsInfo[k]);
  // Behind the maps (the first map's address plus their bytes): the
  // tone-mapping map the payload counts after them.
  put(152, base + m.mdFDMapsInfo[0] + m.mdFDMapBytes);
  if (w.fdOutEnable && c == 0) PostBuffers(ch, CALGOCONTROL_OUTPUT_TME, kStatTypeFE, 1, &buffer, m.base.tm.frame);
}

void CAlgoControlWendo::ChannelStatStillProcess(unsigned long ch, CBuffer** buffers, sAlgoEntry* e,
                                                sAlgoStatReturn const* x) {
  if (!mW || ch >= mChannelCount || !x) return;
  CBuffer** b = Bundle(yombleMsg::kBuffers, buffers);
  if (!b) return;
  uint32_t const pass = PassModeOf(x->mpMode, "ChannelStatStillProcess");
  uint32_t const step = StepModeOf(x->msMode, "ChannelStatStillProcess");
  // A step mode past the known ones has no last step.
  bool const lastStep = x->msMode == step && x->step + 1u == kStepCount[step];
  if (b[0] && ((pass == 2 && x->pass == 1) || (pass == 3 && x->pass == 1 && lastStep))) HITHStatProcess(ch, b[0], e);
  // The still's RGB histogram comes with pass 2 of mode 2.
  if (pass == 2 && x->pass == 2) RGBHistProcess(ch, e);
}

// --- The front-end 3A statistics ------------------------------------------------------------

bool CAlgoControlWendo::FEStatRearrange(uint8_t* r, uint64_t capacity) {
  if (capacity < kFEStatsBytes) return false;
  uint64_t const D = LoadField<uint32_t>(r + 16272);
  uint64_t S = D;
  if (LoadField<uint16_t>(r + 172)) S += 16384;
  if (LoadField<uint16_t>(r + 174)) S += 3072;
  if (LoadField<uint16_t>(r + 16376)) S += 3072;
  if (LoadField<uint16_t>(r + 180)) S += 4096;
  if (LoadField<uint16_t>(r + 168)) S += LoadField<uint16_t>(r + 170);
  if (LoadField<uint16_t>(r + 16370)) S += LoadField<uint16_t>(r + 16372);
  uint64_t const T = S + 4864;
  // The rearranged layout ends with the last focus record.
  if (T + 768 + 16ull * kAFRecordBytes > capacity) return false;
  uint16_t const big = LoadField<uint16_t>(r + 264);
  auto move = [&](uint64_t to, uint64_t from, uint64_t n) {
    if (from + n <= capacity && to + n <= capacity) std::memmove(r + to, r + from, n);
  };
  uint64_t src = S;
  for (unsigned k = 0; k < 8; ++k) {
    if (!r[132 + k] && !r[140 + k]) continue;
    uint64_t const n = big >> k & 1 ? 96 : 64;
    move(T + 96 * k, src, n);
    src += n;
  }
  uint64_t af = S;
  for (unsigned k = 0; k < 8; ++k)
    if ((r[132 + k] && LoadField<uint32_t>(r + 4 + 4 * k)) || (r[140 + k] && LoadField<uint32_t>(r + 36 + 4 * k)))
      af += big >> k & 1 ? 96 : 64;
  uint16_t const m1 = LoadField<uint16_t>(r + 266), m2 = LoadField<uint16_t>(r + 268), m3 = LoadField<uint16_t>(r + 270);
  for (unsigned w = 0; w < 16; ++w) {
    if (!r[148 + w]) continue;
    uint64_t const R = T + 768 + kAFRecordBytes * w;
    move(R, af, 128);
    af += 128;
    if (m1 >> w & 1) move(R + 128, af, 48), af += 48;
    if (m2 >> w & 1) move(R + 176, af, 48), af += 48;
    // The last part is 32 bytes in the source; a record holds 28 of them
    // (the rest would land in the next window's record).
    if (m3 >> w & 1) move(R + 224, af, kAFRecordBytes - 224), af += 32;
  }
  return true;
}

// A frame of a synchronised pair (the kind in bits 24-27 of its record's
// sync word is 2) on one of the system configurator's channels in sync.
bool CAlgoControlWendo::CompanionFrame(unsigned long ch, sAlgoEntry* e) {
  CSystemConfigurator* const cfg = CSystemConfigurator::instance;
  sMetaData const* const record = MetaDataOf(Slot(e, kSlotMeta));
  return cfg && record && (cfg->SysConfigGet()->channelsInSync >> ch & 1) &&
         (record->capture.ae.syncCounter >> 24 & 0xF) == kSyncKindPair;
}

void CAlgoControlWendo::FEStatProcess(unsigned long ch, CBuffer* const outputs[2], sAlgoEntry* e) {
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaW(e);
  // The statistics records the processed entry carries (its last two slots).
  unsigned long const n = e ? e->ref.count : 0;
  for (unsigned k = 0; k < 2; ++k) {
    CBuffer* out = outputs[k];
    CBuffer* hw = n >= 2 ? e->ref.buffers[n - 2 + k] : nullptr;
    if (!w.feStat[k].enable || !out || !hw || !out->Data(0) || !hw->Data(0)) continue;
    if (hw->Size(0) < kFEStatsBytes || out->Size(0) < kFEStatsBytes) {
      ALGO_ERR("ch=%lu: statistics buffer of instance %u too small, not sent", ch, k);
      continue;
    }
    auto* r = static_cast<uint8_t*>(out->Data(0));
    std::memcpy(r, hw->Data(0), kFEStatsBytes);
    out->WriteBack();
    out->PayloadSet(out->Size(0));
    if (!FEStatRearrange(r, out->Size(0))) {
      ALGO_ERR("ch=%lu: statistics layout of instance %u does not fit its buffer, not sent", ch, k);
      continue;
    }
    if (LoadField<uint16_t>(r + 172) && w.feStat[k].tableRequest) {
      uint64_t const D = LoadField<uint32_t>(r + 16272);
      if (D + 16384 <= out->Size(0)) std::memcpy(w.feStat[k].table, r + D, 16384);
      w.feStat[k].tableRequest = 0;
    }
    CBuffer* const b1 = Slot(e, 1), *const b2 = Slot(e, 2), *const b4 = Slot(e, 4);
    uint8_t const bits = m.mdStatsRequest;
    // Every 3A message carries the frame's face field.
    int32_t const face = m.mdFaceField;
    if (bits & 1) {
      CBuffer* const msg[4] = {out, b1, b2, b4};
      PostBuffers(ch, 6, kStatTypeFE, 4, msg, m.base.tm.frame, nullptr, 0, face);
    }
    if (bits & 2) {
      CBuffer* const msg[4] = {out, b1, w.feStat[k].awbExtraPlane ? b2 : nullptr, b4};
      PostBuffers(ch, 9, kStatTypeFE, 4, msg, m.base.tm.frame, nullptr, 0, face);
    }
    if (bits & 4) {
      CBuffer* const msg[4] = {out, b1, b2, b4};
      PostBuffers(ch, 7, kStatTypeFE, 4, msg, m.base.tm.frame, nullptr, 0, face);
    }
    if (bits & 8) {
      CBuffer* const msg[3] = {out, b1, nullptr};
      PostBuffers(ch, 10, kStatTypeFE, 3, msg, m.base.tm.frame, nullptr, 0, face);
    }
    if (ch <= 1 && CompanionFrame(ch, e)) {
      CBuffer* const msg[2] = {out, b1};
      PostBuffers(ch, 15, kStatTypeFE, 2, msg, m.base.tm.frame, nullptr, 0, face);
    }
  }
}

// The phase-detection view lies in the reserved bytes behind the focus
// part of the frame's record, before the later stages' part.
static_assert(PDAF::kFrameMetaOffset >= offsetof(sMetaData, focus) + sizeof(sAFFrameMeta) &&
                  PDAF::kFrameMetaOffset + sizeof(PDAF::FrameMeta) <= sMetaData::kStagesOffset &&
                  PDAF::kFrameMetaOffset % 8 == 0 && PDAF::kFrameRecordSize == sMetaData::kSize,
              "the phase-detection filter reads its view in the focus part's reserve of the frame's record");

void CAlgoControlWendo::AFEStatProcess(unsigned long ch, CBuffer* const planes[4], sAlgoEntry* e, uint32_t frame) {
  for (unsigned k = 0; k < 4; ++k)
    if (planes[k]) planes[k]->PayloadSet(planes[k]->Size(0));
  // The phase-detection filter reads the frame from its record's
  // phase-detection view: the frame's identity, time, exposure, gains,
  // lens and scene lux from the capture's part, the channel as the camera,
  // and the
  // statistics windows the PDC set-up gave the frame's scalers (kept only
  // for a scaler whose PDP window the frame's part holds, so nothing of an
  // earlier frame in the same buffer is taken for this one's).
  CBuffer* const meta = Slot(e, kSlotMeta);
  sMetaData* const record = MetaDataOf(meta);
  if (PDAF::FrameMeta* view = record ? PDAF::FrameMetaIn(record, sizeof *record) : nullptr) {
    sAlgoFrameMetaWendo const m = MetaW(e);
    sICFrameMeta const& c = record->capture;
    PDAF::FrameMeta v{};
    v.frameNumber = m.base.tm.frame;
    v.timeStamp = m.base.tm.timestamp;
    v.camera = static_cast<uint8_t>(ch);
    v.lensPos = static_cast<uint16_t>(c.focusPosition > 0xFFFF ? 0xFFFF : c.focusPosition);
    v.lensGoal = c.focusTarget == sICFrameMeta::kFocusUnknown || c.focusTarget > 0x7FFF
                     ? static_cast<int16_t>(v.lensPos > 0x7FFF ? 0x7FFF : v.lensPos)
                     : static_cast<int16_t>(c.focusTarget);
    v.crop = {m.mdCropX + m.mdCropAdjustX, m.mdCropY + m.mdCropAdjustY, m.mdCropWidth, m.mdCropHeight};
    v.gain[0] = c.analogGain, v.gain[1] = c.digitalGain;
    v.exposureUs = c.exposureUs;
    // The scene lux of the exposure result the capture applied last (the
    // one the white-balance part and the tone curve read). No stage of the
    // image measures the scene level: it stays 0, not given.
    v.lux = c.awb.meta.lux[0];
    // The lens flag: the lens moved while the frame was exposed.
    v.lensFlag = record->focus.lensMoved ? 1 : 0;
    v.interCamScale[0] = v.interCamScale[1] = 1.0f;
    for (unsigned i = 0; i < 2; ++i)
      if (m.mdPDPWindow[i][2] > 0 && m.mdPDPWindow[i][3] > 0) {
        v.fpcWindow[i] = view->fpcWindow[i];
        v.afeWindow[i] = view->afeWindow[i];
        v.afeExtra[i] = view->afeExtra[i];
      }
    std::memcpy(view, &v, sizeof v);
    meta->WriteBack();
  }
  CBuffer* const msg[5] = {meta, planes[0], planes[1], planes[2], planes[3]};
  PostBuffers(ch, CALGOCONTROL_OUTPUT_FPCAFE, kStatTypeDPC, 5, msg, frame);
}

void CAlgoControlWendo::DPCStatProcess(unsigned long ch, CBuffer* const buffers[2], sAlgoEntry* e) {
  sAlgoFrameMetaWendo const m = MetaW(e);
  // The frame record the defect-pixel filter reads behind the defect data:
  // the same inputs as the channel's own rebuild of the defect settings
  // (sensor, gains, exposure, white balance, flags), the scene lux of the
  // exposure the capture applied and the frame's size.
  sDPCFrameRecord t{};
  t.word0[0] = static_cast<uint16_t>(m.mdFrameWidth > 0xFFFF ? 0xFFFF : m.mdFrameWidth);
  t.word0[1] = static_cast<uint16_t>(m.mdFrameHeight > 0xFFFF ? 0xFFFF : m.mdFrameHeight);
  if (sMetaData const* record = MetaDataOf(Slot(e, kSlotMeta))) t.lux = record->capture.awb.meta.lux[0];
  t.tuningWord = m.mdExposureTime;
  t.gain[0] = m.mdGainA, t.gain[1] = m.mdGainB, t.gain[2] = m.mdIspGain;
  t.noiseScale = m.mdRangeGain;
  t.frameNumber = m.base.tm.frame;
  for (unsigned c = 0; c < 4; ++c) t.wb[c] = m.mdChannelGains[c];
  t.noiseInput = m.mdProcessingGain;
  t.flagA = m.mdNRFlag ? 1 : 0;
  t.altPattern = m.mdCaptureFlag0 || m.mdCaptureFlag1 ? 1 : 0;
  t.sensorMode = m.mdProcessingLevel;
  t.tuningId = m.mdSensorId;
  t.firstPixel = m.mdFirstPixel;
  for (unsigned k = 0; k < 2; ++k) {
    CBuffer* b = buffers[k];
    if (!b || !b->Data(0)) continue;
    // The record only where the buffer holds all of it.
    if (b->Size(0) >= CDPCVelmor::kInputBytes) {
      std::memcpy(static_cast<uint8_t*>(b->Data(0)) + CDPCVelmor::kStatistics, &t, sizeof t);
      b->WriteBack();
    } else {
      ALGO_ERR("ch=%lu: defect statistics buffer %u of %u bytes holds no frame record", ch, k, b->Size(0));
    }
    b->PayloadSet(CDPCVelmor::kStatistics);
  }
  PostBuffers(ch, CALGOCONTROL_OUTPUT_DPC_STAT, kStatTypeDPC, 2, buffers, m.base.tm.frame);
}

static_assert(sizeof(sLTMStatsDescriptor) <= sAlgoHITHLayout::kHeader, "the descriptor fits the HITH header");

namespace {
// The colour block's global histograms (a result table read back after
// each job).
constexpr uint32_t kTableGlobalHist = 102;
// The thumbnail planes a frame's HITH enables ask for (bits 0-5).
unsigned ThumbnailPlanes(uint8_t enables) {
  unsigned planes = 0;
  for (unsigned i = 0; i < 6; ++i) planes += enables >> i & 1;
  return planes;
}
}  // namespace

bool CAlgoControlWendo::HITHHeaderBuild(unsigned long ch, CBuffer* buffer, sAlgoEntry* e) {
  if (!buffer || !buffer->Data(0) || buffer->Size(0) < sAlgoHITHLayout::kHeader) return false;
  sAlgoControlChDescr const& c = mChDescr[ch];
  sAlgoHITHLayout const& l = c.hith;
  sAlgoImageSizes const& s = c.sizes;
  sAlgoControlProcessedFrame const* proc = Processed(e);
  uint8_t const enables = proc ? proc->hith[23] : s.hithEnables;
  auto* base = static_cast<uint8_t*>(buffer->Data(0));
  uint64_t const room = buffer->Size(0);
  // A section's address when the buffer holds all of it.
  auto section = [&](unsigned k) -> uint64_t {
    return l.size[k] && uint64_t{l.offset[k]} + l.size[k] <= room ? reinterpret_cast<uintptr_t>(base + l.offset[k])
                                                                   : 0;
  };
  sLTMStatsDescriptor d{};
  unsigned const planes = ThumbnailPlanes(enables);
  if (planes) {
    d.thumbAddress = section(0);
    d.thumbSize = d.thumbAddress ? l.size[0] : 0;
    d.thumbStride = planes;
  }
  if (mW[ch].hithConfig.localEnable) {
    d.blockAddress = section(1);
    d.blockSize = d.blockAddress ? l.size[1] : 0;
  }
  d.binsPerBlock = 64;
  d.blockWidth = s.localHistBlock[0], d.blockHeight = s.localHistBlock[1];
  d.blocksX = s.localHistConfig[0], d.blocksY = s.localHistConfig[1];
  d.shift = s.hithShift;
  if (enables >> 6 & 1) {
    // The frame's global histograms: table 102 of the request's shadow,
    // its four components (red, green, blue, luma; 256 counts each) one
    // after the other, the 1,024 words the LTM filter takes as its image
    // histograms. The descriptor gives what the table holds and no more;
    // the rest of the section is cleared, so nothing of an earlier frame is
    // read as this one's.
    uint64_t const at = section(2);
    sIspTableInfo const& table = isp_map::kTables[kTableGlobalHist];
    uint32_t const words = table.entries * table.components;
    if (at && l.size[2] >= words * 4 && mW[ch].engine && proc) {
      auto* histograms = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(at));
      std::memset(histograms, 0, l.size[2]);
      bool read = true;
      for (uint32_t k = 0; k < table.components && read; ++k)
        read = mW[ch].engine->TableAccess32(proc->requestId, kTableGlobalHist, histograms + k * table.entries,
                                            table.entries, k, false) == 0;
      if (read) {
        d.imageHistAddress = at;
        d.imageHistSize = words * 4;
      }
    }
  }
  // The histograms count 2 x 2 quads of the local-histogram region: its
  // width in pixel pairs and its height make the filter's unit (w x h) / 2.
  sAlgoRegion const& r = s.hithRect[1];
  d.imageWidth = r.x1 > r.x0 ? (uint32_t{r.x1} - r.x0) / 2 : 0;
  d.imageHeight = r.y1 > r.y0 ? uint32_t{r.y1} - r.y0 : 0;
  std::memset(base, 0, sAlgoHITHLayout::kHeader);
  std::memcpy(base, &d, sizeof d);
  buffer->WriteBack();
  return true;
}

void CAlgoControlWendo::HITHStatProcess(unsigned long ch, CBuffer* buffer, sAlgoEntry* e) {
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaW(e);
  bool const header = HITHHeaderBuild(ch, buffer, e);
  if (!header) ALGO_ERR("ch=%lu: HITH buffer without room for its header, sent as it is", ch);
  CBuffer* const msg[4] = {buffer, Slot(e, kSlotMeta), nullptr, Slot(e, kSlotSide)};
  unsigned long const index = ch * kAlgoOutPins + CALGOCONTROL_OUTPUT_LTM;
  if (PostBuffers(ch, CALGOCONTROL_OUTPUT_LTM, kStatTypeFE, 4, msg, m.base.tm.frame)) {
    w.hithOverflow = 0;
  } else if (CPipe* pipe = OutputPipe(index); pipe && !w.hithOverflow) {
    // The pipe is full: the oldest message makes room once.
    yombleMsg old{};
    if (pipe->Pend(&old, 0) == 0)
      for (unsigned long i = 0; i < old.ref.count && i < yombleMsg::kBuffers; ++i)
        if (old.ref.buffers[i]) old.ref.buffers[i]->Release(false, false);
    if (!PostBuffers(ch, CALGOCONTROL_OUTPUT_LTM, kStatTypeFE, 4, msg, m.base.tm.frame)) w.hithOverflow = 1;
  }
  if (header) HITHHostCopy(ch, buffer, e);
}

void CAlgoControlWendo::HITHHostCopy(unsigned long ch, CBuffer* buffer, sAlgoEntry* e) {
  // A present section holds at least the head.
  static_assert(hostmeta::MinimumSize(hostmeta::kThumbnail) >= kHITHHostHead &&
                    hostmeta::MinimumSize(hostmeta::kHITHStatistics) >= kHITHHostHead,
                "the HITH sections' minimum holds their head");
  hostmeta::CHostMetaView const host = HostMeta(e);
  if (!host.Valid()) return;
  sAlgoControlChDescr const& c = mChDescr[ch];
  sAlgoHITHLayout const& l = c.hith;
  sAlgoImageSizes const& s = c.sizes;
  sAlgoControlProcessedFrame const* proc = Processed(e);
  uint8_t const enables = proc ? proc->hith[23] : s.hithEnables;
  auto const* base = static_cast<uint8_t const*>(buffer->Data(0));
  // The bytes of the HITH buffer's section k, when the frame asks for it
  // and the buffer holds all of it.
  auto area = [&](unsigned k, bool on) -> uint32_t {
    return on && l.size[k] && uint64_t{l.offset[k]} + l.size[k] <= buffer->Size(0) ? l.size[k] : 0;
  };
  // A present host section and the bytes it holds behind its head.
  auto section = [&](uint32_t word, uint64_t* room) -> uint8_t* {
    uint8_t* p = host.Section(word);
    if (p) *room = host.Size() - static_cast<uint64_t>(p - host.Base()) - kHITHHostHead;
    return p;
  };
  uint64_t room = 0;
  if (uint8_t* t = section(hostmeta::kThumbnail, &room)) {
    // The thumbnail region's size, the thumbnail bytes that follow and the
    // values of one cell, over the 8 x 6 grid.
    sAlgoRegion const& r = s.hithRect[0];
    uint32_t const n = static_cast<uint32_t>(std::min<uint64_t>(area(0, ThumbnailPlanes(enables) != 0), room));
    uint16_t const head[6] = {static_cast<uint16_t>(r.x1 > r.x0 ? r.x1 - r.x0 : 0),
                              static_cast<uint16_t>(r.y1 > r.y0 ? r.y1 - r.y0 : 0),
                              static_cast<uint16_t>(n),
                              static_cast<uint16_t>(ThumbnailPlanes(enables)),
                              kHITHHostGridX,
                              kHITHHostGridY};
    std::memcpy(t, head, sizeof head);
    if (n) std::memcpy(t + kHITHHostHead, base + l.offset[0], n);
  }
  if (uint8_t* h = section(hostmeta::kHITHStatistics, &room)) {
    // The block histograms, then the image histograms, at most 9216 bytes.
    uint64_t const most = std::min<uint64_t>(room, kHITHHostStatistics);
    uint64_t at = 0;
    struct Part {
      unsigned k;
      bool on;
    } const parts[2] = {{1, mW[ch].hithConfig.localEnable != 0}, {2, (enables >> 6 & 1) != 0}};
    for (Part const& p : parts) {
      uint64_t const n = std::min<uint64_t>(area(p.k, p.on), most - at);
      if (n) std::memcpy(h + kHITHHostHead + at, base + l.offset[p.k], n);
      at += n;
    }
    uint32_t const words[3] = {enables, uint32_t{s.localHistConfig[0]} | uint32_t{s.localHistConfig[1]} << 16,
                               static_cast<uint32_t>(at)};
    std::memcpy(h, words, sizeof words);
  }
  HostRefusals(ch, host);
}
