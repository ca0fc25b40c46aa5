#include "camera/ds_flow_ports.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/algo_control_festat.h"
#include "camera/algo_control_proc.h"
#include "camera/algo_control_sizes.h"
#include "camera/algo_control_wendo.h"
#include "camera/blurm_filter.h"
#include "camera/camera_services.h"
#include "camera/config_drv.h"
#include "camera/ds_controller_wendo.h"
#include "camera/dcn/dcn_attn_proc.h"
#include "camera/dpc_filter.h"
#include "camera/ds_geometry.h"
#include "camera/dcn/fd_dcn_proc.h"
#include "camera/af_filter.h"
#include "camera/festat_filter.h"
#include "camera/festat_types.h"
#include "camera/flow_algo_blocks.h"
#include "camera/fod.h"
#include "camera/ic_base.h"
#include "camera/ic_capture_wendo.h"
#include "camera/image_sensor.h"
#include "camera/image_flow.h"
#include "camera/interpolation.h"
#include "camera/trace_mark.h"
#include "camera/isp_engine_agent.h"
#include "camera/lens_controller.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/lsc_filter.h"
#include "camera/motion_capture.h"
#include "camera/ltm_filter.h"
#include "camera/nuvo_client.h"
#include "camera/pdaf_filter.h"
#include "camera/power_supply.h"
#include "camera/rpc_client.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "camera/noise_model.h"
#include "camera/system_utilities.h"
#include "camera/time_machine_filter.h"
#include "camera/tm_types.h"
#include "camera/tone_curve.h"
#include "camera/tone_curve_drv.h"
#include "camera/vio_filter.h"
#include "camera/vision_resize_filter.h"
#include "camera/zeraz/ai_cam_proc.h"
#include "pde/pde_proc.h"
#include "ds_flow_exposure.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/time_profiler.h"

void (*CDSFlowPorts::flowMade)(CImageFlowWendo*) = nullptr;
void (*CDSFlowPorts::hardwareSetUp)(unsigned long) = nullptr;

// A call's arguments, the channel (or the first argument) at 0; an argument
// the caller did not give reads 0.
struct CDSFlowPorts::sArgs {
  static constexpr unsigned kMax = 10;
  uint64_t v[kMax] = {};
  unsigned count = 0;
  explicit sArgs(std::initializer_list<uint64_t> args) {
    for (uint64_t a : args)
      if (count < kMax) v[count++] = a;
  }
  uint64_t operator[](unsigned i) const { return i < count ? v[i] : 0; }
  uint32_t U32(unsigned i) const { return static_cast<uint32_t>((*this)[i]); }
  bool Flag(unsigned i) const { return (*this)[i] != 0; }
};

namespace {

bool Is(char const* a, char const* b) { return std::strcmp(a, b) == 0; }

void Put16(uint8_t*& p, uint64_t v) {
  uint16_t const w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
  p += 2;
}
void Put32(uint8_t*& p, uint64_t v) {
  uint32_t const w = static_cast<uint32_t>(v);
  std::memcpy(p, &w, 4);
  p += 4;
}
void Put8(uint8_t*& p, uint64_t v) { *p++ = static_cast<uint8_t>(v); }

// The graph's operations the controller calls: each takes the channel
// first unless `global`.
struct sFlowOp {
  char const* name;
  bool global;
  uint64_t (*run)(CImageFlowWendo& f, unsigned long c, uint64_t const* a);
};

uint64_t Status(int s) { return static_cast<uint64_t>(static_cast<uint32_t>(s)); }

// `bytes` of `from` copied into the caller's record `out` of `size`
// bytes: 0, or kFailed (nothing copied) when they do not fit.
uint64_t Reply(void const* from, uint32_t bytes, void* out, uint32_t size) {
  if (!from || !out || size < bytes) return CDSFlowPorts::kFailed;
  std::memcpy(out, from, bytes);
  return 0;
}

constexpr sFlowOp kFlowOps[] = {
    {"CreateProcessBackEnd", true, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { f.CreateProcessBackEnd(); return uint64_t{0}; }},
    {"DeleteProcessBackEnd", true, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { f.DeleteProcessBackEnd(); return uint64_t{0}; }},
    {"BackEndFiltersGet", true, [](CImageFlowWendo&, unsigned long, uint64_t const*) { return uint64_t{0}; }},
    {"Setup", true, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { return Status(f.Setup()); }},
    {"SetupAE", true, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { return Status(f.SetupAE()); }},
    {"SetupAWB", true, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { return Status(f.SetupAWB()); }},
    {"TearDown", true, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { return Status(f.TearDown()); }},
    {"Start", true, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { return Status(f.Start()); }},
    {"Stop", true, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { return Status(f.Stop()); }},
    {"Init", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.Init(c)); }},
    {"DeInit", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.DeInit(c)); }},
    {"SetupHardware", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) {
       int const s = f.SetupHardware(c);
       if (CDSFlowPorts::hardwareSetUp) CDSFlowPorts::hardwareSetUp(c);
       return Status(s);
     }},
    {"WaitHardware", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.WaitHardware(c)); }},
    {"TeardownHardware", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.TeardownHardware(c)); }},
    // The multi-band noise filter's buffers for a channel {channel, width,
    // height} (the sizes past 32 bits refused).
    {"RequestMBNRBuffers", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       if (a[1] > 0xFFFFFFFFu || a[2] > 0xFFFFFFFFu) return CDSFlowPorts::kFailed;
       return Status(f.RequestMBNRBuffers(c, static_cast<uint32_t>(a[1]), static_cast<uint32_t>(a[2])));
     }},
    // Face detection with the detector mask.
    {"FDEnable", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { return Status(static_cast<int>(f.FDEnable(c, static_cast<uint32_t>(a[1])))); }},
    {"FDDisable", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { return Status(static_cast<int>(f.FDDisable(c, static_cast<uint32_t>(a[1])))); }},
    {"FDStart", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { return Status(static_cast<int>(f.FDStart(c, static_cast<uint32_t>(a[1])))); }},
    {"FDStop", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { return Status(static_cast<int>(f.FDStop(c, static_cast<uint32_t>(a[1])))); }},
    // Whether the classic face detection's frames of the channel reach a
    // face filter: the graph's face filter takes its own channel's only.
    {"FaceDetectionServed", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) {
       return f.FaceFilter() && c == CFDDcnProcWendo::kChannel ? uint64_t{0} : CDSFlowPorts::kFailed;
     }},
    // The channel switched to the AI camera (1) or back to the classic
    // face detection (0).
    {"ConfigAnfd", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { return Status(f.ConfigAnfd(a[1] != 0 ? 1 : 0, c)); }},
    {"FDBufferOutputSize", false, [](CImageFlowWendo&, unsigned long, uint64_t const*) { return uint64_t{CImageFlowWendo::FDBufferOutputSize()}; }},
    // The depth engine's frame buffers, for every channel, once.
    {"AllocatePDEBuffers", false, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { f.AllocatePDEBuffers(); return uint64_t{0}; }},
    {"GetDepthMetaDataBufferSize", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return uint64_t{f.GetDepthMetaDataBufferSize(c)}; }},
    {"GetSensorInfo", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.GetSensorInfo(c)); }},
    {"BindICMotionCapture", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return uint64_t{f.BindICMotionCapture(c)}; }},
    {"ChannelSetup", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { return Status(f.ChannelSetup(c, static_cast<int>(a[1]))); }},
    {"ChannelTearDown", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.ChannelTearDown(c)); }},
    {"Bind", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.Bind(c)); }},
    {"Unbind", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.Unbind(c)); }},
    // A pool or pipe comes as its address (0: unbound).
    {"BindDynamicBufferPool", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return Status(f.BindDynamicBufferPool(c, static_cast<unsigned long>(a[1]), reinterpret_cast<CBufferPool*>(static_cast<uintptr_t>(a[2]))));
     }},
    {"BindNotificationChannel", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return Status(static_cast<int>(
           f.BindNotificationChannel(c, reinterpret_cast<CPipe*>(static_cast<uintptr_t>(a[1])))));
     }},
    {"BindInput", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return uint64_t{f.BindInput(c, static_cast<unsigned long>(a[1]), reinterpret_cast<CPipe*>(static_cast<uintptr_t>(a[2])))};
     }},
    {"EnableCommonHRBuffer", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { f.EnableCommonHRBuffer(c, a[1] != 0); return uint64_t{0}; }},
    {"ThumbnailBufCountSet", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { f.ThumbnailBufCountSet(c, static_cast<uint32_t>(a[1])); return uint64_t{0}; }},
    {"LocalRawPoolSelect", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { f.LocalRawPoolSelect(c, static_cast<int>(a[1])); return uint64_t{0}; }},
    // The split-PD buffers (none in this graph: its refusal) and the
    // secondary frames' buffers of width x height.
    {"AllocateBufForSplitPD", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return uint64_t{f.AllocateBufForSplitPD(c)}; }},
    {"AllocateBufForSifr", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       if (a[1] > 0xFFFFu || a[2] > 0xFFFFu) return CDSFlowPorts::kFailed;
       f.AllocateBufForSifr(c, static_cast<uint32_t>(a[1]), static_cast<uint32_t>(a[2]));
       return uint64_t{0};
     }},
    {"ImageCaptureLocalRawOutEnable", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return Status(f.ImageCaptureLocalRawOutEnable(c, static_cast<uint32_t>(a[1]), static_cast<uint32_t>(a[2]),
                                                     static_cast<uint32_t>(a[3]), static_cast<uint32_t>(a[4]), a[5] != 0,
                                                     a[6] != 0));
     }},
    {"Reset", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.Reset(c)); }},
    {"ChannelStart", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { return Status(f.ChannelStart(c, static_cast<int>(a[1]))); }},
    {"ChannelStop", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.ChannelStop(c)); }},
    {"StreamingModeSet", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       f.StreamingModeSet(c, static_cast<uint32_t>(a[1]), a[2] != 0, a[3] != 0);
       return uint64_t{0};
     }},
    {"StatAlgoControlEnable", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { f.StatAlgoControlEnable(c, a[1] != 0); return uint64_t{0}; }},
    {"MakeFlowConnection", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return uint64_t{f.MakeFlowConnection(c, static_cast<int>(a[1]), a[2] != 0, a[3] != 0)};
     }},
    {"RestoreDefautFlowConnection", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return uint64_t{f.RestoreDefautFlowConnection(c, static_cast<int>(a[1]))};
     }},
    {"ImageCaptureLocalRawOutDisable", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.ImageCaptureLocalRawOutDisable(c)); }},
    {"GeneralProcessStart", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.GeneralProcessStart(c)); }},
    {"GeneralProcessStop", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.GeneralProcessStop(c)); }},
    {"BindFEStatPrimary", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { f.BindFEStatPrimary(c); return uint64_t{0}; }},
    {"BindFEStatSecondary", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) { f.BindFEStatSecondary(c, a[1] != 0, a[2] != 0); return uint64_t{0}; }},
    {"DualStatBindingReset", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { f.DualStatBindingReset(c); return uint64_t{0}; }},
    // The temporal filter's reference buffer: its address, 0 when none.
    {"CTFBufferMalloc", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(f.CTFBufferMalloc(c, static_cast<uint32_t>(a[1]), static_cast<uint32_t>(a[2]))));
     }},
    {"CTFBufferFree", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { return Status(f.CTFBufferFree(c)); }},
    {"ReleaseAuxsclPYRBuffers", true, [](CImageFlowWendo& f, unsigned long, uint64_t const*) { return Status(f.ReleaseAuxsclPYRBuffers()); }},
    {"BindVio", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { f.BindVio(c); return uint64_t{0}; }},
    {"UnbindVio", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { f.UnbindVio(c); return uint64_t{0}; }},
    {"BindVFlowOutputVio", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { f.BindVFlowOutputVio(c); return uint64_t{0}; }},
    {"UnbindVFlowOutputVio", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const*) { f.UnbindVFlowOutputVio(c); return uint64_t{0}; }},
    {"RequestAuxsclPYRBuffers", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return Status(f.RequestAuxsclPYRBuffers(c, static_cast<uint32_t>(a[1]), static_cast<uint32_t>(a[2]), a[3] != 0,
                                               static_cast<uint32_t>(a[4]), static_cast<uint32_t>(a[5]), a[6] != 0));
     }},
    {"PreviewOutputStrideGet", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return uint64_t{f.PreviewOutputStrideGet(c, static_cast<int>(a[1]))};
     }},
    {"AuxSclPYRYOutputStrideGet", true, [](CImageFlowWendo& f, unsigned long, uint64_t const* a) {
       return uint64_t{f.AuxSclPYRYOutputStrideGet(static_cast<unsigned long>(a[0]))};
     }},
    {"RequestClrBeTileBuffers", false, [](CImageFlowWendo& f, unsigned long c, uint64_t const* a) {
       return Status(f.RequestClrBeTileBuffers(c, static_cast<uint32_t>(a[1]), static_cast<uint32_t>(a[2]),
                                               static_cast<uint32_t>(a[3]), static_cast<uint32_t>(a[4])));
     }},
};

}  // namespace

CDSFlowPorts::CDSFlowPorts(CBufferPoolDynamicManagerSynch* pools_, bool nuvo_) : pools(pools_), nuvo(nuvo_) {}

CDSFlowPorts::~CDSFlowPorts() {
  if (flow) {
    if (flowMade) flowMade(nullptr);
    delete flow;
  }
  delete nuvoClient;
  if (engine && CSystemConfigurator::instance) CSystemConfigurator::instance->DeleteISPEngine();
}

CFEStatWendo* CDSFlowPorts::StatisticsFilter(uint64_t channel) const {
  return flow && channel < flow->ChannelCount() ? flow->FEStatGet(static_cast<unsigned long>(channel)) : nullptr;
}

uint64_t CDSFlowPorts::FlowCall(char const* operation, sArgs const& a) {
  if (Is(operation, "Create")) {
    if (flow) return kFailed;
    flow = new CImageFlowWendo("Flow", nullptr, static_cast<int>(a[0]), pools, static_cast<unsigned long>(a[1]));
    if (flowMade) flowMade(flow);
    return 0;
  }
  if (Is(operation, "Delete")) {
    if (flow && flowMade) flowMade(nullptr);
    delete flow;
    flow = nullptr;
    // The components' ports go with the graph.
    lens = CLensControllerHostPort(nullptr);
    for (unsigned long c = 0; c < kChannels; ++c) {
      static_cast<CAFVelmorPort&>(focus[c]) = CAFVelmorPort(nullptr);
      blur[c].filter = nullptr;
    }
    return 0;
  }
  for (sFlowOp const& op : kFlowOps) {
    if (!Is(operation, op.name)) continue;
    if (!flow || (!op.global && a[0] >= flow->ChannelCount())) return kFailed;
    return op.run(*flow, static_cast<unsigned long>(a[0]), a.v);
  }
  return NothingServes();
}

uint64_t CDSFlowPorts::Property(char const* component, char const* operation, sArgs const& a) {
  bool const write = Is(operation, "PropertyWrite");
  if (!write && !Is(operation, "PropertyRead")) return NothingServes();
  if (!flow || a[0] >= flow->ChannelCount()) return kFailed;
  unsigned long const c = static_cast<unsigned long>(a[0]);
  uint32_t const id = a.U32(1), value = a.U32(2);
  // A read answers the value (0 when the filter refuses it).
  uint32_t read = 0;
  auto const answer = [&](uint64_t status) -> uint64_t { return write ? status : status == 0 ? read : 0; };
  CDcnProcWendo* dcn = Is(component, "CFDDcnProc")   ? static_cast<CDcnProcWendo*>(flow->FaceFilter())
                       : Is(component, "CDcnProc")   ? static_cast<CDcnProcWendo*>(flow->AttentionFilter())
                       : Is(component, "CAICamProc") ? static_cast<CDcnProcWendo*>(flow->AICameraFilter())
                                                     : nullptr;
  if (dcn) return write ? dcn->PropertyWrite(c, id, value) : 0;
  if (Is(component, "CPDEProc")) {
    CPDEProc* pde = flow->DepthFilter();
    if (!write) return answer(pde && pde->PropertyRead(c, id, &read) == pde::kCmdDone ? 0 : kFailed);
    return pde && pde->PropertyWrite(c, id, value) == pde::kCmdDone ? 0 : kFailed;
  }
  sImageFlowChannelWendo* w = flow->ChannelWendo(c);
  if (Is(component, "CVisionResize") && write) {
    if (!w || !w->hVisionRes) return kFailed;
    uint32_t args[2] = {id, value};
    return w->hVisionRes->Command(CVisionResize::kCmdPropertyWrite, args, sizeof args);
  }
  if (Is(component, "CBlurM")) {
    if (!w || !w->hBlurM) return kFailed;
    return answer(write ? w->hBlurM->PropertyWrite(id, value, -1) : w->hBlurM->PropertyRead(id, &read));
  }
  return NothingServes();
}

// The vision resizer's radial gains: the radius scale's low byte and the
// address of the 257 gains, which the filter reads while the call waits.
uint64_t CDSFlowPorts::VisionRadialGains(sArgs const& a, void const* data, uint32_t dataSize) {
  CVisionResizeFilterWendo* const resizer = VisionResizer(a);
  if (!resizer || !data || a[1] > 0xFF || dataSize != sizeof(CVisionResize::radialGains)) return kFailed;
  uint8_t record[CVisionResize::kRadialGainRecord] = {static_cast<uint8_t>(a[1])};
  uint64_t const address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  std::memcpy(record + 8, &address, sizeof address);
  return resizer->Command(CVisionResize::kCmdRadialGain, record, sizeof record);
}

// The vision resizer's input crop: the rectangle (x, y, width, height) the
// filter's next frames are cut from; a record of another size is refused.
uint64_t CDSFlowPorts::VisionInputCrop(sArgs const& a, void const* data, uint32_t dataSize) {
  CVisionResizeFilterWendo* const resizer = VisionResizer(a);
  if (!resizer || !data || dataSize != sizeof(sBTRect)) return kFailed;
  sBTRect crop;
  std::memcpy(&crop, data, sizeof crop);
  return resizer->Command(CVisionResize::kCmdInputCrop, &crop, sizeof crop);
}

