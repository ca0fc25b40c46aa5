// One of the ISP's four general-purpose hardware timers (0x20-byte block
// each, at 0x22BAA4000 + 0x20 i on interrupt lines 8-11): a period in
// nanoseconds becomes a tick target at the timer clock; the timer fires
// once, `count` times or for ever (-1), optionally started by an external
// trigger, and calls its client's callback from its interrupt. The board
// configuration lends the timers out; a timer belongs to one client at a
// time, so Start and Stop take no lock.
//
// `CISPTimer` is the first generation's register format, `CISPTimerWendo`
// the newest generation's (interrupt bits moved up a nibble, a wider
// divisor and trigger-source field, the edge bit at 25). Both are device
// drivers over their register block; the timer's operations follow the
// device-driver base's.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"

enum eTrigger : int { eTriggerFree = 0, eTriggerExternal = 1 };
enum eAutoReload : int { eAutoReloadOff = 0, eAutoReloadOn = 1 };
enum eExternalTriggerSource : uint32_t {
  eExtTriggerSource0 = 0,
  eExtTriggerSource1 = 0x100000,
  eExtTriggerSource2 = 0x200000,
  eExtTriggerSource3 = 0x300000,
  eExtTriggerSource4 = 0x300001,
  eExtTriggerSource5 = 0x300002,
};
enum eExternalTriggerEdge : int { eExtTriggerEdgeRising = 0, eExtTriggerEdgeFalling = 1 };
enum eTimerInterruptSource : uint32_t {
  eTimerIntTarget = 1,
  eTimerIntSource16 = 16,
  eTimerIntSource256 = 256,
  eTimerIntAll = 273,
  eTimerIntSource274 = 274,
};

class CISPTimer : public CDeviceDriver {
 public:
  using Callback = void (*)(unsigned long count, void* context);
  static constexpr uint64_t kBase = 0x22BAA4000ull, kStride = 0x20;
  static constexpr int kFirstLine = 8;

  // Registers the interrupt handler on `irqLine`, works out the period
  // limits and leaves the timer stopped, masked and cleared.
  CISPTimer(char const* name, CObject* parent, uint64_t registers, int irqLine, uint32_t clockHz);
  ~CISPTimer() override;

  // 0, or -1 when count is 0 or the timer already runs. The period is
  // held to [MinPeriod, MaxPeriod].
  int Start(uint32_t periodNs, int count, Callback callback, void* context, eTrigger trigger = eTriggerFree,
            eExternalTriggerSource source = eExtTriggerSource0, eExternalTriggerEdge edge = eExtTriggerEdgeRising);
  void Stop();

  virtual void Clear();
  virtual int Enable(bool on);
  virtual void ModeConfig(eTrigger trigger, eAutoReload reload);
  virtual void TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge);
  virtual void ClockDivisorSet(uint8_t divisor);
  virtual uint32_t TickGet();
  virtual void SetTarget(uint32_t target);
  virtual void InterruptEnable(eTimerInterruptSource source);
  virtual void InterruptDisable(eTimerInterruptSource source);
  virtual void ClearInt();
  virtual void ClearAllInt();
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  int Info() const override;
  using CObject::Info;

  uint32_t MinPeriod() const { return minPeriod; }
  uint32_t MaxPeriod() const { return maxPeriod; }
  uint32_t CurrentPeriod() const { return period; }
  bool Started() const { return started; }
  uint32_t InterruptCount() const { return interruptCount; }
  int Remaining() const { return remaining; }
  // The ticks a period gives at this clock (rounded to the nearest tick).
  uint32_t TargetOf(uint32_t periodNs) const;

 protected:
  virtual uint32_t InterruptBits(eTimerInterruptSource source) const;
  virtual uint32_t AllInterruptBits() const { return 0x111; }
  uint32_t Reg(uint64_t offset) const;
  void SetReg(uint64_t offset, uint32_t value);

 private:
  static int Isr(void* context);
  void Finish();

  int line;
  int handle = 0;
  uint32_t clockHz;
  uint32_t minPeriod, maxPeriod, period = 0;
  Callback callback = nullptr;
  void* context = nullptr;
  volatile int remaining = 0;
  uint64_t sinceStart = 0;
  volatile uint32_t interruptCount = 0;
  volatile bool started = false;
};

class CISPTimerWendo : public CISPTimer {
 public:
  CISPTimerWendo(char const* name, CObject* parent, uint64_t registers, int irqLine, uint32_t clockHz);
  void TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge) override;
  void ClockDivisorSet(uint8_t divisor) override;
  int Info() const override;
  using CObject::Info;

 protected:
  uint32_t InterruptBits(eTimerInterruptSource source) const override;
  uint32_t AllInterruptBits() const override { return 0x1111; }
};
