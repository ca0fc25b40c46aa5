/*
 * Drives a colour-processing block through a shadow register image. A default image built at
 * compile time is loaded by Reset, which the constructor calls, and the setters then change single
 * fields or load tables through the Table helpers. YSHProcess and LCEProcess turn strength, gain
 * and width into kernels, levels and curves. Some settings depend on order, such as HPPConfig,
 * which copies bits that other calls leave in 0x50030. With no shadow, table access reports
 * failure.
 */
#include "camera/isp_clr_proc_drv.h"

#include <cmath>
#include <initializer_list>

#include "camera/isp_register_map.h"
#include "yomble/logger.h"

namespace {

// Table defaults.
constexpr uint16_t kYshLevelsTable112[65] = {
    4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096,
    4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 3174, 2253, 1331, 410,  410,
    410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,
    410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410};
// Used twice: streamed as part of the default image and loaded again by YSHProcess.
constexpr uint16_t kYshTable113[65] = {
    4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096,
    4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4088, 4064, 4026, 3975, 3912, 3840, 3759, 3671, 3578,
    3480, 3379, 3277, 3175, 3074, 2976, 2882, 2794, 2714, 2641, 2579, 2528, 2490, 2466, 2458, 2458, 2458,
    2458, 2458, 2458, 2458, 2458, 2458, 2458, 2458, 2458, 2458, 2458, 2458, 2458, 2458};
constexpr uint32_t kLceTable108[65] = {
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1027, 1037, 1053, 1075, 1101, 1131, 1164, 1201, 1240,
    1281, 1323, 1365, 1408, 1450, 1491, 1530, 1566, 1600, 1630, 1656, 1677, 1693, 1703, 1707, 1707, 1707,
    1707, 1707, 1707, 1707, 1707, 1707, 1707, 1707, 1707, 1707, 1707, 1707, 1707, 1707};
// Not part of the default image; SBMConfig loads it.
constexpr uint32_t kSbmTable109[35] = {65536, 17476, 10082, 7085, 5461, 10486, 7282, 5578, 4520, 5699, 4599, 3855,
                                       3913,  3361,  2979,  7490, 5699, 4599,  3855, 4681, 3913, 3361, 3404, 2979,
                                       2675,  3972,  3404,  2979, 3013, 2675,  2427, 2703, 2427, 2222, 2048};
// Entries 64-128 of the detail curve; the curve is odd about entry 64.
constexpr int16_t kCurveUpper[65] = {
    0,     256,   640,   991,   1331,  1658,  1972,  2273,  2560,  2838,  3115,  3389,  3660,  3928,  4194,
    4456,  4715,  4970,  5221,  5468,  5710,  5948,  6181,  6409,  6631,  6848,  7059,  7264,  7463,  7656,
    7842,  8020,  8192,  8359,  8525,  8690,  8853,  9015,  9174,  9332,  9487,  9641,  9792,  9941,  10087,
    10230, 10371, 10509, 10644, 10775, 10904, 11029, 11150, 11268, 11382, 11492, 11598, 11700, 11798, 11891,
    11980, 12064, 12144, 12218, 12288};

// Valid for k from 0 to 128. Storing half the curve is enough because the lower half is the
// negated mirror: Curve(0) is -12288, Curve(64) is 0 and Curve(128) is 12288.
constexpr int32_t Curve(uint32_t k) {
  return k >= 64 ? kCurveUpper[k - 64] : -static_cast<int32_t>(kCurveUpper[64 - k]);
}

// The block's default image, 1848 pairs: 488 register defaults for the
// words of 0x50000-0x505D4 and 0x54000-0x54270 but the tables' data ports,
// the access registers of the tables streamed after them and the read-only
// clip counts (the other tables' access registers start at item 0), then
// the default tables streamed through their ports (gamma's three
// components, LCE, the two YSH tables, wMix).
struct sClrDefaults {
  // The 1360 streamed pairs are 774 for gamma, 66 for LCE, 66, 130 and 66 for the YSH tables and
  // 258 for wMix, each table counting its access writes. With the 488 registers that makes 1848.
  static constexpr uint32_t kMaxPairs = 1848;
  uint32_t pairs[2 * kMaxPairs];
  uint32_t count;