CVisionResizeFilterWendo* CDSFlowPorts::VisionResizer(sArgs const& a) const {
  sImageFlowChannelWendo* w = flow && a[0] < flow->ChannelCount() ? flow->ChannelWendo(static_cast<unsigned long>(a[0])) : nullptr;
  return w ? w->hVisionRes : nullptr;
}

uint64_t CDSFlowPorts::Depth(char const* operation, sArgs const& a, void const* data, uint32_t dataSize) {
  CPDEProc* pde = flow && a[0] < flow->ChannelCount() ? flow->DepthFilter() : nullptr;
  auto const* load = static_cast<uint8_t const*>(data);
  if (!pde || (!load && !Is(operation, "OutputConfig") && !Is(operation, "EnableOutOfBoundDepth"))) return kFailed;
  if (Is(operation, "OutputConfig")) {
    sPDEOutputConfig const config{static_cast<uint16_t>(a[1]), static_cast<uint16_t>(a[2]),
                                  static_cast<uint16_t>(a[3]), a.U32(4)};
    return pde->OutputConfig(a[0], config) == pde::kCmdDone ? 0 : kFailed;
  }
  if (Is(operation, "EnableOutOfBoundDepth"))
    return pde->EnableOutOfBoundDepth(a[0], a.U32(1)) == pde::kCmdDone ? 0 : kFailed;
  if (Is(operation, "CalDataSet")) return pde->CalDataSet(a[0], load, dataSize) == pde::kCmdDone ? 0 : kFailed;
  // The calibration's reply goes into the host's record, in place.
  if (Is(operation, "CalDataGet"))
    return pde->CalDataGet(a[0], const_cast<uint8_t*>(load), dataSize) == pde::kCmdDone ? 0 : kFailed;
  uint32_t const s = Is(operation, "GlimraSetRef")      ? pde->GlimraSetRef(load, dataSize)
                     : Is(operation, "GlimraSetSpotDB") ? pde->GlimraSetSpotDB(load, dataSize)
                     : Is(operation, "GlimraSetCalib")  ? pde->GlimraSetCalib(load, dataSize)
                                                        : pde::kCmdRefused;
  return s == pde::kCmdDone ? 0 : kFailed;
}

uint64_t CDSFlowPorts::Capture(char const* operation, sArgs const& a, void const* data, uint32_t dataSize, void* out,
                               uint32_t size) {
  // The pair's own master/slave exposure ratio in the hardware information
  // ({present, ratio}): the capture's information carries none, so a
  // channel with a capture answers "not present".
  if (Is(operation, "HwInfoGet") && out && size == 8) {
    if (!flow || a[0] >= flow->ChannelCount() || !flow->ICGet(static_cast<unsigned long>(a[0]))) return kFailed;
    std::memset(out, 0, size);
    return 0;
  }
  // The channel's capture by the operation's name: the arguments after the
  // channel as 32-bit words, a record as its block, a query's answer as
  // words.
  int32_t words[sArgs::kMax] = {};
  unsigned const count = a.count ? a.count - 1 : 0;
  for (unsigned k = 0; k < count; ++k) words[k] = static_cast<int32_t>(a[k + 1]);
  int const s = CICBase::Call(static_cast<unsigned long>(a[0]), operation, words, count, static_cast<uint32_t*>(out),
                              size / 4, static_cast<uint8_t const*>(data), dataSize);
  return static_cast<uint64_t>(static_cast<uint32_t>(s));
}

uint64_t CDSFlowPorts::Odometry(char const* operation, sArgs const& a, void const* data, uint32_t dataSize) {
  CVioFilterWendo* vio = flow ? flow->VioFilter() : nullptr;
  if (!vio || a[0] >= flow->ChannelCount()) return kFailed;
  unsigned long const c = static_cast<unsigned long>(a[0]);
  // A command: the context first, then its own fields.
  auto command = [&](uint32_t code, std::initializer_list<uint32_t> words, uint64_t pointer, bool withPointer) {
    uint8_t record[32] = {};
    uint64_t const k = c;
    std::memcpy(record, &k, 8);
    uint32_t at = 8;
    for (uint32_t w : words) {
      std::memcpy(record + at, &w, 4);
      at += 4;
    }
    if (withPointer) {
      std::memcpy(record + at, &pointer, 8);
      at += 8;
    }
    unsigned long const r = vio->Command(code, record, at);
    return r == 0 ? uint64_t{0} : kFailed;
  };
  if (Is(operation, "SetConfig")) {
    // The list is copied while the call waits: only the bytes sent.
    if (!data || a.U32(2) != dataSize) return kFailed;
    return command(0, {a.U32(1), dataSize}, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)), true);
  }
  if (Is(operation, "SetParameters")) return command(1, {static_cast<uint32_t>(c), a.U32(1), a.U32(2)}, 0, false);
  if (Is(operation, "PropertyWrite")) return command(2, {a.U32(1), a.U32(2)}, 0, false);
  if (Is(operation, "SetBlobSize")) return vio->SetBlobSize(c, a.U32(1)) ? 0 : kFailed;
  if (Is(operation, "SetReserveSize")) return vio->SetReserveSize(c, a.U32(1), a.U32(2)) ? 0 : kFailed;
  if (Is(operation, "GetOutputSize")) return vio->GetOutputSize(c);
  if (Is(operation, "SetEnable")) return vio->SetEnable(c, a.U32(1)) ? 0 : kFailed;
  if (Is(operation, "isEnabled")) return vio->ContextEnabled(c) ? 1 : 0;
  return NothingServes();
}

uint64_t CDSFlowPorts::Occlusion(char const* operation, sArgs const& a, void* out, uint32_t size) {
  FOD* fod = flow ? flow->FingerOcclusion() : nullptr;
  if (!fod) return kFailed;
  // The exposure ratio comes as the float's bits; the detector is the
  // graph's, not a channel's.
  if (Is(operation, "SetSyncExposureRatio")) {
    uint32_t const bits = a.U32(0);
    float ratio;
    std::memcpy(&ratio, &bits, sizeof ratio);
    fod->SetSyncExposureRatio(ratio);
    return 0;
  }
  if (a[0] >= flow->ChannelCount()) return kFailed;
  if (Is(operation, "Enable")) return fod->Enable(a.Flag(1));
  if (Is(operation, "EnableGet")) {
    bool on = false;
    unsigned int const s = fod->EnableGet(&on);
    if (s == 0 && out && size) *static_cast<uint8_t*>(out) = on ? 1 : 0;
    return s;
  }
  return NothingServes();
}

uint64_t CDSFlowPorts::Shading(char const* operation, sArgs const& a, void const* data, uint32_t dataSize) {
  CLSC2* lsc = flow && a[0] < flow->ChannelCount() ? flow->LSCGet(static_cast<unsigned long>(a[0])) : nullptr;
  if (!lsc) return kFailed;
  if (Is(operation, "LensShadingEnableSet")) return lsc->LensShadingEnableSet(a.Flag(1), a.Flag(2));
  if (Is(operation, "ALSCOperationModeSet")) return lsc->ALSCOperationModeSet(a.U32(1), a.Flag(2));
  if (Is(operation, "ALSCCTFilterSet")) return lsc->ALSCCTFilterSet(a.U32(1), a.Flag(2));
  if (Is(operation, "ALSCCTThresholdSet")) return lsc->ALSCCTThresholdSet(a.U32(1), a.Flag(2));
  if (Is(operation, "ALSCCTConvSpeedSet")) return lsc->ALSCCTConvSpeedSet(a.U32(1), a.U32(2), a.Flag(3));
  if (Is(operation, "ALSEnableSet")) return lsc->ALSEnableSet(a.Flag(1), a.U32(2), a.Flag(3));
  if (Is(operation, "ALSFastmodeEnable")) return lsc->ALSFastmodeEnable(a.Flag(1), a.Flag(2));
  if (Is(operation, "FlashLSCEnable")) return lsc->FlashLSCEnable(a.Flag(1), a.Flag(2));
  // The host's colour shading table, checked and copied by the filter.
  if (Is(operation, "LSParamsFullImageSet"))
    return data ? lsc->LSParamsFullImageSet(data, dataSize) : kFailed;
  // The controller's crop the grid is laid over (checked by the filter)
  // and the shading mode.
  if (Is(operation, "LSParamsCroppedImageSet")) {
    if (!data || dataSize != sizeof(sLSParamsCropped)) return kFailed;
    sLSParamsCropped crop;
    std::memcpy(&crop, data, sizeof crop);
    return lsc->LSParamsCroppedImageSet(crop, a.Flag(1));
  }
  if (Is(operation, "LensShadingModeSet")) return lsc->LensShadingModeSet(a.U32(1), a.Flag(2));
  // The host's profile record, read by the filter while the call lasts.
  if (Is(operation, "ALS2ProfileSet")) return data ? lsc->ALS2ProfileSet(data, dataSize) : kFailed;
  return NothingServes();
}

// The channel's local tone mapping: the controller sets its size and mode
// before the channel's first frame and again when the size changes (the
// filter refuses a size its core cannot grid).
uint64_t CDSFlowPorts::ToneMapping(char const* operation, sArgs const& a) {
  sImageFlowChannel const* channel = flow ? flow->Channel(static_cast<unsigned long>(a[0])) : nullptr;
  ::CLTMWendo* ltm = channel ? channel->hLTM : nullptr;
  if (!ltm) return kFailed;
  // Its updates held or let go {channel, now}; a property written
  // {channel, id, value, time-out} (the value a 32-bit word, a negative
  // time-out waiting until it is answered).
  if (Is(operation, "UpdateSuspend")) return ltm->UpdateSuspend(a.Flag(1));
  if (Is(operation, "UpdateResume")) return ltm->UpdateResume(a.Flag(1));
  if (Is(operation, "PropertyWrite")) {
    if (a[1] > 0xFFFFFFFFu || a[2] > 0xFFFFFFFFu) return kFailed;
    return ltm->PropertyWrite(a.U32(1), a.U32(2), static_cast<int>(a.U32(3)));
  }
  if (a[1] > 0xFFFFu || a[2] > 0xFFFFu) return kFailed;
  auto const w = static_cast<unsigned short>(a[1]), h = static_cast<unsigned short>(a[2]);
  if (Is(operation, "InitParamsSet")) return ltm->InitParamsSet(w, h, static_cast<eLTMMode>(a.U32(3)));
  if (Is(operation, "ParamsReset")) return ltm->ParamsReset(w, h);
  return NothingServes();
}

// The LTM core's grid of an image size (1 to 65535 pixels each way) into
// the controller's record: the grid phases and the block size (no record,
// or one of another size, refused).
uint64_t CDSFlowPorts::LTMBlockSize(sArgs const& a, void* out, uint32_t size) {
  if (!out || size != sizeof(dsgeo::sLTMGrid) || a[0] == 0 || a[1] == 0 || a[0] > 0xFFFFu || a[1] > 0xFFFFu) return kFailed;
  sAlgoLTMGrid const g = AlgoLTMGridOf(a.U32(0), a.U32(1));
  dsgeo::sLTMGrid const grid{g.grid0, g.grid1, g.blockWidth, g.blockHeight};
  std::memcpy(out, &grid, sizeof grid);
  return 0;
}

