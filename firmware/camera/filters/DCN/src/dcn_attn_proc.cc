#include "camera/dcn/dcn_attn_proc.h"
#include "camera/dcn/dcn_bytes.h"

#include <cstring>
#include <new>

#include "camera/dcn/hedrix_debug_utils.h"
#include "camera/debug_utility.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/rtxc_port.h"

using namespace nuvo;
using fd::FwDetectorBuffer;
using fd::FwDetectorMetaBuffer;
using dcn::Get;
using dcn::Put;

namespace {

template <class T>
T* At(uint64_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

uint64_t Ms(uint64_t ticks) {
  uint32_t const rate = rtxc_timer_ticks_per_second();
  return rate ? ticks * 1000 / rate : 0;
}

uint64_t AtLeast(uint64_t a, uint64_t b) { return a > b ? a : b; }

// The boards whose face camera also watches for a covered camera.
bool OcclusionBoard(uint32_t board) { return (board >= 80 && board <= 83) || (board >= 167 && board <= 170); }

bool FlowWithBiometric(uint32_t flow) { return flow == 0 || flow == 3; }

// The 128 x 128 crop: 16-bit samples, 256 bytes a row.
constexpr uint32_t kCropStride = 256;

// The frame's plane, if `rows` rows of `rowBytes` from `skip` rows down lie
// inside it at its stride; the plane record for the vision pipe.
bool PlaneOf(CBuffer* b, uint32_t width, uint32_t rows, uint32_t rowBytes, uint32_t skip, uint32_t format,
             sCIspBufferPlane& plane) {
  if (!b || !b->Data(0)) return false;
  uint64_t const size = b->Size(0);
  uint64_t const stride = b->Stride(0) ? b->Stride(0) : rowBytes;
  if (stride < rowBytes || (uint64_t{skip} + rows - 1) * stride + rowBytes > size) return false;
  plane = {reinterpret_cast<uintptr_t>(b->Data(0)) + skip * stride, 1, width, rows, static_cast<uint32_t>(stride),
           static_cast<uint16_t>(format), 0};
  return true;
}

}  // namespace

// --- The engine's vision pipe ---------------------------------------------------------

bool CDcnAttnVisPipeEngine::Acquire(void* memory, uint32_t bytes) {
  Release();
  if (!memory || bytes < CIspOperationVisPipeWendo::GetPIOMemroySize(nullptr, nullptr)) return false;
  acquired = runtime.Acquire(&CIspOperationVisPipeWendo::ISRVisPipeDone);
  if (!acquired) {
    runtime.Release();
    return false;
  }
  op = new CIspOperationVisPipeWendo("Attn", nullptr, nullptr, memory, bytes);
  return op != nullptr;
}

void CDcnAttnVisPipeEngine::Release() {
  delete op;
  op = nullptr;
  if (acquired) runtime.Release();
  acquired = false;
}

uint32_t CDcnAttnVisPipeEngine::Run(CIspOperationVisPipeWendo::Config const& record, sCIspBufferPlane const& in,
                                    sCIspBufferPlane const& out, uint8_t* stats) {
  if (!op || !op->setConfig(record)) return CIspOperationWendo::kFailed;
  sCIspBufferPlane const second{reinterpret_cast<uintptr_t>(stats), 0, 0, 0, 0, 0, 0};
  return op->Operate(runtime, in, out, stats ? &second : nullptr);
}

// --- The filter --------------------------------------------------------------------------

CDcnAttnWendo::CDcnAttnWendo(char const* name, CObject* parent, int priority, unsigned long word,
                             unsigned long channels)
    : CDcnProcWendo(name, parent, priority, word, channels) {
  control = new (std::nothrow) ControlBlock();
  if (control) {
    control->useBiometricFrames = 1;
    control->stopOnceEngaged = 1;
  }
}

namespace {

void IgnoreCompletion(void*, unsigned, void*) {}

}  // namespace

CDcnAttnWendo::~CDcnAttnWendo() {
  Stop();
  Release();
  // Completions and a link loss after this find nothing of the filter.
  if (registered && CNuvoClient::instance)
    CNuvoClient::instance->RegIpcSapCallBack(kTagAttention, 0, IgnoreCompletion, nullptr, nullptr);
  delete control;
}

int CDcnAttnWendo::Initialize() {
  if (initialised) return 0;
  if (!CNuvoClient::Ready()) {
    if (dbgLevel >= 20) CLogger::Print("[NuvoIpc] nuvoclient not initialized\n");
    return -1;
  }
  if (!control) return -1;
  Release();
  contexts = static_cast<AttnFrameContext*>(_yombleMalloc(sizeof(AttnFrameContext) * kAdContexts));
  record = new (std::nothrow) CIspOperationVisPipeWendo::Config;
  pool4 = new CIndexPool(kTaken);
  if (!contexts || !record || !pool4) {
    YOMBLE_ERR(kDbgLevelError, "%s: no room for the frame contexts\n", Name());
    Release();
    return -1;
  }
  for (unsigned k = 0; k < kAdContexts; ++k) new (&contexts[k]) AttnFrameContext();
  // What the filter writes into and reads from each network's buffers.
  struct Need {
    uint32_t id, input, output;
  } const needs[3] = {{kProgramAttn, kLoIn, HedrixAttnAlgoContainer::kAttnOutBytes},
                      {kProgramLo, kLoIn, kLoOut},
                      {kProgramOd, kOdIn, kOdSide * kOdStride}};
  for (unsigned k = 0; k < 3; ++k) {
    info[k] = {};
    info[k].id = needs[k].id;
    info[k].tag = kTagAttention;
    info[k].context.programId = -1;
    info[k].needInput = needs[k].input;
    info[k].needOutput = needs[k].output;
    // Every registration names the down callback: one replaces the last.
    registered = true;
    if (NetInitialize(info[k], CDcnProcWendo::NetProcDone, this, IpcDownCb) != 0) {
      Release();
      return -1;
    }
  }
  uint64_t scratchSize = 0;
  for (auto const& i : info) scratchSize = AtLeast(scratchSize, i.largestScratch);
  scratchSize = (AtLeast(scratchSize, 1) + 16383) & ~uint64_t{16383};
  visMemorySize = CIspOperationVisPipeWendo::GetPIOMemroySize(nullptr, nullptr);
  uint32_t const platform = SysPlatformIdForBoard(boardId);
  if (platform == 0 && dbgLevel >= 30) CLogger::Print("Fw platform %d\n", static_cast<int>(boardId));

  allocator = new (std::nothrow) CAllocatorLinear(kTagAttention, CAllocatorLinear::kNeuralIpc);
  if (!allocator) {
    Release();
    return -1;
  }
  // The accelerator writes a whole output buffer of its description: each
  // network buffer holds the larger of what the filter uses and that.
  auto size = [](uint64_t fixed, uint64_t described) { return static_cast<uint32_t>(AtLeast(fixed, described)); };
  for (unsigned k = 0; k < kTaken; ++k) {
    AttnFrameContext& c = contexts[k];
    allocator->request(&c.crop, kCropBytes, 64);
    allocator->request(&c.rotated, kCropBytes, 64);
    allocator->request(&c.loIn, size(kCropBytes, info[1].largestInput), 64);
    allocator->request(&c.attnIn, size(kLoIn, info[0].largestInput), 64);
    allocator->request(&c.attnOut, size(HedrixAttnAlgoContainer::kAttnOutBytes, info[0].largestOutput), 64);
    allocator->request(&c.loOut, size(kLoOut, info[1].largestOutput), 64);
    allocator->request(&c.odCrop, kCropBytes, 64);
    allocator->request(&c.odIn, size(kOdIn, info[2].largestInput), 64);
    allocator->request(&c.odOut, size(kOdOut, info[2].largestOutput), 64);
  }
  allocator->request(&scratch, static_cast<uint32_t>(scratchSize), 64);
  allocator->request(&visMemory, visMemorySize, 64);
  allocator->request(&biometric, kBiometricBytes, 64);
  if (!allocator->allocate()) {
    YOMBLE_ERR(kDbgLevelError, "%s: no IPC arena for the attention networks\n", Name());
    Release();
    return -1;
  }
  arena = {allocator->Base(), allocator->Total(), static_cast<uint32_t>(allocator->IpcIndex())};
  for (unsigned k = 0; k < kAdContexts; ++k) {
    contexts[k].net.scratchAddress = scratch;
    contexts[k].net.frame = 0xFFFFFFFF;
  }
  BiometricReset();
  if (!visPipe) visPipe = engine = new (std::nothrow) CDcnAttnVisPipeEngine;
  if (!visPipe || !visPipe->Acquire(At<void>(visMemory), visMemorySize))
    YOMBLE_ERR(kDbgLevelError, "%s: no vision pipe: face crops fail\n", Name());
  container = HedrixAttnAlgoContainer::build();
  if (!container || container->initialize(platform, control) != 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: attention algorithms not started\n", Name());
    Release();
    return -1;
  }
  initialised = true;
  return 0;
}

void CDcnAttnWendo::Release() {
  // Frames still in a context go back.
  if (contexts && pool4)
    for (unsigned k = 0; k < kTaken; ++k) {
      AttnFrameContext& c = contexts[k];
      if (!c.net.inUse) continue;
      for (CBuffer*& b : c.buffers) {
        if (b) b->Release(false, false);
        b = nullptr;
      }
      c.net.inUse = 0;
      ++released;
    }
  initialised = false;
  profiler.clear();
  if (visPipe) visPipe->Release();
  if (engine) {
    delete engine;
    if (visPipe == engine) visPipe = nullptr;
    engine = nullptr;
  }
  if (allocator) {
    allocator->deallocate();
    delete allocator;
    allocator = nullptr;
  }
  arena = {};
  delete container;
  container = nullptr;
  delete pool4;
  pool4 = nullptr;
  delete record;
  record = nullptr;
  _yombleFree(contexts);
  contexts = nullptr;
  frameMeta.reset();
}

// On the client's task, as the link goes down (before the client frees
// the shared buffers).
void CDcnAttnWendo::IpcDownCb(void* filter) {
  auto* self = static_cast<CDcnAttnWendo*>(filter);
  if (self) self->Release();
}

// --- Intake --------------------------------------------------------------------------------

void CDcnAttnWendo::DepthFrame(dcn::CDcnHedrixMetaManager const& meta, uint8_t* attn, CBuffer** buffers) {
  uint8_t const* const bio = meta.node(dcn::kNodeBiometric, 452);
  if (!control->useBiometricFrames || !FlowWithBiometric(control->flowType) || !bio || !bio[448]) return;
  CBuffer* const plane = buffers[3];
  auto* to = At<uint8_t>(biometric);
  if (!plane->Data(0) || !to) return;
  // The plane is cut to the image's size, never copied whole.
  uint32_t const n = plane->Size(0) < kBiometricBytes ? plane->Size(0) : kBiometricBytes;
  std::memcpy(to, plane->Data(0), n);
  if (n < kBiometricBytes) std::memset(to + n, 0, kBiometricBytes - n);
  uint16_t const mode = Get<uint16_t>(bio, 76);
  biometricTime = TimeNow();
  biometricFrame = meta.frameId();
  biometricMode = mode == 1 ? 1 : 2;
  biometricCaptured = true;
  if (!attn) return;
  Put<uint32_t>(attn, 1084, static_cast<uint32_t>(biometricFrame));
  if (mode == 0) {
    Put<uint16_t>(attn, 2, static_cast<uint16_t>(Get<uint16_t>(attn, 2) | dcn::kAttnFlagWritten | dcn::kAttnFlagBiometric));
    Put<uint32_t>(attn, 1068, 256);
  }
}

void CDcnAttnWendo::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                    unsigned long extraLength, void* extra) {
  unsigned long const channel = InputChannelGet(input), pin = input % 4;
  if (!control || control->bypass || channel != kChannel || pin > 1) {
    Drop(count, buffers);
    return;
  }
  if (!initialised) {
    // Not ready: the frame goes back at once; a later frame asks again.
    if (Initialize() != 0) {
      CLogger::Print("AD: not ready, frame released\n");
      Drop(count, buffers);
      return;
    }
    uint32_t const first =
        count >= 3 && buffers[2] ? dcn::CDcnHostMeta(buffers[2]->Data(0), buffers[2]->Size(0)).FrameNumber() : 0;
    YOMBLE_WRN(kDbgLevelWarning, "ADDCN: initialize at first frame %d\n", static_cast<int>(first));
  }
  ++control->framesReceived;
  if (count < 4 || !buffers[0] || !buffers[1] || !buffers[2] || !buffers[3]) {
    CLogger::Print("AD frSkip: invalid input buffers\n");
    CLogger::Print("Raw %p sMeta %p hMeta %p Bufs %p\n", count > 0 ? static_cast<void*>(buffers[0]) : nullptr,
                   count > 1 ? static_cast<void*>(buffers[1]) : nullptr,
                   count > 2 ? static_cast<void*>(buffers[2]) : nullptr,
                   count > 3 ? static_cast<void*>(buffers[3]) : nullptr);
    Drop(count, buffers);
    return;
  }
  dcn::CDcnHedrixMetaManager& meta = frameMeta;
  if (!meta.initialize(buffers[1]->Data(0), buffers[1]->Size(0), buffers[2]->Data(0), buffers[2]->Size(0))) {
    Drop(count, buffers);
    return;
  }
  uint8_t* const attn = meta.attn();
  uint64_t const now = TimeNow();
  if (attn) {
    uint8_t const* const frameNode = meta.node(dcn::kNodeFrame, 652);
    if (frameNode && Get<uint32_t>(frameNode, 648) == 2)
      Put<uint16_t>(attn, 2, static_cast<uint16_t>(Get<uint16_t>(attn, 2) & ~1u));
    else
      std::memset(attn, 0, dcn::kAttentionSize);
    Put<uint64_t>(attn, 1044, now);
  }
  uint32_t const hostFrame = meta.frameId();
  if (hostFrame == 0) BiometricReset();
  if (pin == 1) {
    DepthFrame(meta, attn, buffers);
    for (int k = 0; k < 4; ++k) buffers[k]->Release(false, false);
    ++released;
    return;
  }
  uint32_t const bracket = meta.bracketMode();
  bool const bio = bracket < 255;
  if (attn) Put<uint32_t>(attn, 1084, static_cast<uint32_t>(biometricFrame));
  bool skip = control->performanceTest
                  ? (hostFrame & 1) != 0
                  : control->stopOnceEngaged && FlowWithBiometric(control->flowType) && bracket == 255 && control->engaged;
  skip = skip || control->skipAttention;
  if (attn && skip) Put<uint16_t>(attn, 2, static_cast<uint16_t>(Get<uint16_t>(attn, 2) | dcn::kAttnFlagSkipped));

  long const taken = pool4 ? pool4->Get() : -1;
  // Without a context the frame still goes out, through the spare one.
  unsigned const index = taken < 0 ? kTaken : static_cast<unsigned>(taken);
  AttnFrameContext& c = contexts[index];
  for (int k = 0; k < 4; ++k) c.buffers[k] = buffers[k];
  c.net.inUse = 1;
  c.net.netsInFlight = 0;
  std::memset(c.net.done, 0, sizeof c.net.done);
  c.net.lost = 0;
  c.net.frame = hostFrame;
  c.net.channel = channel;
  c.extraLength = static_cast<uint32_t>(extraLength < sizeof c.extra ? extraLength : sizeof c.extra);
  if (c.extraLength) std::memcpy(c.extra, extra, c.extraLength);
  c.hostFrame = hostFrame;
  c.biometric = bio ? 1 : 0;
  c.skip = skip ? 1 : 0;
  c.occlusion = 0;
  c.arrival = now;
  std::memset(&c.ad, 0, sizeof c.ad);
  std::memset(&c.od, 0, sizeof c.od);
  c.meta = meta;
  c.faceIndex = kNoFace;
  std::memset(&c.face, 0, sizeof c.face);
  bool const face = c.meta.getOneFace(c.face, c.faceIndex);
  if (!face) c.faceIndex = kNoFace;
  if (taken < 0) {
    CLogger::Print("AD frSkip: proc. context not avail. %zu\n", static_cast<size_t>(ContextsOut()));
    c.status = kStatusNoContext;
    FrameDone(index, c.status);
    return;
  }
  c.status = kStatusHeld;
  if (control->forceOcclusion || (!face && OcclusionBoard(boardId))) OdFrameProcessor(index);
  else AdFrameProcessor(index);
}

