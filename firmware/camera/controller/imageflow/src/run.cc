// Running the graph: the shared filters' tasks, a channel's start and
// stop with the per-frame buffers taken and given back round them, the
// register-bank modes, general processes, the AI camera's switch; and the
// memory behind the pools that are made empty (FPC, AFE, statistics,
// HITH, the face-detection map).
#include <initializer_list>

#include "camera/image_flow.h"
#include "camera/video_flow_filter.h"
#include "camera/algo_control_wendo.h"
#include "camera/isp_engine_agent.h"
#include "camera/ae_filter.h"
#include "camera/ae_filter_ir.h"
#include "camera/dcn/dcn_attn_proc.h"
#include "camera/awb_filter.h"
#include "camera/pdaf_filter.h"
#include "camera/ic_capture_dual.h"
#include "camera/ic_capture_stub.h"
#include "camera/af_filter.h"
#include "camera/blurm_filter.h"
#include "camera/dcn/fd_dcn_proc.h"
#include "camera/sync_sink_filter.h"
#include "camera/lsc_filter.h"
#include "camera/time_machine_filter.h"
#include "pde/pde_proc.h"
#include "camera/tone_curve.h"
#include "camera/dpc_filter.h"
#include "camera/ltm_filter.h"
#include "camera/keypoint.h"
#include "camera/vision_resize_filter.h"
#include "camera/vio_filter.h"
#include "camera/zeraz/ai_cam_proc.h"
#include "camera/fod.h"
#include "camera/festat_filter.h"
#include "camera/lens_controller.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pools.h"

namespace {

unsigned long Partner(unsigned long ch) { return ch == 0 ? 1 : 0; }

// How long a channel stop waits for the face-detection filter's task (it
// reaps the channel's outstanding contexts first), as the depth filter's.
constexpr int kFDStopMs = 1500;
// And for the engine agent's (a request it runs finishes first) and the
// flows' (a job in the engine finishes first).
constexpr int kAgentStopMs = 1500;
constexpr int kFlowStopMs = 1500;
// And for the algorithm control's (it gives back what it holds and stops
// and exits the channel's flows first).
constexpr int kAlgoStopMs = 1500;

constexpr uint32_t kTagFPC = 0x00465043, kTagAFE = 0x00414645, kTagSTAT = 0x53544154, kTagFDMap = 0x46442D2D;

// Configuring a static pool with no buffers empties it (the block is not
// read).
uint8_t gEmptyBlock[1];
void Empty(CBufferPool* pool, uint32_t alignment) {
  if (!pool) return;
  uint32_t const size = 0, stride = 0;
  static_cast<CBufferPoolStatic*>(pool)->Configure(gEmptyBlock, 0, 0, 1, &size, &alignment, &stride);
}

// How long freeing a pool's memory waits for its buffers, in ms (kernel
// ticks): their filters were stopped first, each within its own 1.5 s stop
// wait, so a buffer still out 1.5 s later is not coming back.
constexpr int kPoolFullMs = 1500;

// Waits until every buffer of the pool is back, under a semaphore of the
// kernel's pool, at most kPoolFullMs. False when one is still out: the
// pool's memory is then kept, since whoever holds the buffer may still
// write it.
bool WaitFull(CBufferPool* pool) {
  CSemaphorePool* semas = CSemaphorePool::instance;
  long const sema = semas ? semas->ObjectAcquire() : 0;
  if (!CImageFlow::Check(sema != 0, "sema != (SEMA)0")) return false;
  bool const full = !pool || pool->WaitUntilFull(static_cast<SEMA>(sema), kPoolFullMs);
  KS_pend(static_cast<SEMA>(sema));  // a fill just after the time-out signals no later owner
  semas->Return(sema);
  if (!full)
    CLogger::Print("ERR: ImageFlow: pool %s: %lu of its %lu buffers not back in %d ms, its memory kept\n",
                   pool->Name(), pool->Capacity() - static_cast<unsigned long>(pool->BufferInPoolGet()),
                   pool->Capacity(), kPoolFullMs);
  return full;
}

}  // namespace

int CImageFlowWendo::StopTimeout(uint32_t frameMicroseconds) {
  uint64_t const t = 4ull * (frameMicroseconds / 1000);
  return t < 1500 ? 1500 : static_cast<int>(t > 0x7FFFFFFF ? 0x7FFFFFFF : t);
}

