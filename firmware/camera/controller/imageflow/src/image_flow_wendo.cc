// The newest generation's graph coming to life and going away: the
// capture side, the shared back end, the 3A filters, the common pools,
// each channel's own filters, and each channel's pipes and pools.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "camera/image_flow.h"
#include "camera/video_flow_filter.h"
#include "camera/algo_control_wendo.h"
#include "camera/ic_meta_buffers.h"
#include "camera/isp_engine_agent.h"
#include "camera/ae_filter.h"
#include "camera/trace_mark.h"
#include "camera/ae_filter_ir.h"
#include "camera/dcn/dcn_attn_proc.h"
#include "camera/awb_filter.h"
#include "camera/pdaf_filter.h"
#include "camera/ic_capture_dual.h"
#include "camera/dist_drv.h"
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
#include "camera/depth_hist.h"
#include "camera/fod.h"
#include "camera/image_sensor.h"
#include "camera/sensor_modes.h"
#include "camera/strobe_driver.h"
#include "camera/festat_filter.h"
#include "camera/isp_engine.h"
#include "camera/ic_capture_wendo.h"
#include "camera/lens_controller.h"
#include "camera/memory_dump.h"
#include "camera/power_supply.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/shared_memory.h"

namespace {

// The default allocator behind sharedAlloc. It returns null when the shared memory object does not
// exist, which SharedBlock handles like a refused request.
void* SharedMalloc(unsigned long size, uint32_t tag, CObject* owner, int cacheMode) {
  CSharedMemory* shared = CSharedMemory::instance;
  return shared ? shared->Malloc(size, tag, owner, nullptr, cacheMode, __FILE__, __LINE__) : nullptr;
}
// Does nothing when the shared memory object is gone. The tag must be the one the block was
// allocated with, which is why both sides use the same constants.
void SharedFree(void* block, uint32_t tag) {
  if (CSharedMemory* shared = CSharedMemory::instance) shared->Free(block, tag);
}

// Falls back to board 0, which lies outside the ranges below, so without an environment no
// infrared depth pool is made.
uint32_t BoardId() { return CEnvironment::instance ? CEnvironment::instance->BoardId() : 0; }

// The ranges include both ends: board 83 qualifies and board 84 does not.
bool IrDepthBoard(uint32_t b) { return (b >= 80 && b <= 83) || (b >= 167 && b <= 170) || (b >= 194 && b <= 196); }

constexpr uint32_t kTagVKEY = 0x564B4559, kTagGMSB = 0x474D5342, kTagVRAW = 0x56524157, kTagIRPDE = 0x4952;

// An IR depth buffer: at most 1315 rows of 2240 bytes (the second
// rescaler's output), no more rows than the tallest mode the board's
// sensors describe (a board without any sensor gets them all). The
// rescaler's output DMA never writes past a buffer's end.
constexpr uint32_t kIrDepthStride = 2240, kIrDepthRows = 1315;
// Takes the tallest mode among the channels. A height of 800 gives 800 x 2240 = 1792000 bytes; a
// height of 0 or one above 1315 gives the full 1315 x 2240 = 2945600.
uint32_t IrDepthBufferSize(unsigned long channels) {
  uint32_t rows = 0;
  for (unsigned long c = 0; c < channels; ++c) rows = std::max<uint32_t>(rows, camera::SensorModeLargest(c).height);
  if (!rows || rows > kIrDepthRows) rows = kIrDepthRows;
  return kIrDepthStride * rows;
}

}  // namespace

// Shared memory goes through these pointers so that another allocator can be put in place.
// Allocate and release must be replaced as a pair, and a null allocator counts as a refusal in
// SharedBlock.
CImageFlow::SharedAlloc CImageFlow::sharedAlloc = SharedMalloc;
CImageFlow::SharedRelease CImageFlow::sharedRelease = SharedFree;
CImageFlow::SharedAlloc CImageFlow::rawAlloc = nullptr;
CImageFlow::SharedRelease CImageFlow::rawRelease = nullptr;

// --- Construction ------------------------------------------------------------

CImageFlowWendo::CImageFlowWendo(char const* name, CObject* parent, int priority_,
                                 CBufferPoolDynamicManagerSynch* poolManager, unsigned long channels)
    : CImageFlow(name, parent, priority_, poolManager, channels) {
  // One motion output for each channel, followed by four for the lens controller. With 6 channels
  // that makes 10, and Setup creates and names the pipes by the same split.
  motionOutputs = channelCount + 4;
  chDescrWendo = HeapNew<sImageFlowChannelWendo>(channelCount);
  Check(chDescrWendo != nullptr, "chDescrWendo != 0");
  char n[32];
  hMotionCapture = new CMotionCaptureLUMBRE(NameAppend(n, "MotionCaptureLUMBRE"), this, priority, motionOutputs, false);
  Check(hMotionCapture != nullptr, "hMotionCapture != 0");
  TracePoint(384);
  hMotionCapture->Start();
  hLensController = new CLensControllerWendo(NameAppend(n, "WendoLensController"), this, priority - 14, 96, 4);
  Check(hLensController != nullptr, "hLensController != NULL");
  depthChannelFlag = 0;
  // The front end's configuration driver before the captures: each camera
  // registers its interrupts with it as its pair installs its devices.
  CConfigDrv::Instance(nullptr);
  // This wrapper holds the captures of channels 0 and 1, and the front wrapper those of channels 2
  // and 3. The descriptors only borrow the captures, since the destructor deletes the wrappers and
  // not the captures themselves.
  hICDualPrime = new CImageCaptureWendoDualPrime("ICWrapperDualPrime", this, priority - 16, 0, 2);
  Check(hICDualPrime != nullptr, "hICDualPrime != 0");
  hICDualPrime->Run(false);
  if (channelCount > 0) Check((chDescr[0].hIC = hICDualPrime->Capture(0)) != nullptr, "chDescr[0].hIC != 0");
  if (channelCount > 1) Check((chDescr[1].hIC = hICDualPrime->Capture(1)) != nullptr, "chDescr[1].hIC != 0");
  // No third pair is made here, so channels 4 and 5 have no wrapper. The code for them tests this
  // pointer or depthChannelFlag first.
  hICThird = nullptr;
  hICDualFront = new CImageCaptureWendoDualFront("ICWrapperDualFront", this, priority - 16, 2, 2);
  Check(hICDualFront != nullptr, "hICDualFront != 0");
  hICDualFront->Run(false);
  if (channelCount > 2)
    Check((chDescr[2].hIC = hICDualFront->Capture(0)) != nullptr, "chDescr[CIMAGEFLOW_FCAM_RGB].hIC != 0");
  if (channelCount > 3)
    Check((chDescr[3].hIC = hICDualFront->Capture(1)) != nullptr, "chDescr[CIMAGEFLOW_FCAM_IR].hIC != 0");
  TracePoint(385);
  uint32_t const size0 = 0, align = rawAlignment, stride0 = 0;
  for (int i = 0; i < 2; ++i) {
    commonRawPool[i] = new CBufferPoolDiscrete("CommonLocalRaw", this, 48, 1, &size0, &align, &stride0);
    Check(commonRawPool[i] != nullptr, i ? "commonRawPool[1] != 0" : "commonRawPool[0] != 0");
  }
  for (unsigned long c = 0; c < channelCount; ++c) chDescrWendo[c].localRawPool = -1;
  fdProcessingEnabled = true;
}

// The order follows who uses whom. TearDown unbinds and frees the channels while the filters still
// exist, then the shared filters go, then each channel's own filters, and the capture wrappers
// after them.
CImageFlowWendo::~CImageFlowWendo() {
  TearDown();
  DeleteProcessBackEnd();
  for (unsigned long c = 0; c < channelCount; ++c) DeInit(c);
  delete hICDualFront;
  delete hICThird;
  delete hICDualPrime;
  for (unsigned long i = 0; i < 2; ++i) {
    // The raw blocks are released before the pool they were counted for is deleted, and the count
    // is cleared with them.
    FreeBlocks(commonRawBuffer[i], commonRawCount[i], 0x4C524157);  // 'LRAW'
    commonRawCount[i] = 0;
    delete commonRawPool[i];
    commonRawPool[i] = nullptr;
  }
  if (hMotionCapture) hMotionCapture->Stop();
  delete hMotionCapture;
  if (hLensController) hLensController->Stop();
  delete hLensController;
  // These pointed into the wrappers deleted above, so they are cleared before the base destructor
  // runs.
  for (unsigned long c = 0; c < channelCount; ++c) chDescr[c].hIC = nullptr;
  HeapDelete(chDescrWendo);
}

namespace {
// The focus filter's task: its own stack and the room the per-frame
// control's scores take on it.
constexpr unsigned long kAFStack = CAFVelmor::kStackSize * 4;
// The channels the board runs in sync (none before the board's
// configuration is made).
uint32_t ChannelsInSync() {
  // Given to the exposure filters as a function, so the configuration is looked up at each call
  // and may be created after the filters.
  CSystemConfigurator* const c = CSystemConfigurator::instance;
  return c ? c->SysConfigGet()->channelsInSync : 0u;
}
}  // namespace

