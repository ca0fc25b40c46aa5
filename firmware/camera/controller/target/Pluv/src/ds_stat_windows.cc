// The statistics windows of the dual-stream controller: the host's
// windows in thousandths mapped into the statistics filter's raw pixels,
// the whole set-up of a channel's statistics filter, and the window
// commands.
#include <cstring>

#include "camera/ds_controller_pluv.h"
#include "camera/ic_base.h"
#include "camera/proc_window_service.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

using dsgeo::sNormRect;

namespace {

uint16_t Rd16(uint8_t const* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t Rd32(uint8_t const* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
void Wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

sNormRect RectAt(uint8_t const* p) { return {Rd16(p), Rd16(p + 2), Rd16(p + 4), Rd16(p + 6)}; }

constexpr uint32_t kNoConfig = 0xFFFF;
// The command's record: header, channel word, s32 index, rectangle.
constexpr uint32_t kWindowSetLength = 24, kWindowGetLength = 24;

}  // namespace

dsgeo::sStatGeometry CDSControllerPluv::StatGeometry(unsigned long c) {
  dsgeo::sStatGeometry g;
  sDSCChannelInfo* r = Channel(c);
  if (!r) return g;
  sDSCChannelInfoPluv const& p = pluv[c];
  g.reference = r->previewCrop ? *r->previewCrop : r->scalerCrop[0];
  g.fesCrop = p.fesCrop;
  // Before the host sets its crops the statistics cover the whole frame:
  // the front end's crop its whole input, the reference its whole output,
  // so that the tiles and windows meter the stream from its first frame
  // (empty rectangles made an empty tile grid, and the exposure filter
  // refused every frame's statistics until a crop came).
  if (!g.fesCrop.width || !g.fesCrop.height) g.fesCrop = sBTRect{0, 0, p.statInputWidth, p.statInputHeight};
  if (!g.reference.width || !g.reference.height) g.reference = sBTRect{0, 0, p.fesOutWidth, p.fesOutHeight};
  g.fesOutWidth = p.fesOutWidth;
  g.fesOutHeight = p.fesOutHeight;
  g.horizontalDouble = p.horizontalDouble;
  g.rawWidth = r->sensorFrameRect.width;
  g.rawHeight = r->sensorFrameRect.height;
  return g;
}

int CDSControllerPluv::FEStatPipeInit(unsigned long c, uint32_t, unsigned long s) {
  sDSCChannelInfo* r = Channel(c);
  if (!r || s >= ChannelCount()) return -1;
  sDSCChannelInfoPluv const& p = pluv[c];
  for (uint64_t j = 0; j < 8; ++j) Port("CFEStat", "AWBAEPixelFilterSel", {s, j, 1});
  Port("CFEStat", "TilePixelFilterSel", {s, 1});
  uint32_t const iw = p.statInputWidth, ih = p.statInputHeight;
  Port("CFEStat", "ComponentRegionSet", {s, 13, 0, 0, iw & ~3u, ih & ~3u, 1});
  Port("CFEStat", "DecimationConfig", {s, p.statShift[0], p.statShift[1]});
  for (uint64_t k : {1u, 2u}) {
    Port("CFEStat", "ComponentRegionSet", {s, k, 0, 0, iw & ~1u, ih & ~1u, 1});
    Port("CFEStat", "ComponentEnable", {s, k, 1, 1});
  }
  Port("CFEStat", "AFCountValidPixEnableSet", {s, 0});
  // A channel whose capture reports a sensor has a Bayer pattern (the
  // image has no monochrome sensors).
  sCICHwInfo hw;
  if (CICBase::HwInfoGet(c, &hw, false) == 0 && hw.sensorPresent) {
    // The bits of a raw pixel by the front end's format (16 bits is format
    // 15; a format of no known depth gives 0 bits, k = 16).
    uint32_t const n = RawPixelCountGet(r->rawFormat), k = 16 - n;
    uint32_t const bl = p.blackLevel, wl = p.whiteLevel;
    uint16_t const g = dsgeo::AFBlackLevelGain(n, bl, wl);
    for (uint64_t cc = 0; cc < 4; ++cc) {
      Port("CFEStat", "BLCConfig", {s, cc, 0x1000, bl, 0, 0x1FBEF, 0xFF7F, wl, n});
      Port("CFEStat", "IBLCConfig", {s, cc, 0x1000, 0, 0, 0, 0xFFFF});
      Port("CFEStat", "AFIBLCConfig", {s, cc, g, 0, static_cast<uint64_t>(bl) << k, 0, 0xFFFF});
    }
    Port("CFEStat", "Hist1ConfigSet", {s, 65536u >> k});
  }
  Port("CFEStat", "PixelFilterConfig", {s});
  uint8_t o[9];
  dsgeo::OutputStatsBytes(p.frameRate, o);
  return static_cast<int>(ports->Send("CFEStat", "OutputStatsConfig", {s, 1}, o, sizeof o));
}

int CDSControllerPluv::StatWindowsSet(unsigned long c, unsigned long s) {
  sDSCChannelInfo* r = Channel(c);
  if (!r || s >= ChannelCount()) return -1;
  sDSCChannelInfoPluv const& p = pluv[c];
  dsgeo::sStatGeometry const g = StatGeometry(c);
  sBTRect const ref = dsgeo::StatReferenceCrop(g);
  unsigned const preview = r->previewScaler > 2 ? 0 : r->previewScaler;
  uint32_t const pw = r->outputConfig[preview].width, ph = r->outputConfig[preview].height;
  uint32_t const iw = p.statInputWidth, ih = p.statInputHeight;
  Port("CFEStat", "InputSizeConfig", {s, iw, ih});
  Port("CFEStat", "CropScaleWindowSet", {s, pw, ph, ref.x, ref.y, ref.width, ref.height, 1});
  Port("CFEStat", "ComponentRegionSet", {s, 8, 0, 0, iw, ih, 1});
  Port("CFEStat", "ComponentEnable", {s, 8, p.lscTableLoaded, 1});
  dsgeo::sLTMGrid blocks{};
  if (ThumbnailBlocks(iw, ih, &blocks)) {
    static constexpr uint32_t kKinds[4] = {4, 5, 6, 0};
    for (uint64_t t = 0; t < 4; ++t) Port("CFEStat", "ThumbnailConfigSet", {s, t, 1, 1, kKinds[t]});
    Port("CFEStat", "ComponentRegionSet", {s, 9, 0, 0, blocks.blockWidth, blocks.blockHeight, 1});
    Port("CFEStat", "ThumbnailDownsampleSet", {s, blocks.blockWidth / 4u, blocks.blockHeight / 4u});
  } else {
    for (uint64_t t = 0; t < 6; ++t) Port("CFEStat", "ThumbnailConfigSet", {s, t, 0, 1, 2});
  }
  // Back-end thumbnails by the FES output (halved when the scaler is bypassed).
  uint32_t const fw = static_cast<uint32_t>(p.fesOutWidth) >> p.scalerBypass;
  uint32_t const fh = static_cast<uint32_t>(p.fesOutHeight) >> p.scalerBypass;
  if (fw > 543 && fh > 415) {
    static constexpr uint32_t kKinds[6][2] = {{1, 2}, {1, 4}, {1, 5}, {1, 6}, {1, 0}, {0, 6}};
    for (uint64_t t = 0; t < 6; ++t) Port("CAlgoControlNoiClrProc", "ThumbnailConfigSet", {c, t, kKinds[t][0], 1, kKinds[t][1]});
  } else {
    for (uint64_t t = 0; t < 6; ++t) Port("CAlgoControlNoiClrProc", "ThumbnailConfigSet", {c, t, 0, 1, 2});
    Port("CAlgoControlNoiClrProc", "ComponentEnable", {c, 22, 0, 0});
  }
  CICBase::PropertyWrite(c, 0x507, 1);
  Port("CFEStat", "ComponentEnable", {s, 0, 0, 1});
  // The tile grid over the reference crop.
  dsgeo::sTileSetup const tiles = dsgeo::TileSetupOf(ref, p.tileRegion, p.tileColumns, p.tileRows);
  Port("CFEStat", "TileSetup",
       {s, tiles.intervalX, tiles.intervalY, tiles.rect.x, tiles.rect.y, tiles.rect.width, tiles.rect.height, 1});
  Port("CFEStat", "ComponentEnable", {s, 7, 1, 1});
  Port("CFEStat", "AFTileSetup", {s, ref.x, ref.y, ref.width, ref.height, 1});
  Port("CFEStat", "ComponentEnable", {s, 15, 1, 1});
  if (p.component4)
    Port("CFEStat", "ComponentRegionSet", {s, 4, ref.x, ref.y, ref.width, ref.height, 1});
  else
    Port("CFEStat", "ComponentRegionSet", {s, 4, 0, 0, 0, 0, 1});
  Port("CFEStat", "ComponentEnable", {s, 4, p.component4, 1});
  Port("CFEStat", "ComponentRegionSet", {s, 3, ref.x, ref.y, ref.width, ref.height, 1});
  Port("CFEStat", "ComponentEnable", {s, 3, 1, 1});
  for (uint64_t j : {0u, 2u, 3u}) {
    Port("CFEStat", "AWBWindowSet", {s, j, ref.x, ref.y, ref.width, ref.height, 1});
    Port("CFEStat", "AWBWindowEnable", {s, j, 1, 1});
  }
  for (uint64_t k : {5u, 6u}) Port("CFEStat", "ComponentRegionSet", {s, k, ref.x, ref.y, ref.width, ref.height, 1});
  Port("CFEStat", "ComponentEnable", {s, 5, 1, 1});
  Port("CFEStat", "ComponentEnable", {s, 6, p.rawAverage, 1});
  Port("CFEStat", "ComponentEnable", {s, 12, 0, 1});
  for (uint64_t i = 0; i < 16; ++i) {
    sNormRect const& w = p.afWindows[i];
    if (!w.width || !w.height || !p.afWeights[i]) {
      Port("CFEStat", "AFWindowSet", {s, i, 0, 0, 0, 0, 1});
      Port("CFEStat", "AFWindowEnable", {s, i, 0, 1});
    } else {
      sBTRect const m = dsgeo::MapNormalizedRawRect2Stat(g, w);
      Port("CFEStat", "AFWindowSet", {s, i, m.x, m.y, m.width, m.height, 1});
      Port("CFEStat", "AFWindowEnable", {s, i, 1, 1});
    }
  }
  for (uint64_t i = 4; i < 8; ++i) {
    sNormRect const& w = p.aeWindows[i];
    if (!w.width || !w.height) {
      Port("CFEStat", "AEWindowSet", {s, i, 0, 0, 0, 0, 1});
      Port("CFEStat", "AEWindowEnable", {s, i, 0, 1});
    } else {
      sBTRect const m = dsgeo::MapNormalizedRawRect2Stat(g, w);
      Port("CFEStat", "AEWindowSet", {s, i, m.x, m.y, m.width, m.height, 1});
      Port("CFEStat", "AEWindowEnable", {s, i, 1, 1});
    }
  }
  if (p.rowColEnable && p.rowColWindow.width && p.rowColWindow.height) {
    sBTRect const m = dsgeo::StatWindowMap(g, p.rowColWindow);
    Port("CFEStat", "FPNSSizeSet", {c, m.x, m.y, m.width, m.height, m.height, m.height, 1});
  }
  if ((p.localHistEnable || p.localHistRequest) && fw >= 544 && fh >= 416) {
    LocalHistogramWindowSet(c, s);
  } else {
    Port("CFEStat", "ComponentEnable", {s, 10, 0, 1});
    Port("CAlgoControlNoiClrProc", "ComponentEnable", {c, 21, 0, 1});
  }
  return 0;
}

bool CDSControllerPluv::ThumbnailBlocks(uint32_t width, uint32_t height, dsgeo::sLTMGrid* blocks) {
  // Front-end thumbnails need an input of 544 x 416 at least, and the LTM
  // core's block layout of that input: its block size is the thumbnail
  // region, a quarter of it each way the downsampling. Without a layout
  // the thumbnails stay off.
  return width >= 544 && height >= 416 &&
         ports->Receive("CLTMCoreLTM51", "GetLTMBlockSize", {width, height}, blocks, sizeof *blocks) == 0 &&
         blocks->blockWidth >= 4 && blocks->blockHeight >= 4;
}

int CDSControllerPluv::StatZoomUpdate(unsigned long c, sBTRect const& previewCrop) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv const& p = pluv[c];
  // The reference crop is the preview scaler's new crop, through the
  // zoom's front-end crop, into the statistics block's raw pixels.
  dsgeo::sStatGeometry g = StatGeometry(c);
  g.reference = previewCrop;
  sBTRect const ref = dsgeo::StatReferenceCrop(g);
  unsigned const preview = r->previewScaler > 2 ? 0 : r->previewScaler;
  dsgeo::sStatZoom z;
  z.previewWidth = static_cast<uint16_t>(r->outputConfig[preview].width);
  z.previewHeight = static_cast<uint16_t>(r->outputConfig[preview].height);
  z.crop = ref;
  dsgeo::sTileSetup const tiles = dsgeo::TileSetupOf(ref, p.tileRegion, p.tileColumns, p.tileRows);
  z.intervalX = static_cast<uint16_t>(tiles.intervalX);
  z.intervalY = static_cast<uint16_t>(tiles.intervalY);
  z.tile = tiles.rect;
  z.afTile = ref;
  z.histogram = ref;
  // The thumbnails keep the input's block layout (the input does not
  // change with the zoom); without one they stay as they are.
  dsgeo::sLTMGrid blocks{};
  if (ThumbnailBlocks(p.statInputWidth, p.statInputHeight, &blocks)) {
    z.thumbnail = {0, 0, blocks.blockWidth, blocks.blockHeight};
    z.thumbX = static_cast<uint16_t>(blocks.blockWidth / 4u);
    z.thumbY = static_cast<uint16_t>(blocks.blockHeight / 4u);
  }
  return static_cast<int>(ports->Send("CFEStat", "StatZoomUpdate", {c}, &z, sizeof z));
}

int CDSControllerPluv::LocalHistogramWindowSet(unsigned long c, unsigned long s) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv const& p = pluv[c];
  if (!((p.localHistEnable && p.localHistSuspend == 0) || p.localHistRequest)) return 0;
  sBTRect const c0 = r->previewCrop ? *r->previewCrop : r->scalerCrop[0];
  uint32_t const cellW = (c0.width >> 3) & 0xFFF8, cellH = (c0.height / 48) * 8;
  Port("CFEStat", "LocalhistConfigSet", {s, 2, cellW, cellH, 1});
  Port("CFEStat", "ComponentRegionSet",
       {s, 10, c0.x >> p.statShift[0], c0.y >> p.statShift[1], (c0.width & 0x7FFC0u) >> p.statShift[0],
        (6u * (cellH & 0xFFF8u)) >> p.statShift[1], 1});
  return static_cast<int>(Port("CFEStat", "ComponentEnable", {s, 10, 1, 1}));
}

