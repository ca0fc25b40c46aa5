#include "yomble/rtxc/buffer_pool.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pools.h"

namespace {

constexpr unsigned long kLine = CMMU::cacheLineSize;

unsigned long RoundUp(unsigned long v, unsigned long to) { return (v + to - 1) / to * to; }

}  // namespace

// --- CBufferQueue ------------------------------------------------------------

bool CBufferQueue::Create(unsigned long depth) {
  if (!CQueuePool::instance || depth == 0) return false;
  storage = static_cast<CBuffer**>(_yombleCalloc(depth, sizeof(CBuffer*)));
  id = storage ? CQueuePool::instance->ObjectAcquire() : 0;
  if (!id || KS_defqueue(id, sizeof(CBuffer*), depth, storage) != RC_GOOD) {
    Destroy();
    return false;
  }
  return true;
}

void CBufferQueue::Destroy() {
  if (id && CQueuePool::instance) CQueuePool::instance->Return(id);
  _yombleFree(storage);
  id = 0;
  storage = nullptr;
}

bool CBufferQueue::Put(CBuffer* buffer, int ticks) {
  if (!id) return false;
  KSRC rc = ticks == 0 ? KS_enqueue(id, &buffer) : ticks < 0 ? KS_enqueuew(id, &buffer) : KS_enqueuet(id, &buffer, ticks);
  return rc == RC_GOOD;
}

CBuffer* CBufferQueue::Get(int ticks) {
  CBuffer* b = nullptr;
  if (!id) return nullptr;
  KSRC rc = ticks == 0 ? KS_dequeue(id, &b) : ticks < 0 ? KS_dequeuew(id, &b) : KS_dequeuet(id, &b, ticks);
  return rc == RC_GOOD ? b : nullptr;
}

unsigned long CBufferQueue::Count() const {
  int n = id ? KS_inqqueue(id) : 0;
  return n > 0 ? static_cast<unsigned long>(n) : 0;
}

// --- CBufferPool -------------------------------------------------------------

CBufferPool::CBufferPool(char const* name, CObject* parent, bool cached, unsigned long capacity)
    : CObject(name, parent), cacheable(cached), count(capacity), watermark(capacity) {
  freeQueue.Create(capacity);
}

CBufferPool::CBufferPool(char const* name, CObject* parent, bool cached, unsigned long capacity,
                         unsigned long planeCount, uint32_t const* planeSizes, uint32_t const* planeAlignments,
                         uint32_t const* planeStrides)
    : CBufferPool(name, parent, cached, capacity) {
  ConfigureInternal(planeCount, planeSizes, planeAlignments, planeStrides);
}

CBufferPool::~CBufferPool() {
  freeQueue.Destroy();
  _yombleFree(descriptors);
}

unsigned int CBufferPool::ConfigureInternal(unsigned long planeCount, uint32_t const* planeSizes,
                                            uint32_t const* planeAlignments, uint32_t const* planeStrides) {
  if (planeCount > kMaxPlanes) return kYombleFail;
  if (!planeSizes || !planeAlignments) {
    planes = 0;
    std::fill(std::begin(sizes), std::end(sizes), 0);
    std::fill(std::begin(alignments), std::end(alignments), 0);
    std::fill(std::begin(strides), std::end(strides), 0);
    return 0;
  }
  planes = planeCount;
  for (unsigned long i = 0; i < kMaxPlanes; ++i) {
    bool used = i < planes;
    sizes[i] = used ? planeSizes[i] : 0;
    alignments[i] = used ? AlignmentGet(planeAlignments[i]) : 0;
    strides[i] = used && planeStrides ? planeStrides[i] : 0;
  }
  return 0;
}

unsigned int CBufferPool::ConfigureInternal(unsigned long planeCount, uint32_t const* planeSizes,
                                            uint32_t const* planeAlignments, uint32_t const* planeStrides,
                                            sCompressBufferConfig const* configs) {
  if (ConfigureInternal(planeCount, planeSizes, planeAlignments, planeStrides) != 0) return kYombleFail;
  CompressConfigKeep(planeSizes, planeAlignments, configs);
  return 0;
}

void CBufferPool::CompressConfigKeep(uint32_t const* planeSizes, uint32_t const* planeAlignments,
                                     sCompressBufferConfig const* configs) {
  hasCompress = planeSizes && planeAlignments && configs && configs[0].enable;
  if (hasCompress) std::memcpy(compress, configs, sizeof compress);
}

