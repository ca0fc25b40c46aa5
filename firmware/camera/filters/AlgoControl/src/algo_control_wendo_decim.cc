// The newest generation's statistics decimation: the shifts that halve the
// statistics input (one bit per axis) follow the sensor's tuning for the
// frame's sensor mode and the host's decimation command, the pre-ISP crop
// follows the frame; a change of either programs every statistics area of
// the index again. Windows, regions, grids and factors are kept in
// full-resolution input pixels and mapped here into the statistics frame
// (crop-relative, shifted). The block set-ups' update gates ask the
// pipeline decimation service here.
#include <cstring>
#include <initializer_list>

#include "algo_control_stat_header.h"
#include "camera/algo_control_wendo.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

namespace {

using namespace algo_stat_header;

// Header positions the decimation rewrites.
constexpr uint32_t kHdrShifts = 0x0B6, kHdrCropScaleSize = 0x0C8, kHdrScale = 0x3EFC;
constexpr uint32_t kHdrRowSumHeight = 0x0AA, kHdrRowSumWidth = 0x3FF4;
constexpr uint32_t kHdrThumbSize = 0x0CC, kHdrThumbOrigin = 0x0D0, kHdrThumbDown = 0x0E0;
constexpr uint32_t kHdrLocalHistSize = 0x0E8, kHdrLocalHistBlock = 0x0F0, kHdrFpnsSize = 0x0F4;

// The statistics component ids with a region.
enum : unsigned {
  kCompTile = 7,
  kCompThumbnail = 9,
  kCompLocalHist = 10,
  kCompFpns = 11,
  kCompSdec = 13,
  kCompDenseAF = 15,
  kRowSums = 4
};

uint16_t Cut16(int64_t v) { return static_cast<uint16_t>(v); }

// A region's far edge relative to the crop: at least 8, within the crop
// when it has a size.
int64_t FarEdge(int64_t start, int64_t size, int64_t cropOrigin, uint32_t cropSize) {
  int64_t e = start + size - cropOrigin;
  if (e <= 8) e = 8;
  if (cropSize) {
    int64_t const cut = Cut16(e);
    e = cut < cropSize ? cut : cropSize;
  }
  return e;
}

}  // namespace

void CAlgoControlWendo::StatDecimationProcess(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo const& m,
                                              uint16_t mode) {
  if (!mW || ch >= mChannelCount || fe > 1) return;
  sAlgoStatSet& s = mChDescr[ch].stat[fe];
  // 1. The shifts the sensor's tuning asks for the frame's mode.
  if (CSensorTuningParam* t = TuningOf(m)) {
    uint8_t h = 0, v = 0;
    t->StatDecimationGet(mode, 0, &h, &v, true);
    // The decimator halves or not: any shift is one halving.
    h = h ? 1 : 0;
    v = v ? 1 : 0;
    if (h != s.reqDecimX || v != s.reqDecimY) {
      s.reqDecimX = h;
      s.reqDecimY = v;
      s.decimChanged = 1;
    }
  }
  // 2. The frame's pre-ISP crop (an origin left of or above the frame is
  // its edge).
  int64_t const cx = int64_t{m.mdCropX} + m.mdCropAdjustX, cy = int64_t{m.mdCropY} + m.mdCropAdjustY;
  sBTRect const crop{static_cast<uint32_t>(cx < 0 ? 0 : cx), static_cast<uint32_t>(cy < 0 ? 0 : cy),
                     static_cast<uint32_t>(m.mdCropWidth), static_cast<uint32_t>(m.mdCropHeight)};
  bool const moved = crop.x != s.preIspCrop.x || crop.y != s.preIspCrop.y || crop.width != s.preIspCrop.width ||
                     crop.height != s.preIspCrop.height;
  if (moved) s.preIspCrop = crop;
  if (!moved && !s.decimChanged) return;
  // 3. Everything again for the new shifts or crop.
  DecimationAndCropUpdate(ch, fe);
  s.decimChanged = 0;
}

