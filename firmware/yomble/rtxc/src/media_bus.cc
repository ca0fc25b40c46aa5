#include "yomble/rtxc/media_bus.h"

#include <cstring>

#include "bsp/heap.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"
#include "yomble/rtxc/shared_memory.h"

using namespace mediabus;

namespace {

constexpr uint32_t kMinRing = 256;
constexpr uint32_t kHandleLow = 0x00FFFFFF;
constexpr uint32_t kStatePollMs = 1;  // 1,000 time units between state reads

void* AsPointer(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }
uint64_t AsWord(void const* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// --- The image's shared memory ---------------------------------------------------

void* CDMediaBusSharedMemory::Malloc(unsigned long size, uint32_t* handle) {
  return CSharedMemory::instance
             ? CSharedMemory::instance->Malloc(size, kTag, nullptr, handle, 0, YOMBLE_SOURCE_FILE, __LINE__)
             : nullptr;
}
void CDMediaBusSharedMemory::Free(void* address) {
  if (CSharedMemory::instance) CSharedMemory::instance->Free(address, kTag);
}
void* CDMediaBusSharedMemory::Remap(uint32_t handle, unsigned long* size) {
  return CSharedMemory::instance
             ? CSharedMemory::instance->Remap(handle, size, nullptr, YOMBLE_SOURCE_FILE, __LINE__)
             : nullptr;
}
void CDMediaBusSharedMemory::UnRemap(void* address) {
  if (CSharedMemory::instance) CSharedMemory::instance->UnRemap(address, kTag);
}

// --- Construction ------------------------------------------------------------------

CDMediaBusManager* CDMediaBusManager::instance = nullptr;

CDMediaBusManager::CDMediaBusManager(char const* name, CObject* parent, int priority, unsigned long requestIds_,
                                     bool initRings_, bool handleMask_, CDMediaBusMemory* memory_)
    : CFilter(name, parent, priority, 1, 1, 1),
      requestIds(requestIds_ < kNoAnswer ? requestIds_ : kNoAnswer),
      initRings(initRings_),
      handleMask(handleMask_),
      memory(memory_) {
  dbgLevel = kDbgLevelWarning;
  readBuffer = static_cast<uint8_t*>(_yombleMalloc(kMaxMessage));
  sendBuffer = static_cast<uint8_t*>(_yombleMalloc(kMaxMessage));
  mutex = YombleLockCreate();
  long signals[maxEndpoint] = {};
  bool ok = readBuffer && sendBuffer && mutex && CSemaphorePool::instance && CSignalPool::instance &&
            (stateChanged = CSemaphorePool::instance->ObjectAcquire()) != 0;
  for (unsigned long e = 0; e < maxEndpoint && ok; ++e) {
    eps[e].curState = ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE;
    eps[e].ids = new CIndexPool(requestIds);
    signals[e] = eps[e].sema = CSemaphorePool::instance->ObjectAcquire();
    ok = eps[e].ids && eps[e].sema && CSignalPool::instance->Acquire();
  }
  if (!ok || Spawn(kStack, maxEndpoint, signals, true) != 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: resources missing, media bus not started\n", Name());
    return;
  }
  // Started at once: the task serves the read rings from now on.
  Setup();
  Start();
  instance = this;
}

CDMediaBusManager::~CDMediaBusManager() {
  for (unsigned long e = 0; e < maxEndpoint; ++e)
    if (eps[e].ringBufferCfgDone) IpcEndpointUnset(e);
  Stop();
  TearDown();
  // Buffers still held by a draining endpoint's users are let go with it.
  for (endPointCb& ep : eps) {
    for (sRemapped& r : ep.remapped)
      if (r.inUse) ReleaseRemapped(r);
    delete ep.ids;
  }
  YombleLockDelete(mutex);
  if (stateChanged && CSemaphorePool::instance) CSemaphorePool::instance->Return(stateChanged);
  _yombleFree(readBuffer);
  _yombleFree(sendBuffer);
  if (instance == this) instance = nullptr;
}

// --- Public operations -----------------------------------------------------------

unsigned int CDMediaBusManager::Post(int32_t code, uint64_t* args, unsigned long count) {
  // A SAP callback runs on the bus's own task: what it asks of the bus (an
  // answer sent from the callback) is done there and then, as the task
  // would do it; posted, it would wait for the task it blocks.
  if (TaskId() != 0 && KS_inqtask() == TaskId()) {
    unsigned long const bytes = count * sizeof(uint64_t);
    CmdProcessor(static_cast<unsigned long>(code), bytes, bytes, args);
    return static_cast<unsigned int>(args[0]);
  }
  Locked lock(mutex);
  sCIOObjectCmd record;
  CmdBuild(&record, CmdSequenceNext(), code, static_cast<uint32_t>(count * sizeof(uint64_t)));
  for (unsigned long i = 0; i < count; ++i) record.ArgSet(i * sizeof(uint64_t), args[i]);
  if (Cmd(&record, -1) != 0) return kYombleFail;
  for (unsigned long i = 0; i < count; ++i) args[i] = record.Arg(i * sizeof(uint64_t));
  return static_cast<unsigned int>(args[0]);
}

unsigned int CDMediaBusManager::IpcEndpointSet(unsigned long endpoint, uint64_t readAddr, uint64_t readLen,
                                               uint64_t writeAddr, uint64_t writeLen, uint64_t doorbellAddr,
                                               uint32_t doorbellValue, int readIsrNbr, uint64_t ackAddr,
                                               uint32_t ackValue) {
  uint64_t a[] = {endpoint,      readAddr,   readLen,
                  writeAddr,     writeLen,   doorbellAddr,
                  doorbellValue, static_cast<uint64_t>(static_cast<int64_t>(readIsrNbr)), ackAddr,
                  ackValue};
  return Post(kCmdIpcEndpointSet, a, 10);
}

unsigned int CDMediaBusManager::IpcEndpointUnset(unsigned long endpoint) {
  uint64_t a[] = {endpoint};
  return Post(kCmdIpcEndpointUnset, a, 1);
}

unsigned int CDMediaBusManager::IpcSharedMemoryMalloc(unsigned long endpoint, unsigned long size, uint32_t* record,
                                                      uint32_t* handle, void** address) {
  uint64_t a[] = {endpoint, size, 0, 0};
  unsigned int const r = Post(kCmdIpcSharedMemoryMalloc, a, 4);
  bool const done = r == 0;
  if (record) *record = done ? static_cast<uint32_t>(a[1]) : 0;
  if (handle) *handle = done ? static_cast<uint32_t>(a[2]) : 0;
  if (address) *address = done ? AsPointer(a[3]) : nullptr;
  return r;
}

unsigned int CDMediaBusManager::IpcSharedMemoryFree(unsigned long endpoint, void* address, uint32_t record) {
  uint64_t a[] = {endpoint, AsWord(address), record};
  return Post(kCmdIpcSharedMemoryFree, a, 3);
}

unsigned int CDMediaBusManager::SendBufMsg(unsigned long endpoint, uint32_t sapId, void const* payload,
                                           uint32_t payloadLength, uint32_t bufferCount, uint64_t const* addresses,
                                           uint64_t const* sizes, uint32_t const* handleWords) {
  uint64_t a[] = {endpoint,    sapId,           AsWord(payload), payloadLength,
                  bufferCount, AsWord(addresses), AsWord(sizes),  AsWord(handleWords)};
  return Post(kCmdSendBufMsg, a, 8);
}

unsigned int CDMediaBusManager::RegSAP(unsigned long endpoint, uint32_t sapId, CDMediaBusSapCallback callback,
                                       void* context) {
  uint64_t a[] = {endpoint, sapId, reinterpret_cast<uintptr_t>(callback), AsWord(context)};
  return Post(kCmdRegSAP, a, 4);
}

unsigned int CDMediaBusManager::UnRegSAP(unsigned long endpoint, uint32_t sapId) {
  uint64_t a[] = {endpoint, sapId};
  return Post(kCmdUnRegSAP, a, 2);
}

unsigned int CDMediaBusManager::Ping() {
  uint64_t a[] = {1, kPropertyPing, 1};  // write, property, value
  return Post(kCmdPropertyAccess, a, 3);
}

unsigned int CDMediaBusManager::GetEndPointState(unsigned long endpoint, uint32_t* state) {
  uint64_t a[] = {endpoint, 0};
  unsigned int const r = Post(kCmdEndPointState, a, 2);
  if (state) *state = r == 0 ? static_cast<uint32_t>(a[1]) : kStateUnknown;
  return r;
}

unsigned int CDMediaBusManager::WaitUntilEndPointState(unsigned long endpoint, uint32_t state) {
  TICKS const pause = static_cast<TICKS>(rtxc_timer_convert_ms_to_ticks(kStatePollMs));
  uint64_t const start = KS_inqtime();
  for (;;) {
    uint32_t now = kStateUnknown;
    if (GetEndPointState(endpoint, &now) != 0) return kYombleFail;
    if (now == state) return 0;
    if (KS_inqtime() - start >= kStateWaitLimitTicks) {
      YOMBLE_ERR(dbgLevel, "%s: endpoint %zu still in state %u after %u ticks\n", Name(),
                 static_cast<size_t>(endpoint), now, static_cast<unsigned>(kStateWaitLimitTicks));
      return kYombleFail;
    }
    if (YombleTimerPause(pause, stateChanged) == RC_BAD_ID) KS_delay(0, pause > 0 ? pause : 1);
  }
}

unsigned long CDMediaBusManager::RequestsOutstanding(unsigned long endpoint) const {
  return endpoint < maxEndpoint && eps[endpoint].ids ? eps[endpoint].ids->HandedOut() : 0;
}

// --- Commands (in the task) --------------------------------------------------------

unsigned long CDMediaBusManager::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                              void* argBytes) {
  // Every wrapper passes its arguments as 64-bit words and waits for them:
  // a record too short for its command is refused.
  static constexpr unsigned long kWords[] = {3, 0, 10, 1, 4, 3, 8, 4, 2, 2};
  if (code >= sizeof kWords / sizeof kWords[0]) {
    CLogger::Print("CDM: Got an unknown Command %zu\n", static_cast<size_t>(code));
    return kYombleFail;
  }
  if (code == kCmdPropertyPrint) {
    CLogger::Print("CDMediaBusManager Property Operation(%s): id %d \n", "print", 0);
    return 0;
  }
  unsigned long const need = kWords[code] * sizeof(uint64_t);
  if (length < need || capacity < need) {
    YOMBLE_ERR(dbgLevel, "%s: command %zu with %zu argument bytes refused\n", Name(), static_cast<size_t>(code),
               static_cast<size_t>(length));
    return kYombleFail;
  }
  uint64_t a[10];
  std::memcpy(a, argBytes, need);
  unsigned long r = kYombleFail;
  switch (code) {
    case kCmdPropertyAccess:
      r = a[0] != 0 && a[1] == kPropertyPing && a[2] != 0 ? CmdPing() : 0;
      break;
    case kCmdIpcEndpointSet: r = CmdIpcEndpointSet(a); break;
    case kCmdIpcEndpointUnset: r = CmdIpcEndpointUnset(a[0]); break;
    case kCmdIpcSharedMemoryMalloc: r = CmdIpcSharedMemoryMalloc(a); break;
    case kCmdIpcSharedMemoryFree: r = CmdIpcSharedMemoryFree(a); break;
    case kCmdSendBufMsg: r = CmdSendBufMsg(a); break;
    case kCmdRegSAP: r = CmdRegSAP(a); break;
    case kCmdUnRegSAP: r = CmdUnRegSAP(a[0], static_cast<uint32_t>(a[1])); break;
    case kCmdEndPointState:
      r = a[0] < maxEndpoint ? 0 : kYombleFail;
      if (r == 0) a[1] = eps[a[0]].curState;
      break;
  }
  a[0] = r;
  std::memcpy(argBytes, a, need);
  if (code == kCmdIpcEndpointSet || code == kCmdIpcEndpointUnset || code == kCmdSendBufMsg) KS_signal(stateChanged);
  return r;
}

unsigned long CDMediaBusManager::CmdIpcEndpointSet(uint64_t* a) {
  unsigned long const e = a[0];
  if (e >= maxEndpoint || eps[e].curState != ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE || eps[e].ringBufferCfgDone) {
    YOMBLE_ERR(dbgLevel, "%s: endpoint %zu cannot be set\n", Name(), static_cast<size_t>(e));
    return kYombleFail;
  }
  endPointCb& ep = eps[e];
  // The host gives the rings: both must lie in the memory shared with it.
  if (a[2] < kMinRing || a[4] < kMinRing || !IOProcessorRangeValid(a[1], a[2]) ||
      !IOProcessorRangeValid(a[3], a[4])) {
    YOMBLE_ERR(dbgLevel, "%s: endpoint %zu rings missing, outside the shared window or shorter than %u bytes\n",
               Name(), static_cast<size_t>(e), kMinRing);
    return kYombleFail;
  }
  // The doorbell must be one of the platform's doorbell registers (0:
  // none), the acknowledgement a register the firmware reaches (0: none).
  uint64_t const doorbell = a[5] != 0 ? YombleMediaBusDoorbell(a[5]) : 0;
  if (a[5] != 0 && doorbell == 0) {
    YOMBLE_ERR(dbgLevel, "%s: endpoint %zu doorbell %#llx is no doorbell register\n", Name(), static_cast<size_t>(e),
               static_cast<unsigned long long>(a[5]));
    return kYombleFail;
  }
  uint64_t const ack = a[8] != 0 ? YombleMediaBusAckRegister(a[8]) : 0;
  if (a[8] != 0 && ack == 0) {
    YOMBLE_ERR(dbgLevel, "%s: endpoint %zu acknowledgement %#llx cannot be reached\n", Name(),
               static_cast<size_t>(e), static_cast<unsigned long long>(a[8]));
    return kYombleFail;
  }
  ep.in = new CIOPRingBuffer("IpcRingBufferIn", this, AsPointer(a[1]), a[2], true,
                             static_cast<int>(static_cast<int64_t>(a[7])), ep.sema, ack,
                             static_cast<uint32_t>(a[9]), initRings, nullptr);
  ep.pIpcRingBufferOut = new CIOPRingBuffer("IpcRingBufferOut", this, AsPointer(a[3]), a[4], false, -1, 0, doorbell,
                                            static_cast<uint32_t>(a[6]), initRings, nullptr);
  if (!ep.in || !ep.pIpcRingBufferOut || !ep.in->Usable() || !ep.pIpcRingBufferOut->Usable()) {
    YOMBLE_ERR(dbgLevel, "%s: endpoint %zu rings unusable\n", Name(), static_cast<size_t>(e));
    delete ep.in;
    delete ep.pIpcRingBufferOut;
    ep.in = ep.pIpcRingBufferOut = nullptr;
    return kYombleFail;
  }
  ep.in->DiscardAllMessage();
  ep.ringBufferCfgDone = true;
  ep.curState = ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING;
  return 0;
}

unsigned long CDMediaBusManager::CmdIpcEndpointUnset(unsigned long e) {
  if (e >= maxEndpoint || eps[e].curState != ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING ||
      !eps[e].ringBufferCfgDone) {
    YOMBLE_ERR(dbgLevel, "%s: endpoint %zu is not running\n", Name(), static_cast<size_t>(e));
    return kYombleFail;
  }
  endPointCb& ep = eps[e];
  bool drain = false;
  for (sLocal& l : ep.local) {
    if (l.inUse && memory) memory->Free(l.pBase);
    l = {};
  }
  for (sRemapped& r : ep.remapped) {
    if (!r.inUse) continue;
    r.refCount = 0;
    if (r.localUsers == 0) {
      ReleaseRemapped(r);
    } else {
      YOMBLE_WRN(dbgLevel, "EndPointUnset remap not by local %llu\n", static_cast<unsigned long long>(r.handle));
      drain = true;
    }
  }
  ep.in->DiscardAllMessage();
  delete ep.in;
  delete ep.pIpcRingBufferOut;
  ep.in = ep.pIpcRingBufferOut = nullptr;
  ep.ringBufferCfgDone = false;
  ep.ids->Reset();
  ep.curState = drain ? ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_DRAINING : ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE;
  return 0;
}

CDMediaBusManager::endPointCb* CDMediaBusManager::Running(unsigned long e) {
  if (e < maxEndpoint && eps[e].curState == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING && eps[e].ringBufferCfgDone)
    return &eps[e];
  YOMBLE_ERR(dbgLevel, "%s: endpoint %zu is not running\n", Name(), static_cast<size_t>(e));
  return nullptr;
}

bool CDMediaBusManager::TakeRequestId(endPointCb& ep, uint16_t* id) {
  if (noAckMode) {
    *id = kNoAnswer;
    return true;
  }
  long const got = ep.ids->Get();
  if (got < 0) {
    YOMBLE_ERR(dbgLevel, "Run out of cmdDepth !!!\n");
    return false;
  }
  *id = static_cast<uint16_t>(got);
  return true;
}

void CDMediaBusManager::ReturnRequestId(endPointCb& ep, uint16_t id) {
  if (id != kNoAnswer) ep.ids->Return(id);
}

bool CDMediaBusManager::Write(endPointCb& ep, void const* message, uint32_t length) {
  return ep.pIpcRingBufferOut && ep.pIpcRingBufferOut->WriteMessage(message, length, 0, 0) == 0;
}

unsigned long CDMediaBusManager::CmdIpcSharedMemoryMalloc(uint64_t* a) {
  endPointCb* ep = Running(a[0]);
  if (!ep || !memory) return kYombleFail;
  ++sequence;
  uint16_t id;
  if (!TakeRequestId(*ep, &id)) return kYombleFail;
  unsigned long k = 0;
  while (k < kRecords && ep->local[k].inUse) ++k;
  if (k == kRecords) {
    YOMBLE_ERR(dbgLevel, "Run out of Shared Mem Info !!!\n");
    ReturnRequestId(*ep, id);
    return kYombleFail;
  }
  uint32_t handle = 0;
  auto* block = static_cast<uint8_t*>(memory->Malloc(a[1], &handle));
  if (!block) {
    YOMBLE_ERR(dbgLevel, "Run out of CSharedMemory !!!\n");
    ReturnRequestId(*ep, id);
    return kYombleFail;
  }
  auto const remap = MakeRemap(kRemap, sequence, id, handle, a[1]);
  if (!Write(*ep, &remap, sizeof remap)) {
    YOMBLE_ERR(dbgLevel, "%s: remap of handle 0x%x could not be written\n", Name(), handle);
    ReturnRequestId(*ep, id);
    memory->Free(block);
    return kYombleFail;
  }
  ep->local[k] = {true, handle, a[1], block};
  a[1] = k;
  a[2] = handle;
  a[3] = AsWord(block);
  return 0;
}

unsigned long CDMediaBusManager::CmdIpcSharedMemoryFree(uint64_t* a) {
  endPointCb* ep = Running(a[0]);
  if (!ep || !memory) return kYombleFail;
  ++sequence;
  uint16_t id;
  if (!TakeRequestId(*ep, &id)) return kYombleFail;
  if (a[2] >= kRecords || !ep->local[a[2]].inUse || AsWord(ep->local[a[2]].pBase) != a[1]) {
    YOMBLE_ERR(dbgLevel, "Couldn't find ShareMemInfoItem to free !!!\n");
    ReturnRequestId(*ep, id);
    return kYombleFail;
  }
  sLocal& l = ep->local[a[2]];
  auto const unmap = MakeRemap(kUnmap, sequence, id, l.handle, l.size);
  if (!Write(*ep, &unmap, sizeof unmap)) {
    ReturnRequestId(*ep, id);
    YOMBLE_ERR(dbgLevel, "unremap WriteMessage failed\n");
    return kYombleFail;
  }
  memory->Free(l.pBase);
  l = {};
  return 0;
}

unsigned long CDMediaBusManager::CmdSendBufMsg(uint64_t* a) {
  unsigned long const e = a[0];
  if (e >= maxEndpoint) return kYombleFail;
  endPointCb& ep = eps[e];
  if (ep.curState == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE) {
    YOMBLE_ERR(dbgLevel, "Recieved a SendBufMsg command during idle state %d\n", static_cast<int>(ep.curState));
    return kYombleFail;
  }
  uint32_t const count = static_cast<uint32_t>(a[4]);
  uint32_t const payloadLength = static_cast<uint32_t>(a[3]);
  auto const* addresses = static_cast<uint64_t const*>(AsPointer(a[5]));
  auto const* sizes = static_cast<uint64_t const*>(AsPointer(a[6]));
  auto const* words = static_cast<uint32_t const*>(AsPointer(a[7]));
  if (count > kMaxBuffers || payloadLength > kMaxPayload || (payloadLength && !a[2]) ||
      (count && (!addresses || !sizes || !words))) {
    YOMBLE_ERR(dbgLevel, "%s: buffer message of %u buffers and %u payload bytes refused\n", Name(), count,
               payloadLength);
    return kYombleFail;
  }
  // Every buffer is checked before any record is touched, so a refused
  // message leaves the accounting as it was.
  sCDMediaBusManagerEndPointSendBufMsgCmd m{};
  sRemapped* passedOn[kMaxBuffers] = {};
  bool withdrawn = false;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t const index = words[k] & kIndexMask;
    bool const remapped = (words[k] & kPeerOwned) != 0;
    if (index >= kRecords || (remapped ? !ep.remapped[index].inUse : !ep.local[index].inUse)) {
      YOMBLE_ERR(dbgLevel, "%s: buffer reference 0x%x names no shared buffer\n", Name(), words[k]);
      return kYombleFail;
    }
    uint8_t* const base = remapped ? ep.remapped[index].pBase : ep.local[index].pBase;
    uint64_t const size = remapped ? ep.remapped[index].size : ep.local[index].size;
    if (addresses[k] < AsWord(base) || addresses[k] - AsWord(base) > size ||
        sizes[k] > size - (addresses[k] - AsWord(base))) {
      YOMBLE_ERR(dbgLevel, "%s: buffer %u lies outside its shared buffer\n", Name(), k);
      return kYombleFail;
    }
    if (remapped) {
      uint32_t uses = 1;
      for (uint32_t j = 0; j < k; ++j) uses += passedOn[j] == &ep.remapped[index];
      if (ep.remapped[index].localUsers < uses) {
        YOMBLE_ERR(dbgLevel, "%s: buffer reference 0x%x is not held\n", Name(), words[k]);
        return kYombleFail;
      }
      passedOn[k] = &ep.remapped[index];
      if (passedOn[k]->refCount == 0) withdrawn = true;
      m.handle[k] = ep.remapped[index].handle | kPeerOwned;
    } else {
      m.handle[k] = ep.local[index].handle;
    }
    m.offset[k] = addresses[k] - AsWord(base);
    m.size[k] = sizes[k];
  }
  unsigned long result = 0;
  if (ep.curState == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING && !withdrawn) {
    ++sequence;
    uint16_t id;
    if (!TakeRequestId(ep, &id)) return kYombleFail;
    m.header = MakeHeader(kBufMsg, kBufMsgHeaderSize + payloadLength, sequence, id);
    m.sapId = static_cast<uint32_t>(a[1]);
    m.count = count;
    std::memcpy(sendBuffer, &m, sizeof m);
    if (payloadLength) std::memcpy(sendBuffer + sizeof m, AsPointer(a[2]), payloadLength);
    if (!Write(ep, sendBuffer, kBufMsgHeaderSize + payloadLength)) {
      ReturnRequestId(ep, id);
      YOMBLE_ERR(dbgLevel, "%s: buffer message could not be written\n", Name());
      return kYombleFail;
    }
  } else {
    result = kYombleFail;  // the peer has withdrawn a buffer, or the endpoint is draining
  }
  // The buffers are passed on (or their message dropped): the local users
  // go back either way.
  // A buffer the peer has withdrawn is forgotten with its last user.
  for (sRemapped* r : passedOn) {
    if (!r) continue;
    r->localUsers--;
    if (r->localUsers == 0 && r->refCount == 0 && ep.curState == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING)
      ReleaseRemapped(*r);
  }
  if (ep.curState == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_DRAINING) Drain(ep);
  return result;
}

