/*
 * Times a series of memory loops with two counters, stores the converted times, then starts the
 * timers or the interrupt that the copied mode selects. The interrupt handler afterwards counts in
 * data words that Main clears, so Main has to run first. All memory traffic goes through one pair
 * of accessors: addresses in the data window land in the local array, others go to the callbacks,
 * and without a read callback they read as 0.
 */
#include "camera/bes_sensor_program.h"

// The multiplication and shift divide by 240000, so the result is ticks * 2132 / 240000 rounded
// down: 1000 ticks give 2132000 / 240000 = 8. From 2014525 ticks on, the 32-bit product wraps and
// the result starts again from 0.
uint32_t CBesSensorProgram::Convert(uint32_t ticks) {
  uint32_t const scaled = ticks * 2132u;  // 32 bits, as the core multiplies
  return static_cast<uint32_t>((uint64_t{scaled} * 0x45E7B273u) >> 48);
}

uint32_t CBesSensorProgram::Data(uint32_t address) const {
  return address >= kData && address - kData < kDataBytes ? data[(address - kData) / 4] : 0;
}

uint32_t CBesSensorProgram::Get(uint32_t address) {
  if (address >= kData && address - kData < kDataBytes) return data[(address - kData) / 4];
  return read ? read(context, address) : 0;
}

void CBesSensorProgram::Put(uint32_t address, uint32_t value) {
  if (address >= kData && address - kData < kDataBytes) {
    data[(address - kData) / 4] = value;
    return;
  }
  if (write) write(context, address, value);
}

template <typename Loop>
void CBesSensorProgram::Measure(uint32_t result, Loop loop) {
  // The unsigned differences stay right across one wrap of a counter: 0x10 - 0xFFFFFFF0 is 0x20.
  uint32_t const a0 = Get(kCounterA), b0 = Get(kCounterB);
  loop();
  uint32_t const a1 = Get(kCounterA), b1 = Get(kCounterB);
  Put(result, Convert(a1 - a0));
  Put(result + 4, Convert(b1 - b0));
}

void CBesSensorProgram::Main() {
  for (uint32_t i = 0; i < kResultCount; ++i) Put(kResults + 4 * i, 0xA5A5A5A5);
  for (uint32_t i = 0; i < 9; ++i) Put(kData + 4 * i, 0);
  // The switch at the end uses this copy, so a change of the mode during the loops does not alter
  // the case taken.
  Put(kModeCopy, Get(kMode));
  Put(kTimer1Control, 0);
  Put(kTimer2Control, 0);
  // Stack-memory reads.
  uint32_t volatile stack[25];
  for (uint32_t i = 0; i < 25; ++i) stack[i] = i;
  uint32_t last = 0;
  Measure(0x40268048, [&] {
    for (uint32_t round = 0; round < 400; ++round)
      for (uint32_t i = 0; i < 25; ++i) last = stack[i];
  });
  Put(0x402680C8, last);
  Put(0x402680CC, stackPointer);
  Measure(0x40268050, [&] {
    for (uint32_t i = 0; i < 10000; ++i) Get(kMeasured);
  });
  Measure(0x40268058, [&] {
    for (uint32_t i = 0; i < 10000; ++i) Put(kMeasured, 0x5A5A5A5A);
  });
  uint32_t volatile reloaded = 0x3C3C3C3C;
  Measure(0x40268060, [&] {
    for (uint32_t i = 0; i < 10000; ++i) Put(kMeasured, reloaded);
  });
  Measure(0x40268068, [&] {
    for (uint32_t i = 0; i < 10001; ++i) Get(kCounterA);
  });
  Measure(0x40268070, [&] {
    for (uint32_t i = 0; i < 10000; ++i) Put(kSelfWritten, Get(kSelfWritten));
  });
  uint32_t volatile count = 0;
  Measure(0x40268078, [&] {
    for (uint32_t i = 0; i < 10000; ++i) count = count + 1;
  });
  Put(0x402680C8, count);
  // Where the counters live.
  Put(0x402680E0, kData);
  Put(0x402680E4, kData);
  Put(0x402680E8, kData);
  Put(0x402680EC, 0x10000028);
  switch (Data(kModeCopy)) {
    case 1:
      Put(kSetEnable, 1u << 8);
      Set(kTimerEnable, 1u << 8);
      Put(kTimer1Period, 0xFFFF);
      Put(kTimer1Control, 0x81);
      break;
    case 2:
    case 4:
      Put(kSetEnable, 1u << 8 | 1u << 9);
      Set(kTimerEnable, 1u << 8 | 1u << 9);
      Put(kTimer1Period, 0x2FFFFF);
      Put(kTimer1Control, 1);
      Put(kTimer2Period, 500);
      Put(kTimer2Control, 0x81);
      break;
    case 3:
      // An enable word covers 32 interrupts, so 46 is bit 14 of the second word.
      Put(kSetEnable + 4, 1u << (46 - 32));
      Set(kTimerPeripheral, 1u << 13);
      break;
    default:
      break;
  }
}

void CBesSensorProgram::Interrupt(unsigned n) {
  if (n == 46) {
    Set(kPeripheral, 1u << 13);
    Put(kCount46, Data(kCount46) + 1);
    for (uint32_t i = 0; i < 4; ++i) Put(0x40268090 + 4 * i, 0xF1F1F1F1);
    Put(0x402680A0, Data(kCount46));
    Put(0x402680A4, kCount46);
  } else if (n == 9) {
    Put(kCount9, Data(kCount9) + 1);
    Set(kTimerAck, 1u << 9);
  } else if (n == 8) {
    // Timer 2 stops before the count of interrupt 9 is read. If both timers tick at one rate, a
    // period of 500 gives about 6291 counts in 0x2FFFFF ticks, and 3145727 / 6291 returns 500. A
    // count of 0 stores 0.
    Put(kTimer2Control, 0);
    Clear(kTimerEnable, 1u << 9);
    Set(kTimerAck, 1u << 9);
    uint32_t const nine = Data(kCount9);
    Put(0x40268084, nine ? 0x2FFFFFu / nine : 0);
    Put(0x402680C4, nine);
    Put(kCount8, Data(kCount8) + 1);
    for (uint32_t i = 0; i < 4; ++i) Put(0x402680B0 + 4 * i, 0xF3F3F3F3);
    Put(0x402680C0, Data(kCount8));
    Put(kTimer1Control, 0);
    Clear(kTimerEnable, 1u << 8);
    Set(kTimerAck, 1u << 8);
  }
}
