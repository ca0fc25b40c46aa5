// The I2C bus master of one ISP bus, and the dummy of an unused bus.
//
// Requests move pool -> triggerQueue (enqueue) -> requestQueue (trigger) ->
// pool (completion, error, time-out or reset). The bus lock serialises the
// callers (an immediate transfer holds it while it waits); the queue lock
// guards the pool and requestQueue against the task. The interrupt only
// latches status, counts and signals.
//
// Where the controller is stricter than a plain FIFO driver:
// - a batch is checked whole, entry by entry as it would be written, before
//   anything moves: a batch that would not fit is refused (3) and dropped,
//   never half written;
// - an empty request pool refuses the new request (3): requests in flight
//   keep their waiters;
// - a time-out flushes the controller, drains its receive FIFO, drops the
//   completions the interrupt counted for the dropped requests and starts a
//   new batch generation: a completion of an older batch never lands in a
//   newer request or in the caller's abandoned buffer;
// - a sub-address longer than four bytes is refused (1) rather than sent
//   as 0xFFFFFFFF.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "camera/board_tables.h"
#include "camera/bus_controllers.h"
#include "camera/memory_dump.h"
#include "camera/system_configurator.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

// Byte offsets from the controller's base address. Reading kReceive is not neutral: each read
// takes a byte out of the receive FIFO, so it belongs only where that byte is stored or
// deliberately thrown away.
constexpr uint64_t kCommand = 0x00, kReceive = 0x04, kLevels = 0x08, kXfsta = 0x0C, kLatch = 0x10, kSmsta = 0x14,
                   kEnable = 0x18,
                   kControl = 0x1C, kTiming2C = 0x2C, kTiming30 = 0x30, kTiming34 = 0x34, kTiming38 = 0x38,
                   kTiming3C = 0x3C;
// kStart, kStop and kReadCount are flags above the low byte of a word written to kCommand. kNormal
// and kFlush go to kControl, OR-ed with the clock divider in the low byte. A flush therefore has
// to be followed by a write of divider | kNormal before transfers go on.
constexpr uint32_t kStart = 0x100, kStop = 0x200, kReadCount = 0x400, kNormal = 0x800, kFlush = 0xF00;
constexpr uint32_t kEmpty = 1u << 8;
constexpr uint32_t kStatusLatch = 0x80000000u;
constexpr uint32_t kBoard174 = 174;
constexpr unsigned long kDumpCompletionWord = 5;
constexpr uint64_t kSlowCoreClock = 205200000;
constexpr int kTraceLevel = 25;

// Maps the default marker to the driver's own tick count and zero to one tick, so a caller's zero
// still gives a bounded wait. Other values pass through as kernel ticks.
TICKS TicksOf(uint32_t timeout) {
  if (timeout == CIOController::kDefaultTimeout) return CSMBusController::kDefaultTicks;
  return timeout ? static_cast<TICKS>(timeout) : 1;
}

uint32_t BoardId() { return CEnvironment::instance ? CEnvironment::instance->BoardId() : 0; }

}  // namespace

// Takes a token from the signal pool before drawing a semaphore, and DriverSemaReturn gives both
// back in the opposite order. The result is 0 without a semaphore pool, which DriverSemaReturn
// accepts and ignores.
long DriverSemaTake() {
  if (CSignalPool::instance) CSignalPool::instance->Acquire();
  return CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
}

// The semaphore is set to pending before it goes back to the pool, so its next owner does not wake
// on a signal left over from this one.
void DriverSemaReturn(long s) {
  if (!s) return;
  KS_pend(s);
  if (CSemaphorePool::instance) CSemaphorePool::instance->ObjectReturn(s);
  if (CSignalPool::instance) CSignalPool::instance->Return();
}

// --- The bus-controller base ------------------------------------------------------

CIOController::CIOController(char const* name, CObject* parent, uint64_t base)
    : CDeviceDriver(name, parent, reinterpret_cast<void*>(static_cast<uintptr_t>(base))), registers(base) {}

CIOController::~CIOController() = default;

// driverState becomes 1 on entering standby and 2 on leaving it; the bus master's Reset sets it
// back to 0.
int CIOController::Standby(bool on) {
  driverState = on ? 1 : 2;
  return 0;
}

// The register overloads split the register number and the value into bytes, high byte first, and
// hand them to the buffer form with the default time-out. Register 0x3012 with the 16-bit value
// 0x0102 goes out as 30 12 01 02. The arrays may live on the stack because that form returns only
// when the transfer is over.
int CIOController::Write(uint16_t address, uint16_t reg, uint8_t value, uint32_t) {
  uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  return Write(address, sub, 2, &value, 1, kDefaultTimeout);
}

