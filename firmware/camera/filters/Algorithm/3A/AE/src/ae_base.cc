#include "camera/ae_base.h"

#include <cstring>

namespace {

// The fields of one command, packed in order as the filter reads them.
class Fields {
 public:
  template <typename T>
  Fields& Add(T v) {
    if (n + sizeof v <= sizeof bytes) std::memcpy(bytes + n, &v, sizeof v);
    n += sizeof v;
    return *this;
  }
  Fields& Add(void const* p, unsigned long size) {
    if (n + size <= sizeof bytes && p) std::memcpy(bytes + n, p, size);
    n += size;
    return *this;
  }
  template <typename T>
  T At(unsigned long offset) const {
    T v{};
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  }
  uint8_t bytes[160] = {};
  unsigned long n = 0;
};

}  // namespace

CAEBase::CAEBase(char const* name, CObject* parent, int priority, unsigned long n)
    : CAMFBase(name, parent, priority, n, n, 1, 1, 4, 1, 1), channels(n) {}

unsigned int CAEBase::Set32(uint32_t id, unsigned long ch, unsigned int value, bool runNow) {
  uint32_t const v = value;
  return CmdPost3A(id, ch, runNow, &v, sizeof v, -1);
}

unsigned int CAEBase::Get32(uint32_t id, unsigned long ch, unsigned int* out) {
  uint32_t v = 0;
  unsigned int const r = CmdPost3A(id, ch, true, &v, sizeof v, -1, &v, sizeof v);
  if (r == 0 && out) *out = v;
  return r;
}

#define AE_POST(id, ch, runNow, f) CmdPost3A(id, ch, runNow, (f).bytes, (f).n, -1)

unsigned int CAEBase::ConvergenceSpeedSet(unsigned long ch, unsigned char l2s, unsigned char s2l, bool runNow) {
  Fields f;
  f.Add(l2s).Add(s2l);
  return AE_POST(kAECmdConvergenceSpeedSet, ch, runNow, f);
}
unsigned int CAEBase::ConvergenceSpeedGet(unsigned long ch, unsigned char* l2s, unsigned char* s2l) {
  uint8_t v[2] = {};
  unsigned int const r = CmdPost3A(kAECmdConvergenceSpeedGet, ch, true, v, 2, -1, v, 2);
  if (r == 0) {
    if (l2s) *l2s = v[0];
    if (s2l) *s2l = v[1];
  }
  return r;
}
unsigned int CAEBase::StabilityToUnstableSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdStabilityToUnstableSet, ch, v, runNow);
}
unsigned int CAEBase::StabilityToUnstableGet(unsigned long ch, unsigned int* v) {
  return Get32(kAECmdStabilityToUnstableGet, ch, v);
}
unsigned int CAEBase::StabilityToStableSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdStabilityToStableSet, ch, v, runNow);
}
unsigned int CAEBase::StabilityToStableGet(unsigned long ch, unsigned int* v) {
  return Get32(kAECmdStabilityToStableGet, ch, v);
}
unsigned int CAEBase::OutlierClipCountSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdOutlierClipCountSet, ch, v, runNow);
}
unsigned int CAEBase::OutlierClipCountGet(unsigned long ch, unsigned int* v) {
  return Get32(kAECmdOutlierClipCountGet, ch, v);
}
unsigned int CAEBase::ExposureBiasSet(unsigned long ch, unsigned short bias, unsigned int tag, bool runNow) {
  Fields f;
  f.Add(static_cast<uint16_t>(bias)).Add(static_cast<uint32_t>(tag));
  return AE_POST(kAECmdExposureBiasSet, ch, runNow, f);
}
unsigned int CAEBase::ExposureBiasGet(unsigned long ch, unsigned short* bias) {
  uint16_t v = 0;
  unsigned int const r = CmdPost3A(kAECmdExposureBiasGet, ch, true, &v, 2, -1, &v, 2);
  if (r == 0 && bias) *bias = v;
  return r;
}
unsigned int CAEBase::PreFrameSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdPreFrameSet, ch, v, runNow);
}
unsigned int CAEBase::PreFrameGet(unsigned long ch, unsigned int* v) { return Get32(kAECmdPreFrameGet, ch, v); }

