/*
 * Turns phase-detection and raw-scaler settings into register fields and table loads on the shadow
 * configuration handed to the constructors. Each scaler has a PDP child at its base + 0xEC and a
 * BLC child at base + 0x200. Single registers go through `regs` at base-relative offsets, while
 * larger arrays go through AccessTable under a number picked from the block's base. Several
 * methods edit the control word at base + 0x288 and some of their bits overlap, so the order of
 * calls decides its final state.
 */
#include "camera/isp_raw_scale_drv.h"

#include <cstdint>

namespace {

using raw_front::ImageAt;
using raw_front::Size13;

// Bit `from` of `v` placed at bit `to`.
uint32_t Move(uint32_t v, uint32_t from, uint32_t to) { return (v >> from & 1u) << to; }
// `n` bits of `v` from bit `from` placed at bit `to`.
uint32_t Move(uint32_t v, uint32_t from, uint32_t to, uint32_t n) { return (v >> from & ((1u << n) - 1)) << to; }

// `n` must stay below 32, as shifting 1u by 32 is undefined. Mask(2, 26) gives 0x0FFFFFFC.
uint32_t Mask(uint32_t to, uint32_t n) { return ((1u << n) - 1) << to; }

}  // namespace

// --- phase-detection pixel block --------------------------------------------------------

CISPPDPDrvWendo::CISPPDPDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow, uint32_t sec,
                                 uint32_t b)
    : CISPPDPDrv(name, parent), regs(shadow), section(sec), base(b) {}

// Needs an exact match: 0x300EC gives 28. An unlisted base gives 0xFFFFFFFF, on which PDPSetParams
// skips the gain table but still writes the registers.
uint32_t CISPPDPDrvWendo::PixelTableOf(uint32_t base) {
  static constexpr struct {
    uint32_t base, table;
  } kBlocks[] = {{0x1C094, 1}, {0x28094, 13}, {0x300EC, 28}, {0x340EC, 44}, {0x5C02C, 118}, {0x6002C, 120}};
  for (auto const& b : kBlocks)
    if (b.base == base) return b.table;
  return 0xFFFFFFFF;
}

// Generates the image into the `params` member, then writes it with the windows unshifted.
void CISPPDPDrvWendo::PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& in) {
  params.Gen(sensor, in);
  PDPSetParams(params, 0, 0);
}

// The image's words in the block's order: control; four words W1 to W4
// (bytes 4 to 16); the gain tables (1156 words from byte 20); V1, V2 (4644,
// 4648); sixteen site words A, B and C; X1 to X3 (4844 to 4852).
void CISPPDPDrvWendo::PDPSetParams(PDAF::ISP::PDP const& p, int32_t dx, int32_t dy) {
  using PDP = PDAF::ISP::PDP;
  regs.Write(base, p.At(PDP::kControl));
  // Unsigned arithmetic lets a negative shift wrap: with dx = -1 an x of 0 becomes 0x1FFF. The two
  // coordinates are summed apart below so that a carry out of x cannot reach y.
  uint32_t const sx = static_cast<uint32_t>(dx), sy = static_cast<uint32_t>(dy) << 16;
  for (uint32_t i = 0; i < kWindows; ++i) {
    uint32_t const b = p.At(PDP::kSitesB + 4 * i);
    regs.Write(base + 0x44 + 4 * i, p.At(PDP::kSitesA + 4 * i));
    // The window moved by (dx, dy), each coordinate wrapping in its 13 bits.
    regs.Field(base + 0x84 + 4 * i, 0x1FFF1FFF, ((b + sx) & 0x1FFF) | ((b + sy) & 0x1FFF0000));
    regs.Write(base + 0xC4 + 4 * i, p.At(PDP::kSitesC + 4 * i));
  }
  // Replaces the whole words at base + 0x24 and 0x28, including the fields PDPSetBlackLevel fills,
  // so a black level must be set after this call to last.
  for (uint32_t k = 0; k < 4; ++k) regs.Write(base + 0x24 + 4 * k, p.At(4 + 4 * k));
  regs.Write(base + 0x3C, p.At(4644));
  regs.Write(base + 0x40, p.At(4648));
  for (uint32_t k = 0; k < 3; ++k) regs.Write(base + 0x104 + 4 * k, p.At(PDP::kStepX + 4 * k));
  uint32_t const table = PixelTableOf(base);
  // Without a table number or a shadow the gains are left out silently.
  if (table != 0xFFFFFFFF && regs.Shadow()) {
    uint32_t pixels[kPixels];
    for (uint32_t i = 0; i < kPixels; ++i) pixels[i] = p.At(PDP::kGainTables + 4 * i);
    regs.Shadow()->AccessTable(table, pixels, kPixels, 0, 0, 1);
  }
}

