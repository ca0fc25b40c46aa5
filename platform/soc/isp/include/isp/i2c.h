// The ISP's I2C buses: a bus with slave models at 7-bit addresses, a
// scriptable register slave, and the I2C master register block the
// firmware drives (one per bus, 0x1000 bytes, interrupt line = bus).
//
// Master registers:
//   +0x00 command FIFO (write): a byte to send; 0x100 START with the byte
//         (address x 2, bit 0 read); 0x200 STOP after this entry; 0x400
//         read count (bits 0-7 bytes to read)
//   +0x04 receive FIFO (read): a byte, bit 8 set when empty
//   +0x08 levels: bits 8-15 commands queued, bits 0-7 bytes received
//   +0x0C transfer state: bits 28-31, 0 idle
//   +0x14 status, write one to clear: bit 3 SDA and bit 4 SCL high (idle
//         lines), 17 transfer failed, 19 receive not empty, 21 NACK,
//         23 time-out, 24 bus jammed, 27 done (with or without an error)
//   +0x18 interrupt enables (status bits)
//   +0x1C control: bits 0-7 divider (bus speed = 24 MHz / (divider x 16)),
//         0x800 normal operation, 0xF00 flushes both FIFOs and abandons the
//         transfer on the bus (its completion never comes)
//
// The command FIFO holds kFifoDepth entries: an entry pushed into a full
// FIFO is dropped and the transfer it belonged to ends with the time-out
// status. A STOP runs the queued transfer on the bus at once (the bytes
// move then); its completion (done, finished, NACK) is signalled after 8 bit
// times per queued entry at the bus speed on the virtual clock. Faults are
// injected on the test side: a NACK from a slave (the slave's script), a
// time-out, a jammed bus or SCL held low for the next transfer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "isp/byte_registers.h"
#include "isp/register_block.h"

namespace simcore {
class Core;
}

namespace isp {

class I2cSlave {
 public:
  virtual ~I2cSlave() = default;
  // The slave's acknowledgement of its address (START), of each byte
  // written, and each byte it gives when read; Stop ends the message.
  virtual bool Start(bool read) = 0;
  virtual bool Write(uint8_t byte) = 0;
  virtual uint8_t Read() = 0;
  virtual void Stop() = 0;
};

// One message on a bus as it happened.
struct I2cTransfer {
  uint8_t address = 0;
  bool read = false;
  std::vector<uint8_t> bytes;  // written, or read
  bool nack = false;
};

class I2cBus {
 public:
  explicit I2cBus(unsigned number = 0) : number_(number) {}
  void Attach(uint8_t address, I2cSlave* slave);
  void Detach(uint8_t address);
  unsigned number() const { return number_; }

  // Bus side (the master): each returns the acknowledgement.
  bool Start(uint8_t address, bool read);
  bool Write(uint8_t byte);
  uint8_t Read();
  void Stop();

  std::vector<I2cTransfer> Transfers() const;
  void ClearTransfers();

 private:
  unsigned number_;
  mutable std::mutex mutex_;
  std::map<uint8_t, I2cSlave*> slaves_;
  I2cSlave* current_ = nullptr;
  std::vector<I2cTransfer> transfers_;
};

// A slave with a register map: the first 1 or 2 bytes written (most
// significant first) set the register pointer, every further byte is
// stored and moves the pointer on; reads give the registers from the
// pointer on (0 for a register never set). Scriptable: NACK the Nth byte
// written, refuse the address for the next transfers, or run a function on
// each register write.
class I2cRegisterSlave : public I2cSlave {
 public:
  explicit I2cRegisterSlave(unsigned addressBytes = 1);

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;
  void Stop() override;

  // Test side.
  void Set(uint32_t reg, uint8_t value) { regs_.Set(reg, value); }
  uint8_t Get(uint32_t reg) const { return regs_.Get(reg); }
  void NackAddress(unsigned transfers) { regs_.Refuse(transfers); }  // the next `transfers` STARTs are refused
  void NackByte(unsigned index);               // the index-th byte written in the next message
  void RefuseReadAt(uint32_t reg);             // the next read that starts at `reg` is refused
  void OnRegisterWrite(std::function<void(uint32_t reg, uint8_t value)> fn);
  std::vector<std::pair<uint32_t, uint8_t>> Writes() const;  // every register written, in order

 private:
  unsigned addressBytes_;
  mutable std::mutex mutex_;
  ByteRegisters regs_;
  uint32_t pointer_ = 0;
  unsigned written_ = 0;  // bytes written in this message
  int nackByte_ = -1;
  int64_t refuseReadAt_ = -1;
  std::function<void(uint32_t, uint8_t)> onWrite_;
  std::vector<std::pair<uint32_t, uint8_t>> writes_;
};

class I2cMaster : public RegisterBlock {
 public:
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint32_t kSda = 1u << 3, kScl = 1u << 4, kFailed = 1u << 17, kReceiveNotEmpty = 1u << 19,
                            kNack = 1u << 21, kTimeout = 1u << 23, kJam = 1u << 24, kDone = 1u << 27;
  static constexpr uint32_t kStart = 0x100, kStop = 0x200, kReadCount = 0x400;
  static constexpr size_t kFifoDepth = 128;
  using Line = std::function<void(unsigned line, bool asserted)>;

  I2cMaster(unsigned bus, uint64_t base, I2cBus& wire, Line line, WriteLog* log = nullptr);
  void Connect(simcore::Core* core);

  // Test side: the next transfer ends in a time-out, a jam, or with SCL
  // held low (no transfer moves until released).
  void InjectTimeout();
  void InjectJam();
  // The next transfer's completion comes `ticks` core ticks late (a slave
  // stretching the clock).
  void Stretch(uint64_t ticks);
  void HoldScl(bool low);
  bool LineAsserted() const;

 private:
  void Push(uint32_t entry);
  void Run();
  void Complete(uint32_t bits, uint64_t generation);
  void Drive();
  uint32_t Status() const;

  unsigned bus_;
  I2cBus& wire_;
  Line lineOut_;
  simcore::Core* core_ = nullptr;
  std::deque<uint32_t> commands_;
  std::deque<uint8_t> received_;
  uint32_t status_ = 0;
  uint64_t generation_ = 0;
  bool busy_ = false, line_ = false;
  bool injectTimeout_ = false, injectJam_ = false, sclLow_ = false;
  bool overflow_ = false;
  uint64_t stretch_ = 0;  // an entry was dropped from the transfer being queued
};

}  // namespace isp
