// The newest generation's per-frame front-end statistics set-up: which of
// the channel's two statistics instances run on the frame, their frame
// size, and their colour and gain stage, which makes the statistics see
// the frame's colours as the processing pipe will. Every statistics value
// lives in a signed pedestal domain: the inverse black level adds the
// pedestal and every matrix stage takes it out again; the gains carry a
// head-room of 289/256 the inverse black level takes out once more.
#include <cstddef>

#include "algo_control_log.h"
#include "camera/af_stats_config.h"
#include "camera/algo_control_wendo.h"
#include "camera/fe_stats_header.h"
#include "camera/festat_af_config.h"
#include "camera/festat_colour.h"
#include "camera/festat_dense_grid.h"
#include "camera/lsc_types.h"
#include "camera/sensor_tuning_param.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

constexpr uint32_t kOffsetMask = 0x1FFFF;

// The low 16 bits of (a x b) >> shift, as a 32-bit shift keeps them.
int16_t Scaled(int32_t a, int64_t b, unsigned shift) { return static_cast<int16_t>((a * b) >> shift); }

}  // namespace

IAlgoStatWindowDriver* CAlgoControlWendo::StatWindows(unsigned long ch, unsigned set) {
  sAlgoWendoCh* w = W(ch);
  if (!w || set >= 2 || !w->engine) return nullptr;
  return w->engine->FEStats(w->drv[kDrvFEStats0 + set]);
}

namespace {

uint16_t Corner(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v)); }

}  // namespace

bool CAlgoControlWendo::DenseBounds(unsigned long ch, unsigned set, CFEStatDenseGrid::sRegion* b) const {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  if (!GetAdjustedPreISPCropInput(ch, set, &x, &y, &w, &h) || !w || !h) return false;
  *b = {x, y, int64_t{x} + w, int64_t{y} + h};
  return true;
}

void CAlgoControlWendo::ConfigDenseAFTile(unsigned long ch, unsigned set, sAlgoTileRegion const& region,
                                          uint32_t bottom) {
  CFEStatDenseGrid::sRegion bounds;
  if (ch >= 2 || ch >= mChannelCount || set >= 2 || !DenseBounds(ch, set, &bounds)) return;
  sAlgoWendoCh& w = mW[ch];
  if (!w.denseGrid[set]) w.denseGrid[set] = new CFEStatDenseGrid;
  CFEStatDenseGrid& g = *w.denseGrid[set];
  g.Configure({region.x0, region.y0, region.x1, region.y1}, bounds, bottom);
  if (IAlgoFEStatsDriver* d = w.engine ? w.engine->FEStats(w.drv[kDrvFEStats0 + set]) : nullptr) {
    d->AFTileRegisonSet(Corner(g.StartX()), Corner(g.StartY()), Corner(g.EndX()), Corner(g.EndY()));
    d->AFTileIntervalSet(static_cast<uint16_t>(g.TileHeight()), static_cast<uint16_t>(g.TileWidth()));
    d->AFTileOutSelectSet(0);
    d->AFTileIntegralModeSet(0, true);
  }
  // The grid's counts, place and tile size, its focus regions' maps, and
  // the size of its statistics (148 bytes a tile); the regions' mode words
  // are the caller's.
  if (uint8_t* h = mChDescr[ch].stat[set].header) {
    g.WriteGrid(reinterpret_cast<_FE_3A_Stats_Wendo*>(h));
    uint32_t const size = g.Columns() * g.Rows() * CFEStatDenseGrid::kTileBytes;
    std::memcpy(h + offsetof(_FE_3A_Stats_Wendo, afTileSize), &size, sizeof size);
  }
}

