// The per-frame image sizes of a channel, from the raw window to the
// back-end source, the local tone mapping's rectangle and grid on the
// preview and still paths, the still crop's window in output 2 and the
// processing rectangle.
#include "camera/algo_control_sizes.h"

#include "algo_control_log.h"
#include "camera/algo_control.h"
#include "camera/ltm_core.h"

namespace {

sAlgoSize Shifted(sAlgoSize s, unsigned k) {
  return {static_cast<uint16_t>(s.width >> k), static_cast<uint16_t>(s.height >> k)};
}

bool SameSize(sAlgoSize a, sAlgoSize b) { return a.width == b.width && a.height == b.height; }

sAlgoRegion RegionOf(sAlgoLTMRect const& r) {
  return {static_cast<uint16_t>(r.x), static_cast<uint16_t>(r.y), static_cast<uint16_t>(r.x + r.width),
          static_cast<uint16_t>(r.y + r.height)};
}

// r clipped to c (the larger origin, the smaller extent; unsigned).
sBTRect Clip(sBTRect const& r, sBTRect const& c) { return AlgoFindCommonRect(r, c); }

}  // namespace

sBTRect AlgoFindCommonRect(sBTRect const& a, sBTRect const& b) {
  // The larger origin and the smaller end on each axis (64-bit ends); an
  // empty overlap has no extent.
  auto axis = [](uint32_t a0, uint32_t aw, uint32_t b0, uint32_t bw, uint32_t* o, uint32_t* w) {
    uint64_t const start = a0 > b0 ? a0 : b0;
    uint64_t const endA = uint64_t{a0} + aw, endB = uint64_t{b0} + bw;
    uint64_t const end = endA < endB ? endA : endB;
    *o = static_cast<uint32_t>(start);
    *w = end > start ? static_cast<uint32_t>(end - start) : 0;
  };
  sBTRect out;
  axis(a.x, a.width, b.x, b.width, &out.x, &out.width);
  axis(a.y, a.height, b.y, b.height, &out.y, &out.height);
  return out;
}

