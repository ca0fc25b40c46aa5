// The hub's DMA shim: per bank a transmit and a receive FIFO between the
// firmware and a serial peripheral. A bank's transmit registers start at
// 256 x bank, its receive registers 2048 above them; in each group: FIFO
// base 0 and size 4 (bytes of the bank's FIFO space), bank and direction
// 8 (the bank, 0x100 for transmit), watermark 12, enable 16, interrupt
// enable 20, initial level 24, level 28 (transmit: the room left;
// receive: the bytes waiting). The data registers are at 4096 (transmit,
// writes of 1, 2 or 4 bytes) and 8192 (receive, reads of 1, 2 or 4
// bytes), each from the bank's start. A watermark register holds the
// number of divisions by 4 in bits 8-9 and the remainder in bits 0-7. A
// FIFO holds as many bytes as its size register says (64 while it is 0
// or above 64).
//
// Errors: one bit per bank in the transmit error status at 0x400 and the
// receive error status at 0xC00 (write 1 to clear); the error line is
// asserted while a bit is set.
//
// The transmit line is asserted while a bank with its transmit interrupt
// enabled has at least its watermark of room (1 byte with watermark 0),
// the receive line while a bank with its receive interrupt enabled holds
// at least its watermark of bytes (at least 1).
//
// A bank may have a serial peripheral connected: the bytes the firmware
// writes to its transmit FIFO go to the peripheral while it takes them,
// and the peripheral's received bytes fill the bank's receive FIFO as far
// as it has room. The block moves them after every access of its own and
// when asked (Refresh, or TryRefresh from a peripheral's own hooks).
//
// Test side: bytes the peripheral sends (into a receive FIFO), the bytes
// the firmware sent, the access sizes the firmware used, and the error
// line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "soc/device.h"
#include "soc/interrupt.h"

namespace sensorhub {

// A serial peripheral behind a shim bank. Called with the block's lock
// held; takes its own.
class ShimPeripheral {
 public:
  // True when the peripheral took the byte (its transmitter is fed from
  // the shim).
  virtual bool FromShim(uint8_t byte) = 0;
  // Up to `room` received bytes for the bank's receive FIFO (none unless
  // its receiver feeds the shim).
  virtual size_t ToShim(uint8_t* out, size_t room) = 0;

 protected:
  ~ShimPeripheral() = default;
};

class DmaShimBlock : public soc::Device {
 public:
  static constexpr uint32_t kBanks = 4;
  static constexpr uint32_t kFifoBytes = 64;  // each direction of a bank
  static constexpr uint64_t kSize = 0x4000;
  DmaShimBlock();

  soc::InterruptLine& error_irq() { return error_; }
  soc::InterruptLine& tx_irq() { return tx_line_; }
  soc::InterruptLine& rx_irq() { return rx_line_; }
  void Receive(uint32_t bank, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Sent(uint32_t bank) const;
  std::vector<unsigned> AccessSizes() const;
  // An error of a bank's direction (its status bit and the line).
  void RaiseError(uint32_t bank, bool transmit);
  void Connect(uint32_t bank, ShimPeripheral* peripheral);
  // Moves what the connected peripherals have for the FIFOs. Refresh is
  // for a thread that holds no peripheral's lock; TryRefresh for a
  // peripheral's hooks (it does nothing while another thread is inside
  // the block, whose access moves the bytes when it ends).
  void Refresh();
  void TryRefresh();

 private:
  void Levels();
  void Move();
  size_t Capacity(uint32_t bank, bool transmit) const;
  void Errors();
  ShimPeripheral* peripherals_[kBanks] = {};
  bool moving_ = false;
  std::deque<uint8_t> rx_[kBanks], tx_[kBanks];
  std::vector<unsigned> sizes_;
  soc::InterruptLine error_, tx_line_, rx_line_;
};

}  // namespace sensorhub