// --- Attention frames -------------------------------------------------------------------

bool CDcnAttnWendo::Crop(fd::FwDetectorCropResizeCfg const& crop, fd::FwDetectorAdPreProcMmsCfg const* mms,
                         sCIspBufferPlane const& in, uint64_t out, bool pdp, uint8_t* stats) {
  if (!visPipe || !record || !out) return false;
  using Vis = CIspOperationVisPipeWendo;
  if (crop.dstX >= kCropSide || crop.dstY >= kCropSide || crop.dstWidth == 0 || crop.dstHeight == 0 ||
      crop.dstX + crop.dstWidth > kCropSide || crop.dstY + crop.dstHeight > kCropSide)
    return false;
  Vis::configReset(*record);
  Vis::Resize const z = {static_cast<uint16_t>(in.width),
                         static_cast<uint16_t>(in.height),
                         static_cast<uint16_t>(crop.dstWidth),
                         static_cast<uint16_t>(crop.dstHeight),
                         static_cast<uint32_t>(crop.srcX < 0 ? 0 : crop.srcX),
                         static_cast<uint32_t>(crop.srcY < 0 ? 0 : crop.srcY),
                         crop.stepX,
                         crop.stepY,
                         crop.scaleX,
                         crop.scaleY,
                         crop.upscaleX,
                         crop.upscaleY};
  Vis::configRes(*record, z, true);
  if (mms) {
    // The window inside the written part of the crop.
    uint32_t const x = mms->x > crop.dstX ? mms->x - crop.dstX : 0, y = mms->y > crop.dstY ? mms->y - crop.dstY : 0;
    Vis::configMms(*record,
                   {1u | (x & 0xFFF) << 1 | (y & 0x1FFF) << 13, (mms->width & 0xFFF) | (mms->height & 0x1FFF) << 12,
                    uint32_t{mms->minValue} | uint32_t{mms->maxValue} << 16},
                   true);
  }
  if (pdp) {
    uint32_t controls[Vis::kPdpWords];
    visPipe->PdpControls(controls);
    Vis::configPdp(*record, controls, nullptr, 0);
  }
  std::memset(At<uint8_t>(out), 0, kCropBytes);
  sCIspBufferPlane const to{out + uint64_t{crop.dstY} * kCropStride + uint64_t{crop.dstX} * 2, 1, crop.dstWidth,
                            crop.dstHeight, kCropStride, 5, 0};
  if (stats) std::memset(stats, 0, 24);
  return visPipe->Run(*record, in, to, stats) == 0;
}

