// The back channel to the host ("RPCDaemon"): one task makes every
// exchange on "IO_T2H", one at a time. Callers in any task queue work to
// it (notifications, cache requests, trace batches) or, for requests that
// need the answer, wait for it.
//
// An exchange waits for the answer of its own record only, at most 500000
// kernel ticks (500 s): an answer that comes after its exchange gave up (a
// late answer) is recognised by its address and dropped, never taken as
// the answer of the next exchange in the same block. An exchange that gets
// no answer in time is a failure (a cache grant of 0, a file result of
// 0xFFFFFFFF). While an answer is owed the task also looks for it on its
// own every 100 ms, so that a no-wait request's caller hears when the host
// has let go of the request's buffers.
#include <cstring>

#include "bsp/build_info.h"
#include "bsp/cache.h"
#include "camera/cisp_command.h"
#include "camera/rpc_client.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/controller.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"

CRPCClient* CRPCClient::instance = nullptr;

namespace {

constexpr uint32_t kTagRpcc = 0x52504343;  // 'RPCC'
constexpr uint32_t kTagMisc = 0x4D495343;  // 'MISC'
constexpr uint32_t kRequestBlock = 464, kMessageSize = 196, kFileRecord = 256;
constexpr uint32_t kEntries = 64, kEntrySize = 48, kBatchSize = 3088;
constexpr uint32_t kWorkDepth = 64, kUserDepth = 16;
constexpr uint32_t kMaxBuffers = 8, kCaches = 5, kMaxWays = 3, kPathSize = 192;
// How long an exchange waits for its answer, in kernel ticks.
constexpr TICKS kAnswerTicks = 500000;
// How often the task looks for an owed answer, in kernel ticks.
constexpr TICKS kLateLookTicks = 100;
// How long the power property's write waits past its own exchange's
// answer time for the task to take its power control, in kernel ticks:
// the work queued ahead of it is answered in microseconds, so a power
// control not started in 1 s waits behind an exchange that gets no answer.
constexpr TICKS kPowerQueueTicks = 1000;
constexpr uint32_t kFailed = 0xFFFFFFFFu;

enum eWork : uint32_t {
  kPowerControl = 0, kError = 1, kTrace = 4, kCacheRequest = 5, kCacheUpdate = 6, kCacheRelease = 7,
  kControllerNote = 8, kUserRequest = 9,
  kWithdrawn = 10,  // work whose caller gave up before the task took it: nothing is sent
};

// A no-wait user request waiting for the client's task.
struct sUserWork {
  uint32_t code, count;
  uint32_t buffers[8][3];
  CRPCClient::UserRequestDone done;
  void* context;
  CRPCClient::UserRequestLate late;
};

// What is owed for an exchange that gave up: the no-wait caller to tell
// when its answer comes (none for other exchanges).
struct sOwed {
  CRPCClient::UserRequestLate late;
  void* context;
};

struct sWork {
  uint32_t code, a, b, c;
};

template <typename T>
void Put(uint8_t* r, uint32_t offset, T v) {
  std::memcpy(r + offset, &v, sizeof v);
}
template <typename T>
T Get(uint8_t const* r, uint32_t offset) {
  T v;
  std::memcpy(&v, r + offset, sizeof v);
  return v;
}

class CRPCDaemon : public CController {
 public:
  explicit CRPCDaemon(CEnvironment* env, int priority)
      : CController("RPCDaemon", env, priority, true, nullptr, 0, nullptr, 0),
        manager(env->ChannelManagerGet("IO_T2H")), index(env->ChannelIndexGet("IO_T2H")) {
    workLock = YombleLockCreate();
    traceLock = YombleLockCreate();
    exchangeLock = YombleLockCreate();
    requestLock = YombleLockCreate();
    doorbell = TakeSema();
    work = TakeSema();
    flush = TakeSema();
    timer = KS_alloc_timer();
    lateTimer = KS_alloc_timer();
    lateLook = TakeSema();
    powerDone = TakeSema();
    powerLock = YombleLockCreate();
    if (CSharedMemory::instance) {
      block = static_cast<uint8_t*>(CSharedMemory::instance->Malloc(kRequestBlock, kTagRpcc, this, nullptr, 0, __FILE__, __LINE__));
      batch = static_cast<uint8_t*>(CSharedMemory::instance->Malloc(kBatchSize, kTagMisc, this, nullptr, 0, __FILE__, __LINE__));
    }
  }

