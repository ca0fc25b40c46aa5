#include <gtest/gtest.h>

#include <cstring>

#include "kernel_fixture.h"

namespace nimbra::testing {
namespace {

using HeapTest = KernelTest;

uint64_t BlockSize(const void* p) {
  uint64_t header;
  memcpy(&header, static_cast<const uint8_t*>(p) - 8, 8);
  return header & ~uint64_t{7};
}

TEST_F(HeapTest, BlockSizes) {
  struct Case {
    size_t request;
    uint64_t block;
  };
  std::vector<uint64_t> got;
  const Case cases[] = {{0, 32}, {1, 32}, {24, 32}, {25, 40}, {40, 48}, {1000, 1008}};
  Boot([&] {
    for (const Case& c : cases) got.push_back(BlockSize(NBRK_malloc(c.request)));
  });
  Run();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].block) << cases[i].request;
}

// malloc(40) needs 48 bytes: a free 104 splits into a 56-byte free front and
// the 48-byte tail handed out; a free 80 (need plus the smallest block)
// still splits, into a 32-byte front; a free 72 is used whole.
TEST_F(HeapTest, SplitsFromTheTailAndUsesSmallRemaindersWhole) {
  std::vector<int64_t> got;
  Boot([&] {
    uint8_t* fence0 = static_cast<uint8_t*>(NBRK_malloc(8));
    uint8_t* a = static_cast<uint8_t*>(NBRK_malloc(96));  // block 104
    uint8_t* fence1 = static_cast<uint8_t*>(NBRK_malloc(8));
    uint8_t* b = static_cast<uint8_t*>(NBRK_malloc(64));  // block 72
    uint8_t* fence2 = static_cast<uint8_t*>(NBRK_malloc(8));
    uint8_t* c = static_cast<uint8_t*>(NBRK_malloc(72));  // block 80
    uint8_t* fence3 = static_cast<uint8_t*>(NBRK_malloc(8));
    NBRK_free(a);
    NBRK_free(b);
    NBRK_free(c);
    uint8_t* x = static_cast<uint8_t*>(NBRK_malloc(40));  // best fit: the 72, whole
    got.push_back(x == b);
    got.push_back(static_cast<int64_t>(BlockSize(x)));
    uint8_t* y = static_cast<uint8_t*>(NBRK_malloc(40));  // from the 80: its tail
    got.push_back(y - c);
    got.push_back(static_cast<int64_t>(BlockSize(y)));
    got.push_back(static_cast<int64_t>(BlockSize(c)));  // the free front
    uint8_t* z = static_cast<uint8_t*>(NBRK_malloc(40));  // from the 104: its tail
    got.push_back(z - a);
    got.push_back(static_cast<int64_t>(BlockSize(z)));
    (void)fence0;
    (void)fence1;
    (void)fence2;
    (void)fence3;
  });
  Run();
  EXPECT_EQ(got, (std::vector<int64_t>{1, 72, 32, 48, 32, 56, 48}));
}

TEST_F(HeapTest, NeighboursMergeInEitherOrder) {
  std::vector<uint64_t> got;
  Boot([&] {
    const uint64_t before = NBRK_heap_free();
    for (bool forward : {true, false}) {
      void* a = NBRK_malloc(100);
      void* b = NBRK_malloc(200);
      void* c = NBRK_malloc(300);
      if (forward) {
        NBRK_free(a);
        NBRK_free(b);
        NBRK_free(c);
      } else {
        NBRK_free(c);
        NBRK_free(a);
        NBRK_free(b);
      }
      got.push_back(NBRK_heap_free() == before);
    }
    got.push_back(NBRK_heap_size());
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 1, kHeapBytes}));
}

TEST_F(HeapTest, CallocOverflowAndAlignment) {
  std::vector<uintptr_t> got;
  Boot([&] {
    got.push_back(NBRK_calloc(uint64_t{1} << 33, uint64_t{1} << 33) == nullptr);
    got.push_back(NBRK_calloc(SIZE_MAX, 2) == nullptr);
    got.push_back(NBRK_malloc(SIZE_MAX) == nullptr);
    got.push_back(NBRK_aligned_alloc(3, 16) == nullptr);
    got.push_back(NBRK_aligned_alloc(0, 16) == nullptr);
    got.push_back(NBRK_aligned_alloc(64, SIZE_MAX - 10) == nullptr);
    auto* p = static_cast<uint8_t*>(NBRK_aligned_alloc(64, 100));
    got.push_back(reinterpret_cast<uintptr_t>(p) % 64);
    uint64_t marker;
    memcpy(&marker, p - 8, 8);
    got.push_back(marker);
    const uint64_t free_before = NBRK_heap_free();
    NBRK_free(p);
    got.push_back(NBRK_heap_free() > free_before);
    auto* zeroed = static_cast<uint8_t*>(NBRK_calloc(10, 10));
    got.push_back(std::all_of(zeroed, zeroed + 100, [](uint8_t b) { return b == 0; }));
    NBRK_free(nullptr);
  });
  Run();
  EXPECT_EQ(got, (std::vector<uintptr_t>{1, 1, 1, 1, 1, 1, 0, 0xab5c155a, 1, 1}));
}

