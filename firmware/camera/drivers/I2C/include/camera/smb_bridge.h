// The I2C master of one port (SIB 0-3) of the camera bus bridge, a chip on
// an SPMI bus at slave 9: every I2C transaction becomes operations written
// into the port's LP or HP command FIFO over SPMI; read data comes back
// through the port's read FIFOs; completion, NACKs and FIFO errors arrive as
// the bridge's SPMI interrupt lines (21 NACK on any port, 22 + SIB HP done,
// 26 + SIB error, 30 + SIB LP done), which the controller's task serves.
//
// Every queued transaction carries a command id; the bridge reports the id
// of the last command it finished and the driver retires its pending
// requests up to it. `CSMBusControllerParvelBridgeB0` drives the second
// revision of the chip (6-bit ids, another header and length byte).
//
// Where the driver is stricter than the chip needs:
// - a request that a flush drops (a caller's time-out, a full pending
//   queue, a reset) signals its waiter with failure, and so does a request
//   the dispatcher cannot queue: no waiter is left to its time-out;
// - a read of 65-128 bytes is split into reads of at most 64 bytes (the
//   first with the sub-address, the others continuing from the device's
//   pointer), all of them drained into the caller's buffer;
// - an empty request pool or a full trigger queue refuses the new request
//   (3); a sub-address of more than four bytes is refused (1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/bus_controllers.h"
#include "rtxc/rtxc.h"

class CSpmiControllerWendo;

enum eParvelSibPriority : uint32_t { eParvelSibPriorityLP = 0, eParvelSibPriorityHP = 1 };

class CSMBusControllerParvelBridge : public CSMBusController {
 public:
  static constexpr uint8_t kSlave = 9;
  static constexpr size_t kPoolSize = 128, kPendingSize = 64, kTriggerSize = 128;
  static constexpr uint32_t kLpCmdFifoBytes = 192, kHpCmdFifoBytes = 64, kReadFifoBytes = 128;
  static constexpr size_t kMaxRead = 128, kMaxOp = 64;
  static constexpr unsigned kRetries = 5;
  // Interrupt lines of the bridge's slave.
  static constexpr uint8_t kNackLine = 21, kHpDoneLine = 22, kErrorLine = 26, kLpDoneLine = 30;
  // Register offsets in a port's window (0x3000 + 0x100 x SIB).
  enum : uint16_t {
    kSibCtrl = 0x00, kFifoWatermark = 0x01, kCmdIdCheck = 0x05, kOccupancy = 0x11, kNackInfo0 = 0x15,
    kNackInfo1 = 0x16, kManFifoCtrl = 0x17, kSibBusy = 0x19, kLastIntCmdId = 0x1A, kLastCommandInfo = 0x1C,
    kSibDone = 0x1D, kEventError0 = 0x1F, kEventError1 = 0x20, kOflowWarn = 0x21, kLpCmdFifo = 0xE0,
    kHpCmdFifo = 0xE1, kLpReadFifo = 0xE2, kHpReadFifo = 0xE3,
  };
  static constexpr uint16_t kEventReg = 0x3400;
  // The 16-bit key that raises the debug level to 30 (SpecialFn(0, -, -, key)).
  static constexpr uint16_t kDebugKey = 0xAB0F;

  // Looks the SPMI controller `spmi` up from the board configuration.
  CSMBusControllerParvelBridge(char const* name, CObject* parent, uint8_t sib, uint8_t spmi, uint32_t priority);
  // Over a given SPMI controller (null: nothing reaches the bridge).
  CSMBusControllerParvelBridge(char const* name, CObject* parent, uint8_t sib, uint8_t spmi,
                               CSpmiControllerWendo* controller, uint32_t priority);
  ~CSMBusControllerParvelBridge() override;

  using CIOController::Write;
  int Read(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len,
           uint32_t timeout) override;
  int Write(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data, size_t len,
            uint32_t timeout) override;
  // A 16-bit register, big-endian value; `priority` 0 LP, 1 HP, other the
  // default; time-out 10 ticks.
  int Write(uint16_t address, uint16_t reg, uint8_t value, uint32_t priority) override;
  int Write(uint16_t address, uint16_t reg, uint16_t value, uint32_t priority) override;
  int Write(uint16_t address, uint16_t reg, uint32_t value, uint32_t priority) override;
  int ReadWithPriority(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len,
                       int priority, uint32_t timeout) override;
  int WriteWithPriority(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data, size_t len,
                        int priority, uint32_t timeout) override;
  int ReadInternal(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len,
                   uint32_t timeout, eParvelSibPriority priority);
  int WriteInternal(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data, size_t len,
                    uint32_t timeout, eParvelSibPriority priority);

