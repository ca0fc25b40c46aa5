// The baseband's serial link: the wake/sleep handshake with the modem
// processor over a byte transport, the packet queue with its pacing, and
// "baseband", the service that turns frames into host traffic (ping and
// its kept reply, the statistics, the off/on state, the preamble, the
// retry count and the handshake timeout).
//
// Handshake states: 0 idle, 1 hub wakes peer, 2 peer wakes hub, 3 active
// (hub woke), 4 active (peer woke), 5 hub goes to sleep, 6 peer goes to
// sleep, 7 off. Events: 0 enter, 1 queued, 2 peer's wake, 3 state timer,
// 4 peer's sleep, 5 packet finished, 6 on, 7 off, 8 our wake sent, 9 our
// sleep sent. Events raised while one is handled wait their turn, so a
// transport that completes at once is no recursion.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "Kavren/baseband.h"
#include "Kavren/gpio.h"
#include "Kavren/gpio_device.h"

// The serial line under the link: submit hands bytes to send and later
// reports transmitDone; received bytes reach the client as they come.
class BasebandTransportClient {
 public:
  virtual void received(const uint8_t* data, uint32_t length) = 0;
  virtual void transmitDone(uint32_t status) = 0;

 protected:
  ~BasebandTransportClient() = default;
};

class BasebandTransport {
 public:
  virtual ~BasebandTransport() = default;
  void setClient(BasebandTransportClient* client) { client_ = client; }
  // Its event sources on the link's run loop.
  virtual void attach(RunLoop*) {}
  // KAVREN_BUSY while a transfer runs.
  virtual uint32_t submit(const uint8_t* data, uint32_t length) = 0;
  // Receive and transmit on (the line in use) or off (a running transfer
  // aborted with KAVREN_ABORTED).
  virtual void enable(bool on) = 0;
  // The receiver alone (the link listens for the peer's wake while idle).
  virtual void listen(bool on) { enable(on); }
  // The link's handshake lines, when the board has them: line 0 the peer's
  // wake request (its edge calls the wake callback, in interrupt context),
  // line 1 the hub's. Without lines the link listens for the peer's wake
  // command while idle instead.
  virtual bool hasLines() const { return false; }
  virtual uint32_t configureLine(uint32_t line, uint32_t mode, uint32_t pull) {
    (void)line, (void)mode, (void)pull;
    return 0xE00002C7;
  }
  virtual void setWakeRequest(void (*callback)(void*), void* argument) { (void)callback, (void)argument; }
  // The line's rate (bits a second), applied at once.
  virtual uint32_t setBaud(uint32_t rate) {
    baud_ = rate;
    return 0;
  }
  uint32_t baud() const { return baud_; }
  // Its properties: the rate (u32) and no-keep-awake (set from a non-zero
  // value); other keys 0xE00002C2. A transport without a keep-awake
  // reference takes the flag and ignores it.
  static constexpr uint32_t kRateKey = 0x2000000, kNoKeepAwakeKey = 0x2000001;
  virtual uint32_t setProperty(uint32_t key, const void* value, uint64_t length);
  virtual uint32_t getProperty(uint32_t key, void* value, uint64_t* length) const;
  // Block properties (the link's key 0x1010000): a serial transport has
  // none, and answers 0xE00002C2.
  virtual uint32_t blockWrite(uint32_t key, const void* data, uint64_t length) {
    (void)key, (void)data, (void)length;
    return 0xE00002C2;
  }
  virtual uint32_t blockRead(uint32_t key, void* data, uint64_t length) {
    (void)key, (void)data, (void)length;
    return 0xE00002C2;
  }

 protected:
  BasebandTransportClient* client_ = nullptr;
  uint32_t baud_ = 1500000;
};

// The serial transport over a link's GpioDevice: reference-counted
// receive and transmit enables, the device powered and configured (rate,
// flags) while either is open, a keep-awake reference while the line is
// in use, and the data path. Received bytes are read on the run loop in
// blocks of at most 256 when the device says they can be; a submitted
// transfer moves on each transmit-ready signal until it is all out.
class TouchTransport : public BasebandTransport {
 public:
  static constexpr uint32_t kBlock = 256;

