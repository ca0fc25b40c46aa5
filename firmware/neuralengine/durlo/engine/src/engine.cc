/*
 * Carries a network run from a client's call to a hardware slot and back to the client's callback.
 * The calling task copies the request into a pool record and passes on just the record's index;
 * Intake then starts the run or parks the index in a FIFO. A started run is copied into
 * reqRunning_, where its NID ties later events to it, until Complete ends it, frees the slot and
 * refills the queues. FIFOs, slots and schedule counts have no lock and belong to the loop's task,
 * while record flags and client registration change under two mutexes. isAllIdle_, the answer
 * AskIdle gets, is cleared by powerUpNuvo and set by powerDownNuvo.
 */
#include "durlo/engine.h"

#include <cstring>

#include "bsp/heap.h"
#include "durlo/power_control.h"
#include "durlo/program_info.h"
#include "durlo/sys_util.h"
#include "durlo/trace_buffer.h"
#include "durlo/tunables.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

constexpr char kSource[] = "./durlo/nuvoEngine/exeLoop/CNuvoEngineExeLoopWendo";
// Where the checks of the loop's generation-independent layer report from:
// its creation, its limits and its clients.
constexpr char kBaseSource[] = "./durlo/nuvoEngine/common/CNuvoEngineExeLoop";
// Lies above every pool index (0 to 511), so it can stand for a search that found no free record.
constexpr uint16_t kNoRecord = 0xFFFF;

// Task-manager event registers (offsets in its block); the queues go
// through the task-manager driver.
constexpr uint64_t kEventCount = 0x1D014, kEventFifo = 0x1D018;
constexpr uint64_t kDbgEventCount = 0x1D024, kDbgEventFifo0 = 0x1D028, kDbgEventFifo1 = 0x1D02C,
                   kDbgEventFifo2 = 0x1D030;
constexpr uint64_t kEventIntStatus = 0x1D068;

// Trace labels in the terminal's colours: blue for a request taken in or
// started, red for one that has to wait.
#define DURLO_BLUE(label) "\x1b[34m\"" label "\"\x1b[39m"
#define DURLO_RED(label) "\x1b[31m\"" label "\"\x1b[39m"

// An event word packs the kind in bits 24-27, the NID in bits 16-23 and the TD number in bits
// 0-15. 0x05030002 is kind 5 (end of a list), NID 3, TD 2. Bits 28-31 are left out of the kind;
// printTaskSwitchEvent shows them as the previous queue.
constexpr uint32_t Kind(uint32_t w) { return (w >> 24) & 0xF; }
constexpr uint32_t Nid(uint32_t w) { return (w >> 16) & 0xFF; }
constexpr uint32_t Tid(uint32_t w) { return w & 0xFFFF; }

}  // namespace

// Before C++17 a static constexpr array needs this definition outside the class as soon as its
// address is used, for instance by indexing it at run time.
constexpr uint32_t CNuvoEngineExeLoopWendo::kQueuePriority[8];
CNuvoEngineExeLoopWendo* CNuvoEngineExeLoopWendo::mInstance = nullptr;

// A ring of record indices: the oldest entry is at head and the next free place is count entries
// further, modulo 32. With head 30 and count 3 the new entry goes to place 33 % 32 = 1. A full
// ring refuses the entry and stays unchanged, so the caller still has the record on its hands.
bool CNuvoEngineExeLoopWendo::Fifo::Push(uint16_t r) {
  if (count >= avgQueueDepth) return false;
  entries[(head + count++) % avgQueueDepth] = r;
  return true;
}
bool CNuvoEngineExeLoopWendo::Fifo::Pop(uint16_t* r) {
  if (count == 0) return false;
  *r = entries[head];
  head = (head + 1) % avgQueueDepth;
  --count;
  return true;
}
// Looks at the oldest entry without taking it, so Refill can decide first whether the entry may
// move on.
bool CNuvoEngineExeLoopWendo::Fifo::Front(uint16_t* r) const {
  if (count == 0) return false;
  *r = entries[head];
  return true;
}

CNuvoEngineExeLoopWendo::CNuvoEngineExeLoopWendo(IDurloSharedWindow& window, CPowerControlService* power,
                                                 TunableManager* tunables)
    : window_(window), power_(power), tunables_(tunables) {
  // With another loop alive the constructor leaves at once, with every table still null and
  // mInstance untouched. LoadNuvoEngine recognises such an object by mInstance not pointing to it
  // and deletes it.
  if (!DurloCheck(mInstance == nullptr, kSource, 0, "mInstance == __null")) return;
  mInstance = this;
  const bool mutexes = durloPort().mutexAcquire != nullptr;  // a port without mutexes runs unlocked
  pool_ = static_cast<sNuvoRequest*>(_yombleCalloc(maxUserRequest, sizeof(sNuvoRequest)));
  poolUsed_ = static_cast<bool*>(_yombleCalloc(maxUserRequest, sizeof(bool)));
  DurloCheck(pool_ != nullptr && poolUsed_ != nullptr, kSource, 0, "pReqPool");
  poolMutex_ = DurloMutexAcquire();
  DurloCheck(poolMutex_ != nullptr || !mutexes, kSource, 0, "poolMutex != (YOMBLEMUTEX)0");
  clientMutex_ = DurloMutexAcquire();
  DurloCheck(clientMutex_ != nullptr || !mutexes, kBaseSource, 0, "clientMutex != (YOMBLEMUTEX)0");
  // The FIFOs are raw zeroed memory and no constructor runs on them, so an empty ring has to be
  // all zeros (head 0, count 0). A new field with a non-zero default would need setting by hand
  // here.
  priorityQueue_ = static_cast<Fifo*>(_yombleCalloc(priorityQCount, sizeof(Fifo)));
  DurloCheck(priorityQueue_ != nullptr, kSource, 0, "pPriorityQueue");
  jobQueue_ = static_cast<Fifo*>(_yombleCalloc(jobQCount, sizeof(Fifo)));
  DurloCheck(jobQueue_ != nullptr, kSource, 0, "pJobQueue");
  scheduleInfo_ = static_cast<ScheduleInfo*>(_yombleCalloc(jobQCount, sizeof(ScheduleInfo)));
  if (DurloCheck(scheduleInfo_ != nullptr, kSource, 0, "scheduleInfo")) {
    // 0xFFFFFFFF means that the job holds no priority. The zeros of the allocation would not do,
    // because 0 is a valid priority and every job would seem bound to it.
    for (uint32_t i = 0; i < jobQCount; ++i) scheduleInfo_[i] = {0xFFFFFFFF, 0};
  }
  // Maps 3 MiB (0x300000 bytes) of registers. Both drivers and the loop's own event registers work
  // from this base, so it has to be set before the drivers are made.
  regs_ = DurloDeviceAddress(kRegisters, 3u << 20);
  // The task-manager driver programs the queue priorities.
  tm_ = new CDurloTMDrv("DurloTMDrv", nullptr, regs_, nullptr);
  DurloCheck(tm_ != nullptr, kSource, 0, "__null != pDurloDrv");
  ne_ = new CDurloNEDrv("DurloNEDrv", nullptr, regs_, ChipRevGet(), DurloDeviceAddress(CDurloNEDrv::kEngineReset, 4));
  DurloCheck(ne_ != nullptr, kSource, 0, "__null != pDurloNeDrv");
  // Made powered: the power service hears of it.
  if (power_ != nullptr) power_->PowerUpNotify();
}