int CDSControllerPluv::AEWindowSet(uint8_t* q, uint32_t length, uint32_t* disposition) {
  if (disposition) *disposition = 0;
  if (!q || length < kWindowSetLength) return -1;
  uint32_t const word = Rd32(q + 8);
  unsigned long const c = word & 0xFFFF;
  sDSCChannelInfo* r = Channel(c);
  int32_t index;
  std::memcpy(&index, q + 12, 4);
  // The table has the host's windows 0-3 at 4-7.
  if (!r || index < 0 || index > 3) return -1;
  unsigned const w = static_cast<unsigned>(index) + 4;
  sNormRect n = RectAt(q + 16);
  if (!WindowParamsValidate(n.x, n.y, n.width, n.height)) {
    if (disposition) *disposition = 2;
    return 1;
  }
  sDSCChannelInfoPluv& p = pluv[c];
  p.aeWindows[w] = n;
  if (r->selectedConfig == kNoConfig) {
    if (disposition) *disposition = 2;
    return 0;
  }
  if (!n.width || !n.height) return static_cast<int>(Port("CFEStat", "AEWindowEnable", {c, w, 0, 1}));
  if ((word >> 31) && (c == 0 || c == 1 || c == 4)) {
    sNormRect mapped;
    if (MapRefCamNormalizedRect2TargetCam(c, n, &mapped)) {
      n = mapped;
      if (n.width <= 10) n.width = 10;
      if (n.height <= 10) n.height = 10;
    }
  }
  sBTRect const m = dsgeo::MapNormalizedRawRect2Stat(StatGeometry(c), n);
  int status = static_cast<int>(Port("CFEStat", "AEWindowSet", {c, w, m.x, m.y, m.width, m.height, 1}));
  if (status) {
    p.aeWindows[w].width = p.aeWindows[w].height = 0;
  } else {
    status = static_cast<int>(Port("CFEStat", "AEWindowEnable", {c, w, 1, 1}));
  }
  if (printEnabled)
    CLogger::Print("[%s] CH = 0x%x   AE Window Set [#%d: %u, %u, %u, %u] %s\n", Name(), static_cast<unsigned>(c),
                   static_cast<int>(w), m.x, m.y, m.width, m.height, status ? "--- FAILED!!!" : "");
  return status;
}