void CDMediaBusManager::Drain(endPointCb& ep) {
  bool left = false;
  for (sRemapped& r : ep.remapped) {
    if (r.inUse && r.localUsers == 0) ReleaseRemapped(r);
    left = left || r.inUse;
  }
  if (!left) ep.curState = ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE;
}

void CDMediaBusManager::ReleaseMapping(sRemapped& r) {
  if (r.mapped && memory) memory->UnRemap(r.pBase);
  r.mapped = false;
}

void CDMediaBusManager::ReleaseRemapped(sRemapped& r) {
  ReleaseMapping(r);
  r = {};
}

unsigned long CDMediaBusManager::CmdRegSAP(uint64_t* a) {
  if (a[0] >= maxEndpoint || a[2] == 0) return kYombleFail;
  for (sSap& s : eps[a[0]].saps) {
    if (s.inUse) continue;
    s = {static_cast<uint32_t>(a[1]), true, reinterpret_cast<CDMediaBusSapCallback>(static_cast<uintptr_t>(a[2])),
         AsPointer(a[3])};
    return 0;
  }
  YOMBLE_ERR(dbgLevel, "Couldn't find spare SapInfo !!!\n");
  return kYombleFail;
}

unsigned long CDMediaBusManager::CmdUnRegSAP(unsigned long e, uint32_t sapId) {
  if (e >= maxEndpoint) return kYombleFail;
  for (sSap& s : eps[e].saps) {
    if (s.inUse && s.sapId == sapId) {
      s = {};
      return 0;
    }
  }
  YOMBLE_ERR(dbgLevel, "Couldn't find SapId %d registered !!!\n", static_cast<int>(sapId));
  return kYombleFail;
}

