#include "camera/sensor_interface.h"

#include "camera/board_tables.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

constexpr uint64_t kBankMask = 0xFFFFFull;

// Whole hundreds rounded up, for every 32-bit value (adding 99 first would
// wrap past 2^32 - 100).
uint32_t CeilHundredth(uint32_t v) { return v / 100 + (v % 100 != 0 ? 1 : 0); }

void* In(uint64_t bank, uint64_t offset) { return reinterpret_cast<void*>(bank + offset); }

}  // namespace

uint32_t CSensorInterface::GetConnectivityMapping(uint64_t channel) {
  sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel));
  // The record's sixth word: 1 when the channel's sensor comes through the
  // second input.
  return c ? static_cast<uint32_t>(c->MIPI) : 0;
}

CSensorInterfaceWendo::CSensorInterfaceWendo(char const* name, CObject* parent, void* base0, void* base1)
    : CSensorInterface(name, parent, base0, base1) {
  uint64_t const b0 = reinterpret_cast<uintptr_t>(base0), b1 = reinterpret_cast<uintptr_t>(base1);
  uint64_t const stride = ChipRevGet() ? 0x78 : 0x74;
  for (unsigned n = 0; n < kInterfaces; ++n)
    if ((b0 & kBankMask) == 0x8000 + n * stride) interface = static_cast<int>(n);
  if (!Valid()) {
    CLogger::Print("invalid sensor interface baseAddr\n");
    return;
  }
  uint64_t const bank0 = b0 & ~kBankMask, bank1 = b1 & ~kBankMask;
  unsigned const n = static_cast<unsigned>(interface);
  in = new CDMADrvWendoSrc("SIFDMAIn", this, In(bank0, kDmaIn[n]), In(bank1, kDmaIn[n]));
  out = new CDMADrvWendoDst("SIFDMAOut", this, In(bank0, kDmaOut[n]), In(bank1, kDmaOut[n]));
  thumb = new CDMADrvWendoDst("ThumbDMAOut", this, In(bank0, kThumbOut[n]), In(bank1, kThumbOut[n]));
  fep = bank0 + kFep[n];
}

CSensorInterfaceWendo::~CSensorInterfaceWendo() {
  delete in;
  delete out;
  delete thumb;
}

uint32_t CSensorInterfaceWendo::Sif(uint64_t offset) const {
  return soc::Read32(reinterpret_cast<uintptr_t>(registerBase) + offset);
}
void CSensorInterfaceWendo::SifField(uint64_t offset, uint32_t mask, uint32_t value) const {
  uint64_t const at = reinterpret_cast<uintptr_t>(registerBase) + offset;
  soc::Write32(at, (soc::Read32(at) & ~mask) | (value & mask));
}
uint32_t CSensorInterfaceWendo::Fep(uint64_t offset) const { return soc::Read32(fep + offset); }
void CSensorInterfaceWendo::FepWrite(uint64_t offset, uint32_t value) const { soc::Write32(fep + offset, value); }
void CSensorInterfaceWendo::FepField(uint64_t offset, uint32_t mask, uint32_t value) const {
  FepWrite(offset, (Fep(offset) & ~mask) | (value & mask));
}

void CSensorInterfaceWendo::Enable(bool on, bool flag) {
  if (!Valid()) return;
  SifField(0x00, 0x11, uint32_t{on} | uint32_t{flag} << 4);
  FepField(0x000, 1u << 8, 1u << 8);
}

