/*
 * Turns one frame's geometry and metadata into settings for the statistics block, the PDP block
 * and the host's metadata buffer. FEStatProgramFrame configures the statistics block, has the
 * header filled with the layout, and points the DMA at the sections once they are known to fit;
 * FEStatFrameDone ends the frame's transfers. For the PDP block, FEStatPDPFrameOf gathers the
 * inputs and FEStatPDPProgram applies them, going through FEStatPDPInput when it has a sensor but
 * no ready parameters.
 */
#include "camera/festat_frame.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "camera/festat_layout.h"
#include "camera/frame_meta.h"
#include "camera/lens_service.h"
#include "camera/shared_services.h"

namespace {

void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void* Ptr(uint64_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

}  // namespace

// Picks the place for the statistics inside meta and stores it there as an offset, so the returned
// pointer and the stored word name the same spot. On null nothing has been written.
uint8_t* FEStatStatsMemoryPlace(uint8_t* meta, uint64_t metaSize, uint32_t total) {
  uint8_t* area = FEStatHostSection(meta, metaSize, kFEStatStatsSection, 0);
  if (!area || !total) return nullptr;
  uint64_t const offset = FEStatRoundUp64(static_cast<uint64_t>(area - meta));
  // Rounding up can push the offset past the end, so that is tested before the subtraction, which
  // would otherwise wrap. The last test is needed because only 32 bits are stored.
  if (offset > metaSize || metaSize - offset < total || offset > 0xFFFFFFFFu) return nullptr;
  Wr32(meta + kFEStatStatsSection, static_cast<uint32_t>(offset));
  return meta + offset;
}

void FEStatHostMetaWrite(uint8_t* meta, uint64_t metaSize, uint8_t decimX, uint8_t decimY, uint32_t scaleX,
                         uint32_t scaleY, uint16_t faceIndex, uint16_t const faceRect[4]) {
  if (uint8_t* in = FEStatHostSection(meta, metaSize, kFEStatInputSection, 0x248 + 4)) {
    in[500] = decimX;
    in[501] = decimY;
    Wr32(in + 0x244, scaleX);
    Wr32(in + 0x248, scaleY);
  }
  if (!faceRect) return;
  if (uint8_t* face = FEStatHostSection(meta, metaSize, kFEStatFaceAFSection, 0xA8)) {
    // Only a rectangle with both extents zero gets index 0xFFFF; its coordinates are still copied.
    bool const empty = faceRect[2] == 0 && faceRect[3] == 0;
    Wr32(face + 0x9C, empty ? 0xFFFFu : faceIndex);
    std::memcpy(face + 0xA0, faceRect, 8);
  }
}

// Fills two tables of 16 windows: the first with this frame's, the second with what saved holds.
// With hold set, saved is refreshed first and both match; without it the second repeats the last
// held windows, so saved must persist between calls and start out initialised.
bool FEStatHostAFWindowsWrite(uint8_t* meta, uint64_t metaSize, _FE_3A_Stats_Wendo const& h, uint32_t scaleX,
                              uint32_t scaleY, bool hold, uint32_t saved[16][4]) {
  uint8_t* const section = FEStatHostSection(meta, metaSize, kFEStatFaceAFSection, kFEStatHostAFTable2 + 16 * 16);
  if (!section || !saved) return false;
  // Undoes a 16.16 scale: 100 at scale 0x8000 gives (100 << 16) / 0x8000 = 200. A zero scale gives
  // 0 instead of a division by zero.
  auto norm = [](uint64_t v, uint32_t s) { return s ? static_cast<uint32_t>((v << 16) / s) : 0u; };
  for (unsigned i = 0; i < 16; ++i) {
    uint32_t const v[4] = {norm(h.afStartX[i], scaleX), norm(h.afStartY[i], scaleY), norm(h.afSize[i] >> 16, scaleX),
                           norm(h.afSize[i] & 0xFFFF, scaleY)};
    std::memcpy(section + kFEStatHostAFTable + 16 * i, v, sizeof v);
    if (hold) std::memcpy(saved[i], v, sizeof v);
    std::memcpy(section + kFEStatHostAFTable2 + 16 * i, saved[i], sizeof v);
  }
  return true;
}

bool FEStatPixelOutputOf(uint32_t source, uint16_t width, uint16_t height, sFEStatPixelOutput* out) {
  if (source == 0xFFFFFFFFu || !out) return false;
  // For a width of 1920, source 7 is quartered to 480 with format 0x27, while source 9 is halved
  // to 960 and shares format 0x25 with source 5.
  bool const half = source == 5 || source == 6 || source >= 9;
  out->format = source <= 8 ? 0x20 + source : 0x25;
  out->width = static_cast<uint16_t>(half ? width / 2 : width / 4);
  out->height = static_cast<uint16_t>(half ? height / 2 : height / 4);
  return true;
}

// The configuration calls come before the layout checks, so a false return can leave the block
// configured for this frame, but with no DMA transfer set up by this call.
bool FEStatProgramFrame(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, uint64_t stats, uint64_t size,
                        sFEStatFrameGeometry const& g) {
  if (!d || !h || !stats || stats % 64) return false;
  uint32_t const w = static_cast<uint32_t>(uint64_t{g.width} * g.scaleX >> 16);
  uint32_t const hh = static_cast<uint32_t>(uint64_t{g.height} * g.scaleY >> 16);
  d->Config(static_cast<uint16_t>(w), static_cast<uint16_t>(hh), g.first);
  d->StatBESrcFrameSizeSet(static_cast<uint16_t>(w >> (g.decimX & 15)), static_cast<uint16_t>(hh >> (g.decimY & 15)));
  d->StatsHdrGet(h);
  d->StatsAFHdrUpdate(h);
  uint32_t base = 0;
  FEStatMiscSize(h, &base);
  // Every section the DMA writes must lie inside the statistics memory.
  auto inside = [size](uint64_t offset, uint64_t length) { return offset <= size && size - offset >= length; };
  bool const thumb = h->thumbnailCount != 0, local = h->localHistEnabled != 0;
  // The whole layout, and the window area (the base statistics as they
  // are now, with the window records and slots behind them) before the
  // thumbnails, even when a histogram was enabled after the layout was
  // made; windows enabled later fit the area whatever they are.
  uint64_t const windowEnd = uint64_t{h->firstSectionOffset} + base + kFEStatMiscReserve + kFEStatSlotReserve;
  // windowEnd is summed in 64 bits so that large header values cannot wrap and pass.
  if (!h->totalSize || size < h->totalSize || windowEnd > h->thumbnailOffset) return false;
  if (!inside(h->tileOffset, h->tileSize) || !inside(h->firstSectionOffset, h->miscSize) ||
      (thumb && !inside(h->thumbnailOffset, h->thumbnailSize)) ||
      (local && !inside(h->localHistOffset, h->localHistSize)))
    return false;
  d->TileMiscStatDMAOutputEnable(true);
  d->ThumbnailDMATransfer(thumb ? Ptr(stats + h->thumbnailOffset) : nullptr, thumb ? h->thumbnailSize : 0);
  d->LocalHistogramDMATransfer(local ? Ptr(stats + h->localHistOffset) : nullptr, local ? h->localHistSize : 0);
  h->fpnsSize = static_cast<uint32_t>(d->FPNSDMATransfer(nullptr)) * 4;
  // AF tiles that are absent or do not fit are merely switched off, whereas the sections checked
  // above fail the whole frame.
  bool const afTiles = h->afTileColumns && h->afTileRows && inside(h->afTileOffset, h->afTileSize);
  d->AFTileDMATransfer(afTiles ? Ptr(stats + h->afTileOffset) : nullptr, afTiles ? h->afTileSize : 0);
  d->AFTileDMAOutputEnable(afTiles);
  d->StatsDMATransfer(Ptr(stats + h->firstSectionOffset), Ptr(stats + h->tileOffset), h->miscSize, h->tileSize, 0,
                      0);
  return true;
}

void FEStatFrameDone(CFEStatsDrvWendo* d) {
  if (!d) return;
  d->TileMiscStatDMAOutputEnable(false);
  d->ThumbnailDMATransfer(nullptr, 0);
  d->LocalHistogramDMATransfer(nullptr, 0);
  (void)d->FPNSDMATransfer(nullptr);
}

bool FEStatStatsDue(eFEStatEvent e, sFEStatFrameMeta const& in, uint32_t frameNumber, float step,
                    CPipelineDecimationService* service) {
  // The service's stages of the three statistics.
  static constexpr uint32_t kStage[3] = {5, 7, 6};  // AE, AWB, AF by event
  // Events past AF are always due; returning here also keeps e within kStage.
  if (e > kFEStatAF) return true;
  // No service means ready. A step that is NaN, infinite or not positive counts as one frame.
  auto ready = [&] {
    if (!service) return true;
    float interval = 0;
    int slot = -1, pipeline = -1;
    float const frames = std::isfinite(step) && step > 0 ? step : 1.0f;
    return service->IsSlotReadyToRun(kStage[e], 0, frameNumber, interval, slot, frames, pipeline);
  };
  switch (e) {
    case kFEStatAE: return ready() || in.aeForceRun == 1 || (in.aeRunPair[0] && in.aeRunPair[1]);
    case kFEStatAF: return ready() || in.afForceRun[0] || in.afForceRun[1] || in.afForceRun[2];
    default: {
      // awbAlwaysRun skips the service but not the gate: with awbGateMode 4 and awbLock clear, 4 &
      // 0x0E is nonzero and AWB is not due.
      bool const run = in.awbAlwaysRun || ready();
      return run && (!(in.awbGateMode & 0x0E) || in.awbLock);
    }
  }
}

// Gives 128 steps per unit: 1.5 becomes 384, then 192. The range is tested before the cast because
// converting an out-of-range double is undefined, and the limits are twice those of int16_t
// because the halving follows.
int16_t FEStatLensShift(float c) {
  if (std::isnan(c)) return 0;
  double const t = std::trunc(static_cast<double>(c) * 256.0);
  if (t >= 65536.0) return 32767;
  if (t < -65536.0) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(t) >> 1);
}

