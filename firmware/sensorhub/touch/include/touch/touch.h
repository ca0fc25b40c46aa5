// The touch-wake bridge "ttw": the touch controller's framed protocol
// (LumbreTouchCodec: frames with header and body checks, one request at a
// time with its sequence number, answer time-out and retries) and the
// service (LumbreTouchService) that turns the controller's taps and mode
// messages into the host's HID input reports, sends a wake hint before
// each tap and counts the taps by screen region.
//
// Frame: {0x0F, command, sequence (bits 0-5) | kind (0x80 request or
// response, 0 unsolicited), u16 body length L (big-endian), header check,
// L body bytes, body check}; each check makes its bytes sum to 0.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "Kavren/pass_through.h"
#include "Kavren/gpio_device.h"
#include "nimbra/uart.h"

inline constexpr uint8_t TTW_START = 0x0F;
inline constexpr uint32_t TTW_RING_BYTES = 256;
inline constexpr uint32_t TTW_MESSAGE_BYTES = 32;
inline constexpr uint32_t TTW_DESCRIPTOR_BYTES = 174;
inline constexpr uint32_t TTW_REPORT_FLAGS = 0x180002;  // taps wake the host
inline constexpr uint64_t TTW_ANSWER_TIMEOUT_US = 500000;
inline constexpr uint32_t TTW_RETRIES = 2;
inline constexpr uint8_t TTW_STATUS_TOO_BIG = 2;
inline constexpr uint8_t TTW_STATUS_NO_ANSWER = 8;
inline constexpr uint32_t TTW_TOO_SMALL = 0xE00002E8;

class LumbreTouchService;

// The serial transport to the controller: frames out, received bytes to
// the service (from `start` on, on its run loop).
class LumbreTouchLink {
 public:
  virtual uint32_t write(const uint8_t* frame, uint32_t length) = 0;
  virtual void start(RunLoop* loop, LumbreTouchService* service) {
    (void)loop;
    (void)service;
  }

 protected:
  ~LumbreTouchLink() = default;
};

// The board's serial port to the controller, as the kernel's serial port
// device under the link's touch-wake device (its received bytes drained
// into a ring in the port's interrupt, copied out on the run loop).
//
// Its timed states (run-loop timers): a write stops reception, cancels the
// re-arm timer, keeps the frame (the port's interrupt masked meanwhile) and
// sends it 750 us later; the end of the transfer schedules the 5000 us
// re-arm timer, which arms reception again when it is off. Every arrival of
// received bytes restarts that timer.
inline constexpr uint64_t TTW_WRITE_DELAY_US = 750;
inline constexpr uint64_t TTW_REARM_US = 5000;

class LumbreTouchUartLink : public LumbreTouchLink {
 public:
  // The port's block (physical address) and its interrupt line.
  void init(uint64_t physical, uint32_t interrupt);
  // The frame kept for the 750 us timer; refused while one waits, before
  // `start` and without a port.
  uint32_t write(const uint8_t* frame, uint32_t length) override;
  void start(RunLoop* loop, LumbreTouchService* service) override;
  bool armed() const { return armed_ != 0; }
  bool writing() const { return pendingLength_ != 0; }
  const TouchWakeGpioDevice& device() const { return device_; }

 private:
  static void DataReady(void* self);
  static void Drain(void* self, RunLoopEventSource* source);
  static void WriteDue(void* self, RunLoopEventSource* source);
  static void Rearm(void* self, RunLoopEventSource* source);
  void arm(bool on);
  void restartRearm();

  TimerRunLoopEventSource writeTimer_{}, rearmTimer_{};
  uint8_t pending_[TTW_RING_BYTES] = {};
  uint32_t pendingLength_ = 0;
  uint8_t armed_ = 0;

  nbrk_uart_device port_{};
  NimbraSerialPort serial_{&port_};
  uint8_t received_[TTW_RING_BYTES] = {};
  TouchWakeGpioDevice device_{nullptr, nullptr, 0, 0, 0, 0, received_, TTW_RING_BYTES};
  bool ported_ = false;
  uint32_t interrupt_ = 0;
  LumbreTouchService* service_ = nullptr;
  RunLoopEventSource receive_{};
};

// What the codec hands on.
class LumbreTouchSink {
 public:
  // An unsolicited message: its command and the data after the body's two
  // leading bytes.
  virtual void message(uint8_t command, const uint8_t* data, uint32_t length) = 0;
  // The request in flight completed (0 success; the controller's status;
  // 2 no room; 8 no answer).
  virtual void completed(uint8_t status) = 0;

 protected:
  ~LumbreTouchSink() = default;
};

class LumbreTouchCodec {
 public:
  void attach(LumbreTouchLink* link, LumbreTouchSink* sink) {
    link_ = link;
    sink_ = sink;
  }
  // Builds a frame into out (room `capacity`); its length, 0 when it does
  // not fit.
  static uint32_t frame(uint8_t command, uint8_t sequence_kind, const uint8_t* body, uint16_t length, uint8_t* out,
                        uint32_t capacity);

