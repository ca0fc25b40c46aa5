/*
 * Passes fixed-size messages to a consumer through a kernel queue and keeps the buffers they refer
 * to reserved on the way. Post checks a message, reserves its buffers and enqueues it under the
 * lock; Pend dequeues it and claims those buffers for the receiver. Both take the number of buffer
 * slots from WellFormed, and both keep the counters that Info prints. AttachFilter has to come
 * before the first Post that matters, since nothing is queued without a consumer.
 */
#include "yomble/rtxc/pipe.h"

#include <algorithm>

#include "bsp/heap.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"

namespace {

void Reserve(yombleMsg const* msg, unsigned long n, bool reserve) {
  for (unsigned long i = 0; i < n; ++i) {
    CBuffer* b = msg->ref.buffers[i];
    if (!b) continue;
    if (reserve)
      b->Reserve(false, 1);
    else
      b->Unreserve(false, 1);
  }
}

// Counts references, not slots: with three slots of which the middle one is null, n stays 3 for
// the loops but 2 goes into the ref counters.
unsigned long NonNull(yombleMsg const* msg, unsigned long n) {
  return static_cast<unsigned long>(std::count_if(msg->ref.buffers, msg->ref.buffers + n, [](CBuffer* b) { return b; }));
}

}  // namespace

// A negative entry count becomes depth 0, which leaves storage null. The queue is then never
// defined, and Post (once a consumer is attached) and Pend report failure.
CPipe::CPipe(char const* name, CObject* parent, int entries) : CObject(name, parent), depth(entries > 0 ? entries : 0) {
  lock = YombleLockCreate();
  queue = CQueuePool::instance ? CQueuePool::instance->ObjectAcquire() : 0;
  storage = depth ? _yombleMalloc(static_cast<size_t>(depth) * sizeof(yombleMsg)) : nullptr;
  if (queue && storage) KS_defqueue(queue, sizeof(yombleMsg), static_cast<size_t>(depth), storage);
}

CPipe::~CPipe() {
  if (queue && CQueuePool::instance) CQueuePool::instance->Return(queue);
  YombleLockDelete(lock);
  _yombleFree(storage);
}

void CPipe::AttachFilter(CObject* object) {
  Locked l(lock);
  consumer = object;
}

void CPipe::AttachSemaphore(long s) {
  Locked l(lock);
  if (queue && storage) KS_defqsema(queue, s, QNE);
  sema = s;
}

// Sets *buffers to 0 first and raises it only for an accepted reference message, so a caller that
// ignores the result still walks no slots.
bool CPipe::WellFormed(yombleMsg const* msg, unsigned long* buffers) {
  *buffers = 0;
  uint32_t length = msg->Length();
  switch (msg->Class()) {
    case eYombleMsgData:
      return length <= yombleMsg::kPayload;
    case eYombleMsgCmd:
      return length >= 4 && length <= yombleMsg::kPayload;
    case eYombleMsgBufferRef:
      if (length < yombleMsg::kRefLength || length > yombleMsg::kPayload) return false;
      // The cast turns a negative count into a huge one (-1 becomes 4294967295), so one comparison
      // covers both ends.
      if (static_cast<uint32_t>(msg->ref.count) > yombleMsg::kBuffers) return false;
      *buffers = static_cast<uint32_t>(msg->ref.count);
      return true;
    default:
      return false;
  }
}

unsigned int CPipe::Post(yombleMsg const* msg, int timeout) {
  unsigned long n = 0;
  if (!msg || !WellFormed(msg, &n)) return kYombleFail;
  unsigned long refs = NonNull(msg, n);
  {
    // The lock stays held while a waiting enqueue blocks. Pend must therefore not take it, or a
    // full queue could never be drained.
    Locked l(lock);
    if (consumer) {
      // Reserve before enqueueing: the consumer may dequeue and claim the buffers before the
      // enqueue call returns here.
      Reserve(msg, n, true);
      refInUse += refs;
      refInUseMax = std::max(refInUseMax, refInUse);
      KSRC rc = !queue || !storage                ? RC_BAD_ID
                : timeout == 0                    ? KS_enqueue(queue, msg)
                : timeout < 0                     ? KS_enqueuew(queue, msg)
                                                  : KS_enqueuet(queue, msg, timeout);
      if (rc != RC_GOOD) {
        // The message did not go in, so nobody will claim these buffers; undo the reservation and
        // the count.
        Reserve(msg, n, false);
        refInUse -= refs;
        return kYombleFail;
      }
      inUse++;
      inUseMax = std::max(inUseMax, inUse);
    }
  }
  refPosted += refs;
  posted++;
  return 0;
}

unsigned int CPipe::Pend(yombleMsg* msg, int timeout) {
  if (!msg || !queue || !storage) return kYombleFail;
  // Zero polls, a negative timeout waits without limit, a positive one is passed on as the limit.
  // Post reads its timeout the same way.
  KSRC rc = timeout == 0 ? KS_dequeue(queue, msg) : timeout < 0 ? KS_dequeuew(queue, msg) : KS_dequeuet(queue, msg, timeout);
  if (rc != RC_GOOD) return kYombleFail;
  unsigned long n = 0;
  WellFormed(msg, &n);
  for (unsigned long i = 0; i < n; ++i) {
    if (!msg->ref.buffers[i]) continue;
    msg->ref.buffers[i]->Claim(false);
    refExchanged++;
    if (refInUse) refInUse--;
  }
  exchanged++;
  if (inUse) inUse--;
  return 0;
}

int CPipe::Info() const {
  tOutputter out = Outputter();
  int n = CObject::Info();
  n += out("  pool messages = %d\n", depth);
  n += out("  downstream filter = %p [%s]\n", static_cast<void const*>(consumer), consumer ? consumer->Name() : "<NONE>");
  n += out("  Semaphores %#04x [%s]\n", static_cast<unsigned>(sema), CSemaphorePool::SemaStatus(sema, nullptr));
  n += out("  messages:\n");
  n += out("    posted = %zu\n", static_cast<size_t>(posted));
  n += out("    exchanged = %zu\n", static_cast<size_t>(exchanged));
  n += out("    in-use = %zu, watermark = %zu\n", static_cast<size_t>(inUse), static_cast<size_t>(inUseMax));
  n += out("    free = %zu\n", static_cast<size_t>(depth) - static_cast<size_t>(inUse));
  n += out("  buffer ref messages:\n");
  n += out("    posted = %zu\n", static_cast<size_t>(refPosted));
  n += out("    exchanged = %zu\n", static_cast<size_t>(refExchanged));
  return n + out("    in-use = %zu, watermark = %zu\n", static_cast<size_t>(refInUse), static_cast<size_t>(refInUseMax));
}