// Makes the filters that the channels share. It must come before Init, which copies the focus
// filter into the channel and passes the algorithm control and the flows to the channel's link. A
// filter that cannot be made leaves a failure count behind, and the others are still created.
void CImageFlowWendo::CreateProcessBackEnd() {
  // Most priorities are offsets from the graph's own, so changing that one moves them together.
  // Phase detection, ZERaz and visual odometry use fixed numbers and do not move.
  int const P = priority;
  char n[32];
  timeMachine = new CTimeMachineFilter(NameAppend(n, "TimeMachine"), this, P + 4, 16, 16);
  Check(timeMachine != nullptr, "hTimeMachine != 0");
  TracePoint(386);
  // The filter posts its creation event (281) itself.
  pdaf = new CPDAF(NameAppend(n, "PDAF"), this, 122, 4);
  Check(pdaf != nullptr, "hPDAF != nullptr");
  if (pdaf) pdaf->rpcSetupChanged();
  videoFlow = new CVideoFlowFilter(NameAppend(n, "VFlow"), this, P + 4, channelCount);
  Check(videoFlow != nullptr, "mpVideoFlow");
  TracePoint(388);
  stillFlow = new CVideoFlowFilter(NameAppend(n, "SFlow"), this, P + 4, channelCount);
  Check(stillFlow != nullptr, "mpStillFlow");
  TracePoint(389);
  hUserAgent = new CIspEngineAgentWendo(NameAppend(n, "UserAgent"), this, P + 2, 96, 4);
  Check(hUserAgent != nullptr, "hUserAgent");
  TracePoint(390);
  hKeypoint = new CKeypointWendo(NameAppend(n, "Key"), this, P + 5, 96, 4);
  Check(hKeypoint != nullptr, "hKeypoint != NULL");
  TracePoint(393);
  hFDDcnProc = new CFDDcnProcWendo(NameAppend(n, "FDDcn"), this, P + 80, 96, 4);
  Check(hFDDcnProc != nullptr, "hFDDcnProc != NULL");
  // The network filters need the board number. Without an environment the call is skipped and they
  // keep what they were constructed with.
  if (hFDDcnProc && CEnvironment::instance) hFDDcnProc->SetBoardId(CEnvironment::instance->BoardId());
  TracePoint(394);
  hADDcnProc = new CDcnAttnWendo(NameAppend(n, "ADDcn"), this, P + 79, 96, 4);
  Check(hADDcnProc != nullptr, "hADDcnProc != NULL");
  if (hADDcnProc && CEnvironment::instance) hADDcnProc->SetBoardId(CEnvironment::instance->BoardId());
  TracePoint(395);
  hZERazProc = new CAICamProcAnfd1(NameAppend(n, "ZERaz"), this, 123, 96, 4);
  Check(hZERazProc != nullptr, "hZERazProc != NULL");
  TracePoint(396);
  hVioProc = new CVioFilterWendo(NameAppend(n, "Vio"), this, 50);
  Check(hVioProc != nullptr, "hVioProc != NULL");
  TracePoint(397);
  hPDEProc = new CPDEProc("PDE", this, P + 12, 0);
  Check(hPDEProc != nullptr, "hPDEProc != 0");
  TracePoint(398);
  hFOD = new FOD("FOD", this, P + 76, kFODChannels);
  Check(hFOD != nullptr, "hFOD != 0");
  TracePoint(400);
  // The contrast focus of channels 0-3 on its own task.
  hAF = new CAFVelmor(NameAppend(n, "AFDualPrime"), this, P + 3, 0, 4);
  Check(hAF != nullptr, "hAF != 0");
  // A non-zero result means the task did not start. That is counted as a failure, but the object
  // is kept and DeleteProcessBackEnd deletes it.
  if (hAF && hAF->Spawn(kAFStack, 0, nullptr, false) != 0) Check(false, "hAF spawned");
  algoControl = new CAlgoControlWendo("AlgoCtrl", this, P + 5, 16, channelCount);
  Check(algoControl != nullptr, "mpAlgoControl");
  if (algoControl) algoControl->ClockSet(&algoClock);
  TracePoint(401);
  {
    char bayer[32], noiClr[32], bes[32];
    // The proxies forward to the algorithm control, so they are made after it and deleted before
    // it.
    bool const made = flow_algo::ProxiesMake(this, NameAppend(bayer, "AlgoCtrlBayerProc"),
                                             NameAppend(noiClr, "AlgoCtrlNoiClrProc"), NameAppend(bes, "AlgoCtrlBESProc"),
                                             channelCount, algoControl, &bayerProxy, &noiClrProxy, &besProxy);
    Check(made, "the algorithm control's block proxies");
  }
  TracePoint(402);
}

// Besides what CreateProcessBackEnd made, this deletes the exposure and white-balance filters from
// SetupAE and SetupAWB.
void CImageFlowWendo::DeleteProcessBackEnd() {
  // Sets the pointer to null after the delete, so a second call finds nothing to do and the base
  // destructor does not delete the time machine again.
  auto drop = [](auto*& object) {
    delete object;
    object = nullptr;
  };
  // The proxies call the algorithm control: they go before it, and the
  // channels' facades leave it out. It asks the flows to stop and exit its
  // channels and deletes its drivers through the channels' links: it goes
  // before the flows, the links after it.
  flow_algo::ProxiesDelete(&bayerProxy, &noiClrProxy, &besProxy);
  // The descriptor table is tested because its allocation in the constructor may have failed.
  for (unsigned long c = 0; chDescrWendo && c < channelCount; ++c)
    flow_algo::FacadeAlgoControlDrop(chDescrWendo[c].hAlgoCtrlFEStat);
  drop(algoControl);
  for (unsigned long c = 0; chDescrWendo && c < channelCount; ++c) flow_algo::LinkDelete(&chDescrWendo[c].algoLink);
  drop(stillFlow);
  drop(videoFlow);
  drop(hAF);
  drop(hAEFCAMIR);
  drop(hAEFCAMRGB);
  drop(hAEBCAM);
  drop(hAWBFCAMRGB);
  drop(hAWBBCAM);
  drop(hUserAgent);
  drop(hFDDcnProc);
  drop(hADDcnProc);
  drop(hKeypoint);
  drop(hZERazProc);
  drop(hVioProc);
  drop(pdaf);
  drop(hPDEProc);
  drop(hFOD);
  drop(timeMachine);
  // The channel entries are copies of the shared pointers: channels 0 and 1, for example, name the
  // same exposure filter. They are cleared here and never deleted through the channel.
  for (unsigned long c = 0; c < channelCount; ++c)
    chDescr[c].hAE = nullptr, chDescr[c].hAEIR = nullptr, chDescr[c].hAWB = nullptr, chDescr[c].hAF = nullptr;
}

// Makes three exposure filters and hands them to the channels. The result is 0 even when one could
// not be made or started; such a failure shows in checkFailures.
int CImageFlowWendo::SetupAE() {
  int const P = priority;
  char n[32];
  TracePoint(440);
  // The exposure filters' marks (made, then each frame's flicker and
  // exposure steps) go to the profiler and the host's trace; their frame
  // gate holds a synchronised channel's frame that is behind the others.
  CAEVelmor::traceMark = &KTraceMark;
  CAEVelmor::channelsInSync = &ChannelsInSync;
  // The infrared camera's (use case 1: channel 3) makes its own task; its
  // flows' commands reach the motion coprocessor through the motion capture.
  hAEFCAMIR = new CAEVelmorIR(NameAppend(n, "AEIR03"), this, P + 3, 3, CAEVelmorIR::kUseCase);
  Check(hAEFCAMIR != nullptr, "hAEFCAMIR != 0");
  if (hAEFCAMIR && !hAEFCAMIR->Ready()) Check(false, "hAEFCAMIR ready");
  if (hAEFCAMIR)
    hAEFCAMIR->SetGlimraSender(
        [](void*, uint32_t command) {
          // The motion capture is looked up when a command is sent, and without one the sender
          // reports -1.
          return CMotionCaptureLUMBRE::instance ? CMotionCaptureLUMBRE::instance->SendGlimraCmdToLUMBRE(command) : -1;
        },
        nullptr);
  // The colour exposure filters on their own tasks: the front colour
  // camera's (use case 2: channel 2) and the back cameras' (use case 4:
  // channels 0 and 1).
  hAEFCAMRGB = new CAEVelmor(NameAppend(n, "AE02"), this, P + 3, 2);
  Check(hAEFCAMRGB != nullptr, "hAEFCAMRGB != 0");
  if (hAEFCAMRGB && hAEFCAMRGB->Spawn(CAEVelmor::kStackSize, 0, nullptr, false) != 0) Check(false, "hAEFCAMRGB spawned");
  hAEBCAM = new CAEVelmor(NameAppend(n, "AE00"), this, P + 3, 4);
  Check(hAEBCAM != nullptr, "hAEBCAM != 0");
  if (hAEBCAM && hAEBCAM->Spawn(CAEVelmor::kStackSize, 0, nullptr, false) != 0) Check(false, "hAEBCAM spawned");
  // Channels 0 and 1 share the back filter and channel 2 has its own. Channel 3 is filled through
  // hAEIR instead, so hAE and hAEIR are alternatives and code that wants the exposure filter has
  // to look at both.
  CAEVelmor* const byChannel[3] = {hAEBCAM, hAEBCAM, hAEFCAMRGB};
  for (unsigned long c = 0; c < channelCount && c < 3; ++c) chDescr[c].hAE = byChannel[c];
  if (channelCount > 3) chDescr[3].hAEIR = hAEFCAMIR;
  // Channels from 4 up get the back cameras' filter only when a third pair or the depth flag says
  // they are in use.
  if (hICThird || depthChannelFlag)
    for (unsigned long c = 4; c < channelCount; ++c) chDescr[c].hAE = hAEBCAM;
  TracePoint(441);
  return 0;
}

