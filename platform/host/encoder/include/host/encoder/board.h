// Where the kodo2 image's machine puts the encoder block, for the image's
// host side and the host driver.
#pragma once

#include <cstdint>

namespace host::encoder {

inline constexpr uint64_t kEncoderWindow = 0x300000000;
inline constexpr uint64_t kEncoderWindowSize = 0x1400000;
// The host link's register that holds (1) or releases (0) the block's
// stage completions, so a host can act while frames are in flight.
inline constexpr uint64_t kHoldRegister = kEncoderWindow + kEncoderWindowSize - 4;
// The host link's register that makes the block's next PIO DMA copy fail
// (its error status instead of the copy).
inline constexpr uint64_t kDmaFaultRegister = kEncoderWindow + kEncoderWindowSize - 8;
// The host link's register that reads the host time the block model spent
// coding, in microseconds (the low 32 bits), for benchmarks.
inline constexpr uint64_t kModelTimeRegister = kEncoderWindow + kEncoderWindowSize - 12;

}  // namespace host::encoder
