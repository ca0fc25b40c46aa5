/*
 * Sends records to the host and matches what comes back against what went out. A builder hands its
 * arguments and a fill function to Send, which takes a command buffer, or a cache block when none
 * is free, ties it to an event-map entry and transmits or queues it. Acknowledge validates the
 * returned buffer, frees entry and buffer, signals the waiter and lets queued records follow.
 * Trace points take a side path: they gather in pooled buffers and TracePost moves one buffer at a
 * time into a single share. Only the trace buffers take a mutex here, so calls into the client
 * must be serialised by its callers.
 */
#include "durlo/rpc_client_core.h"

#include <cstring>

#include "bsp/heap.h"
#include "durlo/port.h"
#include "durlo/sys_util.h"
#include "durlo/trace_buffer.h"
#include "yomble/logger.h"

namespace {
constexpr char kSource[] = "./durlo/common/framework/CRPCClient";

template <typename T>
T* As(uint8_t* p) {
  return reinterpret_cast<T*>(p);
}
}  // namespace

// ---- event map ----

RPCEventMap::RPCEventMap(uint32_t size) : size_(size) {
  if (!DurloCheck(size != 0, kSource, 740, "size")) return;
  // Raw heap memory without constructors; the loop below gives every field its first value.
  map_ = static_cast<Entry*>(_yombleMalloc(sizeof(Entry) * size));
  if (!DurloCheck(map_ != nullptr, kSource, 742, "map")) return;
  pool_ = new CFifo(size);
  if (!DurloCheck(pool_ != nullptr, kSource, 745, "elementPool")) return;
  // The index is set here once and becomes the low half of each tag, so the size must fit 16 bits.
  for (uint32_t i = 0; i < size; ++i) {
    map_[i] = Entry{static_cast<uint16_t>(i), 0, 0, nullptr, 0, nullptr, 0, 0, kNoBuffer};
    pool_->Put(&map_[i]);
  }
}

RPCEventMap::~RPCEventMap() {
  if (map_ != nullptr) {
    for (uint32_t i = 0; i < size_; ++i) {
      // Only the constructor writes the index, so a mismatch means that the array was overwritten.
      DurloCheck(map_[i].index == i, kSource, 770, "map[i].index == i");
      if (map_[i].dirty) {
        CLogger::Error("ERR: ", kSource, 772, "RPCEventMap[%d] is dirty. (No ack from driver) : cmd[%d]", int(i),
                       int(map_[i].cmdId));
      }
    }
  }
  delete pool_;
  _yombleFree(map_);
}

RPCEventMap::Entry* RPCEventMap::Allocate(uint16_t cmdId, void* sema, uint32_t* result, uint64_t time) {
  auto* e = static_cast<Entry*>(pool_->Get());
  if (e == nullptr) return nullptr;
  e->dirty = 1;
  e->late = 0;
  e->cmdId = cmdId;
  e->time = time;
  e->sema = sema;
  e->result = result;
  e->buffer = kNoBuffer;
  // Index 5 with sequence 3 gives tag 0x00030005. The next use of the same entry gets another
  // sequence, so an old acknowledgement no longer matches.
  e->tag = uint32_t{e->index} | uint32_t{seq_} << 16;
  // The count runs from 0 to 0xFFFE and then starts again at 0.
  seq_ = seq_ >= 0xFFFE ? 0 : static_cast<uint16_t>(seq_ + 1);
  return e;
}

// The range check comes first because the other rules read the entry. The dirty check refuses a
// second acknowledgement of the same record. Nothing changes until every rule has held, so a
// refused record leaves the entry outstanding.
RPCEventMap::Entry* RPCEventMap::Release(uint64_t address, uint32_t tag, uint16_t cmdId, char const** why) {
  const uint32_t index = tag & 0xFFFF;
  char const* broken = nullptr;
  Entry* e = index < size_ ? &map_[index] : nullptr;
  if (e == nullptr) {
    broken = "index < mapSize";
  } else if (e->index != index) {
    broken = "map[index].index == index";
  } else if (!e->dirty) {
    broken = "map[index].dirty";
  } else if (e->cmdId != cmdId) {
    broken = "map[index].cmdId == cmdId";
  } else if (e->tag != tag) {
    broken = "map[index].tag == tag";
  } else if (e->buffer != address) {
    broken = "map[index].buffer == buffer";
  }
  if (broken != nullptr) {
    if (why != nullptr) *why = broken;
    return nullptr;
  }
  e->dirty = 0;
  e->buffer = kNoBuffer;
  // The entry is free from here on, yet sema, result and late are left in place for the caller,
  // who must read them before the next Allocate can hand the entry out again.
  pool_->Put(e);
  return e;
}

