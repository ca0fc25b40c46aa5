// The firmware's side of the back channel "IO_T2H", without its task: the
// event map that pairs each acknowledgement with its record, the seven
// command buffers in host-shared memory with the cache behind them, the
// trace-point buffers and the trace share, and the record builders.
//
// Every record goes to the host in a buffer of host-shared memory and comes
// back on the same channel as the acknowledgement. An acknowledgement is
// taken only when the returned address is the buffer the entry was sent in,
// and its tag, id and dirty flag match; anything else is logged and dropped,
// so a host that returns a wrong or stale buffer can neither free another
// record's entry nor put a foreign address on the free list.
#pragma once

#include <cstdint>

#include "durlo/cmd.h"
#include "durlo/port.h"
#include "yomble/containers.h"

class RPCEventMap : public DurloHeapObject {
 public:
  static constexpr uint64_t kNoBuffer = ~uint64_t{0};
  struct Entry {
    uint16_t index;
    uint16_t cmdId;
    uint32_t tag;
    void* sema;
    uint64_t time;
    uint32_t* result;
    uint8_t dirty;
    uint8_t late;     // its waiter gave up: the acknowledgement wakes no one
    uint64_t buffer;  // host address the record went out in (kNoBuffer while cached)
  };

  explicit RPCEventMap(uint32_t size);
  ~RPCEventMap();
  bool Valid() const { return map_ != nullptr && pool_ != nullptr; }

  // A free entry, dirty, with its tag = index | sequence << 16; null when
  // none is left.
  Entry* Allocate(uint16_t cmdId, void* sema, uint32_t* result, uint64_t time);
  // The entry a returned record names, when address, tag, id and dirty
  // flag match; it is then clean and back on the free list. Otherwise
  // null, and `why` names the first rule the record broke.
  Entry* Release(uint64_t address, uint32_t tag, uint16_t cmdId, char const** why = nullptr);
  // Gives back an entry whose record never left.
  void Drop(Entry* e);

  uint32_t Size() const { return size_; }
  uint32_t Outstanding() const { return size_ - static_cast<uint32_t>(pool_->Count()); }
  Entry const& At(uint32_t i) const { return map_[i]; }
  uint16_t Sequence() const { return seq_; }
  void SetSequence(uint16_t s) { seq_ = s; }  // tests

 private:
  uint32_t size_;
  Entry* map_ = nullptr;
  CFifo* pool_ = nullptr;
  uint16_t seq_ = 0;
};

class RPCTraceBufferControl : public DurloHeapObject {
 public:
  static constexpr uint32_t kBuffers = 8;
  static constexpr uint32_t kEntries = kCDurloTracePointsPerPost;

  RPCTraceBufferControl();
  ~RPCTraceBufferControl();
  bool Valid() const { return pool_ != nullptr; }

  enum AddResult { kStored, kStoredFull, kDropped, kDroppedFull };
  // kStoredFull: the point went into a new buffer after the full one was
  // pushed onto the ring, which then waits to be posted; kDroppedFull: the
  // full one was pushed, but no buffer was left for the point.
  AddResult AddPoint(uint32_t type, int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint64_t time);
  bool Waiting() const;
  // Copies the oldest full buffer (or else the current one) into `entries`
  // and returns its count; 0 when nothing waits.
  uint32_t GetBuffer(sCDurloTraceEntry* entries);
  uint32_t RingCount() const { return ringCount_; }

 private:
  CPool* pool_ = nullptr;
  sCDurloTraceEntry* current_ = nullptr;
  int currentCount_ = 0;
  void* mutex_ = nullptr;
  sCDurloTraceEntry* ring_[kBuffers] = {};
  uint32_t ringCount_ = 0, ringWrite_ = 0, ringRead_ = 0;
};

class CRPCClientCore : public DurloHeapObject {
 public:
  static constexpr uint32_t kMapSize = 519;
  static constexpr uint32_t kCmdBuffers = 7;
  static constexpr uint32_t kCmdBufferSize = 336;
  static constexpr uint32_t kCacheBlocks = 512;
  static constexpr uint32_t kCacheBlockSize = 344;
  static constexpr uint32_t kShareSize = 3088;
  static constexpr uint32_t kRpccTag = 0x52504343;
  static constexpr uint32_t kMiscTag = 0x4D495343;

