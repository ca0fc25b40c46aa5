// The statistics configuration facade of one channel: a statistics
// configuration interface that owns no statistics and forwards each call to
// what configures the channel's statistics at the moment: up to two
// algorithm controls (primary, secondary), called with the channel and the
// statistics index in front of the arguments, and the channel's front-end
// statistics filter. Setters reach every bound target in that order with
// their statuses ORed (0 with none bound); getters answer from the
// statistics filter, else the primary, else 0xFFFFFFFF; the mode and bank
// operations belong to the statistics filter alone (0 without it).
#pragma once

#include <cstdint>

#include "camera/algo_control.h"

// The configuration operations, by shape.
enum eStatConfigOp : uint32_t {
  // Setters (AF4FDSourceGet fills the caller's output from each target).
  kStatAEPixelThresholdSet = 0, kStatAEWindowSet, kStatAEWindowEnable, kStatAFPixelThresholdSet,
  kStatAFWindowSet, kStatAFWindowEnable, kStatAFWindowsSet, kStatAWBWindowSet, kStatAWBWindowEnable,
  kStatDPRConfig, kStatComponentEnable, kStatComponentRegionSet, kStatAWBAEPixelFilterSel,
  kStatTilePixelFilterSel, kStatTileIntervalSet, kStatLSCConfig, kStatPixelFilterConfig, kStatBLCConfig,
  kStatIBLCConfig, kStatAFIBLCConfig, kStatCSCConfigSet, kStatCSC2ConfigSet, kStatColorHistConfigSet,
  kStatCSCGammaSet, kStatHist0ConfigSet, kStatHist1ConfigSet, kStatPixelOutputConfig, kStatInputSizeConfig,
  kStatColorHistCapture, kStatAF4FDWindowSet, kStatAF4FDEnableSet, kStatAFFloatingWindowSet,
  kStatCropScaleWindowSet, kStatAF2DFilterCoefSet, kStatAFHorzFiltCoefSet, kStatAFHorzFiltEnableSet,
  kStatAFHorzFiltSumModeSet, kStatAFHorzFiltThdSet, kStatThumbnailConfigSet, kStatThumbnailDownsampleSet,
  kStatLocalhistConfigSet, kStatAFWindow4BracketCaptureSet, kStatAFWindow4BracketCaptureConfigured,
  kStatFPNSConfigSet, kStatFPNSSizeSet, kStatLocalHistMetaDataEnable, kStatSlinMemSet, kStatOutputStatsConfig,
  kStatDecimationConfig, kStatDecimationClipPreserveSet, kStatAFBayerYSumModeSet, kStatAFSumEnableSet,
  kStatAFSum2EnableSet, kStatAFCountValidPixEnableSet, kStatAFCamYSumModeSet, kStatAFCamYOutputFunctionSet,
  kStatAFBayerYOutputFunctionSet, kStatPDPInfoSet, kStatZoomUpdate, kStatRawAvgModeEnable,
  kStatAF4FDSourceSet, kStatTileSetup, kStatAFTileSetup, kStatAF4FDSourceGet,
  // Getters.
  kStatAEWindowGet = 100, kStatAFWindowGet, kStatAWBWindowGet, kStatComponentRegionGet, kStatConfigGet,
  kStatCSCConfigGet, kStatCSC2ConfigGet, kStatColorHistConfigGet, kStatHist0ConfigGet, kStatHist1ConfigGet,
  kStatAF2DFilterCoefGet,
  // The statistics filter's own.
  kStatModeSet = 200, kStatModeGet, kStatInDMAGo, kStatRegisterBankOpModeSet, kStatPreScaleSet,
};

// One target of the facade: the operation with its argument block and the
// caller's output (the statistics filter ignores the channel and index).
class IStatConfigTarget {
 public:
  virtual ~IStatConfigTarget() = default;
  virtual uint32_t StatConfig(uint32_t op, uint32_t channel, uint8_t feIndex, void const* args, uint32_t length,
                              void* out) = 0;
};

