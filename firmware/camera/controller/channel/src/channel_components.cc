// The channel components the channel commands drive (camera/channel_components.h)
// as the image serves them: on the channel's filters of the flow graph the
// image hands down (`Serving::graph`, camera/channel_components_graph.h: its
// exposure and white-balance filters, tone curve, lens shading and local
// tone mapping), each call answered with the filter's status and logged as
// "AE: Op served by FlowAE00: status N". A call that no object serves (no
// graph, no filter for the channel, an operation the filter has no command
// for) goes to `Serving::unserved`, the image's count of them.
//
// The exposure and white-balance filters' headers come first: their bases
// and records carry the names of the controller's
// (camera/channel_components.h), which its using-directive would make
// ambiguous inside the filters' headers. Below, `::` names the filters' and
// `controller::` the controller's.
#include "camera/ae_filter.h"
#include "camera/ae_filter_ir.h"
#include "camera/algo_control_wendo.h"
#include "camera/awb_filter.h"
#include "camera/awb_record_ops.h"
#include "camera/time_machine_filter.h"
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "camera/channel_components.h"
#include "camera/channel_components_graph.h"
#include "camera/depth_hist.h"
#include "camera/image_flow.h"
#include "camera/lsc_filter.h"
#include "camera/ltm_filter.h"
#include "camera/tone_curve.h"
#include "yomble/logger.h"

namespace {
using camera::components::Serving;
int Unserved(char const* tag, char const* operation) {
  if (Serving::unserved) return Serving::unserved(tag, operation);
  CLogger::Print("%s: %s: nothing serves it\n", tag, operation);
  return -1;
}
// The channel of the image's flow graph (null without one).
sImageFlowChannel* GraphChannel(unsigned long c) {
  CImageFlowWendo const* flow = Serving::graph;
  return flow ? flow->Channel(c) : nullptr;
}

// The channel's exposure filter (the infrared camera's on its channel):
// the graph's own `CAEVelmor` serves the
// controller's exposure calls that its command table has; without it, or
// for an operation the filter has no command for (the panorama limits, the
// lux calibration, scene-dynamic metering, the pseudo-luma weights, ...),
// nothing serves the call.
::CAEVelmor* GraphAE(unsigned long c) {
  sImageFlowChannel* d = GraphChannel(c);
  if (!d) return nullptr;
  return d->hAE ? d->hAE : static_cast<::CAEVelmor*>(d->hAEIR);
}
int ServedBy(char const* tag, CObject const* filter, char const* op, unsigned int status) {
  CLogger::Print("%s: %s served by %s: status %d\n", tag, op, filter->Name(), static_cast<int>(status));
  return static_cast<int>(status);
}
int Served(::CAEVelmor* ae, char const* op, unsigned int status) { return ServedBy("AE", ae, op, status); }
// The local tone mapping likewise: the channel's `CLTMWendo` serves the
// controller's LTM calls, each waited for.
::CLTMWendo* GraphLTM(unsigned long c) {
  sImageFlowChannel* d = GraphChannel(c);
  return d ? d->hLTM : nullptr;
}
int LTMServed(::CLTMWendo* ltm, char const* op, unsigned int status) { return ServedBy("LTM", ltm, op, status); }
// The channel's lens shading (null without one).
CLSC2* GraphLSC(unsigned long c) {
  sImageFlowChannel* d = GraphChannel(c);
  return d ? d->hLSC : nullptr;
}
// The white-balance filter likewise, for the calls its command table has
// (start and stop, suspend and resume, the manual temperature and gains,
// flash gains, bracketing, the second gains, scheme, colour space, temporal
// filter, lux clip, the readings, the fixed tuning records, the matrices
// read back and the entry lists); nothing serves the rest.
::CAWBVelmor* GraphAWB(unsigned long c) {
  sImageFlowChannel* d = GraphChannel(c);
  return d ? d->hAWB : nullptr;
}
int AWBServed(::CAWBVelmor* awb, char const* op, unsigned int status) { return ServedBy("AWB", awb, op, status); }
// One white-balance command on the graph's filter: `fields` handed on,
// `replyWords` u32 words of reply copied out into `reply` on success.
int AWBCommand(::CAWBVelmor* awb, char const* op, uint32_t id, unsigned long c, bool run, void const* fields,
               unsigned long size, uint32_t* reply = nullptr, unsigned replyWords = 0) {
  uint8_t buffer[128] = {};
  if (size > sizeof buffer || 4ul * replyWords > sizeof buffer) return AWBServed(awb, op, kAMFRefused);
  if (size) std::memcpy(buffer, fields, size);
  unsigned long const length = std::max<unsigned long>(size, 4ul * replyWords);
  unsigned int const status = awb->CmdPost3A(id, c, run, buffer, length, -1, reply ? buffer : nullptr,
                                             reply ? 4ul * replyWords : 0);
  if (status == 0 && reply) std::memcpy(reply, buffer, 4ul * replyWords);
  return AWBServed(awb, op, status);
}

// The filter's u32 words by the controller's operation name.
struct sAEWord {
  char const* operation;
  unsigned int (::CAEBase::*get)(unsigned long, unsigned int*);
  unsigned int (::CAEBase::*set)(unsigned long, unsigned int, bool);
};
constexpr sAEWord kAEWords[] = {
    {"OutlierClipCount", &::CAEBase::OutlierClipCountGet, &::CAEBase::OutlierClipCountSet},
    {"StabilityToUnstable", &::CAEBase::StabilityToUnstableGet, &::CAEBase::StabilityToUnstableSet},
    {"StabilityToStable", &::CAEBase::StabilityToStableGet, &::CAEBase::StabilityToStableSet},
    {"TargetBrightness", &::CAEBase::TargetBrightnessGet, &::CAEBase::TargetBrightnessSet},
    {"GainCapMin", &::CAEBase::GainCapMinGet, &::CAEBase::GainCapMinSet},
    {"GainCapInIntegration", &::CAEBase::GainCapInIntegrationGet, &::CAEBase::GainCapInIntegrationSet},
    {"GainCapMinOffExpTime", &::CAEBase::GainCapMinOffExpTimeGet, &::CAEBase::GainCapMinOffExpTimeSet},
    {"GainCap", &::CAEBase::GainCapGet, &::CAEBase::GainCapSet},
    {"MaxIntegrationTime", &::CAEBase::MaxIntegrationTimeGet, &::CAEBase::MaxIntegrationTimeSet},
};
// The filter's own words and switches beside them, by the same names:
// a getter's value and a setter's status from the graph's filter; false
// for a name that is none of them.
bool AEOtherGet(::CAEVelmor* ae, unsigned long c, char const* op, uint32_t* value, unsigned int* status) {
  if (std::strcmp(op, "MaxFrameRateGainLimit") == 0) {
    unsigned int v = 0;
    *status = ae->MaxFrameRateGainLimitGet(c, &v);
    *value = v;
  } else if (std::strcmp(op, "SlowSyncFlash") == 0) {
    bool on = false;
    *status = ae->SlowSyncFlashGet(c, &on);
    *value = on;
  } else if (std::strcmp(op, "StageDetectEnable") == 0) {
    unsigned char on = 0;
    *status = ae->StageDetectEnableGet(c, &on);
    *value = on;
  } else if (std::strcmp(op, "GainConvergenceNormalization") == 0) {
    unsigned char on = 0;
    *status = ae->GainConvergenceNormalizationGet(c, &on);
    *value = on;
  } else {
    return false;
  }
  return true;
}
bool AEOtherSet(::CAEVelmor* ae, unsigned long c, char const* op, uint32_t value, bool run, unsigned int* status) {
  if (std::strcmp(op, "MaxFrameRateGainLimit") == 0)
    *status = ae->MaxFrameRateGainLimitSet(c, value, run);
  else if (std::strcmp(op, "SlowSyncFlash") == 0)
    *status = ae->SlowSyncFlashSet(c, value != 0, run);
  else if (std::strcmp(op, "StageDetectEnable") == 0)
    *status = ae->StageDetectEnableSet(c, static_cast<unsigned char>(value));
  else if (std::strcmp(op, "MaxDG") == 0)
    *status = ae->MaxDGSet(c, value);
  else if (std::strcmp(op, "GainConvergenceNormalization") == 0)
    *status = ae->GainConvergenceNormalizationSet(c, static_cast<unsigned char>(value));
  else if (std::strcmp(op, "FdaeWeightMultiplier") == 0)
    *status = ae->FdaeWeightMultiplierSet(c, static_cast<int>(value), run);
  else if (std::strcmp(op, "TilesMatrixMetaDataEnable") == 0)
    *status = ae->CmdPost3A(kAECmdTilesMatrixMetaDataEnable, c, run, &value, sizeof value, -1);
  else
    return false;
  return true;
}
sAEWord const* AEWord(char const* op) {
  for (sAEWord const& w : kAEWords)
    if (std::strcmp(w.operation, op) == 0) return &w;
  return nullptr;
}

// The controller's records and the filter's have the same bytes.
template <typename To, typename From>
To Same(From const& from) {
  static_assert(sizeof(To) == sizeof(From), "the controller's record and the filter's have one size");
  static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
  To to{};
  std::memcpy(static_cast<void*>(&to), &from, sizeof to);
  return to;
}

}  // namespace

