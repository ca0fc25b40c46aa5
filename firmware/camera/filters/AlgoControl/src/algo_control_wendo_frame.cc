// The newest generation's per-frame processing: the block groups a frame
// runs and their order, the steps of a multi-step frame, the main-
// processing destination mask, and the flow's multi-pass configuration.
#include <cstring>
#include <initializer_list>

#include "algo_control_log.h"
#include "camera/algo_control_wendo.h"

#undef ALGO_SOURCE
// Turns one frame's metadata and the channel descriptor into block set-ups. ChannelProcess handles
// single frames and multi-pass frames, while ChannelMultiStepProcess handles frames split into
// steps. Both begin with FrameStateSync, which refreshes the per-channel state in mW that later
// calls read, and both end their set-up with MainProcessingDestSetup, which depends on the pass,
// step and side-by-side values chosen before it. Host metadata is written back only on the last
// pass or step. UpdateMultiPassConfig works from the same state, so it needs a prior sync for the
// channel.
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// One bit per block group, in the order the groups run. The chosen set is kept in groupsRun; 31
// means a full frame and 15 means everything except the back end.
enum : uint8_t { kFront = 1, kRaw = 2, kDemosaic = 4, kColour = 8, kBackEnd = 16 };

// The raw, demosaic and colour gates of an input-format code.
uint8_t FormatGates(uint32_t format) {
  switch (format) {
    case 32: return kDemosaic | kColour;
    case 35: return kColour;
    case 37:
    case 38:
    case 39: return 0;
    default: return kRaw | kDemosaic | kColour;
  }
}

}  // namespace

// The frame's total gain: the two sensor gains and the ISP gain (8.8 each)
// multiplied, in the same fixed point, truncated.
uint32_t CAlgoControlWendo::TotalGainOf(sAlgoFrameMetaWendo const& m) {
  // Three 8.8 factors give 24 fraction bits, so shifting by 16 leaves 8. Gains of 2.0, 1.0 and 1.5
  // are 512 * 256 * 384 = 50331648, which shifts down to 768, or 3.0. The 64-bit first operand
  // keeps the product from wrapping at 32 bits.
  uint64_t const g = uint64_t{m.mdGainA} * m.mdGainB * m.mdIspGain >> 16;
  // Saturates instead of dropping the high bits, so a huge gain can't turn into a small one.
  return g > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(g);
}

void CAlgoControlWendo::FrameStateSync(unsigned long ch) {
  sAlgoControlChDescr const& d = mChDescr[ch];
  sAlgoWendoCh& w = mW[ch];
  // Both the switch and a nonzero mode are needed. passMode and passIndex below are copied even
  // when this is 0, unlike the step values, which fall to 0 outside multi-step.
  w.multiPass = d.mpOn && d.mp.mpMode != 0;
  w.multiStep = d.msOn && d.ms.going;
  // Must come before inPass is overwritten, or the previous frame's value is lost.
  w.prevInPass = w.inPass;
  w.inPass = d.isStill;
  w.passMode = PassModeOf(d.mp.mpMode, "ChannelProcess");
  w.passIndex = d.mp.passId;
  w.stepMode = w.multiStep ? StepModeOf(d.ms.msMode, "ChannelMultiStepProcess") : 0;
  w.stepIndex = w.multiStep ? d.ms.stepId : 0;
  // The tile-distortion enables the base keeps (the tile-GDC command), and
  // whether this frame or pass uses it.
  w.tileGDCEnable[0] = d.gdcEnable[0];
  w.tileGDCEnable[1] = d.gdcEnable[1];
  w.gdcTwoPass = d.gdcOn2;
  w.frameTileGDC = d.gdcOn;
  // The pyramid the frame's start decided on (the back end's set-up may
  // still drop it).
  w.genPyramid = d.genPyramid;
}

void CAlgoControlWendo::FrontGroup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  FPNRSetup(ch, src, dst, x);
  RsclCropMergeSetup(ch, src, dst, x);
  BLCSetup(ch, src, dst, x);
  PDPSetup(ch, src, dst, x);
  PDCSetup(ch, src, dst, x);
  FHSSetup(ch, src, dst, x);
}

