// The newest generation's colour set-ups of a frame: the colour matrix of
// the noise block's conversion 7, the first gain stage of the colour block,
// the local contrast, the 257-point tone curve (written only when
// something changed), and the output colour-space conversion.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control_wendo.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// The square-root tone curve: 4096 x sqrt(i) rounded, the last entry held
// to 16 bits.
struct SqrtCurve {
  uint16_t v[257];
  SqrtCurve() {
    for (unsigned i = 0; i < 257; ++i) {
      // Entry 1 is 4096 and entry 255 is 65408. Entry 256 would be 4096 x 16 = 65536, one more
      // than 16 bits hold, so the cast below would turn it into 0 without the limit.
      long const e = std::lround(4096.0 * std::sqrt(static_cast<double>(i)));
      v[i] = static_cast<uint16_t>(e > 65535 ? 65535 : e);
    }
  }
};
// Built once and kept for the life of the program, because a channel's toneCurve may point
// straight into it.
SqrtCurve const kSqrtToneCurve;

bool Replayed(sAlgoFrameMetaWendo const& m) { return m.mdCaptureType == 5 || m.mdCaptureType == 6; }

}  // namespace

// Scales a coefficient by 65535 / 57087, about 1.148, dropping the fraction: 1000 becomes 1147.
// The product fits 32 bits for any 16-bit input, but the quotient may not fit 16: 32767 gives
// 37616 and is held at 32767.
int16_t CAlgoControlWendo::CCMConvert(int16_t c, bool half) {
  // -32768 x 65535 / 57087 lies below the 16-bit range: held there, not
  // wrapped into a large positive coefficient.
  int32_t v = static_cast<int32_t>(c) * 65535 / 57087;
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  int16_t out = static_cast<int16_t>(v);
  // Halved after the limits, so 32767 ends as 16383 and not as half of 37616.
  if (half) out = static_cast<int16_t>(out >> 1);
  return out;
}

// Returns the buffer's entries in place, without a copy, so the pointer lasts no longer than the
// buffer. On entry count is the number wanted; on success it is cut to at most 257. With null, an
// empty request or too few entries the result is null and count is left as it was.
uint16_t const* CAlgoControlWendo::CurveOf(CBuffer const* b, uint32_t* count) {
  if (!b || !b->Data(0)) return nullptr;
  // A payload of 0 counts as not set, and the buffer's size stands in for it. A payload larger
  // than the buffer is cut to the size below, before bytes become 16-bit entries.
  uint32_t const bytes = b->Payload(0) ? b->Payload(0) : b->Size(0);
  uint32_t const have = (bytes < b->Size(0) ? bytes : b->Size(0)) / 2;
  uint32_t want = *count > 257 ? 257 : *count;
  if (have < want || want == 0) return nullptr;
  *count = want;
  return static_cast<uint16_t const*>(b->Data(0));
}

void CAlgoControlWendo::CCMSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoNoiDriver* noi = w.engine ? w.engine->Noi(w.drv[kDrvNoiProc]) : nullptr;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  // Source 0 follows the frame and source 2 the manual matrix. With another value the matrix
  // applied last stays in force.
  if (w.ccmSource == 0)
    std::memcpy(w.ccmApplied, m.mdCCM, sizeof w.ccmApplied);
  else if (w.ccmSource == 2)
    std::memcpy(w.ccmApplied, w.ccmManual, sizeof w.ccmApplied);
  // Converted into a local array: ccmApplied must stay unscaled, since a kept matrix would
  // otherwise be scaled again on every frame.
  int16_t c[9];
  for (unsigned k = 0; k < 9; ++k) c[k] = CCMConvert(w.ccmApplied[k], w.ccmHalf != 0);
  if (noi) noi->CSCCoefficientsSet(7, c);
}

void CAlgoControlWendo::GOCSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoClrDriver* clr = w.engine ? w.engine->Clr(w.drv[kDrvClrProc]) : nullptr;
  if (!clr) return;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  // In 64 bits, so the products don't wrap before the limit below. A highlight gain of 8192 and a
  // gain scale of 256 each mean x1: gocGain 256 gives 4096, a highlight gain of 16384 doubles it
  // to 8192, and scale 256 leaves that.
  uint64_t g = static_cast<uint64_t>(w.gocGain) * 16;
  if (m.mdHighlightRecovery && clr->IsLTMBypass()) g = g * m.mdHighlightGain >> 13;
  uint64_t gain = g * w.gocGainScale / 256;
  if (gain > 65535) gain = 65535;
  uint32_t const three[3] = {static_cast<uint32_t>(gain), static_cast<uint32_t>(gain), static_cast<uint32_t>(gain)};
  clr->GOC1GainsSet(three);
}