int CDcnAttnWendo::PreProcessor(AttnFrameContext& c) {
  CProfileScope const node(profiler, 0, "AD PRE");
  fd::FwDetectorMtPreProc* const pre = container ? container->preProc() : nullptr;
  c.faceIndex = kNoFace;
  if (!pre || !c.meta.getOneFace(c.face, c.faceIndex)) {
    c.faceIndex = kNoFace;
    return -1;
  }
  bool raw = false;
  fd::FwDetectorCropResizeCfg crop{};
  fd::FwDetectorAdPreProcMmsCfg mms{};
  if (!pre->generateCropResizeMmsCfgs(c.face, raw, crop, mms)) return -1;
  bool const packed16 = c.meta.packType() != 0;
  control->cropFormat = packed16 ? 5 : 71;
  control->cropConfigured = 1;
  sCIspBufferPlane in{};
  bool const ok = raw ? PlaneOf(c.buffers[0], kRawWidth, kRawHeight, packed16 ? 2 * kRawWidth : kRawWidth * 5 / 4,
                                packed16 ? 0 : 2, control->cropFormat, in)
                      : PlaneOf(c.buffers[3], kImageWidth, kImageHeight, 2 * kImageWidth, 0, 5, in);
  if (!ok) {
    CLogger::Print("AD: %s of frame %u too small for the crop\n", raw ? "raw frame" : "image", c.hostFrame);
    return -1;
  }
  uint8_t stats[24];
  bool cropDone = false;
  {
    CProfileScope const run(profiler, 1, "AD Crop");
    cropDone = Crop(crop, &mms, in, c.crop, raw && !control->disablePdp, stats);
  }
  if (!cropDone) {
    CLogger::Print("AD: face crop of frame %u failed\n", c.hostFrame);
    return -1;
  }
  auto* cropped = At<uint16_t>(c.crop);
  if (control->saveIntermediate && GetDebugUtility())
    GetDebugUtility()->fileWrite(cropped, kCropBytes, "FD-%llu/ad-resout-%03d.raw",
                                 static_cast<unsigned long long>(outputPath), static_cast<int>(c.hostFrame));
  uint32_t count = Get<uint32_t>(stats, 0);
  uint64_t sum = Get<uint64_t>(stats, 8), squares = Get<uint64_t>(stats, 16);
  HedrixAttnAlgoContainer::References const& refs = container->references();
  if (control->bitPerfectInput && refs.crop) {
    // The built-in crop, and its window's sums over the samples (>> 2)
    // inside the configured range.
    std::memcpy(cropped, refs.crop, kCropBytes);
    count = 0, sum = 0, squares = 0;
    for (uint32_t r = mms.y; r < mms.y + mms.height && r < kCropSide; ++r)
      for (uint32_t x = mms.x; x < mms.x + mms.width && x < kCropSide; ++x) {
        uint32_t const v = cropped[r * (kCropStride / 2) + x] >> 2;
        if (v < mms.minValue || v > mms.maxValue) continue;
        ++count, sum += v, squares += uint64_t{v} * v;
      }
  }
  float mean = 0, stddev = 0;
  fd::FwDetectorMtPreProc::computeMeanStddev(count, sum, squares, mean, stddev);
  fd::FwDetectorAdPreProcGocCfg goc{};
  pre->generateGocParam(mean, stddev, fd::kFormatU8, goc);
  fd::FwDetectorImage16 const src{cropped, kCropSide, kCropSide, kCropStride / 2};
  fd::FwDetectorImage16 const up{At<uint16_t>(c.rotated), kCropSide, kCropSide, kCropStride / 2};
  pre->rotateUpright(src, c.face.orientation, up);
  auto* loIn = At<uint8_t>(c.loIn);
  for (uint32_t r = 0; r < kCropSide; ++r)
    for (uint32_t x = 0; x < kCropSide; ++x) {
      int64_t const s = up.data[r * up.stride + x];
      int64_t v = goc.offsetOut + (((s + goc.offsetIn) * goc.gain + 2048) >> 12);
      if (v < goc.clampMin) v = goc.clampMin;
      if (v > goc.clampMax) v = goc.clampMax;
      loIn[r * kCropSide + x] = static_cast<uint8_t>(v);
    }
  container->setNetInputs(At<uint8_t>(c.attnIn), kLoIn, c.face, loIn);
  return 0;
}

