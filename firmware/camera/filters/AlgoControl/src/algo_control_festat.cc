// The statistics configuration facade: each operation to the targets its
// shape names.
#include "camera/algo_control_festat.h"

#include <cstring>

#include "algo_control_log.h"
#include "camera/fe_stats_drv.h"
#include "camera/festat_types.h"

namespace {

constexpr uint32_t kSetterCount = 64, kGetterFirst = 100, kGetterCount = 11, kOwnFirst = 200, kOwnCount = 5;

// The caller's argument block as `T` (copied: the block need not be
// aligned); false when it is missing or of another length.
template <typename T>
bool Args(void const* args, uint32_t length, T* to) {
  if (!args || length != sizeof(T)) return false;
  std::memcpy(to, args, sizeof(T));
  return true;
}

// The configuration operations served by the control's statistics
// configuration and focus-window commands: the command, and for a getter
// the size of the caller's record it answers into.
struct sConfigOp {
  uint32_t op, code, answer;
};
constexpr sConfigOp kConfigOps[] = {
    // The pixel thresholds: the control takes them and changes nothing.
    {kStatAEPixelThresholdSet, kAlgoCmdAEPixelThresholdSet, 0},
    {kStatAFPixelThresholdSet, kAlgoCmdAFPixelThresholdSet, 0},
    {kStatDPRConfig, kAlgoCmdStatDPRConfig, 0},
    {kStatAWBAEPixelFilterSel, kAlgoCmdAWBAEPixelFilterSel, 0},
    {kStatTilePixelFilterSel, kAlgoCmdStatTilePixelFilterSel, 0},
    {kStatLSCConfig, kAlgoCmdStatLSCConfig, 0},
    {kStatPixelFilterConfig, kAlgoCmdPixelFilterConfig, 0},
    {kStatBLCConfig, kAlgoCmdStatBLCConfig, 0},
    {kStatIBLCConfig, kAlgoCmdStatIBLCConfig, 0},
    {kStatAFIBLCConfig, kAlgoCmdStatAFIBLCConfig, 0},
    {kStatCSCConfigSet, kAlgoCmdStatCSCConfigSet, 0},
    {kStatCSC2ConfigSet, kAlgoCmdStatCSC2ConfigSet, 0},
    {kStatColorHistConfigSet, kAlgoCmdStatColorHistConfigSet, 0},
    {kStatCSCGammaSet, kAlgoCmdStatCSCGammaSet, 0},
    {kStatHist0ConfigSet, kAlgoCmdStatHist0ConfigSet, 0},
    {kStatHist1ConfigSet, kAlgoCmdStatHist1ConfigSet, 0},
    {kStatPixelOutputConfig, kAlgoCmdStatPixelOutputConfig, 0},
    {kStatAF4FDWindowSet, kAlgoCmdAF4FDWindowSet, 0},
    {kStatAF4FDEnableSet, kAlgoCmdAF4FDEnableSet, 0},
    {kStatAFFloatingWindowSet, kAlgoCmdAFFloatingWindowSet, 0},
    {kStatCropScaleWindowSet, kAlgoCmdStatCropScaleWindowSet, 0},
    {kStatAF2DFilterCoefSet, kAlgoCmdAF2DFilterCoefSet, 0},
    {kStatAFHorzFiltCoefSet, kAlgoCmdAFHorzFiltCoefSet, 0},
    {kStatAFHorzFiltEnableSet, kAlgoCmdAFHorzFiltEnableSet, 0},
    {kStatAFHorzFiltSumModeSet, kAlgoCmdAFHorzFiltSumModeSet, 0},
    {kStatAFHorzFiltThdSet, kAlgoCmdAFHorzFiltThdSet, 0},
    {kStatThumbnailConfigSet, kAlgoCmdStatThumbnailConfigSet, 0},
    {kStatThumbnailDownsampleSet, kAlgoCmdStatThumbnailDownsampleSet, 0},
    {kStatLocalhistConfigSet, kAlgoCmdStatLocalhistConfigSet, 0},
    {kStatAFWindow4BracketCaptureSet, kAlgoCmdAFWindow4BracketCaptureSet, 0},
    {kStatAFWindow4BracketCaptureConfigured, kAlgoCmdAFWindow4BracketCaptureConfigured, 0},
    {kStatFPNSConfigSet, kAlgoCmdFPNSConfigSet, 0},
    {kStatFPNSSizeSet, kAlgoCmdFPNSSizeSet, 0},
    {kStatLocalHistMetaDataEnable, kAlgoCmdStatLocalHistMetaDataEnable, 0},
    {kStatSlinMemSet, kAlgoCmdStatSlinMemSet, 0},
    {kStatOutputStatsConfig, kAlgoCmdOutputStatsConfig, 0},
    {kStatDecimationConfig, kAlgoCmdStatDecimationConfig, 0},
    {kStatDecimationClipPreserveSet, kAlgoCmdStatDecimationClipPreserveSet, 0},
    {kStatAFBayerYSumModeSet, kAlgoCmdAFBayerYSumModeSet, 0},
    {kStatAFSumEnableSet, kAlgoCmdAFSumEnableSet, 0},
    {kStatAFSum2EnableSet, kAlgoCmdAFSum2EnableSet, 0},
    {kStatAFCountValidPixEnableSet, kAlgoCmdAFCountValidPixEnableSet, 0},
    {kStatAFCamYSumModeSet, kAlgoCmdAFCamYSumModeSet, 0},
    {kStatAFCamYOutputFunctionSet, kAlgoCmdAFCamYOutputFunctionSet, 0},
    {kStatAFBayerYOutputFunctionSet, kAlgoCmdAFBayerYOutputFunctionSet, 0},
    {kStatPDPInfoSet, kAlgoCmdStatPDPInfoSet, 0},
    {kStatZoomUpdate, kAlgoCmdStatZoomUpdate, 0},
    {kStatRawAvgModeEnable, kAlgoCmdRawAvgModeEnable, 0},
    {kStatAF4FDSourceSet, kAlgoCmdAF4FDSourceSet, 0},
    {kStatAF4FDSourceGet, kAlgoCmdAF4FDSourceGet, sizeof(uint64_t)},
    {kStatCSCConfigGet, kAlgoCmdStatCSCConfigGet, sizeof(sFEStatCSCConfig)},
    {kStatCSC2ConfigGet, kAlgoCmdStatCSC2ConfigGet, sizeof(sFEStatCSC2Config)},
    {kStatColorHistConfigGet, kAlgoCmdStatColorHistConfigGet, sizeof(sFEStatColorHistConfig)},
    {kStatHist0ConfigGet, kAlgoCmdStatHist0ConfigGet, sizeof(sCFEStatHist0Config)},
    {kStatHist1ConfigGet, kAlgoCmdStatHist1ConfigGet, sizeof(sCFEStatHist1Config)},
    {kStatAF2DFilterCoefGet, kAlgoCmdAF2DFilterCoefGet, 9 * sizeof(int16_t)},
};

sConfigOp const* ConfigOp(uint32_t op) {
  for (sConfigOp const& c : kConfigOps)
    if (c.op == op) return &c;
  return nullptr;
}

}  // namespace

