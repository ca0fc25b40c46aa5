// The capture's raw buffer request.
#include "camera/ic_raw_buffers.h"

#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {

// A buffer of the pool whose first plane holds `need` bytes, or null (a
// smaller one goes back at once).
CBuffer* Fitting(CBufferPool* pool, uint64_t need, bool report) {
  CBuffer* b = pool ? pool->Get(0) : nullptr;
  if (b && b->Size(0) < need) {
    if (report) CLogger::Print("rawbuffer size is not big enough\n");
    b->Release(false, false);
    b = nullptr;
  }
  return b;
}

}  // namespace

int CICRawBufferRequest(char const* name, CBufferPool* raw, CBufferPool* fallback, bool allowFallback,
                        sICRawRequest const& r, CBuffer** buffer, uint32_t* stride) {
  if (buffer) *buffer = nullptr;
  if (stride) *stride = 0;
  if (!buffer) return 1;
  uint32_t height = r.halfHeight ? r.height / 2 : r.height;
  uint64_t need = RawImageBufferSizeGet(r.width, height, r.format, r.packing);
  // The fallback must hold the same frame as the raw pool's buffers.
  CBuffer* b = Fitting(raw, need, true);
  if (!b && allowFallback) b = Fitting(fallback, need, false);
  if (!b) return 1;
  if (r.compressed) {
    CLogger::Print("%s: NOT SUPPORTED!!!!!\n", name);
    b->Release(false, false);
    return 1;
  }
  *buffer = b;
  if (stride) *stride = b->Stride(0);
  return 0;
}
