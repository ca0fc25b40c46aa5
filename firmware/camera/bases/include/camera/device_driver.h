// The bases of every device driver of the camera: a device known by an id
// or by a register block (with up to two banks), its calibration data, an
// error counter; and the peripheral base of a device reached through a bus
// controller, which a driver can swap for a while and restore.
#pragma once

#include <cstdint>

#include "yomble/object.h"

class CSMBusController;

// The board's GPIO lines of one device's power rails; 0xFFFF (or more) is
// "no line".
struct sPowerRailInfo {
  static constexpr uint16_t kNoLine = 0xFFFF;
  uint16_t lines[10];
};
static_assert(sizeof(sPowerRailInfo) == 20);

enum eRegisterBankSelection : uint32_t { kRegisterBank0 = 0, kRegisterBank1 = 1 };

class CDeviceDriver : public CObject {
 public:
  static constexpr uint64_t kNoId = 0xFFFFFFFF;

  // One register block; two banks; a bus device known by its id.
  CDeviceDriver(char const* name, CObject* parent, void* base);
  CDeviceDriver(char const* name, CObject* parent, void* bank0, void* bank1);
  CDeviceDriver(char const* name, CObject* parent, unsigned long id);

  using CObject::Info;
  int Info() const override;
  virtual uint32_t IDGet() const { return 0xFFFFFFFF; }
  virtual uint32_t SecondIDGet() const { return 0xFFFFFFFF; }
  uint32_t NVMDataSizeGet() const { return nvmDataSize; }
  uint8_t* NVMDataPtrGet() const { return nvmData; }
  uint32_t ErrorCountGet() const { return errorCount; }
  void ErrorCountAdd(uint32_t n) { errorCount += n; }
  void ErrorCountReset() { errorCount = 0; }
  // The events the driver's interrupt path counted; a resume clears it.
  uint32_t EventCountGet() const { return eventCount; }
  virtual void EventCountClear() { eventCount = 0; }
  void* RegisterBaseGet() const { return registerBase; }
  virtual int Reset() = 0;
  virtual int Standby(bool enter) = 0;
  uint32_t IsBusDevice() const { return isBusDevice; }
  uint32_t BankInUse() const { return bankInUse; }
  uint32_t BankInUseIsUpper() const { return bankInUseIsUpper; }

  // A table of (offset, value) 32-bit word pairs written at the register
  // base (or `base`) plus each offset; a trailing odd word is not written.
  void RegisterSettingsLoad(void const* table, unsigned long sizeBytes) const;
  static void RegisterSettingsLoad(void const* base, void const* table, unsigned long sizeBytes);
  // Bank 0 or 1; any other value changes nothing.
  void RegisterBankSelect(eRegisterBankSelection bank);

 protected:
  uint64_t id = kNoId;
  void* registerBase = nullptr;
  void* bank0Base = nullptr;
  void* bank1Base = nullptr;
  uint32_t bankInUse = 0;
  uint32_t bankInUseIsUpper = 0;
  uint32_t isBusDevice = 0;
  uint8_t* nvmData = nullptr;
  uint32_t nvmDataSize = 0;
  uint32_t errorCount = 0;
  uint32_t eventCount = 0;
};

class CDeviceDriverPeripheral : public CDeviceDriver {
 public:
  CDeviceDriverPeripheral(char const* name, CObject* parent, void* base) : CDeviceDriver(name, parent, base) {}
  CDeviceDriverPeripheral(char const* name, CObject* parent, unsigned long id) : CDeviceDriver(name, parent, id) {}

  virtual void BusControllerSet(CSMBusController* bus) { busController = bus; }
  virtual void BusControllerRestore() { busController = defaultBusController; }
  CSMBusController* BusControllerGet() const { return busController; }
  void PeripheralNoOp() {}
  virtual void PowerRailUpdate(sPowerRailInfo const*) {}
  virtual void PowerOn() {}
  virtual void PowerOff() {}

 protected:
  CSMBusController* busController = nullptr;
  CSMBusController* defaultBusController = nullptr;
};
