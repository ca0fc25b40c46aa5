// The statistics commands of the dual-stream controller, one row per id
// {id, shortest record, handler}: the record is refused (-1, nothing
// written) when it is shorter than its row or names a channel past the
// last, before the handler runs.
#include <cstring>

#include "camera/cisp_command.h"
#include "camera/ds_controller_pluv.h"
#include "yomble/logger.h"

using dsgeo::sNormRect;

namespace {

// Copying through memcpy keeps these reads valid at odd addresses, as the payload is a plain byte
// buffer. Values are taken in the processor's own byte order.
uint16_t Rd16(uint8_t const* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t Rd32(uint8_t const* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
sNormRect RectAt(uint8_t const* p) { return {Rd16(p), Rd16(p + 2), Rd16(p + 4), Rd16(p + 6)}; }

// A channel whose selectedConfig holds this value has no configuration selected; handlers test for
// it before they use the statistics geometry or ask for the configuration.
constexpr uint32_t kNoConfig = 0xFFFF;
// The pool id of a channel's statistics output (pool slot 4).
uint32_t StatPool(unsigned long c) { return static_cast<uint32_t>(31 * c + 4); }

// One row of the dispatch table. The length is the shortest record the handler may be given, so
// handlers read and write fixed offsets without checking again. The run member is a plain function
// pointer, so the lambdas in the table must not capture anything.
struct sStatCase {
  uint16_t id;
  uint32_t length;
  int (*run)(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t length, uint32_t* disposition);
};

// Returns 0 although the command was refused: the caller learns of it only from the disposition. A
// window that fails validation also sets 2, but returns 1.
int Refuse2(uint32_t* d) {
  *d = 2;
  return 0;
}

// The colour-space conversion: 27 u16 from +12 (the last byte of the 60 is
// cleared).
int CscSet(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t*) {
  // The table checked the channel already; a copy is still never made
  // through a missing channel record.
  sDSCChannelInfoPluv* const channel = m.Pluv(r->channel);
  if (!channel) return -1;
  sDSCChannelInfoPluv& p = *channel;
  // 27 values of two bytes make 54, which with the 12-byte header gives the 66 in this handler's
  // row. The copy is kept in the channel because the update below sends it from there.
  std::memcpy(p.csc, q + 12, 54);
  p.csc[59] = 0;
  // Marks the stored conversion as pending. Unlike the second conversion, this one goes only to
  // CAWBVelmor here, not to CFEStat.
  p.pendingCsc = 1;
  return static_cast<int>(m.Ports()->Send("CAWBVelmor", "CSCConfigUpdate", {r->channel}, p.csc, sizeof p.csc));
}
// Answers from CFEStat, not from the channel's kept copy, so a value still pending need not show
// up in the reply.
int CscGet(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t*) {
  uint8_t c[60];
  int const status = static_cast<int>(m.Ports()->Receive("CFEStat", "CSCConfigGet", {r->channel}, c, sizeof c));
  std::memcpy(q + 12, c, 54);
  return status;
}
// The second conversion: 20 u16 from +12 and a byte at +52.
int Csc2Set(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t*) {
  sDSCChannelInfoPluv* const channel = m.Pluv(r->channel);
  if (!channel) return -1;
  sDSCChannelInfoPluv& p = *channel;
  // 20 values of two bytes plus the single byte make 41, so the shortest record is 12 + 41 = 53.
  std::memcpy(p.csc2, q + 12, 41);
  m.Ports()->Send("CFEStat", "CSC2ConfigSet", {r->channel}, p.csc2, sizeof p.csc2);
  // Both receivers get the same bytes, CFEStat first; the status returned is that of this second
  // send alone.
  return static_cast<int>(m.Ports()->Send("CAWBVelmor", "CSC2ConfigUpdate", {r->channel}, p.csc2, sizeof p.csc2));
}
int Csc2Get(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t*) {
  uint8_t c[42];
  int const status = static_cast<int>(m.Ports()->Receive("CFEStat", "CSC2ConfigGet", {r->channel}, c, sizeof c));
  std::memcpy(q + 12, c, 41);
  return status;
}
// The colour histogram: +12 A, +16 B, +20 C, +22 D, +24 E (15 u16), +54 F
// (16 bytes), kept as {E, F, C, A, D, B}.
int ColorHistSet(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t*) {
  sDSCChannelInfoPluv* const channel = m.Pluv(r->channel);
  if (!channel) return -1;
  sDSCChannelInfoPluv& p = *channel;
  uint8_t* h = p.colorHist;
  // The kept order differs from the host's, so each field moves separately. The pieces fill 30 +
  // 16 + 2 + 4 + 2 + 4 = 58 bytes without gaps. ColorHistGet undoes exactly this mapping, so a
  // change to one offset must be made in both.
  std::memcpy(h, q + 24, 30);       // E
  std::memcpy(h + 30, q + 54, 16);  // F
  std::memcpy(h + 46, q + 20, 2);   // C
  std::memcpy(h + 48, q + 12, 4);   // A
  std::memcpy(h + 52, q + 22, 2);   // D
  std::memcpy(h + 54, q + 16, 4);   // B
  p.pendingColorHist = 1;
  m.Ports()->Send("CFEStat", "ColorHistConfigSet", {r->channel}, h, sizeof p.colorHist);
  return static_cast<int>(m.Ports()->Send("CAWBVelmor", "ColorHistConfigUpdate", {r->channel}, h, sizeof p.colorHist));
}
int ColorHistGet(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t*) {
  uint8_t h[60];
  // Receives the block in the kept order {E, F, C, A, D, B}; the copies below put each field back
  // at its offset in the host's record.
  int const status = static_cast<int>(m.Ports()->Receive("CFEStat", "ColorHistConfigGet", {r->channel}, h, sizeof h));
  std::memcpy(q + 24, h, 30);
  std::memcpy(q + 54, h + 30, 16);
  std::memcpy(q + 20, h + 46, 2);
  std::memcpy(q + 12, h + 48, 4);
  std::memcpy(q + 22, h + 52, 2);
  std::memcpy(q + 16, h + 54, 4);
  return status;
}
// The gamma table: 257 u16 from +12, kept as the channel's.
int GammaSet(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t*) {
  sDSCChannelInfoPluv* const channel = m.Pluv(r->channel);
  if (!channel) return -1;
  sDSCChannelInfoPluv& p = *channel;
  std::memcpy(p.gamma, q + 12, sizeof p.gamma);
  p.pendingGamma = 1;
  // The 257 in the arguments is the number of entries, while the size is in bytes. The table's
  // row, 12 + 2 * 257 = 526, covers the same 257 entries.
  return static_cast<int>(m.Ports()->Send("CFEStat", "CSCGammaSet", {r->channel, 257}, p.gamma, sizeof p.gamma));
}
int FEStatConfigGet(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t* d) {
  // Checked before the receive, so a channel without a configuration leaves the record untouched.
  if (r->selectedConfig == kNoConfig) return Refuse2(d);
  uint32_t c[2];
  int const status = static_cast<int>(m.Ports()->Receive("CFEStat", "ConfigGet", {r->channel}, c, sizeof c));
  // The pool id follows from the channel number alone: channel 0 gives 4, channel 1 gives 31 + 4 =
  // 35.
  Wr32(q + 12, StatPool(r->channel));
  Wr32(q + 16, c[0]);
  Wr32(q + 20, c[1]);
  return status;
}
// The host's source converted for the statistics filter: a source the
// conversion refuses (all ones, also when nothing serves it) fails the
// command before anything is kept.
bool SourceConverted(CDSControllerPluv& m, uint32_t host, uint64_t* source) {
  *source = m.Ports()->Call("CDSControllerBase", "StatPixelOutputSrcConvert", {host});
  // The result is 64 bits wide but the refusal is 32 bits of ones, so the test is against
  // 0x00000000FFFFFFFF.
  return *source != 0xFFFFFFFFu;
}
int PixelOutputSourceSet(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t*) {
  uint64_t s = 0;
  if (!SourceConverted(m, Rd32(q + 12), &s)) return -1;
  // Kept only after the conversion succeeded, so a refused source leaves the previous one in
  // place. It is the converted value that is stored, not the host's.
  m.Pluv(r->channel)->statPixelOutputSource = static_cast<uint32_t>(s);
  return static_cast<int>(m.Ports()->Call("CFEStat", "StatPixelOutputConfig", {r->channel, 0, s}));
}
// The width ratio of a pixel output: two u32 and a u16 at `at`; its
// status.
int WidthRatio(CDSControllerPluv& m, sDSCChannelInfo* r, uint32_t source, uint8_t* at) {
  // Starts as zeros, and all ten bytes are copied out whatever the status, so the caller's buffer
  // must have ten bytes free at `at`. Any non-zero port result is folded into -1.
  uint8_t o[10] = {};
  uint64_t const s =
      m.Ports()->Receive("CDSControllerBase", "StatPixelOutputWidthRatioGet", {r->channel, source}, o, sizeof o);
  std::memcpy(at, o, 10);
  return s == 0 ? 0 : -1;
}
int PixelOutputInfoGet(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t*) {
  int const status = WidthRatio(m, r, Rd32(q + 12), q + 16);
  // The ratio takes +16 to +25, so the pool id starts at the next free word boundary, +28. This
  // and the 64 after it are written even when the ratio failed; the status still reports that
  // failure.
  Wr32(q + 28, StatPool(r->channel));
  Wr32(q + 32, 64);
  return status;
}
int RowColWindowSet(CDSControllerPluv& m, sDSCChannelInfo* r, uint8_t* q, uint32_t, uint32_t* d) {
  sNormRect const n = RectAt(q + 12);
  if (!CDSController::WindowParamsValidate(n.x, n.y, n.width, n.height)) {
    *d = 2;
    return 1;
  }
  sDSCChannelInfoPluv& p = *m.Pluv(r->channel);
  // Stored before the configuration is checked: a valid window sent to an unconfigured channel is
  // remembered, though the command reports disposition 2.
  p.rowColWindow = n;
  if (r->selectedConfig == kNoConfig) return Refuse2(d);
  // An empty window is valid and is kept, but there is nothing to map, so it succeeds without a
  // call to CFEStat.
  if (!n.width || !n.height) return 0;
  sBTRect const w = dsgeo::StatWindowMap(m.StatGeometry(r->channel), n);
  return static_cast<int>(m.Ports()->Call("CFEStat", "FPNSSizeSet", {r->channel, w.x, w.y, w.width, w.height, w.height, w.height, 1}));
}

// For the handlers shown here, each length ends just after the last byte used: the row and column
// window reads four u16 from +12, hence 20, and the edge map writes its last word at +56, hence
// 60. If a handler uses a further offset, its row must grow with it. Lookup stops at the first row
// with a matching id, so ids must be unique.
sStatCase const kStatCases[] = {
    {CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_SET, 24,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t n, uint32_t* d) { return m.AEWindowSet(q, n, d); }},
    {CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_GET, 24,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t n, uint32_t* d) { return m.WindowGet(q, n, d, true); }},
    {CISP_CMD_VELMOR_CH_AWB_WINDOW_PARAM_SET, 24,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t n, uint32_t* d) { return m.AWBWindowSet(q, n, d); }},
    {CISP_CMD_VELMOR_CH_AWB_WINDOW_PARAM_GET, 24,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t n, uint32_t* d) { return m.WindowGet(q, n, d, false); }},
    {CISP_CMD_VELMOR_CH_FESTAT_CONFIG_GET, 24, FEStatConfigGet},
    {CISP_CMD_VELMOR_CH_TILE_REGION_SET, 24,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t, uint32_t* d) { return m.TileRegionSet(q, d); }},
    {CISP_CMD_VELMOR_CH_CSC_CONFIG_SET, 66, CscSet},
    {CISP_CMD_VELMOR_CH_CSC_CONFIG_GET, 66, CscGet},
    {CISP_CMD_VELMOR_CH_CSC2_CONFIG_SET, 53, Csc2Set},
    {CISP_CMD_VELMOR_CH_CSC2_CONFIG_GET, 53, Csc2Get},
    {CISP_CMD_VELMOR_CH_COLOR_HIST_CONFIG_SET, 70, ColorHistSet},
    {CISP_CMD_VELMOR_CH_COLOR_HIST_CONFIG_GET, 70, ColorHistGet},
    {CISP_CMD_VELMOR_CH_CSC_GAMMA_SET, 12 + 2 * 257, GammaSet},
    {CISP_CMD_VELMOR_CH_STATPIXELDMAOUTPUT_SOURCE_SET, 16, PixelOutputSourceSet},
    {CISP_CMD_VELMOR_CH_STATPIXELDMAOUTPUT_INFO_GET, 36, PixelOutputInfoGet},
    {CISP_CMD_VELMOR_CH_EDGE_MAP_CONFIGURE, 60,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t, uint32_t*) { return m.EdgeMapConfigure(q); }},
    {CISP_CMD_VELMOR_CH_ROW_COL_SUM_WINDOW_PARAM_SET, 20, RowColWindowSet},
    {CISP_CMD_VELMOR_CH_ROW_COL_SUM_ENABLE, 13,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t n, uint32_t*) { return m.RowColSumEnable(q, n); }},
    {CISP_CMD_CH_SCALER_CROP_SET, 28,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t, uint32_t*) { return m.ScalerCropSet(q, 0); }},
    {CISP_CMD_CH_SCALER_CROP_SCL1_SET, 28,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t, uint32_t*) { return m.ScalerCropSet(q, 1); }},
    {CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 20,
     [](CDSControllerPluv& m, sDSCChannelInfo*, uint8_t* q, uint32_t, uint32_t* d) { return m.CameraControlROISet(q, d); }},
};

}  // namespace

