#include "videoencoder/hevc_controller.h"

#include <cstring>

#include "rate_control_object.h"
#include "soc/access.h"
#include "videoencoder/common_controller.h"
#include "videoencoder/host_protocol.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace davev {

int32_t CHEVCController::g_LastBlkSSDClientID = -1;
void* CHEVCController::g_LastBlkSSDBuffer = nullptr;

namespace {

uint64_t Address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// What the task's copy of a posted record is read into: a payload shorter
// than the record's own leaves the rest zero.
template <typename T>
T Read(const void* args, unsigned long length) {
  T m{};
  if (args) std::memcpy(&m, args, length < sizeof m ? length : sizeof m);
  return m;
}

long Thread() { return static_cast<long>(KS_inqtask()); }

}  // namespace

uint32_t HevcCommandLength(uint32_t code) {
  switch (code) {
    case davev_common::kCmdInit: return 0x2C;
    case davev_common::kCmdStartLrme:
    case davev_common::kCmdStartPipe:
    case davev_common::kCmdStartTranscode: return 0x44;
    case davev_common::kCmdPipeDone: return 0x05;
    case davev_common::kCmdTranscodeDone: return 0x24;
    default: return 0;
  }
}

HevcFrameMessage HevcFrameMessageOf(const sCmdInformation* f) {
  HevcFrameMessage m{};
  if (!f) return m;
  m.context = f->contextId;
  m.picTemporalId = f->picTemporalId;
  m.picVirtualTId = f->picVirtualTId;
  // The pipe start's fast-path permission: the frame follows a pipe frame
  // of the same client, so the pipe still holds this client's set-up. The
  // frame description has no words for the other two.
  m.fastPathPermission = f->sameClient;
  if (!f->payload) return m;
  const uint8_t* e = static_cast<const uint8_t*>(f->payload);
  m.sliceHeader = Address(e + kOffPayload);
  m.picMgmt = Address(e + kHevcPicMgmt);
  m.contextControl = Address(e + kHevcContextControl);
  m.sliceRps = Address(e + kHevcSliceRps);
  return m;
}

uint32_t HevcLowResIndex(const HevcFrameMessage& m) {
  const uint32_t word = uint32_t(m.picTemporalId) | uint32_t(m.picVirtualTId) << 16;
  return word & 1;
}

uint8_t* HevcEncodeOf(const HevcFrameMessage& m) {
  if (m.sliceHeader < kOffPayload) return nullptr;
  const uint64_t e = m.sliceHeader - kOffPayload;
  if (m.picMgmt != e + kHevcPicMgmt || m.contextControl != e + kHevcContextControl || m.sliceRps != e + kHevcSliceRps)
    return nullptr;
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(e));
}

void CHEVCController::Tick::Spin() { KS_delay(0, 1); }

CHEVCController::CHEVCController(char const* name, CObject* parent, int priority, uint64_t gpr,
                                 davev_common::HostMemoryPort* host, bool print)
    : DAVEVCommonController(name, parent, priority, 12288, gpr, print), host_(host), priority_(priority) {
  codec_ = kCodecHevc;
  hevc_.SetBlockSsdOwner(&g_LastBlkSSDClientID, &g_LastBlkSSDBuffer);
  hevc_.SetTaskId(&Thread);
}

CHEVCController::~CHEVCController() {
  StopStaticAreaTask();
  delete rateControl_;
  rateControl_ = nullptr;
  if (initialised_ && g_LastBlkSSDClientID == static_cast<int32_t>(clientId_)) {
    g_LastBlkSSDClientID = -1;
    g_LastBlkSSDBuffer = nullptr;
  }
}

