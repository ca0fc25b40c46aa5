// The I2C master behind the camera bus bridge: queueing, the command FIFO
// framing, completion by command id, NACK, FIFO-error and flush handling,
// and the chip's second revision.
//
// Requests move pool -> trigger queue (enqueue) -> pending queue of their
// priority (Trigger) -> pool (retired by id, flushed, or reset). The
// request lock serialises whole operations (a synchronous transfer holds
// it while it waits); the FIFO lock guards the queues, counters and pool
// against the controller's task.
#include "camera/smb_bridge.h"

#include <cstring>
#include <initializer_list>

#include "camera/board_tables.h"
#include "camera/spmi_controller.h"
#include "camera/system_configurator.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

constexpr int kErr = 10, kWrn = 20, kTrace = 30;
// The same ten ticks bound each SPMI register access and serve as the wait of a synchronous
// transfer whose caller passed kDefaultTimeout.
constexpr uint32_t kSyncTicks = 10;

// Any kind other than 1 prints as a write. The blank after READ keeps log columns aligned.
char const* KindName(uint16_t kind) { return kind == 1 ? "READ " : "WRITE"; }

// The sub-address bytes as one big-endian value for log lines (0 for none).
uint32_t SubValueOf(uint8_t const* sub, size_t len) {
  if (!sub || len == 0) return 0;
  // Four bytes fill the result, so a longer sub-address is shown as all ones instead of a
  // truncated value. For example, {0x12, 0x34} gives 0x1234.
  if (len > 4) return 0xFFFFFFFF;
  uint32_t v = 0;
  for (size_t k = 0; k < len; ++k) v = v << 8 | sub[k];
  return v;
}

}  // namespace

// --- Construction ------------------------------------------------------------------

CSMBusControllerParvelBridge::CSMBusControllerParvelBridge(char const* name, CObject* parent, uint8_t sibIndex,
                                                           uint8_t spmiNumber, uint32_t priority)
    : CSMBusController(name, parent), sib(sibIndex), spmiIndex(spmiNumber) {
  // Without a configurator spmi stays null; the register helpers then return 1 instead of touching
  // the bus.
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  spmi = cfg ? static_cast<CSpmiControllerWendo*>(cfg->SpmiInstanceGet(spmiNumber)) : nullptr;
  Construct(priority);
}

CSMBusControllerParvelBridge::CSMBusControllerParvelBridge(char const* name, CObject* parent, uint8_t sibIndex,
                                                           uint8_t spmiNumber, CSpmiControllerWendo* controller,
                                                           uint32_t priority)
    : CSMBusController(name, parent), sib(sibIndex), spmiIndex(spmiNumber), spmi(controller) {
  Construct(priority);
}

// Shared by both constructors. A bad port index returns before the locks, semaphores and task are
// made, and EnqueueOps, Trigger, SetSMBRegisters and the destructor test task before they use any
// of those.
void CSMBusControllerParvelBridge::Construct(uint32_t priority) {
  pending[0].capacity = pending[1].capacity = kPendingSize;
  triggerQueue.capacity = kTriggerSize;
  // The bridge has four ports on every SPMI controller: a port of 4 or
  // more would put its window on the global EVENT register and past it.
  if (sib >= 4) {
    Log(kErr, "%s:%s SMB %u invalid for Parvel on SPMI controller %u", Name(), "CSMBusControllerParvelBridge",
        static_cast<unsigned>(sib), static_cast<unsigned>(spmiIndex));
    return;
  }
  // The free list is a stack of pool indices: Take pops from its end and Give pushes there, so
  // freeCount is both the number of free entries and the next slot to fill.
  for (size_t k = 0; k < kPoolSize; ++k) freeList[k] = static_cast<uint8_t>(k);
  freeCount = kPoolSize;
  requestLock = YombleLockCreate();
  fifoLock = YombleLockCreate();
  lpDone = DriverSemaTake();
  hpDone = DriverSemaTake();
  sibError = DriverSemaTake();
  overflowWarn = DriverSemaTake();
  nackSema = DriverSemaTake();
  waitSema = DriverSemaTake();
  // The task comes last because it starts by taking requestLock and then waits on the semaphores
  // created above.
  if (CTaskPool::instance)
    task = CTaskPool::instance->Spawn(Name(), static_cast<int>(priority), 2048,
                                      &CSMBusControllerParvelBridge::TaskEntry, this, false);
}

// The order matters: the interrupt lines are detached first so that the controller no longer
// signals our semaphores, then the task that uses the locks and semaphores is ended, and only then
// are those released.
CSMBusControllerParvelBridge::~CSMBusControllerParvelBridge() {
  if (!task) return;
  UnregisterLines();
  if (CTaskPool::instance) CTaskPool::instance->Terminate(task);
  {
    // The inner block ends the hold on fifoLock before the lock itself is deleted below.
    Locked f(fifoLock);
    for (sQueue& q : pending)
      while (q.count) Give(q.Pop());
    while (triggerQueue.count) Give(triggerQueue.Pop());
  }
  for (long s : {lpDone, hpDone, sibError, overflowWarn, nackSema, waitSema}) DriverSemaReturn(s);
  YombleLockDelete(requestLock);
  YombleLockDelete(fifoLock);
}

CSMBusControllerParvelBridgeB0::CSMBusControllerParvelBridgeB0(char const* name, CObject* parent, uint8_t sibIndex,
                                                               uint8_t spmiNumber, uint32_t priority)
    : CSMBusControllerParvelBridge(name, parent, sibIndex, spmiNumber, priority) {
  // Runs after the base constructor, so the values set here replace the first revision's defaults.
  SecondRevision();
}

CSMBusControllerParvelBridgeB0::CSMBusControllerParvelBridgeB0(char const* name, CObject* parent, uint8_t sibIndex,
                                                               uint8_t spmiNumber, CSpmiControllerWendo* controller,
                                                               uint32_t priority)
    : CSMBusControllerParvelBridge(name, parent, sibIndex, spmiNumber, controller, priority) {
  SecondRevision();
}

// The second revision's six-bit command ids, on the low-priority queue.
void CSMBusControllerParvelBridgeB0::SecondRevision() {
  defaultPriority = eParvelSibPriorityLP;
  // Ids run from 0 to 63 with this mask. Header, the id comparison in XenProcess and the NACK
  // match all go through idMask, so they follow the wider range without further changes.
  idMask = 0x3F;
}

// --- Helpers -------------------------------------------------------------------------

