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
int64_t Scale(int64_t v, uint32_t s) { return v * s >> 16; }
uint32_t Clamp0(int64_t v) { return v < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(v, 0xFFFFFFFF)); }
uint16_t U16(int64_t v) { return static_cast<uint16_t>(Clamp0(v) > 0xFFFF ? 0xFFFF : Clamp0(v)); }

constexpr int kAE = 0, kAWB = 1, kAF = 2;

}  // namespace

CFEStatCommands::CFEStatCommands(CFEStatsDrvWendo* drv, _FE_3A_Stats_Wendo* h, unsigned long ch, uint32_t cap)
    : driver(drv), header(h), channel(ch), capacity(std::min(cap, kMaxCapacity)) {
  for (uint32_t i = 0; i < capacity; ++i) freeList[freeCount++] = static_cast<uint8_t>(i);
  CoefficientDefaults();
}

void CFEStatCommands::CoefficientDefaults() {
  for (auto& row : horzCoef) std::memcpy(row, kHorzDefault, sizeof row);
  std::memcpy(afBayerY, kBayerYDefault, sizeof afBayerY);
}

CFEStatCommands::~CFEStatCommands() { delete denseGrid; }

// --- entries and queues -------------------------------------------------------------

bool CFEStatCommands::Push(sQueue& q, uint8_t e) {
  if (q.count >= capacity) return false;
  q.slot[(q.head + q.count) % capacity] = e;
  ++q.count;
  return true;
}

uint8_t CFEStatCommands::Pop(sQueue& q) {
  uint8_t const e = q.slot[q.head];
  q.head = (q.head + 1) % capacity;
  --q.count;
  return e;
}

uint8_t CFEStatCommands::Take() { return freeCount ? freeList[--freeCount] : 0xFF; }
void CFEStatCommands::Give(uint8_t e) {
  if (freeCount < capacity) freeList[freeCount++] = e;
}

void CFEStatCommands::FlushCommandQueues() {
  for (sQueue* q : {&cmdQueue, &heldQueue, &replayQueue})
    while (q->count) Give(Pop(*q));
}

// --- dispatch -----------------------------------------------------------------------

bool CFEStatCommands::HasHandler(uint32_t id) const {
  switch (id) {
    case kFEStatReset: case kFEStatModeSet: case kFEStatAEWindowSet: case kFEStatAEWindowEnable:
    case kFEStatAFWindowSet: case kFEStatAFWindowEnable: case kFEStatAWBWindowSet: case kFEStatAWBWindowEnable:
    case kFEStatComponentEnable: case kFEStatComponentRegionSet: case kFEStatInputSizeConfig:
    case kFEStatTileIntervalSet: case kFEStatAFFloatingWindowSet: case kFEStatDecimationConfig:
    case kFEStatStatZoomUpdate: case kFEStatAF4FDSourceSet: case kFEStatPreScaleSet: case kFEStatTileSetup:
    case kFEStatAFTileSetup: case kFEStatAF4FDWindowSet:
    case kFEStatDPRConfig: case kFEStatAWBAEPixelFilterSel: case kFEStatTilePixelFilterSel:
    case kFEStatPixelFilterConfig: case kFEStatStatPixelOutputConfig: case kFEStatAF2DFilterCoefSet:
    case kFEStatStatInDMAGo: case kFEStatAFHorzFiltCoefSet: case kFEStatAFHorzFiltEnableSet:
    case kFEStatAFHorzFiltSumModeSet: case kFEStatAFHorzFiltThdSet: case kFEStatAFWindow4BracketCaptureSet:
    case kFEStatLocalHistMetaDataEnable: case kFEStatAF4FDEnableSet: case kFEStatDecimationClipPreserveSet:
    case kFEStatAFBayerYSumModeSet: case kFEStatAFSumEnableSet: case kFEStatAFSum2EnableSet:
    case kFEStatAFCountValidPixEnableSet: case kFEStatAFCamYSumModeSet: case kFEStatAFCamYOutputFunctionSet:
    case kFEStatAFBayerYOutputFunctionSet: case kFEStatAFWindow4BracketCaptureConfigured: case kFEStatPDPInfoSet:
    case kFEStatRawAvgModeEnable: case kFEStatLSCConfig: case kFEStatBLCConfig: case kFEStatIBLCConfig:
    case kFEStatAFIBLCConfig: case kFEStatCSCConfigSet: case kFEStatCSC2ConfigSet: case kFEStatColorHistConfigSet:
    case kFEStatHist0ConfigSet: case kFEStatHist1ConfigSet: case kFEStatAFWindowsSet: case kFEStatCSCGammaSet:
    case kFEStatSlinMemSet: case kFEStatCropScaleWindowSet: case kFEStatThumbnailConfigSet:
    case kFEStatThumbnailDownsampleSet: case kFEStatLocalhistConfigSet: case kFEStatFPNSConfigSet:
    case kFEStatFPNSSizeSet:
      return true;
    default:
      return false;
  }
}

