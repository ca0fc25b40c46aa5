#include <cstring>

#include "camera/fe_stats_drv.h"

namespace {

constexpr uint32_t kAeControl = 0x441C, kAeStart = 0x443C, kAeEnd = 0x445C;
constexpr uint32_t kAfControl = 0x4498, kAfStart = 0x44D8, kAfEnd = 0x4518;
constexpr uint32_t kHistogram = 0x46EC, kHistogram0B = 0x4748, kColorHistogram = 0x418C;

uint32_t Bit(bool on, unsigned n) { return uint32_t{on} << n; }
uint32_t Nz(uint8_t v, unsigned n) { return uint32_t{v != 0} << n; }

// The size word of a window (height in bits 0-15, width in 16-31) from
// its start and end registers.
uint32_t SizeWord(uint32_t start, uint32_t end) {
  uint32_t const x0 = start & 0x1FFF, y0 = start >> 16 & 0x1FFF, x1 = end & 0x1FFF, y1 = end >> 16 & 0x1FFF;
  return ((y1 - y0) & 0xFFFF) | ((x1 - x0) & 0xFFFF) << 16;
}

uint16_t Tiles(uint32_t length, uint32_t interval) {
  return interval ? static_cast<uint16_t>((length + interval - 1) / interval) : 0;
}

}  // namespace

sFEStatColorHistConfig FEStatColorHistRecordRead(uint8_t const* p) {
  sFEStatColorHistConfig c{};
  std::memcpy(c.lumaThreshold, p, sizeof c.lumaThreshold);
  std::memcpy(c.binParameter, p + 30, sizeof c.binParameter);
  std::memcpy(&c.zoomPan0, p + 46, 2);
  std::memcpy(&c.zoomPan1, p + 48, 4);
  std::memcpy(&c.zoomPan2, p + 52, 2);
  std::memcpy(&c.zoomPan3, p + 54, 4);
  return c;
}

void FEStatColorHistRecordWrite(sFEStatColorHistConfig const& c, uint8_t* p) {
  std::memcpy(p, c.lumaThreshold, sizeof c.lumaThreshold);
  std::memcpy(p + 30, c.binParameter, sizeof c.binParameter);
  std::memcpy(p + 46, &c.zoomPan0, 2);
  std::memcpy(p + 48, &c.zoomPan1, 4);
  std::memcpy(p + 52, &c.zoomPan2, 2);
  std::memcpy(p + 54, &c.zoomPan3, 4);
}

uint32_t CFEStatsProgram::SLinChannelCode(eFEStatsChannel ch) {
  int const c = ch;
  return c >= 0 && c < 4 ? static_cast<uint32_t>(c) + 1 : 0;
}

void CFEStatsProgram::Field(uint32_t offset, uint32_t mask, uint32_t value) {
  Write(offset, (Read(offset) & ~mask) | (value & mask));
}

void CFEStatsProgram::Region4(uint32_t offset, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  Field(offset, 0x1FFF1FFF, (x0 & 0x1FFCu) | (y0 & 0x1FFCu) << 16);
  Field(offset + 4, 0x1FFF1FFF, (x1 & 0x1FFCu) | (y1 & 0x1FFCu) << 16);
}

void CFEStatsProgram::Region1(uint32_t offset, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  Field(offset, 0x1FFF1FFF, (x0 & 0x1FFFu) | (y0 & 0x1FFFu) << 16);
  Field(offset + 4, 0x1FFF1FFF, (x1 & 0x1FFFu) | (y1 & 0x1FFFu) << 16);
}

void CFEStatsProgram::Interval(uint32_t offset, uint16_t vertical, uint16_t horizontal) {
  uint32_t const h = (horizontal & 0xFFCu) < 8 ? 8u : horizontal & 0xFFCu;
  Field(offset, 0x0FFF0FFF, h | (vertical & 0xFFCu) << 16);
}

void CFEStatsProgram::RegionRead(uint32_t offset, sBTRect* rect) const {
  if (!rect) return;
  uint32_t const a = Read(offset), b = Read(offset + 4);
  uint32_t const x0 = a & 0x1FFF, y0 = a >> 16 & 0x1FFF, x1 = b & 0x1FFF, y1 = b >> 16 & 0x1FFF;
  *rect = {x0, y0, x1 - x0, y1 - y0};
}

void CFEStatsProgram::Words16(uint32_t offset, unsigned n, int16_t const* v) {
  if (!v) return;
  for (unsigned i = 0; i < n; ++i) Write(offset + 4 * i, static_cast<uint16_t>(v[i]));
}
void CFEStatsProgram::Words16Get(uint32_t offset, unsigned n, int16_t* v) const {
  if (!v) return;
  for (unsigned i = 0; i < n; ++i) v[i] = static_cast<int16_t>(Read(offset + 4 * i) & 0xFFFF);
}
void CFEStatsProgram::Words16(uint32_t offset, unsigned n, int const* v) {
  if (!v) return;
  for (unsigned i = 0; i < n; ++i) Write(offset + 4 * i, static_cast<uint32_t>(v[i]) & 0xFFFF);
}
void CFEStatsProgram::Words16Get(uint32_t offset, unsigned n, int* v) const {
  if (!v) return;
  for (unsigned i = 0; i < n; ++i) v[i] = static_cast<int>(Read(offset + 4 * i) & 0xFFFF);
}

