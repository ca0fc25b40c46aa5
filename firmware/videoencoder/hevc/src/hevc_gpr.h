// The encoder register window as the HEVC controller's files reach it:
// 32-bit registers at offsets from the window's base.
#pragma once

#include <cstdint>

#include "soc/access.h"

namespace davev_hevc {
namespace gpr {

inline void Write(uint64_t gpr, uint32_t offset, uint32_t value) { soc::Write32(gpr + offset, value); }
inline uint32_t Read(uint64_t gpr, uint32_t offset) { return soc::Read32(gpr + offset); }

}  // namespace gpr
}  // namespace davev_hevc