  TouchTransport(uint32_t id, GpioDevice* device, uint32_t rate, uint32_t flags);
  // The event sources on the loop and on the device's channels 2 and 3;
  // the device's set-up (transport id, power on, initialise, power off).
  void attach(RunLoop* loop) override;
  // KAVREN_BUSY while a transfer runs.
  uint32_t submit(const uint8_t* data, uint32_t length) override;
  // Both directions on (transmitter first) or off, once each way.
  void enable(bool on) override;
  // The receiver alone, without a keep-awake reference (listening for the
  // peer while idle), once each way.
  void listen(bool on) override;
  uint32_t setBaud(uint32_t rate) override { return setRate(rate, flags_); }
  bool hasLines() const override { return device_->hasLines(); }
  uint32_t configureLine(uint32_t line, uint32_t mode, uint32_t pull) override {
    return device_->configureLine(line, mode, pull);
  }
  void setWakeRequest(void (*callback)(void*), void* argument) override {
    device_->registerCallback(4, callback, argument);
  }
  // Stores both; when open, the directions that are on go off, the device
  // is configured again and they come back (transmitter first).
  uint32_t setRate(uint32_t rate, uint32_t flags);
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length) override;
  uint32_t getProperty(uint32_t key, void* value, uint64_t* length) const override;

  // The counted enables; a disable with none enabled is refused
  // (KAVREN_ERROR) and changes nothing. `keep_awake`: whether this enable
  // holds the line's keep-awake reference (with no-keep-awake, none does).
  uint32_t receiveEnable(bool keep_awake = true);
  uint32_t receiveDisable(bool keep_awake = true);
  uint32_t transmitEnable();
  // Aborts a running transfer first (KAVREN_ABORTED to the client).
  uint32_t transmitDisable();

  uint32_t openCount() const { return open_; }
  uint32_t receiveCount() const { return rx_count_; }
  uint32_t transmitCount() const { return tx_count_; }
  bool keepsAwake() const { return rx_awake_ != 0 || tx_awake_ != 0; }
  void setNoKeepAwake(bool on) { no_keep_awake_ = on ? 1 : 0; }

 private:
  void open(uint32_t direction);
  void close(uint32_t direction);
  void complete(uint32_t status);
  void logStatus(uint32_t code);
  static void ReceiveReady(void* self);
  static void TransmitReady(void* self);
  static void Receive(void* self, RunLoopEventSource*);
  static void Transmit(void* self, RunLoopEventSource*);

  uint32_t id_;
  GpioDevice* device_;
  uint32_t open_ = 0;
  uint8_t tx_count_ = 0, rx_count_ = 0;
  uint8_t rx_awake_wanted_ = 0;
  uint8_t rx_awake_ = 0, tx_awake_ = 0;
  uint32_t flags_;
  uint8_t no_keep_awake_ = 0;
  bool on_ = false, listening_ = false;
  RunLoopEventSource receive_ = {}, transmit_ = {};
  uint8_t busy_ = 0;
  const uint8_t* data_ = nullptr;
  uint32_t length_ = 0, position_ = 0;
};

class BasebandLink : public BasebandTransportClient {
 public:
  // Settings and counters (keys 0x1020000 + i and 0x1020100 + i).
  enum Setting : uint32_t {
    kWakeTimeout,
    kPeerWakeDelay,
    kGap,
    kPeerActive,
    kHubActive,
    kHoldCarried,
    kHold,
    kRetries,
    kSettings
  };
  static constexpr uint32_t kSettingBase = 0x1020000, kCounterBase = 0x1020100, kCounters = 6;
  static constexpr uint32_t kQueueSize = 8;
  // Construction flags: bit 0 starts the link in the off state (else
  // idle), bit 1 sets the transport's no-keep-awake flag.
  static constexpr uint32_t kStartOff = 1u << 0, kNoKeepAwake = 1u << 1;

