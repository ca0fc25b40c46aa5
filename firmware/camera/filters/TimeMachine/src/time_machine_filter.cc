// The frame history's kernel object: its task serves the frame history's
// inputs and commands; the frame history reaches the filter's pools and
// pipes through it.
#include "camera/time_machine_filter.h"

#include <cstring>

#include "camera/buffer_access.h"
#include "camera/system_utilities.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pools.h"

using namespace timemachine;

CTimeMachineFilter::CTimeMachineFilter(char const* name, CObject* parent, int priority, unsigned long maxDepth,
                                       unsigned long syncDepth)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInPins, kOutPins, kPools),
      // The history keeps the name it is given for its log lines: the
      // filter's own copy, since the caller's may be a temporary.
      history(Name(), kChannels, maxDepth, syncDepth, this) {
  spawned = SpawnWithSignal(kStack, &signalSema, false) == 0;
}

CTimeMachineFilter::~CTimeMachineFilter() = default;

unsigned int CTimeMachineFilter::Command(uint32_t code, void* record, uint32_t length) {
  if (!spawned || length > yombleMsg::kCmdArgs || (length && !record)) return 0xFFFFFFFF;
  sCIOObjectCmd cmd;
  CmdBuild(&cmd, CmdSequenceNext(), static_cast<int32_t>(code), length);
  if (length) std::memcpy(cmd.msg.cmd.args, record, length);
  unsigned int const r = Cmd(&cmd, -1);
  if (r != 0) return 0xFFFFFFFF;
  if (length) std::memcpy(record, cmd.msg.cmd.args, length);
  return cmd.msg.reserved;
}

unsigned long CTimeMachineFilter::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  sCIOObjectCmd* current = CmdCurrent();
  unsigned long const status = history.CmdProcessor(static_cast<uint32_t>(code), args, length);
  // A record from the mailbox carries the status back.
  if (current && current->msg.cmd.args == args) current->msg.reserved = static_cast<uint32_t>(status);
  return 0;
}

void CTimeMachineFilter::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                         unsigned long extraLength, void* extra) {
  history.BufferProcessor(input, count, buffers, extraLength, extra);
}

CBuffer* CTimeMachineFilter::PoolGet(unsigned long ch, unsigned slot) {
  return slot < kPools ? buffer_access::Take(Pool(ch * kPools + slot)) : nullptr;
}

bool CTimeMachineFilter::PoolExists(unsigned long ch, unsigned slot) {
  return slot < kPools && Pool(ch * kPools + slot) != nullptr;
}

void CTimeMachineFilter::Retain(CBuffer* b) {
  if (b) b->Retain(false, false);
}

void CTimeMachineFilter::Release(CBuffer* b) { buffer_access::Release(b); }

uint8_t* CTimeMachineFilter::Plane(CBuffer* b, unsigned plane, uint64_t* size) {
  return buffer_access::Plane(b, plane, size);
}

uint64_t CTimeMachineFilter::PlaneAddress(CBuffer* b, unsigned plane) {
  return buffer_access::PlaneAddress(b, plane);
}

bool CTimeMachineFilter::OutputBound(unsigned long ch, unsigned pin) {
  return pin < kOutPins && OutputPipe(ch * kOutPins + pin) != nullptr;
}

bool CTimeMachineFilter::PostOn(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                                unsigned long extraLength, void const* extra, int timeout) {
  yombleMsg msg;
  if (!OutputBound(ch, pin) || !yombleMsg::Refs(&msg, count, buffers, extraLength, extra)) return false;
  return OutputPost(ch * kOutPins + pin, &msg, timeout) == 0;
}

bool CTimeMachineFilter::Post(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                              unsigned long extraLength, void const* extra) {
  return PostOn(ch, pin, count, buffers, extraLength, extra, 0);
}

bool CTimeMachineFilter::PostWaiting(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                                     unsigned long extraLength, void const* extra, unsigned ticks) {
  return PostOn(ch, pin, count, buffers, extraLength, extra, static_cast<int>(ticks));
}

uint64_t CTimeMachineFilter::TimeCode() { return IspTimeCodeGet(); }

bool CTimeMachineFilter::SignalWait(uint64_t semaphore, unsigned ticks) {
  return KS_waitt(static_cast<SEMA>(semaphore), static_cast<TICKS>(ticks)) == RC_GOOD;
}
