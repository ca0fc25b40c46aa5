// Exposure bracketing of the dual-stream controller: a host bracket
// becomes one parameter record for the exposure filter, focus is prepared
// for the burst, the channel's bracketing tag moves on, and the frame
// history may be asked to keep frames around the burst.
#include <cstring>
#include <type_traits>

#include "camera/channel_components.h"
#include "camera/ds_controller_pluv.h"
#include "camera/ds_dispatch.h"
#include "camera/ic_base.h"
#include "yomble/logger.h"

using dsdispatch::Failed;
using dsdispatch::Rd16;
using dsdispatch::Rd32;

namespace {

constexpr unsigned kMaxBrackets = 12, kMaxWindows = 16, kMaxFrames = 8;

// Where a bracket's fields lie in its host record.
struct sBracketForm {
  uint16_t id;
  bool manual, ois, depthOfField;
  uint32_t windowsAt, tmEnableAt;
};
constexpr sBracketForm kForms[] = {
    {0x0222, false, false, false, 38, 240}, {0x024C, false, false, true, 38, 240},
    {0x023D, false, true, false, 38, 240},  {0x024D, false, true, true, 38, 240},
    {0x0233, true, false, false, 88, 284},  {0x024B, true, false, true, 88, 284},
};

}  // namespace

int CDSControllerPluv::TimeMachineCapture(sDSCChannelInfo* r, uint8_t const* q, uint8_t const* tm) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv const& p = pluv[c];
  sTMSnapShotRequest s;
  s.retain = Rd16(tm + 12);
  s.count = Rd16(tm + 14) < kMaxFrames ? Rd16(tm + 14) : kMaxFrames;
  s.option = Rd16(tm + 16);
  s.time = Rd32(tm + 20) | static_cast<uint64_t>(Rd32(tm + 24)) << 32;
  int32_t const mode = r->commands.aeBracketingMode;
  s.bracketingMode = mode;
  s.flags = p.bracketingTag;
  s.type = Rd16(tm + 28);
  if (printEnabled)
    CLogger::Print("TM Capture: ch:0x%x num:%u retain:%u fstype:%u ts:%u mode:%u bktag:0x%x rqtype:%u\n",
                   static_cast<unsigned>(c), s.count, s.retain, s.option, static_cast<unsigned>(s.time),
                   static_cast<unsigned>(mode), p.bracketingTag, s.type);
  for (unsigned i = 0; i < s.count; ++i) {
    s.frames[i] = tm[30 + 2 * i];
    s.words[i] = tm[31 + 2 * i];
    if (printEnabled) CLogger::Print("-- frameIdx[%d]:%u frameType[%d]:%u\n", i, s.frames[i], i, s.words[i]);
  }
  uint32_t const frameTag = (Rd32(tm + 8) >> 16) & 0x7FFF;
  CICBase::PropertyWrite(c, 0x5A6, frameTag);
  uint32_t const word = Rd32(q + 8);
  unsigned long const target =
      (word >> 31) ? word : static_cast<unsigned long>(Port("CSystemConfigurator", "MasterChannelGet", {c}));
  return CTimeMachine::SnapShot(target, &s);
}

