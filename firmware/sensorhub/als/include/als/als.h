// The ambient light sensor service ("als", "als2"): light measurements of
// one colour light sensor for the host. ALSLumbreDriver is the service
// part (host properties, the report interval, test and raw modes, channel
// overrides, the wake hint, the report descriptor and the 55-byte input
// report); ALSCT720 drives the CT720 part: identification, the host's
// calibration, gain and integration time following the interval and the
// light, lux and colour temperature from each sample.
//
// The part's interrupt line comes to a pin of the hub's first GPIO
// controller: on each interrupt the driver reads the sample the part has
// completed (status and counts from 147) and clears it (176 <- 3), the
// two transfers the sequence engine would make on the part's interrupt.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "Kavren/gpio.h"
#include "Kavren/i2c.h"
#include "Kavren/i2c_service.h"

inline constexpr uint32_t ALS_CALIBRATION_BYTES = 145;
inline constexpr uint32_t ALS_REPORT_BYTES = 55;
inline constexpr uint32_t ALS_DESCRIPTOR_BYTES = 20;
inline constexpr uint32_t ALS_GAINS = 10;
inline constexpr uint32_t ALS_CHANNELS = 4;  // red, green, blue, clear
inline constexpr uint32_t ALS_CYCLE_US = 2780;
inline constexpr uint32_t ALS_ROOM_TOO_SMALL = 0xE00002E7;

// What the driver derives from the host's 145-byte calibration block.
struct ALSCalibration {
  float luxScale = 1.0f;
  uint16_t referenceMs = 0;
  uint16_t shortLimitMs = 0;
  uint16_t wakeIntervalMs = 0;
  uint8_t calibrationGain = 9, mediumGain = 9, shortGain = 9;
  float luxCoefficient[ALS_CHANNELS] = {};
  float cctCoefficient = 0.0f, cctOffset = 0.0f;
  uint8_t offset[ALS_CHANNELS] = {};                 // counts subtracted
  uint16_t ratio[ALS_CHANNELS][ALS_GAINS - 1] = {};  // Q14, gain k to k + 1
  float scale[ALS_CHANNELS][ALS_GAINS] = {};
  float boost[3] = {1.0f, 1.0f, 1.0f};
};

// Checks and derives a block (0 or 0xE00002BC; `out` untouched on failure).
uint32_t als_parse_calibration(const uint8_t* data, uint64_t size, ALSCalibration* out);

class ALSLumbreDriver : public I2CDeviceService {
 public:
  ALSLumbreDriver(const char* name, uint8_t address8)
      : I2CDeviceService(&device_, name), name_(name), address8_(address8) {}

  // The bus the sensor is on and the pin its interrupt line comes to
  // (before init).
  void setBoard(const kavren_i2c_bus* bus, uint16_t pin) {
    bus_ = bus;
    pin_ = pin;
  }

  uint32_t init(RunLoop* loop) override;
  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  // Found by the vendor usage page 0xFF00 with kind 4.
  uint32_t matches(uint32_t key1, uint32_t key2) override;

  // The wake hint's handler (its event source's action).
  void wakeUp();

  // State the tests and the host's checks read.
  uint8_t rawMode = 0, testMode = 0, calibrated = 0, apMode = 0;
  uint8_t gainIndex = 9, calibrationGainIndex = 9, gainCount = ALS_GAINS, maxGainIndex = 9, minGainIndex = 0;
  uint8_t dynamicEnabled = 0, enabled = 0, wakeHintMode = 0, azReporting = 0;
  uint32_t logLevel = 0, reportCount = 0;
  uint8_t channelCount = ALS_CHANNELS;
  uint16_t overrideValues[ALS_CHANNELS] = {};
  uint8_t overrideFlags[ALS_CHANNELS] = {};
  uint32_t sensorId = 0;

 protected:
  // The part's operations (ALSCT720).
  virtual uint32_t setALSReportInterval(uint32_t us) = 0;
  virtual void setSensorEnabled(bool on) = 0;
  virtual uint32_t loadALSCalibrationData(const uint8_t* data, uint64_t size) = 0;
  virtual void applyGain() = 0;
  virtual uint8_t integrationFor(uint32_t us) const = 0;  // the register an interval gives
  virtual uint8_t integrationRegister() const = 0;
  virtual void sample() = 0;  // the sample the interrupt announced

  void sendReport(const uint8_t* report);

  // The IOReporting state ("OFF"/"ON", time in each and entries) follows
  // `enabled` after each change of the interval or a wake hint.
  void reportState();
  powerlog stateLog_{};
  const char* name_;
  uint8_t address8_;
  const kavren_i2c_bus* bus_ = nullptr;
  uint16_t pin_ = 0;
  i2cdevice device_;
  RunLoop* loop_ = nullptr;
  ALSCalibration calibration_;

 private:
  static uint32_t Interrupt(void* self);
  static void WakeHint(void* self, kavren_service_entry* row, const void* header, uint64_t header_length,
                       const void* data, uint64_t length, uint32_t flags);
  static uint32_t Woken(void* self);
  uint32_t setInterval(uint32_t us);

  GpioRunLoopEventSource irq_{};
  RunLoopEventSource wake_{};
  uint8_t wakeReady_ = 0;
};

class ALSCT720 : public ALSLumbreDriver {
 public:
  static constexpr uint32_t kBoostLevels = 3;

  ALSCT720(const char* name, uint8_t address8) : ALSLumbreDriver(name, address8) {}

  uint32_t probe(RunLoop* loop, uint16_t* priority) override;
  uint32_t start(RunLoop* loop) override;

  uint32_t integrationTime() const { return (256u - integrationRegister_) * ALS_CYCLE_US; }
  uint8_t integrationRegister() const override { return integrationRegister_; }
  uint16_t highThreshold() const { return highThreshold_; }
  uint16_t lowThreshold() const { return lowThreshold_; }
  int boostLevel() const { return boostLevel_; }
  int maxBoost() const { return maxBoost_; }
  // The last sample's results (also in its report).
  float lux = 0.0f, cct = 0.0f;
  uint32_t channels[ALS_CHANNELS] = {};
  uint8_t status = 0;

  // Lux and colour temperature of counts (red, green, blue, clear) at the
  // current gain and integration, with the channel values reported.
  void measure(const uint16_t counts[ALS_CHANNELS], float* lux_out, float* cct_out,
               uint32_t values[ALS_CHANNELS]) const;
  void updateThresholds();
  // The dynamic adjustment; true when the configuration changed.
  bool adjust(const uint16_t counts[ALS_CHANNELS], bool saturated);

 protected:
  uint32_t setALSReportInterval(uint32_t us) override;
  void setSensorEnabled(bool on) override;
  uint32_t loadALSCalibrationData(const uint8_t* data, uint64_t size) override;
  void applyGain() override;
  uint8_t integrationFor(uint32_t us) const override;
  void sample() override;

 private:
  uint32_t write1(uint8_t reg, uint8_t value);
  void configure();
  void setBoost(int level);

  uint8_t integrationRegister_ = 36;
  uint8_t gainCode_ = 9;
  uint32_t reportInterval_ = 0;
  int boostLevel_ = 0, maxBoost_ = 2;
  uint16_t highThreshold_ = 0xE665, lowThreshold_ = 40;
};
