// The blur measure of one frame: the plan (which pyramid level, which
// regions, their tiles and blur thresholds) and the computation (a
// two-level Haar lifting wavelet a tile, edge maps, a noise threshold, the
// classification of edge points into sharp and blurred). Both work on the
// blur-measure context, a 591,796-byte record in memory shared with the
// host, which may run the same computation on the same context.
//
// Every tile is checked inside its level and its plane before it is read;
// an object whose region is empty or whose tile is larger than the level is
// not measured.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/af_records.h"

// The context's layout (offsets from its start, little-endian).
struct sBlurMContext {
  static constexpr size_t kSize = 591796;
  static constexpr uint32_t kTag = 0x424C5552;  // 'BLUR'
  static constexpr size_t kVersion = 0, kWord1 = 4, kStatus = 8;  // u32, u32, i32
  static constexpr size_t kChannel = 12;                         // u16
  static constexpr size_t kFrame = 16;                           // u32
  static constexpr size_t kLens = 20, kMoved = 22, kLux = 24;    // u16
  static constexpr size_t kWinX = 26, kWinY = 58, kWinW = 90, kWinH = 122;  // u16[16], thousandths
  static constexpr size_t kIsDefault = 154, kIsFD = 156, kIsTTF = 158;      // u16
  static constexpr size_t kLevels = 160;  // 3 level records (sBlurMLevel)
  static constexpr size_t kUseLevel = 4576;  // u8
  static constexpr size_t kSlope = 4580, kOffset = 4584;  // f32
  static constexpr size_t kCopyChannel = 4588;  // i16, then u32 frame at 4592, u16 lens, moved, lux, the flags
  static constexpr size_t kLog = 4608;          // u8
  static constexpr size_t kLevelCount = 4612;   // u32
  static constexpr size_t kDescriptors = 4616;  // 3 x {u8 k, pad, u32 w, h, size, stride}
  static constexpr size_t kDescriptorSize = 20;
  static constexpr size_t kFrameW = 4676, kFrameH = 4680;  // u32
  static constexpr size_t kResults = 4684, kResultsSize = 1024;
  static constexpr size_t kOutputCopy = 5708, kOutputCopySize = 4448;  // of 160 ... 4607
  static constexpr size_t kBuffers = 10156, kBuffersSize = 581640;
  static size_t Level(unsigned k) { return kLevels + k * 1472; }
  static size_t Descriptor(unsigned k) { return kDescriptors + k * kDescriptorSize; }
};
static_assert(sBlurMContext::kBuffers + sBlurMContext::kBuffersSize == sBlurMContext::kSize, "context size");

// A level record (1,472 bytes); arrays of four by object (0 the central
// region, 1 the face, 2 the 16-window grid, 3 never enabled).
struct sBlurMLevel {
  static constexpr size_t kSize = 1472;
  static constexpr size_t kStartX = 0, kStartY = 32, kEndX = 64, kEndY = 96, kWidth = 128, kHeight = 160;  // f64[4]
  static constexpr size_t kStepX = 192, kStepY = 224;        // f64[4]: tile steps
  static constexpr size_t kTileNumX = 256, kTileNumY = 288;  // f64[4]: most tiles
  static constexpr size_t kStartsX = 320, kStartsY = 336;    // i32[4]: tile starts produced
  static constexpr size_t kTileW = 352, kTileH = 384;        // f64[4]
  static constexpr size_t kTileStarts = 416;                 // per object f64 x[16], f64 y[16]
  static constexpr size_t kEnabled = 1440;                   // i32[4]
  static constexpr size_t kThreshold = 1456;                 // f32[4]
  static size_t TileStartX(unsigned o, unsigned i) { return kTileStarts + o * 256 + 8 * i; }
  static size_t TileStartY(unsigned o, unsigned i) { return kTileStarts + o * 256 + 128 + 8 * i; }
};
static_assert(sizeof(sAFBlurMOutput) == sBlurMContext::kResultsSize + sBlurMContext::kOutputCopySize, "output");

class BlurM {
 public:
  static constexpr int kMaxTile = 256;
  // Fills the plan from the frame fields of the context.
  static void Prepare(uint8_t* context);
  static void createROI(double levelWidth, double levelHeight, double startX, double startY, double, double,
                        double endX, double endY, double tileNumX, double tileNumY, double* subWinWidth,
                        double* subWinHeight, int* tileCountX, int* tileCountY, double* tileWidth, double* tileHeight,
                        double* tileStartX, double* tileStartY, unsigned char logFlags);
  // Computes every planned tile from the planes of levels 0-2 and sets
  // the status (0, or 1 for a context of another version).
  static void Process(uint8_t* context, uint8_t const* const* planes);
  // The steps of one tile, on 16-bit values (16 x the pixel).
  static void hlwt2(int16_t* image, int width, int height, int16_t* a, int16_t* h, int16_t* v, int16_t* d,
                    int16_t* L, int16_t* H, unsigned char logFlags);
  static void calcEmap(int16_t const* h, int16_t const* v, int16_t const* d, int width, int height, int16_t* map,
                       unsigned char logFlags);
  static void calcNoiseMAD_Mean(int16_t const* x, int width, int height, int16_t const* mean, int16_t* meanDeviation,
                                int16_t* sigma, int16_t* scratch, unsigned char logFlags);
  static void calcNoiseFilter(int16_t const* x, int width, int height, int16_t const* level, int16_t const* factor,
                              int16_t* threshold, int16_t const* sigma, int16_t* out, unsigned char logFlags);
  static void calcEmax(int16_t const* x, int width, int height, int const* blockSize, int16_t* maxima, int rowLength,
                       int16_t* scratch, unsigned char logFlags);
  static void detectBlur(int16_t const* maxima1, int16_t const* map2, int width, int height, float const* threshold,
                         float* blurConf, float* blurExtent, unsigned char logFlags);
  // Debug dumps of a window (first and last four rows, each row's first and
  // last four values), 16-bit and 8-bit.
  static void print2dRoiDBL(int16_t const* data, int x, int y, int width, int height, int stride);
  static void printPyrRoiU8(uint8_t const* data, int x, int y, int width, int height, int stride);
  // The integer mean of n values, truncated toward zero (0 for none).
  static int16_t Mean(int16_t const* x, int n);
  // The exact integer square root.
  static uint32_t IntSqrt(uint64_t v);
};
