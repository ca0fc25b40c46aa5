// The bus device a sensor driver reads its chip through: one-byte register
// accesses, and a read program that reads the chip's FIFO data port over
// and over, each completed read kept with its completion time (24 MHz
// ticks) until the driver takes it.
//
// A program is four words, as the drivers build them: the register to
// read, 0xFF030000, 0, and 0xFF010000 | the read length in bytes.
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"
#include "Kavren/i2c.h"

inline constexpr uint32_t KAVREN_SENSOR_READ_MAX = 960;
inline constexpr uint32_t KAVREN_SENSOR_READS_KEPT = 2;

struct SensorBusRead {
  uint64_t ticks;
  uint32_t length;
  uint8_t data[KAVREN_SENSOR_READ_MAX];
};

class SensorBus {
 public:
  virtual ~SensorBus() = default;
  virtual uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) = 0;
  virtual uint32_t writeRegisters(uint8_t reg, const void* data, uint32_t length) = 0;
  // Runs `program` every `period_us`; `done(context)` after each completed
  // read. A running program is replaced.
  virtual uint32_t startProgram(const uint32_t program[4], uint32_t period_us, void (*done)(void*), void* context) = 0;
  virtual void stopProgram() = 0;
  // A write program on the device's second channel: the `length` bytes at
  // `data` (read at each run, so the caller may change them) written to
  // `reg` every `period_us`, `done(context)` after each write. A running
  // one is replaced. A device without the channel answers 0xE00002C7.
  virtual uint32_t startWriteProgram(uint8_t reg, const uint8_t* data, uint32_t length, uint32_t period_us,
                                     void (*done)(void*), void* context) {
    (void)reg, (void)data, (void)length, (void)period_us, (void)done, (void)context;
    return 0xE00002C7;
  }
  virtual void stopWriteProgram() {}
  virtual bool hasWriteProgram() const { return false; }
  // The oldest completed read not yet taken (null when none); it stays
  // valid until the next take.
  const SensorBusRead* take();
  // Completed reads the driver did not take in time.
  uint64_t overflows() const { return overflows_; }

 protected:
  // A completed read's place (the oldest untaken one when all are full).
  SensorBusRead* slotForRead();
  void dropAll() { count_ = 0; }

 private:
  SensorBusRead reads_[KAVREN_SENSOR_READS_KEPT] = {};
  SensorBusRead taken_ = {};
  uint32_t first_ = 0, count_ = 0;
  uint64_t overflows_ = 0;
};

// The bus device on an I2C bus: register accesses through an i2cdevice,
// the program on a run-loop timer, its FIFO read split into transfers the
// I2C controller takes (at most 60 bytes each).
class I2cSensorBus : public SensorBus {
 public:
  void init(const kavren_i2c_bus* bus, uint8_t address7, RunLoop* loop);
  uint32_t bind() { return device_.bind(); }
  uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) override;
  uint32_t writeRegisters(uint8_t reg, const void* data, uint32_t length) override;
  uint32_t startProgram(const uint32_t program[4], uint32_t period_us, void (*done)(void*), void* context) override;
  void stopProgram() override;
  uint32_t startWriteProgram(uint8_t reg, const uint8_t* data, uint32_t length, uint32_t period_us, void (*done)(void*),
                             void* context) override;
  void stopWriteProgram() override;
  bool hasWriteProgram() const override { return true; }

 private:
  static void Tick(void* self, RunLoopEventSource*);
  static void WriteTick(void* self, RunLoopEventSource*);
  TimerRunLoopEventSource write_timer_ = {};
  bool write_added_ = false;
  uint8_t write_reg_ = 0;
  const uint8_t* write_data_ = nullptr;
  uint32_t write_length_ = 0;
  void (*written_)(void*) = nullptr;
  void* written_context_ = nullptr;
  i2cdevice device_;
  RunLoop* loop_ = nullptr;
  TimerRunLoopEventSource timer_ = {};
  bool added_ = false;
  uint32_t program_[4] = {};
  void (*done_)(void*) = nullptr;
  void* context_ = nullptr;
};

// A program's read register and length (0 when the words are not a read).
bool KAVREN_sensor_program_read(const uint32_t program[4], uint8_t* reg, uint32_t* length);
