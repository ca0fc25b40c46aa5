#include "camera/zeraz/ai_cam_proc.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "camera/roi_service.h"
#include "camera/debug_utility.h"
#include "camera/rpc_client.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pools.h"

using namespace zeraz;
using namespace nuvo;

constexpr uint32_t CAICamProcAnfd1::kModelIds[4];

uint32_t const kAcDetOutputSymbols[26][2] = {
    {14080, 0x30000}, {56320, 0x20000}, {3328, 0x88000},  {13312, 0x84000}, {3328, 0xA4000}, {1792, 0xB8000},
    {1280, 0x0},      {384, 0x10000},   {56320, 0x34000}, {13312, 0x8C000}, {6656, 0xA8000}, {3584, 0xBC000},
    {2560, 0x4000},   {768, 0x14000},   {168960, 0x44000}, {39936, 0x90000}, {19968, 0xAC000}, {10752, 0xC0000},
    {7680, 0x8000},   {2304, 0x18000},  {70400, 0x70000}, {16640, 0x9C000}, {8320, 0xB4000}, {4480, 0xC4000},
    {3200, 0xC000},   {960, 0x1C000},
};

namespace {

// The attribute network's 7 outputs: offset, bytes per object.
constexpr uint32_t kAttrSymbols[7][2] = {{0x14000, 128}, {0x4000, 192},  {0xC000, 192}, {0x8000, 256},
                                         {0x18000, 640}, {0x10000, 640}, {0x0, 256}};

uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One pixel of the CV pipe's conversion (Q12 matrix, chroma centred).
void ToArgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* out) {
  int32_t const cu = u - 128, cv = v - 128;
  out[0] = Clamp8(y + (5743 * cv) / 4096);
  out[1] = Clamp8(y + (-1410 * cu - 2925 * cv) / 4096);
  out[2] = Clamp8(y + (7285 * cu) / 4096);
  out[3] = 0;
}

// Samples (x, y) of a level's planes, clamped to the level and its planes.
void Sample(AcV1FrameInput const& in, uint32_t level, uint64_t lumaOffset, uint64_t chromaOffset, uint32_t x,
            uint32_t y, uint8_t* out) {
  uint32_t const w = in.pyramid.width[level], h = in.pyramid.height[level];
  if (x >= w) x = w - 1;
  if (y >= h) y = h - 1;
  uint32_t const ls = in.pyramid.stride[2 * level], cs = in.pyramid.stride[2 * level + 1];
  uint64_t const l = lumaOffset + uint64_t{y} * ls + x, c = chromaOffset + uint64_t{y / 2} * cs + (x & ~1u);
  auto const* luma = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(in.lumaPlane[level]));
  auto const* chroma = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(in.chromaPlane[level]));
  uint8_t const Y = l < in.lumaSize[level] ? luma[l] : 0;
  uint8_t const U = c + 1 < in.chromaSize[level] ? chroma[c] : 128, V = c + 1 < in.chromaSize[level] ? chroma[c + 1] : 128;
  ToArgb(Y, U, V, out);
}

}  // namespace

CAICamProcAnfd1::CAICamProcAnfd1(char const* name, CObject* parent, int priority, unsigned long word,
                                 unsigned long channels)
    : CDcnProcWendo(name, parent, priority, word, channels) {
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    controlBlock[ch] = static_cast<ControlBlock*>(_yombleMalloc(sizeof(ControlBlock)));
    if (!controlBlock[ch]) continue;
    std::memset(controlBlock[ch], 0, sizeof(ControlBlock));
    controlBlock[ch]->enableTrk = 1;
  }
  if (CSemaphorePool::instance) {
    detDone = CSemaphorePool::instance->ObjectAcquire();
    netDone = CSemaphorePool::instance->ObjectAcquire();
  }
}

CAICamProcAnfd1::~CAICamProcAnfd1() {
  Stop();
  Release();
  lateArrived = 1;
  FreeLateArena();
  _yombleFree(replayBuffer);
  for (ControlBlock*& cb : controlBlock) {
    _yombleFree(cb);
    cb = nullptr;
  }
  if (CSemaphorePool::instance) {
    if (detDone) CSemaphorePool::instance->Return(detDone);
    if (netDone) CSemaphorePool::instance->Return(netDone);
  }
}

uint32_t CAICamProcAnfd1::MetaDataSize() const {
  bool const replay = controlBlock[0] && controlBlock[0]->metaEnableReplay;
  return CAICamMetaAnfd1::kBlockSize + (replay ? ((CAICamMetaAnfd1::kDebugSize + 63u) & ~63u) : 0u);
}

uint32_t CAICamProcAnfd1::BatchChoice(uint32_t count, uint32_t mask, uint32_t most) {
  uint32_t const n = count < most ? count : most;
  if (mask == 0 || n == 0) return most - 1;
  if (mask & (1u << (n - 1))) return n - 1;
  for (uint32_t b = n; b < most; ++b)
    if (mask & (1u << b)) return b;
  for (uint32_t b = n - 1; b-- > 0;)
    if (mask & (1u << b)) return b;
  return most - 1;
}

// --- Resources -------------------------------------------------------------------

