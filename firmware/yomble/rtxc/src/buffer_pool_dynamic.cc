#include "yomble/rtxc/buffer_pool_dynamic.h"

#include <algorithm>

#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pools.h"

CBufferPoolDynamic::CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicOwner* owner,
                                       bool cached, long id, unsigned long n, unsigned long planeCount,
                                       uint32_t const* planeSizes, uint32_t const* planeAlignments,
                                       uint32_t const* planeStrides, bool noWireFlag, bool syncFlag,
                                       bool unwireBySize, bool callbacksFlag)
    : CBufferPoolDynamic(name, parent, owner, cached, id, n, noWireFlag, syncFlag, unwireBySize, callbacksFlag) {
  Configure(planeCount, planeSizes, planeAlignments, planeStrides);
}

CBufferPoolDynamic::CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicOwner* owner,
                                       bool cached, long id, unsigned long n, bool noWireFlag, bool syncFlag,
                                       bool unwireBySize, bool callbacksFlag)
    : CBufferPool(name, parent, cached, n),
      manager(owner),
      noWire(noWireFlag),
      sync(syncFlag),
      unwireByBufferSize(unwireBySize),
      callbackMode(callbacksFlag) {
  poolId = id;
  Init();
}

void CBufferPoolDynamic::Init() {
  CMMU* mmu = CMMU::instance;
  wire = mmu && (mmu->IfDMASanityCheckEnabled() || (!noWire && mmu->PageWiring()));
  if (callbackMode) callbackLock = YombleLockCreate();
  if (spare.Create(count) && MakeDescriptors(false))
    for (unsigned long i = 0; i < made; ++i) spare.Put(descriptors[i], 0);
  if (manager) manager->Attach(static_cast<unsigned long>(poolId), this);
}

CBufferPoolDynamic::~CBufferPoolDynamic() {
  if (manager) manager->Detach(static_cast<unsigned long>(poolId));
  // What is still free holds host memory nobody will hand out again: its
  // descriptors go straight back to the spare queue.
  while (CBuffer* b = freeQueue.Get(0)) spare.Put(b, -1);
  for (unsigned long i = 0; i < made; ++i) spare.Get(-1);
  DeleteDescriptors();
  spare.Destroy();
  YombleLockDelete(callbackLock);
}

unsigned int CBufferPoolDynamic::Configure(unsigned long planeCount, uint32_t const* planeSizes,
                                           uint32_t const* planeAlignments, uint32_t const* planeStrides) {
  return Configure(planeCount, planeSizes, planeAlignments, planeStrides, nullptr);
}

unsigned int CBufferPoolDynamic::Configure(unsigned long planeCount, uint32_t const* planeSizes,
                                           uint32_t const* planeAlignments, uint32_t const* planeStrides,
                                           sCompressBufferConfig const* configs) {
  unsigned long id = static_cast<unsigned long>(poolId);
  if (manager) manager->Detach(id);
  unsigned int r = ConfigureInternal(planeCount, planeSizes, planeAlignments, planeStrides, configs);
  if (manager) manager->Attach(id, this);
  return r;
}

void CBufferPoolDynamic::WirePlanes(bool on, unsigned long n, uint64_t const* addresses,
                                    uint32_t const* planeSizes) const {
  CMMU* mmu = CMMU::instance;
  if (!wire || !mmu) return;
  for (unsigned long i = 0; i < n && i < kMaxPlanes; ++i) {
    void const* a = reinterpret_cast<void const*>(static_cast<uintptr_t>(addresses[i]));
    if (on)
      mmu->WireShared(a, planeSizes[i], 0, __LINE__, false);
    else
      mmu->UnwireShared(a, planeSizes[i], 0, __LINE__);
  }
}

bool CBufferPoolDynamic::Add(uint64_t tag, uint64_t const* addresses) {
  CBuffer* b = spare.Get(0);
  if (!b) {
    YOMBLE_ERR(kDbgLevelError, "%s: buffer tag %#llx refused: the pool holds its %lu buffers\n", Name(),
               static_cast<unsigned long long>(tag), count);
    return false;
  }
  WirePlanes(true, planes, addresses, sizes);
  BufferAssign(b, tag, addresses);
  b->PayloadSet(0);
  if (sync) b->IPCSyncEntrySet(nullptr);
  freeQueue.Put(b, -1);
  received++;
  if (!callbackMode) return true;
  Locked l(callbackLock);
  if (callbackCount == 0) {
    YOMBLE_ERR(dbgLevel, "callbackList is empty!!!\n");
    return true;
  }
  CBuffer* got = Get(-1);
  for (unsigned long i = 0; i < callbackCount; ++i) callbacks[i].fn(callbacks[i].context, got);
  got->Release(false, false);
  return true;
}