// Checks nothing, unlike Release: the caller must hold the entry and drop it once, or it would
// stand in the pool twice.
void RPCEventMap::Drop(Entry* e) {
  e->dirty = 0;
  e->buffer = kNoBuffer;
  e->sema = nullptr;
  pool_->Put(e);
}

// ---- trace-point buffers ----

RPCTraceBufferControl::RPCTraceBufferControl() {
  pool_ = new CPool(kBuffers, sizeof(sCDurloTraceEntry) * kEntries, 8);
  if (!DurloCheck(pool_ != nullptr, kSource, 500, "traceBufferPool != 0")) return;
  mutex_ = DurloMutexAcquire();
  DurloCheck(mutex_ != nullptr || durloPort().mutexAcquire == nullptr, kSource, 502,
             "traceBufferMutex != (YOMBLEMUTEX)0");
}

RPCTraceBufferControl::~RPCTraceBufferControl() {
  if (current_ != nullptr) pool_->Return(current_);
  while (ringCount_ > 0) {
    pool_->Return(ring_[ringRead_]);
    ringRead_ = (ringRead_ + 1) % kBuffers;
    --ringCount_;
  }
  delete pool_;
  DurloMutexReturn(mutex_);
}

RPCTraceBufferControl::AddResult RPCTraceBufferControl::AddPoint(uint32_t type, int code, uint32_t a, uint32_t b,
                                                                 uint32_t c, uint32_t d, uint64_t time) {
  DurloLocked lock(mutex_);
  // A full buffer goes onto the ring (there is room: the ring and the
  // current buffer share the pool's eight) before a new one is taken, so it
  // is posted even when the point itself finds no buffer.
  bool pushed = false;
  // A buffer is found full only when the next point arrives. The point that fills the last slot
  // still answers kStored, and the one after it pushes the buffer and answers kStoredFull.
  if (current_ != nullptr && currentCount_ >= static_cast<int>(kEntries)) {
    ring_[ringWrite_] = current_;
    ringWrite_ = (ringWrite_ + 1) % kBuffers;
    ++ringCount_;
    current_ = nullptr;
    pushed = true;
  }
  if (current_ == nullptr) {
    current_ = static_cast<sCDurloTraceEntry*>(pool_->Get());
    currentCount_ = 0;
    if (current_ == nullptr) {
      CLogger::Error("ERR: ", kSource, 520, "All %d of trace buffer cache is used. (trace point drops)", int(kBuffers));
      return pushed ? kDroppedFull : kDropped;
    }
  }
  sCDurloTraceEntry& e = current_[currentCount_++];
  e.id = CDURLO_CMD_CH_SIGNPOST_NOTIFICATION;
  // Type 3 with code 5 gives 0x0305. The code has to stay within 0 to 255, or it would run into
  // the type bits.
  e.codeType = static_cast<uint16_t>(static_cast<uint32_t>(code) | type << 8);
  e.a = a;
  e.b = b;
  e.c = c;
  e.d = d;
  e.timeCode = time;
  e.systemCounter = 0;  // this image's system counter reads 0
  return pushed ? kStoredFull : kStored;
}

bool RPCTraceBufferControl::Waiting() const {
  DurloLocked lock(mutex_);
  return ringCount_ > 0 || (current_ != nullptr && currentCount_ > 0);
}

