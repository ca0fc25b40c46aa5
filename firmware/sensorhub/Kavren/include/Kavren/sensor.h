// The base of the hub's motion and environment sensors: a client table
// that arbitrates one rate from every client's requested interval and
// latency and fans each report out to the clients whose next sample is
// due (SensorController), and the sensor service that turns the clients'
// requests into power, configuration and rate changes of its driver
// (MovraSensor).
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/i2c.h"
#include "Kavren/packet.h"

class MovraSensor;
struct ComponentCheck;
struct state_stream;

// A computed value into a report's 32-bit field: saturated at the field's
// bounds, 0 for a value that is not a number (the chip's data and the
// host's calibrations can drive a computation anywhere).
inline int32_t KAVREN_saturate_i32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// One client of a sensor (an owner: a host connection, a service).
struct SensorClient {
  void* owner;               // null: free
  uint32_t applied_period;   // the sensor's period when the interval was set
  int64_t next_due;          // microseconds (before the clock's start early on)
  uint32_t interval;         // property 2; 0 = none
  uint32_t latency;          // property 3
  uint8_t timed;             // property 1: reports decimated by next-due time
  uint8_t property4;
  uint32_t property256, property257;
};

// A sample report: the sub-packet header and the payload behind it.
inline constexpr uint32_t KAVREN_REPORT_MAX = 64;
struct SensorReport {
  kavren_packet_header header;
  uint8_t payload[KAVREN_REPORT_MAX];
  uint64_t time() const;
  void setTime(uint64_t us);
  uint32_t size() const { return uint32_t(sizeof header) + header.length; }
};

class SensorController {
 public:
  static constexpr uint32_t kClients = 8;
  virtual ~SensorController() = default;

  void bind(MovraSensor* sensor) { sensor_ = sensor; }
  MovraSensor* sensor() const { return sensor_; }
  // Slots 1 and 2, the controller's own property operation: it serves no
  // key (0xE00002C7).
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length);
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length);
  // The combined interval: the smallest requested interval (0: none).
  virtual uint32_t currentInterval();
  uint32_t setClientInterval(void* owner, uint32_t interval);
  uint32_t setClientLatency(void* owner, uint32_t latency);
  uint32_t setClientTimed(void* owner, uint8_t timed);
  uint32_t setClientProperty4(void* owner, uint8_t value);
  // The smallest non-zero property 4 of the clients (0: none).
  uint32_t minProperty4() const;
  // Over clients with an interval and a latency, the smallest of
  // max(interval, latency); else the combined interval.
  uint32_t reportInterval();
  // The latency the chip batches to: the same smallest max(interval,
  // latency), 0 when no client asked for a latency.
  uint32_t batchLatency();
  // The sensor runs at a new period: due times move with it.
  void applyPeriod(uint32_t period);
  // One report to every due client (every client with an interval when
  // forced); a client at interval 0 takes none.
  virtual void deliver(const SensorReport& report, uint32_t flags, bool forced);
  const SensorClient& client(uint32_t i) const { return clients_[i]; }
  SensorClient* find(void* owner, bool claim);
  void reset();

  uint8_t options = 0;
  // The test mode of property 80 (0, 5 and 9 are none; 8 injects values),
  // its sub-mode and amplitude.
  uint32_t mode = 0;
  uint32_t test_submode = 0;
  int32_t test_amplitude = 0;
  // Reports handed to the clients.
  uint32_t delivered = 0;

 protected:
  // The due check once per delivery, then the report (and its copy) to
  // the due clients.
  void fanOut(const SensorReport* const* reports, uint32_t count, uint32_t flags, bool forced);

  MovraSensor* sensor_ = nullptr;
  SensorClient clients_[kClients] = {};
  int64_t earliest_ = INT64_MAX;
};

class MovraSensor : public KAVRENService {
 public:
  MovraSensor() = default;

  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