void CFEStatsProgram::PortAccess(uint32_t address, uint32_t data, uint32_t addressMask, uint32_t addressBits,
                                 uint32_t dataMask, uint32_t* buffer, uint32_t start, uint32_t count, bool write) {
  if (!count || !buffer) return;
  Write(address, (start & addressMask) | addressBits);
  for (uint32_t i = 0; i < count; ++i) {
    if (write) Write(data, buffer[i] & dataMask);
    else buffer[i] = Read(data) & dataMask;
  }
}

// --- frame -------------------------------------------------------------------------

void CFEStatsProgram::StatBESrcFrameSizeSet(uint16_t width, uint16_t height) {
  Field(0x4000, 0x1FFF3FFF, (width & 0x3FFFu) | (height & 0x1FFFu) << 16);
}

// --- AE/AWB windows ----------------------------------------------------------------

void CFEStatsProgram::AWBAECongfig(unsigned w, bool enable) {
  if (w < kAeWindows) Field(kAeControl + 4 * w, 1u << 31, Bit(enable, 31));
}

void CFEStatsProgram::AWBAEWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  if (w >= kAeWindows) return;
  Field(kAeStart + 4 * w, 0x1FFF1FFF, (x0 & 0x1FFCu) | (y0 & 0x1FFCu) << 16);
  Field(kAeEnd + 4 * w, 0x1FFF1FFF, (x1 & 0x1FFCu) | (y1 & 0x1FFCu) << 16);
}

void CFEStatsProgram::AWBAEPixelFilterSel(unsigned w, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  if (w >= kAeWindows) return;
  Field(kAeControl + 4 * w, 0xFFFF, (a & 15u) << 12 | (b & 15u) << 8 | (c & 15u) << 4 | (d & 15u));
}

bool CFEStatsProgram::IsAWBAEWindowEnable(unsigned w) const { return w < kAeWindows && Read(kAeControl + 4 * w) >> 31; }

void CFEStatsProgram::AWBAEWindowGet(unsigned w, sBTRect* rect) const {
  if (!rect) return;
  if (w >= kAeWindows) {
    *rect = {0, 0, 0, 0};
    return;
  }
  uint32_t const a = Read(kAeStart + 4 * w), b = Read(kAeEnd + 4 * w);
  uint32_t const x0 = a & 0x1FFF, y0 = a >> 16 & 0x1FFF, x1 = b & 0x1FFF, y1 = b >> 16 & 0x1FFF;
  *rect = {x0, y0, x1 - x0, y1 - y0};
}

namespace {
uint32_t ProgramResult(void const* program, uint32_t offset);
}

int CFEStatsProgram::AWBAEStatsGet(_AEAWB_Stat_Elem* out, uint16_t w) const {
  return FEStatsAEAWBRead(ProgramResult, this, w, out);
}

void CFEStatsProgram::AWBAEStatsDBOffsetSet(int const (*v)[3]) {
  if (v) Words16(0x438C, 18, &v[0][0]);
}
void CFEStatsProgram::AWBAEStatsDBOffsetGet(int (*v)[3]) const {
  if (v) Words16Get(0x438C, 18, &v[0][0]);
}
void CFEStatsProgram::AWBAEStatsDBGainSet(int const (*v)[3]) {
  if (v) Words16(0x43D4, 18, &v[0][0]);
}
void CFEStatsProgram::AWBAEStatsDBGainGet(int (*v)[3]) const {
  if (v) Words16Get(0x43D4, 18, &v[0][0]);
}

// --- AF windows --------------------------------------------------------------------

void CFEStatsProgram::AFCongfig(unsigned w, bool enable) {
  if (w < kAfWindows) Field(kAfControl + 4 * w, 1u << 31 | 3u << 10, Bit(enable, 31));
}

void CFEStatsProgram::AFWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  if (w >= kAfWindows) return;
  Field(kAfStart + 4 * w, 0x1FFF1FFF, (x0 & 0x1FFFu) | (y0 & 0x1FFFu) << 16);
  Field(kAfEnd + 4 * w, 0x1FFF1FFF, (x1 & 0x1FFFu) | (y1 & 0x1FFFu) << 16);
}

bool CFEStatsProgram::IsAFWindowEnable(unsigned w) const { return w < kAfWindows && Read(kAfControl + 4 * w) >> 31; }

