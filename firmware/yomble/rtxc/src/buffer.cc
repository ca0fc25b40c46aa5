/*
 * Keeps a counted descriptor of up to kMaxPlanes memory planes and hands it back to its pool on
 * the last release. Link or Activate moves the count from kFree to 1, and Retain and Release then
 * change it inside IrqsOff scopes. A proxy passes its own counts on to the buffer it refers to.
 */
#include "yomble/rtxc/buffer.h"

#include "bsp/cache.h"
#include "bsp/irqs_off.h"
#include "yomble/rtxc/buffer_pool.h"

CBuffer::CBuffer(CBufferPool* owner, bool cached) : pool(owner), cacheable(cached) {}

void CBuffer::Assign(uint64_t newTag, unsigned long count, uint64_t const* addresses, uint32_t const* sizes,
                     uint32_t const* strides) {
  tag = newTag;
  planes = count < kMaxPlanes ? count : kMaxPlanes;
  // Slots past the clamped count are zeroed too, so no address of an earlier use survives.
  for (unsigned long i = 0; i < kMaxPlanes; ++i) {
    bool used = i < planes;
    address[i] = used && addresses ? addresses[i] : 0;
    size[i] = used && sizes ? sizes[i] : 0;
    stride[i] = used && strides ? strides[i] : 0;
  }
  writeBackPending = 0;
}

void CBuffer::Link(uint64_t newTag, unsigned long count, uint64_t const* addresses, uint32_t const* sizes,
                   uint32_t const* strides, uint32_t const* payloads) {
  Assign(newTag, count, addresses, sizes, strides);
  for (unsigned long i = 0; i < kMaxPlanes; ++i) payload[i] = i < planes && payloads ? payloads[i] : 0;
  IrqsOff irqs;
  // A buffer that is already held keeps its count, so relinking does not lose its holders.
  if (retain == kFree) retain = 1;
}

void CBuffer::Activate() {
  IrqsOff irqs;
  if (retain != kFree) return;
  for (uint32_t& p : payload) p = 0;
  retain = 1;
  callback = nullptr;
  callbackContext = nullptr;
}

void CBuffer::PayloadSet(uint32_t length) {
  for (uint32_t& p : payload) p = length;
}

void CBuffer::PlanePayloadSet(unsigned long plane, uint32_t length) {
  if (plane < planes) payload[plane] = length;
}

void CBuffer::WriteBack() {
  // The payload, not the plane size, bounds the range, so it must be set before this call.
  if (cacheable)
    for (unsigned long i = 0; i < planes; ++i)
      if (address[i]) WriteBackDataCacheRange(Data(i), payload[i]);
  writeBackPending = 0;
}

void CBuffer::Invalidate() {
  if (cacheable)
    for (unsigned long i = 0; i < planes; ++i)
      if (address[i]) InvalidateDataCacheRange(Data(i), payload[i]);
  invalidatePending = 0;
}

int32_t CBuffer::GetRetain() const {
  IrqsOff irqs;
  return retain;
}

void CBuffer::Retain(bool, bool) {
  IrqsOff irqs;
  // A count below 1 stays as it is: a late Retain cannot revive a released buffer.
  if (retain >= 1) retain++;
}

// True only for the call that takes the count from 1 to 0. From 2, the first call leaves 1 and the
// second parks it at kFree.
bool CBuffer::Drop() {
  IrqsOff irqs;
  if (retain < 1) return false;
  if (--retain != 0) return false;
  retain = kFree;
  return true;
}

void CBuffer::Returned() {
  // The write-back comes before Return, after which the pool may hand the buffer out again.
  if (writeBackPending && cacheable) WriteBack();
  if (pool) pool->Return(this);
}

void CBuffer::Release(bool, bool) {
  if (Drop()) Returned();
  // Called on every release, the last included, once the pool has it back.
  if (callback) callback(callbackContext, this);
}

int CBuffer::Info(tOutputter out) const {
  if (!out) return 0;
  int n = pool ? out("BUFFER: child of %s\n", pool->Name()) : out("BUFFER: no parent\n");
  n += out("  this = %p, debug level = %d\n", static_cast<void const*>(this), dbgLevel);
  n += out("  retain = %d\n", static_cast<int>(GetRetain()));
  n += out("  cached = %s\n", cacheable ? "YES" : "NO");
  if (cacheable) {
    n += out("  writeback = %s\n", writeBackPending ? "YES" : "NO");
    n += out("  invalidate = %s\n", invalidatePending ? "YES" : "NO");
  }
  n += out("  data blocks = %zu\n", static_cast<size_t>(planes));
  for (unsigned long i = 0; i < planes; ++i)
    n += out("    block[%zu] = %p, size =%u, stride = %u, payload = %u\n", static_cast<size_t>(i), Data(i), size[i],
             stride[i], payload[i]);
  return n;
}

void CBufferProxy::Retain(bool a, bool b) {
  if (ref && GetRetain() >= 1) ref->Retain(a, b);
  CBuffer::Retain(a, b);
}

void CBufferProxy::Release(bool a, bool b) {
  // Tested before the proxy's own release, which may end its count and hide that the source is
  // still held.
  if (ref && GetRetain() >= 1) ref->Release(a, b);
  CBuffer::Release(a, b);
}

void CBufferProxy::SetRef(CBuffer* source) {
  ref = source;
  // This count pairs with the proxy's first one, so its last Release gives it back.
  if (ref) ref->Retain(false, false);
}