// Zero means the id isn't in the table; no row has a length of zero, so the two can't be confused.
uint16_t CDSControllerPluv::StatisticsShortestRecord(uint16_t id) {
  for (sStatCase const& row : kStatCases)
    if (row.id == id) return row.length;
  return 0;
}

int CDSControllerPluv::StatisticsCommand(uint8_t* q, uint32_t length, uint32_t* disposition, bool* handled) {
  uint32_t scratch = 0;
  // Gives the handlers a valid place to write, so they can set the disposition without testing for
  // null.
  if (!disposition) disposition = &scratch;
  *disposition = 0;
  if (handled) *handled = false;
  if (!q || length < kCIspChannelCmdHeaderSize) return -1;
  uint16_t const id = Rd16(q + 4);
  for (sStatCase const& row : kStatCases) {
    if (row.id != id) continue;
    // Set before the length and channel checks, so a caller can tell the two kinds of -1 apart:
    // handled true means the id belongs here but was refused, false means it isn't a statistics id
    // or the record was shorter than the header.
    if (handled) *handled = true;
    // Only the low 16 bits name the channel. The upper half may carry flags, such as bit 31, which
    // CameraControlROISet reads.
    sDSCChannelInfo* r = Channel(Rd32(q + 8) & 0xFFFF);
    if (length < row.length || !r) {
      if (debugLevel >= 10)
        CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "[%s] CMD = %#04x: record of %u bytes, %u needed, channel %u\n",
                       Name(), id, length, row.length, Rd32(q + 8) & 0xFFFF);
      return -1;
    }
    return row.run(*this, r, q, length, disposition);
  }
  return -1;
}

