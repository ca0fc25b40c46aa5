// The bundle of a serial link's board lines: its two handshake lines on
// the first GPIO controller, its power domain and its serial port's
// interrupt line, with five channel callbacks (2 data to read, 3 room to
// send, 4 the line-0 interrupt; 0 and 1 further port events). Line 0 may
// raise an interrupt (modes 2 and 3); line 1 may not ("unsupported").
#pragma once

#include <cstdint>

class HubGpioController;
class KavrenPowerManager;

class GpioDevice {
 public:
  static constexpr uint32_t kChannels = 5;
  GpioDevice(HubGpioController* gpio, KavrenPowerManager* pmgr, uint16_t pin0, uint16_t pin1, uint32_t domain,
             uint32_t interrupt);
  virtual ~GpioDevice() = default;

  // Method 0: the variant's set-up (none in the base).
  virtual uint32_t initialise() { return 0; }
  // Method 2: channel 0-4 (0x80000001 beyond).
  uint32_t registerCallback(uint32_t channel, void (*function)(void*), void* argument);
  // Methods 3 and 4.
  void setTransportId(uint32_t id) { transport_id_ = id; }
  uint32_t transportId() const { return transport_id_; }
  uint8_t state() const { return state_; }
  // Method 5: the variant's 80-byte statistics (zeros in the base).
  virtual uint32_t readStatus(void* record);
  // Method 6: mode 0-5 (0x00A, the configured word, 0x004, 0x005, 0x001,
  // 0x101) with pull 0-3 (0, 0x200, 0x400, 0x800); modes 2 and 3 register
  // line 0's interrupt (level for mode 2). A registered line is masked
  // before it is configured again.
  uint32_t configureLine(uint32_t line, uint32_t mode, uint32_t pull);
  // Method 8: the domain on (state 2) then the port's interrupt enabled;
  // off in the other order.
  uint32_t power(bool on);

  void setConfiguredMode(uint32_t word) { configured_mode_ = word; }
  bool lineRegistered(uint32_t line) const { return line < 2 && registered_[line] != 0; }
  uint32_t edges() const { return edges_; }

 protected:
  static void LineInterrupt(void* device);
  virtual void countEdge() { ++edges_; }

  uint32_t transport_id_ = 0;
  HubGpioController* gpio_;
  KavrenPowerManager* pmgr_;
  uint16_t pins_[2];
  uint32_t configured_mode_ = 7;
  uint32_t domain_;
  uint32_t interrupt_;
  uint8_t registered_[2] = {};
  uint8_t state_ = 0;
  struct Callback {
    void (*function)(void*);
    void* argument;
  } callbacks_[kChannels] = {};
  uint32_t edges_ = 0;
};
