// The kodo2 image's kernel configuration, for the image's process, and the
// window of memory it shares with its host.
#pragma once

#include <cstdint>

#include "nimbra/config.h"

namespace kodo {
inline constexpr uint64_t kSharedBase = 0x01000000;
inline constexpr uint64_t kSharedSize = 32 << 20;
}  // namespace kodo

extern const nbrk_image_config kKodo2Config;