int CDSControllerPluv::BracketingCaptureFocusHelper(uint16_t count, uint8_t const* windows, sDSCChannelInfo* r,
                                                    bool multi) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv const& p = pluv[c];
  if (p.rawReprocessMode == 2) return 0;
  unsigned long const m = msSyncEnabled ? static_cast<unsigned long>(Port("CSystemConfigurator", "MasterChannelGet", {c})) : c;
  unsigned long const other = m == 0 ? 1 : 0;
  bool const group = multi && msSyncEnabled && other < ChannelCount() && channels[other].commands.minFrameSkippingRatio == 1;
  Port("CAFVelmor", "FocusAndSuspendForBracket", {c, group});
  if (p.bracketFocusMode == 1 || p.bracketFocusMode == 8) {
    for (unsigned long k = 0; k < 2; ++k) {
      unsigned long const lens = multi ? k : m;
      if (Has("CLensCtrlDrv", lens)) Port("CLensCtrlDrv", "PropertyAccess", {lens, 0x522, p.bracketFocusMode, 1});
      if (!multi) break;
    }
  }
  if (count == 0) return 0;
  int status = 0;
  dsgeo::sStatGeometry const g = StatGeometry(c);
  bool const second = p.secondaryStats && Other(c) < ChannelCount();
  for (unsigned i = 0; i < count; ++i) {
    uint8_t const* w = windows + 12 * i;
    dsgeo::sNormRect const n{Rd16(w + 4), Rd16(w + 6), Rd16(w + 8), Rd16(w + 10)};
    sBTRect const s = dsgeo::StatWindowMap(g, n);
    status |= static_cast<int>(Port("CFEStat", "AFWindow4BracketCaptureSet", {c, Rd32(w), s.x, s.y, s.width, s.height, 1}));
    if (second)
      status |= static_cast<int>(Port("CFEStat", "AFWindow4BracketCaptureSet", {Other(c), Rd32(w), s.x, s.y, s.width, s.height, 1}));
  }
  status |= static_cast<int>(Port("CFEStat", "AFWindow4BracketCaptureConfigured", {c, 1}));
  if (second) status |= static_cast<int>(Port("CFEStat", "AFWindow4BracketCaptureConfigured", {Other(c), 1}));
  return status;
}

int CDSControllerPluv::FocusDeltaSet(sDSCChannelInfo* r, uint8_t* q) {
  sDSCChannelInfoPluv& p = pluv[r->channel];
  std::memcpy(p.focusDeltas, q, sizeof p.focusDeltas);
  uint16_t count = Rd16(q + 12);
  if (count > kMaxBrackets) count = kMaxBrackets;
  dsdispatch::Wr16(p.focusDeltas + 12, count);
  for (unsigned i = 0; i < count; ++i)
    if (printEnabled)
      CLogger::Print("[%s] CH = 0x%x AE Bracketing focus delta Set #%u [%d, %d]\n", Name(), static_cast<unsigned>(r->channel),
                     i, static_cast<int16_t>(Rd16(q + 14 + 2 * i)), static_cast<int16_t>(Rd16(q + 38 + 2 * i)));
  return 0;
}