int CSMBusControllerParvelBridge::RegWrite(uint16_t offset, uint8_t const* bytes, size_t n) {
  // The offset is relative to this bridge's own port; Port turns it into the chip address, which
  // goes out high byte first. Returns 0 on success, 1 without a controller, or the controller's
  // own error.
  if (!spmi) return 1;
  uint16_t const reg = Port(offset);
  uint8_t const a[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  return spmi->Write(kSlave, a, 2, bytes, n, kSyncTicks);
}

int CSMBusControllerParvelBridge::RegRead(uint16_t offset, uint8_t* bytes, size_t n) {
  if (!spmi) return 1;
  uint16_t const reg = Port(offset);
  uint8_t const a[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  return spmi->Read(kSlave, a, 2, bytes, n, kSyncTicks);
}

// Takes an absolute chip address and does not go through Port, because the EVENT register is
// shared by the four ports.
int CSMBusControllerParvelBridge::GlobalRead(uint16_t reg, uint8_t* value) {
  if (!spmi) return 1;
  uint8_t const a[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  return spmi->Read(kSlave, a, 2, value, 1, kSyncTicks);
}

int CSMBusControllerParvelBridge::GlobalWrite(uint16_t reg, uint8_t value) {
  if (!spmi) return 1;
  uint8_t const a[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  return spmi->Write(kSlave, a, 2, &value, 1, kSyncTicks);
}

// The caller must hold fifoLock. Clearing the entry matters: a doneSema or chained flag left from
// its last use would make a later completion signal the wrong waiter. Returns null when the pool
// is empty.
CSMBusControllerParvelBridge::sSMBRequest* CSMBusControllerParvelBridge::Take() {
  if (!freeCount) return nullptr;
  uint8_t const i = freeList[--freeCount];
  pool[i] = sSMBRequest{};
  return &pool[i];
}

// Bad indices and a full list are ignored, but an index given back twice is not noticed. Callers
// therefore take the index out of its queue before they hand it over.
void CSMBusControllerParvelBridge::Give(uint8_t index) {
  if (index < kPoolSize && freeCount < kPoolSize) freeList[freeCount++] = index;
}

// Reports a request that will not complete. The semaphore is cleared in the request before it is
// signalled, so a second call for the same request does nothing.
void CSMBusControllerParvelBridge::FailWaiter(sSMBRequest& r) {
  if (!r.doneSema) return;
  long const s = r.doneSema;
  r.doneSema = 0;
  // Every part of a split read shares the waiter: it is signalled once.
  if (r.chained && !r.last) return;
  // Set before the signal, because the woken caller reads completion at once; ReadInternal and
  // WriteInternal count only 1 as success.
  completion = 2;
  KS_signal(s);
}

uint32_t CSMBusControllerParvelBridge::RequestSubAddrGet(sSMBRequest const* r) const {
  if (!r) return 0xFFFFFFFF;
  // Quick requests must be tested first: they carry the sub-address by value and have a null
  // subAddr, so the next test would report 0 for them.
  if (r->quick) return r->subValue;
  if (!r->subAddr || r->subAddrLen == 0) return 0;
  return SubValueOf(r->subAddr, r->subAddrLen);
}

// Polls the busy register until it reads 0, one tick apart. Callers must start *last at a non-zero
// value: a failed read keeps the previous value, and a starting 0 would then pass for an idle
// bridge. On failure *last holds the last value seen, for the log.
bool CSMBusControllerParvelBridge::BusyPoll(unsigned tries, uint8_t* last) {
  uint8_t v = *last;
  for (unsigned k = 0; k < tries; ++k) {
    // The read goes into a copy, so that a failed access cannot disturb the value kept in v.
    uint8_t b = v;
    if (RegRead(kSibBusy, &b, 1) == 0) v = b;
    *last = v;
    if (v == 0) return true;
    KS_delay(0, 1);
  }
  *last = v;
  return false;
}

// --- Set-up ----------------------------------------------------------------------------

void CSMBusControllerParvelBridge::UnregisterLines() {
  // Names all four lines whatever was registered, since SetSMBRegisters also calls it after a
  // registration that failed half-way. The NACK line has no port offset: it is common to the
  // ports, while the other three are per port.
  if (!spmi) return;
  spmi->ExternalInterruptSemaUnregister(kNackLine, nackSema);
  spmi->ExternalInterruptSemaUnregister(static_cast<uint8_t>(kErrorLine + sib), sibError);
  spmi->ExternalInterruptSemaUnregister(static_cast<uint8_t>(kHpDoneLine + sib), hpDone);
  spmi->ExternalInterruptSemaUnregister(static_cast<uint8_t>(kLpDoneLine + sib), lpDone);
  registered = false;
}

// Flushes the port, attaches the interrupt lines, sets the watermarks and enables the port last,
// so that nothing runs before completions can be heard. It holds the request lock throughout,
// which keeps transfers out meanwhile.
void CSMBusControllerParvelBridge::SetSMBRegisters(size_t sibArg, bool skipIrqRegistration) {
  (void)sibArg;
  if (!task) return;
  Locked r(requestLock);
  // Set before the first register write: it tells Task to leave out its initial Reset, which would
  // detach the lines registered below.
  setUp = true;
  char const* const fn = "SetSMBRegisters";
  // The message doubles as the format string, so each one needs exactly two %s, for the bridge
  // name and the function. Only the interrupt lines are undone; register writes already made stay.
  auto fail = [&](char const* message) {
    Log(kErr, message, Name(), fn);
    UnregisterLines();
  };
  if (RegWrite8(kManFifoCtrl, 0xFD)) return fail("%s: %s: SIB fifo flush failed");
  if (RegWrite8(kCmdIdCheck, 3)) return fail("%s: %s: SIB CMD ID check disable failed");
  if (!skipIrqRegistration) {
    if (!spmi || spmi->ExternalInterruptSemaRegister(kSlave, static_cast<uint8_t>(kLpDoneLine + sib), lpDone))
      return fail("%s: %s: Spmi IRQ_LP_CMD register failed");
    if (spmi->ExternalInterruptSemaRegister(kSlave, static_cast<uint8_t>(kHpDoneLine + sib), hpDone))
      return fail("%s: %s: Spmi IRQ_HP_CMD register failed");
    if (spmi->ExternalInterruptSemaRegister(kSlave, static_cast<uint8_t>(kErrorLine + sib), sibError))
      return fail("%s: %s: Spmi IRQ_SIB_ERR register failed");
    if (spmi->ExternalInterruptSemaRegister(kSlave, kNackLine, nackSema))
      return fail("%s: %s: Spmi IRQ_SIB_NACK register failed");
    registered = true;
  }
  // Written as one burst to four consecutive registers starting at kFifoWatermark.
  uint8_t const watermarks[4] = {0xBD, 0x3D, 0x7D, 0x7D};
  if (RegWrite(kFifoWatermark, watermarks, 4)) return fail("%s: %s: FIFO_WATERMARK set failed");
  if (RegWrite8(kSibCtrl, 1)) return fail("%s: %s: SIB enable failed");
  // Zero-initialised, so a port that the map leaves alone ends up with speed 0, a case Trigger
  // handles in its time estimate.
  sSMBSetupRegs regs{};
  CSystemConfigurator::GetDeviceSMBRegisterMap(sib, &regs);
  setupRegs[0] = regs.speedHz;
  setupRegs[1] = regs.timing174;
  setupRegs[2] = regs.timingA;
  setupRegs[3] = regs.timingB;
  // Trigger uses this for its transmit-time estimate. A speed above 1 MHz is logged but still
  // accepted.
  speed = regs.speedHz;
  if (speed > 1000000) Log(kErr, "I2C speed (%d) may not be supported\n", static_cast<int>(speed));
}

void CSMBusControllerParvelBridge::SetOutputClockFrequency(uint32_t hz) {
  setupRegs[0] = hz;
  Log(kTrace, "%s:%s: speed: 0x%x\n", Name(), "SetOutputClockFrequency", hz);
}

// Trigger holds the same request lock when it uses the callback, so it cannot pair the new
// function with the old context.
void CSMBusControllerParvelBridge::RegisterVBlankMargin(MarginFn fn, void* context) {
  Locked r(requestLock);
  margin = fn;
  marginContext = context;
}

// Only records the state, 1 for standby and 2 for running. Because of the request lock it waits
// for a synchronous transfer in progress to end.
int CSMBusControllerParvelBridge::Standby(bool standby) {
  Locked r(requestLock);
  driverState = standby ? 1 : 2;
  return 0;
}

// Detaches the lines, fails and drops what is pending on both queues, then zeroes the state. After
// it the port hears no interrupts until SetSMBRegisters registers the lines again.
int CSMBusControllerParvelBridge::Reset() {
  {
    Locked r(requestLock);
    UnregisterLines();
    // QueueFlush takes requestLock again while it is held here. The driver nests both of its locks
    // this way in several places, so they must allow the owning task to re-enter.
    QueueFlush(eParvelSibPriorityLP);
    QueueFlush(eParvelSibPriorityHP);
    driverState = 0;
    Locked f(fifoLock);
    for (size_t q = 0; q < 2; ++q) submitted[q] = completed[q] = occupancy[q] = 0;
  }
  hwOk = true;
  return 0;
}

// --- Queueing -------------------------------------------------------------------------------

int CSMBusControllerParvelBridge::EnqueueOps(bool read, uint16_t address, uint8_t const* subAddr, size_t subLen,
                                             uint8_t* data, uint8_t const* source, size_t len, uint32_t priority,
                                             bool quick, uint32_t subValue, uint32_t value) {
  // Fills a pool entry and puts it on the trigger queue; nothing reaches the chip before Trigger.
  // Returns 0 when queued, 1 when refused and 3 when there is no room. Sub-address and data are
  // kept as pointers: they are read when the request is sent, the sub-address also for later log
  // lines, and a read buffer is filled only at completion.
  if (!task) return 1;
  // The frame buffers rely on this limit: a read frame needs 3 + 4 + 3 = 10 of 16 bytes. Quick
  // writes have their own check in EnqueueQuickWrite.
  if (!quick && subLen > 4) {
    Log(kErr, "%s: %s sub-address of %zu B refused\n", Name(), "EnqueueOps", subLen);
    return 1;
  }
  Locked f(fifoLock);
  size_t const q = Q(priority);
  if (pending[q].count >= kPendingSize) {
    Log(kErr, "%s: %s %s SW queue full, flush to recover %zu\n", Name(), "EnqueueOps", PriorityName(q),
        pending[q].count);
    // Room is made by dropping what is pending at this priority, with waiters told of the failure,
    // and the new request then goes ahead. QueueFlush wants requestLock while fifoLock is held,
    // the reverse of the usual order, so callers must already own requestLock, as those here do.
    QueueFlush(static_cast<eParvelSibPriority>(q));
  }
  if (triggerQueue.count >= kTriggerSize) {
    Log(kErr, "%s: %s trigger queue full\n", Name(), "EnqueueOps");
    return 3;
  }
  sSMBRequest* r = Take();
  if (!r) {
    Log(kErr, "%s: %s request pool empty\n", Name(), "EnqueueOps");
    return 3;
  }
  r->timestamp = KS_inqtime();
  r->kind = read ? 1 : 2;
  r->address = address;
  r->subAddr = subAddr;
  r->subValue = subValue;
  r->subAddrLen = subLen;
  r->data = data;
  r->source = source;
  r->value = value;
  r->dataLen = len;
  r->priority = priority;
  r->quick = quick ? 1 : 0;
  // The queues hold pool indices, not pointers; the subtraction turns the entry back into its
  // index.
  triggerQueue.Push(static_cast<uint8_t>(r - pool));
  return 0;
}

// Only queues the write. It goes out with the next Trigger, or along with the next read or
// synchronous write, since those trigger the whole queue.
int CSMBusControllerParvelBridge::EnqueueWrite(uint16_t address, uint8_t const* subAddr, size_t subLen,
                                               uint8_t const* data, size_t len, uint32_t priority) {
  Locked r(requestLock);
  return EnqueueOps(false, address, subAddr, subLen, nullptr, data, len, Select(priority), false, 0, 0);
}

int CSMBusControllerParvelBridge::EnqueueQuickWrite(uint16_t address, uint32_t subValue, size_t subLen,
                                                    uint32_t value, size_t len, uint32_t priority) {
  // Both values travel inside the request as 32-bit words, hence the limit of four bytes each. In
  // return the caller has no buffer to keep alive.
  if (subLen > 4 || len > 4) {
    Log(kErr, "%s: %s quick write of %zu + %zu B refused\n", Name(), "EnqueueQuickWrite", subLen, len);
    return 1;
  }
  Locked r(requestLock);
  Locked f(fifoLock);
  return EnqueueOps(false, address, nullptr, subLen, nullptr, nullptr, len, Select(priority), true, subValue, value);
}

// Queues the read and triggers it at once. On a non-zero return from the checks here or from
// queueing, done is not signalled. For a split read done is signalled once, when the last part
// completes or when any part is NACKed.
int CSMBusControllerParvelBridge::ReadAsync(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data,
                                            size_t len, long done, uint32_t priority) {
  if (len > kMaxRead || !data) return 1;
  Locked r(requestLock);
  eParvelSibPriority const p = Select(priority);
  // Reads above 64 bytes go as parts: the first with the sub-address, the
  // rest continuing from the device's register pointer.
  size_t const parts = len > kMaxOp ? (len + kMaxOp - 1) / kMaxOp : 1;
  // Writes queued earlier may already be waiting. This mark lets a failed split read take back its
  // own parts and leave those in place.
  size_t const first = triggerQueue.count;
  for (size_t k = 0; k < parts; ++k) {
    // Full parts first, the remainder last: 100 bytes give (100 + 63) / 64 = 2 parts, of 64 and 36
    // bytes, the second landing at data + 64.
    size_t const n = k + 1 < parts ? kMaxOp : len - k * kMaxOp;
    int const e = EnqueueOps(true, address, k == 0 ? subAddr : nullptr, k == 0 ? subLen : 0, data + k * kMaxOp,
                             nullptr, n, p, false, 0, 0);
    if (e) {
      Locked f(fifoLock);
      while (triggerQueue.count > first) {
        // Take back this read's parts (they are at the queue's end).
        --triggerQueue.count;
        // Pop would remove the oldest entry, so the newest is read straight from the ring: with
        // count already lowered, head + count is the slot just given up.
        Give(triggerQueue.slot[(triggerQueue.head + triggerQueue.count) % kPoolSize]);
      }
      return e;
    }
    // A single read is left unchained, and Trigger gives it the semaphore by its place in the
    // batch. Parts get theirs here, and only the one marked last signals normal completion.
    if (parts > 1) {
      sSMBRequest& q = pool[triggerQueue.At(triggerQueue.count - 1)];
      q.chained = 1;
      q.last = k + 1 == parts;
      q.doneSema = done;  // carried into the parts at dispatch
    }
  }
  return Trigger(false, eDeviceI2CUpdateDefault, done);
}

// Sends the whole trigger queue as one batch in three steps: add up the FIFO bytes needed, wait
// for room, then dispatch. Returns 0, 1 for a batch that can never fit or an invalid kind, 3 for
// no room, 4 for too little time, or a send error.
int CSMBusControllerParvelBridge::Trigger(bool checkTime, eDeviceI2CUpdateType type, long done) {
  if (!task) return 1;
  Locked r(requestLock);
  Locked f(fifoLock);
  // An empty queue counts as success, and done is not signalled, so a caller must not wait on it
  // after triggering nothing.
  if (triggerQueue.count == 0) return 0;
  char const* const fn = "Trigger";
  uint8_t needLP = 0, needHP = 0;
  unsigned countLP = 0, countHP = 0;
  int result = 0;
  sSMBRequest* lastSeen = nullptr;
  for (size_t k = 0; k < triggerQueue.count; ++k) {
    sSMBRequest& q = pool[triggerQueue.At(k)];
    // Must match the frames built by SendReadOps and SendWriteOps. A read with a 2-byte
    // sub-address costs 2 + 6 = 8 bytes for its two frames, one without costs 3, and a write of 2
    // + 4 bytes costs 9.
    size_t const cost = q.kind == 1 ? (q.subAddrLen ? q.subAddrLen + 6 : 3) : q.subAddrLen + q.dataLen + 3;
    // The cost is stored in a byte. Clamping to 255 keeps an oversized request too big for either
    // FIFO instead of letting it wrap to a small number.
    q.fifoCost = static_cast<uint8_t>(cost > 0xFF ? 0xFF : cost);
    lastSeen = &q;
    if (Q(q.priority) == 0) needLP = static_cast<uint8_t>(needLP + q.fifoCost), ++countLP;
    else needHP = static_cast<uint8_t>(needHP + q.fifoCost), ++countHP;
  }
  // A sum that wrapped past 255 can never fit either.
  unsigned totalLP = 0, totalHP = 0;
  for (size_t k = 0; k < triggerQueue.count; ++k) {
    sSMBRequest const& q = pool[triggerQueue.At(k)];
    (Q(q.priority) == 0 ? totalLP : totalHP) += q.fifoCost;
  }
  // A total above the FIFO size fails at once. One exactly equal to it passes here but cannot
  // satisfy fits below, which wants a byte to spare, so it goes through the retries.
  if (totalLP >= kLpCmdFifoBytes + 1 || totalHP >= kHpCmdFifoBytes + 1) {
    result = 1;
  } else {
    // Starts from the software estimate, and a FIFO that the batch does not use counts as empty so
    // that its fill level cannot hold the batch up.
    unsigned occLP = countLP ? occupancy[0] : 0, occHP = countHP ? occupancy[1] : 0;
    auto fits = [&] { return occLP + needLP < kLpCmdFifoBytes && occHP + needHP < kHpCmdFifoBytes; };
    // Up to four rounds re-read the level from the chip. The fifth either moves the batch to the
    // low-priority FIFO or gives up with 3.
    for (unsigned t = 0; !fits() && result == 0; ++t) {
      // Released so that the task can retire finished requests in the meantime. The trigger queue
      // cannot change in the gap, because those who add to it need requestLock, which is still
      // held.
      KS_unlock(fifoLock);
      Log(kWrn, "%s: %s FIFO full occu LP %u HP %u, need LP %u HP %u try %u\n", Name(), fn, occLP, occHP,
          static_cast<unsigned>(needLP), static_cast<unsigned>(needHP), t);
      KS_lockw(fifoLock);
      if (t < 4) {
        if (countLP) occLP = CmdFifoOccupancyGet(eParvelSibPriorityLP);
        if (countHP) occHP = CmdFifoOccupancyGet(eParvelSibPriorityHP);
        continue;
      }
      if (occHP + needHP >= kHpCmdFifoBytes) {
        Log(kWrn, "%s: %s HP FIFO will overflow, redirect %u to LP\n", Name(), fn, static_cast<unsigned>(needHP));
        // The HP part lands in the LP FIFO: what that FIFO holds counts even
        // when the batch brought no LP request of its own.
        if (!countLP) occLP = occupancy[0];
        if (needHP + needLP + occLP < kLpCmdFifoBytes) {
          // Must happen before dispatch, which takes the id, the pending queue and the FIFO from
          // the priority. Moving the batch as a whole also keeps its order.
          for (size_t k = 0; k < triggerQueue.count; ++k) pool[triggerQueue.At(k)].priority = eParvelSibPriorityLP;
          needLP = static_cast<uint8_t>(needLP + needHP);
          needHP = 0;
          countLP += countHP;
          countHP = 0;
          break;
        }
      }
      result = 3;
    }
    if (result == 0 && checkTime && margin) {
      // Eight bits per byte, in microseconds: 50 bytes at 400000 Hz take 50 * 8000000 / 400000 =
      // 1000 us. With an unknown speed of 0 the estimate is 0 and the check passes.
      uint32_t const txTimeUs =
          speed ? static_cast<uint32_t>((uint64_t{needLP} + needHP) * 8000000ull / speed) : 0;
      // Called with both locks held, so a slow callback delays completions as well as other
      // callers.
      uint32_t const timeLimit = margin(marginContext, type);
      // Half as much again is required as reserve: an estimate of 1000 us needs a limit of at
      // least 1500.
      if (timeLimit < txTimeUs + txTimeUs / 2) {
        Log(kWrn, "%s: (Trigger) Not enough time:", Name());
        Log(kWrn, "\t\t timeLimit %u < txTimeUs %u\n", timeLimit, txTimeUs + txTimeUs / 2);
        while (triggerQueue.count) Give(triggerQueue.Pop());
        // The batch has been returned to the pool unsent and done is not signalled; the return
        // value is the only report.
        return 4;
      }
    }
  }
  if (result == 0) {
    while (triggerQueue.count) {
      uint8_t const index = triggerQueue.Pop();
      sSMBRequest& q = pool[index];
      lastSeen = &q;
      size_t const p = Q(q.priority);
      bool const lastOfBatch = triggerQueue.count == 0;
      // Only the last request of the batch carries the caller's semaphore, so one wait covers the
      // batch. Parts of a split read already have theirs from ReadAsync.
      if (!q.chained) q.doneSema = lastOfBatch ? done : 0;
      // notify becomes bit 0 of the command header. In a split read only the last part sets it
      // here, since the earlier parts have nobody to wake.
      q.notify = (q.chained ? q.last && q.doneSema : q.doneSema) ? 1 : 0;
      q.cmdId = static_cast<uint8_t>(submitted[p] + 1);
      // Requests without a waiter must be retired too, so some of them also carry the notify bit.
      // With completed at 10, low-priority id 13 gets it because 13 - 10 is a multiple of 3;
      // XenProcess then retires the ones before it as well.
      if (static_cast<uint8_t>(q.cmdId - completed[p]) % (p == 0 ? 3 : 5) == 0) q.notify = 1;
      // The request goes on the pending queue before it is sent, so that its completion or NACK
      // can find it. If the push fails, no id is used up, the waiter is told, and the loop goes on
      // with the rest.
      if (!pending[p].Push(index)) {
        Log(kErr, "%s: %s: Enqueue req cmdId %d %s failed, %s queue full", Name(), fn, q.cmdId & idMask,
            q.doneSema ? "SYNC" : "ASYNC", PriorityName(p));
        FailWaiter(q);
        Give(index);
        continue;
      }
      ++submitted[p];
      // One completion field serves the whole bridge, so an outcome left from an earlier command
      // must be cleared before this one goes out.
      completion = 0;
      int e = 0;
      if (q.kind == 1) {
        e = SendReadOps(q);
      } else if (q.kind == 2) {
        e = SendWriteOps(q);
      } else {
        Log(kErr, "%s: %s Invalid OP flag %i", Name(), fn, q.kind);
        result = 1;
      }
      if (e) {
        Log(kErr, "%s: %s: Send%sOps error %x", Name(), fn, q.kind == 1 ? "READ " : "WRITE",
            static_cast<unsigned>(e));
        // The caller learns of the error from the return value, so the semaphore is dropped to
        // avoid a late signal. The entry stays pending, because its id has been counted, until a
        // later id or a flush retires it.
        q.doneSema = 0;
        result = e;
      }
      // A running estimate, raised here by the same fifoCost that XenProcess subtracts when the
      // request retires.
      occupancy[p] = static_cast<uint8_t>(occupancy[p] + q.fifoCost);
    }
    return result;
  }
  while (triggerQueue.count) Give(triggerQueue.Pop());
  // Reached when the capacity checks failed with 1 or 3. The batch has gone back to the pool and
  // done is not signalled, so a retry has to queue its requests again, as the loop in
  // WriteInternal does.
  Log(kErr, "%s: %s FIFO full fail need LP %u HP %u, last req %s (%#02x, %#04x)\n", Name(), fn,
      static_cast<unsigned>(needLP), static_cast<unsigned>(needHP), lastSeen ? KindName(lastSeen->kind) : "WRITE",
      lastSeen ? lastSeen->address : 0, RequestSubAddrGet(lastSeen));
  return result;
}

// --- Framing ------------------------------------------------------------------------------------

uint8_t CSMBusControllerParvelBridge::Header(uint8_t id, bool notify) const {
  // First-revision layout: notify in bit 0, bit 1 set, the id from bit 4 up. Id 5 with notify
  // gives 0x53.
  return static_cast<uint8_t>((notify ? 1 : 0) | (id & idMask) << 4 | 2);
}
uint8_t CSMBusControllerParvelBridge::LengthByte(size_t count) const { return static_cast<uint8_t>(count); }

uint8_t CSMBusControllerParvelBridgeB0::Header(uint8_t id, bool notify) const {
  // The six-bit id starts at bit 2 here, right above the two low bits. Id 5 with notify gives
  // 0x17.
  return static_cast<uint8_t>((notify ? 1 : 0) | (id & idMask) << 2 | 2);
}
uint8_t CSMBusControllerParvelBridgeB0::LengthByte(size_t count) const {
  // The length is sent as count minus one in six bits, so 1 becomes 0 and 64 becomes 63. A count
  // of 0 would encode the same as 64.
  return static_cast<uint8_t>((count - 1) & 0x3F);
}

// Frame: header, length of sub-address plus data, device address with the low bit clear,
// sub-address, data. The first fill carries at most 8 bytes of an ordinary write. With 2
// sub-address and 10 data bytes, 3 data bytes go in the first fill and 7 in the second.
int CSMBusControllerParvelBridge::SendWriteOps(sSMBRequest& r) {
  uint8_t const header = Header(r.cmdId, r.notify);
  size_t const length = r.subAddrLen + r.dataLen;
  if (length > kMaxOp)
    Log(kWrn, "%s: W Exceed 64 B! SIB hdr %#02x len %u addr %#02x (%#02x)\n", Name(), header,
        static_cast<unsigned>(length), r.address, RequestSubAddrGet(&r));
  uint8_t chunk[16];
  size_t n = 0, used = 0;
  chunk[n++] = header;
  chunk[n++] = LengthByte(length);
  chunk[n++] = static_cast<uint8_t>(r.address << 1);
  if (r.quick) {
    // Both values go out high byte first: 0x1234 with a length of 2 is sent as 0x12, 0x34. The
    // whole quick write fits in the first fill, at most 3 + 4 + 4 = 11 bytes.
    for (size_t k = r.subAddrLen; k-- > 0;) chunk[n++] = static_cast<uint8_t>(r.subValue >> (8 * k));
    for (size_t k = r.dataLen; k-- > 0;) chunk[n++] = static_cast<uint8_t>(r.value >> (8 * k));
    used = r.dataLen;
  } else {
    for (size_t k = 0; k < r.subAddrLen && k < 5; ++k) chunk[n++] = r.subAddr[k];
    while (n < 8 && used < r.dataLen) chunk[n++] = r.source[used++];
  }
  int e = CmdFifoFill(chunk, n, r.priority, true);
  // A dropped command is not reported as an error. The request stays pending with its waiter, so a
  // synchronous caller sees a time-out, and the flush and retry that follow it.
  if (e == 4) {
    Log(kErr, "%s: %s Dropping WRITE to (%#02x) Reg: %#04x\n", Name(), "SendWriteOps", r.address,
        RequestSubAddrGet(&r));
    return 0;
  }
  if (e) {
    Log(kErr, "%s: %s fail to write %u B header to cmd FIFO\n", Name(), "SendWriteOps", static_cast<unsigned>(n));
    return e;
  }
  if (!r.quick && used < r.dataLen) {
    // No readiness check for the rest of the data: the head of this command is already in the
    // FIFO, and stopping now would leave it incomplete.
    e = CmdFifoFill(r.source + used, r.dataLen - used, r.priority, false);
    if (e) {
      Log(kErr, "%s: %s fail to write %u B data to cmd FIFO\n", Name(), "SendWriteOps",
          static_cast<unsigned>(r.dataLen - used));
      return e;
    }
  }
  return 0;
}

// With a sub-address two frames go out under the same id: a write that sets the device's register,
// then the read. Address 0x20, sub-address 01 02 and 4 bytes on the first revision give header,
// 02, 40, 01, 02, header, 04, 41.
int CSMBusControllerParvelBridge::SendReadOps(sSMBRequest& r) {
  uint8_t const header = Header(r.cmdId, r.notify);
  if (r.dataLen > kMaxOp)
    Log(kWrn, "%s: R Exceed 64 B! SIB hdr %#02x len %u addr %#02x (%#02x)\n", Name(), header,
        static_cast<unsigned>(r.dataLen), r.address, RequestSubAddrGet(&r));
  uint8_t buffer[16];
  size_t n = 0;
  if (r.subAddrLen) {
    // The notify bit is held back from the write half, so that the interrupt comes only once the
    // data has been read.
    buffer[n++] = Header(r.cmdId, false);
    buffer[n++] = LengthByte(r.subAddrLen);
    buffer[n++] = static_cast<uint8_t>(r.address << 1);
    for (size_t k = 0; k < r.subAddrLen; ++k) buffer[n++] = r.subAddr[k];
  }
  buffer[n++] = header;
  buffer[n++] = LengthByte(r.dataLen);
  buffer[n++] = static_cast<uint8_t>(r.address << 1 | 1);
  int const e = CmdFifoFill(buffer, n, r.priority, true);
  if (e == 4) {
    Log(kErr, "%s: %s Dropping READ from (%#02x) Reg: %#04x\n", Name(), "SendReadOps", r.address,
        RequestSubAddrGet(&r));
    return 0;
  }
  if (e)
    Log(kErr, "%s: %s fail to write %u B header to cmd FIFO\n", Name(), "SendReadOps", static_cast<unsigned>(n));
  return e;
}

// Returns 4 when the low-priority FIFO was not ready and nothing was written, 1 without a
// controller, otherwise the controller's result. The size checks only warn.
int CSMBusControllerParvelBridge::CmdFifoFill(uint8_t const* bytes, size_t n, uint32_t priority, bool checkLp) {
  bool const lp = Q(priority) == 0;
  if (lp && n > kLpCmdFifoBytes - 1)
    Log(kWrn, "%s: %s Size %u B greater than LP max %u B", Name(), "CmdFifoFill", static_cast<unsigned>(n), 191u);
  if (!lp && n > kHpCmdFifoBytes - 1)
    Log(kWrn, "%s: %s Size %u B greater than HP max %u B", Name(), "CmdFifoFill", static_cast<unsigned>(n), 63u);
  // Only the low-priority FIFO has this check, and only at the start of a command.
  if (lp && checkLp && !LpCmdFifoReady()) {
    Log(kErr, "%s: %s last LP CMD dropped! Increae retries?\n", Name(), "CmdFifoFill");
    return 4;
  }
  if (!spmi) return 1;
  uint16_t const reg = Port(lp ? kLpCmdFifo : kHpCmdFifo);
  uint8_t const a[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  // A posted write into the FIFO register (its address does not move).
  int const e = spmi->WriteInternal(1, 0, kSyncTicks, kSlave, a, 2, bytes, n, false);
  if (e) Log(kErr, "%s: %s SPMI wr %u B fail", Name(), "CmdFifoFill", static_cast<unsigned>(n));
  return e;
}

// Reads n bytes from one fixed register. The bytes of successive reads follow each other in the
// FIFO, so each request must take exactly its own length, in the order the commands were sent.
int CSMBusControllerParvelBridge::ReadFifoDrain(uint8_t* bytes, size_t n, uint32_t priority) {
  bool const lp = Q(priority) == 0;
  if (n > kReadFifoBytes)
    Log(kWrn, "%s: %s %s Size %u B greater than max %u B", Name(), "ReadFifoDrain", PriorityName(Q(priority)),
        static_cast<unsigned>(n), 128u);
  if (!spmi) return 1;
  uint16_t const reg = Port(lp ? kLpReadFifo : kHpReadFifo);
  uint8_t const a[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  int const e = spmi->ReadFixed(kSlave, a, bytes, n, kSyncTicks);
  if (e) Log(kErr, "%s: %s SPMI rd %u B fail", Name(), "ReadFifoDrain", static_cast<unsigned>(n));
  return e;
}

// --- Completion ---------------------------------------------------------------------------------

void CSMBusControllerParvelBridge::OneReqProcess(sSMBRequest const& r) {
  if (r.kind == 1 && r.data) ReadFifoDrain(r.data, r.dataLen, r.priority);
  // An earlier part of a split read only collects its data; the last part reports for the whole
  // read.
  if (r.chained && !r.last) return;
  // Set before the signal, since the waiter looks at it as soon as it wakes.
  completion = 1;
  KS_signal(r.doneSema);
}

// Catches up with the chip: reads the id of the last command that raised an interrupt and retires
// the pending requests up to it, oldest first. It takes only fifoLock. A synchronous caller keeps
// requestLock while it waits for this very call, so taking that lock here would stall the transfer
// until its time-out.
void CSMBusControllerParvelBridge::XenProcess(eParvelSibPriority priority) {
  Locked f(fifoLock);
  size_t const p = Q(priority);
  uint8_t value = 0;
  if (RegRead(static_cast<uint16_t>(kLastIntCmdId + p), &value, 1)) {
    Log(kErr, "%s: %s %s LAST_INT_CMD_ID read failed", Name(), "XenProcess", PriorityName(p));
    return;
  }
  uint8_t const doneId = value & idMask;
  size_t const cycle = size_t{idMask} + 1;
  // Only the low id bits are compared, so wrapping is handled: with four-bit ids, completed 14 and
  // a reported 1 retire three requests, 15, 16 and 17. Equal bits normally mean nothing new, but
  // with a full cycle of requests pending they mean that all of them finished.
  while (((completed[p] ^ doneId) & idMask) != 0 || pending[p].count == cycle) {
    ++completed[p];
    // After a flush the queue may be empty while the ids still differ; the counter then just runs
    // on to the reported id.
    if (!pending[p].count) continue;
    uint8_t const index = pending[p].Pop();
    sSMBRequest& r = pool[index];
    if (r.cmdId != completed[p])
      Log(kErr, "%s: %s %s CMD ID mismatch! ID req %u cnt %u\n", Name(), "XenProcess", PriorityName(p), r.cmdId,
          completed[p]);
    // No semaphore means either nobody waits or a NACK has already been reported. The entry is
    // retired without a signal, and a read is not drained.
    if (r.doneSema) OneReqProcess(r);
    // Stops at 0 instead of wrapping to a large value that would make the FIFO look full.
    occupancy[p] = static_cast<uint8_t>(occupancy[p] >= r.fifoCost ? occupancy[p] - r.fifoCost : 0);
    Give(index);
  }
}

// Polled alternative to the interrupt: looks for the done flag up to tries times, a tick apart,
// and retires the requests in the caller's own context. Returns 0 when the flag was seen and 1
// otherwise.
int CSMBusControllerParvelBridge::Wait(int tries, uint32_t priority) {
  size_t const p = Q(priority);
  bool seen = false;
  {
    Locked r(requestLock);
    for (int k = 0; k < tries && !seen; ++k) {
      uint8_t v = 0;
      if (RegRead(static_cast<uint16_t>(kSibDone + p), &v, 1) == 0 && v == 1) {
        seen = true;
        // The flag is cleared before XenProcess reads the id, so a command that finishes in
        // between raises it afresh.
        RegWrite8(static_cast<uint16_t>(kSibDone + p), 0);
      } else {
        KS_delay(0, 1);
      }
    }
  }
  if (seen) {
    XenProcess(static_cast<eParvelSibPriority>(p));
    return 0;
  }
  CmdFifoOccupancyGet(static_cast<eParvelSibPriority>(p));
  return 1;
}

// --- Synchronous transfers ----------------------------------------------------------------------

int CSMBusControllerParvelBridge::ReadInternal(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data,
                                               size_t len, uint32_t timeout, eParvelSibPriority priority) {
  // A timeout of 0 becomes one tick, so the wait below is always given a non-zero limit.
  TICKS const ticks = timeout == kDefaultTimeout ? kSyncTicks : timeout ? timeout : 1;
  eParvelSibPriority const p = Select(priority);
  if (len > kMaxRead || !task) return 1;
  Locked r(requestLock);
  TICKS const began = KS_inqtime();
  int result = 1;
  for (unsigned attempt = 0; attempt < kRetries; ++attempt) {
    // Clears a signal left from before. After a time-out the flush signals this same semaphore
    // through FailWaiter, and without this line the next attempt would wake at once.
    KS_pend(waitSema);
    result = ReadAsync(address, subAddr, subLen, data, len, waitSema, p);
    if (result == 0) {
      if (KS_waitt(waitSema, ticks) == RC_GOOD) {
        // Waking up is not success in itself: a NACK or a flush signals the same semaphore with
        // completion 2.
        if (completion == 1) return 0;
        // NACKed (or dropped by a flush): clear the read FIFO, no retry.
        uint8_t const flush = p == eParvelSibPriorityLP ? 0x2D : 0x8D;
        unsigned tries = 0;
        // Starts non-zero so that only a successful read of 0 ends the loop. Bytes left in the
        // read FIFO would otherwise be handed to the next read as its data.
        uint8_t level = 1;
        for (; tries < 10; ++tries) {
          RegWrite8(kManFifoCtrl, flush);
          if (RegRead(static_cast<uint16_t>(kOccupancy + (p == eParvelSibPriorityLP ? 2 : 3)), &level, 1) == 0 &&
              level == 0)
            break;
          KS_delay(0, 1);
        }
        if (tries == 10) Log(kErr, "%s: %s Read FIFO flush fail after %u tries\n", Name(), "ReadInternal", tries);
        return 1;
      }
      // Only time-outs and failed starts are tried again. TimedOut has flushed the queue by now,
      // so the next attempt queues the read anew.
      result = TimedOut("ReadInternal", address, subAddr, subLen, len, ticks, began, p, attempt);
    }
  }
  Log(kErr, "    %s:%s Over RETRYCOUNT\n", Name(), "ReadInternal");
  return result;
}

// Same scheme as ReadInternal: a NACK returns 1 at once, while a time-out flushes and sends the
// entire write again. A device may therefore see the same write more than once.
int CSMBusControllerParvelBridge::WriteInternal(uint16_t address, uint8_t const* subAddr, size_t subLen,
                                                uint8_t const* data, size_t len, uint32_t timeout,
                                                eParvelSibPriority priority) {
  TICKS const ticks = timeout == kDefaultTimeout ? kSyncTicks : timeout;
  eParvelSibPriority const p = Select(priority);
  if (!task) return 1;
  Locked r(requestLock);
  TICKS const began = KS_inqtime();
  int result = 1;
  for (unsigned attempt = 0; attempt < kRetries; ++attempt) {
    KS_pend(waitSema);
    result = EnqueueOps(false, address, subAddr, subLen, nullptr, data, len, p, false, 0, 0);
    // Writes queued earlier go out in the same batch. This one was queued last, so the semaphore
    // belongs to it.
    if (result == 0) result = Trigger(false, eDeviceI2CUpdateDefault, waitSema);
    if (result == 0) {
      if (KS_waitt(waitSema, ticks ? ticks : 1) == RC_GOOD) return completion == 1 ? 0 : 1;
      result = TimedOut("WriteInternal", address, subAddr, subLen, len, ticks, began, p, attempt);
    }
  }
  return result;
}

// Shared end of a timed-out attempt: logs it, flushes the priority's queue and returns 2. The
// flush must come before a retry, because it releases the stuck request and its pool entry.
int CSMBusControllerParvelBridge::TimedOut(char const* fn, uint16_t address, uint8_t const* subAddr, size_t subLen,
                                           size_t len, TICKS ticks, TICKS began, eParvelSibPriority p,
                                           unsigned attempt) {
  // "TS": seconds since the call began (the time since boot would differ
  // from run to run with the host's timing).
  double const since = static_cast<double>(KS_inqtime() - began);
  Log(kErr, "%s:%s TS: %f delta: %.2fms (%#02x, %#04x) %ums TO\n", Name(), fn, since / 1000.0, since, address,
      SubValueOf(subAddr, subLen), static_cast<unsigned>(ticks));
  QueueFlush(p);
  if (attempt + 1 < kRetries)
    Log(kErr, "%s: TS: %f wr (%#02x, %#04x, %zu B) fail, retry %d\n", Name(), since / 1000.0, address,
        SubValueOf(subAddr, subLen), len, static_cast<int>(attempt));
  return 2;
}

int CSMBusControllerParvelBridge::Read(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data,
                                       size_t len, uint32_t timeout) {
  // The default priority depends on the chip revision; the second one uses the low-priority queue.
  return ReadInternal(address, subAddr, subLen, data, len, timeout, defaultPriority);
}

int CSMBusControllerParvelBridge::Write(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data,
                                        size_t len, uint32_t timeout) {
  return WriteInternal(address, subAddr, subLen, data, len, timeout, defaultPriority);
}

int CSMBusControllerParvelBridge::ReadWithPriority(uint16_t address, uint8_t const* subAddr, size_t subLen,
                                                   uint8_t* data, size_t len, int priority, uint32_t timeout) {
  return ReadInternal(address, subAddr, subLen, data, len, timeout, Select(static_cast<uint32_t>(priority)));
}

int CSMBusControllerParvelBridge::WriteWithPriority(uint16_t address, uint8_t const* subAddr, size_t subLen,
                                                    uint8_t const* data, size_t len, int priority,
                                                    uint32_t timeout) {
  return WriteInternal(address, subAddr, subLen, data, len, timeout, Select(static_cast<uint32_t>(priority)));
}

// The register overloads send both register and value high byte first and block like any
// synchronous write. Register 0x0102 with the 32-bit value 0xA1B2C3D4 goes out as 01 02 A1 B2 C3
// D4.
int CSMBusControllerParvelBridge::Write(uint16_t address, uint16_t reg, uint8_t value, uint32_t priority) {
  uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  return WriteInternal(address, sub, 2, &value, 1, kSyncTicks, Select(priority));
}

int CSMBusControllerParvelBridge::Write(uint16_t address, uint16_t reg, uint16_t value, uint32_t priority) {
  uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  uint8_t const d[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteInternal(address, sub, 2, d, 2, kSyncTicks, Select(priority));
}

int CSMBusControllerParvelBridge::Write(uint16_t address, uint16_t reg, uint32_t value, uint32_t priority) {
  uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  uint8_t const d[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteInternal(address, sub, 2, d, 4, kSyncTicks, Select(priority));
}

// --- Faults, flushes and the FIFO state ----------------------------------------------------------

int CSMBusControllerParvelBridge::QueueFlush(eParvelSibPriority priority) {
  Locked r(requestLock);
  Locked f(fifoLock);
  size_t const p = Q(priority);
  submitted[p] = completed[p] = occupancy[p] = 0;
  while (pending[p].count) {
    uint8_t const index = pending[p].Pop();
    sSMBRequest& q = pool[index];
    Log(kWrn, "%s: %s %s %s ID %2u (%#02x, %#04x, %2zu B) %s\n", Name(), "QueueFlush", KindName(q.kind),
        PriorityName(p), q.cmdId & idMask, q.address, RequestSubAddrGet(&q), q.dataLen, q.notify ? "SYNC" : "ASYNC");
    // Its waiter learns of the failure now, not from its own time-out.
    FailWaiter(q);
    Give(index);
  }
  if (RegWrite8(kSibCtrl, 3)) {
    Log(kErr, "%s: %s: SIB pause failed", Name(), "QueueFlush");
  } else {
    uint8_t busy = 1;
    // The flush command is written only once the bridge is idle. If it stays busy for 30 polls,
    // the flush is left out.
    if (!BusyPoll(30, &busy)) {
      Log(kErr, "%s: %s bridge busy %#02x after %u try, can't recover", Name(), "QueueFlush", busy, 30u);
    } else if (RegWrite8(kManFifoCtrl, p == 0 ? 0x1D : 0x4D)) {
      Log(kErr, "%s: MAN_FIFO_CTRL write failed", Name());
    }
  }
  // Done even when a step above failed, since the port would otherwise stay paused.
  int const e = RegWrite8(kSibCtrl, 1);
  if (e) Log(kErr, "%s: %s: SIB unpause failed", Name(), "QueueFlush");
  return e;
}

// Handles a NACK: confirms that it belongs to this port, has the FIFO skip the failed command,
// fails the matching request and clears the event.
int CSMBusControllerParvelBridge::NackProcess() {
  char const* const fn = "NackProcess";
  uint8_t event = 0, info0 = 0, info1 = 0;
  int e = GlobalRead(kEventReg, &event);
  if (e) {
    Log(kErr, "%s: %s EVENT read failed", Name(), fn);
    return e;
  }
  // The NACK line is shared, so another port's NACK wakes this task too. The 1 returned here means
  // not ours.
  if (!(event & (1u << sib))) return 1;
  if ((e = RegRead(kNackInfo0, &info0, 1))) {
    Log(kErr, "%s: NACK_INFO0 read failed", Name());
    return e;
  }
  int result = 0;
  // Bit 7 marks the information as valid. An invalid report is logged and not counted as an error,
  // but its event is still cleared below.
  if (!(info0 & 0x80)) {
    Log(kErr, "%s: %s EVENT %#02x, INFO %#02x, Invalid NACK!", Name(), fn, event, info0);
    result = 1;
  } else {
    ErrorCountAdd(1);
    if ((e = RegRead(kNackInfo1, &info1, 1))) {
      Log(kErr, "%s: NACK_INFO1 read failed", Name());
      return e;
    }
    uint8_t busy = 1;
    if (!BusyPoll(BusyTries(), &busy)) {
      Log(kErr, "%s: %s bridge busy %#02x after %u try, can't recover", Name(), fn, busy, BusyTries());
      return 0;
    }
    // The second information byte holds the priority in bit 7 and the failed command's id in the
    // bits under idMask.
    bool const hp = info1 & 0x80;
    uint8_t const control = hp ? 0x4D : 0x1D;
    if ((e = RegWrite8(kManFifoCtrl, control))) {
      Log(kErr, "%s: %s FIFO ctrl skip cmd failed, %#02x", Name(), fn, control);
      return e;
    }
    // The waiter is told only after the FIFO command has been written, so the woken caller does
    // not start new work ahead of it.
    ErrNackSignal(info1 & idMask, hp ? eParvelSibPriorityHP : eParvelSibPriorityLP);
  }
  // Only this port's bit is set in the value written, as the other ports share the register.
  if ((e = GlobalWrite(kEventReg, static_cast<uint8_t>(1u << sib)))) {
    Log(kErr, "%s: %s SIB_%zu EVENT clear failed", Name(), fn, static_cast<size_t>(sib));
    result = e;
  }
  return result;
}

// Finds the pending request with this id and reports the failure, but does not remove it: the
// entry is retired when XenProcess passes its id or by a flush.
void CSMBusControllerParvelBridge::ErrNackSignal(uint8_t id, eParvelSibPriority priority) {
  Locked f(fifoLock);
  size_t const p = Q(priority);
  for (size_t k = 0; k < pending[p].count; ++k) {
    sSMBRequest& r = pool[pending[p].At(k)];
    if (((r.cmdId ^ id) & idMask) != 0) continue;
    completion = 2;
    if (r.doneSema) {
      long const s = r.doneSema;
      // A split read's other parts lose their waiter too.
      for (size_t j = 0; j < pending[p].count; ++j) {
        // Clearing the shared semaphore in the sibling parts keeps XenProcess from draining data
        // for them or signalling the waiter a second time.
        sSMBRequest& o = pool[pending[p].At(j)];
        if (o.chained && o.doneSema == s) o.doneSema = 0;
      }
      r.doneSema = 0;
      KS_signal(s);
    } else {
      Log(kErr, "%s: %s Async transaction ID %u failed ((%#02x) @ %#04x)!\n", Name(), "ErrNackSignal",
          r.cmdId & idMask, r.address, RequestSubAddrGet(&r));
    }
    return;
  }
  Log(kErr, "%s: %s no matching nack CMD_ID (%u), possible flush?\n", Name(), "ErrNackSignal",
      static_cast<unsigned>(id));
}

// Reads both error registers, logs them, repairs the FIFOs named in the second one and clears what
// was set. A register that cannot be read counts as 0, so its part is skipped.
void CSMBusControllerParvelBridge::ErrProcess() {
  char const* const fn = "ErrProcess";
  ErrorCountAdd(1);
  uint8_t e0 = 0, e1 = 0, last = 0;
  bool const e0ok = RegRead(kEventError0, &e0, 1) == 0;
  if (!e0ok) {
    Log(kErr, "%s: %s SIB_EVENT_ERROR_0 read failed\n", Name(), fn);
    e0 = 0;
  }
  bool const e1ok = RegRead(kEventError1, &e1, 1) == 0;
  if (!e1ok) {
    e1 = 0;
    if (e0ok) Log(kErr, "%s: %s SIB_EVENT_ERROR_1 read failed\n", Name(), fn);
  }
  if (RegRead(kLastCommandInfo, &last, 1))
    Log(kErr, "%s: %s LAST_COMMAND_INFO read failed", Name(), fn);
  else
    Log(kErr, "%s: %s LAST_COMMAND_INFO ID %u PRIO %s", Name(), fn, last & 0x0Fu, (last & 0x80) ? "HP" : "LP");
  if (e0) {
    if (RegWrite8(kEventError0, 0)) Log(kErr, "%s: %s SIB_EVENT_ERROR_0 clear failed\n", Name(), fn);
    Log(kErr, "%s: %s Got an ERROR_0 event %#02x", Name(), fn, e0);
  }
  if (!e1) return;
  // These are read only when the matching command FIFO bit is set; otherwise the last log line
  // shows 0.
  unsigned occLP = 0, occHP = 0;
  if (e1 & 0x0F) {
    // Bits 0 and 1 concern the low- and high-priority command FIFOs, bits 2 and 3 the read FIFOs.
    // They are worked on only while the bridge is idle.
    uint8_t busy = 1;
    if (!BusyPoll(BusyTries(), &busy)) {
      Log(kErr, "%s: %s bridge busy %#02x after %u try, can't recover", Name(), fn, busy, BusyTries());
    } else {
      if (e1 & 1) {
        occLP = CmdFifoOccupancyGet(eParvelSibPriorityLP);
        uint8_t const v = occLP ? 0x15 : 0x1D;
        if (RegWrite8(kManFifoCtrl, v)) {
          Log(kErr, "%s: %s Cmd FIFO ctrl skip cmd failed, %#02x", Name(), fn, v);
          return;
        }
      }
      if (e1 & 2) {
        occHP = CmdFifoOccupancyGet(eParvelSibPriorityHP);
        uint8_t const v = occHP ? 0x45 : 0x4D;
        if (RegWrite8(kManFifoCtrl, v)) {
          Log(kErr, "%s: %s Cmd FIFO ctrl skip cmd failed, %#02x", Name(), fn, v);
          return;
        }
      }
      if (e1 & 0x0C) {
        // One write covers both read FIFOs. Bit 2 alone gives 0x2D and bit 3 alone 0x8D, the
        // values ReadInternal uses for its flush; both together give 0xAD.
        uint8_t const v = static_cast<uint8_t>(0x0D + ((e1 & 4) ? 0x20 : 0) + ((e1 & 8) ? 0x80 : 0));
        if (RegWrite8(kManFifoCtrl, v)) {
          Log(kErr, "%s: %s Read FIFO ctrl flush cmd failed, %#02x", Name(), fn, v);
          return;
        }
      }
    }
  }
  if (RegWrite8(kEventError1, 0)) Log(kErr, "%s: %s SIB_EVENT_ERROR_1 clear failed\n", Name(), fn);
  Log(kErr, "%s: %s Got an ERROR_1 event %#02x, occ LP %u HP %u", Name(), fn, e1, occLP, occHP);
}

// Only reports: logs the fill levels and the watermark flags, then clears the flags. No request is
// changed.
void CSMBusControllerParvelBridge::WarnProcess() {
  char const* const fn = "WarnProcess";
  uint8_t occ[4] = {};
  if (RegRead(kOccupancy, occ, 4)) {
    Log(kErr, "%s: %s SIB_OCCUPANCY read failed\n", Name(), fn);
  } else {
    // The low-priority level is read again through the virtual method, which allows for how each
    // chip revision reports it.
    occ[0] = CmdFifoOccupancyGet(eParvelSibPriorityLP);
    Log(kWrn, "%s: %s Occupancy: LPW %u HPW %u LPR %u HPR %u\n", Name(), fn, occ[0], occ[1], occ[2], occ[3]);
  }
  uint8_t flags[4] = {};
  if (RegRead(kOflowWarn, flags, 4)) {
    Log(kErr, "%s: %s SIB_EVENT_OFLOW_WARN read failed\n", Name(), fn);
    return;
  }
  // The flags come high priority first, unlike the occupancy registers, which start with the
  // low-priority FIFO.
  static char const* const names[4] = {"HPW", "LPW", "HPR", "LPR"};
  for (unsigned k = 0; k < 4; ++k)
    if (flags[k]) {
      Log(kWrn, "%s: %s %s overflow warning, watermark reached!\n", Name(), fn, names[k]);
      flags[k] = 0;
    }
  if (RegWrite(kOflowWarn, flags, 4)) Log(kErr, "%s: %s SIB_EVENT_OFLOW_WARN write failed\n", Name(), fn);
}

// Decides whether another low-priority command may be written, by comparing the last command the
// chip reports with the one submitted before the current one. A failed read counts as not ready,
// and the command is then dropped.
bool CSMBusControllerParvelBridge::LpCmdFifoReady() {
  Locked r(requestLock);
  uint8_t value = 0;
  if (RegRead(kLastCommandInfo, &value, 1)) {
    Log(kErr, "%s: %s LAST_COMMAND_INFO read failed", Name(), "LpCmdFifoReady");
    return false;
  }
  uint8_t const last = value & 0x0F;
  // Trigger has already counted the command being sent, so submitted - 1 is the id of its
  // predecessor.
  uint8_t const sub = static_cast<uint8_t>((submitted[0] - 1) & idMask);
  // The distance between the two ids minus one, allowing for wrapping. With a predecessor of 7,
  // last 2 gives 4 and last 5 gives 1. If the chip has caught up, 7 and 7 wrap to 255 and count as
  // ready.
  uint8_t const d = sub < last ? static_cast<uint8_t>((idMask - last) + sub) : static_cast<uint8_t>(sub - last - 1);
  if (d > 2) return true;
  // With one to three earlier commands outstanding, the bridge must become idle with an empty FIFO
  // first. The polls follow each other without a delay.
  for (unsigned k = 0; k < 30; ++k) {
    uint8_t busy = 1;
    if (RegRead(kSibBusy, &busy, 1) == 0 && busy == 0 && CmdFifoOccupancyGet(eParvelSibPriorityLP) == 0)
      return true;
  }
  Log(kErr, "%s: %s timeout ID FIFO top %u, bottom %u\n", Name(), "LpCmdFifoReady", (last + 1u) & idMask,
      static_cast<unsigned>(sub));
  return false;
}

// A low-priority level of 0xC0, or a failed read, is read once more and the second result is
// taken. If that fails too, 0xC0 is returned, which Trigger treats as no room. A failed
// high-priority read gives 0.
uint8_t CSMBusControllerParvelBridge::CmdFifoOccupancyGet(eParvelSibPriority priority) {
  uint8_t v = 0;
  if (Q(priority) == 0) {
    if (RegRead(kOccupancy, &v, 1) == 0 && v != 0xC0) return v;
    return RegRead(kOccupancy, &v, 1) == 0 ? v : 0xC0;
  }
  return RegRead(kOccupancy + 1, &v, 1) == 0 ? v : 0;
}

// The second revision's first reading is taken as it is; failures give the same values as on the
// first revision.
uint8_t CSMBusControllerParvelBridgeB0::CmdFifoOccupancyGet(eParvelSibPriority priority) {
  uint8_t v = 0;
  if (Q(priority) == 0) return RegRead(kOccupancy, &v, 1) == 0 ? v : 0xC0;
  return RegRead(kOccupancy + 1, &v, 1) == 0 ? v : 0;
}

// --- The task and reports -----------------------------------------------------------------------

void CSMBusControllerParvelBridge::TaskEntry() {
  // Static entry point: the object comes back as the task's argument 0, the this pointer that
  // Construct gave to Spawn.
  auto* c = static_cast<CSMBusControllerParvelBridge*>(KS_inqtask_arg(0));
  if (c) c->Task();
}

void CSMBusControllerParvelBridge::Task() {
  {
    // The first reset, unless the set-up came first (it flushed the port
    // itself and registered the lines, which a reset would take back).
    Locked r(requestLock);
    // Tested under the request lock, so SetSMBRegisters has either finished or starts only after
    // this reset.
    if (!setUp) Reset();
  }
  // The list ends with 0, as KS_waitm expects. waitSema is left out because synchronous callers
  // wait on it themselves.
  long const list[6] = {lpDone, hpDone, nackSema, sibError, overflowWarn, 0};
  for (;;) {
    // The handlers below must not take requestLock: a synchronous caller holds it while it waits
    // for them to signal.
    long const s = KS_waitm(list);
    if (s == lpDone) {
      XenProcess(eParvelSibPriorityLP);
    } else if (s == hpDone) {
      XenProcess(eParvelSibPriorityHP);
    } else if (s == nackSema) {
      NackProcess();
    } else if (s == sibError) {
      Log(kErr, "%s: %s Recieved error IRQ\n", Name(), "SmbTask");
      ErrProcess();
    } else if (s == overflowWarn) {
      WarnProcess();
    }
  }
}

int CSMBusControllerParvelBridge::HelpPrint() const {
  tOutputter out = Outputter();
  int n = out("%s: %s Help [param] [arg1] [arg2] [arg3]\n", Name(), "SpecialFn");
  n += out("    [0] [0] [0] [0]: Print help\n");
  n += out("    [0] [0] [-] [-]: Clear I2C dump addresses\n");
  n += out("    [0] [-] [-] [0x%X]: Set dbgLevel to WRN + 10\n", kDebugKey);
  n += out("    [0] [addrs] [-] [-]: Set I2C dump addresses in 8 bits, upto 8 addrs\n");
  n += out("                         addrs MSB set dump reads MSB unset dumps writes\n");
  n += out("    [1] [0xdeadbeef] [-] [-]: Dump I2C traffic\n");
  return n;
}

// The counts are read without a lock, so the report still works while a transfer holds one, but
// the numbers may come from slightly different moments.
int CSMBusControllerParvelBridge::Info() const {
  tOutputter out = Outputter();
  int n = CSMBusController::Info();
  n += HelpPrint();
  n += out("  Default priority = %s\n", PriorityName(defaultPriority));
  n += out("  LP requeust queue size = %d\n", static_cast<int>(pending[0].count));
  n += out("  HP requeust queue size = %d\n", static_cast<int>(pending[1].count));
  n += out("  Trigger queue size = %d\n", static_cast<int>(triggerQueue.count));
  n += out("  Request pool avalibility = %d\n", static_cast<int>(freeCount));
  return n;
}

// With param 0 it prints help, clears the dump list or sets it, depending on the other arguments.
// Any other param only prints the current list and debug level.
unsigned long CSMBusControllerParvelBridge::SpecialFn(unsigned long long param, unsigned long long first,
                                                      unsigned long long second, unsigned long long third) {
  tOutputter out = Outputter();
  if (param == 0) {
    if (first == 0 && second == 0 && third == 0) {
      HelpPrint();
      return 0;
    }
    if (first == 0) {
      dumpAddrs = 0;
      return 0;
    }
    if (third == kDebugKey) DbgLevelSet(kTrace);
    // Shifted until the top byte is non-zero, so the first address sits there: 0x5051 becomes
    // 0x5051000000000000. The loop ends because a zero list has already returned above.
    uint64_t list = first;
    while (!(list >> 56)) list <<= 8;
    dumpAddrs = list;
  }
  out("  i2cDumpAddrs = %llx, %d\n", static_cast<unsigned long long>(dumpAddrs), DbgLevelGet());
  return 0;
}
