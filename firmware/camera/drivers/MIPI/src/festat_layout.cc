#include "camera/festat_layout.h"

#include <cstring>

#include "yomble/logger.h"

namespace {

uint32_t Div(uint32_t a, uint32_t b) { return b ? a / b : 0; }

}  // namespace

uint32_t FEStatHdrBufferFill(CFEStatsProgram const* driver, _FE_3A_Stats_Wendo* h) {
  if (!h) return 0;
  if (!driver) {
    CLogger::Print("StatsFEDrv not ready yet\n");
    return 0;
  }
  driver->StatsHdrGet(h);
  h->tileOffset = kFEStatTileOffset;
  h->tileSize = uint32_t{h->tilesX} * h->tilesY * 64;
  h->firstSectionOffset = kFEStatTileOffset + h->tileSize;
  uint32_t base = 0;
  FEStatMiscSize(h, &base);
  h->miscBasePlusReserve = base + kFEStatMiscReserve;
  // The window records (at most kFEStatMostWindowRecords bytes) and the
  // window slots lie in the reserved area behind the base statistics, so
  // the sections after it stay where they are whatever windows the
  // commands enable: the statistics memory sized at the start holds every
  // window layout.
  h->thumbnailOffset = FEStatRoundUp64(uint64_t{h->firstSectionOffset} + base + kFEStatMiscReserve + kFEStatSlotReserve);
  uint32_t const tw = h->thumbnailSizeWord >> 16, th = h->thumbnailSizeWord & 0xFFFF;
  h->thumbnailSize = h->thumbnailCount ? static_cast<uint32_t>(uint64_t{h->thumbnailCount} * Div(tw, h->thumbnailDownX) *
                                                              Div(th, h->thumbnailDownY) * 2)
                                       : 0;
  h->localHistOffset = FEStatRoundUp64(uint64_t{h->thumbnailOffset} + h->thumbnailSize);
  uint32_t const lw = h->localHistSizeWord >> 16, lh = h->localHistSizeWord & 0xFFFF;
  h->localHistSize =
      h->localHistEnabled
          ? FEStatRoundUp64(uint64_t{Div(lw, h->localHistBlockW)} * Div(lh, h->localHistBlockH) * h->localHistBins * 2)
          : 0;
  h->fpnsOffset = h->localHistOffset + h->localHistSize;
  h->fpnsSize = 0;
  sBTRect tile{};
  driver->RegionGet(static_cast<eCFEStatComponent>(7), &tile);
  h->tileOriginX = static_cast<uint16_t>(tile.x);
  h->tileOriginY = static_cast<uint16_t>(tile.y);
  h->totalSize = FEStatRoundUp64(uint64_t{h->fpnsOffset} + h->fpnsSize);
  return h->totalSize;
}

uint8_t* FEStatHostSection(uint8_t* meta, uint64_t size, uint32_t entry, uint64_t needed) {
  if (!meta || entry < 20 || entry % 4 || size < uint64_t{entry} + 4) return nullptr;
  uint32_t const count = FEStatRd32(meta + 16);
  if ((entry - 20) / 4 >= count) return nullptr;
  uint32_t const offset = FEStatRd32(meta + entry);
  if (offset == 0 || offset > size || size - offset < needed) return nullptr;
  return meta + offset;
}

bool FEStatUpdateLocalHistogram(_FE_3A_Stats_Wendo const& h, uint8_t const* stats, uint64_t statsSize, uint8_t* meta,
                                uint64_t metaSize, bool option) {
  if (!option || !h.localHistEnabled || !stats) return false;
  // The histogram must lie inside the frame's statistics memory, and the
  // section must hold its fields and the whole histogram.
  if (h.localHistOffset > statsSize || statsSize - h.localHistOffset < h.localHistSize) return false;
  uint8_t* section = FEStatHostSection(meta, metaSize, kFEStatLocalHistSection, 12 + uint64_t{h.localHistSize});
  if (!section) return false;
  uint32_t const lw = h.localHistSizeWord >> 16, lh = h.localHistSizeWord & 0xFFFF;
  uint16_t const fields[6] = {h.localHistEnabled, h.localHistBins, h.localHistBlockW, h.localHistBlockH,
                              static_cast<uint16_t>(Div(lw, h.localHistBlockW)),
                              static_cast<uint16_t>(Div(lh, h.localHistBlockH))};
  std::memcpy(section, fields, sizeof fields);
  // The host places the section: it may overlap the statistics memory
  // (both lie in its metadata).
  std::memmove(section + 12, stats + h.localHistOffset, h.localHistSize);
  return true;
}
