// The statistics configuration commands: everything of a channel's two
// front-end statistics units that is not a window or a region (pixel
// filters, the statistics black-level and lens-shading stages, colour
// conversions, histograms, focus filters and sums, thumbnails, local
// histograms, fixed-pattern-noise statistics, linearisation memory,
// decimation, output flags, the phase-detection description, switches).
// Each reaches the unit's driver at once and keeps in the unit's set what
// the per-frame set-up reads; records travel by the poster's address and
// are copied before anything reads them.
//
// Refused with a line and nothing changed: a unit past 1, a colour
// channel past 3, an AE/AWB window or pixel filter past 7, a thumbnail
// past 5, a record missing or shorter than its type, a gamma table past
// 257 entries, a linearisation access past entry 257, a black level that
// cannot be normalised.
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control.h"
#include "camera/fe_stats_drv.h"
#include "camera/fe_stats_header.h"
#include "camera/festat_types.h"

namespace {

// The record-sized arrays in the handlers are dimensioned by these limits, and StatConfigCmd
// checks counts and indexes against the same names, so a limit changes for both at once.
constexpr unsigned kUnits = 2, kColourChannels = 4, kAeWindows = 8, kPixelFilters = 8, kThumbnails = 6;
constexpr uint32_t kGammaEntries = 257, kSlinEntries = 257, kAF2DCoeffs = 9, kPDPInfoSize = 48;
// The linearisation channel of the statistics.
constexpr uint32_t kSlinStatChannel = 4;

// Writes as many bytes as T has, so T must match the width of the header field. A wider T would
// spill into the next field, which is why some callers name it explicitly. With no header attached
// the write is skipped and the unit's own settings still take effect.
template <typename T>
void HdrPut(sAlgoStatSet& s, size_t offset, T value) {
  if (s.header) std::memcpy(s.header + offset, &value, sizeof value);
}
// Reads a header field bytewise. With no header the answer is zero, which callers see as a field
// not set.
template <typename T>
T HdrGet(sAlgoStatSet const& s, size_t offset) {
  T v{};
  if (s.header) std::memcpy(&v, s.header + offset, sizeof v);
  return v;
}

// The poster's record of type T, copied (it need not be aligned); a
// getter's answer, read into a zeroed record and copied back.
template <typename T>
T Record(uint8_t const* record) {
  // Reads sizeof(T) bytes without a length check of its own. The row's recordSize must therefore
  // cover T, since StatConfigCmd compares the poster's length with that size before the handler
  // runs.
  T v;
  std::memcpy(&v, record, sizeof v);
  return v;
}
// Zeroing first means a field the driver leaves alone reaches the poster as zero, not as stack
// contents.
template <typename T, typename F>
void Answer(uint8_t* record, F const& get) {
  T v{};
  get(&v);
  std::memcpy(record, &v, sizeof v);
}

// One command as its handler takes it: the block, the poster's record
// (holding at least the row's size), the unit's settings and its driver.
struct sStatConfigCall {
  uint32_t code;
  unsigned long ch;
  sAlgoCmdStatConfig const& a;
  // May be null when need is zero, so a handler whose row has record size 0 must not touch it.
  uint8_t* record;
  // Bytes the record is known to hold: the fixed size, or for tables the entry count times the
  // entry size.
  uint32_t need;
  sAlgoStatSet& s;
  IAlgoStatWindowDriver& dr;
  int level;  // the filter's debug level

