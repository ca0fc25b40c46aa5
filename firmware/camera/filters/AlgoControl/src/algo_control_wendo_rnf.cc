// The newest generation's raw-processing set-ups behind the raw front: the
// raw noise filter with its radial table, the raw vertical filter and the
// highlight-recovery detail, the highlight recovery with its hue map, then
// the demosaic, the (bypassed) CCF and the feature scaler with the colour
// block's tiled output.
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

// The host's fields of a replayed frame: the frame-information section's
// raw pass-through byte, the focus section's raw-noise values.
constexpr uint32_t kReplayRawBypass = 0x49;
// These are byte offsets into the section named in each Read. The three white-balance values lie
// two bytes apart from 0x86, at 0x86, 0x88 and 0x8A, so the last ends right where
// kFocusProcessingGainB begins at 0x8C.
constexpr uint32_t kFocusRNFBypassWithRaw = 0x46, kFocusRNFOn = 0x3E, kFocusRNFConfigA = 0x48,
                   kFocusRNFConfigB = 0x4B, kFocusRNFKnob = 0x42, kFocusRNFGain = 0x4C, kFocusGainA = 0x98,
                   kFocusGainB = 0x9A, kFocusIspGain = 0x4E, kFocusRangeGain = 0xD8, kFocusRNFZero = 0x54,
                   kFocusWBGains = 0x86, kFocusProcessingGainB = 0x8C, kFocusProcessingGain = 0x94;

// The full image's size in the host's lens-shading configuration (u16 at
// bytes 14 and 16).
constexpr uint32_t kLSConfigWidth = 14, kLSConfigHeight = 16;

// Reads by copy because the configuration is a plain byte array, so a 16-bit field in it need not
// be aligned.
uint16_t Load16(uint8_t const* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The set-ups below use a null result as their one guard: a non-null driver proves that mW exists,
// ch is in range and the channel has an engine, so they index mW[ch] without checking again.
IAlgoRawDriver* CAlgoControlWendo::RawPort(unsigned long ch) const {
  if (!mW || ch >= mChannelCount || !mW[ch].engine) return nullptr;
  return mW[ch].engine->Raw(mW[ch].drv[kDrvRawProc]);
}

CSensorTuningParam* CAlgoControlWendo::TuningOf(sAlgoFrameMetaWendo const& m) {
  CTuningParamService* s = CTuningParamService::instance;
  return s ? s->TuningParamsByID(m.mdSensorId) : nullptr;
}

// The shift that turns a table index into a radius, held to 15. When both capture flags are set it
// drops by one, halving the radius step, but never below 0: 4 becomes 3, and 0 stays 0.
uint16_t CAlgoControlWendo::RNFFrameRadiusScale(sAlgoWendoCh const& w, sAlgoFrameMetaWendo const& m) {
  uint16_t const s = w.rnfRadiusScale > 15 ? 15 : w.rnfRadiusScale;
  if (m.mdCaptureFlag0 && m.mdCaptureFlag1) return s ? s - 1 : 0;
  return s;
}

// --- The radial table ----------------------------------------------------------------------------

void CAlgoControlWendo::ComputeRNFRadialGain(unsigned long ch) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  sAlgoRawSettings const& r = mChDescr[ch].raw;
  // Held to 15 before it is used as a shift; the largest radius is then 256 << 15 = 8388608, and
  // the 64-bit arithmetic below leaves room for its product with 256.
  w.rnfRadiusScale = r.rnfRadiusScale > 15 ? 15 : r.rnfRadiusScale;
  uint32_t const s = w.rnfRadiusScale;
  // Without the host's profile the table stays as it is (unit gains by
  // default): a profile of zeros would silence the filter at every radius.
  if (r.lscConfig && r.rnfRadialGainsSet) {
    // Half the width and half the height give the distance from centre to corner, which the
    // profile's 256 intervals span. A 4000 x 3000 image gives 2000 and 1500, hence R = 2500.
    uint32_t const hw = Load16(r.lscConfig + kLSConfigWidth) / 2u, hh = Load16(r.lscConfig + kLSConfigHeight) / 2u;
    float const diag = std::sqrt(static_cast<float>(hw) * static_cast<float>(hw) +
                                 static_cast<float>(hh) * static_cast<float>(hh));
    int64_t const R = static_cast<int64_t>(diag);
    // Entry k holds the gain at radius k << s, interpolated between two neighbouring profile
    // points. With R = 2500, s = 2 and k = 99 the radius is 396, i is 40, lo is 390 and hi is 400;
    // gains of 1000 and 1100 then give 1000 + 100 * 6 / 10 = 1060.
    for (uint32_t k = 0; k < 257; ++k) {
      int64_t const radius = static_cast<int64_t>(k) << s;
      int64_t i = R ? radius * 256 / R : 0;
      // Keeps i + 1 at 256 or below, the last profile point read, for radii at or beyond the
      // corner.
      if (i > 255) i = 255;
      int64_t const lo = i * R / 256, hi = (i + 1) * R / 256;
      int64_t const g0 = r.rnfRadialGains[i], g1 = r.rnfRadialGains[i + 1];
      // With R below 256 the integer bounds of an interval can coincide; the step is then 0
      // instead of a division by zero.
      int64_t const step = hi == lo ? 0 : (g1 - g0) * (radius - lo) / (hi - lo);
      w.rnfRadialGain[k] = static_cast<uint16_t>(g0 + step);
    }
    // Records the inputs the table was built from. RNFRadialRefresh compares against them, so an
    // input added to the computation must be recorded here and compared there as well.
    w.rnfFullWidthUsed = static_cast<uint16_t>(hw);
    w.rnfFullHeightUsed = static_cast<uint16_t>(hh);
    std::memcpy(w.rnfProfileUsed, r.rnfRadialGains, sizeof w.rnfProfileUsed);
    w.rnfRadialValid = 1;
  }
  // Recorded even without a profile; otherwise a changed scale would look new to RNFRadialRefresh
  // on every frame and the table would be sent to the driver each time.
  w.rnfScaleUsed = static_cast<uint8_t>(s);
  if (IAlgoRawDriver* raw = RawPort(ch)) raw->RNFRadialGainsInit(w.rnfRadialGain);
}