// Works like SetupAE with two filters and also returns 0 after a failure.
int CImageFlowWendo::SetupAWB() {
  int const P = priority;
  char n[32];
  TracePoint(442);
  // The white-balance filters on their own tasks: the front colour
  // camera's (use case 1: channel 2) and the back cameras' (use case 3:
  // channels 0 and 1). Their marks (made, then each frame's step) go to
  // the profiler and the host's trace.
  CAWBChannel::traceMark = &KTraceMark;
  hAWBFCAMRGB = new CAWBVelmor(NameAppend(n, "AWB02"), this, P + 12, 1);
  Check(hAWBFCAMRGB != nullptr, "hAWBFCAMRGB != 0");
  if (hAWBFCAMRGB && hAWBFCAMRGB->Spawn(CAWBVelmor::kStackSize, 0, nullptr, false) != 0)
    Check(false, "hAWBFCAMRGB spawned");
  hAWBBCAM = new CAWBVelmor(NameAppend(n, "AWB00"), this, P + 12, 3);
  Check(hAWBBCAM != nullptr, "hAWBBCAM != 0");
  if (hAWBBCAM && hAWBBCAM->Spawn(CAWBVelmor::kStackSize, 0, nullptr, false) != 0) Check(false, "hAWBBCAM spawned");
  // The white balance reads its part of each frame's record where the
  // capture puts it, behind the auto-exposure part.
  for (CAWBVelmor* awb : {hAWBFCAMRGB, hAWBBCAM})
    if (awb) awb->FrameRecordAtSet(static_cast<uint32_t>(offsetof(sICFrameMeta, awb)));
  // The infrared channel 3 has no white balance. Its null entry makes ChannelSetupCommon skip the
  // pool and the binding code skip the filter.
  CAWBVelmor* const byChannel[4] = {hAWBBCAM, hAWBBCAM, hAWBFCAMRGB, nullptr};
  for (unsigned long c = 0; c < channelCount && c < 4; ++c) chDescr[c].hAWB = byChannel[c];
  // Of the further channels only channel 4 gets a white balance, while SetupAE covers all channels
  // from 4 up.
  if ((hICThird || depthChannelFlag) && channelCount > 4) chDescr[4].hAWB = hAWBBCAM;
  TracePoint(443);
  return 0;
}

// Returns null when the allocator is missing or refuses. The count is raised directly instead of
// through Check, so Setup still fails but no assertion is logged.
void* CImageFlowWendo::SharedBlock(uint64_t size, uint32_t tag, int cacheMode, char const* text, CObject* owner) {
  void* block = sharedAlloc ? sharedAlloc(static_cast<unsigned long>(size), tag, owner, cacheMode) : nullptr;
  // The host may refuse a block: the set-up it was for fails, with an
  // error line, not an assertion.
  if (!block) {
    ++checkFailures;
    CLogger::Print("ERR: [%s] the host refused %s (%llu bytes)\n", Name(), text, static_cast<unsigned long long>(size));
  }
  return block;
}

// Each helper leaves an existing pool alone, so after a partly failed set-up a second call makes
// just the missing ones.
void CImageFlowWendo::CommonPoolsCreate() {
  char n[32];
  auto make = [&](unsigned long index, char const* suffix, unsigned long count, uint32_t size, uint32_t align,
                  char const* text, uint32_t stride = 0) {
    if (buffPools[index]) return;
    buffPools[index] = PoolMake(NameAppend(n, suffix), count, size, align, stride);
    Check(buffPools[index] != nullptr, text);
  };
  // Computes the total size first, obtains one block for it and lays the pool over that block. If
  // the block is refused the table entry stays null and can be tried again. The block is recorded
  // in the descriptor because TearDown releases it separately, after deleting the pool.
  auto shared = [&](unsigned long index, char const* suffix, unsigned long count, uint32_t size, uint32_t stride,
                    uint32_t tag, int cache, void** block, char const* blockText, char const* text) {
    if (buffPools[index]) return;
    uint32_t const align = 64;
    unsigned long const bytes = CBufferPoolStatic::PoolSizeGet(count, 1, &size, &align);
    *block = SharedBlock(bytes, tag, cache, blockText, this);
    if (!*block) return;
    buffPools[index] = new CBufferPoolStatic(NameAppend(n, suffix), this, *block, bytes, count, 1, &size, &align, &stride);
    Check(buffPools[index] != nullptr, text);
  };
  // The local arrays have four elements, so a caller may ask for at most four planes. The plane
  // sizes are passed as zero.
  auto discrete = [&](unsigned long index, char const* suffix, unsigned long count, unsigned long planes,
                      char const* text) {
    if (buffPools[index]) return;
    uint32_t const sizes[4] = {}, aligns[4] = {64, 64, 64, 64}, strides[4] = {};
    buffPools[index] = new CBufferPoolDiscrete(NameAppend(n, suffix), this, count, planes, sizes, aligns, strides);
    Check(buffPools[index] != nullptr, text);
  };
  descrCommon->thumbnailCount = 0;
  make(BUFFPOOL_THUMBNAIL, "FEPThumb", 48, 0, 64, "buffPools[BUFFPOOL_THUMBNAIL]");
  make(BUFFPOOL_TM_META, "TMMeta", 12, sizeof(sMetaData), 8, "buffPools[BUFFPOOL_TM_META]");
  make(BUFFPOOL_HUEMAP, "HueMap", 48, 0, 64, "buffPools[BUFFPOOL_HUEMAP]");
  make(BUFFPOOL_DPC_STAT, "VFlowDPCStat", 14, 16444, 64, "buffPools[BUFFPOOL_DPC_STAT]");
  make(BUFFPOOL_RGBHIST, "rgbHist2Tone", 6, 4096, 8, "buffPools[BUFFPOOL_RGBHIST]");
  make(BUFFPOOL_STATIC_DPC, "staticDPC", 12, 2400, 64, "buffPools[BUFFPOOL_STATIC_DPC]");
  shared(WENDOBUFFPOOL_VISSDET_KEY, "VFlowVisSDetKey", 12, 16580, 0, kTagVKEY, 0, &descrCommon->visSDetKeyBuffer,
         "descrCommon->visSDetKeyBuffer", "buffPools[WENDOBUFFPOOL_VISSDET_KEY]");
  make(WENDOBUFFPOOL_PDE, "VFlowPDE", 16, 0, 64, "buffPools[WENDOBUFFPOOL_PDE]");
  shared(WENDOBUFFPOOL_PDE_INTERNAL, "PCEGMS", 1, 64064, 0, kTagGMSB, 0, &descrCommon->pdeGmsInternalBuffer,
         "descrCommon->pdeGmsInternalBuffer", "buffPools[WENDOBUFFPOOL_PDE_INTERNAL]");
  // 114688 bytes at a stride of 448 make 256 rows. A change to one of these numbers has to keep
  // the size a whole number of rows.
  shared(WENDOBUFFPOOL_DOWNSCALE_RAW, "DownScaleRaw", 12, 114688, 448, kTagVRAW, 1, &descrCommon->downScaleRawBuffer,
         "descrCommon->downScaleRawBuffer", "buffPools[WENDOBUFFPOOL_DOWNSCALE_RAW]");
  // On other boards the table entry stays null, and the flows' tables receive that null when a
  // channel is set up.
  if (IrDepthBoard(BoardId()))
    shared(WENDOBUFFPOOL_IR_PDE, "IRPDE", 3, IrDepthBufferSize(channelCount), kIrDepthStride, kTagIRPDE, 0,
           &descrCommon->irBuffer, "descrCommon->irBuffer", "buffPools[WENDOBUFFPOOL_IR_PDE]");
  // A stride of 1600 divides the 9600 bytes into 6 rows.
  make(WENDOBUFFPOOL_HPP, "HPPGainGrid", 10, 9600, 64, "buffPools[WENDOBUFFPOOL_HPP]", 1600);
  make(WENDOBUFFPOOL_ALGO_BUF, "algoBuf", 12, 120, 64, "buffPools[WENDOBUFFPOOL_ALGO_BUF]");
  descrCommon->mbnrLowCount = descrCommon->mbnrHighCount = 0;
  discrete(WENDOBUFFPOOL_SBS_LOW, "SBSLow", 3, 2, "buffPools[WENDOBUFFPOOL_SBS_LOW]");
  discrete(WENDOBUFFPOOL_SBS_HIGH, "SBSHigh", 3, 4, "buffPools[WENDOBUFFPOOL_SBS_HIGH]");
  descrCommon->tileCount = 0;
  discrete(WENDOBUFFPOOL_CLRBE_TILE, "ClrBeTile", 3, 2, "buffPools[WENDOBUFFPOOL_CLRBE_TILE]");
  descrCommon->pyrYCount = descrCommon->pyrUVCount = 0;
  discrete(WENDOBUFFPOOL_AUXSCL_PYR_Y, "AuxsclPyrY", 5, 4, "buffPools[WENDOBUFFPOOL_AUXSCL_PYR_Y]");
  discrete(WENDOBUFFPOOL_AUXSCL_PYR_UV, "AuxsclPyrUV", 5, 4, "buffPools[WENDOBUFFPOOL_AUXSCL_PYR_UV]");
}