// Reads mW[ch] unchecked, so the caller must have checked the channel. On false, strength is
// untouched and the caller keeps its own value.
bool CAlgoControlWendo::LCETuningStrength(unsigned long ch, sAlgoFrameMetaWendo const& m, uint8_t* strength) {
  CTuningParamService* s = CTuningParamService::instance;
  CSensorTuningParam* t = s ? s->TuningParamsByID(m.mdTuningId) : nullptr;
  if (!t) return false;
  sAlgoWendoCh const& w = mW[ch];
  uint16_t words[CSensorTuningParam::kLceWords];
  // On a little-endian target this prefill leaves byte 3 at 0, so a record the lookup does not
  // change counts as having no tuned strength.
  for (uint16_t& v : words) v = 128;
  uint8_t record[sizeof words];
  std::memcpy(record, words, sizeof record);
  t->LCESettingGet(w.noiseMode, record, w.inPass != 0, (w.tfFlag >> 1 & 1) != 0, m.mdLCEFlagA, m.mdLCEFlagB);
  if (!record[3]) return false;
  *strength = record[2];
  return true;
}

void CAlgoControlWendo::LCESetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoClrDriver* clr = w.engine ? w.engine->Clr(w.drv[kDrvClrProc]) : nullptr;
  if (!clr) return;
  if (!w.lceEnable || !w.sbsFrame) {
    clr->LCEBypass(true);
    return;
  }
  clr->LCEBypass(false);
  sAlgoFrameMetaWendo const m = MetaOf(src);
  uint8_t tuned = 0;
  // A tuned strength is stored in the channel, so later frames without one go on using it.
  if (LCETuningStrength(ch, m, &tuned)) w.lceStrength = tuned;
  uint8_t strength = w.lceStrength;
  uint16_t v[3] = {m.mdGainA, m.mdGainB, m.mdIspGain};
  if (Replayed(m)) {
    // The host's strength and gains; a section it cannot hold reads as 0.
    hostmeta::CHostMetaView const host = HostMetaOf(dst);
    // Cleared first so that a read that delivers nothing cannot leave this frame's own strength or
    // gains mixed with the host's.
    strength = 0;
    v[0] = v[1] = v[2] = 0;
    host.Read(hostmeta::kNoise, 0xB8, &strength);
    host.Read(hostmeta::kExposure, 4, &v[0]);
    host.Read(hostmeta::kExposure, 8, &v[1]);
    host.Read(hostmeta::kExposure, 0x1484, &v[2]);
    HostRefusals(ch, host);
  }
  clr->LCEProcess(strength, v[0], v[1], v[2], w.noiseMode, 1.0f, w.sqrtToneCurve != 0);
}

// The curve the tone-curve filter sent last (which the channel holds until
// the next one) is the filter's buffer; a new curve makes the gamma table
// due. When the channel lets it go, the buffer is forgotten with it.
void CAlgoControlWendo::TakeHeldToneCurve(unsigned long ch) {
  sAlgoWendoCh& w = mW[ch];
  sAlgoControlChDescr const& d = mChDescr[ch];
  // The id catches new content in the same buffer; the pointer catches another buffer under the
  // same id.
  if (d.heldToneCurve && (!w.toneCurveHeld || d.toneCurveId != w.toneCurveTaken || w.toneCurveBuf != d.heldToneCurve)) {
    w.toneCurveBuf = d.heldToneCurve;
    w.toneCurveCount = 257;
    w.toneCurveHeld = 1;
    w.toneCurveTaken = d.toneCurveId;
    w.toneCurveDirty = 1;
  } else if (!d.heldToneCurve && w.toneCurveHeld) {
    w.toneCurveBuf = nullptr;
    w.toneCurveHeld = 0;
  }
}

