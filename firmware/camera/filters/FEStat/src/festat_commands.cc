/*
 * Checks the statistics filter's commands against a table, answers or applies them, and turns the
 * windows and regions they carry into driver and header settings. Process answers queries at once,
 * applies commands directly while stopped, and queues them for CommandProcess while streaming.
 * Requested rectangles are kept in input coordinates, so that DecimationAndCropUpdate can program
 * them again when the crop or the scale changes. The driver writes to the selected register bank;
 * in bank mode 1 the queued commands and changed geometry are applied a second time, on the next
 * frame, for the other bank. The header mirrors the sizes that the statistics buffer's layout and
 * the collector depend on.
 */
#include "camera/festat_commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/festat_layout.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "yomble/logger.h"

#define FESTAT_ERR(...) CLogger::Error("ERR: ", "filters/FEStat/CFEStatCommands", __LINE__, __VA_ARGS__)

namespace {

sBTRect RdRect(uint8_t const* p) {
  sBTRect r;
  std::memcpy(&r, p, sizeof r);
  return r;
}
// Factors are 16.16 fixed point: 1000 at 0x8000 is 500. The product is worked in 64 bits and its
// fraction dropped.
int64_t Scale(int64_t v, uint32_t s) { return v * s >> 16; }
uint32_t Clamp0(int64_t v) { return v < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(v, 0xFFFFFFFF)); }
// Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464 and put a
// window's edge in the wrong place.
uint16_t U16(int64_t v) { return static_cast<uint16_t>(Clamp0(v) > 0xFFFF ? 0xFFFF : Clamp0(v)); }

constexpr int kAE = 0, kAWB = 1, kAF = 2;

}  // namespace

CFEStatCommands::CFEStatCommands(CFEStatsDrvWendo* drv, _FE_3A_Stats_Wendo* h, unsigned long ch, uint32_t cap)
    : driver(drv), header(h), channel(ch), capacity(std::min(cap, kMaxCapacity)) {
  // All entries start out free. From here on an entry index is in the free list, in one of the
  // three queues, or in the hands of the method that is working on it.
  for (uint32_t i = 0; i < capacity; ++i) freeList[freeCount++] = static_cast<uint8_t>(i);
  StreamDefaults();
}

// Resets the kept copies only and programs nothing. Windows, regions, crop and scale are not
// touched, so they outlive a reset command. ColourSetup scales the horizontal and luma
// coefficients from these copies, not from the registers.
void CFEStatCommands::StreamDefaults() {
  for (auto& row : horzCoef) std::memcpy(row, kHorzDefault, sizeof row);
  std::memcpy(afBayerY, kBayerYDefault, sizeof afBayerY);
  for (unsigned c = 0; c < 4; ++c) {
    blcGain[c] = 0x1000;
    blcOffset0[c] = blcOffset1[c] = 0;
  }
  outConfig = kOutConfigDefault;
}

CFEStatCommands::~CFEStatCommands() { delete denseGrid; }

// --- entries and queues -------------------------------------------------------------

bool CFEStatCommands::Push(sQueue& q, uint8_t e) {
  // A queue has room for every entry, so it cannot overflow while an index is queued no more than
  // once. The test also keeps a capacity of 0 away from the modulo below.
  if (q.count >= capacity) return false;
  q.slot[(q.head + q.count) % capacity] = e;
  ++q.count;
  return true;
}

// The queue must not be empty; callers test the count first, as nothing here guards it.
uint8_t CFEStatCommands::Pop(sQueue& q) {
  uint8_t const e = q.slot[q.head];
  q.head = (q.head + 1) % capacity;
  --q.count;
  return e;
}

// 0xFF stands for no entry, so it can never serve as an entry's index.
uint8_t CFEStatCommands::Take() { return freeCount ? freeList[--freeCount] : 0xFF; }
// The bound protects the array but does not detect an entry given back twice, which would then be
// handed to two commands. Whoever pops an entry gives it back or queues it once.
void CFEStatCommands::Give(uint8_t e) {
  if (freeCount < capacity) freeList[freeCount++] = e;
}

void CFEStatCommands::FlushCommandQueues() {
  // The replay queue is emptied too; otherwise the other bank would still receive commands from
  // before the reset.
  for (sQueue* q : {&cmdQueue, &heldQueue, &replayQueue})
    while (q->count) Give(Pop(*q));
}

// --- dispatch -----------------------------------------------------------------------

void CFEStatCommands::ApplyStopped(sEntry const& e) {
  // While stopped there is no frame start to latch the bank mode at, so a requested mode takes
  // effect with the next command.
  bankOpMode = pendingBankOpMode;
  if (!driver) {
    Apply(e);
    return;
  }
  // Bank 0 is programmed first and left selected at the end, so code that follows finds the same
  // bank in either mode.
  driver->RegisterBankSelect(kRegisterBank0);
  Apply(e);
  // A reset loads both banks' defaults and drops what is queued: it is
  // applied once, in either bank mode.
  if (bankOpMode == kBankOpBoth && e.id != kFEStatReset) {
    driver->RegisterBankSelect(kRegisterBank1);
    Apply(e);
    driver->RegisterBankSelect(kRegisterBank0);
  }
}

// An entry applied in one frame of bank mode 1 moves to the replay queue, is applied again in the
// next frame for the other bank, and only then becomes free. The replays come before the new
// commands so that a newer setting of the same thing wins.
void CFEStatCommands::CommandProcess() {
  // Taken before the new mode is latched. Entries left over when the mode has already gone back to
  // 0 are freed without being applied.
  bool const replay = bankOpMode == kBankOpBoth;
  while (replayQueue.count) {
    uint8_t const slot = Pop(replayQueue);
    if (replay) Apply(entries[slot]);
    Give(slot);
  }
  bankOpMode = pendingBankOpMode;
  // Applying a reset empties this queue from within, so commands queued behind the reset are
  // dropped and the loop ends. The reset's own entry was popped before that and is given back
  // below.
  while (cmdQueue.count) {
    uint8_t const slot = Pop(cmdQueue);
    Apply(entries[slot]);
    // A reset is not replayed in the other bank: it has reset both, and
    // its replay would drop the commands taken since.
    if (bankOpMode == kBankOpBoth && entries[slot].id != kFEStatReset) Push(replayQueue, slot);
    else Give(slot);
  }
  // Commands that change the geometry only mark it, so several of them in one frame cost a single
  // update, made with the last values.
  if (decimationPending) DecimationAndCropUpdate();
}

uint32_t CFEStatCommands::StatHdrBufferFill() {
  totalSize = FEStatHdrBufferFill(driver, header);
  return totalSize;
}

// --- coordinates --------------------------------------------------------------------

void CFEStatCommands::SetDefaultPreISPCrop(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // Both pipes' crops are set along with the current one, so the next DecimationProcess sees a
  // crop change only if the frame's crop differs from this.
  crop = pipeCrop[0] = pipeCrop[1] = {x, y, w, h};
}

sBTRect FEStatFrameCrop(bool altValid, sBTRect const& alt, sBTRect const& raw, uint32_t originX, uint32_t originY) {
  sBTRect const& c = altValid ? alt : raw;
  return {c.x + originX, c.y + originY, c.width, c.height};
}

// The per-frame step for crop and decimation. It compares the frame's tuned shifts and crop with
// those in force and reprograms the geometry only on a difference, on a pending request or for the
// other bank's replay. A tuned shift of 16 or more is refused and the shifts in force stay.
void CFEStatCommands::DecimationProcess(sFEStatFrameCropInput const& g) {
  uint32_t p = g.pipe;
  if (p > 1) {
    FESTAT_ERR("pipe %u: no such pipe, pipe 0 taken\n", p);
    p = 0;
  }
  if (g.tuned) {
    if (g.shiftX >= 16 || g.shiftY >= 16) {
      FESTAT_ERR("tuned decimation %u, %u: kept %u, %u\n", g.shiftX, g.shiftY, decimX, decimY);
    } else if (g.shiftX != decimX || g.shiftY != decimY) {
      reqDecimX = g.shiftX;
      reqDecimY = g.shiftY;
      // Both pipes are marked although one is current: an update clears the flag of its own pipe
      // alone, so the other pipe still gets its update when its turn comes.
      decimationUpdate[0] = decimationUpdate[1] = true;
    }
  }
  bool const cropChanged = std::memcmp(&g.crop, &pipeCrop[p], sizeof g.crop) != 0;
  if (cropChanged) pipeCrop[p] = g.crop;
  crop = pipeCrop[p];
  currentPipe = p;
  bool const changed = decimationUpdate[p] || preScaleUpdate[p] || cropChanged;
  if (changed || geometryReplay) DecimationAndCropUpdate();
  // In bank mode 1 the next frame is programmed in the other bank: it takes
  // the same geometry there once, as the commands are replayed.
  geometryReplay = changed && bankOpMode == kBankOpBoth;
}

// Changes the factors for later mappings but programs nothing. The shifts are cut to four bits, so
// they stay below 16.
void CFEStatCommands::SetScale(uint32_t sx, uint32_t sy, uint8_t dx, uint8_t dy) {
  scaleX = sx;
  scaleY = sy;
  decimX = static_cast<uint8_t>(dx & 15);
  decimY = static_cast<uint8_t>(dy & 15);
}

// Moves a rectangle from input coordinates into the crop, scales it and returns its corners. The
// far corner is at least 8 before scaling and is limited to the crop and, if given, to the
// decimated maximum size. With a crop at x 100 that is 1000 wide, and factor 0x8000, a region at x
// 300 of width 400 runs from 200 to 600 in the crop and from 100 to 300 when programmed.
CFEStatCommands::sRegion CFEStatCommands::MapRegion(sBTRect const& r) const {
  int64_t const cx = crop.x, cy = crop.y;
  int64_t right = std::max<int64_t>(int64_t{r.x} + r.width - cx, 8);
  int64_t bottom = std::max<int64_t>(int64_t{r.y} + r.height - cy, 8);
  if (crop.width) right = std::min<int64_t>(right, crop.width);
  if (crop.height) bottom = std::min<int64_t>(bottom, crop.height);
  int64_t x1 = Scale(right, Sx()), y1 = Scale(bottom, Sy());
  if (maxWidth) x1 = std::min<int64_t>(x1, maxWidth >> decimX);
  if (maxHeight) y1 = std::min<int64_t>(y1, maxHeight >> decimY);
  return {Clamp0(Scale(std::max<int64_t>(r.x - cx, 0), Sx())), Clamp0(Scale(std::max<int64_t>(r.y - cy, 0), Sy())),
          Clamp0(x1), Clamp0(y1)};
}

// The inverse of the mapping, for replies and kept defaults. Fractions are lost on both ways, so a
// round trip can shrink a rectangle: a width of 101 at 0x8000 is programmed as 50 and read back as
// 100. A factor of 0 gives 0 instead of a division by zero.
sBTRect CFEStatCommands::ReadBack(sBTRect const& r) const {
  uint32_t const sx = Sx(), sy = Sy();
  auto back = [](uint32_t v, uint32_t s) { return s ? static_cast<uint32_t>(uint64_t{v} * 65536 / s) : 0u; };
  return {crop.x + back(r.x, sx), crop.y + back(r.y, sy), back(r.width, sx), back(r.height, sy)};
}

// --- the command table --------------------------------------------------------------

// The commands, one small function each (a friend: they reach the filter's
// state). A queued command's runs on an entry's payload at least its case's
// shortest long, on the driver's current bank; an answered one's writes its
// reply over the arguments. `index` is the u32 after the flag (0 in a
// payload too short for one). The checks a command's arguments have beyond
// its length and index bound come last.
class CFEStatCommandTable {
 public:
  using C = CFEStatCommands;
  using Drv = CFEStatsDrvWendo;
  // The phase-detection and fixed-pattern commands' shortest payloads.
  static constexpr uint16_t kPDPRecord = 1 + sizeof C::pdpInfo, kFPNSRecord = 1 + sizeof C::fpnsConfig;