CNuvoEngineExeLoopWendo* CNuvoEngineExeLoopWendo::CreateNuvoEngine(char const* name, int priority, CNuvoHWState&,
                                                                   IDurloSharedWindow& window,
                                                                   CPowerControlService* power,
                                                                   TunableManager* tunables) {
  if (!DurloCheck(mInstance == nullptr, kBaseSource, 0, "mInstance == __null")) return nullptr;
  return LoadNuvoEngine(name, priority, maxPriorityNbr, maxJobNbr, maxClinetNbr, avgQueueDepth, maxUserRequest,
                        window, power, tunables);
}

CNuvoEngineExeLoopWendo* CNuvoEngineExeLoopWendo::LoadNuvoEngine(char const* name, int priority, uint32_t priorities,
                                                                 uint32_t jobs, uint32_t clients, uint32_t queueDepth,
                                                                 uint32_t requests, IDurloSharedWindow& window,
                                                                 CPowerControlService* power,
                                                                 TunableManager* tunables) {
  // The limits a loop may be made with at all, checked in this order.
  char const* over = priorities > 8          ? "maxPriorityNbr <= 8"
                     : jobs > 512            ? "maxJobNbr <= 512"
                     : clients > 2           ? "maxClinetNbr <= 2"
                     : queueDepth > 32       ? "avgQueueDepth <= 32"
                     : requests > 8 * 32 * 2 ? "maxUserRequest <= (8 * 32 * 2)"
                                             : nullptr;
  if (over != nullptr) {
    DurloCheck(false, kBaseSource, 0, over);
    return nullptr;
  }
  // The checks above only bound the limits from above; the tables have fixed sizes, so smaller
  // limits are turned away too. Four priorities, for example, pass the first test and fail here.
  if (priorities != maxPriorityNbr || jobs != maxJobNbr || clients != maxClinetNbr || queueDepth != avgQueueDepth ||
      requests != maxUserRequest) {
    CLogger::Error("ERR: ", kSource, 0, "%s (priority %d): limits %u/%u/%u/%u/%u are not this loop's", name,
                   priority, priorities, jobs, clients, queueDepth, requests);
    return nullptr;
  }
  auto* loop = new CNuvoEngineExeLoopWendo(window, power, tunables);
  // The constructor cannot report failure itself, so the check is made here. Deleting the extra
  // object does not disturb the existing loop, since the destructor clears mInstance only when it
  // points to the object being destroyed.
  if (loop != nullptr && mInstance != loop) {
    delete loop;
    return nullptr;
  }
  return loop;
}

CNuvoEngineExeLoopWendo::~CNuvoEngineExeLoopWendo() {
  // The log of a run belongs to its reqRunning_ entry, so runs still out give theirs back here.
  // Pool records may still hold a copy of the same pointer and must not be used to delete it.
  for (auto& queue : reqRunning_) {
    for (auto& r : queue) {
      delete r.log;
      r.log = nullptr;
    }
  }
  _yombleFree(pool_);
  _yombleFree(poolUsed_);
  _yombleFree(priorityQueue_);
  _yombleFree(jobQueue_);
  _yombleFree(scheduleInfo_);
  DurloMutexReturn(poolMutex_);
  DurloMutexReturn(clientMutex_);
  delete ne_;
  delete tm_;
  if (mInstance == this) mInstance = nullptr;
}

uint32_t CNuvoEngineExeLoopWendo::Reg(uint64_t offset) { return soc::Read32(regs_ + offset); }
void CNuvoEngineExeLoopWendo::SetReg(uint64_t offset, uint32_t value) { soc::Write32(regs_ + offset, value); }

// Hands out the lowest free number under the client mutex, so two tasks registering together
// cannot get the same one. Failures give 0xFFFFFFFF, which every later range check on userId
// rejects.
uint32_t CNuvoEngineExeLoopWendo::RegisterClient(uint32_t jobCount, uint32_t priorityCount, NuvoEngineCallback cb) {
  if (jobCount > maxJobNbr) {
    CLogger::Error("MSG: ", kBaseSource, 0, "jobCount(%d) should <= maxJobNbr(%d)\n", int(jobCount), int(maxJobNbr));
    DurloCheck(false, kBaseSource, 0, "0");
    return 0xFFFFFFFF;
  }
  if (!DurloCheck(priorityCount <= maxPriorityNbr, kBaseSource, 0, "priorityCount <= maxPriorityNbr"))
    return 0xFFFFFFFF;
  DurloLocked lock(clientMutex_);
  for (uint32_t id = 0; id < maxClinetNbr; ++id) {
    if (clientInfo_[id].valid) continue;
    clientInfo_[id] = {true, jobCount, priorityCount, cb};
    return id;
  }
  CLogger::Error("MSG: ", kBaseSource, 0, "exceed max client count %d\n", int(maxClinetNbr));
  DurloCheck(false, kBaseSource, 0, "0");
  return 0xFFFFFFFF;
}

// The order matters: the && keeps an out-of-range number from ever indexing clientInfo_.
bool CNuvoEngineExeLoopWendo::CheckClient(uint32_t userId) const {
  return DurloCheck(userId < maxClinetNbr, kBaseSource, 0, "userId < maxClinetNbr") &&
         DurloCheck(clientInfo_[userId].valid, kBaseSource, 0, "clientInfo[userId].valid");
}

void CNuvoEngineExeLoopWendo::UnregisterClient(uint32_t userId) {
  DurloLocked lock(clientMutex_);
  if (CheckClient(userId)) clientInfo_[userId].valid = false;
}

NuvoEngineCallback CNuvoEngineExeLoopWendo::GetCBFunc(uint32_t userId) const {
  return CheckClient(userId) ? clientInfo_[userId].cbFunc : nullptr;
}