namespace controller = camera::components;

int controller::CAEBase::Enable(unsigned long c, bool on) {
  // The channel starts or stops on the filter; the enable itself answers 0.
  if (::CAEVelmor* ae = GraphAE(c)) {
    Served(ae, "Enable", on ? ae->ChannelStart(c) : ae->ChannelStop(c, -1));
    return 0;
  }
  return Unserved("AE", "Enable");
}
int controller::CAEBase::GainSet(unsigned long c, uint16_t gain, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "GainSet", ae->GainSet(c, gain, run)) : Unserved("AE", "GainSet");
}
int controller::CAEBase::IntegrationTimeSet(unsigned long c, uint32_t us, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "IntegrationTimeSet", ae->IntegrationTimeSet(c, us, run)) : Unserved("AE", "IntegrationTimeSet");
}
int controller::CAEBase::ExposureBiasGet(unsigned long c, uint16_t* bias) {
  if (::CAEVelmor* ae = GraphAE(c)) return Served(ae, "ExposureBiasGet", ae->ExposureBiasGet(c, bias));
  return Unserved("AE", "ExposureBiasGet");
}
int controller::CAEBase::ExposureBiasSet(unsigned long c, uint16_t bias, uint32_t a, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ExposureBiasSet", ae->ExposureBiasSet(c, bias, a, run)) : Unserved("AE", "ExposureBiasSet");
}
int controller::CAEBase::WordGet(unsigned long c, char const* op, uint32_t* value) {
  std::string const name = std::string(op) + "Get";
  ::CAEVelmor* ae = GraphAE(c);
  sAEWord const* w = AEWord(op);
  if (ae && w) {
    unsigned int v = 0;
    unsigned int const status = (ae->*(w->get))(c, &v);
    if (status == 0 && value) *value = v;
    return Served(ae, name.c_str(), status);
  }
  if (ae && std::strcmp(op, "OperationMode") == 0) {
    eAEMode mode{};
    unsigned int const status = ae->OperationModeGet(c, &mode);
    if (status == 0 && value) *value = mode;
    return Served(ae, name.c_str(), status);
  }
  uint32_t other = 0;
  unsigned int status = 0;
  if (ae && AEOtherGet(ae, c, op, &other, &status)) {
    if (status == 0 && value) *value = other;
    return Served(ae, name.c_str(), status);
  }
  return Unserved("AE", name.c_str());
}
int controller::CAEBase::WordSet(unsigned long c, char const* op, uint32_t value, bool run) {
  std::string const name = std::string(op) + "Set";
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return Unserved("AE", name.c_str());
  if (sAEWord const* w = AEWord(op)) return Served(ae, name.c_str(), (ae->*(w->set))(c, value, run));
  if (std::strcmp(op, "OperationMode") == 0)
    return Served(ae, name.c_str(), ae->OperationModeSet(c, static_cast<eAEMode>(value), run));
  unsigned int status = 0;
  if (AEOtherSet(ae, c, op, value, run, &status)) return Served(ae, name.c_str(), status);
  return Unserved("AE", name.c_str());
}
int controller::CAEBase::ControlParamGet(unsigned long c, sAEControlParam* p) {
  if (::CAEVelmor* ae = GraphAE(c)) {
    ::sAEControlParam v{};
    unsigned int const status = ae->ControlParamGet(c, &v);
    if (status == 0 && p) *p = Same<sAEControlParam>(v);
    return Served(ae, "ControlParamGet", status);
  }
  return Unserved("AE", "ControlParamGet");
}
int controller::CAEBase::ConvergenceSpeedGet(unsigned long c, uint8_t* l2s, uint8_t* s2l) {
  if (::CAEVelmor* ae = GraphAE(c)) return Served(ae, "ConvergenceSpeedGet", ae->ConvergenceSpeedGet(c, l2s, s2l));
  return Unserved("AE", "ConvergenceSpeedGet");
}
int controller::CAEBase::ConvergenceSpeedSet(unsigned long c, uint8_t l2s, uint8_t s2l, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ConvergenceSpeedSet", ae->ConvergenceSpeedSet(c, l2s, s2l, run)) : Unserved("AE", "ConvergenceSpeedSet");
}
int controller::CAEBase::MainFlashParamsGet(unsigned long c, sAEMainFlashParams* p) {
  if (::CAEVelmor* ae = GraphAE(c)) {
    ::sAEMainFlashParams v{};
    unsigned int const status = ae->MainFlashParamsGet(c, &v);
    if (status == 0 && p) *p = Same<sAEMainFlashParams>(v);
    return Served(ae, "MainFlashParamsGet", status);
  }
  if (p) *p = sAEMainFlashParams{};
  return Unserved("AE", "MainFlashParamsGet");
}
int controller::CAEBase::MainFlashParamsSet(unsigned long c, sAEMainFlashParams const* p, bool run) {
  // Words 0 (the pre-flash parameter), 3 (the strobe's frame count) and 5
  // (its duration).
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return Unserved("AE", "MainFlashParamsSet");
  if (!p) return Served(ae, "MainFlashParamsSet", ae->MainFlashParamsSet(c, nullptr, run));
  ::sAEMainFlashParams const v = Same<::sAEMainFlashParams>(*p);
  return Served(ae, "MainFlashParamsSet", ae->MainFlashParamsSet(c, &v, run));
}
int controller::CAEBase::ManualExposureGainSet(unsigned long c, uint32_t us, uint16_t analog, uint16_t isp,
                                               uint16_t digital, uint32_t rate, uint32_t tag, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ManualExposureGainSet", ae->ManualExposureGainSet(c, us, analog, isp, digital, rate, tag, run))
            : Unserved("AE", "ManualExposureGainSet");
}
int controller::CAEBase::ManualFlashExposureSet(unsigned long c, sAEFlashManualExposure const* e, bool run) {
  sAEFlashManualExposure const v = e ? *e : sAEFlashManualExposure{};
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return Unserved("AE", "ManualFlashExposureSet");
  if (!e) return Served(ae, "ManualFlashExposureSet", ae->ManualFlashExposureSet(c, nullptr, run));
  ::sAEFlashManualExposure const f = Same<::sAEFlashManualExposure>(v);
  return Served(ae, "ManualFlashExposureSet", ae->ManualFlashExposureSet(c, &f, run));
}
int controller::CAEBase::ManualModeSet(unsigned long c, int mode, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ManualModeSet", ae->ManualModeSet(c, static_cast<eAEManualMode>(mode), run)) : Unserved("AE", "ManualModeSet");
}
int controller::CAEBase::ConvergeAndSaveAEParams(unsigned long c, bool a, bool b) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ConvergeAndSaveAEParams", ae->ConvergeAndSaveAEParams(c, a, b)) : Unserved("AE", "ConvergeAndSaveAEParams");
}
int controller::CAEBase::ExpGainTableSet(unsigned long c, int32_t type, uint16_t count,
                                         sCAEExpGainEntry const* entries, uint8_t source, bool run) {
  if (::CAEVelmor* ae = GraphAE(c)) {
    // The controller's record holds kTableEntries; a longer count is the
    // filter's to refuse.
    ::sCAEExpGainEntry table[kTableEntries] = {};
    for (uint16_t k = 0; entries && k < count && k < kTableEntries; ++k)
      table[k] = {entries[k].exposure, entries[k].gain, 0};
    return Served(ae, "ExpGainTableSet",
                  ae->ExpGainTableSet(c, static_cast<eCAETableType>(type), count, entries ? table : nullptr, source, run));
  }
  return Unserved("AE", "ExpGainTableSet");
}
int controller::CAEBase::ExpGainTableGet(unsigned long c, int32_t type, uint16_t* count, sCAEExpGainEntry* entries,
                                         uint8_t* source) {
  if (::CAEVelmor* ae = GraphAE(c)) {
    ::sCAEExpGainEntry table[kTableEntries] = {};
    unsigned short n = 0;
    unsigned char s = 0;
    unsigned int const status = ae->ExpGainTableGet(c, static_cast<eCAETableType>(type), &n, table, &s);
    if (status == 0) {
      if (n > kTableEntries) n = kTableEntries;
      if (count) *count = n;
      if (source) *source = s;
      for (uint16_t k = 0; entries && k < n; ++k) entries[k] = {table[k].ns, table[k].gain};
    }
    return Served(ae, "ExpGainTableGet", status);
  }
  return Unserved("AE", "ExpGainTableGet");
}
int controller::CAEBase::suspendMaskGet(unsigned long c, uint8_t* mask) {
  if (::CAEVelmor* ae = GraphAE(c)) return Served(ae, "suspendMaskGet", ae->suspendMaskGet(c, mask));
  return Unserved("AE", "suspendMaskGet");
}
int controller::CAEBase::UpdateSuspend(unsigned long c, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "UpdateSuspend", ae->UpdateSuspend(c, run)) : Unserved("AE", "UpdateSuspend");
}
int controller::CAEBase::UpdateResume(unsigned long c, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "UpdateResume", ae->UpdateResume(c, run)) : Unserved("AE", "UpdateResume");
}
int controller::CAEBase::MeteringModeSet(unsigned long c, uint8_t mode, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "MeteringModeSet", ae->MeteringModeSet(c, static_cast<MeteringMode>(mode), run)) : Unserved("AE", "MeteringModeSet");
}
int controller::CAEBase::PseudoYWeightSet(unsigned long c, uint16_t r, uint16_t g, uint16_t b) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "PseudoYWeightSet", ae->PseudoYWeightSet(c, r, g, b)) : Unserved("AE", "PseudoYWeightSet");
}
int controller::CAEBase::FlickerFreqSet(unsigned long c, uint8_t status, uint16_t count, uint32_t const* f,
                                        uint16_t const* a, uint16_t const* b, bool run, bool apply) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "FlickerFreqSet",
                     ae->FlickerFreqSet(c, static_cast<eAEPhotometerDataStatus>(status), count, f, a, b, run, apply))
            : Unserved("AE", "FlickerFreqSet");
}
int controller::CAEBase::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "PropertyWrite", ae->PropertyWrite(c, property, value, -1)) : Unserved("AE", "PropertyWrite");
}
int controller::CAEBase::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  if (::CAEVelmor* ae = GraphAE(c)) return Served(ae, "PropertyRead", ae->PropertyRead(c, property, value));
  return Unserved("AE", "PropertyRead");
}
int controller::CAEBase::RecordSet(unsigned long c, char const* op, uint8_t const* data, uint32_t size, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return Unserved("AE", op);
  // The host's record as the filter's setter takes it; a record shorter
  // than that is refused without reaching the filter.
  if (std::strcmp(op, "FDMeteringConfigSet") == 0) {
    if (!data || size < sizeof(sCAEFDExposureParameters)) return Served(ae, op, kAMFRefused);
    sCAEFDExposureParameters v;
    std::memcpy(&v, data, sizeof v);
    return Served(ae, op, ae->FDMeteringConfigSet(c, &v, run));
  }
  if (std::strcmp(op, "LuxCalcParamsSet") == 0) {
    if (!data || size < sizeof(sLuxCalcParams)) return Served(ae, op, kAMFRefused);
    sLuxCalcParams v;
    std::memcpy(&v, data, sizeof v);
    return Served(ae, op, ae->LuxCalcParamsSet(c, &v, run));
  }
  if (std::strcmp(op, "EVMinusMinMaxSet") == 0) {
    if (!data || size < 4) return Served(ae, op, kAMFRefused);
    uint16_t v[2];
    std::memcpy(v, data, sizeof v);
    return Served(ae, op, ae->EVMinusMinMaxSet(c, v[0], v[1], run));
  }
  if (std::strcmp(op, "DynamicSceneMeteringConfigSet") == 0) {
    if (!data || size < sizeof(sCAESceneDynamicMeteringParams)) return Served(ae, op, kAMFRefused);
    sCAESceneDynamicMeteringParams v;
    std::memcpy(&v, data, sizeof v);
    return Served(ae, op, ae->DynamicSceneMeteringConfigSet(c, &v, run));
  }
  // The binning's gain-lux thresholds: low, then high (u32 each).
  if (std::strcmp(op, "BinningGainLuxThresholdSet") == 0) {
    if (!data || size < 8) return Served(ae, op, kAMFRefused);
    uint32_t v[2];
    std::memcpy(v, data, sizeof v);
    return Served(ae, op, ae->BinningGainLuxThresholdSet(c, v[0], v[1]));
  }
  // The panorama's exposure limits (two signed 16-bit values) and the
  // exposure windows' weights (the host's words as they come).
  if (std::strcmp(op, "PanoAELimitSet") == 0) {
    if (!data || size < 4) return Served(ae, op, kAMFRefused);
    int16_t v[2];
    std::memcpy(v, data, sizeof v);
    return Served(ae, op, ae->PanoAELimitSet(c, v[0], v[1], run));
  }
  if (std::strcmp(op, "WindowWeightSet") == 0) {
    if (!data || size < 4) return Served(ae, op, kAMFRefused);
    uint8_t v[64] = {};
    uint32_t const n = size < sizeof v ? size : static_cast<uint32_t>(sizeof v);
    std::memcpy(v, data, n);
    return Served(ae, op, ae->CmdPost3A(kAECmdWindowWeightSet, c, run, v, n, -1));
  }
  return Unserved("AE", op);
}
int controller::CAEBase::RecordGet(unsigned long c, char const* op, uint8_t* data, uint32_t size) {
  ::CAEVelmor* ae = GraphAE(c);
  auto fits = [&](uint32_t bytes) { return data && size >= bytes; };
  if (ae && std::strcmp(op, "StableGet") == 0) {
    if (!fits(3)) return Served(ae, op, kAMFRefused);
    unsigned char v[3] = {};
    unsigned int const status = ae->StableGet(c, &v[0], &v[1], &v[2]);
    if (status == 0) std::memcpy(data, v, 3);
    return Served(ae, op, status);
  }
  if (ae && std::strcmp(op, "EVMinusMinMaxGet") == 0) {
    if (!fits(4)) return Served(ae, op, kAMFRefused);
    unsigned short v[2] = {};
    unsigned int const status = ae->EVMinusMinMaxGet(c, &v[0], &v[1]);
    if (status == 0) std::memcpy(data, v, sizeof v);
    return Served(ae, op, status);
  }
  if (ae && std::strcmp(op, "FDMeteringConfigGet") == 0) {
    if (!fits(sizeof(sCAEFDExposureParameters))) return Served(ae, op, kAMFRefused);
    sCAEFDExposureParameters v;
    unsigned int const status = ae->FDMeteringConfigGet(c, &v);
    if (status == 0) std::memcpy(data, &v, sizeof v);
    return Served(ae, op, status);
  }
  return Unserved("AE", op);
}
// The operations without arguments: the dynamic scene metering's start and
// stop.
int controller::CAEBase::Run(unsigned long c, char const* op, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  if (ae && std::strcmp(op, "DynamicSceneMeteringStart") == 0)
    return Served(ae, op, ae->DynamicSceneMeteringStart(c, run));
  if (ae && std::strcmp(op, "DynamicSceneMeteringStop") == 0) return Served(ae, op, ae->DynamicSceneMeteringStop(c, run));
  return Unserved("AE", op);
}
int controller::CAEBase::VirtualFrameSizeSet(unsigned long c, uint32_t param, uint32_t minLength, uint32_t maxLength,
                                             uint32_t pixelClock, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "VirtualFrameSizeSet", ae->VirtualFrameSizeSet(c, param, minLength, maxLength, pixelClock, run))
            : Unserved("AE", "VirtualFrameSizeSet");
}
int controller::CAEBase::EITBoundariesSet(unsigned long c, uint32_t config, controller::sEITParams const* p, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return Unserved("AE", "EITBoundariesSet");
  if (!p) return Served(ae, "EITBoundariesSet", kAMFRefused);
  static_assert(sizeof(::sEITParams) == sizeof(controller::sEITParams));
  ::sEITParams t;
  std::memcpy(&t, p, sizeof t);
  return Served(ae, "EITBoundariesSet", ae->EITBoundariesSet(c, static_cast<eContextSwitchConfiguration>(config), &t, run));
}
int controller::CAEBase::EITBoundariesUpdate(unsigned long c, uint32_t config, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "EITBoundariesUpdate",
                     ae->EITBoundariesUpdate(c, static_cast<eContextSwitchConfiguration>(config), run))
            : Unserved("AE", "EITBoundariesUpdate");
}
int controller::CAEBase::ContextSwitchConfig(unsigned long c, int mode, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ContextSwitchConfig",
                     ae->ContextSwitchConfig(c, static_cast<eContextSwitchMode>(mode), run))
            : Unserved("AE", "ContextSwitchConfig");
}

