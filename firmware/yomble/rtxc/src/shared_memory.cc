/*
 * Obtains, maps and releases memory blocks owned by the host, through requests on one channel. A
 * request with a size allocates, one with neither address nor size remaps the handle in its
 * argument, and one with only an address frees. The mutex is held over each request and its
 * answer, because answers are matched by order alone. Grant checks and wires what the host gives,
 * and Release undoes that. The synchronous variants poll for the answer instead of waiting on the
 * semaphore.
 */
#include "yomble/rtxc/shared_memory.h"

#include "bsp/arm.h"
#include "yomble/logger.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pools.h"

CSharedMemory* CSharedMemory::instance;
// Indexed by the cache mode itself in Malloc, so the order must follow the values of
// eCacheModeLegacy and eCacheModePacked.
int (*const CSharedMemory::encode_handler[2])(uint32_t, uint32_t*, int) = {EncodeLegacy, Encode5bPacking};

namespace {

constexpr unsigned long kWiringClass = 2;  // a region of its own

// Works only if the mask is a power of two less one; with 0xFFF, 0x1001 would become 0x2000. Zero
// stays zero.
uint64_t RoundToPage(uint64_t size) { return (size + CMMU::wiringPageMask) & ~uint64_t{CMMU::wiringPageMask}; }

}  // namespace

CSharedMemory::CSharedMemory(char const* name, CObject* parent, CChannelManager* manager_, unsigned long index,
                             uint64_t simBase)
    : CObject(name, parent), manager(manager_), simPhysicalBase(simBase) {
  answer = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  // Clears a signal that an earlier holder of this id may have left behind.
  if (answer) KS_pend(answer);
  mutex = YombleLockCreate();
  handle = manager ? manager->RegisterByIndex(index, Signal, reinterpret_cast<void*>(answer)) : nullptr;
  if (!handle) YOMBLE_ERR(dbgLevel, "%s: no \"SHAREDMALLOC\" channel", Name());
  instance = this;
}

CSharedMemory::~CSharedMemory() {
  if (instance == this) instance = nullptr;
  // Unregister before the semaphore goes back to its pool, or a late doorbell could signal an id
  // that already has a new owner.
  if (manager && handle) manager->Unregister(handle);
  YombleLockDelete(mutex);
  if (answer && CSemaphorePool::instance) CSemaphorePool::instance->ObjectReturn(answer);
}

void CSharedMemory::Signal(void* semaphore) { KS_signal(static_cast<SEMA>(reinterpret_cast<intptr_t>(semaphore))); }

// The top bit is cleared because it marks the packed form: 0xC1424344 becomes 0x41424344. In
// another mode the tag is stored unchanged and -1 returned.
int CSharedMemory::EncodeLegacy(uint32_t tag, uint32_t* word, int cacheMode) {
  if (!word) return -1;
  if (cacheMode != eCacheModeLegacy) {
    *word = tag;
    return -1;
  }
  *word = tag & 0x7FFFFFFFu;
  return 0;
}

// Packs up to four characters into 5 bits each, lowest byte first, with the mode from bit 20 and
// the top bit as marker. Case is lost, and a zero byte below a used one is refused. Tag 0x4241
// ("A" in the low byte, then "B") in mode 1 gives 1 | 2 << 5 = 0x41 and so 0x80100041.
int CSharedMemory::Encode5bPacking(uint32_t tag, uint32_t* word, int cacheMode) {
  if (!word) return -1;
  uint32_t packed = 0;
  bool ok = cacheMode >= 0 && cacheMode <= 14;
  // The characters from the least significant byte up to the last non-zero one.
  int last = 3;
  while (last >= 0 && ((tag >> (8 * last)) & 0xFF) == 0) --last;
  for (int i = 0; ok && i <= last; ++i) {
    const uint32_t c = (tag >> (8 * i)) & 0xFF;
    uint32_t v;
    if (c >= 'A' && c <= 'Z') v = c - 'A' + 1;
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 1;
    else if (c == '0') v = 0;
    else ok = false;
    if (ok) packed |= v << (5 * i);
  }
  if (!ok) {
    *word = tag;
    return -1;
  }
  *word = 0x80000000u | (static_cast<uint32_t>(cacheMode) << 20) | packed;
  return 0;
}