int CImageFlowWendo::Start() {
  for (unsigned long c = 0; c < channelCount; ++c)
    if (chDescr[c].hIC) chDescr[c].hIC->Start();
  for (CAEVelmor* ae : {hAEBCAM, hAEFCAMRGB})
    if (ae) ae->Start();
  if (hAEFCAMIR) hAEFCAMIR->Start();
  for (CAWBVelmor* awb : {hAWBFCAMRGB, hAWBBCAM})
    if (awb) awb->Start();
  if (sink) sink->Start();
  if (pdaf) pdaf->Start();
  if (algoControl) algoControl->Start();
  for (CVideoFlowFilter* f : {videoFlow, stillFlow})
    if (f) f->Start();
  if (hAF) hAF->Start();
  if (timeMachine) timeMachine->Start();
  if (hPDEProc) hPDEProc->Start();
  if (hKeypoint) hKeypoint->Start();
  if (hFDDcnProc) hFDDcnProc->Start();
  if (hADDcnProc) hADDcnProc->Start();
  if (hZERazProc) hZERazProc->Start();
  if (hFOD) hFOD->Start();
  if (hVioProc) hVioProc->Start();
  if (hUserAgent) hUserAgent->Start();
  if (hLensController) hLensController->Start();
  return 0;
}

int CImageFlowWendo::Stop() {
  for (unsigned long c = 0; c < channelCount; ++c)
    if (chDescr[c].hIC) chDescr[c].hIC->Stop();
  for (CAEVelmor* ae : {hAEBCAM, hAEFCAMRGB})
    if (ae) ae->Stop();
  if (hAEFCAMIR) hAEFCAMIR->Stop();
  for (CAWBVelmor* awb : {hAWBBCAM, hAWBFCAMRGB})
    if (awb) awb->Stop();
  if (hAF) hAF->Stop();
  // The algorithm control may still command its flows while it stops.
  if (algoControl) algoControl->Stop();
  for (CVideoFlowFilter* f : {videoFlow, stillFlow})
    if (f) f->Stop();
  if (pdaf) pdaf->Stop();
  if (sink) sink->Stop();
  if (timeMachine) timeMachine->Stop();
  if (hPDEProc) hPDEProc->Stop();
  if (hKeypoint) hKeypoint->Stop();
  if (hFDDcnProc) hFDDcnProc->Stop();
  if (hADDcnProc) hADDcnProc->Stop();
  if (hZERazProc) hZERazProc->Stop();
  if (hFOD) hFOD->Stop();
  if (hVioProc) hVioProc->Stop();
  if (hUserAgent) hUserAgent->Stop();
  if (mbnrMask && descrCommon && (descrCommon->mbnrLowCount || descrCommon->mbnrHighCount)) ReleaseMBNRBuffers();
  if (pyramidMask && descrCommon && (descrCommon->pyrYCount || descrCommon->pyrUVCount)) ReleaseAuxsclPYRBuffers();
  if (tileMask && descrCommon && descrCommon->tileCount) ReleaseClrBeTileBuffers();
  mbnrMask = pyramidMask = tileMask = 0;
  return 0;
}

