// The accelerometer and gyroscope services ("accel", "gyro") and the
// driver of the inertial chip that serves both (the BMI262 on its bus
// device; "bmi262" in the service table, never on an endpoint). The
// driver joins the two services' requests into one chip configuration:
// one sample period, one FIFO latency, which sensors are powered.
#pragma once

#include <cstdint>

#include "Kavren/axis_sensor.h"
#include "Kavren/sensorbus.h"

class VelmorAccelGyroCombo;

struct LowPassFilter {
  float x[3];
  float y[3];
  uint32_t count;
  void reset();
  float step(float in);
};

// The accelerometer's client table: the interval clamped to 1250
// microseconds and a low-pass filter of the axes while it runs that fast;
// the unfiltered copy (211) first, the filtered report after the filters'
// warm-up.
class AccelController : public SensorController {
 public:
  AccelController();
  uint32_t currentInterval() override;
  void deliver(const SensorReport& report, uint32_t flags, bool forced) override;
  uint8_t flags = 13;
  uint32_t threshold = 1250;
  LowPassFilter filters[3];
};

// The gyroscope's: its time stamps 1600 microseconds earlier.
class GyroController : public SensorController {
 public:
  void deliver(const SensorReport& report, uint32_t flags, bool forced) override;
};

// What the accelerometer and the gyroscope share: the chip's driver bound
// at its probe, and the sensor operations forwarded to it with the
// sensor's bit.
class ComboAxisSensor : public VelmorAxisSensor {
 public:
  explicit ComboAxisSensor(uint32_t bit) : bit_(bit) {}
  void bindCombo(VelmorAccelGyroCombo* combo) { combo_ = combo; }
  // Fails with 0xE00002C0 while no driver is bound.
  uint32_t start(RunLoop* loop) override;
  uint32_t sensorPower(bool on) override;
  uint32_t sensorClientActive(bool on) override;
  uint32_t sensorRate(uint32_t period, uint32_t latency) override;
  uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) override;
  uint32_t writeRegisters(uint8_t reg, const void* data, uint32_t length) override;
  // The chip's register-dump list (property 56).
  uint32_t dumpList(const uint8_t** registers) override;

 protected:
  // The driver's answer first; its own when the driver has none.
  uint32_t comboGet(uint32_t key, void* output, uint64_t* output_length, void* client);
  uint32_t comboSet(uint32_t key, const void* value, uint64_t length, void* client);
  VelmorAccelGyroCombo* combo_ = nullptr;

 private:
  uint32_t bit_;
};

class Accel : public ComboAxisSensor {
 public:
  static constexpr uint32_t kExternalClients = 16;
  static constexpr uint32_t kExternalRecord = 34;
  Accel();
  // External clients: every sample as a 34-byte record in their buffers.
  uint32_t attachClient(KavrenClient* client) override;
  uint32_t detachClient(KavrenClient* client) override;
  uint32_t externalClients() const;
  // A named property from a registered external client is taken (0); from
  // anyone else it names nothing here (0xE00002F0).
  uint32_t setNamedProperty(const char* name, const void* value, uint64_t length, void* client) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  uint32_t matches(uint32_t key1, uint32_t key2) override;
  uint32_t setRange(uint32_t g) override;
  uint32_t getRange(uint32_t* g) override;
  // A decoded sample from the driver (raw axes).
  void accelSample(uint64_t time, int32_t temperature, int32_t x, int32_t y, int32_t z);
  void setRanges(const uint32_t* ranges, uint32_t count) {
    ranges_ = ranges;
    range_count_ = count;
  }
  void setTimeBase(uint32_t combo, uint32_t rate) {
    time_combo_ = combo;
    time_rate_ = rate;
  }
  uint32_t calibratedRange() const { return calibrated_range_; }
  void applyStartDefaults();

  AccelController arbiter;

 private:
  const uint32_t* ranges_ = nullptr;
  uint32_t range_count_ = 0;
  uint32_t calibrated_range_ = 8, current_range_ = 8;
  uint32_t time_combo_ = 5000, time_rate_ = 200;
  KavrenClient* external_[kExternalClients] = {};
  // Motion detection.
  uint32_t det_ = 0, thr_ = 0, time_ = 0;
  uint64_t motion_start_ = 0;
  uint32_t configureMotion(uint32_t det, uint32_t thr, uint32_t time);
};

class Gyro : public ComboAxisSensor {
 public:
  Gyro();
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  uint32_t matches(uint32_t key1, uint32_t key2) override;
  uint32_t setRange(uint32_t dps) override;
  uint32_t getRange(uint32_t* dps) override;
  uint32_t calibratedRange() const { return calibrated_range_; }
  uint32_t currentRange() const { return current_range_; }
  void applyStartDefaults();

  GyroController arbiter;

 private:
  uint32_t calibrated_range_ = 2000, current_range_ = 2000;
  uint32_t reasons_ = 0;
};

// The chip-independent layer and the BMI262 in one driver.
class VelmorAccelGyroCombo : public KAVRENService {
 public:
  static constexpr uint32_t kAccel = 1, kGyro = 2;
  // The key property 218 is handed to the accelerometer arbiter under.
  static constexpr uint32_t kArbiterKey = 0x10000000;
  VelmorAccelGyroCombo(SensorBus* bus, Accel* accel, Gyro* gyro) : bus_(bus), accel_(accel), gyro_(gyro) {}

