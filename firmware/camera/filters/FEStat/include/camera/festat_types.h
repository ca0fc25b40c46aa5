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