int CImageFlowWendo::ChannelStart(unsigned long ch, int mode) {
  if (ch >= channelCount || !chDescr[ch].pipe) return -1;
  sImageFlowChannel& d = chDescr[ch];
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  // A channel streams once: a second start does nothing (the count of
  // started channels counts channels, not starts).
  if (d.streaming) return 0;
  startedChannels++;
  // The regions of interest of the channel's last stream are not this one's.
  if (CROIService* roi = CROIService::instance) roi->ResetROIByChannel(static_cast<unsigned>(ch));
  bool const gp = d.generalProcess;
  if (!gp && sink) sink->ChannelStart(ch);
  TracePoint(411);
  ImageCaptureNonImageEnable(ch);
  FPCBufferMalloc(ch);
  AFEBufferMalloc(ch);
  StatsBufferMalloc(ch);
  HITHBufferMalloc(ch);
  if (d.hAF) d.hAF->ChannelStart(ch);
  if (ch != 5 && w.hFEStat) w.hFEStat->Start();
  if (w.dualStat) PartnerStats(ch, true);
  TracePoint(412);
  if (w.hVisionRes) w.hVisionRes->Start();
  if (w.hBlurM) w.hBlurM->Start();
  if (d.hDpc) d.hDpc->Start();
  if (d.hGammaCurve) d.hGammaCurve->Start();
  if (!gp) {
    if (timeMachine) timeMachine->ChannelStart(ch);
    if (hPDEProc && ch < CPDEProc::kChannels) hPDEProc->ChannelStart(ch);
    if (hKeypoint) hKeypoint->ChannelStart(ch);
    if (hFDDcnProc) hFDDcnProc->ChannelStart(ch);
    if (hADDcnProc) hADDcnProc->ChannelStart(ch);
    if (hVioProc) hVioProc->ChannelStart(ch);
    if (hUserAgent) hUserAgent->ChannelStart(ch);
  }
  if (hZERazProc) hZERazProc->ChannelStart(ch);
  if (hFOD && ch < kFODChannels) hFOD->ChannelStart(ch);
  // The lens controller serves channels 0-3: its timer, syncs and the
  // frame's lens values (started here only for a controller that leaves it
  // to the graph).
  if (lensChannelsByGraph && hLensController && ch < CLensController::kChannels) hLensController->ChannelStart(ch);
  TracePoint(413);
  // The flows take the algorithm control's commands from its first frame.
  if (videoFlow) videoFlow->ChannelStart(ch);
  if (stillFlow) stillFlow->ChannelStart(ch);
  if (algoControl && !algoControl->IsChannelStarted(ch)) algoControl->ChannelStart(ch);
  TracePoint(414);
  if (d.hLSC) d.hLSC->Start();
  if (pdaf) pdaf->ChannelStart(ch);
  TracePoint(415);
  int m = mode == 2 ? 4 : mode;
  if (d.streamingMode == 3) m = 7;
  int const status = CICBase::StreamingModeSet(ch, m, true);
  StatAlgoControlEnable(ch, d.streamingMode == 3 ? true : d.algoStats != 0);
  d.streaming = 1;
  // A capture that cannot stream fails the start (it used to be answered
  // as done); what the start set going goes with the channel's stop.
  int const streamed = CICBase::StreamingStart(ch);
  CICBase::PostStreamingStart(ch);
  TracePoint(330);
  return status != 0 ? status : streamed;
}

void CImageFlowWendo::PartnerStats(unsigned long ch, bool on) {
  unsigned long const p = Partner(ch);
  if (p >= channelCount) return;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  if (on) {
    StatsBufferMalloc(p);
    if (chDescrWendo[p].hFEStat) chDescrWendo[p].hFEStat->Start();
    if (w.dualStatSecond && hAF) hAF->ChannelStart(p);
  } else {
    if (chDescrWendo[p].hFEStat) chDescrWendo[p].hFEStat->Stop();
    if (w.dualStatSecond && hAF) hAF->ChannelStop(p, -1);
  }
}

