// The SPMI controller base: request words, response and fault decoding,
// the transfer into chunks, matching responses with pending requests, and
// the interrupt vectors.
#include "camera/spmi_controller.h"

#include <cstdio>
#include <cstring>

#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

// Carries register reads and writes over an SPMI bus as batches of queued requests. Read and Write
// go through Transfer, which picks a command, cuts the bytes into chunks and fills requests from a
// fixed store. RequestProcess queues them through the derived class and waits on a semaphore. Isr
// turns interrupt vectors into semaphore signals, and Task wakes on them to fetch responses and
// faults. ResponseProcess pairs a response with a pending request, copies read data out and
// signals the waiter. pendingLock guards the free and pending lists; busLock admits one batch at a
// time.
bool Known(uint32_t c) {
  return c == 0x00 || (c >= 0x10 && c <= 0x16) || c == 0x20 || c == 0x30 || c == 0x38 || c == 0x40 || c == 0x60 ||
         c == 0x80;
}

// The command id of a frame's command byte (its argument bits cleared).
uint32_t CommandOf(uint32_t byte) {
  // The argument sits in the low bits: 0x3B gives 0x38 with 3 left over, 0x45 gives 0x40 with 5.
  // Values 0x10 to 0x1F are returned whole, so an unsupported one such as 0x1A reaches the default
  // branch of the response decoder.
  if (byte <= 0x0F) return 0x00;
  if (byte <= 0x1F) return byte;
  if (byte <= 0x2F) return 0x20;
  if (byte <= 0x37) return 0x30;
  if (byte <= 0x3F) return 0x38;
  if (byte <= 0x5F) return 0x40;
  if (byte <= 0x7F) return 0x60;
  return 0x80;
}

}  // namespace

// --- Requests ---------------------------------------------------------------------------

int CSpmiRequest::Initialize(eSpmiCommand command, uint8_t slave, bool commandFlag, bool notifyFlag, long sema) {
  // Builds the low half of the request word: command in the low byte, slave id from bit 8 or
  // master id from bit 12, then the two flags. Command 0x38 for slave 3 with both flags gives
  // 0xC338. The two checks come before any field is changed, so a refused call leaves the request
  // as it was.
  bool const masterCmd = command == eSpmiMasterRead || command == eSpmiMasterWrite;
  if (slave >= 16) {
    if (dbgLevel >= 10)
      CLogger::Print(masterCmd ? "%s: Invalid Master Id param out of range %u\n"
                               : "%s: Invalid Slave Id param out of range %u\n",
                     "Initialize", slave);
    return 1;
  }
  if (!Known(command)) {
    if (dbgLevel >= 10) CLogger::Print("%s: Unsupported cmdId %#02x\n", "Initialize", command);
    return 1;
  }
  std::memset(data, 0, sizeof data);
  destination = nullptr;
  size = 0;
  address = 0;
  word = command | (masterCmd ? uint32_t{slave} << 12 : uint32_t{slave} << 8) | (commandFlag ? 1u << 14 : 0) |
         (notifyFlag ? 1u << 15 : 0);
  // Kept apart from the word because the byte count is later merged into the word's low bits,
  // after which the plain command id can't be read back from it.
  cmdId = command;
  id = slave;
  notify = notifyFlag;
  done = sema;
  return 0;
}

// The address starts at bit 16, but its width depends on the command: 8, 16 or 5 bits. Address
// 0x1234 turns 0xC338 into 0x1234C338. Commands 0x10 to 0x14 take no address and fail here.
int CSpmiRequest::AddressSet(uint16_t a) {
  switch (cmdId) {
    case 0x00:
    case 0x15:
    case 0x16:
    case 0x20: word = (word & ~0x00FF0000u) | (uint32_t{a & 0xFFu} << 16); break;
    case 0x30:
    case 0x38: word = (word & 0x0000FFFFu) | (uint32_t{a} << 16); break;
    case 0x40:
    // Only five bits are replaced, which keeps the top byte free for the data byte of a single
    // register write.
    case 0x60: word = (word & ~0x001F0000u) | (uint32_t{a & 0x1Fu} << 16); break;
    // This command has no address field in its word; the address is still remembered below for the
    // log.
    case 0x80: break;
    default:
      if (dbgLevel >= 10) CLogger::Print("%s: No address for cmdId %#02x\n", "AddressSet", cmdId);
      return 1;
  }
  address = a;
  return 0;
}