void CDcnAttnWendo::AdFrameProcessor(unsigned index) {
  AttnFrameContext& c = contexts[index];
  if (PreProcessor(c) != 0) {
    FrameDone(index, c.status | kStatusPreFailed);
    return;
  }
  FrameContext& n = c.net;
  n.inputAddress[0] = c.attnIn, n.outputAddress[0] = c.attnOut;
  n.inputAddress[1] = c.loIn, n.outputAddress[1] = c.loOut;
  n.scratchAddress = scratch;
  // A skipped frame runs the landmark network alone.
  n.netsInFlight = 0;
  if (!c.skip) n.idsInFlight[n.netsInFlight++] = kProgramAttn;
  n.idsInFlight[n.netsInFlight++] = kProgramLo;
  int status = 0;
  if (!c.skip) status = NetProcessor(n, index, info[0], arena, 0);
  if (status == 0) status = NetProcessor(n, index, info[1], arena, 1);
  // No completion comes for a refused call: the frame ends at once (a
  // completion of the first network then finds the context released).
  if (status != 0) {
    CLogger::Print("AD: network call refused (%d), frame %u\n", status, c.hostFrame);
    FrameDone(index, c.status | kStatusPostFailed);
  }
}

// --- Occlusion frames ------------------------------------------------------------------