  void start(RunLoop* loop, BasebandTransport* transport, BasebandPacket* receive, BasebandPacket* control,
             uint32_t flags = kStartOff);
  // KAVREN_NO_RESOURCES when the queue is full.
  uint32_t enqueue(BasebandPacket* packet);
  void powerEvent(bool off) { raise(off ? 7 : 6); }
  bool isOff() const { return state_ == 7; }
  uint32_t state() const { return state_; }
  // Its settings and counters; any other key is the transport's property
  // (0xE00002C2 for one it lacks).
  uint32_t get(uint32_t key, uint32_t* value) const;
  uint32_t set(uint32_t key, uint32_t value);
  // Block properties go to the transport.
  static constexpr uint32_t kTransportBlock = 0x1010000;
  uint32_t blockWrite(uint32_t key, const void* data, uint64_t length);
  uint32_t blockRead(uint32_t key, void* data, uint64_t length);
  const uint32_t* counters() const { return counters_; }
  void clearCounters();

  void received(const uint8_t* data, uint32_t length) override;
  void transmitDone(uint32_t status) override;

 private:
  void raise(uint32_t event);
  void handle(uint32_t event);
  void enter(uint32_t state);
  void activate();
  void reset();
  void sendNext();
  void dropControl();
  void finish(uint32_t status);
  void stateTimer(uint32_t setting);
  void cancelTimer();
  void sendCommand(uint32_t code, bool ahead, BasebandPacket::Callback done);
  bool queueEmpty() const { return count_ == 0; }
  BasebandPacket* pop();
  static void Pace(void* self, RunLoopEventSource*);
  static void Timer(void* self, RunLoopEventSource*);
  static void WakeRequest(void* self);
  static void Wake(void* self, RunLoopEventSource*);
  static void WakeSent(void* self, BasebandPacket*, uint32_t status);
  static void SleepSent(void* self, BasebandPacket*, uint32_t status);
  static void PeerWakeAnswered(void* self, BasebandPacket*, uint32_t status);
  static void PeerSleepAnswered(void* self, BasebandPacket*, uint32_t status);

  BasebandTransport* transport_ = nullptr;
  BasebandPacket* receive_ = nullptr;
  BasebandPacket* control_ = nullptr;
  uint32_t state_ = 7;
  uint8_t last_carried_ = 1;
  uint64_t deadline_ = 0;
  uint32_t pending_ = 0;
  uint32_t retry_ = 0;
  BasebandPacket* queue_[kQueueSize] = {};
  uint32_t head_ = 0, count_ = 0;
  BasebandPacket* in_flight_ = nullptr;
  uint32_t written_ = 0;  // bytes of the packet in flight handed to the transport
  uint64_t next_send_ = 0;
  uint32_t settings_[kSettings] = {50000, 2000, 500, 50000, 40000, 0, 5000, 0};
  uint32_t counters_[kCounters] = {};
  uint32_t events_[16] = {};
  uint32_t event_head_ = 0, event_count_ = 0;
  bool handling_ = false;
  TimerRunLoopEventSource pace_ = {}, timer_ = {};
  RunLoopEventSource wake_ = {};
};

// The 88-byte statistics record (property 208), little-endian.
struct __attribute__((packed)) kavren_baseband_stats {
  uint32_t off_events;
  uint64_t last_off;
  uint32_t sent;
  uint32_t sent_by_range[3];  // types below 128, 128-191, 192-255
  uint64_t last_sent;
  uint32_t received;
  uint32_t receive_errors;
  uint32_t received_by_range[3];
  uint64_t last_received;
  uint32_t link_counters[BasebandLink::kCounters];
};
static_assert(sizeof(kavren_baseband_stats) == 88, "statistics record");

