// The newest generation's local tone mapping of a frame: which of the
// tone-mapping filter's data the frame uses, the exposure compensation
// against the data's frame (split between the tone mapping's linear filter
// and the first gain stage), the statistics that feed the filter, the grid
// layout the flows hand to the engine; and the SBM and HPP stages with
// their gain grid.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control_wendo.h"
#include "camera/algo_misc.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// The tone-mapping data's fields (bytes into its payload).
constexpr uint32_t kLtmGlobalCurve = 0xF000, kLtmGridDynamic = 0xF458, kLtmGridStatic = 0xF468,
                   kLtmGridEntries = 0xF488, kLtmCurveKind = 0xF48C, kLtmCompGain = 0xF49A,
                   kLtmCompGains = 0xF49E, kLtmColumns = 0xF746, kLtmRows = 0xF748, kLtmToneByte = 0xF74A,
                   kLtmGain = 0xF758, kLtmExposure = 0xF760, kLtmRatio = 0xF768, kLtmCurveValid = 0xF781,
                   kLtmCCM = 0xF782, kLtmStatCount = 0xF78C, kLtmDataBytes = 0xF790;
constexpr unsigned kCompGains = 81;
// The host's tone-mapping section of a replayed frame (its first half-word
// marks a grid): the grid from byte 6, its entries per row and rows (both
// with the three border blocks), bytes per row, bytes per entry, and the
// 257-entry global curve. Its region section: the region's x0, x1, y0, y1,
// the block size, the grid's origin (blocks, 16.16). The tone-curve
// section's byte that switches the tone mapping's colour matrix on.
constexpr uint32_t kHostLtmGrid = 6, kHostLtmEntries = 35848, kHostLtmRows = 35850, kHostLtmStride = 35852,
                   kHostLtmEntry = 35854, kHostLtmCurve = 35864, kHostLtmBytes = kHostLtmCurve + 2 * 257;
constexpr uint32_t kHostRegionX0 = 0, kHostRegionX1 = 2, kHostRegionY0 = 4, kHostRegionY1 = 6, kHostRegionBlockW = 8,
                   kHostRegionBlockH = 10, kHostRegionGridX = 12, kHostRegionGridY = 16, kHostRegionBytes = 20;
constexpr uint32_t kHostToneCurveLtmCCM = 0x280;
// Bytes of a grid entry with and without the tone mapping's colour matrix.
constexpr uint16_t kEntryCCM = 60, kEntryPlain = 33;

// The data buffer's payload when it holds every field read here.
uint8_t const* LtmFields(CBuffer const* b) {
  return b && b->Data(0) && b->Size(0) >= kLtmDataBytes ? static_cast<uint8_t const*>(b->Data(0)) : nullptr;
}

// A quotient that is 1.0 where the divisor leaves no finite ratio.
float SafeRatio(double num, double den) {
  if (!(den > 0.0) || !(num >= 0.0)) return 1.0f;
  double const r = num / den;
  return std::isfinite(r) ? static_cast<float>(r) : 1.0f;
}

// The grid's first used column (bytes) and row from its origin in whole
// blocks (16.16); an origin left of or above the image counts as 0.
void GridStart(int32_t gx, int32_t gy, uint16_t entry, uint16_t* col, uint16_t* row) {
  int32_t const bx = gx >> 16, by = gy >> 16;
  *col = static_cast<uint16_t>(bx > 0 ? entry * bx : 0);
  *row = static_cast<uint16_t>(by > 0 ? by : 0);
}

uint16_t Sat16(double v) { return static_cast<uint16_t>(v <= 0 ? 0 : v >= 65535 ? 65535 : v); }
int16_t SatS16(double v) { return static_cast<int16_t>(v <= -32768 ? -32768 : v >= 32767 ? 32767 : v); }

}  // namespace

float CAlgoControlWendo::LTMExposureRatio(sAlgoFrameMetaWendo const& m) {
  float const r = m.mdLTMExposureRatio;
  return std::isfinite(r) && r > 0 ? r : 1.0f;
}

void CAlgoControlWendo::LTMDataReceived(unsigned long ch, CBuffer* data) {
  if (!mW || ch >= mChannelCount || !data) return;
  sAlgoWendoCh& w = mW[ch];
  if (w.ltmDataPrev) w.ltmDataPrev->Release(false, false);
  w.ltmDataPrev = w.ltmDataNew;
  data->Retain(false, false);
  w.ltmDataNew = data;
}

void CAlgoControlWendo::HITHProgramme(sAlgoWendoCh& w, IAlgoClrDriver* clr, bool on) {
  auto const& c = w.hithConfig;
  if (!on) {
    for (uint16_t i = 0; i < 6; ++i) clr->ThumbnailEnable(i, false);
    clr->LocalHistogramEnable(false);
    clr->GlobalHistogramEnable(false);
    w.hithOut = w.hithLocalOut = 0;
    w.hithSize = w.hithGlobalSize = 0;
    return;
  }
  unsigned thumbs = 0;
  for (uint16_t i = 0; i < 6; ++i) {
    clr->ThumbnailEnable(i, c.thumbEnable[i] != 0);
    thumbs += c.thumbEnable[i] != 0;
  }
  clr->LocalHistogramEnable(c.localEnable != 0);
  clr->GlobalHistogramEnable(c.globalEnable != 0);
  w.hithOut = static_cast<uint8_t>(c.outFlag != 0);
  w.hithLocalOut = static_cast<uint8_t>(c.localEnable != 0);
  w.hithSize = thumbs * c.thumbW * c.thumbH;
  w.hithGlobalSize = 3072;
  clr->ThumbnailDownsampleFactorSet(c.downX, c.downY);
  clr->LocalHistogramConfig(2);
  clr->LocalHistogramBlockSizeSet(c.blockSize);
  clr->LocalHistogramShiftSet(c.shift);
}

