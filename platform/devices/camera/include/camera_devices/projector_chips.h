// The infrared projectors' chips (see strobe_chips.h for the register-file
// base and the firing referee):
//
// - `ProjectorChip` (0x55): the flood and dot projector driver. Identity at
//   0x00-0x02; the arm register 0x2E (the arm value fires, 0 disarms; the
//   state 0x07 reads 0x38 while armed (active), 0x20 otherwise); an output
//   select (0x49) written while armed fires the new context; current codes
//   0x4B-0x4D; channel select C 0x4A always reads 0x80; the pulse counter
//   in bits 2-7 of 0x08 (moved by the test's `Pulse`); interrupt flag groups
//   0x7C / 0x7E / 0x80 / 0x82 / 0x84 (cleared by reading; raising one
//   disarms the chip); the NTC words at 0x0E and the die words at 0x03
//   (three 10-bit codes in a little-endian word); the OTP page 1 at
//   0xB0-0xFF while 0x24 = 1. A firing whose current codes exceed the OTP
//   limit codes is a violation ("limit"), as is one while the module is
//   hot: the mean of the last three available active NTC temperatures set
//   at or above 70 C.
// - `CapacitanceChip` (0x66, 16-bit registers, 32-bit words most
//   significant byte first): identity 0x3FE0, status 0x8860, thresholds
//   0x0080 / 0x00A0 / 0x00C0, the OTP map in rows of 64 bytes from 0x4000
//   (0x200 apart), a measurement (3 to 0x88A0 and 0x88C0) done at 0x88E0
//   bit 0 with its count at 0x1800 and scale at 0x0880.
// - `TemperatureChip` (0x33): identity 0x0E 0x74, trim 0x0F, status 0x24,
//   conversion 0x32 (0x80 starts one; bit 6 busy for the scripted number of
//   reads; bits 0-5 the result, (T - 30) / 2.58 + trim).
// - `TofLaserChip` (0x33): the time-of-flight laser driver. Identity 0x0E
//   0x75, supply code 0x2E, OTP bank bytes 0x2F-0x30, module type 0x3D,
//   arming status 0x40, fault bytes 0x43-0x46, the ADC at 0x50 (channel
//   written as (ch << 2) | 0x80, busy bit 6 for the scripted reads), the
//   head-room sampler 0x52, the laser code 0x54, enable 0x55 (1 fires), FSM
//   0x57 (the module type and bank bytes ignore writes). A firing (enabled
//   with a non-zero laser code) while the die is at or above 70 C is a
//   violation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "camera_devices/strobe_chips.h"

namespace camdev {

class ProjectorChip : public RegisterChip, public FiringReferee {
 public:
  static constexpr uint8_t kAddress = 0x55;
  ProjectorChip(uint16_t deviceId, uint8_t version, uint8_t armValue);

  // OTP page 1 (registers 0xB0-0xFF).
  void SetOtp(uint8_t reg, uint8_t value);
  uint8_t Otp(uint8_t reg) const;
  // The three current limit codes (bytes 0xE5-0xE8) and the hardware
  // version bits (0xEF).
  void SetLimitCodes(uint8_t c0, uint8_t c1, uint8_t c2);
  void SetHwVersion(uint8_t v);
  // Temperatures in C (NaN = a code of 0: not available).
  void SetNtcCelsius(double standby, double idle, double active);
  void SetDieCelsius(double standby, double idle, double active);
  static uint16_t NtcCode(double celsius);
  static uint16_t DieCode(double celsius);
  // One pulse of the armed chip (the counter moves); false when not armed.
  bool Pulse();
  void RaiseInterrupt(unsigned group, uint8_t bits);
  bool Armed() const;
  double ActiveNtc() const { return activeNtc_; }
  bool Hot() const;

 protected:
  uint8_t OnRead(uint32_t reg) override;
  void OnWrite(uint32_t reg, uint8_t value) override;

 private:
  void Word(uint32_t reg, uint16_t a, uint16_t b, uint16_t c);
  uint8_t arm_;
  bool armed_ = false;
  double activeNtc_ = 25.0;
  std::vector<double> ntcHistory_;
  std::array<uint8_t, 80> otp_{};
};

class CapacitanceChip : public RegisterChip {
 public:
  static constexpr uint8_t kAddress = 0x66;
  CapacitanceChip();
  void Set32(uint16_t reg, uint32_t value);
  uint32_t Get32(uint16_t reg) const;
  void SetStatus(uint32_t status) { Set32(0x8860, status); }
  void SetOtpMap(std::vector<uint8_t> const& map);
  // The measurement's count and scale words; `finishes` false leaves the
  // done bit clear (a stuck measurement).
  void SetMeasurement(uint32_t count, uint32_t scale, bool finishes = true);

 protected:
  void OnWrite(uint32_t reg, uint8_t value) override;

 private:
  bool finishes_ = true;
};

class TemperatureChip : public RegisterChip {
 public:
  static constexpr uint8_t kAddress = 0x33;
  TemperatureChip();
  void SetCelsius(double t) { celsius_ = t; }
  // Reads of 0x32 that still show busy after a start.
  void BusyReads(unsigned n) { busyReads_ = n; }
  unsigned Conversions() const { return conversions_; }

 protected:
  uint8_t OnRead(uint32_t reg) override;
  void OnWrite(uint32_t reg, uint8_t value) override;

 private:
  double celsius_ = 25.0;
  unsigned busyReads_ = 0, busyLeft_ = 0, conversions_ = 0;
  uint8_t result_ = 0;
};

class TofLaserChip : public RegisterChip, public FiringReferee {
 public:
  static constexpr uint8_t kAddress = 0x33, kOvpAddress = 0x34;
  TofLaserChip();
  void SetVolts(uint8_t channel, double volts);
  void SetDieCelsius(double t);
  void SetHeadRoomCode(uint16_t code) { headRoom_ = code; }
  void AdcBusyReads(unsigned n) { busyReads_ = n; }
  double Die() const { return die_; }
  unsigned Enables() const { return enables_; }

 protected:
  uint8_t OnRead(uint32_t reg) override;
  void OnWrite(uint32_t reg, uint8_t value) override;

 private:
  std::array<uint16_t, 16> adc_{};
  uint8_t channel_ = 0;
  unsigned busyReads_ = 0, busyLeft_ = 0, enables_ = 0;
  uint16_t headRoom_ = 0;
  double die_ = 25.0;
};

}  // namespace camdev
