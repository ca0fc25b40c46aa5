#include "camera/amf_base.h"

#include <algorithm>
#include <cstring>

#include "yomble/logger.h"
#include "yomble/rtxc/message.h"

#define AMF_ERR(...) YOMBLE_ERR(DbgLevelGet(), __VA_ARGS__)

CAMFBase::CAMFBase(char const* name, CObject* parent, int priority, unsigned long inChannels,
                   unsigned long outChannels, unsigned long inPorts, unsigned long outPorts,
                   unsigned long inputsPerPort, unsigned long outputsPerPort, unsigned long poolsPerPort)
    : CMultiFilter(name, parent, priority, inChannels, outChannels, inPorts, outPorts, inputsPerPort, outputsPerPort,
                   poolsPerPort) {
  pool = new CPool(kPoolBlocks, kPoolBlockSize, 1);
  readyQueue = new CMsgQueue(pool, this, kQueueDepth);
  deferredQueue = new CMsgQueue(pool, this, kQueueDepth);
  processFrequency = 1;
}

CAMFBase::~CAMFBase() {
  // Parked commands that never ran go back to the pool first.
  if (deferredQueue)
    while (CMsgQueue::sEntry* e = deferredQueue->Get(nullptr)) deferredQueue->Release(e);
  delete deferredQueue;
  delete readyQueue;
  delete pool;
}

void CAMFBase::ChannelStarted(unsigned long channel) { CMultiFilter::ChannelStarted(channel); }
void CAMFBase::ChannelStopped(unsigned long channel) { CMultiFilter::ChannelStopped(channel); }

// --- posting ---------------------------------------------------------------------

unsigned int CAMFBase::CmdPost3A(uint32_t id, unsigned long channel, bool runNow, void const* fields,
                                 unsigned long fieldsLength, int timeout, void* reply, unsigned long replyLength) {
  if (sAMFPayload::kFields + fieldsLength > yombleMsg::kCmdArgs || (fieldsLength && !fields) ||
      replyLength > fieldsLength)
    return kAMFRefused;
  sCIOObjectCmd record{};
  // Length: the command id and the payload; sequence: the counter before
  // its increment; class 4.
  CIOObject::CmdBuild(&record, CmdSequenceNext(), static_cast<int32_t>(id),
                      static_cast<uint32_t>(sAMFPayload::kFields + fieldsLength));
  record.msg.reserved = kAMFRefused;
  uint64_t const ch = channel;
  std::memcpy(record.msg.cmd.args + sAMFPayload::kChannel, &ch, sizeof ch);
  record.msg.cmd.args[sAMFPayload::kRunNow] = runNow ? 1 : 0;
  if (fieldsLength) std::memcpy(record.msg.cmd.args + sAMFPayload::kFields, fields, fieldsLength);
  // The record lives on this stack: it is never left in the mailbox behind
  // a sender that does not wait (a time-out of 0 waits for the answer).
  if (Cmd(&record, timeout == 0 ? -1 : timeout) != 0) return kAMFRefused;
  unsigned int const status = record.msg.reserved;
  if (status == 0 && reply && replyLength)
    std::memcpy(reply, record.msg.cmd.args + sAMFPayload::kFields, replyLength);
  return status;
}

unsigned int CAMFBase::Reset(unsigned long channel, bool runNow) {
  return CmdPost3A(kAMFCmdReset, channel, runNow, nullptr, 0, -1);
}
unsigned int CAMFBase::UpdateSuspend(unsigned long channel, bool runNow) {
  return CmdPost3A(kAMFCmdUpdateSuspend, channel, runNow, nullptr, 0, -1);
}
unsigned int CAMFBase::UpdateResume(unsigned long channel, bool runNow) {
  return CmdPost3A(kAMFCmdUpdateResume, channel, runNow, nullptr, 0, -1);
}

unsigned int CAMFBase::PropertyWrite(unsigned long channel, unsigned int property, unsigned int value,
                                     int timeout) {
  uint32_t const f[2] = {property, value};
  return CmdPost3A(kAMFCmdPropertyWrite, channel, true, f, sizeof f, timeout);
}

unsigned int CAMFBase::PropertyRead(unsigned long channel, unsigned int property, unsigned int* value) {
  uint32_t f[2] = {property, value ? *value : 0};
  unsigned int const r = CmdPost3A(kAMFCmdPropertyRead, channel, true, f, sizeof f, -1, f, sizeof f);
  if (r == 0 && value) *value = f[1];
  return r;
}

unsigned int CAMFBase::ProcessFreqSet(unsigned long channel, unsigned short frequency, bool runNow) {
  return CmdPost3A(kAMFCmdProcessFreqSet, channel, runNow, &frequency, sizeof frequency, -1);
}

// --- the filter's task -------------------------------------------------------------

unsigned long CAMFBase::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
  unsigned int status = kAMFRefused;
  auto* payload = static_cast<uint8_t*>(args);
  if (payload && length >= sAMFPayload::kFields) {
    uint64_t channel = 0;
    std::memcpy(&channel, payload + sAMFPayload::kChannel, sizeof channel);
    channel &= kChannelMask;
    std::memcpy(payload + sAMFPayload::kChannel, &channel, sizeof channel);
    sCommand const command = CommandFind(code);
    if (!ChannelInMF(channel) || !ChannelHasState(channel)) {
      AMF_ERR("%s: command (%zu) send to wrong channel %zu\n", Name(), static_cast<size_t>(code),
              static_cast<size_t>(channel));
    } else if (!command.handler) {
      AMF_ERR("%s: Unknown command (%zu)", Name(), static_cast<size_t>(code));
    } else if (payload[sAMFPayload::kRunNow] || command.carriesPointer) {
      status = command.handler(this, code, length, payload);
    } else {
      // The copy holds the payload and the room the sender left for its
      // reply (156 bytes when it waits).
      unsigned long const copy = std::min<unsigned long>(std::max(length, capacity), CMsgQueue::kCmdData);
      status = deferredQueue ? deferredQueue->Put(code, copy, payload, &CAMFBase::ParkedRun) : kAMFRefused;
      if (status != 0) AMF_ERR("%s: command (%zu) refused: deferred queue full\n", Name(), static_cast<size_t>(code));
    }
  } else {
    AMF_ERR("%s: command (%zu) too short (%zu bytes)\n", Name(), static_cast<size_t>(code),
            static_cast<size_t>(length));
  }
  if (sCIOObjectCmd* record = CmdCurrent(); record && record->msg.cmd.args == args && capacity)
    record->msg.reserved = status;
  return status;
}

void CAMFBase::ParkedRun(void* owner, unsigned long id, unsigned long size, void const* data) {
  auto* self = static_cast<CAMFBase*>(owner);
  sCommand const command = self->CommandFind(id);
  if (!command.handler) return;
  // The pool copy is the queue's own block, handed over for this call.
  unsigned int const status = command.handler(self, id, size, const_cast<void*>(data));
  if (status != 0) YOMBLE_ERR(self->DbgLevelGet(), "%s: parked command (%zu) failed: %#x\n", self->Name(),
                              static_cast<size_t>(id), status);
}

void CAMFBase::TriggerRun() {
  if (!deferredQueue || !readyQueue) return;
  while (CMsgQueue::sEntry* e = deferredQueue->GetCmd())
    if (readyQueue->Put(e) != 0) deferredQueue->Release(e);
  readyQueue->ProcessCmd();
}

void CAMFBase::DataProcessor(unsigned long, unsigned long length, void* data) {
  if (!IsTrigger(length, data)) return;
  TriggerRun();
}