void CAlgoControlWendo::HITHConfigOfFrame(unsigned long ch) {
  sAlgoControlChDescr const& d = mChDescr[ch];
  sAlgoImageSizes const& s = d.sizes;
  auto& c = mW[ch].hithConfig;
  unsigned thumbs = 0;
  for (unsigned i = 0; i < 6; ++i) {
    c.thumbEnable[i] = d.clr.thumbEnable[i];
    thumbs += d.clr.thumbEnable[i] != 0;
  }
  c.outFlag = static_cast<uint16_t>(thumbs != 0);
  c.downX = s.thumbDownsample[0], c.downY = s.thumbDownsample[1];
  // The thumbnail's size in samples: its region in cells of the
  // down-sampling factors (0 without a factor), so that the thumbnails'
  // size counts their 16-bit values.
  sAlgoRegion const& t = s.hithRect[0];
  uint32_t const regionW = t.x1 > t.x0 ? uint32_t{t.x1} - t.x0 : 0, regionH = t.y1 > t.y0 ? uint32_t{t.y1} - t.y0 : 0;
  c.thumbW = static_cast<uint16_t>(c.downX ? regionW / c.downX : 0);
  c.thumbH = static_cast<uint16_t>(c.downY ? regionH / c.downY : 0);
  // The first block's size, then the edge blocks' (the grid's last column
  // and row).
  c.blockSize[0] = s.localHistBlock[0], c.blockSize[1] = s.localHistBlock[1];
  c.blockSize[2] = s.localHistConfig[2], c.blockSize[3] = s.localHistConfig[3];
  c.shift = s.hithShift;
}

bool CAlgoControlWendo::HITHFurtherOutput(unsigned long ch) {
  return mW && ch < mChannelCount && mW[ch].hithConfig.globalEnable && mW[ch].hithGlobalSize;
}

void CAlgoControlWendo::LTMCompensate(sAlgoWendoCh& w, IAlgoClrDriver* clr, IAlgoRawDriver* raw, float ratio,
                                      float er, bool statsOn, float ltmRatio) {
  // Luma coefficients at the ratio (2048 = 1.0), held to their registers.
  double const r = std::floor(static_cast<double>(ratio) * 2048.0);
  int16_t const avg[3] = {SatS16(r * 0.213), SatS16(r * 0.715), SatS16(r * 0.072)};
  uint16_t const mx[3] = {Sat16(r), Sat16(r), Sat16(r)};
  clr->ThumbnailConfig(0, 1, 2);
  clr->LTMSelMixSet(0);
  clr->LTMCoeffAvgYSet(avg);
  clr->LTMCoeffMaxYSet(mx);
  clr->LTMGridSizeSet(11, 9);
  clr->LTMBorderReplicationEnable(w.ltmBorderRepl != 0);
  if (w.ltmRawComp && raw) {
    raw->LTMCompCoeffAvgYSet(avg);
    raw->LTMCompCoeffMaxYSet(mx);
  }
  clr->LTMLumaShiftSet(w.ccmHalf ? 10 : 11);
  if (statsOn) {
    float const hist = SafeRatio(ltmRatio, ratio);
    clr->LocalHistogramOffsetScaleSet(0, Sat16(hist * 2048.0));
    uint16_t scales[4] = {512, 512, 512, 256};
    if (!w.ccmHalf) {
      scales[0] = scales[1] = scales[2] = Sat16(er * 256.0);
      scales[3] = Sat16(SafeRatio(er, ratio) * 256.0);
    }
    uint16_t const offsets[4] = {0, 0, 0, 0};
    clr->GlobalHistogramOffsetScaleSet(offsets, scales);
  }
  // The part of the ratio from 8 on goes into the first gain stage, one
  // doubling at a time up to its 16.0; the linear filter keeps the rest.
  float c = (w.inPass || (w.tfFlag >> 3 & 1)) ? SafeRatio(er, w.ltmRefRatio) : ratio;
  if (!std::isfinite(c) || c < 0) c = 1.0f;
  w.gocGain = 256;
  while (c >= 8.0f && w.gocGain < 4096) {
    c /= 2.0f;
    w.gocGain = static_cast<uint16_t>(w.gocGain * 2);
  }
  int16_t const lin[3] = {SatS16(std::floor(static_cast<double>(c) * 4096.0)), 0, 0};
  clr->LTMLinFiltCoeffSet(lin);
}

// One frame's tone mapping while LTMSetup works it out: the channel, the
// frame's record (written back at the end), the drivers, and what the steps
// hand on to each other.
struct CAlgoControlWendo::sLTMFrame {
  unsigned long ch;
  sAlgoWendoCh& w;
  sAlgoFrameMetaWendo m;
  IAlgoClrDriver* clr;
  IAlgoRawDriver* raw;
  IAlgoNoiDriver* noi;
  uint8_t kind;
  CBuffer* host = nullptr;
  bool statsOn = false;
  // The exposure against the reference: the frame's ratio and ISP gain,
  // its exposure product without the highlight gain.
  float er = 1.0f;
  float g0 = 1.0f;
  uint64_t ep = 0;
};

