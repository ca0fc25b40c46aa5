// The dual-stream controller's geometry, as pure functions: zoom factors
// into front-end (FES) and back-end (BES) crops, the smallest FES output
// that covers the host's crops, the output formats and colour ranges, the
// temporal filter's reference-frame size, and the statistics windows
// between thousandths of a reference rectangle and raw pixels.
//
// All sizes are unsigned 32-bit pixels; every integer division by zero
// gives 0; results are clamped where a host value could otherwise make
// them wrap.
#pragma once

#include <cstdint>

#include "camera/ic_base.h"

namespace dsgeo {

// Zoom factors are Q10 (1024 = 1x).
constexpr uint32_t kZoom1x = 1024;

inline uint32_t Div(uint64_t a, uint64_t b) { return b ? static_cast<uint32_t>(a / b) : 0; }
inline uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }
inline uint32_t Max(uint32_t a, uint32_t b) { return a > b ? a : b; }
inline uint32_t DownTo(uint32_t v, uint32_t step) { return step ? v / step * step : v; }
// Rounded up to the step; a value that would pass 32 bits stays the largest
// multiple that fits.
inline uint32_t UpTo(uint32_t v, uint32_t step) {
  if (!step) return v;
  uint64_t const up = (static_cast<uint64_t>(v) + step - 1) / step * step;
  return up > 0xFFFFFFFFu ? 0xFFFFFFFFu / step * step : static_cast<uint32_t>(up);
}

// The bounding box of two rectangles.
sBTRect Union(sBTRect const& a, sBTRect const& b);
bool Same(sBTRect const& a, sBTRect const& b);

// The channel's zoom limits (px, py, q0x, q1x, q0y, q1y, m, m0, m1, m2).
struct sZoomLimits {
  uint16_t px = 1024, py = 1024, q0x = 0xFFFF, q1x = 0xFFFF, q0y = 0xFFFF, q1y = 0xFFFF;
  uint16_t m = 0xFFFF, m0 = 0xFFFF, m1 = 0xFFFF, m2 = 0xFFFF;
};
// How the FES crop is aligned (sCropOption).
struct sCropOption {
  uint8_t alignment = 0, secondStage = 0;
  uint16_t xStep = 0, yStep = 0, secondXStep = 0, secondYStep = 0;
  uint8_t reserved = 0, fixedCrop = 0;
};

// What one mapping reads of the channel.
struct sZoomInput {
  sZoomLimits limits;
  sCropOption option;
  uint32_t captureWidth = 0, captureHeight = 0;  // W, H
  bool fesSizeSet = false;                       // the FES itself zooms
  sBTRect fesCropCopy;                           // X, Y, Wf, Hf
  uint32_t fesOutWidth = 0, fesOutHeight = 0;    // Wo, Ho
  sBTRect besInput[2];
  uint32_t outWidth[3] = {}, outHeight[3] = {};  // outputs 0, 1 and the YCC output
  bool outEnabled[3] = {};
  sBTRect yccCrop, region1, region2, currentFesCrop;
  bool region1Set = false, region2Set = false, yccCompression = false, verticalSecondStageOff = false;
  uint8_t dualRescale = 0;
  bool auxCascade = false;  // the auxiliary scaler scales output 0's image
  uint32_t maxOriginX = 65535, maxOriginY = 65535;  // ox, oy
  // When set, the largest FES crop origins come from it for the factor f
  // the limits left (10 fraction bits), asked with `originContext` and
  // `originChannel`; ox and oy above otherwise.
  void (*originLimit)(void* context, uint32_t channel, uint32_t f, uint32_t* ox, uint32_t* oy) = nullptr;
  void* originContext = nullptr;
  uint32_t originChannel = 0;
};

struct sZoomResult {
  uint32_t factor = kZoom1x;  // the factor the limits left (f)
  sBTRect c1, c2, z, bes[2], ycc;
  uint32_t scale[2] = {};
};

// One factor for every output (the single-factor mapping); `flag` with the
// crop option's fixed-crop flag keeps 1x.
sZoomResult MapZoomFactor(sZoomInput const& in, uint32_t factor, bool flag);
// A factor per output (output 0, output 1, the YCC output).
sZoomResult MapPerOutputZoomFactor(sZoomInput const& in, uint32_t const factors[3], bool flag);

