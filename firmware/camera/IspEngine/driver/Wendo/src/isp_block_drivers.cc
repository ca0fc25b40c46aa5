/*
 * Programs several image blocks through three kinds of register access. CISPBlockDrv reads and
 * writes mapped registers directly, CISPShadowRegs edits a shadow image and widens the spans
 * marked as written, and CISPAHFD1p4Drv edits a word image of its own. Values too large for a
 * masked field lose their high bits instead of being clamped. The calls of CISPAHFD1p4Drv build on
 * each other: SetInputPictureSize stores the crop, SetPREOutputSize derives two map sizes from it,
 * and the memory layout functions read those sizes back. With no shadow or block address, reads
 * give 0 and writes are dropped.
 */
#include "camera/isp_block_drivers.h"

#include <initializer_list>

#include "camera/isp_logical_dma.h"
#include "camera/isp_register_map.h"
#include "yomble/logger.h"

namespace {

// Rounds up to a multiple of 64, so 65 gives 128 and 64 stays 64. The mask works because 64 is a
// power of two.
uint32_t Align64(uint32_t v) { return (v + 63) & ~63u; }
uint32_t Align128(uint32_t v) { return (v + 127) & ~127u; }
uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t Max(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Halves away from zero, as an unsigned integer (negative values give 0).
uint32_t RoundToUnsigned(double v) {
  // The negated comparison also catches NaN, which then gives 0.
  if (!(v > 0)) return 0;
  double const r = v + 0.5;
  // The limit has to come before the cast, because converting a double outside the range of
  // uint32_t is undefined in C++.
  return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

}  // namespace

// --- bases -----------------------------------------------------------------------------

CISPBESProcDrv::CISPBESProcDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {
  suspendFunc = nullptr;
  resumeFunc = nullptr;
}

CISPBESProcDrv::~CISPBESProcDrv() = default;

void CISPBESProcDrv::DMAInfo() const {
  for (CISPLogicalDMAWendo* d : dmas)
    if (d) d->Info();
}

void CISPBESProcDrv::HostMetaDataDMAConfigInfoSet(uint32_t, sMetaData*) {
  // The logical DMAs of this generation keep no host-metadata record.
}

namespace {
// The base's answer for every map size: 64.
void AllSixtyFour(uint16_t* width1, uint16_t* height1, uint16_t* width2, uint16_t* height2) {
  for (uint16_t* out : {width1, height1, width2, height2})
    if (out) *out = 64;
}
}  // namespace

// The base ignores the requested sizes; CISPAHFD1p4Drv has a version that computes them from the
// crop.
void CISPAHFDDrv::SetPREOutputSize(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* width1, uint16_t* height1,
                                   uint16_t* width2, uint16_t* height2) {
  AllSixtyFour(width1, height1, width2, height2);
}

void CISPAHFDDrv::GetActualMapSize(uint16_t, uint16_t, sBTRect const*, uint16_t, uint16_t, uint16_t, uint16_t,
                                   uint16_t* width1, uint16_t* height1, uint16_t* width2, uint16_t* height2) const {
  AllSixtyFour(width1, height1, width2, height2);
}

uint32_t CISPBlockDrv::Read(uint32_t offset) const {
  // Address 0 stands for a block without mapped registers: reads give 0 and Write does nothing, so
  // setters can still be called.
  if (!blockAddress) return 0;
  // The volatile access makes the compiler perform each load, since a register can change without
  // the program writing it.
  return *reinterpret_cast<uint32_t volatile*>(static_cast<uintptr_t>(blockAddress + offset));
}

void CISPBlockDrv::Write(uint32_t offset, uint32_t value) const {
  if (!blockAddress) return;
  *reinterpret_cast<uint32_t volatile*>(static_cast<uintptr_t>(blockAddress + offset)) = value;
}

// Replaces only the bits in mask, so value must already be shifted into place. The read and the
// write are separate accesses, so two contexts that change the same register have to take turns or
// one update is lost.
void CISPBlockDrv::Field(uint32_t offset, uint32_t mask, uint32_t value) const {
  Write(offset, (Read(offset) & ~mask) | (value & mask));
}

// --- shadow fields ---------------------------------------------------------------------

uint32_t CISPShadowRegs::Read(uint32_t offset) const { return shadow ? shadow->RegValue(offset) : 0; }

// Stores the value, then widens the written spans to include its offset. Span 0 takes each write,
// and the section that owns the offset has a span of its own that must grow with it.
void CISPShadowRegs::Write(uint32_t offset, uint32_t value) const {
  if (!shadow) return;
  shadow->WriteRegValue(offset, value);
  shadow->WidenWrittenSpan(0, offset);
  uint32_t const own = isp_map::SectionOfOffset(offset);
  // Section 0 has already been widened above.
  if (own != 0) shadow->WidenWrittenSpan(own, offset);
}

void CISPShadowRegs::Field(uint32_t offset, uint32_t mask, uint32_t value) const {
  Write(offset, (Read(offset) & ~mask) | (value & mask));
}

// --- back-end interface ----------------------------------------------------------------

CISPBEIFDrvWendo::CISPBEIFDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow)
    : CISPBEIFDrv(name, parent), regs(shadow), sectionId(shadow ? shadow->GetSectionIdFromOffset(0x70000) : 0) {}

// Width keeps 12 bits and height 13, so 4032 by 3024 becomes 0x0BD00FC0.
void CISPBEIFDrvWendo::SrcFrameSizeSet(uint16_t width, uint16_t height) {
  regs.Field(0x70000, 0x1FFF0FFF, (width & 0xFFFu) | (height & 0x1FFFu) << 16);
}

// The flag is inverted: true clears bit 4 and false sets it. The low two bits of alignment land in
// bits 9 and 10.
void CISPBEIFDrvWendo::BEIFConfig(uint64_t, uint32_t alignment, bool flag) {
  regs.Field(0x70004, 0x610, (alignment & 3) << 9 | (flag ? 0 : 0x10));
}

// --- face-detector pre-processing ------------------------------------------------------

CISPAHFD1p4Drv::CISPAHFD1p4Drv(char const* name, CObject* parent, CIspFDRegConfigWendo* shadow)
    : CISPAHFDDrv(name, parent), shadow(shadow) {}

uint32_t CISPAHFD1p4Drv::Read(uint32_t byte) const { return shadow ? shadow->Word(byte) : 0; }

void CISPAHFD1p4Drv::Write(uint32_t byte, uint32_t value) const {
  // Offsets count bytes while the image is indexed in 32-bit words, so byte 0x12C is word 75.
  // Misaligned offsets are dropped.
  if (!shadow || !shadow->image || byte % 4 || byte + 4 > CIspFDRegConfigWendo::kImageBytes) return;
  shadow->image[byte / 4] = value;
}

void CISPAHFD1p4Drv::SetInputStreamingMode(uint32_t mode) { Field(0x12C, 2, mode ? 2 : 0); }

void CISPAHFD1p4Drv::SetInputPictureFormat(uint32_t f) {
  // 0x184 bits 0-1, then (when given) 0x10C bits 1 and 0.
  struct Row {
    // keep marks the formats that leave 0x10C as an earlier call set it; bit1 and bit0 are then
    // not used.
    uint8_t format, keep, bit1, bit0;
  };
  static constexpr Row kRows[9] = {{1, 1, 0, 0}, {0, 1, 0, 0}, {2, 1, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 1},
                                   {1, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}, {2, 0, 0, 0}};
  if (f >= 9) return;
  // Format 4 puts 1 in 0x184 and 3 in 0x10C, while format 2 changes 0x184 alone.
  Field(0x184, 3, kRows[f].format);
  if (!kRows[f].keep) Field(0x10C, 3, static_cast<uint32_t>(kRows[f].bit1) << 1 | kRows[f].bit0);
}

void CISPAHFD1p4Drv::SetInputPictureStride(uint16_t a, uint16_t b, uint16_t c) {
  Write(0x110, static_cast<uint32_t>(a) << 16);
  Write(0x114, b | static_cast<uint32_t>(c) << 16);
}

// A null rectangle selects the whole picture. x and width are rounded down to even and both
// dimensions are raised to at least 64, so a width of 101 becomes 100 and one of 40 becomes 64.
// The scaling registers are not recomputed here, so SetPREOutputSize has to run again after the
// crop changes.
void CISPAHFD1p4Drv::SetInputPictureSize(uint16_t width, uint16_t height, sBTRect const* c) {
  inputWidth = width;
  inputHeight = height;
  sBTRect const given = c ? *c : sBTRect{0, 0, width, height};
  crop = {given.x & ~1u, given.y, Max(given.width & ~1u, 64), Max(given.height, 64)};
  ConfigInputPictureSize();
}

void CISPAHFD1p4Drv::ConfigInputPictureSize() {
  Write(0x188, (inputWidth & 0x1FFF) | (inputHeight & 0x1FFF) << 16);
  // The window ends are inclusive, hence the minus one: x 0 with width 1920 gives 0x077F0000.
  uint32_t const xs = (crop.x & 0x1FFF) | ((crop.x + crop.width - 1) & 0x1FFF) << 16;
  uint32_t const ys = (crop.y & 0x1FFF) | ((crop.y + crop.height - 1) & 0x1FFF) << 16;
  Write(0x130, xs);
  Write(0x134, ys);
  Write(0x138, 0);
  // The second register group gets the same window, since ConfigPREOutputSize scales both maps
  // from the one crop.
  Write(0x158, xs);
  Write(0x15C, ys);
  Write(0x160, 0);
}

void CISPAHFD1p4Drv::SetUVAlignment(uint8_t a, uint8_t b, uint16_t c) {
  Write(0x18C, (a & 1u) | (b & 1u) << 1 | (c & 1u) << 2);
}

// Works only on its arguments, so it serves both setting and querying. A crop, width and limit of
// 1920 with height 1080 give a first map of 1280 by 720 and a second of 1920 by 1080. A width of 0
// makes the four results 0.
CISPAHFD1p4Drv::sMaps CISPAHFD1p4Drv::PREMapSizes(uint32_t cw, uint32_t width, uint32_t height, uint32_t limit) {
  sMaps m = {};
  uint32_t const t = Min(cw, width);
  // The first map is at most 1280 wide and otherwise a multiple of 8; its height follows the
  // picture's aspect ratio, rounded down to a multiple of 4.
  m.width1 = t < 1280 ? t & ~7u : 1280;
  m.height1 = width ? Min(static_cast<uint32_t>(uint64_t{m.width1} * height / width) & ~3u, 1280) : 0;
  uint32_t const u = Min(cw, limit);
  uint32_t const cap = u < 2560 ? u & ~1u : 2560;
  // The second map is at most twice as wide as the first, never wider than the crop or the limit,
  // and is cut to a multiple of 64. A limit of 0 therefore gives an empty second map.
  m.width2 = Min(2 * m.width1, cap) & 0x1FFC0;
  m.height2 = m.width1 ? static_cast<uint32_t>(uint64_t{m.height1} * m.width2 / m.width1) & ~1u : 0;
  return m;
}

void CISPAHFD1p4Drv::SetPREOutputSize(uint16_t width, uint16_t height, uint16_t width2Limit, uint16_t,
                                      uint16_t* width1, uint16_t* height1, uint16_t* width2, uint16_t* height2) {
  // The crop width comes from SetInputPictureSize, which has to run first. The result is kept
  // because ConfigPREOutputSize, GetPREMapSize and ComputePREMapsInfo work from the stored sizes.
  maps = PREMapSizes(crop.width, width, height, width2Limit);
  if (width1) *width1 = static_cast<uint16_t>(maps.width1);
  if (height1) *height1 = static_cast<uint16_t>(maps.height1);
  if (width2) *width2 = static_cast<uint16_t>(maps.width2);
  if (height2) *height2 = static_cast<uint16_t>(maps.height2);
  ConfigPREOutputSize();
}

void CISPAHFD1p4Drv::GetActualMapSize(uint16_t, uint16_t, sBTRect const* c, uint16_t width, uint16_t height,
                                      uint16_t width2Limit, uint16_t, uint16_t* width1, uint16_t* height1,
                                      uint16_t* width2, uint16_t* height2) const {
  // Repeats the rounding and minimum of SetInputPictureSize so that the answer matches what
  // SetPREOutputSize would choose for this crop. Neither the stored maps nor the registers change.
  uint32_t const cw = Max((c ? c->width : crop.width) & ~1u, 64);
  sMaps const m = PREMapSizes(cw, width, height, width2Limit);
  if (width1) *width1 = static_cast<uint16_t>(m.width1);
  if (height1) *height1 = static_cast<uint16_t>(m.height1);
  if (width2) *width2 = static_cast<uint16_t>(m.width2);
  if (height2) *height2 = static_cast<uint16_t>(m.height2);
}

void CISPAHFD1p4Drv::ConfigPREOutputSize() {
  uint32_t const w = crop.width, h = crop.height;
  // Source size over map size in 64ths: 1920 down to 1280 gives 96, and equal sizes give 64. An
  // empty map gives 0 instead of a division by zero.
  auto step = [](uint32_t a, uint32_t b) { return b ? a * 64 / b : 0; };
  // Map size over source size in 16384ths, so 1280 from 1920 gives 10922. Equal sizes give 16384,
  // which the 14-bit field stores as 0; the equal-size bit of that axis is set in the same case.
  auto inverse = [](uint32_t a, uint32_t b) { return b ? (a << 14) / b : 0; };
  // Bit 0 set here is what ComputePREMapsInfo later reports as the enable of the last map.
  Field(0x13C, 7, 1 | (w == maps.width2 ? 2u : 0) | (h == maps.height2 ? 4u : 0));
  Write(0x140, (step(w, maps.width2) & 0xFFF) | (step(h, maps.height2) & 0xFFF) << 16);
  Write(0x144, (inverse(maps.width2, w) & 0x3FFF) | (inverse(maps.height2, h) & 0x3FFF) << 16);
  Write(0x148, (maps.width2 & 0xFFF) | (maps.height2 & 0xFFF) << 16);
  Write(0x154, 1);
  // Bit 0 is in the mask but not in the value, so this write clears it.
  Field(0x164, 7, (w == maps.width1 ? 2u : 0) | (h == maps.height1 ? 4u : 0));
  Write(0x168, (step(w, maps.width1) & 0xFFF) | (step(h, maps.height1) & 0xFFF) << 16);
  Write(0x16C, (inverse(maps.width1, w) & 0x3FFF) | (inverse(maps.height1, h) & 0x3FFF) << 16);
  Write(0x170, (maps.width1 & 0x7FF) | (maps.height1 & 0x7FF) << 16);
  Write(0x17C, 1);
}

uint32_t CISPAHFD1p4Drv::GetPREMapSize() {
  uint32_t const w1 = maps.width1, h1 = maps.height1, w2 = maps.width2, h2 = maps.height2;
  return Align64(h1 * w1) + Align64(w1) * h1 + w2 * h2 + Align64(h1 * w1 / 4) + Align128(Align64(w1 / 2) * h1) +
         3072;
}

void CISPAHFD1p4Drv::PREMapEnable(bool a, bool b, bool c) {
  // These bits share 0x180 with the fields of SetCoefK and PREInitRecord, so the update is limited
  // to bits 27 to 29; ComputePREMapsInfo reads them back.
  Field(0x180, 7u << 27, (a ? 1u : 0) << 27 | (b ? 1u : 0) << 28 | (c ? 1u : 0) << 29);
}

void CISPAHFD1p4Drv::SetCoefK(uint8_t k) { Field(0x180, 0xFF, k); }

// Each output array is optional, but one that is given needs room for seven entries.
void CISPAHFD1p4Drv::ComputePREMapsInfo(uint32_t* offsets, uint32_t* sizes, uint16_t* strides, bool* enables) {
  uint32_t const w1 = maps.width1, h1 = maps.height1, n = w1 * h1;
  uint32_t const s0 = Align64(w1) * h1, s1 = Align64(w1 / 2) * h1 / 2;
  uint32_t const size[7] = {s0, s1, s1, n / 4, n, 3072, maps.width2 * maps.height2};
  uint32_t const r0 = Read(0x180), r1 = Read(0x13C);
  uint16_t const stride[7] = {static_cast<uint16_t>(Align64(w1)), static_cast<uint16_t>(Align64(w1 / 2)),
                              static_cast<uint16_t>(Align64(w1 / 2)), 1, 1, 1, static_cast<uint16_t>(maps.width2)};
  // The first three maps are always on, while the others follow the bits written by PREMapEnable
  // and ConfigPREOutputSize, so those calls come first.
  bool const enable[7] = {true, true, true, (r0 >> 27 & 1) != 0, (r0 >> 28 & 1) != 0, (r0 >> 29 & 1) != 0,
                          (r1 & 1) != 0};
  // The first area starts at byte 192. With maps of 1280 by 720 and 1920 by 1080 the next ones
  // start at 921792, 1152192, 1382592, 1612992, 2534592 and 2537664.
  uint32_t at = 192;
  for (int k = 0; k < 7; ++k) {
    if (offsets) offsets[k] = at;
    if (sizes) sizes[k] = size[k];
    if (strides) strides[k] = stride[k];
    if (enables) enables[k] = enable[k];
    // Space is reserved for disabled maps too, so the offsets do not depend on the enables.
    at = (at + size[k] + 63) & ~63u;
  }
}

// Reads from readShadow, not from the image that the setters change.
uint32_t CISPAHFD1p4Drv::GetFVAR() { return readShadow ? readShadow->Word(0x220) : 0; }

void CISPAHFD1p4Drv::PREInitRecord(sFDPreConfig const* config) {
  Write(0x118, 16 | 2u << 16);
  // Fills bits 8 to 26, between the coefficient and the three enables. config needs at least 29
  // words; null keeps the old field.
  if (config) Field(0x180, 0x7FFFF00, (config->words[28] & 0x7FFFF) << 8);
  PREMapEnable(true, true, true);
  ConfigPREOutputSize();
}

void CISPAHFD1p4Drv::ConfigPREAXIGenCache(uint8_t value) { Field(0x108, 0xFu << 14, (value & 15u) << 14); }

// --- hue map ---------------------------------------------------------------------------

void CISPHueMapDrvWendo::Enable(bool on) { Field(0x14, 1, on ? 1 : 0); }

void CISPHueMapDrvWendo::SetSrcSize(uint16_t w, uint16_t h) {
  Field(0x00, 0x1FFF1FFF, (w & 0x1FFFu) | (h & 0x1FFFu) << 16);
}

void CISPHueMapDrvWendo::Config(float k, float const* c, int a, int b, int mode) {
  // Bit 0 is outside the cleared mask, so the choice made by Enable survives.
  Write(0x14, (Read(0x14) & ~0x13E7Eu) | (static_cast<uint32_t>(mode) & 3) << 3 | 0x2002);
  Write(0x1C, Read(0x1C) | 7);
  Field(0x20, 0xFFFF, static_cast<uint32_t>(a));
  Field(0x24, 0xFFFF, static_cast<uint32_t>(b));
  if (c) {
    for (uint32_t i = 0; i < 3; ++i) {
      double const v = c[i];
      // Stores the reciprocal in 1024ths and the value itself in 16384ths: 2.0 gives 512 and
      // 32768. Both fields keep 16 bits, so v has to lie above 1/64 and below 4. Zero has no
      // reciprocal and stores 0.
      Field(0x28 + 4 * i, 0xFFFF, v != 0 ? RoundToUnsigned(1024.0 / v) : 0);
      Field(0x40 + 4 * i, 0xFFFF, RoundToUnsigned(v * 16384.0));
    }
  }
  Field(0x4C, 0xFFFF, RoundToUnsigned(static_cast<double>(k) * 1024.0));
}

void CISPHueMapDrvWendo::MCConfig(bool on) {
  // Clearing bits 19 and 27 while setting the three bits below each makes both 4-bit groups
  // exactly 7, whatever they held before. Only bit 0 depends on the argument.
  Write(0x18, (Read(0x18) & ~0x0808000Fu) | (on ? 1u : 0) | 0x07070000u);
  Field(0x50, 0xFFFF, 0x490);
  Write(0x54, (Read(0x54) & 0x80008000u) | 0x0CCD0021u);
  Write(0x58, (Read(0x58) & 0xE0FF0000u) | 0x040050CFu);
  Field(0x5C, 0xFFFF, 0x8000);
  Field(0x60, 0xFF, 64);
  Write(0x64, (Read(0x64) & 0xE0FF0000u) | 0x4001u);
  Field(0x68, 0x7FF, 0x482);
  Field(0x6C, 0xFFFF, 0x39B5);
}

// --- gain, offset, clip ----------------------------------------------------------------

namespace {
// Guards the per-channel registers, since a channel out of range would address a neighbouring
// group.
bool Channel(eColorChannel c) { return c >= 0 && c < CISPGOCDrvWendo::kChannels; }
uint32_t Word4(eColorChannel c) { return 4 * static_cast<uint32_t>(c); }
// The end point is exclusive here: (100, 50) to (1100, 850) gives a size of 1000 by 800. The
// fields are unsigned, so an end before the start wraps to a huge size.
void RectFrom(uint32_t start, uint32_t end, sBTRect* rect) {
  uint32_t const x0 = start & 0x1FFF, y0 = start >> 16 & 0x1FFF, x1 = end & 0x1FFF, y1 = end >> 16 & 0x1FFF;
  *rect = {x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

// Bit 0 is a disable bit, so enabling clears it.
void CISPGOCDrvWendo::Enable(bool on) { Field(0x00, 1, on ? 0 : 1); }

void CISPGOCDrvWendo::RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  Field(0x0C, 0x1FFF1FFF, (x0 & 0x1FFFu) | (y0 & 0x1FFFu) << 16);
  Field(0x10, 0x1FFF1FFF, (x1 & 0x1FFFu) | (y1 & 0x1FFFu) << 16);
}

void CISPGOCDrvWendo::RegionGet(sBTRect* rect) const {
  if (rect) RectFrom(Read(0x0C), Read(0x10), rect);
}

// Writes the whole word and so clears the shift in bits 20 to 22; call GainShiftSet after this,
// not before.
void CISPGOCDrvWendo::GainSet(eColorChannel c, uint16_t gain) {
  if (Channel(c)) Write(0x14 + Word4(c), gain);
}

void CISPGOCDrvWendo::GainShiftSet(eColorChannel c, uint16_t shift) {
  if (Channel(c)) Field(0x14 + Word4(c), 7u << 20, (shift & 7u) << 20);
}

void CISPGOCDrvWendo::GainGet(uint16_t* four) const {
  if (!four) return;
  // The cast keeps the 16-bit gain and drops the shift bits stored above it.
  for (uint32_t i = 0; i < 4; ++i) four[i] = static_cast<uint16_t>(Read(0x14 + 4 * i));
}

void CISPGOCDrvWendo::OffsetsSet(eColorChannel c, uint32_t a, uint32_t b) {
  if (!Channel(c)) return;
  Write(0x24 + Word4(c), a & 0x1FFFF);
  Write(0x34 + Word4(c), b & 0x1FFFF);
}

void CISPGOCDrvWendo::ClipsSet(eColorChannel c, uint32_t low, uint32_t high) {
  if (!Channel(c)) return;
  Write(0x44 + Word4(c), low & 0x1FFFF);
  // The upper clip has 16 bits, one fewer than the lower.
  Write(0x54 + Word4(c), high & 0xFFFF);
}

uint32_t CISPGOCDrvWendo::GetLowCount(eColorChannel c) const {
  return Channel(c) ? Read(0x64 + Word4(c)) & 0x3FFFFF : 0;
}

uint32_t CISPGOCDrvWendo::GetHighCount(eColorChannel c) const {
  return Channel(c) ? Read(0x74 + Word4(c)) & 0x3FFFFF : 0;
}

// --- lens shading ----------------------------------------------------------------------

void CISPLSCDrvWendo::Enable(bool on) { Field(0x00, 1, on ? 0 : 1); }

void CISPLSCDrvWendo::ConfigFirstPix(uint32_t first) { Write(0x14, first & 3); }

// Replaces whole words, unlike the GOC version, so bits outside the two fields become 0.
void CISPLSCDrvWendo::RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  Write(0x0C, (x0 & 0x1FFFu) | (y0 & 0x1FFFu) << 16);
  Write(0x10, (x1 & 0x1FFFu) | (y1 & 0x1FFFu) << 16);
}

void CISPLSCDrvWendo::RegionGet(sBTRect* rect) const {
  if (rect) RectFrom(Read(0x0C), Read(0x10), rect);
}

void CISPLSCDrvWendo::GridIntervalSet(uint32_t x, uint32_t y) {
  Write(0x18, x);
  Write(0x1C, y);
}

void CISPLSCDrvWendo::GridOffsetSet(uint32_t x, uint32_t y) {
  Write(0x24, x & 0x1FFFFFFF);
  Write(0x28, y & 0x1FFFFFFF);
}

void CISPLSCDrvWendo::GridSpacingSet(uint16_t x, uint16_t y) { Write(0x20, (x & 3u) | (y & 3u) << 16); }