int CIOController::Write(uint16_t address, uint16_t reg, uint16_t value, uint32_t) {
  uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  uint8_t const data[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return Write(address, sub, 2, data, 2, kDefaultTimeout);
}

int CIOController::Write(uint16_t address, uint16_t reg, uint32_t value, uint32_t) {
  uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  uint8_t const data[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return Write(address, sub, 2, data, 4, kDefaultTimeout);
}

// Accepts negative steps and stops at zero: a count of 2 with n = -5 becomes 0. Without the early
// return the unsigned sum would wrap to a huge number. A count of 3 with n = -1 does use the wrap,
// and gives 2.
void CIOController::ErrorCountAdd(int n) {
  if (n < 0 && errorCount < static_cast<uint32_t>(-n)) {
    errorCount = 0;
    return;
  }
  errorCount += static_cast<uint32_t>(n);
}

// --- Construction -------------------------------------------------------------------

CSMBusController::CSMBusController(char const* name, CObject* parent) : CIOController(name, parent, 0) {}

// With a base of 0 nothing is created: no locks, semaphores or task, which is why the bus
// operations test registers before they touch a lock. Otherwise the task is spawned last, since it
// waits on the semaphores and takes the locks made above it. The first divider is the source clock
// over 16 times 400 kHz (6400000), and at least 4.
CSMBusController::CSMBusController(char const* name, CObject* parent, uint64_t base, uint32_t irqLine, int priority)
    : CIOController(name, parent, base), line(irqLine) {
  if (!base) return;
  // The divider for the I2C source clock until the board's values come.
  divider = kSourceClockHz >= 25600000 ? kSourceClockHz / 6400000 : 4;
  speedHz = boardSpeedHz = kDefaultSpeedHz;
  busLock = YombleLockCreate();
  queueLock = YombleLockCreate();
  completionSema = DriverSemaTake();
  for (size_t k = 0; k < kRequests; ++k) freeList[k] = static_cast<uint8_t>(k);
  freeCount = kRequests;
  doneSema = DriverSemaTake();
  errorSema = DriverSemaTake();
  jamSema = DriverSemaTake();
  if (CTaskPool::instance)
    task = CTaskPool::instance->Spawn(Name(), priority, 2048, &CSMBusController::TaskEntry, this, false);
}

// The order matters. The interrupt is masked and unregistered first so that it signals nothing
// more, then the task is ended, and only then do the semaphores it waits on and the locks it takes
// go away. Without a task there is nothing to undo.
CSMBusController::~CSMBusController() {
  if (!task) return;
  {
    Locked q(queueLock);
    DropQueue(requestQueue, nullptr);
    DropQueue(triggerQueue, nullptr);
  }
  if (CISRManager::instance) {
    CISRManager::instance->Mask(static_cast<int>(line));
    if (isrHandle) CISRManager::instance->Unregister(isrHandle);
  }
  if (CTaskPool::instance) CTaskPool::instance->Terminate(task);
  DriverSemaReturn(completionSema);
  DriverSemaReturn(doneSema);
  DriverSemaReturn(errorSema);
  DriverSemaReturn(jamSema);
  YombleLockDelete(busLock);
  YombleLockDelete(queueLock);
}

// --- Registers and small helpers ------------------------------------------------------

uint32_t CSMBusController::Reg(uint64_t offset) const { return soc::Read32(registers + offset); }
void CSMBusController::SetReg(uint64_t offset, uint32_t value) { soc::Write32(registers + offset, value); }
void CSMBusController::Delay(int ticks) { KS_delay(0, ticks); }
// Command entries still waiting in the controller, from bit 8 of the level register upwards. The
// low byte is a separate level, which XenProcess tests for received data.
uint32_t CSMBusController::Occupancy() const { return (Reg(kLevels) >> 8) & 0xFFFFFF; }

// Prints when the debug level is at least the message's level; a suppressed message returns 0
// characters.
int CSMBusController::Log(int level, char const* format, ...) const {
  if (DbgLevelGet() < level) return 0;
  va_list args;
  va_start(args, format);
  int const n = CLogger::VPrint(format, args);
  va_end(args);
  return n;
}

// Kernel time (1 ms ticks): the bus's own messages and request stamps.
double CSMBusController::Seconds() const { return static_cast<double>(KS_inqtime()) / 1000.0; }

// Joins the bytes high byte first, so {0x30, 0x12} gives 0x3012. A null pointer, even with length
// 0, or too long a length logs an error and gives 0xFFFFFFFF.
uint32_t CSMBusController::SubAddrGet(uint8_t const* subAddr, size_t len) const {
  if (!subAddr || len > maxSubLen) {
    Log(kDbgLevelError, "%s: can't assemble subAddr, pSubAddr %s , addr len: 0x%lx\n", Name(),
        subAddr ? "Valid" : "Invalid", static_cast<unsigned long>(len));
    return 0xFFFFFFFFu;
  }
  uint32_t v = 0;
  for (size_t k = 0; k < len; ++k) v = (v << 8) | subAddr[k];
  return v;
}

// --- The request pool (queue lock held) ---------------------------------------------------

CSMBusController::sSMBRequest* CSMBusController::Take() {
  // The free list is a stack of record indexes. The record is cleared on the way out, so done,
  // sync and quick start at zero and a caller sets only what it needs. Null means that all records
  // are queued or being filled.
  if (!freeCount) return nullptr;
  uint8_t const i = freeList[--freeCount];
  requests[i] = {};
  return &requests[i];
}

// The bound protects only the array. Each index must come back exactly once, or two later requests
// would share one record.
void CSMBusController::Give(uint8_t index) {
  if (freeCount < kRequests) freeList[freeCount++] = index;
}

// Returns the records in queue order and signals nobody: neither done nor completionSema is raised
// here, so whoever drops a request must settle its waiter. A null label drops them silently.
void CSMBusController::DropQueue(sQueue& q, char const* label) {
  while (q.count) {
    uint8_t const i = q.Pop();
    if (label)
      Log(kDbgLevelError, "%s #%d %x - %x\n", label, requests[i].number, requests[i].type, requests[i].address);
    Give(i);
  }
}

// Must match what WriteRequest puts out, because Trigger reserves FIFO room by it. A read costs
// its start, the sub-address bytes, the repeated start and the count word: with a two-byte
// sub-address, 5 entries whatever the read length. A write of 2 + 4 bytes costs 7.
uint32_t CSMBusController::EntriesOf(sSMBRequest const& r) const {
  return r.type == 1 ? static_cast<uint32_t>(r.subLen) + 3 : static_cast<uint32_t>(r.subLen + r.len) + 1;
}

// --- Enqueue ----------------------------------------------------------------------------------

int CSMBusController::Enqueue(uint16_t type, uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data,
                              uint8_t const* source, size_t len, bool sync) {
  if (subLen > maxSubLen || (subLen && !subAddr) || (len && !data && !source)) {
    // Called only for the error it logs; the result is not used.
    SubAddrGet(subAddr, subLen);
    return 1;
  }
  sSMBRequest* r;
  {
    Locked q(queueLock);
    r = Take();
    if (!r) {
      // Every record waits in a queue: the request is refused, the ones in
      // flight keep their waiters.
      Log(kDbgLevelError, "%s: FIFO almost full, flush the queue to recover\n", Name());
      Log(kDbgLevelError, "%s: requestQueue (%zu), triggerQueue (%zu)\n", Name(), requestQueue.count,
          triggerQueue.count);
      return 3;
    }
  }
  // The record can be filled without the queue lock: it is off the free list and in no queue yet,
  // and the callers hold the bus lock. Only the pointers are stored, not the bytes behind them.
  // The address is cut to seven bits.
  r->timeCode = KS_inqtime();
  r->type = type;
  r->address = address & 0x7F;
  r->subAddr = subAddr;
  r->subLen = subLen;
  r->data = data;
  r->source = source;
  r->len = len;
  r->sync = sync;
  triggerQueue.Push(static_cast<uint8_t>(r - requests));
  return 0;
}

// Nothing reaches the bus until Trigger. The data must stay valid until then, and the sub-address
// until the request completes, because ErrProcess reads it again for its message.
int CSMBusController::EnqueueWrite(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data,
                                   size_t len, uint32_t) {
  if (!registers) return 1;
  Locked b(busLock);
  return Enqueue(2, address, subAddr, subLen, nullptr, data, len, false);
}

// Carries the sub-address and the value inside the record, so the caller needs no buffer that
// outlives the call. Both are 32-bit fields, hence the limit of four bytes each. The locks are
// taken in the driver's fixed order, bus lock and then queue lock; the reverse order could
// deadlock.
int CSMBusController::EnqueueQuickWrite(uint16_t address, uint32_t subAddrValue, size_t subLen, uint32_t value,
                                        size_t len, uint32_t) {
  if (!registers) return 1;
  if (subLen > 4 || len > 4) return 1;
  Locked b(busLock);
  Locked q(queueLock);
  sSMBRequest* r = Take();
  if (!r) {
    Log(kDbgLevelError, "%s: FIFO almost full, flush the queue to recover\n", Name());
    return 3;
  }
  r->timeCode = KS_inqtime();
  r->type = 2;
  r->address = address & 0x7F;
  r->subValue = subAddrValue;
  r->subLen = subLen;
  r->value = value;
  r->len = len;
  r->quick = 1;
  triggerQueue.Push(static_cast<uint8_t>(r - requests));
  return 0;
}

// --- Trigger ------------------------------------------------------------------------------------

void CSMBusController::WriteRequest(sSMBRequest const& r) {
  // The seven-bit address moves up one bit and bit 0 selects reading. For address 0x36,
  // sub-address 30 12 and data 01, a write sends 0x16C, 0x30, 0x12, 0x201. Reading two bytes from
  // the same place sends 0x16C, 0x30, 0x12, 0x16D, 0x602.
  uint32_t const a = static_cast<uint32_t>(r.address) * 2;
  SetReg(kCommand, kStart | a);
  if (r.type == 1) {
    for (size_t k = 0; k < r.subLen; ++k) SetReg(kCommand, r.subAddr[k]);
    SetReg(kCommand, kStart | (a + 1));
    SetReg(kCommand, kReadCount | kStop | (r.len & 0xFF));
    return;
  }
  size_t const total = r.subLen + r.len;
  size_t n = 0;
  // Counts the bytes across sub-address and data together, so STOP lands on the very last one even
  // when either part is empty.
  auto send = [&](uint8_t byte) { SetReg(kCommand, byte | (++n == total ? kStop : 0)); };
  if (r.quick) {
    // Quick values go out high byte first and only as many bytes as asked: subValue 0x3012 with
    // subLen 2 sends 0x30, then 0x12.
    for (size_t k = r.subLen; k-- > 0;) send(static_cast<uint8_t>(r.subValue >> (8 * k)));
    for (size_t k = r.len; k-- > 0;) send(static_cast<uint8_t>(r.value >> (8 * k)));
  } else {
    for (size_t k = 0; k < r.subLen; ++k) send(r.subAddr[k]);
    for (size_t k = 0; k < r.len; ++k) send(r.source[k]);
  }
  // A write of nothing: the address alone, then STOP.
  if (!total) SetReg(kCommand, kStop);
}

// i2cDumpAddrs holds up to eight addresses, one per byte from the top; zero bytes match nothing,
// and an empty list traces every address. Quick writes are skipped because they have no source
// buffer to print from.
void CSMBusController::TraceWrite(sSMBRequest const& r) const {
  if (r.type != 2 || r.quick || DbgLevelGet() < kTraceLevel) return;
  bool listed = !i2cDumpAddrs;
  for (int k = 0; k < 8 && !listed; ++k) {
    uint8_t const a = static_cast<uint8_t>(i2cDumpAddrs >> (56 - 8 * k));
    listed = a && a == r.address;
  }
  if (!listed) return;
  // One line: the address, the sub-address and the first data bytes.
  char line[160];
  int n = std::snprintf(line, sizeof line, "%s: I2C W %#04x:", Name(), r.address);
  size_t const total = r.subLen + r.len;
  size_t k = 0;
  // Stops while at least eight characters are left, so the line is never cut inside a byte; the
  // trailing dots show that bytes were left out. A name that already fills the buffer keeps the
  // loop from starting.
  for (; k < total && n > 0 && static_cast<size_t>(n) + 8 < sizeof line; ++k)
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x",
                       k < r.subLen ? r.subAddr[k] : r.source[k - r.subLen]);
  CLogger::Print("%s%s\n", line, k < total ? " ..." : "");
}

// Sends everything in triggerQueue as one batch. Returns 0 when sent or when nothing was queued, 1
// without registers, 3 when the FIFO lacks room and 4 when the time limit is too short; 3 and 4
// empty triggerQueue, so the caller has to enqueue again.
int CSMBusController::Trigger(bool checkVBlank, eDeviceI2CUpdateType type, long done) {
  if (!registers) return 1;
  // The immediate transfers call this with the bus lock already held, so the lock has to be one
  // that the same task can take again.
  Locked b(busLock);
  Locked q(queueLock);
  if (!triggerQueue.count) return 0;
  // The whole batch, request by request as it will be written: a read
  // needs sub + 3 entries, a write sub + data + 1 (its STOP rides on its
  // last byte), and each must leave the FIFO within its 120 entries.
  uint32_t const occupancy = Occupancy();
  uint32_t count = 0;
  bool fits = true;
  // The running count makes each request pay for those before it. Two writes of 2 + 57 bytes need
  // 60 entries each: on an empty FIFO the first passes with 61, the second reaches 121 against
  // 120, and both are dropped.
  for (size_t k = 0; k < triggerQueue.count; ++k) {
    sSMBRequest const& r = requests[triggerQueue.slot[(triggerQueue.head + k) % kRequests]];
    uint32_t const need = EntriesOf(r);
    // A write also needs room for one entry past its own (as the FIFO
    // writer checks it): a 119-byte write does not fit an empty FIFO.
    if (occupancy + count + need + (r.type == 2 ? 1 : 0) > kFifoEntries) fits = false;
    count += need;
  }
  if (!fits || count + occupancy >= kFifoEntries + 1) {
    DropQueue(triggerQueue, nullptr);
    Log(kDbgLevelError, "%s: (Trigger) FIFO full.\n", Name());
    return 3;
  }
  if (checkVBlank && margin) {
    uint32_t const limit = margin(marginContext, type);
    // Eight bit times per entry in microseconds, plus half as much again. Ten entries at 400000 Hz
    // give 200 us, so 300 us are needed, and a limit of 250 refuses the batch with 4. The 64-bit
    // product cannot overflow here.
    uint64_t const txUs = speedHz ? uint64_t{count} * 8000000u / speedHz : 0;
    uint64_t const needed = txUs * 3 / 2;
    if (needed > limit) {
      Log(kDbgLevelError, "%s: (Trigger) Not enough time:\n", Name());
      Log(kDbgLevelError, "\t\t timeLimit %u < txTimeUs %u\n", limit, static_cast<uint32_t>(needed));
      DropQueue(triggerQueue, nullptr);
      return 4;
    }
  }
  // Cleared before the first entry is written, so a waiter never reads the result of an earlier
  // batch. The queue lock stays held over the whole loop, which keeps the task from handling
  // completions while requests are still moving.
  batchResult = 0;
  while (triggerQueue.count) {
    uint8_t const i = triggerQueue.Pop();
    sSMBRequest& r = requests[i];
    r.generation = generation;
    // After the pop an empty queue means this is the last request. Only that one carries done, so
    // the semaphore is signalled once, at the end of the batch.
    if (!triggerQueue.count) r.done = done;
    // Queued before its entries are written: completions carry no identity and are matched to
    // requestQueue purely by order, so this order must equal the order on the bus.
    requestQueue.Push(i);
    WriteRequest(r);
    TraceWrite(r);
  }
  return 0;
}

// --- Immediate transfers ----------------------------------------------------------------------------

void CSMBusController::FlushAfterTimeout() {
  // Runs with the bus lock held by the caller, so no new batch can start meanwhile. The queue lock
  // keeps the task away from the records and counters until the old batch is gone and the
  // controller is back in normal mode.
  Locked q(queueLock);
  SetReg(kControl, divider | kFlush);
  // The reads themselves empty the FIFO; the bound ends the loop even if the empty flag never
  // appears.
  for (int k = 0; k < 256 && !(Reg(kReceive) & kEmpty); ++k) {
  }
  SetReg(kSmsta, 0xFFFFFFFFu);
  // What the interrupt counted so far belongs to the dropped requests.
  processed = completions;
  errorPending = false;
  // After this and the counter update, a late doneSema signal finds nothing left to process, and
  // requests sent from now on carry a different number.
  ++generation;
  DropQueue(requestQueue, "D");
  SetReg(kControl, divider | kNormal);
}

// Blocks until the write ends, with the bus lock held throughout, and tries up to five times; a
// refused batch is retried like a failed one. Writes already waiting in triggerQueue go out ahead
// of it in the same batch. Since this request is the last one, its completion comes after theirs.
int CSMBusController::Write(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data, size_t len,
                            uint32_t timeout) {
  if (!registers) return 1;
  if (subLen > maxSubLen) {
    SubAddrGet(subAddr, subLen);
    return 1;
  }
  TICKS const ticks = TicksOf(timeout);
  Locked b(busLock);
  int result = 1;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    // Clears a signal left from an earlier transfer. It must come before Trigger: done afterwards,
    // it could wipe out this transfer's own completion and turn a good write into a time-out.
    KS_pend(completionSema);
    result = Enqueue(2, address, subAddr, subLen, nullptr, data, len, true);
    if (!result) result = Trigger(false, eDeviceI2CUpdateDefault, 0);
    if (!result) {
      if (KS_waitt(completionSema, ticks) != RC_GOOD) {
        FlushAfterTimeout();
        Log(kDbgLevelError, "%s: TS: %f I2C write operation timed out!\n", Name(), Seconds());
        result = 1;
      } else {
        // OneReqProcess sets 1 and ErrProcess sets 2 before signalling, so waking up alone does
        // not mean success.
        result = batchResult == 1 ? 0 : 1;
      }
    }
    if (!result) return 0;
    // Pads the logged sub-address to four bytes with 0xFF: 30 12 appears as 0x3012ffff.
    uint8_t s[4];
    for (size_t k = 0; k < 4; ++k) s[k] = subAddr && k < subLen ? subAddr[k] : 0xFF;
    Log(kDbgLevelError, "%s: TS: %f I2C write (%#04x, %#02x%02x%02x%02x) failed, retry %d.\n", Name(), Seconds(),
        address, s[0], s[1], s[2], s[3], attempt);
  }
  return result;
}