bool AlgoImageSizesRaw(sAlgoSizeInput const& in, sAlgoSizeMeta const& m, sAlgoBESSettings& bes, sAlgoImageSizes& s) {
  // 2. The raw window's size, taken first: every size is worked in 16 bits,
  // so a window past them is refused before anything is written.
  uint32_t w, h;
  if (in.inputKind == 0 && (in.frameKind == 2 || in.frameKind == 3)) {
    w = m.rawSizeBinned.width, h = m.rawSizeBinned.height;
  } else {
    w = m.rawSize[0], h = m.rawSize[1];
  }
  if (w > 0xFFFF || h > 0xFFFF) return false;
  // 1. Copies.
  s.stillNoSbs = in.isStill && !in.sbsOn;
  s.cropRect = m.cropRect;
  s.sensorCropRect = m.sensorCropRect;
  s.fsclCrop = m.fsclCrop;
  for (unsigned o = 0; o < kAlgoBESOutputs; ++o) {
    s.outputCrop[o] = s.besScalerCrop[o] = bes.scalerCrop[o] = m.outputCrop[o];
    s.outputValidRect[o] = m.outputValidRect[o];
  }
  if (m.besOut0FromMeta) {
    bes.outW[0] = static_cast<uint16_t>(m.besOut0Size[0]);
    bes.outH[0] = static_cast<uint16_t>(m.besOut0Size[1]);
    bes.outExtraRows[0] = 0;
  }
  if (bes.auxSclCascade == 1 || (bes.auxSclCascade == 2 && bes.tileGdc[0])) bes.outExtraRows[0] = 0;
  s.rawWindow.x = m.rawOrigin[0];
  s.rawWindow.y = m.rawOrigin[1];
  if (in.inputKind != 0 && in.inputFormat == 38)
    s.besInSize = {static_cast<uint16_t>(in.extraOutSize.width & ~3u), in.extraOutSize.height};
  s.rawWindow.width = w, s.rawWindow.height = h;
  uint16_t const w16 = static_cast<uint16_t>(w), h16 = static_cast<uint16_t>(h);
  // 3. Split: the two raw-scale units overlap by 64 pixels.
  s.blcSize = s.splitSize = {w16, h16};
  if (in.dualRsclOn) {
    s.splitSize.width = static_cast<uint16_t>((w / 2) & 0x7FFF);
    s.blcSize.width = static_cast<uint16_t>(w / 2 + 64);
  }
  // 4. Raw processing.
  s.rawProcSize = {static_cast<uint16_t>(w16 >> (in.dualRsclA ? 1 : 0)), h16};
  s.rnfCentre = Shifted(s.rawProcSize, 1);
  // 5. The front scaler follows the raw size unless commanded; stills do
  // not pass it.
  s.fsclOutSize = in.fsclOutSizeSet ? in.fsclOutSizeCommanded : s.rawProcSize;
  // A frame whose record gives the front scaler no crop (the capture's
  // frames give none) is scaled whole: its crop is the raw processing's
  // image, never a zero area.
  if (!s.fsclCrop.width || !s.fsclCrop.height) s.fsclCrop = {0, 0, s.rawProcSize.width, s.rawProcSize.height};
  unsigned const sbs = in.sbsOn ? 1 : 0;
  s.postFsclSize = Shifted(in.isStill ? s.rawProcSize : s.fsclOutSize, sbs);
  s.fsclOn = !in.isStill && in.fsclOutSizeSet;
  s.mbnrCentreSource = s.fsclOn ? s.fsclOutSize : s.rawProcSize;
  // 7. MBNR: a level of the nine-step pyramid (steps 0-8; a step past
  // them has no level and takes the plain size).
  if (in.msOn && in.msMode == 1 && in.stepId <= 8) {
    unsigned const step = in.stepId;
    unsigned const n = step <= 4 ? step : 9 - step;
    uint32_t W = s.rawProcSize.width, H = s.rawProcSize.height;
    if (n > 0) {
      W = s.rawProcSize.width / 2u;
      if (step != 8) W = (W + 31) & ~31u;
      W >>= (n - 1);
      for (unsigned i = 0; i < n; ++i) H = (H + 1) / 2;
    }
    sAlgoSize const level{static_cast<uint16_t>(W), static_cast<uint16_t>(H)};
    s.mbnrSize = level;
    s.postFsclSize = step >= 4 ? level : sAlgoSize{static_cast<uint16_t>(W / 2), static_cast<uint16_t>((H + 1) / 2)};
    s.mbnrCentreSource = level;
  } else {
    s.mbnrSize = s.rawProcSize;
  }
  // 8. The MBNR centre.
  s.mbnrCentre = Shifted(s.mbnrCentreSource, 1);
  // 9. Side-by-side doubles the colour output.
  s.msK = static_cast<uint8_t>(sbs);
  s.noiSize = s.postFsclSize;
  s.clrOutSize = {static_cast<uint16_t>(s.postFsclSize.width << s.msK),
                  static_cast<uint16_t>(s.postFsclSize.height << s.msK)};
  // 10. A change against the last preview (never on the first frame).
  s.noiSizeChanged = !(SameSize(s.noiSize, s.lastPreviewNoiSize) || m.frame == 0);
  if (!in.isStill) s.lastPreviewNoiSize = s.noiSize;
  // 12. The back-end scaler's source.
  s.besInSize = s.clrOutSize;
  if (bes.yuvReplay) {
    unsigned const o = bes.outEnable[0] ? 0 : 1;
    s.besInSize = {bes.outW[o], bes.outH[o]};
  }
  return true;
}

sAlgoLTMGrid AlgoLTMGridOf(uint32_t width, uint32_t height) {
  sLTMBlockGrid const g = CLTMCoreLTM51::GetLTMBlockSize(width, height);
  return {static_cast<int32_t>(g.phaseX), static_cast<int32_t>(g.phaseY), static_cast<uint16_t>(g.blockWidth),
          static_cast<uint16_t>(g.blockHeight)};
}

sAlgoLTMGrid AlgoLTMGeometry(uint32_t width, uint32_t height, sAlgoImageSizes& s) {
  sLTMBlockGrid const g = CLTMCoreLTM51::GetLTMBlockSize(width, height);
  s.hithRect[0] = {g.thumbStartX, g.thumbStartY, g.thumbEndX, g.thumbEndY};
  s.hithRect[1] = {g.startX, g.startY, g.endX, g.endY};
  s.thumbDownsample[0] = static_cast<uint16_t>(g.thumbCellWidth);
  s.thumbDownsample[1] = static_cast<uint16_t>(g.thumbCellHeight);
  s.localHistBlock[0] = static_cast<uint16_t>(g.blockWidth);
  s.localHistBlock[1] = static_cast<uint16_t>(g.blockHeight);
  s.localHistConfig[0] = g.blocksX;
  s.localHistConfig[1] = g.blocksY;
  s.localHistConfig[2] = g.edgeBlockWidth;
  s.localHistConfig[3] = g.edgeBlockHeight;
  s.hithShift = g.sumShift;
  return {static_cast<int32_t>(g.phaseX), static_cast<int32_t>(g.phaseY), static_cast<uint16_t>(g.blockWidth),
          static_cast<uint16_t>(g.blockHeight)};
}