void CFEStatsProgram::AFWindowGet(unsigned w, sBTRect* rect) const {
  if (!rect) return;
  if (w >= kAfWindows) {
    *rect = {0, 0, 0, 0};
    return;
  }
  uint32_t const a = Read(kAfStart + 4 * w), b = Read(kAfEnd + 4 * w);
  uint32_t const x0 = a & 0x1FFF, y0 = a >> 16 & 0x1FFF, x1 = b & 0x1FFF, y1 = b >> 16 & 0x1FFF;
  *rect = {x0, y0, x1 - x0, y1 - y0};
}

int CFEStatsProgram::AFStatsGet(_AF_Stat_Elem_Tovra* out, uint16_t w) const {
  return FEStatsAFRead(ProgramResult, this, w, out);
}
int CFEStatsProgram::AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Tovra* out, uint16_t w) const {
  return FEStatsAF8BitRead(ProgramResult, this, w, out);
}

void CFEStatsProgram::AFBayerYSumModeSet(uint16_t w, uint8_t a, uint8_t b) {
  if (w < kAfWindows) Field(kAfControl + 4u * w, 0x30, (a & 1u) << 4 | (b & 1u) << 5);
}
void CFEStatsProgram::AFCamYSumModeSet(uint16_t w, uint8_t a, uint8_t b) {
  if (w < kAfWindows) Field(kAfControl + 4u * w, 0xC0, (a & 1u) << 6 | (b & 1u) << 7);
}
void CFEStatsProgram::AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint16_t w, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  if (w < kAfWindows)
    Field(kAfControl + 4u * w, 0xF000, (a & 1u) << 12 | (b & 1u) << 13 | (c & 1u) << 14 | (d & 1u) << 15);
}
void CFEStatsProgram::AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) {
  for (unsigned w = 0; w < kAfWindows; ++w)
    if (mask >> w & 1) Field(kAfControl + 4 * w, 0xF, Bit(a, 0) | Bit(b, 1) | Bit(c, 2) | Bit(d, 3));
}
void CFEStatsProgram::AFSumEnableSet(bool on) {
  for (unsigned w = 0; w < kAfWindows; ++w) Field(kAfControl + 4 * w, 1u << 8, Bit(on, 8));
}
void CFEStatsProgram::AFSum2EnableSet(bool on) {
  for (unsigned w = 0; w < kAfWindows; ++w) Field(kAfControl + 4 * w, 1u << 9, Bit(on, 9));
}
void CFEStatsProgram::AFCountValidPixEnableSet(bool on) {
  for (unsigned w = 0; w < kAfWindows; ++w) Field(kAfControl + 4 * w, 1u << 10, Bit(on, 10));
}
void CFEStatsProgram::AFCountCamYValidPixEnableSet(bool on) {
  for (unsigned w = 0; w < kAfWindows; ++w) Field(kAfControl + 4 * w, 1u << 11, Bit(on, 11));
}

// --- AF filters --------------------------------------------------------------------

uint32_t CFEStatsProgram::Filter2DBase(int cs, unsigned set) {
  if (set > 1) return 0;
  if (cs == 0) return set ? 0x45E0 : 0x45BC;
  if (cs == 1) return set ? 0x4634 : 0x4610;
  return 0;
}
uint32_t CFEStatsProgram::BandPassHorizBase(int cs, unsigned set) {
  return cs == 1 && set <= 1 ? (set ? 0x4688 : 0x465C) : 0;
}
uint32_t CFEStatsProgram::BandPassVertBase(int cs, unsigned set) {
  return cs == 1 && set <= 1 ? (set ? 0x46A8 : 0x467C) : 0;
}
uint32_t CFEStatsProgram::IirBase(int cs, unsigned set, uint32_t base) { return cs == 1 && set == 0 ? base : 0; }