namespace {
int32_t Held32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
}  // namespace

sFEStatPDPFrame FEStatPDPFrameOf(sMetaData const* record, uint32_t preScaleX, uint32_t preScaleY,
                                 CLensService const* lenses) {
  sFEStatPDPFrame f{};
  f.preScaleX = preScaleX;
  f.preScaleY = preScaleY;
  if (!record) return f;
  sFEStatFrameMeta const& in = record->statistics;
  sICVisionInputs const& v = record->capture.vision;
  f.cropAltValid = in.cropAltValid != 0;
  f.readoutMode = in.readoutMode;
  f.pdpWindow[0] = v.pdpWindow[0];
  f.pdpWindow[1] = v.pdpWindow[1];
  f.rawCrop = in.rawCrop;
  f.rawCropOrigin[0] = in.rawCropOrigin[0];
  f.rawCropOrigin[1] = in.rawCropOrigin[1];
  f.cropAlt = in.cropAlt;
  f.sensorOutputSize[0] = v.sensorOutputSize[0];
  f.sensorOutputSize[1] = v.sensorOutputSize[1];
  f.blackLevel = in.blackLevelBypass ? 0 : static_cast<int16_t>(v.sensorBlackLevel & 0xFFFF);
  unsigned const lens = record->capture.ae.cameraIndex;
  uint64_t newest = 0, upper = 0;
  bool beyond = false;
  _sLenPositionXY xy{};
  // Both lookups must return 0, or the shifts stay zero.
  if (lenses && lens < CLensService::kLenses && lenses->GetLenXYIndexByTs(lens, 0, newest, upper, beyond) == 0 &&
      lenses->GetLenXYByIndex(lens, newest, &xy) == 0) {
    f.lensShiftX = FEStatLensShift(xy.x);
    f.lensShiftY = FEStatLensShift(xy.y);
  }
  return f;
}