  // Tells which offsets the plain register pass must leave out. Writing a data port there would
  // put a stray item into a table.
  static constexpr bool Skipped(uint32_t o) {
    constexpr uint32_t kPorts[] = {0x5005C, 0x500F4, 0x50338, 0x50340, 0x503CC, 0x50404, 0x505CC,
                                   0x54040, 0x54068, 0x541A4, 0x541B0, 0x541BC, 0x5422C};
    constexpr uint32_t kStreamed[] = {0x5005C, 0x503CC, 0x505CC, 0x541A4, 0x541B0, 0x541BC};
    // Each data port sits one word after its access register.
    for (uint32_t p : kPorts)
      if (o == p + 4) return true;
    for (uint32_t p : kStreamed)
      if (o == p) return true;
    // Each of the four groups has six count words, 0x18 bytes, which CountGet reads as three low
    // and three high counts.
    for (uint32_t block : {0x5023Cu + 0x48, 0x50364u + 0x48, 0x502A0u + 0x60, 0x504DCu + 0x60})
      if (o >= block && o < block + 0x18) return true;
    return false;
  }
  static constexpr uint32_t Value(uint32_t o) {
    switch (o) {
      case 0x50030: return 0x2CAA02;
      case 0x5023C + 0x0C: case 0x5023C + 0x10: case 0x5023C + 0x14: return 0x102C;
      case 0x5023C + 0x3C: case 0x5023C + 0x40: case 0x5023C + 0x44: return 0xFFFF;
      case 0x502A0: return 1;
      case 0x50364: return 1;
      case 0x50558: return 2;
      case 0x54048: return 0x4A3;
      case 0x540B0: return 0x4C;
      case 0x541DC: return 1;
      case 0x54208: return 1;
      case 0x5425C: return 0xF;
      // These six words are the thumbnail registers: bit 0 enables, bits 8 to 10 hold the input
      // and bits 16 to 17 the generator. 0x10201 therefore means enabled, input 2, generator 1.
      case 0x501BC: return 0x10201;
      case 0x501C0: return 0x10401;
      case 0x501C4: return 0x10501;
      case 0x501C8: return 0x10601;
      case 0x501CC: return 0x10301;
      case 0x501D0: return 0x10001;
      default: return 0;
    }
  }
  // Offsets and values alternate, the layout that Reset hands to LoadRegisterSettings.
  constexpr void Add(uint32_t offset, uint32_t value) {
    pairs[2 * count] = offset;
    pairs[2 * count + 1] = value;
    ++count;
  }
  // Order matters: each access register is written before the values that go through its port. The
  // same port offset repeats for each item, so the pairs must not be sorted or merged.
  constexpr sClrDefaults() : pairs(), count(0) {
    for (uint32_t o = 0x50000; o <= 0x505D4; o += 4)
      if (!Skipped(o)) Add(o, Value(o));
    for (uint32_t o = 0x54000; o <= 0x54270; o += 4)
      if (!Skipped(o)) Add(o, Value(o));
    for (uint32_t c = 1; c <= 3; ++c) {  // gamma: identity curves
      Add(0x503CC, c << 24);
      // The last point would be 256 * 16 = 4096, one more than 12 bits hold, so it is limited to
      // 4095.
      for (uint32_t i = 0; i < 257; ++i) Add(0x503D0, i * 16 < 4095 ? i * 16 : 4095);
    }
    Add(0x505CC, 0);
    for (uint32_t v : kLceTable108) Add(0x505D0, v);
    Add(0x541BC, 0);
    for (uint16_t v : kYshTable113) Add(0x541C0, v);
    Add(0x541A4, 0);
    // Negative curve values are stored as 32-bit two's complement.
    for (uint32_t k = 0; k <= 128; ++k) Add(0x541A8, static_cast<uint32_t>(Curve(k)));
    Add(0x541B0, 0);
    for (uint16_t v : kYshLevelsTable112) Add(0x541B4, v);
    Add(0x5005C, 0x10000);
    // As with gamma, only the last point, 65536, needs the limit.
    for (uint32_t i = 0; i < 257; ++i) Add(0x50060, i * 256 < 0xFFFF ? i * 256 : 0xFFFF);
  }
};
constexpr sClrDefaults kDefaults;
// Catches a list that comes out too short. One that is too long already fails to compile, because
// a constant expression may not write past the array.
static_assert(kDefaults.count == sClrDefaults::kMaxPairs);

// Flipping bit 16 and subtracting 0x10000 turns a 17-bit two's complement field into an int:
// 0x1FFFF gives -1, 0x10000 gives -65536 and 5 stays 5.
int32_t SignExtend17(uint32_t v) { return static_cast<int32_t>((v & 0x1FFFF) ^ 0x10000) - 0x10000; }

// Halves away from zero, limited to [0, limit]; NaN gives 0.
uint32_t NearestLimited(double v, uint32_t limit) {
  if (!(v > 0)) return 0;
  // Checking the limit before the cast keeps the conversion within the range of uint32_t.
  if (v >= static_cast<double>(limit)) return limit;
  return static_cast<uint32_t>(v + 0.5);
}

}  // namespace

