// The front-end statistics filter's command ids and the records its
// commands carry. A command's payload is: u32 id, u8 apply flag, then the
// arguments in order, packed (little-endian); replies are written over the
// arguments.
#pragma once

#include <cstdint>

#include "camera/ic_base.h"  // sBTRect

enum eCFEStatCmd : uint32_t {
  kFEStatReset = 0,
  kFEStatModeSet = 1,
  kFEStatAEWindowSet = 2,
  kFEStatAEWindowGet = 3,
  kFEStatAEWindowEnable = 4,
  kFEStatAEPixelThresholdSet = 5,
  kFEStatAFWindowSet = 6,
  kFEStatAFWindowGet = 7,
  kFEStatAFWindowEnable = 8,
  kFEStatAFWindowsSet = 9,
  kFEStatAFPixelThresholdSet = 10,
  kFEStatAWBWindowSet = 11,
  kFEStatAWBWindowGet = 12,
  kFEStatAWBWindowEnable = 13,
  kFEStatDPRConfig = 14,
  kFEStatComponentEnable = 15,
  kFEStatComponentRegionSet = 16,
  kFEStatComponentRegionGet = 17,
  kFEStatAWBAEPixelFilterSel = 18,
  kFEStatTilePixelFilterSel = 19,
  kFEStatTileIntervalSet = 20,
  kFEStatConfigGet = 21,
  kFEStatLSCConfig = 22,
  kFEStatPixelFilterConfig = 23,
  kFEStatBLCConfig = 24,
  kFEStatIBLCConfig = 25,
  kFEStatAFIBLCConfig = 26,
  kFEStatCSCConfigSet = 27,
  kFEStatCSCConfigGet = 28,
  kFEStatCSC2ConfigSet = 29,
  kFEStatCSC2ConfigGet = 30,
  kFEStatColorHistConfigSet = 31,
  kFEStatColorHistConfigGet = 32,
  kFEStatCSCGammaSet = 33,
  kFEStatHist0ConfigSet = 34,
  kFEStatHist0ConfigGet = 35,
  kFEStatHist1ConfigSet = 36,
  kFEStatHist1ConfigGet = 37,
  kFEStatStatPixelOutputConfig = 38,
  kFEStatInputSizeConfig = 39,
  kFEStatColorHistCapture = 40,
  kFEStatAF4FDWindowSet = 41,
  kFEStatCropScaleWindowSet = 42,
  kFEStatAF2DFilterCoefSet = 43,
  kFEStatAF2DFilterCoefGet = 44,
  kFEStatStatInDMAGo = 45,
  kFEStatThumbnailConfigSet = 46,
  kFEStatThumbnailDownsampleSet = 47,
  kFEStatLocalhistConfigSet = 48,
  kFEStatModeGet = 49,
  kFEStatAFHorzFiltCoefSet = 50,
  kFEStatAFHorzFiltEnableSet = 51,
  kFEStatAFHorzFiltSumModeSet = 52,
  kFEStatAFHorzFiltThdSet = 53,
  kFEStatAFWindow4BracketCaptureSet = 54,
  kFEStatFPNSConfigSet = 55,
  kFEStatFPNSSizeSet = 56,
  kFEStatLocalHistMetaDataEnable = 58,
  kFEStatSlinMemSet = 59,
  kFEStatAFFloatingWindowSet = 60,
  kFEStatDecimationConfig = 62,
  kFEStatAF4FDEnableSet = 63,
  kFEStatDecimationClipPreserveSet = 64,
  kFEStatAFBayerYSumModeSet = 65,
  kFEStatAFSumEnableSet = 66,
  kFEStatAFSum2EnableSet = 67,
  kFEStatAFCountValidPixEnableSet = 68,
  kFEStatAFCamYSumModeSet = 69,
  kFEStatAFCamYOutputFunctionSet = 70,
  kFEStatAFBayerYOutputFunctionSet = 71,
  kFEStatAFWindow4BracketCaptureConfigured = 72,
  kFEStatPDPInfoSet = 73,
  kFEStatStatZoomUpdate = 74,
  kFEStatRawAvgModeEnable = 75,
  kFEStatAF4FDSourceSet = 76,
  kFEStatAF4FDSourceGet = 77,
  kFEStatPreScaleSet = 78,
  kFEStatTileSetup = 79,
  kFEStatAFTileSetup = 80,
  kFEStatRegisterBankOpModeSet = 57,
  kFEStatOutputStatsConfig = 61,
  kFEStatLastCmd = 80,
};