  // Queued I2C: the last argument is the priority selector.
  int EnqueueWrite(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data, size_t len,
                   uint32_t priority) override;
  int EnqueueQuickWrite(uint16_t address, uint32_t subValue, size_t subLen, uint32_t value, size_t len,
                        uint32_t priority) override;
  int ReadAsync(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len, long done,
                uint32_t priority) override;
  // 0 sent; 1 the batch can never fit; 3 FIFOs still full; 4 not enough
  // blanking time; a sender's error as it is.
  int Trigger(bool checkTime, eDeviceI2CUpdateType type, long done) override;
  int Wait(int tries, uint32_t priority) override;
  void RegisterVBlankMargin(MarginFn fn, void* context) override;
  bool SmbHwOK() const override { return hwOk; }
  void SetSMBRegisters(size_t sib, bool skipIrqRegistration) override;
  void SetOutputClockFrequency(uint32_t hz) override;
  int Reset() override;
  int Standby(bool standby) override;
  int Info() const override;
  using CObject::Info;
  unsigned long SpecialFn(unsigned long long param, unsigned long long first, unsigned long long second,
                          unsigned long long third) override;

  // The operations each revision of the chip may replace, in this order:
  // framing, completion, the warning, error and NACK events, the FIFO state.
 protected:
  struct sSMBRequest;
  virtual int SendWriteOps(sSMBRequest& r);
  virtual int SendReadOps(sSMBRequest& r);

 public:
  virtual void XenProcess(eParvelSibPriority priority);
  virtual void WarnProcess();
  virtual void ErrProcess();
  virtual int NackProcess();
  virtual uint8_t CmdFifoOccupancyGet(eParvelSibPriority priority);
  virtual bool LpCmdFifoReady();

  // Fault handling (the controller's task; QueueFlush also on callers').
  int QueueFlush(eParvelSibPriority priority);
  void ErrNackSignal(uint8_t id, eParvelSibPriority priority);

  // Report and test side.
  uint8_t Sib() const { return sib; }
  uint8_t IdMask() const { return idMask; }
  uint32_t Status() const { return completion; }
  uint32_t BusSpeed() const { return speed; }
  uint8_t Submitted(eParvelSibPriority p) const { return submitted[Q(p)]; }
  uint8_t Completed(eParvelSibPriority p) const { return completed[Q(p)]; }
  uint8_t Occupancy(eParvelSibPriority p) const { return occupancy[Q(p)]; }
  size_t PendingCount(eParvelSibPriority p) const { return pending[Q(p)].count; }
  size_t TriggerCount() const { return triggerQueue.count; }
  size_t PoolFree() const { return freeCount; }
  uint64_t DumpAddresses() const { return dumpAddrs; }
  eParvelSibPriority DefaultPriority() const { return defaultPriority; }
  bool Registered() const { return registered; }
  static char const* PriorityName(uint32_t p) { return p == 0 ? "LP" : p == 1 ? "HP" : "INVALID"; }

 protected:
  struct sSMBRequest {
    uint64_t timestamp;
    uint16_t kind;  // 1 read, 2 write
    uint16_t address;
    uint8_t const* subAddr;
    uint32_t subValue;
    size_t subAddrLen;
    uint8_t* data;
    uint8_t const* source;
    uint32_t value;
    size_t dataLen;
    long doneSema;
    uint8_t notify;
    uint8_t quick;
    uint8_t cmdId;
    uint32_t priority;
    uint8_t fifoCost;
    // A read split into parts: every part drains its bytes; only the last
    // one (`last`) completes the caller's wait.
    uint8_t chained;
    uint8_t last;
  };
  struct sQueue {
    uint8_t slot[kPoolSize];
    size_t head = 0, count = 0, capacity = kPoolSize;
    bool Push(uint8_t i) {
      if (count >= capacity) return false;
      slot[(head + count++) % kPoolSize] = i;
      return true;
    }
    uint8_t Pop() {
      uint8_t const i = slot[head];
      head = (head + 1) % kPoolSize;
      --count;
      return i;
    }
    uint8_t At(size_t k) const { return slot[(head + k) % kPoolSize]; }
  };
  static size_t Q(uint32_t p) { return p == 0 ? 0 : 1; }