void CSensorInterfaceWendo::Config(uint16_t width, uint16_t height, eFEPixelFormat format) {
  if (!Valid()) return;
  bool const rev = ChipRevGet() != 0;
  SifField(rev ? 0x34 : 0x30, 0x3FFF3FFF, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
  SifField(rev ? 0x30 : 0x2C, 0xF00, (static_cast<uint32_t>(format) & 15) << 8);
}

void CSensorInterfaceWendo::ConfigFEPSrcSize(uint16_t width, uint16_t height) {
  if (Valid()) FepField(0x004, 0x3FFF3FFF, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
}

void CSensorInterfaceWendo::Crop(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  if (!Valid()) return;
  FepField(0x008, 0x3FFF3FFF, (a & 0x3FFFu) | (b & 0x3FFFu) << 16);
  FepField(0x00C, 0x3FFF3FFF, (c & 0x3FFFu) | (d & 0x3FFFu) << 16);
}

void CSensorInterfaceWendo::PixelScaleOffsetConfig(uint16_t scale, uint16_t offset) {
  if (Valid()) FepField(0x0FC, 0xFFFFF, offset | (scale & 15u) << 16);
}

void CSensorInterfaceWendo::TimeCodeGet(uint32_t* low, uint32_t* high) {
  if (!Valid()) return;
  uint64_t const at = 0x22B800000ull + 0xD8 + 8 * static_cast<uint64_t>(interface);
  if (low) *low = soc::Read32(at);
  if (high) *high = soc::Read32(at + 4);
}

void CSensorInterfaceWendo::BinConfig(bool on, uint16_t width, uint16_t height) {
  if (!Valid()) return;
  FepField(0x000, 0x1D, uint32_t{!on} | (on ? 0xCu : 0u));
  FepWrite(0x0F8, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
}

void CSensorInterfaceWendo::SifDMAPacked(bool packed) {
  if (Valid()) FepField(0x000, 0x401, packed ? 0x401u : 0u);
}

void CSensorInterfaceWendo::InputSet(eImageSensorInterface input, uint64_t channel) {
  if (!Valid()) return;
  uint32_t v = static_cast<uint32_t>(input) & 3;
  if (v == 0) v = GetConnectivityMapping(channel) == 1 ? 2 : 0;
  soc::Write32(reinterpret_cast<uintptr_t>(registerBase) + 0x04, v);
}

void CSensorInterfaceWendo::UpdateBandwidth(uint32_t a, uint32_t b) {
  if (!Valid()) return;
  uint32_t v = CeilHundredth(a) & 0x7F;
  v |= CEnvironment::bDiagsImage ? (CeilHundredth(b) & 0x3F) << 9 : (CeilHundredth(b) & 0x7F) << 8;
  soc::Write32(reinterpret_cast<uintptr_t>(registerBase) + (ChipRevGet() ? 0x2C : 0x28), v);
}

void CSensorInterfaceWendo::ThumbConfig(bool on, uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool flag) {
  if (!Valid()) return;
  FepField(0x000, 1, 0);
  FepField(0x110, 0xF03, uint32_t{on} | uint32_t{flag} << 1 | 0x600u);
  FepField(0x114, 0x3FFF3FFF, (a & 0x3FFFu) | (b & 0x3FFFu) << 16);
  FepField(0x118, 0x3FFF3FFF, (c & 0x3FFFu) | (d & 0x3FFFu) << 16);
}

void CSensorInterfaceWendo::ThumbDownScaleSet(uint16_t x, uint16_t y) {
  if (!Valid()) return;
  // 0x124 takes twice the factors (their low seven bits shifted up one);
  // its low bytes are replaced whole, as 0x11C's are.
  FepField(0x11C, 0x00FF00FF, (x & 0xFFu) | (y & 0xFFu) << 16);
  FepField(0x124, 0x00FF00FF, (x & 0x7Fu) << 1 | (y & 0x7Fu) << 17);
}

void CSensorInterfaceWendo::PreClipSet(uint16_t const* first, uint16_t const* second, uint16_t count, uint32_t word) {
  if (!Valid()) return;
  // Four pairs of registers: a larger count (or a missing array) writes
  // no more than there is.
  for (unsigned i = 0; i < count && i < 4; ++i) {
    if (first) FepField(0x128 + 4 * i, 0xFFFF, first[i]);
    if (second) FepField(0x138 + 4 * i, 0xFFFF, second[i]);
  }
  FepField(0x148, 0x3FFF, word);
}

void CSensorInterfaceWendo::PDMSetParams(PDMParams const& p) {
  if (!Valid()) return;
  for (unsigned i = 0; i < 16; ++i) {
    FepField(0x010 + 4 * i, 0x1FFFFFF7, p.first[i]);
    FepField(0x050 + 4 * i, 0x1FFF1FFF, p.second[i]);
    FepField(0x090 + 4 * i, 0x07FF07FF, p.third[i]);
  }
}
