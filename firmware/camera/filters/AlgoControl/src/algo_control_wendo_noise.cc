// The newest generation's noise set-ups of a frame: the temporal filter
// (whether its history may be used, its processing and motion table), the
// spatial noise filter with its chroma part, and the luma sharpening.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control_wendo.h"
#include "camera/algo_misc.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// Five bands of 65 entries make 325, the literal count CTFSetup passes to MakeMotiontable and to
// CTFMotionMemAccess, so a change of shape has to reach those calls too.
constexpr unsigned kMotionBands = 5, kMotionEntries = 65;

}  // namespace

// Fills the table band after band with a weight that falls off with the fourth power of the
// entry's distance, and returns the doubled scale, which CTFSetup reports to the host. With weight
// 1, entry 0 gives 0.9 * 65535 = 58981, and the entry where x reaches 1 gives half of that, 29490.
float CAlgoControlWendo::MakeMotiontable(uint16_t* table, unsigned long count, sAlgoFrameMetaWendo const& m,
                                         float scale, float const* sigmas) {
  float weights[kMotionBands] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  // The weights stay at 1 for a slot above 3. A failed CTFMaxWeights resets them to 1 as well, so
  // nothing it may have left in the array is used.
  uint32_t const slot = m.mdSensorIndex;
  if (slot >= 4)
    ALGO_ERR("sensor slot %u of the temporal tuning out of range, unit weights", slot);
  else if (!CTFMaxWeights(slot, weights))
    for (float& w : weights) w = 1.0f;
  float const s2 = 2.0f * scale;
  for (unsigned b = 0; b < kMotionBands; ++b) {
    // A sigma of zero or less counts as 1, which keeps the division defined and the band's curve
    // finite.
    float const k = sigmas[b] > 0.0f ? 1.0f / sigmas[b] : 1.0f;
    for (unsigned i = 0; i < kMotionEntries; ++i) {
      unsigned long const at = kMotionEntries * b + i;
      // A shorter table is filled as far as it goes, and the caller still gets the doubled scale.
      if (at >= count) return s2;
      float const x = k * s2 * static_cast<float>(i);
      float const x2 = x * x;
      float const v = (0.9f * weights[b]) / (x2 * x2 + 1.0f) * 65535.0f;
      // Held to the table's 16 bits (a weight above 1/0.9 would wrap).
      table[at] = static_cast<uint16_t>(!(v > 0.0f) ? 0 : v >= 65535.0f ? 65535 : static_cast<int32_t>(v));
    }
  }
  return s2;
}