// Only the HR set-up gets the side buffer, and it is passed on unchecked, so it may be null here.
void CAlgoControlWendo::RawGroup(unsigned long ch, CBuffer* src, CBuffer* dst, CBuffer* side, sFrameExtraInfo* x) {
  RNFSetup(ch, src, dst, x);
  RVFSetup(ch, src, dst, x);
  HRDSetup(ch, src, dst, x);
  LSCSetup(ch, src, dst, nullptr, x);
  WBGSetup(ch, src, dst, x);
  HRSetup(ch, src, dst, side, x);
}

void CAlgoControlWendo::DemosaicGroup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  DemosaicSetup(ch, src, dst, x);
  FSCLSetup(ch, src, dst, x);
  MBNRSetup(ch, src, dst, x);
}

void CAlgoControlWendo::ColourGroup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  CTFSetup(ch, src, dst, x);
  NFSetup(ch, src, dst, x);
  CCMSetup(ch, src, dst, x);
  LTMSetup(ch, src, dst, x);
  GOCSetup(ch, src, dst, x);
  LCESetup(ch, src, dst, x);
  ToneCurveSetup(ch, src, dst, x);
  YSHSetup(ch, src, dst, x);
  ColorRangeSetup(ch, src, dst, x);
  SBMSetup(ch, src, dst, x);
}

