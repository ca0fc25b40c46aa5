// The trace buffer's entries as the host reads them from shared memory:
// 144 bytes each, in an array of the buffer's entry count under the tag
// 'TBUF'.
#pragma once

#include <cstdint>

constexpr uint32_t kTraceBufferTag = 0x54425546;  // 'TBUF'
constexpr uint32_t kTraceEntryWritten = 0x80000000u;

#pragma pack(push, 1)
struct sTraceBufferEntry {
  uint32_t state;  // bit 31 written; bits 0-15 the running index after this entry
  uint32_t level;
  uint64_t time;
  char text[128];
};
#pragma pack(pop)
static_assert(sizeof(sTraceBufferEntry) == 144);
