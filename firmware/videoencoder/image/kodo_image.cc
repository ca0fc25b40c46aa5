#include "kodo_image.h"

#include <cstring>
#include <new>

#include "bsp/build_info.h"
#include "bsp/heap.h"
#include "nimbra/device.h"
#include "nimbra/mmu.h"
#include "soc/access.h"
#include "videoencoder/avc_init.h"
#include "videoencoder/codec_controller.h"
#include "videoencoder/hevc_controller.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/common_controller.h"
#include "videoencoder/host_protocol.h"
#include "videoencoder/rate_control.h"
#include "rate_control_object.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/io_object.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"
#include "yomble/rtxc/task_pool.h"

namespace kodo {

using namespace davev;

// ------------------------------------------------------- register window

namespace {
nbrk_device gGpr = {nullptr, kGprPhysical, kGprSize, 0};
uint32_t gGprLife = 0;  // the image's start count when the window was mapped
}  // namespace

bool MapGprWindow() {
  // A window mapped in an earlier life of a restarted image is not in this
  // life's translation tables: it is mapped again.
  if (gGprLife != bsp_restart_cntr) NBRK_dev_configure_mmio(&gGpr, kGprPhysical, kGprSize);
  if (NBRK_dev_is_mapped(&gGpr)) return true;
  if (NBRK_dev_map_registers(&gGpr) != NBRK_ST_OK) return false;
  gGprLife = bsp_restart_cntr;
  return true;
}

uint64_t GprWindow() { return gGpr.base; }

// ----------------------------------------------------------- host memory

MappedMemory::MappedMemory(uint64_t hostAddress, uint64_t size) : host_(hostAddress), size_(size) {
  uint64_t first = hostAddress & ~(kPage - 1);
  uint64_t end = (hostAddress + size + kPage - 1) & ~(kPage - 1);
  if (size == 0 || end <= first) {
    status_ = NBRK_ST_BAD_ARGUMENT;
    return;
  }
  uint64_t va = 0;
  status_ = NBRK_mc_register_remote(first, end - first, &va, &handle_, 4);
  if (status_ != NBRK_ST_OK) return;
  status_ = NBRK_mc_assume(handle_);
  if (status_ != NBRK_ST_OK) {
    NBRK_mc_unregister(handle_);
    return;
  }
  firmware_ = va + (hostAddress - first);
  mapped_ = true;
}

MappedMemory::~MappedMemory() {
  if (!firmware_) return;
  NBRK_mc_release(handle_);
  NBRK_mc_unregister(handle_);
  firmware_ = 0;
  mapped_ = false;
}

uint64_t MappedMemory::HwToTarget(uint64_t address) const {
  if (!mapped_ || address < host_ || address - host_ >= size_) return 0;
  return firmware_ + (address - host_);
}

namespace {

// Objects of this image live in the framework heap, as the framework's own.
template <typename T, typename... Args>
T* Make(Args&&... args) {
  void* p = _yombleMalloc(sizeof(T));
  return p ? new (p) T(static_cast<Args&&>(args)...) : nullptr;
}

// ------------------------------------------------------ codec controllers

// The host's memory through mappings of the shared range only.
struct HostMemory final : davev_common::HostMemoryPort {
  bool CopyToHost(uint32_t address, const uint8_t* data, uint32_t size) override {
    if (!IOProcessorRangeValid(address, size)) return false;
    MappedMemory m(address, size);
    if (!m.mapped()) return false;
    uint8_t* to = reinterpret_cast<uint8_t*>(m.HwToTarget(address));
    std::memcpy(to, data, size);
    NBRK_cache_clean(reinterpret_cast<uint64_t>(to), size);
    return true;
  }
  bool CopyFromHost(uint32_t address, uint8_t* data, uint32_t size) override {
    if (!IOProcessorRangeValid(address, size)) return false;
    MappedMemory m(address, size);
    if (!m.mapped()) return false;
    const uint64_t from = m.HwToTarget(address);
    NBRK_dcache_invalidate(from, size);
    std::memcpy(data, reinterpret_cast<const uint8_t*>(from), size);
    return true;
  }
  bool Shared(uint32_t address, uint64_t size) override { return IOProcessorRangeValid(address, size); }
};

long CurrentTask() { return static_cast<long>(KS_inqtask()); }

// The H.264 codec controller of this image: an initialised client's frames
// with an output buffer are coded by the H.264 core; the others only run
// the stages' go registers and report each stage's statistics when the
// hardware says done (a frame of a client that did not initialise then
// completes with 0xEE0005).
class CScriptedCodecController final : public DAVEVCommonController {
 public:
  CScriptedCodecController(char const* name, CObject* parent, int priority, uint32_t codec)
      : DAVEVCommonController(name, parent, priority, 12288, GprWindow()), priority_(priority) {
    codec_ = codec;
    avc_.SetLog(&CLogger::VPrint);
    avc_.SetTaskId(&CurrentTask);
    avc_.SetMcpuPort(&mcpu_);
  }
  ~CScriptedCodecController() override { delete rateControl_; }
  int Init(uint32_t codec, sDAvevInitCmdInternalParams params, int, uint32_t* status) override {
    // Initialisation always runs in place: its status is the completion's.
    Trace(" + CAVCommonController::Init thread:%ld\n", CurrentTask());
    Trace("=====init=====\n");
    codec_ = codec;
    *status = ProcessInit(&params);
    Trace(" - CAVCommonController::Init:%d\n", static_cast<int>(*status));
    return 0;
  }
  int StartLRME(sCmdInformation* f, int mode) override {
    Trace(" + CAVCommonController::StartLRME thread:%ld codec_type %d\n", CurrentTask(), static_cast<int>(codec_));
    const int result = mode >= 0 ? Post(davev_common::kCmdStartLrme, &f, sizeof f, 5, mode)
                                 : (Trace("=====start Low Res=====\n"), ProcessLRMEStart(f), 0);
    Trace(" - CAVCommonController::StartLRME\n");
    return result;
  }
  int StartPipe(sCmdInformation* f, int mode) override {
    Trace(" + CAVCommonController::StartPipe thread:%ld codec_type %d\n", CurrentTask(), static_cast<int>(codec_));
    // Run here, the start's own result: 0, or 1 for a frame the H.264
    // controller refused.
    const int result = mode >= 0 ? Post(davev_common::kCmdStartPipe, &f, sizeof f, 5, mode)
                                 : (Trace("=====start pipe=====\n"), ProcessPipeStart(f));
    Trace(" - CAVCommonController::StartPipe\n");
    return result;
  }
  int StartTranscode(sCmdInformation* f, int mode) override {
    Trace(" + CAVCommonController::StartTranscode thread:%ld\n", CurrentTask());
    const int result = mode >= 0 ? Post(davev_common::kCmdStartTranscode, &f, sizeof f, 5, mode)
                                 : (Trace("=====start xcode=====\n"), ProcessTranscodeStart(f), 0);
    Trace(" - CAVCommonController::StartTranscode\n");
    return result;
  }
  int PipeDone(sCmdInformation*, int mode) override {
    Trace(" + CAVCommonController::PipeDone thread:%ld\n", CurrentTask());
    const int result = mode >= 0 ? Post(davev_common::kCmdPipeDone, nullptr, 0, 5, mode)
                                 : (Trace("=====pipe done=====\n"), ProcessPipeDone(), 0);
    Trace(" - CAVCommonController::PipeDone\n");
    return result;
  }
  int TranscodeDone(sDAvevTranscodeDoneInternal* d, int mode) override {
    Trace(" + CAVCommonController::TranscodeDone thread:%ld\n", CurrentTask());
    const int result = mode >= 0 ? Post(davev_common::kCmdTranscodeDone, &d, sizeof d, 5, mode)
                                 : (Trace("=====xcode done=====\n"), ProcessTranscodeDone(d), 0);
    Trace(" - CAVCommonController::TranscodeDone\n");
    return result;
  }
  int GetFrameType(void* info, void* rcUpdate, uint32_t* gopInfo, uint16_t* a, uint16_t* b, uint32_t* lastP) override {
    // An initialised client's frame-type decider (with its rate control);
    // otherwise P frames in one layer.
    if (!info) return 0;
    if (codec_ == kCodecH264 && avcReady_) {
      uint32_t gop = 0;
      avc_.QueryFrameType(static_cast<uint8_t*>(info), static_cast<const uint8_t*>(rcUpdate), gopInfo ? gopInfo : &gop,
                          a, b, lastP);
      return 0;
    }
    Put32(info, 4, kFrameP);
    *a = *b = 0;
    *lastP = 0;
    return 0;
  }