// Decides first whether the history is dropped, then sets bypass and configuration, then loads or
// recomputes the motion table, and last reports the scale. The early returns leave the frame
// count, the previous restart and the previous time as they were.
void CAlgoControlWendo::CTFSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoNoiDriver* noi = w.engine ? w.engine->Noi(w.drv[kDrvNoiProc]) : nullptr;
  if (!noi) return;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  uint8_t const kind = FrameKind(x);
  // 1. No history on a disabled filter and on still and keep-sizes frames.
  if (w.tfDisable || kind == 2 || kind == 3) {
    // Bit 1 of tfState means that the history is not used. NRTuningPair and MBNRSetup read it
    // later, so this path has to set it as well as the normal one.
    w.tfState |= 2;
    noi->CTFBypass(true);
    return;
  }
  w.tfSingleStream = m.mdSecondScalerRequest == 0;
  w.tfMode = m.mdTFModeWord & 0xF;

  // 3. Whether the history is dropped on this frame.
  bool restart;
  // The first matching rule wins: forced noise reduction in mode 1 or 6 restarts, requests 2 and 3
  // carry on the driver's current bypass state, request 1 keeps the history, and only without a
  // request do the stored scene flags decide.
  if (m.mdForceNR && (m.mdRNFMode == 1 || m.mdRNFMode == 6)) {
    restart = true;
  } else if (m.mdTFRequest == 2 || m.mdTFRequest == 3) {
    restart = noi->IsCTFBypass();
  } else if (m.mdTFRequest == 1) {
    restart = false;
    // Resetting the count to 0 makes the filter bypass this frame, so that it starts anew. Count 1
    // is exempt because the frame before it was bypassed for being the first; without the
    // exemption the count would be reset on each frame and the bypass would never lift.
    if (noi->IsCTFBypass() && w.tfFrameCount != 1) w.tfFrameCount = 0;
  } else {
    restart = w.tfForceRestart || (w.tfSceneFlag && !m.mdTFHold && w.tfSceneCount);
  }
  hostmeta::CHostMetaView const host = HostMetaOf(dst);
  bool const replay = m.mdCaptureType == 5;
  // On a replayed capture the host's record can still force a restart, and this comes after the
  // request rules, so it overrides even request 1.
  if (replay) {
    uint8_t rawBypass = 0, focus = 0;
    host.Read(hostmeta::kFrameInfo, kFrameInfoRawBypass, &rawBypass);
    host.Read(hostmeta::kFocus, 0x45, &focus);
    if (rawBypass == 1 && focus) restart = true;
  }
  w.tfState = static_cast<uint8_t>((w.tfState & ~2u) | (restart ? 2u : 0u));

  // 4-5.
  noi->CTFBypass(restart || w.tfFrameCount == 0 || w.tfLastRestart);
  // Stored only after the bypass decision has used the old value. A restart therefore bypasses two
  // frames, its own and the one after it.
  w.tfLastRestart = restart;
  if (w.tfMotionFixed)
    noi->CTFConfig(0, 0, false, false, 0, 0, 0, 0, 0);
  else
    noi->CTFConfig(0, 0, w.tfOptionA != 0, false, 2, 1, 1, 0, 0);

  // 6. The frame's processing and the motion table.
  float scale = 0.0f;
  bool ran = false;
  if (w.tfMotionFixed) {
    // In fixed mode the table is not recomputed; the one kept from an earlier update is sent
    // again, provided one was ever built and the history is in use.
    if (!restart && w.tfTableLoaded) noi->CTFMotionMemAccess(w.tfMotionTable, 0, 325, 0, 0, true);
  } else if (w.algoUpdateDue) {
    uint8_t pair = 0;
    // The tuning's pair 15 gives the strength, and 128 stands in when the tuning has no valid
    // value.
    uint16_t const strength = NRTuningPair(ch, m, 15, &pair) ? pair : 128;
    uint64_t t = m.mdTFTime;
    uint16_t gainWord = w.nrProcessingGain;
    if (replay) {
      // The host's time and gain; a section that cannot hold them reads 0.
      t = 0;
      gainWord = 0;
      host.Read(hostmeta::kExposure, 0x684, &t);
      host.Read(hostmeta::kFrameInfo, 0x182, &gainWord);
    }
    // With no earlier time stored, the previous time is set equal to the current one, so the first
    // processed frame shows no elapsed time instead of a huge one.
    if (w.tfPrevTime == 0) w.tfPrevTime = t;
    IAlgoNoiDriver::sCTFFrame f{};
    f.channel = static_cast<uint8_t>(ch);
    f.width = m.mdScaledWidth;
    f.height = m.mdScaledHeight;
    f.time = t;
    f.prevTime = w.tfPrevTime;
    f.optionA = w.tfOptionA != 0;
    f.optionB = w.tfOptionB != 0;
    f.gainA = m.mdGainA;
    f.gainB = m.mdGainB;
    f.ispGain = m.mdIspGain;
    f.rangeGain = m.mdRangeGain;
    f.captureFlag = m.mdCaptureFlag0 || m.mdCaptureFlag1;
    f.nrFlag = m.mdNRFlag != 0;
    f.processingLevel = m.mdProcessingLevel;
    f.gainWord = gainWord;
    // Ten fractional bits: a scale of 1.5 becomes 1536, and zero or negative becomes 0.
    f.nrScale = static_cast<uint32_t>(w.nrScale > 0 ? w.nrScale * 1024.0f : 0.0f);
    f.sbs = w.sbsEnable != 0;
    f.singleStream = w.tfSingleStream != 0;
    f.headroom = w.headroomGain / 256.0f;
    f.strength = strength;
    float sigmas[kMotionBands] = {};
    // The driver fills the five sigmas and the scale, and the table is built from both, so this
    // call has to come before MakeMotiontable. The scale is then replaced by the doubled value
    // that function returns.
    noi->CTFProcess(f, sigmas, &scale);
    scale = MakeMotiontable(w.tfMotionTable, 325, m, scale, sigmas);
    w.tfTableLoaded = 1;
    noi->CTFMotionMemAccess(w.tfMotionTable, 0, 325, 3, 0, true);
    // Moved on only after the driver has seen the old value, and only on frames that were
    // processed, so the next difference spans the frames skipped in between.
    w.tfPrevTime = t;
    ran = true;
  }
  // 7. The scale for the host (16.16), held to 32 bits.
  double const q = ran ? static_cast<double>(scale) * 65536.0 : 0.0;
  // A scale of 1.5 gives 98304. The negated comparison also turns a NaN into 0, and the upper
  // limit keeps the conversion to an integer defined.
  uint32_t const word = !(q > 0) ? 0u : q >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(q);
  if (host.Section(hostmeta::kFocus)) host.Write(hostmeta::kFocus, 0xA4, word);
  HostRefusals(ch, host);

  // 8.
  noi->CTFDataFormatConfig(w.tfBufferCode, w.tfInitFlag == 0, w.tfOptionA != 0, false, false, false);
  // Counts only frames that got past the early returns; the first of them sees 0 above and is
  // bypassed.
  w.tfFrameCount += 1;
}