int CDcnAttnWendo::OdPreProcessor(AttnFrameContext& c) {
  CProfileScope const node(profiler, 6, "OD PRE");
  fd::FwDetectorOdPreProc* const odPre = container ? container->odPreProc() : nullptr;
  if (!odPre) return -1;
  fd::FwDetectorCropResizeCfg crop{};
  if (!odPre->process(crop)) {
    CLogger::Print("FwDetectorOdPreProc::process failed!\n");
    return -1;
  }
  sCIspBufferPlane in{};
  if (!PlaneOf(c.buffers[3], kImageWidth, kImageHeight, 2 * kImageWidth, 0, 5, in)) return -1;
  {
    CProfileScope const run(profiler, 7, "OD CROP");
    if (!Crop(crop, nullptr, in, c.odCrop, false, nullptr)) return -1;
  }
  auto const* from = At<uint16_t>(c.odCrop);
  auto* to = At<uint8_t>(c.odIn);
  {
    CProfileScope const shift(profiler, 10, "OD SHIFT");
    for (uint32_t r = 0; r < kCropSide; ++r)
      for (uint32_t x = 0; x < kCropSide; ++x) {
        uint16_t const s = from[r * (kCropStride / 2) + x];
        to[r * kCropSide + x] = s < 16384 ? static_cast<uint8_t>(s >> 6) : 255;
      }
  }
  HedrixAttnAlgoContainer::References const& refs = container->references();
  if (control->bitPerfectInput && refs.odInput) std::memcpy(to, refs.odInput, kOdIn);
  if (control->saveIntermediate && GetDebugUtility()) {
    unsigned long long const f = outputPath;
    GetDebugUtility()->fileWrite(from, kCropBytes, "FD-%llu/od-resout-%03d.raw", f, static_cast<int>(c.hostFrame));
    GetDebugUtility()->fileWrite(to, kOdIn, "FD-%llu/od-netin-%03d.raw", f, static_cast<int>(c.hostFrame));
  }
  return 0;
}

void CDcnAttnWendo::OdFrameProcessor(unsigned index) {
  AttnFrameContext& c = contexts[index];
  if (OdPreProcessor(c) != 0) {
    CLogger::Print("OD: Pre-processing failed, Skip OD\n");
    FrameDone(index, c.status | kStatusOdPreFailed);
    return;
  }
  c.occlusion = 1;
  FrameContext& n = c.net;
  n.inputAddress[0] = c.odIn, n.outputAddress[0] = c.odOut;
  n.scratchAddress = scratch;
  n.netsInFlight = 1;
  n.idsInFlight[0] = kProgramOd;
  int const status = NetProcessor(n, index, info[2], arena, 0);
  if (status != 0) {
    CLogger::Print("OD: network call refused (%d), frame %u\n", status, c.hostFrame);
    FrameDone(index, c.status | kStatusOdPostFailed);
  }
}

// --- Completions ----------------------------------------------------------------------------

int CDcnAttnWendo::PostProcessor(unsigned index) {
  if (!contexts || index >= kTaken || !contexts[index].net.inUse) {
    CLogger::Print("AD: fr %d all context should be released on ChannelStop\n",
                   contexts && index < kAdContexts ? static_cast<int>(contexts[index].hostFrame) : -1);
    return -1;
  }
  AttnFrameContext& c = contexts[index];
  if (c.net.lost) {
    // The accelerator did not answer: the frame leaves without a verdict.
    CLogger::Print("AD: fr %d: network got no answer\n", static_cast<int>(c.hostFrame));
    FrameDone(index, c.status | kStatusPostFailed);
    return -1;
  }
  ++control->framesPostProcessed;
  control->networkTime += c.net.doneTime - c.net.startTime;
  return c.occlusion ? OdPostProcessor(index) : AdPostProcessor(index);
}

