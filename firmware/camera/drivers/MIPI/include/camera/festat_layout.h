// The front-end statistics memory of one frame: the 16,392-byte header
// (`_FE_3A_Stats_Wendo`) and behind it, each at a 64-byte boundary, the
// tile statistics (at 16,448), the miscellaneous statistics, 5,248 + 4,864
// reserved bytes (the window records and slots), the thumbnails, the
// local histogram and the fixed-pattern-noise statistics; and the host
// metadata sections the filter reads and writes.
#pragma once

#include <cstdint>
#include <cstring>

#include "camera/fe_stats_drv.h"
#include "camera/fe_stats_header.h"

constexpr uint32_t kFEStatTileOffset = 16448;  // the header rounded up to 64
constexpr uint32_t kFEStatMiscReserve = 5248, kFEStatSlotReserve = 4864;
// The records of every AE/AWB window (96 bytes each) and every AF window
// with all its sums (128 + 48 + 48 + 32 bytes each): the most the window
// commands add to the miscellaneous statistics, as much as the slots'
// reserve they are written in front of.
constexpr uint32_t kFEStatMostWindowRecords = 8 * 96 + 16 * (128 + 48 + 48 + 32);
static_assert(kFEStatMostWindowRecords == kFEStatSlotReserve, "every window's record fits before the slots");

// A u32 of a command payload or host buffer, at any alignment.
inline uint32_t FEStatRd32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint16_t FEStatRd16(uint8_t const* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint32_t FEStatRoundUp64(uint64_t v) { return static_cast<uint32_t>((v + 63) & ~uint64_t{63}); }

// The layout: reads the configuration into the header through the driver,
// places every section and records the total (a multiple of 64), which it
// returns. Without a driver nothing is computed and 0 returned.
uint32_t FEStatHdrBufferFill(CFEStatsProgram const* driver, _FE_3A_Stats_Wendo* h);

// A section of the frame's host metadata (plane 0): the u32 section
// offset at `entry` (0x14, 0x18, 0x20, 0x40, 0x50, 0x70 ...), which must
// be one of the `count` entries the buffer lists (count at byte 16,
// entries from byte 20), not 0, and leave `needed` bytes inside `size`;
// else null.
uint8_t* FEStatHostSection(uint8_t* meta, uint64_t size, uint32_t entry, uint64_t needed);
constexpr uint32_t kFEStatInputSection = 0x14, kFEStatCompositeSection = 0x18, kFEStatFaceAFSection = 0x20,
                   kFEStatStatsSection = 0x40, kFEStatLocalHistSection = 0x50, kFEStatRawDmaSection = 0x70;

// Copies the local histogram into its host metadata section (the six u16
// fields, then the statistics) when the section holds them all, the
// metadata option is on and the local histogram is enabled; `stats` is the
// frame's statistics memory of `statsSize` bytes. False when nothing was
// copied.
bool FEStatUpdateLocalHistogram(_FE_3A_Stats_Wendo const& h, uint8_t const* stats, uint64_t statsSize, uint8_t* meta,
                                uint64_t metaSize, bool metadataOption);