void CAlgoControlWendo::LTMSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoClrDriver* clr = w.engine ? w.engine->Clr(w.drv[kDrvClrProc]) : nullptr;
  if (!clr) return;
  sLTMFrame f{ch, w, MetaOf(src), clr, w.engine->Raw(w.drv[kDrvRawProc]), w.engine->Noi(w.drv[kDrvNoiProc]),
              FrameKind(x)};
  f.host = dst;
  clr->LTMHorzFiltEnable(true);
  clr->LTMwMixLUTEnable(true);
  w.ltmActive = 0;

  f.statsOn = LTMStatsOn(f);
  HITHConfigOfFrame(ch);
  HITHProgramme(w, clr, f.statsOn);
  // The flows write the two HITH outputs at the first two sections of the
  // channel's HITH layout: the thumbnail by the colour block's DMA enable
  // 4 (entry 9), the block histograms by its enable 5 (entry 10), each
  // while the frame produces it.
  w.hithDma.word[0] = mChDescr[ch].hith.offset[0];
  w.hithDma.word[1] = mChDescr[ch].hith.offset[1];
  w.dmaEnable[9] = w.hithOut;
  w.dmaEnable[10] = w.hithLocalOut;
  if (f.statsOn) f.m.mdLTMInPass = w.inPass;

  // A full update of the tone mapping.
  sAlgoFrameMetaWendo const& m = f.m;
  uint8_t const kind = f.kind;
  bool const full = !w.ltmInit || m.mdToneFlag || m.mdToneResend || w.ltmHostGrid || w.ltmStaticPass ||
                    w.ltmGridReplay || w.holdSequence || w.captureTypeSpecial || kind == 2 || w.ltmSideBuffer ||
                    w.ltmSource == 2 || w.gtcSource == 2;
  if (full && w.secondarySet) {
    clr->LTMBypass(true);
    w.ltmGridValid = 0;
  } else if (!full) {
    w.ltmGridValid = w.ltmGrid != 0;
  }

  LTMExposure(f);
  LTMGridReplay(w, f.m);
  bool const reuse = LTMReuse(w, f.m, mChDescr[ch].curReprocess != 0);
  if (!full) {
    // Without a full update the tone mapping stays as it was programmed:
    // only the frame's record and the grid's read follow this frame.
    LTMRecordBack(f, src);
    return;
  }
  clr->LTMBypass(false);
  bool const sideUsed = LTMDataOfFrame(f, x, reuse);
  LTMFromData(f);
  LTMFinish(f, src, sideUsed);
}

// Whether the frame's statistics run: on multi-pass frames only on the last
// step and the first pass of pass modes 2 and 3.
bool CAlgoControlWendo::LTMStatsOn(sLTMFrame& f) {
  sAlgoWendoCh& w = f.w;
  sAlgoFrameMetaWendo const& m = f.m;
  uint32_t const frame = m.base.tm.frame;
  bool run = w.captureTypeSpecial || DecimationSlotReady(8, frame, w.decimationStep, true);
  if (f.kind == 2 || f.kind == 3 || m.mdToneFlag || m.mdLTMStatsOff) run = false;
  if (w.holdSequence && f.kind != 2 && !m.mdToneCurveFreeze) run = w.ltmHold != 0;
  if (w.ltmStartDelay && FrameDiff(frame, w.ltmStartFrame) < 4) run = false;

  w.ltmMode2FirstPass = 0;
  if (!w.multiPass) return run;
  uint32_t const sm = w.stepMode < kMultiStepModes ? w.stepMode : 0;
  bool const lastStep = !w.multiStep || w.stepIndex + 1u >= kStepCount[sm];
  if (lastStep && (w.passMode == 3 || w.passMode == 2) && w.passIndex == 1) {
    w.ltmMode2FirstPass = w.passMode == 2;
    return run;
  }
  return false;
}

// The ratio of the reference's exposure to the frame's, and the record's
// tone-mapping gain and ratio from the reference's gain.
float CAlgoControlWendo::LTMRatioFrom(sLTMFrame& f, float refGain, uint64_t refExposure) {
  sAlgoFrameMetaWendo& m = f.m;
  float g = refGain;
  if (m.mdLTMSmoothing == 256) g = f.g0 <= g ? std::fmax(0.75f * g, f.g0) : std::fmin(1.25f * g, f.g0);
  if (f.w.ltmHoldRef) {
    m.mdLTMGain = g;
    m.mdLTMRatio = std::fmax(SafeRatio(f.g0, g), 1.0f);
  } else {
    m.mdLTMGain = f.g0;
    m.mdLTMRatio = 1.0f;
  }
  return f.ep ? SafeRatio(static_cast<double>(refExposure), static_cast<double>(f.ep)) : 1.0f;
}

// The exposure of the frame against the reference and its compensation; an
// exposure or highlight gain of 0 leaves no ratio (1.0).
void CAlgoControlWendo::LTMExposure(sLTMFrame& f) {
  sAlgoWendoCh& w = f.w;
  sAlgoFrameMetaWendo& m = f.m;
  f.er = LTMExposureRatio(m);
  double const hg = m.mdHighlightRecovery ? m.mdHighlightGainQ12 / 4096.0 : 1.0;
  f.g0 = m.mdIspGain / 256.0f;
  double const product = static_cast<double>(m.mdGainB) * m.mdExposureTime * m.mdGainA;
  f.ep = hg > 0 ? static_cast<uint64_t>(product / hg) : 0;
  if (w.ltmRefExposure == 0) w.ltmRefExposure = f.ep;
  double const own = product * m.mdIspGain * (m.mdExtraGain ? m.mdExtraGain : 1);
  if (w.holdSequence) {
    if (!w.ltmHoldRef) {
      float const ref = mW[mLTMRefChannel < mChannelCount ? mLTMRefChannel : 0].ltmHoldExposure;
      f.ep = static_cast<uint64_t>(f.ep * (ref != 0 ? SafeRatio(ref, own) : w.ltmHoldFallback));
    } else {
      w.ltmHoldExposure = static_cast<float>(own);
    }
  }
  auto reference = [&](uint64_t e, float g, float r) {
    if (w.inPass) return;
    w.ltmRefExposure = e;
    w.ltmRefGain = g;
    w.ltmRefRatio = r;
  };
  float ratio = 1.0f;
  if (!f.clr->IsLTCEnable()) {
    reference(f.ep, 1.0f, 1.0f);
    m.mdLTMRatio = 1.0f;
    m.mdLTMGain = f.g0;
  } else if (w.ltmStatic || w.ltmMode2FirstPass) {
    reference(f.ep, f.g0, f.er);
    m.mdLTMRatio = 1.0f;
    m.mdLTMGain = f.g0;
  } else {
    ratio = LTMRatioFrom(f, w.ltmRefGain, w.ltmRefExposure);
  }
  LTMCompensate(w, f.clr, f.raw, ratio, f.er, f.statsOn, m.mdLTMRatio);
  if (f.statsOn) m.mdLTMHistScale = SafeRatio(m.mdLTMRatio, ratio);
}