int CDcnAttnWendo::AdPostProcessor(unsigned index) {
  AttnFrameContext& c = contexts[index];
  uint64_t const start = TimeNow();
  fd::FwDetectorMtPostProc* const post = container->postProc();
  uint32_t const attnSize = container->attnOutputRecord().size;
  FwDetectorMetaBuffer const attnOut = c.skip ? FwDetectorMetaBuffer{0, 0, {0, 0}, 1}
                                              : FwDetectorMetaBuffer{c.attnOut, attnSize, {0, 0}, 1};
  FwDetectorMetaBuffer const loOut{c.loOut, kLoOut, {0, 0}, 1};
  if (control->saveIntermediate)
    container->saveNetIO(c.skip ? nullptr : At<uint8_t>(c.attnOut), At<uint8_t>(c.loOut), At<uint8_t>(c.attnIn),
                         outputPath, c.hostFrame);
  if (control->bitPerfectTest) {
    int const differ = container->verifyNetOutput(attnOut, loOut);
    CLogger::Print("AD bit-perfect: network outputs %s (%d bytes differ)\n", differ ? "differ" : "match", differ);
  }
  uint32_t flags = 0;
  if (!control->bitPerfectTest)
    flags = (c.biometric && FlowWithBiometric(control->flowType) ? 1u : 0u) | (control->retryType == 2 ? 2u : 0u);
  flags |= control->forceUsability;
  fd::sCIspFwDetectorADResults& ad = c.ad;
  if (!post || !post->process(attnOut, loOut, flags, c.faceIndex, c.face, ad)) {
    CLogger::Print("Attention: post-processing failed!\n");
    FrameDone(index, c.status | kStatusPostFailed);
    return -1;
  }
  CLogger::Print("scores flag %d attn %.3f gaze %.3f eye %.3f bio %d\n", static_cast<int>(flags),
                 static_cast<double>(ad.eyesOpenScore), static_cast<double>(ad.word60),
                 static_cast<double>(ad.eyesClosedScore), static_cast<int>(c.biometric));
  c.meta.updateFDWithLandmarkRegressor(c.face, c.faceIndex);
  if (uint8_t* const attn = c.meta.attn()) {
    Put<uint32_t>(attn, 1080, flags);
    Put<float>(attn, 1072, ad.word60);
    Put<float>(attn, 1076, ad.eyesClosedScore);
  }
  dcn::LogFDResult(c.face, dbgLevel >= 30 ? 1 : 2);
  control->postProcTime += TimeNow() - start;
  if (control->fakeOutput && !control->bitPerfectTest) {
    ad.faceIndex = 0;
    ad.eyesOpen = 1;
    ad.eyesOpenScore = 0.99f;
    ad.engaged = 1;
    ad.engagementStatus = 0;
    ad.eyesRan = 1;
    ad.occluded = 0;
  }
  if (control->dummyValid) {
    auto* r = reinterpret_cast<uint8_t*>(&ad);
    auto const* d = reinterpret_cast<uint8_t const*>(&control->dummy);
    ad.engaged = 1, ad.engagementStatus = 0, ad.eyesRan = 1, ad.faceIndex = 0;
    std::memcpy(r + 28, d + 28, 8);
    std::memcpy(r + 36, d + 36, 8);
    std::memcpy(r + 64, d + 64, 16);
    std::memcpy(r + 80, d + 80, 84);
    std::memcpy(r + 164, d + 164, 600);
  }
  if (ad.engaged) control->engaged = 1;
  if (control->bitPerfectTest && container->references().result)
    CLogger::Print("AD bit-perfect: result %d\n", dcn::compareADResult(ad, *container->references().result));
  FrameDone(index, c.status | (c.skip ? uint64_t{kStatusSkipped} : 0) | kStatusDone);
  return 0;
}

int CDcnAttnWendo::OdPostProcessor(unsigned index) {
  CProfileScope const node(profiler, 9, "OD POST");
  AttnFrameContext& c = contexts[index];
  fd::FwDetectorOdPostProc* const odPost = container->odPostProc();
  FwDetectorBuffer const out{c.odOut, kOdSide, kOdSide, kOdStride, fd::kFormatU8, 1.0f, 0.0f};
  uint64_t status = c.status;
  if (odPost && odPost->process(out, TimeNow(), c.od)) {
    if (control->bitPerfectTest && container->references().odResult)
      CLogger::Print("OD bit-perfect: result %d\n", dcn::compareODResult(c.od, *container->references().odResult));
    if (control->saveIntermediate && GetDebugUtility())
      GetDebugUtility()->fileWrite(At<uint8_t>(c.odOut), kOdOut, "FD-%llu/od-netout-%03d.raw",
                                   static_cast<unsigned long long>(outputPath), static_cast<int>(c.hostFrame));
    status |= kStatusOdDone;
  } else {
    CLogger::Print("OD: post-processing failed!\n");
    status |= kStatusOdPostFailed;
  }
  FrameDone(index, status);
  return (status & kStatusOdDone) ? 0 : -1;
}

void CDcnAttnWendo::FrameDone(unsigned index, uint64_t status) {
  AttnFrameContext& c = contexts[index];
  fd::sCIspFwDetectorADResults& ad = c.ad;
  fd::sCIspFwDetectorOdResults const* od = (status & kStatusOdDone) ? &c.od : nullptr;
  fd::sCIspFwDetectorOdResults const none{};
  fd::FwDetectorMtPostProc* const post = container ? container->postProc() : nullptr;
  uint64_t const now = TimeNow();
  if (!(status & kStatusDone)) {
    if (c.faceIndex == kNoFace) {
      ad.eyesRan = 0, ad.engaged = 0, ad.engagementStatus = 1;
      status |= kStatusNoFace;
    } else {
      // The face without the networks' outputs.
      ad.eyesOpen = 1, ad.eyesRan = 1, ad.engaged = 1;
      c.face.newTrack = 1;
      FwDetectorMetaBuffer const empty{0, 0, {0, 0}, 1};
      if (!post || !post->process(empty, empty, 0, c.faceIndex, c.face, ad)) {
        status |= kStatusPostFailed;
        std::memset(&ad, 0, sizeof ad);
        ad.engagementStatus = 0x10;
        CLogger::Print("AD Error: post-processing failed!\n");
      }
    }
  } else if (uint8_t* const attn = c.meta.attn()) {
    Put<uint64_t>(attn, 1060, c.net.doneTime - c.net.startTime);
  }
  if (fd::FwDetectorUxFeedbackProc* const ux = container ? container->uxFeedback() : nullptr) {
    FwDetectorBuffer depth = FwDetectorBuffer::Empty();
    HedrixAttnAlgoContainer::References const& refs = container->references();
    uint8_t const* image = biometricCaptured ? At<uint8_t>(biometric) : nullptr;
    if (control->bitPerfectTest && refs.depth) {
      image = refs.depth;
      BiometricReset();
    }
    if (image) depth = {reinterpret_cast<uintptr_t>(image), kImageHeight, kImageWidth, 448, 5, 1.0f, 0.0f};
    if (!ux->process(depth, biometricTime, now, 0, biometricMode, c.face, od ? *od : none, ad)) {
      CLogger::Print("AD Error: Ux feedback processing failed!\n");
      status |= kStatusPostFailed;
      std::memset(&ad, 0, sizeof ad);
      ad.engagementStatus = 0x10;
    }
  }
  c.meta.odWriteResult(od ? od : &none);
  c.meta.attnWriteResult(ad, status);
  if (uint8_t* const attn = c.meta.attn()) Put<uint64_t>(attn, 1052, now);
  if (status & kStatusDone) {
    uint32_t const flow = control->flowType;
    if ((flow & 0xF) == 2 || flow > 3)
      CLogger::Print("fr %d I Engage %d (%s %d) ux %d Q %zu score %.1f attn %d R %d D %d\n",
                     static_cast<int>(c.hostFrame), static_cast<int>(ad.engaged),
                     dcn::hedrixEngagementStatusStrRepFirstMatch(ad.engagementStatus),
                     static_cast<int>(ad.engagementStatus), static_cast<int>(ad.uxCode),
                     static_cast<size_t>(ContextsOut()), static_cast<double>(ad.eyesOpenScore * 100.0f),
                     static_cast<int>(ad.eyesOpen), static_cast<int>(Ms(c.arrival)), static_cast<int>(Ms(now)));
  }
  c.meta.roiAdd(static_cast<uint32_t>(kChannel));
  // The host metadata alone to auto exposure.
  CPipe* const pipe = OutputPipe(kChannel * 2 + 1);
  if (!pipe || !c.buffers[2]) {
    CLogger::Print("FD2AE: pipe/buffer not available %p %p\n", static_cast<void*>(pipe),
                   static_cast<void*>(c.buffers[2]));
  } else {
    yombleMsg m{};
    uint32_t const n = c.extraLength < yombleMsg::kRefExtra ? c.extraLength : yombleMsg::kRefExtra;
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + n);
    m.ref.count = 1;
    m.ref.buffers[0] = c.buffers[2];
    if (n) std::memcpy(m.ref.extra, c.extra, n);
    if (OutputPost(kChannel * 2 + 1, &m, 0) != 0) CLogger::Print("%s: AD2AE full!\n", Name());
  }
  c.status = status;
  for (CBuffer*& b : c.buffers) {
    if (b) b->Release(false, false);
    b = nullptr;
  }
  ++released;
  c.net.inUse = 0;
  c.net.frame = 0xFFFFFFFF;
  if ((status & kStatusHeld) && pool4) pool4->Return(index);
}

