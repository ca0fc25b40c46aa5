// The bundle of a serial link's board lines: its two handshake lines on
// the first GPIO controller, its power domain and its serial port's
// interrupt line, with five channel callbacks (2 data to read, 3 room to
// send, 4 the line-0 interrupt; 0 and 1 further port events). Line 0 may
// raise an interrupt (modes 2 and 3); line 1 may not ("unsupported").
#pragma once

#include <cstdint>

class HubGpioController;
class KavrenPowerManager;

class DmaShimController;
class DmaShimChannel;

// The real-time OS's serial port as the serial links use it: control
// operations with two arguments (20 and 25 configuration values; 21-24,
// 27, 28, 31 and 34 enables and callback registrations; 35 a byte
// handler; 36 a wait, given a pointer to its time) and method 1, the data
// transfer (mode 1 read, 2 write), the count updated to the bytes moved.
// The platform gives the port.
class KavrenSerialPort {
 public:
  virtual ~KavrenSerialPort() = default;
  virtual uint32_t control(uint32_t operation, uint64_t a, uint64_t b) = 0;
  virtual uint32_t transfer(uint32_t mode, void* buffer, uint64_t* count) = 0;
};

// The OS's serial port device as a KavrenSerialPort.
struct nbrk_uart_device;
class NimbraSerialPort : public KavrenSerialPort {
 public:
  explicit NimbraSerialPort(nbrk_uart_device* port) : port_(port) {}
  uint32_t control(uint32_t operation, uint64_t a, uint64_t b) override;
  uint32_t transfer(uint32_t mode, void* buffer, uint64_t* count) override;

 private:
  nbrk_uart_device* port_;
};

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
  // The serial port (none: methods 7 and 10-15 answer 0xE00002C0).
  void setSerialPort(KavrenSerialPort* port) { serial_ = port; }
  // Method 7: serial port operation 20 with `a`, then 25 with `b`.
  uint32_t configure(uint64_t a, uint64_t b);
  // Methods 10-15, the variant's data path (none in the base: 0xE00002C7).
  virtual uint32_t transmitEnable() { return 0xE00002C7; }
  virtual uint32_t transmitDisable() { return 0xE00002C7; }
  virtual uint32_t transmit(const void* buffer, uint64_t* count, bool repeat) {
    (void)buffer, (void)count, (void)repeat;
    return 0xE00002C7;
  }
  virtual uint32_t receiveEnable() { return 0xE00002C7; }
  virtual uint32_t receiveDisable() { return 0xE00002C7; }
  virtual uint32_t receive(void* buffer, uint64_t* count) {
    (void)buffer, (void)count;
    return 0xE00002C7;
  }

  void setConfiguredMode(uint32_t word) { configured_mode_ = word; }
  // The handshake lines' controller and pins (the board's; none: the link
  // has no lines and method 6 answers 0x80000001).
  void setLines(HubGpioController* gpio, uint16_t pin0, uint16_t pin1) {
    gpio_ = gpio;
    pins_[0] = pin0;
    pins_[1] = pin1;
  }
  bool hasLines() const { return gpio_ != nullptr; }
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
  KavrenSerialPort* serial_ = nullptr;
};

// The baseband transport's device: its data moves through a transmit and
// a receive DMA-shim channel, the serial port switched around them.
struct kavren_gpio_shim_config {
  DmaShimController* controller;
  uint32_t tx_bank, rx_bank;
  uint32_t fifo_bytes;
  uint32_t tx_watermark, rx_watermark;
};

