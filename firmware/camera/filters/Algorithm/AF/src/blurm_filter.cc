// The blur-measure filter: a state machine over set-up, standby, ready,
// processing and stopping; one frame in work, the computation local or on
// the host, the output posted to the focus filter.
#include "camera/blurm_filter.h"

#include <cstdio>
#include <cstring>

#include "bsp/cache.h"
#include "bsp/heap.h"
#include "camera/rpc_client.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"
#include "yomble/rtxc/shared_memory.h"

namespace {

using C = sBlurMContext;
using L = sBlurMLevel;

constexpr char kSource[] = "./tovraisp/filters/Algorithm/BlurM/CBlurM";
#define BLURM_ERR(...) CLogger::Error("ERR: ", kSource, __LINE__, __VA_ARGS__)

// The no-wait requests the back channel has handed to the client's task:
// which filter and frame each answer belongs to. The client's task calls
// the completion of every queued request once (with 0xFFFFFFFF when the
// host did not answer in time); a filter that goes away first leaves its
// entries without a filter, so a late completion finds nobody to tell.
struct sBlurMPending {
  CBlurM* filter;
  uint32_t token;
  bool busy;
};
constexpr unsigned kPendingCount = 8;
sBlurMPending gPending[kPendingCount];
RESOURCE gPendingLock = 0;

// The table's lock, taken once (the filters are built on one task).
void PendingLockMake() {
  if (!gPendingLock && CResourcePool::instance) gPendingLock = CResourcePool::instance->ObjectAcquire();
}

sBlurMPending* PendingTake(CBlurM* f, uint32_t token) {
  Locked hold(gPendingLock);
  for (sBlurMPending& p : gPending)
    if (!p.busy) {
      p = {f, token, true};
      return &p;
    }
  return nullptr;
}

void PendingForget(CBlurM* f) {
  Locked hold(gPendingLock);
  for (sBlurMPending& p : gPending)
    if (p.filter == f) p.filter = nullptr;
}

// The client's task: the answer goes to the frame's filter (a result word
// of 0xFFFFFFFF is the client's time-out).
void PendingDone(void* context, uint32_t result) {
  auto* p = static_cast<sBlurMPending*>(context);
  if (!p) return;
  Locked hold(gPendingLock);
  if (p->filter) p->filter->RemoteDone(p->token, result == 0xFFFFFFFFu ? CBlurM::kTimeout : result);
  *p = sBlurMPending{};
}

// The back channel as the host's side: operation 18 and the file writes
// through the remote-call client. A waiting request (mode 1) is made on
// the filter's task, which the client holds until the host answers, and
// the answer is handed on when the call returns; a no-wait request (mode
// 2, the request's first byte 1) is queued to the client's task, which
// hands the answer on through the completion. A no-wait request the
// client refuses, or one beyond the pending table, is not sent.
class CBlurMBackChannel : public CBlurMHost {
 public:
  explicit CBlurMBackChannel(CBlurM* f) : filter(f) {}
  ~CBlurMBackChannel() override { PendingForget(filter); }
  bool Fit() override {
    return CRPCClient::instance && (CRPCClient::instance->EnableMask() >> CBlurM::kOperation & 1u);
  }
  uint32_t Send(uint8_t const* r) override {
    if (!CRPCClient::instance) return 0xFFFFFFFFu;
    uint32_t buffers[4][3];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) buffers[i][j] = AFGet<uint32_t>(r, 24 + 12 * i + 4 * j);
    uint32_t const token = AFGet<uint32_t>(r, 136);
    if (r[0] == 1) {
      sBlurMPending* p = PendingTake(filter, token);
      if (!p) return 0xFFFFFFFFu;
      if (CRPCClient::instance->UserRequestNoWait(CBlurM::kOperation, 4, buffers, &PendingDone, p) != 0) {
        Locked hold(gPendingLock);
        *p = sBlurMPending{};
        return 0xFFFFFFFFu;
      }
      return 0;
    }
    uint32_t const status = CRPCClient::instance->UserRequest(CBlurM::kOperation, 4, buffers);
    filter->RemoteDone(token, status == 0xFFFFFFFFu ? CBlurM::kTimeout : status);
    return 0;
  }
  uint32_t FileWrite(char const* name, uint8_t const* data, uint32_t size) override {
    if (!CRPCClient::instance) return CBlurM::kOthers;
    return CRPCClient::instance->FileWrite(name, static_cast<uint32_t>(std::strlen(name)), data, size, 0);
  }