int CSMBusController::Read(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len,
                           uint32_t timeout) {
  if (!registers || len > kMaxRead || !data) return 1;
  if (subLen > maxSubLen) {
    SubAddrGet(subAddr, subLen);
    return 1;
  }
  // Taken before the bus lock, so the time printed on a time-out includes the wait for other
  // callers.
  double const began = Seconds();
  Locked b(busLock);
  int result = 0;
  for (int attempt = 1;; ++attempt) {
    KS_pend(completionSema);
    result = Enqueue(1, address, subAddr, subLen, data, nullptr, len, true);
    if (!result) result = Trigger(false, eDeviceI2CUpdateDefault, 0);
    if (result != 2) break;
    Log(kDbgLevelError, "%s: I2C read failed, retry %d.\n", Name(), attempt);
    if (attempt == 5) {
      CLogger::Print("    %s:%s Over RETRYCOUNT\n", Name(), "Read");
      return 2;
    }
  }
  if (result) return result;
  // Unlike Write, a read that times out or fails on the bus is not repeated here; the caller
  // decides. The flush must finish before returning, because the request still points at the
  // caller's buffer.
  if (KS_waitt(completionSema, TicksOf(timeout)) != RC_GOOD) {
    uint8_t s0 = subAddr && subLen > 0 ? subAddr[0] : 0xFF, s1 = subAddr && subLen > 1 ? subAddr[1] : 0xFF;
    double const now = Seconds();
    Log(kDbgLevelError, "%s: TS: %f TSdelta: %f, I2C read (%#04x, %#02x%02x) timed out!\n", Name(), now, now - began,
        address, s0, s1);
    FlushAfterTimeout();
    return 1;
  }
  if (batchResult == 1) return 0;
  // Failed: what the controller still holds is not this caller's.
  for (int k = 0; k < 11 && !(Reg(kReceive) & kEmpty); ++k) Delay(1);
  Delay(1);
  if (!(Reg(kReceive) & kEmpty)) CLogger::Print("SMB_REQUEST_DONE Fail \n");
  return 1;
}

