// The statistics header a unit's frames carry: where the window commands and
// the per-frame window steps keep their size words and switches, and the
// writers that leave a unit without a header untouched.
#pragma once

#include <cstdint>
#include <cstring>

#include "camera/algo_control.h"

namespace algo_stat_header {

// Size words (height in bits 0-15, width in bits 16-31) of the AE, AWB and AF
// windows, their switch bytes, the AF origins.
constexpr uint32_t kHdrAESize = 0x004, kHdrAWBSize = 0x024, kHdrAFSize = 0x044, kHdrAEOn = 0x084,
                   kHdrAWBOn = 0x08C, kHdrAFOn = 0x094, kHdrAFStartX = 0x3F04, kHdrAFStartY = 0x3F44;

inline void HdrWord(sAlgoStatSet& s, uint32_t offset, uint32_t value) {
  if (s.header) std::memcpy(s.header + offset, &value, sizeof value);
}
// The low half of `value`.
inline void HdrHalf(sAlgoStatSet& s, uint32_t offset, uint32_t value) {
  uint16_t const v = static_cast<uint16_t>(value);
  if (s.header) std::memcpy(s.header + offset, &v, sizeof v);
}
inline void HdrByte(sAlgoStatSet& s, uint32_t offset, uint8_t value) {
  if (s.header) s.header[offset] = value;
}
inline uint32_t Down4(uint32_t v) { return v & ~3u; }
// The unit's frame is its pre-ISP crop only when the crop has a size and is
// not the whole input; the AF and white-balance windows are placed in it.
inline bool CropsInput(sAlgoStatSet const& s) {
  return s.preIspCrop.width && s.preIspCrop.height &&
         (s.preIspCrop.width != s.inputW || s.preIspCrop.height != s.inputH);
}
inline uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace algo_stat_header
