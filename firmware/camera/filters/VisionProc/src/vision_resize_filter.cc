// The vision-resize filter's kernel object: its task, the done
// semaphore signalled by the unit's interrupt, its pools and pipes.
#include "camera/vision_resize_filter.h"

#include <cstring>

#include "camera/buffer_access.h"
#include "camera/config_drv.h"
#include "soc/access.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pools.h"

CVisionResizeFilterWendo::CVisionResizeFilterWendo(char const* name, CObject* parent, int priority,
                                                   unsigned long channel, bool infrared, CConfigDrv* config_)
    : CFilter(name, parent, priority, 1, 2, 3),
      CVisionResDriversWendo(name, infrared, config_),
      // The filter's lines name it by the object's own copy of the name
      // (the caller's may be a buffer it reuses).
      filter(CFilter::Name(), channel, infrared, this),
      config(config_) {
  if (config)
    interrupt = config->InterruptRegister(static_cast<eRivuInterruptSource>(kDoneSource), &ISRDMADoneIRQ, this);
  if (CSemaphorePool::instance && CSignalPool::instance && CSignalPool::instance->Acquire()) {
    doneSema = CSemaphorePool::instance->ObjectAcquire();
    if (doneSema)
      spawned = Spawn(kStack, 1, &doneSema, false) == 0;
    else
      CSignalPool::instance->Return();
  }
}

CVisionResizeFilterWendo::~CVisionResizeFilterWendo() {
  if (config && interrupt != 0xFFFFFFFF) config->InterruptUnregister(static_cast<int>(interrupt));
}

int CVisionResizeFilterWendo::ISRDMADoneIRQ(void* context, unsigned int s, eRivuInterruptSource) {
  auto* f = static_cast<CVisionResizeFilterWendo*>(context);
  if (f && (s & 4) && f->doneSema) {
    f->status = f->status | s;
    KS_signal(f->doneSema);
  }
  return 1;
}

unsigned long CVisionResizeFilterWendo::SignalProcessor(long sema) {
  if (sema != doneSema) return 0;
  uint32_t const s = status;
  status = 0;
  filter.ISRDMADoneIRQ(s);
  filter.SignalProcessor();
  return 0;
}

unsigned int CVisionResizeFilterWendo::Command(uint32_t code, void* args, uint32_t length) {
  if (!spawned || length > yombleMsg::kCmdArgs || (length && !args)) return 0xFFFFFFFF;
  sCIOObjectCmd cmd;
  CmdBuild(&cmd, CmdSequenceNext(), static_cast<int32_t>(code), length);
  if (length) std::memcpy(cmd.msg.cmd.args, args, length);
  if (Cmd(&cmd, -1) != 0) return 0xFFFFFFFF;
  if (length) std::memcpy(args, cmd.msg.cmd.args, length);
  return cmd.msg.reserved;
}

unsigned long CVisionResizeFilterWendo::CmdProcessor(unsigned long code, unsigned long length, unsigned long,
                                                     void* args) {
  sCIOObjectCmd* current = CmdCurrent();
  // The record's arguments need not be aligned: copied out and back.
  uint8_t a[yombleMsg::kCmdArgs] = {};
  unsigned long const n = length < sizeof a ? length : sizeof a;
  if (args && n) std::memcpy(a, args, n);
  unsigned long const r = filter.CmdProcessor(static_cast<uint32_t>(code), a, n);
  if (args && n) std::memcpy(args, a, n);
  if (current && current->msg.cmd.args == args) current->msg.reserved = static_cast<uint32_t>(r);
  return 0;
}

void CVisionResizeFilterWendo::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                               unsigned long extraLength, void* extra) {
  filter.BufferProcessor(input, count, buffers, extraLength, extra);
}

CBuffer* CVisionResizeFilterWendo::PoolGet(unsigned slot) { return buffer_access::Take(Pool(slot)); }

void CVisionResizeFilterWendo::Release(CBuffer* b) { buffer_access::Release(b); }

uint8_t* CVisionResizeFilterWendo::Plane(CBuffer* b, unsigned plane, uint64_t* size) {
  return buffer_access::Plane(b, plane, size);
}

uint64_t CVisionResizeFilterWendo::PlaneAddress(CBuffer* b, unsigned plane) {
  return buffer_access::PlaneAddress(b, plane);
}

uint32_t CVisionResizeFilterWendo::PlaneStride(CBuffer* b, unsigned plane) { return b ? b->Stride(plane) : 0; }

void CVisionResizeFilterWendo::CacheInvalidate(CBuffer* b, unsigned plane) {
  if (b && b->Size(plane)) soc::CacheMaintain(soc::CacheOp::kInvalidate, b->Address(plane), b->Size(plane));
}

bool CVisionResizeFilterWendo::Post(unsigned pin, unsigned long count, CBuffer* const* buffers,
                                    unsigned long extraLength, void const* extra) {
  yombleMsg msg;
  if (!OutputPipe(pin) || !yombleMsg::Refs(&msg, count, buffers, extraLength, extra)) return false;
  return OutputPost(pin, &msg, 0) == 0;
}

void CVisionResizeFilterWendo::SemaphoreSignal(uint64_t semaphore) {
  if (semaphore) KS_signal(static_cast<SEMA>(semaphore));
}

// The source's enables and its interrupt line together (the line stays
// masked otherwise, and the unit's done never reaches the filter).
void CVisionResizeFilterWendo::InterruptMask(bool masked) {
  if (!config) return;
  if (masked)
    config->Mask(static_cast<eRivuInterruptSource>(kDoneSource));
  else
    config->Unmask(static_cast<eRivuInterruptSource>(kDoneSource));
}
