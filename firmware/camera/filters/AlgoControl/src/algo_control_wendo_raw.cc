// The newest generation's raw-front set-ups of a frame: the fixed-pattern
// noise reduction (kept bypassed) and the black level of the two raw
// scalers, whose gain stretches the range above black to a fixed white
// level; a gain too large for the black-level block goes into the raw
// scaler's linearisation curve instead.
#include "algo_control_log.h"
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