void CAlgoControlWendo::MapAFRoi2DenseAFTileGrid(unsigned long ch, unsigned set, uint16_t slot,
                                                 sAlgoTileRegion* region, uint16_t columns, uint16_t rows) {
  CFEStatDenseGrid::sRegion bounds;
  if (!region || ch >= 2 || ch >= mChannelCount || set >= 2 || !mW[ch].denseGrid[set] ||
      !DenseBounds(ch, set, &bounds))
    return;
  CFEStatDenseGrid::sRegion r{region->x0, region->y0, region->x1, region->y1};
  CFEStatDenseGrid& g = *mW[ch].denseGrid[set];
  g.Map(slot, &r, bounds, columns, rows, dbgLevel >= kDbgLevelWarning);
  if (uint8_t* h = mChDescr[ch].stat[set].header) g.WriteGrid(reinterpret_cast<_FE_3A_Stats_Wendo*>(h));
  *region = {static_cast<uint32_t>(r.x0 < 0 ? 0 : r.x0), static_cast<uint32_t>(r.y0 < 0 ? 0 : r.y0),
             static_cast<uint32_t>(r.x1 < 0 ? 0 : r.x1), static_cast<uint32_t>(r.y1 < 0 ? 0 : r.y1)};
}

void CAlgoControlWendo::FEStatColourSetup(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo& m, bool rawBypass) {
  sAlgoWendoCh& w = mW[ch];
  auto const& st = w.feStat[fe];
  IAlgoFEStatsDriver* d = w.engine ? w.engine->FEStats(w.drv[kDrvFEStats0 + fe]) : nullptr;
  if (!d) return;
  // 1. The black level, 17-bit two's-complement offsets.
  for (uint32_t c = 0; c < 4; ++c)
    d->BLCOffsetsSet(c, static_cast<uint32_t>(-(static_cast<int64_t>(st.blcOffsetIn[c]) + m.mdBlackLevel[c])) & kOffsetMask,
                     static_cast<uint32_t>(-static_cast<int64_t>(st.blcOffsetOut[c])) & kOffsetMask);
  // 2. The statistics gain; what it cannot carry goes into the ISP-gain extra.
  uint32_t global = m.mdAWBGlobalGain, wbR = m.mdAWBGainR, wbG = m.mdAWBGainGr, wbB = m.mdAWBGainB;
  uint32_t statR = m.mdStatWBGainR, statB = m.mdStatWBGainB;
  if (rawBypass) {
    global = 8192;
    wbR = wbG = wbB = 4096;
    statR = statB = 16384;
  }
  sFEStatGains const gains = FEStatGainsCompute(m.mdIspGain, global, m.mdStatGainScale, statR, statB);
  uint32_t const g = gains.input, comp = gains.overflow;
  m.mdIspGainExtra = static_cast<uint16_t>((comp * m.mdIspGainExtra) >> 8);
  // 3. The inverse black level adds the pedestal and carries the gain.
  static constexpr uint32_t kOrder[4] = {1, 2, 0, 3};
  for (uint32_t c : kOrder) d->IBLCOffsetsSet(c, 0, kStatPedestal);
  for (uint32_t c : kOrder) d->IBLCGainSet(c, static_cast<uint16_t>(g));
  // 4. Raw pass-through: no shading, no black level, unit gains (above).
  if (rawBypass) {
    d->LSCEnable(false);
    d->BLCEnable(false);
  }
  // 5. The local statistics' white balance with the head-room.
  int const local[9] = {static_cast<int>(kFEStatHeadroom * static_cast<float>(wbR) + 0.5f), 0, 0, 0,
                        static_cast<int>(kFEStatHeadroom * static_cast<float>(wbG) + 0.5f), 0, 0, 0,
                        static_cast<int>(kFEStatHeadroom * static_cast<float>(wbB) + 0.5f)};
  int const pedestalOut[3] = {-kStatPedestal, -kStatPedestal, -kStatPedestal}, zero[3] = {0, 0, 0};
  d->LocalStatCCMSet(local);
  d->LocalStatOffsetSet(pedestalOut, zero);
  // 6. The tone map's luma weights from the colour matrix's columns.
  int16_t wy[3];
  FEStatLTMLumaWeights(m.mdCCM, wy);
  d->LTMCoeffAvgYSet(wy[0], wy[1], wy[2]);
  // 7. The sensor's linearisation.
  if (!rawBypass && (m.mdSlinEnable || m.mdSlinForce)) {
    d->SLinMemAccess(4, m.mdSlinLut, 0, 257, true);
    d->SlinEnable(true);
  } else {
    d->SlinEnable(false);
  }
  // 8. The channel gains, the largest held to 131068 with the ratios kept.
  uint64_t const G = gains.green, B = gains.blue, R = gains.red;
  // 9. The focus filters at the frame's gains.
  if (!m.mdAFExternal && !m.mdAFTuningStats) {
    uint64_t const rowGain[4] = {G, R, B, G};
    int16_t horz[4][4];
    for (unsigned r = 0; r < 4; ++r)
      for (unsigned j = 0; j < 4; ++j)
        horz[r][j] = Scaled(st.afHorzFiltCoef[4 * r + j], static_cast<int64_t>(rowGain[r]), 14);
    d->AFHorzFiltCoefSet(horz);
    int16_t const luma[3] = {Scaled(st.afBayerYCSCCoef[0], static_cast<int64_t>((R >> 1) & 0xFFFF), 14),
                             Scaled(st.afBayerYCSCCoef[1], static_cast<int64_t>((G >> 1) & 0xFFFF), 14),
                             Scaled(st.afBayerYCSCCoef[2], static_cast<int64_t>((B >> 1) & 0xFFFF), 14)};
    d->AFbayerYCSCCoeffSet(luma);
  }
  // 10. The colour correction by column gains R, G, B.
  uint64_t const colGain[3] = {R, G, B};
  int16_t ccm[9];
  for (unsigned k = 0; k < 9; ++k) ccm[k] = Scaled(st.ccmCoef[k], static_cast<int64_t>(colGain[k % 3]), 14);
  d->CCMCoefficientsSet(ccm);
  d->CCMOffsetSet(pedestalOut, zero);
  // 11. The white-balance and exposure statistics leave the pedestal and
  // the head-room in their first row.
  int rows[6][3] = {};
  for (int& v : rows[0]) v = -kStatPedestal;
  d->AWBAEStatsDBOffsetSet(rows);
  for (unsigned r = 0; r < 6; ++r)
    for (int& v : rows[r]) v = r ? 16384 : 18496;
  d->AWBAEStatsDBGainSet(rows);
  // 12. The second colour conversion at the frame's gain.
  uint64_t const g3 = gains.conversion;
  int16_t csc2[9];
  for (unsigned k = 0; k < 9; ++k) csc2[k] = Scaled(st.csc2Coef[k], static_cast<int64_t>(g3), 8);
  d->csc2CoefficientsSet(csc2);
  d->CSC2OffsetSet(pedestalOut, zero);
}

