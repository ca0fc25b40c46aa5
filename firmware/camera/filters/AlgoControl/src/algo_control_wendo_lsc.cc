// The newest generation's raw lens-shading set-up of a frame. The gain grid
// normally comes ready in the lens-shading filter's record: its
// configuration (first pixel, grid steps, origin, spacing, table) is
// programmed with the origin placed in the frame. A still rebuilds the
// grid from the host's calibration for its own crop, with the record's
// adaptive-shading state; a frame that keeps the previous sizes stretches
// the record's calibration grid over the frame when the frame is larger
// than the calibrated image (else the unit is off). The table's DMA window
// goes to the flows with the table.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "algo_control_log.h"
#include "bsp/cache.h"
#include "camera/adaptive_ls.h"
#include "camera/algo_control_wendo.h"
#include "camera/lens_shading.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// Places in the lens-shading record: the calibration grid's cell size and
// margins (units of 4 pixels) of its base profile, the configuration, the
// adaptive-shading state (manual colour temperature, colour temperature,
// profile strength, the adaptive argument, the normalisation's select and
// type).
constexpr uint32_t kRecCellWidth = offsetof(sLensShadingMeta, base) + offsetof(sLensShadingProfile, stepX);
constexpr uint32_t kRecCellHeight = offsetof(sLensShadingMeta, base) + offsetof(sLensShadingProfile, stepY);
constexpr uint32_t kRecMarginX = offsetof(sLensShadingMeta, base) + offsetof(sLensShadingProfile, startX);
constexpr uint32_t kRecMarginY = offsetof(sLensShadingMeta, base) + offsetof(sLensShadingProfile, startY);
constexpr uint32_t kRecConfig = offsetof(sLensShadingMeta, adjConfig);
constexpr uint32_t kRecState = offsetof(sLensShadingMeta, state);
static_assert(kRecCellWidth == 0x1B006 && kRecCellHeight == 0x1B008, "cell size");
static_assert(kRecMarginX == 0x1B048 && kRecMarginY == 0x1B04C, "margins");
static_assert(kRecConfig == 0x24108 && kRecState == 0x24130, "configuration and state");
constexpr uint32_t kStateManualCCT = 0, kStateCCT = 4, kStateStrength = 0x14, kStateALSArg = 0x20,
                   kStateNormSelect = 0x64, kStateNormType = 0x68;
// The configuration's fields: the first pixel, the grid intervals minus 1,
// the origin in the front-end crop, the spacing, the table and its size.
constexpr uint32_t kCfgFirstPixel = 0, kCfgInterval = 4, kCfgOrigin = 8, kCfgSpacing = 12, kCfgTable = 24,
                   kCfgTableSize = 32;
// The host calibration's full-image size.
constexpr uint32_t kCalibWidth = 14, kCalibHeight = 16;
// Every grid table's room (the DMA's capacity word).
constexpr uint32_t kTableCapacity = sLensShadingMeta::kTableSize;
// The stretch's grid step when the frame fits the calibrated image.
constexpr uint32_t kUnitInterval = 0x1000000;
// The applied gain with highlight recovery.
constexpr uint32_t kHRAppliedGain = 0x2000;

template <typename T>
T At(uint8_t const* p, uint32_t offset) {
  return LoadField<T>(p + offset);
}

uint32_t Step(uint64_t cells) { return cells ? static_cast<uint32_t>((uint64_t{1} << 32) / cells) : 0; }

// The first grid point's phase of an origin `x` with `cells` grid cells
// per image: (x 2^17 / cells / 2 + 1) / 2.
uint32_t Phase(uint64_t x, uint64_t cells) {
  return cells ? static_cast<uint32_t>(((x << 17) / cells / 2 + 1) / 2) : 0;
}

}  // namespace

