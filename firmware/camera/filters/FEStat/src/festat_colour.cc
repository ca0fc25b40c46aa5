#include "camera/festat_colour.h"

#include <initializer_list>

#include "camera/festat_af_config.h"
#include "camera/festat_commands.h"
#include "camera/festat_layout.h"

namespace {

// The low 16 bits of (a x b) >> shift.
int16_t Scaled(int32_t a, uint64_t b, unsigned shift) {
  return static_cast<int16_t>((static_cast<int64_t>(a) * static_cast<int64_t>(b & 0xFFFFFFFFull)) >> shift);
}

// Rows of the built-in linearisation table; the entries between two rows
// lie on the straight line between them.
struct sSlinRow {
  uint32_t index, value;
};
constexpr sSlinRow kSlinRows[] = {{0, 0},       {1, 256},     {2, 512},     {3, 768},     {4, 1012},
                                  {5, 1265},    {8, 2024},    {16, 4067},   {32, 8166},   {64, 16364},
                                  {128, 32760}, {192, 49156}, {255, 65296}, {256, 65535}};

}  // namespace

sFEStatGains FEStatGainsCompute(uint16_t frameGain, uint64_t digitalGain, uint32_t gainFactor, uint32_t redCorrection,
                                uint32_t blueCorrection) {
  sFEStatGains k{};
  k.input = static_cast<uint32_t>(static_cast<float>(uint32_t{frameGain} * 16u) * kFEStatHeadroomOut + 0.5f);
  k.overflow = 256;
  if (k.input >= 65536) {
    k.overflow = static_cast<uint32_t>(uint64_t{k.input} * 256 / 65535);
    k.input = 65535;
  }
  uint64_t const scaled = (digitalGain * gainFactor) >> 8;
  k.overall = static_cast<uint64_t>(static_cast<float>(scaled) * kFEStatHeadroom + 0.5f);
  // Green is not cut to its 19-bit field before the limit: a wrapped green
  // would pass the limit and leave red and blue out of proportion.
  k.green = (k.overflow * k.overall) >> 7;
  k.red = (((uint64_t{redCorrection} * k.overflow) >> 8) * k.overall) >> 13;
  k.blue = (((uint64_t{blueCorrection} * k.overflow) >> 8) * k.overall) >> 13;
  uint64_t const largest = k.green > k.red ? (k.green > k.blue ? k.green : k.blue) : (k.red > k.blue ? k.red : k.blue);
  if (largest > kFEStatChannelGainLimit) {
    uint64_t const s = 33553408 / largest;
    for (uint64_t* g : {&k.green, &k.red, &k.blue}) {
      // Past 33,553,408 the factor would be 0: the limit by the ratio.
      *g = s ? (s * *g) >> 8
             : static_cast<uint64_t>(static_cast<double>(*g) * kFEStatChannelGainLimit / static_cast<double>(largest));
    }
  }
  k.conversion = (k.overflow * k.overall) >> 13;
  return k;
}

void FEStatLTMLumaWeights(int16_t const ccm[9], int16_t out[3]) {
  int32_t col[3];
  for (unsigned k = 0; k < 3; ++k) {
    int32_t const s = int32_t{ccm[k]} + ccm[3 + k] + ccm[6 + k];
    col[k] = s < 0 ? 0 : s;
  }
  int64_t const total = int64_t{col[0]} + col[1] + col[2];
  for (unsigned k = 0; k < 3; ++k) out[k] = static_cast<int16_t>(total ? (int64_t{col[k]} << 11) / total : 0);
}

void FEStatBuiltInSlin(uint32_t out[kFEStatSlinEntries]) {
  unsigned r = 0;
  for (uint32_t i = 0; i < kFEStatSlinEntries; ++i) {
    while (kSlinRows[r + 1].index < i) ++r;
    sSlinRow const a = kSlinRows[r], b = kSlinRows[r + 1];
    out[i] = a.value + (b.value - a.value) * (i - a.index) / (b.index - a.index);
  }
}

bool FEStatHostBypass(uint8_t const* meta, uint64_t metaSize, uint8_t frameKind) {
  if (frameKind != 5) return false;
  uint8_t const* in = FEStatHostSection(const_cast<uint8_t*>(meta), metaSize, kFEStatInputSection, 0x4A);
  return in && in[0x49] == 1;
}