// The caller's array must have room for kEntries points, since a full buffer is copied whole. Full
// buffers go before the current one, which keeps the points in order of arrival.
uint32_t RPCTraceBufferControl::GetBuffer(sCDurloTraceEntry* entries) {
  DurloLocked lock(mutex_);
  sCDurloTraceEntry* from = nullptr;
  uint32_t n = 0;
  if (ringCount_ > 0) {
    from = ring_[ringRead_];
    ringRead_ = (ringRead_ + 1) % kBuffers;
    --ringCount_;
    // Only full buffers reach the ring, so no count is stored with them.
    n = kEntries;
  } else if (current_ != nullptr && currentCount_ > 0) {
    from = current_;
    n = static_cast<uint32_t>(currentCount_);
    // The partly filled buffer leaves with its points, and the next AddPoint takes a new one from
    // the pool.
    current_ = nullptr;
    currentCount_ = 0;
  }
  if (from == nullptr) return 0;
  memcpy(entries, from, sizeof(sCDurloTraceEntry) * n);
  pool_->Return(from);
  return n;
}

// ---- the client ----

CRPCClientCore::CRPCClientCore(Ops ops) : ops_(ops) {
  // One block of 7 * 336 = 2352 bytes. IsCommandBuffer depends on the buffers lying back to back
  // in it.
  cmdBuf_ = static_cast<uint8_t*>(DurloSharedMalloc(kCmdBuffers * kCmdBufferSize, kRpccTag, "CRPCClient", 143));
  if (!DurloCheck(cmdBuf_ != nullptr, kSource, 144, "pCmdBuf != __null")) return;
  cmdBufPool_ = new CFifo(kCmdBuffers);
  if (!DurloCheck(cmdBufPool_ != nullptr, kSource, 146, "pCmdBufPool")) return;
  for (uint32_t i = 0; i < kCmdBuffers; ++i) cmdBufPool_->Put(cmdBuf_ + i * kCmdBufferSize);
  // A cache block has room for a whole 336-byte command buffer and, behind it, the size of the
  // record.
  cachePool_ = new CPool(kCacheBlocks, kCacheBlockSize, 8);
  if (!DurloCheck(cachePool_ != nullptr, kSource, 152, "pCmdBufCachePool")) return;
  cacheQ_ = new CFifo(kCacheBlocks);
  if (!DurloCheck(cacheQ_ != nullptr, kSource, 155, "pCmdBufCacheQ")) return;
  map_ = new RPCEventMap(kMapSize);
  if (!DurloCheck(map_ != nullptr && map_->Valid(), kSource, 160, "eventMap")) return;
  trace_ = new RPCTraceBufferControl();
  if (!DurloCheck(trace_ != nullptr && trace_->Valid(), kSource, 190, "traceBufferControl")) return;
  share_ = static_cast<uint8_t*>(DurloSharedMalloc(kShareSize, kMiscTag, "CRPCClient", 195));
  DurloCheck(share_ != nullptr, kSource, 196, "traceBufferShare");
}

CRPCClientCore::~CRPCClientCore() {
  DurloSharedFree(cmdBuf_);
  if (cmdBufPool_ != nullptr) cmdBufPool_->Flush();
  delete cmdBufPool_;
  // The cache pool is created before the queue, so a queue that exists has a pool to return its
  // blocks to. The pool is deleted after the queue has been drained.
  if (cacheQ_ != nullptr) {
    while (void* block = cacheQ_->Get()) cachePool_->Return(block);
  }
  delete cacheQ_;
  delete cachePool_;
  delete map_;
  delete trace_;
  DurloSharedFree(share_);
}

// The share is allocated last and each earlier failure leaves the constructor, so a share that
// exists also vouches for the buffers, the cache and the map.
bool CRPCClientCore::Valid() const { return share_ != nullptr && trace_ != nullptr && trace_->Valid(); }

bool CRPCClientCore::IsCommandBuffer(uint64_t host, uint8_t** buffer) const {
  const uint64_t base = DurloHostAddress(cmdBuf_);
  // The lower bound is tested first so that the unsigned subtraction cannot wrap. With base B, B +
  // 672 is buffer 2, B + 680 fails the remainder test below with 8 left over, and B + 2352 is past
  // the end.
  if (host < base || host - base >= uint64_t{kCmdBuffers} * kCmdBufferSize) return false;
  if ((host - base) % kCmdBufferSize != 0) return false;
  *buffer = cmdBuf_ + (host - base);
  return true;
}

