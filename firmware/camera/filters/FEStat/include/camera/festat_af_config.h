// The AF part of the statistics block programmed once per frame from the
// sensor's AF-statistics tuning record: sum and output modes, enables,
// clips, the AF look-up table, and the coefficient sets of the band-pass
// and IIR banks chosen by the frame's AF gain.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "camera/fe_stats_drv.h"
#include "camera/fe_stats_header.h"

class CSensorTuningParam;
class CTuningParamService;
struct sFEStatFrameMeta;

// The tuning record's size: everything up to the last vertical-IIR entry.
constexpr uint32_t kFEStatAFRecordSize = 2444 + 8 * 44;
constexpr uint32_t kFEStatAFClipDefault = 0xFF9C;

// The frame's AF gain: the product of the three 16-bit frame gains >> 16,
// at most max(cap, capMin).
uint32_t FEStatAFGain(uint16_t const gain[3], uint32_t cap, uint32_t capMin);

// The first of `count` entries (each `stride` bytes, gain low and high
// first) whose range holds the low 16 bits of `gain`; 0 when none does.
uint32_t FEStatAFBankByGain(uint8_t const* bank, uint32_t stride, uint32_t count, uint32_t gain);

struct sFEStatAFFrame {
  uint32_t gain;       // FEStatAFGain
  uint8_t clipMode;    // 1: the record's clip thresholds
  uint8_t clipKeep;    // set: the default clips
};

// The AF set-up below serves every driver of the block: the statistics
// filter's own (CFEStatsDrvWendo) and the algorithm control's port onto it.
// A port type names its driver (`Driver`) and says how to reach it:
//   Space(s)              the colour space s in the driver's type;
//   BandPassThd(d, i, v)  band-pass filter i's threshold;
//   Clip(v)               the CamY and BayerY clip thresholds as the driver
//                         takes them (the horizontal ones are 16 bits).
struct sFEStatAFDrvPort {
  using Driver = CFEStatsDrvWendo;
  static eFEAF2DFitlerColorSpace Space(int s) { return static_cast<eFEAF2DFitlerColorSpace>(s); }
  static void BandPassThd(CFEStatsDrvWendo* d, uint16_t filter, uint32_t v) { d->AFbayerYBPThdSet(filter, v); }
  // The statistics filter's driver takes the record's 32 bits.
  static uint32_t Clip(uint32_t v) { return v; }
};

namespace festat_af {

inline uint32_t Rd32(uint8_t const* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}
inline void RdS16(uint8_t const* p, int16_t* out, unsigned n) { std::memcpy(out, p, 2u * n); }
inline bool Bit(uint32_t w, unsigned b) { return (w >> b) & 1; }
inline uint8_t Bits(uint32_t w, unsigned b, unsigned n) { return static_cast<uint8_t>((w >> b) & ((1u << n) - 1)); }

inline constexpr int16_t kHorizontalGradient[9] = {-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916};
inline constexpr int16_t kVerticalGradient[9] = {-4916, -16384, -4916, 0, 0, 0, 4916, 16384, 4916};
inline constexpr int16_t kHorizontalDifference[9] = {-16384, 16384, 0, -16384, 16384, 0, 0, 0, 0};
inline constexpr int16_t kVerticalDifference[9] = {-16384, -16384, 0, 16384, 16384, 0, 0, 0, 0};
inline constexpr int16_t kPassThroughHorizontal[8] = {8192, 0, 0, 0, 0, 0, 0, 0};
inline constexpr int16_t kPassThroughVertical[3] = {0, 1, 0};

// The record's banks (byte offsets).
enum : uint32_t { kHorzBank = 1084, k2DBank = 1124, kBP1 = 1196, kBP2 = 1644, kHIIR = 2092, kVIIR = 2444 };

}  // namespace festat_af