 private:
  CBlurM* filter;
};

uint32_t LevelSize(uint32_t full, unsigned k) {
  uint32_t v = (full + 1) / 2;
  for (unsigned i = 0; i < k; ++i) v = (v + 1) / 2;
  return v;
}

TICKS OneSecond() {
  uint32_t const t = rtxc_timer_ticks_per_second();
  return static_cast<TICKS>(t ? t : 1000);
}

}  // namespace

char const* CBlurM::StatusName(uint32_t s) {
  static char const* const kNames[7] = {"OK", "TIMEOUT", "RUN_ERROR_NO_RESOURCE", "RUN_ERROR_PARAMETER",
                                        "RUN_ERROR_FILE_ACCESS", "RUN_ERROR_OTHERS", "RUN_ERROR_ISP_TEAR_DOWN"};
  return s <= 6 ? kNames[s] : "EXE_STATUS_UNKNOWN";
}

CBlurM::CBlurM(char const* name, CObject* parent, int priority, unsigned long channel)
    : CFilter(name, parent, priority, 1, 1, 0), mChannel(channel) {
  mpEntryPool = new CPool(10, CMsgQueue::kEntrySize, 1);
  mpCmdQueue = new CMsgQueue(mpEntryPool, this, 8);
  mpInputQueue = new CMsgQueue(mpEntryPool, this, 2);
  uint32_t const cSize[1] = {static_cast<uint32_t>(C::kSize)}, oSize[1] = {sizeof(sAFBlurMOutput)};
  uint32_t const align[1] = {64}, stride[1] = {0};
  unsigned long const cBytes = CBufferPoolStatic::PoolSizeGet(1, 1, cSize, align);
  // The context is the host's to read and write: it lies in the memory the
  // shared-memory manager has the host grant ('BLUR'); the heap stands in
  // where there is no manager.
  contextShared_ = CSharedMemory::instance != nullptr;
  mpContextMemory = static_cast<uint8_t*>(
      contextShared_ ? CSharedMemory::instance->Malloc(cBytes, C::kTag, this, nullptr, 0, __FILE__, __LINE__)
                     : _yombleMalloc(cBytes));
  if (mpContextMemory)
    mpContextPool = new CBufferPoolStatic("BlurMContextPool", this, mpContextMemory, cBytes, 1, 1, cSize, align, stride);
  unsigned long const oBytes = CBufferPoolStatic::PoolSizeGet(3, 1, oSize, align);
  mpOutputMemory = static_cast<uint8_t*>(_yombleMalloc(oBytes));
  if (mpOutputMemory)
    mpOutputPool = new CBufferPoolStatic("BlurMOutputPool", this, mpOutputMemory, oBytes, 3, 1, oSize, align, stride);
  if (CSemaphorePool::instance) mSyncSemaphore = CSemaphorePool::instance->ObjectAcquire();
  if (CTimerPool::instance) mTimer = CTimerPool::instance->Acquire();
  PendingLockMake();
  Post(kEvSetup);
}

CBlurM::~CBlurM() {
  delete backChannel_;
  if (mTimer) KS_stop_timer(mTimer), CTimerPool::instance->Return(mTimer);
  if (mSyncSemaphore && CSemaphorePool::instance) CSemaphorePool::instance->Return(mSyncSemaphore);
  delete mpOutputPool;
  _yombleFree(mpOutputMemory);
  delete mpContextPool;
  if (contextShared_ && CSharedMemory::instance)
    CSharedMemory::instance->Free(mpContextMemory, C::kTag);
  else if (!contextShared_)
    _yombleFree(mpContextMemory);
  delete mpInputQueue;
  delete mpCmdQueue;
  delete mpEntryPool;
}

