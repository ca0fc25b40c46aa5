/*
 * Programs the side-band input and output blocks for links 0 to 3 through memory-mapped registers.
 * Each constructor looks up its link's register addresses once, and later register writes first
 * test the address they need for zero, so a link without addresses does nothing. Most updates go
 * through one read-modify-write helper, and Enable on either side switches the link's interrupt
 * source in the shared CConfigDrv.
 */
#include "camera/side_band.h"

#include "camera/config_drv.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

constexpr uint64_t kBank0 = 0x22B800000ull;

// Value bits outside the mask are dropped and register bits outside it are written back as read,
// so callers may pass values wider than the field.
void Field(uint64_t at, uint32_t mask, uint32_t value) {
  soc::Write32(at, (soc::Read32(at) & ~mask) | (value & mask));
}

void MaskSource(int source, bool on) {
  CConfigDrv* drv = CConfigDrv::Instance(nullptr);
  if (!drv) return;
  if (on) drv->Unmask(static_cast<eRivuInterruptSource>(source));
  else drv->Mask(static_cast<eRivuInterruptSource>(source));
}

}  // namespace

CSideBandInDrvWendo::CSideBandInDrvWendo(char const* name, CObject* parent, uint64_t linkNumber)
    : CSideBandInDrv(name, parent, linkNumber) {
  if (link < 4) {
    registerBase = reinterpret_cast<void*>(kBank0 + kRegisters[link]);
    go = kBank0 + kGo[link];
  }
  CLogger::Print("CSideBandInDrvWendo %s: %p %p\n", Name(), registerBase, reinterpret_cast<void*>(go));
}

int CSideBandInDrvWendo::Reset() {
  if (registerBase) Field(reinterpret_cast<uintptr_t>(registerBase), 1, 1);
  return 0;
}

int CSideBandInDrvWendo::SpecialFunction(uint32_t, uint32_t value) {
  mode = value;
  return 0;
}

void CSideBandInDrvWendo::StreamIDSelect(bool on, uint8_t index, uint8_t streamId, eSBDataDestination destination) {
  if (!registerBase) return;
  // The selection words fill the link's block; an index past them would
  // write the next link's registers.
  if (index >= kStreams) {
    CLogger::Error("ERR: ", "drivers/FE/CSideBandInDrvWendo", __LINE__, "%s: no stream selection %u\n", Name(),
                   static_cast<unsigned>(index));
    return;
  }
  int const d = destination;
  // Stream 2 to destination 1 gives 1 | 4 | 8 | 0x40 = 0x4D. Destination -1 drops the enable bit
  // even when on is true. Mask 0x1FFD leaves bit 1 as it was.
  uint32_t const v = uint32_t{on && d != -1} | 1u << 2 | (static_cast<uint32_t>(d) & 3) << 3 | uint32_t{streamId} << 5;
  Field(reinterpret_cast<uintptr_t>(registerBase) + 0x04 + 4 * uint64_t{index}, 0x1FFD, v);
}

void CSideBandInDrvWendo::Destination(eSBDataDestination destination) {
  if (!go) return;
  int const d = destination;
  // Bit 0 is the one Go sets, so it is dropped here. Destinations add up in bits 4 to 7 (2 sets
  // 0x40) until -1 clears them all.
  uint32_t v = soc::Read32(go) & ~1u;
  if (d == -1) v &= ~0xF0u;
  else if (d >= 0 && d < 4) v |= 1u << (4 + d);
  soc::Write32(go, v);
}

void CSideBandInDrvWendo::Go() {
  if (go) Field(go, 1, 1);
}

void CSideBandInDrvWendo::Enable(bool on) {
  if (!registerBase) return;
  Field(reinterpret_cast<uintptr_t>(registerBase), 1, 1);
  // Inputs take the even sources 6 to 12 and outputs the odd ones 7 to 13.
  MaskSource(6 + 2 * static_cast<int>(link), on);
}

CSideBandOutDrvWendo::CSideBandOutDrvWendo(char const* name, CObject* parent, uint64_t linkNumber)
    : CSideBandOutDrv(name, parent), link(linkNumber) {
  if (link < 4) {
    registerBase = reinterpret_cast<void*>(kBank0 + kRegisters[link]);
    dma = kBank0 + kDma[link];
  }
}

int CSideBandOutDrvWendo::Reset() {
  kept = 0;
  if (registerBase) Field(reinterpret_cast<uintptr_t>(registerBase), 1u << 9, 0);
  return 0;
}

void CSideBandOutDrvWendo::StreamSize(uint64_t bytes) {
  // The size counts 16-byte units and a remainder is lost: 4100 bytes gives 256.
  if (registerBase) Field(reinterpret_cast<uintptr_t>(registerBase) + 0x30, 0xFFFFFF, static_cast<uint32_t>(bytes >> 4));
}

void CSideBandOutDrvWendo::QChainSet(uint32_t chain) {
  if (!registerBase) return;
  uint64_t const base = reinterpret_cast<uintptr_t>(registerBase);
  // A chain past the 64 bits selects none (a shift that far has no value).
  uint64_t const m = chain < 64 ? uint64_t{1} << chain : 0;
  (void)soc::Read32(base + 0x04);
  // Chain 40 writes 0 here and 0x100 to the high word.
  soc::Write32(base + 0x04, static_cast<uint32_t>(m));
  (void)soc::Read32(base + 0x08);
  soc::Write32(base + 0x08, static_cast<uint32_t>(m >> 32));
  Field(base + 0x0C, 0x7FF, 0x400);
}

void CSideBandOutDrvWendo::UpdateBandwidth(uint32_t a, uint32_t b) {
  if (registerBase) Field(reinterpret_cast<uintptr_t>(registerBase) + 0x28, 0x7F7F, (a & 0x7F) | (b & 0x7F) << 8);
}

void CSideBandOutDrvWendo::OutputDMAConfig(void* address, uint32_t size) {
  if (!dma) return;
  // The low six register bits are kept, so the address must be 64-byte aligned.
  Field(dma + 0x10, ~0x3Fu, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
  Field(dma + 0x14, 0x3FFFFFF, size >> 3);
}

void CSideBandOutDrvWendo::OutputDMAEnable(bool on) {
  if (dma) Field(dma, 1, on ? 1 : 0);
}

void CSideBandOutDrvWendo::Enable(bool on) {
  if (registerBase) MaskSource(7 + 2 * static_cast<int>(link), on);
}
