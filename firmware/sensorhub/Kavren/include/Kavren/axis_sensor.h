// The base of the three-axis sensors (accelerometer, gyroscope, compass):
// a calibration record the host sets and reads, applied to every sample;
// one sample delivered as a 22-byte report; statistics of the axes, the
// sample intervals and the delivery latency; test perturbations (mode 7).
#pragma once

#include <cstdint>

#include "Kavren/sensor.h"

struct AxisCalibration {
  int32_t version;    // -1: none set; only a larger version is taken
  int32_t matrix[9];  // row-major
  int32_t offset[3];
  int32_t state;      // applied only in state 2
};

struct __attribute__((packed)) AxisStatistics {
  uint32_t count;  // samples with index 0
  int32_t min_x, max_x, min_y, max_y, min_z, max_z;
  uint32_t min_interval, max_interval, min_latency, max_latency;
  uint32_t wake_count;  // samples with index 1
};
static_assert(sizeof(AxisStatistics) == 48);

// The report of one sample (little-endian, unaligned).
struct __attribute__((packed)) AxisSamplePayload {
  uint16_t tag;
  uint32_t index;  // 0 a sample, 1 a wake sample
  int32_t x, y, z;
  int32_t value;   // temperature, 16.16 degrees Celsius
};
static_assert(sizeof(AxisSamplePayload) == 22);

inline constexpr uint16_t KAVREN_EVENT_GYRO = 0xC1;
inline constexpr uint16_t KAVREN_EVENT_ACCEL = 0xC2;
inline constexpr uint16_t KAVREN_EVENT_COMPASS = 0xC3;
inline constexpr uint16_t KAVREN_EVENT_ACCEL_RAW = 0xD3;

// One perturbation of a 16.16 value in test mode 7.
struct AxisPerturbation {
  uint32_t mode;       // 0 off, 1 noise
  uint32_t operation;  // 0 replace, 1 add, 2 multiply (any other: unchanged)
  float value;
  int32_t range;       // of the noise, 16.16; 0: none
};

// The test configuration's index of the perturbations and its record.
inline constexpr uint32_t KAVREN_AXIS_TEST_PERTURBATIONS = 7;
inline constexpr uint64_t KAVREN_AXIS_TEST_RECORD = 73;

class VelmorAxisSensor : public MovraSensor {
 public:
  VelmorAxisSensor();

  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  virtual uint32_t setRange(uint32_t range) = 0;
  virtual uint32_t getRange(uint32_t* range) = 0;
  // The test configuration: index 7 takes the 73-byte record of the
  // perturbations; the other indexes up to 9 answer 0 (0, 2, 4, 5, 8, 9)
  // or unsupported (1, 3, 6), and above 9 unsupported.
  virtual uint32_t configureTest(uint32_t index, const void* record, uint64_t length);

  // One sample to the clients (and the statistics).
  void deliverSample(uint16_t type, uint64_t time, int32_t value, int32_t x, int32_t y, int32_t z, uint32_t index);
  static void applyCalibration(const AxisCalibration& c, int32_t x, int32_t y, int32_t z, int32_t* ox, int32_t* oy,
                               int32_t* oz);
  const AxisCalibration& calibration() const { return calibration_; }
  void setDefaultCalibration(int32_t diagonal);
  const AxisStatistics& statistics() const { return stats_; }
  uint64_t lastSampleTime() const override { return last_time_; }
  // A 16.16 value through a perturbation record (the test generator drawn
  // for noise), times 65536, before its truncation.
  static double perturb(const AxisPerturbation& p, int32_t u);
  // The perturbations of x, y, z and the time stamp, in that order.
  const AxisPerturbation& perturbation(uint32_t i) const { return perturbations_[i]; }
  // The data mode as last set through key 13.
  uint32_t keptDataMode() const { return kept_data_mode_; }

 protected:
  AxisCalibration calibration_;

 private:
  uint32_t setCalibration(int32_t version, const uint8_t* value, uint64_t length);
  AxisStatistics stats_ = {};
  uint8_t stats_enabled_ = 0;
  uint64_t last_time_ = 0;
  uint32_t last_counted_ = 0;
  AxisPerturbation perturbations_[4] = {};
  uint32_t kept_data_mode_ = data_mode_;
};