unsigned long CDMediaBusManager::CmdPing() {
  bool sent = false;
  for (endPointCb& ep : eps) {
    if (ep.curState != ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING || !ep.in || !ep.pIpcRingBufferOut) continue;
    ++sequence;
    uint16_t id;
    if (!TakeRequestId(ep, &id)) break;
    auto const ping = MakePing(sequence, id, kPingText);
    if (Write(ep, &ping, sizeof ping)) {
      sent = true;
    } else {
      ReturnRequestId(ep, id);
    }
  }
  if (!sent) YOMBLE_ERR(dbgLevel, "No Endpoint is running to send the Ping Message\n");
  return sent ? 0 : kYombleFail;
}

// --- The peer's messages (in the task) ---------------------------------------------

unsigned long CDMediaBusManager::SignalProcessor(long semaphore) {
  for (unsigned long e = 0; e < maxEndpoint; ++e) {
    if (eps[e].sema != semaphore || !eps[e].in) continue;
    eps[e].signals++;
    if (eps[e].curState == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING) ProcessEndpointCmd(eps[e].in, e);
  }
  return 0;
}

void CDMediaBusManager::ProcessEndpointCmd(CIOPRingBuffer* ring, unsigned long e) {
  endPointCb& ep = eps[e];
  for (;;) {
    uint32_t length = kMaxMessage;
    if (ring->ReadMessage(readBuffer, &length, false, nullptr, nullptr, nullptr) != 0) return;
    ep.messages++;
    Message m;
    Decoded const d = DecodeMessage(readBuffer, length, &m);
    if (d == Decoded::kUnknown && m.header.answer == 0) {
      // A well-formed request this end has no handler for.
      processedCount++;
      YOMBLE_ERR(dbgLevel, "Got an unknown EndPoint command %d\n", static_cast<int>(m.header.command));
      continue;
    }
    if (d != Decoded::kOk) {
      dropped++;
      YOMBLE_ERR(dbgLevel, "%s: endpoint %zu message of %u bytes dropped: %s\n", Name(), static_cast<size_t>(e),
                 length, DecodedName(d));
      continue;
    }
    if (m.header.answer != 0) {
      uint16_t const id = m.header.requestId;
      if (id == kNoAnswer || id >= requestIds || ep.ids->Return(id) != 0) {
        dropped++;
        YOMBLE_ERR(dbgLevel, "%s: answer with request id %u not outstanding\n", Name(), id);
        continue;
      }
      acked++;
      continue;
    }
    processedCount++;
    bool const answer = m.header.requestId != kNoAnswer;
    switch (m.header.command) {
      case kPing:
        m.ping.header.answer = 1;
        std::memset(m.ping.text, 0, sizeof m.ping.text);
        std::strncpy(m.ping.text, kPingAckText, kTextMax);
        if (answer) Answer(ep, &m.ping, kPingSize);
        break;
      case kRemap:
      case kUnmap: {
        uint16_t const status = m.header.command == kRemap ? EndpointCmdRemap(ep, m.remap) : EndpointCmdUnmap(ep, m.remap);
        m.remap.header = MakeAnswer(m.remap.header, status);
        if (answer) Answer(ep, &m.remap, kRemapSize);
        break;
      }
      case kBufMsg:
        if (answer) {
          uint8_t reply[kBufMsgHeaderSize] = {};
          auto const h = MakeAnswer(m.header, kDone);
          std::memcpy(reply, &h, sizeof h);
          Answer(ep, reply, sizeof reply);
        }
        EndpointCmdSendBufMsg(ep, e, m);
        break;
    }
  }
}

