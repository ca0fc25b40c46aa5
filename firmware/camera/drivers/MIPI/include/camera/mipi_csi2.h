// The MIPI CSI-2 receivers: `CMipiCsi2`, the generic driver with its simple
// register layout and interrupt handler, and `CMipiCsi2_Wendo`, the driver
// of this generation (controller at 0x22BAB4000 + 0x400 n, wrapper at
// 0x22BAB8000 + 0x2000 n, line 18 + n), which brings up the D-PHY through
// its test interface, sets the data format, lanes and frame size, and
// counts and reports the receiver's errors. The capture installs a
// callback that gets every interrupt's status.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"
#include "camera/fe_types.h"

enum eCSI2IntSrc : int {};
enum eCSO2LaneCnt : int {};

class CMipiCsi2 : public CDeviceDriver {
 public:
  using Callback = void (*)(void* context, unsigned int, unsigned int status);

  CMipiCsi2(char const* name, CObject* parent, void* base, int line);
  ~CMipiCsi2() override;

  int Reset() override;
  int Standby(bool) override { return 0; }
  virtual void InstallCallback(Callback callback, void* context);
  virtual void InterruptEnable(eCSI2IntSrc source);
  virtual void InterruptDisable(eCSI2IntSrc source);
  virtual void ClearAllInt();
  virtual void AnalogControl(uint16_t a, uint16_t b);
  virtual void DataFormatSet(eFEPixelFormat format);
  virtual void DataLaneCountSet(eCSO2LaneCnt lanes);
  virtual void ResolSet(uint32_t a, uint32_t b);
  virtual void ShadowRegistersUpdate();
  virtual void DphyControl(bool on, eCSO2LaneCnt lanes, uint8_t value, uint32_t bitRate);
  virtual void DphyPolarityControlData(uint32_t) {}
  virtual void DphyPolarityControlClock(bool) {}
  virtual void OnOff(bool on);
  virtual uint32_t VersionGet();
  virtual void AllRegRecover();
  virtual uint32_t ErrorRecover();
  virtual void ErrorReport();
  virtual uint32_t ErrorCheck() { return 0; }

  static int ISR(void* context);

 protected:
  uint64_t Base() const { return reinterpret_cast<uintptr_t>(registerBase); }
  int handle = 0;
  Callback callback = nullptr;
  void* callbackContext = nullptr;
  uint32_t lastStatus = 0;
  int line = 0;
};

class CMipiCsi2_Wendo : public CMipiCsi2 {
 public:
  static constexpr uint64_t kController = 0x22BAB4000ull, kControllerStep = 0x400;
  static constexpr uint64_t kWrapper = 0x22BAB8000ull, kWrapperStep = 0x2000;
  static constexpr int kFirstLine = 18;

  // The D-PHY's range code of a bit rate (the rows' thresholds in bit/s).
  static uint8_t RangeCode(uint32_t bitRate);

  CMipiCsi2_Wendo(char const* name, CObject* parent, void* controllerBase, void* secondBase, int line);
  ~CMipiCsi2_Wendo() override;

  int Reset() override;
  int Standby(bool) override { return 0; }
  void InterruptEnable(eCSI2IntSrc source) override;
  void InterruptDisable(eCSI2IntSrc source) override;
  void ClearAllInt() override;
  void AnalogControl(uint16_t, uint16_t) override {}
  void DataFormatSet(eFEPixelFormat format) override;
  void DataLaneCountSet(eCSO2LaneCnt lanes) override;
  void ResolSet(uint32_t a, uint32_t b) override;
  void ShadowRegistersUpdate() override {}
  void DphyControl(bool on, eCSO2LaneCnt lanes, uint8_t value, uint32_t bitRate) override;
  void DphyPolarityControlData(uint32_t mask) override;
  void DphyPolarityControlClock(bool invert) override;
  void OnOff(bool on) override;
  uint32_t VersionGet() override;
  void AllRegRecover() override {}
  uint32_t ErrorRecover() override { return 0; }
  void ErrorReport() override;
  uint32_t ErrorCheck() override;

  static int ISR(void* context);
  uint8_t Index() const { return index; }

 private:
  uint32_t Ctl(uint64_t offset) const;
  void SetCtl(uint64_t offset, uint32_t value) const;
  uint32_t Wrap(uint64_t offset) const;
  void SetWrap(uint64_t offset, uint32_t value) const;
  void TestWrite(uint8_t page, uint8_t code, uint8_t data) const;

  uint64_t controller = 0;
  uint64_t wrapper = 0;
  uint8_t index = 0;
};