  bool Ready() const {
    return block && batch && workLock && traceLock && exchangeLock && requestLock && doorbell && work && flush && lateLook &&
           powerDone && powerLock;
  }

  bool Start(unsigned long stack) {
    long const signals[3] = {work, flush, lateLook};
    if (Spawn(stack, 3, signals, false) != 0) return false;
    CmdInternal(0);  // the channel is registered in the task
    return handle != nullptr;
  }

  void CmdInternalProcessor(unsigned int code) override {
    if (code != 0) return;
    own = KS_inqtask();
    if (manager && !handle) handle = manager->RegisterByIndex(index, Signal, reinterpret_cast<void*>(doorbell));
  }

  // Work for the task; false when the queue is full (the work is dropped).
  bool Queue(sWork const& w) {
    KS_lockw(workLock);
    bool const room = queued < kWorkDepth;
    if (room) {
      ring[(head + queued) % kWorkDepth] = w;
      ++queued;
    }
    KS_unlock(workLock);
    if (room) KS_signal(work);
    return room;
  }

  unsigned int SignalProcessor(long s) override {
    if (s == lateLook) {
      LookForLate();
      return 0;
    }
    if (s == flush) {
      KS_stop_timer(timer);
      PostBatch(filling);
      return 0;
    }
    if (s != work) return 0;
    for (;;) {
      KS_lockw(workLock);
      bool const any = queued > 0;
      sWork w = {};
      if (any) {
        w = ring[head];
        head = (head + 1) % kWorkDepth;
        --queued;
      }
      KS_unlock(workLock);
      if (!any) return 0;
      Run(w);
    }
  }

  // One exchange on "IO_T2H" (the caller holds the exchange lock): true with the host's answer in place; false
  // when the record could not be sent or no answer came in time.
  bool Exchange(uint8_t* message, uint32_t size) {
    if (!handle) return false;
    uint32_t const address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(message));
    WriteBackDataCacheRange(message, size);
    bool ok = IOProcessorChannelSend(handle, address, size, size) == 0;
    while (ok) {
      uint32_t a = 0, s = 0, g = 0;
      if (IOProcessorChannelReceive(handle, &a, &s, &g) == 0) {
        if (owed && a == owedAddress) {
          TakeLate(a);
          continue;
        }
        if (a != address) {
          CLogger::Print("WRN: %s: an answer at %#x, not the record at %#x, dropped\n", Name(), a, address);
          continue;
        }
        if (s > size) s = size;
        if (s) InvalidateDataCacheRange(message, s);
        break;
      }
      if (KS_waitt(doorbell, answerTicks) != RC_GOOD) {
        CLogger::Print("ERR: %s: no answer to %#06x in time\n", Name(), Get<uint16_t>(message, 4));
        if (owed == 0) KS_start_timer(lateTimer, kLateLookTicks, 0, lateLook);
        owed += 1;
        owedAddress = address;
        ok = false;
        gaveUp = true;
        if (lateQueued < kUserDepth) {
          lateRing[(lateHead + lateQueued) % kUserDepth] = {owing.late, owing.context};
          ++lateQueued;
        } else if (owing.late) {
          CLogger::Print("WRN: %s: too many answers owed: a request's buffers stay the host's\n", Name());
        }
      }
    }
    return ok;
  }

  // The late answer of the oldest exchange that gave up (the exchanges
  // give up in order): dropped, and its no-wait caller told.
  void TakeLate(uint32_t address) {
    --owed;
    CLogger::Print("WRN: %s: a late answer at %#x dropped\n", Name(), address);
    if (owed == 0) KS_stop_timer(lateTimer);
    if (!lateQueued) return;
    sOwed const o = lateRing[lateHead];
    lateHead = (lateHead + 1) % kUserDepth;
    --lateQueued;
    if (o.late) o.late(o.context);
  }

  // The task's own look for owed answers while no exchange runs; again in
  // 100 ms while any is still owed.
  void LookForLate() {
    KS_lockw(exchangeLock);
    if (handle) {
      uint32_t a = 0, s = 0, g = 0;
      while (owed && IOProcessorChannelReceive(handle, &a, &s, &g) == 0) {
        if (a == owedAddress)
          TakeLate(a);
        else
          CLogger::Print("WRN: %s: an answer at %#x with no exchange, dropped\n", Name(), a);
      }
    }
    if (owed) KS_start_timer(lateTimer, kLateLookTicks, 0, lateLook);
    KS_unlock(exchangeLock);
  }