// Makes what the channels share: the motion pipes, the common pools and the statistics filters.
// ChannelSetup copies the pool pointers from here, so it has to run afterwards.
int CImageFlowWendo::Setup() {
  int const P = priority;
  char n[32];
  TracePoint(403);
  // An existing descriptor is kept, so a repeated set-up continues with what an earlier one
  // recorded.
  if (!descrCommon) descrCommon = HeapNew<sImageFlowCommon>();
  // Without its descriptor the graph has nowhere to record its pools.
  if (!Check(descrCommon != nullptr, "descrCommon != 0")) return -1;
  // Failures are judged by the change in the total, so errors from earlier work do not make this
  // call fail.
  unsigned long const failuresBefore = checkFailures;
  // The pool array doubles as the mark that the motion part has been built. Once it exists the
  // whole block is skipped, which prevents a second set of pipes from replacing the first.
  if (hMotionCapture && !descrCommon->motionCapturePool &&
      Check((descrCommon->motionCapturePool = HeapNew<CBufferPoolStatic*>(1)) != nullptr,
            "descrCommon->motionCapturePool != 0")) {
    descrCommon->motionCapturePool[0] = PoolMake(NameAppend(n, 0, "MotionOut"), 3, 168, 8);
    descrCommon->motionCaptureInPool = PoolMake(NameAppend(n, 0, "MotionIn"), 3, 168, 8);
    descrCommon->motionCaptureInPipe = new CPipe(NameAppend(n, "MotionIn"), this, 3);
    Check(descrCommon->motionCaptureInPipe != nullptr, "descrCommon->motionCaptureInPipe != 0");
    hMotionCapture->BindInput(0, descrCommon->motionCaptureInPipe);
    hMotionCapture->BindBufferPool(0, descrCommon->motionCapturePool[0]);
    descrCommon->motionCaptureOutuPipe = HeapNew<CPipe*>(motionOutputs);
    Check(descrCommon->motionCaptureOutuPipe != nullptr, "descrCommon->motionCaptureOutuPipe != 0");
    // Pins below channelCount serve the channels and the rest the lens controller. With 6
    // channels, pin 2 becomes MotionOut2 and pin 7 becomes Motion2LensController1.
    for (unsigned long i = 0; descrCommon->motionCaptureOutuPipe && i < motionOutputs; ++i) {
      char text[48];
      if (i < channelCount)
        std::snprintf(text, sizeof text, "MotionOut%zu", static_cast<size_t>(i));
      else
        std::snprintf(text, sizeof text, "Motion2LensController%zu", static_cast<size_t>(i - channelCount));
      descrCommon->motionCaptureOutuPipe[i] = new CPipe(NameAppend(n, text), this, 3);
      Check(descrCommon->motionCaptureOutuPipe[i] != nullptr, "descrCommon->motionCaptureOutuPipe[pin] != 0");
      hMotionCapture->BindOutput(i, descrCommon->motionCaptureOutuPipe[i]);
    }
  }
  CommonPoolsCreate();
  TracePoint(404);
  // The statistics filter belongs to Setup and TearDown, not to Init and DeInit. It therefore
  // exists before a channel is initialised, and Init has to preserve the pointer.
  for (unsigned long c = 0; c < channelCount; ++c) {
    if (chDescrWendo[c].hFEStat) continue;
    chDescrWendo[c].hFEStat = new CFEStatWendo(NameAppend(n, "FEStat", static_cast<int>(c)), this, P - 15, 96, c);
    Check(chDescrWendo[c].hFEStat != nullptr, "chDescrWendo[ch].hFEStat != 0");
  }
  TracePoint(405);
  // A pool, pipe, block or filter the memory could not supply: the graph is
  // not whole. What was made stays for the tear-down, and a later set-up
  // makes the pools and filters still missing.
  return checkFailures == failuresBefore ? 0 : -1;
}

// Without the common descriptor there is nothing to undo, so the destructor may call this again
// after an explicit tear-down.
int CImageFlowWendo::TearDown() {
  if (!descrCommon) return 0;
  // A channel still set up holds the common pools in its tables and its
  // pins on the shared filters: it is unbound and torn down first, so
  // nothing is left naming what goes now.
  for (unsigned long c = 0; c < channelCount; ++c)
    if (chDescr[c].pool) {
      Unbind(c);
      ChannelTearDown(c);
    }
  for (unsigned long c = 0; c < channelCount; ++c) {
    delete chDescrWendo[c].hFEStat;
    chDescrWendo[c].hFEStat = nullptr;
  }
  // The shared sets go back before their pools go.
  ReleaseMBNRBuffers();
  ReleaseAuxsclPYRBuffers();
  ReleaseClrBeTileBuffers();
  // Cleared together with the sets just released, so no channel is still recorded as holding a
  // share of them.
  mbnrMask = pyramidMask = tileMask = 0;
  struct {
    void** block;
    uint32_t tag;
  } const sets[] = {{&descrCommon->pdeBuffer, 0x00504445},  // 'PDE'
                    {&descrCommon->thumbnailBuffer, 0x4852544E},  // 'HRTN'
                    {&descrCommon->hueMapBuffer, 0x4852484D}};  // 'HRHM'
  for (auto const& set : sets)
    if (*set.block) {
      if (sharedRelease) sharedRelease(*set.block, set.tag);
      *set.block = nullptr;
    }
  // The static pools laid over shared blocks are deleted first, and the blocks under them are
  // released in the next loop.
  for (CBufferPool*& pool : buffPools) {
    delete pool;
    pool = nullptr;
  }
  // The tags are the constants used in CommonPoolsCreate. Another pool made there over a shared
  // block needs an entry here, or its block would stay allocated.
  struct {
    void** block;
    uint32_t tag;
  } const blocks[] = {{&descrCommon->visSDetKeyBuffer, kTagVKEY},
                      {&descrCommon->pdeGmsInternalBuffer, kTagGMSB},
                      {&descrCommon->downScaleRawBuffer, kTagVRAW},
                      {&descrCommon->irBuffer, kTagIRPDE}};
  for (auto const& b : blocks)
    if (*b.block) {
      if (sharedRelease) sharedRelease(*b.block, b.tag);
      *b.block = nullptr;
    }
  unsigned int status = 0;
  // Each pool and pipe is unbound from the motion capture before it is deleted, so its task is not
  // left with a pointer to freed memory.
  if (hMotionCapture && descrCommon->motionCapturePool) {
    status = hMotionCapture->BindBufferPool(0, nullptr);
    delete descrCommon->motionCapturePool[0];
    // The captures read the motion pipes on input 7, so that pin is cleared on every channel
    // before the pipes are deleted.
    for (unsigned long c = 0; c < channelCount; ++c)
      ICInputBind(c, 7, nullptr);
    for (unsigned long i = 0; descrCommon->motionCaptureOutuPipe && i < motionOutputs; ++i) {
      status = hMotionCapture->BindOutput(i, nullptr);
      delete descrCommon->motionCaptureOutuPipe[i];
    }
    HeapDelete(descrCommon->motionCaptureOutuPipe);
    HeapDelete(descrCommon->motionCapturePool);
    delete descrCommon->motionCaptureInPool;
    status = hMotionCapture->BindInput(0, nullptr);
    delete descrCommon->motionCaptureInPipe;
  }
  if (hLensController) hLensController->TearDownDrivers();
  // The descriptor goes last because the steps above find their pools, pipes and blocks through
  // it.
  HeapDelete(descrCommon);
  return static_cast<int>(status);
}

// --- A channel's own filters ------------------------------------------------

