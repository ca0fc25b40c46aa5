// The filter's properties and its general commands: the vision resize and
// depth outputs, white-balance suspension, the slave camera's mode, focus
// and phase-detection pixels, keypoints, metadata requests, manual control
// modes, the AE master/slave ratio and the VIO path. Each handler checks
// the index it is given against its table before it stores anything.
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control.h"
#include "camera/shared_services.h"

namespace {

// The switches a property keeps for the setups, and whether it is read back.
struct sSwitchRow {
  uint32_t id;
  unsigned slot;
};
constexpr sSwitchRow kSwitchRows[] = {
    {kAlgoPropBodyDetection, kAlgoSwBodyDetection}, {kAlgoPropSwitch1402, kAlgoSw1402},
    {kAlgoPropSwitch1403, kAlgoSw1403},             {kAlgoPropColourLTM, kAlgoSwColourLTM},
    {kAlgoPropVision140c, kAlgoSwVision140c},       {kAlgoPropLTM140e, kAlgoSwLTM140e},
    {kAlgoPropSwitch140f, kAlgoSw140f},             {kAlgoPropVisionFlow, kAlgoSwVisionFlow},
    {kAlgoPropDestination, kAlgoSwDestination},
};

sSwitchRow const* SwitchRow(uint32_t id) {
  for (sSwitchRow const& r : kSwitchRows)
    if (r.id == id) return &r;
  return nullptr;
}

constexpr unsigned kVisionOutputs = 4;
constexpr unsigned kMetaUseCases = 2;
constexpr unsigned kMetaBits = 64;
constexpr unsigned kControlTypes = 6;

char const kTraceHelp[] =
    "debugging tracing control property value for different use cases:\n"
    "  0x10: stillCap\n"
    "  0x11: multiPass\n"
    "  0x12: cmd\n"
    "  0x13: io\n"
    "  0x14: gdc\n"
    "  0x15: depth\n"
    "  0x16: awbreflow\n"
    "  0x17: negStats\n"
    "  0x18: hdrScore\n";

}  // namespace

void CAlgoControl::GeneralDefaults(sAlgoGeneralSettings& g) {
  g = sAlgoGeneralSettings{};
  for (uint8_t& e : g.focusPixelEnable) e = 1;
  g.focusPixelMain = g.focusPixelMain2 = 1;
  g.aeMasterSlaveRatio = 1.0f;
}

// --- Posting operations ----------------------------------------------------------

unsigned int CAlgoControl::PropertyWrite(unsigned long ch, uint32_t id, uint32_t value) {
  return PostPair(kAlgoCmdPropertyWrite, ch, id, value);
}

unsigned int CAlgoControl::PropertyRead(unsigned long ch, uint32_t id, uint32_t* value) {
  if (!value) return kAlgoControlRefused;
  sAlgoCmdPair a{{ch, 1}, id, *value};
  unsigned int status = Post(kAlgoCmdPropertyRead, &a, sizeof a, &a, sizeof a);
  if (status == 0) *value = a.b;
  return status;
}

unsigned int CAlgoControl::VisionResEnable(unsigned long ch, bool on, uint32_t output) {
  return PostPair(kAlgoCmdVisionResEnable, ch, on, output);
}

unsigned int CAlgoControl::VisionResCropSet(unsigned long ch, sBTRect const* crop, uint32_t output) {
  if (!crop) return kAlgoControlRefused;
  sAlgoCmdVisionCrop a{{ch, 1}, output, 0, *crop};
  return Post(kAlgoCmdVisionResCropSet, &a, sizeof a);
}

unsigned int CAlgoControl::PostPair(uint32_t id, unsigned long ch, uint32_t a, uint32_t b) {
  sAlgoCmdPair block{{ch, 1}, a, b};
  return Post(id, &block, sizeof block);
}

unsigned int CAlgoControl::HITHBufferSizeGet(unsigned long ch, uint32_t* size) {
  if (!size) return kAlgoControlRefused;
  sAlgoCmdPair a{{ch, 1}, 0, 0};
  unsigned int const status = Post(kAlgoCmdHITHBufferSizeGet, &a, sizeof a, &a, sizeof a);
  if (status == 0) *size = a.a;
  return status;
}

unsigned int CAlgoControl::VisionResSizeSet(unsigned long ch, uint16_t width, uint16_t height, uint32_t output) {
  sAlgoCmdVisionSize a{{ch, 1}, width, height, output};
  return Post(kAlgoCmdVisionResSizeSet, &a, sizeof a);
}

