/*
 * Programs the vision statistics unit and its resizers by changing masked fields of memory-mapped
 * registers. The statistics driver creates DMA, resizer and PDP children at fixed offsets in two
 * register banks, and its constructor finishes by selecting bank 0. Settings for the unit itself
 * go through Field to FieldAt, while DMA and PDP work is handed to the children. A null register
 * base turns field writes into no-ops and reads into 0, but the input select registers are reached
 * by absolute address and do not depend on it.
 */
#include "camera/vision_stats_drv.h"

#include <initializer_list>

#include "soc/access.h"
#include "yomble/logger.h"

namespace {

// Keeps a null bank null; adding the offset would yield a non-null pointer that passes the checks
// in ReadAt and FieldAt.
void* At(void* base, uint64_t offset) {
  return base ? reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(base) + offset) : nullptr;
}

// With a null base the result is 0, which a caller cannot tell from a register holding 0.
uint32_t ReadAt(void* base, uint32_t offset) {
  return base ? soc::Read32(reinterpret_cast<uintptr_t>(base) + offset) : 0;
}

// Reads, merges and writes back in separate accesses, so callers changing fields of the same
// register must not overlap. Value bits outside the mask are dropped.
void FieldAt(void* base, uint32_t offset, uint32_t mask, uint32_t value) {
  if (!base) return;
  uintptr_t const a = reinterpret_cast<uintptr_t>(base) + offset;
  soc::Write32(a, (soc::Read32(a) & ~mask) | (value & mask));
}

// The nearest integer, halves away from zero; negatives and NaN give 0,
// values past 32 bits 0xFFFFFFFF.
uint32_t Nearest(float v) {
  // Written as a negation because comparisons with NaN are false; testing v <= 0 would let NaN
  // reach the cast.
  if (!(v > 0.0f)) return 0;
  // The sum is done in double because float would round 0.49999997 + 0.5 up to 1.
  double const r = static_cast<double>(v) + 0.5;
  // Converting a value beyond 32 bits would be undefined, so it is capped first.
  return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

// a / b in 16.16, to the nearest. A zero b is an unbounded quotient: the
// top of the register for a positive a, 0 otherwise (0 / 0 included).
uint32_t Ratio16(float a, float b) {
  if (b == 0.0f) return a > 0.0f ? 0xFFFFFFFFu : 0;
  // 1920 / 640 gives 3.0, stored as 0x30000.
  return Nearest(a / b * 65536.0f);
}

}  // namespace

// --- resizer -----------------------------------------------------------------------------

void CVisionResDrvWendo::Field(uint32_t offset, uint32_t mask, uint32_t value) const {
  FieldAt(registerBase, offset, mask, value);
}

// Bit 0 is an off switch, so enabling writes 0.
void CVisionResDrvWendo::Enable(bool enable) { Field(0x00, 1, enable ? 0 : 1); }

void CVisionResDrvWendo::SetResMode(_eVisionResMode a, _eVisionResMode b) {
  Field(0x00, 0x30, (static_cast<uint32_t>(a) & 1) << 4 | (static_cast<uint32_t>(b) & 1) << 5);
}

// 13 bits per dimension: 1920 x 1080 is stored as 0x04380780.
void CVisionResDrvWendo::SetSrcSize(uint32_t width, uint16_t height) {
  Field(0x04, 0x1FFF1FFF, (width & 0x1FFF) | (height & 0x1FFFu) << 16);
}

// Takes values already in register form. The origin is in eighths of a pixel; steps and inverses
// are 16.16 cut to 19 bits, which hold values below 8.
void CVisionResDrvWendo::SetupRes(uint32_t x8, uint32_t y8, uint32_t stepX, uint32_t stepY, uint32_t invX,
                                  uint32_t invY, uint32_t outWidth, uint32_t outHeight) {
  Field(0x08, 0x1FFF1FFF, (outWidth & 0x1FFF) | (outHeight & 0x1FFF) << 16);
  Field(0x0C, 0x1FFFF, x8);
  Field(0x10, 0x1FFFF, y8);
  Field(0x14, 0x7FFFF, stepX);
  Field(0x18, 0x7FFFF, stepY);
  Field(0x1C, 0x7FFFF, invX);
  Field(0x20, 0x7FFFF, invY);
}