int CDSControllerPluv::TileRegionSet(uint8_t* q, uint32_t* d) {
  // Looks the channel up again because the table's lambda passes on only the record and the
  // disposition.
  sDSCChannelInfo* r = Channel(Rd32(q + 8) & 0xFFFF);
  if (!r) return -1;
  unsigned long const c = r->channel;
  sNormRect const n = RectAt(q + 12);
  if (!WindowParamsValidate(n.x, n.y, n.width, n.height)) {
    *d = 2;
    return 1;
  }
  sDSCChannelInfoPluv& p = pluv[c];
  // Region and grid are kept before the configuration check, so they survive when the channel
  // isn't configured yet; ScalerCropSet later fits its tiles from these same three fields.
  p.tileRegion = n;
  p.tileColumns = Rd16(q + 20);
  p.tileRows = Rd16(q + 22);
  if (r->selectedConfig == kNoConfig) return Refuse2(d);
  sBTRect const w = dsgeo::StatWindowMap(StatGeometry(c), n);
  int const status = static_cast<int>(Port("CFEStat", "ComponentRegionSet", {c, 7, w.x, w.y, w.width, w.height, 1}));
  // The mask rounds each interval down to a multiple of 4: a quotient of 30 becomes 28. The status
  // returned is that of the region call, not of this one.
  Port("CFEStat", "TileIntervalSet",
       {c, dsgeo::Div(w.width, p.tileColumns) & 0xFFFCu, dsgeo::Div(w.height, p.tileRows) & 0xFFFCu, 1});
  return status;
}