// --- Noise filter and luma sharpening --------------------------------------------------------

namespace {

// BT.601 RGB to YCbCr in 4.12, rows Y, Cb, Cr: the noise filter's colour space.
constexpr int16_t kBT601[9] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};

// The lux table whose knob is the noise filter's (and the chroma filter's).
constexpr eLATableID kNFLuxTable = static_cast<eLATableID>(4);

}  // namespace

// Tells whether the noise parameters are to be recomputed on this frame. The first frame, a frame
// in the pass and the one following it pass at once, as does a special capture if the caller asks
// for it. The forced flag counts only once the decimation service exists.
bool CAlgoControlWendo::NRUpdateGate(sAlgoWendoCh const& w, sAlgoFrameMetaWendo const& m, uint32_t slot,
                                     bool special, bool forced) {
  if (m.base.tm.frame == 0 || w.inPass || w.prevInPass) return true;
  if (special && w.captureTypeSpecial) return true;
  // Without the service the hardware keeps the last open frame's values.
  if (!CPipelineDecimationService::instance) return false;
  return DecimationSlotReady(slot, m.base.tm.frame, w.decimationStep, false) || forced;
}

// Gives the scaled area over the unscaled area with 1024 as one: 960x540 from 1920x1080 gives
// 518400 * 1024 / 2073600 = 256. Kinds 2 and 3 are taken as unscaled, even with SBS on; an empty
// unscaled size gives 0 instead of a division by zero.
uint32_t CAlgoControlWendo::NFScaleRatio(sAlgoWendoCh const& w, sAlgoFrameMetaWendo const& m,
                                         hostmeta::CHostMetaView const& host, uint8_t kind) const {
  if (kind == 2 || kind == 3) return 1024;
  if (w.sbsEnable) return 256;
  uint64_t sw = m.mdScaledWidth, sh = m.mdScaledHeight, uw = m.mdUnscaledWidth, uh = m.mdUnscaledHeight;
  if (m.mdCaptureType == 5 || m.mdCaptureType == 6) {
    uint16_t v[4] = {};
    // The host keeps the sizes as four consecutive 16-bit fields, unscaled width and height first,
    // then scaled width and height.
    for (unsigned i = 0; i < 4; ++i) host.Read(hostmeta::kFrameInfo, 0x198 + 2 * i, &v[i]);
    uw = v[0], uh = v[1], sw = v[2], sh = v[3];
  }
  uint64_t const den = uw * uh;
  if (!den) return 0;
  uint64_t const r = sw * sh * 1024 / den;
  return r > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(r);
}

// Takes the knob from the lux table, computed from the frame's lux level in automatic mode and
// from the manual level otherwise, and stores it in three places that must agree: the filter's
// state, the host's copy and the colour state. Without a controller or metadata the old knob
// stays.
void CAlgoControlWendo::GenerateLuxAdaptiveParams(unsigned long ch, CBuffer const* meta) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  CLuxAdaptiveController* lux = d.hLuxCtrl;
  sMetaData const* r = MetaDataOf(meta);
  if (!lux || !r) return;
  // The level is handed over before the suspension check, so the controller follows the light even
  // while this table's knob is held.
  lux->SetLuxLevel(r->capture.awb.meta.lux[0]);
  if (d.clr.luxSuspended[kNFLuxTable]) return;
  CLuxAdaptiveController::sOpMode const* op = lux->OpMode(kNFLuxTable);
  uint8_t const knob = op->mode == kLAOpAuto ? lux->CalculateKnobFromCurrentLux(kNFLuxTable) : op->manualLevel;
  mW[ch].nfKnobB = knob;
  d.host.nfB = knob;
  d.clr.cnfKnobEffective = knob;
}

