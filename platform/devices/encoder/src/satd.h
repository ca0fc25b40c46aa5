// The encoder model's block costs, as the pipe's units measure them: the
// 4x4 Hadamard SATD (the transform's magnitudes, halved) of a 16x16 block,
// summed over its sixteen 4x4 blocks.
#pragma once

#include <cstdint>

namespace encoder {

// Intra: the block's luma against its own mean (a DC prediction).
uint32_t IntraSatd(const uint8_t* luma, uint32_t stride);
// Inter: the block's luma against its prediction.
uint32_t InterSatd(const uint8_t* luma, uint32_t stride, const uint8_t* prediction, uint32_t predictionStride);

}  // namespace encoder
