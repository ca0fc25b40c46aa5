/*
 * Decodes the statistics buffer in one forward pass over its words. An entry's identifier is
 * looked up in the counter table; known entries are appended to the context as named counters, and
 * a single value also fills the typed field that SetFixedField maps to its name. The context is
 * added to, not cleared, so entries decoded before a failure stay in it. Lookups by name or
 * identifier are linear and return the first match.
 */
#include "statistics.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"

namespace tallvik::nand {
namespace {

constexpr CounterDef kCounters[] = {
#include "data/counters.inc"
};

constexpr uint32_t kReadsBeforeErasureId = 265;

uint64_t Word(std::span<const uint8_t> buffer, size_t index) { return Le64(buffer, index * 8); }

void SetFixedField(TibornContext& ctx, std::string_view name, uint64_t value) {
  struct Field { const char* name; uint64_t TibornContext::*member; };
  static constexpr Field kFields[] = {
      {"exportVersion", &TibornContext::exportVersion},
      {"numVirtualBlocks", &TibornContext::numVirtualBlocks},
      {"blocksPerVirtualBlock", &TibornContext::blocksPerVirtualBlock},
      {"pagesPerVirtualBlock", &TibornContext::pagesPerVirtualBlock},
      {"bytesPerPage", &TibornContext::bytesPerPage},
      {"hostReads", &TibornContext::logicalReads},
      {"hostWrites", &TibornContext::logicalWrites},
      {"numFreeVirtualBlocks", &TibornContext::freeVirtualBlocks},
      {"wearLevMoves", &TibornContext::wearLevelOps},
      {"nandReads", &TibornContext::physicalReads},
      {"nandWrites", &TibornContext::physicalWrites},
      {"bandErases", &TibornContext::physicalErases},
      {"IND_pool_free", &TibornContext::nodesFree},
      {"IND_pool_count", &TibornContext::nodesTotal},
      {"utilFormatTime", &TibornContext::formatTime},
      {"numSleepOps", &TibornContext::sleepOps},
      {"maxHighEnduranceBlockErases", &TibornContext::highEnduranceBlockErases},
  };
  for (const auto& f : kFields) {
    if (name == f.name) {
      ctx.*f.member = value;
      return;
    }
  }
}

void AddCounter(TibornContext& ctx, std::string name, uint64_t value) {
  if (name.size() > kMaxCounterName) name.resize(kMaxCounterName);
  ctx.counters.push_back({std::move(name), value, std::to_string(value)});
}

}  // namespace

std::span<const CounterDef> CounterTable() { return kCounters; }

const CounterDef* FindCounter(uint32_t id) {
  for (const auto& c : kCounters) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The pointer refers into the counters vector, so appending another counter may invalidate it.
const Counter* TibornContext::find(std::string_view name) const {
  for (const auto& c : counters) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool TibornParseBufferToCxt(std::span<const uint8_t> buffer, TibornContext& ctx) {
  if (buffer.size() < 8 || buffer.size() % 8 != 0) return false;
  const size_t words = buffer.size() / 8;
  size_t at = 0;
  while (at < words) {
    const uint64_t header = Word(buffer, at++);
    // The cast keeps the low half: header 0x0000000200000010 is identifier 16 with 2 values.
    const auto id = static_cast<uint32_t>(header);
    const auto count = static_cast<uint32_t>(header >> 32);
    if (id > kMaxCounterId) return false;
    // Compared with the words left, so no product can overflow.
    if (count > words - at) return false;
    const size_t first = at;
    // Stepping past the values before looking at them lets the continue statements below land on
    // the next header.
    at += count;
    // Handled ahead of the table lookup, so these values are stored even when the table has no row
    // for them; values past the fifth are ignored.
    if (id == kReadsBeforeErasureId) {
      for (size_t i = 0; i < std::min<size_t>(count, ctx.readsBeforeErasure.size()); ++i) {
        ctx.readsBeforeErasure[i] = Word(buffer, first + i);
      }
    }
    const CounterDef* def = FindCounter(id);
    if (def == nullptr || count == 0) continue;
    // A lone value keeps the plain name even for an array counter: one value gives "name", three
    // give "name0", "name1" and "name2".
    if (def->maxValues == 0 || count == 1) {
      const uint64_t value = Word(buffer, first);
      SetFixedField(ctx, def->name, value);
      AddCounter(ctx, def->name, value);
      continue;
    }
    const size_t kept = std::min<size_t>(count, def->maxValues);
    for (size_t i = 0; i < kept; ++i) {
      AddCounter(ctx, def->name + std::to_string(i), Word(buffer, first + i));
    }
  }
  return true;
}

}  // namespace tallvik::nand
