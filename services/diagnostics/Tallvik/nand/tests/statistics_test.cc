#include "nand/statistics.h"

#include <gtest/gtest.h>

#include <set>

#include "builders.h"

namespace tallvik::nand {
namespace {

using testing::StatsBufferBuilder;

uint32_t Id(const char* name) {
  for (const auto& c : CounterTable()) {
    if (std::string_view(c.name) == name) return c.id;
  }
  ADD_FAILURE() << "no counter " << name;
  return 0;
}

TEST(NandStatistics, TableKeepsTheFixedIdentifiersAndIsUnique) {
  const std::pair<uint32_t, const char*> fixed[] = {{1, "version"},        {2, "hostWriteXacts"}, {3, "hostReadXacts"},
                                                   {4, "hostWrites"},     {7, "hostReads"},      {9, "shutdowns"},
                                                   {10, "boots"},         {12, "IND_pool_free"}, {13, "IND_pool_count"}};
  for (const auto& [id, name] : fixed) {
    ASSERT_NE(FindCounter(id), nullptr) << id;
    EXPECT_STREQ(FindCounter(id)->name, name);
  }
  std::set<uint32_t> ids;
  std::set<std::string> names;
  for (const auto& c : CounterTable()) {
    EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_LE(c.id, kMaxCounterId);
    EXPECT_TRUE(c.maxValues == 0 || c.maxValues == 10 || c.maxValues == 100 || c.maxValues == 160 ||
                c.maxValues == kUncapped) << c.name;
  }
}

TEST(NandStatistics, ParsesSingleArrayAndFixedCounters) {
  const auto buf = StatsBufferBuilder()
                       .add(Id("exportVersion"), {0x20002})
                       .add(4, {1000})
                       .add(Id("bandsPerHostFlow"), {5, 6, 7, 8})
                       .add(Id("coldestCycle"), {42})  // one value: plain name
                       .add(0x2FFFFFFF, {1, 2})        // unknown: skipped
                       .add(265, {10, 20, 30, 40, 50, 60})
                       .data();
  TibornContext ctx;
  ASSERT_TRUE(TibornParseBufferToCxt(buf, ctx));
  EXPECT_EQ(ctx.exportVersion, 0x20002u);
  EXPECT_EQ(ctx.logicalWrites, 1000u);
  EXPECT_EQ(ctx.driverVersion, 0xFFFFFFFFu);
  EXPECT_EQ(ctx.readsBeforeErasure, (std::array<uint64_t, 5>{10, 20, 30, 40, 50}));
  std::vector<std::string> names;
  for (const auto& c : ctx.counters) names.push_back(c.name);
  const std::vector<std::string> expected = {"exportVersion",     "hostWrites",        "bandsPerHostFlow0",
                                             "bandsPerHostFlow1", "bandsPerHostFlow2", "bandsPerHostFlow3",
                                             "coldestCycle",      "readsBeforeErasure0", "readsBeforeErasure1",
                                             "readsBeforeErasure2", "readsBeforeErasure3", "readsBeforeErasure4", "readsBeforeErasure5"};
  EXPECT_EQ(names, expected);
  ASSERT_NE(ctx.find("bandsPerHostFlow2"), nullptr);
  EXPECT_EQ(ctx.find("bandsPerHostFlow2")->value, 7u);
  EXPECT_EQ(ctx.find("hostWrites")->text, "1000");
}

TEST(NandStatistics, ArraysAreCappedButTheirWordsConsumed) {
  std::initializer_list<uint64_t> twelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const auto buf = StatsBufferBuilder().add(Id("bandsPerHostFlow"), twelve).add(10, {3}).data();
  TibornContext ctx;
  ASSERT_TRUE(TibornParseBufferToCxt(buf, ctx));
  EXPECT_EQ(ctx.counters.size(), 11u);
  EXPECT_EQ(ctx.counters.back().name, "boots");
}

TEST(NandStatistics, RejectsMalformedBuffers) {
  struct Case {
    const char* what;
    std::vector<uint8_t> buffer;
  };
  auto withTail = StatsBufferBuilder().add(4, {1}).data();
  withTail.push_back(0);
  auto shortOfValues = StatsBufferBuilder().add(4, {1, 2}).data();
  shortOfValues.resize(shortOfValues.size() - 8);
  const auto hugeCount = testing::Bytes().u64(uint64_t{0xFFFFFFFF} << 32 | 4).data();
  const Case cases[] = {
      {"empty", {}},
      {"seven bytes", std::vector<uint8_t>(7, 0)},
      {"count past the end", shortOfValues},
      {"huge count", hugeCount},
      {"identifier too large", StatsBufferBuilder().add(0x30000001, {1}).data()},
      {"not whole words", withTail},
  };
  for (const auto& c : cases) {
    TibornContext ctx;
    EXPECT_FALSE(TibornParseBufferToCxt(c.buffer, ctx)) << c.what;
  }
}

}  // namespace
}  // namespace tallvik::nand