  struct Ops {
    void* context;
    // Sends a buffer on IO_T2H with the size as both size and argument; 0
    // when the slot was posted.
    int (*send)(void* context, void* buffer, uint32_t size);
    // Signals the semaphore of an acknowledged record.
    void (*signal)(void* context, void* sema);
  };

  explicit CRPCClientCore(Ops ops);
  ~CRPCClientCore();
  bool Valid() const;

  // Record builders: 0 when the record went out or waits in the cache, -1
  // when it was refused (cache full, no event-map entry, a failed send); a
  // refused record's semaphore is not signalled.
  int ErrorNotification(uint32_t channel, uint64_t value, void* sema);
  int PowerControl(bool norm, void* sema);
  int ResetNotification(uint8_t start, uint8_t end, uint16_t const* programIds, void* sema);
  int ProgramEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint32_t event, uint64_t uuid, void* sema);
  int DbgEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint32_t debugWord, uint32_t extra, uint64_t uuid,
               void* sema);
  // operation 0 information, 1 read, 2 write; `data` is a buffer the host
  // reaches (read, write) or the word that receives the size (information).
  int FileRequest(uint32_t operation, char const* name, uint32_t nameLen, uint32_t size, uint32_t offsetOrFlag,
                  void* data, void* sema);

  // One slot the host returned, at its host address.
  void Acknowledge(uint64_t address);

  // The RESET notification with a caller that waits for its acknowledgement
  // at most `limit` time-code ticks. The core owns the waiter's result word:
  // kWaiting until the host acknowledges (0) or ExpireWait gives up
  // (kAckTimedOut); the semaphore is signalled once, either way. A record
  // that was refused answers -1 and leaves nothing waiting. An
  // acknowledgement that comes after the time-out gives its buffer back,
  // wakes no one and is logged; it is never taken for a later exchange's.
  static constexpr int kWaiting = 1;
  static constexpr int kAckTimedOut = -2;
  int ResetNotificationWait(uint8_t start, uint8_t end, uint16_t const* programIds, void* sema, uint64_t limit);
  // Gives up on the waiting exchange once the time code has reached its
  // deadline; true when it did.
  bool ExpireWait();
  bool Waiting() const { return wait_.pending; }
  int WaitResult() const { return wait_.result; }
  uint64_t lateAcks = 0;

  // Trace points. The mask selects the types.
  uint64_t traceMask = 0;
  // kFull and kDroppedFull: a full buffer waits and is to be posted at once;
  // kBuffered and kDropped: the points wait for the flush time.
  enum PointResult { kMasked, kBuffered, kFull, kDropped, kDroppedFull };
  PointResult TracePoint(uint32_t type, int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  // Posts what waits into the share when it is free; false when nothing
  // went out.
  bool TracePost();
  bool ShareFree() const { return shareFree_; }

  RPCEventMap& Map() { return *map_; }
  uint32_t FreeBuffers() const { return static_cast<uint32_t>(cmdBufPool_->Count()); }
  uint32_t Cached() const { return static_cast<uint32_t>(cacheQ_->Count()); }
  uint8_t* CommandBuffers() const { return cmdBuf_; }
  uint8_t* Share() const { return share_; }
  uint64_t refusedAcks = 0;
  int dbgLevel = 20;  // the client's: bit 30 puts each record's line in the trace buffer

 private:
  struct Built {
    uint8_t* record;
    bool cached;
  };
  int Send(uint16_t id, uint32_t size, void* sema, uint32_t* result, void (*fill)(uint8_t*, void const*),
           void const* arg, RPCEventMap::Entry** entry = nullptr);
  int SendReset(uint8_t start, uint8_t end, uint16_t const* ids, void* sema, RPCEventMap::Entry** entry);
  int Transmit(uint8_t* buffer, uint32_t size, RPCEventMap::Entry* e);
  void SendCached();
  bool IsCommandBuffer(uint64_t host, uint8_t** buffer) const;

  Ops ops_;
  RPCEventMap* map_ = nullptr;
  uint8_t* cmdBuf_ = nullptr;
  CFifo* cmdBufPool_ = nullptr;
  CPool* cachePool_ = nullptr;
  CFifo* cacheQ_ = nullptr;
  RPCTraceBufferControl* trace_ = nullptr;
  uint8_t* share_ = nullptr;
  bool shareFree_ = true;
  struct Wait {
    bool pending = false;
    int result = 0;
    uint32_t tag = 0;
    uint16_t index = 0;
    uint64_t deadline = 0;
    void* sema = nullptr;
  } wait_;
};