// The noise/colour stage's proxy over the graph's algorithm controls: the
// colour block's thumbnails and its components (the controller's
// statistics windows switch them by the front end's output size).
namespace {

// The algorithm control's operations the controller reaches by name, with
// the arguments after the channel in the operation's order (`a`), a
// record sent with them (`data`, exactly `record` bytes) or a reply of
// `reply` bytes asked by Receive (`out`). A 16-bit or 8-bit argument past
// its range is refused before anything is posted. `answers`: the
// operation's answer is the value it reads, not its status.
struct sAlgoCall {
  uint64_t const* a;
  unsigned count;  // arguments after the channel
  void const* data;
  void* out;
  uint32_t size;  // the record's bytes, for operations whose record varies
};
struct sAlgoOp {
  char const* name;
  uint32_t record, reply;
  bool answers;
  // The width each argument (after the channel) must fit: two bits a
  // position, made with Fit.
  uint32_t widths;
  unsigned int (*run)(CAlgoControl& algo, unsigned long ch, sAlgoCall const& c);
  // A getter a proxy answers from its primary control alone (every other
  // operation reaches both, a second answer over the first).
  bool primaryOnly = false;
};

constexpr uint32_t kRect = sizeof(sBTRect);
constexpr uint32_t kCsc = sizeof(int16_t) * kAlgoCSCCoeffs;
// The controller's CSC configuration is the colour stage's settings record,
// word for word.
static_assert(sizeof(dsgeo::sColorRangeCsc) == sizeof(sAlgoCSCSettings));
static_assert(offsetof(dsgeo::sColorRangeCsc, outOffsets) == offsetof(sAlgoCSCSettings, outOffset) &&
              offsetof(dsgeo::sColorRangeCsc, clipLow) == offsetof(sAlgoCSCSettings, lowClip) &&
              offsetof(dsgeo::sColorRangeCsc, clipHigh) == offsetof(sAlgoCSCSettings, highClip));
constexpr uint32_t kCscSettings = sizeof(sAlgoCSCSettings);
// The controller's lens-shading crop is the shading filter's crop record,
// field for field.
static_assert(sizeof(dsgeo::sLensShadingCrop) == sizeof(sLSParamsCropped) && sizeof(sLSParamsCropped) == kAlgoLSCroppedSize);
static_assert(offsetof(dsgeo::sLensShadingCrop, outWidth) == offsetof(sLSParamsCropped, outWidth) &&
              offsetof(dsgeo::sLensShadingCrop, windowX) == offsetof(sLSParamsCropped, windowX) &&
              offsetof(dsgeo::sLensShadingCrop, directWidth) == offsetof(sLSParamsCropped, directWidth) &&
              offsetof(dsgeo::sLensShadingCrop, halfScale) == offsetof(sLSParamsCropped, halfScale));
// An argument's width in sAlgoOp::widths: any value, or one that fits 8,
// 16 or 32 bits.
enum eFit : uint32_t { kAnyWidth = 0, kFit8 = 1, kFit16 = 2, kFit32 = 3 };
constexpr uint64_t kFitLimit[4] = {~uint64_t{0}, 0xFF, 0xFFFF, 0xFFFFFFFF};
constexpr uint32_t Fit(eFit fit, std::initializer_list<unsigned> positions) {
  uint32_t m = 0;
  for (unsigned p : positions) m |= uint32_t{fit} << 2 * p;
  return m;
}
uint32_t W(sAlgoCall const& c, unsigned i) { return static_cast<uint32_t>(c.a[i]); }
uint16_t H(sAlgoCall const& c, unsigned i) { return static_cast<uint16_t>(c.a[i]); }
bool B(sAlgoCall const& c, unsigned i) { return c.a[i] != 0; }
sBTRect Rect(sAlgoCall const& c) {
  sBTRect r;
  std::memcpy(&r, c.data, sizeof r);
  return r;
}

constexpr uint32_t kLuxRecord = 30, kGainRecord = 3 * kAlgoKnobGainPoints, kRadialRecord = 2 * kAlgoCurvePoints,
                   kCtfRecord = 64;
void LuxFromRecord(uint8_t const* p, sLATable* t, sLATableBias* bias) {
  t->count = p[0];
  std::memcpy(t->light, p + 2, sizeof t->light);
  std::memcpy(t->knob, p + 18, sizeof t->knob);
  uint16_t mode = 0;
  std::memcpy(&mode, p + 26, 2);
  bias->type = mode;
  std::memcpy(&bias->value, p + 28, 2);
}
void LuxToRecord(sLATable const& t, sLATableBias const& bias, uint8_t* p) {
  p[0] = t.count;
  p[1] = 0;
  std::memcpy(p + 2, t.light, sizeof t.light);
  std::memcpy(p + 18, t.knob, sizeof t.knob);
  uint16_t const mode = static_cast<uint16_t>(bias.type);
  std::memcpy(p + 26, &mode, 2);
  std::memcpy(p + 28, &bias.value, 2);
}

constexpr sAlgoOp kAlgoOps[] = {
    {"PropertyWrite", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.PropertyWrite(ch, W(c, 0), W(c, 1)); }},
    {"PropertyRead", 0, 0, true, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint32_t value = 0;
       g.PropertyRead(ch, W(c, 0), &value);
       return value; }},
    {"DPCEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) { return g.DPCEnable(ch, B(c, 0)); }},
    // The spatial noise filter: on/off (a trailing wait flag the control
    // does not take), its knob and the knob read into one byte.
    {"RNFEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) { return g.RNFEnable(ch, B(c, 0)); }},
    {"RNFKnobSet", 0, 0, false, Fit(kFit8, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.RNFKnobSet(ch, static_cast<uint8_t>(c.a[0])); }},
    {"RNFKnobGet", 0, 1, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.RNFKnobGet(ch, static_cast<uint8_t*>(c.out)); }, true},
    // Focus pixels: the main flag, then the six block flags.
    {"FocusPixelEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       bool const enable[6] = {B(c, 1), B(c, 2), B(c, 3), B(c, 4), B(c, 5), B(c, 6)};
       return g.FocusPixelEnable(ch, B(c, 0), enable); }},
    // colour, gain, the two offsets, an unused word, white level, bits.
    {"BLCConfig", 0, 0, false, Fit(kFit16, {1}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.BLCConfig(ch, W(c, 0), H(c, 1), W(c, 2), W(c, 3), W(c, 5), W(c, 6)); }},
    {"SBSEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) { return g.SBSEnable(ch, B(c, 0)); }},
    {"DualRsclEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.DualRsclEnable(ch, B(c, 0), B(c, 1)); }},
    {"FSCLCropSet", kRect, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       sBTRect const r = Rect(c);
       return g.FSCLCropSet(ch, &r); }},
    {"FSCLOutputSizeSet", 0, 0, false, Fit(kFit16, {0, 1}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.FSCLOutputSizeSet(ch, H(c, 0), H(c, 1)); }},
    {"LSParamsCroppedImageSet", kAlgoLSCroppedSize, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LSParamsCroppedImageSet(ch, c.data); }},
    {"LensShadingModeSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LensShadingModeSet(ch, W(c, 0)); }},
    {"ALSEnableSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ALSEnableSet(ch, B(c, 0), W(c, 1)); }},
    {"ALSCOperationModeSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ALSCOperationModeSet(ch, W(c, 0)); }},
    {"TFConfig", 0, 0, false, Fit(kFit16, {0, 1}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.TFConfig(ch, H(c, 0), H(c, 1), B(c, 2)); }},
    {"TFEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) { return g.TFEnable(ch, B(c, 0)); }},
    // Two buffers with their sizes, three geometry words, the pixel
    // format, a flag: only the format is the control's.
    {"BufConfig", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) { return g.BufConfig(ch, W(c, 7)); }},
    {"LTMCompGainConfig", 0, 0, false, Fit(kFit16, {0, 1}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LTMCompGainConfig(ch, H(c, 0), H(c, 1)); }},
    {"CSCCoefficientsSet", kCsc, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       int16_t coeffs[kAlgoCSCCoeffs];
       std::memcpy(coeffs, c.data, sizeof coeffs);
       return g.CSCCoefficientsSet(ch, coeffs, W(c, 0)); }},
    // The settings record, the flow type, a wait flag the control does not
    // take.
    {"CSCConfigSet", kCscSettings, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       sAlgoCSCSettings s;
       std::memcpy(&s, c.data, sizeof s);
       return g.CSCConfigSet(ch, &s, W(c, 0)); }},
    // The two grid phases (32 bits each), the block's width and height, a
    // wait flag the control does not take.
    {"LTMGridConfig", 0, 0, false, Fit(kFit32, {0, 1}) | Fit(kFit16, {2, 3}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LTMGridConfig(ch, static_cast<int32_t>(W(c, 0)), static_cast<int32_t>(W(c, 1)), H(c, 2), H(c, 3)); }},
    {"HREnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) { return g.HREnable(ch, B(c, 0), W(c, 1)); }},
    {"ClrProcOutputFormatSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ClrProcOutputFormatSet(ch, W(c, 0), B(c, 1)); }},
    {"ClrProcCropSet", kRect, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       sBTRect const r = Rect(c);
       return g.ClrProcCropSet(ch, &r, W(c, 0)); }},
    {"ClrProcOutputEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ClrProcOutputEnable(ch, B(c, 0), W(c, 1)); }},
    // The back-end scaler's outputs: format, packing, output, flag.
    {"OutputFormatSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.OutputFormatSet(ch, W(c, 0), W(c, 1), W(c, 2), B(c, 3)); }},
    // Width, height, extra rows, the fourth and fifth values, output; the
    // controller's short form {width, height, output} has no rows.
    {"OutputSizeSet", 0, 0, false, Fit(kFit16, {0, 1, 2, 3, 4}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       if (c.count == 3) return g.OutputSizeSet(ch, H(c, 0), H(c, 1), 0, 0, 0, W(c, 2));
       return g.OutputSizeSet(ch, H(c, 0), H(c, 1), H(c, 2), H(c, 3), H(c, 4), W(c, 5)); }},
    {"ScalerCropSet", kRect, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       sBTRect const r = Rect(c);
       return g.ScalerCropSet(ch, &r, W(c, 0)); }},
    {"ChromaSampleOffsetSet", 0, 0, false, Fit(kFit8, {0, 1}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ChromaSampleOffsetSet(ch, static_cast<uint8_t>(c.a[0]), static_cast<uint8_t>(c.a[1]), W(c, 2)); }},
    {"Zoom1xCropSet", kRect, 0, false, Fit(kFit8, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       sBTRect const r = Rect(c);
       return g.Zoom1xCropSet(ch, &r, static_cast<uint8_t>(c.a[0])); }},
    {"ScalerSharpnessKnobSet", 0, 0, false, Fit(kFit8, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ScalerSharpnessKnobSet(ch, static_cast<uint8_t>(c.a[0])); }},
    {"ScalerSharpnessKnobGet", 0, 1, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ScalerSharpnessKnobGet(ch, static_cast<uint8_t*>(c.out)); }},
    {"OutputStreamEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.OutputStreamEnable(ch, W(c, 0), B(c, 1), W(c, 2)); }},
    {"WaitOutputStreamChangeReady", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const&) {
       return g.WaitOutputStreamChangeReady(ch); }},
    {"AuxSclPyrConfig", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.AuxSclPyrConfig(ch, B(c, 0), B(c, 1), W(c, 2)); }},
    // The pyramid's VIO output at a down-scale factor: width and height.
    {"PYRVIOOutputConfig", 0, 4, false, Fit(kFit16, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint16_t size[2] = {};
       int const s = g.PYRVIOOutputConfig(ch, &size[0], &size[1], H(c, 0));
       std::memcpy(c.out, size, sizeof size);
       return static_cast<unsigned int>(s); }},
    {"VIOEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) { return g.VIOEnable(ch, B(c, 0)); }},
    {"PDEEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) { return g.PDEEnable(ch, B(c, 0), B(c, 1)); }},
    {"LTMMetaDataConfig", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LTMMetaDataConfig(ch, B(c, 0)); }},
    {"VisionResEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.VisionResEnable(ch, B(c, 0), W(c, 1)); }},
    // x, y, width, height, output.
    {"VisionResCropSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       sBTRect const r{W(c, 0), W(c, 1), W(c, 2), W(c, 3)};
       return g.VisionResCropSet(ch, &r, W(c, 4)); }},
    {"VisionResSizeSet", 0, 0, false, Fit(kFit16, {0, 1}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.VisionResSizeSet(ch, H(c, 0), H(c, 1), W(c, 2)); }},
    {"KeyPointConfigSet", 0, 0, false, Fit(kFit16, {0, 1, 2, 3}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.KeyPointConfigSet(ch, H(c, 0), H(c, 1), H(c, 2), H(c, 3)); }},
    {"KeyPointEnableSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.KeyPointEnableSet(ch, B(c, 0)); }},
    {"KeyPointConfigGet", 0, 8, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint16_t config[4] = {};
       unsigned int const s = g.KeyPointConfigGet(ch, config);
       std::memcpy(c.out, config, sizeof config);
       return s; }},
    {"KeyPointEnableGet", 0, 1, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       bool on = false;
       unsigned int const s = g.KeyPointEnableGet(ch, &on);
       *static_cast<uint8_t*>(c.out) = on ? 1 : 0;
       return s; }},
    // The image-quality knobs: a byte each (the sharpness and LCE knobs
    // by use case), the reads into one byte.
    {"SHKnobSet", 0, 0, false, Fit(kFit8, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.SHKnobSet(ch, static_cast<uint8_t>(c.a[0]), W(c, 1)); }},
    {"SHKnobGet", 0, 1, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.SHKnobGet(ch, static_cast<uint8_t*>(c.out), W(c, 0)); }},
    {"LCEKnobSet", 0, 0, false, Fit(kFit8, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LCEKnobSet(ch, static_cast<uint8_t>(c.a[0]), W(c, 1)); }},
    {"LCEKnobGet", 0, 1, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LCEKnobGet(ch, static_cast<uint8_t*>(c.out), W(c, 0)); }},
    {"NFKnobSet", 0, 0, false, Fit(kFit8, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.NFKnobSet(ch, static_cast<uint8_t>(c.a[0])); }},
    {"NFKnobGet", 0, 1, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.NFKnobGet(ch, static_cast<uint8_t*>(c.out)); }, true},
    {"CNFKnobSet", 0, 0, false, Fit(kFit8, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.CNFKnobSet(ch, static_cast<uint8_t>(c.a[0])); }},
    {"CNFKnobGet", 0, 1, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.CNFKnobGet(ch, static_cast<uint8_t*>(c.out)); }, true},
    {"CNFEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.CNFEnable(ch, B(c, 0), B(c, 1)); }},
    // The lux adaptation: a table in the host's layout (count, a spare
    // byte, eight u16 light nodes, eight knobs, the bias mode and value as
    // u16), the input mode as a word.
    {"LuxAdaptationOpModeSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LuxAdaptationOpModeSet(ch, W(c, 0), W(c, 1)); }},
    {"LuxAdaptationSuspend", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LuxAdaptationSuspend(ch, W(c, 0)); }},
    {"LuxAdaptationResume", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LuxAdaptationResume(ch, W(c, 0)); }},
    {"LuxAdaptationTableSet", kLuxRecord, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       sLATable t{};
       sLATableBias bias{};
       LuxFromRecord(static_cast<uint8_t const*>(c.data), &t, &bias);
       return g.LuxAdaptationTableSet(ch, W(c, 0), &t, &bias); }},
    {"LuxAdaptationTableGet", 0, kLuxRecord, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       sLATable t{};
       sLATableBias bias{};
       unsigned int const s = g.LuxAdaptationTableGet(ch, W(c, 0), &t, &bias);
       if (s == 0) LuxToRecord(t, bias, static_cast<uint8_t*>(c.out));
       return s; }, true},
    {"LuxAdaptationInputModeSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LuxAdaptationInputModeSet(ch, W(c, 0)); }},
    {"LuxAdaptationInputModeGet", 0, 4, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint32_t mode = 0;
       unsigned int const s = g.LuxAdaptationInputModeGet(ch, &mode);
       std::memcpy(c.out, &mode, sizeof mode);
       return s; }, true},
    // The adaptive lens shading: the polynomial's coefficients come as
    // `count` s64 (at most the table's four are read), the profile set as
    // the host's whole record.
    {"ALSPolynomialTableSet", 0, 0, false, Fit(kFit8, {0, 1}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint32_t const n = c.a[1] < kAlgoALSCoeffs ? static_cast<uint32_t>(c.a[1]) : kAlgoALSCoeffs;
       if (n && (!c.data || c.size < 8 * n)) return kAlgoControlRefused;
       int64_t coeffs[kAlgoALSCoeffs] = {};
       if (n) std::memcpy(coeffs, c.data, 8 * n);
       return g.ALSPolynomialTableSet(ch, static_cast<uint8_t>(c.a[0]), static_cast<uint8_t>(c.a[1]), W(c, 2), coeffs); }},
    {"ALSTestPatternSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ALSTestPatternSet(ch, W(c, 0)); }},
    {"ALSFastmodeEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ALSFastmodeEnable(ch, B(c, 0)); }},
    {"FlashLSCEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.FlashLSCEnable(ch, B(c, 0)); }},
    {"ALS2ProfileSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       if (!c.data) return kAlgoControlRefused;
       return g.ALS2ProfileSet(ch, c.data, c.size); }},
    // The host's lens-shading tables as its whole records (checked by the
    // control against their lengths).
    {"LsParamsFullImageSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       if (!c.data) return kAlgoControlRefused;
       return g.LsParamsFullImageSet(ch, c.data, c.size); }},
    {"FlashLsParamsFullImageSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       if (!c.data) return kAlgoControlRefused;
       return g.FlashLsParamsFullImageSet(ch, c.data, c.size); }},
    // The spatial filter's gain adaptation (eight gains, then eight knobs)
    // and radial gains (257 u16 with their radius scale).
    {"RNFKnobGainAdaptationEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.RNFKnobGainAdaptationEnable(ch, B(c, 0)); }},
    {"RNFKnobGainAdaptationTableSet", kGainRecord, 0, false, Fit(kFit16, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint16_t gains[kAlgoKnobGainPoints];
       uint8_t knobs[kAlgoKnobGainPoints];
       std::memcpy(gains, c.data, sizeof gains);
       std::memcpy(knobs, static_cast<uint8_t const*>(c.data) + sizeof gains, sizeof knobs);
       return g.RNFKnobGainAdaptationTableSet(ch, H(c, 0), gains, knobs); }},
    {"RNFKnobGainAdaptationTableGet", 0, 2 + kGainRecord, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint16_t count = 0, gains[kAlgoKnobGainPoints] = {};
       uint8_t knobs[kAlgoKnobGainPoints] = {};
       unsigned int const s = g.RNFKnobGainAdaptationTableGet(ch, &count, gains, knobs);
       auto* out = static_cast<uint8_t*>(c.out);
       std::memcpy(out, &count, sizeof count);
       std::memcpy(out + 2, gains, sizeof gains);
       std::memcpy(out + 2 + sizeof gains, knobs, sizeof knobs);
       return s; }, true},
    // The spatial filter's optical centre (x, y).
    {"RNFOptCenterSet", 0, 0, false, Fit(kFit16, {0, 1}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.RNFOptCenterSet(ch, H(c, 0), H(c, 1)); }},
    // The sensor's defect table {kind, count} with its count of u32
    // entries; a record shorter than its count is refused.
    {"DefectivePixelTableConfig", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       if (c.a[0] > 0xFFFFFFFFu || c.a[1] > kAlgoDPCStaticCapacity / 4 || uint64_t{c.size} < 4 * c.a[1] ||
           (c.a[1] && !c.data))
         return kAlgoControlRefused;
       return g.DefectivePixelTableConfig(ch, c.data, 4 * W(c, 1), W(c, 0), W(c, 1)); }},
    {"RNFRadiusScaleSet", 0, 0, false, Fit(kFit16, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.RNFRadiusScaleSet(ch, H(c, 0)); }},
    {"RNFRadialGainsInit", kRadialRecord, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint16_t gains[kAlgoCurvePoints];
       std::memcpy(gains, c.data, sizeof gains);
       return g.RNFRadialGainsInit(ch, gains); }},
    // The temporal filter's averaging and its parameter arrays (5, 5, 3
    // and 3 words).
    {"TFTNRAverageEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.TFTNRAverageEnable(ch, W(c, 0), W(c, 1)); }},
    {"TFTNRAverageFrameCountSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.TFTNRAverageFrameCountSet(ch, W(c, 0)); }},
    {"CTFParamSet", kCtfRecord, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint32_t a[5], b[5], d3[3], e3[3];
       auto const* p = static_cast<uint8_t const*>(c.data);
       std::memcpy(a, p, sizeof a);
       std::memcpy(b, p + 20, sizeof b);
       std::memcpy(d3, p + 40, sizeof d3);
       std::memcpy(e3, p + 52, sizeof e3);
       return g.CTFParamSet(ch, a, b, d3, e3); }},
    // The back end's tone mapping mode and distortion correction: flags,
    // strengths as their floats' bits, the strength query's 13 words (a
    // 64-bit value, then c0-c10) at the address the controller gives.
    {"LTMProcModeSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.LTMProcModeSet(ch, W(c, 0)); }},
    {"TileGDCEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.TileGDCEnable(ch, B(c, 0), B(c, 1), B(c, 2), B(c, 3)); }},
    {"TileGDCStrengthSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint32_t const bits[2] = {W(c, 0), W(c, 1)};
       float f[2];
       std::memcpy(f, bits, sizeof f);
       return g.TileGDCStrengthSet(ch, f[0], f[1]); }},
    {"MaxGDCStrengthGet", 0, 4, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       auto const* words = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(c.a[0]));
       if (!words) return kAlgoControlRefused;
       sAlgoGdcQueryConfig cfg{};
       std::memcpy(&cfg.value, words, sizeof cfg.value);
       std::memcpy(cfg.c, words + sizeof cfg.value, 11 * sizeof cfg.c[0]);
       float strength = 0;
       unsigned int const s = g.MaxGDCStrengthGet(ch, cfg, &strength);
       std::memcpy(c.out, &strength, sizeof strength);
       return s; }},
    {"RawPDPEnable", 0, 0, false, Fit(kFit8, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.RawPDPEnable(ch, static_cast<uint8_t>(c.a[0])); }},
    // A slave camera's processing mode; the capture's phase-detection raw
    // and focus-pixel data outputs (two flags each).
    {"SlaveCameraProcessingConfig", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.SlaveCameraProcessingConfig(ch, W(c, 0)); }},
    {"PDCRawEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.PDCRawEnable(ch, B(c, 0), B(c, 1)); }},
    {"FPCDataEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.FPCDataEnable(ch, B(c, 0), B(c, 1)); }},
    // The auxiliary scaler cascaded behind the main one, or not.
    {"AuxSclCascadeEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.AuxSclCascadeEnable(ch, B(c, 0)); }},
    // The multi-band noise filter: mode, flag, use case.
    {"MBNREnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.MBNREnable(ch, W(c, 0), B(c, 1), W(c, 2)); }},
    // Its settings of one level {first, second, level, use case} and the
    // raw noise filter's strength {strength, use case}.
    {"MBNRConfig", 0, 0, false, Fit(kFit8, {0, 1, 2}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.MBNRConfig(ch, static_cast<uint8_t>(c.a[0]), static_cast<uint8_t>(c.a[1]), static_cast<uint8_t>(c.a[2]), W(c, 3)); }},
    {"RNFStrengthSet", 0, 0, false, Fit(kFit8, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.RNFStrengthSet(ch, static_cast<uint8_t>(c.a[0]), W(c, 1)); }},
    // A sub-block's updates held or let go {block, lock, a wait flag the
    // control does not take}.
    {"SubBlockLock", 0, 0, false, Fit(kFit32, {0}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.SubBlockLock(ch, static_cast<int32_t>(W(c, 0)), B(c, 1)); }},
    // The back-end scaler's output part that holds image: the question's
    // 14 words (a 64-bit value, then 12) at the address the controller
    // gives, the rectangle into the reply.
    {"BESOutputValidRectGet", 0, kRect, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       auto const* words = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(c.a[0]));
       if (!words) return kAlgoControlRefused;
       sAlgoGdcQueryConfig cfg{};
       std::memcpy(&cfg.value, words, sizeof cfg.value);
       std::memcpy(cfg.c, words + sizeof cfg.value, sizeof cfg.c);
       sBTRect rect{};
       unsigned int const s = g.BESOutputValidRectGet(ch, cfg, &rect);
       if (s == 0) std::memcpy(c.out, &rect, sizeof rect);
       return s; }},
    // The manual ISP control: a type's switch {type, mode}; the settings
    // of the white balance (three u16 gains; the flag for the alternate
    // set), the colour matrix (nine s16), the tone curve and the local
    // tone mapping's curve (257 u16 each) and the local tone mapping's
    // entries {flag, count} with their record. A record too short for its
    // settings is refused.
    {"ManualControlEnable", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ManualControlEnable(ch, W(c, 0), W(c, 1)); }},
    {"ManualControlConfigWB", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint16_t gains[3];
       if (!c.data || c.size < sizeof gains) return kAlgoControlRefused;
       std::memcpy(gains, c.data, sizeof gains);
       return g.ManualControlConfigWB(ch, gains, B(c, 0)); }},
    {"ManualControlConfigCCM", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       int16_t matrix[9];
       if (!c.data || c.size < sizeof matrix) return kAlgoControlRefused;
       std::memcpy(matrix, c.data, sizeof matrix);
       return g.ManualControlConfigCCM(ch, matrix); }},
    {"ManualControlConfigGTC", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint16_t curve[kAlgoCurvePoints];
       if (!c.data || c.size < sizeof curve) return kAlgoControlRefused;
       std::memcpy(curve, c.data, sizeof curve);
       return g.ManualControlConfigGTC(ch, curve); }},
    {"ManualControlConfigLTMGTC", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint16_t curve[kAlgoCurvePoints];
       if (!c.data || c.size < sizeof curve) return kAlgoControlRefused;
       std::memcpy(curve, c.data, sizeof curve);
       return g.ManualControlConfigLTMGTC(ch, curve); }},
    {"ManualControlConfigLTM", 0, 0, false, Fit(kFit16, {1}), [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       return g.ManualControlConfigLTM(ch, B(c, 0), H(c, 1), c.data, c.data ? c.size : 0); }},
    // The ratio comes as its float's bits.
    {"AEMasterSlaveRatioSet", 0, 0, false, 0, [](CAlgoControl& g, unsigned long ch, sAlgoCall const& c) {
       uint32_t const bits = W(c, 0);
       float ratio;
       std::memcpy(&ratio, &bits, sizeof ratio);
       return g.AEMasterSlaveRatioSet(ch, ratio); }},
};

}  // namespace