CBuffer* CBufferPool::Get(int timeout) {
  CBuffer* b = freeQueue.Get(timeout);
  if (!b) return nullptr;
  b->Activate();
  watermark = std::min(watermark, freeQueue.Count());
  return b;
}

bool CBufferPool::WaitUntilFull(SEMA sema, int timeout) {
  if (timeout == 0 || !sema) return freeQueue.Count() == count;
  // Attached before looking, so a return in between is not missed.
  KS_pend(sema);
  KS_defqsema(freeQueue.Id(), sema, QF);
  bool full = freeQueue.Count() == count || (timeout < 0 ? KS_wait(sema) : KS_waitt(sema, timeout)) == RC_GOOD;
  KS_defqsema(freeQueue.Id(), 0, QF);
  return full;
}

void CBufferPool::BufferAssign(CBuffer* buffer, uint64_t tag, uint64_t const* addresses) const {
  buffer->Assign(tag, planes, addresses, sizes, strides);
}

void CBufferPool::Link(CBuffer* buffer, uint64_t tag, unsigned long planeCount, uint64_t const* addresses,
                       uint32_t const* planeSizes, uint32_t const* planeStrides, uint32_t const* payloads) {
  buffer->Link(tag, planeCount, addresses, planeSizes, planeStrides, payloads);
}

void CBufferPool::Enqueue(CBuffer* buffer) { freeQueue.Put(buffer, -1); }

unsigned long CBufferPool::AlignmentGet(unsigned long alignment) {
  return alignment == 0 ? kLine : RoundUp(alignment, kLine);
}

unsigned long CBufferPool::ContainerGet(unsigned long size, unsigned long alignment) {
  return RoundUp(size, AlignmentGet(alignment));
}

bool CBufferPool::MakeDescriptors(bool proxies) {
  descriptors = static_cast<CBuffer**>(_yombleCalloc(count ? count : 1, sizeof(CBuffer*)));
  if (!descriptors) return false;
  for (made = 0; made < count; ++made) {
    CBuffer* b = proxies ? new CBufferProxy(this, cacheable) : new CBuffer(this, cacheable);
    if (!b) return false;
    descriptors[made] = b;
  }
  return true;
}

void CBufferPool::DeleteDescriptors() {
  for (unsigned long i = 0; i < made; ++i) delete descriptors[i];
  made = 0;
}

void CBufferPool::Collect(unsigned long n, CBufferQueue* into) {
  if (freeQueue.Count() != n) Info();
  for (unsigned long i = 0; i < n; ++i) {
    CBuffer* b = freeQueue.Get(-1);
    if (into) into->Put(b, -1);
  }
}

void CBufferPool::Recycled(CBuffer* buffer) {
  exchanged++;
  freeQueue.Put(buffer, -1);
}

int CBufferPool::ActiveInfo(tOutputter out) const {
  int n = out("------------- Active Buffers -------------\n");
  for (unsigned long i = 0; i < made; ++i) {
    if (descriptors[i]->GetRetain() < 1) continue;
    n += descriptors[i]->Info(out);
    n += out("==========================================\n");
  }
  return n;
}

int CBufferPool::Info() const {
  tOutputter out = Outputter();
  int n = out("++++++++++++++++++++++++++++++++++++++++++\n");
  n += CObject::Info();
  n += out("  total/max buffers = %d\n", static_cast<int>(count));
  n += out("  data cached = %s\n", cacheable ? "YES" : "NO");
  n += out("  bundled blocks = %d\n", static_cast<int>(planes));
  if (planes == 0) n += out("  There is no block descriptor because this is a dummy buffer pool.\n");
  for (unsigned long i = 0; i < planes; ++i)
    n += out("    block[%d] size = %zu, alignment = %zu, stride = %zu\n", static_cast<int>(i),
             static_cast<size_t>(sizes[i]), static_cast<size_t>(alignments[i]), static_cast<size_t>(strides[i]));
  n += out("  exchanged = %zu\n", static_cast<size_t>(exchanged));
  return n + ActiveInfo(out);
}

// --- CBufferPoolStatic ---------------------------------------------------------

