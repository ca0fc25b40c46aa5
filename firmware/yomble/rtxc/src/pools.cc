/*
 * Hands out kernel objects from fixed pools and takes them back. The id pools keep their free ids
 * in a kernel queue and mark the ids handed out in a bitmap; CQueuePool uses a queue of its own,
 * while the others borrow one from it and so must be built after it. Locks are resource ids from
 * CResourcePool, which therefore has to exist before a timer pool is built. Signals are merely
 * counted with interrupts off, and timers are kept in a table under a lock.
 */
#include "yomble/rtxc/pools.h"

#include <algorithm>

#include "bsp/heap.h"
#include "bsp/irqs_off.h"
#include "yomble/containers.h"
#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/task_pool.h"

CQueuePool* CQueuePool::instance;
CMailboxPool* CMailboxPool::instance;
CResourcePool* CResourcePool::instance;
CSemaphorePool* CSemaphorePool::instance;
CSignalPool* CSignalPool::instance;
CTimerPool* CTimerPool::instance;

// --- CRTOSObjectPool -----------------------------------------------------

CRTOSObjectPool::CRTOSObjectPool(char const* name, CObject* parent) : CObject(name, parent) {}

CRTOSObjectPool::~CRTOSObjectPool() { Stop(); }

// Needs queue set by the derived class. count stays 0 until both allocations and the queue
// definition have succeeded, so after a failure the pool simply acts as empty.
void CRTOSObjectPool::Start(long first_, unsigned long count_) {
  Stop();
  if (!queue || count_ == 0) return;
  storage = static_cast<uint64_t*>(_yombleCalloc(count_, sizeof(uint64_t)));
  // One bit per id, rounded up to whole bytes: 10 ids take (10 + 7) / 8 = 2 bytes.
  inUse = static_cast<uint8_t*>(_yombleCalloc((count_ + 7) / 8, 1));
  if (!storage || !inUse || KS_defqueue(queue, sizeof(uint64_t), count_, storage) != RC_GOOD) {
    Stop();
    return;
  }
  first = first_;
  count = count_;
  // The queue was defined with room for count entries, so all the ids fit: first 2 and count 3
  // enqueue 2, 3 and 4.
  for (unsigned long i = 0; i < count; ++i) {
    uint64_t id = static_cast<uint64_t>(first) + i;
    KS_enqueue(queue, &id);
  }
}

void CRTOSObjectPool::Stop() {
  _yombleFree(storage);
  _yombleFree(inUse);
  storage = nullptr;
  inUse = nullptr;
  // A zero count is what ObjectAcquire, ObjectReturn and Available test before they touch the
  // queue or the bitmap.
  count = 0;
}

// The caller must have checked the range. With first 1, id 12 is index 11: byte 1, bit 3.
bool CRTOSObjectPool::InUse(long id) const {
  unsigned long i = static_cast<unsigned long>(id - first);
  return (inUse[i / 8] >> (i % 8)) & 1;
}

void CRTOSObjectPool::MarkInUse(long id, bool value) {
  unsigned long i = static_cast<unsigned long>(id - first);
  uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
  inUse[i / 8] = value ? (inUse[i / 8] | bit) : (inUse[i / 8] & ~bit);
}

// Does not wait. A result of 0 means that nothing is free, which is unambiguous because the pools
// here start their ids at 1 or 2.
long CRTOSObjectPool::ObjectAcquire() {
  uint64_t id = 0;
  if (!count || KS_dequeue(queue, &id) != RC_GOOD) return 0;
  MarkInUse(static_cast<long>(id), true);
  peak = std::max<uint32_t>(peak, static_cast<uint32_t>(count - Available()));
  return static_cast<long>(id);
}

unsigned int CRTOSObjectPool::ObjectReturn(long id) {
  // A stray id would be handed out twice, and a surplus one would fill the
  // queue; both are refused.
  if (!count || id < first || static_cast<unsigned long>(id - first) >= count || !InUse(id)) {
    YOMBLE_ERR(dbgLevel, "%s: invalid id returned : %ld\n", Name(), id);
    return kYombleFail;
  }
  // Clear the mark before the id goes back in the queue. Another task may acquire it right after
  // the enqueue, and clearing later would wipe that task's mark.
  MarkInUse(id, false);
  uint64_t v = static_cast<uint64_t>(id);
  KS_enqueue(queue, &v);
  return 0;
}