void CFEStatsProgram::SetAF2DFilterCoef(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c) {
  if (uint32_t const b = Filter2DBase(cs, set)) Words16(b, 9, c);
}
void CFEStatsProgram::GetAF2DFilterCoef(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const {
  if (uint32_t const b = Filter2DBase(cs, set)) Words16Get(b, 9, c);
}
void CFEStatsProgram::SetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c) {
  if (uint32_t const b = BandPassHorizBase(cs, set)) Words16(b, 8, c);
}
void CFEStatsProgram::GetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const {
  if (uint32_t const b = BandPassHorizBase(cs, set)) Words16Get(b, 8, c);
}
void CFEStatsProgram::SetAFYBPVertCoeff(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c) {
  if (uint32_t const b = BandPassVertBase(cs, set)) Words16(b, 3, c);
}
void CFEStatsProgram::GetAFYBPVertCoeff(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const {
  if (uint32_t const b = BandPassVertBase(cs, set)) Words16Get(b, 3, c);
}
void CFEStatsProgram::AFHIIRCoeffSet(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c) {
  if (uint32_t const b = IirBase(cs, set, 0x4804)) Words16(b, 6, c);
}
void CFEStatsProgram::AFHIIRCoeffGet(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const {
  if (uint32_t const b = IirBase(cs, set, 0x4804)) Words16Get(b, 6, c);
}
void CFEStatsProgram::AFVIIRCoeffSet(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t const* c) {
  if (uint32_t const b = IirBase(cs, set, 0x481C)) Words16(b, 6, c);
}
void CFEStatsProgram::AFVIIRCoeffGet(eFEAF2DFitlerColorSpace cs, uint16_t set, int16_t* c) const {
  if (uint32_t const b = IirBase(cs, set, 0x481C)) Words16Get(b, 6, c);
}
void CFEStatsProgram::AFbayerYCSCCoeffSet(int16_t const* c) { Words16(0x4604, 3, c); }
void CFEStatsProgram::AFbayerYCSCCoeffGet(int16_t* c) const { Words16Get(0x4604, 3, c); }
void CFEStatsProgram::AFHorzFiltCoefSet(int16_t const (*c)[4]) {
  if (c) Words16(0x457C, 16, &c[0][0]);
}
void CFEStatsProgram::AFHorzFiltCoefGet(int16_t (*c)[4]) const {
  if (c) Words16Get(0x457C, 16, &c[0][0]);
}
void CFEStatsProgram::AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) {
  Field(0x4568, 0xF0, Bit(a, 4) | Bit(b, 5) | Bit(c, 6) | Bit(d, 7));
}
void CFEStatsProgram::AFCamYFiltEnableSet(bool a, bool b) { Field(0x4568, 0x300, Bit(a, 8) | Bit(b, 9)); }
void CFEStatsProgram::AFBayerYFiltEnableSet(bool a, bool b) { Field(0x4568, 0xC00, Bit(a, 10) | Bit(b, 11)); }
void CFEStatsProgram::AFBayerYBPFiltEnableSet(bool a, bool b) { Field(0x4568, 0x3000, Bit(a, 12) | Bit(b, 13)); }
void CFEStatsProgram::AFBayerYHIIRFiltEnableSet(bool on) { Field(0x4568, 1u << 14, Bit(on, 14)); }
void CFEStatsProgram::AFBayerYVIIRFiltEnableSet(bool on) { Field(0x4568, 1u << 15, Bit(on, 15)); }
void CFEStatsProgram::AFThdModeSet(bool a, bool b, bool c, bool d, bool e, bool f) {
  Field(0x4564, 0x3F, Bit(a, 0) | Bit(b, 1) | Bit(c, 2) | Bit(d, 3) | Bit(e, 4) | Bit(f, 5));
}
void CFEStatsProgram::AFInSelSet(unsigned select) { Field(0x4054, 1u << 8, (select & 1u) << 8); }
void CFEStatsProgram::AFFiltIIRBoundarySet(uint8_t v) { Field(0x456C, 1, v & 1u); }
void CFEStatsProgram::AFYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Field(0x4658, 0x70007, (a & 1u) | (b & 3u) << 1 | (c & 1u) << 16 | (d & 3u) << 17);
}
void CFEStatsProgram::AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Field(0x46B4, 0x33, Nz(a, 0) | Nz(b, 1) | Nz(c, 4) | Nz(d, 5));
}
void CFEStatsProgram::AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  Field(0x46B8, 0x1313, Nz(a, 0) | Nz(b, 1) | Nz(c, 4) | Nz(d, 8) | Nz(e, 9) | Nz(f, 12));
}
void CFEStatsProgram::AFBayerY_FIRBP_VIIR_OutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                                            uint8_t f) {
  Field(0x46B8, 0x2C2C, Nz(a, 2) | Nz(b, 3) | Nz(c, 5) | Nz(d, 10) | Nz(e, 11) | Nz(f, 13));
}
void CFEStatsProgram::AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Write(0x46BC, a);
  Write(0x46C0, b);
  Write(0x46C4, c);
  Write(0x46C8, d);
}
void CFEStatsProgram::AFbayerYBPThdSet(uint16_t i, uint32_t v) {
  if (i <= 1) Write(0x46D4 + 4u * i, v);
}
void CFEStatsProgram::AFHorzClipThresSet(uint16_t a, uint16_t b, uint16_t c) {
  Write(0x47EC, b);
  Write(0x47F0, a);
  Write(0x47F4, c);
  Write(0x47F8, b);
}
void CFEStatsProgram::AFLutMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) {
  PortAccess(0x4574, 0x4578, 0x1FF, 0, 0x1FFFF, buffer, start, count, write);
}

// --- AF tiles ----------------------------------------------------------------------

void CFEStatsProgram::AFTileOutSelectSet(eAFTileOutSelMode m) {
  int const i = m;
  Write(0x4844, i >= 0 && i < 3 ? kAFTileModeTable[i] : 0);
}
void CFEStatsProgram::AFTileIntegralModeSet(eAFTileOutSelMode m, bool enable) {
  int const i = m;
  Write(0x4848, i >= 0 && i < 3 && enable ? kAFTileModeTable[i] : 0);
}
void CFEStatsProgram::AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool d) {
  Field(0x4834, 0xF, Bit(a, 0) | Bit(b, 1) | Bit(c, 2) | Bit(d, 3));
}
void CFEStatsProgram::AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool d, bool e, bool f) {
  Field(0x4834, 0xF030, Bit(a, 4) | Bit(b, 5) | Bit(c, 12) | Bit(d, 13) | Bit(e, 14) | Bit(f, 15));
}
void CFEStatsProgram::AFTileConfigCamYSumModeSet(bool a, bool b) { Field(0x4834, 0xC0, Bit(a, 6) | Bit(b, 7)); }

