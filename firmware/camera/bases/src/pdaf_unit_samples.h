// Sample readers and the node resampling the calibration decoders and the
// VD56G0 preset builder share.
#pragma once

#include <cstdint>

namespace PDAF::samples {

// `bits` bits from bit `bit` of a most-significant-bit-first stream.
int32_t ReadBits(uint8_t const* p, uint32_t bit, uint32_t bits);
// A `bits`-bit two's complement value.
int32_t SignExtend(int32_t v, uint32_t bits);

// Raw samples at the node positions xNodes (nx) by yNodes (ny), row by row,
// resampled onto a count x count grid with steps stepX, stepY from (0, 0).
void ResampleNodes(int16_t const* raw, int32_t const* xNodes, int32_t nx, int32_t const* yNodes, int32_t ny,
                   int32_t count, int32_t stepX, int32_t stepY, int16_t* out);

// The VD56G0 gain map `map` (0 to 3) in units of 1/128: 64 values.
void VdGainSamples(uint8_t const* nvm1, uint8_t const* nvm2, int32_t map, int16_t* raw);
// The VD56G0 crosstalk block at `blockOffset` (0 to 56) with its base
// nibble: 16 values.
void VdXtalkSamples(uint8_t const* nvm2, int32_t blockOffset, int16_t* raw);

}  // namespace PDAF::samples