int CHEVCController::Init(uint32_t, sDAvevInitCmdInternalParams params, int mode, uint32_t* status) {
  Trace(" + DAVEVCommonController::Init thread:%ld\n", Thread());
  const uint8_t* record = static_cast<const uint8_t*>(params.record);
  HevcInitMessage m{};
  m.params = record ? Address(record + kOffPayload) : 0;
  m.word2 = record ? Get32(record, kOffClient) : 0;
  m.mcpuControlOff = params.mcpuControlOff;
  m.mcpuEnable = params.mcpuEnable;
  m.mcpu = Address(params.mcpu);
  int result = 0;
  if (mode < 0) {
    Trace("=====init=====\n");
    m.result = RunInit(m);
  } else {
    // A post that is not waited for leaves no result yet.
    m.result = kOk;
    sCIOObjectCmd* r = nullptr;
    result = Post(davev_common::kCmdInit, &m, sizeof m, HevcCommandLength(davev_common::kCmdInit), mode, &r);
    if (mode > 0 && result == 0 && r) m = Read<HevcInitMessage>(r->msg.cmd.args, sizeof m);
  }
  if (status) *status = m.result;
  Trace(" - DAVEVCommonController::Init:%d\n", static_cast<int>(m.result));
  return result;
}

int CHEVCController::Start(uint32_t code, const char* name, const char* banner, sCmdInformation* f, int mode) {
  Trace(" + DAVEVCommonController::%s thread:%ld codec_type %d\n", name, Thread(), static_cast<int>(codec_));
  const HevcFrameMessage m = HevcFrameMessageOf(f);
  int result = 0;
  if (mode < 0) {
    Trace("%s", banner);
    if (code == davev_common::kCmdStartLrme) ProcessLRMEStart(m);
    if (code == davev_common::kCmdStartPipe) ProcessPipeStart(m);
    if (code == davev_common::kCmdStartTranscode) ProcessTranscodeStart(m);
  } else {
    result = Post(code, &m, sizeof m, HevcCommandLength(code), mode);
  }
  Trace(" - DAVEVCommonController::%s\n", name);
  return result;
}

int CHEVCController::StartLRME(sCmdInformation* f, int mode) {
  return Start(davev_common::kCmdStartLrme, "StartLRME", "=====start Low Res=====\n", f, mode);
}
int CHEVCController::StartPipe(sCmdInformation* f, int mode) {
  return Start(davev_common::kCmdStartPipe, "StartPipe", "=====start pipe=====\n", f, mode);
}
int CHEVCController::StartTranscode(sCmdInformation* f, int mode) {
  return Start(davev_common::kCmdStartTranscode, "StartTranscode", "=====start xcode=====\n", f, mode);
}

int CHEVCController::PipeDone(sCmdInformation*, int mode) {
  Trace(" + DAVEVCommonController::PipeDone thread:%ld\n", Thread());
  int result = 0;
  if (mode < 0) {
    Trace("=====pipe done=====\n");
    ProcessPipeDone();
  } else {
    result = Post(davev_common::kCmdPipeDone, nullptr, 0, HevcCommandLength(davev_common::kCmdPipeDone), mode);
  }
  Trace(" - DAVEVCommonController::PipeDone\n");
  return result;
}

int CHEVCController::TranscodeDone(sDAvevTranscodeDoneInternal* d, int mode) {
  Trace(" + DAVEVCommonController::TranscodeDone thread:%ld\n", Thread());
  HevcTranscodeDoneMessage m{};
  if (d) m = {d->positionCount, Address(d->positions), d->sizeCount, Address(d->sizes)};
  int result = 0;
  if (mode < 0) {
    Trace("=====xcode done=====\n");
    ProcessTranscodeDone(m);
  } else {
    result = Post(davev_common::kCmdTranscodeDone, &m, sizeof m, HevcCommandLength(davev_common::kCmdTranscodeDone),
                  mode);
  }
  Trace(" - DAVEVCommonController::TranscodeDone\n");
  return result;
}

void CHEVCController::SetStitchingPtrAndSemas(void* context, void* flags) {
  stitching_ = context;
  hevc_.SetPioStitching(static_cast<_sStitchingFlagsType*>(flags), &pioWait_);
  auto* c = static_cast<sStitchingContext*>(context);
  // The task is used when its context carries its lock and semaphores.
  const bool usable = c && c->lock && c->startSemaphore && c->doneSemaphore;
  taskPort_.context = usable ? c : nullptr;
  hevc_.SetStitchingTask(usable ? &taskPort_ : nullptr);
}