// Stores the level twice as 17-bit two's complement, negated in the first register and as given in
// the second: 64 becomes 0x1FFC0 and 0x00040. Even -(-32768) fits in 17 bits.
void CISPPDPDrvWendo::PDPSetBlackLevel(int16_t level) {
  int32_t const b = level;
  regs.Field(base + 0x24, 0x1FFFF, static_cast<uint32_t>(-b) & 0x1FFFF);
  regs.Field(base + 0x28, 0x1FFFF, static_cast<uint32_t>(b) & 0x1FFFF);
}

// --- raw scaler -------------------------------------------------------------------------

CISPRawScaleDrvWendo::CISPRawScaleDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow,
                                           uint32_t sec, uint32_t b)
    : CISPRawScaleDrv(name, parent),
      regs(shadow),
      section(sec),
      index(b == kBase0 ? 0 : 1),
      base(b),
      pdp(new CISPPDPDrvWendo("PDP", this, shadow, sec, b + 0xEC)),
      blc(new CISPGOCDrvWendo("BLC", this, ImageAt(shadow, b + 0x200))) {
  // Runs after both children exist. During construction this class's own Reset is the one called,
  // even if a derived class overrides it.
  Reset();
}

// "PDP" and "BLC" are children: the object tree deletes them.
CISPRawScaleDrvWendo::~CISPRawScaleDrvWendo() = default;

// Sets bits 3 to 5 of the control word before BlockInit. DPCConfig, the DPC output calls and
// DPCDisable change some of the same bits, so they belong after a reset.
uint32_t CISPRawScaleDrvWendo::Reset() {
  regs.Field(base + 0x288, 0x38, 0x38);
  BlockInit();
  return 0;
}

// Scaler 1's tables lie 16 above scaler 0's: 24 becomes 40 and 38 becomes 54. Any other base has
// no tables and gets 0xFFFFFFFF, which Table treats as nothing to do.
uint32_t CISPRawScaleDrvWendo::TableOf(uint32_t table0) const {
  if (base == kBase0) return table0;
  if (base != kBase1) return 0xFFFFFFFF;
  return table0 == 24 ? 40 : table0 + 16;
}

template <typename T>
void CISPRawScaleDrvWendo::Table(uint32_t table0, T* data, uint32_t count, uint32_t start, uint32_t set,
                                 bool write) const {
  uint32_t const t = TableOf(table0);
  // A skipped access is silent, and a skipped read leaves the caller's `data` as it was.
  if (t == 0xFFFFFFFF || !regs.Shadow() || !data) return;
  regs.Shadow()->AccessTable(t, data, count, start, set, write ? 1 : 0);
}

// The second configuration is ignored. A null first one changes nothing and still returns 0.
uint32_t CISPRawScaleDrvWendo::IOConfig(sRawProcIOConfig const* in, sRawProcIOConfig const*) {
  if (!in) return 0;
  regs.Field(base + 0x008, 3, in->firstPixel & 3);
  regs.Field(base + 0x000, 0x1FFF1FFF, Size13(in->width, in->height));
  return 0;
}

void CISPRawScaleDrvWendo::SetSrcSize(uint32_t width, uint32_t height) {
  regs.Field(base + 0x000, 0x1FFF1FFF, Size13(width, height));
  // This is also the register MergeConfig fills with its second corner, so whichever of the two
  // runs later wins.
  regs.Field(index == 0 ? 0x5F8 : 0x5FC, 0x1FFF1FFF, Size13(width, height));
}