// The two gain blocks get addresses in the mapped register space, while other settings go through
// the shadow. Without a shadow or register space they get address 0, which CISPBlockDrv treats as
// no hardware.
CISPCLRProcDrvWendo::CISPCLRProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow)
    : CISPCLRProcDrv(name, parent),
      regs(shadow),
      sectionId(shadow ? shadow->GetSectionIdFromOffset(0x7C8C0) : 0),
      goc1(new CISPGOCDrvWendo("GOC1", this,
                               shadow && shadow->registerSpace()
                                   ? reinterpret_cast<uintptr_t>(shadow->registerSpace()) + kGoc1
                                   : 0)),
      goc2(new CISPGOCDrvWendo("GOC2", this,
                               shadow && shadow->registerSpace()
                                   ? reinterpret_cast<uintptr_t>(shadow->registerSpace()) + kGoc2
                                   : 0)) {
  Reset();
}

// The two sub-drivers are children: the object tree deletes them.
CISPCLRProcDrvWendo::~CISPCLRProcDrvWendo() = default;

// Restores the defaults and then applies the changes on top. The bulk load has to come first,
// since it would overwrite the later writes.
uint32_t CISPCLRProcDrvWendo::Reset() {
  if (CIspHWRegConfigWendo* s = regs.Shadow()) {
    // The size is in bytes, eight for each pair, so 14784 in all.
    s->LoadRegisterSettings(kDefaults.pairs, kDefaults.count * 8);
    // Widening to the first and last offset of the block makes spans 0 and 25 cover the whole
    // loaded range.
    s->WidenWrittenSpan(0, 0x50000);
    s->WidenWrittenSpan(0, 0x54270);
    s->WidenWrittenSpan(25, 0x50000);
    s->WidenWrittenSpan(25, 0x54270);
  }
  // Turns the default 0x2CAA02 into 0x2CA200.
  regs.Field(0x50030, 1u << 1 | 1u << 2 | 1u << 6 | 1u << 11, 0);
  state = 0;
  YSHInit();
  SBMBypass(true);
  HPPBypass(true);
  return 0;
}

void CISPCLRProcDrvWendo::YSHInit() {
  regs.Write(0x5419C, 0x60000);
  regs.Write(0x541A0, 0);
  uint16_t levels[65];
  // Table also serves reads and takes a pointer to non-const data, so the constant table is copied
  // first.
  for (uint32_t i = 0; i < 65; ++i) levels[i] = kYshLevelsTable112[i];
  Table(112, levels, 0, 65, 0, true);
  regs.Field(0x541B8, 3, 1);
  // The 33 level words end at 0x54134, just before the kernel at 0x54138. YSHProcess later
  // replaces these levels.
  for (uint32_t i = 0; i < 33; ++i) regs.Write(0x540B4 + 4 * i, 256);
}

// --- word helpers ------------------------------------------------------------------------

void CISPCLRProcDrvWendo::Words16(uint32_t first, short const* values, uint32_t n) {
  if (!values) return;
  // Going through uint16_t keeps the sign of a negative value out of the upper half: -1 is stored
  // as 0xFFFF, and Get16 turns it back into -1.
  for (uint32_t i = 0; i < n; ++i) regs.Write(first + 4 * i, static_cast<uint16_t>(values[i]));
}

void CISPCLRProcDrvWendo::Get16(uint32_t first, short* values, uint32_t n) const {
  if (!values) return;
  for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<short>(regs.Read(first + 4 * i));
}

void CISPCLRProcDrvWendo::GainsSet(uint32_t g, uint32_t const* three) {
  if (!three) return;
  // Field keeps whatever the upper 16 bits of each gain word hold.
  for (uint32_t i = 0; i < 3; ++i) regs.Field(g + 0x0C + 4 * i, 0xFFFF, three[i]);
}

void CISPCLRProcDrvWendo::GainsGet(uint32_t g, uint16_t* three) const {
  if (!three) return;
  for (uint32_t i = 0; i < 3; ++i) three[i] = static_cast<uint16_t>(regs.Read(g + 0x0C + 4 * i));
}

// Either array may be null to leave its registers alone. Values are 17-bit two's complement, so
// they must lie between -65536 and 65535 for OffsetGet to return the same number.
void CISPCLRProcDrvWendo::OffsetSet(uint32_t first, uint32_t second, int const* a, int const* b) {
  for (uint32_t i = 0; i < 3; ++i) {
    if (a) regs.Write(first + 4 * i, static_cast<uint32_t>(a[i]) & 0x1FFFF);
    if (b) regs.Write(second + 4 * i, static_cast<uint32_t>(b[i]) & 0x1FFFF);
  }
}

void CISPCLRProcDrvWendo::OffsetGet(uint32_t first, uint32_t second, int* a, int* b) const {
  for (uint32_t i = 0; i < 3; ++i) {
    if (a) a[i] = SignExtend17(regs.Read(first + 4 * i));
    if (b) b[i] = SignExtend17(regs.Read(second + 4 * i));
  }
}

