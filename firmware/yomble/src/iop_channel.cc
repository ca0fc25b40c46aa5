#include "yomble/iop_channel.h"

#include "bsp/arm.h"
#include "bsp/cache.h"

namespace {

struct sHooks {
  IOPAlloc alloc;
  IOPRelease release;
  IOPLock lock;
  IOPLock unlock;
  void* lockContext;
  IOPCache clean;
  IOPCache invalidate;
};
sHooks gHooks;
bool gFirstCheckDone;
uint64_t gWindowBase, gWindowSize;

class Locked {
 public:
  Locked() {
    if (gHooks.lock) gHooks.lock(gHooks.lockContext);
  }
  ~Locked() {
    if (gHooks.lock && gHooks.unlock) gHooks.unlock(gHooks.lockContext);
  }
};

void Clean(yombleIOPMessageEntry* slot) {
  if (gHooks.clean) gHooks.clean(slot, sizeof(*slot));
}
void Invalidate(yombleIOPMessageEntry* slot) {
  if (gHooks.invalidate) gHooks.invalidate(slot, sizeof(*slot));
}

uint32_t ControlOf(yombleIOPMessageEntry const* slot) { return __atomic_load_n(&slot->control, __ATOMIC_ACQUIRE); }

// Size and argument first, the control word last, then the barrier.
void Fill(yombleIOPMessageEntry* slot, uint32_t control, uint32_t size, uint32_t argument) {
  __atomic_store_n(&slot->size, size, __ATOMIC_RELAXED);
  __atomic_store_n(&slot->argument, argument, __ATOMIC_RELAXED);
  __atomic_store_n(&slot->control, control, __ATOMIC_RELEASE);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  Clean(slot);
}

int32_t Next(IOProcessorChannel const* h, int32_t index) { return index + 1 >= h->slots ? 0 : index + 1; }

bool Mine(IOProcessorChannel const* h, uint32_t control) { return (control & kIOPOwnerBit) == (h->kind & 1); }

void Ring(IOProcessorChannel const* h) {
  if (h->doorbell) h->doorbell(h->doorbellContext);
}

// The slot at the read index when the peer has handed it over, its message
// copied out; else null. Called under the lock.
yombleIOPMessageEntry* Take(IOProcessorChannel* h, uint32_t* address, uint32_t* size, uint32_t* argument) {
  if (h->readIndex < 0) return nullptr;
  yombleIOPMessageEntry* slot = &h->ring[h->readIndex];
  Invalidate(slot);
  const uint32_t control = ControlOf(slot);
  if (!Mine(h, control)) return nullptr;
  if (address) *address = control & ~3u;
  if (size) *size = __atomic_load_n(&slot->size, __ATOMIC_RELAXED);
  if (argument) *argument = __atomic_load_n(&slot->argument, __ATOMIC_RELAXED);
  return slot;
}

}  // namespace

