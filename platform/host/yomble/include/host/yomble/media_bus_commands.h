// The media-bus test image's "IO" commands and shared-memory layout, as
// the host driver's side names them: the image's own format header.
#pragma once

#include "yomble/rtxc/media_bus_commands.h"

namespace host::yomble {
namespace mbus = ::yomble::mbus;
}  // namespace host::yomble