void CFEStatCommands::ColourSetup(sFEStatColourFrame& f) {
  CFEStatsDrvWendo* const d = driver;
  if (!d) return;
  // The input stage: the frame gain less the head-room; what it cannot
  // carry goes into the secondary gain.
  sFEStatGains const k = FEStatGainsCompute(f.frameGain, f.bypass ? 0x2000 : f.digitalGain, f.gainFactor,
                                            f.bypass ? 0x4000 : f.correctionGain[0],
                                            f.bypass ? 0x4000 : f.correctionGain[1]);
  f.secondaryGain = static_cast<uint16_t>((uint64_t{k.overflow} * f.secondaryGain) >> 8);
  static constexpr int kOrder[4] = {1, 2, 0, 3};
  if (CGOCDrvWendo* in = d->IBLCDrvGet()) {
    for (int c : kOrder) in->OffsetsSet(static_cast<eColorChannel>(c), 0, kFEStatPedestal);
    for (int c : kOrder) in->GainSet(static_cast<eColorChannel>(c), static_cast<uint16_t>(k.input));
  }
  // A raw pass-through: no shading, no black level, unit gains (the
  // digital and correction gains above as well).
  uint16_t wb[3] = {f.statWBGain[0], f.statWBGain[1], f.statWBGain[2]};
  if (f.bypass) {
    if (CLSCDrvWendo* l = d->LSCDrvGet()) l->Enable(false);
    if (CGOCDrvWendo* b = d->BLCDrvGet()) b->Enable(false);
    wb[0] = wb[1] = wb[2] = 0x1000;
  }
  // The local statistics' white balance with the head-room.
  int local[9] = {};
  for (unsigned c = 0; c < 3; ++c) local[4 * c] = static_cast<int>(static_cast<float>(wb[c]) * kFEStatHeadroom + 0.5f);
  int const pedestal[3] = {-kFEStatPedestal, -kFEStatPedestal, -kFEStatPedestal}, zero[3] = {0, 0, 0};
  d->LocalStatCCMSet(local);
  d->LocalStatOffsetSet(pedestal, zero);
  int16_t luma[3];
  FEStatLTMLumaWeights(f.ccm, luma);
  d->LTMCoeffAvgYSet(luma[0], luma[1], luma[2]);
  // The linearisation: the master's table, the other channels' table, or
  // the built-in one. A table asked for but not given disables it.
  auto load = [d](uint32_t const* table) {
    if (!table) {
      d->SlinEnable(false);
      return;
    }
    uint32_t copy[kFEStatSlinEntries];
    for (uint32_t i = 0; i < kFEStatSlinEntries; ++i) copy[i] = table[i];
    d->SLinMemAccess(static_cast<eFEStatsChannel>(4), copy, 0, kFEStatSlinEntries, true);
    d->SlinEnable(true);
  };
  bool const flagged = f.slinFlag[0] || f.slinFlag[1];
  bool const builtIn = f.builtInSlin && f.builtInSlinWord;
  uint32_t table[kFEStatSlinEntries];
  if (!f.master && !f.ownProcessing) {
    // A channel that follows its master keeps the master's matrices,
    // kernels and clips: only its linearisation is its own.
    if (!f.bypass && flagged) load(f.otherSlin);
    else d->SlinEnable(false);
    return;
  }
  // The built-in table when the frame asks for it; else, on the master,
  // its own table when a flag asks for one (and the frame is not passed
  // raw); else none.
  if (builtIn) {
    FEStatBuiltInSlin(table);
    load(table);
  } else if (f.master && !f.bypass && flagged) {
    load(f.masterSlin);
  } else {
    d->SlinEnable(false);
  }
  bool const afSkip = f.afSkip[0] || f.afSkip[1];
  if (!afSkip) {
    uint64_t const rowGain[4] = {k.green, k.red, k.blue, k.green};
    int16_t horz[4][4];
    for (unsigned r = 0; r < 4; ++r)
      for (unsigned j = 0; j < 4; ++j) horz[r][j] = Scaled(horzCoef[r][j], rowGain[r], 14);
    d->AFHorzFiltCoefSet(horz);
    int16_t const y[3] = {Scaled(afBayerY[0], k.red >> 1, 14), Scaled(afBayerY[1], k.green >> 1, 14),
                          Scaled(afBayerY[2], k.blue >> 1, 14)};
    d->AFbayerYCSCCoeffSet(y);
  }
  uint64_t const colGain[3] = {k.red, k.green, k.blue};
  int16_t m[9];
  for (unsigned i = 0; i < 9; ++i) m[i] = Scaled(ccm[i], colGain[i % 3], 14);
  d->CCMCoefficientsSet(m);
  d->CCMOffsetSet(pedestal, zero);
  // The exposure and white-balance statistics: the first set leaves the
  // pedestal and the head-room, the others pass.
  int rows[6][3] = {};
  for (int& v : rows[0]) v = -kFEStatPedestal;
  d->AWBAEStatsDBOffsetSet(rows);
  for (unsigned r = 0; r < 6; ++r)
    for (int& v : rows[r]) v = r ? 0x4000 : 0x4840;
  d->AWBAEStatsDBGainSet(rows);
  int16_t c2[9];
  for (unsigned i = 0; i < 9; ++i) c2[i] = Scaled(csc2[i], k.conversion, 8);
  d->csc2CoefficientsSet(c2);
  d->CSC2OffsetSet(pedestal, zero);
  if (afSkip) return;
  MetaDataProcessAFBayerYFilter(d, f.afFilterMode);
  if (f.ownProcessing && !f.master) {
    d->AFBayerYFiltClipThresSet(0xFFFF);
    d->AFCamYFiltClipThresSet(62000);
    uint16_t const h = static_cast<uint16_t>(f.frameGain ? 15872000u / f.frameGain : 0);
    d->AFHorzClipThresSet(h, h, h);
  }
}