  // The driver's side.
  virtual uint32_t sensorPower(bool on) = 0;
  virtual uint32_t sensorClientActive(bool on) { (void)on; return KAVREN_UNSUPPORTED; }
  virtual uint32_t sensorRate(uint32_t period, uint32_t latency) = 0;
  virtual uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) = 0;
  virtual uint32_t writeRegisters(uint8_t reg, const void* data, uint32_t length) = 0;
  // Called before the test mode changes; a failure keeps the old mode.
  virtual uint32_t sensorTestHook(uint32_t from, uint32_t to) {
    (void)from;
    (void)to;
    return KAVREN_OK;
  }
  // The injection amplitude the driver derives from the host's level.
  virtual int32_t amplitudeForLevel(uint32_t level) { return int32_t(level >> 8); }
  // The amplitude of the perturbation its reports get: the injection
  // amplitude in mode 8, else 1 (none).
  virtual int32_t perturbationAmplitude();
  // What only the driver answers: its byte (17) and word (45), its value
  // (84), its record (52), its four indexed values (57-60) and its list
  // (63). Unsupported unless the driver has it.
  virtual uint32_t driverProperty(uint32_t key, void* output, uint64_t* output_length) {
    (void)key;
    (void)output;
    (void)output_length;
    return KAVREN_UNSUPPORTED;
  }
  // The driver's self-check (property 51 answers 1 when it gives 0).
  virtual uint32_t selfCheck() { return KAVREN_UNSUPPORTED; }
  // The registers property 56 dumps (none unless the driver lists some).
  virtual uint32_t dumpList(const uint8_t** registers) {
    *registers = nullptr;
    return 0;
  }

  // The rate the driver applied, with its batch (averaging) factor.
  void setRate(uint32_t interval, uint32_t batch);
  // The driver's FIFO latency (followed by the batch tracker) and batch
  // interval (property 64).
  void setLatency(uint32_t latency);
  void setBatchInterval(uint32_t interval) { property64_ = interval; }
  // Whether a sample taken at `time` (microseconds) goes out.
  bool takesSample(uint64_t time);
  void setSupportedPeriods(const uint32_t* periods, uint32_t count) {
    periods_ = periods;
    period_count_ = count;
  }
  // The supported entry for `period`: the first not longer than it (the
  // next faster rate), the fastest for anything shorter.
  uint32_t supportedPeriod(uint32_t period) const;
  void setIdentification(uint32_t id, const char* vendor, const char* part, const char* model = "") {
    chip_id_ = id;
    vendor_ = vendor;
    part_ = part;
    model_ = model;
  }

  SensorController* controller() const { return controller_; }
  void setController(SensorController* c) {
    controller_ = c;
    c->bind(this);
  }
  uint32_t appliedPeriod() const { return applied_period_; }
  uint32_t latency() const { return latency_; }
  uint32_t dataMode() const { return data_mode_; }
  bool powered() const { return usage_ != 0; }
  uint8_t usage() const { return usage_; }
  bool underTest() const { return under_test_; }
  // Sensors under test ownership, image-wide.
  static uint32_t sensorsUnderTest();
  static void resetTestOwnership();
  uint64_t samples() const { return samples_; }
  // The time of the last sample delivered (microseconds; 0 before any).
  virtual uint64_t lastSampleTime() const { return 0; }
  // Connection: the component check of the service's name is bound, and
  // the sensor's power-log reports registered: its power ("LUMBRE
  // Sensors", named after the service, "OFF"/"ON"), its sampling ("power
  // mode" in "<name> power": "OFF", "LNM" unbatched, "LPM" batched) and,
  // when the driver lists its periods, its "sample interval" (one state
  // per period, "off") and "batch interval" (ten thresholds, "off").
  void connected(RunLoop* loop) override;
  // The trackers behind those reports (tests).
  const powerlog& powerLog() const { return power_log_; }
  const powerlog& samplingLog() const { return sampling_log_; }
  const powerlog& rateLog() const { return rate_log_; }
  const powerlog& batchLog() const { return batch_log_; }
  void setComponentCheck(ComponentCheck* check) { check_ = check; }
  ComponentCheck* componentCheck() const { return check_; }
  // Kinds 0-2 dump the check's action pairs (0, 1), (2, 3), (4, 5); kind 3
  // records "now" and dumps it and the owner's actions, then the power.
  void componentCheckDump(uint32_t kind, state_stream* stream);
  uint64_t drops() const { return drops_; }
  // The sensor's service row, for delivery.
  kavren_service_entry* serviceRow() const { return row_; }
  // The time the sensor base uses (microseconds); tests give their own.
  static void setClock(uint64_t (*clock)());
  static uint64_t now();

 protected:
  uint32_t setClientRequest(void* owner, uint32_t interval);
  // Command 57: 31-byte rows, the aggregate first unless one client is
  // selected (payload {i32 selector}, -1 for all).
  uint32_t clientSummary(const void* input, uint64_t input_length, void* output, uint64_t* output_length);
  // A client's name in the summary: its endpoint's or its service's name,
  // "(null)" for a free entry.
  const char* ownerName(const void* owner) const;
  // Property 53 (test ownership) and property 80 (test modes).
  uint32_t setTestOwnership(bool on);
  uint32_t setTestMode(const uint8_t* value, uint64_t length);
  // Every user gone: the sensor powered down.
  void releaseAll();
  // The driver's rate, client and power off; no period, no deadline.
  void powerDown();
  // Property 0 of this service written by the sensor itself.
  void writeOwnInterval(uint32_t interval);
  bool under_test_ = false;
  ComponentCheck* check_ = nullptr;
  uint32_t warmup_us_ = 0;
  uint32_t data_mode_ = 2;  // 2: in units; 1: raw counts
  uint8_t open_ = 0;
  uint8_t usage_ = 0;
  uint8_t force_ = 0;

 private:
  SensorController* controller_ = nullptr;
  const uint32_t* periods_ = nullptr;
  uint32_t period_count_ = 0;
  uint64_t first_deadline_ = 0;
  uint32_t applied_period_ = 0, latency_ = 0, report_interval_ = 0, property64_ = 0;
  uint32_t forced_interval_ = 0;  // property 89; 0: the clients'
  // The report interval the clients' requests give, or the forced one.
  uint32_t effectiveReportInterval();
  uint64_t samples_ = 0, drops_ = 0;
  void registerReports();
  powerlog power_log_ = {}, sampling_log_ = {}, rate_log_ = {}, batch_log_ = {};
  char rate_names_[powerlog::kMaxStates][12] = {}, batch_names_[powerlog::kMaxStates][12] = {};
  uint32_t chip_id_ = 0;
  const char* vendor_ = "";
  const char* part_ = "";
  const char* model_ = "";  // properties 18 and 19
};
