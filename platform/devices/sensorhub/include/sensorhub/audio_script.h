// What the simulated board's microphones play: a quiet saw per channel,
// each channel offset from the others. The board's PDM model plays it and
// the host checks the audio it receives against it.
#pragma once

#include <cstdint>

namespace sensorhub {

inline int16_t BoardMicrophones(uint64_t frame, unsigned channel) {
  return static_cast<int16_t>(int32_t((frame * 7 + channel * 1111) % 512) - 256);
}

}  // namespace sensorhub
