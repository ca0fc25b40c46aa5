/*
 * Programs two image scalers and their DMAs, loads and stops two helper cores, and builds the
 * command buffers that describe a lens or perspective warp. Construction fills the DMA slots and
 * ends in Reset; after that the setters change register fields through regs or the fields of a
 * logical DMA. The cores are shared by the instances, so a static count under staticCountLock
 * loads them with the first instance and stops them with the last. The command builders touch no
 * registers: they check capacity, fill the caller's buffer, write it back from the data cache and
 * report its size in words. SetOutputPictureSizeFormat ties the scaler setters together and relies
 * on coeffCache, which Reset must invalidate.
 */
#include "camera/isp_bes_proc_drv.h"

#include <cstring>
#include <initializer_list>

#include "bsp/cache.h"
#include "camera/algo_misc.h"
#include "camera/camera_services.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"

namespace {

struct sRegRecord {
  uint64_t offset;
  uint32_t value;
};

// The block's defaults: 338 records over 0xF000-0xF55C, then 628 over the
// two scalers (0x4C00C-0x4C4EC, 0x58004-0x584F0 and the tile word
// 0x58538), unity steps and the rest 0.
struct sDefaults {
  sRegRecord common[338];
  sRegRecord scalers[628];
  constexpr sDefaults() : common(), scalers() {
    // The run ends at 0xF000 + 4 * 336 = 0xF540. The record at 0xF55C lies beyond a gap, so it is
    // added by hand.
    for (uint32_t i = 0; i < 337; ++i) common[i] = {0xF000 + 4ull * i, 0};
    common[337] = {0xF55C, 0};
    uint32_t n = 0;
    // Scaler 0's run starts at 0x4C00C, past its config, source and output registers, while scaler
    // 1's starts at 0x58004 and so clears source and output too. The counts 313 + 314 + 1 must add
    // up to the array's 628.
    for (uint32_t i = 0; i < 313; ++i) scalers[n++] = {0x4C00C + 4ull * i, 0};
    for (uint32_t i = 0; i < 314; ++i) scalers[n++] = {0x58004 + 4ull * i, 0};
    scalers[n++] = {0x58538, 0};
    for (sRegRecord& r : scalers)
      if (r.offset == 0x4C4D8 || r.offset == 0x4C4E0 || r.offset == 0x58010 || r.offset == 0x58018) r.value = 0x10000;
  }
};
constexpr sDefaults kDefaults;

// Registers of scalers 0 and 1.
constexpr uint32_t kConfig[2] = {0x4C000, 0x58000}, kSource[2] = {0x4C004, 0x58004};
constexpr uint32_t kOutput[2] = {0x4C008, 0x58008};
// Neighbouring coefficient tables start 0x120 bytes, or 72 words, apart. CoeffAccess writes
// AlgoMisc::kCoefficients words from these addresses, so a count above 72 would run into the next
// table.
constexpr uint32_t kLumaH[2] = {0x4C010, 0x5801C}, kLumaV[2] = {0x4C130, 0x5813C};
constexpr uint32_t kChromaH[2] = {0x4C250, 0x5825C}, kChromaV[2] = {0x4C370, 0x5837C};
constexpr uint32_t kCropX[2] = {0x4C4D4, 0x5800C}, kCropY[2] = {0x4C4DC, 0x58014};
constexpr uint32_t kStepX[2] = {0x4C4D8, 0x58010}, kStepY[2] = {0x4C4E0, 0x58018};
constexpr uint32_t kTile[2] = {0x4C4EC, 0x58534};
constexpr uint32_t kInputSelect[2] = {0x5E0, 0x5DC};

// Logical DMA of each filled slot.
struct sSlotDma {
  uint32_t slot, id;
};
// Slots 5 and 6 are luma and chroma output of scaler 0, slots 7 and 8 those of scaler 1; the
// output setters depend on that pairing. Slots 3, 4, 9 and 10 get no DMA from this table.
constexpr sSlotDma kSlotDmas[] = {{0, 160}, {1, 151}, {2, 153}, {5, 158}, {6, 159},
                                  {7, 166}, {8, 167}, {11, 161}, {12, 152}};

// First index of coeffCache; the second is the scaler. Horizontal needs one entry because luma and
// chroma share a set there, while vertical chroma can differ from luma.
enum { kHorizontal = 0, kVertical = 1, kChromaVertical = 2 };

// memcpy keeps these stores valid at any byte offset and leaves the value in the CPU's own byte
// order.
void Put16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

uint32_t Ceil32(uint32_t v) { return (v + 31) / 32; }

// A float truncated toward zero into a 32-bit word.
uint32_t Trunc(float v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

// The common part of commands 6 and 7: id, tiles, centre, shifts, table.
void GdcCommandHead(uint8_t* b, uint16_t id, uint32_t across, uint32_t down, int32_t cx, int32_t cy, uint8_t s0,
                    uint8_t s1, uint8_t radius, uint8_t table, GDCTable const* t) {
  Put16(b, id);
  // The counts are stored twice. SetWarperGDCM3DmaBuffer later replaces b[5] with the tile rows of
  // one band.
  b[2] = b[4] = static_cast<uint8_t>(across);
  b[3] = b[5] = static_cast<uint8_t>(down);
  Put16(b + 6, 0);
  Put32(b + 8, static_cast<uint32_t>(cx));
  Put32(b + 12, static_cast<uint32_t>(cy));
  b[16] = s0;
  b[17] = s1;
  b[18] = radius;
  b[19] = table;
  if (t) {
    std::memcpy(b + 20, t->v, 512);
  } else {
    // Without a table the 512 bytes are still cleared, so old buffer contents don't reach the
    // command.
    std::memset(b + 20, 0, 512);
  }
}

// A header with a zero scale or table shift takes 8, 8 and 12.
GDCHeader EffectiveHeader(GDCHeader const* header) {
  GDCHeader h = header ? *header : GDCHeader{0, 0, 0, 0, 0, 0};
  if (!h.xScale || !h.yScale || !h.tableShift) {
    h.xScale = h.yScale = 8;
    h.tableShift = 12;
  }
  return h;
}

}  // namespace

uint32_t CISPBESProcDrvWendo::staticCount = 0;
RESOURCE CISPBESProcDrvWendo::staticCountLock = 0;
uint32_t CISPBESProcDrvWendo::staticWarpM3Loaded = 0;
uint32_t CISPBESProcDrvWendo::staticSensorM3Loaded = 0;
uint32_t CISPBESProcDrvWendo::warpTestCounter = 0;

CISPBESProcDrvWendo::CISPBESProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow,
                                         CISPLogicalDMAManagerWendo* dmaManager)
    : CISPBESProcDrv(name, parent),
      regs(shadow),
      sectionId(shadow ? shadow->GetSectionIdFromOffset(0x7C288) : 0),
      manager(dmaManager) {
  // 0xFF marks a cache entry as holding no known set, so the first size setup uploads its
  // coefficients.
  std::memset(coeffCache, 0xFF, sizeof(coeffCache));
  suspendFunc = &Suspend;
  resumeFunc = &Resume;
  if (!staticCountLock) staticCountLock = YombleLockCreate();
  if (staticCountLock) KS_lockw(staticCountLock);
  // The post-increment makes this true for the first live instance alone; later ones find the
  // hooks and cores in place.
  if (staticCount++ == 0) {
    // Domain 5's power-on and power-off start and stop the warp core.
    CPowerControlServiceWendo::warpStart = &LoadWarpM3;
    CPowerControlServiceWendo::warpStop = &StopWarpM3;
    if (!staticWarpM3Loaded) LoadWarpM3();
    if (!staticSensorM3Loaded) {
      Load(kSensorMemory, kSensorClearBytes, kBesSensorM3Image, kBesSensorM3Words, kSensorControl);
      staticSensorM3Loaded = 1;
    }
  }
  if (staticCountLock) KS_unlock(staticCountLock);
  if (manager) {
    // Must run before the slot setters are used: Slot logs an error and those setters do nothing
    // while a slot is empty.
    for (sSlotDma const& s : kSlotDmas) dmas[s.slot] = manager->GetDma(s.id, false);
  } else {
    CLogger::Print("ERR: [%s] no logical DMA manager: the DMA slots stay empty\n", Name());
  }
  // Reset leaves gdcEnable alone, so it gets its starting value here.
  gdcEnable = 0;
  Reset();
}