class UartBasebandService : public KAVRENService {
 public:
  // The service's host dispatch; the private dispatch below is a frame's.
  using KAVRENService::dispatch;
  static constexpr uint32_t kPayloadMax = 256;
  static constexpr uint8_t kPing = 0, kPingReply = 128;
  // Frames for and from the hub's "zvl" service: a command to it (32) and
  // its answer (160), data (196), and the baseband's diagnostics (226).
  static constexpr uint8_t kZvlCommand = 32, kZvlAnswer = 160, kZvlData = 196, kDiagnostic = 226;
  // The data event the baseband's data frames become for the service's
  // data clients, and the one "zvl" sends for the baseband.
  static constexpr uint32_t kDataEvent = 244;
  static constexpr uint32_t kCommandPing = 0, kCommandPingReply = 33, kCommandNothing = 29;
  static constexpr uint32_t kReplyMax = 16;

  // The transport the link runs on; the service starts the link in
  // start() (in the off state, until the host says the baseband is on).
  explicit UartBasebandService(BasebandTransport* transport) : transport_(transport) {}

  // The base initialisation; its failure is logged and returned.
  uint32_t init(RunLoop* loop) override;
  uint32_t start(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  // Registers the forwarding of "zvl"'s data events to the baseband.
  void connected(RunLoop* loop) override;
  // A command for the baseband's side (`type` bit 2: the frame's flag):
  // sent as a frame of type 32; the hook hears the baseband's answer.
  uint32_t write(uint32_t type, const void* data, uint64_t length, void* client, kavren_hook_record* hook) override;
  // The service's own data goes nowhere but to the baseband and "zvl": no
  // endpoint forwarder is registered.
  void deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type, uint64_t argument) override;

  BasebandLink& link() { return link_; }
  const kavren_baseband_stats& stats() const { return stats_; }
  // A pin the baseband drives high while it is on (before start; none by
  // default): its edges raise the on and off events, and property 209 no
  // longer does.
  void setStatePin(uint16_t pin) { state_pin_ = pin; }
  // The link's construction flags (before start; off at start by default).
  void setLinkFlags(uint32_t flags) { link_flags_ = flags; }

 private:
  static uint32_t StatePinChanged(void* self);
  uint16_t state_pin_ = 0xFFFF;
  GpioRunLoopEventSource state_source_ = {};
  uint32_t sendFrame(uint8_t type, const void* data, uint32_t length, uint8_t flag);
  // With a sub-packet: the bytes after its 24-byte header, then the data.
  uint32_t sendFrame(uint8_t type, const void* record, uint64_t record_length, const void* data, uint64_t length,
                     uint8_t flag);
  static void ForwardData(void* self, kavren_service_entry* row, const void* header, uint64_t header_length,
                          const void* data, uint64_t length, uint32_t flags);
  static void ZvlAnswered(void* self, uint32_t zero, const void* reply, uint64_t length, uint32_t flags);
  void dispatch(uint8_t type, const uint8_t* payload, uint32_t n, uint32_t flag);
  kavren_service_entry* zvl_ = nullptr;
  kavren_hook_record zvl_hook_ = {};
  kavren_hook_record answer_ = {};  // the pending answer of a write
  static void Received(void* self, BasebandPacket* packet, uint32_t status);
  static void Sent(void* self, BasebandPacket* packet, uint32_t status);

  BasebandTransport* transport_;
  uint32_t link_flags_ = BasebandLink::kStartOff;
  BasebandLink link_;
  static constexpr uint32_t kBuffer = kPayloadMax + KAVREN_BB_OVERHEAD;
  uint8_t receive_buffer_[kBuffer + KAVREN_BB_PREAMBLE_MAX] = {};
  uint8_t control_buffer_[64] = {};
  uint8_t send_buffers_[2][kBuffer] = {};
  BasebandPacket receive_, control_, send_[2];
  uint8_t reply_[kReplyMax] = {};
  uint32_t reply_length_ = 0;
  uint8_t sequence_ = 0;
  kavren_baseband_stats stats_ = {};
};