unsigned int CAEBase::ManualExposureGainSet(unsigned long ch, unsigned int a, unsigned short b, unsigned short c,
                                            unsigned short d, unsigned int e, unsigned int g, bool runNow) {
  // The third and fourth values travel in swapped order.
  Fields f;
  f.Add(static_cast<uint32_t>(a)).Add(static_cast<uint16_t>(b)).Add(static_cast<uint16_t>(d));
  f.Add(static_cast<uint16_t>(c)).Add(static_cast<uint32_t>(e)).Add(static_cast<uint32_t>(g));
  return AE_POST(kAECmdManualExposureGainSet, ch, runNow, f);
}
unsigned int CAEBase::MaxIntegrationTimeSet(unsigned long ch, unsigned int us, bool runNow) {
  return Set32(kAECmdMaxIntegrationTimeSet, ch, us, runNow);
}
unsigned int CAEBase::MaxIntegrationTimeGet(unsigned long ch, unsigned int* us) {
  return Get32(kAECmdMaxIntegrationTimeGet, ch, us);
}
unsigned int CAEBase::GainCapSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdGainCapSet, ch, v, runNow);
}
unsigned int CAEBase::GainCapGet(unsigned long ch, unsigned int* v) { return Get32(kAECmdGainCapGet, ch, v); }
unsigned int CAEBase::GainCapMinSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdGainCapMinSet, ch, v, runNow);
}
unsigned int CAEBase::GainCapMinGet(unsigned long ch, unsigned int* v) { return Get32(kAECmdGainCapMinGet, ch, v); }
unsigned int CAEBase::GainCapInIntegrationSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdGainCapInIntegrationSet, ch, v, runNow);
}
unsigned int CAEBase::GainCapInIntegrationGet(unsigned long ch, unsigned int* v) {
  return Get32(kAECmdGainCapInIntegrationGet, ch, v);
}
unsigned int CAEBase::GainCapMinOffExpTimeSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdGainCapMinOffExpTimeSet, ch, v, runNow);
}
unsigned int CAEBase::GainCapMinOffExpTimeGet(unsigned long ch, unsigned int* v) {
  return Get32(kAECmdGainCapMinOffExpTimeGet, ch, v);
}
unsigned int CAEBase::AGCSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdAGCSet, ch, v, runNow);
}
unsigned int CAEBase::AGCGet(unsigned long ch, unsigned int* v) { return Get32(kAECmdAGCGet, ch, v); }
unsigned int CAEBase::InitialEITSet(unsigned long ch, unsigned int eit, bool runNow) {
  return Set32(kAECmdInitialEITSet, ch, eit, runNow);
}
unsigned int CAEBase::TargetBrightnessSet(unsigned long ch, unsigned int v, bool runNow) {
  return Set32(kAECmdTargetBrightnessSet, ch, v, runNow);
}
unsigned int CAEBase::TargetBrightnessGet(unsigned long ch, unsigned int* v) {
  return Get32(kAECmdTargetBrightnessGet, ch, v);
}
unsigned int CAEBase::EVMinusMinMaxSet(unsigned long ch, unsigned short min, unsigned short max, bool runNow) {
  Fields f;
  f.Add(static_cast<uint16_t>(min)).Add(static_cast<uint16_t>(max));
  return AE_POST(kAECmdEVMinusMinMaxSet, ch, runNow, f);
}
unsigned int CAEBase::EVMinusMinMaxGet(unsigned long ch, unsigned short* min, unsigned short* max) {
  uint16_t v[2] = {};
  unsigned int const r = CmdPost3A(kAECmdEVMinusMinMaxGet, ch, true, v, sizeof v, -1, v, sizeof v);
  if (r == 0) {
    if (min) *min = v[0];
    if (max) *max = v[1];
  }
  return r;
}
unsigned int CAEBase::ExpGainTableSet(unsigned long ch, eCAETableType type, unsigned short count,
                                      sCAEExpGainEntry const* entries, unsigned char source, bool runNow) {
  Fields f;
  f.Add(static_cast<uint32_t>(type)).Add(static_cast<uint16_t>(count)).Add(static_cast<uint8_t>(source));
  f.Add(entries);
  return AE_POST(kAECmdExpGainTableSet, ch, runNow, f);
}
unsigned int CAEBase::ExpGainTableGet(unsigned long ch, eCAETableType type, unsigned short* count,
                                      sCAEExpGainEntry* entries, unsigned char* source) {
  Fields f;
  f.Add(static_cast<uint32_t>(type)).Add(uint16_t{0}).Add(uint8_t{0}).Add(entries);
  unsigned int const r = CmdPost3A(kAECmdExpGainTableGet, ch, true, f.bytes, f.n, -1, f.bytes, f.n);
  if (r == 0) {
    if (count) *count = f.At<uint16_t>(4);
    if (source) *source = f.At<uint8_t>(6);
  }
  return r;
}
unsigned int CAEBase::ConvSpeedSet(unsigned long ch, unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                                   bool runNow) {
  uint32_t const v[4] = {a, b, c, d};
  return CmdPost3A(kAECmdConvSpeedSet, ch, runNow, v, sizeof v, -1);
}
unsigned int CAEBase::VirtualFrameSizeSet(unsigned long ch, unsigned int w, unsigned int h, unsigned int maxH,
                                          unsigned int clock, bool runNow) {
  uint32_t const v[4] = {w, h, maxH, clock};
  return CmdPost3A(kAECmdVirtualFrameSizeSet, ch, runNow, v, sizeof v, -1);
}
unsigned int CAEBase::AGCsSet(unsigned long ch, unsigned int maxAGC, unsigned int maxHighAGC, bool runNow) {
  uint32_t const v[2] = {maxAGC, maxHighAGC};
  return CmdPost3A(kAECmdAGCsSet, ch, runNow, v, sizeof v, -1);
}
unsigned int CAEBase::VirtualFrameOffsetsSet(unsigned long ch, unsigned int x, unsigned int y, bool runNow) {
  uint32_t const v[2] = {x, y};
  return CmdPost3A(kAECmdVirtualFrameOffsetsSet, ch, runNow, v, sizeof v, -1);
}
unsigned int CAEBase::MinimumEITSet(unsigned long ch, unsigned int eit, bool runNow) {
  return Set32(kAECmdMinimumEITSet, ch, eit, runNow);
}
unsigned int CAEBase::FlickerDetectionDataSet(unsigned long ch, unsigned int freq, unsigned int clock, bool runNow) {
  uint32_t const v[2] = {freq, clock};
  return CmdPost3A(kAECmdFlickerDetectionDataSet, ch, runNow, v, sizeof v, -1);
}
unsigned int CAEBase::Configure(unsigned long ch, bool runNow) {
  return CmdPost3A(kAECmdConfigure, ch, runNow, nullptr, 0, -1);
}
unsigned int CAEBase::EITBoundariesSet(unsigned long ch, eContextSwitchConfiguration cfg, sEITParams const* params,
                                       bool runNow) {
  if (!params) return kAMFRefused;
  Fields f;
  f.Add(static_cast<uint32_t>(cfg)).Add(params, sizeof *params);
  return AE_POST(kAECmdEITBoundariesSet, ch, runNow, f);
}
unsigned int CAEBase::EITBoundariesUpdate(unsigned long ch, eContextSwitchConfiguration cfg, bool runNow) {
  return Set32(kAECmdEITBoundariesUpdate, ch, cfg, runNow);
}
unsigned int CAEBase::ControlParamGet(unsigned long ch, sAEControlParam* out) {
  if (!out) return kAMFRefused;
  Fields f;
  f.Add(out);
  return AE_POST(kAECmdControlParamGet, ch, true, f);
}
unsigned int CAEBase::MainFlashParamsSet(unsigned long ch, sAEMainFlashParams const* params, bool runNow) {
  if (!params) return kAMFRefused;
  return CmdPost3A(kAECmdMainFlashParamsSet, ch, runNow, params, sizeof *params, -1);
}
unsigned int CAEBase::MainFlashParamsGet(unsigned long ch, sAEMainFlashParams* out) {
  sAEMainFlashParams v{};
  unsigned int const r = CmdPost3A(kAECmdMainFlashParamsGet, ch, true, &v, sizeof v, -1, &v, sizeof v);
  if (r == 0 && out) *out = v;
  return r;
}
unsigned int CAEBase::LuxCalcParamsSet(unsigned long ch, sLuxCalcParams const* params, bool runNow) {
  if (!params) return kAMFRefused;
  return CmdPost3A(kAECmdLuxCalcParamsSet, ch, runNow, params, sizeof *params, -1);
}
unsigned int CAEBase::BracketingParamsSet(unsigned long ch, sAEBracketingParams const* p, bool runNow) {
  if (!p) return kAMFRefused;
  Fields f;
  f.Add(p->mode).Add(static_cast<uint16_t>(p->requestFlag | p->explicitList << 8)).Add(p->rgbIr);
  f.Add(p->word8).Add(p->word12).Add(static_cast<uint32_t>(p->frameCount));
  f.Add(static_cast<void const*>(p->frameTable)).Add(static_cast<void const*>(p->block));
  f.Add(static_cast<void const*>(p->optional));
  return AE_POST(kAECmdBracketingParamsSet, ch, runNow, f);
}
unsigned int CAEBase::UnifiedBracketingParamsSet(unsigned long ch, sAEUnifiedBracketingParams* p, bool runNow) {
  if (!p) return kAMFRefused;
  Fields f;
  f.Add(static_cast<void*>(p));
  return AE_POST(kAECmdUnifiedBracketingParamsSet, ch, runNow, f);
}
unsigned int CAEBase::MultiChUnifiedBracketingParamsSet(unsigned long ch, sAEMultiChUnifiedBracketingParams* p,
                                                        bool runNow) {
  if (!p) return kAMFRefused;
  Fields f;
  f.Add(static_cast<void*>(p));
  return AE_POST(kAECmdMultiChUnifiedBracketingParamsSet, ch, runNow, f);
}
unsigned int CAEBase::ProjectorRepeatParamsSet(unsigned long ch, sAEProjectorRepeatSequenceParams const* p,
                                               bool runNow) {
  if (!p) return kAMFRefused;
  Fields f;
  f.Add(static_cast<void const*>(p));
  return AE_POST(kAECmdProjectorRepeatParamsSet, ch, runNow, f);
}
unsigned int CAEBase::ManualFlashExposureSet(unsigned long ch, sAEFlashManualExposure const* p, bool runNow) {
  if (!p) return kAMFRefused;
  return CmdPost3A(kAECmdManualFlashExposureSet, ch, runNow, p, sizeof *p, -1);
}
unsigned int CAEBase::ContextSwitchConfig(unsigned long ch, eContextSwitchMode mode, bool runNow) {
  return Set32(kAECmdContextSwitchConfig, ch, mode, runNow);
}
unsigned int CAEBase::UpdateSuspendAutoResume(unsigned long ch, unsigned long suspend, unsigned long resumeOn,
                                              bool runNow) {
  uint64_t const v[2] = {suspend, resumeOn};
  return CmdPost3A(kAECmdUpdateSuspendAutoResume, ch, runNow, v, sizeof v, -1);
}
unsigned int CAEBase::suspendMaskGet(unsigned long ch, unsigned char* mask) {
  uint8_t v = 0;
  unsigned int const r = CmdPost3A(kAECmdSuspendMaskGet, ch, true, &v, 1, -1, &v, 1);
  if (r == 0 && mask) *mask = v;
  return r;
}
unsigned int CAEBase::ConvergeAndSaveAEParams(unsigned long ch, bool request, bool runNow) {
  uint8_t const v = request ? 1 : 0;
  return CmdPost3A(kAECmdConvergeAndSaveAEParams, ch, runNow, &v, 1, -1);
}
unsigned int CAEBase::IntegrationTimeSet(unsigned long ch, unsigned int us, bool runNow) {
  return Set32(kAECmdIntegrationTimeSet, ch, us, runNow);
}
unsigned int CAEBase::GainSet(unsigned long ch, unsigned short gain, bool runNow) {
  return CmdPost3A(kAECmdGainSet, ch, runNow, &gain, sizeof gain, -1);
}
unsigned int CAEBase::ManualModeSet(unsigned long ch, eAEManualMode mode, bool runNow) {
  return Set32(kAECmdManualModeSet, ch, mode, runNow);
}
unsigned int CAEBase::OperationModeSet(unsigned long ch, eAEMode mode, bool runNow) {
  return Set32(kAECmdOperationModeSet, ch, mode, runNow);
}
unsigned int CAEBase::OperationModeGet(unsigned long ch, eAEMode* mode) {
  unsigned int v = 0;
  unsigned int const r = Get32(kAECmdOperationModeGet, ch, &v);
  if (r == 0 && mode) *mode = static_cast<eAEMode>(v);
  return r;
}
unsigned int CAEBase::PanoAELimitSet(unsigned long ch, short a, short b, bool runNow) {
  int16_t const v[2] = {a, b};
  return CmdPost3A(kAECmdPanoAELimitSet, ch, runNow, v, sizeof v, -1);
}
unsigned int CAEBase::ConfigurationInfoSet(unsigned long ch, unsigned short value, bool flag, bool runNow) {
  Fields f;
  f.Add(static_cast<uint16_t>(value)).Add(static_cast<uint8_t>(flag ? 1 : 0));
  return AE_POST(kAECmdConfigurationInfoSet, ch, runNow, f);
}
unsigned int CAEBase::FdaeWeightMultiplierSet(unsigned long ch, int value, bool runNow) {
  int32_t const v = value;
  return CmdPost3A(kAECmdFdaeWeightMultiplierSet, ch, runNow, &v, sizeof v, -1);
}
unsigned int CAEBase::SlowSyncFlashSet(unsigned long ch, bool on, bool runNow) {
  uint8_t const v = on ? 1 : 0;
  return CmdPost3A(kAECmdSlowSyncFlashSet, ch, runNow, &v, 1, -1);
}
unsigned int CAEBase::SlowSyncFlashGet(unsigned long ch, bool* on) {
  uint8_t v = 0;
  unsigned int const r = CmdPost3A(kAECmdSlowSyncFlashGet, ch, true, &v, 1, -1, &v, 1);
  if (r == 0 && on) *on = v != 0;
  return r;
}
unsigned int CAEBase::HEDRIXStart(unsigned long ch, unsigned char mode, unsigned int a, unsigned int b,
                                  unsigned int c) {
  Fields f;
  f.Add(static_cast<uint8_t>(mode)).Add(static_cast<uint32_t>(a)).Add(static_cast<uint32_t>(b));
  f.Add(static_cast<uint32_t>(c));
  return AE_POST(kAECmdHEDRIXStart, ch, true, f);
}
unsigned int CAEBase::HEDRIXStop(unsigned long ch) { return CmdPost3A(kAECmdHEDRIXStop, ch, true, nullptr, 0, -1); }
unsigned int CAEBase::StableGet(unsigned long ch, unsigned char* stable, unsigned char* darker,
                                unsigned char* brighter) {
  uint8_t v[3] = {};
  unsigned int const r = CmdPost3A(kAECmdStableGet, ch, true, v, 3, -1, v, 3);
  if (r == 0) {
    if (stable) *stable = v[0];
    if (darker) *darker = v[1];
    if (brighter) *brighter = v[2];
  }
  return r;
}
unsigned int CAEBase::StageDetectEnableSet(unsigned long ch, unsigned char on) {
  uint8_t const v = on ? 1 : 0;
  return CmdPost3A(kAECmdStageDetectEnableSet, ch, true, &v, 1, -1);
}
unsigned int CAEBase::StageDetectEnableGet(unsigned long ch, unsigned char* on) {
  uint8_t v = 0;
  unsigned int const r = CmdPost3A(kAECmdStageDetectEnableGet, ch, true, &v, 1, -1, &v, 1);
  if (r == 0 && on) *on = v;
  return r;
}
unsigned int CAEBase::MultiCamSessionSet(unsigned long ch, unsigned char count, unsigned char const* ids) {
  if (count > kMultiCamIds) return kAMFRefused;
  uint8_t v[kMultiCamIds];
  std::memset(v, 0xFF, sizeof v);
  if (ids)
    for (unsigned i = 0; i < count; ++i) v[i] = ids[i];
  return CmdPost3A(kAECmdMultiCamSessionSet, ch, true, v, sizeof v, -1);
}