// The per-output mapping's BES crops from each output's relative factors
// (horizontal kx, vertical ky; outputs 0 and 1): the BES input rectangle
// (limited to limitW x limitH when the FES zooms) over the factors, the
// width down to a multiple of 4 and the height to even, never smaller than
// the output, centred. With the auxiliary scaler cascaded, output 1's crop
// is taken of output 0's scaled image (its size, origin 0) at output 1's
// factors over output 0's.
void ComputeBESZoomParam(sZoomInput const& in, uint32_t const kx[2], uint32_t const ky[2], uint32_t limitW,
                         uint32_t limitH, sBTRect out[2]);

// The second camera's factor of a paired zoom: F' = (F << 10) / D above D,
// 1024 at or below it, 0 when D is 0.
uint32_t PairedZoomFactor(uint32_t factor, uint32_t fovRatio);
// An output's crop while zoomed (factor above 1024): ceil(size * 1024 /
// factor) rounded up to even, 2 at least and the size at most, centred.
// At 1x or below, the whole output.
void OutputZoomCrop(uint32_t size, uint32_t factor, uint32_t* origin, uint32_t* cropSize);

// The smallest FES output that still covers the host's crops.
struct sFesRequest {
  sBTRect bes0, bes1, ycc;  // the host's requests, in the reference FES
  bool bes0Set = false, bes1Set = false, yccSet = false;
  sBTRect refCrop;                        // the reference FES crop (origin, size)
  uint32_t refOutWidth = 0, refOutHeight = 0;  // the reference FES output size
  sBTRect region1, region2;
  bool region1Set = false, region2Set = false;
  uint32_t sensorWidth = 0, sensorHeight = 0;
  bool sbs = false;
  uint8_t dualRescale = 0;
};
struct sFesSize {
  bool changed = false;  // false: no host crop, nothing to do
  uint32_t width = 0, height = 0;
  sBTRect crop;
};
constexpr uint32_t kFesMinWidth = 544, kFesMinHeight = 416, kFesMinWidthSbs = 1088, kFesMinHeightSbs = 832;
sFesSize OptimizeFESSize(sFesRequest const& q);
// The FES output a single pipeline can give: the sensor over the reference
// scale, 5 % wider, aligned, within the minimum and the board's maximum.
void SinglePipelineMaxFESOutputSize(sFesRequest const& q, uint32_t maxWidth, uint32_t maxHeight, uint32_t* width,
                                    uint32_t* height);

// The lens-shading crop: the part of the full sensor frame that the FES
// crop reads, the record the shading filter and the Bayer processor take
// (64 bytes). Extents and offsets in full-frame pixels; the shifts are
// the binning's (positions and steps count in 2^shift pixels); the output
// is the FES crop's size; the window is the FES crop as the frames carry
// it.
struct sLensShadingCrop {
  uint32_t extentX = 0, extentY = 0;
  uint32_t offsetX = 0, offsetY = 0;
  uint16_t shiftX = 0, shiftY = 0;
  uint16_t sameWidth = 0, sameHeight = 0;
  uint8_t reserved0[8] = {};
  uint32_t outWidth = 0, outHeight = 0;
  uint32_t windowX = 0, windowY = 0, windowW = 0, windowH = 0;
  uint16_t reserved1 = 0;
  uint16_t directWidth = 0, directHeight = 0;
  uint8_t halfScale = 0, colSubsample = 0;
};
static_assert(sizeof(sLensShadingCrop) == 64, "lens-shading crop record");
// The crop from the FES crop (binned sensor pixels), the binning shifts
// (horizontal, vertical; at most 15) and the sensor's offsets on the full
// frame. Full-frame values past 32 bits saturate.
sLensShadingCrop LensShadingCrop(sBTRect const& fesCrop, uint8_t const shift[2], uint32_t const offset[2]);

// A back-end output's pixel format code as the BES format and its flag.
void OutputFormatMap(uint32_t code, uint32_t* format, uint32_t* flag);

// The colour-range conversion of a back-end output (modes 0-2): nine
// coefficients (1/4096, rows Y, Cb, Cr from R, G, B) and three offsets.
struct sColorRangeTable {
  int16_t coefficients[9];
  uint32_t offsets[3];
};
// Null for a mode outside 0-2.
sColorRangeTable const* ColorRangeTable(uint32_t mode);
// The CSC configuration sent with a range's coefficients, twelve u32 in
// the order of the colour stage's settings record: three input offsets,
// all zero; the table's three offsets as the output offsets; clip limits
// 0 and 0xFFFF for each component.
struct sColorRangeCsc {
  uint32_t inOffsets[3], outOffsets[3], clipLow[3], clipHigh[3];
};
sColorRangeCsc ColorRangeCsc(sColorRangeTable const& t);