  // --- checks beyond the index bound ---
  static bool InputModeKnown(uint8_t const* a) { return FEStatRd32(a + 1) == 1 || FEStatRd32(a + 1) == 2; }
  // Component 0 has no region.
  static bool RegionComponent(uint8_t const* a) { return FEStatRd32(a + 1) >= 1; }
  // The no-window value passes as well; it is how a command takes the face window away.
  static bool FaceWindowIndex(uint8_t const* a) { return FEStatRd16(a + 1) < 16 || FEStatRd16(a + 1) == C::kNoWindow; }
  // A shift of 16 or more would shift the factors to nothing.
  static bool DecimationShifts(uint8_t const* a) { return a[1] < 16 && a[2] < 16; }
  // Faces come from the four cameras 0-3 only.
  static bool FaceCamera(uint8_t const* a) { return FEStatRd32(a + 2) < 4 && FEStatRd32(a + 6) == 0; }
  // Sources 0-8 or none (0xFFFFFFFF).
  static bool PixelOutputSource(uint8_t const* a) {
    uint32_t const source = FEStatRd32(a + 1);
    return source <= 8 || source == 0xFFFFFFFF;
  }
  // Only the coefficient sets that have registers (the colour space is the
  // index, bounded by the table).
  static bool CoefficientSet(uint8_t const* a) { return FEStatRd16(a + 5) <= 1; }
  // The white level's bit depth 8-16.
  static bool WhiteLevelDepth(uint8_t const* a) { return FEStatRd32(a + 29) >= 8 && FEStatRd32(a + 29) <= 16; }
  // The tables travel by address and are copied when the command comes
  // (the caller's may be gone by the frame it is applied in, or by the
  // other bank's replay); their counts are bounded by the tables.
  static bool TableGiven(uint8_t const* a) { return C::TableAddress(a) != nullptr; }
  // The count also bounds the copy that TableCopy makes into the filter's own table, so it has to
  // be checked before that copy.
  static bool GammaTable(uint8_t const* a) { return TableGiven(a) && FEStatRd16(a + 9) <= C::kGammaEntries; }
  static bool SlinTable(uint8_t const* a) {
    // Added in 32 bits, since two 16-bit values can exceed 65535 and a wrapped sum would pass the
    // test.
    return TableGiven(a) && uint32_t{FEStatRd16(a + 9)} + FEStatRd16(a + 11) <= C::kSlinEntries;
  }
  static bool ThumbnailIndex(uint8_t const* a) { return FEStatRd16(a + 1) < 6; }

  // --- state and geometry ---
  static void Reset(C& c, uint8_t const* a, uint32_t) { c.HandleReset(a[1] != 0); }
  static void ModeSet(C& c, uint8_t const*, uint32_t index) { c.inputMode = index; }
  // The two flags say whether the window is clamped to the frame, which also makes it an exposure
  // window, and whether it is an AF window. Exposure and white balance share the driver's eight
  // windows but have separate size words in the header.
  static void AEWindowSet(C& c, uint8_t const* a, uint32_t index) { c.WindowSet(index, RdRect(a + 5), true, false); }
  static void AWBWindowSet(C& c, uint8_t const* a, uint32_t index) { c.WindowSet(index, RdRect(a + 5), false, false); }
  static void AFWindowSet(C& c, uint8_t const* a, uint32_t index) { c.WindowSet(index, RdRect(a + 5), true, true); }
  static void AEWindowEnable(C& c, uint8_t const* a, uint32_t index) { c.WindowEnable(index, FEStatRd32(a + 5) != 0, kAE); }
  static void AWBWindowEnable(C& c, uint8_t const* a, uint32_t index) {
    c.WindowEnable(index, FEStatRd32(a + 5) != 0, kAWB);
  }
  static void AFWindowEnable(C& c, uint8_t const* a, uint32_t index) { c.WindowEnable(index, FEStatRd32(a + 5) != 0, kAF); }
  static void ComponentEnable(C& c, uint8_t const* a, uint32_t index) { c.ComponentEnable(index, FEStatRd32(a + 5) != 0); }
  static void ComponentRegionSet(C& c, uint8_t const* a, uint32_t index) { c.ComponentRegionSet(index, RdRect(a + 5)); }
  static void InputSizeConfig(C& c, uint8_t const* a, uint32_t index) {
    c.inputWidth = index;
    c.inputHeight = FEStatRd32(a + 5);
    // A new input size starts with the whole input as the crop; a crop set earlier does not
    // survive it.
    c.SetDefaultPreISPCrop(0, 0, c.inputWidth, c.inputHeight);
  }
  static void TileIntervalSet(C& c, uint8_t const* a, uint32_t) { c.TileInterval(FEStatRd16(a + 1), FEStatRd16(a + 3), true); }
  // The lowest window of the mask floats; its present rectangle is the
  // floating default.
  static void AFFloatingWindowSet(C& c, uint8_t const* a, uint32_t) {
    uint16_t const mask = FEStatRd16(a + 1);
    c.floatingWindow = C::kNoWindow;
    if (!mask) return;
    for (uint16_t i = 0; i < 16; ++i)
      if (mask & (1u << i)) {
        c.floatingWindow = i;
        break;
      }
    sBTRect r{};
    if (c.driver) c.driver->AFWindowGet(c.floatingWindow, &r);
    c.floatingDefault = c.ReadBack(r);
  }
  static void AF4FDWindowSet(C& c, uint8_t const* a, uint32_t) {
    c.faceIndex = FEStatRd16(a + 1);
    c.faceScale = FEStatRd16(a + 3);
    // Current and default are equal only while no face is tracked. During tracking the hardware
    // window holds the face, and reading it now would make the face's rectangle the default to
    // return to.
    bool const same = std::memcmp(&c.faceCurrent, &c.faceDefault, sizeof c.faceCurrent) == 0;
    if (same && c.faceIndex != C::kNoWindow) {
      sBTRect r{};
      if (c.driver) c.driver->AFWindowGet(c.faceIndex, &r);
      c.faceDefault = c.faceCurrent = c.ReadBack(r);
    }
  }
  static void DecimationConfig(C& c, uint8_t const* a, uint32_t) {
    // The shifts are only requested here. DecimationAndCropUpdate puts them in force together with
    // all windows and regions, so no window is mapped with a new shift while the driver still has
    // the old one. After a command given while stopped, that waits for the next frame step.
    c.reqDecimX = a[1];
    c.reqDecimY = a[2];
    c.decimationPending = true;
    c.decimationUpdate[0] = c.decimationUpdate[1] = true;
  }
  static void StatZoomUpdate(C& c, uint8_t const* a, uint32_t) { c.StatZoomUpdate(a + 1); }
  static void AF4FDSourceSet(C& c, uint8_t const* a, uint32_t) {
    c.faceSourceOverride = a[1];
    std::memcpy(&c.faceSourceChannel, a + 2, sizeof c.faceSourceChannel);
  }
  static void PreScaleSet(C& c, uint8_t const* a, uint32_t) {
    c.scaleX = FEStatRd32(a + 1);
    c.scaleY = FEStatRd32(a + 5);
    // A maximum of 0 means no limit; the mapping tests for it.
    c.maxWidth = FEStatRd16(a + 9);
    c.maxHeight = FEStatRd16(a + 11);
    c.decimationPending = true;
    c.preScaleUpdate[0] = c.preScaleUpdate[1] = true;
  }
  static void TileSetup(C& c, uint8_t const* a, uint32_t) {
    c.TileInterval(FEStatRd16(a + 1), FEStatRd16(a + 3), true);
    c.regions[7] = RdRect(a + 5);
    c.ComponentRegionSet(7, c.regions[7]);
  }
  static void AFTileSetup(C& c, uint8_t const* a, uint32_t) { c.ComponentRegionSet(15, RdRect(a + 1)); }
  // Starts nothing in this generation.
  static void StatInDMAGo(C&, uint8_t const*, uint32_t) {}

  // --- the pixel filters and the statistics' pixel output ---
  // This generation's defective-pixel threshold has no channel field.
  static void DPRConfig(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->DPRThresholdSet(FEStatRd32(a + 5));
  }
  static void AWBAEPixelFilterSel(C& c, uint8_t const* a, uint32_t index) {
    if (c.driver) c.driver->AWBAEPixelFilterSel(index, a[5], a[6], a[7], a[8]);
  }
  static void TilePixelFilterSel(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->TilePixelFilterSel(a[1], a[2], a[3], a[4]);
  }
  // u32 index, colour, condition; u16 window[4]; i32 parameter[4]; u16 luma
  // minimum, maximum; u8 enable.
  static void PixelFilterConfig(C& c, uint8_t const* a, uint32_t index) {
    Drv* const d = c.driver;
    if (!d) return;
    // Past the flag byte, the offsets are those of the record: window at 12 to 19, parameters at
    // 20 to 35, luma limits at 36 to 39, enable at 40.
    uint8_t const* r = a + 1;
    d->PixelFilterConfig(index, static_cast<eFEStatsColor>(FEStatRd32(r + 4)),
                         static_cast<eFEStatsPFCondSel>(FEStatRd32(r + 8)), r[40] != 0);
    d->PixelFilterWinConfig(index, FEStatRd16(r + 12), FEStatRd16(r + 14), FEStatRd16(r + 16), FEStatRd16(r + 18),
                            static_cast<int>(FEStatRd32(r + 20)), static_cast<int>(FEStatRd32(r + 24)),
                            static_cast<int>(FEStatRd32(r + 28)), static_cast<int>(FEStatRd32(r + 32)));
    d->PixelFilterLumaMinMaxConfig(index, FEStatRd16(r + 36), FEStatRd16(r + 38));
  }
  static void StatPixelOutputConfig(C& c, uint8_t const* a, uint32_t index) {
    c.pixOutSrc = index;
    c.pixOutDest = FEStatRd32(a + 5);
  }