uint32_t CAlgoControlStatTarget::StatConfig(uint32_t op, uint32_t ch, uint8_t fe, void const* args, uint32_t length,
                                            void* out) {
  if (!algo) return kAlgoControlRefused;
  sStatWindowSetArgs set;
  sStatWindowEnableArgs enable;
  sStatWindowGetArgs get;
  sStatInputSizeArgs size;
  bool ok = false;
  unsigned int status = kAlgoControlRefused;
  switch (op) {
    case kStatAEWindowSet:
    case kStatAWBWindowSet:
    case kStatAFWindowSet:
      if ((ok = Args(args, length, &set))) {
        bool const apply = set.apply != 0;
        status = op == kStatAEWindowSet    ? algo->AEWindowSet(ch, fe, set.index, &set.rect, apply)
                 : op == kStatAWBWindowSet ? algo->AWBWindowSet(ch, fe, set.index, &set.rect, apply)
                                           : algo->AFWindowSet(ch, fe, set.index, &set.rect, apply);
      }
      break;
    case kStatAEWindowEnable:
    case kStatAWBWindowEnable:
    case kStatAFWindowEnable:
      if ((ok = Args(args, length, &enable))) {
        bool const on = enable.on != 0, apply = enable.apply != 0;
        status = op == kStatAEWindowEnable    ? algo->AEWindowEnable(ch, fe, enable.index, on, apply)
                 : op == kStatAWBWindowEnable ? algo->AWBWindowEnable(ch, fe, enable.index, on, apply)
                                              : algo->AFWindowEnable(ch, fe, enable.index, on, apply);
      }
      break;
    case kStatAFWindowsSet: {
      sStatAFWindowsSetArgs windows;
      if ((ok = Args(args, length, &windows))) status = algo->AFWindowsSet(ch, fe, &windows.windows, windows.apply != 0);
      break;
    }
    case kStatInputSizeConfig:
      if ((ok = Args(args, length, &size))) status = algo->StatInputSizeConfig(ch, fe, size.width, size.height);
      break;
    case kStatComponentEnable: {
      sStatComponentEnableArgs c;
      if ((ok = Args(args, length, &c))) status = algo->StatComponentEnable(ch, fe, c.component, c.on != 0, c.apply != 0);
      break;
    }
    case kStatComponentRegionSet: {
      sStatComponentRegionArgs c;
      if ((ok = Args(args, length, &c)))
        status = algo->StatComponentRegionSet(ch, fe, c.component, &c.rect, c.apply != 0);
      break;
    }
    case kStatComponentRegionGet: {
      sStatComponentRegionGetArgs c;
      if ((ok = Args(args, length, &c) && out)) {
        sBTRect rect{};
        status = algo->StatComponentRegionGet(ch, fe, c.component, &rect);
        if (status == 0) std::memcpy(out, &rect, sizeof rect);
      }
      break;
    }
    case kStatTileSetup: {
      sStatTileSetupArgs t;
      if ((ok = Args(args, length, &t))) status = algo->StatTileSetup(ch, fe, t.intervalX, t.intervalY, &t.rect);
      break;
    }
    case kStatTileIntervalSet: {
      sStatTileIntervalArgs t;
      if ((ok = Args(args, length, &t)))
        status = algo->StatTileIntervalSet(ch, fe, t.intervalX, t.intervalY, t.apply != 0);
      break;
    }
    case kStatAFTileSetup: {
      sStatAFTileSetupArgs t;
      if ((ok = Args(args, length, &t))) status = algo->StatAFTileSetup(ch, fe, &t.rect);
      break;
    }
    case kStatAEWindowGet:
    case kStatAWBWindowGet:
    case kStatAFWindowGet:
      if ((ok = Args(args, length, &get) && out)) {
        sBTRect rect{};
        status = op == kStatAEWindowGet    ? algo->AEWindowGet(ch, fe, get.index, &rect)
                 : op == kStatAWBWindowGet ? algo->AWBWindowGet(ch, fe, get.index, &rect)
                                           : algo->AFWindowGet(ch, fe, get.index, &rect);
        if (status == 0) std::memcpy(out, &rect, sizeof rect);
      }
      break;
    case kStatConfigGet:
      // The query has no arguments; the answer is the configuration record.
      if ((ok = out != nullptr)) {
        sStatConfigAnswer answer{};
        status = algo->StatConfigGet(ch, fe, &answer.totalSize, &answer.alignment);
        if (status == 0) std::memcpy(out, &answer, sizeof answer);
      }
      break;
    default: {
      sConfigOp const* c = ConfigOp(op);
      if (c) {
        // The values, then the setter's record in the rest of the block, or
        // the getter's answer into the caller's output.
        if ((ok = args && length >= sizeof(sStatConfigArgs) && (!c->answer || out))) {
          sStatConfigArgs v;
          std::memcpy(&v, args, sizeof v);
          sAlgoCmdStatConfig a{};
          a.unit = fe;
          std::memcpy(a.b, v.b, sizeof a.b);
          std::memcpy(a.h, v.h, sizeof a.h);
          std::memcpy(a.w, v.w, sizeof a.w);
          bool const source = c->code == kAlgoCmdAF4FDSourceGet;
          if (c->answer && !source) {
            a.record = reinterpret_cast<uintptr_t>(out);
            a.length = c->answer;
          } else if (length > sizeof v) {
            a.record = reinterpret_cast<uintptr_t>(static_cast<uint8_t const*>(args) + sizeof v);
            a.length = length - static_cast<uint32_t>(sizeof v);
          }
          status = algo->StatConfigPost(c->code, ch, &a);
          if (status == 0 && source) {
            uint64_t const channel = a.w[4] | uint64_t{a.w[5]} << 32;
            std::memcpy(out, &channel, sizeof channel);
          }
        }
        break;
      }
      if (CAlgoControlFEStat::ShapeOf(op) == CAlgoControlFEStat::kGetter) return CAlgoControlFEStat::kNoAnswer;
      if (algo->DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ALGO ERR: ", ALGO_SOURCE, __LINE__, "%s: statistics operation %u has no command here, refused",
                       algo->Name(), op);
      return kAlgoControlRefused;
    }
  }
  if (!ok) {
    if (algo->DbgLevelGet() >= kDbgLevelError)
      CLogger::Error("ALGO ERR: ", ALGO_SOURCE, __LINE__, "%s: statistics operation %u: argument block of %u bytes%s, refused",
                     algo->Name(), op, length,
                     out || CAlgoControlFEStat::ShapeOf(op) != CAlgoControlFEStat::kGetter ? "" : " without an answer");
    return kAlgoControlRefused;
  }
  return status;
}