int CDSControllerPluv::BracketCommand(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  uint16_t const id = Rd16(q + 4);
  sBracketForm const* form = nullptr;
  for (sBracketForm const& f : kForms)
    if (f.id == id) form = &f;
  if (!form) return -1;
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  uint16_t const count = Rd16(q + 12), windows = Rd16(q + form->windowsAt);
  uint8_t const* windowRecords = q + form->windowsAt + (form->manual ? 4 : 2);
  uint8_t const* tm = q + form->tmEnableAt + 4;
  bool const tmEnable = q[form->tmEnableAt] != 0;
  // The tables hold 12 brackets, 16 focus windows and 8 history frames: a
  // request past them is refused before anything changes.
  bool refused = count > kMaxBrackets || windows > kMaxWindows || Rd16(tm + 14) > kMaxFrames;
  for (unsigned i = 0; i < windows && !refused; ++i) refused = Rd32(windowRecords + 12 * i) > 15;
  if (refused) {
    if (debugLevel >= 10)
      CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "[%s] CH = 0x%x bracket of %u, %u focus windows refused\n",
                     Name(), static_cast<unsigned>(c), count, windows);
    return -1;
  }
  int32_t const stored = r->commands.aeBracketingMode;
  uint32_t const mode = form->ois ? 3u : stored == -1 ? 1u : static_cast<uint32_t>(stored);
  uint32_t const word = Rd32(q + 8);
  bool const multi = word >> 31;
  auto const summary = [&](int status) {
    if (!printEnabled) return;
    if (form->manual) return;
    CLogger::Print("[%s] CH = 0x%x AE Bracketing Set [count #%d, mode %d, GB 0x%x, MaxInt %d, maxGain 0x%x]\n", Name(),
                   static_cast<unsigned>(c), count, static_cast<int>(mode), Rd16(q + 238), static_cast<int>(Rd32(q + 232)),
                   Rd16(q + 236));
    CLogger::Print("\t\t afWin #%d\n", windows);
    CLogger::Print("\t\t TM brackets [en %d retain %d numFrames %d] AE %u, TM %u, %s\n", tmEnable, Rd16(tm + 12),
                   Rd16(tm + 14), (p.bracketingTag >> 16) & 1, (p.bracketingTag >> 17) & 1, Failed(status));
  };
  if (form->manual && printEnabled)
    CLogger::Print("[%s] CH = 0x%x AE Bracketing Set [#%d, mode %d],%s TM [%d retain %d num %d] AE %u, TM %u\n", Name(),
                   static_cast<unsigned>(c), count, static_cast<int>(stored), "", tmEnable, Rd16(tm + 12), Rd16(tm + 14),
                   (p.bracketingTag >> 16) & 1, (p.bracketingTag >> 17) & 1);
  if (!r->channelStarted || count == 0) {
    *d = 1;
    summary(0);
    return 0;
  }
  int const r1 = BracketingCaptureFocusHelper(windows, windowRecords, r, multi);
  sAEBracketingParams params;
  params.mode = mode;
  params.multi = multi;
  params.manual = form->manual;
  params.count = static_cast<uint8_t>(count);
  if (!form->manual) {
    params.maxIntegration = Rd32(q + 232);
    params.maxGain = Rd16(q + 236);
    if (!form->ois) params.gb = Rd16(q + 238);
  }
  uint16_t const deltas = Rd16(p.focusDeltas + 12);
  for (unsigned i = 0; i < count; ++i) {
    if (form->manual) {
      params.perBracket.manual.exposureA[i] = Rd32(q + 16 + 4 * i);
      params.perBracket.manual.gainA[i] = Rd16(q + 64 + 2 * i);
      if (printEnabled)
        CLogger::Print(" Bracketing [#%d, Exposure %d, Gain 0x%x]\n", i, static_cast<int>(params.perBracket.manual.exposureA[i]),
                       params.perBracket.manual.gainA[i]);
    } else {
      params.perBracket.bias.a[i] = Rd16(q + 14 + 2 * i);
    }
    if (form->depthOfField && i < deltas) params.deltaA[i] = static_cast<int16_t>(Rd16(p.focusDeltas + 14 + 2 * i));
  }
  p.bracketingTag = (p.bracketingTag & ~0x3FFFFu) | ((p.bracketingTag + 1) & 0xF) | 1u << 16 | (tmEnable ? 1u << 17 : 0);
  int status = static_cast<int>(ports->Send("CAEBase", "BracketingParamsSet", {c, 1}, &params, sizeof params));
  if (!form->manual) status |= r1;
  if (tmEnable) status |= TimeMachineCapture(r, q, tm);
  summary(status);
  return status;
}

uint32_t CDSControllerPluv::PatternCode(uint32_t strobe) {
  switch (strobe) {
    case 1: return 5;
    case 2: return 4;
    case 3: return 6;
    case 4: return 7;
    case 4096: return 3;  // flood
    default: return 0;
  }
}

