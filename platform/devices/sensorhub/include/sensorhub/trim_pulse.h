// The hub's trim-pulse generator: a one-shot timer on the hub timer's
// 24-MHz clock whose output line drives the proximity transceiver's trim
// input. LENGTH (0x04) is the pulse in ticks; CONTROL (0x00) <- 1 starts
// it (a start while a pulse is high is ignored); STATUS (0x08) bit 0 reads
// 1 while the pulse is high; RISE (0x10) and FALL (0x18), 64 bits each,
// latch the timer's count at the pulse's edges and read 0 until the pulse
// has ended. The line's receiver is told each pulse's length in
// microseconds as the pulse starts.
//
// Test side: the pulses sent.
#pragma once

#include <cstdint>
#include <functional>

#include "sensorhub/motion_sensors.h"
#include "soc/device.h"

namespace sensorhub {

class TrimPulseGenerator : public soc::Device {
 public:
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint64_t kControl = 0x00, kLength = 0x04, kStatus = 0x08, kRise = 0x10, kFall = 0x18;
  static constexpr double kTicksPerUs = 24.0;

  explicit TrimPulseGenerator(ModelClock clock);

  // The receiving end of the line.
  std::function<void(double us)> receiver;
  uint32_t pulses() const { return pulses_; }

 private:
  bool high() const { return started_ && clock_() < fall_; }

  ModelClock clock_;
  bool started_ = false;
  uint64_t rise_ = 0, fall_ = 0;
  uint32_t pulses_ = 0;
};

}  // namespace sensorhub