int CRPCClientCore::Transmit(uint8_t* buffer, uint32_t size, RPCEventMap::Entry* e) {
  // Recorded before the send, because the acknowledgement may arrive before send returns and
  // Release compares this address.
  e->buffer = DurloHostAddress(buffer);
  if (ops_.send == nullptr) {
    CLogger::Error("ERR: ", kSource, 430, "t2hchIOMan is NULL");
    return -1;
  }
  return ops_.send(ops_.context, buffer, size);
}

// Returns 0 once the record is sent or queued. The fill function runs before the return in both
// cases, so arg and what it points to may live on the caller's stack. When a step fails, the
// buffer or block and the entry taken so far are given back.
int CRPCClientCore::Send(uint16_t id, uint32_t size, void* sema, uint32_t* result, void (*fill)(uint8_t*, void const*),
                         void const* arg, RPCEventMap::Entry** entry) {
  auto* buffer = static_cast<uint8_t*>(cmdBufPool_->Get());
  uint8_t* block = nullptr;
  if (buffer == nullptr) {
    block = static_cast<uint8_t*>(cachePool_->Get());
    if (block == nullptr) {
      CLogger::Error("MSG: ", kSource, 400, "out of command cache!\n");
      return -1;
    }
  }
  uint8_t* record = buffer != nullptr ? buffer : block;
  RPCEventMap::Entry* e = map_->Allocate(id, sema, result, IspTimeCodeGet());
  if (e == nullptr) {
    // More records than the map holds (7 buffers, 512 cached and the trace
    // share need 520 of its 519 entries): refused, nothing is lost.
    CLogger::Error("ERR: ", kSource, 405, "element: no event-map entry for cmd[%d]", int(id));
    if (buffer != nullptr) cmdBufPool_->Put(buffer);
    if (block != nullptr) cachePool_->Return(block);
    return -1;
  }
  memset(record, 0, size);
  fill(record, arg);
  // The header is written after fill, so tag and id hold whatever fill has put into the record.
  As<sCDurloT2HHeader>(record)->tag = e->tag;
  As<sCDurloT2HHeader>(record)->id = id;
  // Set before the transmission, so the caller may use the entry only when Send returns 0; after a
  // failure it has been dropped.
  if (entry != nullptr) *entry = e;
  if (block != nullptr) {
    // The queue carries only the block's address, so the size travels at offset 336 for
    // SendCached. The entry keeps kNoBuffer meanwhile, and no acknowledgement can match a record
    // that is still waiting.
    memcpy(block + kCmdBufferSize, &size, sizeof(size));
    cacheQ_->Put(block);
    return 0;
  }
  if (Transmit(buffer, size, e) != 0) {
    DurloCheck(false, kSource, 440, "rc == 0");
    map_->Drop(e);
    cmdBufPool_->Put(buffer);
    return -1;
  }
  return 0;
}

namespace {
struct ErrorArgs {
  uint32_t channel;
  uint64_t value;
};
// The ids are read while the record is filled and are not needed after Send returns.
struct ResetArgs {
  uint8_t start, end;
  uint16_t const* ids;
};
// Shared by two builders: word carries the event for ProgramEvent and the debug word for DbgEvent,
// and extra is used by the latter.
struct ProgramArgs {
  uint32_t prog, proc, procedure, word, extra;
  uint64_t uuid;
};
struct FileArgs {
  uint32_t operation;
  char const* name;
  uint32_t nameLen, size, offsetOrFlag;
  uint64_t data, block;
};
}  // namespace