 protected:
  unsigned long ProcessCodecCommand(uint32_t code, const void* args, unsigned long) override {
    void* payload = nullptr;
    if (args) std::memcpy(&payload, args, sizeof payload);
    switch (code) {
      case davev_common::kCmdStartLrme: ProcessLRMEStart(static_cast<sCmdInformation*>(payload)); break;
      case davev_common::kCmdStartPipe: ProcessPipeStart(static_cast<sCmdInformation*>(payload)); break;
      case davev_common::kCmdStartTranscode: ProcessTranscodeStart(static_cast<sCmdInformation*>(payload)); break;
      case davev_common::kCmdPipeDone: ProcessPipeDone(); break;
      case davev_common::kCmdTranscodeDone:
        ProcessTranscodeDone(static_cast<sDAvevTranscodeDoneInternal*>(payload));
        break;
      default: break;  // initialisation runs in place
    }
    return 0;
  }
  // An H.264 client's initialisation: its parameters checked, the SPS and
  // PPS into the host's header buffer, rate control and the decoded
  // picture buffers set up; its status is the completion's.
  uint32_t ProcessInit(sDAvevInitCmdInternalParams* params) {
    const uint8_t* r = params ? static_cast<const uint8_t*>(params->record) : nullptr;
    if (codec_ != kCodecH264) return kOk;
    // The micro-controller controller the flow controller created (none
    // without the micro-controllers or their control).
    mcpu_.ops = params ? params->mcpu : nullptr;
    CLogger::Print(" + CAVCommonController::ProcessInit thread:%ld\n", CurrentTask());
    const uint32_t status =
        avc_.InitEncodingParameters(r, r ? MinimumRecordSize(kCmdAvcInit) : 0, r ? Get32(r, kOffClient) : 0,
                                    params ? params->mcpuControlOff : 0, params ? params->mcpuEnable : 0,
                                    soc::Read32(GprWindow() + 0x1110100), &hostMemory_);
    if (r && avc_.Params().verbose) avc_.DebugInit();
    CLogger::Print(" - CAVCommonController::ProcessInit\n");
    avcReady_ = status == kOk;
    // "RateControl" under this controller once its rate control is in use
    // (mode 1 or 2): its task serves the rate control's mailbox commands.
    const uint32_t rcFlag = avc_.Params().rcFlag;
    if (avcReady_ && !rateControl_ && (rcFlag == 1 || rcFlag == 2))
      rateControl_ = new davev_rc::CRateControlObject("RateControl", this, priority_, avc_.RateControl());
    return status;
  }
  // A coded H.264 frame's low-resolution stage is programmed by the H.264
  // controller; the others only start the unit.
  void ProcessLRMEStart(sCmdInformation* f) {
    lrme_ = Frame(f);
    lrmeCoded_ = Coded(f);
    if (lrmeCoded_) {
      avc_.SetDmaClass(DmaClass());
      avc_.ProcessLRMEStart(GprWindow(), static_cast<const uint8_t*>(f->payload), f->contextId & 1, f->contextId & 1,
                            &hostMemory_);
      return;
    }
    soc::Write32(GprWindow() + 0x1110110, 0);  // a run of the whole picture
    soc::Write32(GprWindow() + 0x111011C, 1 | (f ? f->contextId : 0) << 1);
    soc::Write32(GprWindow() + 0x1150100, 3);
  }
  // An initialised client's frame: references, slice header and source
  // from the H.264 controller (a frame it refuses still runs the stages and
  // completes with its status). 0, or 1 when the frame was refused.
  int ProcessPipeStart(sCmdInformation* f) {
    pipe_ = Frame(f);
    const uint32_t ctx = f ? f->contextId & 1 : 0;
    pipeContext_ = ctx;
    coded_[ctx] = Coded(f);
    if (coded_[ctx])
      return avc_.PipeStart(GprWindow(), static_cast<uint8_t*>(f->payload), ctx, &hostMemory_) == kOk ? 0 : 1;
    soc::Write32(GprWindow() + 0x127A080, 3);
    soc::Write32(GprWindow() + 0x129A080, 3);
    soc::Write32(GprWindow() + 0x12BA080, 3);
    return 0;
  }
  void ProcessTranscodeStart(sCmdInformation* f) {
    transcode_ = Frame(f);
    transcodeContext_ = f ? f->contextId & 1 : 0;
    transcodeError_ = false;  // a new run
    if (coded_[transcodeContext_]) {
      avc_.TranscodeStart(GprWindow(), transcodeContext_);
      return;
    }
    soc::Write32(GprWindow() + 0x12EA080, 3);
  }
  void ProcessLRMEDone() override {
    // A coded frame's unit does not run in the large-picture mode: the
    // pipe's record carries the stage's completion. (An uncoded frame's
    // stage started the unit and reports as any other.)
    if (lrmeCoded_ && LargePictureMode()) return;
    if (!lrmeCoded_) {
      Report(kNoteLrmeStats, lrme_, UncodedStatus());
      return;
    }
    Report(kNoteLrmeStats, lrme_, kOk, avc_.ProcessLRMEDone(GprWindow()));
  }
  void ProcessPipeDone() {
    const uint32_t ctx = pipeContext_;
    if (coded_[ctx]) {
      Report(kNotePipeStats, pipe_, kOk, avc_.PipeDone(GprWindow(), ctx, &hostMemory_));
      return;
    }
    Report(kNotePipeStats, pipe_, UncodedStatus());
  }
  void ProcessTranscodeDone(sDAvevTranscodeDoneInternal* d) {
    uint32_t status = UncodedStatus();
    bool done = true;
    if (coded_[transcodeContext_]) {
      status = avc_.TranscodeDone(GprWindow(), transcodeContext_, d ? d->positions : nullptr, d ? d->positionCount : 0,
                                  transcodeError_, &hostMemory_);
      done = avc_.TranscodeFrameDone(transcodeContext_);
    }
    transcodeError_ = false;
    Report(kNoteTranscodeStats, transcode_, status, done);
  }
  void ProcessTranscodeError() override { transcodeError_ = true; }
  // A chip reset returns the H.264 pipe and transcoder to their idle values.
  void ProcessPipeReset() override {
    if (codec_ == kCodecH264) avc_.ProcessPipeReset(GprWindow());
  }
  void ProcessTranscodeReset() override {
    if (codec_ == kCodecH264) avc_.ProcessTranscodeReset(GprWindow());
  }