// Builds a group mask from the input format, narrows it by processing config or pass, then runs
// the groups in fixed order. The mask is stored before the destination mask is worked out.
void CAlgoControlWendo::ChannelProcess(unsigned long ch, sAlgoEntry* e) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  FrameStateSync(ch);
  sFrameExtraInfo* x = FrameExtra(e);
  sAlgoFrameMetaWendo const m = MetaW(e);
  w.totalGain = TotalGainOf(m);
  w.frameFormat = m.mdFrameFormat;
  // The decimated algorithm update (slot 18) runs on this frame or not.
  w.decimationStep = DecimationStepOf(Slot(e, kSlotMeta));
  w.algoUpdateDue = DecimationSlotReady(18, m.base.tm.frame, 1.0f, true) ? 1 : 0;
  w.sbsFrame = (x && (x->flags >> 3 & 1)) && w.sbsEnable;
  uint8_t g = FormatGates(w.frameFormat);
  // The front group follows the raw gate. The default format gives 1 + 14 + 16 = 31, format 32
  // gives 4 + 8 + 16 = 28, and format 37 leaves only the back end, 16.
  uint8_t const formatFront = (g & kRaw) ? kFront : 0;
  g |= formatFront | kBackEnd;
  MiscSetup(ch, e);
  CBuffer* src = Slot(e, kSlotMeta);
  CBuffer* dst = Slot(e, kSlotHostMeta);
  // Without a source buffer no group runs, and groupsRun and destMask keep their earlier values,
  // though the state sync and MiscSetup have already taken effect.
  if (!src) return;
  w.captureTypeSpecial = m.mdCaptureType == 5 || m.mdCaptureType == 6;
  if (w.captureTypeSpecial) {
    if (m.mdSelect == 1 && m.mdSelectLevel == 4096) w.property5136 = 1;
    hostmeta::CHostMetaView const v = HostMeta(e);
    uint16_t type = 0;
    // Config 2 makes byConfig below drop every group. The value stays in the channel state after
    // this frame, since nothing here sets it back.
    if (v.Read(hostmeta::kScalerOutput, 0, &type) && type >= 20 && type <= 24) w.cameraProcessingConfig = 2;
    HostRefusals(ch, v);
  }
  // Config 2 runs no group, config 1 only the front group (and only if the format has a raw gate),
  // and other values keep the format's gates. From 31 these give 0, 1 and 31.
  auto byConfig = [&](uint32_t config) {
    if (config == 2) {
      g = 0;
      w.sbsFrame = w.frameTileGDC = 0;
    } else if (config == 1) {
      g = formatFront;
      w.sbsFrame = w.frameTileGDC = 0;
    } else {
      g |= kBackEnd;
    }
  };
  if (!w.inPass) {
    if (w.msControl && m.mdAuxFrame == 0) {
      byConfig(w.frameProcessingConfig);
      // Applied after the config, so it overrides both the config and the format gates: config 2
      // goes from 0 to 15, which still leaves out the back end.
      if (w.forceProcessing[0] || w.forceProcessing[1]) g |= kFront | kRaw | kDemosaic | kColour;
    } else {
      byConfig(w.cameraProcessingConfig);
    }
  } else if (w.multiPass) {
    // A flagged first pass runs at most the front group, whatever the pass mode.
    // MainProcessingDestSetup tests the same flag and index to pick its short mask.
    if ((m.mdPassFlags & 1) && w.passIndex == 0) {
      g = formatFront;
      w.sbsFrame = 0;
    } else if (w.passMode == 3) {
      // Pass 2 of mode 3 keeps only the front bit, so 31 becomes 1. Side-by-side output survives
      // only in pass 1, which is also the pass treated as last below.
      if (w.passIndex == 2) g &= static_cast<uint8_t>(~(kRaw | kDemosaic | kColour | kBackEnd));
      if (w.passIndex != 1) w.sbsFrame = 0;
    } else if (w.passMode == 2) {
      // Passes 1 and 2 of mode 2 leave out the back end, so 31 becomes 15; side-by-side output is
      // kept for pass 3 alone.
      if (w.passIndex == 1 || w.passIndex == 2) g &= static_cast<uint8_t>(~kBackEnd);
      if (w.passIndex != 3) w.sbsFrame = 0;
    } else {
      g |= kBackEnd;
    }
  } else {
    byConfig(w.cameraProcessingConfig);
  }
  FEStatSetup(ch, src, dst, nullptr, x);
  w.feStatDone = 1;
  AdjustAWBForHR(ch, src);
  ImageSizeSetup(ch, e);
  if (g & kFront) {
    // When the front group is skipped, a selected frame that meets the sync or sensor test still
    // gets the crop-merge and PDP set-up, both of which belong to that group.
    FrontGroup(ch, src, dst, x);
  } else if (m.mdSelect == 1 && (m.mdSyncIndex == kNone || m.mdSyncIndex == 1 || m.mdSensorKind == 13)) {
    RsclCropMergeSetup(ch, src, dst, x);
    PDPSetup(ch, src, dst, x);
  }
  CBuffer* side = Slot(e, kSlotSide);
  if (g & kRaw) RawGroup(ch, src, dst, side, x);
  if (g & kDemosaic) DemosaicGroup(ch, src, dst, x);
  if (g & kColour) {
    ColourGroup(ch, src, dst, x);
  } else if (w.passMode != 3) {
    w.colourDone = 0;
  }
  // Set before MainProcessingDestSetup, whose aux rule adds 0x300 to the mask when the back end
  // ran.
  w.backEndRan = (g & kBackEnd) != 0;
  if (g & kBackEnd) {
    // Copied before VisionSetup runs, so entry 1 holds what entry 0 had before this frame's
    // set-up.
    w.visionStats[1] = w.visionStats[0];
    VisionSetup(ch, src, dst, x);
    BESSetup(ch, src, dst, x);
    FDSetup(ch, src, dst, x);
  } else {
    w.visionStats[1] = 0;
  }
  w.groupsRun = g;
  MainProcessingDestSetup(ch, src, x);
  if (w.multiPass) {
    // Mode 3 ends at pass 1, not at its highest index; the other modes end at their pass count
    // minus one. Earlier passes return without touching host metadata.
    bool const last = w.passMode == 3 ? w.passIndex == 1 : w.passIndex + 1u == kPassCount[w.passMode];
    if (!last) return;
  }
  UpdateHostMetaData(ch, e);
  UpdateProcWindow(ch, e);
}