bool CFEStatCommands::Valid(uint32_t id, uint8_t const* a, uint32_t n) const {
  if (!a || n < 1) return false;
  auto index = [a] { return FEStatRd32(a + 1); };
  switch (id) {
    case kFEStatReset: return n >= 2;
    case kFEStatModeSet: return n >= 5 && (FEStatRd32(a + 1) == 1 || FEStatRd32(a + 1) == 2);
    case kFEStatAEWindowSet: case kFEStatAWBWindowSet: case kFEStatAEWindowGet: case kFEStatAWBWindowGet:
      return n >= 21 && index() < 8;
    case kFEStatAFWindowSet: case kFEStatAFWindowGet: return n >= 21 && index() < 16;
    case kFEStatAEWindowEnable: case kFEStatAWBWindowEnable: return n >= 9 && index() < 8;
    case kFEStatAFWindowEnable: return n >= 9 && index() < 16;
    case kFEStatComponentEnable: return n >= 9 && index() <= 15;
    case kFEStatComponentRegionSet: return n >= 21 && index() >= 1 && index() <= 15;
    case kFEStatComponentRegionGet: return n >= 21 && index() <= 15;
    case kFEStatConfigGet: return n >= 1 + sizeof(sCFEStatConfig);
    case kFEStatInputSizeConfig: return n >= 9;
    case kFEStatModeGet: return n >= 5;
    case kFEStatRegisterBankOpModeSet: return n >= 5 && FEStatRd32(a + 1) <= 1;
    case kFEStatOutputStatsConfig: return n >= 1 + sizeof(sCFEStatsOutConfig);
    case kFEStatTileIntervalSet: return n >= 5;
    case kFEStatAF4FDWindowSet: return n >= 5 && (FEStatRd16(a + 1) < 16 || FEStatRd16(a + 1) == kNoWindow);
    case kFEStatAFFloatingWindowSet: return n >= 3;
    // A shift of 16 or more would shift the factors to nothing.
    case kFEStatDecimationConfig: return n >= 3 && a[1] < 16 && a[2] < 16;
    case kFEStatStatZoomUpdate: return n >= 53;
    // Faces come from the four cameras 0-3 only.
    case kFEStatAF4FDSourceSet: return n >= 10 && FEStatRd32(a + 2) < 4 && FEStatRd32(a + 6) == 0;
    case kFEStatAF4FDSourceGet: return n >= 9;
    case kFEStatPreScaleSet: return n >= 13;
    case kFEStatTileSetup: return n >= 21;
    case kFEStatAFTileSetup: return n >= 17;
    // Defective-pixel thresholds of colour channels 0-3.
    case kFEStatDPRConfig: return n >= 13 && index() < 4;
    case kFEStatAWBAEPixelFilterSel: return n >= 9 && index() < 8;
    case kFEStatTilePixelFilterSel: return n >= 5;
    case kFEStatPixelFilterConfig: return n >= 1 + kPixelFilterRecord && index() < 8;
    // Sources 0-8 or none (0xFFFFFFFF).
    case kFEStatStatPixelOutputConfig: return n >= 9 && (index() <= 8 || index() == 0xFFFFFFFF);
    // Only the colour spaces and sets that have coefficient registers.
    case kFEStatAF2DFilterCoefSet: case kFEStatAF2DFilterCoefGet:
      return n >= 25 && index() <= 1 && FEStatRd16(a + 5) <= 1;
    case kFEStatStatInDMAGo: case kFEStatAFWindow4BracketCaptureConfigured: return true;
    case kFEStatAFHorzFiltCoefSet: return n >= 33;
    case kFEStatAFHorzFiltEnableSet: case kFEStatAFCamYOutputFunctionSet: case kFEStatAFBayerYSumModeSet:
    case kFEStatAFCamYSumModeSet:
      return n >= 5;
    case kFEStatAFHorzFiltSumModeSet: case kFEStatAFBayerYOutputFunctionSet: return n >= 7;
    case kFEStatAFHorzFiltThdSet: return n >= 9;
    case kFEStatAFWindow4BracketCaptureSet: return n >= 21 && index() < kBracketWindows;
    case kFEStatLocalHistMetaDataEnable: case kFEStatAF4FDEnableSet: case kFEStatDecimationClipPreserveSet:
    case kFEStatAFSumEnableSet: case kFEStatAFSum2EnableSet: case kFEStatAFCountValidPixEnableSet:
    case kFEStatRawAvgModeEnable:
      return n >= 2;
    case kFEStatPDPInfoSet: return n >= 1 + sizeof pdpInfo;
    case kFEStatLSCConfig: return n >= 1 + kLSCRecord;
    // Colour channels 0-3; the white level's bit depth 8-16.
    case kFEStatBLCConfig: return n >= 33 && index() < 4 && FEStatRd32(a + 29) >= 8 && FEStatRd32(a + 29) <= 16;
    case kFEStatIBLCConfig: case kFEStatAFIBLCConfig: return n >= 25 && index() < 4;
    case kFEStatCSCConfigSet: case kFEStatCSCConfigGet: return n >= 1 + kCSCRecord;
    case kFEStatCSC2ConfigSet: case kFEStatCSC2ConfigGet: return n >= 1 + kCSC2Record;
    case kFEStatColorHistConfigSet: case kFEStatColorHistConfigGet: return n >= 1 + kColorHistRecord;
    case kFEStatHist0ConfigSet: case kFEStatHist0ConfigGet: return n >= 23;
    case kFEStatHist1ConfigSet: case kFEStatHist1ConfigGet: return n >= 25;
    // The tables travel by address and are copied when the command comes
    // (the caller's may be gone by the frame it is applied in, or by the
    // other bank's replay); their counts are bounded by the tables.
    case kFEStatAFWindowsSet: return n >= 9 && TableAddress(a);
    case kFEStatCSCGammaSet: return n >= 11 && TableAddress(a) && FEStatRd16(a + 9) <= kGammaEntries;
    case kFEStatSlinMemSet:
      return n >= 13 && TableAddress(a) && uint32_t{FEStatRd16(a + 9)} + FEStatRd16(a + 11) <= kSlinEntries;
    case kFEStatCropScaleWindowSet: return n >= 21;
    case kFEStatThumbnailConfigSet: return n >= 12 && FEStatRd16(a + 1) < 6;
    case kFEStatThumbnailDownsampleSet: return n >= 5;
    case kFEStatLocalhistConfigSet: return n >= 9;
    case kFEStatFPNSConfigSet: return n >= 1 + sizeof fpnsConfig;
    case kFEStatFPNSSizeSet: return n >= 29;
    default: return false;
  }
}