 private:
  uint32_t Frame(const sCmdInformation* f) const {
    return f && f->payload ? Get32(f->payload, kAvcFrameNumber) : 0;
  }
  // A frame of a client whose initialisation did not succeed (or never
  // came) is coded by nothing: each stage refuses it rather than report it
  // coded.
  uint32_t UncodedStatus() const { return avcReady_ ? kOk : kBadParameter; }
  // The pipe's record carries 3 without the micro-controllers' control, 1
  // in the large-picture mode (the low-resolution stage is done with the
  // pipe), else 0.
  void Report(uint32_t code, uint32_t frame, uint32_t status = kOk, bool done = true) {
    uint32_t large = 0;
    if (code == kNotePipeStats) large = avc_.Params().mcpuControlOff ? 3u : LargePictureMode() ? 1u : 0u;
    SendNotification(code, sDAvevGetStatsDoneInternal{frame, done ? 1u : 0u, status, large, 0});
  }
  bool LargePictureMode() const { return avcReady_ && avc_.Params().largePictureMode; }
  // Only a frame with an output buffer is coded; others pass the stages.
  bool Coded(const sCmdInformation* f) const {
    if (!f || !f->payload) return false;
    return codec_ == kCodecH264 && avcReady_ && Get32(f->payload, uint32_t(kAvcPicMgmt) + kPmOutput) != 0;
  }
  uint32_t lrme_ = 0, pipe_ = 0, transcode_ = 0;
  // The H.264 units of the micro-controller controller, as the pipe start
  // holds, releases and starts them.
  struct H264Mcpu final : davev_h264::AvcMcpuPort {
    DAVEVPipeMcpuControllerOps* ops = nullptr;
    void WriteMCPUCtrl(uint32_t value) override {
      if (ops) ops->WriteMCPUCtrl(true, value);
    }
    void Start(int reload) override {
      if (ops) ops->Start(1, 0, reload);
    }
  };
  H264Mcpu mcpu_;
  davev_h264::AvcCore avc_;
  bool avcReady_ = false;
  bool coded_[2] = {};
  bool lrmeCoded_ = false;
  bool transcodeError_ = false;
  uint32_t transcodeContext_ = 0, pipeContext_ = 0;
  HostMemory hostMemory_;
  int priority_;
  davev_rc::CRateControlObject* rateControl_ = nullptr;
};

// The HEVC codec controller of this image, with the image's checked access
// to the host's memory.
class CKodoHevcController final : public CHEVCController {
 public:
  CKodoHevcController(char const* name, CObject* parent, int priority)
      : CHEVCController(name, parent, priority, GprWindow(), &hostMemory_) {}