// Stores the value as 17-bit two's complement, so -1 is written as 0x1FFFF; channel 2 lands at
// base + 0x040.
void CISPRawScaleDrvWendo::SLinOffsetInSet(eColorChannel channel, int32_t value) {
  int const c = static_cast<int>(channel);
  if (c < 0 || c >= 4) return;  // only channels 0-3 have an offset register
  regs.Write(base + 0x038 + 4 * static_cast<uint32_t>(c), static_cast<uint32_t>(value) & 0x1FFFF);
}

uint32_t CISPRawScaleDrvWendo::SLinMemAccess(eColorChannel channel, uint32_t* data, uint32_t start, uint32_t count,
                                             bool write) {
  int const c = static_cast<int>(channel);
  // Channels 0 to 3 use sets 1 to 4. Any other channel is passed on as set 0, unlike
  // SLinOffsetInSet, which drops it.
  Table(24, data, count, start, c >= 0 && c < 4 ? static_cast<uint32_t>(c) + 1 : 0, write);
  return 0;
}

// Bits 2 and 3, which the static table and output calls set, are left alone. A later DPCConfig can
// set the bits cleared here again, except bit 1, which is outside its mask.
void CISPRawScaleDrvWendo::DPCDisable() {
  regs.Field(base + 0x288, 1u << 1 | 1u << 4 | 1u << 5 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 20, 0);
}

// A non-zero address is stored with its low two bits dropped (0x1003 becomes 0x1000) before bits 1
// and 2 go on. Zero means off: it clears those bits and leaves the old address in the register.
void CISPRawScaleDrvWendo::DPCInputStaticTableConfig(uint32_t address) {
  if (address) {
    regs.Field(base + 0x294, Mask(2, 26), (address >> 2) << 2);
    regs.Field(base + 0x288, 6, 6);
  } else {
    regs.Field(base + 0x288, 6, 0);
  }
}

// Zero turns the output off and keeps the last address; otherwise the low 25 bits of the address
// are stored first, then bit 3 is set.
void CISPRawScaleDrvWendo::DPCOutputConfig(uint32_t address) {
  if (address) {
    regs.Write(base + 0x298, address & 0x1FFFFFF);
    regs.Bit(base + 0x288, 3, true);
  } else {
    regs.Bit(base + 0x288, 3, false);
  }
}

// Shares bit 3 and the address register with DPCOutputConfig, but takes the switch separately and
// writes the address even when `on` is false.
void CISPRawScaleDrvWendo::DynamicDPCOutputConfig(bool on, uint32_t address) {
  regs.Bit(base + 0x288, 3, on);
  regs.Write(base + 0x298, address & 0x1FFFFFF);
}

void CISPRawScaleDrvWendo::DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) const {
  // A null pointer skips its counter, so callers can ask for just the ones they need. Each count
  // is 24 bits wide.
  uint32_t* const out[] = {a, b, c, d};
  for (uint32_t k = 0; k < 4; ++k)
    if (out[k]) *out[k] = regs.Read(base + 0x478 + 4 * k) & 0xFFFFFF;
}

void CISPRawScaleDrvWendo::DPCConfigSettings(sRawProcDPCPluvSettings const* s) {
  if (!s) return;
  constexpr uint32_t kLevels = sRawProcDPCPluvSettings::kLevels;
  for (uint32_t c = 0; c < sRawProcDPCPluvSettings::kChannels; ++c) {
    for (uint32_t t = 0; t < 6; ++t) {
      // Copied to a local row because `s` is const while Table takes a plain pointer that a read
      // would fill.
      uint16_t row[kLevels];
      for (uint32_t i = 0; i < kLevels; ++i) row[i] = s->tables[t][c][i];
      Table(29 + t, row, kLevels, 0, c + 1, true);
    }
    uint16_t row[kLevels];
    for (uint32_t i = 0; i < kLevels; ++i) row[i] = s->table7[c][i];
    Table(35, row, kLevels, 0, c + 1, true);
    // The nibble order is t2, t1, t3 from the bottom: t1 = 1, t2 = 2, t3 = 3 gives 0x312.
    regs.Write(base + 0x41C + 4 * c, (s->t2[c] & 15u) | (s->t1[c] & 15u) << 4 | (s->t3[c] & 15u) << 8);
    // Channels lie 0x60 bytes apart, room for 24 words, so a larger kTaps would run into the next
    // channel. Only the low 12 bits of a level are kept.
    for (uint32_t k = 0; k < sRawProcDPCPluvSettings::kTaps; ++k)
      regs.Write(base + 0x29C + 0x60 * c + 4 * k, static_cast<uint16_t>(s->levels[c][k]) & 0xFFFu);
  }
  uint8_t const* k = s->k;
  // Each triple starts with its middle element at the bottom and ends with its first at the top:
  // k[0..2] = 1, 2, 3 gives 0x132.
  regs.Write(base + 0x468, (k[1] & 15u) | (k[2] & 15u) << 4 | (k[0] & 15u) << 8);
  regs.Write(base + 0x46C, (k[4] & 15u) | (k[5] & 15u) << 4 | (k[3] & 15u) << 8);
  regs.Write(base + 0x444, k[6]);
}