// The three upper limits follow the three lower ones, 0x0C bytes further on. Lower limits are
// signed with 17 bits, upper ones unsigned with 16.
void CISPCLRProcDrvWendo::ClipSet(uint32_t lower, int const* low, uint32_t const* up) {
  for (uint32_t i = 0; i < 3; ++i) {
    if (low) regs.Write(lower + 4 * i, static_cast<uint32_t>(low[i]) & 0x1FFFF);
    if (up) regs.Write(lower + 0x0C + 4 * i, up[i] & 0xFFFF);
  }
}

void CISPCLRProcDrvWendo::ClipGet(uint32_t lower, int* low, uint32_t* up) const {
  for (uint32_t i = 0; i < 3; ++i) {
    if (low) low[i] = SignExtend17(regs.Read(lower + 4 * i));
    if (up) up[i] = regs.Read(lower + 0x0C + 4 * i) & 0xFFFF;
  }
}

void CISPCLRProcDrvWendo::CountGet(uint32_t lower, uint32_t* low, uint32_t* up) const {
  for (uint32_t i = 0; i < 3; ++i) {
    if (low) low[i] = regs.Read(lower + 4 * i);
    if (up) up[i] = regs.Read(lower + 0x0C + 4 * i);
  }
}

// xMask sets the width of the x field, as some regions have fewer x bits than the 13 used for y.
// RegionGet needs the same mask to read the region back.
void CISPCLRProcDrvWendo::Region(uint32_t start, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                                 uint32_t xMask) {
  uint32_t const mask = xMask | 0x1FFFu << 16;
  regs.Field(start, mask, (x0 & xMask) | (y0 & 0x1FFFu) << 16);
  regs.Field(start + 4, mask, (x1 & xMask) | (y1 & 0x1FFFu) << 16);
}

// Rounds the start up and the end down to multiples of 4, so the result stays inside the requested
// region: x from 5 to 1003 becomes 8 to 1000.
void CISPCLRProcDrvWendo::Aligned(uint32_t start, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  regs.Field(start, 0x1FFF1FFF, ((x0 + 3u) & 0x1FFC) | ((y0 + 3u) & 0x1FFC) << 16);
  regs.Field(start + 4, 0x1FFF1FFF, (x1 & 0x1FFCu) | (y1 & 0x1FFCu) << 16);
}

void CISPCLRProcDrvWendo::RegionGet(uint32_t start, uint32_t xMask, sBTRect* rect) const {
  if (!rect) return;
  uint32_t const a = regs.Read(start), b = regs.Read(start + 4);
  uint32_t const x0 = a & xMask, y0 = a >> 16 & 0x1FFF, x1 = b & xMask, y1 = b >> 16 & 0x1FFF;
  *rect = {x0, y0, x1 - x0, y1 - y0};
}

// Gives 2^32 / v so that a division can be done as a multiplication; 16 gives 0x10000000. For 1
// the result would need 33 bits, so it yields 0, just like 0.
uint32_t CISPCLRProcDrvWendo::Reciprocal(uint64_t v) {
  return v <= 1 ? 0 : static_cast<uint32_t>((uint64_t{1} << 32) / v);
}

uint32_t CISPCLRProcDrvWendo::Table(uint32_t table, uint16_t* data, uint16_t first, uint16_t count,
                                    uint32_t component, bool write) {
  CIspHWRegConfigWendo* s = regs.Shadow();
  // AccessTable takes count before first, the reverse of this helper's order.
  return s ? s->AccessTable(table, data, count, first, component, write) : CIspHWRegConfigWendo::kFailed;
}

uint32_t CISPCLRProcDrvWendo::Table(uint32_t table, uint32_t* data, uint16_t first, uint16_t count,
                                    uint32_t component, bool write) {
  CIspHWRegConfigWendo* s = regs.Shadow();
  return s ? s->AccessTable(table, data, count, first, component, write) : CIspHWRegConfigWendo::kFailed;
}

// --- simple setters ----------------------------------------------------------------------

void CISPCLRProcDrvWendo::SBMwMixCSCOffsetSet(int const* first, int const* second) {
  OffsetSet(0x54070, 0x540A0, first, second);
}

void CISPCLRProcDrvWendo::SBMwMixCSCCoefficientsSet(short const* nine) { Words16(0x5407C, nine, 9); }

uint32_t CISPCLRProcDrvWendo::SBMWMixMemAccess(uint16_t* data, uint16_t first, uint16_t count, bool write) {
  return Table(110, data, first, count, 0, write);
}

void CISPCLRProcDrvWendo::IOConfigSBM(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  uint32_t const in = (a & 0x1FFFu) | (b & 0x1FFFu) << 16;
  regs.Write(0x50004, in);
  // 0x50004 and 0x54000 must hold the same size, so one value is written to both.
  regs.Write(0x54000, in);
  regs.Write(0x54004, (c & 0x1FFFu) | (d & 0x1FFFu) << 16);
}