int controller::CAEBase::ConfigurationInfoSet(unsigned long c, uint16_t index, bool stabilised, bool run) {
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ConfigurationInfoSet", ae->ConfigurationInfoSet(c, index, stabilised, run))
            : Unserved("AE", "ConfigurationInfoSet");
}

int controller::CAWBBase::Enable(unsigned long c, bool on) {
  // The channel starts or stops on the filter; the enable itself answers 0.
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    AWBServed(awb, "Enable", on ? awb->ChannelStart(c) : awb->ChannelStop(c, -1));
    return 0;
  }
  return Unserved("AWB", "Enable");
}
int controller::CAWBBase::CurrentCCTGet(unsigned long c, uint32_t* cct) {
  uint32_t v = 0;
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    int const s = AWBCommand(awb, "CurrentCCTGet", kAWBCmdCurrentCCTGet, c, true, nullptr, 0, &v, 1);
    if (s == 0 && cct) *cct = v;
    return s;
  }
  return Unserved("AWB", "CurrentCCTGet");
}
int controller::CAWBBase::RecordSet(unsigned long c, char const* op, uint8_t const* data, uint32_t size, bool run) {
  ::CAWBVelmor* awb = GraphAWB(c);
  if (!awb) return Unserved("AWB", op);
  // The record's command by the operation's name (camera/awb_record_ops.h).
  if (sAWBRecordOp const* o = AWBRecordOpFind(op)) return AWBServed(awb, op, AWBRecordPost(awb, c, *o, data, size, run));
  return Unserved("AWB", op);
}
void controller::MotionCaptureInputGet(CBufferPool** pool, CPipe** pipe) {
  CImageFlowWendo const* flow = Serving::graph;
  sImageFlowCommon const* common = flow ? flow->Common() : nullptr;
  if (pool) *pool = common ? common->motionCaptureInPool : nullptr;
  if (pipe) *pipe = common ? common->motionCaptureInPipe : nullptr;
}