uint32_t CFEStatCommands::Process(uint32_t id, uint8_t* args, uint32_t length, eState state) {
  switch (id) {
    case kFEStatAEWindowGet: case kFEStatAFWindowGet: case kFEStatAWBWindowGet: case kFEStatComponentRegionGet:
    case kFEStatConfigGet: case kFEStatModeGet: case kFEStatRegisterBankOpModeSet: case kFEStatOutputStatsConfig:
    case kFEStatAF4FDSourceGet: case kFEStatAF2DFilterCoefGet: case kFEStatCSCConfigGet: case kFEStatCSC2ConfigGet:
    case kFEStatColorHistConfigGet: case kFEStatHist0ConfigGet: case kFEStatHist1ConfigGet:
      return AnswerAtOnce(id, args, length);
    default:
      break;
  }
  if (!HasHandler(id)) return kFEStatRefused;
  if (!Valid(id, args, length) || length > kEntryPayload) {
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

uint32_t CFEStatCommands::AnswerAtOnce(uint32_t id, uint8_t* a, uint32_t n) {
  if (!Valid(id, a, n)) {
    FESTAT_ERR("command %u: bad arguments (%u bytes)\n", id, n);
    return kFEStatRefused;
  }
  uint32_t const index = n >= 5 ? FEStatRd32(a + 1) : 0;
  sBTRect r{0, 0, 0, 0};
  switch (id) {
    case kFEStatAEWindowGet:
    case kFEStatAWBWindowGet:
      if (driver) driver->AWBAEWindowGet(index, &r);
      r = ReadBack(r);
      std::memcpy(a + 5, &r, sizeof r);
      return 0;
    case kFEStatAFWindowGet:
      if (driver) driver->AFWindowGet(index, &r);
      r = ReadBack(r);
      std::memcpy(a + 5, &r, sizeof r);
      return 0;
    case kFEStatComponentRegionGet:
      if (driver) driver->RegionGet(static_cast<eCFEStatComponent>(index), &r);
      if (index == 13) {
        r.x += crop.x;
        r.y += crop.y;
      } else {
        r = ReadBack(r);
      }
      std::memcpy(a + 5, &r, sizeof r);
      return 0;
    case kFEStatConfigGet: {
      sCFEStatConfig const c{StatHdrBufferFill(), 64};
      std::memcpy(a + 1, &c, sizeof c);
      return 0;
    }
    case kFEStatModeGet:
      std::memcpy(a + 1, &inputMode, 4);
      return 0;
    case kFEStatRegisterBankOpModeSet:
      // Latched at the next frame's start, so one frame's programming
      // never mixes the two modes.
      pendingBankOpMode = static_cast<eBankOpMode>(index);
      return 0;
    case kFEStatOutputStatsConfig:
      std::memcpy(&outConfig, a + 1, sizeof outConfig);
      return 0;
    case kFEStatAF4FDSourceGet:
      std::memcpy(a + 1, &faceSourceChannel, sizeof faceSourceChannel);
      return 0;
    case kFEStatAF2DFilterCoefGet: {
      int16_t c[9] = {};
      if (driver) driver->GetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(index), FEStatRd16(a + 5), c);
      std::memcpy(a + 7, c, sizeof c);
      return 0;
    }
    case kFEStatCSCConfigGet: {
      sFEStatCSCConfig c{};
      if (driver) driver->CSCGet(&c);
      std::memcpy(a + 1, &c, kCSCRecord);
      return 0;
    }
    case kFEStatCSC2ConfigGet: {
      sFEStatCSC2Config c{};
      if (driver) driver->CSC2Get(&c);
      std::memcpy(a + 1, &c, kCSC2Record);
      return 0;
    }
    case kFEStatColorHistConfigGet: {
      sFEStatColorHistConfig c{};
      if (driver) driver->GetColorHistConfig(&c);
      FEStatColorHistRecordWrite(c, a + 1);
      return 0;
    }
    case kFEStatHist0ConfigGet: {
      // u32 scale[3], u16 offset[3], u32 colour.
      eFEStatsColor colour{};
      for (unsigned i = 0; i < 3; ++i) {
        uint32_t scale = 0;
        uint16_t offset = 0;
        if (driver) driver->HistogramScaleOffsetGet(i, &scale, &offset);
        std::memcpy(a + 1 + 4 * i, &scale, 4);
        std::memcpy(a + 13 + 2 * i, &offset, 2);
      }
      if (driver) driver->HistogramConfigGet(&colour);
      uint32_t const c = static_cast<uint32_t>(colour);
      std::memcpy(a + 19, &c, 4);
      return 0;
    }
    case kFEStatHist1ConfigGet:
      // u32 scale[4], u16 offset[4].
      for (unsigned i = 0; i < 4; ++i) {
        uint32_t scale = 0;
        uint16_t offset = 0;
        if (driver) driver->Histogram1ScaleOffsetGet(i, &scale, &offset);
        std::memcpy(a + 1 + 4 * i, &scale, 4);
        std::memcpy(a + 17 + 2 * i, &offset, 2);
      }
      return 0;
    default:
      return kFEStatRefused;
  }
}

void CFEStatCommands::ApplyStopped(sEntry const& e) {
  bankOpMode = pendingBankOpMode;
  if (!driver) {
    Apply(e);
    return;
  }
  driver->RegisterBankSelect(kRegisterBank0);
  Apply(e);
  if (bankOpMode == kBankOpBoth) {
    driver->RegisterBankSelect(kRegisterBank1);
    Apply(e);
    driver->RegisterBankSelect(kRegisterBank0);
  }
}

void CFEStatCommands::CommandProcess() {
  bool const replay = bankOpMode == kBankOpBoth;
  while (replayQueue.count) {
    uint8_t const slot = Pop(replayQueue);
    if (replay) Apply(entries[slot]);
    Give(slot);
  }
  bankOpMode = pendingBankOpMode;
  while (cmdQueue.count) {
    uint8_t const slot = Pop(cmdQueue);
    Apply(entries[slot]);
    if (bankOpMode == kBankOpBoth) Push(replayQueue, slot);
    else Give(slot);
  }
  if (decimationPending) DecimationAndCropUpdate();
}

uint32_t CFEStatCommands::StatHdrBufferFill() {
  totalSize = FEStatHdrBufferFill(driver, header);
  return totalSize;
}

// --- coordinates --------------------------------------------------------------------

void CFEStatCommands::SetDefaultPreISPCrop(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  crop = pipeCrop[0] = pipeCrop[1] = {x, y, w, h};
}

sBTRect FEStatFrameCrop(bool altValid, sBTRect const& alt, sBTRect const& raw, uint32_t originX, uint32_t originY) {
  sBTRect const& c = altValid ? alt : raw;
  return {c.x + originX, c.y + originY, c.width, c.height};
}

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
      decimationUpdate[0] = decimationUpdate[1] = true;
    }
  }
  bool const cropChanged = std::memcmp(&g.crop, &pipeCrop[p], sizeof g.crop) != 0;
  if (cropChanged) pipeCrop[p] = g.crop;
  crop = pipeCrop[p];
  currentPipe = p;
  if (decimationUpdate[p] || preScaleUpdate[p] || cropChanged) DecimationAndCropUpdate();
}

void CFEStatCommands::SetScale(uint32_t sx, uint32_t sy, uint8_t dx, uint8_t dy) {
  scaleX = sx;
  scaleY = sy;
  decimX = static_cast<uint8_t>(dx & 15);
  decimY = static_cast<uint8_t>(dy & 15);
}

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

sBTRect CFEStatCommands::ReadBack(sBTRect const& r) const {
  uint32_t const sx = Sx(), sy = Sy();
  auto back = [](uint32_t v, uint32_t s) { return s ? static_cast<uint32_t>(uint64_t{v} * 65536 / s) : 0u; };
  return {crop.x + back(r.x, sx), crop.y + back(r.y, sy), back(r.width, sx), back(r.height, sy)};
}

// --- handlers -----------------------------------------------------------------------