  // The revision's header and length bytes and busy polls.
  virtual uint8_t Header(uint8_t id, bool notify) const;
  virtual uint8_t LengthByte(size_t count) const;
  virtual unsigned BusyTries() const { return 30; }
  // Completes one request whose waiter is set: drains a read, status 1,
  // signals.
  void OneReqProcess(sSMBRequest const& r);

  // SPMI access to the bridge (0 on success).
  int RegWrite(uint16_t offset, uint8_t const* bytes, size_t n);
  int RegWrite8(uint16_t offset, uint8_t value) { return RegWrite(offset, &value, 1); }
  int RegRead(uint16_t offset, uint8_t* bytes, size_t n);
  int GlobalRead(uint16_t reg, uint8_t* value);
  int GlobalWrite(uint16_t reg, uint8_t value);
  int CmdFifoFill(uint8_t const* bytes, size_t n, uint32_t priority, bool checkLp);
  int ReadFifoDrain(uint8_t* bytes, size_t n, uint32_t priority);
  bool BusyPoll(unsigned tries, uint8_t* last);
  uint32_t RequestSubAddrGet(sSMBRequest const* r) const;
  // The debug hook's help lines (SpecialFn(0, 0, 0, 0) and Info).
  int HelpPrint() const;
  int EnqueueOps(bool read, uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data,
                 uint8_t const* source, size_t len, uint32_t priority, bool quick, uint32_t subValue,
                 uint32_t value);
  sSMBRequest* Take();
  void Give(uint8_t index);
  // Signals a dropped request's waiter with failure.
  void FailWaiter(sSMBRequest& r);
  eParvelSibPriority Select(uint32_t selector) const {
    return selector < 2 ? static_cast<eParvelSibPriority>(selector) : defaultPriority;
  }
  // A synchronous attempt that timed out: logged, its queue flushed; 2.
  int TimedOut(char const* fn, uint16_t address, uint8_t const* subAddr, size_t subLen, size_t len, TICKS ticks,
               TICKS began, eParvelSibPriority priority, unsigned attempt);
  uint16_t Port(uint16_t offset) const { return static_cast<uint16_t>(0x3000 + 0x100 * sib + offset); }

  uint8_t sib = 0, spmiIndex = 0;
  CSpmiControllerWendo* spmi = nullptr;
  uint8_t idMask = 0x0F;
  eParvelSibPriority defaultPriority = eParvelSibPriorityLP;
  uint32_t speed = kDefaultSpeedHz;
  uint32_t setupRegs[4] = {};
  MarginFn margin = nullptr;
  void* marginContext = nullptr;
  uint64_t dumpAddrs = 0;
  bool hwOk = true, registered = false, setUp = false;
  volatile uint32_t completion = 0;
  uint8_t submitted[2] = {}, completed[2] = {}, occupancy[2] = {};
  sQueue pending[2], triggerQueue;
  sSMBRequest pool[kPoolSize] = {};
  uint8_t freeList[kPoolSize] = {};
  size_t freeCount = 0;
  long lpDone = 0, hpDone = 0, sibError = 0, overflowWarn = 0, nackSema = 0, waitSema = 0;
  long requestLock = 0, fifoLock = 0, task = 0;

 private:
  static void TaskEntry();
  void Task();
  void Construct(uint32_t priority);
  void UnregisterLines();
};

class CSMBusControllerParvelBridgeB0 : public CSMBusControllerParvelBridge {
 public:
  CSMBusControllerParvelBridgeB0(char const* name, CObject* parent, uint8_t sib, uint8_t spmi, uint32_t priority);
  CSMBusControllerParvelBridgeB0(char const* name, CObject* parent, uint8_t sib, uint8_t spmi,
                                 CSpmiControllerWendo* controller, uint32_t priority);

  bool LpCmdFifoReady() override { return true; }
  uint8_t CmdFifoOccupancyGet(eParvelSibPriority priority) override;

 protected:
  uint8_t Header(uint8_t id, bool notify) const override;
  uint8_t LengthByte(size_t count) const override;
  unsigned BusyTries() const override { return 10; }

 private:
  void SecondRevision();
};