void CISPCLRProcDrvWendo::BEConfig(bool first, bool second) {
  // The arguments are reversed in the register: first is bit 1 and second is bit 0.
  regs.Write(0x54008, (second ? 1u : 0) | (first ? 2u : 0));
}

void CISPCLRProcDrvWendo::LTMRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  Region(0x50038, x0, y0, x1, y1, 0xFFF);
}

// a and b keep 26 bits, with negative values cut to two's complement. c and d are stored as
// reciprocals, and 0 or 1 is stored as 0.
void CISPCLRProcDrvWendo::LTMGridConfig(int a, int b, uint16_t c, uint16_t d) {
  regs.Field(0x50088, 0x3FFFFFF, static_cast<uint32_t>(a));
  regs.Field(0x5008C, 0x3FFFFFF, static_cast<uint32_t>(b));
  regs.Write(0x50090, Reciprocal(c));
  regs.Write(0x50094, Reciprocal(d));
}

void CISPCLRProcDrvWendo::LTMGridSizeSet(uint16_t a, uint16_t b) {
  regs.Field(0x5009C, 0x7F007F, (a & 127u) | (b & 127u) << 16);
}

void CISPCLRProcDrvWendo::LTMCompGainConfig(uint16_t a, uint16_t b) {
  regs.Write(0x500FC, Reciprocal(a));
  regs.Write(0x50100, Reciprocal(b));
}

void CISPCLRProcDrvWendo::LTMCoeffMaxYSet(uint16_t const* three) {
  if (!three) return;
  for (uint32_t i = 0; i < 3; ++i) regs.Write(0x50050 + 4 * i, three[i]);
}

void CISPCLRProcDrvWendo::LTMCoeffMaxYGet(uint16_t* three) const {
  if (!three) return;
  for (uint32_t i = 0; i < 3; ++i) three[i] = static_cast<uint16_t>(regs.Read(0x50050 + 4 * i));
}

void CISPCLRProcDrvWendo::LTMSelMixSet(eCLRProcLTMConfigSelMix mode) {
  // Modes other than 0 and 1 are ignored. HPPConfig copies this bit, so select the mode before
  // calling it.
  if (mode <= 1) regs.Bit(0x50030, 8, mode == 1);
}

// Computes (1 - j/128)^1.4 in 32768ths, rounded down: entry 0 is 32768, entry 64 is 12416 and
// entry 128 is 0. The result stays in memory; no register is written here.
void CISPCLRProcDrvWendo::BlendWeightWhiteLUTSet() {
  for (uint32_t j = 0; j < kBlendWeights; ++j)
    blendWeights[j] =
        static_cast<uint32_t>(std::pow(static_cast<float>(128 - j) / 128.0f, 1.4f) * 32768.0f);
}

uint32_t CISPCLRProcDrvWendo::CompGainMemAccess(uint16_t* data, uint16_t first, uint16_t count, bool write) {
  return Table(101, data, first, count, 0, write);
}

uint32_t CISPCLRProcDrvWendo::WMixMemAccess(uint16_t* data, uint16_t first, uint16_t count, bool write) {
  return Table(97, data, first, count, 0, write);
}

// component comes before count here, unlike in the CLUT functions, and since both are uint16_t the
// compiler does not notice a swap.
uint32_t CISPCLRProcDrvWendo::GammaMemAccess(uint16_t* data, uint16_t first, uint16_t component, uint16_t count,
                                             bool write) {
  return Table(105, data, first, count, component, write);
}

void CISPCLRProcDrvWendo::CLutConfig(bool first, bool second) {
  regs.Field(0x5031C, 0x110, (first ? 0x100u : 0) | (second ? 0x10u : 0));
}

uint32_t CISPCLRProcDrvWendo::CLutMemAccess(uint16_t* data, uint16_t first, uint16_t count,
                                            eClrProcCLUT_CLUTMemConfig_Component c, bool write) {
  return Table(103, data, first, count, c, write);
}

uint32_t CISPCLRProcDrvWendo::CLutPreGammaAccess(uint16_t* data, uint16_t first, uint16_t count,
                                                 eClrProcCLUT_PreGammaMemConfig_Component c, bool write) {
  return Table(104, data, first, count, c, write);
}

void CISPCLRProcDrvWendo::HistScaleOffsetSet(uint32_t const* scales, int const* offsets) {
  for (uint32_t i = 0; i < 3; ++i) {
    if (offsets) regs.Field(0x503DC + 4 * i, 0x1FFFF, static_cast<uint32_t>(offsets[i]));
    if (scales) regs.Field(0x503EC + 4 * i, 0x1FFFF, scales[i]);
  }
}