// The limits follow from the count field, which holds n - 1: four bits reach 16 bytes, three bits
// reach 8. Zero is refused because n - 1 would wrap and spill over the rest of the word.
int CSpmiRequest::SizeCheck(uint8_t n) const {
  unsigned max = 0;
  switch (cmdId) {
    case 0x00:
    case 0x20: max = 16; break;
    case 0x30:
    case 0x38: max = 8; break;
    case 0x15:
    case 0x16:
    case 0x40:
    case 0x60:
    case 0x80: max = 1; break;
    default:
      if (dbgLevel >= 10) CLogger::Print("%s: No size for cmdId %#02x\n", "DataSizeCheck", cmdId);
      return 1;
  }
  if (n < 1 || n > max) {
    if (dbgLevel >= 10)
      CLogger::Print("%s: Data size invalid, cmdId %#02x, expected %u, got %u\n", "DataSizeCheck", cmdId, max, n);
    return 1;
  }
  return 0;
}

// Finishes a read request after Initialize. For 8 bytes with command 0x38 the count field becomes
// 7, so 0x1234C338 ends as 0x1234C33F. Write commands can pass the address and size checks, so
// they are turned away separately.
int CSpmiRequest::InitializeReadInternal(uint16_t a, uint8_t* dest, uint8_t n) {
  if (AddressSet(a) || SizeCheck(n)) return 1;
  if (cmdId == 0x20) word = (word & ~0xFu) | (n - 1u);
  if (cmdId == 0x38) word = (word & ~0x7u) | (n - 1u);
  if (cmdId != 0x15 && cmdId != 0x20 && cmdId != 0x38 && cmdId != 0x60) {
    if (dbgLevel >= 10) CLogger::Print("%s: No data cmdId %#02x\n", "InitializeReadInternal", cmdId);
    return 1;
  }
  // The pointer is kept, not the bytes: ResponseProcess writes through it later from the
  // controller's task, so the buffer must stay alive until the request is answered or taken back.
  destination = dest;
  size = n;
  return 0;
}

// Finishes a write request after Initialize. The bytes are copied, so the source need not outlive
// the call. Extended writes keep them in data, to be sent after the word; the short commands carry
// their single byte inside the word itself.
int CSpmiRequest::InitializeWriteInternal(uint16_t a, uint8_t const* src, uint8_t n) {
  if (AddressSet(a) || SizeCheck(n)) return 1;
  switch (cmdId) {
    case 0x00:
      std::memcpy(data, src, n);
      word = (word & ~0xFu) | (n - 1u);
      break;
    case 0x30:
      std::memcpy(data, src, n);
      word = (word & ~0x7u) | (n - 1u);
      break;
    case 0x16:
    case 0x40:
      // For example 0x5A to register 3 of slave 2 with command 0x40 and no flags gives the word
      // 0x5A030240.
      word = (word & 0x00FFFFFFu) | (uint32_t{src[0]} << 24);
      data[0] = src[0];
      break;
    case 0x80:
      // This command has room for seven data bits, at bits 24 to 30; bit 31 is left as it was.
      word = (word & 0x80FFFFFFu) | (uint32_t{src[0] & 0x7Fu} << 24);
      data[0] = src[0] & 0x7F;
      break;
    default:
      if (dbgLevel >= 10) CLogger::Print("%s: No data for cmdId %#02x\n", "InitializeWriteInternal", cmdId);
      return 1;
  }
  size = n;
  return 0;
}

int CSpmiRequest::DataGet(uint8_t const** out, uint8_t* n) const {
  if (cmdId == kNotInitialised) {
    CLogger::Print("%s: Not initialized\n", "DataGet");
    *n = 0;
    return 1;
  }
  // Only write commands have bytes to hand out. The pointer leads into the request itself, so it
  // is good only until the request is initialised again.
  if (cmdId == 0x00 || cmdId == 0x16 || cmdId == 0x30 || cmdId == 0x40 || cmdId == 0x80) {
    *out = data;
    *n = size;
    return 0;
  }
  if (dbgLevel >= 10) CLogger::Print("%s: No data for cmdId %#02x\n", "DataGet", cmdId);
  *n = 0;
  return 1;
}

