#include "bsp/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeapBytes = 1 << 16;

// Each test gets a fresh main heap over its own buffer.
class BspHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    main_.resize(kHeapBytes + 64);
    extra_.resize(kHeapBytes + 64);
    _yombleHeapInit(Aligned(main_), kHeapBytes);
  }
  static void* Aligned(std::vector<uint8_t>& v) {
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(v.data()) + 63) & ~uintptr_t{63});
  }
  std::vector<uint8_t> main_, extra_;
};

TEST_F(BspHeap, FreshHeapIsOneFreeBlockOfAllButItsHeader) {
  EXPECT_EQ(heap_space_free(), kHeapBytes - 64);
  EXPECT_EQ(heap_space_allocated(), 0u);
  EXPECT_EQ(heap_main()->blocks, 1u);
}

TEST_F(BspHeap, SizesRoundUpToTheGranule) {
  struct Case {
    size_t request, data;
  } cases[] = {{0, 64}, {1, 64}, {63, 64}, {64, 64}, {65, 128}, {1000, 1024}};
  for (auto c : cases) {
    SetUp();
    size_t before = heap_space_free();
    void* p = _yombleMalloc(c.request);
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << c.request;
    EXPECT_EQ(heap_space_allocated(), c.data) << c.request;
    EXPECT_EQ(before - heap_space_free(), c.data + 64) << c.request;  // header + data
  }
}

TEST_F(BspHeap, ZeroBytesGiveDistinctBlocks) {
  void* a = _yombleMalloc(0);
  void* b = _yombleMalloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  std::memset(a, 0xAA, 64);  // a whole granule is usable
  _yombleFree(a);
  _yombleFree(b);
  EXPECT_EQ(heap_space_allocated(), 0u);
}

TEST_F(BspHeap, OverflowingRequestsReturnNull) {
  struct Case {
    size_t count, size;
  } cases[] = {{1, SIZE_MAX}, {1, SIZE_MAX - 10}, {SIZE_MAX / 2, 4}, {SIZE_MAX, SIZE_MAX}, {1, kHeapBytes}};
  for (auto c : cases) {
    EXPECT_EQ(_yombleCalloc(c.count, c.size), nullptr) << c.count << " x " << c.size;
    if (c.count == 1) {
      EXPECT_EQ(_yombleMalloc(c.size), nullptr) << c.size;
    }
  }
  EXPECT_EQ(heap_space_allocated(), 0u);
}

TEST_F(BspHeap, CallocZeroes) {
  auto* p = static_cast<uint8_t*>(_yombleMalloc(256));
  std::memset(p, 0xFF, 256);
  _yombleFree(p);
  auto* q = static_cast<uint8_t*>(_yombleCalloc(16, 16));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(q[i], 0) << i;
}

TEST_F(BspHeap, BlockOfExactlyRequestPlusGranuleIsNotSplit) {
  void* a = _yombleMalloc(128);
  void* b = _yombleMalloc(64);  // keeps a's block from merging with the rest
  ASSERT_NE(b, nullptr);
  _yombleFree(a);                      // a free block of 128 bytes
  size_t blocks = heap_main()->blocks;
  heap_main()->rover = heap_main()->first;
  void* c = _yombleMalloc(64);         // 128 = 64 + 64: taken whole
  EXPECT_EQ(c, a);
  EXPECT_EQ(heap_main()->blocks, blocks);
  EXPECT_EQ(heap_space_allocated(), 128u + 64u);
}

TEST_F(BspHeap, FreeMergesWithFreeNeighbours) {
  void* a = _yombleMalloc(64);
  void* b = _yombleMalloc(64);
  void* c = _yombleMalloc(64);
  ASSERT_NE(c, nullptr);
  size_t blocks = heap_main()->blocks;  // a, b, c and the rest
  _yombleFree(b);
  EXPECT_EQ(heap_main()->blocks, blocks);
  _yombleFree(a);  // a absorbs b
  EXPECT_EQ(heap_main()->blocks, blocks - 1);
  void* big = (heap_main()->rover = heap_main()->first, _yombleMalloc(192));  // 64 + 64 + 64 header
  EXPECT_EQ(big, a);
  _yombleFree(big);
  _yombleFree(c);  // everything merges back into one block
  EXPECT_EQ(heap_main()->blocks, 1u);
  EXPECT_EQ(heap_space_free(), kHeapBytes - 64);
}

TEST_F(BspHeap, NextFitContinuesInTheRemainderOfASplit) {
  void* a = _yombleMalloc(64);
  void* b = _yombleMalloc(64);
  EXPECT_EQ(static_cast<uint8_t*>(b), static_cast<uint8_t*>(a) + 128);
  _yombleFree(a);       // rover moves to the freed block
  void* c = _yombleMalloc(64);
  EXPECT_EQ(c, a);
  void* d = _yombleMalloc(64);  // searched from the remainder after c
  EXPECT_EQ(static_cast<uint8_t*>(d), static_cast<uint8_t*>(b) + 128);
}

