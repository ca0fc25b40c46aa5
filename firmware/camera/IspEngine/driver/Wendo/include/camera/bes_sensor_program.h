// The sensor core's diagnostic program: it times a set of register and
// memory access loops against two free-running counters, publishes the
// results in its result registers, then, by the mode word it read at
// start, arms its timers or a peripheral interrupt and counts their
// interrupts. Built for the host as well: the core's bus is the caller's
// (two callbacks on core addresses), its 4 KiB data memory the program's
// own (addresses from 0x10000000).
#pragma once

#include <cstdint>

class CBesSensorProgram {
 public:
  using Read = uint32_t (*)(void* context, uint32_t address);
  using Write = void (*)(void* context, uint32_t address, uint32_t value);

  static constexpr uint32_t kResults = 0x40268048, kResultCount = 42, kMode = 0x40268040;
  static constexpr uint32_t kMeasured = 0x40284038, kCounterA = 0x40000078, kCounterB = 0x40000074;
  static constexpr uint32_t kSelfWritten = 0x4000030C, kPeripheral = 0x40000054;
  static constexpr uint32_t kTimerEnable = 0x50010010, kTimerPeripheral = 0x50010014, kTimerAck = 0x5001001C;
  static constexpr uint32_t kTimer1Control = 0x50010060, kTimer1Period = 0x50010064;
  static constexpr uint32_t kTimer2Control = 0x50010068, kTimer2Period = 0x5001006C;
  static constexpr uint32_t kSetEnable = 0xE000E100;
  static constexpr uint32_t kData = 0x10000000, kDataBytes = 0x1000;
  static constexpr uint32_t kCount46 = 0x10000000, kCount9 = 0x10000004, kCount8 = 0x10000008,
                            kModeCopy = 0x10000024;

  CBesSensorProgram(Read read, Write write, void* context, uint32_t stackPointer = 0x10000F00)
      : read(read), write(write), context(context), stackPointer(stackPointer) {}

  // The main routine up to its wait for interrupts.
  void Main();
  // Interrupts 8, 9 and 46; others wait forever (nothing happens).
  void Interrupt(unsigned n);
  uint32_t Data(uint32_t address) const;
  // The counter difference in the results' unit.
  static uint32_t Convert(uint32_t ticks);

 private:
  uint32_t Get(uint32_t address);
  void Put(uint32_t address, uint32_t value);
  void Set(uint32_t address, uint32_t bits) { Put(address, Get(address) | bits); }
  void Clear(uint32_t address, uint32_t bits) { Put(address, Get(address) & ~bits); }
  template <typename Loop>
  void Measure(uint32_t result, Loop loop);

  Read read;
  Write write;
  void* context;
  uint32_t stackPointer;
  uint32_t data[kDataBytes / 4] = {};
};