unsigned long CBufferPoolStatic::PoolSizeGet(unsigned long n, unsigned long planeCount, uint32_t const* planeSizes,
                                             uint32_t const* planeAlignments) {
  unsigned long total = 0;
  for (unsigned long i = 0; i < std::min(planeCount, kMaxPlanes) && planeSizes; ++i) {
    if (!planeSizes[i]) continue;
    unsigned long a = AlignmentGet(planeAlignments ? planeAlignments[i] : 0);
    total += RoundUp(planeSizes[i], a) * n + a + kLine - 2;
  }
  return total;
}

CBufferPoolStatic::CBufferPoolStatic(char const* name, CObject* parent, unsigned long n, unsigned long planeCount,
                                     uint32_t const* planeSizes, uint32_t const* planeAlignments,
                                     uint32_t const* planeStrides)
    : CBufferPool(name, parent, true, n, planeCount, planeSizes, planeAlignments, planeStrides) {
  CBufferPoolStaticInit(nullptr, 0);
}

CBufferPoolStatic::CBufferPoolStatic(char const* name, CObject* parent, void* block, unsigned long blockSize,
                                     unsigned long n, unsigned long planeCount, uint32_t const* planeSizes,
                                     uint32_t const* planeAlignments, uint32_t const* planeStrides)
    : CBufferPool(name, parent, true, n, planeCount, planeSizes, planeAlignments, planeStrides) {
  CBufferPoolStaticInit(block, blockSize);
}

void CBufferPoolStatic::CBufferPoolStaticInit(void* block, unsigned long blockSize) {
  uint32_t a[kMaxPlanes];
  for (unsigned long i = 0; i < kMaxPlanes; ++i) a[i] = static_cast<uint32_t>(alignments[i]);
  unsigned long need = PoolSizeGet(count, planes, sizes, a);
  if (!block) {
    // Zeroed, so that a field of a record no stage writes reads as 0 (not
    // given) rather than what the heap's last user left there: a channel
    // made again after a stop would otherwise start from its old bytes.
    block = _yombleCalloc(1, need ? need : 1);
    blockSize = need;
    ownMemory = block != nullptr;
  }
  memory = block;
  if (!spare.Create(count) || !MakeDescriptors(false)) return;
  for (unsigned long i = 0; i < made; ++i) spare.Put(descriptors[i], 0);
  uint32_t s[kMaxPlanes], st[kMaxPlanes];
  std::copy(std::begin(sizes), std::end(sizes), s);
  std::copy(std::begin(strides), std::end(strides), st);
  Configure(memory, blockSize, count, planes, s, a, st);
}

CBufferPoolStatic::~CBufferPoolStatic() {
  Collect(laidOut, &spare);
  DeleteDescriptors();
  spare.Destroy();
  if (ownMemory) _yombleFree(memory);
}

unsigned int CBufferPoolStatic::Configure(void* block, unsigned long blockSize, unsigned long n,
                                          unsigned long planeCount, uint32_t const* planeSizes,
                                          uint32_t const* planeAlignments, uint32_t const* planeStrides) {
  if (!block || n > made || planeCount > kMaxPlanes ||
      blockSize < PoolSizeGet(n, planeCount, planeSizes, planeAlignments))
    return kYombleFail;
  Collect(laidOut, &spare);
  laidOut = 0;
  ConfigureInternal(planeCount, planeSizes, planeAlignments, planeStrides);
  uint64_t start[kMaxPlanes] = {};
  uint64_t step[kMaxPlanes] = {};
  uint64_t cursor = reinterpret_cast<uintptr_t>(block);
  for (unsigned long i = 0; i < planes; ++i) {
    if (!sizes[i]) continue;
    start[i] = RoundUp(cursor, alignments[i]);
    step[i] = ContainerGet(sizes[i], alignments[i]);
    cursor = start[i] + RoundUp(n * step[i], kLine);
  }
  for (unsigned long j = 0; j < n; ++j) {
    uint64_t addresses[kMaxPlanes] = {};
    for (unsigned long i = 0; i < planes; ++i) addresses[i] = sizes[i] ? start[i] + j * step[i] : 0;
    CBuffer* b = spare.Get(-1);
    b->Assign(0, planes, addresses, sizes, strides);
    freeQueue.Put(b, -1);
  }
  laidOut = n;
  watermark = n;
  return 0;
}

int CBufferPoolStatic::Info() const {
  tOutputter out = Outputter();
  int n = CBufferPool::Info();
  int available = BufferInPoolGet();
  n += out("  buffers internally allocated = %s\n", ownMemory ? "YES" : "NO");
  n += out("  available = %d, %s\n", available, available == static_cast<int>(laidOut) ? "all in pool" : "some in use");
  n += out("  in-use = %zu, watermark = %zu\n", static_cast<size_t>(laidOut - available), static_cast<size_t>(watermark));
  return n + out("------------------------------------------\n");
}