// --- histograms --------------------------------------------------------------------

void CFEStatsProgram::HistogramEnable(bool on) {
  Field(kHistogram, 1, on ? 1 : 0);
  DmaWindowCopy(0x238, Read(kHistogram));
}
void CFEStatsProgram::Histogram0BEnable(bool on) {
  Field(kHistogram0B, 1, on ? 1 : 0);
  DmaWindowCopy(0x23C, Read(kHistogram0B));
}
void CFEStatsProgram::HistogramConfig(eFEStatsColor c) {
  Field(kHistogram, 0x700, (uint32_t(c) & 7) << 8);
  DmaWindowCopy(0x238, Read(kHistogram));
}
void CFEStatsProgram::Histogram0BConfig(eFEStatsColor c) {
  Field(kHistogram0B, 0x700, (uint32_t(c) & 7) << 8);
  DmaWindowCopy(0x23C, Read(kHistogram0B));
}
void CFEStatsProgram::HistogramConfigGet(eFEStatsColor* c) const {
  if (c) *c = static_cast<eFEStatsColor>(Read(kHistogram) >> 8 & 7);
}
void CFEStatsProgram::Histogram0BConfigGet(eFEStatsColor* c) const {
  if (c) *c = static_cast<eFEStatsColor>(Read(kHistogram0B) >> 8 & 7);
}
void CFEStatsProgram::HistogramScaleOffsetSet(unsigned i, uint32_t scale, uint16_t offset) {
  if (i >= kHistogramIndices) return;
  Write(0x46F0 + 4 * i, offset);
  Write(0x46FC + 4 * i, scale);
}
void CFEStatsProgram::HistogramScaleOffsetGet(unsigned i, uint32_t* scale, uint16_t* offset) const {
  bool const ok = i < kHistogramIndices;
  if (scale) *scale = ok ? Read(0x46FC + 4 * i) & 0x1FFFF : 0;
  if (offset) *offset = ok ? static_cast<uint16_t>(Read(0x46F0 + 4 * i)) : 0;
}
void CFEStatsProgram::Histogram0BScaleOffsetSet(unsigned i, uint32_t scale, uint16_t offset) {
  if (i >= kHistogramIndices) return;
  Write(0x474C + 4 * i, offset);
  Write(0x4758 + 4 * i, scale);
}
void CFEStatsProgram::Histogram0BScaleOffsetGet(unsigned i, uint32_t* scale, uint16_t* offset) const {
  bool const ok = i < kHistogramIndices;
  if (scale) *scale = ok ? Read(0x4758 + 4 * i) & 0x1FFFF : 0;
  if (offset) *offset = ok ? static_cast<uint16_t>(Read(0x474C + 4 * i)) : 0;
}
void CFEStatsProgram::Histogram1ScaleOffsetGet(unsigned, uint32_t* scale, uint16_t* offset) const {
  if (scale) *scale = 0;
  if (offset) *offset = 0;
}
void CFEStatsProgram::ComponentHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) {
  PortAccess(0x4740, 0x4744, 0x3FF, 0, 0xFFFFF, buffer, start, count, write);
}

// --- colour histogram --------------------------------------------------------------

void CFEStatsProgram::ColorHistogramEnable(bool on) {
  Field(kColorHistogram, 1, on ? 1 : 0);
  DmaWindowCopy(0x234, Read(kColorHistogram));
}
void CFEStatsProgram::ColorHistogramConfig(eFEStatsColor c) {
  Field(kColorHistogram, 0x100, static_cast<int>(c) == 4 ? 0x100 : 0);
  DmaWindowCopy(0x234, Read(kColorHistogram));
}
void CFEStatsProgram::ColorHistograLumaThresholdSet(int i, uint16_t v) {
  if (i >= 0 && static_cast<unsigned>(i) < kLumaThresholds) Write(0x4198 + 4 * static_cast<uint32_t>(i), v);
}
void CFEStatsProgram::ColorHistograZoomPanControl(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Write(0x421C, a);
  Write(0x4220, b);
  Write(0x4224, c);
  Write(0x4228, d);
}
void CFEStatsProgram::ColorHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) {
  PortAccess(0x425C, 0x4260, 0xFFF, 0, 0x1FFFFFF, buffer, start, count, write);
}
void CFEStatsProgram::SetColorHistConfig(sFEStatColorHistConfig const* c) {
  if (!c) return;
  for (unsigned i = 0; i < kLumaThresholds; ++i) ColorHistograLumaThresholdSet(static_cast<int>(i), c->lumaThreshold[i]);
  for (unsigned i = 0; i < 16; ++i) Write(0x41D8 + 4 * i, c->binParameter[i] & 15u);
  Write(0x421C, c->zoomPan0);
  Write(0x4224, c->zoomPan2);
  Write(0x4220, c->zoomPan1 & 0x1FFFF);
  Write(0x4228, c->zoomPan3 & 0x1FFFF);
}
void CFEStatsProgram::GetColorHistConfig(sFEStatColorHistConfig* c) const {
  if (!c) return;
  for (unsigned i = 0; i < kLumaThresholds; ++i) c->lumaThreshold[i] = static_cast<uint16_t>(Read(0x4198 + 4 * i));
  for (unsigned i = 0; i < 16; ++i) c->binParameter[i] = static_cast<uint8_t>(Read(0x41D8 + 4 * i) & 15);
  c->zoomPan0 = static_cast<uint16_t>(Read(0x421C));
  c->zoomPan1 = Read(0x4220) & 0x1FFFF;
  c->zoomPan2 = static_cast<uint16_t>(Read(0x4224));
  c->zoomPan3 = Read(0x4228) & 0x1FFFF;
}

