// The configuration driver: the time base every time stamp of the image
// goes through (timer frequency in MHz, the 64-bit time code, ticks to
// microseconds), and the interrupt-source interface of the accelerator
// block. No source of this image is wired: every source points at the
// placeholder description, so set, enable and disable touch only register
// offset 0 with a zero mask.
#pragma once

#include <cstdint>

#include "durlo/device_drv.h"

using eRivuInterruptSource = uint32_t;
using tConfigDrvCallback = int (*)(void* context, uint32_t value, eRivuInterruptSource source);

// Bus addresses of the time base and the accelerator register block.
constexpr uint64_t kNuvoRegisterBase = 0x281C00000ull;
constexpr uint64_t kNuvoTimerFrequency = 0x281160020ull;  // u32, MHz
constexpr uint64_t kNuvoTimeCodeLow = 0x281170000ull;
constexpr uint64_t kNuvoTimeCodeHigh = 0x281170004ull;

class CConfigDrv : public CDeviceDriver {
 public:
  static constexpr int kCallbackEntries = 8;
  static constexpr int kSources = 256;

  // The singleton, created on first use (parent null: the root object).
  static CConfigDrv* Instance(CObject* parent);
  static CConfigDrv* instance;

  CConfigDrv(char const* name, CObject* parent, uint64_t base);
  ~CConfigDrv() override;

  virtual void ServiceRoutine(int) = 0;
  virtual int InterruptRegister(eRivuInterruptSource source, tConfigDrvCallback callback, void* context);
  virtual void InterruptUnregister(int handle);
  virtual void IRQSet(eRivuInterruptSource source) = 0;
  virtual void IRQEnable(eRivuInterruptSource source, uint32_t bits) = 0;
  virtual void IRQDisable(eRivuInterruptSource source, uint32_t bits) = 0;
  virtual void Unnamed0() = 0;  // a slot of the family that does nothing
  virtual void TimeCodeGet(uint32_t* low, uint32_t* high) const = 0;
  // The bus error reports of the block's read and write ports.
  virtual uint32_t AXIRFEError() const = 0;
  virtual uint32_t AXIRBEError() const = 0;
  virtual uint32_t AXIWFEError() const = 0;
  virtual uint32_t AXIWFEError2() const = 0;
  virtual uint32_t AXIWBEError() const = 0;
  virtual void Mask(eRivuInterruptSource source) = 0;
  virtual void Unmask(eRivuInterruptSource source) = 0;
  virtual uint32_t IspTimestampFrequency() = 0;
  virtual uint32_t ClockToMicroSecondConvert(uint32_t ticks) = 0;
  virtual uint32_t IspTimerFrequency() = 0;

  int ActiveCallbacks() const { return active_; }

 protected:
  virtual uint32_t SourceMask(eRivuInterruptSource) const { return 0; }
  void* mutex_ = nullptr;

 private:
  struct Entry {
    uint32_t handle;
    Entry* next;
    tConfigDrvCallback callback;
    void* context;
  };
  Entry entries_[kCallbackEntries];
  Entry* free_ = nullptr;
  Entry* activeList_ = nullptr;
  int active_ = 0;
};

class CConfigDrvWendo : public CConfigDrv {
 public:
  struct SourceDesc {
    uint32_t irq;
    uint32_t setOffset;
    uint32_t enableOffset;
    uint32_t mask;
  };
  static const SourceDesc kPlaceholder;

  CConfigDrvWendo(char const* name, CObject* parent, uint64_t base);

  int Reset() override { return 0; }
  int Standby(bool) override { return 1; }
  void ServiceRoutine(int) override {}
  int InterruptRegister(eRivuInterruptSource source, tConfigDrvCallback callback, void* context) override;
  void InterruptUnregister(int handle) override;
  void IRQSet(eRivuInterruptSource source) override;
  void IRQEnable(eRivuInterruptSource source, uint32_t bits) override;
  void IRQDisable(eRivuInterruptSource source, uint32_t bits) override;
  void Unnamed0() override {}
  void TimeCodeGet(uint32_t* low, uint32_t* high) const override;
  // No bus error is reported by this block.
  uint32_t AXIRFEError() const override { return 0; }
  uint32_t AXIRBEError() const override { return 0; }
  uint32_t AXIWFEError() const override { return 0; }
  uint32_t AXIWFEError2() const override { return 0; }
  uint32_t AXIWBEError() const override { return 0; }
  void Mask(eRivuInterruptSource source) override;
  void Unmask(eRivuInterruptSource source) override;
  uint32_t IspTimestampFrequency() override { return IspTimerFrequency(); }
  uint32_t ClockToMicroSecondConvert(uint32_t ticks) override;
  uint32_t IspTimerFrequency() override;

  uint32_t UnmaskCount(eRivuInterruptSource source) const { return source < kSources ? unmask_[source] : 0; }

 protected:
  uint32_t SourceMask(eRivuInterruptSource source) const override;

 private:
  uint32_t unmask_[kSources] = {};
  SourceDesc const* desc_[kSources];
};

CConfigDrv* CConfigDrvHxInit(CObject* parent);