unsigned int CBlurM::SpawnTask() { return SpawnWithSignal(kStackSize, &mDoneSemaphore, false); }

CBlurMHost* CBlurM::Host() {
  if (host_) return host_;
  if (!CRPCClient::instance) return nullptr;
  if (!backChannel_) backChannel_ = new CBlurMBackChannel(this);
  return backChannel_;
}

// --- the state machine --------------------------------------------------------------

void CBlurM::Post(int event) {
  if (eventCount_ < 8) events_[eventCount_++] = event;
  if (running_) return;
  running_ = true;
  while (eventCount_) {
    int const e = events_[0];
    for (int i = 1; i < eventCount_; ++i) events_[i - 1] = events_[i];
    --eventCount_;
    Run(e);
  }
  running_ = false;
}

void CBlurM::Run(int e) {
  int const from = state_;
  int to = from;
  switch (from) {
    case kNotSetUp:
      if (e == kEvSetup) to = kStandby;
      break;
    case kStandby:
      if (e == kEvStarted) to = kReady;
      else if (e == kEvCommand) RunCommands();
      else if (e == kEvInput) DropInput();
      else if (e == kEvTearDown) to = kNotSetUp;
      break;
    case kReady:
      if (e == kEvStopped) to = kStandby;
      else if (e == kEvCommand) RunCommands();
      else if (e == kEvInput) to = kProcessing, state_ = kProcessing, StartFrame();
      break;
    case kProcessing:
      if (e == kEvStopped) to = kStopping;
      else if (e == kEvInput) DropInput();
      else if (e == kEvDone) Complete(), mTask = sTask{}, to = kReady;
      break;
    case kStopping:
      if (e == kEvInput) DropInput();
      else if (e == kEvDone) Discard(), mTask = sTask{}, to = kStandby;
      break;
    default:
      break;
  }
  state_ = to;
  if (to == from) return;
  // Entry actions.
  if (to == kStandby || to == kReady) {
    RunCommands();
  } else if (to == kStopping) {
    // Wait for the host's answer, at most the rest of the second.
    if (mTask.remote && !answerArrived_) KS_waitt(static_cast<SEMA>(mDoneSemaphore), OneSecond());
    if (mTimer) KS_stop_timer(mTimer);
    Post(kEvDone);
  }
}

void CBlurM::RunCommands() {
  while (CMsgQueue::sEntry* e = mpCmdQueue->GetCmd()) {
    uint32_t const id = AFGet<uint32_t>(e->cmd.data, 4), value = AFGet<uint32_t>(e->cmd.data, 8);
    switch (id) {
      case kPropWrite:
        mWriteCount = value;
        CLogger::Print("BlurM: set ISP_PROPERTY_BLURM_WRITE = %d\n", static_cast<int>(value));
        break;
      case kPropLog:
        mLogFlags = value;
        CLogger::Print("BlurM: set ISP_PROPERTY_BLURM_LOG = 0x%08X\n", value);
        break;
      case kPropRpcMode:
        CLogger::Print("BlurM: set ISP_PROPERTY_BLURM_RPC_MODE = %d\n", static_cast<int>(value));
        mRPCMode = value;
        break;
      default:
        break;
    }
    mpEntryPool->Return(e);
  }
}

void CBlurM::DropInput() {
  CMsgQueue::sEntry* e = mpInputQueue->GetBuffRef();
  if (!e) return;
  for (uint64_t i = 0; i < e->ref.count && i < CMsgQueue::kBuffers; ++i)
    if (e->ref.buffers[i]) e->ref.buffers[i]->Release(false, false);
  mpEntryPool->Return(e);
  ++dropped_;
}

// --- commands and inputs ------------------------------------------------------------

