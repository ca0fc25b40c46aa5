// Phase-detection sensor descriptors and calibration units.
//
// Every image sensor with phase-detect pixels has a constant descriptor
// (where its phase pixels sit, its lens-distance models, the gain reaction
// to stabilisation and focus distance, its engine and focus tuning, and
// where its module's calibration samples lie). The image-sensor drivers
// look it up by id and have the module's two calibration blocks (the gain
// block "nvm1" and the crosstalk block "nvm2") decoded into a
// `SensorUnit`: 17 x 17 gain maps per pattern type and 9 x 9 crosstalk maps
// per pattern type and neighbour direction.
//
// The byte offsets of `SensorDescr` and `SensorUnit` are part of their
// format (asserted below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/pdaf_geometry.h"

namespace PDAF {

namespace ISP {
struct PDP;
}

enum SensorID : int32_t {
  QW_IMX343_1x1HVC = 0,
  QF_IMX353_2x1HHC = 1,
  QN_VD56G0_1x1HV = 2,
  QJ_IMX403_1x1HVD = 3,
  QK_IMX405_2x1HHC = 4,
  QF_IMX353_2x1HHC_Tovra = 5,
  QL_IMX503_1x1HVD = 6,
  QM_IMX714_2x1HVC = 7,
  kSensorCount = 8,
};

// Phase-pixel arrangement of a descriptor.
enum PatternKind : int32_t {
  KIND_1x1_HV = 1,  // 1x1 HV and 1x1 HVC
  KIND_2x1_HHC = 2,
  KIND_1x1_HVD = 3,
  KIND_2x1_HVC = 4,
};

// Neighbour directions of the crosstalk maps.
enum Direction : int32_t { ABOVE = 0, LEFT = 1, RIGHT = 2, BELOW = 3 };

constexpr int32_t kGainNodes = 17 * 17;
constexpr int32_t kXtalkNodes = 9 * 9;

// One pattern type's gain reaction (1,736 bytes).
struct FocusModel {
  int16_t oisX[kGainNodes];  // relative gain change per unit of horizontal stabilisation shift
  int16_t oisY[kGainNodes];
  int16_t dist[kGainNodes];  // relative gain change with the reciprocal focus distance
  int16_t distRef;           // distance the gains were measured at; 0: no distance correction
};
static_assert(sizeof(FocusModel) == 1736);

struct FocusTuning {
  struct CombinationLimit {
    int32_t maxWidth, maxHeight, margin;
  };
  // The pixel-engine tuning (340 bytes).
  struct Engine {
    int32_t blockSize[2];  // tiles per block of the two block estimates (also the chunk sizes)
    uint8_t combine[196];  // the engine's combination block
    CurvePoint gainCurveA[8];
    CurvePoint gainCurveB[8];
    float lowLightGain;
    int8_t strictWindows;
    uint8_t correlationEnable;
    int16_t aggregation;
  };
  struct PowerLevel {
    float defocusThreshold;
    uint16_t workload;
    uint8_t correlation;
    uint8_t pad;
  };
  // One record per intent (60 bytes).
  struct Power {
    uint8_t enabled;
    uint8_t loadThreshold;
    uint8_t levelCount;  // at most 5
    uint8_t pad;
    PowerLevel levels[5];
    uint16_t brightnessThreshold;  // 8.8
    uint16_t pad2;
    float noiseThreshold;
    PowerLevel lowLight;
  };
  // By region kind and intent (200 bytes).
  struct Control {
    uint8_t head[64];  // passed on unchanged in every output
    uint8_t noiseIndexed;
    CurvePoint weightCurve[8];
    CurvePoint limitCurve[8];
    int16_t baseLimit;
    uint16_t controlWord;
  };
  struct FocusMap {
    int32_t width, height, verticalMode;
    uint8_t mergeMethod, correlation;
    int16_t workload;
  };

