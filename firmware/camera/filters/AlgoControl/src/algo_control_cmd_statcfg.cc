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

constexpr unsigned kUnits = 2, kColourChannels = 4, kAeWindows = 8, kPixelFilters = 8, kThumbnails = 6;
constexpr uint32_t kGammaEntries = 257, kSlinEntries = 257, kAF2DCoeffs = 9, kPDPInfoSize = 48;
// The linearisation channel of the statistics.
constexpr uint32_t kSlinStatChannel = 4;

template <typename T>
void HdrPut(sAlgoStatSet& s, size_t offset, T value) {
  if (s.header) std::memcpy(s.header + offset, &value, sizeof value);
}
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
  T v;
  std::memcpy(&v, record, sizeof v);
  return v;
}
template <typename T, typename F>
void Answer(uint8_t* record, F const& get) {
  T v{};
  get(&v);
  std::memcpy(record, &v, sizeof v);
}

// The record a command needs: its length in bytes, whether a getter
// writes it.
struct sRecordNeed {
  uint32_t code;
  uint32_t size;
};
constexpr sRecordNeed kRecords[] = {
    {kAlgoCmdAWBAEPixelFilterSel, sizeof(sCFEStatPixelFilterSelect)},
    {kAlgoCmdStatTilePixelFilterSel, sizeof(sCFEStatPixelFilterSelect)},
    {kAlgoCmdStatLSCConfig, sizeof(sCLSCConfig)},
    {kAlgoCmdPixelFilterConfig, sizeof(sCFEStatPixelFilterConfig)},
    {kAlgoCmdStatCSCConfigSet, sizeof(sFEStatCSCConfig)},
    {kAlgoCmdStatCSCConfigGet, sizeof(sFEStatCSCConfig)},
    {kAlgoCmdStatCSC2ConfigSet, sizeof(sFEStatCSC2Config)},
    {kAlgoCmdStatCSC2ConfigGet, sizeof(sFEStatCSC2Config)},
    {kAlgoCmdStatColorHistConfigSet, sizeof(sFEStatColorHistConfig)},
    {kAlgoCmdStatColorHistConfigGet, sizeof(sFEStatColorHistConfig)},
    {kAlgoCmdStatHist0ConfigSet, sizeof(sCFEStatHist0Config)},
    {kAlgoCmdStatHist0ConfigGet, sizeof(sCFEStatHist0Config)},
    {kAlgoCmdStatHist1ConfigSet, sizeof(sCFEStatHist1Config)},
    {kAlgoCmdStatHist1ConfigGet, sizeof(sCFEStatHist1Config)},
    {kAlgoCmdAF2DFilterCoefSet, kAF2DCoeffs * sizeof(int16_t)},
    {kAlgoCmdAF2DFilterCoefGet, kAF2DCoeffs * sizeof(int16_t)},
    {kAlgoCmdStatThumbnailConfigSet, sizeof(sCFEStatThumbnailConfig)},
    {kAlgoCmdStatLocalhistConfigSet, sizeof(sCFEStatLocalhistConfig)},
    {kAlgoCmdAFHorzFiltCoefSet, 16 * sizeof(int16_t)},
    {kAlgoCmdFPNSConfigSet, sizeof(sCFEStatFPNSConfig)},
    {kAlgoCmdFPNSSizeSet, sizeof(sCFEStatFPNSSize)},
    {kAlgoCmdOutputStatsConfig, sizeof(sCFEStatsOutConfig)},
    {kAlgoCmdStatPDPInfoSet, kPDPInfoSize},
};

uint32_t RecordNeed(uint32_t code, sAlgoCmdStatConfig const& a) {
  // The tables' lengths follow their counts.
  if (code == kAlgoCmdStatCSCGammaSet) return uint32_t{a.h[0]} * sizeof(uint16_t);
  if (code == kAlgoCmdStatSlinMemSet) return uint32_t{a.h[0]} * sizeof(uint32_t);
  for (sRecordNeed const& r : kRecords)
    if (r.code == code) return r.size;
  return 0;
}

}  // namespace

