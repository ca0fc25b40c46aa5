#include "yomble/rtxc/controller.h"

#include "bsp/cache.h"
#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {
SEMA Take() { return CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0; }
void Give(SEMA s) {
  if (s && CSemaphorePool::instance) CSemaphorePool::instance->ObjectReturn(s);
}
void* At(uint32_t address) { return reinterpret_cast<void*>(uint64_t{address}); }
// The line tags of a command record's entries in the wiring log, the same
// in every image so that a host reading the log knows them.
constexpr unsigned long kWireTag = 295, kUnwireTag = 314;
}  // namespace

CController::CController(char const* name, CObject* parent, int priority_, bool waitFirst, CChannelManager* in,
                         unsigned long inIndex, CChannelManager* out, unsigned long outIndex)
    : CObject(name, parent),
      inbound(in),
      inboundIndex(inIndex),
      t2h(out),
      t2hIndex(outIndex),
      waitFirstInternal(waitFirst),
      priority(priority_) {}

CController::~CController() {
  if (task) {
    internalCode = kEndCode;
    KS_signal(internalRequest);
    KS_wait(internalDone);
    while (CTaskPool::instance && CTaskPool::instance->IsAlive(task)) KS_delay(0, 1);
  }
  for (unsigned long i = 0; i < signalCount && waitList; ++i) {
    Give(waitList[3 + i]);
    if (CSignalPool::instance) CSignalPool::instance->Return();
  }
  Give(internalRequest);
  Give(internalDone);
  Give(inboundDoorbell);
  Give(t2hDoorbell);
  _yombleFree(waitList);
}

unsigned int CController::Spawn(unsigned long stackSize, unsigned long signals, long const* extra, bool fp) {
  if (task || (signals && !extra)) return kIOPFailure;
  internalRequest = Take();
  internalDone = Take();
  inboundDoorbell = Take();
  t2hDoorbell = Take();
  waitList = static_cast<SEMA*>(_yombleCalloc(signals + 4, sizeof(SEMA)));
  if (!internalRequest || !internalDone || !inboundDoorbell || !t2hDoorbell || !waitList) return kIOPFailure;
  signalCount = signals;
  waitCount = signals + 4;
  waitList[0] = internalRequest;
  waitList[1] = inboundDoorbell;
  waitList[2] = t2hDoorbell;
  for (unsigned long i = 0; i < signals; ++i) waitList[3 + i] = extra[i];
  for (unsigned long i = 0; i + 1 < waitCount; ++i) KS_pend(waitList[i]);
  KS_pend(internalDone);
  task = CTaskPool::instance ? CTaskPool::instance->Spawn(Name(), priority, stackSize, Task, this, fp) : 0;
  if (!task) return kIOPFailure;
  KS_wait(internalRequest);  // the task has registered its channels
  KS_signal(internalDone);
  return 0;
}

void CController::Signal(void* semaphore) { KS_signal(static_cast<SEMA>(reinterpret_cast<intptr_t>(semaphore))); }

void CController::Task() {
  auto* c = static_cast<CController*>(KS_inqtask_arg(0));
  if (c->inbound)
    c->inboundHandle =
        c->inbound->RegisterByIndex(c->inboundIndex, Signal, reinterpret_cast<void*>(c->inboundDoorbell));
  if (c->t2h)
    c->t2hHandle = c->t2h->RegisterByIndex(c->t2hIndex, Signal, reinterpret_cast<void*>(c->t2hDoorbell));
  KS_signal(c->internalRequest);
  KS_wait(c->internalDone);
  c->Loop();
  if (c->t2h && c->t2hHandle) c->t2h->Unregister(c->t2hHandle);
  if (c->inbound && c->inboundHandle) c->inbound->Unregister(c->inboundHandle);
  CTaskPool::instance->Terminate(0);
}

bool CController::Internal(unsigned int code) {
  if (code == kEndCode) {
    KS_signal(internalDone);
    return false;
  }
  CmdInternalProcessor(code);
  KS_signal(internalDone);
  return true;
}

void CController::Loop() {
  bool serving = true;
  if (waitFirstInternal) {
    KS_wait(internalRequest);
    serving = Internal(internalCode);
  }
  while (serving) {
    const SEMA s = KS_waitm(waitList);
    if (s == internalRequest) {
      serving = Internal(internalCode);
    } else if (s == inboundDoorbell) {
      CmdProcess();
    } else if (s) {
      SignalProcessor(s);
      processedSignals++;
    }
  }
  // An extra signal left raised goes back to the pool consumed, also when
  // the task ended before its first internal command.
  for (unsigned long i = 0; i < signalCount; ++i)
    if (KS_inqsema(waitList[3 + i]) == SEMA_DONE) KS_wait(waitList[3 + i]);
}