bool CDSControllerPluv::MapRefCamNormalizedRect2TargetCam(unsigned long k, sNormRect const& n, sNormRect* out) {
  // The role indexes the three member masks: a role above 2 is no group.
  if (k >= 6 || k >= ChannelCount() || !out) return false;
  unsigned long const role = channelGroup[k];
  if (role > 2) return false;
  uint32_t mask = groupChannelMask[role];
  if (!mask) mask = boardId == 175 ? 0x11 : 0x3;
  auto const fov = [this](unsigned long ch) { return Pluv(ch) ? static_cast<float>(Pluv(ch)->fovRatio) : 1024.0f; };
  auto const sw = [this](unsigned long ch) { return Pluv(ch) ? static_cast<float>(Pluv(ch)->switchOver) : 1024.0f; };
  auto const over = [](float a, float b) { return b != 0.0f ? a / b : 1.0f; };
  float z = 1.0f;
  if (mask & 0x10) {
    if (k == 0) z = over(1024.0f, sw(0));
    if (k == 1) z = over(1048576.0f, fov(1) * sw(1));
  } else if (mask & 0x1) {
    if (k == 1) z = over(1024.0f, fov(1));
    if (k == 4) z = sw(4) / 1024.0f;
  } else {
    if (k == 0) z = fov(0) / 1024.0f;
    if (k == 4) z = fov(4) * sw(4) / 1048576.0f;
  }
  sCIspRectNormalized in, mapped;
  in.x = n.x;
  in.y = n.y;
  in.width = n.width;
  in.height = n.height;
  CProcWindowService::MapRawNormalizedRect(z, &in, &mapped);
  auto const u16 = [](uint32_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); };
  *out = {u16(mapped.x), u16(mapped.y), u16(mapped.width), u16(mapped.height)};
  return true;
}

