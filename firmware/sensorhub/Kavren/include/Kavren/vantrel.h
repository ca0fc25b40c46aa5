// "vantrel": the plug detection of the projector module's board-to-board
// connector. A GPIO line goes high when the module is unplugged; the
// service latches that, reports it (type 229, one byte) and logs it,
// reports it again five seconds after its announcement, and lets the host
// read the detected state (208), override the state (209) and schedule a
// test unplug (210, seconds).
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "Kavren/gpio.h"

class Vantrel : public KAVRENService {
 public:
  static constexpr uint16_t kPin = 41;  // first controller
  static constexpr uint32_t kDetectConfig = 0x802, kMaskedConfig = 0x80A;
  static constexpr uint16_t kReportType = 229;
  static constexpr uint64_t kReannounceUs = 5000000;

  uint32_t start(RunLoop* loop) override;
  void announce(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  // The upper 16 bits of the reports' flags: the wake reason.
  virtual uint32_t reportReason() const = 0;

  uint8_t detected() const { return detected_; }
  uint8_t overridden() const { return override_; }

 private:
  void report(uint8_t state);
  static uint32_t Edge(void* self);
  static void Reannounce(void* self, RunLoopEventSource*);
  static void TestUnplug(void* self, RunLoopEventSource*);

  uint64_t event_time_ = 0;
  uint8_t detected_ = 0, override_ = 0;
  GpioRunLoopEventSource detect_ = {};
  TimerRunLoopEventSource reannounce_ = {}, test_ = {};
};

// The board's: reports carry wake reason 25.
class BoardVantrel : public Vantrel {
 public:
  uint32_t reportReason() const override;
};