bool controller::CAWBBase::ChannelInMF(unsigned long c, unsigned long other) {
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb && awb->ChannelInMF(other);
}
int controller::CAWBBase::BracketingParamsSet(unsigned long c, sAWBBracketingParams const* p, bool run) {
  ::CAWBVelmor* awb = GraphAWB(c);
  if (!awb) return Unserved("AWB", "BracketingParamsSet");
  if (!p) return AWBServed(awb, "BracketingParamsSet", kAMFRefused);
  static_assert(sizeof(sAWBBracketingParams) == 36, "the count and eight values");
  return AWBCommand(awb, "BracketingParamsSet", kAWBCmdBracketingParamsSet, c, run, p, sizeof *p);
}
int controller::CAWBBase::Current2ndGainGet(unsigned long c, uint32_t* r, uint32_t* g, uint32_t* b) {
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    uint32_t v[3] = {};
    int const status = AWBCommand(awb, "Current2ndGainGet", kAWBCmdCurrent2ndGainGet, c, true, nullptr, 0, v, 3);
    if (status == 0 && r && g && b) *r = v[0], *g = v[1], *b = v[2];
    return status;
  }
  return Unserved("AWB", "Current2ndGainGet");
}
int controller::CAWBBase::ManualCCTRangeGet(unsigned long c, uint32_t* lo, uint32_t* hi) {
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    uint32_t v[2] = {};
    int const status = AWBCommand(awb, "ManualCCTRangeGet", kAWBCmdManualCCTRangeGet, c, true, nullptr, 0, v, 2);
    if (status == 0 && lo && hi) *lo = v[0], *hi = v[1];
    return status;
  }
  return Unserved("AWB", "ManualCCTRangeGet");
}
int controller::CAWBBase::UpdateSuspend(unsigned long c, bool run) {
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBServed(awb, "UpdateSuspend", awb->UpdateSuspend(c, run)) : Unserved("AWB", "UpdateSuspend");
}
int controller::CAWBBase::UpdateResume(unsigned long c, bool run) {
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBServed(awb, "UpdateResume", awb->UpdateResume(c, run)) : Unserved("AWB", "UpdateResume");
}
int controller::CAWBBase::SchemeSet(unsigned long c, uint8_t scheme) {
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    uint32_t const v = scheme;
    return AWBCommand(awb, "SchemeSet", kAWBCmdSchemeSet, c, true, &v, 4);
  }
  return Unserved("AWB", "SchemeSet");
}
int controller::CAWBBase::SchemeGet(unsigned long c, uint32_t* scheme) {
  if (::CAWBVelmor* awb = GraphAWB(c)) return AWBCommand(awb, "SchemeGet", kAWBCmdSchemeGet, c, true, nullptr, 0, scheme, 1);
  return Unserved("AWB", "SchemeGet");
}
int controller::CAWBBase::RgbColorspaceSet(unsigned long c, uint8_t space) {
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    uint32_t const v = space;
    return AWBCommand(awb, "RgbColorspaceSet", kAWBCmdRgbColorspaceSet, c, true, &v, 4);
  }
  return Unserved("AWB", "RgbColorspaceSet");
}
int controller::CAWBBase::RgbColorspaceGet(unsigned long c, uint32_t* space) {
  if (::CAWBVelmor* awb = GraphAWB(c))
    return AWBCommand(awb, "RgbColorspaceGet", kAWBCmdRgbColorspaceGet, c, true, nullptr, 0, space, 1);
  return Unserved("AWB", "RgbColorspaceGet");
}
int controller::CAWBBase::TemporalCoherenceFilterSet(unsigned long c, bool on) {
  uint8_t const v = on ? 1 : 0;
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBCommand(awb, "TemporalCoherenceFilterSet", kAWBCmdTemporalCoherenceFilterSet, c, true, &v, 1) : Unserved("AWB", "TemporalCoherenceFilterSet");
}
int controller::CAWBBase::CCMLuxClipSet(unsigned long c, uint16_t clip) {
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBCommand(awb, "CCMLuxClipSet", kAWBCmdCCMLuxClipSet, c, true, &clip, 2) : Unserved("AWB", "CCMLuxClipSet");
}
int controller::CAWBBase::SensorClockFreqSet(unsigned long c, uint32_t clock) {
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBCommand(awb, "SensorClockFreqSet", kAWBCmdSensorClockFreqSet, c, true, &clock, 4)
             : Unserved("AWB", "SensorClockFreqSet");
}
int controller::CAWBBase::StableGet(unsigned long c, uint8_t* stable) {
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    uint32_t v = 0;
    int const status = AWBCommand(awb, "StableGet", kAWBCmdStableGet, c, true, nullptr, 0, &v, 1);
    if (status == 0 && stable) *stable = static_cast<uint8_t>(v & 0xFF);
    return status;
  }
  return Unserved("AWB", "StableGet");
}
int controller::CAWBBase::SuspendUponAEStableSet(unsigned long c, uint8_t value) {
  if (::CAWBVelmor* awb = GraphAWB(c)) return AWBServed(awb, "SuspendUponAEStableSet", awb->SuspendUponAEStableSet(c, value));
  return Unserved("AWB", "SuspendUponAEStableSet");
}
int controller::CAWBBase::SuspendUponAEStableGet(unsigned long c, uint8_t* value) {
  if (::CAWBVelmor* awb = GraphAWB(c)) return static_cast<int>(awb->SuspendUponAEStableGet(c, value));
  return Unserved("AWB", "SuspendUponAEStableGet");
}
int controller::CAWBBase::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBServed(awb, "PropertyWrite", awb->PropertyWrite(c, property, value, -1))
             : Unserved("AWB", "PropertyWrite");
}
int controller::CAWBBase::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBServed(awb, "PropertyRead", awb->PropertyRead(c, property, value)) : Unserved("AWB", "PropertyRead");
}
int controller::CAWBBase::FlickerDetectionResultSet(unsigned long c, uint8_t status, int32_t const* values, int32_t value,
                                                    uint32_t a, uint32_t b, uint32_t d) {
  // The filter's record: u32 status, the two values, the value, then the
  // three words (no values: zeros).
  ::CAWBVelmor* awb = GraphAWB(c);
  if (!awb) return Unserved("AWB", "FlickerDetectionResultSet");
  uint32_t fields[7] = {status, 0, 0, static_cast<uint32_t>(value), a, b, d};
  if (values) std::memcpy(&fields[1], values, 2 * sizeof(int32_t));
  return AWBCommand(awb, "FlickerDetectionResultSet", kAWBCmdFlickerDetectionResultSet, c, true, fields, sizeof fields);
}