void CBufferPoolDynamic::Return(CBuffer* buffer) {
  exchanged++;
  uint64_t tag = buffer->Tag();
  unsigned long n = std::min(buffer->Planes(), kMaxPlanes);
  uint64_t addresses[kMaxPlanes] = {};
  uint32_t own[kMaxPlanes] = {};
  bool empty = true;
  for (unsigned long i = 0; i < n; ++i) {
    addresses[i] = buffer->Address(i);
    own[i] = buffer->Size(i);
    empty = empty && buffer->Payload(i) == 0;
  }
  // The descriptor is free again: it belongs to no give any more.
  buffer->IPCSyncEntrySet(nullptr);
  spare.Put(buffer, -1);
  WirePlanes(false, n, addresses, unwireByBufferSize ? own : sizes);
  if (manager && !manager->Return(this, tag, n, addresses, empty)) returned++;
}

unsigned int CBufferPoolDynamic::CallbackRegister(AddCallback fn, void* context) {
  Locked l(callbackLock);
  if (!callbackMode || !fn || callbackCount == kMaxCallbacks) return kYombleFail;
  callbacks[callbackCount++] = {fn, context};
  return 0;
}

unsigned int CBufferPoolDynamic::CallbackUnregister(AddCallback fn, void* context) {
  Locked l(callbackLock);
  for (unsigned long i = 0; i < callbackCount; ++i) {
    if (callbacks[i].fn != fn || callbacks[i].context != context) continue;
    for (unsigned long j = i + 1; j < callbackCount; ++j) callbacks[j - 1] = callbacks[j];
    callbackCount--;
    return 0;
  }
  return kYombleFail;
}

void CBufferPoolDynamic::Drain() {
  for (unsigned long n = freeQueue.Count(); n > 0; --n)
    if (CBuffer* b = Get(0)) b->Release(false, false);
}

CBuffer* CBufferPoolDynamic::LinkOnDemand(uint64_t tag, unsigned long n, uint64_t const* addresses,
                                          uint32_t const* planeSizes, uint32_t const* planeStrides,
                                          uint32_t const* payloads) {
  if (n > kMaxPlanes) return nullptr;
  CBuffer* b = spare.Get(0);
  if (!b) return nullptr;
  WirePlanes(true, n, addresses, planeSizes);
  b->Link(tag, n, addresses, planeSizes, planeStrides, payloads);
  return b;
}

int CBufferPoolDynamic::Info() const {
  tOutputter out = Outputter();
  int n = CBufferPool::Info();
  n += out("  Dynamic manager = %p, [%s], id = %d\n", static_cast<void const*>(manager),
           manager ? manager->Name() : "<NONE>", static_cast<int>(poolId));
  n += out("  To be wired flag = %s\n", wire ? "YES" : "NO");
  n += out("  To be synced flag = %s\n", sync ? "YES" : "NO");
  n += out("  received = %zu\n", static_cast<size_t>(received));
  n += out("  returned = %zu (not necessarily all delivered yet)\n", static_cast<size_t>(returned));
  int available = BufferInPoolGet();
  n += out("  available = %d\n", available);
  size_t inUse = received > returned + available ? received - returned - available : 0;
  return n + out("  in-use = %zu, watermark = %zu\n", inUse, static_cast<size_t>(watermark));
}

CBufferPoolDynamicDummy::CBufferPoolDynamicDummy(char const* name, CObject* parent,
                                                 CBufferPoolDynamicOwner* owner, bool cached, long id, int n,
                                                 bool noWireFlag)
    : CBufferPoolDynamic(name, parent, owner, cached, id, n > 0 ? static_cast<unsigned long>(n) : 0, noWireFlag,
                         true, true, false) {}

CVideoBufferPoolDynamic::CVideoBufferPoolDynamic(char const* name, CObject* parent,
                                                 CBufferPoolDynamicOwner* owner, bool cached, long id,
                                                 unsigned long n, bool noWireFlag, bool unwireBySize)
    : CBufferPoolDynamic(name, parent, owner, cached, id, n, noWireFlag, false, unwireBySize, false) {}

CVideoBufferPoolDynamicDummy::CVideoBufferPoolDynamicDummy(char const* name, CObject* parent,
                                                           CBufferPoolDynamicOwner* owner, bool cached, long id,
                                                           int n, bool noWireFlag)
    : CBufferPoolDynamic(name, parent, owner, cached, id, n > 0 ? static_cast<unsigned long>(n) : 0, noWireFlag,
                         false, true, false) {}