namespace {

// The focus filters reach the statistics block through the engine's port:
// its colour spaces are plain numbers, its band-pass thresholds
// AFYBPThdSet, and it keeps the low 16 bits of the tuning's CamY and
// BayerY clips.
struct sAFPort {
  using Driver = IAlgoFEStatsDriver;
  static uint32_t Space(int s) { return static_cast<uint32_t>(s); }
  static void BandPassThd(IAlgoFEStatsDriver* d, uint16_t filter, uint32_t v) { d->AFYBPThdSet(filter, v); }
  static uint32_t Clip(uint32_t v) { return static_cast<uint16_t>(v); }
};

}  // namespace

CAlgoControlWendo::sAFFrame CAlgoControlWendo::AFFrameOf(CBuffer const* meta) {
  sAFFrame af;
  if (sMetaData const* record = MetaDataOf(meta)) {
    sFEStatFrameMeta const& s = record->statistics;
    af.kernelMode = s.afFilterMode;
    af.capMode = s.sensorModeIndex;
    af.capFloor = s.gainCapMin;
    af.clipFromTuning = s.afClipMode;
    af.clipKeep = s.afClipKeep;
    af.passThrough = s.afQuolbinOverride;
  }
  return af;
}

void CAlgoControlWendo::FEStatAFDefaultSetup(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo const& m,
                                             sAFFrame const& af) {
  if (!mW || ch >= mChannelCount || fe > 1) return;
  if (m.mdAFExternal || m.mdAFTuningStats) return;
  sAlgoWendoCh const& w = mW[ch];
  IAlgoFEStatsDriver* d = w.engine ? w.engine->FEStats(w.drv[kDrvFEStats0 + fe]) : nullptr;
  if (!d) return;
  // 1. Colour space 1 takes the difference kernels in mode 2; colour
  // space 0 always the gradients.
  FEStatAFBayerYFilterOn<sAFPort>(d, af.kernelMode);
  // 2. Index 1's fixed clips; the horizontal one falls with the ISP gain
  // (62000 at unit gain).
  if (fe == 1 && m.mdAFFE1Clip) {
    d->AFBayerYFiltClipThresSet(65535);
    d->AFCamYFiltClipThresSet(62000);
    uint16_t const q = m.mdIspGain ? static_cast<uint16_t>(15872000u / m.mdIspGain) : 0;
    d->AFHorzClipThresSet(q, q, q);
  }
}