  unsigned cmd() const { return static_cast<unsigned>(code); }
  template <typename T>
  T In() const {
    return Record<T>(record);
  }
};

unsigned int DPRConfig(sStatConfigCall const& c) {
  c.dr.DPRThresholdSet(c.a.w[0], c.a.b[0], c.a.h[0]);
  return 0;
}
// Serves two commands. Only the AE/AWB one uses w0, as a window already bounded by StatConfigCmd;
// for the tile command w0 is ignored.
unsigned int PixelFilterSel(sStatConfigCall const& c) {
  auto const p = c.In<sCFEStatPixelFilterSelect>();
  if (c.code == kAlgoCmdAWBAEPixelFilterSel)
    c.dr.AWBAEPixelFilterSel(c.a.w[0], p.select[0], p.select[1], p.select[2], p.select[3]);
  else
    c.dr.TilePixelFilterSel(p.select[0], p.select[1], p.select[2], p.select[3]);
  return 0;
}
unsigned int LSCConfig(sStatConfigCall const& c) {
  auto const l = c.In<sCLSCConfig>();
  sAlgoStatSet& s = c.s;
  // The grid is kept as posted, in undecimated pixels. The shifts by sx and sy apply only to what
  // goes to the driver, so the kept values stay valid when the decimation changes.
  s.lscInterval[0] = l.gridIntervalX;
  s.lscInterval[1] = l.gridIntervalY;
  s.lscOffset[0] = l.gridOffsetX;
  s.lscOffset[1] = l.gridOffsetY;
  s.lscSpacing[0] = l.gridSpacingX;
  s.lscSpacing[1] = l.gridSpacingY;
  // The driver takes reciprocals, not intervals: a posted interval of 127 with shift 1 becomes 63,
  // and 2^32 / 64 = 67108864 is sent. The dividend needs 64 bits because 2^32 does not fit in 32,
  // and the added 1 keeps a zero interval from dividing by zero.
  uint32_t const ix = l.gridIntervalX >> s.sx, iy = l.gridIntervalY >> s.sy;
  c.dr.LSCGridIntervalSet(static_cast<uint32_t>((uint64_t{1} << 32) / (ix + 1)),
                          static_cast<uint32_t>((uint64_t{1} << 32) / (iy + 1)));
  // The first grid point's phase in 1/2^16 of an interval, rounded.
  auto offset = [](uint32_t crop, uint32_t off, unsigned shift, uint32_t interval) -> uint32_t {
    // An interval of 1 with a shift of 1 becomes 0, so this guard is needed even when the posted
    // interval was not zero.
    if (!interval) return 0;
    // Widened to 64 bits before the shift by 17, or positions from 32768 up would lose their high
    // bits. A shifted position of 32 with interval 64 gives 4194304, then 65536 after the
    // division, 32768 after halving, and 16384 after the final rounding step.
    uint64_t const p = uint64_t{(crop + off) >> shift} << 17;
    return static_cast<uint32_t>((p / interval / 2 + 1) / 2);
  };
  // The phase is measured from the crop's origin as it stands when the command arrives, so it
  // depends on preIspCrop as well as on the posted grid.
  c.dr.LSCGridOffsetSet(offset(s.preIspCrop.x, l.gridOffsetX, s.sx, ix),
                        offset(s.preIspCrop.y, l.gridOffsetY, s.sy, iy));
  c.dr.LSCGridSpacingSet(static_cast<uint16_t>(l.gridSpacingX >> s.sx), static_cast<uint16_t>(l.gridSpacingY >> s.sy));
  c.dr.LSCConfigFirstPix(l.firstPixel);
  c.dr.LSCTableSet(l.tableAddress, l.tableSize);
  return 0;
}
// The filter index sits inside the record, out of reach of StatConfigCmd's index checks, so it is
// checked here before the first driver call and a refusal leaves the filter untouched.
unsigned int PixelFilterConfig(sStatConfigCall const& c) {
  auto const f = c.In<sCFEStatPixelFilterConfig>();
  if (f.index >= kPixelFilters) {
    int const dbgLevel = c.level;  // the level ALGO_CMD_ERR reads
    ALGO_CMD_ERR("command=%u: ch=%lu pixel filter %u out of range", c.cmd(), c.ch, f.index);
    return kAlgoControlRefused;
  }
  c.dr.PixelFilterConfig(f.index, f.colour, f.condition, f.enable != 0);
  c.dr.PixelFilterLumaMinMaxConfig(f.index, f.lumaMin, f.lumaMax);
  c.dr.PixelFilterWinConfig(f.index, f.window, f.windowParam);
  return 0;
}
// Scales black level and gain to 16 bits, keeps the scaled values per colour channel and programs
// the stage. The normalising gain is computed first because a failure there must return before the
// set or the driver is touched.
unsigned int BLCConfig(sStatConfigCall const& c) {
  sAlgoCmdStatConfig const& a = c.a;
  uint32_t k = 0;
  uint32_t const bits = a.h[1];
  if (!AlgoNormalisingGain(bits, a.w[1], a.w[5], &k)) {
    int const dbgLevel = c.level;  // the level ALGO_CMD_ERR reads
    ALGO_CMD_ERR("command=%u: ch=%lu black level %u, white %u of %u bits cannot be normalised", c.cmd(), c.ch, a.w[1],
                 a.w[5], bits);
    return kAlgoControlRefused;
  }
  unsigned const ch = a.w[0];
  // Aligns offsets of the given bit depth to 16 bits. For 10 bits the shift is 6, so a black level
  // of 64 becomes 4096. The subtraction relies on bits being no more than 16.
  unsigned const shift = 16 - bits;
  uint64_t const o1 = uint64_t{a.w[1]} << shift, o2 = uint64_t{a.w[2]} << shift;
  c.s.blcGain[ch] = k;
  c.s.blcOffset1[ch] = static_cast<uint32_t>(o1);
  c.s.blcOffset2[ch] = static_cast<uint32_t>(o2);
  // The posted gain is multiplied by the normalising gain in 64 bits, so the product cannot
  // overflow before the shift, and the low 16 bits of the result are sent.
  c.dr.StageGainSet(kAlgoStatStageBLC, ch, static_cast<uint16_t>((uint64_t{k} * a.h[0]) >> 16));
  // The stage gets the offsets negated, as 17-bit two's complement, while the set keeps them
  // positive. An offset of 4096 is sent as 131072 - 4096 = 126976, and 0 stays 0.
  c.dr.StageOffsetsSet(kAlgoStatStageBLC, ch, static_cast<uint32_t>(0 - o1) & 0x1FFFF,
                       static_cast<uint32_t>(0 - o2) & 0x1FFFF);
  c.dr.StageClipsSet(kAlgoStatStageBLC, ch, a.w[3], a.w[4]);
  return 0;
}
// One handler for two stages, told apart by the command code. Unlike BLCConfig it passes gain,
// offsets and clips through unscaled and keeps nothing in the set.
unsigned int IBLCConfig(sStatConfigCall const& c) {
  unsigned const stage = c.code == kAlgoCmdStatIBLCConfig ? kAlgoStatStageIBLC : kAlgoStatStageAFIBLC;
  c.dr.StageGainSet(stage, c.a.w[0], c.a.h[0]);
  c.dr.StageOffsetsSet(stage, c.a.w[0], c.a.w[1], c.a.w[2]);
  c.dr.StageClipsSet(stage, c.a.w[0], c.a.w[3], c.a.w[4]);
  return 0;
}
unsigned int CSCConfigSet(sStatConfigCall const& c) {
  c.dr.CSCSet(c.In<sFEStatCSCConfig>());
  // Read back after the set call, so the unit's set holds the coefficients the driver reports and
  // not the posted record. Reversing the two calls would keep the previous conversion.
  c.dr.CCMCoefficientsGet(c.s.cscCoeff);
  return 0;
}
unsigned int CSCConfigGet(sStatConfigCall const& c) {
  Answer<sFEStatCSCConfig>(c.record, [&](sFEStatCSCConfig* v) { c.dr.CSCGet(v); });
  return 0;
}
unsigned int CSC2ConfigSet(sStatConfigCall const& c) {
  c.dr.CSC2Set(c.In<sFEStatCSC2Config>());
  // The same set-then-read-back order as in CSCConfigSet, for the second conversion.
  c.dr.csc2CoefficientsGet(c.s.csc2Coeff);
  return 0;
}
unsigned int CSC2ConfigGet(sStatConfigCall const& c) {
  Answer<sFEStatCSC2Config>(c.record, [&](sFEStatCSC2Config* v) { c.dr.CSC2Get(v); });
  return 0;
}
unsigned int ColorHistConfigSet(sStatConfigCall const& c) {
  c.dr.SetColorHistConfig(c.In<sFEStatColorHistConfig>());
  return 0;
}
unsigned int ColorHistConfigGet(sStatConfigCall const& c) {
  Answer<sFEStatColorHistConfig>(c.record, [&](sFEStatColorHistConfig* v) { c.dr.GetColorHistConfig(v); });
  return 0;
}
unsigned int CSCGammaSet(sStatConfigCall const& c) {
  uint16_t table[kGammaEntries];
  // The size is h0 times 2 bytes, and StatConfigCmd has already limited h0 to 257, so at most 514
  // bytes land in the table. Entries past h0 stay uninitialised, so the driver must be given the
  // count with the table.
  std::memcpy(table, c.record, c.need);
  c.dr.SetCSCGamma(table, c.a.h[0]);
  return 0;
}
// Three scale and offset pairs plus one colour setting. Hist0ConfigGet reads the same parts back,
// so a field added to one belongs in the other.
unsigned int Hist0ConfigSet(sStatConfigCall const& c) {
  auto const h = c.In<sCFEStatHist0Config>();
  for (unsigned i = 0; i < 3; ++i) c.dr.HistogramScaleOffsetSet(i, h.scale[i], h.offset[i]);
  c.dr.HistogramConfig(h.colour);
  return 0;
}
unsigned int Hist0ConfigGet(sStatConfigCall const& c) {
  sCFEStatHist0Config h{};
  for (unsigned i = 0; i < 3; ++i) c.dr.HistogramScaleOffsetGet(i, &h.scale[i], &h.offset[i]);
  c.dr.HistogramConfigGet(&h.colour);
  std::memcpy(c.record, &h, sizeof h);
  return 0;
}
// Four scale and offset pairs and no colour setting, unlike histogram 0. The loop bound must match
// the arrays in the record.
unsigned int Hist1ConfigSet(sStatConfigCall const& c) {
  auto const h = c.In<sCFEStatHist1Config>();
  for (unsigned i = 0; i < 4; ++i) c.dr.Histogram1ScaleOffsetSet(i, h.scale[i], h.offset[i]);
  return 0;
}
unsigned int Hist1ConfigGet(sStatConfigCall const& c) {
  sCFEStatHist1Config h{};
  for (unsigned i = 0; i < 4; ++i) c.dr.Histogram1ScaleOffsetGet(i, &h.scale[i], &h.offset[i]);
  std::memcpy(c.record, &h, sizeof h);
  return 0;
}
unsigned int PixelOutputConfig(sStatConfigCall const& c) {
  // The order is swapped on purpose of the layout: the block carries destination then source, the
  // set holds source then destination. No driver call is made here.
  c.s.pixelOut[0] = c.a.w[1];
  c.s.pixelOut[1] = c.a.w[0];
  return 0;
}
unsigned int AF2DFilterCoefSet(sStatConfigCall const& c) {
  int16_t k[kAF2DCoeffs];
  std::memcpy(k, c.record, sizeof k);
  c.dr.SetAF2DFilterCoef(c.a.w[0], c.a.h[0], k);
  return 0;
}
unsigned int AF2DFilterCoefGet(sStatConfigCall const& c) {
  // Zeroed so that coefficients the driver does not fill in are returned as zero.
  int16_t k[kAF2DCoeffs] = {};
  c.dr.GetAF2DFilterCoef(c.a.w[0], c.a.h[0], k);
  std::memcpy(c.record, k, sizeof k);
  return 0;
}
unsigned int ThumbnailConfigSet(sStatConfigCall const& c) {
  auto const t = c.In<sCFEStatThumbnailConfig>();
  if (t.index >= kThumbnails) {
    int const dbgLevel = c.level;  // the level ALGO_CMD_ERR reads
    ALGO_CMD_ERR("command=%u: ch=%lu thumbnail %u out of range", c.cmd(), c.ch, static_cast<unsigned>(t.index));
    return kAlgoControlRefused;
  }
  sAlgoStatSet& s = c.s;
  // The enable flags are an array of 16-bit values in the header, so thumbnail 3 lies 6 bytes
  // after the first. The index must already be checked, as this offset is used for raw copies.
  size_t const on = offsetof(_FE_3A_Stats_Wendo, thumbnailEnabled) + 2 * t.index;
  uint16_t const was = HdrGet<uint16_t>(s, on);
  // The header's count moves only when the flag changes between zero and non-zero. Enabling a
  // thumbnail twice therefore counts it once, and the flag must be read before it is overwritten
  // below.
  if ((was != 0) != (t.enable != 0)) {
    uint32_t count = HdrGet<uint32_t>(s, offsetof(_FE_3A_Stats_Wendo, thumbnailCount));
    // A count already at zero stays there, as a decrement would wrap to 4294967295.
    count = t.enable ? count + 1 : (count ? count - 1 : 0);
    HdrPut(s, offsetof(_FE_3A_Stats_Wendo, thumbnailCount), count);
  }
  HdrPut<uint16_t>(s, on, t.enable);
  c.dr.StatThumbnailEnable(t.index, t.enable != 0);
  c.dr.StatThumbnailConfig(t.index, t.generation, t.input);
  return 0;
}
unsigned int ThumbnailDownsampleSet(sStatConfigCall const& c) {
  sAlgoStatSet& s = c.s;
  // The set keeps the factors as posted; the header and the driver both get the decimated ones, so
  // whoever parses the statistics sees the sizes in use. A factor of 16 with shift 1 is kept as 16
  // and sent as 8.
  s.thumbDownsample[0] = c.a.h[0];
  s.thumbDownsample[1] = c.a.h[1];
  uint16_t const x = static_cast<uint16_t>(c.a.h[0] >> s.sx), y = static_cast<uint16_t>(c.a.h[1] >> s.sy);
  HdrPut(s, offsetof(_FE_3A_Stats_Wendo, thumbnailDownX), x);
  HdrPut(s, offsetof(_FE_3A_Stats_Wendo, thumbnailDownY), y);
  c.dr.StatThumbnailDownsampleFactorSet(x, y);
  return 0;
}
unsigned int LocalhistConfigSet(sStatConfigCall const& c) {
  auto const l = c.In<sCFEStatLocalhistConfig>();
  sAlgoStatSet& s = c.s;
  // Kept undecimated, like the thumbnail factors. The shifted width and height are computed once
  // and given to both header and driver, so that the two agree.
  s.localHistBlock[0] = l.blockWidth;
  s.localHistBlock[1] = l.blockHeight;
  uint16_t const w = static_cast<uint16_t>(l.blockWidth >> s.sx), h = static_cast<uint16_t>(l.blockHeight >> s.sy);
  HdrPut(s, offsetof(_FE_3A_Stats_Wendo, localHistBlockW), w);
  HdrPut(s, offsetof(_FE_3A_Stats_Wendo, localHistBlockH), h);
  c.dr.StatLocalHistogramConfig(l.input);
  c.dr.StatLocalHistogramBlockSizeSet(w, h);
  return 0;
}
unsigned int AFHorzFiltCoefSet(sStatConfigCall const& c) {
  int16_t k[4][4];
  std::memcpy(k, c.record, sizeof k);
  c.dr.AFHorzFiltCoefSet(k);
  // Read back after programming, so the set holds the coefficients as the driver reports them.
  c.dr.AFHorzFiltCoefGet(c.s.afHorzCoeff);
  return 0;
}
unsigned int AFHorzFiltEnableSet(sStatConfigCall const& c) {
  c.dr.AFHorzFiltEnableSet(c.a.b[0] != 0, c.a.b[1] != 0, c.a.b[2] != 0, c.a.b[3] != 0);
  return 0;
}
unsigned int AFHorzFiltSumModeSet(sStatConfigCall const& c) {
  c.dr.AFHorzFiltSumModeSet(c.a.h[0], c.a.b[0] != 0, c.a.b[1] != 0, c.a.b[2] != 0, c.a.b[3] != 0);
  return 0;
}
unsigned int AFHorzFiltThdSet(sStatConfigCall const& c) {
  c.dr.AFHorzFiltThdSet(c.a.h[0], c.a.h[1], c.a.h[2], c.a.h[3]);
  return 0;
}
unsigned int FPNSConfigSet(sStatConfigCall const& c) {
  auto f = c.In<sCFEStatFPNSConfig>();
  // The posted words are kept unshifted. FPNSConfigProgram applies the decimation to a copy, so
  // this must come before that call, which reads them from the set.
  std::memcpy(c.s.fpnsConfig, f.value, sizeof c.s.fpnsConfig);
  CAlgoControl::FPNSConfigProgram(c.dr, c.s);
  return 0;
}
// The rectangle comes from the block's words w0 to w3, and the record only supplies the value for
// the driver's size call. The region programmed is clipped to the crop, while the kept rectangle
// stays as posted.
unsigned int FPNSSizeSet(sStatConfigCall const& c) {
  auto const z = c.In<sCFEStatFPNSSize>();
  sAlgoStatSet& s = c.s;
  sBTRect const r{c.a.w[0], c.a.w[1], c.a.w[2], c.a.w[3]};
  // Sums are taken in 64 bits so that a wrap is seen: x = 4294967295 with width 1 gives 4294967296
  // and is refused.
  bool const overflow = uint64_t{r.x} + r.width > 0xFFFFFFFFu || uint64_t{r.y} + r.height > 0xFFFFFFFFu;
  // The frame test applies only once both input dimensions are non-zero. It looks at the origin
  // alone; a rectangle that starts inside the frame and runs past it is accepted and its far edge
  // limited to the crop below.
  if (overflow || (s.inputW && s.inputH && (r.x >= s.inputW || r.y >= s.inputH))) {
    int const dbgLevel = c.level;  // the level ALGO_CMD_ERR reads
    ALGO_CMD_ERR("command=%u: ch=%lu region (%u,%u,%u,%u) outside the unit's frame", c.cmd(), c.ch, r.x, r.y, r.width,
                 r.height);
    return kAlgoControlRefused;
  }
  s.fpnsRect = r;
  // Converts to crop coordinates, signed because a region may start left of or above the crop.
  // With x = 100, width 200 and a crop from 160 with width 1920, the edges are -60 and 140, which
  // become 0 and 140.
  int64_t x0 = int64_t{r.x} - s.preIspCrop.x, y0 = int64_t{r.y} - s.preIspCrop.y;
  int64_t x1 = x0 + r.width, y1 = y0 + r.height;
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  // The far edges are at least 8, so a region wholly left of the crop gives 0 to 8. The crop limit
  // comes afterwards and wins when the crop is narrower than 8.
  x1 = x1 < 8 ? 8 : x1;
  y1 = y1 < 8 ? 8 : y1;
  // A zero crop dimension means there is no limit to apply; clipping to it would collapse the
  // region.
  if (s.preIspCrop.width && s.preIspCrop.height) {
    x1 = x1 > s.preIspCrop.width ? s.preIspCrop.width : x1;
    y1 = y1 > s.preIspCrop.height ? s.preIspCrop.height : y1;
  }
  c.dr.ComponentRegionSet(11, static_cast<uint16_t>(x0 >> s.sx), static_cast<uint16_t>(y0 >> s.sy),
                          static_cast<uint16_t>(x1 >> s.sx), static_cast<uint16_t>(y1 >> s.sy));
  // Height goes in the low 16 bits and width in the high 16, both decimated. They come from the
  // posted rectangle and not from the clipped edges. For 640 by 480 with both shifts 1 the word is
  // 320 << 16 | 240, or 0x014000F0.
  HdrPut<uint32_t>(s, offsetof(_FE_3A_Stats_Wendo, fpnsSizeWord),
                   ((r.height >> s.sy) & 0xFFFF) | (r.width >> s.sx) << 16);
  c.dr.FPNSSizeSet(z.value);
  return 0;
}
unsigned int LocalHistMetaDataEnable(sStatConfigCall const& c) {
  c.s.localHistMetaData = c.a.b[0] != 0;
  return 0;
}
unsigned int SlinMemSet(sStatConfigCall const& c) {
  uint32_t table[kSlinEntries];
  // The entries are packed from index 0 of the local table whatever the start entry is; h1 goes
  // only to the driver. StatConfigCmd bounds h0 + h1 by 257, so the copy fits.
  std::memcpy(table, c.record, c.need);
  c.dr.SLinMemAccess(kSlinStatChannel, table, c.a.h[1], c.a.h[0], true);
  return 0;
}
unsigned int OutputStatsConfig(sStatConfigCall const& c) {
  // Copies as many bytes as the set's array has, so that array must not grow larger than the
  // record type named in this command's row.
  std::memcpy(c.s.statOutFlags, c.record, sizeof c.s.statOutFlags);
  return 0;
}
// The shifts asked for; the statistics are programmed for them with the
// set's next frame. The decimator halves or not, one bit per axis: a
// larger shift is refused and changes nothing.
unsigned int DecimationConfig(sStatConfigCall const& c) {
  if (c.a.b[0] > 1 || c.a.b[1] > 1) {
    int const dbgLevel = c.level;  // the level ALGO_CMD_ERR reads
    ALGO_CMD_ERR("command=%u: ch=%lu decimation shifts %u, %u out of range", c.cmd(), c.ch,
                 static_cast<unsigned>(c.a.b[0]), static_cast<unsigned>(c.a.b[1]));
    return kAlgoControlRefused;
  }
  // Only the request is stored. The handlers here go on shifting by sx and sy, which this command
  // leaves alone, so settings posted before the change takes effect still use the old decimation.
  c.s.reqDecimX = c.a.b[0];
  c.s.reqDecimY = c.a.b[1];
  c.s.decimChanged = 1;
  return 0;
}
unsigned int DecimationClipPreserveSet(sStatConfigCall const& c) {
  c.dr.DecimationClipPreserveSet(c.a.b[0] != 0);
  return 0;
}
// The sum mode of each AF filter whose bit h0 has.
unsigned int AFYSumModeSet(sStatConfigCall const& c) {
  for (uint16_t i = 0; i < 16; ++i) {
    // A mask of 0x0005 sets filters 0 and 2 to the same mode and leaves the others as they were.
    // An empty mask makes no driver call and still succeeds.
    if (!(c.a.h[0] >> i & 1)) continue;
    if (c.code == kAlgoCmdAFBayerYSumModeSet)
      c.dr.AFBayerYSumModeSet(i, c.a.b[0], c.a.b[1]);
    else
      c.dr.AFCamYSumModeSet(i, c.a.b[0], c.a.b[1]);
  }
  return 0;
}
unsigned int AFSumEnableSet(sStatConfigCall const& c) {
  c.dr.AFSumEnableSet(c.a.b[0] != 0);
  return 0;
}
unsigned int AFSum2EnableSet(sStatConfigCall const& c) {
  c.dr.AFSum2EnableSet(c.a.b[0] != 0);
  return 0;
}
unsigned int AFCountValidPixEnableSet(sStatConfigCall const& c) {
  c.dr.AFCountValidPixEnableSet(c.a.b[0] != 0);
  return 0;
}
unsigned int AFCamYOutputFunctionSet(sStatConfigCall const& c) {
  c.dr.AFCamYOutputFunctionSet(c.a.b[0], c.a.b[1], c.a.b[2], c.a.b[3]);
  return 0;
}
unsigned int AFBayerYOutputFunctionSet(sStatConfigCall const& c) {
  c.dr.AFBayerYOutputFunctionSet(c.a.b[0], c.a.b[1], c.a.b[2], c.a.b[3], c.a.b[4], c.a.b[5]);
  return 0;
}
unsigned int PDPInfoSet(sStatConfigCall const& c) {
  // The row for this command uses the same 48-byte constant, so the checked length and the copied
  // length cannot drift apart.
  std::memcpy(c.s.pdpInfo, c.record, kPDPInfoSize);
  return 0;
}
unsigned int RawAvgModeEnable(sStatConfigCall const& c) {
  c.s.rawAvgMode = c.a.b[0] != 0;
  return 0;
}

// The commands: each id with the record it needs (its size in bytes, or a
// table's entry size by the block's count h0) and its handler.
struct sStatConfigRow {
  uint32_t code;
  uint32_t recordSize;
  // When set, recordSize is one entry's size and the block's h0 multiplies it.
  bool perEntry;
  unsigned int (*handler)(sStatConfigCall const&);
};
// A new command needs a row here, and one whose block carries an index or a table count also needs
// its range check in StatConfigCmd. Size 0 marks commands that use only the block's own fields.
constexpr sStatConfigRow kStatConfigRows[] = {
    {kAlgoCmdStatDPRConfig, 0, false, DPRConfig},
    {kAlgoCmdAWBAEPixelFilterSel, sizeof(sCFEStatPixelFilterSelect), false, PixelFilterSel},
    {kAlgoCmdStatTilePixelFilterSel, sizeof(sCFEStatPixelFilterSelect), false, PixelFilterSel},
    {kAlgoCmdStatLSCConfig, sizeof(sCLSCConfig), false, LSCConfig},
    {kAlgoCmdPixelFilterConfig, sizeof(sCFEStatPixelFilterConfig), false, PixelFilterConfig},
    {kAlgoCmdStatBLCConfig, 0, false, BLCConfig},
    {kAlgoCmdStatIBLCConfig, 0, false, IBLCConfig},
    {kAlgoCmdStatAFIBLCConfig, 0, false, IBLCConfig},
    {kAlgoCmdStatCSCConfigSet, sizeof(sFEStatCSCConfig), false, CSCConfigSet},
    {kAlgoCmdStatCSCConfigGet, sizeof(sFEStatCSCConfig), false, CSCConfigGet},
    {kAlgoCmdStatCSC2ConfigSet, sizeof(sFEStatCSC2Config), false, CSC2ConfigSet},
    {kAlgoCmdStatCSC2ConfigGet, sizeof(sFEStatCSC2Config), false, CSC2ConfigGet},
    {kAlgoCmdStatColorHistConfigSet, sizeof(sFEStatColorHistConfig), false, ColorHistConfigSet},
    {kAlgoCmdStatColorHistConfigGet, sizeof(sFEStatColorHistConfig), false, ColorHistConfigGet},
    {kAlgoCmdStatCSCGammaSet, sizeof(uint16_t), true, CSCGammaSet},
    {kAlgoCmdStatHist0ConfigSet, sizeof(sCFEStatHist0Config), false, Hist0ConfigSet},
    {kAlgoCmdStatHist0ConfigGet, sizeof(sCFEStatHist0Config), false, Hist0ConfigGet},
    {kAlgoCmdStatHist1ConfigSet, sizeof(sCFEStatHist1Config), false, Hist1ConfigSet},
    {kAlgoCmdStatHist1ConfigGet, sizeof(sCFEStatHist1Config), false, Hist1ConfigGet},
    {kAlgoCmdStatPixelOutputConfig, 0, false, PixelOutputConfig},
    {kAlgoCmdAF2DFilterCoefSet, kAF2DCoeffs * sizeof(int16_t), false, AF2DFilterCoefSet},
    {kAlgoCmdAF2DFilterCoefGet, kAF2DCoeffs * sizeof(int16_t), false, AF2DFilterCoefGet},
    {kAlgoCmdStatThumbnailConfigSet, sizeof(sCFEStatThumbnailConfig), false, ThumbnailConfigSet},
    {kAlgoCmdStatThumbnailDownsampleSet, 0, false, ThumbnailDownsampleSet},
    {kAlgoCmdStatLocalhistConfigSet, sizeof(sCFEStatLocalhistConfig), false, LocalhistConfigSet},
    {kAlgoCmdAFHorzFiltCoefSet, 16 * sizeof(int16_t), false, AFHorzFiltCoefSet},
    {kAlgoCmdAFHorzFiltEnableSet, 0, false, AFHorzFiltEnableSet},
    {kAlgoCmdAFHorzFiltSumModeSet, 0, false, AFHorzFiltSumModeSet},
    {kAlgoCmdAFHorzFiltThdSet, 0, false, AFHorzFiltThdSet},
    {kAlgoCmdFPNSConfigSet, sizeof(sCFEStatFPNSConfig), false, FPNSConfigSet},
    {kAlgoCmdFPNSSizeSet, sizeof(sCFEStatFPNSSize), false, FPNSSizeSet},
    {kAlgoCmdStatLocalHistMetaDataEnable, 0, false, LocalHistMetaDataEnable},
    {kAlgoCmdStatSlinMemSet, sizeof(uint32_t), true, SlinMemSet},
    {kAlgoCmdOutputStatsConfig, sizeof(sCFEStatsOutConfig), false, OutputStatsConfig},
    {kAlgoCmdStatDecimationConfig, 0, false, DecimationConfig},
    {kAlgoCmdStatDecimationClipPreserveSet, 0, false, DecimationClipPreserveSet},
    {kAlgoCmdAFBayerYSumModeSet, 0, false, AFYSumModeSet},
    {kAlgoCmdAFSumEnableSet, 0, false, AFSumEnableSet},
    {kAlgoCmdAFSum2EnableSet, 0, false, AFSum2EnableSet},
    {kAlgoCmdAFCountValidPixEnableSet, 0, false, AFCountValidPixEnableSet},
    {kAlgoCmdAFCamYSumModeSet, 0, false, AFYSumModeSet},
    {kAlgoCmdAFCamYOutputFunctionSet, 0, false, AFCamYOutputFunctionSet},
    {kAlgoCmdAFBayerYOutputFunctionSet, 0, false, AFBayerYOutputFunctionSet},
    {kAlgoCmdStatPDPInfoSet, kPDPInfoSize, false, PDPInfoSet},
    {kAlgoCmdRawAvgModeEnable, 0, false, RawAvgModeEnable},
};

// A linear search that returns the first match, so a second row with the same code would not be
// reached. An unknown code gives null.
sStatConfigRow const* StatConfigRow(uint32_t code) {
  for (sStatConfigRow const& r : kStatConfigRows)
    if (r.code == code) return &r;
  return nullptr;
}

// The record a command needs: the row's size, a table's by its count.
uint32_t RecordNeed(sStatConfigRow const* row, sAlgoCmdStatConfig const& a) {
  // An unknown command needs no record, so the caller's length check passes it on to the refusal
  // that follows.
  if (!row) return 0;
  return row->perEntry ? uint32_t{a.h[0]} * row->recordSize : row->recordSize;
}

}  // namespace

