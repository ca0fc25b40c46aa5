#include "camera/afilter_base.h"

#include <algorithm>
#include <cstring>

#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/time_profiler.h"

CAFilterBase::CAFilterBase(char const* name, CObject* parent, int priority, int inputs, int outputs, int pools)
    : CFilter(name, parent, priority, static_cast<unsigned long>(inputs), static_cast<unsigned long>(outputs),
              static_cast<unsigned long>(pools)) {
  cmdPool = new CPool(kPoolBlocks, kPoolBlockSize, 1);
  runQueue = new CMsgQueue(cmdPool, this, kQueueDepth);
  deferQueue = new CMsgQueue(cmdPool, this, kQueueDepth);
  bUpdateSuspended = false;
  mProcessFreq = 1;
}

CAFilterBase::~CAFilterBase() {
  // Deferred commands that never ran go back to the pool first.
  if (deferQueue)
    while (CMsgQueue::sEntry* e = deferQueue->Get(nullptr)) deferQueue->Release(e);
  delete deferQueue;
  delete runQueue;
  delete cmdPool;
}

// --- posting -------------------------------------------------------------------------

unsigned int CAFilterBase::CmdPostAF(uint32_t id, void const* args, unsigned long argsLength, int timeout,
                                     void* reply, unsigned long replyLength) {
  if (argsLength == 0 || argsLength > yombleMsg::kCmdArgs || !args || replyLength > argsLength) return kAFRefused;
  sCIOObjectCmd record{};
  CIOObject::CmdBuild(&record, CmdSequenceNext(), static_cast<int32_t>(id), static_cast<uint32_t>(argsLength));
  record.msg.reserved = kAFRefused;
  std::memcpy(record.msg.cmd.args, args, argsLength);
  // The record lives on this stack, so it is never left in the mailbox
  // behind a sender that does not wait (a time-out of 0 waits too; the
  // effect of a deferred command still comes with the trigger).
  if (Cmd(&record, timeout == 0 ? -1 : timeout) != 0) return kAFRefused;
  unsigned int const status = record.msg.reserved;
  if (status == 0 && reply && replyLength) std::memcpy(reply, record.msg.cmd.args, replyLength);
  return status;
}

unsigned int CAFilterBase::Reset(bool now) {
  uint8_t const a[1] = {static_cast<uint8_t>(now ? 1 : 0)};
  return CmdPostAF(kAlgoFilterCmdReset, a, sizeof a, -1);
}
unsigned int CAFilterBase::UpdateSuspend(bool now) {
  uint8_t const a[1] = {static_cast<uint8_t>(now ? 1 : 0)};
  return CmdPostAF(kAlgoFilterCmdUpdateSuspend, a, sizeof a, -1);
}
unsigned int CAFilterBase::UpdateResume(bool now) {
  uint8_t const a[1] = {static_cast<uint8_t>(now ? 1 : 0)};
  return CmdPostAF(kAlgoFilterCmdUpdateResume, a, sizeof a, -1);
}

unsigned int CAFilterBase::PropertyWrite(unsigned int property, unsigned int value, int timeout) {
  uint8_t a[12] = {1};
  std::memcpy(a + 4, &property, 4);
  std::memcpy(a + 8, &value, 4);
  return CmdPostAF(kAlgoFilterCmdPropertyWrite, a, sizeof a, timeout);
}

unsigned int CAFilterBase::PropertyRead(unsigned int property, unsigned int* value) {
  uint8_t a[12] = {1};
  std::memcpy(a + 4, &property, 4);
  uint32_t const v = value ? *value : 0;
  std::memcpy(a + 8, &v, 4);
  unsigned int const r = CmdPostAF(kAlgoFilterCmdPropertyRead, a, sizeof a, -1, a, sizeof a);
  if (r == 0 && value) std::memcpy(value, a + 8, 4);
  return r;
}

unsigned int CAFilterBase::ProcessFreqSet(unsigned short frequency, bool now) {
  uint8_t a[4] = {static_cast<uint8_t>(now ? 1 : 0), 0};
  std::memcpy(a + 2, &frequency, 2);
  return CmdPostAF(kAlgoFilterCmdProcessFreqSet, a, sizeof a, -1);
}

// --- the filter's task -----------------------------------------------------------------

unsigned long CAFilterBase::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                         void* args) {
  unsigned int status = kAFRefused;
  auto* a = static_cast<uint8_t*>(args);
  sCommand const command = CommandFind(code);
  if (!command.handler) {
    YOMBLE_ERR(DbgLevelGet(), "%s: command %lu refused\n", Name(), code);
  } else if (!a || length < command.minLength) {
    YOMBLE_ERR(DbgLevelGet(), "%s: command %lu of %lu argument bytes refused (%lu needed)\n", Name(), code, length,
               command.minLength);
  } else if (a[0] || command.carriesPointer) {
    // The handler sees the larger of the arguments and the reply room.
    status = command.handler(this, code, std::max(length, capacity), a);
  } else {
    unsigned long const copy = std::min(std::max(length, capacity), kDeferredArgs);
    status = deferQueue ? deferQueue->Put(code, copy, a, &CAFilterBase::DeferredRun) : kAFRefused;
    if (status != 0) {
      status = kAFRefused;
      ++deferredLost;
      // Always reported: the sender learns of the loss, the log says which.
      CLogger::Print("WRN: %s: command %lu lost: deferral queue full\n", Name(), code);
    }
  }
  if (sCIOObjectCmd* record = CmdCurrent(); record && record->msg.cmd.args == args && capacity)
    record->msg.reserved = status;
  return status;
}

void CAFilterBase::DeferredRun(void* owner, unsigned long id, unsigned long size, void const* data) {
  auto* self = static_cast<CAFilterBase*>(owner);
  sCommand const command = self->CommandFind(id);
  if (!command.handler) return;
  // The copy is the queue's own block, handed over for this call.
  unsigned int const status = command.handler(self, id, size, const_cast<void*>(data));
  if (status != 0)
    YOMBLE_ERR(self->DbgLevelGet(), "%s: deferred command %lu failed: %#x\n", self->Name(), id, status);
}

void CAFilterBase::TriggerRun() {
  if (!deferQueue || !runQueue) return;
  while (CMsgQueue::sEntry* e = deferQueue->GetCmd())
    if (runQueue->Put(e) != 0) deferQueue->Release(e);
  runQueue->ProcessCmd();
}

void CAFilterBase::DataProcessor(unsigned long, unsigned long length, void* data) {
  if (!IsTrigger(length, data)) return;
  TriggerRun();
}

void CAFilterBase::TraceEvent(uint32_t id) {
  char const* name = GetString_eKTraceEventLog(id);
  if (CTimeProfiler* profiler = CTimeProfiler::instance)
    profiler->Profiling(name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT");
  if (CRPCClient* rpc = CRPCClient::instance) rpc->TracePost2Host(8, 8, id, static_cast<uint32_t>(KS_inqtask()), 0, 0);
}

int CAFilterBase::Info() const {
  int n = CFilter::Info();
  n += Outputter()("  bUpdateSuspended: %s\n", bUpdateSuspended ? "YES" : "NO");
  return n;
}