// The callback of a request's client; none once the client has gone (its
// requests still end, but nobody hears of them).
NuvoEngineCallback CNuvoEngineExeLoopWendo::ClientCallback(uint32_t userId) const {
  // Unlike CheckClient this reports nothing, because a client that unregistered while its requests
  // were still out is an expected case here.
  return userId < maxClinetNbr && clientInfo_[userId].valid ? clientInfo_[userId].cbFunc : nullptr;
}

uint32_t CNuvoEngineExeLoopWendo::recordsInUse() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < maxUserRequest; ++i) n += poolUsed_[i] ? 1 : 0;
  return n;
}

void CNuvoEngineExeLoopWendo::FreeRecord(uint16_t record) {
  // Clients on other tasks search these flags for a free record, so even this single write takes
  // the pool mutex. The caller has to be finished with the record: once the flag is cleared, the
  // next SendHWRequest may overwrite it.
  DurloLocked lock(poolMutex_);
  poolUsed_[record] = false;
}

void CNuvoEngineExeLoopWendo::TracePoint(int code, uint32_t a, uint32_t b) {
  if (rpc_ != nullptr) rpc_->TracePost2Host(2, code, a, b, 0, 0);
}

// Claims a pool record, copies the request into it and posts its index. Clients therefore get the
// address of the loop's copy in their callback, never that of the request they passed in. A return
// of 0 means taken in, not started: a full FIFO is reported later through an Aborted callback.
// Without a post function the whole intake runs inside this call, so callbacks can arrive before
// it returns.
int CNuvoEngineExeLoopWendo::SendHWRequest(uint32_t userId, _sEngineRequest const* request, uint32_t jobId,
                                           uint32_t priority) {
  TracePoint(2);
  char const* broken = request == nullptr                                     ? "request"
                       : userId >= maxClinetNbr || !clientInfo_[userId].valid ? "userId < maxClinetNbr"
                       : jobId >= maxJobNbr                                   ? "jobId < maxJobNbr"
                       : priority >= maxPriorityNbr                           ? "priorityId < maxPriorityNbr"
                                                                              : nullptr;
  if (broken != nullptr) {
    CLogger::Error("ERR: ", kSource, 0, "request of client %u job %u priority %u refused (%s)", userId, jobId,
                   priority, broken);
    return 1;
  }
  uint16_t record = kNoRecord;
  {
    // Only the claim needs the mutex. Once the flag is set no other sender touches the record, so
    // it can be filled in after the lock is gone.
    DurloLocked lock(poolMutex_);
    for (uint32_t i = 0; i < maxUserRequest; ++i) {
      if (poolUsed_[i]) continue;
      poolUsed_[i] = true;
      record = uint16_t(i);
      break;
    }
  }
  if (record == kNoRecord) {
    CLogger::Error("ERR: ", kSource, 0, "pItem: no request record left (%u taken in)", maxUserRequest);
    return 1;
  }
  sNuvoRequest& r = pool_[record];
  // Wipes what the last user of the record left, including a log pointer whose object is owned
  // elsewhere; it is overwritten here, not deleted.
  r = sNuvoRequest{};
  r.req = *request;
  r.userId = userId;
  r.jobId = jobId;
  r.priority = priority;
  const Command c{kCmdRequest, record, userId, jobId, nullptr, nullptr};
  if (post_ == nullptr) {
    RunCommand(c);
  } else if (!post_(postContext_, c)) {
    // The command never reached the loop, so nobody else would give the record back.
    FreeRecord(record);
    return 1;
  }
  TracePoint(3);
  return 0;
}

int CNuvoEngineExeLoopWendo::SendAbortRequest(uint32_t userId, uint32_t jobId) {
  TracePoint(4);
  if (userId >= maxClinetNbr || jobId >= maxJobNbr) {
    CLogger::Error("ERR: ", kSource, 0, "abort of client %u job %u refused (%s)", userId, jobId,
                   userId >= maxClinetNbr ? "userId < maxClinetNbr" : "jobId < maxJobNbr");
    return 1;
  }
  const Command c{kCmdAbort, 0, userId, jobId, nullptr, nullptr};
  if (post_ == nullptr) {
    RunCommand(c);
  } else if (!post_(postContext_, c)) {
    return 1;
  }
  TracePoint(5);
  return 0;
}

uint32_t CNuvoEngineExeLoopWendo::AskIdle() {
  uint32_t answer = 0;
  // The command carries the address of a local variable. A post function that reports success must
  // therefore not return before the task has written the answer, or the task would write into a
  // dead stack frame.
  const Command c{kCmdCheckIdle, 0, 0, 0, &answer, nullptr};
  if (post_ == nullptr) {
    RunCommand(c);
  } else if (!post_(postContext_, c)) {
    return kHung;  // nothing will answer: no use waiting
  }
  return answer;
}

// Asks every 2000 microseconds until the answer is idle or hung. With a null pause it asks again
// without a break.
bool CNuvoEngineExeLoopWendo::WaitAllIdle(void (*pause)(uint64_t)) {
  for (;;) {
    const uint32_t answer = AskIdle();
    if (answer != 0) return answer == kIdle;
    if (pause != nullptr) pause(2000);
  }
}

// Measures from the newest start, so one fresh run keeps the engine from counting as hung: with
// runs started 5 s and 1 s ago the result is false. Free slots are skipped because their entries
// keep the start time of an earlier run.
bool CNuvoEngineExeLoopWendo::Hung() const {
  uint64_t newest = 0;
  bool busy = false;
  for (uint32_t q = 0; q < 8; ++q) {
    for (uint32_t s = 0; s < 2; ++s) {
      if (!(reqRunningStatus_[q] >> s & 1)) continue;
      busy = true;
      if (reqRunning_[q][s].startTime > newest) newest = reqRunning_[q][s].startTime;
    }
  }
  // The frequency is in ticks per microsecond, so the product is the 2 s period in ticks. The
  // unsigned difference is only looked at while a run is out.
  return busy && IspTimeCodeGet() - newest >= kWatchdogMicroseconds * IspTimestampFrequency();
}

void CNuvoEngineExeLoopWendo::RunCommand(Command const& c) {
  switch (c.id) {
    case kCmdRequest:
      // An index that is out of range or whose record is not claimed is ignored without a
      // callback.
      if (c.record < maxUserRequest && poolUsed_[c.record]) Intake(uint16_t(c.record));
      break;
    case kCmdAbort:
      Abort(c.userId, c.jobId);
      break;
    case kCmdCheckIdle:
      // Idle is read from the flag, not worked out from the queues. It turns true only in
      // powerDownNuvo, so a waiter is released after the power step and not merely when the last
      // run has ended. Hung is asked only while the flag is false.
      if (DurloCheck(c.idleAnswer != nullptr, kSource, 0, "pCmd->body.pCheckIdle")) *c.idleAnswer = isAllIdle_ ? kIdle : Hung() ? kHung : 0;
      break;
    case kCmdPowerDown:
      powerDownNuvo();
      break;
    case kCmdPowerUp:
      powerUpNuvo();
      break;
    default:
      DurloCheck(false, kSource, 0, "0");  // a command of no kind the loop knows
      break;
  }
}