// --- Channels ------------------------------------------------------------------------------

void CDcnAttnWendo::ChannelStarted(unsigned long channel) {
  if (channel != kChannel) return;
  RunCountsClear();
  outputPath = TimeNow();
  CLogger::Print("AD ChannelStarted %zu at 0x%llx\n", static_cast<size_t>(channel),
                 static_cast<unsigned long long>(outputPath));
  if (control) control->engaged = 0;
  BiometricReset();
}

void CDcnAttnWendo::ChannelStopped(unsigned long channel) {
  if (channel != kChannel || !initialised) return;
  CLogger::Print("AD ChannelStopped %zu at 0x%llx\n", static_cast<size_t>(channel),
                 static_cast<unsigned long long>(TimeNow()));
  // Contexts still out are reaped, released before their results. Each
  // one's message is first taken from "PostProcPipe", as the face filter
  // does, so that it cannot reach a later frame in the same context; a
  // completion later than the wait finds its context free.
  uint32_t taken = 0;
  for (unsigned k = 0; k < kTaken; ++k) {
    AttnFrameContext& c = contexts[k];
    if (!c.net.inUse) continue;
    YOMBLE_WRN(kDbgLevelWarning, "AD Outstanding Ctx %zu\n", static_cast<size_t>(k));
    OutstandingMessageTake(k, taken);
    if (callsSent != completions)
      YOMBLE_WRN(kDbgLevelWarning, "AD aneReq send %d rsvd %d\n", static_cast<int>(callsSent),
                 static_cast<int>(completions));
    for (CBuffer*& b : c.buffers) {
      if (b) b->Release(false, false);
      b = nullptr;
    }
    c.net.inUse = 0;
    c.net.frame = 0xFFFFFFFF;
    ++released;
    if (pool4) pool4->Return(k);
  }
  if (dbgLevel >= 30) profiler.summary(50);
  profiler.clear();
}

// --- Properties ------------------------------------------------------------------------------

