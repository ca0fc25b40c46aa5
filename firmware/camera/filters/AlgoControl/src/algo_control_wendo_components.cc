// The base's component commands on the newest generation: a component id
// names an ISP unit of the channel's raw-processing, noise or colour block;
// its enable becomes the unit's bypass (or enable) and its region the
// unit's region, kept where the per-frame set-ups read them.
#include <cstdint>

#include "algo_control_log.h"
#include "camera/algo_control_wendo.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

enum : uint8_t { kBlockRaw, kBlockNoi, kBlockClr, kBlockNone };
constexpr uint8_t kNoUnit = 0xFF;
// The unit's operation takes the enable itself (not a bypass); the enable,
// or the bypass, is kept in the channel's copy; the component's region is
// not kept.
enum : uint8_t { kTakesEnable = 1, kKeep = 2, kKeepBypass = 4, kRegionNotKept = 8 };

struct sComponentRow {
  uint8_t id, block, unit, regionUnit, flags;
};

constexpr sComponentRow kComponents[] = {
    {1, kBlockRaw, kUnitRawSLIN, kNoUnit, 0},
    {2, kBlockRaw, kUnitRawFPNR, kNoUnit, 0},
    {3, kBlockNone, kNoUnit, kNoUnit, kKeep},
    {4, kBlockRaw, kUnitRawBLC0Enable, kUnitRawBLC0Enable, kTakesEnable | kKeep},
    {5, kBlockRaw, kUnitRawPDC, kUnitRawDPC, kKeep},
    {8, kBlockRaw, kUnitRawRNF, kUnitRawRNF, kKeep},
    {9, kBlockRaw, kUnitRawRVF, kNoUnit, kKeep},
    {10, kBlockRaw, kUnitRawHRD, kNoUnit, kKeep},
    {11, kBlockRaw, kUnitRawLSCEnable, kUnitRawLSCEnable, kTakesEnable | kKeep},
    {12, kBlockRaw, kUnitRawWBGEnable, kUnitRawWBGEnable, kTakesEnable},
    {13, kBlockRaw, kUnitRawHR, kNoUnit, 0},
    {14, kBlockRaw, kUnitRawCSC, kNoUnit, 0},
    {15, kBlockRaw, kUnitRawDemosaic, kNoUnit, 0},
    {17, kBlockRaw, kUnitRawGamma, kNoUnit, 0},
    {18, kBlockRaw, kUnitRawCSC2, kNoUnit, 0},
    {19, kBlockRaw, kUnitRawFSCL, kNoUnit, 0},
    {20, kBlockNoi, kUnitNoiCSC0, kNoUnit, 0},
    {21, kBlockNoi, kUnitNoiGamma1, kNoUnit, kKeepBypass},
    {22, kBlockNoi, kUnitNoiCSC2, kNoUnit, 0},
    {23, kBlockNoi, kUnitNoiCTF, kUnitNoiCTF, kRegionNotKept},
    {24, kBlockNoi, kUnitNoiNF, kUnitNoiNF, 0},
    {25, kBlockNoi, kUnitNoiCSC5, kNoUnit, 0},
    {26, kBlockNoi, kUnitNoiGamma6, kNoUnit, kKeepBypass},
    {27, kBlockNoi, kUnitNoiCSC7, kNoUnit, 0},
    {28, kBlockClr, kUnitClrLTM, kUnitClrLTM, 0},
    {29, kBlockClr, kUnitClrGOC1, kNoUnit, kKeepBypass},
    {30, kBlockClr, kUnitClrCCM, kNoUnit, 0},
    {31, kBlockClr, kUnitClrCLUT, kNoUnit, 0},
    {32, kBlockClr, kUnitClrHist, kUnitClrHist, 0},
    {33, kBlockClr, kUnitClrGOC2, kNoUnit, 0},
    {34, kBlockClr, kUnitClrGamma, kNoUnit, kKeepBypass},
    {35, kBlockClr, kUnitClrCSC, kNoUnit, 0},
    {36, kBlockClr, kUnitClrCPP, kNoUnit, 0},
    {37, kBlockClr, kUnitClrBHist, kUnitClrBHist, 0},
    {38, kBlockClr, kUnitClrHDEC, kNoUnit, 0},
    {39, kBlockClr, kNoUnit, kUnitClrThumbnail, 0},
    {40, kBlockClr, kUnitClrLocalHistEnable, kUnitClrLocalHistEnable, kTakesEnable | kKeep},
    {41, kBlockClr, kUnitClrGlobalHistEnable, kUnitClrGlobalHistEnable, kTakesEnable | kKeep},
    {43, kBlockClr, kUnitClrCPPHueSatLutEnable, kNoUnit, kTakesEnable},
    {44, kBlockRaw, kUnitRawMBNR, kNoUnit, kKeep},
};