namespace {
// One command of the graph's frame history: the channel word (bit 31 for
// the channel's group) and the apply byte, then `size` bytes of `args`,
// which receive the command's results. Without a frame history nothing
// serves it.
int TMCommand(char const* op, uint32_t code, uint64_t channel, void* args, uint32_t size) {
  CImageFlowWendo const* flow = Serving::graph;
  ::CTimeMachineFilter* tm = flow ? flow->TimeMachine() : nullptr;
  if (!tm) return Unserved("TM", op);
  uint8_t record[::CTimeMachine::kArgs + sizeof(timemachine::sTimeMachineSnapShot)] = {};
  if (size > sizeof record - ::CTimeMachine::kArgs) return ServedBy("TM", tm, op, kAMFRefused);
  std::memcpy(record, &channel, sizeof channel);
  record[8] = 1;
  if (size) std::memcpy(record + ::CTimeMachine::kArgs, args, size);
  unsigned int const status = tm->Command(code, record, ::CTimeMachine::kArgs + size);
  if (size) std::memcpy(args, record + ::CTimeMachine::kArgs, size);
  return ServedBy("TM", tm, op, status);
}
// The graph's algorithm control (null without one).
::CAlgoControlWendo* GraphAlgo() {
  CImageFlowWendo const* flow = Serving::graph;
  return flow ? flow->AlgoControl() : nullptr;
}
int AlgoServed(::CAlgoControlWendo* algo, char const* op, unsigned int status) { return ServedBy("ALGO", algo, op, status); }
}  // namespace

int controller::CTimeMachine::MSControlEnable(uint32_t mask) {
  return TMCommand("MSControlEnable", timemachine::kCmdMSControl, 0, &mask, sizeof mask);
}
int controller::CTimeMachine::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  uint32_t args[2] = {property, value};
  return TMCommand("PropertyWrite", timemachine::kCmdPropertyWrite, c, args, sizeof args);
}
int controller::CTimeMachine::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  if (!value) return static_cast<int>(kAMFRefused);
  uint32_t args[2] = {property, *value};
  int const status = TMCommand("PropertyRead", timemachine::kCmdPropertyRead, c, args, sizeof args);
  if (status == 0) *value = args[1];
  return status;
}
int controller::CTimeMachine::DepthSet(unsigned long c, uint16_t depth, uint16_t second) {
  uint16_t args[2] = {depth, second};
  return TMCommand("DepthSet", timemachine::kCmdDepthSet, c, args, sizeof args);
}
int controller::CTimeMachine::SuspendQueue(unsigned long c, uint16_t value) {
  return TMCommand("SuspendQueue", timemachine::kCmdSuspend, c, &value, sizeof value);
}
int controller::CTimeMachine::PTSRangeGet(unsigned long c, uint64_t* first, uint64_t* last) {
  uint64_t range[2] = {};
  int const status = TMCommand("PTSRangeGet", timemachine::kCmdPTSRange, c, range, sizeof range);
  if (status == 0 && first) *first = range[0];
  if (status == 0 && last) *last = range[1];
  return status;
}
int controller::CTimeMachine::EnqueueFrameEnable(unsigned long c, bool on, bool group) {
  uint8_t enable = on ? 1 : 0;
  return TMCommand("EnqueueFrameEnable", timemachine::kCmdEnqueueEnable, group ? c | 0x80000000u : c, &enable,
                   sizeof enable);
}
// The controller's request as the frame history's snapshot record (the
// group bit and mask ride in the channel word); the call's status is the
// history's own: 0 when it captured the frames or a bracket's are to come,
// 1 when it refused or had nothing to capture.
int controller::CTimeMachine::BracketingTuningSet(unsigned long c, void const* record, uint32_t size) {
  struct {
    uint64_t record;
    uint32_t size;
  } args = {reinterpret_cast<uintptr_t>(record), size};
  static_assert(kBracketingTuningBytes == timemachine::kBracketingTuningSize);
  return TMCommand("BracketingTuningSet", timemachine::kCmdBracketingTuning, c, &args, sizeof args);
}
int controller::CTimeMachine::SnapShot(unsigned long c, sTMSnapShotRequest const* q) {
  if (!q) return static_cast<int>(kAMFRefused);
  timemachine::sTimeMachineSnapShot s{};
  s.retain = q->retain;
  s.num = q->count;
  s.fstype = q->option;
  s.ts = q->time;
  s.mode = q->bracketingMode;
  s.bktag = q->flags;
  s.rqtype = q->type;
  for (unsigned k = 0; k < q->count && k < sTMSnapShotRequest::kEntries; ++k) {
    s.frameIdx[k] = static_cast<int8_t>(q->frames[k]);
    s.frameType[k] = q->words[k];
  }
  int const status = TMCommand("SnapShot", timemachine::kCmdSnapShot, c, &s, sizeof s);
  return status ? status : static_cast<int>(s.status);
}
// The channels of the mask keep their outputs in arrival order; the pair's
// preview master's frames carry the capture's mark, which the order rests on.
int controller::CAlgoControl::MSControlEnable(uint32_t mask) {
  ::CAlgoControlWendo* algo = GraphAlgo();
  return algo ? AlgoServed(algo, "MSControlEnable", algo->MSControlEnable(mask)) : Unserved("ALGO", "MSControlEnable");
}
int controller::CAlgoControl::SuspendAWB(unsigned long c, bool on) {
  ::CAlgoControlWendo* algo = GraphAlgo();
  return algo ? AlgoServed(algo, "SuspendAWB", algo->SuspendAWB(c, on)) : Unserved("ALGO", "SuspendAWB");
}
int controller::CAlgoControl::ReProcessingGo(unsigned long c) {
  ::CAlgoControlWendo* algo = GraphAlgo();
  return algo ? AlgoServed(algo, "ReProcessingGo", algo->ReProcessingGo(c)) : Unserved("ALGO", "ReProcessingGo");
}
int controller::CAlgoControl::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  ::CAlgoControlWendo* algo = GraphAlgo();
  return algo ? AlgoServed(algo, "PropertyWrite", algo->PropertyWrite(c, property, value)) : Unserved("ALGO", "PropertyWrite");
}
int controller::CAlgoControl::YUVReplayEnable(unsigned long c, uint8_t on) {
  ::CAlgoControlWendo* algo = GraphAlgo();
  return algo ? AlgoServed(algo, "YUVReplayEnable", algo->YUVReplayEnable(c, on != 0)) : Unserved("ALGO", "YUVReplayEnable");
}
int controller::CAlgoControl::SetMetaDataRequired(unsigned long c, uint16_t field, bool on, uint32_t useCase) {
  ::CAlgoControlWendo* algo = GraphAlgo();
  return algo ? AlgoServed(algo, "SetMetaDataRequired", algo->SetMetaDataRequired(c, field, on, useCase))
              : Unserved("ALGO", "SetMetaDataRequired");
}
int controller::CLTM::MSControlEnable(unsigned long c, bool on) {
  ::CLTMWendo* ltm = GraphLTM(c);
  return ltm ? LTMServed(ltm, "MSControlEnable", ltm->MSControlEnable(on)) : Unserved("LTM", "MSControlEnable");
}

