#include "nand/key_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "nand/statistics.h"

namespace tallvik::nand {
namespace {

TEST(NandKeyMap, HasTheListedRows) {
  const auto rows = KeyMap();
  EXPECT_EQ(rows.size(), 710u);
  size_t same = 0;
  size_t pfail = 0;
  for (const auto& r : rows) {
    if (std::string_view(r.counter) == r.key) ++same;
    if (std::string_view(r.counter) == "numPfail") ++pfail;
  }
  EXPECT_EQ(same, 476u);
  EXPECT_EQ(pfail, 2u);
}

TEST(NandKeyMap, LooksUpRenamedAndOwnNamedCounters) {
  struct Case { const char* counter; const char* key; };
  const Case cases[] = {
      {"numMemChoke", "numMemChoke"},
      {"maxMemLowDuration", "maxMemExtremeDuration"},
      {"E2EDPErrorCounters11", "E2E_F2H_SL_UECC"},
      {"slcPercentUsed", "IntermediatePartitionPEPercentUsed"},
      {"numFactoryBad", "numFactoryBadBlocks"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(KeySuffixForCounter(c.counter), nullptr) << c.counter;
    EXPECT_STREQ(KeySuffixForCounter(c.counter), c.key);
  }
  EXPECT_EQ(KeySuffixForCounter("hostWrites"), nullptr);
  EXPECT_EQ(KeySuffixForCounter("numMemChok"), nullptr);
}

// Every counter the map names can be produced by the statistics parser.
TEST(NandKeyMap, EveryMappedCounterIsInTheCounterTable) {
  std::set<std::string> producible;
  for (const auto& c : CounterTable()) {
    producible.insert(c.name);
    for (uint32_t i = 0; i < std::min(c.maxValues, 1024u); ++i) producible.insert(c.name + std::to_string(i));
  }
  for (const auto& r : KeyMap()) EXPECT_TRUE(producible.count(r.counter)) << r.counter;
}

}  // namespace
}  // namespace tallvik::nand