int CAICamProcAnfd1::Initialize() {
  if (!CNuvoClient::Ready()) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", "ZERaz", __LINE__, "IPC: nuvoclient not found\n");
    return -1;
  }
  Release();
  if (!detDone || !netDone) return -1;
  // What the filter writes into or reads from each network's buffers.
  uint64_t const needIn[4] = {kDetInBytes, 81920, 81920, 655360};
  uint64_t const needOut[4] = {kDetOutBytes, 81920, 7360, 104704};
  profiler.startNode(3, "NetInit");
  for (unsigned k = 0; k < 4; ++k) {
    CNuvoModelInfo& m = models[k];
    m = {};
    m.id = kModelIds[k] | 0x20000;
    m.tag = kTag;
    m.context.programId = -1;
    m.needInput = needIn[k];
    m.needOutput = needOut[k];
    if (NetInitialize(m, NetDone, this, IpcDownCb) != 0) {
      profiler.stopNode(3);
      Release();
      return -1;
    }
  }
  profiler.stopNode(3);
  allocator = new CAllocatorLinear(kTag, CAllocatorLinear::kNeuralIpc);
  allocator->request(&detInput, static_cast<uint32_t>(models[kDet].largestInput), 64);
  allocator->request(&detOutput, static_cast<uint32_t>(models[kDet].largestOutput), 64);
  allocator->request(&scratch, static_cast<uint32_t>(models[kXcorr].largestScratch ? models[kXcorr].largestScratch : 64),
                     64);
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    ControlBlock& cb = *controlBlock[ch];
    auto* c = containers[ch] = new AcV1AlgorithmContainer(cb.enableDaOnly != 0);
    c->StartDet();
    c->StartTrk();
    c->StartAttr();
    detSymbols[ch] = static_cast<sCIspSymbolBuffer*>(_yombleMalloc(sizeof(sCIspSymbolBuffer)));
    attrSymbols[ch] = static_cast<sCIspSymbolBuffer*>(_yombleMalloc(sizeof(sCIspSymbolBuffer)));
    if (!detSymbols[ch] || !attrSymbols[ch]) {
      Release();
      return -1;
    }
    std::memset(detSymbols[ch], 0, sizeof(sCIspSymbolBuffer));
    std::memset(attrSymbols[ch], 0, sizeof(sCIspSymbolBuffer));
    detSymbols[ch]->size = kDetOutBytes;
    detSymbols[ch]->count = 26;
    for (uint32_t k = 0; k < 26; ++k)
      detSymbols[ch]->symbols[k].size = kAcDetOutputSymbols[k][0], detSymbols[ch]->symbols[k].offset = kAcDetOutputSymbols[k][1];
    c->SetOffset(*detSymbols[ch]);
    cb.attrBatchMask = 0x3FF;
    cb.trkBatchMask = 0x1F;
    if (cb.enableTrk) {
      allocator->request(&kernelBatch[ch], c->TrkPointers().batch[kAcTrkKernelOutput].size, 64);
      allocator->request(&scoreBatch[ch], c->TrkPointers().batch[kAcTrkScoreOutput].size, 64);
    }
  }
  AcV1AlgorithmContainer& c0 = *containers[0];
  allocator->request(&searchBatch, c0.TrkPointers().batch[kAcTrkSearchInput].size, 64);
  allocator->request(&templateBatch, c0.TrkPointers().batch[kAcTrkTemplateInput].size, 64);
  allocator->request(&attrInput, c0.AttrPointers().inputSize, 64);
  uint32_t const attrOut = static_cast<uint32_t>(models[kAttr].largestOutput);
  allocator->request(&attrOutput, attrOut, 64);
  profiler.startNode(2, "IpcMalloc");
  bool const allocated = allocator->allocate() != 0;
  profiler.stopNode(2);
  if (!allocated) {
    YOMBLE_ERR(kDbgLevelError, "ZERaz: no IPC memory for the networks\n");
    Release();
    return -1;
  }
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    AcV1AlgorithmContainer& c = *containers[ch];
    AcTrkV1NetBufferPointers& p = c.TrkPointers();
    auto set = [&](unsigned b, uint64_t a) {
      p.batch[b].addressLo = static_cast<uint32_t>(a), p.batch[b].addressHi = static_cast<uint32_t>(a >> 32);
    };
    set(kAcTrkSearchInput, searchBatch);
    set(kAcTrkTemplateInput, templateBatch);
    set(kAcTrkKernelOutput, kernelBatch[ch]);
    set(kAcTrkScoreOutput, scoreBatch[ch]);
    c.AttrPointers().SetInput(reinterpret_cast<void*>(static_cast<uintptr_t>(attrInput)), c0.AttrPointers().inputSize);
    c.AttrPointers().SetOutput(reinterpret_cast<void*>(static_cast<uintptr_t>(attrOutput)), attrOut);
  }
  ipcMemory = {allocator->Base(), allocator->Total(), static_cast<uint32_t>(allocator->IpcIndex())};
  return 0;
}

void CAICamProcAnfd1::Release() {
  if (context.inUse) FrameDone(kStatusModel);
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if (containers[ch]) {
      containers[ch]->StopTrk();
      containers[ch]->StopDet();
      containers[ch]->StopAttr();
      delete containers[ch];
      containers[ch] = nullptr;
    }
    _yombleFree(detSymbols[ch]);
    _yombleFree(attrSymbols[ch]);
    detSymbols[ch] = attrSymbols[ch] = nullptr;
  }
  FreeLateArena();
  if (allocator) {
    // A call still out may yet be answered into this arena: it is kept.
    if (callOutstanding && !lateArrived && !lateArena) {
      lateArena = allocator;
    } else {
      allocator->deallocate();
      delete allocator;
    }
    allocator = nullptr;
  }
  callOutstanding = 0;
  if (!lateArena) lateArrived = 0;
  ipcMemory = {};
  detInput = detOutput = scratch = searchBatch = templateBatch = attrInput = attrOutput = 0;
  for (unsigned ch = 0; ch < kChannels; ++ch) kernelBatch[ch] = scoreBatch[ch] = 0;
  resourcesReady = 0;
}

void CAICamProcAnfd1::FreeLateArena() {
  if (!lateArena || !lateArrived) return;
  lateArena->deallocate();
  delete lateArena;
  lateArena = nullptr;
  lateArrived = 0;
}

int CAICamProcAnfd1::Enable() {
  if (resourcesReady && !ipcDown) return 1;
  if (resourcesReady || ipcDown) {
    Release();
    ipcDown = 0;
  }
  // One attempt: a frame or command that finds the accelerator not ready
  // goes on without the networks; a later one asks again.
  int const rc = Initialize();
  if (rc == 0) resourcesReady = 1;
  return rc;
}