void CHEVCController::TaskPort::Start(uint64_t destination, uint64_t source0, uint64_t source1, uint32_t rows,
                                      uint32_t room) {
  KS_lockw(reinterpret_cast<long>(context->lock));
  context->destination = destination;
  context->source0 = source0;
  context->source1 = source1;
  context->rows = rows;
  context->room = room;
  context->failed = 0;
  KS_unlock(reinterpret_cast<long>(context->lock));
  KS_signal(reinterpret_cast<long>(context->startSemaphore));
}

bool CHEVCController::TaskPort::Wait() {
  KS_wait(reinterpret_cast<long>(context->doneSemaphore));
  KS_lockw(reinterpret_cast<long>(context->lock));
  const bool failed = context->failed != 0;
  KS_unlock(reinterpret_cast<long>(context->lock));
  return failed;
}

void CHEVCController::ConfigValuesSet(uint32_t a, uint32_t b) {
  DAVEVCommonController::ConfigValuesSet(a, b);
  hevc_.SetDmaAttributes(a, b);
}

int CHEVCController::GetFrameType(void* info, void* rcUpdate, uint32_t* gopInfo, uint16_t* a, uint16_t* b,
                                  uint32_t* lastP) {
  // An initialised client's frame-type decider (with its rate control);
  // otherwise P frames in one layer.
  if (!info) return 0;
  uint32_t gop = 0;
  if (hevc_.Ready()) {
    hevc_.QueryFrameType(static_cast<uint8_t*>(info), static_cast<const uint8_t*>(rcUpdate), gopInfo ? gopInfo : &gop,
                         a, b, lastP);
    return 0;
  }
  Put32(info, 4, kFrameP);
  *a = *b = 0;
  *lastP = 0;
  return 0;
}

unsigned long CHEVCController::ProcessCodecCommand(uint32_t code, const void* args, unsigned long length) {
  switch (code) {
    case davev_common::kCmdInit: {
      // The result goes back into the record, for a sender that waits, and
      // is the command's answer.
      HevcInitMessage m = Read<HevcInitMessage>(args, length);
      m.result = RunInit(m);
      if (args && length >= sizeof m) std::memcpy(const_cast<void*>(args), &m, sizeof m);
      return m.result;
    }
    case davev_common::kCmdStartLrme: ProcessLRMEStart(Read<HevcFrameMessage>(args, length)); break;
    case davev_common::kCmdStartPipe: ProcessPipeStart(Read<HevcFrameMessage>(args, length)); break;
    case davev_common::kCmdStartTranscode: ProcessTranscodeStart(Read<HevcFrameMessage>(args, length)); break;
    case davev_common::kCmdPipeDone: ProcessPipeDone(); break;
    case davev_common::kCmdTranscodeDone: ProcessTranscodeDone(Read<HevcTranscodeDoneMessage>(args, length)); break;
    default: break;
  }
  return 0;
}

uint32_t CHEVCController::RunInit(const HevcInitMessage& m) {
  initialised_ = true;
  clientId_ = m.word2;
  return ProcessInit(m);
}

// An HEVC client's initialisation: the defaults once, its records checked,
// the VPS, SPS and PPSs into the host's header buffer, rate control and the
// decoded picture buffer set up; with any verbose bit the initialisation's
// dump; the micro-controller controller kept unless its control is off; the
// PIO DMA's interrupts enabled.
uint32_t CHEVCController::ProcessInit(const HevcInitMessage& m) {
  hevc_.SetDefaultParameters();
  if (m.params < kOffPayload) {
    CLogger::Print("NULL video context!!!\n");
    return kBadParameter;
  }
  const uint8_t* r = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(m.params - kOffPayload));
  const uint32_t status = hevc_.InitEncodingParameters(r, MinimumRecordSize(kCmdHevcInit), m.word2, m.mcpuControlOff,
                                                       m.mcpuEnable, soc::Read32(Gpr() + 0x1110100), host_);
  if (hevc_.Params().verbose) hevc_.DebugInit(r, MinimumRecordSize(kCmdHevcInit));
  mcpu_ = m.mcpuControlOff ? nullptr
                           : reinterpret_cast<DAVEVPipeMcpuControllerOps*>(static_cast<uintptr_t>(m.mcpu));
  if (status == kOk && !rateControl_ && (hevc_.Params().rcFlag == 1 || hevc_.Params().rcFlag == 2))
    rateControl_ = new davev_rc::CRateControlObject("RateControl", this, priority_, hevc_.RateControl());
  // Selection 2 hands the flag buffers to the static-area task.
  if (status == kOk && hevc_.Params().staticSel == 2)
    hevc_.SetStaticAreaTask(StartStaticAreaTask() ? &staticPort_ : nullptr);
  InitPIODMA(Gpr());
  return status;
}