uint64_t CDSFlowPorts::AlgoControlOp(char const* component, char const* operation, sArgs const& a, void const* data,
                                     uint32_t dataSize, void* out, uint32_t size) {
  CAlgoControlWendo* algo = flow ? flow->AlgoControl() : nullptr;
  CAlgoControlProcBase* proxy = nullptr;
  bool const direct = Is(component, "CAlgoControl");
  if (Is(component, "CAlgoControlBayerProc")) proxy = flow ? flow->BayerProxy() : nullptr;
  if (Is(component, "CAlgoControlNoiClrProc")) proxy = flow ? flow->NoiClrProxy() : nullptr;
  if (Is(component, "CAlgoControlBESProc")) proxy = flow ? flow->BESProxy() : nullptr;
  // The control itself serves the graph's channels; a proxy maps the
  // channel to its controls (and refuses what maps past them).
  bool const reachable = direct ? algo && a[0] < flow->ChannelCount() : proxy != nullptr;
  unsigned long const ch = static_cast<unsigned long>(a[0]);
  // The proxies' own operations: their component numbers are theirs.
  if (!direct && Is(operation, "ComponentEnable")) {
    if (!proxy || a[1] > 0xFFFFu) return kFailed;
    return proxy->ComponentEnable(ch, static_cast<int>(a[1]), a.Flag(2), a.Flag(3));
  }
  // A proxy's component region {channel, component, x, y, width, height,
  // wait}: the component mapped to the control's, a field past its width
  // refused before anything is posted.
  if (!direct && Is(operation, "ComponentRegionSet")) {
    if (!proxy || a[1] > 0xFFFFu) return kFailed;
    for (unsigned i = 2; i <= 5; ++i)
      if (a[i] > 0xFFFFFFFFu) return kFailed;
    sBTRect const rect{a.U32(2), a.U32(3), a.U32(4), a.U32(5)};
    return proxy->ComponentRegionSet(ch, static_cast<int>(a[1]), &rect, a.Flag(6));
  }
  if (Is(operation, "ThumbnailConfigSet")) {
    CAlgoControlNoiClrProc* noiClr = flow ? flow->NoiClrProxy() : nullptr;
    if (!Is(component, "CAlgoControlNoiClrProc") || !noiClr || a[1] > 0xFFFFu || a[2] > 0xFFFFu) return kFailed;
    return noiClr->ThumbnailConfigSet(ch, static_cast<uint16_t>(a[1]), static_cast<uint16_t>(a[2]), a.U32(3), a.U32(4));
  }
  if (direct && Is(operation, "CameraProcessingConfig")) return reachable ? algo->CameraProcessingConfig(ch, a.U32(1)) : kFailed;
  bool const bayer = Is(component, "CAlgoControlBayerProc"), noiClr = Is(component, "CAlgoControlNoiClrProc");
  // A proxy's property read {channel, key}: the primary's value alone, a
  // pair without a primary refused (its all-ones status).
  if (!direct && Is(operation, "PropertyRead")) {
    if (!proxy || a[1] > 0xFFFFFFFFu) return kFailed;
    uint32_t value = 0;
    return proxy->PropertyRead(ch, a.U32(1), &value) == 0 ? value : kFailed;
  }
  // The noise/colour proxy's sub-block lock {channel, component, lock,
  // wait}: the proxy's component mapped to the control's block.
  if (noiClr && Is(operation, "SubBlockLock")) {
    if (!proxy || a[1] > 0xFFFFu) return kFailed;
    return static_cast<CAlgoControlNoiClrProc*>(proxy)->SubBlockLock(ch, static_cast<int>(a[1]), a.Flag(2), a.Flag(3));
  }
  // The back-end proxy's interleaving {channel, value}.
  if (Is(component, "CAlgoControlBESProc") && Is(operation, "InterleaveSet")) {
    if (!proxy || a[1] > 0xFFFFFFFFu) return kFailed;
    return static_cast<CAlgoControlBESProc*>(proxy)->InterleaveSet(a.U32(1), ch);
  }
  // A processing window of the Bayer or noise/colour block on or off
  // {channel, window, enable}: the proxy's component of that number,
  // waited for.
  if ((bayer || noiClr) && Is(operation, "WindowEnable")) {
    if (!proxy || a[1] > 0xFFFFu) return kFailed;
    return proxy->ComponentEnable(ch, static_cast<int>(a[1]), a.Flag(2), true);
  }
  // The Bayer block's spatial noise filter on or off {channel, enable,
  // binning mode}: the binning mode (a byte) has no handler of its own in
  // the controls, so only the enable is posted.
  if (bayer && Is(operation, "NoiseFilterEnable")) {
    if (!proxy || a[2] > 0xFFu) return kFailed;
    bool const on = a.Flag(1);
    return proxy->Both(ch, [on](CAlgoControl* g, unsigned long c) { return g->RNFEnable(c, on); });
  }
  // The noise/colour block's gamma memory loaded from the base gamma
  // table {channel, entries}: 1 to 257 entries from the first.
  if (noiClr && Is(operation, "BaseGammaSet")) {
    if (!proxy || a[1] == 0 || a[1] > kAlgoCurvePoints) return kFailed;
    uint16_t table[kAlgoCurvePoints];
    std::memcpy(table, CToneCurveDrv::BaseGamma(), sizeof table);
    auto const count = static_cast<uint16_t>(a[1]);
    return proxy->Both(ch, [&](CAlgoControl* g, unsigned long c) {
      return g->GammaMemAccess(c, table, 0, false, count, true);
    });
  }
  for (sAlgoOp const& op : kAlgoOps) {
    if (!Is(operation, op.name)) continue;
    if (!reachable) return kFailed;
    // A record of the wrong size, a reply that does not fit, a value past
    // its width: refused, nothing posted.
    if (op.record && (!data || dataSize != op.record)) return kFailed;
    if (op.reply && (!out || size < op.reply)) return kFailed;
    for (unsigned i = 0; i + 1 < sArgs::kMax; ++i)
      if (a[i + 1] > kFitLimit[op.widths >> 2 * i & 3u]) return kFailed;
    sAlgoCall const call{a.v + 1, a.count ? a.count - 1 : 0, data, out, dataSize};
    if (direct) return op.run(*algo, ch, call);
    if (op.answers) {
      // A read through a proxy answers the first control's value.
      uint64_t value = 0;
      bool first = true;
      unsigned int const s = proxy->Both(ch, [&](CAlgoControl* g, unsigned long c) {
        if (first) value = op.run(*g, c, call);
        first = false;
        return 0u;
      });
      return s == 0 ? value : kFailed;
    }
    auto const run = [&](CAlgoControl* g, unsigned long c) { return op.run(*g, c, call); };
    return op.primaryOnly ? proxy->Primary(ch, run) : proxy->Both(ch, run);
  }
  return NothingServes();
}

CDPCVelmor* CDSFlowPorts::DefectFilter(uint64_t channel) const {
  if (!flow || channel >= flow->ChannelCount() || !flow->Channel(channel)) return nullptr;
  return flow->Channel(channel)->hDpc;
}

// The channel's defect-pixel filter: its overrides and correction mode
// with the values after the channel in the filter's order, its Start and
// Stop. A value past its field's width (a signed 32-bit control value, a
// 32-bit count, 16-bit thresholds, 8-bit maxima, masks and mode) is
// refused before anything is posted.
uint64_t CDSFlowPorts::Defects(char const* operation, sArgs const& a, void const* data, uint32_t dataSize) {
  CDPCVelmor* dpc = DefectFilter(a[0]);
  // {channel, count} with the count's u32 entries (the sensor's static
  // defects); a record shorter than its count is refused.
  if (Is(operation, "StaticDefectsTableSet")) {
    if (!dpc || a[1] > 0xFFFFFFFFu || uint64_t{dataSize} < 4 * a[1] || (a[1] && !data)) return kFailed;
    return dpc->StaticDefectsTableSet(data, a.U32(1));
  }
  auto fits = [&](unsigned from, unsigned to, uint64_t max) {
    for (unsigned i = from; i <= to; ++i)
      if (a[i] > max) return false;
    return true;
  };
  if (Is(operation, "CtrlValueOverride")) {
    int64_t const v = static_cast<int64_t>(a[1]);
    if (!dpc || v < INT32_MIN || v > INT32_MAX) return kFailed;
    return dpc->CtrlValueOverride(static_cast<int>(v), a.Flag(2));
  }
  if (Is(operation, "MaxDynCountOverride")) {
    if (!dpc || !fits(1, 1, 0xFFFFFFFFu)) return kFailed;
    return dpc->MaxDynCountOverride(a.U32(1), a.Flag(2));
  }
  using Threshold = unsigned int (CDPCVelmor::*)(uint16_t, uint16_t, uint16_t, uint16_t, uint8_t);
  struct {
    char const* name;
    Threshold run;
  } const thresholds[] = {{"DynThreshold0Override", &CDPCVelmor::DynThreshold0Override},
                          {"DynThreshold1Override", &CDPCVelmor::DynThreshold1Override},
                          {"DespThreshold0Override", &CDPCVelmor::DespThreshold0Override},
                          {"DespThreshold1Override", &CDPCVelmor::DespThreshold1Override}};
  for (auto const& t : thresholds) {
    if (!Is(operation, t.name)) continue;
    if (!dpc || !fits(1, 4, 0xFFFFu) || !fits(5, 5, 0xFFu)) return kFailed;
    return (dpc->*t.run)(static_cast<uint16_t>(a[1]), static_cast<uint16_t>(a[2]), static_cast<uint16_t>(a[3]),
                         static_cast<uint16_t>(a[4]), static_cast<uint8_t>(a[5]));
  }
  using Maximum = unsigned int (CDPCVelmor::*)(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t);
  struct {
    char const* name;
    Maximum run;
  } const maxima[] = {{"MaxCornerOverride", &CDPCVelmor::MaxCornerOverride},
                      {"MaxEdgeOverride", &CDPCVelmor::MaxEdgeOverride},
                      {"MaxCenterOverride", &CDPCVelmor::MaxCenterOverride}};
  for (auto const& m : maxima) {
    if (!Is(operation, m.name)) continue;
    if (!dpc || !fits(1, 5, 0xFFu)) return kFailed;
    return (dpc->*m.run)(static_cast<uint8_t>(a[1]), static_cast<uint8_t>(a[2]), static_cast<uint8_t>(a[3]),
                         static_cast<uint8_t>(a[4]), static_cast<uint8_t>(a[5]));
  }
  if (Is(operation, "CorrectionModeSet")) {
    if (!dpc || !fits(1, 1, 0xFFu)) return kFailed;
    return dpc->CorrectionModeSet(static_cast<unsigned char>(a[1]));
  }
  // The low-light lux level (16 bits) and its flag {channel, lux, flag}.
  if (Is(operation, "LowLightLuxLevelSet")) {
    if (!dpc || !fits(1, 1, 0xFFFFu)) return kFailed;
    return dpc->LowLightLuxSet(static_cast<uint16_t>(a[1]), a.Flag(2));
  }
  if (Is(operation, "Start")) return dpc ? dpc->Start() : kFailed;
  if (Is(operation, "Stop")) return dpc ? dpc->Stop() : kFailed;
  return NothingServes();
}

bool CDSFlowPorts::WindowThroughFacade(CAlgoControlFEStat* facade, char const* operation, sArgs const& a,
                                       void const* data, uint32_t dataSize, void* out, uint32_t size,
                                       uint64_t* status) {
  struct sWindowOp {
    char const* name;
    uint32_t op;
  };
  static constexpr sWindowOp kSetters[] = {
      {"AEWindowSet", kStatAEWindowSet}, {"AWBWindowSet", kStatAWBWindowSet}, {"AFWindowSet", kStatAFWindowSet}};
  static constexpr sWindowOp kEnables[] = {{"AEWindowEnable", kStatAEWindowEnable},
                                           {"AWBWindowEnable", kStatAWBWindowEnable},
                                           {"AFWindowEnable", kStatAFWindowEnable}};
  static constexpr sWindowOp kGetters[] = {
      {"AEWindowGet", kStatAEWindowGet}, {"AWBWindowGet", kStatAWBWindowGet}, {"AFWindowGet", kStatAFWindowGet}};
  // The facade's statuses are the filter's and the control's: kFailed only
  // for what the ports refuse themselves.
  auto answer = [status](unsigned int s) {
    *status = s;
    return true;
  };
  for (sWindowOp const& w : kSetters) {
    if (!Is(operation, w.name)) continue;
    sStatWindowSetArgs const args{static_cast<int32_t>(a.U32(1)), {a.U32(2), a.U32(3), a.U32(4), a.U32(5)},
                                  static_cast<uint8_t>(a.Flag(6))};
    return answer(flow_algo::FacadeCall(facade, w.op, &args, sizeof args, nullptr));
  }
  for (sWindowOp const& w : kEnables) {
    if (!Is(operation, w.name)) continue;
    sStatWindowEnableArgs const args{static_cast<int32_t>(a.U32(1)), static_cast<uint8_t>(a.Flag(2)),
                                     static_cast<uint8_t>(a.Flag(3))};
    return answer(flow_algo::FacadeCall(facade, w.op, &args, sizeof args, nullptr));
  }
  for (sWindowOp const& w : kGetters) {
    if (!Is(operation, w.name)) continue;
    sStatWindowGetArgs const args{static_cast<int32_t>(a.U32(1))};
    sBTRect rect{};
    unsigned int const s = flow_algo::FacadeCall(facade, w.op, &args, sizeof args, &rect);
    if (out && s == 0) std::memcpy(out, &rect, size < sizeof rect ? size : sizeof rect);
    return answer(s);
  }
  if (Is(operation, "AFWindowsSet")) {
    // The controller's sixteen windows and their switches, as the host's
    // focus commands built them.
    if (!data || dataSize != sizeof(sCFEStatAFWindowsSet)) return answer(static_cast<unsigned int>(kFailed));
    sStatAFWindowsSetArgs args;
    std::memcpy(&args.windows, data, sizeof args.windows);
    args.apply = static_cast<uint8_t>(a.Flag(1));
    return answer(flow_algo::FacadeCall(facade, kStatAFWindowsSet, &args, sizeof args, nullptr));
  }
  if (Is(operation, "InputSizeConfig")) {
    sStatInputSizeArgs const args{a.U32(1), a.U32(2)};
    return answer(flow_algo::FacadeCall(facade, kStatInputSizeConfig, &args, sizeof args, nullptr));
  }
  // The components' switches and regions and the tile grids the
  // controller sets up at each start.
  if (Is(operation, "ComponentEnable")) {
    sStatComponentEnableArgs const args{a.U32(1), static_cast<uint8_t>(a.Flag(2)), static_cast<uint8_t>(a.Flag(3))};
    return answer(flow_algo::FacadeCall(facade, kStatComponentEnable, &args, sizeof args, nullptr));
  }
  if (Is(operation, "ComponentRegionSet")) {
    sStatComponentRegionArgs const args{a.U32(1), {a.U32(2), a.U32(3), a.U32(4), a.U32(5)},
                                        static_cast<uint8_t>(a.Flag(6))};
    return answer(flow_algo::FacadeCall(facade, kStatComponentRegionSet, &args, sizeof args, nullptr));
  }
  if (Is(operation, "TileSetup")) {
    sStatTileSetupArgs const args{static_cast<uint16_t>(a[1]), static_cast<uint16_t>(a[2]),
                                  {a.U32(3), a.U32(4), a.U32(5), a.U32(6)}, static_cast<uint8_t>(a.Flag(7))};
    return answer(flow_algo::FacadeCall(facade, kStatTileSetup, &args, sizeof args, nullptr));
  }
  if (Is(operation, "TileIntervalSet")) {
    sStatTileIntervalArgs const args{static_cast<uint16_t>(a[1]), static_cast<uint16_t>(a[2]),
                                     static_cast<uint8_t>(a.Flag(3))};
    return answer(flow_algo::FacadeCall(facade, kStatTileIntervalSet, &args, sizeof args, nullptr));
  }
  if (Is(operation, "AFTileSetup")) {
    sStatAFTileSetupArgs const args{{a.U32(1), a.U32(2), a.U32(3), a.U32(4)}, static_cast<uint8_t>(a.Flag(5))};
    return answer(flow_algo::FacadeCall(facade, kStatAFTileSetup, &args, sizeof args, nullptr));
  }
  return false;
}

