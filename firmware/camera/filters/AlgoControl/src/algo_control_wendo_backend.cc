// The back-end commands as this generation's set-ups take them (the
// channel's back-end settings copied into the scaler set-up's own fields
// whenever a command changes them), and the frame's image sizes, host
// metadata and miscellaneous set-up from this generation's metadata.
#include "camera/algo_control_wendo.h"

#include <cstddef>
#include <cstring>

#include "camera/system_utilities.h"

namespace {

// The sizes' view of the frame: the colour output mode is the frame's
// output mode (one field for the set-ups and the sizes).
sAlgoSizeMeta SizeMetaOf(sAlgoFrameMetaWendo const& m) {
  sAlgoSizeMeta s = m.mdSizes;
  s.clrOutMode = m.mdOutputMode;
  return s;
}

sAlgoRect RectOf(sBTRect const& r) {
  return {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height};
}

// The still stream's output: the back end's output 2 (the host's capture
// output), whose rectangle the still flow's scaler output takes.
constexpr unsigned kStillOutput = 2;

// The still stream's rectangle follows output 2's size as the host set it:
// at the buffer's origin, the output with its extra rows, as the video
// stream places its outputs.
void StillRectFromOutput(sAlgoWendoCh& w) {
  w.stillYccRect[0] = w.stillYccRect[1] = 0;
  w.stillYccRect[2] = w.besOutWidth[kStillOutput];
  w.stillYccRect[3] = static_cast<uint16_t>(w.besOutHeight[kStillOutput] + w.besOutExtraLines[kStillOutput]);
}

}  // namespace

void CAlgoControlWendo::BESSettingsChanged(unsigned long ch, uint32_t code) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoBESSettings const& b = mChDescr[ch].bes;
  sAlgoWendoCh& w = mW[ch];
  // Each command moves what it set (the crops the frames replace are taken
  // only from their command).
  for (unsigned o = 0; o < kAlgoBESOutputs; ++o) {
    switch (code) {
      case kAlgoCmdOutputSizeSet:
        w.besOutWidth[o] = b.outW[o];
        w.besOutHeight[o] = b.outH[o];
        w.besOutExtraLines[o] = b.outExtraRows[o];
        // The command's fourth and fifth sizes are the buffer the output is
        // centred in (the still window of the image sizes centres output 2
        // in them the same way).
        w.besOutBufWidth[o] = b.outP4[o];
        w.besOutBufHeight[o] = b.outP5[o];
        if (o == kStillOutput) StillRectFromOutput(w);
        break;
      case kAlgoCmdOutputFormatSet:
        w.besOutFormat[o] = b.outFormat[o];
        w.besOutLayout[o] = b.outPack[o];
        w.besOutTileFlag[o] = b.outFlag[o];
        break;
      case kAlgoCmdScalerCropSet:
        w.besCrop[o] = w.besScalerCrop[o] = RectOf(b.scalerCrop[o]);
        break;
      case kAlgoCmdZoom1xCropSet:
        w.besZoom1xCrop[o] = RectOf(b.zoom1xCrop[o]);
        break;
      case kAlgoCmdChromaSampleOffsetSet:
        w.besChromaH[o] = b.chromaOffH[o];
        w.besChromaV[o] = b.chromaOffV[o];
        break;
      case kAlgoCmdOutputStreamEnable:
        w.outputEnable[o] = b.outEnable[o];
        break;
      default:
        break;
    }
  }
  switch (code) {
    case kAlgoCmdOutputStreamEnable:
      w.besBothOutputs = b.outBothEnabled;
      break;
    case kAlgoCmdScalerSharpnessKnobSet:
      w.besSharpness = b.sharpnessKnob;
      break;
    case kAlgoCmdAuxSclPyrConfig:
      // The command's three values: the pyramid on, its chroma planes and
      // its level count (four at most).
      w.auxPyrFlag = b.auxPyrEnable;
      w.auxPyrChroma = b.auxPyrB;
      w.auxPyrLevels = b.auxPyrParam < 4 ? b.auxPyrParam : 4;
      break;
    case kAlgoCmdAuxSclCascadeEnable:
      w.auxCascade = b.auxSclCascade;
      break;
    case kAlgoCmdTileGDCStrengthSet:
      w.tileGDCStrength[0] = b.gdcStrength[0];
      w.tileGDCStrength[1] = b.gdcStrength[1];
      break;
    case kAlgoCmdYUVReplayEnable:
      w.vioReplayChanged = w.vioReplay != b.yuvReplay || w.vioReplayChanged;
      w.vioReplay = b.yuvReplay;
      break;
    default:
      break;
  }
}