int controller::CAWBBase::RecordGet(unsigned long c, char const* op, uint8_t* data, uint32_t size) {
  struct sGet {
    char const* operation;
    uint32_t id, size;
  };
  static constexpr sGet kGets[] = {
      {"PreCCMGainGet", kAWBCmdPreCCMGainGet, 12}, {"CCMGet", kAWBCmdCCMGet, 36},
      {"CalibrationMatrixGet", kAWBCmdCalibrationMatrixGet, 80}};
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    for (sGet const& g : kGets) {
      if (std::strcmp(g.operation, op) != 0) continue;
      uint32_t words[20] = {};
      if (!data || size < g.size) return AWBServed(awb, op, kAMFRefused);
      int const s = AWBCommand(awb, op, g.id, c, true, nullptr, 0, words, g.size / 4);
      if (s == 0) std::memcpy(data, words, g.size);
      return s;
    }
  }
  return Unserved("AWB", op);
}
int controller::CAWBBase::EntriesSet(unsigned long c, char const* op, uint32_t count, uint8_t const* entries, uint32_t capacity) {
  struct sList {
    char const* operation;
    uint32_t id;
  };
  static constexpr sList kLists[] = {
      {"HistogramWeightSet", kAWBCmdHistogramWeightSet},
      {"ProjectionPointSet", kAWBCmdProjectionPointSet},
      {"DaylightProjectionPointSet", kAWBCmdDaylightProjectionPointSet},
      {"HistogramXToCCTLutSet", kAWBCmdHistogramXToCCTLutSet},
      {"PostTintParamSet", kAWBCmdPostTintParamSet},
      {"SkinToWhiteLutSet", kAWBCmdSkinToWhiteLutSet},
      {"SnowSceneProjectionPointSet", kAWBCmdSnowSceneProjectionPointSet},
      {"SlaveCameraListColorMatchingModelSet", kAWBCmdSlaveCameraListColorMatchingModelSet}};
  if (::CAWBVelmor* awb = GraphAWB(c))
    for (sList const& l : kLists)
      if (std::strcmp(l.operation, op) == 0) {
        // The filter checks the count and the entries against the bytes.
        sAWBHostEntries const h{count, entries ? capacity : 0, entries};
        return AWBCommand(awb, op, l.id, c, true, &h, sizeof h);
      }
  return Unserved("AWB", op);
}
int controller::CLTM::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  ::CLTMWendo* ltm = GraphLTM(c);
  return ltm ? LTMServed(ltm, "PropertyWrite", ltm->PropertyWrite(property, value, -1)) : Unserved("LTM", "PropertyWrite");
}
int controller::CLTM::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  ::CLTMWendo* ltm = GraphLTM(c);
  return ltm ? LTMServed(ltm, "PropertyRead", ltm->PropertyRead(property, value)) : Unserved("LTM", "PropertyRead");
}
int controller::CLTM::FilterStrengthSet(unsigned long c, uint32_t strength, bool run) {
  ::CLTMWendo* ltm = GraphLTM(c);
  return ltm ? LTMServed(ltm, "FilterStrengthSet", ltm->FilterStrengthSet(strength, run)) : Unserved("LTM", "FilterStrengthSet");
}
// The lens shading's properties on the channel's `CLSC2`, each waited for.
int controller::CLSC::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  CLSC2* lsc = GraphLSC(c);
  return lsc ? ServedBy("LSC", lsc, "PropertyWrite", lsc->PropertyWrite(property, value, -1))
             : Unserved("LSC", "PropertyWrite");
}
int controller::CLSC::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  CLSC2* lsc = GraphLSC(c);
  return lsc ? ServedBy("LSC", lsc, "PropertyRead", lsc->PropertyRead(property, value)) : Unserved("LSC", "PropertyRead");
}