// The status of a command that was refused: an id without a handler, a
// payload shorter than its arguments, an index or component out of range.
constexpr uint32_t kFEStatRefused = 0xFFFFFFFF;

enum eStreamingMode : uint32_t {};
enum eBankOpMode : uint32_t { kBankOpFrame = 0, kBankOpBoth = 1 };

struct sCFEStatConfig {
  uint64_t totalSize;
  uint64_t alignment;  // always 64
};

struct sCFEStatAFWindowsSet {
  sBTRect window[16];
  uint8_t enable[16];
};
static_assert(sizeof(sCFEStatAFWindowsSet) == 272);

struct sCFEStatsOutConfig {
  uint8_t flag[9];
};

// The records of the configuration operations (fields in order; they
// travel packed, field by field, whatever the compiler's layout).
struct sCFEStatPixelFilterSelect {
  uint8_t select[4];
};
struct sCLSCConfig {
  uint32_t firstPixel;
  uint16_t gridIntervalX, gridIntervalY, gridOffsetX, gridOffsetY, gridSpacingX, gridSpacingY;
  uint8_t reserved[8];
  uint64_t tableAddress;
  uint32_t tableSize;
};
struct sCFEStatPixelFilterConfig {
  uint32_t index, colour, condition;
  uint16_t window[4];
  int32_t windowParam[4];
  uint16_t lumaMin, lumaMax;
  uint8_t enable;
};
struct sCFEStatHist0Config {
  uint32_t scale[3];
  uint16_t offset[3];
  uint32_t colour;
};
struct sCFEStatHist1Config {
  uint32_t scale[4];
  uint16_t offset[4];
};
struct sCFEStatThumbnailConfig {
  uint16_t index;
  uint8_t enable;
  uint32_t generation, input;
};
struct sCFEStatLocalhistConfig {
  uint32_t input;
  uint16_t blockWidth, blockHeight;
};
struct sCFEStatFPNSConfig {
  uint32_t value[15];
};
struct sCFEStatFPNSSize {
  uint32_t value[3];
};

// A command's arguments packed in order, little-endian (at most what one
// command message carries after its id and flag).
class CFEStatArgs {
 public:
  static constexpr uint32_t kMax = 155;
  CFEStatArgs& U8(uint32_t v) { return Put(&v, 1); }
  CFEStatArgs& U16(uint32_t v) { return Put(&v, 2); }
  CFEStatArgs& U32(uint32_t v) { return Put(&v, 4); }
  CFEStatArgs& U64(uint64_t v) { return Put(&v, 8); }
  CFEStatArgs& Rect(sBTRect const& r) { return U32(r.x).U32(r.y).U32(r.width).U32(r.height); }
  CFEStatArgs& Bytes(void const* p, uint32_t n) { return Put(p, n); }
  uint8_t const* Data() const { return bytes; }
  uint8_t* Data() { return bytes; }
  uint32_t Size() const { return overflow ? kMax + 1 : size; }

 private:
  CFEStatArgs& Put(void const* p, uint32_t n) {
    if (size + n > kMax) {
      overflow = true;
      return *this;
    }
    auto const* b = static_cast<uint8_t const*>(p);
    for (uint32_t i = 0; i < n; ++i) bytes[size + i] = b[i];
    size += n;
    return *this;
  }
  uint8_t bytes[kMax] = {};
  uint32_t size = 0;
  bool overflow = false;
};