void CDMediaBusManager::Answer(endPointCb& ep, void const* message, uint32_t length) {
  if (Write(ep, message, length)) return;
  failed++;
  YOMBLE_ERR(dbgLevel, "IPC Endpoint cmd failed %d", static_cast<int>(length));
}

uint16_t CDMediaBusManager::EndpointCmdRemap(endPointCb& ep, sCDMediaBusManagerEndPointRemapCmd const& m) {
  for (sRemapped& r : ep.remapped) {
    if (r.inUse) continue;
    unsigned long size = 0;
    void* base = memory ? memory->Remap(m.handle, &size) : nullptr;
    if (!base) {
      // The host refused the block: the record stays free.
      YOMBLE_ERR(dbgLevel, "%s: remap of handle 0x%x refused\n", Name(), m.handle);
      return kNoRoom;
    }
    r = {true, m.handle, size < m.size ? size : m.size, static_cast<uint8_t*>(base), 1, 0, true};
    return kDone;
  }
  YOMBLE_ERR(dbgLevel, "ERROR: Remap out of space : handle 0x%x size 0x%lx\n", m.handle,
             static_cast<unsigned long>(m.size));
  return kNoRoom;
}

uint16_t CDMediaBusManager::EndpointCmdUnmap(endPointCb& ep, sCDMediaBusManagerEndPointRemapCmd const& m) {
  for (sRemapped& r : ep.remapped) {
    if (!r.inUse || r.refCount == 0 || !HandlesMatch(r.handle, m.handle) || r.size < m.size) continue;
    ReleaseMapping(r);
    r.refCount = 0;
    if (r.localUsers == 0) r = {};
    return kDone;
  }
  YOMBLE_ERR(dbgLevel, "ERROR: UnRemap out of space : handle 0x%x size 0x%lx\n", m.handle,
             static_cast<unsigned long>(m.size));
  return kNotFound;
}

