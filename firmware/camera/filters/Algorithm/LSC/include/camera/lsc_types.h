// Records of lens shading: the host's calibration (0xC003, and the flash
// table 0xC01B with one plane), the crop being read out, the shading
// profile of a crop, the hardware table's configuration, the shading
// record the filter emits per regeneration, and the per-frame inputs.
//
// Gains are u16 with 13 fraction bits (8192 = 1.0); grids are at most 64
// rows by 72 columns per colour plane.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lsc {
constexpr uint32_t kMaxCols = 72, kMaxRows = 64, kCells = kMaxCols * kMaxRows;  // 4608
constexpr uint32_t kCoeffEntries = 4 * kCells;                                // 18432
constexpr uint16_t kUnity = 8192;
}  // namespace lsc

// One colour channel's grid in a calibration record.
struct sLSCChannelDesc {
  uint16_t maxGain;
  uint16_t stepX, stepY;
  uint16_t offset;  // in entries of the coefficient array
  uint16_t pitch;   // row pitch in bytes
  uint16_t originX, originY;
  uint16_t cols, rows;
};
static_assert(sizeof(sLSCChannelDesc) == 18, "channel descriptor");

// The host's calibration record (header, geometry, coefficients).
struct sCIspCmdVelmorChLSCConfigure {
  static constexpr uint32_t kCoeffAt = 92;
  uint32_t headerWord;
  uint16_t id;
  uint16_t status;
  uint32_t channel;
  uint16_t unused0;
  uint16_t width, height;
  sLSCChannelDesc desc[4];
  uint16_t unused1;
  uint16_t coeff[lsc::kCoeffEntries];
};
static_assert(offsetof(sCIspCmdVelmorChLSCConfigure, desc) == 18, "descriptors at 18");
static_assert(offsetof(sCIspCmdVelmorChLSCConfigure, coeff) == 92, "coefficients at 92");

// The crop of the sensor frame being read out (command 7's payload).
struct sLSParamsCropped {
  uint32_t extentX, extentY;
  uint32_t offsetX, offsetY;
  uint16_t shiftX, shiftY;
  uint16_t sameWidth, sameHeight;  // no resampled grid needed for this output size
  uint8_t unused0[8];
  uint32_t outWidth, outHeight;
  uint32_t windowX, windowY, windowW, windowH;
  uint16_t unused1;
  uint16_t directWidth, directHeight;  // the calibration grid used directly for this size
  uint8_t halfScale;
  uint8_t colSubsample;
};
static_assert(sizeof(sLSParamsCropped) == 64, "crop record");
static_assert(offsetof(sLSParamsCropped, windowX) == 40 && offsetof(sLSParamsCropped, directWidth) == 58, "crop fields");

// A shading profile for a crop: four planes and the geometry.
struct sLensShadingProfile {
  uint16_t plane[4][lsc::kCells];  // channel 0, 3, 1, 2 of the calibration
  uint8_t normalised;
  uint8_t pad0;
  uint16_t originX, originY;
  uint16_t stepX, stepY;
  uint16_t cols, rows;
  uint16_t coverCols, coverRows;
  uint16_t startXHw, startYHw;
  uint16_t stepXHw, stepYHw;  // (step >> shift) - 1
  uint8_t pad1[6];
  uint64_t planePtr[4];
  uint32_t extentX, extentY;
  uint32_t startX, startY;
  uint16_t shiftX, shiftY;
  uint32_t ratioMin[6];
  uint32_t divisor;
};
static_assert(sizeof(sLensShadingProfile) == 36976, "profile");
static_assert(offsetof(sLensShadingProfile, normalised) == 36864 && offsetof(sLensShadingProfile, planePtr) == 36896 &&
                  offsetof(sLensShadingProfile, extentX) == 36928 && offsetof(sLensShadingProfile, ratioMin) == 36948 &&
                  offsetof(sLensShadingProfile, divisor) == 36972,
              "profile header");

