// The IMX313 driver: a chip of the IMX303 line at 0x20, on the IMX303's
// operations with its own tables (ES1 and later silicon by 0x0008), SIFR
// in modes 4 and 7 on both silicons, its agile-link steps (later silicon
// writes its own block in the first step), the module tag 0x4305, its
// focus-limit rules, the extended-base record, swing 400 mV and its link
// channel rule.
#pragma once

#include <cstdint>

#include "camera/imx303.h"

class CImageSensorIMX313 : public CImageSensorIMX303 {
 public:
  static constexpr uint32_t kChip = 0x313;
  static constexpr uint16_t kAddress = 0x20;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);

  CImageSensorIMX313(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  uint32_t IDGet() const override { return kChip; }
  uint32_t MipiFreqConfigSet(unsigned long index) override;
  void SensorAgileMipiTrigger() override;
  uint32_t GetLPDPChannelAssignment(int channel) override;

 protected:
  sCImageSensorConfig const* Table() const override;
  sReadOut const* ReadOutRow(unsigned long mode) const override;
  bool SifrMode(unsigned long mode) const override { return mode == 4 || mode == 7; }
  uint16_t DefaultSwing() const override { return 400; }
  char const* ModelText() const override { return "IMX313"; }
  uint32_t EccOffBit() const override { return 2; }
  uint16_t ModuleTag() const override { return 0x4305; }
  uint8_t LastRowDefault() const override { return 0x08; }
  void QuietLineDefaults(uint32_t mode) override;
  void FocusLimits() override;
  uint32_t ChipWord() const override { return 0x01000178; }
  uint32_t BusAddress() const override { return kAddress; }
  bool LscSumAddsHeader() const override { return false; }
  uint16_t Es1StreamingPair() const override { return 0x0202; }
};