// Sorts the step into hue map, full, pyramid or plain, programs the blocks and flow input for it,
// then sets the destination mask.
void CAlgoControlWendo::ChannelMultiStepProcess(unsigned long ch, sAlgoEntry* e) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  FrameStateSync(ch);
  sFrameExtraInfo* x = FrameExtra(e);
  sAlgoFrameMetaWendo const m = MetaW(e);
  w.totalGain = TotalGainOf(m);
  w.frameFormat = m.mdFrameFormat;
  // The decimated algorithm update (slot 18) runs on this frame or not.
  w.decimationStep = DecimationStepOf(Slot(e, kSlotMeta));
  w.algoUpdateDue = DecimationSlotReady(18, m.base.tm.frame, 1.0f, true) ? 1 : 0;
  // Replaces the value FrameStateSync copied from gdcOn with the enable for this path: entry 1 in
  // a pass, entry 0 otherwise.
  w.frameTileGDC = w.tileGDCEnable[w.inPass ? 1 : 0];
  // Falls back to the video flow if there is no still flow. The result can be null, so each use
  // below tests it.
  IAlgoControlFlow* target = w.inPass && StillFlow(ch) ? StillFlow(ch) : VideoFlow(ch);
  w.sbsFrame = (x && (x->flags >> 3 & 1)) && w.sbsEnable;
  MiscSetup(ch, e);
  ImageSizeSetup(ch, e);
  CBuffer* src = Slot(e, kSlotMeta);
  CBuffer* dst = Slot(e, kSlotHostMeta);
  CBuffer* side = Slot(e, kSlotSide);
  uint32_t const dx = m.mdDecimationX, dy = m.mdDecimationY;
  // A zero decimation factor gives a size of 0 instead of a division by zero.
  auto div = [](uint32_t a, uint32_t b) { return b ? a / b : 0u; };
  // kPlain remains for step modes other than 2 and 3, and for step indices with no case below;
  // such a step only updates the flow input.
  enum { kHue, kFull, kPyramid, kPlain } step = kPlain;
  if (w.stepMode == 2 || w.stepMode == 3) {
    if (w.stepIndex == 0) step = kHue;
    if (w.stepIndex == 1) step = kFull;
    if (w.stepMode == 3 && w.stepIndex == 2) step = kPyramid;
    if (w.stepMode == 3 && w.stepIndex < 2) w.auxPyramidStep = 0;
  }
  bool inputUpdate = true;
  if (step == kHue) {
    w.sbsFrame = w.frameTileGDC = w.feStatDone = 0;
    HueMapSetup(ch, src, dst, side, x);
    // Without a side buffer inputUpdate stays true, so the hue step falls through to the plain
    // input record further down.
    if (side) {
      inputUpdate = false;
      sFlowBaseInputConfig in = InputRecord(ch, 0, 0, 0, 0);
      if (!w.inPass) {
        // Decimates the size including its margin, then rounds down to even: (4000 + 6) / 2 = 2003
        // becomes 2002.
        in.width = static_cast<uint16_t>(div(w.inputWidth + w.inputX, dx) & ~1u);
        in.height = static_cast<uint16_t>(div(w.inputHeight + w.inputY, dy) & ~1u);
      }
      in.dmaFmt = 4;
      in.packType = 1;
      in.dataSrcOverride = 42;
      in.compressedIn = w.hueMapOption;
      // A refused input ends the step here: the hue-map destination isn't configured and the
      // destination mask keeps its previous value.
      if (target && !FlowCheck(ch, target->UpdateInputConfig(in, ch), "UpdateInputConfig")) return;
      if (target) FlowCheck(ch, target->SetHueMapDmaDstConfig(HueMapRecord(ch, m), ch), "SetHueMapDmaDstConfig");
    }
  } else if (step == kFull) {
    FEStatSetup(ch, src, dst, nullptr, x);
    w.feStatDone = 1;
    for (auto& s : w.feStat)
      if (s.tableOut) s.tableRequest = 0;
    uint32_t const config = w.msControl && m.mdAuxFrame == 0 ? w.frameProcessingConfig : w.cameraProcessingConfig;
    if (config == 1 || config == 2) w.sbsFrame = w.frameTileGDC = 0;
    // The full step runs the groups directly, without FormatGates, and doesn't update groupsRun.
    // Config 1 or 2 only turns off side-by-side and tile distortion here.
    FrontGroup(ch, src, dst, x);
    RawGroup(ch, src, dst, side, x);
    DemosaicGroup(ch, src, dst, x);
    ColourGroup(ch, src, dst, x);
    FDSetup(ch, src, dst, x);
    BESSetup(ch, src, dst, x);
    VisionSetup(ch, src, dst, x);
  } else if (step == kPyramid) {
    inputUpdate = false;
    w.sbsFrame = w.frameTileGDC = w.feStatDone = 0;
    w.auxPyramidStep = 1;
    // Indexed by pyramidFormat, 0 to 6; the call below passes kNone for larger values so the table
    // isn't read past its end.
    static constexpr uint32_t kPyrFormat[7] = {16, 18, 17, 19, 20, 21, 5};
    if (w.bes) {
      w.bes->SetSrcSize(w.pyramidSrcW, w.pyramidSrcH, 1);
      w.bes->SetScalerCropStart(0, 0, 1);
      // The output is half the source each way, so 4000x3000 gives 2000x1500.
      w.bes->SetOutputPictureSizeFormat(w.pyramidSrcW, w.pyramidSrcH, w.pyramidSrcW / 2u, w.pyramidSrcH / 2u, 0,
                                        w.pyramidFormat, 0, 0, 1, true, w.besSharpness,
                                        w.pyramidFormat <= 6 ? kPyrFormat[w.pyramidFormat] : kNone, false);
      w.bes->SetAuxSclPyrConfig(w.genPyramid, w.auxPyrChroma, w.auxPyrLevels ? w.auxPyrLevels - 1u : 0u);
    }
    // One fewer than auxPyrLevels, with 0 kept at 0 so the unsigned subtraction can't wrap. A
    // count of 4 enables entries 0 to 2; 5 or more enables all four.
    unsigned const levels = w.auxPyrLevels ? w.auxPyrLevels - 1u : 0u;
    for (unsigned i = 0; i < 4; ++i) w.pyrLevelEnable[i] = levels > i;
    if (w.engine) w.engine->PyramidWordSet(27);
    BESSetup(ch, src, dst, x);
    sFlowBaseInputConfig in = InputRecord(ch, 0, 0, 0, w.pyramidSrcH);
    in.dataSrcOverride = 39;
    if (target) FlowCheck(ch, target->UpdateInputConfig(in, ch), "UpdateInputConfig");
  }
  if (inputUpdate && step != kPyramid) {
    // The plain input of the step: the active size with its margins.
    sFlowBaseInputConfig in = InputRecord(ch, w.inputX, w.inputY, 0, 0);
    if (!w.inPass) {
      in.width = static_cast<uint16_t>(w.inputWidth + w.inputX);
      in.height = static_cast<uint16_t>(w.inputHeight + w.inputY);
    }
    in.dataSrcOverride = 18;
    in.compressedIn = w.hueMapOption;
    if (target) FlowCheck(ch, target->UpdateInputConfig(in, ch), "UpdateInputConfig");
  }
  MainProcessingDestSetup(ch, src, x);
  // Host metadata and the processing window are written once, on the step whose index is the
  // mode's count minus one.
  if (w.stepIndex + 1u == kStepCount[w.stepMode]) {
    UpdateHostMetaData(ch, e);
    UpdateProcWindow(ch, e);
  }
}

