// The IPI manager (interrupts towards the host), the shared-register
// manager (the eight 32-bit registers the host and the firmware both see;
// the code calls them GPIO registers) and the timer managers (the 1 ms
// kernel tick and a general-purpose timer on the generic timers).
#pragma once

#include <cstdint>

#include "yomble/object.h"

class CIPIManager : public CObject {
 public:
  CIPIManager(char const* name, CObject* parent);
  ~CIPIManager() override;
  virtual void Set(unsigned int bit) = 0;
  virtual void Clear(unsigned int bit) = 0;
  virtual unsigned int Pending(unsigned int bit) = 0;
  static CIPIManager* instance;
};

class CPlatformIPIManager : public CIPIManager {
 public:
  static constexpr uint64_t kBase = 0x22BAA4000ull;
  CPlatformIPIManager(char const* name, CObject* parent, bool simulation);
  void Set(unsigned int bit) override;
  void Clear(unsigned int bit) override;
  unsigned int Pending(unsigned int) override { return 0; }
};

// The media bus's registers in the machine's own map. The doorbell
// registers an endpoint may ring start at YombleMediaBusDoorbellBase();
// YombleMediaBusDoorbell gives the address the firmware stores to for the
// doorbell a host names (`given`), 0 when it names none of them; and
// YombleMediaBusAckRegister the address it stores to for a read
// acknowledgement register, 0 when it cannot reach it. On RTXC the
// doorbells are the block at 0x2_F000_0000 (the given address gets bits
// 31..28 ORed in) and registers are stored to at their physical address;
// on Nimbra they are the doorbell block's ring registers, through its
// mapping.
uint64_t YombleMediaBusDoorbellBase();
uint64_t YombleMediaBusDoorbell(uint64_t given);
uint64_t YombleMediaBusAckRegister(uint64_t physical);

class CGPIOManager : public CObject {
 public:
  CGPIOManager(char const* name, CObject* parent, unsigned long count);
  ~CGPIOManager() override;
  virtual unsigned long Read(unsigned long index) = 0;
  virtual void Write(unsigned long index, unsigned long value) = 0;
  unsigned long Count() const { return count; }
  using CObject::Info;
  int Info() const override;
  static CGPIOManager* instance;

 protected:
  unsigned long count;
};

class CPlatformGPIOManager : public CGPIOManager {
 public:
  static constexpr uint64_t kBase = 0x22BAA4100ull;
  CPlatformGPIOManager(char const* name, CObject* parent);
  // An index of 8 or more reads 0 and writes nothing.
  unsigned long Read(unsigned long index) override;
  void Write(unsigned long index, unsigned long value) override;
  using CObject::Info;
  int Info() const override;
};

class CTimerManager : public CObject {
 public:
  using CallBack = void (*)(unsigned long iteration, void* argument);
  CTimerManager(char const* name, CObject* parent, unsigned int minPeriodNs, unsigned int maxPeriodNs, int line,
                bool kernelTick);
  ~CTimerManager() override;

  int PeriodSet(unsigned int periodNs);
  int Start(unsigned int periodNs, int iterations, CallBack callBack, void* argument);
  int Start();
  void Stop();
  bool Running() const { return running; }
  unsigned int Period() const { return period; }
  int Remaining() const { return remaining; }
  CallBack Callback() const { return callBack; }
  void* Argument() const { return argument; }
  using CObject::Info;
  int Info() const override;

  virtual void HWReset() = 0;
  virtual void HWStart() = 0;
  virtual void HWStop() = 0;
  virtual void HWClearIRQ() = 0;
  virtual unsigned int CountInISRGet() = 0;
  virtual unsigned int CountGet() = 0;
  virtual unsigned long long CountsToMs(unsigned long long counts) = 0;

  static unsigned int RTOSCountInISRTimestamp();
  static CTimerManager* rtosInstance;

 protected:
  // Registers the interrupt handler; derived constructors call it once their
  // hardware is ready.
  void Attach();
  static int ServiceRoutine(void* self);
  static int TimerIteration(void* self);

  unsigned int minPeriod, maxPeriod, period = 0;
  int line;
  int handle = 0;
  int remaining = 0;
  uint64_t iteration = 0;
  CallBack callBack = nullptr;
  void* argument = nullptr;
  uint64_t accumulated = 0;  // units of 256 timer ticks
  bool running = false;
  bool kernelTick;
};

class CPlatformTimerManager : public CTimerManager {
 public:
  CPlatformTimerManager(char const* name, CObject* parent, unsigned int minPeriodNs, unsigned int maxPeriodNs,
                        int line, bool kernelTick);
  ~CPlatformTimerManager() override;
  void HWReset() override;
  void HWStart() override;
  void HWStop() override;
  void HWClearIRQ() override;
  unsigned int CountInISRGet() override { return CountGet(); }
  unsigned int CountGet() override;
  unsigned long long CountsToMs(unsigned long long counts) override;
  uint32_t Reload() const { return reload; }
  uint32_t CountUnit() const { return countUnit; }
  using CObject::Info;
  int Info() const override;

  // Timer ticks per period: clock x period / 1e9 in 64 bits (a period that
  // does not divide a second keeps its length), at least 1.
  static uint32_t ReloadFor(uint64_t clockHz, unsigned int periodNs);

 private:
  void Compute();
  uint64_t base;
  unsigned timer;  // 0 physical, 1 virtual
  uint32_t reload = 1;
  uint32_t countUnit = 0;
};

// The system clock in Hz the timers compute with (the environment's).
uint64_t YombleSystemClock();
void YombleSystemClockSet(uint64_t hz);