CISPBESProcDrvWendo::~CISPBESProcDrvWendo() {
  if (staticCountLock) KS_lockw(staticCountLock);
  // Testing for a positive count first keeps the unsigned counter from wrapping below 0.
  bool const last = staticCount > 0 && --staticCount == 0;
  // Runs with staticCountLock held, so Suspend and what it calls must not take that lock
  // themselves.
  if (last) Suspend();
  if (staticCountLock) KS_unlock(staticCountLock);
  if (last) {
    CPowerControlServiceWendo::warpStart = nullptr;
    CPowerControlServiceWendo::warpStop = nullptr;
    // The lock was released above before it is deleted. Zeroing the handle lets a later first
    // instance create a new one.
    YombleLockDelete(staticCountLock);
    staticCountLock = 0;
    suspendFunc = nullptr;
    resumeFunc = nullptr;
  }
}

// --- the two cores -----------------------------------------------------------------------

void CISPBESProcDrvWendo::Load(uint64_t memory, uint32_t clearBytes, uint32_t const* image, uint32_t words,
                               uint64_t control) {
  for (uint32_t b = 0; b < clearBytes; b += 4) soc::Write32(memory + b, 0);
  for (uint32_t w = 0; w < words; ++w) soc::Write32(memory + 4ull * w, image[w]);
  soc::Write32(control, 14);
  KS_delay(0, 1);
  soc::Write32(control, 1);
}

void CISPBESProcDrvWendo::Stop(uint64_t control) {
  // The same value Load writes before its final 1; here the 1 does not follow, and the core stays
  // down until the next Load.
  soc::Write32(control, 14);
  KS_delay(0, 1);
}

