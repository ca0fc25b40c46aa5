// The camera's bus masters as their callers use them.
//
// `CIOController` is what every chip driver holds: register reads and
// writes to a slave, the register address (sub-address) sent most
// significant byte first. Status 0 is success; the I2C master adds 1
// failure (time-out, no completion, NACK, a read above 127 bytes), 2 read
// retries exhausted, 3 command FIFO full (or no request record free), 4 not
// enough vertical-blanking time.
//
// `CSMBusController` is the master of one of the ISP's four I2C buses
// (register block 0x22BAB0000 + bus x 0x1000, interrupt line = bus): its own
// task services the bus interrupt; immediate transfers block the caller,
// timed updates are queued (EnqueueWrite / EnqueueQuickWrite) and sent as
// one batch by Trigger, which can refuse a batch that would not fit into the
// vertical-blanking time left. `CSMBusControllerDummy` stands for a bus the
// board does not use: it accepts every call, reads zeros, moves nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/device_driver.h"
#include "yomble/object.h"

// A semaphore for a driver's waits, from the semaphore pool with one slot of
// the signal pool (0 when the pools are not set up); DriverSemaReturn waits
// on it once and gives both back (nothing for 0). The bus masters and the
// power supplies take theirs this way.
long DriverSemaTake();
void DriverSemaReturn(long sema);

// The board's speed and timing words of one bus.
struct sSMBSetupRegs;

// The kind of timed update a batch carries (the blanking-margin callback
// answers per kind).
enum eDeviceI2CUpdateType : int {
  eDeviceI2CUpdateDefault = 0,
  eDeviceI2CUpdateExposure = 1,
  eDeviceI2CUpdateFocus = 2,
};

// A bus master is a register-mapped device driver (one register block):
// its identity, information lines and register tables are the driver
// base's; it adds the transfers its peripherals call.
class CIOController : public CDeviceDriver {
 public:
  // The time-out argument that means "the controller's default".
  static constexpr uint32_t kDefaultTimeout = 0x7FFFFFFF;

  CIOController(char const* name, CObject* parent, uint64_t registers = 0);
  ~CIOController() override;

  int Reset() override { return 0; }
  int Standby(bool on) override;

  virtual int Read(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len,
                   uint32_t timeout) = 0;
  virtual int Write(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data, size_t len,
                    uint32_t timeout) = 0;
  // A 16-bit register with one, two or four data bytes (most significant
  // first), sent with the default time-out.
  virtual int Write(uint16_t address, uint16_t reg, uint8_t value, uint32_t timeout);
  virtual int Write(uint16_t address, uint16_t reg, uint16_t value, uint32_t timeout);
  virtual int Write(uint16_t address, uint16_t reg, uint32_t value, uint32_t timeout);

  // The error-interrupt count: bus errors and jams add one; a probe that
  // failed on an absent chip takes its error back (-1). Never below 0.
  void ErrorCountAdd(int n);
  uint32_t ErrorCount() const { return errorCount; }
  uint64_t RegisterBase() const { return registers; }
  // 0 after Reset, 1 in standby, 2 after leaving standby.
  uint32_t DriverState() const { return driverState; }
  // The interrupts the controller's interrupt path took; a resume clears
  // it.
  uint32_t EventCount() const { return eventCount; }

 protected:
  // The register block's bus address (the driver base's register base).
  uint64_t registers;
  uint32_t driverState = 0;
};

class CSMBusController : public CIOController {
 public:
  static constexpr size_t kRequests = 32;
  static constexpr uint32_t kFifoEntries = 120;
  static constexpr uint32_t kMaxRead = 127;
  static constexpr uint32_t kSourceClockHz = 24000000;
  static constexpr uint32_t kDefaultSpeedHz = 400000;
  static constexpr uint32_t kDefaultTicks = 100;
  static constexpr uint64_t kBlock0 = 0x22BAB0000ull, kBlockStride = 0x1000;
  // Status words and masks.
  static constexpr uint32_t kSda = 1u << 3, kScl = 1u << 4, kMtf = 1u << 17, kMrne = 1u << 19, kNack = 1u << 21,
                            kMto = 1u << 23, kJam = 1u << 24, kDone = 1u << 27;
  static constexpr uint32_t kErrorBits = 0x00A20000, kJamBits = 0x17FEFEE7, kUnrecoverableBits = 0x1FFEFEE7;
  static constexpr uint32_t kInterruptEnables = 0x08A20000;
  // The 16-bit key the host's debug tool passes to raise the debug level
  // to 30 (SpecialFn(0, addresses, 0, key)).
  static constexpr uint16_t kDebugKey = 0x5A3C;