 private:
  HostMemory hostMemory_;
};

// ---------------------------------------------- pipe interrupt manager

struct StageSignals : PipeSignals {
  long* semaphores = nullptr;
  void Signal(unsigned which) override {
    if (which < 6) KS_ISRsignal(semaphores[which]);
  }
};

// "KodoPipeISRManager": a framework object with a task of its own (no
// input, one output); its handlers on the framework's interrupt manager,
// with this object as their argument, run the core's.
class CPipeIsrManager final : public CIOObject, public DAVEVPipeISRManagerOps {
 public:
  CPipeIsrManager(char const* name, CObject* parent, int priority, bool print, long* semaphores,
                  _sStitchingFlagsType* flags)
      : CIOObject(name, parent, priority, 0, 1, 0), core_(GprWindow(), signals_, flags, print) {
    Spawn(4096, 0, nullptr, false);
    signals_.semaphores = semaphores;
    if (CISRManager* m = CISRManager::instance) {
      for (unsigned s : DAVEVPipeISRCore::kSources) m->Mask(static_cast<int>(s));
      for (unsigned i = 0; i < DAVEVPipeISRCore::kSourceCount; ++i)
        handles_[i] = m->Register(static_cast<int>(DAVEVPipeISRCore::kSources[i]),
                                  reinterpret_cast<CISRManagerBase::Handler>(reinterpret_cast<void (*)()>(&Handler)),
                                  this, true);  // a line-aware handler, as Register expects with true
      for (unsigned s : DAVEVPipeISRCore::kSources) m->Unmask(static_cast<int>(s));
    }
    InitPIODMA(GprWindow());
    CLogger::Print("--- DAVEVPipeISRManager is created\n");
  }
  // No handler may outlive the object it was registered with: the twelve
  // sources are masked and each handler leaves its line.
  ~CPipeIsrManager() override {
    if (CISRManager* m = CISRManager::instance) {
      for (unsigned s : DAVEVPipeISRCore::kSources) m->Mask(static_cast<int>(s));
      for (int& h : handles_) {
        m->Unregister(h);
        h = 0;
      }
    }
    CLogger::Print("--- DAVEVPipeISRManager is destroyed\n");
  }
  void GetSlicePos(uint32_t& count, uint32_t* p) override { core_.GetSlicePos(count, p); }
  void GetSizeQueue(uint32_t& count, uint32_t* s) override { core_.GetSizeQueue(count, s); }
  void ResetSlicePos() override { core_.ResetSlicePos(); }
  void ResetSizeQueue() override { core_.ResetSizeQueue(); }