// The local tone map's grid of an image size as the flow graph's LTM core
// lays its blocks out ("CLTMCoreLTM51" "GetLTMBlockSize"): the two grid
// phases (1/65536) and the block's width and height, what the colour
// stage's LTMGridConfig programs.
struct sLTMGrid {
  int32_t grid0, grid1;
  uint16_t blockWidth, blockHeight;
};

// The temporal filter's reference frame: (max(bits, 14) x width + 7) / 8
// bytes a row, the stride (row + 95) down to 64, the size stride x height
// in 64 bits; 0 when it does not fit 32 bits.
struct sTFFrame {
  uint32_t rowBytes = 0, stride = 0;
  uint64_t size = 0;
};
sTFFrame TFFrameSize(uint32_t bits, uint32_t width, uint32_t height);

// Thousandths (sCIspRectNormalized on the wire: four u16).
struct sNormRect {
  uint16_t x = 0, y = 0, width = 0, height = 0;
};
// The statistics reference crop in raw pixels (X0, Y0, W, H) from the
// reference crop c in FES output pixels, the FES crop and output size and
// the horizontal-double flag.
struct sStatGeometry {
  sBTRect reference;          // c
  sBTRect fesCrop;            // fx, fy, A, B
  uint32_t fesOutWidth = 0, fesOutHeight = 0;  // OW, OH
  uint8_t horizontalDouble = 0;
  uint32_t rawWidth = 0, rawHeight = 0;
};
sBTRect StatReferenceCrop(sStatGeometry const& g);
// Thousandths of the raw frame to pixels (4-aligned, 4 at least).
sBTRect MapNormalizedRawRect2Stat(sStatGeometry const& g, sNormRect const& n);
// Thousandths of the reference crop to raw pixels, inside the crop.
sBTRect StatWindowMap(sStatGeometry const& g, sNormRect const& n);
// The inverse: raw pixels to thousandths of the reference crop.
sNormRect StatWindow2User(sStatGeometry const& g, sBTRect const& r);
// The tile grid over a region of `width` x `height` pixels: `columns` x
// `rows` tiles, each interval the region's share aligned down to 4 pixels.
// A grid finer than 4 pixels a tile would measure nothing (an interval of
// 0): it takes as many 4-pixel tiles as the region holds instead. No
// columns or rows (the host set none): no grid.
struct sTileGrid {
  uint32_t columns = 0, rows = 0, intervalX = 0, intervalY = 0;
};
sTileGrid TileGridFit(uint32_t width, uint32_t height, uint32_t columns, uint32_t rows);
// The host's tile region (thousandths) of the reference crop `ref` as a
// grid of `columns` x `rows` tiles: the intervals and the grid's
// rectangle (columns x interval wide, rows x interval high).
struct sTileSetup {
  uint32_t intervalX = 0, intervalY = 0;
  sBTRect rect;
};
sTileSetup TileSetupOf(sBTRect const& ref, sNormRect const& region, uint32_t columns, uint32_t rows);
// The statistics windows for a new zoom, as one record to the statistics
// filter: the preview output's size, the reference crop (the crop-scale
// window), the tile intervals and region, the focus-tile and histogram
// regions and the thumbnails' region and downsampling (0 and 0: the
// thumbnails stay as they are).
struct sStatZoom {
  uint16_t previewWidth = 0, previewHeight = 0;
  sBTRect crop;
  uint16_t intervalX = 0, intervalY = 0;
  sBTRect tile, afTile, histogram, thumbnail;
  uint16_t thumbX = 0, thumbY = 0;
};
// The nine output-statistics bytes for a frame rate (8.8).
void OutputStatsBytes(uint32_t frameRate, uint8_t out[9]);
// The auto-focus black level's gain for n-bit pixels between black and
// white levels: range = ((wl << k) | (wl >> (n - k))) - (bl << k) + 1 with
// k = 16 - n, q = ((2^32 / range) >> 4) & 0xFFFF, g = (0x1000000 / q) &
// 0xFFFF; 0 for a range or q of 0.
uint16_t AFBlackLevelGain(uint32_t bits, uint32_t black, uint32_t white);

}  // namespace dsgeo