unsigned int CAlgoControl::StatConfigPost(uint32_t id, unsigned long ch, sAlgoCmdStatConfig* block) {
  // Checked before the channel is written into the poster's block, which this call modifies.
  if (!block) return kAlgoControlRefused;
  block->head.channel = ch;
  return Post(id, block, sizeof *block, block, sizeof *block);
}

void CAlgoControl::FPNSConfigProgram(IAlgoStatWindowDriver& d, sAlgoStatSet const& s) {
  uint32_t v[15];
  // Works on a copy, because shifting the set's words in place would decimate them again at the
  // next call. Words 4 to 7 take the horizontal shift and 8 to 11 the vertical one; the other
  // seven go out unchanged. With sx = 1 a word 5 of 200 is sent as 100.
  std::memcpy(v, s.fpnsConfig, sizeof v);
  for (unsigned i = 4; i < 8; ++i) v[i] >>= s.sx;
  for (unsigned i = 8; i < 12; ++i) v[i] >>= s.sy;
  d.FPNSConfigSet(v);
}

// Resets the kept settings only and calls no driver. It also covers the face, bracket and
// floating-region state, which the handlers above do not write. Decimation shifts, crop, input
// size and the header pointer are left as they are.
void CAlgoControl::StatConfigDefaults(sAlgoStatSet& s) {
  s.pixelOut[0] = 7;
  s.pixelOut[1] = 0;
  for (unsigned c = 0; c < 4; ++c) {
    s.blcGain[c] = 4096;
    s.blcOffset1[c] = s.blcOffset2[c] = 0;
  }
  std::memset(s.lscInterval, 0, sizeof s.lscInterval);
  std::memset(s.lscOffset, 0, sizeof s.lscOffset);
  std::memset(s.lscSpacing, 0, sizeof s.lscSpacing);
  std::memset(s.cscCoeff, 0, sizeof s.cscCoeff);
  std::memset(s.csc2Coeff, 0, sizeof s.csc2Coeff);
  std::memset(s.afHorzCoeff, 0, sizeof s.afHorzCoeff);
  s.thumbDownsample[0] = s.thumbDownsample[1] = 0;
  s.localHistBlock[0] = s.localHistBlock[1] = 0;
  std::memset(s.fpnsConfig, 0, sizeof s.fpnsConfig);
  s.fpnsRect = {};
  // Flags at even positions start on and those at odd positions off: 1, 0, 1, 0, 1, 0, 1, 0, 1.
  for (unsigned i = 0; i < 9; ++i) s.statOutFlags[i] = (i & 1) ? 0 : 1;
  std::memset(s.pdpInfo, 0, sizeof s.pdpInfo);
  s.localHistMetaData = s.rawAvgMode = 0;
  s.cropScaleA = s.cropScaleB = 0;
  s.cropScaleSet = 0;
  s.faceIndex = 0xFFFF;
  s.faceScale = 4096;
  s.faceAFEnable = s.faceAFChanged = 0;
  s.faceRect = s.faceReadBack = {};
  s.faceSrcOverride = 0;
  s.faceSrcChannel = 0;
  s.bracketConfigured = 0;
  for (sBTRect& r : s.bracketRect) r = {};
  s.floatIndex = 0xFFFF;
  s.floatRect = {};
  s.awbFaceRect = {};
  std::memset(s.faceNorm, 0, sizeof s.faceNorm);
  s.faceDiag = 0;
  s.faceSizeOK = 0;
  for (auto& a : s.savedAF) a = {0, {}};
  s.bracketRestore = 0;
}