void CISPRawScaleDrvWendo::DPCConfig(sRawProcDPCPluvConfig const* config) {
  if (!config) return;
  uint32_t const f = config->flags;
  // Flags 0 and 2 to 5 keep their places, 10 to 15 move to 6 to 11, and 17 to 19 move to 19 to 21,
  // so 0x20401 becomes 0x80041. Bits 2 and 3 overwrite what the static table and output calls set,
  // so those must follow this one if their state is to hold.
  uint32_t const mask = 1u | Mask(2, 4) | Mask(6, 6) | Mask(19, 3);
  regs.Field(base + 0x288, mask, (f & (1u | Mask(2, 4))) | Move(f, 10, 6, 6) | Move(f, 17, 19, 3));
}

// The correction record's parts as the scaler takes them: E the crosstalk
// corrector's control byte, F the focus-pixel corrector's control word, G
// the extractor's control byte.
void CISPRawScaleDrvWendo::PDCSetConfigFP(PDAF::ISP::PDC const& p) {
  uint32_t const e = p.fpx.At(0) & 0xFFu, f = p.fpc.At(0), g = p.afe.At(0) & 0xFFu;
  // These bits, 12 to 18 and 22 to 25, are disjoint from DPCConfig's, so the two may run in either
  // order.
  regs.Field(base + 0x288, Mask(12, 7) | Mask(22, 4),
             Move(e, 0, 12) | Move(f, 1, 13) | Move(e, 1, 14) | Move(e, 2, 15) | Move(f, 2, 16) | Move(f, 3, 17) |
                 Move(f, 4, 18) | Move(f, 5, 22, 4));
  // Bits 12 to 20 of F form one 9-bit value: 5 there lands as 0xA00.
  regs.Field(base + 0x28C, 1u | 2u | 1u << 6 | Mask(9, 9) | Mask(20, 2) | Mask(22, 4) | Mask(26, 2) | 1u << 28,
             Move(f, 9, 0) | Move(f, 10, 1) | Move(f, 11, 6) | Move(f, 12, 9, 9) | Move(f, 21, 20, 2) |
                 Move(g, 0, 22, 4) | Move(g, 4, 26, 2) | Move(g, 6, 28));
}

