// The hardware-independent half of the SPMI bus master: register reads and
// writes to a slave id become SPMI command requests (the 32-bit words of
// the hardware queue, `CSpmiRequest`), which a hardware-generation
// subclass puts into its queue; responses (`CSpmiResponse`) are matched
// with the requests waiting for them, bus faults (`CSpmiFault`) decoded,
// and the slaves' interrupt vectors dispatched to registered semaphores.
//
// Request word: bits 0-7 the command (0x00/0x20 with size - 1 in bits 0-3,
// 0x30/0x38 with size - 1 in bits 0-2), bits 8-11 the slave, bit 14 the
// caller's flag, bit 15 notify (the last request of a transfer with a
// semaphore), bits 16-23 an 8-bit address, 16-31 a 16-bit one, 16-20 a
// 5-bit one, 24-31 a Register Write's byte, 24-30 a Register 0 Write's
// value.
//
// Where the base is stricter: a request that timed out is taken out of the
// pending list, so that its late response is "Unexpected response!" and
// never lands in the caller's abandoned buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/bus_controllers.h"

enum eSpmiCommand : uint32_t {
  eSpmiExtWrite = 0x00,
  eSpmiReset = 0x10,
  eSpmiSleep = 0x11,
  eSpmiShutdown = 0x12,
  eSpmiWakeup = 0x13,
  eSpmiAuthenticate = 0x14,
  eSpmiMasterRead = 0x15,
  eSpmiMasterWrite = 0x16,
  eSpmiExtRead = 0x20,
  eSpmiExtWriteLong = 0x30,
  eSpmiExtReadLong = 0x38,
  eSpmiRegWrite = 0x40,
  eSpmiRegRead = 0x60,
  eSpmiReg0Write = 0x80,
};

class CSpmiRequest {
 public:
  static constexpr uint32_t kNotInitialised = 0x7FFFFFFF;
  int Initialize(eSpmiCommand command, uint8_t id, bool commandFlag, bool notify, long done);
  int InitializeReadInternal(uint16_t address, uint8_t* destination, uint8_t size);
  int InitializeWriteInternal(uint16_t address, uint8_t const* data, uint8_t size);
  int AddressSet(uint16_t address);
  int DataGet(uint8_t const** data, uint8_t* size) const;
  uint8_t ExtDataSizeGet() const;

  uint32_t Word() const { return word; }
  uint32_t CommandId() const { return cmdId; }
  uint8_t Id() const { return id; }
  uint16_t Address() const { return address; }
  bool Notify() const { return notify; }
  long Done() const { return done; }
  uint8_t Size() const { return size; }
  uint8_t* Destination() const { return destination; }
  int dbgLevel = 20;

 private:
  int SizeCheck(uint8_t size) const;
  long done = 0;
  uint32_t word = 0;
  uint8_t data[16] = {};
  uint32_t cmdId = kNotInitialised;
  uint8_t id = 0;
  uint16_t address = 0;
  bool notify = false;
  uint8_t size = 0;
  uint8_t* destination = nullptr;
};

class CSpmiResponse {
 public:
  // Decodes the header; an unsupported command leaves the record not
  // initialised (still 0).
  int Initialize(uint32_t const& header);
  int DataSet(uint8_t const* bytes, uint8_t count);
  int DataGet(uint8_t* out, uint8_t* count) const;

  uint32_t Header() const { return header; }
  uint32_t CommandId() const { return cmdId; }
  uint8_t Id() const { return id; }
  uint16_t Address() const { return address; }
  uint8_t Size() const { return size; }
  uint8_t ToReceive() const { return toReceive; }
  bool LastOfBatch() const { return lastOfBatch; }
  void LastOfBatchSet(bool v) { lastOfBatch = v; }
  int dbgLevel = 20;

 private:
  uint32_t header = 0;
  uint8_t data[16] = {};
  uint32_t cmdId = CSpmiRequest::kNotInitialised;
  uint8_t id = 0;
  uint16_t address = 0;
  uint8_t size = 0, toReceive = 0;
  bool dataSet = false, lastOfBatch = false;
};

class CSpmiFault {
 public:
  int Initialize(uint32_t const& word);
  uint32_t Raw() const { return raw; }
  uint32_t Type() const { return type; }
  uint32_t CommandId() const { return cmdId; }
  uint8_t Id() const { return id; }
  bool Master() const { return master; }
  uint8_t Address() const { return address; }
  uint32_t Error() const { return error; }
  uint32_t extension = 0;  // type 0 only (filled by the subclass)
  uint32_t error = 0;
  int dbgLevel = 20;