int CRPCClientCore::ErrorNotification(uint32_t channel, uint64_t value, void* sema) {
  DURLO_TRACE(dbgLevel, "Error Notification (%d) ch %d being sent to the host.", 0x100, int(channel));
  ErrorArgs args{channel, value};
  return Send(CDURLO_CMD_CH_ERROR_NOTIFICATION, sizeof(sCDurloErrorNotification), sema, nullptr,
              [](uint8_t* r, void const* a) {
                auto const* p = static_cast<ErrorArgs const*>(a);
                As<sCDurloErrorNotification>(r)->channel = p->channel;
                As<sCDurloErrorNotification>(r)->value = p->value;
              },
              &args);
}

int CRPCClientCore::PowerControl(bool norm, void* sema) {
  const uint32_t n = norm ? 1 : 0;
  DURLO_TRACE(dbgLevel, "Power Control Notification (0x%x) being sent to the host with Norm %d", 0x101, int(n));
  return Send(CDURLO_CMD_CH_POWER_CONTROL, sizeof(sCDurloPowerControl), sema, nullptr,
              [](uint8_t* r, void const* a) { As<sCDurloPowerControl>(r)->norm = *static_cast<uint32_t const*>(a); },
              &n);
}

int CRPCClientCore::ResetNotification(uint8_t start, uint8_t end, uint16_t const* ids, void* sema) {
  return SendReset(start, end, ids, sema, nullptr);
}

int CRPCClientCore::ResetNotificationWait(uint8_t start, uint8_t end, uint16_t const* ids, void* sema,
                                          uint64_t limit) {
  if (wait_.pending || sema == nullptr) return -1;  // one waiter at a time, and one to wake
  RPCEventMap::Entry* e = nullptr;
  if (SendReset(start, end, ids, sema, &e) != 0 || e == nullptr) {
    // WaitResult then agrees with the return value. The refusal above leaves wait_ alone instead,
    // since it may describe an exchange still in progress.
    wait_.result = -1;
    return -1;
  }
  // Armed after the record has gone, so Acknowledge must not run before this assignment is done.
  // The limit counts from here even if the record is only queued: with limit 1000 at time 5000,
  // ExpireWait returns false at 5999 and gives up at 6000.
  wait_ = Wait{true, kWaiting, e->tag, e->index, IspTimeCodeGet() + limit, sema};
  return 0;
}

// No timer stands behind the deadline; the wait ends late or not at all unless this is called
// repeatedly.
bool CRPCClientCore::ExpireWait() {
  if (!wait_.pending || IspTimeCodeGet() < wait_.deadline) return false;
  auto& e = const_cast<RPCEventMap::Entry&>(map_->At(wait_.index));
  // The record stays with the host (or in the cache): its buffer comes back
  // with the acknowledgement, if one ever comes, and wakes no one then.
  if (e.dirty && e.tag == wait_.tag) {
    e.late = 1;
    e.sema = nullptr;
  }
  void* sema = wait_.sema;
  wait_.pending = false;
  wait_.result = kAckTimedOut;
  CLogger::Error("ERR: ", kSource, 480, "Reset Notification (tag 0x%x) not acknowledged by the host in time, given up",
                 wait_.tag);
  // Signalled last, so the woken task finds the wait closed and the result in place. The entry's
  // own semaphore was cleared above, which keeps a late acknowledgement from signalling again.
  if (sema != nullptr && ops_.signal != nullptr) ops_.signal(ops_.context, sema);
  return true;
}

int CRPCClientCore::SendReset(uint8_t start, uint8_t end, uint16_t const* ids, void* sema, RPCEventMap::Entry** entry) {
  DURLO_TRACE(dbgLevel, "Reset Notification (%d) being sent to the host. start=%d, end=%d", 0x104, start & 1,
              end & 1);
  ResetArgs args{start, end, ids};
  return Send(CDURLO_CMD_CH_RESET_NOTIFICATION, sizeof(sCDurloResetNotification), sema, nullptr,
              [](uint8_t* r, void const* a) {
                auto const* p = static_cast<ResetArgs const*>(a);
                auto* rec = As<sCDurloResetNotification>(r);
                // Only the lowest bit of each argument counts: start 1 and end 0 give 1, both set
                // give 3, and a start of 2 counts as 0.
                rec->bits = (p->start & 1u) | (p->end & 1u) << 1;
                uint16_t n = 0;
                // Ids of 0xFFFF are skipped and the rest moved together: 5, 0xFFFF, 9 followed by
                // nothing but 0xFFFF becomes 5, 9 with count 2. A non-null array must hold
                // kCDurloResetIds values; null gives count 0.
                for (uint32_t i = 0; p->ids != nullptr && i < kCDurloResetIds; ++i) {
                  if (p->ids[i] != 0xFFFF) rec->programIds[n++] = p->ids[i];
                }
                rec->count = n;
              },
              &args, entry);
}