unsigned int CBlurM::PropertyWrite(uint32_t id, uint32_t value, int timeout) {
  uint64_t const args[2] = {1u | uint64_t{id} << 32, value};
  uint64_t reply = 0;
  unsigned int const r = CmdPost(0, args, 2, timeout, &reply);
  return r != 0 ? r : timeout != 0 ? static_cast<uint32_t>(reply) : 0;
}

unsigned int CBlurM::PropertyRead(uint32_t id, uint32_t* value) {
  sCIOObjectCmd record;
  CmdBuild(&record, CmdSequenceNext(), 1, 16);
  record.ArgSet(0, 1u | uint64_t{id} << 32);
  record.ArgSet(8, 0);
  unsigned int const r = Cmd(&record, -1);
  if (r != 0) return r;
  uint32_t const status = static_cast<uint32_t>(record.Arg(0));
  if (status == 0 && value) *value = static_cast<uint32_t>(record.Arg(8));
  return status;
}

unsigned long CBlurM::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  auto* a = static_cast<uint8_t*>(args);
  uint32_t status = 0xFFFFFFFFu;
  if ((code == 0 || code == 1) && length >= 12) {
    uint32_t const id = AFGet<uint32_t>(a, 4), value = AFGet<uint32_t>(a, 8);
    bool const known = id == kPropWrite || id == kPropLog || id == kPropRpcMode;
    if (!known) {
      BLURM_ERR("unexpected property with id = 0x%08X\n", id);
    } else if (code == 1) {
      // Reads answer at once, into the caller's record.
      uint32_t const v = id == kPropWrite ? mWriteCount : id == kPropLog ? mLogFlags : mRPCMode;
      AFPut<uint32_t>(a, 8, v);
      if (id == kPropLog)
        CLogger::Print("BlurM: get ISP_PROPERTY_BLURM_LOG = 0x%08X\n", v);
      else
        CLogger::Print(id == kPropWrite ? "BlurM: get ISP_PROPERTY_BLURM_WRITE = %d\n"
                                        : "BlurM: get ISP_PROPERTY_BLURM_RPC_MODE = %d\n",
                       static_cast<int>(v));
      status = 0;
    } else if (id == kPropRpcMode && value > 2) {
      CLogger::Print("BlurM: set ISP_PROPERTY_BLURM_RPC_MODE = %d\n", static_cast<int>(value));
      CLogger::Print("BlurM: invalid RPC mode (%d), property ISP_PROPERTY_BLURM_RPC_MODE not set\n",
                     static_cast<int>(value));
    } else if (mpCmdQueue->Put(code, length < CMsgQueue::kCmdData ? length : CMsgQueue::kCmdData, a, nullptr) == 0) {
      status = 0;
      Post(kEvCommand);
    }
  } else if (code != 0 && code != 1) {
    BLURM_ERR("unexpected command with id = %zu\n", static_cast<size_t>(code));
  }
  if (length >= 4) AFPut<uint32_t>(a, 0, status);
  return status;
}

void CBlurM::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                             void* extra) {
  if (input != 0) return CIOObject::BufferProcessor(input, count, buffers, extraLength, extra);
  if (count > CMsgQueue::kBuffers) count = CMsgQueue::kBuffers;
  if (extraLength > CMsgQueue::kExtraData) extraLength = CMsgQueue::kExtraData;
  if (mpInputQueue->Put(input, count, buffers, extraLength, extra) != 0) {
    for (unsigned long i = 0; i < count; ++i)
      if (buffers[i]) buffers[i]->Release(false, false);
    ++dropped_;
    return;
  }
  Post(kEvInput);
}

void CBlurM::SetupExecute() { Post(kEvSetup); }
void CBlurM::TearDownExecute() { Post(kEvTearDown); }
void CBlurM::Started() { Post(kEvStarted); }
void CBlurM::Stopped() { Post(kEvStopped); }