void CFEStatCommands::Apply(sEntry const& e) {
  uint8_t const* a = e.payload;
  uint32_t const index = e.length >= 5 ? FEStatRd32(a + 1) : 0;
  switch (e.id) {
    case kFEStatReset: HandleReset(a[1] != 0); break;
    case kFEStatModeSet: inputMode = index; break;
    case kFEStatAEWindowSet: WindowSet(index, RdRect(a + 5), true, false); break;
    case kFEStatAWBWindowSet: WindowSet(index, RdRect(a + 5), false, false); break;
    case kFEStatAFWindowSet: WindowSet(index, RdRect(a + 5), true, true); break;
    case kFEStatAEWindowEnable: WindowEnable(index, FEStatRd32(a + 5) != 0, kAE); break;
    case kFEStatAWBWindowEnable: WindowEnable(index, FEStatRd32(a + 5) != 0, kAWB); break;
    case kFEStatAFWindowEnable: WindowEnable(index, FEStatRd32(a + 5) != 0, kAF); break;
    case kFEStatComponentEnable: ComponentEnable(index, FEStatRd32(a + 5) != 0); break;
    case kFEStatComponentRegionSet: ComponentRegionSet(index, RdRect(a + 5)); break;
    case kFEStatInputSizeConfig:
      inputWidth = index;
      inputHeight = FEStatRd32(a + 5);
      SetDefaultPreISPCrop(0, 0, inputWidth, inputHeight);
      break;
    case kFEStatTileIntervalSet: TileInterval(FEStatRd16(a + 1), FEStatRd16(a + 3), true); break;
    case kFEStatAFFloatingWindowSet: {
      uint16_t const mask = FEStatRd16(a + 1);
      floatingWindow = kNoWindow;
      if (!mask) break;
      for (uint16_t i = 0; i < 16; ++i)
        if (mask & (1u << i)) {
          floatingWindow = i;
          break;
        }
      sBTRect r{};
      if (driver) driver->AFWindowGet(floatingWindow, &r);
      floatingDefault = ReadBack(r);
      break;
    }
    case kFEStatAF4FDWindowSet: {
      faceIndex = FEStatRd16(a + 1);
      faceScale = FEStatRd16(a + 3);
      bool const same = std::memcmp(&faceCurrent, &faceDefault, sizeof faceCurrent) == 0;
      if (same && faceIndex != kNoWindow) {
        sBTRect r{};
        if (driver) driver->AFWindowGet(faceIndex, &r);
        faceDefault = faceCurrent = ReadBack(r);
      }
      break;
    }
    case kFEStatDecimationConfig:
      reqDecimX = a[1];
      reqDecimY = a[2];
      decimationPending = true;
      decimationUpdate[0] = decimationUpdate[1] = true;
      break;
    case kFEStatStatZoomUpdate: StatZoomUpdate(a + 1); break;
    case kFEStatAF4FDSourceSet:
      faceSourceOverride = a[1];
      std::memcpy(&faceSourceChannel, a + 2, sizeof faceSourceChannel);
      break;
    case kFEStatPreScaleSet:
      scaleX = FEStatRd32(a + 1);
      scaleY = FEStatRd32(a + 5);
      maxWidth = FEStatRd16(a + 9);
      maxHeight = FEStatRd16(a + 11);
      decimationPending = true;
      preScaleUpdate[0] = preScaleUpdate[1] = true;
      break;
    case kFEStatTileSetup:
      TileInterval(FEStatRd16(a + 1), FEStatRd16(a + 3), true);
      regions[7] = RdRect(a + 5);
      ComponentRegionSet(7, regions[7]);
      break;
    case kFEStatAFTileSetup: ComponentRegionSet(15, RdRect(a + 1)); break;
    default: ApplyPassThrough(e); break;
  }
}

void CFEStatCommands::ApplyPassThrough(sEntry const& e) {
  // Any other id (45) starts nothing in this generation.
  if (ApplyPixelFilters(e) || ApplyAFFilters(e) || ApplyLevelsAndColour(e)) return;
  ApplyOutputs(e);
}

// The pixel filters and the statistics' pixel output; false for another id.
bool CFEStatCommands::ApplyPixelFilters(sEntry const& e) {
  uint8_t const* a = e.payload;
  uint32_t const index = e.length >= 5 ? FEStatRd32(a + 1) : 0;
  CFEStatsDrvWendo* d = driver;
  switch (e.id) {
    // This generation's defective-pixel threshold has no channel field.
    case kFEStatDPRConfig: if (d) d->DPRThresholdSet(FEStatRd32(a + 5)); break;
    case kFEStatAWBAEPixelFilterSel: if (d) d->AWBAEPixelFilterSel(index, a[5], a[6], a[7], a[8]); break;
    case kFEStatTilePixelFilterSel: if (d) d->TilePixelFilterSel(a[1], a[2], a[3], a[4]); break;
    case kFEStatPixelFilterConfig: {
      // u32 index, colour, condition; u16 window[4]; i32 parameter[4]; u16
      // luma minimum, maximum; u8 enable.
      if (!d) break;
      uint8_t const* r = a + 1;
      d->PixelFilterConfig(index, static_cast<eFEStatsColor>(FEStatRd32(r + 4)),
                           static_cast<eFEStatsPFCondSel>(FEStatRd32(r + 8)), r[40] != 0);
      d->PixelFilterWinConfig(index, FEStatRd16(r + 12), FEStatRd16(r + 14), FEStatRd16(r + 16), FEStatRd16(r + 18),
                              static_cast<int>(FEStatRd32(r + 20)), static_cast<int>(FEStatRd32(r + 24)),
                              static_cast<int>(FEStatRd32(r + 28)), static_cast<int>(FEStatRd32(r + 32)));
      d->PixelFilterLumaMinMaxConfig(index, FEStatRd16(r + 36), FEStatRd16(r + 38));
      break;
    }
    case kFEStatStatPixelOutputConfig:
      pixOutSrc = index;
      pixOutDest = FEStatRd32(a + 5);
      break;
    default: return false;
  }
  return true;
}

// The focus statistics' filters, windows and sums; false for another id.
bool CFEStatCommands::ApplyAFFilters(sEntry const& e) {
  uint8_t const* a = e.payload;
  uint32_t const index = e.length >= 5 ? FEStatRd32(a + 1) : 0;
  CFEStatsDrvWendo* d = driver;
  switch (e.id) {
    case kFEStatAF2DFilterCoefSet: {
      int16_t c[9];
      std::memcpy(c, a + 7, sizeof c);
      if (d) d->SetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(index), FEStatRd16(a + 5), c);
      break;
    }
    case kFEStatAFHorzFiltCoefSet:
      std::memcpy(horzCoef, a + 1, sizeof horzCoef);
      if (d) {
        d->AFHorzFiltCoefSet(horzCoef);
        d->AFHorzFiltCoefGet(horzCoef);
      }
      break;
    case kFEStatAFHorzFiltEnableSet: if (d) d->AFHorzFiltEnableSet(a[1], a[2], a[3], a[4]); break;
    case kFEStatAFHorzFiltSumModeSet: if (d) d->AFHorzFiltSumModeSet(FEStatRd16(a + 1), a[3], a[4], a[5], a[6]); break;
    case kFEStatAFHorzFiltThdSet:
      if (d) d->AFHorzFiltThdSet(FEStatRd16(a + 1), FEStatRd16(a + 3), FEStatRd16(a + 5), FEStatRd16(a + 7));
      break;
    case kFEStatAFWindow4BracketCaptureSet: bracketWindows[index] = RdRect(a + 5); break;
    case kFEStatAFWindow4BracketCaptureConfigured: bracketConfigured = true; break;
    case kFEStatLocalHistMetaDataEnable: localHistMeta = a[1] != 0; break;
    case kFEStatAF4FDEnableSet: {
      bool const on = a[1] != 0;
      if (!on) {
        faceCurrent = faceDefault;
        faceThousandths = {};
      }
      if (on != faceAFEnabled) faceWindowChanged = true;
      faceAFEnabled = on;
      break;
    }
    case kFEStatDecimationClipPreserveSet: if (d) d->DecimationClipPreserveSet(a[1] != 0); break;
    case kFEStatAFBayerYSumModeSet: case kFEStatAFCamYSumModeSet: {
      uint16_t const mask = FEStatRd16(a + 1);
      for (uint16_t i = 0; d && i < 16; ++i) {
        if (!(mask >> i & 1)) continue;
        if (e.id == kFEStatAFBayerYSumModeSet) d->AFBayerYSumModeSet(i, a[3], a[4]);
        else d->AFCamYSumModeSet(i, a[3], a[4]);
      }
      break;
    }
    case kFEStatAFSumEnableSet: if (d) d->AFSumEnableSet(a[1] != 0); break;
    case kFEStatAFSum2EnableSet: if (d) d->AFSum2EnableSet(a[1] != 0); break;
    case kFEStatAFCountValidPixEnableSet: if (d) d->AFCountValidPixEnableSet(a[1] != 0); break;
    case kFEStatAFCamYOutputFunctionSet: if (d) d->AFCamYOutputFunctionSet(a[1], a[2], a[3], a[4]); break;
    case kFEStatAFBayerYOutputFunctionSet:
      if (d) d->AFBayerYOutputFunctionSet(a[1], a[2], a[3], a[4], a[5], a[6]);
      break;
    default: return false;
  }
  return true;
}