// Tells RequestEnqueue how many bytes must follow the word into the hardware queue. It is 0 for
// short writes, whose data is already in the word, and for reads.
uint8_t CSpmiRequest::ExtDataSizeGet() const { return cmdId == 0x00 || cmdId == 0x30 ? size : 0; }

// --- Responses and faults ------------------------------------------------------------------------

int CSpmiResponse::Initialize(uint32_t const& h) {
  // The controller reuses one record for response after response, so every field is reset before
  // the header is decoded. size is the count that Compare checks, while toReceive is the count of
  // data bytes still to be fetched, which stays 0 for writes. Header 0x23B decodes as command
  // 0x38, slave 2, with 4 bytes to receive.
  header = h;
  std::memset(data, 0, sizeof data);
  dataSet = false;
  toReceive = 0;
  size = 0;
  address = 0;
  uint32_t const byte = h & 0xFF;
  uint32_t const c = CommandOf(byte);
  id = static_cast<uint8_t>((h >> 8) & 0xF);
  cmdId = c;
  switch (c) {
    case 0x00: size = static_cast<uint8_t>((h & 0xF) + 1); break;
    case 0x20: size = toReceive = static_cast<uint8_t>((h & 0xF) + 1); break;
    case 0x30: size = static_cast<uint8_t>((h & 0x7) + 1); break;
    case 0x38: size = toReceive = static_cast<uint8_t>((h & 0x7) + 1); break;
    case 0x15:
      id = static_cast<uint8_t>((h >> 12) & 3);
      size = toReceive = 1;
      break;
    case 0x16:
      id = static_cast<uint8_t>((h >> 12) & 3);
      size = 1;
      break;
    case 0x40:
      address = static_cast<uint16_t>(h & 0x1F);
      size = 1;
      break;
    case 0x60:
      address = static_cast<uint16_t>(h & 0x1F);
      size = toReceive = 1;
      break;
    case 0x80: size = 1; break;
    default:
      if (dbgLevel >= 10) CLogger::Print("%s: Unsupported cmdId %#02x\n", "Initialize", byte);
      // The call still returns 0, but this id equals that of no initialised request, so
      // ResponseProcess finds no match and reports the response as unexpected.
      cmdId = CSpmiRequest::kNotInitialised;
      break;
  }
  return 0;
}

// Takes the bytes that followed the header. The count must equal the one decoded by Initialize,
// and commands without received data are refused.
int CSpmiResponse::DataSet(uint8_t const* bytes, uint8_t n) {
  if (n != size) {
    CLogger::Print("%s: data size mismatch, cmdId %#02x, expected %u, got %u\n", "DataSet", cmdId, size, n);
    return 1;
  }
  switch (cmdId) {
    case 0x15:
    case 0x60: data[0] = bytes[0]; break;
    case 0x20:
    case 0x38: std::memcpy(data, bytes, n); break;
    case 0x80: header = (header & ~0x7Fu) | (bytes[0] & 0x7Fu); break;
    default:
      CLogger::Print("%s: No data cmdId %#02x\n", "DataSet", cmdId);
      return 1;
  }
  dataSet = true;
  return 0;
}

int CSpmiResponse::DataGet(uint8_t* out, uint8_t* n) const {
  if (cmdId == CSpmiRequest::kNotInitialised) {
    CLogger::Print("%s: Not initialized\n", "DataGet");
    return 1;
  }
  // Stops a caller from taking the zeroes left by Initialize for real data.
  if (!dataSet) {
    CLogger::Print("%s: Data not set\n", "DataGet");
    return 1;
  }
  // size bytes are written with no limit passed in, so out must have room for them. In
  // ResponseProcess this holds because Compare has matched the size with that of the request.
  if (cmdId == 0x80) out[0] = static_cast<uint8_t>(header & 0x7F);
  else std::memcpy(out, data, size);
  *n = size;
  return 0;
}

