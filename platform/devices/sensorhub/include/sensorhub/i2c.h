// The hub's I2C block and the slaves on its bus.
//
// Bus side (32-bit registers): 0x00 command FIFO (one command word per
// byte on the bus: bits 0-7 the byte or a read count, 0x100 START, 0x200
// STOP, 0x400 READ), 0x04 receive FIFO (a read pops the next byte), 0x08
// FIFO count (bits 0-7 command words not taken, 8-15 received bytes),
// 0x14 status (write 1 to clear), 0x18 interrupt enable, 0x1C clock divider
// (writing bits 9-10 resets both FIFOs), 0x2C-0x3C timing (bits 8-15 of
// 0x2C: the receive threshold).
//
// The block runs each command word as it is written. Status bits: 27 a
// message ended with STOP, 21 a slave did not acknowledge, 24 the bus is
// jammed; levels 16 (every command word taken) and 20 (at least the
// threshold received) stay set while they hold. The interrupt output is
// (status & enable) != 0. After an error the block takes no more words
// until its FIFOs are reset.
//
// Test side: slaves by 7-bit address; a slave that stalls the bus (its
// words stay in the FIFO, nothing completes), a jammed bus, and a muted
// interrupt output (the transfer completes, the interrupt never comes).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "soc/device.h"
#include "soc/interrupt.h"

namespace sensorhub {

class I2cSlave {
 public:
  virtual ~I2cSlave() = default;
  // A START addressed to the slave; false: no acknowledge.
  virtual bool Start(bool read) = 0;
  // A byte written; false: no acknowledge.
  virtual bool Write(uint8_t byte) = 0;
  virtual uint8_t Read() = 0;
  // A read word's bytes; stop: the word ends the message.
  virtual void ReadBurst(uint8_t* out, uint32_t count, bool stop) {
    (void)stop;
    for (uint32_t i = 0; i < count; ++i) out[i] = Read();
  }
  virtual void Stop() {}
};

// CRC-8, polynomial 0x07, initial 0: the SMBus packet error check.
uint8_t SmbusPec(uint8_t crc, const uint8_t* data, size_t length);

// An SMBus slave: register reads and writes as I2cRegisterSlave, blocks by
// command (a read of a block command gives its count, then its bytes), and,
// with PEC on, the packet error check of everything on the bus since the
// first START as the last byte of a read that ends the message. Written
// PECs are checked: a bad one is not acknowledged.
class SmbusSlave : public I2cSlave {
 public:
  explicit SmbusSlave(uint8_t address7) : address_(address7), registers_(256) {}
  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;
  void ReadBurst(uint8_t* out, uint32_t count, bool stop) override;
  void Stop() override;

  std::vector<uint8_t>& registers() { return registers_; }
  std::map<uint8_t, std::vector<uint8_t>> blocks;
  bool pec = false;
  bool corrupt_pec = false;  // send a PEC off by one bit
  // The bytes of the last write message (command first), PEC checked off.
  std::vector<uint8_t> last_write;
  bool last_write_pec_ok = false;

 private:
  uint8_t Next();
  uint8_t address_;
  std::vector<uint8_t> registers_;
  std::vector<uint8_t> seen_;  // bytes on the bus this transaction
  std::vector<uint8_t> written_;
  uint8_t command_ = 0;
  bool have_command_ = false;
  bool reading_ = false;
  std::vector<uint8_t> pending_block_;
  uint32_t pointer_ = 0;
  uint8_t overwritten_ = 0;
};

// A slave with a register file and an auto-incrementing register pointer
// (one address byte, or two, high byte first). The first byte of a write
// sets the pointer; later bytes write registers.
class I2cRegisterSlave : public I2cSlave {
 public:
  explicit I2cRegisterSlave(bool wide_address = false) : wide_(wide_address), registers_(wide_address ? 65536 : 256) {}
  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;

  std::vector<uint8_t>& registers() { return registers_; }
  // Refuse every START (a device that is not there or is held in reset).
  bool nack = false;
  // Refuse data bytes after this many (-1: never).
  int nack_after = -1;
  uint32_t writes = 0;  // data bytes written to registers
  uint32_t reads = 0;

 protected:
  // The register the next read or write reaches.
  uint32_t pointer() const { return pointer_; }

 private:
  bool wide_;
  std::vector<uint8_t> registers_;
  uint32_t pointer_ = 0;
  int address_bytes_ = 0;
  int data_bytes_ = 0;
};

class I2cBlock : public soc::Device {
 public:
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint32_t kDone = 1u << 27;
  static constexpr uint32_t kNoAck = 1u << 21;
  static constexpr uint32_t kJammed = 1u << 24;
  static constexpr uint32_t kReceived = 1u << 20;
  static constexpr uint32_t kTaken = 1u << 16;
  static constexpr uint32_t kReadDone = 1u << 19;  // a read word without STOP finished

  explicit I2cBlock(const char* name = "i2c");

  soc::InterruptLine& irq() { return irq_; }

  // Test side.
  void AddSlave(uint8_t address7, I2cSlave* slave);
  void RemoveSlave(uint8_t address7);
  void SetStalledAddress(int address7);  // -1: none
  void SetJammed(bool jammed);
  void SetMuted(bool muted);
  // Status bits raised outside any transaction (an event the block saw).
  void RaiseStatus(uint32_t bits);
  // Status bits raised with the STOP that ends the next message, once (an
  // error the block saw during a transaction that still completed).
  void FailNextMessage(uint32_t bits);
  // Every command word the firmware wrote, in order.
  std::vector<uint32_t> words() const;
  uint32_t fifo_resets() const;

 private:
  void Command(uint32_t word);
  void Evaluate();

  soc::InterruptLine irq_;
  std::map<uint8_t, I2cSlave*> slaves_;
  std::deque<uint32_t> pending_;  // words not taken
  std::deque<uint8_t> received_;
  std::vector<uint32_t> log_;
  I2cSlave* current_ = nullptr;
  bool reading_ = false;
  bool halted_ = false;  // after an error or a stall
  int stalled_ = -1;
  bool jammed_ = false;
  bool muted_ = false;
  uint32_t resets_ = 0;
  uint32_t fail_next_ = 0;
};

}  // namespace sensorhub
