// The camera bus bridge: a chip on an SPMI bus (usually slave 9, 16-bit
// register addresses) with four I2C ports (SIB 0-3), each an `isp::I2cBus`
// the test attaches its slave models to.
//
// Per port p the registers lie at 0x3000 + 0x100 p:
//   0x00 control (1 running, 3 paused), 0x01-0x04 watermarks, 0x05 command
//   id check, 0x11-0x14 occupancy (LP command, HP command, LP read, HP read
//   bytes), 0x15/0x16 NACK info (bit 7 valid / id, bit 7 HP), 0x17 FIFO
//   control (bits 4-7 LP command, LP read, HP command, HP read; bit 3 set
//   flushes them, clear skips the failing operation), 0x19 busy, 0x1A/0x1B
//   last finished id (LP, HP), 0x1C last command taken (id, bit 7 HP),
//   0x1D/0x1E done flags (LP, HP), 0x1F/0x20 error events (0x20: bit 0-3
//   FIFO errors of LP command, HP command, LP read, HP read), 0x21-0x24
//   watermark flags; 0xE0/0xE1 the LP (192 bytes) and HP (64 bytes)
//   command FIFOs, 0xE2/0xE3 the LP and HP read FIFOs (128 bytes each),
//   which keep their address while streamed.
// Global: 0x3400 NACK events (bit p; write 1 << p to clear), 0x3401 the chip
// revision (0x81 first revision, 0xC9 the second).
//
// Command framing: a 3-byte operation header (first revision: id << 4 | 2
// | notify, then the byte count; second: id << 2 | 2 | notify, then count -
// 1), then the device address << 1 (bit 0 read), then for a write the
// payload. A running port executes every complete operation at once on its
// bus: a write sends its payload, a read puts its bytes into the read FIFO.
// A finished operation sets the last finished id of its queue; with notify
// it sets the done flag and raises the done line (LP 30 + p, HP 22 + p).
// A NACK records the NACK info, sets the port's event bit, raises line 21
// and stops the queue until its FIFO control is written. Bytes that do not
// fit a FIFO are dropped, set the FIFO's error bit and raise line 26 + p.
//
// Test side: a port held (commands pile up in the FIFO), the busy register
// reading non-zero for the next N reads, errors raised by hand, every
// FIFO-control value written, each operation executed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "isp/i2c.h"
#include "isp/spmi.h"

namespace camdev {

class BusBridge : public isp::SpmiSlave {
 public:
  static constexpr unsigned kPorts = 4;
  static constexpr uint16_t kPortBase = 0x3000, kPortStride = 0x100, kEvent = 0x3400, kRevision = 0x3401;
  static constexpr unsigned kLpCmdDepth = 192, kHpCmdDepth = 64, kReadDepth = 128;
  static constexpr unsigned kNackLine = 21, kHpDoneLine = 22, kErrorLine = 26, kLpDoneLine = 30;
  using Raise = std::function<void(unsigned line)>;

  // One operation as the port executed it.
  struct Operation {
    unsigned port = 0;
    bool hp = false, read = false, notify = false, nack = false;
    uint8_t id = 0, address = 0;
    std::vector<uint8_t> bytes;  // written, or read
  };

  explicit BusBridge(uint8_t revision = 0x81, Raise raise = nullptr);

  isp::SpmiStatus Write(uint16_t address, uint8_t const* bytes, unsigned count) override;
  isp::SpmiStatus Read(uint16_t address, uint8_t* bytes, unsigned count) override;

  isp::I2cBus& Port(unsigned p) { return ports_[p % kPorts].bus; }
  void SetRaise(Raise raise);

  // Test side.
  void Hold(unsigned port, bool hold);  // releasing runs what piled up
  void Busy(unsigned port, unsigned reads);
  void RaiseError(unsigned port, uint8_t error0, uint8_t error1);
  void SetRegister(unsigned port, uint8_t offset, uint8_t value);
  void SetEvent(uint8_t bits);
  // While `refuse`, writes to `address` are NACKed.
  void RefuseWrites(uint16_t address, bool refuse);
  uint8_t Register(unsigned port, uint8_t offset) const;
  std::vector<uint8_t> FifoControlWrites(unsigned port) const;
  std::vector<Operation> Operations() const;
  size_t CommandBytes(unsigned port, bool hp) const;

 private:
  struct PortState {
    isp::I2cBus bus;
    uint8_t regs[0x100] = {};
    std::vector<uint8_t> cmd[2];  // LP, HP
    std::deque<uint8_t> read[2];
    bool hold = false, stopped[2] = {false, false};
    unsigned busyReads = 0;
    std::vector<uint8_t> control;
  };
  bool Second() const { return revision_ == 0x10 || revision_ == 0xC9; }
  void WriteByte(uint16_t address, uint8_t value, std::vector<unsigned>& lines);
  uint8_t ReadByte(uint16_t address);
  void Run(unsigned p, unsigned q, std::vector<unsigned>& lines);
  void FifoControl(unsigned p, uint8_t value);
  void Occupancy(PortState& port);
  void Fire(std::vector<unsigned> const& lines);

  uint8_t revision_;
  Raise raise_;
  mutable std::recursive_mutex mutex_;
  PortState ports_[kPorts];
  uint8_t event_ = 0;
  uint16_t refused_ = 0;
  bool refusing_ = false;
  std::vector<Operation> operations_;
};

}  // namespace camdev
