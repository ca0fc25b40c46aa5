// The hub's motion sensors as slaves on its I2C bus: the inertial chip
// (accelerometer and gyroscope, BMI262 registers) and the magnetometer
// (HSCDTD602A registers). Each fills its FIFO with frames taken from a
// scripted motion at the rate the firmware programmed, on the machine's
// virtual clock, so what the host receives can be checked against the
// script.
//
// Bus side: the first byte of a write sets the register pointer, later
// bytes write registers from it; reads come from the pointer, which moves
// on after each byte except on the FIFO data port, where each byte read
// is the FIFO's next. An empty FIFO reads as 0x7F bytes (an invalid
// frame).
//
// Test side: the register file, the script, the frames made, and a frame
// to corrupt.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sensorhub/i2c.h"

namespace sensorhub {

// A motion the host gives: rows of the time (s), the device's attitude
// (a quaternion w x y z taking the device's axes into the world's: x
// north, z up), its rate in its own axes (deg/s), its linear acceleration
// in the world's axes (g) and the air pressure (Pa). Between rows the
// motion is interpolated (the attitude normalised); before the first row
// and after the last it holds.
struct MotionSample {
  double t = 0.0;
  double q[4] = {1.0, 0.0, 0.0, 0.0};
  double rate[3] = {0.0, 0.0, 0.0};
  double accel[3] = {0.0, 0.0, 0.0};
  double pressure = 101325.0;
  // The world's up (its z axis) in the device's axes.
  void Up(double out[3]) const;
};
class MotionTrajectory {
 public:
  // Lines of twelve numbers "t qw qx qy qz wx wy wz ax ay az p"; '#'
  // starts a comment, blank lines are skipped; the times must rise and
  // the quaternions must not be zero. False with *error naming the line.
  bool Parse(const std::string& text, std::string* error);
  MotionSample At(double seconds) const;
  double duration() const { return rows_.empty() ? 0.0 : rows_.back().t; }
  size_t rows() const { return rows_.size(); }

 private:
  std::vector<MotionSample> rows_;
};

// The device lies flat, face up, and turns about its z axis at a constant
// rate: the gyroscope reads the rate on z, the accelerometer reads
// gravity's direction (-1 g on z), and the horizontal part of the earth's
// field turns the other way in the device's frame (x = h cos(rate t),
// y = -h sin(rate t), z = vertical).
struct MotionScript {
  double rate_dps = 90.0;        // about z
  double gravity_g = 1.0;        // read on -z (down) while face up
  double field_h_ut = 30.0;      // horizontal field, microtesla
  double field_v_ut = -40.0;     // vertical field on z
  double temperature_c = 30.0;
  // A walk: from `walk_from_s` on (0: never) the device bounces up and
  // down by `walk_g` at `walk_hz` with its harmonic at half the height
  // (the accelerometer's z reads -1 g minus the bounce).
  double walk_from_s = 0.0;
  double walk_g = 0.3;
  double walk_hz = 2.0;
  double Bounce(double seconds) const;
  // The device rises at a steady rate, so the air pressure falls.
  double pressure_pa = 101325.0;     // at the clock's start
  double pressure_pa_per_s = -12.0;  // about a metre a second
  // The field at `seconds` after the script's start.
  void Field(double seconds, double out[3]) const;
  double Pressure(double seconds) const;
  // The accelerometer (g) and the gyroscope (deg/s) in the device's axes.
  void Accel(double seconds, double out[3]) const;
  void Rate(double seconds, double out[3]) const;
  // With a trajectory the device follows it instead, from `trajectory_from_s`
  // of the clock on (its first row until then).
  std::shared_ptr<const MotionTrajectory> trajectory;
  double trajectory_from_s = 0.0;

 private:
  MotionSample Sample(double seconds) const { return trajectory->At(seconds - trajectory_from_s); }
};

// 24 MHz ticks now.
using ModelClock = std::function<uint64_t()>;

class FifoChipModel : public I2cSlave {
 public:
  FifoChipModel(ModelClock clock, uint8_t fifo_port, uint32_t frame_size, uint32_t capacity_frames);

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;

