#include "camera/isp_register_map.h"

namespace isp_map {

uint32_t SectionOfOffset(uint32_t offset) {
  if (offset <= kSegments[0].last) return 0;
  for (uint32_t n = 1; n < kSegmentCount; ++n)
    if (kSegments[n].first <= offset && offset <= kSegments[n].last) return kSegments[n].section;
  return kNoSection;
}

uint32_t TableOfAccessRegister(uint32_t offset) {
  for (uint32_t t = 0; t < kTableCount; ++t)
    if (kTables[t].port == offset) return t;
  return kTableCount;
}

uint32_t PipeSelectIndex(uint32_t offset) {
  for (uint32_t k = 0; k < kPipeSelectCount; ++k)
    if (k != 11 && kPipeSelect[k] == offset) return k;
  return kPipeSelectCount;
}

}  // namespace isp_map
