// Buffer pools. A pool hands out buffers of one plane layout and takes them
// back on their last release. The variants differ in where plane memory
// comes from: one block laid out at construction (static), blocks added one
// at a time (discrete), windows into other buffers (proxy), or memory the
// host lends through the dynamic pool manager (dynamic). Descriptors are
// made up front and circulate through kernel queues: the free queue (ready
// to hand out) and, where memory comes and goes, the spare queue (empty
// descriptors).
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/containers.h"
#include "yomble/object.h"
#include "yomble/rtxc/buffer.h"

// A kernel queue of buffer pointers from the queue pool.
class CBufferQueue {
 public:
  bool Create(unsigned long depth);
  void Destroy();
  // ticks 0: no wait; < 0: without limit; > 0: at most that long.
  bool Put(CBuffer* buffer, int ticks);
  CBuffer* Get(int ticks);
  unsigned long Count() const;
  QUEUE Id() const { return id; }

 private:
  QUEUE id = 0;
  CBuffer** storage = nullptr;
};

class CBufferPool : public CObject {
 public:
  static constexpr unsigned long kMaxPlanes = CBuffer::kMaxPlanes;
  // Compression settings kept for the pool's users; the pool reads only
  // `enable`.
  struct sCompressBufferConfig {
    uint32_t enable;
    uint32_t settings[7];
  };

  CBufferPool(char const* name, CObject* parent, bool cacheable, unsigned long count, unsigned long planes,
              uint32_t const* sizes, uint32_t const* alignments, uint32_t const* strides);
  CBufferPool(char const* name, CObject* parent, bool cacheable, unsigned long count);
  ~CBufferPool() override;

  virtual void Return(CBuffer* buffer) = 0;

  // Stores a layout: 0, or 0xFFFFFFFF (nothing changed) for more planes
  // than a buffer holds. Without sizes or alignments the layout is zeroed.
  unsigned int ConfigureInternal(unsigned long planes, uint32_t const* sizes, uint32_t const* alignments,
                                 uint32_t const* strides);
  unsigned int ConfigureInternal(unsigned long planes, uint32_t const* sizes, uint32_t const* alignments,
                                 uint32_t const* strides, sCompressBufferConfig const* configs);

  // timeout 0: no wait; < 0: without limit; > 0: at most that many ticks.
  CBuffer* Get(int timeout);
  bool WaitUntilFull(SEMA sema, int timeout);
  int BufferInPoolGet() const { return static_cast<int>(freeQueue.Count()); }
  static uint64_t TagGet(CBuffer const* buffer) { return buffer->Tag(); }
  static void* IPCSyncEntry(CBuffer const* buffer) { return buffer->IPCSyncEntry(); }
  static void IPCSyncEntrySet(CBuffer* buffer, void* entry) { buffer->IPCSyncEntrySet(entry); }
  void BufferAssign(CBuffer* buffer, uint64_t tag, uint64_t const* addresses) const;
  static void Link(CBuffer* buffer, uint64_t tag, unsigned long planes, uint64_t const* addresses,
                   uint32_t const* sizes, uint32_t const* strides, uint32_t const* payloads);
  void Enqueue(CBuffer* buffer);

  static unsigned long AlignmentGet(unsigned long alignment);
  static unsigned long ContainerGet(unsigned long size, unsigned long alignment);

  unsigned long Capacity() const { return count; }
  unsigned long PlaneCount() const { return planes; }
  uint32_t PlaneSize(unsigned long i) const { return i < kMaxPlanes ? sizes[i] : 0; }
  uint32_t Stride(unsigned long i) const { return i < kMaxPlanes ? strides[i] : 0; }
  long PoolId() const { return poolId; }
  uint64_t Exchanged() const { return exchanged; }
  unsigned long Watermark() const { return watermark; }
  sCompressBufferConfig const* CompressConfig() const { return hasCompress ? compress : nullptr; }

  using CObject::Info;
  int Info() const override;

 protected:
  // Makes the pool's `count` descriptors (proxies when asked).
  bool MakeDescriptors(bool proxies);
  void DeleteDescriptors();
  // Keeps a copy of the four records when a layout is given and the first
  // record is enabled; otherwise drops any earlier copy.
  void CompressConfigKeep(uint32_t const* sizes, uint32_t const* alignments, sCompressBufferConfig const* configs);
  // Takes `n` buffers back from the free queue (into `into`, if given),
  // waiting for each; prints the pool first when some are out.
  void Collect(unsigned long n, CBufferQueue* into);
  void Recycled(CBuffer* buffer);  // exchanged + 1, back to the free queue
  int ActiveInfo(tOutputter out) const;