// Returns once the read is sent. The buffer and the sub-address must stay valid until done is
// signalled. The request is not marked sync, so it leaves batchResult and completionSema to the
// immediate transfers.
int CSMBusController::ReadAsync(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len,
                                long done, uint32_t) {
  if (!registers || len > kMaxRead || !data) return 1;
  Locked b(busLock);
  int const result = Enqueue(1, address, subAddr, subLen, data, nullptr, len, false);
  return result ? result : Trigger(false, eDeviceI2CUpdateDefault, done);
}

// The priority has no effect: the call queues for the bus lock like a plain Read.
int CSMBusController::ReadWithPriority(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data,
                                       size_t len, int, uint32_t timeout) {
  return Read(address, subAddr, subLen, data, len, timeout);
}

int CSMBusController::WriteWithPriority(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data,
                                        size_t len, int, uint32_t timeout) {
  return Write(address, subAddr, subLen, data, len, timeout);
}

int CSMBusController::Wait(int ticks, uint32_t) {
  if (!registers) return 1;
  Locked b(busLock);
  if (ticks <= 0) return 1;
  for (int k = 0; k < ticks; ++k) {
    if (!(Reg(kLevels) & 0xFF)) return ticks == 100 ? 1 : 0;
    Delay(1);
  }
  return 1;
}