// --- tiles, pixel filters, regions -------------------------------------------------

void CFEStatsProgram::TilePixelFilterSel(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Field(0x447C, 0xFFFF, (a & 15u) << 12 | (b & 15u) << 8 | (c & 15u) << 4 | (d & 15u));
}

void CFEStatsProgram::PixelFilterConfig(unsigned i, eFEStatsColor colour, eFEStatsPFCondSel cond, bool enable) {
  if (i >= kPixelFilters) return;
  Field(0x4284 + 4 * i, 0x703, (uint32_t(cond) & 1) | Bit(enable, 1) | (uint32_t(colour) & 7) << 8);
}

void CFEStatsProgram::PixelFilterWinConfig(unsigned i, uint16_t a, uint16_t b, uint16_t c, uint16_t d, int e, int f,
                                           int g, int h) {
  if (i >= kPixelFilters) return;
  uint32_t const o = 4 * i;
  Write(0x42A4 + o, a | uint32_t{b} << 16);
  Write(0x42C4 + o, c | uint32_t{d} << 16);
  Field(0x42E4 + o, 0x1FFFF, static_cast<uint32_t>(e));
  Field(0x4304 + o, 0x1FFFF, static_cast<uint32_t>(f));
  Write(0x4324 + o, static_cast<uint32_t>(g));
  Write(0x4344 + o, static_cast<uint32_t>(h));
}

void CFEStatsProgram::PixelFilterLumaMinMaxConfig(unsigned i, uint16_t min, uint16_t max) {
  if (i < kPixelFilters) Write(0x4364 + 4 * i, min | uint32_t{max} << 16);
}

void CFEStatsProgram::RegionGet(eCFEStatComponent c, sBTRect* r) const {
  if (!r) return;
  // The BLC, IBLC / AFIBLC and LSC regions are their sub-blocks' region
  // registers (+0x0C, +0x10).
  switch (static_cast<int>(c)) {
    case 1: RegionRead(kBLC + 0x0C, r); break;
    case 2: RegionRead(kIBLC + 0x0C, r); RegionRead(kAFIBLC + 0x0C, r); break;
    case 3: RegionRead(0x4190, r); break;
    case 4: RegionRead(0x4490, r); break;
    case 5: RegionRead(0x4738, r); break;
    case 7: RegionRead(0x4480, r); break;
    case 8: RegionRead(kLSC + 0x0C, r); break;
    case 9: RegionRead(0x6188, r); break;
    case 10: RegionRead(0x61A0, r); break;
    case 14: RegionRead(0x4794, r); break;
    default: break;
  }
}

// --- colour conversion -------------------------------------------------------------

void CFEStatsProgram::CCMOffsetSet(int const* in, int const* out) {
  Words16(0x4080, 3, in);
  Words16(0x408C, 3, out);
}
void CFEStatsProgram::CCMOffsetGet(int* in, int* out) const {
  Words16Get(0x4080, 3, in);
  Words16Get(0x408C, 3, out);
}

void CFEStatsProgram::CSCSet(sFEStatCSCConfig const* c) {
  if (!c) return;
  Field(0x40D4, 0x101, c->flag ? 0x100 : 0);
  for (unsigned i = 0; i < 9; ++i) {
    Write(0x405C + 4 * i, c->first[i]);
    Write(0x40D8 + 4 * i, c->second[i]);
    Write(0x4108 + 4 * i, c->third[i]);
  }
  Write(0x412C, c->pair[0] | uint32_t{c->pair[1]} << 16);
}
void CFEStatsProgram::CSCGet(sFEStatCSCConfig* c) const {
  if (!c) return;
  for (unsigned i = 0; i < 9; ++i) {
    c->first[i] = static_cast<uint16_t>(Read(0x405C + 4 * i));
    c->second[i] = static_cast<uint16_t>(Read(0x40D8 + 4 * i));
    c->third[i] = static_cast<uint16_t>(Read(0x4108 + 4 * i));
  }
  uint32_t const pair = Read(0x412C);
  c->pair[0] = static_cast<uint16_t>(pair);
  c->pair[1] = static_cast<uint16_t>(pair >> 16);
  c->flag = static_cast<uint8_t>(Read(0x40D4) >> 8 & 1);
}