int CDSControllerPluv::ProjectorBracketCommand(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  uint16_t const id = Rd16(q + 4);
  bool const multi = Rd32(q + 8) >> 31;
  if (id == 0x025A) {  // a header only
    sAEProjectorRepeatSequenceParams cancel;
    cancel.multi = multi;
    int const status = static_cast<int>(ports->Send("CAEBase", "ProjectorRepeatParamsSet", {c, 1}, &cancel, sizeof cancel));
    if (printEnabled)
      CLogger::Print("[%s] CH = 0x%x  Projector repeat sequence canceled. Projector is off. %s\n", Name(), ch, Failed(status));
    return status;
  }
  // The tables hold 12 entries; a count whose low byte is 0 while it is
  // not would arm an empty sequence: both refused.
  uint16_t const count = Rd16(q + 12);
  if (count > kMaxBrackets) return -1;
  if (id == 0x0251) {
    if (printEnabled) CLogger::Print("[%s] CH = 0x%x  AE-Projector Manual Bracketing Set [#%d], %s\n", Name(), ch, count, "");
    if (!r->channelStarted || count == 0) {
      *d = 1;
      return 0;
    }
    sAEBracketingParams params;
    params.mode = 14;
    params.multi = multi;
    params.count = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < count; ++i) {
      params.perBracket.manual.exposureA[i] = Rd32(q + 16 + 4 * i);
      params.perBracket.manual.gainA[i] = Rd16(q + 64 + 2 * i);
      // Each host entry is the first 68 bytes of a mode: the fifth pulse's
      // width is not in it and stays 0 (nothing read from the next entry).
      static_assert(std::is_trivially_copyable_v<ProjectorMode>, "filled from the host's bytes");
      std::memcpy(static_cast<void*>(&params.projector[i]), q + 336 + 68 * i, 68);
      params.projector[i].pulse[4].width = 0;
      if (printEnabled)
        CLogger::Print(" Bracketing [#%d, ExpTime %d, Gain 0x%x, Proj (%u, %u, %u)]\n", i,
                       static_cast<int>(params.perBracket.manual.exposureA[i]), params.perBracket.manual.gainA[i],
                       params.projector[i].pulse[0].current, params.projector[i].pulse[1].current,
                       params.projector[i].pulse[2].current);
    }
    return static_cast<int>(ports->Send("CAEBase", "BracketingParamsSet", {c, 1}, &params, sizeof params));
  }
  // The repeat sequence (0x0259): the infrared camera's only.
  sAEProjectorRepeatSequenceParams seq;
  seq.count = static_cast<uint8_t>(count);
  seq.multi = multi;
  int status = 0;
  bool rejected = c != 3;
  if (!rejected && count) {
    unsigned run = 0;
    for (unsigned i = 0; i < count; ++i) {
      seq.pattern[i] = PatternCode(Rd16(q + 14 + 2 * i));
      if (seq.pattern[i] == 3) {
        ++seq.flood;
        if (++run > 1) rejected = true;
      } else {
        run = 0;
      }
    }
    if (seq.pattern[0] == 3 && seq.pattern[count - 1] == 3) rejected = true;
  }
  if (rejected) {
    seq.count = 0;
    *d = 1;
    status = -1;
  } else {
    status = static_cast<int>(ports->Send("CAEBase", "ProjectorRepeatParamsSet", {3, 1}, &seq, sizeof seq));
  }
  if (printEnabled) {
    CLogger::Print("[%s] CH = 0x%x  Projector repeat sequence %s, [#%d] with %u flood, %s\n", Name(), ch,
                   count ? "set" : "clear", seq.count, seq.flood, Failed(status));
    if (count && status == 0)
      for (unsigned i = 0; i < count; ++i) CLogger::Print("\t\t [#%d, strobePattern %u]\n", i, seq.pattern[i]);
  }
  return status;
}

int CDSControllerPluv::ManualExposureProjectorSet(sDSCChannelInfo* r, uint8_t* q) {
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  if (r->commands.aeEnabled && !r->commands.aeUpdateSuspended) return -1;
  uint32_t const exposure = Rd32(q + 12), tag = Rd32(q + 24), rate = Rd32(q + 28);
  uint16_t const ag = Rd16(q + 16), isp = Rd16(q + 18), dg = Rd16(q + 20);
  uint64_t const gain = (((uint64_t{ag} * isp) >> 8) * dg) >> 8;
  if (printEnabled)
    CLogger::Print("[%s] CH = 0x%x   Manual AE Projector  [EXP %d, GAIN 0x%x (AG: 0x%x, ISP: 0x%x DG: 0x%x), FRAMERATE %d, tag %u]\n",
                   Name(), ch, static_cast<int>(exposure), static_cast<unsigned>(gain), ag, isp, dg,
                   static_cast<int>(rate), tag);
  sCICConfigurationGet config;
  int status = CICBase::ConfigurationGet(c, static_cast<int>(r->selectedConfig), &config, -1);
  auto const failed = [&](int s) {
    if (printEnabled) CLogger::Print("[%s] CH = 0x%x   Manual AE-Projector set %s\n", Name(), ch, Failed(s));
    return s;
  };
  if (status) return failed(status);
  constexpr uint64_t kMicroseconds = 256000000ull;  // a second in 8.8 rate units
  if (rate) {
    uint32_t const top = (uint32_t{config.maxFrameRate} + 0x80) & 0xFF00;
    if (rate < config.minFrameRate || rate > top || exposure > kMicroseconds / rate) return failed(-1);
  }
  // A configuration without a minimum rate gives no frame to clamp to.
  uint32_t e = exposure;
  if (config.minFrameRate && e > kMicroseconds / config.minFrameRate)
    e = static_cast<uint32_t>(kMicroseconds / config.minFrameRate);
  ProjectorMode mode;
  std::memcpy(reinterpret_cast<uint8_t*>(&mode) + 4, q + 32, 68);
  status = static_cast<int>(ports->Send("CICBase", "ManualExposureGainProjectorSet", {c, e, ag, isp, dg, rate, tag, 1},
                                        &mode, sizeof mode));
  if (status) return failed(status);
  status = CAEBase::IntegrationTimeSet(c, e, true) | CAEBase::GainSet(c, static_cast<uint16_t>(gain), true);
  return status ? failed(status) : 0;
}