  Vector2 tileSize;
  int32_t defaultMinWidth, defaultMinHeight, defaultMaxWidth, defaultMaxHeight;
  int32_t innerWidth, innerHeight;
  CombinationLimit combination[2];  // by AFE vertical mode; row 0 is also the AFE reference size
  Engine engine;
  Power power[2];
  uint8_t objectTuning[4][2][44];
  Control control[2][2];  // [default, tap][VIDEO, PHOTO]
  FocusMap focusMap;
};
static_assert(sizeof(FocusTuning::Engine) == 340);
static_assert(sizeof(FocusTuning::Power) == 60);
static_assert(sizeof(FocusTuning::Control) == 200);
static_assert(sizeof(FocusTuning) == 1684);

// Where each decoder variant finds its calibration samples. Node tables
// list ascending pixel positions of the raw samples along one axis.
struct CalibGeometry2x1HHC {
  Grid xtalkGrid;          // 8 x 6 nodes
  int32_t xtalkIndex[16];  // 48-byte block per pattern type x 4 + direction; -1 for V0, V1
  int32_t gainX[16];
  int32_t gainY[6];
};
struct CalibGeometry1x1HVD {
  Grid xtalkGridH;          // 4 x 3 nodes
  Grid xtalkGridV;          // 3 x 4 nodes
  int32_t xtalkOffset[16];  // byte offset of each map's 5-bit stream
  int32_t xtalkPhase[16];   // its first value's place in a 5-byte group of eight
  int32_t gainXH[2][16];
  int32_t gainYH[2][6];
  int32_t gainXV[2][6];
  int32_t gainYV[2][16];
};
struct CalibGeometry2x1HVC {
  Grid xtalkGridH;  // 8 x 6
  Grid xtalkGridV;  // 6 x 8
  int32_t xtalkIndex[16];
  int32_t gainXH[2][16];
  int32_t gainYH[2][6];
  int32_t gainXV[2][6];
  int32_t gainYV[2][16];
};
struct CalibGeometry1x1HV {
  int32_t xtalkX[4];
  int32_t xtalkY[4];
  int32_t gainX[8];
  int32_t gainY[8];
};

// The constant descriptor of one sensor.
struct SensorDescr {
  int32_t id;
  int32_t sizeX, sizeY;
  FocusLayout focusLayout;  // full-array coordinates
  Grid focusGrid;           // the lattice of the focus measurement sites
  int32_t reserved;
  int32_t patternKind;
  FocusDistanceModel focusDistance[5];
  FocusModel focusModel[4];    // H0, H1, V0, V1
  float defocusConversion[4];  // phase offset, phase slope, two factors from phase to lens steps
  FocusTuning focusTuning;
  union {
    CalibGeometry2x1HHC hhc;
    CalibGeometry1x1HVD hvd;  // also 1x1 HVC
    CalibGeometry2x1HVC hvc;
    CalibGeometry1x1HV hv;
  } calib;

  // The descriptor of `id`, or null outside 0 to 7.
  static SensorDescr const* Get(int32_t id);
  void log(size_t channel) const;
};
static_assert(offsetof(SensorDescr, focusLayout) == 12);
static_assert(offsetof(SensorDescr, focusGrid) == 464);
static_assert(offsetof(SensorDescr, patternKind) == 492);
static_assert(offsetof(SensorDescr, focusDistance) == 496);
static_assert(offsetof(SensorDescr, focusModel) == 676);
static_assert(offsetof(SensorDescr, defocusConversion) == 7620);
static_assert(offsetof(SensorDescr, focusTuning) == 7636);
static_assert(offsetof(SensorDescr, calib) == 9320);
static_assert(offsetof(SensorDescr, focusTuning.combination) == 7668);
static_assert(offsetof(SensorDescr, focusTuning.engine.gainCurveA) == 7896);
static_assert(offsetof(SensorDescr, focusTuning.engine.correlationEnable) == 8029);
static_assert(offsetof(SensorDescr, focusTuning.focusMap) == 9304);
static_assert(offsetof(SensorDescr, calib.hhc.gainY) == 9472);
static_assert(offsetof(SensorDescr, calib.hvd.gainYV) == 9720);
static_assert(offsetof(SensorDescr, calib.hvc.gainYV) == 9656);
static_assert(offsetof(SensorDescr, calib.hv.gainY) == 9384);

// The decoded calibration unit (5,482 bytes, the firmware heap's; the
// image-sensor driver owns it).
struct SensorUnit {
  static constexpr size_t kScratchOffset = 4904;
  static constexpr size_t kScratchBytes = 578;

  int16_t gain[4][kGainNodes];       // per pattern type; nodes every (sizeX + 8)/16, (sizeY + 8)/16
  int16_t xtalk[4][4][kXtalkNodes];  // per pattern type and direction; nodes every (sizeX + 7)/8 ...
  int16_t scratch[kGainNodes];       // raw samples while decoding; zero afterwards