// The argument blocks of the window operations and the input size, as the
// facade's callers build them (a target refuses a block of another length).
struct sStatWindowSetArgs {
  int32_t index;
  sBTRect rect;
  uint8_t apply;
};
struct sStatWindowEnableArgs {
  int32_t index;
  uint8_t on;
  uint8_t apply;
};
// A window read: the window into the caller's `sBTRect`.
struct sStatWindowGetArgs {
  int32_t index;
};
struct sStatAFWindowsSetArgs {
  sAlgoAFWindowsSet windows;
  uint8_t apply;
};
struct sStatInputSizeArgs {
  uint32_t width, height;
};
// The component operations' blocks: a component's switch, its region
// (a read: the region into the caller's `sBTRect`), the tile grid's
// intervals (across, down) and region, the focus tile grid's region.
struct sStatComponentEnableArgs {
  uint32_t component;
  uint8_t on;
  uint8_t apply;
};
struct sStatComponentRegionArgs {
  uint32_t component;
  sBTRect rect;
  uint8_t apply;
};
struct sStatComponentRegionGetArgs {
  uint32_t component;
};
struct sStatTileSetupArgs {
  uint16_t intervalX, intervalY;
  sBTRect rect;
  uint8_t apply;
};
struct sStatTileIntervalArgs {
  uint16_t intervalX, intervalY;
  uint8_t apply;
};
struct sStatAFTileSetupArgs {
  sBTRect rect;
  uint8_t apply;
};
// The other configuration operations' block: the values of the algorithm
// control's statistics configuration block (`sAlgoCmdStatConfig`, each
// operation using the fields its command names), followed by the
// operation's record when it has one (a getter's record is the caller's
// output).
struct sStatConfigArgs {
  uint8_t b[11];
  uint8_t reserved;
  uint16_t h[4];
  uint32_t w[6];
};
// The configuration query's answer (the statistics filter's configuration
// record): the statistics set's total size and its alignment.
struct sStatConfigAnswer {
  uint64_t totalSize;
  uint64_t alignment;
};

// The algorithm control as a target of the facade: the AE, AWB and AF window
// operations, the sixteen-window set, the components' switches and
// regions, the tile and focus tile set-ups, the input size and the
// configuration query go to its statistics commands with the facade's channel and
// statistics index; the other configuration operations go to its
// statistics configuration and focus-window commands in an
// `sStatConfigArgs` block. It has no command for the colour histogram's
// capture: that setter is refused with a line.
class CAlgoControlStatTarget final : public IStatConfigTarget {
 public:
  CAlgoControl* algo = nullptr;
  uint32_t StatConfig(uint32_t op, uint32_t channel, uint8_t feIndex, void const* args, uint32_t length,
                      void* out) override;
};

class CAlgoControlFEStat : public CObject {
 public:
  static constexpr uint32_t kNoAnswer = 0xFFFFFFFF;
  enum eShape : uint8_t { kSetter, kGetter, kFilterOnly, kUnknown };

  CAlgoControlFEStat(char const* name, CObject* parent) : CObject(name, parent) {}

  // Binds the targets (any may be null); may be called again at any time.
  void InitHandle(IStatConfigTarget* primary, IStatConfigTarget* secondary, IStatConfigTarget* feStat,
                  uint32_t channel, uint32_t feIndex);
  static eShape ShapeOf(uint32_t op);
  // One operation through the bound targets; an unknown operation is
  // refused.
  uint32_t Call(uint32_t op, void const* args, uint32_t length, void* out);

 private:
  IStatConfigTarget* mPrimary = nullptr;
  IStatConfigTarget* mSecondary = nullptr;
  IStatConfigTarget* mFEStat = nullptr;
  uint32_t mChannel = 0;
  uint32_t mFEIndex = 0;
};
