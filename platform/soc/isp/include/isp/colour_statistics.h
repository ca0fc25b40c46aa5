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
//
// With the global histogram on (0x50204 bit 0) the job also fills the
// block's global histogram table (port 0x50430, 256 entries x 4
// components) of its bank: 256 counts each of red, green (the greens'
// mean), blue and luma ((r + 2g + b) / 4), each value / 16 (at most 255),
// over the 2 x 2 quads whose top-left pixel lies in the global histogram
// region (0x50228 start, 0x5022C end: x bits 0-12, y bits 16-28, the end
// not included) and inside the frame; an empty region counts nothing. The
// offsets and scales (0x50208-0x50224) are not modelled.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "isp/front_end.h"
#include "isp/pio_dma.h"

namespace isp {

constexpr uint64_t kHithThumbnailDma = 0x7C868, kHithBlocksDma = 0x7C884, kHithBlockSize = 0x501F4;
constexpr uint64_t kGlobalHistEnable = 0x50204, kGlobalHistRegion = 0x50228;
constexpr uint32_t kGlobalHistTable = 0x50430, kGlobalHistEntries = 256, kGlobalHistComponents = 4;

// The global histograms of a frame over the region `reg` gives (above):
// component k's 256 counts from word 256k.
std::vector<uint32_t> GlobalHistogramsOf(FrontEndFrame const& frame, std::function<uint32_t(uint64_t)> const& reg);

// Where a job's global histograms go: item `index` of `component`.
using TableWriter = std::function<void(uint32_t component, uint32_t index, uint32_t value)>;

// The register reader of the grid `LtmStatisticsOf` takes, for a frame and
// the local-histogram block size word.
std::function<uint32_t(uint64_t)> ColourHithGrid(uint32_t width, uint32_t height, uint32_t blockSizeWord);

// The job of `source` on the bank `reg` reads: its HITH outputs written into
// `memory`, its global histograms (when on) through `table`. Returns the
// number of outputs written (the table counting as one).
unsigned ColourHithJob(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory,
                       TableWriter const& table = {});

}  // namespace isp