// The caller must hold the mutex; with two requests under way, one could take the other's answer.
bool CSharedMemory::Exchange(uint32_t address, uint32_t size, uint32_t argument, bool poll, sAnswer* a) {
  if (!handle) return false;
  // Drop an old signal before sending. Doing it after the send could discard the signal for this
  // very answer.
  if (!poll && answer) KS_pend(answer);
  if (IOProcessorChannelSend(handle, address, size, argument) != 0) {
    YOMBLE_ERR(dbgLevel, "%s: the channel holds a request already", Name());
    return false;
  }
  // One request is outstanding: the next answer in the ring is its answer.
  // A doorbell that brings nothing (a spurious one) is waited through.
  while (IOProcessorChannelReceive(handle, &a->address, &a->size, &a->argument) != 0) {
    if (poll || !answer) ArmPollPause();
    else KS_wait(answer);
  }
  return true;
}

void* CSharedMemory::Grant(sAnswer const& a, uint64_t wanted, unsigned long line) {
  if (a.address == 0) return nullptr;  // refused by the host
  // Checked before the block is counted or wired, so a range outside the window is never mapped.
  if (!IOProcessorRangeValid(a.address, wanted)) {
    YOMBLE_ERR(dbgLevel, "%s: host gave %#x (%#zx bytes) outside the shared window", Name(), a.address,
               static_cast<size_t>(wanted));
    return nullptr;
  }
  void* block = reinterpret_cast<void*>(uint64_t{a.address} + simPhysicalBase);
  allocations++;
  outstanding++;
  if (CMMU::instance) CMMU::instance->WireShared(block, wanted, kWiringClass, line, false);
  return block;
}

void* CSharedMemory::Malloc(unsigned long size, uint32_t tag, CObject*, uint32_t* handleOut, int cacheMode,
                            char const*, unsigned long line) {
  const uint64_t rounded = RoundToPage(size);
  if (size == 0 || rounded > UINT32_MAX) return nullptr;
  uint32_t word = 0;
  // The result can be ignored: on failure the encoders still store the plain tag in word. With a
  // cache mode other than these two, word stays 0.
  if (cacheMode == eCacheModeLegacy || cacheMode == eCacheModePacked) encode_handler[cacheMode](tag, &word, cacheMode);
  Locked lock(mutex);
  sAnswer a{};
  if (!Exchange(0, static_cast<uint32_t>(rounded), word, false, &a)) return nullptr;
  void* block = Grant(a, rounded, line);
  if (block && handleOut) *handleOut = a.argument;
  return block;
}

void* CSharedMemory::MallocSynchronous(unsigned long size, uint32_t tag) {
  const uint64_t rounded = RoundToPage(size);
  if (size == 0 || rounded > UINT32_MAX) return nullptr;
  Locked lock(mutex);
  sAnswer a{};
  // The tag goes out as given, without encoding.
  if (!Exchange(0, static_cast<uint32_t>(rounded), tag, true, &a)) return nullptr;
  return Grant(a, rounded, __LINE__);
}

void* CSharedMemory::Remap(uint32_t remote, unsigned long* size, CObject*, char const*, unsigned long line) {
  Locked lock(mutex);
  sAnswer a{};
  if (!Exchange(0, 0, remote, false, &a)) return nullptr;
  // The host says how large the block is; the size must fit the window too.
  void* block = a.size ? Grant(a, RoundToPage(a.size), line) : nullptr;
  // Reports the host's own size, not the page-rounded one that was checked and wired.
  if (block && size) *size = a.size;
  return block;
}

void CSharedMemory::Release(void* address, bool poll) {
  if (!address) return;
  Locked lock(mutex);
  // Unwire first: once the host has the request it may reuse the block, which must not be mapped
  // here by then.
  if (CMMU::instance)
    CMMU::instance->UnwireShared(address, CMMU::instance->BaseRegionLength(address), kWiringClass, __LINE__);
  sAnswer a{};
  // Reverses the offset added in Grant, since the host knows only the physical address.
  const uint64_t physical = reinterpret_cast<uint64_t>(address) - simPhysicalBase;
  if (Exchange(static_cast<uint32_t>(physical), 0, 0, poll, &a) && outstanding) outstanding--;
}

void CSharedMemory::Free(void* address, uint32_t) { Release(address, false); }
void CSharedMemory::UnRemap(void* address, uint32_t) { Release(address, false); }
void CSharedMemory::FreeSynchronous(void* address) { Release(address, true); }

int CSharedMemory::Info() const {
  int n = CObject::Info();
  n += Outputter()("  Total number of successful allocations = %zu\n", static_cast<size_t>(allocations));
  n += Outputter()("  Number of outstanding allocations = %zu\n", static_cast<size_t>(outstanding));
  return n;
}