void CController::CmdInternal(unsigned int code) {
  if (!task) return;
  internalCode = code;
  KS_signal(internalRequest);
  KS_wait(internalDone);
}

unsigned int CController::Post(void* message, unsigned int size) {
  if (!inboundHandle || !message) return kIOPFailure;
  WriteBackDataCacheRange(message, size);
  return IOProcessorChannelSend(inboundHandle, static_cast<uint32_t>(reinterpret_cast<uint64_t>(message)), size, 0);
}

unsigned int CController::PostCmdSynchronous(void* message, unsigned int size, unsigned int* replySize) {
  if (!t2hHandle || !message) return kIOPFailure;
  WriteBackDataCacheRange(message, size);
  KS_pend(t2hDoorbell);
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uint64_t>(message));
  if (IOProcessorChannelSend(t2hHandle, address, size, replySize ? *replySize : 0) != 0) return kIOPFailure;
  uint32_t a = 0, s = 0, g = 0;
  unsigned int status;
  while ((status = IOProcessorChannelReceive(t2hHandle, &a, &s, &g)) != 0) KS_wait(t2hDoorbell);
  // The answer is read in place, in the record that was sent, and never
  // past its end.
  if (s > size) {
    YOMBLE_ERR(dbgLevel, "%s: host answered %u bytes for a %u-byte record", Name(), s, size);
    s = size;
  }
  if (a != address) YOMBLE_ERR(dbgLevel, "%s: host answered at %#x for the record at %#x", Name(), a, address);
  if (replySize) *replySize = s;
  if (s) InvalidateDataCacheRange(message, s);
  return status;
}

unsigned int CController::CmdProcess() {
  uint32_t address = 0, size = 0, argument = 0;
  unsigned int status;
  while ((status = IOProcessorChannelReceive(inboundHandle, &address, &size, &argument)) == 0) {
    processedCommands++;
    if (!IOProcessorRangeValid(address, size) || size == 0) {
      // Nothing is read or written through it; the slot goes back empty so
      // that the ring keeps its order.
      refusedCommands++;
      YOMBLE_ERR(dbgLevel, "%s: command at %#x (%u bytes) outside the shared window", Name(), address, size);
      IOProcessorChannelSend(inboundHandle, address, 0, 0);
      continue;
    }
    void* message = At(address);
    const bool wiring = CMMU::instance && CMMU::instance->PageWiring();
    if (wiring) CMMU::instance->WireShared(message, size, 0, kWireTag, false);
    InvalidateDataCacheRange(message, size);
    unsigned int replySize = argument;
    if (CmdProcessor(message, size, &replySize) == 0 && replySize != 0) {
      if (replySize > size) {
        YOMBLE_ERR(dbgLevel, "%s: reply of %u bytes cut to its %u-byte record", Name(), replySize, size);
        replySize = size;
      }
      WriteBackDataCacheRange(message, replySize);
      IOProcessorChannelSend(inboundHandle, address, replySize, 0);
    }
    if (wiring) CMMU::instance->UnwireShared(message, size, 0, kUnwireTag);
  }
  return status;
}

int CController::Info() const {
  tOutputter out = Outputter();
  int n = CObject::Info();
  if (!task) return n;
  n += out("  Thread = %#x, priority = %d\n", static_cast<unsigned>(task), priority);
  n += out("  chMan = %p, [%s], index = %zu\n", static_cast<void*>(inbound), inbound ? inbound->Name() : "NULL",
           static_cast<size_t>(inboundIndex));
  n += out("  chManT2H = %p, [%s], index = %zu\n", static_cast<void*>(t2h), t2h ? t2h->Name() : "NULL",
           static_cast<size_t>(t2hIndex));
  n += out("  Semaphores =");
  for (unsigned long i = 0; i < waitCount; ++i) n += out(" %#02lx", static_cast<unsigned long>(waitList[i]));
  n += out("\n");
  n += out("  Processed commands = %zu\n", static_cast<size_t>(processedCommands));
  n += out("  Processed signals = %zu\n", static_cast<size_t>(processedSignals));
  return n;
}