void CAlgoControlWendo::FrameSizesKept(unsigned long ch, sAlgoImageSizes const& s) {
  if (!mW || ch >= mChannelCount) return;
  // A frame whose sizes were refused (a raw window past 16 bits) or one
  // without a raw window has no processed size.
  bool const fits = s.sizesValid && s.rawWindow.width && s.rawWindow.height;
  mW[ch].processedWidth = fits ? s.noiSize.width : 0;
  mW[ch].processedHeight = fits ? s.noiSize.height : 0;
}

// The frame's sizes on the multi-scale, noise and colour blocks: with
// side-by-side the multi-scale block takes the image after the front scaler
// and its MBNR centre; the noise stage takes its size as its filters' region
// and source, and the colour block takes it as input with the colour
// output's size.
void CAlgoControlWendo::ProcessingSizesProgram(unsigned long ch, sAlgoImageSizes const& s) {
  sAlgoWendoCh const& w = mW[ch];
  if (!w.engine) return;
  if (w.sbsFrame)
    if (IAlgoMsDriver* ms = w.engine->Ms(w.drv[kDrvMsProc])) {
      ms->SetMsProcSrcFrame(s.postFsclSize.width, s.postFsclSize.height);
      ms->MsMBNROptCenterSet(s.postFsclSize.width / 2, s.postFsclSize.height / 2);
    }
  uint16_t const nw = s.noiSize.width, nh = s.noiSize.height;
  if (IAlgoNoiDriver* noi = w.engine->Noi(w.drv[kDrvNoiProc])) {
    noi->UnitRegionSet(kUnitNoiCTF, 0, 0, nw, nh);
    noi->UnitRegionSet(kUnitNoiNF, 0, 0, nw, nh);
    noi->SetSrcSize(nw, nh);
  }
  if (IAlgoClrDriver* clr = w.engine->Clr(w.drv[kDrvClrProc]))
    clr->IOConfigSBM(nw, nh, s.clrOutSize.width, s.clrOutSize.height);
}