// Changes both fields under the bus lock, so Trigger never calls a function with another one's
// context. A null function turns the time check off.
void CSMBusController::RegisterVBlankMargin(MarginFn fn, void* context) {
  Locked b(busLock);
  margin = fn;
  marginContext = context;
}

// --- Interrupt and task ---------------------------------------------------------------------------------

int CSMBusController::Isr(void* context) {
  // Runs in interrupt context, so it takes no lock and does not touch the queues or the request
  // pool. It passes work on through lastSmsta, lastXfsta, errorSmsta and the completion counter,
  // and wakes the task with one of three semaphores.
  auto* c = static_cast<CSMBusController*>(context);
  c->eventCount = c->eventCount + 1;
  uint32_t const smsta = c->Reg(kSmsta);
  c->lastSmsta = smsta;
  c->lastXfsta = c->Reg(kXfsta);
  // Flushes at once and remembers the failure. The task is woken only by the done bit, which may
  // come in this interrupt or a later one, and errorPending then steers it to ErrProcess instead
  // of XenProcess.
  if (smsta & kErrorBits) {
    c->SetReg(kControl, c->divider | kFlush);
    c->errorPending = true;
    c->errorSmsta = smsta;
    c->ErrorCountAdd(1);
  }
  // Writes back exactly the value read above, so an event arriving in between is not acknowledged
  // unseen.
  c->SetReg(kSmsta, smsta);
  if (smsta & kJam) {
    c->ErrorCountAdd(1);
    KS_ISRsignal(c->jamSema);
  }
  if (smsta & kDone) {
    if (c->errorPending) {
      c->errorPending = false;
      KS_ISRsignal(c->errorSema);
    } else {
      c->completions = c->completions + 1;
      KS_ISRsignal(c->doneSema);
    }
  }
  // The host reads the bus's completion count from the memory dump.
  if (CMemoryDump::instance) CMemoryDump::instance->WordSet(kDumpCompletionWord, c->completions);
  return 0;
}

