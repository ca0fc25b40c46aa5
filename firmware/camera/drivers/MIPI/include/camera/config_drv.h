// The front end's configuration driver: the one owner of the front end's
// 52 interrupt lines (32-83), which it fans out to callbacks registered per
// interrupt source; the go words of the data sources with their
// destinations and register bank; input selection; the time-code timer;
// AXI error status; the back-end interface word; the sensor interfaces'
// QoS chain, latency tolerance and the SISP overrides.
//
// One object exists (`CConfigDrv::Instance`). Registration runs in task
// context under the registry lock; the service routine runs in interrupt
// context without it.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"
#include "rtxc/rtxc.h"

// A front-end interrupt source: 0-59 have a line; the registry has room for
// 0-98.
enum eRivuInterruptSource : int {};
// A data source of the front end: 14-42 can be started, 14-17 are the
// sensor interfaces.
enum eDataSource : int {};
// A processing destination 560-589, or the pairs 4 (564 + 566) and 8
// (565 + 567); 0 clears.
enum eDataDestination : int {};
enum eRegisterBank : int {};
enum eInSel : int {};
enum eRivuBEIFChromaAlignment : int {};
enum eRivuBEIFPixFormat : int {};
enum eRivuBEIFConfigInSel : int {};

class CConfigDrv : public CDeviceDriver {
 public:
  using Callback = int (*)(void* context, unsigned int status, eRivuInterruptSource source);
  static constexpr int kSources = 99, kEntries = 16, kDataSources = 43;
  static constexpr int kLineSources = 60, kFirstLine = 32, kLines = 52;
  static constexpr int kFirstGoSource = 14;
  static constexpr uint64_t kBase = 0x22B800000ull, kBank1 = 0x22B900000ull, kThird = 0x22BA00000ull;

  CConfigDrv(char const* name, CObject* parent, void* base);
  ~CConfigDrv() override;

  // The driver; made (as "WendoConfigDrv" under `parent`, else the root)
  // on the first call.
  static CConfigDrv* Instance(CObject* parent);
  // The driver when it was made already, else null (nothing is made).
  static CConfigDrv* Existing() { return instance; }
  static int ISRCallbackWithSource(void* context, int line);

  virtual void ServiceRoutine(int line) = 0;
  // An id (source << 8 | entry 1-16), 0 when the source's entries are all
  // taken or the source has no list.
  virtual uint32_t InterruptRegister(eRivuInterruptSource source, Callback callback, void* context);
  virtual void InterruptUnregister(int id);
  virtual void IRQSet(eRivuInterruptSource source) = 0;
  virtual void IRQClearAll(eRivuInterruptSource) {}
  virtual void IRQEnable(eRivuInterruptSource source, uint32_t bits) = 0;
  virtual void IRQDisable(eRivuInterruptSource source, uint32_t bits) = 0;
  // 1 when the source took the go: it reads back armed, or its job has
  // already finished (done raised) by the time the go is checked.
  virtual uint32_t SourceGo(eDataSource source, eRegisterBank bank, eRegisterBank second) = 0;
  virtual void Unnamed0() {}
  virtual void Unnamed1() {}
  virtual void Unnamed2() {}
  virtual void DataDestinationConfig(eDataSource source, eDataDestination destination, eRegisterBank bank) = 0;
  virtual void InSel(eInSel input, eDataDestination destination) = 0;
  virtual void TimerConfig(bool enable, uint8_t divider) = 0;
  virtual void TimeCodeGet(uint32_t* low, uint32_t* high) = 0;
  virtual uint32_t AXIRFEError() = 0;
  virtual uint32_t AXIRBEError() = 0;
  virtual uint32_t AXIWFEError() = 0;
  virtual uint32_t AXIWFEError2() = 0;
  virtual uint32_t AXIWBEError() = 0;
  virtual void Mask(eRivuInterruptSource source) = 0;
  virtual void Unmask(eRivuInterruptSource source) = 0;
  virtual void SensorReset(uint64_t channel, bool on) = 0;
  virtual void SensorShutdown(uint64_t channel, bool on) = 0;
  virtual void SensorMIPICSIClockGating(uint64_t channel, bool on) = 0;
  virtual void SensorClockEnable(uint64_t channel, bool on, uint32_t rate) = 0;
  virtual uint32_t BEIFConfig(uint64_t pipe, eRivuBEIFChromaAlignment alignment, eRivuBEIFPixFormat format, int,
                              eRivuBEIFConfigInSel) = 0;
  virtual uint32_t CheckProcessingDestinations(uint32_t maxTicks) = 0;
  virtual uint32_t IspTimestampFrequency() = 0;
  virtual void IspClockOff() = 0;
  virtual uint64_t ClockToMicroSecondConvert(uint32_t ticks) = 0;
  virtual uint32_t IspTimerFrequency() = 0;
  virtual uint32_t IspSMBFrequency() = 0;
  virtual void SensorInterfaceQChainSet(uint64_t, uint64_t) {}
  virtual void SispBWROverride(bool, uint8_t, bool, uint8_t) {}
  virtual void SispLTROverride(bool, uint8_t, bool, uint8_t) {}
  virtual void SIFLatencyToleranceFactorSet(uint64_t, uint64_t) {}

