// The raw scalers' phase-detection outputs as the model writes them at the
// end of a job: each scaler's FPC output (DMA windows 0x78E60 for scaler 0,
// 0x78F50 for scaler 1) and AFE output (0x78E44, 0x78F34), each when its
// control word (+0x00) has bit 0 set, at its address (+0x10) for its size
// in bytes (+0x14, 26 bits); the output fills its area from the start.
//
// The FPC data are the phase-pair records of the pixel engine: the phase
// (x 8), the mantissa 256 (x 8), the contrast 2048 with 16 samples
// (contrast << 4 | count - 1) and, when the scaler's AFE output is off,
// the phase pixel, a texture of the record's place (2000, or 3500 on every
// other run of three): 8-byte records, or 6-byte ones beside the AFE data,
// which then hold the intensities. The
// phase is the scaler's scripted disparity (0: in focus), in the record's
// units (4d/m for exponent 0), asked for each record with the record's
// place in the output (0 for the first to 1 for the last; a scene whose
// depth varies across the frame gives its records different disparities).
// A byte tail shorter than an element is zero.
// The AFE data are pairs of 16-bit values of the same texture (x 16).
#pragma once

#include <cstdint>
#include <functional>

#include "isp/pio_dma.h"

namespace isp {

constexpr uint64_t kRsclFpcDma[2] = {0x78E60, 0x78F50}, kRsclAfeDma[2] = {0x78E44, 0x78F34};

// The scripted disparity of a raw scaler's FPC record at `place` (0 to 1)
// of its output (null: 0 for both scalers).
using RsclPhase = std::function<int32_t(unsigned scaler, double place)>;

// The job's programmed phase-detection outputs written into `memory`;
// returns the number of outputs written.
unsigned RawScalerPdafJob(std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory,
                          RsclPhase const& phase);

}  // namespace isp
