#include "camera/fakes/channel_controller.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/af_filter_port.h"
#include "camera/blurm_filter.h"
#include "camera/cisp_command.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/focus_filters.h"
#include "camera/fakes/lens_controller.h"
#include "camera/fakes/recorder.h"
#include "camera/ic_base.h"
#include "camera/ic_capture_modes.h"
#include "pde/pde_proc.h"
#include "bsp/heap.h"
#include "camera/dcn/dcn_attn_proc.h"
#include "camera/dcn/fd_dcn_proc.h"
#include "camera/fod.h"
#include "camera/vision_resize_filter.h"
#include "camera/zeraz/ai_cam_proc.h"
#include "camera/image_flow.h"
#include "camera/lens_controller.h"
#include "camera/lsc_filter.h"
#include "camera/motion_capture_base.h"
#include "camera/nuvo_client.h"
#include "camera/tone_curve.h"
#include "camera/power_supply.h"
#include "camera/rpc_client.h"
#include "camera/system_configurator.h"
#include "yomble/rtxc/shared_memory.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"

namespace camera::fakes {

namespace {
constexpr int kNuvoPriority = 50;
}  // namespace

bool ChannelController::echo = false;
bool ChannelController::withFlow = false;
bool ChannelController::withNuvo = false;
int (*ChannelController::engineCreate)(uint32_t) = nullptr;
void (*ChannelController::engineDelete)() = nullptr;
uint32_t ChannelController::sensorMask = 0xF;
ChannelController* ChannelController::instance = nullptr;

ChannelController::ChannelController(CBufferPoolDynamicManagerSynch* manager, bool sharedCached,
                                     unsigned long channels, bool echo_, uint32_t boardId)
    : CDSController("MSC", nullptr, sharedCached, manager, channels < kChannels ? channels : kChannels, false, false,
                    boardId),
      log(echo_) {
  instance = this;
  if (engineCreate && engineCreate(boardId) != 0) CLogger::Print("MSC: the ISP engine was not made\n");
  if (withFlow) {
    flow = new CImageFlowWendo("Flow", nullptr, 45, manager, ChannelCount());
    flowLens = CLensControllerHostPort(flow->LensControllerGet());
    // The capture stand-in's calls reach the graph's captures.
    Capture::FiltersFrom(flow);
    Capture::CapturesInFront(true);
  }
  if (withNuvo) nuvo = new CNuvoClient("NuvoClient", nullptr, kNuvoPriority);
}

ChannelController::~ChannelController() {
  if (instance == this) instance = nullptr;
  if (flow && backEnd) {
    flow->TearDown();
    flow->DeleteProcessBackEnd();
  }
  Capture::CapturesInFront(false);
  Capture::FiltersFrom(nullptr);
  delete flow;
  delete nuvo;
  if (engineDelete) engineDelete();
}

CDSControllerBase* ChannelController::Create(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                             bool sharedCached, unsigned long channels, bool printEnabled, bool) {
  Recorder::Instance().Call("ControllerCreate", {name, Arg(static_cast<uint64_t>(priority)), Arg(sharedCached),
                                                 Arg(channels)});
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  auto* c = new ChannelController(pools, sharedCached, channels, echo, board);
  c->printEnabled = printEnabled;
  return c;
}

void ChannelController::Delete(CDSControllerBase* controller) {
  Recorder::Instance().Call("ControllerDelete");
  delete controller;
}

namespace {
void Note(bool log, std::string const& op, std::vector<std::string> const& args) {
  Recorder::Instance().Call("MSC::" + op, args);
  if (!log) return;
  std::string line = "MSC: " + op + "(";
  for (size_t k = 0; k < args.size(); ++k) line += (k ? ", " : "") + args[k];
  line += ")\n";
  CLogger::Print("%s", line.c_str());
}
}  // namespace

int ChannelController::Result(char const* operation) {
  return static_cast<int>(Recorder::Instance().Result(std::string("MSC::") + operation));
}

int ChannelController::Setup(uint32_t mask) {
  Note(log, "Setup", {Arg(mask)});
  if (flow) {
    // The back end once for the graph's life; the common pools and the 3A
    // filters at every set-up (kept when they exist).
    if (!backEnd) flow->CreateProcessBackEnd();
    backEnd = true;
    flow->Setup();
    flow->SetupAE();
    flow->SetupAWB();
  }
  return Result("Setup");
}
int ChannelController::Start() {
  Note(log, "Start", {});
  if (flow) flow->Start();
  return Result("Start");
}
int ChannelController::Stop() {
  Note(log, "Stop", {});
  if (flow) flow->Stop();
  return Result("Stop");
}
int ChannelController::TearDown(uint32_t mask) {
  Note(log, "TearDown", {Arg(mask)});
  if (flow && backEnd) {
    flow->TearDown();
    flow->DeleteProcessBackEnd();
    backEnd = false;
  }
  return Result("TearDown");
}
int ChannelController::Reset() { Note(log, "Reset", {}); return Result("Reset"); }
int ChannelController::Resume() { Note(log, "Resume", {}); return Result("Resume"); }
int ChannelController::Info() { Note(log, "Info", {}); return 0; }

unsigned int ChannelController::LensSuspend(unsigned long channel) {
  CLensControllerWendo* lens = flow ? flow->LensControllerGet() : nullptr;
  return lens ? lens->Suspend(channel) : 0;
}
void ChannelController::ChannelSensorInfoGet(unsigned long c) {
  Recorder::Instance().Call("MSC::ChannelSensorInfoGet", {Arg(c)});
  if (flow) flow->GetSensorInfo(c);
}
int ChannelController::ChannelHardwareSetup(unsigned long c) {
  Recorder::Instance().Call("MSC::ChannelHardwareSetup", {Arg(c)});
  if (flow) {
    flow->SetupHardware(c);
    Capture::FocusDiscover(c);
  }
  return Result("ChannelHardwareSetup");
}
bool ChannelController::IsChannelSensorPresent(unsigned long c) { return c < 32 && (sensorMask >> c) & 1; }

namespace {
// The focus filters every channel of the image has until the focus
// filters are built ("AF: ..." and "PDAF: ..." lines with the components'
// echo); a channel with a focus actuator.
AFFilter imageAF("CAFBase", "AF"), imageFlowAF("CAFVelmor", "AF");
PDAFFilter imagePDAF("CPDAF", "PDAF");
// The lens controller ("LC: ..." lines) without the graph (the graph's own
// lens controller serves the lens commands with it); channel 0's module
// stabilises and senses its lens position (the restricted run modes).
LensController imageLens;
// The lens-module rails: the board's power supply, when it has one.
class BoardRails : public CRailsPort {
 public:
  bool IsPowerOn(unsigned long c, uint32_t rail) override {
    return CPowerSupply::instance && CPowerSupply::instance->IsPowerOn(c, rail);
  }
  int TurnOnPower(unsigned long c, uint32_t rail) override {
    return CPowerSupply::instance ? CPowerSupply::instance->TurnOnPower(c, rail) : 0;
  }
  int TurnOffPower(unsigned long c, uint32_t rail) override {
    return CPowerSupply::instance ? CPowerSupply::instance->TurnOffPower(c, rail) : 0;
  }
} boardRails;

// The controller's default set-up of a channel's lens shading and tone
// curve, each command run at once and waited for: shading on, operation
// mode 0, CCT filter 1, CCT threshold 50, convergence speeds 64 and 256,
// the adaptive shading off with method 1; the tone curve's processing
// frequency, the frame rate over 60 rounded (the dummy sensor's 30 frames
// a second: every frame). A filter that refuses a command is named with
// the count it acknowledged.
void ProcessingDefaultsSet(CImageFlow* flow, unsigned long c, bool log) {
  sImageFlowChannel* d = flow->Channel(c);
  if (!d) return;
  auto report = [&](CObject const* filter, unsigned acked, unsigned sent) {
    if (acked != sent)
      CLogger::Print("WRN: MSC: channel %lu: %s acknowledged %u of its %u set-up command(s)\n", c, filter->Name(),
                     acked, sent);
    else if (log)
      CLogger::Print("MSC: channel %lu: %s set up, its %u command(s) acknowledged\n", c, filter->Name(), sent);
  };
  if (CLSC2* lsc = d->hLSC) {
    unsigned int const status[] = {lsc->LensShadingEnableSet(true, true), lsc->ALSCOperationModeSet(0, true),
                                   lsc->ALSCCTFilterSet(1, true),         lsc->ALSCCTThresholdSet(50, true),
                                   lsc->ALSCCTConvSpeedSet(64, 256, true), lsc->ALSEnableSet(false, 1, true)};
    unsigned acked = 0;
    for (unsigned int s : status) acked += s == 0;
    report(lsc, acked, 6);
  }
  if (CToneCurve* tc = d->hGammaCurve) {
    constexpr unsigned kFramesPerSecond = 30;
    unsigned short const frequency = static_cast<unsigned short>((kFramesPerSecond + 30) / 60);
    report(tc, tc->ProcessFreqSet(frequency, true) == 0 ? 1 : 0, 1);
  }
}
}  // namespace

int ChannelController::ChannelSetup(unsigned long c) {
  Note(log, "ChannelSetup", {Arg(c)});
  // With the graph, the depth filter's host-lent outputs (pools 12-17, as
  // the newest generation's controller names them: "PDEShifts" and the
  // entry); the channel's tear-down removes them with the others.
  if (sDSCChannelInfo* r = Channel(c); flow && r && !r->setUp)
    for (unsigned long e = kDepthPoolFirst; e <= kDepthPoolLast; ++e)
      if (!r->outputPools[e]) {
        char name[32];
        std::snprintf(name, sizeof name, "PDEShifts%lu", e);
        r->outputPools[e] = new CBufferPoolDynamic(name, nullptr, poolManager, sharedCached,
                                                   static_cast<long>(c * kPoolsPerChannel + e), maxBufferCount,
                                                   false, false, false, false);
      }
  int const made = CDSController::ChannelSetup(c);
  sDSCChannelInfo* r = Channel(c);
  if (r && !r->afFilter) {
    r->afFilter = &imageAF;
    r->flowAF = &imageFlowAF;
    r->commands.hasFocusActuator = 1;
  }
  if (!pdafFilter) pdafFilter = flowPDAF = &imagePDAF;
  if (!lensController) lensController = flow ? static_cast<CLensControllerPort*>(&flowLens) : &imageLens;
  if (!rails && CPowerSupply::instance) rails = &boardRails;
  if (r && c == 0) r->commands.hasOis = r->commands.apsCapB = 1;
  if (flow && made == 0 && r && !flow->Channel(c)->pool) {
    flow->Init(c);
    flow->WaitHardware(c);
    flow->BindICMotionCapture(c);
    flow->ChannelSetup(c, 3);
    // The channel's host-lent pools, by their index.
    for (unsigned long id = 0; id < sDSCChannelInfo::kOutputPools; ++id)
      flow->BindDynamicBufferPool(c, id, r->outputPools[id]);
    flow->Bind(c);
    // The graph's focus filter serves the channel's focus commands.
    if (CAFVelmor* af = flow->AFGet(c)) {
      flowFocus[c] = CAFVelmorPort(af);
      r->afFilter = r->flowAF = &flowFocus[c];
    }
    // And its blur measure, when the graph made one, the channel's
    // blur-measure properties.
    if (CBlurM* blur = flow->ChannelWendo(c)->hBlurM) {
      flowBlurM[c].filter = blur;
      r->blurM = &flowBlurM[c];
    }
    ProcessingDefaultsSet(flow, c, log);
    if (log) CLogger::Print("MSC: channel %lu: flow set up and bound, %d channel(s) set up\n", c, CImageFlow::ChannelSetupCount());
  }
  return made ? made : Result("ChannelSetup");
}
int ChannelController::ChannelReset(unsigned long c, int mode) {
  Note(log, "ChannelReset", {Arg(c), Arg(static_cast<uint64_t>(mode))});
  int const reset = CDSController::ChannelReset(c, mode);
  return reset ? reset : Result("ChannelReset");
}
int ChannelController::ChannelStart(unsigned long c) {
  Note(log, "ChannelStart", {Arg(c)});
  if (flow && c < ChannelCount() && flow->Channel(c)->pool) {
    // The camera's raw images into buffers of the channel's own (the
    // front end writes them; the host lends none), sized for the
    // configuration the stream starts with as the channel's capture
    // describes it (the dummy sensor's or a discovered chip's), in the
    // output format a stream starts with.
    if (Capture::cameraStream) {
      sCICConfigurationGet config;
      unsigned int const index = static_cast<unsigned int>(Capture::StreamConfigOf(c));
      if (CICBase::ConfigurationGet(c, static_cast<int>(index), &config, -1) != 0) {
        CLogger::Print("ERR: MSC: channel %lu: configuration %u not described, no raw buffers\n", c, index);
        return -1;
      }
      // A channel without a sensor describes no size: buffers for the
      // stand-in's frames, so that the camera's stream is tried and its
      // capture refuses it (without them the stand-in's own would run).
      if (!config.rawSize[0] && !config.rawSize[1]) {
        config.rawSize[0] = Capture::rawWidth;
        config.rawSize[1] = Capture::rawHeight;
      }
      sICOutputDescriptor const start = sICOutputDescriptor::Reset(0);
      if (flow->ImageCaptureLocalRawOutSize(c, config.rawSize[0], config.rawSize[1], start.format, start.packing,
                                            kLocalRawBuffers, kLeastRawBuffers) != 0)
        return -1;
    }
    flow->StreamingModeSet(c, 2, false, false);
    // The stand-in leaves the lens controller's channels to the graph.
    flow->LensChannelsByGraphSet(true);
    int const status = flow->ChannelStart(c, 2);
    if (status) return status;
  }
  int const result = Result("ChannelStart");
  // The channel's record says it streams (the channel commands read it).
  if (result == 0)
    if (sDSCChannelInfo* r = Channel(c)) r->channelStarted = 1;
  // A started channel has the motion capture post the hub's records to
  // its outputs (the lens controller's among them).
  if (result == 0 && c < kChannels && !motionStarted[c] && CMotionCaptureBase::pInstance) {
    CMotionCaptureBase::pInstance->StartCapture();
    motionStarted[c] = true;
  }
  return result;
}
int ChannelController::ChannelStop(unsigned long c, bool standby) {
  Note(log, "ChannelStop", {Arg(c), standby ? "standby" : "stop"});
  if (sDSCChannelInfo* r = Channel(c)) r->channelStarted = 0;
  if (c < kChannels && motionStarted[c]) {
    if (CMotionCaptureBase::pInstance) CMotionCaptureBase::pInstance->StopCapture();
    motionStarted[c] = false;
  }
  if (flow) {
    flow->ChannelStop(c);
    if (Capture::cameraStream) flow->ImageCaptureLocalRawOutDisable(c);
    // What a start-stop cycle leaves behind: nothing, so these stay the
    // same from cycle to cycle.
    if (log)
      CLogger::Print("MSC: channel %lu stopped, flow: %d objects, heap %zu bytes in use\n", c, flow->ChildTot(),
                     heap_space_allocated());
  }
  return Result("ChannelStop");
}
int ChannelController::FaceDetectionFlow(unsigned long c, char const* operation, uint32_t mask) {
  if (!flow) return -1;
  using Move = unsigned int (CImageFlowWendo::*)(unsigned long, uint32_t);
  struct {
    char const* name;
    Move move;
  } const moves[] = {{"FDEnable", &CImageFlowWendo::FDEnable},
                     {"FDDisable", &CImageFlowWendo::FDDisable},
                     {"FDStart", &CImageFlowWendo::FDStart},
                     {"FDStop", &CImageFlowWendo::FDStop}};
  for (auto const& m : moves)
    if (std::strcmp(operation, m.name) == 0) return (flow->*m.move)(c, mask) == 0 ? 0 : -1;
  return -1;
}

int ChannelController::ChannelTearDown(unsigned long c) {
  Note(log, "ChannelTearDown", {Arg(c)});
  if (flow && c < ChannelCount() && flow->Channel(c)->pool) {
    // The blur measure goes with the graph's channel: its port first.
    if (sDSCChannelInfo* r = Channel(c); r && r->blurM == &flowBlurM[c]) r->blurM = nullptr;
    flowBlurM[c].filter = nullptr;
    flow->Unbind(c);
    flow->ChannelTearDown(c);
    flow->TeardownHardware(c);
    flow->DeInit(c);
    if (sDSCChannelInfo* r = Channel(c); r && r->afFilter == &flowFocus[c]) {
      r->afFilter = &imageAF;
      r->flowAF = &imageFlowAF;
    }
  }
  int const removed = CDSController::ChannelTearDown(c);
  if (log && removed == 0) CLogger::Print("MSC: channel %lu torn down, %lu pool(s) and %lu pipe(s) left\n", c, PoolCount(), PipeCount());
  return removed ? removed : Result("ChannelTearDown");
}
void ChannelController::NotificationPipeInstall(unsigned long c, CPipe* pipe) {
  Recorder::Instance().Call("MSC::NotificationPipeInstall", {Arg(c), Ptr(pipe)});
  if (c < kChannels) pipes[c] = pipe;
}

int ChannelController::ChannelCommand(uint8_t* record, uint32_t length, uint32_t* replyLength, uint32_t* disposition,
                                      bool forced) {
  uint16_t id = 0, channel = 0;
  if (length >= 12) {
    std::memcpy(&id, record + 4, 2);
    std::memcpy(&channel, record + 8, 2);
  }
  Note(log, "ChannelCommand", {Arg(channel), Arg(id), forced ? "forced" : "plain"});
  if (!GetString_eCIspCmdID(id)) return -1;
  if (id == CISP_CMD_CH_FRAMEDONE_TIMEOUT || id == CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED) {
    // Not a command: the channel's filters report this event on the
    // channel's notification pipe, as they would on their own.
    Notify(channel, id == CISP_CMD_CH_FRAMEDONE_TIMEOUT ? 0 : 2);
    return -1;
  }
  if (id == CISP_CMD_CH_BUFFER_RETURN) return BufferReturnLogged(channel);
  if (id == CISP_CMD_CH_PDE_CALDATA_GET || id == CISP_CMD_CH_PDE_OUTPUT_CONFIG || id == CISP_CMD_CH_PDE_CALDATA_SET)
    return DepthCommand(id, channel, record, length);
  if (id == CISP_CMD_CH_PROPERTY_READ && length >= 20) {
    uint32_t property = 0;
    std::memcpy(&property, record + 12, 4);
    if (DepthProperty(property)) return DepthCommand(id, channel, record, length);
  }
  if (id == CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE) {
    // The channel's record keeps the switch; the depth filter takes it.
    int const kept = CDSController::ChannelCommand(record, length, replyLength, disposition, forced);
    return kept ? kept : DepthCommand(id, channel, record, length);
  }
  if (id == CISP_CMD_CH_FOD_ENABLE || id == CISP_CMD_CH_FOD_ENABLE_GET)
    return FingerOcclusionCommand(id, channel, record, length);
  if (Handles(id)) return CDSController::ChannelCommand(record, length, replyLength, disposition, forced);
  if (id == CISP_CMD_MCACHE_REQUEST || id == CISP_CMD_MCACHE_UPDATE || id == CISP_CMD_MCACHE_RELEASE) {
    // Not a command: stands in for a driver asking the host for a cache
    // partition (cache at +12, size at +16).
    uint32_t cache = 0, size = 0;
    if (length >= 16) std::memcpy(&cache, record + 12, 4);
    if (length >= 20) std::memcpy(&size, record + 16, 4);
    if (CRPCClient* rpc = CRPCClient::instance) {
      if (id == CISP_CMD_MCACHE_REQUEST) rpc->MCacheRequest(cache, size);
      if (id == CISP_CMD_MCACHE_UPDATE) rpc->MCacheUpdate(cache, size);
      if (id == CISP_CMD_MCACHE_RELEASE) rpc->MCacheRelease(cache);
    }
    return -1;
  }
  if (id == CISP_CMD_CH_DATA_FILE_LOAD) return FileLoad(record, length);
  if (id == CISP_CMD_CH_SIGNPOST_NOTIFICATION) {
    // Not a command: stands in for a filter tracing a burst of firmware
    // events (their number at +12, at most 200).
    uint32_t count = 0;
    if (length >= 16) std::memcpy(&count, record + 12, 4);
    if (count > 200) count = 200;
    if (CRPCClient* rpc = CRPCClient::instance)
      for (uint32_t k = 0; k < count; ++k) rpc->TracePost2Host(8, 8, 1000 + k, channel, 0, 0);
    if (log) CLogger::Print("MSC: %u trace events posted\n", count);
    return -1;
  }
  return Result("ChannelCommand");
}

bool ChannelController::DepthFileType(uint32_t type) {
  return type == 19 || type == 0xFF || (type >= 0x100 && type <= 0x1FF);
}

int ChannelController::FingerOcclusionCommand(uint16_t id, unsigned long c, uint8_t* record, uint32_t length) {
  FOD* fod = flow ? flow->FingerOcclusion() : nullptr;
  if (!fod || c >= ChannelCount() || length < 13) {
    if (log) CLogger::Print("MSC: channel %lu: finger-occlusion command 0x%x refused\n", c, id);
    return -1;
  }
  if (id == CISP_CMD_CH_FOD_ENABLE) return fod->Enable(record[12] != 0) == 0 ? 0 : -1;
  bool on = false;
  if (fod->EnableGet(&on) != 0) return -1;
  record[12] = on ? 1 : 0;
  return 0;
}

int ChannelController::DepthCommand(uint16_t id, unsigned long c, uint8_t* record, uint32_t length) {
  CPDEProc* pde = flow ? flow->DepthFilter() : nullptr;
  if (!pde || c >= ChannelCount()) {
    if (log) CLogger::Print("MSC: channel %lu: depth command 0x%x without the depth filter\n", c, id);
    return -1;
  }
  auto u16 = [&](uint32_t at) {
    uint16_t v = 0;
    std::memcpy(&v, record + at, 2);
    return v;
  };
  auto u32 = [&](uint32_t at) {
    uint32_t v = 0;
    std::memcpy(&v, record + at, 4);
    return v;
  };
  uint32_t status = pde::kCmdRefused;
  switch (id) {
    case CISP_CMD_CH_DATA_FILE_LOAD: {
      uint32_t const type = u32(12);
      status = type == 19     ? pde->GlimraSetSpotDB(record, length)
               : type == 0xFF ? pde->GlimraSetCalib(record, length)
                              : pde->GlimraSetRef(record, length);
      break;
    }
    case CISP_CMD_CH_PDE_CALDATA_GET: status = pde->CalDataGet(c, record, length); break;
    case CISP_CMD_CH_PDE_CALDATA_SET: status = pde->CalDataSet(c, record, length); break;
    case CISP_CMD_CH_PDE_OUTPUT_CONFIG:
      if (length >= 24) {
        // The output's pool first: one plane of stride x height bytes
        // (none for a stride or height of 0), then the filter's
        // configuration, which checks its outputs against the pools.
        uint32_t const size = uint32_t{u16(18)} * u16(16), alignment = 64, stride = u16(18);
        sDSCChannelInfo* r = Channel(c);
        CBufferPoolDynamic* pool = r ? r->outputPools[camera::DepthOutputPool(u16(12))] : nullptr;
        if (pool && size && size <= kMaxPlaneSize) pool->Configure(1, &size, &alignment, &stride);
        status = pde->OutputConfig(c, sPDEOutputConfig{u16(12), u16(14), u16(16), u32(20)});
      }
      break;
    case CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE:
      if (length >= 13) status = pde->EnableOutOfBoundDepth(c, record[12]);
      break;
    case CISP_CMD_CH_PROPERTY_READ: {
      uint32_t value = 0;
      status = pde->PropertyRead(c, u32(12), &value);
      if (status == pde::kCmdDone) std::memcpy(record + 16, &value, 4);
      break;
    }
    default: break;
  }
  if (log) CLogger::Print("MSC: channel %lu: depth command 0x%x: %s\n", c, id, status == pde::kCmdDone ? "done" : "refused");
  return status == pde::kCmdDone ? 0 : -1;
}

int ChannelController::FileLoad(uint8_t const* record, uint32_t length) {
  // The path's length at +12 and the path from +16, inside the record.
  uint32_t pathLength = 0;
  if (length >= 16) std::memcpy(&pathLength, record + 12, 4);
  // The depth filter's data files (their type at +12).
  if (length >= 16 && DepthFileType(pathLength)) {
    uint16_t channel = 0;
    std::memcpy(&channel, record + 8, 2);
    return DepthCommand(CISP_CMD_CH_DATA_FILE_LOAD, channel, const_cast<uint8_t*>(record), length);
  }
  // A data file of type 5 (+12), the sensor's boot sequence in the shared
  // window (its address at +16, its size at +20), goes to the channel's
  // capture as the controller hands it over.
  if (pathLength == kDataFileBootSequence && length >= 24) {
    uint16_t channel = 0;
    uint32_t address = 0, size = 0;
    std::memcpy(&channel, record + 8, 2);
    std::memcpy(&address, record + 16, 4);
    std::memcpy(&size, record + 20, 4);
    int32_t const args[2] = {static_cast<int32_t>(size), static_cast<int32_t>(address)};
    int const status = CICBase::Call(channel, "SensorSecureBootSequenceSet", args, 2, nullptr, 0, nullptr, 0);
    if (log) CLogger::Print("MSC: channel %u boot sequence of %u bytes: status %d\n", channel, size, status);
    return status;
  }
  CRPCClient* rpc = CRPCClient::instance;
  CSharedMemory* shared = CSharedMemory::instance;
  if (length < 16 || pathLength > length - 16 || !rpc || !shared) return -1;
  constexpr uint32_t kTagFile = 0x4D534346;  // 'MSCF'
  constexpr uint32_t kLoad = 64;
  auto* data = static_cast<uint8_t*>(shared->Malloc(kLoad, kTagFile, nullptr, nullptr, 0, __FILE__, __LINE__));
  if (!data) return -1;
  std::memset(data, 0, kLoad);
  uint32_t const result =
      rpc->FileRead(reinterpret_cast<char const*>(record + 16), pathLength, data, kLoad - 1, 0);
  std::string const path(reinterpret_cast<char const*>(record + 16), pathLength);
  std::string text;
  for (uint32_t k = 0; k < kLoad - 1 && data[k]; ++k) text += data[k] >= 0x20 && data[k] < 0x7F ? char(data[k]) : '.';
  if (log) CLogger::Print("MSC: file \"%s\": result 0x%x, \"%s\"\n", path.c_str(), result, text.c_str());
  shared->Free(data, kTagFile);
  return result == 0xFFFFFFFFu ? -1 : 0;
}

void ChannelController::DMAInfo() {
  Note(log, "DMAInfo", {});
  CSystemConfigurator* configurator = CSystemConfigurator::instance;
  if (!configurator || !log) return;
  for (unsigned long c = 0; c < CSystemConfigurator::kCachePartitions; ++c) {
    sCachePartition const& e = configurator->cachePartitions[c];
    CLogger::Print("MSC: cache %lu: granted 0x%x, %u way(s) %u %u %u, valid %u\n", c, e.granted, e.ways, e.wayIds[0],
                   e.wayIds[1], e.wayIds[2], e.valid);
  }
}

unsigned int ChannelController::Notify(unsigned long c, uint32_t code) {
  CPipe* pipe = c < kChannels ? pipes[c] : nullptr;
  Note(log, "Notify", {Arg(c), Arg(code)});
  if (!pipe) return 0xFFFFFFFFu;
  yombleMsg m = {};
  m.header = yombleMsg::Header(eYombleMsgCmd, 0, 4);
  m.cmd.code = code;
  return pipe->Post(&m, 0);
}

int ChannelController::BufferReturnLogged(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  unsigned long const returned = r ? CDSController::BufferReturn(r) : 0;
  if (log) CLogger::Print("MSC: channel %lu: %lu host buffer(s) returned\n", c, returned);
  return 0;
}

unsigned long ChannelController::MultiChannelCommandCheck(uint8_t const* record, uint32_t length,
                                                          unsigned long* channels) {
  if (length < 12) return 0;
  uint16_t channel, group;
  std::memcpy(&channel, record + 8, 2);
  std::memcpy(&group, record + 10, 2);
  if (!(group & 0x8000)) {
    channels[0] = channel;
    return 1;
  }
  uint32_t const mask = group & 0x7FFF;
  if (mask == 0) {
    channels[0] = channel;
    channels[1] = channel ^ 1u;
    return 2;
  }
  unsigned long n = 0;
  for (unsigned long c = 0; c < 15 && n < kMaxExpansion; ++c)
    if (mask & (1u << c)) channels[n++] = c;
  return n;
}

int ChannelController::NotificationAckProcess(unsigned long c, int code) {
  Note(log, "NotificationAckProcess", {Arg(c), Arg(static_cast<uint64_t>(code))});
  return Result("NotificationAckProcess");
}
void ChannelController::ContextSwitchNotificaiton(unsigned long c, void const*) {
  Note(log, "ContextSwitchNotificaiton", {Arg(c)});
}
int ChannelController::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  Recorder::Instance().Call("MSC::PropertyWrite", {Arg(c), Arg(property), Arg(value)});
  // The face and attention detection's properties go to the graph's
  // filters, as the newest generation's controller routes them (0x18b0-bf
  // to both).
  CDcnAttnWendo* const attention = flow ? flow->AttentionFilter() : nullptr;
  if (attention && ((property & 0xFF00) == 0x1900 || (property >= 0x18B0 && property <= 0x18BF))) {
    unsigned const r = attention->PropertyWrite(c, property, value);
    if ((property & 0xFF00) == 0x1900) return static_cast<int>(r);
  }
  if (property >= 0x1800 && property <= 0x18FF && flow && flow->FaceFilter())
    return static_cast<int>(flow->FaceFilter()->PropertyWrite(c, property, value));
  if (DepthProperty(property)) {
    CPDEProc* pde = flow ? flow->DepthFilter() : nullptr;
    if (!pde || c >= ChannelCount()) return -1;
    return pde->PropertyWrite(c, property, value) == pde::kCmdDone ? 0 : -1;
  }
  // The vision resize's (0x1Axx, the channel's filter) and the AI camera's
  // (0x1Bxx, the graph's filter) properties, each taken when the filter
  // exists and answered as done, as the newest generation's controller
  // routes them.
  if ((property & 0xFF00) == 0x1A00 && flow) {
    sImageFlowChannelWendo* w = flow->ChannelWendo(c);
    if (w && w->hVisionRes) {
      uint32_t args[2] = {property, value};
      w->hVisionRes->Command(CVisionResize::kCmdPropertyWrite, args, sizeof args);
    }
    return 0;
  }
  if ((property & 0xFF00) == 0x1B00 && flow) {
    if (CAICamProcAnfd1* ai = flow->AICameraFilter()) ai->PropertyWrite(c, property, value);
    return 0;
  }
  // The controller's own table: the capture's ids reach the capture.
  return CDSController::PropertyWrite(c, property, value);
}
void ChannelController::SetMultiCamBit(unsigned long c, uint32_t mask, bool on) {
  Recorder::Instance().Call("MSC::SetMultiCamBit", {Arg(c), Arg(mask), on ? "on" : "off"});
  if (c < kChannels) multiCam[c] = on ? mask : 0;
}
void ChannelController::EnableMultiCamSession(bool on, uint8_t const*) {
  Note(log, "EnableMultiCamSession", {on ? "on" : "off"});
}
void ChannelController::MaxDataRateGet(uint32_t mask, unsigned long count, uint64_t* rates) {
  Recorder::Instance().Call("MSC::MaxDataRateGet", {Arg(mask), Arg(count)});
  for (unsigned long c = 0; c < count; ++c)
    if (mask & (1u << c)) rates[c] = 0;
}
void ChannelController::ProcessMulitCamZoomCommand(uint8_t const*, bool const*) {
  Note(log, "ProcessMulitCamZoomCommand", {});
}
int ChannelController::ProcessMultiCamSessionStatusCommand(uint8_t*) {
  Note(log, "ProcessMultiCamSessionStatusCommand", {});
  return Result("ProcessMultiCamSessionStatusCommand");
}
void ChannelController::SetPreviewFrameRate(uint32_t rate) { Note(log, "SetPreviewFrameRate", {Arg(rate)}); }
void ChannelController::SetStatsMaster(unsigned long c, uint32_t mode) { Note(log, "SetStatsMaster", {Arg(c), Arg(mode)}); }

}  // namespace camera::fakes