void CNuvoEngineExeLoopWendo::Callback(sNuvoRequest& r, eEngineRequestCallBackEvent event) {
  NuvoEngineCallback cb = ClientCallback(r.userId);
  if (cb != nullptr) cb(&r.req, event, nullptr);
}

// A job may have runs at one priority at a time. The entry lets a request through when the job
// holds no priority or already holds the same one. Entries are indexed by job, then client: job 7
// of client 1 uses entry 7 * 2 + 1 = 15.
bool CNuvoEngineExeLoopWendo::AvailableScheduleInfo(sNuvoRequest const& r) const {
  ScheduleInfo const& s = scheduleInfo_[r.jobId * maxClinetNbr + r.userId];
  return s.priority == 0xFFFFFFFF ? s.count == 0 : s.priority == r.priority;
}

// The count covers the job's requests in hardware slots and in priority FIFOs, but not those in
// its job FIFO. So it is called once per request, on a direct start or on entry to a priority
// FIFO, and not again when the request moves from that FIFO to a slot.
void CNuvoEngineExeLoopWendo::AddScheduleInfo(sNuvoRequest const& r) {
  const uint32_t jq = r.jobId * maxClinetNbr + r.userId;
  ScheduleInfo& s = scheduleInfo_[jq];
  if (s.priority == 0xFFFFFFFF) {
    s = {r.priority, 1};
  } else {
    ++s.count;
  }
  DURLO_TRACE(dbgLevel, "AddScheduleInfo: %d[userId %d jobId %d priority %d] count %d", int(jq), int(r.userId),
              int(r.jobId), int(r.priority), int(s.count));
}

void CNuvoEngineExeLoopWendo::RemoveScheduleInfo(sNuvoRequest const& r) {
  const uint32_t jq = r.jobId * maxClinetNbr + r.userId;
  ScheduleInfo& s = scheduleInfo_[jq];
  if (s.priority == 0xFFFFFFFF || s.count == 0) return;
  // The last counted request releases the priority, which lets the job go on at a different one.
  if (--s.count == 0) s.priority = 0xFFFFFFFF;
  DURLO_TRACE(dbgLevel, "RemoveScheduleInfo: %d[userId %d jobId %d priority %d] count %d", int(jq), int(r.userId),
              int(r.jobId), int(r.priority), int(s.count));
}

// One waiting request in either FIFO is enough for a no, although the traces speak of a full
// queue. Otherwise a newcomer could overtake older requests of the same client.
bool CNuvoEngineExeLoopWendo::isHWReady(sNuvoRequest const& r) {
  if (priorityQueue_[r.priority * maxClinetNbr + r.userId].count != 0) {
    DURLO_TRACE(dbgLevel, "[isHWReady] priority queue is full!");
    return false;
  }
  if (jobQueue_[r.jobId * maxClinetNbr + r.userId].count != 0) {
    DURLO_TRACE(dbgLevel, "[isHWReady] job queue is full!");
    return false;
  }
  if (reqRunningStatus_[r.priority] == 3) {
    DURLO_TRACE(dbgLevel, "[isHWReady] no free slot!");
    return false;
  }
  const uint32_t jq = r.jobId * maxClinetNbr + r.userId;
  DURLO_TRACE(dbgLevel, "AvailableScheduleInfo: %d[userId %d jobId %d priority %d] priority %d count %d", int(jq),
              int(r.userId), int(r.jobId), int(r.priority), int(scheduleInfo_[jq].priority),
              int(scheduleInfo_[jq].count));
  if (!AvailableScheduleInfo(r)) {
    DURLO_TRACE(dbgLevel, "[isHWReady] schedule info is not available!");
    return false;
  }
  DURLO_TRACE(dbgLevel, "[isHWReady] ready!");
  return true;
}

// Bit 0 stands for slot 0 and bit 1 for slot 1. The chosen slot is marked busy right here, so each
// successful call has to be followed by a push or the slot stays taken. Status 2 (only slot 1
// busy) gives slot 0 and becomes 3; status 3 gives -1.
int CNuvoEngineExeLoopWendo::ChooseSlot(uint32_t priority) {
  uint32_t& s = reqRunningStatus_[priority];
  switch (s) {
    case 0:
      s = 1;
      return 0;
    case 1:
      s = 3;
      return 1;
    case 2:
      s = 3;
      return 0;
    default:
      return -1;
  }
}

void CNuvoEngineExeLoopWendo::Intake(uint16_t record) {
  sNuvoRequest& r = pool_[record];
  const uint32_t pq = r.priority * maxClinetNbr + r.userId, jq = r.jobId * maxClinetNbr + r.userId;
  DURLO_TRACE(dbgLevel, "%s [userId %d jobId %d priority %d] queueId %d", DURLO_BLUE("ExeLoop Request Received"), int(r.userId),
              int(r.jobId), int(r.priority), int(pq));
  TracePoint(0, r.priority, pq);
  if (isHWReady(r)) {
    DURLO_TRACE(dbgLevel, DURLO_BLUE("Executed the Server Request"));
    const int slot = ChooseSlot(r.priority);
    if (!DurloCheck(slot != -1, kSource, 0, "slot != -1")) return;
    DURLO_TRACE(dbgLevel, "Priority %d Slot %d", int(r.priority), slot);
    // Power comes first because the push writes the task manager's registers. The schedule count
    // is also raised before the push, since a list that cannot be pushed goes straight to
    // Complete, which lowers that count again.
    powerUpNuvo();
    AddScheduleInfo(r);
    pushToHW(r.priority, uint32_t(slot), record);
    // pushToHW works on the pool record and copies it into the slot's entry, so the record can be
    // given back only now.
    FreeRecord(record);
    return;
  }
  // A full FIFO refuses the request: the client hears it as aborted.
  bool queued;
  // The second condition keeps a job's requests in order. Say job 5 runs at priority 2 and a
  // request at priority 4 waits in its job FIFO: a further request at priority 2 would fit the
  // schedule, but it queues behind the one at 4.
  if (AvailableScheduleInfo(r) && jobQueue_[jq].count == 0) {
    DURLO_TRACE(dbgLevel, DURLO_RED("Cached the Server Request to Priority queue"));
    queued = priorityQueue_[pq].Push(record);
    // Counted only after the push succeeded; a refused request must leave no count behind, or its
    // job would stay bound to the priority.
    if (queued) AddScheduleInfo(r);
  } else {
    DURLO_TRACE(dbgLevel, DURLO_RED("Cached the Server Request to Job queue"));
    queued = jobQueue_[jq].Push(record);
  }
  if (!queued) {
    CLogger::Error("ERR: ", kSource, 0, "0 == result: queue of priority %u job %u is full, request refused", r.priority,
                   r.jobId);
    Callback(r, eNuvoRequestCallBackEvent_Aborted);
    FreeRecord(record);
  }
}