void CAlgoControlWendo::ImageSizeSetup(unsigned long ch, sAlgoEntry* e) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoControlChDescr const& d = mChDescr[ch];
  sAlgoWendoCh const& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaW(e);
  sFrameExtraInfo const* x = FrameExtra(e);
  sAlgoSizeInput in{};
  in.isStill = d.isStill;
  in.msOn = d.msOn && d.ms.going;
  in.msMode = static_cast<uint8_t>(d.ms.msMode);
  in.stepId = static_cast<uint8_t>(d.ms.stepId);
  in.stepCount = d.ms.msMode < kMultiStepModes ? kStepCount[d.ms.msMode] : 1;
  in.mpMode = static_cast<uint8_t>(d.mpOn ? d.mp.mpMode : 0);
  in.sbsOn = w.sbsFrame;
  in.dualRsclOn = in.dualRsclA = w.dualRscl;
  in.pairActive = mDualSync.active && (mDualSync.channelMask >> ch & 1);
  in.masterKnown = mDualSync.masterKnown;
  in.master = mDualSync.masterChannel;
  in.inputKind = m.mdSelect == 1 ? 0 : 1;
  in.inputFormat = m.mdFrameFormat;
  in.frameKind = FrameKind(x);
  in.channel = ch;
  // The front scaler's output size the host commanded (else the sizes
  // follow the raw processing's).
  in.fsclOutSizeSet = d.raw.fsclOutSizeSet;
  in.fsclOutSizeCommanded = {d.raw.fsclOutW, d.raw.fsclOutH};
  // Border replication is the frame's own: only a re-origin of this frame's
  // grid sets it.
  mW[ch].ltmBorderRepl = 0;
  CAlgoControl::ImageSizeSetup(ch, in, SizeMetaOf(m));
  // The flow requests' input window is the frame's raw window (its origin
  // and size), each dual-rescaler half the raw window's split; the two input
  // rectangles are the frame's sensor crop and its crop inside the window.
  sAlgoImageSizes const& s = d.sizes;
  sAlgoWendoCh& win = mW[ch];
  // Output 2's valid part is the window of it that shows the still crop.
  if (d.isStill)
    win.stillValid = {s.out2Window.x, s.out2Window.y, s.out2Window.width, s.out2Window.height};
  win.inputX = static_cast<uint16_t>(s.rawWindow.x);
  win.inputY = static_cast<uint16_t>(s.rawWindow.y);
  win.inputWidth = static_cast<uint16_t>(s.rawWindow.width);
  win.inputHeight = static_cast<uint16_t>(s.rawWindow.height);
  win.rsclSplitW = s.splitSize.width;
  win.rsclSplitH = s.splitSize.height;
  win.sensorWindow = s.sensorCropRect;
  win.cropRect = s.cropRect;
  // The grid the frame gives the tone mapping (re-origined on a cropped
  // still), whose first used column and row the tone mapping's layout takes.
  win.ltmGridStart = {s.ltmGridInUse.grid0, s.ltmGridInUse.grid1, s.ltmGridInUse.blockWidth,
                      s.ltmGridInUse.blockHeight};
  // The raw scalers' sizes the split and the phase-detection set-ups
  // take: the part one scaler processes (with a split, half the raw window
  // and the 64 columns the halves overlap by, as the black level takes
  // it) and the raw-scaled output width.
  win.rawScalerWidth = s.blcSize.width;
  win.rawScalerHeight = s.blcSize.height;
  win.rawOutputWidth = s.rawProcSize.width;
  win.rawOutputHeight = s.rawProcSize.height;
  // The image entering the back end, which is both scalers' source.
  win.besInWidth = s.besInSize.width;
  win.besInHeight = s.besInSize.height;
  // The front scaler's set-up and the MBNR's decimation: the frame's crop
  // and output size, the scaler on while the frame passes it at a
  // commanded size, and the picture size without its scaling (the raw
  // processing's) for the frame's kind, a still's and a keep-sizes frame's
  // apart from the others'. A frame whose sizes were refused leaves them.
  if (s.sizesValid) {
    win.fsclEnable = s.fsclOn;
    win.fsclCropX = static_cast<int32_t>(s.fsclCrop.x);
    win.fsclCropY = static_cast<int32_t>(s.fsclCrop.y);
    win.fsclCropW = static_cast<uint16_t>(s.fsclCrop.width);
    win.fsclCropH = static_cast<uint16_t>(s.fsclCrop.height);
    win.fsclOutW = s.fsclOutSize.width;
    win.fsclOutH = s.fsclOutSize.height;
    uint16_t* const size = win.fsclSize[in.frameKind == 2 || in.frameKind == 3 ? 1 : 0];
    size[0] = s.rawProcSize.width;
    size[1] = s.rawProcSize.height;
    // The record's front-scaler output and input sizes, which the outputs'
    // zoom reads, are the frame's output size and crop where the record
    // gives none (the capture's frames give none).
    if (!m.mdFSCLInWidth || !m.mdFSCLInHeight) {
      static_assert(offsetof(sAlgoFrameMetaWendo, mdFSCLInHeight) == offsetof(sAlgoFrameMetaWendo, mdFSCLOutWidth) + 12,
                    "the four sizes are one run of the record");
      uint32_t const sizes[4] = {s.fsclOutSize.width, s.fsclOutSize.height, s.fsclCrop.width, s.fsclCrop.height};
      MetaWriteBack(Slot(e, kSlotMeta), offsetof(sAlgoFrameMetaWendo, mdFSCLOutWidth), sizes, sizeof sizes);
    }
  }
  if (s.sizesValid) ProcessingSizesProgram(ch, s);
  if (win.bes) {
    win.bes->SetSrcSize(s.besInSize.width, s.besInSize.height, 0);
    win.bes->SetSrcSize(s.besInSize.width, s.besInSize.height, 1);
  }
}

uint64_t CAlgoControlWendo::IspTimeCodeGet() { return ::IspTimeCodeGet(); }

void CAlgoControlWendo::FrameFormatKeep(sAlgoControlChDescr& d, sAlgoFrameMetaWendo const& m, uint64_t word) {
  sAlgoSizeMeta const& s = m.mdSizes;
  d.formatClass = AlgoFormatClass(static_cast<uint32_t>(word));
  d.formatBits = m.mdFormatBits & 15u;
  d.formatFlag = m.mdFormatFlag & 1u;
  d.formatSub = static_cast<uint32_t>(word >> 36) & 15u;
  d.formatWord = m.mdFormatNext;
  d.procFrameId = m.base.tm.frame;
  d.fullSize[0] = s.fullWidth;
  d.fullSize[1] = s.fullHeight;
  std::memcpy(d.pairZoomCopy, s.pairZoom, sizeof d.pairZoomCopy);
  d.cropRectSnapshot = s.cropRect;
  d.sensorCropSnapshot = s.sensorCropRect;
  d.fsclCropSnapshot = s.fsclCrop;
}

void CAlgoControlWendo::PairTicks(sAlgoControlChDescr& d) {
  uint64_t const t = IspTimeCodeGet();
  for (unsigned k = 0; k < 2; ++k) {
    if (t - d.pairTickStamp[k] < kPairTickCodes) continue;
    d.pairTick[k] = 1;
    d.pairTickStamp[k] = t;
  }
  d.pairedFrameFlag = d.pairTick[1];
}