// Clears the header's six bank indices and selects the AF input; then,
// with a record of at least kFEStatAFRecordSize bytes, programs the whole
// AF configuration. Returns 0, or -1 (only the input selected) without a
// record or with a short one; -1 without a driver (the header cleared).
template <typename Port>
int FEStatConfigAFStatsOn(typename Port::Driver* d, _FE_3A_Stats_Wendo* h, uint8_t const* r, uint32_t length,
                          sFEStatAFFrame const& f) {
  using namespace festat_af;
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
  int16_t csc[3] = {};
  RdS16(r + 20, csc, 3);
  d->AFbayerYCSCCoeffSet(csc);
  bool const own = f.clipMode == 1 && !f.clipKeep;
  uint32_t const clipH = own ? Rd32(r + 28) : kFEStatAFClipDefault, clipC = own ? Rd32(r + 32) : kFEStatAFClipDefault;
  uint32_t const clipB = own ? Rd32(r + 36) : kFEStatAFClipDefault;
  d->AFHorzClipThresSet(static_cast<uint16_t>(clipH), static_cast<uint16_t>(clipH), static_cast<uint16_t>(clipH));
  d->AFCamYFiltClipThresSet(Port::Clip(clipC));
  d->AFBayerYFiltClipThresSet(Port::Clip(clipB));
  d->AFCamYOutputFunctionSet(Bit(w40, 0), Bit(w40, 1), Bit(w40, 4), Bit(w40, 5));
  d->AFBayerYOutputFunctionSet(Bit(w44, 0), Bit(w44, 1), Bit(w44, 4), Bit(w44, 8), Bit(w44, 9), Bit(w44, 12));
  d->AFBayerY_FIRBP_VIIR_OutputFunctionSet(Bit(w44, 2), Bit(w44, 3), Bit(w44, 5), Bit(w44, 10), Bit(w44, 11),
                                            Bit(w44, 13));
  uint32_t lut[257] = {};
  std::memcpy(lut, r + 48, sizeof lut);
  d->AFLutMemAccess(lut, 0, 257, true);
  d->AFLutEnable(true);
  // Horizontal and 2D banks: entry 0, the horizontal coefficients on all
  // four rows, the 2D kernels on both colour spaces.
  int16_t horz[4][4] = {};
  for (auto& row : horz) RdS16(r + kHorzBank + 8, row, 4);
  d->AFHorzFiltCoefSet(horz);
  uint16_t horzThd16 = 0;
  std::memcpy(&horzThd16, r + kHorzBank + 16, 2);
  uint32_t const horzThd = horzThd16;
  d->AFHorzFiltThdSet(horzThd, horzThd, horzThd, horzThd);
  int16_t ka[9] = {}, kb[9] = {};
  RdS16(r + k2DBank + 8, ka, 9);
  RdS16(r + k2DBank + 26, kb, 9);
  d->SetAF2DFilterCoef(Port::Space(1), 0, ka);
  d->SetAF2DFilterCoef(Port::Space(1), 1, kb);
  d->SetAF2DFilterCoef(Port::Space(0), 0, ka);
  d->SetAF2DFilterCoef(Port::Space(0), 1, kb);
  d->AFbayerYThdF0Set(Rd32(r + k2DBank + 44));
  d->AFbayerYThdF1Set(Rd32(r + k2DBank + 44));
  d->AFcamYThdF0Set(Rd32(r + k2DBank + 48));
  d->AFcamYThdF1Set(Rd32(r + k2DBank + 48));
  // Band-pass and IIR: the entries chosen by the gain (band-pass filter 0's
  // and the horizontal IIR's ranges choose for both of their filters; none
  // found, entry 0).
  uint32_t const bp = FEStatAFBankByGain(r + kBP1, 56, 8, f.gain);
  uint8_t const* b1 = r + kBP1 + bp * 56;
  uint8_t const* b2 = r + kBP2 + bp * 56;
  int16_t taps[8] = {}, vtaps[3] = {};
  RdS16(b1 + 8, taps, 8);
  d->SetAFYBPHorizCoeff(Port::Space(1), 0, taps);
  RdS16(b2 + 8, taps, 8);
  d->SetAFYBPHorizCoeff(Port::Space(1), 1, taps);
  RdS16(b1 + 24, vtaps, 3);
  d->SetAFYBPVertCoeff(Port::Space(1), 0, vtaps);
  RdS16(b2 + 24, vtaps, 3);
  d->SetAFYBPVertCoeff(Port::Space(1), 1, vtaps);
  Port::BandPassThd(d, 0, Rd32(b1 + 32));
  Port::BandPassThd(d, 1, Rd32(b2 + 32));
  uint32_t const iir = FEStatAFBankByGain(r + kHIIR, 44, 8, f.gain);
  uint8_t const* hi = r + kHIIR + iir * 44;
  uint8_t const* vi = r + kVIIR + iir * 44;
  int16_t coef[6] = {};
  RdS16(hi + 8, coef, 6);
  d->AFHIIRCoeffSet(Port::Space(1), 0, coef);
  RdS16(vi + 8, coef, 6);
  d->AFVIIRCoeffSet(Port::Space(1), 0, coef);
  d->AFhiirBayerYThdSet(Rd32(hi + 20));
  d->AFviirBayerYThdSet(Rd32(vi + 20));
  if (h) {
    h->afBankIndex[2] = h->afBankIndex[3] = static_cast<uint8_t>(bp);
    h->afBankIndex[4] = h->afBankIndex[5] = static_cast<uint8_t>(iir);
  }
  return 0;
}