  // A message with the header and `size` bytes, in the request block.
  uint8_t* Message(uint16_t id, uint32_t size) {
    std::memset(block, 0, size);
    Put<uint16_t>(block, 4, id);
    return block;
  }

  // A no-wait user request for the task; false when it is refused (the
  // caller's `done` is then never called).
  bool QueueUserRequest(uint32_t code, uint32_t count, uint32_t const (*buffers)[3], CRPCClient::UserRequestDone done,
                        void* context, CRPCClient::UserRequestLate late) {
    if (!done || count > kMaxBuffers) return false;
    for (uint32_t k = 0; k < count; ++k)
      if (!IOProcessorRangeValid(buffers[k][0], buffers[k][1])) return false;
    sUserWork u{code, count, {}, done, context, late};
    for (uint32_t k = 0; k < count; ++k)
      for (uint32_t j = 0; j < 3; ++j) u.buffers[k][j] = buffers[k][j];
    KS_lockw(workLock);
    bool const room = userQueued < kUserDepth;
    if (room) {
      userRing[(userHead + userQueued) % kUserDepth] = u;
      ++userQueued;
    }
    KS_unlock(workLock);
    // The task takes the request with its work item; without room in the
    // work queue the request is taken back.
    if (room && !Queue({kUserRequest, 0, 0, 0})) {
      KS_lockw(workLock);
      --userQueued;
      KS_unlock(workLock);
      return false;
    }
    return room;
  }

  void RunUserRequest() {
    KS_lockw(workLock);
    bool const any = userQueued > 0;
    sUserWork u{};
    if (any) {
      u = userRing[userHead];
      userHead = (userHead + 1) % kUserDepth;
      --userQueued;
    }
    KS_unlock(workLock);
    if (!any) return;
    bool owedNow = false;
    uint32_t const result = Request(u.code, u.count, u.buffers, {u.late, u.context}, &owedNow);
    u.done(u.context, result);
    // A request that failed without reaching the host leaves nothing there.
    if (result == kFailed && !owedNow && u.late) u.late(u.context);
  }

  void Run(sWork const& w) {
    if (w.code == kTrace) return CmdTracePost(w.a);
    if (w.code == kUserRequest) return RunUserRequest();
    KS_lockw(exchangeLock);
    RunLocked(w);
    KS_unlock(exchangeLock);
  }

  void RunLocked(sWork const& w) {
    switch (w.code) {
      case kPowerControl: {
        uint8_t* m = Message(CISP_CMD_CH_POWER_CONTROL, 16);
        Put<uint32_t>(m, 12, w.a & 1);
        bool const ok = Exchange(m, 16);
        if (ok) powerStatus = w.a & 1;
        // The power property's write takes the result (1: its caller
        // waits for it; 2: it runs on this task).
        if (w.b) powerOk = ok;
        if (w.b == 1) {
          powerAnswered = w.c;
          KS_signal(powerDone);
        }
        return;
      }
      case kError: {
        uint8_t* m = Message(CISP_CMD_CH_ERROR_NOTIFICATION, 20);
        Put<uint32_t>(m, 8, w.c);
        Put<uint32_t>(m, 12, w.a);
        Put<uint32_t>(m, 16, w.b);
        Exchange(m, 20);
        return;
      }
      case kControllerNote: {
        uint8_t* m = Message(static_cast<uint16_t>(w.b), 12);
        Put<uint32_t>(m, 8, w.a);
        Exchange(m, 12);
        return;
      }
      case kCacheRequest: case kCacheUpdate: case kCacheRelease: Cache(w.code, w.a, w.b); return;
    }
  }

  void Cache(uint32_t code, uint32_t cache, uint32_t size) {
    CacheExchange(code, cache, size);
    CLogger::Print("%s: cache %u: table entry done\n", Name(), cache);
  }