void CSMBusController::TaskEntry() {
  auto* c = static_cast<CSMBusController*>(KS_inqtask_arg(0));
  if (c) c->Task();
}

void CSMBusController::Task() {
  // Reset comes before the interrupt is registered and unmasked, so the handler never meets an
  // unprepared controller or counters about to be zeroed.
  Reset();
  if (CISRManager::instance) {
    isrHandle = CISRManager::instance->Register(static_cast<int>(line), &CSMBusController::Isr, this, false);
    CISRManager::instance->Unmask(static_cast<int>(line));
  }
  // The zero ends the list for KS_waitm, which returns the semaphore that fired.
  long const list[4] = {doneSema, errorSema, jamSema, 0};
  for (;;) {
    long const s = KS_waitm(list);
    if (s == doneSema) XenProcess();
    else if (s == errorSema) ErrProcess();
    else if (s == jamSema) Log(kDbgLevelError, "%s: I2C bus jammed!\n", Name());
  }
}

void CSMBusController::OneReqProcess(sSMBRequest& r) {
  if (r.type == 1) {
    for (size_t k = 0; k < r.len; ++k) {
      uint32_t const v = Reg(kReceive);
      if (v & kEmpty) {
        Log(kDbgLevelError, "%s: smsta=%#x, xfxta=%#x\n", Name(), lastSmsta, lastXfsta);
        break;
      }
      r.data[k] = static_cast<uint8_t>(v);
    }
  }
  // Signals come only after the received bytes are in the caller's buffer, and batchResult is set
  // before completionSema, because the waiter reads both as soon as it wakes.
  if (r.done) KS_signal(r.done);
  if (r.sync) {
    batchResult = 1;
    KS_signal(completionSema);
  }
}

void CSMBusController::XenProcess() {
  Locked q(queueLock);
  // Several completions can hide behind one semaphore signal, so the counters decide how many
  // requests to finish: completions 7 and processed 5 finish two. A completion counted after this
  // snapshot brings its own signal.
  uint32_t const now = completions;
  bool readDone = false;
  // Compares for inequality rather than order, so the loop still ends correctly when the counters
  // wrap.
  while (processed != now) {
    ++processed;
    // A completion without a request is only counted, which keeps the two counters in step.
    if (!requestQueue.count) continue;
    uint8_t const i = requestQueue.Pop();
    sSMBRequest& r = requests[i];
    // A request of an older batch generation cannot be in flight; kept as
    // a guard so that its completion would be dropped, not delivered.
    if (r.generation == generation) {
      readDone |= r.type == 1;
      OneReqProcess(r);
    }
    Give(i);
  }
  // Receive data nobody asked for in this round: the leftover of a read
  // whose caller gave up, or a stray.
  if ((lastSmsta & kMrne) && !readDone && !(lastXfsta & 0x70000000u) && (Reg(kLevels) & 0xFF)) {
    Log(kDbgLevelWarning, "Data left in read fifo, #%zu reques %f\n", requestQueue.count, Seconds());
    while (requestQueue.count) {
      uint8_t const i = requestQueue.Pop();
      sSMBRequest& r = requests[i];
      if (r.type == 1) {
        uint32_t const sub = r.subLen >= 2 && r.subAddr ? (uint32_t{r.subAddr[0]} << 8) | r.subAddr[1] : 0;
        CLogger::Print("Potential timed out, WR request skipped - #%d %x %x @ %llu\n", r.number, r.address, sub,
                       static_cast<unsigned long long>(Seconds()));
        Give(i);
        ++errDetected;
        return;
      }
      OneReqProcess(r);
      Give(i);
    }
    size_t n = 0;
    for (; n < sizeof drained; ++n) {
      uint32_t const v = Reg(kReceive);  // each read takes a byte
      if (v & kEmpty) break;
      drained[n] = static_cast<uint8_t>(v);
      Log(kDbgLevelWarning, "%s: drain read fifo, 0x%x \n", Name(), drained[n]);
    }
    Log(kDbgLevelWarning, "%s: MRNE (%zu) w/o read request, smsta=%#x, xfsta=%#x\n", Name(), n, lastSmsta, lastXfsta);
  }
}

