// Pools of memory the host lends. The dynamic pool manager puts each host
// buffer into the pool it names (Add); the buffer's last release hands it
// back to the manager (Return), which recycles it into the pool or gives it
// back to the host. Descriptors wait empty in the spare queue between uses.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/rtxc/buffer_pool.h"

class CBufferPoolDynamic;

// What a dynamic pool needs of its manager (CBufferPoolDynamicManager, whose
// task, channels and recycling rules implement it).
class CBufferPoolDynamicOwner : public CObject {
 public:
  using CObject::CObject;
  virtual unsigned int Attach(unsigned long poolId, CBufferPoolDynamic* pool) = 0;
  virtual unsigned int Detach(unsigned long poolId) = 0;
  // True when the buffer went back into its pool, false when to the host.
  virtual bool Return(CBufferPoolDynamic* pool, uint64_t tag, unsigned long planes, uint64_t const* addresses,
                      bool empty) = 0;
};

class CBufferPoolDynamic : public CBufferPool {
 public:
  static constexpr unsigned long kMaxCallbacks = 16;
  using AddCallback = void (*)(void* context, CBuffer* buffer);

  CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicOwner* manager, bool cacheable,
                     long poolId, unsigned long count, unsigned long planes, uint32_t const* sizes,
                     uint32_t const* alignments, uint32_t const* strides, bool noWire, bool sync,
                     bool unwireByBufferSize, bool callbackMode);
  CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicOwner* manager, bool cacheable,
                     long poolId, unsigned long count, bool noWire, bool sync, bool unwireByBufferSize,
                     bool callbackMode);
  ~CBufferPoolDynamic() override;

  unsigned int Configure(unsigned long planes, uint32_t const* sizes, uint32_t const* alignments,
                         uint32_t const* strides);
  unsigned int Configure(unsigned long planes, uint32_t const* sizes, uint32_t const* alignments,
                         uint32_t const* strides, sCompressBufferConfig const* configs);
  // A host buffer for the pool (the manager's task). False, with an error
  // line, when every descriptor already holds a buffer: the pool takes at
  // most its count, and the manager's task never waits for the host to
  // give one back.
  bool Add(uint64_t tag, uint64_t const* addresses);
  void Return(CBuffer* buffer) override;
  bool IsRecycleModeSupported() const { return !callbackMode; }
  // Callback mode: functions called with every buffer added (at most 16);
  // 0, or 0xFFFFFFFF when full, not in callback mode, or not registered.
  unsigned int CallbackRegister(AddCallback fn, void* context);
  unsigned int CallbackUnregister(AddCallback fn, void* context);
  // Takes every buffer now free in the pool and releases it, so that its
  // memory goes back through the manager; owners call it before deleting.
  void Drain();

  bool Wired() const { return wire; }
  // Gives mark this pool's buffers as theirs (Add clears the mark).
  bool Synced() const { return sync; }
  uint64_t Received() const { return received; }
  uint64_t ReturnedToHost() const { return returned; }
  using CObject::Info;
  int Info() const override;

 protected:
  // A descriptor linked to host memory on demand (the dummy pools).
  CBuffer* LinkOnDemand(uint64_t tag, unsigned long planes, uint64_t const* addresses, uint32_t const* sizes,
                        uint32_t const* strides, uint32_t const* payloads);

 private:
  void Init();
  void WirePlanes(bool on, unsigned long planes, uint64_t const* addresses, uint32_t const* sizes) const;

  CBufferPoolDynamicOwner* manager;
  bool noWire, sync, unwireByBufferSize, callbackMode;
  bool wire = false;
  CBufferQueue spare;
  uint64_t received = 0;
  uint64_t returned = 0;
  RESOURCE callbackLock = 0;
  struct sCallback {
    AddCallback fn;
    void* context;
  } callbacks[kMaxCallbacks] = {};
  unsigned long callbackCount = 0;
};

// Dynamic pools whose users link descriptors to host memory themselves.
class CBufferPoolDynamicDummy : public CBufferPoolDynamic {
 public:
  CBufferPoolDynamicDummy(char const* name, CObject* parent, CBufferPoolDynamicOwner* manager, bool cacheable,
                          long poolId, int count, bool noWire);
  // Null when no descriptor is free (no wait).
  CBuffer* BufferLink(uint64_t tag, unsigned long planes, uint64_t const* addresses, uint32_t const* sizes,
                      uint32_t const* strides, uint32_t const* payloads) {
    return LinkOnDemand(tag, planes, addresses, sizes, strides, payloads);
  }
};

class CVideoBufferPoolDynamic : public CBufferPoolDynamic {
 public:
  CVideoBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicOwner* manager, bool cacheable,
                          long poolId, unsigned long count, bool noWire, bool unwireByBufferSize);
};

class CVideoBufferPoolDynamicDummy : public CBufferPoolDynamic {
 public:
  CVideoBufferPoolDynamicDummy(char const* name, CObject* parent, CBufferPoolDynamicOwner* manager, bool cacheable,
                               long poolId, int count, bool noWire);
  CBuffer* BufferLink(uint64_t tag, unsigned long planes, uint64_t const* addresses, uint32_t const* sizes,
                      uint32_t const* strides, uint32_t const* payloads) {
    return LinkOnDemand(tag, planes, addresses, sizes, strides, payloads);
  }
};