void CISPBESProcDrvWendo::LoadWarpM3() {
  // The flag makes repeated calls harmless: the constructor, Resume and the power-on hook can each
  // ask for the warp core, and the image is copied once until StopWarpM3 clears the flag.
  if (staticWarpM3Loaded) return;
  Load(kWarpMemory, kWarpClearBytes, kBesWarpM3Image, kBesWarpM3Words, kWarpControl);
  staticWarpM3Loaded = 1;
}

void CISPBESProcDrvWendo::StopWarpM3() {
  if (!staticWarpM3Loaded) return;
  Stop(kWarpControl);
  staticWarpM3Loaded = 0;
}

// Clears both loaded flags as it stops the cores, so Resume copies the full images again instead
// of relying on memory contents surviving.
void CISPBESProcDrvWendo::Suspend() {
  StopWarpM3();
  if (staticSensorM3Loaded) {
    Stop(kSensorControl);
    staticSensorM3Loaded = 0;
  }
}

void CISPBESProcDrvWendo::Resume() {
  if (!staticSensorM3Loaded) {
    Load(kSensorMemory, kSensorClearBytes, kBesSensorM3Image, kBesSensorM3Words, kSensorControl);
    staticSensorM3Loaded = 1;
  }
  LoadWarpM3();
}

// --- registers ---------------------------------------------------------------------------

uint32_t CISPBESProcDrvWendo::Reset() {
  for (sRegRecord const& r : kDefaults.common) regs.Write(static_cast<uint32_t>(r.offset), r.value);
  for (sRegRecord const& r : kDefaults.scalers) regs.Write(static_cast<uint32_t>(r.offset), r.value);
  // The defaults do not include either config register, where the disable bit sits, so both
  // scalers are switched off explicitly.
  EnableScaler(false, 0);
  EnableScaler(false, 1);
  warpTestMode = 0;
  // The defaults have just zeroed the coefficient tables. Without this, a following setup with the
  // same step would find its index cached, skip the upload and scale with zero coefficients.
  for (uint32_t kind = 0; kind < 3; ++kind) coeffCache[kind][0] = coeffCache[kind][1] = 0xFF;
  furtherCache = 0xFF;
  return 0;
}

// Callers that use this log a bad index before giving up; the crop, size, step and tile setters
// test the index themselves and return silently.
bool CISPBESProcDrvWendo::ScalerOk(uint32_t scaler, char const* operation) const {
  if (scaler < 2) return true;
  CLogger::Print("%s(): Scaler %d is not supported in Wendo's BES.\n", operation, static_cast<int>(scaler));
  return false;
}

CISPLogicalDMAWendo* CISPBESProcDrvWendo::Slot(uint32_t slot, char const* operation) const {
  CISPLogicalDMAWendo* d = Dma(slot);
  if (!d) CLogger::Print("ERR: [%s] %s(): no DMA in slot %u\n", Name(), operation, slot);
  return d;
}

void CISPBESProcDrvWendo::SetInputDMASize(uint16_t width, uint16_t height, uint32_t format, uint32_t slot) {
  CISPLogicalDMAWendo* d = Slot(slot, "SetInputDMASize");
  if (!d) return;
  d->width = width;
  d->height = height;
  d->format = format;
  d->formatFlag = 1;
  d->flagByte3 = 0;
}

void CISPBESProcDrvWendo::SetInputDMAAddress(uint64_t address, uint32_t stride, uint32_t slot) {
  CISPLogicalDMAWendo* d = Slot(slot, "SetInputDMAAddress");
  if (!d) return;
  d->address = address;
  // The stride is cut to 16 bits, so values above 65535 lose their upper part. The address is
  // stored whole, unlike the output path, which splits off the low 6 bits.
  d->stride = static_cast<uint16_t>(stride);
  d->x = 0;
}

void CISPBESProcDrvWendo::EnableDMAInput(bool on, uint32_t slot) {
  if (CISPLogicalDMAWendo* d = Slot(slot, "EnableDMAInput")) d->SetEnable(on);
}

void CISPBESProcDrvWendo::SetDMATransferAddress(uint64_t luma, uint64_t chroma, uint32_t lumaStride,
                                                uint32_t chromaStride, uint32_t scaler) {
  // A scaler value other than 0 selects slots 7 and 8; there is no range check here.
  uint32_t const first = scaler == 0 ? 5 : 7;
  if (CISPLogicalDMAWendo* d = Slot(first, "SetDMATransferAddress")) {
    // The address is rounded down to 64 bytes and the remainder goes into x: luma 0x10000050 gives
    // address 0x10000040 and x 16.
    d->address = luma & ~63ull;
    d->stride = static_cast<uint16_t>(lumaStride);
    d->x = static_cast<uint32_t>(luma & 63);
    d->y = 0;
  }
  if (CISPLogicalDMAWendo* d = Slot(first + 1, "SetDMATransferAddress")) {
    d->address = chroma & ~63ull;
    d->stride = static_cast<uint16_t>(chromaStride);
    // For chroma the byte remainder is halved, so 0x10000050 gives x 8 rather than 16.
    d->x = static_cast<uint32_t>(chroma & 63) / 2;
    d->y = 0;
  }
}