// Gives the run a NID, writes it into the first TD, fills the slot's entry and hands the list to
// the task manager. The caller must already have taken the slot and counted the request in the
// schedule.
void CNuvoEngineExeLoopWendo::pushToHW(uint32_t priority, uint32_t slot, uint16_t record) {
  sNuvoRequest& r = pool_[record];
  uint32_t nid = 0;
  // NIDs run from 1 to 63 and 0 means none, hence the i + 1. A NID is held only by a run in one of
  // the sixteen slots, so the search normally ends early.
  for (uint32_t i = 0; i < kNids; ++i) {
    if (nidUsed_[i]) continue;
    nidUsed_[i] = true;
    nid = i + 1;
    break;
  }
  // The first TD carries the run's NID (NetID, bits 16-23 of Hdr0).
  uint8_t* td = window_.Reach(r.req.tdAddr, r.req.tdSize < 28 ? 28 : r.req.tdSize);
  const bool fits = nid != 0 && td != nullptr && r.req.tdSize >= 28 && r.req.tdSize <= 1024 && r.req.tdCount != 0;
  if (td != nullptr && nid != 0) CDurloTDDrv::AssignNID(td, r.req.tdSize < 28 ? 28 : r.req.tdSize, nid);
  r.nid = nid;
  r.log = new NuvoDebugEvents(nid, r.req.tdCount, r.req.printType, r.req.dbgEventArea, r.req.dbgEventCapacity);
  // The copy takes over ownership of the log; Complete deletes it through reqRunning_ and never
  // through the pool record. From here on events change only this copy.
  reqRunning_[priority][slot] = r;
  reqRunning_[priority][slot].startTime = IspTimeCodeGet();
  // Every push moves the one shared deadline, so the watchdog measures the time since the latest
  // push. Any non-zero mode arms it, but only mode 1 acts when it runs out.
  if (resetMode != 0) {
    watchdogArmed_ = true;
    watchdogDeadline_ = reqRunning_[priority][slot].startTime + kWatchdogMicroseconds * IspTimestampFrequency();
  }
  ++pushes_;
  if (dbgLevel >= 20) {
    CLogger::Print("[NuvoEngine] push: program %u process %u procedure %u, queue %u slot %u, nid %u, %u TDs\n",
                   r.req.programId, r.req.processId, r.req.procedureId, priority, slot, nid, r.req.tdCount);
  }
  // Reported before the list reaches the hardware, so a client always hears Started ahead of the
  // end. A list that cannot be pushed gives Started and then Aborted.
  Callback(r, eNuvoRequestCallBackEvent_Started);
  // A list the task manager cannot take (no NID, a first TD it cannot
  // size, place or align) would never end: it completes at once as aborted.
  pushed_[priority][slot] =
      fits && tm_->AddTDList(td, r.req.tdAddr, r.req.tdSize, r.req.tdSize, r.req.tdCount, priority, r.req.bar, slot) == 0;
  if (!pushed_[priority][slot]) {
    CLogger::Error("ERR: ", kSource, 0, "list of %u TDs (first %u bytes) not pushed%s", r.req.tdCount, r.req.tdSize,
                   nid == 0 ? " (nid != CIndexPool::invalidIndex)" : "");
    Complete(priority, slot, true);
  }
}

bool CNuvoEngineExeLoopWendo::FindRunning(uint32_t nid, uint32_t* queue, uint32_t* slot) const {
  for (uint32_t q = 0; q < 8; ++q) {
    for (uint32_t s = 0; s < 2; ++s) {
      // The busy bit has to be tested as well as the NID, because an entry keeps its old contents
      // after its run has ended. On false the outputs are left unset.
      if ((reqRunningStatus_[q] >> s & 1) && reqRunning_[q][s].nid == nid) {
        *queue = q;
        *slot = s;
        return true;
      }
    }
  }
  return false;
}

// Files a debug event in the log of the run that holds its NID. It only works while that run
// occupies a slot, which is why HandleEvent drains the debug FIFO before it completes a run.
void CNuvoEngineExeLoopWendo::AddDbgEvent(uint32_t word, uint64_t timestamp) {
  uint32_t q, s;
  if (!FindRunning(Nid(word), &q, &s)) {
    CLogger::Error("ERR: ", kSource, 0, "debug event 0x%08x of no running network dropped", word);
    return;
  }
  DURLO_TRACE(dbgLevel, "Found Matched Priority %d Slot %d", int(q), int(s));
  DURLO_TRACE(dbgLevel, "DebugInfo event %d nid %d tid %d irq %d", int(Kind(word)), int(Nid(word)), int(Tid(word)),
              int(lastStatus_));
  if (taskSwitchEventDisp != 0) printTaskSwitchEvent(word, timestamp, reqRunning_[q][s], q);
  if (reqRunning_[q][s].log != nullptr) {
    const _sEventInfo e{word, timestamp};
    reqRunning_[q][s].log->AddEntry(&e);
  }
}

// A task's switch, the start of its list and the end of its last TD, with
// the event's time stamp.
void CNuvoEngineExeLoopWendo::printTaskSwitchEvent(uint32_t word, uint64_t timestamp, sNuvoRequest const& r,
                                                   uint32_t currTQ) {
  const int tid = int(Tid(word)), nid = int(Nid(word));
  const int prog = int(r.req.programId), proc = int(r.req.processId);
  const long long ts = static_cast<long long>(timestamp);
  // Three kinds are printed: 6 (switch) for any TD but the first, 3 (start) for TD 0 and 5 (end)
  // for the last TD. In a list of 12 TDs the finish line comes with tid 11.
  if (Kind(word) == 6 && tid != 0) {
    CLogger::Print(
        "[NUVO_TM_EVENT_TASK_SWITCH]: tid=%3d, nid=%3d, prevTQ=%3d, progId=%3d, procId=%3d, currTQ=%d, timeStamp=%lld\n",
        tid, nid, int(word >> 28), prog, proc, int(currTQ), ts);
  } else if (Kind(word) == 3 && tid == 0) {
    CLogger::Print(
        "[NUVO_TM_EVENT_START]:       tid=%3d, nid=%3d, progId=%3d, procId=%3d, currTQ=%d, timeStamp=%lld\n", 0, nid,
        prog, proc, int(currTQ), ts);
  } else if (Kind(word) == 5 && r.req.tdCount != 0 && uint32_t(tid) == r.req.tdCount - 1) {
    CLogger::Print(
        "[NUVO_TM_EVENT_FINISH]:      tid=%3d, nid=%3d, progId=%3d, procId=%3d, currTQ=%d, timeStamp=%lld\n", tid, nid,
        prog, proc, int(currTQ), ts);
  }
}

