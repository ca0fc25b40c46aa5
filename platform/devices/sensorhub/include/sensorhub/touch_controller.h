// The touch controller behind its serial port, as the hub sees the port.
//
// Bus side (32-bit registers, as the baseband's port): 0x00 transmit (the
// low byte goes to the controller), 0x04 receive (bits 0-7 the next byte
// from the controller, bit 8 set when there was one), 0x08 the bytes
// waiting, 0x0C control (bit 0 the line in use, bit 1 the receive
// interrupt enable), 0x18 status (bit 0 bytes waiting, bit 1 the
// transmitter empty: always). The interrupt is raised while it is enabled
// and bytes wait.
//
// The controller reads the hub's frames ({0x0F, command, sequence | kind,
// u16 length (big-endian), header check, body, body check}) and answers
// each request: a read (body {2, 0, parameter}) with {2, 0, its 32-byte
// block}, a write (body {1, 0, data}) with {1, 0}, both with the
// request's sequence. Test side: a tap sends an unsolicited command-1
// message {0, 0, 1, X, Y} (big-endian); the frames seen and refused.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "soc/device.h"
#include "soc/interrupt.h"

namespace sensorhub {

class TouchControllerModel : public soc::Device {
 public:
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint64_t kTransmit = 0x00, kReceive = 0x04, kWaiting = 0x08, kControl = 0x0C, kStatus = 0x18;

  TouchControllerModel();

  soc::InterruptLine& irq() { return irq_; }
  void Tap(uint16_t x, uint16_t y);

  uint32_t requests() const { return requests_; }
  uint32_t bad_frames() const { return bad_frames_; }
  uint8_t block[32] = {};

 private:
  void Send(uint8_t command, uint8_t sequence_kind, const std::vector<uint8_t>& body);
  void Take(uint8_t byte);
  void Update();

  soc::InterruptLine irq_;
  std::deque<uint8_t> to_hub_;
  std::vector<uint8_t> from_hub_;
  uint32_t requests_ = 0, bad_frames_ = 0;
};

}  // namespace sensorhub
