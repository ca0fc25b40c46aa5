// VelmorNuvoFW's image configuration and the window it shares with the host.
#pragma once

#include <cstdint>

#include "nimbra/config.h"

namespace zulp {

// The host's shared memory as the image sees it, and the window that goes on
// over the memory a host shares between this image and a media-bus peer.
inline constexpr uint64_t kSharedBase = 0x01000000;
inline constexpr uint64_t kSharedSize = 32 << 20;

// Set by the image's process before the kernel starts when it maps the
// peer's memory.
extern bool gPeerMemory;

}  // namespace zulp