// The oldest request is taken as the failed one. Those behind it are discarded too, since the
// interrupt flushed the controller and their entries cannot be relied on any more.
void CSMBusController::ErrProcess() {
  Locked q(queueLock);
  uint32_t const e = errorSmsta;
  Log(kDbgLevelWarning, "%s: reqs %zu, smsta=%#x, xfsta=%#x, ((%#02x)  0x%x)\n", Name(), requestQueue.count, lastSmsta,
      lastXfsta, 0, 0xBEEF);
  Log(kDbgLevelWarning, "%s: %s %s %s %s\n", Name(), e & kNack ? "NACK" : "", e & kMrne ? "MRNE" : "",
      e & kMto ? "MTO" : "", e & kMtf ? "MTF" : "");
  if (!requestQueue.count) return;
  uint8_t const i = requestQueue.Pop();
  sSMBRequest& r = requests[i];
  bool const sync = r.sync;
  if (!sync)
    Log(kDbgLevelError, "%s: Async transaction failed ((%#02x) @ %#04x) !\n", Name(), r.address,
        r.quick ? r.subValue : SubAddrGet(r.subAddr, r.subLen));
  Give(i);
  // Only the last request can have a blocked caller: an immediate transfer queues itself last and
  // holds the bus lock, so nothing follows it. Its flag alone decides whether completionSema is
  // signalled.
  bool lastSync = sync;
  while (requestQueue.count) {
    uint8_t const k = requestQueue.Pop();
    Log(kDbgLevelError, "%s #%d %x - %x\n", "Discard", requests[k].number, requests[k].type, requests[k].address);
    lastSync = requests[k].sync;
    Give(k);
  }
  processed = completions;
  batchResult = 2;
  if (lastSync) KS_signal(completionSema);
}

// --- Reset, speed and the rest ------------------------------------------------------------------------------

int CSMBusController::Reset() {
  if (!registers) return 0;
  int result = 0;
  {
    Locked b(busLock);
    SetReg(kControl, divider | kNormal);
    SetReg(kLatch, kStatusLatch);
    uint32_t smsta = Reg(kSmsta);
    bool error = false;
    // Gives both lines up to ten ticks to go high, as they must be on an idle bus, before
    // reporting a pin error.
    for (int k = 0; k < 10 && (!(smsta & kScl) || !(smsta & kSda)); ++k) {
      Delay(1);
      smsta = Reg(kSmsta);
    }
    if (!(smsta & kScl) || !(smsta & kSda)) {
      Log(kDbgLevelError, "%s: SMB Pin Error:  SCL: %s, SDA: %s\n", Name(), smsta & kScl ? "High" : "Low",
          smsta & kSda ? "High" : "Low");
      error = true;
    }
    if (smsta & kJamBits) {
      Log(kDbgLevelError, "%s: SMB Controller Error:  Jam Status: 0x%x\n", Name(), smsta);
      error = true;
    }
    uint32_t const xfsta = Reg(kXfsta);
    if (xfsta & 0xF0000000u) {
      Log(kDbgLevelError, "%s: SMB State Error: 0x%x\n", Name(), xfsta);
      error = true;
    }
    uint32_t const levels = Reg(kLevels) & 0xFFFF;
    if (levels) Log(kDbgLevelError, "%s: SMB Fifo not empty Error: 0x%02x%02x\n", Name(), levels & 0xFF, levels >> 8);
    // The flush and the general-call reset recover a transfer that failed
    // (NACK, time-out, transfer failure); a jam or a pin error alone is only
    // reported here.
    if ((levels || error) && (smsta & kErrorBits)) {
      SetReg(kControl, divider | kFlush);
      Delay(1);
      SetReg(kSmsta, 0xFFFFFFFFu);
      // Address 0 as a write is the I2C general call, and the byte 0x06 with STOP asks devices
      // that support it to reset.
      SetReg(kCommand, kStart);
      SetReg(kCommand, kStop | 0x06);
      Delay(1);
      uint32_t const after = Reg(kSmsta);
      if (after & kUnrecoverableBits) {
        Log(kDbgLevelError, "%s: SMB Controller Unrecoverable error! SMB_SMBREGS_SMSTA: 0x%x\n", Name(), after);
        hwOk = false;
      }
    }
    SetReg(kLatch, kStatusLatch);
    smsta = Reg(kSmsta);
    if (!(smsta & kScl)) CLogger::Print("SMB   SCL stuck Low\n");
    if (!(smsta & kSda)) CLogger::Print("SMB   SDA stuck Low\n");
    driverState = 0;
    errorPending = false;
    completions = 0;
    processed = 0;
    // Interrupts stay off while the controller is flushed and the old status is written back, so
    // nothing from before the reset is counted against the zeroed counters.
    SetReg(kEnable, 0);
    SetReg(kControl, divider | kFlush);
    SetReg(kSmsta, Reg(kSmsta));
    SetReg(kEnable, kInterruptEnables);
    uint32_t t30 = Reg(kTiming30), t3C = Reg(kTiming3C), t34 = Reg(kTiming34);
    if (CEnvironment::instance && CEnvironment::instance->SystemClock() == kSlowCoreClock) {
      // Each mask replaces one field and keeps the other bits as read. For t34, bits 31, 30, 15
      // and 14 survive and the rest become those of 0x10282815; t30 takes its low ten bits and t3C
      // its low 23. At any other core clock the values are written back unchanged.
      t34 = (t34 & 0xC000C000u) | (0x50282815u & ~0xC000C000u);
      t30 = (t30 & ~0x3FFu) | 0x10C;
      t3C = (t3C & ~0x7FFFFFu) | 0x4E4715;
    }
    SetReg(kTiming30, t30);
    SetReg(kTiming3C, t3C);
    SetReg(kTiming34, t34);
    SetReg(kControl, divider | kNormal);
    SetReg(kLatch, kStatusLatch);
    (void)Reg(kSmsta);
    {
      Locked q(queueLock);
      if (triggerQueue.count || requestQueue.count)
        Log(kDbgLevelError, "%s: Leftover queue objects on reset (%zu, %zu) - returning to requestPool\n", Name(),
            triggerQueue.count, requestQueue.count);
      DropQueue(triggerQueue, nullptr);
      DropQueue(requestQueue, nullptr);
      ++generation;
    }
    // Only a low SCL makes the reset fail, since no transfer can be clocked then. SDA held low by
    // itself is printed above but still returns 0.
    smsta = Reg(kSmsta);
    if (!(smsta & kScl)) {
      CLogger::Print("SMB Error Fail: status.DCI: 0x%08x, XFSTA: 0x%08x\n", smsta, Reg(kXfsta));
      CLogger::Print("   SCL stuck Low\n");
      if (!(smsta & kSda)) CLogger::Print("   SDA stuck Low\n");
      result = 1;
    }
  }
  completions = 0;
  processed = 0;
  errDetected = 0;
  hwOk = result == 0;
  Delay(1);
  return result;
}