// The phase-detection pixels, the levels, shading, colour conversion,
// histograms, gamma and linearisation; false for another id.
bool CFEStatCommands::ApplyLevelsAndColour(sEntry const& e) {
  uint8_t const* a = e.payload;
  uint32_t const index = e.length >= 5 ? FEStatRd32(a + 1) : 0;
  CFEStatsDrvWendo* d = driver;
  switch (e.id) {
    case kFEStatPDPInfoSet:
      std::memcpy(pdpInfo, a + 1, sizeof pdpInfo);
      pdpInfoHeld = true;
      break;
    case kFEStatRawAvgModeEnable: rawAvg = a[1] != 0; break;
    case kFEStatLSCConfig: LSCConfig(a + 1); break;
    case kFEStatBLCConfig: BLCConfig(a + 1); break;
    case kFEStatIBLCConfig: case kFEStatAFIBLCConfig: {
      // u32 channel, gain, offset0, offset1, clip low, clip high.
      if (!d) break;
      CGOCDrvWendo* g = e.id == kFEStatIBLCConfig ? d->IBLCDrvGet() : d->AFIBLCDrvGet();
      auto const ch = static_cast<eColorChannel>(index);
      g->GainSet(ch, static_cast<uint16_t>(FEStatRd32(a + 5)));
      g->OffsetsSet(ch, FEStatRd32(a + 9), FEStatRd32(a + 13));
      g->ClipsSet(ch, FEStatRd32(a + 17), FEStatRd32(a + 21));
      break;
    }
    case kFEStatCSCConfigSet: {
      sFEStatCSCConfig c{};
      std::memcpy(&c, a + 1, kCSCRecord);
      if (d) {
        d->CSCSet(&c);
        d->CCMCoefficientsGet(ccm);
      }
      break;
    }
    case kFEStatCSC2ConfigSet: {
      sFEStatCSC2Config c{};
      std::memcpy(&c, a + 1, kCSC2Record);
      if (d) {
        d->CSC2Set(&c);
        d->csc2CoefficientsGet(csc2);
      }
      break;
    }
    case kFEStatColorHistConfigSet: {
      sFEStatColorHistConfig const c = FEStatColorHistRecordRead(a + 1);
      if (d) d->SetColorHistConfig(&c);
      break;
    }
    case kFEStatHist0ConfigSet:
      for (unsigned i = 0; d && i < 3; ++i) d->HistogramScaleOffsetSet(i, FEStatRd32(a + 1 + 4 * i), FEStatRd16(a + 13 + 2 * i));
      if (d) d->HistogramConfig(static_cast<eFEStatsColor>(FEStatRd32(a + 19)));
      break;
    case kFEStatHist1ConfigSet:
      for (unsigned i = 0; d && i < 4; ++i)
        d->Histogram1ScaleOffsetSet(i, FEStatRd32(a + 1 + 4 * i), FEStatRd16(a + 17 + 2 * i));
      break;
    case kFEStatAFWindowsSet:
      for (unsigned i = 0; i < 16; ++i) {
        WindowSet(i, afWindowsSet.window[i], true, true);
        WindowEnable(i, afWindowsSet.enable[i] != 0, kAF);
      }
      break;
    case kFEStatCSCGammaSet: if (d) d->SetCSCGamma(gamma, FEStatRd16(a + 9)); break;
    case kFEStatSlinMemSet:
      // u64 table, u16 count, u16 start: linearisation channel 4.
      if (d) d->SLinMemAccess(static_cast<eFEStatsChannel>(4), slin, FEStatRd16(a + 11), FEStatRd16(a + 9), true);
      break;
    default: return false;
  }
  return true;
}