  // The least nvm1 and nvm2 sizes the descriptor's variant reads (0 for an
  // unknown id).
  static size_t GainBlockSize(SensorDescr const& descr);
  static size_t XtalkBlockSize(SensorDescr const& descr);

  // Decodes both blocks with the descriptor's decoder and zeroes the
  // scratch. Blocks shorter than the variant's layout, or missing, are
  // refused: false, and the unit is left all zero (the sensor then carries
  // no unit).
  static bool Decode(SensorDescr const* descr, uint8_t const* nvm1, size_t nvm1Size, uint8_t const* nvm2,
                     size_t nvm2Size, SensorUnit* unit);
  void log(size_t channel) const;

  // Crosstalk sample decoders: countX x countY samples of the source grid
  // into the scratch, resampled onto the destination grid into `out`.
  // Signed bytes in order.
  static void DecodeXtalk0(Grid src, Grid dst, uint8_t const* samples, int16_t* scratch, int16_t* out);
  // Signed 5-bit values of a bit stream, the first being value `phase` of a
  // 5-byte group of eight (a phase above 7 gives zeros).
  static void DecodeXtalk1(Grid src, Grid dst, int32_t phase, uint8_t const* samples, int16_t* scratch, int16_t* out);
  // Signed bytes stored from the last position backwards.
  static void DecodeXtalk3(Grid src, Grid dst, uint8_t const* samples, int16_t* scratch, int16_t* out);
};
static_assert(sizeof(SensorUnit) == 5482);
static_assert(offsetof(SensorUnit, xtalk) == 2312);
static_assert(offsetof(SensorUnit, scratch) == SensorUnit::kScratchOffset);

// The descriptors, by the name the drivers know them under.
extern SensorDescr const SENSORDESCR_QW_IMX343_1X1HVC;
extern SensorDescr const SENSORDESCR_QF_IMX353_2X1HHC;
extern SensorDescr const SENSORDESCR_QN_VD56G0_1x1HV;
extern SensorDescr const SENSORDESCR_QJ_IMX403_1X1HVD;
extern SensorDescr const SENSORDESCR_QK_IMX405_2X1HHC;
extern SensorDescr const SENSORDESCR_QF_IMX353_2X1HHC_Tovra;
extern SensorDescr const SENSORDESCR_QL_IMX503_1X1HVD;
extern SensorDescr const SENSORDESCR_QM_IMX714_2X1HVC;

// The decoders (the caller has checked the block sizes; `Decode` does).
using UnitDecoder = void (*)(SensorDescr const*, uint8_t const*, size_t, uint8_t const*, size_t, SensorUnit*);
void DecodeUnit_QW_IMX343_1x1HVC(SensorDescr const*, uint8_t const*, size_t, uint8_t const*, size_t, SensorUnit*);
void DecodeUnit_QF_IMX353_2x1HHC(SensorDescr const*, uint8_t const*, size_t, uint8_t const*, size_t, SensorUnit*);
void DecodeUnit_QN_VD56G0_1x1HV(SensorDescr const*, uint8_t const*, size_t, uint8_t const*, size_t, SensorUnit*);
void DecodeUnit_QJ_IMX403_1x1HVD(SensorDescr const*, uint8_t const*, size_t, uint8_t const*, size_t, SensorUnit*);
void DecodeUnit_QK_IMX405_2x1HHC(SensorDescr const*, uint8_t const*, size_t, uint8_t const*, size_t, SensorUnit*);
void DecodeUnit_QF_IMX353_2x1HHC_Tovra(SensorDescr const*, uint8_t const*, size_t, uint8_t const*, size_t, SensorUnit*);
void DecodeUnit_QL_IMX503_1x1HVD(SensorDescr const*, uint8_t const*, size_t, uint8_t const*, size_t, SensorUnit*);
void DecodeUnit_QM_IMX714_2x1HVC(SensorDescr const*, uint8_t const*, size_t, uint8_t const*, size_t, SensorUnit*);

// The PDP register preset of the VD56G0 family, built straight from its
// calibration blocks (preset mode 0 or 1; `scratch` holds 289 words).
// Blocks shorter than the layout (384 and 72 bytes) leave the record as the
// first step wrote it and give false.
bool GetPDPPreset_QN_VD56G0_1x1HV(uint8_t const* nvm1, size_t nvm1Size, uint8_t const* nvm2, size_t nvm2Size,
                                  int32_t presetMode, int16_t* scratch, ISP::PDP* out);

}  // namespace PDAF