  using MarginFn = uint32_t (*)(void* context, eDeviceI2CUpdateType type);

  // With a register block: the request pool, the locks and semaphores, and
  // the task (priority as given, 2,048-byte stack), which resets the bus
  // and then services its interrupt on `line`. Without one (0): nothing
  // but the base (the dummy, the bridged variant).
  CSMBusController(char const* name, CObject* parent, uint64_t registers, uint32_t line, int priority);
  CSMBusController(char const* name, CObject* parent);
  ~CSMBusController() override;

  using CIOController::Write;
  int Read(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len,
           uint32_t timeout) override;
  int Write(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data, size_t len,
            uint32_t timeout) override;
  // The caller waits on `done` itself; the data is in its buffer then.
  virtual int ReadAsync(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len, long done,
                        uint32_t timeout);
  // The priority is not used by this controller.
  virtual int ReadWithPriority(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len,
                               int priority, uint32_t timeout);
  virtual int WriteWithPriority(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data,
                                size_t len, int priority, uint32_t timeout);
  virtual int WriteNoAck(uint8_t, uint8_t, uint8_t, uint32_t) { return 0; }
  // Queued writes keep pointers to the caller's bytes until Trigger has
  // written them into the FIFO; a quick write holds its register and value.
  virtual int EnqueueWrite(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data, size_t len,
                           uint32_t timeout);
  virtual int EnqueueQuickWrite(uint16_t address, uint32_t subAddrValue, size_t subLen, uint32_t value, size_t len,
                                uint32_t timeout);
  // Sends the queued batch; `done` (0 for none) is signalled when its last
  // request completes. The batch is checked whole before anything moves.
  virtual int Trigger(bool checkVBlank, eDeviceI2CUpdateType type, long done);
  virtual int Wait(int ticks, uint32_t);
  virtual void RegisterVBlankMargin(MarginFn fn, void* context);
  virtual bool SmbHwOK() const { return hwOk; }
  virtual void SetSMBRegisters(size_t bus, bool);
  virtual void SetOutputClockFrequency(uint32_t hz);
  virtual bool IsDummy() const { return false; }

  int Reset() override;
  int Standby(bool on) override;
  int Info() const override;
  using CObject::Info;
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;

  // The sub-address bytes as one big-endian value, or 0xFFFFFFFF (with a
  // line) for a null pointer or more than four bytes.
  uint32_t SubAddrGet(uint8_t const* subAddr, size_t len) const;

  // Test and report side.
  uint32_t Divider() const { return divider; }
  uint32_t SpeedHz() const { return speedHz; }
  uint16_t ErrDetected() const { return errDetected; }
  uint64_t DumpAddrs() const { return i2cDumpAddrs; }
  uint32_t Line() const { return line; }
  uint32_t Generation() const { return generation; }
  size_t FreeRequests() const { return freeCount; }

 protected:
  // Prints when the debug level is at least `level`.
  int Log(int level, char const* format, ...) const __attribute__((format(printf, 3, 4)));
  // Kernel time in seconds (1 ms ticks).
  double Seconds() const;

 private:
  struct sSMBRequest {
    uint64_t timeCode;
    uint16_t number;
    uint16_t type;  // 1 read, 2 write
    uint16_t address;
    uint8_t const* subAddr;
    uint32_t subValue;
    size_t subLen;
    uint8_t* data;
    uint8_t const* source;
    uint32_t value;
    size_t len;
    long done;
    uint32_t generation;
    uint8_t sync;
    uint8_t quick;
  };
  // A ring of request indices.
  struct sQueue {
    uint8_t slot[kRequests];
    size_t head = 0, count = 0;
    void Push(uint8_t i) { slot[(head + count++) % kRequests] = i; }
    uint8_t Pop() {
      uint8_t const i = slot[head];
      head = (head + 1) % kRequests;
      --count;
      return i;
    }
    uint8_t Front() const { return slot[head]; }
  };