// The grid replay keeps the newest data while the host replays it.
void CAlgoControlWendo::LTMGridReplay(sAlgoWendoCh& w, sAlgoFrameMetaWendo const& m) {
  if (m.mdGridReplayRequest == 2 && !w.ltmGridReplay && m.mdToneCurveFreeze && w.ltmDataNew) {
    if (w.ltmReplayBuf) w.ltmReplayBuf->Release(false, false);
    w.ltmReplayBuf = w.ltmDataNew;
    w.ltmReplayBuf->Retain(false, false);
    w.ltmGridReplay = 1;
  } else if (m.mdGridReplayRequest == 1 && w.ltmGridReplay) {
    if (w.ltmReplayBuf) {
      if (w.ltmDataNew) w.ltmDataNew->Release(false, false);
      w.ltmDataNew = w.ltmReplayBuf;
      w.ltmReplayBuf = nullptr;
    }
    w.ltmGridReplay = 0;
  }
}

// Whether the previous data serve again: the exposure did not move (never
// on a pass or a reprocessed frame, which keep the key as it was).
bool CAlgoControlWendo::LTMReuse(sAlgoWendoCh& w, sAlgoFrameMetaWendo const& m, bool reprocess) {
  if (w.inPass || (w.tfFlag >> 3 & 1) || reprocess) return false;
  uint8_t const* prev = LtmFields(w.ltmDataPrev);
  uint32_t const prevCount = prev ? LoadField<uint32_t>(prev + kLtmStatCount) : 0;
  auto const& k = w.ltmExposureKey;
  bool const reuse = m.mdExposureTime == k.time && m.mdIspGain == k.isp && m.mdExtraGain == k.extra &&
                     m.mdGainA == k.gainA && m.mdGainB == k.gainB && w.ltmHoldRef && !m.mdLTMSpecialA &&
                     !m.mdLTMSpecialB && w.ltmRefCount > 0 && w.ltmRefCount <= prevCount;
  w.ltmExposureKey = {m.mdExposureTime, m.mdIspGain, m.mdExtraGain, m.mdGainA, m.mdGainB};
  return reuse;
}

void CAlgoControlWendo::LTMFinish(sLTMFrame& f, CBuffer* src, bool sideUsed) {
  sAlgoWendoCh& w = f.w;
  sAlgoFrameMetaWendo& m = f.m;
  if (m.mdSelect == 1 || m.mdSelect == 3) f.clr->CLUTBypass(true);
  m.mdLTMCCMHalf = w.ccmHalf;
  uint32_t const g = w.ltmCompGain ? w.ltmCompGain : 4096;
  uint32_t const three[3] = {g, g, g};
  f.clr->GOC2GainsSet(three);
  if (!sideUsed) w.ltmHostGrid = 0;
  w.ltmStaticPass = w.ltmStatic;
  w.ltmInit = 1;
  LTMRecordBack(f, src);
}

void CAlgoControlWendo::LTMRecordBack(sLTMFrame& f, CBuffer* src) {
  // The colour block reads the grid of the frame's tone-mapping data
  // (its DMA enable 1, entry 11) while the frame has one.
  f.w.dmaEnable[11] = f.w.ltmGridValid;
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdLTMGain), &f.m.mdLTMGain,
                offsetof(sAlgoFrameMetaWendo, mdLTMCCMHalf) + 1 - offsetof(sAlgoFrameMetaWendo, mdLTMGain));
}

// The tone-mapping data the frame uses (`w.ltmData`); true when the host's
// side buffer serves the grid.
bool CAlgoControlWendo::LTMDataOfFrame(sLTMFrame& f, sFrameExtraInfo const* x, bool reuse) {
  sAlgoWendoCh& w = f.w;
  sAlgoFrameMetaWendo const& m = f.m;
  unsigned long const ch = f.ch;
  if (f.kind == 3) {
    // Only data the channel holds are read through.
    CBuffer* b = m.mdLTMBuf;
    w.ltmData = b && (b == w.ltmDataNew || b == w.ltmDataPrev || b == w.ltmReplayBuf) ? b : nullptr;
    if (b && !w.ltmData) ALGO_ERR("ch=%lu the frame's tone-mapping data are not the channel's, none taken", ch);
    return false;
  }
  if (mLTMShared && w.holdSequence && !m.mdToneCurveFreeze) {
    // A held sequence of cameras sharing one tone mapping: the reference
    // channel's data, as far as this channel may use them. The channel
    // keeps its own reference to what it takes.
    sAlgoWendoCh const& ref = mW[mLTMRefChannel < mChannelCount ? mLTMRefChannel : ch];
    uint8_t const* share = mChDescr[ch].sizes.ltmSlaveValid;
    CBuffer* b = nullptr;
    if (f.kind == 2) {
      if (share[1]) b = ref.passMode == 2 && ref.ltmPass2Buf ? ref.ltmPass2Buf
                        : ref.ltmStillBuf                   ? ref.ltmStillBuf
                                                            : ref.ltmDataNew;
    } else if (share[0]) {
      b = ref.ltmDataNew;
    }
    if (b != w.ltmSharedBuf) {
      if (b) b->Retain(false, false);
      if (w.ltmSharedBuf) w.ltmSharedBuf->Release(false, false);
      w.ltmSharedBuf = b;
    }
    w.ltmData = w.ltmSharedBuf;
  } else {
    w.ltmData = reuse ? w.ltmDataPrev : w.ltmDataNew;
  }
  if (w.passMode == 2 && w.passIndex >= 2 && w.ltmPass2Buf) {
    w.ltmData = w.ltmPass2Buf;
  } else if (w.ltmSideBuffer && x && (x->flags >> 1 & 1)) {
    w.ltmHostGrid = 1;
    return true;
  }
  return false;
}