// Works out the chroma filter's state, feeds the noise filter from the host's record or from the
// live frame, and sets the bypass last. The bypass is set even with the noise filter disabled; it
// is on when the chroma decision is off, on an SBS frame, or when the second scaler request is 1.
void CAlgoControlWendo::NFSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoNoiDriver* noi = w.engine ? w.engine->Noi(w.drv[kDrvNoiProc]) : nullptr;
  if (!noi) return;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  hostmeta::CHostMetaView const host = HostMetaOf(dst);
  uint8_t const kind = FrameKind(x);
  // 1. The chroma filter.
  bool const alt = m.mdAltProcessing || m.mdForceNR || m.mdCNFAltSelect || kind == 2;
  // On the alternative path the chroma filter has its own enable and gives way to a secondary set;
  // on both paths it needs the noise filter enabled.
  bool const c = alt ? (w.cnfEnableAlt && w.nfEnable && !w.secondarySet) : (w.cnfEnable && w.nfEnable);
  if (w.nfEnable) {
    IAlgoNoiDriver::sNFFrame f{};
    f.sensor = m.mdSensorId;
    f.captureFlag = m.mdCaptureFlag0 || m.mdCaptureFlag1;
    f.nrFlag = m.mdNRFlag != 0;
    f.processingLevel = m.mdProcessingLevel;
    f.ratio = NFScaleRatio(w, m, host, kind);
    f.sbs = w.sbsEnable != 0;
    std::memcpy(f.wb, m.mdChannelGains, sizeof f.wb);
    std::memcpy(f.ccm, kBT601, sizeof f.ccm);
    // A replayed capture is processed on each call without the update gate, and it leaves the
    // stored knobs and inputs alone, so live frames go on from their own values.
    if (m.mdCaptureType == 5 || m.mdCaptureType == 6) {
      // 3. The host's knobs and gains (absent fields read 0).
      uint8_t cnf = 0;
      host.Read(hostmeta::kNoise, 0xA2, &f.knobA);
      host.Read(hostmeta::kNoise, 5, &f.knobB);
      host.Read(hostmeta::kNoise, 0xA4, &f.gainA);
      host.Read(hostmeta::kNoise, 0xA8, &f.ispGain);
      host.Read(hostmeta::kNoise, 0xA6, &f.gainB);
      host.Read(hostmeta::kFocus, 0xD8, &f.rangeGain);
      host.Read(hostmeta::kNoise, 0xA0, &f.processingGain);
      host.Read(hostmeta::kNoise, 4, &cnf);
      noi->NFProcess(f);
      noi->EnableCNF(cnf != 0);
      noi->NFApply();
    } else {
      // 4. The chroma filter of a live frame, reported to the host.
      uint8_t const e = kind == 3 ? m.mdCNFEnable : c;
      // The chroma enable is set and reported on each live frame, even when the gate below is
      // closed and the filter's other parameters stay as they are.
      noi->EnableCNF(e != 0);
      if (host.Section(hostmeta::kNoise)) host.Write(hostmeta::kNoise, 4, e);
      // 5. The update.
      if (NRUpdateGate(w, m, 12, false)) {
        w.nfInputs = {m.mdGainA, m.mdGainB, m.mdIspGain, 0, m.mdNRParamA, m.mdNRParamB, m.mdProcessingGain};
        // CTFSetup takes its gain word for live frames from here, so between updates it works with
        // the gain of the last frame that passed this gate.
        w.nrProcessingGain = m.mdProcessingGain;
        // Kind 3 brings both knobs in its metadata. Other frames get theirs from the lux table,
        // and the pass knob then keeps the value last stored for this pass state.
        if (kind == 3) {
          w.nfPassKnob[w.inPass ? 1 : 0] = m.mdLuxKnobB;
          w.nfKnobB = m.mdLuxKnobA;
        } else {
          GenerateLuxAdaptiveParams(ch, src);
        }
        w.luxParams[0x65] = w.nfKnobB;
        w.luxParams[0x4D] = w.nfPassKnob[w.inPass ? 1 : 0];
        f.keepFrame = kind == 3;
        f.knobA = w.nfKnobA;
        f.knobB = w.nfKnobB;
        f.gainA = m.mdGainA;
        f.ispGain = m.mdIspGain;
        f.gainB = m.mdGainB;
        f.rangeGain = m.mdRangeGain;
        f.processingGain = m.mdProcessingGain;
        noi->NFProcess(f);
        noi->NFApply();
      }
    }
  }
  HostRefusals(ch, host);
  // 6.
  noi->NFBypass(!c || w.sbsFrame ? true : m.mdSecondScalerRequest == 1);
}