 private:
  uint32_t raw = 0, type = 0, cmdId = CSpmiRequest::kNotInitialised;
  uint8_t id = 0, address = 0;
  bool master = false;
};

class CSpmiController : public CIOController {
 public:
  static constexpr size_t kHandles = 64;
  static constexpr uint32_t kResponseVector = 192, kFirstFaultVector = 196, kLastFaultVector = 223;

  // With both bases: locks, semaphores and the task (on `line`); without
  // them the base only.
  CSpmiController(char const* name, CObject* parent, uint64_t config = 0, uint64_t base = 0, uint32_t line = 0,
                  int priority = 20);
  ~CSpmiController() override;

  using CIOController::Write;
  int Read(uint16_t slave, uint8_t const* address, size_t addressLength, uint8_t* data, size_t length,
           uint32_t timeout) override;
  int Write(uint16_t slave, uint8_t const* address, size_t addressLength, uint8_t const* data, size_t length,
            uint32_t timeout) override;
  int Write(uint16_t slave, uint16_t reg, uint8_t value, uint32_t) override;
  int Write(uint16_t slave, uint16_t reg, uint16_t value, uint32_t) override;
  int Write(uint16_t slave, uint16_t reg, uint32_t value, uint32_t) override;
  // 0; 1 bad argument, no free handle, set-up or enqueue failure; 2 time-out.
  int ReadInternal(uint8_t commandFlag, long done, uint32_t timeoutMs, uint16_t slave, uint8_t const* address,
                   size_t addressLength, uint8_t* data, size_t length, bool autoIncrement);
  int WriteInternal(uint8_t commandFlag, long done, uint32_t timeoutMs, uint16_t slave, uint8_t const* address,
                    size_t addressLength, uint8_t const* data, size_t length, bool autoIncrement);

  // A read of `length` bytes from one register that keeps its address (a
  // slave's FIFO), 16-bit address `reg`, waiting up to `timeout` ticks.
  int ReadFixed(uint16_t slave, uint8_t const reg[2], uint8_t* data, size_t length, uint32_t timeout);

  virtual bool SpmiHwOK() const { return hwOk; }
  uint64_t LastInterruptTimeGet() const { return lastInterruptTime; }
  uint32_t FaultCount() const { return faultCount; }
  uint8_t LastFaultIndex() const { return lastFault; }
  size_t PendingCount() const { return pendingCount; }
  size_t FreeHandles() const { return freeCount; }
  int Info() const override;
  using CObject::Info;
  unsigned long SpecialFn(unsigned long long, unsigned long long, unsigned long long, unsigned long long) override;

  // The interrupt service, on the controller's line.
  static int Isr(void* context);
  // Matching one response against the pending list (the task's step).
  int ResponseProcess(CSpmiResponse* response);
  int FaultProcess(CSpmiFault* fault);

 protected:
  // The hardware generation's part.
  virtual uint32_t IRQGetVector() = 0;
  // Returns `enable`, or false for a vector outside the table.
  virtual bool IRQEnableVector(uint32_t, bool) { return false; }
  virtual void IRQClearVector(uint32_t) {}
  // Puts the request into the hardware queue and the pending list
  // (PendingAdd); non-zero when the queue is full.
  virtual int RequestEnqueue(CSpmiRequest* const* handle) = 0;
  virtual int ResponseDequeue(CSpmiResponse* response) = 0;
  virtual int FaultDequeue(CSpmiFault*) { return 1; }
  virtual int PollWait(int) { return 0; }

  // The pending list, under its lock.
  bool PendingAdd(CSpmiRequest* request);
  // Empties the pending list (a controller reset): a late response is then
  // unexpected. A request whose caller waits for it goes back to the pool
  // through the caller's time-out; the others go back here.
  void PendingDropAll();
  // The debug level of the 64 request records and the response and fault
  // records the task uses.
  void RecordsDbgLevelSet(int level);
  // The controller's own interrupt line at the interrupt manager: enabled
  // only once the task has put its handler on it.
  void LineEnable(bool enable);
  // Faults counted (`Info` prints it): the fault interrupts, and the faults
  // a generation drains and processes; the task's start and a
  // generation's reset clear it.
  volatile uint32_t faultCount = 0;
  // The external-interrupt table the generation fills (its semaphore
  // registration): entry 0-255, up to four semaphores each; an entry whose
  // terminating word is set is not dispatched. Vectors 0-191 signal their
  // entry, 224-287 entry vector - 32.
  struct sExternalEntry {
    uint8_t flag;
    long semas[4];
    uint32_t terminator;
  };
  static constexpr size_t kExternalEntries = 256;
  sExternalEntry external[kExternalEntries] = {};
  long pendingLock = 0;
  bool ready = false;