void CAlgoControlFEStat::InitHandle(IStatConfigTarget* primary, IStatConfigTarget* secondary,
                                    IStatConfigTarget* feStat, uint32_t channel, uint32_t feIndex) {
  mPrimary = primary;
  mSecondary = secondary;
  mFEStat = feStat;
  mChannel = channel;
  mFEIndex = feIndex;
}

CAlgoControlFEStat::eShape CAlgoControlFEStat::ShapeOf(uint32_t op) {
  if (op < kSetterCount) return kSetter;
  if (op >= kGetterFirst && op < kGetterFirst + kGetterCount) return kGetter;
  if (op >= kOwnFirst && op < kOwnFirst + kOwnCount) return kFilterOnly;
  return kUnknown;
}

uint32_t CAlgoControlFEStat::Call(uint32_t op, void const* args, uint32_t length, void* out) {
  uint8_t const fe = static_cast<uint8_t>(mFEIndex);
  switch (ShapeOf(op)) {
    case kSetter: {
      uint32_t status = 0;
      if (mPrimary) status = mPrimary->StatConfig(op, mChannel, fe, args, length, out);
      if (mSecondary) status |= mSecondary->StatConfig(op, mChannel, fe, args, length, out);
      if (mFEStat) status |= mFEStat->StatConfig(op, mChannel, fe, args, length, out);
      return status;
    }
    case kGetter:
      if (mFEStat) return mFEStat->StatConfig(op, mChannel, fe, args, length, out);
      if (mPrimary) return mPrimary->StatConfig(op, mChannel, fe, args, length, out);
      return kNoAnswer;
    case kFilterOnly:
      return mFEStat ? mFEStat->StatConfig(op, mChannel, fe, args, length, out) : 0;
    default:
      ALGO_ERR("%s: statistics operation %u unknown, refused", Name(), op);
      return kAlgoControlRefused;
  }
}