// On the client's task, as the link goes down: the IPC memory is given back
// and the filter waits for a new set-up.
void CAICamProcAnfd1::IpcDownCb(void* filter) {
  auto* self = static_cast<CAICamProcAnfd1*>(filter);
  if (!self) return;
  if (self->allocator) self->allocator->deallocate();
  if (self->lateArena) self->lateArena->deallocate();  // no completion comes any more
  self->lateArrived = 1;
  self->ipcMemory = {};
  self->ipcDown = 1;
  // A frame waiting for a network wakes at once: no completion can come.
  if (self->detDone) KS_signal(self->detDone);
  if (self->netDone) KS_signal(self->netDone);
}

// On the client's task: the completion must name context 0 in use for its
// frame; it only records the time and wakes the filter.
void CAICamProcAnfd1::NetDone(void* param, unsigned size, void* filter) {
  auto* self = static_cast<CAICamProcAnfd1*>(filter);
  // Size 0: the client gave the call up unanswered; it hands back the
  // record the call was sent with.
  if (!self || !param || (size != kCallParamSize && size != 0)) return;
  sNuvoIpcProgramCallParam p;
  std::memcpy(&p, param, sizeof p);
  uint32_t const id = p.header.builtinProgramId, index = p.header.frameContext >> 16;
  uint32_t const frame = p.header.frameContext & 0xFFFF;
  ZERazFrameContext& c = self->context;
  if (index != 0 || !c.inUse || (c.frame & 0xFFFF) != frame || id >= kPrograms) {
    if (size == 0) return;  // a call given up after its frame left: nothing came
    // The late completion of a call that timed out: its arena may go.
    if (self->lateArena || self->callOutstanding) self->lateArrived = 1;
    ++self->completionsDropped;
    YOMBLE_ERR(kDbgLevelError, "ZERaz: completion of net %u for context %u frame %u dropped\n", id, index, frame);
    return;
  }
  if (size == 0) {
    self->callUnanswered = 1;
  } else {
    ++self->completions;
    c.doneTime = TimeNow();
  }
  self->doneProgram = id;
  KS_signal(id == kModelIds[kDet] ? self->detDone : self->netDone);
}

bool CAICamProcAnfd1::Run(unsigned model, uint64_t const* addresses, unsigned count, uint32_t procedure,
                          char const* what) {
  ZERazFrameContext& c = context;
  if (!CNuvoClient::Ready() || ipcDown) {
    CLogger::Print("nuvoclient not ready\n");
    return false;
  }
  CNuvoModelInfo const& m = models[model];
  sNuvoIpcProgramCallParam& p = c.net.call[model];
  std::memset(&p, 0, sizeof p);
  uint32_t const io = m.description.numIoBuffers < kMaxCallIo ? m.description.numIoBuffers : kMaxCallIo;
  p.count = io + 1;
  for (uint32_t k = 0; k < io; ++k) {
    p.address[k + 1] = k < count ? addresses[k] : 0;
    p.size[k + 1] = m.description.io[k].size;
    p.handle[k + 1] = ipcMemory.ipcIndex;
  }
  p.header.cmd = kCall;
  p.header.tag = m.tag;
  p.header.size = kCallHeaderSize;
  p.header.builtinProgramId = m.id & 0xFFFF;
  p.header.frameContext = (c.frame & 0xFFFF) | c.index << 16;
  p.header.procedureId = procedure;
  long const sema = model == kDet ? detDone : netDone;
  KS_pend(sema);
  c.callTime = TimeNow();
  ++callsSent;
  if (CNuvoClient::instance->CallProcedure(m.tag, 0, m.id & 0xFFFF, &p) != 0) {
    CLogger::Print("ZERaz: call of net %u refused\n", m.id & 0xFFFF);
    return false;
  }
  callOutstanding = 1;
  callUnanswered = 0;
  bool const woken = KS_waitt(sema, kNetTicks) == RC_GOOD;
  if (woken && !ipcDown && !callUnanswered) {
    callOutstanding = 0;
    return true;
  }
  if (woken && ipcDown) {
    callOutstanding = 0;  // the link is down: no completion comes
    CLogger::Print("ZERaz: link down during net %u\n", m.id & 0xFFFF);
  } else {
    // Late, or given up by the client: the frame is dropped and the
    // resources are set up again at the next frame; the camera goes on (no
    // assertion). An answer may still come into the call's arena.
    ++timeouts;
    YOMBLE_ERR(kDbgLevelError, "%s %d\n", what, static_cast<int>(c.frame));
    resourcesReady = 0;
    ipcDown = 1;
  }
  // The network that did not complete is the host's to hear of.
  ControlBlock const& cb = *controlBlock[c.channel];
  if (cb.errorNotify && CRPCClient::instance) CRPCClient::instance->ErrorNotification(10, c.frame, c.channel);
  return false;
}

// --- Frames ----------------------------------------------------------------------

void CAICamProcAnfd1::Drop(unsigned long count, CBuffer** buffers) {
  for (unsigned long k = 0; k < count; ++k)
    if (buffers[k]) buffers[k]->Release(false, false);
  ++released;
}

