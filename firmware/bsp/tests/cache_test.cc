#include "bsp/cache.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bsp/arm.h"
#include "bsp_port/arm_host.h"

namespace {

using bsp::host::CacheOp;
using Ops = std::vector<std::pair<CacheOp, uintptr_t>>;

class BspCache : public ::testing::Test {
 protected:
  void SetUp() override {
    bsp::host::SetCacheObserver(
        [](CacheOp op, uintptr_t a, void* self) { static_cast<BspCache*>(self)->ops_.push_back({op, a}); },
        this);
  }
  void TearDown() override { bsp::host::SetCacheObserver(nullptr, nullptr); }
  Ops ops_;
};

TEST_F(BspCache, RangeOperationsWorkOnWholeLines) {
  struct Case {
    uintptr_t start;
    size_t length;
    std::vector<uintptr_t> lines;
  } cases[] = {
      {0x1000, 64, {0x1000}},
      {0x1000, 65, {0x1000, 0x1040}},
      {0x1010, 64, {0x1000, 0x1040}},
      {0x1010, 0, {0x1000}},  // an unaligned start touches its line
      {0x1000, 0, {}},
      {0x1000, 128, {0x1000, 0x1040}},
  };
  for (auto const& c : cases) {
    ops_.clear();
    WriteBackDataCacheRange(reinterpret_cast<void const*>(c.start), c.length);
    Ops expected;
    for (auto l : c.lines) expected.push_back({CacheOp::kClean, l});
    EXPECT_EQ(ops_, expected) << std::hex << c.start << "+" << c.length;
  }
  ops_.clear();
  InvalidateDataCacheRange(reinterpret_cast<void const*>(0x2000), 1);
  WriteBackInvalidateDataCacheRange(reinterpret_cast<void const*>(0x2000), 1);
  EXPECT_EQ(ops_, (Ops{{CacheOp::kInvalidate, 0x2000}, {CacheOp::kCleanInvalidate, 0x2000}}));
}

TEST_F(BspCache, WholeCacheOperationTakesBit1FromInvalidate) {
  struct Case {
    unsigned op;
    bool invalidate;
    CacheOp result;
  } cases[] = {{0, false, CacheOp::kWholeClean},
               {0, true, CacheOp::kWholeInvalidate},
               {1, true, CacheOp::kWholeCleanInvalidate},
               {3, false, CacheOp::kWholeClean},
               {2, false, CacheOp::kWholeClean}};
  for (auto c : cases) {
    ops_.clear();
    arm_do_whole_dcache(c.op, c.invalidate);
    EXPECT_EQ(ops_, (Ops{{c.result, 0}})) << c.op << c.invalidate;
  }
}

TEST(BspCacheFacts, Reported) {
  EXPECT_STREQ(BSP_cacheType(), "WRITEBACK");
  EXPECT_STREQ(BSP_cacheArchitectureType(), "SEPARATE");
  EXPECT_EQ(ArmDataCacheLineLength(), 64u);
  EXPECT_EQ(ArmDataCacheSize(), 32768u);
}

}  // namespace