  // --- the focus statistics' filters, windows and sums ---
  static void AF2DFilterCoefSet(C& c, uint8_t const* a, uint32_t index) {
    int16_t k[9];
    // Copied, because the coefficients start at the odd offset 7, after the flag, the u32 colour
    // space and the u16 set number.
    std::memcpy(k, a + 7, sizeof k);
    if (c.driver) c.driver->SetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(index), FEStatRd16(a + 5), k);
  }
  static void AFHorzFiltCoefSet(C& c, uint8_t const* a, uint32_t) {
    std::memcpy(c.horzCoef, a + 1, sizeof c.horzCoef);
    if (c.driver) {
      c.driver->AFHorzFiltCoefSet(c.horzCoef);
      // Read back so that the kept copy is what the driver holds. ColourSetup multiplies this copy
      // by the frame's gains, and scaling the registers' own values again each frame would pile
      // the gains up.
      c.driver->AFHorzFiltCoefGet(c.horzCoef);
    }
  }
  static void AFHorzFiltEnableSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->AFHorzFiltEnableSet(a[1], a[2], a[3], a[4]);
  }
  static void AFHorzFiltSumModeSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->AFHorzFiltSumModeSet(FEStatRd16(a + 1), a[3], a[4], a[5], a[6]);
  }
  static void AFHorzFiltThdSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->AFHorzFiltThdSet(FEStatRd16(a + 1), FEStatRd16(a + 3), FEStatRd16(a + 5), FEStatRd16(a + 7));
  }
  static void AFWindow4BracketCaptureSet(C& c, uint8_t const* a, uint32_t index) {
    // Kept only. BracketCaptureProcess programs these windows during a burst, and not before the
    // command that marks them as configured.
    c.bracketWindows[index] = RdRect(a + 5);
  }
  static void AFWindow4BracketCaptureConfigured(C& c, uint8_t const*, uint32_t) { c.bracketConfigured = true; }
  static void LocalHistMetaDataEnable(C& c, uint8_t const* a, uint32_t) { c.localHistMeta = a[1] != 0; }
  // Off gives the face window back its default.
  static void AF4FDEnableSet(C& c, uint8_t const* a, uint32_t) {
    bool const on = a[1] != 0;
    if (!on) {
      c.faceCurrent = c.faceDefault;
      c.faceThousandths = {};
    }
    // Marks a change of state alone; a repeated command, or its replay for the other bank, raises
    // nothing.
    if (on != c.faceAFEnabled) c.faceWindowChanged = true;
    c.faceAFEnabled = on;
  }
  static void DecimationClipPreserveSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->DecimationClipPreserveSet(a[1] != 0);
  }
  // The sum mode (u8, u8 after the u16 window mask) of each AF window in the
  // mask.
  template <typename Set>
  static void SumModes(C& c, uint8_t const* a, Set set) {
    // A mask of 0x0005 sets windows 0 and 2 to the same pair of values. Without a driver the loop
    // does not run.
    uint16_t const mask = FEStatRd16(a + 1);
    for (uint16_t i = 0; c.driver && i < 16; ++i)
      if (mask >> i & 1) set(*c.driver, i, a[3], a[4]);
  }
  static void AFBayerYSumModeSet(C& c, uint8_t const* a, uint32_t) {
    SumModes(c, a, [](Drv& d, uint16_t i, uint8_t x, uint8_t y) { d.AFBayerYSumModeSet(i, x, y); });
  }
  static void AFCamYSumModeSet(C& c, uint8_t const* a, uint32_t) {
    SumModes(c, a, [](Drv& d, uint16_t i, uint8_t x, uint8_t y) { d.AFCamYSumModeSet(i, x, y); });
  }
  static void AFSumEnableSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->AFSumEnableSet(a[1] != 0);
  }
  static void AFSum2EnableSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->AFSum2EnableSet(a[1] != 0);
  }
  static void AFCountValidPixEnableSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->AFCountValidPixEnableSet(a[1] != 0);
  }
  static void AFCamYOutputFunctionSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->AFCamYOutputFunctionSet(a[1], a[2], a[3], a[4]);
  }
  static void AFBayerYOutputFunctionSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->AFBayerYOutputFunctionSet(a[1], a[2], a[3], a[4], a[5], a[6]);
  }

  // --- the phase-detection pixels, levels, shading, colour conversion,
  // histograms, gamma and linearisation ---
  static void PDPInfoSet(C& c, uint8_t const* a, uint32_t) {
    std::memcpy(c.pdpInfo, a + 1, sizeof c.pdpInfo);
    c.pdpInfoHeld = true;
  }
  static void RawAvgModeEnable(C& c, uint8_t const* a, uint32_t) { c.rawAvg = a[1] != 0; }
  static void LSCConfig(C& c, uint8_t const* a, uint32_t) { c.LSCConfig(a + 1); }
  static void BLCConfig(C& c, uint8_t const* a, uint32_t) { c.BLCConfig(a + 1); }
  // u32 channel, gain, offset0, offset1, clip low, clip high.
  static void BlackLevelStage(CGOCDrvWendo* g, uint8_t const* a, uint32_t index) {
    auto const ch = static_cast<eColorChannel>(index);
    g->GainSet(ch, static_cast<uint16_t>(FEStatRd32(a + 5)));
    g->OffsetsSet(ch, FEStatRd32(a + 9), FEStatRd32(a + 13));
    g->ClipsSet(ch, FEStatRd32(a + 17), FEStatRd32(a + 21));
  }
  static void IBLCConfig(C& c, uint8_t const* a, uint32_t index) {
    if (c.driver) BlackLevelStage(c.driver->IBLCDrvGet(), a, index);
  }
  static void AFIBLCConfig(C& c, uint8_t const* a, uint32_t index) {
    if (c.driver) BlackLevelStage(c.driver->AFIBLCDrvGet(), a, index);
  }
  static void CSCConfigSet(C& c, uint8_t const* a, uint32_t) {
    sFEStatCSCConfig k{};
    std::memcpy(&k, a + 1, C::kCSCRecord);
    if (c.driver) {
      c.driver->CSCSet(&k);
      // The coefficients are read back as the base that ColourSetup scales by the frame's channel
      // gains. Without this step the next frame would program the older matrix over the new one.
      c.driver->CCMCoefficientsGet(c.ccm);
    }
  }
  static void CSC2ConfigSet(C& c, uint8_t const* a, uint32_t) {
    sFEStatCSC2Config k{};
    std::memcpy(&k, a + 1, C::kCSC2Record);
    if (c.driver) {
      c.driver->CSC2Set(&k);
      c.driver->csc2CoefficientsGet(c.csc2);
    }
  }
  static void ColorHistConfigSet(C& c, uint8_t const* a, uint32_t) {
    sFEStatColorHistConfig const k = FEStatColorHistRecordRead(a + 1);
    if (c.driver) c.driver->SetColorHistConfig(&k);
  }
  static void Hist0ConfigSet(C& c, uint8_t const* a, uint32_t) {
    Drv* const d = c.driver;
    // Scales lie at 1, 5 and 9, offsets at 13, 15 and 17, and the colour at 19, which makes the 23
    // bytes the table asks for.
    for (unsigned i = 0; d && i < 3; ++i) d->HistogramScaleOffsetSet(i, FEStatRd32(a + 1 + 4 * i), FEStatRd16(a + 13 + 2 * i));
    if (d) d->HistogramConfig(static_cast<eFEStatsColor>(FEStatRd32(a + 19)));
  }
  static void Hist1ConfigSet(C& c, uint8_t const* a, uint32_t) {
    Drv* const d = c.driver;
    for (unsigned i = 0; d && i < 4; ++i) d->Histogram1ScaleOffsetSet(i, FEStatRd32(a + 1 + 4 * i), FEStatRd16(a + 17 + 2 * i));
  }
  static void AFWindowsSet(C& c, uint8_t const*, uint32_t) {
    // Works from the filter's own copy, as the payload carries just an address. The window is set
    // before it is enabled or disabled: disabling clears the size in the header, and setting the
    // window afterwards would write it back.
    for (unsigned i = 0; i < 16; ++i) {
      c.WindowSet(i, c.afWindowsSet.window[i], true, true);
      c.WindowEnable(i, c.afWindowsSet.enable[i] != 0, kAF);
    }
  }
  static void CSCGammaSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver) c.driver->SetCSCGamma(c.gamma, FEStatRd16(a + 9));
  }
  // u64 table, u16 count, u16 start: linearisation channel 4.
  static void SlinMemSet(C& c, uint8_t const* a, uint32_t) {
    if (c.driver)
      c.driver->SLinMemAccess(static_cast<eFEStatsChannel>(4), c.slin, FEStatRd16(a + 11), FEStatRd16(a + 9), true);
  }

  // --- the crop-scale window, thumbnails, local histograms and the
  // fixed-pattern record ---
  static void CropScaleWindowSet(C& c, uint8_t const* a, uint32_t) {
    c.CropScaleWindow(FEStatRd16(a + 1), FEStatRd16(a + 3), RdRect(a + 5));
  }
  // u16 index, u8 enable, u32 generation select, u32 input select.
  static void ThumbnailConfigSet(C& c, uint8_t const* a, uint32_t) {
    uint16_t const t = FEStatRd16(a + 1);
    bool const on = a[3] != 0;
    if (_FE_3A_Stats_Wendo* const h = c.header) {
      // The count moves only on a real change, so enabling a thumbnail twice, or replaying the
      // command for the other bank, counts it once. The collector waits for the thumbnail
      // interrupt whenever the count is not 0, so a count that is too high would leave its event
      // incomplete.
      if (on && !h->thumbnailEnabled[t]) ++h->thumbnailCount;
      if (!on && h->thumbnailEnabled[t] && h->thumbnailCount) --h->thumbnailCount;
      h->thumbnailEnabled[t] = on;
    }
    if (c.driver) {
      c.driver->ThumbnailEnable(t, on);
      c.driver->ThumbnailConfig(t, static_cast<eFEStatsThumbnailGenSel>(FEStatRd32(a + 4)),
                                static_cast<eFEStatsThumbnailInputSel>(FEStatRd32(a + 8)));
    }
  }
  static void ThumbnailDownsampleSet(C& c, uint8_t const* a, uint32_t) {
    c.thumbX = FEStatRd16(a + 1);
    c.thumbY = FEStatRd16(a + 3);
    uint16_t const x = U16(Scale(c.thumbX, c.Sx())), y = U16(Scale(c.thumbY, c.Sy()));
    if (c.header) {
      c.header->thumbnailDownX = x;
      c.header->thumbnailDownY = y;
    }
    if (c.driver) c.driver->ThumbnailDownsampleFactorSet(x, y);
  }
  // u32 input select, u16 block width, height (input pixels).
  static void LocalhistConfigSet(C& c, uint8_t const* a, uint32_t index) {
    // The block size is kept in input pixels, because LocalHistProgram divides the requested
    // region by it after a change of scale.
    c.localHistBlockW = FEStatRd16(a + 5);
    c.localHistBlockH = FEStatRd16(a + 7);
    uint16_t const w = U16(Scale(c.localHistBlockW, c.Sx())), h = U16(Scale(c.localHistBlockH, c.Sy()));
    if (c.header) {
      c.header->localHistBlockW = w;
      c.header->localHistBlockH = h;
    }
    if (c.driver) {
      c.driver->LocalHistogramConfig(static_cast<eFEStatsLocalHistInputSel>(index));
      c.driver->LocalHistogramBlockSizeSet(w, h);
    }
  }
  // Values 4-7 are horizontal, 8-11 vertical; this generation's driver has
  // no configuration for them, so they are kept only.
  static void FPNSConfigSet(C& c, uint8_t const* a, uint32_t) {
    // The request is kept as it came and scaled into a second array, so that a later change of
    // scale starts from the original values.
    std::memcpy(c.fpnsRequested, a + 1, sizeof c.fpnsRequested);
    c.FPNSScale();
  }
  static void FPNSSizeSet(C& c, uint8_t const* a, uint32_t) {
    sBTRect const r = RdRect(a + 1);
    std::memcpy(c.fpnsSize, a + 17, sizeof c.fpnsSize);
    c.ComponentRegionSet(11, r);
    if (c.driver) c.driver->FPNSSizeSet(static_cast<uint16_t>(c.fpnsSize[0]), static_cast<uint16_t>(c.fpnsSize[1]));
  }

  // --- answered at once ---
  static void Rect(uint8_t* a, sBTRect const& r) { std::memcpy(a + 5, &r, sizeof r); }
  // Serves both the exposure and the white-balance query, as the driver has one set of windows for
  // the two. The reply comes from the registers, so it can differ from the request by what scaling
  // and clamping took away.
  static void AWBAEWindowGet(C& c, uint8_t* a, uint32_t index) {
    sBTRect r{0, 0, 0, 0};
    if (c.driver) c.driver->AWBAEWindowGet(index, &r);
    Rect(a, c.ReadBack(r));
  }
  static void AFWindowGet(C& c, uint8_t* a, uint32_t index) {
    sBTRect r{0, 0, 0, 0};
    if (c.driver) c.driver->AFWindowGet(index, &r);
    Rect(a, c.ReadBack(r));
  }
  // Component 13's region is kept in crop coordinates.
  static void ComponentRegionGet(C& c, uint8_t* a, uint32_t index) {
    sBTRect r{0, 0, 0, 0};
    if (c.driver) c.driver->RegionGet(static_cast<eCFEStatComponent>(index), &r);
    if (index == 13) {
      r.x += c.crop.x;
      r.y += c.crop.y;
    } else {
      r = c.ReadBack(r);
    }
    Rect(a, r);
  }
  static void ConfigGet(C& c, uint8_t* a, uint32_t) {
    // Not a mere read: the size is worked out afresh from the present settings, and totalSize
    // changes with it. The reply is written over the arguments, so the shortest payload is the
    // size of the reply.
    sCFEStatConfig const k{c.StatHdrBufferFill(), 64};
    std::memcpy(a + 1, &k, sizeof k);
  }
  static void ModeGet(C& c, uint8_t* a, uint32_t) { std::memcpy(a + 1, &c.inputMode, 4); }
  // Latched at the next frame's start, so one frame's programming never
  // mixes the two modes.
  static void RegisterBankOpModeSet(C& c, uint8_t*, uint32_t index) {
    // The table's bound of 2 has already limited the value to the two modes.
    c.pendingBankOpMode = static_cast<eBankOpMode>(index);
  }
  // Answered at once although it sets something, so it does not wait for a frame. A reset brings
  // the default flags back.
  static void OutputStatsConfig(C& c, uint8_t* a, uint32_t) { std::memcpy(&c.outConfig, a + 1, sizeof c.outConfig); }
  static void AF4FDSourceGet(C& c, uint8_t* a, uint32_t) {
    std::memcpy(a + 1, &c.faceSourceChannel, sizeof c.faceSourceChannel);
  }
  static void AF2DFilterCoefGet(C& c, uint8_t* a, uint32_t index) {
    int16_t k[9] = {};
    if (c.driver) c.driver->GetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(index), FEStatRd16(a + 5), k);
    std::memcpy(a + 7, k, sizeof k);
  }
  static void CSCConfigGet(C& c, uint8_t* a, uint32_t) {
    sFEStatCSCConfig k{};
    if (c.driver) c.driver->CSCGet(&k);
    std::memcpy(a + 1, &k, C::kCSCRecord);
  }
  static void CSC2ConfigGet(C& c, uint8_t* a, uint32_t) {
    sFEStatCSC2Config k{};
    if (c.driver) c.driver->CSC2Get(&k);
    std::memcpy(a + 1, &k, C::kCSC2Record);
  }
  static void ColorHistConfigGet(C& c, uint8_t* a, uint32_t) {
    sFEStatColorHistConfig k{};
    if (c.driver) c.driver->GetColorHistConfig(&k);
    FEStatColorHistRecordWrite(k, a + 1);
  }
  // u32 scale[3], u16 offset[3], u32 colour.
  static void Hist0ConfigGet(C& c, uint8_t* a, uint32_t) {
    eFEStatsColor colour{};
    for (unsigned i = 0; i < 3; ++i) {
      uint32_t scale = 0;
      uint16_t offset = 0;
      if (c.driver) c.driver->HistogramScaleOffsetGet(i, &scale, &offset);
      std::memcpy(a + 1 + 4 * i, &scale, 4);
      std::memcpy(a + 13 + 2 * i, &offset, 2);
    }
    if (c.driver) c.driver->HistogramConfigGet(&colour);
    uint32_t const k = static_cast<uint32_t>(colour);
    std::memcpy(a + 19, &k, 4);
  }
  // u32 scale[4], u16 offset[4].
  static void Hist1ConfigGet(C& c, uint8_t* a, uint32_t) {
    for (unsigned i = 0; i < 4; ++i) {
      uint32_t scale = 0;
      uint16_t offset = 0;
      if (c.driver) c.driver->Histogram1ScaleOffsetGet(i, &scale, &offset);
      std::memcpy(a + 1 + 4 * i, &scale, 4);
      std::memcpy(a + 17 + 2 * i, &offset, 2);
    }
  }
};