void CISPCLRProcDrvWendo::HistScaleOffsetGet(uint32_t* scales, int* offsets) const {
  for (uint32_t i = 0; i < 3; ++i) {
    if (offsets) offsets[i] = SignExtend17(regs.Read(0x503DC + 4 * i));
    if (scales) scales[i] = regs.Read(0x503EC + 4 * i) & 0x1FFFF;
  }
}

uint32_t CISPCLRProcDrvWendo::HistMemAccess(uint32_t* data, uint16_t first, uint16_t count) {
  // The write flag is fixed to false, so the histogram can only be read.
  return Table(106, data, first, count, 0, false);
}

uint32_t CISPCLRProcDrvWendo::BHistMemAccess(uint32_t* data, uint16_t first, uint16_t count) {
  return Table(117, data, first, count, 0, false);
}

// Both registers have to change together: bypassing sets bit 0 of 0x5425C and clears bits 4 and 5
// of 0x5D8, and leaving bypass puts 1 in that field. The default image does not cover 0x5D8.
void CISPCLRProcDrvWendo::TileBypass(bool bypass) {
  regs.Bit(0x5425C, 0, bypass);
  regs.Field(0x5D8, 0x30, bypass ? 0 : 0x10);
}

void CISPCLRProcDrvWendo::TileConfig(uint32_t first, bool second) {
  regs.Field(0x5425C, 6, (first & 1) << 1 | (second ? 4u : 0));
}

// Logs an index out of range and makes the caller skip its write, which would otherwise hit
// another register.
bool CISPCLRProcDrvWendo::Thumbnail(uint16_t index, char const* operation) const {
  if (index < kThumbnails) return true;
  CLogger::Print("ERR: [%s] %s(): thumbnail %u past the last\n", Name(), operation, index);
  return false;
}

void CISPCLRProcDrvWendo::ThumbnailEnable(uint16_t index, bool on) {
  if (Thumbnail(index, "ThumbnailEnable")) regs.Bit(0x501BC + 4u * index, 0, on);
}

void CISPCLRProcDrvWendo::ThumbnailConfig(uint16_t index, eCLRProcHITHThumbnailGenSel gen,
                                          eCLRProcHITHThumbnailInputSel input) {
  if (Thumbnail(index, "ThumbnailConfig"))
    regs.Field(0x501BC + 4u * index, 0x30700, (gen & 3) << 16 | (input & 7) << 8);
}

// Odd factors are rounded down to even. Factors 16 and 8 give 0x00080010 here, then the halves
// 0x00040008, and 2^32 / 128 = 0x02000000 as the reciprocal of the area.
void CISPCLRProcDrvWendo::ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy) {
  uint32_t const ex = fx & 0xFFFE, ey = fy & 0xFFFE;
  regs.Write(0x501E0, (ex & 0x1FFE) | (ey & 0x1FFE) << 16);
  // Adding 1 and clearing bit 0 rounds the half up to even, so a factor of 6 gives 4.
  regs.Write(0x501DC, ((ex / 2 + 1) | (ey / 2 + 1) << 16) & 0x1FFE1FFE);
  regs.Write(0x501E4, Reciprocal(static_cast<uint32_t>(ex * ey)));
}

void CISPCLRProcDrvWendo::LocalHistogramBlockSizeSet(uint16_t w, uint16_t h) {
  LocalHistogramBlockSizeSet(w, h, w, h);
}

void CISPCLRProcDrvWendo::LocalHistogramBlockSizeSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  // Bits outside the two fields survive in the first register, while the second is replaced as a
  // whole.
  regs.Field(0x501F4, 0x1FFF1FFF, (a & 0x1FFFu) | (b & 0x1FFFu) << 16);
  regs.Write(0x501F8, (c & 0x1FFFu) | (d & 0x1FFFu) << 16);
}

void CISPCLRProcDrvWendo::LocalHistogramOffsetScaleSet(uint16_t offset, uint16_t scale) {
  regs.Field(0x501FC, 0xFFFF, offset);
  regs.Field(0x50200, 0x1FFFF, scale);
}

void CISPCLRProcDrvWendo::LocalHistogramOffsetScaleGet(uint16_t* offset, uint16_t* scale) const {
  if (offset) *offset = static_cast<uint16_t>(regs.Read(0x501FC));
  if (scale) *scale = static_cast<uint16_t>(regs.Read(0x50200));
}

void CISPCLRProcDrvWendo::GlobalHistogramOffsetScaleSet(uint16_t const* offsets, uint16_t const* scales) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (offsets) regs.Write(0x50208 + 4 * i, offsets[i]);
    if (scales) regs.Write(0x50218 + 4 * i, scales[i]);
  }
}

