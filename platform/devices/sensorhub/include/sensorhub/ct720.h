// The CT720 colour light sensor as a slave on the hub's I2C bus (8-bit
// addresses 0x72 and 0x52): one register address byte, then data with an
// auto-incrementing pointer.
//
// Bus side: 146 reads 0xE9 (identification, top six bits 0xE8); 227..230
// the sensor identifier. 128 <- 0x13 or 0x33 starts measuring (0 stops),
// 129 sets the integration to (256 - value) cycles of 2780 us and 143 the
// gain code (multiplier 2^code). While measuring, a sample completes every
// integration time: 147 then reads its status (bit 1: a sample; bit 2 also
// when a channel is saturated) followed by the counts clear, red, green,
// blue (16 bits little-endian, each the scene's counts per cycle at gain
// 1 x the gain multiplier x the cycles, capped at 65535). 176 <- 3 clears
// the sample (147 reads 0 until the next one). 160..167 hold the auto-zero
// offsets.
//
// Test side: the register file, the scene and the writes.
#pragma once

#include <cstdint>
#include <vector>

#include "sensorhub/i2c.h"
#include "sensorhub/motion_sensors.h"

namespace sensorhub {

class Ct720Model : public I2cSlave {
 public:
  static constexpr uint8_t kAddress7First = 0x39;   // 0x72
  static constexpr uint8_t kAddress7Second = 0x29;  // 0x52
  static constexpr uint64_t kCycleTicks = 24 * 2780;

  explicit Ct720Model(ModelClock clock);

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;
  void Stop() override;

  // The scene: counts per integration cycle at gain 1, red, green, blue,
  // clear.
  double scene[4] = {0.0, 0.0, 0.0, 0.0};
  std::vector<uint8_t>& registers() { return registers_; }
  uint32_t samples() const { return samples_; }

 private:
  void Catch();  // a sample completed by now lands in 147..155

  ModelClock clock_;
  std::vector<uint8_t> registers_;
  uint8_t pointer_ = 0;
  bool addressed_ = false;
  bool measuring_ = false;
  uint64_t next_at_ = 0;
  uint32_t samples_ = 0;
};

}  // namespace sensorhub