namespace {

using T = CFEStatCommandTable;
using Check = bool (*)(uint8_t const* args);
using Applied = void (*)(CFEStatCommands& c, uint8_t const* args, uint32_t index);
using Answered = void (*)(CFEStatCommands& c, uint8_t* args, uint32_t index);

// One command: the id, the shortest payload (the flag included), the bound
// its index (the u32 after the flag) stays below (0: no index), its other
// checks (null: none), and its handler: applied by the state machine
// (queued while streaming) or answered at once.
struct sFEStatCase {
  uint32_t id;
  uint16_t shortest;
  uint32_t indexBound;
  Check check;
  Applied apply;
  // Exactly one of the two handlers is set. Process takes the presence of this one as the sign of
  // a query.
  Answered answer;
};
constexpr sFEStatCase Queued(uint32_t id, uint16_t shortest, uint32_t bound, Check check, Applied f) {
  return {id, shortest, bound, check, f, nullptr};
}
constexpr sFEStatCase AtOnce(uint32_t id, uint16_t shortest, uint32_t bound, Check check, Answered f) {
  return {id, shortest, bound, check, nullptr, f};
}

using C = CFEStatCommands;
// The lengths count the flag byte: a window command is 1 byte of flag, 4 of index and 16 of
// rectangle, 21 in all. A query's length must also cover its reply, which is why the mode query
// asks for 5 bytes though it takes no arguments. An id without a row is refused.
constexpr sFEStatCase kFEStatCases[] = {
    Queued(kFEStatReset, 2, 0, nullptr, T::Reset),
    Queued(kFEStatModeSet, 5, 0, T::InputModeKnown, T::ModeSet),
    Queued(kFEStatAEWindowSet, 21, 8, nullptr, T::AEWindowSet),
    Queued(kFEStatAEWindowEnable, 9, 8, nullptr, T::AEWindowEnable),
    Queued(kFEStatAFWindowSet, 21, 16, nullptr, T::AFWindowSet),
    Queued(kFEStatAFWindowEnable, 9, 16, nullptr, T::AFWindowEnable),
    Queued(kFEStatAWBWindowSet, 21, 8, nullptr, T::AWBWindowSet),
    Queued(kFEStatAWBWindowEnable, 9, 8, nullptr, T::AWBWindowEnable),
    Queued(kFEStatComponentEnable, 9, 16, nullptr, T::ComponentEnable),
    Queued(kFEStatComponentRegionSet, 21, 16, T::RegionComponent, T::ComponentRegionSet),
    Queued(kFEStatInputSizeConfig, 9, 0, nullptr, T::InputSizeConfig),
    Queued(kFEStatTileIntervalSet, 5, 0, nullptr, T::TileIntervalSet),
    Queued(kFEStatAFFloatingWindowSet, 3, 0, nullptr, T::AFFloatingWindowSet),
    Queued(kFEStatDecimationConfig, 3, 0, T::DecimationShifts, T::DecimationConfig),
    Queued(kFEStatStatZoomUpdate, 53, 0, nullptr, T::StatZoomUpdate),
    Queued(kFEStatAF4FDSourceSet, 10, 0, T::FaceCamera, T::AF4FDSourceSet),
    Queued(kFEStatPreScaleSet, 13, 0, nullptr, T::PreScaleSet),
    Queued(kFEStatTileSetup, 21, 0, nullptr, T::TileSetup),
    Queued(kFEStatAFTileSetup, 17, 0, nullptr, T::AFTileSetup),
    Queued(kFEStatAF4FDWindowSet, 5, 0, T::FaceWindowIndex, T::AF4FDWindowSet),
    Queued(kFEStatDPRConfig, 13, 4, nullptr, T::DPRConfig),
    Queued(kFEStatAWBAEPixelFilterSel, 9, 8, nullptr, T::AWBAEPixelFilterSel),
    Queued(kFEStatTilePixelFilterSel, 5, 0, nullptr, T::TilePixelFilterSel),
    Queued(kFEStatPixelFilterConfig, 1 + C::kPixelFilterRecord, 8, nullptr, T::PixelFilterConfig),
    Queued(kFEStatStatPixelOutputConfig, 9, 0, T::PixelOutputSource, T::StatPixelOutputConfig),
    Queued(kFEStatAF2DFilterCoefSet, 25, 2, T::CoefficientSet, T::AF2DFilterCoefSet),
    Queued(kFEStatStatInDMAGo, 1, 0, nullptr, T::StatInDMAGo),
    Queued(kFEStatAFHorzFiltCoefSet, 33, 0, nullptr, T::AFHorzFiltCoefSet),
    Queued(kFEStatAFHorzFiltEnableSet, 5, 0, nullptr, T::AFHorzFiltEnableSet),
    Queued(kFEStatAFHorzFiltSumModeSet, 7, 0, nullptr, T::AFHorzFiltSumModeSet),
    Queued(kFEStatAFHorzFiltThdSet, 9, 0, nullptr, T::AFHorzFiltThdSet),
    Queued(kFEStatAFWindow4BracketCaptureSet, 21, C::kBracketWindows, nullptr, T::AFWindow4BracketCaptureSet),
    Queued(kFEStatLocalHistMetaDataEnable, 2, 0, nullptr, T::LocalHistMetaDataEnable),
    Queued(kFEStatAF4FDEnableSet, 2, 0, nullptr, T::AF4FDEnableSet),
    Queued(kFEStatDecimationClipPreserveSet, 2, 0, nullptr, T::DecimationClipPreserveSet),
    Queued(kFEStatAFBayerYSumModeSet, 5, 0, nullptr, T::AFBayerYSumModeSet),
    Queued(kFEStatAFSumEnableSet, 2, 0, nullptr, T::AFSumEnableSet),
    Queued(kFEStatAFSum2EnableSet, 2, 0, nullptr, T::AFSum2EnableSet),
    Queued(kFEStatAFCountValidPixEnableSet, 2, 0, nullptr, T::AFCountValidPixEnableSet),
    Queued(kFEStatAFCamYSumModeSet, 5, 0, nullptr, T::AFCamYSumModeSet),
    Queued(kFEStatAFCamYOutputFunctionSet, 5, 0, nullptr, T::AFCamYOutputFunctionSet),
    Queued(kFEStatAFBayerYOutputFunctionSet, 7, 0, nullptr, T::AFBayerYOutputFunctionSet),
    Queued(kFEStatAFWindow4BracketCaptureConfigured, 1, 0, nullptr, T::AFWindow4BracketCaptureConfigured),
    Queued(kFEStatPDPInfoSet, T::kPDPRecord, 0, nullptr, T::PDPInfoSet),
    Queued(kFEStatRawAvgModeEnable, 2, 0, nullptr, T::RawAvgModeEnable),
    Queued(kFEStatLSCConfig, 1 + C::kLSCRecord, 0, nullptr, T::LSCConfig),
    Queued(kFEStatBLCConfig, 33, 4, T::WhiteLevelDepth, T::BLCConfig),
    Queued(kFEStatIBLCConfig, 25, 4, nullptr, T::IBLCConfig),
    Queued(kFEStatAFIBLCConfig, 25, 4, nullptr, T::AFIBLCConfig),
    Queued(kFEStatCSCConfigSet, 1 + C::kCSCRecord, 0, nullptr, T::CSCConfigSet),
    Queued(kFEStatCSC2ConfigSet, 1 + C::kCSC2Record, 0, nullptr, T::CSC2ConfigSet),
    Queued(kFEStatColorHistConfigSet, 1 + C::kColorHistRecord, 0, nullptr, T::ColorHistConfigSet),
    Queued(kFEStatHist0ConfigSet, 23, 0, nullptr, T::Hist0ConfigSet),
    Queued(kFEStatHist1ConfigSet, 25, 0, nullptr, T::Hist1ConfigSet),
    Queued(kFEStatAFWindowsSet, 9, 0, T::TableGiven, T::AFWindowsSet),
    Queued(kFEStatCSCGammaSet, 11, 0, T::GammaTable, T::CSCGammaSet),
    Queued(kFEStatSlinMemSet, 13, 0, T::SlinTable, T::SlinMemSet),
    Queued(kFEStatCropScaleWindowSet, 21, 0, nullptr, T::CropScaleWindowSet),
    Queued(kFEStatThumbnailConfigSet, 12, 0, T::ThumbnailIndex, T::ThumbnailConfigSet),
    Queued(kFEStatThumbnailDownsampleSet, 5, 0, nullptr, T::ThumbnailDownsampleSet),
    Queued(kFEStatLocalhistConfigSet, 9, 0, nullptr, T::LocalhistConfigSet),
    Queued(kFEStatFPNSConfigSet, T::kFPNSRecord, 0, nullptr, T::FPNSConfigSet),
    Queued(kFEStatFPNSSizeSet, 29, 0, nullptr, T::FPNSSizeSet),
    AtOnce(kFEStatAEWindowGet, 21, 8, nullptr, T::AWBAEWindowGet),
    AtOnce(kFEStatAWBWindowGet, 21, 8, nullptr, T::AWBAEWindowGet),
    AtOnce(kFEStatAFWindowGet, 21, 16, nullptr, T::AFWindowGet),
    AtOnce(kFEStatComponentRegionGet, 21, 16, nullptr, T::ComponentRegionGet),
    AtOnce(kFEStatConfigGet, 1 + sizeof(sCFEStatConfig), 0, nullptr, T::ConfigGet),
    AtOnce(kFEStatModeGet, 5, 0, nullptr, T::ModeGet),
    AtOnce(kFEStatRegisterBankOpModeSet, 5, 2, nullptr, T::RegisterBankOpModeSet),
    AtOnce(kFEStatOutputStatsConfig, 1 + sizeof(sCFEStatsOutConfig), 0, nullptr, T::OutputStatsConfig),
    AtOnce(kFEStatAF4FDSourceGet, 9, 0, nullptr, T::AF4FDSourceGet),
    AtOnce(kFEStatAF2DFilterCoefGet, 25, 2, T::CoefficientSet, T::AF2DFilterCoefGet),
    AtOnce(kFEStatCSCConfigGet, 1 + C::kCSCRecord, 0, nullptr, T::CSCConfigGet),
    AtOnce(kFEStatCSC2ConfigGet, 1 + C::kCSC2Record, 0, nullptr, T::CSC2ConfigGet),
    AtOnce(kFEStatColorHistConfigGet, 1 + C::kColorHistRecord, 0, nullptr, T::ColorHistConfigGet),
    AtOnce(kFEStatHist0ConfigGet, 23, 0, nullptr, T::Hist0ConfigGet),
    AtOnce(kFEStatHist1ConfigGet, 25, 0, nullptr, T::Hist1ConfigGet),
};

// Every indexed command's shortest payload holds its index.
constexpr bool IndexesFit() {
  // Checked when compiling, because Valid reads the index right after the length test and would
  // otherwise read past a short payload.
  for (sFEStatCase const& c : kFEStatCases)
    if (c.indexBound && c.shortest < 5) return false;
  return true;
}
static_assert(IndexesFit(), "an indexed command shorter than its index");

sFEStatCase const* FEStatCase(uint32_t id) {
  for (sFEStatCase const& c : kFEStatCases)
    if (c.id == id) return &c;
  return nullptr;
}

// The payload holds the command's arguments and they are in range.
bool Valid(sFEStatCase const& c, uint8_t const* a, uint32_t n) {
  // The length comes first, since the index test and the further checks read at fixed offsets
  // without looking at the length themselves.
  if (!a || n < 1 || n < c.shortest) return false;
  if (c.indexBound && FEStatRd32(a + 1) >= c.indexBound) return false;
  return !c.check || c.check(a);
}

// Filled in for commands without a bound as well: ModeSet and InputSizeConfig take their first
// argument from here.
uint32_t Index(uint8_t const* a, uint32_t n) { return n >= 5 ? FEStatRd32(a + 1) : 0; }

}  // namespace