unsigned long CBlurM::SignalProcessor(long signal) {
  if (signal != mDoneSemaphore) return 0;
  if (state_ != kProcessing || !mTask.remote) return 0;
  if (mTimer) KS_stop_timer(mTimer);
  // The answer, or the end of the second without one.
  mTask.status = answerArrived_ ? answerStatus_ : kTimeout;
  answerArrived_ = false;
  answerToken_ = 0;
  if (mTask.status == kOthers) BLURM_ERR("RPC ERROR: BLURM RPC_STATUS=%s!!!\n", StatusName(kOthers));
  if (mTask.status == kTimeout) BLURM_ERR("RPC ERROR: BLURM RPC_STATUS=%s!!!\n", StatusName(kTimeout));
  Post(kEvDone);
  return 0;
}

void CBlurM::RemoteDone(uint32_t token, uint32_t status) {
  // Only the frame in work, while its wait lasts: a completion carries the
  // frame's token, a waiting request's answer 0.
  uint32_t const expected = mRPCMode == 1 ? 0 : answerToken_;
  if (!mTask.remote || token != expected || answerArrived_ || !answerToken_) return;
  answerStatus_ = status;
  answerArrived_ = true;
  KS_signal(static_cast<SEMA>(mRPCMode == 1 ? mSyncSemaphore : mDoneSemaphore));
}

// --- one frame ------------------------------------------------------------------------

void CBlurM::StartFrame() {
  CMsgQueue::sEntry* e = mpInputQueue->GetBuffRef();
  if (!e) return Post(kEvDone);
  mTask = sTask{};
  mTask.contextBuffer = mpContextPool ? mpContextPool->Get(0) : nullptr;
  mTask.context = mTask.contextBuffer ? static_cast<uint8_t*>(mTask.contextBuffer->Data(0)) : nullptr;
  mTask.pyramid = e->ref.count > 0 ? e->ref.buffers[0] : nullptr;
  mTask.meta = e->ref.count > 1 ? e->ref.buffers[1] : nullptr;
  for (uint64_t i = 2; i < e->ref.count && i < CMsgQueue::kBuffers; ++i)
    if (e->ref.buffers[i]) e->ref.buffers[i]->Release(false, false);
  std::memcpy(mTask.frameInfo, e->ref.extra, e->ref.extraSize < 40 ? e->ref.extraSize : 40);
  mTask.output = mpOutputPool ? mpOutputPool->Get(0) : nullptr;
  mpEntryPool->Return(e);
  Process();
}

bool CBlurM::PlanesUsable(uint32_t W, uint32_t H) const {
  CBuffer const* p = mTask.pyramid;
  if (!p || p->Planes() < 3) return false;
  for (unsigned k = 0; k < 3; ++k) {
    uint64_t const w = LevelSize(W, k), h = LevelSize(H, k);
    if (!p->Address(k) || p->Stride(k) < w || p->Size(k) < uint64_t{p->Stride(k)} * h) return false;
  }
  return true;
}