int CDSControllerPluv::ScalerCropSet(uint8_t* q, unsigned long k) {
  sDSCChannelInfo* r = Channel(Rd32(q + 8) & 0xFFFF);
  if (!r || k > 1) return -1;
  unsigned long const c = r->channel;
  sBTRect const rect{Rd32(q + 12), Rd32(q + 16), Rd32(q + 20), Rd32(q + 24)};
  // An unchanged crop ends here with success, before any port call or crop update. A repeated
  // command therefore doesn't reapply the crop.
  if (dsgeo::Same(rect, r->scalerCrop[k])) return 0;
  // Both copies of the crop must change together, and before OutputCropSet, which is handed only
  // the channel record and not the new rectangle.
  r->scalerCrop[k] = rect;
  pluv[c].besCrop[k] = rect;
  int status = OutputCropSet(r);
  // Only the preview's scaler moves the statistics crop and its tiles.
  if (r->previewScaler != k) return status;
  dsgeo::sStatGeometry g = StatGeometry(c);
  // Works on a local copy of the geometry, so the new crop serves as the reference for this
  // calculation without altering the channel.
  g.reference = rect;
  sBTRect const ref = dsgeo::StatReferenceCrop(g);
  Port("CFEStat", "CropScaleWindowSet",
       {c, r->outputConfig[k].width, r->outputConfig[k].height, ref.x, ref.y, ref.width, ref.height, 1});
  // The tile grid over the new crop, fitted as the channel's set-up fits
  // it (a crop too small for the grid takes 4-pixel tiles, not none).
  sDSCChannelInfoPluv const& p = pluv[c];
  dsgeo::sTileSetup const tiles = dsgeo::TileSetupOf(ref, p.tileRegion, p.tileColumns, p.tileRows);
  Port("CFEStat", "TileIntervalSet", {c, tiles.intervalX, tiles.intervalY, 1});
  // For the preview's scaler this status replaces the one from OutputCropSet.
  status = static_cast<int>(Port("CFEStat", "ComponentRegionSet",
                                 {c, 7, tiles.rect.x, tiles.rect.y, tiles.rect.width, tiles.rect.height, 1}));
  return status;
}

