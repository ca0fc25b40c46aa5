#include "camera/festat_af_config.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "camera/frame_meta.h"
#include "camera/shared_services.h"
#include "camera/sensor_tuning_param.h"

namespace {

uint32_t Rd32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void RdS16(uint8_t const* p, int16_t* out, unsigned n) { std::memcpy(out, p, 2u * n); }
bool Bit(uint32_t w, unsigned b) { return (w >> b) & 1; }
uint8_t Bits(uint32_t w, unsigned b, unsigned n) { return static_cast<uint8_t>((w >> b) & ((1u << n) - 1)); }
eFEAF2DFitlerColorSpace Space(int s) { return static_cast<eFEAF2DFitlerColorSpace>(s); }

constexpr int16_t kHorizontalGradient[9] = {-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916};
constexpr int16_t kVerticalGradient[9] = {-4916, -16384, -4916, 0, 0, 0, 4916, 16384, 4916};
constexpr int16_t kHorizontalDifference[9] = {-16384, 16384, 0, -16384, 16384, 0, 0, 0, 0};
constexpr int16_t kVerticalDifference[9] = {-16384, -16384, 0, 16384, 16384, 0, 0, 0, 0};
constexpr int16_t kPassThroughHorizontal[8] = {8192, 0, 0, 0, 0, 0, 0, 0};
constexpr int16_t kPassThroughVertical[3] = {0, 1, 0};

enum : uint32_t { kHorzBank = 1084, k2DBank = 1124, kBP1 = 1196, kBP2 = 1644, kHIIR = 2092, kVIIR = 2444 };

}  // namespace

// The sensor's record is the one these offsets read.
static_assert(sizeof(sAfStatsConfig) == kFEStatAFRecordSize, "the AF-statistics record's size");
static_assert(offsetof(sAfStatsConfig, afLumaWeights) == 20 && offsetof(sAfStatsConfig, afClipHorz) == 28 &&
                  offsetof(sAfStatsConfig, afCamYOutFlags) == 40 && offsetof(sAfStatsConfig, afLut) == 48,
              "the AF-statistics record's words");
static_assert(offsetof(sAfStatsConfig, horz) == kHorzBank && offsetof(sAfStatsConfig, twoD) == k2DBank &&
                  offsetof(sAfStatsConfig, ybpA) == kBP1 && offsetof(sAfStatsConfig, ybpB) == kBP2 &&
                  offsetof(sAfStatsConfig, iirH) == kHIIR && offsetof(sAfStatsConfig, iirV) == kVIIR,
              "the AF-statistics record's banks");
static_assert(offsetof(sAfStatsHorzSet, thd) == 16 && offsetof(sAfStats2DSet, thdBayerY) == 44 &&
                  offsetof(sAfStatsBand, v) == 24 && offsetof(sAfStatsBand, thd) == 32 &&
                  offsetof(sAfStatsIIRBand, thd) == 20,
              "the AF-statistics entries' fields");

uint32_t FEStatAFGain(uint16_t const g[3], uint32_t cap, uint32_t capMin) {
  uint64_t const product = (uint64_t{g[0]} * g[1] * g[2]) >> 16;
  return static_cast<uint32_t>(std::min<uint64_t>(product, std::max(cap, capMin)));
}

uint32_t FEStatAFBankByGain(uint8_t const* bank, uint32_t stride, uint32_t count, uint32_t gain) {
  uint32_t const g = gain & 0xFFFF;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t const* e = bank + i * stride;
    if (Rd32(e) <= g && g <= Rd32(e + 4)) return i;
  }
  return 0;
}