// The crop-scale window, thumbnails, local histograms and the fixed-pattern
// record; false for another id.
bool CFEStatCommands::ApplyOutputs(sEntry const& e) {
  uint8_t const* a = e.payload;
  uint32_t const index = e.length >= 5 ? FEStatRd32(a + 1) : 0;
  CFEStatsDrvWendo* d = driver;
  switch (e.id) {
    case kFEStatCropScaleWindowSet: CropScaleWindow(FEStatRd16(a + 1), FEStatRd16(a + 3), RdRect(a + 5)); break;
    case kFEStatThumbnailConfigSet: {
      // u16 index, u8 enable, u32 generation select, u32 input select.
      uint16_t const t = FEStatRd16(a + 1);
      bool const on = a[3] != 0;
      if (header) {
        if (on && !header->thumbnailEnabled[t]) ++header->thumbnailCount;
        if (!on && header->thumbnailEnabled[t] && header->thumbnailCount) --header->thumbnailCount;
        header->thumbnailEnabled[t] = on;
      }
      if (d) {
        d->ThumbnailEnable(t, on);
        d->ThumbnailConfig(t, static_cast<eFEStatsThumbnailGenSel>(FEStatRd32(a + 4)),
                           static_cast<eFEStatsThumbnailInputSel>(FEStatRd32(a + 8)));
      }
      break;
    }
    case kFEStatThumbnailDownsampleSet: {
      thumbX = FEStatRd16(a + 1);
      thumbY = FEStatRd16(a + 3);
      uint16_t const x = U16(Scale(thumbX, Sx())), y = U16(Scale(thumbY, Sy()));
      if (header) {
        header->thumbnailDownX = x;
        header->thumbnailDownY = y;
      }
      if (d) d->ThumbnailDownsampleFactorSet(x, y);
      break;
    }
    case kFEStatLocalhistConfigSet: {
      // u32 input select, u16 block width, height (input pixels).
      localHistBlockW = FEStatRd16(a + 5);
      localHistBlockH = FEStatRd16(a + 7);
      uint16_t const w = U16(Scale(localHistBlockW, Sx())), h = U16(Scale(localHistBlockH, Sy()));
      if (header) {
        header->localHistBlockW = w;
        header->localHistBlockH = h;
      }
      if (d) {
        d->LocalHistogramConfig(static_cast<eFEStatsLocalHistInputSel>(index));
        d->LocalHistogramBlockSizeSet(w, h);
      }
      break;
    }
    case kFEStatFPNSConfigSet:
      // Values 4-7 are horizontal, 8-11 vertical; this generation's driver
      // has no configuration for them, so they are kept only.
      std::memcpy(fpnsRequested, a + 1, sizeof fpnsRequested);
      FPNSScale();
      break;
    case kFEStatFPNSSizeSet: {
      sBTRect const r = RdRect(a + 1);
      std::memcpy(fpnsSize, a + 17, sizeof fpnsSize);
      ComponentRegionSet(11, r);
      if (d) d->FPNSSizeSet(static_cast<uint16_t>(fpnsSize[0]), static_cast<uint16_t>(fpnsSize[1]));
      break;
    }
    default: return false;
  }
  return true;
}

void CFEStatCommands::CropScaleWindow(uint16_t a, uint16_t b, sBTRect const& window) {
  cropScaleA = a;
  cropScaleB = b;
  cropScaleWindow = window;
  cropScaleSet = true;
  if (!header) return;
  header->decimX = decimX;
  header->decimY = decimY;
  header->scaleX = scaleX;
  header->scaleY = scaleY;
  header->cropScaleWidth = U16(Scale(window.width, Sx()));
  header->cropScaleHeight = U16(Scale(window.height, Sy()));
}

uint8_t const* CFEStatCommands::TableAddress(uint8_t const* a) {
  uint64_t address;
  std::memcpy(&address, a + 1, sizeof address);
  return reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
}

// A table that a command carries by address, copied into the filter's
// own. Two such commands before a frame: the later table is applied (to
// both banks in bank mode 1).
void CFEStatCommands::TableCopy(sEntry const& e) {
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
  int64_t const white = int64_t{wl} << shift | int64_t{wl} >> (2 * depth - 16);
  int64_t const off0 = int64_t{offset0} << shift, off1 = int64_t{offset1} << shift;
  int64_t const divisor = white - off0 + 1;
  uint64_t const norm = divisor > 0 ? (uint64_t{1} << 32) / static_cast<uint64_t>(divisor) : 0;
  blcGain[ch] = gain;
  blcOffset0[ch] = Clamp0(off0);
  blcOffset1[ch] = Clamp0(off1);
  if (!driver) return;
  CGOCDrvWendo* g = driver->BLCDrvGet();
  auto const c = static_cast<eColorChannel>(ch);
  g->GainSet(c, static_cast<uint16_t>(std::min<uint64_t>(norm * gain >> 16, 0xFFFF)));
  g->OffsetsSet(c, static_cast<uint32_t>(-off0) & 0x1FFFF, static_cast<uint32_t>(-off1) & 0x1FFFF);
  g->ClipsSet(c, FEStatRd32(p + 16), FEStatRd32(p + 20));
}

void CFEStatCommands::LSCConfig(uint8_t const* p) {
  // u32 first-pixel type; u16 grid interval x, y, offset x, y, spacing x,
  // y; 8 reserved bytes; u64 table address; u32 table size.
  for (unsigned i = 0; i < 6; ++i) lscGrid[i] = FEStatRd16(p + 4 + 2 * i);
  if (!driver) return;
  CLSCDrvWendo* l = driver->LSCDrvGet();
  LSCGridProgram();
  l->ConfigPixelFormat(static_cast<eDMAPixelFormat>(4), static_cast<eFEPixelPackType>(1));
  l->ConfigFirstPix(static_cast<eFEFirstPixelType>(FEStatRd32(p)));
  uint64_t address;
  std::memcpy(&address, p + 24, sizeof address);
  l->LSCTableSet(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), FEStatRd32(p + 32));
}

void CFEStatCommands::FPNSScale() {
  std::memcpy(fpnsConfig, fpnsRequested, sizeof fpnsConfig);
  for (unsigned i = 4; i < 8; ++i) fpnsConfig[i] = Clamp0(Scale(fpnsRequested[i], Sx()));
  for (unsigned i = 8; i < 12; ++i) fpnsConfig[i] = Clamp0(Scale(fpnsRequested[i], Sy()));
}

// The grid's interval, offset and spacing at the present crop and scale.
void CFEStatCommands::LSCGridProgram() {
  if (!driver) return;
  CLSCDrvWendo* l = driver->LSCDrvGet();
  int64_t const gx = Scale(lscGrid[0], Sx()), gy = Scale(lscGrid[1], Sy());
  uint64_t const cells = static_cast<uint64_t>(gx + 1) * static_cast<uint64_t>(gy + 1);
  l->GridIntervalSet(U16(gx), U16(gy), static_cast<uint32_t>(std::min<uint64_t>((uint64_t{1} << 32) / cells, 0xFFFFFFFF)));
  // The offset in cells: the position's 16.16 product doubled with its
  // fraction dropped, over the interval, then rounded to a quarter.
  auto offset = [](int64_t pos, uint32_t s, int64_t g) -> uint32_t {
    if (g <= 0) return 0;
    int64_t const o = (pos * s * 2 & ~int64_t{0x1FFFF}) / g;
    return Clamp0((o / 2 + 1) / 2);
  };
  l->GridOffsetSet(offset(int64_t{crop.x} + lscGrid[2], Sx(), gx), offset(int64_t{crop.y} + lscGrid[3], Sy(), gy));
  l->GridSpacingSet(U16(Scale(lscGrid[4], Sx())), U16(Scale(lscGrid[5], Sy())));
}