 private:
  static int Handler(void* context, int line) {
    return static_cast<CPipeIsrManager*>(context)->core_.Handle(static_cast<unsigned>(line));
  }
  StageSignals signals_;
  DAVEVPipeISRCore core_;
  int handles_[DAVEVPipeISRCore::kSourceCount] = {};
};

// -------------------------------------------- micro-controller controller

class CMcpuKernel final : public McpuPort {
 public:
  DAVEVPipeMcpuCore* core = nullptr;
  void AttachIrq(unsigned unit, unsigned irq) override {
    if (unit >= 11) return;
    units_[unit] = unit;
    handles_[unit] = CISRManager::instance->Register(static_cast<int>(irq), &Unit, &units_[unit], false);
    CISRManager::instance->Unmask(static_cast<int>(irq));
  }
  // A unit's line may serve others too (on this board lines 4 to 7 are
  // also the host doorbells'): only its own handler leaves.
  void DetachIrq(unsigned unit, unsigned) override {
    if (unit >= 11) return;
    CISRManager::instance->Unregister(handles_[unit]);
    handles_[unit] = 0;
  }
  void RunChain(unsigned chain) override { CISRManager::instance->Dispatch(static_cast<int>(chain)); }
  void CountInterrupt() override { ++interrupts_; }
  static CMcpuKernel* instance;