unsigned long CRTOSObjectPool::Available() const {
  int n = count ? KS_inqqueue(queue) : 0;
  // A result of zero or less from the kernel counts as nothing free, so it cannot turn into a huge
  // unsigned number.
  return n > 0 ? static_cast<unsigned long>(n) : 0;
}

int CRTOSObjectPool::Info() const {
  int n = CObject::Info();
  tOutputter out = Outputter();
  n += out("  pool = %d\n", static_cast<int>(count));
  n += out("  in-use = %zu, watermark = %zu\n", static_cast<size_t>(count - Available()), static_cast<size_t>(peak));
  return n + out("  free = %zu\n", static_cast<size_t>(Available()));
}

// --- Derived id pools ------------------------------------------------------

CQueuePool::CQueuePool(char const* name, CObject* parent, unsigned long n) : CRTOSObjectPool(name, parent) {
  queue = kOwnQueue;
  // Ids start at 2, so n = 8 hands out 2 to 8. With n below 2 there is nothing left to hand out.
  if (n >= 2) Start(2, n - 1);
  instance = this;
}

CQueuePool::~CQueuePool() {
  Stop();
  instance = nullptr;
}

CQueuedIdPool::CQueuedIdPool(char const* name, CObject* parent, unsigned long n) : CRTOSObjectPool(name, parent) {
  // Without a queue id Start returns early and the pool stays empty.
  queue = CQueuePool::instance ? CQueuePool::instance->ObjectAcquire() : 0;
  Start(1, n);
}

CQueuedIdPool::~CQueuedIdPool() {
  // Stop before giving the queue id back: afterwards another owner may define that queue anew, and
  // this pool must no longer draw on it.
  Stop();
  if (queue && CQueuePool::instance) CQueuePool::instance->Return(queue);
  queue = 0;
}

CMailboxPool::CMailboxPool(char const* name, CObject* parent, unsigned long n) : CQueuedIdPool(name, parent, n) {
  instance = this;
}
CMailboxPool::~CMailboxPool() { instance = nullptr; }

CResourcePool::CResourcePool(char const* name, CObject* parent, unsigned long n) : CQueuedIdPool(name, parent, n) {
  instance = this;
}
CResourcePool::~CResourcePool() { instance = nullptr; }

CSemaphorePool::CSemaphorePool(char const* name, CObject* parent, unsigned long n)
    : CQueuedIdPool(name, parent, n) {
  instance = this;
}
CSemaphorePool::~CSemaphorePool() { instance = nullptr; }

// A state other than the two constants is the number of the waiting task. In the pending case
// *waitingTask is left as it was, so the caller should set it beforehand.
char const* CSemaphorePool::SemaStatus(long sema, long* waitingTask) {
  long state = KS_inqsema(sema);
  if (state == SEMA_DONE) {
    if (waitingTask) *waitingTask = 0;
    return "Occurred, no task waiting";
  }
  if (state == SEMA_PENDING) return "Not occurred, nobody waiting";
  if (waitingTask) *waitingTask = state;
  return "Not occurred, task waiting";
}

void CSemaphorePool::Status(tOutputter out, char const* title, bool framed) const {
  if (!out) return;
  if (framed) StringDelimiter(out, title);
  out("  Occurred semaphore list status:\n");
  // Ids run from 1 to Count(), matching Start(1, n). Semaphores that are neither signalled nor
  // waited for are skipped.
  for (unsigned long id = 1; id <= Count(); ++id) {
    long state = KS_inqsema(static_cast<SEMA>(id));
    if (state == SEMA_PENDING) continue;
    if (state == SEMA_DONE) {
      out("    [%04u] no task waiting\n", static_cast<unsigned>(id));
    } else {
      char const* label = CTaskPool::instance ? CTaskPool::instance->LabelGet(state) : nullptr;
      out("    [%04u] task waiting [%04u: %s]\n", static_cast<unsigned>(id), static_cast<unsigned>(state),
          label ? label : "");
    }
  }
  if (framed) StringDelimiter(out, nullptr);
}

int CSemaphorePool::Info() const {
  int n = CRTOSObjectPool::Info();
  // This list goes straight to the logger, so its length is not part of the returned count.
  Status(CLogger::Print, nullptr, false);
  return n;
}

// --- CSignalPool -----------------------------------------------------------

CSignalPool::CSignalPool(char const* name, CObject* parent, unsigned long n)
    : CObject(name, parent), total(n), freeCount(n) {
  instance = this;
}