void CAlgoControlWendo::FEStatAFTuningSetup(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo const& m,
                                            sAFFrame const& af) {
  if (!mW || ch >= mChannelCount || fe > 1) return;
  if (m.mdAFExternal) return;
  sAlgoWendoCh const& w = mW[ch];
  IAlgoFEStatsDriver* d = w.engine ? w.engine->FEStats(w.drv[kDrvFEStats0 + fe]) : nullptr;
  if (!d) return;
  // 1. Without the tuning's statistics: the default source, no table.
  if (!m.mdAFTuningStats) {
    d->AFInSelSet(0);
    d->AFLutEnable(false);
    return;
  }
  // 2. The selection bytes start at 0; the tuning's source.
  // 3. Every filter from the sensor's AF record, when it has a tuning: the
  // bands of the frame's gain (none found, band 0).
  CSensorTuningParam* t = TuningOf(m);
  sAfStatsConfig const* cfg = t ? t->GetAfStatsConfig() : nullptr;
  uint32_t cap = 0;
  if (cfg) t->MaxGainCap(static_cast<int>(af.capMode), &cap);
  uint16_t const gains[3] = {m.mdGainA, m.mdGainB, m.mdIspGain};
  sFEStatAFFrame const frame{FEStatAFGain(gains, cap, af.capFloor), af.clipFromTuning, af.clipKeep};
  (void)FEStatConfigAFStatsOn<sAFPort>(d, StatHeader(ch, fe), reinterpret_cast<uint8_t const*>(cfg),
                                       cfg ? static_cast<uint32_t>(sizeof *cfg) : 0, frame);
  // 4. The band-pass pass-through, with or without the tuning's filters.
  if (af.passThrough) FEStatAFPassThroughBandPassOn<sAFPort>(d);
}

