// The hub's register-sequence engine: channels that each clock a command
// buffer in memory out on their SPI target, once or periodically from the
// channel's own timer, and write the answers with a time stamp into a
// response ring in memory.
//
// Registers (32-bit): 0x00 global control (bit 0 enable, bit 8 halt; bit 4
// idle reads 1), 0x04 select polarity, 0x08 configuration, 0x0C/0x10 error
// status, 0x14 type-0 and 0x18 type-1 interrupt status (bit 2 x channel,
// write 1 to clear), 0x20 latched error. Channel c at 0x100 + 0x80 c:
// +0x00 control (bit 0 enable, bit 1 stopped (read), bit 4 start (write) /
// running (read), bit 6 type-0 and bit 8 type-1 interrupt enable, bit 10
// ring overflow, bit 11 ring full), +0x0C selector, +0x10 options, +0x1C
// timer (bits 0-29 the period in engine cycles minus 1, bit 31 on),
// +0x20/0x24 the parameter block's address (its first word's flags give
// the word width: 0x8000 16 bits, 0x10000 32 bits, else 8), +0x28/0x2C
// the command buffer, +0x30 its word count (bit 20 ring mode), +0x34/0x38
// the response ring, +0x3C words per entry (bit 20 resets the ring), +0x40
// /0x44 write pointer, +0x48/0x4C read pointer (addresses, low word then
// high word), +0x50 ring size in words.
//
// A run takes the target's select for the whole command buffer: one bus
// word per command word, the answer word stored in its place. An entry is
// two time-stamp words ((ticks >> 32) & 0x3FFFFF, ticks & 0xFFFFFFFF),
// then the answers; a ring whose read pointer the next entry would pass
// sets the overflow bit and the entry is lost. The engine clock is the
// 24-MHz time base.
//
// A run that meets a missing acknowledge on its I2C bus ends without an
// entry or a completion: bit 0 of the error status is set, the channel's
// error time (+0x14/+0x18) is the clock, and the companion's line (the I2C
// bus controller's companion, which sees the bus) is raised until the
// global control has bits 0x11000000 set (the companion's reset).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sensorhub/i2c.h"
#include "soc/device.h"
#include "soc/interrupt.h"

namespace sensorhub {

// A target on an SPI channel: select, bytes exchanged, deselect.
class SpiTarget {
 public:
  virtual ~SpiTarget() = default;
  virtual void Select() = 0;
  virtual uint8_t Transfer(uint8_t out) = 0;
  virtual void Deselect() = 0;
};

// An I2C register chip model on SPI: the first byte after select is the
// register (bit 7 set for a read), then data bytes out or in with the
// chip's own auto-increment.
class SpiRegisterTarget : public SpiTarget {
 public:
  explicit SpiRegisterTarget(I2cSlave* chip) : chip_(chip) {}
  void Select() override;
  uint8_t Transfer(uint8_t out) override;
  void Deselect() override;
  // Every byte the bus carried to the target, selects as 0x100.
  std::vector<uint32_t> log;

 private:
  I2cSlave* chip_;
  bool addressed_ = false, reading_ = false;
};

// A channel's I2C bus (an I2C-type engine): the command words are the I2C
// controller's (bits 0-7 a byte or a read's count, 0x100 START with the
// address byte, 0x200 STOP, 0x400 READ), and each byte read is one answer
// word. A read from an address nobody answers gives 0xFF bytes, unless the
// bus is set to see the missing acknowledge: then the run ends there
// (`nacked`).
class ScmI2cBus {
 public:
  void AddSlave(uint8_t address7, I2cSlave* slave) { slaves_[address7] = slave; }
  void RemoveSlave(uint8_t address7) { slaves_.erase(address7); }
  void SetNackAbsent(bool on) { nack_absent_ = on; }
  std::vector<uint32_t> Run(const uint32_t* words, uint32_t count, bool* nacked = nullptr);
  // Every command word the bus carried.
  std::vector<uint32_t> log;

 private:
  std::map<uint8_t, I2cSlave*> slaves_;
  bool nack_absent_ = false;
};

class ScmEngine : public soc::Device {
 public:
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint32_t kChannels = 8;
  using Memory = std::function<uint8_t*(uint64_t physical, uint64_t size)>;
  using Clock = std::function<uint64_t()>;
  using Scheduler = std::function<void(uint64_t ticks, std::function<void()> event)>;

  ScmEngine(Memory memory, Clock clock, Scheduler schedule);

  soc::InterruptLine& type0_irq() { return irq0_; }
  soc::InterruptLine& type1_irq() { return irq1_; }
  soc::InterruptLine& error_irq() { return error_; }
  soc::InterruptLine& companion_irq() { return companion_; }

  // Test side.
  void AttachTarget(uint32_t channel, SpiTarget* target);
  void AttachI2c(uint32_t channel, ScmI2cBus* bus);
  // Runs take no effect and complete never (a stuck engine).
  void SetStuck(bool stuck);
  uint32_t runs(uint32_t channel) const;

 private:
  static uint64_t Channel(uint32_t c) { return 0x100 + 0x80 * uint64_t(c); }
  uint64_t Address(uint64_t offset) const;
  void Run(uint32_t c);
  // False when the run ended on a missing acknowledge.
  bool Transfer(uint32_t c);
  void Arm(uint32_t c);
  void Evaluate();

  Memory memory_;
  Clock clock_;
  Scheduler schedule_;
  soc::InterruptLine irq0_, irq1_, error_, companion_;
  bool nacked_ = false;
  SpiTarget* targets_[kChannels] = {};
  ScmI2cBus* i2c_[kChannels] = {};
  uint32_t runs_[kChannels] = {};
  uint32_t generation_[kChannels] = {};
  bool stuck_ = false;
};

}  // namespace sensorhub