// Whatever the plain block's address, the aligned pointer leaves room for
// the two words before it inside the block: the stored address is at least
// 16 bytes below it and the block's own header is kept.
TEST_F(HeapTest, AlignedBlocksKeepTheirWordsInsideTheirBlock) {
  std::vector<uint64_t> got;
  Boot([&] {
    const uint64_t free_before = NBRK_heap_free();
    void* blocks[8];
    bool inside = true;
    for (size_t k = 0; k < std::size(blocks); ++k) {
      auto* p = static_cast<uint8_t*>(NBRK_aligned_alloc(64, 100 + 8 * k));  // raw addresses 8 bytes apart mod 64
      uint64_t raw;
      memcpy(&raw, p - 16, 8);
      inside = inside && reinterpret_cast<uintptr_t>(p) - raw >= 16 &&
               reinterpret_cast<uintptr_t>(p) + 100 + 8 * k <= raw + BlockSize(reinterpret_cast<void*>(raw)) - 8;
      blocks[k] = p;
    }
    got.push_back(inside);
    for (void* p : blocks) NBRK_free(p);
    got.push_back(NBRK_heap_free() == free_before);
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 1}));
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(HeapTest, Realloc) {
  std::vector<int64_t> got;
  Boot([&] {
    // Blocks come from the tail of the free space: `top` lies above `a`.
    void* top = NBRK_malloc(100);
    auto* a = static_cast<uint8_t*>(NBRK_malloc(100));
    memset(a, 0x5A, 100);
    NBRK_free(top);
    auto* grown = static_cast<uint8_t*>(NBRK_realloc(a, 200));  // its successor is free: grows in place
    got.push_back(grown == a);
    auto* moved = static_cast<uint8_t*>(NBRK_realloc(grown, 400));  // boxed in: copies
    got.push_back(moved != grown);
    got.push_back(std::all_of(moved, moved + 100, [](uint8_t b) { return b == 0x5A; }));
    auto* shrunk = static_cast<uint8_t*>(NBRK_realloc(moved, 40));
    got.push_back(shrunk == moved);
    got.push_back(static_cast<int64_t>(BlockSize(shrunk)));
    got.push_back(NBRK_realloc(shrunk, SIZE_MAX - 5) == nullptr);  // fails, keeps the block
    got.push_back(shrunk[0] == 0x5A);
    void* fresh = NBRK_realloc(nullptr, 10);
    got.push_back(BlockSize(fresh) == 32);
  });
  Run();
  EXPECT_EQ(got, (std::vector<int64_t>{1, 1, 1, 1, 48, 1, 1, 1}));
}

TEST_F(HeapTest, PoolsJoinAndSmallOrOverlappingOnesAreIgnored) {
  alignas(64) static uint8_t extra[4 * 8192];
  std::vector<uint64_t> got;
  Boot([&] {
    const uint64_t base = NBRK_heap_size();
    NBRK_heap_add_pool(extra, 4095);  // under 4096: ignored
    got.push_back(NBRK_heap_size() - base);
    NBRK_heap_add_pool(extra + 8192, 8192);
    got.push_back(NBRK_heap_size() - base);
    NBRK_heap_add_pool(extra + 12288, 8192);  // overlaps: ignored
    got.push_back(NBRK_heap_size() - base);
    NBRK_heap_add_pool(extra, 8192);       // joins below
    NBRK_heap_add_pool(extra + 16384, 8192);  // joins above
    got.push_back(NBRK_heap_size() - base);
    got.push_back(gMemoryAllocator->poolCount());
    // One allocation that spans the joined pools.
    got.push_back(NBRK_malloc(20000) != nullptr);
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{0, 8192, 8192, 24576, 2, 1}));
}

// The image's region takes one of the eight slots: seven separate pools
// more fill the table and a ninth separate one is ignored.
TEST_F(HeapTest, ANinthSeparatePoolIsIgnored) {
  alignas(64) static uint8_t extra[8][2 * 4096];
  std::vector<uint64_t> got;
  Boot([&] {
    const uint64_t base = NBRK_heap_size();
    const uint64_t free_before = NBRK_heap_free();
    NBRK_heap_add_pool(extra[0], 4096);
    // One free block from its start (64-aligned: (base + 15) rounded down to 8, less 8) to its 32-byte end marker.
    got.push_back(NBRK_heap_free() - free_before);
    for (auto& region : extra) NBRK_heap_add_pool(region, 4096);  // a gap after each: none joins
    got.push_back(NBRK_heap_size() - base);
    got.push_back(gMemoryAllocator->poolCount());
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{4096 - 32, 7 * 4096, 8}));
}

TEST_F(HeapTest, NestedAllocationUnderTheHeapLock) {
  // Thread creation takes the thread-list lock and allocates inside it;
  // an allocation nested in a holder of the heap lock keeps it held.
  bool created = false;
  Boot([&] {
    BecomeMainThread();
    for (int i = 0; i < 20; ++i) created = KernelTest::Self().Spawn("t", 10, [] {}) != nullptr;
  });
  Run();
  EXPECT_TRUE(created);
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(HeapTest, FatalMisuse) {
  Boot([] {
    void* p = NBRK_malloc(10);
    NBRK_free(p);
    NBRK_free(p);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("ASSERTION FAILED: heap.cpp:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\tnot header->isFree()\n"), std::string::npos) << StopText();
}

TEST_F(HeapTest, TooSmallHeapIsFatal) {
  alignas(64) static uint8_t tiny[2048];
  static nbrk_heap_region region{tiny, sizeof tiny};
  config_.heap_regions = &region;
  Boot([] { NBRK_malloc(1); });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("ASSERTION FAILED: malloc.cpp:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("NBRK_heap_size() >= NBRKHeap::kMinPoolBlockSize"), std::string::npos) << StopText();
}

}  // namespace
}  // namespace nimbra::testing