void CAICamProcAnfd1::FrameDone(uint32_t status) {
  ZERazFrameContext& c = context;
  if (!c.inUse) return;
  ControlBlock const& cb = *controlBlock[c.channel];
  CBuffer* const out = c.meta.Output();
  if (status == kStatusDone) {
    if (!cb.testBitPerfect) c.meta.ReportROI(c.result, static_cast<uint32_t>(c.channel));
    if (out) {
      CProfileScope const node(profiler, 17, "MetaWrite");
      sCIspFDProcMsgExtraInfo extra{};
      c.meta.WriteResult(c.result, extra, static_cast<uint32_t>(c.channel));
      if (cb.metaEnableReplay) c.meta.WriteReplayData(c.input, c.input.pyramid);
      // Written here: cleaned from the data cache before the host reads it.
      if (out->Cacheable()) out->WriteBackPendingSet();
      if (cb.offlineEvalMode && CRPCClient::instance) {
        char path[64];
        int const n = std::snprintf(path, sizeof path, "replay-output-%d.anfm", static_cast<int>(c.meta.FrameNumber()));
        uint32_t const bytes = out->Size(0) < MetaDataSize() ? out->Size(0) : MetaDataSize();
        CProfileScope const write(profiler, 16, "RPC filewrite");
        CRPCClient::instance->FileWrite(path, static_cast<uint32_t>(n), c.meta.Block(), bytes, 0);
      }
      if (!cb.testBitPerfect) {
        yombleMsg m{};
        m.header = yombleMsg::Header(eYombleMsgBufferRef, ++sequence, yombleMsg::kRefLength + sizeof extra);
        m.ref.count = 1;
        m.ref.buffers[0] = out;
        std::memcpy(m.ref.extra, &extra, sizeof extra);
        if (OutputPost(c.channel * 2, &m, kPostTicks) != 0) CLogger::Print("ANFD: meta post failed, wait[%d]\n", kPostTicks);
        else ++posted;
      }
    }
  } else if (status & kStatusModel) {
    YOMBLE_ERR(kDbgLevelError, "ZERaz: model not init.\n");
  }
  if (out) out->Release(false, false);
  for (CBuffer*& b : c.buffers) {
    if (b) b->Release(false, false);
    b = nullptr;
  }
  ++released;
  c.inUse = 0;
  c.net.inUse = 0;
}

void CAICamProcAnfd1::PreProcessor(ZERazFrameContext& c) {
  AcV1FrameInput const& in = c.input;
  uint32_t level = in.pyramid.numLevels - 1;
  for (uint32_t l = 0; l < in.pyramid.numLevels; ++l)
    if (in.pyramid.width[l] < 1195) {
      level = l;
      break;
    }
  float const aspect = static_cast<float>(in.frameWidth) / static_cast<float>(in.frameHeight);
  float const scale = aspect >= 1.3325893f ? static_cast<float>(in.pyramid.width[level]) / kDetInWidth
                                           : static_cast<float>(in.pyramid.height[level]) / kDetInHeight;
  uint32_t const step = static_cast<uint32_t>(std::floor(scale * 16384.0f)) & 0xFFFF;
  auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(detInput));
  if (!out) return;
  {
    CProfileScope const node(profiler, 4, "CVPipeOp");
    for (uint32_t y = 0; y < kDetInHeight; ++y)
      for (uint32_t x = 0; x < kDetInWidth; ++x)
        Sample(in, level, 0, 0, static_cast<uint32_t>((uint64_t{x} * step) >> 14),
               static_cast<uint32_t>((uint64_t{y} * step) >> 14), out + uint64_t{y} * kDetInStride + 4 * x);
  }
  ControlBlock& cb = *controlBlock[c.channel];
  char path[64];
  if (cb.loadExternalArgb && CRPCClient::instance) {
    // The host's image in place of the converted one (as much as fits).
    int const n = std::snprintf(path, sizeof path, "Replay/ac-net-input-%d.argb", static_cast<int>(c.meta.FrameNumber()));
    CRPCClient::instance->FileRead(path, static_cast<uint32_t>(n), out, kDetInBytes, 0);
  }
  if (cb.saveInputCount > 0) {
    --cb.saveInputCount;
    if (CRPCClient::instance) {
      uint32_t const number = cb.offlineEvalMode ? c.meta.FrameNumber() : cb.framesProcessed;
      int const n = std::snprintf(path, sizeof path, "anfd/fr%06d-det-input.argb", static_cast<int>(number));
      CProfileScope const write(profiler, 16, "RPC filewrite");
      CRPCClient::instance->FileWrite(path, static_cast<uint32_t>(n), out, kDetInBytes, 0);
      // The replayed input's planes too.
      if (cb.offlineEvalMode && in.buffers && in.bufferCount >= 4)
        SaveInputs(in.buffers[2], in.buffers[3], number, in.pyramid.height);
    }
  }
}

void CAICamProcAnfd1::AcV1CropFromYuvPyramid(fd::AcV1CropResizeCfg const& cfg, AcV1FrameInput const& in,
                                             uint8_t* destination) const {
  if (!cfg.valid || cfg.level >= in.pyramid.numLevels || !destination) return;
  uint32_t const stride = (cfg.dstWidth * 4u + 63u) & ~63u;
  uint32_t const ox = cfg.lumaOffset % (in.pyramid.stride[2 * cfg.level] ? in.pyramid.stride[2 * cfg.level] : 1);
  uint32_t const oy = in.pyramid.stride[2 * cfg.level] ? cfg.lumaOffset / in.pyramid.stride[2 * cfg.level] : 0;
  for (uint32_t y = 0; y < cfg.dstHeight; ++y)
    for (uint32_t x = 0; x < cfg.dstWidth; ++x) {
      uint32_t sx = static_cast<uint32_t>((uint64_t{cfg.x} * 2048 + uint64_t{x} * cfg.stepX) >> 14);
      uint32_t sy = static_cast<uint32_t>((uint64_t{cfg.y} * 2048 + uint64_t{y} * cfg.stepY) >> 14);
      if (cfg.srcWidth && sx >= cfg.srcWidth) sx = cfg.srcWidth - 1;
      if (cfg.srcHeight && sy >= cfg.srcHeight) sy = cfg.srcHeight - 1;
      Sample(in, cfg.level, 0, 0, ox + sx, oy + sy, destination + uint64_t{y} * stride + 4 * x);
    }
  if (saveCrops && CRPCClient::instance) {
    char path[64];
    int const n = std::snprintf(path, sizeof path, "anfd/crop-%d-%d/%06d.raw", static_cast<int>(cfg.dstWidth),
                                static_cast<int>(cfg.dstHeight), static_cast<int>(cropsSaved++));
    CRPCClient::instance->FileWrite(path, static_cast<uint32_t>(n), destination, stride * cfg.dstHeight, 0);
  }
}

