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
// offsets. The part's interrupt line is high while a sample waits (from
// its completion until 176 <- 3 or the part stops measuring).
//
// Test side: the register file, the scene, the writes and the line (a
// level callback, with a scheduler that runs the part's completions on the
// machine's clock).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sensorhub/i2c.h"
#include "sensorhub/motion_sensors.h"

namespace sensorhub {

class Ct720Model : public I2cSlave {
 public:
  static constexpr uint8_t kAddress7First = 0x39;   // 0x72
  static constexpr uint8_t kAddress7Second = 0x29;  // 0x52
  static constexpr uint64_t kCycleTicks = 24 * 2780;

  // Runs an event at a tick of the machine's clock.
  using Scheduler = std::function<void(uint64_t ticks, std::function<void()> event)>;

  explicit Ct720Model(ModelClock clock);

  // The interrupt line: its level goes to `line`, each completion is run
  // by `schedule` (both set before the part measures).
  void ConnectLine(Scheduler schedule, std::function<void(bool)> line);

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
  void Line();   // the line follows 147's sample bit
  void ScheduleCompletion();

  ModelClock clock_;
  Scheduler schedule_;
  std::function<void(bool)> line_;
  uint64_t run_ = 0;  // the measuring run the scheduled completion belongs to
  std::vector<uint8_t> registers_;
  uint8_t pointer_ = 0;
  bool addressed_ = false;
  bool measuring_ = false;
  uint64_t next_at_ = 0;
  uint32_t samples_ = 0;
};

}  // namespace sensorhub