int CImageFlowWendo::Init(unsigned long ch) {
  // Makes the filters that belong to one channel. It relies on CreateProcessBackEnd for the shared
  // objects, on Setup for the statistics filter and on GetSensorInfo for the sensor's properties.
  if (ch >= channelCount) return 0;
  sImageFlowChannel& d = chDescr[ch];
  // A second call leaves the existing filters in place instead of replacing and losing them.
  if (d.initialised) {
    TracePoint(410);
    return 0;
  }
  int const P = priority;
  char n[32];
  int const nn = static_cast<int>(ch);
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  // The descriptor is reset to its defaults, but the statistics filter and the algorithm link
  // outlive a DeInit. Both are saved here and restored after the reset.
  CFEStatWendo* const fes = w.hFEStat;
  flow_algo::sLink* const link = w.algoLink;
  w = sImageFlowChannelWendo{};
  w.hFEStat = fes;
  w.algoLink = link;
  d.hAF = hAF;
  // Stays at -1 when the sensor does not ask for focus history or there is no focus filter. The
  // vision-resize mode below treats -1 and 0 alike as having no history.
  int history = -1;
  if (d.afHistory && hAF) history = static_cast<int>(hAF->AllocateAFHistoryBuffers(ch, 1, true));
  d.hLSC = new CLSC2(NameAppend(n, "LSC2", nn), this, P + 79, static_cast<uint32_t>(ch));
  Check(d.hLSC != nullptr, "chDescr[ch].hLSC != 0");
  d.hGammaCurve = new CToneCurve(NameAppend(n, "ToneCurve", nn), this, P + 11);
  Check(d.hGammaCurve != nullptr, "chDescr[ch].hGammaCurve != 0");
  d.hDpc = new CDPCVelmorQuib(NameAppend(n, "DPC", nn), this, P + 14, ch);
  Check(d.hDpc != nullptr, "chDescr[ch].hDpc != 0");
  d.hLTM = new CLTMWendo(NameAppend(n, "LTM", nn), this, 120);
  Check(d.hLTM != nullptr, "chDescr[ch].hLTM != 0");
  // The depth histogram is made for channel 5 alone, and only when a third pair or the depth flag
  // is present. Elsewhere it is null, and the binding code tests for that.
  if (ch == 5 && (hICThird || depthChannelFlag)) {
    d.hDepthHist = new CDepthHistProc(NameAppend(n, "DepthHist", 5), this, P + 66);
    Check(d.hDepthHist != nullptr, "chDescr[ch].hDepthHist != 0");
  } else {
    d.hDepthHist = nullptr;
  }
  // Without AF history buffers the vision-resize mode follows the sensor
  // alone (present and of kind 1).
  bool const mode = (history == -1 || history == 0) && d.sensorPresent && d.sensorKind == 1;
  w.hVisionRes = new CVisionResizeFilterWendo(NameAppend(n, "VisionRes", nn), this, P + 1, ch, mode,
                                              CConfigDrv::Existing());
  Check(w.hVisionRes != nullptr, "chDescrWendo[ch].hVisionRes != 0");
  TracePoint(406);
  w.hAlgoCtrlFEStat = flow_algo::FacadeMake(NameAppend(n, "AlgoCtrlFEStat", nn), this);
  Check(w.hAlgoCtrlFEStat != nullptr, "chDescrWendo[ch].hAlgoCtrlFEStat != 0");
  TracePoint(407);
  flow_algo::FacadeBind(w.hAlgoCtrlFEStat, algoControl, w.hFEStat, ch, 0, flow_algo::eFacadeBinding::kBoth);
  {
    // The inner block ends the lock's scope right after the client is constructed, so the rest of
    // Init does not hold up other channels.
    Locked lock(static_cast<RESOURCE>(mutex));
    w.pIspEngClient = new CIspEngineClientWendo(NameAppend(n, "IspEngClient", nn), this, 6);
  }
  Check(w.pIspEngClient != nullptr, "chDescrWendo[ch].pIspEngClient != 0");
  TracePoint(408);
  if (algoControl) {
    // The algorithm control commands the channel's flows and makes its
    // block drivers through the channel's link.
    char base[CObject::kNameSize];
    unsigned status = 0;
    // The existing link is passed in and the returned pointer replaces it, so it must be stored
    // back. Both a null link and a non-zero status count as failure.
    w.algoLink = flow_algo::LinkGive(w.algoLink, algoControl, videoFlow, stillFlow, w.pIspEngClient, ch,
                                     algoControl->NameAppend(base, "Base", nn), &status);
    Check(w.algoLink != nullptr && status == 0, "the algorithm control's downstream initialisation");
  }
  TracePoint(409);
  // The host's memory dump names the channel's 3A and statistics filters
  // (the low 32 bits of each) from byte ch x 128.
  if (CMemoryDump* dump = CMemoryDump::instance) {
    // The dump is addressed in 32-bit words, hence the division by 4. With 128 bytes for each
    // channel, channel 2 starts at word 64.
    unsigned long const word = ch * (CMemoryDump::kChannelBytes / 4);
    void const* const ae = d.hAE ? static_cast<void const*>(d.hAE) : static_cast<void const*>(d.hAEIR);
    // The order fixes where each filter appears in the dump: exposure, focus, white balance,
    // statistics. An absent filter is written as 0.
    void const* const filters[4] = {ae, d.hAF, d.hAWB, w.hFEStat};
    for (unsigned long k = 0; k < 4; ++k)
      dump->WordSet(word + k, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(filters[k])));
  }
  // Set at the end even when a filter could not be made, so DeInit will run and delete those that
  // exist.
  d.initialised = 1;
  TracePoint(410);
  return 0;
}

// Undoes what Init made for this channel. The focus filter is shared, the statistics filter
// belongs to TearDown and the link to DeleteProcessBackEnd, so all three are left alone.
int CImageFlowWendo::DeInit(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].initialised) return 0;
  sImageFlowChannel& d = chDescr[ch];
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  auto drop = [](auto*& object) {
    delete object;
    object = nullptr;
  };
  // The helper accepts null, which matters for filters that could not be made and for channels
  // without a depth histogram.
  drop(w.pIspEngClient);
  drop(w.hVisionRes);
  flow_algo::FacadeDelete(&w.hAlgoCtrlFEStat);
  drop(d.hLTM);
  drop(d.hDpc);
  drop(d.hGammaCurve);
  drop(d.hLSC);
  drop(d.hDepthHist);
  d.initialised = 0;
  return 0;
}

// Two channels share a wrapper: channel 3 gives the front wrapper with local index 1. The result
// is null for channels 4 and 5 without a third pair and for channels from 6 up, so callers must
// test it.
CImageCaptureWendoPair* CImageFlowWendo::WrapperOf(unsigned long ch, unsigned long* local) const {
  *local = ch & 1;
  if (ch < 2) return hICDualPrime;
  if (ch < 4) return hICDualFront;
  return ch < 6 ? hICThird : nullptr;
}

// Only begins the start; WaitHardware must follow before the devices are used. A channel without a
// wrapper returns 0 without doing anything.
int CImageFlowWendo::SetupHardware(unsigned long ch) {
  unsigned long local;
  CImageCaptureWendoPair* wrapper = WrapperOf(ch, &local);
  if (!wrapper) return 0;
  // Read here so that the sensor's properties are in the descriptor by the time Init and
  // ChannelSetup ask for them.
  GetSensorInfo(ch);
  // The front colour camera's supplies, all its rails, are up before its
  // start.
  if (ch == CIMAGEFLOW_FCAM_RGB)
    if (CPowerSupply* supply = CPowerSupply::instance) {
      supply->TurnOnPower(CIMAGEFLOW_FCAM_RGB, ePowerRailAll);
      // Waits for the supplies before the start below, because that start is asynchronous and
      // could otherwise reach the sensor too early.
      supply->WaitHWReady();
    }
  wrapper->ChannelStartAsync(local);
  return 0;
}

// Completes SetupHardware. The capture's devices are looked up only after the wait, because the
// start is what finds them.
int CImageFlowWendo::WaitHardware(unsigned long ch) {
  unsigned long local;
  CImageCaptureWendoPair* wrapper = WrapperOf(ch, &local);
  if (wrapper) wrapper->WaitForAsyncStartDone(local);
  // The time-of-flight channel's depth histogram reads channel 1's sensor
  // and projector (its strobe driver) for the host's compliance record.
  if (ch == 5 && chDescr[5].hDepthHist) {
    CImageCaptureWendo* ic = channelCount > 1 ? chDescr[1].hIC : nullptr;
    CImageSensor* sensor = ic ? ic->ImageSensorGet() : nullptr;
    chDescr[5].hDepthHist->SetupDeviceByChannel(1, sensor ? sensor->TofSensorGet() : nullptr,
                                                ic ? static_cast<CStrobeDriver*>(ic->Device(eICDeviceStrobe)) : nullptr);
  }
  // Lens set-up covers channels 0 to 2, which leaves out the infrared camera on channel 3 and the
  // depth channels.
  if (!wrapper || ch > 2 || !hLensController) return 0;
  // The channel's focus actuator, stabiliser and sensor as its capture
  // found them; the capture does not move the focus itself (no focus
  // machine), so the lens controller's focus driver does. A camera without
  // a focus actuator gets no lens driver.
  CImageCaptureWendo* ic = wrapper->Capture(local);
  auto* af = ic ? static_cast<CAutoFocusDevice*>(static_cast<void*>(ic->Device(eICDeviceFocus))) : nullptr;
  if (af) {
    hLensController->SetupLensDeviceByChannel(static_cast<unsigned int>(ch), af, ic->StabilisationDevice(),
                                              ic->ImageSensorGet(), nullptr);
    // Once the tele channel is set up, a wide module without its own
    // extrinsic calibration takes the tele module's.
    if (ch == 1) hLensController->NVMDataExchange();
  }
  return 0;
}

int CImageFlowWendo::TeardownHardware(unsigned long ch) {
  unsigned long local;
  if (CImageCaptureWendoPair* wrapper = WrapperOf(ch, &local)) wrapper->ChannelStop(local, 1500);
  return 0;
}

// Output pipe n of the motion capture belongs to channel n, so the channel number serves as the
// index. Before Setup has made the pipes this returns 0 and binds nothing.
unsigned int CImageFlowWendo::BindICMotionCapture(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].hIC || !descrCommon || !descrCommon->motionCaptureOutuPipe) return 0;
  return ICInputBind(ch, 7, descrCommon->motionCaptureOutuPipe[ch]);
}

// --- A channel's pipes and pools ----------------------------------------------