void CAICamProcAnfd1::TrkStage(ZERazFrameContext& c, ControlBlock& cb, AcV1StageControls& ctl, bool& ok) {
  AcV1AlgorithmContainer& con = *containers[c.channel];
  if (!c.runDetector) c.result.objectCount = 0;
  if (cb.metaEnableReplay) con.TrkSaveExtState(c.meta.TrkExtStateArea());
  AcTrkV1NetInputCropControls crops{};
  {
    CProfileScope const node(profiler, 8, "TrkPre");
    if (con.TrkPreProcess(ctl.trk, c.result, crops) != 0) return;
  }
  c.meta.SaveStageResult(2, c.result);
  if (!cb.enableDaOnly) {
    {
      CProfileScope const node(profiler, 9, "TrkCrop");
      AcTrkV1NetBuffers const& views = con.TrkNetBuffers();
      for (uint32_t k = 0; k < crops.templateCount && k < kAcV1MaxObjects; ++k)
        AcV1CropFromYuvPyramid(crops.templateCrops[k], c.input, views.views[kAcTrkTemplateInput][k].Bytes());
      for (uint32_t k = 0; k < crops.searchCount && k < kAcV1MaxObjects; ++k)
        AcV1CropFromYuvPyramid(crops.searchCrops[k], c.input, views.views[kAcTrkSearchInput][k].Bytes());
    }
    CProfileScope const net(profiler, 10, "TrkNet");
    if (crops.templateCount > 0) {
      uint64_t const a[3] = {scratch, templateBatch, kernelBatch[c.channel]};
      if (!(ok = Run(kEx, a, 3, BatchChoice(crops.templateCount, cb.trkBatchMask, 5), "trkNet timeout Ex"))) return;
    }
    if (crops.searchCount > 0) {
      uint64_t const a[4] = {scratch, searchBatch, kernelBatch[c.channel], scoreBatch[c.channel]};
      if (!(ok = Run(kXcorr, a, 4, BatchChoice(crops.searchCount, cb.trkBatchMask, 5), "trkNet timeout xcorr")))
        return;
    }
  }
  if (!c.runDetector) c.result.modelInfo.numModels = 0;
  {
    CProfileScope const node(profiler, 11, "TrkPost");
    con.TrkPostProcess(ctl.trk, c.result);
  }
  c.meta.SaveStageResult(3, c.result);
}

void CAICamProcAnfd1::AttrStage(ZERazFrameContext& c, ControlBlock& cb, AcV1StageControls& ctl, bool& ok) {
  AcV1AlgorithmContainer& con = *containers[c.channel];
  uint32_t const n = c.result.objectCount < 10 ? c.result.objectCount : 10;
  if (n == 0) return;  // nothing to estimate: no call
  uint32_t const procedure = BatchChoice(n, cb.attrBatchMask, 10);
  sCIspSymbolBuffer& s = *attrSymbols[c.channel];
  s.address = attrOutput;
  s.count = 7;
  for (uint32_t o = 0; o < 7; ++o)
    s.symbols[o].offset = kAttrSymbols[o][0], s.symbols[o].size = (procedure + 1) * kAttrSymbols[o][1];
  con.AttrSetOffset(s);
  AcAttrV1NetInputCropControls crops{};
  {
    CProfileScope const node(profiler, 13, "AttrPre");
    if (con.AttrPreProcess(ctl.attr, c.result, crops) != 0) return;
  }
  c.meta.SaveStageResult(4, c.result);
  {
    CProfileScope const node(profiler, 14, "AttrCrop");
    for (uint32_t k = 0; k < crops.count && k < kAcV1MaxObjects; ++k)
      AcV1CropFromYuvPyramid(crops.crops[k], c.input, con.AttrNetBuffers().inputs[k].Bytes());
  }
  uint64_t const a[3] = {scratch, attrInput, attrOutput};
  {
    CProfileScope const node(profiler, 12, "AttrNet");
    if (!(ok = Run(kAttr, a, 3, procedure, "attrNet timeout Ex"))) return;
  }
  {
    CProfileScope const node(profiler, 15, "AttrPost");
    if (con.AttrPostProcess(ctl.attr, c.result) != 0) YOMBLE_ERR(kDbgLevelError, "AttrPost failed\n");
  }
  c.meta.SaveStageResult(5, c.result);
}

// The six pyramid planes to the host: luma levels 0-2 (planes 0-2 of the
// luma buffer) and chroma levels 0-2 (planes 1-3 of the chroma buffer),
// named by the frame's count, the level and the plane's stride.
void CAICamProcAnfd1::SaveInputs(CBuffer const* luma, CBuffer const* chroma, uint32_t number,
                                 uint32_t const* heights) {
  if (!CRPCClient::instance) return;
  for (uint32_t level = 0; level < 3; ++level) {
    CBuffer const* const from[2] = {luma, chroma};
    char const* const name[2] = {"anfd/fr%06d-Y%d-s%zu.raw", "anfd/fr%06d-C%d-s%zu.raw"};
    for (int k = 0; k < 2; ++k) {
      CBuffer const* const b = from[k];
      unsigned long const plane = k == 0 ? level : level + 1;
      if (!b || !b->Data(plane) || b->Size(plane) == 0) continue;
      // The stride word: the plane's own, or its size over the level's
      // height (the replayed input's planes).
      size_t const stride = heights ? (heights[level] ? b->Size(plane) / heights[level] : 0) : b->Stride(plane);
      char path[64];
      int const n = std::snprintf(path, sizeof path, name[k], static_cast<int>(number), static_cast<int>(level), stride);
      CRPCClient::instance->FileWrite(path, static_cast<uint32_t>(n), static_cast<uint8_t const*>(b->Data(plane)), b->Size(plane), 0);
    }
  }
}