// --- The main-processing destination mask ----------------------------------------------

void CAlgoControlWendo::MainProcessingDestSetup(unsigned long ch, CBuffer* src, sFrameExtraInfo*) {
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaOf(src);
  // Each path keeps its own mask, chosen by the same rule as the flow target in
  // ChannelMultiStepProcess.
  unsigned const t = w.inPass && StillFlow(ch) ? 1 : 0;
  w.destCopy = w.destCopySource;
  // The two bases differ only in bit 7 (0x80), which is left out for output mode 2 when output 2
  // is off. Neither holds bit 1; destOption or the select rule adds it.
  uint32_t const B = m.mdOutputMode == 2 && !w.outputEnable[2] ? 0x807D : 0x80FD;
  // Starts from the mask this path last stored, so a pass or step that matches no branch below,
  // such as an unflagged pass 0 of mode 1, carries it forward.
  uint32_t mask = w.destMask[t];
  auto clear = [&](std::initializer_list<unsigned> flags) {
    for (unsigned f : flags) w.frameDestFlags[f] = 0;
  };
  // Bits 8 and 9 go together when the back end ran or the second enable is set; the first enable
  // alone adds bit 8. So 0x80FD becomes 0x83FD or 0x81FD.
  auto aux = [&](uint32_t v) {
    if (w.backEndRan) return v | 0x300;
    if (w.auxDestEnable[0]) v |= 0x100;
    if (w.auxDestEnable[1]) v |= 0x300;
    return v;
  };
  bool candidateRule = false;  // the mdSelect rule of pass mode 3 takes the candidate
  uint32_t candidate = 0;
  bool selectRule = false;     // the single-frame and camera-config paths
  auto byCamera = [&](uint32_t config) {
    if (config == 2) {
      mask = 0;
      std::memset(w.frameDestFlags, 0, sizeof w.frameDestFlags);
      std::memset(w.destCompanion, 0, sizeof w.destCompanion);
      w.destFurther = 0;
    } else if (config == 1) {
      mask = 1;
      clear({8, 9, 10, 11, 12, 13, 14, 16, 17, 19});
      std::memset(w.destCompanion, 0, sizeof w.destCompanion);
      w.destFurther = 0;
    } else {
      mask = w.rawDestOnly ? 0x80 : aux(B | (w.destOption ? 2u : 0u));
    }
    selectRule = true;
  };
  // The else branch takes the frames that ChannelProcess runs by frameProcessingConfig, so the
  // blocks and their destinations follow the same config.
  if (!(w.msControl && m.mdAuxFrame == 0 && !w.inPass)) {
    if (w.multiStep) {
      if (w.stepMode == 3) {
        if (w.stepIndex == 2) mask = 0x80;
        else if (w.stepIndex == 1) mask = aux(B | (w.destOption ? 2u : 0u));
        else if (w.stepIndex == 0) mask = 0x400, w.destCopy = 0;
      } else if (w.stepMode == 2) {
        if (w.stepIndex == 1) mask = aux(B);
        else if (w.stepIndex == 0) mask = 0x400, w.destCopy = 0;
      }
    } else if (w.multiPass) {
      w.shortPass = 0;
      auto mode1 = [&] {
        mask = 0x80FD;
        if (w.backEndRan || w.auxDestEnable[1]) mask = 0x83FD;
        else if (w.auxDestEnable[0]) mask = 0x81FD;
      };
      if ((m.mdPassFlags & 1) && w.passIndex == 0) {
        mask = 5;
        w.shortPass = 1;
        clear({9, 10, 11, 12, 13, 14, 16, 17});
        w.destCopy = 0;
      } else if (w.passMode == 1) {
        if (w.passIndex == 1) mode1();
      } else if (w.passMode == 3) {
        if (w.passIndex == 2) {
          mask = 0;
          w.destCopy = 0;
        } else if (w.passIndex == 1) {
          w.frameDestFlags[9] = w.frameDestFlags[10] = 1;
          // Without the back end, this pass needs both enables for 0x83FD, while mode1 needs only
          // the second. The candidate is this mask plus bit 1, used only if the select rule below
          // accepts it.
          if (w.backEndRan || (w.auxDestEnable[0] && w.auxDestEnable[1])) mask = 0x83FD;
          else if (w.auxDestEnable[0]) mask = 0x81FD;
          else mask = 0x80FD;
          candidate = mask | 2;
          candidateRule = true;
        }
      } else if (w.passMode == 2) {
        if (w.passIndex == 3) mode1();
        else if (w.passIndex == 1 || w.passIndex == 2) {
          mask = 0x7D;
          w.frameDestFlags[9] = w.frameDestFlags[10] = 1;
          w.destCopy = 0;
        }
      }
    } else {
      byCamera(w.cameraProcessingConfig);
    }
  } else {
    uint32_t const config = w.frameProcessingConfig;
    if (config == 2) {
      byCamera(2);
    } else if (config == 1) {
      // Forced processing also runs the raw to colour groups, so the mask is 0x7D here instead of
      // bit 0 alone.
      if (w.forceProcessing[0] || w.forceProcessing[1]) {
        mask = 0x7D;
        clear({12, 13, 17, 19});
      } else {
        mask = 1;
        clear({8, 9, 10, 11, 12, 13, 14, 16, 17, 19});
      }
      std::memset(w.destCompanion, 0, sizeof w.destCompanion);
      w.destFurther = 0;
    } else if (config == 0) {
      mask = B | 0x300;
    } else {
      mask = B;
    }
  }
  if (m.mdSelect == 1) {
    if (selectRule || candidateRule) {
      // Adds bit 1 for a selected frame: a mask of 1 from camera config 1 becomes 3. If neither
      // rule flag is set, the mask and destBit1Set are left alone.
      if (!w.destHold && (m.mdSyncIndex == kNone || m.mdSyncIndex == 1 || m.mdSensorKind == 13 || w.destForce)) {
        mask = candidateRule ? candidate : mask | 2;
        w.destBit1Set = 1;
      } else {
        w.destBit1Set = 0;
      }
    }
  } else {
    w.destBit1Set = 0;
  }
  // Bits 11 and 12 are set or cleared on each call, so a carried-over mask can't keep them from an
  // earlier side-by-side frame.
  if (w.sbsFrame && !w.rawDestOnly)
    mask |= 0x1800;
  else
    mask &= ~0x1800u;
  bool const anyOutput = w.inPass ? w.outputEnable[2] != 0 : (w.outputEnable[0] || w.outputEnable[1]);
  // Bit 7 needs an enabled output: output 2 in a pass, output 0 or 1 otherwise. With none, 0x83FD
  // becomes 0x837D.
  if (!anyOutput) mask &= ~0x80u;
  // A frame the capture's own vision resizer took, or whose next frame it
  // takes: the resizer programs vision unit 0 for each sensor frame of the
  // channel, in the bank the sensor frame runs from. The back end's job
  // runs while the next sensor frame comes in, so routing it to the unit
  // too (bit 8, the flow's destination 570) would load the job's own set-up
  // of the unit over the resizer's, and the unit's done for the job would
  // end the resizer's frame before its picture came.
  if (CaptureResizedVision(src)) mask &= ~0x100u;
  w.destMask[t] = mask;
}

