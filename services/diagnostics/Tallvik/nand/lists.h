// The storage exporter's validity list and defects list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tallvik::nand {

inline constexpr size_t kValidityBuckets = 16;

// Validity list, in 32-bit words: entry count B, item count C, C two-word
// items, then B five-word entries (second word the bucket, third the value).
// Gives each bucket's values in list order; nothing for B == 0 or a buffer
// shorter than 2 + 2C + 5B words. Entries of buckets above 15 are skipped.
using ValidityBuckets = std::array<std::vector<int32_t>, kValidityBuckets>;
std::optional<ValidityBuckets> ParseValidityList(std::span<const uint8_t> buffer);

struct DefectEntry {
  uint32_t bus = 0;
  uint32_t chipEnable = 0;
  uint32_t cau = 0;
  uint32_t block = 0;
  uint32_t cycle = 0;
  uint32_t reason = 0;
  uint32_t page = 0;
  int32_t temperature = 0;  // signed 8-bit in the low byte
  uint32_t defectMode = 0;
};

struct DefectsList {
  uint32_t factoryCount = 0;
  std::vector<DefectEntry> entries;
};

// Defects list: three header words (the second the factory defect count,
// the third the entry count N), then N eight-word entries. Nothing unless
// all N entries lie inside the buffer.
std::optional<DefectsList> ParseDefectsList(std::span<const uint8_t> buffer);

}  // namespace tallvik::nand