void CISPBESProcDrvWendo::EnableDMAOutput(bool luma, bool chroma, uint32_t scaler) {
  uint32_t const first = scaler == 0 ? 5 : 7;
  if (CISPLogicalDMAWendo* d = Slot(first, "EnableDMAOutput")) d->SetEnable(luma);
  if (CISPLogicalDMAWendo* d = Slot(first + 1, "EnableDMAOutput")) d->SetEnable(chroma);
}

void CISPBESProcDrvWendo::SetScalerCropStart(uint32_t x, uint32_t y, uint32_t scaler) {
  if (scaler > 1) return;
  // The start goes into bits 16 to 29 and the mask also covers the 16 bits below, which become 0.
  // A start of 100 is stored as 0x640000.
  regs.Field(kCropX[scaler], 0xFFFFFFFF >> 2, (x & 0x3FFF) << 16);
  regs.Field(kCropY[scaler], 0xFFFFFFFF >> 2, (y & 0x3FFF) << 16);
}

void CISPBESProcDrvWendo::SetSrcSize(uint32_t width, uint32_t height, uint32_t scaler) {
  if (scaler > 1) return;
  // Width sits in the low half and height in the high half, 13 bits each, so 8191 is the largest
  // size: 1920 x 1080 becomes 0x04380780.
  regs.Field(kSource[scaler], 0x1FFF1FFF, (width & 0x1FFF) | (height & 0x1FFF) << 16);
}

// Steps are fixed point with 16 fraction bits: 0x10000 is unity and 0x18000 advances 1.5 input
// pixels per output pixel.
void CISPBESProcDrvWendo::SetDDAStep(uint32_t stepX, uint32_t stepY, uint32_t scaler) {
  if (scaler > 1) return;
  regs.Field(kStepX[scaler], 0xFFFFFF, stepX);
  regs.Field(kStepY[scaler], 0xFFFFFF, stepY);
}

void CISPBESProcDrvWendo::SetBesProcTileConfig(uint32_t scaler, uint32_t a, uint32_t b, uint32_t c) {
  if (scaler > 1) return;
  // The arguments are not masked, so b and c must be 0 or 1 to stay out of their neighbours' bits.
  regs.Write(kTile[scaler], c | b << 1 | a << 2);
}

void CISPBESProcDrvWendo::EnableScaler(bool on, uint32_t scaler) {
  // Bit 0 of the config register is a disable bit, hence the inversion.
  if (ScalerOk(scaler, "EnableScaler")) regs.Bit(kConfig[scaler], 0, !on);
}

void CISPBESProcDrvWendo::SetScalerVertNumTap(uint32_t taps, uint32_t scaler) {
  if (!ScalerOk(scaler, "SetScalerVertNumTap")) return;
  // Stores taps - 1 in two adjacent 3-bit fields, one bit higher on scaler 1. Eight taps give 7,
  // both fields 0x3F, and 0x7E0 once shifted for scaler 0.
  uint32_t const t = (taps - 1) & 7, shift = scaler == 0 ? 5 : 6;
  regs.Field(kConfig[scaler], 0x3Fu << shift, (t | t << 3) << shift);
}

// Copies one coefficient table between memory and registers, in the direction write selects. It
// leaves coeffCache alone; SetOutputPictureSizeFormat updates that after its own uploads.
void CISPBESProcDrvWendo::CoeffAccess(uint32_t const first[2], char const* operation, int16_t* coeffs,
                                      uint32_t scaler, bool write) {
  if (!ScalerOk(scaler, operation) || !coeffs) return;
  for (uint32_t i = 0; i < AlgoMisc::kCoefficients; ++i) {
    if (write) {
      // Going through uint16_t stops sign extension into the upper half: -2 is written as 0xFFFE,
      // and the read path's int16_t cast turns it back into -2.
      regs.Write(first[scaler] + 4 * i, static_cast<uint16_t>(coeffs[i]));
    } else {
      coeffs[i] = static_cast<int16_t>(regs.Read(first[scaler] + 4 * i));
    }
  }
}

void CISPBESProcDrvWendo::ScalerCoeffYHorzAccess(int16_t* c, uint32_t s, bool w) {
  CoeffAccess(kLumaH, "ScalerCoeffYHorzAccess", c, s, w);
}
void CISPBESProcDrvWendo::ScalerCoeffYVertAccess(int16_t* c, uint32_t s, bool w) {
  CoeffAccess(kLumaV, "ScalerCoeffYVertAccess", c, s, w);
}
void CISPBESProcDrvWendo::ScalerCoeffCHHorzAccess(int16_t* c, uint32_t s, bool w) {
  CoeffAccess(kChromaH, "ScalerCoeffCHHorzAccess", c, s, w);
}
void CISPBESProcDrvWendo::ScalerCoeffCHVertAccess(int16_t* c, uint32_t s, bool w) {
  CoeffAccess(kChromaV, "ScalerCoeffCHVertAccess", c, s, w);
}