// Sets the bypass first and stops there when the second scaler request is 1. Otherwise the driver
// gets its inputs from the host's record for capture types 5 and 6, or from the live frame if the
// update gate is open.
void CAlgoControlWendo::YSHSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoClrDriver* clr = w.engine ? w.engine->Clr(w.drv[kDrvClrProc]) : nullptr;
  if (!clr) return;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  clr->YSHBypass(m.mdSecondScalerRequest == 1);
  if (m.mdSecondScalerRequest == 1) return;
  IAlgoClrDriver::sYSHFrame f{};
  f.sbs = w.sbsEnable != 0;
  f.mbnr = w.mbnrEnable != 0;
  // Eight fractional bits, so 1.5 becomes 384. The limit below 256 keeps the product within 16
  // bits, and a scale outside the range is sent as 0.
  f.nrScale = static_cast<uint16_t>(w.nrScale > 0 && w.nrScale < 256 ? w.nrScale * 256.0f : 0.0f);
  f.highlightRecovery = m.mdHighlightRecovery != 0;
  f.headroom = w.headroomGain / 256.0f;
  f.sqrtCurve = w.sqrtToneCurve != 0;
  if (m.mdCaptureType == 5 || m.mdCaptureType == 6) {
    hostmeta::CHostMetaView const host = HostMetaOf(dst);
    uint16_t a = 0, b = 0, isp = 0;
    host.Read(hostmeta::kNoise, 2, &f.knob);
    host.Read(hostmeta::kNoise, 0xA6, &a);
    host.Read(hostmeta::kNoise, 0xA4, &b);
    host.Read(hostmeta::kNoise, 0xA8, &isp);
    host.Read(hostmeta::kFocus, 0xD8, &f.rangeGain);
    host.Read(hostmeta::kNoise, 0xB0, &f.nrParamA);
    host.Read(hostmeta::kNoise, 0xB4, &f.nrParamB);
    HostRefusals(ch, host);
    // Three 16-bit factors need up to 48 bits, hence the 64-bit product; after the shift the
    // result fits 32 bits. Factors of 256, 256 and 512 give 512.
    f.gain = static_cast<uint32_t>(static_cast<uint64_t>(a) * b * isp >> 16);
    f.ispGain = isp;
    clr->YSHProcess(f);
    return;
  }
  // Uses the same slot 12 as the noise filter, but here a special capture opens the gate too. With
  // the gate closed the driver is not called and the stored knob stays.
  if (!NRUpdateGate(w, m, 12, true)) return;
  uint8_t pair = 0;
  // The tuning's knob is taken first and kind 3 then replaces it with the one from its metadata.
  // On other frames GenerateLuxAdaptiveParams renews only the noise filter's knob, so the tuning's
  // value stands, or the previous one if the tuning has none.
  if (NRTuningPair(ch, m, 0, &pair)) w.yshKnob = pair;
  if (FrameKind(x) == 3)
    w.yshKnob = m.mdLuxKnobB;
  else
    GenerateLuxAdaptiveParams(ch, src);
  // NFSetup writes this same entry with its pass knob, so the later of the two calls decides what
  // it holds.
  w.luxParams[0x4D] = w.yshKnob;
  f.knob = w.yshKnob;
  f.gain = static_cast<uint32_t>(static_cast<uint64_t>(m.mdGainA) * m.mdIspGain * m.mdGainB >> 16);
  f.ispGain = m.mdIspGain;
  f.rangeGain = m.mdRangeGain;
  f.nrParamA = m.mdNRParamA;
  f.nrParamB = m.mdNRParamB;
  clr->YSHProcess(f);
}

// --- Multi-band noise reduction ---------------------------------------------------------------

IAlgoRawDriver::sNoiseMeta CAlgoControlWendo::NoiseMetaOf(sAlgoFrameMetaWendo const& m) {
  IAlgoRawDriver::sNoiseMeta r{m.mdSensorId, m.mdBinningH != 0, m.mdBinningV != 0, m.mdNRFlag != 0, {}};
  std::memcpy(r.inputs, m.mdNoiseInputs, sizeof r.inputs);
  return r;
}