void CFEStatCommands::TileInterval(uint32_t x, uint32_t y, bool round) {
  tileIntervalX = static_cast<uint16_t>(x);
  tileIntervalY = static_cast<uint16_t>(y);
  uint16_t v = U16(Scale(y, Sy())), h = U16(Scale(x, Sx()));
  if (round) {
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
  sBTRect const cropRect = ZoomRect(z + 8), tile = ZoomRect(z + 16), afTile = ZoomRect(z + 24);
  sBTRect const hist = ZoomRect(z + 32), thumb = ZoomRect(z + 40);
  CropScaleWindow(FEStatRd16(z), FEStatRd16(z + 2), cropRect);
  TileInterval(FEStatRd16(z + 4), FEStatRd16(z + 6), false);
  regions[7] = tile;
  ComponentRegionSet(7, tile);
  ComponentRegionSet(15, afTile);
  regions[14] = hist;
  ComponentRegionSet(5, hist);
  ComponentRegionSet(14, hist);
  // A zoom without thumbnail downsampling (a channel whose thumbnails are
  // off) leaves the thumbnails as they are.
  if (FEStatRd16(z + 48) || FEStatRd16(z + 50)) ThumbnailZoom(thumb, FEStatRd16(z + 48), FEStatRd16(z + 50));
  decimationPending = true;
}

void CFEStatCommands::ThumbnailZoom(sBTRect const& r, uint32_t tx, uint32_t ty) {
  thumbnailRect = r;
  thumbX = static_cast<uint16_t>(tx);
  thumbY = static_cast<uint16_t>(ty);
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
    x0 = std::max<int64_t>(x0 - (16 - columns) * stepX / 2, 0);
    columns = 16;
  }
  rows = std::max<int64_t>(rows, 2);
  // Kept inside the frame by moving the origin left and up.
  int64_t const W = int64_t{maxWidth ? maxWidth : inputWidth} >> decimX;
  int64_t const H = int64_t{maxHeight ? maxHeight : inputHeight} >> decimY;
  if (x0 + columns * stepX > W) x0 = std::max<int64_t>(W - columns * stepX, 0);
  if (y0 + rows * stepY > H) y0 = std::max<int64_t>(H - rows * stepY, 0);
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

void CFEStatCommands::AWBFaceProcess(float const* face, uint32_t W, uint32_t H) {
  if (!face || !cropScaleSet) {
    awbFace = {};
  } else if (!FEStatAWBFaceWindow(face, W, H, faceScale, &awbFace)) {
    FESTAT_ERR("Invalid window from ROI service x %f y %f w %f h %f", static_cast<double>(face[0]),
               static_cast<double>(face[1]), static_cast<double>(face[2]), static_cast<double>(face[3]));
    return;
  }
  bool programmed = false;
  if (awbFace.width && awbFace.height) {
    sBTRect inner;
    for (auto const& [index, percent] : {std::pair<unsigned, uint32_t>{2, 40}, {3, 60}})
      if (FEStatFaceSubWindow(awbFace, percent, &inner)) programmed = ConfigAWBWindow(index, inner) || programmed;
  }
  if (programmed) return;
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
  decimationUpdate[currentPipe] = preScaleUpdate[currentPipe] = false;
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
  for (unsigned i : {0u, 1u, 4u, 5u, 6u, 7u})
    if (aeWindows[i].width && aeWindows[i].height) ConfigAWBWindow(i, aeWindows[i]);
  for (unsigned i = 0; i < 16; ++i)
    if (afWindows[i].width && afWindows[i].height) ConfigAFWindow(i, afWindows[i]);
  for (uint32_t c = 1; c <= 15; ++c)
    if (c != 12 && c != 13 && regions[c].width && regions[c].height) ComponentRegionSet(c, regions[c]);
  // The shading grid and the fixed-pattern coordinates at the new scale.
  if (lscGrid[0] && lscGrid[1]) LSCGridProgram();
  FPNSScale();
  StatHdrBufferFill();
  // The raw-domain region over the whole statistics input (not shifted);
  // with neither a maximum size nor a crop there is none to program.
  uint32_t const w = maxWidth ? maxWidth : crop.width, h = maxHeight ? maxHeight : crop.height;
  if (driver && w && h) driver->SDECRegionSet(0, 0, U16(w), U16(h));
}

void CFEStatCommands::ConfigAF4Floating(sBTRect const* rect) {
  if (floatingWindow == kNoWindow) {
    if (header) {
      header->floatingWindow = kNoWindow;
      header->floatingWindowSize = 0;
    }
    return;
  }
  sBTRect const r = rect ? *rect : floatingDefault;
  ProgramAFWindow(floatingWindow, r);
  bool const on = r.width && r.height;
  if (driver) driver->AFCongfig(floatingWindow, on);
  if (!header) return;
  header->floatingWindow = floatingWindow;
  header->floatingWindowSize =
      (Clamp0(int64_t{r.width} * Sx()) & 0xFFFF0000u) | (Clamp0(Scale(r.height, Sy())) & 0xFFFF);
  header->afEnabled[floatingWindow] = on;
}

void CFEStatCommands::ValidateFloatingWindow() {
  if (!driver) return;
  // The frame in decimated pixels, down to a multiple of 4; a frame too
  // small for a window leaves them as they are.
  int64_t const W = (int64_t{crop.width ? crop.width : inputWidth} >> decimX) & ~int64_t{3};
  int64_t const H = (int64_t{crop.height ? crop.height : inputHeight} >> decimY) & ~int64_t{3};
  if (W < 8 || H < 8) return;
  auto inside = [W, H](sBTRect const& r, uint16_t* out) {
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
  if (driver && !keepHardware) driver->Reset();
  CoefficientDefaults();
  // The state machine's reset: what was queued is dropped.
  FlushCommandQueues();
  ++resetsPosted;
}

sFEStatGeometry CFEStatCommands::Geometry() const { return {crop, inputWidth, inputHeight, Sx(), Sy()}; }

void CFEStatCommands::WindowSet(unsigned index, sBTRect const& in, bool clamp, bool af) {
  sFEStatGeometry const g = Geometry();
  if (af) {
    ConfigAFWindow(index, in);
    AFWindowDenseGrid(index, in);
    return;
  }
  aeWindows[index] = in;
  sBTRect const r = FEStatCropApplies(g) ? FEStatAdjustForCrop(in, crop) : in;
  int64_t x = Scale(r.x, Sx()), y = Scale(r.y, Sy()), w = Scale(r.width, Sx()), h = Scale(r.height, Sy());
  if (clamp) {
    int64_t const W = Scale(crop.width ? crop.width : inputWidth, Sx()) & ~int64_t{3};
    int64_t const H = Scale(crop.height ? crop.height : inputHeight, Sy()) & ~int64_t{3};
    // A frame too small for a window: nothing is programmed.
    if (W < 8 || H < 8) return;
    x = std::min(x, W - 4);
    y = std::min(y, H - 4);
    if (x + w > W) w = W - x;
    if (y + h > H) h = H - y;
  }
  uint32_t const size = (Clamp0(h) & 0xFFFF) | (Clamp0(w) & 0xFFFF) << 16;
  if (header) (clamp ? header->aeSize : header->awbSize)[index] = size;
  if (driver) driver->AWBAEWindowCongfig(index, U16(x), U16(y), U16(x + w), U16(y + h));
}

void CFEStatCommands::AFWindowDenseGrid(unsigned index, sBTRect const& r) {
  CFEStatDenseGrid::sRegion tile;
  if (channel > 1 || !AFTileRegion(&tile)) return;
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
    denseGrid->Map(2, &extent, tile, 4, 4);
    denseGrid->Unmap(1);
    denseGrid->Unmap(3);
    denseGrid->WriteHeader(header);
  }
}

bool CFEStatCommands::AFTileRegion(CFEStatDenseGrid::sRegion* out) const {
  sBTRect const& r = regions[15];
  if (!r.width || !r.height) return false;
  sRegion const m = MapRegion(r);
  if (m.x1 <= m.x0 || m.y1 <= m.y0) return false;
  *out = {m.x0, m.y0, m.x1, m.y1};
  return true;
}

bool CFEStatCommands::DenseGridCentre(int64_t bottom, bool useBottom) {
  CFEStatDenseGrid::sRegion tile;
  if (channel > 1 || !AFTileRegion(&tile)) return false;
  if (!denseGrid) denseGrid = new CFEStatDenseGrid;
  int64_t const W = tile.x1 - tile.x0, H = tile.y1 - tile.y0;
  CFEStatDenseGrid::sRegion centre{tile.x0 + W / 4, tile.y0 + H / 4, tile.x0 + W / 4 + W / 2, tile.y0 + H / 4 + H / 2};
  denseGrid->Configure(tile, tile, useBottom ? std::max(bottom, centre.y1) : centre.y1);
  if (driver) {
    CFEStatDenseGrid const& g = *denseGrid;
    driver->AFTileRegisonSet(U16(g.StartX()), U16(g.StartY()), U16(g.EndX()), U16(g.EndY()));
    driver->AFTileIntervalSet(static_cast<uint16_t>(g.TileHeight()), static_cast<uint16_t>(g.TileWidth()));
    driver->AFTileOutSelectSet(static_cast<eAFTileOutSelMode>(0));
    driver->AFTileIntegralModeSet(static_cast<eAFTileOutSelMode>(0), true);
  }
  denseGrid->Map(0, &centre, tile, 5, 3);
  for (uint32_t i = 1; i < CFEStatDenseGrid::kMaxRegions; ++i) denseGrid->Unmap(i);
  denseGrid->WriteHeader(header);
  return true;
}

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

void CFEStatCommands::FaceAFProcess(float const* f, uint32_t W, uint32_t H, uint32_t sizeMode, bool allowed) {
  bool valid = f != nullptr;
  for (int i = 0; valid && i < 4; ++i) valid = std::isfinite(f[i]) && f[i] >= 0.0f && f[i] <= 1.0f;
  sBTRect q{}, px{};
  if (valid) {
    auto th = [](float v) { return static_cast<uint32_t>(double{v} * 1000); };
    q = {th(f[0]), th(f[1]), th(f[2]), th(f[3])};
    auto pix = [](uint32_t size, uint32_t t) { return static_cast<uint32_t>(uint64_t{size} * t / 1000) & ~3u; };
    px = {pix(W, q.x), pix(H, q.y), std::max(pix(W, q.width), 4u), std::max(pix(H, q.height), 4u)};
    double const w = px.width, h = px.height;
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
  if (!valid || faceIndex == kNoWindow || !cropScaleSet || !allowed || !faceSizeFlag) {
    faceThousandths = {};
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
    header->faceAFSize = faceSize ? ((Clamp0(v.h) & 0xFFFF) | (Clamp0(v.w) & 0xFFFF) << 16) : 0;
    header->faceAFOriginX = U16(v.x);
    header->faceAFOriginY = U16(v.y);
  }
  bool const noFace = std::memcmp(&faceCurrent, &faceDefault, sizeof faceCurrent) == 0;
  if (noFace) {
    if (denseFace) DenseGridFace(nullptr);
    denseFace = false;
  } else if (channel <= 1) {
    sBTRect const programmed{Clamp0(v.x), Clamp0(v.y), Clamp0(v.w), Clamp0(v.h)};
    DenseGridFace(&programmed);
    denseFace = true;
  }
}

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
      if (d) d->SDECRegionSet(U16(r.x), U16(r.y), U16(int64_t{r.x} + r.width), U16(int64_t{r.y} + r.height));
      break;
    case 14: if (d) d->Histogram0BRegionSet(x0, y0, x1, y1); break;
    case 15: DenseGridCentre(0, false); break;
    default: break;  // 12: nothing
  }
}