int CDSControllerPluv::AWBWindowSet(uint8_t* q, uint32_t length, uint32_t* disposition) {
  if (disposition) *disposition = 0;
  if (!q || length < kWindowSetLength) return -1;
  unsigned long const c = Rd32(q + 8) & 0xFFFF;
  sDSCChannelInfo* r = Channel(c);
  int32_t index;
  std::memcpy(&index, q + 12, 4);
  if (!r || index < 0 || index > 3) return -1;
  unsigned const w = static_cast<unsigned>(index);
  sNormRect const n = RectAt(q + 16);
  if (!WindowParamsValidate(n.x, n.y, n.width, n.height)) {
    if (disposition) *disposition = 2;
    return 1;
  }
  sDSCChannelInfoPluv& p = pluv[c];
  p.awbWindows[w] = n;
  if (r->selectedConfig == kNoConfig) {
    if (disposition) *disposition = 2;
    return 0;
  }
  if (!n.width || !n.height) return static_cast<int>(Port("CFEStat", "AWBWindowEnable", {c, w, 0, 1}));
  sBTRect const m = dsgeo::StatWindowMap(StatGeometry(c), n);
  int status = static_cast<int>(Port("CFEStat", "AWBWindowSet", {c, w, m.x, m.y, m.width, m.height, 1}));
  if (status) {
    p.awbWindows[w].width = p.awbWindows[w].height = 0;
  } else {
    status = static_cast<int>(Port("CFEStat", "AWBWindowEnable", {c, w, 1, 1}));
  }
  if (printEnabled)
    CLogger::Print("[%s] CH = 0x%x   AWB Window Set [#%d: %u, %u, %u, %u] %s\n", Name(), static_cast<unsigned>(c),
                   static_cast<int>(w), m.x, m.y, m.width, m.height, status ? "--- FAILED!!!" : "");
  return status;
}

