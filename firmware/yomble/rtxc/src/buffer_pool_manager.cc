#include "yomble/rtxc/buffer_pool_manager.h"

#include <cstring>
#include <initializer_list>

#include "bsp/heap.h"
#include "yomble/containers.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_exchange.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"
#include "yomble/rtxc/task_pool.h"

using namespace bufexchange;

namespace {

SEMA TakeSemaphore() { return CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0; }

void* AsPointer(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

}  // namespace

// --- The manager and its task ---------------------------------------------

CBufferPoolDynamicManager::CBufferPoolDynamicManager(char const* name, CObject* parent, int priority,
                                                     CChannelManager* h2tManager_, unsigned long h2tIndex_,
                                                     CChannelManager* t2hManager_, unsigned long t2hIndex_,
                                                     unsigned long poolCapacity, bool placeholders_)
    : CBufferPoolDynamicOwner(name, parent),
      capacity(poolCapacity),
      placeholders(placeholders_),
      h2tManager(h2tManager_),
      h2tIndex(h2tIndex_),
      t2hManager(t2hManager_),
      t2hIndex(t2hIndex_) {
  int32_t const slots = t2hManager ? t2hManager->Size(t2hIndex) : 0;
  blockCount = slots > 0 ? static_cast<unsigned long>(slots) + 1 : 0;
  pools = static_cast<sPool*>(_yombleCalloc(capacity, sizeof(sPool)));
  withHost = static_cast<bool*>(_yombleCalloc(blockCount, sizeof(bool)));
  freeStorage = static_cast<yombleInterProcBlock**>(_yombleCalloc(blockCount, sizeof(yombleInterProcBlock*)));
  if (CSharedMemory::instance && blockCount) {
    blocks = static_cast<yombleInterProcBlock*>(CSharedMemory::instance->Malloc(
        blockCount * kBlockSize, kTagMisc, this, nullptr, 0, YOMBLE_SOURCE_FILE, __LINE__));
  }
  freeBlocks = CQueuePool::instance ? CQueuePool::instance->ObjectAcquire() : 0;
  mailbox = CMailboxPool::instance ? CMailboxPool::instance->ObjectAcquire() : 0;
  lock = YombleLockCreate();
  mailboxSema = TakeSemaphore();
  h2tSema = TakeSemaphore();
  t2hSema = TakeSemaphore();
  startSema = TakeSemaphore();
  if (!pools || !withHost || !freeStorage || !blocks || !freeBlocks || !mailbox || !lock || !mailboxSema ||
      !h2tSema || !t2hSema || !startSema || !CTaskPool::instance ||
      KS_defqueue(freeBlocks, sizeof(yombleInterProcBlock*), blockCount, freeStorage) != RC_GOOD) {
    YOMBLE_ERR(kDbgLevelError, "%s: resources missing, manager not started\n", Name());
    return;
  }
  for (unsigned long i = 0; i < blockCount; ++i) FreeBlock(&blocks[i]);
  KS_defmboxsema(mailbox, mailboxSema);
  task = CTaskPool::instance->Spawn(Name(), priority, kStack, Task, this, true);
  if (task) KS_wait(startSema);
}

CBufferPoolDynamicManager::~CBufferPoolDynamicManager() {
  if (task) {
    Post(kCmdStop, 0, nullptr, nullptr);
    while (CTaskPool::instance && CTaskPool::instance->IsAlive(task)) KS_delay(0, 1);
  }
  if (mailbox) {
    KS_defmboxsema(mailbox, 0);
    if (CMailboxPool::instance) CMailboxPool::instance->Return(mailbox);
  }
  for (SEMA s : {mailboxSema, h2tSema, t2hSema, startSema})
    if (s && CSemaphorePool::instance) CSemaphorePool::instance->Return(s);
  if (freeBlocks && CQueuePool::instance) CQueuePool::instance->Return(freeBlocks);
  YombleLockDelete(lock);
  if (blocks && CSharedMemory::instance) CSharedMemory::instance->Free(blocks, kTagMisc);
  _yombleFree(freeStorage);
  _yombleFree(withHost);
  _yombleFree(pools);
}

void CBufferPoolDynamicManager::Signal(void* semaphore) {
  KS_signal(static_cast<SEMA>(reinterpret_cast<intptr_t>(semaphore)));
}

void CBufferPoolDynamicManager::Task() {
  static_cast<CBufferPoolDynamicManager*>(KS_inqtask_arg(0))->Serve();
  CTaskPool::instance->Terminate(0);
}

void CBufferPoolDynamicManager::Serve() {
  auto context = [](SEMA s) { return reinterpret_cast<void*>(static_cast<intptr_t>(s)); };
  if (h2tManager) h2t = h2tManager->RegisterByIndex(h2tIndex, Signal, context(h2tSema));
  if (t2hManager) t2h = t2hManager->RegisterByIndex(t2hIndex, Signal, context(t2hSema));
  running = true;
  KS_signal(startSema);
  SEMA const list[] = {h2tSema, t2hSema, mailboxSema, 0};
  while (running) {
    SEMA const fired = KS_waitm(list);
    uint32_t address = 0, size = 0, argument = 0;
    if (fired == mailboxSema) {
      // Arrivals signal one binary semaphore: every record waiting is taken.
      while (rtxcmsg* m = KS_receive(mailbox)) {
        Handle(*reinterpret_cast<sCommand*>(m));
        KS_ack(m);
      }
    } else if (fired == h2tSema) {
      while (h2t && IOProcessorChannelReceive(h2t, &address, &size, &argument) == 0) {
        uint32_t const refused = ProcessH2T(address, size, argument);
        uint32_t const answer = (argument & kBlockForm) ? address : 0;
        while (IOProcessorChannelSend(h2t, answer, refused, kAnswer) == kIOPFailure) KS_delay(0, 1);
      }
    } else if (fired == t2hSema) {
      while (t2h && IOProcessorChannelReceive(t2h, &address, &size, &argument) == 0) ProcessT2H(address);
    }
  }
  if (h2t) h2tManager->Unregister(h2t);
  if (t2h) t2hManager->Unregister(t2h);
  h2t = t2h = nullptr;
}

// --- Commands -----------------------------------------------------------

unsigned int CBufferPoolDynamicManager::Post(uint32_t code, unsigned long id, CBufferPoolDynamic* pool,
                                             uint64_t* value) {
  if (!task) return kYombleFail;
  sCommand c{};
  c.code = code;
  c.id = id;
  c.pool = pool;
  c.value = value ? *value : 0;
  c.result = kYombleFail;
  if (KS_sendw(mailbox, &c.header, 0, 0) != RC_GOOD) return kYombleFail;
  if (value) *value = c.value;
  return c.result;
}

unsigned int CBufferPoolDynamicManager::Attach(unsigned long id, CBufferPoolDynamic* pool) {
  return Post(kCmdAttach, id, pool, nullptr);
}

unsigned int CBufferPoolDynamicManager::Detach(unsigned long id) { return Post(kCmdDetach, id, nullptr, nullptr); }

unsigned int CBufferPoolDynamicManager::Recycle(unsigned long id, uint32_t mode) {
  uint64_t value = mode;
  return Post(kCmdRecycle, id, nullptr, &value);
}

uint64_t CBufferPoolDynamicManager::InFlight(unsigned long id) {
  uint64_t value = 0;
  return Post(kCmdInFlight, id, nullptr, &value) == 0 ? value : 0;
}

// In the task.
void CBufferPoolDynamicManager::Handle(sCommand& c) {
  ++commands;
  c.result = 0;
  if (c.code == kCmdStop) {
    running = false;
    return;
  }
  if (c.id >= capacity || (c.code == kCmdAttach && !c.pool)) {
    YOMBLE_ERR(dbgLevel, "%s: pool id %lu outside the %lu ids\n", Name(), c.id, capacity);
    c.result = kYombleFail;
    return;
  }
  Locked l(lock);
  sPool& p = pools[c.id];
  switch (c.code) {
    case kCmdAttach:
      if (!p.pool) ++attached;
      p.pool = c.pool;
      if (p.mode != 0 && !c.pool->IsRecycleModeSupported())
        YOMBLE_ERR(dbgLevel, "pool %zu did not support recycle mode\n", static_cast<size_t>(c.id));
      break;
    case kCmdDetach:
      if (p.pool) {
        p.pool = nullptr;
        --attached;
      }
      break;
    case kCmdRecycle:
      if (c.value > kMaxMode) {
        YOMBLE_ERR(dbgLevel, "%s: recycle mode %llu for pool %zu refused\n", Name(),
                   static_cast<unsigned long long>(c.value), static_cast<size_t>(c.id));
        c.result = kYombleFail;
      } else if (c.value != 0 && p.pool && !p.pool->IsRecycleModeSupported()) {
        YOMBLE_ERR(dbgLevel, "pool %zu did not support recycle mode\n", static_cast<size_t>(c.id));
        c.result = kYombleFail;
      } else {
        p.mode = static_cast<uint32_t>(c.value);
      }
      break;
    case kCmdInFlight:
      c.value = p.received - p.delivered;
      break;
    default:
      c.result = kYombleFail;
  }
}

// --- Buffers from the host ------------------------------------------------

bool CBufferPoolDynamicManager::PoolValid(unsigned long id, char const* what) {
  if (id < capacity && pools[id].pool) return true;
  YOMBLE_ERR(kDbgLevelError, "%s: %s for pool id %lu, which has no pool\n", Name(), what, id);
  return false;
}

bool CBufferPoolDynamicManager::AddBuffer(unsigned long id, uint64_t tag, uint64_t const* addresses) {
  CBufferPoolDynamic* pool;
  {
    Locked l(lock);
    pool = id < capacity ? pools[id].pool : nullptr;
  }
  if (!pool || !pool->Add(tag, addresses)) return false;
  Locked l(lock);
  ++pools[id].received;
  return true;
}

uint32_t CBufferPoolDynamicManager::ProcessH2T(uint32_t address, uint32_t size, uint32_t argument) {
  ++h2tMessages;
  if (!(argument & kBlockForm)) {
    unsigned long const id = argument & kPoolIdMask;
    if (!IOProcessorRangeValid(address, 1)) {
      YOMBLE_ERR(kDbgLevelError, "%s: buffer 0x%x outside the shared window\n", Name(), address);
      return 1;
    }
    if (!PoolValid(id, "buffer")) return 1;
    uint64_t const addresses[kMaxPlanes] = {address, 0, 0, 0};
    return AddBuffer(id, size, addresses) ? 0 : 1;
  }
  if (!IOProcessorRangeValid(address, kBlockSize)) {
    YOMBLE_ERR(kDbgLevelError, "%s: block 0x%x outside the shared window\n", Name(), address);
    return kBlockUnread;
  }
  // The host may change the block while it is read: it is copied first.
  yombleInterProcBlock block;
  yombleCacheInvalidate(AsPointer(address), kBlockSize);
  std::memcpy(&block, AsPointer(address), kBlockSize);
  struct Lending {
    CBufferPoolDynamicManager* manager;
    uint32_t refused;
  } lending{this, 0};
  auto lend = [](void* context, sLentBuffer const& b) {
    auto* l = static_cast<Lending*>(context);
    if (!l->manager->PoolValid(b.poolId, "descriptor") || !l->manager->AddBuffer(b.poolId, b.tag, b.addresses))
      ++l->refused;
  };
  uint32_t malformed = 0;
  if (ExchangeBlockDecode(block, capacity, lend, &lending, &malformed) < 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: block 0x%x with %u descriptors\n", Name(), address, block.message.count);
    return kBlockUnread;
  }
  if (malformed != 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: block 0x%x: %u descriptors with a pool id out of range, over 4 planes or a plane outside the window\n",
               Name(), address, malformed);
  }
  return malformed + lending.refused;
}

