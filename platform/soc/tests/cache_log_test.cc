/*
 * Checks which address ranges a CacheLog reports as written back or discarded after operations are
 * recorded by hand. Several records can cover one range between them, and a single uncovered line
 * makes the answer false. Cleaned and Invalidated are judged apart, so a range may satisfy one and
 * not the other.
 */
#include "soc/cache_log.h"

#include <gtest/gtest.h>

namespace soc {
namespace {

TEST(CacheLogTest, CoverageCountsWholeLinesAcrossRecords) {
  CacheLog log;
  // 0x1010 plus 0x30 ends at 0x1040, so the queries from 0x1000 succeed only if a partly named
  // 64-byte line counts in full.
  log.Record({CacheOp::kClean, 0x1010, 0x30, false});            // line 0x1000
  log.Record({CacheOp::kCleanInvalidate, 0x1040, 0x40, false});  // line 0x1040
  log.Record({CacheOp::kInvalidate, 0x2000, 0x100, false});

  struct Case {
    uint64_t address, length;
    bool cleaned, invalidated;
  } cases[] = {
      {0x1000, 0x80, true, false},   // both lines written back; only the second discarded
      {0x1000, 0x81, false, false},  // one byte into an untouched line
      {0x1040, 0x40, true, true},
      {0x2000, 0x100, false, true},
      {0x2080, 0x10, false, true},
      {0x3000, 0, true, true},  // an empty range needs nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log.Cleaned(c.address, c.length), c.cleaned) << std::hex << c.address;
    EXPECT_EQ(log.Invalidated(c.address, c.length), c.invalidated) << std::hex << c.address;
  }
}

TEST(CacheLogTest, WholeCacheOperationsCoverEverything) {
  CacheLog log;
  EXPECT_FALSE(log.Cleaned(0x1000, 4));
  // Address and length are zero, yet 0x1000 becomes covered: the last field overrides the range.
  log.Record({CacheOp::kClean, 0, 0, true});
  EXPECT_TRUE(log.Cleaned(0x1000, 4));
  EXPECT_FALSE(log.Invalidated(0x1000, 4));
  log.Clear();
  EXPECT_TRUE(log.Snapshot().empty());
}

TEST(CacheLogTest, InstructionCacheOperationsDoNotCountForData) {
  CacheLog log;
  log.Record({CacheOp::kCleanToUnification, 0x1000, 0x40, false});
  log.Record({CacheOp::kInvalidateInstruction, 0x1000, 0x40, false});
  EXPECT_FALSE(log.Cleaned(0x1000, 0x40));
  EXPECT_FALSE(log.Invalidated(0x1000, 0x40));
}

}  // namespace
}  // namespace soc