void CFEStatsProgram::CSC2OffsetSet(int const* in, int const* out) {
  Words16(0x4158, 3, in);
  Words16(0x4164, 3, out);
}
void CFEStatsProgram::CSC2OffsetGet(int* in, int* out) const {
  Words16Get(0x4158, 3, in);
  Words16Get(0x4164, 3, out);
}

void CFEStatsProgram::CSC2Set(sFEStatCSC2Config const* c) {
  if (!c) return;
  Field(0x4130, 0x101, c->flag ? 0x100 : 0);
  csc2CoefficientsSet(reinterpret_cast<int16_t const*>(c->coefficient));
  if (WritesCsc2OutputOffsets())
    for (unsigned i = 0; i < 3; ++i) Write(0x4164 + 4 * i, c->outputOffset[i]);
  for (unsigned i = 0; i < 6; ++i) Write(0x4170 + 4 * i, c->value[i]);
  Write(0x4188, c->pair[0] | uint32_t{c->pair[1]} << 16);
}
void CFEStatsProgram::CSC2Get(sFEStatCSC2Config* c) const {
  if (!c) return;
  csc2CoefficientsGet(reinterpret_cast<int16_t*>(c->coefficient));
  if (WritesCsc2OutputOffsets())
    for (unsigned i = 0; i < 3; ++i) c->outputOffset[i] = static_cast<uint16_t>(Read(0x4164 + 4 * i));
  for (unsigned i = 0; i < 6; ++i) c->value[i] = static_cast<uint16_t>(Read(0x4170 + 4 * i));
  uint32_t const pair = Read(0x4188);
  c->pair[0] = static_cast<uint16_t>(pair);
  c->pair[1] = static_cast<uint16_t>(pair >> 16);
  c->flag = static_cast<uint8_t>(Read(0x4130) >> 8 & 1);
}

void CFEStatsProgram::SetCSCGamma(uint16_t const* table, uint16_t count) {
  Field(0x40B0, 1, 0);
  Write(0x40B4, 0);
  if (!table) return;
  for (uint16_t i = 0; i < count; ++i) Write(0x40B8, table[i]);
}

void CFEStatsProgram::LocalStatCCMSet(int const* v) {
  if (!v) return;
  for (unsigned i = 0; i < 9; ++i) Write(0x4858 + 4 * i, static_cast<uint32_t>(v[i]) & 0x1FFFF);
}
void CFEStatsProgram::LocalStatOffsetSet(int const* a, int const* b) {
  for (unsigned i = 0; i < 3; ++i) {
    if (a) Write(0x487C + 4 * i, static_cast<uint32_t>(a[i]) & 0x1FFFF);
    if (b) Write(0x4888 + 4 * i, static_cast<uint32_t>(b[i]) & 0x1FFFF);
  }
}
void CFEStatsProgram::LTMCoeffAvgYSet(int16_t a, int16_t b, int16_t c) {
  Write(0x60F0, static_cast<uint16_t>(a));
  Write(0x60F4, static_cast<uint16_t>(b));
  Write(0x60F8, static_cast<uint16_t>(c));
}

// --- thumbnails --------------------------------------------------------------------

void CFEStatsProgram::ThumbnailEnable(uint16_t t, bool on) {
  if (t < kThumbnails) Field(0x6170 + 4u * t, 1, on ? 1 : 0);
}
void CFEStatsProgram::ThumbnailConfig(uint16_t t, eFEStatsThumbnailGenSel gen, eFEStatsThumbnailInputSel input) {
  if (t < kThumbnails) Field(0x6170 + 4u * t, 0x30700, (uint32_t(gen) & 3) << 16 | (uint32_t(input) & 7) << 8);
}
void CFEStatsProgram::ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy) {
  uint32_t const ex = fx & 0xFFFEu, ey = fy & 0xFFFEu;
  Write(0x6194, (ex & 0x1FFE) | (ey & 0x1FFE) << 16);
  Write(0x6190, ((((fx >> 1) & 0x7FFFu) | (ey >> 1) << 16) + 0x00010001u) & 0x1FFE1FFEu);
  uint64_t const product = uint64_t{ex} * ey;
  Write(0x6198, product ? static_cast<uint32_t>((uint64_t{1} << 34) / product) : 0);
}

// --- correction stages -------------------------------------------------------------

void CFEStatsProgram::SLinMemAccess(eFEStatsChannel ch, uint32_t* buffer, uint32_t start, uint32_t count, bool write) {
  PortAccess(0x0088, 0x008C, 0x1FF, SLinChannelCode(ch) << 24, 0x1FFFF, buffer, start, count, write);
}