class BasebandGpioDevice : public GpioDevice {
 public:
  BasebandGpioDevice(HubGpioController* gpio, KavrenPowerManager* pmgr, uint16_t pin0, uint16_t pin1, uint32_t domain,
                     uint32_t interrupt, DmaShimChannel* tx, DmaShimChannel* rx, const kavren_gpio_shim_config& shim)
      : GpioDevice(gpio, pmgr, pin0, pin1, domain, interrupt), tx_(tx), rx_(rx), shim_(shim) {}
  // Method 0: both channels initialised with the platform's configuration.
  uint32_t initialise() override;
  // 10: the transmit channel calls channel 3 when it can take data, the
  // transmitter on; 11: after a wait of 100, the transmitter off and the
  // callback gone; 12: through the transmit channel (the first byte
  // repeated when asked); 13: channel 1 on the port, channel 2 on the
  // receive channel, the receiver on; 14: all off; 15: through the
  // receive channel, else the port.
  uint32_t transmitEnable() override;
  uint32_t transmitDisable() override;
  uint32_t transmit(const void* buffer, uint64_t* count, bool repeat) override;
  uint32_t receiveEnable() override;
  uint32_t receiveDisable() override;
  uint32_t receive(void* buffer, uint64_t* count) override;

 private:
  DmaShimChannel* tx_;
  DmaShimChannel* rx_;
  kavren_gpio_shim_config shim_;
};

// The touch-wake transport's device: received bytes drained from the
// serial port into a ring in interrupt context and copied out by the
// client, written bytes straight to the port, and an 80-byte statistics
// record of ten counter pairs {total, since the last open}.
class TouchWakeGpioDevice : public GpioDevice {
 public:
  enum Counter : uint32_t {
    kEdges,           // line-0 interrupts
    kBytesRead,       // from the port into the ring
    kDrainRounds,
    kOverflowReads,   // reads made with the ring full (their bytes dropped)
    kOpens,
    kBytesWritten,
    kByteHandlerCalls,
    kReceiveStarts,   // channel-1 events
    kBytesCopied,     // out of the ring
    kOverflowBytes,
    kCounters
  };
  static constexpr uint32_t kRecordWords = 2 * kCounters;
  static_assert(kRecordWords * 4 == 80, "the statistics record");

  // `ring`: the receive ring's storage, `size` bytes (at least 2).
  TouchWakeGpioDevice(HubGpioController* gpio, KavrenPowerManager* pmgr, uint16_t pin0, uint16_t pin1,
                      uint32_t domain, uint32_t interrupt, uint8_t* ring, uint32_t size)
      : GpioDevice(gpio, pmgr, pin0, pin1, domain, interrupt), ring_(ring), size_(size) {}
  // Method 0: the ring emptied and the record zeroed (a ring smaller than
  // 2 bytes: 0x80000001).
  uint32_t initialise() override;
  // Method 5: a copy of the record.
  uint32_t readStatus(void* record) override;
  // Method 9: the port's byte handler on or off: it counts a call, reads
  // one byte, keeps its event as the state byte and calls channel 0.
  uint32_t byteHandler(bool enable);
  // 10: the port calls channel 3 when it can take data (and it is called
  // once now), the transmitter on; 11: after a wait of 1000, off; 12: the
  // bytes written to the port in one call, or the first byte once a call
  // (KAVREN_BUSY, the count written so far, when a call moves nothing);
  // 13: channel 1 through the device's wrapper and the drain on the port,
  // the receiver on; 14: all off; 15: copied out of the ring.
  uint32_t transmitEnable() override;
  uint32_t transmitDisable() override;
  uint32_t transmit(const void* buffer, uint64_t* count, bool repeat) override;
  uint32_t receiveEnable() override;
  uint32_t receiveDisable() override;
  uint32_t receive(void* buffer, uint64_t* count) override;

  uint32_t counter(Counter c, bool since_open = false) const { return stats_[2 * c + (since_open ? 1 : 0)]; }
  // The bytes drained since the last open (what the channel-2 client is
  // told of when it is called).
  uint32_t drained() const { return counter(kBytesRead, true); }
  uint32_t readIndex() const { return read_; }
  uint32_t writeIndex() const { return write_; }

 protected:
  void countEdge() override { count(kEdges, 1); }

 private:
  void count(Counter c, uint32_t n) {
    stats_[2 * c] += n;
    stats_[2 * c + 1] += n;
  }
  void open();
  static void Drain(void* device);
  static void ReceiveStart(void* device);
  static void ByteHandler(uint32_t event, void* device);
  uint8_t* ring_;
  uint32_t size_;
  uint32_t read_ = 0, write_ = 0;
  uint32_t stats_[kRecordWords] = {};
};