bool CDMediaBusManager::HandlesMatch(uint32_t a, uint32_t b) const {
  return handleMask ? (a & kHandleLow) == (b & kHandleLow) : a == b;
}

void CDMediaBusManager::EndpointCmdSendBufMsg(endPointCb& ep, unsigned long e, Message const& m) {
  sSap* sap = nullptr;
  for (sSap& s : ep.saps)
    if (s.inUse && s.sapId == m.bufMsg.sapId) sap = sap ? sap : &s;
  if (!sap) {
    dropped++;
    YOMBLE_ERR(dbgLevel, "ERROR: couldn't find SAP callback registered\n");
    return;
  }
  // Every buffer is resolved and bounded before any record gains a user,
  // so a refused message changes nothing.
  sCDMediaBusManagerRecvBufMsg rec{};
  rec.endpoint = static_cast<uint32_t>(e);
  rec.sapId = m.bufMsg.sapId;
  rec.count = m.bufMsg.count;
  sRemapped* users[kMaxBuffers] = {};
  for (uint32_t k = 0; k < m.bufMsg.count; ++k) {
    uint32_t const word = m.bufMsg.handle[k];
    uint8_t* base = nullptr;
    uint64_t size = 0;
    for (unsigned long i = 0; i < kRecords && !base; ++i) {
      sRemapped& r = ep.remapped[i];
      if (r.inUse && r.refCount != 0 && HandlesMatch(r.handle, word)) {
        base = r.pBase, size = r.size, users[k] = &r;
        rec.reference[k] = static_cast<uint32_t>(i) | kPeerOwned;
      }
    }
    for (unsigned long i = 0; i < kRecords && !base; ++i) {
      sLocal& l = ep.local[i];
      if (l.inUse && HandlesMatch(l.handle, word)) {
        base = l.pBase, size = l.size;
        rec.reference[k] = static_cast<uint32_t>(i);
      }
    }
    if (!base) {
      dropped++;
      YOMBLE_ERR(dbgLevel, "ERROR: couldn't find shared buffer item\n");
      return;
    }
    if (m.bufMsg.offset[k] > size || m.bufMsg.size[k] > size - m.bufMsg.offset[k]) {
      dropped++;
      YOMBLE_ERR(dbgLevel, "%s: buffer %u of handle 0x%x lies outside its 0x%llx bytes\n", Name(), k, word,
                 static_cast<unsigned long long>(size));
      return;
    }
    rec.address[k] = AsWord(base) + m.bufMsg.offset[k];
    rec.size[k] = m.bufMsg.size[k];
  }
  for (sRemapped* r : users)
    if (r) r->localUsers++;
  sap->callback(&rec, sizeof rec, const_cast<uint8_t*>(m.payload), m.payloadLength, sap->context);
}

int CDMediaBusManager::Info() const {
  int n = CIOObject::Info();
  n += Outputter()("  total command acked = %d\n", static_cast<int>(acked));
  n += Outputter()("  total command processed = %d\n", static_cast<int>(processedCount));
  n += Outputter()("  total command failed = %d\n", static_cast<int>(failed));
  return n;
}