// Fields of the block by command (b: bytes, h: 16-bit, w: 32-bit values;
// "record": the poster's record of the command's type):
//   115 w0 colour channel, b0 value, h0 threshold;   119 w0 window, record;
//   120 record;  123 record;  124 record;
//   125 w0 colour, h0 gain, w1/w2 offsets, w3/w4 clips, w5 white, h1 bits;
//   126, 127 w0 colour, h0 gain, w1/w2 offsets, w3/w4 clips;
//   128-133, 135-138 record (the getters write it);
//   134 record of h0 entries;  139 w0 destination, w1 source;
//   144, 145 w0 colour space, h0 set, record of 9 coefficients;
//   146 record;  147 h0 x, h1 y;  148 record;  149 record of 16 coefficients;
//   150 b0-b3;  151 h0 mask, b0-b3;  152 h0-h3;  154 record;
//   155 w0-w3 rectangle, record;  156, 162, 164-166, 174 b0;
//   157 record of h0 entries from entry h1;  159 record;  160 b0 x, b1 y;
//   163, 167 h0 mask, b0, b1;  168 b0-b3;  169 b0-b5;  171 record (48 bytes).
unsigned int CAlgoControl::StatConfigCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  sAlgoCmdStatConfig a;
  // The block is copied once, so the checks below and the handler work on the same values and
  // alignment of the arguments does not matter.
  std::memcpy(&a, args, sizeof a);
  unsigned const cmd = static_cast<unsigned>(code);
  // Must precede everything else that uses the unit, as it later indexes the channel's sets and
  // selects the driver.
  if (a.unit >= kUnits) {
    ALGO_CMD_ERR("command=%u: ch=%lu statistics unit %u out of range", cmd, ch, static_cast<unsigned>(a.unit));
    return kAlgoControlRefused;
  }
  // Indexes and counts first, then the record.
  bool const colour = code == kAlgoCmdStatBLCConfig || code == kAlgoCmdStatIBLCConfig ||
                      code == kAlgoCmdStatAFIBLCConfig;
  // BLCConfig indexes the set's per-colour arrays with w0 and relies on this test.
  if (colour && a.w[0] >= kColourChannels) {
    ALGO_CMD_ERR("command=%u: ch=%lu colour channel %u out of range", cmd, ch, a.w[0]);
    return kAlgoControlRefused;
  }
  if (code == kAlgoCmdAWBAEPixelFilterSel && a.w[0] >= kAeWindows) {
    ALGO_CMD_ERR("command=%u: ch=%lu window %u out of range", cmd, ch, a.w[0]);
    return kAlgoControlRefused;
  }
  // Start and count are added in 32 bits so the sum cannot wrap: 256 entries from entry 1 are
  // accepted, 256 from entry 2 are refused.
  if ((code == kAlgoCmdStatCSCGammaSet && a.h[0] > kGammaEntries) ||
      (code == kAlgoCmdStatSlinMemSet && uint32_t{a.h[0]} + a.h[1] > kSlinEntries)) {
    ALGO_CMD_ERR("command=%u: ch=%lu table of %u entries from %u past its memory", cmd, ch,
                 static_cast<unsigned>(a.h[0]), code == kAlgoCmdStatSlinMemSet ? static_cast<unsigned>(a.h[1]) : 0u);
    return kAlgoControlRefused;
  }
  sStatConfigRow const* row = StatConfigRow(code);
  uint32_t const need = RecordNeed(row, a);
  uint8_t* record = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(a.record));
  // A longer record is accepted and the extra bytes ignored. When nothing is needed, a null
  // address is fine.
  if (need && (!record || a.length < need)) {
    ALGO_CMD_ERR("command=%u: ch=%lu record of %u bytes, %u needed", cmd, ch, record ? a.length : 0u, need);
    return kAlgoControlRefused;
  }
  if (!row) return kAlgoControlRefused;
  IAlgoStatWindowDriver* drv = StatWindows(ch, a.unit);
  // A driver-less unit keeps its settings; the calls below go nowhere.
  IAlgoStatWindowDriver none;
  return row->handler({code, ch, a, record, need, d->stat[a.unit], drv ? *drv : none, DbgLevelGet()});
}