  void CacheExchange(uint32_t code, uint32_t cache, uint32_t size) {
    if (cache >= kCaches) {
      CLogger::Print("ERR: %s: cache %u does not exist\n", Name(), cache);
      return;
    }
    uint16_t const id = code == kCacheRequest ? CISP_CMD_MCACHE_REQUEST : code == kCacheUpdate ? CISP_CMD_MCACHE_UPDATE
                                                                                                : CISP_CMD_MCACHE_RELEASE;
    uint32_t const length = code == kCacheRequest ? 36 : code == kCacheUpdate ? 20 : 12;
    uint8_t* m = Message(id, length);
    Put<uint32_t>(m, 8, cache);
    if (code != kCacheRelease) Put<uint32_t>(m, 12, size);
    bool const ok = Exchange(m, length);
    uint32_t const granted = ok && code != kCacheRelease ? Get<uint32_t>(m, 16) : 0;
    uint32_t const ways = ok && code == kCacheRequest ? Get<uint32_t>(m, 20) & 0xFF : 0;
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    sCachePartition* e = configurator ? &configurator->cachePartitions[cache] : nullptr;
    auto failed = [&] {
      if (!e) return;
      e->granted = 0;
      e->valid = 0;
      e->ways = cache == 1 ? 3 : 1;
      e->wayIds[0] = e->wayIds[1] = e->wayIds[2] = 0;
    };
    if (code == kCacheRelease) {
      if (e) {
        e->granted = 0;
        e->valid = 0;
        static uint8_t const kDefaults[kCaches][3] = {{4, 0, 0}, {10, 11, 12}, {4, 0, 0}, {4, 0, 0}, {13, 0, 0}};
        e->ways = cache == 1 ? 3 : 1;
        for (int k = 0; k < 3; ++k) e->wayIds[k] = kDefaults[cache][k];
      }
      return;
    }
    char const* what = code == kCacheRequest ? "MCacheRequest" : "MCacheUpdate";
    if (granted == 0) {
      CLogger::Print("ERR: %s MCache Driver returned size ZERO, %s failed!\n", Name(), what);
      failed();
      return;
    }
    if (granted < size)
      CLogger::Print("WRN: %s MCache Driver returned size 0x%x less than %s size 0x%x\n", Name(), granted,
                     code == kCacheRequest ? "requested" : "updated", size);
    if (code == kCacheRequest && ways > kMaxWays) {
      // The entry holds three ways: more is a failed request.
      CLogger::Print("ERR: %s MCache Driver returned %u ways, at most %u, MCacheRequest failed!\n", Name(), ways, kMaxWays);
      failed();
      return;
    }
    if (!e) return;
    e->granted = granted;
    e->valid = 1;
    if (code == kCacheRequest) {
      e->ways = static_cast<uint8_t>(ways);
      for (uint32_t k = 0; k < ways; ++k) e->wayIds[k] = static_cast<uint8_t>(Get<uint32_t>(m, 24 + 4 * k));
    }
  }

  // Sends trace buffer `which` as one batch, from the fill to the answer
  // under the exchange lock, so that no other batch takes the block in
  // between.
  void CmdTracePost(uint32_t which) {
    if (which > 1) return;
    KS_lockw(exchangeLock);
    KS_lockw(traceLock);
    uint32_t const n = counts[which];
    if (n) {
      std::memset(batch, 0, kBatchSize);
      Put<uint16_t>(batch, 4, CISP_CMD_CH_SIGNPOST_NOTIFICATION_GROUP);
      Put<uint32_t>(batch, 12, n);
      std::memcpy(batch + 16, trace[which], n * kEntrySize);
      counts[which] = 0;
      pendingFlush[which] = false;
    }
    KS_unlock(traceLock);
    if (n) Exchange(batch, kBatchSize);
    KS_unlock(exchangeLock);
  }

  void Trace(uint32_t kind, uint32_t category, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (!enable || category > 31 || !((traceMask >> category) & 1)) return;
    KS_stop_timer(timer);
    KS_lockw(traceLock);
    int full = -1;
    if (counts[filling] == kEntries) {
      full = static_cast<int>(filling);
      filling ^= 1;
      if (counts[filling] == kEntries) {
        filling ^= 1;
        KS_unlock(traceLock);
        CLogger::Print("ERR: \033[31mBoth ping and pong trace buffer is full!\033[39m\n");
        // The full buffers still go: their flush is asked again.
        for (uint32_t k = 0; k < 2; ++k)
          if (!pendingFlush[k] && Queue({kTrace, k, 0, 0})) pendingFlush[k] = true;
        return;
      }
    }
    uint32_t const into = filling;
    uint8_t* e = trace[into] + counts[into] * kEntrySize;
    std::memset(e, 0, kEntrySize);
    Put<uint16_t>(e, 4, CISP_CMD_CH_SIGNPOST_NOTIFICATION);
    Put<uint16_t>(e, 12, static_cast<uint16_t>((category & 0xFF) | (kind << 8)));
    Put<uint32_t>(e, 16, a);
    Put<uint32_t>(e, 20, b);
    Put<uint32_t>(e, 24, c);
    Put<uint32_t>(e, 28, d);
    Put<uint64_t>(e, 32, IspTimeCodeGet());
    Put<uint64_t>(e, 40, GetSystemTimeUs());
    ++counts[into];
    KS_unlock(traceLock);
    if (full >= 0 && PostBatch(static_cast<uint32_t>(full))) pendingFlush[full] = true;
    // A flush period of 0 sends each event at once: the timer takes no
    // zero delay, and the event would wait for the next switch.
    if (flushMs == 0)
      PostBatch(into);
    else if (full < 0)
      KS_start_timer(timer, flushMs, 0, flush);  // one tick is a millisecond
  }