// Each of the detector's output symbols to the host file named by its
// name ("/" made "_") and the frame's number.
void CAICamProcAnfd1::SaveSymbols(ZERazFrameContext const& c, AcV1AlgorithmContainer const& con,
                                  sCIspSymbolBuffer const& s) {
  if (!CRPCClient::instance) return;
  uint32_t const n = s.count < zeraz::kAcDetOutputs ? s.count : zeraz::kAcDetOutputs;
  for (uint32_t k = 0; k < n; ++k) {
    sCIspSymbol const& sym = s.symbols[k];
    if (uint64_t{sym.offset} + sym.size > s.size) continue;
    char name[33] = {};
    std::memcpy(name, con.DetParams().name[k], 32);
    for (char& ch : name)
      if (ch == '/') ch = '_';
    char path[96];
    int const len = std::snprintf(path, sizeof path, "anfd/fr%06d-%s.output", static_cast<int>(c.meta.FrameNumber()), name);
    auto const* bytes = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(s.address + sym.offset));
    CRPCClient::instance->FileWrite(path, static_cast<uint32_t>(len < static_cast<int>(sizeof path) ? len : sizeof path - 1),
                                    bytes, sym.size, 0);
  }
}

bool CAICamProcAnfd1::LoadReplay(ZERazFrameContext& c) {
  if (!replayBuffer) replayBuffer = static_cast<uint8_t*>(_yombleMalloc(kReplayBytes));
  if (!replayBuffer || !CRPCClient::instance) return false;
  char path[64];
  int const n = std::snprintf(path, sizeof path, "/Replay/ac-%zu.anfm", static_cast<size_t>(c.meta.FrameNumber()));
  uint32_t const got = CRPCClient::instance->FileRead(path, static_cast<uint32_t>(n), replayBuffer, kReplayBytes, 0);
  if (got == 0xFFFFFFFFu || got > kReplayBytes) {
    YOMBLE_ERR(kDbgLevelError, "ZERaz: no replay file %s\n", path);
    return false;
  }
  CBuffer** const buffers = c.input.buffers;
  uint64_t const count = c.input.bufferCount;
  if (AcV1ReplayLoadInput(replayBuffer, got, c.input) != 0) return false;
  c.input.buffers = buffers;
  c.input.bufferCount = count;
  return true;
}

void CAICamProcAnfd1::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                      unsigned long extraLength, void* extra) {
  unsigned long const channel = InputChannelGet(input);
  if (channel >= kChannels || input % 4 != 0 || !controlBlock[channel]) {
    Drop(count, buffers);
    return;
  }
  ControlBlock& cb = *controlBlock[channel];
  FreeLateArena();
  // The frames received with a luma pyramid number the input dumps.
  if (count >= 3 && buffers[2]) ++receivedFrames;
  if (count >= 2 && buffers[1] && !cb.offlineEvalMode) {
    buffers[1]->Release(false, false);
    buffers[1] = nullptr;
  }
  saveCrops = cb.saveIntermediateOutput != 0;
  // While frames' inputs are to be saved (the detector's input counts them
  // down), each frame's pyramids go to the host.
  if (!cb.offlineEvalMode && cb.saveInputCount > 0 && count >= 4) SaveInputs(buffers[2], buffers[3], receivedFrames, nullptr);
  uint64_t const now = TimeNow();
  if (cb.framesReceived == 0) cb.firstFrameTime = now;
  ++cb.framesReceived;
  cb.lastFrameTime = now;
  if (cb.bypass || (cb.frameDecimation && cb.framesReceived % cb.frameDecimation == 0)) {
    Drop(count, buffers);
    return;
  }
  if (!resourcesReady) {
    YOMBLE_WRN(dbgLevel, "ZERAZ load models in BufferProcessor\n");
    Enable();
  }
  // Not set up, or the link went down since: the frame leaves at once.
  if (!resourcesReady || ipcDown) {
    YOMBLE_ERR(kDbgLevelError, "ZERaz: model not init.\n");
    Drop(count, buffers);
    return;
  }
  if (count != 4) {
    YOMBLE_ERR(kDbgLevelError, "ZERaz: wrong input %zu %p\n", static_cast<size_t>(count), static_cast<void*>(buffers));
    YOMBLE_ERR(kDbgLevelError, "ZERaz: fr %d invalid inputs\n", -1);
    Drop(count, buffers);
    return;
  }
  if (!buffers[3]) {
    YOMBLE_WRN(dbgLevel, "ZERaz: got a null ZERAZ_BUF_PYRUV\n");
    YOMBLE_WRN(dbgLevel, "ZERaz frSkip BYPASS fr %d\n", -1);
    Drop(count, buffers);
    return;
  }
  if (context.inUse) {
    YOMBLE_WRN(dbgLevel, "ZERaz frSkip noCtx fr %d\n", -1);
    Drop(count, buffers);
    return;
  }
  ZERazFrameContext& c = context;
  c.meta = CAICamMetaAnfd1();
  if (c.input.Initialize(static_cast<uint32_t>(input), count, buffers, static_cast<uint32_t>(extraLength), extra) != 0) {
    YOMBLE_ERR(kDbgLevelError, "ZERaz: fr %d invalid inputs\n", -1);
    Drop(count, buffers);
    return;
  }
  c.meta.Initialize(buffers[0], buffers[1], static_cast<uint32_t>(dbgLevel));
  c.input.pyramid.format = c.input.bitDepth == 10 ? 1 : 0;
  c.meta.AcquireAnfdMeta(Pool(channel), cb.metaEnableReplay != 0);
  if (cb.offlineEvalMode && !LoadReplay(c)) {
    YOMBLE_ERR(kDbgLevelError, "ZERaz: fr %d invalid inputs\n", static_cast<int>(c.meta.FrameNumber()));
    if (CBuffer* const out = c.meta.Output()) out->Release(false, false);
    Drop(count, buffers);
    return;
  }
  AcV1SetFrameInfo(c.input, controls[channel], cb.testBitPerfect != 0, cb.restart != 0,
                   AcV1Orientation(c.meta.CameraChannel()));
  AcV1StageControls& ctl = controls[channel];
  AcV1WindowInfo(static_cast<uint32_t>(channel), c.meta.FrameNumber(), dbgLevel >= 50 ? 200 : 0);
  cb.lastFrameNumber = c.meta.FrameNumber();
  ++cb.framesWithContext;
  for (int k = 0; k < 4; ++k) c.buffers[k] = buffers[k];
  c.count = count;
  c.channel = channel;
  c.inUse = 1;
  c.net.inUse = 1;
  c.index = 0;
  c.frame = c.net.frame = c.meta.FrameNumber();
  std::memset(&c.result, 0, sizeof c.result);
  AcV1AlgorithmContainer& con = *containers[channel];
  // Offline: the tracker goes on from the state the replay file carries.
  if (cb.offlineEvalMode && !cb.skipTrkRestoreExtState && replayBuffer) {
    auto const* image = reinterpret_cast<sCIspAnfdDebugTrkExtState const*>(
        replayBuffer + CAICamMetaAnfd1::kBlockSize + c.meta.SectionAt(4).offset);
    if (con.TrkRestoreExtState(image) != 0) YOMBLE_WRN(dbgLevel, "ZERaz: tracker state of the replay not restored\n");
  }
  AcTrkV1DetScheduleInfo info{};
  con.TrkGetDetScheduleInfo(info);
  c.runDetector = info.runDetector;
  c.runTracker = cb.enableTrk;
  ++cb.framesProcessed;
  bool ok = true;
  if (c.runDetector) {
    {
      CProfileScope const node(profiler, 0, "DetPre");
      PreProcessor(c);
      c.meta.SaveStageResult(0, c.result);
    }
    uint64_t const a[3] = {detInput, detOutput, scratch};
    ok = Run(kDet, a, 3, 0, "detNet timeout");
    // The network's own time: from the call to its completion.
    if (ok) profiler.updateNode(6, "SSD Net Full", c.doneTime - c.callTime);
    if (ok) {
      CProfileScope const node(profiler, 7, "Det Post");
      std::memset(&c.result, 0, sizeof c.result);
      sCIspSymbolBuffer& s = *detSymbols[channel];
      s.address = detOutput;
      con.PostProcess(ctl.det, c.result, s);
      if (cb.saveIntermediateOutput) SaveSymbols(c, con, s);
      if (cb.appendCornerFaces) {
        static constexpr float kCorners[5][2] = {{0, 0}, {547, 0}, {0, 398}, {547, 398}, {273, 199}};
        for (int pass = 0; pass < 2; ++pass) {
          uint32_t const k = c.result.objectCount < 5 ? c.result.objectCount : 5;
          for (uint32_t i = 0; i < 5; ++i) {
            AcV1Object& o = c.result.objects[k + i];
            std::memset(&o, 0, sizeof o);
            o.id = k + i;
            o.confidence = 1000;
            o.x = kCorners[i][0], o.y = kCorners[i][1], o.width = o.height = 50;
          }
          c.result.objectCount = k + 5;
        }
      }
      c.meta.SaveStageResult(1, c.result);
    }
  }
  if (ok && c.runTracker && !cb.testBitPerfect) TrkStage(c, cb, ctl, ok);
  if (ok && cb.enableAttr) AttrStage(c, cb, ctl, ok);
  FrameDone(ok ? kStatusDone : kStatusModel);
}

