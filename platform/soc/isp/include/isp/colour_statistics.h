// The colour block's HITH statistics as the model writes them at the end
// of a job: the thumbnail through the block's first HITH output DMA
// (window 0x7C868) and the block histograms through its second (0x7C884),
// each when its control word (+0x00) has bit 0 set, at its address
// (+0x10) for its size in bytes (+0x14, 26 bits): the statistics fill the
// area from its start and the rest of it is zero. The frame is the job's
// raw input, read where its read DMA points (type-0 window of the job's
// source: 0x780E8, or 0x78130 / 0x78178 / 0x7819C for sources 19 / 20 /
// 21; control +0x00 bit 0, address +0x10, pitch +0x14, width bits 0-13 and
// height bits 16-29 at +0x1C; two bytes a pixel). Without a readable frame
// nothing is written.
//
// The grid: blocks of the size the block's local-histogram register
// 0x501F4 gives (width bits 0-12, height bits 16-28; when either is under
// 8, the frame's width / 8 and height / 6, even), as many across and down
// as the frame holds (at most 8 x 6), centred on the frame (even origin).
// The statistics over it are `LtmStatisticsOf`'s (isp/front_end.h).
#pragma once

#include <cstdint>
#include <functional>

#include "isp/front_end.h"
#include "isp/pio_dma.h"

namespace isp {

constexpr uint64_t kHithThumbnailDma = 0x7C868, kHithBlocksDma = 0x7C884, kHithBlockSize = 0x501F4;

// The register reader of the grid `LtmStatisticsOf` takes, for a frame and
// the local-histogram block size word.
std::function<uint32_t(uint64_t)> ColourHithGrid(uint32_t width, uint32_t height, uint32_t blockSizeWord);

// The job of `source` on the bank `reg` reads: its HITH outputs written into
// `memory`. Returns the number of outputs written.
unsigned ColourHithJob(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory);

}  // namespace isp
