/*
 * Implements the mutex, semaphore, message queue and memory object services on the RTXC kernel.
 * Semaphore and queue ids are indexes into fixed tables, while a mutex id is the kernel resource
 * number itself. Each table has an init call that makes its lock and a deinit call that gives back
 * what is still in use. A queue is built from this layer's own mutex and two of its semaphores, so
 * semaInit has to come before msgQCreate. A send or receive first claims a slot through a
 * semaphore and only then touches the ring under the queue's lock.
 */
#include <cstdarg>
#include <cstring>

#include "bsp/heap.h"
#include "durlo/ssi.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"

// Each check prints the condition as the layer states it.
#define SSI_CHECK(cond, source, text) check_abort((cond), "%s/%d assertion failed: %s\n", (source), __LINE__, (text))

namespace {
constexpr char kMsgQ[] = "durlo/ssi/src/common/msgQ";
constexpr char kSema[] = "durlo/ssi/src/rtxc/sema";
constexpr char kMutex[] = "durlo/ssi/src/rtxc/mutex";
constexpr char kMemObj[] = "durlo/ssi/src/rtxc/memObj";
constexpr char kIntBuf[] = "durlo/ssi/src/common/CDidiInterruptBuffer";

RESOURCE Res(mutexId_t id) { return static_cast<RESOURCE>(id); }

// The count lives here, guarded by semaLock. The kernel semaphore only wakes a waiter, which then
// looks at the count again.
struct Sema {
  SEMA sema;
  uint64_t count;
  bool isUsed;
};
struct {
  bool inited;
  mutexId_t semaLock;
  Sema sema[MAXSEMANBR];
} gSema = {false, mutexId_Invalid, {}};

// A ring of depth + 1 slots of width bytes each. seamIdSend counts the free slots and seamIdRecv
// the filled ones; rd and wr are slot numbers from 0 to depth, and rd == wr means empty.
struct MsgQ {
  bool used;
  mutexId_t lock;
  semaId_t seamIdSend, seamIdRecv;
  uint32_t depth, width;
  uint16_t rd, wr;
  uint8_t* pBuffer;
};
struct {
  bool inited;
  mutexId_t msgQLock;
  MsgQ msgQCb[MAXMSGQNBR];
} gMsgQ = {false, mutexId_Invalid, {}};

struct MemObject {
  bool used;
  void* block;
  uint64_t value;
};
struct {
  bool inited;
  mutexId_t mutex;
  MemObject table[64];
} gMem = {false, mutexId_Invalid, {}};

// Both callers hold semaLock. The entry is cleared even when the pool no longer exists.
void ReleaseSema(Sema& s) {
  if (s.sema != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(s.sema);
  s = Sema{};
}
}  // namespace

// Nothing is stopped here: a failed condition is printed and gives 0, so the caller has to leave
// its path by itself.
int check_abort(int condition, char const* format, ...) {
  if (condition) return 1;
  va_list args;
  va_start(args, format);
  CLogger::VPrint(format, args);
  va_end(args);
  return 0;
}

void debug(char const*) {}

// ---- mutexes ----

void mutexInit() {}
void mutexDeInit() {}

mutexId_t mutexCreate() {
  // The kernel's 0 for "no resource" becomes the all-ones id, which take, give and delete test
  // for.
  const RESOURCE r = YombleLockCreate();
  return r != 0 ? static_cast<mutexId_t>(r) : mutexId_Invalid;
}

uint32_t mutexTake(mutexId_t id) {
  if (!SSI_CHECK(id != mutexId_Invalid, kMutex, "mutexId_Invalid != mutexId")) return kSsiNone;
  KS_lockw(Res(id));  // a nested take by the owner counts
  return 0;
}

uint32_t mutexGive(mutexId_t id) {
  if (id == mutexId_Invalid) return kSsiNone;
  // A give by another task also returns 0, so the result alone does not tell that the mutex was
  // released.
  if (KS_inqres(Res(id)) != KS_inqtask()) return 0;  // only the owner gives it back
  KS_unlock(Res(id));
  return 0;
}

void mutexDelete(mutexId_t id) {
  if (id != mutexId_Invalid) YombleLockDelete(Res(id));
}

// ---- semaphores ----

void semaInit() {
  SSI_CHECK(0 == gSema.inited, kSema, "0 == inited");
  // The check above only reports; this return keeps the memset from wiping a table in use.
  if (gSema.inited) return;
  memset(gSema.sema, 0, sizeof(gSema.sema));
  gSema.semaLock = mutexCreate();
  SSI_CHECK(mutexId_Invalid != gSema.semaLock, kSema, "mutexId_Invalid != semaLock");
  gSema.inited = true;
}

void semaDeInit() {
  if (!gSema.inited) return;
  mutexTake(gSema.semaLock);
  for (Sema& s : gSema.sema) {
    // Released directly and not through semaDelete, which can wait up to a millisecond for each
    // entry.
    if (s.isUsed) ReleaseSema(s);
  }
  mutexGive(gSema.semaLock);
  mutexDelete(gSema.semaLock);
  gSema.semaLock = mutexId_Invalid;
  gSema.inited = false;
}

semaId_t semaCreate(uint64_t initial) {
  SSI_CHECK(1 == gSema.inited, kSema, "1 == inited");
  if (!gSema.inited) return semaId_Invalid;
  mutexTake(gSema.semaLock);
  semaId_t id = semaId_Invalid;
  for (uint32_t i = 0; i < MAXSEMANBR; ++i) {
    Sema& s = gSema.sema[i];
    if (s.isUsed) continue;
    s.sema = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
    SSI_CHECK((SEMA)0 != s.sema, kSema, "(SEMA)0 != sema[i].sema");
    // An empty pool would fail for the next entry too, so the search ends. A full table runs the
    // loop out without a report; both cases give semaId_Invalid.
    if (s.sema == 0) break;
    s.isUsed = true;
    s.count = initial;
    id = i;
    break;
  }
  mutexGive(gSema.semaLock);
  return id;
}

static bool SemaValid(semaId_t id) {
  // The range test comes before the table is indexed. It also catches semaId_Invalid, which as all
  // ones is far above the last index.
  if (!SSI_CHECK(id < MAXSEMANBR, kSema, "semaId < MAXSEMANBR")) return false;
  return SSI_CHECK(gSema.sema[id].isUsed, kSema, "sema[semaId].isUsed");
}

uint32_t semaGive(semaId_t id) {
  if (!gSema.inited || !SemaValid(id)) return kSsiNone;
  mutexTake(gSema.semaLock);
  // The count goes up before the signal, so a woken taker finds it. The signal follows the release
  // of semaLock, which the taker needs at once.
  ++gSema.sema[id].count;
  const SEMA s = gSema.sema[id].sema;
  mutexGive(gSema.semaLock);
  KS_signal(s);
  return 0;
}

// With a count of 2, two takes succeed at once; a third returns kSsiNone if wait is 0 and
// otherwise sleeps until a give. A wake-up is no promise of a unit, since another task may have
// taken it first, hence the loop.
uint32_t semaTake(semaId_t id, int wait) {
  if (!gSema.inited || !SemaValid(id)) return kSsiNone;
  mutexTake(gSema.semaLock);
  for (;;) {
    Sema& s = gSema.sema[id];
    if (!s.isUsed) break;  // deleted while this caller waited
    if (s.count > 0) {
      --s.count;
      mutexGive(gSema.semaLock);
      return 0;
    }
    if (wait == 0) break;
    const SEMA kernel = s.sema;
    // The lock must be free during the wait, because semaGive needs it to raise the count.
    mutexGive(gSema.semaLock);
    KS_wait(kernel);
    mutexTake(gSema.semaLock);
  }
  mutexGive(gSema.semaLock);
  return kSsiNone;
}

void semaDelete(semaId_t id) {
  if (!gSema.inited || id >= MAXSEMANBR) return;
  if (!SSI_CHECK(gSema.sema[id].isUsed, kSema, "sema[semaId].isUsed")) return;
  mutexTake(gSema.semaLock);
  Sema& s = gSema.sema[id];
  // Cleared before the wait below, so a taker that wakes later sees the entry as gone and returns
  // kSsiNone.
  s.isUsed = false;
  KS_waitt(s.sema, 1);  // a pending signal, at most one millisecond
  ReleaseSema(s);
  mutexGive(gSema.semaLock);
}

// Takes no lock, so the number is a snapshot that may have changed by the time the caller uses it.
uint64_t semaCount(semaId_t id) { return id < MAXSEMANBR && gSema.sema[id].isUsed ? gSema.sema[id].count : 0; }

// ---- message queues ----

void msgQInit() {
  SSI_CHECK(false == gMsgQ.inited, kMsgQ, "false == inited");
  if (gMsgQ.inited) return;
  memset(gMsgQ.msgQCb, 0, sizeof(gMsgQ.msgQCb));
  gMsgQ.msgQLock = mutexCreate();
  SSI_CHECK(mutexId_Invalid != gMsgQ.msgQLock, kMsgQ, "mutexId_Invalid != msgQLock");
  gMsgQ.inited = true;
}

// Undoes a complete queue or one that msgQCreate could not finish; the callers hold msgQLock.
// Clearing the entry last also resets used, which makes it available again.
static void Teardown(MsgQ& q) {
  if (q.seamIdSend != semaId_Invalid) semaDelete(q.seamIdSend);
  if (q.seamIdRecv != semaId_Invalid) semaDelete(q.seamIdRecv);
  mutexDelete(q.lock);
  _yombleFree(q.pBuffer);
  q = MsgQ{};
}

msgQId_t msgQCreate(uint32_t width, uint32_t depth) {
  if (!gMsgQ.inited) return msgQId_Invalid;
  mutexTake(gMsgQ.msgQLock);
  msgQId_t id = msgQId_Invalid;
  for (uint32_t i = 0; i < MAXMSGQNBR; ++i) {
    MsgQ& q = gMsgQ.msgQCb[i];
    if (q.used) continue;
    q = MsgQ{};
    q.lock = mutexCreate();
    // Set explicitly because a zeroed field would name semaphore 0, and Teardown would then delete
    // one that belongs to somebody else.
    q.seamIdSend = semaId_Invalid;
    q.seamIdRecv = semaId_Invalid;
    bool ok = SSI_CHECK(mutexId_Invalid != q.lock, kMsgQ, "mutexId_Invalid!= msgQCb[i].lock");
    if (ok) {
      // For a depth of 3 the send semaphore starts at 3 free slots and the receive semaphore at 0
      // messages.
      q.seamIdSend = semaCreate(depth);
      ok = SSI_CHECK(semaId_Invalid != q.seamIdSend, kMsgQ, "semaId_Invalid != msgQCb[i].seamIdSend");
    }
    if (ok) {
      q.seamIdRecv = semaCreate(0);
      ok = SSI_CHECK(semaId_Invalid != q.seamIdRecv, kMsgQ, "semaId_Invalid != msgQCb[i].seamIdRecv");
    }
    if (ok) {
      q.pBuffer = static_cast<uint8_t*>(_yombleCalloc(size_t{depth} + 1, width));
      ok = SSI_CHECK(NULL != q.pBuffer, kMsgQ, "NULL != msgQCb[i].pBuffer");
    }
    if (!ok) {
      Teardown(q);  // what was taken goes back: no queue is left behind
      break;
    }
    q.width = width;
    q.depth = depth;
    q.used = true;
    id = i;
    break;
  }
  mutexGive(gMsgQ.msgQLock);
  return id;
}

static MsgQ* QueueOf(msgQId_t q) {
  if (!SSI_CHECK(q < MAXMSGQNBR, kMsgQ, "msgQ < MAXMSGQNBR")) return nullptr;
  MsgQ& cb = gMsgQ.msgQCb[q];
  if (!SSI_CHECK(true == cb.used, kMsgQ, "true == msgQCb[msgQ].used")) return nullptr;
  return &cb;
}

uint32_t msgQSend(msgQId_t id, void const* msg, size_t size) {
  MsgQ* q = QueueOf(id);
  if (q == nullptr || !SSI_CHECK(size <= q->width, kMsgQ, "msgSize <= msgQCb[msgQ].width")) return kSsiNone;
  // The slot is claimed before q->lock is taken: a sender waiting with that lock held would shut
  // out the receiver that has to free a slot.
  if (semaTake(q->seamIdSend, 1) != 0) return kSsiNone;  // waits while the queue is full
  mutexTake(q->lock);
  uint32_t rc = kSsiNone;
  // With depth 3 the slots are 0 to 3, so wr goes from 2 to 3 and from 3 back to 0. Three messages
  // sent from an empty start leave wr at 3 and rd at 0; the spare slot keeps a full ring distinct
  // from an empty one.
  const uint16_t nextWr = static_cast<uint16_t>(q->wr + 1u == q->depth + 1u ? 0 : q->wr + 1u);
  if (SSI_CHECK(q->depth >= q->wr, kMsgQ, "msgQCb[msgQ].depth >= msgQCb[msgQ].wr") && SSI_CHECK(nextWr != q->rd, kMsgQ, "nextWr != msgQCb[msgQ].rd")) {
    memcpy(q->pBuffer + size_t{q->width} * q->wr, msg, size);
    q->wr = nextWr;
    rc = 0;
  }
  mutexGive(q->lock);
  if (rc == 0) semaGive(q->seamIdRecv);
  return rc;
}

// On entry *size is the capacity of the buffer and must be at least width; on success it becomes
// width, not the length the sender gave. An empty queue returns kSsiNone without waiting, so a
// caller can loop until the queue is drained.
uint32_t msgQRecv(msgQId_t id, void* buffer, size_t* size) {
  MsgQ* q = QueueOf(id);
  if (q == nullptr || !SSI_CHECK(*size >= q->width, kMsgQ, "*pMsgSize >= msgQCb[msgQ].width")) return kSsiNone;
  if (semaTake(q->seamIdRecv, 0) != 0) return kSsiNone;
  mutexTake(q->lock);
  uint32_t rc = kSsiNone;
  if (SSI_CHECK(q->depth >= q->rd, kMsgQ, "msgQCb[msgQ].depth >= msgQCb[msgQ].rd") && SSI_CHECK(q->rd != q->wr, kMsgQ, "msgQCb[msgQ].rd != msgQCb[msgQ].wr")) {
    // The whole slot: bytes past what the sender wrote are the slot's last.
    memcpy(buffer, q->pBuffer + size_t{q->width} * q->rd, q->width);
    *size = q->width;
    q->rd = static_cast<uint16_t>(q->rd + 1u == q->depth + 1u ? 0 : q->rd + 1u);
    rc = 0;
  }
  mutexGive(q->lock);
  // The slot is handed back only after the copy, so a waiting sender cannot overwrite a message
  // still being read.
  if (rc == 0) semaGive(q->seamIdSend);
  return rc;
}

void msgQDelete(msgQId_t id) {
  if (QueueOf(id) == nullptr) return;
  mutexTake(gMsgQ.msgQLock);
  // Tested again under the lock, since another task may have deleted the queue after QueueOf
  // looked at it.
  if (gMsgQ.msgQCb[id].used) Teardown(gMsgQ.msgQCb[id]);
  mutexGive(gMsgQ.msgQLock);
}

void msgQDeInit() {
  if (!gMsgQ.inited) return;
  mutexTake(gMsgQ.msgQLock);
  for (MsgQ& q : gMsgQ.msgQCb) {
    if (q.used) Teardown(q);
  }
  mutexGive(gMsgQ.msgQLock);
  mutexDelete(gMsgQ.msgQLock);
  gMsgQ.msgQLock = mutexId_Invalid;
  gMsgQ.inited = false;
}

uint32_t msgQUsed() {
  uint32_t n = 0;
  for (MsgQ const& q : gMsgQ.msgQCb) n += q.used;
  return n;
}

// ---- memory objects ----

void memObjectInit() {
  // A repeated call returns without a report, unlike semaInit and msgQInit.
  if (gMem.inited) return;
  gMem.mutex = mutexCreate();
  SSI_CHECK(mutexId_Invalid != gMem.mutex, kMemObj, "mutexId_Invalid != mutex");
  memset(gMem.table, 0, sizeof(gMem.table));
  gMem.inited = true;
}

void memObjectDeInit() {
  if (!gMem.inited) return;
  mutexTake(gMem.mutex);
  for (MemObject& m : gMem.table) {
    if (m.used && CSharedMemory::instance != nullptr) CSharedMemory::instance->Free(m.block, 0);
    m = MemObject{};
  }
  mutexGive(gMem.mutex);
  mutexDelete(gMem.mutex);
  gMem.mutex = mutexId_Invalid;
  gMem.inited = false;
}

// One slot more than asked for, so that read == write can mean empty: n of 100 gives 101 nodes. If
// the allocation fails nodes stays null, which the creator has to test.
CDidiInterruptBuffer::CDidiInterruptBuffer(uint32_t n) : size(n + 1) {
  nodes = static_cast<Node*>(_yombleCalloc(size, sizeof(Node)));
  SSI_CHECK(NULL != nodes, kIntBuf, "NULL != pNodeBuf");
}

CDidiInterruptBuffer::~CDidiInterruptBuffer() { _yombleFree(nodes); }
