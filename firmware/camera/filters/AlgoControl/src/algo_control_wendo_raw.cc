// The newest generation's raw-front set-ups of a frame: the fixed-pattern
// noise reduction (kept bypassed) and the black level of the two raw
// scalers, whose gain stretches the range above black to a fixed white
// level; a gain too large for the black-level block goes into the raw
// scaler's linearisation curve instead.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algo_control_log.h"
#include "bsp/cache.h"
#include "camera/algo_control_wendo.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// 57087 in 4.12 fixed point: the white level the range above black is
// stretched to.
constexpr int64_t kBLCWhite = 233828352;
constexpr uint32_t kOffsetMask = 0x1FFFF;

// The black-level gain of a channel whose black lies at `black`; 0 when
// the divisor is 0.
uint32_t BLCGain(int64_t black) {
  int64_t const d = 65535 - black;
  return d ? static_cast<uint32_t>(kBLCWhite / d) : 0;
}

uint32_t Negated(int64_t v) { return static_cast<uint32_t>(-v) & kOffsetMask; }

}  // namespace

void CAlgoControlWendo::FPNRSetup(unsigned long ch, CBuffer*, CBuffer*, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount || !mW[ch].engine) return;
  if (IAlgoRawDriver* raw = mW[ch].engine->Raw(mW[ch].drv[kDrvRawProc])) raw->FPNRBypass(true);
}

void CAlgoControlWendo::BLCSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoRawDriver* raw = w.engine ? w.engine->Raw(w.drv[kDrvRawProc]) : nullptr;
  if (!raw || !w.algoUpdateDue) return;
  sAlgoFrameMetaWendo m = MetaOf(src);
  hostmeta::CHostMetaView const host = HostMetaOf(dst);
  int16_t hostAdjust = 0;
  uint8_t hostUsePedestal = 0;
  bool const hostSection = host.Section(hostmeta::kFocus) != nullptr;
  if (hostSection) {
    host.Read(hostmeta::kFocus, kFocusBlackAdjust, &hostAdjust);
    host.Read(hostmeta::kFocus, kFocusUsePedestal, &hostUsePedestal);
  }
  HostRefusals(ch, host);

  // The frame's adjustment: the host's on a replay, else the sensor's
  // tuning curve at the frame's gain ratio.
  int32_t a = 0;
  if (m.mdCaptureType == 5) {
    a = hostAdjust;
  } else if (CTuningParamService* s = CTuningParamService::instance) {
    if (CSensorTuningParam* t = s->TuningParamsByID(m.mdSensorId)) a = t->BLCOffsetAdjustmentGet(m.mdBLCGainRatio, nullptr);
  }
  w.rawBLCAdjust = static_cast<int16_t>(a);

  // A frame that keeps the previous sizes and formats brings its own values.
  bool const own = FrameKind(x) == 3;
  uint16_t* const P = own ? m.mdRawBLCPedestal : w.rawBLCPedestal;
  uint16_t* const O = own ? m.mdRawBLCOut : w.rawBLCOut;
  uint8_t const E = own ? m.mdRawBLCEnable : w.rawBLCEnable;
  bool const usePedestal = hostSection && hostUsePedestal;
  unsigned const scalers = w.dualRscl ? 2 : 1;

  bool overflow = false;
  int64_t s3 = 0;
  uint32_t lutGain = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    int64_t const s = static_cast<int64_t>(m.mdBlackLevel[c]) + P[c] + w.rawBLCAdjust;
    uint32_t gain = BLCGain(s);
    overflow = false;
    if (m.mdSlinEnable) {
      uint64_t const g = static_cast<uint64_t>(m.mdSlinGain) * gain;
      gain = static_cast<uint32_t>(g >> 8);
      overflow = ((g >> 24) & 0xFFFF) != 0;
    }
    if (usePedestal) {
      gain = BLCGain(m.mdBlackPedestal);
      O[c] = 0;
    }
    if (c == 3) {
      s3 = s;
      lutGain = gain;
    }
    for (unsigned k = 0; k < scalers; ++k) raw->BLCGainSet(k, c, static_cast<uint16_t>(gain < 65535 ? gain : 65535));
  }
  int64_t const in = (m.mdSlinEnable || usePedestal) ? m.mdBlackPedestal : s3;
  for (unsigned k = 0; k < scalers; ++k) raw->BLCEnable(k, E != 0);

  if (overflow) {
    // The gain goes into the linearisation curve: i x G x 256 / 65535.
    for (uint32_t i = 0; i < 257; ++i)
      w.rawSlinLut[i] = static_cast<uint32_t>(static_cast<uint64_t>(i) * lutGain * 256 / 65535);
    for (unsigned k = 0; k < scalers; ++k) {
      raw->SLinMemAccess(k, 4, w.rawSlinLut, 0, 257, true);
      raw->SLINBypass(k, false);
    }
    for (uint32_t c = 0; c < 4; ++c)
      for (unsigned k = 0; k < scalers; ++k) {
        raw->BLCOffsetsSet(k, c, 0, Negated(O[c]));
        raw->SLinOffsetInSet(k, c, static_cast<int32_t>(Negated(in)));
      }
    return;
  }
  for (uint32_t c = 0; c < 4; ++c)
    for (unsigned k = 0; k < scalers; ++k) raw->BLCOffsetsSet(k, c, Negated(in), Negated(O[c]));
  for (unsigned k = 0; k < scalers; ++k) raw->SLINBypass(k, true);
}