  bool cacheable;
  unsigned long count;
  unsigned long planes = 0;
  uint32_t sizes[kMaxPlanes] = {};
  unsigned long alignments[kMaxPlanes] = {};
  uint32_t strides[kMaxPlanes] = {};
  uint64_t placement[kMaxPlanes] = {};
  sCompressBufferConfig compress[4] = {};
  bool hasCompress = false;
  long poolId = -1;
  CBufferQueue freeQueue;
  uint64_t exchanged = 0;
  unsigned long watermark;
  CBuffer** descriptors = nullptr;
  unsigned long made = 0;
};

// One block of memory carved into `count` buffers.
class CBufferPoolStatic : public CBufferPool {
 public:
  static unsigned long PoolSizeGet(unsigned long count, unsigned long planes, uint32_t const* sizes,
                                   uint32_t const* alignments);
  // Memory from the framework heap.
  CBufferPoolStatic(char const* name, CObject* parent, unsigned long count, unsigned long planes,
                    uint32_t const* sizes, uint32_t const* alignments, uint32_t const* strides);
  // The caller's memory.
  CBufferPoolStatic(char const* name, CObject* parent, void* memory, unsigned long memorySize, unsigned long count,
                    unsigned long planes, uint32_t const* sizes, uint32_t const* alignments, uint32_t const* strides);
  ~CBufferPoolStatic() override;

  // Lays `count` buffers over the memory: 0, or 0xFFFFFFFF for a count
  // above the capacity, more planes than a buffer holds, or memory smaller
  // than PoolSizeGet says the layout needs.
  unsigned int Configure(void* memory, unsigned long memorySize, unsigned long count, unsigned long planes,
                         uint32_t const* sizes, uint32_t const* alignments, uint32_t const* strides);
  void Return(CBuffer* buffer) override { Recycled(buffer); }
  using CObject::Info;
  int Info() const override;

 private:
  void CBufferPoolStaticInit(void* memory, unsigned long memorySize);

  CBufferQueue spare;
  void* memory = nullptr;
  bool ownMemory = false;
  unsigned long laidOut = 0;
};

// Buffers placed one by one in blocks their owner adds.
class CBufferPoolDiscrete : public CBufferPool {
 public:
  static unsigned long BufferSizeGet(unsigned long planes, uint32_t const* sizes, uint32_t const* alignments);
  CBufferPoolDiscrete(char const* name, CObject* parent, unsigned long count, unsigned long planes,
                      uint32_t const* sizes, uint32_t const* alignments, uint32_t const* strides);
  ~CBufferPoolDiscrete() override;

  // Places one buffer in the block (waiting for an empty descriptor).
  void Add(void* memory, uint64_t tag);
  // Takes every added buffer back (waiting for each) and applies the new
  // layout; all memory must then be added again.
  unsigned int Configure(unsigned long planes, uint32_t const* sizes, uint32_t const* alignments,
                         uint32_t const* strides);
  // The same, keeping the compression records as ConfigureInternal does.
  unsigned int Configure(unsigned long planes, uint32_t const* sizes, uint32_t const* alignments,
                         uint32_t const* strides, sCompressBufferConfig const* configs);
  void Return(CBuffer* buffer) override { Recycled(buffer); }
  unsigned long Added() const { return added; }

 private:
  // Every added buffer back in the spare queue (waiting for each): no
  // memory is left in the pool.
  void TakeBack();

  CBufferQueue spare;
  unsigned long added = 0;
};

// Windows into other buffers.
class CBufferPoolProxy : public CBufferPool {
 public:
  CBufferPoolProxy(char const* name, CObject* parent, unsigned long count, unsigned long planes,
                   uint32_t const* sizes, uint32_t const* alignments, uint32_t const* strides);
  ~CBufferPoolProxy() override;

  unsigned int Configure(unsigned long planes, uint32_t const* sizes, uint32_t const* alignments,
                         uint32_t const* strides) {
    return ConfigureInternal(planes, sizes, alignments, strides);
  }
  unsigned int Configure(unsigned long planes, uint32_t const* sizes, uint32_t const* alignments,
                         uint32_t const* strides, sCompressBufferConfig const* configs) {
    return ConfigureInternal(planes, sizes, alignments, strides, configs);
  }
  // A proxy whose plane i starts offsets[i] into the source's plane i; it
  // keeps the source in use. Null when none is free (no wait), for a null
  // source or more planes than a buffer holds.
  CBufferProxy* BufferLink(uint64_t tag, CBuffer* source, unsigned long planes, uint64_t const* offsets,
                           uint32_t const* sizes, uint32_t const* strides, uint32_t const* payloads);
  void Return(CBuffer* buffer) override { Recycled(buffer); }
};