int CImageFlowWendo::ChannelSetup(unsigned long ch, int depth) {
  // Builds a channel's pipes and pools in a fixed order: the arrays, then the common part, then
  // the groups that store into those arrays. Setup has to run first, because the groups copy
  // pointers from buffPools.
  if (ch >= channelCount) return -1;
  sImageFlowChannel& d = chDescr[ch];
  if (d.pool) return 0;  // set up already
  unsigned long const failuresBefore = checkFailures;
  unsigned int bootArg = 0;
  // A boot argument that cannot be read counts as 0, which leaves the blur filter off.
  if (CEnvironment::instance && CEnvironment::instance->BootArg(16, &bootArg) != 0) bootArg = 0;
  // Needs bit 0x10 and a sensor with focus history: an argument of 0x30 passes the bit test and
  // 0x20 does not.
  bool const blurM = (bootArg & 0x10) && d.afHistory;
  if (!ChannelSlotsMake(ch, blurM)) return -1;
  ChannelSetupCommon(ch, depth, false);
  CPipe*** p = d.pipe;
  CBufferPool*** q = d.pool;
  CapturePipesMake(ch, depth, p, q);
  AlgoPipesMake(ch, depth, p, q);
  // Comes before the video flow's pipes, which include one for the blur filter only if that filter
  // exists.
  BlurMMake(ch, blurM, p);
  VideoFlowPipesMake(ch, depth, p, q);
  OutputPipesMake(ch, depth, p, q);
  int const status = StatisticsPipesMake(ch, depth, p, q);
  // The algorithm control takes the rear pair's distortion driver, whichever
  // channel is set up, and the multi-driver its capture published.
  if (algoControl && hICDualPrime)
    algoControl->DistDrvSet(static_cast<CImageCaptureWendoDualPrime*>(hICDualPrime)->Distortion());
  if (algoControl) algoControl->DistMultiDrvSet(CDistMultiDrv::ms_distMultiDrv);
  VisionPipesMake(ch, depth, p, q);
  {
    // Counted before the failure test below, because ChannelTearDown always lowers the count.
    // Leaving for the tear-down without this step would make the count too low and could delete
    // pools that another channel uses.
    Locked lock(static_cast<RESOURCE>(mutex));
    channelSetupCnt++;
  }
  // A pipe, pool or object the heap could not supply: the channel goes
  // again, whole, rather than run with part of its graph.
  if (checkFailures != failuresBefore) {
    CLogger::Print("ERR: CH%zu: set-up short of heap, the channel is torn down\n", static_cast<size_t>(ch));
    ChannelTearDown(ch);
    return -1;
  }
  // This is the statistics filter's status. It does not undo the set-up, so a non-zero value here
  // comes with a channel that stays set up, unlike the -1 above.
  return status;
}


// ChannelSetup's first step: every entry array the set-up fills, or none
// (false) when the heap cannot supply one.
bool CImageFlowWendo::ChannelSlotsMake(unsigned long ch, bool blurM) {
  sImageFlowChannel& d = chDescr[ch];
  // Every entry array the set-up fills is made first: when the heap cannot
  // supply one, nothing was stored and the channel is not set up.
  d.pipe = HeapNew<CPipe**>(FILTER_SLOTS);
  Check(d.pipe != nullptr, "chEntry->pipe != 0");
  d.pool = HeapNew<CBufferPool**>(FILTER_SLOTS);
  Check(d.pool != nullptr, "chEntry->pool != 0");
  // Once this turns false the loops below stop allocating, and the clean-up frees whatever had
  // been made.
  bool made = d.pipe && d.pool;
  // Lists the slots beyond the common range. The flag is false where the set-up stores pipes but
  // no pools. A group that starts to use another slot needs it here, so that a shortage is found
  // before anything is stored.
  static constexpr struct {
    unsigned long slot;
    bool pools;
  } kSlots[] = {{FILTER_PDEPROC, true}, {FILTER_ALGOCONTROL, true}, {FILTER_KEY, true},     {FILTER_ISPENGINE, false},
                {FILTER_VIDEOFLOW, true}, {FILTER_USERAGENT, false}, {FILTER_VIO, true},    {FILTER_FESTAT, true},
                {FILTER_FOD, false},     {FILTER_VISRESIZE, true},  {FILTER_FDDCN, false}, {FILTER_ADDCN, false},
                {FILTER_HEDRIXDCN, false}};
  for (unsigned long s = 0; made && s <= FILTER_DEPTHHIST; ++s) made = SlotAlloc(ch, s, true, true);
  for (auto const& k : kSlots)
    if (made) made = SlotAlloc(ch, k.slot, k.pools, true);
  // The optional slots are made under the same conditions as the steps that fill them later. If
  // the two differed, a later step could write into an array that had not been secured.
  if (made && blurM) made = SlotAlloc(ch, FILTER_BLURM, false, true);
  if (made && stillFlow) made = SlotAlloc(ch, FILTER_STILLFLOW, true, true);
  if (made && fdProcessingEnabled) made = SlotAlloc(ch, FILTER_BEFDPROC, true, true);
  if (!made) {
    CLogger::Print("ERR: CH%zu: no heap for the channel's pipes and pools\n", static_cast<size_t>(ch));
    // Runs over all slots, since the failure may have come at any of them. It is skipped when one
    // of the outer tables is missing, as then no slot was made.
    for (unsigned long s = 0; d.pipe && d.pool && s < FILTER_SLOTS; ++s) SlotFree(ch, s, true, true);
    HeapDelete(d.pool);
    HeapDelete(d.pipe);
    return false;
  }
  return true;
}

// The capture's, the frame history's and the depth engine's pipes and pools.
void CImageFlowWendo::CapturePipesMake(unsigned long ch, int D, CPipe*** p, CBufferPool*** q) {
  // Stores the capture group's entries. The arrays already exist, so the SlotAlloc calls in this
  // and the following groups change nothing when reached from ChannelSetup.
  char n[32];
  sImageFlowChannel& d = chDescr[ch];
  uint32_t const size0 = 0, align = rawAlignment, stride0 = 0;
  // The names come from the capture, or from the graph when the channel has none. Either way the
  // graph is the pools' parent.
  CObject const* ic = d.hIC ? static_cast<CObject const*>(d.hIC) : this;
  q[FILTER_IC][3] = new CBufferPoolDiscrete(ic->NameAppend(n, "StillLocalRaw"), this, 6, 1, &size0, &align, &stride0);
  q[FILTER_IC][8] = PoolMake(ic->NameAppend(n, "FEPThumb"), 16, 0, 64);
  // Borrowed from the common pools, so ChannelTearDown must clear this entry before the slot is
  // freed.
  q[FILTER_TIMEMACHINE][1] = buffPools[BUFFPOOL_TM_META];
  CObject const* tm = timeMachine ? static_cast<CObject const*>(timeMachine) : this;
  q[FILTER_TIMEMACHINE][2] = PoolMake(tm->NameAppend(n, "HueMap"), 16, 0, 64);
  p[FILTER_TIMEMACHINE][2] = PipeMake("TimeMachineLTM", ch, D);
  p[FILTER_TIMEMACHINE][3] = PipeMake("TimeMachineToneCurve", ch, D);
  p[FILTER_TIMEMACHINE][4] = PipeMake("TimeMachineStripProcess", ch, 8);
  p[FILTER_TIMEMACHINE][6] = PipeMake("TimeMachine2FDDcn", ch, 3);
  SlotAlloc(ch, FILTER_PDEPROC, true, true);
  p[FILTER_PDEPROC][0] = PipeMake("PDE2Sink", ch, D);
  p[FILTER_PDEPROC][1] = PipeMake("PDE2IC", ch, D);
  p[FILTER_PDEPROC][2] = PipeMake("PDEDepth", ch, 5);
  p[FILTER_PDEPROC][3] = PipeMake("PDENormalizedDepth", ch, 5);
  p[FILTER_PDEPROC][4] = PipeMake("PDE2AEIR", ch, 1);
  p[FILTER_IC][1] = PipeMake("ICStatOut0", ch, D);
  p[FILTER_IC][2] = PipeMake("ICStatOut1", ch, D);
  p[FILTER_IC][8] = PipeMake("ICVisionRes", ch, D);
  p[FILTER_IC][5] = PipeMake("ICLTMOut", ch, D);
  p[FILTER_IC][9] = PipeMake("IC2LC", ch, 3);
  // This output has no pipe; the binding loop passes the null on to the capture.
  p[FILTER_IC][12] = nullptr;
  p[FILTER_IC][13] = PipeMake("ICSink", ch, D);
}