// Takes a snapshot of bits 8 to 10 of 0x50030, so it has to run again after those bits change. A
// null region changes nothing.
void CISPCLRProcDrvWendo::HPPConfig(uint8_t h, uint8_t v, sBTRegion const* region, bool flag) {
  if (!region) return;
  uint32_t const ltm = regs.Read(0x50030);
  // Keeps bit 0 and bits 13 and up; the bits between are rebuilt below.
  uint32_t w = regs.Read(0x54048) & (1u | 0xFFFFE000u);
  w |= 3u << 6 | (flag ? 1u << 4 : 0) | (ltm >> 9 & 1) << 1 | (ltm >> 8 & 1) << 2 | (ltm >> 10 & 1) << 8;
  regs.Write(0x54048, w);
  // Gives the cells per pixel as a 32-bit fraction: 16 cells over 1920 pixels give 35791394. n has
  // to be smaller than the extent for the result to fit, and an empty or reversed extent gives 0.
  auto step = [](uint8_t n, uint32_t from, uint32_t to) {
    int64_t const d = static_cast<int32_t>(to - from);
    return d > 0 ? static_cast<uint32_t>((static_cast<uint64_t>(n) << 32) / static_cast<uint64_t>(d)) : 0u;
  };
  regs.Write(0x5404C, step(h, region->x0, region->x1));
  regs.Write(0x54050, step(v, region->y0, region->y1));
  regs.Write(0x54054, (h & 127u) | (v & 127u) << 16);
  regs.Write(0x54058, 0x3FF8000);
  regs.Write(0x5405C, 0x3FF8000);
  regs.Write(0x54060, (region->x0 & 0x1FFF) | (region->y0 & 0x1FFF) << 16);
  regs.Write(0x54064, (region->x1 & 0x1FFF) | (region->y1 & 0x1FFF) << 16);
  // Puts the table access register back to item 0.
  regs.Write(0x54068, 0);
}

uint32_t CISPCLRProcDrvWendo::SBMConfig(uint16_t, uint16_t, uint32_t, uint32_t, bool, bool) {
  // Writing the unchanged value still widens the written spans, so this register is counted as
  // written.
  regs.Write(0x5402C, regs.Read(0x5402C));
  regs.Write(0x54030, 1);
  regs.Write(0x54034, 12);
  regs.Write(0x54038, 22);
  regs.Write(0x5403C, 32);
  regs.Field(0x54040, 0x3F, 0);
  uint32_t table[35];
  for (uint32_t i = 0; i < 35; ++i) table[i] = kSbmTable109[i];
  return Table(109, table, 0, 35, 0, true);
}

// --- computed settings -------------------------------------------------------------------

float CISPCLRProcDrvWendo::GainFactor(float g) {
  if (!(g > 1.0f)) return 1.0f;
  if (g >= 512.0f) return 0.25f;
  float x0 = 64.0f, y0 = 0.5f, x1 = 512.0f, y1 = 0.25f;
  if (g <= 8.0f) {
    x0 = 1.0f, y0 = 1.0f, x1 = 8.0f, y1 = 0.75f;
  } else if (g <= 64.0f) {
    x0 = 8.0f, y0 = 0.75f, x1 = 64.0f, y1 = 0.5f;
  }
  return y0 + (g - x0) * (y1 - y0) / (x1 - x0);
}

// Builds a 5 by 5 Gaussian scaled so that the four direct neighbours weigh 64; the centre is
// stored as 0. Sigma 1 gives 39, 14, 9 and 2 for squared distances 2, 4, 5 and 8. Sigma must not
// be 0, and the callers hold it at 0.4 or more.
void CISPCLRProcDrvWendo::Kernel(float sigma, uint8_t weights[25]) {
  float const two = 2.0f * sigma * sigma;
  auto w = [two](float d2) {
    return static_cast<uint8_t>(64.0f * std::exp(-d2 / two) / std::exp(-1.0f / two) + 0.5f);
  };
  uint8_t const w2 = w(2), w4 = w(4), w5 = w(5), w8 = w(8);
  uint8_t const k[25] = {w8, w5, w4, w5, w8, w5, w2, 64, w2, w5, w4, 64, 0,
                         64, w4, w5, w2, 64, w2, w5, w8, w5, w4, w5, w8};
  for (int i = 0; i < 25; ++i) weights[i] = k[i];
}

void CISPCLRProcDrvWendo::KernelWords(uint32_t first, float sigma, uint32_t extra) {
  uint8_t k[25];
  Kernel(sigma, k);
  // extra is joined to each weight, so its bits have to lie above the low eight.
  for (uint32_t i = 0; i < 25; ++i) regs.Write(first + 4 * i, extra | k[i]);
}