// --- The flow's multi-pass and multi-step configuration ------------------------------------

void CAlgoControlWendo::UpdateMultiPassConfig(unsigned long ch, sAlgoEntry* e, uint32_t flowType) {
  if (!mW || ch >= mChannelCount) return;
  // 0 is the video flow and 1 the still flow. The value also indexes flowPassMode and
  // flowStepMode, so larger ones must stop here.
  if (flowType > 1) {
    ALGO_ERR("UpdateMultiPassConfig: flow type %u out of range, ignored", flowType);
    return;
  }
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaW(e);
  IAlgoControlFlow* f = flowType == 0 ? VideoFlow(ch) : StillFlow(ch);
  if (!f) return;
  // This mode, read from the frame's metadata, is what reset sends to the flow; the branches below
  // go by w.stepMode from the last sync.
  uint32_t const stepMode = w.multiStep ? StepModeOf(AlgoMetaStepMode(m.base.stepWord), "UpdateMultiPassConfig") : 0;
  // Clearing the low bit makes the test true for output modes 2 and 3.
  bool const yccOut = (m.mdOutputMode & ~1u) == 2;
  // Deselects streams 0 to 4 before the flow gets its new pass and step counts, and records both
  // modes for this flow type.
  auto reset = [&] {
    for (uint32_t s = 0; s <= 4; ++s) f->ConfigOutStreamSelect(s, 0, ch, false, true);
    uint32_t const pass = PassModeOf(AlgoMetaPassMode(m.base.tm.multiPassInfo), "UpdateMultiPassConfig");
    w.flowPassMode[flowType] = pass;
    w.flowStepMode[flowType] = stepMode;
    FlowCheck(ch, f->ConfigureMultiPassMultiStep(pass, kPassCount[pass], stepMode, kStepCount[stepMode], ch),
              "ConfigureMultiPassMultiStep");
  };
  // Selects stream 0 if a relevant output is on; output 2 counts only in a pass. Several enabled
  // outputs just repeat the same call.
  auto enables = [&] {
    for (unsigned k = 0; k < 2; ++k)
      if (w.outputEnable[k]) f->ConfigOutStreamSelect(0, 0, ch, true, true);
    if (w.inPass && w.outputEnable[2]) f->ConfigOutStreamSelect(0, 0, ch, true, true);
  };
  // Steps 0 and 2 of mode 3 reset the flow, and step 1, the full step, turns the streams on. For
  // step modes other than 2 and 3 the flow isn't touched.
  if (w.stepMode == 3) {
    if (w.stepIndex == 0 || w.stepIndex == 2) {
      reset();
    } else if (w.stepIndex == 1) {
      if (yccOut) f->ConfigOutStreamSelect(2, 0, ch, true, true);
      enables();
    }
  } else if (w.stepMode == 2) {
    if (w.stepIndex + 1u != kStepCount[2]) {
      reset();
    } else {
      // The video flow always selects stream 2 here, while the still flow passes false for it when
      // output 2 is enabled.
      if (yccOut) f->ConfigOutStreamSelect(2, 0, ch, flowType == 0 ? true : !w.outputEnable[2], true);
      enables();
    }
  }
}
