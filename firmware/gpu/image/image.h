// The gfx image's kernel configuration (firmware.cc), and where it maps
// host memory: two windows for the host's own VAs and the twelve 8 MB GPU
// windows (their hardware base 0xFFFFFFFF94000000 lies outside this
// address space; the image uses this alias).
#pragma once

#include <cstdint>

#include "nimbra/config.h"

extern const nbrk_image_config kGfxConfig;

namespace gfx_image {
inline constexpr uint64_t kHostWindow0 = 0x0400'0000, kHostWindow1 = 0x0A00'0000, kHostWindowSize = 0x0600'0000;
inline constexpr uint64_t kGpuWindows = 0x1200'0000;
}  // namespace gfx_image