void CAlgoControlWendo::ToneCurveSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoClrDriver* clr = w.engine ? w.engine->Clr(w.drv[kDrvClrProc]) : nullptr;
  if (!clr) return;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  // Must come before the test below, because a newly taken curve sets toneCurveDirty.
  TakeHeldToneCurve(ch);
  bool const due = m.mdToneFlag || m.mdToneResend || m.mdFlash || w.toneCurveDirty || w.toneCurveResend ||
                   w.holdSequence || w.captureTypeSpecial || w.toneCurveSource == 2;
  // Until toneCurveInit is set the table is written whether or not anything is due.
  if (w.toneCurveInit && !due) return;

  uint16_t curve[257];
  uint8_t resend = 0;
  uint32_t bufCount = w.toneCurveCount;
  uint16_t const* bufCurve = CurveOf(w.toneCurveBuf, &bufCount);
  if (w.toneCurveCount > 257)
    ALGO_ERR("ch=%lu tone curve of %u entries, 257 taken", ch, static_cast<unsigned>(w.toneCurveCount));

  if (Replayed(m)) {
    hostmeta::CHostMetaView const host = HostMetaOf(dst);
    uint8_t const* s = host.Section(hostmeta::kToneCurve, 0x24 + sizeof curve);
    HostRefusals(ch, host);
    if (!clr->IsGammaBypass()) {
      if (s) {
        std::memcpy(curve, s + 0x24, sizeof curve);
        clr->GammaMemAccess(curve, 257, true);
      }
      // Not an alternative to the host's curve: when both exist, this one is sent second.
      if (bufCurve) {
        std::memcpy(curve, bufCurve, bufCount * sizeof *curve);
        clr->GammaMemAccess(curve, static_cast<uint16_t>(bufCount), true);
      }
    }
  } else {
    uint8_t const kind = FrameKind(x);
    if (kind == 3) {
      // Only a tone-curve buffer the channel holds is read through.
      uint32_t n = 257;
      // The pointer from the metadata is compared with the channel's buffer before anything is
      // read through it.
      uint16_t const* own = m.mdToneCurveBuf && m.mdToneCurveBuf == w.toneCurveBuf ? CurveOf(m.mdToneCurveBuf, &n) : nullptr;
      if (m.mdToneCurveBuf && !own) ALGO_ERR("ch=%lu the frame's tone curve is not a curve of the channel, default taken", ch);
      w.toneCurve = own && n == 257 ? own : w.toneCurveDefault;
      resend = m.mdToneFlag;
      if (m.mdToneFlag && w.sqrtToneCurveEnable && (m.mdBracketMode == 6 || m.mdBracketMode == 1))
        w.toneCurve = kSqrtToneCurve.v;
    } else {
      uint16_t const* ltm = nullptr;
      // The curve is 514 bytes at offset 62032, so the buffer needs at least 62546 bytes.
      if (w.ltmRGBToneCurve && w.ltmData && w.ltmData->Data(0) && w.ltmData->Size(0) >= 0xF250 + sizeof curve)
        ltm = reinterpret_cast<uint16_t const*>(static_cast<uint8_t const*>(w.ltmData->Data(0)) + 0xF250);
      // The order of preference is manual, local tone mapping, filter buffer, default. A buffer
      // with fewer than 257 entries is passed over, as the copy to the table takes all 257.
      if (w.toneCurveSource == 2)
        w.toneCurve = w.toneCurveManual;
      else if (ltm)
        w.toneCurve = ltm;
      else if (bufCurve && bufCount == 257)
        w.toneCurve = bufCurve;
      else
        w.toneCurve = w.toneCurveDefault;
      if (w.holdSequence) {
        // With mdToneCurveFreeze clear, the frame uses the stored copy, or the manual curve if
        // selected. With it set, the frame keeps the curve picked above and the stored copy is
        // refreshed for later frames.
        if (!m.mdToneCurveFreeze) {
          w.toneCurve = w.toneCurveSource == 2 ? w.toneCurveManual : mFrozenToneCurve;
        } else if (w.toneCurveBuf && w.toneCurveBuf->Data(0)) {
          // The whole payload of the filter's buffer, bounded by the copy.
          uint32_t bytes = w.toneCurveBuf->Payload(0) ? w.toneCurveBuf->Payload(0) : w.toneCurveBuf->Size(0);
          if (bytes > w.toneCurveBuf->Size(0)) bytes = w.toneCurveBuf->Size(0);
          if (bytes > sizeof mFrozenToneCurve) bytes = sizeof mFrozenToneCurve;
          std::memcpy(mFrozenToneCurve, w.toneCurveBuf->Data(0), bytes);
        } else if (w.toneCurve != mFrozenToneCurve) {
          std::memcpy(mFrozenToneCurve, w.toneCurve, sizeof curve);
        }
      }
      // A resend of 1 makes the next frame due as well. Once sqrtToneCurve is 1 this step keeps it
      // at 1; otherwise it takes the value of secondarySet.
      if (!m.mdToneFlag && (!m.mdToneResend || !w.sqrtToneCurve) && !w.secondarySet) {
        resend = 0;
      } else {
        resend = 1;
        w.sqrtToneCurve = w.sqrtToneCurve ? 1 : w.secondarySet;
      }
    }
    if (!clr->IsGammaBypass()) {
      // The square-root curve overrides whichever curve was picked above.
      std::memcpy(curve, w.sqrtToneCurve ? kSqrtToneCurve.v : w.toneCurve, sizeof curve);
      clr->GammaMemAccess(curve, 257, true);
    }
  }
  w.toneCurveDirty = 0;
  w.toneCurveResend = resend;
  w.toneCurveInit = 1;
}

