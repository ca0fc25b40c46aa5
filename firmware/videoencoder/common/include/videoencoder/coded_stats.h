// The statistics dump of a frame's CODED_DATA_HDR that both codec
// controllers print with verbose bit 7.
#pragma once

#include <cstdint>

#include "videoencoder/host_memory.h"

namespace davev_common {

// Prints one finished line (its line feed included).
using StatsLine = void (*)(void* context, const char* line);

// The ten sums of the CODED_DATA_HDR at `header` in the host's memory,
// "SlicesSize[k] is n" for each slice record up to the first of size 0 and
// "slices_per_frame is k". Nothing is printed when the header cannot be read.
void DebugStats(uint32_t header, HostMemoryPort* host, StatsLine print, void* context);

}  // namespace davev_common
