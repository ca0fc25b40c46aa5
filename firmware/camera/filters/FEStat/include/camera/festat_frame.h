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
#include "camera/fe_pdp.h"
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

// What the statistics unit's phase-detection block takes from a frame:
// whether its alternative crop is valid, the sensor's read-out mode, the
// phase-detection window (width, height), the raw crop and its origin, the
// alternative crop, the sensor's output size, the pre-scale factors in
// force (16.16), the black level and the lens's stabilisation shifts.
struct sFEStatPDPFrame {
  bool cropAltValid;
  uint32_t readoutMode;
  uint32_t pdpWindow[2];
  sBTRect rawCrop;
  uint32_t rawCropOrigin[2];
  sBTRect cropAlt;
  uint32_t sensorOutputSize[2];
  uint32_t preScaleX, preScaleY;
  int16_t blackLevel;
  int16_t lensShiftX, lensShiftY;
};

// A lens position (pixels) as the block's shift: trunc(c x 256) >> 1, held
// to -32768..32767; a value that is not a number gives 0.
int16_t FEStatLensShift(float c);

// A frame's values for the block from its record (none without one): its
// crops, read-out mode, phase-detection window, sensor output size and
// black level (the record's 16-bit sensor black level, signed; 0 when the
// record bypasses it), the pre-scale factors given, and the newest
// stabilisation position of the lens the record's camera index names
// (shifts 0 without the service, past lens 3 or without a position).
struct sMetaData;
class CLensService;
sFEStatPDPFrame FEStatPDPFrameOf(sMetaData const* record, uint32_t preScaleX, uint32_t preScaleY,
                                 CLensService const* lenses);

// The block's input for a frame from the sensor's phase-detection record
// (its binning as the scale, its read-out origin as the offset, both in
// full-resolution pixels): the window in the frame (an alternative crop:
// the phase-detection window from the crop's origin, stepped by 2 where
// the pre-scale halves; read-out mode 2: the same unstepped; else the raw
// crop) moved by the raw crop's origin and scaled into the sensor, the
// steps scaled likewise, then the binned flag as the phase-weight switch,
// the black level, the lens shifts, and the block on with the binned mode
// and the stabilisation correction (no focus-distance correction). Values
// past 32 bits are held at the limits.
PDAF::ISP::PDP::Input FEStatPDPInput(PDAF::Sensor const& sensor, sFEStatPDPFrame const& frame);

// The frame's phase-detection block in the driver's current bank: the
// frame's own parameters (`params`) moved by the sensor's output less the
// crops (nothing moved in read-out mode 2), with the black level; else the
// block made for the sensor's record (`sensor`) and the frame; either way
// the block runs. With neither it is bypassed.
void FEStatPDPProgram(CPDPDrvWendo* block, PDAF::ISP::PDP const* params, PDAF::Sensor const* sensor,
                      sFEStatPDPFrame const& frame);