// Sets the output size and format bits and, if updateCoeffs is set, derives both steps and uploads
// the coefficient sets that changed. With updateCoeffs false the steps and tap counts also keep
// their earlier values.
void CISPBESProcDrvWendo::SetOutputPictureSizeFormat(uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH,
                                                     uint32_t extraH, uint32_t format, bool flag, bool subMode,
                                                     uint32_t scaler, bool updateCoeffs, uint32_t,
                                                     uint32_t pixelFormat, bool fourTap) {
  if (scaler == 0 && (format == 0 || format == 2)) {
    CLogger::Print("Does not support 1 plane for Oxwen WARP\n");
    return;
  }
  if (!ScalerOk(scaler, "SetOutputPictureSizeFormat")) return;
  bool const planar = format == 4 || format == 5 || format == 6;
  bool const yuv420 = pixelFormat == 20 || pixelFormat == 21;
  // extraH enlarges the programmed output height only; the vertical step further down is computed
  // from outH alone.
  regs.Field(kOutput[scaler], 0x1FFF1FFF, (outW & 0x1FFF) | ((outH + extraH) & 0x1FFF) << 16);
  if (scaler == 1) {
    // Scaler 1 keeps a two-bit field at bits 1 and 2, which pushes the other flags one bit higher
    // than on scaler 0. SetAuxSclPyrConfig writes the same field, so whichever of the two runs
    // last decides its value.
    regs.Field(kConfig[1], 0x3E,
               (flag ? 1u << 4 : 0) | (yuv420 ? 1u << 3 : 0) | (planar ? 2u | (subMode ? 1u << 5 : 0) : 0));
  } else {
    regs.Field(kConfig[0], 0x1E,
               (flag ? 1u << 3 : 0) | (yuv420 ? 1u << 2 : 0) | (planar ? 2u | (subMode ? 1u << 4 : 0) : 0));
  }
  if (!updateCoeffs) return;
  // Computes in / out with 16 fraction bits, rounded to nearest by carrying one extra bit: 2 to 3
  // gives q = 87381 and step 43691, where plain division would give 43690. The 64-bit shift avoids
  // overflow, a zero output gives step 0, and the result is capped at 0x40000, a ratio of 4.
  auto step = [](uint32_t in, uint32_t out) {
    uint64_t const q = out ? (uint64_t{in} << 17) / out : 0;
    uint64_t const s = (q + 1) >> 1;
    return static_cast<uint32_t>(s < 0x40000 ? s : 0x40000);
  };
  uint32_t const stepX = step(inW, outW), stepY = step(inH, outH);
  SetDDAStep(stepX, stepY, scaler);
  AlgoMisc const* misc = AlgoMisc::Instance();
  int8_t index = 0;
  // The const_cast is needed because CoeffAccess can also read into its buffer; with write true it
  // leaves the set unchanged.
  int16_t* set = const_cast<int16_t*>(misc->GetBESCoeffs(stepX, index));
  if (static_cast<uint8_t>(index) != coeffCache[kHorizontal][scaler]) {
    ScalerCoeffYHorzAccess(set, scaler, true);
    ScalerCoeffCHHorzAccess(set, scaler, true);
    coeffCache[kHorizontal][scaler] = static_cast<uint8_t>(index);
  }
  // The vertical cache tells the four-tap sets apart from the eight-tap ones.
  int8_t vIndex = 0;
  int16_t* vSet = const_cast<int16_t*>(fourTap ? misc->GetBESCoeffs4Taps(stepY, vIndex)
                                               : misc->GetBESCoeffs(stepY, vIndex));
  SetScalerVertNumTap(fourTap ? 3 : 8, scaler);
  uint8_t const vKey = static_cast<uint8_t>(vIndex + (fourTap ? AlgoMisc::kSets : 0));
  if (vKey != coeffCache[kVertical][scaler]) {
    ScalerCoeffYVertAccess(vSet, scaler, true);
    coeffCache[kVertical][scaler] = vKey;
  }
  int16_t* cSet = vSet;
  uint8_t cKey = vKey;
  // Planar output from a pixelFormat other than 20 or 21 scales chroma by twice the luma step
  // vertically, so a stepY of 0x18000 looks up the set for 0x30000. This set comes from the
  // eight-tap lookup even with fourTap, so its key has no kSets offset. Otherwise chroma reuses
  // the luma set and key.
  if (planar && !yuv420) {
    int8_t cIndex = 0;
    cSet = const_cast<int16_t*>(misc->GetBESCoeffs(2 * stepY, cIndex));
    cKey = static_cast<uint8_t>(cIndex);
  }
  if (cKey != coeffCache[kChromaVertical][scaler]) {
    ScalerCoeffCHVertAccess(cSet, scaler, true);
    coeffCache[kChromaVertical][scaler] = cKey;
  }
}

