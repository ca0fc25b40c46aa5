// The proximity transceiver's driver (the VL62L0 at 0xB0 on the hub's I2C
// bus): probe, identification and OTP calibration, power up and down,
// configuration for scanning, scans and their readout, the fine tuning of
// the analogue setting and the oscillator trim against the hub's pulse.
// It runs on the proximity service's thread and has none of its own.
#pragma once

#include <cstdint>

#include "Kavren/gpio.h"
#include "Kavren/hubutil.h"
#include "Kavren/i2c.h"

// Pushes of the service's scheduler (setPending's flags).
inline constexpr uint32_t HESKER_PENDING_ELEMENT_MASK = 0x01;
inline constexpr uint32_t HESKER_PENDING_ELEMENT_CONFIG = 0x02;
inline constexpr uint32_t HESKER_PENDING_REPETITION = 0x04;
inline constexpr uint32_t HESKER_PENDING_AVERAGING = 0x08;
inline constexpr uint32_t HESKER_PENDING_CHANNEL = 0x10;
inline constexpr uint32_t HESKER_PENDING_GAIN = 0x20;

inline constexpr uint8_t HESKER_I2C_ADDRESS = 0xB0;
inline constexpr uint32_t HESKER_SELF_TEST_FAILED = 0xE00002E9;

class HeskerTransceiver {
 public:
  // Receives (valid, the time the readout began) after every readout.
  using Completion = void (*)(void* context, bool ok, uint64_t time);

  // The bus, the data-ready source (may be null: the owner calls readout),
  // the pulse device of the oscillator trim and its timer frequency.
  void attach(const kavren_i2c_bus* bus, GpioRunLoopEventSource* data_ready, KavrenStartable* pulse,
              uint32_t pulse_hz);
  void setCompletion(Completion completion, void* context) {
    completion_ = completion;
    completion_context_ = context;
  }

  uint32_t probe();
  uint32_t initialise();
  uint32_t powerUp();
  uint32_t powerDown();
  uint32_t configure();
  uint32_t fineTuning();
  // KAVREN_BAD_ARGUMENT for a channel above 3 (nothing written).
  uint32_t setPending(uint32_t flags, uint32_t value);
  // The 18 bytes of register 54: the host's block, or the built-in
  // defaults when null.
  uint32_t setElementConfiguration(const uint8_t* block);
  void armDataReady(bool on);
  uint32_t startScan();
  void readout();
  uint32_t oscillatorTrim();
  // Powers the part and reads the identification again, as at start-up.
  uint32_t readIdentification();

  static bool isProtectedRegister(uint32_t reg);
  // The part's I2C handle (its counters, the shared register commands).
  i2cdevice& bus() { return bus_; }
  uint32_t writeRegister(uint8_t reg, const void* data, uint32_t length);
  uint32_t readRegister(uint8_t reg, void* buffer, uint32_t length);

  // Calibration values (144 bytes) and their accessors.
  uint8_t calibration[144] = {};
  uint8_t revision() const { return calibration[43]; }
  uint8_t bank() const { return calibration[54]; }
  uint8_t elementsPicked() const { return calibration[55]; }
  uint8_t fineTuneMinimum() const { return calibration[53]; }
  uint16_t defaultRepetition(uint32_t channel) const;
  float channelFrequency(uint32_t channel) const;  // MHz
  uint64_t referenceCount(uint32_t channel) const;
  const uint8_t* elementEnableMap() const { return calibration + 88; }

  char identification[17] = {};
  bool poweredDown = false;

  uint8_t channel = 0;
  int8_t trim = 0;
  uint8_t fineTune = 0;
  uint8_t elementMask = 255;
  uint16_t repetition = 0;
  bool gainHigh = false;
  uint8_t gainLow = 0;
  bool gainWritten = false;
  uint32_t averagingWord = 0x00080800;
  uint8_t averaging = 8;
  uint16_t sampleSetting = 2434;
  float channelScale[4] = {};
  float channelFactor[4] = {};
  float frequencyCorrection[4] = {};  // the trim's measured correction
  uint32_t elementStrength[8] = {};
  float elementGain[8] = {};

  // The last readout.
  uint8_t status = 0;
  uint8_t levelLow = 0, levelHigh = 0;
  float level = 0;
  uint32_t w[6] = {};
  uint32_t countA = 0, countB = 0;

  // Counters.
  uint32_t readOneFailures = 0;
  uint32_t badConditions = 0;
  uint32_t errors = 0;

  bool useScm = false;

 private:
  uint32_t write1(uint8_t reg, uint8_t value) { return writeRegister(reg, &value, 1); }
  void reset();
  void analogueSetup();
  uint32_t oscillatorOn();
  void oscillatorOff();
  void runSetup();
  void otpOpen();
  void otpClose();
  uint32_t otpRead(uint32_t address, uint8_t* out, uint32_t n);
  uint32_t readCalibration(uint8_t* count, uint8_t* codes);
  void pickElements(uint8_t count);
  void decodeIdentification(const uint8_t* codes);
  void elementConfiguration();
  uint32_t selfTest();
  void computeChannels();
  void measureElements();
  uint32_t measureFineTune(uint8_t value, uint32_t* reading);
  void writeRepetition(uint16_t value);

  i2cdevice bus_;
  GpioRunLoopEventSource* data_ready_ = nullptr;
  KavrenStartable* pulse_ = nullptr;
  uint32_t pulse_hz_ = 0;
  Completion completion_ = nullptr;
  void* completion_context_ = nullptr;
  uint8_t otp60_[20] = {};
};