// --- CBufferPoolDiscrete -------------------------------------------------------

unsigned long CBufferPoolDiscrete::BufferSizeGet(unsigned long planeCount, uint32_t const* planeSizes,
                                                 uint32_t const* planeAlignments) {
  return CBufferPoolStatic::PoolSizeGet(1, planeCount, planeSizes, planeAlignments);
}

CBufferPoolDiscrete::CBufferPoolDiscrete(char const* name, CObject* parent, unsigned long n,
                                         unsigned long planeCount, uint32_t const* planeSizes,
                                         uint32_t const* planeAlignments, uint32_t const* planeStrides)
    : CBufferPool(name, parent, true, n, planeCount, planeSizes, planeAlignments, planeStrides) {
  if (!spare.Create(count) || !MakeDescriptors(false)) return;
  for (unsigned long i = 0; i < made; ++i) spare.Put(descriptors[i], 0);
}

CBufferPoolDiscrete::~CBufferPoolDiscrete() {
  TakeBack();
  DeleteDescriptors();
  spare.Destroy();
}

void CBufferPoolDiscrete::Add(void* block, uint64_t tag) {
  CBuffer* b = spare.Get(-1);
  if (!b) return;
  uint64_t cursor = reinterpret_cast<uintptr_t>(block);
  for (unsigned long i = 0; i < planes; ++i) {
    if (!sizes[i]) continue;
    placement[i] = RoundUp(cursor, alignments[i]);
    cursor = placement[i] + RoundUp(ContainerGet(sizes[i], alignments[i]), kLine);
  }
  BufferAssign(b, tag, placement);
  freeQueue.Put(b, -1);
  added++;
}

void CBufferPoolDiscrete::TakeBack() {
  Collect(added, &spare);
  added = 0;
}

unsigned int CBufferPoolDiscrete::Configure(unsigned long planeCount, uint32_t const* planeSizes,
                                            uint32_t const* planeAlignments, uint32_t const* planeStrides) {
  if (planeCount > kMaxPlanes) return kYombleFail;
  TakeBack();
  return ConfigureInternal(planeCount, planeSizes, planeAlignments, planeStrides);
}

unsigned int CBufferPoolDiscrete::Configure(unsigned long planeCount, uint32_t const* planeSizes,
                                            uint32_t const* planeAlignments, uint32_t const* planeStrides,
                                            sCompressBufferConfig const* configs) {
  if (Configure(planeCount, planeSizes, planeAlignments, planeStrides) != 0) return kYombleFail;
  CompressConfigKeep(planeSizes, planeAlignments, configs);
  return 0;
}

// --- CBufferPoolProxy ----------------------------------------------------------

CBufferPoolProxy::CBufferPoolProxy(char const* name, CObject* parent, unsigned long n, unsigned long planeCount,
                                   uint32_t const* planeSizes, uint32_t const* planeAlignments,
                                   uint32_t const* planeStrides)
    : CBufferPool(name, parent, true, n, planeCount, planeSizes, planeAlignments, planeStrides) {
  if (!MakeDescriptors(true)) return;
  for (unsigned long i = 0; i < made; ++i) freeQueue.Put(descriptors[i], 0);
}

CBufferPoolProxy::~CBufferPoolProxy() {
  Collect(made, nullptr);
  DeleteDescriptors();
}

CBufferProxy* CBufferPoolProxy::BufferLink(uint64_t tag, CBuffer* source, unsigned long planeCount,
                                           uint64_t const* offsets, uint32_t const* planeSizes,
                                           uint32_t const* planeStrides, uint32_t const* payloads) {
  if (!source || planeCount > kMaxPlanes) return nullptr;
  auto* proxy = static_cast<CBufferProxy*>(freeQueue.Get(0));
  if (!proxy) return nullptr;
  uint64_t addresses[kMaxPlanes] = {};
  for (unsigned long i = 0; i < planeCount; ++i) addresses[i] = source->Address(i) + (offsets ? offsets[i] : 0);
  proxy->Link(tag, planeCount, addresses, planeSizes, planeStrides, payloads);
  proxy->SetRef(source);
  watermark = std::min(watermark, freeQueue.Count());
  return proxy;
}
