// The hub's barometric pressure chip (BMP284 registers) as a slave on its
// I2C bus: 0x80 0xE4 and 0x81 0x28 identify it; 0x8B..0xA4 hold its
// 26-byte calibration block (format 0); 0xF4 measurement control (bits
// 1..0: 3 continuous, 1 one measurement at the write, then 0), 0xF5 configuration (bits 7..5: the standby code of
// 40 ms, 100 ms, 200 ms, 500 ms, 1 s, 2 s and 4 s for 0..6 (x 0x20), with
// 0xF4's setting 0x28 for 8 ms); 0xF0 6 while powered. A read from 0xFF
// gives the six bytes of the last measurement: pressure s2 s1 s0 and
// temperature s5 s4 s3, 20-bit values left-aligned, taken from the script
// at the last measurement time before the read; all zero until the first.
//
// Test side: the register file, the compensation the calibration block
// means (the datasheet's), and the measurements made.
#pragma once

#include <cstdint>
#include <vector>

#include "sensorhub/motion_sensors.h"

namespace sensorhub {

struct Bmp284Calibration {
  uint16_t t1;
  int16_t t2, t3;
  uint16_t p1;
  int16_t p2, p3, p4, p5, p6, p7, p8, p9;
  int8_t p10;
};

// The chip's compensation of raw 20-bit values: degrees Celsius and pascals.
double Bmp284Temperature(const Bmp284Calibration& c, uint32_t raw_t, double* fine);
double Bmp284Pressure(const Bmp284Calibration& c, uint32_t raw_p, double fine);

class Bmp284Model : public I2cSlave {
 public:
  explicit Bmp284Model(ModelClock clock);
  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;

  std::vector<uint8_t>& registers() { return registers_; }
  const Bmp284Calibration& calibration() const { return calibration_; }
  MotionScript script;
  uint64_t measurements() const { return measurements_; }
  // The measurement period in ticks, 0 while the chip does not measure.
  uint64_t PeriodTicks() const;

 private:
  void Measure(uint64_t ticks);
  ModelClock clock_;
  std::vector<uint8_t> registers_;
  Bmp284Calibration calibration_;
  uint32_t pointer_ = 0;
  bool addressed_ = false;
  uint8_t sample_[6] = {};
  uint32_t sample_at_ = 0;
  uint64_t measurements_ = 0;
};

}  // namespace sensorhub