int CRPCClientCore::ProgramEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint32_t event, uint64_t uuid,
                                 void* sema) {
  DURLO_TRACE(dbgLevel, "Program Event (0x%x) (0x%x 0x%x 0x%x 0x%llx)\n", event, procedure, proc, prog,
              static_cast<unsigned long long>(uuid));
  ProgramArgs args{prog, proc, procedure, event, 0, uuid};
  return Send(CDURLO_CMD_PROGRAM_EVENT, sizeof(sCDurloProgramEvent), sema, nullptr,
              [](uint8_t* r, void const* a) {
                auto const* p = static_cast<ProgramArgs const*>(a);
                auto* rec = As<sCDurloProgramEvent>(r);
                rec->uuid = p->uuid;
                rec->programId = p->prog;
                rec->processId = p->proc;
                rec->procedureId = p->procedure;
                rec->event = p->word;
              },
              &args);
}

int CRPCClientCore::DbgEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint32_t debugWord, uint32_t extra,
                             uint64_t uuid, void* sema) {
  DURLO_TRACE(dbgLevel, "Dbg Event (0x%x) (0x%x 0x%x 0x%x 0x%x 0x%llx)", extra, procedure, proc, prog, debugWord,
              static_cast<unsigned long long>(uuid));
  ProgramArgs args{prog, proc, procedure, debugWord, extra, uuid};
  return Send(CDURLO_CMD_DBG_EVENT, sizeof(sCDurloDbgEvent), sema, nullptr,
              [](uint8_t* r, void const* a) {
                auto const* p = static_cast<ProgramArgs const*>(a);
                auto* rec = As<sCDurloDbgEvent>(r);
                rec->uuid = p->uuid;
                rec->programId = p->prog;
                rec->processId = p->proc;
                rec->procedureId = p->procedure;
                rec->debugWord = p->word;
                rec->extra = p->extra;
              },
              &args);
}

int CRPCClientCore::FileRequest(uint32_t operation, char const* name, uint32_t nameLen, uint32_t size,
                                uint32_t offsetOrFlag, void* data, void* sema) {
  // The name length is bounded before the fill function copies that many bytes into the block's
  // path.
  if (name == nullptr || nameLen > kCDurloMaxFileName || data == nullptr || operation > 2) return -1;
  FileArgs args{operation, name, nameLen, size, offsetOrFlag, operation == 0 ? 0 : DurloHostAddress(data), 0};
  // For information, data is the caller's own word, which Acknowledge fills in later. It must stay
  // valid until then and is not given to the host, so its descriptor address is 0.
  uint32_t* result = operation == 0 ? static_cast<uint32_t*>(data) : nullptr;
  // The file block sits right behind the 196-byte record in the same
  // buffer; only the record is cleared, the block's named fields written.
  return Send(CDURLO_CMD_BACK_CHANNEL_RPC, sizeof(sCDurloBackChannelRpc), sema, result,
              [](uint8_t* r, void const* a) {
                auto const* p = static_cast<FileArgs const*>(a);
                auto* rec = As<sCDurloBackChannelRpc>(r);
                auto* block = As<sCDurloFileBlock>(r + sizeof(sCDurloBackChannelRpc));
                rec->one = 1;
                // Relies on the read and write codes following the information code directly, in
                // that order.
                rec->operation = kCDurloFileInfo + p->operation;
                rec->descriptors = p->operation == 0 ? 1 : 2;
                // For a queued record this points into the cache block and is replaced when the
                // record moves to a command buffer.
                rec->desc[0].address = DurloHostAddress(block);
                rec->desc[0].size = sizeof(sCDurloFileBlock);
                rec->desc[1].address = p->data;
                rec->desc[1].size = p->operation == 0 ? 0 : p->size;
                memcpy(block->path, p->name, p->nameLen);
                // The path is not cleared or terminated here, so its end is given by this length
                // alone.
                block->nameLength = p->nameLen;
                // The two words swap roles between the operations. A read of 320 bytes with
                // offsetOrFlag 64 gives 64 and 320; a write of 320 bytes with offsetOrFlag 1 gives
                // 320 and 1; information gives 0 and 0.
                block->word0 = p->operation == 0 ? 0 : p->operation == 1 ? p->offsetOrFlag : p->size;
                block->word1 = p->operation == 1 ? p->size : p->operation == 2 ? p->offsetOrFlag : 0;
              },
              &args);
}