void CISPBESProcDrvWendo::SetAuxSclPyrConfig(bool enable, bool pyramid, uint32_t levels) {
  // Levels are stored less one in two bits, so 1 to 4 are distinct: 3 levels give 2 << 13 =
  // 0x4000. Zero levels leave the field 0, the same as one level.
  uint32_t v = (levels ? ((levels - 1) & 3) << 13 : 0) | (pyramid ? 0 : 1u << 15);
  uint32_t mask = 0xE000;
  if (pyramid) {
    // Bits 1 and 2 are touched only in pyramid mode; otherwise the format chosen by
    // SetOutputPictureSizeFormat stays.
    v |= 2u << 1;
    mask |= 6;
  }
  regs.Field(0x58000, mask, v);
  // Another inverted enable: the bit is set to switch the function off.
  regs.Bit(0x584AC, 0, !enable);
}

// Records the choice in gdcEnable without writing a register; the second argument is ignored.
void CISPBESProcDrvWendo::EnableGDC(bool on, uint32_t) { gdcEnable = on ? 1 : 0; }

void CISPBESProcDrvWendo::SetGDCOpticalCenter(uint32_t, uint32_t, uint32_t) {
  if (DbgLevelGet() >= kDbgLevelError) CLogger::Print("Obsolete function, use SetGDCM3Buffer() instead\n");
}

void CISPBESProcDrvWendo::GDCLUTAccess(void*, uint32_t, bool) {
  if (DbgLevelGet() >= kDbgLevelError) CLogger::Print("Obsolete function, use SetGDCM3Buffer() instead\n");
}

// p8 picks the scaler, and the return value is its whole config register after the change, or 0
// for a p8 above 1.
uint32_t CISPBESProcDrvWendo::SetupWarpConfig(uint32_t, uint32_t, uint32_t, uint32_t p4, uint32_t p5, uint32_t,
                                              uint32_t, uint32_t p8, uint32_t p9, uint32_t, uint32_t p11,
                                              uint32_t p12) {
  // These bits land in the fields SetScalerVertNumTap fills, but without its minus one: p4 = 7
  // stores what that method stores for 8 taps.
  uint32_t const taps = p4 & 7;
  if (p8 == 1) {
    regs.Field(0x58000, 0x3Fu << 6, (taps | taps << 3) << 6);
    return regs.Read(0x58000);
  }
  if (p8 != 0) {
    ScalerOk(p8, "SetupWarpConfig");
    return 0;
  }
  regs.Field(0x4C000, 0x1FFu << 5, (taps | taps << 3) << 5 | (p5 & 3) << 11 | (p9 & 1) << 13);
  regs.Field(0x4C4D0, 7, (p11 & 3) | (p12 & 1) << 2);
  return regs.Read(0x4C000);
}

void CISPBESProcDrvWendo::ConfigInputSource(uint32_t scaler, uint32_t source) {
  static constexpr uint32_t kSources[2][5] = {{15, 26, 27, 28, 38}, {15, 26, 27, 0, 47}};
  if (!ScalerOk(scaler, "ConfigInputSource")) return;
  // Sources above 4 select 0 instead of reading past the table.
  regs.Write(kInputSelect[scaler], source <= 4 ? kSources[scaler][source] : 0);
}

// --- command buffers ---------------------------------------------------------------------

uint32_t CISPBESProcDrvWendo::SetGDCM3Buffer(int32_t centreX16, int32_t centreY16, uint8_t radiusShift,
                                             GDCTable const* table, uint32_t width, uint32_t height,
                                             sBTRect const& rect, void* buffer, uint32_t capacity,
                                             uint32_t* sizeWords) {
  // Cleared before the checks, so a refused call reports a length of 0.
  if (sizeWords) *sizeWords = 0;
  uint32_t const across = Ceil32(width), down = Ceil32(height);
  if (!buffer || capacity < kGdcCommandBytes[0] || !width || !height || across > kMaxTileRows ||
      down > kMaxTileRows) {
    CLogger::Print("ERR: [%s] SetGDCM3Buffer(): buffer %u bytes for %ux%u refused\n", Name(), capacity, width,
                   height);
    return kStatusRefused;
  }
  uint8_t* b = static_cast<uint8_t*>(buffer);
  GdcCommandHead(b, 6, across, down, centreX16, centreY16, 8, 8, radiusShift, 12, table);
  float const sx = static_cast<float>(rect.width) / static_cast<float>(width);
  float const sy = static_cast<float>(rect.height) / static_cast<float>(height);
  float const x0 = static_cast<float>(rect.x), y0 = static_cast<float>(rect.y);
  // The far corner lies at the end of the last whole tile, not at the edge of rect. For width 1000
  // and rect.width 2000 there are 32 tiles, so x1 = x0 + 1024 * 2 = x0 + 2048.
  float const x1 = x0 + static_cast<float>(across * 32) * sx, y1 = y0 + static_cast<float>(down * 32) * sy;
  float const corners[8] = {x0, y0, x1, y0, x0, y1, x1, y1};
  // Eight words from byte 532 to 563, in 1/16 pixel units: top left, top right, bottom left,
  // bottom right.
  for (uint32_t i = 0; i < 8; ++i) Put32(b + 532 + 4 * i, Trunc(corners[i] * 16.0f));
  WriteBackDataCacheRange(buffer, kGdcCommandBytes[0]);
  if (sizeWords) *sizeWords = kGdcCommandBytes[0] / 4;
  return kStatusOk;
}