sComponentRow const* Row(int id) {
  for (sComponentRow const& r : kComponents)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

IAlgoUnits* CAlgoControlWendo::UnitsOf(unsigned long ch, uint8_t block) const {
  if (!mW || ch >= mChannelCount || !mW[ch].engine) return nullptr;
  sAlgoWendoCh const& w = mW[ch];
  switch (block) {
    case kBlockRaw: return w.engine->Raw(w.drv[kDrvRawProc]);
    case kBlockNoi: return w.engine->Noi(w.drv[kDrvNoiProc]);
    case kBlockClr: return w.engine->Clr(w.drv[kDrvClrProc]);
    default: return nullptr;
  }
}

void CAlgoControlWendo::EnableComponent(unsigned long ch, int component, bool enable) {
  if (!mW || ch >= mChannelCount) return;
  sComponentRow const* r = Row(component);
  // Components 6, 7, 16, 39 and 42 have no switch of their own here.
  bool const silent = component == 6 || component == 7 || component == 16 || component == 39 || component == 42;
  if (!r || (r->unit == kNoUnit && r->block != kBlockNone)) {
    if (!silent) ALGO_ERR("ch=%lu: component %d has no switch, ignored", ch, component);
    return;
  }
  sAlgoWendoCh& w = mW[ch];
  if (IAlgoUnits* u = UnitsOf(ch, r->block))
    u->UnitSwitch(static_cast<eAlgoUnit>(r->unit), (r->flags & kTakesEnable) ? enable : !enable);
  if (r->flags & kKeep) w.componentEnable[r->id] = enable;
  if (r->flags & kKeepBypass) w.componentEnable[r->id] = !enable;
  // The copies the per-frame set-ups read.
  switch (component) {
    case 4: w.rawBLCEnable = enable; break;
    case 8: mChDescr[ch].raw.rnfEnable = enable; break;
    case 9: w.rvfEnable = enable; break;
    case 10: w.hrdEnable = enable; break;
    case 37: w.bHistEnable = enable; break;
    case 40: w.hithConfig.localEnable = enable; break;
    case 41: w.hithConfig.globalEnable = enable; break;
    case 44: w.mbnrEnable = w.mbnrPassEnable[0] = enable; break;
    default: break;
  }
}

void CAlgoControlWendo::SetComponentRegion(unsigned long ch, int component, sBTRect const* rect) {
  if (!mW || ch >= mChannelCount || !rect) return;
  sComponentRow const* r = Row(component);
  if (!r || r->regionUnit == kNoUnit) {
    ALGO_ERR("ch=%lu: component %d has no region, ignored", ch, component);
    return;
  }
  // {x, y, width, height} to {x0, y0, x1, y1}, each held to 16 bits.
  uint16_t const v[4] = {static_cast<uint16_t>(rect->x), static_cast<uint16_t>(rect->y),
                         static_cast<uint16_t>(rect->x + rect->width), static_cast<uint16_t>(rect->y + rect->height)};
  if (!(r->flags & kRegionNotKept))
    for (unsigned k = 0; k < 4; ++k) mW[ch].componentRegion[r->id][k] = v[k];
  if (IAlgoUnits* u = UnitsOf(ch, r->block))
    u->UnitRegionSet(static_cast<eAlgoUnit>(r->regionUnit), v[0], v[1], v[2], v[3]);
}

void CAlgoControlWendo::GetComponentRegion(unsigned long ch, int component, sBTRect* rect) {
  if (!rect) return;
  *rect = {};
  sComponentRow const* r = Row(component);
  if (!r || r->regionUnit == kNoUnit) return;
  if (IAlgoUnits* u = UnitsOf(ch, r->block)) u->UnitRegionGet(static_cast<eAlgoUnit>(r->regionUnit), rect);
}