int CBufferPoolDynamicManager::BlockIndex(uint32_t address) const {
  uint64_t const base = reinterpret_cast<uintptr_t>(blocks);
  if (address < base || (address - base) % kBlockSize != 0) return -1;
  uint64_t const i = (address - base) / kBlockSize;
  return i < blockCount ? static_cast<int>(i) : -1;
}

void CBufferPoolDynamicManager::ProcessT2H(uint32_t address) {
  if (address == 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: the host answered a block with 0; it stays with the host\n", Name());
    return;
  }
  int const i = BlockIndex(address);
  bool ours;
  {
    Locked l(lock);
    ours = i >= 0 && withHost[i];
    if (ours) withHost[i] = false;
  }
  if (!ours) {
    ++blocksRefused;
    YOMBLE_ERR(kDbgLevelError, "%s: answer 0x%x is not a block with the host\n", Name(), address);
    return;
  }
  FreeBlock(&blocks[i]);
}

// --- Buffers to the host --------------------------------------------------

yombleInterProcBlock* CBufferPoolDynamicManager::TakeBlock() {
  yombleInterProcBlock* b = nullptr;
  if (!freeBlocks || KS_dequeuew(freeBlocks, &b) != RC_GOOD) return nullptr;
  std::memset(b, 0, kBlockSize);
  return b;
}