// Rebuilds the table only when one of its inputs differs from the recorded ones. It indexes mW[ch]
// unchecked, so the caller must have validated the channel, as RNFSetup does through RawPort.
void CAlgoControlWendo::RNFRadialRefresh(unsigned long ch) {
  sAlgoWendoCh const& w = mW[ch];
  sAlgoRawSettings const& r = mChDescr[ch].raw;
  uint8_t const s = r.rnfRadiusScale > 15 ? 15 : r.rnfRadiusScale;
  bool changed = s != w.rnfScaleUsed;
  if (r.lscConfig && r.rnfRadialGainsSet) {
    // Half sizes are compared, as they are what the table depends on: widths of 4000 and 4001
    // count as equal. The valid flag forces a build for the first profile that arrives.
    changed = changed || !w.rnfRadialValid || Load16(r.lscConfig + kLSConfigWidth) / 2u != w.rnfFullWidthUsed ||
              Load16(r.lscConfig + kLSConfigHeight) / 2u != w.rnfFullHeightUsed ||
              std::memcmp(r.rnfRadialGains, w.rnfProfileUsed, sizeof w.rnfProfileUsed) != 0;
  }
  if (changed) ComputeRNFRadialGain(ch);
}

// --- Raw noise filter ----------------------------------------------------------------------------