void CAlgoControlWendo::ValidateFloatingWindow(unsigned long ch, unsigned fe) {
  if (ch >= mChannelCount || fe > 1) return;
  sAlgoStatSet const& s = mChDescr[ch].stat[fe];
  IAlgoStatWindowDriver* d = StatWindows(ch, fe);
  if (!d) return;
  uint32_t const W = ((s.preIspCrop.width ? s.preIspCrop.width : s.inputW) >> s.sx) & ~3u;
  uint32_t const H = ((s.preIspCrop.height ? s.preIspCrop.height : s.inputH) >> s.sy) & ~3u;
  // Without a frame size there is nothing to hold the windows in.
  if (W < 4 || H < 4) return;
  auto fit = [W, H](sBTRect r) {
    if (r.x > W - 4) r.x = W - 4;
    if (uint64_t{r.x} + r.width > W) r.width = W - r.x;
    if (r.y > H - 4) r.y = H - 4;
    if (uint64_t{r.y} + r.height > H) r.height = H - r.y;
    return r;
  };
  auto same = [](sBTRect const& a, sBTRect const& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  // The eight AE/AWB windows, then the sixteen AF windows.
  for (unsigned af = 0; af < 2; ++af) {
    for (unsigned i = 0; i < (af ? 16u : 8u); ++i) {
      if (!(af ? d->AFWindowEnabled(i) : d->AWBAEWindowEnabled(i))) continue;
      sBTRect r{};
      if (af)
        d->AFWindowGet(i, &r);
      else
        d->AWBAEWindowGet(i, &r);
      sBTRect const f = fit(r);
      if (same(r, f)) continue;
      uint16_t const x0 = static_cast<uint16_t>(f.x), y0 = static_cast<uint16_t>(f.y);
      uint16_t const x1 = static_cast<uint16_t>(f.x + f.width), y1 = static_cast<uint16_t>(f.y + f.height);
      if (af)
        d->AFWindowCongfig(i, x0, y0, x1, y1);
      else
        d->AWBAEWindowCongfig(i, x0, y0, x1, y1);
    }
  }
}

void CAlgoControlWendo::FEStatLSCGridSet(unsigned long ch, unsigned fe, IAlgoFEStatsDriver& d, uint32_t out[6]) {
  auto const& st = mW[ch].feStat[fe];
  sAlgoStatSet const& s = mChDescr[ch].stat[fe];
  // The decimation is one bit per axis.
  unsigned const sx = s.sx ? 1 : 0, sy = s.sy ? 1 : 0;
  uint32_t const nx = (uint32_t{st.lscGrid[0]} >> sx) + 1, ny = (uint32_t{st.lscGrid[1]} >> sy) + 1;
  uint32_t const ix = static_cast<uint32_t>((uint64_t{1} << 32) / nx), iy = static_cast<uint32_t>((uint64_t{1} << 32) / ny);
  d.LSCGridIntervalSet(ix, iy);
  auto offset = [](int32_t crop, uint16_t grid, unsigned shift, uint32_t n) {
    int32_t const placed = static_cast<int32_t>(static_cast<int64_t>(crop) + grid) >> shift;
    uint32_t const o = (static_cast<uint32_t>(placed) << 17) / n;
    return ((o >> 1) + 1) >> 1;
  };
  uint32_t const ox = offset(static_cast<int32_t>(s.preIspCrop.x), st.lscGrid[2], sx, nx);
  uint32_t const oy = offset(static_cast<int32_t>(s.preIspCrop.y), st.lscGrid[3], sy, ny);
  d.LSCGridOffsetSet(ox, oy);
  uint16_t const spX = static_cast<uint16_t>(st.lscGrid[4] >> sx), spY = static_cast<uint16_t>(st.lscGrid[5] >> sy);
  d.LSCGridSpacingSet(spX, spY);
  uint32_t const v[6] = {ix, iy, spX, spY, ox, oy};
  std::memcpy(out, v, sizeof v);
}

void CAlgoControlWendo::FEStatLSCSetup(unsigned long ch, unsigned fe, CBuffer* stats) {
  if (!mW || ch >= mChannelCount || fe > 1) return;
  sAlgoWendoCh& w = mW[ch];
  auto& st = w.feStat[fe];
  auto& out = w.statLSC[fe];
  IAlgoFEStatsDriver* d = w.engine ? w.engine->FEStats(w.drv[kDrvFEStats0 + fe]) : nullptr;
  if (!d) return;
  // The shading record must be whole in the buffer (its configuration lies
  // past the two tables).
  uint8_t const* rec = stats && stats->Planes() >= 1 && stats->Size(0) >= sizeof(sLensShadingMeta)
                           ? static_cast<uint8_t const*>(stats->Data(0))
                           : nullptr;
  if (!rec) {
    out.buffer = nullptr;
    out.ref = 0;
    out.param = 0;
    out.size = 0;
    st.lscConfigured = 0;
    d->LSCEnable(false);
    return;
  }
  uint8_t const* cfg = rec + offsetof(sLensShadingMeta, baseConfig);
  uint32_t const first = LoadField<uint32_t>(cfg);
  for (unsigned k = 0; k < 6; ++k) st.lscGrid[k] = LoadField<uint16_t>(cfg + 4 + 2 * k);
  uint32_t g[6];
  FEStatLSCGridSet(ch, fe, *d, g);
  uint32_t const ix = g[0], iy = g[1], ox = g[4], oy = g[5];
  uint16_t const spX = static_cast<uint16_t>(g[2]), spY = static_cast<uint16_t>(g[3]);
  d->LSCConfigFirstPix(first);
  out.buffer = stats;
  out.ref = LoadField<uint64_t>(cfg + 24);
  out.size = sLensShadingMeta::kTableSize;
  out.param = LoadField<uint32_t>(cfg + 32);
  st.lscConfigured = 1;
  d->LSCEnable(true);
  sBTRect r{};
  d->LSCRegionGet(&r);
  uint32_t const v[10] = {ix, iy, spX, spY, ox, oy, r.x, r.y, r.x + r.width, r.y + r.height};
  d->LSCDMASetting(v, out.dma);
}

void CAlgoControlWendo::FEStatWindowSteps(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo& m, CBuffer* meta) {
  if (ch >= mChannelCount || fe > 1) return;
  sAlgoStatSet const& s = mChDescr[ch].stat[fe];
  uint32_t const frame = m.base.tm.frame;
  // The face white-balance window follows the frame's channel's faces, the
  // face AF window those of the set's face source (this system's
  // configurator has no face-source mask: the own channel unless
  // overridden).
  sAlgoFaceFrame awbFace{};
  FaceRecordRead(ch, ch, frame, &awbFace);
  sAlgoFaceFrame face{};
  FaceRecordRead(s.faceSrcOverride ? static_cast<unsigned long>(s.faceSrcChannel) : ch, ch, frame, &face);
  for (unsigned i = 0; i < 4; ++i) face.fovRatio[i] = m.mdFovRatio[i];
  // The face-AF switch and face-size mode of the frame are the statistics
  // filter's inputs of the record (one place for both readers); nothing in
  // the image gives them, so they read 0: no face AF tile region, the
  // small-face hysteresis.
  if (sMetaData const* record = MetaDataOf(meta)) {
    face.faceAFAllowed = record->statistics.faceAFAllowed;
    face.faceSizeMode = record->statistics.faceSizeMode;
  }
  face.denseGridFace = m.mdDenseGridFace;
  sAlgoBracketFrame const bracket{m.mdBracketActive, m.mdBracketSecond, m.mdBracketLast};
  ProcessAWBFDInput(fe, ch, awbFace);
  mW[ch].feStat[fe].afExternal = m.mdAFExternal;
  mW[ch].feStat[fe].metaFlagB = m.mdMetaFlagB;
  // The decimation and pre-ISP crop of the frame come before its windows
  // are placed.
  uint16_t mode = 0;
  if (sMetaData const* record = MetaDataOf(meta)) {
    sICFrameMeta const& c = record->capture;
    if (c.valid && c.guard == sICFrameMeta::kGuard) mode = static_cast<uint16_t>(c.sensorConfigMode);
  }
  StatDecimationProcess(ch, fe, m, mode);
  if (s.bracketConfigured) ConfigAFWindow4BracketCapture(ch, fe, bracket);
  // While a bracketed capture holds its own focus windows, the floating and
  // face windows stay as they are (they would overwrite the capture's).
  if (!(s.bracketConfigured && bracket.active)) {
    ConfigAF4Floating(ch, fe, s.floatRect);
    UpdateAFFD(ch, fe, face);
    ConfigAFWindow4FD(ch, fe, &face);
  }
  ConfigAWBWindow4FD(ch, fe);
  if (face.denseGridFace != m.mdDenseGridFace) {
    m.mdDenseGridFace = face.denseGridFace;
    MetaWriteBack(meta, offsetof(sAlgoFrameMetaWendo, mdDenseGridFace), &m.mdDenseGridFace, sizeof m.mdDenseGridFace);
  }
}

void CAlgoControlWendo::FEStatSetup(unsigned long ch, CBuffer* src, CBuffer* dst, CBuffer* stats,
                                    sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo m = MetaOf(src);
  hostmeta::CHostMetaView const host = HostMetaOf(dst);
  uint8_t bypassRequest = 0;
  bool const rawBypass = m.mdCaptureType == 5 && host.Read(hostmeta::kFrameInfo, kFrameInfoRawBypass, &bypassRequest) &&
                         bypassRequest == 1;
  HostRefusals(ch, host);
  for (auto& st : w.feStat) st.active = st.enable ? w.statsOn : 0;
  // A replayed frame of the raw formats always has statistics 0, at full
  // resolution.
  if (w.captureTypeSpecial && w.frameFormat >= 18 && w.frameFormat <= 21) {
    w.feStat[0].active = 1;
    mChDescr[ch].stat[0].reqDecimX = mChDescr[ch].stat[0].reqDecimY = 0;
  }
  // The processed frame carries the header copy of each active instance,
  // and a frame with statistics asks for its exposure, white-balance, focus
  // and shading posts. Every frame asks for its RGB histogram: the tone
  // curve builds its curve from it whether or not it publishes the curve
  // (the host starts and stops that), and it is sent only where the tone
  // curve's pin is bound.
  for (unsigned fe = 0; fe < 2; ++fe) mChDescr[ch].stat[fe].statActive = w.feStat[fe].active;
  uint8_t request = static_cast<uint8_t>(m.mdStatsRequest | kStatsRequestRGBHist);
  if (w.feStat[0].active || w.feStat[1].active) request = static_cast<uint8_t>(request | kStatsRequest3A);
  if (request != m.mdStatsRequest) {
    m.mdStatsRequest = request;
    MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdStatsRequest), &request, sizeof request);
  }
  bool const uncropped = (FrameKind(x) & 0xFE) == 2;
  uint16_t const width = static_cast<uint16_t>(uncropped ? m.mdFullWidth : m.mdCropWidth);
  uint16_t const height = static_cast<uint16_t>(uncropped ? m.mdFullHeight : m.mdCropHeight);
  uint16_t const extraBefore = m.mdIspGainExtra;
  sAFFrame const af = AFFrameOf(src);
  for (unsigned fe = 0; fe < 2; ++fe) {
    auto& st = w.feStat[fe];
    if (!st.active) continue;
    FEStatWindowSteps(ch, fe, m, src);
    w.statFrameWidth = width;
    w.statFrameHeight = height;
    IAlgoFEStatsDriver* d = w.engine ? w.engine->FEStats(w.drv[kDrvFEStats0 + fe]) : nullptr;
    // The decimation is one bit per axis.
    sAlgoStatSet const& set = mChDescr[ch].stat[fe];
    unsigned const sx = set.sx ? 1 : 0, sy = set.sy ? 1 : 0;
    if (d) {
      d->Config(width, height, m.mdFirstPixel, width, height);
      d->StatBESrcFrameSizeSet(static_cast<uint16_t>(width >> sx), static_cast<uint16_t>(height >> sy));
    }
    st.frameStatFlag[0] = st.frameStatFlag[1] = 1;
    st.frameStatFlag[4] = 0;
    FEStatColourSetup(ch, fe, m, rawBypass);
    FEStatAFDefaultSetup(ch, fe, m, af);
    if (!rawBypass) FEStatLSCSetup(ch, fe, stats);
    // The driver fills the frame's header. The layout is laid out with it on
    // every frame, so the header the frame carries and the places its
    // statistics are written to follow the frame's configuration.
    StatHdrBufferFill(ch, fe);
    ValidateFloatingWindow(ch, fe);
    // The focus statistics' source and tuned filters, their bands in the
    // header the driver has just filled.
    FEStatAFTuningSetup(ch, fe, m, af);
    if (st.rawAvgMode && d) d->SlinEnable(false);
  }
  // The focus part of both headers and the miscellaneous size, active or
  // not; then the statistics DMA enables the flow request sends.
  for (unsigned fe = 0; fe < 2; ++fe) {
    IAlgoFEStatsDriver* d = w.engine ? w.engine->FEStats(w.drv[kDrvFEStats0 + fe]) : nullptr;
    _FE_3A_Stats_Wendo* h = StatHeader(ch, fe);
    if (d && h) d->StatsAFHdrUpdate(h);
    UpdateMiscStatDMASize(ch, fe);
    StatDmaEnablesUpdate(ch, fe);
  }
  // The ISP-gain extra goes back into the frame's record.
  if (m.mdIspGainExtra != extraBefore)
    MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdIspGainExtra), &m.mdIspGainExtra, sizeof m.mdIspGainExtra);
}