void CAlgoControlWendo::DecimationAndCropUpdate(unsigned long ch, unsigned fe) {
  if (!mW || ch >= mChannelCount || fe > 1) return;
  sAlgoStatSet& s = mChDescr[ch].stat[fe];
  sAlgoWendoCh& w = mW[ch];
  IAlgoFEStatsDriver* d = w.engine ? w.engine->FEStats(w.drv[kDrvFEStats0 + fe]) : nullptr;
  // 1. The requested shifts in force, and in the header with the
  // crop-and-scale window's decimated size and the scales 1.0.
  s.sx = s.reqDecimX;
  s.sy = s.reqDecimY;
  unsigned const H = s.sx, V = s.sy;
  uint16_t const size[2] = {static_cast<uint16_t>(s.cropScale.width >> H), static_cast<uint16_t>(s.cropScale.height >> V)};
  if (s.header) std::memcpy(s.header + kHdrCropScaleSize, size, sizeof size);
  HdrByte(s, kHdrShifts, static_cast<uint8_t>(H));
  HdrByte(s, kHdrShifts + 1, static_cast<uint8_t>(V));
  HdrWord(s, kHdrScale, 65536);
  HdrWord(s, kHdrScale + 4, 65536);
  // 2. The decimator.
  if (d) d->DecimationConfig(static_cast<uint8_t>(H), static_cast<uint8_t>(V));
  // 3. The AE/AWB windows but 2 and 3, then 4. the AF windows, each that
  // is set.
  for (unsigned k : {0u, 1u, 4u, 5u, 6u, 7u}) {
    sBTRect const r = s.aeAwbWindows[k];
    if (r.width && r.height) ConfigAWBWindow(ch, fe, k, r);
  }
  for (unsigned k = 0; k < 16; ++k) {
    sBTRect const r = s.afWindows[k];
    if (r.width && r.height) ConfigAFWindow(ch, fe, k, r);
  }
  // 5. The component regions that are set, in the statistics frame.
  int64_t const cropX = s.preIspCrop.x, cropY = s.preIspCrop.y;
  for (unsigned c = 1; c < 16; ++c) {
    sBTRect const r = s.componentRegions[c];
    if (!r.width || !r.height || c == 12 || c == kCompSdec) continue;
    int64_t const sx = r.x > cropX ? r.x - cropX : 0, sy = r.y > cropY ? r.y - cropY : 0;
    int64_t const ex = FarEdge(r.x, r.width, cropX, s.preIspCrop.width);
    int64_t const ey = FarEdge(r.y, r.height, cropY, s.preIspCrop.height);
    int64_t startX = (sx >> H) & ~int64_t{3}, startY = (sy >> V) & ~int64_t{3};
    int64_t endX = (int64_t{Cut16(ex)} >> H) & ~int64_t{3}, endY = (int64_t{Cut16(ey)} >> V) & ~int64_t{3};
    int64_t const spanX = endX - startX, spanY = endY - startY;
    switch (c) {
      case kCompTile: {
        // Whole tiles of the commanded interval's count.
        if (!s.tileIntervalX || !s.tileIntervalY) break;
        uint32_t const nx = r.width / s.tileIntervalX, ny = r.height / s.tileIntervalY;
        int64_t const cx16 = static_cast<uint16_t>(nx), cy16 = static_cast<uint16_t>(ny);
        int64_t const ix = cx16 ? (spanX / cx16) & ~int64_t{3} : 0, iy = cy16 ? (spanY / cy16) & ~int64_t{3} : 0;
        if (d)
          d->ComponentRegionSet(c, Cut16(startX), Cut16(startY), Cut16(startX + ix * nx), Cut16(startY + iy * ny));
        if (d) d->TileIntervalSet(Cut16(iy), Cut16(ix));
        StatHdrTileOffsetUpdate(ch, fe);
        break;
      }
      case kCompThumbnail: {
        // Columns and rows of the commanded factor; the decimated factor
        // even, at least 16 across and 2 down; kept inside the input. A
        // region smaller than one factor has no thumbnail to place: kept.
        uint32_t const fX = s.thumbDownsample[0], fY = s.thumbDownsample[1];
        if (!fX || !fY) break;
        uint32_t const nx = r.width / fX, ny = r.height / fY;
        if (!nx || !ny) break;
        int64_t fx = (spanX / nx) & ~int64_t{1}, fy = (spanY / ny) & ~int64_t{1};
        if (fx < 16) fx = 16;
        if (fy < 2) fy = 2;
        endX = startX + fx * nx;
        endY = startY + fy * ny;
        int64_t const inW = s.inputW >> H, inH = s.inputH >> V;
        if (endX > inW) {
          startX -= endX - inW;
          if (startX < 0) startX = 0;
          endX = inW;
        }
        if (endY > inH) {
          startY -= endY - inH;
          if (startY < 0) startY = 0;
          endY = inH;
        }
        if (d) {
          d->ComponentRegionSet(c, Cut16(startX), Cut16(startY), Cut16(endX), Cut16(endY));
          d->StatThumbnailDownsampleFactorSet(Cut16(fx), Cut16(fy));
        }
        HdrHalf(s, kHdrThumbOrigin, static_cast<uint32_t>(startX));
        HdrHalf(s, kHdrThumbOrigin + 2, static_cast<uint32_t>(startY));
        HdrHalf(s, kHdrThumbDown, static_cast<uint32_t>(fx));
        HdrHalf(s, kHdrThumbDown + 2, static_cast<uint32_t>(fy));
        HdrWord(s, kHdrThumbSize, uint32_t{Cut16(fy * ny)} | uint32_t{Cut16(nx * fx)} << 16);
        break;
      }
      case kCompLocalHist: {
        // Whole blocks of the commanded block's count (a region smaller
        // than one block: kept).
        uint32_t const bX = s.localHistBlock[0], bY = s.localHistBlock[1];
        if (!bX || !bY) break;
        int64_t const nx = static_cast<uint16_t>(r.width / bX), ny = static_cast<uint16_t>(r.height / bY);
        if (!nx || !ny) break;
        int64_t const bx = spanX / nx, by = spanY / ny;
        if (d) {
          d->ComponentRegionSet(c, Cut16(startX), Cut16(startY), Cut16(startX + bx * nx), Cut16(startY + by * ny));
          d->StatLocalHistogramBlockSizeSet(Cut16(bx), Cut16(by));
        }
        HdrWord(s, kHdrLocalHistSize, uint32_t{Cut16(by * ny)} | uint32_t{Cut16(bx * nx)} << 16);
        HdrHalf(s, kHdrLocalHistBlock, static_cast<uint32_t>(bx));
        HdrHalf(s, kHdrLocalHistBlock + 2, static_cast<uint32_t>(by));
        break;
      }
      case kCompDenseAF:
        // Channels 0 and 1 only.
        if (ch < 2 && spanX > 0 && spanY > 0)
          DenseAFTilesOver(ch, fe, {static_cast<uint32_t>(startX), static_cast<uint32_t>(startY),
                                    static_cast<uint32_t>(endX), static_cast<uint32_t>(endY)});
        break;
      default:
        if (d) d->ComponentRegionSet(c, Cut16(startX), Cut16(startY), Cut16(endX), Cut16(endY));
        if (c == kRowSums) {
          HdrHalf(s, kHdrRowSumHeight, static_cast<uint32_t>(spanY));
          HdrHalf(s, kHdrRowSumWidth, static_cast<uint32_t>(spanX));
        } else if (c == kCompFpns) {
          HdrWord(s, kHdrFpnsSize, uint32_t{Cut16(spanY)} | uint32_t{Cut16(spanX)} << 16);
        }
        break;
    }
  }
  if (d) {
    // 6. The shading grid, when the frame's shading configuration gave one.
    if (w.feStat[fe].lscGrid[0] && w.feStat[fe].lscGrid[1]) {
      uint32_t g[6];
      FEStatLSCGridSet(ch, fe, *d, g);
    }
    // 7. The fixed-pattern positions.
    FPNSConfigProgram(*d, s);
  }
  // 8. The layout of the statistics memory, then 9. the decimator's input
  // area (the crop itself, not shifted).
  StatHdrBufferFill(ch, fe);
  if (d) d->ComponentRegionSet(kCompSdec, 0, 0, Cut16(s.preIspCrop.width), Cut16(s.preIspCrop.height));
}

bool CAlgoControlWendo::DecimationSlotReady(uint32_t slot, uint32_t frame, float step, bool unserved) {
  CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
  if (!decimation) return unserved;
  float interval = 0;
  int index = -1, pipeline = -1;
  return decimation->IsSlotReadyToRun(slot, 0, frame, interval, index, step, pipeline);
}