void CRPCClientCore::SendCached() {
  // Both sides are counted before either is taken, so a block is never removed from the queue
  // without a buffer to go into.
  while (cacheQ_->Count() > 0 && cmdBufPool_->Count() > 0) {
    auto* block = static_cast<uint8_t*>(cacheQ_->Get());
    auto* buffer = static_cast<uint8_t*>(cmdBufPool_->Get());
    uint32_t size = 0;
    memcpy(&size, block + kCmdBufferSize, sizeof(size));
    if (!DurloCheck(size > 0 && size <= kCmdBufferSize, kSource, 640, "insize > 0")) {
      cachePool_->Return(block);
      cmdBufPool_->Put(buffer);
      continue;
    }
    memcpy(buffer, block, kCmdBufferSize);  // the record with its file block, if any
    cachePool_->Return(block);
    // The block holds no pointer to its entry; the low half of the tag that Send wrote leads back
    // to it.
    const uint32_t index = As<sCDurloT2HHeader>(buffer)->tag & 0xFFFF;
    auto& e = const_cast<RPCEventMap::Entry&>(map_->At(index));
    if (As<sCDurloT2HHeader>(buffer)->id == CDURLO_CMD_BACK_CHANNEL_RPC) {
      // The file block travels with the record; point at it where it is now.
      As<sCDurloBackChannelRpc>(buffer)->desc[0].address = DurloHostAddress(buffer + sizeof(sCDurloBackChannelRpc));
    }
    if (Transmit(buffer, size, &e) != 0) {
      DurloCheck(false, kSource, 650, "rc == 0");
      map_->Drop(&e);
      cmdBufPool_->Put(buffer);
    }
  }
}

