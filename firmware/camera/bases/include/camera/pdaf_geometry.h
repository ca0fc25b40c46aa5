// Phase-detection auto-focus: the small records and integer geometry that
// the whole subsystem shares (the sensor mode as the filter receives it,
// rectangles, grids of phase-detect pixel sites with their interpolation,
// crop, binning and snapping, the focus-pixel layout, the lens-position to
// distance model, piecewise-linear tuning curves, the mini map and the
// per-frame information). Everything here keeps no state and allocates
// nothing.
//
// Integer divisions truncate toward zero and a division by zero gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PDAF {

struct SensorDescr;
struct SensorUnit;

// 0 VIDEO, 1 PHOTO.
enum Intent : int32_t { INTENT_VIDEO = 0, INTENT_PHOTO = 1 };

// Pattern types of a focus layout: the two halves of a horizontal phase
// pair, then the two halves of a vertical one.
enum PatternType : int32_t { H0 = 0, H1 = 1, V0 = 2, V1 = 3 };

// Signed division truncating toward zero; a zero divisor gives 0.
inline int32_t Div(int32_t a, int32_t b) { return b == 0 ? 0 : a / b; }
inline int64_t Div64(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }

// Left and top edges inside, right (x + width) and bottom outside.
struct Rect {
  int32_t x, y, width, height;
};
static_assert(sizeof(Rect) == 16);

struct Vector2 {
  int32_t x, y;
};

// A regular lattice of phase-detect pixel sites: node (i, j) lies at
// (x + i·stepX, y + j·stepY); values on a grid are stored row by row.
struct Grid {
  int32_t x, y, countX, countY, stepX, stepY;

  // Bilinear resampling of `src` values onto the nodes of `dst`; positions
  // outside the source take its border values. The source has at least
  // 2 x 2 nodes.
  static void Interp2D(Grid const& src, Grid const& dst, int16_t const* srcValues, int16_t* dstValues);
  // The nodes inside [left, right) x [top, bottom), relative to (left, top).
  static Grid Crop(Grid const& g, int32_t left, int32_t top, int32_t right, int32_t bottom);
  // From full-resolution to binned coordinates, keeping the Bayer parity.
  static Grid Bin(Grid const& g, int32_t factorX, int32_t factorY);
  // Shrinks the rectangle to whole grid cells; true when it became empty.
  static bool SnapRect(Grid const& g, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);
};
static_assert(sizeof(Grid) == 24);

struct FocusPattern {
  int32_t type;
  Grid grid;
};
static_assert(sizeof(FocusPattern) == 28);

// The placement of a sensor's phase-detect pixels (452 bytes).
struct FocusLayout {
  static constexpr int32_t kMaxPatterns = 16;
  int32_t count;
  FocusPattern patterns[kMaxPatterns];

  static void GetCombinedCount(FocusLayout const& layout, int32_t& countX, int32_t& countY);
  static void Sort(FocusLayout& layout);
  static void Crop(FocusLayout const& in, int32_t left, int32_t top, int32_t right, int32_t bottom, FocusLayout& out);
};
static_assert(sizeof(FocusLayout) == 452);

// The three words that place one pattern's sites in the front end's
// phase-detection tables (the pattern already in the tables' binned
// coordinates): a, the valid bit 0, the type in bits 1-2, the two steps
// in bits 4-15 and 16-28; b, the origin x in bits 0-12 and y in 16-28;
// c, the counts in bits 0-10 and 16-26. Wider values are cut to their
// fields.
struct SiteWords {
  uint32_t a, b, c;
};
SiteWords PatternSiteWords(FocusPattern const& p);

// Lens position against focus distance as a function of the camera's
// orientation (36 bytes in a descriptor).
struct FocusDistanceNode {
  int16_t angle;  // degrees between the optical axis and gravity, ascending
  int16_t scale;
  int16_t infinity;  // the lens position that focuses at infinity
};
struct FocusDistanceModel {
  uint32_t count;  // 0 to 5
  FocusDistanceNode nodes[5];
  uint16_t unused;

  int16_t PositionToDistance(int16_t angle, int16_t lensPosition) const;
};
static_assert(sizeof(FocusDistanceModel) == 36);

struct CurvePoint {
  float x, y;
};
struct LinearPoint {
  float x, y;
};

// Piecewise linear over points of ascending x, held at both ends.
float EstimateCurve(CurvePoint const* points, uint64_t count, float x);
float LinearInterp(LinearPoint const* points, uint64_t count, float x);

// The phase-detection view of one sensor mode, as the image-sensor drivers
// fill it (the configure payload: these nine fields and 4 bytes nobody
// reads). Descriptor and unit are borrowed.
struct Sensor {
  SensorDescr const* descr;  // null: no phase-detect pixels
  SensorUnit const* unit;    // null: no calibration decoded
  int32_t x, y, width, height;
  int32_t binX, binY;
  int32_t intent;
  uint32_t unused;

  // A rectangle in units of 1/scale of the read-out window, in sensor
  // pixels and clipped to the window.
  Rect normalizedConfigToAbsoluteSensor(Rect const& r, int32_t scale) const;
};
static_assert(sizeof(Sensor) == 48);

// A small map of cells over part of the sensor (the ROI manager's); in this
// system only ever cleared.
struct MiniMap {
  static constexpr uint32_t kCells = 6144;
  uint64_t word0, word1;
  uint32_t width, height;  // width 0: no map
  uint64_t stride;
  Rect rect;
  uint8_t param0, param1;
  uint8_t cells[kCells];

  void clear(bool all);
};

// The information of one frame as the channel builds it from the metadata.
struct FrameInfo {
  struct AFE {
    Rect window0, window1;
    uint32_t verticalMode;
    Rect windowUnion;
    Rect metaUnion;
  };
  struct FPC {
    Rect window0, window1;
  };
  struct ShiftMap {
    uint16_t kind, pad;
    int32_t x, y, width, height;
    uint32_t param0, param1, param2;
  };
  uint8_t camera;
  uint64_t frameNumber;
  uint32_t syncWord;
  uint32_t binX, binY;
  Rect crop;
  uint64_t timeMs;
  uint8_t valid;
  uint8_t focusMapRequest;
  uint16_t lensPos;
  int16_t lensGoal;
  uint8_t lensFlag;
  uint8_t flashState;
  uint8_t flashFocusCanStart;
  uint8_t shiftMapPresent;
  uint8_t shiftMapSecond;
  int32_t method;
  float noise[3];
  float sensorGain;
  float extraGain;
  float exposureMs;
  float scaleX, scaleY;
  uint16_t lux;
  uint16_t sceneLevel;
  float gravity[3];
  AFE afe;
  FPC fpc;
  ShiftMap shiftMap;
};

}  // namespace PDAF