uint32_t CISPCLRProcDrvWendo::YSHProcess(void*, uint8_t strength, uint32_t gain, uint32_t, uint16_t, uint32_t,
                                         uint32_t, bool, bool, uint16_t width, bool, float noise, float,
                                         bool useNoise, bool, bool) {
  // width is in 256ths, so 256 means 1.0.
  float const t = static_cast<float>(width) / 256.0f;
  KernelWords(0x54138, t > 0.5f ? t : 0.5f, 0x100);
  regs.Write(0x540B0, (regs.Read(0x540B0) & ~(1u | 2u | 0x80u)) | 4u | 8u | 0x10u | 0x40u);
  double base = 256.0;
  if (useNoise) {
    // A noise of 0 or less would divide by zero: the level saturates.
    double const root = static_cast<double>(std::sqrt(noise));
    // A noise of 4 gives 256 / 3.75, rounded to 68. The square root of a negative noise is NaN,
    // which also fails the comparison and saturates.
    base = root > 0 ? static_cast<double>(NearestLimited(256.0 / (1.875 * root), 0xFFFFFFFF)) : 4294967295.0;
  }
  // Rises from 0.01 at t = 0.5 to 1 at t = 1. Without noise, a width of 192 gives t = 0.75 and a
  // factor of 0.505, and so a level of 507.
  double const f1 = t <= 0.5f ? 0.01 : t >= 1.0f ? 1.0 : 0.01 + 2.0 * 0.99 * (static_cast<double>(t) - 0.5);
  uint32_t const level = NearestLimited(base / f1, 65535);
  for (uint32_t i = 0; i < 33; ++i) regs.Write(0x540B4 + 4 * i, level);
  uint16_t t113[65];
  for (uint32_t i = 0; i < 65; ++i) t113[i] = kYshTable113[i];
  Table(113, t113, 0, 65, 0, true);
  regs.Field(0x541C4, 3, 0);
  float const gf = GainFactor(static_cast<float>(gain) / 256.0f);
  float const f2 = t <= 0.25f ? 0.4f : t >= 1.0f ? 1.0f : 0.4f + (t - 0.25f) * 0.6f / 0.75f;
  // 4096 is unity, because the product is shifted right by 12 below. Strength 128 with unit gain
  // and width 256 gives exactly that and leaves the curve unchanged.
  int32_t const q = static_cast<int32_t>(gf * f2 * static_cast<float>(strength) * 32.0f);
  uint32_t t111[129];
  for (uint32_t k = 0; k <= 128; ++k) {
    int32_t const p = Curve(k) * q;
    // The limits keep each entry within 17-bit signed range. The shift rounds negative products
    // down, not towards zero.
    int32_t e = p >= 0x0FFFF000 ? 65535 : p >> 12;
    if (e < -65536) e = -65536;
    t111[k] = static_cast<uint32_t>(e);
  }
  // The returned status covers this table alone; the result of loading table 113 is not passed on.
  uint32_t const result = Table(111, t111, 0, 129, 0, true);
  regs.Field(0x541AC, 3, 3);
  return result;
}

uint32_t CISPCLRProcDrvWendo::LCEProcess(uint8_t strength, uint16_t g1, uint16_t g2, uint16_t g3, float width,
                                         float, bool, bool, bool) {
  // Each gain is in 256ths, and their product drives the same falloff that YSHProcess uses.
  float const gf = GainFactor(static_cast<float>(g1) / 256.0f * (static_cast<float>(g2) / 256.0f) *
                              (static_cast<float>(g3) / 256.0f));
  // Fades the effect out for small widths: none up to 0.25, half at 0.625 and full from 1. width
  // is used directly here, without the division by 256.
  float const ef = width <= 0.25f ? 0.0f : width >= 1.0f ? 1.0f : (width - 0.25f) / 0.75f;
  float s = static_cast<float>(strength) / 128.0f * gf * 0.5f * ef;
  if (!(s > 0.0f)) s = 0.0f;  // a NaN width gives no strength
  regs.Field(0x50558, 7, 0);
  // The floor keeps sigma at 0.4 or more, and a NaN width takes the floor as well.
  KernelWords(0x5055C, (width > 0.5f ? width : 0.5f) * 0.8f, 0);
  regs.Field(0x505C0, 0x7FFFF, 0x60000);
  regs.Field(0x505C4, 0x7FFF, 0);
  // Strength goes to bits 16 to 25 in 64ths, and the low ten bits are cleared. Strength 128 with
  // unit gains and full width gives s = 0.5, stored as 32.
  regs.Field(0x505C8, 0x3FF | 0x3FFu << 16, (static_cast<uint32_t>(s * 64.0f + 0.5f) & 0x3FF) << 16);
  uint32_t table[65];
  for (uint32_t i = 0; i < 65; ++i) table[i] = kLceTable108[i];
  return Table(108, table, 0, 65, 0, true);
}