int CDSControllerPluv::UnifiedBracketSet(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  sDSCChannelInfoPluv& p = pluv[c];
  uint32_t const word = Rd32(q + 8);
  bool const multi = word >> 31;
  uint16_t const hostCount = Rd16(q + 12), windows = Rd16(q + 14);
  int32_t const wait = static_cast<int32_t>(Rd32(q + 16));
  uint8_t const* tm = q + 308;
  bool refused = windows > kMaxWindows || Rd16(tm + 14) > kMaxFrames;
  for (unsigned i = 0; i < windows && !refused; ++i) refused = Rd32(q + 20 + 12 * i) > 15;
  if (refused) return -1;
  uint8_t const count = static_cast<uint8_t>(hostCount < kMaxBrackets ? hostCount : kMaxBrackets);
  bool const frames = Rd16(tm + 14) != 0;
  auto const summary = [&](int status) {
    if (!printEnabled) return;
    CLogger::Print("[%s] CH = 0x%x UB Set [count #%d, mode %d] %sTM brackets [retain %d numFrames %d] af %d\n", Name(), ch,
                   count, 15, Failed(status), Rd16(tm + 12), Rd16(tm + 14), windows);
  };
  if (!r->channelStarted) {
    *d = 1;
    summary(0);
    return 0;
  }
  unsigned long const m = msSyncEnabled ? static_cast<unsigned long>(Port("CSystemConfigurator", "MasterChannelGet", {c})) : c;
  int status = 0;
  bool const exposure = c != 3 && count != 0;
  if (exposure) {
    sAEUnifiedBracketingParams params;
    params.mode = 15;
    params.multi = multi;
    params.count = count;
    for (unsigned i = 0; i < count; ++i) {
      uint8_t const* e = q + 212 + 8 * i;
      params.masterER[i] = Rd16(e);
      params.masterSfR[i] = Rd16(e + 2);
      params.masterETp[i] = e[4];
      params.masterSfRM[i] = e[5];
      params.masterCTp[i] = e[6];
      if (printEnabled)
        CLogger::Print("  -- UB AeParam[%d] = eR 0x%x, sfR 0x%x, eTp %d, cTp %d, sfRM %d\n", i, params.masterER[i],
                       params.masterSfR[i], params.masterETp[i], params.masterCTp[i], params.masterSfRM[i]);
    }
    int r1 = 0;
    if (wait > 0) {
      Port("CAFVelmor", "FocusAndSuspendForBracketParams", {c, static_cast<uint64_t>(wait) * 1000});
      r1 = BracketingCaptureFocusHelper(windows, q + 20, r, multi);
    } else {
      for (unsigned long k = 0; k < 2; ++k) {
        unsigned long const lens = multi ? k : m;
        if (Has("CLensCtrlDrv", lens)) Port("CLensCtrlDrv", "PropertyAccess", {lens, 0x522, p.bracketFocusMode, 1});
        if (!multi) break;
      }
    }
    status = r1 | static_cast<int>(ports->Send("CAEBase", "UnifiedBracketingParamsSet", {c, 1}, &params, sizeof params));
    status |= static_cast<int>(ports->Send("CICBase", "UBCaptureFramePropertySet", {c, count}, params.masterCTp, count));
  }
  r->commands.aeBracketingMode = 15;
  p.bracketingTag = (p.bracketingTag & ~0x3FFFFu) | ((p.bracketingTag + 1) & 0xF) | (exposure ? 1u << 16 : 0) |
                    (frames ? 1u << 17 : 0);
  CICBase::PropertyWrite(c, 0x5A6, multi ? (word >> 16) & 0x7FFF : 1u << c);
  if (frames || multi) status |= TimeMachineCapture(r, q, tm);
  summary(status);
  return status;
}

