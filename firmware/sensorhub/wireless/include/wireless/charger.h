// The wireless-charging bridge "wireless_chrg": the host's get-report,
// set-report and descriptor requests forwarded to the wireless-charging
// controller (a HID-style protocol over the hub's I2C bus), the chip's
// input reports delivered to the host (type 0x1B0002), its pass-through
// reports (0x82) relayed to the touch-wake bridge "ttw" and its charger
// events (0xA0) sent to the platform counters.
//
// ZIRBTransport is the chip's side: its registers (0xF1 commands, 0xFA
// product id, 0xFB vendor id, 0xFC/0xFD the report descriptor) and the
// reading of an input report when its interrupt line is raised.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "Kavren/gpio.h"
#include "Kavren/i2c.h"
#include "Kavren/i2c_service.h"
#include "Kavren/pass_through.h"
#include "wireless/transfer_log.h"

inline constexpr uint32_t ZIRB_DESCRIPTOR_BYTES = 50;
inline constexpr uint32_t ZIRB_INPUT_BYTES = 64;       // a read of the chip: {length, report}
inline constexpr uint32_t ZIRB_SET_REPORT_BYTES = 59;  // with the 6-byte command, one 64-byte transfer
// Input reports go to the host with these flags (a wake of reason 0x1B).
inline constexpr uint32_t ZIRB_REPORT_FLAGS = 0x1B0002;
inline constexpr uint32_t ZIRB_TOO_SMALL = 0xE00002E8;
inline constexpr uint32_t ZIRB_EMPTY = 0xE00002CA;
inline constexpr uint32_t ZIRB_CHIP_STATUS = 0xE00002E9;

class ZIRBTransport {
 public:
  // The chip on `bus` at `address8`, its interrupt on `pin` (0: none).
  void init(const kavren_i2c_bus* bus, uint8_t address8, uint16_t pin);
  // The input reports' event source on `loop`; `input` takes each report
  // of more than one byte, `line` each line of the transfer log.
  void start(RunLoop* loop, void (*input)(void* context, const uint8_t* report, uint32_t length, uint64_t time),
             ZIRBTransferLog::Sink line, void* context);

  uint32_t getReportDescriptor(uint8_t* buffer, uint32_t capacity, uint32_t* length);
  // The chip's I2C handle (its counters, the shared register commands).
  i2cdevice& device() { return device_; }
  uint32_t getVendorID(uint16_t* id);
  uint32_t getProductID(uint16_t* id);
  // Type 0, 1 or 2; the data begin with the report id.
  uint32_t setReport(uint8_t type, uint8_t id, const uint8_t* data, uint32_t length);
  // The report's bytes after the id go to buffer + 1; *length in: the
  // room, out: the report's length with its id.
  uint32_t getReport(uint8_t type, uint8_t id, uint8_t* buffer, uint32_t* length);
  void enableTransportLogging(bool on);
  bool logging() const { return logging_ != 0; }

  // The interrupt's action: reads one input report.
  void readInput();

 private:
  static uint32_t Edge(void* self);
  uint32_t readId(uint8_t reg, const char* name, uint16_t* id);
  // The transaction's operations to the log while it is on.
  void trace(const ZIRBOperation* ops, uint32_t count);

  i2cdevice device_;
  GpioRunLoopEventSource irq_{};
  uint16_t pin_ = 0;
  uint8_t logging_ = 0;
  void (*input_)(void*, const uint8_t*, uint32_t, uint64_t) = nullptr;
  ZIRBTransferLog::Sink line_ = nullptr;
  void* context_ = nullptr;
  ZIRBTransferLog log_;
};

class ZIRBWirelessCharger : public I2CDeviceService {
 public:
  ZIRBWirelessCharger() : I2CDeviceService(nullptr, "wireless_chrg") { setDevice(&transport_.device()); }
  void setBoard(const kavren_i2c_bus* bus, uint8_t address8, uint16_t pin) {
    bus_ = bus;
    address8_ = address8;
    pin_ = pin;
  }

  uint32_t init(RunLoop* loop) override;
  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  // The host's feature reports: a get names its id in one byte; a set
  // carries the id first.
  uint32_t requestA(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                    kavren_completion* completion) override;
  uint32_t requestB(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                    kavren_completion* completion) override;

  // The touch bridge's pass-through data (from "ttw" only, at most 16
  // bytes), queued and sent to the chip as set report 0x82 by the run loop.
  uint32_t write(uint32_t type, const void* data, uint64_t length, void* client, kavren_hook_record* hook) override;
  // The touch bridge's row (found at systemReady; the tests set it).
  void setTouchBridge(kavren_service_entry* row) { ttw_ = row; }
  PassThroughQueue& passThrough() { return passThrough_; }

  // One input report of the chip (also property 208's injection).
  void input(const uint8_t* r, uint32_t n, uint64_t time);

  ZIRBTransport& transport() { return transport_; }
  uint32_t setReports = 0, getReports = 0, inputReports = 0;
  // The transfer log's lines also go here when set (the tests' capture).
  ZIRBTransferLog::Sink logSink = nullptr;
  void* logSinkContext = nullptr;

 private:
  static void Input(void* self, const uint8_t* r, uint32_t n, uint64_t time);
  static void LogLine(void* self, const char* line, uint32_t length);
  static void ToChip(void* self, const uint8_t* data, uint32_t length);
  // The host's reports "Set Report", "Get Report", "Input Report" (group
  // "ZIRB").
  static uint64_t Count(void* self, uint32_t ZIRBWirelessCharger::*counter);
  static uint64_t SetReports(void* self);
  static uint64_t GetReports(void* self);
  static uint64_t InputReports(void* self);
  void counter(uint32_t operation, uint32_t key, uint32_t value);

  ZIRBTransport transport_;
  const kavren_i2c_bus* bus_ = nullptr;
  uint8_t address8_ = 0;
  uint16_t pin_ = 0;
  kavren_service_entry* ttw_ = nullptr;
  PassThroughQueue passThrough_;
  nbrk_lock lock_{};
};
