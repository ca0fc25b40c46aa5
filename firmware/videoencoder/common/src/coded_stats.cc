/*
 * Prints ten counters from the first 64 bytes at a host header, then the sizes in the slice
 * records further on, one line per value through the caller's callback.
 */
#include "videoencoder/coded_stats.h"

#include <cstdio>
#include <cstring>

#include "videoencoder/host_protocol.h"

namespace davev_common {

void DebugStats(uint32_t header, HostMemoryPort* host, StatsLine print, void* context) {
  uint8_t sums[64];
  if (!host || !print || !host->CopyFromHost(header, sums, sizeof sums)) return;
  static const struct {
    const char* name;
    uint32_t offset;
  } kSums[] = {
      {"ui16_I_MbCnt", 0},           {"ui16_Inter_MbCnt", 4},       {"ui16_Skipped_MbCnt", 12},
      {"ui32_BestInterSumSatd", 20}, {"ui32_BestIntraSumSatd", 24}, {"ui32_InterNonSkippedSumSatd", 28},
      {"ui32_InterSumSatd", 32},     {"ui32_IntraSumSatd", 36},     {"ui32_QpyInter", 56},
      {"ui32_QpyIntra", 60},
  };
  char line[80];
  for (const auto& s : kSums) {
    // Copying into an int32_t avoids an unaligned read; a counter with its top bit set prints as
    // negative.
    int32_t v;
    std::memcpy(&v, sums + s.offset, 4);
    std::snprintf(line, sizeof line, "%s is %d\n", s.name, int(v));
    print(context, line);
  }
  uint32_t k = 0;
  for (; k < davev::kSliceRecords; ++k) {
    uint8_t b[4];
    if (!host->CopyFromHost(header + davev::kSliceRecordAt + davev::kSliceRecordSize * k, b, sizeof b)) break;
    int32_t size;
    std::memcpy(&size, b, 4);
    // A zero size ends the list, as does a failed read, so k then equals the number of sizes
    // printed, which the last line reports.
    if (size == 0) break;
    std::snprintf(line, sizeof line, "SlicesSize[%d] is %d\n", int(k), int(size));
    print(context, line);
  }
  std::snprintf(line, sizeof line, "slices_per_frame is %d\n", int(k));
  print(context, line);
}

}  // namespace davev_common