// The entry point for one command. It returns 0 when the command was answered, applied or queued,
// and kFEStatRefused otherwise, with nothing changed by a refusal for a bad id, bad arguments or
// the wrong state.
uint32_t CFEStatCommands::Process(uint32_t id, uint8_t* args, uint32_t length, eState state) {
  sFEStatCase const* const c = FEStatCase(id);
  if (!c) return kFEStatRefused;
  // Queries skip the state test and the queues, so they are answered even in states where commands
  // are refused. They therefore show the settings in force, not those still queued.
  if (c->answer) {
    if (!Valid(*c, args, length)) {
      FESTAT_ERR("command %u: bad arguments (%u bytes)\n", id, length);
      return kFEStatRefused;
    }
    c->answer(*this, args, Index(args, length));
    return 0;
  }
  // The upper limit protects the copy into the entry's payload.
  if (!Valid(*c, args, length) || length > kEntryPayload) {
    FESTAT_ERR("command %u: bad arguments (%u bytes)\n", id, length);
    return kFEStatRefused;
  }
  if (state == kCreated || state == kStopping || state == kStoppingNext) {
    FESTAT_ERR("command %u refused in state %u\n", id, static_cast<uint32_t>(state));
    return kFEStatRefused;
  }
  uint8_t const slot = Take();
  if (slot == 0xFF) {
    FESTAT_ERR("command %u: no command entry left\n", id);
    return kFEStatRefused;
  }
  sEntry& e = entries[slot];
  e.id = id;
  e.length = length;
  // The arguments are copied, as the caller's buffer need not outlive this call while the entry
  // may wait for two frames.
  std::memcpy(e.payload, args, length);
  TableCopy(e);
  if (state == kReset || state == kIdle) {
    ApplyStopped(e);
    Give(slot);
    return 0;
  }
  // Streaming: applied with the next frame; a command without the apply
  // flag waits until one with it comes, and then goes first, in order.
  bool ok = true;
  // With A and B held back, a command C that has the flag leaves the queue as A, B, C, and all
  // three are applied in the same frame. This lets a caller build up a set of changes that take
  // effect together.
  if (e.payload[0]) {
    while (heldQueue.count && ok) ok = Push(cmdQueue, Pop(heldQueue));
    ok = ok && Push(cmdQueue, slot);
  } else {
    ok = Push(heldQueue, slot);
  }
  if (!ok) {
    Give(slot);
    FESTAT_ERR("command %u: queue full\n", id);
    return kFEStatRefused;
  }
  return 0;
}

void CFEStatCommands::Apply(sEntry const& e) {
  sFEStatCase const* const c = FEStatCase(e.id);
  if (c && c->apply) c->apply(*this, e.payload, Index(e.payload, e.length));
}

void CFEStatCommands::CropScaleWindow(uint16_t a, uint16_t b, sBTRect const& window) {
  cropScaleA = a;
  cropScaleB = b;
  cropScaleWindow = window;
  // Face windows depend on this: until a crop-scale window has been set, AWBFaceProcess parks its
  // windows and FaceAFProcess stays on the default.
  cropScaleSet = true;
  if (!header) return;
  // The header records the shifts and factors that go with the size below, so a change of either
  // needs both written again, as DecimationAndCropUpdate does.
  header->decimX = decimX;
  header->decimY = decimY;
  header->scaleX = scaleX;
  header->scaleY = scaleY;
  header->cropScaleWidth = U16(Scale(window.width, Sx()));
  header->cropScaleHeight = U16(Scale(window.height, Sy()));
}

uint8_t const* CFEStatCommands::TableAddress(uint8_t const* a) {
  uint64_t address;
  // The address sits at offset 1 of the payload, so it is copied out instead of being read through
  // a pointer that would not be aligned.
  std::memcpy(&address, a + 1, sizeof address);
  return reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
}

// A table that a command carries by address, copied into the filter's
// own. Two such commands before a frame: the later table is applied (to
// both banks in bank mode 1).
void CFEStatCommands::TableCopy(sEntry const& e) {
  // Read for all commands but followed only in the three cases below, whose checks have refused a
  // null address and bounded the count.
  uint8_t const* from = TableAddress(e.payload);
  switch (e.id) {
    case kFEStatAFWindowsSet: std::memcpy(&afWindowsSet, from, sizeof afWindowsSet); break;
    case kFEStatCSCGammaSet: std::memcpy(gamma, from, FEStatRd16(e.payload + 9) * sizeof gamma[0]); break;
    case kFEStatSlinMemSet: std::memcpy(slin, from, FEStatRd16(e.payload + 9) * sizeof slin[0]); break;
    default: break;
  }
}

void CFEStatCommands::BLCConfig(uint8_t const* p) {
  // u32 channel, gain, offset0, offset1, clip low, clip high, white level,
  // bit depth (8-16, checked on arrival). The white level is extended to
  // 16 bits by repeating its top bits; the normalisation 2^32 / (white -
  // offset + 1) is worked in 64 bits (it reaches 2^32) and the stage's
  // 16-bit gain saturates.
  uint32_t const ch = FEStatRd32(p), gain = FEStatRd32(p + 4), offset0 = FEStatRd32(p + 8), offset1 = FEStatRd32(p + 12);
  uint32_t const wl = FEStatRd32(p + 24), depth = FEStatRd32(p + 28), shift = 16 - depth;
  // For a depth of 10 and a white level of 1023, 1023 << 6 is 65472 and 1023 >> 4 is 63, which
  // together make 65535. A plain shift would stop at 65472 and leave full white short of full
  // scale.
  int64_t const white = int64_t{wl} << shift | int64_t{wl} >> (2 * depth - 16);
  int64_t const off0 = int64_t{offset0} << shift, off1 = int64_t{offset1} << shift;
  int64_t const divisor = white - off0 + 1;
  // An offset of 64 at depth 10 becomes 4096, so the divisor is 61440 and the result 69905; a gain
  // of 0x1000 then programs 4369. An offset above white by one or more leaves no range, and the
  // gain becomes 0.
  uint64_t const norm = divisor > 0 ? (uint64_t{1} << 32) / static_cast<uint64_t>(divisor) : 0;
  blcGain[ch] = gain;
  blcOffset0[ch] = Clamp0(off0);
  blcOffset1[ch] = Clamp0(off1);
  if (!driver) return;
  CGOCDrvWendo* g = driver->BLCDrvGet();
  auto const c = static_cast<eColorChannel>(ch);
  g->GainSet(c, static_cast<uint16_t>(std::min<uint64_t>(norm * gain >> 16, 0xFFFF)));
  // The stage adds its offsets, so they go in negated as 17-bit two's complement: 4096 becomes
  // 0x1F000.
  g->OffsetsSet(c, static_cast<uint32_t>(-off0) & 0x1FFFF, static_cast<uint32_t>(-off1) & 0x1FFFF);
  g->ClipsSet(c, FEStatRd32(p + 16), FEStatRd32(p + 20));
}

void CFEStatCommands::LSCConfig(uint8_t const* p) {
  // u32 first-pixel type; u16 grid interval x, y, offset x, y, spacing x,
  // y; 8 reserved bytes; u64 table address; u32 table size.
  for (unsigned i = 0; i < 6; ++i) lscGrid[i] = FEStatRd16(p + 4 + 2 * i);
  if (!driver) return;
  CLSCDrvWendo* l = driver->LSCDrvGet();
  // The grid goes through its own method because it depends on crop and scale, and the geometry
  // update calls the same method again. The requested grid was stored above for that.
  LSCGridProgram();
  l->ConfigPixelFormat(static_cast<eDMAPixelFormat>(4), static_cast<eFEPixelPackType>(1));
  l->ConfigFirstPix(static_cast<eFEFirstPixelType>(FEStatRd32(p)));
  uint64_t address;
  std::memcpy(&address, p + 24, sizeof address);
  // Unlike the gamma and linearisation tables, this one is not copied into the filter: its address
  // goes to the driver as it came.
  l->LSCTableSet(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), FEStatRd32(p + 32));
}

void CFEStatCommands::FPNSScale() {
  std::memcpy(fpnsConfig, fpnsRequested, sizeof fpnsConfig);
  // Worked from the request each time, so repeated changes of scale do not add up their rounding.
  // Values outside 4 to 11 pass through unscaled.
  for (unsigned i = 4; i < 8; ++i) fpnsConfig[i] = Clamp0(Scale(fpnsRequested[i], Sx()));
  for (unsigned i = 8; i < 12; ++i) fpnsConfig[i] = Clamp0(Scale(fpnsRequested[i], Sy()));
}

// The grid's interval, offset and spacing at the present crop and scale.
void CFEStatCommands::LSCGridProgram() {
  if (!driver) return;
  CLSCDrvWendo* l = driver->LSCDrvGet();
  int64_t const gx = Scale(lscGrid[0], Sx()), gy = Scale(lscGrid[1], Sy());
  // One is added to each interval, so an interval scaled down to 0 does not divide by zero.
  // Intervals of 63 give 4096 cells and a reciprocal of 1048576; with both at 0 the quotient is
  // 2^32 and saturates.
  uint64_t const cells = static_cast<uint64_t>(gx + 1) * static_cast<uint64_t>(gy + 1);
  l->GridIntervalSet(U16(gx), U16(gy), static_cast<uint32_t>(std::min<uint64_t>((uint64_t{1} << 32) / cells, 0xFFFFFFFF)));
  // The offset in cells: the position's 16.16 product doubled with its
  // fraction dropped, over the interval, then rounded to a quarter.
  auto offset = [](int64_t pos, uint32_t s, int64_t g) -> uint32_t {
    if (g <= 0) return 0;
    // A position of 100 at factor 0x10000 with an interval of 64 gives 204800 here and 51200 after
    // the rounding, which is 100 / 64 with 15 fraction bits.
    int64_t const o = (pos * s * 2 & ~int64_t{0x1FFFF}) / g;
    return Clamp0((o / 2 + 1) / 2);
  };
  l->GridOffsetSet(offset(int64_t{crop.x} + lscGrid[2], Sx(), gx), offset(int64_t{crop.y} + lscGrid[3], Sy(), gy));
  l->GridSpacingSet(U16(Scale(lscGrid[4], Sx())), U16(Scale(lscGrid[5], Sy())));
}

void CFEStatCommands::TileInterval(uint32_t x, uint32_t y, bool round) {
  // The unscaled interval is kept, since TilesProgram divides the requested region by it to find
  // the number of tiles.
  tileIntervalX = static_cast<uint16_t>(x);
  tileIntervalY = static_cast<uint16_t>(y);
  uint16_t v = U16(Scale(y, Sy())), h = U16(Scale(x, Sx()));
  if (round) {
    // Rounded up to a multiple of 4, so 30 becomes 32. The driver takes the vertical interval
    // first.
    v = static_cast<uint16_t>((v + 3) & 0xFFFC);
    h = static_cast<uint16_t>((h + 3) & 0xFFFC);
  }
  if (driver) driver->TileIntervalSet(v, h);
}

namespace {
// A rectangle of the zoom record: i16 x, i16 y, u16 width, u16 height
// (a negative origin taken as 0).
sBTRect ZoomRect(uint8_t const* p) {
  int16_t x, y;
  std::memcpy(&x, p, 2);
  std::memcpy(&y, p + 2, 2);
  return {static_cast<uint32_t>(std::max<int16_t>(x, 0)), static_cast<uint32_t>(std::max<int16_t>(y, 0)),
          FEStatRd16(p + 4), FEStatRd16(p + 6)};
}
}  // namespace

void CFEStatCommands::StatZoomUpdate(uint8_t const* z) {
  // The record is 52 bytes: two u16 for the crop-scale command, two for the tile interval, five
  // 8-byte rectangles from offset 8 to 47, and two thumbnail counts at 48 and 50.
  sBTRect const cropRect = ZoomRect(z + 8), tile = ZoomRect(z + 16), afTile = ZoomRect(z + 24);
  sBTRect const hist = ZoomRect(z + 32), thumb = ZoomRect(z + 40);
  CropScaleWindow(FEStatRd16(z), FEStatRd16(z + 2), cropRect);
  TileInterval(FEStatRd16(z + 4), FEStatRd16(z + 6), false);
  regions[7] = tile;
  ComponentRegionSet(7, tile);
  ComponentRegionSet(15, afTile);
  regions[14] = hist;
  // One rectangle serves two components, so both histograms cover the same area after a zoom.
  ComponentRegionSet(5, hist);
  ComponentRegionSet(14, hist);
  // A zoom without thumbnail downsampling (a channel whose thumbnails are
  // off) leaves the thumbnails as they are.
  if (FEStatRd16(z + 48) || FEStatRd16(z + 50)) ThumbnailZoom(thumb, FEStatRd16(z + 48), FEStatRd16(z + 50));
  // The calls above use the factors in force now. The update that follows programs the tiles and
  // the other kept regions again at the requested decimation.
  decimationPending = true;
}