// The tone mapping's curve path and colour matrix off, with the weight-mix
// look-up unless it is kept (the first pass of pass mode 2 keeps it).
void CAlgoControlWendo::LTMCurveOff(sLTMFrame& f, bool keepMix) {
  f.clr->LTCEnable(false);
  f.clr->LTMCCMEnable(false);
  if (!keepMix) f.clr->LTMwMixLUTEnable(false);
  f.w.ltmActive = 0;
}

void CAlgoControlWendo::LTMPlainCurve(sLTMFrame& f) {
  int32_t const zero[3] = {0, 0, 0};
  if (f.noi) f.noi->CSCOffsetSet(7, zero, zero);
  f.clr->CLUTBypass(!f.w.ccmHalf);
}

// The frame's tone mapping from its data: none, the first pass of pass mode
// 2, or the data's compensation, curves and grid.
void CAlgoControlWendo::LTMFromData(sLTMFrame& f) {
  sAlgoWendoCh& w = f.w;
  w.ltmGrid = 0;
  w.ltmGridValid = 0;
  w.ltmGridBlockBytes = 0;
  w.ltmGridSize = 0;
  w.gocGainScale = 256;
  w.ltmCompGain = 0;

  uint8_t const* d = LtmFields(w.ltmData);
  if (w.ltmData && !d)
    ALGO_ERR("ch=%lu tone-mapping data of %u bytes, %u needed: none taken", f.ch, w.ltmData->Size(0), kLtmDataBytes);
  if (!d && !w.ltmMode2FirstPass) {
    if (!LTMFromHost(f)) LTMCurveOff(f);
    LTMPlainCurve(f);
    return;
  }
  if (w.ltmMode2FirstPass) {
    LTMCurveOff(f, true);
    LTMPlainCurve(f);
    return;
  }
  float const dataGain = LoadField<float>(d + kLtmGain);
  uint64_t const dataExposure = LoadField<uint64_t>(d + kLtmExposure);
  float const dataRatio = LoadField<float>(d + kLtmRatio);
  if (!w.ltmStatic) {
    w.ltmRefGain = dataGain;
    w.ltmRefExposure = dataExposure;
    w.ltmRefRatio = dataRatio;
    if (!w.inPass) w.ltmRefCount = LoadField<uint32_t>(d + kLtmStatCount);
  }
  sAlgoFrameMetaWendo& m = f.m;
  float const r = w.ltmStatic ? 1.0f : LTMRatioFrom(f, w.ltmRefGain, w.ltmRefExposure);
  LTMCompensate(w, f.clr, f.raw, r, f.er, f.statsOn, m.mdLTMRatio);
  if (f.statsOn) m.mdLTMHistScale = SafeRatio(m.mdLTMRatio, r);
  w.ltmToneByte = d[kLtmToneByte];
  w.gocGainScale = 256;
  if (d[kLtmCurveValid] == 0 || m.mdLTMOff) {
    LTMCurveOff(f);
    LTMPlainCurve(f);
    return;
  }
  LTMCurvesAndGrid(f, d);
}

bool CAlgoControlWendo::LTMFromHost(sLTMFrame& f) {
  sAlgoWendoCh& w = f.w;
  if (f.m.mdCaptureType != 5 || !f.host) return false;
  hostmeta::CHostMetaView const host = HostMetaOf(f.host);
  uint8_t const* s = host.Section(hostmeta::kLTM, kHostLtmBytes);
  uint8_t const* region = host.Section(hostmeta::kLTMRegion, kHostRegionBytes);
  HostRefusals(f.ch, host);
  if (!s || !region || !LoadField<uint16_t>(s)) return false;
  uint16_t const entries = LoadField<uint16_t>(s + kHostLtmEntries), rows = LoadField<uint16_t>(s + kHostLtmRows);
  uint16_t const stride = LoadField<uint16_t>(s + kHostLtmStride), entry = LoadField<uint16_t>(s + kHostLtmEntry);
  uint32_t const bytes = uint32_t{stride} * rows;
  if (!bytes) return false;
  // The grid lies between byte 6 and the section's fields, and goes into
  // one grid buffer: a host size past either is not taken.
  uint32_t const room = kHostLtmEntries - kHostLtmGrid;
  uint32_t const capacity = mLTMAuxPool ? mLTMAuxPool->PlaneSize(0) : 0;
  if (bytes > room || bytes > capacity) {
    ALGO_ERR("ch=%lu host tone-mapping grid of %u bytes, %u fit: none taken", f.ch, bytes,
             room < capacity ? room : capacity);
    return false;
  }
  if (w.ltmGridBuf) w.ltmGridBuf->Release(false, false);
  w.ltmGridBuf = mLTMAuxPool->Get(0);
  if (!w.ltmGridBuf || !w.ltmGridBuf->Data(0)) {
    ALGO_ERR("ch=%lu no tone-mapping grid buffer for the host's grid", f.ch);
    if (w.ltmGridBuf) w.ltmGridBuf->Release(false, false);
    w.ltmGridBuf = nullptr;
    return false;
  }
  std::memcpy(w.ltmGridBuf->Data(0), s + kHostLtmGrid, bytes);
  w.ltmGridBuf->PayloadSet(bytes);
  w.ltmGridBuf->WriteBack();
  w.ltmGrid = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(w.ltmGridBuf->Data(0)));
  w.ltmGridValid = 1;
  w.ltmGridBlockBytes = entries;
  IAlgoClrDriver* clr = f.clr;
  clr->LTMPinWhiteEnable(false);
  clr->LTCEnable(true);
  clr->LTMwMixLUTEnable(true);
  w.ltmActive = 1;
  uint8_t ccm = 0;
  host.Read<uint8_t>(hostmeta::kToneCurve, kHostToneCurveLtmCCM, &ccm);
  clr->LTMCCMEnable(ccm != 0);
  clr->LTMRegionSet(LoadField<uint16_t>(region + kHostRegionX0), LoadField<uint16_t>(region + kHostRegionY0),
                    LoadField<uint16_t>(region + kHostRegionX1), LoadField<uint16_t>(region + kHostRegionY1));
  int32_t const gx = LoadField<int32_t>(region + kHostRegionGridX), gy = LoadField<int32_t>(region + kHostRegionGridY);
  clr->LTMGridConfig(gx, gy, LoadField<uint16_t>(region + kHostRegionBlockW),
                     LoadField<uint16_t>(region + kHostRegionBlockH));
  uint32_t curve[257];
  for (unsigned i = 0; i < 257; ++i) curve[i] = LoadField<uint16_t>(s + kHostLtmCurve + 2 * i);
  w.engine->TableAccess32(IAlgoEngineWendo::kBaseShadow, 98, curve, 257, 0, true);
  w.ltmGridStride = static_cast<uint16_t>(uint32_t{entry} * entries);
  w.ltmGridRows = rows;
  GridStart(gx, gy, entry, &w.ltmGridStartCol, &w.ltmGridStartRow);
  return true;
}

