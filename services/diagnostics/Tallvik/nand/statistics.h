// The storage processor's statistics buffer: a run of little-endian 64-bit
// words, each entry a header word (low 32 bits the counter identifier, high
// 32 bits the number N of value words) followed by its N values.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallvik::nand {

// One row of the counter table (data/counters.inc).
struct CounterDef {
  uint32_t id;
  const char* name;
  uint32_t maxValues;  // 0: a single value; else an array keeping at most this many
};
inline constexpr uint32_t kUncapped = 0xFFFFFFFF;
std::span<const CounterDef> CounterTable();
const CounterDef* FindCounter(uint32_t id);

// Identifiers above this end the parse with failure.
inline constexpr uint32_t kMaxCounterId = 0x30000000;
// Counter names, index suffix included, are kept to this many characters.
inline constexpr size_t kMaxCounterName = 99;

struct Counter {
  std::string name;
  uint64_t value = 0;
  std::string text;  // the value as decimal text
};

// What a parse yields: the fixed fields the reports use, plus every known
// counter in buffer order.
struct TibornContext {
  uint64_t exportVersion = 0;
  uint64_t driverVersion = 0xFFFFFFFF;  // not carried by the buffer
  uint64_t numVirtualBlocks = 0;
  uint64_t blocksPerVirtualBlock = 0;
  uint64_t pagesPerVirtualBlock = 0;
  uint64_t bytesPerPage = 0;
  uint64_t logicalReads = 0;
  uint64_t logicalWrites = 0;
  uint64_t freeVirtualBlocks = 0;
  uint64_t wearLevelOps = 0;
  uint64_t physicalReads = 0;
  uint64_t physicalWrites = 0;
  uint64_t physicalErases = 0;
  uint64_t nodesFree = 0;
  uint64_t nodesTotal = 0;
  uint64_t formatTime = 0;  // seconds since 1970
  uint64_t sleepOps = 0;
  uint64_t highEnduranceBlockErases = 0;
  std::array<uint64_t, 5> readsBeforeErasure{};
  std::vector<Counter> counters;

  // The value of a counter by name, or nullptr.
  const Counter* find(std::string_view name) const;
};

// Parses `buffer` into `ctx`. True only when the last entry ends exactly at
// the end of the buffer; false for a buffer shorter than one word, a length
// that is not whole words, an identifier above kMaxCounterId or an N larger
// than the words left.
bool TibornParseBufferToCxt(std::span<const uint8_t> buffer, TibornContext& ctx);

}  // namespace tallvik::nand
