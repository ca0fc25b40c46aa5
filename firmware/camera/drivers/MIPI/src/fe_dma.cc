#include "camera/fe_dma.h"

#include <cstring>

#include "camera/shared_services.h"
#include "soc/access.h"

namespace {

struct sFormat {
  char const* name;
  uint32_t bits;
};

constexpr sFormat kUnknown = {"UNKNOWN", 0};
constexpr sFormat kFormatTable[CDMADrv::kFormats] = {
    {"RAW8", 8},           {"RAW10", 10},          {"RAW12", 12},          {"RAW14", 14},
    {"RAW16", 16},         kUnknown,               kUnknown,               kUnknown,
    {"ARGB565", 16},       {"ARGB8888", 32},       {"ARGB16", 64},         kUnknown,
    kUnknown,              kUnknown,               kUnknown,               kUnknown,
    {"YCC4228_1Plane", 16}, {"YCC42210_1Plane", 32}, {"YCC4228_2Plane", 16}, {"YCC42210_2Plane", 32},
    {"YCC4208_2Plane", 12}, {"YCC42010_2Plane", 24}, kUnknown,               kUnknown,
    kUnknown,              kUnknown,               kUnknown,               kUnknown,
    kUnknown,              kUnknown,               kUnknown,               kUnknown,
    {"Stats_RGB", 32},     {"Stats_sRGBlinear", 32}, {"Stats_sRGB", 32},   {"Stats_YCC", 32},
    {"Stats_camYCC", 32},  {"Stats_AFBayerYF0", 8}, {"Stats_AFBayerYF1", 8}, {"Stats_AFCamYF0", 8},
    {"Stats_AFCamYF1", 8},
};

// Destination-engine offsets of the fields.
constexpr uint64_t kControl = 0x00, kBlocks = 0x04, kFormat = 0x10, kBase = 0x14, kStride = 0x18, kOffset = 0x1C,
                   kSize = 0x20, kScale = 0x24, kRegionOffset = 0x2C, kRegionSize = 0x30, kCmpEnable = 0x34,
                   kCmpPitch = 0x38, kCmpAddress0 = 0x3C, kCmpAddress1 = 0x40, kCmpAddress2 = 0x44,
                   kCmpTileOffset = 0x54;

uint32_t Low32(void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

}  // namespace

char const* CDMADrv::GetDMAPixelFormatString(eDMAPixelFormat format) {
  int const f = format;
  return f >= 0 && f < kFormats ? kFormatTable[f].name : kUnknown.name;
}

uint32_t CDMADrv::GetBitsPerPixel(eDMAPixelFormat format) {
  int const f = format;
  return f >= 0 && f < kFormats ? kFormatTable[f].bits : 0;
}

CDMADrv::CDMADrv(char const* name, CObject* parent, void* bank0, void* bank1, bool isSource)
    : CDeviceDriver(name, parent, bank0, bank1), source(isSource) {}

uint64_t CDMADrv::At(uint64_t offset) const {
  uint64_t const base = reinterpret_cast<uintptr_t>(registerBase);
  return base + (source && offset >= kFormat ? offset - 4 : offset);
}
uint32_t CDMADrv::Read(uint64_t offset) const { return soc::Read32(At(offset)); }
void CDMADrv::Write(uint64_t offset, uint32_t value) const { soc::Write32(At(offset), value); }
void CDMADrv::Field(uint64_t offset, uint32_t mask, uint32_t value) const {
  Write(offset, (Read(offset) & ~mask) | (value & mask));
}

void CDMADrv::Config(uint16_t width, uint16_t height, eDMAPixelFormat format, eFEPixelPackType pack,
                     eDMACompandExpandType compand) {
  Field(kSize, 0x3FFF3FFF, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
  ConfigFormat(format, pack, compand);
}

void CDMADrv::ConfigFormat(eDMAPixelFormat format, eFEPixelPackType pack, eDMACompandExpandType compand) {
  uint32_t v = Read(kFormat);
  v = (v & ~0x1FF00u) | (static_cast<uint32_t>(format) & 0xFF) << 8 | (static_cast<uint32_t>(pack) & 1) << 16;
  switch (static_cast<int>(compand)) {
    case 0: v &= ~(1u << 18); break;
    case 1: v = (v | 1u << 18) & ~(1u << 19); if (static_cast<int>(format) == 1) v |= 1u << 19; break;
    case 2: v = (v | 1u << 18) & ~(1u << 19); break;
    default: break;
  }
  Write(kFormat, v);
}

void CDMADrv::Enable(bool on) { Field(kControl, 1, on ? 1 : 0); }

void CDMADrv::CmpEnable(bool on) {
  if (source) return;
  Field(kCmpEnable, 1, on ? 1 : 0);
  Enable(on);
}

void CDMADrv::DMAConfigBaseStride(void* address, uint16_t stride) {
  Field(kBase, ~0x3Fu, Low32(address));
  Field(kStride, 0x3FFFFFC0u, stride & 0xFFC0u);
}

void CDMADrv::DMAConfig(void* address, uint16_t stride, uint16_t x, uint16_t y) {
  Field(kOffset, 0x1FFF1FFF, (x & 0x1FFFu) | (y & 0x1FFFu) << 16);
  DMAConfigBaseStride(address, stride);
}

void CDMADrv::DMACmpConfig(void* address, uint32_t offset, uint32_t secondOffset, uint32_t pitch) {
  if (source) return;
  uint32_t const a = Low32(address) + offset;
  Field(kCmpAddress0, ~0x7Fu, a);
  Field(kCmpAddress2, ~0x7Fu, a);
  Field(kCmpAddress1, ~0x7Fu, a + secondOffset);
  Field(kCmpTileOffset, 0x0FFFFFFF, 0);
  Field(kCmpPitch, 0x3FFFFFFCu, (pitch >> 2) << 2);
}

uint32_t CDMADrv::DMACmpTileOffsetGet() { return source ? 0 : Read(kCmpTileOffset) & 0x0FFFFFFF; }

void CDMADrv::PixelScaleOffsetConfig(uint16_t scale, uint16_t offset, bool flag) {
  Field(kScale, 0x1FFFFF, offset | (scale & 15u) << 16 | uint32_t{flag} << 20);
}

void CDMADrv::RegionSet(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  if (source) return;
  Field(kRegionOffset, 0x1FFF1FFF, (x & 0x1FFFu) | (y & 0x1FFFu) << 16);
  Field(kRegionSize, 0x3FFF3FFF, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
}

void CDMADrv::SrcSizeSet(uint16_t width, uint16_t height) {
  if (source) Field(kSize, 0x3FFF3FFF, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
}

void CDMADrv::OffsetSet(uint16_t x, uint16_t y) {
  if (source) Field(kOffset, 0x1FFF1FFF, (x & 0x1FFFu) | (y & 0x1FFFu) << 16);
}

void CDMADrv::CompandSet(bool compand, bool expand) {
  // Both engines keep the compand and expand bits in their format
  // register (0x0C of a source engine, 0x10 of a destination engine).
  Field(kFormat, 3u << 18, uint32_t{compand} << 18 | uint32_t{expand} << 19);
}

int CDMADrv::Info() const {
  int n = CDeviceDriver::Info();
  uint32_t const control = Read(kControl);
  if (!(control & 1)) return n;
  uint32_t const size = Read(kSize), format = Read(kFormat);
  uint32_t const width = size & 0x3FFF, height = size >> 16 & 0x3FFF;
  auto const f = static_cast<eDMAPixelFormat>(format >> 8 & 0xFF);
  uint32_t const bytes = width * height * ((GetBitsPerPixel(f) + 7) / 8);
  n += Outputter()(" %s: Width: (%04d), Height: (%04d), Size: (%d), Format: %s %s, Nblks (%d). \n", Name(),
                   static_cast<int>(width), static_cast<int>(height), static_cast<int>(bytes),
                   GetDMAPixelFormatString(f), (format >> 16 & 1) ? "PACKED" : "UNPACKED",
                   static_cast<int>(Read(kBlocks) & 0x7FF));
  return n;
}

void CDMADrv::DMAConfigInfoGet(uint64_t channel, uint8_t* metadata, uint32_t size) {
  if (!(Read(kControl) & 1) || !CHostMetaDataService::instance) return;
  uint8_t* section = CHostMetaDataService::instance->DMAConfigOneSectionGet(channel, metadata, size);
  if (!section) return;
  uint32_t const format = Read(kFormat), geometry = Read(kSize);
  std::memcpy(section, Name(), 32);
  section[0x20] = 1;
  section[0x21] = static_cast<uint8_t>(format >> 16 & 1);
  section[0x22] = static_cast<uint8_t>(format >> 8);
  section[0x23] = static_cast<uint8_t>(GetBitsPerPixel(static_cast<eDMAPixelFormat>(format >> 8 & 0xFF)));
  uint16_t const w = static_cast<uint16_t>(geometry & 0x3FFF), h = static_cast<uint16_t>(geometry >> 16 & 0x3FFF);
  std::memcpy(section + 0x24, &w, 2);
  std::memcpy(section + 0x26, &h, 2);
}