int CImageFlowWendo::ChannelStop(unsigned long ch) {
  // Only a channel that streams is stopped: the count of started channels
  // alone would let the tear-down of a stopped channel stop another.
  if (ch >= channelCount || !chDescr[ch].streaming || startedChannels == 0) return 0;
  sImageFlowChannel& d = chDescr[ch];
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  startedChannels--;
  // Without a sensor the frame time is 0 and the time-out 1500.
  CICBase::CaptureStop(ch, StopTimeout(CICBase::FrameTimeGet(ch)));
  if (lensChannelsByGraph && hLensController && ch < CLensController::kChannels) hLensController->ChannelStop(ch, 1500);
  if (algoControl) algoControl->FDSuspend(true);
  if (pdaf) pdaf->ChannelStop(ch, 1500);
  if (d.hLSC) d.hLSC->Stop();
  WithAE(d, [&](auto* f) { f->ChannelStop(ch, 1500); });
  if (d.hAWB) d.hAWB->ChannelStop(ch, 1500);
  if (d.hAF) d.hAF->ChannelStop(ch, 1500);
  if (d.hGammaCurve) d.hGammaCurve->Stop();
  if (d.hDpc) d.hDpc->Stop();
  if (d.hLTM) {
    d.hLTM->Stop();
    w.ltmInitialised = 0;
    d.hLTM->DeInit();
  }
  if (ch != 5 && w.hFEStat) w.hFEStat->Stop();
  if (w.dualStat) PartnerStats(ch, false);
  if (w.hVisionRes) w.hVisionRes->Stop();
  if (w.hBlurM) w.hBlurM->Stop();
  bool const gp = d.generalProcess;
  if (timeMachine) {
    TimeMachineCommand(timemachine::kCmdFlush, ch);
    if (!gp) {
      timeMachine->ChannelStop(ch, 1500);
    } else {
      TimeMachineCommand(timemachine::kCmdSyncFlush, ch);
      TimeMachineCommand(timemachine::kCmdReleaseInternal, ch);
    }
  }
  if (algoControl) algoControl->ChannelStop(ch, kAlgoStopMs);
  for (CVideoFlowFilter* f : {videoFlow, stillFlow})
    if (f) f->ChannelStop(ch, kFlowStopMs);
  if (hFDDcnProc) hFDDcnProc->ChannelStop(ch, kFDStopMs);
  if (hADDcnProc) hADDcnProc->ChannelStop(ch, kFDStopMs);
  if (hZERazProc) hZERazProc->ChannelStop(ch, 1500);
  if (hFOD && ch < kFODChannels) hFOD->ChannelStop(ch, 1500);
  if (!gp) {
    if (hPDEProc && ch < CPDEProc::kChannels) hPDEProc->ChannelStop(ch, 1500);
    if (hKeypoint) hKeypoint->ChannelStop(ch, 1500);
    if (hVioProc) hVioProc->ChannelStop(ch, 1500);
    if (hUserAgent) hUserAgent->ChannelStop(ch, kAgentStopMs);
    if (sink) sink->ChannelStop(ch);
  }
  HITHBufferFree(ch);
  StatsBufferFree(ch);
  if (w.dualStat) StatsBufferFree(Partner(ch));
  ImageCaptureNonImageDisable(ch);
  FPCBufferFree(ch);
  AFEBufferFree(ch);
  flow_algo::FacadeBind(w.hAlgoCtrlFEStat, algoControl, w.hFEStat, ch, 0, flow_algo::eFacadeBinding::kBoth);
  if (algoControl) algoControl->FDSuspend(false);
  d.streaming = 0;
  if (CProcWindowService* windows = CProcWindowService::instance) windows->FlushData(ch);
  mbnrMask &= ~(1ull << ch);
  if (!mbnrMask && descrCommon && (descrCommon->mbnrLowCount || descrCommon->mbnrHighCount)) ReleaseMBNRBuffers();
  pyramidMask &= ~(1ull << ch);
  if (!pyramidMask && descrCommon && (descrCommon->pyrYCount || descrCommon->pyrUVCount)) ReleaseAuxsclPYRBuffers();
  tileMask &= ~(1ull << ch);
  if (!tileMask && descrCommon && descrCommon->tileCount) ReleaseClrBeTileBuffers();
  ReleaseBufForSifr(ch);
  return 0;
}

void CImageFlowWendo::StreamingModeSet(unsigned long ch, uint32_t mode, bool withPartner, bool algoStats) {
  if (ch >= channelCount) return;
  sImageFlowChannel& d = chDescr[ch];
  d.streamingMode = mode;
  d.algoStats = algoStats;
  int const b = mode != 0, f = mode >= 2;
  TimeMachineCommand(timemachine::kCmdBankMode, ch, static_cast<uint32_t>(b), 4);
  if (mode) CICBase::RegisterBankOpModeSet(ch, 1);
  if (CFEStatWendo* fes = chDescrWendo[ch].hFEStat) fes->RegisterBankOpModeSet(f ? kBankOpBoth : kBankOpFrame);
  unsigned long const p = Partner(ch);
  if (withPartner && p < channelCount && chDescrWendo[p].hFEStat)
    chDescrWendo[p].hFEStat->RegisterBankOpModeSet(f ? kBankOpBoth : kBankOpFrame);
  if (!mode) CICBase::RegisterBankOpModeSet(ch, 0);
}