namespace {
// The host's record of exactly sizeof(T) bytes into `*to`: false (nothing
// copied) for another size.
template <typename T>
bool RecordOf(void const* data, uint32_t size, T* to) {
  if (!data || size != sizeof(T)) return false;
  std::memcpy(static_cast<void*>(to), data, sizeof(T));
  return true;
}
}  // namespace

// The statistics filter's set-up the controller gives at a channel's
// reset and its default configuration: the pixel-filter selections (the
// fixed selection table's records 0-7 for the windows, 8 for the tiles),
// the black levels of the four colour channels, the second histogram's
// scale, pixel filter 0 passing every pixel, the second colour
// conversion, the gamma table, the pixel output, the phase-detection
// sensor description and the pre-scale. True with the filter's status
// (kFailed without a filter, for a record of the wrong size or an index
// past its table) when `operation` is one of them.
bool CDSFlowPorts::StatisticsSetUp(CFEStatWendo* filter, char const* operation, sArgs const& a, void const* data,
                                   uint32_t dataSize, uint64_t* status) {
  auto const answer = [status](uint64_t s) {
    *status = s;
    return true;
  };
  sCFEStatPixelFilterSelect const* select = GetPixelFilterSeletionConfig(a[0], k3AControlPixelFilterDefault);
  if (Is(operation, "AWBAEPixelFilterSel"))
    return answer(filter && a[1] < 8 ? filter->AWBAEPixelFilterSel(a.U32(1), &select[a[1]], a.Flag(2)) : kFailed);
  if (Is(operation, "TilePixelFilterSel")) return answer(filter ? filter->TilePixelFilterSel(&select[8], a.Flag(1)) : kFailed);
  // {channel, colour channel, gain, offset 0, offset 1, clip low, clip
  // high[, white level, bit depth]}.
  bool const blc = Is(operation, "BLCConfig"), iblc = Is(operation, "IBLCConfig"), af = Is(operation, "AFIBLCConfig");
  if (blc || iblc || af) {
    if (!filter || a[1] > 3 || a[2] > 0xFFFF) return answer(kFailed);
    auto const colour = static_cast<eColorChannel>(a[1]);
    auto const gain = static_cast<uint16_t>(a[2]);
    if (blc) return answer(filter->BLCConfig(colour, gain, a.U32(3), a.U32(4), a.U32(5), a.U32(6), a.U32(7), a.U32(8)));
    if (iblc) return answer(filter->IBLCConfig(colour, gain, a.U32(3), a.U32(4), a.U32(5), a.U32(6)));
    return answer(filter->AFIBLCConfig(colour, gain, a.U32(3), a.U32(4), a.U32(5), a.U32(6)));
  }
  if (Is(operation, "Hist1ConfigSet")) {
    sCFEStatHist1Config const h{{a.U32(1), a.U32(1), a.U32(1), a.U32(1)}, {}};
    return answer(filter ? filter->Hist1ConfigSet(&h) : kFailed);
  }
  if (Is(operation, "PixelFilterConfig")) {
    sCFEStatPixelFilterConfig const pass{0, 0, 1, {0, 0xFFFF, 0, 0xFFFF}, {-1, 0, 0, -1}, 0, 0xFFFF, 1};
    return answer(filter ? filter->PixelFilterConfig(&pass) : kFailed);
  }
  if (Is(operation, "CSC2ConfigSet")) {
    sFEStatCSC2Config csc;
    return answer(filter && RecordOf(data, dataSize, &csc) ? filter->CSC2ConfigSet(&csc) : kFailed);
  }
  // {channel, count} with the count's u16 entries.
  if (Is(operation, "CSCGammaSet")) {
    if (!filter || !data || a[1] > 0xFFFF || dataSize != 2 * a[1]) return answer(kFailed);
    return answer(filter->CSCGammaSet(static_cast<uint16_t const*>(data), static_cast<uint16_t>(a[1])));
  }
  if (Is(operation, "StatPixelOutputConfig"))
    return answer(filter ? filter->StatPixelOutputConfig(a.U32(1), a.U32(2)) : kFailed);
  // {statistics channel, channel}: the channel's capture's description of
  // its sensor's phase-detect pixels at its configuration (none for a
  // sensor without them).
  if (Is(operation, "PDPInfoSet")) {
    CImageCaptureWendo* capture = filter && a[1] < flow->ChannelCount() ? flow->ICGet(a[1]) : nullptr;
    CImageSensor* sensor = capture ? capture->ImageSensorGet() : nullptr;
    if (!sensor) return answer(kFailed);
    PDAF::Sensor description{};
    sensor->PDAFInfoGet(capture->ConfigIndex(), &description);
    return answer(filter->PDPInfoSet(description));
  }
  if (Is(operation, "PreScaleSet")) {
    if (!filter || a[3] > 0xFFFF || a[4] > 0xFFFF) return answer(kFailed);
    return answer(filter->PreScaleSet(a.U32(1), a.U32(2), static_cast<uint16_t>(a[3]), static_cast<uint16_t>(a[4])));
  }
  return false;
}

uint64_t CDSFlowPorts::Statistics(char const* operation, sArgs const& a, void const* data, uint32_t dataSize, void* out,
                                  uint32_t size) {
  // Which command and how its arguments (after the channel) travel: each
  // letter one argument, '2' a u16, '4' a u32, '1' a u8; the apply flag,
  // where the operation has one, is the last argument.
  struct sOp {
    char const* name;
    uint32_t id;
    char const* layout;
    bool apply;
  };
  static constexpr sOp kOps[] = {
      {"ModeSet", kFEStatModeSet, "4", true},
      {"InputSizeConfig", kFEStatInputSizeConfig, "44", false},
      {"ComponentEnable", kFEStatComponentEnable, "44", true},
      {"ComponentRegionSet", kFEStatComponentRegionSet, "44444", true},
      {"AEWindowSet", kFEStatAEWindowSet, "44444", true},
      {"AWBWindowSet", kFEStatAWBWindowSet, "44444", true},
      {"AFWindowSet", kFEStatAFWindowSet, "44444", true},
      {"AEWindowEnable", kFEStatAEWindowEnable, "44", true},
      {"AWBWindowEnable", kFEStatAWBWindowEnable, "44", true},
      {"AFWindowEnable", kFEStatAFWindowEnable, "44", true},
      {"TileIntervalSet", kFEStatTileIntervalSet, "22", true},
      {"TileSetup", kFEStatTileSetup, "224444", true},
      {"AFTileSetup", kFEStatAFTileSetup, "4444", true},
      {"DecimationConfig", kFEStatDecimationConfig, "11", false},
      {"AFFloatingWindowSet", kFEStatAFFloatingWindowSet, "2", true},
      // The crop-and-scale window: the preview's width and height, the
      // reference crop in raw pixels.
      {"CropScaleWindowSet", kFEStatCropScaleWindowSet, "224444", true},
      // A thumbnail's record: index, enable, generation and input select
      // (the filter refuses an index past its six).
      {"ThumbnailConfigSet", kFEStatThumbnailConfigSet, "2144", false},
      {"ThumbnailDownsampleSet", kFEStatThumbnailDownsampleSet, "22", false},
      {"AFCountValidPixEnableSet", kFEStatAFCountValidPixEnableSet, "1", false},
      // The face focus window: its switch, and its index and scale.
      {"AF4FDEnableSet", kFEStatAF4FDEnableSet, "1", true},
      {"AF4FDWindowSet", kFEStatAF4FDWindowSet, "22", true},
      // A bracketed capture's focus windows: each window's index and
      // rectangle, then the mark that they are all given.
      {"AFWindow4BracketCaptureSet", kFEStatAFWindow4BracketCaptureSet, "44444", true},
      {"AFWindow4BracketCaptureConfigured", kFEStatAFWindow4BracketCaptureConfigured, "", true},
  };
  CFEStatWendo* filter = StatisticsFilter(a[0]);
  // The colour conversions and the colour histogram read back, into the
  // caller's record (the conversions as their structures, the histogram as
  // its 58-byte record); kFailed without the filter or room.
  if (Is(operation, "CSCConfigGet") || Is(operation, "CSC2ConfigGet") || Is(operation, "ColorHistConfigGet")) {
    if (!filter || !out) return kFailed;
    auto const whole = [&](auto config, unsigned int (CFEStat::*get)(decltype(&config))) -> uint64_t {
      if (size < sizeof config) return kFailed;
      unsigned int const status = (filter->*get)(&config);
      std::memcpy(out, &config, sizeof config);
      return status;
    };
    if (Is(operation, "CSCConfigGet")) return whole(sFEStatCSCConfig{}, &CFEStat::CSCConfigGet);
    if (Is(operation, "CSC2ConfigGet")) return whole(sFEStatCSC2Config{}, &CFEStat::CSC2ConfigGet);
    sFEStatColorHistConfig h{};
    if (size < kFEStatColorHistRecord) return kFailed;
    unsigned int const status = filter->ColorHistConfigGet(&h);
    FEStatColorHistRecordWrite(h, static_cast<uint8_t*>(out));
    return status;
  }
  if (Is(operation, "CSCConfigSet")) {
    if (!filter || !data || dataSize < sizeof(sFEStatCSCConfig)) return kFailed;
    sFEStatCSCConfig c;
    std::memcpy(&c, data, sizeof c);
    return filter->CSCConfigSet(&c);
  }
  if (Is(operation, "ColorHistConfigSet")) {
    if (!filter || !data || dataSize < kFEStatColorHistRecord) return kFailed;
    sFEStatColorHistConfig const c = FEStatColorHistRecordRead(static_cast<uint8_t const*>(data));
    return filter->ColorHistConfigSet(&c);
  }
  if (Is(operation, "Reset")) return filter ? filter->Reset(a.Flag(1)) : kFailed;
  // The statistics windows for a zoom: the controller's record whole.
  if (Is(operation, "StatZoomUpdate")) {
    dsgeo::sStatZoom z;
    if (!filter || !RecordOf(data, dataSize, &z)) return kFailed;
    return filter->StatZoomUpdate(z.previewWidth, z.previewHeight, &z.crop, z.intervalX, z.intervalY, &z.tile,
                                  &z.afTile, &z.histogram, &z.thumbnail, z.thumbX, z.thumbY);
  }
  // The controller's diagnostic dump: the filter's statistics DMAs.
  if (Is(operation, "DMAInfo")) {
    if (!filter) return kFailed;
    filter->DMAInfo();
    return 0;
  }
  // The face focus window's source: {channel, enable, source channel,
  // apply}; the read answers the source channel itself.
  if (Is(operation, "AF4FDSourceSet")) return filter ? filter->AF4FDSourceSet(a.Flag(1), a[2], a.Flag(3)) : kFailed;
  if (Is(operation, "AF4FDSourceGet")) {
    uint64_t source = 0;
    unsigned int const status = filter ? filter->AF4FDSourceGet(&source, true) : kFailed;
    // Into the caller's u32 with the filter's status, or as the answer.
    if (out && size >= sizeof(uint32_t)) {
      uint32_t const v = static_cast<uint32_t>(source);
      if (status == 0) std::memcpy(out, &v, sizeof v);
      return status;
    }
    return status == 0 ? source : kFailed;
  }
  if (Is(operation, "RawAvgModeEnable")) return filter ? filter->RawAvgModeEnable(a.Flag(1)) : kFailed;
  // The next frame's colour histogram (4096 u32) into the caller's record,
  // which must hold it whole; the filter refuses while it does not stream
  // or the histogram is off.
  if (Is(operation, "ColorHistCapture")) {
    constexpr uint32_t kHistogram = 4096 * sizeof(uint32_t);
    if (!filter || !out || size < kHistogram) return kFailed;
    return filter->ColorHistCapture(static_cast<uint32_t*>(out));
  }
  // The 2D focus filters {channel, colour space, filter} with their nine
  // s16 coefficients sent or read back.
  bool const coefSet = Is(operation, "AF2DFilterCoefSet"), coefGet = Is(operation, "AF2DFilterCoefGet");
  if (coefSet || coefGet) {
    constexpr uint32_t kCoefficients = 9 * sizeof(int16_t);
    if (!filter || a[1] > 1 || a[2] > 0xFFFF) return kFailed;
    auto const space = static_cast<eFEAF2DFitlerColorSpace>(a[1]);
    auto const index = static_cast<uint16_t>(a[2]);
    int16_t k[9] = {};
    if (coefSet) {
      if (!data || dataSize != kCoefficients) return kFailed;
      std::memcpy(k, data, sizeof k);
      return filter->AF2DFilterCoefSet(space, index, k);
    }
    if (!out || size < kCoefficients) return kFailed;
    unsigned int const s = filter->AF2DFilterCoefGet(space, index, k);
    if (s == 0) std::memcpy(out, k, sizeof k);
    return s;
  }
  // The horizontal focus filter: its 16 s16 coefficients sent, its four
  // switches, its sum mode with four switches, its four thresholds.
  if (Is(operation, "AFHorzFiltCoefSet")) {
    int16_t k[16];
    if (!filter || !data || dataSize != sizeof k) return kFailed;
    std::memcpy(k, data, sizeof k);
    return filter->AFHorzFiltCoefSet(k);
  }
  if (Is(operation, "AFHorzFiltEnableSet"))
    return filter ? filter->AFHorzFiltEnableSet(a.Flag(1), a.Flag(2), a.Flag(3), a.Flag(4)) : kFailed;
  if (Is(operation, "AFHorzFiltSumModeSet")) {
    if (!filter || a[1] > 0xFFFF) return kFailed;
    return filter->AFHorzFiltSumModeSet(static_cast<uint16_t>(a[1]), a.Flag(2), a.Flag(3), a.Flag(4), a.Flag(5));
  }
  if (Is(operation, "AFHorzFiltThdSet")) {
    for (unsigned i = 1; i <= 4; ++i)
      if (a[i] > 0xFFFF) return kFailed;
    if (!filter) return kFailed;
    return filter->AFHorzFiltThdSet(static_cast<uint16_t>(a[1]), static_cast<uint16_t>(a[2]), static_cast<uint16_t>(a[3]),
                                    static_cast<uint16_t>(a[4]));
  }
  if (Is(operation, "OutputStatsConfig")) {
    if (!filter || !data || dataSize < sizeof(sCFEStatsOutConfig)) return kFailed;
    sCFEStatsOutConfig config;
    std::memcpy(&config, data, sizeof config);
    return filter->OutputStatsConfig(&config, a.Flag(1));
  }
  if (Is(operation, "ConfigGet")) {
    sCFEStatConfig config{};
    unsigned int const s = filter ? filter->ConfigGet(&config) : static_cast<unsigned int>(kFailed);
    // The controller reads the total and the alignment as two words.
    uint32_t const words[2] = {static_cast<uint32_t>(config.totalSize), static_cast<uint32_t>(config.alignment)};
    if (out && s == 0) std::memcpy(out, words, size < sizeof words ? size : sizeof words);
    return s;
  }
  if (Is(operation, "ModeGet")) {
    eStreamingMode mode{};
    unsigned int const s = filter ? filter->ModeGet(&mode) : static_cast<unsigned int>(kFailed);
    uint32_t const word = static_cast<uint32_t>(mode);
    if (out && s == 0) std::memcpy(out, &word, size < sizeof word ? size : sizeof word);
    return s;
  }
  if (uint64_t status = kFailed; StatisticsSetUp(filter, operation, a, data, dataSize, &status)) return status;
  // The window operations and the input size go through the channel's
  // facade, which reaches what configures the channel's statistics now:
  // the algorithm control, the statistics filter or both.
  if (CAlgoControlFEStat* facade = flow && a[0] < flow->ChannelCount() ? flow->AlgoCtrlFEStatGet(a[0]) : nullptr) {
    uint64_t status = kFailed;
    if (WindowThroughFacade(facade, operation, a, data, dataSize, out, size, &status)) return status;
  }
  bool const ae = Is(operation, "AEWindowGet"), awb = Is(operation, "AWBWindowGet"), af = Is(operation, "AFWindowGet");
  if (ae || awb || af) {
    sBTRect rect{};
    int const index = static_cast<int>(a[1]);
    unsigned int const s = !filter ? static_cast<unsigned int>(kFailed)
                           : ae    ? filter->AEWindowGet(index, &rect)
                           : awb   ? filter->AWBWindowGet(index, &rect)
                                   : filter->AFWindowGet(index, &rect);
    if (out && s == 0) std::memcpy(out, &rect, size < sizeof rect ? size : sizeof rect);
    return s;
  }
  for (sOp const& op : kOps) {
    if (!Is(operation, op.name)) continue;
    if (!filter) return kFailed;
    uint8_t payload[40];
    uint8_t* p = payload;
    unsigned k = 1;
    for (char const* l = op.layout; *l; ++l, ++k) {
      if (*l == '1') Put8(p, a[k]);
      if (*l == '2') Put16(p, a[k]);
      if (*l == '4') Put32(p, a[k]);
    }
    bool const apply = op.apply ? a.Flag(k) : true;
    return filter->Post(op.id, apply, payload, static_cast<uint32_t>(p - payload));
  }
  return NothingServes();
}

bool CDSFlowPorts::sRails::IsPowerOn(unsigned long c, uint32_t rail) {
  return CPowerSupply::instance && CPowerSupply::instance->IsPowerOn(c, rail);
}
int CDSFlowPorts::sRails::TurnOnPower(unsigned long c, uint32_t rail) {
  return CPowerSupply::instance ? CPowerSupply::instance->TurnOnPower(c, rail) : -1;
}
int CDSFlowPorts::sRails::TurnOffPower(unsigned long c, uint32_t rail) {
  return CPowerSupply::instance ? CPowerSupply::instance->TurnOffPower(c, rail) : -1;
}