 private:
  static void TaskEntry();
  void Task();
  int RequestProcess(CSpmiRequest** handles, size_t count, uint32_t timeoutMs);
  bool Compare(CSpmiRequest const& request, CSpmiResponse const& response) const;
  CSpmiRequest* Take();
  void Give(CSpmiRequest* request);
  void PendingRemove(size_t index);
  int Transfer(bool write, uint8_t commandFlag, long done, uint32_t timeoutMs, uint16_t slave, uint8_t const* address,
               size_t addressLength, uint8_t* in, uint8_t const* out, size_t length, bool autoIncrement);

  uint32_t line = 0;
  int isrHandle = 0;
  long task = 0, busLock = 0, ownSema = 0, responseSema = 0, faultSema = 0;
  bool hwOk = true;
  volatile uint8_t lastFault = 0xFF;
  volatile uint32_t lastVector = 0;
  volatile uint64_t lastInterruptTime = 0;
  CSpmiRequest handles[kHandles];
  CSpmiRequest* freeList[kHandles] = {};
  size_t freeCount = 0;
  CSpmiRequest* pending[kHandles] = {};
  size_t pendingCount = 0;
  CSpmiResponse response;
  CSpmiFault fault;
  uint64_t spmiDumpAddrs = 0;
};

// The newest generation's controller hardware (register block `base`,
// per-master registers at + 0x100 x master; routing in the configuration
// block `conf`): set-up and reset, the interrupt-vector words, the slaves'
// interrupt lines with their semaphores, the request FIFO and the response
// and fault FIFOs, polling, suspend.
class CSpmiControllerWendo : public CSpmiController {
 public:
  static constexpr uint32_t kNoVector = 0x120;
  static constexpr unsigned kVectorWords = 9;

  CSpmiControllerWendo(char const* name, CObject* parent, uint64_t conf, uint64_t base, uint32_t irqLine = 25,
                       int priority = 20);
  ~CSpmiControllerWendo() override;

  // 0; 1 when either address is 0 (nothing changed).
  int ConfigAndBaseAddressSet(uint64_t conf, uint64_t base);
  int Reset() override;
  int Standby(bool standby) override;
  int Suspend();
  bool SpmiHwOK() const override { return hwReady; }

  // A slave's interrupt line: one line (`single`) or the shared group
  // (bits 16-19, nested).
  void ExternalInterruptEnable(uint8_t line, bool single);
  void ExternalInterruptDisable(uint8_t line, bool single);
  // Up to four semaphores a line; 0, or 1 when the line's row is full
  // (Unregister: 1 when `sema` is not on the line).
  int ExternalInterruptSemaRegister(uint8_t slave, uint8_t line, long sema);
  int ExternalInterruptSemaUnregister(uint8_t line, long sema);
  static uint32_t LineVector(uint8_t line) { return line < 0xC0 ? line : line + 0x20u; }
  void SetClockPause(uint8_t index, uint8_t value);
  int DrainFaultQueue(bool process);
  void ShowQueueStatus();
  int DbgLevelSet(int level) override;

  void RegWrite(uint64_t block, size_t offset, uint32_t value);
  uint32_t RegRead(uint64_t block, size_t offset);
  uint64_t ConfBase() const { return confBase; }
  uint64_t RegBase() const { return regBase; }
  uint8_t ControllerIndex() const { return index; }
  uint32_t State() const { return state; }
  long const* LineSemas(uint8_t line) const { return external[line].semas; }
  uint8_t LineSlave(uint8_t line) const { return external[line].flag; }
  int Info() const override;
  using CObject::Info;

  // The generation's part of the base (public for the tests).
  uint32_t IRQGetVector() override;
  bool IRQEnableVector(uint32_t vector, bool enable) override;
  void IRQClearVector(uint32_t vector) override;
  int RequestEnqueue(CSpmiRequest* const* handle) override;
  int ResponseDequeue(CSpmiResponse* response) override;
  int FaultDequeue(CSpmiFault* fault) override;
  int PollWait(int tries) override;

 private:
  uint64_t Master(uint64_t offset) const { return offset + 0x100ull * master; }
  uint64_t confBase = 0, regBase = 0;
  bool mapped = false, hwReady = false;
  uint8_t master = 0, index = 0xFF, groupNesting = 0;
  uint32_t state = 0;
  long hwLock = 0;
  CSpmiResponse polled;
  CSpmiFault drained;
};