void CBufferPoolDynamicManager::SendT2H(yombleInterProcBlock* block, uint32_t argument) {
  {
    Locked l(lock);
    withHost[block - blocks] = true;
  }
  yombleCacheFlush(block, kBlockSize);
  uint32_t const address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  while (t2h && IOProcessorChannelSend(t2h, address, kBlockSize, argument) == kIOPFailure) KS_delay(0, 1);
}

void CBufferPoolDynamicManager::DeliveryReturn(unsigned long id, uint64_t tag, unsigned long planes,
                                               uint64_t const* addresses) {
  yombleInterProcBlock* b = TakeBlock();
  if (!b) return;
  b->kind = kKindDelivery;
  b->message.count = 1;
  yombleInterProcBuffDescr& d = b->message.descriptors[0];
  for (unsigned long p = 0; p < planes && p < kMaxPlanes; ++p) d.address[p] = static_cast<uint32_t>(addresses[p]);
  d.planes = static_cast<uint32_t>(planes < kMaxPlanes ? planes : kMaxPlanes);
  d.poolId = static_cast<uint32_t>(id);
  d.tag = tag;
  {
    Locked l(lock);
    if (id < capacity) ++pools[id].delivered;
  }
  SendT2H(b, kDelivery);
}

bool CBufferPoolDynamicManager::Return(CBufferPoolDynamic* pool, uint64_t tag, unsigned long planes,
                                       uint64_t const* addresses, bool empty) {
  unsigned long const id = static_cast<unsigned long>(pool->PoolId());
  uint32_t mode;
  {
    Locked l(lock);
    mode = id < capacity ? pools[id].mode : 0;
  }
  // A buffer the pool cannot take again goes home instead.
  if ((mode == 2 || (mode == 1 && empty)) && pool->Add(tag, addresses)) return true;
  DeliveryReturn(id, tag, planes, addresses);
  return false;
}

