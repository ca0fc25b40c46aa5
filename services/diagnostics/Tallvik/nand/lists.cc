#include "lists.h"

#include "bytes.h"

namespace tallvik::nand {

std::optional<ValidityBuckets> ParseValidityList(std::span<const uint8_t> buffer) {
  const uint64_t words = buffer.size() / 4;
  if (words < 2) return std::nullopt;
  const uint64_t entries = Le32(buffer, 0);
  const uint64_t items = Le32(buffer, 4);
  if (entries == 0 || 2 + 2 * items + 5 * entries > words) return std::nullopt;
  ValidityBuckets buckets;
  size_t at = (2 + 2 * items) * 4;
  for (uint64_t e = 0; e < entries; ++e, at += 20) {
    const uint32_t bucket = Le32(buffer, at + 4);
    if (bucket >= kValidityBuckets) continue;
    buckets[bucket].push_back(static_cast<int32_t>(Le32(buffer, at + 8)));
  }
  return buckets;
}

std::optional<DefectsList> ParseDefectsList(std::span<const uint8_t> buffer) {
  constexpr uint64_t kHeader = 12;
  constexpr uint64_t kEntry = 32;
  if (buffer.size() < kHeader) return std::nullopt;
  const uint64_t count = Le32(buffer, 8);
  if (kHeader + kEntry * count > buffer.size()) return std::nullopt;
  DefectsList list;
  list.factoryCount = Le32(buffer, 4);
  list.entries.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = kHeader + kEntry * i;
    const uint32_t where = Le32(buffer, at);
    DefectEntry d;
    d.bus = where & 0xFFFF;
    d.chipEnable = where >> 16;
    d.cau = Le32(buffer, at + 4);
    d.block = Le32(buffer, at + 8);
    d.cycle = Le32(buffer, at + 12);
    d.reason = Le32(buffer, at + 16);
    d.page = Le32(buffer, at + 20);
    d.temperature = static_cast<int8_t>(buffer[at + 24]);
    d.defectMode = Le32(buffer, at + 28);
    list.entries.push_back(d);
  }
  return list;
}

}  // namespace tallvik::nand
