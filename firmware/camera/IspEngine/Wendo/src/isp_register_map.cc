#include "camera/isp_register_map.h"

namespace isp_map {

uint32_t SectionOfOffset(uint32_t offset) {
  if (offset <= kSegments[0].last) return 0;
  // The last segment past the first that starts at or before `offset`:
  // segments [1, low) start at or before it, [high, count) after it.
  uint32_t low = 1, high = kSegmentCount;
  while (low < high) {
    uint32_t const mid = low + (high - low) / 2;
    if (kSegments[mid].first <= offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == 1) return kNoSection;
  sIspSegment const& s = kSegments[low - 1];
  return offset <= s.last ? s.section : kNoSection;
}

uint32_t TableOfAccessRegister(uint32_t offset) {
  // The first table in port order whose port is not below `offset`.
  uint32_t low = 0, high = kTableCount;
  while (low < high) {
    uint32_t const mid = low + (high - low) / 2;
    if (kTables[kTablesByPort[mid]].port < offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < kTableCount && kTables[kTablesByPort[low]].port == offset ? kTablesByPort[low] : kTableCount;
}

uint32_t PipeSelectIndex(uint32_t offset) {
  for (uint32_t k = 0; k < kPipeSelectCount; ++k)
    if (k != 11 && kPipeSelect[k] == offset) return k;
  return kPipeSelectCount;
}

}  // namespace isp_map