uint64_t CDSFlowPorts::Power(char const* operation, sArgs const& a) {
  CPowerSupply* supply = CPowerSupply::instance;
  if (!supply || a[0] >= CPowerSupply::kChannels) return kFailed;
  if (Is(operation, "TurnOnPower")) return Status(supply->TurnOnPower(a[0], a.U32(1)));
  if (Is(operation, "TurnOffPower")) return Status(supply->TurnOffPower(a[0], a.U32(1)));
  if (Is(operation, "WaitHWReady")) return Status(supply->WaitHWReady());
  if (Is(operation, "IsPowerOn")) return supply->IsPowerOn(a[0], a.U32(1)) ? 1 : 0;
  return NothingServes();
}

CPDAFFilterPort CDSFlowPorts::sPdafPort::Now() const {
  return CPDAFFilterPort(owner && owner->flow ? owner->flow->PDAF() : nullptr);
}

uint64_t CDSFlowPorts::PhaseDetection(char const* operation, sArgs const& a, void const* data, uint32_t dataSize,
                                      void* out, uint32_t size) {
  CPDAF* pdaf = flow ? flow->PDAF() : nullptr;
  // The one channel-free operation: how a multi-camera group shares focus.
  if (Is(operation, "setMultiCamBehavior")) {
    if (!pdaf) return kFailed;
    return pdaf->setMultiCamBehavior(static_cast<PDAFMultiCamBehavior>(static_cast<int32_t>(a.U32(0))));
  }
  if (!pdaf || a[0] >= CPDAF::kChannels) {
    if (Is(operation, "isEnabled")) return 0;
    return NothingServes(kFailed);
  }
  unsigned long const c = static_cast<unsigned long>(a[0]);
  if (Is(operation, "isEnabled")) return pdaf->isEnabled(c) ? 1 : 0;
  if (Is(operation, "PropertyWrite")) return pdaf->PropertyWrite(c, a.U32(1), a.U32(2), -1);
  if (Is(operation, "PropertyRead")) {
    // The stored value into the caller's record; the status answers.
    if (!out || size < 4) return kFailed;
    uint32_t value = 0;
    unsigned int const s = pdaf->PropertyRead(c, a.U32(1), &value);
    if (s == 0) std::memcpy(out, &value, 4);
    return s;
  }
  if (Is(operation, "focusNow")) {
    if (!data || dataSize < sCIspCmdVelmorChAFFocusNow::kSize) return kFailed;
    sCIspCmdVelmorChAFFocusNow record;
    std::memcpy(record.bytes, data, sizeof record.bytes);
    return pdaf->focusNow(c, &record);
  }
  if (Is(operation, "setUserDefinedROI")) {
    // 16 windows of four u16 in thousandths, then 16 weights.
    constexpr uint32_t kWindows = 16, kRecord = kWindows * 8 + kWindows;
    if (!data || dataSize < kRecord) return kFailed;
    auto const* p = static_cast<uint8_t const*>(data);
    sCIspRectNormalized windows[kWindows];
    for (uint32_t k = 0; k < kWindows; ++k) {
      uint16_t w[4];
      std::memcpy(w, p + 8 * k, sizeof w);
      windows[k] = {w[0], w[1], w[2], w[3]};
    }
    return pdaf->setUserDefinedROI(c, windows, p + 8 * kWindows, a.Flag(1));
  }
  if (Is(operation, "setVisibleRect")) {
    sCIspRectNormalized const r{a.U32(1), a.U32(2), a.U32(3), a.U32(4)};
    return pdaf->setVisibleRect(c, r, a.Flag(5));
  }
  if (Is(operation, "SensorSetup")) {
    // The capture's description of its sensor's configuration: a sensor
    // without phase-detect pixels leaves the channel unconfigured. The
    // algorithm control takes the same record for the raw scalers'
    // phase-detect pixel set-ups.
    CImageCaptureWendo* capture = c < flow->ChannelCount() ? flow->ICGet(c) : nullptr;
    CImageSensor* sensor = capture ? capture->ImageSensorGet() : nullptr;
    if (!sensor) return 0;
    PDAF::Sensor s{};
    sensor->PDAFInfoGet(capture->ConfigIndex(), &s);
    if (!s.descr) return 0;
    if (CAlgoControlWendo* algo = flow->AlgoControl()) algo->PDAFSensorSet(c, &s);
    return pdaf->configure(c, s);
  }
  return NothingServes();
}

uint64_t CDSFlowPorts::Motion(char const* operation, sArgs const& a) {
  CMotionCaptureLUMBRE* motion = flow ? flow->MotionCaptureGet() : nullptr;
  if (!motion || a[0] >= flow->ChannelCount()) return kFailed;
  if (Is(operation, "StartCapture")) return motion->StartCapture();
  if (Is(operation, "StopCapture")) return motion->StopCapture();
  return NothingServes();
}

uint64_t CDSFlowPorts::Lens(char const* operation, sArgs const& a) {
  CLensControllerWendo* lens = flow ? flow->LensControllerGet() : nullptr;
  if (!lens || a[0] >= CLensController::kChannels) return kFailed;
  unsigned long const c = static_cast<unsigned long>(a[0]);
  if (Is(operation, "ApsMotionProcessStart")) return lens->ApsMotionProcessStart(c, a.Flag(1));
  if (Is(operation, "OisMotionProcessStart")) return lens->OisMotionProcessStart(c, a.Flag(1));
  if (Is(operation, "ChannelPrepareToStop")) return lens->ChannelPrepareToStop(c);
  // The channel's start and stop on the lens controller's task; the stop
  // waits (without limit) for a park under way.
  if (Is(operation, "ChannelStart")) return lens->ChannelStart(c);
  if (Is(operation, "ChannelStop")) return lens->ChannelStop(c, -1);
  // Whether the lens controller has a driver for the channel: 1 or 0.
  if (Is(operation, "Driver")) return lens->Driver(c) != nullptr ? 1 : 0;
  // A channel property of the lens controller (or, through it, of the
  // channel's lens driver), on the lens controller's task.
  if (Is(operation, "PropertyWrite")) return lens->PropertyWrite(c, a.U32(1), a.U32(2));
  return NothingServes();
}

uint64_t CDSFlowPorts::LensDriver(char const* operation, sArgs const& a) {
  CLensControllerWendo* lens = flow ? flow->LensControllerGet() : nullptr;
  CLensCtrlDrv* d = lens && a[0] < CLensController::kChannels ? lens->Driver(static_cast<unsigned long>(a[0])) : nullptr;
  if (!d) return kFailed;
  // {channel, size, address, append}: the loader's status as the word.
  if (Is(operation, "CmdAFTestScriptSet"))
    return static_cast<uint32_t>(d->CmdAFTestScriptSet(a.U32(1), a.U32(2), a.Flag(3)));
  // {channel, id, value, write}: the driver's answer as the word.
  if (Is(operation, "PropertyAccess")) return static_cast<uint32_t>(d->PropertyAccess(a.U32(1), a.U32(2), a.Flag(3)));
  return NothingServes();
}

void* CDSFlowPorts::PortOf(char const* component, uint64_t c) {
  if (Is(component, "CPowerSupply")) return CPowerSupply::instance ? &rails : nullptr;
  // The neural-accelerator client itself, once made: the host's global
  // endpoint commands reach it through the controller.
  if (Is(component, "CNuvoClient")) return nuvoClient;
  if (!flow) return nullptr;
  if (Is(component, "CLensController")) {
    if (!flow->LensControllerGet()) return nullptr;
    lens = CLensControllerHostPort(flow->LensControllerGet());
    return &lens;
  }
  if (Is(component, "CPDAF")) {
    pdafPort.owner = this;
    return &pdafPort;
  }
  if (c >= flow->ChannelCount() || c >= kChannels) return nullptr;
  unsigned long const ch = static_cast<unsigned long>(c);
  if (Is(component, "CAFVelmor")) {
    if (!flow->AFGet(ch)) return nullptr;
    static_cast<CAFVelmorPort&>(focus[ch]) = CAFVelmorPort(flow->AFGet(ch));
    return &focus[ch];
  }
  if (Is(component, "CBlurM")) {
    sImageFlowChannelWendo* w = flow->ChannelWendo(ch);
    if (!w || !w->hBlurM) return nullptr;
    blur[ch].filter = w->hBlurM;
    return &blur[ch];
  }
  return nullptr;
}

// The channel's focus filter: its properties, window weights (16 bytes),
// continuous focus (the enable and mode bytes), focus now (the host's
// 44-byte record, read while the call waits), the multi-camera behaviour
// and the slave's position and distance reads. (The bracket's focus and
// suspension, which holds the caller until focus settles, waits for the
// bracket's exposure part to be served too.) A record of the wrong size, a reply that does not fit, a
// value past its width or a channel without a filter is refused with
// nothing posted.
uint64_t CDSFlowPorts::Focus(char const* operation, sArgs const& a, void const* data, uint32_t dataSize, void* out,
                             uint32_t size) {
  CAFVelmor* af = flow && a[0] < flow->ChannelCount() ? flow->AFGet(static_cast<unsigned long>(a[0])) : nullptr;
  if (!af) return kFailed;
  unsigned long const c = static_cast<unsigned long>(a[0]);
  auto const* bytes = static_cast<uint8_t const*>(data);
  if (Is(operation, "PropertyWrite")) {
    if (a[1] > 0xFFFFFFFFu || a[2] > 0xFFFFFFFFu) return kFailed;
    return af->PropertyWrite(c, a.U32(1), a.U32(2));
  }
  if (Is(operation, "WindowWeightSet")) return bytes && dataSize == 16 ? af->WindowWeightSet(c, bytes, a.Flag(1)) : kFailed;
  if (Is(operation, "ContinuousFocusEnable"))
    return bytes && dataSize == 2 ? af->ContinuousFocusEnable(c, bytes[0], bytes[1]) : kFailed;
  if (Is(operation, "FocusNow")) return bytes && dataSize == 44 ? af->FocusNow(c, bytes) : kFailed;
  if (Is(operation, "FocusPeakTrackingSpeedTableSet")) {
    sFocusPeakTrackingSpeedTable table;
    if (!bytes || dataSize != sizeof table) return kFailed;
    std::memcpy(&table, bytes, sizeof table);
    return af->FocusPeakTrackingSpeedTableSet(c, &table);
  }
  if (Is(operation, "FocusMultiCamBehaviorSet"))
    return a[1] > 0xFFFFFFFFu ? kFailed : af->FocusMultiCamBehaviorSet(c, a.U32(1));
  // The bracket's focus: {channel, wait for every channel}; the filter
  // answers once the lens is in place and the channel suspended (its
  // sender waits), at once on a channel that does not stream. Its
  // time-out: {channel, microseconds}.
  if (Is(operation, "FocusAndSuspendForBracket")) return af->FocusAndSuspendForBracket(c, a.Flag(1));
  if (Is(operation, "FocusAndSuspendForBracketParams"))
    return a[1] > 0xFFFFFFFFu ? kFailed : af->FocusAndSuspendForBracketParams(c, a.U32(1));
  bool const position = Is(operation, "FocusSlavePosGet");
  if (position || Is(operation, "FocusSlaveDistGet")) {
    if (!out || size < sizeof(int32_t)) return kFailed;
    int32_t v = 0;
    unsigned int const s = position ? af->FocusSlavePosGet(c, &v) : af->FocusSlaveDistGet(c, &v);
    std::memcpy(out, &v, sizeof v);
    return s;
  }
  return NothingServes();
}

uint64_t CDSFlowPorts::GeneralProcess(char const* component, char const* operation, sArgs const& a, void const* data,
                                      uint32_t dataSize, void* out, uint32_t size) {
  // A session of the frame history: its record is the channel word and
  // the apply byte, then the command's own words, which come back with
  // the results.
  CTimeMachineFilter* tm = flow ? flow->TimeMachine() : nullptr;
  bool const start = Is(operation, "GeneralProcessSessionStart"), stop = Is(operation, "GeneralProcessSessionStop");
  if (Is(component, "CTimeMachine") && (start || stop)) {
    if (!tm || !out || size < 2) return kFailed;
    uint8_t record[16 + 12] = {};
    record[8] = 1;
    uint8_t* p = record + 16;
    if (start) {
      Put32(p, a[0]);
    } else {
      Put16(p, a[0]);
    }
    unsigned int const s = tm->Command(start ? timemachine::kCmdSessionStart : timemachine::kCmdSessionStop, record,
                                       sizeof record);
    // Start: u32 type, u16 id, u16, u32 status; stop: u16 id, u16
    // sessions left, u32 status.
    uint32_t status = 0;
    std::memcpy(&status, record + 16 + (start ? 8 : 4), 4);
    if (s != 0 || status != 0) return kFailed;
    std::memcpy(out, record + 16 + (start ? 4 : 2), 2);
    return 0;
  }
  // The synchronised groups {create, count} with their record: the three
  // member masks (u32), then the four channels' group bytes (255: none).
  if (Is(component, "CTimeMachine") && Is(operation, "MultiCamSessionsCreate")) {
    constexpr uint32_t kMasks = 3 * sizeof(uint32_t), kGroups = 4;
    if (!tm || !data || dataSize != kMasks + kGroups || a[1] > 0xFFFFFFFFu) return kFailed;
    uint8_t record[16 + 24] = {};
    record[8] = 1;
    uint8_t* p = record + 16;
    auto const* bytes = static_cast<uint8_t const*>(data);
    p[0] = static_cast<uint8_t>(a.Flag(0));
    std::memcpy(p + 1, bytes + kMasks, kGroups);
    uint32_t const count = a.U32(1);
    std::memcpy(p + 8, &count, sizeof count);
    std::memcpy(p + 12, bytes, kMasks);
    return tm->Command(timemachine::kCmdMultiCamSessions, record, sizeof record) != 0 ? kFailed : 0;
  }
  // The host's depth outputs (0x5003) on a channel: the record is the
  // channel word and the apply byte, then the two output bytes.
  if (Is(component, "CTimeMachine") && Is(operation, "PDEEnable")) {
    if (!tm) return kFailed;
    uint8_t record[16 + 2] = {};
    std::memcpy(record, &a.v[0], 8);
    record[8] = 1;
    record[16] = static_cast<uint8_t>(a.Flag(1));
    record[17] = static_cast<uint8_t>(a.Flag(2));
    return tm->Command(timemachine::kCmdPDEEnable, record, sizeof record) != 0 ? kFailed : 0;
  }
  // A channel's slave-camera processing mode and capture mode {channel,
  // mode} (a u32 each) and its local tone mapping's lock {channel, lock}
  // (a byte): the record is the channel word and the apply byte, then the
  // value. A channel past the history's is refused by the history.
  bool const slave = Is(operation, "SlaveCameraProcessingConfig"), capture = Is(operation, "CaptureConfig"),
             lock = Is(operation, "LockLTM");
  if (Is(component, "CTimeMachine") && (slave || capture || lock)) {
    if (!tm || a[0] > 0xFFFF || (!lock && a[1] > 0xFFFFFFFFu)) return kFailed;
    uint8_t record[16 + 4] = {};
    std::memcpy(record, &a.v[0], 8);
    record[8] = 1;
    uint32_t const code = slave ? timemachine::kCmdSlaveMode : capture ? timemachine::kCmdCaptureConfig
                                                                       : timemachine::kCmdLockLTM;
    if (lock) {
      record[16] = static_cast<uint8_t>(a.Flag(1));
    } else {
      uint32_t const mode = a.U32(1);
      std::memcpy(record + 16, &mode, sizeof mode);
    }
    return tm->Command(code, record, lock ? 17 : sizeof record) != 0 ? kFailed : 0;
  }
  // The groups' synchronisation state refreshed: nothing to do in this
  // generation's frame history (it keeps the state as the groups change).
  if (Is(component, "CTimeMachine") && Is(operation, "CurrTMSyncInfo")) return tm ? 0 : kFailed;
  CIspEngineAgentWendo* agent = flow ? flow->UserAgent() : nullptr;
  if (Is(component, "CIspEngineAgent") && Is(operation, "StripProcessingFrameCntGet")) {
    uint32_t frames = 0;
    if (!agent || !out || size < 4 || agent->StripProcessingFrameCntGet(&frames) != 0) return kFailed;
    std::memcpy(out, &frames, 4);
    return 0;
  }
  // The agent copies its whole configuration from the record.
  if (Is(component, "CIspEngineAgent") && Is(operation, "StripProcessingCompressConfigSet")) {
    if (!agent || !data || dataSize < CIspEngineAgentWendo::kCompressConfigBytes) return kFailed;
    return agent->StripProcessingCompressConfigSet(data) != 0 ? kFailed : 0;
  }
  return NothingServes();
}

CSensorTuningParam* CDSFlowPorts::TuningOf(uint64_t channel) {
  CTuningParamService const* service = CTuningParamService::instance;
  return service && channel < CTuningParamService::kChannels ? service->TuningParam(static_cast<unsigned long>(channel))
                                                             : nullptr;
}

