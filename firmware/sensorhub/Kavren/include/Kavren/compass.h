// The compass service and its magnetometers' drivers. The HSCDTD602A: FIFO frames of the
// magnetometer checked (invalid, rate, reserved pattern, jumps and
// spikes), scaled to microtesla in 16.16, corrected for the chip's
// cross-axis factors, then the service's offset, calibration, optional
// full matrix and the hard-iron and soft-iron stage; each sample reported
// as event 0xC3.
#pragma once

#include <cstdint>

#include "Kavren/axis_sensor.h"
#include "Kavren/sensorbus.h"

class Compass : public VelmorAxisSensor {
 public:
  Compass();
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  uint32_t matches(uint32_t key1, uint32_t key2) override;
  uint32_t setRange(uint32_t) override { return KAVREN_UNSUPPORTED; }
  uint32_t getRange(uint32_t*) override { return KAVREN_UNSUPPORTED; }
  virtual void transform(int32_t x, int32_t y, int32_t z, int32_t* ox, int32_t* oy, int32_t* oz);
  void deliverCompassSample(uint64_t time, int32_t temperature, int32_t x, int32_t y, int32_t z);

  SensorController arbiter;

 protected:
  int32_t offset_[3] = {};  // key 215, 16.16
  int32_t full_kind_ = 0;   // key 29: 1 or 2 applies F
  int32_t full_[9] = {};
  bool full_set_ = false;
};

// What both magnetometer families share: keys 31 and 211, the charger
// compensation (version 212; scale 213 with version 2; vector 214), the
// second compensation (its sides 217, off until a mode below 2, and its
// input 218), and the hard-iron (220, 222) and soft-iron (219, 221) stage
// with its lock (223).
class AlpsMagnetometer : public Compass {
 public:
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  void transform(int32_t x, int32_t y, int32_t z, int32_t* ox, int32_t* oy, int32_t* oz) override;
  // A raw axis value in field units: raw x the sensitivity, truncated.
  int32_t rawToUnits(int32_t raw) const;
  float sensitivity() const { return sensitivity_; }

 protected:
  // The charger's vector times its scale off (version 2), the second
  // compensation's side times its input on (a mode below 2), microtesla.
  void chargerAndSecond(float v[3]) const;
  // The period of the rate code read back from the control register: 0
  // for code 0, else its entry of the table (0xE00002F0 when it has none).
  static uint32_t periodOfCode(uint8_t code, const uint32_t* periods, const uint8_t* codes, uint32_t count,
                               uint32_t* period);
  float sensitivity_ = 0.15f;
  bool soft_on_ = false, hard_on_ = false, locked_ = false;
  int32_t soft_[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
  int32_t hard_[3] = {};
  uint8_t charger_version_ = 0;
  float charger_scale_ = 0;
  float charger_vector_[3] = {};
  uint8_t second_mode_ = 2;
  float negative_[3] = {}, positive_[3] = {};
  float second_input_ = 0;
};

class HSCDTD602A : public AlpsMagnetometer {
 public:
  explicit HSCDTD602A(SensorBus* bus) : bus_(bus) {}
  uint32_t probe(RunLoop* loop, uint16_t* priority) override;
  uint32_t start(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t sensorPower(bool on) override;
  uint32_t sensorRate(uint32_t period, uint32_t latency) override;
  uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) override {
    return bus_->readRegisters(reg, buffer, length);
  }
  uint32_t writeRegisters(uint8_t reg, const void* data, uint32_t length) override {
    return bus_->writeRegisters(reg, data, length);
  }
  // The chip's register-dump list (property 56).
  uint32_t dumpList(const uint8_t** registers) override;
  // Indexes 0 and 1 drive the chip's test register.
  uint32_t configureTest(uint32_t index, const void* record, uint64_t length) override;

  void decodeFifo();
  static uint8_t watermarkFrames(uint32_t period, uint32_t latency, uint8_t largest);

  struct Counters {
    uint64_t mismatch, invalid, jump, jump_max, reserved, spikes;
  };
  const Counters& counters() const { return counters_; }
  uint8_t framesPerRead() const { return n_; }
  // The rate read back from register 0x17 (its bits 1..0).
  uint32_t getRate(uint32_t* period);
  // The power mode read back from register 0x17: 2 active, 1 low power,
  // else 0. `size` holds the capacity in bytes (at least 4) and receives
  // the answer's length.
  uint32_t getPowerMode(uint32_t* mode, uint32_t* size);

 private:
  uint32_t writeReg(uint8_t reg, uint8_t value, int line);
  uint32_t setWatermark(uint32_t period, uint32_t latency);
  void startProgram();
  static void FifoDone(void* self);

  SensorBus* bus_;
  uint8_t variant_ = 0;  // register 0x02 as the probe read it
  uint8_t n_ = 4, largest_ = 4;
  uint8_t rate_code_ = 0, reg17_ = 0;
  uint32_t period_ = 0;
  float inverse_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float last_[3] = {};
  bool skip_jump_test_ = true;
  Counters counters_ = {};
  // The two temperature compensations (the external temperature's, 224
  // and 225; the chip's own, 226), their factors in 8.8.
  struct TemperatureFactors {
    uint32_t enable;
    int32_t k[3];  // 8.8
  };
  TemperatureFactors external_factors_ = {}, own_factors_ = {};
  float external_temperature_ = 0;
  bool external_present_ = false;
  uint32_t temperatureGet(uint32_t key, void* output, uint64_t* output_length);
  uint32_t temperatureSet(uint32_t key, const uint8_t* v, uint64_t length);
  void compensate(float v[3], int16_t raw_temperature) const;
};

// The HSCDTD601A: one 8-byte sample per read (no FIFO), scaled to
// microtesla, less the charger compensation (version 1: key 213's
// charging current chooses one of five offset vectors; version 2 as the
// other family), the second compensation, corrected for the cross-axis
// factors, then the service's stages.
class HSCDTD601A : public AlpsMagnetometer {
 public:
  explicit HSCDTD601A(SensorBus* bus) : bus_(bus) { sensitivity_ = 0.075f; }
  uint32_t probe(RunLoop* loop, uint16_t* priority) override;
  uint32_t start(RunLoop* loop) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t sensorPower(bool on) override;
  uint32_t sensorRate(uint32_t period, uint32_t latency) override;
  uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) override {
    return bus_->readRegisters(reg, buffer, length);
  }
  uint32_t writeRegisters(uint8_t reg, const void* data, uint32_t length) override {
    return bus_->writeRegisters(reg, data, length);
  }
  // The chip's register-dump list (property 56).
  uint32_t dumpList(const uint8_t** registers) override;

  void decodeSamples();
  // The charger level of a current (0 below 300 and above 5000).
  static uint32_t chargerLevel(uint32_t current);
  uint32_t chargerLevel() const { return charger_level_; }
  // The rate read back from register 0x13 (its bits 3..2).
  uint32_t getRate(uint32_t* period);

 private:
  uint32_t writeControl(int line);
  static void SampleDone(void* self);

  SensorBus* bus_;
  uint8_t reg13_ = 0x28;
  uint32_t period_ = 0;
  float inverse_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  uint32_t charger_level_ = 0;
};