void CBlurM::WriteFiles(bool context) {
  uint8_t* c = mTask.context;
  uint32_t const frame = AFGet<uint32_t>(mTask.frameInfo, 0);
  int const ch = AFGet<uint16_t>(c, C::kChannel), pos = AFGet<uint16_t>(c, C::kLens);
  CBlurMHost* host = Host();
  char name[192];
  if (!context) {
    if (!host) {
      CLogger::Print("BlurM: CH%d #%08d failed to write inputs (RPC client not available)\n", ch,
                     static_cast<int>(frame));
      return;
    }
    uint32_t const W = AFGet<uint16_t>(mTask.frameInfo, 4), H = AFGet<uint16_t>(mTask.frameInfo, 6);
    CBuffer const* p = mTask.pyramid;
    for (unsigned k = 0; p && k < p->Planes() && k < 4; ++k) {
      if (!p->Address(k) || !p->Size(k)) continue;
      std::snprintf(name, sizeof name, "CH%d-%08d-pos%d.%dx%d.%zu.%zux%zu-%zu.pyr", ch, static_cast<int>(frame), pos,
                    static_cast<int>(W), static_cast<int>(H), static_cast<size_t>(k), static_cast<size_t>(LevelSize(W, k)),
                    static_cast<size_t>(LevelSize(H, k)), static_cast<size_t>(p->Stride(k)));
      uint32_t const s = host->FileWrite(name, static_cast<uint8_t const*>(p->Data(k)), p->Size(k));
      CLogger::Print("BlurM: CH%d wrote %s (%zu bytes, status = %s)\n", ch, name, static_cast<size_t>(p->Size(k)),
                     StatusName(s));
    }
    return;
  }
  if (host) {
    std::snprintf(name, sizeof name, "CH%d-%08d-pos%d.ctx", ch, static_cast<int>(frame), pos);
    uint32_t const s = host->FileWrite(name, c, static_cast<uint32_t>(C::kSize));
    CLogger::Print("BlurM: CH%d wrote %s (%zu bytes, status = %s)\n", ch, name, static_cast<size_t>(C::kSize),
                   StatusName(s));
  } else {
    CLogger::Print("BlurM: CH%d #%08d failed to write context (RPC client not available)\n", ch,
                   static_cast<int>(frame));
  }
  --mWriteCount;
  if (mWriteCount == 0)
    CLogger::Print("BlurM: CH%zu finished writing #%08d (done)\n", static_cast<size_t>(mChannel), static_cast<int>(frame));
  else
    CLogger::Print("BlurM: CH%zu finished writing #%08d (%d to go)\n", static_cast<size_t>(mChannel),
                   static_cast<int>(frame), static_cast<int>(mWriteCount));
}