uint64_t CDSFlowPorts::Tuning(char const* operation, sArgs const& a, void* out, uint32_t size) {
  // Without a tuning object for the channel every answer is the one the
  // controller takes without the service: 0.
  CSensorTuningParam* t = TuningOf(a[0]);
  uint16_t const config = static_cast<uint16_t>(a[1]);
  if (Is(operation, "FlowTypeGet")) return t ? t->IspConfigurationParamGet(config)[2] : 0;
  if (Is(operation, "BinningShiftsGet")) {
    if (!t) return 0;
    uint32_t const* w = t->IspConfigurationParamGet(config);
    return (w[0] & 0xFFu) | (w[1] & 0xFFu) << 8;
  }
  if (Is(operation, "SBSGet")) return t && t->EnableSBS(config) ? 1 : 0;
  if (Is(operation, "ConnectionValueGet")) return t ? t->EVMinusGet(a.U32(1)) : 0;
  if (Is(operation, "NoiseFilterKnobGet")) return t ? t->SNFDefaultKnobGet() : 0;
  if (Is(operation, "MaxFesOriginGet")) {
    // {channel, configuration, sensor width, height, zoom (10 fraction
    // bits)}: the sensor's crop limits, 65535 each without tuning.
    uint16_t x = 0xFFFF, y = 0xFFFF;
    auto const u16 = [&a](unsigned i) { return static_cast<uint16_t>(a[i] > 0xFFFF ? 0xFFFF : a[i]); };
    if (t) t->SensorCropLimitGet(config, u16(2), u16(3), u16(4), &x, &y);
    return uint64_t{x} | uint64_t{y} << 16;
  }
  // The records the controller's filter defaults take from the tuning,
  // copied out whole: the lux calculation (scale, shift), the focus
  // filter's peak-tracking speed table and the exposure limits (two s32;
  // refused when the tuning gives none).
  if (Is(operation, "LuxCalcParamsGet")) return t ? Reply(t->LuxCalcParams(), 2 * sizeof(uint32_t), out, size) : kFailed;
  if (Is(operation, "PeakTrackingSpeedTableGet"))
    return t ? Reply(t->PeakTrackingSpeedTable(), CSensorTuningParam::kPeakTrackingSpeedWords * sizeof(uint32_t), out, size)
             : kFailed;
  if (Is(operation, "ExposureLimitGet")) {
    int32_t limits[2] = {};
    if (!t || t->ExposureLimit(&limits[0], &limits[1]) != 0) return kFailed;
    return Reply(limits, sizeof limits, out, size);
  }
  // The tuning names no value for these: the AF-statistics configuration,
  // the stream flags and the side-by-side block and derived values answer
  // as without the service (0, a record of zeros).
  for (char const* op : {"AFStatConfigGet", "StreamFlagsGet", "SbsBlockGet", "SbsDerivedGet"})
    if (Is(operation, op)) return 0;
  return NothingServes();
}

namespace {

// The noise model of the channel's sensor {channel, sensor id, mode} with
// its 16-byte parameters (as the sensor gives them) into the noise model's
// slot of the channel, as model A. Refused without the noise model, for a
// channel past its slots, an id or mode past 32 bits or a record of
// another size.
uint64_t NoiseModelSet(uint64_t channel, uint64_t sensorId, uint64_t mode, void const* data, uint32_t dataSize) {
  CNoiseModel* noise = CNoiseModel::instance;
  sSensorNoiseModel model;
  if (!noise || channel >= noise->SlotCount() || sensorId > 0xFFFFFFFFu || mode > 0xFFFFFFFFu || !data ||
      dataSize != sizeof model)
    return CDSFlowPorts::kFailed;
  std::memcpy(&model, data, sizeof model);
  return noise->SensorNoiseModelSet(static_cast<uint8_t>(channel), static_cast<uint32_t>(sensorId), &model,
                                    static_cast<uint32_t>(mode), false) == 0
             ? 0
             : CDSFlowPorts::kFailed;
}

// The sensor configuration mode {channel, configuration} of the channel's
// sensor, worked out as the capture does for its frames: from the
// configuration's two mode bytes, its binning mode and whether it is HDR
// or non-quad. A configuration the sensor lacks (the channel reset's -1
// among them) takes the capture's current one; kFailed without a sensor.
uint64_t SensorConfigMode(CImageFlowWendo* flow, uint64_t channel, uint64_t configuration) {
  CImageCaptureWendo* capture = flow && channel < flow->ChannelCount() ? flow->ICGet(channel) : nullptr;
  CImageSensor* sensor = capture ? capture->ImageSensorGet() : nullptr;
  if (!sensor) return CDSFlowPorts::kFailed;
  uint32_t const config =
      configuration < sensor->ConfigCountGet() ? static_cast<uint32_t>(configuration) : capture->ConfigIndex();
  sCImageSensorConfig const* c = sensor->ConfigGet(config);
  if (!c) return CDSFlowPorts::kFailed;
  return GetSensorConfigMode(c->byte0, c->byte1, static_cast<uint8_t>(sensor->ConfigBinningModeGet(config)),
                             sensor->IsHDRConfiguration(config), sensor->IsNonQudraConfiguration(config), false);
}

}  // namespace

uint64_t CDSFlowPorts::NothingServes(uint64_t answer) {
  ++unserved;
  CLogger::Print("PORTS: %s %s: nothing serves it\n", calling.component, calling.operation);
  return answer;
}

// The calls the ports serve, one small function each (a friend: they reach
// the ports' members), and their table in the order Dispatch tries them.
class CDSFlowRoutes {
 public:
  struct sCall {
    char const* component;
    char const* operation;
    CDSFlowPorts::sArgs const& a;
    void const* data;
    uint32_t dataSize;
    void* out;
    uint32_t size;
  };
  using P = CDSFlowPorts&;
  using C = sCall const&;
  // One route: the component, the operation (null: any of the
  // component's), the handler.
  struct sRoute {
    char const* component;
    char const* operation;
    uint64_t (*handler)(P, C);
  };
  static sRoute const kRoutes[];

  static unsigned long Channel(C c) { return static_cast<unsigned long>(c.a[0]); }

  static uint64_t Flow(P p, C c) { return p.FlowCall(c.operation, c.a); }
  // The controller's trace events go to the host's trace.
  static uint64_t TracePost(P, C c) {
    KTraceMark(c.a.U32(0));
    return 0;
  }
  // The quick profile's start mark (a general-processing request's), on the
  // image's time profiler; refused without one.
  static uint64_t QuickProfilingBegin(P, C) {
    if (!CTimeProfiler::instance) return CDSFlowPorts::kFailed;
    CTimeProfiler::instance->QuickProfilingBegin();
    return 0;
  }
  // A boot argument of the image (0 when the boot gave none).
  static uint64_t BootArg(P, C c) {
    unsigned int value = 0;
    if (!CEnvironment::instance || c.a[0] > 0xFFFFFFFFu || CEnvironment::instance->BootArg(c.a.U32(0), &value) != 0)
      return 0;
    return value;
  }
  static uint64_t Tuning(P p, C c) { return p.Tuning(c.operation, c.a, c.out, c.size); }
  static uint64_t NoiseModel(P, C c) { return ::NoiseModelSet(c.a[0], c.a[1], c.a[2], c.data, c.dataSize); }
  static uint64_t SensorConfigMode(P p, C c) { return ::SensorConfigMode(p.flow, c.a[0], c.a[1]); }
  // The host's statistics pixel-output source (1-9) as the statistics
  // filter numbers it (0-8); all ones for any other.
  static uint64_t StatPixelOutputSource(P, C c) {
    return c.a.count >= 1 && c.a[0] >= 1 && c.a[0] <= 9 ? c.a[0] - 1 : CDSFlowPorts::kFailed;
  }
  static uint64_t Statistics(P p, C c) { return p.Statistics(c.operation, c.a, c.data, c.dataSize, c.out, c.size); }
  static uint64_t Shading(P p, C c) { return p.Shading(c.operation, c.a, c.data, c.dataSize); }
  static uint64_t VisionRadialGains(P p, C c) { return p.VisionRadialGains(c.a, c.data, c.dataSize); }
  static uint64_t VisionInputCrop(P p, C c) { return p.VisionInputCrop(c.a, c.data, c.dataSize); }
  // The channel's tone-curve filter: its updates held or let go {channel,
  // now}; refused without one.
  static uint64_t ToneCurve(P p, C c) {
    sImageFlowChannel const* channel = p.flow && c.a[0] < p.flow->ChannelCount() ? p.flow->Channel(Channel(c)) : nullptr;
    CToneCurve* curve = channel ? channel->hGammaCurve : nullptr;
    if (!curve) return CDSFlowPorts::kFailed;
    if (Is(c.operation, "UpdateSuspend")) return curve->UpdateSuspend(c.a.Flag(1));
    if (Is(c.operation, "UpdateResume")) return curve->UpdateResume(c.a.Flag(1));
    return p.NothingServes();
  }
  // The vision resizer's output: its pixel format {channel, format} and
  // its size {channel, width, height}, a size past 16 bits refused before
  // the filter (which refuses a zero size itself).
  static uint64_t VisionOutput(P p, C c) {
    CVisionResizeFilterWendo* const resizer = p.VisionResizer(c.a);
    if (!resizer) return CDSFlowPorts::kFailed;
    if (Is(c.operation, "OutputFormatSet")) {
      if (c.a[1] > 0xFFFFFFFFu) return CDSFlowPorts::kFailed;
      uint32_t format = c.a.U32(1);
      return resizer->Command(CVisionResize::kCmdOutputFormat, &format, sizeof format);
    }
    if (c.a[1] > 0xFFFF || c.a[2] > 0xFFFF) return CDSFlowPorts::kFailed;
    uint16_t size[2] = {static_cast<uint16_t>(c.a[1]), static_cast<uint16_t>(c.a[2])};
    return resizer->Command(CVisionResize::kCmdOutputSize, size, sizeof size);
  }
  static uint64_t ToneMapping(P p, C c) { return p.ToneMapping(c.operation, c.a); }
  // The grid comes as a record; asked without one it is refused.
  static uint64_t LTMBlockSize(P, C c) { return CDSFlowPorts::LTMBlockSize(c.a, c.out, c.size); }
  static uint64_t AlgoControl(P p, C c) {
    return p.AlgoControlOp(c.component, c.operation, c.a, c.data, c.dataSize, c.out, c.size);
  }
  // The sensor's line count and line time for the pipeline clock: the
  // image's captures keep neither, so the clock goes by the pixel rates
  // alone (a line time of 0 gives no line rate).
  static uint64_t NoLineTiming(P, C) { return 0; }
  static uint64_t Capture(P p, C c) { return p.Capture(c.operation, c.a, c.data, c.dataSize, c.out, c.size); }
  static uint64_t Defects(P p, C c) { return p.Defects(c.operation, c.a, c.data, c.dataSize); }
  static uint64_t Odometry(P p, C c) { return p.Odometry(c.operation, c.a, c.data, c.dataSize); }
  static uint64_t Occlusion(P p, C c) { return p.Occlusion(c.operation, c.a, c.out, c.size); }
  static uint64_t Power(P p, C c) { return p.Power(c.operation, c.a); }
  static uint64_t PhaseDetection(P p, C c) {
    return p.PhaseDetection(c.operation, c.a, c.data, c.dataSize, c.out, c.size);
  }
  static uint64_t Motion(P p, C c) { return p.Motion(c.operation, c.a); }
  static uint64_t LensPropertyRead(P p, C c) {
    CLensControllerWendo* lens = p.flow ? p.flow->LensControllerGet() : nullptr;
    if (!lens || c.a[0] >= CLensController::kChannels || !c.out || c.size < sizeof(uint32_t))
      return CDSFlowPorts::kFailed;
    uint32_t v = c.a.U32(2);
    if (lens->PropertyRead(Channel(c), c.a.U32(1), &v) != 0) return CDSFlowPorts::kFailed;
    std::memcpy(c.out, &v, sizeof v);
    return 0;
  }
  // The defect-pixel filter's properties: {channel, id, value} written,
  // {channel, id} read into the caller's u32; the answer is the filter's
  // status.
  static uint64_t DefectProperty(P p, C c) {
    bool const write = Is(c.operation, "PropertyWrite");
    if (!write && (!c.out || c.size < sizeof(uint32_t))) return CDSFlowPorts::kFailed;
    CDPCVelmor* dpc = p.DefectFilter(c.a[0]);
    if (!dpc) return CDSFlowPorts::kFailed;
    uint32_t const id = c.a.U32(1);
    if (write) return dpc->PropertyWrite(id, c.a.U32(2));
    unsigned int v = 0;
    unsigned int const status = dpc->PropertyRead(id, &v);
    if (status == 0) std::memcpy(c.out, &v, sizeof(uint32_t));
    return status;
  }
  static uint64_t Lens(P p, C c) { return p.Lens(c.operation, c.a); }
  static uint64_t LensDriver(P p, C c) { return p.LensDriver(c.operation, c.a); }
  static uint64_t Focus(P p, C c) { return p.Focus(c.operation, c.a, c.data, c.dataSize, c.out, c.size); }
  // The statistics filter's colour conversion and histogram, which the
  // white balance reads its statistics by.
  static uint64_t WhiteBalanceStatistics(P p, C c) {
    if (Is(c.operation, "CSC2ConfigUpdate"))
      return dsflow::WhiteBalanceCsc2ConfigUpdate(p.flow, Channel(c), c.data, c.dataSize);
    return dsflow::WhiteBalanceStatisticsConfigUpdate(p.flow, Channel(c), Is(c.operation, "ColorHistConfigUpdate"),
                                                      c.data, c.dataSize);
  }
  static uint64_t WhiteBalanceFileVersion(P p, C c) {
    return dsflow::WhiteBalanceSetFileVersionUpdate(p.flow, Channel(c), c.a[1], c.a[2]);
  }
  // The channel's focus filter started as the channel's configuration is
  // applied (kFailed without one).
  static uint64_t FocusStart(P p, C c) {
    CAFVelmor* af = p.flow && c.a[0] < p.flow->ChannelCount() ? p.flow->AFGet(Channel(c)) : nullptr;
    return af ? af->ChannelStart(Channel(c)) : CDSFlowPorts::kFailed;
  }
  // The exposure filter's brackets: the controller's records, handed on.
  static uint64_t ExposureBracket(P p, C c) {
    return dsflow::ExposureBracketSet(p.flow, Channel(c), c.a.Flag(1), c.data, c.dataSize);
  }
  static uint64_t ExposureUnifiedBracket(P p, C c) {
    return dsflow::ExposureUnifiedBracketSet(p.flow, Channel(c), c.a.Flag(1), c.data, c.dataSize);
  }
  static uint64_t ExposureMultiUnifiedBracket(P p, C c) {
    return dsflow::ExposureMultiUnifiedBracketSet(p.flow, Channel(c), c.a.Flag(1), c.data, c.dataSize);
  }
  static uint64_t WhiteBalanceSession(P p, C c) {
    return dsflow::WhiteBalanceSessionSet(p.flow, Channel(c), c.a[1], c.data, c.dataSize);
  }
  static uint64_t ExposureSession(P p, C c) {
    return dsflow::ExposureSessionSet(p.flow, Channel(c), c.a[1], c.data, c.dataSize);
  }
  static uint64_t ExposureBodyDetection(P p, C c) {
    return dsflow::ExposureBodyDetectionSet(p.flow, Channel(c), c.a[1]);
  }
  // The exposure filter's part of a channel start: its processing rate,
  // the pair's hold of a slave's updates, the projector's value.
  static uint64_t ExposureProcessFreq(P p, C c) {
    return dsflow::ExposureProcessFreqSet(p.flow, Channel(c), c.a[1], c.a.Flag(2));
  }
  static uint64_t ExposureAutoResume(P p, C c) {
    return dsflow::ExposureAutoResumeSet(p.flow, Channel(c), c.a[1], c.a[2], c.a.Flag(3));
  }
  static uint64_t ExposureCaptureStart(P p, C c) { return dsflow::ExposureCaptureStartInit(p.flow, Channel(c), c.a[1]); }
  // The infrared camera's projector repeat sequence: its infrared filter's.
  static uint64_t ExposureRepeatSequence(P p, C c) {
    return dsflow::ExposureRepeatSequenceSet(p.flow, Channel(c), c.a.Flag(1), c.data, c.dataSize);
  }
  // The face-capture flows of the infrared camera (the host's 0x3000 and
  // 0x3001): its infrared filter's.
  static uint64_t ExposureFaceFlowStart(P p, C c) {
    return dsflow::ExposureFaceFlowStart(p.flow, Channel(c), c.a[1], c.a[2], c.a[3], c.a[4]);
  }
  static uint64_t ExposureFaceFlowStop(P p, C c) { return dsflow::ExposureFaceFlowStop(p.flow, Channel(c)); }
  static uint64_t GeneralProcess(P p, C c) {
    return p.GeneralProcess(c.component, c.operation, c.a, c.data, c.dataSize, c.out, c.size);
  }
  static uint64_t Depth(P p, C c) { return p.Depth(c.operation, c.a, c.data, c.dataSize); }
  static uint64_t Property(P p, C c) { return p.Property(c.component, c.operation, c.a); }
  static uint64_t Configurator(P p, C c) { return p.Configurator(c.operation, c.a, c.out, c.size); }
  static uint64_t FrontEndConfig(P p, C c) { return p.FrontEndConfig(c.operation, c.a); }
  // The pipelines' decimation level and its rate {level, frames a second}.
  static uint64_t DecimationLevel(P, C c) {
    CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
    if (!decimation || c.a[0] > 0xFFFFFFFFu || c.a[1] > 0xFFFFFFFFu) return CDSFlowPorts::kFailed;
    return decimation->LevelSet(c.a.U32(0), c.a.U32(1)) != 0 ? CDSFlowPorts::kFailed : 0;
  }
  // A decimation configuration {id, ignored word, run pattern, period} on
  // the default pipeline.
  static uint64_t DecimationConfig(P, C c) {
    CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
    if (!decimation || c.a[0] > 0xFFFFu || c.a[1] > 0xFFFFFFFFu || c.a[2] > 0xFFFFFFFFu || c.a[3] > 0xFFFFFFFFu)
      return CDSFlowPorts::kFailed;
    int slot = -1, pipeline = -1;
    return decimation->AddOrModifyOneConfig(c.a.U32(0), c.a.U32(1), c.a.U32(2), c.a.U32(3), slot, pipeline) != 0
               ? CDSFlowPorts::kFailed
               : 0;
  }
  // The interval a stage {id, variant, frame} runs at, as a float, asked
  // one frame on (-1 without a slot, or on a frame it does not run).
  static uint64_t DecimationRate(P, C c) {
    CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
    if (!decimation || !c.out || c.size < sizeof(float) || c.a[0] > 0xFFFFFFFFu || c.a[1] > 0xFFFFFFFFu ||
        c.a[2] > 0xFFFFFFFFu)
      return CDSFlowPorts::kFailed;
    float rate = -1.0f;
    int slot = -1, pipeline = -1;
    decimation->IsSlotReadyToRun(c.a.U32(0), c.a.U32(1), c.a.U32(2), rate, slot, 1.0f, pipeline);
    std::memcpy(c.out, &rate, sizeof rate);
    return 0;
  }
  static uint64_t TunablesDma(P, C c) {
    TunableManager* tunables = TunableManager::GetInstance();
    if (!tunables || c.a[0] >= CDSFlowPorts::kTunableChannels) return CDSFlowPorts::kFailed;
    tunables->InitRTDmaConfig(c.a[0], c.a.Flag(1));
    return 0;
  }
  // The image makes its board configuration at its start, before the
  // controller: the controller's is that one (none: refused).
  static uint64_t ConfiguratorCreate(P, C) { return CSystemConfigurator::instance ? 0 : CDSFlowPorts::kFailed; }
  static uint64_t EngineCreate(P p, C c) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    if (p.engine) return 0;
    if (!configurator || configurator->CreateISPEngine(c.a.U32(0)) != 0) return CDSFlowPorts::kFailed;
    p.engine = true;
    return 0;
  }
  static uint64_t EngineDelete(P p, C) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    if (p.engine && configurator) configurator->DeleteISPEngine();
    p.engine = false;
    return 0;
  }
  // The client of the image's link to its peer, on boards that have one.
  static uint64_t NuvoCreate(P p, C c) {
    if (!p.nuvo) return p.NothingServes();
    if (!p.nuvoClient) p.nuvoClient = new CNuvoClient("NuvoClient", nullptr, static_cast<int>(c.a[0]));
    return 0;
  }
  static uint64_t NuvoDelete(P p, C) {
    if (!p.nuvo) return p.NothingServes();
    delete p.nuvoClient;
    p.nuvoClient = nullptr;
    return 0;
  }
  // The host's 0x63xx properties, on the client's task.
  static uint64_t NuvoPropertyWrite(P p, C c) {
    if (!p.nuvo || !p.nuvoClient) return p.NothingServes();
    return p.nuvoClient->PropertyWrite(static_cast<unsigned>(c.a[1]), static_cast<unsigned>(c.a[2]));
  }
  // The back channel's properties {operation, id, value} through the
  // image's client: a write its status, a read its status with the value
  // in the 4-byte record.
  static uint64_t BackChannel(P p, C c) {
    bool const write = Is(c.operation, "PropertyWrite");
    if (!write && !Is(c.operation, "PropertyRead")) return p.NothingServes();
    CRPCClient* rpc = CRPCClient::instance;
    if (!rpc || c.a[1] > 0xFFFFFFFFu || c.a[2] > 0xFFFFFFFFu) return CDSFlowPorts::kFailed;
    if (write) return rpc->PropertyWrite(c.a.U32(1), c.a.U32(2)) == 0 ? 0 : CDSFlowPorts::kFailed;
    uint32_t value = 0;
    if (!c.out || c.size != sizeof value || rpc->PropertyRead(c.a.U32(1), &value) != 0) return CDSFlowPorts::kFailed;
    std::memcpy(c.out, &value, sizeof value);
    return 0;
  }
  static uint64_t NuvoPropertyRead(P p, C c) {
    if (!p.nuvo || !p.nuvoClient) return p.NothingServes();
    unsigned value = 0;
    p.nuvoClient->PropertyRead(static_cast<unsigned>(c.a[1]), &value);
    return value;
  }
};

