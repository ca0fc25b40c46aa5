// A buffer: a descriptor of up to four memory planes with a retain count and
// the pool it belongs to. Whoever keeps a buffer retains it and releases it
// when done; the release that brings the count to 0 gives it back to its
// pool. The count is changed with interrupts masked, so any task may retain
// and release.
#pragma once

#include <cstdint>

#include "yomble/dbg_level.h"
#include "yomble/object.h"

class CBufferPool;

class CBuffer : public CDbgLevelBase {
 public:
  static constexpr unsigned long kMaxPlanes = 4;
  static constexpr int32_t kFree = -255;  // retain count while the buffer lies in its pool
  using ReleaseCallback = void (*)(void* context, CBuffer* buffer);

  CBuffer(CBufferPool* pool, bool cacheable);

  void Assign(uint64_t tag, unsigned long planes, uint64_t const* addresses, uint32_t const* sizes,
              uint32_t const* strides);
  // Assign plus payloads; a free buffer becomes in use with count 1.
  void Link(uint64_t tag, unsigned long planes, uint64_t const* addresses, uint32_t const* sizes,
            uint32_t const* strides, uint32_t const* payloads);
  // A free buffer becomes in use (count 1, payloads 0, no callback).
  void Activate();
  void PayloadSet(uint32_t length);
  // One plane's payload (a plane past the buffer's is left alone).
  void PlanePayloadSet(unsigned long plane, uint32_t length);
  void WriteBack();
  void Invalidate();

  int32_t GetRetain() const;
  virtual void Retain(bool, bool);
  virtual void Release(bool, bool);
  void Reserve(bool flag, unsigned long) { Retain(flag, false); }
  void Unreserve(bool flag, unsigned long) { Release(flag, false); }
  void Claim(bool) {}

  void ReleaseCallbackSet(ReleaseCallback fn, void* context) {
    callback = fn;
    callbackContext = context;
  }
  void* ReleaseCallbackContext() const { return callbackContext; }
  void WriteBackPendingSet() { writeBackPending = 1; }
  bool WriteBackPending() const { return writeBackPending != 0; }
  int Info(tOutputter out) const;

  CBufferPool* Pool() const { return pool; }
  uint64_t Tag() const { return tag; }
  bool Cacheable() const { return cacheable; }
  unsigned long Planes() const { return planes; }
  uint64_t Address(unsigned long i) const { return i < kMaxPlanes ? address[i] : 0; }
  void* Data(unsigned long i) const { return reinterpret_cast<void*>(static_cast<uintptr_t>(Address(i))); }
  uint32_t Size(unsigned long i) const { return i < kMaxPlanes ? size[i] : 0; }
  uint32_t Payload(unsigned long i) const { return i < kMaxPlanes ? payload[i] : 0; }
  uint32_t Stride(unsigned long i) const { return i < kMaxPlanes ? stride[i] : 0; }
  void* IPCSyncEntry() const { return ipcSyncEntry; }
  void IPCSyncEntrySet(void* entry) { ipcSyncEntry = entry; }

 protected:
  // Takes one count off; true when it was the last (the buffer is free again).
  bool Drop();
  void Returned();

  CBufferPool* pool;
  uint64_t tag = 0;
  bool cacheable;
  unsigned long planes = 0;
  uint64_t address[kMaxPlanes] = {};
  uint32_t size[kMaxPlanes] = {};
  uint32_t payload[kMaxPlanes] = {};
  uint32_t stride[kMaxPlanes] = {};
  uint8_t writeBackPending = 0;
  uint8_t invalidatePending = 0;
  int32_t retain = kFree;
  void* ipcSyncEntry = nullptr;
  void* callbackContext = nullptr;
  ReleaseCallback callback = nullptr;
};

// A window into another buffer: it keeps its source in use for as long as
// it is itself in use.
class CBufferProxy : public CBuffer {
 public:
  using CBuffer::CBuffer;
  void Retain(bool a, bool b) override;
  // Releases the source only while the proxy holds it, so a proxy released
  // once too often cannot take a count its source does not owe it.
  void Release(bool a, bool b) override;
  void SetRef(CBuffer* source);
  CBuffer* Ref() const { return ref; }

 private:
  CBuffer* ref = nullptr;
};