void CAlgoControlWendo::SecondSourceGains(CBuffer* src, sAlgoFrameMetaWendo const& m) {
  // A frame from the second source carries no white balance of its own:
  // every gain is unity (4096) and the colour matrix the identity, in the
  // frame's colour block and in what the host metadata takes of it.
  timemachine::sTMColour c = m.base.tm.colour;
  sAlgoHostMetaSource h = m.mdHost;
  for (unsigned i = 0; i < 4; ++i) {
    c.levelsA[i] = c.wbGains[i] = c.levelsB[i] = c.baseGains[i] = 4096;
    h.levelsA[i] = h.wbGains[i] = h.levelsB[i] = 4096;
  }
  c.matrixGain = 4096;
  c.gainPair[0] = c.gainPair[1] = h.gainPair[0] = h.gainPair[1] = 4096;
  for (unsigned i = 0; i < 9; ++i) c.ccm[i] = h.ccm[i] = i % 4 == 0 ? 4096 : 0;
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, base.tm.colour), &c, sizeof c);
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdHost), &h, sizeof h);
}

void CAlgoControlWendo::DepthSetup(unsigned long ch, bool skip, bool still) {
  auto pde = [this](unsigned long c, bool s) {
    return c < mChannelCount && (s ? mChDescr[c].general.pdeEnable2 : mChDescr[c].general.pdeEnable) != 0;
  };
  sAlgoControlChDescr& d = mChDescr[ch];
  // Channels 2 and 3 run the engine on each frame they keep in order that
  // does not skip the depth step; the others while channel 0's engine is
  // on with channel 1's or 4's.
  for (unsigned k = 0; k < 2; ++k)
    mPdeActive[k] = ch == 2 || ch == 3 ? d.orderSync && !skip : pde(0, k) && (pde(1, k) || pde(4, k));
  bool any = false;
  for (unsigned long c = 0; c < mChannelCount; ++c) any = any || pde(c, still);
  if (any && !skip) d.depthOff = 0;
}

void CAlgoControlWendo::MiscSetup(unsigned long ch, sAlgoEntry* e) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoFrameMetaWendo const m = MetaW(e);
  sAlgoControlChDescr& d = mChDescr[ch];
  // The raw processing takes the frame's Bayer phase.
  if (IAlgoRawDriver* raw = RawPort(ch)) raw->SetFirstPixel(m.mdFirstPixel);
  FrameFormatKeep(d, m, FormatWordOf(Slot(e, kSlotMeta)));
  DepthSetup(ch, m.base.skipDepth != 0, FrameKind(FrameExtra(e)) == kAlgoFlowStill);
  // A paired channel's frames keep the pair's ticks, but for a cropped
  // frame's and a still's.
  bool const pairActive = mDualSync.active && (mDualSync.channelMask >> ch & 1);
  if (pairActive && !m.mdSizes.cropActive && FrameKind(FrameExtra(e)) != kAlgoFlowStill) PairTicks(d);
  if (m.mdSizes.secondSource == 1 || m.mdSizes.secondSource == 3) SecondSourceGains(Slot(e, kSlotMeta), m);
  // A frame of a bracket capture is marked.
  if (m.mdBracketActive) {
    d.markFrame = m.base.tm.frame;
    d.markFlag = 1;
  }
  OutputChangeConsume(ch, m.base.tm.frame);
  PairFOVToHost(ch, m.mdSizes, HostMeta(e));
  HostMetaGather(ch, Slot(e, kSlotHostMeta), m.mdSizes.pairMode, FrameKind(FrameExtra(e)));
}

void CAlgoControlWendo::UpdateHostMetaData(unsigned long ch, sAlgoEntry* e) {
  if (!mW || ch >= mChannelCount) return;
  hostmeta::CHostMetaView const v = HostMeta(e);
  if (!v.Valid()) return;
  sAlgoFrameMetaWendo const m = MetaW(e);
  sFrameExtraInfo const* x = FrameExtra(e);
  CAlgoControl::UpdateHostMetaData(ch, m.mdHost, SizeMetaOf(m), v, FrameKind(x), x ? x->frame : m.base.tm.frame,
                                   m.mdSelect == 1);
  HostRefusals(ch, v);
}

void CAlgoControlWendo::HostBlockState(unsigned long ch, sAlgoBlockState* b) {
  if (!mW || ch >= mChannelCount || !b) return;
  sAlgoWendoCh const& w = mW[ch];
  // The blocks this generation's ports can say something of; the others
  // stay as the base reports them.
  if (IAlgoNoiDriver* noi = w.engine ? w.engine->Noi(w.drv[kDrvNoiProc]) : nullptr) b->ctfBypass = noi->IsCTFBypass();
  if (IAlgoClrDriver* clr = w.engine ? w.engine->Clr(w.drv[kDrvClrProc]) : nullptr) {
    b->ltmBypass = clr->IsLTMBypass();
    b->ltcEnable = clr->IsLTCEnable();
    b->gammaBypass = clr->IsGammaBypass();
  }
}