unsigned long CDcnAttnWendo::CmdPropertyWrite(void*, unsigned long, unsigned long length, void const* args) {
  if (length < 20 || !args || !control) {
    YOMBLE_ERR(kDbgLevelError, "%s: property record of %lu bytes\n", Name(), length);
    return 0;
  }
  auto const* a = static_cast<uint8_t const*>(args);
  uint64_t const channel = Get<uint64_t>(a, 0);
  uint32_t const id = Get<uint32_t>(a, 12), value = Get<uint32_t>(a, 16);
  if (channel != 3 && channel != 0) {
    if (dbgLevel >= 10) CLogger::Print("DCN Propertywrite only for ch. 3 (0 as well for historial reasons\n");
    return 0;
  }
  ControlBlock& b = *control;
  switch (id) {
    case 0x18b0:
      b.singleFrame = value & 1;
      b.saveIntermediate = value >> 2 & 1;
      b.skipAttention = value >> 3 & 1;
      b.disablePdp = value >> 5 & 1;
      b.fakeOutput = value >> 6 & 1;
      b.bypass = value >> 7 & 1;
      b.forceUsability = value >> 8 & 1;
      CLogger::Print("AD PCSet: single frame mode %d\n", static_cast<int>(value & 1));
      CLogger::Print("AD PCSet: save intermediate outputs %d\n", static_cast<int>(value & 4));
      CLogger::Print("AD PCSet: skip AD Nets %d\n", static_cast<int>(value & 8));
      CLogger::Print("AD PCSet: disable Pdp %d\n", static_cast<int>(value & 0x20));
      CLogger::Print("AD PCSet: fake output %d\n", static_cast<int>(value & 0x40));
      CLogger::Print("AD PCSet: bypass NUVO %d\n", static_cast<int>(value & 0x80));
      CLogger::Print("AD PCSet: force usability %d\n", static_cast<int>(value & 0x100));
      break;
    case 0x18b1:
      if (value & 1) dbgLevel = 30;
      if (value & 2) dbgLevel = 40;
      if (value & 0x400) dbgLevel = 20;
      break;
    case 0x18b2:
      b.dummyValid = dcn::getDummyADResult(b.dummy) ? 1 : 0;
      if (!b.dummyValid) CLogger::Print("Fail:Check if dummy result file is in device, or its format is correct\n");
      break;
    case 0x18b4: Release(); break;
    case 0x1900: b.outputMode = value; break;
    case 0x1902:
      if (dbgLevel >= 20) CLogger::Print("Attn: output mode for A0 obsolete\n");
      break;
    case 0x1906:
      b.performanceTest = value != 0;
      CLogger::Print("Attn: Perf Test %d\n", static_cast<int>(b.performanceTest));
      break;
    case 0x1907:
      b.fakeOutput = value != 0;
      CLogger::Print("Attn: fake attn %d\n", static_cast<int>(b.fakeOutput));
      break;
    case 0x1908:
      if (value == 1 && !b.bypass && Initialize() == 0) CLogger::Print("AD: enabled models\n");
      break;
    case 0x1909:
      b.skipAttention = value == 0;
      CLogger::Print("Attn: Enable %d skipAdNet %d\n", static_cast<int>(value), static_cast<int>(b.skipAttention));
      break;
    case 0x190a:
      b.retryType = value;
      CLogger::Print("Attn: RetryType %d\n", static_cast<int>(value));
      break;
    case 0x190b: b.saveIntermediate = 1; break;
    case 0x190c:
      b.flowType = value;
      b.engaged = 0;
      CLogger::Print("Attn: FlowType %d Reset Engagement\n", static_cast<int>(value));
      break;
    case 0x190d: CLogger::Print("Attn: HEDRIX stopped\n"); break;
    case 0x1910:
      b.bitPerfectTest = b.bitPerfectInput = value != 0;
      CLogger::Print("Attn: bit Perfect Test %d\n", static_cast<int>(b.bitPerfectTest));
      break;
    case 0x1911: b.useBiometricFrames = value != 0; break;
    case 0x1912:
      b.forceOcclusion = value != 0;
      CLogger::Print("Attn: force OD %d\n", static_cast<int>(b.forceOcclusion));
      break;
    case 0x1913:
      if (value == 0) b.disablePdp = 1;
      else if (value == 1) b.disablePdp = 0;
      break;
    case 0x1914: {
      unsigned long total = 0;
      hedrixMemCount(total, "AD Filter Obj", 608);
      hedrixMemCount(total, "AD Resource Obj", 29176);
      hedrixMemCount(total, "AD ControlBlock Obj", 1208);
      hedrixMemCount(total, "AD shared memory Obj", static_cast<unsigned long>(arena.size));
      hedrixMemCount(total, "AD Algo Container Obj", 11808);
      if (container) total += container->memCount();
      break;
    }
    case 0x1930: VisPipeSelfTest(); break;
    default: break;  // 0x1903 and the ids not listed are taken without effect
  }
  return 0;
}

// Each round: the pipe taken up and let go on vision-pipe memory of its
// own (shared memory, 'ALOC'); the debug utility at level 255; then two
// 262,144-byte images and the pipe's memory from one linear allocation,
// the pipe taken up again and one resize from the first image to the
// second (the whole 512 x 512 image, scale 1; one byte a sample, the
// pipe's format 71), everything given back.
void CDcnAttnWendo::VisPipeSelfTest() {
  constexpr uint32_t kSide = 512, kImageBytes = kSide * kSide, kFormat = 71;
  CLogger::Print("Vispipe Operation starts\n");
  CDcnAttnVisPipeEngine own;
  CDcnAttnVisPipe* pipe = visPipe ? visPipe : &own;
  uint32_t const bytes = CIspOperationVisPipeWendo::GetPIOMemroySize(nullptr, nullptr);
  auto* config = new (std::nothrow) CIspOperationVisPipeWendo::Config;
  for (int round = 0; round < 3 && config; ++round) {
    {
      CAllocatorLinear memory(CAllocatorLinear::kTag, CAllocatorLinear::kHostShared);
      uint64_t test = 0;
      memory.request(&test, bytes, 64);
      if (memory.allocate() && pipe->Acquire(At<void>(test), bytes)) pipe->Release();
      memory.deallocate();
    }
    if (CDebugUtility::instance) CDebugUtility::instance->DbgLevelSet(255);
    CAllocatorLinear memory(CAllocatorLinear::kTag, CAllocatorLinear::kHostShared);
    uint64_t from = 0, to = 0, pio = 0;
    memory.request(&from, kImageBytes, 64);
    memory.request(&to, kImageBytes, 64);
    memory.request(&pio, bytes, 64);
    if (!memory.allocate() || !pipe->Acquire(At<void>(pio), bytes)) {
      YOMBLE_ERR(kDbgLevelError, "%s: vision-pipe test round %d: no pipe\n", Name(), round);
      memory.deallocate();
      continue;
    }
    CIspOperationVisPipeWendo::configReset(*config);
    CIspOperationVisPipeWendo::Resize resize{};
    CIspOperationVisPipeWendo::getResizeConfig(resize, {kSide, kSide, kSide, kSide, 0.0f, 0.0f, float(kSide),
                                                        float(kSide)});
    CIspOperationVisPipeWendo::configRes(*config, resize, true);
    sCIspBufferPlane const in{from, 1, kSide, kSide, kSide, kFormat, 0};
    sCIspBufferPlane const out{to, 1, kSide, kSide, kSide, kFormat, 0};
    if (pipe->Run(*config, in, out, nullptr) != 0)
      YOMBLE_ERR(kDbgLevelError, "%s: vision-pipe test round %d: the resize failed\n", Name(), round);
    pipe->Release();
    memory.deallocate();
  }
  delete config;
  // The frames' pipe on the filter's own memory again.
  if (pipe == visPipe && initialised && visMemory) pipe->Acquire(At<void>(visMemory), visMemorySize);
  CLogger::Print("Vispipe Operation ends\n");
}