  // Queues the batch of trace buffer `which`; false, with its line, when
  // the queue is full.
  bool PostBatch(uint32_t which) {
    if (Queue({kTrace, which, 0, 0})) return true;
    CLogger::Print("WRN: %s: KTrace lost\n", Name());
    return false;
  }

  // `owes` is who to tell when an answer given up on comes at last;
  // `owedNow` says whether this exchange gave up (its answer owed).
  uint32_t Request(uint32_t code, uint32_t count, uint32_t const (*buffers)[3], sOwed owes = {},
                   bool* owedNow = nullptr) {
    if (owedNow) *owedNow = false;
    if (count > kMaxBuffers) return kFailed;
    for (uint32_t k = 0; k < count; ++k)
      if (!IOProcessorRangeValid(buffers[k][0], buffers[k][1])) return kFailed;
    KS_lockw(exchangeLock);
    owing = owes;
    gaveUp = false;
    uint8_t* m = Message(CISP_CMD_BACK_CHANNEL_RPC, kMessageSize);
    Put<uint32_t>(m, 8, 1);
    Put<uint32_t>(m, 12, code);
    Put<uint32_t>(m, 64, count);
    for (uint32_t k = 0; k < count; ++k) {
      Put<uint32_t>(m, 68 + 16 * k, buffers[k][0]);
      Put<uint32_t>(m, 76 + 16 * k, buffers[k][1]);
      Put<uint32_t>(m, 80 + 16 * k, buffers[k][2]);
    }
    uint32_t const result = Exchange(m, kMessageSize) ? Get<uint32_t>(m, 24) : kFailed;
    owing = {};
    if (owedNow) *owedNow = gaveUp;
    KS_unlock(exchangeLock);
    return result;
  }