// The record in its order: the crosstalk tables (1296 words from FPX byte
// 4), FPX 5188 and 5192 to 5200; the thresholds (FPC 4), the four kernels
// (FPC 136 to 535), FPC 536, 540, 544 and 548 to 564; the extractor's words
// 4 to 28, its gains 32 to 92 (4 x 4), 96 to 108 and its reciprocal noise
// table (65 words from 112).
void CISPRawScaleDrvWendo::PDCSetFP(PDAF::ISP::PDC const& p) {
  using PDAF::ISP::AFE;
  using PDAF::ISP::FPC;
  using PDAF::ISP::FPX;
  PDCSetConfigFP(p);
  constexpr uint32_t kPixelMap = 1296, kCurve = 33, kTable = 65;
  uint32_t map[kPixelMap];
  for (uint32_t i = 0; i < kPixelMap; ++i) map[i] = p.fpx.At(FPX::kTables + 4 * i);
  Table(36, map, kPixelMap, 0, 0, true);
  regs.Write(base + 0x750, p.fpx.At(5188));
  for (uint32_t k = 0; k < 3; ++k) regs.Write(base + 0x900 + 4 * k, p.fpx.At(5192 + 4 * k));
  // The same 33 thresholds are loaded into all four sets; the record holds no per-set curves.
  for (uint32_t set = 1; set <= 4; ++set) {
    uint32_t curve[kCurve];
    for (uint32_t i = 0; i < kCurve; ++i) curve[i] = p.fpc.At(FPC::kThresholds + 4 * i);
    Table(37, curve, kCurve, 0, set, true);
  }
  // The blocks are 0x64 bytes apart, exactly 25 words. Kernel 2, entry 3 comes from FPC byte 348
  // and goes to base + 0x830.
  static constexpr uint32_t kCoefficientBlocks[4] = {0x75C, 0x7C0, 0x824, 0x888};
  for (uint32_t a = 0; a < 4; ++a)
    for (uint32_t k = 0; k < 25; ++k) regs.Write(base + kCoefficientBlocks[a] + 4 * k, p.fpc.At(FPC::kKernel0 + 100 * a + 4 * k));
  // One blend word feeds two registers.
  regs.Write(base + 0x8EC, p.fpc.At(FPC::kBlend));
  regs.Write(base + 0x8F0, p.fpc.At(FPC::kBlend));
  regs.Write(base + 0x8F4, p.fpc.At(540));
  regs.Write(base + 0x914, p.fpc.At(FPC::kSmoothing));
  // From here to base + 0x9AC the runs touch without a gap, so a larger count in one loop would
  // overwrite the start of the next.
  for (uint32_t k = 0; k < 5; ++k) regs.Write(base + 0x930 + 4 * k, p.fpc.At(548 + 4 * k));
  for (uint32_t k = 0; k < 7; ++k) regs.Write(base + 0x944 + 4 * k, p.afe.At(4 + 4 * k));
  for (uint32_t k = 0; k < 16; ++k) regs.Write(base + 0x960 + 4 * k, p.afe.At(32 + 4 * k));
  for (uint32_t k = 0; k < 4; ++k) regs.Write(base + 0x9A0 + 4 * k, p.afe.At(96 + 4 * k));
  uint32_t table[kTable];
  for (uint32_t i = 0; i < kTable; ++i) table[i] = p.afe.At(112 + 4 * i);
  Table(38, table, kTable, 0, 0, true);
}

void CISPRawScaleDrvWendo::FHSConfig(uint16_t inWidth, uint16_t outWidth) {
  regs.Field(base + 0xA14, 0x11, 0);
  // All four groups get the same five taps; the last ends right before the output width at 0xA68.
  for (uint32_t g = 0; g < 4; ++g) {
    static constexpr uint32_t kTaps[5] = {0x800, 0x800, 0xFC00, 0, 0};
    for (uint32_t k = 0; k < 5; ++k) regs.Write(base + 0xA18 + 0x14 * g + 4 * k, kTaps[k]);
  }
  regs.Write(base + 0xA68, outWidth & 0x1FFFu);
  for (uint32_t k = 0; k < 5; ++k) regs.Write(base + 0xA6C + 4 * k, 0);
  // The 16.16 ratio rounded half up, in 64 bits (inWidth << 17 may pass 32).
  uint64_t const ratio = outWidth ? ((uint64_t{inWidth} << 17) / outWidth + 1) >> 1 : 0;
  // 4000 to 1920 gives 136533, about 2.0833 in 16.16. The largest case, 65535 to 1, is 0xFFFF0000
  // and still fits; a zero outWidth gives 0.
  regs.Write(base + 0xA80, static_cast<uint32_t>(ratio));
  regs.Write(base + 0xA84, 0);
}

uint32_t CISPRawScaleDrvWendo::MergeConfig(bool on, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, bool) {
  // Both scalers' merge control is the shared register at 0x5EC (base -
  // 0x2FA14 would put scaler 1's inside the hue-map block at 0x4000).
  if (on) {
    // The corners are per scaler and go in before the shared control word switches merging on.
    regs.Write(index == 0 ? 0x5F0 : 0x5F4, Size13(x0, y0));
    regs.Write(index == 0 ? 0x5F8 : 0x5FC, Size13(x1, y1));
    regs.Write(kMergeControl, 0x5D);
  } else {
    // Because the control is shared, turning merging off through either scaler does so for both.
    // The corners stay as they were.
    regs.Write(kMergeControl, 0xF0);
  }
  return 0;
}