void CFEStatCommands::ThumbnailZoom(sBTRect const& r, uint32_t tx, uint32_t ty) {
  thumbnailRect = r;
  thumbX = static_cast<uint16_t>(tx);
  thumbY = static_cast<uint16_t>(ty);
  ThumbnailProgram(r, tx, ty);
}

// Three components consist of a grid of cells, and scaling the region and the cell size separately
// could leave a part of a cell at the edge. Their methods work out cells and region together, once
// a cell size is known; the rest are mapped as their command would do it.
void CFEStatCommands::RegionReapply(uint32_t c) {
  sBTRect const& r = regions[c];
  if (c == 7 && tileIntervalX && tileIntervalY) return TilesProgram(r);
  if (c == 9 && thumbX && thumbY) return ThumbnailProgram(r, thumbX, thumbY);
  if (c == 10 && localHistBlockW && localHistBlockH) return LocalHistProgram(r);
  ComponentRegionSet(c, r);
}

void CFEStatCommands::TilesProgram(sBTRect const& r) {
  // The caller has made sure that neither interval is 0.
  uint32_t const columns = r.width / tileIntervalX, rows = r.height / tileIntervalY;
  if (!columns || !rows) return ComponentRegionSet(7, r);  // less than a tile: as its command
  sRegion const m = MapRegion(r);
  // The number of tiles stays as requested and the tile shrinks. A region 1000 wide with interval
  // 100 has 10 columns; scaled to 500, a tile would be 50 and is cut to 48, so the programmed
  // region is 480 wide and holds exactly 10 tiles.
  int64_t const tw = ((int64_t{m.x1} - m.x0) / columns) & ~int64_t{3};
  int64_t const th = ((int64_t{m.y1} - m.y0) / rows) & ~int64_t{3};
  if (!driver) return;
  driver->TileRegisonSet(U16(m.x0), U16(m.y0), U16(m.x0 + columns * tw), U16(m.y0 + rows * th));
  driver->TileIntervalSet(U16(th), U16(tw));
  sBTRect tile{};
  // The origin is taken back from the driver, so that the header states what was programmed and
  // not what was asked for.
  driver->RegionGet(static_cast<eCFEStatComponent>(7), &tile);
  if (header) {
    header->tileOriginX = static_cast<uint16_t>(tile.x);
    header->tileOriginY = static_cast<uint16_t>(tile.y);
  }
}

void CFEStatCommands::LocalHistProgram(sBTRect const& r) {
  uint32_t const columns = r.width / localHistBlockW, rows = r.height / localHistBlockH;
  if (!columns || !rows) return ComponentRegionSet(10, r);  // less than a block: as its command
  sRegion const m = MapRegion(r);
  // As for the tiles, the number of blocks is kept and the region cut to whole blocks, but a block
  // is not rounded to a multiple of 4.
  int64_t const bw = (int64_t{m.x1} - m.x0) / columns, bh = (int64_t{m.y1} - m.y0) / rows;
  if (driver) {
    driver->LocalHistRegionSet(U16(m.x0), U16(m.y0), U16(m.x0 + columns * bw), U16(m.y0 + rows * bh));
    driver->LocalHistogramBlockSizeSet(U16(bw), U16(bh));
  }
  if (header) {
    // Width in the high half, height in the low half, as in the header's other size words.
    header->localHistSizeWord = (Clamp0(bh * rows) & 0xFFFF) | (Clamp0(bw * columns) & 0xFFFF) << 16;
    header->localHistBlockW = U16(bw);
    header->localHistBlockH = U16(bh);
  }
}

void CFEStatCommands::ThumbnailProgram(sBTRect const& r, uint32_t tx, uint32_t ty) {
  // The step is the number of requested pixels per thumbnail pixel and is not scaled, so after a
  // reduction the thumbnail gets fewer pixels. A region 1600 wide with 160 columns has a step of
  // 10; scaled to 800 it gives 80 columns. A step of 0 would divide by zero below.
  int64_t const stepX = tx ? r.width / tx : 0, stepY = ty ? r.height / ty : 0;
  if (!stepX || !stepY) {
    FESTAT_ERR("thumbnail %ux%u in %ux%u: no step, not programmed\n", tx, ty, r.width, r.height);
    return;
  }
  sRegion const m = MapRegion(r);
  int64_t x0 = m.x0, y0 = m.y0;
  int64_t columns = ((int64_t{m.x1} - x0) / stepX) & ~int64_t{1}, rows = ((int64_t{m.y1} - y0) / stepY) & ~int64_t{1};
  // Fewer than 16 columns: 16, centred on the requested area.
  if (columns < 16) {
    // With 10 columns of step 10 the origin moves left by 30, half of the six missing columns, but
    // not beyond the frame's edge.
    x0 = std::max<int64_t>(x0 - (16 - columns) * stepX / 2, 0);
    columns = 16;
  }
  rows = std::max<int64_t>(rows, 2);
  // Kept inside the frame by moving the origin left and up.
  int64_t const W = int64_t{maxWidth ? maxWidth : inputWidth} >> decimX;
  int64_t const H = int64_t{maxHeight ? maxHeight : inputHeight} >> decimY;
  if (x0 + columns * stepX > W) x0 = std::max<int64_t>(W - columns * stepX, 0);
  if (y0 + rows * stepY > H) y0 = std::max<int64_t>(H - rows * stepY, 0);
  // Moving the origin cannot help when the area is larger than the frame; the end is then cut at
  // the frame's edge.
  int64_t const endX = std::min(x0 + columns * stepX, W), endY = std::min(y0 + rows * stepY, H);
  if (driver) {
    driver->ThumbnailRegionSet(U16(x0), U16(y0), U16(endX), U16(endY));
    driver->ThumbnailDownsampleFactorSet(U16(columns), U16(rows));
  }
  if (header) {
    header->thumbnailOriginX = U16(x0);
    header->thumbnailOriginY = U16(y0);
    header->thumbnailDownX = U16(columns);
    header->thumbnailDownY = U16(rows);
    header->thumbnailSizeWord = (Clamp0(stepY * rows) & 0xFFFF) | (Clamp0(stepX * columns) & 0xFFFF) << 16;
  }
}

// Places white-balance windows 2 and 3 on the face. No face, or no crop-scale window yet, parks
// both; a face rectangle that is refused leaves them where they were, so one bad record does not
// disturb a tracked face.
void CFEStatCommands::AWBFaceProcess(float const* face, uint32_t W, uint32_t H) {
  if (!face || !cropScaleSet) {
    awbFace = {};
  } else if (!FEStatAWBFaceWindow(face, W, H, faceScale, &awbFace)) {
    FESTAT_ERR("Invalid window from ROI service x %f y %f w %f h %f", static_cast<double>(face[0]),
               static_cast<double>(face[1]), static_cast<double>(face[2]), static_cast<double>(face[3]));
    return;
  }
  if (awbFace.width && awbFace.height) {
    // A share without a size leaves its window; only no face parks them.
    sBTRect inner;
    for (auto const& [index, percent] : {std::pair<unsigned, uint32_t>{2, 40}, {3, 60}})
      if (FEStatFaceSubWindow(awbFace, percent, &inner)) ConfigAWBWindow(index, inner);
    return;
  }
  // Parked means disabled with a small valid rectangle. The size and enable words in the header go
  // to 0, so the collector does not wait for these windows.
  for (unsigned i : {2u, 3u}) {
    if (driver) {
      driver->AWBAECongfig(i, false);
      driver->AWBAEWindowCongfig(i, 0, 0, 100, 100);
    }
    if (header) {
      header->awbSize[i] = 0;
      header->awbEnabled[i] = 0;
    }
  }
}

void CFEStatCommands::DecimationAndCropUpdate() {
  decimationPending = false;
  // Cleared for the current pipe alone; the other pipe's flags stay until it becomes current and
  // has its own update.
  decimationUpdate[currentPipe] = preScaleUpdate[currentPipe] = false;
  // The new shifts must be in force before anything below, because every mapping and header size
  // is computed from them.
  decimX = reqDecimX;
  decimY = reqDecimY;
  if (header) {
    header->decimX = decimX;
    header->decimY = decimY;
    header->scaleX = scaleX;
    header->scaleY = scaleY;
    // The statistics input's size: the crop-scale window at the new scale.
    if (cropScaleSet) {
      int64_t w = Scale(cropScaleWindow.width, Sx()), h = Scale(cropScaleWindow.height, Sy());
      if (maxWidth) w = std::min<int64_t>(w, maxWidth >> decimX);
      if (maxHeight) h = std::min<int64_t>(h, maxHeight >> decimY);
      header->cropScaleWidth = U16(w);
      header->cropScaleHeight = U16(h);
    }
  }
  if (driver) driver->DecimationConfig(decimX, decimY);
  // Windows 2 and 3 are left out: they follow the face, and AWBFaceProcess places them. Windows
  // that were never given a size are skipped.
  for (unsigned i : {0u, 1u, 4u, 5u, 6u, 7u})
    if (aeWindows[i].width && aeWindows[i].height) ConfigAWBWindow(i, aeWindows[i]);
  for (unsigned i = 0; i < 16; ++i)
    if (afWindows[i].width && afWindows[i].height) ConfigAFWindow(i, afWindows[i]);
  // Components 12 and 13 have no kept region, as ComponentRegionSet does not store one for them.
  for (uint32_t c = 1; c <= 15; ++c)
    if (c != 12 && c != 13 && regions[c].width && regions[c].height) RegionReapply(c);
  // The shading grid and the fixed-pattern coordinates at the new scale.
  if (lscGrid[0] && lscGrid[1]) LSCGridProgram();
  FPNSScale();
  // Comes after the windows, regions and grids have written their sizes to the header, as the
  // buffer's size is worked out from it.
  StatHdrBufferFill();
  // The raw-domain region over the whole statistics input (not shifted);
  // with neither a maximum size nor a crop there is none to program.
  uint32_t const w = maxWidth ? maxWidth : crop.width, h = maxHeight ? maxHeight : crop.height;
  if (driver && w && h) driver->SDECRegionSet(0, 0, U16(w), U16(h));
}

void CFEStatCommands::ConfigAF4Floating(sBTRect const* rect) {
  // Without a floating window the header is told so explicitly, or its reader would go on using
  // the window of an earlier frame.
  if (floatingWindow == kNoWindow) {
    if (header) {
      header->floatingWindow = kNoWindow;
      header->floatingWindowSize = 0;
    }
    return;
  }
  sBTRect const r = rect ? *rect : floatingDefault;
  // Programmed without being stored as the window's requested rectangle, so the next geometry
  // update goes back to the window that the command asked for.
  ProgramAFWindow(floatingWindow, r);
  bool const on = r.width && r.height;
  if (driver) driver->AFCongfig(floatingWindow, on);
  if (!header) return;
  header->floatingWindow = floatingWindow;
  // The width's 16.16 product has its whole part in the high half already: 200 at 0x8000 is
  // 0x640000, which is 100 there. Masking the fraction away leaves room for the height.
  header->floatingWindowSize =
      (Clamp0(int64_t{r.width} * Sx()) & 0xFFFF0000u) | (Clamp0(Scale(r.height, Sy())) & 0xFFFF);
  header->afEnabled[floatingWindow] = on;
}

// Pulls the enabled windows of both kinds back into the frame, working on what the driver holds.
// Windows that already fit are not written again, and disabled ones are ignored.
void CFEStatCommands::ValidateFloatingWindow() {
  if (!driver) return;
  // The frame in decimated pixels, down to a multiple of 4; a frame too
  // small for a window leaves them as they are.
  int64_t const W = (int64_t{crop.width ? crop.width : inputWidth} >> decimX) & ~int64_t{3};
  int64_t const H = (int64_t{crop.height ? crop.height : inputHeight} >> decimY) & ~int64_t{3};
  if (W < 8 || H < 8) return;
  auto inside = [W, H](sBTRect const& r, uint16_t* out) {
    // An origin stays at least 4 pixels from the far edge, so a window keeps some size. In a frame
    // 1000 wide, a window at 998 of width 50 becomes one at 996 of width 4.
    int64_t const x = std::min<int64_t>(r.x, W - 4), y = std::min<int64_t>(r.y, H - 4);
    int64_t const w = x + r.width > W ? W - x : r.width, h = y + r.height > H ? H - y : r.height;
    out[0] = U16(x);
    out[1] = U16(y);
    out[2] = U16(x + w);
    out[3] = U16(y + h);
    return x != r.x || y != r.y || w != r.width || h != r.height;
  };
  uint16_t v[4];
  for (unsigned i = 0; i < CFEStatsProgram::kAeWindows; ++i) {
    sBTRect r{};
    if (!driver->IsAWBAEWindowEnable(i)) continue;
    driver->AWBAEWindowGet(i, &r);
    if (inside(r, v)) driver->AWBAEWindowCongfig(i, v[0], v[1], v[2], v[3]);
  }
  for (unsigned i = 0; i < CFEStatsProgram::kAfWindows; ++i) {
    sBTRect r{};
    if (!driver->IsAFWindowEnable(i)) continue;
    driver->AFWindowGet(i, &r);
    if (inside(r, v)) driver->AFWindowCongfig(i, v[0], v[1], v[2], v[3]);
  }
}