void AlgoStillCropWindow(bool still, sAlgoSizeMeta const& m, sAlgoBESSettings const& bes, sAlgoImageSizes& s) {
  if (!still) {
    s.stillCropShift = {};
    return;
  }
  sBTRect const r = m.cropRect;
  sBTRect const crop = s.besScalerCrop[2];
  sBTRect const c = Clip(r, crop);
  uint32_t const ow = bes.outW[2], oh = bes.outH[2];
  int32_t x = (static_cast<int32_t>(bes.outP4[2]) - static_cast<int32_t>(ow)) / 2;
  int64_t const dx = int64_t{r.x} - crop.x, dy = int64_t{r.y} - crop.y;
  if (dx > 0) x = crop.width ? static_cast<int32_t>(dx * ow / crop.width) : 0;
  int32_t y = (static_cast<int32_t>(bes.outP5[2]) - static_cast<int32_t>(oh)) / 2;
  if (dy > 0) y += crop.height ? static_cast<int32_t>(dy * oh / crop.height) : 0;
  y &= ~1;
  s.out2Window.x = static_cast<uint16_t>(x);
  s.out2Window.y = static_cast<uint16_t>(y);
  s.out2Window.width = static_cast<uint16_t>(crop.width ? uint64_t{c.width} * ow / crop.width : 0);
  s.out2Window.height =
      static_cast<uint16_t>(bes.outExtraRows[2] + (crop.height ? uint64_t{c.height} * oh / crop.height : 0));
  s.stillCropShift = {static_cast<int32_t>(c.x - r.x), static_cast<int32_t>(c.y - r.y), c.width, c.height};
}

void AlgoProcRect(bool still, sAlgoSizeMeta const& m, sAlgoImageSizes& s) {
  if (m.clrOutMode != 2 && m.clrOutMode != 3) {
    s.procRect = {};
    return;
  }
  if (!still) {
    s.procRect = m.previewProcRect;
  } else if (m.cropRect.width == m.fullWidth && m.cropRect.height == m.fullHeight) {
    s.procRect = m.stillProcRect;
  } else {
    sBTRect r = Clip(m.cropRect, m.stillProcRect);
    r.x -= m.cropRect.x;
    r.y -= m.cropRect.y;
    s.procRect = r;
  }
  s.procRectByKind[still ? 1 : 0] = s.procRect;
}

// --- The channel's operation. ---

