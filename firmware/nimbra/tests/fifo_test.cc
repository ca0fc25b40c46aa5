#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "nimbra/fifo.h"

namespace nimbra::testing {
namespace {

using FifoTest = KernelTest;

TEST_F(FifoTest, NineSlotsHoldEight) {
  std::vector<nbrk_status_t> puts;
  std::vector<uint64_t> got;
  nbrk_status_t empty = 0;
  Boot([&] {
    BecomeMainThread();
    static nbrk_fifo fifo;
    static uint8_t storage[9 * 9];
    _nbrk_fifo_init(&fifo, 9, 8, storage);
    for (uint64_t i = 1; i <= 9; ++i) puts.push_back(_nbrk_fifo_put(&fifo, &i));
    uint64_t v;
    while (_nbrk_fifo_get(&fifo, &v) == NBRK_ST_OK) got.push_back(v);
    empty = _nbrk_fifo_get(&fifo, &v);
    got.push_back(_nbrk_fifo_is_empty(&fifo));
  });
  Run();
  std::vector<nbrk_status_t> expected(8, NBRK_ST_OK);
  expected.push_back(NBRK_ST_FULL);
  EXPECT_EQ(puts, expected);
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 1}));
  EXPECT_EQ(empty, NBRK_ST_EMPTY);
}

// Indices wrap at n x floor(0xFFFFFFFF / n) and stay congruent mod n.
TEST_F(FifoTest, IndexAdvanceWrapsCongruently) {
  struct Case {
    uint32_t index;
    uint32_t step;
    uint32_t expected;
  };
  const Case cases[] = {
      {0xFFFFFFFC, 1, 0xFFFFFFFD}, {0xFFFFFFFE, 1, 0xFFFFFFFF}, {0xFFFFFFFF, 1, 4},
      {0xFFFFFFFC, 4, 4},          {5, 3, 8},                   {0xFFFFFFFD, 9, 0xFFFFFFFD + 9u - 4294967292u},
  };
  for (const Case& c : cases) {
    const uint32_t got = _nbrk_fifo_index_advance(9, c.index, c.step);
    EXPECT_EQ(got, c.expected) << std::hex << c.index << "+" << c.step;
    EXPECT_EQ((uint64_t{c.index} + c.step) % 9, got % 9) << std::hex << c.index;
  }
}

TEST_F(FifoTest, WrappingFifoKeepsItsEntries) {
  std::vector<uint32_t> got;
  Boot([&] {
    BecomeMainThread();
    static nbrk_fifo fifo;
    static uint8_t storage[9 * 5];
    _nbrk_fifo_init(&fifo, 9, 4, storage);
    fifo.read_index = fifo.write_index = 0xFFFFFFFC;
    for (uint32_t i = 0; i < 8; ++i) _nbrk_fifo_put(&fifo, &i);
    uint32_t v;
    while (_nbrk_fifo_get(&fifo, &v) == NBRK_ST_OK) got.push_back(v);
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A consumer that has claimed the oldest entry (the read index moved past
// it) but not yet cleared its slot's flag still owns the slot: an add that
// comes round to that slot while a second consumer has made room behind it
// is refused as full until the flag is clear, and no entry is lost.
TEST_F(FifoTest, ASlotItsConsumerHasNotClearedIsNotRefilled) {
  std::vector<nbrk_status_t> puts;
  std::vector<uint32_t> got;
  Boot([&] {
    BecomeMainThread();
    static nbrk_fifo fifo;
    static uint8_t storage[3 * 5];
    _nbrk_fifo_init(&fifo, 3, 4, storage);
    for (uint32_t v : {1u, 2u}) puts.push_back(_nbrk_fifo_put(&fifo, &v));
    fifo.read_index = 1;  // the first consumer has claimed entry 1, its slot still flagged
    uint32_t v = 0;
    if (_nbrk_fifo_get(&fifo, &v) == NBRK_ST_OK) got.push_back(v);  // a second one takes 2
    for (uint32_t w : {3u, 4u}) puts.push_back(_nbrk_fifo_put(&fifo, &w));
    storage[0] = 0;  // the first consumer is done with slot 0
    const uint32_t four = 4;
    puts.push_back(_nbrk_fifo_put(&fifo, &four));
    while (_nbrk_fifo_get(&fifo, &v) == NBRK_ST_OK) got.push_back(v);
  });
  Run();
  EXPECT_EQ(puts, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_FULL, NBRK_ST_OK}));
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 3, 4}));
}

TEST_F(FifoTest, StepAtTheLimitIsFatal) {
  Boot([] {
    BecomeMainThread();
    _nbrk_fifo_index_advance(9, 0, 4294967291u);  // the largest step that is allowed
    _nbrk_fifo_index_advance(9, 0, 4294967292u);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("ASSERTION FAILED: fifo.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\tjump < (UINT_MAX - _fifo_idx_from_ptr(fifo, UINT_MAX))\n"), std::string::npos)
      << StopText();
}

TEST_F(FifoTest, ZeroCapacityIsFatal) {
  Boot([] {
    BecomeMainThread();
    static nbrk_fifo fifo;
    static uint8_t storage[8];
    _nbrk_fifo_init(&fifo, 0, 8, storage);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("\tcapacity > 0\n"), std::string::npos) << StopText();
}

}  // namespace
}  // namespace nimbra::testing