// The top two bits give the type, and the other fields depend on it. Word 0x45030260 is type 1,
// command byte 0x60, slave 2, address 3, error 5. For types 2 and 3 the whole word is the error;
// for type 0 the error stays 0 until FaultDequeue reads it from a second word.
int CSpmiFault::Initialize(uint32_t const& w) {
  raw = w;
  type = w >> 30;
  cmdId = type <= 1 ? (w & 0xFF) : CSpmiRequest::kNotInitialised;
  master = (w >> 14) & 1;
  id = static_cast<uint8_t>(master ? (w >> 12) & 3 : (w >> 8) & 0xF);
  address = type <= 1 ? static_cast<uint8_t>(w >> 16) : 0;
  error = type == 1 ? (w >> 24) & 7 : type >= 2 ? w : 0;
  extension = 0;
  return 0;
}

// --- The controller ----------------------------------------------------------------------------------

CSpmiController::CSpmiController(char const* name, CObject* parent, uint64_t configBase, uint64_t base,
                                 uint32_t irqLine, int priority)
    : CIOController(name, parent, base), line(irqLine) {
  // All requests come from this fixed array; the free list is a stack of pointers into it, so a
  // transfer allocates no memory.
  for (size_t k = 0; k < kHandles; ++k) freeList[k] = &handles[k];
  freeCount = kHandles;
  // Without both addresses no lock, semaphore or task is made; the destructor recognises this by
  // the missing task.
  if (!configBase || !base) return;
  busLock = YombleLockCreate();
  pendingLock = YombleLockCreate();
  ownSema = DriverSemaTake();
  responseSema = DriverSemaTake();
  faultSema = DriverSemaTake();
  response.dbgLevel = DbgLevelGet();
  if (CTaskPool::instance)
    task = CTaskPool::instance->Spawn(Name(), priority, 2048, &CSpmiController::TaskEntry, this, false);
}

CSpmiController::~CSpmiController() {
  if (!task) return;
  // The interrupt handler goes first and the task second, so neither can still use the semaphores
  // and locks given back below.
  if (CISRManager::instance && isrHandle) CISRManager::instance->Unregister(isrHandle);
  if (CTaskPool::instance) CTaskPool::instance->Terminate(task);
  DriverSemaReturn(ownSema);
  DriverSemaReturn(responseSema);
  DriverSemaReturn(faultSema);
  YombleLockDelete(busLock);
  YombleLockDelete(pendingLock);
}

// Take, Give, PendingAdd and PendingRemove do no locking themselves: callers must hold
// pendingLock.
CSpmiRequest* CSpmiController::Take() { return freeCount ? freeList[--freeCount] : nullptr; }
void CSpmiController::Give(CSpmiRequest* r) {
  if (r && freeCount < kHandles) freeList[freeCount++] = r;
}

bool CSpmiController::PendingAdd(CSpmiRequest* r) {
  if (pendingCount >= kHandles) return false;
  pending[pendingCount++] = r;
  return true;
}

// Requests, responses and faults log by their own copy of the level, so a change has to be pushed
// into each record.
void CSpmiController::RecordsDbgLevelSet(int level) {
  for (CSpmiRequest& r : handles) r.dbgLevel = level;
  response.dbgLevel = level;
  fault.dbgLevel = level;
}

void CSpmiController::LineEnable(bool enable) {
  if (!CISRManager::instance) return;
  // Unmasking needs a registered handler. If the task has not registered it yet, enabling does
  // nothing here and Task unmasks the line itself afterwards.
  if (!enable)
    CISRManager::instance->Mask(static_cast<int>(line));
  else if (isrHandle)
    CISRManager::instance->Unmask(static_cast<int>(line));
}

void CSpmiController::PendingDropAll() {
  Locked p(pendingLock);
  for (size_t k = 0; k < pendingCount; ++k)
    if (pending[k]->Done() != ownSema) Give(pending[k]);
  pendingCount = 0;
}

void CSpmiController::PendingRemove(size_t index) {
  // Shifts the rest down instead of moving the last entry into the gap, because matching depends
  // on the pending requests staying in the order they were sent.
  for (size_t k = index + 1; k < pendingCount; ++k) pending[k - 1] = pending[k];
  --pendingCount;
}