void CAlgoControlWendo::RNFSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  IAlgoRawDriver* raw = RawPort(ch);
  if (!raw) return;
  sAlgoWendoCh& w = mW[ch];
  // Must come before the frame's radius scale is taken below: a rebuild updates w.rnfRadiusScale,
  // which RNFFrameRadiusScale reads.
  RNFRadialRefresh(ch);
  sAlgoRawSettings& r = mChDescr[ch].raw;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  uint8_t const kind = FrameKind(x);
  bool const historyOff = (w.tfState & 2) != 0;
  // Applying is off inside a pass, and also whenever bit 1 of tfState is set, whatever the pass
  // state.
  bool const apply = historyOff ? false : !w.inPass;
  uint16_t const scale = RNFFrameRadiusScale(w, m);
  IAlgoRawDriver::sRNFFrame f{};
  f.sensorId = m.mdSensorId;
  f.nrFlag = m.mdNRFlag != 0;
  f.captureFlag = m.mdCaptureFlag0 || m.mdCaptureFlag1;
  f.processingLevel = m.mdProcessingLevel;
  f.sbs = w.sbsEnable != 0;
  f.rnfMode = m.mdRNFMode;
  f.sqrtCurve = w.sqrtToneCurve != 0;

  if (m.mdCaptureType == 5) {
    // A replayed frame brings its own values in the host metadata.
    hostmeta::CHostMetaView const host = HostMetaOf(dst);
    // Starting from zero matters: if a read stores nothing, the flag stays 0, and an `on` of 0
    // leads to the bypass below.
    uint8_t rawBypass = 0, withRaw = 0, on = 0, a = 0, b = 0;
    host.Read(hostmeta::kFrameInfo, kReplayRawBypass, &rawBypass);
    host.Read(hostmeta::kFocus, kFocusRNFBypassWithRaw, &withRaw);
    host.Read(hostmeta::kFocus, kFocusRNFOn, &on);
    HostRefusals(ch, host);
    if (rawBypass == 1 && withRaw) {
      raw->RNFBypass(true);
      return;
    }
    // A replay with the filter off ends here, so neither the configuration nor RNFApply reaches
    // the driver for it.
    raw->RNFBypass(on == 0);
    if (!on) return;
    host.Read(hostmeta::kFocus, kFocusRNFConfigA, &a);
    host.Read(hostmeta::kFocus, kFocusRNFConfigB, &b);
    // Only the first two switches come from the host; the other two remain the channel's own, as
    // on a live frame.
    raw->RNFConfig(a != 0, b != 0, w.rnfConfig[2] != 0, w.rnfConfig[3] != 0);
    raw->RNFRadiusScaleSet(scale);
    host.Read(hostmeta::kFocus, kFocusRNFKnob, &f.knob);
    host.Read(hostmeta::kFocus, kFocusRNFGain, &f.gain);
    host.Read(hostmeta::kFocus, kFocusGainA, &f.gainA);
    host.Read(hostmeta::kFocus, kFocusGainB, &f.gainB);
    uint16_t isp = 0;
    host.Read(hostmeta::kFocus, kFocusIspGain, &isp);
    f.ispGain = isp;
    host.Read(hostmeta::kFocus, kFocusRangeGain, &f.rangeGain);
    host.Read(hostmeta::kFocus, kFocusRNFZero, &f.zero);
    for (unsigned k = 0; k < 3; ++k) host.Read(hostmeta::kFocus, kFocusWBGains + 2 * k, &f.wb[k]);
    host.Read(hostmeta::kFocus, kFocusProcessingGainB, &f.processingGainB);
    host.Read(hostmeta::kFocus, kFocusProcessingGain, &f.processingGain);
    // A replay picks the switch by pass state, whereas a live frame takes the channel's
    // mbnrEnable.
    f.mbnr = w.mbnrPassEnable[w.inPass ? 1 : 0] != 0;
    raw->RNFProcess(f);
    raw->RNFApply(apply, 128);
    return;
  }

  // A live frame: the tuning-driven values on frames the update gate opens.
  uint8_t strength = 128;
  bool const gate = NRUpdateGate(w, m, 3, true, m.mdForceNR || m.mdForceUpdate);
  // With the filter disabled or the gate closed, no new configuration or processing values are
  // sent; the bypass and apply calls at the end still run on each live frame.
  if (r.rnfEnable && gate) {
    uint8_t v = 0;
    // The knob is stored in the channel's settings, so if the lookup fails the last value stays in
    // use. The strength is local and falls back to 128.
    if (NRTuningPair(ch, m, 2, &v)) r.rnfKnob = v;
    if (NRTuningPair(ch, m, 16, &v)) strength = v;
    // Both gains are 8.8, so the product is shifted back by 8: 0x180 (1.5) times 0x200 (2.0) gives
    // 0x300 (3.0).
    uint32_t const product = static_cast<uint32_t>(m.mdGainA) * m.mdGainB >> 8;
    // The channel gains are ordered R, Gr, Gb, B; index 2 is skipped, so the filter gets R, Gr and
    // B.
    w.rnfInputs = {product & 0xFFFF, m.mdGainA, m.mdGainB, m.mdIspGain, 0,
                   {m.mdChannelGains[0], m.mdChannelGains[1], m.mdChannelGains[3]}, m.mdProcessingGainB,
                   m.mdProcessingGain};
    raw->RNFConfig(w.rnfConfig[0] != 0, w.rnfConfig[1] != 0, w.rnfConfig[2] != 0, w.rnfConfig[3] != 0);
    raw->RNFRadiusScaleSet(scale);
    f.keepFrame = kind == 3;
    f.knob = r.rnfKnob;
    f.gain = static_cast<uint16_t>(w.rnfInputs.gain);
    f.gainA = m.mdGainA;
    f.gainB = m.mdGainB;
    f.ispGain = m.mdIspGain;
    f.rangeGain = m.mdRangeGain;
    std::memcpy(f.wb, w.rnfInputs.wb, sizeof f.wb);
    f.processingGainB = w.rnfInputs.processingGainB;
    f.processingGain = w.rnfInputs.processingGain;
    f.mbnr = w.mbnrEnable != 0;
    raw->RNFProcess(f);
  }
  // The order decides: a frame of kind 3 runs the filter even if it is disabled in the settings,
  // then a pass of type 1 bypasses it, and only the remaining frames follow rnfEnable.
  if (kind == 3)
    raw->RNFBypass(false);
  else if ((m.mdMultiPassWord >> 8 & 0xF) == 1)
    raw->RNFBypass(true);
  else
    raw->RNFBypass(!r.rnfEnable);
  raw->RNFApply(apply, strength);
}