  // A read (operation 2, one parameter byte; the answer's data into
  // `answer`) or a write (operation 1 with its data). False when another
  // request is in flight or the frame cannot be sent.
  bool read(uint8_t command, uint8_t parameter, uint8_t* answer, uint32_t capacity);
  bool write(uint8_t command, const uint8_t* data, uint32_t length);
  bool busy() const { return busy_ != 0; }
  // The answer's time-out: the same frame again while retries are left,
  // else the request ends with status 8.
  void timeout();
  // Bytes from the controller.
  void receive(const uint8_t* bytes, uint32_t length);
  // Reception starts again: a frame begun before it cannot be finished.
  void restart() { ringCount_ = 0; }
  // The answer's time-out is due (the service runs its timer meanwhile).
  bool awaiting() const { return awaiting_ != 0; }

  // The counts the host's "Sent Message" and "Received Message" reports
  // read, kept under `lock` when one is given.
  void setLock(nbrk_lock* lock) { lock_ = lock; }
  uint32_t headerErrors = 0, bodyErrors = 0, staleResponses = 0, overflows = 0, received = 0, sent = 0;
  uint32_t responses = 0, messages = 0;
  uint8_t sequence = 0;

 private:
  bool send(uint8_t command, const uint8_t* body, uint16_t length);
  void parse();
  void dispatch(const uint8_t* frame, uint32_t length);
  void finish(uint8_t status);
  void count(uint32_t* counter);

  nbrk_lock* lock_ = nullptr;
  LumbreTouchLink* link_ = nullptr;
  LumbreTouchSink* sink_ = nullptr;
  uint8_t ring_[TTW_RING_BYTES] = {};
  uint32_t ringCount_ = 0;
  uint8_t tx_[TTW_RING_BYTES] = {};
  uint32_t txLength_ = 0;
  uint8_t busy_ = 0, awaiting_ = 0, retries_ = 0;
  uint8_t* answer_ = nullptr;
  uint32_t answerCapacity_ = 0;
};

class LumbreTouchService : public KAVRENService, public LumbreTouchSink {
 public:
  // The controller's link (none: the bridge answers the host only).
  void setLink(LumbreTouchLink* link) { link_ = link; }

  uint32_t init(RunLoop* loop) override;
  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  // The charger's pass-through data (from "wireless_chrg" only, at most 16
  // bytes), queued and written to the controller by the run loop.
  uint32_t write(uint32_t type, const void* data, uint64_t length, void* client, kavren_hook_record* hook) override;
  // The charger's row (found at systemReady; the tests set it).
  void setCharger(kavren_service_entry* row) { charger_ = row; }
  PassThroughQueue& passThrough() { return passThrough_; }
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;

  void message(uint8_t command, const uint8_t* data, uint32_t length) override;
  void completed(uint8_t status) override;
  // The controller reports its mode (0 to 2).
  void mode(uint8_t index);
  // The protocol's second tap at the controller's (x, y): a wake hint and
  // the report pair 0x91, only while property 208 is on.
  void secondTapped(uint16_t x, uint16_t y);
  // The protocol's notification: report 0x93.
  void notify();
  // Bytes the controller's link received.
  void receive(const uint8_t* bytes, uint32_t length);

  // The tap's region (0 to 11) over X and the flipped Y, or -1.
  static int region(uint16_t x, uint16_t y);

  LumbreTouchCodec& codec() { return codec_; }
  // Input reports also go here when set (the tests' capture).
  void (*reportSink)(void* context, uint32_t flags, const uint8_t* report, uint32_t length) = nullptr;
  void* reportSinkContext = nullptr;
  uint8_t secondTap = 0, controllerOption = 0;
  uint32_t taps = 0, modes = 0, completions = 0, passThroughDropped = 0;
  uint8_t lastStatus = 0;
  uint8_t readAnswer[TTW_MESSAGE_BYTES] = {};

 private:
  static void Timeout(void* self, RunLoopEventSource* source);
  // The host's two histograms: sent {"Request"}, received {"Response",
  // "Message", "Tap", "Mode"}.
  static uint64_t SentValue(void* self, uint32_t index);
  static uint64_t ReceivedValue(void* self, uint32_t index);
  static void ToController(void* self, const uint8_t* data, uint32_t length);
  void sendHeld();

  nbrk_lock lock_{};
  PassThroughQueue passThrough_;
  kavren_service_entry* charger_ = nullptr;
  // A message for the controller that waits for the request in flight.
  uint8_t held_[KAVREN_PASS_THROUGH_BYTES] = {};
  uint8_t heldLength_ = 0;
  void pair(uint8_t id, uint16_t x, uint16_t y);
  void send(uint32_t flags, const uint8_t* report, uint32_t length);
  void followTimer();

  LumbreTouchCodec codec_;
  LumbreTouchLink* link_ = nullptr;
  TimerRunLoopEventSource timer_{};
  uint8_t started_ = 0;
};
