// Finding one thread's I/O statistics in a kernel stack snapshot's item
// stream. Each item is a 16-byte header (32-bit type, 32-bit size, 64-bit
// flags) followed by `size` payload bytes; a container opens with type 19 and
// closes with type 20 carrying the same identifier in its flags.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tallvik::nand {

inline constexpr uint32_t kKcdataContainerBegin = 19;
inline constexpr uint32_t kKcdataContainerEnd = 20;
inline constexpr uint32_t kKcdataIoStats = 2305;
inline constexpr uint32_t kKcdataThreadName = 2313;
inline constexpr uint32_t kKcdataEnd = 0xF19158ED;
inline constexpr size_t kKcdataMaxThreadName = 64;
inline constexpr size_t kKcdataMinIoStats = 32;
inline constexpr int kKcdataMaxDepth = 16;

// The I/O-statistics field the reports use: physical writes, at byte 24.
struct ThreadIoStats {
  uint64_t physicalWrites = 0;
};

// True for the first container (nested containers searched first) whose
// thread-name item equals `threadName`; `out` then holds its I/O statistics.
// Every item must lie inside the stream; a malformed stream finds nothing.
bool getIOStatsWithThreadnameFromKCData(std::span<const uint8_t> stream, std::string_view threadName,
                                        ThreadIoStats& out);

}  // namespace tallvik::nand