void CImageFlowWendo::StatAlgoControlEnable(unsigned long ch, bool on) {
  if (ch >= channelCount) return;
  uint64_t const s = (ch == 0 || ch == 3) ? 0 : 1;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  flow_algo::FacadeBind(w.hAlgoCtrlFEStat, algoControl, w.hFEStat, ch, static_cast<uint32_t>(s),
                        on ? flow_algo::eFacadeBinding::kAlgoControl : flow_algo::eFacadeBinding::kFilter);
  if (algoControl) {
    algoControl->StatEnable(ch, static_cast<uint8_t>(s), on);
    algoControl->StatEnable(ch, static_cast<uint8_t>(1 - s), false);
  }
}

int CImageFlowWendo::GeneralProcessStart(unsigned long ch) {
  if (ch >= channelCount) return 0;
  sImageFlowChannel& d = chDescr[ch];
  if (!d.streaming && !d.generalProcess) {
    if (sink) sink->ChannelStart(ch);
    for (CVideoFlowFilter* f : {videoFlow, stillFlow})
      if (f) f->ChannelStart(ch);
    if (algoControl && !algoControl->IsChannelStarted(ch)) algoControl->ChannelStart(ch);
    if (hKeypoint) hKeypoint->ChannelStart(ch);
    if (hFDDcnProc) hFDDcnProc->ChannelStart(ch);
    if (hADDcnProc) hADDcnProc->ChannelStart(ch);
    if (timeMachine) timeMachine->ChannelStart(ch);
    if (hUserAgent) hUserAgent->ChannelStart(ch);
  }
  d.generalProcess = 1;
  return 0;
}

int CImageFlowWendo::GeneralProcessStop(unsigned long ch) {
  if (ch >= channelCount) return 0;
  sImageFlowChannel& d = chDescr[ch];
  if (!d.streaming) {
    if (hPDEProc && ch < CPDEProc::kChannels) hPDEProc->ChannelStop(ch, 1500);
    if (timeMachine) timeMachine->ChannelStop(ch, 1500);
    if (hUserAgent) hUserAgent->ChannelStop(ch, kAgentStopMs);
    if (hKeypoint) hKeypoint->ChannelStop(ch, 1500);
    if (sink) sink->ChannelStop(ch);
  }
  d.generalProcess = 0;
  return 0;
}

int CImageFlowWendo::ConfigAnfd(int mode, unsigned long ch) {
  CLogger::Print("Config FD %d (ZeRaz %zu)\n", mode, static_cast<size_t>(ch));
  if (ch >= channelCount) return 0;
  if (hZERazProc) hZERazProc->Stop();
  chDescr[ch].fdAllowed = mode == 0;
  if (mode == 1) BindZeRaz(ch);
  if (mode == 0) UnbindZeRaz(ch);
  if (hZERazProc) hZERazProc->Start();
  return 0;
}

int CImageFlowWendo::Reset(unsigned long ch) {
  int const base = CImageFlow::Reset(ch);
  if (ch > 5) return base;
  CImageCaptureWendoPair* wrapper = (ch == 2 || ch == 3) ? hICDualFront : hICDualPrime;
  return wrapper ? static_cast<int>(wrapper->ChannelReset(ch)) : base;
}

void CImageFlowWendo::LocalRawPoolSelect(unsigned long ch, int pool) {
  if (ch < channelCount) chDescrWendo[ch].localRawPool = pool;
}

// --- Buffers --------------------------------------------------------------

void CImageFlowWendo::AllocateFDMapPool() {
  if (pFDMapMem || !fdMapPool) return;
  uint64_t const bytes = (fdMapMemSize + 63) & ~uint64_t{63};
  pFDMapMem = SharedBlock(bytes, kTagFDMap, 0, "pFDMapMem != 0", this);
  if (!pFDMapMem) return;
  uint32_t const size = 1054624, align = static_cast<uint32_t>(fdAlignment), stride = 0;
  fdMapPool->Configure(pFDMapMem, static_cast<unsigned long>(bytes), 5, 1, &size, &align, &stride);
}

void CImageFlowWendo::FreeFDMapPool() {
  Empty(fdMapPool, static_cast<uint32_t>(fdAlignment));
  if (pFDMapMem && sharedRelease) sharedRelease(pFDMapMem, kTagFDMap);
  pFDMapMem = nullptr;
}