void CNuvoEngineExeLoopWendo::DrainDebugEvents() {
  uint32_t n = Reg(kDbgEventCount) & 0xFFF;
  while (n-- != 0) {
    const uint32_t word = Reg(kDbgEventFifo0);
    // The time stamp arrives in two halves: a high word of 1 and a low word of 0x10 give
    // 0x100000010. hi is 64 bits wide so that the shift does not lose it.
    const uint64_t lo = Reg(kDbgEventFifo1), hi = Reg(kDbgEventFifo2);
    AddDbgEvent(word, hi << 32 | lo);
  }
  SetReg(kEventIntStatus, 4);
}

// Used both for words read from the event FIFO and for the end events QueueAbort makes up. Finding
// the run by NID, and not by position, lets both take the same path into Complete.
void CNuvoEngineExeLoopWendo::HandleEvent(uint32_t word, uint32_t status, bool aborted) {
  uint32_t q, s;
  DURLO_TRACE(dbgLevel, "[EventInfo] event %d nid %d tid %d irq %d aborted %d", int(Kind(word)), int(Nid(word)),
              int(Tid(word)), int(status), aborted ? 1 : 0);
  // The loop acts on a list's last fetch and on its end only.
  if (Kind(word) != 1 && Kind(word) != 5) return;
  if (!FindRunning(Nid(word), &q, &s)) {
    // An unknown NID (a stale or duplicate event) is logged and dropped.
    CLogger::Error("ERR: ", kSource, 0, "event 0x%08x of no running network dropped", word);
    return;
  }
  if (Kind(word) == 1) {
    reqRunning_[q][s].isLastTDFetched = true;
    return;
  }
  if (!reqRunning_[q][s].isAborting) DURLO_TRACE(dbgLevel, "    Found Matched Priority %d Slot %d", int(q), int(s));
  // Every debug event of the run is logged while the run can be found.
  if ((Reg(kDbgEventCount) & 0xFFF) != 0) {
    DURLO_TRACE(dbgLevel, "Debug Queue not empty!");
    DrainDebugEvents();
  }
  Complete(q, s, aborted);
}

// Ends the run in a slot: returns its NID, lowers the schedule count, tells the client, drops the
// log and refills the queues. It is reached from an end event and from a push that failed, which
// is why NID 0 and a slot that was never pushed are both allowed for.
void CNuvoEngineExeLoopWendo::Complete(uint32_t q, uint32_t s, bool aborted) {
  sNuvoRequest& r = reqRunning_[q][s];
  r.isLastTDCompleted = true;
  if (r.nid >= 1 && r.nid <= kNids) nidUsed_[r.nid - 1] = false;
  // The slot is released; a flush priority ends with the queue's last run.
  if (pushed_[q][s]) tm_->ClearNID(q, s, r.nid);
  pushed_[q][s] = false;
  // The queue keeps the flush priority while the run of its other slot is
  // still being flushed; the last flushed run restores it.
  const uint32_t other = s ^ 1;
  if (tm_->isQueueFlushing(q) && !((reqRunningStatus_[q] >> other & 1) && reqRunning_[q][other].isAborting))
    tm_->RestoreQueuePriorityFromFlush(q);
  RemoveScheduleInfo(r);
  if (r.log != nullptr) {
    for (uint32_t k = 0; k < NUVO_TM_EVENT_MAX; ++k) {
      // The client gets the event statistics inside the request, so they are copied before the
      // callback and before the log is deleted.
      r.req.eventCountPerKind[k] = r.log->kindCount(k);
      r.req.firstTdPerKind[k] = r.log->firstTd(k);
    }
  }
  if (dbgLevel >= 20) {
    CLogger::Print("[NuvoEngine] %s: program %u process %u procedure %u, queue %u slot %u, nid %u\n",
                   aborted ? "aborted" : "done", r.req.programId, r.req.processId, r.req.procedureId, q, s, r.nid);
  }
  Callback(r, aborted ? eNuvoRequestCallBackEvent_Aborted : eNuvoRequestCallBackEvent_Done);
  if (r.log != nullptr) {
    r.log->Done(r.req.printType);
    delete r.log;
    r.log = nullptr;
  }
  // Cleared only after the callback and the log are done with. A callback that sends a new request
  // at once, as happens without a post function, therefore cannot be given this slot while r is
  // still in use.
  reqRunningStatus_[q] &= ~(1u << s);
  // r refers to the slot itself and Refill may put another run there, so the ids are saved and the
  // NID is cleared before the call.
  const uint32_t userId = r.userId, jobId = r.jobId;
  r.nid = 0;
  Refill(q, userId, jobId);
}

// Runs in two steps after a run of queue p has ended. First the job's waiting requests move to
// priority FIFOs as far as the schedule allows, then the heads of the FIFOs start while slots are
// free.
void CNuvoEngineExeLoopWendo::Refill(uint32_t p, uint32_t userId, uint32_t jobId) {
  Fifo& job = jobQueue_[jobId * maxClinetNbr + userId];
  uint16_t rec;
  // The first request moved binds the job to its priority. If 4, 4, 2 are waiting and the job has
  // just become free, both requests at 4 move on and the one at 2 stays.
  while (job.Front(&rec) && AvailableScheduleInfo(pool_[rec])) {
    // Pushed before it is popped, so a full priority FIFO leaves the request where it was.
    if (!priorityQueue_[pool_[rec].priority * maxClinetNbr + userId].Push(rec)) break;
    job.Pop(&rec);
    AddScheduleInfo(pool_[rec]);
  }
  // FIFOs are visited by rising priority number, client 0 before client 1 within each number.
  for (uint32_t i = 0; i < priorityQCount; ++i) {
    Fifo& f = priorityQueue_[i];
    while (f.Front(&rec)) {
      sNuvoRequest const& r = pool_[rec];
      // Heads for queue p can use the slot just freed. Heads of the ended job are let through at
      // other priorities too, because step one may have moved them to a queue with no run whose
      // end would start them.
      if (reqRunningStatus_[r.priority] == 3 || (r.priority != p && r.jobId != jobId)) break;
      f.Pop(&rec);
      const int slot = ChooseSlot(r.priority);
      if (!DurloCheck(slot != -1, kSource, 0, "slot != -1")) return;
      pushToHW(r.priority, uint32_t(slot), rec);
      FreeRecord(rec);
    }
  }
}