void CFEStatCommands::HandleReset(bool keepHardware) {
  // The flag spares the hardware only; the kept defaults are restored and the queues emptied
  // either way.
  if (driver && !keepHardware) driver->Reset();
  StreamDefaults();
  // The state machine's reset: what was queued is dropped.
  FlushCommandQueues();
  ++resetsPosted;
}

sFEStatGeometry CFEStatCommands::Geometry() const { return {crop, inputWidth, inputHeight, Sx(), Sy()}; }

void CFEStatCommands::WindowSet(unsigned index, sBTRect const& in, bool clamp, bool af) {
  sFEStatGeometry const g = Geometry();
  if (af) {
    ConfigAFWindow(index, in);
    // Runs after the window is stored and programmed, since it reads the window's position from
    // the header.
    AFWindowDenseGrid(index, in);
    // The face and floating windows' defaults are the windows placed at
    // their indices: a face AF window that was parked on the default
    // follows it.
    if (index == faceIndex || index == floatingWindow) {
      sBTRect r{};
      if (driver) driver->AFWindowGet(index, &r);
      sBTRect const back = ReadBack(r);
      if (index == faceIndex) {
        // Compared before the default is replaced. Afterwards a parked window would no longer
        // equal the default and would be taken for a tracked face.
        if (std::memcmp(&faceCurrent, &faceDefault, sizeof faceCurrent) == 0) faceCurrent = back;
        faceDefault = back;
      }
      if (index == floatingWindow) floatingDefault = back;
    }
    return;
  }
  // The request is kept before cropping and scaling, in one array for both kinds, so that the
  // geometry update can map it anew.
  aeWindows[index] = in;
  sBTRect const r = FEStatCropApplies(g) ? FEStatAdjustForCrop(in, crop) : in;
  int64_t x = Scale(r.x, Sx()), y = Scale(r.y, Sy()), w = Scale(r.width, Sx()), h = Scale(r.height, Sy());
  if (clamp) {
    int64_t const W = Scale(crop.width ? crop.width : inputWidth, Sx()) & ~int64_t{3};
    int64_t const H = Scale(crop.height ? crop.height : inputHeight, Sy()) & ~int64_t{3};
    // A frame too small for a window: nothing is programmed.
    if (W < 8 || H < 8) return;
    // The origin is limited first and the size cut to what remains: in a frame 1000 wide, a window
    // at 990 of width 40 keeps its origin and a width of 10.
    x = std::min(x, W - 4);
    y = std::min(y, H - 4);
    if (x + w > W) w = W - x;
    if (y + h > H) h = H - y;
  }
  // Height in the low half and width in the high half: 64 by 48 gives 0x00400030. A size word of 0
  // makes the collector treat the window as inactive.
  uint32_t const size = (Clamp0(h) & 0xFFFF) | (Clamp0(w) & 0xFFFF) << 16;
  if (header) (clamp ? header->aeSize : header->awbSize)[index] = size;
  if (driver) driver->AWBAEWindowCongfig(index, U16(x), U16(y), U16(x + w), U16(y + h));
}

void CFEStatCommands::AFWindowDenseGrid(unsigned index, sBTRect const& r) {
  CFEStatDenseGrid::sRegion tile;
  if (channel > 1 || !AFTileRegion(&tile)) return;
  // Window 0 starts a new layout and window 15 completes it, so the grid relies on the windows
  // being set in rising order, as AFWindowsSet does. The windows between change nothing here.
  if (index == 0) {
    DenseGridCentre(0, false);
    return;
  }
  if (index != 15 || !r.width || !r.height || !header) return;
  // The extent of the AF windows: window 0's origin to window 15's far corner.
  CFEStatDenseGrid::sRegion extent{header->afStartX[0], header->afStartY[0],
                                   int64_t{header->afStartX[15]} + (header->afSize[15] >> 16),
                                   int64_t{header->afStartY[15]} + (header->afSize[15] & 0xFFFF)};
  if (extent.x1 <= extent.x0 || extent.y1 <= extent.y0) return;
  int64_t const h = tile.y1 - tile.y0;
  int64_t const centreBottom = tile.y0 + h / 4 + h / 2;
  if (!denseGrid || centreBottom < extent.y1) DenseGridCentre(0, false);
  if (denseGrid) {
    // The windows' extent becomes the grid's region 2; regions 1 and 3 are dropped, so a face
    // mapped earlier does not remain beside it.
    denseGrid->Map(2, &extent, tile, 4, 4);
    denseGrid->Unmap(1);
    denseGrid->Unmap(3);
    denseGrid->WriteHeader(header);
  }
}

// False when no AF tile region was set or when nothing of it is left after cropping; callers then
// leave the grid alone.
bool CFEStatCommands::AFTileRegion(CFEStatDenseGrid::sRegion* out) const {
  sBTRect const& r = regions[15];
  if (!r.width || !r.height) return false;
  sRegion const m = MapRegion(r);
  if (m.x1 <= m.x0 || m.y1 <= m.y0) return false;
  *out = {m.x0, m.y0, m.x1, m.y1};
  return true;
}

// Lays the grid over the AF tile region and maps its central half as region 0. For a region of 400
// by 300 at the origin the centre runs from 100, 75 to 300, 225. Channels above 1 have no dense
// grid and get false.
bool CFEStatCommands::DenseGridCentre(int64_t bottom, bool useBottom) {
  CFEStatDenseGrid::sRegion tile;
  if (channel > 1 || !AFTileRegion(&tile)) return false;
  // Created at first use and kept; the destructor deletes it.
  if (!denseGrid) denseGrid = new CFEStatDenseGrid;
  int64_t const W = tile.x1 - tile.x0, H = tile.y1 - tile.y0;
  CFEStatDenseGrid::sRegion centre{tile.x0 + W / 4, tile.y0 + H / 4, tile.x0 + W / 4 + W / 2, tile.y0 + H / 4 + H / 2};
  // The bottom can only be moved down from the centre's own, so a face above it does not shrink
  // the covered area.
  denseGrid->Configure(tile, tile, useBottom ? std::max(bottom, centre.y1) : centre.y1);
  if (driver) {
    CFEStatDenseGrid const& g = *denseGrid;
    driver->AFTileRegisonSet(U16(g.StartX()), U16(g.StartY()), U16(g.EndX()), U16(g.EndY()));
    driver->AFTileIntervalSet(static_cast<uint16_t>(g.TileHeight()), static_cast<uint16_t>(g.TileWidth()));
    driver->AFTileOutSelectSet(static_cast<eAFTileOutSelMode>(0));
    driver->AFTileIntegralModeSet(static_cast<eAFTileOutSelMode>(0), true);
  }
  denseGrid->Map(0, &centre, tile, 5, 3);
  // The other regions are dropped, so a caller must map its own region after this call, not
  // before.
  for (uint32_t i = 1; i < CFEStatDenseGrid::kMaxRegions; ++i) denseGrid->Unmap(i);
  denseGrid->WriteHeader(header);
  return true;
}

// The face must come in programmed coordinates, after crop and scale, because it is compared with
// the mapped tile region. No face, or one without a size, goes back to the centre alone.
void CFEStatCommands::DenseGridFace(sBTRect const* face) {
  if (!face || !face->width || !face->height) {
    DenseGridCentre(0, false);
    return;
  }
  CFEStatDenseGrid::sRegion tile;
  if (!DenseGridCentre(int64_t{face->y} + face->height, true) || !AFTileRegion(&tile)) return;
  CFEStatDenseGrid::sRegion f{face->x, face->y, int64_t{face->x} + face->width, int64_t{face->y} + face->height};
  denseGrid->Map(1, &f, tile, 4, 4);
  denseGrid->WriteHeader(header);
}

// For windows that a command asked for. Face, floating and bracket windows go to ProgramAFWindow
// directly, so that the stored request stays and can be restored or mapped again.
void CFEStatCommands::ConfigAFWindow(unsigned index, sBTRect const& in) {
  if (index > 15) return;
  afWindows[index] = in;
  ProgramAFWindow(index, in);
}

bool CFEStatCommands::AFWindowConfigured() const {
  for (sBTRect const& w : afWindows)
    if (w.width && w.height) return true;
  return false;
}

// Returns the mapped window even for an index beyond 15, in which case nothing is programmed. The
// start positions go to the header because AFWindowDenseGrid works out the windows' extent from
// them.
sFEStatWindow CFEStatCommands::ProgramAFWindow(unsigned index, sBTRect const& in) {
  sFEStatWindow const v = FEStatAFWindow(Geometry(), in);
  if (index > 15) return v;
  if (header) {
    header->afSize[index] = (Clamp0(v.h) & 0xFFFF) | (Clamp0(v.w) & 0xFFFF) << 16;
    header->afStartX[index] = Clamp0(v.x);
    header->afStartY[index] = Clamp0(v.y);
  }
  if (driver) driver->AFWindowCongfig(index, U16(v.x), U16(v.y), U16(v.x + v.w), U16(v.y + v.h));
  return v;
}

// Turns a face rectangle, given as fractions of W by H, into the face AF window, or puts that
// window back on its default. The face is used only if it is valid, allowed, large enough by the
// size flag, inside the AF tile region where there is one, and if a face window and a crop-scale
// window are set.
void CFEStatCommands::FaceAFProcess(float const* f, uint32_t W, uint32_t H, uint32_t sizeMode, bool allowed,
                                    bool noFaces) {
  // A record without faces whose main face is named: a face rectangle of
  // zero, whose window's size still goes through the hysteresis.
  static float const kNoFaces[4] = {};
  if (noFaces) f = kNoFaces;
  bool valid = f != nullptr;
  // The finite test must stay along with the range: the values are cast to integers below, and a
  // cast of NaN is undefined.
  for (int i = 0; valid && i < 4; ++i) valid = std::isfinite(f[i]) && f[i] >= 0.0f && f[i] <= 1.0f;
  sBTRect q{}, px{};
  if (valid) {
    auto th = [](float v) { return static_cast<uint32_t>(double{v} * 1000); };
    q = {th(f[0]), th(f[1]), th(f[2]), th(f[3])};
    // A fraction goes through whole thousandths and is then cut to a multiple of 4: 0.25 of 1000
    // is 250 and becomes 248. Width and height are kept at 4 or more.
    auto pix = [](uint32_t size, uint32_t t) { return static_cast<uint32_t>(uint64_t{size} * t / 1000) & ~3u; };
    px = {pix(W, q.x), pix(H, q.y), std::max(pix(W, q.width), 4u), std::max(pix(H, q.height), 4u)};
    double const w = px.width, h = px.height;
    // The previous flag goes in as well, so that a face near the limit does not make the window
    // jump between face and default from frame to frame.
    faceSizeFlag = FEStatFaceSizeFlag(std::sqrt(w * w + h * h), sizeMode, faceSizeFlag);
    CFEStatDenseGrid::sRegion tile;
    if (allowed) {
      sFEStatWindow const a = FEStatAFWindow(Geometry(), px);
      bool const tiled = AFTileRegion(&tile);
      bool const outside = tiled && (a.x + a.w <= tile.x0 || a.x >= tile.x1 || a.y + a.h <= tile.y0 || a.y >= tile.y1);
      if (a.w <= 0 || a.h <= 0 || outside) faceSizeFlag = false;
    }
  } else {
    faceSizeFlag = false;
  }
  if (!valid || noFaces || faceIndex == kNoWindow || !cropScaleSet || !allowed || !faceSizeFlag) {
    faceThousandths = {};
    // Making current equal to default is the mark for no face, which WindowSet, AF4FDWindowSet and
    // the dense grid step below all test.
    faceCurrent = faceDefault;
  } else {
    faceThousandths = q;
    faceCurrent = px;
  }
  // The face AF window into the face window index.
  if (faceIndex == kNoWindow) {
    if (header) {
      header->faceWindow = kNoWindow;
      header->faceWindowSize = header->faceAFSize = 0;
      header->faceOriginX = header->faceOriginY = header->faceAFOriginX = header->faceAFOriginY = 0;
    }
    return;
  }
  // Runs for the default as well, which puts the window back as soon as the face is lost.
  sFEStatWindow const v = ProgramAFWindow(faceIndex, faceCurrent);
  if (header) {
    // The width's 16.16 product with its fraction dropped is the width in
    // the high half; the height scaled in the low half.
    uint32_t const faceSize = (Clamp0(int64_t{faceThousandths.width} * Sx()) & 0xFFFF0000u) |
                              (Clamp0(Scale(faceThousandths.height, Sy())) & 0xFFFF);
    header->faceWindow = faceIndex;
    header->faceWindowSize = faceSize;
    header->faceOriginX = U16(Scale(faceThousandths.x, Sx()));
    header->faceOriginY = U16(Scale(faceThousandths.y, Sy()));
    // Filled only with a face: without one the thousandths are 0, faceSize is 0, and the header
    // shows no face window though the default is programmed.
    header->faceAFSize = faceSize ? ((Clamp0(v.h) & 0xFFFF) | (Clamp0(v.w) & 0xFFFF) << 16) : 0;
    header->faceAFOriginX = U16(v.x);
    header->faceAFOriginY = U16(v.y);
  }
  bool const noFace = std::memcmp(&faceCurrent, &faceDefault, sizeof faceCurrent) == 0;
  if (noFace) {
    // The grid is centred once, when the face is lost, and not again on the frames without a face
    // that follow.
    if (denseFace) DenseGridFace(nullptr);
    denseFace = false;
  } else if (channel <= 1) {
    sBTRect const programmed{Clamp0(v.x), Clamp0(v.y), Clamp0(v.w), Clamp0(v.h)};
    DenseGridFace(&programmed);
    denseFace = true;
  }
}