void CAICamProcAnfd1::ChannelStarted(unsigned long channel) {
  if (channel >= kChannels || !controlBlock[channel]) return;
  ControlBlock& cb = *controlBlock[channel];
  if (cb.startCount == 0) {
    std::memset(&cb, 0, offsetof(ControlBlock, startCount));
    cb.firstFrameTime = TimeNow();
    cb.framesProcessed = 0;
  }
  if (resourcesReady || ipcDown) {
    if (ipcDown) Enable();
    if (resourcesReady && containers[channel]) containers[channel]->RestartTrk();
  }
  ++cb.startCount;
}

void CAICamProcAnfd1::ChannelStopped(unsigned long channel) {
  if (channel < kChannels && controlBlock[channel] && controlBlock[channel]->startCount > 0)
    --controlBlock[channel]->startCount;
  if (resourcesReady) {
    if (channel < kChannels && controlBlock[channel] && controlBlock[channel]->privDebug) profiler.summary(50);
    profiler.clear();
  }
  // The base's stop runs whether or not the resources are ready.
  CDcnProcWendo::ChannelStopped(channel);
}

unsigned long CAICamProcAnfd1::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  if (code == 0) CmdPropertyWrite(this, code, length, args);
  else if (code != 1) CLogger::Print("ZERaz unrecognized cmd %zu\n", static_cast<size_t>(code));
  return 0;
}

void CAICamProcAnfd1::DataProcessor(unsigned long, unsigned long, void*) {
  if (dbgLevel >= 20) YOMBLE_WRN(dbgLevel, "Unexpected ZeRaz DataProcessor\n");
}

// --- Properties ----------------------------------------------------------------