void CAlgoControl::ImageSizeSetup(unsigned long ch, sAlgoSizeInput const& in, sAlgoSizeMeta const& m) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoImageSizes& s = d.sizes;
  // The full size is kept in 16 bits for the paired computations, so a
  // frame whose full size is past them is refused like a raw window past
  // them, before anything is written.
  bool const fullFits = m.fullWidth <= 0xFFFF && m.fullHeight <= 0xFFFF;
  if (!fullFits || !AlgoImageSizesRaw(in, m, d.bes, s)) {
    // The channel holds the last frame's sizes, marked not valid, so that
    // no block and no paired channel takes a size cut to 16 bits; the frame
    // has no processed size. Only the unbinned raw size can pass 16 bits.
    if (!fullFits)
      ALGO_ERR("ch=%lu: frame=%u full size %ux%u past 16 bits, sizes held", ch, m.frame, m.fullWidth, m.fullHeight);
    else
      ALGO_ERR("ch=%lu: frame=%u raw window %ux%u past 16 bits, sizes held", ch, m.frame, m.rawSize[0],
               m.rawSize[1]);
    s.sizesValid = 0;
    FrameSizesKept(ch, s);
    return;
  }
  s.procFrameId = m.frame;
  s.fullSize = {static_cast<uint16_t>(m.fullWidth), static_cast<uint16_t>(m.fullHeight)};
  s.cropRectSnapshot = m.cropRect;
  s.sizesValid = 1;
  FrameSizesKept(ch, s);
  bool const ch014 = ch <= 1 || ch == 4;
  bool const masterLtm = in.pairActive && !m.cropActive;
  bool const ltmPass = (ch == 2 || masterLtm) && (in.mpMode == 3 || in.mpMode == 4);
  // 13. The preview path also serves a side-by-side multi-step still's
  // steps before its last.
  bool const preview = !in.isStill || (in.msOn && in.sbsOn && in.stepId + 1u < in.stepCount);
  s.ltmFrameFlag = 0;
  s.stillPath = !preview;
  s.slavePreviewComputed = s.masterStillAdjust = s.slaveStillComputed = 0;
  if (preview) {
    s.ltmOwnRect.x = s.ltmOwnRect.y = 0;
    s.ltmOwnRect.width = s.noiSize.width, s.ltmOwnRect.height = s.noiSize.height;
    if (s.noiSize.width >= kAlgoLTMStatsMinWidth && s.noiSize.height >= kAlgoLTMStatsMinHeight)
      s.ltmGrid = AlgoLTMGeometry(s.noiSize.width, s.noiSize.height, s);
    s.ltmOwnRect.grid = s.ltmGrid;
    s.histRegion = {0, 0, s.noiSize.width, s.noiSize.height * 9u / 10u};
    s.bHistRegion = {0, 0, s.clrOutSize.width, s.clrOutSize.height};
    if (in.pairActive && ch014 && (m.pairMode & 0x0E) && !m.cropActive) {
      if (!in.masterKnown || in.master == ch) {
        s.ltmSlaveValid[0] = 0;
      } else {
        ComputeSlavePreviewLTMSizeGridInfo(in.master, ch, m);
        AdjustSlavePreviewLTMSizeAndGrid(ch, m);
        s.slavePreviewComputed = 1;
      }
    }
    // The secondary channel's result only when there is one: the master
    // of a pair (or a slave whose master is not known) keeps its own.
    sAlgoLTMRect const& src = (ch014 && masterLtm && s.ltmSlaveValid[0]) ? s.ltmSlaveRect : s.ltmOwnRect;
    s.ltmRegion = RegionOf(src);
    s.ltmGridInUse = src.grid;
  } else {
    sAlgoLTMRect rect{0, 0, s.noiSize.width, s.noiSize.height, s.ltmGridInUse};
    if (m.cropActive) {
      unsigned const k = in.sbsOn ? 1 : 0;
      rect.x = (m.fsclCrop.x + m.sensorCropRect.x) >> k;
      rect.y = (m.fsclCrop.y + m.sensorCropRect.y) >> k;
      rect.width = m.fsclCrop.width >> k;
      rect.height = m.fsclCrop.height >> k;
      s.ltmGridInUse = AlgoLTMGridOf(rect.width, rect.height);
      if ((ch014 && in.pairActive) || in.ltmAdjustRequest) {
        AdjustMasterStillLTMSizeAndGrid(ch, m, &rect);
        s.masterStillAdjust = 1;
      }
    }
    if (ch014 && masterLtm) {
      if (!in.masterKnown || in.master == ch) {
        s.ltmSlaveValid[1] = 0;
      } else {
        sBTRect r{rect.x, rect.y, rect.width, rect.height};
        sAlgoLTMGrid& g = s.ltmGridInUse;
        ComputeSlaveStillLTMSizeGridInfo(in.master, ch, m, &r, &g.blockWidth, &g.blockHeight, &g.grid0, &g.grid1);
        rect.x = r.x, rect.y = r.y, rect.width = r.width, rect.height = r.height;
        s.slaveStillComputed = 1;
      }
    }
    s.ltmRegion = RegionOf(rect);
    sAlgoLTMGrid const g = AlgoLTMGeometry(s.noiSize.width, s.noiSize.height, s);
    if (ltmPass) s.ltmGridInUse = g;
    s.histRegion = {0, 0, s.noiSize.width, s.noiSize.height};
    s.bHistRegion = {0, 0, s.clrOutSize.width, s.clrOutSize.height};
  }
  // 15. A secondary channel's result stays valid only inside the image.
  unsigned const kind = preview ? 0 : 1;
  if (s.ltmSlaveValid[kind] && masterLtm && ch014) {
    sAlgoRegion const& r = s.ltmRegion;
    if (!(r.x0 <= r.x1 && r.x1 <= s.postFsclSize.width && r.y0 <= r.y1 && r.y1 <= s.postFsclSize.height))
      s.ltmSlaveValid[kind] = 0;
  }
  // 16, 17.
  AlgoStillCropWindow(in.isStill, m, d.bes, s);
  AlgoProcRect(in.isStill, m, s);
}