// Runs for each slot the host returns. The address must be that of the share or of a command
// buffer before anything is read through it, and the map must then accept the header. A refusal is
// counted and logged, and changes no entry, buffer or wait.
void CRPCClientCore::Acknowledge(uint64_t address) {
  uint8_t* record = nullptr;
  const bool isShare = share_ != nullptr && address == DurloHostAddress(share_);
  if (isShare) {
    record = share_;
  } else if (!IsCommandBuffer(address, &record)) {
    ++refusedAcks;
    CLogger::Error("ERR: ", kSource, 700, "ack of 0x%llx is no record buffer, dropped", (unsigned long long)address);
    return;
  }
  // Tag and id are copied out of shared memory once, so the checks and the log lines all work on
  // the same values.
  const uint32_t tag = As<sCDurloT2HHeader>(record)->tag;
  const uint16_t id = As<sCDurloT2HHeader>(record)->id;
  // The share carries only the trace post, a command buffer anything but.
  char const* why = isShare != (id == CDURLO_CMD_CH_SIGNPOST_NOTIFICATION_GROUP) ? "buffer holds its own record" : nullptr;
  // Release names its reason in why, so the log line below has a text whichever check failed.
  RPCEventMap::Entry* e = why == nullptr ? map_->Release(address, tag, id, &why) : nullptr;
  if (e == nullptr) {
    ++refusedAcks;
    CLogger::Error("ERR: ", kSource, 712, "ack of 0x%llx (tag 0x%x cmd 0x%x) matches no outstanding record (%s), dropped",
                   (unsigned long long)address, tag, unsigned{id}, why);
    return;
  }
  if (isShare) {
    // Freed before TracePost, which refuses while the share is out. Points gathered in the
    // meantime go out at once.
    shareFree_ = true;
    if (trace_->Waiting()) TracePost();
    return;
  }
  // ExpireWait has already cleared the semaphore, so a late record only gives its buffer back
  // below and wakes no one.
  if (e->late) {
    ++lateAcks;
    CLogger::Error("ERR: ", kSource, 714, "ack of cmd 0x%x (tag 0x%x) came after its time-out, dropped", unsigned{id},
                   tag);
  } else if (wait_.pending && e->index == wait_.index && e->tag == wait_.tag) {
    wait_.pending = false;
    wait_.result = 0;
  }
  // Only an information request has a result word. It is read before the buffer is put back,
  // because the buffer may then be filled with another record.
  if (id == CDURLO_CMD_BACK_CHANNEL_RPC && e->result != nullptr) {
    *e->result = As<sCDurloFileBlock>(record + sizeof(sCDurloBackChannelRpc))->word0;
  }
  // Taken out now because the entry is already free and a woken task may cause it to be reused.
  void* sema = e->sema;
  // The buffer is back before the signal, so the woken task can send at once. SendCached comes
  // last and uses whatever buffers are free by then.
  cmdBufPool_->Put(record);
  if (sema != nullptr && ops_.signal != nullptr) ops_.signal(ops_.context, sema);
  SendCached();
}

CRPCClientCore::PointResult CRPCClientCore::TracePoint(uint32_t type, int code, uint32_t a, uint32_t b, uint32_t c,
                                                       uint32_t d) {
  // The type is taken modulo 32, so type 35 is governed by bit 3 and only the low half of the mask
  // matters.
  if ((traceMask >> (type % 32) & 1) == 0) return kMasked;
  switch (trace_->AddPoint(type, code, a, b, c, d, IspTimeCodeGet())) {
    case RPCTraceBufferControl::kStored:
      return kBuffered;
    case RPCTraceBufferControl::kStoredFull:
      return kFull;
    case RPCTraceBufferControl::kDroppedFull:
      return kDroppedFull;
    default:
      return kDropped;
  }
}

bool CRPCClientCore::TracePost() {
  if (!trace_->Waiting()) return false;
  if (!shareFree_) {
    CLogger::Error("ERR: ", kSource, 560, "[Can't post] Driver has trace shared buffer handle!");
    return false;
  }
  // The entry is taken before the points. GetBuffer removes them from the trace buffers, so
  // without an entry they would have nowhere to go.
  RPCEventMap::Entry* e = map_->Allocate(CDURLO_CMD_CH_SIGNPOST_NOTIFICATION_GROUP, nullptr, nullptr, IspTimeCodeGet());
  if (e == nullptr) {
    // The points stay buffered for the next post.
    CLogger::Error("ERR: ", kSource, 570, "element: no event-map entry for the trace post");
    return false;
  }
  auto* post = As<sCDurloTracePost>(share_);
  const uint32_t n = trace_->GetBuffer(post->entries);
  // Waiting and GetBuffer take the mutex separately, so the points may be gone by now. The unused
  // entry goes back.
  if (n == 0) {
    map_->Drop(e);
    return false;
  }
  // The whole share is sent whatever the count. Entries beyond n may be left from an earlier post,
  // and the count is what marks the valid ones.
  post->count = n;
  post->hdr.tag = e->tag;
  post->hdr.id = CDURLO_CMD_CH_SIGNPOST_NOTIFICATION_GROUP;
  // Marked as out before the transmission, since the host may return the share before Transmit is
  // done.
  shareFree_ = false;
  if (Transmit(share_, kShareSize, e) != 0) {
    DurloCheck(false, kSource, 580, "rc == 0");
    map_->Drop(e);
    // Without this a failed send would block every later post, as no acknowledgement will come to
    // free the share.
    shareFree_ = true;
    return false;
  }
  return true;
}