// Maps and enables in one step. A window with no size left after mapping gives false, and the
// driver and the header keep the earlier window.
bool CFEStatCommands::ConfigAWBWindow(unsigned index, sBTRect const& in) {
  if (index > 7) return false;
  sFEStatWindow const v = FEStatAWBWindow(Geometry(), in);
  if (v.w <= 0 || v.h <= 0) return false;
  if (driver) {
    driver->AWBAEWindowCongfig(index, U16(v.x), U16(v.y), U16(v.x + v.w), U16(v.y + v.h));
    driver->AWBAECongfig(index, true);
  }
  if (header) {
    header->awbSize[index] = (Clamp0(v.h) & 0xFFFF) | (Clamp0(v.w) & 0xFFFF) << 16;
    header->awbEnabled[index] = 1;
  }
  return true;
}

// Disabling also clears the window's size word. Enabling does not bring it back, so a window that
// was switched off counts as inactive for the collector until its size is written again.
void CFEStatCommands::WindowEnable(unsigned index, bool on, int kind) {
  if (kind == kAF) {
    if (header && !on) header->afSize[index] = 0;
    if (driver) driver->AFCongfig(index, on);
    if (header) header->afEnabled[index] = on;
    return;
  }
  if (header && !on) (kind == kAE ? header->aeSize : header->awbSize)[index] = 0;
  if (driver) driver->AWBAECongfig(index, on);
  if (header) (kind == kAE ? header->aeEnabled : header->awbEnabled)[index] = on;
}

void CFEStatCommands::ComponentEnable(uint32_t c, bool on) {
  uint16_t const v = on ? 1 : 0;
  if (driver) {
    // Components 7, 9, 13 and 15 have no switch here. Component 2 switches two level stages
    // together, as its region also goes to both.
    switch (c) {
      case 0: driver->DPREnable(on); break;
      case 1: driver->BLCDrvGet()->Enable(on); break;
      case 2: driver->IBLCDrvGet()->Enable(on); driver->AFIBLCDrvGet()->Enable(on); break;
      case 3: driver->ColorHistogramEnable(on); break;
      case 4: driver->LumaRowSumEnable(on); break;
      case 5: driver->HistogramEnable(on); break;
      case 6: driver->Histogram1Enable(on); break;
      case 8: driver->LSCDrvGet()->Enable(on); break;
      case 10: driver->LocalHistogramEnable(on); break;
      case 11: driver->FPNSEnable(on); break;
      case 12: driver->SlinEnable(on); break;
      case 14: driver->Histogram0BEnable(on); break;
      default: break;
    }
  }
  if (!header) return;
  // The header takes a flag only for components that leave statistics behind. The collector
  // derives from some of them which interrupt bits to wait for, so the flags must follow the
  // driver.
  switch (c) {
    case 3: header->colorHistEnabled = v; break;
    case 4: header->rowSumsEnabled = v; break;
    case 5: header->histEnabled = v; break;
    case 6: header->hist1Enabled = v; break;
    case 10: header->localHistEnabled = v; break;
    case 11: header->fpnsEnabled = v; break;
    case 14: header->hist0BEnabled = v; break;
    default: break;
  }
}

void CFEStatCommands::ComponentRegionSet(uint32_t c, sBTRect const& r) {
  // Stored before anything is programmed: component 15 below reads its region back from here, and
  // the geometry update starts from these rectangles.
  if (c != 12 && c != 13) regions[c] = r;
  sRegion const m = MapRegion(r);
  uint16_t const x0 = U16(m.x0), y0 = U16(m.y0), x1 = U16(m.x1), y1 = U16(m.y1);
  uint32_t const sizeWord = (U16(Scale(r.height, Sy()))) | uint32_t{U16(Scale(r.width, Sx()))} << 16;
  CFEStatsDrvWendo* d = driver;
  switch (c) {
    case 1: if (d) d->BLCDrvGet()->RegionSet(x0, y0, x1, y1); break;
    case 2:
      if (d) {
        d->IBLCDrvGet()->RegionSet(x0, y0, x1, y1);
        d->AFIBLCDrvGet()->RegionSet(x0, y0, x1, y1);
      }
      break;
    case 3: if (d) d->ColorHistogramRegionSet(x0, y0, x1, y1); break;
    case 4:
      if (d) d->LumaRowSumRegionSet(x0, y0, x1, y1);
      if (header) {
        header->rowSumHeight = static_cast<uint16_t>(y1 - y0);
        header->rowSumWidth = static_cast<uint16_t>(x1 - x0);
      }
      break;
    case 5: if (d) d->HistogramRegionSet(x0, y0, x1, y1); break;
    case 6: if (d) d->Histogram1RegionSet(x0, y0, x1, y1); break;
    case 7:
      if (d) {
        d->TileRegisonSet(x0, y0, x1, y1);
        sBTRect tile{};
        d->RegionGet(static_cast<eCFEStatComponent>(7), &tile);
        if (header) {
          header->tileOriginX = static_cast<uint16_t>(tile.x);
          header->tileOriginY = static_cast<uint16_t>(tile.y);
        }
      }
      break;
    case 8: if (d) d->LSCDrvGet()->RegionSet(x0, y0, x1, y1); break;
    case 9:
      if (d) d->ThumbnailRegionSet(x0, y0, x1, y1);
      if (header) {
        header->thumbnailOriginX = x0;
        header->thumbnailOriginY = y0;
        header->thumbnailSizeWord = sizeWord;
      }
      break;
    case 10:
      if (d) d->LocalHistRegionSet(x0, y0, x1, y1);
      if (header) header->localHistSizeWord = sizeWord;
      break;
    case 11:
      if (d) d->FPNSRegionSet(x0, y0, x1, y1);
      if (header) header->fpnsSizeWord = sizeWord;
      break;
    case 13:
      // Programmed as given, without crop or scale, unlike the regions above; only the range of 16
      // bits is enforced.
      if (d) d->SDECRegionSet(U16(r.x), U16(r.y), U16(int64_t{r.x} + r.width), U16(int64_t{r.y} + r.height));
      break;
    case 14: if (d) d->Histogram0BRegionSet(x0, y0, x1, y1); break;
    // No direct write: the region stored above becomes the dense grid's tile region, and the grid
    // works out the registers.
    case 15: DenseGridCentre(0, false); break;
    default: break;  // 12: nothing
  }
}

// --- bracket capture ------------------------------------------------------------------

void CFEStatCommands::BracketCaptureProcess(sBracketFrame const& f, uint32_t bank) {
  // Called per frame, this runs one burst: the first active frame saves the windows, active frames
  // program the burst's own, the last one asks for the restore, and the next call carries it out.
  // Nothing happens until the windows are marked as configured.
  if (!bracketConfigured || !driver) return;
  // The windows in force before the burst, once: saved on a later frame
  // they would be the burst's own.
  if (f.active && !bracketSaveHeld) {
    for (unsigned i = 0; i < 16; ++i) {
      sBTRect r{};
      driver->AFWindowGet(i, &r);
      bracketSaved[i] = ReadBack(r);
      bracketSavedOn[i] = driver->IsAFWindowEnable(i);
    }
    bracketSaveHeld = true;
  }
  if (bracketRestorePending) {
    // Cleared so that the next burst starts without windows of this one.
    for (sBTRect& r : bracketWindows) r = {};
    bracketRestorePending = false;
    auto restore = [this] {
      for (unsigned i = 0; i < 16; ++i) {
        // Window first, then its enable state: disabling clears the size in the header, which
        // programming the window would write again.
        ProgramAFWindow(i, bracketSaved[i]);
        WindowEnable(i, bracketSavedOn[i], kAF);
      }
    };
    restore();
    if (bankOpMode == kBankOpBoth) {
      // In bank mode 1 both banks hold the burst's windows, so the other bank is restored too. The
      // current bank is selected again afterwards, as the rest of the frame's programming goes
      // there.
      driver->RegisterBankSelect(bank ? kRegisterBank0 : kRegisterBank1);
      restore();
      driver->RegisterBankSelect(bank ? kRegisterBank1 : kRegisterBank0);
    }
    bracketSaveHeld = false;
    // A new burst needs its windows and the configured command again.
    bracketConfigured = false;
    return;
  }
  if (!f.active) return;
  for (unsigned i = 0; i < 16; ++i) {
    sBTRect const& r = bracketWindows[i];
    // A rectangle of zeros means the window is unused in this burst; it is switched off rather
    // than left at its earlier place.
    bool const on = r.x || r.y || r.width || r.height;
    if (on) ProgramAFWindow(i, r);
    WindowEnable(i, on, kAF);
  }
  // The restore waits for the next call, so that the burst's last frame still runs with its own
  // windows.
  if (f.lastFrame) bracketRestorePending = true;
}

// --- AF windows on the display ---------------------------------------------------------

bool CFEStatCommands::DrawAFWindows(sDrawFrame const& f) {
  // Both services, the driver and a channel within range are needed; otherwise nothing is drawn
  // and the result is false.
  CProcWindowService* const pw = CProcWindowService::instance;
  CROIService* const roi = CROIService::instance;
  if (!pw || !roi || !driver || f.master >= CROIService::kChannels) return false;
  unsigned const domain = f.displaySelector == 0 ? 6 : f.displaySelector == 1 ? 7 : 9;
  unsigned long const kind = f.displaySelector == 0 ? 2 : f.displaySelector == 1 ? 3 : 5;
  sProcWindowSize const* const size = pw->ProcWindowOutputSizeGet(f.master, kind, f.frameId);
  sROIDisplayNode node{};
  node.timeStamp = f.timeStamp;
  node.count = 16;
  for (unsigned i = 0; i < 16; ++i) {
    sBTRect hw{};
    driver->AFWindowGet(i, &hw);
    // The windows are read from the driver, so the display shows what is in force, including face
    // and floating windows, and not the requests.
    sBTRect const in = ReadBack(hw);
    sProcWindowRect const from{static_cast<int32_t>(in.x), static_cast<int32_t>(in.y), in.width, in.height};
    sProcWindowRect to{};
    pw->MapAbsoluteRect(f.master, 0, domain, &from, &to, f.frameId, false);
    // Cut to whole thousandths: 500 of 1920 gives 260 and so 0.26. An unknown output size gives 0,
    // which leaves the rectangle empty below.
    auto norm = [](int64_t v, uint32_t s) { return s ? static_cast<float>(v * 1000 / s) / 1000.0f : 0.0f; };
    uint32_t const sw = size ? size->width : 0, sh = size ? size->height : 0;
    float const w = norm(to.width, sw), h = norm(to.height, sh);
    auto& r = node.rects[i];
    if (w != 0.0f && h != 0.0f) r = {norm(to.x, sw), norm(to.y, sh), w, h, 0};
    bool const plain = driver->IsAFWindowEnable(i) && i != f.selectedWindow;
    // A disabled window and the selected one share colour 3. Among the others, window 0 has 4,
    // window 15 has 1 and the rest have 5.
    r.colour = !plain ? 3 : i == 0 ? 4 : i == 15 ? 1 : 5;
  }
  return roi->DisplaySetNode(f.master, 0, node) == 0;
}