int CImageFlowWendo::CommonBufferMalloc(unsigned long ch, bool fpc) {
  void*& mem = fpc ? icFPCBufferMem : icAFEBufferMem;
  CBufferPoolStatic* pool = fpc ? icFPCBufferPool : icAFEBufferPool;
  if (mem || !pool || ch >= channelCount) return 0;
  unsigned int current = 0;
  sCICConfigurationGet now;
  CICBase::ConfigurationCurrentGet(ch, &current);
  CICBase::ConfigurationGet(ch, static_cast<int>(current), &now, -1);
  uint32_t size = fpc ? now.fpcBufferSize : now.afeBufferSize;
  if (size == 0) return 0;
  // The largest of configuration 0 over the channels 0-3 and the current
  // configuration of this one: a channel streaming another configuration
  // never gets a buffer smaller than its own.
  for (unsigned long c = 0; c < 4 && c < channelCount; ++c) {
    if (!chDescr[c].hIC) continue;
    sCICConfigurationGet zero;
    CICBase::ConfigurationGet(c, 0, &zero, -1);
    uint32_t const s = fpc ? zero.fpcBufferSize : zero.afeBufferSize;
    if (s > size) size = s;
  }
  uint32_t const align = rawAlignment, stride = 0;
  unsigned long const bytes = CBufferPoolStatic::PoolSizeGet(7, 1, &size, &align);
  mem = SharedBlock(bytes, fpc ? kTagFPC : kTagAFE, 0, fpc ? "icFPCBufferMem != 0" : "icAFEBufferMem != 0", nullptr);
  if (!mem) return 0;
  pool->Configure(mem, bytes, 7, 1, &size, &align, &stride);
  return 0;
}

int CImageFlowWendo::CommonBufferFree(unsigned long ch, bool fpc) {
  void*& mem = fpc ? icFPCBufferMem : icAFEBufferMem;
  CBufferPoolStatic* pool = fpc ? icFPCBufferPool : icAFEBufferPool;
  if (!mem) return 0;
  for (unsigned long c = 0; c < 4 && c < channelCount; ++c)
    if (c != ch && chDescr[c].streaming) return 0;
  if (!WaitFull(pool)) return -1;
  Empty(pool, rawAlignment);
  if (sharedRelease) sharedRelease(mem, fpc ? kTagFPC : kTagAFE);
  mem = nullptr;
  return 0;
}

int CImageFlowWendo::FPCBufferMalloc(unsigned long ch) { return CommonBufferMalloc(ch, true); }
int CImageFlowWendo::AFEBufferMalloc(unsigned long ch) { return CommonBufferMalloc(ch, false); }
int CImageFlowWendo::FPCBufferFree(unsigned long ch) { return CommonBufferFree(ch, true); }
int CImageFlowWendo::AFEBufferFree(unsigned long ch) { return CommonBufferFree(ch, false); }

int CImageFlowWendo::StatsBufferMalloc(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].pool || !chDescr[ch].pool[FILTER_FESTAT]) return -1;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  if (!w.hAlgoCtrlFEStat) return -1;
  uint64_t configSize = 0, configAlign = 0;
  int const status = static_cast<int>(flow_algo::FacadeConfigGet(w.hAlgoCtrlFEStat, &configSize, &configAlign));
  uint32_t size = configSize <= UINT32_MAX ? static_cast<uint32_t>(configSize) : 0;
  // A buffer the statistics filter's layout does not fit is never
  // programmed: each holds at least the layout the filter writes now.
  if (CFEStatWendo const* f = w.hFEStat; f && f->Header() && f->Header()->totalSize > size) size = f->Header()->totalSize;
  uint32_t align = configAlign <= 4096 ? static_cast<uint32_t>(configAlign) : 0;
  if (!align) align = 64;
  unsigned long const needed = CBufferPoolStatic::PoolSizeGet(10, 1, &size, &align);
  auto* pool = static_cast<CBufferPoolStatic*>(chDescr[ch].pool[FILTER_FESTAT][0]);
  if (w.statsCapacity < needed && pool) {
    if (w.statsOutputBuffer) {
      // The smaller block stays while one of its buffers is out.
      if (!WaitFull(pool)) return -1;
      Empty(pool, align);
      if (sharedRelease) sharedRelease(w.statsOutputBuffer, kTagSTAT);
      w.statsOutputBuffer = nullptr;
    }
    w.statsOutputBuffer = SharedBlock(needed, kTagSTAT, 0, "chEntryVelmor->statsOutputBuffer != 0", this);
    // The capacity is the block's: a refused block is asked for again at
    // the next start.
    w.statsCapacity = w.statsOutputBuffer ? needed : 0;
    uint32_t const stride = 0;
    if (w.statsOutputBuffer) pool->Configure(w.statsOutputBuffer, needed, 10, 1, &size, &align, &stride);
  }
  return status;
}