// The data's compensation gains, global curve, grid and its layout.
void CAlgoControlWendo::LTMCurvesAndGrid(sLTMFrame& f, uint8_t const* d) {
  sAlgoWendoCh& w = f.w;
  IAlgoClrDriver* clr = f.clr;
  uint16_t const comp = LoadField<uint16_t>(d + kLtmCompGain);
  w.ltmCompGain = comp >= 0x4000 ? 65535 : static_cast<uint16_t>(comp * 4);
  uint16_t gains[kCompGains];
  std::memcpy(gains, d + kLtmCompGains, sizeof gains);
  clr->CompGainMemAccess(gains, kCompGains, true);
  uint64_t grid = LoadField<uint64_t>(d + (w.ltmStatic ? kLtmGridStatic : kLtmGridDynamic));
  bool manual = false;
  if (w.ltmStatic) {
    clr->LTMGTCEnable(false);
  } else {
    clr->LTMGTCEnable(true);
    uint32_t curve[257];
    for (unsigned i = 0; i < 257; ++i)
      curve[i] = w.gtcSource == 2 ? w.gtcManual[i] : LoadField<uint16_t>(d + kLtmGlobalCurve + 2 * i);
    w.engine->TableAccess32(IAlgoEngineWendo::kBaseShadow, 98, curve, 257, 0, true);
    if (w.ltmSource == 2 && w.ltmManualGrid.address) {
      manual = true;
      grid = w.ltmManualGrid.address;
    }
  }
  w.ltmGrid = grid;
  w.ltmGridValid = grid != 0;
  clr->LTMPinWhiteEnable(false);
  clr->LTCEnable(true);
  clr->LTMwMixLUTEnable(true);
  w.ltmActive = 1;
  bool const ccm = (manual ? w.ltmManualGrid.ccm : d[kLtmCCM]) != 0;
  uint16_t const entry = ccm ? kEntryCCM : kEntryPlain;
  if (manual) {
    uint16_t const rowEntries = w.ltmManualGrid.rowEntries;
    w.ltmGridBlockBytes = rowEntries;
    w.ltmGridSize = rowEntries * 9u;
    w.ltmGridRows = 9;
    w.ltmGridStride = static_cast<uint16_t>(11u * entry);
  } else {
    uint32_t const entries = LoadField<uint32_t>(d + kLtmGridEntries);
    uint16_t const cols = LoadField<uint16_t>(d + kLtmColumns), rows = LoadField<uint16_t>(d + kLtmRows);
    w.ltmGridBlockBytes = static_cast<uint16_t>(entries > 65535 ? 65535 : entries);
    w.ltmGridSize = (rows + 3u) * entries;
    w.ltmGridStride = static_cast<uint16_t>((cols + 3u) * entry);
    w.ltmGridRows = static_cast<uint16_t>(rows + 3u);
  }
  GridStart(w.ltmGridStart.x, w.ltmGridStart.y, entry, &w.ltmGridStartCol, &w.ltmGridStartRow);
  clr->LTMCCMEnable(ccm);
  w.ltmCCM = ccm;
  if (LoadField<uint32_t>(d + kLtmCurveKind) == 3) {
    int32_t const zero[3] = {0, 0, 0}, unit[3] = {4096, 4096, 4096};
    if (f.noi) f.noi->CSCOffsetSet(7, zero, unit);
    clr->CLUTBypass(false);
  } else {
    LTMPlainCurve(f);
  }
}