bool CNuvoEngineExeLoopWendo::Busy() const {
  for (uint32_t s : reqRunningStatus_) {
    if (s != 0) return true;
  }
  return false;
}

void CNuvoEngineExeLoopWendo::PollEvents() {
  // Bit 1 (value 2) signals completion events and bit 2 (value 4) debug events. New events can
  // arrive while old ones are handled, so the status is read again each round; the limit of 64
  // rounds keeps a status that never clears from holding the task.
  for (int round = 0; round < 64 && ((lastStatus_ = Reg(kEventIntStatus)) & 6) != 0; ++round) {
    // Debug events go first, because a completion handled later in the round removes the run they
    // belong to.
    if ((Reg(kEventIntStatus) & 4) != 0) {
      DURLO_TRACE(dbgLevel, "Debug Queue Interrupt trigger");
      DrainDebugEvents();
    }
    uint32_t n = Reg(kEventCount) & 0x7F;
    if (n > 64) {
      // The FIFO holds 64 events: a larger count is the register's fault.
      CLogger::Error("ERR: ", kSource, 0, "eventCount <= 64: %u events counted, 64 taken", n);
      n = 64;
    }
    while (n-- != 0) {
      TracePoint(1);
      HandleEvent(Reg(kEventFifo), lastStatus_, false);  // one status snapshot for the events taken together
    }
    SetReg(kEventIntStatus, 2);
  }
  PowerDownWhenIdle();
  // Checked after the idle test, which disarms the watchdog when nothing is left to run. Disarming
  // before acting makes it fire once; the next push in reset mode arms it again.
  if (watchdogArmed_ && IspTimeCodeGet() >= watchdogDeadline_) {
    watchdogArmed_ = false;
    DURLO_TRACE(dbgLevel, "Timeout Interrupt trigger");
    if (resetMode == 1) handleResetSimple();
  }
}

// After the ends it handled: the first time the loop finds itself idle it
// powers the accelerator down; the watchdog has nothing left to watch.
void CNuvoEngineExeLoopWendo::PowerDownWhenIdle() {
  if (!isNuvoIdle()) return;
  watchdogArmed_ = false;
  if (!isAllIdle_) powerDownNuvo();
}

// Only reports: no run is ended and no slot is freed here. The first busy slot, by queue and then
// slot, decides which client is called.
void CNuvoEngineExeLoopWendo::handleResetSimple() {
  _sEngineRequest* table[16] = {};
  sNuvoRequest* first = nullptr;
  for (uint32_t q = 0; q < 8; ++q) {
    for (uint32_t s = 0; s < 2; ++s) {
      if (!(reqRunningStatus_[q] >> s & 1)) continue;
      // The table has one place per slot, null for a free one; queue 3 slot 1 is place 7. It lives
      // on this stack frame, so the callback must not keep its address.
      table[q * 2 + s] = &reqRunning_[q][s].req;
      if (first == nullptr) first = &reqRunning_[q][s];
    }
  }
  // Nothing runs any more: there is nobody to report to.
  if (first == nullptr) return;
  ++resets_;
  if (dbgLevel >= 20) CLogger::Print("[NuvoEngine] watchdog: nid %u still running after 2 s\n", first->nid);
  NuvoEngineCallback cb = ClientCallback(first->userId);
  if (cb != nullptr) cb(&first->req, eNuvoRequestCallBackEvent_Reset, table);
}

void CNuvoEngineExeLoopWendo::updateDSID(uint32_t dsid) {
  if (tunables_ != nullptr) tunables_->UpdateDSID(dsid, dsid, dsid);
}

bool CNuvoEngineExeLoopWendo::isNuvoIdle() {
  for (uint32_t i = 0; i < priorityQCount; ++i) {
    DURLO_TRACE(dbgLevel, "check the cache q: idx=%2d, pending_job_cnt=%ld", int(i), long(priorityQueue_[i].count));
    if (priorityQueue_[i].count != 0) return false;
  }
  for (uint32_t q = 0; q < 8; ++q) {
    DURLO_TRACE(dbgLevel, "check HW slot: queue_idx=%2d, slot_status: [0]=%d, [1]=%d", int(q),
                int(reqRunningStatus_[q] & 1), int(reqRunningStatus_[q] >> 1 & 1));
    if (reqRunningStatus_[q] != 0) return false;
    // Free slots alone do not prove the hardware is done, so the task manager's own count of
    // pending TDs must be zero as well before power is taken away.
    const unsigned pending = tm_->getTQCount(q);
    DURLO_TRACE(dbgLevel, "check HW pending TD count: queue_idx=%2d, pendingTDCount=%d", int(q), int(pending));
    if (pending != 0) return false;
  }
  DURLO_TRACE(dbgLevel, "isNuvoIdle return true");
  return true;
}

void CNuvoEngineExeLoopWendo::powerUpNuvo() {
  // Set before the early return, so that idleness is tracked even without a power service or with
  // the power already on.
  isAllIdle_ = false;
  if (power_ == nullptr || isPoweredOn_) return;
  // A result of 0 leaves isPoweredOn_ false, so the next call tries again. After a success the
  // tunables are loaded before the power service is notified.
  if (power_->PowerUp() != 0) {
    isPoweredOn_ = true;
    if (tunables_ != nullptr) tunables_->ReloadTunables();
    power_->PowerUpNotify();
    if (dbgLevel >= 20) CLogger::Print("[NuvoEngine] powered up, tunables reloaded\n");
  }
}

void CNuvoEngineExeLoopWendo::powerDownNuvo() {
  isAllIdle_ = true;
  if (power_ == nullptr || !isPoweredOn_) return;
  if (power_->PowerDown() != 0) {
    isPoweredOn_ = false;
    if (dbgLevel >= 20) CLogger::Print("[NuvoEngine] powered down\n");
  }
}

void CNuvoEngineExeLoopWendo::RequestPower(bool on) {
  const Command c{on ? kCmdPowerUp : kCmdPowerDown, 0, 0, 0, nullptr, nullptr};
  if (post_ == nullptr) {
    RunCommand(c);
  } else {
    post_(postContext_, c);
  }
}

void CNuvoEngineExeLoopWendo::SetPause(void (*pause)(uint64_t microseconds)) { tm_->SetPause(pause); }

void CNuvoEngineExeLoopWendo::Reset() {
  tm_->Reset();
  if (tunables_ != nullptr) tunables_->Reset();
}