long CBufferPoolDynamicManager::OwnPoolId(CBufferPool const* pool) const {
  long const id = pool ? pool->PoolId() : -1;
  bool const ours = id >= 0 && static_cast<unsigned long>(id) < capacity &&
                    static_cast<CBufferPool const*>(pools[id].pool) == pool;
  return ours ? id : -1;
}

void CBufferPoolDynamicManager::FreeBlock(yombleInterProcBlock* block) { KS_enqueue(freeBlocks, &block); }

int CBufferPoolDynamicManager::Info() const {
  int n = CObject::Info();
  tOutputter out = Outputter();
  n += out("  Thread = %#x, priority = %d\n", static_cast<unsigned>(task), KS_inqpriority(task));
  n += out("  chManH2T = %p, [%s], index = %d\n", static_cast<void*>(h2tManager), h2tManager ? h2tManager->Name() : "",
           static_cast<int>(h2tIndex));
  n += out("  chManT2H = %p, [%s], index = %d\n", static_cast<void*>(t2hManager), t2hManager ? t2hManager->Name() : "",
           static_cast<int>(t2hIndex));
  n += out("  Semaphores = %#02x %#02x\n", static_cast<unsigned>(h2tSema), static_cast<unsigned>(t2hSema));
  n += out("  Processed commands = %zu\n", static_cast<size_t>(commands));
  n += out("  Buffer messages Received = %zu\n", static_cast<size_t>(h2tMessages));
  n += out("  Managed buffer pools = %zu\n", static_cast<size_t>(attached));
  for (unsigned long i = 0; pools && i < capacity; ++i) {
    if (!pools[i].pool) continue;
    n += out("  pool[%zu] = %p [%s] Recycling %s\n", static_cast<size_t>(i), static_cast<void*>(pools[i].pool),
             pools[i].pool->Name(), pools[i].mode ? "YES" : "NO");
    n += out("    Buffers received %zu\n", static_cast<size_t>(pools[i].received));
    n += out("    Buffers returned %zu [or pending for synchronous exchanges]\n", static_cast<size_t>(pools[i].delivered));
    n += out("    Buffers in pool %zu\n", static_cast<size_t>(pools[i].pool->BufferInPoolGet()));
  }
  return n;
}