// --- bracket capture ------------------------------------------------------------------

void CFEStatCommands::BracketCaptureProcess(sBracketFrame const& f, uint32_t bank) {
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
    for (sBTRect& r : bracketWindows) r = {};
    bracketRestorePending = false;
    auto restore = [this] {
      for (unsigned i = 0; i < 16; ++i) {
        ProgramAFWindow(i, bracketSaved[i]);
        WindowEnable(i, bracketSavedOn[i], kAF);
      }
    };
    restore();
    if (bankOpMode == kBankOpBoth) {
      driver->RegisterBankSelect(bank ? kRegisterBank0 : kRegisterBank1);
      restore();
      driver->RegisterBankSelect(bank ? kRegisterBank1 : kRegisterBank0);
    }
    bracketSaveHeld = false;
    bracketConfigured = false;
    return;
  }
  if (!f.active) return;
  for (unsigned i = 0; i < 16; ++i) {
    sBTRect const& r = bracketWindows[i];
    bool const on = r.x || r.y || r.width || r.height;
    if (on) ProgramAFWindow(i, r);
    WindowEnable(i, on, kAF);
  }
  if (f.lastFrame) bracketRestorePending = true;
}

// --- AF windows on the display ---------------------------------------------------------

bool CFEStatCommands::DrawAFWindows(sDrawFrame const& f) {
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
    sBTRect const in = ReadBack(hw);
    sProcWindowRect const from{static_cast<int32_t>(in.x), static_cast<int32_t>(in.y), in.width, in.height};
    sProcWindowRect to{};
    pw->MapAbsoluteRect(f.master, 0, domain, &from, &to, f.frameId, false);
    auto norm = [](int64_t v, uint32_t s) { return s ? static_cast<float>(v * 1000 / s) / 1000.0f : 0.0f; };
    uint32_t const sw = size ? size->width : 0, sh = size ? size->height : 0;
    float const w = norm(to.width, sw), h = norm(to.height, sh);
    auto& r = node.rects[i];
    if (w != 0.0f && h != 0.0f) r = {norm(to.x, sw), norm(to.y, sh), w, h, 0};
    bool const plain = driver->IsAFWindowEnable(i) && i != f.selectedWindow;
    r.colour = !plain ? 3 : i == 0 ? 4 : i == 15 ? 1 : 5;
  }
  return roi->DisplaySetNode(f.master, 0, node) == 0;
}