 private:
  static int Unit(void* context) {
    unsigned unit = *static_cast<unsigned*>(context);
    return instance && instance->core ? instance->core->UnitIsr(unit) : 1;
  }
  unsigned units_[11] = {};
  int handles_[11] = {};
  uint64_t interrupts_ = 0;
};
CMcpuKernel* CMcpuKernel::instance = nullptr;

// "McpuController": a framework object with a task of its own (one input,
// one output) that serves the micro-controller commands posted to it; the
// flow controller's calls run in its caller's context.
class CMcpuController final : public CIOObject, public DAVEVPipeMcpuControllerOps {
 public:
  CMcpuController(char const* name, CObject* parent, int priority, bool print)
      : CIOObject(name, parent, priority, 1, 1, 0), core_(GprWindow(), kernel_, print, this) {
    if (print) CLogger::Print("+ DAVEVPipeMcpuControllerBase::DAVEVPipeMcpuControllerBase\n");
    CMcpuKernel::instance = &kernel_;
    kernel_.core = &core_;
    Spawn(4096, 0, nullptr, false);
    if (print) CLogger::Print("- DAVEVPipeMcpuControllerBase::DAVEVPipeMcpuControllerBase\n");
  }
  // The units' handlers leave their lines with the core; until then they
  // find no controller and only answer.
  ~CMcpuController() override {
    if (CMcpuKernel::instance == &kernel_) CMcpuKernel::instance = nullptr;
  }
  int Init(int isH264) override { return core_.Init(isH264); }
  void ResetStatePerActiveClients(uint32_t h264, uint32_t hevc) override { core_.ResetStatePerActiveClients(h264, hevc); }
  int Start(int isH264, int variant, int reload) override { return core_.Start(isH264, variant, reload); }
  void WriteMCPUCtrl(bool isH264, uint32_t value) override { core_.WriteMCPUCtrl(isH264, value); }

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long argLength, unsigned long, void* args) override {
    uint32_t words[4] = {};
    uint32_t n = static_cast<uint32_t>(argLength / 4 < 4 ? argLength / 4 : 4);
    if (args) std::memcpy(words, args, 4 * n);
    return static_cast<unsigned long>(core_.CmdProcessor(static_cast<uint32_t>(code), words, n));
  }

 private:
  CMcpuKernel kernel_;
  DAVEVPipeMcpuCore core_;
};

// ------------------------------------------------------------ stitching

// Between two polls the task sleeps a tick: the engines' rows and the
// copies move on in time, which a yield alone would not let pass.
struct StitchSpin : StitchWait {
  void Spin() override { KS_delay(0, 1); }
};

void stitchingTask() {
  auto* ctx = static_cast<sStitchingContext*>(KS_inqtask_arg(0));
  StitchSpin spin;
  for (;;) {
    KS_wait(reinterpret_cast<long>(ctx->startSemaphore));
    KS_lockw(reinterpret_cast<long>(ctx->lock));
    uint64_t d = ctx->destination, s0 = ctx->source0, s1 = ctx->source1;
    uint32_t rows = ctx->rows, room = ctx->room;
    KS_unlock(reinterpret_cast<long>(ctx->lock));
    uint8_t failed = StitchFrame(GprWindow(), d, s0, s1, rows, room, ctx->flags, spin);
    KS_lockw(reinterpret_cast<long>(ctx->lock));
    ctx->failed = failed;
    KS_unlock(reinterpret_cast<long>(ctx->lock));
    KS_signal(reinterpret_cast<long>(ctx->doneSemaphore));
  }
}

// ------------------------------------------------------ stage machines

template <FlowStage S, uint32_t E>
int Action(void* context) {
  return static_cast<CFlowController*>(context)->core().StageAction(S, E);
}

template <FlowStage S>
struct Table {
  static constexpr sCFSMElem rows[] = {
      FSMBegin(S == kStageLrme ? "FSMLRME" : S == kStagePipe ? "FSMPIPE" : "FSMTRANSCODE"),
      FSMState(0, nullptr, nullptr, nullptr),
      FSMTransition(0, "start", 1, nullptr, &Action<S, 0>),
      FSMState(1, nullptr, nullptr, nullptr),
      FSMTransition(1, "done", 2, nullptr, &Action<S, 1>),
      FSMState(2, nullptr, nullptr, nullptr),
      FSMTransition(2, "stats", 0, nullptr, &Action<S, 2>),
      FSMEnd(),
  };
};

void QuickCallback(void* context, int status) {
  static_cast<CFlowController*>(context)->core().CmdQuickCallback(status == eCFSMNoTransition ? 1 : 0);
}

long TakeSemaphore() {
  if (CSignalPool::instance) CSignalPool::instance->Acquire();
  return CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
}

}  // namespace

// -------------------------------------------------------- flow controller

CFlowController* CFlowController::instance = nullptr;

