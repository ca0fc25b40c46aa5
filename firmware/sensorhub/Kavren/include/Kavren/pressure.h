// The pressure service and the driver of its barometric chip (BMP284,
// the chip's own standby timer timing the measurements; the chip's
// integer calibration block (format 0) or, on the later generation, its
// block of coefficients in floating point (format 1)): each sample compensated to pascals and degrees Celsius
// and reported as event 0xC4 (pressure in kilopascals and temperature in
// 16.16).
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"
#include "Kavren/sensor.h"
#include "Kavren/sensorbus.h"

inline constexpr uint16_t KAVREN_EVENT_PRESSURE = 0xC4;

struct __attribute__((packed)) PressureSamplePayload {
  uint16_t tag;
  int32_t pressure;     // kilopascals, 16.16 (raw in data mode 0)
  int32_t temperature;  // degrees Celsius, 16.16 (raw in data mode 0)
};
static_assert(sizeof(PressureSamplePayload) == 10);

// The format-0 calibration block's coefficients.
struct PressureCalibration {
  uint16_t t1;
  int16_t t2, t3;
  uint16_t p1;
  int16_t p2, p3, p4, p5, p6, p7, p8, p9;
  int8_t p10;
};

// The format-1 calibration block's coefficients, scaled to floating point.
struct PressureCoefficients {
  float t1, t2, t3;
  float p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11;
};

class Pressure : public MovraSensor {
 public:
  Pressure();
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  uint32_t matches(uint32_t key1, uint32_t key2) override;
  virtual uint32_t setPressureCalibration(const void* record, uint64_t length) = 0;
  virtual uint32_t driverMode() const = 0;

  SensorController arbiter;

 protected:
  uint32_t constant209_ = 19, constant210_ = 16, constant4_ = 0;
};

// The barometer's boot parameters (values of the loader's patch bay).
struct kavren_bmp284_boot {
  uint32_t alt;   // "aALT": with the later generation expected, 0 raises the probe priority by 10, else lowers it
  uint32_t k2lp;  // "k2LP": the later generation ("Bosch-K2") is fitted
  uint32_t k2pi;  // "k2PI": the faster rates and the 0xF4 start value 0x24
  uint32_t bfst;  // "bFST": with the later generation expected, 0xEF starts at 1 instead of 7
};

