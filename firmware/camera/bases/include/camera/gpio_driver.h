// A GPIO driver as the board configuration's GPIO map uses it: its lines
// by index, driven and read; reset, de-initialised; the converter channels
// a line carries and their readings (none on a driver without a
// converter); and the interrupt operations, which the drivers of this
// firmware answer with 1 (nothing done).
#pragma once

#include <cstdint>

class CGPIODriver {
 public:
  virtual ~CGPIODriver() = default;
  virtual char const* Name() const = 0;
  virtual unsigned long LineCount() const = 0;
  bool IndexValid(unsigned long index) const { return index < LineCount(); }
  virtual void GpioSet(unsigned long index, bool on) = 0;
  virtual uint32_t GpioRead(unsigned long index) = 0;
  virtual void Reset() {}
  virtual int Deinit() { return 0; }
  // The line's voltage and current channels (-1: none); false when it
  // carries neither.
  virtual bool GetAdcChannel(unsigned long index, int& voltageChannel, int& currentChannel) {
    (void)index;
    voltageChannel = currentChannel = -1;
    return false;
  }
  // One reading of a converter channel; 0 without a converter.
  virtual float GetOutputs(uint32_t channel, bool print) {
    (void)channel;
    (void)print;
    return 0;
  }
  virtual int IsrRegister(unsigned long, long) { return 1; }
  virtual int IsrUnregister(unsigned long, long) { return 1; }
  virtual int IsrClear(unsigned long) { return 1; }
};
