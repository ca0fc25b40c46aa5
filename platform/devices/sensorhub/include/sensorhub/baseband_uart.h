// The baseband's serial port and the modem processor at its far end.
//
// Bus side (32-bit registers): 0x00 transmit (the low byte goes to the
// peer), 0x04 receive (a read takes the next byte from the peer: bits 0-7
// the byte, bit 8 set when there was one), 0x08 the count of bytes
// waiting, 0x0C control (bit 0 the line in use, bit 1 the receive
// interrupt enable, bit 2 the transmit interrupt enable, bit 3 received
// bytes to the DMA shim, bit 4 the transmitter fed by the shim), 0x10 the
// rate, 0x14 the line flags (both kept), 0x18 status (bit 0 bytes
// waiting, bit 1 transmitter empty: always, bytes leave at once). The
// interrupt is raised while the receive interrupt is enabled with the line
// in use and bytes wait (not routed to the shim), or while the transmit
// interrupt is enabled (not fed by the shim).
//
// Connected to a DMA-shim bank (ConnectShim), it is that bank's
// peripheral: with bit 4 it takes the bank's transmit bytes, with bit 3
// its received bytes go to the bank's receive FIFO.
//
// The peer reads the hub's frames ("OCP", type, u16 total, flags,
// sequence, payload, CRC-16/MODBUS) and answers them: a handshake command
// (type 227) with the same code (0 wake, 1 sleep), a ping (type 0) with a
// type-128 frame carrying a zero word and the inverted payload. Test side:
// the counts of what it saw, and frames of its own to send.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "soc/device.h"
#include "soc/interrupt.h"
#include "sensorhub/dma_shim.h"

namespace sensorhub {

class BasebandUart : public soc::Device, public ShimPeripheral {
 public:
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint64_t kTransmit = 0x00, kReceive = 0x04, kWaiting = 0x08, kControl = 0x0C, kRate = 0x10,
                            kFlags = 0x14, kStatus = 0x18;

  BasebandUart();

  soc::InterruptLine& irq() { return irq_; }
  // The peer's wake-request line (the hub's handshake line 0), when the
  // board wires it (before the firmware runs): the peer's own frames then
  // wait while the hub is not listening (its receiver off), each with a
  // pulse on the line, and go when the hub listens.
  void UseWakeLine(std::function<void(bool)> line);
  uint32_t wakeRequests() const;
  // The shim bank this port's DMA path uses (before the firmware runs).
  void ConnectShim(DmaShimBlock* shim, uint32_t bank);
  bool FromShim(uint8_t byte) override;
  size_t ToShim(uint8_t* out, size_t room) override;

  // What the peer saw of the hub.
  uint32_t wakes() const;
  uint32_t sleeps() const;
  uint32_t pings() const;
  uint32_t badFrames() const;
  // The payload of the last ping reply (type 128) the hub sent.
  std::vector<uint8_t> lastReply() const;
  // Every good frame the hub sent, in order.
  struct Seen {
    uint8_t type;
    uint8_t flags;
    std::vector<uint8_t> payload;
  };
  std::vector<Seen> frames() const;
  // A mute peer answers nothing (a modem that does not wake).
  void SetMute(bool mute);
  // Frames of the peer's own (a ping of the hub, a wake request).
  void Send(uint8_t type, const std::vector<uint8_t>& payload);
  static std::vector<uint8_t> Frame(uint8_t type, uint8_t sequence, const std::vector<uint8_t>& payload,
                                    uint8_t flags = 0);
  void Send(uint8_t type, const std::vector<uint8_t>& payload, uint8_t flags);

 private:
  void Received(uint8_t byte);
  void Answer(uint8_t type, const uint8_t* payload, uint32_t length);
  void Evaluate();
  bool Interrupt() const;

  bool Listening() const;
  void Release();
  soc::InterruptLine irq_;
  DmaShimBlock* shim_ = nullptr;
  std::function<void(bool)> wake_line_;
  std::vector<uint8_t> held_;  // the peer's frames waiting for the hub
  uint32_t wake_requests_ = 0;
  std::vector<uint8_t> from_hub_;
  std::deque<uint8_t> to_hub_;
  uint8_t sequence_ = 0;
  std::vector<uint8_t> reply_;
  std::vector<Seen> frames_;
  bool mute_ = false;
  uint32_t wakes_ = 0, sleeps_ = 0, pings_ = 0, bad_ = 0;
};

}  // namespace sensorhub