  uint32_t File(uint32_t code, char const* path, uint32_t pathLength, uint8_t* data, uint32_t size, uint32_t word0,
                uint32_t word1, sCIspCmdBackChannelDbgRPCFileInfo* info) {
    if (!enable) return code == 4 ? 0 : kFailed;
    if (!path || pathLength == 0 || pathLength > kPathSize) return kFailed;
    if (data && !IOProcessorRangeValid(reinterpret_cast<uintptr_t>(data), size)) return kFailed;
    KS_lockw(requestLock);
    auto* record = reinterpret_cast<sCIspCmdBackChannelDbgRPCFileInfo*>(block + kFileRecord);
    std::memset(record, 0, sizeof *record);
    std::memcpy(record->path, path, pathLength);
    record->pathLength = pathLength;
    record->word0 = word0;
    record->word1 = word1;
    record->result = kFailed;
    uint32_t const buffers[2][3] = {
        {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)), sizeof *record, 0},
        {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)), size, 0}};
    uint32_t const answered = Request(code, data ? 2 : 1, buffers);
    uint32_t const result = answered == kFailed ? kFailed : record->result;
    if (info) *info = *record;
    KS_unlock(requestLock);
    return result;
  }

  // The power property's write: sends CISP_CMD_CH_POWER_CONTROL with `on`
  // and waits for the host's answer (on the client's task, as every
  // exchange). True when the host answered: the power status is then `on`.
  // The wait ends after the exchange's answer time and 1 s more: a power
  // control the task has not taken by then is withdrawn, and one it runs
  // still ends with a signal of its own number, which no later write takes
  // for its own.
  bool PowerControl(uint32_t on) {
    if (KS_inqtask() == own) {
      KS_lockw(exchangeLock);
      RunLocked({kPowerControl, on & 1, 2, 0});
      KS_unlock(exchangeLock);
      return powerOk;
    }
    KS_lockw(powerLock);
    uint32_t const number = ++powerNumber;
    KS_pend(powerDone);  // armed before the work goes, so its end is not lost
    bool ok = Queue({kPowerControl, on & 1, 1, number});
    if (ok) {
      uint64_t const end = KS_inqtime() + static_cast<uint64_t>(answerTicks) + kPowerQueueTicks;
      while (powerAnswered != number) {
        uint64_t const now = KS_inqtime();
        if (now >= end || KS_waitt(powerDone, static_cast<TICKS>(end - now)) != RC_GOOD) break;
      }
      ok = powerAnswered == number && powerOk;
      if (powerAnswered != number) {
        CLogger::Print("ERR: %s: power control %u not done in time\n", Name(), on & 1);
        Withdraw(number);
      }
    } else {
      CLogger::Print("WRN: %s: Power control dropped\n", Name());
    }
    KS_unlock(powerLock);
    return ok;
  }

  // The queued power control of `number`, if the task has not taken it,
  // becomes work that sends nothing.
  void Withdraw(uint32_t number) {
    KS_lockw(workLock);
    for (uint32_t k = 0; k < queued; ++k) {
      sWork& w = ring[(head + k) % kWorkDepth];
      if (w.code == kPowerControl && w.b == 1 && w.c == number) w.code = kWithdrawn;
    }
    KS_unlock(workLock);
  }

  SEMA TakeSema() {
    if (CSignalPool::instance) CSignalPool::instance->Acquire();
    return CSemaphorePool::instance ? static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire()) : 0;
  }

  CChannelManager* manager;
  unsigned long index;
  IOProcessorChannel* handle = nullptr;
  RESOURCE workLock = 0, traceLock = 0, exchangeLock = 0, requestLock = 0;
  SEMA doorbell = 0, work = 0, flush = 0;
  _clkblk* timer = nullptr;
  uint8_t* block = nullptr;
  uint8_t* batch = nullptr;
  sWork ring[kWorkDepth] = {};
  uint32_t head = 0, queued = 0;
  sUserWork userRing[kUserDepth] = {};
  uint32_t userHead = 0, userQueued = 0;
  uint8_t trace[2][kEntries * kEntrySize] = {};
  uint32_t counts[2] = {};
  bool pendingFlush[2] = {};
  uint32_t filling = 0;
  uint32_t owed = 0, owedAddress = 0;
  // Who each owed answer is for, oldest first, and the caller of the
  // exchange running now (under the exchange lock).
  sOwed lateRing[kUserDepth] = {};
  uint32_t lateHead = 0, lateQueued = 0;
  sOwed owing = {};
  bool gaveUp = false;  // the running request's exchange gave up
  _clkblk* lateTimer = nullptr;
  SEMA lateLook = 0;
  // The power property's write waiting for its exchange.
  SEMA powerDone = 0;
  RESOURCE powerLock = 0;
  bool powerOk = false;
  // The number of the last power write and of the last the task answered.
  uint32_t powerNumber = 0, powerAnswered = 0;
  TASK own = 0;  // the client's task

 public:
  uint32_t enable = 0;
  uint64_t traceMask = 0;
  uint32_t powerStatus = 0xFFFFFFFFu;
  uint32_t flushMs = 10;
  TICKS answerTicks = kAnswerTicks;
};

CRPCDaemon* gDaemon = nullptr;
uint32_t gDaemonLife = 0;  // the image's start count when it was made

}  // namespace

bool CRPCClientStart(CEnvironment* env, int priority) {
  if (gDaemon && gDaemonLife == bsp_restart_cntr) return true;
  // A daemon of an earlier life of a restarted image went with that life's
  // heap and task: this life makes its own.
  gDaemon = nullptr;
  CRPCClient::instance = nullptr;
  auto* daemon = new CRPCDaemon(env, priority);
  if (!daemon->Ready() || !daemon->Start(8192)) {
    CLogger::Print("ERR: RPCDaemon: the back channel did not start\n");
    return false;
  }
  gDaemon = daemon;
  gDaemonLife = bsp_restart_cntr;
  static CRPCClient client;
  CRPCClient::instance = &client;
  return true;
}

void CRPCClient::TracePost2Host(uint32_t kind, uint32_t category, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (gDaemon) gDaemon->Trace(kind, category, a, b, c, d);
}