// The algorithm control's, the keypoints' and the ISP engine's.
void CImageFlowWendo::AlgoPipesMake(unsigned long ch, int D, CPipe*** p, CBufferPool*** q) {
  char n[32];
  int const nn = static_cast<int>(ch);
  SlotAlloc(ch, FILTER_ALGOCONTROL, true, true);
  // An entry count of 0 stands for the channel's depth. At a depth of 8, AlgoOutVFlow holds 8
  // entries and AlgoOutLTM still holds 2.
  static constexpr struct {
    unsigned long entry;
    char const* suffix;
    int entries;  // 0: the depth
  } kAlgo[] = {{0, "AlgoOutLTM", 2},  {1, "AlgoOutVFlow", 0}, {2, "AlgoOutDPCStat", 1}, {3, "AlgoOutFPCAFE", 1},
               {4, "AlgoOutRGBHist", 1}, {5, "AlgoOutSFlow", 0}, {6, "Algo2AE", 1},       {7, "Algo2AF", 1},
               {9, "Algo2AWB", 1},    {10, "Algo2LSC", 1},    {11, "Algo2TME", 1},       {12, "Algo2PDE", 0},
               {13, "Algo2DPM", 1}};
  for (auto const& a : kAlgo) p[FILTER_ALGOCONTROL][a.entry] = PipeMake(a.suffix, ch, a.entries ? a.entries : D);
  SlotAlloc(ch, FILTER_KEY, true, true);
  CObject const* key = hKeypoint ? static_cast<CObject const*>(hKeypoint) : this;
  q[FILTER_KEY][0] = PoolMake(key->NameAppend(n, nn, "keyPool"), static_cast<unsigned long>(D), 108, 64);
  p[FILTER_ALGOCONTROL][17] = PipeMake("Algo2KEY", ch, 1);
  p[FILTER_ALGOCONTROL][14] = PipeMake("Algo2FDSink", ch, D);
  p[FILTER_ALGOCONTROL][15] = PipeMake("Algo2FOD", ch, 1);
  p[FILTER_ALGOCONTROL][16] = PipeMake("Algo2FDDCN", ch, 1);
  // These three pools are shared by all channels. ChannelTearDown clears the same three indices,
  // and another shared pool added here must be added there.
  q[FILTER_ALGOCONTROL][CAlgoControlWendo::kPoolRGBHist] = buffPools[BUFFPOOL_RGBHIST];
  q[FILTER_ALGOCONTROL][CAlgoControlWendo::kPoolStaticDefect] = buffPools[BUFFPOOL_STATIC_DPC];
  q[FILTER_ALGOCONTROL][CAlgoControlWendo::kPoolHPPGrid] = buffPools[WENDOBUFFPOOL_HPP];
  SlotAlloc(ch, FILTER_ISPENGINE, false, true);
  // The engine's acknowledgements have one pipe for the video flow and one for the still flow, so
  // that neither reads the other's.
  p[FILTER_ISPENGINE][0] = PipeMake("ISPEngeVFlowACK", ch, 4);
  p[FILTER_ISPENGINE][1] = PipeMake("ISPEngeSFlowACK", ch, 4);
}

// The focus blur filter and its pipe, when the boot argument asks for it.
void CImageFlowWendo::BlurMMake(unsigned long ch, bool blurM, CPipe*** p) {
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  char n[32];
  int const nn = static_cast<int>(ch);
  // Cleared first because VideoFlowPipesMake and ChannelTearDown use this pointer to tell whether
  // the filter exists.
  w.hBlurM = nullptr;
  if (blurM) {
    CLogger::Print("CH%zu: ENABLING BLURM FILTER!\n", static_cast<size_t>(ch));
    w.hBlurM = new CBlurM(NameAppend(n, "BlurM", nn), this, CBlurM::kPriority, ch);
    Check(w.hBlurM != nullptr, "chEntryVelmor->hBlurM != 0");
    // A task that does not start counts as a failure, and ChannelSetup then tears the channel
    // down, which also deletes this filter.
    if (w.hBlurM && w.hBlurM->SpawnTask() != 0) Check(false, "hBlurM spawned");
    SlotAlloc(ch, FILTER_BLURM, false, true);
    p[FILTER_BLURM][0] = PipeMake("BlurM2CAF", ch, 3);
  }
}

// The video flow's (with the pools every channel shares) and the still flow's.
void CImageFlowWendo::VideoFlowPipesMake(unsigned long ch, int D, CPipe*** p, CBufferPool*** q) {
  char n[32];
  int const nn = static_cast<int>(ch);
  SlotAlloc(ch, FILTER_VIDEOFLOW, true, true);
  p[FILTER_VIDEOFLOW][0] = PipeMake("VFlowFrameOut", ch, D);
  p[FILTER_VIDEOFLOW][4] = PipeMake("VFlowPYROut", ch, 1);
  p[FILTER_VIDEOFLOW][5] = PipeMake("VFlowVIOOut", ch, 1);
  // Made only when BlurMMake has succeeded in creating the filter that belongs to it.
  if (chDescrWendo[ch].hBlurM) p[FILTER_VIDEOFLOW][6] = PipeMake("VFlowBlurMOut", ch, 1);
  p[FILTER_VIDEOFLOW][1] = PipeMake("VFlowAlgDataOut", ch, 8);
  p[FILTER_VIDEOFLOW][2] = PipeMake("VFlowSyncBufOut", ch, 3);
  p[FILTER_VIDEOFLOW][3] = PipeMake("VFlowTMRscl", ch, 8);
  CObject const* vf = videoFlow ? static_cast<CObject const*>(videoFlow) : this;
  q[FILTER_VIDEOFLOW][8] = PoolMake(vf->NameAppend(n, nn, "VFlowhithStat"), 10, 0, 64);
  {
    // The pools every channel shares are made by the first set-up that
    // finds them absent, under the graph's lock.
    Locked lock(static_cast<RESOURCE>(mutex));
    if (!icFPCBufferPool) icFPCBufferPool = PoolMake("FPCCommonPool", 7, 0, rawAlignment);
    Check(icFPCBufferPool != nullptr, "icFPCBufferPool != 0");
    if (!icAFEBufferPool) icAFEBufferPool = PoolMake("AFECommonPool", 7, 0, rawAlignment);
    Check(icAFEBufferPool != nullptr, "icAFEBufferPool != 0");
  }
  // These entries are borrowed. They are cleared in ChannelTearDown after the buffer release calls
  // and before the slot is freed.
  q[FILTER_VIDEOFLOW][9] = icFPCBufferPool;
  q[FILTER_VIDEOFLOW][10] = icAFEBufferPool;
  q[FILTER_VIDEOFLOW][11] = buffPools[BUFFPOOL_DPC_STAT];
  {
    uint32_t const sizes[2] = {0, 0}, aligns[2] = {64, 64}, strides[2] = {0, 0};
    q[FILTER_VIDEOFLOW][12] = new CBufferPoolDiscrete(vf->NameAppend(n, nn, "CTFRef"), this, 2, 2, sizes, aligns, strides);
  }
  // Pairs a flow's table entry with a common pool, for both the video and the still flow.
  // ChannelTearDown has its own list of the entries to clear, so a pair added here must be added
  // there or the shared pool would be deleted with the first channel. Entry 27 is the highest
  // index that a length of 28 allows.
  static constexpr struct {
    unsigned long entry, pool;
  } kShared[] = {{18, WENDOBUFFPOOL_VISSDET_KEY}, {16, WENDOBUFFPOOL_PDE},         {6, WENDOBUFFPOOL_ALGO_BUF},
                 {20, WENDOBUFFPOOL_IR_PDE},      {23, WENDOBUFFPOOL_AUXSCL_PYR_Y}, {24, WENDOBUFFPOOL_AUXSCL_PYR_UV},
                 {21, WENDOBUFFPOOL_SBS_LOW},     {22, WENDOBUFFPOOL_SBS_HIGH},     {27, WENDOBUFFPOOL_CLRBE_TILE}};
  for (auto const& s : kShared) q[FILTER_VIDEOFLOW][s.entry] = buffPools[s.pool];
  // Also a common pool, although it sits in the depth engine's slot; it is cleared separately in
  // the tear-down.
  q[FILTER_PDEPROC][11] = buffPools[WENDOBUFFPOOL_PDE_INTERNAL];
  if (stillFlow) {
    SlotAlloc(ch, FILTER_STILLFLOW, true, true);
    p[FILTER_STILLFLOW][0] = PipeMake("SFlowFrameOut", ch, D);
    p[FILTER_STILLFLOW][1] = PipeMake("SFlowAlgDataOut", ch, 8);
    p[FILTER_STILLFLOW][2] = PipeMake("SFlowSyncBufOut", ch, 3);
    p[FILTER_STILLFLOW][3] = PipeMake("SFlowTMRscl", ch, D);
    // The pool belongs to the still flow's table, but its name is built from the video flow.
    q[FILTER_STILLFLOW][8] = PoolMake(vf->NameAppend(n, nn, "SFlowhithStat"), 10, 0, 64);
    q[FILTER_STILLFLOW][11] = buffPools[BUFFPOOL_DPC_STAT];
    // The still flow has no reference pool of its own, unlike the video flow's entry 12.
    q[FILTER_STILLFLOW][12] = nullptr;
    for (auto const& s : kShared) q[FILTER_STILLFLOW][s.entry] = buffPools[s.pool];
  }
}

// The user agent's, the visual odometry's and the face detection's.
void CImageFlowWendo::OutputPipesMake(unsigned long ch, int D, CPipe*** p, CBufferPool*** q) {
  char n[32];
  SlotAlloc(ch, FILTER_USERAGENT, false, true);
  p[FILTER_USERAGENT][0] = PipeMake("UserAgent2Sink", ch, D);
  SlotAlloc(ch, FILTER_VIO, true, true);
  p[FILTER_VIO][0] = PipeMake("Vio2Sink", ch, 3);
  // The same flag decided in ChannelSlotsMake whether this slot's arrays were made.
  if (fdProcessingEnabled) {
    SlotAlloc(ch, FILTER_BEFDPROC, true, true);
    p[FILTER_BEFDPROC][0] = PipeMake("FDProc2Algo", ch, D);
    uint32_t const size = static_cast<uint32_t>(ahfdSize), fdAlign = static_cast<uint32_t>(fdAlignment);
    // Held to the end of the block, so the size, the test for an existing pool and its creation
    // form one step for channels set up together.
    Locked lock(static_cast<RESOURCE>(mutex));
    // Records the bytes needed for five maps of full size. The pool below is itself created with a
    // buffer size of 0, so this figure and the pool's count of 5 must be changed together.
    fdMapMemSize = CBufferPoolStatic::PoolSizeGet(5, 1, &size, &fdAlign);
    // The pool is static and shared, so its name carries the number of the channel that happened
    // to be set up first.
    if (!fdMapPool) fdMapPool = PoolMake(NameAppend(n, "FDMapPool", static_cast<int>(ch)), 5, 0, fdAlign);
    q[FILTER_VIDEOFLOW][14] = fdMapPool;
  }
}