// --- The synchronous manager -----------------------------------------------

CBufferPoolDynamicManagerSynch::CBufferPoolDynamicManagerSynch(char const* name, CObject* parent, int priority,
                                                               CChannelManager* h2tManager, unsigned long h2tIndex,
                                                               CChannelManager* t2hManager, unsigned long t2hIndex,
                                                               unsigned long poolCapacity, bool placeholders)
    : CBufferPoolDynamicManager(name, parent, priority, h2tManager, h2tIndex, t2hManager, t2hIndex, poolCapacity,
                                placeholders) {
  gives = static_cast<sGive*>(_yombleCalloc(capacity + 1, sizeof(sGive)));
  if (!gives) return;
  for (unsigned long i = 0; i <= capacity; ++i) gives[i].next = i < capacity ? &gives[i + 1] : nullptr;
  freeGives = gives;
}

CBufferPoolDynamicManagerSynch::~CBufferPoolDynamicManagerSynch() {
  Locked l(lock);
  pending = freeGives = nullptr;
  _yombleFree(gives);
  gives = nullptr;
}

void CBufferPoolDynamicManagerSynch::InstallCallback(HostMessageCallback fn, void* context) {
  Locked l(lock);
  callback = fn;
  callbackContext = context;
}

bool CBufferPoolDynamicManagerSynch::Return(CBufferPoolDynamic* pool, uint64_t tag, unsigned long planes,
                                            uint64_t const* addresses, bool) {
  if (planes != 0 && addresses[0] != 0 && Match(addresses[0])) return false;
  // Outside a give, what comes back here counts as empty.
  return CBufferPoolDynamicManager::Return(pool, tag, planes, addresses, true);
}

// --- Synchronous gives ----------------------------------------------------

unsigned CBufferPoolDynamicManagerSynch::BufferRefFill(yombleInterProcBuffDescr* d, CBuffer* buffer) {
  long const id = OwnPoolId(buffer ? buffer->Pool() : nullptr);
  if (id < 0) {
    if (!placeholders) return 0;
    std::memset(d, 0, sizeof *d);
    return 1;
  }
  if (buffer->IPCSyncEntry() != nullptr) return 0;
  // Data the firmware wrote is cleaned from the data cache before the host
  // sees it, and the host is told so.
  bool const clean = buffer->WriteBackPending();
  if (clean) buffer->WriteBack();
  std::memset(d, 0, sizeof *d);
  d->planes = static_cast<uint32_t>(buffer->Planes() < kMaxPlanes ? buffer->Planes() : kMaxPlanes);
  for (uint32_t p = 0; p < d->planes; ++p) {
    d->address[p] = static_cast<uint32_t>(buffer->Address(p));
    d->planeWord[p] = (buffer->Payload(p) & kPayloadMask) | (clean ? kCleaned : 0);
  }
  d->poolId = static_cast<uint32_t>(id);
  d->tag = buffer->Tag();
  return 1;
}