namespace {

// A grid origin (blocks, 16.16) moved to a rectangle's origin: the new
// origin and whether it lies closer than one pixel to the edge.
bool Reorigin(int32_t* gx, int32_t* gy, uint16_t bw, uint16_t bh, int32_t rx, int32_t ry) {
  int64_t const dx = (static_cast<int64_t>(*gx) * bw >> 16) - rx;
  int64_t const dy = (static_cast<int64_t>(*gy) * bh >> 16) - ry;
  *gx = bw ? static_cast<int32_t>(static_cast<double>(dx) / bw * 65536.0) : 0;
  *gy = bh ? static_cast<int32_t>(static_cast<double>(dy) / bh * 65536.0) : 0;
  return dx < 1 || dy < 1;
}

// One axis of a slave still's tone-mapping rectangle: the slave's still
// region (origin, size) against the master's crop seen in the slave
// (origin, size). A region smaller than the crop is the rectangle, the grid
// moved by its offset from the crop; otherwise the crop is, at its place in
// the region.
void SlaveStillAxis(int64_t region0, uint32_t region, int64_t crop0, uint32_t crop, uint16_t block, int32_t* grid,
                    uint32_t* start, uint32_t* extent) {
  if (region < crop) {
    *start = 0;
    *extent = region;
    double const g = *grid + static_cast<double>(region0 - crop0) * 65536.0 / block;
    *grid = g >= 2147483647.0 ? 2147483647 : g <= -2147483648.0 ? -2147483647 - 1 : static_cast<int32_t>(g);
    return;
  }
  *start = crop0 > region0 ? static_cast<uint32_t>(crop0 - region0) : 0;
  *extent = crop;
}

}  // namespace

void CAlgoControlWendo::AdjustMasterStillLTMSizeAndGrid(unsigned long ch, sAlgoSizeMeta const&, sAlgoLTMRect* rect) {
  if (!mW || ch >= mChannelCount || !rect) return;
  sAlgoWendoCh& w = mW[ch];
  if (!w.processedWidth || !w.processedHeight) return;
  sAlgoLTMGrid& g = mChDescr[ch].sizes.ltmGridInUse;
  w.ltmBorderRepl = Reorigin(&g.grid0, &g.grid1, g.blockWidth, g.blockHeight, static_cast<int32_t>(rect->x),
                             static_cast<int32_t>(rect->y));
  *rect = {0, 0, w.processedWidth, w.processedHeight, g};
}

void CAlgoControlWendo::AdjustSlavePreviewLTMSizeAndGrid(unsigned long ch, sAlgoSizeMeta const&) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  sAlgoImageSizes& sizes = mChDescr[ch].sizes;
  sAlgoLTMRect& s = sizes.ltmSlaveRect;
  // A slave result the master could not give is not used, nor moved.
  if (!sizes.ltmSlaveValid[0] || !w.processedWidth || !w.processedHeight) return;
  if (w.processedWidth <= s.width && w.processedHeight <= s.height) return;
  w.ltmBorderRepl = Reorigin(&s.grid.grid0, &s.grid.grid1, s.grid.blockWidth, s.grid.blockHeight,
                             static_cast<int32_t>(s.x), static_cast<int32_t>(s.y));
  s.x = s.y = 0;
  s.width = w.processedWidth;
  s.height = w.processedHeight;
}

void CAlgoControlWendo::ComputeSlaveStillLTMSizeGridInfo(unsigned long master, unsigned long slave,
                                                        sAlgoSizeMeta const& m, sBTRect* rect, uint16_t* blockW,
                                                        uint16_t* blockH, int32_t* startX, int32_t* startY) {
  if (!mW || slave >= mChannelCount) return;
  sAlgoImageSizes& ss = mChDescr[slave].sizes;
  ss.ltmSlaveValid[1] = 0;
  if (master >= mChannelCount || !rect || !blockW || !blockH || !startX || !startY) return;
  sAlgoImageSizes const& ms = mChDescr[master].sizes;
  sAlgoWendoCh& sw = mW[slave];
  // 1. The zoom between the cameras. No binning flag of the slave is kept
  // here, so its sizes count whole.
  double const z = master == 0 ? m.pairZoom[1] : m.pairZoom[0];
  double const o = (1.0 - z) / 2.0;
  // 2. The master's crop origin (its three crops), processed size and
  // front-end output size; the slave's processed size.
  double const W = mW[master].processedWidth, H = mW[master].processedHeight;
  double const SW = sw.processedWidth, SH = sw.processedHeight;
  if (!(z > 0.0) || !std::isfinite(z) || W == 0 || H == 0 || SW == 0 || SH == 0) return;
  double const x = static_cast<double>(ms.sensorCropRect.x) + ms.cropRect.x + ms.fsclCrop.x;
  double const y = static_cast<double>(ms.sensorCropRect.y) + ms.cropRect.y + ms.fsclCrop.y;
  uint32_t const w = ms.fsclOutSize.width, h = ms.fsclOutSize.height;
  // 3. The master's crop in the slave.
  double const cropX = SW * ((x / W - o) / z), cropY = SH * ((y / H - o) / z);
  double const cropW = w / W / z * SW, cropH = h / H / z * SH;
  auto origin = [](double v) { return std::isfinite(v) && v > -2147483648.0 && v < 2147483647.0; };
  auto extent = [](double v) { return std::isfinite(v) && v < 4294967295.0; };
  if (!origin(cropX) || !origin(cropY) || !extent(cropW) || !extent(cropH)) return;
  // 4. The crop's blocks and grid, the blocks scaled into the slave.
  sAlgoLTMGrid g = AlgoLTMGridOf(w, h);
  double const bw = SW / W * (g.blockWidth / z), bh = SH / H * (g.blockHeight / z);
  if (!(bw >= 1.0 && bw <= 65535.0 && bh >= 1.0 && bh <= 65535.0)) return;
  uint16_t const blockWidth = static_cast<uint16_t>(bw), blockHeight = static_cast<uint16_t>(bh);
  // 5. Each axis against the slave's still region (its frame's crop).
  sBTRect const& region = ss.cropRectSnapshot;
  sBTRect r{};
  SlaveStillAxis(region.x, region.width, static_cast<int64_t>(cropX), static_cast<uint32_t>(cropW), blockWidth,
                 &g.grid0, &r.x, &r.width);
  SlaveStillAxis(region.y, region.height, static_cast<int64_t>(cropY), static_cast<uint32_t>(cropH), blockHeight,
                 &g.grid1, &r.y, &r.height);
  // 6. The grid re-origined to the rectangle, which then starts at the
  // region's origin.
  sw.ltmBorderRepl = Reorigin(&g.grid0, &g.grid1, blockWidth, blockHeight, static_cast<int32_t>(r.x),
                              static_cast<int32_t>(r.y));
  r.x = r.y = 0;
  ss.ltmSlaveValid[1] = 1;
  *rect = r;
  *blockW = blockWidth;
  *blockH = blockHeight;
  *startX = g.grid0;
  *startY = g.grid1;
}