uint32_t CRPCClient::ErrorNotification(uint32_t code, uint32_t second, uint32_t third) {
  if (!gDaemon || !gDaemon->enable) return 0;
  if (gDaemon->Queue({kError, code, second, third})) return 0;
  CLogger::Print("WRN: RPCDaemon: Error notification dropped\n");
  return 1;
}

uint32_t CRPCClient::ControllerNotification(uint32_t id, uint32_t value) {
  if (!gDaemon || !gDaemon->enable) return 0;
  if (gDaemon->Queue({kControllerNote, value, id, 0})) return 0;
  CLogger::Print("WRN: RPCDaemon: Controller notification dropped\n");
  return 1;
}

uint32_t CRPCClient::MCacheRequest(uint32_t cache, uint32_t size) {
  if (!gDaemon || !gDaemon->enable) return 1;
  return gDaemon->Queue({kCacheRequest, cache, size, 0}) ? 0 : 1;
}

uint32_t CRPCClient::MCacheUpdate(uint32_t cache, uint32_t size) {
  if (!gDaemon || !gDaemon->enable) return 1;
  return gDaemon->Queue({kCacheUpdate, cache, size, 0}) ? 0 : 1;
}

uint32_t CRPCClient::MCacheRelease(uint32_t cache) {
  if (!gDaemon || !gDaemon->enable) return 1;
  return gDaemon->Queue({kCacheRelease, cache, 0, 0}) ? 0 : 1;
}

uint32_t CRPCClient::FileInfo(sCIspCmdBackChannelDbgRPCFileInfo* record) {
  if (!gDaemon || !record) return 0xFFFFFFFFu;
  uint32_t const length = record->pathLength;
  char path[sizeof record->path];
  std::memcpy(path, record->path, sizeof path);
  return gDaemon->File(4, path, length <= sizeof path ? length : sizeof path + 1, nullptr, 0, 0, 0, record);
}

uint32_t CRPCClient::FileRead(char const* path, uint32_t pathLength, uint8_t* buffer, uint32_t size, uint32_t offset) {
  return gDaemon ? gDaemon->File(5, path, pathLength, buffer, size, offset, size, nullptr) : 0;
}

uint32_t CRPCClient::FileWrite(char const* path, uint32_t pathLength, uint8_t const* buffer, uint32_t size,
                               uint32_t append) {
  return gDaemon ? gDaemon->File(6, path, pathLength, const_cast<uint8_t*>(buffer), size, size, append, nullptr) : 0;
}

void CRPCClient::Suspend() {
  if (gDaemon) gDaemon->CmdTracePost(gDaemon->filling);
}

void CRPCClient::Enable(uint32_t enable) {
  if (gDaemon) gDaemon->enable = enable;
}

uint32_t CRPCClient::EnableMask() const { return gDaemon ? gDaemon->enable : 0; }

int CRPCClient::PropertyWrite(uint32_t property, uint32_t value) {
  if (!gDaemon) return -1;
  switch (property) {
    // The host is told, and the status is the new one only once it has
    // answered: a dropped or unanswered power control fails the write.
    case 0x1601: return gDaemon->PowerControl(value & 1) ? 0 : -1;
    case 0x1602: gDaemon->traceMask = value; return 0;
    case 0x1603:
      if (value > 29) return -1;
      gDaemon->flushMs = value;
      return 0;
  }
  return -1;
}

int CRPCClient::PropertyRead(uint32_t property, uint32_t* value) {
  if (!gDaemon || !value) return -1;
  switch (property) {
    case 0x1601: *value = gDaemon->powerStatus; return 0;
    case 0x1602: *value = static_cast<uint32_t>(gDaemon->traceMask); return 0;
    case 0x1603: *value = gDaemon->flushMs; return 0;
  }
  return -1;
}

uint32_t CRPCClient::UserRequest(uint32_t code, uint32_t count, uint32_t const (*buffers)[3]) {
  if (!gDaemon) return 0xFFFFFFFFu;
  return gDaemon->Request(code, count, buffers);
}

uint32_t CRPCClient::UserRequestNoWait(uint32_t code, uint32_t count, uint32_t const (*buffers)[3],
                                       UserRequestDone done, void* context, UserRequestLate late) {
  if (!gDaemon) return 0xFFFFFFFFu;
  return gDaemon->QueueUserRequest(code, count, buffers, done, context, late) ? 0 : 0xFFFFFFFFu;
}