// --- RVF and HRD ------------------------------------------------------------------------------

void CAlgoControlWendo::RVFSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo*) {
  IAlgoRawDriver* raw = RawPort(ch);
  if (!raw) return;
  sAlgoWendoCh& w = mW[ch];
  // Bypass is the default, so a sensor without tuning parameters or without a setting leaves the
  // filter off.
  bool bypass = true;
  uint16_t const* c = nullptr;
  if (CSensorTuningParam* t = TuningOf(MetaOf(src))) c = t->RVFSetting();
  if (c) {
    // The setting is sent once and not again while rvfConfigured stays set; only the bypass is
    // decided on each frame.
    if (!w.rvfConfigured) {
      raw->RVFConfig(c);
      w.rvfConfigured = 1;
    }
    // The low byte of the first word is the sensor's own switch: 0x0100 bypasses the filter even
    // when the channel enables it.
    bypass = !w.rvfEnable || (c[0] & 0xFF) == 0;
  }
  raw->RVFBypass(bypass);
}

void CAlgoControlWendo::HRDSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo*) {
  IAlgoRawDriver* raw = RawPort(ch);
  if (!raw) return;
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaOf(src);
  bool const capture = m.mdCaptureFlag0 || m.mdCaptureFlag1;
  CSensorTuningParam* t = TuningOf(m);
  uint16_t const* h = t ? t->HRDSetting(capture) : nullptr;
  if (h) {
    // The sensor's purple-fringe kernels on ordinary frames; a capture gets
    // zeros (the driver's record for none).
    uint8_t const* fringe = capture ? nullptr : t->BCFPurpleFringeCoeffGet();
    // A non-null h implies a non-null t, which is why the fringe lookup above needs no check of
    // its own. Unlike the vertical filter's setting, this one is sent on every frame, since it
    // depends on the frame's flags and first pixel.
    raw->HRDConfig(h, fringe, m.mdFirstPixel, m.mdCaptureFlag2 != 0, m.mdCaptureFlag0 != 0, m.mdCaptureFlag1 != 0);
    w.hrdConfigured = 1;
  }
  // Highlight recovery needs this block running, so it overrides a cleared hrdEnable.
  raw->HRDBypass(m.mdHighlightRecovery ? false : !w.hrdEnable);
  raw->HRDProcess(NoiseMetaOf(m), w.hrdParam[0]);
}

// --- Demosaic, CCF and the feature scaler ----------------------------------------------------------

void CAlgoControlWendo::DemosaicSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo* x) {
  IAlgoRawDriver* raw = RawPort(ch);
  if (!raw) return;
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaOf(src);
  raw->DemosaicSetInputSel(0);
  // The one-time set-up stands before the update check, so the channel's first frame gets it even
  // when no algorithm update is due.
  if (!w.demosaicInitDone) {
    raw->DemosaicInit();
    raw->DemosaicRadiusScaleSet(RNFFrameRadiusScale(w, m));
    w.demosaicInitDone = 1;
  }
  if (!w.algoUpdateDue) return;
  IAlgoRawDriver::sDemosaicFrame f{};
  f.sensorId = m.mdSensorId;
  f.keepFrame = FrameKind(x) == 3;
  f.totalGain = w.totalGain;
  f.gainA = m.mdGainA;
  f.gainB = m.mdGainB;
  f.rangeGain = m.mdRangeGain;
  f.headroom = w.headroomGain;
  f.adaptLevel = w.gainAdaptLevel;
  f.processingGain = m.mdProcessingGain;
  f.nrFlag = m.mdNRFlag != 0;
  f.captureFlag = m.mdCaptureFlag0 || m.mdCaptureFlag1;
  f.sbs = w.sbsEnable != 0;
  f.processingLevel = m.mdProcessingLevel;
  std::memcpy(f.wb, m.mdChannelGains, sizeof f.wb);
  raw->DemosaicGainAdaptiveSet(f);
}