// The band-pass filters of both banks made a pass-through, thresholds 0.
template <typename Port>
void FEStatAFPassThroughBandPassOn(typename Port::Driver* d) {
  using namespace festat_af;
  if (!d) return;
  d->SetAFYBPHorizCoeff(Port::Space(1), 0, kPassThroughHorizontal);
  d->SetAFYBPHorizCoeff(Port::Space(1), 1, kPassThroughHorizontal);
  d->SetAFYBPVertCoeff(Port::Space(1), 0, kPassThroughVertical);
  d->SetAFYBPVertCoeff(Port::Space(1), 1, kPassThroughVertical);
  Port::BandPassThd(d, 0, 0);
  Port::BandPassThd(d, 1, 0);
}

// The built-in gradient kernels in the 2D filters; colour space 1 takes
// the difference kernels when `mode` (the frame's `afFilterMode`) is 2 (and
// is programmed first).
template <typename Port>
void FEStatAFBayerYFilterOn(typename Port::Driver* d, uint32_t mode) {
  using namespace festat_af;
  if (!d) return;
  bool const difference = mode == 2;
  d->SetAF2DFilterCoef(Port::Space(1), 0, difference ? kHorizontalDifference : kHorizontalGradient);
  d->SetAF2DFilterCoef(Port::Space(1), 1, difference ? kVerticalDifference : kVerticalGradient);
  d->SetAF2DFilterCoef(Port::Space(0), 0, kHorizontalGradient);
  d->SetAF2DFilterCoef(Port::Space(0), 1, kVerticalGradient);
}

// The three on the statistics filter's own driver; a null driver is
// given nothing (the AF configuration still clears the header's bank
// indices, and returns -1).
int MetaDataProcessConfigAFStats(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, uint8_t const* record, uint32_t length,
                                 sFEStatAFFrame const& frame);
void MetaDataProcessConfigAFQuolbinOverride(CFEStatsDrvWendo* d);
void MetaDataProcessAFBayerYFilter(CFEStatsDrvWendo* d, uint32_t afFilterMode);

// The tuning object of a frame's sensor (`tuningId`; a frame that names
// none, 0, takes the one of the filter's `channel`); null without the
// service or without such a tuning.
CSensorTuningParam* FEStatFrameTuning(CTuningParamService const* tuning, uint32_t tuningId, unsigned long channel);

// A frame's AF set-up from its record's flags: nothing while
// `afConfigHold` is set; the AF input and look-up table off while
// `afConfigEnable` is clear; else the whole configuration from the
// AF-statistics record of the frame's sensor (`tuningId`; a record that
// names none, 0, takes the tuning object of the filter's `channel`), then
// the pass-through band-pass filters when `afQuolbinOverride` is set.
// Returns 0, or -1 without a driver, without the tuning service, without a
// tuning object for the sensor or when it has no record (then only the
// input is selected).
int FEStatAFFrameProcess(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, sFEStatFrameMeta const& frame,
                         CTuningParamService const* tuning, unsigned long channel);