extern "C" {

void IOProcessorInit(IOPAlloc alloc, IOPRelease release, IOPLock lock, IOPLock unlock, void* lockContext,
                     IOPCache cacheClean, IOPCache cacheInvalidate) {
  gHooks = {alloc, release, lock, unlock, lockContext, cacheClean, cacheInvalidate};
}

IOProcessorChannel* IOProcessorChannelCreate(uint32_t kind, void* ring, int32_t slots, IOPDoorbell doorbell,
                                             void* doorbellContext) {
  if (!gHooks.alloc || !ring || slots <= 0) return nullptr;
  auto* h = static_cast<IOProcessorChannel*>(gHooks.alloc(1, sizeof(IOProcessorChannel)));
  if (!h) return nullptr;
  *h = IOProcessorChannel{};
  h->doorbell = doorbell;
  h->doorbellContext = doorbellContext;
  h->kind = kind;
  h->slots = slots;
  h->ring = static_cast<yombleIOPMessageEntry*>(ring);
  if (kind & 1) {
    for (int32_t i = 0; i < slots; ++i) Fill(&h->ring[i], kind, 0, 0);
    h->readIndex = -1;
    h->writeIndex = 0;
  } else {
    h->readIndex = 0;
    h->writeIndex = -1;
  }
  return h;
}

void IOProcessorChannelDelete(IOProcessorChannel* handle) {
  if (handle && gHooks.release) gHooks.release(handle);
}

uint32_t IOProcessorChannelSend(IOProcessorChannel* h, uint32_t address, uint32_t size, uint32_t argument) {
  if (!h) return kIOPFailure;
  {
    Locked lock;
    if (h->writeIndex < 0) return kIOPFailure;
    Fill(&h->ring[h->writeIndex], ((h->kind ^ 1) & kIOPOwnerBit) | (address & ~3u), size, argument);
    if (h->readIndex < 0) h->readIndex = h->writeIndex;
    const int32_t next = Next(h, h->writeIndex);
    h->writeIndex = next == h->readIndex ? -1 : next;
    h->sent++;
  }
  Ring(h);
  return 0;
}

uint32_t IOProcessorChannelReceive(IOProcessorChannel* h, uint32_t* address, uint32_t* size, uint32_t* argument) {
  if (!h) return kIOPFailure;
  Locked lock;
  if (!Take(h, address, size, argument)) return kIOPFailure;
  if (h->writeIndex < 0) h->writeIndex = h->readIndex;
  const int32_t next = Next(h, h->readIndex);
  h->readIndex = next == h->writeIndex ? -1 : next;
  h->received++;
  return 0;
}

uint32_t IOProcessorChannelMessageAvailable(IOProcessorChannel* h) {
  if (!h) return 0;
  Locked lock;
  if (h->readIndex < 0) return 0;
  yombleIOPMessageEntry* slot = &h->ring[h->readIndex];
  Invalidate(slot);
  return Mine(h, ControlOf(slot)) ? 1 : 0;
}

uint32_t IOProcessorChannelUnidirectionalSend(IOProcessorChannel* h, uint32_t address, uint32_t size,
                                              uint32_t argument) {
  if (!h) return kIOPFailure;
  {
    Locked lock;
    if (h->writeIndex < 0) return kIOPFailure;
    yombleIOPMessageEntry* slot = &h->ring[h->writeIndex];
    Invalidate(slot);
    if (!Mine(h, ControlOf(slot))) return kIOPFailure;
    Fill(slot, ((h->kind ^ 1) & kIOPOwnerBit) | kIOPOneWayBit | (address & ~3u), size, argument);
    h->writeIndex = Next(h, h->writeIndex);
    h->sent++;
  }
  Ring(h);
  return 0;
}

uint32_t IOProcessorChannelUnidirectionalReceive(IOProcessorChannel* h, uint32_t* address, uint32_t* size,
                                                 uint32_t* argument) {
  if (!h) return kIOPFailure;
  Locked lock;
  yombleIOPMessageEntry* slot = Take(h, address, size, argument);
  if (!slot) return kIOPFailure;
  __atomic_store_n(&slot->control, (h->kind ^ 1) & kIOPOwnerBit, __ATOMIC_RELEASE);
  Clean(slot);
  h->readIndex = Next(h, h->readIndex);
  h->received++;
  return 0;
}

void IOProcessorChannelStats(IOProcessorChannel* h, uint32_t* sent, uint32_t* received, int32_t* readIndex,
                             int32_t* writeIndex) {
  if (!h) return;
  if (sent) *sent = h->sent;
  if (received) *received = h->received;
  if (readIndex) *readIndex = h->readIndex;
  if (writeIndex) *writeIndex = h->writeIndex;
}

int32_t IOProcessorChannelUnidirectionalSlot(IOProcessorChannel* h) {
  if (!h || h->kind != kIOPOneWaySender) return -1;
  Locked lock;
  if (h->writeIndex < 0) return -1;
  yombleIOPMessageEntry* slot = &h->ring[h->writeIndex];
  Invalidate(slot);
  return Mine(h, ControlOf(slot)) ? h->writeIndex : -1;
}

int32_t IOProcessorChannelOutOfOrder(IOProcessorChannel* h) {
  if (!h || (h->kind != kIOPReceiverFirst && h->kind != kIOPSenderFirst)) return -1;
  Locked lock;
  if (h->readIndex < 0 || Mine(h, ControlOf(&h->ring[h->readIndex]))) return -1;
  // The slots in the peer's hands run from the read index up to the write
  // index (all of the ring when the write index is -1).
  for (int32_t i = Next(h, h->readIndex); i != h->readIndex && i != h->writeIndex; i = Next(h, i)) {
    Invalidate(&h->ring[i]);
    if (Mine(h, ControlOf(&h->ring[i]))) return i;
  }
  return -1;
}

bool yombleFirstCheck(void) {
  const bool first = !gFirstCheckDone;
  gFirstCheckDone = true;
  return first;
}

uint32_t TypeAdjust(bool peerView, uint32_t type) {
  if (!peerView || type > 2) return type;
  return type == 0 ? 1 : 0;
}

void ChannelInterruptLock(void* context) {
  const int wasOn = ArmDisableInterrupts();
  if (context) *static_cast<uint32_t*>(context) = wasOn ? 1 : 0;
}

void ChannelInterruptUnlock(void* context) {
  if (context && *static_cast<uint32_t*>(context)) ArmEnableInterrupts();
}

void yombleCacheFlush(void const* address, size_t length) { WriteBackDataCacheRange(address, length); }
void yombleCacheInvalidate(void const* address, size_t length) { InvalidateDataCacheRange(address, length); }

void IOProcessorWindowSet(uint64_t base, uint64_t size) {
  gWindowBase = base;
  gWindowSize = base + size < base ? 0 : size;
}

bool IOProcessorRangeValid(uint64_t address, uint64_t size) {
  if (address == 0 || gWindowSize == 0 || address < gWindowBase) return false;
  const uint64_t offset = address - gWindowBase;
  return offset <= gWindowSize && size <= gWindowSize - offset;
}
}