void CBlurM::Process() {
  uint8_t* c = mTask.context;
  uint32_t const W = AFGet<uint16_t>(mTask.frameInfo, 4), H = AFGet<uint16_t>(mTask.frameInfo, 6);
  mTask.frame = AFGet<uint32_t>(mTask.frameInfo, 0);
  sBlurMFrameMeta const* meta = mTask.meta && mTask.meta->Data(0) && mTask.meta->Payload(0) >= sizeof(sBlurMFrameMeta)
                                    ? static_cast<sBlurMFrameMeta const*>(mTask.meta->Data(0))
                                    : nullptr;
  // A pyramid this filter cannot read, or no metadata: the frame is dropped.
  if (!c || !meta || !PlanesUsable(W, H)) {
    BLURM_ERR("BlurM: CH%d #%08d unusable pyramid or metadata, frame dropped\n", static_cast<int>(mChannel),
              static_cast<int>(mTask.frame));
    mTask.status = kParameter;
    mTask.remote = false;
    return Post(kEvDone);
  }
  std::memset(c, 0, C::kBuffers);
  AFPut<uint16_t>(c, C::kChannel, meta->channel);
  AFPut<uint16_t>(c, C::kLens, meta->lensPosition);
  if (mWriteCount) WriteFiles(false);
  mTask.status = 0;
  c[C::kLog] = static_cast<uint8_t>(mLogFlags);
  if (mLogFlags & 1) {
    CLogger::Print("BlurM: CH%d #%08d POS %3d LUX %4d isDEFAULT=%d isFD=%d isTTF=%d\n", meta->channel,
                   static_cast<int>(meta->frameNumber), meta->lensPosition, meta->lux, meta->isDefault, meta->isFD,
                   meta->isTTF);
    CLogger::Print("BlurM: sizeof(pTask->pContext->buffers)=%lu\n", static_cast<unsigned long>(C::kBuffersSize));
    for (int i = 0; i < 16; ++i)
      CLogger::Print("BlurM: WIN[%d][sx,sy,ex,ey,w,h]=[%d, %d, %d, %d, %d, %d]\n", i, meta->winX[i], meta->winY[i],
                     meta->winX[i] + meta->winW[i], meta->winY[i] + meta->winH[i], meta->winW[i], meta->winH[i]);
  }
  AFPut<uint32_t>(c, C::kLevelCount, 3);
  CBuffer const* p = mTask.pyramid;
  for (unsigned k = 0; k < 3; ++k) {
    c[C::Descriptor(k)] = static_cast<uint8_t>(k);
    AFPut<uint32_t>(c, C::Descriptor(k) + 4, LevelSize(W, k));
    AFPut<uint32_t>(c, C::Descriptor(k) + 8, LevelSize(H, k));
    AFPut<uint32_t>(c, C::Descriptor(k) + 12, p->Size(k));
    AFPut<uint32_t>(c, C::Descriptor(k) + 16, p->Stride(k));
  }
  AFPut<uint32_t>(c, C::kFrameW, W), AFPut<uint32_t>(c, C::kFrameH, H);
  AFPut<uint32_t>(c, C::kFrame, mTask.frame);
  AFPut<uint16_t>(c, C::kLens, meta->lensPosition);
  AFPut<uint16_t>(c, C::kMoved, meta->lensMoved);
  AFPut<uint16_t>(c, C::kLux, meta->lux);
  for (unsigned i = 0; i < 16; ++i) {
    AFPut<uint16_t>(c, C::kWinX + 2 * i, meta->winX[i]), AFPut<uint16_t>(c, C::kWinY + 2 * i, meta->winY[i]);
    AFPut<uint16_t>(c, C::kWinW + 2 * i, meta->winW[i]), AFPut<uint16_t>(c, C::kWinH + 2 * i, meta->winH[i]);
  }
  AFPut<uint16_t>(c, C::kIsDefault, meta->isDefault);
  AFPut<uint16_t>(c, C::kIsFD, meta->isFD);
  AFPut<uint16_t>(c, C::kIsTTF, meta->isTTF);
  BlurM::Prepare(c);
  // Offload: a remote mode and a host that enabled the call.
  if (mRPCMode != 0 && !hostFit_) {
    CBlurMHost* h = Host();
    hostFit_ = h && h->Fit();
  }
  if (mRPCMode == 0 || !hostFit_) {
    uint8_t const* planes[3] = {static_cast<uint8_t const*>(p->Data(0)), static_cast<uint8_t const*>(p->Data(1)),
                                static_cast<uint8_t const*>(p->Data(2))};
    BlurM::Process(c, planes);
    mTask.status = 0;
    mTask.remote = false;
    return Post(kEvDone);
  }
  // The whole context goes to the host from memory.
  WriteBackDataCacheRange(c, C::kSize);
  uint8_t* r = mTask.request;
  std::memset(r, 0, kRequestSize);
  bool const wait = mRPCMode == 1;
  r[0] = wait ? 0 : 1;
  AFPut<uint64_t>(r, 8, wait ? static_cast<uint64_t>(mSyncSemaphore) : 0);
  AFPut<uint32_t>(r, 16, kOperation);
  AFPut<uint32_t>(r, 20, 4);
  AFPut<uint32_t>(r, 24, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c)));
  AFPut<uint32_t>(r, 28, static_cast<uint32_t>(C::kSize));
  AFPut<uint32_t>(r, 32, 0);
  for (unsigned k = 0; k < 3; ++k) {
    AFPut<uint32_t>(r, 36 + 12 * k, static_cast<uint32_t>(p->Address(k)));
    AFPut<uint32_t>(r, 40 + 12 * k, p->Size(k));
    AFPut<uint32_t>(r, 44 + 12 * k, 1);
  }
  AFPut<uint64_t>(r, 120, 0);
  AFPut<uint64_t>(r, 128, wait ? 0 : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
  // A completion names its frame; a waiting request carries none (its
  // answer comes on the semaphore while the filter waits for it).
  mTask.remote = true;
  answerArrived_ = false;
  answerToken_ = mTask.frame ? mTask.frame : 0xFFFFFFFFu;
  AFPut<uint32_t>(r, 136, wait ? 0 : answerToken_);
  KS_pend(static_cast<SEMA>(mSyncSemaphore));
  if (!wait && mTimer) KS_start_timer(mTimer, OneSecond(), 0, static_cast<SEMA>(mDoneSemaphore));
  if (Host()->Send(r) != 0) {
    answerToken_ = 0;
    if (mTimer) KS_stop_timer(mTimer);
    mTask.status = kOthers;
    return Post(kEvDone);
  }
  if (!wait) return;  // the answer (or the time-out) ends the frame
  bool const answered = KS_waitt(static_cast<SEMA>(mSyncSemaphore), OneSecond()) == RC_GOOD && answerArrived_;
  mTask.status = answered ? answerStatus_ : kTimeout;
  answerToken_ = 0;
  answerArrived_ = false;
  if (!answered) BLURM_ERR("RPC ERROR: BLURM RPC_STATUS=%s!!!\n", StatusName(kTimeout));
  Post(kEvDone);
}