void CHEVCController::StaticPort::Signal() { KS_signal(start); }
void CHEVCController::StaticPort::WaitDone() { KS_wait(done); }

void CHEVCController::staticAreaQpTask() {
  auto* c = static_cast<CHEVCController*>(KS_inqtask_arg(0));
  for (;;) {
    KS_wait(c->staticPort_.start);
    for (uint32_t n = c->hevc_.ServeStaticAreaQueue(); n != 0; --n) KS_signal(c->staticPort_.done);
  }
}

bool CHEVCController::StartStaticAreaTask() {
  if (staticTask_) return true;
  if (!CTaskPool::instance || !CSemaphorePool::instance) return false;
  if (!staticPort_.start) staticPort_.start = CSemaphorePool::instance->ObjectAcquire();
  if (!staticPort_.done) staticPort_.done = CSemaphorePool::instance->ObjectAcquire();
  if (!staticPort_.start || !staticPort_.done) return false;
  staticTask_ = static_cast<long>(
      CTaskPool::instance->Spawn("StaticAreaQpTask", StaticAreaPriority(), 4096, &CHEVCController::staticAreaQpTask, this, false));
  return staticTask_ != 0;
}

void CHEVCController::StopStaticAreaTask() {
  hevc_.SetStaticAreaTask(nullptr);
  if (staticTask_ && CTaskPool::instance) CTaskPool::instance->Terminate(staticTask_);
  staticTask_ = 0;
  // Both go back with nothing pending: a start the task never took or a
  // done the controller never waited for would wake the next owner's first
  // wait at once.
  if (staticPort_.start) KS_pend(staticPort_.start);
  if (staticPort_.done) KS_pend(staticPort_.done);
  if (CSemaphorePool::instance) {
    if (staticPort_.start) CSemaphorePool::instance->ObjectReturn(staticPort_.start);
    if (staticPort_.done) CSemaphorePool::instance->ObjectReturn(staticPort_.done);
  }
  staticPort_.start = staticPort_.done = 0;
}

bool CHEVCController::Coded(const uint8_t* encode) const {
  return encode && hevc_.Ready() && Get32(encode, uint32_t(kHevcPicMgmt) + kPmOutput) != 0;
}

// A frame of a client whose initialisation did not succeed (or never came)
// is coded by nothing: each stage refuses it rather than report it coded.
uint32_t CHEVCController::UncodedStatus() const { return hevc_.Ready() ? kOk : kBadParameter; }

// The pipe's record carries the large-picture flag: in the large intra-only
// mode the low-resolution stage is done with the pipe.
void CHEVCController::Report(uint32_t code, uint32_t frame, uint32_t status, bool done, uint32_t slice) {
  const uint32_t large = code == kNotePipeStats && hevc_.Ready() && hevc_.Params().largePicture ? 1u : 0u;
  SendNotification(code, sDAvevGetStatsDoneInternal{frame, done ? 1u : 0u, status, large, slice});
}

namespace {
uint32_t FrameNumber(const uint8_t* encode) { return encode ? Get32(encode, kHevcFrameNumber) : 0; }
}  // namespace

// A coded frame's low-resolution stage is programmed by the HEVC core;
// others only start the unit.
void CHEVCController::ProcessLRMEStart(const HevcFrameMessage& m) {
  uint8_t* encode = HevcEncodeOf(m);
  lrme_ = FrameNumber(encode);
  lrmeCoded_ = Coded(encode);
  if (lrmeCoded_) {
    Trace(" + DAVEVController::ProcessLRMEStart thread :%ld pipe_context_id %d, %d\n", Thread(), m.context & 1,
          hevc_.Params().lowResMeEnable);
    hevc_.SetStartWords(HevcLowResIndex(m), m.fastPathPermission);
    hevc_.ProcessLRMEStart(Gpr(), encode, m.context & 1, host_);
    Trace(" - DAVEVController::ProcessLRMEStart\n");
    return;
  }
  soc::Write32(Gpr() + 0x1110110, 0);  // a run of the whole picture
  soc::Write32(Gpr() + 0x111011C, 1 | m.context << 1);
  soc::Write32(Gpr() + 0x1150100, 3);
}