// --- Raw-scaler split and the static defect list ---------------------------------------------

namespace {

// The sort key of a re-based defect entry: row (bits 13-25), then column.
uint32_t DefectKey(uint32_t e) { return (e >> 13 & 0x1FFF) << 16 | (e & 0x1FFF); }

void SiftDown(uint32_t* a, size_t root, size_t n) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && DefectKey(a[child + 1]) > DefectKey(a[child])) ++child;
    if (DefectKey(a[root]) >= DefectKey(a[child])) return;
    uint32_t const t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

// Heap sort by row, then column (no allocation; lists run to thousands).
void SortDefects(uint32_t* a, size_t n) {
  for (size_t i = n / 2; i-- > 0;) SiftDown(a, i, n);
  for (size_t end = n; end > 1; --end) {
    uint32_t const t = a[0];
    a[0] = a[end - 1];
    a[end - 1] = t;
    SiftDown(a, 0, end - 1);
  }
}

int32_t Held32(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

bool SameRect(sAlgoRect const& a, sAlgoRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

void CAlgoControlWendo::RsclCropMergeSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoRawDriver* raw = w.engine ? w.engine->Raw(w.drv[kDrvRawProc]) : nullptr;
  uint32_t const W = w.rawScalerWidth, H = w.rawScalerHeight;
  if (!w.dualRscl) {
    if (raw) {
      raw->DualRsclCropConfig(false, nullptr);
      raw->DualRsclMergeConfig(false, nullptr);
    }
    w.rawScalerWindow[0] = {0, 0, W, H};
    w.rawScalerWindow[1] = MetaOf(src).mdSecondScalerRequest == 1 ? sAlgoRect{0, 0, W, H} : sAlgoRect{};
    return;
  }
  // Split: scaler 1 starts 64 columns left of the middle; each outputs
  // half its width, and the merge takes columns 0..S/2 of scaler 0 and
  // 32..S/2+32 of scaler 1.
  int32_t const x1 = static_cast<int32_t>(w.statFrameWidth / 2) - 64;
  uint32_t const S = w.rawOutputWidth;
  uint32_t const crop[10] = {w.statFrameWidth, w.statFrameHeight, 0, 0, W, H, static_cast<uint32_t>(x1), 0, W, H};
  uint32_t const merge[8] = {W / 2, H, W / 2, H, 0, S / 2, 32, S / 2 + 32};
  if (raw) {
    raw->DualRsclCropConfig(true, crop);
    raw->DualRsclMergeConfig(true, merge);
  }
  w.rawScalerWindow[0] = {0, 0, W, H};
  w.rawScalerWindow[1] = {x1, 0, W, H};
}

void CAlgoControlWendo::FHSSetup(unsigned long ch, CBuffer*, CBuffer*, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoRawDriver* raw = w.engine ? w.engine->Raw(w.drv[kDrvRawProc]) : nullptr;
  if (!raw) return;
  if (!w.dualRscl) {
    raw->FHSBypass(true, 0);
    return;
  }
  uint16_t const W = w.rawScalerWidth;
  raw->FHSConfig(W, static_cast<uint16_t>(W / 2), 0);
  raw->FHSConfig(W, static_cast<uint16_t>(W / 2), 1);
}

void CAlgoControlWendo::PrepareStaticDPCBuffer(unsigned long ch, sAlgoFrameMetaWendo const& m,
                                               sFrameExtraInfo const* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoRawDriver* raw = w.engine ? w.engine->Raw(w.drv[kDrvRawProc]) : nullptr;
  for (unsigned i = 0; i < 2; ++i) {
    CBuffer*& buf = w.staticDefectBuffer[i];
    // The origin's sums in 64 bits, held to 32 (a window that far out
    // keeps no defect anyway).
    bool const crop = !w.staticDefectUseActiveArea;
    sAlgoRect win{Held32(int64_t{m.mdActiveX} + m.mdCropAdjustX + (crop ? m.mdCropX : 0)),
                  Held32(int64_t{m.mdActiveY} + m.mdCropAdjustY + (crop ? m.mdCropY : 0)), 0, 0};
    if (crop) {
      win.width = static_cast<uint32_t>(m.mdCropWidth);
      win.height = static_cast<uint32_t>(m.mdCropHeight);
    } else {
      win.width = static_cast<uint32_t>(m.mdFullWidth);
      win.height = static_cast<uint32_t>(m.mdFullHeight);
    }
    if (w.dualRscl) win = w.rawScalerWindow[i];
    if ((buf && SameRect(win, w.staticDefectWindow)) || (i == 1 && !w.dualRscl)) {
      if (buf) w.staticDefectValid[i] = 1;
      break;
    }
    w.staticDefectWindow = win;
    if (buf) buf->Release(false, false);
    buf = nullptr;
    uint32_t n = 0;
    // The table may lie at any byte (the channel's settings hold it as
    // bytes): its words are read by copy.
    uint8_t const* table = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(w.staticDefectCurrent.address));
    uint32_t const count = w.staticDefectCurrent.count;
    if (table && count) {
      CBufferPool* pool = Pool(ch * kAlgoPoolsPerPort + kPoolStaticDefect);
      buf = pool ? pool->Get(0) : nullptr;
      if (!buf) {
        ALGO_ERR("Static DPC buffer unavailable\n");
      } else if (!buf->Data(0) || buf->Size(0) < 8) {
        buf->Release(false, false);
        buf = nullptr;
      }
    }
    if (buf) {
      // The list and its marker must fit the buffer: at most capacity/4 - 1
      // entries; a longer one is cut there and not used (marked invalid).
      uint32_t* out = static_cast<uint32_t*>(buf->Data(0));
      uint32_t const cap = buf->Size(0) / 4 - 1;
      bool overflow = false;
      if (FrameKind(x) == 3 || (win.x == 0 && win.y == 0 && !w.dualRscl)) {
        n = count;
        if (n > cap) n = cap, overflow = true;
        std::memcpy(out, table, n * sizeof *out);
      } else {
        bool upper = false;
        for (uint32_t k = 0; k < count; ++k) {
          uint32_t e;
          std::memcpy(&e, table + 4 * uint64_t{k}, sizeof e);
          if ((e & 0xFFFFFF) == kDefectMarker) {
            upper = true;
            continue;
          }
          int64_t const X = e & 0x1FFF, Y = (e >> 13 & 0x7FF) + (upper ? 2048 : 0);
          int64_t const dx = X - win.x, dy = Y - win.y;
          if (dx < 0 || dx >= win.width || dy < 0 || dy >= win.height) continue;
          if (n == cap) {
            overflow = true;
            break;
          }
          out[n++] = static_cast<uint32_t>(dy * 8192 + dx);
        }
        SortDefects(out, n);
        for (uint32_t k = 0; k < n; ++k) {
          if (out[k] & 0x3000000) {
            std::memmove(out + k + 1, out + k, (n - k) * sizeof *out);
            out[k] = kDefectMarker;
            ++n;
            for (uint32_t j = k + 1; j < n; ++j) out[j] &= 0xFFFFFF;
            break;
          }
          out[k] &= 0xFFFFFF;
        }
      }
      if (overflow) {
        // Not kept either: the next frame builds it again rather than
        // taking the cut list for a valid one.
        ALGO_ERR("ch=%lu: static defect list of scaler %u is longer than its buffer, not used", ch, i);
        n = 0;
        buf->Release(false, false);
        buf = nullptr;
      }
      if (n > 0) {
        w.staticDefectValid[i] = 1;
        // The scaler's correction reads the list from memory.
        WriteBackDataCacheRange(out, n * sizeof *out);
      }
    }
    if (raw) raw->DPCInputStaticTableConfig(i, n * 4);
    w.staticDefectCount[i] = n;
  }
  w.staticDPCBuf = w.staticDefectBuffer[0];
}

