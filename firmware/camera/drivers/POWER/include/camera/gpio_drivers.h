// The camera's two GPIO drivers.
//
// CGPIODriverTolvar: the 26 lines and the converter of the camera power
// chip (I2C address 0x40, 16-bit register addresses), reached over any bus
// controller. Lines 11-23 are power rails whose voltage and current the
// converter measures (GetAdcChannel).
//
// CGPIODriverISP: the ISP's 14 on-chip lines (registers of the GPIO block
// at 0x22BAA4000): lines 0-3 active low in bit 0, lines 4-13 driven with
// 0x41 / 0 and read in bit 0.
//
// Each exists once (Instance()); a line outside the driver's table touches
// no register (GpioRead gives 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/gpio_driver.h"

class CObject;
class CSMBusController;

class CGPIODriverTolvar : public CGPIODriver {
 public:
  static constexpr uint8_t kAddress = 0x40;
  static constexpr unsigned long kLines = 26;
  static constexpr uint16_t kAdcChannel = 0x4000, kAdcResult = 0x4001, kAdcStatus = 0x415A;
  // SpecialFn's operation and the first argument that asks for the whole
  // converter dump.
  static constexpr uint64_t kAdcDebug = 0xADC, kAdcDumpAll = 0xAB0C;
  static constexpr size_t kDumpChannels = 45;
  enum AdcKind : uint8_t { kUnsupported = 0, kMilliVolt1 = 1, kMilliVolt2 = 2, kMicroAmp3 = 3, kMicroAmp4 = 4,
                           kCelsius = 5 };
  struct AdcConversion {
    uint8_t kind;
    int16_t offset;
    int16_t gain;
  };

  CGPIODriverTolvar(char const* name, CObject* parent, CSMBusController* bus);
  ~CGPIODriverTolvar() override;

  char const* Name() const override { return name; }
  unsigned long LineCount() const override { return kLines; }
  void GpioSet(unsigned long line, bool on) override;
  uint32_t GpioRead(unsigned long line) override;
  void Reset() override {}

  // One conversion of `channel`: millivolts, microamperes or degrees
  // Celsius by the channel's kind; 0 for an unsupported channel, a
  // conversion that never finishes or a result flagged invalid or
  // overflowed (each logged).
  float GetOutputs(uint32_t channel, bool print) override;
  // The rail lines' voltage and current channels (-1: none); true for
  // lines 11-23.
  static bool RailAdcChannels(uint64_t line, int& voltageChannel, int& currentChannel);
  bool GetAdcChannel(unsigned long line, int& voltageChannel, int& currentChannel) override {
    return RailAdcChannels(line, voltageChannel, currentChannel);
  }
  static AdcConversion Conversion(uint32_t channel);
  static uint8_t const* DumpList();
  // Measures and prints the `count` channels of `list` (firmware callers).
  void Dump(uint8_t const* list, size_t count);
  // Operation 0xADC: first kAdcDumpAll (second 0) dumps the 45 channels,
  // any other first with second 0 measures channel `first`. Always 0.
  unsigned long SpecialFn(uint64_t param, uint64_t first, uint64_t second, uint64_t);

  static CGPIODriverTolvar* Instance() { return instance; }

 private:
  bool ReadBytes(uint16_t reg, uint8_t* out, size_t len);
  static CGPIODriverTolvar* instance;
  char const* name;
  CSMBusController* bus;
};

class CGPIODriverISP : public CGPIODriver {
 public:
  static constexpr uint64_t kBase = 0x22BAA4000ull;
  static constexpr unsigned long kLines = 14;

  CGPIODriverISP(char const* name, CObject* parent);
  ~CGPIODriverISP() override;

  char const* Name() const override { return name; }
  unsigned long LineCount() const override { return kLines; }
  void GpioSet(unsigned long line, bool on) override;
  uint32_t GpioRead(unsigned long line) override;
  int Configure(uint32_t, uint32_t) { return 0; }
  // The line's register (offset from the block); 0 for a line outside.
  static uint64_t LineRegister(unsigned long line);

  static CGPIODriverISP* Instance() { return instance; }

 private:
  static CGPIODriverISP* instance;
  char const* name;
};
