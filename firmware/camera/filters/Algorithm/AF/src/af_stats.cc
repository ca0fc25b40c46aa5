#include "camera/af_stats.h"

sAFStatsView AFStatsViewGet(void const* record, uint64_t size) {
  sAFStatsView v;
  if (!record || size < sizeof(_FE_3A_Stats_Wendo)) return v;
  auto const* h = static_cast<_FE_3A_Stats_Wendo const*>(record);
  auto const* bytes = static_cast<uint8_t const*>(record);
  // The 16 window elements must lie wholly inside the record (offsets are
  // computed in 64 bits: the header's words are the statistics driver's).
  uint64_t const elements = FEStatsAFElementsOffset(*h);
  // The offset is a 32-bit sum of the header's words: one that wrapped
  // lies below its first term.
  if (elements < h->firstSectionOffset) return v;
  uint64_t const need = uint64_t{sAFStatsLayout::kWindows} * sAFStatsLayout::kElementSize;
  if (elements > size || size - elements < need) return v;
  // A tile section the header names must fit as well; none (offset or
  // size 0) is no tile statistics.
  uint64_t const tiles = h->afTileOffset, tileBytes = h->afTileSize;
  bool const hasTiles = tiles && tileBytes;
  if (hasTiles && (tiles > size || size - tiles < tileBytes)) return v;
  v.header = h;
  v.elements = bytes + elements;
  if (hasTiles) {
    v.tiles = bytes + tiles;
    v.tileBytes = static_cast<uint32_t>(tileBytes);
  }
  return v;
}