unsigned int CAlgoControl::StatConfigPost(uint32_t id, unsigned long ch, sAlgoCmdStatConfig* block) {
  if (!block) return kAlgoControlRefused;
  block->head.channel = ch;
  return Post(id, block, sizeof *block, block, sizeof *block);
}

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
  std::memcpy(&a, args, sizeof a);
  unsigned const cmd = static_cast<unsigned>(code);
  if (a.unit >= kUnits) {
    ALGO_CMD_ERR("command=%u: ch=%lu statistics unit %u out of range", cmd, ch, static_cast<unsigned>(a.unit));
    return kAlgoControlRefused;
  }
  // Indexes and counts first, then the record.
  bool const colour = code == kAlgoCmdStatBLCConfig || code == kAlgoCmdStatIBLCConfig ||
                      code == kAlgoCmdStatAFIBLCConfig;
  if (colour && a.w[0] >= kColourChannels) {
    ALGO_CMD_ERR("command=%u: ch=%lu colour channel %u out of range", cmd, ch, a.w[0]);
    return kAlgoControlRefused;
  }
  if (code == kAlgoCmdAWBAEPixelFilterSel && a.w[0] >= kAeWindows) {
    ALGO_CMD_ERR("command=%u: ch=%lu window %u out of range", cmd, ch, a.w[0]);
    return kAlgoControlRefused;
  }
  if ((code == kAlgoCmdStatCSCGammaSet && a.h[0] > kGammaEntries) ||
      (code == kAlgoCmdStatSlinMemSet && uint32_t{a.h[0]} + a.h[1] > kSlinEntries)) {
    ALGO_CMD_ERR("command=%u: ch=%lu table of %u entries from %u past its memory", cmd, ch,
                 static_cast<unsigned>(a.h[0]), code == kAlgoCmdStatSlinMemSet ? static_cast<unsigned>(a.h[1]) : 0u);
    return kAlgoControlRefused;
  }
  uint32_t const need = RecordNeed(code, a);
  uint8_t* record = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(a.record));
  if (need && (!record || a.length < need)) {
    ALGO_CMD_ERR("command=%u: ch=%lu record of %u bytes, %u needed", cmd, ch, record ? a.length : 0u, need);
    return kAlgoControlRefused;
  }
  sAlgoStatSet& s = d->stat[a.unit];
  IAlgoStatWindowDriver* drv = StatWindows(ch, a.unit);
  // A driver-less unit keeps its settings; the calls below go nowhere.
  IAlgoStatWindowDriver none;
  IAlgoStatWindowDriver& dr = drv ? *drv : none;
  switch (code) {
    case kAlgoCmdStatDPRConfig:
      dr.DPRThresholdSet(a.w[0], a.b[0], a.h[0]);
      return 0;
    case kAlgoCmdAWBAEPixelFilterSel:
    case kAlgoCmdStatTilePixelFilterSel: {
      sCFEStatPixelFilterSelect p;
      std::memcpy(&p, record, sizeof p);
      if (code == kAlgoCmdAWBAEPixelFilterSel)
        dr.AWBAEPixelFilterSel(a.w[0], p.select[0], p.select[1], p.select[2], p.select[3]);
      else
        dr.TilePixelFilterSel(p.select[0], p.select[1], p.select[2], p.select[3]);
      return 0;
    }
    case kAlgoCmdStatLSCConfig: {
      sCLSCConfig c;
      std::memcpy(&c, record, sizeof c);
      s.lscInterval[0] = c.gridIntervalX;
      s.lscInterval[1] = c.gridIntervalY;
      s.lscOffset[0] = c.gridOffsetX;
      s.lscOffset[1] = c.gridOffsetY;
      s.lscSpacing[0] = c.gridSpacingX;
      s.lscSpacing[1] = c.gridSpacingY;
      uint32_t const ix = c.gridIntervalX >> s.sx, iy = c.gridIntervalY >> s.sy;
      dr.LSCGridIntervalSet(static_cast<uint32_t>((uint64_t{1} << 32) / (ix + 1)),
                            static_cast<uint32_t>((uint64_t{1} << 32) / (iy + 1)));
      // The first grid point's phase in 1/2^16 of an interval, rounded.
      auto offset = [](uint32_t crop, uint32_t off, unsigned shift, uint32_t interval) -> uint32_t {
        if (!interval) return 0;
        uint64_t const p = uint64_t{(crop + off) >> shift} << 17;
        return static_cast<uint32_t>((p / interval / 2 + 1) / 2);
      };
      dr.LSCGridOffsetSet(offset(s.preIspCrop.x, c.gridOffsetX, s.sx, ix),
                          offset(s.preIspCrop.y, c.gridOffsetY, s.sy, iy));
      dr.LSCGridSpacingSet(static_cast<uint16_t>(c.gridSpacingX >> s.sx),
                           static_cast<uint16_t>(c.gridSpacingY >> s.sy));
      dr.LSCConfigFirstPix(c.firstPixel);
      dr.LSCTableSet(c.tableAddress, c.tableSize);
      return 0;
    }
    case kAlgoCmdPixelFilterConfig: {
      sCFEStatPixelFilterConfig c;
      std::memcpy(&c, record, sizeof c);
      if (c.index >= kPixelFilters) {
        ALGO_CMD_ERR("command=%u: ch=%lu pixel filter %u out of range", cmd, ch, c.index);
        return kAlgoControlRefused;
      }
      dr.PixelFilterConfig(c.index, c.colour, c.condition, c.enable != 0);
      dr.PixelFilterLumaMinMaxConfig(c.index, c.lumaMin, c.lumaMax);
      dr.PixelFilterWinConfig(c.index, c.window, c.windowParam);
      return 0;
    }
    case kAlgoCmdStatBLCConfig: {
      uint32_t k = 0;
      uint32_t const bits = a.h[1];
      if (!AlgoNormalisingGain(bits, a.w[1], a.w[5], &k)) {
        ALGO_CMD_ERR("command=%u: ch=%lu black level %u, white %u of %u bits cannot be normalised", cmd, ch, a.w[1],
                     a.w[5], bits);
        return kAlgoControlRefused;
      }
      unsigned const c = a.w[0];
      unsigned const shift = 16 - bits;
      uint64_t const o1 = uint64_t{a.w[1]} << shift, o2 = uint64_t{a.w[2]} << shift;
      s.blcGain[c] = k;
      s.blcOffset1[c] = static_cast<uint32_t>(o1);
      s.blcOffset2[c] = static_cast<uint32_t>(o2);
      dr.StageGainSet(kAlgoStatStageBLC, c, static_cast<uint16_t>((uint64_t{k} * a.h[0]) >> 16));
      dr.StageOffsetsSet(kAlgoStatStageBLC, c, static_cast<uint32_t>(0 - o1) & 0x1FFFF,
                         static_cast<uint32_t>(0 - o2) & 0x1FFFF);
      dr.StageClipsSet(kAlgoStatStageBLC, c, a.w[3], a.w[4]);
      return 0;
    }
    case kAlgoCmdStatIBLCConfig:
    case kAlgoCmdStatAFIBLCConfig: {
      unsigned const stage = code == kAlgoCmdStatIBLCConfig ? kAlgoStatStageIBLC : kAlgoStatStageAFIBLC;
      dr.StageGainSet(stage, a.w[0], a.h[0]);
      dr.StageOffsetsSet(stage, a.w[0], a.w[1], a.w[2]);
      dr.StageClipsSet(stage, a.w[0], a.w[3], a.w[4]);
      return 0;
    }
    case kAlgoCmdStatCSCConfigSet:
      dr.CSCSet(Record<sFEStatCSCConfig>(record));
      dr.CCMCoefficientsGet(s.cscCoeff);
      return 0;
    case kAlgoCmdStatCSCConfigGet:
      Answer<sFEStatCSCConfig>(record, [&](sFEStatCSCConfig* c) { dr.CSCGet(c); });
      return 0;
    case kAlgoCmdStatCSC2ConfigSet:
      dr.CSC2Set(Record<sFEStatCSC2Config>(record));
      dr.csc2CoefficientsGet(s.csc2Coeff);
      return 0;
    case kAlgoCmdStatCSC2ConfigGet:
      Answer<sFEStatCSC2Config>(record, [&](sFEStatCSC2Config* c) { dr.CSC2Get(c); });
      return 0;
    case kAlgoCmdStatColorHistConfigSet:
      dr.SetColorHistConfig(Record<sFEStatColorHistConfig>(record));
      return 0;
    case kAlgoCmdStatColorHistConfigGet:
      Answer<sFEStatColorHistConfig>(record, [&](sFEStatColorHistConfig* c) { dr.GetColorHistConfig(c); });
      return 0;
    case kAlgoCmdStatCSCGammaSet: {
      uint16_t table[kGammaEntries];
      std::memcpy(table, record, need);
      dr.SetCSCGamma(table, a.h[0]);
      return 0;
    }
    case kAlgoCmdStatHist0ConfigSet: {
      sCFEStatHist0Config c;
      std::memcpy(&c, record, sizeof c);
      for (unsigned i = 0; i < 3; ++i) dr.HistogramScaleOffsetSet(i, c.scale[i], c.offset[i]);
      dr.HistogramConfig(c.colour);
      return 0;
    }
    case kAlgoCmdStatHist0ConfigGet: {
      sCFEStatHist0Config c{};
      for (unsigned i = 0; i < 3; ++i) dr.HistogramScaleOffsetGet(i, &c.scale[i], &c.offset[i]);
      dr.HistogramConfigGet(&c.colour);
      std::memcpy(record, &c, sizeof c);
      return 0;
    }
    case kAlgoCmdStatHist1ConfigSet: {
      sCFEStatHist1Config c;
      std::memcpy(&c, record, sizeof c);
      for (unsigned i = 0; i < 4; ++i) dr.Histogram1ScaleOffsetSet(i, c.scale[i], c.offset[i]);
      return 0;
    }
    case kAlgoCmdStatHist1ConfigGet: {
      sCFEStatHist1Config c{};
      for (unsigned i = 0; i < 4; ++i) dr.Histogram1ScaleOffsetGet(i, &c.scale[i], &c.offset[i]);
      std::memcpy(record, &c, sizeof c);
      return 0;
    }
    case kAlgoCmdStatPixelOutputConfig:
      s.pixelOut[0] = a.w[1];
      s.pixelOut[1] = a.w[0];
      return 0;
    case kAlgoCmdAF2DFilterCoefSet: {
      int16_t c[kAF2DCoeffs];
      std::memcpy(c, record, sizeof c);
      dr.SetAF2DFilterCoef(a.w[0], a.h[0], c);
      return 0;
    }
    case kAlgoCmdAF2DFilterCoefGet: {
      int16_t c[kAF2DCoeffs] = {};
      dr.GetAF2DFilterCoef(a.w[0], a.h[0], c);
      std::memcpy(record, c, sizeof c);
      return 0;
    }
    case kAlgoCmdStatThumbnailConfigSet: {
      sCFEStatThumbnailConfig c;
      std::memcpy(&c, record, sizeof c);
      if (c.index >= kThumbnails) {
        ALGO_CMD_ERR("command=%u: ch=%lu thumbnail %u out of range", cmd, ch, static_cast<unsigned>(c.index));
        return kAlgoControlRefused;
      }
      size_t const on = offsetof(_FE_3A_Stats_Wendo, thumbnailEnabled) + 2 * c.index;
      uint16_t const was = HdrGet<uint16_t>(s, on);
      if ((was != 0) != (c.enable != 0)) {
        uint32_t count = HdrGet<uint32_t>(s, offsetof(_FE_3A_Stats_Wendo, thumbnailCount));
        count = c.enable ? count + 1 : (count ? count - 1 : 0);
        HdrPut(s, offsetof(_FE_3A_Stats_Wendo, thumbnailCount), count);
      }
      HdrPut<uint16_t>(s, on, c.enable);
      dr.StatThumbnailEnable(c.index, c.enable != 0);
      dr.StatThumbnailConfig(c.index, c.generation, c.input);
      return 0;
    }
    case kAlgoCmdStatThumbnailDownsampleSet: {
      s.thumbDownsample[0] = a.h[0];
      s.thumbDownsample[1] = a.h[1];
      uint16_t const x = static_cast<uint16_t>(a.h[0] >> s.sx), y = static_cast<uint16_t>(a.h[1] >> s.sy);
      HdrPut(s, offsetof(_FE_3A_Stats_Wendo, thumbnailDownX), x);
      HdrPut(s, offsetof(_FE_3A_Stats_Wendo, thumbnailDownY), y);
      dr.StatThumbnailDownsampleFactorSet(x, y);
      return 0;
    }
    case kAlgoCmdStatLocalhistConfigSet: {
      sCFEStatLocalhistConfig c;
      std::memcpy(&c, record, sizeof c);
      s.localHistBlock[0] = c.blockWidth;
      s.localHistBlock[1] = c.blockHeight;
      uint16_t const w = static_cast<uint16_t>(c.blockWidth >> s.sx), h = static_cast<uint16_t>(c.blockHeight >> s.sy);
      HdrPut(s, offsetof(_FE_3A_Stats_Wendo, localHistBlockW), w);
      HdrPut(s, offsetof(_FE_3A_Stats_Wendo, localHistBlockH), h);
      dr.StatLocalHistogramConfig(c.input);
      dr.StatLocalHistogramBlockSizeSet(w, h);
      return 0;
    }
    case kAlgoCmdAFHorzFiltCoefSet: {
      int16_t c[4][4];
      std::memcpy(c, record, sizeof c);
      dr.AFHorzFiltCoefSet(c);
      dr.AFHorzFiltCoefGet(s.afHorzCoeff);
      return 0;
    }
    case kAlgoCmdAFHorzFiltEnableSet:
      dr.AFHorzFiltEnableSet(a.b[0] != 0, a.b[1] != 0, a.b[2] != 0, a.b[3] != 0);
      return 0;
    case kAlgoCmdAFHorzFiltSumModeSet:
      dr.AFHorzFiltSumModeSet(a.h[0], a.b[0] != 0, a.b[1] != 0, a.b[2] != 0, a.b[3] != 0);
      return 0;
    case kAlgoCmdAFHorzFiltThdSet:
      dr.AFHorzFiltThdSet(a.h[0], a.h[1], a.h[2], a.h[3]);
      return 0;
    case kAlgoCmdFPNSConfigSet: {
      sCFEStatFPNSConfig c;
      std::memcpy(&c, record, sizeof c);
      std::memcpy(s.fpnsConfig, c.value, sizeof s.fpnsConfig);
      for (unsigned i = 4; i < 8; ++i) c.value[i] >>= s.sx;
      for (unsigned i = 8; i < 12; ++i) c.value[i] >>= s.sy;
      dr.FPNSConfigSet(c.value);
      return 0;
    }
    case kAlgoCmdFPNSSizeSet: {
      sCFEStatFPNSSize z;
      std::memcpy(&z, record, sizeof z);
      sBTRect const r{a.w[0], a.w[1], a.w[2], a.w[3]};
      bool const overflow = uint64_t{r.x} + r.width > 0xFFFFFFFFu || uint64_t{r.y} + r.height > 0xFFFFFFFFu;
      if (overflow || (s.inputW && s.inputH && (r.x >= s.inputW || r.y >= s.inputH))) {
        ALGO_CMD_ERR("command=%u: ch=%lu region (%u,%u,%u,%u) outside the unit's frame", cmd, ch, r.x, r.y, r.width,
                     r.height);
        return kAlgoControlRefused;
      }
      s.fpnsRect = r;
      int64_t x0 = int64_t{r.x} - s.preIspCrop.x, y0 = int64_t{r.y} - s.preIspCrop.y;
      int64_t x1 = x0 + r.width, y1 = y0 + r.height;
      x0 = x0 < 0 ? 0 : x0;
      y0 = y0 < 0 ? 0 : y0;
      x1 = x1 < 8 ? 8 : x1;
      y1 = y1 < 8 ? 8 : y1;
      if (s.preIspCrop.width && s.preIspCrop.height) {
        x1 = x1 > s.preIspCrop.width ? s.preIspCrop.width : x1;
        y1 = y1 > s.preIspCrop.height ? s.preIspCrop.height : y1;
      }
      dr.ComponentRegionSet(11, static_cast<uint16_t>(x0 >> s.sx), static_cast<uint16_t>(y0 >> s.sy),
                            static_cast<uint16_t>(x1 >> s.sx), static_cast<uint16_t>(y1 >> s.sy));
      HdrPut<uint32_t>(s, offsetof(_FE_3A_Stats_Wendo, fpnsSizeWord),
                       ((r.height >> s.sy) & 0xFFFF) | (r.width >> s.sx) << 16);
      dr.FPNSSizeSet(z.value);
      return 0;
    }
    case kAlgoCmdStatLocalHistMetaDataEnable:
      s.localHistMetaData = a.b[0] != 0;
      return 0;
    case kAlgoCmdStatSlinMemSet: {
      uint32_t table[kSlinEntries];
      std::memcpy(table, record, need);
      dr.SLinMemAccess(kSlinStatChannel, table, a.h[1], a.h[0], true);
      return 0;
    }
    case kAlgoCmdOutputStatsConfig:
      std::memcpy(s.statOutFlags, record, sizeof s.statOutFlags);
      return 0;
    case kAlgoCmdStatDecimationConfig:
      s.reqDecimX = a.b[0];
      s.reqDecimY = a.b[1];
      s.decimChanged = 1;
      return 0;
    case kAlgoCmdStatDecimationClipPreserveSet:
      dr.DecimationClipPreserveSet(a.b[0] != 0);
      return 0;
    case kAlgoCmdAFBayerYSumModeSet:
    case kAlgoCmdAFCamYSumModeSet:
      for (uint16_t i = 0; i < 16; ++i) {
        if (!(a.h[0] >> i & 1)) continue;
        if (code == kAlgoCmdAFBayerYSumModeSet)
          dr.AFBayerYSumModeSet(i, a.b[0], a.b[1]);
        else
          dr.AFCamYSumModeSet(i, a.b[0], a.b[1]);
      }
      return 0;
    case kAlgoCmdAFSumEnableSet:
      dr.AFSumEnableSet(a.b[0] != 0);
      return 0;
    case kAlgoCmdAFSum2EnableSet:
      dr.AFSum2EnableSet(a.b[0] != 0);
      return 0;
    case kAlgoCmdAFCountValidPixEnableSet:
      dr.AFCountValidPixEnableSet(a.b[0] != 0);
      return 0;
    case kAlgoCmdAFCamYOutputFunctionSet:
      dr.AFCamYOutputFunctionSet(a.b[0], a.b[1], a.b[2], a.b[3]);
      return 0;
    case kAlgoCmdAFBayerYOutputFunctionSet:
      dr.AFBayerYOutputFunctionSet(a.b[0], a.b[1], a.b[2], a.b[3], a.b[4], a.b[5]);
      return 0;
    case kAlgoCmdStatPDPInfoSet:
      std::memcpy(s.pdpInfo, record, kPDPInfoSize);
      return 0;
    case kAlgoCmdRawAvgModeEnable:
      s.rawAvgMode = a.b[0] != 0;
      return 0;
    default:
      return kAlgoControlRefused;
  }
}