unsigned int CAlgoControl::PDEEnable(unsigned long ch, bool first, bool second) {
  return PostPair(kAlgoCmdPDEEnable, ch, first, second);
}

unsigned int CAlgoControl::SuspendAWB(unsigned long ch, bool on) {
  return PostPair(kAlgoCmdSuspendAWB, ch, on, 0);
}

unsigned int CAlgoControl::SlaveCameraProcessingConfig(unsigned long ch, uint32_t mode) {
  return PostPair(kAlgoCmdSlaveCameraProcessingConfig, ch, mode, 0);
}

unsigned int CAlgoControl::FocusPixelEnable(unsigned long ch, bool main, bool const (&enable)[6]) {
  sAlgoCmdFocusPixel a{{ch, 1}, main, {}, 0};
  for (unsigned i = 0; i < 6; ++i) a.enable[i] = enable[i];
  return Post(kAlgoCmdFocusPixelEnable, &a, sizeof a);
}

unsigned int CAlgoControl::RawPDPEnable(unsigned long ch, uint8_t on) {
  return PostPair(kAlgoCmdRawPDPEnable, ch, on, 0);
}

unsigned int CAlgoControl::KeyPointConfigSet(unsigned long ch, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3) {
  sAlgoCmdKeyPoint a{{ch, 1}, {c0, c1, c2, c3}};
  return Post(kAlgoCmdKeyPointConfigSet, &a, sizeof a);
}

unsigned int CAlgoControl::KeyPointEnableSet(unsigned long ch, bool on) {
  return PostPair(kAlgoCmdKeyPointEnableSet, ch, on, 0);
}

unsigned int CAlgoControl::KeyPointConfigGet(unsigned long ch, uint16_t (&config)[4]) {
  sAlgoCmdKeyPoint a{{ch, 1}, {config[0], config[1], config[2], config[3]}};
  unsigned int status = Post(kAlgoCmdKeyPointConfigGet, &a, sizeof a, &a, sizeof a);
  if (status == 0) std::memcpy(config, a.config, sizeof config);
  return status;
}

unsigned int CAlgoControl::KeyPointEnableGet(unsigned long ch, bool* on) {
  if (!on) return kAlgoControlRefused;
  sAlgoCmdPair a{{ch, 1}, *on, 0};
  unsigned int status = Post(kAlgoCmdKeyPointEnableGet, &a, sizeof a, &a, sizeof a);
  if (status == 0) *on = a.a != 0;
  return status;
}

unsigned int CAlgoControl::SetMetaDataRequired(unsigned long ch, uint32_t bit, bool required, uint32_t useCase) {
  sAlgoCmdMetaRequired a{{ch, 1}, bit, required, useCase, 0};
  return Post(kAlgoCmdSetMetaDataRequired, &a, sizeof a);
}

unsigned int CAlgoControl::ManualControlEnable(unsigned long ch, uint32_t type, uint32_t mode) {
  return PostPair(kAlgoCmdManualControlEnable, ch, type, mode);
}

unsigned int CAlgoControl::AEMasterSlaveRatioSet(unsigned long ch, float ratio) {
  sAlgoCmdRatio a{{ch, 1}, ratio, 0};
  return Post(kAlgoCmdAEMasterSlaveRatioSet, &a, sizeof a);
}

unsigned int CAlgoControl::VIOEnable(unsigned long ch, bool on) {
  return PostPair(kAlgoCmdVIOEnable, ch, on, 0);
}

// --- Properties ---------------------------------------------------------------------

