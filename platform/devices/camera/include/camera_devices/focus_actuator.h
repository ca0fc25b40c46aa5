// A voice-coil focus actuator on an ISP I2C bus (7-bit address 0x0C,
// one-byte register addresses): the lens goes where its 16-bit drive code
// says, the code being the lens position in 1/64 steps (position x 64 +
// fraction), taken when its low byte (0x04) is written after the high
// byte (0x03); control register 0x02 bit 0 puts it into standby (the lens
// rests at 0 and ignores codes), 0 wakes it (the lens back at its last
// code). Reading 0x00 gives the identity 0xF5.
//
// Test side: the position now (in 1/64 steps), standby, and the history
// of every position the lens took, with the virtual time of the move when
// a clock is given.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "isp/i2c.h"

namespace camdev {

class FocusActuator : public isp::I2cRegisterSlave {
 public:
  static constexpr uint8_t kAddress = 0x0C;
  static constexpr uint32_t kIdentity = 0x00, kControl = 0x02, kCodeHigh = 0x03, kCodeLow = 0x04;
  static constexpr uint8_t kIdentityValue = 0xF5, kStandbyBit = 0x01;
  static constexpr uint32_t kStepsPerPosition = 64;

  struct Move {
    uint64_t time;
    uint32_t code;  // 1/64 positions
  };

  explicit FocusActuator(std::function<uint64_t()> clock = {});
  ~FocusActuator() override;

  uint32_t Code() const;
  bool Standby() const;
  std::vector<Move> Moves() const;
  // Standby entries and wakes, in order (true = entered standby).
  std::vector<bool> StandbyChanges() const;

 private:
  void OnWrite(uint32_t reg, uint8_t value);
  std::function<uint64_t()> clock_;
  mutable std::mutex mutex_;
  uint8_t high_ = 0;
  uint32_t code_ = 0, lastCode_ = 0;
  bool standby_ = true;
  std::vector<Move> moves_;
  std::vector<bool> standbyChanges_;
};

}  // namespace camdev