CFlowController::CFlowController(char const* name, CObject* parent, int priority, CChannelManager* io,
                                 unsigned long ioIndex, CChannelManager* t2h, unsigned long t2hIndex,
                                 CChannelManager*, unsigned long, CChannelManager*, unsigned long)
    : CController(name, parent, priority, false, io, ioIndex, t2h, t2hIndex), io_(io), t2h_(t2h), priority_(priority) {
  instance = this;
  MapGprWindow();
  if (CSharedMemory::instance)
    ring_ = static_cast<uint8_t*>(CSharedMemory::instance->MallocSynchronous(kNotificationSlots * kNotificationSlotSize,
                                                                              0x4D495343));
  ringShared_ = ring_ != nullptr;
  // Without the host's block the completions are still written somewhere
  // (the channel then refuses to send them), never at address 0.
  if (!ring_) ring_ = static_cast<uint8_t*>(_yombleCalloc(kNotificationSlots, kNotificationSlotSize));
  stitching_.flags = &stitchingFlags_;
  core_ = Make<FlowCore>(*this, priority, kPrint, ring_, static_cast<void*>(&stitching_), static_cast<void*>(&stitchingFlags_));
  char machine[32];
  static const char* const kSuffix[] = {"FSMLRME", "FSMPIPE", "FSMTRANSCODE"};
  const sCFSMElem* tables[] = {Table<kStageLrme>::rows, Table<kStagePipe>::rows, Table<kStageTranscode>::rows};
  for (unsigned s = 0; s < kStages; ++s) {
    NameAppend(machine, kSuffix[s]);
    fsm_[s] = CFSM::instance ? CFSM::instance->Create(tables[s], machine, this, 0, 10, 10, 10) : nullptr;
  }
  for (unsigned i = 0; i < FlowCore::kClients; ++i) {
    char pipe[32];
    NameAppend(pipe, "NotifCh", static_cast<int>(i));
    waitSet_[i] = TakeSemaphore();
    pipes_[i] = new CPipe(pipe, this, 10);
    pipes_[i]->AttachSemaphore(waitSet_[i]);
    pipes_[i]->AttachFilter(this);
  }
  for (unsigned i = kSignalClients; i < kSignals; ++i) waitSet_[i] = TakeSemaphore();
  stitchSemaphores_[0] = TakeSemaphore();
  stitchSemaphores_[1] = TakeSemaphore();
  stitching_.startSemaphore = reinterpret_cast<void*>(stitchSemaphores_[0]);
  stitching_.doneSemaphore = reinterpret_cast<void*>(stitchSemaphores_[1]);
  stitching_.lock = reinterpret_cast<void*>(CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0);
  stitchTask_ = CTaskPool::instance->Spawn("StitchingTask", 1, 4096, &stitchingTask, &stitching_, false);
  if (core_) core_->Trace("- CFlowControllerBase::CFlowControllerBase\n");
}

namespace {

void GiveSemaphore(long s) {
  if (!s || !CSemaphorePool::instance) return;
  KS_pend(s);
  if (CSemaphorePool::instance->ObjectReturn(s) == 0 && CSignalPool::instance) CSignalPool::instance->Return();
}

}  // namespace

CFlowController::~CFlowController() {
  for (CPipe*& pipe : pipes_) {
    if (!pipe) continue;
    pipe->AttachFilter(nullptr);
    pipe->AttachSemaphore(0);
    delete pipe;
    pipe = nullptr;
  }
  for (long s : waitSet_)
    if (s) KS_pend(s);
  // The stitching task goes, and a start waiting for it is given; then its
  // two semaphores are taken and returned with their signals.
  if (stitchTask_ && CTaskPool::instance) CTaskPool::instance->Terminate(stitchTask_);
  stitchTask_ = 0;
  if (stitchSemaphores_[0]) KS_signal(stitchSemaphores_[0]);
  for (long& s : stitchSemaphores_) {
    GiveSemaphore(s);
    s = 0;
  }
  // The lock was taken alone, with no signal of its own.
  if (stitching_.lock && CResourcePool::instance)
    CResourcePool::instance->ObjectReturn(reinterpret_cast<long>(stitching_.lock));
  stitching_.lock = nullptr;
  for (void*& fsm : fsm_) {
    if (fsm && CFSM::instance) CFSM::instance->Delete(fsm);
    fsm = nullptr;
  }
  if (ringShared_ && CSharedMemory::instance)
    CSharedMemory::instance->FreeSynchronous(ring_);
  else
    _yombleFree(ring_);
  ring_ = nullptr;
  // The interrupt manager and the micro-controller controller go before the
  // core that holds them (its command history, queue and stage ring go with
  // it). A micro-controller controller goes whatever the flag now says: a
  // later configuration may have cleared it.
  if (core_) {
    if (core_->isrManager()) PipeISRManagerDelete(core_->isrManager());
    if (core_->mcpuController()) McpuControllerDelete(core_->mcpuController());
    core_->~FlowCore();
    _yombleFree(core_);
    core_ = nullptr;
  }
  // Without a task the wait set is still this object's; otherwise the
  // controller gives it back.
  if (!started_)
    for (long& s : waitSet_) {
      GiveSemaphore(s);
      s = 0;
    }
  instance = nullptr;
}