void CAlgoControlWendo::CCFSetup(unsigned long ch, CBuffer*, CBuffer*, CBuffer*, sFrameExtraInfo*) {
  // The block stays bypassed, although DriverCmd still writes its optical centre and radius scale
  // along with the noise filter's.
  if (IAlgoRawDriver* raw = RawPort(ch)) raw->CCFBypass(true);
}

// Maps a colour format to its tile format, 0 for one without an entry. FSCLSetup only asks whether
// the result is 0x15, so 0x11, 0x13 and 0 act alike there.
uint32_t CAlgoControlWendo::TileFormatOf(uint32_t f) {
  switch (f) {
    case 0:
    case 0x12:
    case 0x13: return 0x15;
    case 1:
    case 0x1A: return 0x11;
    case 0x19:
    case 0x1B: return 0x13;
    default: return 0;
  }
}

void CAlgoControlWendo::FSCLSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo* x) {
  IAlgoRawDriver* raw = RawPort(ch);
  if (!raw) return;
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaOf(src);
  uint8_t const kind = FrameKind(x);
  // 1. The picture size's gain: the two sensor gains' product (8.8), held
  // to 16 bits.
  uint32_t const p = static_cast<uint32_t>(m.mdGainA) * m.mdGainB;
  // Saturates instead of wrapping: gains of 0x1000 each multiply to 0x1000000, which would need 17
  // bits after the shift, and yield 0xFFFF.
  uint16_t const gain = p < 0xFFFF00u ? static_cast<uint16_t>(p >> 8) : 0xFFFF;
  // 2. The picture size.
  if (kind == 2 || kind == 3) {
    // Kinds 2 and 3 take the second size with input equal to output, so neither crop nor scaling
    // applies even when fsclEnable is set.
    raw->SetPictureSize(0, 0, w.fsclSize[1][0], w.fsclSize[1][1], w.fsclSize[1][0], w.fsclSize[1][1], gain, false);
  } else if (w.fsclEnable) {
    raw->SetPictureSize(static_cast<uint32_t>(w.fsclCropX), static_cast<uint32_t>(w.fsclCropY), w.fsclCropW,
                        w.fsclCropH, w.fsclOutW, w.fsclOutH, gain, false);
  } else {
    raw->SetPictureSize(0, 0, w.fsclSize[0][0], w.fsclSize[0][1], w.fsclSize[0][0], w.fsclSize[0][1], gain, false);
  }
  // 3. The tuning-driven processing on frames its gate opens.
  if (m.base.tm.frame == 0 || w.captureTypeSpecial ||
      DecimationSlotReady(14, m.base.tm.frame, w.decimationStep, false)) {
    // Frame 0 and special captures always get here; other frames wait for their decimation slot,
    // and between slots no new values are sent.
    raw->FsclProcess(m.mdSensorId, m.mdProcessingLevel, m.mdGainA, m.mdGainB, m.mdIspGain, m.mdProcessingGain,
                     w.headroomGain);
    raw->FsclApply(w.sbsEnable != 0);
  }
  // 4-7. The colour block's tiled output and the pipe selects behind it.
  IAlgoClrDriver* clr = w.engine->Clr(w.drv[kDrvClrProc]);
  if (clr) clr->TileBypass(false);
  raw->FSCLDotFixEnable(true);
  uint32_t const code = TileFormatOf(w.clrFormat);
  // 0 when tiling is disabled, 1 when it is not tied to passes, otherwise the current pass state.
  uint32_t const mode = w.tileDisable ? 0u : !w.tileOnlyInPass ? 1u : w.inPass;
  if (clr) clr->TileConfig(mode, code == 0x15);
  // A colour format of 0x12 maps to 0x15 and selects 32; 0x19 maps to 0x13 and selects 16. The
  // selects are written even without a colour driver.
  w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 13, code == 0x15 ? 32 : 16);
  w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 9, 15);
}

// --- Highlight recovery and its hue map ---------------------------------------------------------

