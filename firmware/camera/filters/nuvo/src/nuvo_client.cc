#include "camera/nuvo_client.h"

#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"

using namespace nuvo;

namespace {

constexpr uint32_t kFail = 0xFFFFFFFF;
constexpr uint32_t kPropertyBypass = 0x6301;
constexpr uint32_t kPropertyZero = 0x6302;

void* AsPointer(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }
uint64_t AsWord(void const* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

CNuvoClient* CNuvoClient::instance = nullptr;
uint8_t CNuvoClient::inited[CNuvoClient::kEndpoints] = {};

// --- Construction ------------------------------------------------------------------

CNuvoClient::CNuvoClient(char const* name, CObject* parent, int priority, CDMediaBusMemory* memory_)
    : CFilter(name, parent, priority, 1, 1, 1), memory(memory_ ? memory_ : &imageMemory) {
  dbgLevel = kDbgLevelWarning;
  lock = YombleLockCreate();
  replies = static_cast<sReply*>(_yombleMalloc(sizeof(sReply) * kReplyRecords));
  bool ok = lock && replies && CSemaphorePool::instance && CSignalPool::instance && CTimerPool::instance;
  if (ok) {
    std::memset(replies, 0, sizeof(sReply) * kReplyRecords);
    timer = CTimerPool::instance->Acquire();
    timerSema = CSemaphorePool::instance->ObjectAcquire();
    replySema = CSemaphorePool::instance->ObjectAcquire();
    ok = timer && timerSema && replySema;
  }
  for (unsigned k = 0; k < kPrograms && ok; ++k) ok = (slots[k].sema = CSemaphorePool::instance->ObjectAcquire()) != 0;
  ok = ok && CSignalPool::instance->Acquire();
  ok = ok && CSignalPool::instance->Acquire();
  long const signals[2] = {timerSema, replySema};
  if (!ok || Spawn(kStack, 2, signals, false) != 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: resources missing, client not started\n", Name());
    return;
  }
  Setup();
  Start();
  bus = new CDMediaBusManager("DMBusManager", this, priority, 80, false, true, memory);
  InstanceSet(this);
  std::memset(inited, 0, sizeof inited);
  bypassFlagBits = 0;
}

CNuvoClient::~CNuvoClient() {
  bypassFlagBits = 0;
  for (uint32_t e = 0; e < kEndpoints; ++e)
    if (inited[e] && instance == this) IpcEndpointUnset(e);
  Stop();
  TearDown();
  delete bus;
  if (timer) {
    KS_stop_timer(timer);
    CTimerPool::instance->Return(timer);
  }
  if (CSemaphorePool::instance) {
    for (sSlot& s : slots)
      if (s.sema) CSemaphorePool::instance->Return(s.sema);
  }
  YombleLockDelete(lock);
  _yombleFree(replies);
  if (instance == this) InstanceSet(nullptr);
}

// --- Public operations -----------------------------------------------------------

unsigned int CNuvoClient::Post(int32_t code, uint64_t* args, unsigned long count, bool locked) {
  // A completion callback that calls the client runs on its task: the
  // command is served there and then.
  if (TaskId() != 0 && KS_inqtask() == TaskId()) {
    unsigned long const bytes = count * sizeof(uint64_t);
    CmdProcessor(static_cast<unsigned long>(code), bytes, bytes, args);
    return static_cast<unsigned int>(args[0]);
  }
  sCIOObjectCmd record;
  CmdBuild(&record, CmdSequenceNext(), code, static_cast<uint32_t>(count * sizeof(uint64_t)));
  for (unsigned long i = 0; i < count; ++i) record.ArgSet(i * sizeof(uint64_t), args[i]);
  unsigned int r;
  if (locked) {
    Locked hold(lock);
    r = Cmd(&record, -1);
  } else {
    r = Cmd(&record, -1);
  }
  if (r != 0) return kFail;
  for (unsigned long i = 0; i < count; ++i) args[i] = record.Arg(i * sizeof(uint64_t));
  return static_cast<unsigned int>(args[0]);
}

uint32_t CNuvoClient::IpcEndpointSet(uint32_t e, uint64_t readRing, uint32_t readLength, uint64_t writeRing,
                                     uint32_t writeLength, uint64_t notifier, uint32_t notifierValue,
                                     uint32_t readLine, uint64_t readAck, uint32_t readAckValue) {
  if (e >= kEndpoints || !bus) return kFail;
  if (inited[e]) return 0;
  Locked hold(lock);
  uint32_t const status = bus->IpcEndpointSet(e, readRing, readLength, writeRing, writeLength, notifier,
                                              notifierValue, static_cast<int>(readLine), readAck, readAckValue);
  if (status == 0) {
    Initialize(e);
    inited[e] = 1;
  }
  return status;
}

uint32_t CNuvoClient::IpcEndpointUnset(uint32_t e) {
  if (e >= kEndpoints || !bus) return kFail;
  if (!inited[e]) return 0;
  Locked hold(lock);
  DeInitialize(e);
  inited[e] = 0;
  return bus->IpcEndpointUnset(e);
}

void CNuvoClient::Initialize(uint32_t e) {
  bus->RegSAP(e, 0, SAPServiceCallBackFunc, this);
  // One table of program blocks: made on the first endpoint set, kept while
  // further endpoints come and go.
  if (blockEndpoint >= 0) return;
  blockEndpoint = static_cast<int32_t>(e);
  for (uint32_t k = 0; k < kPrograms; ++k) {
    uint32_t record = 0, handle = 0;
    void* block = nullptr;
    sSlot& s = slots[k];
    SEMA const sema = s.sema;
    s = {};
    s.sema = sema;
    s.builtinProgramId = k;
    if (bus->IpcSharedMemoryMalloc(e, kBlockSize, &record, &handle, &block) != 0 || !block) {
      YOMBLE_ERR(dbgLevel, "%s: no program block for slot %u\n", Name(), k);
      continue;
    }
    std::memset(block, 0, kBlockSize);
    s.blockAddress = AsWord(block);
    s.ipcIndex = record;
    s.blockSize = kBlockSize;
  }
}

void CNuvoClient::DeInitialize(uint32_t e) {
  bus->UnRegSAP(e, 0);
  // Another endpoint than the blocks' only loses its SAP.
  if (static_cast<int32_t>(e) != blockEndpoint) return;
  blockEndpoint = -1;
  // The filters let their network resources go first, while the blocks and
  // their buffers still stand.
  for (sSapInfo& s : saps)
    if (s.registered && s.down) s.down(s.context);
  std::memset(saps, 0, sizeof saps);
  // The filters let their calls' resources go with the link.
  for (sPendingCall& c : pending) c.used = false;
  for (sSharedBuffer& b : shared) {
    if (b.address == 0) continue;
    bus->IpcSharedMemoryFree(0, AsPointer(b.address), b.ipcIndex);
    b = {};
  }
  for (sSlot& s : slots) {
    // A caller still waiting for this slot is woken with the time-out.
    if (s.state & (kStateDescribing | kStateLoading)) {
      s.timedOut = true;
      KS_signal(s.sema);
    }
    if (s.blockAddress) bus->IpcSharedMemoryFree(e, AsPointer(s.blockAddress), s.ipcIndex);
    s.state = 0;
    s.blockAddress = 0;
    s.blockSize = 0;
  }
  inFlight = 0;
  if (timer) KS_stop_timer(timer);
}

unsigned CNuvoClient::PropertyWrite(unsigned id, unsigned value) {
  uint64_t a[] = {id, value};
  Post(kCmdPropertyWrite, a, 2, false);
  return 0;
}

unsigned CNuvoClient::PropertyRead(unsigned id, unsigned* value) {
  if (id == kPropertyZero) {
    if (value) *value = 0;
    return 0;
  }
  uint64_t a[] = {id, value ? *value : 0};
  Post(kCmdPropertyRead, a, 2, false);
  if (value) *value = static_cast<unsigned>(a[1]);
  return 0;
}

void* CNuvoClient::GetIpcSharedBuffer(unsigned long size, unsigned& index) {
  uint64_t a[] = {size, 0, 0};
  Post(kCmdGetIpcSharedBuffer, a, 3);
  index = static_cast<unsigned>(a[2]);
  return AsPointer(a[1]);
}

unsigned CNuvoClient::ReturnIpcSharedBuffer(void* address, unsigned index) {
  uint64_t a[] = {AsWord(address), index};
  return Post(kCmdReturnIpcSharedBuffer, a, 2);
}

int CNuvoClient::RegIpcSapCallBack(unsigned tag, unsigned sap, CompletionCallback callback, void* context,
                                   DownCallback down) {
  uint64_t a[] = {tag, sap, AsWord(reinterpret_cast<void*>(callback)), AsWord(context),
                  AsWord(reinterpret_cast<void*>(down))};
  return static_cast<int>(Post(kCmdRegIpcSapCallBack, a, 5));
}

int CNuvoClient::Blocking(int32_t code, unsigned tag, unsigned sap, unsigned id, void* out) {
  uint64_t a[] = {tag, sap, id, AsWord(out), 0};
  uint32_t r = Post(code, a, 5);
  // The answer comes on the slot's semaphore, signalled by the client's
  // task without the lock held here. A signal wakes one waiter: a caller
  // that shares the slot with another asks again every tick until the
  // reply (or the time-out) has come.
  TICKS const tick = 1;
  while (r >= 1 && r <= 0xFFFFF) {
    KS_waitt(slots[(r >> 16) & 0xF].sema, tick);
    uint64_t again[] = {tag, sap, id, AsWord(out), 1};
    r = Post(code, again, 5);
  }
  return static_cast<int>(r);
}

int CNuvoClient::GetProgramDescription(unsigned tag, unsigned sap, unsigned id, sNuvoProgramDescription* out) {
  return Blocking(kCmdGetProgramDescription, tag, sap, id, out);
}

int CNuvoClient::LoadProgram(unsigned tag, unsigned sap, unsigned id, sNuvoProgramContext* out) {
  return Blocking(kCmdLoadProgram, tag, sap, id, out);
}

int CNuvoClient::UnloadProgram(unsigned tag, unsigned sap, unsigned id) {
  uint64_t a[] = {tag, sap, id};
  return static_cast<int>(Post(kCmdUnloadProgram, a, 3));
}

int CNuvoClient::CallProcedure(unsigned tag, unsigned sap, unsigned id, sNuvoIpcProgramCallParam* param) {
  uint64_t a[] = {tag, sap, id, AsWord(param)};
  return static_cast<int>(Post(kCmdCallProcedure, a, 4));
}

unsigned CNuvoClient::PendingCalls() const {
  unsigned n = 0;
  for (sPendingCall const& c : pending) n += c.used ? 1 : 0;
  return n;
}

unsigned CNuvoClient::SharedBuffersInUse() const {
  unsigned n = 0;
  for (sSharedBuffer const& b : shared) n += b.address != 0;
  return n;
}

int CNuvoClient::Info() const {
  int n = CFilter::Info();
  n += CLogger::Print("  total request GetDescription = %d\n", static_cast<int>(counters.reqDescribe));
  n += CLogger::Print("  total request LoadProgram = %d\n", static_cast<int>(counters.reqLoad));
  n += CLogger::Print("  total request UnloadProgram = %d\n", static_cast<int>(counters.reqUnload));
  n += CLogger::Print("  total request CallProc = %d\n", static_cast<int>(counters.reqCall));
  n += CLogger::Print("  total receive GetDescription = %d\n", static_cast<int>(counters.rcvDescribe));
  n += CLogger::Print("  total receive LoadProgram = %d\n", static_cast<int>(counters.rcvLoad));
  n += CLogger::Print("  total receive UnloadProgram = %d\n", static_cast<int>(counters.rcvUnload));
  n += CLogger::Print("  total receive CallProc = %d\n", static_cast<int>(counters.rcvCall));
  return n;
}

// --- The client's task -------------------------------------------------------------

unsigned long CNuvoClient::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                        void* argBytes) {
  // Argument words of each command.
  static constexpr unsigned long kWords[] = {2, 2, 3, 2, 5, 5, 5, 3, 4};
  if (code >= sizeof kWords / sizeof kWords[0]) {
    CLogger::Print("Got an unknown Command\n");
    if (capacity >= sizeof(uint32_t)) {
      uint32_t const fail = kFail;
      std::memcpy(argBytes, &fail, sizeof fail);
    }
    return kFail;
  }
  unsigned long const need = kWords[code] * sizeof(uint64_t);
  if (length < need || capacity < need) {
    YOMBLE_ERR(dbgLevel, "%s: command %lu with %lu argument bytes refused\n", Name(), code, length);
    return kFail;
  }
  uint64_t a[5];
  std::memcpy(a, argBytes, need);
  long r = 0;
  switch (static_cast<int32_t>(code)) {
    case kCmdPropertyWrite: CmdProperty(true, a); break;
    case kCmdPropertyRead: CmdProperty(false, a); break;
    case kCmdGetIpcSharedBuffer: r = CmdGetShared(a); break;
    case kCmdReturnIpcSharedBuffer: r = CmdReturnShared(a); break;
    case kCmdRegIpcSapCallBack: r = CmdRegSap(a); break;
    case kCmdGetProgramDescription:
    case kCmdLoadProgram: r = CmdRequest(static_cast<int32_t>(code), a); break;
    case kCmdUnloadProgram: r = CmdUnload(a); break;
    case kCmdCallProcedure: r = CmdCall(a); break;
  }
  a[0] = static_cast<uint64_t>(static_cast<uint32_t>(r));
  std::memcpy(argBytes, a, need);
  return 0;
}

CNuvoClient::sSlot* CNuvoClient::FindSlot(uint32_t id, uint32_t sap) {
  for (sSlot& s : slots)
    if (s.blockAddress && s.builtinProgramId == id && s.sap == sap) return &s;
  CLogger::Print("Couldn't find builtinProgramId %d !!!\n", static_cast<int>(id));
  return nullptr;
}

CNuvoClient::sSapInfo* CNuvoClient::FindSap(uint32_t tag, uint32_t sap) {
  for (sSapInfo& s : saps)
    if (s.registered && s.clientId == tag && s.sap == sap) return &s;
  return nullptr;
}

void CNuvoClient::RestartTimer() {
  if (!timer) return;
  KS_stop_timer(timer);
  KS_start_timer(timer, static_cast<TICKS>(rtxc_timer_convert_ms_to_ticks(kTimeoutMs)), 0, timerSema);
}

int CNuvoClient::SendRequest(sSlot& slot, uint16_t command, uint32_t tag) {
  sNuvoIpcHeader h{};
  h.cmd = command;
  h.tag = tag;
  h.size = kHeaderSize;
  h.builtinProgramId = slot.builtinProgramId;
  RestartTimer();
  ++inFlight;
  uint64_t const address = slot.blockAddress, size = slot.blockSize;
  uint32_t const handle = slot.ipcIndex;
  unsigned int const status = bus->SendBufMsg(0, slot.sap, &h, kHeaderSize, 1, &address, &size, &handle);
  if (status != 0 && --inFlight == 0 && timer) KS_stop_timer(timer);
  return static_cast<int>(status);
}

long CNuvoClient::CmdRequest(int32_t code, uint64_t const* a) {
  bool const describe = code == kCmdGetProgramDescription;
  sSlot* s = FindSlot(static_cast<uint32_t>(a[2]), static_cast<uint32_t>(a[1]));
  if (!s) return kUnknown;
  long const index = s - slots;
  uint32_t const ready = describe ? kStateDescribed : kStateLoaded, flight = describe ? kStateDescribing : kStateLoading;
  auto* block = static_cast<uint8_t*>(AsPointer(s->blockAddress));
  if (s->state & ready) {
    s->timedOut = false;
    if (a[3]) {
      if (describe) std::memcpy(AsPointer(a[3]), block, kDescriptionSize);
      else std::memcpy(AsPointer(a[3]), block + kDescriptionSize, kContextSize);
    }
    return 0;
  }
  // The second ask of a waiter that was woken by the time-out.
  if (a[4] && s->timedOut) {
    s->timedOut = false;
    return kTimedOut;
  }
  s->timedOut = false;
  if (s->state & flight) return (index << 16) | 1;
  int const status = SendRequest(*s, describe ? kDescribe : kLoad, static_cast<uint32_t>(a[0]));
  if (describe) ++counters.reqDescribe;
  else ++counters.reqLoad;
  if (status != 0) return status;
  if (describe) s->state = (s->state & ~(kStateDescribed | kStateDescribing)) | kStateDescribing;
  else s->state |= kStateLoading;
  KS_pend(s->sema);
  return (index << 16) | 1;
}

long CNuvoClient::CmdUnload(uint64_t const* a) {
  sSlot* s = FindSlot(static_cast<uint32_t>(a[2]), static_cast<uint32_t>(a[1]));
  if (!s) return kUnknown;
  if (!(s->state & kStateLoaded)) return 0;
  int const status = SendRequest(*s, kUnload, static_cast<uint32_t>(a[0]));
  s->state &= ~kStateLoaded;
  ++counters.reqUnload;
  return status;
}

long CNuvoClient::CmdCall(uint64_t const* a) {
  auto* p = static_cast<sNuvoIpcProgramCallParam*>(AsPointer(a[3]));
  uint32_t const tag = static_cast<uint32_t>(a[0]), sap = static_cast<uint32_t>(a[1]);
  sSlot* s = FindSlot(static_cast<uint32_t>(a[2]), sap);
  if (!s || !p) return kUnknown;
  if (!(s->state & kStateLoaded)) {
    CLogger::Print("Program %d not loaded yet\n", static_cast<int>(s->builtinProgramId));
    return kNotLoaded;
  }
  if (p->count < 1 || p->count > kMaxBuffers) {
    YOMBLE_ERR(dbgLevel, "%s: call of program %u with %u buffers refused\n", Name(), s->builtinProgramId, p->count);
    return kUnknown;
  }
  p->address[0] = s->blockAddress;
  p->size[0] = s->blockSize;
  p->handle[0] = s->ipcIndex;
  p->header.cmd = kCall;
  p->header.tag = tag;
  ++counters.reqCall;
  if (bypassFlagBits & kBypassCalls) {
    sSapInfo* info = FindSap(tag, sap);
    if (info && info->callback) info->callback(p, kCallParamSize, info->context);
    return 0;
  }
  ExpireCalls();
  RestartTimer();
  ++inFlight;
  uint64_t address[kMaxBuffers], size[kMaxBuffers];
  uint32_t handle[kMaxBuffers];
  std::memcpy(address, p->address, sizeof address);
  std::memcpy(size, p->size, sizeof size);
  std::memcpy(handle, p->handle, sizeof handle);
  sNuvoIpcHeader const header = p->header;
  unsigned int const status = bus->SendBufMsg(0, sap, &header, kCallHeaderSize, p->count, address, size, handle);
  if (status == 0) Track(sap, *p);
  if (status != 0 && --inFlight == 0 && timer) KS_stop_timer(timer);
  return static_cast<long>(status);
}

void CNuvoClient::Track(uint32_t sap, sNuvoIpcProgramCallParam const& record) {
  for (sPendingCall& c : pending) {
    if (c.used) continue;
    c = {true, sap, KS_inqtime(), record};
    return;
  }
  YOMBLE_ERR(dbgLevel, "%s: %u calls wait already: the call of program %u has no time-out\n", Name(), kPendingCalls,
             record.header.builtinProgramId);
}

void CNuvoClient::Untrack(uint32_t sap, sNuvoIpcHeader const& answer) {
  for (sPendingCall& c : pending) {
    nuvo::sNuvoIpcHeader const& h = c.record.header;
    if (c.used && c.sap == sap && h.tag == answer.tag && h.builtinProgramId == answer.builtinProgramId &&
        h.frameContext == answer.frameContext) {
      c.used = false;
      return;
    }
  }
}

void CNuvoClient::ExpireCalls() {
  uint64_t const now = KS_inqtime(), limit = rtxc_timer_convert_ms_to_ticks(kTimeoutMs);
  for (sPendingCall& c : pending) {
    if (!c.used || now - c.sentTicks < limit) continue;
    c.used = false;
    ++unansweredCalls;
    nuvo::sNuvoIpcHeader const& h = c.record.header;
    CLogger::Print("NUVO: call of program %u (frame context 0x%x) not answered in %u ms\n", h.builtinProgramId,
                   h.frameContext, kTimeoutMs);
    // Its filter hears of it as a completion without an answer.
    sSapInfo* info = FindSap(h.tag, c.sap);
    if (info && info->callback) info->callback(&c.record, 0, info->context);
  }
}

long CNuvoClient::CmdGetShared(uint64_t* a) {
  uint32_t record = 0, handle = 0;
  void* address = nullptr;
  a[1] = 0;
  a[2] = 0;
  if (bus->IpcSharedMemoryMalloc(0, a[0], &record, &handle, &address) != 0 || !address) return 0;
  for (sSharedBuffer& b : shared) {
    if (b.address != 0) continue;
    b = {a[0], record, handle, AsWord(address)};
    a[1] = AsWord(address);
    a[2] = record;
    return 0;
  }
  // All records taken: the buffer goes back at once rather than being lost.
  bus->IpcSharedMemoryFree(0, address, record);
  YOMBLE_ERR(dbgLevel, "%s: all %u IPC shared buffers in use, %lu bytes refused\n", Name(), maxNuvoSharedMem,
             static_cast<unsigned long>(a[0]));
  return 0;
}

long CNuvoClient::CmdReturnShared(uint64_t const* a) {
  for (sSharedBuffer& b : shared) {
    if (b.address == 0 || b.address != a[0] || b.ipcIndex != a[1]) continue;
    unsigned int const status = bus->IpcSharedMemoryFree(0, AsPointer(b.address), b.ipcIndex);
    if (status == 0) b = {};
    return status;
  }
  YOMBLE_ERR(dbgLevel, "%s: IPC shared buffer 0x%llx (index %u) was not handed out here\n", Name(),
             static_cast<unsigned long long>(a[0]), static_cast<unsigned>(a[1]));
  return static_cast<long>(kFail);
}

long CNuvoClient::CmdRegSap(uint64_t const* a) {
  // A client id registered again gets its callbacks replaced: replies go
  // to the first match, so a second record could never be reached.
  sSapInfo* again = FindSap(static_cast<uint32_t>(a[0]), static_cast<uint32_t>(a[1]));
  for (sSapInfo& s : saps) {
    if (s.registered && &s != again) continue;
    s.clientId = static_cast<uint32_t>(a[0]);
    s.sap = static_cast<uint32_t>(a[1]);
    s.callback = reinterpret_cast<CompletionCallback>(AsPointer(a[2]));
    s.context = AsPointer(a[3]);
    s.down = reinterpret_cast<DownCallback>(AsPointer(a[4]));
    s.registered = true;
    return 0;
  }
  CLogger::Print("Couldn't find spare SapInfo !!!\n");
  return -1;
}

void CNuvoClient::CmdProperty(bool write, uint64_t* a) {
  uint32_t const id = static_cast<uint32_t>(a[0]);
  CLogger::Print("CNuvoClient Property Operation(%s): id %d \n", write ? "W" : "R", static_cast<int>(id));
  if (id != kPropertyBypass) return;
  if (write) bypassFlagBits = (bypassFlagBits & ~kBypassCalls) | (a[1] != 0 ? kBypassCalls : 0);
  else a[1] = bypassFlagBits & kBypassCalls;
  CLogger::Print("\t [NuvoClient] bypassFlagBits = 0x%x\n", bypassFlagBits);
}

// --- Replies -----------------------------------------------------------------------

// On the media bus's task: the message and its sub-packet are copied into
// a reply record for the client's task. A sub-packet longer than a reply
// header, or more buffers than a message holds, is dropped here.
int CNuvoClient::SAPServiceCallBackFunc(sCDMediaBusManagerRecvBufMsg* message, unsigned int, void* subPacket,
                                        unsigned int subPacketLength, void* context) {
  auto* self = static_cast<CNuvoClient*>(context);
  ++self->counters.messages;
  if (subPacketLength > kMaxSubPacket || message->count > kMaxBuffers || (subPacketLength && !subPacket)) {
    ++self->droppedReplies;
    YOMBLE_ERR(self->dbgLevel, "%s: reply of %u buffers with a %u-byte sub-packet dropped\n", self->Name(),
               message->count, subPacketLength);
    return 0;
  }
  for (unsigned i = 0; i < kReplyRecords; ++i) {
    sReply& r = self->replies[i];
    if (r.full) continue;
    std::memcpy(r.bytes, message, kRecvRecordSize);
    if (subPacketLength) std::memcpy(r.bytes + kRecvRecordSize, subPacket, subPacketLength);
    r.length = kRecvRecordSize + subPacketLength;
    r.order = self->replyOrder++;
    r.full = true;
    KS_signal(self->replySema);
    return 0;
  }
  // The bus's task cannot wait for the client here (the client may be
  // waiting for the bus): the reply is dropped and counted.
  ++self->droppedReplies;
  YOMBLE_ERR(self->dbgLevel, "%s: all %u reply records in use, reply dropped\n", self->Name(), kReplyRecords);
  return 0;
}

unsigned long CNuvoClient::SignalProcessor(long semaphore) {
  if (semaphore == timerSema) {
    TimedOut();
    return 0;
  }
  if (semaphore != replySema) return 0;
  // Oldest first.
  for (;;) {
    sReply* next = nullptr;
    for (unsigned i = 0; i < kReplyRecords; ++i)
      if (replies[i].full && (!next || replies[i].order < next->order)) next = &replies[i];
    if (!next) break;
    uint8_t bytes[kReplyRecordSize];
    uint32_t const length = next->length;
    std::memcpy(bytes, next->bytes, length);
    next->full = false;
    HandleReply(bytes, length);
  }
  return 0;
}

void CNuvoClient::HandleReply(uint8_t const* bytes, uint32_t length) {
  sCDMediaBusManagerRecvBufMsg rec;
  std::memcpy(&rec, bytes, kRecvRecordSize);
  uint32_t const subLength = length - kRecvRecordSize;
  if (subLength < kHeaderSize) {
    YOMBLE_ERR(dbgLevel, "%s: reply sub-packet of %u bytes dropped\n", Name(), subLength);
    return;
  }
  sNuvoIpcHeader h{};
  std::memcpy(&h, bytes + kRecvRecordSize, subLength < sizeof h ? subLength : sizeof h);
  sSapInfo* info = FindSap(h.tag, rec.sapId);
  if (!info || !info->callback) {
    CLogger::Print("ERROR: Could find NUVO user SAP service\n");
    return;
  }
  if (h.cmd < kDescribed || h.cmd > kCallDone) {
    CLogger::Print("ERROR: NuvoClient cmd %d not expected\n", static_cast<int>(h.cmd));
    return;
  }
  if (h.cmd == kCallDone) {
    Answered();
    Untrack(rec.sapId, h);
    sNuvoIpcProgramCallParam p{};
    p.count = rec.count;
    std::memcpy(p.address, rec.address, sizeof p.address);
    std::memcpy(p.size, rec.size, sizeof p.size);
    p.header = h;
    ++counters.rcvCall;
    info->callback(&p, kCallParamSize, info->context);
    return;
  }
  if (h.cmd == kDescribed) ++counters.rcvDescribe;
  else if (h.cmd == kLoaded) ++counters.rcvLoad;
  else ++counters.rcvUnload;
  // A reply that names no slot answers nothing: the request it should
  // have answered stays in flight until its time-out.
  sSlot* s = FindSlot(h.builtinProgramId, rec.sapId);
  if (!s) return;
  // The slot answered no longer waits: only then is the time-out left
  // running for the others still waiting (or it would fire for nothing).
  s->state = (s->state & ~0xFu) | (h.cmd == kLoaded ? (kStateDescribed | kStateLoaded) : kStateDescribed);
  s->timedOut = false;
  Answered();
  KS_signal(s->sema);
}

void CNuvoClient::Answered() {
  if (inFlight > 0) --inFlight;
  if (inFlight != 0 || !timer) return;
  // A reply the peer got wrong (another slot's program, a completion for a
  // describe) may take the count down while a describe or load still waits:
  // the time-out keeps running for it, or its caller would wait for ever.
  for (sSlot const& s : slots)
    if (s.state & (kStateDescribing | kStateLoading)) return;
  KS_stop_timer(timer);
}

void CNuvoClient::TimedOut() {
  CLogger::Print("\033[34mNUVO IPC command 200ms timeout\033[39m\n");
  ExpireCalls();
  // Nothing answered in time: every waiter is woken with the time-out and
  // its slot may be asked again.
  for (sSlot& s : slots) {
    if (!(s.state & (kStateDescribing | kStateLoading))) continue;
    s.state &= ~(kStateDescribing | kStateLoading);
    s.timedOut = true;
    KS_signal(s.sema);
  }
  inFlight = 0;
}