class BMP284 : public Pressure {
 public:
  static constexpr uint64_t kHoldOffUs = 50000;
  // `detect_format`: the calibration format is read from the chip (0xA3,
  // 0xA4) at start; else it is format 0.
  // `mode`: 0 the chip runs continuously, 1 the hub triggers one
  // measurement a period, 3 the bus device's write program triggers one a
  // period (its second channel: a bus device without one refuses, and so
  // does start).
  explicit BMP284(SensorBus* bus, bool detect_format = false, uint32_t mode = 0)
      : bus_(bus), detect_format_(detect_format), mode_(mode) {}
  uint32_t probe(RunLoop* loop, uint16_t* priority) override;
  uint32_t start(RunLoop* loop) override;
  uint32_t sensorPower(bool on) override;
  uint32_t sensorRate(uint32_t period, uint32_t latency) override;
  uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) override {
    return bus_->readRegisters(reg, buffer, length);
  }
  uint32_t writeRegisters(uint8_t reg, const void* data, uint32_t length) override {
    return bus_->writeRegisters(reg, data, length);
  }
  uint32_t setPressureCalibration(const void* record, uint64_t length) override;
  uint32_t driverMode() const override { return mode_; }
  // The chip's register-dump list (property 56).
  uint32_t dumpList(const uint8_t** registers) override;
  // The period the chip's standby bits (0xF5) give: 0 for none, else the
  // continuous mode's period of that code; 0xE00002F0 for bits no period
  // has.
  uint32_t getRate(uint32_t* period);
  // A board that may carry the later generation ("K2"), and one that
  // offers its fastest mode-0 rate.
  void expectVariant(bool expect, bool fast_rate = false) {
    expect_variant_ = expect;
    fast_rate_ = fast_rate;
  }
  // The boot parameters; unless given, the probe reads them from the patch
  // bay.
  void setBootParameters(const kavren_bmp284_boot& boot) {
    boot_ = boot;
    boot_given_ = true;
  }
  const char* chipName() const { return name_; }

  // Compensation of raw values with a calibration: degrees Celsius and
  // pascals (0 when P1 is 0).
  static double temperature(const PressureCalibration& c, uint32_t raw, double* fine);
  static double pressure(const PressureCalibration& c, uint32_t raw, double fine);
  // Format 1: the 21 bytes of the block into coefficients; degrees Celsius
  // from the raw temperature, and pascals at that temperature.
  static PressureCoefficients coefficients(const uint8_t* block);
  static double temperature(const PressureCoefficients& c, uint32_t raw);
  static double pressure(const PressureCoefficients& c, uint32_t raw, double celsius);
  uint32_t calibrationFormat() const { return format_; }
  // The read program's data, decoded.
  void decode();
  // The power state machine's step (its timer's action).
  void stateStep();
  uint32_t state() const { return state_; }
  // Mode 1: a trigger when one is due (the trigger timer's action).
  void trigger();
  uint32_t triggers() const { return triggers_; }
  // Mode 3: the trigger program's completed writes.
  uint32_t triggerWrites() const { return trigger_writes_; }
  uint32_t triggerPeriod() const { return trigger_period_; }
  int32_t outstanding() const { return outstanding_; }
  uint64_t spurious() const { return spurious_; }
  float offset() const { return offset_; }
  bool workingCopy() const { return working_; }

 private:
  uint32_t writeReg(uint8_t reg, uint8_t value, int line);
  void moveTo(uint32_t target, uint64_t delay);
  uint64_t holdOff() const;
  void startProgram();
  static void SampleDone(void* self);
  static void StateTimer(void* self, RunLoopEventSource*);
  static void TriggerWritten(void* self);

  uint32_t readCalibration();

  SensorBus* bus_;
  bool expect_variant_ = false, fast_rate_ = false, boot_given_ = false;
  kavren_bmp284_boot boot_ = {};
  const char* name_ = "BMP284";
  bool detect_format_ = false;
  uint32_t format_ = 0;
  PressureCalibration factory_ = {}, working_copy_ = {};
  PressureCoefficients factory_f_ = {}, working_f_ = {};
  uint8_t id_ = 0;
  uint8_t f4_ = 0, f5_ = 0, f2_saved_ = 1;
  float offset_ = 0;
  bool working_ = false;
  uint32_t period_ = 0;
  // The mode-0 power state machine: 0 asleep, 1 running, 2 pending.
  uint32_t state_ = 0, target_ = 3;
  uint64_t deadline_ = 0, last_change_ = 0;
  bool rate_pending_ = false;
  uint32_t rate_code_ = 0;
  TimerRunLoopEventSource timer_ = {};
  bool timer_added_ = false;
  uint64_t spurious_ = 0;
  int32_t last_pressure_ = 0, last_temperature_ = 0;
  // Mode 1: the trigger period, its timer, the last trigger's time, the
  // writes outstanding, consecutive failures, the retry flag, the samples
  // since the trigger, and the last three (period, time) changes.
  uint32_t mode_ = 0;
  // Mode 3: the byte the trigger program writes to 0xF4 (the 0xF4 copy
  // with power mode 1) and the writes done.
  uint8_t trigger_byte_ = 0;
  uint32_t trigger_writes_ = 0;
  uint32_t trigger_period_ = 0;
  TimerRunLoopEventSource trigger_timer_ = {};
  bool trigger_added_ = false;
  uint64_t trigger_time_ = 0;
  int32_t outstanding_ = 0;
  uint32_t failures_ = 0;
  bool retry_ = false;
  uint8_t per_trigger_ = 0;
  uint32_t triggers_ = 0;
  struct Change {
    uint32_t period;
    uint64_t time;
  } history_[3] = {};
  uint32_t history_at_ = 0;
  void remember(uint32_t period);
  void armTrigger(uint64_t delay);
  // After each read in mode 1: the outstanding count, the next trigger.
  void triggered();
  static void TriggerTimer(void* self, RunLoopEventSource*);
};