// Converts to register units for the overload above. An x of 10.5 becomes 84, and a width of 1920
// to 640 outputs gives step 0x30000 and inverse 0x5555. A zero width with a non-zero output gives
// step 0 and an inverse capped at 0x7FFFF by the field.
void CVisionResDrvWendo::SetupRes(float x, float y, float width, float height, uint32_t outWidth,
                                  uint32_t outHeight) {
  // The inverse of an unbounded step (no output size) is 0.
  float const outX = static_cast<float>(outWidth), outY = static_cast<float>(outHeight);
  SetupRes(Nearest(x * 8.0f), Nearest(y * 8.0f), Ratio16(width, outX), Ratio16(height, outY),
           outWidth ? Ratio16(1.0f, width / outX) : 0, outHeight ? Ratio16(1.0f, height / outY) : 0, outWidth,
           outHeight);
}

// --- statistics unit ---------------------------------------------------------------------

CVisionStatsDrvWendo::CVisionStatsDrvWendo(char const* name, CObject* parent, void* bank0, void* bank1)
    : CVisionStatsDrv(name, parent, bank0, bank1),
      dmaIn(new CDMADrvWendoSrc("ProcDMAIn", this, At(bank0, 0x1C428), At(bank1, 0x1C428))),
      dmaOut(new CDMADrvWendoDst("ProcDMAOut", this, At(bank0, 0x1D0F4), At(bank1, 0x1D0F4))),
      pipe0ResOut(new CDMADrvWendoDst("ProcPipe0ResOut", this, At(bank0, 0x1D08C), At(bank1, 0x1D08C))),
      keyResOut(new CDMADrvWendoDst("ProcKeyResOut", this, At(bank0, 0x1D110), At(bank1, 0x1D110))),
      pipe0Res(new CVisionResDrvWendo("ProcPipe0Res", this, At(bank0, 0x003B0), At(bank1, 0x003B0))),
      keyRes(new CVisionResDrvWendo("ProcKeyRes", this, At(bank0, 0x08124), At(bank1, 0x08124))),
      pdp(new CPDPDrvWendo("PDP", this, At(bank0, 0x0002C), At(bank1, 0x0002C))) {
  // Has to come after the children are created, since the bank selection calls into them.
  RegisterBankSelect(kRegisterBank0);
}

// The sub-drivers are children: the object tree deletes them with this one.
CVisionStatsDrvWendo::~CVisionStatsDrvWendo() = default;

// Switches this driver first, then passes the same bank to the DMA and resizer drivers. The casts
// give the list a single element type.
void CVisionStatsDrvWendo::RegisterBankSelect(eRegisterBankSelection bank) {
  CDeviceDriver::RegisterBankSelect(bank);
  for (CDeviceDriver* d : {static_cast<CDeviceDriver*>(dmaIn), static_cast<CDeviceDriver*>(dmaOut),
                           static_cast<CDeviceDriver*>(pipe0ResOut), static_cast<CDeviceDriver*>(keyResOut),
                           static_cast<CDeviceDriver*>(pipe0Res), static_cast<CDeviceDriver*>(keyRes)})
    d->RegisterBankSelect(bank);
}

// Touches the input DMA alone; the unit's own registers keep their contents.
int CVisionStatsDrvWendo::Reset() {
  dmaIn->PixelScaleOffsetConfig(0, 0, true);
  return 0;
}

// Only the main input (0) and output (1) are reachable here, not the resizer outputs. Other
// numbers log an error and return null, so callers must check.
CDMADrv* CVisionStatsDrvWendo::DMADrvGet(uint32_t which) const {
  if (which == 0) return dmaIn;
  if (which == 1) return dmaOut;
  CLogger::Print("ERR: [%s] DMADrvGet(%u): no such DMA\n", Name(), which);
  return nullptr;
}

// Maps a format index to the DMA's pixel format number: 4 gives 9 and 7 gives 0x12. Gaps in the
// table, negative indices and those past 15 give kNoFormat.
uint32_t CVisionStatsDrvWendo::InputFormat(int32_t index) {
  static constexpr uint32_t kTable[16] = {0,         1,         2,         3,    9,         kNoFormat, kNoFormat, 0x12,
                                          kNoFormat, kNoFormat, kNoFormat, 0x10, kNoFormat, kNoFormat, 0xA,       4};
  return index >= 0 && index < 16 ? kTable[index] : kNoFormat;
}

uint32_t CVisionStatsDrvWendo::Read(uint32_t offset) const { return ReadAt(registerBase, offset); }

void CVisionStatsDrvWendo::Field(uint32_t offset, uint32_t mask, uint32_t value) const {
  FieldAt(registerBase, offset, mask, value);
}