// Both outputs must have room for 8 values. They are cleared first because MBNRSetup passes
// uninitialised arrays.
void CAlgoControlWendo::CalcMBNRNFCoeff(uint32_t gain, uint8_t knob, uint8_t knob2, float scale, int8_t* first,
                                        int8_t* second) {
  std::memset(first, 0, 8);
  std::memset(second, 0, 8);
  AlgoMisc::Instance()->CalcMBNRNFCoeff(gain, knob, knob2, scale, 0, false, first, second);
}

// Reads one pair of the sharpening tuning, a value byte followed by a valid byte. On failure it
// returns false and leaves the caller's value untouched. In this code pair 0 is the sharpening
// knob, 3 to 7 and 9 to 13 are per-level multi-band values, 8 is a multi-band knob, and 14 and 15
// are strengths.
bool CAlgoControlWendo::NRTuningPair(unsigned long ch, sAlgoFrameMetaWendo const& m, unsigned pair, uint8_t* value) {
  using Record = CSensorTuningParam::sIspNrSharpeningTuning;
  if (!value || !mW || ch >= mChannelCount || pair >= Record::kWords) return false;
  CSensorTuningParam* t = TuningOf(m);
  if (!t) return false;
  sAlgoWendoCh const& w = mW[ch];
  // Every value 128 and not valid until the tuning fills it.
  Record r;
  for (unsigned k = 0; k < Record::kWords; ++k) {
    r.bytes[2 * k] = 128;
    r.bytes[2 * k + 1] = 0;
  }
  // The selection depends on the history bit in tfState, so it follows the last decision CTFSetup
  // stored.
  t->IspNrSharpeningGet(&r, w.inPass != 0, (w.tfState & 2) != 0, m.mdCaptureFlag1, m.mdCaptureFlag0, w.nrScale);
  if (!r.bytes[2 * pair + 1]) return false;
  *value = r.bytes[2 * pair];
  return true;
}

// Lays out five levels, each half the size of the one before. For 1920x1080 with no level limit,
// the floors up to 1010 are passed and 2018 is not, so the top level is 3; its size is 240x135 and
// the half height 67. The return value is twice the width, 3840.
uint32_t CAlgoControlWendo::ComputeMsMbnrConfig(uint32_t width, uint32_t height, bool option, bool nf, bool lce,
                                                sAlgoMsMbnrConfig* out, uint32_t maxLevels, uint32_t) {
  constexpr unsigned kLevels = sAlgoMsMbnrConfig::kLevels;
  // Level k + 1 (k = 0-4) is on when both sizes plus one exceed its floor.
  static constexpr uint32_t kFloor[kLevels] = {127, 253, 506, 1010, 2018};
  // The line counts: level k's base (the option's row), plus its factor
  // times 4 with the noise filter and times 2 with the local contrast; the
  // full read takes level 0's count.
  static constexpr uint16_t kBaseLines[2][kLevels] = {{3, 13, 25, 32, 17}, {6, 20, 40, 48, 34}};
  static constexpr uint16_t kFactor[kLevels] = {0, 1, 2, 4, 8};
  *out = {};
  // Held in 64 bits so that the rounding by one cannot wrap; the stored sizes are capped at 65535.
  uint64_t w = width, h = height;
  uint16_t const extra = static_cast<uint16_t>((nf ? 4 : 0) + (lce ? 2 : 0));
  for (unsigned k = 0; k < kLevels; ++k) {
    out->width[k] = static_cast<uint16_t>(w > 0xFFFF ? 0xFFFF : w);
    out->height[k] = static_cast<uint16_t>(h > 0xFFFF ? 0xFFFF : h);
    // Halves rounding up, so an odd size loses no line and a size of 1 stays 1. The enable test
    // below uses the full size, not this one.
    w = (w + 1) / 2, h = (h + 1) / 2;
    bool const on = maxLevels > k && uint64_t{width} + 1 > kFloor[k] && uint64_t{height} + 1 > kFloor[k];
    out->enable[k] = on ? 1 : 0;
    // The floors rise from level to level, so the enabled levels are contiguous from 0 and the
    // last one written is the highest. With none enabled the top stays 0.
    if (on) out->top = static_cast<uint8_t>(k);
    // Without the option, level 3 with both the noise filter and the local contrast needs 32 + 4 *
    // (4 + 2) = 56 lines.
    out->lines[k] = static_cast<uint16_t>(kBaseLines[option ? 1 : 0][k] + kFactor[k] * extra);
  }
  out->lines[kLevels] = out->lines[0];
  out->halfHeight = static_cast<uint16_t>(out->height[out->top] / 2);
  return 2 * width;
}