// --- White-balance gains of the raw block -----------------------------------------------------

void CAlgoControlWendo::AdjustAWBForHR(unsigned long ch, CBuffer* src) {
  if (!mW || ch >= mChannelCount || !src) return;
  sAlgoFrameMetaWendo m = MetaOf(src);
  if (m.mdHighlightRecovery) {
    for (unsigned k = 0; k < 4; ++k)
      m.mdChannelGains[k] = static_cast<uint16_t>(
          m.mdHighlightGainQ12 ? static_cast<uint32_t>(m.mdAWBGains[k]) * 4096 / m.mdHighlightGainQ12 : 0);
  } else {
    std::memcpy(m.mdChannelGains, m.mdAWBGains, sizeof m.mdChannelGains);
    m.mdLSCGainApplied = m.mdLSCGain;
    MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdLSCGainApplied), &m.mdLSCGainApplied,
                  sizeof m.mdLSCGainApplied);
  }
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdChannelGains), m.mdChannelGains, sizeof m.mdChannelGains);
}

void CAlgoControlWendo::WBGSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoRawDriver* raw = w.engine ? w.engine->Raw(w.drv[kDrvRawProc]) : nullptr;
  if (!raw) return;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  // The unit's channels of the gains R, Gr, Gb, B, in the order written:
  // R, B, Gr, Gb.
  static constexpr uint32_t kChannelOf[4] = {1, 0, 3, 2};
  static constexpr unsigned kOrder[4] = {0, 3, 1, 2};
  if ((m.mdMultiPassWord >> 8 & 15) == 1) {
    // A pass of type 1 runs at unit gains, the range open to 0xFFFF.
    for (unsigned e : kOrder) {
      raw->WBGOffsetsSet(kChannelOf[e], 0, 0x2100);
      raw->WBGClipsSet(kChannelOf[e], 0x1DF00, 0xFFFF);
      raw->WBGGainSet(kChannelOf[e], 0x1000);
    }
    return;
  }
  for (unsigned e : kOrder) {
    raw->WBGOffsetsSet(kChannelOf[e], 0, 0);
    raw->WBGClipsSet(kChannelOf[e], 0x1DF00, 0xDEFF);
  }
  unsigned const k = w.secondarySet ? 1 : 0;
  if (w.wbgMode[k] == 2) {
    std::memcpy(w.wbgLastGains, w.wbgManualGains[k], sizeof w.wbgLastGains);
  } else if (w.wbgMode[k] == 0) {
    bool const awb = m.mdUseAltWBGains || (w.multiPass && w.passWBMode == 2);
    std::memcpy(w.wbgLastGains, awb ? m.mdAWBGains : m.mdChannelGains, sizeof w.wbgLastGains);
  }
  // The lens shading's applied gain scales them; the shift keeps the
  // largest inside 16 bits.
  uint32_t g[4], largest = 0;
  for (unsigned e = 0; e < 4; ++e) {
    g[e] = (m.mdLSCGainApplied * w.wbgLastGains[e]) >> 13;
    if (g[e] > largest) largest = g[e];
  }
  uint16_t n = 0;
  for (uint32_t v = largest >> 16; v; v >>= 1) ++n;
  for (unsigned e : kOrder) raw->WBGGainSet(kChannelOf[e], static_cast<uint16_t>(g[e] >> n));
  for (unsigned e : kOrder) raw->WBGGainShiftSet(kChannelOf[e], n);
}