uint32_t CISPBESProcDrvWendo::SetGDCCpuBuffer(GDCHeader const* header, GDCTable const* table,
                                              sGdcMetaInfo const* meta, void* buffer, uint32_t, uint32_t capacity,
                                              uint32_t* sizeWords, uint32_t pass) {
  if (sizeWords) *sizeWords = 0;
  if (!buffer || capacity < kGdcCommandBytes[1] || !meta) {
    CLogger::Print("ERR: [%s] SetGDCCpuBuffer(): buffer %u bytes refused\n", Name(), capacity);
    return kStatusRefused;
  }
  // Stays all zero if the pass or the pass count is not valid. The command is then still built,
  // with 0 tiles.
  sGdcPass p = {};
  if (meta->numPasses == 2) {
    if (pass < 2) {
      p = meta->pass[pass];
    } else {
      CLogger::Print("Invalid passId: %d\n", static_cast<int>(pass));
    }
  } else if (meta->numPasses == 1) {
    p = {static_cast<float>(meta->crop2X), static_cast<float>(meta->crop2Y), static_cast<float>(meta->crop2Width),
         meta->crop2Height, meta->finalWidth, meta->finalHeight};
  } else {
    CLogger::Print("Invalid numPass: %d, not initialized\n", static_cast<int>(meta->numPasses));
  }
  uint32_t const across = Ceil32(p.outputWidth), down = Ceil32(p.outputHeight);
  if (across > kMaxTileRows || down > kMaxTileRows) {
    CLogger::Print("ERR: [%s] SetGDCCpuBuffer(): %u x %u tiles do not fit the command\n", Name(), across, down);
    return kStatusRefused;
  }
  GDCHeader const h = EffectiveHeader(header);
  uint8_t* b = static_cast<uint8_t*>(buffer);
  GdcCommandHead(b, 7, across, down, h.centreX16, h.centreY16, h.xScale, h.yScale, h.radiusShift, h.tableShift,
                 table);
  // A zero output size would divide by zero; scale 0 is used instead, and with 0 tiles the corners
  // all fall on the input origin.
  float const sx = p.outputWidth ? p.inputWidth / static_cast<float>(p.outputWidth) : 0.0f;
  float const sy = p.outputHeight ? static_cast<float>(p.inputHeight) / static_cast<float>(p.outputHeight) : 0.0f;
  float const x1 = p.inputX + static_cast<float>(across * 32) * sx;
  float const y1 = p.inputY + static_cast<float>(down * 32) * sy;
  float const corners[4][2] = {{p.inputX, p.inputY}, {x1, p.inputY}, {p.inputX, y1}, {x1, y1}};
  for (uint32_t i = 0; i < 4; ++i) {
    Put32(b + 532 + 12 * i, Trunc(corners[i][0] * 16.0f));
    Put32(b + 536 + 12 * i, Trunc(corners[i][1] * 16.0f));
    // Corners here take three words. In Homography's layout the third holds w - 1, so 0 means w =
    // 1, no perspective.
    Put32(b + 540 + 12 * i, 0);
  }
  WriteBackDataCacheRange(buffer, kGdcCommandBytes[1]);
  if (sizeWords) *sizeWords = kGdcCommandBytes[1] / 4;
  return kStatusOk;
}

// Writes the left and right corner of each band boundary, 24 bytes per boundary and 24 * (n + 1)
// in total, which the callers must have checked against capacity. It needs n of at least 1, since
// the last boundary reads h[n - 1].
uint32_t CISPBESProcDrvWendo::Homography(float const (*h)[9], uint32_t n, uint32_t bandHeight, uint32_t across,
                                         uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH, uint8_t* at) {
  bool const mode1 = warpTestMode == 1;
  bool const mode2 = warpTestMode == 2 && static_cast<float>(inW) / static_cast<float>(outW) > 5.0f &&
                     static_cast<float>(inH) / static_cast<float>(outH) > 5.0f;
  float const counter = static_cast<float>(warpTestCounter);
  uint32_t bytes = 0;
  for (uint32_t k = 0; k <= n; ++k) {
    // A boundary uses the matrix of the band that starts there, and the bottom edge reuses the
    // last one. Two bands of 64 rows give y = 0, 64 and 128 with matrices 0, 1 and 1.
    float const* m = h[k < n ? k : n - 1];
    float const y = static_cast<float>(k * bandHeight);
    for (float const x : {0.0f, static_cast<float>(32 * across)}) {
      float const px = m[0] * x + m[1] * y + m[2], py = m[3] * x + m[4] * y + m[5];
      float w = m[6] * x + m[7] * y + m[8];
      // The test modes override w with a value that cycles over four calls: 1.0, 1.25, 1.5, 1.75
      // here, and 0.2 to 0.425 in mode 2, which also needs both downscale ratios above 5.
      if (mode1) w = counter * 0.25f + 1.0f;
      if (mode2) w = counter * 0.3f * 0.25f + 0.2f;
      Put32(at + bytes, Trunc(px * 16.0f));
      Put32(at + bytes + 4, Trunc(py * 16.0f));
      // px and py are stored without dividing by w; w travels as its distance from 1 with 16
      // fraction bits, so 1.5 becomes 32768.
      Put32(at + bytes + 8, Trunc((w - 1.0f) * 65536.0f));
      bytes += 12;
    }
  }
  // The counter is static, so instances in a test mode advance the same cycle.
  if (warpTestMode == 1 || warpTestMode == 2) warpTestCounter = (warpTestCounter + 1) & 3;
  return bytes;
}