// --- SBM and HPP -----------------------------------------------------------------------------

void CAlgoControlWendo::CalcHPPGridLut(unsigned long, uint32_t capacity, uint8_t* data, uint32_t const*,
                                       uint32_t gain, bool) {
  uint16_t const g = static_cast<uint16_t>(gain > 255 ? 65535 : gain << 8);
  for (uint32_t i = 0; i + 1 < capacity; i += 2) std::memcpy(data + i, &g, 2);
}

void CAlgoControlWendo::CalcSBMwMixCSCOffset(int32_t const* in, int32_t const* out, int32_t* mixIn,
                                             int32_t* mixOut) {
  AlgoMisc::Instance()->CalcSBMwMixCSCOffset(in, out, mixIn, mixOut);
}

void CAlgoControlWendo::CalcSBMwMixCSCCoeffs(int16_t const* coeffs, int16_t* mixCoeffs) {
  AlgoMisc::Instance()->CalcSBMwMixCSCCoeffs(coeffs, mixCoeffs);
}

void CAlgoControlWendo::SBMSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoClrDriver* clr = w.engine ? w.engine->Clr(w.drv[kDrvClrProc]) : nullptr;
  if (!clr) return;
  w.sbsFrameOut = w.sbsFrame;
  w.sbmFlagA = w.sbmFlagB = 0;
  if (!w.sbsEnable) {
    w.hppOn = 0;
    clr->HPPBypass(true);
    clr->BEConfig(false, false);
    w.sbmDirty = 0;
    return;
  }
  if (!w.sbmDirty) {
    // A grid a shortage left out is tried again on the next frame.
    if (w.hppGridBuf) {
      w.hppOn = 1;
      clr->HPPBypass(false);
    } else {
      w.sbmDirty = 1;
    }
  }
  if (w.sbmDirty) {
    sAlgoFrameMetaWendo const m = MetaOf(src);
    clr->SBMBypass(false);
    clr->SBMConfig(w.processedWidth, w.processedHeight, m.mdIspGain, 128, true, false);
    bool const ltmOn = clr->IsLTCEnable() && w.ltmGrid != 0 && !w.ltmStatic;
    if (w.hppGridBuf) w.hppGridBuf->Release(false, false);
    CBufferPool* pool = Pool(ch * kAlgoPoolsPerPort + kPoolHPPGrid);
    w.hppGridBuf = pool ? pool->Get(0) : nullptr;
    if (!w.hppGridBuf || !w.hppGridBuf->Data(0)) {
      ALGO_ERR("Can't get HPP Gain grid buffer");
      if (w.hppGridBuf) w.hppGridBuf->Release(false, false);
      w.hppGridBuf = nullptr;
      w.hppOn = 0;
      clr->HPPBypass(true);
      // Stays dirty: the next frame tries again.
      clr->BEConfig(w.sbsFrame != 0, !w.sbsFrame);
      return;
    }
    uint32_t const k = IAlgoEngineWendo::kBaseShadow;
    if (!w.tableSupplied92) w.engine->TableAccess32(k, 92, w.tableCopy92, 257, 0, false);
    if (ltmOn && w.tableSupplied98) w.engine->TableAccess32(k, 98, w.tableCopy98, 257, 0, false);
    if (!w.tableSupplied105) w.engine->TableAccess32(k, 105, w.tableCopy105, 257, 0, false);
    uint32_t const capacity = w.hppGridBuf->Size(0);
    CalcHPPGridLut(ch, capacity, static_cast<uint8_t*>(w.hppGridBuf->Data(0)), w.tableCopy92, w.totalGain / 256,
                   ltmOn);
    // The grid fills the buffer (a payload past its capacity would be a lie).
    w.hppGridBuf->PayloadSet(capacity);
    w.hppGridBuf->WriteBack();
    uint16_t wmix[257];
    clr->WMixMemAccess(wmix, 257, false);
    int32_t in[3], out[3], mixIn[3], mixOut[3];
    int16_t coef[9], mixCoef[9];
    clr->CSCOffsetGet(in, out);
    clr->CSCCoefficientsGet(coef);
    CalcSBMwMixCSCOffset(in, out, mixIn, mixOut);
    CalcSBMwMixCSCCoeffs(coef, mixCoef);
    w.hppGridRows = 6;
    w.hppGridStart = 0;
    w.hppGridStride = w.hppWide ? 0x318 : 0x108;
    uint32_t const region[4] = {2 * w.frameValid[0], 2 * w.frameValid[1], 2 * w.frameValid[2], 2 * w.frameValid[3]};
    clr->HPPConfig(static_cast<uint8_t>(w.sbmModes[0]), static_cast<uint8_t>(w.sbmModes[1]), region, w.hppWide != 0);
    clr->SBMWMixMemAccess(wmix, 257, true);
    clr->SBMwMixCSCOffsetSet(mixIn, mixOut);
    clr->SBMwMixCSCCoefficientsSet(mixCoef);
    w.hppOn = 1;
    clr->HPPBypass(false);
  }
  clr->BEConfig(w.sbsFrame != 0, !w.sbsFrame);
  w.sbmDirty = 0;
}