// The processing blocks.
namespace {
// With the image's flow graph, the tone curve's and the lens shading's
// commands go to the channel's real filter, waited for: false when the graph has no tone
// curve for the channel or the operation is not one it serves; else its
// status in *status.
bool ToneCurveServe(unsigned long c, char const* op, int64_t const* args, unsigned count, uint32_t* out,
                    unsigned outCount, int* result) {
  sImageFlowChannel* d = GraphChannel(c);
  CToneCurve* tc = d ? d->hGammaCurve : nullptr;
  if (!tc) return false;
  auto arg = [&](unsigned k) { return args && k < count ? args[k] : 0; };
  unsigned int status;
  if (std::strcmp(op, "UpdateSuspend") == 0) {
    status = tc->UpdateSuspend(arg(0) != 0);
  } else if (std::strcmp(op, "UpdateResume") == 0) {
    status = tc->UpdateResume(arg(0) != 0);
  } else if (std::strcmp(op, "HistogramOutputEnable") == 0) {
    status = tc->HistogramOutputEnable(arg(0) != 0);
  } else if (std::strcmp(op, "PropertyWrite") == 0 && count >= 3) {
    status = tc->PropertyWrite(static_cast<unsigned int>(arg(0)), static_cast<unsigned int>(arg(1)),
                               static_cast<int>(arg(2)));
  } else if (std::strcmp(op, "PropertyRead") == 0 && count >= 2 && out && outCount >= 1) {
    // The caller's value goes in: an id the curve does not keep leaves it.
    uint32_t v = static_cast<uint32_t>(arg(1));
    status = tc->PropertyRead(static_cast<unsigned int>(arg(0)), &v);
    if (status == 0) out[0] = v;
  } else if (std::strcmp(op, "CurveParamSet") == 0 && count >= 5) {
    status = tc->CurveParamSet(static_cast<short>(arg(0)), static_cast<short>(arg(1)), static_cast<short>(arg(2)),
                               static_cast<short>(arg(3)), static_cast<short>(arg(4)));
  } else if (std::strcmp(op, "CurveParamGet") == 0) {
    short v[5] = {};
    status = tc->CurveParamGet(&v[0], &v[1], &v[2], &v[3], &v[4]);
    for (unsigned k = 0; out && k < outCount && k < 5; ++k) out[k] = static_cast<uint16_t>(v[k]);
  } else {
    return false;
  }
  CLogger::Print("TC: %s served by %s: status %d\n", op, tc->Name(), static_cast<int>(status));
  *result = static_cast<int>(status);
  return true;
}

// The local tone mapping's block commands likewise, on the channel's
// `CLTMWendo`: its start and stop (LTM_START, LTM_STOP), mode, RGB tone curve
// and HLG gamma curve.
bool LTMServe(unsigned long c, char const* op, int64_t const* args, unsigned count, int* result) {
  ::CLTMWendo* ltm = GraphLTM(c);
  if (!ltm) return false;
  auto arg = [&](unsigned k) { return args && k < count ? args[k] : 0; };
  unsigned int status;
  if (std::strcmp(op, "Start") == 0) {
    status = ltm->Start();
  } else if (std::strcmp(op, "Stop") == 0) {
    status = ltm->Stop();
  } else if (std::strcmp(op, "ModeSet") == 0 && count >= 1) {
    status = ltm->ModeSet(static_cast<eLTMMode>(arg(0)));
  } else if (std::strcmp(op, "EnableRGBToneCurve") == 0 && count >= 1) {
    status = ltm->EnableRGBToneCurve(arg(0) != 0);
  } else if (std::strcmp(op, "StartRGBToneCurve") == 0) {
    status = ltm->StartRGBToneCurve();
  } else if (std::strcmp(op, "StopRGBToneCurve") == 0) {
    status = ltm->StopRGBToneCurve();
  } else if (std::strcmp(op, "EnableHLGGammaCurve") == 0 && count >= 1) {
    status = ltm->EnableHLGGammaCurve(arg(0) != 0);
  } else {
    return false;
  }
  *result = LTMServed(ltm, op, status);
  return true;
}

// The adaptive shading's polynomial tables on the channel's `CLSC2`, at
// once: a set takes the table, the coefficient count and the reference CCT
// with the coefficients as the record (refused when the record holds fewer
// than the count); a get answers the count and the CCT in `out` and the
// coefficients into the record (refused when it has no room for four).
// False for another operation.
bool PolynomialServe(CLSC2* lsc, char const* op, int64_t const* args, unsigned count, uint32_t* out,
                     unsigned outCount, uint8_t* record, uint32_t size, unsigned int* status) {
  constexpr uint32_t kCoefficients = 4;
  if (std::strcmp(op, "ALSPolynomialTableSet") == 0) {
    uint64_t const n = count >= 3 ? static_cast<uint64_t>(args[1]) : kCoefficients + 1;
    if (n > kCoefficients || (n && (!record || size < 8 * n))) {
      *status = kAFRefused;
      return true;
    }
    int64_t coefficients[kCoefficients] = {};
    if (n) std::memcpy(coefficients, record, 8 * n);
    *status = lsc->ALSPolynomialTableSet(static_cast<uint8_t>(args[0]), static_cast<uint8_t>(n),
                                         static_cast<uint32_t>(args[2]), coefficients, true);
    return true;
  }
  if (std::strcmp(op, "ALSPolynomialTableGet") == 0) {
    if (count < 1 || !out || outCount < 2 || !record || size < 8 * kCoefficients) {
      *status = kAFRefused;
      return true;
    }
    uint8_t n = 0;
    uint32_t cct = 0;
    int64_t coefficients[kCoefficients] = {};
    *status = lsc->ALSPolynomialTableGet(static_cast<uint8_t>(args[0]), &n, &cct, coefficients);
    if (*status == 0) {
      out[0] = n;
      out[1] = cct;
      std::memcpy(record, coefficients, 8u * n);
    }
    return true;
  }
  return false;
}

// The lens shading's commands likewise, on the channel's `CLSC2`; the last
// argument of each other command is its immediate flag.
bool ShadingServe(unsigned long c, char const* op, int64_t const* args, unsigned count, uint32_t* out,
                  unsigned outCount, uint8_t* record, uint32_t size, int* result) {
  CLSC2* lsc = GraphLSC(c);
  // The modulation mode is only kept by the filter (nothing posted), and
  // only a channel with a lens shading has one.
  if (std::strcmp(op, "LensShadingModulationModeSelect") == 0) {
    if (lsc && args && count) lsc->LensShadingModulationModeSelect(static_cast<uint32_t>(args[0]));
    *result = 0;
    return true;
  }
  if (!lsc || !args || count == 0) return false;
  unsigned int polynomial = 0;
  if (PolynomialServe(lsc, op, args, count, out, outCount, record, size, &polynomial)) {
    CLogger::Print("LSC: %s served by %s: status %d\n", op, lsc->Name(), static_cast<int>(polynomial));
    *result = static_cast<int>(polynomial);
    return true;
  }
  auto arg = [&](unsigned k) { return k < count ? args[k] : 0; };
  bool const now = args[count - 1] != 0;
  uint32_t const a = static_cast<uint32_t>(arg(0)), b = static_cast<uint32_t>(arg(1));
  unsigned int status;
  if (std::strcmp(op, "ALSEnableSet") == 0 && count >= 3) {
    status = lsc->ALSEnableSet(a != 0, b, now);
  } else if (std::strcmp(op, "ALSCOperationModeSet") == 0 && count >= 2) {
    status = lsc->ALSCOperationModeSet(a, now);
  } else if (std::strcmp(op, "ALSManualCCTSet") == 0 && count >= 3) {
    status = lsc->ALSManualCCTSet(a, b, now);
  } else if (std::strcmp(op, "ALSTestPatternSet") == 0 && count >= 2) {
    status = lsc->ALSTestPatternSet(a, now);
  } else if (std::strcmp(op, "ALSCCTLimitSet") == 0 && count >= 3) {
    status = lsc->ALSCCTLimitSet(a, b, now);
  } else if (std::strcmp(op, "ALSSuspend") == 0) {
    status = lsc->ALSSuspend(now);
  } else if (std::strcmp(op, "ALSResume") == 0) {
    status = lsc->ALSResume(now);
  } else if (std::strcmp(op, "LSCModulationEnableSet") == 0 && count >= 2) {
    status = lsc->LSCModulationEnableSet(a != 0, now);
  } else if (std::strcmp(op, "LSCModulationSuspendSet") == 0 && count >= 2) {
    status = lsc->LSCModulationSuspendSet(a != 0, now);
  } else if (std::strcmp(op, "ALSFastmodeEnable") == 0 && count >= 2) {
    status = lsc->ALSFastmodeEnable(a != 0, now);
  } else if (std::strcmp(op, "FlashLSCEnable") == 0 && count >= 2) {
    status = lsc->FlashLSCEnable(a != 0, now);
  } else if (std::strcmp(op, "ConfigRawReprocessLSC") == 0 && count >= 3) {
    // The metadata, the raw capture's record and the previous shading
    // record (buffers, 0 for none); the shading takes them at once.
    auto buffer = [&](unsigned k) { return reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(arg(k))); };
    status = lsc->ConfigRawReprocessLSC(buffer(0), buffer(1), buffer(2));
  } else {
    return false;
  }
  CLogger::Print("LSC: %s served by %s: status %d\n", op, lsc->Name(), static_cast<int>(status));
  *result = static_cast<int>(status);
  return true;
}