uint32_t CISPBESProcDrvWendo::SetWarperM3DmaBuffer(float const (*h)[9], uint32_t bands, uint32_t bandHeight,
                                                   uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH,
                                                   uint8_t startColumn, uint8_t startRow, uint16_t command,
                                                   void* buffer, uint32_t capacity, uint32_t* sizeWords) {
  if (sizeWords) *sizeWords = 0;
  uint32_t const across = Ceil32(outW), rows = bands * bandHeight / 32, perBand = bandHeight / 32;
  // With bandHeight a multiple of 32, n equals bands. Four bands of 64 rows give rows 8, perBand
  // 2, n 4 and 8 + 24 * 5 = 128 bytes. A bandHeight below 32 gives n = 0: just the 8-byte header,
  // and h may be null.
  uint32_t const n = perBand && perBand <= rows ? rows / perBand : 0;
  // The core's point list: (start column + tiles) / tiles + 1 columns.
  uint32_t const columns = across ? (startColumn + across) / across + 1 : 0;
  uint32_t const bytes = n ? 8 + 24 * (n + 1) : 8;
  if (!buffer || capacity < bytes || (n && !h) || !across || across > kMaxTileRows || rows > kMaxTileRows ||
      columns > kMaxPointColumns) {
    CLogger::Print("ERR: [%s] SetWarperM3DmaBuffer(): %u bands of %u rows, %u wide, into %u bytes refused\n",
                   Name(), bands, bandHeight, outW, capacity);
    return kStatusRefused;
  }
  uint8_t* b = static_cast<uint8_t*>(buffer);
  Put16(b, command);
  b[2] = b[4] = static_cast<uint8_t>(across);
  b[3] = static_cast<uint8_t>(rows);
  b[5] = static_cast<uint8_t>(perBand);
  b[6] = startColumn;
  b[7] = startRow;
  if (n) Homography(h, n, bandHeight, across, inW, inH, outW, outH, b + 8);
  // The write-back comes after the last store, so that memory, not just the CPU cache, holds the
  // finished command.
  WriteBackDataCacheRange(buffer, bytes);
  if (sizeWords) *sizeWords = bytes / 4;
  return kStatusOk;
}

uint32_t CISPBESProcDrvWendo::SetWarperGDCM3DmaBuffer(float const (*h)[9], uint32_t bands, uint32_t bandHeight,
                                                      uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH,
                                                      GDCHeader const* header, GDCTable const* table, void* buffer,
                                                      uint32_t capacity, uint32_t* sizeWords) {
  if (sizeWords) *sizeWords = 0;
  uint32_t const across = Ceil32(outW), rows = bands * bandHeight / 32, perBand = bandHeight / 32;
  uint32_t const n = perBand && perBand <= rows ? rows / perBand : 0;
  // Without a band there are no corners: the header and table alone.
  uint32_t const bytes = n ? (24 * n + 556) : 532;
  if (!buffer || capacity < bytes || (n && !h) || !across || across > kMaxTileRows || rows > kMaxTileRows) {
    CLogger::Print("ERR: [%s] SetWarperGDCM3DmaBuffer(): %u bands of %u rows, %u wide, into %u bytes refused\n",
                   Name(), bands, bandHeight, outW, capacity);
    return kStatusRefused;
  }
  GDCHeader const hd = EffectiveHeader(header);
  uint8_t* b = static_cast<uint8_t*>(buffer);
  GdcCommandHead(b, 7, across, rows, hd.centreX16, hd.centreY16, hd.xScale, hd.yScale, hd.radiusShift,
                 hd.tableShift, table);
  // Has to follow GdcCommandHead, which put the full row count here; b[3] keeps that total.
  b[5] = static_cast<uint8_t>(perBand);
  if (n) Homography(h, n, bandHeight, across, inW, inH, outW, outH, b + 532);
  WriteBackDataCacheRange(buffer, bytes);
  if (sizeWords) *sizeWords = bytes / 4;
  return kStatusOk;
}