bool CAlgoControlWendo::LSCRebuild(unsigned long ch, sAlgoFrameMetaWendo const& m, uint8_t const* rec, CBuffer* src) {
  sAlgoWendoCh& w = mW[ch];
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoRawSettings const& r = d.raw;
  if (!r.lscConfig || !r.lsCroppedSet || !d.lensShading) return false;
  if (!w.lsRebuild) w.lsRebuild = new (std::nothrow) sAlgoLSRebuild();
  if (!w.lsRebuild) {
    ALGO_ERR("ch=%lu: no room for the lens-shading rebuild", ch);
    return false;
  }
  sAlgoLSRebuild& b = *w.lsRebuild;
  uint8_t const* s = rec + kRecState;
  uint32_t const manualCCT = At<uint32_t>(s, kStateManualCCT), cct = At<uint32_t>(s, kStateCCT);
  // This frame record has no strength index for the alternative
  // processing (the metadata holds no room for one): every still takes
  // the record's profile strength.
  uint16_t const strength = At<uint16_t>(s, kStateStrength);
  float const factor = manualCCT == 0 || (m.mdAltProcessing && w.secondarySet) ? 1.0f : 1.1f;
  auto const* calib = reinterpret_cast<sCIspCmdVelmorChLSCConfigure const*>(r.lscConfig);
  sLSParamsCropped cropped;
  std::memcpy(&cropped, r.lsCropped, sizeof cropped);
  bool const option = w.lscOption != 0;
  d.lensShading->GenerateLSProfile(calib, &cropped, option, factor, strength, true, &b.profile);
  uint32_t const gain = w.lscGain, applied = m.mdHighlightRecovery ? kHRAppliedGain : w.lscGain;
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdLSCGain), &gain, sizeof gain);
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdLSCGainApplied), &applied, sizeof applied);
  if (CAdaptiveLS* a = d.adaptiveLS) {
    a->SetParamsCroppedImage(&cropped, &b.profile);
    a->SetALSManualCCT(manualCCT, cct);
    if (a->Method() == kALSMethodProfiles)
      a->ApplyALS2(0, 0, At<int16_t>(s, kStateALSArg), &b.profile, nullptr, nullptr, nullptr, nullptr, true, option);
    else
      a->UpdateALS(cct, &b.profile);
  }
  // Multi-pass type 1 (bits 8-11) takes the second table and always the
  // normalisation's select.
  bool const second = (m.mdMultiPassWord >> 8 & 0xF) == 1;
  bool const select = second || At<uint8_t>(s, kStateNormSelect) != 0;
  CLensShading::NormalizeAdjustedProfile(&b.profile, select, static_cast<eLSNormSelect>(At<uint32_t>(s, kStateNormType)),
                                         option, nullptr, nullptr);
  uint8_t* table = b.table[second ? 1 : 0];
  uint64_t const address = reinterpret_cast<uintptr_t>(table);
  std::memcpy(b.config.bytes + kCfgTable, &address, sizeof address);
  d.lensShading->GetLSParamsFromProfile(&b.profile, &b.config, table);
  // The engine's DMA reads the table from memory.
  WriteBackDataCacheRange(table, sLensShadingMeta::kTableSize);
  return true;
}