void CAlgoControlWendo::StatEnableSet(unsigned long ch, unsigned unit, bool on) {
  if (!mW || ch >= mChannelCount || unit >= 2) return;
  sAlgoWendoCh& w = mW[ch];
  w.feStat[unit].enable = on ? 1 : 0;
  w.statsOn = w.feStat[0].enable || w.feStat[1].enable ? 1 : 0;
  w.stats0En = w.feStat[0].enable;
  w.stats1En = w.feStat[1].enable;
}

// --- The statistics memory's layout -----------------------------------------------------------

namespace {

constexpr uint32_t kTileOffset = 16448;  // the header rounded up to 64
constexpr uint32_t kWindowArea = 5248, kWindowRecords = 4864;

uint32_t RoundUp64(uint64_t v) { return static_cast<uint32_t>((v + 63) & ~uint64_t{63}); }
uint32_t Div(uint32_t a, uint32_t b) { return b ? a / b : 0; }

}  // namespace

_FE_3A_Stats_Wendo* CAlgoControlWendo::StatHeader(unsigned long ch, unsigned fe) const {
  if (ch >= mChannelCount || fe > 1 || !mChDescr[ch].stat[fe].header) return nullptr;
  return reinterpret_cast<_FE_3A_Stats_Wendo*>(mChDescr[ch].stat[fe].header);
}