void CAlgoControl::PropertySet(unsigned long ch, sAlgoControlChDescr* d, uint32_t id, uint32_t value) {
  sAlgoGeneralSettings& g = d->general;
  uint8_t const on = value != 0;
  if (sSwitchRow const* row = SwitchRow(id)) {
    g.propSwitch[row->slot] = on;
    return;
  }
  switch (id) {
    case kAlgoPropPDE:
      g.pdeEnable = g.pdeEnable2 = on;
      PDEEnableChanged(ch, on, on);
      return;
    case kAlgoPropFixedCropX:
      DbgFixedCropWindow(ch, value, 0xFFFFFFFFu);
      return;
    case kAlgoPropFixedCropY:
      DbgFixedCropWindow(ch, 0xFFFFFFFFu, value);
      return;
    case kAlgoPropSqrtToneCurve:
      g.sqrtToneCurve = on;
      return;
    case kAlgoPropLTMMetaData:
      g.ltmMetaData = on;
      return;
    case kAlgoPropKeyPoint:
      g.keyPointEnable = on;
      return;
    case kAlgoPropVisionByte:
      g.visionByte = static_cast<uint8_t>(value);
      return;
    case kAlgoPropHostStep:
      if (!d->hostSteps) {
        d->hostSteps = 1;
        d->autoStepsLeft = static_cast<uint8_t>(value < 255 ? value : 255);
      } else if (d->ms.msMode == 0) {
        ALGO_CMD_ERR("Not in multi-step processing mode!");
      } else if (ChannelState(ch) == ChWaitingRelease) {
        d->autoStepsLeft = 0;
      } else if (ChannelState(ch) == ChIdle) {
        PostEvent(d, EV_CH_NEXT_STEP);
        // A count of 0 lets no further step run by itself.
        uint32_t const left = value ? value - 1 : 0;
        d->autoStepsLeft = static_cast<uint8_t>(left < 255 ? left : 255);
      }
      return;
    case kAlgoPropHostStepStop:
      d->hostSteps = d->autoStepsLeft = 0;
      return;
    case kAlgoPropReprocessAsStill:
      mReprocessAsStill = on;
      return;
    case kAlgoPropTrace:
      if (value == 101) {
        CLogger::Print("%s", kTraceHelp);
      } else if (value & 0xF0) {
        mTraceMask |= 1u << (value & 15);
      } else {
        mTraceMask &= ~(1u << (value & 15));
      }
      return;
    case kAlgoPropWarpMode:
      g.warpWord = value;
      PropertyWordApplied(ch, id, value);
      return;
    case kAlgoPropScalerWord:
      g.scalerWord = value;
      PropertyWordApplied(ch, id, value);
      return;
    default:
      // Ids of no effect, and ids this filter does not know.
      return;
  }
}

// The depth stage's decimation (stage 16): a period of 2 with the depth
// output on, 1 off.
void CAlgoControl::PDEDecimationConfig(unsigned long ch) {
  CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
  if (!decimation || ch >= mChannelCount) return;
  constexpr uint32_t kPDEStage = 16;
  int slot = -1, pipeline = 0;
  decimation->AddOrModifyOneConfig(kPDEStage, static_cast<uint32_t>(ch), 1, mChDescr[ch].general.pdeEnable ? 2 : 1,
                                   slot, pipeline);
}

bool CAlgoControl::PropertyGet(sAlgoControlChDescr const* d, uint32_t id, uint32_t* value) const {
  sAlgoGeneralSettings const& g = d->general;
  if (sSwitchRow const* row = SwitchRow(id)) {
    // The destination switch is written only.
    if (id == kAlgoPropDestination) return false;
    *value = g.propSwitch[row->slot];
    return true;
  }
  switch (id) {
    case kAlgoPropPDE:
      *value = g.pdeEnable;
      return true;
    case kAlgoPropLTMMetaData:
      *value = g.ltmMetaData;
      return true;
    case kAlgoPropKeyPoint:
      *value = g.keyPointEnable;
      return true;
    case kAlgoPropWarpMode:
      *value = g.warpWord;
      return true;
    case kAlgoPropScalerWord:
      *value = g.scalerWord;
      return true;
    default:
      return false;
  }
}

// --- The general commands ---------------------------------------------------------

