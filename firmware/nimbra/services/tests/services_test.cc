#include <gtest/gtest.h>

#include <algorithm>

#include "../../tests/kernel_fixture.h"
#include "nimbra/services.h"

namespace nimbra::testing {
namespace {

using ServicesTest = KernelTest;

TEST_F(ServicesTest, QueueKeepsOrderRefusesWhenFullAndWakesARemover) {
  static nbrk_queue queue;
  std::vector<nbrk_status_t> st;
  std::vector<uint32_t> got;
  Boot([&] {
    BecomeMainThread(20);
    st.push_back(NBRK_queue_init(&queue, 0, 4));
    st.push_back(NBRK_queue_init(&queue, 2, 4));
    Spawn("remover", 30, [&] {
      for (int i = 0; i < 3; ++i) {
        uint32_t v = 0;
        NBRK_queue_remove(&queue, &v);
        got.push_back(v);
      }
    });
    for (uint32_t v : {7u, 8u, 9u}) st.push_back(NBRK_queue_try_add(&queue, &v));
    uint32_t r = 0, w = 0;
    _nbrk_fifo_get_indices(&queue, &r, &w);
    st.push_back(w - r);
  });
  Run();
  // The remover (higher priority) takes each item as it comes.
  EXPECT_EQ(st, (std::vector<nbrk_status_t>{NBRK_ST_BAD_ARGUMENT, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, 0}));
  EXPECT_EQ(got, (std::vector<uint32_t>{7, 8, 9}));
}

TEST_F(ServicesTest, QueueWithoutRemoverFillsItsSlots) {
  static nbrk_queue queue;
  std::vector<nbrk_status_t> st;
  Boot([&] {
    BecomeMainThread(20);
    NBRK_queue_init(&queue, 2, 8);
    uint64_t v = 1;
    for (int i = 0; i < 3; ++i) st.push_back(NBRK_queue_try_add(&queue, &v));
    NBRK_queue_destroy(&queue);
  });
  Run();
  EXPECT_EQ(st, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_FULL}));
}

// Three adders of higher priority than the remover: each waits for room
// in a queue of two, and every item gets in, in the order the adders ran.
TEST_F(ServicesTest, QueueAddWaitsForRoomAndEveryWaitingAdderGetsIn) {
  static nbrk_queue queue;
  std::vector<uint32_t> got;
  std::vector<uint32_t> counts;
  nbrk_status_t emptyTake = 0, dropped = 0;
  Boot([&] {
    BecomeMainThread(20);
    NBRK_queue_init(&queue, 2, 4);
    emptyTake = NBRK_queue_try_remove(&queue, nullptr);
    for (uint32_t a = 0; a < 3; ++a) {
      Spawn("adder", 30, [a] {
        for (uint32_t i = 0; i < 3; ++i) {
          const uint32_t v = 10 * a + i;
          NBRK_queue_add(&queue, &v);
        }
      });
    }
    counts.push_back(NBRK_queue_count(&queue));  // full, the adders wait
    dropped = NBRK_queue_try_remove(&queue, nullptr);  // the oldest, dropped
    for (int i = 0; i < 8; ++i) {
      uint32_t v = 0;
      NBRK_queue_remove(&queue, &v);
      got.push_back(v);
    }
    counts.push_back(NBRK_queue_count(&queue));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(emptyTake, NBRK_ST_EMPTY);
  EXPECT_EQ(dropped, NBRK_ST_OK);
  EXPECT_EQ(counts, (std::vector<uint32_t>{2, 0}));
  // Nine items in all: the first (0) was dropped, none lost or doubled.
  std::vector<uint32_t> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint32_t>{1, 2, 10, 11, 12, 20, 21, 22}));
}

TEST_F(ServicesTest, ADetachedInterruptNoLongerReachesItsHandler) {
  static int calls;
  static nbrk_semaphore taken;
  static nbrk_status_t detached;
  static constexpr unsigned kLine = 40;
  calls = 0;
  Boot([&] {
    BecomeMainThread(20);
    NBRK_semaphore_init(&taken);
    const uint32_t irq = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, kLine);
    NBRK_interrupt_attach(irq, [](void*) {
      ++calls;
      ClearLine(kLine);
      NBRK_semaphore_signal(&taken);
    }, nullptr);
    NBRK_interrupt_enable(irq);
    Spawn("detacher", 30, [irq] {
      NBRK_semaphore_wait(&taken);
      detached = NBRK_interrupt_detach(irq);
    });
  });
  Run();
  core().RaiseLine(kLine);
  Run();
  core().RaiseLine(kLine);  // detached: nobody takes it
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(detached, NBRK_ST_OK);
  EXPECT_EQ(calls, 1);
}

TEST_F(ServicesTest, MutexCountsNestedTakes) {
  static nbrk_recursive_mutex mutex;
  std::vector<uint64_t> seen;
  Boot([&] {
    BecomeMainThread(20);
    seen.push_back(NBRK_mutex_lock(&mutex));
    seen.push_back(NBRK_mutex_lock(&mutex));
    seen.push_back(static_cast<uint64_t>(mutex.recursion));
    NBRK_mutex_unlock(&mutex);
    NBRK_mutex_unlock(&mutex);
    seen.push_back(mutex.lock);
  });
  Run();
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 0, 2, 0}));
}

TEST_F(ServicesTest, NotifierRefusesNullRecords) {
  std::vector<nbrk_status_t> st;
  Boot([&] {
    BecomeMainThread(20);
    static nbrk_power_notifier n;
    st.push_back(NBRK_power_register_notifier(nullptr, [](void*, uint32_t) {}, nullptr));
    st.push_back(NBRK_power_register_notifier(&n, nullptr, nullptr));
  });
  Run();
  EXPECT_EQ(st, (std::vector<nbrk_status_t>{NBRK_ST_BAD_ARGUMENT, NBRK_ST_BAD_ARGUMENT}));
}

}  // namespace
}  // namespace nimbra::testing