int CDSControllerPluv::WindowGet(uint8_t* q, uint32_t length, uint32_t* disposition, bool exposure) {
  if (disposition) *disposition = 0;
  if (!q || length < kWindowGetLength) return -1;
  unsigned long const c = Rd32(q + 8) & 0xFFFF;
  sDSCChannelInfo* r = Channel(c);
  uint32_t const i = Rd32(q + 12);
  if (!r || i > 3) return -1;
  if (r->selectedConfig == kNoConfig) {
    if (disposition) *disposition = 2;
    return 0;
  }
  sBTRect got;
  uint32_t const w = exposure ? i + 4 : i;
  int const status = static_cast<int>(ports->Receive("CFEStat", exposure ? "AEWindowGet" : "AWBWindowGet", {c, w},
                                                     &got, sizeof got));
  sBTRect const ref = r->previewCrop ? *r->previewCrop : r->scalerCrop[0];
  auto const rel = [](uint32_t v, uint32_t base, uint32_t size) {
    return static_cast<uint16_t>(dsgeo::Div(static_cast<uint64_t>(v > base ? v - base : 0) * 1000, size));
  };
  Wr16(q + 16, rel(got.x, ref.x, ref.width));
  Wr16(q + 18, rel(got.y, ref.y, ref.height));
  Wr16(q + 20, static_cast<uint16_t>(dsgeo::Div(static_cast<uint64_t>(got.width) * 1000, ref.width)));
  Wr16(q + 22, static_cast<uint16_t>(dsgeo::Div(static_cast<uint64_t>(got.height) * 1000, ref.height)));
  return status;
}

int CDSControllerPluv::RowColSumEnable(uint8_t* q, uint32_t length) {
  if (!q || length < 13) return -1;
  unsigned long const c = Rd32(q + 8) & 0xFFFF;
  if (!Channel(c)) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  uint8_t const mode = q[12];
  uint32_t word;
  bool enable;
  if (mode == 0) {
    p.rowColEnable = 0;
    return static_cast<int>(Port("CFEStat", "ComponentEnable", {c, 11, 0, 1}));
  }
  if (mode == 1 || mode == 2) {
    p.rowColEnable = 1;
    word = mode;
    enable = true;
  } else if (p.rowColEnable) {
    word = 2;
    enable = true;
  } else {
    return static_cast<int>(Port("CFEStat", "ComponentEnable", {c, 11, 0, 1}));
  }
  Port("CFEStat", "FPNSConfigSet", {c, word, 1, 1, 1, 1});
  return static_cast<int>(Port("CFEStat", "ComponentEnable", {c, 11, enable, 1}));
}