// Maps the window to sensor coordinates: with binX 2, rawCropOrigin 10, ox 6 and s.x 8, the crop
// starts at 2 * (10 + 6) + 8 = 40. The arithmetic is 64-bit and saturates in Held32.
PDAF::ISP::PDP::Input FEStatPDPInput(PDAF::Sensor const& s, sFEStatPDPFrame const& f) {
  constexpr uint32_t kHalf = 0x8000;
  int64_t ox = 0, oy = 0, w = f.pdpWindow[0], h = f.pdpWindow[1], stepX = 1, stepY = 1;
  bool binned = false;
  // With cropAltValid set, the whole pdpWindow is used, and a pre-scale of exactly one half
  // doubles the bin step on its axis. Readout mode 2 also keeps pdpWindow, but with single steps.
  if (f.cropAltValid) {
    stepX = f.preScaleX == kHalf ? 2 : 1;
    stepY = f.preScaleY == kHalf ? 2 : 1;
    binned = f.preScaleX == kHalf || f.preScaleY == kHalf;
  } else if (f.readoutMode != 2) {
    ox = f.rawCrop.x;
    oy = f.rawCrop.y;
    w = f.rawCrop.width;
    h = f.rawCrop.height;
  }
  PDAF::ISP::PDP::Input in{};
  in.crop = {Held32(int64_t{s.binX} * (int64_t{f.rawCropOrigin[0]} + ox) + s.x),
             Held32(int64_t{s.binY} * (int64_t{f.rawCropOrigin[1]} + oy) + s.y), Held32(int64_t{s.binX} * w),
             Held32(int64_t{s.binY} * h)};
  in.binX = Held32(int64_t{s.binX} * stepX);
  in.binY = Held32(int64_t{s.binY} * stepY);
  in.phaseWeights = binned ? 1 : 0;
  in.blackLevel = f.blackLevel;
  in.oisShiftX = f.lensShiftX;
  in.oisShiftY = f.lensShiftY;
  // The word 0x1010000 and the value 256 after the shifts: no distance,
  // the block on, the binned mode; no distance correction, the
  // stabilisation correction on.
  in.distance = 0;
  in.enable = 1;
  in.forceBinned = 1;
  in.distanceCorrection = 0;
  in.oisCorrection = 1;
  return in;
}

// Ready parameters win over a sensor, and with neither the block is bypassed. Otherwise the bypass
// is lifted last, once the settings are in place.
void FEStatPDPProgram(CPDPDrvWendo* block, PDAF::ISP::PDP const* params, PDAF::Sensor const* sensor,
                      sFEStatPDPFrame const& f) {
  if (!block) return;
  if (params) {
    int64_t dx = 0, dy = 0;
    if (f.readoutMode != 2) {
      dx = int64_t{f.sensorOutputSize[0]} - f.rawCrop.x - f.cropAlt.x;
      dy = int64_t{f.sensorOutputSize[1]} - f.rawCrop.y - f.cropAlt.y;
    }
    block->PDPSetParams(*params, Held32(dx), Held32(dy));
    block->PDPSetBlackLevel(f.blackLevel);
  } else if (sensor) {
    block->PDPSet(*sensor, FEStatPDPInput(*sensor, f));
  } else {
    block->PDPBypass(true);
    return;
  }
  block->PDPBypass(false);
}