int CDSControllerPluv::CameraControlROISet(uint8_t* q, uint32_t* d) {
  uint32_t const word = Rd32(q + 8);
  unsigned long const c = word & 0xFFFF;
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sNormRect const n = RectAt(q + 12);
  if (!WindowParamsValidate(n.x, n.y, n.width, n.height)) {
    *d = 2;
    return 1;
  }
  // The phase detection takes the region when it runs for the addressed
  // channel, as a focus region below 119 frames a second.
  auto const slow = [this](unsigned long ch) { return (pluv[ch].frameRate >> 8) < 119; };
  // Phase detection is looked up by the addressed channel, while the rectangle and the frame-rate
  // test belong to the channel being set. Only the CICBase status is returned.
  auto const roi = [this, &slow](unsigned long ch, sNormRect const& m, unsigned long pdafChannel) {
    int const status = static_cast<int>(Port("CICBase", "CameraControlROISet", {ch, m.x, m.y, m.width, m.height}));
    if (Has("CPDAF", pdafChannel) && Port("CPDAF", "isEnabled", {pdafChannel}))
      Port("CPDAF", "setVisibleRect", {ch, m.x, m.y, m.width, m.height, slow(ch)});
    return status;
  };
  // The region spreads to other cameras when the host sets bit 31, or when the channel has its
  // multi-camera bit and sync is enabled, and then only for channels 0, 1 and 4.
  bool const multi = ((word >> 31) || (r->multiCamBit && msSyncEnabled)) && (c == 0 || c == 1 || c == 4);
  if (!multi) return roi(c, n, c);
  unsigned long const role = channelGroup[c];
  // A role above 2 has no group mask, so the channel stands alone. An empty group mask falls back
  // to a pair chosen by board: 0x11 is channels 0 and 4, 0x3 is channels 0 and 1.
  uint32_t mask = role <= 2 ? groupChannelMask[role] : (1u << c);
  if (!mask) mask = boardId == 175 ? 0x11 : 0x3;
  // Makes sure the addressed channel is included: channel 1 with mask 0x11 gives 0x13, so channels
  // 0, 1 and 4 are set.
  mask |= 1u << c;
  int status = 0;
  for (unsigned long k = 0; k < ChannelCount(); ++k) {
    if (!((mask >> k) & 1u)) continue;
    // Each channel maps from the host's rectangle n, never from the previous channel's result, so
    // mappings don't add up over the loop.
    sNormRect m = n;
    MapRefCamNormalizedRect2TargetCam(k, n, &m);
    status = roi(k, m, c);
  }
  return status;
}