int CImageFlowWendo::StatsBufferFree(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].pool || !chDescr[ch].pool[FILTER_FESTAT]) return 0;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  if (!w.statsOutputBuffer) return 0;
  uint64_t configSize = 0, configAlign = 0;
  int const status =
      w.hAlgoCtrlFEStat ? static_cast<int>(flow_algo::FacadeConfigGet(w.hAlgoCtrlFEStat, &configSize, &configAlign)) : 0;
  CBufferPool* pool = chDescr[ch].pool[FILTER_FESTAT][0];
  if (!WaitFull(pool)) return -1;
  Empty(pool, 64);
  if (sharedRelease) sharedRelease(w.statsOutputBuffer, kTagSTAT);
  w.statsOutputBuffer = nullptr;
  w.statsCapacity = 0;
  return status;
}

int CImageFlowWendo::HITHBufferMalloc(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].pool || !noiClrProxy) return -1;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  uint32_t size = 0;
  int const status = static_cast<int>(flow_algo::HITHBufferSizeGet(noiClrProxy, ch, &size));
  uint32_t const align = 64, stride = 0;
  unsigned long const needed = CBufferPoolStatic::PoolSizeGet(10, 1, &size, &align);
  struct {
    unsigned long slot;
    void** block;
    uint64_t* capacity;
    char const* text;
  } const sides[] = {{FILTER_VIDEOFLOW, &w.hithOutputBuffer, &w.hithCapacity, "chEntryVelmor->hithOutputBuffer != 0"},
                     {FILTER_STILLFLOW, &w.hithOutputBufferStill, &w.hithCapacityStill,
                      "chEntryVelmor->hithOutputBufferStill"}};
  for (auto const& s : sides) {
    CBufferPool** entries = chDescr[ch].pool[s.slot];
    if (!entries || !entries[8] || *s.capacity >= needed) continue;
    auto* pool = static_cast<CBufferPoolStatic*>(entries[8]);
    if (*s.block) {
      if (!WaitFull(pool)) continue;
      Empty(pool, align);
      _yombleFree(*s.block);
    }
    *s.block = _yombleMalloc(needed ? needed : 1);
    Check(*s.block != nullptr, s.text);
    *s.capacity = *s.block ? needed : 0;
    if (*s.block) pool->Configure(*s.block, needed, 10, 1, &size, &align, &stride);
  }
  return status;
}

int CImageFlowWendo::HITHBufferFree(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].pool) return 0;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  struct {
    unsigned long slot;
    void** block;
    uint64_t* capacity;
  } const sides[] = {{FILTER_VIDEOFLOW, &w.hithOutputBuffer, &w.hithCapacity},
                     {FILTER_STILLFLOW, &w.hithOutputBufferStill, &w.hithCapacityStill}};
  int result = 0;
  for (auto const& s : sides) {
    if (!*s.block) continue;
    CBufferPool** entries = chDescr[ch].pool[s.slot];
    CBufferPool* pool = entries ? entries[8] : nullptr;
    if (!WaitFull(pool)) {
      result = -1;
      continue;
    }
    Empty(pool, 64);
    _yombleFree(*s.block);
    *s.block = nullptr;
    *s.capacity = 0;
  }
  return result;
}

int CImageFlowWendo::Info() const {
  tOutputter out = Outputter();
  int n = CImageFlow::Info();
  n += out("  RawProc = %p, [%s]\n", static_cast<void*>(bayerProxy), flow_algo::Name(bayerProxy));
  n += out("  NoiClrProc = %p, [%s]\n", static_cast<void*>(noiClrProxy), flow_algo::Name(noiClrProxy));
  n += out("  BESProc = %p, [%s]\n", static_cast<void*>(besProxy), flow_algo::Name(besProxy));
  return n;
}