unsigned int CAlgoControl::GeneralCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  if (code == kAlgoCmdMSControlEnable) {
    uint32_t mask;
    std::memcpy(&mask, args + offsetof(sAlgoCmdPair, a), sizeof mask);
    return MSControl(mask);
  }
  if (!d) return kAlgoControlRefused;
  sAlgoGeneralSettings& g = d->general;
  sAlgoCmdPair p{};
  std::memcpy(&p, args, sizeof p);
  switch (code) {
    case kAlgoCmdPropertyWrite:
      PropertySet(ch, d, p.a, p.b);
      return 0;
    case kAlgoCmdHITHBufferSizeGet: {
      uint32_t const size = GetHITHStatSize(&d->hith);
      std::memcpy(args + offsetof(sAlgoCmdPair, a), &size, sizeof size);
      return 0;
    }
    case kAlgoCmdPropertyRead:
      // An unreadable property leaves the poster's value as it was.
      if (PropertyGet(d, p.a, &p.b)) std::memcpy(args + offsetof(sAlgoCmdPair, b), &p.b, sizeof p.b);
      return 0;
    case kAlgoCmdVisionResEnable:
      if (p.b >= kVisionOutputs) break;
      g.visionResEnable[p.b] = p.a != 0;
      return 0;
    case kAlgoCmdVisionResCropSet: {
      sAlgoCmdVisionCrop a;
      std::memcpy(&a, args, sizeof a);
      if (a.output >= kVisionOutputs) break;
      g.visionResCrop[a.output] = a.crop;
      return 0;
    }
    case kAlgoCmdVisionResSizeSet: {
      sAlgoCmdVisionSize a;
      std::memcpy(&a, args, sizeof a);
      if (a.output >= kVisionOutputs) break;
      g.visionResW[a.output] = a.width;
      g.visionResH[a.output] = a.height;
      g.visionResSizeChanged = 1;
      return 0;
    }
    case kAlgoCmdPDEEnable:
      g.pdeEnable = p.a != 0;
      g.pdeEnable2 = p.b != 0;
      PDEEnableChanged(ch, g.pdeEnable, g.pdeEnable2);
      PDEDecimationConfig(ch);
      return 0;
    case kAlgoCmdSuspendAWB:
      g.awbSuspended = p.a != 0;
      return 0;
    case kAlgoCmdSlaveCameraProcessingConfig:
      g.slaveCamProcMode = p.a;
      return 0;
    case kAlgoCmdFocusPixelEnable: {
      sAlgoCmdFocusPixel a;
      std::memcpy(&a, args, sizeof a);
      for (unsigned i = 0; i < 6; ++i) g.focusPixelEnable[i] = a.enable[i] != 0;
      g.focusPixelMain = g.focusPixelMain2 = a.main != 0;
      return 0;
    }
    case kAlgoCmdRawPDPEnable:
      g.rawPdpEnable = (p.a & 0xFF) != 0;
      return 0;
    case kAlgoCmdKeyPointConfigSet: {
      sAlgoCmdKeyPoint a;
      std::memcpy(&a, args, sizeof a);
      std::memcpy(g.keyPointConfig, a.config, sizeof g.keyPointConfig);
      return 0;
    }
    case kAlgoCmdKeyPointEnableSet:
      g.keyPointEnable = p.a != 0;
      return 0;
    case kAlgoCmdKeyPointConfigGet:
      std::memcpy(args + offsetof(sAlgoCmdKeyPoint, config), g.keyPointConfig, sizeof g.keyPointConfig);
      return 0;
    case kAlgoCmdKeyPointEnableGet: {
      uint32_t const on = g.keyPointEnable;
      std::memcpy(args + offsetof(sAlgoCmdPair, a), &on, sizeof on);
      return 0;
    }
    case kAlgoCmdSetMetaDataRequired: {
      sAlgoCmdMetaRequired a;
      std::memcpy(&a, args, sizeof a);
      if (a.useCase >= kMetaUseCases || a.bit >= kMetaBits) break;
      uint64_t const bit = uint64_t{1} << a.bit;
      if (a.required)
        g.metaDataRequired[a.useCase] |= bit;
      else
        g.metaDataRequired[a.useCase] &= ~bit;
      return 0;
    }
    case kAlgoCmdManualControlEnable:
      if (p.a >= kControlTypes) break;
      g.manualMode[p.a] = p.b;
      return 0;
    case kAlgoCmdAEMasterSlaveRatioSet: {
      sAlgoCmdRatio a;
      std::memcpy(&a, args, sizeof a);
      g.aeMasterSlaveRatio = a.ratio;
      return 0;
    }
    case kAlgoCmdVIOEnable:
      g.vioEnable = p.a != 0;
      return 0;
    default:
      return code == kAlgoCmdCTFParamSet || code == kAlgoCmdCTFStopRequest || (code >= kAlgoCmdManualControlConfigWB && code <= kAlgoCmdBracketingTuningGet)
                 ? ManualCmd(code, args, ch, d)
                 : KnobCmd(code, args, ch, d);
  }
  ALGO_CMD_ERR("command=%u: ch=%lu index out of range", static_cast<unsigned>(code), ch);
  return kAlgoControlRefused;
}