int CDSControllerPluv::EdgeMapConfigure(uint8_t* q) {
  sDSCChannelInfo* r = Channel(Rd32(q + 8) & 0xFFFF);
  // The edge map needs a pair of channels: source a feeds the addressed one and source b the
  // other.
  if (!r || ChannelCount() < 2) return -1;
  unsigned long const c = r->channel, o = Other(c);
  uint32_t const a = Rd32(q + 12), b = Rd32(q + 16);
  // Set before the steps that can fail, and not cleared by them. SecondaryStatPipeConfig reads it
  // to decide whether to bind the second pipe.
  pluv[c].edgeMap = 1;
  // Each step's failure (a conversion or sizing nothing serves among them)
  // fails the command there.
  if (WidthRatio(*this, r, a, q + 20) != 0) return -1;
  Wr32(q + 32, StatPool(c));
  Wr32(q + 36, 64);
  uint64_t sa = 0;
  if (!SourceConverted(*this, a, &sa)) return -1;
  // A failure here returns the port's own status, while the other steps return -1. Replies already
  // written to the record stay there.
  if (int const s = static_cast<int>(Port("CFEStat", "StatPixelOutputConfig", {c, 0, sa}))) return s;
  if (Port("CDSControllerBase", "StatPixelOutputBufferConfigure", {c, c, a}) != 0) return -1;
  if (WidthRatio(*this, r, b, q + 40) != 0) return -1;
  // The same 31 * c + 4 rule worked out for a pair of channels 0 and 1: channel 0 reports 35,
  // channel 1 reports 4.
  Wr32(q + 52, c ? 4u : 35u);  // the other channel's statistics pool
  Wr32(q + 56, 64);
  uint64_t sb = 0;
  if (!SourceConverted(*this, b, &sb)) return -1;
  if (int const s = static_cast<int>(Port("CFEStat", "StatPixelOutputConfig", {o, 0, sb}))) return s;
  // The first argument is still the addressed channel and the second is now the other one: {0, 1,
  // b} for channel 0, {1, 0, b} for channel 1.
  return Port("CDSControllerBase", "StatPixelOutputBufferConfigure", {c ? 1u : 0u, c ? 0u : 1u, b}) == 0 ? 0 : -1;
}

int CDSControllerPluv::SecondaryStatPipeConfig(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  int status = FEStatPipeInit(c, r->selectedConfig, c);
  // The flag was set by the partner's run of this method. If channel 0 bound channel 1's pipe as
  // its secondary, channel 1 must first be reset to a primary here, and clearing the flag makes
  // that happen once per binding.
  if (p.secondaryBinding) {
    Port("CImageFlow", "DualStatBindingReset", {c});
    Port("CImageFlow", "BindFEStatPrimary", {c});
    p.secondaryBinding = 0;
  }
  // Without an edge map the secondary binding is switched off, and the result is that of the
  // channel's own pipe.
  if (!p.edgeMap) {
    Port("CImageFlow", "BindFEStatSecondary", {c, 0, 0});
    return status;
  }
  unsigned long const o = Other(c);
  // Guards the index into pluv below when the partner channel doesn't exist.
  if (o >= ChannelCount()) return status;
  Port("CImageFlow", "BindFEStatSecondary", {c, 1, p.secondaryStats});
  // The partner's pipe is set up with this channel's configuration and windows, not its own, as it
  // now works on this channel's behalf.
  FEStatPipeInit(c, r->selectedConfig, o);
  StatWindowsSet(c, o);
  // Leaves the note for the partner: its next run of this method undoes the binding.
  pluv[o].secondaryBinding = 1;
  uint32_t mode = 0;
  status = static_cast<int>(ports->Receive("CFEStat", "ModeGet", {o}, &mode, sizeof mode));
  // Copies the partner's mode to this channel, but only if the read succeeded, so the zero
  // placeholder in mode is never sent after a failed read.
  if (status == 0) status = static_cast<int>(Port("CFEStat", "ModeSet", {c, mode, 1}));
  if (p.secondaryStats) {
    // A table of 257 zero words, static so that it takes no stack. The result of sending it
    // doesn't affect the returned status.
    static uint32_t const kSlin[257] = {};
    ports->Send("CFEStat", "SlinMemSet", {o, 257, 0}, kSlin, sizeof kSlin);
  }
  return status;
}
