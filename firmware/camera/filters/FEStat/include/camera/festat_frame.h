// One frame's steps of the front-end statistics filter around the
// hardware: where the frame's statistics memory lies in its host metadata,
// what the filter writes into the host metadata's sections, the
// programming of the statistics pipe for the frame (size, DMA targets in
// the statistics memory, the layout's sizes) and what follows the
// pipe's end (DMA outputs off, the header in front of the statistics).
#pragma once

#include <cstdint>

#include "camera/fe_stats_drv.h"
#include "camera/fe_stats_header.h"
#include "camera/festat_collector.h"

// The statistics area of the host metadata (entry 0x40) moved up to the
// next 64-byte boundary, its new offset written back: only when the whole
// statistics memory (`total` bytes) then lies inside the buffer. Null (the
// table untouched) otherwise.
uint8_t* FEStatStatsMemoryPlace(uint8_t* meta, uint64_t metaSize, uint32_t total);

// The frame's values in the host metadata: the decimation shifts and scale
// factors into the input section (entry 0x14: u8 at 500 and 501, u32 at
// 0x244 and 0x248), and the face window into the face-AF section (entry
// 0x20: u32 index at 0x9C, 0xFFFF for an empty rectangle, then u16 x, y,
// width, height at 0xA0). A section that is absent or too short is left
// alone.
void FEStatHostMetaWrite(uint8_t* meta, uint64_t metaSize, uint8_t decimX, uint8_t decimY, uint32_t scaleX,
                         uint32_t scaleY, uint16_t faceIndex, uint16_t const faceRect[4]);

// The AF windows in the host metadata's AF section (entry 0x20), in pixels
// of the frame before pre-scale and decimation (`scaleX`, `scaleY`: the
// effective factors, 16.16): window i's start and size from the header as four
// u32 at 16 x i of the first table (2,844 bytes into the section), each 0
// when its factor is 0. The second table (3,104 bytes in) takes the same
// values when `hold` is set, and `saved` keeps them; otherwise `saved` is
// written there unchanged. False, nothing written, without a section that
// holds both tables.
constexpr uint32_t kFEStatHostAFTable = 2844, kFEStatHostAFTable2 = 3104;
bool FEStatHostAFWindowsWrite(uint8_t* meta, uint64_t metaSize, _FE_3A_Stats_Wendo const& h, uint32_t scaleX,
                              uint32_t scaleY, bool hold, uint32_t saved[16][4]);

// The pixel output of source `source` for a frame of width x height: the
// DMA pixel format (0x20-0x24 for sources 0-4, 0x25 for 5 and 9 on, 0x26,
// 0x27, 0x28 for 6, 7, 8) and the size (half for 5, 6 and 9 on, else a
// quarter). False for no source (0xFFFFFFFF).
struct sFEStatPixelOutput {
  uint32_t format;
  uint16_t width, height;
};
bool FEStatPixelOutputOf(uint32_t source, uint16_t width, uint16_t height, sFEStatPixelOutput* out);

struct sFEStatFrameGeometry {
  uint16_t width, height;      // the frame's size
  eFEFirstPixelType first;     // its first pixel
  uint32_t scaleX, scaleY;     // 16.16
  uint8_t decimX, decimY;
};

// Programs the pipe in the driver's current bank for a frame whose
// statistics memory is `stats` (a 64-byte aligned bus address) of `size`
// bytes: the scaled frame size and back-end source size, the header from
// the driver, the thumbnail and local-histogram targets at their offsets
// (none when disabled), the tile and miscellaneous outputs with their
// sizes. False, with nothing started, when the layout does not fit in
// `size` or the window area has grown into the thumbnails since the
// layout was made (it must be made again first).
bool FEStatProgramFrame(CFEStatsDrvWendo* driver, _FE_3A_Stats_Wendo* h, uint64_t stats, uint64_t size,
                        sFEStatFrameGeometry const& g);

// The pipe has finished the frame: its DMA outputs off.
void FEStatFrameDone(CFEStatsDrvWendo* driver);

// Whether a frame's AE, AF or AWB statistics (`event`) are handed on: the
// decimation service's stage 5 (AE), 6 (AF) or 7 (AWB) decides for the
// frame's number, advanced by its decimation step (a step that is not a
// positive number counts one frame), with the record's overrides (see
// `sFEStatFrameMeta`); without the service every frame's are. LTM and HR
// statistics are always handed on.
struct sFEStatFrameMeta;
class CPipelineDecimationService;
bool FEStatStatsDue(eFEStatEvent event, sFEStatFrameMeta const& frame, uint32_t frameNumber, float step,
                    CPipelineDecimationService* service);