// A coded frame: references, slice header and source decided by the core
// (a frame it refuses still runs the stages and completes with its status).
void CHEVCController::ProcessPipeStart(const HevcFrameMessage& m) {
  uint8_t* encode = HevcEncodeOf(m);
  pipe_ = FrameNumber(encode);
  const uint32_t ctx = m.context & 1;
  Trace(" + CHEVCController::ProcessPipeStart thread :%ld pipe_context_id %d\n", Thread(), static_cast<int>(ctx));
  pipeContext_ = ctx;
  coded_[ctx] = Coded(encode);
  if (coded_[ctx]) {
    hevc_.SetStartWords(HevcLowResIndex(m), m.fastPathPermission);
    hevc_.PipeStart(Gpr(), encode, ctx, host_);
  } else {
    soc::Write32(Gpr() + 0x127A080, 3);
    soc::Write32(Gpr() + 0x129A080, 3);
    soc::Write32(Gpr() + 0x12BA080, 3);
  }
  Trace(" - CHEVCController::ProcessPipeStart\n");
}

void CHEVCController::ProcessTranscodeStart(const HevcFrameMessage& m) {
  transcode_ = FrameNumber(HevcEncodeOf(m));
  transcodeContext_ = m.context & 1;
  transcodeError_ = false;  // a new run
  if (coded_[transcodeContext_]) {
    hevc_.TranscodeStart(Gpr(), transcodeContext_);
    return;
  }
  soc::Write32(Gpr() + 0x12EA080, 3);
}

void CHEVCController::ProcessLRMEDone() {
  Trace("+ DAVEVCommonController::ProcessLRMEDone thread:%ld\n", Thread());
  if (!lrmeCoded_) {
    Report(kNoteLrmeStats, lrme_, UncodedStatus());
    return;
  }
  const bool done = hevc_.ProcessLRMEDone(Gpr());
  Report(kNoteLrmeStats, lrme_, kOk, done, hevc_.LrmeSliceNumber());
}

void CHEVCController::ProcessPipeDone() {
  const uint32_t ctx = pipeContext_;
  Trace("+ CHEVCController::ProcessPipeDone thread:%ld, contextID:%d\n", Thread(), static_cast<int>(ctx));
  if (coded_[ctx]) {
    const bool done = hevc_.PipeDone(Gpr(), ctx, host_);
    Report(kNotePipeStats, pipe_, kOk, done, hevc_.LastSliceNumber(ctx));
  } else {
    Report(kNotePipeStats, pipe_, UncodedStatus());
  }
  Trace("- CHEVCController::ProcessPipeDone thread:%ld\n", Thread());
}

void CHEVCController::ProcessTranscodeDone(const HevcTranscodeDoneMessage& m) {
  uint32_t status = UncodedStatus(), slice = 0;
  bool done = true;
  if (coded_[transcodeContext_]) {
    const uint32_t* sizes = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(m.sizes));
    status = hevc_.TranscodeDone(Gpr(), transcodeContext_, sizes, sizes ? m.sizeCount : 0, transcodeError_, host_);
    slice = hevc_.LastSliceNumber(transcodeContext_);
    done = hevc_.TranscodeFrameDone(transcodeContext_);
  }
  transcodeError_ = false;
  Report(kNoteTranscodeStats, transcode_, status, done, slice);
}

// At a frame's end (the flow controller's accumulation call): a frame in
// data-rate-limit mode may have been dropped.
void CHEVCController::ProcessRateControlAccumulateBits() {
  Trace("+ DAVEVController::ProcessRateControlAccumulateBits\n");
  if (coded_[transcodeContext_] && hevc_.IsDataRateLimitMode())
    hevc_.HandleDPBForFrameDrop(transcodeContext_, host_);
  Trace("- DAVEVController::ProcessRateControlAccumulateBits\n");
}

}  // namespace davev