unsigned int CFlowController::Start() {
  const unsigned int result = Spawn(196608, kSignals, waitSet_, false);
  started_ = result == 0;
  return result;
}

unsigned int CFlowController::CmdProcessor(void* record, unsigned int size, unsigned int* replySize) {
  if (!core_) return 0;
  core_->CmdProcessor(record, size, replySize);
  *replySize = 0;
  return 0;
}

unsigned int CFlowController::SignalProcessor(long semaphore) {
  if (!core_) return 0;
  for (unsigned i = 0; i < kSignals; ++i)
    if (waitSet_[i] == semaphore) return static_cast<unsigned>(core_->SignalProcessor(i));
  return 0;
}

void CFlowController::Ack(void* record, uint32_t size) { Post(record, size); }

int CFlowController::PostNotification(void* slot, uint32_t length) {
  unsigned int size = length;
  return static_cast<int>(PostCmdSynchronous(slot, length, &size));
}

void CFlowController::SetDoorbellCadence(bool t2h, uint32_t cadence) {
  CChannelManager* m = t2h ? t2h_ : io_;
  if (m) m->DoorBellCadenceSet(cadence);
}

void CFlowController::Shutdown() {
  CLogger::Print("kodo2: power down\n");
  CEnvironment::instance->Shutdown();
}

uint32_t CFlowController::CurrentTaskId() { return static_cast<uint32_t>(KS_inqtask()); }

int CFlowController::MarkCodedHeader(uint32_t hostAddress, uint32_t frameNumber) {
  // The host's record must lie in the memory it shares with the image.
  if (!IOProcessorRangeValid(hostAddress, kCodedHeaderSize)) return static_cast<int>(NBRK_ST_BAD_ARGUMENT);
  MappedMemory m(hostAddress, kCodedHeaderSize);
  if (!m.mapped()) return static_cast<int>(m.status() ? m.status() : NBRK_ST_BAD_ARGUMENT);
  uint8_t* header = reinterpret_cast<uint8_t*>(m.HwToTarget(hostAddress));
  Put32(header, kCodedFrameNumber, frameNumber);
  Put32(header, kCodedFrameType, kFrameFlushed);
  NBRK_cache_clean(reinterpret_cast<uint64_t>(header + kCodedFrameNumber), 8);
  return 0;
}

bool CFlowController::PendNotification(unsigned slot, uint32_t* code, sDAvevGetStatsDoneInternal* payload) {
  if (slot >= FlowCore::kClients || !pipes_[slot]) return false;
  yombleMsg m = {};
  if (pipes_[slot]->Pend(&m, 0) != 0) return false;
  *code = Get32(&m, 16);
  std::memcpy(payload, reinterpret_cast<uint8_t*>(&m) + 20, sizeof *payload);
  return true;
}

DAVEVControllerOps* CFlowController::ControllerCreate(const char* name, int priority, uint32_t codec) {
  if (codec == kCodecHevc) return new CKodoHevcController(name, this, priority);
  if (codec > kCodecHevc) return nullptr;
  return new CScriptedCodecController(name, this, priority, codec);
}

void CFlowController::ControllerDelete(DAVEVControllerOps* controller) {
  delete static_cast<DAVEVCommonController*>(controller);
}

void CFlowController::NotificationPipeInstall(DAVEVControllerOps* controller, unsigned slot) {
  if (slot < FlowCore::kClients) static_cast<DAVEVCommonController*>(controller)->NotificationPipeInstall(pipes_[slot]);
}

DAVEVPipeISRManagerOps* CFlowController::PipeISRManagerCreate(const char* name, int priority) {
  return new CPipeIsrManager(name, this, priority, kPrint, &waitSet_[kSignalClients], &stitchingFlags_);
}

DAVEVPipeMcpuControllerOps* CFlowController::McpuControllerCreate(const char* name, int priority) {
  return new CMcpuController(name, this, priority, kPrint);
}

void CFlowController::PipeISRManagerDelete(DAVEVPipeISRManagerOps* manager) {
  delete static_cast<CPipeIsrManager*>(manager);
}

void CFlowController::McpuControllerDelete(DAVEVPipeMcpuControllerOps* controller) {
  delete static_cast<CMcpuController*>(controller);
}

void CFlowController::StagePost(FlowStage stage, uint32_t event) {
  if (fsm_[stage]) CFSM::PostCallback(fsm_[stage], static_cast<int>(event), &QuickCallback);
}

uint32_t CFlowController::StageState(FlowStage stage) {
  return fsm_[stage] ? static_cast<uint32_t>(CFSM::Get(fsm_[stage])) : 0;
}

}  // namespace kodo