// Luma rows add up to 3518 for the video ranges, 219/255 of 4096, and to 4096 for full range. Each
// chroma row adds up to 0, so grey gives no colour. A range other than 1 or 2 gets the full-range
// matrix.
void CAlgoControlWendo::MapColorRange(unsigned long, uint32_t range, sAlgoColorRange* out) const {
  static constexpr int16_t kBT709Video[9] = {748, 2516, 254, -412, -1387, 1799, 1799, -1634, -165};
  static constexpr int16_t kBT601Video[9] = {1052, 2065, 401, -607, -1192, 1799, 1799, -1506, -293};
  static constexpr int16_t kBT601Full[9] = {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333};
  if (!out) return;
  int16_t const* const m = range == 2 ? kBT709Video : range == 1 ? kBT601Video : kBT601Full;
  std::memcpy(out->coef, m, sizeof out->coef);
  for (unsigned k = 0; k < 3; ++k) {
    out->in[k] = 0;
    // Chroma is centred at 32768, half of the 16-bit scale; luma starts at 4096 for video range
    // and at 0 for full range.
    out->out[k] = k ? 32768 : (range == 1 || range == 2 ? 4096 : 0);
    out->clipMin[k] = 0;
    out->clipMax[k] = 65535;
  }
}

void CAlgoControlWendo::ColorRangeSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  if (!w.algoUpdateDue) return;
  IAlgoClrDriver* clr = w.engine ? w.engine->Clr(w.drv[kDrvClrProc]) : nullptr;
  IAlgoRawDriver* raw = w.engine ? w.engine->Raw(w.drv[kDrvRawProc]) : nullptr;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  uint8_t const kind = FrameKind(x);
  sAlgoColorRange s;
  // Kind 3 takes its range from the frame, or range 0 if none is valid; the other kinds use the
  // channel's stored conversions.
  if (kind == 2)
    s = w.colorRange[1];
  else if (kind == 3)
    MapColorRange(ch, m.mdOutputColorRangeValid ? m.mdOutputColorRange : 0, &s);
  else
    s = w.colorRange[0];
  std::memcpy(w.colorRangeApplied.coef, s.coef, sizeof s.coef);
  std::memcpy(w.colorRangeApplied.out, s.out, sizeof s.out);
  // The monochrome change is made on a copy, so colorRangeApplied keeps the full matrix. With the
  // chroma rows at 0, only the chroma offset remains in the output.
  int16_t c[9];
  std::memcpy(c, s.coef, sizeof c);
  if (m.mdSelect == 1 || m.mdSelect == 3) std::memset(c + 3, 0, 6 * sizeof *c);  // monochrome: luma row only
  if (clr) clr->CSCCoefficientsSet(c);
  if (raw) raw->PostLTMCSC1CoefficientsSet(c);
  if (clr) {
    clr->CSCOffsetSet(s.in, s.out);
    clr->CSCClipSet(s.clipMin, s.clipMax);
  }
}
