#include "camera/festat_frame.h"

#include <cmath>
#include <cstring>

#include "camera/festat_layout.h"
#include "camera/frame_meta.h"
#include "camera/shared_services.h"

namespace {

void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void* Ptr(uint64_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

}  // namespace

uint8_t* FEStatStatsMemoryPlace(uint8_t* meta, uint64_t metaSize, uint32_t total) {
  uint8_t* area = FEStatHostSection(meta, metaSize, kFEStatStatsSection, 0);
  if (!area || !total) return nullptr;
  uint64_t const offset = FEStatRoundUp64(static_cast<uint64_t>(area - meta));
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
    bool const empty = faceRect[2] == 0 && faceRect[3] == 0;
    Wr32(face + 0x9C, empty ? 0xFFFFu : faceIndex);
    std::memcpy(face + 0xA0, faceRect, 8);
  }
}

bool FEStatHostAFWindowsWrite(uint8_t* meta, uint64_t metaSize, _FE_3A_Stats_Wendo const& h, uint32_t scaleX,
                              uint32_t scaleY, bool hold, uint32_t saved[16][4]) {
  uint8_t* const section = FEStatHostSection(meta, metaSize, kFEStatFaceAFSection, kFEStatHostAFTable2 + 16 * 16);
  if (!section || !saved) return false;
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
  bool const half = source == 5 || source == 6 || source >= 9;
  out->format = source <= 8 ? 0x20 + source : 0x25;
  out->width = static_cast<uint16_t>(half ? width / 2 : width / 4);
  out->height = static_cast<uint16_t>(half ? height / 2 : height / 4);
  return true;
}

bool FEStatProgramFrame(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, uint64_t stats, uint64_t size,
                        sFEStatFrameGeometry const& g) {
  if (!d || !h || !stats || stats % 64) return false;
  uint32_t const w = static_cast<uint32_t>(uint64_t{g.width} * g.scaleX >> 16);
  uint32_t const hh = static_cast<uint32_t>(uint64_t{g.height} * g.scaleY >> 16);
  d->Config(static_cast<uint16_t>(w), static_cast<uint16_t>(hh), g.first);
  d->StatBESrcFrameSizeSet(static_cast<uint16_t>(w >> (g.decimX & 15)), static_cast<uint16_t>(hh >> (g.decimY & 15)));
  d->StatsHdrGet(h);
  d->StatsAFHdrUpdate(h);
  FEStatMiscSize(h);
  // Every section the DMA writes must lie inside the statistics memory.
  auto inside = [size](uint64_t offset, uint64_t length) { return offset <= size && size - offset >= length; };
  bool const thumb = h->thumbnailCount != 0, local = h->localHistEnabled != 0;
  // The whole layout, and the window area (the miscellaneous statistics as
  // they are now, with the records and slots behind them) before the
  // thumbnails, even when a window was enabled after the layout was made.
  uint64_t const windowEnd = uint64_t{h->firstSectionOffset} + h->miscSize + kFEStatMiscReserve + kFEStatSlotReserve;
  if (!h->totalSize || size < h->totalSize || windowEnd > h->thumbnailOffset) return false;
  if (!inside(h->tileOffset, h->tileSize) || !inside(h->firstSectionOffset, h->miscSize) ||
      (thumb && !inside(h->thumbnailOffset, h->thumbnailSize)) ||
      (local && !inside(h->localHistOffset, h->localHistSize)))
    return false;
  d->TileMiscStatDMAOutputEnable(true);
  d->ThumbnailDMATransfer(thumb ? Ptr(stats + h->thumbnailOffset) : nullptr, thumb ? h->thumbnailSize : 0);
  d->LocalHistogramDMATransfer(local ? Ptr(stats + h->localHistOffset) : nullptr, local ? h->localHistSize : 0);
  h->fpnsSize = static_cast<uint32_t>(d->FPNSDMATransfer(nullptr)) * 4;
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
  if (e > kFEStatAF) return true;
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
      bool const run = in.awbAlwaysRun || ready();
      return run && (!(in.awbGateMode & 0x0E) || in.awbLock);
    }
  }
}