int CSpmiController::Read(uint16_t slave, uint8_t const* a, size_t al, uint8_t* d, size_t n, uint32_t timeout) {
  return ReadInternal(1, ownSema, timeout == kDefaultTimeout ? 10 : timeout, slave, a, al, d, n, true);
}

int CSpmiController::Write(uint16_t slave, uint8_t const* a, size_t al, uint8_t const* d, size_t n,
                           uint32_t timeout) {
  return WriteInternal(1, ownSema, timeout == kDefaultTimeout ? 10 : timeout, slave, a, al, d, n, true);
}

// Reads with autoIncrement off, so each chunk starts at the same register address again. The
// timeout is passed on as given, without the replacement of kDefaultTimeout.
int CSpmiController::ReadFixed(uint16_t slave, uint8_t const reg[2], uint8_t* d, size_t n, uint32_t timeout) {
  return ReadInternal(1, ownSema, timeout, slave, reg, 2, d, n, false);
}

int CSpmiController::Write(uint16_t slave, uint16_t reg, uint8_t value, uint32_t) {
  // The address is sent high byte first, as Transfer expects when it joins the two bytes again.
  // The wait is fixed at 10, whatever the caller passes last.
  uint8_t const a[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  return WriteInternal(1, ownSema, 10, slave, a, 2, &value, 1, true);
}

int CSpmiController::Write(uint16_t slave, uint16_t reg, uint16_t value, uint32_t) {
  uint8_t const a[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  uint8_t const d[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteInternal(1, ownSema, 10, slave, a, 2, d, 2, true);
}

int CSpmiController::Write(uint16_t slave, uint16_t reg, uint32_t value, uint32_t) {
  uint8_t const a[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  // The value goes out with its most significant byte first: 0x12345678 is sent as 12 34 56 78, so
  // 0x12 lands at reg and 0x78 at reg + 3.
  uint8_t const d[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteInternal(1, ownSema, 10, slave, a, 2, d, 4, true);
}

int CSpmiController::ReadInternal(uint8_t flag, long done, uint32_t timeoutMs, uint16_t slave, uint8_t const* a,
                                  size_t al, uint8_t* d, size_t n, bool autoIncrement) {
  if (!a || !d) {
    CLogger::Print("%s:%s Slave %#01x invalid nullptr param\n", Name(), "ReadInternal", slave);
    return 1;
  }
  // A read needs a semaphore because the data arrives later, from the controller's task; without
  // one the caller could not tell when its buffer is filled.
  if (!done) {
    CLogger::Print("%s:%s Read must have notification SEMA\n", Name(), "ReadInternal");
    return 1;
  }
  return Transfer(false, flag, done, timeoutMs, slave, a, al, d, nullptr, n, autoIncrement);
}

int CSpmiController::WriteInternal(uint8_t flag, long done, uint32_t timeoutMs, uint16_t slave, uint8_t const* a,
                                   size_t al, uint8_t const* d, size_t n, bool autoIncrement) {
  if (!a || !d) {
    CLogger::Print("%s:%s Slave %#01x invalid nullptr param\n", Name(), "WriteInternal", slave);
    return 1;
  }
  return Transfer(true, flag, done, timeoutMs, slave, a, al, nullptr, d, n, autoIncrement);
}

int CSpmiController::Transfer(bool write, uint8_t flag, long done, uint32_t timeoutMs, uint16_t slave,
                              uint8_t const* a, size_t al, uint8_t* in, uint8_t const* out, size_t n,
                              bool autoIncrement) {
  char const* const op = write ? "WriteInternal" : "ReadInternal";
  if (n == 0) return 0;  // nothing to move: no request
  eSpmiCommand cmd;
  size_t chunk;
  uint16_t address;
  // The address length picks the command family: two bytes mean the long extended commands with up
  // to 8 bytes a request, one byte means the short forms or extended commands with up to 16.
  if (al == 2) {
    cmd = write ? eSpmiExtWriteLong : eSpmiExtReadLong;
    chunk = 8;
    address = static_cast<uint16_t>((a[0] << 8) | a[1]);
  } else if (al == 1) {
    address = a[0];
    // Tested first because register 0 would also satisfy the next case. The value must be below
    // 0x80 since this command carries only seven data bits.
    if (write && n == 1 && address == 0 && out[0] < 0x80) cmd = eSpmiReg0Write, chunk = 1;
    else if (n == 1 && address <= 31) cmd = write ? eSpmiRegWrite : eSpmiRegRead, chunk = 1;
    else cmd = write ? eSpmiExtWrite : eSpmiExtRead, chunk = 16;
  } else {
    CLogger::Print("%s:%s Slave %#01x invalid addrLen %zu or dataLen %zu\n", Name(), op, slave, al, n);
    return 1;
  }
  // Rounds up: 20 bytes with a two-byte address take 3 requests of 8, 8 and 4 bytes.
  size_t const count = (n + chunk - 1) / chunk;
  // A transfer that needs more requests than the store owns could never succeed, so it is refused
  // here and not reported as a full list.
  if (count > kHandles) {
    CLogger::Print("%s:%s Slave %#01x invalid addrLen %zu or dataLen %zu\n", Name(), op, slave, al, n);
    return 1;
  }
  CSpmiRequest* list[kHandles];
  {
    // Counting and taking happen under one hold of the lock, so a transfer gets all its requests
    // or none, even with others being given back meanwhile.
    Locked p(pendingLock);
    if (freeCount < count) {
      CLogger::Print("%s:%s request list full, wait for pending requests\n", Name(), op);
      return 1;
    }
    for (size_t k = 0; k < count; ++k) list[k] = Take();
  }
  size_t left = n;
  for (size_t k = 0; k < count; ++k) {
    bool const last = k + 1 == count;
    uint8_t const size = static_cast<uint8_t>(left < chunk ? left : chunk);
    list[k]->dbgLevel = DbgLevelGet();
    // Only the last request of the batch carries the notify flag and the semaphore, so the waiter
    // is woken once and not after each chunk.
    int r = list[k]->Initialize(cmd, static_cast<uint8_t>(slave), flag != 0, last && done, last ? done : 0);
    if (!r) r = write ? list[k]->InitializeWriteInternal(address, out, size)
                      : list[k]->InitializeReadInternal(address, in, size);
    if (r) {
      CLogger::Print("%s:%s Slave %#01x request init failed\n", Name(), op, slave);
      // Nothing has been queued yet at this point, so the whole batch can go straight back to the
      // free list.
      Locked p(pendingLock);
      for (size_t j = 0; j < count; ++j) Give(list[j]);
      return r;
    }
    if (write) out += size;
    else in += size;
    if (autoIncrement) address = static_cast<uint16_t>(address + size);
    left -= size;
  }
  int const result = RequestProcess(list, count, timeoutMs);
  if (result)
    CLogger::Print(write ? "%s:%s Slave %#01x reg write failed, cmdId %#02x\n"
                         : "%s:%s Slave %#01x reg read failed, cmdId %#02x\n",
                   Name(), op, slave, static_cast<unsigned>(cmd));
  return result;
}

// Queues a batch and waits for its end. Returns 0 on success, 1 if the batch could not be queued
// within five rounds, 2 on a timeout. busLock is held throughout, so ownSema has one waiter at a
// time.
int CSpmiController::RequestProcess(CSpmiRequest** list, size_t count, uint32_t timeoutMs) {
  Locked b(busLock);
  // "TS" in the messages: the time since this request began (the time
  // since boot would differ from run to run with the host's timing).
  TICKS const began = KS_inqtime();
  size_t next = 0;
  int result = 1;
  int tries = 0;
  for (; tries < 5 && next < count; ++tries) {
    // Sets the semaphore back to pending, so a signal left from an earlier batch can't end this
    // wait early. No wanted signal is lost: the last request, the one that signals, has not been
    // queued yet.
    KS_pend(ownSema);
    // next keeps its place across rounds, so requests already accepted are not sent twice when a
    // full queue ends a round.
    for (; next < count; ++next) {
      if (!list[next]) {
        CLogger::Print("%s:%s Invalid nullptr request entry %zu\n", Name(), "RequestProcess", next);
        return 1;
      }
      if (RequestEnqueue(&list[next]) != 0) break;
    }
  }
  if (next == count) {
    CSpmiRequest const* last = list[count - 1];
    if (last->Done() != ownSema) return 0;
    // A timeout of 0 still waits for one tick.
    if (KS_waitt(ownSema, timeoutMs ? static_cast<TICKS>(timeoutMs) : 1) == RC_GOOD) return 0;
    CLogger::Print("%s:%s TS: %f timed out after %u ms!\n", Name(), "RequestProcess",
                   static_cast<double>(KS_inqtime() - began) / 1000.0, timeoutMs);
    result = 2;
  }
  // Failed or timed out: each request is logged and taken back, so that a
  // late response finds nothing to write into.
  Locked p(pendingLock);
  for (size_t k = 0; k < count; ++k) {
    CSpmiRequest* r = list[k];
    CLogger::Print("%s:%s TS: %f cmd %#02x (%#02x, %#04x), tries %d.\n", Name(), "RequestProcess",
                   static_cast<double>(KS_inqtime() - began) / 1000.0, r->CommandId(), r->Id(), r->Address(), tries);
    for (size_t j = 0; j < pendingCount; ++j)
      if (pending[j] == r) {
        PendingRemove(j);
        break;
      }
    Give(r);
  }
  return result;
}

// Both words hold the id in the same bits, but the register address sits at bit 16 in the request
// and at bit 0 in the response. For extended commands no address is compared, so chunks of equal
// size are told apart only by their order.
bool CSpmiController::Compare(CSpmiRequest const& q, CSpmiResponse const& r) const {
  if (q.CommandId() != r.CommandId()) return false;
  switch (q.CommandId()) {
    case 0x00:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x20:
    case 0x30:
    case 0x38:
    case 0x80:
      if (((q.Word() >> 8) & 0xF) != ((r.Header() >> 8) & 0xF)) return false;
      break;
    case 0x15:
    case 0x16:
      if (((q.Word() >> 12) & 3) != ((r.Header() >> 12) & 3)) return false;
      break;
    case 0x40:
    case 0x60:
      if (((q.Word() >> 8) & 0xF) != ((r.Header() >> 8) & 0xF) || ((q.Word() >> 16) & 0x1F) != (r.Header() & 0x1F))
        return false;
      break;
    default:
      CLogger::Print("%s:%s Unsupported cmd Id %#02x\n", Name(), "Compare", q.CommandId());
      return false;
  }
  return r.Size() == q.Size();
}

int CSpmiController::ResponseProcess(CSpmiResponse* r) {
  CSpmiRequest* match = nullptr;
  {
    Locked p(pendingLock);
    // Searches from the oldest request on, so that equal requests are answered in the order they
    // were sent.
    for (size_t k = 0; k < pendingCount; ++k)
      if (Compare(*pending[k], *r)) {
        match = pending[k];
        PendingRemove(k);
        break;
      }
  }
  if (!match) {
    CLogger::Print("%s:%s Unexpected response! cmdId 0x%02x\n", Name(), "ResponseProcess", r->CommandId());
    return 1;
  }
  int result = 0;
  // Only reads have a destination; the response to a write just completes its request.
  if (match->Destination()) {
    uint8_t n = 0;
    result = r->DataGet(match->Destination(), &n);
  }
  // Tells Task that the batch is complete, so it can stop fetching.
  r->LastOfBatchSet(match->Notify());
  // Comes after the copy above: the woken caller returns at once and expects its buffer to be
  // filled.
  if (match->Notify() && match->Done()) KS_signal(match->Done());
  Locked p(pendingLock);
  Give(match);
  return result;
}

// Only logs; the return value is 1 for a null record and 0 otherwise.
int CSpmiController::FaultProcess(CSpmiFault* f) {
  if (!f) {
    CLogger::Print("%s:%s Invalid nullptr param\n", Name(), "FaultProcess");
    return 1;
  }
  switch (f->Type()) {
    case 2:
    case 3: CLogger::Print("%s:%s Fault! Type %#01x err %#08x\n", Name(), "FaultProcess", f->Type(), f->Raw()); break;
    case 1:
      CLogger::Print("%s:%s FAULT! Type %#01x cmdId %#02x %sId %#02x addr %#02x err %#02x qId %01x\n", Name(),
                     "FaultProcess", f->Type(), f->CommandId(), f->Master() ? "master" : "slave", f->Id(),
                     f->Address(), f->Error(), (f->Raw() >> 27) & 7);
      break;
    case 0: {
      char extra[16] = "";
      // Bit 15 of the second word says whether a data byte is present in bits 16 to 23; 0x00128000
      // prints as data 18.
      if (f->extension & 0x8000) std::snprintf(extra, sizeof extra, " data %u", (f->extension >> 16) & 0xFF);
      CLogger::Print("%s:%s FAULT! Type %#01x cmdId %#02x %sId %#02x addr %#02x err %#02x%s\n", Name(),
                     "FaultProcess", f->Type(), f->CommandId(), f->Master() ? "master" : "slave", f->Id(),
                     f->Address(), f->Error(), extra);
      break;
    }
    default: CLogger::Print("%s:%s Unrecognized fault type! %#01x\n", Name(), "FaultProcess", f->Type()); break;
  }
  return 0;
}

int CSpmiController::Isr(void* context) {
  auto* c = static_cast<CSpmiController*>(context);
  // The base constructor starts the task that registers this handler, while ready is set later by
  // the derived constructor. Until then the hardware calls below must not run.
  if (!c->ready) return 0;
  c->lastInterruptTime = KS_inqtime();
  uint32_t const v = c->IRQGetVector();
  c->lastVector = v;
  // Cleared before the signals are sent, so an event raised during dispatch is not wiped by a late
  // clear.
  c->IRQClearVector(v);
  // A slave's interrupt: the semaphores registered for its entry.
  auto const dispatch = [c](uint32_t entry) {
    sExternalEntry const& e = c->external[entry];
    if (e.terminator) return;
    for (long s : e.semas) {
      // The list has no gaps, so the first empty slot ends it.
      if (!s) break;
      KS_ISRsignal(s);
    }
  };
  if (v == kResponseVector) {
    KS_ISRsignal(c->responseSema);
  } else if (v < kResponseVector) {
    dispatch(v);
  } else if (v >= 224 && v < 288) {
    // Vectors 224 to 287 map to entries 192 to 255, skipping the 32 numbers that precede them.
    dispatch(v - 32);
  } else if (v >= kFirstFaultVector && v <= kLastFaultVector) {
    c->faultCount = c->faultCount + 1;
    c->lastFault = static_cast<uint8_t>(v - kFirstFaultVector);
    KS_ISRsignal(c->faultSema);
  }
  return 0;
}

void CSpmiController::TaskEntry() {
  // The argument is the this pointer that the constructor handed to Spawn.
  auto* c = static_cast<CSpmiController*>(KS_inqtask_arg(0));
  if (c) c->Task();
}

void CSpmiController::Task() {
  faultCount = 0;
  if (CISRManager::instance) {
    isrHandle = CISRManager::instance->Register(static_cast<int>(line), &CSpmiController::Isr, this, false);
    CISRManager::instance->Unmask(static_cast<int>(line));
  }
  // The zero ends the list for KS_waitm, which returns the semaphore that fired.
  long const list[3] = {responseSema, faultSema, 0};
  for (;;) {
    long const s = KS_waitm(list);
    if (s == faultSema) {
      if (FaultDequeue(&fault) == 0) FaultProcess(&fault);
    } else if (s == responseSema) {
      // One signal may stand for several responses, so fetching goes on until the queue is empty,
      // one fails, or the last of a batch is done.
      while (ResponseDequeue(&response) == 0) {
        if (ResponseProcess(&response) != 0 || response.LastOfBatch()) break;
      }
    }
  }
}

// Returns the base's figure plus whatever the outputter returns for these two lines.
int CSpmiController::Info() const {
  tOutputter out = Outputter();
  int n = CIOController::Info();
  n += out("  line = %d\n", static_cast<int>(line));
  n += out("  m_faultCount = %d\n", static_cast<int>(faultCount));
  return n;
}

unsigned long CSpmiController::SpecialFn(unsigned long long, unsigned long long, unsigned long long,
                                         unsigned long long) {
  Outputter()("  spmiDumpAddrs = %llx, %d\n", static_cast<unsigned long long>(spmiDumpAddrs), DbgLevelGet());
  return 0;
}