int FEStatConfigAFStats(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, uint8_t const* r, uint32_t length,
                        sFEStatAFFrame const& f) {
  if (h) std::fill(h->afBankIndex, h->afBankIndex + 6, uint8_t{0});
  if (!d) return -1;
  d->AFInSelSet(1);
  if (!r || length < kFEStatAFRecordSize) return -1;
  uint32_t const w0 = Rd32(r), w4 = Rd32(r + 4), w8 = Rd32(r + 8), w40 = Rd32(r + 40), w44 = Rd32(r + 44);
  d->AFHorzFiltSumModeSet(0xFFFF, Bit(w0, 0), Bit(w0, 1), Bit(w0, 2), Bit(w0, 3));
  for (uint16_t w = 0; w < 16; ++w) {
    d->AFBayerYSumModeSet(w, Bit(w0, 4), Bit(w0, 5));
    d->AFCamYSumModeSet(w, Bit(w0, 6), Bit(w0, 7));
  }
  d->AFSumEnableSet(Bit(w0, 8));
  d->AFSum2EnableSet(Bit(w0, 9));
  d->AFCountValidPixEnableSet(Bit(w0, 10));
  d->AFCountCamYValidPixEnableSet(Bit(w0, 11));
  for (uint16_t w = 0; w < 16; ++w) d->AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(w, Bit(w0, 12), Bit(w0, 13), Bit(w0, 14), Bit(w0, 15));
  d->AFTileConfigHorizSumModeSet(Bit(w0, 0), Bit(w0, 1), Bit(w0, 2), Bit(w0, 3));
  d->AFTileConfigBayerYSumModeSet(Bit(w0, 4), Bit(w0, 5), Bit(w0, 12), Bit(w0, 13), Bit(w0, 14), Bit(w0, 15));
  d->AFTileConfigCamYSumModeSet(Bit(w0, 6), Bit(w0, 7));
  d->AFTileCountValidPixEnableSet(Bit(w0, 10));
  d->AFTileCountCamYValidPixEnableSet(Bit(w0, 11));
  d->AFThdModeSet(Bit(w4, 0), Bit(w4, 1), Bit(w4, 2), Bit(w4, 3), Bit(w4, 4), Bit(w4, 5));
  d->AFHorzFiltEnableSet(Bit(w8, 4), Bit(w8, 5), Bit(w8, 6), Bit(w8, 7));
  d->AFCamYFiltEnableSet(Bit(w8, 8), Bit(w8, 9));
  d->AFBayerYFiltEnableSet(Bit(w8, 10), Bit(w8, 11));
  d->AFBayerYBPFiltEnableSet(Bit(w8, 12), Bit(w8, 13));
  d->AFBayerYHIIRFiltEnableSet(Bit(w8, 14));
  d->AFBayerYVIIRFiltEnableSet(Bit(w8, 15));
  d->AFFiltIIRBoundarySet(Bits(Rd32(r + 12), 0, 1));
  uint32_t const w16 = Rd32(r + 16);
  d->AFYBPConfigSet(Bits(w16, 0, 1), Bits(w16, 1, 2), Bits(w16, 16, 1), Bits(w16, 17, 2));
  int16_t csc[3];
  RdS16(r + 20, csc, 3);
  d->AFbayerYCSCCoeffSet(csc);
  bool const own = f.clipMode == 1 && !f.clipKeep;
  uint32_t const clipH = own ? Rd32(r + 28) : kFEStatAFClipDefault, clipC = own ? Rd32(r + 32) : kFEStatAFClipDefault;
  uint32_t const clipB = own ? Rd32(r + 36) : kFEStatAFClipDefault;
  d->AFHorzClipThresSet(static_cast<uint16_t>(clipH), static_cast<uint16_t>(clipH), static_cast<uint16_t>(clipH));
  d->AFCamYFiltClipThresSet(clipC);
  d->AFBayerYFiltClipThresSet(clipB);
  d->AFCamYOutputFunctionSet(Bit(w40, 0), Bit(w40, 1), Bit(w40, 4), Bit(w40, 5));
  d->AFBayerYOutputFunctionSet(Bit(w44, 0), Bit(w44, 1), Bit(w44, 4), Bit(w44, 8), Bit(w44, 9), Bit(w44, 12));
  d->AFBayerY_FIRBP_VIIR_OutputFunctionSet(Bit(w44, 2), Bit(w44, 3), Bit(w44, 5), Bit(w44, 10), Bit(w44, 11),
                                            Bit(w44, 13));
  uint32_t lut[257];
  std::memcpy(lut, r + 48, sizeof lut);
  d->AFLutMemAccess(lut, 0, 257, true);
  d->AFLutEnable(true);
  // Horizontal and 2D banks: entry 0.
  int16_t horz[4][4];
  for (auto& row : horz) RdS16(r + kHorzBank + 8, row, 4);
  d->AFHorzFiltCoefSet(horz);
  uint16_t horzThd16;
  std::memcpy(&horzThd16, r + kHorzBank + 16, 2);
  uint32_t const horzThd = horzThd16;
  d->AFHorzFiltThdSet(horzThd, horzThd, horzThd, horzThd);
  int16_t ka[9], kb[9];
  RdS16(r + k2DBank + 8, ka, 9);
  RdS16(r + k2DBank + 26, kb, 9);
  d->SetAF2DFilterCoef(Space(1), 0, ka);
  d->SetAF2DFilterCoef(Space(1), 1, kb);
  d->SetAF2DFilterCoef(Space(0), 0, ka);
  d->SetAF2DFilterCoef(Space(0), 1, kb);
  d->AFbayerYThdF0Set(Rd32(r + k2DBank + 44));
  d->AFbayerYThdF1Set(Rd32(r + k2DBank + 44));
  d->AFcamYThdF0Set(Rd32(r + k2DBank + 48));
  d->AFcamYThdF1Set(Rd32(r + k2DBank + 48));
  // Band-pass and IIR: the entries chosen by the gain.
  uint32_t const bp = FEStatAFBankByGain(r + kBP1, 56, 8, f.gain);
  uint8_t const* b1 = r + kBP1 + bp * 56;
  uint8_t const* b2 = r + kBP2 + bp * 56;
  int16_t taps[8], vtaps[3];
  RdS16(b1 + 8, taps, 8);
  d->SetAFYBPHorizCoeff(Space(1), 0, taps);
  RdS16(b2 + 8, taps, 8);
  d->SetAFYBPHorizCoeff(Space(1), 1, taps);
  RdS16(b1 + 24, vtaps, 3);
  d->SetAFYBPVertCoeff(Space(1), 0, vtaps);
  RdS16(b2 + 24, vtaps, 3);
  d->SetAFYBPVertCoeff(Space(1), 1, vtaps);
  d->AFbayerYBPThdSet(0, Rd32(b1 + 32));
  d->AFbayerYBPThdSet(1, Rd32(b2 + 32));
  uint32_t const iir = FEStatAFBankByGain(r + kHIIR, 44, 8, f.gain);
  uint8_t const* hi = r + kHIIR + iir * 44;
  uint8_t const* vi = r + kVIIR + iir * 44;
  int16_t coef[6];
  RdS16(hi + 8, coef, 6);
  d->AFHIIRCoeffSet(Space(1), 0, coef);
  RdS16(vi + 8, coef, 6);
  d->AFVIIRCoeffSet(Space(1), 0, coef);
  d->AFhiirBayerYThdSet(Rd32(hi + 20));
  d->AFviirBayerYThdSet(Rd32(vi + 20));
  if (h) {
    h->afBankIndex[2] = h->afBankIndex[3] = static_cast<uint8_t>(bp);
    h->afBankIndex[4] = h->afBankIndex[5] = static_cast<uint8_t>(iir);
  }
  return 0;
}