void CVisionStatsDrvWendo::InputConfig(sVisionDrvIOConfig const* c, uint32_t select, uint8_t which) {
  if (!c) return;
  dmaIn->Config(c->width, c->height, static_cast<eDMAPixelFormat>(InputFormat(c->formatIndex)),
                static_cast<eFEPixelPackType>(c->packing), static_cast<eDMACompandExpandType>(0));
  // Width has 14 bits here and height 13, one bit more for width than the resizers' source size.
  Field(0x000, 0x1FFF3FFF, (c->width & 0x3FFFu) | (c->height & 0x1FFFu) << 16);
  Field(0x004, 3, c->pixelOrder & 3);
  // Any `which` other than 1 picks the first select register. Just its low six bits are replaced.
  uint64_t const reg = which == 1 ? kInputSelect1 : kInputSelect0;
  soc::Write32(reg, (soc::Read32(reg) & ~63u) | (select & 63));
}

// Uses bits 0 to 3 of a register whose bits 4 and 8 to 11 belong to the subsample factors below,
// so the two calls may come in either order.
void CVisionStatsDrvWendo::PreProcessingConfig(uint32_t pixelType, uint32_t downSize) {
  Field(0x1F8, 0xF, (downSize & 3) | (pixelType & 3) << 2);
}

// a = 1, b = 2 with the flag set gives 0x910.
void CVisionStatsDrvWendo::PreProcessingSubsampleFactorSet(uint8_t a, uint8_t b, bool flag) {
  Field(0x1F8, 0xF10, (a & 3u) << 8 | (b & 3u) << 10 | (flag ? 1u << 4 : 0));
}

void CVisionStatsDrvWendo::PreProcessingOffsetSet(uint16_t a, uint16_t b) {
  Field(0x1FC, 0x77, (a & 7u) | (b & 7u) << 4);
}

void CVisionStatsDrvWendo::PreProcessingLumaCoeffSet(uint8_t a, uint8_t b, uint8_t c) {
  Field(0x200, 0xFFFFFF, a | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16);
}

// The bit switches the LUT off, so the argument is inverted; VNFEnable works the same way.
void CVisionStatsDrvWendo::GlobalLutConfig(bool enable) { Field(0x208, 1, enable ? 0 : 1); }
void CVisionStatsDrvWendo::VNFEnable(bool enable) { Field(0x218, 1, enable ? 0 : 1); }
// Unlike the two above, a set bit here means on.
void CVisionStatsDrvWendo::MMSEnable(bool enable) { Field(0x3D8, 1, enable ? 1 : 0); }

// The child takes a bypass flag, hence the negation.
void CVisionStatsDrvWendo::PDPEnable(bool enable) { pdp->PDPBypass(!enable); }
void CVisionStatsDrvWendo::PDPSetParams(PDAF::ISP::PDP const& record, int dx, int dy) {
  pdp->PDPSetParams(record, dx, dy);
}
void CVisionStatsDrvWendo::PDPSetBlackLevel(int16_t level) { pdp->PDPSetBlackLevel(level); }

// The last argument goes to the first register. The full masks clear the unused bits: a = 0x10 and
// b = 0x20 give 0x00200010.
void CVisionStatsDrvWendo::MMSConfig(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                                     uint32_t g) {
  Field(0x3DC, 0xFFFFFFFF, g & 0xFFF);
  Field(0x3E0, 0xFFFFFFFF, (a & 0xFFF) | (b & 0x1FFF) << 16);
  Field(0x3E4, 0xFFFFFFFF, (c & 0xFFF) | (d & 0x1FFF) << 16);
  Field(0x3E8, 0xFFFFFFFF, (e & 0xFFFF) | (f & 0xFFFF) << 16);
}

// `r0` is the register holding the enable bit; the others come from 0x3EC to 0x400, past the words
// MMSConfig writes. The registers are read one after another, not as one snapshot.
void CVisionStatsDrvWendo::MMSReadBack(uint32_t& r0, uint32_t& r1, uint32_t& r2, uint32_t& r3, uint32_t& r4,
                                       uint32_t& r5, uint32_t& r6) const {
  r0 = Read(0x3D8);
  uint32_t* const out[6] = {&r1, &r2, &r3, &r4, &r5, &r6};
  for (uint32_t i = 0; i < 6; ++i) *out[i] = Read(0x3EC + 4 * i);
}