int CSMBusController::Standby(bool on) {
  Locked b(busLock);
  driverState = on ? 1 : 2;
  return 0;
}

void CSMBusController::SetSMBRegisters(size_t bus, bool) {
  // Starts zeroed, so a bus for which no speed is filled in falls back to the default speed below.
  // The settings are recorded even without registers; only the register writes are skipped.
  sSMBSetupRegs regs{};
  CSystemConfigurator::GetDeviceSMBRegisterMap(bus, &regs);
  setup[0] = regs.speedHz;
  setup[1] = regs.timing174;
  setup[2] = regs.timingA;
  setup[3] = regs.timingB;
  speedHz = boardSpeedHz = regs.speedHz ? regs.speedHz : kDefaultSpeedHz;
  if (speedHz > 1000000) Log(kDbgLevelError, "I2C speed (%d) may not be supported\n", static_cast<int>(speedHz));
  if (!registers) return;
  SetReg(kTiming30, regs.timingA);
  SetReg(kTiming2C, regs.timingB);
  if (BoardId() == kBoard174) SetReg(kTiming38, regs.timing174);
  // Kept in the member as well as the register, because Reset and each flush rebuild the control
  // word from divider.
  divider = 2;
  SetReg(kControl, (Reg(kControl) & ~0xFFu) | divider | kNormal);
}

void CSMBusController::SetOutputClockFrequency(uint32_t hz) {
  setup[0] = hz;
  if (!hz) return;
  // Source clock over 16 times the wanted speed, rounded up. With a source of 66 MHz and 400000
  // Hz, for example, this gives 10.3 and so 11, about 375 kHz. Results below 4 become 2. A speed
  // of 0 is recorded but changes no divider.
  float const d = static_cast<float>(kSourceClockHz) / (static_cast<float>(hz) * 16.0f);
  uint32_t div = static_cast<uint32_t>(d);
  if (static_cast<float>(div) < d) ++div;
  if (div < 4) div = 2;
  divider = div;
  CLogger::Print("%s %s: speed: %u div %d\n", Name(), "SetOutputClockFrequency", hz, static_cast<int>(div));
  if (registers) SetReg(kControl, (Reg(kControl) & ~0xFFu) | (div & 0xFF) | kNormal);
}

int CSMBusController::Info() const {
  int n = CObject::Info();
  tOutputter out = Outputter();
  n += out("  line = %d\n", static_cast<int>(line));
  n += out("  errDetected = %d\n", errDetected);
  return n;
}

// Debug entry for the write trace. With a = 0, b = 0 clears the address list and any other b
// replaces it; a non-zero a only prints the current list and level. Level 30 lies above
// kTraceLevel, so it also makes the trace lines appear.
unsigned long CSMBusController::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long,
                                          unsigned long long d) {
  if (a == 0 && b == 0) {
    i2cDumpAddrs = 0;
    return 0;
  }
  if (a == 0) {
    if (d == kDebugKey) DbgLevelSet(30);
    // Shifts the list up until its top byte is in use, where TraceWrite starts reading: 0x3610
    // becomes 0x3610000000000000. The loop ends because b is not zero here.
    uint64_t list = b;
    while (!(list >> 56)) list <<= 8;
    i2cDumpAddrs = list;
  }
  Outputter()("  i2cDumpAddrs = %llx, %d\n", static_cast<unsigned long long>(i2cDumpAddrs), DbgLevelGet());
  return 0;
}

// --- The dummy ----------------------------------------------------------------------------------------------

CSMBusControllerDummy::CSMBusControllerDummy(char const* name, CObject* parent)
    : CSMBusController(name, parent, 0, 0, 20) {}

// Reports success with a zeroed buffer, so code that reads from an unused bus gets defined data
// instead of an error.
int CSMBusControllerDummy::Read(uint16_t, uint8_t const*, size_t, uint8_t* data, size_t len, uint32_t) {
  if (data) std::memset(data, 0, len);
  return 0;
}

int CSMBusControllerDummy::ReadWithPriority(uint16_t a, uint8_t const* s, size_t sl, uint8_t* data, size_t len, int,
                                            uint32_t t) {
  return Read(a, s, sl, data, len, t);
}