bool CBlurM::ContextPlausible() const {
  uint8_t const* c = mTask.context;
  uint8_t const use = c[C::kUseLevel];
  if (use > 2) return false;
  uint8_t const* r = c + C::Level(use);
  for (unsigned o = 0; o < 4; ++o) {
    int32_t const en = AFGet<int32_t>(r, L::kEnabled + 4 * o);
    if (en != 0 && en != 1) return false;
    if (!en) continue;
    double const nx = AFGet<double>(r, L::kTileNumX + 8 * o), ny = AFGet<double>(r, L::kTileNumY + 8 * o);
    int32_t const sx = AFGet<int32_t>(r, L::kStartsX + 4 * o), sy = AFGet<int32_t>(r, L::kStartsY + 4 * o);
    if (!(nx >= 0 && ny >= 0 && nx * ny <= 16)) return false;
    if (sx < 0 || sy < 0 || sx > nx || sy > ny) return false;
  }
  return true;
}

void CBlurM::Complete() {
  uint8_t* c = mTask.context;
  if (c) {
    // Results the firmware wrote itself are cleaned to memory; what the
    // host wrote is read afresh.
    if (mTask.remote) {
      InvalidateDataCacheRange(c, 12);
      InvalidateDataCacheRange(c + C::kResults, C::kResultsSize + C::kOutputCopySize);
    } else {
      WriteBackDataCacheRange(c, C::kSize);
    }
    if (mWriteCount && mTask.status != kParameter) WriteFiles(true);
  }
  bool ok = c && mTask.status == 0 && AFGet<int32_t>(c, C::kStatus) == 0;
  if (ok && mTask.remote && !ContextPlausible()) {
    BLURM_ERR("BlurM: CH%d #%08d the host's context does not hold a usable plan\n", static_cast<int>(mChannel),
              static_cast<int>(mTask.frame));
    ok = false;
  }
  if (ok && mTask.output && OutputPipe(0)) {
    auto* out = static_cast<uint8_t*>(mTask.output->Data(0));
    std::memcpy(out, c + C::kResults, C::kResultsSize);
    std::memcpy(out + C::kResultsSize, c + C::kOutputCopy, C::kOutputCopySize);
    mTask.output->PayloadSet(sizeof(sAFBlurMOutput));
    mTask.output->WriteBack();
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 1;
    msg.ref.buffers[0] = mTask.output;
    if (OutputPost(0, &msg, 0) == 0) ++posted_;
  } else if (!ok) {
    ++failed_;
  }
  ReleaseTask(true);
  if (mTask.status == kTearDown) Post(kEvStopped);
}

void CBlurM::Discard() {
  ++failed_;
  ReleaseTask(false);
}

void CBlurM::ReleaseTask(bool) {
  if (mTask.output) mTask.output->Release(false, false);
  if (mTask.contextBuffer) mTask.contextBuffer->Release(false, false);
  if (mTask.pyramid) mTask.pyramid->Release(false, false);
  if (mTask.meta) mTask.meta->Release(false, false);
  mTask.output = mTask.contextBuffer = mTask.pyramid = mTask.meta = nullptr;
}