  std::vector<uint8_t>& registers() { return registers_; }
  MotionScript script;
  // Frames made so far, and frames dropped from a full FIFO.
  uint64_t frames_made() const { return made_; }
  uint64_t frames_dropped() const { return dropped_; }
  // The next `count` frames made have their first byte replaced by `value`.
  void CorruptFrames(uint8_t value, uint32_t count) {
    corrupt_ = value;
    corrupt_count_ = count;
  }

 protected:
  // The frame period in ticks, 0 while the chip makes none.
  virtual uint64_t PeriodTicks() const = 0;
  virtual void MakeFrame(double seconds, uint8_t* frame) = 0;
  // A register write (after the register took the value).
  virtual void Written(uint8_t reg, uint8_t value) { (void)reg, (void)value; }
  void Restart();  // the FIFO emptied, frames from now on
  void Catch();    // frames up to now

  ModelClock clock_;

 private:
  uint8_t port_;
  uint32_t frame_size_, capacity_;
  std::vector<uint8_t> registers_;
  std::deque<uint8_t> fifo_;
  uint32_t pointer_ = 0;
  bool addressed_ = false;
  uint64_t next_ = 0;     // tick of the next frame
  uint64_t period_ = 0;   // the period the frames run at
  uint64_t made_ = 0, dropped_ = 0;
  uint8_t corrupt_ = 0;
  uint32_t corrupt_count_ = 0;
};

// BMI262 registers: 0x00 0xE4, 0x01 chip id 0x08, 0x02 revision 0x21; 0x17
// power and rate (bits 2..0 the rate code of 20000, 10000, 5000, 2500, 1250
// microseconds for codes 4..0; bits 5..4 0x10 accelerometer, 0x20 both);
// 0x19 accelerometer range (code 3..0: 4, 8, 16, 32 g); 0x1B gyroscope range
// (code 3..0: 250, 500, 1000, 2000 dps); 0x16 FIFO control (bit 6 cleared
// then set empties it); 0x2D the FIFO port. 20-byte frames.
class Bmi262Model : public FifoChipModel {
 public:
  explicit Bmi262Model(ModelClock clock);
  static constexpr uint8_t kPort = 0x2D;
  static uint64_t PeriodMicroseconds(uint8_t rate_code);
  uint32_t accel_range_g() const;
  uint32_t gyro_range_dps() const;

 protected:
  uint64_t PeriodTicks() const override;
  void MakeFrame(double seconds, uint8_t* frame) override;
  void Written(uint8_t reg, uint8_t value) override;

 private:
  uint8_t fifo_control_ = 0x44;
};

// HSCDTD602A registers: 0x00 0xDD, 0x01 0x40, 0x02 variant 0x00 (0.075 uT a
// count), 0x6F..0x74 cross-axis factors 0; 0x17 control (bits 1..0 rate
// code of 5000, 10000, 20000, 100000 microseconds for codes 0..3; bits 3..2
// 4 active, 8 low power); 0x16 FIFO control (bits 7 and 6 set empty it);
// 0x27 the FIFO port. 16-byte frames.
class Hscdtd602aModel : public FifoChipModel {
 public:
  explicit Hscdtd602aModel(ModelClock clock);
  static constexpr uint8_t kPort = 0x27;
  static constexpr double kMicroteslaPerCount = 0.075;
  static uint64_t PeriodMicroseconds(uint8_t rate_code);

 protected:
  uint64_t PeriodTicks() const override;
  void MakeFrame(double seconds, uint8_t* frame) override;
  void Written(uint8_t reg, uint8_t value) override;
};

// HSCDTD601A registers: 0x00 0x49; 0x04..0x0B one sample (x, y, z,
// temperature, signed 16-bit little-endian, taken when a read reaches
// 0x04: the script's field at 0.075 uT a count, the temperature at 16
// counts a degree); 0x13 control (bits 1..0 2 while powered; bits 3..2
// the rate code 0, 4, 8, 12 for 100000, 20000, 10000, 5000
// microseconds); 0x1A..0x1F cross-axis factors 0. No FIFO.
class Hscdtd601aModel : public I2cRegisterSlave {
 public:
  explicit Hscdtd601aModel(ModelClock clock);
  static constexpr double kMicroteslaPerCount = 0.075;
  uint8_t Read() override;
  MotionScript script;
  uint32_t samples_taken() const { return taken_; }

 private:
  ModelClock clock_;
  uint32_t taken_ = 0;
};

}  // namespace sensorhub