uint32_t CFEStatsProgram::DefectivePixelsGet(eFEStatsChannel c) const {
  int const i = c;
  return i >= 0 && i < 4 ? Read(0x01C0 + 4 * static_cast<uint32_t>(i)) : 0;
}

void CFEStatsProgram::DecimationConfig(uint8_t horizontal, uint8_t vertical) {
  (void)Read(0x0264);
  (void)Read(0x0268);
  Field(0x0260, 7, Bit(!horizontal && !vertical, 0) | Nz(horizontal, 1) | Nz(vertical, 2));
}
void CFEStatsProgram::DecimationGet(uint8_t* horizontal, uint8_t* vertical) const {
  uint32_t const v = Read(0x0260);
  if (horizontal) *horizontal = static_cast<uint8_t>(v >> 1 & 1);
  if (vertical) *vertical = static_cast<uint8_t>(v >> 2 & 1);
}
void CFEStatsProgram::SDECRegionSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  Field(0x0264, 0x0FFF0FFF, (a & 0xFFFu) | (b & 0xFFFu) << 16);
  Field(0x0268, 0x1FFF1FFF, (c & 0x1FFFu) | (d & 0x1FFFu) << 16);
}

// --- the header --------------------------------------------------------------------

void CFEStatsProgram::StatsHdrGet(_FE_3A_Stats_Wendo* h) const {
  if (!h) return;
  h->cleared0B0 = 0;
  h->hist1Enabled = 0;
  h->cleared0B8 = 0;
  h->aeRecordMask = h->afSumMask = h->afSum2Mask = h->afCountMask = 0;
  h->anyAE = h->anyAF = h->anyAWB = 0;
  h->histEnabled = static_cast<uint16_t>(Read(kHistogram) & 1);
  h->hist0BEnabled = static_cast<uint16_t>(Read(kHistogram0B) & 1);
  h->colorHistEnabled = static_cast<uint16_t>(Read(kColorHistogram) & 1);
  uint32_t const sums = Read(0x448C);
  h->rowSumsEnabled = static_cast<uint16_t>(sums & 1);
  h->colSumsEnabled = static_cast<uint16_t>(sums >> 1 & 1);
  sBTRect rows{};
  RegionRead(0x4490, &rows);
  h->rowSumHeight = static_cast<uint16_t>(rows.height);
  h->rowSumWidth = static_cast<uint16_t>(rows.width);
  for (unsigned w = 0; w < kAeWindows; ++w) {
    uint32_t const control = Read(kAeControl + 4 * w);
    bool const on = control >> 31;
    uint32_t const size = on ? SizeWord(Read(kAeStart + 4 * w), Read(kAeEnd + 4 * w)) : 0;
    h->aeSize[w] = h->awbSize[w] = size;
    h->aeEnabled[w] = h->awbEnabled[w] = on ? 1 : 0;
    if (control >> 30 & 1) h->aeRecordMask = static_cast<uint16_t>(h->aeRecordMask | 1u << w);
    if (size && on) h->anyAE = h->anyAWB = 1;
  }
  StatsAFHdrUpdate(h);
  sBTRect tiles{};
  RegionRead(0x4480, &tiles);
  uint32_t const interval = Read(0x4488);
  h->tileWidth = static_cast<uint16_t>(tiles.width);
  h->tileHeight = static_cast<uint16_t>(tiles.height);
  h->tilesX = Tiles(tiles.width, interval & 0xFFF);
  h->tilesY = Tiles(tiles.height, interval >> 16 & 0xFFF);
}

void CFEStatsProgram::StatsAFHdrUpdate(_FE_3A_Stats_Wendo* h) const {
  if (!h) return;
  h->afSumMask = h->afSum2Mask = h->afCountMask = 0;
  for (unsigned w = 0; w < kAfWindows; ++w) {
    uint32_t const control = Read(kAfControl + 4 * w);
    bool const on = control >> 31;
    uint32_t const start = Read(kAfStart + 4 * w);
    uint32_t const size = on ? SizeWord(start, Read(kAfEnd + 4 * w)) : 0;
    h->afSize[w] = size;
    h->afEnabled[w] = on ? 1 : 0;
    h->afStartX[w] = on ? (start & 0x1FFF) : 0;
    h->afStartY[w] = on ? (start >> 16 & 0x1FFF) : 0;
    uint16_t const bit = static_cast<uint16_t>(1u << w);
    if (control >> 8 & 1) h->afSumMask = static_cast<uint16_t>(h->afSumMask | bit);
    if (control >> 9 & 1) h->afSum2Mask = static_cast<uint16_t>(h->afSum2Mask | bit);
    if (control >> 10 & 3) h->afCountMask = static_cast<uint16_t>(h->afCountMask | bit);
    if (size && on) h->anyAF = 1;
  }
}

namespace {
// The record readers reach a program's result registers through this.
uint32_t ProgramResult(void const* program, uint32_t offset) {
  return static_cast<CFEStatsProgram const*>(program)->ResultWord(offset);
}
}  // namespace
