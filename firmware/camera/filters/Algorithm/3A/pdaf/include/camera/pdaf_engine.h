// The phase-detection pixel engine: the update buffer's records (the
// update the channel fills, the engine context derived from it, the
// output), the set-up, the entry points by input layout and the engine core
// (phase statistics, block estimates, gain errors and flare, correlation of
// line profiles, primary estimates and the final blend).
//
// The context is a remote format: the host runs the same engine on the same
// bytes, so every offset is part of the interface (asserted below).
//
// Two implementations of the core's hot kernels exist, chosen by the
// context's `engineImpl`: SCALAR (0) and NEON64 (1), the latter our own
// 128-bit SIMD kernels. They give the same results except for an input
// phase or mantissa of -4096.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/pdaf_geometry.h"
#include "camera/pdaf_isp.h"
#include "camera/pdaf_sensor.h"

namespace PDAF {

// Region types as the channel passes them; bits 4 to 7 give the spread.
using RoiType = uint32_t;

// The fields of the update the set-up and the engine use (the rest are the
// channel's).
struct Update {
  int32_t regionId;  // 0: the scene's region measured, -1 for the focus map (the channel's)
  Rect crop;  // 4
  int32_t chunkX, chunkY;  // 20, 24: the chunk's origin in tiles of its tiling (the channel's)
  int32_t tilesX, tilesY;         // 28, 32
  Rect tiledArea;                 // 36
  int32_t tileWidth, tileHeight;  // 52, 56
  int32_t maxTilesX, maxTilesY;   // 60, 64
  uint8_t imbalanceDisabled;      // 68
  uint8_t pad69[3];
  int32_t channel;  // 72 (the channel's)
  uint8_t pad76[42];
  uint16_t lensPosition;  // 118
  uint8_t pad120[12];
  float noiseParamA, noiseParamB;  // 132, 136
  float gainA, gainB, gainC;       // 140 .. 148
  uint8_t pad152[4];
  float gainErrorInput0, gainErrorInput1;  // 156, 160
  uint16_t brightness;                     // 164
  uint8_t pad166[14];
  Rect windows[2];      // 180
  uint32_t windowMode;  // 212
  uint8_t pad216[32];
  Rect window2[2];     // 248
  uint16_t gridPitch;  // 280
  uint8_t pad282[2];
  Rect gridArea;               // 284
  int32_t gridCols, gridRows;  // 300, 304
  int16_t gridOffset;          // 308
  uint16_t gridScale;          // 310
  uint16_t noiseTable[65];     // 312
  uint8_t pad442[2];
  float defocusOffset;  // 444
  uint8_t pad448[64];
};
static_assert(offsetof(Update, tilesX) == 28);
static_assert(offsetof(Update, imbalanceDisabled) == 68);
static_assert(offsetof(Update, chunkX) == 20);
static_assert(offsetof(Update, regionId) == 0);
static_assert(offsetof(Update, lensPosition) == 118);
static_assert(offsetof(Update, noiseParamA) == 132);
static_assert(offsetof(Update, gainErrorInput0) == 156);
static_assert(offsetof(Update, brightness) == 164);
static_assert(offsetof(Update, windows) == 180);
static_assert(offsetof(Update, windowMode) == 212);
static_assert(offsetof(Update, window2) == 248);
static_assert(offsetof(Update, gridArea) == 284);
static_assert(offsetof(Update, gridOffset) == 308);
static_assert(offsetof(Update, noiseTable) == 312);
static_assert(offsetof(Update, defocusOffset) == 444);
static_assert(sizeof(Update) == 512);

namespace PixelEngine {

enum Impl : uint32_t { SCALAR = 0, NEON64 = 1 };

// Limits of the data model.
constexpr int32_t kMaxTiles = 128;
constexpr int32_t kMaxWindows = 512;  // records per line configuration
constexpr uint32_t kScratchBytes = 32768;

struct LineConfig {
  uint32_t bandsPerTile;
  uint32_t bandRowsTarget;
  uint32_t bandRows[4];
  uint32_t bandCount;
  uint32_t lineLength;
  uint32_t upsample;
  uint32_t upsampledLength;
  uint32_t windowStart, windowEnd, windowStep, windowCount;
};
static_assert(sizeof(LineConfig) == 56);

struct ConfidenceCheck {
  uint8_t enable;
  uint8_t reserved[3];
  uint32_t countDivisor;
  int32_t gain;
  uint32_t weightFloor;
  uint32_t countFloor;
};
static_assert(sizeof(ConfidenceCheck) == 20);

// The tuning's combination block, as the final blend reads it.
struct Combine {
  uint8_t enable;
  uint8_t lowLight;
  uint8_t reserved[2];
  CurvePoint confidenceCurve[8];
  CurvePoint ratioCurveNear[8];
  CurvePoint ratioCurveFar[8];
};
static_assert(sizeof(Combine) == 196);

struct BlockEstimate {
  uint32_t count, weight;
  int32_t value;  // weighted mean defocus x 16
  uint8_t textured;
  uint8_t reserved[3];
};
struct ClassRecord {
  uint32_t count[4], sumA[4], sumB[4];
};
struct TileEstimate {
  uint32_t count, weight;
  float defocus, gainError, blend;
  uint8_t flags;  // bit 0 no texture, 1 no correlation support, 2 target out of range,
                  // 3 low confidence, 4 gain error, 5 valid, 6-7 source
  uint8_t reserved[3];
};
struct TileResult {
  TileEstimate estimate[2];  // primary, correlation
  uint8_t brightness;
  uint8_t reserved[3];
};
static_assert(sizeof(TileResult) == 52);

enum EstimateFlags : uint8_t {
  kNoTexture = 1,
  kNoCorrelation = 2,
  kOutOfRange = 4,
  kLowConfidence = 8,
  kGainError = 16,
  kValid = 32,
};

struct Output {
  struct Flare {
    uint16_t count;
    uint8_t reserved0[2];
    float gainErrors[128];
    float percentiles[5];
    uint8_t percents[5];
    uint8_t reserved1[3];
    uint8_t level;
    uint8_t reserved2[3];
  };
  uint32_t lensPosition;
  BlockEstimate blocks[2][kMaxTiles];
  ClassRecord classes[kMaxTiles];
  TileResult tiles[kMaxTiles];
  Flare flare;
};
static_assert(sizeof(Output::Flare) == 548);
static_assert(offsetof(Output, classes) == 4100);
static_assert(offsetof(Output, tiles) == 10244);
static_assert(offsetof(Output, flare) == 16900);
static_assert(sizeof(Output) == 17448);

// A 64-bit counter kept in two 32-bit words: the tile records are 404
// bytes apart, so their 64-bit fields are only 4-byte aligned.
struct U64 {
  uint32_t lo, hi;
  uint64_t Get() const { return uint64_t{hi} << 32 | lo; }
  void Add(uint64_t v) {
    uint64_t const s = Get() + v;
    lo = static_cast<uint32_t>(s);
    hi = static_cast<uint32_t>(s >> 32);
  }
};

// Work areas of the core.
struct RawTileStats {
  struct Bin {
    U64 n, sumWQ, sumWD;
  };
  struct Class {
    uint32_t count, sumA, sumB;
  };
  Bin bins[14];
  Class classes[4];
  uint32_t samples;
  U64 sum, sumSquares;
};
static_assert(sizeof(RawTileStats) == 404);

struct ReducedTileStats {
  uint32_t counts[14], weights[14];
  int32_t defocus[14];
  uint8_t textured;
  uint8_t reserved[3];
};
static_assert(sizeof(ReducedTileStats) == 172);

struct WindowRecord {
  float sums[17][5];  // per shift slot: sum L, L^2, R, LR, R^2
  uint32_t length;
  float confidence;
  float disparity;
  uint32_t contrast;
  uint8_t valid;
  uint8_t reserved[3];
};
static_assert(sizeof(WindowRecord) == 360);

struct ScratchBuffer {
  uint32_t offset, size, capacity;
};

struct Context {
  uint32_t version;  // 272
  uint32_t type;     // input layout 0 to 4
  uint32_t engineImpl;
  Geometry geometry;       // 12
  LineConfig lines[2];     // 132: horizontal, vertical
  uint16_t gridWindow[4];  // 244
  uint16_t gridPitch;      // 252
  uint16_t cellsPerTileX;  // 254
  uint16_t cellsPerTileY;  // 256
  uint8_t pad258[2];
  uint16_t miniMapWidth, miniMapHeight, miniMapStride;  // 260
  uint8_t pad266[2];
  int32_t miniMapMapping[4];                   // 268
  uint32_t lensPosition;                       // 284
  float phaseOffset, phaseSlope, phaseToLens;  // 288
  uint32_t reserved300;
  int8_t accumShift;  // 304
  uint8_t pad305[3];
  float weightScale;      // 308
  int32_t blockSize[2];   // 312
  float imbalanceWeight;  // 320
  uint8_t roiSpread;      // 324
  uint8_t pad325;
  int16_t textureLevels[8];  // 326
  uint8_t spreadRule;        // 342
  uint8_t pad343;
  uint8_t textureCheck;  // 344
  uint8_t pad345[3];
  uint8_t rangeCheck;  // 348
  uint8_t pad349[3];
  int32_t minTarget, maxTarget;   // 352
  ConfidenceCheck confidence[2];  // 360
  uint8_t gainCheck;              // 400
  uint8_t pad401[3];
  float gainErrorLimit, gainErrorLimitFlare;  // 404
  Combine combine;                            // 412
  uint32_t corrEnable;                        // 608
  int32_t minShift, maxShift;                 // 612
  uint32_t noiseScale;                        // 620
  uint8_t saturationCheck;                    // 624
  uint8_t pad625[3];
  uint32_t saturationLevel;  // 628
  uint16_t saturationCount;  // 632
  uint8_t pad634[2];
  uint8_t ambiguityCheck;  // 636
  uint8_t pad637[3];
  float peakTolerance, secondPeakMargin, flatTopTolerance, minCorrelationRange;  // 640
  int16_t aggregation;                                                           // 656
  uint8_t pad658[2];
  uint32_t contrastScale;       // 660
  uint8_t requireValidWindows;  // 664
  uint8_t pad665[3];
  uint32_t minWindowContrast;          // 668
  float minWindowConfidence;           // 672
  uint32_t contrastHigh, contrastLow;  // 676
  float confidenceKnee;                // 684
  uint32_t gridEnable;                 // 688
  uint8_t reserved692[4];
  uint32_t gridMinCount, gridPercent;  // 696
  int16_t gridOffset;                  // 704
  uint16_t gridScale;                  // 706
  uint16_t gridRadius;                 // 708
  uint8_t pad710[2];
  uint8_t miniMapValid, miniMapDark, miniMapBright;  // 712
  uint8_t miniMapCells[MiniMap::kCells];             // 715
  uint8_t pad6859;
  uint8_t flareEnable;  // 6860
  uint8_t flarePercents[5];
  uint8_t reserved6866[2];
  float flareLevels[4][5];                    // 6868
  RawTileStats raw[kMaxTiles];                // 6948
  WindowRecord windows[2][kMaxWindows];       // 58660
  uint32_t gridHistograms[kMaxTiles][14][2];  // 427300
  ReducedTileStats reduced[kMaxTiles];        // 441636
  ClassRecord classes[kMaxTiles];             // 463652
  Output output;                              // 469796
  ScratchBuffer scratchTable[5];              // 487244
  uint8_t reserved487304[4];
  uint8_t scratch[kScratchBytes];  // 487308
};
static_assert(offsetof(Context, geometry) == 12);
static_assert(offsetof(Context, lines) == 132);
static_assert(offsetof(Context, gridWindow) == 244);
static_assert(offsetof(Context, miniMapMapping) == 268);
static_assert(offsetof(Context, phaseOffset) == 288);
static_assert(offsetof(Context, weightScale) == 308);
static_assert(offsetof(Context, textureLevels) == 326);
static_assert(offsetof(Context, confidence) == 360);
static_assert(offsetof(Context, combine) == 412);
static_assert(offsetof(Context, corrEnable) == 608);
static_assert(offsetof(Context, saturationCount) == 632);
static_assert(offsetof(Context, peakTolerance) == 640);
static_assert(offsetof(Context, contrastScale) == 660);
static_assert(offsetof(Context, confidenceKnee) == 684);
static_assert(offsetof(Context, gridMinCount) == 696);
static_assert(offsetof(Context, gridRadius) == 708);
static_assert(offsetof(Context, miniMapCells) == 715);
static_assert(offsetof(Context, flareEnable) == 6860);
static_assert(offsetof(Context, flareLevels) == 6868);
static_assert(offsetof(Context, raw) == 6948);
static_assert(offsetof(Context, windows) == 58660);
static_assert(offsetof(Context, gridHistograms) == 427300);
static_assert(offsetof(Context, reduced) == 441636);
static_assert(offsetof(Context, classes) == 463652);
static_assert(offsetof(Context, output) == 469796);
static_assert(offsetof(Context, scratchTable) == 487244);
static_assert(offsetof(Context, scratch) == 487308);
static_assert(sizeof(Context) == 520076);

// The update and its context as they lie in the update buffer.
struct UpdateBuffer {
  Update update;
  Context context;
};
static_assert(offsetof(UpdateBuffer, context) == 512);

// Lays out the five scratch buffers of the correlation.
void SetupBuffers(Context* context);

// Whether a context stays inside the data model's limits (128 tiles, 512
// windows per line configuration, scratch buffers inside the scratch area,
// a known layout and pattern kind). A run of a context outside them leaves
// the output cleared but for the lens position.
bool WithinLimits(Context const& context);

void Process_x1(uint8_t const* input0, Context* context);
void Process_x2(uint8_t const* input0, uint8_t const* input1, Context* context);
void Process_x4(uint8_t const* input0, uint8_t const* input1, uint8_t const* input2, uint8_t const* input3,
                Context* context);
// The core for layouts 0 to 3; element i of each array is input part i's
// buffer, null when absent.
void Process(uint8_t const* const afe[2], uint8_t const* const fpc[2], Context* context);

// An output the host wrote back after a remote run, made safe to read: the
// flare count held to 128 and its level to 0..4, a tile estimate whose
// defocus is not finite or beyond 1,024 lens units loses its valid bit (and
// its defocus is 0), non-finite gain errors and blends become -1 and 0,
// non-finite flare entries and percentiles 0, and tiles past the context's
// own tile count are cleared. Returns the number of fields changed.
uint32_t SanitizeOutput(Output& output, uint32_t tiles);

// The hot kernels, both implementations, for their comparison.
namespace kernels {
// Phase statistics of `count` FPC phase records (u16 triples every `stride`
// u16s) into one tile's histogram.
void AccumulatePhases(uint16_t const* records, uint32_t stride, uint32_t count, int8_t accumShift,
                      RawTileStats::Bin* bins, uint32_t impl);
// The correlation sums of one window for the 16 shifts minShift..maxShift:
// left[start + j], right[start + j + k] for j below `length` (a multiple of
// 8), 65535 marking invalid samples.
void CorrelateWindow(uint16_t const* left, uint16_t const* right, int32_t start, int32_t length, int32_t minShift,
                     float sums[17][5], uint32_t impl);
// Confidence and disparity of a record.
void EvaluateWindow(WindowRecord& record, Context const& context);
}  // namespace kernels

}  // namespace PixelEngine

// Derives the context of `update` (set up in `buffer`) from the sensor, the
// input layout, the region type, the correlation request, the spread rule
// and the mini map. False (and nothing but the context's header written)
// when the set-up is refused: no descriptor, layout 0 or 1 with pattern kind
// 4 (no AFE positions for it), or tiles beyond the data model.
bool UpdateSetup(Sensor const& sensor, uint32_t type, RoiType roi, bool correlation, uint8_t spreadRule,
                 MiniMap const& miniMap, PixelEngine::UpdateBuffer& buffer);

}  // namespace PDAF