// The hardware block's configuration (40 bytes, little-endian).
struct uLensShadingConfiguration {
  uint8_t bytes[40];
};

struct sALS2state {
  uint16_t profile[16];
  int16_t offset[16];
  uint32_t method;
};
static_assert(sizeof(sALS2state) == 68, "adaptive state");

// The filter's state block copied into each record.
#pragma pack(push, 4)
struct sLSCStateBlock {
  uint32_t alsEnabled;
  uint32_t cct;
  uint32_t modEnable;
  uint32_t modMode;
  uint32_t keptBrightness;
  uint32_t weight;
  uint32_t luxWeight;
  uint32_t modSuspended;
  sALS2state als2;
  uint8_t split;
  uint8_t pad[3];
  uint32_t normSelect;
};
#pragma pack(pop)
static_assert(sizeof(sLSCStateBlock) == 108, "state block");

// The shading record (one "LSCPool" buffer).
struct sLensShadingMeta {
  static constexpr uint32_t kTableSize = 36864;
  uint8_t baseTable[kTableSize];
  uint8_t adjTable[kTableSize];
  sLensShadingProfile base;
  uLensShadingConfiguration baseConfig;
  sLensShadingProfile adjusted;
  uLensShadingConfiguration adjConfig;
  sLSCStateBlock state;
  uint32_t settingCounter;
  uint8_t changed;
  uint8_t pad[3];
  uint32_t window[4];
  uint32_t colour[2];  // two scene colour components, 4096 = 1.0
  uint16_t normTable[lsc::kCells];
  uint32_t normType;
};
static_assert(sizeof(sLensShadingMeta) == 157120, "shading record");
static_assert(offsetof(sLensShadingMeta, base) == 73728 && offsetof(sLensShadingMeta, baseConfig) == 110704 &&
                  offsetof(sLensShadingMeta, adjusted) == 110744 && offsetof(sLensShadingMeta, adjConfig) == 147720 &&
                  offsetof(sLensShadingMeta, state) == 147760 && offsetof(sLensShadingMeta, settingCounter) == 147868 &&
                  offsetof(sLensShadingMeta, changed) == 147872 && offsetof(sLensShadingMeta, window) == 147876 &&
                  offsetof(sLensShadingMeta, colour) == 147892 && offsetof(sLensShadingMeta, normTable) == 147900 &&
                  offsetof(sLensShadingMeta, normType) == 157116,
              "shading record fields");

// The per-frame input of the shading computation.
struct sLsConfigMeta {
  uint16_t gainA, gainB, gainC;
  uint16_t lightLevel;
  uint32_t brightness;
  uint16_t adaptiveGate;  // offset 12
  uint16_t carriedByte;
  uint8_t eventFlag;
  uint8_t pad[3];
  uint32_t window[4];
};
static_assert(offsetof(sLsConfigMeta, adaptiveGate) == 12, "adaptive gate at 12");

// The fields of a frame's metadata the shading filter reads (buffer 0 of a
// frame message, buffer 1 of a statistics message).
struct sLSCFrameMeta {
  uint32_t frame;
  uint16_t gain[3];  // the three gain factors; the third is the sensor gain
  uint16_t lightLevel;
  uint32_t brightness;
  uint16_t adaptiveUpdate;
  uint8_t carriedByte;
  uint8_t eventFlag;
  uint32_t window[4];
  uint8_t statsUseMode;  // 5 and 6: reprocessing, no thumbnail
  uint8_t pad[3];
  uint32_t sceneValue;  // the adaptive engine's list choice
};
static_assert(sizeof(sLSCFrameMeta) == 44, "frame metadata view");

enum eLSNormSelect : uint32_t { kLSNormByFlags = 0, kLSNormCellMax = 1, kLSNormCellMin = 2, kLSNormGlobalMax = 3 };
enum eLSCNormalizationType : uint32_t { kLSCNormNone = 0, kLSCNormGlobal = 1, kLSCNormCellMin = 2, kLSCNormCellMax = 3 };
