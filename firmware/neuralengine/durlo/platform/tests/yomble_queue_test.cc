// The image's item queue on the kernel: a queue that starts full, the
// event semaphores on the edges (last room taken, last item taken), the
// waits with and without a time-out counted in the virtual clock, a waiter
// that wakes to find the room taken again, order across the buffer's end,
// and the arguments it refuses.
#include "durlo/yomble_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "../../../../nimbra/tests/kernel_fixture.h"
#include "nimbra/status.h"

namespace {

using nimbra::testing::KernelTest;
using QueueTest = KernelTest;

constexpr uint32_t kFull = 0x8000000E, kTimeout = 0x8000000F, kEmpty = 0x80000010, kBad = 0x80000001;

// Takes a pending signal of each event semaphore: which were signalled.
std::vector<bool> Signalled(nbrk_semaphore* events) {
  std::vector<bool> v;
  for (int i = 0; i < 4; ++i) v.push_back(NBRK_semaphore_try(&events[i]) == NBRK_ST_OK);
  return v;
}

TEST_F(QueueTest, AQueueMadeWithAllItsItemsStartsFullAndGivesThemInOrder) {
  static yombleQueue q;
  static uint32_t buffer[4] = {10, 11, 12, 13};
  std::vector<uint32_t> st, got;
  Boot([&] {
    BecomeMainThread(20);
    st.push_back(yombleQueueInit(&q, 4, 4, buffer, 4));
    st.push_back(yombleQueueCount(&q));
    const uint32_t more = 14;
    st.push_back(yombleQueueEnqueue(&q, &more));
    st.push_back(yombleQueueEnqueuet(&q, &more, 0));
    for (uint32_t v; yombleQueueDequeue(&q, &v) == 0;) got.push_back(v);
    st.push_back(yombleQueueCount(&q));
    uint32_t v = 0;
    st.push_back(yombleQueueDequeue(&q, &v));
    st.push_back(yombleQueueDequeuet(&q, &v, 0));
  });
  Run();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 4, kFull, kTimeout, 0, kEmpty, kTimeout}));
  EXPECT_EQ(got, (std::vector<uint32_t>{10, 11, 12, 13}));
}

// Registered on an empty queue, "room" and "empty" fire at once; taking
// the last room fires "full" and not "room"; taking the last item fires
// "empty" and not "item". Registered on a full queue, "item" fires at once.
TEST_F(QueueTest, TheEventSemaphoresFireOnTheEdges) {
  static yombleQueue q;
  static uint8_t buffer[2 * 8];
  static nbrk_semaphore events[4];
  std::vector<std::vector<bool>> seen;
  std::vector<uint32_t> st;
  Boot([&] {
    BecomeMainThread(20);
    for (auto& e : events) NBRK_semaphore_init(&e);
    st.push_back(yombleQueueInit(&q, 8, 2, buffer, 0));
    for (uint32_t w = 0; w < 4; ++w) st.push_back(yombleQueueRegisterSema(&q, &events[w], w));
    seen.push_back(Signalled(events));
    const uint64_t a = 1, b = 2;
    yombleQueueEnqueue(&q, &a);
    seen.push_back(Signalled(events));  // an item, and room left
    yombleQueueEnqueue(&q, &b);
    seen.push_back(Signalled(events));  // the last room taken
    uint64_t v = 0;
    yombleQueueDequeue(&q, &v);
    seen.push_back(Signalled(events));  // an item left, and room
    yombleQueueDequeue(&q, &v);
    seen.push_back(Signalled(events));  // the last item taken
    yombleQueueEnqueue(&q, &a);
    yombleQueueEnqueue(&q, &b);
    Signalled(events);
    st.push_back(yombleQueueRegisterSema(&q, nullptr, 0));
    st.push_back(yombleQueueRegisterSema(&q, &events[0], 0));
    seen.push_back(Signalled(events));  // full: "item" at once
    st.push_back(yombleQueueRegisterSema(&q, &events[0], 4));
  });
  Run();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, kBad}));
  using V = std::vector<bool>;
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], (V{false, true, false, true}));
  EXPECT_EQ(seen[1], (V{true, true, false, false}));
  EXPECT_EQ(seen[2], (V{true, false, true, false}));
  EXPECT_EQ(seen[3], (V{true, true, false, false}));
  EXPECT_EQ(seen[4], (V{false, true, false, true}));
  EXPECT_EQ(seen[5], (V{true, false, false, false}));
}