int CDSControllerPluv::FaceProjectorBracketSet(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  uint16_t const id = Rd16(q + 4);
  sAEBracketingParams params;
  params.multi = Rd32(q + 8) >> 31;
  if (id == 0x3002) {
    uint16_t const count = Rd16(q + 12);
    if (count > kMaxBrackets) return -1;
    if (printEnabled) CLogger::Print("[%s] CH = 0x%x  HEDRIX-Projector Manual Bracketing Set [#%d], %s\n", Name(), ch, count, "");
    if (!r->channelStarted || count == 0) {
      *d = 1;
      return 0;
    }
    params.mode = 10;
    params.count = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < count; ++i) {
      params.perBracket.manual.exposureA[i] = Rd32(q + 16 + 4 * i);
      params.perBracket.manual.gainA[i] = Rd16(q + 64 + 2 * i);
      params.perBracket.manual.extra[i] = Rd32(q + 112 + 4 * i);
      params.pattern.code[i] = PatternCode(Rd16(q + 88 + 2 * i));
      params.pattern.probe[i] = Rd16(q + 160 + 2 * i);
      if (printEnabled)
        CLogger::Print("\t\t [#%d, ExpTime %d, Gain 0x%x, strobePattern %u, probe %u]\n", i,
                       static_cast<int>(params.perBracket.manual.exposureA[i]), params.perBracket.manual.gainA[i],
                       params.pattern.code[i], params.pattern.probe[i]);
    }
  } else if (id == 0x3003) {
    uint16_t const pairs = Rd16(q + 12);
    // The pair tables hold 6 pairs.
    if (pairs > 6) return -1;
    if (printEnabled)
      CLogger::Print("[%s] CH = 0x%x  HEDRIX-Projector Doublet Bracketing Set #%d, rnd %d, powerProfile %d(%d), %s\n", Name(),
                     ch, pairs, Rd16(q + 14), Rd16(q + 16), Rd16(q + 18), "");
    if (!r->channelStarted) {
      *d = 1;
      return 0;
    }
    params.mode = 11;
    params.count = static_cast<uint8_t>(pairs ? 2 * pairs : 10);
    params.pattern.seed = Rd16(q + 14);
    params.pattern.power = Rd16(q + 16);
    params.pattern.power2 = Rd16(q + 18);
    for (unsigned i = 0; i < pairs; ++i) {
      params.pattern.order[i] = static_cast<uint16_t>(Rd32(q + 20 + 4 * i));
      params.pattern.probe[i] = static_cast<uint16_t>(Rd32(q + 44 + 4 * i));
      if (printEnabled)
        CLogger::Print(" ---- pair[%i] order %d, probePattern %d\n", i, params.pattern.order[i], params.pattern.probe[i]);
    }
  } else {
    uint16_t profile = Rd16(q + 16);
    if (profile >= 5) {
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x  HEDRIX-Projector secret validation Set: invalid profile %u\n", Name(), ch, profile);
      profile = 0;
    }
    if (!r->channelStarted) {
      *d = 1;
      return 0;
    }
    params.mode = 12;
    params.count = Rd16(q + 12) ? 2 : 1;
    params.pattern.power = profile;
    params.pattern.probe[0] = Rd16(q + 14);
  }
  int const status = static_cast<int>(ports->Send("CAEBase", "BracketingParamsSet", {c, 1}, &params, sizeof params));
  if (id == 0x3004 && printEnabled)
    CLogger::Print("[%s] CH = 0x%x  HEDRIX-Projector secret validation Set: useDoublet %u, profile %u, probePattern %u %s\n",
                   Name(), ch, Rd16(q + 12), params.pattern.power, params.pattern.probe[0], Failed(status));
  return status;
}