void CAlgoControlWendo::HueMapSetup(unsigned long ch, CBuffer* src, CBuffer*, CBuffer* side, sFrameExtraInfo*) {
  if (!mW || ch >= mChannelCount || !mW[ch].engine) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoVisionDriver* vis = w.engine->Vision(w.drv[kDrvVisStats]);
  if (!vis) return;
  // Switched off and marked invalid first, so each early return below leaves no map from an
  // earlier frame in force.
  vis->HueMapEnable(false);
  w.hueMapValid = 0;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  sAlgoHRFrame hr{};
  if (!side || !m.mdHighlightRecovery || !HRFrameOf(m, &hr)) return;
  // A downscale factor of 0 gives a size of 0 rather than a division by zero; a width of 1920 with
  // a factor of 8 gives 240.
  uint32_t const wd = hr.downscaleX ? w.statFrameWidth / hr.downscaleX : 0;
  uint32_t const hd = hr.downscaleY ? w.statFrameHeight / hr.downscaleY : 0;
  vis->HueMapSrcSize(static_cast<uint16_t>(wd), static_cast<uint16_t>(hd));
  vis->HueMapEnable(true);
  // The scale in 2.14 with the map's 1 + 1/1024 stretch, to the nearest
  // (halves away from zero); a scale that is not a number counts as 0.
  float const scaled = hr.hueMapScale * 1.0009765625f * 16384.0f;
  // A scale of 1.0 becomes 16384 * 1.0009765625 = 16400.
  float const r = std::round(scaled);
  int scale = 0;
  // The limits are tested before the cast, as converting an out-of-range float to int is
  // undefined. 2147483520 is the largest float below 2^31. A NaN fails all three tests, the last
  // because it never equals itself, and leaves 0.
  if (r >= 2147483520.0f)
    scale = INT32_MAX;
  else if (r <= -2147483648.0f)
    scale = INT32_MIN;
  else if (r == r)
    scale = static_cast<int>(r);
  vis->HueMapConfig(hr.level, hr.gains, -static_cast<int>(hr.hueMapOffset), scale, m.mdFirstPixel);
  vis->HueMapMCConfig(true);
  w.hueMapValid = 1;
}

void CAlgoControlWendo::HRSetup(unsigned long ch, CBuffer* src, CBuffer*, CBuffer*, sFrameExtraInfo*) {
  IAlgoRawDriver* raw = RawPort(ch);
  if (!raw) return;
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaOf(src);
  sAlgoHRFrame hr{};
  // Bits 8 to 11 hold the pass type, so a word of 0x0100 is a pass of type 1.
  bool const passType1 = (m.mdMultiPassWord >> 8 & 0xF) == 1;
  if (!m.mdHighlightRecovery || passType1 || !HRFrameOf(m, &hr)) {
    raw->HRBypass(true);
    // Cleared along with the valid flag, so the output of an earlier frame does not linger while
    // recovery is bypassed.
    w.hrOut = {};
    w.hrValid = 0;
    return;
  }
  // The unit's record: the channel's 44 bytes, switched on, then the
  // statistics frame's size.
  uint8_t record[48];
  std::memcpy(record, w.hrParams, sizeof w.hrParams);
  // Has to follow the copy, which would otherwise overwrite the switch with the channel's own
  // first byte.
  record[0] = 1;
  // Width in the low half, height in the high half: 1920 x 1080 packs to 0x04380780.
  uint32_t const size = uint32_t{w.statFrameWidth} | uint32_t{w.statFrameHeight} << 16;
  std::memcpy(record + 44, &size, sizeof size);
  // Static, so a single set serves all channels; each call computes the tables from its own
  // frame's curve before handing them to the driver.
  static uint16_t red[289], green[289], blue[289], blend[129], clip[325];
  AlgoMisc* calc = AlgoMisc::Instance();
  calc->CalcHRrcvLUT(red, green, blue, hr.curve);
  calc->CalcHRInBlendLUT(blend, hr.curve);
  calc->CalcHRSoftClipLUT(clip, hr.curve);
  raw->HRTablesSet(red, green, blue, blend, clip);
  // The lens-shading gain has 13 fractional bits, as in WBGSetup's shift: 8192 becomes 1.0 and
  // 12288 becomes 1.5.
  raw->HRParamSet(record, hr.level, hr.gains, static_cast<float>(m.mdLSCGain) / 8192.0f, hr.param, hr.curve,
                  hr.downscaleX, hr.downscaleY);
  w.hrValid = 1;
}