unsigned long CAICamProcAnfd1::CmdPropertyWrite(void*, unsigned long, unsigned long length, void const* args) {
  if (length < 20 || !args) {
    YOMBLE_ERR(kDbgLevelError, "ZERaz: property record of %zu bytes refused\n", static_cast<size_t>(length));
    return 0;
  }
  uint64_t channel;
  uint32_t w[3];
  std::memcpy(&channel, args, 8);
  std::memcpy(w, static_cast<uint8_t const*>(args) + 8, 12);
  uint32_t const id = w[1], value = w[2];
  if (channel >= kChannels || !controlBlock[channel]) return 0;
  ControlBlock& cb = *controlBlock[channel];
  uint8_t const byte = static_cast<uint8_t>(value);
  uint16_t const mask = static_cast<uint16_t>(value);
  auto byteProp = [&](uint8_t& field, char const* text) {
    field = byte;
    CLogger::Print(text, static_cast<int>(byte));
  };
  switch (id) {
    case 0x1B01:
      cb.bypass = value == 2;
      if (value == 1) cb.bypassRequest = 1;
      break;
    case 0x1B02: {
      auto trk = [&](uint8_t en, uint8_t da, uint8_t rs) {
        cb.enableTrk = en, cb.enableDaOnly = da, cb.restart = rs;
        CLogger::Print("\t enableTrk %d DaOnly %d Restart %d\n", en, da, rs);
      };
      if (value & (1u << 6)) trk(1, 0, cb.restart);
      if (value & (1u << 5)) trk(1, 1, cb.restart);
      if (value & (1u << 9)) trk(1, 1, 1);
      // Bit 0: the ROI service draws the AI camera's faces (region kind 1
      // on display 0) and reports at level 1.
      if ((value & 1) && CROIService::instance) {
        CROIService::instance->DrawEnable(1, true);
        CROIService::instance->DisplayEnable(0, true);
        CROIService::instance->DbgLevelSet(1);
      }
      if (value & (1u << 1)) {
        dbgLevel = 30;
        if (CDebugUtility::instance) CDebugUtility::instance->DbgLevelSet(30);
      }
      cb.bypass = (value >> 2) & 1;
      uint8_t const replay = (value >> 3) & 1, debug = (value >> 4) & 1;
      cb.metaEnableReplay = replay;
      controlBlock[0]->metaEnableReplay = replay;
      cb.metaEnableDebug = debug;
      if (debug) cb.metaEnableReplay = controlBlock[0]->metaEnableReplay = 1;
      CLogger::Print("\t Draw Face %d\n", static_cast<int>(value & 1));
      CLogger::Print("\t Bypass ZeRaz %d\n", cb.bypass);
      CLogger::Print("\t metaEnableReplay %d\n", cb.metaEnableReplay);
      CLogger::Print("\t metaEnableDebug %d\n", cb.metaEnableDebug);
      break;
    }
    case 0x1B03:
      if (value & 1) {
        dbgLevel = 40;
        if (CDebugUtility::instance) CDebugUtility::instance->DbgLevelSet(40);
      }
      cb.privDebug = (value >> 1) & 1;
      CLogger::Print("\t Priv Debug %d\n", cb.privDebug);
      break;
    case 0x1B04:
      // The faces drawn, the ROI service reporting at the value's level.
      if (value != 0 && CROIService::instance) {
        CROIService::instance->DrawEnable(1, true);
        CROIService::instance->DisplayEnable(0, true);
        CROIService::instance->DbgLevelSet(static_cast<int>(value));
      }
      break;
    case 0x1B05:
      cb.saveInputCount = value;
      CLogger::Print("saveInputCount = %d\n", static_cast<int>(value));
      break;
    case 0x1B06: byteProp(cb.unitTestInput, "unitTestInput = %d\n"); break;
    case 0x1B07: byteProp(cb.testBitPerfect, "testBitPerfect = %d\n"); break;
    case 0x1B08:
      cb.enableAttrOfflineTest = (value >> 2) & 1;
      if (cb.enableAttrOfflineTest) cb.enableAttr = (value >> 1) & 1;
      CLogger::Print("\t enableAttrOfflineTest attrEn %d\n", cb.enableAttrOfflineTest);
      CLogger::Print("\t enableAttr %d\n", cb.enableAttr);
      break;
    case 0x1B0A:
      profiler.clear();
      profiler.summary(255);
      break;
    case 0x1B0B: byteProp(cb.frameDecimation, "frameDecimation = %d\n"); break;
    case 0x1B0C:
      if (!resourcesReady) Enable();
      break;
    case 0x1B0D:
      cb.attrBatchMask = mask;
      CLogger::Print("\t AnfdAttr MpEn %x\n", mask);
      break;
    case 0x1B0E:
      cb.trkBatchMask = mask;
      CLogger::Print("\t AnfdAttr MpEn %x\n", mask);
      break;
    case 0x1B0F: cb.errorNotify = byte; break;
    case 0x1B10: byteProp(cb.offlineEvalMode, "offlineEvalMode = %d\n"); break;
    case 0x1B11: byteProp(cb.saveIntermediateOutput, "saveIntermediateOutput = %d\n"); break;
    case 0x1B12: CLogger::Print("NOT SUPPORTED: originalImageWidth \n"); break;
    case 0x1B13: CLogger::Print("NOT SUPPORTED: originalImageHeight \n"); break;
    case 0x1B14:
      if (cb.enableAttrOfflineTest) {
        CLogger::Print("CISP_CMD_CH_FACE_DETECTION_CONFIG_SET enableAttr ignored during offline testing\n");
      } else {
        byteProp(cb.enableAttr, "CISP_CMD_CH_FACE_DETECTION_CONFIG_SET enableAttr = %d\n");
      }
      break;
    case 0x1B15: byteProp(cb.enableTrk, "enableTrk = %d\n"); break;
    case 0x1B16: byteProp(cb.enableDaOnly, "enableDaOnly = %d\n"); break;
    case 0x1B17: byteProp(cb.skipTrkRestoreExtState, "skipTrkRestoreExtState = %d\n"); break;
    case 0x1B20: byteProp(cb.loadExternalArgb, "loadExternalArgb = %d\n"); break;
    case 0x1B40: byteProp(cb.appendCornerFaces, "appendCornerFaces = %d\n"); break;
    case 0x1B50: CLogger::Print("Trigger anfd one shot bitperfect test\n"); break;
    case 0x1B60:
      // The ROI service's draw settings as the value gives them: bits 0-2
      // the region kinds, bits 8-12 the displays.
      if (CROIService::instance) {
        for (unsigned k = 0; k < 3; ++k) CROIService::instance->DrawEnable(k, (value >> k) & 1);
        for (unsigned d = 0; d < 5; ++d) CROIService::instance->DisplayEnable(d, (value >> (8 + d)) & 1);
      }
      break;
    default: break;
  }
  return 0;
}