CSignalPool::~CSignalPool() { instance = nullptr; }

bool CSignalPool::Acquire() {
  // With interrupts off, the test and the update are one step, even against an interrupt handler
  // that uses the pool.
  IrqsOff irqs;
  if (freeCount == 0) return false;
  freeCount--;
  exchanged++;
  peak = std::max(peak, total - freeCount);
  return true;
}

void CSignalPool::Return() {
  IrqsOff irqs;
  // A surplus return is ignored, so freeCount never passes total and total - freeCount cannot
  // wrap.
  if (freeCount < total) freeCount++;
}

int CSignalPool::Info() const {
  int n = CObject::Info();
  tOutputter out = Outputter();
  n += out("  pool = %d\n", static_cast<int>(total));
  n += out("  in-use = %zu, watermark = %zu\n", static_cast<size_t>(total - freeCount), static_cast<size_t>(peak));
  n += out("  free = %zu\n", static_cast<size_t>(freeCount));
  return n + out("  exchanged = %zu\n", static_cast<size_t>(exchanged));
}

// --- Locks -----------------------------------------------------------------

RESOURCE YombleLockCreate() {
  // Yields 0 when there is no pool or no free resource; YombleLockDelete accepts that value and
  // does nothing.
  RESOURCE r = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
  if (r) KS_defres(r, 1);
  return r;
}

void YombleLockDelete(RESOURCE lock) {
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
}

// The pointer carries the resource number itself, not an address, and must not be dereferenced.
void YombleLockGet(void* resource) { KS_lockw(static_cast<RESOURCE>(reinterpret_cast<intptr_t>(resource))); }
void YombleLockGive(void* resource) { KS_unlock(static_cast<RESOURCE>(reinterpret_cast<intptr_t>(resource))); }

// --- CTimerPool ------------------------------------------------------------

CTimerPool::CTimerPool(char const* name, CObject* parent, unsigned long n)
    : CObject(name, parent), lock(YombleLockCreate()), slots(n) {
  table = static_cast<_clkblk**>(_yombleCalloc(n ? n : 1, sizeof(_clkblk*)));
  // With no slots, freeCount is 0 as well, so Acquire leaves before it reaches the modulo by
  // slots.
  if (!table) slots = 0;
  freeCount = static_cast<uint32_t>(slots);
  instance = this;
}

CTimerPool::~CTimerPool() {
  // Timers still handed out are freed too; their holders must not use them once the pool is gone.
  for (uint64_t i = 0; i < slots; ++i)
    if (table[i]) KS_free_timer(table[i]);
  _yombleFree(table);
  YombleLockDelete(lock);
  instance = nullptr;
}

_clkblk* CTimerPool::Acquire() {
  Locked l(lock);
  if (freeCount == 0) return nullptr;
  for (uint64_t n = 0; n < slots; ++n) {
    // Starts at the slot last filled and wraps: with 4 slots and cursor 2 the order is 2, 3, 0, 1.
    uint64_t i = (cursor + n) % slots;
    if (table[i]) continue;
    _clkblk* t = KS_alloc_timer();
    if (!t) return nullptr;  // the slot stays empty and counted free
    table[i] = t;
    cursor = i;
    freeCount--;
    acquisitions++;
    peak = std::max<uint32_t>(peak, static_cast<uint32_t>(slots - freeCount));
    return t;
  }
  return nullptr;
}

void CTimerPool::Return(_clkblk* timer) {
  if (!timer) return;
  Locked l(lock);
  for (uint64_t n = 0; n < slots; ++n) {
    // Searches backwards from the newest timer. Adding slots first keeps the unsigned value from
    // wrapping: with 4 slots and cursor 1 the order is 1, 0, 3, 2. A timer not in the table is
    // left alone.
    uint64_t i = (cursor + slots - n) % slots;
    if (table[i] != timer) continue;
    KS_free_timer(timer);
    table[i] = nullptr;
    freeCount++;
    return;
  }
}

int CTimerPool::Info() const {
  int n = CObject::Info();
  tOutputter out = Outputter();
  n += out("  pool = %d\n", static_cast<int>(slots));
  n += out("  in-use = %ld, watermark = %ld\n", static_cast<long>(slots - freeCount), static_cast<long>(peak));
  n += out("  free = %ld\n", static_cast<long>(freeCount));
  return n + out("  exchanged = %ld\n", static_cast<long>(acquisitions));
}