int CBufferPoolDynamicManagerSynch::GiveAccessToHost(uint32_t pin, unsigned long count, CBuffer* const* buffers,
                                                     uint32_t userLength, void const* userData) {
  if (!Started() || !gives || count > kMaxDescriptors || userLength > kMaxUser || (count && !buffers)) return -1;
  // An existing give that one of these buffers already belongs to grows.
  sGive* give = FindFirstSyncEntry(count, buffers);
  yombleInterProcBlock* b = give ? give->block : nullptr;
  // A new give takes its record at once: another task giving meanwhile
  // cannot take the last one from under it.
  sGive* fresh = nullptr;
  if (!give) {
    Locked l(lock);
    if (!freeGives) {
      YOMBLE_ERR(dbgLevel, "%s: no free give record\n", Name());
      return -1;
    }
    fresh = freeGives;
    freeGives = fresh->next;
    fresh->next = nullptr;
  }
  if (!b) {
    b = TakeBlock();
    if (!b) {
      if (fresh) {
        Locked l(lock);
        fresh->next = freeGives;
        freeGives = fresh;
      }
      return -1;
    }
    b->kind = kKindGive;
  }
  uint32_t real = 0;
  uint32_t written = 0;
  // The buffers of this manager's sync pools that went into the block; a
  // buffer left out (the block was full, or it is in a give already) is not
  // marked. A buffer of a pool without the sync flag stays unmarked: given
  // again before its release it goes into that give's own block too.
  CBuffer* marked[kMaxDescriptors];
  uint32_t markedCount = 0;
  for (unsigned long i = 0; i < count; ++i) {
    if (b->message.count + written >= kMaxDescriptors) {
      YOMBLE_ERR(dbgLevel, "%s: give of pin %u has 8 descriptors; the rest stays out\n", Name(), pin);
      break;
    }
    yombleInterProcBuffDescr* d = &b->message.descriptors[b->message.count + written];
    if (!BufferRefFill(d, buffers[i])) continue;
    ++written;
    if (d->address[0] != 0) ++real;
    long const id = buffers[i] ? OwnPoolId(buffers[i]->Pool()) : -1;
    if (id >= 0 && pools[id].pool->Synced()) marked[markedCount++] = buffers[i];
  }
  b->message.count += written;
  b->message.userLength = userLength;
  if (userLength) std::memcpy(b->message.user, userData, userLength);
  Locked l(lock);
  if (!give) {
    give = fresh;
    give->next = pending;
    pending = give;
    give->pin = pin;
    give->out = 0;
    give->block = b;
  }
  give->out += real;
  SetBufferSyncEntry(markedCount, marked, give);
  // A give with no real buffer out is complete at once.
  if (give->out == 0) Finish(give);
  return 0;
}

CBufferPoolDynamicManagerSynch::sGive* CBufferPoolDynamicManagerSynch::FindFirstSyncEntry(unsigned long count,
                                                                                       CBuffer* const* buffers) {
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] && buffers[i]->IPCSyncEntry()) return static_cast<sGive*>(buffers[i]->IPCSyncEntry());
  return nullptr;
}

void CBufferPoolDynamicManagerSynch::SetBufferSyncEntry(unsigned long count, CBuffer* const* buffers, sGive* give) {
  for (unsigned long i = 0; i < count; ++i) buffers[i]->IPCSyncEntrySet(give);
}

// Under the lock: sends a finished give and frees its record.
void CBufferPoolDynamicManagerSynch::Finish(sGive* give) {
  sGive** link = &pending;
  while (*link && *link != give) link = &(*link)->next;
  if (*link) *link = give->next;
  if (!callback || callback(callbackContext, &give->block->message) == 0) {
    SendT2H(give->block, give->pin | kGive);
  } else {
    FreeBlock(give->block);
  }
  give->block = nullptr;
  give->next = nullptr;
  sGive** tail = &freeGives;
  while (*tail) tail = &(*tail)->next;
  *tail = give;
}

bool CBufferPoolDynamicManagerSynch::Match(uint64_t address) {
  Locked l(lock);
  bool found = false;
  for (sGive* g = pending; g;) {
    sGive* next = g->next;
    for (uint32_t i = 0; i < g->block->message.count; ++i) {
      yombleInterProcBuffDescr const& d = g->block->message.descriptors[i];
      if (d.address[0] != address || d.address[0] == 0) continue;
      if (d.poolId < capacity) ++pools[d.poolId].delivered;
      if (g->out) --g->out;
      found = true;
      break;
    }
    if (g->out == 0) Finish(g);
    g = next;
  }
  return found;
}

int CBufferPoolDynamicManagerSynch::Info() const {
  int n = CBufferPoolDynamicManager::Info();
  tOutputter out = Outputter();
  n += out("  Buffers waiting to be delivered:\n");
  unsigned k = 0;
  for (sGive const* g = pending; g; g = g->next, ++k) {
    yombleInterProcMsgBuff const& m = g->block->message;
    n += out("    [%02u] [pin = %u] Buffers %u, to be released %u\n", k, g->pin, m.count, g->out);
    for (uint32_t i = 0; i < m.count && i < kMaxDescriptors; ++i) {
      yombleInterProcBuffDescr const& d = m.descriptors[i];
      // A placeholder names no pool.
      CBufferPoolDynamic const* pool = d.planes != 0 && d.poolId < capacity ? pools[d.poolId].pool : nullptr;
      n += out("      [%u] pool[%u] %p [%s], tag = %#08lx\n", i, d.poolId, static_cast<void const*>(pool),
               pool ? pool->Name() : "", static_cast<unsigned long>(d.tag));
    }
  }
  return n;
}