// The exposure filter's tile weights on the channel's `CAEVelmor`: `cols`
// x `rows` weight bytes from the host's record, refused without reaching
// the filter when the record holds fewer.
bool ExposureBlockServe(unsigned long c, char const* op, int64_t const* args, unsigned count, uint8_t const* record,
                        uint32_t size, int* result) {
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae || std::strcmp(op, "TileWeightsSet") != 0 || !args || count < 2) return false;
  uint64_t const cols = static_cast<uint32_t>(args[0]), rows = static_cast<uint32_t>(args[1]);
  if (!record || cols * rows > size) {
    *result = Served(ae, op, kAMFRefused);
    return true;
  }
  uint8_t fields[16];
  uint32_t const dims[2] = {static_cast<uint32_t>(cols), static_cast<uint32_t>(rows)};
  std::memcpy(fields, dims, 8);
  std::memcpy(fields + 8, &record, sizeof record);
  *result = Served(ae, op, ae->CmdPost3A(kAECmdTileWeightsSet, c, true, fields, sizeof fields, -1));
  return true;
}

// The flow graph's own operations: `ConfigAnfd` (on, channel) switches
// the channel between the classic face detection and the neural one,
// `BindVFlowOutputVio` and `UnbindVFlowOutputVio` (channel) bind and
// unbind the video flow's VIO output; a channel past the graph's is
// refused.
bool FlowServe(unsigned long c, char const* op, int64_t const* args, unsigned count, int* result) {
  CImageFlowWendo* flow = Serving::graph;
  if (!flow) return false;
  if (std::strcmp(op, "RequestMBNRBuffers") == 0) {
    // The multi-band noise filter's buffers of the command's channel {front
    // end width, height}: the graph sizes them from its own configuration.
    uint32_t const width = args && count >= 1 ? static_cast<uint32_t>(args[0]) : 0;
    uint32_t const height = args && count >= 2 ? static_cast<uint32_t>(args[1]) : 0;
    *result = ServedBy("IMF", flow, op, static_cast<unsigned int>(flow->RequestMBNRBuffers(c, width, height)));
    return true;
  }
  bool const anfd = std::strcmp(op, "ConfigAnfd") == 0, bind = std::strcmp(op, "BindVFlowOutputVio") == 0;
  if (!anfd && !bind && std::strcmp(op, "UnbindVFlowOutputVio") != 0) return false;
  unsigned const at = anfd ? 1 : 0;  // where the channel is
  uint64_t const ch = args && count > at ? static_cast<uint64_t>(args[at]) : ~uint64_t{0};
  if (ch >= flow->ChannelCount()) {
    CLogger::Print("IMF: %s: channel %llu past the graph's %lu\n", op, static_cast<unsigned long long>(ch),
                   flow->ChannelCount());
    *result = -1;
    return true;
  }
  unsigned int status = 0;
  if (anfd) {
    status = static_cast<unsigned int>(flow->ConfigAnfd(args[0] != 0, ch));
  } else if (bind) {
    flow->BindVFlowOutputVio(ch);
  } else {
    flow->UnbindVFlowOutputVio(ch);
  }
  *result = ServedBy("IMF", flow, op, status);
  return true;
}

// The algorithm control's own operations, waited for: the
// auxiliary-scaler pyramid (on, chroma, levels), the square-root tone
// curve (on), the multi-band noise reduction (mode, chroma, use case) and
// its settings of a use case (use case; the 16-byte record filled), the
// raw noise filter's strength (strength, use case; read: use case, the
// strength in `out`), the LTM's RGB tone curve (on), the VIO output
// (channel, on) and the bracketing tuning (the record). False for any
// other operation; a short call or record is refused unposted.
bool AlgoServe(unsigned long c, char const* op, int64_t const* args, unsigned count, uint32_t* out,
               unsigned outCount, uint8_t* record, uint32_t size, int* result) {
  auto is = [op](char const* name) { return std::strcmp(op, name) == 0; };
  unsigned const needs = is("AuxSclPyrConfig") || is("MBNREnable")             ? 3
                         : is("RNFStrengthSet") || is("VIOEnable")             ? 2
                         : is("SqrtToneCurveEnable") || is("LTMRGBToneCurveEnable") || is("MBNRConfigGet") ||
                                 is("RNFStrengthGet")
                             ? 1
                         : is("BracketingTuningSet") ? 0
                                                     : ~0u;
  if (needs == ~0u) return false;
  ::CAlgoControlWendo* algo = GraphAlgo();
  if (!algo) {
    *result = Unserved("ALGO", op);
    return true;
  }
  auto arg = [&](unsigned k) { return static_cast<uint32_t>(args[k]); };
  bool const shortRecord = (is("MBNRConfigGet") && (!record || size < sizeof(sAlgoMBNRRecord))) ||
                           (is("RNFStrengthGet") && (!out || outCount < 1)) ||
                           (is("BracketingTuningSet") && (!record || size == 0));
  if ((needs && (!args || count < needs)) || shortRecord) {
    *result = AlgoServed(algo, op, kAMFRefused);
    return true;
  }
  unsigned int status;
  if (is("AuxSclPyrConfig")) {
    status = algo->AuxSclPyrConfig(c, args[0] != 0, args[1] != 0, arg(2));
  } else if (is("SqrtToneCurveEnable")) {
    status = algo->SqrtToneCurveEnable(c, args[0] != 0);
  } else if (is("LTMRGBToneCurveEnable")) {
    status = algo->LTMRGBToneCurveEnable(c, args[0] != 0);
  } else if (is("MBNREnable")) {
    status = algo->MBNREnable(c, arg(0), args[1] != 0, arg(2));
  } else if (is("MBNRConfigGet")) {
    sAlgoMBNRRecord got{};
    status = algo->MBNRConfigGet(c, arg(0), &got);
    if (status == 0) std::memcpy(record, &got, sizeof got);
  } else if (is("RNFStrengthSet")) {
    status = algo->RNFStrengthSet(c, static_cast<uint8_t>(arg(0)), arg(1));
  } else if (is("RNFStrengthGet")) {
    uint8_t strength = 0;
    status = algo->RNFStrengthGet(c, &strength, arg(0));
    if (status == 0) out[0] = strength;
  } else if (is("VIOEnable")) {
    status = algo->VIOEnable(arg(0), args[1] != 0);
  } else {
    status = algo->BracketingTuningSet(c, record, size);
  }
  *result = AlgoServed(algo, op, status);
  return true;
}

// The projector's compliance record on the channel's depth-histogram
// filter; a channel without one refuses it.
bool DepthHistServe(unsigned long c, char const* op, uint8_t* record, uint32_t size, int* result) {
  if (std::strcmp(op, "HostComplianceGet") != 0) return false;
  sImageFlowChannel* d = GraphChannel(c);
  if (!d || !d->hDepthHist) {
    CLogger::Print("DHP: %s: channel %lu has no depth histogram\n", op, c);
    *result = static_cast<int>(kAFRefused);
    return true;
  }
  *result = ServedBy("DHP", d->hDepthHist, op, d->hDepthHist->HostComplianceGet(record, size));
  return true;
}
}  // namespace

int CProcessingBlocks::Call(unsigned long c, char const* block, char const* op, int64_t const* args, unsigned count,
                            uint32_t* out, unsigned outCount, uint8_t* record, uint32_t size, bool) {
  int served = 0;
  if (std::strcmp(block, "CToneCurve") == 0 && ToneCurveServe(c, op, args, count, out, outCount, &served))
    return served;
  if (std::strcmp(block, "CLSC") == 0 && ShadingServe(c, op, args, count, out, outCount, record, size, &served))
    return served;
  if (std::strcmp(block, "CImageFlow") == 0 && FlowServe(c, op, args, count, &served)) return served;
  if (std::strcmp(block, "CAlgoControl") == 0 && AlgoServe(c, op, args, count, out, outCount, record, size, &served))
    return served;
  if (std::strcmp(block, "CLTM") == 0 && LTMServe(c, op, args, count, &served)) return served;
  if (std::strcmp(block, "CAEVelmor") == 0 && ExposureBlockServe(c, op, args, count, record, size, &served))
    return served;
  if (std::strcmp(block, "CDepthHistProc") == 0 && DepthHistServe(c, op, record, size, &served)) return served;
  return Unserved(block, op);
}