// --- Commands that act at once ---------------------------------------------------------------

void CAlgoControlWendo::DriverCmd(unsigned long ch, uint32_t code, uint8_t* args) {
  if (!mW || ch >= mChannelCount || !args) return;
  sAlgoWendoCh const& w = mW[ch];
  sAlgoControlChDescr const& d = mChDescr[ch];
  IAlgoRawDriver* const raw = RawPort(ch);
  IAlgoClrDriver* const clr = w.engine ? w.engine->Clr(w.drv[kDrvClrProc]) : nullptr;
  unsigned const units = w.dualRscl ? 2 : 1;
  sAlgoCmdPair p;
  std::memcpy(&p, args, sizeof p);
  sAlgoCmdQuad q;
  std::memcpy(&q, args, sizeof q);
  switch (code) {
    case kAlgoCmdDPCEnable:
      // Pixel-correction unit 0 carries the defect-pixel correction.
      if (raw) raw->PDCBypass(0, p.a == 0);
      break;
    case kAlgoCmdBLCConfig: {
      sAlgoCmdBLC a;
      std::memcpy(&a, args, sizeof a);
      if (!raw || a.colour >= kAlgoColourChannels) break;
      for (unsigned k = 0; k < units; ++k) {
        raw->BLCGainSet(k, a.colour, d.raw.blcUnitGain[a.colour]);
        raw->BLCOffsetsSet(k, a.colour, d.raw.blcUnitOffset1[a.colour], d.raw.blcUnitOffset2[a.colour]);
      }
      break;
    }
    case kAlgoCmdZeroBiasSet:
      for (unsigned k = 0; raw && k < units; ++k) raw->ZeroBiasSet(k, static_cast<uint16_t>(p.a));
      break;
    case kAlgoCmdRNFEnable:
      if (raw) raw->RNFBypass(p.a == 0);
      break;
    case kAlgoCmdRNFOptCenterSet:
      if (!raw) break;
      raw->RNFOptCenterSet(static_cast<uint16_t>(p.a), static_cast<uint16_t>(p.b));
      raw->MBNROptCenterSet(static_cast<uint16_t>(p.a), static_cast<uint16_t>(p.b));
      raw->CCFOptCenterSet(static_cast<uint16_t>(p.a), static_cast<uint16_t>(p.b));
      break;
    case kAlgoCmdRNFRadiusScaleSet:
      if (!raw) break;
      raw->RNFRadiusScaleSet(static_cast<uint16_t>(p.a));
      raw->CCFRadiusScaleSet(static_cast<uint16_t>(p.a));
      break;
    case kAlgoCmdGammaMemAccess: {
      sAlgoCmdGamma g;
      std::memcpy(&g, args, sizeof g);
      uint16_t* const table = reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(g.table));
      if (clr && table) clr->GammaMemAccessFrom(table, g.start, g.count, g.read == 0);
      // On the side-by-side path the raw block's curve behind the tone
      // mapping follows: every fourth entry of the caller's table (0, 4, ...,
      // 256), no more of them than the table holds (the command's count).
      if (!d.raw.sbsEnable || !raw || !table || !g.count) break;
      uint16_t sub[65] = {};
      uint16_t n = 0;
      for (uint32_t i = 0; i < g.count && n < 65; i += 4) sub[n++] = table[i];
      raw->PostLTMLutMemAccess(sub, g.start, g.read != 0, n, g.flag != 0);
      break;
    }
    case kAlgoCmdThumbnailConfigSet: {
      sAlgoCmdThumbnail t;
      std::memcpy(&t, args, sizeof t);
      if (!clr || t.index >= kAlgoThumbnails) break;
      clr->ThumbnailEnable(t.index, t.enable != 0);
      clr->ThumbnailConfig(t.index, t.generator, t.input);
      break;
    }
    case kAlgoCmdThumbnailDownsampleSet:
      if (clr) clr->ThumbnailDownsampleFactorSet(static_cast<uint16_t>(p.a), static_cast<uint16_t>(p.b));
      break;
    case kAlgoCmdLocalHistConfigSet:
      if (!clr) break;
      clr->LocalHistogramConfig(q.a);
      clr->LocalHistogramBlockSet(static_cast<uint16_t>(q.b), static_cast<uint16_t>(q.c));
      break;
    case kAlgoCmdLTMGridConfig:
      if (clr)
        clr->LTMGridConfig(static_cast<int32_t>(q.a), static_cast<int32_t>(q.b), static_cast<uint16_t>(q.c),
                           static_cast<uint16_t>(q.d));
      break;
    case kAlgoCmdLTMCompGainConfig:
      if (clr) clr->LTMCompGainConfig(static_cast<uint16_t>(p.a), static_cast<uint16_t>(p.b));
      break;
    default:
      break;
  }
}