// Answers for a given size with the channel's current switches and changes no channel state; false
// means that the output was not written.
bool CAlgoControlWendo::MsMbnrConfigOf(unsigned long ch, uint32_t width, uint32_t height, uint32_t maxLevels,
                                       sAlgoMsMbnrConfig* out) {
  if (!mW || ch >= mChannelCount || !out) return false;
  sAlgoWendoCh const& w = mW[ch];
  ComputeMsMbnrConfig(width, height, w.msProcOption != 0, w.nfEnable != 0, w.lceEnable != 0, out, maxLevels, 200);
  return true;
}

// Sets up the raw driver's multi-band filter, then the multi-scale path, then SBS. The raw driver
// is required, while the multi-scale and colour drivers may be absent and are checked before use.
void CAlgoControlWendo::MBNRSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoRawDriver* raw = w.engine ? w.engine->Raw(w.drv[kDrvRawProc]) : nullptr;
  if (!raw) return;
  IAlgoMsDriver* ms = w.engine->Ms(w.drv[kDrvMsProc]);
  IAlgoClrDriver* clr = w.engine->Clr(w.drv[kDrvClrProc]);
  sAlgoFrameMetaWendo const m = MetaOf(src);
  uint32_t const frame = m.base.tm.frame;
  auto msBypass = [&](bool on) {
    if (!ms) return;
    ms->MsProcMsPYRBypass(on);
    ms->MsProcMsMBNRBypass(on);
    ms->MsProcMsSBSBypass(on);
    ms->MsProcMsSBMBypass(on);
  };
  auto pipeSel = [&](uint32_t a, uint32_t b) {
    w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 10, a);
    w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 12, b);
  };
  // 1-2. The gate and the radius scale (at most 15, one less on a frame
  // with both capture flags, never below 0).
  // The decimation service's answer for slot 15; without the service the
  // first frame and a special capture.
  bool const g = DecimationSlotReady(15, frame, w.decimationStep, frame == 0 || w.captureTypeSpecial);
  int r = w.rnfRadiusScale > 15 ? 15 : w.rnfRadiusScale;
  // A radius scale of 18 is first held to 15 and then becomes 14 with both capture flags set.
  if (m.mdCaptureFlag0 && m.mdCaptureFlag1 && r > 0) --r;
  w.mbnrValid = 0;
  if (!w.mbnrEnable) {
    // 3.
    raw->MBNRBypass(true);
    pipeSel(22, 0x10018);
    msBypass(true);
  } else {
    // 4. Decimation of the feature scaler (63 without one; a zero output too).
    uint16_t dx = 63, dy = 63;
    if (!w.inPass && w.fsclEnable && w.fsclOutW && w.fsclOutH) {
      // The step is in 64ths less one: a crop of 1920 to an output of 480 gives 256 - 1 = 255, and
      // an unscaled picture gives 63, the same as no scaler.
      int const x = static_cast<int>(w.fsclCropW * 64.0f / w.fsclOutW + 0.5f) - 1;
      int const y = static_cast<int>(w.fsclCropH * 64.0f / w.fsclOutH + 0.5f) - 1;
      dx = static_cast<uint16_t>(x < 0 ? 0 : x > 0xFFFF ? 0xFFFF : x);
      dy = static_cast<uint16_t>(y < 0 ? 0 : y > 0xFFFF ? 0xFFFF : y);
    }
    raw->MBNRSetup(static_cast<uint16_t>(r), !w.sbsEnable, !w.sbsEnable);
    // 5. The coefficients.
    if (w.inPass || frame == 0 || w.mbnrLastInPass || g) {
      int16_t c[9] = {};
      raw->RsmProcCSC2Get(c);
      uint64_t const product = static_cast<uint64_t>(m.mdIspGain) * m.mdGainA * m.mdGainB >> 16;
      uint32_t const gain = static_cast<uint16_t>(product);
      uint16_t wb[4] = {};
      raw->WBGGainGet(wb);
      uint8_t* p = w.mbnrParams;
      // The stored parameters hold four pairs for five levels, so the last level repeats the
      // fourth. Valid tuning values then replace them level by level.
      uint16_t B[5] = {p[2], p[4], p[6], p[8], p[8]}, A[5] = {p[3], p[5], p[7], p[9], p[9]};
      uint16_t strength = 128;
      uint8_t v = 0;
      // Written into the channel's own parameters, so the knob outlives this frame, unlike the
      // local strength and level arrays.
      if (NRTuningPair(ch, m, 8, &v)) p[0] = v;
      if (NRTuningPair(ch, m, 14, &v)) strength = v;
      for (unsigned k = 0; k < 5; ++k) {
        if (NRTuningPair(ch, m, 3 + k, &v)) A[k] = v;
        if (NRTuningPair(ch, m, 9 + k, &v)) B[k] = v;
      }
      int8_t first[8], second[8];
      CalcMBNRNFCoeff(gain, p[0], p[1], w.nrScale, first, second);
      raw->MBNRNFCoeffSet(first, second);
      IAlgoRawDriver::sNoiseMeta const meta = NoiseMetaOf(m);
      float const headroom = w.headroomGain / 256.0f;
      raw->MBNRConfig(meta, 128, 0, wb, c, w.nrScale, headroom, dx, dy);
      // The multi-scale matrix: the smallest gain over each channel's.
      uint16_t const least = wb[0] < wb[1] ? (wb[0] < wb[2] ? wb[0] : wb[2]) : (wb[1] < wb[2] ? wb[1] : wb[2]);
      // The channel with the smallest gain gets 4096, which is one, and the others proportionally
      // less: gains of 512, 256 and 384 give 2048, 4096 and 2730. A zero gain yields 4096 instead
      // of a division by zero.
      auto ratio = [&](uint16_t d) {
        return static_cast<int16_t>(d ? static_cast<int32_t>(4096.0f * least / d) : 4096);
      };
      int16_t const mx[9] = {ratio(wb[1]), 0, 0, 0, ratio(wb[0]), 0, 0, 0, ratio(wb[2])};
      if (ms) ms->MsProcMsMBNRCSC2CoeffSet(mx);
      if (w.sbsFrame && ms) {
        if (w.secondarySet) std::memset(A, 0, sizeof A);
        int const mode = r - (w.sbsEnable ? 1 : 0);
        // The boost is given only outside the pass and while the temporal history is in use.
        bool const boost = (w.tfState & 2) ? false : !w.inPass;
        ms->MsMBNRSetup(meta, strength, B, A, w.nrScale, headroom, static_cast<uint8_t>(mode < 0 ? 0 : mode), dx,
                        dy, w.sqrtToneCurve != 0, boost);
      }
    }
    // 6. The multi-scale path.
    if (!w.sbsFrame) {
      w.mbnrValid = 0;
      pipeSel(22, 0x10018);
      msBypass(true);
    } else {
      w.mbnrValid = 1;
      // Runs outside the coefficient gate, so the layout follows the scaler size on each SBS
      // frame. It has to precede the calls below, which hand the layout and its top level on.
      ComputeMsMbnrConfig(2u * w.fsclSize[1][0], 2u * w.fsclSize[1][1], w.msProcOption != 0, w.nfEnable != 0,
                          w.lceEnable != 0, &w.msMbnrConfig, 5, 10);
      // A frame in the pass goes to the still flow if the channel has one, and everything else to
      // the video flow.
      IAlgoControlFlow* f = w.inPass && StillFlow(ch) ? StillFlow(ch) : VideoFlow(ch);
      if (f) f->SetMsMBNRConfig(w.msMbnrConfig, ch);
      if (ms) ms->SetMsProcConfig(w.msMbnrConfig.top);
      pipeSel(45, 24);
      msBypass(false);
    }
    // Remembered so that the first frame after the pass recomputes its coefficients even when the
    // decimation slot is not due.
    w.mbnrLastInPass = w.inPass;
  }
  // 7. The SBS path.
  if (!w.sbsEnable) {
    raw->SBSBypass(true);
    if (clr) {
      clr->SBMBypass(true);
      clr->HPPBypass(true);
    }
    w.sbsValid = 0;
    // This comes after the multi-band steps, so without SBS the raw filter ends up bypassed
    // whatever mbnrEnable says.
    raw->MBNRBypass(true);
  } else {
    raw->SBSSetup(true, false, w.mbnrEnable != 0);
    // Only raises the request; a frame that meets none of the conditions leaves an earlier one
    // standing.
    if (w.sbsForce || frame < 2 || w.captureTypeSpecial || w.inPass || g) w.sbsRefresh = 1;
  }
}