uint32_t CAlgoControlWendo::UpdateMiscStatDMASize(unsigned long ch, unsigned fe) {
  _FE_3A_Stats_Wendo* h = StatHeader(ch, fe);
  if (!h) return 0;
  uint32_t base = 0;
  uint32_t const size = FEStatMiscSize(h, &base);
  h->miscBasePlusReserve = base + kWindowArea;
  return size;
}

uint32_t CAlgoControlWendo::StatHdrBufferFill(unsigned long ch, unsigned fe) {
  _FE_3A_Stats_Wendo* h = StatHeader(ch, fe);
  sAlgoWendoCh* w = mW && ch < mChannelCount ? &mW[ch] : nullptr;
  IAlgoFEStatsDriver* d = w && w->engine ? w->engine->FEStats(w->drv[kDrvFEStats0 + fe]) : nullptr;
  if (!h || !d) return 0;
  d->StatsHdrGet(h);
  h->tileOffset = kTileOffset;
  h->tileSize = uint32_t{h->tilesX} * h->tilesY * 64;
  h->firstSectionOffset = RoundUp64(uint64_t{kTileOffset} + h->tileSize);
  UpdateMiscStatDMASize(ch, fe);
  h->thumbnailOffset = RoundUp64(uint64_t{h->firstSectionOffset} + h->miscBasePlusReserve + kWindowRecords);
  uint32_t const tw = h->thumbnailSizeWord >> 16, th = h->thumbnailSizeWord & 0xFFFF;
  h->thumbnailSize = h->thumbnailCount ? static_cast<uint32_t>(uint64_t{h->thumbnailCount} * Div(tw, h->thumbnailDownX) *
                                                              Div(th, h->thumbnailDownY) * 2)
                                       : 0;
  h->localHistBins = 64;
  h->localHistOffset = RoundUp64(uint64_t{h->thumbnailOffset} + h->thumbnailSize);
  uint32_t const lw = h->localHistSizeWord >> 16, lh = h->localHistSizeWord & 0xFFFF;
  h->localHistSize = h->localHistEnabled
                         ? static_cast<uint32_t>(uint64_t{Div(lw, h->localHistBlockW)} * Div(lh, h->localHistBlockH) * 128)
                         : 0;
  h->fpnsOffset = h->localHistOffset + h->localHistSize;
  h->fpnsSize = 0;
  sBTRect tile{};
  d->TileRegionGet(&tile);
  h->tileOriginX = static_cast<uint16_t>(tile.x);
  h->tileOriginY = static_cast<uint16_t>(tile.y);
  h->totalSize = RoundUp64(uint64_t{h->fpnsOffset} + h->fpnsSize);
  return h->totalSize;
}

void CAlgoControlWendo::StatDmaEnablesUpdate(unsigned long ch, unsigned fe) {
  if (!mW || ch >= mChannelCount || fe > 1) return;
  sAlgoWendoCh& w = mW[ch];
  uint8_t* en = fe ? w.stats1DmaEnable : w.stats0DmaEnable;
  _FE_3A_Stats_Wendo const* h = StatHeader(ch, fe);
  bool const on = w.feStat[fe].active && h;
  // Entry 0 is the statistics record's own transfer (the shading table);
  // entries 1-6 the record's six (offset, size) pairs, in its order.
  en[0] = on && w.feStat[fe].lscConfigured && w.statLSC[fe].buffer ? 1 : 0;
  uint32_t const sizes[6] = {h ? h->miscSize : 0u,      h ? h->tileSize : 0u, h ? h->thumbnailSize : 0u,
                             h ? h->localHistSize : 0u, h ? h->fpnsSize : 0u, h ? h->afTileSize : 0u};
  for (unsigned k = 0; k < 6; ++k) en[1 + k] = on && sizes[k] ? 1 : 0;
}