// Takes the job out of the priority FIFOs, then out of its job FIFO, and last deals with its runs
// in the slots. Emptying the FIFOs first matters: otherwise the end of an aborted run would let
// Refill start the next request of the same job.
void CNuvoEngineExeLoopWendo::Abort(uint32_t userId, uint32_t jobId) {
  if (userId >= maxClinetNbr || jobId >= maxJobNbr) return;
  // Waiting requests of the job leave their FIFOs, the others keep their order.
  for (uint32_t i = userId; i < priorityQCount; i += maxClinetNbr) {
    Fifo& f = priorityQueue_[i];
    // Each entry present at the start is popped once, and entries of other jobs go back to the
    // tail. One full turn keeps their order: jobs 4, 7, 5 with job 7 aborted become 4, 5.
    for (uint32_t n = f.count; n != 0; --n) {
      uint16_t rec;
      f.Pop(&rec);
      if (pool_[rec].jobId != jobId) {
        f.Push(rec);
        continue;
      }
      RemoveScheduleInfo(pool_[rec]);
      Callback(pool_[rec], eNuvoRequestCallBackEvent_Aborted);
      FreeRecord(rec);
    }
  }
  Fifo& job = jobQueue_[jobId * maxClinetNbr + userId];
  uint16_t rec;
  // These requests were never counted in the schedule, so unlike those above they leave without
  // RemoveScheduleInfo.
  while (job.Pop(&rec)) {
    Callback(pool_[rec], eNuvoRequestCallBackEvent_Aborted);
    FreeRecord(rec);
  }
  // Running requests of the job (all in one queue: a job keeps one
  // priority while it runs).
  bool found = false;
  for (uint32_t q = 0; q < 8; ++q) {
    bool other = false;
    int matched = 0, slotMatched = -1;
    for (uint32_t s = 0; s < 2; ++s) {
      if (!(reqRunningStatus_[q] >> s & 1)) continue;
      sNuvoRequest const& r = reqRunning_[q][s];
      if (r.userId == userId && r.jobId == jobId) {
        ++matched;
        slotMatched = int(s);
      } else {
        other = true;
      }
    }
    if (matched == 0) continue;
    found = true;
    // Abort mode 1 aborts the queue when the job has it to itself; beside
    // another job's run, and in every other mode, the job's runs are
    // flushed at the flush priority and end as done.
    const bool queueAbort = abortMode == 1 && !other;
    if (abortMode == 1) {
      DURLO_TRACE(dbgLevel, "reqMatched %d foundQueue %d slotMatched %d", matched, int(q), slotMatched);
      if (CNuvoProgramInfo::instance != nullptr)
        CNuvoProgramInfo::instance->reportAbort(queueAbort ? eAbortQueue : eAbortRaisePriority, matched == 2 ? 2 : 0);
    }
    if (queueAbort) {
      QueueAbort(q, userId, jobId, matched);
      continue;
    }
    // The flag marks the runs being flushed, so that Complete keeps the raised priority until the
    // last of them has ended.
    tm_->RaiseQueuePriorityForFlush(q);
    for (uint32_t s = 0; s < 2; ++s) {
      sNuvoRequest& r = reqRunning_[q][s];
      if ((reqRunningStatus_[q] >> s & 1) && r.userId == userId && r.jobId == jobId) r.isAborting = true;
    }
  }
  // Nothing of the job runs: queue 8 and slot 2, as for a NID that runs nowhere.
  if (abortMode == 1 && !found) DURLO_TRACE(dbgLevel, "reqMatched %d foundQueue %d slotMatched %d", 0, 8, 2);
}

void CNuvoEngineExeLoopWendo::QueueAbort(uint32_t q, uint32_t userId, uint32_t jobId, int matched) {
  // The queues stop issuing and the task manager settles before the abort;
  // an engine caught in the aborted list (its last committed list) that
  // keeps its kernel for a rewind is reset.
  tm_->DisableTQs();
  tm_->waitTMIdle();
  tm_->AbortTQ(q);
  unsigned lastNid = 0, low = 0;
  tm_->GetLastCommittedTDInfo(&lastNid, &low);
  for (uint32_t s = 0; s < 2; ++s) {
    sNuvoRequest const& r = reqRunning_[q][s];
    // Only a run of this job that is also the last committed list can be the one the engine is
    // caught in. NIDs are unique among running lists, so the search stops at the first match.
    if (!(reqRunningStatus_[q] >> s & 1) || r.userId != userId || r.jobId != jobId || r.nid != lastNid) continue;
    if (ne_->isRewindMode()) ne_->Reset();
    break;
  }
  tm_->EnableTQs();
  DURLO_TRACE(dbgLevel, "[ABORT] queue %d reqMatched ? %d", int(q), matched);
  // What the hardware finished before the abort is handled first.
  PollEvents();
  // Each run still out ends through an end event of its own, marked
  // aborted (tid 0, status 0), handled like the task manager's.
  for (uint32_t s = 0; s < 2; ++s) {
    sNuvoRequest const& r = reqRunning_[q][s];
    // Tested again because PollEvents may have completed the run in the meantime, and Refill may
    // have given the slot to another job.
    if (!(reqRunningStatus_[q] >> s & 1) || r.userId != userId || r.jobId != jobId) continue;
    if (dbgLevel >= 20) CLogger::Print("[NuvoEngine] ABORT queue %u slot %u (nid %u)\n", q, s, r.nid);
    DURLO_TRACE(dbgLevel, "ABORT queue %d slot %d (nid %d)", int(q), int(s), int(r.nid));
    TracePoint(1);
    // The made-up word has kind 5 and the run's NID: NID 3 gives 0x05030000.
    HandleEvent(5u << 24 | (r.nid & 0xFF) << 16, 0, true);
    PowerDownWhenIdle();
  }
}

CNuvoEngineClient::CNuvoEngineClient(CNuvoEngineExeLoopWendo& loop, NuvoEngineCallback callback,
                                     void (*pause)(uint64_t))
    : loop_(loop), userId_(loop.RegisterClient(512, 8, callback)), pause_(pause) {}

void CNuvoEngineClient::LoopProperty(uint32_t property, uint32_t value) {
  switch (property) {
    case 0x1201:
      // Only the low 8 bits count: a value of 0x101 sets mode 1. Properties other than these three
      // are ignored.
      loop_.setAbortMode(uint8_t(value));
      break;
    case 0x1202:
      loop_.setResetMode(uint8_t(value));
      break;
    case 0x1203:
      loop_.setTaskSwitchEventDisp(uint8_t(value));
      break;
    default:
      break;
  }
}

CNuvoEngineClient::~CNuvoEngineClient() {
  // Without the test a client that was never registered would set off the loop's range assertion
  // here.
  if (registered()) loop_.UnregisterClient(userId_);
}