void CAlgoControlWendo::LSCSetup(unsigned long ch, CBuffer* src, CBuffer*, CBuffer* lsc, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount || !mW[ch].engine) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoRawDriver* raw = w.engine->Raw(w.drv[kDrvRawProc]);
  if (!raw) return;
  w.lscValid = 0;
  // The record must be whole in the buffer (its state lies past its tables
  // and profiles).
  uint8_t const* rec = lsc && lsc->Planes() >= 1 && lsc->Data(0) && lsc->Size(0) >= sizeof(sLensShadingMeta)
                           ? static_cast<uint8_t const*>(lsc->Data(0))
                           : nullptr;
  if (!rec) {
    raw->UnitSwitch(kUnitRawLSCEnable, false);
    w.lscBuffer = nullptr;
    w.lscTableAddr = 0;
    w.lscTableSize = w.lscTableCapacity = 0;
    return;
  }
  uint8_t const kind = FrameKind(x);
  sAlgoFrameMetaWendo const m = MetaOf(src);
  bool const wanted = kind == 3 || w.componentEnable[11];
  raw->UnitSwitch(kUnitRawLSCEnable, wanted);
  w.lscValid = wanted ? 1 : 0;
  uint8_t const* cfg = rec + kRecConfig;
  if (kind == 2 && LSCRebuild(ch, m, rec, src)) cfg = w.lsRebuild->config.bytes;
  uint32_t const ix = At<uint16_t>(cfg, kCfgInterval), iy = At<uint16_t>(cfg, kCfgInterval + 2);
  uint16_t spacingX = At<uint16_t>(cfg, kCfgSpacing), spacingY = At<uint16_t>(cfg, kCfgSpacing + 2);
  uint32_t intervalX = 0, intervalY = 0, ox = 0, oy = 0;
  if (kind != 3) {
    intervalX = Step(uint64_t{ix} + 1);
    intervalY = Step(uint64_t{iy} + 1);
    raw->LSCGridIntervalSet(intervalX, intervalY);
    // The origin in the frame: the active area's start, and but for a
    // still (whose crop is the profile's) the front-end crop's.
    int64_t gx = int64_t{m.mdActiveX} + At<uint16_t>(cfg, kCfgOrigin);
    int64_t gy = int64_t{m.mdActiveY} + At<uint16_t>(cfg, kCfgOrigin + 2);
    if (kind != 2) {
      gx += m.mdCropX;
      gy += m.mdCropY;
    }
    ox = Phase(static_cast<uint32_t>(gx), uint64_t{ix} + 1);
    oy = Phase(static_cast<uint32_t>(gy), uint64_t{iy} + 1);
    raw->LSCGridOffsetSet(ox, oy);
  } else {
    // The calibrated full image of the frame's sensor; a sensor without a
    // calibration here counts as one the frame does not outgrow.
    uint32_t W = 0, H = 0;
    if (m.mdSensorIndex < mChannelCount)
      if (uint8_t const* calib = mChDescr[m.mdSensorIndex].raw.lscConfig) {
        W = LoadField<uint16_t>(calib + kCalibWidth);
        H = LoadField<uint16_t>(calib + kCalibHeight);
      }
    uint64_t const outW = m.mdFrameWidth, outH = m.mdFrameHeight;
    uint64_t const fw = outW + 4ull * At<uint32_t>(rec, kRecMarginX), fh = outH + 4ull * At<uint32_t>(rec, kRecMarginY);
    if (!W || !H || (fw <= W && fh <= H)) {
      raw->UnitSwitch(kUnitRawLSCEnable, false);
      w.lscValid = 0;
      intervalX = intervalY = kUnitInterval;
      raw->LSCGridIntervalSet(intervalX, intervalY);
    } else {
      float const fx = std::ceil(static_cast<float>(fw) / static_cast<float>(W));
      float const fy = std::ceil(static_cast<float>(fh) / static_cast<float>(H));
      spacingX = static_cast<uint16_t>(At<uint16_t>(rec, kRecCellWidth) * static_cast<uint32_t>(fx));
      spacingY = static_cast<uint16_t>(At<uint16_t>(rec, kRecCellHeight) * static_cast<uint32_t>(fy));
      intervalX = Step(spacingX);
      intervalY = Step(spacingY);
      raw->LSCGridIntervalSet(intervalX, intervalY);
      // The grid's overhang past the frame, as a phase of one cell.
      auto phase = [](float f, uint32_t full, uint64_t out, uint16_t spacing) -> uint32_t {
        if (!spacing) return 0;
        int64_t const over = (static_cast<int64_t>(f) * full - static_cast<int64_t>(out)) * 65536;
        int64_t const q = (over & ~int64_t{0x1FFFF}) / spacing;
        return static_cast<uint32_t>((q / 2 + 1) >> 1);
      };
      ox = phase(fx, W, outW, spacingX);
      oy = phase(fy, H, outH, spacingY);
      raw->LSCGridOffsetSet(ox, oy);
    }
  }
  raw->LSCGridSpacingSet(spacingX, spacingY);
  raw->LSCConfigFirstPix(At<uint32_t>(cfg, kCfgFirstPixel));
  w.lscBuffer = lsc;
  w.lscTableAddr = At<uint64_t>(cfg, kCfgTable);
  w.lscTableSize = At<uint32_t>(cfg, kCfgTableSize);
  w.lscTableCapacity = kTableCapacity;
  uint32_t const v[10] = {intervalX, intervalY, spacingX, spacingY, ox, oy, 0, 0, w.rawOutputWidth, w.rawOutputHeight};
  raw->LSCDMASetting(v, w.lscDma);
}