CDSFlowRoutes::sRoute const CDSFlowRoutes::kRoutes[] = {
    {"CImageFlow", nullptr, Flow},
    {"Trace", "Post", TracePost},
    {"CTimeProfiler", "QuickProfilingBegin", QuickProfilingBegin},
    {"CEnvironment", "BootArgGet", BootArg},
    {"CTuningParamService", nullptr, Tuning},
    {"CNoiseModel", "SensorNoiseModelSet", NoiseModel},
    {"CDSControllerBase", "GetSensorConfigMode", SensorConfigMode},
    {"CDSControllerBase", "StatPixelOutputSrcConvert", StatPixelOutputSource},
    {"CFEStat", nullptr, Statistics},
    {"CLSC", nullptr, Shading},
    {"CVisionResize", "RadialGainInit", VisionRadialGains},
    {"CVisionResize", "InputCropSet", VisionInputCrop},
    {"CVisionResize", "OutputFormatSet", VisionOutput},
    {"CVisionResize", "OutputSizeSet", VisionOutput},
    {"CLTM", nullptr, ToneMapping},
    {"CToneCurve", nullptr, ToneCurve},
    {"CLTMCoreLTM51", "GetLTMBlockSize", LTMBlockSize},
    {"CAlgoControl", nullptr, AlgoControl},
    {"CAlgoControlBayerProc", nullptr, AlgoControl},
    {"CAlgoControlNoiClrProc", nullptr, AlgoControl},
    {"CAlgoControlBESProc", nullptr, AlgoControl},
    {"CICBase", "LineCountGet", NoLineTiming},
    {"CICBase", "SensorLineTimeGet", NoLineTiming},
    {"CICBase", nullptr, Capture},
    {"CDPCVelmor", "PropertyWrite", DefectProperty},
    {"CDPCVelmor", "PropertyRead", DefectProperty},
    {"CDPCVelmor", nullptr, Defects},
    {"CVioProc", nullptr, Odometry},
    {"CVioProcWendo", nullptr, Odometry},
    {"CFOD", nullptr, Occlusion},
    {"CPowerSupply", nullptr, Power},
    {"CPDAF", nullptr, PhaseDetection},
    {"CMotionCapture", nullptr, Motion},
    {"CLensController", "PropertyRead", LensPropertyRead},
    {"CLensController", nullptr, Lens},
    {"CLensCtrlDrv", nullptr, LensDriver},
    {"CAFVelmor", nullptr, Focus},
    {"CAWBVelmor", "CSCConfigUpdate", WhiteBalanceStatistics},
    {"CAWBVelmor", "ColorHistConfigUpdate", WhiteBalanceStatistics},
    {"CAWBVelmor", "CSC2ConfigUpdate", WhiteBalanceStatistics},
    {"CAWBVelmor", "SetFileVersionUpdate", WhiteBalanceFileVersion},
    {"CAFBase", "Start", FocusStart},
    {"CAEBase", "BracketingParamsSet", ExposureBracket},
    {"CAEBase", "UnifiedBracketingParamsSet", ExposureUnifiedBracket},
    {"CAEBase", "MultiChUnifiedBracketingParamsSet", ExposureMultiUnifiedBracket},
    {"CAEBase", "MultiCamSessionSet", ExposureSession},
    {"CAWBBase", "MultiCamSessionSet", WhiteBalanceSession},
    {"CAEBase", "AeBodyDetectionSet", ExposureBodyDetection},
    {"CAEBase", "ProcessFreqSet", ExposureProcessFreq},
    {"CAEBase", "UpdateSuspendAutoResume", ExposureAutoResume},
    {"CAEBase", "CaptureStartInit", ExposureCaptureStart},
    {"CAEBase", "ProjectorRepeatParamsSet", ExposureRepeatSequence},
    {"CAEBase", "HedrixStart", ExposureFaceFlowStart},
    {"CAEBase", "HedrixStop", ExposureFaceFlowStop},
    {"CTimeMachine", nullptr, GeneralProcess},
    {"CIspEngineAgent", nullptr, GeneralProcess},
    {"CPDEProc", "GlimraSetRef", Depth},
    {"CPDEProc", "GlimraSetSpotDB", Depth},
    {"CPDEProc", "GlimraSetCalib", Depth},
    {"CPDEProc", "OutputConfig", Depth},
    {"CPDEProc", "CalDataSet", Depth},
    {"CPDEProc", "CalDataGet", Depth},
    {"CPDEProc", "EnableOutOfBoundDepth", Depth},
    // The graph's filters whose properties the controller writes and reads
    // (their other operations above).
    {"CFDDcnProc", nullptr, Property},
    {"CDcnProc", nullptr, Property},
    {"CAICamProc", nullptr, Property},
    {"CPDEProc", nullptr, Property},
    {"CVisionResize", nullptr, Property},
    {"CBlurM", nullptr, Property},
    {"CSystemConfigurator", nullptr, Configurator},
    {"CConfigDrvWendo", nullptr, FrontEndConfig},
    {"CPipelineDecimationService", "LevelSet", DecimationLevel},
    {"CPipelineDecimationService", "AddOrModifyOneConfig", DecimationConfig},
    {"CPipelineDecimationService", "IsSlotReadyToRun", DecimationRate},
    {"CTunableManager", "InitRTDmaConfig", TunablesDma},
    {"CSystemConfiguratorWendo", "Create", ConfiguratorCreate},
    {"CSystemConfiguratorWendo", "CreateISPEngine", EngineCreate},
    {"CSystemConfiguratorWendo", "DeleteISPEngine", EngineDelete},
    {"CNuvoClient", "Create", NuvoCreate},
    {"CNuvoClient", "Delete", NuvoDelete},
    {"CNuvoClient", "PropertyWrite", NuvoPropertyWrite},
    {"CNuvoClient", "PropertyRead", NuvoPropertyRead},
    {"CRPCClient", nullptr, BackChannel},
};

uint64_t CDSFlowPorts::Dispatch(char const* component, char const* operation, sArgs const& a, void const* data,
                                uint32_t dataSize, void* out, uint32_t size) {
  if (out) std::memset(out, 0, size);
  calling = {component, operation};
  // A filter's port for its peers; a request of another shape goes on to
  // the component's own operations.
  if (Is(operation, "Port") && out && size == sizeof(void*) &&
      (Is(component, "CAFVelmor") || Is(component, "CBlurM") || Is(component, "CLensController") ||
       Is(component, "CPowerSupply") || Is(component, "CNuvoClient") || Is(component, "CPDAF"))) {
    void* port = PortOf(component, a[0]);
    std::memcpy(out, &port, sizeof port);
    return port ? 0 : kFailed;
  }
  CDSFlowRoutes::sCall const call{component, operation, a, data, dataSize, out, size};
  for (CDSFlowRoutes::sRoute const& r : CDSFlowRoutes::kRoutes)
    if (Is(component, r.component) && (!r.operation || Is(operation, r.operation))) return r.handler(*this, call);
  return NothingServes();
}

uint64_t CDSFlowPorts::Configurator(char const* operation, sArgs const& a, void* out, uint32_t size) {
  CSystemConfigurator* configurator = CSystemConfigurator::instance;
  // The channel's connection to the sensor interfaces' queues: its sensor
  // interface from the board's record; the board names no queues and no
  // queue list. Refused for a channel the board lacks or a record of
  // another size.
  if (Is(operation, "QueueConnectivityGet")) {
    sConnectivity const* wiring =
        configurator && a[0] <= 0x7FFFFFFFu ? CSystemConfigurator::ConnectivitiesGet(static_cast<int>(a[0])) : nullptr;
    if (!wiring || !out || size != sizeof(sQueueConnectivity)) return kFailed;
    sQueueConnectivity q;
    q.sensorInterface = wiring->SIF;
    std::memcpy(out, &q, sizeof q);
    return 0;
  }
  // The channel's latency tolerance factor (0: none set, the register's
  // reset value) and the single-stream byte of the system configuration.
  if (Is(operation, "LatencyToleranceFactorGet")) {
    if (!configurator || a[0] > 0xFFFFFFFFu) return kFailed;
    return configurator->LatencyToleranceFactorGet(static_cast<unsigned long>(a[0]));
  }
  if (Is(operation, "SingleStreamGet")) return configurator ? configurator->SysConfigGet()->singleStream : kFailed;
  // The pipeline clock the channels ask for: the dither mode, then the
  // default clock's level and frequency in MHz (0: the level's own).
  if (Is(operation, "FreqDitherModeSet")) {
    if (!configurator || a[0] > 0xFFFFu) return kFailed;
    configurator->FreqDitherModeSet(static_cast<uint16_t>(a[0]));
    return 0;
  }
  if (Is(operation, "DefaultISPClkControlSet")) {
    if (!configurator || a[0] > 2 || a[1] > 0xFFFFFFFFu) return kFailed;
    configurator->DefaultISPClkControlSet(a.U32(0), a.U32(1));
    return 0;
  }
  // The channel's master in its group (the channel itself outside one).
  if (Is(operation, "MasterChannelGet")) {
    if (!configurator) return a[0];
    if (a[0] > 0xFFFFFFFFu) return kFailed;
    return static_cast<uint64_t>(configurator->MasterChannelGet(static_cast<unsigned long>(a[0])));
  }
  // The statistics master's mode and channel (0 without the
  // configurator: no statistics master).
  if (Is(operation, "StatsMasterModeGet")) return configurator ? configurator->StatsMasterModeGet() : 0;
  if (Is(operation, "StatsMasterGet")) {
    if (!configurator) return 0;
    int const master = configurator->StatsMasterGet();
    return master < 0 ? kFailed : static_cast<uint64_t>(master);
  }
  // The channel's statistics (3A) master in its group.
  if (Is(operation, "Master3AChannelSet")) {
    if (!configurator || a[0] > 0xFFFFFFFFu || a[1] > 0x7FFFFFFFu) return kFailed;
    configurator->Master3AChannelSet(static_cast<unsigned long>(a[0]), static_cast<int>(a[1]));
    return 0;
  }
  if (Is(operation, "IspHPerfBlockInit")) {
    if (!configurator) return kFailed;
    configurator->IspHPerfBlockInitFlags(a[0], a.Flag(1), a.Flag(2), a.Flag(3));
    return 0;
  }
  bool const load = Is(operation, "LoadRawReprocessingTunables");
  if (load || Is(operation, "UnloadRawReprocessingTunables")) {
    if (!configurator) return kFailed;
    if (load) configurator->LoadRawReprocessingTunables(a[0]);
    else configurator->UnloadRawReprocessingTunables(a[0]);
    return 0;
  }
  return NothingServes();
}

// The front end's configuration driver: a sensor interface's queue chain
// and latency tolerance {interface, value}; kFailed without the driver, for
// an interface past the four or a value past 32 bits.
uint64_t CDSFlowPorts::FrontEndConfig(char const* operation, sArgs const& a) {
  CConfigDrv* drv = CConfigDrv::Existing();
  bool const chain = Is(operation, "SensorInterfaceQChainSet");
  if (!chain && !Is(operation, "SIFLatencyToleranceFactorSet")) return NothingServes();
  if (!drv || a[0] >= 4 || a[1] > 0xFFFFFFFFu) return kFailed;
  if (chain) drv->SensorInterfaceQChainSet(a[0], a[1]);
  else drv->SIFLatencyToleranceFactorSet(a[0], a[1]);
  return 0;
}

uint64_t CDSFlowPorts::Call(char const* component, char const* operation, std::initializer_list<uint64_t> args) {
  return Dispatch(component, operation, sArgs(args), nullptr, 0, nullptr, 0);
}

uint64_t CDSFlowPorts::Send(char const* component, char const* operation, std::initializer_list<uint64_t> args,
                            void const* data, uint32_t size) {
  return Dispatch(component, operation, sArgs(args), data, size, nullptr, 0);
}

uint64_t CDSFlowPorts::Receive(char const* component, char const* operation, std::initializer_list<uint64_t> args,
                               void* out, uint32_t size) {
  return Dispatch(component, operation, sArgs(args), nullptr, 0, out, size);
}

bool CDSFlowPorts::Has(char const* component, unsigned long channel) {
  if (Is(component, "CPowerSupply")) return CPowerSupply::instance && channel < CPowerSupply::kChannels;
  if (Is(component, "CNuvoClient")) return nuvoClient != nullptr;
  if (Is(component, "CRPCClient")) return CRPCClient::instance != nullptr;
  if (Is(component, "CTuningParamService")) return TuningOf(channel) != nullptr;
  if (Is(component, "CNoiseModel")) return CNoiseModel::instance && channel < CNoiseModel::instance->SlotCount();
  if (Is(component, "CTunableManager")) return TunableManager::GetInstance() && channel < kTunableChannels;
  if (!flow || channel >= flow->ChannelCount()) return false;
  sImageFlowChannelWendo const* w = flow->ChannelWendo(channel);
  if (Is(component, "CICBase")) return flow->ICGet(channel) != nullptr;
  if (Is(component, "CFOD")) return flow->FingerOcclusion() != nullptr;
  if (Is(component, "CFDDcnProc")) return flow->FaceFilter() != nullptr;
  if (Is(component, "CDcnProc")) return flow->AttentionFilter() != nullptr;
  if (Is(component, "CAICamProc")) return flow->AICameraFilter() != nullptr;
  if (Is(component, "CPDEProc")) return flow->DepthFilter() != nullptr;
  if (Is(component, "CVisionResize")) return w && w->hVisionRes;
  if (Is(component, "CBlurM")) return w && w->hBlurM;
  if (Is(component, "CVioProc") || Is(component, "CVioProcWendo")) return flow->VioFilter() != nullptr;
  if (Is(component, "CFEStat")) return StatisticsFilter(channel) != nullptr;
  if (Is(component, "CImageFlow")) return flow != nullptr;
  if (Is(component, "CPDAF")) return flow->PDAF() && channel < CPDAF::kChannels;
  if (Is(component, "CMotionCapture")) return flow->MotionCaptureGet() != nullptr;
  if (Is(component, "CLensController")) return flow->LensControllerGet() && channel < CLensController::kChannels;
  if (Is(component, "CLensCtrlDrv"))
    return flow->LensControllerGet() && channel < CLensController::kChannels &&
           flow->LensControllerGet()->Driver(static_cast<unsigned long>(channel)) != nullptr;
  if (Is(component, "CDPCVelmor")) return DefectFilter(channel) != nullptr;
  if (Is(component, "CAFVelmor")) return flow->AFGet(channel) != nullptr;
  if (Is(component, "CAEBase")) return dsflow::ExposureFilter(flow, channel) != nullptr;
  if (Is(component, "CAWBVelmor") || Is(component, "CAWBBase")) return dsflow::HasWhiteBalance(flow, channel);
  if (Is(component, "CLSC")) return flow && channel < flow->ChannelCount() && flow->LSCGet(channel);
  if (Is(component, "CLTM")) return flow->Channel(channel) && flow->Channel(channel)->hLTM;
  return false;
}