void FEStatAFPassThroughBandPass(CFEStatsDrvWendo* d) {
  if (!d) return;
  d->SetAFYBPHorizCoeff(Space(1), 0, kPassThroughHorizontal);
  d->SetAFYBPHorizCoeff(Space(1), 1, kPassThroughHorizontal);
  d->SetAFYBPVertCoeff(Space(1), 0, kPassThroughVertical);
  d->SetAFYBPVertCoeff(Space(1), 1, kPassThroughVertical);
  d->AFbayerYBPThdSet(0, 0);
  d->AFbayerYBPThdSet(1, 0);
}

void FEStatAFBayerYFilter(CFEStatsDrvWendo* d, uint32_t mode) {
  if (!d) return;
  bool const difference = mode == 2;
  d->SetAF2DFilterCoef(Space(1), 0, difference ? kHorizontalDifference : kHorizontalGradient);
  d->SetAF2DFilterCoef(Space(1), 1, difference ? kVerticalDifference : kVerticalGradient);
  d->SetAF2DFilterCoef(Space(0), 0, kHorizontalGradient);
  d->SetAF2DFilterCoef(Space(0), 1, kVerticalGradient);
}

CSensorTuningParam* FEStatFrameTuning(CTuningParamService const* tuning, uint32_t tuningId, unsigned long channel) {
  if (!tuning) return nullptr;
  return tuningId ? tuning->TuningParamsByID(tuningId) : tuning->TuningParam(channel);
}

int FEStatAFFrameProcess(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, sFEStatFrameMeta const& f,
                         CTuningParamService const* tuning, unsigned long channel) {
  if (!d) return -1;
  if (f.afConfigHold) return 0;
  if (!f.afConfigEnable) {
    d->AFInSelSet(0);
    d->AFLutEnable(false);
    return 0;
  }
  CSensorTuningParam* const t = FEStatFrameTuning(tuning, f.tuningId, channel);
  sAfStatsConfig const* const record = t ? t->GetAfStatsConfig() : nullptr;
  uint32_t cap = 0;
  if (t) (void)t->MaxGainCap(f.sensorModeIndex, &cap);
  sFEStatAFFrame const frame{FEStatAFGain(f.afFrameGain, cap, f.gainCapMin), f.afClipMode, f.afClipKeep};
  int const status = FEStatConfigAFStats(d, h, reinterpret_cast<uint8_t const*>(record),
                                         record ? sizeof *record : 0, frame);
  // The override applies with or without the record's set-up.
  if (f.afQuolbinOverride) FEStatAFPassThroughBandPass(d);
  return status;
}