  int Standby(bool) override { return 1; }

  // Test side: active callbacks of a source (0 for one without a list).
  uint64_t ActiveCount(int source) const;

 protected:
  struct sIrqCallbackEntry {
    uint32_t id;
    sIrqCallbackEntry* next;
    Callback callback;
    void* context;
  };
  struct sIrqCallbackList {
    sIrqCallbackEntry entries[kEntries];
    sIrqCallbackEntry* free;
    sIrqCallbackEntry* active;
    uint64_t count;
  };
  // Calls every active callback of `source` with `status` (the head, the
  // newest, first).
  void CallBack(int source, uint32_t status);
  // True when the id names an entry of a list; false (and a log line) else.
  bool IdValid(int id) const;

  RESOURCE lock = 0;
  sIrqCallbackList lists[kSources];
  uint32_t maskCount[kSources] = {};
  uint32_t goWord[kDataSources] = {};

  static CConfigDrv* instance;
};

class CConfigDrvWendo : public CConfigDrv {
 public:
  struct sIrqSourceDesc {
    uint32_t line, status, enable, mask;
  };

  CConfigDrvWendo(char const* name, CObject* parent, void* base);
  ~CConfigDrvWendo() override;

  int Reset() override;
  void ServiceRoutine(int line) override;
  uint32_t InterruptRegister(eRivuInterruptSource source, Callback callback, void* context) override;
  void InterruptUnregister(int id) override;
  void IRQSet(eRivuInterruptSource source) override;
  void IRQClearAll(eRivuInterruptSource source) override;
  void IRQEnable(eRivuInterruptSource source, uint32_t bits) override;
  void IRQDisable(eRivuInterruptSource source, uint32_t bits) override;
  uint32_t SourceGo(eDataSource source, eRegisterBank bank, eRegisterBank second) override;
  void DataDestinationConfig(eDataSource source, eDataDestination destination, eRegisterBank bank) override;
  void InSel(eInSel input, eDataDestination destination) override;
  void TimerConfig(bool enable, uint8_t divider) override;
  void TimeCodeGet(uint32_t* low, uint32_t* high) override;
  uint32_t AXIRFEError() override;
  uint32_t AXIRBEError() override;
  uint32_t AXIWFEError() override;
  uint32_t AXIWFEError2() override;
  uint32_t AXIWBEError() override;
  void Mask(eRivuInterruptSource source) override;
  void Unmask(eRivuInterruptSource source) override;
  void SensorReset(uint64_t, bool) override {}
  void SensorShutdown(uint64_t, bool) override {}
  void SensorMIPICSIClockGating(uint64_t, bool) override {}
  void SensorClockEnable(uint64_t, bool, uint32_t) override {}
  uint32_t BEIFConfig(uint64_t pipe, eRivuBEIFChromaAlignment alignment, eRivuBEIFPixFormat format, int,
                      eRivuBEIFConfigInSel) override;
  uint32_t CheckProcessingDestinations(uint32_t maxTicks) override;
  uint32_t IspTimestampFrequency() override;
  void IspClockOff() override;
  uint64_t ClockToMicroSecondConvert(uint32_t ticks) override;
  uint32_t IspTimerFrequency() override { return 24000000; }
  uint32_t IspSMBFrequency() override { return 24000000; }
  void SensorInterfaceQChainSet(uint64_t interface, uint64_t value) override;
  void SispBWROverride(bool enable0, uint8_t value0, bool enable1, uint8_t value1) override;
  void SispLTROverride(bool enable0, uint8_t value0, bool enable1, uint8_t value1) override;
  void SIFLatencyToleranceFactorSet(uint64_t interface, uint64_t factor) override;

  // The line table: first and second source of each line (-1: none).
  struct sLineRow {
    int source;
    sIrqSourceDesc first;
    int second;
    sIrqSourceDesc secondDesc;
  };
  static sLineRow const kLineTable[kLines];

 private:
  uint64_t Base() const { return reinterpret_cast<uintptr_t>(registerBase); }
  uint32_t Read(uint64_t offset) const;
  void Write(uint64_t offset, uint32_t value) const;
  // The descriptor of a source with a line, null (and a log line) else.
  sIrqSourceDesc const* Desc(int source, char const* what) const;
  bool GoSourceValid(int source, char const* what) const;
  void ServiceSource(int source);
  uint32_t AxiAck(uint64_t offset);
  void Override(uint64_t offset, bool enable0, uint8_t value0, bool enable1, uint8_t value1);

  sIrqSourceDesc placeholder = {0xFFFF, 0, 0, 0};
  int handles[kLines] = {};
  uint32_t extension[kDataSources] = {};
  sIrqSourceDesc store[kLineSources] = {};
  sIrqSourceDesc* desc[kLineSources] = {};
  // Data sources whose job-done bit (source 57, one bit per source from
  // 14) the service routine has taken since their last go.
  uint32_t jobsDone = 0;
};

// Makes the driver of this hardware generation, "WendoConfigDrv" at the
// front end's register base, under `parent`.
CConfigDrv* CConfigDrvHxInit(CObject* parent);