  uint32_t probe(RunLoop* loop, uint16_t* priority) override;
  uint32_t start(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;

  uint32_t setSensorPower(uint32_t bit, bool on);
  uint32_t setClientActive(uint32_t bit, bool on);
  uint32_t setSensorRate(uint32_t index, uint32_t period, uint32_t latency);
  uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) { return bus_->readRegisters(reg, buffer, length); }
  uint32_t writeRegisters(uint8_t reg, const void* data, uint32_t length) {
    return bus_->writeRegisters(reg, data, length);
  }
  uint32_t setAccelRange(uint32_t g, uint32_t* actual);
  uint32_t getAccelRange(uint32_t* g);
  // T4: the accelerometer setting (0x18) nearest at or above the request,
  // read back from the chip, and the six settings.
  uint32_t setAccelSetting(uint32_t value, uint32_t* actual);
  uint32_t getAccelSetting(uint32_t* value);
  static const uint32_t* accelSettings(uint32_t* count);
  // T6: the twelve registers a dump reads, in order.
  static uint32_t registerDumpList(const uint8_t** registers);
  uint32_t setGyroRange(uint32_t dps, uint32_t* actual);
  uint32_t getGyroRange(uint32_t* dps);
  // The chip's power modes read back: `size` holds the capacity in bytes
  // (at least 4) and receives the answer's length. Word 0 is 1 without
  // averaging, else 2; with room for 12 bytes, words 1 and 2 are the
  // accelerometer's and the gyroscope's averaging factors (0 when off).
  uint32_t getPowerState(uint32_t* state, uint32_t* size);
  // At level 0: the time-base calibration, then the power modes, one line
  // each; any other level adds nothing.
  void describeState(uint32_t level, state_stream* stream);
  // A raw axis value in the units of the range last set: (range x 2) x raw
  // for the accelerometer, k x raw for the gyroscope (k 499, 999 and 1998
  // for 250, 500 and 1000 degrees per second, else 3997), each shifted
  // right by 16.
  int32_t accelRawToUnits(int32_t raw) const;
  int32_t gyroRawToUnits(int32_t raw) const;

  // The FIFO data the bus device read: every completed read decoded.
  void decodeFifo();
  // The FIFO watermark: frames per read for (period, latency).
  static uint8_t watermarkFrames(uint32_t period, uint32_t latency);
  // T1: the period entry for a request, with its rate code.
  static uint32_t periodEntry(uint32_t period, uint8_t* code);

  uint8_t framesPerRead() const { return n_; }
  uint32_t currentPeriod() const { return period_; }
  uint32_t enabledMask() const { return enabled_; }
  uint64_t invalidFrames() const { return invalid_; }
  uint64_t rateMismatches() const { return mismatch_; }
  int32_t temperature() const { return temperature_; }
  uint8_t accelFactor() const { return accel_factor_; }
  uint8_t gyroFactor() const { return gyro_factor_; }
  uint8_t chipId() const { return chip_id_; }

 private:
  uint32_t writeReg(uint8_t reg, uint8_t value, int line);
  uint32_t readReg(uint8_t reg, uint8_t* value, int line);
  uint32_t setEnabledSensors(uint32_t mask);
  uint32_t setChipActive(bool on);
  // The chip's rate for the combined period; the BMI282 averages the
  // slower sensor's samples by the ratio of its own period to it.
  uint32_t setChipRate(uint32_t period, uint32_t latency, uint32_t accel_period, uint32_t gyro_period);
  uint32_t setWatermark(uint32_t period, uint32_t latency);
  uint32_t flushFifo();
  void startProgram();
  void tellServices(uint32_t period, uint32_t accel_factor = 1, uint32_t gyro_factor = 1);
  static void FifoDone(void* self);

  SensorBus* bus_;
  Accel* accel_;
  Gyro* gyro_;
  // Time-base calibration.
  uint8_t cal_version_ = 0;
  uint32_t combo_ = 5000, accel_base_ = 5000, rate_ = 200, active_base_ = 5000;
  uint32_t enabled_ = 0, active_clients_ = 0;
  uint32_t period_ = 0, latency_ = 0;
  uint32_t requests_[2][2] = {};  // (period, latency) of accel, gyro
  // Chip state.
  uint8_t chip_id_ = 0, revision_ = 0;
  bool running_ = false;
  uint8_t reg17_ = 0, reg18_ = 0x03, gyro_extra_ = 0;
  // Averaging (the BMI282's): the factors (1 off) and the copy of 0x1C.
  uint8_t accel_factor_ = 1, gyro_factor_ = 1, reg1c_ = 0;
  uint8_t mode_bits_ = 0, rate_code_ = 0;
  uint8_t n_ = 4;
  uint32_t accel_range_ = 8, gyro_range_ = 2000;
  uint64_t period_ticks_ = 0;
  int32_t temperature_ = 0x7FFFFFFF;
  uint64_t invalid_ = 0, mismatch_ = 0;
  const uint32_t* accel_ranges_ = nullptr;  // T2 values
  const uint8_t* accel_codes_ = nullptr;
};