TEST_F(BspHeap, BadFreesChangeNothing) {
  auto* a = static_cast<uint8_t*>(_yombleMalloc(256));
  void* b = _yombleMalloc(64);
  ASSERT_NE(b, nullptr);
  // Data that looks like a block header at an interior granule.
  uint64_t fake[4] = {reinterpret_cast<uintptr_t>(a + 128) | 1, 0, 0, 64};
  std::memcpy(a + 64, fake, sizeof(fake));
  const size_t freeBefore = heap_space_free(), allocatedBefore = heap_space_allocated();
  uint8_t outside[128];
  void* bad[] = {a + 1, a + 64, a + 128, outside + 64, reinterpret_cast<void*>(uintptr_t{64}),
                 reinterpret_cast<void*>(UINTPTR_MAX & ~uintptr_t{63})};
  for (void* p : bad) {
    _yombleFree(p);
    EXPECT_EQ(heap_space_free(), freeBefore) << p;
    EXPECT_EQ(heap_space_allocated(), allocatedBefore) << p;
  }
  _yombleFree(b);
  const size_t freeAfterB = heap_space_free();
  _yombleFree(b);  // second release
  EXPECT_EQ(heap_space_free(), freeAfterB);
  _yombleFree(nullptr);
  EXPECT_EQ(heap_space_free(), freeAfterB);
}

TEST_F(BspHeap, ExtraRegionIsUsedButNeverMergedWithTheMainRegion) {
  // Fill the main region exactly.
  void* all = _yombleMalloc(heap_space_free());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(_yombleMalloc(64), nullptr);
  EXPECT_EQ(_yombleHeapAddExtra(Aligned(extra_), kHeapBytes), 0);
  EXPECT_EQ(heap_space_free(), kHeapBytes - 64);
  void* e = _yombleMalloc(64);
  ASSERT_NE(e, nullptr);
  EXPECT_GE(reinterpret_cast<uintptr_t>(e), reinterpret_cast<uintptr_t>(Aligned(extra_)));
  _yombleFree(e);
  _yombleFree(all);
  EXPECT_EQ(heap_main()->blocks, 2u);  // one per region
  EXPECT_EQ(heap_space_free(), 2 * (kHeapBytes - 64));
}

std::string gReport;
int Collect(char const* f, ...) {
  char line[200];
  va_list ap;
  va_start(ap, f);
  int n = vsnprintf(line, sizeof(line), f, ap);
  va_end(ap);
  gReport += line;
  return n;
}

TEST_F(BspHeap, ReportPrintsTheCounters) {
  std::string& out = gReport;
  out.clear();
  void* p = _yombleMalloc(100);
  heap_stats(Collect);
  EXPECT_NE(out.find("  allocated memory: 128 [0x80]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  allocated blocks: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    HEAP head node: "), std::string::npos) << out;
  _yombleFree(p);
}

TEST_F(BspHeap, ReportGivesEveryLineWithItsValues) {
  void* a = _yombleMalloc(100);
  void* b = _yombleMalloc(1);
  _yombleFree(b);  // the peaks stay: 192 bytes in 2 blocks
  gReport.clear();
  heap_stats(Collect);
  char expected[600];
  std::snprintf(expected, sizeof(expected),
                "\n    HEAP head node: %p\n         last node: %p\n       free memory: %zu [%#zx]\n"
                "  allocated memory: 128 [0x80]\n     memory blocks: 2\n  allocated blocks: 1\n"
                "      allocated wm: 192 [0xc0]\n    used blocks wm: 2\n",
                static_cast<void*>(heap_main()->first), static_cast<void*>(heap_main()->rover), heap_space_free(),
                heap_space_free());
  EXPECT_EQ(gReport, expected);
  EXPECT_EQ(heap_space_free(), kHeapBytes - 64 - 128 - 64);
  _yombleFree(a);
  gReport.clear();
  heap_stats(nullptr);
  EXPECT_EQ(gReport, "");
}

TEST_F(BspHeap, LockIsTakenAroundEveryOperation) {
  static int depth, calls;
  depth = calls = 0;
  BSP_heap_multitasking([](void*) { ++depth, ++calls; }, [](void*) { --depth; }, nullptr);
  void* p = _yombleMalloc(10);
  _yombleFree(p);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(calls, 2);
  BSP_heap_multitasking(nullptr, nullptr, nullptr);
}

TEST_F(BspHeap, GeneralHeapRunsItsHookOnChangedHeaders) {
  static int hooks;
  hooks = 0;
  sHeap* h = general_heap_init([](void*, uint64_t) { ++hooks; }, 128, Aligned(extra_), 4096);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(hooks, 1);
  void* p = general_malloc(h, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
  EXPECT_GT(hooks, 1);
  general_free(h, p);
  EXPECT_EQ(h->allocated, 0u);
  EXPECT_EQ(general_heap_init(nullptr, 48, Aligned(extra_), 4096), nullptr);  // not a power of two
  _yombleFree(h);
}

}  // namespace