// The statistics' pipes and pools (aligned as the statistics filter asks) and
// the depth engine's HEDRIX pool; the statistics filter's status.
int CImageFlowWendo::StatisticsPipesMake(unsigned long ch, int D, CPipe*** p, CBufferPool*** q) {
  char n[32];
  int const nn = static_cast<int>(ch);
  SlotAlloc(ch, FILTER_FESTAT, true, true);
  p[FILTER_FESTAT][0] = PipeMake("Stat2AE", ch, D);
  p[FILTER_FESTAT][1] = PipeMake("Stat2AF", ch, D);
  p[FILTER_FESTAT][2] = PipeMake("Stat2AWB", ch, 1);
  p[FILTER_FESTAT][5] = PipeMake("Stat2LSC", ch, 1);
  p[FILTER_FESTAT][3] = PipeMake("Stat2HDR", ch, D);
  p[FILTER_FESTAT][6] = PipeMake("Stat2FOD", ch, 1);
  int status = 0;
  // The alignment stays at 64 unless the filter exists, answers with status 0 and names a non-zero
  // value.
  uint32_t statAlign = 64;
  if (chDescrWendo[ch].hFEStat) {
    sCFEStatConfig config{};
    status = static_cast<int>(chDescrWendo[ch].hFEStat->ConfigGet(&config));
    if (status == 0 && config.alignment) statAlign = static_cast<uint32_t>(config.alignment);
  }
  CObject const* fes = chDescrWendo[ch].hFEStat ? static_cast<CObject const*>(chDescrWendo[ch].hFEStat) : this;
  q[FILTER_FESTAT][0] = PoolMake(fes->NameAppend(n, nn, "FEStatsAll"), 10, 0, statAlign);
  CObject const* pde = hPDEProc ? static_cast<CObject const*>(hPDEProc) : this;
  // 32768 bytes at a stride of 256 make 128 rows for each buffer.
  q[FILTER_PDEPROC][5] = PoolMake(pde->NameAppend(n, nn, "HEDRIX"), static_cast<unsigned long>(D), 32768, 64, 256);
  // Passed back by ChannelSetup as its own result when no allocation failed.
  return status;
}

// The finger-occlusion's, the vision resizer's, the networks' and the
// keypoints' pipes.
void CImageFlowWendo::VisionPipesMake(unsigned long ch, int D, CPipe*** p, CBufferPool*** q) {
  SlotAlloc(ch, FILTER_FOD, false, true);
  p[FILTER_FOD][0] = PipeMake("FOD2Algo", ch, 1);
  SlotAlloc(ch, FILTER_VISRESIZE, true, true);
  p[FILTER_VISRESIZE][0] = PipeMake("VISRES", ch, 3);
  // The downscaled frames' pool is entered in two slots, the resizer's and the video flow's entry
  // 17. Both entries must be cleared in the tear-down, since freeing either slot would otherwise
  // delete the shared pool.
  q[FILTER_VISRESIZE][0] = buffPools[WENDOBUFFPOOL_DOWNSCALE_RAW];
  q[FILTER_VIDEOFLOW][17] = buffPools[WENDOBUFFPOOL_DOWNSCALE_RAW];
  SlotAlloc(ch, FILTER_FDDCN, false, true);
  p[FILTER_FDDCN][0] = PipeMake("FDDCN", ch, 3);
  p[FILTER_FDDCN][1] = PipeMake("FDDCN_D", ch, 3);
  SlotAlloc(ch, FILTER_ADDCN, false, true);
  p[FILTER_ADDCN][0] = PipeMake("ADDCN", ch, 1);
  p[FILTER_ADDCN][1] = PipeMake("ADDCN-AE", ch, 1);
  SlotAlloc(ch, FILTER_HEDRIXDCN, false, true);
  p[FILTER_HEDRIXDCN][0] = PipeMake("HEDRIXDCN", ch, 1);
  p[FILTER_VISRESIZE][1] = PipeMake("VISRES1", ch, 1);
  p[FILTER_KEY][0] = PipeMake("Key2Algo", ch, D);
}

// Undoes ChannelSetup, including one that failed part of the way. The sequence matters: stop the
// channel, clear borrowed pools, give buffers back, and only then free the slots. TearDown unbinds
// the filters before calling this, as they would otherwise still point to the pipes.
int CImageFlowWendo::ChannelTearDown(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].pool) return 0;
  sImageFlowChannel& d = chDescr[ch];
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  // Stops the channel while its pipes and pools still exist.
  ChannelStop(ch);
  int remaining;
  {
    Locked lock(static_cast<RESOURCE>(mutex));
    // The new count is copied under the lock, so the decision below rests on this channel's own
    // decrement even if another channel changes the count meanwhile.
    remaining = --channelSetupCnt;
  }
  CBufferPool*** q = d.pool;
  // The shared pools stay the graph's.
  q[FILTER_TIMEMACHINE][1] = nullptr;
  for (unsigned e : {CAlgoControlWendo::kPoolRGBHist, CAlgoControlWendo::kPoolStaticDefect,
                     CAlgoControlWendo::kPoolHPPGrid})
    q[FILTER_ALGOCONTROL][e] = nullptr;
  // Clears entry 11, entry 17 and those paired in the set-up's shared list, for both flows. The
  // still flow's array exists only if that flow does, hence the test.
  for (unsigned long slot : {FILTER_VIDEOFLOW, FILTER_STILLFLOW})
    if (q[slot])
      for (unsigned long e : {11ul, 18ul, 15ul, 16ul, 20ul, 6ul, 21ul, 22ul, 17ul, 23ul, 27ul, 24ul}) q[slot][e] = nullptr;
  q[FILTER_VISRESIZE][0] = nullptr;
  q[FILTER_PDEPROC][11] = nullptr;
  // The host-lent pools belong to the controller: whatever it stored is
  // left to it.
  for (unsigned long id = 0; id <= 28; ++id) BindDynamicBufferPool(ch, id, nullptr);
  ImageCaptureLocalRawOutDisable(ch);
  HITHBufferFree(ch);
  StatsBufferFree(ch);
  // For dual statistics the buffers of the other rear channel are released as well: channel 0
  // releases those of channel 1, and any other channel those of channel 0.
  if (w.dualStat) StatsBufferFree(ch == 0 ? 1 : 0);
  ImageCaptureNonImageDisable(ch);
  FPCBufferFree(ch);
  AFEBufferFree(ch);
  // The CTF frames and the channel's thumbnails go with their pools.
  CTFBufferFree(ch);
  ReleaseBufForSifr(ch);
  // From here on the slots are freed. Both kinds are requested even for slots with pipes alone,
  // because SlotFree skips an array that was not made.
  SlotFree(ch, FILTER_FESTAT, true, true);
  SlotFree(ch, FILTER_USERAGENT, true, true);
  SlotFree(ch, FILTER_VIO, true, true);
  SlotFree(ch, FILTER_BLURM, true, true);
  // Deleted after its output pipe, and the pointer is cleared so that a later set-up starts
  // without a blur filter.
  delete w.hBlurM;
  w.hBlurM = nullptr;
  SlotFree(ch, FILTER_BEFDPROC, true, true);
  SlotFree(ch, FILTER_PDEPROC, true, true);
  SlotFree(ch, FILTER_KEY, true, true);
  SlotFree(ch, FILTER_ALGOCONTROL, true, true);
  SlotFree(ch, FILTER_ISPENGINE, true, true);
  if (q[FILTER_VIDEOFLOW]) {
    // These three pools are shared by the channels that are set up. They stay in the table until
    // the buffer release calls above are done, and are then cleared so that freeing the slot does
    // not delete them.
    for (unsigned long e : {9ul, 10ul, 14ul}) q[FILTER_VIDEOFLOW][e] = nullptr;
    // With two channels set up, the first tear-down leaves a count of 1 and keeps the pools; the
    // second reaches 0 and deletes them. Setting the pointers to null makes the next set-up create
    // them again.
    if (remaining == 0) {
      Locked lock(static_cast<RESOURCE>(mutex));
      delete fdMapPool;
      fdMapPool = nullptr;
      delete icAFEBufferPool;
      icAFEBufferPool = nullptr;
      delete icFPCBufferPool;
      icFPCBufferPool = nullptr;
    }
  }
  SlotFree(ch, FILTER_VIDEOFLOW, true, true);
  SlotFree(ch, FILTER_STILLFLOW, true, true);
  for (unsigned long s : {FILTER_FOD, FILTER_VISRESIZE, FILTER_HEDRIXDCN, FILTER_FDDCN, FILTER_ADDCN})
    SlotFree(ch, s, true, true);
  // Frees the slots of the 3A loop, whose shared and lent entries were cleared above.
  ChannelTearDownCommon(ch);
  // The outer tables go last, since the calls above reach the slots through them. ChannelSetup,
  // TearDown and this method take a non-null pool table to mean that the channel is set up.
  HeapDelete(d.pool);
  HeapDelete(d.pipe);
  return 0;
}