// A full queue: an adder with a time-out of 5 ms gets in when a remover
// makes room 2 ms later; one with 3 ms and nobody removing times out after
// 3 ms; a waiting taker gets the item an adder brings 4 ms later.
TEST_F(QueueTest, WaitsEndWithRoomOrAnItemOrTheirTimeOut) {
  static yombleQueue q;
  static uint32_t buffer[1];
  std::vector<std::string> log;
  Boot([&] {
    BecomeMainThread(20);
    yombleQueueInit(&q, 4, 1, buffer, 1);
    Spawn("remover", 10, [&] {
      NBRK_scheduler_pause(2000);
      uint32_t v = 0;
      yombleQueueDequeue(&q, &v);
    });
    const uint32_t a = 7;
    const uint64_t t0 = NBRK_timebase_get_time();
    const uint32_t st = yombleQueueEnqueuet(&q, &a, 5);
    log.push_back("in " + std::to_string(st) + " after " + std::to_string(NBRK_timebase_get_time() - t0));
    const uint64_t t1 = NBRK_timebase_get_time();
    const uint32_t late = yombleQueueEnqueuet(&q, &a, 3);
    log.push_back("late " + std::to_string(late) + " after " + std::to_string(NBRK_timebase_get_time() - t1));
    uint32_t v = 0;
    yombleQueueDequeue(&q, &v);
    Spawn("adder", 10, [&] {
      NBRK_scheduler_pause(4000);
      const uint32_t b = 9;
      yombleQueueEnqueuew(&q, &b);
    });
    const uint64_t t2 = NBRK_timebase_get_time();
    const uint32_t took = yombleQueueDequeuew(&q, &v);
    log.push_back("took " + std::to_string(took) + " " + std::to_string(v) + " after " +
                  std::to_string(NBRK_timebase_get_time() - t2));
  });
  Run();
  EXPECT_EQ(log, (std::vector<std::string>{"in 0 after 2000", "late " + std::to_string(kTimeout) + " after 3000",
                                           "took 0 9 after 4000"}));
}

// An adder woken by room that another thread fills before it runs waits
// again for what is left of its time-out: it times out at its own
// deadline, not one restarted at the wake-up.
TEST_F(QueueTest, AWaiterThatFindsTheRoomTakenWaitsForTheRestOfItsTimeOut) {
  static yombleQueue q;
  static uint32_t buffer[1];
  std::vector<std::string> log;
  Boot([&] {
    BecomeMainThread(20);
    yombleQueueInit(&q, 4, 1, buffer, 1);
    Spawn("adder", 10, [&] {
      const uint32_t a = 1;
      const uint64_t t0 = NBRK_timebase_get_time();
      const uint32_t st = yombleQueueEnqueuet(&q, &a, 6);
      log.push_back("adder " + std::to_string(st) + " after " + std::to_string(NBRK_timebase_get_time() - t0));
    });
    NBRK_scheduler_pause(2000);
    // Room and, before the adder (lower priority) runs, the room taken.
    uint32_t v = 0;
    yombleQueueDequeue(&q, &v);
    const uint32_t b = 2;
    log.push_back("main " + std::to_string(yombleQueueEnqueue(&q, &b)));
  });
  Run();
  EXPECT_EQ(log, (std::vector<std::string>{"main 0", "adder " + std::to_string(kTimeout) + " after 6000"}));
}

// Whether a semaphore is signalled (left as it was).
bool Pending(nbrk_semaphore* s) {
  if (NBRK_semaphore_try(s) != NBRK_ST_OK) return false;
  NBRK_semaphore_signal(s);
  return true;
}

// Items keep their order across the end of the buffer, the count is right
// at every step, and the two semaphores say what the queue holds: items
// while it holds any, space while it has room.
TEST_F(QueueTest, OrderAndCountAcrossTheEndOfTheBuffer) {
  static yombleQueue q;
  static uint16_t buffer[3];
  std::vector<uint32_t> got, counts;
  uint32_t wrong = 0;
  Boot([&] {
    BecomeMainThread(20);
    yombleQueueInit(&q, 2, 3, buffer, 0);
    auto check = [&] {
      const uint32_t n = yombleQueueCount(&q);
      counts.push_back(n);
      if (Pending(&q.items) != (n != 0) || Pending(&q.space) != (n != 3)) ++wrong;
    };
    uint16_t next = 0;
    for (int round = 0; round < 5; ++round) {
      for (int i = 0; i < 2; ++i) {
        yombleQueueEnqueue(&q, &next);
        ++next;
      }
      check();
      uint16_t v = 0;
      yombleQueueDequeue(&q, &v);
      got.push_back(v);
      check();
    }
    for (uint16_t v; yombleQueueDequeue(&q, &v) == 0;) got.push_back(v);
    check();
  });
  Run();
  // From the second round on the queue is full before each removal, and
  // from the third the second add of a round finds no room (5, 7 and 9
  // are refused).
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 4, 6, 8}));
  EXPECT_EQ(counts, (std::vector<uint32_t>{2, 1, 3, 2, 3, 2, 3, 2, 3, 2, 0}));
  EXPECT_EQ(wrong, 0u);
}

TEST_F(QueueTest, ArgumentsItCannotUseAreRefused) {
  static yombleQueue q;
  static uint32_t buffer[2];
  std::vector<uint32_t> st;
  Boot([&] {
    BecomeMainThread(20);
    st.push_back(yombleQueueInit(nullptr, 4, 2, buffer, 0));
    st.push_back(yombleQueueInit(&q, 4, 0, buffer, 0));
    st.push_back(yombleQueueInit(&q, 0, 2, buffer, 0));
    st.push_back(yombleQueueInit(&q, 4, 2, nullptr, 0));
    st.push_back(yombleQueueInit(&q, 4, 2, buffer, 3));
    st.push_back(yombleQueueInit(&q, 4, 2, buffer, 0));
    st.push_back(yombleQueueEnqueue(&q, nullptr));
    st.push_back(yombleQueueDequeuet(&q, nullptr, 1));
    st.push_back(yombleQueueCount(&q));
  });
  Run();
  EXPECT_EQ(st, (std::vector<uint32_t>{kBad, kBad, kBad, kBad, kBad, 0, kBad, kBad, 0}));
}

}  // namespace