  static void TaskEntry();
  static int Isr(void* context);
  void Task();
  void XenProcess();
  void ErrProcess();
  void OneReqProcess(sSMBRequest& r);
  // Queue lock held.
  sSMBRequest* Take();
  void Give(uint8_t index);
  void DropQueue(sQueue& q, char const* label);
  // A time-out: flushes the controller, drains what it received, drops
  // every request in flight and what the interrupt counted for them.
  void FlushAfterTimeout();
  int Enqueue(uint16_t type, uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data,
              uint8_t const* source, size_t len, bool sync);
  uint32_t EntriesOf(sSMBRequest const& r) const;
  void WriteRequest(sSMBRequest const& r);
  // From debug level 25, a write (not a quick one) to an address of the
  // dump list, or to any address when the list is empty, is printed.
  void TraceWrite(sSMBRequest const& r) const;
  uint32_t Reg(uint64_t offset) const;
  void SetReg(uint64_t offset, uint32_t value);
  void Delay(int ticks);
  uint32_t Occupancy() const;

  uint32_t line = 0;
  int isrHandle = 0;
  long doneSema = 0, errorSema = 0, jamSema = 0, completionSema = 0;
  long task = 0;
  long busLock = 0, queueLock = 0;
  uint32_t lastSmsta = 0, lastXfsta = 0, errorSmsta = 0;
  uint8_t drained[256] = {};
  volatile uint32_t batchResult = 0;
  volatile uint32_t completions = 0;
  uint32_t processed = 0;
  uint32_t divider = 4;
  uint32_t speedHz = kDefaultSpeedHz;
  uint32_t boardSpeedHz = kDefaultSpeedHz;
  sSMBRequest requests[kRequests] = {};
  uint8_t freeList[kRequests] = {};
  size_t freeCount = 0;
  sQueue requestQueue, triggerQueue;
  bool hwOk = true;
  volatile bool errorPending = false;
  uint16_t errDetected = 0;
  uint64_t i2cDumpAddrs = 0;
  uint32_t setup[4] = {};  // speed, 0x38, 0x30, 0x2C
  MarginFn margin = nullptr;
  void* marginContext = nullptr;
  size_t maxSubLen = 4;
  uint32_t generation = 0;
};

class CSMBusControllerDummy : public CSMBusController {
 public:
  CSMBusControllerDummy(char const* name, CObject* parent);

  using CIOController::Write;
  int Read(uint16_t, uint8_t const*, size_t, uint8_t* data, size_t len, uint32_t) override;
  int Write(uint16_t, uint8_t const*, size_t, uint8_t const*, size_t, uint32_t) override { return 0; }
  int Write(uint16_t, uint16_t, uint8_t, uint32_t) override { return 0; }
  int Write(uint16_t, uint16_t, uint16_t, uint32_t) override { return 0; }
  int Write(uint16_t, uint16_t, uint32_t, uint32_t) override { return 0; }
  int ReadAsync(uint16_t, uint8_t const*, size_t, uint8_t*, size_t, long, uint32_t) override { return 0; }
  int ReadWithPriority(uint16_t, uint8_t const*, size_t, uint8_t* data, size_t len, int, uint32_t) override;
  int WriteWithPriority(uint16_t, uint8_t const*, size_t, uint8_t const*, size_t, int, uint32_t) override { return 0; }
  int EnqueueWrite(uint16_t, uint8_t const*, size_t, uint8_t const*, size_t, uint32_t) override { return 0; }
  int EnqueueQuickWrite(uint16_t, uint32_t, size_t, uint32_t, size_t, uint32_t) override { return 0; }
  int Trigger(bool, eDeviceI2CUpdateType, long) override { return 0; }
  int Wait(int, uint32_t) override { return 0; }
  void RegisterVBlankMargin(MarginFn, void*) override {}
  bool SmbHwOK() const override { return true; }
  void SetSMBRegisters(size_t, bool) override {}
  void SetOutputClockFrequency(uint32_t) override {}
  bool IsDummy() const override { return true; }
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  int Info() const override { return 0; }
  using CObject::Info;
};

// The SPMI controller: camera/spmi_controller.h.
